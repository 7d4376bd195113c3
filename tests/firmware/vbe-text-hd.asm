; Hard-disk boot image of 10,653,696 bytes whose boot sector finds the
; 800 x 600 x 32 mode in the video BIOS's VBE mode list, sets it, fills the
; first bank, then returns to text mode 03h (INT 10h 0003h), prints
; "VESA 00FF" there and on COM1 and marks E9h with 'T'. A failed call marks
; 'N'.

        bits 16
        org 0x7C00

INFO            equ 0x8000              ; VBE information block
MODE            equ 0x8200              ; mode information block

boot:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 0x7C00
        sti
        cld
        mov dword [INFO], '2EBV'        ; ask for VBE 2.0 information
        mov ax, 0x4F00
        mov di, INFO
        int 0x10
        cmp ax, 0x004F
        jne failed
        ; "VESA" and the total memory as four hex digits.
        mov eax, [INFO]
        mov [text], eax
        mov ax, [INFO + 0x12]
        mov di, text + 5
        mov cx, 4
.digit:
        rol ax, 4
        mov bx, ax
        and bx, 0x0F
        mov bl, [hex + bx]
        mov [di], bl
        inc di
        loop .digit
        ; The mode list: a far pointer to words, ending in FFFFh.
        lfs si, [INFO + 0x0E]
.next:
        mov cx, [fs:si]
        cmp cx, 0xFFFF
        je failed
        add si, 2
        push si
        mov ax, 0x4F01
        mov di, MODE
        int 0x10
        pop si
        cmp ax, 0x004F
        jne .next
        cmp word [MODE + 0x12], 800
        jne .next
        cmp word [MODE + 0x14], 600
        jne .next
        cmp byte [MODE + 0x19], 32
        jne .next
        mov bx, cx
        mov ax, 0x4F02
        int 0x10
        cmp ax, 0x004F
        jne failed
        ; The first 64 KB of the frame buffer in white.
        mov ax, 0xA000
        mov es, ax
        xor di, di
        mov cx, 0x4000
        mov eax, 0x00FFFFFF
        rep stosd
        mov ax, 0x0003
        int 0x10
        mov si, text
        call hello_print
        mov al, 'T'
        out 0xE9, al
        jmp halt
failed:
        mov al, 'N'
        out 0xE9, al
halt:
        cli
        hlt
        jmp halt

hex:    db "0123456789ABCDEF"
text:   db "VESA 0000", 13, 10, 0

%include "hello_print.inc"

        times 510 - ($ - $$) db 0
        dw 0xAA55
        times 306 * 4 * 17 * 512 - ($ - $$) db 0
