// The shifts by an immediate count (0F 71-73 register forms; the memory
// forms and the members without an operation are the interpreter's #UD).
// The count is known when the code is emitted: a count that moves every
// bit out of a logical shift's lanes clears the register, a count of 0
// leaves it, a logical qword shift is one host shift per lane; the rest
// (arithmetic shifts, word and dword lanes, the byte shifts) call the
// interpreter's routine.
#include "cpu/interp/simd/simd_helpers_int.h"
#include "cpu/paging/paging.h"
#include "jit/simd/int.h"

namespace jit {

namespace {

using Helper = void (*)();

struct Group {
    u8 laneBits;
    Helper mmx[8];
    Helper xmm[8];
};

constexpr Group kWords = {
    16,
    {nullptr, nullptr, X86SimdPsrlwImmMm, nullptr, X86SimdPsrawImmMm, nullptr, X86SimdPsllwImmMm, nullptr},
    {nullptr, nullptr, X86SimdPsrlwImmXmm, nullptr, X86SimdPsrawImmXmm, nullptr, X86SimdPsllwImmXmm, nullptr},
};
constexpr Group kDwords = {
    32,
    {nullptr, nullptr, X86SimdPsrldImmMm, nullptr, X86SimdPsradImmMm, nullptr, X86SimdPslldImmMm, nullptr},
    {nullptr, nullptr, X86SimdPsrldImmXmm, nullptr, X86SimdPsradImmXmm, nullptr, X86SimdPslldImmXmm, nullptr},
};
constexpr Group kQwords = {
    64,
    {nullptr, nullptr, X86SimdPsrlqImmMm, nullptr, nullptr, nullptr, X86SimdPsllqImmMm, nullptr},
    {nullptr, nullptr, X86SimdPsrlqImmXmm, X86SimdPsrldqXmm, nullptr, nullptr, X86SimdPsllqImmXmm, X86SimdPslldqXmm},
};

JitStepResult ShiftImmediate(JitSimdInsn& s) {
    const Group& g = s.opcode == 0x71 ? kWords : s.opcode == 0x72 ? kDwords : kQwords;
    const bool mmx = s.form == JitSimdForm::None;
    const JitSimdRegs regs = mmx ? JitSimdRegs::Mmx : JitSimdRegs::Xmm;
    const JitSimdFeature feature = mmx ? JitSimdFeature::Mmx : JitSimdFeature::Sse2;
    // The interpreter's checks come before the ModRM byte.
    if (!JitSimdChecks(s, feature, regs, JitSimdGuard::None)) return s.result;
    if (!PageFetchCodeByte(s.modrm)) return s.result = JitStepResult::Translated;  // the fetch fault is queued
    const u8 op = s.Reg();
    const Helper helper = (mmx ? g.mmx : g.xmm)[op];
    if ((s.modrm >> 6) != 3 || helper == nullptr) return JitSimdDecline(s);
    if (!JitSimdChecks(s, feature, regs, mmx ? JitSimdGuard::EnterMmx : JitSimdGuard::Sse)) return s.result;
    u8 count = 0;
    if (!JitSimdFetchImm(s, &count)) return s.result;
    const Cell dst = JitSimdRmCell(s, regs);
    const u8 bytes = mmx ? 8 : 16;
    Emitter& e = *s.e;
    const bool logical = op == 2 || op == 6;
    if (logical && count >= g.laneBits) {
        JitSimdZero(e, dst, bytes);
    } else if (logical && count == 0) {
        // Nothing moves.
    } else if (logical && g.laneBits == 64) {
        for (u8 k = 0; k < bytes; k += 8) {
            if (op == 2) {
                e.Shr(Rm(CellPlus(dst, k)), 8, count);
            } else {
                e.Shl(Rm(CellPlus(dst, k)), 8, count);
            }
        }
    } else {
        JitSimdCallImm(s, AsRoutine(helper), dst, dst, count);
        return JitSimdDone(s, 0, 0);
    }
    if (mmx) JitSimdMarkMmx(e, dst);
    return JitSimdDone(s, 0, 0);
}

}  // namespace

void JitRegisterSimdIntShifts() {
    for (u8 op : {0x71, 0x72, 0x73}) {
        JitSimdSetStep(op, kJitSimdNone, JitClass::Mmx, ShiftImmediate);
        JitSimdSetStep(op, kJitSimd66, JitClass::SseInt, ShiftImmediate);
    }
}

}  // namespace jit
