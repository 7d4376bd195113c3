// Dword reads of read-only operands (MOV r32, r/m32 and MUL r/m32) with
// paging off, where the translator reads guest RAM inline while the
// segment's read slot holds the RAM reader it repeats: the real-mode 64 KB
// reader in DOS mode and the flat reader of 64 MB of RAM. Loops sweep the
// offset across the edges of the inline range, one byte a pass, and must
// end as the interpreter ends them: the same values read, the same #GP or
// #SS at the same instruction. A slot replaced after the code was built
// must be called for every offset.
#include "cpu/access/read_forms.h"
#include "cpu/paging/paging.h"
#include "jit/onebyte_runs.h"

using namespace jit;
using namespace onebyte_runs;

namespace {

constexpr u32 kHandler = 0x2000;  // CLI; HLT for #SS and #GP in real mode

// MOV EAX, [m]; XOR ESI, EAX; ROL ESI, 7; MOV EAX, ESI; MUL dword [m];
// ADD EDI, EAX; ADD EDI, EDX; then `step` (the INC of the pointer).
// `rm` holds the ModRM bytes of [m] with reg 0 (and its displacement).
Bytes ReadMix(bool real, const Bytes& rm, const Bytes& step) {
    const Bytes p = real ? Bytes{0x66} : Bytes{};
    Bytes mulRm = rm;
    mulRm[0] |= 0x20;  // reg 4: MUL
    return Cat({p, {0x8B}, rm, p, {0x31, 0xC6}, p, {0xC1, 0xC6, 0x07}, p, {0x89, 0xF0}, p, {0xF7}, mulRm, p,
                {0x01, 0xC7}, p, {0x01, 0xD7}, step});
}

std::vector<u32> g_spied;
X86AccessorFn g_spyTarget = nullptr;

// A slot that records each offset and reads through the reader it took
// the place of.
bool Spy() {
    g_spied.push_back(X86Operand.offset);
    return g_spyTarget();
}

class GuardedReads : public Runs {
protected:
    void TearDown() override {
        X86DosModeFlag = 0;
        JitSetDisabled("");
        Runs::TearDown();
    }

    void UseRam(u64 bytes) {
        machine.reset();
        machine = guest::StartMachine(bytes, 1);
        ASSERT_NE(machine, nullptr);
    }

    // Distinct bytes around [from, from + n), a CLI; HLT handler for the
    // stack and general-protection vectors, and DOS mode as asked.
    void Prepare(u32 from, u32 n, bool dos) {
        setup = [this, from, n, dos](Mode mode) {
            for (u32 k = 0; k < n; ++k) machine->Put<u8>(from + k, static_cast<u8>(0x5B * k + 0x11));
            if (mode == Mode::Real) {
                machine->Load(kHandler, {0xFA, 0xF4});
                for (u32 vector : {12u, 13u}) machine->Put<u32>(vector * 4, kHandler);
            }
            X86DosModeFlag = dos ? 1 : 0;
        };
    }

    // Translated until `switchAt` cycles, the slot then replaced by the spy,
    // on to the halt: the outcome of the whole run. Its cycle count is left
    // at 0: the halt takes the rest of a slice, which the split run cuts
    // elsewhere.
    Outcome RunSpied(Mode mode, const Bytes& code, X86AccessorFn X86SegmentRegister::*slot,
                     X86SegmentRegister* segment, X86AccessorFn reader, u64 switchAt) {
        JitSetBlockStep(&JitTranslateBlock);
        Outcome o{};
        Start(mode, code, 0x0801);
        if (HasFatalFailure()) return o;
        JitCodePos = kJitNoPosition;
        EXPECT_EQ(machine->RunUntilHalt(50, switchAt), guest::CGuestMachine::Stop::CycleLimit);
        EXPECT_EQ(segment->*slot, reader) << "the reader was not in the slot";
        for (u32 p = kCode; p < kCode + code.size(); ++p) {
            if (IsHead(p)) ++o.chainHeads;
        }
        g_spied.clear();
        g_spyTarget = reader;
        segment->*slot = &Spy;
        o.stop = machine->RunUntilHalt(50, cycleLimit);
        std::memcpy(o.gpr, X86Gpr, sizeof o.gpr);
        o.rflags = X86Rflags;
        o.rip = X86Rip;
        for (u32 k = 0; k < kDataBytes; ++k) o.data.push_back(machine->Get<u8>(kData + k));
        for (u32 k = 0; k < kDataBytes; ++k) o.stack.push_back(machine->Get<u8>(kStack - kDataBytes + k));
        o.ports = machine->portLog;
        o.acknowledged = machine->acknowledged;
        return o;
    }

    // The spy saw every read from its first offset up to `last`: two a pass
    // (MOV, MUL), one at `last` when the MOV there faults.
    static void ExpectEveryOffset(u32 last, bool lastFaults) {
        ASSERT_FALSE(g_spied.empty());
        const u32 first = g_spied.front();
        std::vector<u32> expected;
        for (u32 a = first; a <= last; ++a) {
            // The spy may come in between a pass's MOV and MUL.
            if (a != first || g_spied.size() < 2 || g_spied[1] == first) expected.push_back(a);
            if (a != last || !lastFaults) expected.push_back(a);
        }
        EXPECT_EQ(g_spied, expected);
    }
};

// Real mode, DS and SS through the 64 KB reader in DOS mode: offsets up to
// 0xFFFC read inline, 0xFFFD faults through the slot (#GP for DS, #SS for
// SS) and the handler halts with the faulting IP on the stack. Without DOS
// mode every read calls the slot; the outcome is the same.
TEST_F(GuardedReads, RealModeReadsServeOffsetsUpTo0xFFFCAndFaultAbove) {
    struct Row {
        const char* name;
        Bytes rm, step;
        int pointer;  // the register swept
        X86SegmentRegister* segment;
    };
    const Row rows[] = {
        {"[BX] through DS", {0x07}, {0x43}, kRegRbx, &X86SegDs},
        {"[BP+0] through SS", {0x46, 0x00}, {0x45}, kRegRbp, &X86SegSs},
    };
    for (const Row& r : rows) {
        for (bool dos : {true, false}) {
            for (u32 start : {0xFFF4u, 0xFFFDu, 0xFFFFu}) {
                SCOPED_TRACE(std::string(r.name) + (dos ? ", DOS mode" : "") + ", from " + std::to_string(start));
                entryGpr[r.pointer] = start;
                Prepare(0xFFF0, 0x10, dos);
                const Outcome out = Compare("sweep", Mode::Real, Loop(Mode::Real, ReadMix(true, r.rm, r.step), 20), 0x0801,
                                            100000, start < 0xFFFD);
                if (HasFailure()) return;
                EXPECT_EQ(out.rip, kHandler + 1);
                if (dos && start < 0xFFFD) {
                    EXPECT_EQ(r.segment->ReadDword, &MemReadDwordSegFast16);
                }
            }
        }
    }
}

// The 0F map's dword sources take the same reads: IMUL ESI, [m]; CMOVNE
// EAX, [m]; BSF EDX, [m]; BT [m], ECX; the offset swept across 0xFFFC in
// DOS mode and not, and across 1 MB and 64 MB - 4 on flat segments.
TEST_F(GuardedReads, TheTwoByteMapsDwordSourcesReadAsTheOneByteMapsDo) {
    auto mix = [](bool real, u8 rm, const Bytes& disp, u8 step) {
        const Bytes p = real ? Bytes{0x66} : Bytes{};
        auto with = [&](u8 reg) { return Cat({{static_cast<u8>(rm | (reg << 3))}, disp}); };
        return Cat({p, {0x0F, 0xAF}, with(6), p, {0x0F, 0x45}, with(0), p, {0x0F, 0xBC}, with(2), p, {0x0F, 0xA3},
                    with(1), p, {0x01, 0xC7}, p, {0x01, 0xD7}, p, {0x01, 0xF7}, {step}});
    };
    for (bool dos : {true, false}) {
        for (u32 start : {0xFFF4u, 0xFFFDu}) {
            SCOPED_TRACE(std::string("real mode") + (dos ? ", DOS mode" : "") + ", from " + std::to_string(start));
            entryGpr[kRegRbx] = start;
            Prepare(0xFFF0, 0x10, dos);
            const Outcome out = Compare("sweep", Mode::Real, Loop(Mode::Real, mix(true, 0x07, {}, 0x43), 20), 0x0801,
                                        100000, start < 0xFFFD);
            if (HasFailure()) return;
            EXPECT_EQ(out.rip, kHandler + 1);
        }
    }
    UseRam(64ull << 20);
    if (HasFatalFailure()) return;
    const Bytes prime = {0x8B, 0x15, 0x00, 0x00, 0x20, 0x00};  // MOV EDX, [0x200000]
    for (u32 start : {0xFFFFAu, 0x3FFFFF8u}) {
        entryGpr[kRegRbx] = start;
        Prepare(start - 8, start < 0x1000000 ? 0x20 : 0x10, false);
        Compare("flat sweep from " + std::to_string(start), Mode::Protected32,
                Loop(Mode::Protected32, Cat({prime, mix(false, 0x03, {}, 0x43)}), 8));
        if (HasFailure()) return;
        EXPECT_EQ(X86SegDs.ReadDword, &MemReadDwordUnpagedFlatRam64M);
    }
}

// The same loop with the slot replaced by a spy after the code was built:
// every offset, 0xFFFC as well, goes through the slot.
TEST_F(GuardedReads, RealModeSlotReplacedAfterTranslationIsCalledForEveryOffset) {
    entryGpr[kRegRbx] = 0xFFC0;
    Prepare(0xFFC0, 0x40, true);
    const Bytes code = Loop(Mode::Real, ReadMix(true, {0x07}, {0x43}), 0x80);
    Outcome interpreted = Run(Mode::Real, code, false);
    interpreted.cycles = 0;
    const Outcome spied = RunSpied(Mode::Real, code, &X86SegmentRegister::ReadDword, &X86SegDs,
                                   &MemReadDwordSegFast16, 400);
    EXPECT_GT(spied.chainHeads, 0u);
    EXPECT_EQ(Diff(interpreted, spied), "");
    EXPECT_LT(g_spied.front(), 0xFFFCu);
    ExpectEveryOffset(0xFFFD, true);
}

// 32-bit flat segments with paging off and 64 MB of RAM: offsets from 1 MB
// to 64 MB - 4 read inline, 1 MB - 1 and 64 MB - 3 (past RAM)
// through the slot. Registers swept and constant addresses, the latter
// with the displacement read live and constant.
TEST_F(GuardedReads, FlatReadsServe1MbTo64MbLess4Inline) {
    UseRam(64ull << 20);
    if (HasFatalFailure()) return;
    // MOV EDX, [0x200000] first: the reader is installed by a read there.
    const Bytes prime = {0x8B, 0x15, 0x00, 0x00, 0x20, 0x00};
    for (u32 start : {0xFFFFAu, 0x3FFFFF8u}) {
        entryGpr[kRegRbx] = start;
        Prepare(start - 8, start < 0x1000000 ? 0x20 : 0x10, false);
        Compare("sweep from " + std::to_string(start), Mode::Protected32,
                Loop(Mode::Protected32, Cat({prime, ReadMix(false, {0x03}, {0x43})}), 8));
        if (HasFailure()) return;
        EXPECT_EQ(X86SegDs.ReadDword, &MemReadDwordUnpagedFlatRam64M);
    }
    auto at = [](u32 d) {
        return Bytes{0x05, static_cast<u8>(d), static_cast<u8>(d >> 8), static_cast<u8>(d >> 16),
                     static_cast<u8>(d >> 24)};
    };
    Bytes body = prime;
    for (u32 d : {0xFFFFFu, 0x100000u, 0x3FFFFFCu, 0x3FFFFFDu, 0x9FFFCu})
        body = Cat({body, ReadMix(false, at(d), {})});
    for (const char* off : {"", "live-operands"}) {
        SCOPED_TRACE(std::string("off: ") + off);
        ASSERT_TRUE(JitSetDisabled(off));
        setup = [this](Mode) {
            for (u32 from : {0xFFFF0u, 0x3FFFFF0u, 0x9FFF0u})
                for (u32 k = 0; k < 0x10; ++k) machine->Put<u8>(from + k, static_cast<u8>(0x3D * k + 0x29));
        };
        Compare("constant addresses", Mode::Protected32, Loop(Mode::Protected32, body, 4));
        if (HasFailure()) return;
    }
}

// A flat slot replaced after the code was built: offsets inside the inline
// range, 1 MB on, are read through the slot too.
TEST_F(GuardedReads, FlatSlotReplacedAfterTranslationIsCalledForEveryOffset) {
    UseRam(64ull << 20);
    if (HasFatalFailure()) return;
    entryGpr[kRegRbx] = 0xFFFC0;
    Prepare(0xFFFC0, 0x80, false);
    const Bytes code = Loop(Mode::Protected32, ReadMix(false, {0x03}, {0x43}), 0x70);
    setup = [this, inner = setup](Mode m) {
        inner(m);
        X86SegDs.ReadDword = &MemReadDwordUnpagedFlatRam64M;
    };
    Outcome interpreted = Run(Mode::Protected32, code, false);
    interpreted.cycles = 0;
    const Outcome spied = RunSpied(Mode::Protected32, code, &X86SegmentRegister::ReadDword, &X86SegDs,
                                   &MemReadDwordUnpagedFlatRam64M, 400);
    EXPECT_GT(spied.chainHeads, 0u);
    EXPECT_EQ(Diff(interpreted, spied), "");
    EXPECT_LE(g_spied.front(), 0x100000u);
    ExpectEveryOffset(0xFFFC0 + 0x70 - 1, false);
}

// Reads at constant addresses in group instructions (TEST dword [disp],
// the guarded read; CMP word [disp]; TEST byte [disp]) re-run by the same
// chain after what the code cannot see at translation time changed: DS's
// base (a new value each pass), A20 (off every other pass, FFFF:0010 then
// meets the bytes at 10h instead of 100010h) and paging (on every other
// pass, with the data page mapped elsewhere). Each pass adds the flags of
// the three reads into DX, SI and BP, so a stale address shows.
TEST_F(GuardedReads, ConstantAddressesReadWhereTheSegmentA20AndPagingPointAtRunTime) {
    // TEST dword [0x10], -1; flags into DX; CMP word [0x14], 1234h; into
    // SI; TEST byte [0x16], 81h; into BP (PUSHF; POP BX; ADD reg, BX).
    const Bytes reads16 = {0x66, 0xF7, 0x06, 0x10, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x9C, 0x5B, 0x01, 0xDA,
                           0x81, 0x3E, 0x14, 0x00, 0x34, 0x12, 0x9C, 0x5B, 0x01, 0xDE,
                           0xF6, 0x06, 0x16, 0x00, 0x81, 0x9C, 0x5B, 0x01, 0xDD};
    // MOV AX,CX; ADD AX,2FFh; MOV DS,AX (302h, 301h, 300h); the reads; DS
    // back to 0.
    const Bytes base = Cat({{0x8B, 0xC1, 0x05, 0xFF, 0x02, 0x8E, 0xD8}, reads16, {0x31, 0xC0, 0x8E, 0xD8}});
    // DS = FFFFh; AL = (CL AND 1) * 2; OUT 92h,AL; the reads; DS back to 0.
    const Bytes a20 = Cat({{0xB8, 0xFF, 0xFF, 0x8E, 0xD8, 0x88, 0xC8, 0x24, 0x01, 0xD0, 0xE0, 0xE6, 0x92}, reads16,
                           {0x31, 0xC0, 0x8E, 0xD8}});
    ASSERT_TRUE(machine->GetPortSpace()->SetWriteHandler(0x92, machine.get(), A20Port));
    for (bool dos : {true, false}) {
        SCOPED_TRACE(dos ? "DOS mode" : "not DOS mode");
        setup = [this, dos](Mode) {
            for (u32 from : {0x00000u, 0x100000u})
                for (u32 k = 0x10; k < 0x18; ++k) machine->Put<u8>(from + k, static_cast<u8>(0x4F * k + from / 0x8000));
            machine->cpu->SetAddressMask(~0ull);
            X86DosModeFlag = dos ? 1 : 0;
        };
        Compare("DS base", Mode::Real, Loop(Mode::Real, base, 3));
        Compare("A20", Mode::Real, Loop(Mode::Real, a20, 6));
    }
    // 32-bit paged code: MOV EAX,CR0; XOR EAX,80000000h; MOV CR0,EAX (paging
    // off, then on again); TEST dword [kData + 10h], -1; flags into EDX;
    // CMP word [kData + 14h], 1234h; into ESI. Linear kData maps to 6000h.
    const auto d = [](u32 v) { return Bytes{static_cast<u8>(v), static_cast<u8>(v >> 8), static_cast<u8>(v >> 16),
                                            static_cast<u8>(v >> 24)}; };
    const Bytes paging = Cat({{0x0F, 0x20, 0xC0, 0x35, 0x00, 0x00, 0x00, 0x80, 0x0F, 0x22, 0xC0, 0xF7, 0x05},
                              d(kData + 0x10), {0xFF, 0xFF, 0xFF, 0xFF, 0x9C, 0x5B, 0x01, 0xDA, 0x66, 0x81, 0x3D},
                              d(kData + 0x14), {0x34, 0x12, 0x9C, 0x5B, 0x01, 0xDE}});
    setup = [this](Mode) {
        const u32 entry = guest::kPageTables + 0x1000 + 4 * (kData >> 12);
        machine->Put<u32>(entry, 0x6000 | 7);
        PageWriteCr3(guest::kPageTables, false);
        for (u32 k = 0; k < 0x20; ++k) machine->Put<u8>(0x6000 + k, static_cast<u8>(0xC5 * k + 3));
        X86DosModeFlag = 0;
    };
    Compare("paging", Mode::Paged32, Loop(Mode::Paged32, paging, 4));
}

// The switch sends every read back to the slot call; the runs stay equal.
TEST_F(GuardedReads, OffSwitchKeepsTheOutcome) {
    ASSERT_TRUE(JitSetDisabled("guarded-reads"));
    entryGpr[kRegRbx] = 0xFFF8;
    Prepare(0xFFF0, 0x10, true);
    Compare("real", Mode::Real, Loop(Mode::Real, ReadMix(true, {0x07}, {0x43}), 20));
}

}  // namespace
