#include "foundation/host_services.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "foundation/strings.h"
#include "host/host_file.h"
#include "host/host_system.h"

namespace common {

bool InitHostServices() { return true; }

void SleepMs(u32 ms) { host::SleepMs(ms); }

void ZeroBytes(void* p, u32 count) {
    if (p && count) std::memset(p, 0, count);
}

void FillBytes(u8* p, u32 count, u8 value) {
    if (p && count) std::memset(p, value, count);
}

void CopyBytes(void* dst, const void* src, u32 count) {
    // Same result as a forward copy wherever that is defined (no overlap, or
    // dst below src), at the host's block-copy speed.
    if (dst == src || !dst || !src || count == 0) return;
    std::memmove(dst, src, count);
}

u32 GetProcessorCount() { return host::GetProcessorCount(); }

// Callers only tell the modern family from the old one; this host is of the
// modern kind.
u32 GetWindowsPlatform() { return 2; }

bool GetOsVersion(u32* major, u32* minor) {
    u32 a, b;
    if (!host::GetKernelVersion(&a, &b)) return false;
    if (major) *major = a;
    if (minor) *minor = b;
    return true;
}

u32 GetOsMajorVersion() {
    u32 major;
    return GetOsVersion(&major, nullptr) ? major : 0xFFFFFFFFu;
}

// No screen is attached to this layer; callers size their windows from a
// common desktop size.
namespace {
std::atomic<ScreenSizeProvider> g_screenSizeProvider{nullptr};
}  // namespace

void SetScreenSizeProvider(ScreenSizeProvider provider) { g_screenSizeProvider.store(provider); }

bool GetScreenSize(int* width, int* height) {
    int w = 1920, h = 1080;
    if (ScreenSizeProvider provider = g_screenSizeProvider.load()) {
        if (!provider(&w, &h)) return false;
    }
    if (width) *width = w;
    if (height) *height = h;
    return true;
}

u32 RoundUpToPowerOfTwo(u32 v) {
    v -= 1;
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return v + 1;
}

void GetPhysicalMemoryMb(u32* total, u32* available) {
    u64 t, a;
    bool ok = host::GetPhysicalMemory(&t, &a);
    if (total) *total = ok ? static_cast<u32>(t >> 20) : 0xFFFFFFFFu;
    if (available) *available = ok ? static_cast<u32>(a >> 20) : 0xFFFFFFFFu;
}

void* AllocHostPages(u64 size, bool executable) {
    if (static_cast<i64>(size) <= 0) return nullptr;
    return host::AllocPages(size, executable);
}

void FreeHostPages(void* p, u64 size) {
    if (!p || static_cast<i64>(size) <= 0) return;
    host::FreePages(p, size);
}

void ZeroHostPages(void* p, u64 size) {
    if (!p || static_cast<i64>(size) <= 0) return;
    if (!host::DiscardPages(p, size)) std::memset(p, 0, static_cast<size_t>(size));
}

bool QueryPerfFrequency(u64* out) {
    if (!out) return false;
    *out = host::kMonotonicFrequency;
    return true;
}

bool QueryPerfCounter(u64* out) {
    if (!out) return false;
    *out = host::MonotonicNanoseconds();
    return true;
}

u64 ReadFileBytes(const char* path, void* buffer, u64 count) {
    if (!path || !buffer || count == 0) return 0;
    std::FILE* f = host::FileOpen(path, "rb");
    if (!f) return 0;
    u64 done = host::FileRead(f, buffer, static_cast<size_t>(count));
    host::FileClose(f);
    return done;
}

u64 GetFileSizeByName(const char* path) {
    if (!path) return 0;
    std::FILE* f = host::FileOpen(path, "rb");
    if (!f) return 0;
    u64 size = 0;
    if (host::FileSeek(f, 0, host::SeekOrigin::kEnd)) size = static_cast<u64>(host::FileTell(f));
    host::FileClose(f);
    return size;
}

void GetBuildInfo(CStringBase& text) {
    // Wide text is UTF-16; host names pass through as UTF-8.
    char buffer[96];
#if defined(__clang__)
    std::snprintf(buffer, sizeof(buffer), "UTF-16, x86-64, Clang %d.%d.%d", __clang_major__, __clang_minor__,
                  __clang_patchlevel__);
#elif defined(__GNUC__)
    std::snprintf(buffer, sizeof(buffer), "UTF-16, x86-64, GCC %d.%d.%d", __GNUC__, __GNUC_MINOR__,
                  __GNUC_PATCHLEVEL__);
#else
    std::snprintf(buffer, sizeof(buffer), "UTF-16, x86-64, C++ %ld.0.0", static_cast<long>(__cplusplus));
#endif
    text.Assign(buffer);
}

namespace {

u32 Rotl(u32 v, int n) { return (v << n) | (v >> (32 - n)); }

void Sha1Block(u32 h[5], const u8* block) {
    u32 w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = (u32(block[4 * i]) << 24) | (u32(block[4 * i + 1]) << 16) | (u32(block[4 * i + 2]) << 8) |
               u32(block[4 * i + 3]);
    for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    u32 a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
        u32 f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        u32 t = Rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

}  // namespace

void Sha1Digest(const void* data, u32 length, u32* h0, u32* h1, u32* h2, u32* h3, u32* h4) {
    u32 h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    const u8* p = static_cast<const u8*>(data);
    if (!p) length = 0;
    // Whole blocks straight from the message; only the tail is padded, in a
    // buffer with room for the extra block that a tail of 56 bytes or more
    // needs for the length.
    u32 whole = length / 64;
    for (u32 i = 0; i < whole; ++i) Sha1Block(h, p + 64 * i);
    u8 tail[128] = {};
    u32 rest = length % 64;
    if (rest) std::memcpy(tail, p + 64 * whole, rest);
    tail[rest] = 0x80;
    u32 tailSize = rest < 56 ? 64 : 128;
    u64 bits = static_cast<u64>(length) * 8;
    for (int i = 0; i < 8; ++i) tail[tailSize - 1 - i] = static_cast<u8>(bits >> (8 * i));
    for (u32 off = 0; off < tailSize; off += 64) Sha1Block(h, tail + off);
    if (h0) *h0 = h[0];
    if (h1) *h1 = h[1];
    if (h2) *h2 = h[2];
    if (h3) *h3 = h[3];
    if (h4) *h4 = h[4];
}

}  // namespace common
