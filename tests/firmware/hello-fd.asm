; Floppy boot sector for a 1.44 MB FAT12 image made by mkfs.fat: the build
; copies the jump (bytes 0-2) and the code and signature (bytes 62-511)
; over the formatted image's boot sector, keeping its parameter block.
; Prints "HELLO" through INT 10h and out of COM1, asks INT 13h AH 08h about
; drive 0 and marks E9h with the drive type it answers in BL ('F' when the
; call fails).

        bits 16
        org 0x7C00

        jmp short boot
        nop
        times 62 - ($ - $$) db 0        ; the parameter block of mkfs.fat

boot:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 0x7C00
        sti
        cld
        jmp 0:.flat
.flat:
        mov si, text
        call hello_print
        mov ah, 0x08
        xor dl, dl
        int 0x13
        mov al, 'F'
        jc .mark
        mov al, bl
.mark:
        out 0xE9, al
.halt:
        cli
        hlt
        jmp .halt

text:   db "HELLO", 13, 10, 0

%include "hello_print.inc"

        times 510 - ($ - $$) db 0
        dw 0xAA55
