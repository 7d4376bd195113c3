; Hard-disk boot image of 10,653,696 bytes whose boot sector finds the
; 800 x 600 x 32 mode in the video BIOS's VBE mode list, sets it, fills the
; first bank, then returns to text mode 03h (INT 10h 0003h), prints
; "VESA 00FF" there and on COM1 and marks E9h with 'T'. A failed call marks
; 'N'.

%include "vbe_mode.inc"

        bits 16
        org 0x7C00

INFO            equ 0x8000              ; VBE information block
MODE            equ 0x8200              ; mode information block

boot:
        vbe_info
        vbe_set_800x600x32
        ; The first 64 KB of the frame buffer in white.
        mov ax, 0xA000
        mov es, ax
        xor di, di
        mov cx, 0x4000
        mov eax, 0x00FFFFFF
        rep stosd
        mov ax, 0x0003
        int 0x10
        mov si, text
        call hello_print
        mov al, 'T'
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
