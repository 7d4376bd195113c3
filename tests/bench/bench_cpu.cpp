// CPU benchmarks, one subcommand each:
//   (none)  a guest loop of known instruction count in real mode and in
//           32-bit protected mode with paging on, and the boot-sector loop
//           (boot_loop.asm) in real mode with 32-bit registers and in
//           32-bit protected mode with paging on: guest MIPS; then the
//           same loops interpreted with the translator off and on (stubs
//           only, no block translated), side by side.
//   loops N the same with N iterations.
//   boot IMAGE  the boot sector of IMAGE (the boot-sector loop) from
//           0x7C00: loop instructions, wall and processor seconds.
//   0f      a loop of two-byte instructions in 32-bit paged protected mode
//           and in 64-bit mode: guest MIPS, interpreted and translated
//           side by side.
//   FILE.bin [--at ADDRESS] [--mode MODE]  that program until HLT with IF
//           clear: instructions, host time, MIPS.
//   memory  checked accesses per second by width and paging mode, with the
//           generic forms' records (in 64-bit code the linear-page cache)
//           and with them forced off; then writes and reads through the DS and SS
//           slots: the form each selector installs beside the generic form;
//           then every shape of the write, RMW and stack forms (real-mode
//           SS, ES, FS and DS, flat and based segments with paging off,
//           the video window, paged kind-0 and expand-down segments) with
//           its form beside the generic form.
//   strings REP MOVSD and STOSD bytes per second as block runs and as
//           element loops (the generic forms forced), REP OUTSB bytes per
//           second, and interrupt delivery/IRET pairs per second.
//   x87     a loop of x87 instructions: guest x87 instructions per second,
//           in both engines side by side.
//   sse     a loop of SSE instructions in 32-bit paged protected mode and
//           in 64-bit mode: guest SSE instructions per second, in both
//           engines side by side.
//   jit     the translator's fixed costs: one write-view serialization and
//           one empty block build, nanoseconds each; then the guest loop
//           and the boot-sector loop, the unit loops, a real-mode
//           stack-and-store loop and qword store loops (MOVQ, FST m64) in
//           both engines side by side.
// --engine interp|jit, anywhere on the line, runs the loops and a flat
// binary in that engine alone (without it the loops are interpreted and
// then shown in both engines).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_dasm.h"
#include "bench_guest.h"
#include "bench_jit.h"
#include "bench_sse.h"
#include "bench_twobyte.h"
#include "bench_x87.h"
#include "cpu/access/access.h"
#include "cpu/access/forms.h"
#include "cpu/core/caches.h"
#include "cpu/core/exceptions.h"
#include "cpu/core/segments.h"
#include "cpu/core/x86_cpu.h"
#include "cpu/paging/paging.h"
#include "cpu/system/installers.h"
#include "cpu/system/system.h"
#include "framework/memory_map.h"
#include "framework/port_space.h"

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

// Writes through a slot of the protected-mode set: the form its selector
// installs for a 64 KB segment at 0x100000, beside the generic form (with
// records) of the same slot; per second.
double SlotWrites(X86SegmentRegister& s, X86AccessorFn X86SegmentRegister::*slot, u32 width, u32 count) {
    X86Operand.segment = &s;
    std::memset(X86Operand.value, 0x5A, sizeof X86Operand.value);
    const X86AccessorFn routine = s.*slot;
    u64 sink = 0;
    const auto start = Clock::now();
    u32 offset = 0;
    for (u32 i = 0; i < count; ++i) {
        offset = (offset + width) & 0xFFF0;
        X86Operand.offset = offset;
        sink += routine() ? 1 : 2;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (sink == 0) std::printf(" ");
    return count / seconds;
}

// Calls measure(paging name, segment) for DS and SS, each a 64 KB data
// segment at 0x100000, with paging off and under legacy paging.
template <typename Measure>
void ForEachSlotSegment(Machine& machine, Measure measure) {
    const std::pair<const char*, Paging> modes[] = {{"paging off", Paging::Off}, {"legacy", Paging::Legacy}};
    for (const auto& [name, paging] : modes) {
        machine.EnablePaging(paging);
        for (X86SegmentRegister* s : {&X86SegDs, &X86SegSs}) {
            s->Base = 0x100000;
            s->LowerBound = 0;
            s->UpperBound = 0xFFFF;
            s->Attributes = kSegPresent | kSegData | kSegReadable | kSegWritable;
            s->PageCacheKind = X86DerivePageCacheKind(*s);
            measure(name, s);
        }
    }
}

void WriteForms(Machine& machine, u32 count) {
    using S = X86SegmentRegister;
    const std::pair<u32, X86AccessorFn S::*> slots[] = {
        {1, &S::WriteByte}, {2, &S::WriteWord}, {4, &S::WriteDword}, {8, &S::WriteQword}};
    const X86AccessorFn generics[] = {MemWriteByteOperand, MemWriteWordOperand, MemWriteDwordOperand,
                                      MemWriteQwordOperand};
    std::printf("\nwrites per second (millions) through the slot, 64 KB at 0x100000, protected-mode set\n");
    std::printf("%-11s %-3s %5s | %9s %9s | %s\n", "paging", "seg", "width", "form", "generic", "form installed");
    ForEachSlotSegment(machine, [&](const char* name, X86SegmentRegister* s) {
        for (u32 i = 0; i < 4; ++i) {
            const auto& [width, slot] = slots[i];
            X86InstallProtAccessors(*s, X86PagingOn);
            X86Operand.segment = s;
            X86Operand.offset = 0;
            (s->*slot)();  // the selector
            const X86AccessorFn installed = s->*slot;
            const X86Form form = X86FindForm(installed);
            // The best of three rounds each, taken in turn (the host is shared).
            double fast = 0, generic = 0;
            for (int round = 0; round < 3; ++round) {
                s->*slot = installed;
                fast = std::max(fast, SlotWrites(*s, slot, width, count));
                s->*slot = generics[i];
                generic = std::max(generic, SlotWrites(*s, slot, width, count));
            }
            std::printf("%-11s %-3s %5u | %9.1f %9.1f | %s\n", name, s == &X86SegDs ? "DS" : "SS", width,
                        fast / 1e6, generic / 1e6, form == X86Form::Count ? "-" : X86GetFormInfo(form).name);
        }
    });
}

// ---- reads through the slots: the form the read selector installed

X86AccessorFn X86SegmentRegister::*ReadSlotOf(u32 width) {
    return width == 1   ? &X86SegmentRegister::ReadByte
           : width == 2 ? &X86SegmentRegister::ReadWord
           : width == 4 ? &X86SegmentRegister::ReadDword
                        : &X86SegmentRegister::ReadQword;
}

bool CheckedRead(X86SegmentRegister* s, u32 width, u32 offset) {
    u8 b = 0;
    u16 w = 0;
    u32 d = 0;
    u64 q = 0;
    switch (width) {
        case 1: return MemReadByteChecked(s, offset, &b);
        case 2: return MemReadWordChecked(s, offset, &w);
        case 4: return MemReadDwordChecked(s, offset, &d);
        default: return MemReadQwordChecked(s, offset, &q);
    }
}

// Reads of width bytes walking the segment's 64 KB through its slot (or,
// checked, through the checked read with its records); per second.
double MeasureSlot(X86SegmentRegister* s, u32 width, bool checked, u32 count) {
    X86AccessorFn X86SegmentRegister::*slot = ReadSlotOf(width);
    u64 sink = 0;
    u32 offset = 0;
    const auto start = Clock::now();
    for (u32 i = 0; i < count; ++i) {
        offset = (offset + width) & 0xFFF0;
        X86Operand.segment = s;
        X86Operand.offset = offset;
        sink += (checked ? CheckedRead(s, width, offset) : (s->*slot)()) ? X86Operand.value[0] : 1;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (sink == 0xFFFFFFFFFFFFFFFFull) std::printf(" ");
    return count / seconds;
}

void SlotReads(Machine& machine, u32 count) {
    std::printf("\nreads through the slot (millions per second), 64 KB at 0x100000, protected mode: the form the\n");
    std::printf("read selector installed, beside the checked read with records of the same run\n");
    std::printf("%-11s %-3s %5s | %-32s %9s | %9s\n", "paging", "seg", "width", "form", "slot", "checked");
    ForEachSlotSegment(machine, [&](const char* name, X86SegmentRegister* s) {
        for (u32 width : {1u, 2u, 4u, 8u}) {
            X86InstallProtAccessors(*s, X86PagingOn);
            X86Operand.segment = s;
            X86Operand.offset = 0;
            (s->*ReadSlotOf(width))();
            const X86Form form = X86FindForm(s->*ReadSlotOf(width));
            const double viaSlot = MeasureSlot(s, width, false, count);
            const double viaChecked = MeasureSlot(s, width, true, count);
            std::printf("%-11s %-3s %5u | %-32s %9.1f | %9.1f\n", name, s == &X86SegDs ? "DS" : "SS", width,
                        form == X86Form::Count ? "(selector)" : X86GetFormInfo(form).name, viaSlot / 1e6,
                        viaChecked / 1e6);
        }
    });
}

// ---- every shape the write forms serve: form against generic

enum class ShapeOp { Write, Rmw, PushPop };

struct ShapeCase {
    const char* name;
    bool real;
    Paging paging;
    X86SegmentRegister* s;
    u64 base;
    u32 lower, upper, attributes;
    u32 width;
    // The walk: 16-byte steps over 16 KB from first.
    u32 first;
    ShapeOp op;
};

X86AccessorFn X86SegmentRegister::*WriteSlotOf(u32 width) {
    return width == 1   ? &X86SegmentRegister::WriteByte
           : width == 2 ? &X86SegmentRegister::WriteWord
           : width == 4 ? &X86SegmentRegister::WriteDword
                        : &X86SegmentRegister::WriteQword;
}

// Calls of a (and b after it: the write half of a pair, the pop after a
// push) per second over the walk.
double ShapeCalls(const ShapeCase& c, X86AccessorFn a, X86AccessorFn b, u32 count) {
    X86Operand.segment = c.s;
    std::memset(X86Operand.value, 0x5A, sizeof X86Operand.value);
    u64 sink = 0;
    const auto start = Clock::now();
    for (u32 i = 0; i < count; ++i) {
        const u32 offset = c.first + ((i << 4) & 0x3FF0);
        X86Operand.offset = offset;
        X86Gpr[kRegRsp] = offset + 8;
        sink += a() ? 1 : 2;
        if (b) sink += b() ? 1 : 2;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (sink == 0) std::printf(" ");
    return count / seconds;
}

void ShapeForms(Machine& machine, u32 count) {
    using S = X86SegmentRegister;
    const u32 rw = kSegPresent | kSegData | kSegReadable | kSegWritable;
    const u32 big = rw | kSegBig;
    S* ss = &X86SegSs;
    S* ds = &X86SegDs;
    S* es = &X86SegEs;
    S* fs = &X86SegFs;
    const Paging off = Paging::Off, legacy = Paging::Legacy;
    const ShapeOp w = ShapeOp::Write;
    const ShapeCase cases[] = {
        {"real SS 64 KB at 0x20000", true, off, ss, 0x20000, 0, 0xFFFF, rw, 1, 0x1000, w},
        {"real SS 64 KB at 0x20000", true, off, ss, 0x20000, 0, 0xFFFF, rw, 2, 0x1000, w},
        {"real SS 64 KB at 0x20000", true, off, ss, 0x20000, 0, 0xFFFF, rw, 4, 0x1000, w},
        {"real SS 64 KB at 0x20000", true, off, ss, 0x20000, 0, 0xFFFF, rw, 8, 0x1000, w},
        {"real SS 64 KB at 0x20010", true, off, ss, 0x20010, 0, 0xFFFF, rw, 1, 0x1000, w},
        {"real SS 64 KB at 0x20010", true, off, ss, 0x20010, 0, 0xFFFF, rw, 2, 0x1000, w},
        {"real SS 64 KB at 0x20010", true, off, ss, 0x20010, 0, 0xFFFF, rw, 4, 0x1000, w},
        {"real SS 64 KB at 0x20010", true, off, ss, 0x20010, 0, 0xFFFF, rw, 8, 0x1000, w},
        {"real ES 64 KB at 0x30000", true, off, es, 0x30000, 0, 0xFFFF, rw, 1, 0x1000, w},
        {"real ES 64 KB at 0x30000", true, off, es, 0x30000, 0, 0xFFFF, rw, 2, 0x1000, w},
        {"real FS 64 KB at 0x30010", true, off, fs, 0x30010, 0, 0xFFFF, rw, 1, 0x1000, w},
        {"real FS 64 KB at 0x30010", true, off, fs, 0x30010, 0, 0xFFFF, rw, 2, 0x1000, w},
        {"real ES 64 KB at 0x30000", true, off, es, 0x30000, 0, 0xFFFF, rw, 4, 0x1000, w},
        {"real FS 64 KB at 0x30010", true, off, fs, 0x30010, 0, 0xFFFF, rw, 4, 0x1000, w},
        {"real ES 64 KB at 0x30000", true, off, es, 0x30000, 0, 0xFFFF, rw, 8, 0x1000, w},
        {"real FS 64 KB at 0x30010", true, off, fs, 0x30010, 0, 0xFFFF, rw, 8, 0x1000, w},
        {"real DS 64 KB at 0x40000", true, off, ds, 0x40000, 0, 0xFFFF, rw, 1, 0x1000, w},
        {"real DS 64 KB at 0x40010", true, off, ds, 0x40010, 0, 0xFFFF, rw, 4, 0x1000, w},
        {"flat DS, paging off", false, off, ds, 0, 0, 0xFFFFFFFF, big, 8, 0x20000, w},
        {"flat SS, paging off", false, off, ss, 0, 0, 0xFFFFFFFF, big, 8, 0x20000, w},
        {"flat ES, paging off", false, off, es, 0, 0, 0xFFFFFFFF, big, 1, 0x20000, w},
        {"flat ES, paging off", false, off, es, 0, 0, 0xFFFFFFFF, big, 2, 0x20000, w},
        {"flat ES, paging off", false, off, es, 0, 0, 0xFFFFFFFF, big, 4, 0x20000, w},
        {"flat ES, paging off", false, off, es, 0, 0, 0xFFFFFFFF, big, 8, 0x20000, w},
        {"flat SS, paging off, below 1 MB", false, off, ss, 0, 0, 0xFFFFFFFF, big, 2, 0x20000, w},
        {"flat SS, paging off, below 1 MB", false, off, ss, 0, 0, 0xFFFFFFFF, big, 4, 0x20000, w},
        {"flat SS, paging off, above 1 MB", false, off, ss, 0, 0, 0xFFFFFFFF, big, 2, 0x300000, w},
        {"flat SS, paging off, above 1 MB", false, off, ss, 0, 0, 0xFFFFFFFF, big, 4, 0x300000, w},
        {"DS 64 KB at 0x100000, paging off", false, off, ds, 0x100000, 0, 0xFFFF, rw, 8, 0x1000, w},
        {"ES 64 KB at 0x100000, paging off", false, off, es, 0x100000, 0, 0xFFFF, rw, 8, 0x1000, w},
        {"ES 64 KB at 0x100010, paging off", false, off, es, 0x100010, 0, 0xFFFF, rw, 1, 0x1000, w},
        {"ES 64 KB at 0x100010, paging off", false, off, es, 0x100010, 0, 0xFFFF, rw, 4, 0x1000, w},
        {"ES 64 KB at 0x100010, paging off", false, off, es, 0x100010, 0, 0xFFFF, rw, 8, 0x1000, w},
        {"flat ES into the video window", false, off, es, 0, 0, 0xFFFFFFFF, big, 1, 0xA0000, w},
        {"flat ES into the video window", false, off, es, 0, 0, 0xFFFFFFFF, big, 2, 0xA0000, w},
        {"flat DS into the video window", false, off, ds, 0, 0, 0xFFFFFFFF, big, 8, 0xA0000, w},
        {"ES 64 KB at 0x100010, legacy", false, legacy, es, 0x100010, 0, 0xFFFF, rw, 8, 0x1000, w},
        {"ES expand-down from 0x1000, legacy", false, legacy, es, 0x100000, 0x1000, 0xFFFF, rw, 2, 0x8000, w},
        {"ES expand-down from 0x1000, legacy", false, legacy, es, 0x100000, 0x1000, 0xFFFF, rw, 4, 0x8000, w},
        {"DS 64 KB at 0x100000, legacy, RMW pair", false, legacy, ds, 0x100000, 0, 0xFFFF, rw, 4, 0x1000,
         ShapeOp::Rmw},
        {"SS 64 KB at 0x100000, paging off, push+pop", false, off, ss, 0x100000, 0, 0xFFFF, rw, 2, 0x1000,
         ShapeOp::PushPop},
        {"SS 64 KB at 0x100000, paging off, push+pop", false, off, ss, 0x100000, 0, 0xFFFF, rw, 4, 0x1000,
         ShapeOp::PushPop},
    };
    // The video window over 0xA0000-0xAFFFF, its pages taking no writes.
    std::vector<u8> frame(0x10000), dirty(0x42);
    u8 changed = 0;
    machine.map->SetPageAccess(1, 0xA0000 >> 10, 64);
    machine.cpu->SetVideoWindow(0xA0000, 0xAFFFF);
    machine.cpu->SetVideoBuffers(frame.data(), frame.size(), dirty.data(), dirty.size(), &changed);
    std::printf("\nthe shapes of the write, RMW and stack forms (millions of calls per second; a pair counts once):\n");
    std::printf("the form the selector installed beside the generic form of the same slot (for PUSH and POP\n");
    std::printf("the generic forms forced)\n");
    std::printf("%-44s %5s | %9s %9s %7s | %s\n", "shape", "width", "form", "generic", "ratio", "form installed");
    const X86AccessorFn generics[] = {MemWriteByteOperand, MemWriteWordOperand, MemWriteDwordOperand,
                                      MemWriteQwordOperand};
    for (const ShapeCase& c : cases) {
        machine.EnablePaging(c.paging);
        X86CpuMode = c.real ? 0 : 1;
        S& s = *c.s;
        s.Base = c.base;
        s.LowerBound = c.lower;
        s.UpperBound = c.upper;
        s.Limit = c.lower ? c.lower - 1 : c.upper;
        s.Attributes = c.attributes;
        s.PageCacheKind = X86DerivePageCacheKind(s);
        X86BumpSegmentGeneration(s);
        if (c.real) {
            X86InstallRealAccessors(s);
        } else {
            X86InstallProtAccessors(s, X86PagingOn);
        }
        X86AccessorFn S::*first = WriteSlotOf(c.width);
        X86AccessorFn S::*second = nullptr;
        X86AccessorFn genericFirst = generics[c.width == 1 ? 0 : c.width == 2 ? 1 : c.width == 4 ? 2 : 3];
        X86AccessorFn genericSecond = nullptr;
        if (c.op == ShapeOp::Rmw) {
            first = &S::RmwReadDword;
            second = &S::RmwWriteDword;
            genericFirst = X86FormRoutine(X86Form::RmwReadDwordOperand);
            genericSecond = X86FormRoutine(X86Form::RmwWriteDwordOperand);
        } else if (c.op == ShapeOp::PushPop) {
            first = c.width == 2 ? &S::PushWord : &S::PushDword;
            second = c.width == 2 ? &S::PopWord : &S::PopDword;
            genericFirst = X86FormRoutine(c.width == 2 ? X86Form::PushWord : X86Form::PushDword);
            genericSecond = X86FormRoutine(c.width == 2 ? X86Form::PopWord : X86Form::PopDword);
        }
        // One call through the selectors installs the forms.
        ShapeCalls(c, s.*first, second ? s.*second : nullptr, 1);
        const X86AccessorFn formFirst = s.*first;
        const X86AccessorFn formSecond = second ? s.*second : nullptr;
        double form = 0, generic = 0;
        for (int round = 0; round < 3; ++round) {
            form = std::max(form, ShapeCalls(c, formFirst, formSecond, count));
            // The stack's generic forms reach the stack-page caches too; forced
            // they take the checked stack accesses.
            X86ForceGenericAccessors = c.op == ShapeOp::PushPop ? 1 : 0;
            generic = std::max(generic, ShapeCalls(c, genericFirst, genericSecond, count));
            X86ForceGenericAccessors = 0;
        }
        std::string names;
        for (X86AccessorFn f : {formFirst, formSecond}) {
            if (!f) continue;
            const X86Form id = X86FindForm(f);
            if (!names.empty()) names += " + ";
            names += id == X86Form::Count ? "(selector)" : X86GetFormInfo(id).name;
        }
        std::printf("%-44s %5u | %9.1f %9.1f %6.2fx | %s\n", c.name, c.width, form / 1e6, generic / 1e6,
                    form / generic, names.c_str());
    }
    CpuVideoBuffers = {};
    CpuVideoWindow = {~0ull, 0, 0, 0, 0};
    machine.map->SetPageAccess(3, 0xA0000 >> 10, 64);
    X86CpuMode = 1;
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
    WriteForms(machine, kCount);
    SlotReads(machine, kCount);
    ShapeForms(machine, kCount);
    return 0;
}

// ---- strings and delivery

bool DiscardWrite(void*, u32, u32, const void*) { return true; }

void LoadSegment(X86SegmentRegister& s, u16 selector, u64 descriptor) {
    std::memcpy(s.RawDescriptor, &descriptor, 8);
    X86DecodeDescriptor(s, nullptr);
    s.Selector = selector;
    s.PageCacheKind = X86DerivePageCacheKind(s);
    X86InstallProtAccessors(s, X86PagingOn);
}

// Flat protected mode at cpl: GDT at 0x80000 (code and data of DPL 0 and
// 3, a 32-bit TSS at 0x81000 with ESP0 0x90000), IDT at 0x82000.
void FlatProtectedMode(u8 cpl) {
    u8* ram = Machine::Ram();
    const u64 gdt[] = {0,
                       0x00CF9A000000FFFFull,
                       0x00CF92000000FFFFull,
                       0x00CFFA000000FFFFull,
                       0x00CFF2000000FFFFull,
                       0x00008B0810000067ull};
    std::memcpy(ram + 0x80000, gdt, sizeof gdt);
    std::memset(ram + 0x81000, 0, 0x68);
    const u32 esp0 = 0x90000;
    const u16 ss0 = 0x10;
    std::memcpy(ram + 0x81004, &esp0, 4);
    std::memcpy(ram + 0x81008, &ss0, 2);
    X86GdtrBase = 0x80000;
    X86GdtrLimit = sizeof gdt - 1;
    X86IdtrBase = 0x82000;
    X86IdtrLimit = 0x7FF;
    X86Cpl = cpl;
    LoadSegment(X86SegCs, cpl ? 0x1B : 0x08, gdt[cpl ? 3 : 1]);
    for (X86SegmentRegister* s : {&X86SegSs, &X86SegDs, &X86SegEs, &X86SegFs, &X86SegGs})
        LoadSegment(*s, cpl ? 0x23 : 0x10, gdt[cpl ? 4 : 2]);
    std::memcpy(X86Tr.RawDescriptor, &gdt[5], 8);
    X86DecodeDescriptor(X86Tr, nullptr);
    X86Tr.Selector = 0x28;
    X86Operand.segment = &X86SegDs;
}

// The caller's loop of one REP instruction: the body again while the
// count is not zero, the budget refilled as the runner would.
template <typename Body>
double RepBytesPerSecond(Body body, u32 bytes, u32 rounds, void (*setup)()) {
    const auto start = Clock::now();
    for (u32 r = 0; r < rounds; ++r) {
        setup();
        while (X86Gpr[kRegRcx] != 0) {
            CpuCycleBudget = 100000;
            if (!body()) return 0;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return static_cast<double>(bytes) * rounds / seconds;
}

int Strings() {
    Machine machine;
    if (!machine.Start()) {
        std::fprintf(stderr, "[ERROR] no memory map\n");
        return 1;
    }
    emu::CPortSpace ports;
    int value = 0;
    ports.Start(&value);
    ports.SetWriteHandler(0x80, nullptr, DiscardWrite);
    machine.cpu->portSpace = &ports;
    X86CycleTable[0xA5 * 2] = 3;
    X86CycleTable[0xAB * 2] = 3;
    X86CycleTable[0x6E * 2] = 3;
    X86CycleTable[0xCD * 2] = 30;
    X86EflagsMask = 0x2F7FD5;

    constexpr u32 kBlock = 64 * 1024, kRounds = 200;
    std::printf("REP string bodies, %u KB per instruction, %u instructions per figure, DF clear\n", kBlock / 1024,
                kRounds);
    std::printf("MOVSD and STOSD as block runs and, with the generic forms forced, as element loops\n");
    std::printf("%-11s | %14s %14s | %14s %14s | %14s\n", "paging", "MOVSD MB/s", "elements", "STOSD MB/s",
                "elements", "OUTSB MB/s");
    const std::pair<const char*, Paging> modes[] = {{"paging off", Paging::Off}, {"legacy", Paging::Legacy}};
    for (const auto& [name, paging] : modes) {
        machine.EnablePaging(paging);
        FlatProtectedMode(0);
        X86Rflags = 2;
        double movs[2], stos[2];
        for (int forced = 0; forced < 2; ++forced) {
            X86ForceGenericAccessors = static_cast<u8>(forced);
            movs[forced] = RepBytesPerSecond(X86RepMovsdA32, kBlock, kRounds, [] {
                X86Gpr[kRegRcx] = kBlock / 4;
                X86Gpr[kRegRsi] = 0x100000;
                X86Gpr[kRegRdi] = 0x200000;
            });
            stos[forced] = RepBytesPerSecond(X86RepStosdA32, kBlock, kRounds, [] {
                X86Gpr[kRegRcx] = kBlock / 4;
                X86Gpr[kRegRdi] = 0x200000;
            });
        }
        X86ForceGenericAccessors = 0;
        const double outs = RepBytesPerSecond(X86RepOutsbA32, kBlock, kRounds, [] {
            X86Gpr[kRegRcx] = kBlock;
            X86Gpr[kRegRsi] = 0x100000;
            X86Gpr[kRegRdx] = 0x80;
        });
        std::printf("%-11s | %14.1f %14.1f | %14.1f %14.1f | %14.1f\n", name, movs[0] / 1e6, movs[1] / 1e6,
                    stos[0] / 1e6, stos[1] / 1e6, outs / 1e6);
    }

    // INT 30h through a 32-bit interrupt gate to ring 0, then IRET.
    constexpr u32 kPairs = 1000000;
    std::printf("\ndelivery/IRET pairs per second (millions), %u per figure, paging off\n", kPairs);
    machine.EnablePaging(Paging::Off);
    const u64 gate = 0x0000EE0000085000ull;  // DPL 3
    std::memcpy(Machine::Ram() + 0x82000 + 0x30 * 8, &gate, 8);
    for (u8 cpl : {0, 3}) {
        FlatProtectedMode(cpl);
        X86Gpr[kRegRsp] = 0x70000;
        X86Rflags = 0x202;
        X86Rip = 0x1000;
        u64 cycles;
        const auto start = Clock::now();
        for (u32 i = 0; i < kPairs; ++i) {
            if (!X86DeliverInterrupt(0x30, &cycles, SourceSoftware, -1, 0) || !X86Iret()) {
                std::fprintf(stderr, "[ERROR] pair %u failed with vector %d, code %X, CPL %d\n", i,
                             X86PendingExceptionStack.topVector, X86PendingExceptionStack.topErrorCode, X86Cpl);
                return 1;
            }
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("%-22s %9.2f\n", cpl ? "CPL 3 to 0 and back" : "same level (CPL 0)", kPairs / seconds / 1e6);
    }
    machine.cpu->portSpace = nullptr;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // --engine NAME: taken out of the arguments.
    int engine = -1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--engine") != 0) continue;
        const std::string name = i + 1 < argc ? argv[i + 1] : "";
        if (name != "interp" && name != "jit") {
            std::fprintf(stderr, "usage: --engine interp|jit\n");
            return 2;
        }
        engine = name == "jit" ? 1 : 0;
        for (int k = i; k + 2 <= argc; ++k) argv[k] = argv[k + 2];
        argc -= 2;
        break;
    }
    if (engine >= 0) SetTranslator(engine == 1);
    const std::string command = argc > 1 ? argv[1] : "";
    // About 3 seconds a mode at 100 MIPS.
    if (command.empty()) return BenchGuestLoops(33000000, engine < 0);
    if (command == "loops" && argc > 2)
        return BenchGuestLoops(static_cast<u32>(std::strtoul(argv[2], nullptr, 0)), engine < 0);
    if (command == "0f") return BenchTwoByteLoop(engine < 0);
    if (command == "boot" && argc > 2) return BenchBootSector(argv[2]);
    if (command == "memory") return Memory();
    if (command == "strings") return Strings();
    if (command == "x87") return BenchX87Loop(engine < 0);
    if (command == "sse") return BenchSseLoop(engine < 0);
    if (command == "jit") {
        const int fixed = BenchJit();
        if (fixed != 0) return fixed;
        std::printf("\n");
        return CompareTranslatorOnOff(argc > 2 ? static_cast<u32>(std::strtoul(argv[2], nullptr, 0)) : 10000000, 3);
    }
    if (command == "dasm") return BenchDasm(argc > 2 ? argv[2] : nullptr);
    if (command.size() > 4 && command.substr(command.size() - 4) == ".bin") return BenchGuestProgram(argc, argv);
    std::fprintf(stderr, "usage: bench_cpu [--engine interp|jit] [loops N | 0f | boot IMAGE | memory | strings | x87 | sse | jit [N] | dasm [16|32|64] | FILE.bin [--at ADDRESS] [--mode MODE]]\n");
    return 2;
}
