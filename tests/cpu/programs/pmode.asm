; From real mode into 32-bit protected mode: LGDT, LMSW to set PE and a
; far JMP to a 32-bit code segment, then data segments and a stack from
; the new GDT. Results (slot): 0 the sum 1..1000 in 32-bit registers;
; 1 the machine status word; 2 CS; 3 the dword written at 2 MB.
%define WIDTH 16
%include "common.inc"
    org 0x7C00
start:
    cli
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
    xor eax, eax
    mov ecx, 1000
.sum:
    add eax, ecx
    loop .sum
    mov [RESULTS], eax
    smsw ax
    mov [RESULTS + 4], ax
    mov ax, cs
    mov [RESULTS + 8], ax
    mov dword [0x200000], 0xCAFEBABE
    mov eax, [0x200000]
    mov [RESULTS + 12], eax
    finish

gdt:
    dq 0
    dq 0x00CF9B000000FFFF  ; 0x08: code, base 0, 4 GB, 32-bit
    dq 0x00CF93000000FFFF  ; 0x10: data, base 0, 4 GB
gdt_pointer:
    dw gdt_pointer - gdt - 1
    dd gdt
