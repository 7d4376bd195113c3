; Debugger ROM: a 64 KB firmware image whose instructions sit at fixed
; places, so that stepping tests know each PC from this listing:
;   FFFF0h  far JMP to F000:0000
;   F0000h  MOV AX, 1234h          (3 bytes)
;   F0003h  CALL F0100h            (3 bytes)
;   F0006h  MOV CX, 3              (3 bytes)
;   F0009h  DEC CX                 (1 byte)    loop head
;   F000Ah  JNZ F0009h             (2 bytes)
;   F000Ch  MOV AL, 42h; OUT E9h, AL           the marker
;   F0010h  JMP F0010h             spins for ever
;   F0100h  NOP; RET               the subroutine
; No stack set-up is needed beyond SS:SP, which points at RAM.

        bits 16
        org 0

start:                                  ; F0000h
        mov ax, 0x1234
        call sub                        ; F0003h
        mov cx, 3                       ; F0006h
.loop:  dec cx                          ; F0009h
        jnz .loop                       ; F000Ah
        mov al, 0x42                    ; F000Ch
        out 0xE9, al                    ; F000Eh
.spin:  jmp .spin                       ; F0010h

        times 0x100 - ($ - $$) db 0x90
sub:    nop                             ; F0100h
        ret                             ; F0101h

        times 0xFFF0 - ($ - $$) db 0xFF
reset:
        jmp 0xF000:start
        times 0x10000 - ($ - $$) db 0xFF
