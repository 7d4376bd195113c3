; Writes one POST code (C1h unless POST_CODE says otherwise) to port 80h,
; then, with interrupts off, runs HLT: "H" on E9h comes only when the board
; lets that HLT pass.
%ifndef POST_CODE
%define POST_CODE 0xC1
%endif
        bits 16
        org 0

start:
        cli
        mov al, POST_CODE
        out 0x80, al
        hlt
        mov al, 'H'
        jmp stop

%include "rom_common.inc"
