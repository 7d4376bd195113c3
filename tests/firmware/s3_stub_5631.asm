; The stand-in video BIOS of the ViRGE card: s3_stub.asm with the device
; id 5631h in its PCI data structure.
%define DEVICE 0x5631
%include "s3_stub.asm"
