/*
 * Puts the kernel's time, processor, memory and page calls behind small functions with fixed-width
 * types. Blocks from AllocPages go back through FreePages with the size the caller kept, as no
 * size is recorded here. The one piece of shared state is the pinned memory answer, which
 * GetPhysicalMemory consults before asking the host.
 */
#include "host/host_system.h"

#include <sched.h>
#include <sys/mman.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host {

void SleepMs(std::uint32_t ms) {
    if (ms == 0) {
        sched_yield();
        return;
    }
    struct timespec rest;
    rest.tv_sec = ms / 1000;
    // tv_nsec must stay below one second, hence the split: 1500 ms gives 1 s and 500000000 ns. On
    // interruption nanosleep writes the remaining time back into rest, so the loop does not start
    // over.
    rest.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // Resume after signals until the whole time has passed.
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

std::uint64_t MonotonicNanoseconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * kMonotonicFrequency + static_cast<std::uint64_t>(now.tv_nsec);
}

std::uint32_t GetProcessorCount() {
    cpu_set_t set;
    // The affinity mask comes first because the process may be confined to fewer processors than
    // are online; the online count is the fallback.
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<std::uint32_t>(n);
    }
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<std::uint32_t>(n) : 1;
}

namespace {
struct PinnedMemory {
    bool active = false;
    bool fails = false;
    std::uint64_t total = 0;
};
PinnedMemory g_pinnedMemory;
}  // namespace

void PinPhysicalMemory(std::uint64_t total, bool fails) { g_pinnedMemory = {true, fails, total}; }
void UnpinPhysicalMemory() { g_pinnedMemory = {}; }

bool GetPhysicalMemory(std::uint64_t* total, std::uint64_t* available) {
    // A pinned answer replaces the host query entirely, and available then equals total.
    if (g_pinnedMemory.active) {
        if (g_pinnedMemory.fails) return false;
        if (total) *total = g_pinnedMemory.total;
        if (available) *available = g_pinnedMemory.total;
        return true;
    }
    struct sysinfo info;
    if (sysinfo(&info) != 0) return false;
    // sysinfo counts in units of mem_unit bytes; 0 is taken as 1 so the figures do not collapse to
    // zero.
    std::uint64_t unit = info.mem_unit ? info.mem_unit : 1;
    std::uint64_t totalBytes = static_cast<std::uint64_t>(info.totalram) * unit;
    // An estimate that stands only when /proc/meminfo cannot be opened or has no MemAvailable
    // line.
    std::uint64_t availableBytes = (static_cast<std::uint64_t>(info.freeram) + info.bufferram) * unit;
    // MemAvailable also counts the page cache the kernel can drop.
    if (std::FILE* f = std::fopen("/proc/meminfo", "re")) {
        char line[256];
        while (std::fgets(line, sizeof(line), f)) {
            unsigned long long kb;
            if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
                availableBytes = static_cast<std::uint64_t>(kb) * 1024;
                break;
            }
        }
        std::fclose(f);
    }
    if (total) *total = totalBytes;
    if (available) *available = availableBytes;
    return true;
}

bool GetKernelVersion(std::uint32_t* major, std::uint32_t* minor) {
    struct utsname name;
    if (uname(&name) != 0) return false;
    unsigned a = 0, b = 0;
    // Parsing stops after the second number, so a release of "5.15.0-generic" gives 5 and 15.
    if (std::sscanf(name.release, "%u.%u", &a, &b) != 2) return false;
    if (major) *major = a;
    if (minor) *minor = b;
    return true;
}

void* AllocPages(std::uint64_t size, bool executable) {
    if (size == 0 || size > static_cast<std::uint64_t>(INT64_MAX)) return nullptr;
    int protection = PROT_READ | PROT_WRITE | (executable ? PROT_EXEC : 0);
    void* p = mmap(nullptr, static_cast<std::size_t>(size), protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED, which is not null, so it is translated for callers.
    if (p == MAP_FAILED) return nullptr;
    if (size >= kLargePageBytes) PreferLargePages(p, size);
    return p;
}

void PreferLargePages(void* p, std::uint64_t size) {
    if (p == nullptr || size == 0) return;
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(p) & ~(page - 1);
    // madvise needs a page-aligned start, so the range grows outwards to whole pages. With
    // 4096-byte pages, p = 1234h and size = 1000h cover 1000h up to 3000h.
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + size + page - 1) & ~(page - 1);
    // Also catches an address sum that wrapped around.
    if (end <= start) return;
    madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

void FreePages(void* p, std::uint64_t size) {
    if (!p || size == 0) return;
    munmap(p, static_cast<std::size_t>(size));
}

bool DiscardPages(void* p, std::uint64_t size) {
    if (!p || size == 0) return false;
    return madvise(p, static_cast<std::size_t>(size), MADV_DONTNEED) == 0;
}

}  // namespace host
