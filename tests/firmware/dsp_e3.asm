; DSP identification loop ROM: resets the DSP at 220h and sends command E3h
; a hundred times without reading an answer (45 bytes each, 4500 in all
; after the reset's AAh), then prints "E3 DONE" on port 402h and marks E9h
; with 'Q'. The card keeps at most 1024 answer bytes.

        bits 16
        org 0

DSP             equ 0x220

start:
        cli
        cld
        xor ax, ax
        mov ss, ax
        mov sp, 0x7C00
        mov dx, DSP + 6
        mov al, 1
        out dx, al
        in al, dx
        in al, dx
        xor al, al
        out dx, al
        mov cx, 100
        mov dx, DSP + 0x0C
.command:
        in al, dx
        test al, 0x80
        jnz .command
        mov al, 0xE3
        out dx, al
        loop .command
        mov si, t_done
        call print
        call print_eol
        mov al, 'Q'
        jmp stop

t_done: db "E3 DONE", 0

%include "rom_common.inc"
