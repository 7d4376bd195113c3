; Stores through the flat DS, ES, FS and SS in bytes, words, dwords and
; qwords (MOVQ and FST m64) into low RAM, RAM above 1 MB and the legacy
; VGA area, some across a 1 KB page, each loaded back. Results (slot:
; value):
;  0 the sum of every load (dword adds, word and byte adds into it)
;  1 the rounds run
%define WIDTH 32
%include "common.inc"

LOW     equ 0x20000
HIGH    equ 0x300000
VGA     equ 0xA0000
SCRATCH equ 0x2000

    org 0x7C00
start:
    fninit
    xor ebx, ebx
    xor ebp, ebp
    mov ecx, 40
.round:
    mov eax, ecx
    shl eax, 8
    xor eax, 0x5A3C0000
    add eax, ecx
    mov [SCRATCH], eax
    mov [SCRATCH + 4], ecx
    mov es:[LOW + ecx + 0x3D7], al
    mov es:[LOW + ecx*2 + 0x3B1], ax        ; across 1 KB when ECX is 39
    mov fs:[HIGH + ecx*4 + 0x35E], ax
    mov ss:[LOW + ecx*2 + 0x801], ax
    mov ss:[HIGH + ecx*4 + 0x3A2], eax      ; across 1 KB when ECX is 23
    mov ss:[LOW + ecx + 0xC00], al
    mov [VGA + ecx*4], eax
    mov es:[VGA + 0x800 + ecx*2], ax
    mov fs:[VGA + 0x1000 + ecx], al
    movq mm0, [SCRATCH]
    movq [LOW + ecx*8 + 0x1000], mm0
    movq es:[HIGH + ecx*8 + 0x22C4], mm0    ; across 1 KB when ECX is 39
    movq ss:[LOW + ecx*8 + 0x2000], mm0
    emms                                    ; the x87 stack for FILD
    fild dword [SCRATCH]
    fst qword fs:[VGA + 0x2000 + ecx*8]
    fst qword [HIGH + ecx*8 + 0x3C4]        ; across 1 KB when ECX is 7
    fstp qword ss:[VGA + 0x3000 + ecx*8]
    add bl, [LOW + ecx + 0x3D7]
    add bx, [LOW + ecx*2 + 0x3B1]
    add bx, [HIGH + ecx*4 + 0x35E]
    add bx, [LOW + ecx*2 + 0x801]
    add ebx, [HIGH + ecx*4 + 0x3A2]
    add bl, [LOW + ecx + 0xC00]
    add ebx, [VGA + ecx*4]
    add bx, [VGA + 0x800 + ecx*2]
    add bl, [VGA + 0x1000 + ecx]
    add ebx, [LOW + ecx*8 + 0x1000]
    add ebx, [LOW + ecx*8 + 0x1004]
    add ebx, [HIGH + ecx*8 + 0x22C4]
    add ebx, [HIGH + ecx*8 + 0x22C8]
    add ebx, [LOW + ecx*8 + 0x2000]
    add ebx, [LOW + ecx*8 + 0x2004]
    add ebx, [VGA + 0x2000 + ecx*8]
    add ebx, [VGA + 0x2004 + ecx*8]
    add ebx, [HIGH + ecx*8 + 0x3C4]
    add ebx, [HIGH + ecx*8 + 0x3C8]
    add ebx, [VGA + 0x3000 + ecx*8]
    add ebx, [VGA + 0x3004 + ecx*8]
    rol ebx, 3
    inc ebp
    dec ecx
    jnz .round
    result 0, ebx
    result 1, ebp
    finish
