; Hard-disk boot image of 10,653,696 bytes for a ViRGE card: the boot sector
; finds the card (vendor 5333h) on PCI bus 0, takes its base register 0,
; goes to flat real mode, and through the register block at base + 16 MB
; starts a host-data BitBLT of 3 x 2 pixels to (5, 7) with a line pitch of
; 16 bytes, sends its first doubleword A1B2C3D4h and stops there with 'S'
; on E9h, the transfer waiting for the rest. No card or base: 'N'.

%include "s3_register_block.inc"
        mov dword [fs:ebx + 0xA4E4], 16 << 16             ; destination pitch 16
        mov dword [fs:ebx + 0xA504], 2 << 16 | 2          ; width 3, height 2
        mov dword [fs:ebx + 0xA50C], 5 << 16 | 7          ; destination (5, 7)
        mov dword [fs:ebx + 0xA500], 1 << 7 | 1 << 11 | 1 << 12 | 0xCC << 17
        mov dword [fs:ebx], 0xA1B2C3D4                    ; the image data port
        mov al, 'S'
        out 0xE9, al
        jmp halt
        S3_BOOT_END
