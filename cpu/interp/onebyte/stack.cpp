#include "cpu/interp/onebyte/stack.h"

#include "cpu/system/system.h"
#include "cpu/interp/onebyte/translated_routines.h"

using namespace x86interp;

namespace {

bool Before286() { return CpuModelCode <= 0x1FFF; }

// A popped element into register r: a word keeps the rest, a dword clears
// bits 32-63.
void SetRegister(u32 r, u32 bytes, u64 value) {
    if (bytes == 2) {
        SetGpr<16>(r, value);
    } else if (bytes == 4) {
        SetGpr<32>(r, value);
    } else {
        SetGpr<64>(r, value);
    }
}

u64 Truncate(u64 value, u32 bytes) { return bytes == 8 ? value : value & ((1ull << (8 * bytes)) - 1); }

}  // namespace

// PUSH SP pushes the stack pointer of before the instruction.
template <u32 W>
X86Exit X86PushReg(X86Insn& insn) {
    const u32 bytes = StackElementBytes<W>();
    const u64 value = Truncate(X86Gpr[(insn.opcode & 7) | X86RexB], bytes);
    return X86StackPush(bytes, value) ? X86Exit::Normal : X86Exit::Abort;
}

// The stack pointer is raised first, so POP SP ends with the popped value.
template <u32 W>
X86Exit X86PopReg(X86Insn& insn) {
    const u32 bytes = StackElementBytes<W>();
    u64 value = 0;
    if (!X86StackPop(bytes, &value)) return X86Exit::Abort;
    SetRegister((insn.opcode & 7) | X86RexB, bytes, value);
    return X86Exit::Normal;
}

// The immediate is sign-extended to the element.
template <bool kByteImmediate, u32 W>
X86Exit X86PushImm(X86Insn&) {
    if (W == 16 && Before286()) return X86Exit::InvalidOpcode;
    const u32 bytes = StackElementBytes<W>();
    i64 value = 0;
    if constexpr (kByteImmediate) {
        u8 v = 0;
        if (!X86FetchCodeByte(v)) return X86Exit::Abort;
        value = static_cast<i8>(v);
    } else if constexpr (W == 16) {
        u16 v = 0;
        if (!X86FetchCodeWord(v)) return X86Exit::Abort;
        value = static_cast<i16>(v);
    } else {
        u32 v = 0;
        if (!X86FetchCodeDword(v)) return X86Exit::Abort;
        value = static_cast<i32>(v);
    }
    return X86StackPush(bytes, Truncate(static_cast<u64>(value), bytes)) ? X86Exit::Normal : X86Exit::Abort;
}

// The operand is decoded after the pop, so an address through rSP uses the
// raised stack pointer; a failure puts RSP back. Only /0 exists.
template <u32 W>
X86Exit X86PopRm(X86Insn& insn) {
    u8 modrm = 0;
    if (!X86FetchCodeByte(modrm)) return X86Exit::Abort;
    if ((modrm & 0x38) != 0) return X86Exit::InvalidOpcode;
    const u64 rsp = X86Gpr[kRegRsp];
    const u32 bytes = StackElementBytes<W>();
    u64 value = 0;
    if (!X86StackPop(bytes, &value)) return X86Exit::Abort;
    bool ok;
    if (bytes == 2) {
        ok = X86DecodeRm<16>(modrm, &insn.extraCycles, false, 0) && X86WriteRm<16>(value);
    } else if (bytes == 4) {
        ok = X86DecodeRm<32>(modrm, &insn.extraCycles, false, 0) && X86WriteRm<32>(value);
    } else {
        ok = X86DecodeRm<64>(modrm, &insn.extraCycles, false, 0) && X86WriteRm<64>(value);
    }
    if (ok) return X86Exit::Normal;
    X86Gpr[kRegRsp] = rsp;
    return X86Exit::Abort;
}

template <u32 W>
X86Exit X86Pusha(X86Insn&) {
    if (W == 16 && Before286()) return X86Exit::InvalidOpcode;
    return (W == 16 ? X86PushAllWord() : X86PushAllDword()) ? X86Exit::Normal : X86Exit::Abort;
}

template <u32 W>
X86Exit X86Popa(X86Insn&) {
    if (W == 16 && Before286()) return X86Exit::InvalidOpcode;
    return (W == 16 ? X86PopAllWord() : X86PopAllDword()) ? X86Exit::Normal : X86Exit::Abort;
}

X86Exit X86EnterFrame(X86Insn&) {
    if (Before286()) return X86Exit::InvalidOpcode;
    u16 size = 0;
    u8 level = 0;
    if (!X86FetchCodeWord(size) || !X86FetchCodeByte(level)) return X86Exit::Abort;
    return X86Enter(size, level) ? X86Exit::Normal : X86Exit::Abort;
}

// The stack pointer takes the frame pointer by the stack width, then the
// frame pointer is popped by the operand size; a failed pop puts RSP back.
template <u32 W>
X86Exit X86LeaveOpcode(X86Insn&) {
    if (Before286()) return X86Exit::InvalidOpcode;
    return X86LeaveFrame(StackElementBytes<W>()) ? X86Exit::Normal : X86Exit::Abort;
}

// Emits every body the rows name.
[[gnu::used]] constexpr auto kStackBodiesEmitted = kStackRows;
