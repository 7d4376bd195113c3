; Floppy boot sector of the DSP tone: resets the DSP at 220h, reads its
; version (E1h), turns the speaker on (D1h), sets time constant D3h
; (22222 bytes a second) and plays a square wave of 22-byte periods (eleven
; 40h, eleven C0h) from 8000h by DMA channel 1: one single-cycle block (14h)
; and, after its IRQ 7, two auto-init blocks (48h, 1Ch) of the same 2200
; bytes, ending with D0h at the third interrupt. Prints
;   "DSP rr vv ww"  the reset answer and the two version bytes
;   "IRQ n "        interrupts counted when the single block had ended
;                   and 110 ms later (one each)
;   "END n"         interrupts at the D0h
; then waits 220 ms of silence and marks E9h with 'S'.

        bits 16
        org 0x7C00

%include "sound-fd.inc"

DSP             equ 0x220
BUFFER          equ 0x8000
BLOCK           equ 2200                ; a multiple of the 22-byte period

        boot_start

main:
        ; IRQ 7 on vector 0Fh, unmasked at the master controller.
        mov word [0x0F * 4], isr
        mov [0x0F * 4 + 2], cs
        in al, 0x21
        and al, 0x7F
        out 0x21, al

        ; The wave: eleven bytes low, eleven high, 100 times.
        mov di, BUFFER
        mov cx, BLOCK / 22
.period:
        push cx
        mov al, 0x40
        mov cx, 11
        rep stosb
        mov al, 0xC0
        mov cx, 11
        rep stosb
        pop cx
        loop .period

        mov si, t_dsp
        call print
        mov dx, DSP + 6                 ; reset high, then low
        mov al, 1
        out dx, al
        in al, dx
        in al, dx
        xor al, al
        out dx, al
        call dsp_read
        call print_hex8
        mov al, 0xE1
        call dsp_write
        call dsp_read
        call print_hex8
        call dsp_read
        call print_hex8
        call print_eol

        mov al, 0xD1
        call dsp_write
        mov al, 0x40
        call dsp_write
        mov al, 0xD3
        call dsp_write

        mov al, 0x49                    ; single, memory to device, channel 1
        call dma_setup
        mov al, 0x14
        call dsp_write_length
.first:
        hlt
        cmp byte [irqs], 0
        je .first
        mov si, t_irq
        call print
        mov al, [irqs]
        call print_hex8
        mov cx, 2
        call wait_ticks
        mov al, [irqs]
        call print_hex8
        call print_eol

        mov al, 0x59                    ; the same, auto-init
        call dma_setup
        mov al, 0x48
        call dsp_write_length
        mov al, 0x1C
        call dsp_write
.blocks:
        hlt
        cmp byte [irqs], 3
        jb .blocks
        mov al, 0xD0
        call dsp_write
        mov si, t_end
        call print
        mov al, [irqs]
        call print_hex8
        call print_eol
        mov cx, 4
        call wait_ticks
        mov al, 'S'
        out 0xE9, al
.halt:
        cli
        hlt
        jmp .halt

; DMA channel 1 in mode al over the buffer.
dma_setup:
        push ax
        mov al, 0x05                    ; mask channel 1
        out 0x0A, al
        out 0x0C, al                    ; byte pointer flip-flop
        pop ax
        out 0x0B, al
        mov ax, BUFFER
        out 0x02, al
        mov al, ah
        out 0x02, al
        xor al, al
        out 0x83, al                    ; page 0
        mov ax, BLOCK - 1
        out 0x03, al
        mov al, ah
        out 0x03, al
        mov al, 0x01                    ; unmask
        out 0x0A, al
        ret

; Command al with the block length - 1 as its two argument bytes.
dsp_write_length:
        call dsp_write
        mov al, (BLOCK - 1) & 0xFF
        call dsp_write
        mov al, (BLOCK - 1) >> 8
dsp_write:
        push dx
        push ax
        mov dx, DSP + 0x0C
.busy:
        in al, dx
        test al, 0x80
        jnz .busy
        pop ax
        out dx, al
        pop dx
        ret

dsp_read:
        push dx
        mov dx, DSP + 0x0E
.empty:
        in al, dx
        test al, 0x80
        jz .empty
        mov dx, DSP + 0x0A
        in al, dx
        pop dx
        ret

isr:
        push ax
        push dx
        mov dx, DSP + 0x0E              ; acknowledge the DSP
        in al, dx
        mov al, 0x20
        out 0x20, al
        cs inc byte [irqs]
        pop dx
        pop ax
        iret

irqs:   db 0
t_dsp:  db "DSP ", 0
t_irq:  db "IRQ ", 0
t_end:  db "END ", 0

        report_routines

        times 510 - ($ - $$) db 0
        dw 0xAA55
