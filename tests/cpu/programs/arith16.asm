%define WIDTH 16
%include "common.inc"
%include "arith.inc"
