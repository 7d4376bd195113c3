// The three-byte maps 0F 38 and 0F 3A, entered after the second byte with
// the mandatory-prefix form chosen: the third byte picks the interpreter's
// row, and a vector form of the SSSE3 and SSE4 families translates as the
// interpreter's generic bodies run it (destination the reg register, source
// the r/m register or memory read at the row's width, the imm8 of the 0F 3A
// map after it): a call of the row's own operation. MOVNTDQA is a 16-byte
// load copied inline; PTEST (SSE4.1), PSHUFB (XMM and MMX registers),
// PALIGNR of XMM registers (SSSE3) and the string compares PCMPESTRI/M and
// PCMPISTRI/M (SSE4.2) are the host's own instructions where the host has
// the feature. The extracts, inserts and sign/zero extensions, CRC32,
// MOVBE, INVEPT and INVVPID, and whatever no row names, are the
// interpreter's.
#include <array>
#include <utility>

#include "cpu/interp/simd/map38_3a_rows.h"
#include "jit/emit/address.h"
#include "jit/map0f/map0f.h"
#include "jit/onebyte/flags.h"
#include "jit/simd/simd.h"

namespace jit {

namespace {

// The routine generated code calls: the row's operation on the helper
// protocol's operands (X86HelperDest, X86HelperSource, the low byte of
// X86JumpTarget).
// (A row without an operation gets no routine: RoutineOfRow tests the row,
// as a function's address is no constant where null checks are kept.)
template <x86simd::Operation Op>
void RunOperation() noexcept {
    if (Op != nullptr)
        Op(static_cast<u8*>(g_x86.X86HelperDest), static_cast<const u8*>(g_x86.X86HelperSource),
           static_cast<u8>(g_x86.X86JumpTarget));
}

template <x86simd::Operation Op>
Routine RoutineOf() {
    return AsRoutine(&RunOperation<Op>);
}

// A fragment of rows and the routine of each of its rows.
template <const auto& Rows, std::size_t... I>
std::array<Routine, sizeof...(I)> RoutinesOf(std::index_sequence<I...>) {
    return {RoutineOf<Rows[I].operation>()...};
}

template <const auto& Rows>
Routine FindIn(const X86ThreeByteRow* row) {
    static const auto routines = RoutinesOf<Rows>(std::make_index_sequence<std::size(Rows)>());
    const X86ThreeByteRow* first = &Rows[0];
    if (row < first || row >= first + std::size(Rows)) return nullptr;
    return routines[static_cast<std::size_t>(row - first)];
}

Routine RoutineOfRow(const X86ThreeByteRow* row) {
    if (row == nullptr || row->operation == nullptr) return nullptr;
    if (const Routine r = FindIn<x86ssse3::kRows>(row)) return r;
    return FindIn<x86sse4::kRows>(row);
}

// The keys (map | third byte) that translate; the rest are declined before
// any check.
bool Translated(u32 key) {
    if (key <= 0x0B || (key >= 0x1C && key <= 0x1E)) return true;  // SSSE3
    switch (key) {
    case 0x10: case 0x14: case 0x15: case 0x17: case 0x28: case 0x29: case 0x2A: case 0x2B: case 0x37:
    case 0x140: case 0x141: case 0x142: case 0x144: return true;
    default: break;
    }
    return (key >= 0x38 && key <= 0x41) || (key >= 0x108 && key <= 0x10F) || (key >= 0x160 && key <= 0x163);
}

// MOVNTDQA: memory only (a register is the interpreter's #UD), read into
// the scratch buffer and copied into XMM(reg); the non-temporal hint
// changes nothing.
JitStepResult Movntdqa(JitSimdInsn& s, const X86ThreeByteRow& row) {
    if (JitClassDisabled(JitClass::SseMove) || !X86SimdFeatureOn(row.feature)) return JitSimdDecline(s);
    if (!JitSimdBegin(s, JitSimdFeature::None, JitSimdRegs::Xmm, JitSimdGuard::Sse, JitSimdRm::MemoryOnly))
        return s.result;
    const Cell loaded = JitSimdRead(s, 16);
    JitSimdCopy(*s.e, JitSimdRegCell(s, JitSimdRegs::Xmm), loaded, 16);
    return JitSimdDone(s, 0, 0);
}

// PTEST on the host: ZF and CF as the guest's, OF, SF, AF and PF 0, as the
// interpreter's operation leaves them; only the flags read later are kept.
bool HostHasSse41() {
    static const bool on = __builtin_cpu_supports("sse4.1");
    return on;
}

void EmitPtest(Emitter& e, Cell dest, Cell source) {
    const u16 live = JitComputeLiveFlags(kJitFlagsAll);
    JitSupersedeFlags(e, kJit0FFlags, kJitFlagsAll);
    e.Movdqu(Xmm{0}, dest);
    e.Ptest(Xmm{0}, source);
    JitEmitFlagWriteBack(e, live, kJit0FFlags);
}

// The host's features, read once.
bool HostHasSsse3() {
    static const bool on = __builtin_cpu_supports("ssse3");
    return on;
}

bool HostHasSse42() {
    static const bool on = __builtin_cpu_supports("sse4.2");
    return on;
}

// PSHUFB and PALIGNR of XMM registers on host XMM0: dest := dest op source
// (the register images and the scratch buffer are 16-byte aligned).
void EmitShuffle(Emitter& e, u32 key, Cell dest, Cell source, u8 imm) {
    e.Movdqu(Xmm{0}, dest);
    if (key == 0x00) {
        e.Pshufb(Xmm{0}, source);
    } else {
        e.Palignr(Xmm{0}, source, imm);
    }
    e.Movdqu(dest, Xmm{0});
}

// PSHUFB of MMX registers: the destination in both qwords of XMM0, so that
// the host's index bits 0-3 pick what the guest's bits 0-2 pick; bit 7
// zeroes the byte on both.
void EmitShuffleMmx(Emitter& e, Cell dest, Cell source) {
    e.MovqLoad(Xmm{0}, dest);
    e.Punpcklqdq(Xmm{0}, Xmm{0});
    e.MovqLoad(Xmm{1}, source);
    e.Pshufb(Xmm{0}, Xmm{1});
    e.MovqStore(dest, Xmm{0});
}

// PCMPESTRM, PCMPESTRI, PCMPISTRM, PCMPISTRI (0F 3A 60-63) on the host: the
// guest's lengths in host EAX and EDX (RAX and RDX with REX.W in 64-bit
// code), the operands in host XMM1 and XMM2 (the register form: the memory
// form of PCMPISTRI with some controls stops valgrind's decoder, which the
// counting tools run under); the index (ECX zero-extended) into
// the whole RCX slot, the mask into XMM0; CF ZF SF OF from the host, AF and
// PF 0 as the host leaves them, the other flags kept.
void EmitStringCompare(JitSimdInsn& s, u32 key, Cell dest, Cell source, u8 imm) {
    Emitter& e = *s.e;
    const u8 opcode = static_cast<u8>(key);
    const bool explicitLengths = opcode < 0x62;
    const bool wide = explicitLengths && s.insn->longMode && g_x86.X86CurrentOperandSize == 1;
    const u16 live = JitComputeLiveFlags(kJitFlagsAll);
    e.Movdqu(Xmm{1}, dest);
    if (explicitLengths) {
        e.Mov(wide ? reg::rax : reg::eax, Rm(CellOf(&g_x86.X86Gpr[0])));
        e.Mov(wide ? reg::rdx : reg::edx, Rm(CellOf(&g_x86.X86Gpr[2])));
    }
    JitSupersedeFlags(e, kJit0FFlags, kJitFlagsAll);
    e.Movdqu(Xmm{2}, source);
    e.PcmpStr(opcode, Xmm{1}, Xmm{2}, imm, wide);
    if (opcode & 1) {
        e.Mov(Rm(CellOf(&g_x86.X86Gpr[1])), reg::rcx);
    } else {
        e.Movdqu(JitSimdXmm(0), Xmm{0});
    }
    JitEmitFlagWriteBack(e, live, kJit0FFlags);
}

// ROUND*, DPPS and DPPD compute on floating-point lanes: the guard that
// also takes live x87 state off the host unit.
bool FloatingPoint(u32 key) { return (key >= 0x108 && key <= 0x10B) || key == 0x140 || key == 0x141; }

}  // namespace

JitStepResult JitTranslateThreeByteSimd(JitSimdInsn& s, u32 map) {
    u8 third = 0;
    if (!PageFetchCodeByte(third)) return s.result = JitStepResult::Translated;  // the fetch fault is queued
    const u32 key = map | third;
    const X86ThreeByteRow* row = X86ThreeByteRowAt(key, static_cast<u8>(g_x86.X86PrefixFlags));
    if (!Translated(key) || row == nullptr) return JitSimdDecline(s);
    if (row->body == x86sse4::MovntdqaForm) return Movntdqa(s, *row);
    const bool mmx = row->body == X86MapMmxForm;
    if (JitClassDisabled(mmx ? JitClass::Mmx : FloatingPoint(key) ? JitClass::SseFp : JitClass::SseInt)) {
        return JitSimdDecline(s);
    }
    const Routine routine = RoutineOfRow(row);
    if ((!mmx && row->body != X86MapXmmForm) || routine == nullptr) return JitSimdDecline(s);
    // The row's feature as the interpreter tests it; the frame's checks the
    // rest.
    if (!X86SimdFeatureOn(row->feature)) return JitSimdDecline(s);
    const JitSimdRegs regs = mmx ? JitSimdRegs::Mmx : JitSimdRegs::Xmm;
    const JitSimdGuard guard = mmx ? JitSimdGuard::Mmx : FloatingPoint(key) ? JitSimdGuard::SseFpu : JitSimdGuard::Sse;
    if (!JitSimdBegin(s, JitSimdFeature::None, regs, guard)) return s.result;
    const Cell source = JitSimdSource(s, regs, mmx ? 8 : row->bytes);
    const Cell dest = JitSimdRegCell(s, regs);
    u8 imm = 0;
    if (map != 0 && !JitSimdFetchImm(s, &imm)) return s.result;
    if (key == 0x17 && HostHasSse41()) {
        EmitPtest(*s.e, dest, source);
    } else if (!mmx && (key == 0x00 || key == 0x10F) && HostHasSsse3()) {
        EmitShuffle(*s.e, key, dest, source, imm);
    } else if (mmx && key == 0x00 && HostHasSsse3()) {
        EmitShuffleMmx(*s.e, dest, source);
    } else if (key >= 0x160 && key <= 0x163 && HostHasSse42()) {
        EmitStringCompare(s, key, dest, source, imm);
    } else {
        JitSimdCallImm(s, routine, dest, source, imm);
    }
    if (mmx) JitSimdMarkMmx(*s.e, dest);
    return JitSimdDone(s, 0, 0);
}

}  // namespace jit
