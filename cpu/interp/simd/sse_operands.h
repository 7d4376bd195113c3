// Operand steps of the SIMD forms, shared by the FP/SIMD group of the 0F
// map, the three-byte maps and the VEX moves: feature bits, the checks
// every form makes before it changes state, register numbers, the r/m
// operand's address and its memory accesses by width.
//
// Register numbers: XMM and general registers take REX.R (reg) and REX.B
// (rm); MMX registers are the bare three-bit fields. Memory is reached at
// the decoded operand (X86Operand): segment and offset outside 64-bit code,
// the linear address in it. Every step answers false after it queued its
// fault; a check that fails leaves the guest untouched.
#pragma once

#include "cpu/core/state.h"
#include "foundation/types.h"

// CPUID feature bits of the SIMD forms, read from the guest-visible words.
enum class X86SimdFeature : u8 {
    kMmx,        // CPUID.1:EDX bit 23
    kSse,        // CPUID.1:EDX bit 25
    kSse2,       // CPUID.1:EDX bit 26
    kSse3,       // CPUID.1:ECX bit 0
    kPclmulqdq,  // CPUID.1:ECX bit 1
    kVmx,        // CPUID.1:ECX bit 5
    kSsse3,      // CPUID.1:ECX bit 9
    kSse41,      // CPUID.1:ECX bit 19
    kSse42,      // CPUID.1:ECX bit 20
    kMovbe,      // CPUID.1:ECX bit 22
    kAvx,        // CPUID.1:ECX bit 28
    kSse4a,      // CPUID.80000001h:ECX bit 6
    kInvpcid,    // CPUID.(7,0):EBX bit 10
    // SSE, or on an AMD model the AMD MMX extensions (CPUID.80000001h:EDX
    // bit 22): PREFETCHh and SFENCE.
    kSseOrAmdMmxExt,
    kNever,  // reserved on every model here (AES, SHA, ADCX/ADOX)
};
bool X86SimdFeatureOn(X86SimdFeature feature);

namespace x86sse {

inline constexpr u64 kCr0Em = 1u << 2, kCr0Ts = 1u << 3, kCr4Osfxsr = 1u << 9, kCr4Osxsave = 1u << 18;

inline bool In64BitCode() { return g_x86.X86LongSubMode > 0; }
inline bool Locked() { return (g_x86.X86PrefixFlags & 0x10) != 0; }

// The checks after the form is chosen, in the architectural order: LOCK,
// the feature (#UD), CR4.OSFXSR for forms naming an XMM register, CR0.EM
// (#UD), CR0.TS (#NM).
bool XmmChecks(X86SimdFeature feature);
bool MmxChecks(X86SimdFeature feature);
// The same without the LOCK test (the caller has made it).
bool XmmControlChecks(X86SimdFeature feature);

inline bool IsRegister(u8 modrm) { return modrm >= 0xC0; }
inline u32 RegField(u8 modrm) { return ((modrm >> 3) & 7u) | g_x86.X86RexR; }
inline u32 RmField(u8 modrm) { return (modrm & 7u) | g_x86.X86RexB; }
inline u8* Xmm(u32 n) { return g_x86.X86VectorFile + (n & 15) * kVectorRegisterBytes; }
inline u8* XmmReg(u8 modrm) { return Xmm(RegField(modrm)); }
inline u8* XmmRm(u8 modrm) { return Xmm(RmField(modrm)); }
// The 10-byte x87 slot of an MMX register in the guest FPU image.
inline u8* Mmx(u32 n) { return g_x86.X86GuestFpuImage.fsave + 28 + (n & 7) * 10; }
inline u8* MmxReg(u8 modrm) { return Mmx((modrm >> 3) & 7u); }
inline u8* MmxRm(u8 modrm) { return Mmx(modrm & 7u); }
inline u8* GprReg(u8 modrm) { return reinterpret_cast<u8*>(&g_x86.X86Gpr[RegField(modrm)]); }
inline u8* GprRm(u8 modrm) { return reinterpret_cast<u8*>(&g_x86.X86Gpr[RmField(modrm)]); }
// REX.W in 64-bit code: the 64-bit general-register forms.
inline bool Wide() { return In64BitCode() && g_x86.X86CurrentOperandSize == 1; }

// The address of a memory operand (mod 0-2) by mode and address size,
// nothing read; immSize immediate bytes follow it (RIP-relative addresses
// count them). The 15-byte limit is checked with them still to come.
bool DecodeAddress(u8 modrm, u32* cycles, u32 immSize);
// #GP(0) unless the operand's linear address is a multiple of bytes.
bool CheckAligned(u32 bytes);
// The operand's bytes (1, 2, 4, 8, 16 or 32) into out, or out to the
// operand; the 16- and 32-byte forms are 16-byte accesses.
bool ReadMemory(u32 bytes, u8* out);
bool WriteMemory(u32 bytes, const u8* in);

// The r/m source of a form after its ModRM byte: XMM(rm) or MMX(rm) (by
// mmx) for a register operand; for a memory operand its address and its
// bytes read into the first scratch vector buffer (the rest of it zero).
// null after a fault.
const u8* SourceOperand(u8 modrm, u32* cycles, u32 bytes, u32 immSize, bool mmx);

// The byte after the operand.
bool FetchImmediate(u8* imm);

}  // namespace x86sse
