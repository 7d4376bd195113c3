; Hard-disk boot image of 10,653,696 bytes for a ViRGE card: the boot sector
; finds the card (vendor 5333h) on PCI bus 0, takes its base register 0,
; goes to flat real mode and, through the register block at base + 16 MB,
; starts a BitBLT of 256 x 256 pixels (strides 0) and reads the subsystem
; status at once: bit 13 (engine idle) clear, then set after some polls.
; The time stamps around that first command (start to idle: T1) and around
; 20 more written back to back (T20) follow: T20 of at least 10 x T1 (each
; waits for the one before) gives 'B' on E9h; the engine idle straight
; after the write 'I', never idle 'W', the 20 commands quicker 'Q'. No card
; or base: 'N'.

kCommand equ 0xCC << 17 | 3 << 25           ; source copy, both steps positive

%include "s3_register_block.inc"
        mov dword [fs:ebx + 0xA4E4], 0                    ; strides 0
        mov dword [fs:ebx + 0xA504], 255 << 16 | 256      ; 256 x 256
        mov dword [fs:ebx + 0xA508], 0
        mov dword [fs:ebx + 0xA50C], 0
        rdtsc
        mov esi, eax
        mov dword [fs:ebx + 0xA500], kCommand
        test dword [fs:ebx + 0x8504], 0x2000
        jnz .idle_at_once
        mov ecx, 10000000
.poll:
        test dword [fs:ebx + 0x8504], 0x2000
        jnz .idle
        dec ecx
        jnz .poll
        mov al, 'W'
        jmp .report
.idle:
        rdtsc
        sub eax, esi
        mov edi, eax                                      ; T1
        rdtsc
        mov esi, eax
        mov ecx, 20
.again:
        mov dword [fs:ebx + 0xA500], kCommand
        dec ecx
        jnz .again
        rdtsc
        sub eax, esi                                      ; T20
        imul edi, edi, 10
        cmp eax, edi
        jb .quick
        mov al, 'B'
        jmp .report
.quick:
        mov al, 'Q'
        jmp .report
.idle_at_once:
        mov al, 'I'
.report:
        out 0xE9, al
        jmp halt
        S3_BOOT_END
