; Hard-disk boot sector that scrolls text through the video BIOS without end.
; Mode 03h, cursor hidden, every IRQ masked (nothing stops a row copy half
; way). Rows 0-24 are filled with the digit of their generation (row r of
; the first screen has generation r) in attribute 07h, then "SCROLL" and
; CR LF go out of COM1, and each turn scrolls the screen up one line by
; INT 10h function 06h and fills the bottom row with the next generation's
; digit: after each turn row r holds one digit, (first generation + r)
; mod 10, on all its 80 cells.

        bits 16
        org 0x7C00

COM1    equ 0x3F8

boot:
        cli
        xor ax, ax
        mov ds, ax
        mov ss, ax
        mov sp, 0x7C00
        cld
        jmp 0:.flat
.flat:
        mov al, 0xFF
        out 0x21, al
        out 0xA1, al
        sti
        mov ax, 0x0003
        int 0x10
        mov ah, 0x01                    ; cursor off
        mov cx, 0x2000
        int 0x10
        mov ax, 0xB800
        mov es, ax
        xor di, di
        xor si, si                      ; generation
.fill:
        mov ax, si
        call cells
        mov cx, 80
        rep stosw
        inc si
        cmp si, 25
        jne .fill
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
        mov bx, ready
.hello:
        mov al, [bx]
        inc bx
        or al, al
        jz .scroll
        mov ah, al
        mov dx, COM1 + 5
.wait:
        in al, dx
        test al, 0x20
        jz .wait
        mov dx, COM1
        mov al, ah
        out dx, al
        jmp .hello

.scroll:
        mov ax, 0x0601
        mov bh, 0x07
        xor cx, cx
        mov dx, 0x184F
        int 0x10
        mov ax, si
        call cells
        mov di, 24 * 160
        mov cx, 80
        rep stosw
        inc si
        mov cx, 2000
.delay:
        loop .delay
        jmp .scroll

; ax = generation -> ax = the cell of its digit (generation mod 10, 07h).
cells:
        push bx
        push dx
        xor dx, dx
        mov bx, 10
        div bx
        mov al, dl
        add al, '0'
        mov ah, 0x07
        pop dx
        pop bx
        ret

ready:  db "SCROLL", 13, 10, 0

        times 510 - ($ - $$) db 0
        dw 0xAA55
        times 306 * 4 * 17 * 512 - ($ - $$) db 0
