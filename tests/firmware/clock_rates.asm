; Clock rates ROM: the time-stamp counter measured against the machine's
; other clocks, one line each on port 402h:
;   "PIT d n t"    t TSC counts across n IRQ 0 periods of counter 0 in mode 2
;                  with divisor d (decimal d and n, hexadecimal t)
;   "RTCU n t"     t TSC counts across n update-ended interrupts
;   "RTCP h n t"   t TSC counts across n periodic interrupts at h Hz (rate 6)
;   "TPIT n q0 q1" n spans of one busy loop with interrupts off, each from
;                  a TSC read and a latched read of counter 0 to the next:
;                  q0 and q1 the least and largest TSC counts per counter-0
;                  count in 1/65536 (hexadecimal); the loop's length is
;                  doubled first until a span holds 4096 counts or more
;   "PMT p t"      t TSC counts across p ACPI PM timer counts (hexadecimal),
;                  where a PIIX4 power-management function or an ICH LPC
;                  bridge answers on bus 0
; then marks E9h. Each count starts at an interrupt (or a PM timer step) and
; ends at a later one, so the interrupt's latency drops out. Assembled with
; ALTERNATE, the waits for interrupts alternate every 128 events between HLT
; and a busy loop that polls the event count.

        bits 16
        org 0

PIT_DIVISOR     equ 1193
PIT_PERIODS     equ 500                 ; about 0.5 s
RTC_UPDATES     equ 2
RTC_PERIODS     equ 1024                ; rate 6: 1024 Hz, 1 s
PM_SPAN         equ 1789772             ; 0.5 s of the 3.579545 MHz timer
PM_BASE         equ 0x4000

; RAM: per clock a count of events and the TSC at the first and the last.
PIT_COUNT       equ 0x500
PIT_T0          equ 0x508
PIT_T1          equ 0x510
UF_COUNT        equ 0x518
UF_T0           equ 0x520
UF_T1           equ 0x528
PF_COUNT        equ 0x530
PF_T0           equ 0x538
PF_T1           equ 0x540
NOW             equ 0x548
PM_START        equ 0x550
PM_TICKS        equ 0x554
PM_T0           equ 0x558
PM_T1           equ 0x560
; Back-to-back reads: the last TSC and counter 0, the spans left, the
; least and largest ratio, the loop's length.
BB_TSC          equ 0x570
BB_PIT          equ 0x574
BB_LEFT         equ 0x576
BB_QMIN         equ 0x578
BB_QMAX         equ 0x57C
BB_LOOPS        equ 0x580

BB_SPANS        equ 16
BB_LEAST        equ 4096                ; counter-0 counts of a span

; Waits for the next interrupt: HLT, or with ALTERNATE during events 128-255
; (mod 256) of the counter at %1 a loop until the count changes.
%macro wait_event 1
%ifdef ALTERNATE
        test byte [%1], 0x80
        jz %%halt
        mov ax, [%1]
%%spin:
        cmp ax, [%1]
        je %%spin
        jmp %%done
%%halt:
%endif
        hlt
%%done:
%endmacro

start:
        cli
        cld
        xor ax, ax
        mov ss, ax
        mov ds, ax
        mov es, ax
        mov sp, 0x7C00
        mov di, PIT_COUNT
        mov cx, (PM_T1 + 8 - PIT_COUNT) / 2
        rep stosw
        mov word [0x08 * 4], irq0
        mov word [0x08 * 4 + 2], 0xF000
        mov word [0x70 * 4], irq8
        mov word [0x70 * 4 + 2], 0xF000

        ; With a local APIC (CPUID 1 EDX bit 9), as SeaBIOS sets it: enabled,
        ; LINT0 an ExtINT (the 8259s' virtual wire), LINT1 an NMI; through
        ; FS with a 4 GB limit.
        mov eax, 1
        cpuid
        test edx, 1 << 9
        jz .no_apic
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
        mov esi, 0xFEE000F0
        mov dword [fs:esi], 0x1FF
        mov esi, 0xFEE00350
        mov dword [fs:esi], 0x8700
        mov esi, 0xFEE00360
        mov dword [fs:esi], 0x8400
.no_apic:

        ; 8259 pair: vectors 08h and 70h, cascade on IRQ 2; all closed.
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
        mov al, 0xFF
        out 0x21, al
        out 0xA1, al

        ; ---- counter 0: low then high byte, mode 2, binary
        mov al, 0x34
        out 0x43, al
        mov ax, PIT_DIVISOR
        out 0x40, al
        mov al, ah
        out 0x40, al
        mov al, 0xFE                    ; IRQ 0 open
        out 0x21, al
        sti
.pit_wait:
        wait_event PIT_COUNT
        cmp word [PIT_COUNT], PIT_PERIODS + 1
        jb .pit_wait
        cli
        mov al, 0xFF
        out 0x21, al
        mov si, text_pit
        call print
        mov ax, PIT_DIVISOR
        call print_dec16
        call print_space
        mov ax, PIT_PERIODS
        call print_dec16
        call print_space
        mov si, PIT_T0
        call print_span
        call print_eol

        ; ---- RTC: periodic at rate 6 and update-ended interrupts
        mov al, 0x0A
        out 0x70, al
        mov al, 0x26                    ; 32.768 kHz divider, rate 6
        out 0x71, al
        mov al, 0x0B
        out 0x70, al
        in al, 0x71
        and al, 0x8F
        or al, 0x50                     ; PIE, UIE
        mov ah, al
        mov al, 0x0B
        out 0x70, al
        mov al, ah
        out 0x71, al
        mov al, 0x0C
        out 0x70, al
        in al, 0x71
        mov al, 0xFB                    ; IRQ 2 open
        out 0x21, al
        mov al, 0xFE                    ; IRQ 8 open
        out 0xA1, al
        sti
.rtc_wait:
        wait_event PF_COUNT
        cmp word [UF_COUNT], RTC_UPDATES + 1
        jb .rtc_wait
        cmp word [PF_COUNT], RTC_PERIODS + 1
        jb .rtc_wait
        cli
        mov al, 0xFF
        out 0x21, al
        out 0xA1, al
        mov si, text_rtcu
        call print
        mov ax, RTC_UPDATES
        call print_dec16
        call print_space
        mov si, UF_T0
        call print_span
        call print_eol
        mov si, text_rtcp
        call print
        mov ax, 1024
        call print_dec16
        call print_space
        mov ax, RTC_PERIODS
        call print_dec16
        call print_space
        mov si, PF_T0
        call print_span
        call print_eol

        ; ---- TSC and counter 0 read back to back across one busy loop:
        ; counter 0 in mode 2 over 65536 counts, IRQ 0 closed
        mov al, 0x34
        out 0x43, al
        xor al, al
        out 0x40, al
        out 0x40, al
        mov dword [BB_LOOPS], 256
.bb_length:
        call bb_read
        mov [BB_PIT], bx
        mov ecx, [BB_LOOPS]
.bb_try:
        dec ecx
        jnz .bb_try
        call bb_read
        mov dx, [BB_PIT]
        sub dx, bx
        cmp dx, BB_LEAST
        jae .bb_go
        shl dword [BB_LOOPS], 1
        jmp .bb_length
.bb_go:
        mov dword [BB_QMIN], 0xFFFFFFFF
        mov dword [BB_QMAX], 0
        mov word [BB_LEFT], BB_SPANS
        call bb_read
        mov [BB_TSC], eax
        mov [BB_PIT], bx
.bb_span:
        mov ecx, [BB_LOOPS]
.bb_spin:
        dec ecx
        jnz .bb_spin
        call bb_read
        mov edi, eax
        sub edi, [BB_TSC]               ; edi: TSC counts of the span
        mov [BB_TSC], eax
        mov dx, [BB_PIT]
        mov [BB_PIT], bx
        sub dx, bx                      ; counter 0 counts down
        movzx ebx, dx                   ; ebx: its counts in the span
        mov eax, 0xFFFFFFFF             ; no ratio under 16 counts or past 32 bits
        cmp ebx, 16
        jb .bb_note
        mov edx, edi
        shr edx, 16
        cmp edx, ebx
        jae .bb_note
        mov eax, edi
        shl eax, 16
        div ebx
.bb_note:
        cmp eax, [BB_QMIN]
        jae .bb_qmin
        mov [BB_QMIN], eax
.bb_qmin:
        cmp eax, [BB_QMAX]
        jbe .bb_qmax
        mov [BB_QMAX], eax
.bb_qmax:
        dec word [BB_LEFT]
        jnz .bb_span
        mov si, text_tpit
        call print
        mov ax, BB_SPANS
        call print_dec16
        call print_space
        mov eax, [BB_QMIN]
        call print_hex32
        call print_space
        mov eax, [BB_QMAX]
        call print_hex32
        call print_eol

        ; ---- ACPI PM timer
        call find_pm_timer
        jc .done
        mov dx, PM_BASE + 8
        in eax, dx
        mov ebx, eax
.pm_edge:                               ; start at a step of the timer
        in eax, dx
        cmp eax, ebx
        je .pm_edge
        mov ebx, eax
        mov [PM_START], eax
        rdtsc
        mov [PM_T0], eax
        mov [PM_T0 + 4], edx
        mov dx, PM_BASE + 8
.pm_span:
        in eax, dx
        sub eax, [PM_START]
        and eax, 0x00FFFFFF
        cmp eax, PM_SPAN
        jb .pm_span
        mov ebx, eax
        mov ecx, eax
.pm_end:                                ; and end at one
        in eax, dx
        sub eax, [PM_START]
        and eax, 0x00FFFFFF
        cmp eax, ecx
        je .pm_end
        mov [PM_TICKS], eax
        rdtsc
        mov [PM_T1], eax
        mov [PM_T1 + 4], edx
        mov si, text_pmt
        call print
        mov eax, [PM_TICKS]
        call print_hex32
        call print_space
        mov si, PM_T0
        call print_span
        call print_eol
.done:
        mov al, 'C'
        jmp stop

; Carry clear with the PM timer's I/O window placed at PM_BASE: the PIIX4
; power-management function (8086:7113, base at 40h, enable 80h bit 0) or
; an ICH LPC bridge at device 1Fh (class 0601h, base at 40h, enable 44h bit
; 4 or 7 by generation). Carry set when neither answers.
find_pm_timer:
        mov ebx, 0x80000000             ; bus 0, device 0, function 0
.scan:
        mov eax, ebx
        call config_read
        cmp eax, 0x71138086
        je .piix4
        cmp ax, 0x8086
        jne .next
        mov eax, ebx
        and eax, 0x0000FF00
        cmp eax, 0x0000F800             ; device 1Fh, function 0
        jne .next
        mov eax, ebx
        mov al, 0x08
        call config_read
        shr eax, 16
        cmp ax, 0x0601
        jne .next
        mov eax, ebx
        mov al, 0x40
        mov ecx, PM_BASE | 1
        call config_write
        mov eax, ebx
        mov al, 0x44
        call config_read
        or al, 0x90
        mov ecx, eax
        mov eax, ebx
        mov al, 0x44
        call config_write
        clc
        ret
.piix4:
        mov eax, ebx
        mov al, 0x40
        mov ecx, PM_BASE | 1
        call config_write
        mov eax, ebx
        mov al, 0x80
        call config_read
        or al, 0x01
        mov ecx, eax
        mov eax, ebx
        mov al, 0x80
        call config_write
        clc
        ret
.next:
        add ebx, 0x100
        cmp ebx, 0x80010000
        jb .scan
        stc
        ret

; The TSC's low dword into eax, counter 0 latched and read into bx.
bb_read:
        rdtsc
        push eax
        xor al, al
        out 0x43, al
        in al, 0x40
        mov bl, al
        in al, 0x40
        mov bh, al
        pop eax
        ret

; Dword of configuration address eax (offset in al) into eax.
config_read:
        push dx
        mov dx, 0xCF8
        out dx, eax
        mov dx, 0xCFC
        in eax, dx
        pop dx
        ret

; ecx to the dword at configuration address eax.
config_write:
        push dx
        mov dx, 0xCF8
        out dx, eax
        mov dx, 0xCFC
        mov eax, ecx
        out dx, eax
        pop dx
        ret

; The 64-bit difference of the counts at [si + 8] and [si] in hexadecimal.
print_span:
        push eax
        push edx
        mov eax, [si + 8]
        mov edx, [si + 12]
        sub eax, [si]
        sbb edx, [si + 4]
        push eax
        mov eax, edx
        call print_hex32
        pop eax
        call print_hex32
        pop edx
        pop eax
        ret

print_hex32:
        push eax
        shr eax, 16
        call print_hex16
        pop eax
        jmp print_hex16

print_space:
        push ax
        mov al, ' '
        call print_char
        pop ax
        ret

; Counts one event of the counter at %1; the time read into NOW at the
; interrupt goes to %1 + 8 at the first event and to %1 + 16 at event %2 + 1.
%macro note_event 2
        inc word [ss:%1]
        cmp word [ss:%1], 1
        jne %%later
        mov eax, [ss:NOW]
        mov [ss:%1 + 8], eax
        mov eax, [ss:NOW + 4]
        mov [ss:%1 + 12], eax
        jmp %%done
%%later:
        cmp word [ss:%1], %2 + 1
        jne %%done
        mov eax, [ss:NOW]
        mov [ss:%1 + 16], eax
        mov eax, [ss:NOW + 4]
        mov [ss:%1 + 20], eax
%%done:
%endmacro

irq0:
        push eax
        push edx
        rdtsc
        mov [ss:NOW], eax
        mov [ss:NOW + 4], edx
        note_event PIT_COUNT, PIT_PERIODS
        mov al, 0x20
        out 0x20, al
        pop edx
        pop eax
        iret

irq8:
        push eax
        push edx
        push bx
        rdtsc
        mov [ss:NOW], eax
        mov [ss:NOW + 4], edx
        mov al, 0x0C
        out 0x70, al
        in al, 0x71
        mov bl, al
        test bl, 0x40
        jz .update
        note_event PF_COUNT, RTC_PERIODS
.update:
        test bl, 0x10
        jz .eoi
        note_event UF_COUNT, RTC_UPDATES
.eoi:
        mov al, 0x20
        out 0xA0, al
        out 0x20, al
        pop bx
        pop edx
        pop eax
        iret

        align 8
gdt:
        dq 0
        dq 0x00CF92000000FFFF
gdt_pointer:
        dw 15
        dd 0xF0000 + gdt

text_pit:       db "PIT ", 0
text_rtcu:      db "RTCU ", 0
text_rtcp:      db "RTCP ", 0
text_pmt:       db "PMT ", 0
text_tpit:      db "TPIT ", 0

%include "rom_common.inc"
