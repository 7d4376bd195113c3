; Debugger ROM with SIMD code: a 64 KB firmware image whose instructions
; sit at fixed places, so that stepping tests know each PC from this
; listing (real mode throughout):
;   FFFF0h  far JMP to F000:0000
;   F0000h  MOV EAX,CR4            (3 bytes)
;   F0003h  OR EAX,200h            (6 bytes)   CR4.OSFXSR
;   F0009h  MOV CR4,EAX            (3 bytes)
;   F000Ch  MOV EAX,CR0            (3 bytes)
;   F000Fh  AND EAX,FFFFFFFBh      (4 bytes)   CR0.EM clear
;   F0013h  MOV CR0,EAX            (3 bytes)
;   F0016h  MOVUPS XMM0,CS:[200h]  (6 bytes)   the bytes 00h-0Fh below
;   F001Ch  PADDB XMM0,XMM0        (4 bytes)
;   F0020h  PSHUFD XMM1,XMM0,1Bh   (5 bytes)
;   F0025h  CVTSI2SD XMM2,EAX      (4 bytes)
;   F0029h  EMMS                   (2 bytes)
;   F002Bh  CALL F0100h            (3 bytes)
;   F002Eh  MOV AL,42h; OUT E9h,AL             the marker
;   F0032h  JMP F0032h             spins for ever
;   F0100h  MOVQ MM0,MM1; PXOR MM0,MM0; RET    the subroutine
;   F0200h  the 16 bytes 00h-0Fh

        bits 16
        org 0

start:                                  ; F0000h
        mov eax, cr4
        or eax, 0x200                   ; F0003h
        mov cr4, eax                    ; F0009h
        mov eax, cr0                    ; F000Ch
        and eax, 0xFFFFFFFB             ; F000Fh
        mov cr0, eax                    ; F0013h
        movups xmm0, [cs:data]          ; F0016h
        paddb xmm0, xmm0                ; F001Ch
        pshufd xmm1, xmm0, 0x1B         ; F0020h
        cvtsi2sd xmm2, eax              ; F0025h
        emms                            ; F0029h
        call sub                        ; F002Bh
        mov al, 0x42                    ; F002Eh
        out 0xE9, al                    ; F0030h
.spin:  jmp .spin                       ; F0032h

        times 0x100 - ($ - $$) db 0x90
sub:    movq mm0, mm1                   ; F0100h
        pxor mm0, mm0                   ; F0103h
        ret                             ; F0106h

        times 0x200 - ($ - $$) db 0x90
data:   db 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07
        db 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F

        times 0xFFF0 - ($ - $$) db 0xFF
reset:
        jmp 0xF000:start
        times 0x10000 - ($ - $$) db 0xFF
