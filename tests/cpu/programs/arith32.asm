%define WIDTH 32
%include "common.inc"
%include "arith.inc"
