; The 48-bit canonical rules of 4-level paging in 64-bit code, on a model
; without 5-level paging: setting CR4.LA57 is #GP(0); an address with bits
; 63:47 unequal is refused by INVPCID type 0, WRMSR of the FS, GS and
; kernel GS bases, WRGSBASE, JMP and RET (#GP(0), nothing changed), and
; INVLPG of it does nothing. 0000800000000000h is canonical under 5-level
; paging only.
; Results (slot): 0 CR4 bit 12 after the MOV CR4; 1, 2 the FS base after
; the refused WRMSR (low, high); 3, 4 the GS base after the refused and
; the taken WRGSBASE; 5 RSP after the refused RET less RSP before it;
; 6 faults taken; from 7, two per fault: vector, error code.
    bits 64
    default rel

RESULTS     equ 0x1000
FAULTS      equ RESULTS + 4 * 6
IDT_BASE    equ 0x0800
CODE64_SEL  equ 0x28
WIDE        equ 0x0000800000000000
FS_BASE     equ 0xC0000100
KERNEL_GS   equ 0xC0000102

    org 0x7C00

; expect_fault: the next faulting instruction resumes at the label after it
; (RAX is lost).
%macro expect_fault 1
    lea rax, [%1]
    mov [resume], rax
%endmacro

; store slot, register: its low dword.
%macro store 2
    mov [abs RESULTS + 4 * %1], %2
%endmacro

start:
    cld
    mov al, 13
    mov rbx, gp_stub
    call set_vector
    lidt [idt_pointer]

    ; CR4.LA57 (bit 12): the model has no 5-level paging.
    expect_fault .cr4
    mov rax, cr4
    or eax, 0x1000
    mov cr4, rax
.cr4:
    mov rax, cr4
    and eax, 0x1000
    store 0, eax

    ; INVPCID type 0: the wide address is refused, a canonical one taken.
    mov qword [desc], 0
    mov rax, WIDE
    mov [desc + 8], rax
    xor ecx, ecx
    expect_fault .invpcid
    invpcid rcx, [desc]
.invpcid:
    mov rax, 0xFFFF800000000000
    mov [desc + 8], rax
    invpcid rcx, [desc]

    ; INVLPG of the wide address: no fault.
    mov rax, WIDE
    invlpg [rax]

    ; WRMSR of the FS base: the wide address leaves the base it had.
    mov ecx, FS_BASE
    mov eax, 0x12345000
    mov edx, 0x00007FFF
    wrmsr
    expect_fault .fs
    xor eax, eax
    mov edx, WIDE >> 32
    wrmsr
.fs:
    rdmsr
    store 1, eax
    store 2, edx
    ; The kernel GS base: bits 63:47 = 1FFFEh.
    mov ecx, KERNEL_GS
    expect_fault .kgs
    mov eax, 0xFFFFFFFF
    mov edx, 0xFFFF7FFF
    wrmsr
.kgs:

    ; WRGSBASE with CR4.FSGSBASE.
    mov rax, cr4
    or eax, 0x10000
    mov cr4, rax
    expect_fault .gs
    mov rax, 0x0100000000000000
    wrgsbase rax
.gs:
    rdgsbase rax
    store 3, eax
    mov rax, 0xFFFF800000002000
    wrgsbase rax
    rdgsbase rax
    shr rax, 32
    store 4, eax

    ; JMP and RET to the wide address.
    expect_fault .jmp
    mov rax, WIDE
    jmp rax
.jmp:
    mov rbx, rsp
    expect_fault .ret
    mov rax, WIDE
    push rax
    mov rax, rsp
    ret
.ret:
    sub rax, rsp
    store 5, eax
    pop rax
    cmp rbx, rsp
    jne .bad
    cmp al, al
.bad:
    cli
    hlt

%include "faults64.inc"

    align 16
desc:
    dq 0, 0
resume:
    dq 0
idt_pointer:
    dw 0xFFF
    dq IDT_BASE
