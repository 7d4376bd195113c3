; Floppy boot sector of the parallel ports and the NE2000 as a guest driver
; probes them under the built-in BIOS. Prints on port 402h
;   "LPT1 hh ll"  a word IN at 378h after data 5Ah (high byte, low byte)
;   "LPT2 ss cc"  status and control of the port at 278h
;   "CTRL cc"     control of 378h after writing 3Fh
;   "PAR  ..."    the six address bytes read back in page 1
;   "CR cc ISR ii IRR ii"  after TCR 02h and CR 26h: CR, ISR, the master
;                 interrupt controller's request register
; and marks E9h with 'L'.

        bits 16
        org 0x7C00

%include "sound-fd.inc"
%include "lpt_nic_probe.inc"

LPT1            equ 0x378
LPT2            equ 0x278
NIC             equ 0x300

        boot_start

main:
        cli                             ; IRQ 3 must stay pending if raised
        mov dx, LPT1
        mov al, 0x5A
        out dx, al
        in ax, dx
        mov si, t_lpt1
        call print
        xchg al, ah
        call print_hex8
        xchg al, ah
        call print_hex8
        call print_eol

        mov si, t_lpt2
        call print
        mov dx, LPT2 + 1
        in al, dx
        call print_hex8
        inc dx
        in al, dx
        call print_hex8
        call print_eol

        lpt_nic_probe
        mov al, 'L'
        out 0xE9, al
.halt:
        hlt
        jmp .halt

t_lpt1: db "LPT1 ", 0
t_lpt2: db "LPT2 ", 0
t_ctrl: db "CTRL ", 0
t_par:  db "PAR ", 0
t_cr:   db "CR ", 0
t_isr:  db "ISR ", 0
t_irr:  db "IRR ", 0
par:    db 0x52, 0x54, 0x00, 0x12, 0x34, 0x56

        report_routines

        times 510 - ($ - $$) db 0
        dw 0xAA55
