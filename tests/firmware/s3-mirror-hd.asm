; Hard-disk boot image of 10,653,696 bytes for a ViRGE card: the boot sector
; finds the card (vendor 5333h) on PCI bus 0, takes its base register 0,
; goes to flat real mode and, with one byte written to the register block's
; mirror of port 3C4h (base + 16 MB + 83C4h), selects sequencer register 2.
; Port 3C4h and the mirror then both read 02h: 'M' on E9h; else 'F'. No
; card or base: 'N'.

        bits 16
        org 0x7C00

boot:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 0x7C00
        cld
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
        lea eax, [ecx + 0x10]
        mov dx, 0xCF8
        out dx, eax
        mov dx, 0xCFC
        in eax, dx
        and eax, 0xFFFFFFF0
        jz failed
        add eax, 0x1000000               ; the register block
        mov ebx, eax
        ; Flat real mode: FS keeps a 4 GB limit from a protected-mode load.
        lgdt [gdt_pointer]
        mov eax, cr0
        or al, 1
        mov cr0, eax
        jmp .pm
.pm:
        mov ax, 8
        mov fs, ax
        mov eax, cr0
        and al, 0xFE
        mov cr0, eax
        jmp 0:.real
.real:
        xor ax, ax
        mov fs, ax
        mov byte [fs:ebx + 0x83C4], 0x02  ; sequencer index through the mirror
        mov dx, 0x3C4
        in al, dx
        cmp al, 0x02
        jne mismatch
        mov al, [fs:ebx + 0x83C4]
        cmp al, 0x02
        jne mismatch
        mov al, 'M'
        out 0xE9, al
        jmp halt
mismatch:
        mov al, 'F'
        out 0xE9, al
        jmp halt
failed:
        mov al, 'N'
        out 0xE9, al
halt:
        cli
        hlt
        jmp halt

        align 8
gdt:
        dq 0
        dq 0x00CF92000000FFFF           ; flat data, 4 GB
gdt_pointer:
        dw gdt_pointer - gdt - 1
        dd gdt

        times 510 - ($ - $$) db 0
        dw 0xAA55
        times 306 * 4 * 17 * 512 - ($ - $$) db 0
