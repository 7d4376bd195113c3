%define WIDTH 32
%include "simd.inc"
