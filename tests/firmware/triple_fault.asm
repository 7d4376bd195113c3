; Shutdown ROM: prints "start" on port 402h, then loads an interrupt table
; of limit 0 and runs UD2 at F000:E000. The #UD finds no vector, nor does
; the #GP its delivery raises; the second #GP makes a #DF, whose delivery
; raises a third: the processor shuts down.

        bits 16
        org 0

start:
        cli
        cld
        xor ax, ax
        mov ss, ax
        mov sp, 0x7C00
        mov si, text
        call print
        lidt [cs:no_vectors]
        jmp fault

text:   db "start", 10, 0
no_vectors:
        dw 0
        dd 0

        times 0xE000 - ($ - $$) db 0xFF
fault:
        ud2

%include "rom_common.inc"
