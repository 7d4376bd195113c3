; Hard-disk boot image of 10,653,696 bytes whose boot sector asks the video
; BIOS for its VBE information (INT 10h 4F00h), reports "VESA" and the
; memory in 64 KB units on COM1, finds the 800 x 600 x 32 mode in the mode
; list (4F01h), sets it with the A0000h window (4F02h), stores pixel (1, 1)
; = 00FF8040h through bank 0 and marks E9h with 'V'. A failed call marks
; 'N'.

%include "vbe_mode.inc"

        bits 16
        org 0x7C00

INFO            equ 0x8000              ; VBE information block
MODE            equ 0x8200              ; mode information block

boot:
        vbe_info
        mov si, text
        call hello_print

        vbe_set_800x600x32
        ; Pixel (1, 1): 4 x (800 + 1) bytes into bank 0.
        mov ax, 0xA000
        mov es, ax
        mov dword [es:4 * 801], 0x00FF8040
        mov al, 'V'
        out 0xE9, al
        jmp halt
failed:
        mov al, 'N'
        out 0xE9, al
halt:
        cli
        hlt
        jmp halt

hex:    db "0123456789ABCDEF"
text:   db "VESA 0000", 13, 10, 0

%include "hello_print.inc"

        times 510 - ($ - $$) db 0
        dw 0xAA55
        times 306 * 4 * 17 * 512 - ($ - $$) db 0
