; Window ROM: moves the IDE function's bus-master block (bus 0, device 7,
; function 1, BAR4) over the primary ATA channel's 1F0h and away to C000h,
; reading the channel's status port 1F7h before (once the drive's power-on
; busy time is over), over and after, and prints
; "ATA ss oo aa" on port 402h; then marks E9h.

        bits 16
        org 0

IDE_BAR4        equ 0x80000000 | (7 << 11) | (1 << 8) | 0x20
IDE_COMMAND     equ 0x80000000 | (7 << 11) | (1 << 8) | 0x04

start:
        cli
        cld
        xor ax, ax
        mov ss, ax
        mov sp, 0x7C00
        ; The drive's power-on reset ends first (BSY clear).
        mov dx, 0x1F7
        mov ecx, 0x100000
.ready:
        in al, dx
        test al, 0x80
        jz .go
        dec ecx
        jnz .ready
.go:
        mov si, text
        call print
        call status
        ; I/O decoding on, the block at 1F0h.
        mov eax, IDE_COMMAND
        call select
        mov dx, 0xCFC
        in ax, dx
        or ax, 1
        out dx, ax
        mov ebx, 0x1F1
        call move
        call status
        mov ebx, 0xC001
        call move
        call status
        call print_eol
        mov al, 'W'
        jmp stop

; BAR4 := ebx.
move:
        mov eax, IDE_BAR4
        call select
        mov dx, 0xCFC
        mov eax, ebx
        out dx, eax
        ret

select:
        mov dx, 0xCF8
        out dx, eax
        ret

; " ss": the status byte of 1F7h in hex.
status:
        mov al, ' '
        call print_char
        mov dx, 0x1F7
        in al, dx
        call print_hex8
        ret

text:   db "ATA", 0

%include "rom_common.inc"
