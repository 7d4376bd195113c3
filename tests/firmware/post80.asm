; POST-port ROM: writes the byte 87h to port 80h, then the word 0011h, reads
; port 80h back and prints "POST xx" on port 402h; then marks E9h.

        bits 16
        org 0

start:
        cli
        cld
        xor ax, ax
        mov ss, ax
        mov sp, 0x7C00
        mov al, 0x87
        out 0x80, al
        mov ax, 0x0011
        out 0x80, ax
        mov si, text
        call print
        in al, 0x80
        call print_hex8
        call print_eol
        mov al, 'P'
        jmp stop

text:   db "POST ", 0

%include "rom_common.inc"
