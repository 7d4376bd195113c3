// Host services outside the window toolkit: memory fills and copies, host
// queries, page-granular host memory, the performance counter, whole-file
// helpers, the build description and SHA-1.
#pragma once

#include <cstring>

#include "foundation/types.h"

namespace common {

class CStringBase;

bool InitHostServices();
void SleepMs(u32 ms);
void ZeroBytes(void* p, u32 count);
void FillBytes(u8* p, u32 count, u8 value);
// Forward copy; overlapping ranges with dst above src are not supported.
void CopyBytes(void* dst, const void* src, u32 count);
// The same as single moves for 1, 2, 4 and 8 bytes (the sizes of fields
// and guest accesses), which a call of the block copy would cost many
// times over.
inline void CopyFewBytes(void* dst, const void* src, u32 count) {
    switch (count) {
    case 1: *static_cast<u8*>(dst) = *static_cast<const u8*>(src); return;
    case 2: std::memcpy(dst, src, 2); return;
    case 4: std::memcpy(dst, src, 4); return;
    case 8: std::memcpy(dst, src, 8); return;
    default: CopyBytes(dst, src, count); return;
    }
}
u32 GetProcessorCount();
u32 GetWindowsPlatform();
bool GetOsVersion(u32* major, u32* minor);
u32 GetOsMajorVersion();
// The window toolkit installs a provider that asks the display; without
// one (headless runs) the answer is 1920 x 1080.
bool GetScreenSize(int* width, int* height);
using ScreenSizeProvider = bool (*)(int* width, int* height);
void SetScreenSizeProvider(ScreenSizeProvider provider);
u32 RoundUpToPowerOfTwo(u32 v);
void GetPhysicalMemoryMb(u32* total, u32* available);
// Zero-filled host pages; null for a size of 0 or less or when refused.
void* AllocHostPages(u64 size, bool executable);
void FreeHostPages(void* p, u64 size);
// Zero-fills a block from AllocHostPages by returning its pages to the host,
// so that what is never touched again costs no host memory.
void ZeroHostPages(void* p, u64 size);
bool QueryPerfFrequency(u64* out);
bool QueryPerfCounter(u64* out);
u64 ReadFileBytes(const char* path, void* buffer, u64 count);
u64 GetFileSizeByName(const char* path);
void GetBuildInfo(CStringBase& text);
// The program's version, as the About box and --version show it.
inline constexpr const char* kProgramVersion = "1.0";
void Sha1Digest(const void* data, u32 length, u32* h0, u32* h1, u32* h2, u32* h3, u32* h4);

}  // namespace common
