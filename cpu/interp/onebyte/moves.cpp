#include "cpu/interp/onebyte/moves.h"

using namespace x86interp;

namespace {

// The register coded in the opcode's low bits.
template <u32 W>
void* OpcodeRegister(const X86Insn& insn) {
    const u32 r = (insn.opcode & 7) | X86RexB;
    if constexpr (W == 8) {
        return X86CurrentByteRegisterTable[r];
    } else {
        return &X86Gpr[r];
    }
}

// Data at the data segment: through its slots outside 64-bit code, in it the
// 64-bit linear address with the FS or GS base.
template <u32 W>
bool ReadData(u64 address, UInt<W>* out) {
    X86SegmentRegister* s = X86DefaultDataSegment;
    if (In64BitCode()) return ReadLinear<W>(address + SegmentBase64(s), out);
    X86MemOperand& op = X86Operand;
    op.segment = s;
    op.offset = static_cast<u32>(address);
    if (!X86CallReadSlot<W>(s)) return false;
    std::memcpy(out, op.value, sizeof(*out));
    return true;
}

template <u32 W>
bool WriteData(u64 address, UInt<W> value) {
    X86SegmentRegister* s = X86DefaultDataSegment;
    if (In64BitCode()) return WriteLinear<W>(address + SegmentBase64(s), value);
    X86MemOperand& op = X86Operand;
    op.segment = s;
    op.offset = static_cast<u32>(address);
    std::memcpy(op.value, &value, sizeof(value));
    return X86CallWriteSlot<W>(s);
}

}  // namespace

// ---- MOV with ModRM, LEA, XCHG -----------------------------------------------

template <u32 W>
X86Exit X86MovRmReg(X86Insn& insn) {
    u8 modrm = 0;
    if (!X86FetchCodeByte(modrm) || !X86DecodeRm<W>(modrm, &insn.extraCycles, false, 0)) return X86Exit::Abort;
    void* reg = X86RegPointer<W>(modrm >> 3);
    X86SourceOperand = reg;
    return X86WriteRm<W>(Load<W>(reg)) ? X86Exit::Normal : X86Exit::Abort;
}

template <u32 W>
X86Exit X86MovRegRm(X86Insn& insn) {
    u8 modrm = 0;
    if (!X86FetchCodeByte(modrm) || !X86DecodeRm<W>(modrm, &insn.extraCycles, true, 0)) return X86Exit::Abort;
    void* reg = X86RegPointer<W>(modrm >> 3);
    X86SourceOperand = reg;
    X86StoreValue<W>(reg, Rm<W>());
    return X86Exit::Normal;
}

// The effective address without any segment base, cut to the operand size.
template <u32 W>
X86Exit X86Lea(X86Insn& insn) {
    u8 modrm = 0;
    if (!X86FetchCodeByte(modrm) || !X86DecodeRm<W>(modrm, &insn.extraCycles, false, 0)) return X86Exit::Abort;
    if (!X86RmIsMemory()) return X86Exit::InvalidOpcode;
    const X86MemOperand& op = X86Operand;
    u64 address = op.offset;
    if (In64BitCode() && X86AddressSize > 0) address = op.linear - SegmentBase64(op.segment);
    X86StoreValue<W>(X86RegPointer<W>(modrm >> 3), address);
    return X86Exit::Normal;
}

// Memory is written before the register, so a failed write leaves both.
template <u32 W>
X86Exit X86XchgRmReg(X86Insn& insn) {
    u8 modrm = 0;
    if (!X86FetchCodeByte(modrm) || !X86DecodeRm<W>(modrm, &insn.extraCycles, false, 0) ||
        !X86ReadRmwOperand<W>() || !X86LockRuleRmw()) {
        return X86Exit::Abort;
    }
    void* reg = X86RegPointer<W>(modrm >> 3);
    X86SourceOperand = reg;
    const UInt<W> old = Rm<W>();
    X86StoreRm<W>(Load<W>(reg));
    if (!X86WriteBackRm<W>()) return X86Exit::Abort;
    X86StoreValue<W>(reg, old);
    return X86Exit::Normal;
}

template <u32 W>
X86Exit X86XchgAccumulator(X86Insn& insn) {
    if (insn.opcode == 0x90 && X86RexB == 0) return X86Exit::Normal;
    void* reg = OpcodeRegister<W>(insn);
    const UInt<W> old = Load<W>(reg);
    X86StoreValue<W>(reg, Gpr<W>(kRegRax));
    SetGpr<W>(kRegRax, old);
    return X86Exit::Normal;
}

// ---- CBW/CWDE/CDQE, CWD/CDQ/CQO ---------------------------------------------

template <u32 W>
X86Exit X86SignExtendAccumulator(X86Insn&) {
    using Half = std::make_signed_t<UInt<W / 2>>;
    SetGpr<W>(kRegRax, static_cast<u64>(static_cast<i64>(static_cast<Half>(Gpr<W / 2>(kRegRax)))));
    return X86Exit::Normal;
}

template <u32 W>
X86Exit X86SignIntoDx(X86Insn&) {
    const bool negative = (Gpr<W>(kRegRax) >> (W - 1)) != 0;
    SetGpr<W>(kRegRdx, negative ? ~0ull : 0);
    return X86Exit::Normal;
}

// ---- MOV with a memory offset, with an immediate ----------------------------------

// The offset is as wide as the address size (8 bytes in 64-bit code).
template <bool kStore, u32 W>
X86Exit X86MovOffset(X86Insn&) {
    X86Operand.memOperandFlag = 1;
    u64 address = 0;
    if (X86AddressSize == 0) {
        u16 v = 0;
        if (!X86FetchCodeWord(v)) return X86Exit::Abort;
        address = v;
    } else if (X86AddressSize < 0) {
        u32 v = 0;
        if (!X86FetchCodeDword(v)) return X86Exit::Abort;
        address = v;
    } else if (!X86FetchCodeQword(address)) {
        return X86Exit::Abort;
    }
    if constexpr (kStore) {
        return WriteData<W>(address, Gpr<W>(kRegRax)) ? X86Exit::Normal : X86Exit::Abort;
    } else {
        UInt<W> value{};
        if (!ReadData<W>(address, &value)) return X86Exit::Abort;
        SetGpr<W>(kRegRax, value);
        return X86Exit::Normal;
    }
}

template <u32 W>
X86Exit X86MovRegImm(X86Insn& insn) {
    UInt<W> value{};
    bool ok;
    if constexpr (W == 64) {
        ok = X86FetchCodeQword(value);
    } else {
        ok = FetchImmediate<W>(&value);
    }
    if (!ok) return X86Exit::Abort;
    X86StoreValue<W>(OpcodeRegister<W>(insn), value);
    return X86Exit::Normal;
}

// Only /0 is MOV; the other reg values are invalid.
template <u32 W>
X86Exit X86MovRmImm(X86Insn& insn) {
    constexpr u32 immSize = W == 8 ? 1 : W == 16 ? 2 : 4;
    u8 modrm = 0;
    if (!X86FetchCodeByte(modrm)) return X86Exit::Abort;
    if ((modrm & 0x38) != 0) return X86Exit::InvalidOpcode;
    UInt<W> value{};
    if (!X86DecodeRm<W>(modrm, &insn.extraCycles, false, immSize) || !FetchImmediate<W>(&value)) {
        return X86Exit::Abort;
    }
    return X86WriteRm<W>(value) ? X86Exit::Normal : X86Exit::Abort;
}

// ---- XLAT, MOVSXD ------------------------------------------------------------------

X86Exit X86Xlat(X86Insn&) {
    const u64 al = Gpr<8>(kRegRax);
    u64 address;
    if (X86AddressSize == 0) {
        address = (Gpr<16>(kRegRbx) + al) & 0xFFFF;
    } else if (X86AddressSize < 0) {
        address = static_cast<u32>(Gpr<32>(kRegRbx) + al);
    } else {
        address = X86Gpr[kRegRbx] + al;
    }
    u8 value = 0;
    if (!ReadData<8>(address, &value)) return X86Exit::Abort;
    SetGpr<8>(kRegRax, value);
    return X86Exit::Normal;
}

template <u32 W>
X86Exit X86Movsxd(X86Insn& insn) {
    constexpr u32 source = W == 16 ? 16 : 32;
    u8 modrm = 0;
    if (!X86FetchCodeByte(modrm) || !X86DecodeRm<source>(modrm, &insn.extraCycles, true, 0)) {
        return X86Exit::Abort;
    }
    u64 value = Rm<source>();
    if (W == 64) value = static_cast<u64>(static_cast<i64>(static_cast<i32>(value)));
    X86StoreValue<W>(X86RegPointer<W>(modrm >> 3), value);
    return X86Exit::Normal;
}

// Emits every body the rows name.
[[gnu::used]] constexpr auto kMoveBodiesEmitted = kMoveRows;
