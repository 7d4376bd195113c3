%define WIDTH 64
%include "simd.inc"
