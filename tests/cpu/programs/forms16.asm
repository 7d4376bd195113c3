; Real-mode stack and stores through segments of every shape the write
; forms tell apart: SS at a 1 KB-aligned base with PUSH, POP, CALL and RET
; (the first push across a 1 KB page), ES and GS at unaligned bases, FS at
; an aligned one, DS at an aligned base on even rounds and an unaligned one
; on odd rounds; dwords, words and bytes at the 1 KB and 64 KB edges, and
; qwords through MOVQ and FST m64 (one across a 1 KB page, one at the
; 64 KB top). Results (slot: value):
;  0 the sum of every load (dword adds, word and byte adds into it)
;  1 the rounds run
;  2 SP at the end
%define WIDTH 16
%include "common.inc"

SS_SEG  equ 0x2000      ; base 0x20000
ES_SEG  equ 0x3010      ; base 0x30100
FS_SEG  equ 0x3400      ; base 0x34000
GS_SEG  equ 0x3801      ; base 0x38010
DS_A    equ 0x4000      ; base 0x40000
DS_U    equ 0x4801      ; base 0x48010
SCRATCH equ 0x500       ; in SS

    org 0x7C00
start:
    fninit
    mov ax, SS_SEG
    mov ss, ax
    mov sp, 0x402
    mov ax, ES_SEG
    mov es, ax
    mov ax, FS_SEG
    mov fs, ax
    mov ax, GS_SEG
    mov gs, ax
    xor ebx, ebx
    xor ebp, ebp
    mov ecx, 40
.round:
    mov eax, ecx
    shl eax, 8
    xor eax, 0x5A3C0000
    add eax, ecx
    mov si, cx
    shl si, 2
    mov di, cx
    shl di, 3
    mov dx, DS_A
    test cl, 1
    jz .even
    mov dx, DS_U
.even:
    mov ds, dx
    push eax                    ; 0x3FE-0x401: across the 1 KB page
    push ax
    call stores
    pop dx
    add bx, dx
    pop edx
    add ebx, edx
    ; what the stores left
    add ebx, [ss:si + 0x600]
    add ebx, [ss:0xFFFC]
    add bx, [ss:0xFFFE]
    add bl, [ss:si + 0x700]
    add ebx, [es:si + 0x2AE]
    add ebx, [es:0xFFFC]
    add bx, [es:si + 0x801]
    add ebx, [fs:si + 0x3AE]
    add bl, [fs:si + 0x900]
    add bx, [gs:si + 0x3AE]
    add bl, [gs:si + 0x800]
    add bl, [si + 0x3AF]
    add ebx, [si + 0x600]
    add bx, [0xFFFE]
    add ebx, [es:di + 0x1000]
    add ebx, [es:di + 0x1004]
    add ebx, [fs:di + 0x3CC]
    add ebx, [fs:di + 0x3D0]
    add ebx, [ss:di + 0x900]
    add ebx, [ss:di + 0x904]
    add ebx, [di + 0x1200]
    add ebx, [di + 0x1204]
    add ebx, [gs:0xFFF8]
    add ebx, [gs:0xFFFC]
    rol ebx, 3
    inc ebp
    dec ecx
    jnz .round
    xor ax, ax
    mov ds, ax
    result 0, ebx
    result 1, ebp
    xor edx, edx
    mov dx, sp
    result 2, edx
    finish

stores:
    mov [ss:si + 0x600], eax
    mov [ss:0xFFFC], eax
    mov [ss:0xFFFE], ax
    mov [ss:si + 0x700], al
    mov [es:si + 0x2AE], eax    ; linear 0x303FE when SI is 0x50
    mov [es:0xFFFC], eax
    mov [es:si + 0x801], ax
    mov [fs:si + 0x3AE], eax    ; offset 0x3FE when SI is 0x50
    mov [fs:si + 0x900], al
    mov [gs:si + 0x3AE], ax     ; linear 0x383FE when SI is 0x40
    mov [gs:si + 0x800], al
    mov [si + 0x3AF], al
    mov [si + 0x600], eax
    mov [0xFFFE], ax
    mov [ss:SCRATCH], eax
    mov [ss:SCRATCH + 4], ecx
    movq mm0, [ss:SCRATCH]
    movq [es:di + 0x1000], mm0
    movq [ss:di + 0x900], mm0
    movq [di + 0x1200], mm0
    emms                        ; the x87 stack for FILD
    fild dword [ss:SCRATCH]
    fst qword [fs:di + 0x3CC]   ; offset 0x3FC when DI is 0x30
    fstp qword [gs:0xFFF8]
    ret
