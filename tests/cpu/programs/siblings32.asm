; Stores and loads that move between conventional RAM, RAM above 1 MB,
; the legacy VGA area and the video window (the harness puts the window at
; 0xB0000-0xB7FFF over pages that take no writes), through DS, ES and SS,
; in dwords, words and bytes, aligned and not, and across the edges of the
; areas. Results (slot: value):
;  0 the sum of every load (dword adds, word and byte adds into it)
;  1 the rounds run
%define WIDTH 32
%include "common.inc"

CONV    equ 0x2000
HIGH    equ 0x300000
VGA     equ 0xA0000
WINDOW  equ 0xB0000

    org 0x7C00
start:
    xor ebx, ebx
    xor edi, edi
    mov ecx, 48
.round:
    mov eax, ecx
    shl eax, 8
    xor eax, 0x5A3C0000
    add eax, ecx
    ; dwords: RAM, RAM from 1 MB, VGA area, window, back to RAM
    mov [CONV + ecx*4], eax
    mov [HIGH + ecx*4], eax
    mov [VGA + ecx*4], eax
    mov [WINDOW + ecx*4], eax
    mov [WINDOW + 0x7FFC], eax      ; the window's last dword
    mov [WINDOW + 0x7FFE], eax      ; leaves the window
    mov [WINDOW + 0x3FE + ecx*8], eax ; across a 1 KB page in the window
    mov [0x9FFFE], eax              ; across into the VGA area
    mov [CONV + 0x400 + ecx*4], eax
    ; words and bytes the same way
    mov [WINDOW + 0x1001 + ecx*2], ax
    mov [HIGH + 0x801 + ecx*2], ax
    mov [VGA + 0x801 + ecx*2], ax
    mov [CONV + 0x801 + ecx*2], ax
    mov [WINDOW + 0x2000 + ecx], al
    mov [HIGH + 0xC00 + ecx], al
    mov [WINDOW + 0x7FFF], al
    mov [VGA + 0xC00 + ecx], al
    mov [CONV + 0xC00 + ecx], al
    ; through ES and SS as well
    mov es:[WINDOW + 0x3000 + ecx*4], eax
    mov es:[CONV + 0x1000 + ecx*4], eax
    mov ss:[WINDOW + 0x4000 + ecx], al
    mov ss:[CONV + 0x1400 + ecx], al
    ; loads from every area
    add ebx, [CONV + ecx*4]
    add ebx, [HIGH + ecx*4]
    add ebx, [VGA + ecx*4]
    add ebx, [WINDOW + ecx*4]       ; the RAM under the window
    add ebx, [0x9FFFC]
    add bx, [HIGH + 0x801 + ecx*2]
    add bx, [WINDOW + 0x1001 + ecx*2]
    add bl, [VGA + 0xC00 + ecx]
    add bl, [WINDOW + 0x2000 + ecx]
    add bl, [HIGH + 0xC00 + ecx]
    add ebx, es:[CONV + 0x1000 + ecx*4]
    add bl, ss:[CONV + 0x1400 + ecx]
    rol ebx, 3
    inc edi
    dec ecx
    jnz .round
    result 0, ebx
    result 1, edi
    finish
