; A hard-disk image whose boot sector uses expanded memory: it allocates two
; pages, writes a word through the page frame at D000h, maps the other page
; and back, reads the word again, and opens the device "emmxxxx0" through
; INT 21h. The marker on port E9h is 4Dh ("M") when all of it worked, or
; the number of the step that failed; the text goes to COM1 as well.
bits 16
org 7C00h

%define COM1 3F8h

start:
    cli
    xor ax, ax
    mov ds, ax
    mov ss, ax
    mov sp, 7C00h
    sti
    mov bl, 1                   ; step 1: the driver answers
    mov ah, 40h
    int 67h
    test ah, ah
    jnz fail
    inc bl                      ; step 2: the page frame is D000h
    mov ah, 41h
    int 67h
    test ah, ah
    jnz fail
    cmp bx, 0D000h
    mov bl, 2
    jne fail
    inc bl                      ; step 3: two pages
    mov ah, 43h
    mov bx, 2
    int 67h
    mov bl, 3
    test ah, ah
    jnz fail
    mov [handle], dx
    inc bl                      ; step 4: logical 0 at physical 0
    mov ax, 4400h
    xor bx, bx
    int 67h
    mov bl, 4
    test ah, ah
    jnz fail
    mov ax, 0D000h
    mov es, ax
    mov word [es:0], 0BEEFh
    inc bl                      ; step 5: logical 1 there, then 0 again
    mov ax, 4400h
    mov bx, 1
    mov dx, [handle]
    int 67h
    mov bl, 5
    cmp word [es:0], 0BEEFh
    je fail
    mov ax, 4400h
    xor bx, bx
    mov dx, [handle]
    int 67h
    mov bl, 5
    cmp word [es:0], 0BEEFh
    jne fail
    inc bl                      ; step 6: DOS opens the device
    mov ax, 3D00h
    mov dx, device
    int 21h
    mov bl, 6
    jc fail
    cmp ax, 0FABCh
    jne fail
    mov si, hello
    call print
    mov al, 4Dh
    out 0E9h, al
    jmp halt
fail:
    mov al, bl
    out 0E9h, al
halt:
    cli
    hlt
    jmp halt

; DS:SI to COM1 and through INT 10h.
print:
    lodsb
    test al, al
    jz .done
    push ax
    mov dx, COM1 + 5
.wait:
    in al, dx
    test al, 20h
    jz .wait
    pop ax
    mov dx, COM1
    out dx, al
    mov ah, 0Eh
    xor bx, bx
    int 10h
    jmp print
.done:
    ret

handle: dw 0
device: db "emmxxxx0", 0
hello: db "EMS OK", 13, 10, 0

    times 510 - ($ - $$) db 0
    dw 0AA55h
    ; One cylinder of 16 heads and 63 sectors.
    times 16 * 63 * 512 - ($ - $$) db 0
