; The HLT probe with POST code 09h.
%define POST_CODE 0x09
%include "board_probe_hlt_c1.asm"
