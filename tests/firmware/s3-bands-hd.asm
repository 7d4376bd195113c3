; Hard-disk boot image of 10,653,696 bytes for a ViRGE card: sets a
; packed-pixel mode the way the kernel's s3fb driver programs the card, then
; draws eight horizontal bands, the left half of band b in colour b and the
; right half in colour 7 - b, and writes 'B' on E9h. The byte at offset 509
; of the boot sector picks the mode (the test patches its copy):
;   0  640 x 480,  8 bits (DAC entries 16-23)
;   1  640 x 480, 16 bits (5:6:5), horizontal timings doubled
;   2  640 x 480, 15 bits (x:5:5:5), horizontal timings doubled
;   3 1024 x 768, 16 bits (5:6:5), horizontal timings doubled
;   4 1024 x 768,  8 bits, two pixels a clock (pixel multiplexing)
; The register values are s3fb's formulas worked out for the VESA timings
; (640 x 480: 800 x 525 clocks, sync at 656-752 and 490-492; 1024 x 768:
; 1344 x 806, sync at 1048-1184 and 771-777); the ViRGE/DX (device 8A01h)
; also gets CR66 = 81h and its line fetch CR90/CR91, the ViRGE (5631h)
; keeps CR66 as the firmware left it. No card or base: 'N'.

        bits 16
        org 0x7C00
%include "flat_real.inc"

boot:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 0x7C00
        cld
        mov [drive], dl
        ; The rest of the program: sectors 2-8 at 7E00h.
        mov ax, 0x0207
        mov cx, 0x0002
        xor dh, dh
        mov bx, 0x7E00
        int 0x13
        jc failed
        ; Devices 0-31 of bus 0, function 0: the first with vendor 5333h.
        mov ecx, 0x80000000
.scan:
        mov eax, ecx
        mov dx, 0xCF8
        out dx, eax
        mov dx, 0xCFC
        in eax, dx
        cmp ax, 0x5333
        je .found
        add ecx, 0x800
        cmp ecx, 0x80010000
        jb .scan
        jmp failed
.found:
        shr eax, 16
        mov [device], ax
        lea eax, [ecx + 0x10]
        mov dx, 0xCF8
        out dx, eax
        mov dx, 0xCFC
        in eax, dx
        and eax, 0xFFFFFFF0
        jz failed
        mov [base], eax
        FLAT_REAL_FS
        jmp stage2

failed:
        mov al, 'N'
        out 0xE9, al
halt:
        cli
        hlt
        jmp halt

        align 8
        FLAT_REAL_GDT

drive:  db 0
device: dw 0
base:   dd 0

        times 509 - ($ - $$) db 0
mode_select:
        db 0
        dw 0xAA55

; ---- sector 2 on

; Register writes: port, index, value; port 3C0h an attribute register
; (flip-flop reset first), port 3C2h the miscellaneous output (index
; unused). A port of 0 ends the list.
%macro CR 2
        dw 0x3D4
        db %1, %2
%endmacro
%macro SR 2
        dw 0x3C4
        db %1, %2
%endmacro
%macro GR 2
        dw 0x3CE
        db %1, %2
%endmacro
%macro AR 2
        dw 0x3C0
        db %1, %2
%endmacro

stage2:
        mov dx, 0x3D4
        mov ax, 0x4838                  ; CR38 = 48h, CR39 = A5h: S3 registers open
        out dx, ax
        mov ax, 0xA539
        out dx, ax
        mov si, common_writes
        call write_list
        mov dx, 0x3DA                   ; palette address source on
        in al, dx
        mov dx, 0x3C0
        mov al, 0x20
        out dx, al
        movzx bx, byte [mode_select]
        cmp bx, mode_count
        jae failed
        shl bx, 1
        mov si, [mode_table + bx]
        ; Mode record: width, height, bytes a pixel, register list, colours.
        lodsw
        mov [width], ax
        lodsw
        mov [height], ax
        lodsw
        mov [bytes], ax
        lodsw
        push si
        mov si, ax
        call write_list
        pop si
        cmp word [device], 0x8A01
        jne .not_dx
        ; The ViRGE/DX: enhanced functions on, line fetch of width x bytes.
        mov ax, [width]
        mul word [bytes]
        add ax, 7
        shr ax, 3
        mov dx, 0x3D4
        mov bl, al
        mov al, 0x91
        out dx, al
        inc dx
        mov al, bl
        out dx, al
        dec dx
        mov al, 0x90
        out dx, al
        inc dx
        mov al, ah
        or al, 0x80
        out dx, al
        dec dx
        mov ax, 0x8166
        out dx, ax
.not_dx:
        mov ax, [si]                    ; the colour table
        mov [colours], ax
        cmp word [bytes], 1
        jne .draw
        ; DAC entries 16-23 from the 6-bit triplets after the colours.
        mov dx, 0x3C8
        mov al, 16
        out dx, al
        inc dx
        mov si, [colours]
        add si, 8 * 2
        mov cx, 8 * 3
.dac:
        lodsb
        out dx, al
        loop .dac
.draw:
        ; Band b: height / 8 rows; left half colour b, right half 7 - b.
        mov edi, [base]
        xor bp, bp                      ; band
.band:
        mov ax, [height]
        shr ax, 3
        mov [rows], ax
.row:
        mov bx, bp
        call put_half
        mov bx, 7
        sub bx, bp
        call put_half
        dec word [rows]
        jnz .row
        inc bp
        cmp bp, 8
        jb .band
        mov al, 'B'
        out 0xE9, al
        jmp halt

; Width / 2 pixels of colour bx at FS:EDI, EDI moving on.
put_half:
        shl bx, 1
        add bx, [colours]
        mov ax, [bx]
        mov cx, [width]
        shr cx, 1
        cmp word [bytes], 1
        jne .words
.bytes:
        mov [fs:edi], al
        inc edi
        loop .bytes
        ret
.words:
        mov [fs:edi], ax
        add edi, 2
        loop .words
        ret

; The writes of the list at SI.
write_list:
        lodsw
        test ax, ax
        jz .done
        mov dx, ax
        lodsb
        mov bl, al                      ; index
        lodsb
        mov bh, al                      ; value
        cmp dx, 0x3C2
        je .misc
        cmp dx, 0x3C0
        je .attribute
        mov al, bl
        out dx, al
        inc dx
        mov al, bh
        out dx, al
        jmp write_list
.misc:
        mov al, bh
        out dx, al
        jmp write_list
.attribute:
        push dx
        mov dx, 0x3DA
        in al, dx
        pop dx
        mov al, bl
        out dx, al
        mov al, bh
        out dx, al
        jmp write_list
.done:
        ret

width:   dw 0
height:  dw 0
bytes:   dw 0
rows:    dw 0
colours: dw 0

; What s3fb writes for every mode: SR08 and CR11 unlocked, the standard sequencer,
; graphics and attribute values of its library (chain-4 off, graphics,
; AR10 = 01h), byte mode (CR17 = E3h), line compare all ones, linear
; window on (CR58 bit 4), enhanced memory mapping (CR31 bit 3), CR3A = 35h,
; streams processor off and the DX's CR86/CR90 values.
common_writes:
        SR 0x08, 0x06                   ; the extended sequencer registers open
        CR 0x11, 0x00
        SR 0x01, 0x01
        SR 0x02, 0x0F
        SR 0x03, 0x00
        SR 0x04, 0x06
        GR 0x00, 0x00
        GR 0x01, 0x00
        GR 0x02, 0x00
        GR 0x03, 0x00
        GR 0x04, 0x00
        GR 0x05, 0x00
        GR 0x06, 0x05
        GR 0x07, 0x0F
        GR 0x08, 0xFF
        AR 0x00, 0x00
        AR 0x01, 0x01
        AR 0x02, 0x02
        AR 0x03, 0x03
        AR 0x04, 0x04
        AR 0x05, 0x05
        AR 0x06, 0x06
        AR 0x07, 0x07
        AR 0x08, 0x08
        AR 0x09, 0x09
        AR 0x0A, 0x0A
        AR 0x0B, 0x0B
        AR 0x0C, 0x0C
        AR 0x0D, 0x0D
        AR 0x0E, 0x0E
        AR 0x0F, 0x0F
        AR 0x10, 0x01
        AR 0x11, 0x00
        AR 0x12, 0x0F
        AR 0x13, 0x00
        AR 0x14, 0x00
        CR 0x08, 0x00
        CR 0x14, 0x00
        CR 0x17, 0xE3
        CR 0x0C, 0x00
        CR 0x0D, 0x00
        CR 0x69, 0x00
        CR 0x58, 0x10
        CR 0x31, 0x08
        CR 0x33, 0x00
        CR 0x43, 0x00
        CR 0x54, 0x18
        CR 0x60, 0xFF
        CR 0x61, 0xFF
        CR 0x62, 0xFF
        CR 0x3A, 0x35
        CR 0x42, 0x00
        CR 0x45, 0x00
        CR 0x67, 0x00
        CR 0x86, 0x80
        CR 0x90, 0x00
        CR 0x34, 0x10
        dw 0

; 640 x 480 horizontal timings in character clocks, single (8 bits) and
; doubled (15 and 16 bits: two clocks a pixel). Total 800 / 8 - 5 = 5Fh
; (C3h doubled), display end 4Fh (9Fh), blank 50h-62h (A1h-C5h, the border
; of 1 or 2 clocks), sync 52h-5Eh (A4h-BCh); CR3C half the total, CR3B the
; data transfer position.
%macro H640 1
%if %1 == 1
        CR 0x00, 0x5F
        CR 0x01, 0x4F
        CR 0x02, 0x50
        CR 0x03, 0x82
        CR 0x04, 0x52
        CR 0x05, 0x9E
        CR 0x5D, 0x00
        CR 0x3C, 0x30
        CR 0x3B, 0x5B
%else
        CR 0x00, 0xC3
        CR 0x01, 0x9F
        CR 0x02, 0xA1
        CR 0x03, 0x85
        CR 0x04, 0xA4
        CR 0x05, 0x1C
        CR 0x5D, 0x00
        CR 0x3C, 0x62
        CR 0x3B, 0xB6
%endif
%endmacro

; 480 lines: total 523 (20Bh), display end 1DFh, blank 1E0h-20Bh, sync
; 1EAh-1ECh, line compare 7FFh.
%macro V480 0
        CR 0x06, 0x0B
        CR 0x07, 0x3E
        CR 0x09, 0x40
        CR 0x10, 0xEA
        CR 0x11, 0x0C
        CR 0x12, 0xDF
        CR 0x15, 0xE0
        CR 0x16, 0x0B
        CR 0x18, 0xFF
        CR 0x5E, 0x40
%endmacro

; 768 lines: total 804 (324h), display end 2FFh, blank 300h-324h, sync
; 303h-309h, line compare 7FFh.
%macro V768 0
        CR 0x06, 0x24
        CR 0x07, 0xFD
        CR 0x09, 0x60
        CR 0x10, 0x03
        CR 0x11, 0x09
        CR 0x12, 0xFF
        CR 0x15, 0x00
        CR 0x16, 0x24
        CR 0x18, 0xFF
        CR 0x5E, 0x40
%endmacro

mode_table:
        dw mode_640x8, mode_640x16, mode_640x15, mode_1024x16, mode_1024x8
mode_count equ ($ - mode_table) / 2

mode_640x8:
        dw 640, 480, 1, .regs
        dw colours_8
.regs:
        dw 0x3C2
        db 0, 0xEF
        H640 1
        V480
        CR 0x13, 0x50                   ; 8 x 640 / 64
        CR 0x51, 0x00
        CR 0x50, 0x00
        CR 0x67, 0x00
        SR 0x15, 0x00
        SR 0x18, 0x00
        dw 0

mode_640x16:
        dw 640, 480, 2, .regs
        dw colours_16
.regs:
        dw 0x3C2
        db 0, 0xEF
        H640 2
        V480
        CR 0x13, 0xA0                   ; 16 x 640 / 64
        CR 0x51, 0x00
        CR 0x50, 0x10
        CR 0x67, 0x50
        SR 0x15, 0x00
        SR 0x18, 0x00
        dw 0

mode_640x15:
        dw 640, 480, 2, .regs
        dw colours_15
.regs:
        dw 0x3C2
        db 0, 0xEF
        H640 2
        V480
        CR 0x13, 0xA0
        CR 0x51, 0x00
        CR 0x50, 0x10
        CR 0x67, 0x30
        SR 0x15, 0x00
        SR 0x18, 0x00
        dw 0

; 1024 x 768 doubled: total 1344 x 2 / 8 - 5 = 14Bh, display end FFh,
; blank 101h-14Dh, sync 106h-128h; the ninth bits in CR5D (and the data
; transfer position 12Bh's).
mode_1024x16:
        dw 1024, 768, 2, .regs
        dw colours_16
.regs:
        dw 0x3C2
        db 0, 0xEF
        CR 0x00, 0x4B
        CR 0x01, 0xFF
        CR 0x02, 0x01
        CR 0x03, 0x8D
        CR 0x04, 0x06
        CR 0x05, 0x08
        CR 0x5D, 0x55
        CR 0x3C, 0xA6
        CR 0x3B, 0x2B
        V768
        CR 0x13, 0x00                   ; 16 x 1024 / 64 = 100h
        CR 0x51, 0x10
        CR 0x50, 0x10
        CR 0x67, 0x50
        SR 0x15, 0x00
        SR 0x18, 0x00
        dw 0

; 1024 x 768 single: total 1344 / 8 - 5 = A3h, display end 7Fh, blank
; 80h-A6h, sync 83h-94h; two pixels a clock (CR67 = 10h, SR15 bit 4,
; SR18 bit 7).
mode_1024x8:
        dw 1024, 768, 1, .regs
        dw colours_8
.regs:
        dw 0x3C2
        db 0, 0xEF
        CR 0x00, 0xA3
        CR 0x01, 0x7F
        CR 0x02, 0x80
        CR 0x03, 0x86
        CR 0x04, 0x83
        CR 0x05, 0x94
        CR 0x5D, 0x00
        CR 0x3C, 0x52
        CR 0x3B, 0x95
        V768
        CR 0x13, 0x80                   ; 8 x 1024 / 64
        CR 0x51, 0x00
        CR 0x50, 0x00
        CR 0x67, 0x10
        SR 0x15, 0x10
        SR 0x18, 0x80
        dw 0

; Pixel values of the eight colours: red, green, blue, white, grey, black,
; magenta, yellow.
colours_16:
        dw 0xF800, 0x07E0, 0x001F, 0xFFFF, 0x8410, 0x0000, 0xF81F, 0xFFE0
colours_15:
        dw 0x7C00, 0x03E0, 0x001F, 0x7FFF, 0x4210, 0x0000, 0x7C1F, 0x7FE0
colours_8:
        dw 16, 17, 18, 19, 20, 21, 22, 23
        db 63, 0, 0,  0, 63, 0,  0, 0, 63,  63, 63, 63
        db 32, 32, 32,  0, 0, 0,  63, 0, 63,  63, 63, 0

        times 8 * 512 - ($ - $$) db 0
        times 306 * 4 * 17 * 512 - ($ - $$) db 0
