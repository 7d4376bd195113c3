// The moves of the one-byte translator against the interpreter: each row
// puts its instructions into a loop (MOV eCX, 3; body; DEC eCX; JNZ; CLI;
// HLT), runs it once interpreted and once translated on a fresh machine
// from the same state, and compares the whole captured state (registers,
// every RFLAGS bit, segments, the pending vector, the interrupt shadow,
// RAM, cycles). The first pass interprets, the second builds the chain,
// the third runs it again, so the row's first instruction must have run
// translated (its byte lies in a chain). Rows that fault do so on the
// third pass, in translated code, and halt in the handler; some rows also
// check hand-worked values. A second table drives the block step directly
// for what is translated, left to the interpreter or ends the block.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cpu/core/code_cache.h"
#include "cpu/core/exceptions.h"
#include "jit/cache/chain_builder.h"
#include "jit/cache/code_buffer.h"
#include "jit/engines/engines.h"
#include "jit/onebyte/driver.h"
#include "jit/block_steps.h"
#include "jit/onebyte_runs.h"

using engines::Engine;
using guest::CGuestMachine;
using guest::Mode;
using namespace jit;

namespace {

using onebyte_runs::Bytes;
using onebyte_runs::Cat;
using onebyte_runs::Iz;
using onebyte_runs::kCode;
using onebyte_runs::kData;
using onebyte_runs::kStack;
using onebyte_runs::Loop;
using onebyte_runs::Wide;

constexpr u32 kTable = kData + 0x80;  // the faulting rows' selectors and far pointers
constexpr u32 kHandler = 0x2000;      // every vector: HLT, IF clear
constexpr u32 kIdt = 0x800;
// GDT entry 6: a writable data segment ending at kData + 7Fh; 38h lies
// beyond the GDT's limit.
constexpr u16 kShortData = 0x30, kBadSelector = 0x38;

u16 DataSelector(Mode m) { return m == Mode::Real ? 0 : Wide(m) ? guest::kData32 : guest::kData16; }
// The first byte of the loop's body.
u32 Top(Mode m) { return kCode + (Wide(m) ? 5 : 3); }

Bytes D32(u32 v) { return {static_cast<u8>(v), static_cast<u8>(v >> 8), static_cast<u8>(v >> 16), static_cast<u8>(v >> 24)}; }
Bytes W16(u32 v) { return {static_cast<u8>(v), static_cast<u8>(v >> 8)}; }
Bytes Q64(u64 v) {
    Bytes b = D32(static_cast<u32>(v));
    const Bytes h = D32(static_cast<u32>(v >> 32));
    b.insert(b.end(), h.begin(), h.end());
    return b;
}
// The operand of ModRM rm 7 with mod 0: [BX] in 16-bit code, [EDI].
u32 Rm7(Mode m) { return Wide(m) ? kData + 0x40 : kData; }
// 67h where the code is 16-bit, so that [ECX*n + disp32] is addressable.
Bytes A32(Mode m) { return Wide(m) ? Bytes{} : Bytes{0x67}; }

using Prepare = std::function<void(CGuestMachine&)>;
using Check = std::function<void(CGuestMachine&)>;

struct Row {
    const char* name;
    Mode mode;
    Bytes body;
    Prepare setup = nullptr;
    Check check = nullptr;
    // Ends in the handler, from a fault in the middle of a chain.
    bool faults = false;
};

// Vectors 0-31 to the handler: the IVT, 32-bit interrupt gates, or 64-bit
// ones.
void InstallHandlers(CGuestMachine& m, Mode mode) {
    m.Put<u8>(kHandler, 0xF4);
    for (u32 v = 0; v < 32; ++v) {
        if (mode == Mode::Real) {
            m.Put<u32>(4 * v, kHandler);
        } else if (mode == Mode::Long64) {
            m.Put<u64>(kIdt + 16 * v, kHandler | static_cast<u64>(guest::kCode64) << 16 | 0x8Eull << 40);
            m.Put<u64>(kIdt + 16 * v + 8, 0);
        } else {
            m.Put<u64>(kIdt + 8 * v, kHandler | static_cast<u64>(guest::kCode32) << 16 | 0x8Eull << 40);
        }
    }
    if (mode != Mode::Real) {
        X86IdtrBase = kIdt;
        X86IdtrLimit = mode == Mode::Long64 ? 16 * 32 - 1 : 8 * 32 - 1;
        m.Put<u64>(guest::kGdt + kShortData, guest::Descriptor(0, kData + 0x7F, 0x93, 0x4));
        X86GdtrLimit = kShortData + 7;
    }
}

// The start of every row: carries at bits 7, 15, 31 (and 63 in 64-bit
// code) within reach, BX and rDI pointing at the data, the upper halves 0
// outside 64-bit code.
void StartState(CGuestMachine& m, Mode mode) {
    const u64 values[16] = {0x1122334480C0FF7Full, 0, 0xFFFFFFFF8000FFFFull, kData, kStack,
                            kData + 0x20,          0x10, kData + 0x40, 0x8877665544332211ull,
                            0x7FFFFFFFFFFF8001ull, 0, 0, 0, 0, 0, 0};
    onebyte_runs::StartRegistersAndData(m, mode, values);
}

using block_steps::EntryAt;
bool IsHead(const CodeCacheEntry& e) { return !JitIsStub(e.Handler) && e.Link == &e; }
// The byte lies in a chain: its head, or a byte a head links.
bool InChain(u32 physical) {
    const CodeCacheEntry* e = EntryAt(physical);
    return e && (IsHead(*e) || (e->Link != nullptr && e->Link != e && IsHead(*e->Link)));
}

struct Result {
    engines::State state;
    bool inChain = false;
};

Result RunRow(const Row& row, Engine engine) {
    Result r;
    auto m = engines::StartMachine(engine);
    EXPECT_TRUE(m) << engines::EngineName(engine);
    if (!m) return r;
    EXPECT_TRUE(m->Enter(row.mode, kCode, kStack));
    InstallHandlers(*m, row.mode);
    StartState(*m, row.mode);
    if (row.setup) row.setup(*m);
    m->Load(kCode, Loop(row.mode, row.body));
    JitCodePos = kJitNoPosition;
    const u64 start = m->cpu->GetCycleCount();
    EXPECT_EQ(m->RunUntilHalt(100000), CGuestMachine::Stop::Halted) << engines::EngineName(engine);
    r.state = engines::Capture(*m, m->cpu->GetCycleCount() - start);
    if (engine == Engine::Translated) r.inChain = InChain(Top(row.mode));
    if (row.check) {
        SCOPED_TRACE(engines::EngineName(engine));
        row.check(*m);
    }
    engines::StopMachine(m);
    return r;
}

// The cycles line taken out of a state.
u64 TakeCycles(engines::State& state) {
    for (auto it = state.begin(); it != state.end(); ++it) {
        if (it->first != "cycles") continue;
        const u64 cycles = std::stoull(it->second);
        state.erase(it);
        return cycles;
    }
    return 0;
}

void Compare(const std::vector<Row>& rows) {
    engines::ScopedBlockStep step(&JitTranslateBlock);
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " in " + guest::ModeName(row.mode));
        Result a = RunRow(row, Engine::Interpreted);
        Result b = RunRow(row, Engine::Translated);
        if (row.faults) {
            // A chain is charged whole when it is entered: a fault in its
            // first block has also paid for the blocks behind it (here
            // at most DEC eCX and a LEA).
            const u64 interpreted = TakeCycles(a.state), translated = TakeCycles(b.state);
            EXPECT_GE(translated, interpreted);
            EXPECT_LE(translated - interpreted, 2u);
        }
        EXPECT_EQ(engines::FirstDifference(a.state, b.state), "");
        EXPECT_TRUE(b.inChain) << "the row's first instruction was not translated";
    }
}

// The exception frame a 32-bit gate pushed at the stack top: error code,
// then EIP.
void ExpectFault(CGuestMachine& m, u32 eip, u32 errorCode) {
    EXPECT_EQ(m.Get<u32>(kStack - 12), eip);
    EXPECT_EQ(m.Get<u32>(kStack - 16), errorCode);
}

constexpr Mode kLegacyModes[] = {Mode::Real, Mode::Protected16, Mode::Protected32, Mode::Paged32};
constexpr Mode kProtectedModes[] = {Mode::Protected16, Mode::Protected32, Mode::Paged32};

// ---- moves between registers and memory, with offsets, with immediates

TEST(Moves, RegisterAndMemoryFormsGiveTheInterpretersResults) {
    std::vector<Row> rows;
    // Memory at [BX] in 16-bit code, [EDI] otherwise (ModRM rm 7).
    const Bytes regs = {0x88, 0xE0, 0x8A, 0xF4, 0x89, 0xD6, 0x8B, 0xE8, 0x89, 0xC0, 0x66, 0x8B, 0xC2, 0x88, 0xC0};
    const Bytes memory = {0x88, 0x27, 0x89, 0x07, 0x8A, 0x47, 0x03, 0x8B, 0x57, 0x06,
                          0x66, 0x89, 0x47, 0x08, 0x66, 0x8B, 0x6F, 0x0A, 0x2E, 0x8B, 0x77, 0x0C};
    for (Mode m : kLegacyModes) {
        rows.push_back({"88-8B register forms", m, regs});
        rows.push_back({"88-8B memory forms", m, memory});
    }
    rows.push_back({"64-bit forms, REX bytes and qwords", Mode::Long64,
                    {0x40, 0x88, 0xE0, 0x48, 0x89, 0xC0, 0x89, 0xC0, 0x4C, 0x8B, 0x07, 0x67, 0x48, 0x8B, 0x47,
                     0x08, 0x48, 0x89, 0x47, 0x10, 0x44, 0x88, 0x47, 0x18, 0x41, 0x8A, 0xC1, 0x89, 0xED}});
    // MOV EAX,EAX in 64-bit code clears RAX[63:32]; MOV RAX,RAX and MOV
    // AL,AL keep it.
    rows.push_back({"MOV EAX,EAX clears the upper half", Mode::Long64, {0x48, 0x89, 0xC0, 0x88, 0xC0, 0x89, 0xC0},
                    nullptr, [](CGuestMachine&) { EXPECT_EQ(X86Gpr[kRegRax], 0x80C0FF7Full); }});
    Compare(rows);
}

TEST(Moves, OffsetFormsByAddressSizeAndSegment) {
    const Prepare realEs = [](CGuestMachine&) {
        X86LoadSegmentRegister(X86SegEs, 0x0200, 1);  // base 2000h
    };
    const Prepare fsBase = [](CGuestMachine&) { X86SegFs.Base = 0x1000; };
    const std::vector<Row> rows = {
        {"A0-A3 with 16-bit offsets", Mode::Real,
         Cat({{0xA0}, W16(kData + 1), {0xA1}, W16(kData + 2), {0xA2}, W16(kData + 5), {0xA3}, W16(kData + 8)})},
        {"26 A1 reads ES:offset", Mode::Real, Cat({{0x26, 0xA1}, W16(0x1010), {0x26, 0xA3}, W16(0x1020)}), realEs,
         [](CGuestMachine& m) { EXPECT_EQ(X86Gpr[kRegRax] & 0xFFFF, m.Get<u16>(0x3010)); }},
        {"67 A1 and 66 A3 in 16-bit code", Mode::Real, Cat({{0x67, 0xA1}, D32(kData + 0x12), {0x66, 0xA3}, W16(kData + 0x30)})},
        {"16-bit offsets in 16-bit protected code", Mode::Protected16,
         Cat({{0xA1}, W16(kData + 4), {0x67, 0xA3}, D32(kData + 0x14), {0xA2}, W16(kData + 0x31)})},
        {"32-bit offsets", Mode::Protected32,
         Cat({{0xA1}, D32(kData + 3), {0xA3}, D32(kData + 0x21), {0xA2}, D32(kData + 0x40), {0x66, 0xA1}, D32(kData + 7)})},
        {"67 A1: a 16-bit offset in 32-bit code", Mode::Paged32, Cat({{0x67, 0xA1}, W16(kData + 0x22), {0xA0}, D32(kData + 9)})},
        {"64-bit addresses", Mode::Long64,
         Cat({{0xA1}, Q64(kData + 4), {0x48, 0xA1}, Q64(kData + 8), {0x48, 0xA3}, Q64(kData + 0x40), {0xA2},
              Q64(kData + 0x51), {0x66, 0xA3}, Q64(kData + 0x60)})},
        {"67 with a 32-bit address in 64-bit code", Mode::Long64,
         Cat({{0x67, 0xA1}, D32(kData + 0x10), {0x67, 0x48, 0xA3}, D32(kData + 0x48)})},
        {"FS adds its base in 64-bit code", Mode::Long64,
         Cat({{0x64, 0x48, 0xA1}, Q64(kData + 0x30 - 0x1000), {0x67, 0x64, 0xA2}, D32(kData + 0x70 - 0x1000)}), fsBase,
         [](CGuestMachine& m) {
             EXPECT_EQ(X86Gpr[kRegRax] & ~0xFFull, m.Get<u64>(kData + 0x30) & ~0xFFull);
             EXPECT_EQ(m.Get<u8>(kData + 0x70), static_cast<u8>(X86Gpr[kRegRax]));
         }},
    };
    Compare(rows);
}

TEST(Moves, ImmediateFormsGiveTheInterpretersResults) {
    std::vector<Row> rows;
    for (Mode m : kLegacyModes) {
        rows.push_back({"B0-BF, C6 and C7", m,
                        Cat({{0xB0, 0x12, 0xB4, 0x84, 0xB8}, Iz(m, 0x89ABCDEF), {0xBE}, Iz(m, 0x80000001),
                             {0x66, 0xBD}, Wide(m) ? W16(0xFEDC) : D32(0xFEDCBA98), {0xC6, 0xC4, 0x56, 0xC7, 0xC2},
                             Iz(m, 0x7FFFFFFF), {0xC6, 0x07, 0xA5, 0xC7, 0x47, 0x04}, Iz(m, 0xDEADBEEF), {0x66, 0xC7, 0x47, 0x08},
                             Wide(m) ? W16(0x1234) : D32(0x12345678)})});
    }
    // RIP-relative with a trailing immediate: the address counts from the
    // end of the whole instruction.
    const u32 ripStore = Top(Mode::Long64) + 10 + 10 + 6 + 7 + 5 + 8 + 11;
    rows.push_back({"64-bit immediates", Mode::Long64,
                    Cat({{0x48, 0xB8}, Q64(0x8000000000000001ull), {0x49, 0xB9}, Q64(0x0123456789ABCDEFull),
                         {0x41, 0xB0, 0x12, 0x40, 0xB4}, {0x34}, {0x48, 0xC7, 0xC2}, D32(0x80000000), {0xBD},
                         D32(0xFFFFFFFF), {0x48, 0xC7, 0x47, 0x08}, D32(0xFFFF0000), {0x48, 0xC7, 0x05},
                         D32(kData + 0x60 - ripStore), D32(0x87654321)}),
                    nullptr, [](CGuestMachine& m) {
                        EXPECT_EQ(X86Gpr[kRegRax], 0x8000000000000001ull);
                        EXPECT_EQ(X86Gpr[kRegRdx], 0xFFFFFFFF80000000ull);
                        EXPECT_EQ(X86Gpr[kRegRbp], 0xFFFFFFFFull);
                        EXPECT_EQ(X86Gpr[kRegRsp] & 0xFF, 0x34u);
                        EXPECT_EQ(m.Get<u64>(kData + 0x48), 0xFFFFFFFFFFFF0000ull);
                        EXPECT_EQ(m.Get<u64>(kData + 0x60), 0xFFFFFFFF87654321ull);
                    }});
    // B0 with REX.W is a byte move; C6 with ModRM reg 0 only.
    rows.push_back({"48 B0 and 4C C6", Mode::Long64, {0x48, 0xB0, 0x99, 0x4D, 0xC6, 0xC0, 0x77}, nullptr,
                    [](CGuestMachine&) {
                        EXPECT_EQ(X86Gpr[kRegRax] & 0xFF, 0x99u);
                        EXPECT_EQ(X86Gpr[8] & 0xFF, 0x77u);
                    }});
    Compare(rows);
}

// ---- exchanges, address loads, sign extensions, XLAT, MOVSXD

TEST(Moves, ExchangesWithRegistersAndMemory) {
    std::vector<Row> rows;
    for (Mode m : kLegacyModes) {
        rows.push_back({"XCHG registers, 90-97", m,
                        {0x86, 0xE0, 0x87, 0xD6, 0x87, 0xC0, 0x92, 0x96, 0x66, 0x95, 0x90, 0xF3, 0x90, 0x86, 0xF2}});
        // A memory exchange is locked with or without the prefix.
        rows.push_back({"XCHG with memory, LOCK accepted", m,
                        {0x86, 0x27, 0x87, 0x07, 0xF0, 0x87, 0x47, 0x04, 0x66, 0x87, 0x47, 0x08, 0xF0, 0x86, 0x47, 0x0C}});
    }
    rows.push_back({"64-bit exchanges", Mode::Long64,
                    {0x41, 0x90, 0x49, 0x91, 0x48, 0x92, 0x48, 0x87, 0x07, 0x4C, 0x87, 0x47, 0x08, 0x87, 0x47, 0x10,
                     0x40, 0x86, 0xE6}});
    // XCHG of a register with itself: the 32-bit form clears the upper
    // half, the 64-bit form and NOP keep it.
    rows.push_back({"XCHG EAX,EAX and EBP,EBP in 64-bit code", Mode::Long64, {0x48, 0x87, 0xC0, 0x90, 0x87, 0xED, 0x87, 0xC0},
                    nullptr, [](CGuestMachine&) {
                        EXPECT_EQ(X86Gpr[kRegRax], 0x80C0FF7Full);
                        EXPECT_EQ(X86Gpr[kRegRbp], kData + 0x20);
                    }});
    rows.push_back({"XCHG RAX,RAX and 48 90 keep it", Mode::Long64, {0x48, 0x87, 0xC0, 0x48, 0x90}, nullptr,
                    [](CGuestMachine&) { EXPECT_EQ(X86Gpr[kRegRax], 0x1122334480C0FF7Full); }});
    Compare(rows);
}

TEST(Moves, LeaWithEveryAddressSize) {
    const Prepare fsBase = [](CGuestMachine&) { X86SegFs.Base = 0x12340000; };
    std::vector<Row> rows;
    for (Mode m : {Mode::Real, Mode::Protected16}) {
        rows.push_back({"16-bit addresses in 16-bit code", m,
                        {0x8D, 0x40, 0x08, 0x8D, 0x12, 0x8D, 0x36, 0x34, 0x12, 0x66, 0x8D, 0x47, 0xFF, 0x8D, 0xAF,
                         0xF0, 0xFF, 0x67, 0x8D, 0x44, 0x8D, 0x10}});
    }
    for (Mode m : {Mode::Protected32, Mode::Paged32}) {
        rows.push_back({"32-bit addresses in 32-bit code", m,
                        Cat({{0x8D, 0x44, 0x8D, 0x10, 0x8D, 0x14, 0x24, 0x8D, 0x35}, D32(0xFFFFFFF0),
                             {0x66, 0x8D, 0x04, 0x4E, 0x67, 0x8D, 0x00, 0x64, 0x8D, 0x68, 0x01}})});
    }
    // LEA RAX,[RIP+rel32] first: the address of the next instruction plus
    // the displacement.
    const u32 afterRip = Top(Mode::Long64) + 7;
    rows.push_back({"64-bit and 32-bit addresses in 64-bit code, no FS base", Mode::Long64,
                    Cat({{0x48, 0x8D, 0x05}, D32(0x100), {0x8D, 0x14, 0x8D}, D32(0x80000000),
                         {0x48, 0x8D, 0x74, 0x8D, 0xF0, 0x67, 0x48, 0x8D, 0x3C, 0x08, 0x64, 0x4C, 0x8D, 0x40, 0x10, 0x66,
                          0x8D, 0x6F, 0x01}}),
                    fsBase, [afterRip](CGuestMachine&) {
                        EXPECT_EQ(X86Gpr[kRegRax], afterRip + 0x100ull);
                        EXPECT_EQ(X86Gpr[8], X86Gpr[kRegRax] + 0x10);
                    }});
    Compare(rows);
}

TEST(Moves, SignExtensionsOfTheAccumulator) {
    const auto withRax = [](u64 rax) { return [rax](CGuestMachine&) { X86Gpr[kRegRax] = rax; }; };
    std::vector<Row> rows;
    for (Mode m : kLegacyModes) {
        for (u64 rax : {0x00000080ull, 0x0000807Full, 0x80000000ull, 0x7FFF8000ull}) {
            rows.push_back({"98 and 99 in both sizes", m, {0x99, 0x66, 0x99, 0x98, 0x66, 0x98, 0x99}, withRax(rax)});
        }
    }
    rows.push_back({"CWD of 8000h", Mode::Real, {0x99}, withRax(0x8000),
                    [](CGuestMachine&) { EXPECT_EQ(X86Gpr[kRegRdx] & 0xFFFF, 0xFFFFu); }});
    rows.push_back({"CDQ of 7FFFFFFFh", Mode::Protected32, {0x99}, withRax(0x7FFFFFFF),
                    [](CGuestMachine&) { EXPECT_EQ(X86Gpr[kRegRdx], 0u); }});
    rows.push_back({"CDQE and CQO", Mode::Long64, {0x48, 0x98, 0x48, 0x99}, withRax(0xAAAAAAAA80000000ull),
                    [](CGuestMachine&) {
                        EXPECT_EQ(X86Gpr[kRegRax], 0xFFFFFFFF80000000ull);
                        EXPECT_EQ(X86Gpr[kRegRdx], ~0ull);
                    }});
    rows.push_back({"CWDE and CDQ clear the upper halves", Mode::Long64, {0x98, 0x99}, withRax(0x1234567800008000ull),
                    [](CGuestMachine&) {
                        EXPECT_EQ(X86Gpr[kRegRax], 0xFFFF8000ull);
                        EXPECT_EQ(X86Gpr[kRegRdx], 0xFFFFFFFFull);
                    }});
    rows.push_back({"CBW and CWD keep them", Mode::Long64, {0x66, 0x98, 0x66, 0x99}, withRax(0x1234567800000081ull),
                    [](CGuestMachine&) {
                        EXPECT_EQ(X86Gpr[kRegRax], 0x123456780000FF81ull);
                        EXPECT_EQ(X86Gpr[kRegRdx], 0xFFFFFFFF8000FFFFull);
                    }});
    Compare(rows);
}

TEST(Moves, XlatByAddressSize) {
    // Distinct bytes where a sum that wraps and one that does not would
    // read.
    // DS at 3000h: a sum that wraps reads DS:(AL - 1), one that does not
    // would read 64 KB higher; distinct bytes there.
    const Prepare wrap = [](CGuestMachine& m) {
        X86LoadSegmentRegister(X86SegDs, kData >> 4, 1);
        X86LoadSegmentRegister(X86SegEs, 0x0200, 1);
        X86Gpr[kRegRbx] = 0xFFFF;
        X86Gpr[kRegRax] = 0x02;
        for (u32 k = 0; k < 0x100; ++k) {
            m.Put<u8>(kData + k, static_cast<u8>(k * 7 + 1));
            m.Put<u8>(kData + 0x10000 + k, static_cast<u8>(k * 5 + 3));
        }
    };
    const std::vector<Row> rows = {
        {"D7 wraps at 64 KB", Mode::Real, {0xD7, 0xD7}, wrap},
        {"26 D7 reads ES", Mode::Real, {0x26, 0xD7}, wrap},
        {"67 D7: EBX + AL in 16-bit code", Mode::Real, {0x67, 0xD7}},
        {"D7 with 32-bit addresses", Mode::Protected32, {0xD7}},
        {"67 D7: BX + AL in 32-bit code", Mode::Paged32, {0x67, 0xD7},
         [](CGuestMachine&) { X86Gpr[kRegRbx] = 0x1234F000 | kData; }},
        {"D7 in 16-bit protected code", Mode::Protected16, {0xD7}},
        {"D7: RBX + AL in 64-bit code", Mode::Long64, {0xD7}},
        {"67 D7: the upper half of RBX is not used", Mode::Long64, {0x67, 0xD7},
         [](CGuestMachine&) { X86Gpr[kRegRbx] = 0x500000000ull | kData; }},
        {"64 D7 adds the FS base", Mode::Long64, {0x64, 0xD7},
         [](CGuestMachine& m) {
             X86SegFs.Base = 0x1000;
             X86Gpr[kRegRbx] = kData - 0x1000;
             X86Gpr[kRegRax] = 0x10;
             m.Put<u8>(kData + 0x10, 0x20);
             m.Put<u8>(kData + 0x20, 0x30);
             m.Put<u8>(kData + 0x30, 0x44);
         },
         [](CGuestMachine&) { EXPECT_EQ(X86Gpr[kRegRax] & 0xFF, 0x44u); }},
    };
    Compare(rows);
}

TEST(Moves, MovsxdInSixtyFourBitCode) {
    const Prepare source = [](CGuestMachine&) { X86Gpr[kRegRsi] = 0xFFFFFFFF80000000ull; };
    const std::vector<Row> rows = {
        {"MOVSXD RAX,ESI", Mode::Long64, {0x48, 0x63, 0xC6}, source,
         [](CGuestMachine&) { EXPECT_EQ(X86Gpr[kRegRax], 0xFFFFFFFF80000000ull); }},
        {"63 without REX.W moves 32 bits", Mode::Long64, {0x63, 0xC6}, source,
         [](CGuestMachine&) { EXPECT_EQ(X86Gpr[kRegRax], 0x80000000ull); }},
        {"66 63 moves 16 bits", Mode::Long64, {0x66, 0x63, 0xC6}, source,
         [](CGuestMachine&) { EXPECT_EQ(X86Gpr[kRegRax], 0x1122334480C00000ull); }},
        {"MOVSXD from memory", Mode::Long64, {0x48, 0x63, 0x07, 0x4C, 0x63, 0x47, 0x04, 0x67, 0x4C, 0x63, 0x4F, 0x08}},
    };
    Compare(rows);
}

// ---- segment registers, far pointers, ARPL

TEST(Moves, SegmentRegisterMoves) {
    std::vector<Row> rows;
    // MOV [BX]/[EDI],ES and MOV SS,[BX]/[EDI] with a word holding SS.
    for (Mode m : kLegacyModes) {
        const Prepare ssWord = [m](CGuestMachine& machine) { machine.Put<u16>(Rm7(m), X86SegSs.Selector); };
        const u16 data = DataSelector(m);
        const Prepare word = [data](CGuestMachine& machine) {
            machine.Put<u16>(kData + 2, data);
            machine.Put<u16>(kData + 0x42, data);
        };
        rows.push_back({"8C to registers and memory", m,
                        {0x8C, 0xD8, 0x8C, 0xC2, 0x66, 0x8C, 0xDE, 0x8C, 0x07, 0x66, 0x8C, 0x67, 0x04, 0x8C, 0xE5}});
        rows.push_back({"8E from registers and memory", m,
                        {0x8C, 0xD8, 0x8E, 0xC0, 0x8E, 0xE0, 0x8E, 0xE8, 0x8E, 0x5F, 0x02, 0x8E, 0xD8}, word});
        rows.push_back({"MOV SS sets the interrupt shadow", m, {0x8E, 0x17, 0x8C, 0xD2}, ssWord});
    }
    rows.push_back({"8C and 8E in 64-bit code", Mode::Long64,
                    {0x48, 0x8C, 0xD8, 0x8C, 0xDA, 0x66, 0x8C, 0xDE, 0x8C, 0x07, 0x8E, 0xD8, 0x8E, 0xE0, 0x8E, 0xD0},
                    nullptr, [](CGuestMachine&) {
                        EXPECT_EQ(X86Gpr[kRegRax], guest::kData32);
                        EXPECT_EQ(X86Gpr[kRegRdx], guest::kData32);
                        EXPECT_EQ(X86Gpr[kRegRsi], 0x20u);
                    }});
    rows.push_back({"MOV EAX,DS zero-extends in 32-bit code", Mode::Protected32, {0x8C, 0xD8}, nullptr,
                    [](CGuestMachine&) { EXPECT_EQ(X86Gpr[kRegRax], guest::kData32); }});
    Compare(rows);
}

// The load of the third pass (eCX = 1) is refused: #GP with the selector's
// error code, raised in translated code at the instruction, which leaves
// the segment and the general registers as the second pass left them.
TEST(Moves, RefusedSegmentLoadsChangeNothing) {
    std::vector<Row> rows;
    for (Mode m : kProtectedModes) {
        const u16 good = DataSelector(m);
        const u32 top = Top(m);
        const Prepare selectors = [good](CGuestMachine& machine) {
            machine.Put<u16>(kTable + 2, kBadSelector);
            machine.Put<u16>(kTable + 4, good);
            machine.Put<u16>(kTable + 6, good);
        };
        rows.push_back({"MOV DS,[ECX*2+table]", m, Cat({A32(m), {0x8E, 0x1C, 0x4D}, D32(kTable)}), selectors,
                        [top, good](CGuestMachine& machine) {
                            ExpectFault(machine, top, kBadSelector);
                            EXPECT_EQ(X86SegDs.Selector, good);
                        },
                        true});
        const Prepare nullSs = [good](CGuestMachine& machine) {
            machine.Put<u16>(kTable + 2, 0);
            machine.Put<u16>(kTable + 4, good);
            machine.Put<u16>(kTable + 6, good);
        };
        rows.push_back({"MOV SS,[ECX*2+table] with a null selector", m, Cat({A32(m), {0x8E, 0x14, 0x4D}, D32(kTable)}),
                        nullSs, [top, good](CGuestMachine& machine) {
                            ExpectFault(machine, top, 0);
                            EXPECT_EQ(X86SegSs.Selector, good);
                        },
                        true});
        // LDS eDI,[ECX*8+table]: offset then selector, by operand size.
        for (bool word : {false, true}) {
            const u32 w = word == Wide(m) ? 2 : 4;
            const Prepare pointers = [good, w](CGuestMachine& machine) {
                const u32 offsets[4] = {0, 0x33333333, 0x22222222, 0x11111111};
                const u16 selectors[4] = {0, kBadSelector, good, good};
                for (u32 k = 1; k <= 3; ++k) {
                    machine.Put<u32>(kTable + 8 * k, offsets[k]);
                    machine.Put<u16>(kTable + 8 * k + w, selectors[k]);
                }
            };
            Bytes body = A32(m);
            if (word) body.push_back(0x66);
            body.insert(body.end(), {0xC5, 0x3C, 0xCD});
            const Bytes table = D32(kTable);
            body.insert(body.end(), table.begin(), table.end());
            rows.push_back({word ? "LDS with the other operand size" : "LDS eDI,[ECX*8+table]", m, body, pointers,
                            [top, good, w](CGuestMachine& machine) {
                                ExpectFault(machine, top, kBadSelector);
                                EXPECT_EQ(X86SegDs.Selector, good);
                                EXPECT_EQ(X86Gpr[kRegRdi], w == 2 ? 0x2222u : 0x22222222u);
                            },
                            true});
        }
        // XCHG ES:[eDI],eAX, then LEA eDI,[eDI+40h]: the third exchange
        // lies beyond ES's limit, so neither operand changes.
        const Prepare shortEs = [](CGuestMachine&) {
            X86LoadSegmentRegister(X86SegEs, kShortData, 1);
            X86Gpr[kRegRdi] = kData;
        };
        const Bytes xchg = Wide(m) ? Bytes{0x26, 0x87, 0x07, 0x8D, 0x7F, 0x40} : Bytes{0x26, 0x87, 0x05, 0x8D, 0x7D, 0x40};
        rows.push_back({"XCHG beyond the limit", m, xchg, shortEs, [top](CGuestMachine& machine) {
                            ExpectFault(machine, top, 0);
                            EXPECT_EQ(machine.Get<u8>(kData + 0x80), static_cast<u8>(0x9D * 0x80 + 0x37));
                        },
                        true});
    }
    Compare(rows);
}

TEST(Moves, FarPointerLoads) {
    std::vector<Row> rows;
    for (Mode m : kLegacyModes) {
        const u16 data = DataSelector(m);
        const Prepare pointers = [data](CGuestMachine& machine) {
            for (u32 at : {kData, kData + 0x40}) {
                machine.Put<u32>(at, 0x11223344);
                machine.Put<u16>(at + 4, data);
                machine.Put<u16>(at + 2, data);  // the 16-bit pointer's selector
                machine.Put<u32>(at + 8, 0x55667788);
                machine.Put<u16>(at + 12, data);
                machine.Put<u16>(at + 10, data);
            }
        };
        rows.push_back({"LES and LDS", m, {0xC4, 0x07, 0xC5, 0x77, 0x08, 0x66, 0xC4, 0x57, 0x08}, pointers});
    }
    rows.push_back({"LES EAX,[EDI]", Mode::Protected32, {0xC4, 0x07},
                    [](CGuestMachine& machine) {
                        machine.Put<u32>(kData + 0x40, 0x89ABCDEF);
                        machine.Put<u16>(kData + 0x44, guest::kData32);
                        X86LoadSegmentRegister(X86SegEs, guest::kData16, 1);
                    },
                    [](CGuestMachine&) {
                        EXPECT_EQ(X86Gpr[kRegRax], 0x89ABCDEFu);
                        EXPECT_EQ(X86SegEs.Selector, guest::kData32);
                    }});
    Compare(rows);
}

TEST(Moves, ArplInProtectedMode) {
    std::vector<Row> rows;
    for (Mode m : kProtectedModes) {
        // eCX = 3, 2, 1: only the first pass raises AX's RPL (0 to 3);
        // PUSHF keeps each pass's ZF.
        rows.push_back({"ARPL AX,CX", m, {0x63, 0xC8, 0x9C}, [](CGuestMachine&) { X86Gpr[kRegRax] = 0x0008; },
                        [](CGuestMachine& machine) {
                            EXPECT_EQ(X86Gpr[kRegRax] & 0xFFFF, 0x000Bu);
                            const u32 size = X86SegCs.Attributes & kSegBig ? 4 : 2;
                            EXPECT_TRUE(machine.Get<u16>(kStack - size) & 0x40);
                            EXPECT_FALSE(machine.Get<u16>(kStack - 2 * size) & 0x40);
                            EXPECT_FALSE(machine.Get<u16>(kStack - 3 * size) & 0x40);
                        }});
        rows.push_back({"ARPL [BX]/[EDI],CX", m, {0x63, 0x0F, 0x9C},
                        [m](CGuestMachine& machine) { machine.Put<u16>(Rm7(m), 0x0010); },
                        [m](CGuestMachine& machine) { EXPECT_EQ(machine.Get<u16>(Rm7(m)), 0x0013u); }});
        rows.push_back({"ARPL of a register with itself", m, {0x63, 0xD2, 0x9C, 0x63, 0xE8}});
    }
    Compare(rows);
}

// ---- the block step on its own: what is translated, what is left to the
// interpreter, where a block ends

using MoveSteps = block_steps::BlockSteps;

TEST_F(MoveSteps, WhatIsTranslatedLeftToTheInterpreterOrEndsTheBlock) {
    using R = JitBlock::Result;
    // Each row's block: ADD AX,DX, the instruction, ADD AX,DX (then CLI,
    // which ends it); `first` translates from the instruction, else from
    // the ADD before it. Expected: the result, the block's length and
    // whether the chain may go on.
    const struct {
        const char* name;
        Mode mode;
        Bytes insn;
        bool first;
        R result;
        u8 length;
        bool chainGoesOn;
    } rows[] = {
        {"MOV r/m,reg in a block", Mode::Real, {0x89, 0xD6}, false, R::Translated, 6, true},
        {"a memory MOV ends the block before it", Mode::Real, {0x89, 0x07}, false, R::Translated, 2, true},
        {"a memory MOV first, the block ends after it", Mode::Real, {0x89, 0x07}, true, R::Translated, 2, true},
        {"LOCK MOV is the interpreter's #UD", Mode::Real, {0xF0, 0x89, 0xD6}, true, R::NotTranslated, 0, false},
        {"C7 /1 is the interpreter's #UD", Mode::Protected32, {0xC7, 0xC8, 1, 2, 3, 4}, true, R::NotTranslated, 0, false},
        {"C6 /7 later in a block ends it", Mode::Real, {0xC6, 0xF8, 1}, false, R::Translated, 2, true},
        {"LOCK XCHG with memory", Mode::Real, {0xF0, 0x87, 0x07}, true, R::Translated, 3, true},
        {"LOCK XCHG of registers", Mode::Real, {0xF0, 0x87, 0xD6}, true, R::NotTranslated, 0, false},
        {"LEA later in a block, which it ends", Mode::Real, {0x8D, 0x40, 0x08}, false, R::Translated, 5, true},
        {"LEA with a register operand", Mode::Real, {0x8D, 0xC0}, true, R::NotTranslated, 0, false},
        {"XLAT later in a block ends it", Mode::Real, {0xD7}, false, R::Translated, 2, true},
        {"PAUSE ends the block, the chain goes on", Mode::Real, {0xF3, 0x90}, false, R::Translated, 4, true},
        {"MOV SS ends the chain", Mode::Real, {0x8E, 0xD0}, true, R::Translated, 2, false},
        {"MOV DS ends only the block", Mode::Real, {0x8E, 0xD8}, true, R::Translated, 2, true},
        {"MOV CS is the interpreter's #UD", Mode::Real, {0x8E, 0xC8}, true, R::NotTranslated, 0, false},
        {"8C with segment register 6", Mode::Real, {0x8C, 0xF0}, true, R::NotTranslated, 0, false},
        {"C4 with mod 3 begins VEX", Mode::Protected32, {0xC5, 0xF8, 0x77}, true, R::NotTranslated, 0, false},
        {"ARPL in real mode is the interpreter's #UD", Mode::Real, {0x63, 0xC8}, true, R::NotTranslated, 0, false},
        {"ARPL later in a block ends it", Mode::Protected32, {0x63, 0xC8}, false, R::Translated, 2, true},
        {"segment load later in a block ends it", Mode::Protected32, {0x8E, 0xC0}, false, R::Translated, 2, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const Bytes block = Cat({{0x01, 0xD0}, r.insn, {0x01, 0xD0}});
        const u32 at = kCode + 2 + (r.first ? 2 : 0);
        const JitBlock b = Translate(r.mode, block, at);
        EXPECT_EQ(b.result, r.result);
        if (r.result == R::Translated) {
            EXPECT_EQ(b.length, r.length);
            EXPECT_EQ(JitBlockMayContinue != 0, r.chainGoesOn);
        }
        X86ResetPendingExceptions();
        X86InstructionAborted = 0;
    }
}

}  // namespace
