; Fault handlers that repair and resume, with paging on: a write to a page
; whose present bit the program cleared (#PF; the handler sets it and the
; write restarts), REP MOVSB whose fifth destination byte lies in a page
; not present (one #PF; the copy then completes), and a write beyond the
; limit of a 64 KB segment in ES (#GP; the handler loads a 4 GB ES and the
; write restarts). Results (slot): 0 #PF taken; 1 the dword read back at
; 3 MB; 2-4 ECX ESI EDI after the copy; 5 #GP taken; 6 its error code;
; 7 the byte at 0x12345; 8-9 the #PF error codes; 10 #PF taken before the
; copy.
%define WIDTH 32
%include "common.inc"

PTE_3MB      equ 0x101000 + 4 * 0x300
PTE_3MB_16KB equ 0x101000 + 4 * 0x304

    org 0x7C00
start:
    cld
    call init_vectors
    mov al, 14
    mov ebx, page_fault
    call set_vector
    mov al, 13
    mov ebx, general_protection
    call set_vector

    and dword [PTE_3MB], ~1
    invlpg [0x300000]
    mov dword [0x300000], 0x5A5A5A5A
    mov eax, [0x300000]
    result 1, eax
    mov eax, [RESULTS]
    result 10, eax

    and dword [PTE_3MB_16KB], ~1
    invlpg [0x304000]
    mov esi, 0x2000
    mov edi, 0x304000 - 4
    mov ecx, 16
    rep movsb
    result 2, ecx
    result 3, esi
    result 4, edi

    mov ax, DATA16_SEL
    mov es, ax
    mov byte [es:0x12345], 1
    mov al, [0x12345]
    and eax, 0xFF
    result 7, eax
    finish

; Sets both present bits whichever page faulted; keeps the error codes.
page_fault:
    push eax
    mov eax, [RESULTS]
    mov edx, [esp + 4]
    mov [RESULTS + 4 * 8 + 4 * eax], edx
    inc dword [RESULTS]
    or dword [PTE_3MB], 1
    or dword [PTE_3MB_16KB], 1
    invlpg [0x300000]
    invlpg [0x304000]
    pop eax
    add esp, 4
    iretd

general_protection:
    inc dword [RESULTS + 4 * 5]
    pop eax
    mov [RESULTS + 4 * 6], eax
    mov ax, DATA32_SEL
    mov es, ax
    iretd

    vector_routines
