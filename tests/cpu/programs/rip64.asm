; From real mode into 64-bit mode, then code above 4 GB: the probe at
; 8000h falls through a few instructions and stores the RIP that LEA finds
; (low dword, high dword) at [RDI]. A 4-level map shows the first 16 MB
; three times: at 0, at 4 GB (PDPT entry 4) and at FFFFFFFF80000000h
; (PML4 entry 511, PDPT entry 510). Results (slot: value):
;  0, 1 the probe called at 4 GB + 8000h   2, 3 called at
;  FFFFFFFF80008000h   4, 5 reached by INT 40h from compatibility code
;  (the 64-bit gate points up there)   6, 7 at 4 GB after RETF from
;  compatibility code   8, 9 at the top after IRETD from compatibility
;  code   10, 11 at 4 GB after IRETQ to a RIP up there   12, 13 at ring 3
;  after SYSRET to a RIP at the top   14, 15 RCX of the SYSCALL at the top
;  (FFFFFFFF80008082h)   16 CS at ring 3   17 CS in compatibility code
%define WIDTH 16
%include "common.inc"

PML4     equ 0x20000
PDPT     equ 0x21000
PD       equ 0x22000
PDPT_TOP equ 0x23000
IDT64    equ 0x24000

CODE64   equ 0x08
DATA64   equ 0x10
CODE32   equ 0x18

ALIAS    equ 0x100000000
TOP      equ 0xFFFFFFFF80000000

    org 0x7C00
start:
    cli
    lgdt [gdt_pointer]
    mov ax, PML4 >> 4
    mov es, ax
    xor di, di
    xor eax, eax
    mov cx, 0x4000 / 4
    rep stosd
    mov dword [es:0x0000], PDPT | 7
    mov dword [es:0x0FF8], PDPT_TOP | 7
    mov dword [es:0x1000], PD | 7
    mov dword [es:0x1020], PD | 7
    mov dword [es:0x3FF0], PD | 7
    ; Eight 2 MB pages.
    mov di, 0x2000
    mov eax, 0x87
    mov cx, 8
.pd:
    mov [es:di], eax
    add eax, 0x200000
    add di, 8
    loop .pd
    mov eax, cr4
    or eax, 0x20
    mov cr4, eax
    mov eax, PML4
    mov cr3, eax
    mov ecx, 0xC0000080
    rdmsr
    or eax, 0x101               ; LME, SCE
    wrmsr
    mov eax, cr0
    or eax, 0x80000001
    mov cr0, eax
    jmp dword CODE64:long_mode

    bits 64
long_mode:
    mov ax, DATA64
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov rsp, STACK_TOP

    ; Gate 40h: a 64-bit interrupt gate to the handler at the top.
    mov rdi, IDT64 + 0x40 * 16
    mov rax, TOP + int_handler
    mov [rdi], ax
    mov word [rdi + 2], CODE64
    mov word [rdi + 4], 0x8E00
    shr rax, 16
    mov [rdi + 6], ax
    shr rax, 16
    mov [rdi + 8], eax
    mov dword [rdi + 12], 0
    lidt [idt_pointer]

    mov edi, RESULTS
    mov rax, ALIAS + probe
    call rax
    mov edi, RESULTS + 8
    mov rax, TOP + probe
    call rax

    jmp dword far [compat_pointer]

    bits 32
compat:
    mov eax, cs
    result 17, eax
    int 0x40
    push CODE64
    push after_retf
    retf

    bits 64
after_retf:
    mov edi, RESULTS + 24
    mov rax, ALIAS + probe
    call rax
    jmp dword far [compat_pointer2]

    bits 32
compat2:
    pushfd
    push CODE64
    push after_iretd
    ; IRETD pops a 32-bit EIP: it lands low and jumps up.
    iretd

    bits 64
after_iretd:
    mov rax, TOP + .up
    jmp rax
.up:
    mov edi, RESULTS + 32
    call probe
    mov rax, to_iretq
    jmp rax

to_iretq:
    mov rax, rsp
    push DATA64
    push rax
    pushfq
    push CODE64
    mov rax, ALIAS + after_iretq
    push rax
    iretq
after_iretq:
    mov edi, RESULTS + 40
    call probe

    ; SYSRET to ring 3 at the top; its SYSCALL comes back to ring 0 low.
    mov ecx, 0xC0000081         ; STAR: SYSRET base 18h, SYSCALL base 08h
    xor eax, eax
    mov edx, 0x00180008
    wrmsr
    mov ecx, 0xC0000082         ; LSTAR
    mov eax, syscall_handler
    xor edx, edx
    wrmsr
    mov ecx, 0xC0000084         ; FMASK: IF
    mov eax, 0x200
    xor edx, edx
    wrmsr
    mov rcx, TOP + ring3
    mov r11, 0x2
    o64 sysret

syscall_handler:
    mov rax, rcx
    result 14, eax
    shr rax, 32
    result 15, eax
    mov rsp, STACK_TOP
    finish

compat_pointer:
    dd compat
    dw CODE32
compat_pointer2:
    dd compat2
    dw CODE32

gdt:
    dq 0
    dq 0x00209A0000000000  ; 0x08: 64-bit code
    dq 0x00CF92000000FFFF  ; 0x10: data
    dq 0x00CF9A000000FFFF  ; 0x18: 32-bit code (compatibility mode)
gdt_pointer:
    dw gdt_pointer - gdt - 1
    dd gdt
idt_pointer:
    dw 0xFFF
    dq IDT64

; The blocks that run above 4 GB, at fixed addresses.
    times 0x8000 - 0x7C00 - ($ - $$) int3
probe:
    nop
    nop
    nop
    lea rax, [rel probe]
    mov [rdi], eax
    shr rax, 32
    mov [rdi + 4], eax
    ret

int_handler:
    push rdi
    mov edi, RESULTS + 16
    call probe
    pop rdi
    iretq

; Ring 3, entered at TOP + ring3.
ring3:
    mov edi, RESULTS + 48
    call probe
    mov eax, cs
    result 16, eax
    times 0x8080 - 0x7C00 - ($ - $$) nop
    syscall                     ; at 8080h: RCX is 8082h at the top
