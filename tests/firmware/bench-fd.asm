; Floppy boot sector of the interrupt benchmark (a 1.44 MB image made by
; mkfs.fat, parameter block kept as for hello-fd): calls INT 12h 200,000
; times, checks that each answers 640 KB, and marks E9h with 'I' ('X' when
; an answer differs).

        bits 16
        org 0x7C00

CALLS           equ 200000

        jmp short boot
        nop
        times 62 - ($ - $$) db 0

boot:
        cli
        xor ax, ax
        mov ds, ax
        mov ss, ax
        mov sp, 0x7C00
        sti
        cld
        mov ecx, CALLS
.call:
        int 0x12
        cmp ax, 640
        jne .wrong
        dec ecx
        jnz .call
        mov al, 'I'
        jmp .mark
.wrong:
        mov al, 'X'
.mark:
        out 0xE9, al
.halt:
        cli
        hlt
        jmp .halt

        times 510 - ($ - $$) db 0
        dw 0xAA55
