; Floppy boot sector of the whole-machine loop: booted by the firmware, with
; interrupts on (the firmware's timer running), it prints a start line on
; COM1, runs the loop (ADD, XOR, ROL by one, a store, a load, ADD, DEC, JNZ:
; eight instructions an iteration, the count is the dword at 0x7DF0), then
; prints the three registers in hex and the end marker on one line:
;   ZAN-LOOP-START
;   loop: eax=XXXXXXXX ebx=XXXXXXXX edx=XXXXXXXX ZAN-LOOP-END
; writes "Shutdown" to port 8900h (the exit request of emulators that offer
; one) and halts with interrupts off. Host MIPS are the loop's instructions
; over the host time between the two lines.
        org 0x7C00
        bits 16

COM1    equ 0x3F8

start:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 0x7000
        cld
        ; 115200 baud, 8 data bits, no parity, FIFOs on, DTR and RTS.
        mov dx, COM1 + 3
        mov al, 0x80
        out dx, al
        mov dx, COM1
        mov al, 1
        out dx, al
        inc dx
        xor al, al
        out dx, al
        mov dx, COM1 + 3
        mov al, 3
        out dx, al
        dec dx
        mov al, 7
        out dx, al
        mov dx, COM1 + 4
        mov al, 3
        out dx, al
        sti
        mov si, start_line
        call print
        mov ecx, [count]
        xor eax, eax
        mov ebx, 0x12345
        xor edx, edx
loop:
        add eax, ebx
        xor edx, eax
        rol edx, 1
        mov [0x6000], edx
        mov esi, [0x6000]
        add ebx, esi
        dec ecx
        jnz loop
        mov [0x6010], eax
        mov [0x6014], ebx
        mov [0x6018], edx
        mov di, hex_eax
        mov eax, [0x6010]
        call hex
        mov di, hex_ebx
        mov eax, [0x6014]
        call hex
        mov di, hex_edx
        mov eax, [0x6018]
        call hex
        mov si, end_line
        call print
        mov dx, 0x8900
        mov si, shutdown
        mov cx, 8
.out:   lodsb
        out dx, al
        loop .out
.halt:  cli
        hlt
        jmp .halt

; Sends the zero-ended text at SI out of COM1, each byte once the
; transmitter holding register is empty.
print:
        lodsb
        test al, al
        jz .done
        mov ah, al
        mov dx, COM1 + 5
.wait:  in al, dx
        test al, 0x20
        jz .wait
        mov dx, COM1
        mov al, ah
        out dx, al
        jmp print
.done:  ret

; EAX as eight hex digits at DI.
hex:
        mov cx, 8
.digit: rol eax, 4
        mov bl, al
        and bl, 0x0F
        add bl, '0'
        cmp bl, '9'
        jbe .store
        add bl, 'A' - '9' - 1
.store: mov [di], bl
        inc di
        loop .digit
        ret

start_line: db "ZAN-LOOP-START", 13, 10, 0
end_line:   db "loop: eax="
hex_eax:    db "00000000 ebx="
hex_ebx:    db "00000000 edx="
hex_edx:    db "00000000 ZAN-LOOP-END", 13, 10, 0
shutdown:   db "Shutdown"

        times 0x1F0 - ($ - $$) db 0
count:  dd 250000000
        times 510 - ($ - $$) db 0
        dw 0xAA55
