; Hard-disk boot image of 10,653,696 bytes (306 cylinders, 4 heads, 17
; sectors). The boot sector reads the second sector (LBA 1, CHS 0/0/2) to
; 7E00h through INT 13h and runs it; that prints "HELLO" through INT 10h
; and out of COM1, then marks E9h with 'H'. A failed read marks 'F'.

        bits 16
        org 0x7C00

boot:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 0x7C00
        sti
        cld
        mov ax, 0x0201                  ; read one sector
        mov cx, 0x0002                  ; cylinder 0, sector 2
        xor dh, dh                      ; head 0; dl: the boot drive
        mov bx, 0x7E00
        int 0x13
        jc .failed
        cmp word [second_magic], 0x4C48 ; "HL"
        jne .failed
        jmp second
.failed:
        mov al, 'F'
        out 0xE9, al
.halt:
        cli
        hlt
        jmp .halt

        times 510 - ($ - $$) db 0
        dw 0xAA55

; ---- the second sector, at 7E00h
second_magic:
        dw 0x4C48
second:
        mov si, text
        call hello_print
        mov al, 'H'
        out 0xE9, al
.halt:
        cli
        hlt
        jmp .halt

text:   db "HELLO", 13, 10, 0

%include "hello_print.inc"

        times 1024 - ($ - $$) db 0
        times 306 * 4 * 17 * 512 - ($ - $$) db 0
