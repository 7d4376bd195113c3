; A floppy boot sector that makes the machine start again at once: it runs
; a routine copied to 9000h (another code page: its calls and returns cross
; pages) 20000 times, sends "ZAN-START " and the routine's sum (4 hex
; digits) out of COM1, and starts the machine again the way the byte at
; WAY_AT says: 1 a triple fault (an empty interrupt table and INT3), 2 the
; keyboard controller's reset line (command FEh).
ROUTINE         equ 0x9000
WAY_AT          equ 0x1F0

        bits 16
        org 0x7C00

        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 0x7C00
        cld
        jmp 0:flat
flat:
        ; The routine in its own page, called in a loop.
        mov si, routine
        mov di, ROUTINE
        mov cx, routine_end - routine
        rep movsb
        xor bx, bx
        mov bp, 20000
.work:
        mov dx, bp
        mov ax, ROUTINE
        call ax
        dec bp
        jnz .work

        mov si, start_text
        call print
        mov cx, 4
.hex:
        rol bx, 4
        mov al, bl
        and al, 0x0F
        add al, '0'
        cmp al, '9'
        jbe .digit
        add al, 'A' - '9' - 1
.digit:
        call put
        loop .hex
        mov si, line_end
        call print
        ; The line leaves the transmitter before the machine starts again.
        mov dx, 0x3FD
.drain:
        in al, dx
        test al, 0x40
        jz .drain
        cmp byte [0x7C00 + WAY_AT], 2
        je .kbc
        lidt [empty_idt]
        int3
.kbc:
        in al, 0x64
        test al, 2
        jnz .kbc
        mov al, 0xFE
        out 0x64, al
.wait:
        hlt
        jmp .wait

; BX += DX rotated left by its low nibble.
routine:
        mov cl, dl
        and cl, 15
        rol dx, cl
        add bx, dx
        ret
routine_end:

; The zero-ended text at SI out of COM1.
print:
        lodsb
        test al, al
        jz .end
        call put
        jmp print
.end:
        ret
; AL out of COM1, once its transmitter holds nothing.
put:
        push dx
        push ax
        mov dx, 0x3FD
.busy:
        in al, dx
        test al, 0x20
        jz .busy
        pop ax
        mov dx, 0x3F8
        out dx, al
        pop dx
        ret

empty_idt:
        dw 0
        dd 0
start_text:
        db "ZAN-START ", 0
line_end:
        db 13, 10, 0

        times WAY_AT - ($ - $$) db 0
        db 1
        times 510 - ($ - $$) db 0
        dw 0xAA55
