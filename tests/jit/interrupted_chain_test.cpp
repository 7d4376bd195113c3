// A translated loop that the timer interrupts stays in one chain: the
// interrupt is taken where the interpreter takes it (the slice ends inside
// the loop's chain and its tail is interpreted), and the return into the
// middle of the chain goes on interpreted to the chain's end instead of
// making the return point the head of a chain of its own (which gave the
// loop's chain up and translated it again, piece by piece, one interrupt
// after another).
#include "jit/onebyte_runs.h"

using namespace onebyte_runs;

namespace {

class InterruptedChain : public Runs {};

constexpr u32 kHandler = 0x2000;
constexpr u32 kCell = kData + 0xE0;  // the handler's count, in the compared data
// ADD eAX,eBX; XOR eBX,eDX; ROL eAX,1; ADD eDX,eSI: the loops' straight code.
const Bytes kFour = {0x01, 0xD8, 0x31, 0xD3, 0xD1, 0xC0, 0x01, 0xF2};

// Real mode: vector 20h at 0000:2000h: INC word [30E0h]; IRET.
void CountingHandler(guest::CGuestMachine& m) {
    m.Put<u32>(0x20 * 4, kHandler);
    const Bytes handler = {0xFF, 0x06, static_cast<u8>(kCell), static_cast<u8>(kCell >> 8), 0xCF};
    std::memcpy(m.Ram() + kHandler, handler.data(), handler.size());
    m.Put<u16>(kCell, 0);
    m.cpu->InvalidateAllCode();
}

TEST_F(InterruptedChain, ALoopTheTimerInterruptsKeepsItsOneChain) {
    // The machine loop's body: ADD EAX,EBX; XOR EBX,EDX; ROL EAX,1;
    // MOV [3000h],EAX; MOV EDX,[3000h]; ADD EDX,ESI; then DEC CX; JNZ.
    const Bytes body = {0x66, 0x01, 0xD8, 0x66, 0x31, 0xD3, 0x66, 0xD1, 0xC0, 0x66, 0xA3, 0x00, 0x30,
                        0x66, 0x8B, 0x16, 0x00, 0x30, 0x66, 0x01, 0xF2};
    constexpr u32 kPasses = 3000;
    struct Row {
        const char* what;
        u64 first, every;  // request cycles: first, first + every, ...
        u32 count;
        i32 slice;
    };
    // Request spacings prime to the pass length, so that the returns land
    // on every instruction of the loop; slices whole, short and odd.
    const Row rows[] = {
        {"13 requests 1009 cycles apart, slice 100000", 500, 1009, 13, 100000},
        {"13 requests 1009 cycles apart, slice 37", 500, 1009, 13, 37},
        {"40 requests 211 cycles apart, slice 100000", 100, 211, 40, 100000},
        {"40 requests 211 cycles apart, slice 101", 100, 211, 40, 101},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        bool requests = false;
        setup = [this, &row, &requests](Mode) {
            CountingHandler(*machine);
            X86Rflags |= 0x200;
            if (!requests) return;
            for (u32 k = 0; k < row.count; ++k) machine->requests.push_back({0x20, row.first + k * row.every});
        };
        u32 top = 0;
        const Bytes code = Loop(Mode::Real, body, kPasses, &top);
        const u32 loopEnd = kCode + static_cast<u32>(code.size()) - 2;  // CLI; HLT
        // Interpreted with the requests; translated without them, which
        // leaves the loop's chain; translated on that chain with them.
        requests = true;
        const Outcome interpreted = Run(Mode::Real, code, false, 0x0000, row.slice);
        requests = false;
        Run(Mode::Real, code, true, 0x0000, row.slice);
        ASSERT_TRUE(IsHead(top));
        for (u32 p = top + 1; p < loopEnd; ++p) ASSERT_FALSE(IsHead(p)) << "without requests, a head at " << std::hex << p;
        requests = true;
        const Outcome translated = Run(Mode::Real, code, true, 0x0000, row.slice, true);
        EXPECT_EQ(Diff(interpreted, translated), "");
        EXPECT_EQ(translated.acknowledged, row.count);
        EXPECT_EQ(machine->Get<u16>(kCell), row.count);
        // Still the one chain: its head at the loop's top, none at the
        // instructions the interrupts returned to.
        EXPECT_TRUE(IsHead(top));
        for (u32 p = top + 1; p < loopEnd; ++p) EXPECT_FALSE(IsHead(p)) << "a chain head at " << std::hex << p;
    }
    setup = nullptr;
}

TEST_F(InterruptedChain, ATailEndsAtTheHeadOfABuiltChain) {
    // MOV CX, passes; JMP SHORT to the loop's top (X) or into its body
    // (Y); X: 16 instructions; Y: 8 more; DEC CX; JNZ X; CLI; HLT. Entered
    // at Y first, the loop has a chain head there as well as at X.
    Bytes xPart, yPart;
    for (int k = 0; k < 4; ++k) xPart.insert(xPart.end(), kFour.begin(), kFour.end());
    for (int k = 0; k < 2; ++k) yPart.insert(yPart.end(), kFour.begin(), kFour.end());
    const u32 x = kCode + 5, y = x + static_cast<u32>(xPart.size());
    auto code = [&](bool intoBody) {
        Bytes c = {0xB9, 0xD0, 0x07, 0xEB, static_cast<u8>(intoBody ? xPart.size() : 0)};
        c = Cat({c, xPart, yPart, {0x49, 0x75, static_cast<u8>(x - (y + yPart.size() + 3))}, {0xFA, 0xF4}});
        return c;
    };
    u64 bytes[2] = {};
    for (const bool intoBody : {false, true}) {
        SCOPED_TRACE(intoBody ? "entered at Y" : "entered at X");
        const Outcome interpreted = Run(Mode::Real, code(intoBody), false, 0x0801, 101);
        const u64 before = g_jitTailBytes;
        const Outcome translated = Run(Mode::Real, code(intoBody), true, 0x0801, 101);
        bytes[intoBody] = g_jitTailBytes - before;
        EXPECT_EQ(Diff(interpreted, translated), "");
        EXPECT_TRUE(IsHead(x));
        EXPECT_EQ(IsHead(y), intoBody);
    }
    // A slice of 101 cycles (a pass takes 26) ends inside the loop's
    // chains again and again, and each time the rest of the chain runs as
    // a tail: without a head at Y to the loop's end, with one to Y or to
    // the end, whichever comes first: a tail that starts before Y is the
    // 19 bytes behind Y shorter (its instructions take two bytes each but
    // DEC CX).
    EXPECT_GT(bytes[0], 2000u);
    EXPECT_LT(bytes[1] * 4, bytes[0] * 3) << bytes[1] << " tail bytes against " << bytes[0];
}

TEST_F(InterruptedChain, ATailResumesItsChainAtALaterBlock) {
    // 20 times ADD AX,BX; XOR BX,DX; ROL AX,1; ADD DX,SI: 160 bytes of
    // straight code, more than one block holds, so the loop's chain has a
    // second block after 112 bytes. A pass is about 82 cycles: slices of
    // 1009 and 101 end inside the chain, and a tail that stops in the first
    // block reaches the second one's start with a fresh slice's budget.
    auto groups = [&](int n) {
        Bytes b;
        for (int k = 0; k < n; ++k) b.insert(b.end(), kFour.begin(), kFour.end());
        return b;
    };
    // In real mode the same first block, then MOV [1178h],AL; ADD DL,imm8
    // (its immediate at 1178h, the loop's top at 1103h); ADD AL,7 and six
    // groups: every pass rewrites the second block, whose chain is cut and
    // built again while tails stop in it.
    const Bytes rewriting = Cat({groups(14), {0xA2, 0x78, 0x11, 0x80, 0xC2, 0x00, 0x04, 0x07}, groups(6)});
    constexpr u32 kPasses = 400;
    struct Row {
        const char* what;
        Bytes body;
        bool realOnly, resumes;
    };
    const Row rows[] = {{"straight code", groups(20), false, true}, {"a pass rewrites its second block", rewriting, true, false}};
    for (const Row& row : rows) {
        for (const Mode mode : kRunModes) {
            if (row.realOnly && mode != Mode::Real) continue;
            for (const i32 slice : {1009, 101}) {
                SCOPED_TRACE(testing::Message() << row.what << ", mode " << static_cast<int>(mode) << ", slice " << slice);
                const Bytes code = Loop(mode, row.body, kPasses);
                const Outcome interpreted = Run(mode, code, false, 0x0801, slice);
                const u64 resumes = g_jitTailResumes;
                const Outcome translated = Run(mode, code, true, 0x0801, slice);
                EXPECT_EQ(Diff(interpreted, translated), "");
                // Again on the chains the first run built.
                const Outcome again = Run(mode, code, true, 0x0801, slice, true);
                EXPECT_EQ(Diff(interpreted, again), "");
                // Tails ran the chain from its second block.
                if (row.resumes) {
                    EXPECT_GT(g_jitTailResumes - resumes, 0u);
                }
            }
        }
    }
}

TEST_F(InterruptedChain, TailsRunAsTranslatedBlocksThatStopWhereTheInterpreterStops) {
    auto groups = [&](int n) {
        Bytes b;
        for (int k = 0; k < n; ++k) b.insert(b.end(), kFour.begin(), kFour.end());
        return b;
    };
    // In real mode, from the loop's top at 1103h, straight code: BX :=
    // 1118h on every 128th pass (CX a multiple of 128), else 3050h; XOR byte
    // [BX],8, which then turns the INC AX at 1118h right behind it into
    // DEC AX and back (four times: the code ends as it began), also inside
    // a tail's block that holds both.
    const Bytes flipping = Cat({{0x89, 0xCB, 0x83, 0xE3, 0x7F, 0x83, 0xFB, 0x01, 0x19, 0xDB},  // MOV, AND, CMP, SBB
                                {0x81, 0xE3, 0xC8, 0xE0, 0x81, 0xC3, 0x50, 0x30},             // AND BX,E0C8h; ADD
                                {0x80, 0x37, 0x08, 0x40},                                     // XOR [BX],8; INC AX
                                groups(3)});
    // MOV CX,5; MOV DI,3010h; REP STOSB, the passes counted in BP.
    const Bytes storing = Cat({{0xB9, 0x05, 0x00, 0xBF, 0x10, 0x30, 0xF3, 0xAA}, groups(4)});
    struct Row {
        const char* what;
        Bytes body;
        bool realOnly;
        u8 counter;
    };
    const Row rows[] = {{"straight code", groups(20), false, 1},
                        {"a store flips a later instruction", flipping, true, 1},
                        {"a repeated store", storing, true, 5}};
    for (const Row& row : rows) {
        for (const Mode mode : kRunModes) {
            if (row.realOnly && mode != Mode::Real) continue;
            const u64 runs = g_jitTailBlockRuns;
            for (const i32 slice : {1, 7, 13, 101, 1009}) {
                SCOPED_TRACE(testing::Message() << row.what << ", mode " << static_cast<int>(mode) << ", slice " << slice);
                const Bytes code = Loop(mode, row.body, 512, nullptr, {0xFA, 0xF4}, row.counter);
                const Outcome interpreted = Run(mode, code, false, 0x0801, slice);
                const Outcome translated = Run(mode, code, true, 0x0801, slice);
                EXPECT_EQ(Diff(interpreted, translated), "");
                const Outcome again = Run(mode, code, true, 0x0801, slice, true);
                EXPECT_EQ(Diff(interpreted, again), "");
            }
            EXPECT_GT(g_jitTailBlockRuns, runs) << row.what << ", mode " << static_cast<int>(mode);
        }
    }
}

TEST_F(InterruptedChain, WithIfClearAJumpIntoAChainMakesItsTargetAHead) {
    // MOV BP,2; MOV CX,1; P: ADD AX,BX; XOR BX,DX; T: ROL AX,1; ADD DX,SI;
    // JMP SHORT Y; INT3; Y: DEC CX; JNZ T; MOV CX,2000; DEC BP; JNZ P;
    // CLI; HLT. The second pass from P builds a chain through T to the JMP;
    // then the chain at Y jumps to T inside it, 2,000 times. An interrupt
    // requested at cycle 40 waits for IF the whole run (its request flag
    // stays set).
    const Bytes code = {0xBD, 0x02, 0x00, 0xB9, 0x01, 0x00, 0x01, 0xD8, 0x31, 0xD3, 0xD1, 0xC0, 0x01, 0xF2,
                        0xEB, 0x01, 0xCC, 0x49, 0x75, 0xF6, 0xB9, 0xD0, 0x07, 0x4D, 0x75, 0xEC, 0xFA, 0xF4};
    const u32 t = kCode + 0xA;
    setup = [this](Mode) { machine->requests.push_back({0x20, 40}); };
    const Outcome interpreted = Run(Mode::Real, code, false);
    const u64 before = g_jitTailSteps;
    const Outcome translated = Run(Mode::Real, code, true);
    const u64 steps = g_jitTailSteps - before;
    setup = nullptr;
    EXPECT_EQ(Diff(interpreted, translated), "");
    EXPECT_EQ(translated.acknowledged, 0u);
    // T heads a chain of its own from its second jump on, instead of each
    // pass interpreting the code from T to Y.
    EXPECT_TRUE(IsHead(t));
    EXPECT_LT(steps, 100u) << steps << " tail steps";
}

TEST_F(InterruptedChain, AnInterruptWaitingForIfIsTakenWhereTheCodeSetsIf) {
    // MOV CX,500; L1: 20 times ADD AX,BX; XOR BX,DX; ROL AX,1; ADD DX,SI;
    // DEC CX; JNZ L1 (rel16); <sets IF>; MOV CX,500; L2: ADD AX,BX;
    // XOR BX,DX; DEC CX; JNZ L2; CLI; HLT. L1's 160 bytes take more than
    // one block. An
    // interrupt requested at cycle 40 waits for IF through the first loop
    // (the runner's quiet loop runs its chain); its handler stores CX, so
    // the count tells where it was taken: right behind a POPF or an IRET
    // (CX 0), one instruction later behind STI (CX 500). Short slices end
    // inside the chain, whose tails then resume it with the request
    // waiting, and a slice's first entry finds the request waiting too.
    Bytes loop1 = {0xB9, 0xF4, 0x01};
    for (int k = 0; k < 20; ++k) loop1.insert(loop1.end(), {0x01, 0xD8, 0x31, 0xD3, 0xD1, 0xC0, 0x01, 0xF2});
    // DEC CX; JNZ back over the 165 bytes from L1 to the JNZ's end.
    loop1.insert(loop1.end(), {0x49, 0x0F, 0x85, 0x5B, 0xFF});
    const Bytes loop2 = {0xB9, 0xF4, 0x01, 0x01, 0xD8, 0x31, 0xD3, 0x49, 0x75, 0xF9, 0xFA, 0xF4};
    // PUSHF; POP DI; OR DI,0200h: DI the flags with IF.
    const Bytes flagsWithIf = {0x9C, 0x5F, 0x81, 0xCF, 0x00, 0x02};
    struct Row {
        const char* what;
        Bytes setter;  // behind flagsWithIf
        bool iret;     // the setter ends with PUSH imm16 of the next offset; IRET
        u16 cx;
    };
    const Row rows[] = {
        {"POPF", {0x57, 0x9D}, false, 0},
        {"STI", {0xFB}, false, 500},
        {"IRET", {0x57, 0x0E, 0x68, 0x00, 0x00, 0xCF}, true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Bytes code = loop1;
        code.insert(code.end(), flagsWithIf.begin(), flagsWithIf.end());
        code.insert(code.end(), row.setter.begin(), row.setter.end());
        if (row.iret) {
            const u16 next = static_cast<u16>(kCode + code.size());
            code[code.size() - 3] = static_cast<u8>(next);
            code[code.size() - 2] = static_cast<u8>(next >> 8);
        }
        code.insert(code.end(), loop2.begin(), loop2.end());
        setup = [this](Mode) {
            // Vector 20h at 0000:2000h: MOV [30E0h],CX; IRET.
            machine->Put<u32>(0x20 * 4, kHandler);
            const Bytes handler = {0x89, 0x0E, static_cast<u8>(kCell), static_cast<u8>(kCell >> 8), 0xCF};
            std::memcpy(machine->Ram() + kHandler, handler.data(), handler.size());
            machine->Put<u16>(kCell, 0xFFFF);
            machine->cpu->InvalidateAllCode();
            machine->requests.push_back({0x20, 40});
        };
        for (const i32 slice : {100000, 101, 37}) {
            SCOPED_TRACE(testing::Message() << "slice " << slice);
            const Outcome interpreted = Run(Mode::Real, code, false, 0x0801, slice);
            const u64 resumes = g_jitTailResumes;
            const Outcome translated = Run(Mode::Real, code, true, 0x0801, slice);
            EXPECT_EQ(Diff(interpreted, translated), "");
            EXPECT_EQ(translated.acknowledged, 1u);
            EXPECT_EQ(machine->Get<u16>(kCell), row.cx);
            if (slice < 1000) {
                EXPECT_GT(g_jitTailResumes - resumes, 0u);
            }
        }
        setup = nullptr;
    }
}

TEST_F(InterruptedChain, ARequestAtASliceStartIsTakenAfterOneInstruction) {
    // Loops of pieces that each end a chain: ADD AX,BX; XOR BX,DX; ROL AX,1;
    // ADD DX,SI twice, then CMP AL,AL; JNZ to the loop's top (never taken).
    // The harness ends a slice where a request is due and raises it before
    // the next: a slice that then starts at a chain's head takes the
    // interrupt behind the head's first instruction, as the interpreter
    // does, not behind the whole chain.
    auto pieces = [&](int n) {
        Bytes b;
        for (int k = 0; k < n; ++k) {
            b = Cat({b, kFour, kFour, {0x38, 0xC0, 0x75}});
            b.push_back(static_cast<u8>(-static_cast<i32>(b.size() + 1)));
        }
        return b;
    };
    struct Row {
        const char* what;
        int pieces;
        u64 first, every;
        u32 count;
    };
    // Spacings that put some requests at piece boundaries, some inside.
    const Row rows[] = {
        {"five pieces, 17 requests 877 cycles apart", 5, 300, 877, 17},
        {"five pieces, 30 requests 100 cycles apart", 5, 200, 100, 30},
        {"one piece, 15 requests 211 cycles apart", 1, 150, 211, 15},
    };
    for (const Row& row : rows) {
        for (const i32 slice : {1009, 101, 37}) {
            SCOPED_TRACE(testing::Message() << row.what << ", slice " << slice);
            setup = [this, &row](Mode) {
                CountingHandler(*machine);
                X86Rflags |= 0x200;
                for (u32 k = 0; k < row.count; ++k) machine->requests.push_back({0x20, row.first + k * row.every});
            };
            const Bytes code = Loop(Mode::Real, pieces(row.pieces), 300);
            const Outcome interpreted = Run(Mode::Real, code, false, 0x0801, slice);
            const Outcome translated = Run(Mode::Real, code, true, 0x0801, slice);
            const Outcome again = Run(Mode::Real, code, true, 0x0801, slice, true);
            EXPECT_EQ(Diff(interpreted, translated), "");
            EXPECT_EQ(Diff(interpreted, again), "");
            EXPECT_EQ(translated.acknowledged, row.count);
            EXPECT_EQ(machine->Get<u16>(kCell), row.count);
        }
    }
    setup = nullptr;
}

TEST_F(InterruptedChain, AnInterruptAtAHeadReachedFromAnotherPageKeepsTheChainWhole) {
    // Top: ADD eAX,eBX; XOR eBX,eDX; ROL eAX,1; ADD eDX,eSI twice; CMP AL,AL;
    // JNZ top (never taken); JMP 2800h. At 2800h, in another page: the same
    // eight, CMP AL,AL; JNZ 2800h (never taken); JMP back to the loop's
    // DEC eCX. The chain at 2800h is entered from the other page's chain
    // with no lookup behind it; a request at a slice's start there is taken
    // behind its first instruction, and the return into the chain goes on
    // as a tail, which makes no head of its own there.
    constexpr u32 kFar = 0x2800, kIdt = 0x600;
    for (const Mode mode : {Mode::Real, Mode::Paged32, Mode::Long64}) {
        const u32 top = kCode + (Wide(mode) ? 5 : 3);
        const u32 jump = Wide(mode) ? 5 : 3;
        const Bytes eight = Cat({kFour, kFour, {0x38, 0xC0, 0x75, static_cast<u8>(-20), 0xE9}});
        const u32 nearEnd = top + static_cast<u32>(eight.size()) - 1 + jump;
        // nearEnd: behind the body, where the loop's DEC eCX is.
        const Bytes body = Cat({eight, Iz(mode, kFar - nearEnd)});
        const u32 farEnd = kFar + static_cast<u32>(eight.size()) - 1 + jump;
        const Bytes far = Cat({eight, Iz(mode, nearEnd - farEnd)});
        // The handler counts in the compared data: INC [30E0h]; IRET.
        const Bytes handler = mode == Mode::Real     ? Bytes{0xFF, 0x06, 0xE0, 0x30, 0xCF}
                              : mode == Mode::Long64 ? Bytes{0xFF, 0x04, 0x25, 0xE0, 0x30, 0x00, 0x00, 0x48, 0xCF}
                                                     : Bytes{0xFF, 0x05, 0xE0, 0x30, 0x00, 0x00, 0xCF};
        for (const u64 every : {877u, 101u, 211u}) {
            for (const i32 slice : {1009, 101, 37}) {
                SCOPED_TRACE(testing::Message() << guest::ModeName(mode) << ", requests " << every
                                                << " cycles apart, slice " << slice);
                setup = [&](Mode m) {
                    if (m != Mode::Real) {
                        InstallExceptionHandlers(*machine, m, kHandler + 0x100, kIdt);
                        machine->Put<u16>(kHandler + 0x100, 0xF4FA);
                        X86IdtrLimit = (m == Mode::Long64 ? 16 : 8) * 0x21 - 1;
                    }
                    SetExceptionVector(*machine, m, 0x20, kHandler, kIdt);
                    std::memcpy(machine->Ram() + kHandler, handler.data(), handler.size());
                    std::memcpy(machine->Ram() + kFar, far.data(), far.size());
                    machine->Put<u32>(kCell, 0);
                    machine->cpu->InvalidateAllCode();
                    X86Rflags |= 0x200;
                    for (u32 k = 0; k < 12; ++k) machine->requests.push_back({0x20, 250 + k * every});
                };
                const Bytes code = Loop(mode, body, 600);
                const Outcome interpreted = Run(mode, code, false, 0x0801, slice);
                const Outcome translated = Run(mode, code, true, 0x0801, slice);
                EXPECT_EQ(Diff(interpreted, translated), "");
                EXPECT_EQ(translated.acknowledged, 12u);
                EXPECT_EQ(machine->Get<u32>(kCell), 12u);
                EXPECT_TRUE(IsHead(kFar));
                for (u32 p = kFar + 1; p < kFar + 20; ++p)
                    EXPECT_FALSE(IsHead(p)) << "a chain head at " << std::hex << p;
            }
        }
    }
    setup = nullptr;
}

}  // namespace
