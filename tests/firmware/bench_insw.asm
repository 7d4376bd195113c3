; Disk benchmark ROM: reads the first 256 sectors of the primary channel's
; master 64 times (8 MB) by READ SECTORS and REP INSW into 1000:0000, then
; prints "INSW n" (sectors read) on port 402h and marks E9h with 'B'; a
; drive that reports an error marks 'E'.

        bits 16
        org 0

ROUNDS          equ 64

start:
        cli
        cld
        xor ax, ax
        mov ss, ax
        mov sp, 0x7C00
        mov ax, 0x1000
        mov es, ax
        xor ebp, ebp                    ; sectors read
        mov bx, ROUNDS
.round:
        call wait_ready
        mov dx, 0x1F6
        mov al, 0xE0                    ; LBA, master
        out dx, al
        mov dx, 0x1F2
        xor al, al                      ; 256 sectors
        out dx, al
        inc dx
        out dx, al                      ; LBA 0
        inc dx
        out dx, al
        inc dx
        out dx, al
        mov dx, 0x1F7
        mov al, 0x20                    ; READ SECTORS
        out dx, al
        mov si, 256
.sector:
        call wait_data
        xor di, di
        mov dx, 0x1F0
        mov cx, 256
        rep insw
        inc ebp
        dec si
        jnz .sector
        dec bx
        jnz .round
        mov si, text
        call print
        mov ax, bp
        call print_dec16
        call print_eol
        mov al, 'B'
        jmp stop

; Until BSY clears.
wait_ready:
        mov dx, 0x1F7
.poll:
        in al, dx
        test al, 0x80
        jnz .poll
        ret

; Until BSY clears with DRQ set; an error ends the run.
wait_data:
        mov dx, 0x1F7
.poll:
        in al, dx
        test al, 0x80
        jnz .poll
        test al, 0x01
        jnz .error
        test al, 0x08
        jz .poll
        ret
.error:
        mov al, 'E'
        jmp stop

text:   db "INSW ", 0

%include "rom_common.inc"
