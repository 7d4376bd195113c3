// The disassembler's rate over guest code and random bytes, beside objdump's
// (bench_dasm.cpp).
#pragma once

// only: the mode whose name starts so ("16", "32", "64"), or all.
int BenchDasm(const char* only = nullptr);
