// The SIMD translator's frame: the step of (second byte, mandatory-prefix
// form), the translation-time checks, the run-time guards once per chain,
// the charge stages and the exits (simd.h).
#include "cpu/interp/simd/simd_guards.h"
#include "cpu/interp/simd/simd_int_steps.h"
#include "cpu/paging/paging.h"
#include "jit/cache/chain_builder.h"
#include "jit/decode/translation_state.h"
#include "jit/map0f/map0f.h"
#include "jit/onebyte/operands.h"
#include "jit/simd/simd.h"

namespace jit {

namespace {

// By form slot: 0 none, 1 66, 2 F3, 3 F2.
struct Slot {
    JitSimdStep step = nullptr;
    JitClass cls = JitClass::SseMove;
};
Slot s_steps[256][4] = {};
bool s_built = false;

int FormSlot(u8 prefixes) {
    switch (prefixes & 0x0D) {
    case 0x00: return 0;
    case 0x01: return 1;
    case 0x08: return 2;
    case 0x04: return 3;
    default: return -1;
    }
}

void Build() {
    JitRegisterSimdMoves();
    JitRegisterSimdVectorMoves();
    JitRegisterSimdState();
    JitRegisterSimdFloat();
    JitRegisterSimdConvertMmx();
    JitRegisterSimdInteger();
    s_built = true;
}

constexpr u64 kCr0Em = 1u << 2, kCr0Ts = 1u << 3, kCr4Osfxsr = 1u << 9;

// The guard's bit in JitEmittedChecks (0: planted every time) and routine.
u8 GuardBit(JitSimdGuard g) {
    switch (g) {
    case JitSimdGuard::Sse: return kJitCheckSse;
    case JitSimdGuard::SseFpu: return kJitCheckSseFpu;
    case JitSimdGuard::EnterMmx: return kJitCheckEnterMmx;
    case JitSimdGuard::Mmx: return kJitCheckMmx;
    case JitSimdGuard::MmxSse: return kJitCheckMmxSse;
    default: return 0;
    }
}

Routine GuardRoutine(JitSimdGuard g) {
    switch (g) {
    case JitSimdGuard::Sse: return AsRoutine(&X86SseGuard);
    case JitSimdGuard::SseFpu: return AsRoutine(&X86SseFpuGuard);
    case JitSimdGuard::EnterMmx: return AsRoutine(&X86EnterMmxState);
    case JitSimdGuard::Mmx: return AsRoutine(&X86MmxGuard);
    default: return AsRoutine(&X86MmxSseGuard);
    }
}

bool NeedsGuard(JitSimdGuard g) {
    if (g == JitSimdGuard::None) return false;
    const u8 bit = GuardBit(g);
    return bit == 0 || (g_jitTranslation.JitEmittedChecks & bit) == 0;
}

// The interpreter's body charges a fault at the guard (its checks, before
// the ModRM byte) 1 and the opcode's register column; at the memory access
// the address cycles, 1 and the memory column; a completion the form's
// cycles on top. The frame of the 0F map adds the entry of the column set
// here.
u32 Entry(u8 opcode, u8 column) { return g_x86.X86CycleTable[0x400 + 2u * opcode + column]; }

void ChargeNow(Emitter& e, i64 cycles) {
    if (cycles > 0) e.Sub(Rm(JIT_CELL(CpuCycleBudget)), 4, cycles);
    if (cycles < 0) e.Add(Rm(JIT_CELL(CpuCycleBudget)), 4, -cycles);
}

// The interpreter's checks at translation time; what fails is left to it
// (it raises the fault with its own charge). The guard repeats the CR0 and
// CR4 tests when the code runs.
bool Passes(JitSimdFeature feature, JitSimdRegs regs) {
    if (JitLocked() || !JitSimdFeatureOn(feature)) return false;
    if (regs == JitSimdRegs::None) return true;
    if (regs == JitSimdRegs::Xmm && !(g_x86.X86Cr4 & kCr4Osfxsr)) return false;
    return (g_x86.X86Cr0 & (kCr0Em | kCr0Ts)) == 0;
}

i64 GuardCharge(const JitSimdInsn& s) { return 1 + Entry(s.opcode, 0); }
i64 MemoryCharge(const JitSimdInsn& s) { return s.addressCycles + 1 + Entry(s.opcode, 1); }

}  // namespace

void JitSimdSetStep(u8 opcode, u8 forms, JitClass cls, JitSimdStep step) {
    for (int k = 0; k < 4; ++k) {
        if (forms & (1u << k)) s_steps[opcode][k] = Slot{step, cls};
    }
}

bool JitSimdFeatureOn(JitSimdFeature feature) {
    using X = x86simd::Feature;
    switch (feature) {
    case JitSimdFeature::Mmx: return x86simd::Has(X::kMmx);
    case JitSimdFeature::Sse: return x86simd::Has(X::kSse);
    case JitSimdFeature::Sse2: return x86simd::Has(X::kSse2);
    case JitSimdFeature::Sse3: return x86simd::Has(X::kSse3);
    case JitSimdFeature::MmxExtension: return x86simd::Has(X::kMmxExtension);
    case JitSimdFeature::Sse4a: return x86simd::Has(X::kSse4a);
    case JitSimdFeature::Ssse3: return x86simd::Has(X::kSsse3);
    case JitSimdFeature::Sse41: return x86simd::Has(X::kSse41);
    case JitSimdFeature::Sse42: return x86simd::Has(X::kSse42);
    case JitSimdFeature::Popcnt: return x86simd::Has(X::kPopcnt);
    case JitSimdFeature::Amd3DNow: return x86simd::Has(X::k3DNow);
    case JitSimdFeature::Amd3DNowExt: return x86simd::Has(X::k3DNowExtension);
    case JitSimdFeature::Clflush: return (g_x86.X86FeatureWords.leaf1Edx >> 19) & 1;
    case JitSimdFeature::None: return true;
    }
    return false;
}

JitStepResult JitSimdDecline(JitSimdInsn& s) {
    g_jitTranslation.JitEmittedChecks = s.checksBefore;
    s.result = JitLeaveToInterpreter(*s.insn);
    return s.result;
}

namespace {

// The SSE guard's tests in line (CR4.OSFXSR set, CR0.EM and TS clear),
// its routine out of line where one fails: the routine raises the fault.
void PlantSseGuard(Emitter& e) {
    static_assert(kCr4Osfxsr == 0x200 && (kCr0Em | kCr0Ts) == 0x0C);
    const Label slow = e.NewLabel(), done = e.NewLabel();
    e.Test(Rm(CellPlus(JIT_CELL(X86Cr4), 1)), 1, 0x02);
    e.Jcc(Cond::E, slow, Reach::Near);
    e.Test(Rm(JIT_CELL(X86Cr0)), 1, 0x0C);
    e.Jcc(Cond::Ne, slow, Reach::Near);
    e.BeginCold(done);
    const bool cold = e.InCold();
    const u32 before = JitBracketedCallCount();
    e.Bind(slow);
    JitCallRoutineBracketed(e, AsRoutine(&X86SseGuard));
    e.EndCold(done);
    e.Bind(done);
    JitMarkColdRejoin(e, cold, before);
}

}  // namespace

bool JitSimdChecks(JitSimdInsn& s, JitSimdFeature feature, JitSimdRegs regs, JitSimdGuard guard) {
    if (!Passes(feature, regs)) {
        JitSimdDecline(s);
        return false;
    }
    if (!NeedsGuard(guard)) return true;
    // The guard may fault: the instruction heads its block.
    if (!s.insn->firstInBlock) {
        s.result = JitStepResult::Refused;
        return false;
    }
    g_jitTranslation.JitEmittedChecks |= GuardBit(guard);
    if (guard == JitSimdGuard::Sse) {
        PlantSseGuard(*s.e);
    } else {
        JitCallRoutineBracketed(*s.e, GuardRoutine(guard));
    }
    s.guardPlanted = true;
    return true;
}

bool JitSimdBegin(JitSimdInsn& s, JitSimdFeature feature, JitSimdRegs regs, JitSimdGuard guard, JitSimdRm rm) {
    if (!Passes(feature, regs)) {
        JitSimdDecline(s);
        return false;
    }
    if (!PageFetchCodeByte(s.modrm)) {
        s.result = JitStepResult::Translated;  // the fetch fault is queued
        return false;
    }
    s.memory = (s.modrm >> 6) != 3;
    if ((rm == JitSimdRm::RegisterOnly && s.memory) || (rm == JitSimdRm::MemoryOnly && !s.memory)) {
        JitSimdDecline(s);
        return false;
    }
    // A guard may fault: the instruction heads its block. So does a memory
    // access, unless memory inside blocks is on; it ends its block
    // either way, so that the code after it, where a fault handler that
    // steps over it returns, is no byte of the chain a fault stopped.
    const bool memoryHere = !s.memory || s.insn->firstInBlock || !JitBlockMemoryDisabled();
    if (!memoryHere || (NeedsGuard(guard) && !s.insn->firstInBlock)) {
        s.result = JitStepResult::Refused;
        return false;
    }
    if (!JitSimdChecks(s, feature, regs, guard)) return false;
    if (!s.memory) return true;
    const u32 before = s.insn->extraCycles;
    // The address alone; the family reads or writes at its width.
    if (!JitDecodeRm(*s.insn, s.modrm, 4, &s.segment)) {
        s.result = JitStepResult::Translated;
        return false;
    }
    s.addressCycles = s.insn->extraCycles - before;
    return true;
}

void JitSimdBeforeFaultingCall(JitSimdInsn& s) {
    if (s.memoryCalled) return;
    // Past the guard: a fault here is charged as the interpreter charges one
    // at the access.
    if (s.guardPlanted) ChargeNow(*s.e, MemoryCharge(s) - GuardCharge(s));
    s.memoryCalled = true;
}

JitStepResult JitSimdDone(JitSimdInsn& s, u32 registerCycles, u32 memoryCycles) {
    JitInsn& insn = *s.insn;
    const u32 form = s.memory ? memoryCycles : registerCycles;
    const i64 completed = MemoryCharge(s) + form;
    // The block charges the first faulting call's charge; the rest behind
    // the last call.
    if (s.memoryCalled) {
        ChargeNow(*s.e, completed - MemoryCharge(s));
    } else if (s.guardPlanted) {
        ChargeNow(*s.e, completed - GuardCharge(s));
    }
    if (s.guardPlanted) {
        Jit0FSetColumn(0);
        insn.extraCycles = s.cyclesBefore + 1;
    } else {
        Jit0FSetColumn(1);
        insn.extraCycles = s.cyclesBefore + s.addressCycles + 1 + (s.memoryCalled ? 0 : form);
    }
    g_jitTranslation.X86CycleKind = s.memory ? 1 : 0;
    s.result = JitStepResult::Translated;
    return s.result;
}

JitStepResult JitTranslateTwoByteSimdOpcode(JitInsn& insn, u8 opcode) {
    if (!s_built) Build();
    JitSimdInsn s;
    s.insn = &insn;
    s.e = insn.e;
    s.opcode = opcode;
    s.checksBefore = g_jitTranslation.JitEmittedChecks;
    s.cyclesBefore = insn.extraCycles;
    const int slot = FormSlot(g_x86.X86PrefixFlags);
    if (opcode == 0x38 || opcode == 0x3A) {
        if (slot < 0) return JitSimdDecline(s);
        s.form = static_cast<JitSimdForm>(g_x86.X86PrefixFlags & 0x0D);
        return JitTranslateThreeByteSimd(s, opcode == 0x38 ? 0 : 256);
    }
    // EMMS takes every prefix mix as its plain form.
    const Slot& step = s_steps[opcode][opcode == 0x77 ? 0 : slot < 0 ? 0 : slot];
    if ((slot < 0 && opcode != 0x77) || step.step == nullptr || JitClassDisabled(step.cls)) return JitSimdDecline(s);
    s.form = static_cast<JitSimdForm>(g_x86.X86PrefixFlags & 0x0D);
    const JitStepResult r = step.step(s);
    if (r != JitStepResult::Translated || g_x86.X86InstructionAborted) g_jitTranslation.JitEmittedChecks = s.checksBefore;
    return r;
}

}  // namespace jit
