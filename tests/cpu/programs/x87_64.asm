%define WIDTH 64
%include "x87.inc"
