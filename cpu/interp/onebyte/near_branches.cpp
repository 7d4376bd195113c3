#include "cpu/interp/onebyte/near_branches.h"

#include "cpu/core/branches.h"
#include "cpu/interp/onebyte/alu.h"
#include "cpu/system/system.h"
#include "cpu/interp/onebyte/translated_routines.h"

using namespace x86interp;

namespace {

// RIP + displacement by the operand size: IP wrapping at 64 KB, EIP at
// 4 GB, RIP in 64-bit code (no limit there, but canonical).
template <u32 W>
bool BranchTarget(i64 displacement, u64* target) {
    const u64 sum = X86Rip + static_cast<u64>(displacement);
    if (W == 16) {
        *target = sum & 0xFFFF;
    } else if (In64BitCode()) {
        *target = sum;
        return X86IsCanonical(sum);
    } else {
        *target = static_cast<u32>(sum);
    }
    return In64BitCode() || *target <= X86SegCs.Limit;
}

// An 8-bit displacement, or one of the operand size (4 bytes for 32 and 64).
template <bool kShort, u32 W>
bool FetchDisplacement(i64* out) {
    if (kShort) {
        u8 v = 0;
        if (!X86FetchCodeByte(v)) return false;
        *out = static_cast<i8>(v);
    } else if (W == 16) {
        u16 v = 0;
        if (!X86FetchCodeWord(v)) return false;
        *out = static_cast<i16>(v);
    } else {
        u32 v = 0;
        if (!X86FetchCodeDword(v)) return false;
        *out = static_cast<i32>(v);
    }
    return true;
}

template <bool kShort, u32 W>
X86Exit Jump(bool taken) {
    i64 displacement = 0;
    if (!FetchDisplacement<kShort, W>(&displacement)) return X86Exit::Abort;
    if (!taken) return X86Exit::AlternateColumn;
    u64 target = 0;
    if (!BranchTarget<W>(displacement, &target)) return X86Exit::GeneralProtection;
    JumpNear(target);
    return X86Exit::Normal;
}

}  // namespace

template <u32 W>
X86Exit X86Jcc(X86Insn& insn) {
    if (W == 16 && X86NearBranchIgnoresOperandPrefix()) return X86Jcc<32>(insn);
    return Jump<true, W>(x86alu::Condition(insn.opcode & 0xF, Flags()));
}

template <bool kShort, u32 W>
X86Exit X86JmpRel(X86Insn& insn) {
    if (W == 16 && X86NearBranchIgnoresOperandPrefix()) return X86JmpRel<kShort, 32>(insn);
    return Jump<kShort, W>(true);
}

// The target is checked before anything is pushed.
template <u32 W>
X86Exit X86CallRel(X86Insn& insn) {
    if (W == 16 && X86NearBranchIgnoresOperandPrefix()) return X86CallRel<32>(insn);
    i64 displacement = 0;
    if (!FetchDisplacement<false, W>(&displacement)) return X86Exit::Abort;
    u64 target = 0;
    if (!BranchTarget<W>(displacement, &target)) return X86Exit::GeneralProtection;
    return X86NearCallTo(StackElementBytes<W>(), target) ? X86Exit::Normal : X86Exit::Abort;
}

// The return address is checked before the stack pointer moves; the pop
// count is added by the stack width.
template <bool kPopCount, u32 W>
X86Exit X86RetNear(X86Insn& insn) {
    if (W == 16 && X86NearBranchIgnoresOperandPrefix()) return X86RetNear<kPopCount, 32>(insn);
    u16 count = 0;
    if (kPopCount && !X86FetchCodeWord(count)) return X86Exit::Abort;
    return X86NearReturnBySize(W == 16 ? 2 : 4, count) ? X86Exit::Normal : X86Exit::Abort;
}

// The counter is written only when the instruction completes.
template <u32 W>
X86Exit X86Loop(X86Insn& insn) {
    if (W == 16 && X86NearBranchIgnoresOperandPrefix()) return X86Loop<32>(insn);
    const u32 widthBits = X86AddressSize == 0 ? 16 : X86AddressSize < 0 ? 32 : 64;
    const u64 mask = widthBits == 64 ? ~0ull : (1ull << widthBits) - 1;
    const u64 count = X86Gpr[kRegRcx] & mask;
    const u64 next = (count - 1) & mask;
    const bool zf = (Flags() & x86alu::kZf) != 0;
    bool taken;
    switch (insn.opcode) {
    case 0xE0: taken = next != 0 && !zf; break;
    case 0xE1: taken = next != 0 && zf; break;
    case 0xE2: taken = next != 0; break;
    default: taken = count == 0; break;
    }
    const auto writeCount = [&] {
        if (insn.opcode == 0xE3) return;
        if (widthBits == 16) SetGpr<16>(kRegRcx, next);
        else if (widthBits == 32) SetGpr<32>(kRegRcx, next);
        else SetGpr<64>(kRegRcx, next);
    };
    i64 displacement = 0;
    if (!FetchDisplacement<true, W>(&displacement)) return X86Exit::Abort;
    if (!taken) {
        writeCount();
        return X86Exit::AlternateColumn;
    }
    u64 target = 0;
    if (!BranchTarget<W>(displacement, &target)) return X86Exit::GeneralProtection;
    JumpNear(target);
    writeCount();
    return X86Exit::Normal;
}

// Emits every body the rows name.
[[gnu::used]] constexpr auto kNearBranchBodiesEmitted = kNearBranchRows;
