; Reset control stand-in, a 64 KB board firmware image. The first start
; writes the byte at offset FF00h (patched by the test; 00h here) to port
; CF9h and sets CMOS byte 7Eh to A5h. A value with the reset bit (04h)
; then waits for the reset; one without marks E9h with 'W'. A start that
; finds the CMOS mark marks E9h with 'R'.
CMOS_MARK       equ 0x7E

        bits 16
        org 0

start:
        cli
        mov al, CMOS_MARK
        out 0x70, al
        in al, 0x71
        cmp al, 0xA5
        je .again
        mov al, CMOS_MARK
        out 0x70, al
        mov al, 0xA5
        out 0x71, al
        mov al, [cs:cf9_value]
        mov dx, 0xCF9
        out dx, al
        test al, 0x04
        jnz .wait
        mov al, 'W'
        jmp stop
.wait:
        jmp .wait
.again:
        mov al, 'R'
        jmp stop

        times 0xFF00 - ($ - $$) db 0xFF
cf9_value:
        db 0x00

%include "rom_common.inc"
