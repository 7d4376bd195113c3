; No-emulation boot image of the test CD (four 512-byte sectors, loaded at
; 07C0:0000): prints "HELLO" through INT 10h and out of COM1, then marks
; E9h with 'C'.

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
        jmp 0:.flat
.flat:
        mov si, text
        call hello_print
        mov al, 'C'
        out 0xE9, al
.halt:
        cli
        hlt
        jmp .halt

text:   db "HELLO", 13, 10, 0

%include "hello_print.inc"

        times 2048 - ($ - $$) db 0
