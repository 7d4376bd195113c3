; Privilege and tasks in 32-bit protected mode, from the harness's flat
; ring-0 state: the program's own GDT and IDT, a TSS with an I/O bitmap,
; IRET to ring 3, a call gate back to ring 0 with two parameters, a port
; the bitmap denies (#GP, skipped by the handler), a task gate to a second
; task that returns by a nested IRET, and an interrupt gate open to ring 3
; that ends the program at ring 0. The gate and the task are called again
; three times each through memory pointers (FF /3), so that the calls run
; from translated code too. Results (slot):
;  0 CPL in the gate target; 1 the sum of the two gate parameters; 2 EAX
;  the gate returned; 3 CPL after RETF; 4 #GP taken; 5 its error code;
;  6 AL from the allowed port 0xE4; 7 the second task's marker; 8 NT in
;  the second task; 9 the back link in its TSS; 10 CPL after the task
;  returned; 11 ESP in ring 3 after it; 12 the access byte of the second
;  task's descriptor at the end; 13 CPL at the end
%define WIDTH 32
%include "common.inc"

CODE0  equ 0x08
DATA0  equ 0x10
CODE3  equ 0x1B
DATA3  equ 0x23
TSS0   equ 0x28
TSS1   equ 0x30
GATE   equ 0x3B
TASK   equ 0x43
TSS0_AT equ 0x3000
TSS1_AT equ 0x3200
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
    ; IDT: #GP, and vector 0x30 open to ring 3.
    mov eax, general_protection
    mov edi, IDT_BASE + 8 * 13
    mov dx, 0x8E00
    call gate_at
    mov eax, leave_program
    mov edi, IDT_BASE + 8 * 0x30
    mov dx, 0xEE00
    call gate_at

    ; TSS0: ring-0 stack, bitmap at 0x68 denying port 0xE5 only.
    mov dword [TSS0_AT + 4], 0x6000
    mov dword [TSS0_AT + 8], DATA0
    mov word [TSS0_AT + 102], 0x68
    mov byte [TSS0_AT + 0x68 + 0xE5 / 8], 1 << (0xE5 % 8)
    mov byte [TSS0_AT + 0x68 + 32], 0xFF
    ; TSS1: the second task, ring 0.
    mov dword [TSS1_AT + 32], second_task
    mov dword [TSS1_AT + 36], 0x2
    mov dword [TSS1_AT + 56], 0x5800
    mov word [TSS1_AT + 72], DATA0
    mov word [TSS1_AT + 76], CODE0
    mov word [TSS1_AT + 80], DATA0
    mov word [TSS1_AT + 84], DATA0
    mov word [TSS1_AT + 102], 0x68
    mov ax, TSS0
    ltr ax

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
    push dword 100
    push dword 23
    call GATE:0
    mov [RESULTS + 4 * 2], eax
    mov ax, cs
    and eax, 3
    mov [RESULTS + 4 * 3], eax
    in al, 0xE5
    in al, 0xE4
    mov [RESULTS + 4 * 6], al
    call TASK:0
    mov ecx, 3
.gate_again:
    push dword 100
    push dword 23
    inc ebx
    call far [gate_pointer]
    loop .gate_again
    mov ecx, 3
.task_again:
    inc ebx
    call far [task_pointer]
    loop .task_again
    mov ax, cs
    and eax, 3
    mov [RESULTS + 4 * 10], eax
    mov [RESULTS + 4 * 11], esp
    int 0x30

; The gate target: CPL and the parameters above the return address.
gate_target:
    mov ax, cs
    and eax, 3
    mov [RESULTS + 4 * 0], eax
    mov eax, [esp + 8]
    add eax, [esp + 12]
    mov [RESULTS + 4 * 1], eax
    mov eax, 0x1234
    retf 8

second_task:
    mov dword [RESULTS + 4 * 7], 0x7A5C
    pushfd
    pop eax
    and eax, 0x4000
    mov [RESULTS + 4 * 8], eax
    xor eax, eax
    mov ax, [TSS1_AT]
    mov [RESULTS + 4 * 9], eax
    iretd
    ; Called again, the task goes on behind its IRET.
    jmp second_task

; #GP from ring 3: counted, the error code kept, the two-byte IN skipped.
general_protection:
    inc dword [RESULTS + 4 * 4]
    pop eax
    mov [RESULTS + 4 * 5], eax
    add dword [esp], 2
    iretd

leave_program:
    mov al, [gdt + TSS1 + 5]
    mov [RESULTS + 4 * 12], al
    mov ax, cs
    and eax, 3
    mov [RESULTS + 4 * 13], eax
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
    dq 0x0000890000000088 | (TSS0_AT << 16)      ; 0x28 TSS0, limit 0x88
    dq 0x0000890000000067 | (TSS1_AT << 16)      ; 0x30 TSS1
    dw (gate_target - $$ + 0x7C00) & 0xFFFF, CODE0, 0xEC02, (gate_target - $$ + 0x7C00) >> 16  ; 0x38 call gate, 2 dwords
    dw 0, TSS1, 0xE500, 0                         ; 0x40 task gate, DPL 3
gate_pointer:
    dd 0
    dw GATE
task_pointer:
    dd 0
    dw TASK
gdt_pointer:
    dw gdt_pointer - gdt - 1
    dd gdt
idt_pointer:
    dw 0x7FF
    dd IDT_BASE
