// What the packed-integer forms of the FP/SIMD group, the three-byte maps
// and 3DNow! share: their feature gates, the check sequences of an MMX and
// an XMM form, the register slots, the operand reads, and one form
// described by a row (the helper that computes it, its gate, the width of
// a memory source, an immediate, its cycle pair). Internal to cpu/interp.
#pragma once

#include "cpu/core/state.h"
#include "cpu/interp/simd/simd_helpers_int.h"
#include "foundation/types.h"

namespace x86simd {

// The guest CPUID bits a form may need.
enum class Feature : u8 {
    kMmx,           // CPUID.1:EDX bit 23
    kMmxExtension,  // SSE, or on AMD models CPUID.80000001h:EDX bit 22
    kSse,           // CPUID.1:EDX bit 25
    kSse2,          // CPUID.1:EDX bit 26
    kSse3,          // CPUID.1:ECX bit 0
    kSsse3,         // CPUID.1:ECX bit 9
    kSse41,         // CPUID.1:ECX bit 19
    kSse42,         // CPUID.1:ECX bit 20
    kPopcnt,        // CPUID.1:ECX bit 23
    kSse4a,         // CPUID.80000001h:ECX bit 6
    k3DNow,         // CPUID.80000001h:EDX bit 31
    k3DNowExtension,  // CPUID.80000001h:EDX bit 30
};
bool Has(Feature feature);

// #UD, then false.
bool Refuse();
// The checks of a form before its ModRM byte, false after the fault they
// raised. MMX: LOCK, the feature, CR0.EM (#UD), CR0.TS (#NM), then the MMX
// transition. XMM: LOCK, the feature, CR4.OSFXSR, CR0.EM (#UD), CR0.TS
// (#NM); the x87 state is not touched.
bool MmxChecks(Feature feature);
bool XmmChecks(Feature feature);

// Register fields: MMX numbers are the bare three bits, XMM and general
// registers take REX.R (reg) and REX.B (rm).
inline u32 RegField(u8 modrm) { return (modrm >> 3) & 7; }
inline u32 RmField(u8 modrm) { return modrm & 7; }
inline u32 RegExtended(u8 modrm) { return RegField(modrm) | g_x86.X86RexR; }
inline u32 RmExtended(u8 modrm) { return RmField(modrm) | g_x86.X86RexB; }
u8* MmxSlot(u32 n);
u8* XmmSlot(u32 n);
// True for a register operand (mod 3).
inline bool IsRegisterForm(u8 modrm) { return (modrm >> 6) == 3; }

// The ModRM byte; false after the fetch faulted.
bool FetchModrm(u8* modrm);
// The immediate byte into X86JumpTarget (the helpers' immediate).
bool FetchImmediate();

// Decodes the r/m operand and yields the source: the register's slot, or a
// memory operand of bytes (2, 4, 8 or 16) read whole, 16 bytes into the
// first scratch vector buffer and fewer into the operand buffer. immSize:
// immediate bytes after the operand (RIP-relative addresses).
bool MmxSource(u8 modrm, u32* cycles, u32 bytes, u32 immSize, const u8** source);
bool XmmSource(u8 modrm, u32* cycles, u32 bytes, u32 immSize, const u8** source);
// Decodes a memory operand's address only (register forms: false after
// #UD when memoryOnly).
bool DecodeAddress(u8 modrm, u32* cycles, u32 immSize);

// The interpreter's operand pointers and the helpers' operands, then the
// helper.
void Compute(X86SimdHelper helper, void* destination, const void* source);

// ---- one form described by a row

enum class VectorClass : u8 { kMmx, kXmm };

struct PackedForm {
    u8 opcode;
    u8 prefix;  // the mandatory-prefix class it accepts: 0, kPrefix66, kPrefixF2 or kPrefixF3
    VectorClass vector;
    Feature feature;
    u8 sourceBytes;  // of a memory source
    u8 immediate;    // 1: an imm8 follows the operand
    u8 pairRegister, pairMemory;  // cycles added by the operand kind
    X86SimdHelper helper;
    const char* mnemonic;
};

// The form from its checks to its result: destination the reg register,
// source the r/m register or memory; cycles get the pair. false after a
// fault. The caller completes (flag class 7 and the one cycle).
bool RunForm(const PackedForm& form, u32* cycles);

// The slot of a mandatory-prefix class among the four a form can accept,
// or -1 for a combination.
constexpr i32 PrefixSlot(u8 prefixClass) {
    switch (prefixClass) {
    case 0: return 0;
    case 0x01: return 1;  // 66
    case 0x04: return 2;  // F2
    case 0x08: return 3;  // F3
    default: return -1;
    }
}

}  // namespace x86simd
