#include "cpu/interp/map0f/map0f_arith.h"

#include "cpu/access/access.h"
#include "cpu/interp/map0f/map0f_routines.h"
#include "cpu/interp/onebyte/alu_double.h"
#include "cpu/system/system.h"

using namespace x86alu;
using namespace x86interp;

namespace {

// The plain read of the (displaced) memory operand into X86Operand.value.
template <u32 W>
bool ReadOperand() {
    if constexpr (W == 16) return MemReadWordSlot64();
    else if constexpr (W == 32) return MemReadDwordSlot64();
    else return MemReadQwordSlot64();
}

// The bit offset names the unit of W bits that holds the bit: the offset
// divided by W, rounded toward minus infinity, in units of W / 8 bytes
// from the operand. Outside 64-bit code the displacement wraps the 32-bit
// segment offset, whose limit checks then apply to the unit.
template <u32 W>
void DisplaceBitBase(UInt<W> bitOffset) {
    using S = std::make_signed_t<UInt<W>>;
    constexpr u32 shift = W == 16 ? 4 : W == 32 ? 5 : 6;
    const i64 bytes = (static_cast<i64>(static_cast<S>(bitOffset)) >> shift) * static_cast<i64>(W / 8);
    X86MemOperand& op = X86Operand;
    if (In64BitCode()) {
        op.linear += static_cast<u64>(bytes);
    } else {
        op.offset += static_cast<u32>(bytes);
    }
}

template <u32 W>
UInt<W> RegisterSource(u8 modrm) {
    void* reg = X86RegPointer<W>(modrm >> 3);
    X86SourceOperand = reg;
    return Load<W>(reg);
}

}  // namespace

// ---- BT, BTS, BTR, BTC ----------------------------------------------------------

// Only CF changes. BTS, BTR and BTC store even when the bit had its value
// already (a 32-bit register loses its upper half), memory through the
// read-modify-write pair as the immediate forms do.
template <BitOp kOp, u32 W>
X86Exit X86BitTestReg(X86Insn& insn) {
    u8 modrm = 0;
    if (!FetchModrmRm<W>(insn, &modrm, false)) return X86Exit::Abort;
    if (kOp != BitOp::Bt && !X86LockRuleRmw()) return X86Exit::Abort;
    const UInt<W> bitOffset = RegisterSource<W>(modrm);
    if (X86RmIsMemory()) {
        DisplaceBitBase<W>(bitOffset);
        if (!(kOp == BitOp::Bt ? ReadOperand<W>() : X86ReadRmwOperand<W>())) return X86Exit::Abort;
    }
    u16 flags = Flags();
    const UInt<W> result = BitTest<kOp>(Rm<W>(), bitOffset, flags);
    if constexpr (kOp != BitOp::Bt) {
        X86StoreRm<W>(result);
        if (!X86WriteBackRm<W>()) return X86Exit::Abort;
    }
    X86StoreFlags(flags, static_cast<u16>(~kCf));
    return X86Exit::Normal;
}

// The group charges its own row; the map adds the memory column of BA.
X86Exit X86BitTestGroup(X86Insn& insn) {
    u8 modrm = 0;
    if (!X86FetchCodeByte(modrm)) return X86Exit::Abort;
    const u16 base = static_cast<u16>(insn.sizeCode | 0x80);
    if (!X86InterpretModrmGroup(modrm, base, &insn.extraCycles, X86FetchImm8Operand, 1)) return X86Exit::Abort;
    return X86Exit::AlternateColumn;
}

// ---- SHLD, SHRD ---------------------------------------------------------------------

// A masked count of 0 changes no flag, yet stores: a 32-bit register loses
// its upper half and memory is written back. The class holds for later
// runs with another count, so it is 7 (a memory form: 0, as a store).
template <bool kLeft, bool kImmediate, u32 W>
X86Exit X86DoubleShift(X86Insn& insn) {
    u8 modrm = 0;
    if (!FetchModrmRm<W>(insn, &modrm, false, kImmediate ? 1 : 0) || !X86ReadRmwOperand<W>()) return X86Exit::Abort;
    const UInt<W> source = RegisterSource<W>(modrm);
    u32 count = 0;
    if constexpr (kImmediate) {
        u8 imm = 0;
        if (!X86FetchCodeByte(imm)) return X86Exit::Abort;
        count = imm;
    } else {
        count = Gpr<8>(kRegRcx);
    }
    const bool shifts = MaskCount<UInt<W>>(count) != 0;
    X86RecordFlagClass(kFlagClassNoFlags);
    u16 flags = Flags();
    X86StoreRm<W>(DoubleShift<kLeft>(Rm<W>(), source, count, flags));
    if (!X86WriteBackRm<W>()) return X86Exit::Abort;
    if (shifts) X86StoreFlags(flags, kKeepShift);
    return X86Exit::Normal;
}

// ---- IMUL, CMPXCHG, XADD ----------------------------------------------------------------

template <u32 W>
X86Exit X86ImulRegRm(X86Insn& insn) {
    u8 modrm = 0;
    if (!FetchModrmRm<W>(insn, &modrm, true)) return X86Exit::Abort;
    X86RecordFlagClass(kFlagClassWritesAll);
    void* reg = X86RegPointer<W>(modrm >> 3);
    X86DestOperand = reg;
    u16 flags = Flags();
    X86StoreValue<W>(reg, Imul(Load<W>(reg), Rm<W>(), flags).low);
    X86StoreFlags(flags, kKeepAlu);
    return X86Exit::Normal;
}

// The flags of CMP accumulator, destination. Memory is read and written
// through the read-modify-write pair and written also on a mismatch, with
// the value it held; a register destination is written only on a match.
template <u32 W>
X86Exit X86Cmpxchg(X86Insn& insn) {
    u8 modrm = 0;
    if (!FetchModrmRm<W>(insn, &modrm, false) || !X86ReadRmwOperand<W>() || !X86LockRuleRmw()) {
        return X86Exit::Abort;
    }
    const UInt<W> source = RegisterSource<W>(modrm);
    const UInt<W> destination = Rm<W>();
    u16 flags = Flags();
    Alu<AluOp::Cmp>(Gpr<W>(kRegRax), destination, flags);
    const bool equal = (flags & kZf) != 0;
    if (equal || X86RmIsMemory()) {
        X86StoreRm<W>(equal ? source : destination);
        if (!X86WriteBackRm<W>()) return X86Exit::Abort;
    }
    if (!equal) SetGpr<W>(kRegRax, destination);
    X86StoreFlags(flags, kKeepAlu);
    return X86Exit::Normal;
}

// The source register takes the old destination, then the destination the
// sum: with both the same register the sum stays.
template <u32 W>
X86Exit X86Xadd(X86Insn& insn) {
    u8 modrm = 0;
    if (!FetchModrmRm<W>(insn, &modrm, false) || !X86ReadRmwOperand<W>() || !X86LockRuleRmw()) {
        return X86Exit::Abort;
    }
    X86RecordFlagClass(kFlagClassWritesAll);
    void* reg = X86RegPointer<W>(modrm >> 3);
    X86SourceOperand = reg;
    const UInt<W> destination = Rm<W>();
    u16 flags = Flags();
    const UInt<W> sum = Add(destination, Load<W>(reg), flags);
    if (X86RmIsMemory()) {
        X86StoreRm<W>(sum);
        if (!X86WriteBackRm<W>()) return X86Exit::Abort;
        X86StoreValue<W>(reg, destination);
    } else {
        X86StoreValue<W>(reg, destination);
        X86StoreRm<W>(sum);
    }
    X86StoreFlags(flags, kKeepAlu);
    return X86Exit::Normal;
}

// ---- BSF, BSR, TZCNT, LZCNT ----------------------------------------------------------------

// BSF and BSR of 0 set ZF and leave the destination whole; otherwise ZF
// clear and the index, with CF, OF, SF, AF and PF kept. F3 without the
// model's feature is ignored.
template <bool kForward, u32 W>
X86Exit X86BitScan(X86Insn& insn) {
    const bool count = (X86PrefixFlags & kPrefixF3) && X86CountsZeros(kForward);
    u8 modrm = 0;
    if (!FetchModrmRm<W>(insn, &modrm, true)) return X86Exit::Abort;
    void* reg = X86RegPointer<W>(modrm >> 3);
    if (count) {
        u16 flags = Flags();
        X86StoreValue<W>(reg, CountZeros<kForward>(Rm<W>(), flags));
        X86StoreFlags(flags, static_cast<u16>(~(kCf | kZf)));
        return X86Exit::Normal;
    }
    // The shared scans take the source at X86DestOperand.
    X86DestOperand = X86RmPointer();
    X86SourceOperand = reg;
    if constexpr (W == 16) {
        kForward ? X86BsfWord() : X86BsrWord();
    } else if constexpr (W == 32) {
        kForward ? X86BsfDword() : X86BsrDword();
    } else {
        kForward ? X86BsfQword() : X86BsrQword();
    }
    return X86Exit::Normal;
}

// Emits every body the rows name.
[[gnu::used]] constexpr auto kTwoByteArithBodiesEmitted = kTwoByteArithRows;
