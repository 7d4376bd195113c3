// Stack bodies: ENTER, PUSHA/PUSHAD and POPA/POPAD element by element
// (a 16-bit stack wraps at 64 KB), POPF with its privilege rules, and the
// flags loader for translated code.
#include <cstring>

#include "cpu/access/access.h"
#include "cpu/core/x86_cpu.h"
#include "cpu/paging/paging.h"
#include "cpu/system/body_helpers.h"
#include "cpu/system/system.h"

using namespace x86sys;

namespace {

u64& Rsp() { return X86Gpr[kRegRsp]; }
u64& Rbp() { return X86Gpr[kRegRbp]; }
emu::CX86CpuCore* Core() { return static_cast<emu::CX86CpuCore*>(X86CurrentCpu); }

// Bytes of the stack pointer: 8 in 64-bit code, else by SS.B.
u32 StackBytes() { return In64BitCode() ? 8 : (X86SegSs.Attributes & kSegBig) ? 4 : 2; }
u64 StackMask(u32 bytes) { return bytes == 8 ? ~0ull : bytes == 4 ? 0xFFFFFFFFull : 0xFFFFull; }
// A stack pointer register after adding delta in the stack's width: a
// 16-bit stack changes only the low word, a 32-bit one clears the upper
// half.
void MoveStackRegister(u64& r, i64 delta, u32 bytes) {
    if (bytes == 8) {
        r += static_cast<u64>(delta);
    } else if (bytes == 4) {
        r = static_cast<u32>(r + static_cast<u64>(delta));
    } else {
        r = (r & ~0xFFFFull) | static_cast<u16>(r + static_cast<u64>(delta));
    }
}

// One element at an explicit SS offset (16- and 32-bit stacks).
bool WriteAt(u32 offset, u32 size, u32 value) {
    if (size == 2) {
        return X86StackWriteWordAt ? X86StackWriteWordAt(Core(), offset, static_cast<u16>(value))
                                   : MemWriteStackWordChecked(Core(), offset, static_cast<u16>(value));
    }
    return X86StackWriteDwordAt ? X86StackWriteDwordAt(Core(), offset, value)
                                : MemWriteStackDwordChecked(Core(), offset, value);
}
bool ReadAt(u32 offset, u32 size, u32* value) {
    if (size == 2) {
        u16 v = 0;
        const bool ok =
            X86StackReadWordAt ? X86StackReadWordAt(Core(), offset, &v) : MemReadStackWordChecked(Core(), offset, &v);
        *value = v;
        return ok;
    }
    return X86StackReadDwordAt ? X86StackReadDwordAt(Core(), offset, value)
                               : MemReadStackDwordChecked(Core(), offset, value);
}

// PUSHA stores AX, CX, DX, BX, the SP of before, BP, SI, DI downwards; SP
// moves once all eight are written.
bool PushAll(u32 size) {
    X86InsnStores = 1;
    if (X86ArchitecturalExceptionPending()) return false;
    const u32 bytes = StackBytes();
    const u32 mask = static_cast<u32>(StackMask(bytes));
    X86StackAddressSize = bytes == 4 ? -1 : 0;
    const u32 sp = static_cast<u32>(Rsp()) & mask;
    for (u32 i = 0; i < 8; ++i) {
        const u32 value = i == 4 ? sp : static_cast<u32>(X86Gpr[i]);
        if (!WriteAt((sp - size * (i + 1)) & mask, size, size == 2 ? value & 0xFFFF : value)) return false;
    }
    MoveStackRegister(Rsp(), -static_cast<i64>(8 * size), bytes);
    return true;
}

// POPA reads the same layout back, skipping the stored SP; nothing changes
// unless every element was read.
bool PopAll(u32 size) {
    if (X86ArchitecturalExceptionPending()) return false;
    const u32 bytes = StackBytes();
    const u32 mask = static_cast<u32>(StackMask(bytes));
    X86StackAddressSize = bytes == 4 ? -1 : 0;
    const u32 sp = static_cast<u32>(Rsp()) & mask;
    u32 values[8];
    for (u32 i = 0; i < 8; ++i) {
        if (i == 3) continue;
        if (!ReadAt((sp + size * i) & mask, size, &values[i])) return false;
    }
    for (u32 i = 0; i < 8; ++i) {
        if (i == 3) continue;
        u64& r = X86Gpr[7 - i];
        r = size == 2 ? (r & ~0xFFFFull) | (values[i] & 0xFFFF) : values[i];
    }
    MoveStackRegister(Rsp(), 8 * size, bytes);
    return true;
}

template <typename T>
bool ReadFrame(u64 rbp, u32 bytes, u64* out) {
    T v;
    bool ok;
    if (bytes == 8) {
        if constexpr (sizeof(T) == 2) ok = MemReadWord64(rbp, &v);
        if constexpr (sizeof(T) == 4) ok = MemReadDword64(rbp, &v);
        if constexpr (sizeof(T) == 8) ok = MemReadQword64(rbp, &v);
    } else {
        const u32 offset = static_cast<u32>(rbp & StackMask(bytes));
        if constexpr (sizeof(T) == 2) ok = MemReadWordChecked(&X86SegSs, offset, &v);
        if constexpr (sizeof(T) == 4) ok = MemReadDwordChecked(&X86SegSs, offset, &v);
        if constexpr (sizeof(T) == 8) ok = MemReadQwordChecked(&X86SegSs, offset, &v);
    }
    *out = v;
    return ok;
}
bool ReadFramePointer(u64 rbp, u32 n, u32 bytes, u64* out) {
    if (n == 2) return ReadFrame<u16>(rbp, bytes, out);
    if (n == 4) return ReadFrame<u32>(rbp, bytes, out);
    return ReadFrame<u64>(rbp, bytes, out);
}

// The effective operand size of a stack instruction: REX.W 64; 64-bit
// code 64 (16 with 66h); elsewhere CS.D against the 66h prefix.
u32 OperandBytes() {
    const i8 prefix = X86OperandSizePrefix;
    if (prefix > 0) return 8;
    if (In64BitCode()) return prefix < 0 ? 2 : 8;
    const bool big = (X86SegCs.Attributes & kSegBig) != 0;
    return big != (prefix < 0) ? 4 : 2;
}
i32 SizeRecord(u32 bytes) { return bytes == 8 ? 1 : bytes == 4 ? -1 : 0; }

}  // namespace

bool X86PushAllWord() { return PushAll(2); }
bool X86PushAllDword() { return PushAll(4); }
bool X86PopAllWord() { return PopAll(2); }
bool X86PopAllDword() { return PopAll(4); }

bool X86Enter(u16 size, u8 level) {
    level &= 31;
    X86CurrentCodeSize = In64BitCode() ? 1 : (X86SegCs.Attributes & kSegBig) ? -1 : 0;
    const u32 n = OperandBytes();
    X86CurrentOperandSize = SizeRecord(n);
    const u32 bytes = StackBytes();
    const u64 savedRsp = Rsp(), savedRbp = Rbp();
    auto fail = [&] {
        Rsp() = savedRsp;
        Rbp() = savedRbp;
        return false;
    };
    if (!X86StackPush(n, Rbp())) return false;
    const u64 frameTemp = Rsp();
    if (level > 0) {
        for (u32 i = 1; i < level; ++i) {
            MoveStackRegister(Rbp(), -static_cast<i64>(n), bytes);
            u64 value;
            if (!ReadFramePointer(Rbp(), n, bytes, &value) || !X86StackPush(n, value)) return fail();
        }
        if (!X86StackPush(n, frameTemp)) return fail();
    }
    MoveStackRegister(Rsp(), -static_cast<i64>(size), bytes);
    u64& rbp = Rbp();
    if (n == 2) {
        rbp = (savedRbp & ~0xFFFFull) | static_cast<u16>(frameTemp);
    } else if (n == 4) {
        rbp = static_cast<u32>(frameTemp);
    } else {
        rbp = frameTemp;
    }
    return true;
}

void X86LoadEflagsFromHelper() {
    u32 value;
    std::memcpy(&value, X86HelperDest, 4);
    const u64 mask = X86EflagsMask;
    X86Rflags = (X86Rflags & ~mask) | (value & mask);
    X86FinishFlagsWrite();
}

bool X86PopfBody() {
    const u32 n = OperandBytes();
    const u32 e = static_cast<u32>(X86Rflags);
    const bool v86 = X86CpuMode == 2;
    const bool vme = v86 && Iopl() < 3;
    // Below IOPL 3 in V86 mode only the 16-bit form runs, with the mode
    // extensions.
    if (vme && (n != 2 || !(X86Cr4 & 1))) return X86RaiseGeneralProtection(0) && false;
    const u64 rsp = Rsp();
    u64 popped;
    if (!X86StackPop(n, &popped)) return false;
    const u32 p = static_cast<u32>(popped);
    u32 image;
    if (vme) {
        if ((p & 0x100) || ((p & 0x200) && (e & 0x100000))) {
            Rsp() = rsp;
            return X86RaiseGeneralProtection(0) && false;
        }
        // The popped IF goes to VIF; IF and IOPL stay.
        image = (e & 0xFFFF0000u) | (p & 0xFFFF);
        image = (image & ~0x3200u) | (e & 0x3200);
        image = (image & ~0x80000u) | ((p & 0x200) << 10);
    } else {
        image = n == 2 ? (e & 0xFFFF0000u) | (p & 0xFFFF) : (p & ~0x1B0000u) | (e & 0x1A0000);
        if (v86 || X86Cpl > 0) image = (image & ~0x3000u) | (e & 0x3000);
        if (!v86 && X86Cpl > Iopl()) image = (image & ~0x200u) | (e & 0x200);
    }
    const u64 mask = X86EflagsMask;
    X86Rflags = (X86Rflags & ~mask) | (image & mask);
    X86FinishFlagsWrite();
    return true;
}
