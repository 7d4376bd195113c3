; Video BIOS probe: reads the first byte at C0000h, where the host bridge
; shows the video adapter's BIOS image while the shadow RAM is off, and
; writes it to port E9h as the marker.

        bits 16
        org 0

start:
        cli
        xor ax, ax
        mov ss, ax
        mov sp, 0x7C00
        mov ax, 0xC000
        mov ds, ax
        mov al, [0]
        out 0xE9, al
.halt:
        hlt
        jmp .halt

%include "rom_common.inc"
