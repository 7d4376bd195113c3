; Interrupt probe ROM: the local APIC timer in periodic mode (vector 40h,
; every 10000 APIC ticks of 1 us) beside the RTC's periodic interrupt at
; 1024 Hz on IRQ 8 (vector 70h). Halts until 512 RTC interrupts arrived,
; then prints "RTC rrrr APIC aaaa" (counts in hexadecimal) on port 402h and
; one byte to E9h. The APIC window is reached through FS with a 4 GB limit.

        bits 16
        org 0

RTC_COUNT       equ 0x600
APIC_COUNT      equ 0x602
APIC_BASE       equ 0xFEE00000

start:
        cli
        cld
        xor ax, ax
        mov ss, ax
        mov sp, 0x7C00
        mov ds, ax
        mov word [RTC_COUNT], 0
        mov word [APIC_COUNT], 0
        mov word [0x40 * 4], apic_interrupt
        mov word [0x40 * 4 + 2], 0xF000
        mov word [0x70 * 4], rtc_interrupt
        mov word [0x70 * 4 + 2], 0xF000

        ; FS: base 0, limit 4 GB
        lgdt [cs:gdt_pointer]
        mov eax, cr0
        or al, 1
        mov cr0, eax
        mov bx, 8
        mov fs, bx
        and al, 0xFE
        mov cr0, eax
        xor ax, ax
        mov fs, ax

        ; 8259s: vectors 08h and 70h; only IRQ 2 and IRQ 8 unmasked
        mov al, 0x11
        out 0x20, al
        out 0xA0, al
        mov al, 0x08
        out 0x21, al
        mov al, 0x70
        out 0xA1, al
        mov al, 0x04
        out 0x21, al
        mov al, 0x02
        out 0xA1, al
        mov al, 0x01
        out 0x21, al
        out 0xA1, al
        mov al, 0xFB
        out 0x21, al
        mov al, 0xFE
        out 0xA1, al

        ; RTC: rate 6 (1024 Hz), periodic interrupt on
        mov al, 0x0A
        out 0x70, al
        mov al, 0x26
        out 0x71, al
        mov al, 0x0B
        out 0x70, al
        in al, 0x71
        or al, 0x40
        mov ah, al
        mov al, 0x0B
        out 0x70, al
        mov al, ah
        out 0x71, al
        mov al, 0x0C
        out 0x70, al
        in al, 0x71

        ; local APIC: enabled, LINT0 an ExtINT (the 8259s' virtual wire, as
        ; firmware sets it), divide by 1, periodic at vector 40h
        mov esi, APIC_BASE + 0xF0
        mov dword [fs:esi], 0x1FF
        mov esi, APIC_BASE + 0x350
        mov dword [fs:esi], 0x700
        mov esi, APIC_BASE + 0x3E0
        mov dword [fs:esi], 0x0B
        mov esi, APIC_BASE + 0x320
        mov dword [fs:esi], 0x20040
        mov esi, APIC_BASE + 0x380
        mov dword [fs:esi], 10000

        sti
.wait:
        hlt
        cmp word [RTC_COUNT], 512
        jb .wait
        cli
        mov si, text_rtc
        call print
        mov ax, [RTC_COUNT]
        call print_hex16
        mov si, text_apic
        call print
        mov ax, [APIC_COUNT]
        call print_hex16
        call print_eol
        mov al, 'E'
        jmp stop

rtc_interrupt:
        push ax
        inc word [ss:RTC_COUNT]
        mov al, 0x0C
        out 0x70, al
        in al, 0x71
        mov al, 0x20
        out 0xA0, al
        out 0x20, al
        pop ax
        iret

apic_interrupt:
        push esi
        inc word [ss:APIC_COUNT]
        mov esi, APIC_BASE + 0xB0
        mov dword [fs:esi], 0
        pop esi
        iret

        align 8
gdt:
        dq 0
        dq 0x00CF92000000FFFF
gdt_pointer:
        dw 15
        dd 0xF0000 + gdt

text_rtc:       db "RTC ", 0
text_apic:      db " APIC ", 0

%include "rom_common.inc"
