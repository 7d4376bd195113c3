; Probe ROM: a 64 KB firmware image that reports what the machine shows a
; firmware at reset, as text lines on the debug port 402h:
;   "PCI dd.f vvvvvvvv"  dword 0 of functions 0-7 of every bus-0 device
;                        whose function 0 answers
;   "CPUID1 eax ebx ecx edx"
;   "MSR nnnnnnnn hhhhhhhh_llllllll" for 1Bh, 3Ah, CEh; a fault there prints
;                        "INT vv" instead and the probe goes on after RDMSR
; then the panic line 1234h on ports 400h/401h, one byte to E9h, CLI, HLT.
; Runs from the real-mode copy at F0000h; stack below 7C00h.
%include "cpuid_line.inc"

        bits 16
        org 0

DEBUG_PORT      equ 0x402
; A RAM byte: set while an RDMSR faulted.
FAULT_SEEN      equ 0x500

start:
        cli
        cld
        xor ax, ax
        mov ss, ax
        mov sp, 0x7C00
        mov ds, ax
        ; #UD and #GP go to the fault handler in this segment.
        mov word [6 * 4], fault_ud
        mov word [6 * 4 + 2], 0xF000
        mov word [13 * 4], fault_gp
        mov word [13 * 4 + 2], 0xF000
        push cs
        pop ds

        ; ---- PCI bus 0
        xor bx, bx                      ; bx = device number
.device:
        xor cx, cx                      ; cx = function number
        call read_id
        cmp eax, 0xFFFFFFFF
        je .next_device
.function:
        call read_id
        push eax
        mov si, text_pci
        call print
        mov al, bl
        call print_hex8
        mov al, '.'
        call print_char
        mov al, cl
        add al, '0'
        call print_char
        mov al, ' '
        call print_char
        pop eax
        call print_hex32
        call print_eol
        inc cx
        cmp cx, 8
        jb .function
.next_device:
        inc bx
        cmp bx, 32
        jb .device

        ; ---- CPUID leaf 1
        print_cpuid_line

        ; ---- MSRs
        mov si, msr_list
.msr:
        lodsd
        or eax, eax
        jz .msrs_done
        mov ecx, eax
        push si
        mov si, text_msr
        call print
        mov eax, ecx
        call print_hex32
        mov al, ' '
        call print_char
        mov byte [ss:FAULT_SEEN], 0

        rdmsr
..@msr_resume:
        cmp byte [ss:FAULT_SEEN], 0
        jne .msr_end
        push eax
        mov eax, edx
        call print_hex32
        mov al, '_'
        call print_char
        pop eax
        call print_hex32
.msr_end:
        call print_eol
        pop si
        jmp .msr
.msrs_done:

        ; ---- panic line 1234h, marker, stop
        mov dx, 0x400
        mov al, 0x34
        out dx, al
        inc dx
        mov al, 0x12
        out dx, al
        mov al, 'E'
        out 0xE9, al
        cli
.halt:
        hlt
        jmp .halt

; Dword 0 of bus 0, device bx, function cx into eax.
read_id:
        push dx
        movzx eax, bx
        shl eax, 11
        movzx edx, cx
        shl edx, 8
        or eax, edx
        or eax, 0x80000000
        mov dx, 0xCF8
        out dx, eax
        mov dx, 0xCFC
        in eax, dx
        pop dx
        ret

; Faults of RDMSR: print the vector and resume after the instruction.
fault_ud:
        push ax
        mov al, 6
        jmp fault_common
fault_gp:
        push ax
        mov al, 13
fault_common:
        push si
        push ds
        push cs
        pop ds
        mov si, text_int
        call print
        call print_hex8
        mov byte [ss:FAULT_SEEN], 1
        pop ds
        pop si
        pop ax
        push bp
        mov bp, sp
        mov word [ss:bp + 2], ..@msr_resume
        pop bp
        iret

; Text at ds:si up to a zero byte.
print:
        push ax
.next:
        lodsb
        or al, al
        jz .done
        call print_char
        jmp .next
.done:
        pop ax
        ret

print_char:
        push dx
        mov dx, DEBUG_PORT
        out dx, al
        pop dx
        ret

print_eol:
        push ax
        mov al, 10
        call print_char
        pop ax
        ret

print_hex32:
        push eax
        shr eax, 16
        call print_hex16
        pop eax
print_hex16:
        push ax
        mov al, ah
        call print_hex8
        pop ax
print_hex8:
        push ax
        shr al, 4
        call print_nibble
        pop ax
print_nibble:
        push ax
        and al, 0x0F
        add al, '0'
        cmp al, '9'
        jbe .digit
        add al, 'A' - '9' - 1
.digit:
        call print_char
        pop ax
        ret

text_pci:       db "PCI ", 0
text_cpuid:     db "CPUID1 ", 0
text_msr:       db "MSR ", 0
text_int:       db "INT ", 0
msr_list:       dd 0x1B, 0x3A, 0xCE, 0

        times 0xFFF0 - ($ - $$) db 0xFF
reset:
        jmp 0xF000:start
        times 0x10000 - ($ - $$) db 0xFF
