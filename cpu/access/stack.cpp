// The fully checked stack accesses at an explicit SS offset, the dword POP
// and PUSH slot forms, and the generic near RETs.
#include "cpu/access/engine.h"
#include "cpu/core/x86_cpu.h"
#include "cpu/paging/paging.h"
#include "cpu/interp/onebyte/translated_routines.h"

using namespace x86access;

namespace {

// Models of the 8086 class wrap word offsets at 64 KB.
u32 WordOffsetMask() { return CpuModelCode < 0x2000 ? 0xFFFFu : 0xFFFFFFFFu; }

// Reads need SS readable (#GP(0) otherwise); bounds give #SS(0); no record
// or cache takes part.
bool StackAccess(u32 offset, u32 size, u8* bytes, bool write) {
    X86SegmentRegister* ss = &X86SegSs;
    PageUse use;
    Span span;
    u64 linear;
    if (In64BitCode()) {
        linear = LinearOf(ss, offset);
        if (!CheckAlignment(linear, size - 1)) return false;
    } else {
        if (!CheckSegment(ss, offset, size, write ? kNeedNothing : kNeedRead, size - 1)) return false;
        linear = LinearOf(ss, offset);
    }
    if (!TranslateSpan(linear, size, write ? kTlbWrite : kTlbRead, span)) return false;
    if (write) {
        WriteSpan(span, bytes, false, false, &use);
    } else {
        ReadSpan(span, bytes, &use);
    }
    return true;
}

template <typename T>
bool StackRead(u32 offset, T* out) {
    u8 bytes[sizeof(T)];
    if (sizeof(T) == 2) offset &= WordOffsetMask();
    if (!StackAccess(offset, sizeof(T), bytes, false)) return false;
    std::memcpy(out, bytes, sizeof(T));
    return true;
}

template <typename T>
bool StackWrite(u32 offset, T value) {
    u8 bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    if (sizeof(T) == 2) offset &= WordOffsetMask();
    return StackAccess(offset, sizeof(T), bytes, true);
}

emu::CX86CpuCore* Cpu() { return static_cast<emu::CX86CpuCore*>(X86CurrentCpu); }

u64& Rsp() { return X86Gpr[kRegRsp]; }
bool BigStack() { return (X86SegSs.Attributes & kSegBig) != 0; }

bool ReadStackWord(u32 offset, u16* out) {
    return X86StackReadWordAt ? X86StackReadWordAt(Cpu(), offset, out) : StackRead(offset, out);
}
bool ReadStackDword(u32 offset, u32* out) {
    return X86StackReadDwordAt ? X86StackReadDwordAt(Cpu(), offset, out) : StackRead(offset, out);
}
bool WriteStackDword(u32 offset, u32 value) {
    return X86StackWriteDwordAt ? X86StackWriteDwordAt(Cpu(), offset, value) : StackWrite(offset, value);
}

// The pop count of RET imm16 (0 for RET).
u32 PopCount() { return X86HandlerImmediate; }

// The runner's position moves by the distance RIP moves, in u32 arithmetic.
void MovePosition(u32 target, u32 oldIp) {
    JitCodePos = static_cast<i32>(static_cast<u32>(JitCodePos) + (target - oldIp));
}

// After a return outside 64-bit code: the IP of the old code size, the
// runner's position moved by the same distance, RIP zero-extended.
bool FinishRet(u32 target) {
    if (target > X86SegCs.Limit) return Fail(X86RaiseGeneralProtectionZero());
    const u32 oldIp = (X86SegCs.Attributes & kSegBig) ? static_cast<u32>(X86Rip) : static_cast<u16>(X86Rip);
    MovePosition(target, oldIp);
    X86Rip = target;
    return true;
}

// Moves SP (16-bit stack, the upper bits of ESP kept) or ESP (the upper half
// of RSP cleared) by delta.
void MoveStackPointer(u32 delta) {
    if (BigStack()) {
        Rsp() = static_cast<u32>(Rsp() + delta);
    } else {
        Rsp() = (Rsp() & ~0xFFFFull) | static_cast<u16>(Rsp() + delta);
    }
}

u32 StackOffset(u32 delta) { return BigStack() ? static_cast<u32>(Rsp() + delta) : static_cast<u16>(Rsp() + delta); }

}  // namespace

bool MemReadStackWordChecked(emu::CX86CpuCore*, u32 offset, u16* out) { return StackRead(offset, out); }
bool MemReadStackDwordChecked(emu::CX86CpuCore*, u32 offset, u32* out) { return StackRead(offset, out); }
bool MemReadStackQwordChecked(emu::CX86CpuCore*, u32 offset, u64* out) { return StackRead(offset, out); }
bool MemWriteStackWordChecked(emu::CX86CpuCore*, u32 offset, u16 value) { return StackWrite(offset, value); }
bool MemWriteStackDwordChecked(emu::CX86CpuCore*, u32 offset, u32 value) { return StackWrite(offset, value); }
bool MemWriteStackQwordChecked(emu::CX86CpuCore*, u32 offset, u64 value) { return StackWrite(offset, value); }

// A stopped access (JitCheckedStop) leaves the stack pointer as it was.
bool MemPopDword() {
    u32 value;
    if (In64BitCode()) {
        X86StackAddressSize = 1;
        if (!MemReadStackDword64(Rsp(), &value) || JitCheckedStop) return false;
        Rsp() += 4;
    } else {
        X86StackAddressSize = BigStack() ? -1 : 0;
        if (!ReadStackDword(StackOffset(0), &value) || JitCheckedStop) return false;
        MoveStackPointer(4);
    }
    std::memcpy(X86Operand.value, &value, 4);
    return true;
}

bool MemPushDword() {
    u32 value;
    std::memcpy(&value, X86Operand.value, 4);
    if (In64BitCode()) {
        X86StackAddressSize = 1;
        if (!MemWriteStackDword64(Rsp() - 4, value) || JitCheckedStop) return false;
        Rsp() -= 4;
        return true;
    }
    X86StackAddressSize = BigStack() ? -1 : 0;
    if (!WriteStackDword(StackOffset(static_cast<u32>(-4)), value) || JitCheckedStop) return false;
    MoveStackPointer(static_cast<u32>(-4));
    return true;
}

namespace {

bool BigCode() { return (X86SegCs.Attributes & kSegBig) != 0; }

// Near RET with a T-sized return address: 64-bit code through the linear
// stack read with no limit test, other code through the stack pointer
// accessor at SP or ESP.
template <typename T, bool (*Read64)(u64, T*), bool (*Read)(u32, T*)>
bool RetNear() {
    const u32 count = PopCount();
    T target;
    if (In64BitCode()) {
        X86StackAddressSize = 1;
        if (!Read64(Rsp(), &target)) return false;
        Rsp() += count + sizeof(T);
        MovePosition(target, static_cast<u32>(X86Rip));
        X86Rip = target;
        return true;
    }
    X86StackAddressSize = BigStack() ? -1 : 0;
    if (!Read(StackOffset(0), &target) || !FinishRet(target)) return false;
    MoveStackPointer(count + sizeof(T));
    return true;
}

// The specialised near RETs: the stack size (and, for kCode 16 or 32, the
// code size) fixed when the generic RET installed them; kCode 0 tests the
// D bit. Outside 64-bit code only; the installers bring the generic RETs
// back with every CS or SS install, so the sizes still hold.
template <typename T, bool kBigStack, u32 kCode, bool (*Read)(u32, T*)>
bool RetNearFixed() {
    const u32 count = PopCount();
    X86StackAddressSize = kBigStack ? -1 : 0;
    const u32 offset = kBigStack ? static_cast<u32>(Rsp()) : static_cast<u16>(Rsp());
    T target;
    if (!Read(offset, &target)) return false;
    if (target > X86SegCs.Limit) return Fail(X86RaiseGeneralProtectionZero());
    const bool bigCode = kCode == 32 || (kCode == 0 && BigCode());
    MovePosition(target, bigCode ? static_cast<u32>(X86Rip) : static_cast<u16>(X86Rip));
    // A 16-bit return address is zero-extended into EIP.
    X86Rip = target;
    if (kBigStack) {
        Rsp() = static_cast<u32>(offset + count + sizeof(T));
    } else {
        Rsp() = (Rsp() & ~0xFFFFull) | static_cast<u16>(offset + count + sizeof(T));
    }
    return true;
}

}  // namespace

bool X86RetNearWordSp() { return RetNearFixed<u16, false, 0, ReadStackWord>(); }
bool X86RetNearWordFast16() { return RetNearFixed<u16, false, 16, ReadStackWord>(); }
bool X86RetNearWordStack32() { return RetNearFixed<u16, true, 0, ReadStackWord>(); }
// One form for the dword RET on a 16-bit stack, with or without a pop
// count, also named X86RetNearDwordStack16 and X86RetNearDwordStack16Imm:
// any code size, tested at each return.
bool X86RetNearDwordSp() { return RetNearFixed<u32, false, 0, ReadStackDword>(); }
bool X86RetNearDwordEsp() { return RetNearFixed<u32, true, 0, ReadStackDword>(); }
bool X86RetNearDwordEspEip() { return RetNearFixed<u32, true, 32, ReadStackDword>(); }

// After a successful return the generic RETs hand their member to the form
// of the stack size, code size and long-mode history, unless the generic
// forms are forced. In 64-bit code the word RET keeps the generic form and
// the dword RET hands its member to the 64-bit form.
bool X86RetNearWord() {
    if (!RetNear<u16, MemReadStackWord64, ReadStackWord>()) return false;
    if (X86ForceGenericAccessors || In64BitCode()) return true;
    if (BigStack()) {
        retNearWord = X86RetNearWordStack32;
    } else {
        retNearWord = BigCode() || X86LongModeEntered ? X86RetNearWordSp : X86RetNearWordFast16;
    }
    return true;
}

bool X86RetNearDword() {
    if (!RetNear<u32, MemReadStackDword64, ReadStackDword>()) return false;
    if (X86ForceGenericAccessors) return true;
    if (In64BitCode()) {
        retNearDword = X86RetNearDword64;
    } else if (!BigStack()) {
        retNearDword = X86RetNearDwordSp;
    } else {
        retNearDword = BigCode() && !X86LongModeEntered ? X86RetNearDwordEspEip : X86RetNearDwordEsp;
    }
    return true;
}
