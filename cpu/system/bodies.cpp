// Instruction bodies for translated code and the interpreters: bit scans,
// DIV and IDIV, the MMX/SSE/system availability checks, SWAPGS, ARPL,
// LGDT/LIDT, CLTS, and the 32-bit TSS image of the task switch.
#include <cstring>
#include <limits>
#include <utility>

#include "cpu/access/access.h"
#include "cpu/core/segments.h"
#include "cpu/core/x86_cpu.h"
#include "cpu/paging/paging.h"
#include "cpu/system/body_helpers.h"
#include "cpu/system/system.h"

using namespace x86sys;

namespace {

template <typename T>
T Load(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}
template <typename T>
void Store(void* p, T v) {
    std::memcpy(p, &v, sizeof(T));
}

constexpr u64 kZf = 1ull << 6;

// ---- bit scans: source at X86DestOperand, result at X86SourceOperand

template <typename T, bool Forward>
void BitScan() {
    const T source = Load<T>(X86DestOperand);
    if (source == 0) {
        X86Rflags |= kZf;
        return;
    }
    X86Rflags &= ~kZf;
    const u64 v = source;
    const u64 index = Forward ? static_cast<u64>(__builtin_ctzll(v)) : static_cast<u64>(63 - __builtin_clzll(v));
    // 32- and 64-bit destinations are written whole, zero-extended.
    if constexpr (sizeof(T) == 2) {
        Store<u16>(X86SourceOperand, static_cast<u16>(index));
    } else {
        Store<u64>(X86SourceOperand, index);
    }
}

// ---- division

u64& Rax() { return X86Gpr[kRegRax]; }
u64& Rdx() { return X86Gpr[kRegRdx]; }

void SetLow16(u64& r, u64 v) { r = (r & ~0xFFFFull) | (v & 0xFFFF); }
void SetLow32(u64& r, u64 v) { r = (r & ~0xFFFFFFFFull) | (v & 0xFFFFFFFF); }

// A signed quotient in range of the width, tested before any C++ division
// can trap (INT_MIN / -1 included).
template <typename Wide, typename Narrow>
bool SignedDivide(Wide dividend, Narrow divisor, Narrow* quotient, Narrow* remainder) {
    if (divisor == 0) return false;
    if (divisor == -1) {
        // -dividend must fit the narrow type; the wide minimum has no
        // negation at all.
        if (dividend == std::numeric_limits<Wide>::min()) return false;
        const Wide q = -dividend;
        if (q < std::numeric_limits<Narrow>::min() || q > std::numeric_limits<Narrow>::max()) return false;
        *quotient = static_cast<Narrow>(q);
        *remainder = 0;
        return true;
    }
    const Wide q = dividend / divisor;
    if (q < std::numeric_limits<Narrow>::min() || q > std::numeric_limits<Narrow>::max()) return false;
    *quotient = static_cast<Narrow>(q);
    *remainder = static_cast<Narrow>(dividend % divisor);
    return true;
}

// The 128-bit magnitude helpers of IDIV qword.
void Negate128(u64& low, u64& high) {
    low = ~low + 1;
    high = ~high + (low == 0 ? 1 : 0);
}

// ---- availability checks

void SaveX87() {
    X86SaveGuestFpuState();
    X86HostFpuLive = 0;
    JitFpuLoaded = 0;
}
void EnterMmxState() {
    X86MmxActive = 1;
    // Tag word 0 (every register valid; the 16-bit tags of the 108-byte
    // image), TOP 0.
    u8* image = X86GuestFpuImage.fsave;
    image[8] = image[9] = 0;
    image[5] &= static_cast<u8>(~0x38);
}
bool OsfxsrClear() { return (X86Cr4 & (1u << 9)) == 0; }
bool Em() { return (X86Cr0 & 4) != 0; }
bool Ts() { return (X86Cr0 & 8) != 0; }

bool CheckFpuUse(bool sse) {
    if ((sse && OsfxsrClear()) || Em()) return X86RaiseInvalidOpcode() && false;
    if (Ts()) return X86RaiseDeviceNotAvailable() && false;
    return true;
}

// ---- LGDT, LIDT: a 32-bit base, the full 64 bits in 64-bit code

void LoadTableRegister(u16& limit, u64& base) {
    limit = Load<u16>(X86DestOperand);
    base = In64BitCode() ? Load<u64>(X86SourceOperand) : Load<u32>(X86SourceOperand);
}

}  // namespace

void X86BsfWord() { BitScan<u16, true>(); }
void X86BsfDword() { BitScan<u32, true>(); }
void X86BsfQword() { BitScan<u64, true>(); }
void X86BsrWord() { BitScan<u16, false>(); }
void X86BsrDword() { BitScan<u32, false>(); }
void X86BsrQword() { BitScan<u64, false>(); }

bool X86DivU128By64(u64* quotientLow, u64* quotientHigh, u64* remainder, u64 dividendLow, u64 dividendHigh,
                    u64 divisor) {
    if (divisor == 0) return false;
    const unsigned __int128 dividend = static_cast<unsigned __int128>(dividendHigh) << 64 | dividendLow;
    const unsigned __int128 q = dividend / divisor;
    *quotientLow = static_cast<u64>(q);
    *quotientHigh = static_cast<u64>(q >> 64);
    *remainder = static_cast<u64>(dividend % divisor);
    return true;
}

void X86DivByte() {
    const u8 divisor = Load<u8>(X86DestOperand);
    const u16 dividend = static_cast<u16>(Rax());
    if (divisor == 0 || dividend / divisor > 0xFF) {
        X86RaiseDivideError();
        return;
    }
    SetLow16(Rax(), static_cast<u64>(dividend % divisor) << 8 | (dividend / divisor));
}

void X86DivWord() {
    const u16 divisor = Load<u16>(X86DestOperand);
    const u32 dividend = static_cast<u32>(static_cast<u16>(Rdx())) << 16 | static_cast<u16>(Rax());
    if (divisor == 0 || dividend / divisor > 0xFFFF) {
        X86RaiseDivideError();
        return;
    }
    SetLow16(Rax(), dividend / divisor);
    SetLow16(Rdx(), dividend % divisor);
}

void X86DivDword() {
    const u32 divisor = Load<u32>(X86DestOperand);
    const u64 dividend = static_cast<u64>(static_cast<u32>(Rdx())) << 32 | static_cast<u32>(Rax());
    if (divisor == 0 || (dividend / divisor) >> 32) {
        X86RaiseDivideError();
        return;
    }
    SetLow32(Rax(), dividend / divisor);
    SetLow32(Rdx(), dividend % divisor);
}

void X86DivQword() {
    const u64 divisor = Load<u64>(X86DestOperand);
    u64 low, high, rest;
    if (!X86DivU128By64(&low, &high, &rest, Rax(), Rdx(), divisor)) {
        X86RaiseDivideError();
        return;
    }
    if (X86Interpreting && JitCurEntry) JitCurEntry->Flags |= 0xE000;
    if (high != 0) {
        X86RaiseDivideError();
        return;
    }
    Rax() = low;
    Rdx() = rest;
    X86Rflags ^= 0x8D5;
}

void X86IdivByte() {
    i8 q, r;
    if (!SignedDivide<i16, i8>(static_cast<i16>(Rax()), Load<i8>(X86DestOperand), &q, &r)) {
        X86RaiseDivideError();
        return;
    }
    SetLow16(Rax(), static_cast<u64>(static_cast<u8>(r)) << 8 | static_cast<u8>(q));
}

void X86IdivWord() {
    const i32 dividend = static_cast<i32>(static_cast<u32>(static_cast<u16>(Rdx())) << 16 | static_cast<u16>(Rax()));
    i16 q, r;
    if (!SignedDivide<i32, i16>(dividend, Load<i16>(X86DestOperand), &q, &r)) {
        X86RaiseDivideError();
        return;
    }
    SetLow16(Rax(), static_cast<u16>(q));
    SetLow16(Rdx(), static_cast<u16>(r));
}

void X86IdivDword() {
    const i64 dividend = static_cast<i64>(static_cast<u64>(static_cast<u32>(Rdx())) << 32 | static_cast<u32>(Rax()));
    i32 q, r;
    if (!SignedDivide<i64, i32>(dividend, Load<i32>(X86DestOperand), &q, &r)) {
        X86RaiseDivideError();
        return;
    }
    SetLow32(Rax(), static_cast<u32>(q));
    SetLow32(Rdx(), static_cast<u32>(r));
}

void X86IdivQword() {
    const i64 divisor = Load<i64>(X86DestOperand);
    if (divisor == 0) {
        X86RaiseDivideError();
        return;
    }
    u64 low = Rax(), high = Rdx();
    const bool negativeDividend = (high >> 63) != 0;
    if (negativeDividend) Negate128(low, high);
    const u64 magnitude = divisor < 0 ? 0 - static_cast<u64>(divisor) : static_cast<u64>(divisor);
    u64 qLow, qHigh, rest;
    X86DivU128By64(&qLow, &qHigh, &rest, low, high, magnitude);
    if (X86Interpreting && JitCurEntry) JitCurEntry->Flags |= 0xE000;
    if (negativeDividend) rest = 0 - rest;
    if (negativeDividend != (divisor < 0)) Negate128(qLow, qHigh);
    // The quotient fits when its high half is the sign extension of its
    // low half.
    if (qHigh != ((qLow >> 63) ? ~0ull : 0)) {
        X86RaiseDivideError();
        return;
    }
    Rax() = qLow;
    Rdx() = rest;
}

void X86CheckMmxAvailable() {
    if (!CheckFpuUse(false)) return;
    SaveX87();
    EnterMmxState();
}
void X86CheckMmxAvailableB() { X86CheckMmxAvailable(); }
void X86CheckSseMmxAvailable() {
    if (!CheckFpuUse(true)) return;
    SaveX87();
    EnterMmxState();
}
void X86CheckSseMmxAvailableB() { X86CheckSseMmxAvailable(); }
void X86CheckSseAvailableSave() {
    if (CheckFpuUse(true)) SaveX87();
}
void X86CheckSseAvailable() { CheckFpuUse(true); }

void X86CheckProtectedModeCpl0() {
    if (X86CpuMode != 1) {
        X86RaiseInvalidOpcode();
    } else if (X86Cpl != 0) {
        X86RaiseGeneralProtection(0);
    }
}
void X86CheckProtectedMode() {
    if (X86CpuMode != 1) X86RaiseInvalidOpcode();
}

bool X86Swapgs() {
    if (!In64BitCode()) return X86RaiseInvalidOpcode() && false;
    if (X86Cpl != 0) return X86RaiseGeneralProtection(0) && false;
    X86ExchangeGsBase();
    return true;
}

void X86ExchangeGsBase() {
    std::swap(X86SegGs.Base, X86Msr.kernelGsBase);
    X86SegGs.PageCacheKind = X86DerivePageCacheKind(X86SegGs);
    X86ReinstallSegmentAccessors(X86SegGs);
}

bool X86Arpl() {
    if (X86CpuMode != 1 || In64BitCode()) {
        X86RaiseInvalidOpcode();
        return false;
    }
    X86MemOperand& op = X86Operand;
    const bool memory = op.memOperandFlag != 0;
    u16 destination;
    if (memory) {
        if (!MemRmwReadWordChecked(op.segment, op.offset, &destination)) return false;
        Store<u16>(op.value, destination);
        X86SourceOperand = op.value;
    } else {
        destination = Load<u16>(X86SourceOperand);
    }
    const u16 source = Load<u16>(X86DestOperand);
    if ((destination & 3) >= (source & 3)) {
        X86Rflags &= ~kZf;
        return true;
    }
    destination = static_cast<u16>((destination & ~3) | (source & 3));
    if (memory) {
        if (!MemRmwWriteWord(op.segment, op.offset, destination)) return false;
        Store<u16>(op.value, destination);
    } else {
        Store<u16>(X86SourceOperand, destination);
    }
    X86Rflags |= kZf;
    return true;
}

namespace {
bool SelectorQuery(bool (*query)(u16, u32*)) {
    u32 result;
    if (!query(Load<u16>(X86SourceOperand), &result)) return false;
    if (X86Rflags & kZf) Store<u32>(X86DestOperand, result);
    return true;
}
}  // namespace

bool X86LslFromOperands() { return SelectorQuery(X86Lsl); }
bool X86LarFromOperands() { return SelectorQuery(X86Lar); }
bool X86LtrFromOperand() { return X86Ltr(Load<u16>(X86DestOperand)); }

void X86LidtFromOperands() { LoadTableRegister(X86IdtrLimit, X86IdtrBase); }
void X86LgdtFromOperands() { LoadTableRegister(X86GdtrLimit, X86GdtrBase); }

bool X86Clts() {
    if (X86Cpl != 0) return X86RaiseGeneralProtection(0) && false;
    const u64 value = X86Cr0 & ~8ull;
    if (X86IsVmxOperation() && !X86VmxCr0Acceptable(value, false)) return X86RaiseGeneralProtection(0) && false;
    X86Cr0 = value;
    X86FpuTrapFlag = Em() ? 1 : 0;
    X86WaitTrapFlag = 0;
    return true;
}
void X86CltsFromCode() { X86Clts(); }

bool X86ReadTss32(u32 base, u8* buffer) {
    for (u32 at = 28; at <= 96; at += 4) {
        u32 v;
        if (!MemSystemReadDword(base + at, &v, true)) return false;
        Store<u32>(buffer + at, v);
    }
    return true;
}

bool X86SaveTss32(u32 base, i32 reason) {
    u32 flags = static_cast<u32>(X86Rflags);
    if (reason == 3) flags &= ~0x4000u;
    const u32 dwords[] = {static_cast<u32>(X86Rip),       flags,
                          static_cast<u32>(X86Gpr[0]),    static_cast<u32>(X86Gpr[1]),
                          static_cast<u32>(X86Gpr[2]),    static_cast<u32>(X86Gpr[3]),
                          static_cast<u32>(X86Gpr[4]),    static_cast<u32>(X86Gpr[5]),
                          static_cast<u32>(X86Gpr[6]),    static_cast<u32>(X86Gpr[7]),
                          X86SegEs.Selector,              X86SegCs.Selector,
                          X86SegSs.Selector,              X86SegDs.Selector,
                          X86SegFs.Selector,              X86SegGs.Selector};
    for (u32 i = 0; i < 16; ++i) {
        if (!MemSystemWriteDword(base + 32 + 4 * i, dwords[i], true)) return false;
    }
    return true;
}
