; Hard-disk boot image of 10,653,696 bytes whose boot sector sets mode 12h
; through INT 10h, makes attribute i show DAC entry i (INT 10h 1000h) and
; loads its own DAC entries 0-15 (red 4c, green 63 - 4c, blue 2c), then
; draws three bands of ten rows: write mode 2 with colour x / 8 AND 0Fh per
; byte; write mode 0 with set/reset 5 under bit mask F0h; write mode 3 with
; set/reset 9 and data 0Fh. Marks E9h with 'P'.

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
        mov ax, 0x0012
        int 0x10
        xor bx, bx
.attribute:
        mov ax, 0x1000                  ; register bl := bh
        mov bh, bl
        int 0x10
        inc bl
        cmp bl, 16
        jne .attribute
        mov dx, 0x3C8
        xor al, al
        out dx, al
        inc dx
        xor cx, cx
.dac:
        mov al, cl
        shl al, 2
        out dx, al                      ; red 4c
        mov ah, 63
        sub ah, al
        mov al, ah
        out dx, al                      ; green 63 - 4c
        mov al, cl
        shl al, 1
        out dx, al                      ; blue 2c
        inc cx
        cmp cx, 16
        jne .dac

        mov ax, 0xA000
        mov es, ax
        mov dx, 0x3CE
        ; Rows 0-9: write mode 2, bit mask FFh, colour = byte column & 0Fh.
        mov ax, 0x0205
        out dx, ax
        mov ax, 0xFF08
        out dx, ax
        xor di, di
.band1:
        mov ax, di
        xor dx, dx
        mov bx, 80
        div bx                          ; dx = byte column
        mov al, dl
        and al, 0x0F
        mov dx, 0x3CE
        mov ah, [es:di]                 ; latch
        stosb
        cmp di, 800
        jne .band1
        ; Rows 10-19: write mode 0, set/reset 5 enabled on all planes, bit
        ; mask F0h.
        mov ax, 0x0005
        out dx, ax
        mov ax, 0x0500
        out dx, ax
        mov ax, 0x0F01
        out dx, ax
        mov ax, 0xF008
        out dx, ax
.band2:
        mov al, [es:di]
        mov al, 0xFF
        stosb
        cmp di, 1600
        jne .band2
        ; Rows 20-29: write mode 3, set/reset 9, bit mask FFh, data 0Fh.
        mov ax, 0x0001
        out dx, ax
        mov ax, 0x0305
        out dx, ax
        mov ax, 0x0900
        out dx, ax
        mov ax, 0xFF08
        out dx, ax
.band3:
        mov al, [es:di]
        mov al, 0x0F
        stosb
        cmp di, 2400
        jne .band3
        mov al, 'P'
        out 0xE9, al
.halt:
        cli
        hlt
        jmp .halt

        times 510 - ($ - $$) db 0
        dw 0xAA55
        times 306 * 4 * 17 * 512 - ($ - $$) db 0
