; Hard-disk boot image of 10,653,696 bytes for the board with APICs: the I/O
; APIC's redirection of the disk's own interrupt (IRQ 14, primary master).
; The boot sector loads the rest (sectors 2-9) and goes to flat real mode
; (FS with a 4 GB limit). The 8259s and LINT0 are masked; each row programs
; entry 14 (vector 50h unless it says otherwise), raises the line with
; CHECK POWER MODE (E5h, which interrupts when it completes), lowers it by
; reading the status register, and prints what arrived on port 402h:
;   R1 edge, active high: count after the rise, after the fall
;   R2 edge, active low: the same
;   R3 level, active high, the handler sends no EOI: count, remote IRR,
;      count after an EOI with the line still high, after the fall and EOI,
;      remote IRR
;   R4 level, active low (the idle line asserts): count at the unmasking,
;      remote IRR, count after the rise and an EOI, remote IRR, count after
;      the fall
;   R5 masked: count after the rise, after the fall
;   R6 TPR 60h, 50h, then 4Fh: count at 60h, at 50h, IRR bit 50h, count at
;      4Fh, PPR inside the handler
;   R7 destinations: logical flat (LDR 01h) 01h lowest priority, 02h;
;      physical 1, FFh
;   R8 vector 05h: its count, the error register after an ESR write
;   R9 the 8259 on IRQ 14 (vector 76h): LINT0 masked, LINT0 ExtINT, entry 0
;      ExtINT
; Then 'D' on E9h; a failed disk read 'N'.

        bits 16
        org 0x7C00
%include "flat_real.inc"

IOAPIC          equ 0xFEC00000
LAPIC           equ 0xFEE00000
ENTRY14         equ 0x10 + 2 * 14
DEBUG_PORT      equ 0x402

boot:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 0x7C00
        cld
        mov ax, 0x0208                   ; read 8 sectors
        mov cx, 0x0002                   ; cylinder 0, sector 2
        xor dh, dh
        mov bx, 0x7E00
        int 0x13
        jc failed
        FLAT_REAL_FS
        jmp main

failed:
        mov al, 'N'
        out 0xE9, al
halt:
        cli
        hlt
        jmp halt

        align 8
        FLAT_REAL_GDT

        times 510 - ($ - $$) db 0
        dw 0xAA55

; ---- sectors 2-9 ---------------------------------------------------------

main:
        mov word [0x50 * 4], int50
        mov word [0x50 * 4 + 2], 0
        mov word [0x05 * 4], int05
        mov word [0x05 * 4 + 2], 0
        mov word [0x76 * 4], int76
        mov word [0x76 * 4 + 2], 0
        ; the 8259s masked, LINT0 masked, the APIC enabled
        mov al, 0xFF
        out 0x21, al
        out 0xA1, al
        mov esi, 0x350
        mov eax, 0x10700
        call lapic_write
        mov esi, 0xF0
        mov eax, 0x1FF
        call lapic_write
        ; the disk: master selected, interrupts on (nIEN clear)
        mov dx, 0x1F6
        mov al, 0xA0
        out dx, al
        mov dx, 0x3F6
        xor al, al
        out dx, al
        call ata_down
        sti

        ; R1 edge, active high
        mov eax, 0x00050
        call row_start
        call ata_up
        call put_count
        call ata_down
        call put_count
        call row_end

        ; R2 edge, active low
        mov eax, 0x02050
        call row_start
        call ata_up
        call put_count
        call ata_down
        call put_count
        call row_end

        ; R3 level, active high, no EOI in the handler
        mov byte [eoi_flag], 0
        mov eax, 0x08050
        call row_start
        call ata_up
        call put_count
        call put_remote_irr
        call eoi
        call put_count
        call ata_down
        call eoi
        call put_count
        call put_remote_irr
        call row_end

        ; R4 level, active low, no EOI in the handler
        mov eax, 0x0A050
        call row_start
        call put_count
        call put_remote_irr
        call ata_up
        call eoi
        call put_count
        call put_remote_irr
        call ata_down
        call put_count
        mov eax, 0x1A050
        call write_entry
        call eoi
        call row_end
        mov byte [eoi_flag], 1

        ; R5 masked
        mov eax, 0x10050
        call row_start
        call ata_up
        call put_count
        call ata_down
        call put_count
        call row_end

        ; R6 TPR above, at and below the vector's class
        mov eax, 0x00050
        call row_start
        mov eax, 0x60
        call set_tpr
        call ata_up
        call put_count
        mov eax, 0x50
        call set_tpr
        call put_count
        mov esi, 0x220                  ; IRR bits 40h-5Fh
        call lapic_read
        shr eax, 16
        and al, 1
        call put_hex
        mov eax, 0x4F
        call set_tpr
        call put_count
        mov al, [ppr_seen]
        call put_hex
        call ata_down
        xor eax, eax
        call set_tpr
        call row_end

        ; R7 destinations
        mov esi, 0xD0
        mov eax, 0x01000000
        call lapic_write
        mov esi, 0xE0
        mov eax, 0xFFFFFFFF
        call lapic_write
        mov eax, 0x00950
        call row_start
        mov eax, 0x01000000
        call pulse_to
        mov eax, 0x02000000
        call pulse_to
        mov eax, 0x00050
        call write_entry
        mov eax, 0x01000000
        call pulse_to
        mov eax, 0xFF000000
        call pulse_to
        xor eax, eax
        call write_high
        call row_end

        ; R8 an illegal vector
        mov eax, 0x00005
        call row_start
        mov esi, 0x280
        xor eax, eax
        call lapic_write
        call ata_up
        call ata_down
        mov al, [count05]
        call put_hex
        mov esi, 0x280
        xor eax, eax
        call lapic_write
        call lapic_read
        call put_hex
        call row_end

        ; R9 the 8259's path
        mov eax, 0x10050
        call row_start
        mov al, 0xFB
        out 0x21, al
        mov al, 0xBF
        out 0xA1, al
        call ata_up
        mov al, [count76]
        call put_hex
        mov esi, 0x350
        mov eax, 0x00700
        call lapic_write
        call delay
        mov al, [count76]
        call put_hex
        call ata_down
        mov esi, 0x350
        mov eax, 0x10700
        call lapic_write
        mov eax, 0x00700
        call io_write_index0
        call ata_up
        mov al, [count76]
        call put_hex
        call ata_down
        mov eax, 0x10000
        call io_write_index0
        mov al, 0xFF
        out 0x21, al
        out 0xA1, al
        call row_end

        cli
        mov al, 'D'
        out 0xE9, al
        jmp halt

; ---- rows ---------------------------------------------------------------------

; eax: the entry's low half. Clears the counts and prints "Rn".
row_start:
        push eax
        mov byte [count50], 0
        mov byte [count05], 0
        mov byte [count76], 0
        inc byte [row]
        mov al, 'R'
        call print_char
        mov al, [row]
        add al, '0'
        call print_char
        pop eax
        jmp write_entry

row_end:
        mov eax, 0x10000
        call write_entry
        mov al, 10
        jmp print_char

; The high half (destination) eax, then the line raised and lowered; the
; count of vector 50h since.
pulse_to:
        call write_high
        mov byte [count50], 0
        call ata_up
        call ata_down
        jmp put_count

put_count:
        mov al, [count50]
        jmp put_hex

put_remote_irr:
        mov al, ENTRY14
        call io_read
        shr eax, 14
        and al, 1
        jmp put_hex

set_tpr:
        mov esi, 0x80
        call lapic_write
        jmp delay

eoi:
        mov esi, 0xB0
        xor eax, eax
        call lapic_write
        jmp delay

; ---- the disk's line ------------------------------------------------------------

; CHECK POWER MODE; its completion raises the line. Waits for BSY to clear.
ata_up:
        push ax
        push dx
        mov dx, 0x1F7
        mov al, 0xE5
        out dx, al
        mov dx, 0x3F6
.busy:
        in al, dx
        test al, 0x80
        jnz .busy
        pop dx
        pop ax
        jmp delay

; A status read lowers the line.
ata_down:
        push ax
        push dx
        mov dx, 0x1F7
        in al, dx
        pop dx
        pop ax
        jmp delay

; Time for the processor to take what is pending.
delay:
        push ecx
        mov ecx, 2000
.spin:
        loop .spin
        pop ecx
        ret

; ---- APIC registers ------------------------------------------------------------

; Entry 14's low half from eax.
write_entry:
        push edi
        mov edi, IOAPIC
        mov byte [fs:edi], ENTRY14
        mov [fs:edi + 0x10], eax
        pop edi
        jmp delay

write_high:
        push edi
        mov edi, IOAPIC
        mov byte [fs:edi], ENTRY14 + 1
        mov [fs:edi + 0x10], eax
        pop edi
        ret

; Entry 0's low half from eax.
io_write_index0:
        push edi
        mov edi, IOAPIC
        mov byte [fs:edi], 0x10
        mov [fs:edi + 0x10], eax
        pop edi
        jmp delay

; Register al into eax.
io_read:
        push edi
        mov edi, IOAPIC
        mov [fs:edi], al
        mov eax, [fs:edi + 0x10]
        pop edi
        ret

; Local APIC register at offset esi: write eax, read into eax.
lapic_write:
        mov [fs:esi + LAPIC], eax
        ret

lapic_read:
        mov eax, [fs:esi + LAPIC]
        ret

; ---- handlers ------------------------------------------------------------------

int50:
        push eax
        push esi
        inc byte [cs:count50]
        mov esi, 0xA0
        call lapic_read
        mov [cs:ppr_seen], al
        cmp byte [cs:eoi_flag], 0
        je .done
        mov esi, 0xB0
        xor eax, eax
        call lapic_write
.done:
        pop esi
        pop eax
        iret

int05:
        inc byte [cs:count05]
        iret

int76:
        push ax
        inc byte [cs:count76]
        mov al, 0x20
        out 0xA0, al
        out 0x20, al
        pop ax
        iret

; ---- text -----------------------------------------------------------------------

; al as two hexadecimal digits after a blank.
put_hex:
        push ax
        mov al, ' '
        call print_char
        pop ax
        push ax
        shr al, 4
        call put_nibble
        pop ax
put_nibble:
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

print_char:
        push dx
        mov dx, DEBUG_PORT
        out dx, al
        pop dx
        ret

row:            db 0
eoi_flag:       db 1
count50:        db 0
count05:        db 0
count76:        db 0
ppr_seen:       db 0

        times 9 * 512 - ($ - $$) db 0
        times 306 * 4 * 17 * 512 - ($ - $$) db 0
