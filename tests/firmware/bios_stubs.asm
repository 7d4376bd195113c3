; The built-in BIOS's interrupt stubs written out as code, one per 64-byte
; slot, for the test that compares them with the bytes the BIOS writes.
; The emulator call F1h, n has no mnemonic; n is the slot's vector.
bits 16
org 0

%macro emucall 1
    db 0F1h, %1
%endmacro

; slot 0: INT 05h
    iret
    align 64, db 0

; slot 1: INT 08h timer tick
    emucall 08h
    push ax
    push cx
    push dx
    push bx
    push bp
    push si
    push di
    push es
    push ds
    int 1Ch
    mov al, 20h
    out 20h, al
    pop ds
    pop es
    pop di
    pop si
    pop bp
    pop bx
    pop dx
    pop cx
    pop ax
    iret
    align 64, db 0

; slot 2: INT 09h keyboard interrupt
    push ax
    push cx
    push dx
    push bx
    push bp
    push si
    push di
    push ds
    push es
    stc
    mov ah, 4Fh
    in al, 60h
    jnc .skip
    emucall 09h
.skip:
    mov al, 20h
    out 20h, al
    pop es
    pop ds
    pop di
    pop si
    pop bp
    pop bx
    pop dx
    pop cx
    pop ax
    iret
    align 64, db 0

; slot 3: INT 0Bh, 0Ch, 0Eh end of interrupt
    push ax
    mov al, 20h
    out 20h, al
    pop ax
    iret
    align 64, db 0

; slot 4: INT 13h call, return far
    emucall 13h
    sti
    retf 2
    align 64, db 0

; slot 5: INT 19h call, IRET
    emucall 19h
    iret
    align 64, db 0

; slot 6: INT 16h keyboard read
    cmp ah, 0
    jne .call
    sti
    push ax
    push ds
    mov ax, 0040h
    mov ds, ax
.wait:
    mov ax, [001Ah]
    cmp ax, [001Ch]
    je .wait
    pop ds
    pop ax
.call:
    emucall 16h
    sti
    retf 2
    align 64, db 0

; slot 7: INT 17h printer
    sti
    retf 2
    align 64, db 0

; slot 8: INT 70h real-time clock
    push ax
    mov al, 0Ch
    out 70h, al
    in al, 71h
    mov al, 20h
    out 0A0h, al
    out 20h, al
    pop ax
    iret
    align 64, db 0

; slot 9: INT 67h EMS entry with the device name at offset 10
    emucall 67h
    sti
    retf 2
    times 4 db 0
    db "EMMXXXX0", 0
    align 64, db 0
