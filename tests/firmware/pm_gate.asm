; Interrupt gate ROM: which vector a guest INT or IRQ reaches, in real mode,
; 32-bit protected mode and a V86 task, as text lines on the debug port 402h.
;
; Real mode, with handlers of the ROM's own at fixed places
; (13h F000:E000, 19h F000:E020, 21h F000:E040, 40h F000:E060,
; 67h F000:E080; each prints "IVT vv" and returns):
;   INT 13h AX 0800h DL 00h, then
;     "RM 13 AX aaaa BX bbbb CX cccc DX dddd CF f"
;   INT 21h AX 3D00h DS:DX "EMMXXXX0", then "RM 21 AX aaaa CF f"
; Protected mode (flat GDT, an IDT at 1000h whose DPL-3 gates print
; "IDT vv AX aaaa" and return; a CPU fault prints "FAULT vv" and stops
; with marker "F"):
;   "PM", INT 13h AX 0800h DL 00h, INT 21h AX 3D00h EDX "EMMXXXX0",
;   INT 19h AX 1900h;
;   a V86 task at F000h, IOPL 3, all ports open: the two real-mode calls
;   again, lines "V86 13 ..." and "V86 21 ...", then INT 4Fh back;
;   the master 8259 at base 20h with only IRQ 1 open, the 8042's keyboard
;   interrupt on and byte 5Ah put in its output buffer by command D2h:
;   IRQ 1 arrives with AX 3D02h, then "KBD 5A" ("KBD NONE" when no
;   interrupt came);
;   the master 8259 at base 10h with only IRQ 3 open and COM2's
;   transmitter-empty interrupt on: IRQ 3 arrives on vector 13h with
;   AX 0800h DL 00h ("COM2 NONE" when COM2 does not answer or no
;   interrupt came);
;   "IVT 13 ssss:oooo 19 ... 21 ... 40 ... 67 ..." read from 4Ch, 64h,
;   84h, 100h, 19Ch;
; then marker "E" on E9h, CLI, HLT.

        bits 16
        org 0

ROM             equ 0xF0000
IDT             equ 0x1000
IDT_GATES       equ 0x50
; RAM byte: how many interrupts the IDT gates saw.
GATE_COUNT      equ 0x505
; RAM word: the line prefix of the 16-bit calls.
PREFIX          equ 0x506
TSS             equ 0x2000
; The ring-0 stack of interrupts out of the V86 task; the task's own stack.
V86_MONITOR_SP  equ 0x7800
V86_SP          equ 0x6000
V86_LEAVE       equ 0x4F
HANDLERS        equ 0xE000
KBD_BYTE        equ 0x5A
COM2            equ 0x2F8

start:
        cli
        cld
        xor ax, ax
        mov ss, ax
        mov sp, 0x7C00
        mov ds, ax
        mov word [0x13 * 4], HANDLERS + 0x00
        mov word [0x19 * 4], HANDLERS + 0x20
        mov word [0x21 * 4], HANDLERS + 0x40
        mov word [0x40 * 4], HANDLERS + 0x60
        mov word [0x67 * 4], HANDLERS + 0x80
        mov ax, 0xF000
        mov [0x13 * 4 + 2], ax
        mov [0x19 * 4 + 2], ax
        mov [0x21 * 4 + 2], ax
        mov [0x40 * 4 + 2], ax
        mov [0x67 * 4 + 2], ax

        mov si, text_rm
        call int13_int21

        ; ---- protected mode
        o32 lgdt [cs:gdtr]
        mov eax, cr0
        or al, 1
        mov cr0, eax
        jmp dword 0x08:(pm32 + ROM)

; INT 13h for drive 0 and INT 21h opening the EMS device, in real or
; V86 mode with ds 0; each line starts with the text at cs:si.
int13_int21:
        mov [PREFIX], si
        mov ax, 0x0800
        xor bx, bx
        xor cx, cx
        xor dx, dx
        clc
        int 0x13
        pushf
        push dx
        push cx
        push bx
        push ax
        mov si, [PREFIX]
        call print
        mov si, text_13
        call print
        mov si, text_ax
        call print
        pop ax
        call print_hex16
        mov si, text_bx
        call print
        pop ax
        call print_hex16
        mov si, text_cx
        call print
        pop ax
        call print_hex16
        mov si, text_dx
        call print
        pop ax
        call print_hex16
        pop ax
        call print_carry
        call print_eol

        mov ax, 0xF000
        mov ds, ax
        mov dx, text_emm
        mov ax, 0x3D00
        clc
        int 0x21
        pushf
        push ax
        xor ax, ax
        mov ds, ax
        mov si, [PREFIX]
        call print
        mov si, text_21
        call print
        mov si, text_ax
        call print
        pop ax
        call print_hex16
        pop ax
        call print_carry
        call print_eol
        ret

; The V86 task: the same calls, then INT 4Fh back to the monitor.
v86_task:
        mov si, text_v86
        call int13_int21
        int 0x4F
.stuck:
        jmp .stuck

; CF of the flags in ax as " CF 0" or " CF 1".
print_carry:
        mov si, text_cf
        call print
        and al, 1
        add al, '0'
        call print_char
        ret

        bits 32

pm32:
        mov ax, 0x10
        mov ds, ax
        mov es, ax
        mov fs, ax
        mov gs, ax
        mov ss, ax
        mov esp, 0x7C00
        mov byte [GATE_COUNT], 0

        ; Interrupt gates 0-4Fh, each to its own stub.
        mov edi, IDT
        mov eax, stubs + ROM
        xor ecx, ecx
.gate:
        mov [edi], ax
        mov word [edi + 2], 0x08
        mov word [edi + 4], 0xEE00      ; DPL 3: open to the V86 task
        mov edx, eax
        shr edx, 16
        mov [edi + 6], dx
        add eax, 8
        add edi, 8
        inc ecx
        cmp ecx, IDT_GATES
        jb .gate
        lidt [idtr + ROM]

        mov esi, text_pm + ROM
        call print32
        call print_eol32

        mov eax, 0x0800
        xor edx, edx
        int 0x13
        mov eax, 0x3D00
        mov edx, text_emm + ROM
        int 0x21
        mov eax, 0x1900
        xor edx, edx
        int 0x19

        ; ---- a V86 task, IOPL 3, every port open in the TSS's bitmap
        mov edi, TSS
        mov ecx, (0x68 + 0x2000) / 4
        xor eax, eax
        rep stosd
        mov byte [edi], 0xFF
        mov dword [TSS + 4], V86_MONITOR_SP
        mov dword [TSS + 8], 0x10
        mov word [TSS + 0x66], 0x68
        mov ax, 0x18
        ltr ax
        xor eax, eax
        push eax                        ; gs
        push eax                        ; fs
        push eax                        ; ds
        push eax                        ; es
        push eax                        ; ss
        push dword V86_SP
        push dword 0x00023002           ; VM, IOPL 3
        push dword 0xF000
        push dword v86_task
        iretd
v86_done:
        mov ax, 0x10
        mov ds, ax
        mov es, ax
        mov fs, ax
        mov gs, ax
        mov ss, ax
        mov esp, 0x7C00

        ; ---- IRQ 1 on vector 21h
        mov al, 0x11                    ; slave: edge, cascade, ICW4
        out 0xA0, al
        mov al, 0x28
        out 0xA1, al
        mov al, 0x02
        out 0xA1, al
        mov al, 0x01
        out 0xA1, al
        mov al, 0xFF
        out 0xA1, al
        mov bl, 0x20
        call init_master
        mov al, 0xFD                    ; only IRQ 1
        out 0x21, al

        ; Keyboard interrupt off while old output is drained.
        mov bl, 0x00
        call write_command_byte
        mov ecx, 64
.drain:
        in al, 0x64
        test al, 1
        jz .drained_once
        in al, 0x60
.drained_once:
        push ecx
        mov ecx, 2000
.pause:
        in al, 0x64
        loop .pause
        pop ecx
        loop .drain
        mov bl, 0x01
        call write_command_byte
        call wait_input
        mov al, 0xD2
        out 0x64, al
        call wait_input
        mov al, KBD_BYTE
        out 0x60, al

        mov eax, 0x3D02
        mov edx, text_emm + ROM
        mov bl, [GATE_COUNT]
        mov ecx, 2000000
        sti
.wait_irq:
        cmp [GATE_COUNT], bl
        jne .irq_seen
        loop .wait_irq
.irq_seen:
        cli
        mov esi, text_kbd + ROM
        call print32
        cmp [GATE_COUNT], bl
        je .no_irq
        in al, 0x60
        call print_hex8_32
        jmp .kbd_done
.no_irq:
        mov esi, text_none + ROM
        call print32
.kbd_done:
        call print_eol32
        mov al, 0x20
        out 0x20, al

        ; ---- IRQ 3 on vector 13h: COM2's transmitter empty
        mov bl, 0x10
        call init_master
        mov al, 0xF7                    ; only IRQ 3
        out 0x21, al
        mov dx, COM2 + 7
        mov al, 0x5A
        out dx, al
        in al, dx
        cmp al, 0x5A
        jne .no_com2
        mov dx, COM2 + 3
        mov al, 0x80
        out dx, al
        mov dx, COM2
        mov al, 0x01                    ; 115200 baud
        out dx, al
        inc dx
        xor al, al
        out dx, al
        mov dx, COM2 + 3
        mov al, 0x03                    ; 8N1
        out dx, al
        mov dx, COM2 + 4
        mov al, 0x08                    ; OUT2
        out dx, al
        mov dx, COM2 + 1
        mov al, 0x02                    ; transmitter-empty interrupt
        out dx, al
        mov bl, [GATE_COUNT]
        mov dx, COM2
        mov al, 0x55
        out dx, al
        mov eax, 0x0800
        xor edx, edx
        mov ecx, 2000000
        sti
.wait_com2:
        cmp [GATE_COUNT], bl
        jne .com2_seen
        loop .wait_com2
.com2_seen:
        cli
        cmp [GATE_COUNT], bl
        jne .com2_done
.no_com2:
        mov esi, text_com2_none + ROM
        call print32
        call print_eol32
.com2_done:
        mov dx, COM2 + 1
        xor al, al
        out dx, al
        mov al, 0x20
        out 0x20, al

        ; ---- the real-mode vectors as the ROM left them
        mov esi, text_ivt + ROM
        call print32
        mov ebx, vector_list + ROM
.vector:
        movzx eax, byte [ebx]
        or al, al
        jz .vectors_done
        push eax
        mov al, ' '
        call print_char32
        pop eax
        call print_hex8_32
        mov al, ' '
        call print_char32
        movzx eax, byte [ebx]
        mov ax, [eax * 4 + 2]
        call print_hex16_32
        mov al, ':'
        call print_char32
        movzx eax, byte [ebx]
        mov ax, [eax * 4]
        call print_hex16_32
        inc ebx
        jmp .vector
.vectors_done:
        call print_eol32
        mov al, 'E'
stop32:
        out 0xE9, al
        cli
.halt:
        hlt
        jmp .halt

; The master 8259 at base bl: edge, cascade on IRQ 2, 8086 mode.
init_master:
        mov al, 0x11
        out 0x20, al
        mov al, bl
        out 0x21, al
        mov al, 0x04
        out 0x21, al
        mov al, 0x01
        out 0x21, al
        ret

; The 8042's command byte from bl.
write_command_byte:
        call wait_input
        mov al, 0x60
        out 0x64, al
        call wait_input
        mov al, bl
        out 0x60, al
        ret

; Until the 8042's input buffer is empty, or a long while.
wait_input:
        push ecx
        mov ecx, 1000000
.poll:
        in al, 0x64
        test al, 2
        jz .empty
        loop .poll
.empty:
        pop ecx
        ret

; A stub per gate: the vector on the stack, then the common part.
%macro GATE_STUB 1
%%entry:
        push byte %1
        jmp near gate_common
        times 8 - ($ - %%entry) nop
%endmacro

        align 8
stubs:
%assign vector 0
%rep IDT_GATES
        GATE_STUB vector
%assign vector vector + 1
%endrep

gate_common:
        push ds
        push es
        pushad
        mov ax, 0x10
        mov ds, ax
        mov es, ax
        mov eax, [esp + 40]
        cmp al, V86_LEAVE
        je v86_done
        ; CPU exceptions other than the vectors the ROM raises itself.
        cmp al, 0x20
        jae .listed
        cmp al, 0x13
        je .listed
        cmp al, 0x19
        je .listed
        mov esi, text_fault + ROM
        call print32
        call print_hex8_32
        call print_eol32
        mov al, 'F'
        jmp stop32
.listed:
        mov esi, text_idt + ROM
        call print32
        call print_hex8_32
        mov esi, text_ax + ROM
        call print32
        mov eax, [esp + 28]
        call print_hex16_32
        call print_eol32
        inc byte [GATE_COUNT]
        popad
        pop es
        pop ds
        add esp, 4
        iretd

; Text at linear esi up to a zero byte.
print32:
        push eax
.next:
        lodsb
        or al, al
        jz .done
        call print_char32
        jmp .next
.done:
        pop eax
        ret

print_char32:
        push edx
        mov dx, DEBUG_PORT
        out dx, al
        pop edx
        ret

print_eol32:
        push eax
        mov al, 10
        call print_char32
        pop eax
        ret

print_hex16_32:
        push eax
        mov al, ah
        call print_hex8_32
        pop eax
print_hex8_32:
        push eax
        shr al, 4
        call print_nibble32
        pop eax
print_nibble32:
        push eax
        and al, 0x0F
        add al, '0'
        cmp al, '9'
        jbe .digit
        add al, 'A' - '9' - 1
.digit:
        call print_char32
        pop eax
        ret

        align 8
gdt:
        dq 0
        dq 0x00CF9A000000FFFF           ; 08h: flat 32-bit code
        dq 0x00CF92000000FFFF           ; 10h: flat data
        dq 0x0000890020002068           ; 18h: the TSS at 2000h
gdtr:
        dw 4 * 8 - 1
        dd gdt + ROM
idtr:
        dw IDT_GATES * 8 - 1
        dd IDT

text_rm:        db "RM", 0
text_v86:       db "V86", 0
text_13:        db " 13", 0
text_21:        db " 21", 0
text_ax:        db " AX ", 0
text_bx:        db " BX ", 0
text_cx:        db " CX ", 0
text_dx:        db " DX ", 0
text_cf:        db " CF ", 0
text_pm:        db "PM", 0
text_idt:       db "IDT ", 0
text_fault:     db "FAULT ", 0
text_kbd:       db "KBD ", 0
text_none:      db "NONE", 0
text_com2_none: db "COM2 NONE", 0
text_ivt:       db "IVT", 0
text_emm:       db "EMMXXXX0", 0
vector_list:    db 0x13, 0x19, 0x21, 0x40, 0x67, 0

        bits 16

; The real-mode handlers, 32 bytes apart.
%macro IVT_HANDLER 2
        times HANDLERS + %1 - ($ - $$) db 0xFF
        push si
        mov si, %%text
        call print
        pop si
        iret
%%text: db "IVT ", %2, 10, 0
%endmacro

        IVT_HANDLER 0x00, "13"
        IVT_HANDLER 0x20, "19"
        IVT_HANDLER 0x40, "21"
        IVT_HANDLER 0x60, "40"
        IVT_HANDLER 0x80, "67"

%include "rom_common.inc"
