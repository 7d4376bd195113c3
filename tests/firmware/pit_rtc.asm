; Timer ROM: PIT counter 0 in mode 2 with count 1193 on IRQ 0, the RTC's
; update-ended interrupt on IRQ 8. Counts the IRQ 0 interrupts between the
; first and the second update interrupt and prints "IRQ0 n" on port 402h,
; then marks E9h.

        bits 16
        org 0

TICKS           equ 0x500               ; IRQ 0 count (RAM)
UPDATES         equ 0x504               ; update interrupts seen
RESULT          equ 0x506               ; IRQ 0 count at the second one

start:
        cli
        cld
        xor ax, ax
        mov ss, ax
        mov ds, ax
        mov sp, 0x7C00
        mov dword [TICKS], 0
        mov word [UPDATES], 0
        mov word [0x08 * 4], irq0
        mov word [0x08 * 4 + 2], 0xF000
        mov word [0x70 * 4], irq8
        mov word [0x70 * 4 + 2], 0xF000

        ; 8259 pair: vectors 08h and 70h, cascade on IRQ 2.
        mov al, 0x11
        out 0x20, al
        out 0xA0, al
        mov al, 0x08
        out 0x21, al
        mov al, 0x70
        out 0xA1, al
        mov al, 0x04
        out 0x21, al
        mov al, 0x02
        out 0xA1, al
        mov al, 0x01
        out 0x21, al
        out 0xA1, al
        mov al, 0xFA                    ; IRQ 0 and 2 open
        out 0x21, al
        mov al, 0xFE                    ; IRQ 8 open
        out 0xA1, al

        ; Counter 0: low then high byte, mode 2, binary; 1193 = 04A9h.
        mov al, 0x34
        out 0x43, al
        mov al, 0xA9
        out 0x40, al
        mov al, 0x04
        out 0x40, al

        ; RTC: only the update-ended interrupt; flags cleared.
        mov al, 0x0B
        out 0x70, al
        in al, 0x71
        and al, 0x8F
        or al, 0x10
        mov ah, al
        mov al, 0x0B
        out 0x70, al
        mov al, ah
        out 0x71, al
        mov al, 0x0C
        out 0x70, al
        in al, 0x71

        sti
.wait:
        hlt
        cmp word [UPDATES], 2
        jb .wait
        cli
        mov si, text
        call print
        mov ax, [RESULT]
        call print_dec16
        call print_eol
        mov al, 'T'
        jmp stop

irq0:
        inc dword [ss:TICKS]
        push ax
        mov al, 0x20
        out 0x20, al
        pop ax
        iret

irq8:
        push ax
        mov al, 0x0C
        out 0x70, al
        in al, 0x71
        test al, 0x10
        jz .eoi
        inc word [ss:UPDATES]
        cmp word [ss:UPDATES], 1
        jne .second
        mov dword [ss:TICKS], 0
        jmp .eoi
.second:
        cmp word [ss:UPDATES], 2
        jne .eoi
        mov ax, [ss:TICKS]
        mov [ss:RESULT], ax
.eoi:
        mov al, 0x20
        out 0xA0, al
        out 0x20, al
        pop ax
        iret

text:   db "IRQ0 ", 0

%include "rom_common.inc"
