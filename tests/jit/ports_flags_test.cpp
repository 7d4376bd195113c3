// The one-byte translator's port, flag and run-state instructions against
// the interpreter and hand-worked values: IN and OUT reach the device in
// order and end their chain, an OUT that turns A20 off sends the next
// fetch below 1 MB, the carry and direction instructions stay inside
// their block, SAHF, LAHF (by the LAHF/SAHF feature in 64-bit code) and
// SALC (by model), STI; HLT taking a pending request once behind the HLT,
// a HLT waiting on itself, and WAIT's #NM.
#include "jit/onebyte_runs.h"

using namespace onebyte_runs;

namespace {

class PortsFlags : public Runs {};

constexpr u32 kHandler = 0x2000;
constexpr u32 kCell = kData + 0xE0;  // the handler's count, in the compared data

TEST_F(PortsFlags, PortAccessesReachTheDeviceInOrderAndEndTheirChain) {
    for (Mode m : kRunModes) {
        // ADD AX,DX; OUT E0h,AL; ADD AX,SI; IN AL,E1h; MOV eDX,E2h; OUT
        // DX,eAX; IN eAX,DX; 66 IN eAX,E4h; OUT E6h,eAX; F3 IN AL,DX;
        // 2E OUT DX,AL.
        const Bytes body = Cat({{0x01, 0xD0, 0xE6, 0xE0, 0x01, 0xF0, 0xE4, 0xE1, 0xBA}, Iz(m, 0xE2),
                                {0xEF, 0xED, 0x66, 0xE5, 0xE4, 0xE7, 0xE6, 0xF3, 0xEC, 0x2E, 0xEE}});
        u32 top = 0;
        for (u64 flags : {0x0000ull, 0x08D5ull}) {
            const Outcome o = Compare("ports", m, Loop(m, body, 3, &top), flags);
            EXPECT_EQ(o.ports.size(), 24u);
            // The OUT stands first in a later block of the loop's chain;
            // the ADD behind it begins a chain of its own.
            EXPECT_TRUE(IsHead(top));
            EXPECT_EQ(Entry(top + 2).Link, &Entry(top));
            EXPECT_TRUE(IsHead(top + 4));
        }
    }
}

TEST_F(PortsFlags, AnOutThatTurnsA20OffSendsTheNextFetchBelow1MB) {
    ASSERT_TRUE(machine->GetPortSpace()->SetWriteHandler(0x92, machine.get(), A20Port));
    // Real mode at FFFF:2010, 102000h with A20 on and 2000h with it off:
    // XOR AL,2; OUT 92h,AL; then INC SI above 1 MB, INC BP below it; DEC
    // CX; JNZ back; CLI; HLT. Each OUT flips A20, so the code behind it
    // runs from the other copy: three passes of each INC.
    setup = [this](Mode) {
        for (u32 base : {0x102000u, 0x002000u}) {
            const Bytes loop = {0x34, 0x02, 0xE6, 0x92, static_cast<u8>(base > 0xFFFFF ? 0x46 : 0x45), 0x49, 0x75, 0xF8,
                                0xFA, 0xF4};
            std::memcpy(machine->Ram() + base, loop.data(), loop.size());
        }
        machine->cpu->InvalidateAllCode();
    };
    // MOV CX,6; MOV AL,2; OUT 92h,AL; JMP FAR FFFF:2010.
    const Bytes launcher = {0xB9, 0x06, 0x00, 0xB0, 0x02, 0xE6, 0x92, 0xEA, 0x10, 0x20, 0xFF, 0xFF};
    for (i32 slice : {1, 7, 100000}) {
        const Outcome o = Compare("A20", Mode::Real, launcher, 0x0000, slice, false);
        EXPECT_EQ(o.gpr[kRegRsi] & 0xFFFF, ((kData + 0x40) + 3) & 0xFFFF);
        EXPECT_EQ(o.gpr[kRegRbp] & 0xFFFF, 0x8004u);
        EXPECT_EQ(o.rip, 0x2019u);
    }
}

TEST_F(PortsFlags, CarryAndDirectionInstructionsStayInTheirBlock) {
    for (Mode m : kRunModes) {
        // ADD AX,DX; STC; CMC; CLC; STD; CLD; STC; CMC; CMC; ADC SI,DX;
        // LAHF: one block, with the loop's DEC (49, or FF C9 in 64-bit
        // code); JNZ (0F 85 rel16 or rel32) is a block of its own in the
        // chain.
        const Bytes body = {0x01, 0xD0, 0xF9, 0xF5, 0xF8, 0xFD, 0xFC, 0xF9, 0xF5, 0xF5, 0x11, 0xD6, 0x9F};
        u32 top = 0;
        for (u64 flags : {0x0000ull, 0x08D5ull, 0x0400ull}) {
            const Outcome o = Compare("carry and direction", m, Loop(m, body, 3, &top), flags);
            EXPECT_EQ(Entry(top).Length, body.size() + (m == Mode::Long64 ? 2 : 1) + (Wide(m) ? 6 : 4));
            EXPECT_EQ(o.rflags & 0x400, 0u);
            EXPECT_EQ(X86DirectionStep, 1);
        }
        // STD before a REP MOVSB: the copy runs downwards; CLD after it.
        const Bytes down = Cat({{0x01, 0xD0, 0xFD, 0x51, 0xB9}, Iz(m, 4), {0xF3, 0xA4, 0x59, 0xFC}});
        Compare("STD, REP MOVSB", m, Loop(m, down, 3, &top), 0x0000);
        // CLI ends the block before it and starts a chain.
        const Bytes cli = {0x01, 0xD0, 0xFA, 0x01, 0xD5};
        Compare("CLI", m, Loop(m, cli, 3, &top), 0x0000);
        EXPECT_EQ(Entry(top).Length, 2u);
        EXPECT_TRUE(IsHead(top + 2));
    }
}

TEST_F(PortsFlags, SahfLahfAndSalcGiveTheirResults) {
    for (Mode m : kRunModes) {
        // MOV AH,D5h; SAHF; ADC SI,DX; MOV AH,0; SAHF; SBB BP,DX; LAHF.
        const Bytes body = {0xB4, 0xD5, 0x9E, 0x11, 0xD6, 0xB4, 0x00, 0x9E, 0x19, 0xD5, 0x9F};
        for (u64 flags : {0x0000ull, 0x08D5ull}) Compare("SAHF and LAHF", m, Loop(m, body, 3), flags);
    }
    // 64-bit code: LAHF and SAHF by the model's LAHF/SAHF feature bit;
    // without it they are the interpreter's (#UD), nothing raised at
    // translation time.
    const Bytes code = {0xFA, 0xF4, 0x9F, 0x9E};
    Run(Mode::Long64, code, false);
    const u32 features = X86FeatureWords.ext1Ecx;
    for (bool available : {true, false}) {
        X86FeatureWords.ext1Ecx = available ? (features | 1) : (features & ~1u);
        for (u32 at : {kCode + 2, kCode + 3}) {
            SCOPED_TRACE(std::to_string(at) + (available ? " with" : " without") + " the feature");
            EXPECT_EQ(Translate(at).result, available ? JitBlockResult::Translated : JitBlockResult::NotTranslated);
            EXPECT_FALSE(X86InstructionAborted);
            EXPECT_FALSE(X86AnythingPending());
        }
    }
    X86FeatureWords.ext1Ecx = features;
    // SALC: AL := CF ? FFh : 0 up to model 4FFFh, nothing after it. STC;
    // SALC; MOV DL,AL; CLC; SALC; MOV DH,AL.
    const u32 model = CpuModelCode;
    for (u32 code32 : {0x4000u, 0x5000u}) {
        CpuModelCode = code32;
        for (Mode m : {Mode::Real, Mode::Protected32}) {
            const Outcome o = Compare("SALC", m, Loop(m, {0xF9, 0xD6, 0x88, 0xC2, 0xF8, 0xD6, 0x88, 0xC6}), 0x0000);
            EXPECT_EQ(o.gpr[kRegRdx] & 0xFFFF, code32 <= 0x4FFF ? 0x00FFu : 0x8080u) << std::hex << code32;
        }
    }
    CpuModelCode = model;
}

// Real mode: vector 20h at 0000:2000h: INC word [30E0h]; IRET.
void InterruptHandler(guest::CGuestMachine& m) {
    m.Put<u32>(0x20 * 4, kHandler);
    const Bytes handler = {0xFF, 0x06, static_cast<u8>(kCell), static_cast<u8>(kCell >> 8), 0xCF};
    std::memcpy(m.Ram() + kHandler, handler.data(), handler.size());
    m.Put<u16>(kCell, 0);
    m.cpu->InvalidateAllCode();
}

TEST_F(PortsFlags, StiHltTakesAPendingRequestOnceBehindTheHlt) {
    // Three passes of STI; HLT (or CS: HLT); CLI with three requests
    // pending from the start: each STI's shadow covers its HLT, which
    // takes one request and returns behind itself. A request taken before
    // the HLT would return onto it and wait there for ever.
    for (const Bytes& hlt : {Bytes{0xF4}, Bytes{0x2E, 0xF4}}) {
        setup = [this](Mode) {
            InterruptHandler(*machine);
            for (int k = 0; k < 3; ++k) machine->requests.push_back({0x20, 0});
        };
        u32 top = 0;
        const Bytes code = Loop(Mode::Real, Cat({{0xFB}, hlt, {0xFA}}), 3, &top);
        for (i32 slice : {1, 7, 100000}) {
            const Outcome o = Compare("STI; HLT", Mode::Real, code, 0x0000, slice);
            EXPECT_EQ(o.acknowledged, 3u);
            EXPECT_EQ(machine->Get<u16>(kCell), 3u);
            EXPECT_EQ(o.rip, kCode + code.size() - 1);
            // The HLT ran as a chain of its own, its length the HLT's.
            EXPECT_TRUE(IsHead(top + 1));
            EXPECT_EQ(Entry(top + 1).Length, hlt.size());
        }
    }
    setup = nullptr;
}

TEST_F(PortsFlags, AHltWaitsOnItselfUntilTheRequestComes) {
    // STI; HLT; CLI with requests 300, 900 and 2000 cycles in: the HLT
    // runs again and again, RIP on it, and the budget spent while it
    // waits is the interpreter's.
    setup = [this](Mode) {
        InterruptHandler(*machine);
        for (u64 at : {300ull, 900ull, 2000ull}) machine->requests.push_back({0x20, at});
    };
    u32 top = 0;
    const Bytes code = Loop(Mode::Real, {0xFB, 0xF4, 0xFA, 0x01, 0xD0}, 3, &top);
    for (i32 slice : {1, 7, 100, 100000}) {
        const Outcome o = Compare("waiting HLT", Mode::Real, code, 0x0000, slice);
        EXPECT_EQ(o.acknowledged, 3u);
        EXPECT_TRUE(IsHead(top + 1));
    }
    setup = nullptr;
}

TEST_F(PortsFlags, WaitRaisesNmWhileMpAndTsAreSet) {
    // Real mode, CR0.MP set: each pass sets CR0.TS (MOV EAX,CR0; OR AL,8;
    // MOV CR0,EAX), then WAIT raises #NM, whose handler clears TS (CLTS),
    // counts and returns to the WAIT, which then goes on.
    setup = [this](Mode) {
        X86WriteCr0(static_cast<u32>(X86Cr0) | 2, 0);
        machine->Put<u32>(7 * 4, kHandler);
        const Bytes handler = {0x0F, 0x06, 0xFF, 0x06, static_cast<u8>(kCell), static_cast<u8>(kCell >> 8), 0xCF};
        std::memcpy(machine->Ram() + kHandler, handler.data(), handler.size());
        machine->Put<u16>(kCell, 0);
        machine->cpu->InvalidateAllCode();
    };
    u32 top = 0;
    const Bytes code = Loop(Mode::Real, {0x0F, 0x20, 0xC0, 0x0C, 0x08, 0x0F, 0x22, 0xC0, 0x9B, 0x01, 0xD0}, 3, &top);
    for (i32 slice : {1, 100000}) {
        Compare("WAIT", Mode::Real, code, 0x0000, slice);
        EXPECT_EQ(machine->Get<u16>(kCell), 3u);
        EXPECT_TRUE(IsHead(top + 8));
    }
    setup = nullptr;
}

}  // namespace
