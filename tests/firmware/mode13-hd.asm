; Hard-disk boot image of 10,653,696 bytes whose boot sector sets mode 13h
; through INT 10h, loads a DAC ramp (entry i: red i / 4, green 63 - i / 4,
; blue i AND 3Fh) through ports 3C8h/3C9h, fills the 320 x 200 screen
; with pixel (x, y) = (x + y) AND FFh and marks E9h with 'D'.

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
        mov ax, 0x0013
        int 0x10
        ; The ramp, from entry 0.
        mov dx, 0x3C8
        xor al, al
        out dx, al
        inc dx
        xor cx, cx
.ramp:
        mov al, cl
        shr al, 2
        out dx, al                      ; red
        mov al, 63
        mov ah, cl
        shr ah, 2
        sub al, ah
        out dx, al                      ; green
        mov al, cl
        and al, 0x3F
        out dx, al                      ; blue
        inc cx
        cmp cx, 256
        jne .ramp
        ; Pixels, row by row.
        mov ax, 0xA000
        mov es, ax
        xor di, di
        xor bx, bx                      ; y
.row:
        xor cx, cx                      ; x
.pixel:
        mov al, cl
        add al, bl
        stosb
        inc cx
        cmp cx, 320
        jne .pixel
        inc bx
        cmp bx, 200
        jne .row
        mov al, 'D'
        out 0xE9, al
.halt:
        cli
        hlt
        jmp .halt

        times 510 - ($ - $$) db 0
        dw 0xAA55
        times 306 * 4 * 17 * 512 - ($ - $$) db 0
