; Stand-in video BIOS of the ViRGE cards (32 KB): the PCI option-ROM header
; with data structure 5333h:8A01h (assemble with -DDEVICE=0x5631 for the
; other card), text mode 3 through the standard VGA registers, an 8 x 16
; font made at init time in plane 2, and INT 10h functions 00h, 02h, 03h,
; 09h, 0Eh and 0Fh. The last byte makes the image sum to 0.
; s3_stub_5631.asm is the same image with device id 5631h.

        bits 16
        org 0

%ifndef DEVICE
%define DEVICE 0x8A01
%endif

rom_start:
        db 0x55, 0xAA
        db 64                   ; 64 x 512 bytes
        jmp near init
        times 0x18 - ($ - rom_start) db 0
        dw pcir
        dw 0

pcir:
        db 'PCIR'
        dw 0x5333
        dw DEVICE
        dw 0                    ; no vital product data
        dw 24                   ; structure length
        db 0                    ; structure revision
        db 0x00, 0x00, 0x03     ; class 030000h
        dw 64                   ; image length in 512-byte units
        dw 1                    ; code revision
        db 0                    ; x86 code
        db 0x80                 ; last image
        dw 0

; ---- init, called far at C000:0003

init:
        pushf
        push ds
        push es
        pusha
        call set_mode3
        xor ax, ax
        mov ds, ax
        cli
        mov word [0x10 * 4], int10
        mov word [0x10 * 4 + 2], cs
        sti
        popa
        pop es
        pop ds
        popf
        retf

; ---- mode 3

crtc_values:
        db 0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00
        db 0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF
gc_values:
        db 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF
ac_values:
        db 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07
        db 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F
        db 0x0C, 0x00, 0x0F, 0x08, 0x00

; ds = BDA segment 0 on return.
set_mode3:
        push cs
        pop ds
        mov dx, 0x3C2
        mov al, 0x67
        out dx, al
        ; Sequencer: reset, 9-dot clocks, planes 0-1, font 0, odd/even.
        mov dx, 0x3C4
        mov ax, 0x0100
        out dx, ax
        mov ax, 0x0001
        out dx, ax
        mov ax, 0x0302
        out dx, ax
        mov ax, 0x0003
        out dx, ax
        mov ax, 0x0204
        out dx, ax
        mov ax, 0x0300
        out dx, ax
        ; CRTC, unlocked first.
        mov dx, 0x3D4
        mov ax, 0x0E11
        out dx, ax
        mov si, crtc_values
        xor bl, bl
.crtc:
        mov al, bl
        mov ah, [si]
        out dx, ax
        inc si
        inc bl
        cmp bl, 25
        jb .crtc
        ; Graphics controller.
        mov dx, 0x3CE
        mov si, gc_values
        xor bl, bl
.gc:
        mov al, bl
        mov ah, [si]
        out dx, ax
        inc si
        inc bl
        cmp bl, 9
        jb .gc
        ; Attribute controller, index then data on 3C0h.
        mov dx, 0x3DA
        in al, dx
        mov dx, 0x3C0
        mov si, ac_values
        xor bl, bl
.ac:
        mov al, bl
        out dx, al
        mov al, [si]
        out dx, al
        inc si
        inc bl
        cmp bl, 21
        jb .ac
        ; DAC: the sixteen text colours at the indexes the attributes name.
        mov si, ac_values
        xor bl, bl
.dac:
        mov dx, 0x3C8
        mov al, [si]
        out dx, al
        inc dx
        mov cl, 2               ; red: bit 2
        call component_out
        mov cl, 1               ; green: bit 1
        call component_out
        mov cl, 0               ; blue: bit 0
        call component_out
        inc si
        inc bl
        cmp bl, 16
        jb .dac
        mov dx, 0x3C0
        mov al, 0x20
        out dx, al
        call load_font
        ; BDA.
        xor ax, ax
        mov ds, ax
        mov byte [0x449], 3
        mov word [0x44A], 80
        mov word [0x44C], 4096
        mov word [0x44E], 0
        mov word [0x450], 0
        mov word [0x460], 0x0607
        mov byte [0x462], 0
        mov word [0x463], 0x3D4
        mov byte [0x484], 24
        mov word [0x485], 16
        call clear_screen
        xor dx, dx
        call set_cursor
        ret

; Component of colour bl selected by bit cl: 2Ah for the bit, 15h more for
; bit 3 (bright); colour 6 has green 15h (brown).
component_out:
        push bx
        xor al, al
        mov bh, bl
        shr bh, cl
        test bh, 1
        jz .no_base
        mov al, 0x2A
        cmp bl, 6
        jne .no_base
        cmp cl, 1
        jne .no_base
        mov al, 0x15
.no_base:
        test bl, 8
        jz .out
        add al, 0x15
.out:
        out dx, al
        pop bx
        ret

; Glyph row r of character c: 0 for c = 0 and 20h and for rows 0, 1, 14
; and 15; else c rotated left by r & 7.
load_font:
        mov dx, 0x3C4
        mov ax, 0x0100
        out dx, ax
        mov ax, 0x0402
        out dx, ax
        mov ax, 0x0704
        out dx, ax
        mov ax, 0x0300
        out dx, ax
        mov dx, 0x3CE
        mov ax, 0x0204
        out dx, ax
        mov ax, 0x0005
        out dx, ax
        mov ax, 0x0406
        out dx, ax
        mov ax, 0xA000
        mov es, ax
        xor di, di
        xor bx, bx              ; bl = character
.char:
        xor cx, cx              ; cl = row
.row:
        xor al, al
        cmp bl, 0
        je .put
        cmp bl, 0x20
        je .put
        cmp cl, 2
        jb .put
        cmp cl, 14
        jae .put
        mov al, bl
        push cx
        and cl, 7
        rol al, cl
        pop cx
.put:
        stosb
        inc cl
        cmp cl, 32
        jb .row
        inc bl
        jnz .char
        ; Back to text addressing.
        mov dx, 0x3C4
        mov ax, 0x0100
        out dx, ax
        mov ax, 0x0302
        out dx, ax
        mov ax, 0x0204
        out dx, ax
        mov ax, 0x0300
        out dx, ax
        mov dx, 0x3CE
        mov ax, 0x0004
        out dx, ax
        mov ax, 0x1005
        out dx, ax
        mov ax, 0x0E06
        out dx, ax
        ret

clear_screen:
        push es
        push di
        push cx
        push ax
        mov ax, 0xB800
        mov es, ax
        xor di, di
        mov ax, 0x0720
        mov cx, 80 * 25
        rep stosw
        pop ax
        pop cx
        pop di
        pop es
        ret

; dh row, dl column into the BDA and CR0E/CR0F; ds = 0.
set_cursor:
        push ax
        push bx
        push dx
        mov [0x450], dx
        mov al, dh
        mov bl, 80
        mul bl
        xor dh, dh
        add ax, dx
        mov bx, ax
        mov dx, 0x3D4
        mov al, 0x0E
        mov ah, bh
        out dx, ax
        mov al, 0x0F
        mov ah, bl
        out dx, ax
        pop dx
        pop bx
        pop ax
        ret

; es:di of the cursor cell; ds = 0.
cursor_cell:
        push ax
        push bx
        mov ax, 0xB800
        mov es, ax
        mov al, [0x451]
        mov bl, 80
        mul bl
        xor bh, bh
        mov bl, [0x450]
        add ax, bx
        shl ax, 1
        mov di, ax
        pop bx
        pop ax
        ret

scroll_up:
        push ds
        push es
        push si
        push di
        push cx
        push ax
        mov ax, 0xB800
        mov ds, ax
        mov es, ax
        mov si, 160
        xor di, di
        mov cx, 80 * 24
        rep movsw
        mov ax, 0x0720
        mov cx, 80
        rep stosw
        pop ax
        pop cx
        pop di
        pop si
        pop es
        pop ds
        ret

; ---- INT 10h

int10:
        sti
        push ds
        push es
        push di
        push si
        push bx
        push cx
        push dx
        push ax
        push ax
        xor ax, ax
        mov ds, ax
        pop ax
        cmp ah, 0x00
        je .set_mode
        cmp ah, 0x02
        je .set_position
        cmp ah, 0x03
        je .get_position
        cmp ah, 0x09
        je .write_chars
        cmp ah, 0x0E
        je .teletype
        cmp ah, 0x0F
        je .get_mode
.done:
        pop ax
.done_ax:
        pop dx
        pop cx
        pop bx
        pop si
        pop di
        pop es
        pop ds
        iret

.set_mode:
        call set_mode3
        jmp .done

.set_position:
        call set_cursor
        jmp .done

.get_position:
        pop ax
        pop dx
        pop cx
        mov dx, [0x450]
        mov cx, [0x460]
        push cx
        push dx
        push ax
        jmp .done

.write_chars:
        call cursor_cell
        mov ah, bl
        jcxz .done
        rep stosw
        jmp .done

.teletype:
        mov dx, [0x450]
        cmp al, 0x0D
        je .cr
        cmp al, 0x0A
        je .lf
        cmp al, 0x08
        je .bs
        cmp al, 0x07
        je .done
        call cursor_cell
        stosb
        inc dl
        cmp dl, 80
        jb .moved
        xor dl, dl
        jmp .lf
.cr:
        xor dl, dl
        jmp .moved
.bs:
        or dl, dl
        jz .moved
        dec dl
        jmp .moved
.lf:
        inc dh
        cmp dh, 25
        jb .moved
        mov dh, 24
        call scroll_up
.moved:
        call set_cursor
        jmp .done

.get_mode:
        pop ax
        mov ax, 0x5003
        pop dx
        pop cx
        pop bx
        mov bh, 0
        push bx
        push cx
        push dx
        jmp .done_ax

; The build assembles the image twice and puts here the byte that makes
; the whole image sum to 0 (tests/firmware/s3_rom_checksum.cmake).
%ifndef CHECKSUM
%define CHECKSUM 0
%endif
        times 0x8000 - 1 - ($ - rom_start) db 0
checksum:
        db CHECKSUM
