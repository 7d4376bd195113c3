// 0F 0F ModRM [SIB] [displacement] suffix: the 3DNow! instructions of the
// AMD models. The operand is decoded first (the suffix byte follows it, so
// a RIP-relative address counts it), then the suffix picks the operation;
// the checks follow, then the MMX transition, then the memory qword is
// read: a fault of that read leaves the transition made and every MMX
// register unchanged. 5 cycles and flag class 7 on completion.
#include "cpu/interp/map0f/map0f.h"
#include "cpu/interp/simd/simd.h"
#include "cpu/interp/simd/simd_helpers_3dnow.h"
#include "cpu/interp/simd/simd_int_steps.h"

namespace {

using namespace x86simd;

constexpr u32 kCycles = 5;

bool Run(u32* cycles) {
    u8 modrm = 0, suffix = 0;
    if (!FetchModrm(&modrm) || !X86DecodeRm<32>(modrm, cycles, false, 1)) return false;
    if (!X86FetchCodeByte(suffix)) return false;
    const Amd3DNowOp op = Amd3DNowOpOf(suffix);
    if (!op.helper) return X86InstructionAborted ? false : Refuse();
    if (!MmxChecks(op.extension ? Feature::k3DNowExtension : Feature::k3DNow)) return false;
    const u8* source = MmxSlot(RmField(modrm));
    if (X86RmIsMemory()) {
        if (!X86ReadQwordOperand()) return false;
        source = g_x86.X86Operand.value;
    }
    Compute(op.helper, MmxSlot(RegField(modrm)), source);
    return true;
}

}  // namespace

bool X86Interpret3DNow(u32, u32* cycles) {
    if (!Run(cycles)) return X86SimdFail(cycles);
    X86RecordFlagClass(kFlagClassNoFlags);
    *cycles += kCycles;
    return true;
}
