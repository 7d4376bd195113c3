// The translator's speed mechanisms (inline record hits, memory and calls
// inside blocks, direct links between chains of a page, guest registers in
// host registers, lazy flags, inline hits in 64-bit code, the runner's
// jump cache): each alone, all together and all off, with
// the specialised and the forced generic accessors, against the
// interpreter on code that stresses what each one must keep.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cpu/access/access.h"
#include "cpu/core/branches.h"
#include "cpu/core/cpu_fixture.h"
#include "jit/speed/inline_hits.h"
#include "jit/speed/mechanisms.h"
#include "jit/onebyte_runs.h"

using namespace jit;
using namespace onebyte_runs;

namespace {

struct MechanismSet {
    std::string name;
    std::string off;  // the JitDisable list
};

// All on, each mechanism alone, each that acts on another with that one,
// and all off.
const std::vector<MechanismSet>& MechanismSets() {
    static const std::vector<MechanismSet> sets = [] {
        // A mechanism that acts on others (comma-separated), and whether it
        // runs alone too.
        struct On {
            const char* name;
            const char* base;
            bool alone;
        };
        constexpr On kOn[] = {{"slow-path-tests", "block-memory", true},
                              {"hit-registers", "inline-hits-64", false},  {"short-hits-64", "inline-hits-64", false},
                              {"address-inside", "block-memory", false},   {"loop-tests", "links", false},
                              {"legacy-hits", "inline-hits", false},       {"registers-by-use", "registers", false},
                              {"flags-aside", "lazy-flags", false},
                              {"end-links", "links", false},               {"link-table", "links", false},
                              {"direct-links", "links", false},            {"seat-entry", "links,direct-links", false},
                              {"side-exits", "links,link-table", false},
                              {"site-links", "links,link-table", false},
                              {"address-in-rax", "inline-hits-64,hit-registers,short-hits-64", true},
                              {"linear-stack", "inline-hits-64", true}};
        std::vector<std::string> all;
        std::stringstream list(kJitSpeedMechanismsOff);
        for (std::string name; std::getline(list, name, ',');) all.push_back(name);
        auto others = [&](const std::string& a, const std::string& b) {
            std::string off;
            for (const std::string& name : all) {
                if (name == a || ("," + b + ",").find("," + name + ",") != std::string::npos) continue;
                off += (off.empty() ? "" : ",") + name;
            }
            return off;
        };
        std::vector<MechanismSet> out{{"all on", ""}};
        for (const std::string& name : all) {
            const bool onlyOn = std::any_of(std::begin(kOn), std::end(kOn),
                                            [&](const On& on) { return name == on.name && !on.alone; });
            if (!onlyOn) out.push_back({name + " alone", others(name, name)});
        }
        for (const On& on : kOn) out.push_back({std::string(on.name) + " on " + on.base, others(on.name, on.base)});
        out.push_back({"all off", kJitSpeedMechanismsOff});
        return out;
    }();
    return sets;
}

// Code writes the CPU reports, in order (physical addresses); forwarded to
// the translator's own hook.
std::vector<u64> s_codeWrites;
X86CodeWriteHook s_forward = nullptr;
void RecordCodeWrite(CodePageRecord* r, u64 physical, bool first, bool slowPath) {
    s_codeWrites.push_back(physical);
    if (s_forward) s_forward(r, physical, first, slowPath);
}

// Port 80h: a write raises an interrupt request with vector 20h at once.
bool RaisingPort(void* context, u32, u32, const void*) {
    auto* m = static_cast<guest::CGuestMachine*>(context);
    m->requests.push_back({0x20, 0, true});
    m->cpu->BreakExecution();
    return true;
}

Bytes Le16(u32 v) { return {static_cast<u8>(v), static_cast<u8>(v >> 8)}; }
Bytes Le32(u32 v) { return {static_cast<u8>(v), static_cast<u8>(v >> 8), static_cast<u8>(v >> 16), static_cast<u8>(v >> 24)}; }

// A handler that stores AX, BX, CX, DX, SI and DI at 3010h-301Bh as the
// code it interrupted left them, then points SI at the data and returns.
const Bytes kRecordingHandler = {0xA3, 0x10, 0x30,        // MOV [3010h], AX
                                 0x89, 0x1E, 0x12, 0x30,  // MOV [3012h], BX
                                 0x89, 0x0E, 0x14, 0x30,  // MOV [3014h], CX
                                 0x89, 0x16, 0x16, 0x30,  // MOV [3016h], DX
                                 0x89, 0x36, 0x18, 0x30,  // MOV [3018h], SI
                                 0x89, 0x3E, 0x1A, 0x30,  // MOV [301Ah], DI
                                 0xBE, 0x20, 0x30,        // MOV SI, 3020h
                                 0xCF};                   // IRET

struct TransferRow;

class Speed : public Runs {
protected:
    void SetUp() override {
        Runs::SetUp();
        s_forward = JitCodeWriteHook;
        JitCodeWriteHook = RecordCodeWrite;
    }
    void TearDown() override {
        JitCodeWriteHook = s_forward;
        s_forward = nullptr;
        JitSetDisabled("");
        X86ForceGenericAccessors = 0;
        Runs::TearDown();
    }

    void LongModeRows(size_t first, size_t last);
    void CompareTransferRows(const std::vector<TransferRow>& rows);

    // Interpreted, then translated with the inline hits counted: equal
    // outcomes. The translated outcome and the hits it took.
    std::pair<Outcome, u64> CompareCountingHits(Mode mode, const Bytes& code) {
        const Outcome a = Run(mode, code, false);
        JitCountInlineHits(true);
        const Outcome b = Run(mode, code, true);
        const u64 hits = JitInlineHitCount();
        JitCountInlineHits(false);
        EXPECT_EQ(Diff(a, b), "");
        return {b, hits};
    }

    // Interpreted, then translated under every mechanism set (or those
    // named in `only`), with both accessor settings and at slices 1, 7 and
    // 100000: equal outcomes and
    // equal code-write reports. Without `cycles` the consumed cycles are
    // left out: after an interrupt the hold-off counts event checks, one
    // per entry, and a chain is one entry however many instructions it
    // holds, so the check that finds no request (and costs a cycle) comes
    // elsewhere.
    void CompareEverywhere(const std::string& name, Mode mode, const Bytes& code,
                           std::initializer_list<i32> slices = {1, 7, 100000}, bool cycles = true,
                           std::initializer_list<std::string_view> only = {}) {
        for (const MechanismSet& set : MechanismSets()) {
            if (only.size() != 0 && std::find(only.begin(), only.end(), set.name) == only.end()) continue;
            for (bool generic : {false, true}) {
                for (i32 slice : slices) {
                    SCOPED_TRACE(std::string(set.name) + (generic ? ", generic accessors" : ""));
                    ASSERT_TRUE(JitSetDisabled(set.off));
                    X86ForceGenericAccessors = generic ? 1 : 0;
                    s_codeWrites.clear();
                    const Outcome a = Run(mode, code, false, 0x0801, slice);
                    const std::vector<u64> interpreted = s_codeWrites;
                    s_codeWrites.clear();
                    Outcome b = Run(mode, code, true, 0x0801, slice);
                    if (!cycles) b.cycles = a.cycles;
                    EXPECT_EQ(Diff(a, b), "") << name << " in " << guest::ModeName(mode) << ", slice " << slice;
                    EXPECT_EQ(interpreted, s_codeWrites)
                        << name << " in " << guest::ModeName(mode) << ", slice " << slice << ": code writes";
                    EXPECT_GT(b.chainHeads, 0u) << name;
                    if (HasFatalFailure()) return;
                }
            }
        }
    }

    // A row's exits in real mode: `vector` (0: none) to the recording
    // handler at 1300h; port 80h raising interrupt 20h, with IF set.
    void RowHandlers(u32 vector, bool raisingPort) {
        if (vector != 0) {
            SetExceptionVector(*machine, Mode::Real, vector, 0x1300, 0);
            machine->Load(0x1300, kRecordingHandler);
        }
        if (raisingPort) {
            ASSERT_TRUE(machine->GetPortSpace()->SetWriteHandler(0x80, machine.get(), RaisingPort));
            X86Rflags |= 0x200;
        }
    }

    // Rows of code, each with its exits (RowHandlers), from AX, BX and SI
    // given: CompareEverywhere on the loop of each row's code, the cycles
    // aside where a port raises interrupts.
    struct ExitRow {
        const char* name;
        Bytes code;
        u32 vector;
        bool raisingPort;
    };
    void CompareExitRows(const std::vector<ExitRow>& rows, u64 ax, u64 bx, u64 si, u32 passes) {
        for (const ExitRow& r : rows) {
            setup = [this, &r, ax, bx, si](Mode) {
                X86Gpr[kRegRax] = ax;
                X86Gpr[kRegRbx] = bx;
                X86Gpr[kRegRsi] = si;
                RowHandlers(r.vector, r.raisingPort);
            };
            CompareEverywhere(r.name, Mode::Real, Loop(Mode::Real, r.code, passes), {1, 7, 100000}, !r.raisingPort);
        }
        setup = nullptr;
    }

    // The joints of the chain headed at `head` (the starts of its later
    // blocks) among the `bytes` behind it.
    u32 JointsOf(u32 head, u32 bytes) {
        CodeCacheEntry* const first = &Entry(head);
        u32 n = 0;
        for (u32 p = head + 1; p < head + bytes; ++p) {
            const CodeCacheEntry& e = Entry(p);
            if (e.Link == first && e.TakenCycleDelta > 0) ++n;
        }
        return n;
    }

    // Read-modify-writes into a page that holds code from the fourth pass
    // on (a CALL of a RET at 2200h): each then reports its code write.
    void CompareMadeCodeRow(const char* name, Mode mode) {
        const Bytes body = {0x01, 0x06,         // ADD [eSI], EAX
                            0xFF, 0x46, 0x10,   // INC dword [eSI+10h]
                            0x83, 0xF9, 0x04,   // CMP ECX, 4
                            0x77, 0x05,         // JA +5
                            0xE8, 0, 0, 0, 0};  // CALL rel32
        Bytes code = Loop(mode, body, 8);
        const u32 rel = 0x2200 - (kCode + 5 + static_cast<u32>(body.size()));
        for (u32 k = 0; k < 4; ++k) code[5 + body.size() - 4 + k] = static_cast<u8>(rel >> (8 * k));
        setup = [this](Mode) {
            X86Gpr[kRegRsi] = 0x2100;
            machine->Put<u8>(0x2200, 0xC3);
        };
        CompareEverywhere(name, mode, code);
        setup = nullptr;
    }

    // One slice of `budget` cycles from the code's start: the registers,
    // RIP and the cycles the slice consumed.
    struct Slice {
        u64 rcx, rip;
        i32 consumed;
    };
    Slice RunOneSlice(Mode mode, const Bytes& code, bool translate, i32 budget) {
        jit::JitSetBlockStep(translate ? &jit::JitTranslateBlock : nullptr);
        Start(mode, code, 0x0801);
        JitCodePos = kJitNoPosition;
        Slice s{};
        s.consumed = machine->cpu->Run(budget);
        s.rcx = X86Gpr[kRegRcx];
        s.rip = X86Rip;
        return s;
    }
};

// ---- inline record hits

TEST_F(Speed, InlineRecordHitsGiveTheCheckedAccessorsResults) {
    // Hits: loads, stores and a read-modify-write of one data page, again
    // and again through the same chain.
    const Bytes hits = {0x8B, 0x07,        // MOV AX, [BX]
                        0x01, 0x47, 0x02,  // ADD [BX+2], AX
                        0x89, 0x47, 0x04,  // MOV [BX+4], AX
                        0x03, 0x47, 0x06,  // ADD AX, [BX+6]
                        0x88, 0x67, 0x07};  // MOV [BX+7], AH
    for (Mode mode : {Mode::Real, Mode::Protected32, Mode::Paged32}) {
        CompareEverywhere("hits", mode, Loop(mode, hits, 40));
    }
    // A miss by generation: DS moves by 16 bytes every pass, so the same
    // offsets name other bytes and the records filled under the old base
    // must not serve.
    const Bytes moving = {0x8B, 0x07,        // MOV AX, [BX]
                          0x01, 0x47, 0x02,  // ADD [BX+2], AX
                          0x83, 0xC2, 0x01,  // ADD DX, 1
                          0x8E, 0xDA};       // MOV DS, DX
    setup = [](Mode) { X86Gpr[kRegRdx] = 0; };
    CompareEverywhere("generation", Mode::Real, Loop(Mode::Real, moving, 30));
    // A miss by granule bound: a word store at the last byte of a data
    // granule whose next granule holds code reports its second byte as a
    // code write; a dword read there reads both granules.
    const Bytes bound = {0x89, 0x04,              // MOV [SI], AX
                         0x66, 0x8B, 0x54, 0xFE,  // MOV EDX, [SI-2]
                         0x40};                   // INC AX
    setup = [](Mode) { X86Gpr[kRegRsi] = 0x0FFF; };
    CompareEverywhere("granule bound", Mode::Real, Loop(Mode::Real, bound, 20));
    // In 64-bit code, where the linear-page cache serves: a qword store
    // three bytes before a page that maps elsewhere (linear 0x4000 to
    // physical 0x6000), a qword read across the same bound, both behind
    // accesses that fill the granule's read and write entries.
    const Bytes bound64 = {0x48, 0x89, 0x46, 0xF0,  // MOV [RSI-16], RAX
                           0x48, 0x03, 0x6E, 0xE8,  // ADD RBP, [RSI-24]
                           0x48, 0x89, 0x06,        // MOV [RSI], RAX
                           0x48, 0x8B, 0x56, 0x01,  // MOV RDX, [RSI+1]
                           0x48, 0x01, 0xD5,        // ADD RBP, RDX
                           0xFF, 0xC0};             // INC EAX
    setup = [this](Mode) {
        X86Gpr[kRegRsi] = 0x3FFD;
        machine->Put<u64>(guest::kPageTables + 0x3000 + 8 * 4, 0x6007);
        for (u32 k = 0; k < 16; ++k) {
            machine->Put<u8>(0x4000 + k, static_cast<u8>(0x35 * k + 1));
            machine->Put<u8>(0x6000 + k, static_cast<u8>(0x1D * k + 7));
        }
    };
    CompareEverywhere("granule bound", Mode::Long64, Loop(Mode::Long64, bound64, 20));
    setup = nullptr;
}

TEST_F(Speed, TranslatedLoadsAndStoresTakeTheInstalledFormsHitsInline) {
    // Two loads and two stores of one data page a pass. Once the first
    // passes have installed the forms and filled their sub-slots, the
    // stores and the ADD's load of the translated chain hit the form in
    // their slot every pass; with the mechanism off there is no hit.
    const Bytes body = {0x8B, 0x07,         // MOV AX, [BX]
                        0x89, 0x47, 0x04,   // MOV [BX+4], AX
                        0x03, 0x47, 0x06,   // ADD AX, [BX+6]
                        0x88, 0x67, 0x07};  // MOV [BX+7], AH
    constexpr u32 kPasses = 200;
    struct Case {
        Mode mode;
        const char* off;
        u64 least;  // fewest hits
    };
    const Case cases[] = {
        {Mode::Real, "", 3 * (kPasses - 10)},
        {Mode::Paged32, "", 3 * (kPasses - 10)},
        {Mode::Long64, "", 3 * (kPasses - 10)},
        {Mode::Real, "inline-hits", 0},
        {Mode::Paged32, "inline-hits", 0},
        {Mode::Long64, "inline-hits-64", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(guest::ModeName(c.mode)) + ", off: " + c.off);
        ASSERT_TRUE(JitSetDisabled(c.off));
        const Outcome a = Run(c.mode, Loop(c.mode, body, kPasses), false);
        JitCountInlineHits(true);
        const Outcome b = Run(c.mode, Loop(c.mode, body, kPasses), true);
        const u64 hits = JitInlineHitCount();
        JitCountInlineHits(false);
        EXPECT_EQ(Diff(a, b), "");
        if (c.least == 0) {
            EXPECT_EQ(hits, 0u);
        } else {
            EXPECT_GE(hits, c.least);
            EXPECT_LE(hits, 4u * kPasses);
        }
    }
}

TEST_F(Speed, RecordsRetiredBetweenTwoRunsOfAChainAreNotUsed) {
    // A20 change: ES:DI at FFFF:0x3010 is 0x3000 with A20 off and
    // 0x103000 with it on; each pass reads and writes there, then flips
    // A20 through port 92h.
    const Bytes a20 = {0x26, 0x8B, 0x05,        // MOV AX, ES:[DI]
                       0x26, 0x01, 0x45, 0x02,  // ADD ES:[DI+2], AX
                       0x03, 0xE8,              // ADD BP, AX
                       0x34, 0x02,              // XOR AL, 2
                       0xE6, 0x92};             // OUT 92h, AL
    setup = [this](Mode) {
        ASSERT_TRUE(machine->GetPortSpace()->SetWriteHandler(0x92, machine.get(), A20Port));
        machine->cpu->SetAddressMask(~(1ull << 20));
        X86SegEs.Selector = 0xFFFF;
        X86SegEs.Base = 0xFFFF0;
        X86Gpr[kRegRdi] = 0x3010;
        X86Gpr[kRegRax] = 0;
        for (u32 k = 0; k < 16; ++k) machine->Put<u8>(0x103000 + k, static_cast<u8>(0x51 * k + 3));
    };
    CompareEverywhere("A20", Mode::Real, Loop(Mode::Real, a20, 12));
    // CR3 load: each pass maps linear 0x3000 to the other of physical
    // 0x3000 and 0x5000, then reloads CR3.
    const u32 pte = guest::kPageTables + 0x1000 + 4 * 3;
    const Bytes cr3 = Cat({{0x8B, 0x15}, Le32(0x3010),          // MOV EDX, [0x3010]
                           {0x01, 0x15}, Le32(0x3020),          // ADD [0x3020], EDX
                           {0x03, 0xEA},                        // ADD EBP, EDX
                           {0x81, 0x35}, Le32(pte), Le32(0x6000),  // XOR dword [pte], 0x6000
                           {0x0F, 0x20, 0xD8, 0x0F, 0x22, 0xD8}});  // MOV EAX, CR3; MOV CR3, EAX
    setup = [this](Mode) {
        for (u32 k = 0; k < 0x40; ++k) machine->Put<u8>(0x5000 + k, static_cast<u8>(0x2F * k + 1));
        machine->Put<u32>(guest::kPageTables + 0x1000 + 4 * 3, 0x3007);
    };
    CompareEverywhere("CR3", Mode::Paged32, Loop(Mode::Paged32, cr3, 12));
    // A page made code after translation: the loop stores into a data
    // page, and from the fourth pass on calls a RET in that page, which
    // makes it code; the stores then take the slow path and report every
    // byte they write.
    const Bytes madeCode = {0x89, 0x04,              // MOV [SI], AX
                            0x89, 0x44, 0x10,        // MOV [SI+0x10], AX
                            0x83, 0xF9, 0x04,        // CMP CX, 4
                            0x77, 0x03,              // JA +3
                            0xE8, 0x00, 0x00};       // CALL rel16 (patched below)
    Bytes code = Loop(Mode::Real, madeCode, 8);
    // The CALL's target: the RET at 0x2200.
    const u32 callEnd = kCode + 3 + static_cast<u32>(madeCode.size());
    const u16 rel = static_cast<u16>(0x2200 - callEnd);
    code[3 + madeCode.size() - 2] = static_cast<u8>(rel);
    code[3 + madeCode.size() - 1] = static_cast<u8>(rel >> 8);
    setup = [this](Mode) {
        X86Gpr[kRegRsi] = 0x2100;
        machine->Put<u8>(0x2200, 0xC3);
    };
    CompareEverywhere("page made code", Mode::Real, code);
    setup = nullptr;
}

// A loop body (behind Loop's MOV ECX, imm32) of instructions with a
// RIP-relative operand: the bytes up to the displacement, the address the
// operand names (0: no displacement) and the bytes behind it (an
// immediate).
struct RipInsn {
    Bytes head;
    u64 target;
    Bytes tail;
};
Bytes RipBody(std::initializer_list<RipInsn> insns) {
    Bytes body;
    for (const RipInsn& i : insns) {
        body.insert(body.end(), i.head.begin(), i.head.end());
        if (i.target != 0) {
            const u64 end = kCode + 5 + body.size() + 4 + i.tail.size();
            const u32 d = static_cast<u32>(i.target - end);
            for (int k = 0; k < 4; ++k) body.push_back(static_cast<u8>(d >> (8 * k)));
        }
        body.insert(body.end(), i.tail.begin(), i.tail.end());
    }
    return body;
}

// In 64-bit code: `vector` (0: none) and #SS, #GP to a CLI; HLT at 2400h.
constexpr u32 kLongHandler = 0x2400, kLongIdt = 0x600;
constexpr u64 kNonCanonicalAddress = 0x0000800000000000;
// CR4.OSFXSR: the SIMD forms run.
constexpr u64 kCr4Osfxsr = 1u << 9;

// The rows of 64-bit code from `first` up to `last` (the data accesses, then
// the near transfers), each compared everywhere.
void Speed::LongModeRows(size_t first, size_t last) {
    const u32 pte = guest::kPageTables + 0x3000 + 8 * 3;  // linear 3000h
    struct Row {
        const char* name;
        Bytes body;
        std::function<void()> extra;
        u32 passes;
        // Inline hits a pass once the caches are filled (0: not counted).
        u32 hitsPerPass = 0;
    };
    // The CALL of the "page made code" row reaches the RET at 2200h from
    // the fourth pass on; its rel32 is completed below.
    const Bytes madeCode = {0x89, 0x06,              // MOV [RSI], EAX
                            0x89, 0x46, 0x10,        // MOV [RSI+10h], EAX
                            0x83, 0xF9, 0x04,        // CMP ECX, 4
                            0x77, 0x05,              // JA +5
                            0xE8, 0, 0, 0, 0};       // CALL rel32
    // The callees of the call rows: at 2200h INC RBP; RET, at 2210h ADD
    // RBP, RCX; RET 8 (the pushed RAX too), at 2220h ADD RBP, 3; RET; the
    // qword at 3000h (RBX) is 2220h, RDI is 2210h.
    constexpr u64 kNonCanonical = 0x0000800000000000;
    const Bytes kCalls = {0x50,        // PUSH RAX
                          0xFF, 0xD7,  // CALL RDI
                          0xFF, 0x13,  // CALL [RBX]
                          0xE8, 0, 0, 0, 0};  // CALL rel32 (2200h)
    const std::function<void()> callees = [this] {
        machine->Load(0x2200, Bytes{0x48, 0xFF, 0xC5, 0xC3});
        machine->Load(0x2210, Bytes{0x48, 0x01, 0xCD, 0xC2, 0x08, 0x00});
        machine->Load(0x2220, Bytes{0x48, 0x83, 0xC5, 0x03, 0xC3});
        machine->Put<u64>(0x3000, 0x2220);
        X86Gpr[kRegRbx] = 0x3000;
        X86Gpr[kRegRdi] = 0x2210;
    };
    std::vector<Row> rows = {
        // Loads, stores, read-modify-writes of every width, PUSH and POP,
        // XADD and an R8 source, through one data page again and again.
        {"hits",
         {0x48, 0x8B, 0x03,              // MOV RAX, [RBX]
          0x48, 0x01, 0x43, 0x08,        // ADD [RBX+8], RAX
          0x48, 0x89, 0x43, 0x10,        // MOV [RBX+10h], RAX
          0x48, 0x03, 0x43, 0x18,        // ADD RAX, [RBX+18h]
          0x89, 0x43, 0x20,              // MOV [RBX+20h], EAX
          0x66, 0x01, 0x43, 0x28,        // ADD [RBX+28h], AX
          0x00, 0x63, 0x30,              // ADD [RBX+30h], AH
          0x50,                          // PUSH RAX
          0x5A,                          // POP RDX
          0x48, 0x0F, 0xC1, 0x53, 0x38,  // XADD [RBX+38h], RDX
          0x4C, 0x01, 0x43, 0x48,        // ADD [RBX+48h], R8
          0x48, 0x31, 0x53, 0x50},       // XOR [RBX+50h], RDX
         nullptr, 40},
        // A miss by generation: each pass maps linear 3000h to the other of
        // physical 3000h and 5000h and loads CR3 between two runs.
        {"CR3 load",
         {0x48, 0x8B, 0x53, 0x10,              // MOV RDX, [RBX+10h]
          0x48, 0x01, 0x53, 0x20,              // ADD [RBX+20h], RDX
          0x48, 0x01, 0xD5,                    // ADD RBP, RDX
          0x52, 0x5F,                          // PUSH RDX; POP RDI
          0x49, 0x81, 0x32, 0x00, 0x60, 0, 0,  // XOR qword [R10], 6000h
          0x0F, 0x20, 0xD8, 0x0F, 0x22, 0xD8},  // MOV RAX, CR3; MOV CR3, RAX
         [this, pte] {
             for (u32 k = 0; k < 0x40; ++k) machine->Put<u8>(0x5000 + k, static_cast<u8>(0x2F * k + 1));
             X86Gpr[10] = pte;
         },
         12},
        // Misses at a granule end: a word store whose second byte is in
        // the granule of the code (reported as a code write), a dword read
        // across it, a push across the stack's granule.
        {"granule end",
         {0x66, 0x89, 0x06,        // MOV [RSI], AX
          0x8B, 0x56, 0xFE,        // MOV EDX, [RSI-2]
          0x50, 0x58,              // PUSH RAX; POP RAX
          0xFF, 0xC0},             // INC EAX
         [] {
             X86Gpr[kRegRsi] = 0x0FFF;
             X86Gpr[kRegRsp] = kStack + 4;
         },
         20},
        {"page made code", madeCode, [this] {
             X86Gpr[kRegRsi] = 0x2100;
             machine->Put<u8>(0x2200, 0xC3);
         }, 8},
        // Non-canonical addresses from the third pass on: #GP for a load, a
        // store and a read-modify-write through RBX, #SS through RSP.
        {"non-canonical load", {0x83, 0xF9, 0x02, 0x75, 0x03, 0x4C, 0x89, 0xC3, 0x48, 0x8B, 0x03}, nullptr, 6},
        {"non-canonical store", {0x83, 0xF9, 0x02, 0x75, 0x03, 0x4C, 0x89, 0xC3, 0x48, 0x89, 0x03}, nullptr, 6},
        {"non-canonical RMW", {0x83, 0xF9, 0x02, 0x75, 0x03, 0x4C, 0x89, 0xC3, 0x48, 0x01, 0x03}, nullptr, 6},
        {"non-canonical stack", {0x83, 0xF9, 0x02, 0x75, 0x03, 0x4C, 0x89, 0xC2, 0x48, 0x8B, 0x04, 0x14},
         [] { X86Gpr[kRegRdx] = 0; }, 6},
        // 0F-map memory forms after other instructions of their block:
        // MOVZX, MOVSX, CMOVcc and SETcc; then a non-canonical MOVZX
        // behind an ADD from the third pass on.
        {"0F forms",
         {0x48, 0x0F, 0xB6, 0x03,        // MOVZX RAX, byte [RBX]
          0x01, 0xC5,                    // ADD EBP, EAX
          0x0F, 0xBF, 0x53, 0x08,        // MOVSX EDX, word [RBX+8]
          0x01, 0xD5,                    // ADD EBP, EDX
          0x48, 0x0F, 0x45, 0x43, 0x10,  // CMOVNE RAX, [RBX+10h]
          0x0F, 0x94, 0x43, 0x18,        // SETE [RBX+18h]
          0x48, 0x01, 0xC5,              // ADD RBP, RAX
          0x66, 0x0F, 0xB6, 0x53, 0x19,  // MOVZX DX, byte [RBX+19h]
          0x01, 0xD5},                   // ADD EBP, EDX
         nullptr, 40},
        {"non-canonical 0F load", {0x83, 0xF9, 0x02, 0x75, 0x03, 0x4C, 0x89, 0xC3, 0x01, 0xC5, 0x0F, 0xB6, 0x03},
         nullptr, 6},
        // Reads whose value goes straight to the register: every width of
        // MOV r, m, MOVZX and MOVSX into held and other registers whose
        // bits the read must keep or clear (all set each pass); stores
        // straight from a held register's AH and from R9, then a store that
        // changes the data for the next pass.
        {"reads into registers",
         {0x44, 0x8B, 0x4B, 0x40,        // MOV R9D, [RBX+40h]
          0x8A, 0x43, 0x41,              // MOV AL, [RBX+41h]
          0x66, 0x44, 0x8B, 0x53, 0x42,  // MOV R10W, [RBX+42h]
          0x44, 0x0F, 0xB7, 0x5B, 0x44,  // MOVZX R11D, word [RBX+44h]
          0x4C, 0x0F, 0xBE, 0x63, 0x45,  // MOVSX R12, byte [RBX+45h]
          0x0F, 0xBE, 0x53, 0x46,        // MOVSX EDX, byte [RBX+46h]
          0x8B, 0x73, 0x47,              // MOV ESI, [RBX+47h]
          0x4C, 0x01, 0xCD, 0x48, 0x01, 0xC5, 0x4C, 0x01, 0xD5, 0x4C, 0x01, 0xDD,  // ADD RBP, R9 / RAX / R10 / R11
          0x4C, 0x01, 0xE5, 0x48, 0x01, 0xD5, 0x48, 0x01, 0xF5,  // ADD RBP, R12 / RDX / RSI
          0x49, 0xF7, 0xD1, 0x48, 0xF7, 0xD0, 0x49, 0xF7, 0xD2, 0x49, 0xF7, 0xD3,  // NOT R9 / RAX / R10 / R11
          0x49, 0xF7, 0xD4, 0x48, 0xF7, 0xD2, 0x48, 0xF7, 0xD6,  // NOT R12 / RDX / RSI
          0x88, 0x63, 0x50,              // MOV [RBX+50h], AH
          0x4C, 0x89, 0x4B, 0x58,        // MOV [RBX+58h], R9
          0x48, 0xFF, 0x43, 0x40},       // INC qword [RBX+40h]
         [this] {
             for (u32 k = 0; k < 0x20; ++k) machine->Put<u8>(kData + 0x40 + k, static_cast<u8>(0x9B * k + 0x85));
             for (u32 r = 9; r <= 12; ++r) X86Gpr[r] = ~0ull;
         },
         40},
        // The same reads where a granule ends (the next holds the code):
        // the value comes from the routine.
        {"register reads across a granule",
         {0x44, 0x8B, 0x4E, 0xFE,        // MOV R9D, [RSI-2]
          0x44, 0x0F, 0xB7, 0x16,        // MOVZX R10D, word [RSI]
          0x48, 0x0F, 0xBF, 0x06,        // MOVSX RAX, word [RSI]
          0x4C, 0x01, 0xCD, 0x4C, 0x01, 0xD5, 0x48, 0x01, 0xC5,  // ADD RBP, R9 / R10 / RAX
          0x49, 0xF7, 0xD1, 0x49, 0xF7, 0xD2},                   // NOT R9 / R10
         [] {
             X86Gpr[kRegRsi] = 0x0FFF;
             X86Gpr[10] = ~0ull;
         },
         20},
        // A fault in the middle of a block: from the third pass on the
        // second read's address is not canonical (#GP), after a read and
        // an ADD of the same block and before another read.
        {"fault between reads",
         {0x44, 0x8B, 0x4B, 0x40,        // MOV R9D, [RBX+40h]
          0x4C, 0x01, 0xCD,              // ADD RBP, R9
          0x83, 0xF9, 0x02,              // CMP ECX, 2
          0x49, 0x0F, 0x44, 0xD8,        // CMOVE RBX, R8
          0x8B, 0x43, 0x44,              // MOV EAX, [RBX+44h]
          0x48, 0x01, 0xC5,              // ADD RBP, RAX
          0x44, 0x0F, 0xB6, 0x53, 0x48,  // MOVZX R10D, byte [RBX+48h]
          0x4C, 0x01, 0xD5},             // ADD RBP, R10
         [this] {
             for (u32 k = 0; k < 0x10; ++k) machine->Put<u8>(kData + 0x40 + k, static_cast<u8>(0x3B * k + 0x91));
         },
         6},
        // The same fault with the flags of a register SUB pending: the
        // frame and ADC's carry show them.
        {"fault behind a register operation's flags",
         {0x44, 0x8B, 0x4B, 0x40,        // MOV R9D, [RBX+40h]
          0x83, 0xF9, 0x02,              // CMP ECX, 2
          0x49, 0x0F, 0x44, 0xD8,        // CMOVE RBX, R8
          0x4C, 0x29, 0xCD,              // SUB RBP, R9
          0x8B, 0x43, 0x44,              // MOV EAX, [RBX+44h]
          0x48, 0x11, 0xC5,              // ADC RBP, RAX
          0x9C, 0x5A, 0x48, 0x01, 0xD5},  // PUSHF; POP RDX; ADD RBP, RDX
         [this] {
             for (u32 k = 0; k < 0x10; ++k) machine->Put<u8>(kData + 0x40 + k, static_cast<u8>(0x3B * k + 0x91));
         },
         6},
        // RIP-relative operands in the middle of a block: a load, a
        // read-modify-write, LEA, a 32-bit (67h) one, one through GS, a
        // store and a compare with an immediate behind the displacement;
        // from the third pass on a #GP between them (the restart computes
        // the same addresses again).
        {"RIP-relative operands",
         RipBody({{{0x48, 0x8B, 0x05}, kData + 0x40, {}},        // MOV RAX, [RIP+d]
                  {{0x48, 0x01, 0xC5}, 0, {}},                   // ADD RBP, RAX
                  {{0x48, 0x01, 0x05}, kData + 0x48, {}},        // ADD [RIP+d], RAX
                  {{0x48, 0x8D, 0x15}, kData + 0x50, {}},        // LEA RDX, [RIP+d]
                  {{0x48, 0x01, 0xD5}, 0, {}},                   // ADD RBP, RDX
                  {{0x83, 0xF9, 0x02, 0x49, 0x0F, 0x44, 0xD8}, 0, {}},  // CMP ECX, 2; CMOVE RBX, R8
                  {{0x8B, 0x43, 0x04}, 0, {}},                   // MOV EAX, [RBX+4]
                  {{0x67, 0x8B, 0x35}, kData + 0x58, {}},        // MOV ESI, [EIP+d]
                  {{0x48, 0x01, 0xF5}, 0, {}},                   // ADD RBP, RSI
                  {{0x65, 0x48, 0x03, 0x2D}, kData + 0x60 - 0x10, {}},  // ADD RBP, GS:[RIP+d]
                  {{0x48, 0x89, 0x2D}, kData + 0x68, {}},        // MOV [RIP+d], RBP
                  {{0x80, 0x3D}, kData + 0x70, {0x37}},          // CMP byte [RIP+d], 37h
                  {{0x48, 0x83, 0xD5, 0x00}, 0, {}}}),           // ADC RBP, 0
         [] {
             X86SegGs.Base = 0x10;
             X86Gpr[kRegRbx] = kData;
         },
         6},
        // Read-modify-writes of the group forms on qwords: each hits
        // twice (its read half and its write half), the load behind once.
        {"group read-modify-writes",
         {0x48, 0x83, 0x43, 0x60, 0x07,                    // ADD qword [RBX+60h], 7
          0x48, 0xD1, 0x63, 0x68,                          // SHL qword [RBX+68h], 1
          0x48, 0xF7, 0x53, 0x70,                          // NOT qword [RBX+70h]
          0x48, 0xFF, 0x43, 0x78,                          // INC qword [RBX+78h]
          0x48, 0x81, 0xAB, 0x80, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11,  // SUB qword [RBX+80h], 11223344h
          0x48, 0xF7, 0x9B, 0x88, 0x00, 0x00, 0x00,        // NEG qword [RBX+88h]
          0x48, 0xD3, 0x83, 0x90, 0x00, 0x00, 0x00,        // ROL qword [RBX+90h], CL
          0x48, 0x03, 0x6B, 0x60},                         // ADD RBP, [RBX+60h]
         nullptr, 40, 15},
        // SIMD operands of 16 bytes: loads, packed forms reading memory
        // (at 16-byte aligned addresses), stores, a load overlapping the
        // store before it; each pass changes the data the next one reads.
        {"oword hits",
         {0xF3, 0x0F, 0x6F, 0x4B, 0x60,                    // MOVDQU XMM1, [RBX+60h]
          0x66, 0x0F, 0xD4, 0x4B, 0x70,                    // PADDQ XMM1, [RBX+70h]
          0xF3, 0x0F, 0x7F, 0x8B, 0x80, 0x00, 0x00, 0x00,  // MOVDQU [RBX+80h], XMM1
          0x0F, 0x10, 0x93, 0x88, 0x00, 0x00, 0x00,        // MOVUPS XMM2, [RBX+88h]
          0x66, 0x48, 0x0F, 0x7E, 0xD0,                    // MOVQ RAX, XMM2
          0x48, 0x01, 0xC5,                                // ADD RBP, RAX
          0x66, 0x0F, 0x74, 0x93, 0x90, 0x00, 0x00, 0x00,  // PCMPEQB XMM2, [RBX+90h]
          0xF3, 0x0F, 0x7F, 0x93, 0xA0, 0x00, 0x00, 0x00,  // MOVDQU [RBX+0A0h], XMM2
          0xF3, 0x0F, 0x7F, 0x4B, 0x60},                   // MOVDQU [RBX+60h], XMM1
         [] { X86Cr4 |= kCr4Osfxsr; }, 40, 7},
        // The same across the granule end at 3400h: the routine serves
        // both halves of the load and of the store.
        {"oword across a granule",
         {0xF3, 0x0F, 0x6F, 0x5E, 0xF8,  // MOVDQU XMM3, [RSI-8]
          0x66, 0x48, 0x0F, 0x7E, 0xD8,  // MOVQ RAX, XMM3
          0x48, 0x01, 0xC5,              // ADD RBP, RAX
          0x66, 0x0F, 0x6D, 0xDB,        // PUNPCKHQDQ XMM3, XMM3
          0x66, 0x48, 0x0F, 0x7E, 0xD8,  // MOVQ RAX, XMM3
          0x48, 0x01, 0xC5,              // ADD RBP, RAX
          0x66, 0x0F, 0xD4, 0xDB,        // PADDQ XMM3, XMM3
          0xF3, 0x0F, 0x7F, 0x5E, 0xFC},  // MOVDQU [RSI-4], XMM3
         [this] {
             for (u32 k = 0; k < 0x20; ++k) machine->Put<u8>(0x33F0 + k, static_cast<u8>(0x47 * k + 0x13));
             X86Gpr[kRegRsi] = 0x3400;
             X86Cr4 |= kCr4Osfxsr;
         },
         20},
        {"non-canonical oword load", {0x83, 0xF9, 0x02, 0x75, 0x03, 0x4C, 0x89, 0xC3, 0xF3, 0x0F, 0x6F, 0x03},
         [] { X86Cr4 |= kCr4Osfxsr; }, 6},
        {"non-canonical oword store", {0x83, 0xF9, 0x02, 0x75, 0x03, 0x4C, 0x89, 0xC3, 0xF3, 0x0F, 0x7F, 0x03},
         [] { X86Cr4 |= kCr4Osfxsr; }, 6},
        // Near CALLs (register, memory, rel32) and RETs (one with a count).
        {"calls", kCalls, callees, 40},
        // The same with the pushes and pops across the stack's granule.
        {"calls across the stack's granule", kCalls, [&callees] {
             callees();
             X86Gpr[kRegRsp] = kStack + 4;
         }, 20},
        // The same with the stack in two granules: the PUSH and two of the
        // CALLs store at 8000h, CALL RDI at 7FF8h, and the RETs read both.
        {"calls with the stack in two granules", kCalls, [&callees] {
             callees();
             X86Gpr[kRegRsp] = kStack + 8;
         }, 40},
        // From the third pass on a RET to a non-canonical address, and a
        // CALL of one: #GP with RSP as it was.
        {"non-canonical return", Bytes{0xE8, 0, 0, 0, 0}, [this] {
             // CMP ECX, 2; JNE +4; MOV [RSP], R8; RET
             machine->Load(0x2200, Bytes{0x83, 0xF9, 0x02, 0x75, 0x04, 0x4C, 0x89, 0x04, 0x24, 0xC3});
             X86Gpr[8] = kNonCanonical;
         }, 6},
        // Near jumps inside the code's page (rel8 and rel32, forward, back
        // to a place that is no chain head, across most of the page) and
        // out of it: at 1FF8h a JMP rel8 to 2000h, the next page's first
        // byte, whose JMP rel32 comes back.
        {"near jumps in the page and out of it",
         {0xEB, 0x03,                          // JMP +3
          0x48, 0xFF, 0xC5,                    // INC RBP (jumped over)
          0xF6, 0xC1, 0x01,                    // TEST CL, 1
          0x0F, 0x85, 0x03, 0x00, 0x00, 0x00,  // JNZ +3 (odd passes)
          0x48, 0xFF, 0xC5,                    // INC RBP
          0xBA, 0x03, 0x00, 0x00, 0x00,        // MOV EDX, 3
          0x48, 0x01, 0xD5,                    // back: ADD RBP, RDX
          0xFF, 0xCA,                          // DEC EDX
          0x75, 0xF9,                          // JNZ back
          0xE9, 0xD1, 0x0E, 0x00, 0x00,        // JMP 1FF8h
          0x48, 0x83, 0xC5, 0x01},             // ADD RBP, 1 (1127h, where 2004h comes back)
         [this] {
             machine->Load(0x1FF8, Bytes{0x48, 0x83, 0xC5, 0x02, 0xEB, 0x02, 0xCC, 0xCC});
             machine->Load(0x2000, Bytes{0x48, 0x83, 0xC5, 0x04, 0xE9, 0x1E, 0xF1, 0xFF, 0xFF});
         },
         20},
        {"non-canonical call",
         {0x4D, 0x89, 0xCA,  // MOV R10, R9
          0x83, 0xF9, 0x02,  // CMP ECX, 2
          0x75, 0x03,        // JNE +3
          0x4D, 0x89, 0xC2,  // MOV R10, R8
          0x41, 0xFF, 0xD2},  // CALL R10
         [&callees] {
             callees();
             X86Gpr[8] = kNonCanonical;
             X86Gpr[9] = 0x2200;
         }, 6},
    };
    for (size_t i = first; i < std::min(last, rows.size()); ++i) {
        Row& r = rows[i];
        Bytes code = Loop(Mode::Long64, r.body, r.passes);
        // A body that ends in CALL rel32 calls 2200h.
        const Bytes tail = {0xE8, 0, 0, 0, 0};
        if (r.body.size() >= 5 && std::equal(tail.begin(), tail.end(), r.body.end() - 5)) {
            const u32 callEnd = kCode + 5 + static_cast<u32>(r.body.size());
            const u32 rel = 0x2200 - callEnd;
            for (u32 k = 0; k < 4; ++k) code[5 + r.body.size() - 4 + k] = static_cast<u8>(rel >> (8 * k));
        }
        setup = [this, &r](Mode) {
            InstallExceptionHandlers(*machine, Mode::Long64, kLongHandler, kLongIdt);
            machine->Put<u16>(kLongHandler, 0xF4FA);
            X86Gpr[kRegRbp] = 0;
            if (r.extra) r.extra();
        };
        CompareEverywhere(r.name, Mode::Long64, code);
        if (r.hitsPerPass != 0) {
            SCOPED_TRACE(r.name);
            ASSERT_TRUE(JitSetDisabled(""));
            X86ForceGenericAccessors = 0;
            JitCountInlineHits(true);
            Run(Mode::Long64, code, true);
            const u64 hits = JitInlineHitCount();
            JitCountInlineHits(false);
            EXPECT_GE(hits, r.hitsPerPass * (r.passes - 10));
            EXPECT_LE(hits, r.hitsPerPass * r.passes);
        }
        const bool twoGranules = std::string(r.name) == "calls with the stack in two granules";
        if (std::string(r.name) != "calls" && !twoGranules) continue;
        // Nine hits a pass (the PUSH, the load of CALL [RBX], three CALLs,
        // three RETs, the JNZ back) once the caches are filled; none with
        // the mechanism off. With the stack in two granules the one-entry
        // stack caches miss four times a pass (CALL RDI and its RET 8 in
        // the lower granule, then CALL [RBX] and its RET back in the upper
        // one), the linear-page sets never.
        for (const char* off : {"", "inline-hits-64", "linear-stack"}) {
            SCOPED_TRACE(std::string(r.name) + ", off: " + off);
            ASSERT_TRUE(JitSetDisabled(off));
            X86ForceGenericAccessors = 0;
            JitCountInlineHits(true);
            Run(Mode::Long64, code, true);
            const u64 hits = JitInlineHitCount();
            JitCountInlineHits(false);
            if (std::string(off) == "inline-hits-64") {
                EXPECT_EQ(hits, 0u);
            } else if (*off && twoGranules) {
                EXPECT_GE(hits, 5u * (r.passes - 10));
                EXPECT_LE(hits, 5u * r.passes + 10);
            } else {
                EXPECT_GE(hits, 9u * (r.passes - 10));
                EXPECT_LE(hits, 9u * r.passes);
            }
        }
        JitSetDisabled("");
    }
    setup = nullptr;
}

constexpr size_t kLongDataRows = 19;

// LEA inside blocks of every code size, between loads and stores whose
// addresses it computes; in 64-bit code a #GP behind it from the third
// pass on.
TEST_F(Speed, AddressLoadsStandInsideBlocks) {
    const Bytes real = {0x8D, 0x40, 0x05,  // LEA AX, [BX+SI+5]
                        0x01, 0xC5,        // ADD BP, AX
                        0x8D, 0x7C, 0x08,  // LEA DI, [SI+8]
                        0x8B, 0x05,        // MOV AX, [DI]
                        0x01, 0xC5,        // ADD BP, AX
                        0x8D, 0x14,        // LEA DX, [SI]
                        0x89, 0x6C, 0x10};  // MOV [SI+10h], BP
    const Bytes wide = {0x8D, 0x44, 0x33, 0x05,              // LEA EAX, [EBX+ESI+5]
                        0x01, 0xC5,                          // ADD EBP, EAX
                        0x8D, 0x7E, 0x08,                    // LEA EDI, [ESI+8]
                        0x8B, 0x07,                          // MOV EAX, [EDI]
                        0x01, 0xC5,                          // ADD EBP, EAX
                        0x8D, 0x14, 0xB5, 0x00, 0x01, 0, 0,  // LEA EDX, [ESI*4+100h]
                        0x89, 0x6E, 0x10};                   // MOV [ESI+10h], EBP
    const Bytes long64 = {0x48, 0x8D, 0x44, 0x33, 0x05,  // LEA RAX, [RBX+RSI+5]
                          0x48, 0x01, 0xC5,              // ADD RBP, RAX
                          0x48, 0x8D, 0x7E, 0x08,        // LEA RDI, [RSI+8]
                          0x48, 0x8B, 0x07,              // MOV RAX, [RDI]
                          0x48, 0x01, 0xC5,              // ADD RBP, RAX
                          0x83, 0xF9, 0x02,              // CMP ECX, 2
                          0x49, 0x0F, 0x44, 0xF8,        // CMOVE RDI, R8
                          0x8D, 0x14, 0xB5, 0x00, 0x01, 0, 0,  // LEA EDX, [RSI*4+100h]
                          0x48, 0x89, 0x6F, 0x10};       // MOV [RDI+10h], RBP
    CompareEverywhere("LEA", Mode::Real, Loop(Mode::Real, real, 20));
    CompareEverywhere("LEA", Mode::Protected32, Loop(Mode::Protected32, wide, 20));
    CompareEverywhere("LEA", Mode::Paged32, Loop(Mode::Paged32, wide, 20));
    setup = [this](Mode) {
        InstallExceptionHandlers(*machine, Mode::Long64, kLongHandler, kLongIdt);
        machine->Put<u16>(kLongHandler, 0xF4FA);
    };
    CompareEverywhere("LEA", Mode::Long64, Loop(Mode::Long64, long64, 6));
    setup = nullptr;
}

TEST_F(Speed, LongModeInlineHitsGiveTheLinearAccessorsResults) { LongModeRows(0, kLongDataRows); }

TEST_F(Speed, LongModeNearCallsAndReturnsGiveTheRoutinesResults) { LongModeRows(kLongDataRows, SIZE_MAX); }

namespace {

// A device page whose reads answer the number of calls it has had so far
// in every byte (plus the byte's place), so that a read missed, made twice
// or served from a cache shows in what the guest adds up; writes count as
// calls and keep nothing.
struct CountingDevice {
    u32 calls = 0;
    static bool Read(void* context, u32, u32, i8 size, void* buffer, bool) {
        auto* d = static_cast<CountingDevice*>(context);
        ++d->calls;
        for (i8 k = 0; k < size; ++k) static_cast<u8*>(buffer)[k] = static_cast<u8>(0x11 * d->calls + k);
        return true;
    }
    static bool Write(void* context, u32, u32, i8, const void*) {
        ++static_cast<CountingDevice*>(context)->calls;
        return true;
    }
};

}  // namespace

// The pages no inline hit of 64-bit code may serve, whose tags the
// linear-page cache marks: a device page (every read, write and
// read-modify-write reaches the device), a read-only page (the RMW write
// halves and the stores are dropped) and, as before, a page that comes to
// hold code (its RMW entries are emptied when it does).
TEST_F(Speed, LongModeAccessesToDeviceAndReadOnlyPagesReachTheMemoryMap) {
    constexpr u32 kDevice = 0xC000;
    CountingDevice device;
    ASSERT_TRUE(machine->GetMemoryMap()->SetPageHandlers(kDevice >> 10, 1, &device, CountingDevice::Read,
                                                         CountingDevice::Write));
    const Bytes deviceBody = {0x48, 0x8B, 0x07,        // MOV RAX, [RDI]
                              0x48, 0x01, 0xC5,        // ADD RBP, RAX
                              0x89, 0x47, 0x08,        // MOV [RDI+8], EAX
                              0x01, 0x47, 0x10,        // ADD [RDI+10h], EAX
                              0x0F, 0xB6, 0x57, 0x03,  // MOVZX EDX, byte [RDI+3]
                              0x48, 0x01, 0xD5,        // ADD RBP, RDX
                              0x48, 0xFF, 0x47, 0x18,  // INC qword [RDI+18h]
                              0x48, 0x03, 0x6F, 0x20,  // ADD RBP, [RDI+20h]
                              0xF3, 0x0F, 0x6F, 0x47, 0x28,  // MOVDQU XMM0, [RDI+28h]
                              0x66, 0x48, 0x0F, 0x7E, 0xC0,  // MOVQ RAX, XMM0
                              0x48, 0x01, 0xC5,              // ADD RBP, RAX
                              0xF3, 0x0F, 0x7F, 0x47, 0x38};  // MOVDQU [RDI+38h], XMM0
    setup = [&device](Mode) {
        X86Cr4 |= kCr4Osfxsr;
        device.calls = 0;
        X86Gpr[kRegRdi] = kDevice;
        X86Gpr[kRegRbp] = 0;
    };
    CompareEverywhere("device page", Mode::Long64, Loop(Mode::Long64, deviceBody, 20));
    EXPECT_TRUE(machine->GetMemoryMap()->ClearPageHandlers(kDevice >> 10, 1, &device, true));
    // The data's 1 KB page read-only: every store and write half is
    // dropped, so the data stays as it was loaded.
    const Bytes romBody = {0x48, 0x8B, 0x03,        // MOV RAX, [RBX]
                           0x48, 0x01, 0x43, 0x08,  // ADD [RBX+8], RAX
                           0xFE, 0x43, 0x10,        // INC byte [RBX+10h]
                           0x48, 0x89, 0x43, 0x18,  // MOV [RBX+18h], RAX
                           0x48, 0x03, 0x6B, 0x08,  // ADD RBP, [RBX+8]
                           0x48, 0x0F, 0xC1, 0x53, 0x20};  // XADD [RBX+20h], RDX
    ASSERT_TRUE(machine->GetMemoryMap()->SetPageAccess(1, kData >> 10, 1));
    setup = [](Mode) {
        X86Gpr[kRegRbx] = kData;
        X86Gpr[kRegRbp] = 0;
    };
    CompareEverywhere("read-only page", Mode::Long64, Loop(Mode::Long64, romBody, 20));
    const Outcome o = Run(Mode::Long64, Loop(Mode::Long64, romBody, 20), true);
    for (u32 k = 0; k < kDataBytes; ++k)
        ASSERT_EQ(o.data[k], static_cast<u8>(0x9D * k + 0x37)) << "data byte " << k;
    EXPECT_TRUE(machine->GetMemoryMap()->SetPageAccess(3, kData >> 10, 1));
    CompareMadeCodeRow("read-modify-writes into a page made code", Mode::Long64);
}

// A memory routine with no test behind it that meets a device stops its
// instruction before the access, which the interpreter then makes: the
// device sees each access once, and the chains of the code's record,
// translated again, test behind their calls, so that the loop stops once
// rather than on every pass. Per pass a read, a store and a read-modify-
// write (two calls) of the device; without paging, flat reads inside the
// RAM's range are RAM's, and there the interpreter's count is the measure.
TEST_F(Speed, AMemoryRoutineMeetingADeviceStopsOnceAndItsRecordTestsFromThen) {
    constexpr u32 kDevice = 0xC000, kPasses = 20;
    CountingDevice device;
    ASSERT_TRUE(machine->GetMemoryMap()->SetPageHandlers(kDevice >> 10, 1, &device, CountingDevice::Read,
                                                         CountingDevice::Write));
    const Bytes wide = {0x8B, 0x07,         // MOV eAX, [eDI]
                        0x01, 0xC5,         // ADD eBP, eAX
                        0x89, 0x47, 0x08,   // MOV [eDI+8], eAX
                        0x01, 0x47, 0x10};  // ADD [eDI+10h], eAX
    const Bytes real = {0x8B, 0x05, 0x01, 0xC5, 0x89, 0x45, 0x08, 0x01, 0x45, 0x10};  // the same through [DI]
    // A stack on the device: PUSH eAX; POP eDX; ADD eBP, eDX (a write and a
    // read per pass).
    const Bytes stack = {0x50, 0x5A, 0x01, 0xD5};
    // MOVDQU XMM0, [eDI]; MOVDQU [eDI+20h], XMM0; MOVD EAX, XMM0; ADD EBP,
    // EAX: 16 bytes each way, offered as two pieces of 8.
    const Bytes simd = {0xF3, 0x0F, 0x6F, 0x07, 0xF3, 0x0F, 0x7F, 0x47, 0x20, 0x66, 0x0F, 0x7E, 0xC0, 0x01, 0xC5};
    const struct {
        Mode mode;
        const Bytes& body;
        u32 calls;  // 0: the interpreter's
    } rows[] = {{Mode::Real, real, 0},
                {Mode::Protected32, wide, 0},
                {Mode::Paged32, wide, 4 * kPasses},
                {Mode::Long64, wide, 4 * kPasses},
                {Mode::Real, stack, 0},
                {Mode::Paged32, stack, 2 * kPasses},
                {Mode::Long64, stack, 2 * kPasses},
                {Mode::Paged32, simd, 4 * kPasses},
                {Mode::Long64, simd, 4 * kPasses}};
    setup = [&device](Mode) {
        device.calls = 0;
        X86Gpr[kRegRdi] = kDevice;
        X86Gpr[kRegRsp] = kDevice + 0x200;
        X86Gpr[kRegRbp] = 0;
        X86Cr4 |= 0x200;  // OSFXSR
        X86Cr0 &= ~0xCull;  // EM, TS clear
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(guest::ModeName(row.mode));
        const Bytes code = Loop(row.mode, row.body, kPasses);
        CompareEverywhere("device loop", row.mode, code);
        ASSERT_TRUE(JitSetDisabled(""));
        X86ForceGenericAccessors = 0;
        Run(row.mode, code, false);
        const u32 interpreted = device.calls;
        if (row.calls != 0) {
            EXPECT_EQ(interpreted, row.calls);
        }
        const u64 before = g_jitCheckedStops;
        Run(row.mode, code, true);
        EXPECT_EQ(g_jitCheckedStops - before, 1u);
        EXPECT_EQ(device.calls, interpreted);
    }
    EXPECT_TRUE(machine->GetMemoryMap()->ClearPageHandlers(kDevice >> 10, 1, &device, true));
    setup = nullptr;
}

TEST_F(Speed, GenericAccessorsForcedBetweenTwoRunsOfAChainTakeNoInlineHit) {
    // A chain run until its caches are filled, then on after the generic
    // accessors were forced: from there every access goes through the
    // routines, which read no cache, with or without the per-access test.
    // Outside 64-bit code, read-modify-writes alone (their cache emptied).
    const Bytes body = {0x48, 0x8B, 0x03,        // MOV RAX, [RBX]
                        0x48, 0x01, 0x43, 0x08,  // ADD [RBX+8], RAX
                        0x8B, 0x53, 0x10,        // MOV EDX, [RBX+10h]
                        0x48, 0x01, 0xD5};       // ADD RBP, RDX
    const Bytes body32 = {0x01, 0x43, 0x08,   // ADD [EBX+8], EAX
                          0xFE, 0x43, 0x10};  // INC byte [EBX+10h]
    setup = [this](Mode) {
        for (u32 k = 0; k < 0x18; ++k) machine->Put<u8>(kData + k, static_cast<u8>(0x47 * k + 0x13));
    };
    struct Case {
        Mode mode;
        const char* off;
    };
    for (const Case& c : {Case{Mode::Long64, ""}, Case{Mode::Long64, "hit-registers"}, Case{Mode::Paged32, ""}}) {
        const char* off = c.off;
        SCOPED_TRACE(std::string(guest::ModeName(c.mode)) + ", off: " + off);
        const Bytes code = Loop(c.mode, c.mode == Mode::Long64 ? body : body32, 2000);
        ASSERT_TRUE(JitSetDisabled(off));
        X86ForceGenericAccessors = 0;
        const Outcome a = Run(c.mode, code, false);
        jit::JitSetBlockStep(&jit::JitTranslateBlock);
        Start(c.mode, code, 0x0801);
        JitCodePos = kJitNoPosition;
        JitCountInlineHits(true);
        machine->cpu->Run(2000);
        EXPECT_GT(JitInlineHitCount(), 100u);
        EXPECT_LT(JitInlineHitCount(), 3000u);
        X86ForceGenericAccessors = 1;
        JitCountInlineHits(true);
        EXPECT_EQ(machine->RunUntilHalt(100000, cycleLimit), guest::CGuestMachine::Stop::Halted);
        EXPECT_EQ(JitInlineHitCount(), 0u);
        JitCountInlineHits(false);
        for (u32 r = 0; r < 16; ++r) EXPECT_EQ(X86Gpr[r], a.gpr[r]) << "register " << r;
        for (u32 k = 0; k < kDataBytes; ++k) ASSERT_EQ(machine->Get<u8>(kData + k), a.data[k]) << "data byte " << k;
    }
    setup = nullptr;
}

// ---- repeated string instructions inside blocks

// REP MOVS and REP STOS between other instructions of a block, in 32-bit
// and 64-bit code: a count that grows with the pass (the loop counts in
// EDX), a fill of several pages that the slices of 1 and 7 cycles cut into
// chunks, a count of 0, an overlapping copy downwards (DF set); then a fill
// that runs into a page that is not present from the second pass on
// (#PF), and a fill that rewrites the immediate of a later instruction of
// its own block.
TEST_F(Speed, RepeatedStringInstructionsInsideBlocksGiveTheInterpretersResults) {
    auto le32 = [](u32 v) { return Le32(v); };
    const Bytes body = Cat({{0x83, 0xC5, 0x01},                              // ADD EBP, 1
                            {0x8D, 0x0C, 0x92},                              // LEA ECX, [EDX+EDX*4]
                            {0xBE}, le32(kData), {0xBF}, le32(kData + 0x80),  // MOV ESI, MOV EDI
                            {0xF3, 0xA4},                                    // REP MOVSB
                            {0x01, 0xCD},                                    // ADD EBP, ECX
                            {0x69, 0xCA}, le32(0x400),                       // IMUL ECX, EDX, 400h
                            {0xBF}, le32(0x20000), {0x89, 0xD0},             // MOV EDI, 20000h; MOV EAX, EDX
                            {0xF3, 0xAB},                                    // REP STOSD
                            {0x8B, 0x47, 0xFC, 0x01, 0xC5},                  // MOV EAX, [EDI-4]; ADD EBP, EAX
                            {0x31, 0xC9, 0xF3, 0xA5},                        // XOR ECX, ECX; REP MOVSD
                            {0xFD, 0xB9}, le32(0x33),                        // STD; MOV ECX, 33h
                            {0xBE}, le32(kData + 0x40), {0xBF}, le32(kData + 0x42),
                            {0xF3, 0xA4, 0xFC},                              // REP MOVSB; CLD
                            {0x8B, 0x07, 0x01, 0xC5},                        // MOV EAX, [EDI]; ADD EBP, EAX
                            {0x83, 0xC5, 0x02}});                            // ADD EBP, 2
    setup = [](Mode) { X86Gpr[kRegRbp] = 0; };
    for (Mode mode : {Mode::Protected32, Mode::Paged32, Mode::Long64}) {
        CompareEverywhere("REP MOVS and STOS", mode, Loop(mode, body, 4, nullptr, {0xFA, 0xF4}, 2));
    }
    // 64-bit code: the qword forms as well.
    const Bytes qwords = Cat({{0x8D, 0x0C, 0x52},                              // LEA ECX, [EDX+EDX*2]
                              {0xBE}, le32(kData), {0xBF}, le32(kData + 0x80),
                              {0xF3, 0x48, 0xA5},                              // REP MOVSQ
                              {0x48, 0x89, 0xD0, 0x69, 0xCA}, le32(0x300),     // MOV RAX, RDX; IMUL ECX, EDX, 300h
                              {0xBF}, le32(0x30000), {0xF3, 0x48, 0xAB},       // MOV EDI, 30000h; REP STOSQ
                              {0x48, 0x03, 0x6F, 0xF8}});                      // ADD RBP, [RDI-8]
    CompareEverywhere("REP MOVSQ and STOSQ", Mode::Long64, Loop(Mode::Long64, qwords, 4, nullptr, {0xFA, 0xF4}, 2));
    // The fill grows by 1800h bytes a pass and reaches linear 22000h, not
    // present, in the second: the #PF handler halts.
    const Bytes faulting = Cat({{0x83, 0xC5, 0x01, 0xB9}, le32(5),           // ADD EBP, 1; MOV ECX, 5
                                {0x29, 0xD1, 0x69, 0xC9}, le32(0x1800),       // SUB ECX, EDX; IMUL ECX, ECX, 1800h
                                {0xBF}, le32(0x20000), {0xB0, 0x5A},          // MOV EDI, 20000h; MOV AL, 5Ah
                                {0xF3, 0xAA},                                  // REP STOSB
                                {0x83, 0xC5, 0x02}});                          // ADD EBP, 2
    for (Mode mode : {Mode::Paged32, Mode::Long64}) {
        setup = [this, mode](Mode) {
            X86Gpr[kRegRbp] = 0;
            InstallExceptionHandlers(*machine, mode, kLongHandler, kLongIdt);
            machine->Put<u16>(kLongHandler, 0xF4FA);
            if (mode == Mode::Long64) {
                machine->Put<u64>(guest::kPageTables + 0x3000 + 8 * 0x22, 0);
            } else {
                machine->Put<u32>(guest::kPageTables + 0x1000 + 4 * 0x22, 0);
            }
        };
        CompareEverywhere("REP STOSB into a page not present", mode, Loop(mode, faulting, 4, nullptr, {0xFA, 0xF4}, 2));
    }
    // The fill rewrites the imm8 of the ADD behind it in its own block: the
    // pass number, which the ADD adds from then on.
    for (Mode mode : {Mode::Protected32, Mode::Paged32, Mode::Long64}) {
        const Bytes head = {0x83, 0xC5, 0x01, 0xB9, 0x01, 0, 0, 0, 0x89, 0xD0, 0xBF};  // ADD EBP, 1; MOV ECX, 1; MOV EAX, EDX; MOV EDI
        const u32 imm = kCode + 5 + static_cast<u32>(head.size()) + 4 + 2 + 2;        // behind REP STOSB, 83 C5
        const Bytes smc = Cat({head, le32(imm), {0xF3, 0xAA, 0x83, 0xC5, 0x07, 0x83, 0xC5, 0x02}});
        setup = [](Mode) { X86Gpr[kRegRbp] = 0; };
        CompareEverywhere("REP STOSB into its own block", mode, Loop(mode, smc, 4, nullptr, {0xFA, 0xF4}, 2));
    }
    setup = nullptr;
}

// ---- the jump cache

TEST_F(Speed, TheJumpCacheNeverEntersAnInvalidatedTarget) {
    // Each pass calls 2200h in another page and comes back with EDX; the
    // code it finds there changes every pass: rewritten through the
    // return address (a store into the returned-to page), rewritten by the
    // caller before the call (a store into the called page), or the page
    // mapped to the other of physical 2000h and 6000h and then invalidated
    // by INVLPG or a CR3 load. With the links on, the CALL and the RET link
    // across the two pages while nothing changed them: each link is
    // dropped as either page is invalidated. Mapped as a global page, the
    // page keeps its translation across CR3 loads, in the TLB and in the
    // links alike, and loses it to INVLPG and to CR4.PGE going off.
    const u32 pte32 = guest::kPageTables + 0x1000 + 4 * 2;  // linear 2000h
    const u32 pte64 = guest::kPageTables + 0x3000 + 8 * 2;
    const u32 rel = 0x2200 - (kCode + 5 + 5);
    const Bytes call = Cat({{0xE8}, Le32(rel)});
    const Bytes remap32 = Cat({{0x01, 0xD5},                               // ADD EBP, EDX
                               {0x81, 0x35}, Le32(pte32), Le32(0x4000)});  // XOR dword [pte], 4000h
    const Bytes remap64 = Cat({{0x01, 0xD5},                                     // ADD EBP, EDX
                               {0x81, 0x34, 0x25}, Le32(pte64), Le32(0x4000)});  // XOR dword [pte], 4000h
    const Bytes cr3Load = {0x0F, 0x20, 0xD8, 0x0F, 0x22, 0xD8};  // MOV EAX, CR3; MOV CR3, EAX (RAX in 64-bit)
    const Bytes invlpg32 = Cat({{0x0F, 0x01, 0x3D}, Le32(0x2200)}), invlpg64 = Cat({{0x0F, 0x01, 0x3C, 0x25}, Le32(0x2200)});
    // MOV EAX, CR4; XOR EAX, 80h; MOV CR4, EAX, twice: PGE off and on.
    const Bytes pgeToggle = {0x0F, 0x20, 0xE0, 0x35, 0x80, 0x00, 0x00, 0x00, 0x0F, 0x22, 0xE0,
                             0x35, 0x80, 0x00, 0x00, 0x00, 0x0F, 0x22, 0xE0};
    struct Row {
        const char* name;
        Mode mode;
        Bytes body;
        Bytes callee;  // at 2200h (and 6200h with the other value)
        // The loop runs 12 passes: the sum of EDX over them (low 32 bits
        // of EBP), worked by hand; 0 for the return-target rows (below).
        u32 sum;
        bool global = false;  // linear 2000h a global page, CR4.PGE set
    };
    const Bytes returnTarget = {0xB2, 0x00,   // MOV DL, imm8 (the callee adds 1 to it)
                                0x01, 0xD5};  // ADD EBP, EDX
    // INC byte [2201h]: the immediate of the callee's MOV EDX, imm32.
    const Bytes calleeImm32 = Cat({{0xFE, 0x05}, Le32(0x2201)}), calleeImm64 = Cat({{0xFE, 0x04, 0x25}, Le32(0x2201)});
    const Bytes countingCallee = {0xBA, 0x00, 0x00, 0x00, 0x00, 0xC3};  // MOV EDX, 0; RET
    const Row rows[] = {
        {"return target rewritten", Mode::Paged32, Cat({call, returnTarget}),
         {0x8B, 0x04, 0x24, 0xFE, 0x40, 0x01, 0xC3}, 0},  // MOV EAX, [ESP]; INC byte [EAX+1]; RET
        {"return target rewritten", Mode::Long64, Cat({call, returnTarget}),
         {0x48, 0x8B, 0x04, 0x24, 0xFE, 0x40, 0x01, 0xC3}, 0},
        // Passes 1 to 12 see immediates 1 to 12.
        {"call target rewritten", Mode::Paged32,
         Cat({calleeImm32, Cat({{0xE8}, Le32(rel - 6)}), {0x01, 0xD5}}), countingCallee, 78},
        {"call target rewritten", Mode::Long64,
         Cat({calleeImm64, Cat({{0xE8}, Le32(rel - 7)}), {0x01, 0xD5}}), countingCallee, 78},
        // The passes alternate 1 and 2 (six each).
        {"INVLPG", Mode::Paged32, Cat({call, remap32, invlpg32}), {}, 6 * 1 + 6 * 2},
        {"INVLPG", Mode::Long64, Cat({call, remap64, invlpg64}), {}, 6 * 1 + 6 * 2},
        {"CR3 load", Mode::Paged32, Cat({call, remap32, cr3Load}), {}, 6 * 1 + 6 * 2},
        {"CR3 load", Mode::Long64, Cat({call, remap64, cr3Load}), {}, 6 * 1 + 6 * 2},
        {"INVLPG, global page", Mode::Paged32, Cat({call, remap32, invlpg32}), {}, 6 * 1 + 6 * 2, true},
        {"INVLPG, global page", Mode::Long64, Cat({call, remap64, invlpg64}), {}, 6 * 1 + 6 * 2, true},
        // Every pass runs physical 2000h.
        {"CR3 load, global page", Mode::Paged32, Cat({call, remap32, cr3Load}), {}, 12 * 1, true},
        {"CR3 load, global page", Mode::Long64, Cat({call, remap64, cr3Load}), {}, 12 * 1, true},
        {"CR4.PGE off and on, global page", Mode::Paged32, Cat({call, remap32, pgeToggle}), {}, 6 * 1 + 6 * 2, true},
        {"CR4.PGE off and on, global page", Mode::Long64, Cat({call, remap64, pgeToggle}), {}, 6 * 1 + 6 * 2, true},
    };
    for (const Row& r : rows) {
        setup = [this, &r](Mode) {
            X86Gpr[kRegRbp] = 0;
            if (!r.callee.empty()) {
                machine->Load(0x2200, r.callee);
            } else {
                machine->Load(0x2200, {0xBA, 0x01, 0x00, 0x00, 0x00, 0xC3});  // MOV EDX, 1; RET
                machine->Load(0x6200, {0xBA, 0x02, 0x00, 0x00, 0x00, 0xC3});  // MOV EDX, 2; RET
            }
            if (r.global) {
                const u32 pte = r.mode == Mode::Long64 ? pte64 : pte32;
                machine->Put<u32>(pte, machine->Get<u32>(pte) | 0x100);
                ASSERT_TRUE(X86WriteCr4(static_cast<u32>(X86Cr4) | 0x80, 0));
            }
        };
        CompareEverywhere(r.name, r.mode, Loop(r.mode, r.body, 12));
        const Outcome o = Run(r.mode, Loop(r.mode, r.body, 12), true);
        if (r.sum != 0) {
            EXPECT_EQ(o.gpr[kRegRbp] & 0xFFFFFFFF, r.sum) << r.name;
        } else {
            // The immediate grows by one a pass.
            const u64 high = entryGpr[kRegRdx] & 0xFFFFFF00ull;
            EXPECT_EQ(o.gpr[kRegRbp] & 0xFFFFFFFF, (12 * high + 78) & 0xFFFFFFFF) << r.name;
        }
    }
    // A CS change: each pass calls 2200h far through [3100h], whose
    // selector alternates between the 32-bit and the 16-bit code segment
    // (base 0 both). The callee's bytes are MOV EAX, 4EB0001h; RETF in the
    // one, and MOV AX, 1; JMP +4; ADD EAX, 100h; RETF (both o32) in the
    // other.
    const Bytes farCall = Cat({{0xFF, 0x1D}, Le32(0x3100),                          // CALL FAR [3100h]
                               {0x01, 0xC5},                                        // ADD EBP, EAX
                               {0x66, 0x81, 0x35}, Le32(0x3104), Le16(0x18 ^ 0x08)});  // XOR word [3104h]
    setup = [this](Mode) {
        X86Gpr[kRegRbp] = 0;
        machine->Load(0x2200, {0xB8, 0x01, 0x00, 0xEB, 0x04, 0xCB, 0x90, 0x90, 0x90,
                               0x66, 0x05, 0x00, 0x01, 0x00, 0x00, 0x66, 0xCB});
        machine->Put<u32>(0x3100, 0x2200);
        machine->Put<u16>(0x3104, 0x18);
    };
    CompareEverywhere("CS change", Mode::Paged32, Loop(Mode::Paged32, farCall, 12));
    // Worked by hand: six passes leave EAX 4EB0001h, six 4EB0101h.
    const Outcome o = Run(Mode::Paged32, Loop(Mode::Paged32, farCall, 12), true);
    EXPECT_EQ(o.gpr[kRegRbp] & 0xFFFFFFFF, (6u * 0x04EB0001u + 6u * 0x04EB0101u) & 0xFFFFFFFF);
    setup = nullptr;
}

// ---- links between chains

// Code laid out from `origin` for the link rows: 32-bit forms, or their
// 64-bit twins (an absolute memory operand through SIB, DEC and INC by
// FF /1, /0).
struct LinkCode {
    Mode mode;
    u32 origin = kCode;
    Bytes b{};
    u32 At() const { return origin + static_cast<u32>(b.size()); }
    bool Long() const { return mode == Mode::Long64; }
    void Put(const Bytes& x) { b.insert(b.end(), x.begin(), x.end()); }
    // XOR byte [address], 28h: ADD r/m32, r32 made SUB and back.
    void ToggleAddSub(u32 address) {
        Put(Long() ? Cat({{0x80, 0x34, 0x25}, Le32(address), {0x28}}) : Cat({{0x80, 0x35}, Le32(address), {0x28}}));
    }
    static u32 ToggleBytes(Mode m) { return m == Mode::Long64 ? 8 : 7; }
    void DecEcx() { Put(Long() ? Bytes{0xFF, 0xC9} : Bytes{0x49}); }
    void Rel32(u8 opcode, u32 target) { Put(Cat({{opcode}, Le32(target - (At() + 5))})); }
    void Jnz(u32 target) { Put(Cat({{0x0F, 0x85}, Le32(target - (At() + 6))})); }
    // MOV EDX, [ESP] (RDX, [RSP]): the return address.
    void ReturnAddressToEdx() { Put(Long() ? Bytes{0x48, 0x8B, 0x14, 0x24} : Bytes{0x8B, 0x14, 0x24}); }
};

// The loop of the link rows: MOV ECX, passes; JMP T; top: `before` (the
// row's part, of the given size); T: ADD EBP, ECX; `after`; DEC ECX; JNZ
// top; CLI; HLT. The loop is entered at T, so that T heads a chain of its
// own before the top's chain is built. `before` and `after` get T's
// address.
Bytes TargetLoop(Mode mode, u32 passes, u32 beforeBytes, const std::function<void(LinkCode&, u32)>& before,
                 const std::function<void(LinkCode&, u32)>& after) {
    LinkCode c{mode};
    c.Put(Cat({{0xB9}, Le32(passes)}));
    const u32 top = c.At() + 2, target = top + beforeBytes;
    c.Put({0xEB, static_cast<u8>(target - top)});
    before(c, target);
    EXPECT_EQ(c.At(), target);
    c.Put({0x01, 0xCD});
    after(c, target);
    c.DecEcx();
    c.Jnz(top);
    c.Put({0xFA, 0xF4});
    return c.b;
}

// Each row's loop adds ECX (the count, 12 down to 1) to EBP at T or
// subtracts it: a store at the loop's top or in T itself (behind the
// operation) turns T's ADD into SUB and back every pass. The top's chain
// reaches T by an end link (falling into T, a chain head), a direct jump,
// a conditional branch taken or not taken; every link to T must give up
// the code T had before the write (its record's generation moved) and
// find the code T has now. Each run starts with no records (and so no
// write pressure from the runs before: the page would run interpreted).
TEST_F(Speed, LinksGoToTheCodeTheirTargetHasNow) {
    const auto none = [](LinkCode&, u32) {};
    for (Mode mode : {Mode::Paged32, Mode::Long64}) {
        const u32 inc = LinkCode::ToggleBytes(mode);
        struct Row {
            const char* name;
            u32 beforeBytes;
            std::function<void(LinkCode&, u32)> before, after;
        };
        const Row rows[] = {
            {"an end link, T rewritten before it", inc, [](LinkCode& c, u32 t) { c.ToggleAddSub(t); }, none},
            {"an end link, T rewriting itself", 1, [](LinkCode& c, u32) { c.Put({0x90}); },
             [](LinkCode& c, u32 t) { c.ToggleAddSub(t); }},
            {"a jump's link", inc + 3,
             [](LinkCode& c, u32 t) {
                 c.ToggleAddSub(t);
                 c.Put({0xEB, 0x01, 0xCC});  // JMP +1 over an INT3
             },
             none},
            {"a taken branch's link", inc + 5,
             [](LinkCode& c, u32 t) {
                 c.ToggleAddSub(t);
                 c.Put({0x85, 0xC9, 0x75, 0x01, 0xCC});  // TEST ECX, ECX; JNZ +1 over an INT3
             },
             none},
            {"an untaken branch's link", inc + 4,
             [](LinkCode& c, u32 t) {
                 c.ToggleAddSub(t);
                 c.Put({0x85, 0xC9, 0x74, 0x01});  // TEST ECX, ECX; JZ +1 (never)
             },
             none},
        };
        for (const Row& r : rows) {
            setup = [](Mode) {
                X86Gpr[kRegRbp] = 0;
                JitInvalidateCodePage(-1);
            };
            const Bytes code = TargetLoop(mode, 12, r.beforeBytes, r.before, r.after);
            CompareEverywhere(r.name, mode, code);
            // Worked by hand: +12 - 11 + 10 ... - 1.
            EXPECT_EQ(Run(mode, code, true).gpr[kRegRbp], 6u) << r.name;
        }
        // T rewritten by a routine in another page that the loop calls
        // first, on every fourth pass (ECX 12, 8, 4), the chain linking to
        // T keeping its code, so that a link made to T's code is there when
        // T is rewritten: a direct link (MOV EAX, EAX; JMP +1 over an INT3
        // to T, in the loop's page) and a link through the table (CALL T in
        // a third page, T ending in RET). Worked by hand: -(12 + ... + 9)
        // + (8 + ... + 5) - (4 + ... + 1).
        const u32 t1 = kCode + 5 + 5 + 5;
        LinkCode direct{mode};
        direct.Put(Cat({{0xB9}, Le32(12)}));
        direct.Rel32(0xE8, 0x2200);
        direct.Put({0x89, 0xC0, 0xEB, 0x01, 0xCC});
        EXPECT_EQ(direct.At(), t1);
        direct.Put({0x01, 0xCD});
        direct.DecEcx();
        direct.Jnz(kCode + 5);
        direct.Put({0xFA, 0xF4});
        LinkCode table{mode};
        table.Put(Cat({{0xB9}, Le32(12)}));
        table.Rel32(0xE8, 0x2200);
        table.Rel32(0xE8, 0x2600);
        table.DecEcx();
        table.Jnz(kCode + 5);
        table.Put({0xFA, 0xF4});
        for (const auto& [name, code, t] : {std::tuple{"a direct link, T rewritten elsewhere", direct.b, t1},
                                            std::tuple{"a table link, T rewritten elsewhere", table.b, 0x2600u}}) {
            setup = [this, mode, t = t](Mode) {
                X86Gpr[kRegRbp] = 0;
                JitInvalidateCodePage(-1);
                LinkCode w{mode, 0x2200};
                w.Put({0xF6, 0xC1, 0x03, 0x75, static_cast<u8>(LinkCode::ToggleBytes(mode))});  // TEST CL, 3; JNZ +n
                w.ToggleAddSub(t);
                w.Put({0xC3});
                machine->Load(0x2200, w.b);
                machine->Load(0x2600, {0x01, 0xCD, 0xC3});  // ADD EBP, ECX; RET
            };
            CompareEverywhere(name, mode, code);
            EXPECT_EQ(Run(mode, code, true).gpr[kRegRbp] & 0xFFFFFFFF, static_cast<u32>(-26)) << name;
        }
    }
    setup = nullptr;
}

// Loops whose chains all stand once the first passes built them link from
// chain to chain without the runner: what 40 more passes add to the
// runner's chain entries and to the links across pages through the
// runner's jump cache (JitLinkAcrossPages) is counted, on the chains of a
// first run (ECX, the count, comes from the setup), with the system class
// interpreted (the HLT that ends a loop would run as a chain again and
// again until the slice ends). Rows: a call into another page and its
// return; a chain falling into a chain head (an end link); calls from six
// sites of a page to another page and their returns. Worked by hand per
// pass for each set of switches off, from the chains each loop has; the
// results are the interpreter's.
TEST_F(Speed, LinkedLoopsStayOutOfTheRunner) {
    struct Counts {
        u32 entries, links;  // a pass
    };
    struct Row {
        const char* name;
        std::function<Bytes(Mode)> code;
        u32 sum;         // EBP after a pass
        u32 firstShort;  // less in the first pass
        // by the JitDisable list: "", "end-links", "direct-links",
        // "link-table", "links", "jump-cache,link-table"
        Counts counts[6];
    };
    const char* const sets[6] = {"", "end-links", "direct-links", "link-table", "links", "jump-cache,link-table"};
    // A loop without its MOV ECX around `body`: top: body; DEC ECX; JNZ
    // top; CLI; HLT.
    const auto loop = [](Mode mode, const std::function<void(LinkCode&)>& body) {
        LinkCode c{mode};
        body(c);
        c.DecEcx();
        c.Jnz(kCode);
        c.Put({0xFA, 0xF4});
        return c.b;
    };
    const Row rows[] = {
        // Chains: the top's (the CALL), the callee's, the return's (to the
        // JNZ).
        {"a call and its return",
         [&](Mode m) {
             return loop(m, [](LinkCode& c) {
                 c.Rel32(0xE8, 0x2200);
                 c.Put({0x01, 0xD5});  // ADD EBP, EDX
             });
         },
         3, 0,
         {{0, 0}, {0, 0}, {0, 0}, {0, 2}, {3, 0}, {2, 0}}},
        // JMP T once; top: ADD EBP, 1; T: ADD EBP, 2; DEC; JNZ top (the
        // first pass from T). Chains: T's (to the JNZ), the top's, which
        // falls into T.
        {"a fall into a chain head",
         [&](Mode m) {
             LinkCode c{m};
             c.Put({0xEB, 0x03, 0x83, 0xC5, 0x01, 0x83, 0xC5, 0x02});
             c.DecEcx();
             c.Jnz(kCode + 2);
             c.Put({0xFA, 0xF4});
             return c.b;
         },
         3, 1,
         {{0, 0}, {1, 0}, {0, 0}, {0, 0}, {2, 0}, {0, 0}}},
        // Chains: the top's, the callee's, six return chains.
        {"six calls and their returns",
         [&](Mode m) {
             return loop(m, [](LinkCode& c) {
                 for (int k = 0; k < 6; ++k) {
                     c.Rel32(0xE8, 0x2200);
                     c.Put({0x01, 0xD5});
                 }
             });
         },
         18, 0,
         {{0, 0}, {0, 0}, {0, 0}, {0, 12}, {13, 0}, {12, 0}}},
        // A spin loop: top: PAUSE; ADD EBP, 1. One chain, PAUSE's block
        // and the one behind it, which loops back to the top.
        {"a PAUSE loop",
         [&](Mode m) {
             return loop(m, [](LinkCode& c) { c.Put({0xF3, 0x90, 0x83, 0xC5, 0x01}); });
         },
         1, 0,
         {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {1, 0}, {0, 0}}},
    };
    u32 passes = 0;
    setup = [this, &passes](Mode) {
        X86Gpr[kRegRbp] = 0;
        X86Gpr[kRegRcx] = passes;
        machine->Load(0x2200, {0xBA, 0x03, 0x00, 0x00, 0x00, 0xC3});  // MOV EDX, 3; RET
    };
    constexpr u32 kMore = 40;
    for (const Row& row : rows) {
        for (Mode mode : {Mode::Paged32, Mode::Long64}) {
            const Bytes code = row.code(mode);
            for (u32 s = 0; s < 6; ++s) {
                SCOPED_TRACE(std::string(row.name) + " in " + guest::ModeName(mode) + ", off: " + sets[s]);
                ASSERT_TRUE(JitSetDisabled(std::string(sets[s]) + (*sets[s] ? "," : "") + "system"));
                passes = kMore;
                const Outcome a = Run(mode, code, false);
                Outcome b = Run(mode, code, true);
                EXPECT_EQ(Diff(a, b), "");
                u64 links[2], entries[2];
                for (u32 k = 0; k < 2; ++k) {
                    passes = kMore * (k + 1);
                    const u64 linksBefore = g_jitCrossPageLinks, entriesBefore = g_jitRunnerChainEntries;
                    b = Run(mode, code, true, 0x0801, 100000, true);
                    links[k] = g_jitCrossPageLinks - linksBefore;
                    entries[k] = g_jitRunnerChainEntries - entriesBefore;
                    EXPECT_EQ(b.gpr[kRegRbp] & 0xFFFFFFFF, passes * row.sum - row.firstShort);
                }
                EXPECT_EQ(entries[1] - entries[0], kMore * row.counts[s].entries);
                EXPECT_EQ(links[1] - links[0], kMore * row.counts[s].links);
            }
        }
    }
    JitSetDisabled("");
    setup = nullptr;
}

// A callee in another page returns to seven call sites, the return address
// added up each time (MOV EDX, [ESP]; RET): six in the loop's page and one
// in a third page whose return address takes the same slot of the link
// table as the first's. Every return must come back to its own site.
TEST_F(Speed, ReturnsToManyTargetsComeBackToEach) {
    for (Mode mode : {Mode::Paged32, Mode::Long64}) {
        LinkCode c{mode};
        c.Put(Cat({{0xB9}, Le32(9)}));  // MOV ECX, 9
        const u32 top = c.At();
        u64 returns = 0;
        u32 first = 0;
        for (int k = 0; k < 6; ++k) {
            c.Rel32(0xE8, 0x2200);
            if (k == 0) first = c.At();
            returns += c.At();
            c.Put({0x01, 0xD5});  // ADD EBP, EDX
        }
        // The seventh site: a piece whose return address shares the first's
        // slot, and its way back.
        u32 piece = 0x4400;
        while (JitLinkSlotIndex(piece + 5) != JitLinkSlotIndex(first)) ++piece;
        ASSERT_LT(piece, 0x6C00u);
        c.Rel32(0xE9, piece);
        const u32 back = c.At();
        c.DecEcx();
        c.Jnz(top);
        c.Put({0xFA, 0xF4});
        LinkCode p{mode, piece};
        p.Rel32(0xE8, 0x2200);
        p.Put({0x01, 0xD5});
        p.Rel32(0xE9, back);
        returns += piece + 5;
        setup = [this, mode, piece, p](Mode) {
            X86Gpr[kRegRbp] = 0;
            LinkCode callee{mode};
            callee.ReturnAddressToEdx();
            callee.Put({0xC3});
            machine->Load(0x2200, callee.b);
            machine->Load(piece, p.b);
        };
        CompareEverywhere("returns to seven sites", mode, c.b);
        EXPECT_EQ(Run(mode, c.b, true).gpr[kRegRbp], (9 * returns) & 0xFFFFFFFF);
    }
    setup = nullptr;
}

// A slot of the link table filled at CPL 0 does not carry CPL 3 into a
// supervisor page: 64-bit code at CPL 0 jumps through RAX into the page at
// 6000h and back (through RBX) twenty times, SYSRET goes to CPL 3, where the
// same jumps go to a user page at 5000h but the last to 6000h, now
// supervisor only: its fetch faults (the handler halts) as the interpreter
// finds, after nineteen visits of 5000h and none of 6000h at CPL 3.
TEST_F(Speed, LinkTableSlotsKeepTheirPrivilege) {
    constexpr u32 kKernelPage = 0x6000, kUserPage = 0x5000, kTss = 0x4800;
    LinkCode c{Mode::Long64};
    auto jumpThroughRax = [&c](u32 back) {
        c.Put(Cat({{0xBB}, Le32(back)}));  // MOV EBX, back
        c.Put({0xFF, 0xE0});                // JMP RAX
    };
    c.Put(Cat({{0xB9}, Le32(20)}));  // MOV ECX, 20
    const u32 kernelTop = c.At();
    c.Put(Cat({{0xB8}, Le32(kKernelPage)}));
    jumpThroughRax(c.At() + 7);
    c.DecEcx();
    c.Jnz(kernelTop);
    const u32 userStart = c.At() + 5 + 6 + 3;
    c.Put(Cat({{0xB9}, Le32(userStart)}));                // MOV ECX, user (SYSRET's RIP)
    c.Put(Cat({{0x41, 0xBB}, Le32(2)}));                  // MOV R11D, 2 (IF clear)
    c.Put({0x48, 0x0F, 0x07});                            // SYSRETQ
    ASSERT_EQ(c.At(), userStart);
    c.Put(Cat({{0xB9}, Le32(20), {0xBA}, Le32(kKernelPage)}));  // MOV ECX, 20; MOV EDX, 6000h
    const u32 userTop = c.At();
    c.Put(Cat({{0xB8}, Le32(kUserPage), {0x83, 0xF9, 0x01, 0x0F, 0x44, 0xC2}}));  // MOV EAX; CMP ECX, 1; CMOVE EAX, EDX
    jumpThroughRax(c.At() + 7);
    c.DecEcx();
    c.Jnz(userTop);
    c.Put({0xFA, 0xF4});
    setup = [this](Mode) {
        machine->Load(kKernelPage, {0xFF, 0xC5, 0xFF, 0xE3});  // INC EBP; JMP RBX
        machine->Load(kUserPage, {0xFF, 0xC6, 0xFF, 0xE3});    // INC ESI; JMP RBX
        machine->Put<u64>(guest::kPageTables + 0x3000 + 8 * (kKernelPage >> 12), kKernelPage | 3);
        X86Gpr[kRegRbp] = X86Gpr[kRegRsi] = 0;
        X86Msr.efer |= 1;
        X86Msr.star = 0x0018ull << 48;
        X86Tr.Selector = 0x30;
        X86Tr.Base = kTss;
        X86Tr.Limit = 0x67;
        machine->Put<u64>(kTss + 4, 0x7800);
        InstallExceptionHandlers(*machine, Mode::Long64, kLongHandler, kLongIdt);
        machine->Put<u16>(kLongHandler, 0xF4FA);
    };
    CompareEverywhere("jumps into a supervisor page", Mode::Long64, c.b);
    const Outcome o = Run(Mode::Long64, c.b, true);
    EXPECT_EQ(o.gpr[kRegRbp], 20u);
    EXPECT_EQ(o.gpr[kRegRsi], 19u);
    EXPECT_EQ(o.gpr[kRegRsp], 0x7800u - 48);
    setup = nullptr;
}

// A call into another page links through a slot of its site's own, which
// holds while the page keeps its mapping and only for the address it was
// filled for. Rows: half way through a loop the target page is mapped to
// other code (INC EBP; RET, then ADD EBP, 2; RET) and invalidated; a
// routine whose page is mapped at two addresses calls the page behind each
// (the same chain's call goes to INC EBP; RET from the one, to ADD EBP, 2;
// RET from the other); the first row again with a call to a RET in the
// same 1 KB of the target page first, so that after the remapping the
// miss of that call finds the granule running the other page's code before
// the call to the remapped routine looks. Worked by hand: 10 + 2 * 10 and
// 10 * (1 + 2).
// CALL RAX to a target 4 GB + 700h past RIP and its RET as far back run
// the code mapped there, not the decoy that the distance's low dword alone
// would lead to in the calling page.
TEST_F(Speed, CallsAndReturnsMoreThan2GBAwayLookTheirTargetUp) {
    constexpr u64 kFar = 0x100001800;      // mapped onto physical A800h
    constexpr u32 kDecoy = 0x1800;         // where the low dword alone would lead
    constexpr u32 kPd = 0xC000, kPt = 0xD000, kFarPage = 0xA000;
    const u64 far = kFar;
    Bytes code = Cat({{0xB9}, Le32(20)});  // MOV ECX, 20
    const u8 top = static_cast<u8>(code.size());
    code = Cat({code, {0x48, 0xB8}});      // MOV RAX, kFar
    for (int k = 0; k < 8; ++k) code.push_back(static_cast<u8>(far >> (8 * k)));
    code = Cat({code, {0xFF, 0xD0, 0xFF, 0xC9}});  // CALL RAX; DEC ECX
    code = Cat({code, {0x75, static_cast<u8>(top - (code.size() + 2)), 0xFA, 0xF4}});  // JNZ top; CLI; HLT
    setup = [this](Mode) {
        X86Gpr[kRegRbp] = 0;
        std::memset(machine->Ram() + kPd, 0, 0x2000);
        machine->Put<u64>(guest::kPageTables + 0x1000 + 8 * 4, kPd | 7);  // PDPT[4]: 4 GB..5 GB
        machine->Put<u64>(kPd, kPt | 7);
        machine->Put<u64>(kPt + 8 * 1, kFarPage | 7);
        machine->Load(kFarPage + 0x800, {0x83, 0xC5, 0x01, 0xC3});  // ADD EBP, 1; RET
        machine->Load(kDecoy, {0x83, 0xC5, 0x64, 0xC3});            // ADD EBP, 100; RET
    };
    // Without links the chains return to the runner behind each transfer.
    for (const char* off : {"", "links"}) {
        ASSERT_TRUE(JitSetDisabled(off));
        for (const bool translate : {false, true}) {
            const Outcome o = Run(Mode::Long64, code, translate);
            EXPECT_EQ(o.gpr[kRegRbp], 20u) << (translate ? "translated" : "interpreted") << ", off: " << off;
            if (translate) {
                EXPECT_GT(o.chainHeads, 0u);
            }
        }
    }
    ASSERT_TRUE(JitSetDisabled(""));
    setup = nullptr;
}

TEST_F(Speed, ACallIntoAnotherPageFollowsThatPagesMapping) {
    const auto pte = [](u32 linear) { return guest::kPageTables + 0x3000 + 8 * (linear >> 12); };
    const Bytes incRet = {0xFF, 0xC5, 0xC3}, addRet = {0x83, 0xC5, 0x02, 0xC3};
    constexpr u32 kTarget = 0x5000, kOther = 0x6000;
    LinkCode remap{Mode::Long64};
    remap.Put(Cat({{0xB9}, Le32(20), {0xBB}, Le32(kTarget)}));  // MOV ECX, 20; MOV EBX, 5000h
    const u32 remapTop = remap.At();
    remap.Rel32(0xE8, kTarget);                                   // CALL 5000h
    remap.Put({0x83, 0xF9, 0x0B, 0x75, 0x0E});                    // CMP ECX, 11; JNE +14
    remap.Put(Cat({{0xB8}, Le32(pte(kTarget)), {0xC7, 0x00}, Le32(kOther | 3)}));  // MOV EAX, pte; MOV [RAX], 6003h
    remap.Put({0x0F, 0x01, 0x3B});                                // INVLPG [RBX]
    remap.DecEcx();
    remap.Jnz(remapTop);
    remap.Put({0xFA, 0xF4});
    LinkCode granule{Mode::Long64};
    granule.Put(Cat({{0xB9}, Le32(20), {0xBB}, Le32(kTarget)}));  // MOV ECX, 20; MOV EBX, 5000h
    const u32 granuleTop = granule.At();
    granule.Rel32(0xE8, kTarget + 0x100);                           // CALL 5100h (RET)
    granule.Rel32(0xE8, kTarget);                                   // CALL 5000h
    granule.Put({0x83, 0xF9, 0x0B, 0x75, 0x0E});                    // CMP ECX, 11; JNE +14
    granule.Put(Cat({{0xB8}, Le32(pte(kTarget)), {0xC7, 0x00}, Le32(kOther | 3)}));
    granule.Put({0x0F, 0x01, 0x3B});                                // INVLPG [RBX]
    granule.DecEcx();
    granule.Jnz(granuleTop);
    granule.Put({0xFA, 0xF4});
    // The routine at 20000h (mapped at 22000h too): CALL the next page; RET.
    constexpr u32 kRoutine = 0x20000, kAlias = 0x22000;
    LinkCode alias{Mode::Long64};
    alias.Put(Cat({{0xB9}, Le32(10)}));  // MOV ECX, 10
    const u32 aliasTop = alias.At();
    alias.Rel32(0xE8, kRoutine);
    alias.Rel32(0xE8, kAlias);
    alias.DecEcx();
    alias.Jnz(aliasTop);
    alias.Put({0xFA, 0xF4});
    LinkCode routine{Mode::Long64, kRoutine};
    routine.Rel32(0xE8, kRoutine + 0x1000);
    routine.Put({0xC3});
    struct Row {
        const char* name;
        Bytes code;
        std::function<void()> map;
    };
    const Row rows[] = {
        {"a call whose target page is mapped anew", remap.b,
         [&] {
             machine->Load(kTarget, incRet);
             machine->Load(kOther, addRet);
             machine->Put<u64>(pte(kTarget), kTarget | 3);
         }},
        {"a call whose target page is mapped anew, behind a call into the same 1 KB", granule.b,
         [&] {
             machine->Load(kTarget, incRet);
             machine->Load(kOther, addRet);
             machine->Load(kTarget + 0x100, {0xC3});
             machine->Load(kOther + 0x100, {0xC3});
             machine->Put<u64>(pte(kTarget), kTarget | 3);
         }},
        {"one routine at two addresses", alias.b,
         [&] {
             machine->Load(kRoutine, routine.b);
             machine->Load(kRoutine + 0x1000, incRet);
             machine->Load(kAlias + 0x1000, addRet);
             machine->Put<u64>(pte(kAlias), kRoutine | 3);
         }},
    };
    for (const Row& r : rows) {
        setup = [&r](Mode) {
            r.map();
            X86Gpr[kRegRbp] = 0;
        };
        CompareEverywhere(r.name, Mode::Long64, r.code);
        EXPECT_EQ(Run(Mode::Long64, r.code, true).gpr[kRegRbp], 30u) << r.name;
    }
    setup = nullptr;
}

// Links around interrupts and faults: a request raised while IF is clear
// (a port write) stays pending while a real-mode loop calls into another
// 1 KB page and returns, its chains linking as the runner would go on, and
// is taken behind the STI after the loop (the recording handler stores the
// registers it finds); a call whose target page is made not present and
// invalidated before each call, so that the link to it finds a page fault
// (the handler marks the page present again and counts).
TEST_F(Speed, LinksStopForRequestsAndFaultsAtTheirTargets) {
    // Real mode: CLI; OUT 80h, AL; MOV CX, 20; top: CALL 2200h; ADD BP, DX;
    // DEC CX; JNZ top; STI; NOP; INC BP; CLI; HLT. MOV DX, 3; RET at 2200h.
    const u32 top = kCode + 6;
    const Bytes code = Cat({{0xFA, 0xE6, 0x80, 0xB9}, Le16(20), {0xE8}, Le16(0x2200 - (top + 3)),
                            {0x01, 0xD5, 0x49, 0x75, static_cast<u8>(top - (top + 8)), 0xFB, 0x90, 0x45, 0xFA, 0xF4}});
    setup = [this](Mode) {
        X86Gpr[kRegRbp] = 0;
        machine->Load(0x2200, {0xBA, 0x03, 0x00, 0xC3});
        RowHandlers(0x20, true);
    };
    CompareEverywhere("a request waiting behind CLI", Mode::Real, code, {1, 7, 100000}, false);
    // Worked by hand: the handler ran once, after the loop and its NOP.
    const Outcome o = Run(Mode::Real, code, true);
    EXPECT_EQ(machine->acknowledged, 1u);
    EXPECT_EQ(o.gpr[kRegRbp] & 0xFFFF, 61u);
    EXPECT_EQ(machine->Get<u16>(0x3014), 0u);  // CX as the handler found it
    // The same with the loop going back to its own head: CLI; OUT 80h, AL;
    // MOV CX, 30; top: ADD BP, 2; MOV [3020h], BP; DEC CX; JNZ top; STI;
    // NOP; INC BP; CLI; HLT.
    const Bytes self = Cat({{0xFA, 0xE6, 0x80, 0xB9}, Le16(30),
                            {0x83, 0xC5, 0x02, 0x89, 0x2E, 0x20, 0x30, 0x49, 0x75, static_cast<u8>(-10), 0xFB, 0x90,
                             0x45, 0xFA, 0xF4}});
    CompareEverywhere("a loop back with a request waiting behind CLI", Mode::Real, self, {1, 7, 100000}, false);
    // Worked by hand: 30 passes of 2, the handler once after the NOP, then 1.
    const Outcome looped = Run(Mode::Real, self, true);
    EXPECT_EQ(machine->acknowledged, 1u);
    EXPECT_EQ(looped.gpr[kRegRbp] & 0xFFFF, 61u);
    EXPECT_EQ(machine->Get<u16>(0x3020), 60u);
    EXPECT_EQ(machine->Get<u16>(0x3014), 0u);
    // Paged: AND dword [pte], ~1; INVLPG [2200h]; CALL 2200h; ADD EBP, EDX.
    // The #PF handler at 1800h: OR dword [pte], 1; INC ESI; drops the error
    // code; IRET.
    constexpr u32 kHandler = 0x1800, kFaultIdt = 0x600;
    for (Mode mode : {Mode::Paged32, Mode::Long64}) {
        const bool wide = mode == Mode::Long64;
        const u32 pte = wide ? guest::kPageTables + 0x3000 + 8 * 2 : guest::kPageTables + 0x1000 + 4 * 2;
        // Loop() puts the body behind its MOV ECX.
        LinkCode c{mode, kCode + 5};
        c.Put(wide ? Cat({{0x81, 0x24, 0x25}, Le32(pte), Le32(~1u)}) : Cat({{0x81, 0x25}, Le32(pte), Le32(~1u)}));
        c.Put(wide ? Cat({{0x0F, 0x01, 0x3C, 0x25}, Le32(0x2200)}) : Cat({{0x0F, 0x01, 0x3D}, Le32(0x2200)}));
        c.Rel32(0xE8, 0x2200);
        c.Put({0x01, 0xD5});
        const Bytes handler = wide ? Cat({{0x81, 0x0C, 0x25}, Le32(pte), Le32(1), {0xFF, 0xC6, 0x48, 0x83, 0xC4, 0x08, 0x48, 0xCF}})
                                   : Cat({{0x81, 0x0D}, Le32(pte), Le32(1), {0x46, 0x83, 0xC4, 0x04, 0xCF}});
        setup = [this, mode, handler](Mode) {
            X86Gpr[kRegRbp] = 0;
            X86Gpr[kRegRsi] = 0;
            machine->Load(0x2200, {0xBA, 0x03, 0x00, 0x00, 0x00, 0xC3});
            machine->Load(kHandler, handler);
            SetExceptionVector(*machine, mode, 14, kHandler, kFaultIdt);
            X86IdtrBase = kFaultIdt;
            X86IdtrLimit = (mode == Mode::Long64 ? 16 : 8) * 32 - 1;
        };
        const Bytes code = Loop(mode, c.b, 10);
        CompareEverywhere("a page fault at the call's target", mode, code);
        const Outcome o = Run(mode, code, true);
        EXPECT_EQ(o.gpr[kRegRbp], 30u);
        EXPECT_EQ(o.gpr[kRegRsi], 10u);
    }
    setup = nullptr;
}

// More code pages than the code cache has records: a loop calls 56
// functions, each in a 1 KB page of its own (MOV EDX, k + 1; RET), so that
// every pass binds records to other pages again. A link must never enter
// a record's chains from before it was bound again.
TEST_F(Speed, RecordsBoundAgainUnderLinksAreLookedUpAgain) {
    constexpr u32 kFunctions = 56, kFirst = 0x20000;
    for (Mode mode : {Mode::Paged32, Mode::Long64}) {
        const Bytes body = [&] {
            // Loop() puts the body behind its MOV ECX.
            LinkCode c{mode, kCode + 5};
            for (u32 k = 0; k < kFunctions; ++k) {
                c.Rel32(0xE8, kFirst + 0x400 * k);
                c.Put({0x01, 0xD5});
            }
            return c.b;
        }();
        setup = [this](Mode) {
            X86Gpr[kRegRbp] = 0;
            for (u32 k = 0; k < kFunctions; ++k) machine->Load(kFirst + 0x400 * k, Cat({{0xBA}, Le32(k + 1), {0xC3}}));
        };
        // Links from the third pass on, to records bound again since.
        const Bytes code = Loop(mode, body, 6);
        // The sets with links and without (each run binds every record a
        // few times over).
        CompareEverywhere("calls into 56 pages", mode, code, {100000}, true,
                          {"all on", "links alone", "link-table on links", "direct-links on links", "all off"});
        // Worked by hand: 1 + ... + 56 a pass.
        EXPECT_EQ(Run(mode, code, true).gpr[kRegRbp], 6u * (kFunctions * (kFunctions + 1) / 2));
    }
    setup = nullptr;
}

// A chain entered after the code page's Accessed bit was cleared and the
// page invalidated walks the tables again, as the interpreter's fetch does:
// each pass clears the bit of the code's PTE, INVLPGs the code page, then
// reads the PTE back (the next chain's entry set the bit again).
TEST_F(Speed, AChainEnteredAfterAnInvalidationMarksItsCodePageAccessedAgain) {
    const u32 pte32 = guest::kPageTables + 0x1000 + 4 * 1, pte64 = guest::kPageTables + 0x3000 + 8 * 1;
    const Bytes paged = Cat({{0x81, 0x25}, Le32(pte32), Le32(~0x20u),  // AND dword [pte], ~20h
                             {0x0F, 0x01, 0x3D}, Le32(kCode),          // INVLPG [code]
                             {0x8B, 0x05}, Le32(pte32),                // MOV EAX, [pte]
                             {0x01, 0xC5}});                           // ADD EBP, EAX
    const Bytes wide = {0x41, 0x81, 0x22, 0xDF, 0xFF, 0xFF, 0xFF,  // AND dword [R10], ~20h
                        0x41, 0x0F, 0x01, 0x3B,                    // INVLPG [R11]
                        0x41, 0x8B, 0x02,                          // MOV EAX, [R10]
                        0x01, 0xC5};                               // ADD EBP, EAX
    setup = [pte64](Mode) {
        X86Gpr[kRegRbp] = 0;
        X86Gpr[10] = pte64;
        X86Gpr[11] = kCode;
    };
    CompareEverywhere("Accessed again", Mode::Paged32, Loop(Mode::Paged32, paged, 10));
    CompareEverywhere("Accessed again", Mode::Long64, Loop(Mode::Long64, wide, 10));
    // Worked by hand: each pass reads the PTE with the bit set again.
    const Outcome o = Run(Mode::Paged32, Loop(Mode::Paged32, paged, 10), true);
    EXPECT_EQ(o.gpr[kRegRbp], 10u * (0x1000 | 0x27));
    setup = nullptr;
}

// ---- memory and calls inside a block

TEST_F(Speed, MemoryInstructionsStandInsideTheirBlock) {
    // ADD AX,DX; ADD [BX],AX; ADD AX,DX; MOV DX,[BX+2]; ADD AX,DX; DEC CX;
    // JNZ make one block: the branch stands last in it.
    ASSERT_TRUE(JitSetDisabled(""));
    u32 top = 0;
    const Bytes code = Loop(Mode::Real, {0x01, 0xD0, 0x01, 0x07, 0x01, 0xD0, 0x8B, 0x57, 0x02, 0x01, 0xD0}, 3, &top);
    const Outcome a = Run(Mode::Real, code, false);
    const Outcome b = Run(Mode::Real, code, true);
    EXPECT_EQ(Diff(a, b), "");
    ASSERT_TRUE(IsHead(top));
    EXPECT_EQ(Entry(top).Length, 16);
    for (u32 k : {2u, 4u, 6u, 9u, 11u, 12u}) {
        EXPECT_EQ(Entry(top + k).Link, &Entry(top)) << k;
        EXPECT_EQ(Entry(top + k).Length, 1) << k;
    }
}

TEST_F(Speed, AFaultOnTheThirdMemoryInstructionRestartsThereWithEarlierStoresDoneOnce) {
    // ADD [BX], 1; ADD [BX+2], 1; MOV AX, [SI] with SI = FFFFh (a word
    // past the segment's end: #GP); the handler points SI at the data and
    // returns to the MOV, which then reads.
    const Bytes body = {0x83, 0x07, 0x01,        // ADD word [BX], 1
                        0x83, 0x47, 0x02, 0x01,  // ADD word [BX+2], 1
                        0x8B, 0x04,              // MOV AX, [SI]
                        0x03, 0xE8,              // ADD BP, AX
                        0xFA, 0xF4};             // CLI; HLT
    const u32 handler = 0x1300;
    setup = [this, handler](Mode) {
        InstallExceptionHandlers(*machine, Mode::Real, handler, 0);
        machine->Load(handler, {0xBE, 0x40, 0x30, 0xCF});  // MOV SI, 0x3040; IRET
        X86Gpr[kRegRsi] = 0xFFFF;
        X86Gpr[kRegRbp] = 0;
    };
    CompareEverywhere("fault restart", Mode::Real, body);
    // Worked by hand: each ADD ran once.
    const Outcome o = Run(Mode::Real, body, true);
    EXPECT_EQ(o.data[0] | o.data[1] << 8, (0x37 | 0xD4 << 8) + 1);
    EXPECT_EQ(o.data[2] | o.data[3] << 8, (0x71 | 0x0E << 8) + 1);
    setup = nullptr;
}

TEST_F(Speed, ASlowPathStoreThatCutsItsOwnChainStopsBeforeTheNextInstruction) {
    // Each pass stores a new immediate into the next instruction (MOV DL,
    // imm8) of the same block, then adds DL up.
    const u32 loopTop = kCode + 3;
    const u32 immediate = loopTop + 3 + 1;  // behind MOV [moffs], AL: B2 ib
    const Bytes body = Cat({{0xA2}, Le16(immediate),  // MOV [imm], AL
                            {0xB2, 0x00},             // MOV DL, 0 (rewritten)
                            {0x00, 0xD6},             // ADD DH, DL
                            {0xFE, 0xC0}});           // INC AL
    setup = [](Mode) { X86Gpr[kRegRax] = 5; X86Gpr[kRegRdx] = 0; };
    CompareEverywhere("own cut", Mode::Real, Loop(Mode::Real, body, 10));
    setup = nullptr;
}

TEST_F(Speed, FlagReadersBehindASlowPathAccessSeeTheFlagsOfTheInstructionBefore) {
    // ADD AL,35h changes AL on every pass; a memory instruction makes the
    // flags (a compare or a test with a load, whose flags the host flags
    // still hold behind its slow path; an add into memory or into the ADD's
    // immediate, which cuts the chain) and the reader behind it puts its
    // results into SI and BP. The generic accessors take every access's
    // slow path.
    struct Middle {
        const char* name;
        Bytes real, long64;
    };
    const std::vector<Middle> middles = {
        {"a compare with a load", {0x3B, 0x05}, {0x48, 0x3B, 0x07}},                 // CMP AX,[DI] / CMP RAX,[RDI]
        {"a test with a load", {0x85, 0x45, 0x02}, {0x48, 0x85, 0x47, 0x08}},       // TEST [DI+2],AX / TEST [RDI+8],RAX
        {"an add into memory", {0x01, 0x45, 0x02}, {0x48, 0x01, 0x47, 0x08}},       // ADD [DI+2],AX / ADD [RDI+8],RAX
        {"an add into the code", Cat({{0x00, 0x06}, Le16(kCode + 3 + 1)}),          // ADD [imm16],AL
         {0x00, 0x05, 0xF9, 0xFF, 0xFF, 0xFF}},                                     // ADD [RIP-7],AL
    };
    struct Reader {
        const char* name;
        Bytes real, long64;
    };
    const std::vector<Reader> readers = {
        {"Jcc", {0x72, 0x01, 0x45, 0x70, 0x01, 0x46},  // JC +1; INC BP; JO +1; INC SI
         {0x72, 0x03, 0x48, 0xFF, 0xC5, 0x70, 0x03, 0x48, 0xFF, 0xC6}},
        {"CMOVcc and SETcc", {0x0F, 0x42, 0xE8, 0x0F, 0x9A, 0xC3, 0x01, 0xDE},  // CMOVB BP,AX; SETP BL; ADD SI,BX
         {0x48, 0x0F, 0x42, 0xE8, 0x0F, 0x9A, 0xC3, 0x48, 0x01, 0xDE}},
        {"ADC", {0x11, 0xC6}, {0x48, 0x11, 0xC6}},                               // ADC SI,AX
        {"PUSHF", {0x9C, 0x5B, 0x01, 0xDE}, {0x9C, 0x5B, 0x48, 0x01, 0xDE}},  // PUSHF; POP BX; ADD SI,BX
    };
    const Bytes add = {0x04, 0x35};  // ADD AL,35h
    for (Mode mode : {Mode::Real, Mode::Long64}) {
        for (const Middle& m : middles) {
            for (const Reader& r : readers) {
                const bool wide = mode == Mode::Long64;
                CompareEverywhere(std::string(m.name) + " before " + r.name + " in " + guest::ModeName(mode), mode,
                                  Loop(mode, Cat({add, wide ? m.long64 : m.real, wide ? r.long64 : r.real}), 9));
            }
        }
    }
}

TEST_F(Speed, FlagsOfARegisterOperationBeforeALoadReachTheReadersBehindIt) {
    // ADD EBP,3579h changes EBP on every pass; the operation on EBX and EBP
    // (or an immediate) computes the flags, a load follows (its hit, or its
    // slow path with the generic accessors), then the flags' readers: JC,
    // ADC and PUSHF, their results added into ESI.
    struct Row {
        const char* name;
        Bytes op;
        bool long64 = false;
    };
    const std::vector<Row> rows = {
        {"ADD EBX,EBP", {0x01, 0xEB}},
        {"SUB EBX,EBP", {0x29, 0xEB}},
        {"CMP EBX,EBP", {0x39, 0xEB}},
        {"TEST EBX,EBP", {0x85, 0xEB}},
        {"AND EBX,EBP", {0x21, 0xEB}},
        {"XOR BL,AL", {0x30, 0xC3}},
        {"OR BL,BH (a high byte)", {0x08, 0xFB}},
        {"INC EBX", {0xFF, 0xC3}},
        {"DEC BX", {0x66, 0xFF, 0xCB}},
        {"NEG EBX", {0xF7, 0xDB}},
        {"ADD EBX,7Fh", {0x83, 0xC3, 0x7F}},
        {"CMP BX,1234h", {0x66, 0x81, 0xFB, 0x34, 0x12}},
        {"SUB EBP,EBP", {0x29, 0xED}},
        {"SUB RBX,RBP", {0x48, 0x29, 0xEB}, true},
        {"CMP RBP,7FFFFFFFh", {0x48, 0x81, 0xFD, 0xFF, 0xFF, 0xFF, 0x7F}, true},
    };
    const Bytes change = {0x81, 0xC5, 0x79, 0x35, 0x00, 0x00};  // ADD EBP,3579h
    const Bytes load = {0x8B, 0x07};                            // MOV EAX,[EDI]
    const Bytes readers = {0x72, 0x02, 0xFF, 0xC6,              // JC +2; INC ESI
                           0x11, 0xC6,                          // ADC ESI,EAX
                           0x9C, 0x5A, 0x01, 0xD6};             // PUSHF; POP EDX; ADD ESI,EDX
    for (const Row& r : rows) {
        for (Mode mode : {Mode::Protected32, Mode::Paged32, Mode::Long64}) {
            if (r.long64 && mode != Mode::Long64) continue;
            CompareEverywhere(std::string(r.name) + " in " + guest::ModeName(mode), mode,
                              Loop(mode, Cat({change, r.op, load, readers}), 9));
            if (HasFatalFailure()) return;
        }
    }
}

TEST_F(Speed, ConditionalBranchesOutOfTheChainLeaveItWhileItGoesOnBehindThem) {
    // 64-bit loop bodies whose conditional branches go forward past code
    // the chain then holds (taken in the last passes only, so not in the
    // pass that builds the chain), back to the loop's head, back into the
    // chain's own code, or twice around a store; ADD AL,35h gives the
    // backward ones other outcomes on each pass. The chain at the loop's
    // head goes on behind a branch out of it: it is longer than with the
    // branches ending it.
    struct Row {
        const char* name;
        Bytes body;
        bool longer;
    };
    const std::vector<Row> rows = {
        {"forward past the rest",
         {0x04, 0x35,              // ADD AL,35h
          0x83, 0xF9, 0x03,        // CMP ECX,3
          0x72, 0x06,              // JB skip
          0x48, 0x01, 0xC6,        // ADD RSI,RAX
          0x48, 0x31, 0xF5,        // XOR RBP,RSI
          0x48, 0x83, 0xC7, 0x01}, // skip: ADD RDI,1
         true},
        {"rel32 forward",
         {0x04, 0x35,                          // ADD AL,35h
          0x83, 0xF9, 0x05,                    // CMP ECX,5
          0x0F, 0x82, 0x03, 0x00, 0x00, 0x00,  // JB +3
          0x48, 0xFF, 0xC5,                    // INC RBP
          0x48, 0x01, 0xC6},                   // ADD RSI,RAX
         true},
        {"back to the head",
         {0x04, 0x35,        // top: ADD AL,35h
          0x48, 0xFF, 0xC6,  // INC RSI
          0xA8, 0x03,        // TEST AL,3
          0x74, 0xF7,        // JZ top
          0x48, 0x01, 0xC5}, // ADD RBP,RAX
         true},
        {"back into the chain",
         {0x04, 0x35,        // ADD AL,35h
          0x04, 0x07,        // mid: ADD AL,7
          0x48, 0xFF, 0xC6,  // INC RSI
          0xA8, 0x10,        // TEST AL,10h
          0x75, 0xF7,        // JNZ mid
          0x48, 0x01, 0xC5}, // ADD RBP,RAX
         false},
        {"two around a store",
         {0x04, 0x35,              // ADD AL,35h
          0x83, 0xF9, 0x03,        // CMP ECX,3
          0x72, 0x0C,              // JB s1
          0x48, 0x89, 0x47, 0x08,  // MOV [RDI+8],RAX
          0x83, 0xF9, 0x06,        // CMP ECX,6
          0x72, 0x07,              // JB s2
          0x48, 0x01, 0xC6,        // ADD RSI,RAX
          0x48, 0x83, 0xC5, 0x01,  // s1: ADD RBP,1
          0x48, 0xFF, 0xC2},       // s2: INC RDX
         true},
    };
    for (const Row& r : rows) {
        u32 top = 0;
        const Bytes code = Loop(Mode::Long64, r.body, 40, &top);
        CompareEverywhere(r.name, Mode::Long64, code);
        u32 length[2] = {};
        for (int off = 0; off < 2; ++off) {
            ASSERT_TRUE(JitSetDisabled(off ? "side-exits" : ""));
            X86ForceGenericAccessors = 0;
            Run(Mode::Long64, code, true);
            ASSERT_TRUE(IsHead(top)) << r.name;
            length[off] = Entry(top).Length;
        }
        if (r.longer) {
            EXPECT_GT(length[0], length[1]) << r.name;
        } else {
            EXPECT_EQ(length[0], length[1]) << r.name;
        }
    }
}

TEST_F(Speed, AnInterruptRaisedByAPortWriteInABlockIsTakenWhereTheInterpreterTakesIt) {
    const u32 handler = 0x1300;
    const Bytes body = {0x89, 0x07,        // MOV [BX], AX
                        0xE6, 0x80,        // OUT 80h, AL: raises the request
                        0x01, 0x47, 0x02,  // ADD [BX+2], AX
                        0x40};             // INC AX
    setup = [this, handler](Mode mode) {
        ASSERT_TRUE(machine->GetPortSpace()->SetWriteHandler(0x80, machine.get(), RaisingPort));
        if (mode == Mode::Real) {
            machine->Put<u32>(4 * 0x20, handler);
        }
        machine->Load(handler, {0x83, 0xC5, 0x01, 0xCF});  // ADD BP, 1; IRET
        X86Rflags |= 0x200;
    };
    CompareEverywhere("port interrupt", Mode::Real, Loop(Mode::Real, body, 6), {1, 100000});
    setup = nullptr;
}

// ---- links between chains

TEST_F(Speed, ALinkedLoopStopsOnBudgetAtTheInterpretersCycle) {
    const Bytes loopBody = {0x01, 0xC6,  // ADD SI, AX
                            0x31, 0xF0,  // XOR AX, SI
                            0x89, 0x45, 0x10};  // MOV [DI+0x10], AX
    for (Mode mode : {Mode::Real, Mode::Protected32}) {
        const Bytes code = Loop(mode, loopBody, 1000000);
        for (const MechanismSet& set : MechanismSets()) {
            ASSERT_TRUE(JitSetDisabled(set.off));
            for (i32 budget : {5000, 77777, 250001}) {
                SCOPED_TRACE(std::string(set.name) + " in " + guest::ModeName(mode) + ", budget " +
                             std::to_string(budget));
                const Slice a = RunOneSlice(mode, code, false, budget);
                const Slice b = RunOneSlice(mode, code, true, budget);
                EXPECT_EQ(a.rcx, b.rcx);
                EXPECT_EQ(a.rip, b.rip);
                EXPECT_EQ(a.consumed, b.consumed);
            }
        }
        cycleLimit = 100000000;
        for (const char* off : {"", kJitSpeedMechanismsOff}) {
            ASSERT_TRUE(JitSetDisabled(off));
            Compare(std::string("long loop, off: ") + off, mode, code);
        }
    }
}

TEST_F(Speed, AStoreIntoTheLoopHeadWhileItRunsUnlinksIt) {
    // The loop's first instruction, ADD BP, imm16, gets a new immediate on
    // every pass from a store at the loop's end.
    const u32 loopTop = kCode + 3;
    const Bytes body = Cat({{0x81, 0xC5, 0x01, 0x00},   // ADD BP, imm16 (rewritten)
                            {0x40},                     // INC AX
                            {0xA3}, Le16(loopTop + 2)});  // MOV [imm16 of the ADD], AX
    setup = [](Mode) { X86Gpr[kRegRbp] = 0; X86Gpr[kRegRax] = 0x10; };
    CompareEverywhere("head store", Mode::Real, Loop(Mode::Real, body, 25));
    setup = nullptr;
}

// Loops back to their head whose accesses sit at constant offsets (the
// whole-machine loop's shape), each row compared everywhere: constant
// stores and loads of each width and form beside the 1 KB granule's and
// the 64 KB segment's ends, a fault there, a store into the loop's own
// code, a data segment reloaded every pass so that the same offsets miss,
// and interrupts that arrive between slices while the loop runs.
TEST_F(Speed, LoopsBackToTheirHeadWithAccessesAtConstantOffsetsAreTheInterpreters) {
    struct Row {
        const char* name;
        Bytes body;
        u32 passes;
        bool interrupts;  // requests at cycles 300, 1111 and 2500, IF set
        bool faultHalts = false;  // #GP's handler halts instead of stepping over
    };
    const u32 loopTop = kCode + 3;
    const std::vector<Row> rows = {
        {"the machine loop", {0x66, 0x01, 0xD8,                    // ADD EAX, EBX
                              0x66, 0x31, 0xC2,                    // XOR EDX, EAX
                              0x66, 0xD1, 0xC2,                    // ROL EDX, 1
                              0x66, 0x89, 0x16, 0x00, 0x30,        // MOV [3000h], EDX
                              0x66, 0x8B, 0x36, 0x00, 0x30,        // MOV ESI, [3000h]
                              0x66, 0x01, 0xF3},                   // ADD EBX, ESI
         60, false},
        {"bytes, words and the accumulator forms",
         {0x88, 0x16, 0x04, 0x30,  // MOV [3004h], DL
          0x8A, 0x26, 0x04, 0x30,  // MOV AH, [3004h]
          0x89, 0x1E, 0x06, 0x30,  // MOV [3006h], BX
          0x8B, 0x36, 0x07, 0x30,  // MOV SI, [3007h]
          0xA3, 0x08, 0x30,        // MOV [3008h], AX
          0xA0, 0x0B, 0x30,        // MOV AL, [300Bh]
          0x03, 0x1E, 0x10, 0x30,  // ADD BX, [3010h]
          0x01, 0xF0,              // ADD AX, SI
          0x42},                   // INC DX
         40, false},
        {"the granule's and the segment's last bytes",
         {0x66, 0x89, 0x16, 0xFC, 0x33,  // MOV [33FCh], EDX: the granule's last dword
          0x66, 0x8B, 0x3E, 0xFD, 0x33,  // MOV EDI, [33FDh]: into the next granule
          0x89, 0x3E, 0xFE, 0x33,        // MOV [33FEh], DI
          0x89, 0x16, 0xF0, 0x0F,        // MOV [0FF0h], DX: fills the granule's record
          0x66, 0x89, 0x16, 0xFE, 0x0F,  // MOV [0FFEh], EDX: half into the code's granule
          0x8B, 0x36, 0xFE, 0xFF,        // MOV SI, [FFFEh]
          0x66, 0x03, 0x06, 0xFC, 0xFF,  // ADD EAX, [FFFCh]
          0x66, 0x01, 0xFA,              // ADD EDX, EDI
          0x01, 0xF0},                   // ADD AX, SI
         30, false},
        {"a word past the segment's end faults",
         {0x45,                    // INC BP
          0x8B, 0x36, 0xFF, 0xFF,  // MOV SI, [FFFFh]: #GP, the handler steps over it
          0x01, 0xF0},             // ADD AX, SI
         12, false},
        {"a store into the loop's own code",
         Cat({{0x88, 0x06}, Le16(loopTop + 4 + 2),  // MOV [imm8 of the ADD], AL
              {0x80, 0xC2, 0x00},                   // ADD DL, imm8 (rewritten)
              {0xFE, 0xC0}}),                       // INC AL
         20, false},
        {"a data segment reloaded every pass",
         {0x8C, 0xD8,              // MOV AX, DS
          0x35, 0x00, 0x02,        // XOR AX, 200h
          0x8E, 0xD8,              // MOV DS, AX
          0x89, 0x16, 0x00, 0x12,  // MOV [1200h], DX: the code page or 3200h
          0x8B, 0x36, 0x00, 0x12,  // MOV SI, [1200h]
          0x01, 0xF3,              // ADD BX, SI
          0x42},                   // INC DX
         16, false},
        {"a loop of two blocks (sixteen instructions end the first)",
         Cat({{0x01, 0xD8, 0x11, 0xC2, 0x01, 0xD8, 0x11, 0xC2, 0x01, 0xD8, 0x11, 0xC2, 0x01, 0xD8, 0x11, 0xC2,
               0x01, 0xD8, 0x11, 0xC2, 0x01, 0xD8, 0x11, 0xC2, 0x01, 0xD8, 0x11, 0xC2, 0x01, 0xD8, 0x11, 0xC2},
              {0x66, 0x89, 0x16, 0x00, 0x30, 0x43}}),  // (ADD AX,BX; ADC DX,AX) x8; MOV [3000h], EDX; INC BX
         25, false},
        {"a fault that halts in the last pass, before it writes a register it writes whole",
         {0x66, 0x01, 0xD8,              // ADD EAX, EBX
          0x89, 0xCF,                    // MOV DI, CX
          0x4F,                          // DEC DI
          0xF7, 0xDF,                    // NEG DI
          0x19, 0xFF,                    // SBB DI, DI
          0xF7, 0xD7,                    // NOT DI: FFFFh in the last pass, else 0
          0x8B, 0x85, 0x00, 0x00,        // MOV AX, [DI+0]: #GP there, to a handler that halts
          0x66, 0x8B, 0x36, 0x00, 0x30,  // MOV ESI, [3000h]: RSI zero-extended
          0x66, 0x01, 0xF3},             // ADD EBX, ESI
         20, false, true},
        {"a fault that halts in a POP to memory, whose stack pointer is restored whole",
         {0x89, 0xCF,              // MOV DI, CX
          0x4F,                    // DEC DI
          0xF7, 0xDF,              // NEG DI
          0x19, 0xFF,              // SBB DI, DI
          0xF7, 0xD7,              // NOT DI: FFFFh in the last pass, else 0
          0x81, 0xCF, 0x00, 0x30,  // OR DI, 3000h
          0x89, 0xE6,              // MOV SI, SP
          0x50,                    // PUSH AX
          0x8F, 0x05,              // POP [DI]: a word at FFFFh, #GP, in the last pass
          0x01, 0xF0},             // ADD AX, SI
         20, false, true},
        {"interrupts while it runs",
         {0x66, 0x01, 0xD8,              // ADD EAX, EBX
          0x66, 0x89, 0x06, 0x00, 0x30,  // MOV [3000h], EAX
          0x66, 0x8B, 0x16, 0x00, 0x30,  // MOV EDX, [3000h]
          0x66, 0x01, 0xD3},             // ADD EBX, EDX
         400, true},
    };
    const u32 handler = 0x1300;
    for (const Row& r : rows) {
        setup = [this, &r, handler](Mode) {
            X86Gpr[kRegRax] = 0x1234;
            X86Gpr[kRegRbx] = 0x12345;
            X86Gpr[kRegRdx] = 0x0101;
            X86Gpr[kRegRbp] = 0;
            // An upper half only a whole write clears.
            X86Gpr[kRegRsi] |= 0x5A5A5A5A00000000ull;
            X86Gpr[kRegRsp] |= 0xA5A5A5A500000000ull;
            // #GP's handler steps over the 4-byte MOV or halts; the timer's
            // adds to BP.
            SetExceptionVector(*machine, Mode::Real, 13, handler, 0);
            if (r.faultHalts) {
                machine->Load(handler, {0xFA, 0xF4});  // CLI; HLT
            } else {
                machine->Load(handler, {0x55, 0x89, 0xE5, 0x83, 0x46, 0x02, 0x04,  // PUSH BP; MOV BP,SP; ADD word [BP+2],4
                                        0x5D, 0xCF});                              // POP BP; IRET
            }
            SetExceptionVector(*machine, Mode::Real, 0x20, handler + 0x20, 0);
            machine->Load(handler + 0x20, {0x45, 0xCF});  // INC BP; IRET
            if (r.interrupts) {
                X86Rflags |= 0x200;
                for (u64 at : {300u, 1111u, 2500u}) machine->requests.push_back({0x20, at});
            }
        };
        CompareEverywhere(r.name, Mode::Real, Loop(Mode::Real, r.body, r.passes), {1, 7, 100000}, !r.interrupts);
    }
    setup = nullptr;
}

// A loop back goes on in the body with the registers the pass changed
// still in the host when the body counts them as changed: a fault in the
// last pass, before the pass writes them again, finds them whole, the
// upper halves of 64-bit code among them (the #GP halts).
TEST_F(Speed, ALoopBackCarriesTheRegistersItChangedIntoTheBody) {
    const Bytes body = {0x48, 0x01, 0xD8,        // ADD RAX, RBX
                        0x48, 0x89, 0xCF,        // MOV RDI, RCX
                        0x48, 0xFF, 0xCF,        // DEC RDI
                        0x48, 0xF7, 0xDF,        // NEG RDI
                        0x48, 0x19, 0xFF,        // SBB RDI, RDI
                        0x48, 0xF7, 0xD7,        // NOT RDI: all ones in the last pass, else 0
                        0x48, 0xC1, 0xE7, 0x3F,  // SHL RDI, 63: not canonical in the last pass
                        0x48, 0x8B, 0x17,        // MOV RDX, [RDI]: #GP there
                        0x48, 0x89, 0xC6,        // MOV RSI, RAX: RSI whole
                        0x48, 0x01, 0xF3};       // ADD RBX, RSI
    setup = [this](Mode) {
        InstallExceptionHandlers(*machine, Mode::Long64, kLongHandler, kLongIdt);
        machine->Put<u16>(kLongHandler, 0xF4FA);
        X86Gpr[kRegRbx] = 0x0123456789ABCDEFull;
    };
    CompareEverywhere("whole registers into the body", Mode::Long64, Loop(Mode::Long64, body, 30));
    setup = nullptr;
}

// With the hits of constant offsets on, the machine loop's store and load
// take an inline hit on nearly every pass.
TEST_F(Speed, TheMachineLoopsConstantStoreAndLoadHitInline) {
    const Bytes body = {0x66, 0x01, 0xD8, 0x66, 0x31, 0xC2, 0x66, 0xD1, 0xC2,  // ADD EAX,EBX; XOR EDX,EAX; ROL EDX,1
                        0x66, 0x89, 0x16, 0x00, 0x30,                          // MOV [3000h], EDX
                        0x66, 0x8B, 0x36, 0x00, 0x30,                          // MOV ESI, [3000h]
                        0x66, 0x01, 0xF3};                                     // ADD EBX, ESI
    constexpr u32 kPasses = 200;
    for (const char* off : {"", "legacy-hits"}) {
        SCOPED_TRACE(std::string("off: ") + off);
        ASSERT_TRUE(JitSetDisabled(off));
        const u64 hits = CompareCountingHits(Mode::Real, Loop(Mode::Real, body, kPasses)).second;
        EXPECT_GE(hits, 2u * (kPasses - 10));
        EXPECT_LE(hits, 2u * kPasses);
    }
}

// With paging off, a flat segment's reads take an inline hit in the range
// its form serves with one load (conventional RAM, RAM above 1 MB); those
// outside it (the video window, past the end of RAM) take the slow path,
// whose form serves them, with the interpreter's results.
TEST_F(Speed, PagingOffFlatReadsHitInlineInTheirRange) {
    const Bytes body = {0x8B, 0x06,              // MOV EAX, [ESI]
                        0x0F, 0xB7, 0x17,        // MOVZX EDX, WORD [EDI]
                        0x0F, 0xB6, 0x5F, 0x01,  // MOVZX EBX, BYTE [EDI+1]
                        0x01, 0xD0, 0x01, 0xD8,  // ADD EAX, EDX; ADD EAX, EBX
                        0x01, 0xC5};             // ADD EBP, EAX
    constexpr u32 kPasses = 200, kHigh = 0x200000;
    struct Row {
        const char* name;
        u32 esi, edi;
        u32 hitsPerPass;
    } rows[] = {
        {"conventional and above 1 MB", kData, kHigh, 3},
        {"the dword in the video window", 0xB8000, kHigh, 2},
        {"the word across the end of RAM, the byte past it", kData, (16u << 20) - 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setup = [&](Mode) {
            X86Gpr[kRegRsi] = row.esi;
            X86Gpr[kRegRdi] = row.edi;
            X86Gpr[kRegRbp] = 0;
            machine->Put<u32>(kHigh, 0x89ABCDEFu);
        };
        const auto [b, hits] = CompareCountingHits(Mode::Protected32, Loop(Mode::Protected32, body, kPasses));
        EXPECT_GE(hits, row.hitsPerPass * (kPasses - 10));
        EXPECT_LE(hits, row.hitsPerPass * kPasses);
        if (row.hitsPerPass == 3) {
            // EAX = [3000h] + CDEFh + CDh, each pass added to EBP.
            const u32 pass = machine->Get<u32>(kData) + 0xCDEFu + 0xCDu;
            EXPECT_EQ(static_cast<u32>(b.gpr[kRegRbp]), pass * kPasses);
        }
    }
    setup = nullptr;
}

// Outside 64-bit code the read-modify-writes of a byte, word or dword hit
// the RMW page cache inline while the segment's slots hold the cached pair,
// the write half storing where its read half hit: eight of them a pass,
// two hits each once the cache is filled. Then the ways to the routines: a
// dword across a granule bound behind a hit (its write half must not store
// where the hit before it did), read-modify-writes into the granule of the
// loop's own code, of a device page (each access reaches the device once)
// and of a read-only page (the write halves dropped).
TEST_F(Speed, ReadModifyWritesOutside64BitCodeHitTheirCacheInline) {
    const Bytes body32 = {0x01, 0x43, 0x08,        // ADD [EBX+8], EAX
                          0xFE, 0x43, 0x01,        // INC byte [EBX+1]
                          0x66, 0xF7, 0x53, 0x10,  // NOT word [EBX+10h]
                          0xD1, 0x63, 0x14,        // SHL dword [EBX+14h], 1
                          0x87, 0x53, 0x18,        // XCHG [EBX+18h], EDX
                          0x11, 0x43, 0x1C,        // ADC [EBX+1Ch], EAX
                          0x0F, 0xC1, 0x43, 0x20,  // XADD [EBX+20h], EAX
                          0x80, 0x73, 0x24, 0x5A};  // XOR byte [EBX+24h], 5Ah
    const Bytes body16 = {0x01, 0x47, 0x08,        // ADD [BX+8], AX
                          0xFE, 0x47, 0x01,        // INC byte [BX+1]
                          0xF7, 0x57, 0x10,        // NOT word [BX+10h]
                          0x66, 0xD1, 0x67, 0x14,  // SHL dword [BX+14h], 1
                          0x87, 0x57, 0x18,        // XCHG [BX+18h], DX
                          0x11, 0x47, 0x1C,        // ADC [BX+1Ch], AX
                          0x0F, 0xC1, 0x47, 0x20,  // XADD [BX+20h], AX
                          0x80, 0x77, 0x24, 0x5A};  // XOR byte [BX+24h], 5Ah
    constexpr u32 kPasses = 200;
    for (Mode mode : {Mode::Real, Mode::Protected32, Mode::Paged32}) {
        SCOPED_TRACE(guest::ModeName(mode));
        const Bytes code = Loop(mode, mode == Mode::Real ? body16 : body32, kPasses);
        CompareEverywhere("hits", mode, Loop(mode, mode == Mode::Real ? body16 : body32, 20));
        for (const char* off : {"", "legacy-hits"}) {
            SCOPED_TRACE(std::string("off: ") + off);
            ASSERT_TRUE(JitSetDisabled(off));
            X86ForceGenericAccessors = 0;
            const auto [b, hits] = CompareCountingHits(mode, code);
            if (*off) {
                EXPECT_EQ(hits, 0u);
            } else {
                EXPECT_GE(hits, 16u * (kPasses - 10));
                EXPECT_LE(hits, 16u * kPasses);
            }
        }
        JitSetDisabled("");
    }
    const Bytes across = {0x01, 0x43, 0x08,  // ADD [EBX+8], EAX
                          0x01, 0x43, 0xFE,  // ADD [EBX-2], EAX
                          0x01, 0x47, 0x10};  // ADD [EDI+10h], EAX
    setup = [](Mode) { X86Gpr[kRegRdi] = 0x1300; };
    for (Mode mode : {Mode::Protected32, Mode::Paged32})
        CompareEverywhere("across a granule, into the code's granule", mode, Loop(mode, across, 20));
    // The data page mapped at 3000h and 5000h by turns, CR3 loaded between
    // the two read-modify-writes of a pass.
    const Bytes remapped = {0x01, 0x43, 0x08,  // ADD [EBX+8], EAX
                            0x81, 0x35, 0x0C, 0x10, 0x10, 0x00, 0x00, 0x60, 0x00, 0x00,  // XOR [10100Ch], 6000h
                            0x0F, 0x20, 0xDA,  // MOV EDX, CR3
                            0x0F, 0x22, 0xDA,  // MOV CR3, EDX
                            0x01, 0x43, 0x08};  // ADD [EBX+8], EAX
    CompareEverywhere("remapped between passes", Mode::Paged32, Loop(Mode::Paged32, remapped, 20));
    CompareMadeCodeRow("a page made code", Mode::Protected32);
    constexpr u32 kDevice = 0xC000;
    CountingDevice device;
    ASSERT_TRUE(machine->GetMemoryMap()->SetPageHandlers(kDevice >> 10, 1, &device, CountingDevice::Read,
                                                         CountingDevice::Write));
    const Bytes deviceBody = {0x01, 0x47, 0x10,  // ADD [EDI+10h], EAX
                              0xFE, 0x47, 0x03,  // INC byte [EDI+3]
                              0x03, 0x47, 0x10,  // ADD EAX, [EDI+10h]
                              0x01, 0x43, 0x08};  // ADD [EBX+8], EAX
    setup = [&device](Mode) {
        device.calls = 0;
        X86Gpr[kRegRdi] = kDevice;
    };
    for (Mode mode : {Mode::Protected32, Mode::Paged32})
        CompareEverywhere("device page", mode, Loop(mode, deviceBody, 20));
    EXPECT_TRUE(machine->GetMemoryMap()->ClearPageHandlers(kDevice >> 10, 1, &device, true));
    ASSERT_TRUE(machine->GetMemoryMap()->SetPageAccess(1, kData >> 10, 1));
    setup = nullptr;
    CompareEverywhere("read-only page", Mode::Protected32, Loop(Mode::Protected32, body32, 20));
    const Outcome o = Run(Mode::Protected32, Loop(Mode::Protected32, body32, 20), true);
    for (u32 k = 0; k < kDataBytes; ++k)
        ASSERT_EQ(o.data[k], static_cast<u8>(0x9D * k + 0x37)) << "data byte " << k;
    EXPECT_TRUE(machine->GetMemoryMap()->SetPageAccess(3, kData >> 10, 1));
}

// Outside 64-bit code a taken branch to its own page moves EIP and the
// position inline while CS spans 4 GB; under a smaller limit the jump
// routine tests it. Per pass: TEST CL,1; JZ over INC EDX; INC EBX: of the
// 200 passes (ECX 200 to 1) the 100 odd ones count in EDX.
TEST_F(Speed, BranchesOfFlatCodeMoveEipInline) {
    const Bytes body = {0xF6, 0xC1, 0x01, 0x74, 0x01, 0x42, 0x43};
    constexpr u32 kPasses = 200;
    for (const bool flat : {true, false}) {
        SCOPED_TRACE(flat ? "4 GB" : "1 MB limit");
        setup = [&](Mode) {
            X86Gpr[kRegRdx] = X86Gpr[kRegRbx] = 0;
            if (!flat) {
                X86SegCs.Limit = 0xFFFFF;
                X86JumpNear32Continuation = X86JumpNear32;
            }
        };
        const auto [b, hits] = CompareCountingHits(Mode::Protected32, Loop(Mode::Protected32, body, kPasses));
        EXPECT_EQ(b.gpr[kRegRdx], kPasses / 2);
        EXPECT_EQ(b.gpr[kRegRbx], kPasses);
        if (flat) {
            EXPECT_GE(hits, kPasses / 2 - 10);
        } else {
            EXPECT_EQ(hits, 0u);
        }
    }
    setup = nullptr;
}

// ---- returns and indirect transfers whose targets change

// Rows of a loop at kCode of 20 passes (MOV ECX, 20; top: body; DEC ECX;
// JNZ top; CLI; HLT) whose body calls or jumps into pieces at 5000h and
// 6000h (and a page at 9000h that 5000h is mapped to instead), compared
// under every mechanism set; EBP's sum is worked by hand from the passes
// that take each way (ECX 20 to 12: nine passes, 11 to 1: eleven; odd
// ECX: ten passes).
struct TransferRow {
    const char* name;
    bool longOnly;
    std::function<void(LinkCode& c, u32* back)> body;  // `back`: where pieces jump back to
    std::function<void(Mode mode, u32 back)> load;
    u32 sum;
};

constexpr u32 kPieceA = 0x5000, kPieceB = 0x6000, kPieceCopy = 0x9000, kPointer = 0x3800;
const Bytes kReloadCr3 = {0x0F, 0x20, 0xD8, 0x0F, 0x22, 0xD8};  // MOV RAX, CR3; MOV CR3, RAX

u64 PteOf(u32 linear) { return guest::kPageTables + 0x3000 + 8 * (linear >> 12); }

// CALL or JMP through the qword (dword) at kPointer: RIP-relative in 64-bit code.
void ThroughPointer(LinkCode& c, u8 modrm) {
    c.Put(Cat({{0xFF, modrm}, Le32(c.Long() ? kPointer - (c.At() + 6) : kPointer)}));
}
// CMP ECX, 11; JNE over `then`; then.
void AtPassEleven(LinkCode& c, const Bytes& then) {
    c.Put({0x83, 0xF9, 0x0B, 0x75, static_cast<u8>(then.size())});
    c.Put(then);
}
// MOV BYTE [address], value.
Bytes StoreByte(const LinkCode& c, u32 address, u8 value) {
    return c.Long() ? Cat({{0xC6, 0x04, 0x25}, Le32(address), {value}}) : Cat({{0xC6, 0x05}, Le32(address), {value}});
}
// MOV DWORD [address], value.
Bytes StoreDword(const LinkCode& c, u32 address, u32 value) {
    return c.Long() ? Cat({{0xC7, 0x04, 0x25}, Le32(address), Le32(value)}) : Cat({{0xC7, 0x05}, Le32(address), Le32(value)});
}
// MOV EAX, PTE of `linear`; MOV DWORD [RAX], physical | 3.
Bytes Remap(u32 linear, u32 physical) {
    return Cat({{0xB8}, Le32(static_cast<u32>(PteOf(linear))), {0xC7, 0x00}, Le32(physical | 3)});
}

void Speed::CompareTransferRows(const std::vector<TransferRow>& rows) {
    for (const TransferRow& r : rows) {
        for (Mode mode : {Mode::Paged32, Mode::Long64}) {
            if (r.longOnly && mode != Mode::Long64) continue;
            LinkCode c{mode};
            c.Put(Cat({{0xB9}, Le32(20)}));
            const u32 top = c.At();
            u32 back = 0;
            r.body(c, &back);
            if (back == 0) back = c.At();
            c.DecEcx();
            c.Jnz(top);
            c.Put({0xFA, 0xF4});
            setup = [this, &r, back](Mode m) {
                X86Gpr[kRegRbp] = 0;
                machine->Put<u64>(kPointer, kPieceA);
                if (m == Mode::Long64) machine->Put<u64>(PteOf(kPieceA), kPieceA | 3);
                r.load(m, back);
            };
            // All on, the link table with site links and no other
            // mechanism, and all off.
            CompareEverywhere(r.name, mode, c.b, {1, 7, 100000}, true,
                              {"all on", "site-links on links,link-table", "all off"});
            ASSERT_TRUE(JitSetDisabled(""));
            const Outcome o = Run(mode, c.b, true);
            EXPECT_EQ(o.gpr[kRegRbp] & 0xFFFFFFFF, r.sum) << r.name << " in " << guest::ModeName(mode);
            if (HasFatalFailure()) break;
        }
    }
    setup = nullptr;
}

// A chain entered on a code page it touched under an older TLB epoch
// touches it again: in the eleventh of 20 passes, each a CALL of A (ADD
// EBP, ECX; RET) and of B (INC EBP; RET) on two other pages, the loop
// clears the accessed bits of A's and B's page table entries and loads
// CR3; the next entries of both set them again, as the interpreter's
// fetches do.
TEST_F(Speed, ACodePageTouchedBeforeAFlushIsTouchedAgain) {
    for (Mode mode : {Mode::Paged32, Mode::Long64}) {
        LinkCode c{mode};
        c.Put(Cat({{0xB9}, Le32(20)}));
        const u32 top = c.At();
        c.Rel32(0xE8, kPieceA);
        c.Rel32(0xE8, kPieceB);
        // The entries' low dwords: 4 KB tables of dwords in 32-bit paging.
        const auto pteOf = [&c](u32 linear) {
            return c.Long() ? static_cast<u32>(PteOf(linear)) : guest::kPageTables + 0x1000 + 4 * (linear >> 12);
        };
        // AND DWORD [pte], ~20h
        const auto clear = [&c](u32 pte) {
            return c.Long() ? Cat({{0x81, 0x24, 0x25}, Le32(pte), Le32(~0x20u)})
                            : Cat({{0x81, 0x25}, Le32(pte), Le32(~0x20u)});
        };
        AtPassEleven(c, Cat({clear(pteOf(kPieceA)), clear(pteOf(kPieceB)), kReloadCr3}));
        c.DecEcx();
        c.Jnz(top);
        c.Put({0xFA, 0xF4});
        setup = [this](Mode m) {
            X86Gpr[kRegRbp] = 0;
            machine->Load(kPieceA, {0x01, 0xCD, 0xC3});  // ADD EBP, ECX; RET
            machine->Load(kPieceB, {0xFF, 0xC5, 0xC3});  // INC EBP; RET
            if (m == Mode::Long64) {
                machine->Put<u64>(PteOf(kPieceA), kPieceA | 3);
                machine->Put<u64>(PteOf(kPieceB), kPieceB | 3);
            }
        };
        for (const bool translate : {false, true}) {
            const Outcome o = Run(mode, c.b, translate);
            EXPECT_EQ(o.gpr[kRegRbp] & 0xFFFFFFFF, 210u + 20u) << guest::ModeName(mode);
            for (const u32 piece : {kPieceA, kPieceB}) {
                EXPECT_NE(machine->Get<u32>(pteOf(piece)) & 0x20, 0u)
                    << guest::ModeName(mode) << (translate ? " translated" : " interpreted") << " piece " << std::hex
                    << piece;
            }
        }
    }
    setup = nullptr;
}

// Returns to continuations that differ from what their call pushed, that
// no call pushed, 99 calls deep, past a frame, and
// into a continuation whose page is mapped anew behind a CR3 load or
// rewritten.
TEST_F(Speed, ReturnsGoWhereTheirStackSaysWhateverTheCallsPushed) {
    const auto callA = [](LinkCode& c, u32*) { c.Rel32(0xE8, kPieceA); };
    const auto callAddOne = [](LinkCode& c, u32*) {
        c.Rel32(0xE8, kPieceA);
        c.Put({0x83, 0xC5, 0x01});  // ADD EBP, 1
    };
    // A: CALL B; ADD EBP, `add`; RET.
    const auto callerOfB = [](Mode m, u8 add) {
        LinkCode a{m, kPieceA};
        a.Rel32(0xE8, kPieceB);
        a.Put({0x83, 0xC5, add, 0xC3});
        return a.b;
    };
    const std::vector<TransferRow> rows = {
        // A overwrites its return address with B's on odd passes: B adds
        // 4 and jumps back, the others add 1.
        {"a return address the callee overwrote", false, callAddOne,
         [this](Mode m, u32 back) {
             LinkCode a{m, kPieceA};
             a.Put({0xF6, 0xC1, 0x01, 0x74, static_cast<u8>(m == Mode::Long64 ? 8 : 7)});  // TEST CL, 1; JZ
             if (m == Mode::Long64) a.Put({0x48});
             a.Put(Cat({{0xC7, 0x04, 0x24}, Le32(kPieceB), {0xC3}}));  // MOV [RSP], B; RET
             LinkCode b{m, kPieceB};
             b.Put({0x83, 0xC5, 0x04});
             b.Rel32(0xE9, back);
             machine->Load(kPieceA, a.b);
             machine->Load(kPieceB, b.b);
         },
         10 * 4 + 10 * 1},
        // A: PUSH B; RET. B: ADD EBP, 2; RET (to the loop, which adds 1).
        {"a return to an address no call pushed", false, callAddOne,
         [this](Mode, u32) {
             machine->Load(kPieceA, Cat({{0x68}, Le32(kPieceB), {0xC3}}));
             machine->Load(kPieceB, {0x83, 0xC5, 0x02, 0xC3});
         },
         20 * 3},
        // MOV EBX, 50; CALL A. A: INC EBP; DEC EBX; JZ +5; CALL B; RET.
        // B: CALL A; ADD EBP, 2; RET: 50 visits of A, 49 of B a pass, 99
        // calls deep.
        {"recursion 99 calls deep", false,
         [](LinkCode& c, u32*) {
             c.Put(Cat({{0xBB}, Le32(50)}));
             c.Rel32(0xE8, kPieceA);
         },
         [this](Mode m, u32) {
             LinkCode a{m, kPieceA};
             a.Put({0xFF, 0xC5, 0xFF, 0xCB, 0x74, 0x05});
             a.Rel32(0xE8, kPieceB);
             a.Put({0xC3});
             LinkCode b{m, kPieceB};
             b.Rel32(0xE8, kPieceA);
             b.Put({0x83, 0xC5, 0x02, 0xC3});
             machine->Load(kPieceA, a.b);
             machine->Load(kPieceB, b.b);
         },
         20 * (50 + 2 * 49)},
        // A: CALL B; ADD EBP, 4; RET. B drops A's frame on odd passes
        // (ADD RSP, 8; RET returns to the loop, as a longjmp would): odd
        // passes add 1, even ones 5.
        {"a return past its caller's frame", false, callAddOne,
         [this, callerOfB](Mode m, u32) {
             const bool wide = m == Mode::Long64;
             LinkCode b{m, kPieceB};
             b.Put({0xF6, 0xC1, 0x01, 0x74, static_cast<u8>(wide ? 4 : 3)});
             b.Put(wide ? Bytes{0x48, 0x83, 0xC4, 0x08} : Bytes{0x83, 0xC4, 0x04});
             b.Put({0xC3});
             machine->Load(kPieceA, callerOfB(m, 4));
             machine->Load(kPieceB, b.b);
         },
         10 * 1 + 10 * 5},
        // A: CALL B; ADD EBP, 1; RET. B loads CR3 every pass, and at pass
        // eleven first maps A's page to a copy that adds 2.
        {"a return behind a CR3 load that maps its continuation anew", true, callA,
         [this, callerOfB](Mode m, u32) {
             LinkCode b{m, kPieceB};
             AtPassEleven(b, Remap(kPieceA, kPieceCopy));
             b.Put(kReloadCr3);
             b.Put({0xC3});
             machine->Load(kPieceA, callerOfB(m, 1));
             machine->Load(kPieceCopy, callerOfB(m, 2));
             machine->Load(kPieceB, b.b);
         },
         9 * 1 + 11 * 2},
        // The same, B rewriting A's ADD EBP, 1 to add 2 at pass eleven.
        {"a return into a continuation rewritten", false, callA,
         [this, callerOfB](Mode m, u32) {
             LinkCode b{m, kPieceB};
             AtPassEleven(b, StoreByte(b, kPieceA + 7, 2));
             b.Put({0xC3});
             machine->Load(kPieceA, callerOfB(m, 1));
             machine->Load(kPieceB, b.b);
         },
         9 * 1 + 11 * 2},
    };
    CompareTransferRows(rows);
}

// Indirect CALLs and JMPs through a pointer (RIP-relative in 64-bit code)
// at A (INC EBP, or ADD EBP, 1) whose pointer moves to B (ADD EBP, 2), or
// whose target page is mapped anew ahead of a CR3 load, or whose target is
// rewritten, at pass eleven.
TEST_F(Speed, IndirectTransfersGoWhereTheirPointerSaysNow) {
    const auto jumpBack = [](Mode m, u32 at, const Bytes& add, u32 back) {
        LinkCode p{m, at};
        p.Put(add);
        p.Rel32(0xE9, back);
        return p.b;
    };
    const std::vector<TransferRow> rows = {
        {"indirect calls whose pointer moves", false,
         [](LinkCode& c, u32*) {
             AtPassEleven(c, StoreDword(c, kPointer, kPieceB));
             ThroughPointer(c, 0x15);
         },
         [this](Mode, u32) {
             machine->Load(kPieceA, {0xFF, 0xC5, 0xC3});
             machine->Load(kPieceB, {0x83, 0xC5, 0x02, 0xC3});
         },
         9 * 1 + 11 * 2},
        {"indirect jumps whose pointer moves", false,
         [](LinkCode& c, u32*) {
             AtPassEleven(c, StoreDword(c, kPointer, kPieceB));
             ThroughPointer(c, 0x25);
         },
         [this, jumpBack](Mode m, u32 back) {
             machine->Load(kPieceA, jumpBack(m, kPieceA, {0xFF, 0xC5}, back));
             machine->Load(kPieceB, jumpBack(m, kPieceB, {0x83, 0xC5, 0x02}, back));
         },
         9 * 1 + 11 * 2},
        {"indirect calls behind CR3 loads, their target mapped anew", true,
         [](LinkCode& c, u32*) {
             AtPassEleven(c, Remap(kPieceA, kPieceCopy));
             c.Put(kReloadCr3);
             ThroughPointer(c, 0x15);
         },
         [this](Mode, u32) {
             machine->Load(kPieceA, {0xFF, 0xC5, 0xC3});
             machine->Load(kPieceCopy, {0x83, 0xC5, 0x02, 0xC3});
         },
         9 * 1 + 11 * 2},
        {"indirect jumps whose target is rewritten", false,
         [](LinkCode& c, u32*) {
             AtPassEleven(c, StoreByte(c, kPieceA + 2, 2));
             ThroughPointer(c, 0x25);
         },
         [this, jumpBack](Mode m, u32 back) { machine->Load(kPieceA, jumpBack(m, kPieceA, {0x83, 0xC5, 0x01}, back)); },
         9 * 1 + 11 * 2},
    };
    CompareTransferRows(rows);
}

// Indirect calls into two 1 KB granules of one page (A and A + 400h) with
// a CR3 load every pass, the page mapped at pass eleven (ahead of that
// pass's load) to another whose granules hold other code: each call goes
// where the mapping says now, whichever granule the links look up first
// after a load.
TEST_F(Speed, IndirectCallsIntoOnePageFollowItsMappingAcrossCr3Loads) {
    constexpr u32 kSecond = kPieceA + 0x400, kSecondPointer = kPointer + 8;
    const std::vector<TransferRow> rows = {
        {"indirect calls into two granules of a page mapped anew behind CR3 loads", true,
         [](LinkCode& c, u32*) {
             AtPassEleven(c, Remap(kPieceA, kPieceCopy));
             c.Put(kReloadCr3);
             ThroughPointer(c, 0x15);
             c.Put(Cat({{0xFF, 0x15}, Le32(kSecondPointer - (c.At() + 6))}));
         },
         [this](Mode, u32) {
             machine->Put<u64>(kSecondPointer, kSecond);
             machine->Load(kPieceA, {0xFF, 0xC5, 0xC3});                   // INC EBP; RET
             machine->Load(kSecond, {0x83, 0xC5, 0x02, 0xC3});             // ADD EBP, 2; RET
             machine->Load(kPieceCopy, {0x83, 0xC5, 0x03, 0xC3});          // ADD EBP, 3; RET
             machine->Load(kPieceCopy + 0x400, {0x83, 0xC5, 0x04, 0xC3});  // ADD EBP, 4; RET
         },
         9 * (1 + 2) + 11 * (3 + 4)},
    };
    CompareTransferRows(rows);
}

// Two address spaces, A (the harness's tables) and B (copies of them at
// 10B000h whose lowest page table maps A's linear page kPieceA to
// kPieceCopy), each pass loading B's CR3, calling through the pointer,
// loading A's and calling again: B's call adds 2, A's 1. In the second
// row only A calls, and at pass eleven while B is loaded, A's page table
// entry of kPieceA comes to map 0A000h (ADD EBP, 3), with no flush but
// the CR3 loads.
TEST_F(Speed, CallsGoWhereTheAddressSpaceLoadedMapsThem) {
    constexpr u32 kSpaceB = 0x10B000, kOther = 0xA000;
    const auto loadCr3 = [](u32 root) { return Cat({{0xB8}, Le32(root), {0x0F, 0x22, 0xD8}}); };  // MOV EAX; MOV CR3, RAX
    // B's four tables: copies of A's, each pointing to the next copy; its
    // page table maps kPieceA to kPieceCopy.
    const auto buildB = [this] {
        for (u32 level = 0; level < 4; ++level) {
            const u32 from = guest::kPageTables + 0x1000 * level, to = kSpaceB + 0x1000 * level;
            for (u32 e = 0; e < 512; ++e) machine->Put<u64>(to + 8 * e, machine->Get<u64>(from + 8 * e));
            if (level < 3) machine->Put<u64>(to, (to + 0x1000) | 7);
        }
        machine->Put<u64>(kSpaceB + 0x3000 + 8 * (kPieceA >> 12), kPieceCopy | 3);
    };
    const auto load = [this, buildB](Mode, u32) {
        buildB();
        machine->Load(kPieceA, {0xFF, 0xC5, 0xC3});           // INC EBP; RET
        machine->Load(kPieceCopy, {0x83, 0xC5, 0x02, 0xC3});  // ADD EBP, 2; RET
        machine->Load(kOther, {0x83, 0xC5, 0x03, 0xC3});      // ADD EBP, 3; RET
    };
    const std::vector<TransferRow> rows = {
        {"calls in two address spaces", true,
         [loadCr3](LinkCode& c, u32*) {
             c.Put(loadCr3(kSpaceB));
             ThroughPointer(c, 0x15);
             c.Put(loadCr3(guest::kPageTables));
             ThroughPointer(c, 0x15);
         },
         load, 20 * (2 + 1)},
        {"calls in two address spaces, one's mapping changed while the other is loaded", true,
         [loadCr3](LinkCode& c, u32*) {
             c.Put(loadCr3(kSpaceB));
             AtPassEleven(c, Remap(kPieceA, kOther));
             c.Put(loadCr3(guest::kPageTables));
             ThroughPointer(c, 0x15);
         },
         load, 9 * 1 + 11 * 3},
    };
    CompareTransferRows(rows);
}

// Indirect calls and jumps to an instruction that crosses into the next
// page (ADD EBP at 5FFEh), the calls also behind a CR3 load every pass and
// a call into the same 1 KB, then rewritten there, or that page mapped
// anew, at pass eleven: each pass adds what the bytes say then.
TEST_F(Speed, TransfersToAnInstructionAcrossAPageEndRunWhatItHoldsNow) {
    constexpr u32 kAcross = kPieceB - 2;
    const auto setPointer = [this] { machine->Put<u64>(kPointer, kAcross); };
    const std::vector<TransferRow> rows = {
        {"indirect calls to an instruction across a page end, rewritten", false,
         [](LinkCode& c, u32*) {
             AtPassEleven(c, StoreByte(c, kPieceB, 2));
             ThroughPointer(c, 0x15);
         },
         [this, setPointer](Mode, u32) {
             setPointer();
             machine->Load(kAcross, {0x83, 0xC5, 0x01, 0xC3});  // ADD EBP, 1; RET
         },
         9 * 1 + 11 * 2},
        // First a call of a chain in the same 1 KB of the page, through a
        // second pointer.
        {"indirect calls behind CR3 loads to an instruction across a page end, rewritten", true,
         [](LinkCode& c, u32*) {
             c.Put(kReloadCr3);
             AtPassEleven(c, StoreByte(c, kPieceB, 2));
             c.Put(Cat({{0xFF, 0x15}, Le32(kPointer + 8 - (c.At() + 6))}));
             ThroughPointer(c, 0x15);
         },
         [this, setPointer](Mode, u32) {
             setPointer();
             machine->Put<u64>(kPointer + 8, kAcross - 0xFE);
             machine->Load(kAcross - 0xFE, {0x83, 0xC5, 0x04, 0xC3});  // ADD EBP, 4; RET
             machine->Load(kAcross, {0x83, 0xC5, 0x01, 0xC3});         // ADD EBP, 1; RET
         },
         20 * 4 + 9 * 1 + 11 * 2},
        // The next page mapped anew ahead of a CR3 load at pass eleven, to
        // a page whose first byte makes the instruction add 2.
        {"indirect calls behind CR3 loads to an instruction across a page end, the next page mapped anew", true,
         [](LinkCode& c, u32*) {
             AtPassEleven(c, Remap(kPieceB, kPieceCopy));
             c.Put(kReloadCr3);
             ThroughPointer(c, 0x15);
         },
         [this, setPointer](Mode, u32) {
             setPointer();
             machine->Put<u64>(PteOf(kPieceB), kPieceB | 3);
             machine->Load(kAcross, {0x83, 0xC5, 0x01, 0xC3});  // ADD EBP, 1; RET
             machine->Load(kPieceCopy, {0x02, 0xC3});
         },
         9 * 1 + 11 * 2},
        // Or made not present: that pass's call meets #PF at the fetch,
        // whose handler halts.
        {"indirect calls behind CR3 loads to an instruction across a page end, the next page unmapped", true,
         [](LinkCode& c, u32*) {
             AtPassEleven(c, Cat({{0xB8}, Le32(static_cast<u32>(PteOf(kPieceB))), {0xC7, 0x00}, Le32(0)}));
             c.Put(kReloadCr3);
             ThroughPointer(c, 0x15);
         },
         [this, setPointer](Mode m, u32) {
             setPointer();
             machine->Put<u64>(PteOf(kPieceB), kPieceB | 3);
             machine->Load(kAcross, {0x83, 0xC5, 0x01, 0xC3});  // ADD EBP, 1; RET
             InstallExceptionHandlers(*machine, m, kLongHandler, kLongIdt);
             machine->Put<u16>(kLongHandler, 0xF4FA);  // CLI; HLT
         },
         9 * 1},
        {"indirect jumps to an instruction across a page end, rewritten", false,
         [](LinkCode& c, u32*) {
             AtPassEleven(c, StoreByte(c, kPieceB, 2));
             ThroughPointer(c, 0x25);
         },
         [this, setPointer](Mode m, u32 back) {
             setPointer();
             LinkCode p{m, kAcross};
             p.Put({0x83, 0xC5, 0x01});  // ADD EBP, 1
             p.Rel32(0xE9, back);
             machine->Load(kAcross, p.b);
         },
         9 * 1 + 11 * 2},
    };
    CompareTransferRows(rows);
}

TEST_F(Speed, ALinkNeverCrossesAPage) {
    // The loop's head lies in one 1 KB code page, its JNZ in the next: each
    // pass leaves the page and comes back through the runner.
    Bytes body(24, 0x90);
    body[0] = 0x01;
    body[1] = 0xC5;  // ADD BP, AX
    body[2] = 0x40;  // INC AX
    Bytes code = Loop(Mode::Real, body, 30);
    // Put the loop so that its head is 12 bytes before the page end.
    const u32 shift = 0x1400 - 12 - (kCode + 3);
    Bytes shifted = Cat({Bytes(shift, 0x90), code});
    setup = [](Mode) { X86Gpr[kRegRbp] = 0; X86Gpr[kRegRax] = 1; };
    CompareEverywhere("page crossing loop", Mode::Real, shifted);
    setup = nullptr;
}

// An instruction that runs past its 1 KB code page's end into the same
// 4 KB page, at 13FEh: ADD eBP, imm (its immediate from 1400h; outside
// paging immediates are read when the code runs, so it stays interpreted
// there) or IMUL eBP, eBX (its ModRM byte at 1400h). Jumped to, it heads a
// chain of its own; fallen through to from the block before it, it joins
// that block's chain, the instructions past the end behind it too. Either
// chain must see every change of the bytes past the end: a store there
// every pass, behind the instruction or ahead of it in the same chain. A
// chain head's tail is dropped with the page past it; across a 4 KB
// page's end only a chain's head runs past it under paging, and nothing
// does outside paging.
TEST_F(Speed, AnInstructionPastItsCodePagesEndRunsWithTheBytesThereNow) {
    auto add = [](Mode m) { return Cat({{0x81, 0xC5}, Iz(m, 0x00010203)}); };
    auto imul = [](Mode) { return Bytes{0x0F, 0xAF, 0xEB}; };
    struct Row {
        const char* name;
        u32 at;
        u32 nops;  // run before it from the jump's target
        Bytes (*insn)(Mode);
        bool immediate;
        // AL changed (INC AL, or XOR AL, 2: IMUL eBP, eCX every other
        // pass) and stored at this offset from the instruction (0: none),
        // behind it or ahead of the NOPs.
        u32 store;
        Bytes change;
        bool storeFirst;
    };
    const Row rows[] = {{"an immediate, jumped to", 0x13FE, 0, add, true, 0, {}, false},
                        {"an immediate, fallen through to", 0x13FE, 5, add, true, 0, {}, false},
                        {"an immediate stored to", 0x13FE, 0, add, true, 3, {0xFE, 0xC0}, false},
                        {"an immediate stored to, fallen through to", 0x13FE, 5, add, true, 3, {0xFE, 0xC0}, false},
                        {"an immediate stored to ahead in its chain", 0x13FE, 5, add, true, 3, {0xFE, 0xC0}, true},
                        {"a ModRM byte, jumped to", 0x13FE, 0, imul, false, 0, {}, false},
                        {"a ModRM byte, fallen through to", 0x13FE, 5, imul, false, 0, {}, false},
                        {"a ModRM byte stored to", 0x13FE, 0, imul, false, 2, {0x34, 0x02}, false},
                        {"a ModRM byte stored to ahead in its chain", 0x13FE, 5, imul, false, 2, {0x34, 0x02}, true},
                        {"an immediate across 4 KB", 0x1FFE, 0, add, true, 0, {}, false},
                        {"an immediate across 4 KB, fallen through to", 0x1FFE, 5, add, true, 0, {}, false}};
    for (const Row& row : rows) {
        for (const Mode mode : kRunModes) {
            const bool wide = Wide(mode);
            const u32 top = kCode + (wide ? 5 : 3);
            Bytes store;
            if (row.store != 0) {
                const u32 byte = row.at + row.store;
                store = Cat({row.change, mode == Mode::Long64 ? Cat({{0x88, 0x04, 0x25}, Le32(byte)})
                                         : wide               ? Cat({{0x88, 0x05}, Le32(byte)})
                                                              : Cat({{0x88, 0x06}, Le16(byte)})});  // MOV [byte], AL
            }
            const Bytes ahead = row.storeFirst ? store : Bytes{};
            const u32 target = row.at - row.nops - static_cast<u32>(ahead.size());
            // JMP near to the target; NOPs it jumps over, the store ahead,
            // the NOPs it runs, the instruction, the store behind; then the
            // loop's end.
            const u32 jumpEnd = top + (wide ? 5 : 3);
            const Bytes body = Cat({{0xE9}, Iz(mode, target - jumpEnd), Bytes(target - jumpEnd, 0x90), ahead,
                                    Bytes(row.nops, 0x90), row.insn(mode), row.storeFirst ? Bytes{} : store});
            setup = [](Mode) {
                X86Gpr[kRegRbp] = 3;
                X86Gpr[kRegRbx] = 5;
                X86Gpr[kRegRax] = 0xEB;
            };
            const Bytes code = Loop(mode, body, 20);
            const std::string name = std::string(row.name) + " in " + guest::ModeName(mode);
            CompareEverywhere(name, mode, code);
            if (HasFatalFailure()) return;
            if (row.store != 0) continue;
            // With the checks on, translated where its bytes past the end
            // are read when it is translated: a head of its own when jumped
            // to (until the page past it changes), in the chain before it
            // when fallen through to within the 4 KB page.
            const bool paged = mode == Mode::Paged32 || mode == Mode::Long64;
            const bool across = (row.at & 0xFFF) == 0xFFE;
            for (const bool on : {true, false}) {
                ASSERT_TRUE(JitSetDisabled(on ? "" : "tail-checks"));
                Run(mode, code, true);
                const bool translated = on && (paged || (!row.immediate && !across));
                const bool own = translated && (row.nops == 0 || across);
                EXPECT_EQ(IsHead(row.at), own) << name << (on ? "" : ", tail-checks off");
                if (translated && !own) {
                    const CodeCacheEntry& e = Entry(row.at);
                    EXPECT_TRUE(e.Link != &e && IsHead(target)) << name << ": not in the chain before it";
                }
                if (own) {
                    machine->cpu->InvalidateCodePage((row.at + 2) >> 10);
                    EXPECT_EQ(JitFindCodePage(row.at), nullptr) << name;
                }
            }
            JitSetDisabled("");
        }
    }
    setup = nullptr;
}

// ---- guest registers in host registers, lazy flags

// Sixteen register instructions, a block of their own: ADD, XOR, SUB, INC
// and DEC on AX, BX, DX, SI, DI and BP.
const Bytes kRegisterBlock16 = {0x01, 0xD8, 0x31, 0xC2, 0x46, 0x01, 0xF7, 0x29, 0xC5, 0x01,  // ADD AX,BX ... ADD BX,BP
                                0xEB, 0x31, 0xFA, 0x47, 0x01, 0xD6, 0x29, 0xDD, 0x31, 0xF0,  // XOR DX,DI ... XOR AX,SI
                                0x01, 0xD3, 0x4D, 0x01, 0xC7, 0x31, 0xEE, 0x01, 0xFA};       // ADD BX,DX ... ADD DX,DI

TEST_F(Speed, EveryExitSeesTheGuestRegistersTheBlockChanged) {
    // Each body changes registers the block holds in host registers right
    // before the exit of its row; what sees them (a port, the handler's
    // stores, the interpreted rest, the slice's end) is compared with the
    // interpreter's. Behind two blocks of register instructions the exit
    // stands in the third block of its chain: the registers those change
    // reach it across two joints. A store or an exchange into a later
    // block as the last instruction of its block cuts the chain at the
    // joint behind it, the exchange's register written after its store.
    for (const Bytes& lead : {Bytes{}, Cat({kRegisterBlock16, kRegisterBlock16})}) {
        SCOPED_TRACE("lead of " + std::to_string(lead.size()) + " bytes");
        const u32 loopTop = kCode + 3;
        const u32 at = loopTop + static_cast<u32>(lead.size());
        std::vector<ExitRow> rows = {
            {"a routine reads them (OUT DX,AX)",
             {0x01, 0xF0, 0xBA, 0x90, 0x00, 0xEF, 0x83, 0xC6, 0x03},  // ADD AX,SI; MOV DX,90h; OUT DX,AX; ADD SI,3
             0, false},
            {"a fault's handler reads them",
             {0x01, 0xD8, 0x83, 0xC3, 0x07, 0x42, 0xBE, 0xFF, 0xFF, 0x8B, 0x3C, 0x01, 0xC7},
             // ADD AX,BX; ADD BX,7; INC DX; MOV SI,FFFFh; MOV DI,[SI] (#GP); ADD DI,AX
             13, false},
            {"an interrupt's handler reads them",
             {0x01, 0xD8, 0x42, 0x47, 0xE6, 0x80, 0x01, 0xC3},  // ADD AX,BX; INC DX; INC DI; OUT 80h,AL; ADD BX,AX
             0x20, true},
            {"the rest of a cut chain reads them",
             Cat({{0x01, 0xD8}, {0xA2}, Le16(at + 2 + 3 + 1), {0xB2, 0x00}, {0x00, 0xD6}, {0x46}}),
             // ADD AX,BX; MOV [imm of the next],AL; MOV DL,imm (rewritten); ADD DH,DL; INC SI
             0, false},
        };
        for (ExitRow& r : rows) r.code = Cat({lead, r.code});
        if (!lead.empty()) {
            // A store as the sixteenth instruction of the loop's second
            // block (MOV DX,AX and the first 14 of a register block before
            // it), and an XCHG there, which writes AX behind its store.
            const Bytes fourteen(kRegisterBlock16.begin(), kRegisterBlock16.end() - 4);
            const u32 store = loopTop + 29 + 2 + static_cast<u32>(fourteen.size());
            rows.push_back({"a store ending its block cuts the chain at the joint",
                            Cat({kRegisterBlock16, {0x89, 0xC2}, fourteen, {0xA2}, Le16(store + 3 + 1), {0xB2, 0x00},
                                 {0x00, 0xD6}, {0x46}}),
                            // ...; MOV [imm of the next],AL; MOV DL,imm (rewritten); ADD DH,DL; INC SI
                            0, false});
            rows.push_back({"an exchange ending its block cuts the chain at the joint",
                            Cat({kRegisterBlock16, {0x89, 0xC2}, fourteen, {0x87, 0x06}, Le16(store + 4 + 1),
                                 {0xBA, 0x00, 0x00}, {0x01, 0xD6}, {0x47}}),
                            // ...; XCHG [imm of the next],AX; MOV DX,imm (rewritten); ADD SI,DX; INC DI
                            0, false});
        }
        CompareExitRows(rows, 0x1234, 0x0101, 0x0040, 6);
    }
    // The loop of two register blocks is one chain of three blocks.
    const Bytes body = Cat({kRegisterBlock16, kRegisterBlock16, {0x01, 0xF0}});  // ... ADD AX,SI
    const Bytes code = Loop(Mode::Real, body, 6);
    Compare("two register blocks", Mode::Real, code);
    EXPECT_EQ(JointsOf(kCode + 3, static_cast<u32>(body.size())), 2u);
}

TEST_F(Speed, EveryFlagReaderSeesTheInterpretersFlags) {
    // ADD BL,35h; ADD AL,BL make new flags on every pass (carries, signs,
    // overflows, half carries, parities), then the reader of the row; the
    // readers' results are summed into SI or left on the stack. Fourteen
    // moves between the two (they leave the flags alone) put the reader
    // in the next block, behind a joint.
    const Bytes producer = {0x80, 0xC3, 0x35, 0x00, 0xD8};  // ADD BL,35h; ADD AL,BL
    Bytes moves;
    for (int k = 0; k < 7; ++k) moves.insert(moves.end(), {0x89, 0xC5, 0x89, 0xDD});  // MOV BP,AX; MOV BP,BX
    for (const Bytes& between : {Bytes{}, moves}) {
        SCOPED_TRACE(between.empty() ? "the reader behind the producer" : "the reader behind a joint");
        std::vector<ExitRow> rows = {
            {"Jcc", {0x72, 0x01, 0x47, 0x70, 0x01, 0x46}, 0, false},  // JC +1; INC DI; JO +1; INC SI
            {"SETcc", {0x0F, 0x90, 0xC6, 0x0F, 0x9A, 0xC2, 0x01, 0xD6}, 0, false},  // SETO DH; SETP DL; ADD SI,DX
            {"CMOVcc", {0x0F, 0x4C, 0xF8, 0x0F, 0x46, 0xD0}, 0, false},  // CMOVL DI,AX; CMOVBE DX,AX
            {"ADC", {0x11, 0xD6}, 0, false},                            // ADC SI,DX
            {"SBB", {0x19, 0xC7}, 0, false},                            // SBB DI,AX
            {"PUSHF", {0x9C, 0x5A, 0x01, 0xD6}, 0, false},              // PUSHF; POP DX; ADD SI,DX
            {"LAHF", {0x9F, 0x01, 0xC6}, 0, false},                     // LAHF; ADD SI,AX
            {"INTO", {0xCE}, 4, false},                                 // INTO
            {"a routine that reads flags (DAA)", {0x27, 0x01, 0xC6}, 0, false},  // DAA; ADD SI,AX
            {"a fault's pushed image", {0xBE, 0xFF, 0xFF, 0x8B, 0x3C}, 13, false},  // MOV SI,FFFFh; MOV DI,[SI]
            {"an interrupt frame", {0xE6, 0x80}, 0x20, true},           // OUT 80h,AL
            // A constant rotate writes CF and OF only: the adds' SF, ZF, AF,
            // PF stay beside them.
            {"PUSHF after ROL by 3", {0xC0, 0xC0, 0x03, 0x9C, 0x5A, 0x01, 0xD6}, 0, false},  // ROL AL,3; PUSHF; POP DX; ADD SI,DX
            {"PUSHF after ROR by 8", {0xC0, 0xC8, 0x08, 0x9C, 0x5A, 0x01, 0xD6}, 0, false},  // ROR AL,8; PUSHF; POP DX; ADD SI,DX
            {"JO and JP after ROL by 1", {0xD1, 0xC7, 0x70, 0x01, 0x46, 0x7A, 0x01, 0x47}, 0, false},  // ROL DI,1; JO +1; INC SI; JP +1; INC DI
        };
        for (ExitRow& r : rows) r.code = Cat({producer, between, r.code});
        CompareExitRows(rows, 0x0077, 0x0049, 0, 12);
    }
}

TEST_F(Speed, ShiftsByConstantCountsLeaveTheInterpretersFlagsToTheirReaders) {
    // ADD AX,BX changes AX on every pass; DX takes it as it is or through
    // XOR (whose AF is 0 whatever the host says), then a shift of DX by a
    // constant count other than 1, whose OF the interpreter defines and AF
    // it keeps, and a reader of the flags that sums into SI and BP.
    struct Row {
        const char* name;
        Bytes real, long64;
    };
    const std::vector<Row> befores = {
        {"ADD", {0x01, 0xD8, 0x89, 0xC2}, {0x48, 0x01, 0xD8, 0x48, 0x89, 0xC2}},  // ADD AX,BX; MOV DX,AX
        {"XOR", {0x01, 0xD8, 0x31, 0xC2}, {0x48, 0x01, 0xD8, 0x48, 0x31, 0xC2}},  // ADD AX,BX; XOR DX,AX
    };
    const std::vector<Row> shifts = {
        {"SHL by 3", {0xC1, 0xE2, 0x03}, {0x48, 0xC1, 0xE2, 0x03}},
        {"SHR by 5", {0xC1, 0xEA, 0x05}, {0x48, 0xC1, 0xEA, 0x2D}},  // SHR RDX,45 in 64-bit code
        {"SAR by 7", {0xC1, 0xFA, 0x07}, {0x48, 0xC1, 0xFA, 0x07}},
        {"SHR of a byte by 2", {0xC0, 0xEA, 0x02}, {0xC0, 0xEA, 0x02}},  // SHR DL,2
    };
    const std::vector<Row> readers = {
        {"PUSHF", {0x9C, 0x5F, 0x01, 0xFE}, {0x9C, 0x5F, 0x48, 0x01, 0xFE}},  // PUSHF; POP DI; ADD SI,DI
        {"JO and JC", {0x70, 0x01, 0x46, 0x72, 0x01, 0x45},                     // JO +1; INC SI; JC +1; INC BP
         {0x70, 0x03, 0x48, 0xFF, 0xC6, 0x72, 0x03, 0x48, 0xFF, 0xC5}},
        {"SETO", {0x0F, 0x90, 0xC2, 0x01, 0xD5}, {0x0F, 0x90, 0xC2, 0x48, 0x01, 0xD5}},  // SETO DL; ADD BP,DX
    };
    setup = [](Mode) { X86Gpr[kRegRbx] = 0x9E3779B97F4A7C15ull; };
    for (Mode mode : {Mode::Real, Mode::Long64}) {
        const bool wide = mode == Mode::Long64;
        for (const Row& b : befores) {
            for (const Row& sh : shifts) {
                for (const Row& r : readers) {
                    const Bytes body = Cat({wide ? b.long64 : b.real, wide ? sh.long64 : sh.real, wide ? r.long64 : r.real});
                    CompareEverywhere(std::string(sh.name) + " behind " + b.name + " before " + r.name, mode,
                                      Loop(mode, body, 12), {1, 100000});
                }
            }
        }
    }
    setup = nullptr;
}

TEST_F(Speed, LongModeRegistersOfEveryWidthStayHeldAcrossJoints) {
    // Two blocks of register instructions on twelve registers, more than
    // the host holds (the least recently used make room): R8-R15 in every
    // width beside AH-BH, which take no REX, and SPL-DIL, which need it;
    // then the row's exit in the chain's third block, or a flag reader
    // behind the joint after a block that ends with the flags' writer.
    const Bytes blockA = {0x4D, 0x01, 0xC1,              // ADD R9, R8
                          0x45, 0x01, 0xCA,              // ADD R10D, R9D
                          0x66, 0x45, 0x01, 0xD3,        // ADD R11W, R10W
                          0x45, 0x00, 0xDC,              // ADD R12B, R11B
                          0x4D, 0x31, 0xE5,              // XOR R13, R12
                          0x49, 0xFF, 0xC6,              // INC R14
                          0x4D, 0x01, 0xF7,              // ADD R15, R14
                          0x4C, 0x01, 0xF8,              // ADD RAX, R15
                          0x48, 0x31, 0xC3,              // XOR RBX, RAX
                          0x48, 0x01, 0xDD,              // ADD RBP, RBX
                          0x48, 0x31, 0xEF,              // XOR RDI, RBP
                          0x00, 0xE3,                    // ADD BL, AH
                          0x28, 0xFC,                    // SUB AH, BH
                          0x40, 0x00, 0xFD,              // ADD BPL, DIL
                          0x41, 0x88, 0xC0,              // MOV R8B, AL
                          0x4D, 0x63, 0xD2};             // MOVSXD R10, R10D
    const Bytes blockB = {0x45, 0x0F, 0xB6, 0xC9,        // MOVZX R9D, R9B
                          0x49, 0xD1, 0xC3,              // ROL R11, 1
                          0x4D, 0x0F, 0xAF, 0xE5,        // IMUL R12, R13
                          0x4D, 0x31, 0xF5,              // XOR R13, R14
                          0x49, 0x97,                    // XCHG R15, RAX
                          0x48, 0x0F, 0xC8,              // BSWAP RAX
                          0x41, 0xF7, 0xD0,              // NOT R8D
                          0x4D, 0x85, 0xC9,              // TEST R9, R9
                          0x0F, 0x95, 0xC7,              // SETNE BH
                          0x41, 0x0F, 0x94, 0xC6,        // SETE R14B
                          0x48, 0x01, 0xE8,              // ADD RAX, RBP
                          0x66, 0x44, 0x89, 0xCF,        // MOV DI, R9W
                          0x4C, 0x01, 0xC7,              // ADD RDI, R8
                          0x49, 0xFF, 0xCA,              // DEC R10
                          0x4D, 0x11, 0xDA,              // ADC R10, R11
                          0x88, 0xDC};                   // MOV AH, BL
    const Bytes blockA15(blockA.begin(), blockA.end() - 3), blockB15(blockB.begin(), blockB.end() - 2);
    const u32 top = kCode + 5;
    // The cut row's exchange writes the immediate of the MOV EDX behind it.
    const u32 immediate = top + static_cast<u32>(blockA.size() + blockB15.size()) + 2 + 1;
    struct Row {
        const char* name;
        Bytes body;
        std::function<void()> extra;
        u32 passes;
    };
    const std::vector<Row> rows = {
        {"loads and stores two blocks on",
         Cat({blockA, blockB,
              {0x48, 0x8B, 0x06,                      // MOV RAX, [RSI]
               0x4C, 0x01, 0x4E, 0x08,                // ADD [RSI+8], R9
               0x44, 0x8A, 0x56, 0x10,                // MOV R10B, [RSI+10h]
               0x66, 0x44, 0x89, 0x66, 0x18}}),       // MOV [RSI+18h], R12W
         nullptr, 20},
        {"a fault two blocks on",
         Cat({blockA, blockB,
              {0x83, 0xF9, 0x02,                      // CMP ECX, 2
               0x48, 0x0F, 0x44, 0xF2,                // CMOVE RSI, RDX (#GP from the third pass on)
               0x48, 0x8B, 0x06,                      // MOV RAX, [RSI]
               0x49, 0x01, 0xC0}}),                   // ADD R8, RAX
         [] { X86Gpr[kRegRdx] = kNonCanonicalAddress; }, 6},
        {"an interrupt two blocks on", Cat({blockA, blockB, {0xE6, 0x80}}),  // OUT 80h, AL
         [this] {
             ASSERT_TRUE(machine->GetPortSpace()->SetWriteHandler(0x80, machine.get(), RaisingPort));
             // IRETQ: the loop goes on behind each interrupt.
             SetExceptionVector(*machine, Mode::Long64, 0x20, kLongHandler + 0x10, kLongIdt);
             machine->Put<u16>(kLongHandler + 0x10, 0xCF48);
             X86IdtrLimit = 16 * 0x21 - 1;
             X86Rflags |= 0x200;
         },
         6},
        {"an exchange ending its block cuts the chain at the joint",
         Cat({blockA, blockB15,
              {0x87, 0x06,                            // XCHG [RSI], EAX
               0xBA, 0, 0, 0, 0,                      // MOV EDX, imm (rewritten)
               0x49, 0x01, 0xD0,                      // ADD R8, RDX
               0x48, 0xFF, 0xC5}}),                   // INC RBP
         [immediate] { X86Gpr[kRegRsi] = immediate; }, 6},
        {"flags read behind a joint",
         Cat({blockA15,
              {0x4D, 0x01, 0xC8,                      // ADD R8, R9
               0x9C, 0x5F,                            // PUSHFQ; POP RDI
               0x48, 0x01, 0xFD,                      // ADD RBP, RDI
               0x4C, 0x11, 0xC3,                      // ADC RBX, R8
               0x0F, 0x94, 0xC0}}),                   // SETE AL
         nullptr, 20},
    };
    for (const Row& r : rows) {
        setup = [this, &r](Mode) {
            InstallExceptionHandlers(*machine, Mode::Long64, kLongHandler, kLongIdt);
            machine->Put<u16>(kLongHandler, 0xF4FA);
            if (r.extra) r.extra();
        };
        CompareEverywhere(r.name, Mode::Long64, Loop(Mode::Long64, r.body, r.passes), {1, 7, 100000},
                          r.name != std::string("an interrupt two blocks on"));
    }
    setup = nullptr;
    // The loop of the two register blocks is one chain of three blocks.
    const Bytes body = Cat({blockA, blockB, {0x48, 0x01, 0xC5}});  // ... ADD RBP, RAX
    Compare("two register blocks", Mode::Long64, Loop(Mode::Long64, body, 6));
    EXPECT_EQ(JointsOf(top, static_cast<u32>(body.size())), 2u);
}

TEST_F(Speed, DwordWritesOfHeldRegistersLeaveTheUpperHalvesAsInterpreted) {
    // Each register gets high bits from a qword ADD, then a dword write,
    // then a qword read: those that zero-extend (ADD, NOT, INC, MOV, also
    // onto itself, shifts and rotates by 1 or by an immediate that is not
    // 0) and those whose upper half a host dword write need not clear (a
    // shift by 0, BSF of 0, a CMOV not taken).
    const Bytes body = {0x4D, 0x01, 0xC1,          // ADD R9, R8
                        0x45, 0x01, 0xD1,          // ADD R9D, R10D
                        0x4C, 0x01, 0xCB,          // ADD RBX, R9
                        0x4D, 0x01, 0xC3,          // ADD R11, R8
                        0x41, 0xC1, 0xE3, 0x00,    // SHL R11D, 0
                        0x4C, 0x01, 0xDB,          // ADD RBX, R11
                        0x4D, 0x01, 0xC3,          // ADD R11, R8
                        0x41, 0xC1, 0xEB, 0x08,    // SHR R11D, 8
                        0x4C, 0x01, 0xDB,          // ADD RBX, R11
                        0x4D, 0x01, 0xC3,          // ADD R11, R8
                        0x41, 0xD1, 0xC3,          // ROL R11D, 1
                        0x4C, 0x01, 0xDB,          // ADD RBX, R11
                        0x4D, 0x01, 0xC3,          // ADD R11, R8
                        0x41, 0xC1, 0xDB, 0x05,    // RCR R11D, 5
                        0x4C, 0x01, 0xDB,          // ADD RBX, R11
                        0x4D, 0x01, 0xC4,          // ADD R12, R8
                        0x45, 0x31, 0xED,          // XOR R13D, R13D
                        0x45, 0x0F, 0xBC, 0xE5,    // BSF R12D, R13D
                        0x4C, 0x01, 0xE3,          // ADD RBX, R12
                        0x4D, 0x01, 0xC6,          // ADD R14, R8
                        0x4D, 0x39, 0xC0,          // CMP R8, R8
                        0x45, 0x0F, 0x45, 0xF7,    // CMOVNE R14D, R15D
                        0x4C, 0x01, 0xF3,          // ADD RBX, R14
                        0x4D, 0x01, 0xC7,          // ADD R15, R8
                        0x41, 0xF7, 0xD7,          // NOT R15D
                        0x4C, 0x01, 0xFB,          // ADD RBX, R15
                        0x4D, 0x01, 0xC2,          // ADD R10, R8
                        0x41, 0xFF, 0xC2,          // INC R10D
                        0x4C, 0x01, 0xD3,          // ADD RBX, R10
                        0x45, 0x89, 0xC8,          // MOV R8D, R9D
                        0x4C, 0x01, 0xC3,          // ADD RBX, R8
                        0x45, 0x89, 0xED,          // MOV R13D, R13D
                        0x4C, 0x01, 0xEB,          // ADD RBX, R13
                        0x4D, 0x01, 0xC5};         // ADD R13, R8 (high bits for the next pass)
    for (const char* off : {"", "flags-aside", "registers-by-use"}) {
        SCOPED_TRACE(std::string("off: ") + off);
        ASSERT_TRUE(JitSetDisabled(off));
        Compare("dword writes", Mode::Long64, Loop(Mode::Long64, body, 4));
    }
    JitSetDisabled("");
}

TEST_F(Speed, QwordLeaAndImulIntoHeldRegistersGiveTheInterpretersResults) {
    // LEA and IMUL r, r/m whose destination the host holds: the destination
    // also the base, the index, or the source; an index without a base; a
    // memory source; an overflow a SETO reads; a dword IMUL beside them. Twelve
    // registers, so that by use the host makes room on the way; the ADDs
    // first give R11-R15 (0 at the start) high bits.
    const Bytes body = {0x4D, 0x01, 0xCD,                          // ADD R13, R9
                        0x4D, 0x01, 0xC4,                          // ADD R12, R8
                        0x49, 0x01, 0xD7,                          // ADD R15, RDX
                        0x49, 0x01, 0xEE,                          // ADD R14, RBP
                        0x4D, 0x01, 0xCB,                          // ADD R11, R9
                        0x4F, 0x8D, 0x4C, 0x90, 0x10,              // LEA R9, [R8+R10*4+10h]
                        0x4D, 0x8D, 0x40, 0x08,                    // LEA R8, [R8+8]
                        0x4E, 0x8D, 0x14, 0x53,                    // LEA R10, [RBX+R10*2]
                        0x4A, 0x8D, 0x1C, 0xDD, 0x00, 0x00, 0x00, 0x00,  // LEA RBX, [R11*8]
                        0x4D, 0x0F, 0xAF, 0xE5,                    // IMUL R12, R13
                        0x4D, 0x0F, 0xAF, 0xE4,                    // IMUL R12, R12
                        0x4C, 0x0F, 0xAF, 0x76, 0x08,              // IMUL R14, [RSI+8]
                        0x4C, 0x0F, 0xAF, 0xFB,                    // IMUL R15, RBX
                        0x0F, 0x90, 0xC0,                          // SETO AL
                        0x45, 0x0F, 0xAF, 0xC8,                    // IMUL R9D, R8D
                        0x4C, 0x01, 0xCD,                          // ADD RBP, R9
                        0x4C, 0x01, 0xE5,                          // ADD RBP, R12
                        0x4C, 0x01, 0xF5,                          // ADD RBP, R14
                        0x4C, 0x01, 0xFD,                          // ADD RBP, R15
                        0x4C, 0x01, 0xD5,                          // ADD RBP, R10
                        0x48, 0x01, 0xDD,                          // ADD RBP, RBX
                        0x4C, 0x01, 0xC5};                         // ADD RBP, R8
    CompareEverywhere("lea and imul", Mode::Long64, Loop(Mode::Long64, body, 4));
}

TEST_F(Speed, FlagsLeftAtALoopBackOrAJumpAreThoseTheCodeThereReads) {
    // At the loop back the DEC's flags (and CF from before it) wait in the
    // host flags; the code from the head overwrites them behind a move, or
    // reads them first: PUSHF (interpreted: the loop is two chains), ADC
    // (CF alone), SETcc, LAHF, the frame of a fault (SI reaches FFFFh on
    // the third pass) or of an interrupt.
    const std::vector<ExitRow> loops = {
        {"overwritten behind a move", {0x89, 0xC2, 0x01, 0xD8, 0x01, 0xD6}, 0, false},  // MOV DX,AX; ADD AX,BX; ADD SI,DX
        {"PUSHF behind a move", {0x89, 0xC2, 0x9C, 0x5F, 0x01, 0xFE, 0x01, 0xD8}, 0, false},
        // MOV DX,AX; PUSHF; POP DI; ADD SI,DI; ADD AX,BX
        {"ADC behind a move", {0x89, 0xC2, 0x11, 0xD6, 0x01, 0xD8}, 0, false},  // MOV DX,AX; ADC SI,DX; ADD AX,BX
        {"SETcc behind a move", {0x89, 0xC2, 0x0F, 0x9A, 0xC2, 0x01, 0xD6, 0x01, 0xD8}, 0, false},
        // MOV DX,AX; SETP DL; ADD SI,DX; ADD AX,BX
        {"LAHF behind a move", {0x89, 0xC2, 0x9F, 0x01, 0xC6, 0x01, 0xD8}, 0, false},  // MOV DX,AX; LAHF; ADD SI,AX; ADD AX,BX
        {"a fault behind a move", {0x89, 0xC2, 0x8B, 0x3C, 0x01, 0xD8, 0x83, 0xC6, 0x10}, 13, false},
        // MOV DX,AX; MOV DI,[SI]; ADD AX,BX; ADD SI,10h
        {"an interrupt behind a move", {0x89, 0xC2, 0xE6, 0x80, 0x01, 0xD8}, 0x20, true},  // MOV DX,AX; OUT 80h,AL; ADD AX,BX
    };
    CompareExitRows(loops, 0x8001, 0x7FFF, 0xFFDF, 8);
    // A JMP of 64-bit code over a UD2 with the ADD's flags waiting: the
    // code at its target overwrites them, reads them (ADC, PUSHF, the
    // frame of a fault of the load there, from the third pass on) or is
    // the loop's DEC, which leaves CF.
    const Bytes add = {0x48, 0x01, 0xD8, 0xEB, 0x02, 0x0F, 0x0B};  // ADD RAX,RBX; JMP +2; UD2
    const std::vector<std::pair<const char*, Bytes>> jumps = {
        {"overwritten at the target", Cat({add, {0x48, 0x01, 0xC2}})},  // ADD RDX,RAX
        {"ADC at the target", Cat({add, {0x48, 0x11, 0xC2}})},          // ADC RDX,RAX
        {"PUSHF at the target", Cat({add, {0x9C, 0x5F, 0x48, 0x01, 0xFA}})},  // PUSHFQ; POP RDI; ADD RDX,RDI
        {"a fault at the target",
         Cat({{0x83, 0xF9, 0x02, 0x49, 0x0F, 0x44, 0xF0}, add, {0x48, 0x8B, 0x3E, 0x48, 0x01, 0xC2}})},
        // CMP ECX,2; CMOVE RSI,R8; ...; MOV RDI,[RSI]; ADD RDX,RAX
        {"the loop's DEC at the target", add},
    };
    for (const auto& [name, body] : jumps) {
        setup = [this](Mode) {
            InstallExceptionHandlers(*machine, Mode::Long64, kLongHandler, kLongIdt);
            machine->Put<u16>(kLongHandler, 0xF4FA);
            X86Gpr[kRegRax] = 0x7FFFFFFFFFFFFFF0ull;
            X86Gpr[kRegRbx] = 9;
            X86Gpr[8] = kNonCanonicalAddress;
        };
        CompareEverywhere(name, Mode::Long64, Loop(Mode::Long64, body, 6));
    }
    setup = nullptr;
}

// A loop back leaves the flags in R11 for the loop body: the CMP's CF
// waits behind the loop's DEC for an ADC or a SETB at the head, or is dead
// there under an ADD. EAX passes EBX on the third pass, so CF changes.
TEST_F(Speed, FlagsCarriedIntoALoopBodyReachItsFirstReaders) {
    const Bytes next = {0x01, 0xF0, 0x39, 0xD8};                          // ADD EAX,ESI; CMP EAX,EBX
    const std::vector<std::pair<const char*, Bytes>> loops = {
        {"an ADC at the head", Cat({{0x11, 0xC2}, next})},                  // ADC EDX,EAX
        {"an ADD at the head", Cat({{0x01, 0xC2}, next})},                  // ADD EDX,EAX
        {"SETB at the head", Cat({{0x0F, 0x92, 0xC2, 0x01, 0xD7}, next})},  // SETB DL; ADD EDI,EDX
    };
    for (const Mode mode : {Mode::Real, Mode::Protected32, Mode::Long64}) {
        for (const auto& [name, body] : loops) {
            setup = [](Mode m) {
                const bool wide = m != Mode::Real;
                X86Gpr[kRegRax] = wide ? 0x10000000u : 0x1000u;
                X86Gpr[kRegRsi] = wide ? 0x30000000u : 0x3000u;
                X86Gpr[kRegRbx] = wide ? 0x80000000u : 0x8000u;
            };
            CompareEverywhere(name, mode, Loop(mode, body, 6));
        }
    }
    setup = nullptr;
}

// A dword or qword shift by CL skips the operation for a masked count of
// 0: the flags of the ADD before it, set aside at the skip's jump, meet
// there the shift's own flags, still in the host flags, and those it does
// not write (AF; SF, ZF, PF beside a rotate), still aside. The readers
// behind take every mix of the two. CL is the loop's counter, so the
// counts run down through 64 and 32, masked to 0. The loop's first block,
// which holds the shift, is translated.
TEST_F(Speed, TheFlagsOfAShiftByClMeetThoseItSkippedAtOneSetAside) {
    const Bytes before = {0x48, 0x81, 0xF2, 0x78, 0x56, 0x34, 0x12,  // XOR RDX, 12345678h
                          0x48, 0x01, 0xD0};                         // ADD RAX, RDX
    const Bytes pushf = {0x9C, 0x5F, 0x48, 0x01, 0xFE};             // PUSHFQ; POP RDI; ADD RSI, RDI
    const std::vector<std::pair<const char*, Bytes>> rows = {
        {"SHL r64, then PUSHFQ", Cat({{0x48, 0xD3, 0xE2}, pushf})},
        {"SHR r64, then PUSHFQ", Cat({{0x48, 0xD3, 0xEA}, pushf})},
        {"SAR r64, then ADC", {0x48, 0xD3, 0xFA, 0x48, 0x11, 0xD6}},  // SAR RDX,CL; ADC RSI,RDX
        {"ROL r64, then PUSHFQ", Cat({{0x48, 0xD3, 0xC2}, pushf})},
        {"ROR r32, then SETZ and SETO", {0xD3, 0xCA, 0x0F, 0x94, 0xC3, 0x0F, 0x90, 0xC7, 0x48, 0x01, 0xDE}},
        // ROR EDX,CL; SETZ BL; SETO BH; ADD RSI,RBX
        {"SHL r32, then JO and PUSHFQ", Cat({{0xD3, 0xE2, 0x70, 0x03, 0x48, 0xFF, 0xC6}, pushf})},
        // SHL EDX,CL; JO +3; INC RSI
        {"SHL qword [mem], then JS and PUSHFQ", Cat({{0x48, 0xD3, 0x23, 0x78, 0x03, 0x48, 0xFF, 0xC6}, pushf})},
        // SHL qword [RBX],CL; JS +3; INC RSI
        {"SHR r64, its flags overwritten", {0x48, 0xD3, 0xEA, 0x48, 0x01, 0xD6}},  // SHR RDX,CL; ADD RSI,RDX
    };
    setup = [](Mode) {
        X86Gpr[kRegRax] = 0x7FFFFFFFFFFFFFF0ull;
        X86Gpr[kRegRdx] = 0x8000000000000071ull;
        X86Gpr[kRegRbx] = kData + 0x10;
        X86Gpr[kRegRsi] = 0;
    };
    for (const auto& [name, shift] : rows) {
        u32 top = 0;
        const Bytes code = Loop(Mode::Long64, Cat({before, shift}), 70, &top);
        CompareEverywhere(name, Mode::Long64, code);
        if (HasFatalFailure()) break;
        ASSERT_TRUE(JitSetDisabled(""));
        Run(Mode::Long64, code, true);
        EXPECT_TRUE(IsHead(top)) << name << ": the loop's first block is not translated";
    }
    // A loop whose head compares and branches out, its back edge an
    // unconditional jump behind an ADD: INC RSI; CMP byte [RSI-1],0; JZ
    // out; ADD RAX,RBX; JMP top. The data's byte 29 is the first 0.
    setup = [](Mode) {
        X86Gpr[kRegRax] = 0x7FFFFFFFFFFFFFF0ull;
        X86Gpr[kRegRbx] = 0x0123456789ABCDEFull;
        X86Gpr[kRegRsi] = kData;
    };
    CompareEverywhere("a back edge with the flags of an ADD",
                      Mode::Long64, {0x48, 0xFF, 0xC6, 0x80, 0x7E, 0xFF, 0x00, 0x74, 0x05, 0x48, 0x01, 0xD8, 0xEB, 0xF2,
                                     0xFA, 0xF4});
    setup = nullptr;
}

// Where two saved states first differ: the offset and the field names the
// archive wrote just before it; "" when equal.
std::string FirstDifference(const std::vector<u8>& a, const std::vector<u8>& b) {
    if (a == b) return "";
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    std::string names;
    for (size_t k = at > 24 ? at - 24 : 0; k < at; ++k) names += a[k] >= 'A' && a[k] <= 'Z' ? static_cast<char>(a[k]) : '.';
    return "byte " + std::to_string(at) + " of " + std::to_string(a.size()) + "/" + std::to_string(b.size()) +
           ", behind \"" + names + "\"";
}

TEST_F(Speed, EveryStateSavedBetweenSlicesIsTheInterpreters) {
    // The processor's saved state after each slice of 1, 5 and 7 cycles,
    // through a loop whose blocks hold registers and leave flags unwritten
    // (ADD, XOR, ROL, a store and a load, flags read by ADC once a pass):
    // the same sequence of states in both engines. The flag look-ahead is
    // off: the flags it finds dead are never computed, and a slice may end
    // between two blocks of a chain.
    const Bytes body = {0x80, 0xC3, 0x35,  // ADD BL,35h
                        0x00, 0xD8,        // ADD AL,BL
                        0x31, 0xC2,        // XOR DX,AX
                        0xC1, 0xC2, 0x05,  // ROL DX,5
                        0x89, 0x15,        // MOV [DI],DX
                        0x8B, 0x35,        // MOV SI,[DI]
                        0x11, 0xF3};       // ADC BX,SI
    const Bytes code = Loop(Mode::Real, body, 40);
    for (const MechanismSet& set : MechanismSets()) {
        for (i32 slice : {1, 5, 7}) {
            SCOPED_TRACE(std::string(set.name) + ", slice " + std::to_string(slice));
            ASSERT_TRUE(JitSetDisabled(std::string(set.off) + (set.off[0] ? "," : "") + "lookahead"));
            std::vector<std::vector<u8>> states[2];
            for (int translate = 0; translate < 2; ++translate) {
                jit::JitSetBlockStep(translate ? &jit::JitTranslateBlock : nullptr);
                Start(Mode::Real, code, 0x0801);
                X86Gpr[kRegRdi] = kData;
                JitCodePos = kJitNoPosition;
                CpuBaseCycles = 0;  // the count from this run's start
                for (int k = 0; k < 20000 && !guest::CGuestMachine::HaltedWithInterruptsOff(); ++k) {
                    machine->cpu->Run(slice);
                    states[translate].push_back(SaveCpuState(*machine->cpu));
                }
                ASSERT_TRUE(guest::CGuestMachine::HaltedWithInterruptsOff());
            }
            ASSERT_EQ(states[0].size(), states[1].size());
            for (size_t k = 0; k < states[0].size(); ++k)
                ASSERT_EQ(FirstDifference(states[0][k], states[1][k]), "") << "after slice " << k;
        }
    }
}

std::atomic<u32> s_signals{0};
void CountSignal(int) { s_signals.fetch_add(1, std::memory_order_relaxed); }

TEST_F(Speed, SignalsAndBreakRequestsWhileBlocksRunLeaveTheStateWhole) {
    // The boot-sector-style loop, translated while a timer signal lands on
    // this thread every 50 microseconds and another thread asks for breaks
    // (with IF clear they change nothing the guest sees).
    const Bytes body = {0x01, 0xD8,        // ADD AX,BX
                        0x31, 0xC2,        // XOR DX,AX
                        0xC1, 0xC2, 0x05,  // ROL DX,5
                        0x89, 0x15,        // MOV [DI],DX
                        0x8B, 0x35,        // MOV SI,[DI]
                        0x01, 0xF3};       // ADD BX,SI
    const Bytes code = Loop(Mode::Real, body, 300000);
    cycleLimit = 100000000;
    const Outcome a = Run(Mode::Real, code, false);
    struct sigaction counting {}, before{};
    counting.sa_handler = CountSignal;
    sigemptyset(&counting.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &counting, &before), 0);
    sigset_t alarm, old;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    // The breaking thread never takes the signal.
    pthread_sigmask(SIG_BLOCK, &alarm, &old);
    std::atomic<bool> done{false};
    std::thread breaker([&] {
        while (!done.load()) {
            machine->cpu->BreakExecution();
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    s_signals = 0;
    itimerval every{{0, 50}, {0, 50}}, off{};
    setitimer(ITIMER_REAL, &every, nullptr);
    const Outcome b = Run(Mode::Real, code, true);
    setitimer(ITIMER_REAL, &off, nullptr);
    done = true;
    breaker.join();
    sigaction(SIGALRM, &before, nullptr);
    EXPECT_EQ(Diff(a, b), "");
    EXPECT_GT(s_signals.load(), 0u);
}

}  // namespace

// Chains built for one code kind and entered under another (the same bytes
// as 16- instead of 32-bit code, paging switched on or off) are not run:
// the second run gives its own kind's results.
TEST_F(Speed, ChainsEnteredUnderAnotherCodeKindAreBuiltAgain) {
    // loop: body; DEC ECX; JNZ short loop; CLI; HLT
    const auto loop = [](Bytes body) {
        const u8 back = static_cast<u8>(-static_cast<int>(body.size() + 3));
        return Cat({body, {0x49, 0x75, back, 0xFA, 0xF4}});
    };
    // MOV EAX, 12345678h; as 16-bit code MOV AX, 5678h; XOR AL, 12h.
    const Bytes imm = loop({0xB8, 0x78, 0x56, 0x34, 0x12});
    // MOV EAX, [3010h]: the data's dword there, 0 through the page table
    // entry that maps the data page onto the zeroed page below it.
    const Bytes read = loop({0xA1, 0x10, 0x30, 0x00, 0x00});
    const struct {
        const Bytes* code;
        Mode first, second;
        u32 eax;  // worked by hand, after the second
    } rows[] = {
        {&imm, Mode::Protected32, Mode::Protected16, 0x566A},
        {&imm, Mode::Protected16, Mode::Protected32, 0x12345678},
        {&read, Mode::Protected32, Mode::Paged32, 0},
        {&read, Mode::Paged32, Mode::Protected32, 0xDE41A407},  // bytes 9Dh x k + 37h, k = 10h..13h
    };
    setup = [this](Mode m) {
        X86Gpr[kRegRax] = 0;
        X86Gpr[kRegRcx] = 3;
        if (m == Mode::Paged32) machine->Put<u32>(guest::kPageTables + 0x1000 + 4 * 3, 0x2000 | 7);
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << guest::ModeName(r.first) << " then " << guest::ModeName(r.second));
        const Outcome interpreted = Run(r.second, *r.code, false);
        JitInvalidateCodePage(-1);
        const Outcome built = Run(r.first, *r.code, true);
        EXPECT_GT(built.chainHeads, 0u);
        const Outcome again = Run(r.second, *r.code, true, 0x0801, 100000, true);
        EXPECT_EQ(interpreted.gpr[kRegRax], r.eax);
        EXPECT_EQ(again.gpr[kRegRax], r.eax);
        EXPECT_EQ(again.rip, interpreted.rip);
    }
    setup = nullptr;
}
