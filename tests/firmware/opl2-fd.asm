; Floppy boot sector of the FM tone, run twice: through the Adlib ports
; 388h/389h and through the DSP card's 228h/229h. Each run does the
; detection (timers reset, status; timer 1 at FFh started, a tick later
; status; timers reset, status) and prints
;   "OPL ss ss ss"  the three statuses masked with E0h
; then plays channel 0 as a carrier-only sine (modulator attack 0; carrier
; level 0, attack 15, release 15, sustained), F-number 2AEh in block 4, for
; six ticks (about 300 ms), keys it off and waits two ticks. Marks E9h with
; 'F' at the end.

        bits 16
        org 0x7C00

%include "sound-fd.inc"

        boot_start

main:
        mov word [fm], 0x388
        call run
        mov word [fm], 0x228
        call run
        mov al, 'F'
        out 0xE9, al
.halt:
        cli
        hlt
        jmp .halt

run:
        mov si, t_opl
        call print
        mov ax, 0x6004                  ; reset both timers
        call fm_write
        mov ax, 0x8004                  ; reset the status flags
        call fm_write
        call fm_status
        mov ax, 0xFF02                  ; timer 1 count FFh
        call fm_write
        mov ax, 0x2104                  ; start timer 1, timer 2 masked
        call fm_write
        mov cx, 1
        call wait_ticks
        call fm_status
        mov ax, 0x6004
        call fm_write
        mov ax, 0x8004
        call fm_write
        call fm_status
        call print_eol

        mov si, voice
.voice:
        lodsw
        or ax, ax
        jz .playing
        call fm_write
        jmp .voice
.playing:
        mov cx, 6
        call wait_ticks
        mov ax, 0x12B0                  ; key off, same block and F-number
        call fm_write
        mov cx, 2
        jmp wait_ticks

; Register al := ah at the card's index and data ports.
fm_write:
        push cx
        push dx
        mov dx, [fm]
        out dx, al
        mov cx, 6
.index_wait:
        in al, dx
        loop .index_wait
        inc dx
        mov al, ah
        out dx, al
        dec dx
        mov cx, 35
.data_wait:
        in al, dx
        loop .data_wait
        pop dx
        pop cx
        ret

fm_status:
        mov dx, [fm]
        in al, dx
        and al, 0xE0
        jmp print_hex8

fm:     dw 0
t_opl:  db "OPL ", 0
; Register, value pairs (low byte the register), ending in 0.
voice:
        dw 0x0001, 0x00BD, 0x00C0       ; no wave select, melodic, FM
        dw 0x0120, 0x0040, 0x0060, 0x0080, 0x00E0   ; modulator: attack 0
        dw 0x2123, 0x0043, 0xF063, 0x0F83, 0x00E3   ; carrier: sustained, level 0, AR 15, RR 15
        dw 0xAEA0, 0x32B0               ; F-number 2AEh, block 4, key on
        dw 0

        report_routines

        times 510 - ($ - $$) db 0
        dw 0xAA55
