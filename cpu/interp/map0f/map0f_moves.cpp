#include "cpu/interp/map0f/map0f_moves.h"

#include <cstring>

#include "cpu/access/access.h"
#include "cpu/core/branches.h"
#include "cpu/interp/onebyte/alu.h"
#include "cpu/paging/paging.h"
#include "cpu/system/system.h"
#include "cpu/interp/onebyte/translated_routines.h"

using namespace x86interp;

namespace {

bool ConditionHolds(const X86Insn& insn) { return x86alu::Condition(insn.opcode & 0xF, Flags()); }

template <bool kGs>
X86SegmentRegister& FsOrGs() {
    return kGs ? g_x86.X86SegGs : g_x86.X86SegFs;
}

// Pushes and pops move 2 bytes with a 16-bit operand, else 4, or 8 in
// 64-bit code.
template <u32 W>
u32 StackBytes() {
    return W == 16 ? 2 : In64BitCode() ? 8 : 4;
}

}  // namespace

// ---- Jcc, SETcc, CMOVcc ----------------------------------------------------------

// The displacement is fetched whether or not the branch is taken. A 16-bit
// target wraps at 64 KB in every mode; a 32-bit one outside 64-bit code is
// the full sum modulo 4 GB, also in 16-bit code.
template <u32 W>
X86Exit X86JccNear(X86Insn& insn) {
    // Off AMD models 66h does not narrow a near branch in 64-bit code.
    if (W == 16 && X86NearBranchIgnoresOperandPrefix()) return X86JccNear<32>(insn);
    i64 displacement = 0;
    if constexpr (W == 16) {
        u16 v = 0;
        if (!X86FetchCodeWord(v)) return X86Exit::Abort;
        displacement = static_cast<i16>(v);
    } else {
        u32 v = 0;
        if (!X86FetchCodeDword(v)) return X86Exit::Abort;
        displacement = static_cast<i32>(v);
    }
    if (!ConditionHolds(insn)) return X86Exit::AlternateColumn;
    const u64 sum = X86Rip + static_cast<u64>(displacement);
    u64 target = 0;
    if (W == 16) {
        target = sum & 0xFFFF;
    } else if (In64BitCode()) {
        target = sum;
    } else {
        target = static_cast<u32>(sum);
    }
    if (In64BitCode() ? !X86IsCanonical(target) : target > X86SegCs.Limit) return X86Exit::GeneralProtection;
    JumpNear(target);
    return X86Exit::Normal;
}

// The memory operand is written, never read.
X86Exit X86Setcc(X86Insn& insn) {
    u8 modrm = 0;
    if (!FetchModrmRm<8>(insn, &modrm, false)) return X86Exit::Abort;
    return X86WriteRm<8>(ConditionHolds(insn) ? 1 : 0) ? X86Exit::Normal : X86Exit::Abort;
}

// The source is read before the condition is looked at; a false 32-bit
// move still clears bits 32-63 of the destination.
template <u32 W>
X86Exit X86Cmovcc(X86Insn& insn) {
    u8 modrm = 0;
    if (!FetchModrmRm<W>(insn, &modrm, true)) return X86Exit::Abort;
    void* destination = X86RegPointer<W>(modrm >> 3);
    X86DestOperand = destination;
    if (ConditionHolds(insn)) {
        X86StoreValue<W>(destination, Rm<W>());
    } else if (W == 32) {
        X86StoreValue<32>(destination, Load<32>(destination));
    }
    return X86Exit::Normal;
}

// ---- MOVZX, MOVSX, BSWAP -----------------------------------------------------------

// With a 16-bit operand size the word forms are 16-bit moves: bits 16-63
// of the register stay.
template <bool kSigned, u32 S, u32 D>
X86Exit X86MoveExtend(X86Insn& insn) {
    u8 modrm = 0;
    if (!FetchModrmRm<S>(insn, &modrm, true)) return X86Exit::Abort;
    const UInt<S> v = Rm<S>();
    using Signed = std::make_signed_t<UInt<S>>;
    const u64 value = kSigned ? static_cast<u64>(static_cast<i64>(static_cast<Signed>(v))) : v;
    void* destination = X86RegPointer<D>(modrm >> 3);
    X86DestOperand = destination;
    X86StoreValue<D>(destination, value);
    return X86Exit::Normal;
}

// The 16-bit form, which the architecture leaves undefined, exchanges the
// two bytes of the word.
template <u32 W>
X86Exit X86Bswap(X86Insn& insn) {
    const u32 r = (insn.opcode & 7) | X86RexB;
    if constexpr (W == 16) {
        SetGpr<16>(r, __builtin_bswap16(Gpr<16>(r)));
    } else if constexpr (W == 32) {
        SetGpr<32>(r, __builtin_bswap32(Gpr<32>(r)));
    } else {
        SetGpr<64>(r, __builtin_bswap64(Gpr<64>(r)));
    }
    return X86Exit::Normal;
}

// ---- FS and GS through the stack ------------------------------------------------------

// The selector zero-extended to the push width.
template <bool kGs, u32 W>
X86Exit X86PushFsGs(X86Insn&) {
    if (X86StackGuard()) return X86Exit::Abort;
    return X86StackPush(StackBytes<W>(), FsOrGs<kGs>().Selector) ? X86Exit::Normal : X86Exit::Abort;
}

// The selector is the low word of what was popped; a load that fails puts
// the stack pointer back.
template <bool kGs, u32 W>
X86Exit X86PopFsGs(X86Insn&) {
    if (X86StackGuard()) return X86Exit::Abort;
    const u64 rsp = X86Gpr[kRegRsp];
    u64 value = 0;
    if (!X86StackPop(StackBytes<W>(), &value)) return X86Exit::Abort;
    if (!X86LoadSegmentRegister(FsOrGs<kGs>(), static_cast<u16>(value), 1)) {
        X86Gpr[kRegRsp] = rsp;
        return X86Exit::Abort;
    }
    return X86Exit::Normal;
}

// ---- LSS, LFS, LGS ------------------------------------------------------------------------

// The offset (2, 4 or 8 bytes) comes first, the selector after it; the
// register is written only after the segment load succeeded.
template <u32 W>
X86Exit X86LoadSsFsGs(X86Insn& insn) {
    u8 modrm = 0;
    if (!FetchModrmRm<32>(insn, &modrm, false)) return X86Exit::Abort;
    if (!X86RmIsMemory()) return X86Exit::InvalidOpcode;
    const X86MemOperand& op = X86Operand;
    u8 pointer[16] = {};
    bool read;
    if (W == 16) {
        u32 dword = 0;
        read = In64BitCode() ? MemReadDword64(op.linear, &dword) : MemReadDwordChecked(op.segment, op.offset, &dword);
        std::memcpy(pointer, &dword, sizeof(dword));
    } else if (In64BitCode()) {
        read = W == 32 ? MemReadFword64(op.linear, pointer) : MemReadTword64(op.linear, pointer);
    } else {
        read = MemReadFwordChecked(op.segment, op.offset, pointer);
    }
    if (!read) return X86Exit::Abort;
    const u64 offset = Load<W>(pointer);
    const u16 selector = Load<16>(pointer + W / 8);
    bool loaded;
    if (insn.opcode == 0xB2) {
        loaded = X86LoadStackSegmentProt(X86SegSs, selector, 1);
    } else {
        loaded = X86LoadSegmentRegister(insn.opcode == 0xB4 ? X86SegFs : X86SegGs, selector, 1);
    }
    if (!loaded) return X86Exit::Abort;
    void* destination = X86RegPointer<W>(modrm >> 3);
    X86DestOperand = destination;
    X86StoreValue<W>(destination, offset);
    return X86Exit::Normal;
}

// Emits every body the rows name.
[[gnu::used]] constexpr auto kTwoByteMoveBodiesEmitted = kTwoByteMoveRows;
