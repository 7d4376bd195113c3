// The one-byte translator's control transfers and decimal adjustments end
// to end: guest programs run once interpreted and once with the translator
// building chains, on the same machine and starting state; registers, every
// RFLAGS bit, RIP, the consumed cycles and the data and stack memory must
// be equal. Conditional outcomes are driven by the loop's own flags; the
// cycle rows change the taken and not-taken columns of the cycle table.
#include "cpu/core/branches.h"
#include "cpu/interp/map0f/map0f.h"
#include "jit/onebyte_runs.h"

using namespace jit;
using namespace onebyte_runs;

namespace {

constexpr u32 kHandler = 0x2000;  // exception handlers: HLT (the gate cleared IF)
constexpr u32 kIdt = 0x600;

// MOV eBP, passes; loop: body; DEC eBP (not eCX: the body's LOOPs use
// it); JNZ loop; CLI; HLT.
Bytes Loop(Mode m, const Bytes& body, u32 passes = 5) {
    return onebyte_runs::Loop(m, body, passes, nullptr, {0xFA, 0xF4}, kRegRbp);
}

// A cycle-table row's taken (column 0) and not-taken (column 1) costs.
struct CycleRow {
    u8 first, last;
    u16 taken, notTaken;
};

class Transfers : public Runs {
protected:
    void SetUp() override {
        Runs::SetUp();
        model = CpuModelCode;
    }
    void TearDown() override {
        CpuModelCode = model;
        Runs::TearDown();
    }

    // Registers with carries at bits 7, 15, 31 and 63 within reach; BX and
    // rDI point at the data. Real and protected modes get a handler for
    // every exception vector below 32 (HLT).
    bool Start(Mode mode, const Bytes& code, u64 flags) {
        const bool entered = machine->Enter(mode, kCode, kStack);
        EXPECT_TRUE(entered) << guest::ModeName(mode);
        if (!entered) return false;
        const u64 values[16] = {0x80007FFF7FFFFF80ull, 3, 0xFFFFFFFF800000FFull, kData, kStack,
                                0, 0x00000000FFFF00FFull, kData + 0x40,
                                0x8000000000000001ull, 0x0123456789ABCDEFull, 0, 0, 0, 0, 0, 0};
        for (int r = 0; r < 16; ++r)
            if (r != 4 && r != 5) X86Gpr[r] = values[r];
        X86Rflags = (X86Rflags & ~0x8D5ull) | (flags & 0x8D5);
        machine->Load(kCode, code);
        machine->Load(kHandler, {0xF4});
        if (mode != Mode::Long64) InstallExceptionHandlers(*machine, mode, kHandler, kIdt);
        for (u32 k = 0; k < kDataBytes; ++k) machine->Put<u8>(kData + k, static_cast<u8>(0x9D * k + 0x37));
        for (u32 k = 0; k < kDataBytes; ++k) machine->Put<u8>(kStack - kDataBytes + k, 0);
        // The last run's HLT is not this one's stop.
        X86RestartPc = ~0ull;
        for (const CycleRow& r : cycleRows) {
            for (u32 op = r.first; op <= r.last; ++op) {
                X86CycleTable[2 * op] = r.taken;
                X86CycleTable[2 * op + 1] = r.notTaken;
            }
        }
        return true;
    }

    Outcome Capture(guest::CGuestMachine::Stop stop, u64 cycles, const Bytes& code) {
        Outcome o{};
        o.stop = stop;
        o.cycles = cycles;
        std::memcpy(o.gpr, X86Gpr, sizeof o.gpr);
        o.rflags = X86Rflags;
        o.rip = X86Rip;
        for (u32 k = 0; k < kDataBytes; ++k) o.data.push_back(machine->Get<u8>(kData + k));
        for (u32 k = 0; k < kDataBytes; ++k) o.stack.push_back(machine->Get<u8>(kStack - kDataBytes + k));
        const u32 base = codeBase ? codeBase : kCode;
        const u32 span = codeBase ? 64 : static_cast<u32>(code.size());
        for (u32 p = base; p < base + span; ++p) {
            if (IsHead(p)) ++o.chainHeads;
        }
        return o;
    }

    // `setup` changes the entry state after Start (registers, segments).
    template <typename Setup>
    Outcome Run(Mode mode, const Bytes& code, bool translate, u64 flags, Setup setup) {
        JitSetBlockStep(translate ? &JitTranslateBlock : nullptr);
        if (!Start(mode, code, flags)) return {};
        setup();
        JitCodePos = kJitNoPosition;
        const u64 before = machine->cpu->GetCycleCount();
        const auto stop = machine->RunUntilHalt(slice);
        Outcome o = Capture(stop, machine->cpu->GetCycleCount() - before, code);
        std::string why;
        EXPECT_TRUE(JitCheckEntryStates(&why)) << why;
        return o;
    }
    Outcome Run(Mode mode, const Bytes& code, bool translate, u64 flags = 0x0801) {
        return Run(mode, code, translate, flags, [] {});
    }

    // Interpreted, then translated three times on an emptied code cache
    // (first sight, the chain built, the chain reused): equal outcomes, and
    // code ran as chains. `fresh` false keeps the chains of earlier runs.
    // Returns the last translated outcome.
    template <typename Setup>
    Outcome Compare(const std::string& name, Mode mode, const Bytes& code, u64 flags, Setup setup, bool halts = true,
                    bool fresh = true) {
        SCOPED_TRACE(name + " in " + guest::ModeName(mode));
        const Outcome a = Run(mode, code, false, flags, setup);
        if (halts) {
            EXPECT_EQ(a.stop, guest::CGuestMachine::Stop::Halted);
        }
        EXPECT_EQ(a.chainHeads, 0u);
        if (fresh) machine->cpu->InvalidateAllCode();
        Outcome b;
        for (int pass = 0; pass < 3; ++pass) {
            b = Run(mode, code, true, flags, setup);
            EXPECT_EQ(Diff(a, b), "") << "translated pass " << pass;
        }
        EXPECT_GT(b.chainHeads, 0u);
        return b;
    }
    Outcome Compare(const std::string& name, Mode mode, const Bytes& code, u64 flags = 0x0801) {
        return Compare(name, mode, code, flags, [] {});
    }

    // Maps the 4 KB page at linear `page` to physical `physical` in 64-bit
    // paging through fresh tables at `tables` (a PDPT, a PD and a PT as
    // needed).
    void MapPage(u64 page, u32 physical, u32 tables) {
        const u32 pml4 = guest::kPageTables;
        u32 pdpt = pml4 + 0x1000;
        const u32 i4 = (page >> 39) & 511, i3 = (page >> 30) & 511, i2 = (page >> 21) & 511, i1 = (page >> 12) & 511;
        if (i4 != 0) {
            pdpt = tables;
            tables += 0x1000;
            std::memset(machine->Ram() + pdpt, 0, 0x1000);
            machine->Put<u64>(pml4 + 8 * i4, pdpt | 7);
        }
        const u32 pd = tables, pt = tables + 0x1000;
        std::memset(machine->Ram() + pd, 0, 0x2000);
        machine->Put<u64>(pdpt + 8 * i3, pd | 7);
        machine->Put<u64>(pd + 8 * i2, pt | 7);
        machine->Put<u64>(pt + 8 * i1, physical | 7);
    }

    std::vector<CycleRow> cycleRows;
    u32 model = 0;
    u32 codeBase = 0;  // where chains are looked for when not kCode
    i32 slice = 100000;  // the budget of each run of the processor
};

constexpr Mode kAllModes[] = {Mode::Real, Mode::Protected16, Mode::Protected32, Mode::Paged32, Mode::Long64};

// ADD AX,SI (the flags change from pass to pass), then each of the
// sixteen conditions jumping over an INC: eDX counts the taken jumps by
// bit, PUSHF keeps the flags.
Bytes AllConditions(Mode m) {
    Bytes body = {0x01, 0xF0, 0x11, 0xF8, 0x9C};
    for (u8 cc = 0; cc < 16; ++cc) {
        body.insert(body.end(), {static_cast<u8>(0x70 + cc), 0x02});
        if (m == Mode::Long64) {
            body.insert(body.end(), {0xFF, 0xC2});
        } else {
            body.insert(body.end(), {0x42, 0x90});
        }
        body.insert(body.end(), {0xD1, 0xE2});  // SHL eDX,1
    }
    return body;
}

TEST_F(Transfers, ConditionalJumpsTakeEachConditionAsInterpreted) {
    for (Mode m : kAllModes) {
        for (u64 flags : {0x0000ull, 0x0001ull, 0x0040ull, 0x0880ull, 0x08D5ull}) {
            Compare("Jcc", m, Loop(m, AllConditions(m), 9), flags);
        }
    }
}

// The budget equals the interpreter's whatever the two columns hold: a
// taken branch pays T, a branch not taken N.
TEST_F(Transfers, TakenAndNotTakenCyclesAreChargedAsInterpreted) {
    const struct {
        const char* name;
        i32 delta;
    } deltas[] = {{"T - N = 200", 200}, {"T - N = -3", -3}, {"T = N", 0}};
    for (const auto& d : deltas) {
        const u16 notTaken = 5;
        const u16 taken = static_cast<u16>(notTaken + d.delta);
        cycleRows = {{0x70, 0x7F, taken, notTaken}, {0xE0, 0xE3, taken, notTaken}};
        for (Mode m : kAllModes) {
            // LOOP over the INC with CX 3 (taken twice, then not), JCXZ with
            // CX 0 and not 0, LOOPE and LOOPNE by the flags of the ADD.
            const Bytes loops = {0xB9, 0x03, 0x00, 0x00, 0x00, 0xE2, 0x00, 0x01, 0xF0, 0xE1, 0xFE, 0x01, 0xF0,
                                 0xE0, 0xFE, 0xE3, 0x02, 0x90, 0x90, 0x31, 0xC9, 0xE3, 0x00, 0x9C};
            Bytes fixed = loops;
            if (!Wide(m)) fixed.erase(fixed.begin() + 3, fixed.begin() + 5);  // MOV CX,3
            Compare(std::string(d.name) + " Jcc", m, Loop(m, AllConditions(m), 9), 0x0801);
            Compare(std::string(d.name) + " loops", m, Loop(m, fixed, 4), 0x0801);
        }
    }
    cycleRows.clear();
}

// JMP rel8/rel16/rel32, CALL and RET, RET n, LOOPcc and JCXZ, with the
// operand- and address-size prefixes, in every mode.
TEST_F(Transfers, NearTransfersSizeTheirTargetsCountersAndStacksAsInterpreted) {
    for (Mode m : kAllModes) {
        const bool lm = m == Mode::Long64;
        // CALL over a RET n that the CALL reaches: CALL +1; JMP +3; RET 2
        // ... the callee pops its return address and 2 more bytes.
        const Bytes callRet = Cat({{0x6A, 0x55, 0xE8}, Iz(m, 2), {0xEB, 0x04, 0xC2, 0x02, 0x00, 0x90, 0x9C}});
        // 66 PUSH; 66 CALL to the 66 RET; 66 POP (the pushed value); JMP
        // over the RET to PUSHF.
        const Bytes callRet66 = Cat({{0x66, 0x6A, 0x55, 0x66, 0xE8, 0x04, 0x00}, Wide(m) ? Bytes{} : Bytes{0, 0},
                                     {0x66, 0x5F, 0xEB, 0x03, 0x66, 0xC3, 0x90, 0x9C}});
        const Bytes jumps = Cat({{0xEB, 0x01, 0x90, 0xE9}, Iz(m, 1), {0x90, 0x66, 0xEB, 0x01, 0x90, 0x9C}});
        // LOOP with the address size: 67 E2 counts eCX of the other size.
        const Bytes counters = {0xB9, 0x01, 0x00, 0x00, 0x00, 0x67, 0xE2, 0x00, 0x67, 0xE3, 0x00, 0xE3, 0x00,
                                0xE2, 0x00, 0x66, 0xE2, 0x00, 0x9C};
        Bytes counters16 = counters;
        if (!Wide(m)) counters16.erase(counters16.begin() + 3, counters16.begin() + 5);
        Compare("JMP forms", m, Loop(m, jumps));
        Compare("CALL and RET n", m, Loop(m, callRet));
        if (!lm) Compare("66 CALL and RET", m, Loop(m, callRet66));
        Compare("counters by address size", m, Loop(m, counters16));
    }
    // LOOP with CX 0 (65536 passes), CX 1 (none) and with RCX = 2^32 in
    // 64-bit code (ECX 0: the counter is 64 bits wide).
    const auto cx = [](u64 v) { return [v] { X86Gpr[kRegRcx] = v; }; };
    Compare("LOOP with CX 0", Mode::Real, {0x40, 0xE2, 0xFD, 0xFA, 0xF4}, 0, cx(0x10000));
    Compare("LOOP with CX 1", Mode::Real, Loop(Mode::Real, {0xB9, 0x01, 0x00, 0x40, 0xE2, 0xFD}), 0, cx(1));
    // Three passes from RCX 2^32: 2^32 - 1, - 2, - 3, each taken; JECXZ
    // sees ECX, never 0.
    Outcome b = Compare("LOOP with RCX 2^32", Mode::Long64, Loop(Mode::Long64, {0xE2, 0x00, 0x67, 0xE3, 0x02, 0xFF, 0xC0}, 3),
                        0, cx(0x100000000ull));
    EXPECT_EQ(b.gpr[kRegRcx], 0xFFFFFFFDull);
    // JCXZ with 32-bit addressing tests ECX alone; JRCXZ all 64 bits.
    b = Compare("JECXZ and JRCXZ", Mode::Long64, Loop(Mode::Long64, {0x67, 0xE3, 0x02, 0xFF, 0xC0, 0xE3, 0x02, 0xFF, 0xC2}, 3),
                0, cx(0x100000000ull));
    EXPECT_EQ(static_cast<u32>(b.gpr[kRegRdx]), static_cast<u32>(0xFFFFFFFF800000FFull + 3));
    EXPECT_EQ(b.gpr[kRegRax], 0x80007FFF7FFFFF80ull);
}

// IP wraps at 64 KB: a JMP rel16 or rel8 at CS:FFF0 lands at CS:0010; a
// 66 JMP rel32 in 16-bit code wraps EIP at 4 GB.
TEST_F(Transfers, TargetsWrapByTheirWidth) {
    // CS = 0x200 (base 0x2000): FFF0 is physical 0x11FF0, 0010 is 0x2010.
    // 0010: DEC BP; JNZ FFF0 (across 0 again); CLI; HLT.
    codeBase = 0x11FF0;
    for (const Bytes& jump : {Bytes{0xE9, 0x1D, 0x00}, Bytes{0xEB, 0x1E}}) {
        const auto setup = [this, jump] {
            X86LoadCodeSegment(X86SegCs, 0x200);
            X86Rip = 0xFFF0;
            X86Gpr[kRegRbp] = 3;
            machine->Load(0x11FF0, jump);
            machine->Load(0x2010, {0x4D, 0x0F, 0x85, 0xDB, 0xFF, 0xFA, 0xF4});
        };
        const Outcome b = Compare(jump[0] == 0xE9 ? "JMP rel16 across FFFF" : "JMP rel8 across FFFF", Mode::Real,
                                  {0xF4}, 0, setup);
        EXPECT_EQ(b.rip, 0x16u);
        EXPECT_EQ(b.gpr[kRegRbp] & 0xFFFF, 0u);
    }
    codeBase = 0;
    // The loop's 66 JMP at 1103 ends at 1109: 1109 + FFFFFEF8 is 1001
    // modulo 4 GB. 1001: INC DX; JMP 1109.
    const Bytes loop = Loop(Mode::Real, {0x66, 0xE9, 0xF8, 0xFE, 0xFF, 0xFF}, 3);
    const auto at1001 = [this] { machine->Load(0x1001, {0x42, 0xE9, 0x04, 0x01}); };
    const Outcome b = Compare("66 JMP rel32 through 4 GB", Mode::Real, loop, 0, at1001);
    EXPECT_EQ(b.gpr[kRegRdx], 0xFFFFFFFF800000FFull + 3);
}

// In 64-bit code a 66h on a near branch gives 16-bit targets on AMD
// models and is ignored on the others, alike in both engines.
TEST_F(Transfers, OperandSizePrefixOnNearBranchesIn64BitCodeFollowsTheVendor) {
    // 66 E8 02 00 00 00: on AMD rel16 (a 4-byte instruction, the target
    // its INC EAX) and a 2-byte push; elsewhere rel32 behind the INC and an
    // 8-byte push.
    const Bytes call = {0x66, 0xE8, 0x02, 0x00, 0x00, 0x00, 0xFF, 0xC0};
    // 66 E9 03 00 00 00: rel16 lands on the INC EAX, rel32 behind it.
    const Bytes branches = {0x66, 0xEB, 0x01, 0x90, 0x66, 0x74, 0x00, 0x66, 0x67, 0xE3, 0x00, 0x66, 0xE9,
                            0x03, 0x00, 0x00, 0x00, 0x90, 0xFF, 0xC0};
    for (u32 code : {model, 0x7221u}) {
        const bool amd = (code & 0xF) == 1;
        CpuModelCode = code;
        const std::string who = amd ? "AMD" : "Intel";
        Outcome b = Compare(who + " 66 CALL", Mode::Long64, Loop(Mode::Long64, call, 3));
        // Hand-worked: three pushes of 2 or 8 bytes; the INC on AMD only.
        EXPECT_EQ(b.gpr[kRegRsp], kStack - (amd ? 6 : 24));
        // INC EAX clears bits 32-63.
        const u64 rax = amd ? 0x7FFFFF83ull : 0x80007FFF7FFFFF80ull;
        EXPECT_EQ(b.gpr[kRegRax], rax);
        b = Compare(who + " 66 branches", Mode::Long64, Loop(Mode::Long64, branches, 3));
        EXPECT_EQ(b.gpr[kRegRax], rax);
    }
}

// 64-bit targets: a JMP and a CALL rel32 whose targets differ from RIP in
// the high dword land on the target's page (linear 1_0000_0000 maps to
// physical 0, FFFFF000 to 40000h); one to a non-canonical address raises
// #GP(0) with RIP at the transfer and nothing pushed.
TEST_F(Transfers, SixtyFourBitTargetsAcrossTheHighDwordAndNonCanonical) {
    using guest::kPageTables;
    const auto map = [this](u64 page, u32 physical, u32 tables) { MapPage(page, physical, tables); };
    // kCode (linear 1_0000_1100 too): DEC EBP; JZ out; CALL FFFFFF00; out:
    // CLI; HLT. FFFFFF00: JMP 1_0000_1100.
    const Bytes back = {0xFF, 0xCD, 0x74, 0x05, 0xE8, 0xF7, 0xED, 0xFF, 0xFF, 0xFA, 0xF4};
    const auto high = [this, map] {
        map(0xFFFFF000ull, 0x40000, 0x120000);
        machine->Put<u64>(kPageTables + 0x1000 + 8 * 4, machine->Get<u64>(kPageTables + 0x1000));
        machine->Load(0x40F00, {0xE9, 0xFB, 0x11, 0x00, 0x00});
        X86Rip = 0xFFFFFF00ull;
        X86Gpr[kRegRbp] = 3;
    };
    const Outcome b = Compare("across the high dword", Mode::Long64, back, 0, high);
    EXPECT_EQ(b.rip, 0x100001109ull + 1);
    EXPECT_EQ(b.gpr[kRegRsp], kStack - 16);
    EXPECT_EQ(machine->Get<u64>(kStack - 8), 0x100001109ull);
    // 7FFF_FFFF_FF00: JMP (then CALL) +200h: non-canonical; at FFF0 a JMP
    // rel8 and a JNZ rel32 to 8000_0000_0000, the first byte past the page.
    // The #GP handler counts in EBX and returns to the transfer twice, then
    // halts.
    struct Transfer {
        u32 at;
        Bytes bytes;
    };
    // The JNZ (0F 85, ZF clear) raises #GP(0) at itself as the JMP does.
    for (const Transfer& transfer : {Transfer{0xF00, {0xE9, 0x00, 0x02, 0x00, 0x00}},
                                     Transfer{0xF00, {0xE8, 0x00, 0x02, 0x00, 0x00}},
                                     Transfer{0xF00, {0x0F, 0x85, 0x00, 0x02, 0x00, 0x00}},
                                     Transfer{0xFF0, {0xEB, 0x0E}},
                                     Transfer{0xFF0, {0x0F, 0x85, 0x0A, 0x00, 0x00, 0x00}}}) {
        codeBase = 0x41000 + transfer.at;
        const u64 rip = 0x7FFFFFFFF000ull + transfer.at;
        const auto noncanonical = [this, map, transfer, rip] {
            map(0x7FFFFFFFF000ull, 0x41000, 0x124000);
            machine->Load(0x41000 + transfer.at, transfer.bytes);
            const u64 gate = (kHandler & 0xFFFFull) | (u64{guest::kCode64} << 16) | (0x8Eull << 40) |
                             (u64{kHandler >> 16} << 48);
            machine->Put<u64>(kIdt + 16 * 13, gate);
            machine->Put<u64>(kIdt + 16 * 13 + 8, 0);
            X86IdtrBase = kIdt;
            X86IdtrLimit = 16 * 32 - 1;
            // INC EBX; CMP EBX,3; JAE halt; ADD RSP,8; IRETQ; halt: HLT.
            machine->Load(kHandler, {0xFF, 0xC3, 0x83, 0xFB, 0x03, 0x73, 0x06, 0x48, 0x83, 0xC4, 0x08, 0x48, 0xCF, 0xF4});
            X86Rip = rip;
            X86Gpr[kRegRbx] = 0;
        };
        SCOPED_TRACE(testing::Message() << "transfer at " << std::hex << rip);
        const Outcome c = Compare("non-canonical", Mode::Long64, {0xF4}, 0, noncanonical);
        EXPECT_EQ(c.gpr[kRegRbx], 3u);
        EXPECT_EQ(c.gpr[kRegRsp], kStack - 48);
        EXPECT_EQ(machine->Get<u64>(kStack - 40), rip);  // the frame's RIP
        EXPECT_EQ(machine->Get<u64>(kStack - 48), 0u);   // error code 0
    }
    codeBase = 0;
}

// ---- Jcc with a 16- or 32-bit displacement (0F 80-8F)

// The sixteen conditions of 0F 80-8F over an INC, as AllConditions.
Bytes AllNearConditions(Mode m) {
    Bytes body = {0x01, 0xF0, 0x11, 0xF8, 0x9C};
    for (u8 cc = 0; cc < 16; ++cc) {
        body.insert(body.end(), {0x0F, static_cast<u8>(0x80 + cc)});
        const Bytes rel = Iz(m, 2);
        body.insert(body.end(), rel.begin(), rel.end());
        if (m == Mode::Long64) {
            body.insert(body.end(), {0xFF, 0xC2});
        } else {
            body.insert(body.end(), {0x42, 0x90});
        }
        body.insert(body.end(), {0xD1, 0xE2});
    }
    return body;
}

// The taken (column 0) and not-taken (column 1) costs of 0F 80-8F: each
// outcome pays its own, the pairs equal, taken dearer and taken cheaper;
// in legacy code JLE and JG as well.
TEST_F(Transfers, ZeroFConditionalJumpsChargeTheirTakenAndNotTakenCycles) {
    for (const auto& [taken, notTaken] : {std::pair<u16, u16>{1, 1}, {5, 2}, {2, 5}}) {
        const auto costs = [taken = taken, notTaken = notTaken] {
            for (u32 op = 0x80; op <= 0x8F; ++op) {
                X86CycleTable[0x400 + 2 * op] = taken;
                X86CycleTable[0x400 + 2 * op + 1] = notTaken;
            }
        };
        for (Mode m : kAllModes) {
            for (u64 flags : {0x0000ull, 0x0040ull, 0x0880ull, 0x08D5ull}) {
                Compare("0F Jcc " + std::to_string(taken) + "/" + std::to_string(notTaken), m,
                        Loop(m, AllNearConditions(m), 9), flags, costs);
            }
        }
    }
    X86LoadTwoByteCycles(X86CycleTable + 0x400);
}

// Targets in other pages of the code, forward and back, taken and not;
// a rel16 target wraps at 64 KB before the limit is looked at; a target
// above the CS limit raises #GP(0) at the Jcc with RIP on it.
TEST_F(Transfers, ZeroFConditionalJumpsLeaveThePageWrapAndCheckTheLimit) {
    for (Mode m : kAllModes) {
        // CLC or STC; JNC to far (0x600 on, another page); back: PUSHF.
        // far: INC eDX; JMP back.
        const u32 far = kCode + 0x600;
        for (u8 carry : {0xF8, 0xF9}) {
            Bytes body = {carry, 0x0F, 0x83};
            const u32 jccEnd = kCode + (Wide(m) ? 5 : 3) + static_cast<u32>(body.size()) + (Wide(m) ? 4 : 2);
            const Bytes rel = Iz(m, far - jccEnd);
            body.insert(body.end(), rel.begin(), rel.end());
            body.push_back(0x9C);
            const auto farCode = [this, m, far, jccEnd] {
                Bytes back = m == Mode::Long64 ? Bytes{0xFF, 0xC2, 0xE9} : Bytes{0x42, 0xE9};
                const Bytes rel = Iz(m, jccEnd - (far + static_cast<u32>(back.size()) + (Wide(m) ? 4 : 2)));
                back.insert(back.end(), rel.begin(), rel.end());
                machine->Load(far, back);
            };
            const Outcome b = Compare(carry == 0xF8 ? "JNC out of the page" : "JNC not taken", m, Loop(m, body), 0x0801, farCode);
            EXPECT_EQ(static_cast<u32>(b.gpr[kRegRdx]), static_cast<u32>(0xFFFFFFFF800000FFull + (carry == 0xF8 ? 5 : 0)));
        }
    }
    // CS 200h (base 2000h): the JNC at FFEC ends at FFF0, FFF0 + 20h is
    // 0010 (physical 2010h): DEC BP; JNZ FFEC; CLI; HLT.
    codeBase = 0x11FEC;
    const auto wrap = [this] {
        X86LoadCodeSegment(X86SegCs, 0x200);
        X86Rip = 0xFFEC;
        X86Gpr[kRegRbp] = 3;
        machine->Load(0x11FEC, {0x0F, 0x83, 0x20, 0x00});
        machine->Load(0x2010, {0x4D, 0x0F, 0x85, 0xD7, 0xFF, 0xFA, 0xF4});
    };
    Outcome b = Compare("JNC rel16 across FFFF", Mode::Real, {0xF4}, 0, wrap);
    EXPECT_EQ(b.rip, 0x16u);
    EXPECT_EQ(b.gpr[kRegRbp] & 0xFFFF, 0u);
    // CS 0F00 (base F000): FFE0 XOR AX,AX (ZF); 66 JZ rel32 to 10080h, above
    // the limit; DEC BP; JNZ FFE0; CLI; HLT. The #GP handler counts in DX,
    // clears the frame's ZF and returns to the Jcc, which falls through.
    codeBase = 0x1EFE0;
    const auto limit = [this] {
        X86LoadCodeSegment(X86SegCs, 0x0F00);
        X86Rip = 0xFFE0;
        X86Gpr[kRegRbp] = 3;
        X86Gpr[kRegRdx] = 0;
        machine->Load(0x1EFE0, {0x31, 0xC0, 0x66, 0x0F, 0x84, 0x97, 0x00, 0x00, 0x00, 0x4D, 0x75, 0xF4, 0xFA, 0xF4});
        machine->Put<u32>(13 * 4, 0x2100);
        // PUSH BP; MOV BP,SP; AND word [BP+6],~40h; POP BP; INC DX; IRET.
        machine->Load(0x2100, {0x55, 0x89, 0xE5, 0x83, 0x66, 0x06, 0xBF, 0x5D, 0x42, 0xCF});
    };
    b = Compare("66 JZ beyond the limit", Mode::Real, {0xF4}, 0, limit);
    EXPECT_EQ(b.gpr[kRegRdx], 3u);
    EXPECT_EQ(b.rip, 0xFFEDu);  // the HLT
    EXPECT_EQ(machine->Get<u16>(kStack - 6), 0xFFE2);  // the frame's IP: the Jcc
    codeBase = 0;
}

// 64-bit code at FFFF_FF00 (linear 1_0000_0000 on is physical 0 again):
// 1_0000_1100 DEC EBP; JZ out; JNZ FFFF_FF00 (a borrow across 2^32); out:
// CLI; HLT. FFFF_FF00: JNZ 1_0000_1100 (a carry).
TEST_F(Transfers, ZeroFConditionalJumpsCarryAndBorrowAcrossFourGigabytes) {
    const auto high = [this] {
        MapPage(0xFFFFF000ull, 0x40000, 0x120000);
        machine->Put<u64>(guest::kPageTables + 0x1000 + 8 * 4, machine->Get<u64>(guest::kPageTables + 0x1000));
        machine->Load(0x40F00, {0x0F, 0x85, 0xFA, 0x11, 0x00, 0x00});
        X86Rip = 0x100001100ull;
        X86Gpr[kRegRbp] = 3;
    };
    const Bytes code = {0xFF, 0xCD, 0x0F, 0x84, 0x06, 0x00, 0x00, 0x00, 0x0F, 0x85, 0xF2, 0xED, 0xFF, 0xFF, 0xFA, 0xF4};
    const Outcome b = Compare("JNZ across 2^32", Mode::Long64, code, 0, high);
    EXPECT_EQ(b.rip, 0x10000110Full);
    EXPECT_EQ(b.gpr[kRegRbp], 0u);
}

// In 64-bit code 66h makes 0F 80-8F take a 16-bit displacement on AMD
// models and is ignored on the others: CLC; 66 JNC with the bytes
// 04 00 00 00 lands behind the first two on AMD (INC EAX; INC EDX) and
// behind all four elsewhere (INC EDX).
TEST_F(Transfers, ZeroFConditionalJumpsWithOperandSizePrefixFollowTheVendor) {
    const Bytes jnc = {0xF8, 0x66, 0x0F, 0x83, 0x04, 0x00, 0x00, 0x00, 0x90, 0x90, 0xFF, 0xC0, 0xFF, 0xC2};
    for (u32 code : {model, 0x7221u}) {
        const bool amd = (code & 0xF) == 1;
        CpuModelCode = code;
        const Outcome b = Compare(amd ? "AMD 66 JNC" : "Intel 66 JNC", Mode::Long64, Loop(Mode::Long64, jnc, 3));
        EXPECT_EQ(b.gpr[kRegRax], amd ? 0x7FFFFF83ull : 0x80007FFF7FFFFF80ull);
        EXPECT_EQ(static_cast<u32>(b.gpr[kRegRdx]), static_cast<u32>(0xFFFFFFFF800000FFull + 3));
    }
}

// Far CALL, JMP and RETF between 16- and 32-bit code segments, INT n and
// IRET, INT3 and F1 in real mode; IRET with an interrupt pending; INTO.
TEST_F(Transfers, FarTransfersAndInterruptsGiveTheInterpretersResults) {
    // 32-bit code: CALL FAR kCode16:sub16; JMP FAR kCode32:next; next:
    // RETF-style return checked by the stack; sub16 (16-bit code): ADD
    // AX,DX; RETF 2 after a PUSH.
    // MOV EBP,3; top: PUSH 11h; CALL FAR kCode16:sub; JMP FAR kCode32:next;
    // next: 66 CALL FAR kCode16:sub+8; PUSHF; DEC EBP; JNZ top; CLI; HLT.
    const u32 sub = kCode + 0x40, next = kCode + 0x20;
    Bytes far32 = {0xBD, 0x03, 0x00, 0x00, 0x00, 0x6A, 0x11, 0x9A, static_cast<u8>(sub), static_cast<u8>(sub >> 8), 0,
                   0, guest::kCode16, 0};
    far32.insert(far32.end(), {0xEA, static_cast<u8>(next), static_cast<u8>(next >> 8), 0, 0, guest::kCode32, 0});
    far32.resize(next - kCode, 0x90);
    far32.insert(far32.end(), {0x66, 0x9A, static_cast<u8>(sub + 8), static_cast<u8>((sub + 8) >> 8), guest::kCode16,
                               0x00, 0x9C, 0x4D, 0x75, 0xDB, 0xFA, 0xF4});
    far32.resize(sub - kCode, 0x90);
    // sub: ADD AX,DX; 66 RETF 4 (a 32-bit return to 32-bit code, the PUSH
    // dropped); sub+8: INC AX; RETF (16-bit).
    far32.insert(far32.end(), {0x01, 0xD0, 0x66, 0xCA, 0x04, 0x00, 0x90, 0x90, 0x40, 0xCB});
    // Short slices end the budget inside the transfers, whose own charges
    // stop at an empty budget: the prefixes are charged before them.
    for (i32 budget : {100000, 1, 7}) {
        slice = budget;
        for (Mode m : {Mode::Protected32, Mode::Paged32})
            Compare("far CALL, JMP, RETF, slice " + std::to_string(budget), m, far32);
    }
    slice = 100000;
    // The far transfers ran translated: CALL FAR stands first in a block
    // behind the PUSH's, JMP FAR heads a chain of its own, the RETFs end
    // the chains of the subroutines.
    const CodeCacheEntry& call = Entry(kCode + 7);
    EXPECT_TRUE(call.Link != &call && !JitIsStub(call.Link->Handler) && call.TakenCycleDelta > 0);
    for (u32 at : {kCode + 14, next, sub, sub + 8}) EXPECT_TRUE(IsHead(at)) << std::hex << at;
    EXPECT_EQ(Entry(sub).Length, 6);
    EXPECT_EQ(Entry(sub + 8).Length, 2);
    // Real mode: INT 40h -> 0:2100 (ADD AX,DX; IRET), INT3 -> 0:2100, F1 7Fh
    // (the trap call) -> its vector's handler; then INTO with OF clear.
    const auto ivt = [this] {
        machine->Put<u32>(0x40 * 4, 0x2100);
        machine->Put<u32>(3 * 4, 0x2100);
        machine->Put<u32>(4 * 4, 0x2100);  // INTO's
        machine->Put<u32>(0x7F * 4, 0x2100);
        machine->Load(0x2100, {0x01, 0xD0, 0xCF});
    };
    const Bytes ints = Loop(Mode::Real, {0xCD, 0x40, 0x9C, 0xCC, 0x9C, 0xF1, 0x7F, 0x9C, 0xCE, 0x9C});
    Compare("INT n, INT3, F1, INTO", Mode::Real, ints, 0x0000, ivt);
    EXPECT_EQ(Entry(kCode + 3 + 8).Handler, &X86StubInterpretOne);  // INTO
    Compare("INT n, INT3, F1, INTO", Mode::Real, ints, 0x0800, ivt);
    // IRET with an interrupt pending and IF set after it: the interrupt
    // (vector 0x50 -> 0:2200, INC BX; IRET) is taken right behind the IRET.
    const auto pending = [this, ivt] {
        ivt();
        machine->Put<u32>(0x50 * 4, 0x2200);
        machine->Load(0x2200, {0x89, 0xCE, 0x43, 0xCF});  // MOV SI,CX; INC BX; IRET
        machine->requests.clear();
        machine->requests.push_back({0x50, 3});
    };
    // Each pass: PUSHF; POP AX; OR AX,200h; PUSH AX; PUSH CS; PUSH back;
    // IRET; back: INC CX; INC CX; INT 40h. The loop's MOV BP takes 3 bytes.
    const u32 back = kCode + 3 + 12;
    const Bytes iret = Loop(Mode::Real, {0x9C, 0x58, 0x0D, 0x00, 0x02, 0x50, 0x0E, 0x68, static_cast<u8>(back),
                                         static_cast<u8>(back >> 8), 0xCF, 0x90, 0x41, 0x41, 0xCD, 0x40});
    const Outcome b = Compare("IRET with an interrupt pending", Mode::Real, iret, 0, pending);
    // The interrupt was taken once, right behind the first IRET: before
    // the INC CX behind it (CX 3 then).
    EXPECT_EQ(b.gpr[kRegRbx], kData + 1u);
    EXPECT_EQ(b.gpr[kRegRsi] & 0xFFFF, 3u);
    machine->requests.clear();
}

TEST_F(Transfers, DecimalAdjustmentsGiveTheInterpretersResults) {
    // DAA, DAS, AAA, AAS on AL from the ADD, AAM 10, AAD 7, AAD 0, AAM 0
    // (the divide error: its handler halts).
    const Bytes body = {0x00, 0xF0, 0x27, 0x9C, 0x2F, 0x9C, 0x37, 0x9C, 0x3F, 0x9C,
                        0xD4, 0x0A, 0x9C, 0xD5, 0x07, 0x9C, 0xD5, 0x00, 0x9C};
    for (Mode m : {Mode::Real, Mode::Protected16, Mode::Protected32, Mode::Paged32})
        for (u64 flags : {0x0000ull, 0x0011ull}) Compare("decimal", m, Loop(m, body, 9), flags);
    // #DE's handler steps over the AAM: POP SI; INC SI; INC SI; PUSH SI; IRET.
    Compare("AAM 0", Mode::Real, Loop(Mode::Real, {0x40, 0xD4, 0x00}), 0, [this] {
        machine->Put<u32>(0, 0x2300);
        machine->Load(0x2300, {0x5E, 0x46, 0x46, 0x56, 0xCF});
    });
    // Hand-worked: AL 9Ah, CF 0: DAA gives 00h with CF, AF and ZF; AAA
    // with AL 0Fh, AH 0 gives AX 0105h with AF and CF.
    // (Each pass starts from the values again: MOV AX and CLC first; PUSHF
    // keeps the flags from the loop's DEC.)
    Outcome b = Compare("DAA 9Ah", Mode::Real, Loop(Mode::Real, {0xB8, 0x9A, 0x00, 0xF8, 0x27, 0x9C}), 0);
    EXPECT_EQ(b.gpr[kRegRax] & 0xFFFF, 0u);
    EXPECT_EQ(machine->Get<u16>(static_cast<u32>(b.gpr[kRegRsp])) & 0x51, 0x51u);
    b = Compare("AAA 0Fh", Mode::Real, Loop(Mode::Real, {0xB8, 0x0F, 0x00, 0x37, 0x9C}), 0);
    EXPECT_EQ(b.gpr[kRegRax] & 0xFFFF, 0x0105u);
    EXPECT_EQ(machine->Get<u16>(static_cast<u32>(b.gpr[kRegRsp])) & 0x11, 0x11u);
}

// A fault in the jump routine restarts the instruction as it was: the
// #GP of a LOOP to a target above the CS limit leaves CX and the pushed
// IP at the LOOP; a CALL whose push faults leaves SP and IP. The handler
// mends the cause and the same chain runs again.
TEST_F(Transfers, FaultsInTransfersRestartTheInstruction) {
    // CS 0F00 (base F000): FFE0 MOV CX,5; INC AX; 66 LOOP to 10066h (above
    // the real-mode limit while taken); DEC BP; JNZ FFE0; CLI; HLT. The
    // #GP handler sets CX 1, counts in DX and returns to the LOOP.
    codeBase = 0x1EFE0;
    const Bytes loop = {0xB9, 0x05, 0x00, 0x40, 0x66, 0xE2, 0x7F, 0x4D, 0x75, 0xF6, 0xFA, 0xF4};
    const auto loopSetup = [this, &loop] {
        X86LoadCodeSegment(X86SegCs, 0x0F00);
        X86Rip = 0xFFE0;
        X86Gpr[kRegRbp] = 3;
        X86Gpr[kRegRdx] = 0;
        machine->Load(0x1EFE0, loop);
        machine->Put<u32>(13 * 4, 0x2100);
        machine->Load(0x2100, {0xB9, 0x01, 0x00, 0x42, 0xCF});
    };
    Outcome b = Compare("66 LOOP beyond the limit", Mode::Real, {0xF4}, 0, loopSetup);
    // Hand-worked: one #GP per pass, its frame's IP the LOOP's (FFE4).
    EXPECT_EQ(b.gpr[kRegRdx], 3u);
    EXPECT_EQ(b.gpr[kRegRcx] & 0xFFFF, 0u);
    EXPECT_EQ(b.rip, 0xFFEBu);
    EXPECT_EQ(machine->Get<u16>(kStack - 6), 0xFFE4);
    codeBase = 0;
    // MOV SP,2; 66 CALL (a dword push at SS:FFFE crosses the limit); DEC
    // BP; JNZ; CLI; HLT; the callee 66 RET. The stack fault's handler sets
    // SP 7000h, counts in DX and jumps back to the CALL.
    const Bytes call = {0xBC, 0x02, 0x00, 0x66, 0xE8, 0x0B, 0x00, 0x00, 0x00, 0x4D, 0x75, 0xF4,
                        0xFA, 0xF4, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x66, 0xC3};
    const auto callSetup = [this] {
        X86Gpr[kRegRbp] = 3;
        X86Gpr[kRegRdx] = 0;
        for (u32 v : {12u, 13u}) machine->Put<u32>(v * 4, 0x2100);
        machine->Load(0x2100, {0xBC, 0x00, 0x70, 0x42, 0xEA, 0x03, 0x11, 0x00, 0x00});
    };
    b = Compare("CALL push fault", Mode::Real, call, 0, callSetup);
    EXPECT_EQ(b.gpr[kRegRdx], 3u);
    EXPECT_EQ(b.gpr[kRegRsp] & 0xFFFF, 0x7000u);
}

// The test-and-jump routines (JLE, JG) charge the current entry's taken
// delta, either sign, when they jump; nothing when the condition fails or
// the target is above the CS limit.
TEST_F(Transfers, TestAndJumpRoutinesChargeTheTakenDeltaOnlyWhenTheyJump) {
    ASSERT_TRUE(Start(Mode::Protected32, {0xF4}, 0));
    const u32 limit = X86SegCs.Limit;
    CodeCacheEntry entry{};
    const struct {
        const char* name;
        bool le;
        u64 flags;
        i16 delta;
        u32 limit;
        bool jumps;
        bool faults;
    } rows[] = {
        {"JLE on ZF, T - N 200", true, 0x040, 200, limit, true, false},
        {"JLE on SF != OF, T - N -3", true, 0x080, -3, limit, true, false},
        {"JLE false", true, 0x880, 200, limit, false, false},
        {"JG on SF = OF", false, 0x880, -3, limit, true, false},
        {"JG false on ZF", false, 0x040, 200, limit, false, false},
        {"JLE above the limit", true, 0x040, 200, kCode + 4, false, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        entry.TakenCycleDelta = r.delta;
        JitCurEntry = &entry;
        X86Rflags = 0x2 | r.flags;
        X86Rip = kCode + 2;
        X86SegCs.Limit = r.limit;
        X86OperandSizePrefix = 0;
        i32 displacement = 0x10;
        X86OperandPtr = &displacement;
        CpuCycleBudget = 1000;
        const bool ok = r.le ? X86JumpLeRelA() : X86JumpGRelA();
        EXPECT_EQ(ok, !r.faults);
        EXPECT_EQ(CpuCycleBudget, 1000 - (r.jumps ? r.delta : 0));
        EXPECT_EQ(X86Rip, r.jumps ? kCode + 0x12 : kCode + 2);
        EXPECT_EQ(X86AnythingPending(), r.faults);
        X86ResetPendingExceptions();
        X86InstructionAborted = 0;
    }
    X86SegCs.Limit = limit;
    JitCurEntry = nullptr;
    JitCodePos = kJitNoPosition;
}

// A chain of many blocks stops where the budget is spent, as the runner
// checks it before each interpreted instruction: one slice of each budget
// ends at the same RIP with the same charge and registers. The rows: memory
// instructions, each a block of its own; blocks split by branches not
// taken, with no routine between them (the chain's entry test alone covers
// them); and such blocks behind a repeated store, whose routine charges
// cycles in the chain's first block.
TEST_F(Transfers, AChainStopsBetweenItsBlocksWhenTheBudgetIsSpent) {
    auto repeat = [](int times, const Bytes& piece) {
        Bytes out;
        for (int k = 0; k < times; ++k) out.insert(out.end(), piece.begin(), piece.end());
        return out;
    };
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // ADD [eBX],eAX; INC eSI and a JZ that is not taken (SI counts up from
    // 00FFh); MOV eCX,3 and REP STOSB at eDI.
    const Bytes add = {0x01, 0x07}, incJz = {0xFF, 0xC6, 0x74, 0x70}, stop = {0xFA, 0xF4};
    const Bytes count16 = {0xB9, 0x03, 0x00}, count32 = {0xB9, 0x03, 0x00, 0x00, 0x00}, stos = {0xF3, 0xAA};
    const struct {
        const char* name;
        Mode mode;
        Bytes code;
    } rows[] = {
        {"memory, real mode", Mode::Real, join({repeat(10, add), stop})},
        {"branches, real mode", Mode::Real, join({repeat(10, incJz), stop})},
        {"branches, 32-bit", Mode::Protected32, join({repeat(10, incJz), stop})},
        {"branches, 64-bit", Mode::Long64, join({repeat(10, incJz), stop})},
        {"a routine, then branches, real mode", Mode::Real, join({count16, stos, repeat(6, incJz), stop})},
        {"a routine, then branches, 32-bit", Mode::Protected32, join({count32, stos, repeat(6, incJz), stop})},
        {"a routine, then branches, 64-bit", Mode::Long64, join({count32, stos, repeat(6, incJz), stop})},
        // The routine's instruction the sixteenth of its block, the last.
        {"a routine ending its block, 32-bit", Mode::Protected32,
         join({count32, repeat(14, {0xFF, 0xC6}), stos, repeat(6, incJz), stop})},
        {"a routine ending its block, 64-bit", Mode::Long64,
         join({count32, repeat(14, {0xFF, 0xC6}), stos, repeat(6, incJz), stop})},
    };
    // The slice measured: the builder's run of the chain (its blocks run
    // as they are built), or a run of the built chain.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        for (const int measured : {0, 1, 2}) {
            SCOPED_TRACE(measured);
            for (i32 budget = 1; budget <= 100; ++budget) {
                SCOPED_TRACE(budget);
                u64 rip[2] = {}, used[2] = {}, rsi[2] = {}, rcx[2] = {};
                for (bool translate : {false, true}) {
                    JitSetBlockStep(translate ? &JitTranslateBlock : nullptr);
                    if (!Start(r.mode, r.code, 0)) return;
                    if (translate) machine->cpu->InvalidateAllCode();
                    u64 gpr[16];
                    std::memcpy(gpr, X86Gpr, sizeof gpr);
                    const u64 flags = X86Rflags;
                    for (int pass = 0; pass <= (translate ? measured : 0); ++pass) {
                        std::memcpy(X86Gpr, gpr, sizeof gpr);
                        X86Rflags = flags;
                        X86Rip = kCode;
                        JitCodePos = kJitNoPosition;
                        if (pass < measured && translate) {
                            machine->RunUntilHalt(100000);
                            continue;
                        }
                        used[translate] = static_cast<u64>(machine->cpu->Run(budget));
                        rip[translate] = X86Rip;
                        rsi[translate] = X86Gpr[6];
                        rcx[translate] = X86Gpr[1];
                    }
                }
                if (measured != 0) {
                    EXPECT_TRUE(IsHead(kCode));
                }
                EXPECT_EQ(rip[0], rip[1]);
                EXPECT_EQ(used[0], used[1]);
                EXPECT_EQ(rsi[0], rsi[1]);
                EXPECT_EQ(rcx[0], rcx[1]);
            }
        }
    }
}

}  // namespace
