; Floppy boot sector for a 1.44 MB FAT12 image made by mkfs.fat (the build
; keeps the formatted image's parameter block, as for hello-fd). Masks
; IRQ 1 (and IRQ 12) so the BIOS takes no byte, sends "KEYS" and CR LF out
; of COM1, then polls the 8042: every byte read from port 60h goes out of
; COM1 as two hex digits and a space, a byte of the auxiliary device
; (status bit 5) with an "m" before it.

        bits 16
        org 0x7C00

COM1    equ 0x3F8

        jmp short boot
        nop
        times 62 - ($ - $$) db 0        ; the parameter block of mkfs.fat

boot:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 0x7C00
        cld
        jmp 0:.flat
.flat:
        in al, 0x21
        or al, 0x02                     ; IRQ 1
        out 0x21, al
        in al, 0xA1
        or al, 0x10                     ; IRQ 12
        out 0xA1, al
        sti
        ; COM1: 8N1 at divisor 1.
        mov dx, COM1 + 3
        mov al, 0x80
        out dx, al
        mov dx, COM1
        mov al, 1
        out dx, al
        inc dx
        xor al, al
        out dx, al
        mov dx, COM1 + 3
        mov al, 0x03
        out dx, al
        mov si, ready
.hello:
        lodsb
        or al, al
        jz .poll
        call send
        jmp .hello

.poll:
        in al, 0x64
        test al, 0x01
        jz .poll
        mov bl, al
        in al, 0x60
        mov bh, al
        test bl, 0x20
        jz .hex
        mov al, 'm'
        call send
.hex:
        mov al, bh
        shr al, 4
        call digit
        mov al, bh
        and al, 0x0F
        call digit
        mov al, ' '
        call send
        jmp .poll

; The hex digit of al (0-15).
digit:
        add al, '0'
        cmp al, '9'
        jbe send
        add al, 'A' - '9' - 1
; al out of COM1 once the holding register is empty.
send:
        push ax
        mov dx, COM1 + 5
.wait:
        in al, dx
        test al, 0x20
        jz .wait
        pop ax
        mov dx, COM1
        out dx, al
        ret

ready:  db "KEYS", 13, 10, 0

        times 510 - ($ - $$) db 0
        dw 0xAA55
