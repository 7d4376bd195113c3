// The CPUID identity of the selected model: the record CPUID answers from,
// rebuilt at every reset from the model code, and the support filter that
// leaves only what the emulated processor implements.
#pragma once

#include "cpu/core/state.h"
#include "foundation/types.h"

struct X86CpuidLeaf {
    u32 eax, ebx, ecx, edx;
    bool operator==(const X86CpuidLeaf&) const = default;
};

enum class X86CpuidHandler : u8 {
    kNone,   // leaves without a record field leave the registers as they are
    kZeros,  // they answer zeros
    kK6,     // zeros, and the vendor's signature text at leaf 8FFFFFFFh
    kK8,
};

inline constexpr u32 kX86CpuidBasicLeaves = 0x17;     // 0 .. 16h
inline constexpr u32 kX86CpuidExtendedLeaves = 0x20;  // 80000000h .. 8000001Fh
inline constexpr u32 kX86CpuidCacheSubleaves = 8;     // leaf 4 and 8000001Dh
inline constexpr u32 kX86CpuidTopologySubleaves = 4;  // leaf 0Bh
inline constexpr u32 kX86CpuidStateSubleaves = 64;    // leaf 0Dh
inline constexpr u32 kX86CpuidTraceSubleaves = 2;     // leaf 14h
inline constexpr u32 kX86BrandBytes = 48;

struct X86CpuidIdentity {
    // Leaves answered from the record as they stand. basic[0] holds the
    // maximum basic leaf and the vendor words (EBX, EDX, ECX); basic[1] the
    // signature and EBX; basic[7] is unused (feature words); extended[0] the
    // maximum extended leaf; extended[1] EAX and EBX; extended[2..4] the
    // brand text, first byte lowest.
    X86CpuidLeaf basic[kX86CpuidBasicLeaves];
    X86CpuidLeaf extended[kX86CpuidExtendedLeaves];
    X86CpuidLeaf cache[kX86CpuidCacheSubleaves];
    u32 cacheCount;  // valid sub-leaves of 8000001Dh, at most 8
    X86CpuidLeaf topology[kX86CpuidTopologySubleaves];  // EDX unused
    u32 x2apicId;
    X86CpuidLeaf state[kX86CpuidStateSubleaves];
    X86CpuidLeaf trace[kX86CpuidTraceSubleaves];
    X86CpuidHandler handler;
    // Intel models carry a microcode update revision, AMD models from
    // family 10h a patch level.
    bool hasMicrocode;
    u32 microcode;
    // Feature words as the model reports them; the guest sees
    // X86FeatureWords, the filtered copy.
    X86FeatureWordsBlock features;
    // Bits of a 64-bit paging entry's high dword above the physical-address
    // width (a set bit there is a reserved-bit violation).
    u32 reservedMask;
};

// The model's identity, corrections included, before the support filter.
// A code without an identity of its own keeps the empty record with the
// Intel vendor text and maximum basic leaf 1.
void X86BuildModelIdentity(u32 code, X86CpuidIdentity& identity);

// The support filter on the record's leaves (leaf 1 EBX, the power, state
// and extended leaves). The feature words have their own filter,
// X86ApplyFeatureFilter.
void X86FilterIdentityRecord(X86CpuidIdentity& identity);

// The selected model's record, rebuilt by X86InitModelIdentity at every
// reset (process-wide, like the model code).
extern X86CpuidIdentity g_x86Identity;

// The 48-byte brand field as stored in leaves 80000002h-80000004h.
void X86CpuidBrand(const X86CpuidIdentity& identity, u8 (&brand)[kX86BrandBytes]);
