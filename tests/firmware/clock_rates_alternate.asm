; The clock rates ROM whose waits alternate between HLT and busy loops.
%define ALTERNATE
%include "clock_rates.asm"
