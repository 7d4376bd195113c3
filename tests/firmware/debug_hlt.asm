; Debugger ROM for HLT: a 64 KB firmware image whose instructions sit at
; fixed places (the stepping tests know each PC from this listing):
;   FFFF0h  far JMP to F000:0000
;   F0000h  the timer set up: IVT entry 08h -> F000:0100h, the master 8259
;           on vectors 08h-0Fh with only IRQ 0 open, 8254 channel 0 in
;           mode 2 with a count of 1193 (about 1 ms)
;   F0040h  STI                    (1 byte)
;   F0041h  HLT                    (1 byte)    waits for the timer
;   F0042h  CLI                    (1 byte)
;   F0043h  HLT                    (1 byte)    waits for ever
;   F0044h  JMP F0044h
;   F0100h  PUSH AX; EOI; POP AX; IRET         the timer handler
        bits 16
        org 0

start:                                  ; F0000h
        xor ax, ax
        mov ds, ax
        mov word [0x08 * 4], handler
        mov word [0x08 * 4 + 2], 0xF000
        mov al, 0x11                    ; ICW1: edge, cascade, ICW4
        out 0x20, al
        mov al, 0x08                    ; ICW2: vectors 08h-0Fh
        out 0x21, al
        mov al, 0x04                    ; ICW3: slave on IRQ 2
        out 0x21, al
        mov al, 0x01                    ; ICW4: 8086 mode
        out 0x21, al
        mov al, 0xFE                    ; only IRQ 0 open
        out 0x21, al
        mov al, 0x34                    ; channel 0, low then high, mode 2
        out 0x43, al
        mov al, 1193 & 0xFF
        out 0x40, al
        mov al, 1193 >> 8
        out 0x40, al
        times 0x40 - ($ - $$) db 0x90
        sti                             ; F0040h
        hlt                             ; F0041h
        cli                             ; F0042h
        hlt                             ; F0043h
.spin:  jmp .spin                       ; F0044h

        times 0x100 - ($ - $$) db 0x90
handler:                                ; F0100h
        push ax
        mov al, 0x20
        out 0x20, al
        pop ax
        iret

        times 0xFFF0 - ($ - $$) db 0xFF
reset:
        jmp 0xF000:start
        times 0x10000 - ($ - $$) db 0xFF
