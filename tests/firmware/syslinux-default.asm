; The default entry of the SYSLINUX test disk, loaded as a boot sector at
; 0000:7C00: it says so out of COM1 through the UART that SYSLINUX set up
; and halts.
bits 16
org 7C00h

    cli
    xor ax, ax
    mov ds, ax
    mov si, text
    cld
.next:
    lodsb
    test al, al
    jz .done
    mov ah, al
    mov dx, 3FDh
.wait:
    in al, dx
    test al, 20h
    jz .wait
    mov dx, 3F8h
    mov al, ah
    out dx, al
    jmp .next
.done:
.halt:
    hlt
    jmp .halt

text:
    db "DEFAULT ENTRY BOOTED", 13, 10, 0

    times 510 - ($ - $$) db 0
    dw 0AA55h
