; Re-arming ROM: 10,000 writes of RTC register A switching the periodic
; rate between 6 and 13, ending on 6; then 10,000 pairs of COM1 line
; control writes opening and closing the divisor latch; then marks E9h.

        bits 16
        org 0

start:
        cli
        cld
        xor ax, ax
        mov ss, ax
        mov sp, 0x7C00
        mov cx, 10000
.rate:
        mov al, 0x0A
        out 0x70, al
        mov al, 0x2D
        test cx, 1
        jz .write
        mov al, 0x26
.write:
        out 0x71, al
        loop .rate
        mov dx, 0x3FB
        mov cx, 10000
.latch:
        mov al, 0x83
        out dx, al
        mov al, 0x03
        out dx, al
        loop .latch
        mov al, 'L'
        jmp stop

%include "rom_common.inc"
