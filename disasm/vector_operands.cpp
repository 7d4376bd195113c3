// MMX and XMM register names, the 128-bit r/m operand and the r/m
// formatters that never read their operand.
#include <cstring>

#include "cpu/core/x86_cpu.h"
#include "cpu/paging/paging.h"
#include "cpu/system/system.h"

namespace emu {

namespace {

constexpr const char* kMmxNames[8] = {"MM0", "MM1", "MM2", "MM3", "MM4", "MM5", "MM6", "MM7"};
constexpr const char* kXmmNames[16] = {"XMM0", "XMM1", "XMM2",  "XMM3",  "XMM4",  "XMM5",  "XMM6",  "XMM7",
                                       "XMM8", "XMM9", "XMM10", "XMM11", "XMM12", "XMM13", "XMM14", "XMM15"};

}  // namespace

bool CX86CpuDebug::DasmMmxRegName(DasmText& out, u8 modrm, bool useRm) {
    const u32 n = useRm ? (modrm & 7u) : ((modrm >> 3) & 7u);
    out.Assign(kMmxNames[n]);
    decode.srcOperand = X86GetMmxRegister(n);
    return true;
}

bool CX86CpuDebug::DasmXmmRegName(DasmText& out, u8 modrm, bool useRm) {
    const u32 n = useRm ? ((modrm & 7u) | decode.rexB) : (((modrm >> 3) & 7u) | decode.rexR);
    out.Assign(kXmmNames[n & 15]);
    decode.srcOperand = X86GetVecRegister(n);
    return true;
}

bool CX86CpuDebug::DasmFormatRmXmmValue(DasmText& out, u8 modrm, u32& cycles, bool read, i32 immLen) {
    DasmDecodeState& d = decode;
    if (!DasmFormatRm(out, modrm, cycles, false, immLen, 32)) return false;
    if (!d.memOperandFlag) {
        const u32 n = (modrm & 7u) | d.rexB;
        out.Assign(kXmmNames[n & 15]);
        d.dstOperand = X86GetVecRegister(n);
        return true;
    }
    u8* scratch = X86GetVecScratch1();
    d.dstOperand = scratch;
    if (!read) return true;
    // Two eight-byte reads; the first half may land when the second fails.
    u64 low, high;
    if (X86LongSubMode > 0) {
        if (!PageProbeReadQwordLinear(d.memOperandLinear, &low)) return false;
        std::memcpy(scratch, &low, 8);
        if (!PageProbeReadQwordLinear(d.memOperandLinear + 8, &high)) return false;
    } else {
        if (!PageProbeReadQword(d.memOperandSegment, d.memOperandOffset, &low)) return false;
        std::memcpy(scratch, &low, 8);
        if (!PageProbeReadQword(d.memOperandSegment, d.memOperandOffset + 8, &high)) return false;
    }
    std::memcpy(scratch + 8, &high, 8);
    return true;
}

bool CX86CpuDebug::DasmFormatRmXmmDefault(DasmText& out, u8 modrm, u32& cycles, i32 immLen) {
    return DasmFormatRmXmmValue(out, modrm, cycles, false, immLen);
}
bool CX86CpuDebug::DasmFormatRmByteDefault(DasmText& out, u8 modrm, u32& cycles, i32 immLen) {
    return DasmFormatRm(out, modrm, cycles, false, immLen, 8);
}
bool CX86CpuDebug::DasmFormatRmWordDefault(DasmText& out, u8 modrm, u32& cycles, i32 immLen) {
    return DasmFormatRm(out, modrm, cycles, false, immLen, 16);
}
bool CX86CpuDebug::DasmFormatRmDwordDefault(DasmText& out, u8 modrm, u32& cycles, i32 immLen) {
    return DasmFormatRm(out, modrm, cycles, false, immLen, 32);
}
bool CX86CpuDebug::DasmFormatRmQwordDefault(DasmText& out, u8 modrm, u32& cycles, i32 immLen) {
    return DasmFormatRm(out, modrm, cycles, false, immLen, 64);
}

}  // namespace emu
