; Hard-disk boot image of 10,653,696 bytes for a ViRGE card: the boot sector
; finds the card (vendor 5333h) on PCI bus 0, takes its base register 0,
; goes to flat real mode and, with one byte written to the register block's
; mirror of port 3C4h (base + 16 MB + 83C4h), selects sequencer register 2.
; Port 3C4h and the mirror then both read 02h: 'M' on E9h; else 'F'. No
; card or base: 'N'.

%include "s3_register_block.inc"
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
        S3_BOOT_END
