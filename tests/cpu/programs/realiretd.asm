; Real-mode IRETD whose flags image has VM, VIF and VIP set (bits 17, 19,
; 20): they keep their values (clear) while CF comes from the image. Then
; LMSW sets PE, a far JMP enters 32-bit code and POPFD runs: the processor
; stays in protected mode at ring 0 (MOV EAX, CR0 works). Results (slot):
;  0 PUSHFD after the IRETD; 1 PUSHFD after the POPFD; 2 CR0 (the reset
;  value with PE); 3 CPL
%define WIDTH 16
%include "common.inc"
    org 0x7C00
start:
    cli
    push dword 0x001A0003
    push dword 0
    push dword .back
    iretd
.back:
    pushfd
    pop eax
    result 0, eax

    lgdt [gdt_pointer]
    smsw ax
    or ax, 1
    lmsw ax
    jmp 0x08:protected

    bits 32
protected:
    mov ax, 0x10
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov esp, STACK_TOP
    push dword 0x00000001
    popfd
    pushfd
    pop eax
    result 1, eax
    mov eax, cr0
    result 2, eax
    mov ax, cs
    and eax, 3
    result 3, eax
    finish

gdt:
    dq 0
    dq 0x00CF9B000000FFFF  ; 0x08: code, base 0, 4 GB, 32-bit
    dq 0x00CF93000000FFFF  ; 0x10: data, base 0, 4 GB
gdt_pointer:
    dw gdt_pointer - gdt - 1
    dd gdt
