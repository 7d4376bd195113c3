; Floppy boot sector of the expanded-memory check, for a 1.44 MB FAT12
; image made by mkfs.fat (the build keeps its parameter block, as for
; hello-fd). Through INT 67h it finds the page frame at D000h, allocates two
; pages, writes a word into each through D000h and reads the first back
; after mapping it again; through INT 21h it opens "EMMXXXX0" and expects
; handle FABCh. Then it prints "HELLO" and marks E9h with 'M'; a failed step
; marks its number ('1'-'7').

        bits 16
        org 0x7C00

        jmp short boot
        nop
        times 62 - ($ - $$) db 0

boot:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 0x7C00
        sti
        cld
        jmp 0:.flat
.flat:
        mov byte [step], '1'
        mov ah, 0x41                    ; page frame segment
        int 0x67
        or ah, ah
        jnz fail
        cmp bx, 0xD000
        jne fail
        inc byte [step]                 ; '2'
        mov ah, 0x43                    ; two pages
        mov bx, 2
        int 0x67
        or ah, ah
        jnz fail
        mov [handle], dx
        inc byte [step]                 ; '3'
        xor bx, bx
        call map
        mov word [es:0], 0x1111
        inc byte [step]                 ; '4'
        mov bx, 1
        call map
        mov word [es:0], 0x2222
        inc byte [step]                 ; '5'
        xor bx, bx
        call map
        cmp word [es:0], 0x1111
        jne fail
        inc byte [step]                 ; '6'
        xor ax, ax
        mov es, ax
        mov ax, 0x3D00                  ; open for reading
        mov dx, device
        int 0x21
        jc fail
        inc byte [step]                 ; '7'
        cmp ax, 0xFABC
        jne fail
        mov si, text
        call hello_print
        mov al, 'M'
        jmp mark
fail:
        mov al, [step]
mark:
        out 0xE9, al
.halt:
        cli
        hlt
        jmp .halt

; Logical page bx of the handle into physical page 0; es = D000h.
map:
        mov ax, 0x4400
        mov dx, [handle]
        int 0x67
        or ah, ah
        jnz fail
        mov ax, 0xD000
        mov es, ax
        ret

step:   db 0
handle: dw 0
device: db "EMMXXXX0", 0
text:   db "HELLO", 13, 10, 0

%include "hello_print.inc"

        times 510 - ($ - $$) db 0
        dw 0xAA55
