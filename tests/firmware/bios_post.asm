; The 64 KB power-on stand-in the PC/AT machine loads when the built-in
; BIOS is the whole firmware. From the reset vector it sets up what the BIOS
; services expect (stack, shadow RAM at F0000h, the 8259 pair, timer 0, the
; BIOS data area with the serial and parallel ports that answer, the floppy
; and fixed-disk table vectors) and boots through INT 19h. The machine holds
; the same bytes; a test compares them.
bits 16
org 0

    times 0E05Bh - ($ - $$) db 0
post:
    cli
    xor ax, ax
    mov ss, ax
    mov sp, 7C00h
    ; PAM registers 59h-5Fh of the host bridge: F0000h-FFFFFh and below
    ; read and write RAM.
    mov bl, 59h
.pam:
    mov eax, 80000000h
    mov al, bl
    and al, 0FCh
    mov dx, 0CF8h
    out dx, eax
    mov al, bl
    and al, 3
    mov dx, 0CFCh
    add dl, al
    mov al, 33h
    out dx, al
    inc bl
    cmp bl, 60h
    jb .pam
    ; 8259 pair: vectors 08h and 70h, cascade on IRQ 2, 8086 mode.
    mov al, 11h
    out 20h, al
    mov al, 08h
    out 21h, al
    mov al, 04h
    out 21h, al
    mov al, 01h
    out 21h, al
    mov al, 11h
    out 0A0h, al
    mov al, 70h
    out 0A1h, al
    mov al, 02h
    out 0A1h, al
    mov al, 01h
    out 0A1h, al
    mov al, 0FCh
    out 21h, al
    mov al, 0FFh
    out 0A1h, al
    ; Timer 0: mode 3, count 0 (65536).
    mov al, 36h
    out 43h, al
    xor al, al
    out 40h, al
    out 40h, al
    ; BIOS data area.
    xor ax, ax
    mov es, ax
    mov di, 400h
    mov cx, 80h
    cld
    rep stosw
    mov al, 14h
    out 70h, al
    in al, 71h
    mov [es:410h], al
    ; Serial ports in COM order at 400h: a UART keeps what is written to
    ; its line control register (8 data bits, 1 stop bit, no parity).
    mov si, serial_bases
    mov di, 400h
    xor bx, bx
.serial:
    mov dx, [cs:si]
    add dx, 3
    mov al, 03h
    out dx, al
    in al, dx
    cmp al, 03h
    jne .serial_next
    sub dx, 3
    mov [es:di], dx
    add di, 2
    inc bx
.serial_next:
    add si, 2
    cmp si, serial_bases + 8
    jb .serial
    ; The count goes to bits 9-11 of the equipment word; INT 14h waits up
    ; to a second on each port.
    shl bl, 1
    mov [es:411h], bl
    mov dword [es:47Ch], 01010101h
    ; Parallel ports in LPT order at 408h: the data latch reads back
    ; what was written.
    mov si, parallel_bases
    mov di, 408h
    xor bx, bx
.parallel:
    mov dx, [cs:si]
    mov al, 0AAh
    out dx, al
    in al, dx
    cmp al, 0AAh
    jne .parallel_next
    mov al, 55h
    out dx, al
    in al, dx
    cmp al, 55h
    jne .parallel_next
    xor al, al
    out dx, al
    mov [es:di], dx
    add di, 2
    inc bx
.parallel_next:
    add si, 2
    cmp si, parallel_bases + 6
    jb .parallel
    ; The count goes to bits 14-15.
    shl bl, 6
    or [es:411h], bl
    mov word [es:413h], 280h
    mov word [es:41Ah], 41Eh
    mov word [es:41Ch], 41Eh
    mov word [es:1Eh * 4], floppy_table
    mov word [es:1Eh * 4 + 2], 0F000h
    mov word [es:41h * 4], disk_table
    mov word [es:41h * 4 + 2], 0F000h
    int 19h
.halt:
    hlt
    jmp .halt

serial_bases:
    dw 3F8h, 2F8h, 3E8h, 2E8h
parallel_bases:
    dw 3BCh, 378h, 278h

    times 0E401h - ($ - $$) db 0
disk_table:
    times 16 db 0

    times 0EFC7h - ($ - $$) db 0
floppy_table:
    db 0DFh, 02h, 25h, 02h, 12h, 1Bh, 0FFh, 6Ch, 0F6h, 0Fh, 08h

    times 0FF53h - ($ - $$) db 0
    iret

    times 0FFF0h - ($ - $$) db 0
    jmp 0F000h:post
    times 10000h - ($ - $$) db 0
