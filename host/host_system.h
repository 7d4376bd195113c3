// Clock, sleeping, processor and memory queries and page-granular memory.
#pragma once

#include <cstdint>

namespace host {

// Sleeps for ms milliseconds; 0 yields the processor.
void SleepMs(std::uint32_t ms);
// CLOCK_MONOTONIC in nanoseconds.
std::uint64_t MonotonicNanoseconds();
constexpr std::uint64_t kMonotonicFrequency = 1000000000;

// Processors available to this process (at least 1).
std::uint32_t GetProcessorCount();
// Physical memory in bytes; "available" is what the kernel can hand out
// without swapping (MemAvailable). False when it cannot be read.
bool GetPhysicalMemory(std::uint64_t* total, std::uint64_t* available);
// Tests pin what GetPhysicalMemory answers: total and available bytes, or a
// failing query; UnpinPhysicalMemory returns to the host's own figures.
void PinPhysicalMemory(std::uint64_t total, bool fails);
void UnpinPhysicalMemory();
// The kernel release as major.minor.
bool GetKernelVersion(std::uint32_t* major, std::uint32_t* minor);

// Anonymous private pages, zero-filled; executable when asked. Null when the
// host refuses. A block of a large page or more asks for large pages.
void* AllocPages(std::uint64_t size, bool executable);
// The size of the host's large pages.
inline constexpr std::uint64_t kLargePageBytes = 2u << 20;
// Asks the host to back the pages of [p, p + size) with large pages where
// it can (fewer TLB misses on blocks touched all over); only advice.
void PreferLargePages(void* p, std::uint64_t size);
void FreePages(void* p, std::uint64_t size);
// Hands the pages of a block from AllocPages back to the host, which gives
// fresh zero-filled ones on the next access. False when it refuses.
bool DiscardPages(void* p, std::uint64_t size);

}  // namespace host
