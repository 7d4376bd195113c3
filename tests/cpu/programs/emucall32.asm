; The emulator call F1h, 90h at ring 0 and at ring 3 of 32-bit protected
; mode, from the harness's flat ring-0 state: the program's own GDT, IDT
; and TSS, IRET to ring 3, an interrupt gate open to ring 3 that ends the
; program at ring 0. At ring 0 the call reaches the service (the test's
; hook answers in EAX); at ring 3 F1h is ICEBP: a debug exception through
; the DPL-0 gate 1 returning behind the F1h, after which the 90h runs as
; NOP. Results (slot):
;  0 EAX after the call at ring 0; 1 debug exceptions by then
;  2 EAX after F1h, 90h at ring 3; 3 debug exceptions by then
;  4 the EIP the debug exception pushed, less the F1h's address
;  5 the CS it pushed; 6 CPL at the end
%define WIDTH 32
%include "common.inc"

CODE0  equ 0x08
DATA0  equ 0x10
CODE3  equ 0x1B
DATA3  equ 0x23
TSS0   equ 0x28
TSS0_AT equ 0x3000
RING3_STACK equ 0x5000

    org 0x7C00
start:
    lgdt [gdt_pointer]
    lidt [idt_pointer]
    jmp CODE0:.reload
.reload:
    mov ax, DATA0
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov esp, STACK_TOP
    mov eax, debug_exception
    mov edi, IDT_BASE + 8 * 1
    mov dx, 0x8E00
    call gate_at
    mov eax, leave_program
    mov edi, IDT_BASE + 8 * 0x30
    mov dx, 0xEE00
    call gate_at
    mov dword [TSS0_AT + 4], 0x6000
    mov dword [TSS0_AT + 8], DATA0
    mov ax, TSS0
    ltr ax

    mov eax, 0x33
    db 0xF1, 0x90
    result 0, eax
    mov eax, [RESULTS + 4 * 7]
    result 1, eax

    push dword DATA3
    push dword RING3_STACK
    push dword 0x2
    push dword CODE3
    push dword ring3
    iretd

ring3:
    mov ax, DATA3
    mov ds, ax
    mov es, ax
    mov eax, 0x33
icebp_at:
    db 0xF1, 0x90
    result 2, eax
    mov eax, [RESULTS + 4 * 7]
    result 3, eax
    int 0x30

; Counted in slot 7; the pushed EIP and CS kept.
debug_exception:
    push eax
    inc dword [RESULTS + 4 * 7]
    mov eax, [esp + 4]
    sub eax, icebp_at
    result 4, eax
    mov eax, [esp + 8]
    result 5, eax
    pop eax
    iretd

leave_program:
    mov ax, cs
    and eax, 3
    result 6, eax
    finish

; An interrupt gate at EDI to CODE0:EAX with the access word DX.
gate_at:
    mov [edi], ax
    mov word [edi + 2], CODE0
    mov [edi + 4], dx
    shr eax, 16
    mov [edi + 6], ax
    ret

gdt:
    dq 0
    dq 0x00CF9B000000FFFF                        ; 0x08 ring-0 code
    dq 0x00CF93000000FFFF                        ; 0x10 ring-0 data
    dq 0x00CFFB000000FFFF                        ; 0x18 ring-3 code
    dq 0x00CFF3000000FFFF                        ; 0x20 ring-3 data
    dq 0x0000890000000067 | (TSS0_AT << 16)      ; 0x28 TSS0
gdt_pointer:
    dw gdt_pointer - gdt - 1
    dd gdt
idt_pointer:
    dw 0x7FF
    dd IDT_BASE
