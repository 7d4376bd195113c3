; Parallel ports and NE2000 ROM: prints on port 402h what firmware probing
; the two printer ports and the network card reads back, then marks E9h.
;   "LPT1 wwww"   a word IN at 378h after data 5Ah
;   "LPT2 ss cc"  status and control of the port at 278h
;   "CTRL cc"     control of 378h after writing 3Fh
;   "PAR  ..."    the six address bytes read back in page 1
;   "CR cc ISR ii IRR ii"  after TCR 02h and CR 26h: CR, ISR, the master
;                 interrupt controller's request register

        bits 16
        org 0

%include "lpt_nic_probe.inc"

LPT1            equ 0x378
LPT2            equ 0x278
NIC             equ 0x300

start:
        cli
        cld
        xor ax, ax
        mov ss, ax
        mov sp, 0x7C00
        ; Master controller: edge triggered, vectors 08h, cascade on 2.
        mov al, 0x11
        out 0x20, al
        mov al, 0x08
        out 0x21, al
        mov al, 0x04
        out 0x21, al
        mov al, 0x01
        out 0x21, al

        mov dx, LPT1
        mov al, 0x5A
        out dx, al
        in ax, dx
        mov si, t_lpt1
        call print
        call print_hex16
        call print_eol

        mov si, t_lpt2
        call print
        mov dx, LPT2 + 1
        in al, dx
        call print_hex8
        mov al, ' '
        call print_char
        inc dx
        in al, dx
        call print_hex8
        call print_eol

        lpt_nic_probe
        mov al, 'P'
        jmp stop

t_lpt1: db "LPT1 ", 0
t_lpt2: db "LPT2 ", 0
t_ctrl: db "CTRL ", 0
t_par:  db "PAR ", 0
t_cr:   db "CR ", 0
t_isr:  db " ISR ", 0
t_irr:  db " IRR ", 0
par:    db 0x52, 0x54, 0x00, 0x12, 0x34, 0x56

%include "rom_common.inc"
