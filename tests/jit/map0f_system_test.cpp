// The 0F map's system instructions translated against the interpreter.
// Each row runs its program on a fresh machine of each engine, one or more
// times from the start on the same machine (the code cache kept, so a
// later run meets code translated under an earlier run's state), and
// compares the whole captured state after every run (registers, every
// RFLAGS bit, segments, control registers, the pending vector, RAM,
// cycles). Faults go to a handler per vector (HLT at kHandlers + 4 x
// vector) at CPL 0, through the task state's ring-0 stack when they come
// from CPL 3; the rows check by hand what the fault or the result must
// be.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cpu/core/code_cache.h"
#include "cpu/interp/map0f/map0f_system.h"
#include "cpu/models/identity.h"
#include "jit/cache/chain_builder.h"
#include "jit/engines/engines.h"
#include "jit/onebyte/driver.h"
#include "jit/switches.h"
#include "jit/onebyte_runs.h"

using engines::Engine;
using guest::CGuestMachine;
using guest::Mode;
using namespace jit;
using onebyte_runs::Bytes;
using onebyte_runs::Cat;
using onebyte_runs::Iz;
using onebyte_runs::kCode;
using onebyte_runs::kData;
using onebyte_runs::kStack;
using onebyte_runs::Wide;

namespace {

constexpr u32 kHandlers = 0x2000;
constexpr u32 kIdt = 0x800;
constexpr u32 kTaskStateBase = 0x4000, kRing0Stack = 0x6F00;
// The task register's TSS (16 bytes in long mode), then the descriptors
// the LAR and LSL rows name.
constexpr u16 kTaskState = 0x30;
constexpr u16 kTss32 = 0x40, kCallGate = 0x48, kUserData = 0x50, kPageGranular = 0x58, kNotPresent = 0x60,
              kLdtDescriptor = 0x68, kConformingUser = 0x70, kTaskGate = 0x78, kTrapGate = 0x80, kBusyTss16 = 0x88;
constexpr u16 kGdtLimit = 0x8F;
constexpr u8 kGp = 13, kUd = 6, kNp = 11;
// The loop counter: rBP, so that rAX, rCX and rDX stay operands.
constexpr u8 kCounter = 5;

// MOV eBP, passes; body; DEC eBP; JNZ; CLI; HLT.
Bytes Loop(Mode m, const Bytes& body, u32 passes = 3) {
    return onebyte_runs::Loop(m, body, passes, nullptr, {0xFA, 0xF4}, kCounter);
}
// The loop body's first byte.
u32 Top(Mode m) { return kCode + (Wide(m) ? 5 : 3); }

void InstallHandlers(CGuestMachine& m, Mode mode) {
    for (u32 v = 0; v < 32; ++v) {
        m.Put<u8>(kHandlers + 4 * v, 0xF4);
        if (mode == Mode::Real) {
            m.Put<u32>(4 * v, kHandlers + 4 * v);
        } else if (mode == Mode::Long64) {
            m.Put<u64>(kIdt + 16 * v, (kHandlers + 4 * v) | static_cast<u64>(guest::kCode64) << 16 | 0x8Eull << 40);
            m.Put<u64>(kIdt + 16 * v + 8, 0);
        } else {
            m.Put<u64>(kIdt + 8 * v, (kHandlers + 4 * v) | static_cast<u64>(guest::kCode32) << 16 | 0x8Eull << 40);
        }
    }
    if (mode == Mode::Real) return;
    X86IdtrBase = kIdt;
    X86IdtrLimit = mode == Mode::Long64 ? 16 * 32 - 1 : 8 * 32 - 1;
    using guest::Descriptor;
    const struct {
        u16 selector;
        u64 descriptor;
    } gdt[] = {
        {kTaskState, Descriptor(kTaskStateBase, 0x67, 0x89, 0)},
        {kTaskState + 8, 0},
        {kTss32, Descriptor(0x4000, 0x67, 0x89, 0)},
        // A 32-bit call gate: offset, selector, DPL 3.
        {kCallGate, 0x1234 | static_cast<u64>(guest::kCode32) << 16 | 0xECull << 40},
        {kUserData, Descriptor(0x10000, 0x0FFF, 0xF3, 0x4)},
        {kPageGranular, Descriptor(0, 0x000FF, 0x93, 0xC)},
        {kNotPresent, Descriptor(0, 0xFFFF, 0x13, 0)},
        {kLdtDescriptor, Descriptor(0x5000, 0x2F, 0x82, 0)},
        {kConformingUser, Descriptor(0, 0x7FFF, 0xFE, 0x4)},
        {kTaskGate, static_cast<u64>(kTss32) << 16 | 0x85ull << 40},
        {kTrapGate, 0x5678 | static_cast<u64>(guest::kCode32) << 16 | 0x8Full << 40},
        {kBusyTss16, Descriptor(0x4100, 0x2B, 0x83, 0)},
    };
    for (const auto& d : gdt) m.Put<u64>(guest::kGdt + d.selector, d.descriptor);
    X86GdtrLimit = kGdtLimit;
    // The ring-0 stack: ESP0 and SS0 of a 32-bit TSS, RSP0 of a 64-bit one.
    std::memset(m.Ram() + kTaskStateBase, 0, 0x68);
    if (mode == Mode::Long64) {
        m.Put<u64>(kTaskStateBase + 4, kRing0Stack);
    } else {
        m.Put<u32>(kTaskStateBase + 4, kRing0Stack);
        m.Put<u16>(kTaskStateBase + 8, guest::kData32);
    }
    EXPECT_TRUE(X86Ltr(kTaskState));
}

// The vector whose handler the run halted in, or -1.
int HaltedVector() {
    const u64 at = X86Rip - kHandlers;
    if (X86Rip < kHandlers || at >= 4 * 32 || at % 4 != 0) return -1;
    return static_cast<int>(at / 4);
}
// The fault's frame at the stack top: error code, then the instruction
// pointer; 8-byte slots in 64-bit code.
u64 FrameErrorCode(CGuestMachine& m, Mode mode) {
    return mode == Mode::Long64 ? m.Get<u64>(X86Gpr[kRegRsp]) : m.Get<u32>(static_cast<u32>(X86Gpr[kRegRsp]));
}
u64 FrameIp(CGuestMachine& m, Mode mode) {
    return mode == Mode::Long64 ? m.Get<u64>(X86Gpr[kRegRsp] + 8) : m.Get<u32>(static_cast<u32>(X86Gpr[kRegRsp]) + 4);
}

CodeCacheEntry* EntryAt(u32 physical) {
    CodePageRecord* record = JitFindCodePage(physical);
    return record ? &record->entries[physical & (JitCodePageLimit - 1)] : nullptr;
}
bool IsHead(const CodeCacheEntry& e) { return !JitIsStub(e.Handler) && e.Link == &e; }
// The head of the chain the byte lies in, or null.
const CodeCacheEntry* HeadOf(u32 physical) {
    const CodeCacheEntry* e = EntryAt(physical);
    if (!e) return nullptr;
    if (IsHead(*e)) return e;
    return e->Link != nullptr && e->Link != e && IsHead(*e->Link) ? e->Link : nullptr;
}
// The byte lies in a chain: its head, or a byte a head links.
bool InChain(u32 physical) {
    const CodeCacheEntry* e = EntryAt(physical);
    return e && (IsHead(*e) || (e->Link != nullptr && e->Link != e && IsHead(*e->Link)));
}

using Step = std::function<void(CGuestMachine&)>;

// One run of a row's program from its start; `before` changes the entry
// state, `check` looks at the result (both may be null).
struct Pass {
    Step before = nullptr;
    Step check = nullptr;
};

struct Row {
    std::string name;
    Mode mode;
    Bytes program;  // loaded at kCode; runs to a HLT with IF clear
    Step setup = nullptr;
    std::vector<Pass> passes = {Pass{}};
    // Bytes of the program that must have been translated by the end of
    // the run numbered translatedAfter (from 0; by default the last).
    std::vector<u32> translated = {};
    size_t translatedAfter = ~size_t{0};
    i32 slice = 100000;
};

// The registers every run starts with: rBX a selector of the GDT, rDI
// and rSI pointing at the data, the upper halves 0 outside 64-bit code.
void StartState(CGuestMachine& m, Mode mode) {
    const u64 values[16] = {0x1122334480C0FF7Full, 0x0000000000000176ull, 0, guest::kCode32, kStack,
                            0,                     kData + 0x20,          kData + 0x40, 0x8877665544332211ull,
                            0x7FFFFFFFFFFF8001ull, 0, 0, 0, 0, 0, 0};
    onebyte_runs::StartRegistersAndData(m, mode, values);
}

// A later run from the program's start on the machine as the last run
// left it (Enter would reset the processor, which drops the translated
// code once 64-bit code runs again): CPL 0 and the mode's code segment,
// nothing pending.
void Restart(Mode mode) {
    X86ResetPendingExceptions();
    X86InstructionAborted = 0;
    X86SetCpl(0);
    if (mode == Mode::Real) {
        X86LoadCodeSegment(X86SegCs, 0);
    } else {
        const u16 code = mode == Mode::Long64 ? guest::kCode64 : Wide(mode) ? guest::kCode32 : guest::kCode16;
        EXPECT_TRUE(X86LoadCodeSegmentProt(X86SegCs, code));
    }
    X86Rip = kCode;
    X86Gpr[kRegRsp] = kStack;
    X86InterruptShadow = 0;
    CpuLeaveBlockFlag.store(1);
}

std::vector<engines::State> RunRow(const Row& row, Engine engine) {
    std::vector<engines::State> states;
    auto m = engines::StartMachine(engine);
    EXPECT_TRUE(m) << engines::EngineName(engine);
    if (!m) return states;
    m->Load(kCode, row.program);
    for (size_t p = 0; p < row.passes.size(); ++p) {
        SCOPED_TRACE(std::string(engines::EngineName(engine)) + ", run " + std::to_string(p + 1));
        const Pass& pass = row.passes[p];
        if (p == 0) {
            EXPECT_TRUE(m->Enter(row.mode, kCode, kStack));
            InstallHandlers(*m, row.mode);
        } else {
            Restart(row.mode);
        }
        StartState(*m, row.mode);
        if (row.setup) row.setup(*m);
        if (pass.before) pass.before(*m);
        // The last run's HLT is not this one's stop.
        X86RestartPc = ~0ull;
        JitCodePos = kJitNoPosition;
        const u64 start = m->cpu->GetCycleCount();
        EXPECT_EQ(m->RunUntilHalt(row.slice), CGuestMachine::Stop::Halted);
        states.push_back(engines::Capture(*m, m->cpu->GetCycleCount() - start));
        if (pass.check) pass.check(*m);
        const bool last = p + 1 == row.passes.size();
        if (engine == Engine::Translated && (p == row.translatedAfter || (last && row.translatedAfter > p))) {
            for (u32 at : row.translated) EXPECT_TRUE(InChain(at)) << "not translated: byte at " << std::hex << at;
        }
    }
    engines::StopMachine(m);
    return states;
}

void Compare(const std::vector<Row>& rows) {
    engines::ScopedBlockStep step(&JitTranslateBlock);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name + " in " + guest::ModeName(row.mode));
        const std::vector<engines::State> a = RunRow(row, Engine::Interpreted);
        const std::vector<engines::State> b = RunRow(row, Engine::Translated);
        ASSERT_EQ(a.size(), b.size());
        for (size_t p = 0; p < a.size(); ++p) {
            EXPECT_EQ(engines::FirstDifference(a[p], b[p]), "") << "run " << p + 1;
        }
    }
}

constexpr Mode kAllModes[] = {Mode::Real, Mode::Protected16, Mode::Protected32, Mode::Paged32, Mode::Long64};
constexpr Mode kLegacyModes[] = {Mode::Real, Mode::Protected16, Mode::Protected32, Mode::Paged32};
constexpr Mode kProtectedModes[] = {Mode::Protected16, Mode::Protected32, Mode::Paged32, Mode::Long64};

// An operand-size prefix where the code is 16-bit, for 32-bit immediates.
Bytes O32(Mode m) { return Wide(m) ? Bytes{} : Bytes{0x66}; }
Bytes MovImm32(Mode m, u8 reg, u32 value) {
    return Cat({O32(m), {static_cast<u8>(0xB8 + reg)},
                {static_cast<u8>(value), static_cast<u8>(value >> 8), static_cast<u8>(value >> 16),
                 static_cast<u8>(value >> 24)}});
}

u64 Gpr32(int r) { return X86Gpr[r] & 0xFFFFFFFF; }

u8 s_taskPriority = 0xFF;
void RecordTaskPriority(void*, u8 priority) { s_taskPriority = priority; }

class SystemRuns : public ::testing::Test {
protected:
    void TearDown() override {
        JitSetDisabled("");
        X86SetTaskPriorityHook(nullptr, nullptr);
    }
};

// ---- every instruction once translated, in every mode it exists in

TEST_F(SystemRuns, SystemInstructionsGiveTheInterpretersResults) {
    std::vector<Row> rows;
    for (Mode m : kAllModes) {
        const u32 top = Top(m);
        // XOR EAX,EAX; CPUID; XOR EAX,EAX; MOV AL,1; CPUID.
        rows.push_back({"CPUID leaves 0 and 1", m,
                        Loop(m, {0x31, 0xC0, 0x0F, 0xA2, 0x31, 0xC0, 0xB0, 0x01, 0x0F, 0xA2}), nullptr, {Pass{}},
                        {top + 2, top + 8}});
        // WBINVD's 2000 cycles often meet the end of a slice between the
        // blocks of its chain, which then gives its head up: it is compared
        // only.
        rows.push_back({"INVD", m, Loop(m, {0x0F, 0x08, 0x01, 0xD6}), nullptr, {Pass{}}, {top}});
        rows.push_back({"WBINVD", m, Loop(m, {0x0F, 0x09, 0x01, 0xD6})});
        // CLTS; SMSW EAX.
        rows.push_back({"CLTS", m, Loop(m, {0x0F, 0x06, 0x0F, 0x01, 0xE0}), [](CGuestMachine&) { X86Cr0 |= 8; },
                        {Pass{nullptr, [](CGuestMachine&) {
                             EXPECT_EQ(X86Cr0 & 8, 0u);
                             EXPECT_EQ(X86Gpr[kRegRax] & 8, 0u);
                         }}},
                        {top}});
        // WRMSR IA32_SYSENTER_EIP := EDX:EAX, XOR EAX,EAX, RDMSR: EAX back.
        rows.push_back({"WRMSR, RDMSR", m, Loop(m, {0x0F, 0x30, 0x31, 0xC0, 0x0F, 0x32}), nullptr,
                        {Pass{nullptr, [](CGuestMachine&) {
                             EXPECT_EQ(Gpr32(kRegRax), 0x80C0FF7Fu);
                             EXPECT_EQ(X86Msr.sysenterEip, 0x80C0FF7Fu);
                         }}},
                        {top, top + 4}});
        // The counter set to EDX:EAX, then read: each pass writes what the
        // last read, so the run's values depend on every cycle charged.
        rows.push_back({"WRMSR of the time-stamp counter, RDTSC", m, Loop(m, {0x0F, 0x30, 0x0F, 0x31}),
                        [](CGuestMachine&) {
                            X86Gpr[kRegRcx] = 0x10;
                            X86Gpr[kRegRax] = X86Gpr[kRegRdx] = 0;
                        },
                        {Pass{nullptr, [](CGuestMachine&) { EXPECT_EQ(X86Gpr[kRegRdx], 0u); }}},
                        {top, top + 2}});
        // WRMSR IA32_TSC_AUX; RDTSCP; MOV ECX back.
        rows.push_back({"RDTSCP", m, Loop(m, Cat({{0x0F, 0x30, 0x0F, 0x01, 0xF9}, MovImm32(m, 1, 0xC0000103)})),
                        [](CGuestMachine&) {
                            X86FeatureWords.ext1Edx |= 1u << 27;
                            X86Gpr[kRegRcx] = 0xC0000103;
                            X86Gpr[kRegRax] = 0x5A;
                            X86Gpr[kRegRdx] = 0;
                        },
                        {Pass{}}, {top + 2}});
        // The restored ECX hides RDTSCP's: a loop of one pass shows it.
        rows.push_back({"RDTSCP writes ECX", m, Loop(m, {0x0F, 0x01, 0xF9}, 2),
                        [](CGuestMachine&) {
                            X86FeatureWords.ext1Edx |= 1u << 27;
                            X86Msr.tscAux = 0x1234;
                            X86Gpr[kRegRcx] = 0xFFFFFFFF;
                        },
                        {Pass{nullptr, [](CGuestMachine&) { EXPECT_EQ(X86Gpr[kRegRcx], 0x1234u); }}}, {top}});
    }
    for (Mode m : kLegacyModes) {
        const u32 top = Top(m);
        // MOV EAX,CR0; MOV CR0,EAX; MOV CR2,EBX; MOV EDX,CR2; MOV ESI,CR3;
        // MOV CR3,ESI; MOV EDI,CR4; MOV CR4,EDI.
        rows.push_back({"control-register moves", m,
                        Loop(m, {0x0F, 0x20, 0xC0, 0x0F, 0x22, 0xC0, 0x0F, 0x22, 0xD3, 0x0F, 0x20, 0xD2, 0x0F, 0x20,
                                 0xDE, 0x0F, 0x22, 0xDE, 0x0F, 0x20, 0xE7, 0x0F, 0x22, 0xE7}),
                        [](CGuestMachine&) { X86Gpr[kRegRbx] = 0xCAFE1234; },
                        {Pass{nullptr, [](CGuestMachine&) {
                             EXPECT_EQ(Gpr32(kRegRdx), 0xCAFE1234u);
                             EXPECT_EQ(X86Cr2, 0xCAFE1234u);
                             EXPECT_EQ(Gpr32(kRegRax), X86Cr0 & 0xFFFFFFFF);
                         }}},
                        {top, top + 3, top + 6, top + 9, top + 12, top + 15, top + 18, top + 21}});
        // MOV DR0,EBX; MOV EDX,DR0; MOV ESI,DR4 (DR6 with CR4.DE clear);
        // MOV DR5,EDI (DR7); MOV EAX,DR7.
        rows.push_back({"debug-register moves", m,
                        Loop(m, {0x0F, 0x23, 0xC3, 0x0F, 0x21, 0xC2, 0x0F, 0x21, 0xE6, 0x0F, 0x23, 0xEF, 0x0F, 0x21,
                                 0xF8}),
                        [](CGuestMachine&) {
                            X86Gpr[kRegRbx] = 0x00401000;
                            X86Gpr[kRegRdi] = 0x00000400;
                            X86Dr[6] = 0xFFFF0FF1;
                        },
                        {Pass{nullptr, [](CGuestMachine&) {
                             EXPECT_EQ(X86Dr[0], 0x00401000u);
                             EXPECT_EQ(Gpr32(kRegRdx), 0x00401000u);
                             EXPECT_EQ(Gpr32(kRegRsi), 0xFFFF0FF1u);
                             EXPECT_EQ(X86Dr[7], 0x400u);
                             EXPECT_EQ(Gpr32(kRegRax), 0x400u);
                         }}},
                        {top, top + 3, top + 6, top + 9, top + 12}});
    }
    // SYSENTER to the instruction after it, with another stack.
    for (Mode m : {Mode::Protected32, Mode::Paged32}) {
        const u32 top = Top(m);
        rows.push_back({"SYSENTER", m, Loop(m, {0x0F, 0x34, 0x01, 0xD6}),
                        [top](CGuestMachine&) {
                            X86Msr.sysenterCs = guest::kCode32;
                            X86Msr.sysenterEsp = kStack - 0x40;
                            X86Msr.sysenterEip = top + 2;
                        },
                        {Pass{nullptr, [](CGuestMachine&) { EXPECT_EQ(X86Gpr[kRegRsp], kStack - 0x40); }}}, {top}});
    }
    // SYSCALL to the instruction after it: RCX the return address, R11 the
    // flags.
    {
        const u32 top = Top(Mode::Long64);
        rows.push_back({"SYSCALL", Mode::Long64, Loop(Mode::Long64, {0x0F, 0x05, 0x01, 0xD6}),
                        [top](CGuestMachine&) {
                            X86Msr.efer |= kEferSce;
                            X86Msr.star = static_cast<u64>(guest::kCode64) << 32;
                            X86Msr.lstar = top + 2;
                            X86Msr.fmask = 0x100;
                        },
                        {Pass{nullptr, [top](CGuestMachine&) { EXPECT_EQ(X86Gpr[kRegRcx], top + 2u); }}},
                        {top}});
    }
    // SWAPGS twice restores both bases; once in each of three passes
    // leaves them exchanged.
    for (u32 swaps : {2u, 1u}) {
        const Bytes body = swaps == 2 ? Bytes{0x0F, 0x01, 0xF8, 0x0F, 0x01, 0xF8} : Bytes{0x0F, 0x01, 0xF8};
        const u32 top = Top(Mode::Long64);
        rows.push_back({swaps == 2 ? "SWAPGS twice" : "SWAPGS once a pass", Mode::Long64, Loop(Mode::Long64, body),
                        [](CGuestMachine&) {
                            X86SegGs.Base = 0x11110000;
                            X86Msr.kernelGsBase = 0x7FFF22220000ull;
                        },
                        {Pass{nullptr, [swaps](CGuestMachine&) {
                             EXPECT_EQ(X86SegGs.Base, swaps == 2 ? 0x11110000ull : 0x7FFF22220000ull);
                             EXPECT_EQ(X86Msr.kernelGsBase, swaps == 2 ? 0x7FFF22220000ull : 0x11110000ull);
                         }}},
                        {top}});
    }
    Compare(rows);
}

// ---- LAR and LSL: results worked out from the descriptors by hand

TEST_F(SystemRuns, AccessRightsAndLimitsOfEveryKindOfSelector) {
    struct Case {
        const char* name;
        u16 selector;
        bool accepted;  // ZF
        u32 rights;     // LAR's dword (0x00FFFF00 of the high dword)
        u32 limit;      // LSL's
        bool legacy;    // a system type: long mode has other rules (compared only)
    };
    const Case cases[] = {
        {"32-bit code", guest::kCode32, true, 0x00CF9B00, 0xFFFFFFFF, false},
        {"16-bit data", guest::kData16, true, 0x00009300, 0x0000FFFF, false},
        {"page-granular limit 0FFh", kPageGranular, true, 0x00C09300, 0x000FFFFF, false},
        {"DPL 3 data with RPL 3", kUserData | 3, true, 0x0040F300, 0x00000FFF, false},
        {"conforming DPL 3 code", kConformingUser, true, 0x0040FE00, 0x00007FFF, false},
        {"not present data", kNotPresent, true, 0x00001300, 0x0000FFFF, false},
        {"null", 0, false, 0, 0, false},
        {"null with RPL 3", 3, false, 0, 0, false},
        {"beyond the GDT's limit", kGdtLimit + 1, false, 0, 0, false},
        {"in an LDT that is not loaded", 0x0C, false, 0, 0, false},
        {"available 32-bit TSS", kTss32, true, 0x00008900, 0x00000067, true},
        {"LDT descriptor", kLdtDescriptor, true, 0x00008200, 0x0000002F, true},
        {"busy 16-bit TSS", kBusyTss16, true, 0x00008300, 0x0000002B, true},
        // Gates: LAR takes call and task gates, LSL none; trap gates
        // neither.
        {"call gate", kCallGate, true, 0x0000EC00, 0, true},
        {"task gate", kTaskGate, true, 0x00008500, 0, true},
        {"trap gate", kTrapGate, false, 0, 0, true},
    };
    std::vector<Row> rows;
    for (Mode m : kProtectedModes) {
        const u32 top = Top(m);
        for (const Case& c : cases) {
            for (bool lsl : {false, true}) {
                // A gate is no LSL result: ZF clear.
                const bool accepted = c.accepted && !(lsl && (c.selector == kCallGate || c.selector == kTaskGate));
                const u32 expected = lsl ? c.limit : c.rights;
                // LAR/LSL EAX,BX; 66 LAR/LSL DX,[rDI] (the selector in
                // memory, at [SI] in 16-bit code); LAR/LSL R8,BX with REX.W
                // in 64-bit code. Each ZF into CL, CH and R9B.
                const u8 op = lsl ? 0x03 : 0x02;
                const Bytes setzCl = {0x0F, 0x94, 0xC1}, setzCh = {0x0F, 0x94, 0xC5};
                Bytes body = Cat({{0x0F, op, 0xC3}, setzCl, {0x66, 0x0F, op, 0x17}, setzCh});
                if (!Wide(m)) body = Cat({{0x66, 0x0F, op, 0xC3}, setzCl, {0x0F, op, 0x14}, setzCh});  // [SI]
                if (m == Mode::Long64) body.insert(body.end(), {0x4C, 0x0F, op, 0xC3, 0x41, 0x0F, 0x94, 0xC1});
                const u16 selector = c.selector;
                const bool byHand = !(c.legacy && m == Mode::Long64);
                rows.push_back({std::string(lsl ? "LSL " : "LAR ") + c.name, m, Loop(m, body),
                                [selector, m](CGuestMachine& machine) {
                                    X86Gpr[kRegRbx] = selector;
                                    machine.Put<u16>(Wide(m) ? kData + 0x40 : kData + 0x20, selector);
                                    X86Gpr[kRegRax] = 0x11223344;
                                    X86Gpr[kRegRdx] = 0x55667788;
                                    if (m == Mode::Long64) X86Gpr[8] = 0xFFFFFFFF99AABBCCull;
                                },
                                {Pass{nullptr, [accepted, expected, m, byHand](CGuestMachine&) {
                                     if (!byHand) return;
                                     EXPECT_EQ(X86Gpr[kRegRcx] & 0xFFFF, accepted ? 0x0101u : 0u);
                                     // A refused selector keeps the register.
                                     EXPECT_EQ(Gpr32(kRegRax), accepted ? expected : 0x11223344u);
                                     EXPECT_EQ(Gpr32(kRegRdx), accepted ? (0x55660000u | (expected & 0xFFFF))
                                                                        : 0x55667788u);
                                     if (m == Mode::Long64) {
                                         EXPECT_EQ(X86Gpr[8], accepted ? expected : 0xFFFFFFFF99AABBCCull);
                                         EXPECT_EQ(X86Gpr[9] & 0xFF, accepted ? 1u : 0u);
                                     }
                                 }}},
                                {top, top + (Wide(m) ? 6u : 7u)}});
            }
        }
    }
    Compare(rows);
}

// ---- what the translation left to the moment it runs

TEST_F(SystemRuns, ChecksOfTheMomentWhenTranslatedCodeRunsAgain) {
    // Run 1 builds the chains at CPL 0 (three passes); run 2 starts again
    // with the change and must fault on the instruction, the register it
    // writes unchanged.
    struct Case {
        const char* name;
        Mode mode;
        Bytes insn;
        Step change;
        u8 vector;
        Step prepare = nullptr;  // before every run
    };
    const Step cpl3 = [](CGuestMachine&) { X86SetCpl(3); };
    const Step tsd = [](CGuestMachine&) { X86Cr4 |= 4; };
    const Step tsdCpl3 = [](CGuestMachine&) {
        X86Cr4 |= 4;
        X86SetCpl(3);
    };
    const Step rdtscp = [](CGuestMachine&) { X86FeatureWords.ext1Edx |= 1u << 27; };
    const Step de = [](CGuestMachine&) { X86Cr4 |= 8; };
    // Real mode with the vectors in a table at 0.
    const Step realMode = [](CGuestMachine& m) {
        X86WriteCr0(static_cast<u32>(X86Cr0) & ~1u, 0);
        X86IdtrBase = 0;
        X86IdtrLimit = 0x3FF;
        for (u32 v = 0; v < 32; ++v) m.Put<u32>(4 * v, kHandlers + 4 * v);
    };
    const Step cr0InEdx = [](CGuestMachine&) { X86Gpr[kRegRdx] = X86Cr0 & 0xFFFFFFFF; };
    const Step cr4InEdx = [](CGuestMachine&) { X86Gpr[kRegRdx] = X86Cr4 & 0xFFFFFFFF; };
    const Case cases[] = {
        {"MOV EAX,CR3", Mode::Protected32, {0x0F, 0x20, 0xD8}, cpl3, kGp},
        {"MOV EAX,CR0", Mode::Paged32, {0x0F, 0x20, 0xC0}, cpl3, kGp},
        {"MOV CR0,EDX", Mode::Protected32, {0x0F, 0x22, 0xC2}, cpl3, kGp, cr0InEdx},
        {"MOV CR4,EDX", Mode::Protected16, {0x0F, 0x22, 0xE2}, cpl3, kGp, cr4InEdx},
        {"MOV EAX,DR0", Mode::Protected32, {0x0F, 0x21, 0xC0}, cpl3, kGp},
        {"MOV DR1,EAX", Mode::Paged32, {0x0F, 0x23, 0xC8}, cpl3, kGp},
        {"MOV EAX,DR4 with CR4.DE set", Mode::Protected32, {0x0F, 0x21, 0xE0}, de, kUd},
        {"MOV DR5,EAX with CR4.DE set", Mode::Real, {0x0F, 0x23, 0xE8}, de, kUd},
        {"RDTSC with CR4.TSD", Mode::Protected32, {0x0F, 0x31}, cpl3, kGp},
        {"RDTSCP with CR4.TSD", Mode::Long64, {0x0F, 0x01, 0xF9}, cpl3, kGp},
        {"CLTS", Mode::Protected32, {0x0F, 0x06}, cpl3, kGp},
        {"INVD", Mode::Paged32, {0x0F, 0x08}, cpl3, kGp},
        {"RDMSR", Mode::Protected32, {0x0F, 0x32}, cpl3, kGp},
        {"WRMSR", Mode::Long64, {0x0F, 0x30}, cpl3, kGp},
        {"SWAPGS", Mode::Long64, {0x0F, 0x01, 0xF8}, cpl3, kGp},
        // Translated in 16-bit protected mode, run again in real mode (the
        // same code kind): #UD, for a memory operand before its read.
        {"LAR AX,BX in real mode", Mode::Protected16, {0x0F, 0x02, 0xC3}, realMode, kUd},
        {"LSL AX,[BX+SI] in real mode", Mode::Protected16, {0x0F, 0x03, 0x00}, realMode, kUd},
    };
    std::vector<Row> rows;
    for (const Case& c : cases) {
        const Mode mode = c.mode;
        const u32 top = Top(mode);
        const u8 vector = c.vector;
        const bool clock = c.insn[1] == 0x31 || (c.insn.size() > 2 && c.insn[2] == 0xF9);
        const Step prepare = c.prepare;
        Step setup = [rdtscp, prepare](CGuestMachine& m) {
            rdtscp(m);
            // ECX names IA32_SYSENTER_EIP, BX a selector, [BX+SI] another.
            m.Put<u16>(kData + 0x20 + guest::kCode32, guest::kCode32);
            if (prepare) prepare(m);
        };
        Step first = clock ? tsd : nullptr;
        const Step change = clock ? tsdCpl3 : c.change;
        rows.push_back({c.name, mode, Loop(mode, c.insn), setup,
                        {Pass{first, nullptr}, Pass{change, [vector, mode, top](CGuestMachine& m) {
                                  EXPECT_EQ(HaltedVector(), vector);
                                  if (vector == kGp) {
                                      EXPECT_EQ(FrameErrorCode(m, mode), 0u);
                                      EXPECT_EQ(FrameIp(m, mode), top);
                                  }
                                  // The write of EAX (or EDX:EAX, ECX) did not happen.
                                  EXPECT_EQ(X86Gpr[kRegRax], mode == Mode::Long64 ? 0x1122334480C0FF7Full
                                                                                : 0x80C0FF7Full);
                                  EXPECT_EQ(X86Gpr[kRegRcx], 0x176u);
                              }}},
                        // Still translated: the fault was the translated code's.
                        {top}});
    }
    Compare(rows);
}

// ---- what ends a chain

TEST_F(SystemRuns, ModeAndPagingWritesEndTheirChainAndTheCodeAfterRunsUnderTheNewState) {
    // Each instruction at the loop's top, then ADD ESI,EDX: the follower
    // heads a chain of its own after a write that can change what code is
    // translated under (or let an interrupt in), and is joined to the
    // instruction's chain after the others.
    struct Case {
        const char* name;
        Mode mode;
        Bytes insn;
        bool endsChain;
        Step setup;
    };
    const Step cr0 = [](CGuestMachine&) { X86Gpr[kRegRdx] = X86Cr0 & 0xFFFFFFFF; };
    const Step cr3 = [](CGuestMachine&) { X86Gpr[kRegRdx] = X86Cr3 & 0xFFFFFFFF; };
    const Step cr4 = [](CGuestMachine&) { X86Gpr[kRegRdx] = X86Cr4 & 0xFFFFFFFF; };
    const Step cr8 = [](CGuestMachine&) {
        X86FeatureWords.ext1Ecx |= 1u << 4;
        X86Gpr[kRegRdx] = 6;
    };
    const Step sysenter = [](CGuestMachine&) {
        X86Msr.sysenterCs = guest::kCode32;
        X86Msr.sysenterEsp = kStack;
        X86Msr.sysenterEip = Top(Mode::Protected32) + 2;
    };
    const Step syscall = [](CGuestMachine&) {
        X86Msr.efer |= kEferSce;
        X86Msr.star = static_cast<u64>(guest::kCode64) << 32;
        X86Msr.lstar = Top(Mode::Long64) + 2;
    };
    const Case cases[] = {
        {"MOV CR0,EDX", Mode::Protected32, {0x0F, 0x22, 0xC2}, true, cr0},
        {"MOV CR3,EDX", Mode::Paged32, {0x0F, 0x22, 0xDA}, true, cr3},
        {"MOV CR4,EDX", Mode::Protected16, {0x0F, 0x22, 0xE2}, true, cr4},
        {"LOCK MOV CR0,EDX (CR8)", Mode::Protected32, {0xF0, 0x0F, 0x22, 0xC2}, true, cr8},
        {"CLTS", Mode::Real, {0x0F, 0x06}, true, nullptr},
        {"WRMSR", Mode::Protected32, {0x0F, 0x30}, true, nullptr},
        {"SYSENTER", Mode::Protected32, {0x0F, 0x34}, true, sysenter},
        {"SYSCALL", Mode::Long64, {0x0F, 0x05}, true, syscall},
        {"MOV CR2,EDX", Mode::Protected32, {0x0F, 0x22, 0xD2}, false, nullptr},
        {"MOV EDX,CR0", Mode::Paged32, {0x0F, 0x20, 0xC2}, false, nullptr},
        {"MOV DR0,EDX", Mode::Protected32, {0x0F, 0x23, 0xC2}, false, nullptr},
        {"MOV EDX,DR4", Mode::Real, {0x0F, 0x21, 0xE2}, false, nullptr},
        {"LAR EDX,BX", Mode::Protected32, {0x0F, 0x02, 0xD3}, false, nullptr},
        {"INVD", Mode::Protected16, {0x0F, 0x08}, false, nullptr},
        {"CPUID", Mode::Long64, {0x0F, 0xA2}, false, nullptr},
        {"RDMSR", Mode::Paged32, {0x0F, 0x32}, false, nullptr},
        {"RDTSC", Mode::Protected32, {0x0F, 0x31}, false, nullptr},
        {"SWAPGS", Mode::Long64, {0x0F, 0x01, 0xF8}, false, nullptr},
    };
    std::vector<Row> rows;
    for (const Case& c : cases) {
        const u32 top = Top(c.mode);
        const u32 follower = top + static_cast<u32>(c.insn.size());
        const bool ends = c.endsChain;
        rows.push_back({c.name, c.mode, Loop(c.mode, Cat({c.insn, {0x01, 0xD6}})), c.setup,
                        {Pass{nullptr, [top, follower, ends](CGuestMachine&) {
                            if (!JitTranslatorOn) return;
                            const CodeCacheEntry* head = EntryAt(top);
                            const CodeCacheEntry* next = EntryAt(follower);
                            ASSERT_TRUE(head && next);
                            EXPECT_TRUE(IsHead(*head));
                            if (ends) {
                                EXPECT_TRUE(IsHead(*next)) << "the chain went on after the instruction";
                            } else {
                                EXPECT_EQ(next->Link, head) << "the chain ended after the instruction";
                            }
                        }}},
                        {top}});
    }
    // MOV CR0 clearing and setting PG in straight code: linear 7000h is
    // physical 3000h (the data) under paging, 7000h without.
    const u32 top = Top(Mode::Paged32);
    rows.push_back({"MOV CR0 clearing and setting PG", Mode::Paged32,
                    Loop(Mode::Paged32, {0x0F, 0x20, 0xC0, 0x25, 0xFF, 0xFF, 0xFF, 0x7F, 0x0F, 0x22, 0xC0, 0x8B, 0x1D,
                                         0x00, 0x70, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x80, 0x0F, 0x22, 0xC0, 0x8B,
                                         0x35, 0x00, 0x70, 0x00, 0x00}),
                    [](CGuestMachine& m) {
                        m.Put<u32>(guest::kPageTables + 0x1000 + 4 * 7, kData | 7);
                        PageWriteCr3(guest::kPageTables, false);
                        m.Put<u32>(0x7000, 0xA5A5A5A5);
                        m.Put<u32>(kData, 0x5A5A5A5A);
                    },
                    {Pass{nullptr, [top](CGuestMachine&) {
                        EXPECT_EQ(Gpr32(kRegRbx), 0xA5A5A5A5u);
                        EXPECT_EQ(Gpr32(kRegRsi), 0x5A5A5A5Au);
                        EXPECT_NE(X86Cr0 & 0x80000000, 0u);
                        if (!JitTranslatorOn) return;
                        // The instruction after each MOV CR0 heads a chain.
                        EXPECT_TRUE(IsHead(*EntryAt(top + 11)));
                        EXPECT_TRUE(IsHead(*EntryAt(top + 25)));
                    }}},
                    {top, top + 8, top + 22}});
    // MOV CR0 setting and clearing PE from real mode.
    const u32 realTop = Top(Mode::Real);
    rows.push_back({"MOV CR0 setting and clearing PE", Mode::Real,
                    Loop(Mode::Real, {0x0F, 0x20, 0xC0, 0x0C, 0x01, 0x0F, 0x22, 0xC0, 0x01, 0xD6, 0x24, 0xFE, 0x0F,
                                      0x22, 0xC0, 0x01, 0xD6}),
                    nullptr,
                    {Pass{nullptr, [realTop](CGuestMachine&) {
                        EXPECT_EQ(X86Cr0 & 1, 0u);
                        if (!JitTranslatorOn) return;
                        EXPECT_TRUE(IsHead(*EntryAt(realTop + 8)));
                        EXPECT_TRUE(IsHead(*EntryAt(realTop + 15)));
                    }}},
                    {realTop + 5, realTop + 12}});
    // Prefixed CR0 writes switching PE (MOV CR0 both ways, LMSW on) at
    // slices that end inside them: the switch charges cycles only while
    // the budget lasts.
    for (i32 slice : {1, 7, 100000}) {
        Row prefixed{"prefixed MOV CR0 and LMSW switching PE, slice " + std::to_string(slice), Mode::Real,
                     Loop(Mode::Real, {0x0F, 0x20, 0xC0, 0x0C, 0x01, 0x66, 0x0F, 0x22, 0xC0, 0x01, 0xD6, 0x24, 0xFE,
                                       0x2E, 0x0F, 0x22, 0xC0, 0x01, 0xD6, 0x0C, 0x01, 0x66, 0x0F, 0x01, 0xF0, 0x01,
                                       0xD6, 0x24, 0xFE, 0x0F, 0x22, 0xC0}),
                     nullptr,
                     {Pass{nullptr, [](CGuestMachine&) { EXPECT_EQ(X86Cr0 & 1, 0u); }}}};
        prefixed.slice = slice;
        rows.push_back(prefixed);
    }
    // MOV CR4 setting CR4.DE and UMIP, SMSW, clearing both again, then
    // MOV EDX,DR4 reads DR6.
    const u32 top32 = Top(Mode::Protected32);
    rows.push_back({"MOV CR4 changing DE and UMIP", Mode::Protected32,
                    Loop(Mode::Protected32, {0x0F, 0x20, 0xE0, 0x35, 0x08, 0x08, 0x00, 0x00, 0x0F, 0x22, 0xE0, 0x0F,
                                             0x01, 0xE2, 0x35, 0x08, 0x08, 0x00, 0x00, 0x0F, 0x22, 0xE0, 0x0F, 0x21,
                                             0xE2}),
                    [](CGuestMachine&) {
                        // The features the two bits need (the machine's
                        // filter hides DE).
                        X86FeatureWords.leaf1Edx |= 1u << 2;
                        X86FeatureWords.leaf7Ecx |= 1u << 2;
                        X86Dr[6] = 0xFFFF0FF0;
                    },
                    {Pass{nullptr, [top32](CGuestMachine&) {
                        EXPECT_EQ(HaltedVector(), -1);
                        EXPECT_EQ(Gpr32(kRegRdx), 0xFFFF0FF0u);
                        EXPECT_EQ(X86Cr4 & 0x808, 0u);
                        if (!JitTranslatorOn) return;
                        EXPECT_TRUE(IsHead(*EntryAt(top32 + 11)));
                        EXPECT_TRUE(IsHead(*EntryAt(top32 + 22)));
                    }}},
                    {top32 + 8, top32 + 19, top32 + 22}});
    Compare(rows);
}

// ---- the budget readers and the descriptor-table loads inside a chain

TEST_F(SystemRuns, BudgetReadersInsideAChainSeeTheCyclesChargedBeforeThem) {
    // ADD ESI,EDX; the instruction; ADD ESI,EAX; ADD ESI,EDX: the reader
    // stands inside the chain the ADD heads. Each pass adds what it read to
    // ESI, so the sums differ when a count differs by a cycle. A DS prefix
    // is charged before the body runs. The time-stamp readers and RDMSR do
    // not end the chain; MOV CR0 and LMSW do (the follower heads a chain).
    struct Case {
        const char* name;
        Bytes insn;
        bool endsChain;
        bool legacyOnly;
        u32 msr;  // ECX
    };
    const Case cases[] = {
        {"RDTSC", {0x0F, 0x31}, false, false, 0x10},
        {"DS RDTSC", {0x3E, 0x0F, 0x31}, false, false, 0x10},
        {"RDTSCP", {0x0F, 0x01, 0xF9}, false, false, 0x10},
        {"RDMSR of the time-stamp counter", {0x0F, 0x32}, false, false, 0x10},
        {"DS RDMSR of the time-stamp counter", {0x3E, 0x0F, 0x32}, false, false, 0x10},
        {"RDMSR of IA32_SYSENTER_CS", {0x0F, 0x32}, false, false, 0x174},
        // The models ignore an MSR they do not know: EDX:EAX keep their values.
        {"RDMSR of an unknown MSR", {0x0F, 0x32}, false, false, 0x12345678},
        // MOV EAX,CR0 before it: MOV CR0,EAX writes the value back.
        {"MOV CR0,EAX", {0x0F, 0x20, 0xC0, 0x0F, 0x22, 0xC0}, true, true, 0x10},
        {"DS MOV CR0,EAX", {0x0F, 0x20, 0xC0, 0x3E, 0x0F, 0x22, 0xC0}, true, true, 0x10},
        // SMSW EAX; LMSW AX.
        {"LMSW AX", {0x0F, 0x01, 0xE0, 0x0F, 0x01, 0xF0}, true, false, 0x10},
    };
    std::vector<Row> rows;
    for (const Case& c : cases) {
        for (Mode m : kAllModes) {
            if (c.legacyOnly && m == Mode::Long64) continue;
            for (i32 slice : {1, 7, 100000}) {
                const u32 top = Top(m);
                const u32 reader = top + 2 + (c.endsChain ? 3 : 0);
                const u32 follower = top + 2 + static_cast<u32>(c.insn.size());
                const bool ends = c.endsChain;
                const u32 msr = c.msr;
                Row row{std::string(c.name) + ", slice " + std::to_string(slice), m,
                        Loop(m, Cat({{0x01, 0xD6}, c.insn, {0x01, 0xC6, 0x01, 0xD6}})),
                        [msr](CGuestMachine&) {
                            X86FeatureWords.ext1Edx |= 1u << 27;
                            X86Msr.tscAux = 0x5A;
                            X86Msr.sysenterCs = 0x1234;
                            X86Gpr[kRegRcx] = msr;
                        }};
                row.slice = slice;
                if (slice == 100000) {
                    row.passes = {Pass{nullptr, [top, reader, follower, ends](CGuestMachine&) {
                        EXPECT_EQ(HaltedVector(), -1);
                        if (!JitTranslatorOn) return;
                        const CodeCacheEntry* head = HeadOf(top);
                        ASSERT_NE(head, nullptr);
                        EXPECT_EQ(HeadOf(reader), head) << "the reader heads a chain of its own";
                        if (ends) {
                            EXPECT_TRUE(IsHead(*EntryAt(follower))) << "the chain went on after the write";
                        } else {
                            EXPECT_EQ(HeadOf(follower), head) << "the chain ended at the reader";
                        }
                    }}};
                    row.translated = {top, reader};
                }
                rows.push_back(row);
            }
        }
    }
    Compare(rows);
}

TEST_F(SystemRuns, BudgetReadersInsideAChainFaultAsTheInterpreterDoes) {
    // ADD ESI,EDX; the instruction. Run 1 builds the chains where the
    // instruction completes; run 2 starts again with the change, and the
    // translated instruction must raise the fault with the error code and
    // its own address in the frame.
    struct Case {
        const char* name;
        Mode mode;
        Bytes insn;
        Step change;
    };
    const Step cpl3 = [](CGuestMachine&) {
        X86Cr4 |= 4;
        X86SetCpl(3);
    };
    // IA32_TSC_AUX where the model does not report RDTSCP.
    const Step absentMsr = [](CGuestMachine&) {
        X86FeatureWords.ext1Edx &= ~(1u << 27);
        X86Gpr[kRegRcx] = 0xC0000103;
    };
    const Step cr0InEdx = [](CGuestMachine&) { X86Gpr[kRegRdx] = X86Cr0 & 0xFFFFFFFF; };
    const Case cases[] = {
        {"RDTSC with CR4.TSD at CPL 3", Mode::Protected32, {0x0F, 0x31}, cpl3},
        {"RDTSC with CR4.TSD at CPL 3", Mode::Long64, {0x0F, 0x31}, cpl3},
        {"RDTSCP with CR4.TSD at CPL 3", Mode::Paged32, {0x0F, 0x01, 0xF9}, cpl3},
        {"RDMSR at CPL 3", Mode::Protected16, {0x0F, 0x32}, cpl3},
        {"RDMSR of an MSR the model lacks", Mode::Protected32, {0x0F, 0x32}, absentMsr},
        {"RDMSR of an MSR the model lacks", Mode::Long64, {0x0F, 0x32}, absentMsr},
        {"MOV CR0,EDX at CPL 3", Mode::Protected32, {0x0F, 0x22, 0xC2}, cpl3},
        {"LMSW DX at CPL 3", Mode::Paged32, {0x0F, 0x01, 0xF2}, cpl3},
    };
    std::vector<Row> rows;
    for (const Case& c : cases) {
        const Mode mode = c.mode;
        const u32 top = Top(mode);
        rows.push_back({c.name, mode, Loop(mode, Cat({{0x01, 0xD6}, c.insn})),
                        [cr0InEdx](CGuestMachine& m) {
                            X86FeatureWords.ext1Edx |= 1u << 27;
                            cr0InEdx(m);
                        },
                        {Pass{[](CGuestMachine&) { X86Cr4 |= 4; }, nullptr},
                         Pass{c.change, [mode, top](CGuestMachine& m) {
                                  EXPECT_EQ(HaltedVector(), kGp);
                                  EXPECT_EQ(FrameErrorCode(m, mode), 0u);
                                  EXPECT_EQ(FrameIp(m, mode), top + 2);
                              }}},
                        {top, top + 2}});
    }
    Compare(rows);
}

TEST_F(SystemRuns, LldtAndLtrOfARegisterGiveTheInterpretersResultsAndFaults) {
    // ADD ESI,EDX; LLDT BX or LTR BX; ADD ESI,EDX. A selector that loads
    // (run 1), then one that faults (run 2: the translated instruction
    // raises it). An LTR that loads marks its TSS busy: AND byte
    // [descriptor + 5], 0FDh after it makes the next pass load it again.
    // Hand-worked faults of the legacy modes: a null selector is #GP(0) for
    // LTR only; a selector past the GDT's limit, one of the LDT (TI set) or
    // of the wrong type #GP(selector); a descriptor not present
    // #NP(selector); CPL 3 #GP(0) before the selector is looked at.
    using guest::Descriptor;
    constexpr u16 kBeyond = kGdtLimit + 9, kLocal = kLdtDescriptor | 4;
    const Step notPresentLdt = [](CGuestMachine& m) {
        m.Put<u64>(guest::kGdt + kNotPresent, Descriptor(0x5000, 0x2F, 0x02, 0));
    };
    const Step notPresentTss = [](CGuestMachine& m) {
        m.Put<u64>(guest::kGdt + kNotPresent, Descriptor(0x4000, 0x67, 0x09, 0));
    };
    struct Case {
        const char* name;
        bool ltr;
        u16 good, bad;
        u8 vector;
        u16 errorCode;
        Step setup = nullptr;
        bool cpl3 = false;
    };
    const Case cases[] = {
        {"LLDT of a null selector after the LDT", false, kLdtDescriptor, 3, 0xFF, 0},
        {"LLDT of a data segment", false, kLdtDescriptor, kUserData, kGp, kUserData},
        {"LLDT past the GDT's limit", false, kLdtDescriptor, kBeyond, kGp, kBeyond},
        {"LLDT of a selector of the LDT", false, kLdtDescriptor, kLocal, kGp, kLocal},
        {"LLDT of an LDT not present", false, kLdtDescriptor, kNotPresent, kNp, kNotPresent, notPresentLdt},
        {"LLDT at CPL 3", false, kLdtDescriptor, kLdtDescriptor, kGp, 0, nullptr, true},
        {"LTR of a null selector", true, kTss32, 0, kGp, 0},
        {"LTR of a busy TSS", true, kTss32, kTaskState, kGp, kTaskState},
        {"LTR of a data segment", true, kTss32, kUserData, kGp, kUserData},
        {"LTR past the GDT's limit", true, kTss32, kBeyond, kGp, kBeyond},
        {"LTR of a TSS not present", true, kTss32, kNotPresent, kNp, kNotPresent, notPresentTss},
        {"LTR at CPL 3", true, kTss32, kTss32, kGp, 0, nullptr, true},
    };
    std::vector<Row> rows;
    for (const Case& c : cases) {
        for (Mode m : kProtectedModes) {
            const u32 top = Top(m);
            // 0F 00 /2 or /3 with BX; the busy bit of the TSS the good
            // selector names (kGdt below 64 KB: a disp16 in 16-bit code, a
            // disp32 or in 64-bit code an absolute SIB form otherwise).
            // 64-bit code loads 16-byte descriptors: LLDT a null selector,
            // LTR an available 64-bit TSS put at kTrapGate (its upper half
            // over kBusyTss16 zero).
            const bool legacy = m != Mode::Long64;
            Case k = c;
            if (!legacy) k.good = c.ltr ? kTrapGate : 0;
            Bytes body = {0x01, 0xD6, 0x0F, 0x00, static_cast<u8>(c.ltr ? 0xDB : 0xD3)};
            const u32 busy = guest::kGdt + k.good + 5;
            if (c.ltr) {
                if (m == Mode::Protected16) {
                    body = Cat({body, {0x80, 0x26, static_cast<u8>(busy), static_cast<u8>(busy >> 8), 0xFD}});
                } else if (m == Mode::Long64) {
                    body = Cat(
                        {body, {0x80, 0x24, 0x25, static_cast<u8>(busy), static_cast<u8>(busy >> 8), 0, 0, 0xFD}});
                } else {
                    body = Cat({body, {0x80, 0x25, static_cast<u8>(busy), static_cast<u8>(busy >> 8), 0, 0, 0xFD}});
                }
            }
            body = Cat({body, {0x01, 0xD6}});
            Row row{c.name, m, Loop(m, body),
                    [k, legacy](CGuestMachine& machine) {
                        if (!legacy && k.ltr) {
                            machine.Put<u64>(guest::kGdt + kTrapGate, Descriptor(0x4000, 0x67, 0x89, 0));
                            machine.Put<u64>(guest::kGdt + kTrapGate + 8, 0);
                        }
                        if (k.setup) k.setup(machine);
                    },
                    {Pass{[k](CGuestMachine&) { X86Gpr[kRegRbx] = k.good; },
                          [k, legacy](CGuestMachine&) {
                              if (!legacy) return;
                              EXPECT_EQ(HaltedVector(), -1);
                              EXPECT_EQ(k.ltr ? X86Tr.Selector : X86Ldtr.Selector, k.good);
                              if (!k.ltr) {
                                  EXPECT_EQ(X86Ldtr.Base, 0x5000u);
                              }
                          }},
                     Pass{[k](CGuestMachine&) {
                              X86Gpr[kRegRbx] = k.bad;
                              if (k.cpl3) X86SetCpl(3);
                          },
                          [k, legacy, m, top](CGuestMachine& machine) {
                              if (!legacy) return;
                              if (k.vector == 0xFF) {
                                  // A null selector empties LDTR.
                                  EXPECT_EQ(HaltedVector(), -1);
                                  EXPECT_EQ(X86Ldtr.Selector, k.bad);
                                  return;
                              }
                              EXPECT_EQ(HaltedVector(), k.vector);
                              EXPECT_EQ(FrameErrorCode(machine, m), k.errorCode);
                              EXPECT_EQ(FrameIp(machine, m), top + 2);
                          }}},
                    {top, top + 2}};
            rows.push_back(row);
        }
    }
    Compare(rows);
}

// ---- one page under two keys

TEST_F(SystemRuns, OnePageRunAsThirtyTwoAndSixteenBitCodeAtCpl0And3) {
    // LAR eDX,BX; 66 LSL eCX,BX; MOV EAX,CR0; CPUID; HLT: the same bytes as
    // 32- and as 16-bit code (the operand sizes swap), at CPL 0 and at CPL
    // 3 (LAR and LSL refuse the DPL 0 selector there, and MOV EAX,CR0 is
    // #GP(0)). Each key runs three times in a row (the second translates,
    // the third runs the chain), and the keys come back.
    const Bytes program = {0x0F, 0x02, 0xD3, 0x66, 0x0F, 0x03, 0xCB, 0x0F, 0x20, 0xC0, 0x0F, 0xA2, 0xF4};
    struct Key {
        bool big;
        u8 cpl;
    };
    const Key keys[] = {{true, 0}, {false, 3}, {true, 3}, {false, 0}, {true, 0}, {false, 3}};
    Row row{"two keys", Mode::Protected32, program};
    row.passes.clear();
    for (const Key& k : keys) {
        for (int n = 0; n < 3; ++n) {
            row.passes.push_back(Pass{[k](CGuestMachine&) {
                                          if (!k.big) {
                                              EXPECT_TRUE(X86LoadCodeSegmentProt(X86SegCs, guest::kCode16));
                                          }
                                          X86SetCpl(k.cpl);
                                          X86Gpr[kRegRdx] = 0;
                                      },
                                      [k, n](CGuestMachine& m) {
                                          if (k.cpl == 3) {
                                              EXPECT_EQ(HaltedVector(), kGp);
                                              EXPECT_EQ(FrameIp(m, Mode::Protected32), kCode + 7);
                                              EXPECT_EQ(Gpr32(kRegRdx), 0u);
                                              EXPECT_EQ(Gpr32(kRegRcx), 0x176u);
                                              EXPECT_EQ(Gpr32(kRegRax), 0x80C0FF7Fu);
                                          } else {
                                              EXPECT_EQ(HaltedVector(), -1);
                                              EXPECT_EQ(X86Rip, kCode + 12u);
                                              EXPECT_EQ(Gpr32(kRegRdx), k.big ? 0x00CF9B00u : 0x9B00u);
                                          }
                                          if (JitTranslatorOn && n == 2) {
                                              EXPECT_TRUE(InChain(kCode)) << "the chain of this key did not run";
                                          }
                                      }});
        }
    }
    Compare({row});
}

// ---- CLZERO: three bytes, left to the interpreter

TEST_F(SystemRuns, ClzeroIsThreeBytesLeftToTheInterpreterWhichZeroesTheLine) {
    // CLZERO; INC EDX: the line of 64 bytes holding DS:rAX (FS:RAX) is
    // zeroed, its neighbours kept, the INC after it runs every pass.
    struct Case {
        const char* name;
        Mode mode;
        Bytes insn;
        u64 base;  // FS base
    };
    const Case cases[] = {
        {"CLZERO", Mode::Protected32, {0x0F, 0x01, 0xFC}, 0},
        {"CLZERO, 16-bit address", Mode::Real, {0x0F, 0x01, 0xFC}, 0},
        {"CLZERO, paged", Mode::Paged32, {0x0F, 0x01, 0xFC}, 0},
        {"FS CLZERO in 64-bit code", Mode::Long64, {0x64, 0x0F, 0x01, 0xFC}, 0x100},
    };
    std::vector<Row> rows;
    for (const Case& c : cases) {
        const u32 top = Top(c.mode);
        const u32 next = top + static_cast<u32>(c.insn.size());
        const u64 base = c.base;
        rows.push_back({c.name, c.mode, Loop(c.mode, Cat({c.insn, {0xFF, 0xC2}})),
                        [base](CGuestMachine&) {
                            g_x86Identity.extended[8].ebx |= 1;
                            X86SegFs.Base = base;
                            X86Gpr[kRegRax] = kData + 0x45 - base;
                        },
                        {Pass{nullptr, [top](CGuestMachine& m) {
                            for (u32 k = 0x40; k < 0x80; ++k) ASSERT_EQ(m.Get<u8>(kData + k), 0) << k;
                            EXPECT_EQ(m.Get<u8>(kData + 0x3F), static_cast<u8>(0x9D * 0x3F + 0x37));
                            EXPECT_EQ(m.Get<u8>(kData + 0x80), static_cast<u8>(0x9D * 0x80 + 0x37));
                            EXPECT_EQ(Gpr32(kRegRdx), 3u);
                            if (JitTranslatorOn) {
                                EXPECT_EQ(EntryAt(top)->Handler, X86StubInterpretOne);
                            }
                        }}},
                        {next}});
    }
    Compare(rows);
}

// ---- the alternative CR8 encoding

TEST_F(SystemRuns, LockMovCr0ReachesCr8WhereTheModelHasIt) {
    std::vector<Row> rows;
    for (bool alternative : {true, false}) {
        for (Mode m : kLegacyModes) {
            const u32 top = Top(m);
            // LOCK MOV CR0,EDX (CR8); LOCK MOV EAX,CR0 (CR8).
            Row row{std::string(alternative ? "with" : "without") + " the alternative encoding", m,
                    Loop(m, {0xF0, 0x0F, 0x22, 0xC2, 0xF0, 0x0F, 0x20, 0xC0}),
                    [alternative](CGuestMachine&) {
                        if (alternative) X86FeatureWords.ext1Ecx |= 1u << 4;
                        X86Gpr[kRegRdx] = 9;
                        s_taskPriority = 0xFF;
                        X86SetTaskPriorityHook(RecordTaskPriority, nullptr);
                    },
                    {Pass{nullptr, [alternative](CGuestMachine&) {
                        if (alternative) {
                            EXPECT_EQ(X86Cr8, 9u);
                            EXPECT_EQ(Gpr32(kRegRax), 9u);
                            EXPECT_EQ(s_taskPriority, 9);
                        } else {
                            EXPECT_EQ(HaltedVector(), kUd);
                            EXPECT_EQ(s_taskPriority, 0xFF);
                        }
                    }}}};
            if (alternative) row.translated = {top, top + 4};
            rows.push_back(row);
        }
    }
    Compare(rows);
}

// ---- bad input: what does not exist, LOCK, the switch

TEST_F(SystemRuns, ControlAndDebugRegisterNumbersAndLockGiveTheInterpretersResults) {
    // Every CR and DR number both ways, with and without LOCK and the
    // alternative encoding, with CR4.DE clear and set; LOCK on every other
    // form. Those that fault do so on the first pass.
    std::vector<Row> rows;
    for (u8 n = 0; n < 8; ++n) {
        for (u8 op : {0x20, 0x21, 0x22, 0x23}) {
            for (bool lock : {false, true}) {
                for (u32 variant = 0; variant < 2; ++variant) {
                    const Bytes insn = Cat({lock ? Bytes{0xF0} : Bytes{}, {0x0F, op, static_cast<u8>(0xC2 | n << 3)}});
                    const bool control = op == 0x20 || op == 0x22;
                    const u8 number = n;
                    rows.push_back({std::string(lock ? "LOCK " : "") + "0F " + std::to_string(op) + " number " +
                                        std::to_string(n) + (variant ? (control ? ", AltMovCr8" : ", CR4.DE") : ""),
                                    Mode::Protected32, Loop(Mode::Protected32, insn),
                                    [number, control, variant](CGuestMachine&) {
                                        if (variant && control) X86FeatureWords.ext1Ecx |= 1u << 4;
                                        if (variant && !control) X86Cr4 |= 8;
                                        // The value the register has (CR0, CR3, CR4), else a harmless one.
                                        const u64 values[8] = {X86Cr0, 0, 0x1234, X86Cr3, X86Cr4, 0, 0, 0x400};
                                        X86Gpr[kRegRdx] = control ? values[number] & 0xFFFFFFFF : values[7];
                                    }});
                }
            }
        }
    }
    const Bytes others[] = {{0x0F, 0x02, 0xC3}, {0x0F, 0x03, 0xC3}, {0x0F, 0x06}, {0x0F, 0x08}, {0x0F, 0x09},
                            {0x0F, 0x30},       {0x0F, 0x31},       {0x0F, 0x32}, {0x0F, 0x34}, {0x0F, 0xA2},
                            {0x0F, 0x01, 0xF8}, {0x0F, 0x01, 0xF9}, {0x0F, 0x05}};
    for (const Bytes& b : others) {
        for (Mode m : {Mode::Protected32, Mode::Long64}) {
            rows.push_back({"LOCK 0F " + std::to_string(b[1]), m, Loop(m, Cat({{0xF0}, b})), nullptr,
                            {Pass{nullptr, [](CGuestMachine&) { EXPECT_EQ(HaltedVector(), kUd); }}}});
        }
    }
    Compare(rows);
}

TEST_F(SystemRuns, TheSystemSwitchLeavesThemToTheInterpreter) {
    ASSERT_TRUE(JitSetDisabled("system"));
    const Bytes bodies[] = {{0x0F, 0xA2}, {0x0F, 0x20, 0xC0}, {0x0F, 0x21, 0xC0}, {0x0F, 0x02, 0xC3}, {0x0F, 0x08}};
    std::vector<Row> rows;
    for (const Bytes& b : bodies) {
        const u32 top = Top(Mode::Protected32);
        rows.push_back({"0F " + std::to_string(b[1]) + " switched off", Mode::Protected32,
                        Loop(Mode::Protected32, Cat({b, {0x01, 0xD6}})), nullptr,
                        {Pass{nullptr, [top](CGuestMachine&) {
                            if (JitTranslatorOn) {
                                EXPECT_EQ(EntryAt(top)->Handler, X86StubInterpretOne);
                            }
                        }}},
                        // ADD ESI,EDX after it is still translated.
                        {top + static_cast<u32>(b.size())}});
    }
    Compare(rows);
}

}  // namespace
