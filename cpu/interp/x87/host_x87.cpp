// The host's x87 unit: residency of the guest x87 state and the host
// instruction of every x87 form. Each x87 form is its own guest encoding
// executed on the host (the ModRM byte of a memory form names [rax], which
// holds the operand buffer), so the host unit computes every result,
// condition code and sticky flag itself.
#include "cpu/interp/x87/host_x87.h"

#include <array>
#include <cassert>
#include <cstring>
#include <utility>

#include "cpu/core/state.h"
#include "cpu/core/x86_cpu.h"
#include "cpu/interp/x87/x87_forms.h"

namespace x87host {

namespace {

// Register-form code: (escape & 7) << 6 | (ModRM & 0x3F).
constexpr u32 kRegisterCodes = 512;
constexpr u8 EscapeOf(u32 code) { return static_cast<u8>(0xD8 + (code >> 6)); }
constexpr u8 ModrmOf(u32 code) { return static_cast<u8>(0xC0 + (code & 0x3F)); }

template <u32 Code>
void HostRegister() {
    asm volatile(".byte %c0, %c1" : : "i"(EscapeOf(Code)), "i"(ModrmOf(Code)));
}

// Only CF, PF and ZF enter the host flags (bit 1 is always set).
template <u32 Code>
u64 HostWithFlags(u64 flags) {
    flags = (flags & 0x45) | 2;
    asm volatile(
        "lea -128(%%rsp), %%rsp\n\t"
        "push %[f]\n\t"
        "popfq\n\t"
        ".byte %c1, %c2\n\t"
        "pushfq\n\t"
        "pop %[f]\n\t"
        "lea 128(%%rsp), %%rsp"
        : [f] "+r"(flags)
        : "i"(EscapeOf(Code)), "i"(ModrmOf(Code))
        : "cc", "memory");
    return flags;
}

// Memory-form code: (escape & 7) << 3 | reg.
constexpr u32 kMemoryCodes = 64;

template <u32 Code>
void HostMemory(u8* buffer) {
    asm volatile(".byte %c1, %c2" : : "a"(buffer), "i"(0xD8 + (Code >> 3)), "i"((Code & 7) << 3) : "memory");
}

constexpr bool HasHostRegister(u32 code) { return X87RegisterForm(EscapeOf(code), ModrmOf(code)).kind == X87RegKind::Host; }
constexpr bool HasHostFlags(u32 code) {
    const X87RegKind kind = X87RegisterForm(EscapeOf(code), ModrmOf(code)).kind;
    return kind == X87RegKind::Fcmov || kind == X87RegKind::Fcomi;
}
constexpr bool HasHostMemory(u32 code) {
    const X87MemKind kind = X87MemoryForm(static_cast<u8>(0xD8 + (code >> 3)), static_cast<u8>(code & 7)).kind;
    return kind == X87MemKind::Load || kind == X87MemKind::Store || kind == X87MemKind::Fldcw;
}

using FlagsOp = u64 (*)(u64);

template <u32... Codes>
constexpr std::array<RegisterOp, kRegisterCodes> RegisterTable(std::integer_sequence<u32, Codes...>) {
    return {(HasHostRegister(Codes) ? &HostRegister<Codes> : nullptr)...};
}
template <u32... Codes>
constexpr std::array<FlagsOp, kRegisterCodes> FlagsTable(std::integer_sequence<u32, Codes...>) {
    return {(HasHostFlags(Codes) ? &HostWithFlags<Codes> : nullptr)...};
}
template <u32... Codes>
constexpr std::array<MemoryOp, kMemoryCodes> MemoryTable(std::integer_sequence<u32, Codes...>) {
    return {(HasHostMemory(Codes) ? &HostMemory<Codes> : nullptr)...};
}

constexpr auto kRegisterOps = RegisterTable(std::make_integer_sequence<u32, kRegisterCodes>());
constexpr auto kFlagsOps = FlagsTable(std::make_integer_sequence<u32, kRegisterCodes>());
constexpr auto kMemoryOps = MemoryTable(std::make_integer_sequence<u32, kMemoryCodes>());

// FISTP (escape, reg) with the rounding control set to chop for the one
// store, which is FISTTP's result and flags on every x87 unit.
template <u8 Escape, u8 Reg>
void FistpChop(u8* buffer) {
    u16 control[2];
    asm volatile(
        "fnstcw %[saved]\n\t"
        "movzwl %[saved], %%ecx\n\t"
        "orl $0x0C00, %%ecx\n\t"
        "movw %%cx, %[chop]\n\t"
        "fldcw %[chop]\n\t"
        ".byte %c[escape], %c[modrm]\n\t"
        "fldcw %[saved]"
        : [saved] "=m"(control[0]), [chop] "=m"(control[1])
        : "a"(buffer), [escape] "i"(Escape), [modrm] "i"(Reg << 3)
        : "ecx", "memory");
}

}  // namespace

RegisterOp RegisterOpOf(u8 escape, u8 modrm) { return kRegisterOps[(escape & 7u) << 6 | (modrm & 0x3Fu)]; }

u64 RunWithFlags(u8 escape, u8 modrm, u64 flags) {
    const FlagsOp op = kFlagsOps[(escape & 7u) << 6 | (modrm & 0x3Fu)];
    return op ? op(flags) : flags;
}

MemoryOp MemoryOpOf(u8 escape, u8 reg) { return kMemoryOps[(escape & 7u) << 3 | (reg & 7u)]; }

void Fisttp(u32 width, u8* buffer) {
    if (width == 16) {
        FistpChop<0xDF, 3>(buffer);
    } else if (width == 32) {
        FistpChop<0xDB, 3>(buffer);
    } else {
        FistpChop<0xDF, 7>(buffer);
    }
}

u16 StoreStatusWord() {
    u16 status;
    asm volatile("fnstsw %0" : "=a"(status));
    return status;
}

void NoOperation() { asm volatile("fnop"); }

bool HostClean() {
    u8 environment[28];
    u32 csr;
    // FNSTENV masks every exception; FLDENV puts the control word back.
    asm volatile("fnstenv %0\n\tfldenv %0" : "+m"(environment));
    asm volatile("stmxcsr %0" : "=m"(csr));
    const u16 tags = static_cast<u16>(environment[8] | environment[9] << 8);
    // The host's own SSE code leaves sticky flags; only the controls count.
    return tags == 0xFFFF && (csr & ~0x3Fu) == 0x1F80;
}

}  // namespace x87host

// ---- residency

namespace {

constexpr u32 kImageBytes = 108;
constexpr u32 kRegisterBytes = 80;
constexpr u32 kRegistersAt = 28;

void PutWord(u8* at, u16 value) {
    at[0] = static_cast<u8>(value);
    at[1] = static_cast<u8>(value >> 8);
}

}  // namespace

void X86LoadGuestFpuState() {
    if (X86HostFpuLive) return;
    u8 image[kImageBytes];
    std::memcpy(image, X86GuestFpuImage.fsave, kImageBytes);
    // Every exception masked and no summary pending, whatever the image
    // holds.
    image[0] |= 0x3F;
    image[4] &= static_cast<u8>(~0x80);
    image[5] &= static_cast<u8>(~0x80);
    asm volatile("frstor %0" : : "m"(image));
    X86HostFpuLive = 1;
}

void X86SaveGuestFpuState() {
    if (X86HostFpuLive) {
        u8 host[kImageBytes];
        asm volatile("fnsave %0" : "=m"(host));
        // The control, status and tag words with their reserved halves all
        // ones, as the unit stores them; the pointer fields keep the guest's
        // own values, the host's addresses never reach the image.
        u8* image = X86GuestFpuImage.fsave;
        for (u32 field = 0; field < 12; field += 4) {
            std::memcpy(image + field, host + field, 2);
            PutWord(image + field + 2, 0xFFFF);
        }
        std::memcpy(image + kRegistersAt, host + kRegistersAt, kRegisterBytes);
        X86HostFpuLive = 0;
    }
    JitFpuLoaded = 0;
    assert(x87host::HostClean());
}
