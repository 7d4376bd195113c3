; VMXON and XSAVES with operands the program cannot use, in 64-bit code:
; each faults, the handler records the fault and resumes at the
; instruction after it, which runs. The harness maps the first 16 MB with
; 4 KB pages (page tables at 0x100000); the program takes the page at
; 0x300000 out. Sites, in order:
;  1 VMXON [0000800000000000h]: bits 63:48 are not checked; the walk
;    finds no PML4 entry 256: #PF, code 0
;  2 VMXON [300000h]: the page is not present: #PF, code 0
;  3 XSAVES [0000800000000000h]: decoded, never read: #UD
;  4 XSAVES [disp32] whose displacement is on the page not present: the
;    fetch of the decode faults first: #PF, code 0
; then VMXON of a good region and VMXOFF, each VMsucceed.
; Results (slot): 0 faults taken; from 1, four per fault: vector, error
; code (0 for #UD), CR2 low and high dwords (0 unless #PF); 17 RFLAGS
; status after VMXON, 18 after VMXOFF.
    bits 64
    default rel

RESULTS     equ 0x1000
IDT_BASE    equ 0x0800
POINTER     equ 0x2000
REGION      equ 0x5000
ABSENT      equ 0x300000
ABSENT_PTE  equ 0x100000 + 0x3000 + 0x1000 * (ABSENT >> 21) + 8 * ((ABSENT >> 12) & 511)
NONCANON    equ 0x0000800000000000
CODE64_SEL  equ 0x28

    org 0x7C00
start:
    cld
    mov al, 6
    mov rbx, ud_stub
    call set_vector
    mov al, 14
    mov rbx, pf_stub
    call set_vector
    lidt [idt_pointer]
    mov rax, cr0
    or eax, 0x20                ; NE, a fixed bit of VMX operation
    mov cr0, rax
    mov rax, cr4
    or eax, 0x2000              ; VMXE
    mov cr4, rax
    and qword [abs ABSENT_PTE], ~1
    invlpg [abs ABSENT]

    lea rax, [.1]
    mov [resume], rax
    mov rax, NONCANON
    vmxon [rax]
.1:
    lea rax, [.2]
    mov [resume], rax
    vmxon [abs ABSENT]
.2:
    lea rax, [.3]
    mov [resume], rax
    mov rax, NONCANON
    xsaves [rax]
.3:
    ; XSAVES [disp32] (SIB form: no base, no index) four bytes before the
    ; page: its displacement is the first thing on it.
    mov dword [abs ABSENT - 4], 0x252CC70F
    lea rax, [.4]
    mov [resume], rax
    mov eax, ABSENT - 4
    jmp rax
.4:
    ; A region with the revision identifier of IA32_VMX_BASIC.
    mov ecx, 0x480
    rdmsr
    and eax, 0x7FFFFFFF
    mov [abs REGION], eax
    mov qword [abs POINTER], REGION
    stc
    vmxon [abs POINTER]
    pushfq
    pop rax
    and eax, 0x8D5
    mov [abs RESULTS + 4 * 17], eax
    stc
    vmxoff
    pushfq
    pop rax
    and eax, 0x8D5
    mov [abs RESULTS + 4 * 18], eax
    cmp al, al
    cli
    hlt

ud_stub:
    push 0
    push 6
    jmp fault
pf_stub:
    push 14
; Stack: vector, error code, RIP, CS, RFLAGS, RSP, SS.
fault:
    push rax
    push rbx
    mov ebx, [abs RESULTS]
    shl ebx, 4
    add rbx, RESULTS + 4
    mov rax, [rsp + 16]
    mov [rbx], eax
    mov rax, [rsp + 24]
    mov [rbx + 4], eax
    xor eax, eax
    cmp qword [rsp + 16], 14
    jne .record
    mov rax, cr2
.record:
    mov [rbx + 8], rax
    inc dword [abs RESULTS]
    mov rax, [resume]
    mov [rsp + 32], rax
    pop rbx
    pop rax
    add rsp, 16
    iretq

; AL: vector; RBX: handler. A 64-bit interrupt gate.
set_vector:
    movzx edi, al
    shl edi, 4
    add edi, IDT_BASE
    mov [rdi], bx
    mov word [rdi + 2], CODE64_SEL
    mov word [rdi + 4], 0x8E00
    mov rax, rbx
    shr rax, 16
    mov [rdi + 6], ax
    shr rax, 16
    mov [rdi + 8], eax
    mov dword [rdi + 12], 0
    ret

    align 8
resume:
    dq 0
idt_pointer:
    dw 0xFFF
    dq IDT_BASE
