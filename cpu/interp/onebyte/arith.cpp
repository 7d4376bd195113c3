/*
 * Runs the one-byte arithmetic opcodes on the emulated registers, memory and RFLAGS. A body
 * fetches what is left of the instruction, copies the flags into a local word, lets a routine of
 * alu.h compute result and flags together, then stores both. Code bytes are consumed in stream
 * order, ModRM before immediate, so the fetches can't be reordered. Whatever can fail returns
 * Abort before the flags are stored. The templates are defined here and not in the header, so the
 * constant at the end, which names the rows, makes the compiler emit them.
 */
#include "cpu/interp/onebyte/arith.h"

#include "cpu/core/exceptions.h"

using namespace x86alu;
using namespace x86interp;

namespace {

constexpr u64 kDf = 1ull << 10;

// Common end of DAA, DAS, AAA, AAS, AAM and AAD. It writes the whole of AX, so each routine must
// hand back AH as well, even where only AL changed.
X86Exit StoreAx(const Ax& result) {
    SetGpr<16>(kRegRax, result.value);
    X86StoreFlags(result.flags, kKeepAlu);
    return X86Exit::Normal;
}

}  // namespace

// ---- two-operand ALU and TEST -------------------------------------------------

template <AluOp kOp, u32 W, bool kTest>
X86Exit X86AluRmReg(X86Insn& insn) {
    // False for CMP and for TEST, which runs as AND with kTest set; both compute flags only.
    constexpr bool store = kAluStores<kOp> && !kTest;
    u8 modrm = 0;
    if (!X86FetchCodeByte(modrm)) return X86Exit::Abort;
    if (store) {
        // The storing forms decode with false and read the operand in a separate read-modify-write
        // step; the LOCK rule is tested before anything is computed. The other forms decode with
        // true and have no such step.
        if (!X86DecodeRm<W>(modrm, &insn.extraCycles, false, 0) || !X86ReadRmwOperand<W>() || !X86LockRuleRmw()) {
            return X86Exit::Abort;
        }
    } else if (!X86DecodeRm<W>(modrm, &insn.extraCycles, true, 0)) {
        return X86Exit::Abort;
    }
    // The shift leaves the two mod bits above the reg field: ModRM 0xD8 gives 0x1B, whose low
    // three bits are register 3.
    void* reg = X86RegPointer<W>(modrm >> 3);
    X86SourceOperand = reg;
    u16 flags = Flags();
    const UInt<W> r = Alu<kOp>(Rm<W>(), Load<W>(reg), flags);
    if (store) {
        X86StoreRm<W>(r);
        if (!X86WriteBackRm<W>()) return X86Exit::Abort;
    }
    // Stored last: when the write-back above fails, RFLAGS still holds the value from before the
    // instruction.
    X86StoreFlags(flags, kKeepAlu);
    return X86Exit::Normal;
}

template <AluOp kOp, u32 W>
X86Exit X86AluRegRm(X86Insn& insn) {
    u8 modrm = 0;
    if (!X86FetchCodeByte(modrm) || !X86DecodeRm<W>(modrm, &insn.extraCycles, true, 0)) return X86Exit::Abort;
    void* reg = X86RegPointer<W>(modrm >> 3);
    X86SourceOperand = reg;
    u16 flags = Flags();
    // The register is the left operand here, the reverse of X86AluRmReg. It matters for SUB, SBB
    // and CMP: register 5 minus r/m 7 gives 0xFE in a byte, with CF set.
    const UInt<W> r = Alu<kOp>(Load<W>(reg), Rm<W>(), flags);
    if (kAluStores<kOp>) X86StoreValue<W>(reg, r);
    X86StoreFlags(flags, kKeepAlu);
    return X86Exit::Normal;
}

template <AluOp kOp, u32 W, bool kTest>
X86Exit X86AluAccImm(X86Insn&) {
    UInt<W> imm{};
    if (!FetchImmediate<W>(&imm)) return X86Exit::Abort;
    u16 flags = Flags();
    const UInt<W> r = Alu<kOp>(Gpr<W>(kRegRax), imm, flags);
    if (kAluStores<kOp> && !kTest) SetGpr<W>(kRegRax, r);
    X86StoreFlags(flags, kKeepAlu);
    return X86Exit::Normal;
}

// ---- INC/DEC r, IMUL with an immediate ----------------------------------------

template <bool kDecrement, u32 W>
X86Exit X86IncDecReg(X86Insn& insn) {
    // One body serves eight opcodes, the register being the low three bits: 0x4B is DEC of
    // register 3.
    const u32 reg = insn.opcode & 7;
    u16 flags = Flags();
    SetGpr<W>(reg, kDecrement ? Dec(Gpr<W>(reg), flags) : Inc(Gpr<W>(reg), flags));
    X86StoreFlags(flags, kKeepIncDec);
    return X86Exit::Normal;
}

template <bool kByteImmediate, u32 W>
X86Exit X86ImulImm(X86Insn& insn) {
    // Tested before any fetch, so the invalid opcode wins over a fault in reading the rest of the
    // instruction.
    if (W == 16 && CpuModelCode <= 0x1FFF) return X86Exit::InvalidOpcode;
    // Bytes of immediate still to come after the ModRM operand; a RIP-relative address counts from
    // the end of the instruction and so depends on them. The 64-bit form also has only 4.
    constexpr u32 immSize = kByteImmediate ? 1 : W == 16 ? 2 : 4;
    u8 modrm = 0;
    if (!X86FetchCodeByte(modrm) || !X86DecodeRm<W>(modrm, &insn.extraCycles, true, immSize)) return X86Exit::Abort;
    void* reg = X86RegPointer<W>(modrm >> 3);
    X86SourceOperand = reg;
    UInt<W> imm{};
    if constexpr (kByteImmediate) {
        u8 byte = 0;
        if (!X86FetchCodeByte(byte)) return X86Exit::Abort;
        imm = SignExtend8<W>(byte);
    } else if (!FetchImmediate<W>(&imm)) {
        return X86Exit::Abort;
    }
    u16 flags = Flags();
    // Only the low half is kept, and CF and OF tell whether that lost anything: 0x4000 * 4 at 16
    // bits stores 0 and sets both.
    X86StoreValue<W>(reg, Imul(Rm<W>(), imm, flags).low);
    X86StoreFlags(flags, kKeepAlu);
    return X86Exit::Normal;
}

// ---- decimal adjustments, SALC ---------------------------------------------------

X86Exit X86DaaOpcode(X86Insn&) { return StoreAx(Daa(Gpr<16>(kRegRax), Flags())); }
X86Exit X86DasOpcode(X86Insn&) { return StoreAx(Das(Gpr<16>(kRegRax), Flags())); }
X86Exit X86AaaOpcode(X86Insn&) { return StoreAx(Aaa(Gpr<16>(kRegRax), Flags())); }
X86Exit X86AasOpcode(X86Insn&) { return StoreAx(Aas(Gpr<16>(kRegRax), Flags())); }

X86Exit X86AamOpcode(X86Insn&) {
    u8 base = 0;
    if (!X86FetchCodeByte(base)) return X86Exit::Abort;
    Ax result{};
    if (!Aam(Gpr<16>(kRegRax), base, Flags(), &result)) {
        // AX and the flags are still untouched here, since Aam returns false before it computes
        // anything.
        X86RaiseDivideError();
        return X86Exit::Abort;
    }
    return StoreAx(result);
}

X86Exit X86AadOpcode(X86Insn&) {
    u8 base = 0;
    if (!X86FetchCodeByte(base)) return X86Exit::Abort;
    // Base 0 is valid here, as nothing is divided: AL stays and AH becomes 0.
    return StoreAx(Aad(Gpr<16>(kRegRax), base, Flags()));
}

// Later models leave AL alone.
X86Exit X86Salc(X86Insn&) {
    if (CpuModelCode <= 0x4FFF) SetGpr<8>(kRegRax, (X86Rflags & kCf) ? 0xFF : 0x00);
    return X86Exit::Normal;
}

// ---- CF and DF --------------------------------------------------------------------

X86Exit X86Cmc(X86Insn&) {
    X86Rflags ^= kCf;
    return X86Exit::Normal;
}
X86Exit X86Clc(X86Insn&) {
    // Widened before the inversion, so the mask keeps all the RFLAGS bits above CF.
    X86Rflags &= ~static_cast<u64>(kCf);
    return X86Exit::Normal;
}
X86Exit X86Stc(X86Insn&) {
    X86Rflags |= kCf;
    return X86Exit::Normal;
}
X86Exit X86Cld(X86Insn&) {
    X86Rflags &= ~kDf;
    // X86DirectionStep mirrors DF as +1 or -1. Code that changes one must change the other, or the
    // two disagree about the direction.
    X86DirectionStep = 1;
    return X86Exit::Normal;
}
X86Exit X86Std(X86Insn&) {
    X86Rflags |= kDf;
    X86DirectionStep = -1;
    return X86Exit::Normal;
}

// Emits every body the rows name.
[[gnu::used]] constexpr auto kArithBodiesEmitted = kArithRows;
