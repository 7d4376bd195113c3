%define WIDTH 32
%include "x87.inc"
