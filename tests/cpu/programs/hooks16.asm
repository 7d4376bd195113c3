; Real-mode events that the host's interrupt hooks see: software
; interrupts only. The harness hooks INT 30h with a service that loads EAX
; from the dword at DS:SI, vector 6 with one that only counts, and vector
; 31h with one that would take the IRQ; the #UD and the IRQ go through the
; IVT all the same. Results (slot):
;  0 EAX after INT 30h with SI = 2000h (the dword there)
;  1 #GP taken when SI = FFFEh (the dword leaves DS), 2 EAX after it
;  (unchanged), 3 the instruction after the INT 30h ran
;  4 #UD taken (UD2 through the IVT; the counting hook is not asked)
;  5 the IRQ at the HLT: the instruction after the HLT ran
;  6 IVT handlers of 30h and 31h run (31h's, for the IRQ)
%define WIDTH 16
%include "common.inc"

    org 0x7C00
start:
    cld
    call init_vectors
    mov al, 13
    mov bx, general_protection
    call set_vector
    mov al, 6
    mov bx, invalid_opcode
    call set_vector
    mov al, 0x30
    mov bx, not_hooked
    call set_vector
    mov al, 0x31
    mov bx, not_hooked
    call set_vector

    mov dword [0x2000], 0x600DF00D
    mov si, 0x2000
    int 0x30
    result 0, eax
    mov si, 0xFFFE
    mov word [resume], .after
    int 0x30
.after:
    result 2, eax
    mov word [RESULTS + 4 * 3], 1
    ud2
    ; The harness raises 31h: taken at the HLT, it ends it.
    sti
    hlt
    cli
    mov word [RESULTS + 4 * 5], 1
    finish

general_protection:
    inc word [RESULTS + 4 * 1]
    push bp
    mov bp, sp
    push ax
    mov ax, [resume]
    mov [bp + 2], ax
    pop ax
    pop bp
    iret

invalid_opcode:
    inc word [RESULTS + 4 * 4]
    push bp
    mov bp, sp
    add word [bp + 2], 2
    pop bp
    iret

not_hooked:
    inc word [RESULTS + 4 * 6]
    iret

resume:
    dw 0

    vector_routines
