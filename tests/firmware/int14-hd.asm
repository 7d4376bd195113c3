; Hard-disk boot image of 10,653,696 bytes (306 cylinders, 4 heads, 17
; sectors) whose boot sector sets COM1 to 9600 baud 8N1 and sends a line
; through INT 14h, byte after byte without waiting between them, then marks
; E9h with 'S', or with 'T' at the first call that answers a time-out
; (AH bit 7).

        bits 16
        org 0x7C00

boot:
        cli
        xor ax, ax
        mov ds, ax
        mov ss, ax
        mov sp, 0x7C00
        sti
        cld
        mov ax, 0x00E3                  ; init: 9600 baud, no parity, 1 stop bit, 8 bits
        xor dx, dx                      ; COM1
        int 0x14
        mov si, text
.next:
        lodsb
        test al, al
        jz .sent
        mov ah, 0x01
        xor dx, dx
        int 0x14
        test ah, 0x80
        jz .next
        mov al, 'T'
        jmp .mark
.sent:
        mov al, 'S'
.mark:
        out 0xE9, al
.halt:
        hlt
        jmp .halt

text:   db "SENT THROUGH INT 14H", 13, 10, 0

        times 510 - ($ - $$) db 0
        dw 0xAA55
        times 306 * 4 * 17 * 512 - ($ - $$) db 0
