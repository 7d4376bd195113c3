; COM1 ROM: sets COM1 (3F8h) to 8 data bits, no parity, one stop bit at
; divisor 1, sends "COM1 OK" and a line end, each byte once the transmit
; holding register is empty (LSR bit 5), then marks E9h.

        bits 16
        org 0

COM1            equ 0x3F8

start:
        cli
        cld
        xor ax, ax
        mov ss, ax
        mov sp, 0x7C00
        mov dx, COM1 + 3
        mov al, 0x80                    ; divisor latch
        out dx, al
        mov dx, COM1
        mov al, 1
        out dx, al
        inc dx
        xor al, al
        out dx, al
        mov dx, COM1 + 3
        mov al, 0x03                    ; 8N1, latch closed
        out dx, al
        mov si, text
.send:
        cs lodsb
        or al, al
        jz .sent
        mov ah, al
        mov dx, COM1 + 5
.wait:
        in al, dx
        test al, 0x20
        jz .wait
        mov dx, COM1
        mov al, ah
        out dx, al
        jmp .send
.sent:
        ; The transmitter empties (LSR bit 6) before the marker.
        mov dx, COM1 + 5
.drain:
        in al, dx
        test al, 0x40
        jz .drain
        mov al, 'C'
        jmp stop

text:   db "COM1 OK", 13, 10, 0

%include "rom_common.inc"
