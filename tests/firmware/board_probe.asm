; Board probe ROM: a 64 KB firmware image that reports a board's PCI
; functions and its SPD EEPROMs as text lines on the debug port 402h:
;   "CFG dd.f oo b0 b1 ... b15"  configuration bytes oo-oo+15 (byte reads) of
;                                every bus-0 function that answers, 16 lines each
;   "CPUID1 eax ebx ecx edx"
;   "SMB vvvvdddd bbbb"          the SMBus host found (PIIX4 PM function: base
;                                at 90h; ICH SMBus: base at 20h), placed at bbbb
;   "SST aa ss"                  host status after reading byte 0 of slave aa
;   "SPD aa oo b0 ... b15"       SPD bytes oo-oo+15 of slaves 50h-53h
; then one byte to E9h and HLT. Runs from the copy at F0000h; stack below 7C00h.
%include "cpuid_line.inc"

        bits 16
        org 0

SMBUS_BASE      equ 0x5000
; RAM words: the SMBus host's configuration address (0: none) and its id.
HOST_ADDRESS    equ 0x500
HOST_ID         equ 0x504

start:
        cli
        cld
        xor ax, ax
        mov ss, ax
        mov sp, 0x7C00
        mov dword [ss:HOST_ADDRESS], 0

        ; ---- configuration space of bus 0
        xor bx, bx                      ; bx = device
.device:
        xor cx, cx                      ; cx = function
        xor di, di
        call config_address
        call read_id
        cmp eax, 0xFFFFFFFF
        je .next_device
.function:
        call config_address
        call read_id
        cmp eax, 0xFFFFFFFF
        je .next_function
        cmp eax, 0x71138086
        je .host
        cmp eax, 0x24D38086
        jne .dump
.host:
        mov [ss:HOST_ID], eax
        mov eax, edi
        mov [ss:HOST_ADDRESS], eax
.dump:
        call dump_function
.next_function:
        inc cx
        cmp cx, 8
        jb .function
.next_device:
        inc bx
        cmp bx, 32
        jb .device

        ; ---- CPUID leaf 1
        print_cpuid_line

        ; ---- SMBus host and SPD
        mov edi, [ss:HOST_ADDRESS]
        or edi, edi
        jz .done
        mov eax, [ss:HOST_ID]
        mov bl, 0x90                    ; PIIX4 PM: SMBus base at 90h
        cmp eax, 0x71138086
        je .place
        mov bl, 0x20                    ; ICH SMBus: BAR at 20h
.place:
        mov eax, edi
        mov al, bl
        mov dx, 0xCF8
        out dx, eax
        mov dx, 0xCFC
        mov eax, SMBUS_BASE | 1
        out dx, eax
        mov si, text_smb
        call print
        mov eax, [ss:HOST_ID]
        call print_hex32
        mov al, ' '
        call print_char
        mov dx, 0xCFC
        in eax, dx
        and ax, 0xFFFE
        call print_hex16
        call print_eol

        mov bl, 0x50                    ; bl = slave
.slave:
        xor bh, bh                      ; bh = SPD offset
        mov al, 0
        call smbus_read_byte
        push ax
        mov si, text_sst
        call print
        mov al, bl
        call print_hex8
        mov al, ' '
        call print_char
        mov dx, SMBUS_BASE
        in al, dx
        call print_hex8
        call print_eol
        pop ax
.row:
        mov si, text_spd
        call print
        mov al, bl
        call print_hex8
        mov al, ' '
        call print_char
        mov al, bh
        call print_hex8
.byte:
        mov al, ' '
        call print_char
        mov al, bh
        call smbus_read_byte
        call print_hex8
        inc bh
        test bh, 0x0F
        jnz .byte
        call print_eol
        cmp bh, 0x80
        jb .row
        inc bl
        cmp bl, 0x54
        jb .slave

.done:
        mov al, 'E'
        jmp stop

; Configuration address of bus 0, device bx, function cx into edi.
config_address:
        movzx edi, bx
        shl edi, 11
        push eax
        movzx eax, cx
        shl eax, 8
        or edi, eax
        or edi, 0x80000000
        pop eax
        ret

; Dword 0 of the function at edi into eax.
read_id:
        push dx
        mov eax, edi
        mov dx, 0xCF8
        out dx, eax
        mov dx, 0xCFC
        in eax, dx
        pop dx
        ret

; The 256 configuration bytes of the function at edi (device bx, function
; cx), one byte read each.
dump_function:
        push si
        xor si, si                      ; si = offset
.line:
        push si
        mov si, text_cfg
        call print
        pop si
        mov al, bl
        call print_hex8
        mov al, '.'
        call print_char
        mov al, cl
        add al, '0'
        call print_char
        mov al, ' '
        call print_char
        mov ax, si
        call print_hex8
.cfg_byte:
        mov al, ' '
        call print_char
        mov eax, edi
        mov dx, si
        and dl, 0xFC
        or al, dl
        mov dx, 0xCF8
        out dx, eax
        mov dx, si
        and dx, 3
        add dx, 0xCFC
        in al, dx
        call print_hex8
        inc si
        test si, 0x0F
        jnz .cfg_byte
        call print_eol
        cmp si, 0x100
        jb .line
        pop si
        ret

; SMBus byte-data read of offset al from slave bl: clear the status, command,
; address, start, wait while busy; the read runs at the data register. Data
; byte in al.
smbus_read_byte:
        push dx
        mov ah, al
        mov dx, SMBUS_BASE
        mov al, 0xFE
        out dx, al
        mov dx, SMBUS_BASE + 3
        mov al, ah
        out dx, al
        mov dx, SMBUS_BASE + 4
        mov al, bl
        shl al, 1
        or al, 1
        out dx, al
        mov dx, SMBUS_BASE + 2
        mov al, 0x48                    ; start, byte-data protocol
        out dx, al
        mov dx, SMBUS_BASE
        mov ah, 16
.busy:
        in al, dx
        test al, 1
        jz .ready
        dec ah
        jnz .busy
.ready:
        mov dx, SMBUS_BASE + 5
        in al, dx
        pop dx
        ret

print_hex32:
        push eax
        shr eax, 16
        call print_hex16
        pop eax
        jmp print_hex16

text_cfg:       db "CFG ", 0
text_cpuid:     db "CPUID1 ", 0
text_smb:       db "SMB ", 0
text_sst:       db "SST ", 0
text_spd:       db "SPD ", 0

%include "rom_common.inc"
