// A machine for guest code: the x86 processor on a computer with RAM, a
// logging port device and an interrupt source that raises chosen vectors
// once a chosen number of cycles has run. It loads flat binaries, sets an
// entry state (real mode; 16-bit or 32-bit protected mode, paging off or
// on; 64-bit mode) from descriptor and page tables it writes into RAM and
// loads through the processor's own routines, and runs slices until the
// guest halts with IF clear, the processor shuts down or a cycle limit.
//
// Guest memory map of the entry states: GDT at 0x500 (selectors below),
// page tables from 0x100000 (identity map of the first 16 MB), stacks below
// the load address. The logging device answers ports 0xE0-0xEF.
#pragma once

#include <cstring>
#include <deque>
#include <fstream>
#include <ostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cpu/access/access.h"
#include "cpu/core/caches.h"
#include "cpu/core/code_cache.h"
#include "cpu/core/exceptions.h"
#include "cpu/core/segments.h"
#include "cpu/core/x86_cpu.h"
#include "cpu/interp/frame/interp.h"
#include "cpu/paging/paging.h"
#include "cpu/system/system.h"
#include "framework/computer.h"
#include "framework/console.h"
#include "framework/interrupt_bus.h"
#include "framework/memory_map.h"
#include "framework/port_space.h"

namespace guest {

enum class Mode { Real, Protected16, Protected32, Paged32, Long64 };

inline const char* ModeName(Mode mode) {
    switch (mode) {
    case Mode::Real: return "real";
    case Mode::Protected16: return "protected16";
    case Mode::Protected32: return "protected32";
    case Mode::Paged32: return "paged32";
    default: return "long64";
    }
}

// Selectors of the harness GDT.
inline constexpr u16 kCode16 = 0x08, kData16 = 0x10, kCode32 = 0x18, kData32 = 0x20, kCode64 = 0x28;
inline constexpr u32 kGdt = 0x500;
inline constexpr u32 kPageTables = 0x100000;
inline constexpr u32 kMappedBytes = 16u << 20;
inline constexpr u16 kFirstLogPort = 0xE0, kLogPorts = 16;

// One port access the logging device saw.
struct PortAccess {
    bool write;
    u16 port;
    u8 size;
    u32 value;
    bool operator==(const PortAccess&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const PortAccess& a) {
    return out << (a.write ? "OUT " : "IN ") << std::hex << a.port << "/" << int(a.size) << "=" << a.value
               << std::dec;
}

// What a read of the logging device returns: bytes (port + k) ^ 0x5A.
inline u32 PortReadValue(u32 port, u32 size) {
    u32 v = 0;
    for (u32 k = 0; k < size; ++k) v |= static_cast<u32>(static_cast<u8>((port + k) ^ 0x5A)) << (8 * k);
    return v;
}

// Descriptor images: limitField 20 bits, flags G (8), D/B (4), L (2).
constexpr u64 Descriptor(u32 base, u32 limitField, u8 access, u8 flags) {
    return (limitField & 0xFFFFull) | static_cast<u64>(base & 0xFFFFFF) << 16 | static_cast<u64>(access) << 40 |
           static_cast<u64>((limitField >> 16) & 15) << 48 | static_cast<u64>(flags & 15) << 52 |
           static_cast<u64>(base >> 24) << 56;
}

class CGuestMachine : public emu::CComputer {
public:
    // cacheMode: the "DynCacheMode" (1: 64 records of 1 KB pages, 5: 4 KB
    // pages with RAM up to 64 MB).
    explicit CGuestMachine(u64 ramBytes = 16ull << 20, i32 cacheMode = 1) : ramBytes_(ramBytes), cacheMode_(cacheMode) {
        SetName("GUEST");
        SetConsole(&console);
    }

    bool BuildDevices() override {
        if (!CComputer::CreateHubs()) return false;
        cpu = new emu::CX86Cpu;
        cpu->dynCacheMode = cacheMode_;
        return AddChild(cpu, "CPU");
    }

    bool Start(int* info) override {
        if (!GetMemoryMap() || !GetMemoryMap()->SetRamSize(ramBytes_, 0)) return false;
        if (!CComputer::Start(info)) return false;
        emu::CPortSpace* ports = GetPortSpace();
        for (u32 p = kFirstLogPort; p < kFirstLogPort + kLogPorts; ++p) {
            if (!ports->SetReadHandler(p, this, ReadPort) || !ports->SetWriteHandler(p, this, WritePort)) return false;
        }
        return GetInterruptBus()->AddSource(this, Acknowledge, SetLine, Pending);
    }

    // ---- guest memory
    u8* Ram() const { return emu::g_memoryTables.ramBase; }
    template <typename T>
    void Put(u64 at, T v) {
        std::memcpy(Ram() + at, &v, sizeof(T));
    }
    template <typename T>
    T Get(u64 at) const {
        T v;
        std::memcpy(&v, Ram() + at, sizeof(T));
        return v;
    }
    // Code written from outside the processor: translated code is dropped.
    void Load(u64 at, const std::vector<u8>& bytes) {
        if (!bytes.empty()) std::memcpy(Ram() + at, bytes.data(), bytes.size());
        cpu->InvalidateAllCode();
    }
    bool LoadFile(u64 at, const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return false;
        Load(at, std::vector<u8>(std::istreambuf_iterator<char>(in), {}));
        return true;
    }

    // ---- entry states
    // false when the processor refused a step. longModeEntered: the reset
    // processor counts as having run 64-bit code before, so that entering
    // it keeps the translated code (a run of the same code again).
    bool Enter(Mode mode, u32 entry, u32 stack, bool longModeEntered = false) {
        cpu->ResetProcessor();
        if (longModeEntered) X86LongModeEntered = 1;
        WriteGdt();
        X86ResetPendingExceptions();
        X86InstructionAborted = 0;
        for (u64& r : X86Gpr) r = 0;
        X86Rflags = 0x2;
        X86DirectionStep = 1;
        bool ok = true;
        if (mode == Mode::Real) {
            X86LoadCodeSegment(X86SegCs, 0);
            for (X86SegmentRegister* s : {&X86SegDs, &X86SegEs, &X86SegFs, &X86SegGs})
                X86LoadSegmentRegister(*s, 0, 1);
            X86LoadStackSegment(X86SegSs, 0, 1);
        } else {
            X86GdtrBase = kGdt;
            X86GdtrLimit = 8 * 6 - 1;
            if (mode == Mode::Paged32) BuildLegacyTables();
            if (mode == Mode::Long64) {
                BuildLongTables();
                X86WriteCr4(static_cast<u32>(X86Cr4) | 0x20, 0);
                X86Msr.efer |= 0x100;
            }
            const bool paged = mode == Mode::Paged32 || mode == Mode::Long64;
            if (paged) PageWriteCr3(kPageTables, false);
            ok = X86WriteCr0(static_cast<u32>(X86Cr0) | 1 | (paged ? 0x80000000u : 0), 0);
            const bool wide = mode != Mode::Protected16;
            const u16 code = mode == Mode::Long64 ? kCode64 : (wide ? kCode32 : kCode16);
            const u16 data = wide ? kData32 : kData16;
            ok = ok && X86LoadCodeSegmentProt(X86SegCs, code);
            for (X86SegmentRegister* s : {&X86SegDs, &X86SegEs, &X86SegFs, &X86SegGs})
                ok = ok && X86LoadSegmentRegister(*s, data, 1);
            ok = ok && X86LoadStackSegment(X86SegSs, data, 1);
            if (mode == Mode::Long64) ok = ok && X86LongSubMode == 1;
        }
        X86InterruptShadow = 0;
        X86InterruptHoldOff = 0;
        X86Rip = entry;
        X86Gpr[kRegRsp] = stack;
        JitCodePos = kJitNoPosition;
        CpuLeaveBlockFlag.store(1);
        return ok;
    }

    // ---- running
    enum class Stop { Halted, Shutdown, CycleLimit };

    // Slices of slice cycles (0: single instructions) until HLT with IF
    // clear, shutdown or limit cycles.
    Stop RunUntilHalt(i32 slice, u64 limit = 20000000) {
        const u64 start = cpu->GetCycleCount();
        for (;;) {
            if (X86Halted) return Stop::Shutdown;
            if (HaltedWithInterruptsOff()) return Stop::Halted;
            const u64 now = cpu->GetCycleCount() - start;
            if (now >= limit) return Stop::CycleLimit;
            RaiseDue(now);
            i32 budget = slice;
            for (const Request& r : requests) {
                if (r.raised) continue;
                const u64 until = r.atCycle - now;
                if (budget == 0 || static_cast<u64>(budget) > until) budget = static_cast<i32>(until);
            }
            cpu->Run(budget);
        }
    }

    static bool HaltedWithInterruptsOff() {
        return !(X86Rflags & 0x200) && JitCurEntry && JitCurEntry->Opcode == 0xF4 && X86Rip == X86RestartPc;
    }

    // ---- interrupt requests: vector raised once the cycle count (counted
    // from the start of RunUntilHalt) is reached
    struct Request {
        u32 vector;
        u64 atCycle;
        bool raised = false;
    };
    std::deque<Request> requests;
    u32 acknowledged = 0;

    void RaiseDue(u64 now) {
        for (Request& r : requests) {
            if (!r.raised && r.atCycle <= now) {
                r.raised = true;
                cpu->BreakExecution();
            }
        }
    }

    std::vector<PortAccess> portLog;
    common::CConsole console;
    emu::CX86Cpu* cpu = nullptr;

private:
    void WriteGdt() {
        const u64 gdt[6] = {0,
                            Descriptor(0, 0xFFFF, 0x9B, 0),
                            Descriptor(0, 0xFFFF, 0x93, 0),
                            Descriptor(0, 0xFFFFF, 0x9B, 0xC),
                            Descriptor(0, 0xFFFFF, 0x93, 0xC),
                            Descriptor(0, 0xFFFFF, 0x9B, 0xA)};
        for (int i = 0; i < 6; ++i) Put<u64>(kGdt + 8 * i, gdt[i]);
    }
    // 4 KB pages: a page directory and four page tables.
    void BuildLegacyTables() {
        std::memset(Ram() + kPageTables, 0, 0x5000);
        for (u32 t = 0; t < kMappedBytes >> 22; ++t) {
            const u32 table = kPageTables + 0x1000 * (t + 1);
            Put<u32>(kPageTables + 4 * t, table | 7);
            for (u32 e = 0; e < 1024; ++e) Put<u32>(table + 4 * e, ((t << 22) | (e << 12)) | 7);
        }
    }
    // PML4, PDPT, PD and eight page tables of 4 KB pages.
    void BuildLongTables() {
        std::memset(Ram() + kPageTables, 0, 0xB000);
        Put<u64>(kPageTables, (kPageTables + 0x1000) | 7);
        Put<u64>(kPageTables + 0x1000, (kPageTables + 0x2000) | 7);
        for (u32 t = 0; t < kMappedBytes >> 21; ++t) {
            const u32 table = kPageTables + 0x3000 + 0x1000 * t;
            Put<u64>(kPageTables + 0x2000 + 8 * t, table | 7);
            for (u32 e = 0; e < 512; ++e) Put<u64>(table + 8 * e, ((static_cast<u64>(t) << 21) | (e << 12)) | 7);
        }
    }

    static bool ReadPort(void* context, u32 port, u32 size, void* buffer, bool peek) {
        auto* m = static_cast<CGuestMachine*>(context);
        const u32 v = PortReadValue(port, size);
        std::memcpy(buffer, &v, size);
        if (!peek) m->portLog.push_back({false, static_cast<u16>(port), static_cast<u8>(size), v});
        return true;
    }
    static bool WritePort(void* context, u32 port, u32 size, const void* buffer) {
        auto* m = static_cast<CGuestMachine*>(context);
        u32 v = 0;
        std::memcpy(&v, buffer, size);
        m->portLog.push_back({true, static_cast<u16>(port), static_cast<u8>(size), v});
        return true;
    }
    static bool Acknowledge(void* context, bool consume, u32* line, u32* vector, u64* address) {
        auto* m = static_cast<CGuestMachine*>(context);
        for (auto it = m->requests.begin(); it != m->requests.end(); ++it) {
            if (!it->raised) continue;
            *line = 0;
            *vector = it->vector;
            *address = 0;
            if (consume) {
                m->requests.erase(it);
                ++m->acknowledged;
            }
            return true;
        }
        return false;
    }
    static bool SetLine(void*, u32, bool) { return false; }
    static bool Pending(void* context, u32) {
        auto* m = static_cast<CGuestMachine*>(context);
        for (const Request& r : m->requests) {
            if (r.raised) return true;
        }
        return false;
    }

    u64 ramBytes_;
    i32 cacheMode_;
};

// A started machine; null when it does not start.
inline std::unique_ptr<CGuestMachine> StartMachine(u64 ramBytes = 16ull << 20, i32 cacheMode = 1) {
    auto m = std::make_unique<CGuestMachine>(ramBytes, cacheMode);
    int info = 0;
    if (!m->BuildDevices() || !m->Start(&info)) return nullptr;
    return m;
}

}  // namespace guest
