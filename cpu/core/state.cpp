#include "cpu/core/state.h"

#include "host/host_system.h"

// Aligned to the host's large pages and backed by them where the host can:
// generated code and the runner reach all over the block (the link tables
// alone are 768 KB), and with small pages each pass can take TLB misses.
alignas(host::kLargePageBytes) X86CpuState g_x86;

namespace {
// Before any constructor touches the block: pages touched first are small.
// The advice covers the block's last large page whole, else that page
// could not be a large one.
__attribute__((constructor(101))) void PreferLargeStatePages() {
    host::PreferLargePages(&g_x86, (sizeof(g_x86) + host::kLargePageBytes - 1) & ~(host::kLargePageBytes - 1));
}

// The segment page table (one u32 per 1 KB of a 32-bit space) and its pool;
// record 0 is the empty record and is never written.
u32 s_segmentPageTable[kSegmentPageSlots];
SegmentPageRecord s_segmentPagePool[kSegmentPagePoolSize + 1];

struct BindTables {
    BindTables() {
        g_x86.SegmentPageTable = s_segmentPageTable;
        g_x86.SegmentPagePool = s_segmentPagePool;
    }
} s_bindTables;
}  // namespace
