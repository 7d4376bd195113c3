// Architectural bits the paging code tests.
#pragma once

#include "foundation/types.h"

inline constexpr u64 kCr0Wp = 1ull << 16;
inline constexpr u64 kCr4Pse = 1ull << 4;
inline constexpr u64 kCr4Pae = 1ull << 5;
inline constexpr u64 kCr4Pge = 1ull << 7;
inline constexpr u64 kCr4Pcide = 1ull << 17;
inline constexpr u64 kCr4La57 = 1ull << 12;

// Paging-structure entries.
inline constexpr u64 kPtePresent = 1ull << 0;
inline constexpr u64 kPteWritable = 1ull << 1;
inline constexpr u64 kPteUser = 1ull << 2;
inline constexpr u64 kPteAccessed = 1ull << 5;
inline constexpr u64 kPteDirty = 1ull << 6;
// PS in directory entries, PAT in 4 KB entries.
inline constexpr u64 kPteLarge = 1ull << 7;
inline constexpr u64 kPteGlobal = 1ull << 8;

// CPUID feature bits: leaf 1 EDX PAT and PSE-36, 80000001h EDX 1 GB pages.
inline constexpr u32 kCpuidPat = 1u << 16;
inline constexpr u32 kCpuidPse36 = 1u << 17;
inline constexpr u32 kCpuidPage1Gb = 1u << 26;

// The last 1 KB of the 64-bit space is never entered in a cache.
inline constexpr u64 kLastGranule = 0xFFFFFFFFFFFFFC00ull;
