; A 64 KB firmware image that writes the POST code 09h to port 80h, then
; marks E9h with "P" and halts.
bits 16
org 0

start:
    cli
    mov al, 09h
    out 80h, al
    mov al, 'P'
    out 0E9h, al
.halt:
    hlt
    jmp .halt

    times 0FFF0h - ($ - $$) db 0
    jmp 0F000h:start
    times 10000h - ($ - $$) db 0
