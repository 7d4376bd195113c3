// The flag look-ahead where a class recorded by one run does not hold for
// the next: a shift by CL recorded with a nonzero count runs with count 0
// (it then keeps the flags a conditional jump reads), and a store that
// rewrites the instruction behind it into one that reads the carry (a
// storing instruction's flags are never narrowed), and a multiplication,
// which overwrites all six flags of the instruction before it. Each row runs interpreted, then
// translated, with equal results and the hand-worked values.
#include "jit/onebyte_runs.h"

using namespace onebyte_runs;

namespace {

class LookAhead : public Runs {};

// Per pass: XOR eDX,eDX; MOV eAX,-1; MOV eBX,1; ADD eAX,eBX (CF = 1);
// SHL eDX,CL; JC over INC eDI; MOV CL,0; DEC eSI; JNZ. CL is 5 on the
// first pass, which the interpreter runs (SHL of 0 by 5: CF = 0, the jump
// falls through), and 0 on the later ones, which run translated (the
// shift keeps the ADD's CF = 1 and the jump is taken). eDI ends one up.
TEST_F(LookAhead, AShiftByCLRecordedNonzeroRunsWithCountZero) {
    for (Mode m : kRunModes) {
        Bytes code = Cat({{0xBE}, Iz(m, 3), {0xB1, 0x05}});
        const size_t top = code.size();
        code = Cat({code, {0x31, 0xD2, 0xB8}, Iz(m, 0xFFFFFFFF), {0xBB}, Iz(m, 1),
                    {0x01, 0xD8, 0xD3, 0xE2, 0x72, 0x02, 0xFF, 0xC7, 0xB1, 0x00, 0xFF, 0xCE, 0x75}});
        code.push_back(static_cast<u8>(top - (code.size() + 1)));
        code.insert(code.end(), {0xFA, 0xF4});
        const Outcome b = Compare("SHL eDX,CL", m, code);
        const u64 mask = Wide(m) ? 0xFFFFFFFFull : 0xFFFFull;
        EXPECT_EQ(b.gpr[kRegRdi] & mask, (kData + 0x80 + 1) & mask) << guest::ModeName(m);
    }
}

// Per pass: MOV DL,0, or 10h on the last pass (eSI = 1); MOV eBX,X; MOV
// AL,0; STC; ADD [eBX],DL; X: ADD AL,AL (00 C0), which writes CF and reads
// none; ADD AH,AL; DEC eSI; JNZ. The last pass's store makes X an ADC
// AL,AL (10 C0), which reads the store's CF (00h + 10h: 0), not STC's. AH
// keeps its start value FFh (it would end 00h had the store's carry been
// dropped for the ADD it overwrote); X holds 10h.
TEST_F(LookAhead, AStoreRewritingTheNextInstructionKeepsItsOwnFlags) {
    for (Mode m : kRunModes) {
        Bytes code = Cat({{0xBE}, Iz(m, 3)});
        const size_t top = code.size();
        code = Cat({code, {0xB2, 0x00, 0x83, 0xFE, 0x01, 0x75, 0x02, 0xB2, 0x10, 0xBB}});
        const size_t immediate = code.size();
        code = Cat({code, Iz(m, 0), {0xB0, 0x00, 0xF9, 0x00, static_cast<u8>(Wide(m) ? 0x13 : 0x17)}});
        const u32 x = kCode + static_cast<u32>(code.size());
        code = Cat({code, {0x00, 0xC0, 0x00, 0xC4, 0xFF, 0xCE, 0x75}});
        code.push_back(static_cast<u8>(top - (code.size() + 1)));
        code.insert(code.end(), {0xFA, 0xF4});
        const Bytes address = Iz(m, x);
        std::copy(address.begin(), address.end(), code.begin() + static_cast<std::ptrdiff_t>(immediate));
        const Outcome b = Compare("ADD [X],DL making X an ADC", m, code);
        EXPECT_EQ((b.gpr[kRegRax] >> 8) & 0xFF, 0xFFu) << guest::ModeName(m);
        EXPECT_EQ(machine->Get<u8>(x), 0x10) << guest::ModeName(m);
    }
}

// Per pass: MOV eDI,-1; ADD eDI,1 (CF, ZF, AF and PF 1, SF 0), then the
// operands (eAX 3, eCX 3, eBX -3) and one multiplication, PUSHF; POP eDX;
// DEC eSI; JNS, from eSI 2: the last pass starts with the flags of DEC to 0
// (ZF and PF 1). A multiplication writes all six flags, so the ADD's are
// dead; each form's are worked out by hand (CF = OF: the product does not
// fit; SF the low half's top bit for IMUL, 0 for MUL; ZF, AF, PF 0).
TEST_F(LookAhead, AMultiplicationWritesEverySixFlagsOverTheAddBeforeIt) {
    struct Row {
        const char* name;
        Bytes multiply;
        u32 flags;
    };
    for (Mode m : kRunModes) {
        const Row rows[] = {
            {"IMUL eCX,eBX: -9", {0x0F, 0xAF, 0xCB}, 0x080},
            {"IMUL eCX,eBX,7: -21", {0x6B, 0xCB, 0x07}, 0x080},
            // -3 x 2^30 (2^14 in 16-bit code) does not fit; the low half is
            // 2^30 (2^14).
            {"IMUL eCX,eBX,Iz: overflow", Cat({{0x69, 0xCB}, Iz(m, Wide(m) ? 0x40000000u : 0x4000u)}), 0x801},
            {"MUL eBX: high half 2", {0xF7, 0xE3}, 0x801},
            {"IMUL eBX: -9", {0xF7, 0xEB}, 0x080},
            {"MUL BL: AH 2", {0xF6, 0xE3}, 0x801},
        };
        for (const Row& row : rows) {
            Bytes code = Cat({{0xBE}, Iz(m, 2)});
            const size_t top = code.size();
            code = Cat({code, {0xBF}, Iz(m, 0xFFFFFFFF), {0x83, 0xC7, 0x01, 0xB8}, Iz(m, 3), {0xB9}, Iz(m, 3), {0xBB},
                        Iz(m, 0xFFFFFFFD), row.multiply, {0x9C, 0x5A, 0xFF, 0xCE, 0x79}});
            code.push_back(static_cast<u8>(top - (code.size() + 1)));
            code.insert(code.end(), {0xFA, 0xF4});
            const Outcome b = Compare(row.name, m, code);
            EXPECT_EQ(b.gpr[kRegRdx] & 0x8D5, row.flags) << row.name << " " << guest::ModeName(m);
        }
    }
}

}  // namespace
