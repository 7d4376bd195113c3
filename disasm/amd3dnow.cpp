// 3DNow! (0F 0F ModRM [SIB] [displacement] suffix) on the AMD models: the
// suffix names the instruction after the operand; the memory qword is read
// only once the suffix named one the processor runs.
#include <cstring>

#include "cpu/core/x86_cpu.h"
#include "cpu/paging/paging.h"
#include "cpu/interp/simd/simd_helpers_3dnow.h"
#include "cpu/interp/simd/simd_int_steps.h"

namespace emu {

namespace {

struct SuffixRow {
    u8 suffix;
    const char* format;
};

constexpr SuffixRow kSuffixes[] = {
    {0x0C, "PI2FW %s,%s"},    {0x0D, "PI2FD %s,%s"},    {0x1C, "PF2IW %s,%s"},    {0x1D, "PF2ID %s,%s"},
    {0x8A, "PFNACC %s,%s"},   {0x8E, "PFPNACC %s,%s"},  {0x90, "PFCMPGE %s,%s"},  {0x94, "PFMIN %s,%s"},
    {0x96, "PFRCP %s,%s"},    {0x97, "PFRSQRT %s,%s"},  {0x9A, "PFSUB %s,%s"},    {0x9E, "PFADD %s,%s"},
    {0xA0, "PFCMPGT %s,%s"},  {0xA4, "PFMAX %s,%s"},    {0xA6, "PFRCPIT1 %s,%s"}, {0xA7, "PFRSQIT1 %s,%s"},
    {0xAA, "PFSUBR %s,%s"},   {0xAE, "PFACC %s,%s"},    {0xB0, "PFCMPEQ %s,%s"},  {0xB4, "PFMUL %s,%s"},
    {0xB6, "PFRCPIT2 %s,%s"}, {0xB7, "PMULHRW %s,%s"},  {0xBB, "PSWAPD %s,%s"},   {0xBF, "PAVGUSB %s,%s"},
};

struct SuffixIndex {
    const char* format[256] = {};
    bool twice = false;
};

consteval SuffixIndex BuildIndex() {
    SuffixIndex index;
    for (const SuffixRow& row : kSuffixes) {
        if (index.format[row.suffix]) index.twice = true;
        index.format[row.suffix] = row.format;
    }
    return index;
}

constexpr SuffixIndex kIndex = BuildIndex();
static_assert(!kIndex.twice, "a 3DNow! suffix named twice");

// The processor's answer for the suffix: an operation, with its CPUID bit
// (3DNow! or its extensions) set.
bool ProcessorRuns(u8 suffix) {
    const x86simd::Amd3DNowOp op = x86simd::Amd3DNowOpOf(suffix);
    if (!op.helper) return false;
    return x86simd::Has(op.extension ? x86simd::Feature::k3DNowExtension : x86simd::Feature::k3DNow);
}

}  // namespace

bool CX86CpuDebug::Dasm3DNowOpcode(u32& cycles, DasmText& insn) {
    DasmDecodeState& d = decode;
    u8 modrm, suffix;
    if (!DasmFetchByteHex(&modrm)) {
        insn.Assign("0F 0F...");
        return false;
    }
    d.modrm = modrm;
    common::CNarrowString rm, reg;
    // The suffix follows the operand: a RIP-relative address counts it.
    if (!DasmFormatRmQwordValue(rm, modrm, cycles, false, 1)) return false;
    if (!d.memOperandFlag) {
        DasmMmxRegName(rm, modrm, true);
        d.dstOperand = d.srcOperand;
    }
    if (!DasmFetchByteHex(&suffix)) {
        insn.Assign("0F 0F...");
        return false;
    }
    const char* format = kIndex.format[suffix];
    if (!format || !ProcessorRuns(suffix)) return false;
    if (d.memOperandFlag) {
        u64 value;
        const bool read = X86LongSubMode > 0 ? PageProbeReadQwordLinear(d.memOperandLinear, &value)
                                             : PageProbeReadQword(d.memOperandSegment, d.memOperandOffset, &value);
        if (!read) return false;
        std::memcpy(d.dstOperand, &value, 8);
    }
    DasmMmxRegName(reg, modrm, false);
    insn.Format(format, reg.GetNarrowText(), rm.IsEmpty() ? "mmxr/m64" : rm.GetNarrowText());
    return true;
}

}  // namespace emu
