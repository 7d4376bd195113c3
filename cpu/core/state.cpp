#include "cpu/core/state.h"

X86CpuState g_x86;

namespace {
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
