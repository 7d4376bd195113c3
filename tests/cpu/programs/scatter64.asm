; Floppy boot program of the data-working-set workload: booted by the
; firmware, it loads its second stage, enters 64-bit mode with the first
; 64 MB mapped by 4 KB pages (CPL 0, interrupts off), prints a start line on
; COM1, then runs `count` passes (the dword at 0x7DF0) over the 16 MB at
; 16 MB, each pass a qword load, a qword store and a dword add to memory:
;   mode 0 (the byte at 0x7DF4): at addresses drawn by a 64-bit LCG, so
;     that every access lands on another 4 KB page, mostly;
;   mode 1: the same instructions at consecutive qwords.
; Then it prints the sum of the loaded qwords in hex and the end marker:
;   ZAN-SCATTER-START
;   scatter: sum=XXXXXXXXXXXXXXXX ZAN-SCATTER-END
; writes "Shutdown" to port 8900h (the exit request of emulators that offer
; one) and halts. 14 instructions a pass in either mode.
        org 0x7C00
        bits 16

COM1    equ 0x3F8
BOOT_PML4 equ 0x1000
TABLES  equ 0x100000            ; PML4, PDPT, PD, then 32 page tables
REGION  equ 0x1000000
MASK    equ 0xFFFFF8

start:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 0x7000
        cld
        ; The second stage: 8 sectors from sector 2 to 7E00h (DL as booted).
        mov ax, 0x0208
        mov bx, 0x7E00
        mov cx, 0x0002
        xor dh, dh
        int 0x13
        jc halt16
        jmp stage2
halt16: hlt
        jmp halt16

        times 0x1F0 - ($ - $$) db 0
count:  dd 20000000
mode:   db 0
        times 510 - ($ - $$) db 0
        dw 0xAA55

stage2:
        ; 115200 baud, 8 data bits, FIFOs on, DTR and RTS.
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
        ; A20 on (port 92h).
        in al, 0x92
        or al, 2
        and al, 0xFE
        out 0x92, al
        ; Boot tables at 1000h: the first 64 MB in 2 MB pages.
        mov di, BOOT_PML4
        mov cx, 0x3000 / 4
        xor eax, eax
        rep stosd
        mov dword [BOOT_PML4], BOOT_PML4 + 0x1003
        mov dword [BOOT_PML4 + 0x1000], BOOT_PML4 + 0x2003
        mov di, BOOT_PML4 + 0x2000
        mov eax, 0x83
        mov cx, 32
.pde:   mov [di], eax
        add eax, 0x200000
        add di, 8
        loop .pde
        mov eax, 0x20               ; CR4.PAE
        mov cr4, eax
        mov eax, BOOT_PML4
        mov cr3, eax
        mov ecx, 0xC0000080         ; EFER.LME
        rdmsr
        or eax, 0x100
        wrmsr
        lgdt [gdt_pointer]
        mov eax, cr0
        or eax, 0x80000001
        mov cr0, eax
        jmp 0x08:long_entry

        bits 64
long_entry:
        mov ax, 0x10
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov rsp, 0x7000
        ; The 4 KB tables of the first 64 MB.
        mov edi, TABLES
        mov ecx, (3 + 32) * 0x1000 / 8
        xor eax, eax
        rep stosq
        mov qword [abs TABLES], TABLES + 0x1003
        mov qword [abs TABLES + 0x1000], TABLES + 0x2003
        mov edi, TABLES + 0x2000
        mov eax, TABLES + 0x3003
        mov ecx, 32
.pd:    mov [rdi], rax
        add eax, 0x1000
        add rdi, 8
        loop .pd
        mov edi, TABLES + 0x3000
        mov eax, 3
        mov ecx, 32 * 512
.pt:    mov [rdi], rax
        add eax, 0x1000
        add rdi, 8
        loop .pt
        mov eax, TABLES
        mov cr3, rax
        lea rsi, [rel start_line]
        call print
        mov r8, 0x5851F42D4C957F2D  ; the LCG's multiplier and increment
        mov r9, 0x14057B7EF767814F
        mov r10, REGION
        mov rsi, 0x853C49E6748FEA9B
        mov ecx, [rel count]
        mov eax, 1
        xor edi, edi
        cmp byte [rel mode], 0
        jne .sequential
.random:
        imul rsi, r8
        add rsi, r9
        mov rdx, rsi
        shr rdx, 40
        and edx, MASK
        add rax, [r10 + rdx]
        mov rdx, rsi
        shr rdx, 16
        and edx, MASK
        mov [r10 + rdx], rax
        add [r10 + rdi], eax
        mov edi, edx
        dec ecx
        jnz .random
        jmp .done
.sequential:
        imul rsi, r8
        add rsi, r9
        lea edx, [rdi + 8]
        and edx, MASK
        add rax, [r10 + rdi]
        mov [r10 + rdx], rsi
        nop
        nop
        nop
        nop
        add [r10 + rdi], eax
        mov edi, edx
        dec ecx
        jnz .sequential
.done:
        lea rdi, [rel hex_sum]
        mov ecx, 16
.digit: rol rax, 4
        mov bl, al
        and bl, 0x0F
        add bl, '0'
        cmp bl, '9'
        jbe .store
        add bl, 'A' - '9' - 1
.store: mov [rdi], bl
        inc rdi
        loop .digit
        lea rsi, [rel end_line]
        call print
        mov dx, 0x8900
        lea rsi, [rel shutdown]
        mov ecx, 8
.out:   lodsb
        out dx, al
        loop .out
.halt:  hlt
        jmp .halt

; Sends the zero-ended text at RSI out of COM1, each byte once the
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

        align 8
gdt:    dq 0
        dq 0x00AF9A000000FFFF       ; 08h: 64-bit code
        dq 0x00CF92000000FFFF       ; 10h: data
gdt_pointer:
        dw 3 * 8 - 1
        dd gdt

start_line: db "ZAN-SCATTER-START", 13, 10, 0
end_line:   db "scatter: sum="
hex_sum:    db "0000000000000000 ZAN-SCATTER-END", 13, 10, 0
shutdown:   db "Shutdown"
        times 9 * 512 - ($ - $$) db 0
