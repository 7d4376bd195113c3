#include "cpu/interp/onebyte/groups.h"

#include "cpu/access/access.h"
#include "cpu/core/branches.h"
#include "cpu/core/caches.h"
#include "cpu/interp/frame/image_area.h"
#include "cpu/paging/paging.h"
#include "cpu/system/system.h"
#include "cpu/interp/onebyte/translated_routines.h"

using namespace x86alu;
using namespace x86interp;

namespace {

constexpr u64 kCr0Pe = 1;
constexpr u64 kCr4Umip = 1ull << 11;

bool Ud() {
    X86RaiseInvalidOpcode();
    return false;
}
bool Gp() {
    X86RaiseGeneralProtection(0);
    return false;
}

template <u32 W>
bool DecodeForWrite(const X86GroupCall& call, u32 immSize) {
    return X86DecodeRm<W>(call.modrm, call.extraCycles, false, immSize) && X86ReadRmwOperand<W>();
}

// The accumulator pair of MUL and DIV: AX for bytes (AH:AL), else rDX:rAX.
template <u32 W>
UInt<W> AccumulatorHigh() {
    return W == 8 ? static_cast<UInt<W>>(X86Gpr[kRegRax] >> 8) : Gpr<W>(kRegRdx);
}
template <u32 W>
void SetAccumulatorPair(UInt<W> high, UInt<W> low) {
    if constexpr (W == 8) {
        SetGpr<16>(kRegRax, static_cast<u16>(high << 8 | low));
    } else {
        SetGpr<W>(kRegRax, low);
        SetGpr<W>(kRegRdx, high);
    }
}

// The target of a near indirect transfer and the value of PUSH r/m: a
// word, a dword, or in 64-bit code a qword for the 32- and 64-bit sizes.
template <u32 W>
bool ReadTransferOperand(const X86GroupCall& call, u64* value, u32* width) {
    if (W == 16) {
        *width = 16;
        if (!X86DecodeRm<16>(call.modrm, call.extraCycles, true, 0)) return false;
        *value = Rm<16>();
    } else if (In64BitCode()) {
        *width = 64;
        if (!X86DecodeRm<64>(call.modrm, call.extraCycles, true, 0)) return false;
        *value = Rm<64>();
    } else {
        *width = 32;
        if (!X86DecodeRm<32>(call.modrm, call.extraCycles, true, 0)) return false;
        *value = Rm<32>();
    }
    return true;
}

// A selector-sized result into r/m: 16-bit operands write the word,
// 32- and 64-bit ones a register's whole slot; memory always takes a word.
template <u32 W>
bool StoreSystemWord(u16 value) {
    if (W != 16 && !X86RmIsMemory()) {
        X86StoreValue<64>(X86RmPointer(), value);
        return true;
    }
    return X86WriteRm<16>(value);
}

bool ProtectedModeOnly() { return X86CpuMode == 1 || Ud(); }
bool UmipAllows() { return X86Cpl == 0 || (X86Cr4 & kCr4Umip) == 0 || Gp(); }
bool Cpl0() { return X86Cpl == 0 || Gp(); }
bool Cpl0WhenProtected() { return (X86Cr0 & kCr0Pe) == 0 || X86Cpl == 0 || Gp(); }

}  // namespace

// ---- ALU with an immediate (80-83) -------------------------------------------

template <AluOp kOp, u32 W>
bool X86GroupAluImm(const X86GroupCall& call) {
    if constexpr (kOp == AluOp::Cmp) {
        X86RecordFlagClass(kFlagClassWritesAll);
        if (!X86DecodeRm<W>(call.modrm, call.extraCycles, true, call.immSize) ||
            !call.fetchImmediate()) {
            return false;
        }
        u16 flags = Flags();
        Alu<kOp>(Rm<W>(), Immediate<W>(), flags);
        X86StoreFlags(flags, kKeepAlu);
    } else {
        if (!DecodeForWrite<W>(call, call.immSize) || !call.fetchImmediate()) return false;
        X86RecordFlagClass(kAluReadsCarry<kOp> ? kFlagClassReadsCarry : kFlagClassWritesAll);
        u16 flags = Flags();
        X86StoreRm<W>(Alu<kOp>(Rm<W>(), Immediate<W>(), flags));
        if (!X86WriteBackRm<W>()) return false;
        X86StoreFlags(flags, kKeepAlu);
    }
    return true;
}

// ---- shifts and rotates (C0, C1, D0-D3) ---------------------------------------

template <ShiftOp kOp, u32 W, X86CountSource kCount>
bool X86GroupShift(const X86GroupCall& call) {
    if (!DecodeForWrite<W>(call, call.immSize)) return false;
    u32 count = 1;
    if constexpr (kCount == X86CountSource::Immediate) {
        if (!call.fetchImmediate()) return false;
        count = Load<8>(X86SourceOperand);
    } else if constexpr (kCount == X86CountSource::Cl) {
        // Read after the decode: ROL CL, CL rotates CL by its old value.
        count = Gpr<8>(kRegRcx);
    }
    constexpr bool rotate = kOp == ShiftOp::Rol || kOp == ShiftOp::Ror || kOp == ShiftOp::Rcl || kOp == ShiftOp::Rcr;
    constexpr bool throughCarry = kOp == ShiftOp::Rcl || kOp == ShiftOp::Rcr;
    // The class holds for every later run, whatever CL or a rewritten
    // immediate holds then: a count that may be 0 changes no flag (7); RCL
    // and RCR read CF (0). By one, CF and OF are written (5): a shift keeps
    // AF, so it does not overwrite all six. A memory form is a store
    // (frame: 4 or 0).
    if constexpr (throughCarry) {
        X86RecordFlagClass(kFlagClassNone);
    } else if constexpr (kCount != X86CountSource::One) {
        X86RecordFlagClass(kFlagClassNoFlags);
    } else {
        X86RecordFlagClass(kFlagClassCarryOverflow);
    }
    u16 flags = Flags();
    // A zero count still stores (a 32-bit register loses its upper half)
    // and writes memory back.
    X86StoreRm<W>(ShiftGroup<kOp>(Rm<W>(), count, flags));
    if (!X86WriteBackRm<W>()) return false;
    X86StoreFlags(flags, rotate ? kKeepRotate : kKeepShift);
    return true;
}

// ---- TEST, NOT, NEG, MUL, IMUL, DIV, IDIV (F6, F7) ---------------------------

template <u32 W>
bool X86GroupTest(const X86GroupCall& call) {
    if (!X86DecodeRm<W>(call.modrm, call.extraCycles, true, call.immSize) ||
        !call.fetchImmediate()) {
        return false;
    }
    X86RecordFlagClass(kFlagClassWritesAll);
    u16 flags = Flags();
    Alu<AluOp::And>(Rm<W>(), Immediate<W>(), flags);
    X86StoreFlags(flags, kKeepAlu);
    return true;
}

template <u32 W>
bool X86GroupNot(const X86GroupCall& call) {
    X86RecordFlagClass(kFlagClassNoFlags);
    if (!DecodeForWrite<W>(call, 0)) return false;
    X86StoreRm<W>(static_cast<UInt<W>>(~Rm<W>()));
    return X86WriteBackRm<W>();
}

template <u32 W>
bool X86GroupNeg(const X86GroupCall& call) {
    if (!DecodeForWrite<W>(call, 0)) return false;
    X86RecordFlagClass(kFlagClassWritesAll);
    u16 flags = Flags();
    X86StoreRm<W>(Neg(Rm<W>(), flags));
    if (!X86WriteBackRm<W>()) return false;
    X86StoreFlags(flags, kKeepAlu);
    return true;
}

template <bool kSigned, u32 W>
bool X86GroupMultiply(const X86GroupCall& call) {
    if (!X86DecodeRm<W>(call.modrm, call.extraCycles, true, 0)) return false;
    X86RecordFlagClass(kFlagClassWritesAll);
    u16 flags = Flags();
    const UInt<W> a = Gpr<W>(kRegRax);
    const Product<UInt<W>> p = kSigned ? Imul(a, Rm<W>(), flags) : Mul(a, Rm<W>(), flags);
    SetAccumulatorPair<W>(p.high, p.low);
    X86StoreFlags(flags, kKeepAlu);
    return true;
}

template <bool kSigned, u32 W>
bool X86GroupDivide(const X86GroupCall& call) {
    if (!X86DecodeRm<W>(call.modrm, call.extraCycles, true, 0)) return false;
    const UInt<W> divisor = Rm<W>();
    if (divisor == 0) return X86RaiseDivideError() && false;
    X86RecordFlagClass(kFlagClassNoFlags);
    Quotient<UInt<W>> q{};
    const UInt<W> high = AccumulatorHigh<W>();
    const UInt<W> low = Gpr<W>(kRegRax);
    if (!(kSigned ? Idiv(high, low, divisor, &q) : Div(high, low, divisor, &q))) return X86RaiseDivideError() && false;
    SetAccumulatorPair<W>(q.remainder, q.quotient);
    // The flags are undefined: DIV inverts the six, IDIV keeps them.
    if (!kSigned) X86Rflags ^= kStatusFlags;
    if (W == 32) *call.extraCycles += X86DivideExtraCycles[0];
    if (W == 64) *call.extraCycles += X86DivideExtraCycles[1];
    return true;
}

// ---- INC, DEC, CALL, JMP, PUSH (FE, FF) --------------------------------------

template <bool kDecrement, u32 W>
bool X86GroupIncDec(const X86GroupCall& call) {
    if (!DecodeForWrite<W>(call, 0)) return false;
    X86RecordFlagClass(kFlagClassAllButCarry);
    u16 flags = Flags();
    X86StoreRm<W>(kDecrement ? Dec(Rm<W>(), flags) : Inc(Rm<W>(), flags));
    if (!X86WriteBackRm<W>()) return false;
    X86StoreFlags(flags, kKeepIncDec);
    return true;
}

template <bool kCall, u32 W>
bool X86GroupNearTransfer(const X86GroupCall& call) {
    u64 target = 0;
    u32 width = 0;
    // Off AMD models 66h does not narrow a near branch in 64-bit code.
    if (W == 16 && X86NearBranchIgnoresOperandPrefix()) return X86GroupNearTransfer<kCall, 32>(call);
    if (!ReadTransferOperand<W>(call, &target, &width)) return false;
    if (kCall) return X86NearCallTo(width / 8, target);
    if (In64BitCode() ? !X86IsCanonical(target) : target > X86SegCs.Limit) return Gp();
    JumpNear(target);
    return true;
}

template <u32 W>
bool X86GroupPush(const X86GroupCall& call) {
    X86RecordFlagClass(kFlagClassNoFlags);
    u64 value = 0;
    u32 width = 0;
    // The operand is read before RSP moves: PUSH [rSP] pushes the old top.
    if (!ReadTransferOperand<W>(call, &value, &width)) return false;
    return X86StackPush(width / 8, value);
}

// The pointer is offset then selector: 2 + 2 bytes, 4 + 2, or with REX.W
// 8 + 2 (far CALL too).
template <bool kCall, u32 W>
bool X86FarTransferThroughOperand() {
    u64 offset = 0;
    u16 selector = 0;
    X86MemOperand& op = X86Operand;
    if constexpr (W == 16) {
        offset = Load<16>(op.value);
        selector = Load<16>(op.value + 2);
    } else {
        constexpr u32 offsetBytes = W / 8;
        u8 pointer[16] = {};
        bool ok;
        if (In64BitCode()) {
            ok = W == 32 ? MemReadFword64(op.linear, pointer) : MemReadTword64(op.linear, pointer);
        } else {
            ok = W == 32 ? MemReadFwordChecked(op.segment, op.offset, pointer)
                         : MemReadTwordChecked(op.segment, op.offset, pointer);
        }
        if (!ok) return false;
        offset = Load<W>(pointer);
        selector = Load<16>(pointer + offsetBytes);
    }
    const u32 low = static_cast<u32>(offset);
    const u32 high = static_cast<u32>(offset >> 32);
    return kCall ? X86CallFar(selector, low, high) : X86JmpFar(selector, low, high);
}
template bool X86FarTransferThroughOperand<true, 16>();
template bool X86FarTransferThroughOperand<true, 32>();
template bool X86FarTransferThroughOperand<true, 64>();
template bool X86FarTransferThroughOperand<false, 16>();
template bool X86FarTransferThroughOperand<false, 32>();
template bool X86FarTransferThroughOperand<false, 64>();

template <bool kCall, u32 W>
bool X86GroupFarTransfer(const X86GroupCall& call) {
    if (!X86DecodeRm<32>(call.modrm, call.extraCycles, W == 16, 0)) return false;
    if (!X86RmIsMemory()) return Ud();
    return X86FarTransferThroughOperand<kCall, W>();
}

// ---- 0F 00 --------------------------------------------------------------------

template <u32 W>
bool X86GroupStoreLdtr(const X86GroupCall& call) {
    X86RecordFlagClass(kFlagClassNoFlags);
    if (!UmipAllows() || !ProtectedModeOnly()) return false;
    return X86DecodeRm<16>(call.modrm, call.extraCycles, false, 0) && StoreSystemWord<W>(X86Ldtr.Selector);
}

template <u32 W>
bool X86GroupStoreTr(const X86GroupCall& call) {
    X86RecordFlagClass(kFlagClassNoFlags);
    // The 16-bit form tests the mode before UMIP, the wider ones after.
    if (W == 16 ? !ProtectedModeOnly() || !UmipAllows() : !UmipAllows() || !ProtectedModeOnly()) return false;
    return X86DecodeRm<16>(call.modrm, call.extraCycles, false, 0) && StoreSystemWord<W>(X86Tr.Selector);
}

bool X86GroupLldt(const X86GroupCall& call) {
    X86RecordFlagClass(kFlagClassNoFlags);
    return ProtectedModeOnly() && Cpl0() &&
           X86DecodeRm<16>(call.modrm, call.extraCycles, true, 0) && X86Lldt(Rm<16>());
}

bool X86GroupLtr(const X86GroupCall& call) {
    X86RecordFlagClass(kFlagClassNoFlags);
    return ProtectedModeOnly() && Cpl0() &&
           X86DecodeRm<16>(call.modrm, call.extraCycles, true, 0) && X86Ltr(Rm<16>());
}

template <bool kWrite>
bool X86GroupVerify(const X86GroupCall& call) {
    return ProtectedModeOnly() && X86DecodeRm<16>(call.modrm, call.extraCycles, true, 0) &&
           X86VerifySegmentAccess(Rm<16>(), kWrite);
}

// VERR takes the read rule of X86SelectorReadable but fetches the entry
// itself: a null selector clears ZF, and a failed fetch ends the
// instruction.
bool X86VerifySegmentAccess(u16 selector, bool forWrite) {
    constexpr u64 kZf = 1ull << 6;
    bool accessible = false;
    const u64 limit = (selector & 4) ? X86Ldtr.Limit : X86GdtrLimit;
    if ((selector & 0xFFFC) != 0 && (selector & 0xFFF8) + 7ull <= limit) {
        X86Descriptor d;
        if (!X86FetchDescriptor(selector, &d)) return false;
        const u8 access = d.Access();
        if (!forWrite) {
            accessible = X86DescriptorReadable(access, selector, true);
        } else {
            // Writable data only, at the privilege.
            const u32 dpl = d.Dpl();
            accessible = (access & 0x1A) == 0x12 && X86Cpl <= dpl && (selector & 3u) <= dpl;
        }
    }
    X86Rflags = accessible ? X86Rflags | kZf : X86Rflags & ~kZf;
    return true;
}

// ---- 0F 01 --------------------------------------------------------------------

// The image in memory: the limit, then the base (32 bits outside 64-bit
// code, of which 80286-class models store 24 and 0xFF; 64 bits in it).
template <bool kIdt, u32 W>
bool X86GroupStoreTable(const X86GroupCall& call) {
    X86RecordFlagClass(kFlagClassNoFlags);
    if (!UmipAllows() || !X86DecodeRm<32>(call.modrm, call.extraCycles, false, 0)) return false;
    if (!X86RmIsMemory()) return Ud();
    const u16 limit = kIdt ? X86IdtrLimit : X86GdtrLimit;
    const u64 base = kIdt ? X86IdtrBase : X86GdtrBase;
    if (In64BitCode()) {
        u8 image[10];
        std::memcpy(image, &limit, 2);
        std::memcpy(image + 2, &base, 8);
        return MemWriteTword64(X86Operand.linear, image);
    }
    u32 low32 = static_cast<u32>(base);
    if (W == 16 && CpuModelCode <= 0x2FFF) low32 = (low32 & 0xFFFFFF) | 0xFF000000u;
    return MemWriteFwordChecked(X86Operand.segment, X86Operand.offset, limit | (low32 << 16),
                                static_cast<u16>(low32 >> 16));
}

template <bool kIdt, u32 W>
bool X86GroupLoadTable(const X86GroupCall& call) {
    X86RecordFlagClass(kFlagClassNoFlags);
    if (!Cpl0() || !X86DecodeRm<32>(call.modrm, call.extraCycles, false, 0)) return false;
    if (!X86RmIsMemory()) return Ud();
    u8 image[16] = {};
    u64 base = 0;
    if (In64BitCode()) {
        if (!MemReadTword64(X86Operand.linear, image)) return false;
        std::memcpy(&base, image + 2, 8);
    } else {
        if (!MemReadFwordChecked(X86Operand.segment, X86Operand.offset, image)) return false;
        base = Load<32>(image + 2);
        if (W == 16) base &= 0xFFFFFF;
    }
    const u16 limit = Load<16>(image);
    (kIdt ? X86IdtrLimit : X86GdtrLimit) = limit;
    (kIdt ? X86IdtrBase : X86GdtrBase) = base;
    return true;
}

template <u32 W>
bool X86GroupSmsw(const X86GroupCall& call) {
    X86RecordFlagClass(kFlagClassNoFlags);
    return UmipAllows() && X86DecodeRm<16>(call.modrm, call.extraCycles, false, 0) &&
           StoreSystemWord<W>(static_cast<u16>(X86Cr0));
}

bool X86GroupLmsw(const X86GroupCall& call) {
    return Cpl0WhenProtected() && X86DecodeRm<16>(call.modrm, call.extraCycles, true, 0) &&
           X86Lmsw(Rm<16>());
}

// The page of the operand's linear address goes from the TLBs.
template <u32 W>
bool X86GroupInvlpg(const X86GroupCall& call) {
    X86RecordFlagClass(kFlagClassNoFlags);
    if (CpuModelCode <= 0x3FFF || X86CpuMode == 0) return Ud();
    if (!Cpl0WhenProtected() || !X86DecodeRm<W>(call.modrm, call.extraCycles, false, 0)) return false;
    if (!X86RmIsMemory()) return Ud();
    PageInvlpg(x86image::OperandLinear());
    return true;
}

// ---- 0F BA --------------------------------------------------------------------

// BTS and BTR store even when the bit already had its value; a 32-bit
// register loses its upper half.
template <BitOp kOp, u32 W>
bool X86GroupBitTest(const X86GroupCall& call) {
    if constexpr (kOp == BitOp::Bt) {
        if (!X86DecodeRm<W>(call.modrm, call.extraCycles, true, call.immSize) ||
            !call.fetchImmediate()) {
            return false;
        }
        u16 flags = Flags();
        BitTest<kOp>(Rm<W>(), Load<8>(X86SourceOperand), flags);
        X86StoreFlags(flags, static_cast<u16>(~kCf));
    } else {
        if (!DecodeForWrite<W>(call, call.immSize) || !call.fetchImmediate()) return false;
        u16 flags = Flags();
        X86StoreRm<W>(BitTest<kOp>(Rm<W>(), Load<8>(X86SourceOperand), flags));
        if (!X86WriteBackRm<W>()) return false;
        X86StoreFlags(flags, static_cast<u16>(~kCf));
    }
    return true;
}

// Emits every body the rows name.
[[gnu::used]] constexpr auto kGroupBodiesEmitted = kGroupBodyRows;
