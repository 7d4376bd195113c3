; Boot-sector loop: per iteration ADD, XOR, ROL by an immediate, a store,
; a load, ADD, DEC, JNZ; the count is the dword at 0x7DF0. Built with
; -DPAGED it first enters 32-bit protected mode with paging on (the first
; 4 MB mapped one to one). At the end it writes "Shutdown" to port 0x8900
; (the exit request of emulators that offer one; nothing answers it here)
; and halts with interrupts off.
        org 0x7C00
        bits 16
start:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 0x7000
%ifdef PAGED
        ; page directory at 0x2000, one table at 0x3000
        mov di, 0x2000
        mov cx, 0x800
        xor eax, eax
        rep stosd
        mov dword [0x2000], 0x3007
        mov di, 0x3000
        mov eax, 7
        mov cx, 1024
.fill:  stosd
        add eax, 0x1000
        loop .fill
        lgdt [gdtr]
        mov eax, 0x2000
        mov cr3, eax
        mov eax, cr0
        or eax, 0x80000001
        mov cr0, eax
        jmp 0x08:prot
        bits 32
prot:
        mov ax, 0x10
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov esp, 0x7000
%endif
        mov ecx, [count]
        xor eax, eax
        mov ebx, 0x12345
        xor edx, edx
loop:
        add eax, ebx
        xor edx, eax
        rol edx, 5
        mov [0x6000], edx
        mov esi, [0x6000]
        add ebx, esi
        dec ecx
        jnz loop
        mov [0x6004], eax
        mov dx, 0x8900
        mov esi, shutdown
        mov ecx, 8
.out:   mov al, [esi]
        out dx, al
        inc esi
        dec ecx
        jnz .out
        cli
        hlt
        jmp $-2
shutdown: db "Shutdown"
%ifdef PAGED
        align 8
gdt:    dq 0
        dq 0x00CF9B000000FFFF
        dq 0x00CF93000000FFFF
gdtr:   dw 23
        dd gdt
%endif
        times 0x1F0 - ($ - $$) db 0
count:  dd 1000
        times 510 - ($ - $$) db 0
        dw 0xAA55
