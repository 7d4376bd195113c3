// The gates of the two-byte SIMD map (0F 10-FE) in both engines (the
// fixture of jit/simd_diff.h): every form the interpreter has on the model,
// by register and memory operand, under each gate condition, with the
// fault it raises and whether the translator took it; the cycles of the
// translated forms of 0F 10-6D by their cycle pairs; the prefix mixes,
// missing prefix forms and empty second bytes left to the interpreter.
#include "cpu/interp/map0f/map0f.h"
#include "cpu/interp/simd/simd_gates.h"
#include "cpu/interp/simd/simd_int.h"
#include "disasm/simd_rows.h"
#include "jit/simd_diff.h"

using namespace jit;
using namespace onebyte_runs;
using namespace simd_diff;

namespace {

// A CPUID feature as the bits that turn it off.
struct FeatureBits {
    u32 leaf1Ecx = 0, leaf1Edx = 0, ext1Ecx = 0, ext1Edx = 0;
};
constexpr FeatureBits kFeatures[] = {
    {0, 1u << 23, 0, 0},         // MMX
    {0, 1u << 25, 0, 1u << 22},  // SSE, and the AMD MMX extensions with it
    {0, 1u << 26, 0, 0},         // SSE2
    {1u << 0, 0, 0, 0},          // SSE3
    {0, 1u << 19, 0, 0},         // CLFLUSH
    {1u << 23, 0, 0, 0},         // POPCNT
    {0, 0, 1u << 6, 0},          // SSE4a
};

void TurnOn(const FeatureBits& f) {
    X86FeatureWords.leaf1Ecx |= f.leaf1Ecx;
    X86FeatureWords.leaf1Edx |= f.leaf1Edx;
    X86FeatureWords.ext1Ecx |= f.ext1Ecx;
    X86FeatureWords.ext1Edx |= f.ext1Edx;
}
void TurnOff(const FeatureBits& f) {
    X86FeatureWords.leaf1Ecx &= ~f.leaf1Ecx;
    X86FeatureWords.leaf1Edx &= ~f.leaf1Edx;
    X86FeatureWords.ext1Ecx &= ~f.ext1Ecx;
    X86FeatureWords.ext1Edx &= ~f.ext1Edx;
}
void EveryFeatureOn() {
    for (const FeatureBits& f : kFeatures) TurnOn(f);
}

// The registers a form names: XMM forms are gated by CR4.OSFXSR, CR0.EM
// and CR0.TS, MMX forms by CR0.EM and CR0.TS, the rest (MOVNTI, the
// fences, CLFLUSH, POPCNT) by none of them.
enum class Regs : u8 { Xmm, Mmx, None };

bool Gated(Gate g, Regs regs) {
    switch (g) {
    case Gate::None: return false;
    case Gate::Lock:
    case Gate::FeatureOff: return true;
    case Gate::NoOsfxsr: return regs == Regs::Xmm;
    case Gate::Em:
    case Gate::Ts: return regs != Regs::None;
    }
    return false;
}

Regs RegsOf(u8 opcode, u8 prefix) {
    if (opcode == 0xAE || opcode == 0xB8 || opcode == 0xC3) return Regs::None;
    if (opcode == 0x77) return Regs::Mmx;
    if (prefix != 0) return Regs::Xmm;
    if (const i16 f = x86simd::kPackedIndex.form[opcode][0]; f >= 0)
        return x86simd::kPackedForms[f].vector == x86simd::VectorClass::kMmx ? Regs::Mmx : Regs::Xmm;
    switch (opcode) {
    case 0x6E: case 0x6F: case 0x71: case 0x72: case 0x73: case 0x7E: case 0x7F:
    case 0xC4: case 0xC5: case 0xD7: case 0xE7: case 0xF7: return Regs::Mmx;
    default: return Regs::Xmm;
    }
}

// The forms of one operand kind only (the other is the interpreter's #UD).
bool MemoryOnly(u8 opcode, u8 prefix) {
    switch (opcode) {
    case 0x12: case 0x16: return prefix == kPrefix66;  // MOVLPD, MOVHPD
    case 0x13: case 0x17: case 0x2B: case 0xC3: case 0xE7: case 0xF0: return true;
    default: return false;
    }
}
bool RegisterOnly(u8 opcode, u8 prefix) {
    switch (opcode) {
    case 0x50: case 0x71: case 0x72: case 0x73: case 0xC5: case 0xD7: case 0xF7: return true;
    case 0xD6: return prefix != kPrefix66;  // MOVDQ2Q, MOVQ2DQ
    default: return false;
    }
}

bool TakesImmediate(u8 opcode) {
    switch (opcode) {
    case 0x70: case 0x71: case 0x72: case 0x73: case 0xC2: case 0xC4: case 0xC5: case 0xC6: return true;
    default: return false;
    }
}

constexpr u8 kRegisterRm = 0xCB;  // reg 1, r/m 3

// The ModRM bytes of a form: reg 1 and r/m 3 or [BX]/[eDI]; the members of
// the immediate shifts with an operation; the fences and CLFLUSH.
std::vector<u8> Modrms(u8 opcode, u8 prefix, bool memory) {
    if (opcode == 0xAE) return memory ? std::vector<u8>{ModrmMem(7)} : std::vector<u8>{0xE8, 0xF0, 0xF8};
    if (opcode >= 0x71 && opcode <= 0x73) {
        std::vector<u8> members = {2, 6};
        if (opcode != 0x73) members.push_back(4);
        if (opcode == 0x73 && prefix == kPrefix66) members.insert(members.end(), {3, 7});
        std::vector<u8> out;
        for (u8 r : members) out.push_back(ModrmRegs(r, 3));
        return out;
    }
    return {memory ? ModrmMem(1) : kRegisterRm};
}

// Of the interpreter's forms, those the translator leaves to it: 0F 2A,
// the conversions into general registers, POPCNT, MASKMOVQ and
// MASKMOVDQU.
bool Translated(u8 opcode, u8 prefix) {
    if (opcode == 0x2A || opcode == 0xB8 || opcode == 0xF7) return false;
    return !((opcode == 0x2C || opcode == 0x2D) && (prefix == kPrefixF2 || prefix == kPrefixF3));
}

u8 PrefixByte(u8 prefix) { return prefix == kPrefix66 ? 0x66 : prefix == kPrefixF2 ? 0xF2 : 0xF3; }

// The form's pair in X86SimdFormCycles by the disassembler's rows (one
// operand size, 0F 10-6D), -1 none.
i16 PairOf(u8 opcode, u8 prefix) {
    if (opcode > 0x6D) return -1;
    for (const emu::dasm_simd::Form& f : emu::dasm_simd::kForms) {
        if (f.opcode == opcode && f.prefixClass == prefix && f.size != emu::dasm_simd::Size::k64) return f.pair;
    }
    return -1;
}

struct GateRow {
    std::string name;
    Bytes insn;  // without LOCK
    u8 opcode = 0, prefix = 0;
    bool memory = false;
    Regs regs = Regs::Xmm;
    FeatureBits feature;
    bool translated = false;  // under no condition
    i16 pair = -1;
};

// Every form of the opcodes the 0F frame hands to the SIMD translator (0F
// 18 is the map's hint case, 0F 38 and 0F 3A have tables of their own)
// that the interpreter has with every feature on, with the feature whose
// bits turn it off.
std::vector<GateRow> Forms() {
    const X86FeatureWordsBlock saved = X86FeatureWords;
    EveryFeatureOn();
    std::vector<GateRow> rows;
    char name[8];
    for (u32 op = 0x10; op <= 0xFE; ++op) {
        const u8 opcode = static_cast<u8>(op);
        const X86TwoByteRow* row = X86TwoByteRowAt(kSizeCode32 | op);
        if (row == nullptr || row->gate != X86Gate::kMmx || op == 0x18 || op == 0x38 || op == 0x3A) continue;
        for (u8 prefix : {u8{0}, kPrefix66, kPrefixF2, kPrefixF3}) {
            for (bool memory : {false, true}) {
                // EMMS has no ModRM byte and takes every prefix as its
                // plain form.
                if (op == 0x77 && memory) continue;
                if ((memory && RegisterOnly(opcode, prefix)) || (!memory && MemoryOnly(opcode, prefix))) continue;
                for (u8 modrm : Modrms(opcode, prefix, memory)) {
                    if (!X86SimdFormOnModel(opcode, prefix, modrm)) continue;
                    GateRow r;
                    r.opcode = opcode;
                    r.prefix = prefix;
                    r.memory = memory;
                    r.regs = RegsOf(opcode, prefix);
                    r.translated = Translated(opcode, prefix);
                    r.pair = PairOf(opcode, prefix);
                    if (prefix != 0) r.insn.push_back(PrefixByte(prefix));
                    r.insn.insert(r.insn.end(), {0x0F, opcode});
                    if (op != 0x77) r.insn.push_back(modrm);
                    if (TakesImmediate(opcode)) r.insn.push_back(0x03);
                    bool found = false;
                    for (const FeatureBits& f : kFeatures) {
                        TurnOff(f);
                        found = !X86SimdFormOnModel(opcode, prefix, modrm);
                        TurnOn(f);
                        if (found) {
                            r.feature = f;
                            break;
                        }
                    }
                    EXPECT_TRUE(found) << "no feature turns off 0F " << std::hex << op;
                    // The bytes without the immediate, and the operand kind.
                    for (std::size_t k = 0; k < r.insn.size() - (TakesImmediate(opcode) ? 1 : 0); ++k) {
                        snprintf(name, sizeof name, "%s%02X", k ? " " : "", r.insn[k]);
                        r.name += name;
                    }
                    if (op != 0x77) r.name += memory ? " (memory)" : " (register)";
                    rows.push_back(r);
                }
            }
        }
    }
    X86FeatureWords = saved;
    return rows;
}

class SimdGates : public SimdDiff {
protected:
    void SetUp() override {
        SimdDiff::SetUp();
        CountCyclesByTimeStamp();
        extraSetup = [] { EveryFeatureOn(); };
    }

    // The counter at the tail of the loop without a body in mode m.
    u64 EmptyLoopCycles(Mode m) {
        const u32 k = static_cast<u32>(m);
        if (emptyLoop[k] == 0) {
            seed = ++runs * 0x5EED;
            emptyLoop[k] = Run(m, GateLoop(m, {}, nullptr), false, 0x0801, kGateSlice).gpr[kRegRax];
        }
        return emptyLoop[k];
    }

    u64 emptyLoop[8] = {};
};

TEST_F(SimdGates, EveryFormRaisesOrTranslatesAsTheInterpreterDoes) {
    // Form x condition, in both engines: the fault on each pass (#UD, #NM,
    // counted in eSI by the handler, which skips the instruction) or the
    // form's work, the cycles of either, and the loop's first instruction
    // heading a translated chain or left to the interpreter: a gate that
    // holds when the form is translated leaves it to the interpreter.
    const std::vector<GateRow> rows = Forms();
    ASSERT_GT(rows.size(), 250u);
    auto run = [&](const GateRow& r, const GateCondition& c, Mode m) {
        seed = ++runs * 0x5EED;
        const Gate cond = c.gate;
        const FeatureBits feature = r.feature;
        const std::string name = r.name + ", " + c.name;
        const bool faults = Gated(cond, r.regs);
        const bool translated = r.translated && !faults;
        const Outcome b = CompareGateRow(name, m, r.insn, cond, [feature] { TurnOff(feature); }, faults, translated);
        SCOPED_TRACE(name + " in " + guest::ModeName(m));
        // A translated form of 0F 10-6D: the prefix, the 0F entries, the
        // address (16-bit addressing: base only), the pair's member and 1,
        // each pass.
        if (cond == Gate::None && translated && r.pair >= 0) {
            const X86SimdCyclePair& p = X86SimdFormCycles[r.pair];
            const u32 address = r.memory && m == Mode::Real ? X86EaCycles[1] : 0;
            const u32 perPass = (r.prefix != 0 ? X86CycleTable[2u * PrefixByte(r.prefix)] : 0) +
                                X86CycleTable[2 * 0x0F + 1] + X86CycleTable[0x400 + 2u * r.opcode + 1] + address +
                                (r.memory ? p.mem : p.reg) + 1;
            EXPECT_EQ(b.gpr[kRegRax] - EmptyLoopCycles(m), 3ull * perPass) << "pair " << r.pair;
        }
    };
    // The plain rows in every mode, the others in one, the modes in turn
    // from row to row.
    u32 turn = 0;
    for (const GateRow& r : rows) {
        for (const GateCondition& c : kGateConditions) {
            if (c.gate == Gate::None) {
                for (Mode m : kRunModes) run(r, c, m);
            } else {
                run(r, c, kRunModes[turn++ % std::size(kRunModes)]);
            }
        }
    }
}

TEST_F(SimdGates, PrefixMixesAndMissingFormsAreTheInterpreters) {
    // The 66/F2/F3 mixes and the prefix forms an opcode lacks (F3 0F 54,
    // F0 F3 0F 54) are declined before the LOCK test, as LOCK on a form
    // that exists is (F0 0F 54 in the table above), and the second bytes
    // without an instruction: the interpreter raises #UD for each on every
    // pass (the handler counts and skips the instruction). 66 F3 0F B8 is
    // POPCNT r16, run by the interpreter.
    struct Declined {
        std::string name;
        Bytes insn;
        bool faults;
    };
    std::vector<Declined> rows = {{"66 F3 0F B8 (POPCNT r16)", {0x66, 0xF3, 0x0F, 0xB8, kRegisterRm}, false}};
    for (u8 second : {0x04, 0x0A, 0x0C, 0xFF}) {
        char name[16];
        snprintf(name, sizeof name, "0F %02X", second);
        rows.push_back({name, {0x0F, second, kRegisterRm}, true});
    }
    // Each mix and each missing form of a move, logic, arithmetic, an MMX
    // and an XMM integer opcode, by register and memory, with LOCK too.
    const X86FeatureWordsBlock saved = X86FeatureWords;
    EveryFeatureOn();
    const std::pair<const char*, Bytes> mixes[] = {
        {"66 F3", {0x66, 0xF3}}, {"F2 F3", {0xF2, 0xF3}}, {"66 F2", {0x66, 0xF2}}, {"F2", {0xF2}}, {"F3", {0xF3}},
        {"66", {0x66}}, {"", {}}};
    for (u8 opcode : {0x10, 0x28, 0x54, 0x58, 0x63, 0xD4, 0xE6}) {
        for (const auto& [label, prefixes] : mixes) {
            u8 cls = 0;
            for (u8 p : prefixes) cls |= p == 0x66 ? kPrefix66 : p == 0xF2 ? kPrefixF2 : kPrefixF3;
            if (x86simd::PrefixSlot(cls) >= 0 && X86SimdFormOnModel(opcode, cls, kRegisterRm)) continue;
            for (bool lock : {false, true}) {
                for (bool memory : {false, true}) {
                    Declined d;
                    char name[48];
                    snprintf(name, sizeof name, "%s%s%s0F %02X%s", lock ? "F0 " : "", label, *label ? " " : "", opcode,
                             memory ? " (memory)" : " (register)");
                    d.name = name;
                    if (lock) d.insn.push_back(0xF0);
                    d.insn.insert(d.insn.end(), prefixes.begin(), prefixes.end());
                    d.insn.insert(d.insn.end(), {0x0F, opcode, memory ? ModrmMem(1) : kRegisterRm});
                    d.faults = true;
                    rows.push_back(d);
                }
            }
        }
    }
    X86FeatureWords = saved;
    u32 turn = 0;
    for (const Declined& d : rows) {
        const Mode m = kRunModes[turn++ % std::size(kRunModes)];
        seed = ++runs * 0x5EED;
        CompareGateRow(d.name, m, d.insn, Gate::None, nullptr, d.faults, false);
    }
}

}  // namespace
