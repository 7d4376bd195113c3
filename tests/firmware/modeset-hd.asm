; Hard-disk boot image of 10,653,696 bytes whose boot sector sets the video
; mode held in its byte 1FDh through INT 10h AH 00h, then tunes the CRTC as
; a program of its own mode would: with the write protection of CR11
; cleared, a horizontal total of 5Ah characters in CR00. Marks E9h with 'M'.

        bits 16
        org 0x7C00

boot:
        cli
        xor ax, ax
        mov ds, ax
        mov ss, ax
        mov sp, 0x7C00
        sti
        cld
        xor ah, ah
        mov al, [mode]
        int 0x10
        mov dx, 0x3D4
        mov al, 0x11
        out dx, al
        inc dx
        in al, dx
        and al, 0x7F
        out dx, al
        dec dx
        mov ax, 0x5A00
        out dx, ax
        mov al, 'M'
        out 0xE9, al
.halt:
        cli
        hlt
        jmp .halt

        times 0x1FD - ($ - $$) db 0
mode:   db 0x03
        dw 0xAA55
        times 306 * 4 * 17 * 512 - ($ - $$) db 0
