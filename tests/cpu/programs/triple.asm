; A triple fault: with an empty IDT a divide error cannot be delivered
; (#GP), nor can that #GP (#DF), nor the #DF: the processor shuts down.
; Result (slot 0): 1, written before the fault; 2 would mean it went on.
%define WIDTH 32
%include "common.inc"
    org 0x7C00
start:
    mov dword [RESULTS], 1
    lidt [empty_idt]
    xor ecx, ecx
    div ecx
    mov dword [RESULTS], 2
    finish

empty_idt:
    dw 0
    dd 0
