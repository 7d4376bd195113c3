; Floppy boot sector of the speaker tone: timer channel 2 in mode 3 with
; count 1190 (1,190,000 / 1190 = 1000 Hz), gate and speaker data on
; (port 61h bits 0 and 1) for six ticks (about 300 ms), then off for two.
; Prints "SPK bb" with port 61h's low two bits while it sounds and marks
; E9h with 'K'.

        bits 16
        org 0x7C00

%include "sound-fd.inc"

COUNT           equ 1190

        boot_start

main:
        mov al, 0xB6                    ; channel 2, low then high byte, mode 3
        out 0x43, al
        mov ax, COUNT
        out 0x42, al
        mov al, ah
        out 0x42, al
        in al, 0x61
        or al, 0x03
        out 0x61, al
        mov si, t_spk
        call print
        in al, 0x61
        and al, 0x03
        call print_hex8
        call print_eol
        mov cx, 6
        call wait_ticks
        in al, 0x61
        and al, 0xFC
        out 0x61, al
        mov cx, 2
        call wait_ticks
        mov al, 'K'
        out 0xE9, al
.halt:
        cli
        hlt
        jmp .halt

t_spk:  db "SPK ", 0

        report_routines

        times 510 - ($ - $$) db 0
        dw 0xAA55
