; What each TLB invalidation keeps, in 64-bit code on a model with PCID and
; INVPCID. The harness maps the first 16 MB with 4 KB pages (page tables at
; 0x100000). A probe page P is armed: its PTE names the physical page OLD
; (whose first dword holds its own address), P is read (the TLB holds the
; translation), then the PTE is changed to NEW without invalidation. After
; the event a read of P gives OLD while the TLB kept the translation, NEW
; once it dropped it.
; Probes: A 400000h (OLD 600000h, NEW 601000h), B 401000h (602000h,
; 603000h), C 402000h (604000h, 605000h, a global page when armed so).
; Results (slot): 0-27 the probe reads of the rows, in order; 28 faults
; taken; from 29, two per fault: vector, error code.
    bits 64
    default rel

RESULTS     equ 0x1000
FAULTS      equ RESULTS + 4 * 28
IDT_BASE    equ 0x0800
TABLES      equ 0x100000
CODE64_SEL  equ 0x28
NO_FLUSH    equ 0x8000000000000000

PROBE_A     equ 0x400000
PROBE_B     equ 0x401000
PROBE_C     equ 0x402000
OLD_A       equ 0x600000
OLD_B       equ 0x602000
OLD_C       equ 0x604000
; The PTE of a probe: the page table of its 2 MB, its entry there.
%define PTE(p) (TABLES + 0x3000 + 0x1000 * ((p) >> 21) + 8 * (((p) >> 12) & 511))
%define OLD(p) (0x600000 + 2 * ((p) - PROBE_A))
G_BIT       equ 0x100

    org 0x7C00

; arm probe, global: the TLB holds probe -> OLD, the PTE says NEW.
%macro arm 2
    mov qword [abs PTE(%1)], OLD(%1) | 7 | %2
    invlpg [abs %1]
    mov eax, [abs %1]
    mov qword [abs PTE(%1)], (OLD(%1) + 0x1000) | 7 | %2
%endmacro

; probe page, slot: the page's first dword into the result slot.
%macro probe 2
    mov eax, [abs %1]
    mov [abs RESULTS + 4 * %2], eax
%endmacro

; load_cr3 value: MOV CR3 (value may carry the PCID and NO_FLUSH).
%macro load_cr3 1
    mov rax, TABLES | %1
    mov cr3, rax
%endmacro

; invpcid_do type, pcid, linear: INVPCID with the descriptor at desc.
%macro invpcid_do 3
    mov qword [desc], %2
    mov rax, %3
    mov [desc + 8], rax
    mov ecx, %1
    invpcid rcx, [desc]
%endmacro

; expect_fault: the next faulting instruction resumes at the label after it.
%macro expect_fault 1
    lea rax, [%1]
    mov [resume], rax
%endmacro

start:
    cld
    mov al, 6
    mov rbx, ud_stub
    call set_vector
    mov al, 13
    mov rbx, gp_stub
    call set_vector
    lidt [idt_pointer]
    ; Each physical page of the probes holds its address.
    mov ebx, OLD_A
.mark:
    mov [rbx], ebx
    add ebx, 0x1000
    cmp ebx, OLD_C + 0x2000
    jb .mark

    ; ---- without CR4.PCIDE and CR4.PGE
    ; 0: MOV CR3 drops an ordinary page.
    arm PROBE_A, 0
    load_cr3 0
    probe PROBE_A, 0
    ; 1: bit 63 is reserved without CR4.PCIDE: #GP(0), nothing dropped.
    arm PROBE_A, 0
    expect_fault .1
    load_cr3 NO_FLUSH
.1:
    probe PROBE_A, 1
    ; 2: INVPCID 1 of PCID 5 without CR4.PCIDE: #GP(0), nothing dropped.
    arm PROBE_A, 0
    expect_fault .2
    invpcid_do 1, 5, 0
.2:
    probe PROBE_A, 2

    ; ---- CR4.PGE
    mov rax, cr4
    or eax, 0x80
    mov cr4, rax
    ; 3: a global page survives MOV CR3.
    arm PROBE_C, G_BIT
    load_cr3 0
    probe PROBE_C, 3
    ; 4: turning CR4.PGE off and on drops it.
    arm PROBE_C, G_BIT
    mov rax, cr4
    and eax, ~0x80
    mov cr4, rax
    or eax, 0x80
    mov cr4, rax
    probe PROBE_C, 4
    ; 5, 6: INVLPG drops its page only.
    arm PROBE_A, 0
    arm PROBE_B, 0
    invlpg [abs PROBE_A]
    probe PROBE_A, 5
    probe PROBE_B, 6
    ; 7: INVLPG drops a global page.
    arm PROBE_C, G_BIT
    invlpg [abs PROBE_C]
    probe PROBE_C, 7

    ; ---- CR4.PCIDE, PCID 1
    mov rax, cr4
    or eax, 0x20000
    mov cr4, rax
    load_cr3 1
    ; 8: MOV CR3 of the same PCID with bit 63 keeps.
    arm PROBE_A, 0
    load_cr3 NO_FLUSH | 1
    probe PROBE_A, 8
    ; 9: without bit 63 the PCID's entries go.
    arm PROBE_A, 0
    load_cr3 1
    probe PROBE_A, 9
    ; 10: a switch to PCID 2 and back with bit 63 keeps PCID 1's entries.
    arm PROBE_A, 0
    load_cr3 2
    load_cr3 NO_FLUSH | 1
    probe PROBE_A, 10
    ; 11: back without bit 63 they go.
    arm PROBE_A, 0
    load_cr3 2
    load_cr3 1
    probe PROBE_A, 11
    ; 12: a global page filled under PCID 1 serves PCID 2.
    arm PROBE_C, G_BIT
    load_cr3 2
    probe PROBE_C, 12
    load_cr3 NO_FLUSH | 1
    ; 13: INVLPG under PCID 2 drops PCID 1's entry of the page too.
    arm PROBE_A, 0
    load_cr3 NO_FLUSH | 2
    invlpg [abs PROBE_A]
    load_cr3 NO_FLUSH | 1
    probe PROBE_A, 13
    ; 14, 15: INVPCID 0 from PCID 2 drops PCID 1's entry of the address.
    arm PROBE_A, 0
    arm PROBE_B, 0
    load_cr3 NO_FLUSH | 2
    invpcid_do 0, 1, PROBE_A
    load_cr3 NO_FLUSH | 1
    probe PROBE_A, 14
    probe PROBE_B, 15
    ; 16, 17, 18: INVPCID 1 of PCID 1 from PCID 2: PCID 2's own entries
    ; and global pages stay, PCID 1's go.
    arm PROBE_A, 0
    load_cr3 NO_FLUSH | 2
    arm PROBE_B, 0
    arm PROBE_C, G_BIT
    invpcid_do 1, 1, 0
    probe PROBE_B, 16
    probe PROBE_C, 17
    load_cr3 NO_FLUSH | 1
    probe PROBE_A, 18
    ; 19, 20: INVPCID 2 drops every PCID's entries, global ones too.
    arm PROBE_A, 0
    arm PROBE_C, G_BIT
    load_cr3 NO_FLUSH | 2
    invpcid_do 2, 0, 0
    load_cr3 NO_FLUSH | 1
    probe PROBE_A, 19
    probe PROBE_C, 20
    ; 21, 22: INVPCID 3 keeps the global pages.
    arm PROBE_A, 0
    arm PROBE_C, G_BIT
    load_cr3 NO_FLUSH | 2
    invpcid_do 3, 0, 0
    load_cr3 NO_FLUSH | 1
    probe PROBE_A, 21
    probe PROBE_C, 22
    ; 23-26: the faults of INVPCID, each leaving the TLB as it was: type
    ; 4, descriptor bits 63:12, type 0 of a non-canonical address (#GP(0));
    ; a register operand (#UD).
    arm PROBE_A, 0
    expect_fault .23
    invpcid_do 4, 1, 0
.23:
    probe PROBE_A, 23
    arm PROBE_A, 0
    expect_fault .24
    invpcid_do 1, 0x1001, 0
.24:
    probe PROBE_A, 24
    arm PROBE_A, 0
    expect_fault .25
    invpcid_do 0, 1, 0x0000800000000000
.25:
    probe PROBE_A, 25
    arm PROBE_A, 0
    expect_fault .26
    mov ecx, 1
    db 0x66, 0x0F, 0x38, 0x82, 0xC1     ; INVPCID rax, rcx
.26:
    probe PROBE_A, 26
    ; 27: MOV CR4 clearing CR4.PCIDE drops every entry, global ones too.
    arm PROBE_C, G_BIT
    mov rax, cr4
    and eax, ~0x20000
    mov cr4, rax
    probe PROBE_C, 27
    cmp al, al
    cli
    hlt

ud_stub:
    push 0
    push 6
    jmp fault
%include "faults64.inc"

    align 16
desc:
    dq 0, 0
resume:
    dq 0
idt_pointer:
    dw 0xFFF
    dq IDT_BASE
