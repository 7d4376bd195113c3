// The one-byte translator's string family against the interpreter and
// hand-worked values: single and repeated MOVS, CMPS, STOS, LODS and SCAS
// at every element and address size, repeats with a count of 0, REPE and
// REPNE stopping on ZF, the last repeat prefix deciding, the budgets of
// long repeats at every slice, the flush of the first backward REP MOVSD,
// and string stores into code.
#include "jit/switches.h"
#include "jit/onebyte_runs.h"

using namespace onebyte_runs;

namespace {

class Strings : public Runs {};

// PUSH eCX; MOV eCX, count; the instruction; POP eCX: a repeat inside the
// loop, whose counter is eCX too.
Bytes Counted(Mode m, u32 count, const Bytes& instruction) { return Cat({{0x51, 0xB9}, Iz(m, count), instruction, {0x59}}); }

TEST_F(Strings, SingleAndRepeatedFormsGiveTheInterpretersResults) {
    struct Row {
        const char* name;
        Bytes instruction;
        bool longOnly = false;
    };
    const Row singles[] = {
        {"MOVS", {0xA4, 0xA5, 0x66, 0xA5}},
        {"CMPS", {0xA6, 0x9F, 0xA7, 0x9F, 0x66, 0xA7, 0x9F}},
        {"STOS", {0xAA, 0xAB, 0x66, 0xAB}},
        {"LODS", {0xAC, 0xAD, 0x66, 0xAD}},
        {"SCAS", {0xAE, 0x9F, 0xAF, 0x9F, 0x66, 0xAF, 0x9F}},
        // A segment override on the source; ES stays the destination.
        {"overrides", {0x2E, 0xA4, 0x26, 0xAD, 0x36, 0xA6, 0x9F}},
        // The other address size.
        {"67", {0x67, 0xA4, 0x67, 0xAF, 0x9F}},
        {"qwords", {0x48, 0xA5, 0x48, 0xAB, 0x48, 0xAD, 0x48, 0xA7, 0x9F, 0x67, 0x48, 0xA5}, true},
    };
    const Row repeats[] = {
        {"REP MOVSB", {0xF3, 0xA4}},          {"REP MOVS", {0xF3, 0xA5}},
        {"REP MOVS 66", {0x66, 0xF3, 0xA5}},  {"REP STOSB", {0xF3, 0xAA}},
        {"REP STOS", {0xF3, 0xAB}},           {"REP LODSB", {0xF3, 0xAC}},
        {"REP LODS", {0xF3, 0xAD}},           {"REPE CMPSB", {0xF3, 0xA6, 0x9F}},
        {"REPNE CMPS", {0xF2, 0xA7, 0x9F}},   {"REPNE SCASB", {0xF2, 0xAE, 0x9F}},
        {"REPE SCAS", {0xF3, 0xAF, 0x9F}},    {"REP MOVSB 67", {0x67, 0xF3, 0xA4}},
        {"REPE CMPSB 67", {0x67, 0xF3, 0xA6, 0x9F}},
        {"REP MOVSQ", {0xF3, 0x48, 0xA5}, true},
        {"REP STOSQ 67", {0x67, 0xF3, 0x48, 0xAB}, true},
        {"REPNE SCASQ", {0xF2, 0x48, 0xAF, 0x9F}, true},
    };
    for (Mode m : kRunModes) {
        for (u64 flags : {0x0000ull, 0x08D5ull, 0x0441ull}) {
            for (const Row& r : singles) {
                if (r.longOnly && m != Mode::Long64) continue;
                Compare(r.name, m, Loop(m, r.instruction), flags);
            }
            for (const Row& r : repeats) {
                if (r.longOnly && m != Mode::Long64) continue;
                Compare(r.name, m, Loop(m, Counted(m, 5, r.instruction)), flags);
            }
        }
    }
}

// MOV rSI, 3040h; MOV rDI, 3080h; the counted instruction; LAHF (its
// flags into AH); MOV DX,CX (the count it left), inside the loop.
Bytes Scan(Mode m, u32 count, const Bytes& instruction) {
    return Cat({{0xBE}, Iz(m, kData + 0x40), {0xBF}, Iz(m, kData + 0x80), {0x51, 0xB9}, Iz(m, count), instruction,
                {0x9F, 0x89, 0xCA, 0x59}});
}

TEST_F(Strings, RepeatsStopOnTheCountAndOnZfAsWorkedOut) {
    // The source at 3040h reads "ABCDE", the destination at 3080h "ABXDE".
    setup = [this](Mode) {
        const char* a = "ABCDE";
        const char* b = "ABXDE";
        for (u32 k = 0; k < 5; ++k) {
            machine->Put<u8>(kData + 0x40 + k, static_cast<u8>(a[k]));
            machine->Put<u8>(kData + 0x80 + k, static_cast<u8>(b[k]));
        }
        // AL = 'B': SCASB finds it as the second element.
        X86Gpr[kRegRax] = (X86Gpr[kRegRax] & ~0xFFull) | 'B';
    };
    const struct {
        const char* name;
        u32 count;
        Bytes instruction;
        u32 countLeft;
        bool zf;
        u32 elementsDone;
        bool scan;
    } rows[] = {
        // A count of 0 compares nothing and leaves ZF as it came (clear,
        // from the loop's DEC).
        {"REPE CMPSB, count 0", 0, {0xF3, 0xA6}, 0, false, 0, false},
        {"REP MOVSB, count 0", 0, {0xF3, 0xA4}, 0, false, 0, false},
        // 'C' against 'X': the third element ends it, ZF clear.
        {"REPE CMPSB", 5, {0xF3, 0xA6}, 2, false, 3, false},
        // 'A' against 'A': REPNE ends at once, ZF set.
        {"REPNE CMPSB", 5, {0xF2, 0xA6}, 4, true, 1, false},
        {"REPNE SCASB", 5, {0xF2, 0xAE}, 3, true, 2, true},
        // The last repeat prefix decides.
        {"F3 F2 A6 is REPNE", 5, {0xF3, 0xF2, 0xA6}, 4, true, 1, false},
        {"F2 F3 A6 is REPE", 5, {0xF2, 0xF3, 0xA6}, 2, false, 3, false},
        // The count runs out first: two equal elements, ZF still set.
        {"REPE CMPSB, count 2", 2, {0xF3, 0xA6}, 0, true, 2, false},
    };
    for (Mode m : {Mode::Real, Mode::Protected32, Mode::Long64}) {
        for (const auto& r : rows) {
            u32 top = 0;
            const Bytes code = Loop(m, Scan(m, r.count, r.instruction), 3, &top);
            const Outcome o = Compare(r.name, m, code, 0x0040);
            SCOPED_TRACE(std::string(r.name) + " in " + guest::ModeName(m));
            EXPECT_EQ(o.gpr[kRegRdx] & 0xFFFF, r.countLeft);
            EXPECT_EQ((o.gpr[kRegRax] & 0x4000) != 0, r.zf);
            EXPECT_EQ(o.gpr[kRegRdi] & 0xFFFF, (kData + 0x80 + r.elementsDone) & 0xFFFF);
            if (!r.scan) {
                EXPECT_EQ(o.gpr[kRegRsi] & 0xFFFF, (kData + 0x40 + r.elementsDone) & 0xFFFF);
            }
            // The repeat is the head of its own chain; REP MOVS stands
            // inside the loop's with memory inside blocks.
            const u32 at = top + 2 * (Wide(m) ? 5 : 3) + 1 + (Wide(m) ? 5 : 3);
            const bool inside = r.instruction.back() == 0xA4 && !jit::JitBlockMemoryDisabled();
            EXPECT_EQ(IsHead(at), !inside) << std::hex << at;
            if (inside) {
                EXPECT_TRUE(IsHead(top)) << std::hex << top;
            }
        }
    }
    // F2 A4 copies like F3 A4.
    setup = nullptr;
    for (Mode m : {Mode::Real, Mode::Paged32}) {
        const Outcome rep = Compare("F3 A4", m, Loop(m, Counted(m, 7, {0xF3, 0xA4})));
        const Outcome repne = Compare("F2 A4", m, Loop(m, Counted(m, 7, {0xF2, 0xA4})));
        EXPECT_EQ(Diff(rep, repne), "");
    }
}

TEST_F(Strings, LongRepeatsChargeTheInterpretersBudgetAtEverySlice) {
    for (Mode m : kRunModes) {
        for (const Bytes& instruction : {Bytes{0xF3, 0xA4}, Bytes{0xF3, 0xA5}, Bytes{0x66, 0xF3, 0xA5},
                                         Bytes{0xF3, 0xAB}, Bytes{0x26, 0xF3, 0xAC}, Bytes{0xF3, 0xA6}}) {
            for (u64 flags : {0x0000ull, 0x0400ull}) {
                for (i32 slice : {1, 7, 100, 100000}) {
                    // 60 elements, from the data's middle.
                    char name[32];
                    snprintf(name, sizeof name, "long repeat %02X %02X", instruction[0], instruction[1]);
                    Compare(name, m, Loop(m, Counted(m, 60, instruction), 2), flags, slice);
                }
            }
        }
    }
}

TEST_F(Strings, TheFirstBackwardRepMovsdSinceResetDropsTheOtherChains) {
    // A loop of ADDs (a chain), then a loop of the string instruction with
    // DF set, then the ADD loop's head is looked at.
    auto program = [](Mode m, const Bytes& instruction, u32* addTop) {
        Bytes code = Loop(m, {0x01, 0xD0, 0x01, 0xD5}, 3, addTop, {});
        code.push_back(0xFD);  // STD
        const Bytes rep = Loop(m, Counted(m, 3, instruction), 3);
        code.insert(code.end(), rep.begin(), rep.end());
        return code;
    };
    const struct {
        const char* name;
        Mode mode;
        Bytes instruction;
        bool flushes;
    } rows[] = {
        {"REP MOVSD", Mode::Protected32, {0xF3, 0xA5}, true},
        {"REP MOVSD in 16-bit code", Mode::Real, {0x66, 0xF3, 0xA5}, true},
        {"REP MOVSW", Mode::Protected32, {0x66, 0xF3, 0xA5}, false},
        {"REP MOVSB", Mode::Protected32, {0xF3, 0xA4}, false},
        {"REP STOSD", Mode::Protected32, {0xF3, 0xAB}, false},
        {"REP MOVSQ", Mode::Long64, {0xF3, 0x48, 0xA5}, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        u32 addTop = 0;
        const Bytes code = program(r.mode, r.instruction, &addTop);
        Compare(r.name, r.mode, code, 0x0000);
        EXPECT_EQ(X86BackwardRepMovsdSeen, r.flushes ? 1 : 0);
        EXPECT_EQ(IsHead(addTop), !r.flushes);
    }
    // Once set, no REP MOVSD flushes again: the second loop of ADDs, built
    // after the first flush, keeps its chain.
    u32 addTop = 0, secondTop = 0;
    Bytes code = program(Mode::Protected32, {0xF3, 0xA5}, &addTop);
    code.resize(code.size() - 2);  // CLI; HLT
    code.push_back(0xFC);          // CLD
    const u32 second = kCode + static_cast<u32>(code.size());
    Bytes rest = Loop(Mode::Protected32, {0x01, 0xD0, 0x01, 0xD5}, 3, &secondTop, {0xFD});
    const Bytes rep = Loop(Mode::Protected32, Counted(Mode::Protected32, 3, {0xF3, 0xA5}), 3);
    rest.insert(rest.end(), rep.begin(), rep.end());
    code.insert(code.end(), rest.begin(), rest.end());
    Compare("two backward REP MOVSD", Mode::Protected32, code, 0x0000);
    EXPECT_EQ(X86BackwardRepMovsdSeen, 1);
    EXPECT_FALSE(IsHead(addTop));
    EXPECT_TRUE(IsHead(second + (secondTop - kCode)));
}

TEST_F(Strings, StringStoresIntoCodeGiveTheInterpretersResults) {
    // Real mode. XOR AL,1; STOSB into the ModRM byte of the ADD behind it
    // (ADD DX,AX with C2, ADD BX,AX with C3): from the third pass on the
    // store rewrites a later block of the running chain.
    const u32 stosBody = 5;  // MOV DI, patch (3 bytes); XOR AL,1 (2 bytes)
    u32 top = 0;
    Bytes code = Loop(Mode::Real, {0xBF, 0x00, 0x00, 0x34, 0x01, 0xAA, 0x01, 0xC2}, 6, &top);
    const u32 patch = top + stosBody + 2;
    code[top - kCode + 1] = static_cast<u8>(patch);
    code[top - kCode + 2] = static_cast<u8>(patch >> 8);
    setup = [](Mode) { X86Gpr[kRegRax] = (X86Gpr[kRegRax] & ~0xFFull) | 0xC3; };
    for (i32 slice : {1, 7, 100000}) {
        Compare("STOSB into the running chain", Mode::Real, code, 0x0000, slice);
        // Six passes: the last stored C3 (ADD BX,AX).
        EXPECT_EQ(machine->Get<u8>(patch), 0xC3);
    }
    // XOR AH,1; REP STOSW (a count of 1) writes opcode and ModRM of the
    // ADD behind it, a chain of the pass before.
    code = Loop(Mode::Real, {0xBF, 0x00, 0x00, 0x80, 0xF4, 0x01, 0x51, 0xB9, 0x01, 0x00, 0xF3, 0xAB, 0x59, 0x01, 0xC2}, 6,
                &top);
    const u32 patched = top + 13;
    code[top - kCode + 1] = static_cast<u8>(patched);
    code[top - kCode + 2] = static_cast<u8>(patched >> 8);
    setup = [](Mode) { X86Gpr[kRegRax] = (X86Gpr[kRegRax] & ~0xFFFFull) | 0xC301; };
    for (i32 slice : {1, 7, 100000}) Compare("REP STOSW into a chain", Mode::Real, code, 0x0000, slice);
}

TEST_F(Strings, UnderTheTrapFlagARepeatTrapsAfterEveryElement) {
    // Real mode, vector 1 at 0000:2000h: INC word [30E0h]; IRET. Two
    // passes of a five-element repeat with TF set; PUSH 2; POPF clears it
    // before the HLT.
    setup = [this](Mode) {
        machine->Put<u32>(4, 0x2000);
        const Bytes handler = {0xFF, 0x06, static_cast<u8>(kData + 0xE0), static_cast<u8>((kData + 0xE0) >> 8), 0xCF};
        std::memcpy(machine->Ram() + 0x2000, handler.data(), handler.size());
        machine->Put<u16>(kData + 0xE0, 0);
        machine->cpu->InvalidateAllCode();
        X86Rflags |= 0x100;
    };
    for (const Bytes& instruction : {Bytes{0xF3, 0xA4}, Bytes{0xF3, 0xAB}, Bytes{0xF3, 0xA6}, Bytes{0xF2, 0xAE}}) {
        for (i32 slice : {1, 100000}) {
            // Under TF every instruction runs interpreted, and the HLT
            // behind them waits from its first run: no chain is built.
            Compare("REP under TF", Mode::Real,
                    Loop(Mode::Real, Counted(Mode::Real, 5, instruction), 2, nullptr, {0x6A, 0x02, 0x9D, 0xF4}), 0x0000,
                    slice, false);
            EXPECT_GE(machine->Get<u16>(kData + 0xE0), 10u);
        }
    }
    setup = nullptr;
}

}  // namespace
