; From real mode into paged 32-bit protected mode by the program itself
; (MOV CR0, MOV CR3), then two-byte instructions there, a SYSEXIT to ring 3
; and a SYSENTER back. Results (slot: value):
;  0 CR0   1 CR3   2 MOVZX of 80h   3 MOVSX of 80h   4 MOVSX of 8180h
;  5 BSWAP of 11223344h   6 the dword BTS with offset -1 set a bit in
;  7 SHLD 8   8 SHRD 8   9 SETO after IMUL 10000h * 10000h   10 its product
;  11 memory after a matching CMPXCHG   12 EAX after a failing one
;  13 SETZ after it   14 memory after XADD   15 EAX after it
;  16 BSF   17 BSR of 80000100h   18, 19 CMOVNZ, CMOVZ of 2 over 1
;  20 sum 1..10 by a JNZ rel32 loop   21 GS after PUSH FS, POP GS
;  22 EBX, 23 GS after LGS   24-26 CPUID 0: EBX, EDX, ECX
;  27 a later RDTSC not below an earlier   28, 29 the qword after a
;  matching CMPXCHG8B   30 IA32_SYSENTER_ESP written and read
;  31 LAR, 32 LSL of CS   33 CS at ring 3   34 CS, 35 ESP after SYSENTER
;  36 DR0 written and read   37 BT imm   38 SETC to a byte of a dword
%define WIDTH 16
%include "common.inc"
%include "twobyte.inc"

PAGE_DIR   equ 0x20000
PAGE_TABLE equ 0x21000
DATA       equ 0x3000
RING3_SP   equ 0x5800
RING0_SP   equ 0x6000

    org 0x7C00
start:
    cli
    lgdt [gdt_pointer]
    mov eax, cr0
    or eax, 1
    mov cr0, eax
    jmp CODE0:protected

    bits 32
protected:
    mov ax, DATA0
    mov ds, ax
    mov es, ax
    mov fs, ax
    mov gs, ax
    mov ss, ax
    mov esp, STACK_TOP
    ; One page table maps the first 4 MB, user and writable.
    mov edi, PAGE_DIR
    xor eax, eax
    mov ecx, 1024
    rep stosd
    mov dword [PAGE_DIR], PAGE_TABLE | 7
    mov edi, PAGE_TABLE
    mov eax, 7
    mov ecx, 1024
.map:
    stosd
    add eax, 0x1000
    loop .map
    mov eax, PAGE_DIR
    mov cr3, eax
    mov eax, cr0
    or eax, 0x80000000
    mov cr0, eax
    jmp .paged
.paged:
    mov eax, cr0
    result 0, eax
    mov eax, cr3
    result 1, eax

    mov word [DATA], 0x8180
    movzx eax, byte [DATA]
    result 2, eax
    movsx eax, byte [DATA]
    result 3, eax
    movsx eax, word [DATA]
    result 4, eax

    mov eax, 0x11223344
    bswap eax
    result 5, eax

    ; Bit -1 of the bit string at DATA + 16 is bit 31 of the dword below.
    mov dword [DATA + 12], 0
    mov ecx, -1
    bts [DATA + 16], ecx
    mov eax, [DATA + 12]
    result 6, eax

    mov eax, 0x12345678
    mov edx, 0x9ABCDEF0
    shld eax, edx, 8
    result 7, eax
    mov eax, 0x12345678
    shrd eax, edx, 8
    result 8, eax

    mov eax, 0x10000
    mov ecx, 0x10000
    imul eax, ecx
    mov ebx, eax
    seto al
    movzx eax, al
    result 9, eax
    result 10, ebx

    mov dword [DATA + 32], 5
    mov eax, 5
    mov ecx, 9
    cmpxchg [DATA + 32], ecx
    mov eax, [DATA + 32]
    result 11, eax
    mov eax, 1
    cmpxchg [DATA + 32], ecx
    result 12, eax
    setz al
    movzx eax, al
    result 13, eax

    mov dword [DATA + 36], 10
    mov eax, 3
    xadd [DATA + 36], eax
    result 15, eax
    mov eax, [DATA + 36]
    result 14, eax

    mov ecx, 0x80000100
    bsf eax, ecx
    result 16, eax
    bsr eax, ecx
    result 17, eax

    mov eax, 1
    mov ecx, 2
    cmp eax, eax
    cmovnz eax, ecx
    result 18, eax
    cmovz eax, ecx
    result 19, eax

    near_jnz_sum 20

    mov ax, DATA3
    mov fs, ax
    push fs
    pop gs
    mov ax, gs
    movzx eax, ax
    result 21, eax
    mov dword [DATA + 48], 0x1234
    mov word [DATA + 52], DATA0
    lgs ebx, [DATA + 48]
    result 22, ebx
    mov ax, gs
    movzx eax, ax
    result 23, eax

    xor eax, eax
    cpuid
    result 24, ebx
    result 25, edx
    result 26, ecx

    rdtsc
    mov esi, eax
    mov edi, edx
    rdtsc
    sub eax, esi
    sbb edx, edi
    setnc al
    movzx eax, al
    result 27, eax

    mov dword [DATA + 40], 1
    mov dword [DATA + 44], 2
    mov eax, 1
    mov edx, 2
    mov ebx, 3
    mov ecx, 4
    cmpxchg8b [DATA + 40]
    mov eax, [DATA + 40]
    result 28, eax
    mov eax, [DATA + 44]
    result 29, eax

    mov ecx, 0x175
    mov eax, RING0_SP
    xor edx, edx
    wrmsr
    xor eax, eax
    rdmsr
    result 30, eax

    mov ecx, cs
    lar eax, ecx
    result 31, eax
    lsl eax, ecx
    result 32, eax

    ; SYSENTER's CS, SS, ESP and EIP; SYSEXIT to ring 3 at CS + 16.
    mov ecx, 0x174
    mov eax, CODE0
    xor edx, edx
    wrmsr
    mov ecx, 0x176
    mov eax, kernel_entry
    wrmsr
    mov edx, ring3
    mov ecx, RING3_SP
    sysexit
ring3:
    mov eax, cs
    result 33, eax
    sysenter
kernel_entry:
    mov eax, cs
    result 34, eax
    result 35, esp

    mov eax, 0x12345
    mov dr0, eax
    mov ecx, dr0
    result 36, ecx

    mov eax, 0x10
    bt eax, 4
    setc al
    movzx eax, al
    result 37, eax

    mov dword [RESULTS + 4 * 38], 0xAAAAAA00
    stc
    setc byte [RESULTS + 4 * 38]
    finish

CODE0 equ 0x08
DATA0 equ 0x10
DATA3 equ 0x20

gdt:
    dq 0
    dq 0x00CF9B000000FFFF  ; 0x08: code, ring 0
    dq 0x00CF93000000FFFF  ; 0x10: data, ring 0
    dq 0x00CFFB000000FFFF  ; 0x18: code, ring 3
    dq 0x00CF93000000FFFF  ; 0x20: data, ring 0 (FS, GS)
gdt_pointer:
    dw gdt_pointer - gdt - 1
    dd gdt
