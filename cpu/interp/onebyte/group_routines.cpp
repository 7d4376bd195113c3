// The routines of cpu/interp/onebyte/group_routines.h: the interpreter's shift,
// multiply and divide arithmetic and its near-jump and push steps, on
// operands named by the helper and operand pointers.
#include "cpu/interp/onebyte/group_routines.h"

#include <cstring>

#include "cpu/access/access.h"
#include "cpu/core/branches.h"
#include "cpu/core/caches.h"
#include "cpu/core/exceptions.h"
#include "cpu/interp/frame/interp.h"
#include "cpu/interp/onebyte/groups.h"
#include "cpu/interp/frame/body_steps.h"
#include "cpu/interp/onebyte/alu.h"
#include "cpu/interp/frame/image_area.h"
#include "cpu/paging/paging.h"
#include "cpu/system/system.h"
#include "cpu/system/routine_checks.h"
#include "cpu/interp/onebyte/translated_routines.h"

using namespace x86alu;
using namespace x86interp;
using namespace x86routines;

namespace {

// Shifts the operand in place. Operand, count and flags word are all reached through the helper
// pointers, so RFLAGS itself is not touched here. The count goes in unmasked, as ShiftGroup masks
// it: a dword shifted by 32 has a masked count of 0, and its value and flags are written back
// unchanged.
template <ShiftOp kOp, typename T>
void ShiftOperand() noexcept {
    u16 flags = Load<16>(g_x86.JitHelperFlagsPtr);
    const u32 count = Load<8>(g_x86.JitHelperArg2Ptr);
    const T r = ShiftGroup<kOp, T>(Load<8 * sizeof(T)>(g_x86.JitHelperArgPtr), count, flags);
    std::memcpy(g_x86.JitHelperArgPtr, &r, sizeof(r));  // exactly the operand's width
    X86StoreValue<16>(g_x86.JitHelperFlagsPtr, flags);
}

// The accumulator pair of MUL and DIV: AH:AL for bytes, else rDX:rAX.
template <u32 W>
UInt<W> AccumulatorHigh() {
    // The cast to 8 bits after the shift leaves AH alone.
    return W == 8 ? static_cast<UInt<W>>(g_x86.X86Gpr[kRegRax] >> 8) : Gpr<W>(kRegRdx);
}
template <u32 W>
void SetAccumulatorPair(UInt<W> high, UInt<W> low) {
    // AH and AL share one register slot, so the byte form joins both halves into a single write of
    // AX.
    if constexpr (W == 8) {
        SetGpr<16>(kRegRax, static_cast<u16>(high << 8 | low));
    } else {
        SetGpr<W>(kRegRax, low);
        SetGpr<W>(kRegRdx, high);
    }
}

// Both factors are read before the pair is written, because the operand may itself be rAX or rDX.
// With AL 0x80 and operand 2, MUL gives AX 0x0100 and IMUL, taking AL as -128, gives 0xFF00; both
// set CF and OF.
template <bool kSigned, u32 W>
void MultiplyAccumulator() noexcept {
    u16 flags = Flags();
    const UInt<W> a = Gpr<W>(kRegRax);
    const UInt<W> b = Load<W>(g_x86.X86OperandPtr);
    const Product<UInt<W>> p = kSigned ? Imul(a, b, flags) : Mul(a, b, flags);
    SetAccumulatorPair<W>(p.high, p.low);
    X86StoreFlags(flags, kKeepAlu);
}

// Registers change only once the quotient is known to fit, so a divide error leaves the dividend
// whole. AX 0x0107 by 0x10 gives quotient 0x10 in AL and remainder 7 in AH.
template <bool kSigned, u32 W>
bool DivideAccumulator() noexcept {
    const UInt<W> divisor = Load<W>(g_x86.X86OperandPtr);
    // The "&& false" makes the result false whatever the raising call returns.
    if (divisor == 0) return X86RaiseDivideError() && false;
    Quotient<UInt<W>> q{};
    const UInt<W> high = AccumulatorHigh<W>();
    const UInt<W> low = Gpr<W>(kRegRax);
    // A nonzero divisor can still fail: AX 0x0200 by 2 is 256, too large for AL.
    if (!(kSigned ? Idiv(high, low, divisor, &q) : Div(high, low, divisor, &q))) return X86RaiseDivideError() && false;
    SetAccumulatorPair<W>(q.remainder, q.quotient);
    // Only DIV flips the six status flags; IDIV leaves them. This has to agree with the
    // interpreter, or the same program would see different flags.
    if (!kSigned) g_x86.X86Rflags ^= kStatusFlags;
    return Completed(true);
}

// The operand's width sets how much of the target is read; narrower targets are extended with
// zeros.
template <typename T>
bool JumpNearTo() noexcept {
    const u64 target = Load<8 * sizeof(T)>(g_x86.X86OperandPtr);
    // Outside 64-bit code a target equal to the CS limit is still allowed: with limit 0xFFFF,
    // 0xFFFF passes and 0x10000 faults. The test comes before JumpNear, so a refused jump never
    // starts.
    if (In64BitCode() ? !X86IsCanonical(target) : target > g_x86.X86SegCs.Limit) {
        X86RaiseGeneralProtection(0);
        return false;
    }
    JumpNear(target);
    return Completed(true);
}

// The checks of the system groups, as the interpreter's bodies make them.
constexpr u64 kCr0Pe = 1;
constexpr u64 kCr4Umip = 1ull << 11;
// Gp() is reached only at a CPL above 0 with the CR4 bit set, so the test raises its own fault and
// callers need only stop on false.
bool UmipAllows() { return g_x86.X86Cpl == 0 || (g_x86.X86Cr4 & kCr4Umip) == 0 || Gp(); }
// With protection off in CR0 the CPL is not looked at.
bool Cpl0WhenProtected() { return (g_x86.X86Cr0 & kCr0Pe) == 0 || g_x86.X86Cpl == 0 || Gp(); }

// A selector-sized result: 16-bit operands write the word, wider ones a
// register's whole slot; memory always takes a word.
template <u32 W>
bool StoreSystemWord(u16 value) {
    // A non-null X86OperandPtr means a register destination; null means memory, described by
    // X86Operand.
    if (void* slot = g_x86.X86OperandPtr) {
        if (W == 16) {
            X86StoreValue<16>(slot, value);
        } else {
            // The value is widened first, so the upper 48 bits of the slot become 0.
            X86StoreValue<64>(slot, value);
        }
        return true;
    }
    X86MemOperand& op = g_x86.X86Operand;
    if (In64BitCode()) return MemWriteWord64(op.linear, value);
    // The write slot is given only the segment, so the word must already lie in op.value when it
    // is called.
    std::memcpy(op.value, &value, 2);
    return X86CallWriteSlot<16>(op.segment);
}

// Reads through X86OperandPtr with no memory path of its own, unlike StoreSystemWord, so the
// pointer must be set before LLDT, LTR, VERR, VERW or LMSW get here.
u16 OperandWord() { return Load<16>(g_x86.X86OperandPtr); }

// Writes six bytes, the limit and then a 32-bit base, passed as a dword and a word. Limit 0x03FF
// with base 0x00012340 becomes 0x234003FF and 0x0001.
template <bool kIdt, u32 W>
bool StoreTable() {
    if (!UmipAllows()) return false;
    const u16 limit = kIdt ? g_x86.X86IdtrLimit : g_x86.X86GdtrLimit;
    u32 low32 = static_cast<u32>(kIdt ? g_x86.X86IdtrBase : g_x86.X86GdtrBase);
    // On these models the 16-bit form stores 0xFF as the top byte of the base, so 0x00012340 goes
    // out as 0xFF012340; otherwise all 32 bits are stored as they are.
    if (W == 16 && g_x86.CpuModelCode <= 0x2FFF) low32 = (low32 & 0xFFFFFF) | 0xFF000000u;
    return MemWriteFwordChecked(g_x86.X86Operand.segment, g_x86.X86Operand.offset, limit | (low32 << 16),
                                static_cast<u16>(low32 >> 16));
}

// The privilege test comes before the memory read, and limit and base are set only after the whole
// image has arrived, so a fault leaves the old table in force.
template <bool kIdt, u32 W>
bool LoadTable() {
    if (!Cpl0()) return false;
    u8 image[8] = {};
    if (!MemReadFwordChecked(g_x86.X86Operand.segment, g_x86.X86Operand.offset, image)) return false;
    u64 base = Load<32>(image + 2);
    // The 16-bit form loads a 24-bit base: 0xFF012340 in memory becomes 0x00012340.
    if (W == 16) base &= 0xFFFFFF;
    (kIdt ? g_x86.X86IdtrLimit : g_x86.X86GdtrLimit) = Load<16>(image);
    (kIdt ? g_x86.X86IdtrBase : g_x86.X86GdtrBase) = base;
    return true;
}


}  // namespace

// Defines a byte, a word and a dword routine for each operation, the argument serving both as part
// of the function name and as the ShiftOp value. Sal needs no line below, because ShiftGroup
// computes it as Shl.
#define X86_GROUP_SHIFT_ROUTINES(op)                                              \
    void X86##op##Byte() noexcept { ShiftOperand<ShiftOp::op, u8>(); }     \
    void X86##op##Word() noexcept { ShiftOperand<ShiftOp::op, u16>(); }    \
    void X86##op##Dword() noexcept { ShiftOperand<ShiftOp::op, u32>(); }
X86_GROUP_SHIFT_ROUTINES(Rol)
X86_GROUP_SHIFT_ROUTINES(Ror)
X86_GROUP_SHIFT_ROUTINES(Rcl)
X86_GROUP_SHIFT_ROUTINES(Rcr)
X86_GROUP_SHIFT_ROUTINES(Shl)
X86_GROUP_SHIFT_ROUTINES(Shr)
X86_GROUP_SHIFT_ROUTINES(Sar)
#undef X86_GROUP_SHIFT_ROUTINES

void X86MulAccByte() noexcept { MultiplyAccumulator<false, 8>(); }
void X86MulAccWord() noexcept { MultiplyAccumulator<false, 16>(); }
void X86MulAccDword() noexcept { MultiplyAccumulator<false, 32>(); }
void X86MulAccQword() noexcept { MultiplyAccumulator<false, 64>(); }
void X86ImulAccByte() noexcept { MultiplyAccumulator<true, 8>(); }
void X86ImulAccWord() noexcept { MultiplyAccumulator<true, 16>(); }
void X86ImulAccDword() noexcept { MultiplyAccumulator<true, 32>(); }
void X86ImulAccQword() noexcept { MultiplyAccumulator<true, 64>(); }

bool X86DivAccByte() noexcept { return DivideAccumulator<false, 8>(); }
bool X86DivAccWord() noexcept { return DivideAccumulator<false, 16>(); }
bool X86DivAccDword() noexcept { return DivideAccumulator<false, 32>(); }
bool X86DivAccQword() noexcept { return DivideAccumulator<false, 64>(); }
// The quotient may reach -128 but not +128: AX 0xFF80 divided by 1 succeeds, divided by -1 it
// raises the divide error.
bool X86IdivAccByte() noexcept { return DivideAccumulator<true, 8>(); }
bool X86IdivAccWord() noexcept { return DivideAccumulator<true, 16>(); }
bool X86IdivAccDword() noexcept { return DivideAccumulator<true, 32>(); }
bool X86IdivAccQword() noexcept { return DivideAccumulator<true, 64>(); }

bool X86JmpNearIndirectWord() noexcept { return JumpNearTo<u16>(); }
bool X86JmpNearIndirectDword() noexcept { return JumpNearTo<u32>(); }
bool X86JmpNearIndirectQword() noexcept { return JumpNearTo<u64>(); }

// The operand is loaded before X86StackPush runs, so pushing the stack pointer register pushes its
// value from before the push.
bool X86PushRmWord() noexcept { return Completed(X86StackPush(2, Load<16>(g_x86.X86OperandPtr))); }
bool X86PushRmDword() noexcept { return Completed(X86StackPush(4, Load<32>(g_x86.X86OperandPtr))); }
bool X86PushRmQword() noexcept { return Completed(X86StackPush(8, Load<64>(g_x86.X86OperandPtr))); }

// No target is passed, so the call step has to find it in state set up beforehand.
bool X86CallNearRmWord() noexcept { return Completed(X86CallNearWord()); }
bool X86CallNearRmDword() noexcept { return Completed(X86CallNearDword()); }
bool X86CallNearRmQword() noexcept { return Completed(X86CallNearQword()); }

// The order of the tests decides which fault is raised when several apply: here UMIP comes before
// the mode. The selector is stored only if both pass.
bool X86SldtWord() noexcept { return Completed(UmipAllows() && ProtectedModeOnly() && StoreSystemWord<16>(g_x86.X86Ldtr.Selector)); }
// Serves the 32-bit and 64-bit forms alike, since StoreSystemWord treats every width but 16 the
// same way.
bool X86SldtWide() noexcept { return Completed(UmipAllows() && ProtectedModeOnly() && StoreSystemWord<32>(g_x86.X86Ldtr.Selector)); }
// The 16-bit form tests the mode before UMIP, the wider ones after.
bool X86StrWord() noexcept { return Completed(ProtectedModeOnly() && UmipAllows() && StoreSystemWord<16>(g_x86.X86Tr.Selector)); }
bool X86StrWide() noexcept { return Completed(UmipAllows() && ProtectedModeOnly() && StoreSystemWord<32>(g_x86.X86Tr.Selector)); }
// Has no protected-mode test, unlike SLDT and STR, so it also works with protection off.
bool X86SmswWord() noexcept { return Completed(UmipAllows() && StoreSystemWord<16>(static_cast<u16>(g_x86.X86Cr0))); }
// CR0 is cut to its low word first, so a register receives zeros above bit 15.
bool X86SmswWide() noexcept { return Completed(UmipAllows() && StoreSystemWord<32>(static_cast<u16>(g_x86.X86Cr0))); }

// The operand word is read last, after the mode and privilege tests have passed.
bool X86LldtRm() noexcept { return Completed(ProtectedModeOnly() && Cpl0() && X86Lldt(OperandWord())); }
bool X86LtrRm() noexcept { return Completed(ProtectedModeOnly() && Cpl0() && X86Ltr(OperandWord())); }
// No privilege test: VERR and VERW run at any CPL. The flag passed is false for the read check and
// true for the write check.
bool X86VerrRm() noexcept { return Completed(ProtectedModeOnly() && X86VerifySegmentAccess(OperandWord(), false)); }
bool X86VerwRm() noexcept { return Completed(ProtectedModeOnly() && X86VerifySegmentAccess(OperandWord(), true)); }
// Allowed with protection off at any CPL value.
bool X86LmswRm() noexcept { return Completed(Cpl0WhenProtected() && X86Lmsw(OperandWord())); }

// In the store and load routines the width affects only the top byte of the base; both widths move
// six bytes.
bool X86SgdtWord() noexcept { return Completed(StoreTable<false, 16>()); }
bool X86SgdtDword() noexcept { return Completed(StoreTable<false, 32>()); }
bool X86SidtWord() noexcept { return Completed(StoreTable<true, 16>()); }
bool X86SidtDword() noexcept { return Completed(StoreTable<true, 32>()); }
bool X86LgdtWord() noexcept { return Completed(LoadTable<false, 16>()); }
bool X86LgdtDword() noexcept { return Completed(LoadTable<false, 32>()); }
bool X86LidtWord() noexcept { return Completed(LoadTable<true, 16>()); }
bool X86LidtDword() noexcept { return Completed(LoadTable<true, 32>()); }

bool X86InvlpgRm() noexcept {
    // The mode is tested before the privilege, so mode 0 gives the invalid opcode at every CPL.
    if (g_x86.X86CpuMode == 0) return Ud();
    if (!Cpl0WhenProtected()) return false;
    // Only the operand's linear address is used; its contents are not read here.
    PageInvlpg(x86image::OperandLinear());
    return Completed(true);
}

// The first template argument separates call (true) from jump (false), the second is the operand
// size in bits.
bool X86CallFarRmWord() noexcept { return Completed(X86FarTransferThroughOperand<true, 16>()); }
bool X86CallFarRmDword() noexcept { return Completed(X86FarTransferThroughOperand<true, 32>()); }
bool X86JmpFarRmWord() noexcept { return Completed(X86FarTransferThroughOperand<false, 16>()); }
bool X86JmpFarRmDword() noexcept { return Completed(X86FarTransferThroughOperand<false, 32>()); }
bool X86JmpFarRmQword() noexcept { return Completed(X86FarTransferThroughOperand<false, 64>()); }
