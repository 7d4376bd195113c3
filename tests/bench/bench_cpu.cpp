// CPU benchmarks, one subcommand each:
//   memory  checked accesses per second by width and paging mode, with the
//           generic forms' records (in 64-bit code the linear-page cache)
//           and with them forced off.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cpu/access/access.h"
#include "cpu/core/caches.h"
#include "cpu/core/exceptions.h"
#include "cpu/core/segments.h"
#include "cpu/core/x86_cpu.h"
#include "cpu/paging/paging.h"
#include "framework/memory_map.h"

namespace {

constexpr u64 kRamBytes = 16ull << 20;
constexpr u32 kTables = 0xE00000;
constexpr u32 kMapped = 0x1000000;

enum class Paging { Off, Legacy, Pae, Long };

struct Machine {
    std::unique_ptr<emu::CMemoryMap> map = std::make_unique<emu::CMemoryMap>();
    std::unique_ptr<emu::CX86Cpu> cpu;
    u32 nextTable = kTables;

    bool Start() {
        int value = 0;
        if (!map->SetRamSize(kRamBytes, 0) || !map->Start(&value)) return false;
        cpu = std::make_unique<emu::CX86Cpu>();
        CpuModelCode = 0x7730;
        cpu->SetFrequency(100000000);
        cpu->ResetProcessor();
        const emu::MemoryMapTables& t = emu::g_memoryTables;
        X86MemoryMapView = {t.fineTable, (static_cast<u64>(t.lastFinePage) << 10) | 0x3FF, t.directory, t.ramBase,
                            t.ramSize, {}, ~0ull};
        X86PhysAddrReservedMask = 0xFFFFFF00;
        return true;
    }
    static u8* Ram() { return emu::g_memoryTables.ramBase; }
    u32 NewTable() {
        const u32 table = nextTable;
        nextTable += 0x1000;
        return table;
    }
    static u64 Get(u32 at, bool wide) {
        u64 v = 0;
        std::memcpy(&v, Ram() + at, wide ? 8 : 4);
        return v;
    }
    static void Put(u32 at, u64 v, bool wide) { std::memcpy(Ram() + at, &v, wide ? 8 : 4); }

    // Identity map of RAM in 4 KB pages.
    void EnablePaging(Paging paging) {
        nextTable = kTables;
        std::memset(Ram() + kTables, 0, kMapped - kTables);
        X86PagingOn = paging != Paging::Off;
        X86PaePaging = paging == Paging::Pae || paging == Paging::Long;
        X86Cr0 = X86PagingOn ? 0x80000011 : 0x11;
        X86Cr4 = X86PaePaging ? 0x20 : 0;
        X86LongSubMode = paging == Paging::Long ? 1 : 0;
        X86CpuMode = 1;
        X86Cpl = 0;
        if (X86PagingOn) {
            const u32 root = NewTable();
            if (paging == Paging::Pae) {
                for (u32 i = 0; i < 4; ++i) Put(root + 8 * i, NewTable() | 1, true);
            }
            X86Cr3 = root;
            if (paging == Paging::Pae) PageLoadPaePdptes(root, false);
            if (paging == Paging::Long) X86Msr.efer |= 0x500;
            for (u32 a = 0; a < kMapped; a += 0x1000) Map(paging, root, a);
        }
        PageFlushTlb(false);
        X86InvalidateLinearPageCaches(false);
    }
    void Map(Paging paging, u32 root, u32 linear) {
        const u64 flags = 7;
        if (paging == Paging::Legacy) {
            const u32 pde = root + 4 * (linear >> 22);
            if (!(Get(pde, false) & 1)) Put(pde, NewTable() | flags, false);
            Put((static_cast<u32>(Get(pde, false)) & ~0xFFFu) + 4 * ((linear >> 12) & 0x3FF), linear | flags, false);
            return;
        }
        u32 table = paging == Paging::Pae ? static_cast<u32>(Get(root + 8 * (linear >> 30), true) & ~0xFFFull) : root;
        for (int level = paging == Paging::Pae ? 1 : 3; level >= 1; --level) {
            const u32 slot = table + 8 * ((static_cast<u64>(linear) >> (12 + 9 * level)) & 0x1FF);
            if (!(Get(slot, true) & 1)) Put(slot, NewTable() | flags, true);
            table = static_cast<u32>(Get(slot, true) & 0xFFFFF000ull);
        }
        Put(table + 8 * ((linear >> 12) & 0x1FF), linear | flags, true);
    }
};

using Clock = std::chrono::steady_clock;

// One access of width bytes at DS:offset through the checked segment
// accessors, or in 64-bit code through the linear ones the 64-bit slots
// call, at linear 0x100000 + offset.
bool Access(u32 width, bool write, u32 offset, u8* bytes) {
    X86SegmentRegister* ds = &X86SegDs;
    if (X86LongSubMode > 0) {
        const u64 linear = 0x100000 + offset;
        switch (width) {
            case 1: return write ? MemWriteByte64(linear, bytes[0]) : MemReadByte64(linear, bytes);
            case 2: {
                u16 v = 0;
                return write ? MemWriteWord64(linear, v) : MemReadWord64(linear, &v);
            }
            case 4: {
                u32 v = 0;
                return write ? MemWriteDword64(linear, v) : MemReadDword64(linear, &v);
            }
            case 8: {
                u64 v = 0;
                return write ? MemWriteQword64(linear, v) : MemReadQword64(linear, &v);
            }
            default: return write ? MemWriteOword64(linear, bytes) : MemReadOword64(linear, bytes);
        }
    }
    switch (width) {
        case 1: return write ? MemWriteByteChecked(ds, offset, bytes[0]) : MemReadByteChecked(ds, offset, bytes);
        case 2: {
            u16 v = 0;
            return write ? MemWriteWordChecked(ds, offset, v) : MemReadWordChecked(ds, offset, &v);
        }
        case 4: {
            u32 v = 0;
            return write ? MemWriteDwordChecked(ds, offset, v) : MemReadDwordChecked(ds, offset, &v);
        }
        case 8: {
            u64 v = 0;
            return write ? MemWriteQwordChecked(ds, offset, v) : MemReadQwordChecked(ds, offset, &v);
        }
        default: return write ? MemWriteOwordChecked(ds, offset, bytes) : MemReadOwordChecked(ds, offset, bytes);
    }
}

// Accesses of width bytes walking a 64 KB region of DS; returns per second.
double Measure(u32 width, bool write, u32 count) {
    u8 bytes[16] = {};
    u64 sink = 0;
    const auto start = Clock::now();
    u32 offset = 0;
    for (u32 i = 0; i < count; ++i) {
        offset = (offset + width) & 0xFFF0;
        sink += Access(width, write, offset, bytes) ? bytes[0] : 1;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (sink == 0xFFFFFFFFFFFFFFFFull) std::printf(" ");
    return count / seconds;
}

int Memory() {
    Machine machine;
    if (!machine.Start()) {
        std::fprintf(stderr, "[ERROR] no memory map\n");
        return 1;
    }
    constexpr u32 kCount = 4000000;
    const std::pair<const char*, Paging> modes[] = {
        {"paging off", Paging::Off}, {"legacy", Paging::Legacy}, {"PAE", Paging::Pae}, {"64-bit", Paging::Long}};
    std::printf("checked accesses per second (millions), DS 64 KB at 0x100000, %u per figure\n", kCount);
    std::printf("64-bit: the linear accessors at 0x100000, with the linear-page cache and forced generic\n");
    std::printf("%-11s %5s | %-19s | %-19s\n", "", "", "with records", "forced generic");
    std::printf("%-11s %5s | %9s %9s | %9s %9s\n", "paging", "width", "read", "write", "read", "write");
    for (const auto& [name, paging] : modes) {
        machine.EnablePaging(paging);
        X86SegDs.Base = 0x100000;
        X86SegDs.LowerBound = 0;
        X86SegDs.UpperBound = 0xFFFF;
        X86SegDs.Attributes = kSegPresent | kSegData | kSegReadable | kSegWritable;
        X86SegDs.PageCacheKind = X86DerivePageCacheKind(X86SegDs);
        X86BumpSegmentGeneration(X86SegDs);
        for (u32 width : {1u, 2u, 4u, 8u, 16u}) {
            double figures[4];
            for (int forced = 0; forced < 2; ++forced) {
                X86ForceGenericAccessors = static_cast<u8>(forced);
                figures[2 * forced] = Measure(width, false, kCount);
                figures[2 * forced + 1] = Measure(width, true, kCount);
            }
            X86ForceGenericAccessors = 0;
            std::printf("%-11s %5u | %9.1f %9.1f | %9.1f %9.1f\n", name, width, figures[0] / 1e6, figures[1] / 1e6,
                        figures[2] / 1e6, figures[3] / 1e6);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "memory") return Memory();
    std::fprintf(stderr, "usage: bench_cpu memory\n");
    return 2;
}
