; From real mode into 64-bit mode by the program itself (CR4.PAE, CR3,
; EFER.LME through WRMSR, CR0.PG and a far jump), then two-byte
; instructions in 64-bit code: SYSCALL and SYSRET to ring 3 and back, VMX
; root operation with a VMCS in memory. Results (slot: value):
;  0, 1 MOVSX RAX of 80h (low, high)   2, 3 BSWAP RAX   4 RAX's upper half
;  after a false CMOVNZ EAX   5 SETO after IMUL RAX of -1 by 2^63, 6 the
;  product's upper half   7 SETZ after a matching CMPXCHG16B, 8 the low
;  dword stored   9 XADD's sum, 10 the old value   11 BT RAX, 63
;  12 SHLD RAX, RDX, 4 (upper half)   13 BSR of 2^40   14 RSP moved by
;  PUSH FS   15 the GS base after SWAPGS   16 CPUID 1 EAX, 17 RAX's upper
;  half, 18 RBX's   19 CR8 written and read   20 CS in the SYSCALL
;  handler, 21 CS at ring 3 after SYSRET, 22 the ring-3 RFLAGS.IF in R11
;  23 CF|ZF after VMXON, 24 VMREAD of a field VMWRITE wrote, 25 the field
;  in the region, 26 ZF kept over VMLAUNCH (no effect), 27 VMPTRST's
;  pointer, 28 CF|ZF after VMXOFF   29 RDTSCP's ECX   30 F3 0F BD (BSR on
;  a model without LZCNT) of 1   31 sum 1..10 by a JNZ rel32 loop
%define WIDTH 16
%include "common.inc"
%include "twobyte.inc"

PML4    equ 0x20000
PDPT    equ 0x21000
PD      equ 0x22000
DATA    equ 0x3000
VMXON_R equ 0x8000
VMCS_R  equ 0x9000
RING3_SP equ 0x5800

CODE64  equ 0x08
DATA64  equ 0x10

    org 0x7C00
start:
    cli
    lgdt [gdt_pointer]
    ; PML4[0] -> PDPT, PDPT[0] -> PD, eight 2 MB pages: the first 16 MB.
    mov ax, PML4 >> 4
    mov es, ax
    xor di, di
    xor eax, eax
    mov cx, 0x3000 / 4
    rep stosd
    mov dword [es:0x0000], PDPT | 7
    mov dword [es:0x1000], PD | 7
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
    mov fs, ax
    mov gs, ax
    mov rsp, STACK_TOP

    mov byte [DATA], 0x80
    movsx rax, byte [DATA]
    result 0, eax
    shr rax, 32
    result 1, eax

    mov rax, 0x0102030405060708
    bswap rax
    result 2, eax
    shr rax, 32
    result 3, eax

    mov rax, -1
    xor ecx, ecx
    cmp eax, eax
    cmovnz eax, ecx
    shr rax, 32
    result 4, eax

    mov rax, -1
    mov rbx, 0x8000000000000000
    imul rax, rbx
    seto cl
    movzx ecx, cl
    result 5, ecx
    shr rax, 32
    result 6, eax

    mov qword [DATA + 16], 1
    mov qword [DATA + 24], 2
    mov eax, 1
    mov edx, 2
    mov rbx, 0x1111111133333333
    mov rcx, 0x2222222244444444
    cmpxchg16b [DATA + 16]
    setz al
    movzx eax, al
    result 7, eax
    mov eax, [DATA + 16]
    result 8, eax

    mov rax, 0x100000000
    mov rcx, 5
    xadd rax, rcx
    result 9, eax
    result 10, ecx

    mov rax, 0x8000000000000000
    bt rax, 63
    setc al
    movzx eax, al
    result 11, eax

    mov rax, 0x0123456789ABCDEF
    mov rdx, 0xF000000000000000
    shld rax, rdx, 4
    shr rax, 32
    result 12, eax

    mov rax, 1 << 40
    bsr rcx, rax
    result 13, ecx

    mov rbx, rsp
    push fs
    sub rbx, rsp
    pop gs
    result 14, ebx

    mov ecx, 0xC0000102         ; IA32_KERNEL_GS_BASE
    mov eax, 0x12340000
    xor edx, edx
    wrmsr
    swapgs
    mov ecx, 0xC0000101         ; IA32_GS_BASE
    rdmsr
    result 15, eax
    swapgs

    mov rax, 0xFFFFFFFF00000001
    mov rbx, -1
    cpuid
    result 16, eax
    shr rax, 32
    result 17, eax
    shr rbx, 32
    result 18, ebx

    mov rax, 7
    mov cr8, rax
    mov rcx, cr8
    result 19, ecx

    ; SYSCALL to the handler at ring 0; it SYSRETs to ring 3, which calls
    ; it again, and the second call goes on at ring 0.
    mov ecx, 0xC0000081         ; STAR: SYSRET base 18h, SYSCALL base 08h
    xor eax, eax
    mov edx, 0x00180008
    wrmsr
    mov ecx, 0xC0000082         ; LSTAR
    mov rax, syscall_handler
    mov rdx, rax
    shr rdx, 32
    wrmsr
    mov ecx, 0xC0000084         ; FMASK: IF
    mov eax, 0x200
    xor edx, edx
    wrmsr
    mov dword [DATA + 32], 0
    syscall
syscall_handler:
    inc dword [DATA + 32]
    cmp dword [DATA + 32], 2
    je .second
    mov eax, cs
    result 20, eax
    mov rcx, ring3
    mov r11, 0x202
    o64 sysret
.second:
    mov eax, r11d
    and eax, 0x200
    result 22, eax
    jmp after_syscalls
ring3:
    mov rsp, RING3_SP
    mov eax, cs
    result 21, eax
    syscall

after_syscalls:
    mov rsp, STACK_TOP
    ; VMX root operation: CR0.NE, CR4.VMXE, regions with the revision
    ; identifier of IA32_VMX_BASIC.
    mov rax, cr0
    or eax, 0x20
    mov cr0, rax
    mov rax, cr4
    or eax, 0x2000
    mov cr4, rax
    mov ecx, 0x480
    rdmsr
    and eax, 0x7FFFFFFF
    mov [VMXON_R], eax
    mov [VMCS_R], eax
    mov qword [DATA + 40], VMXON_R
    mov qword [DATA + 48], VMCS_R
    stc
    vmxon [DATA + 40]
    pushfq
    pop rax
    and eax, 0x41
    result 23, eax
    vmptrld [DATA + 48]
    mov eax, 0x4004             ; exception bitmap
    mov ebx, 0x12345678
    vmwrite rax, rbx
    xor ecx, ecx
    vmread rcx, rax
    result 24, ecx
    mov eax, [VMCS_R + 576]
    result 25, eax
    cmp al, al
    vmlaunch
    setz al
    movzx eax, al
    result 26, eax
    vmptrst [DATA + 56]
    mov eax, [DATA + 56]
    result 27, eax
    stc
    vmxoff
    pushfq
    pop rax
    and eax, 0x41
    result 28, eax

    mov ecx, 0xC0000103         ; IA32_TSC_AUX
    mov eax, 0x77
    xor edx, edx
    wrmsr
    rdtscp
    result 29, ecx

    mov ecx, 1
    lzcnt eax, ecx
    result 30, eax

    near_jnz_sum 31
    finish

gdt:
    dq 0
    dq 0x00209A0000000000  ; 0x08: 64-bit code
    dq 0x00CF92000000FFFF  ; 0x10: data
gdt_pointer:
    dw gdt_pointer - gdt - 1
    dd gdt
