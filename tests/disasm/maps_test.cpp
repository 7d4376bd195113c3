// The maps behind 0F 38, 0F 3A, 0F 0F, 0F 77 and D8-DF: rows worked out by
// hand from the instruction set, every row cut short at each byte, the
// failure texts, and sweeps of the three-byte keys and the 3DNow! suffixes
// against the interpreter, which decides what exists on a model.
#include <algorithm>
#include <functional>
#include <random>

#include "cpu/models/catalogue.h"
#include "cpu/system/system.h"
#include "entry_fixture.h"

namespace dasm_test {
namespace {

using Setup = void (*)(DasmFixture&);

// Runs hand-written byte sequences through the disassembler's opcode maps and compares length,
// status, text, dump and cycles with fixed expectations or with the interpreter's verdict on the
// same bytes. A test first picks a catalogued model by its feature bits, where 0 means none was
// found, and then passes that model to RunEntry for each case. The kRows table feeds both the
// plain comparison and the truncation test. In the sweeps RunEntry goes first and Interpret then
// works on the same address, so the two calls cannot be swapped. Model code, feature words and
// address costs are globals that one case can leave changed for the next.
class DasmMaps : public DasmEntryFixture {
protected:
    // The last catalogued model of vendor whose feature words pass test.
    u32 LastModel(u32 vendor, const std::function<bool(const X86FeatureWordsBlock&)>& test) {
        // Each model of the vendor is entered in turn because the feature words describe the
        // entered model only. The loop keeps overwriting found, so the last match wins, and 0 is
        // returned when none passes. On return the global model is the last one tried, not
        // necessarily the one found, so callers hand the result to RunEntry.
        u32 found = 0;
        for (u32 i = 0; i < X86ModelCount(); ++i) {
            const u32 code = X86ModelAt(i)->code;
            if (X86ModelVendor(code) != vendor) continue;
            CpuModelCode = code;
            Enter(Mode::Flat32);
            if (test(X86FeatureWords)) found = code;
        }
        return found;
    }
    static bool Bit(u32 word, u32 bit) { return (word >> bit) & 1; }
    // Intel with SSSE3, SSE4.1/4.2, PCLMULQDQ, MOVBE and VMX.
    u32 IntelModel() {
        // The Intel rows in kRows need each of these bits, since they expect the instructions to
        // decode. INVPCID is not tested here, yet the "invpcid 64" row expects success, so the
        // last match in the catalogue has to offer it too.
        return LastModel(kX86VendorIntel, [](const X86FeatureWordsBlock& f) {
            return Bit(f.leaf1Ecx, 9) && Bit(f.leaf1Ecx, 19) && Bit(f.leaf1Ecx, 20) && Bit(f.leaf1Ecx, 1) &&
                   Bit(f.leaf1Ecx, 22) && Bit(f.leaf1Ecx, 5);
        });
    }
    // AMD with 3DNow! and its extensions.
    u32 Amd3DNowModel() {
        // These are the two top bits of CPUID 80000001h EDX. Bit 30 matters as much as bit 31:
        // PSWAPD and four other suffixes belong to the extensions, and the suffix sweep counts
        // them.
        return LastModel(kX86VendorAmd,
                         [](const X86FeatureWordsBlock& f) { return Bit(f.ext1Edx, 31) && Bit(f.ext1Edx, 30); });
    }
    // Kept apart from Amd3DNowModel because the three-byte sweep counts SSSE3, SSE4.1 and SSE4.2
    // keys as a fixed part of its total. That total also includes MOVBE and PCLMULQDQ, which this
    // test does not ask for, so the model found must have them as well.
    u32 AmdModel() {
        return LastModel(kX86VendorAmd, [](const X86FeatureWordsBlock& f) {
            return Bit(f.leaf1Ecx, 9) && Bit(f.leaf1Ecx, 19) && Bit(f.leaf1Ecx, 20);
        });
    }

    void SweepThreeByteKeys(u32 model);

    // The interpreter on the same bytes, every control-register gate open:
    // the vector pending afterwards (-1 none) and the bytes it fetched.
    i32 Interpret(u64 at, u32& length) {
        // Bits 9 and 10 are OSFXSR and OSXMMEXCPT. With OSFXSR clear, SSE instructions raise #UD,
        // which the sweeps would take for an opcode that does not exist.
        X86WriteCr4(static_cast<u32>(X86Cr4) | (1u << 9) | (1u << 10), 0);
        // Clears EM (bit 2) and TS (bit 3). EM would turn MMX and SSE instructions into #UD, and
        // TS would raise #NM before they run.
        X86WriteCr0(static_cast<u32>(X86Cr0) & ~0xCu, 0);
        return InterpretLength(at, length);
    }
};

// Chooses between the two models a test looks up once at its start, so rows do not name model
// codes.
enum class Vendor { kIntel, kAmd3DNow };

// One case: the bytes, where they run and what must come out. The last three fields have defaults,
// so most rows stop after insn.
struct Row {
    const char* name;
    Mode mode;
    Vendor vendor;
    Bytes code;
    // Bytes consumed, or -1 for a refusal. Rows derives the expected status from the sign: 1 for a
    // positive length, 3 otherwise.
    i32 length;
    // An empty string is checked and demands empty text. A refused row may still expect a
    // mnemonic: MOVBE with a register operand fails with "MOVBE" already written.
    const char* insn;  // null: not checked
    // Changes state before the bytes are decoded. It is a plain function pointer, so a setup
    // cannot capture anything. Truncated passes the same setup for the shortened copies of a row.
    Setup setup = nullptr;
    const char* trace = nullptr;
    // Leaves out the 1 that a row not starting with 0F gets from the full disassembly; Rows adds
    // that itself.
    u32 cycles = 0;  // what the map itself adds
};

// The model from IntelModel has this bit, so clearing it leaves the missing feature as the only
// cause of the refusal. The two functions below work the same way for their bits.
void NoMovbe(DasmFixture&) { X86FeatureWords.leaf1Ecx &= ~(1u << 22); }
void NoSse42(DasmFixture&) { X86FeatureWords.leaf1Ecx &= ~(1u << 20); }
void NoSsse3(DasmFixture&) { X86FeatureWords.leaf1Ecx &= ~(1u << 9); }
// The PSWAPD row reads DS:[EAX+8h], so its operand then lies at kData + 8.
void RaxAtData(DasmFixture&) { X86Gpr[kRegRax] = kData; }
// 16-bit effective addresses cost 5 (displacement), 7 (one register), 3
// (two registers).
void EaCosts(DasmFixture&) {
    // The costs add up by the parts of the address. [BX+2h] has a displacement and one register, 5
    // + 7 = 12 cycles, while [BX+SI] is charged only the two-register entry, 3.
    X86EaCycles[0] = 5;
    X86EaCycles[1] = 7;
    X86EaCycles[2] = 3;
}

// Expected text follows from the ModRM byte. For PEXTRD, C8h is 11 001 000 in binary: reg 1 gives
// XMM1 and r/m 0 gives EAX, and this form writes to r/m, hence "EAX,XMM1,2". A new row with a
// positive length is also cut short in Truncated, so its bytes must fail at each cut that test
// makes.
const Row kRows[] = {
    {"16-bit address cost", Mode::Real, Vendor::kIntel, {0x66, 0x0F, 0x38, 0x38, 0x00}, 5, "PMINSB XMM0,DS:[BX+SI]",
     EaCosts, nullptr, 3},
    {"16-bit displacement cost", Mode::Real, Vendor::kIntel, {0x0F, 0x38, 0x1C, 0x47, 0x02}, 5,
     "PABSB MM0,DS:[BX+2h]", EaCosts, nullptr, 5 + 7},
    {"pabsb mmx", Mode::Flat32, Vendor::kIntel, {0x0F, 0x38, 0x1C, 0xCA}, 4, "PABSB MM1,MM2"},
    {"pabsb xmm", Mode::Flat32, Vendor::kIntel, {0x66, 0x0F, 0x38, 0x1C, 0xCA}, 5, "PABSB XMM1,XMM2"},
    {"pabsb rex", Mode::Long64, Vendor::kIntel, {0x66, 0x45, 0x0F, 0x38, 0x1C, 0xCA}, 6, "PABSB XMM9,XMM10"},
    {"pabsb mmx ignores rex", Mode::Long64, Vendor::kIntel, {0x45, 0x0F, 0x38, 0x1C, 0xCA}, 5, "PABSB MM1,MM2"},
    {"pabsb 66 67", Mode::Flat32, Vendor::kIntel, {0x66, 0x67, 0x0F, 0x38, 0x1C, 0xCA}, 6, "PABSB XMM1,XMM2"},
    {"pabsb f3", Mode::Flat32, Vendor::kIntel, {0xF3, 0x0F, 0x38, 0x1C, 0xCA}, -1, ""},
    {"pabsb 66 f2", Mode::Flat32, Vendor::kIntel, {0x66, 0xF2, 0x0F, 0x38, 0x1C, 0xCA}, -1, ""},
    {"pabsb without ssse3", Mode::Flat32, Vendor::kIntel, {0x0F, 0x38, 0x1C, 0xCA}, -1, "", NoSsse3},
    {"pmaddubsw memory", Mode::Flat32, Vendor::kIntel, {0x0F, 0x38, 0x04, 0x48, 0x10}, 5,
     "PMADDUBSW MM1,DS:[EAX+10h]"},
    {"pmaddubsw xmm memory", Mode::Flat32, Vendor::kIntel, {0x66, 0x0F, 0x38, 0x04, 0x48, 0x10}, 6,
     "PMADDUBSW XMM1,DS:[EAX+10h]"},
    {"phaddw", Mode::Flat32, Vendor::kIntel, {0x0F, 0x38, 0x01, 0xC1}, 4, "PHADDW MM0,MM1"},
    {"palignr", Mode::Flat32, Vendor::kIntel, {0x66, 0x0F, 0x3A, 0x0F, 0xC1, 0x08}, 6, "PALIGNR XMM0,XMM1,08h"},
    {"pminsb", Mode::Flat32, Vendor::kIntel, {0x66, 0x0F, 0x38, 0x38, 0xC1}, 5, "PMINSB XMM0,XMM1"},
    {"pminsb needs 66", Mode::Flat32, Vendor::kIntel, {0x0F, 0x38, 0x38, 0xC1}, -1, ""},
    {"pblendvb", Mode::Flat32, Vendor::kIntel, {0x66, 0x0F, 0x38, 0x10, 0xC1}, 5, "PBLENDVB XMM0,XMM1,XMM0"},
    {"pmaxsd rex", Mode::Long64, Vendor::kIntel, {0x66, 0x45, 0x0F, 0x38, 0x3D, 0xC1}, 6, "PMAXSD XMM8,XMM9"},
    {"movntdqa register", Mode::Flat32, Vendor::kIntel, {0x66, 0x0F, 0x38, 0x2A, 0xC1}, -1, ""},
    {"movntdqa", Mode::Flat32, Vendor::kIntel, {0x66, 0x0F, 0x38, 0x2A, 0x00}, 5, "MOVNTDQA XMM0,DS:[EAX]"},
    {"pmovsxbq register", Mode::Flat32, Vendor::kIntel, {0x66, 0x0F, 0x38, 0x22, 0xC1}, 5, "PMOVSXBQ XMM0,XMM1"},
    {"pmovzxbw rex", Mode::Long64, Vendor::kIntel, {0x66, 0x45, 0x0F, 0x38, 0x30, 0xC1}, 6, "PMOVZXBW XMM8,XMM9"},
    {"pmovsxbd memory", Mode::Flat32, Vendor::kIntel, {0x66, 0x0F, 0x38, 0x21, 0x03}, 5, "PMOVSXBD XMM0,DS:[EBX]"},
    {"roundps", Mode::Flat32, Vendor::kIntel, {0x66, 0x0F, 0x3A, 0x08, 0xCA, 0x09}, 6, "ROUNDPS XMM1,XMM2,09h"},
    {"blendps", Mode::Flat32, Vendor::kIntel, {0x66, 0x0F, 0x3A, 0x0C, 0xCA, 0x0F}, 6, "BLENDPS XMM1,XMM2,0Fh"},
    {"pclmulqdq rex", Mode::Long64, Vendor::kIntel, {0x66, 0x45, 0x0F, 0x3A, 0x44, 0xC1, 0x11}, 7,
     "PCLMULQDQ XMM8,XMM9,11h"},
    {"pcmpistri", Mode::Flat32, Vendor::kIntel, {0x66, 0x0F, 0x3A, 0x63, 0xC1, 0xFF}, 6, "PCMPISTRI XMM0,XMM1,FFh"},
    {"pextrb", Mode::Flat32, Vendor::kIntel, {0x66, 0x0F, 0x3A, 0x14, 0xC8, 0x03}, 6, "PEXTRB EAX,XMM1,3"},
    {"pextrw names r32", Mode::Flat32, Vendor::kIntel, {0x66, 0x0F, 0x3A, 0x15, 0xC8, 0x07}, 6, "PEXTRW EAX,XMM1,7"},
    {"pextrd", Mode::Flat32, Vendor::kIntel, {0x66, 0x0F, 0x3A, 0x16, 0xC8, 0x02}, 6, "PEXTRD EAX,XMM1,2"},
    {"pextrq", Mode::Long64, Vendor::kIntel, {0x66, 0x48, 0x0F, 0x3A, 0x16, 0xC8, 0x02}, 7, "PEXTRQ RAX,XMM1,2"},
    {"pextrq rex.b", Mode::Long64, Vendor::kIntel, {0x66, 0x49, 0x0F, 0x3A, 0x16, 0xC8, 0x02}, 7, "PEXTRQ R8,XMM1,2"},
    {"extractps memory", Mode::Flat32, Vendor::kIntel, {0x66, 0x0F, 0x3A, 0x17, 0x00, 0x02}, 6,
     "EXTRACTPS DS:[EAX],XMM0,2"},
    {"pinsrb", Mode::Flat32, Vendor::kIntel, {0x66, 0x0F, 0x3A, 0x20, 0xC0, 0x0F}, 6, "PINSRB XMM0,EAX,15"},
    {"pinsrq", Mode::Long64, Vendor::kIntel, {0x66, 0x48, 0x0F, 0x3A, 0x22, 0xC8, 0x01}, 7, "PINSRQ XMM1,RAX,1"},
    {"insertps", Mode::Flat32, Vendor::kIntel, {0x66, 0x0F, 0x3A, 0x21, 0xCA, 0x1C}, 6, "INSERTPS XMM1,XMM2,1Ch"},
    {"insertps rex", Mode::Long64, Vendor::kIntel, {0x66, 0x45, 0x0F, 0x3A, 0x21, 0xCA, 0x1C}, 7,
     "INSERTPS XMM9,XMM10,1Ch"},
    {"crc32 r64 under rex.w", Mode::Long64, Vendor::kIntel, {0xF2, 0x48, 0x0F, 0x38, 0xF0, 0xC0}, 6, "CRC32 RAX,AL"},
    {"crc32 r32", Mode::Flat32, Vendor::kIntel, {0xF2, 0x0F, 0x38, 0xF1, 0xC1}, 5, "CRC32 EAX,ECX"},
    {"crc32 r/m16", Mode::Flat32, Vendor::kIntel, {0x66, 0xF2, 0x0F, 0x38, 0xF1, 0xC1}, 6, "CRC32 EAX,CX"},
    {"crc32 without sse4.2", Mode::Flat32, Vendor::kIntel, {0xF2, 0x0F, 0x38, 0xF1, 0xC1}, -1, "CRC32", NoSse42},
    {"crc32 f3", Mode::Flat32, Vendor::kIntel, {0xF3, 0x0F, 0x38, 0xF1, 0xC1}, -1, ""},
    {"movbe", Mode::Flat32, Vendor::kIntel, {0x0F, 0x38, 0xF0, 0x08}, 4, "MOVBE ECX,DS:[EAX]"},
    {"movbe without its bit", Mode::Flat32, Vendor::kIntel, {0x0F, 0x38, 0xF0, 0x08}, -1, "MOVBE", NoMovbe},
    {"movbe register", Mode::Flat32, Vendor::kIntel, {0x0F, 0x38, 0xF0, 0xC8}, -1, "MOVBE"},
    {"movbe store", Mode::Flat32, Vendor::kIntel, {0x0F, 0x38, 0xF1, 0x08}, 4, "MOVBE DS:[EAX],ECX"},
    {"movbe 64", Mode::Long64, Vendor::kIntel, {0x48, 0x0F, 0x38, 0xF0, 0x08}, 5, "MOVBE RCX,DS:[RAX]"},
    {"invept 64", Mode::Long64, Vendor::kIntel, {0x66, 0x0F, 0x38, 0x80, 0x00}, 5, "INVEPT RAX,DS:[RAX]"},
    {"invvpid 32", Mode::Flat32, Vendor::kIntel, {0x66, 0x0F, 0x38, 0x81, 0x00}, 5, "INVVPID EAX,DS:[EAX]"},
    {"invpcid 64", Mode::Long64, Vendor::kIntel, {0x66, 0x0F, 0x38, 0x82, 0x00}, 5, "INVPCID RAX,DS:[RAX]"},
    {"invpcid register", Mode::Flat32, Vendor::kIntel, {0x66, 0x0F, 0x38, 0x82, 0xC0}, -1, ""},
    {"invept register", Mode::Long64, Vendor::kIntel, {0x66, 0x0F, 0x38, 0x80, 0xC0}, -1, ""},
    {"no key 0F 38 0C", Mode::Flat32, Vendor::kIntel, {0x66, 0x0F, 0x38, 0x0C, 0xC1}, -1, ""},
    {"no key 0F 3A 00", Mode::Flat32, Vendor::kIntel, {0x66, 0x0F, 0x3A, 0x00, 0xC1}, -1, ""},
    {"emms", Mode::Flat32, Vendor::kIntel, {0x0F, 0x77}, 2, "EMMS", nullptr, "emms (MMX->FPU state)", 1},
    {"emms with prefixes", Mode::Long64, Vendor::kIntel, {0xF3, 0x66, 0x0F, 0x77}, 4, "EMMS", nullptr,
     "emms (MMX->FPU state)", 1},
    {"0F 19 is outside", Mode::Flat32, Vendor::kIntel, {0x0F, 0x19, 0xC0}, -1, ""},
    {"0F 10 is an entry of the map", Mode::Flat32, Vendor::kIntel, {0x0F, 0x10, 0xC0}, 3, "MOVUPS XMM0,XMM0", nullptr,
     nullptr, 2},
    {"fadd", Mode::Flat32, Vendor::kIntel, {0xD8, 0xC1}, 2, "FADD ST,ST1"},
    {"fsubr", Mode::Flat32, Vendor::kIntel, {0xD8, 0xE9}, 2, "FSUBR ST,ST1"},
    {"fdivr", Mode::Real, Vendor::kIntel, {0xD8, 0xFF}, 2, "FDIVR ST,ST7"},
    {"fsubr memory", Mode::Flat32, Vendor::kIntel, {0xD8, 0x28}, 2, "FSUBR DS:[EAX]f"},
    {"fcomp sib", Mode::Long64, Vendor::kIntel, {0xD8, 0x5C, 0x24, 0x08}, 4, "FCOMP SS:[RSP+8h]f"},
    {"d9 stays undecoded", Mode::Flat32, Vendor::kIntel, {0xD9, 0xC0}, -1, ""},
    {"pfadd", Mode::Flat32, Vendor::kAmd3DNow, {0x0F, 0x0F, 0xC1, 0x9E}, 4, "PFADD MM0,MM1"},
    {"pfadd ignores rex", Mode::Long64, Vendor::kAmd3DNow, {0x4D, 0x0F, 0x0F, 0xC1, 0x9E}, 5, "PFADD MM0,MM1"},
    {"pswapd memory", Mode::Flat32, Vendor::kAmd3DNow, {0x0F, 0x0F, 0x40, 0x08, 0xBB}, 5, "PSWAPD MM0,DS:[EAX+8h]",
     RaxAtData},
    {"3dnow suffix 0E", Mode::Flat32, Vendor::kAmd3DNow, {0x0F, 0x0F, 0xC1, 0x0E}, -1, ""},
    {"pfadd on a model without 3DNow!", Mode::Flat32, Vendor::kIntel, {0x0F, 0x0F, 0xC1, 0x9E}, -1, ""},
};

TEST_F(DasmMaps, Rows) {
    const u32 intel = IntelModel(), amd = Amd3DNowModel();
    // A result of 0 means the catalogue holds no suitable model, and the rows would then run on a
    // meaningless model code.
    ASSERT_NE(intel, 0u);
    ASSERT_NE(amd, 0u);
    for (const Row& r : kRows) {
        SCOPED_TRACE(std::string(r.name) + " (" + ModeName(r.mode) + ")");
        const Outcome o = RunEntry(r.mode, r.code, r.vendor == Vendor::kIntel ? intel : amd, r.setup);
        EXPECT_EQ(o.length, r.length);
        EXPECT_EQ(o.status, r.length > 0 ? 1 : 3);
        if (r.insn) {
            EXPECT_EQ(o.texts[2], r.insn);
        }
        if (r.trace) {
            EXPECT_EQ(o.trace, r.trace);
        }
        if (r.length > 0) {
            // The dump must hold exactly the bytes consumed, so a decoder that reads one byte too
            // many or too few shows up here even if the text is right.
            EXPECT_EQ(o.dump, DumpOf(r.code, static_cast<size_t>(r.length)));
            // The full disassembly starts at 1 and the x87 escape adds nothing.
            const bool whole = r.code[PrefixCount(r.code, r.mode)] != 0x0F;
            // For example FADD expects 0 + 1 because D8 is no 0F opcode, while EMMS expects 1 + 0.
            EXPECT_EQ(o.cycles, r.cycles + (whole ? 1u : 0u));
        }
        // EaCosts writes these globals and nothing in the row puts them back. Left set, they could
        // charge a later row with a memory operand that expects 0 cycles.
        std::memset(X86EaCycles, 0, sizeof X86EaCycles);
    }
}

// The operands left for the trace.
TEST_F(DasmMaps, OperandPointers) {
    const u32 intel = IntelModel(), amd = Amd3DNowModel();
    // A reference, so after each RunEntry below it shows what that latest run left behind.
    const DasmDecodeState& d = machine->cpu->decode;
    RunEntry(Mode::Flat32, {0x0F, 0x38, 0x1C, 0xCA}, intel);
    // The pointers run opposite to the printed order. CAh has reg 1 and r/m 2 and prints as "PABSB
    // MM1,MM2", but dstOperand holds the r/m operand MM2 and srcOperand the reg operand MM1.
    EXPECT_EQ(d.dstOperand, X86GetMmxRegister(2));
    EXPECT_EQ(d.srcOperand, X86GetMmxRegister(1));
    EXPECT_EQ(d.memOperandFlag, 0);
    RunEntry(Mode::Long64, {0x66, 0x45, 0x0F, 0x38, 0x30, 0xC1}, intel);
    // C1h has reg 0 and r/m 1, and REX 45h sets R and B, which add 8 to each: XMM8 is the reg
    // operand and XMM9 the r/m operand.
    EXPECT_EQ(d.dstOperand, X86GetVecRegister(9));
    EXPECT_EQ(d.srcOperand, X86GetVecRegister(8));
    // A 16-byte operand lands in the scratch buffer, a narrow one in the
    // operand buffer.
    Outcome o = RunEntry(Mode::Flat32, {0x66, 0x0F, 0x38, 0x38, 0x03}, intel, [](DasmFixture& f) {
        // Each byte has its own value, A0h to AFh, so finding AFh at index 15 shows that the load
        // reached the last of the 16 bytes.
        for (u32 i = 0; i < 16; ++i) f.machine->Put<u8>(kData + i, static_cast<u8>(0xA0 + i));
    });
    EXPECT_EQ(o.length, 5);
    EXPECT_EQ(d.dstOperand, X86GetVecScratch1());
    EXPECT_EQ(X86GetVecScratch1()[15], 0xAF);
    o = RunEntry(Mode::Flat32, {0x66, 0x0F, 0x38, 0x22, 0x03}, intel,
                 [](DasmFixture& f) { f.machine->Put<u16>(kData, 0xBEEF); });
    EXPECT_EQ(o.length, 5);
    EXPECT_EQ(d.dstOperand, d.memOperandValue);
    // PMOVSXBQ reads only two bytes from memory. BEEFh is stored low byte first, so EFh comes at
    // index 0.
    EXPECT_EQ(d.memOperandValue[0], 0xEF);
    o = RunEntry(Mode::Flat32, {0x0F, 0x0F, 0xC1, 0x9E}, amd);
    EXPECT_EQ(d.dstOperand, X86GetMmxRegister(1));
    EXPECT_EQ(d.srcOperand, X86GetMmxRegister(0));
}

// A RIP-relative operand counts the immediate (or the 3DNow! suffix) after
// it: the value read is the one at the end of the instruction plus the
// displacement.
TEST_F(DasmMaps, RipRelativeCountsTheImmediate) {
    const u32 intel = IntelModel(), amd = Amd3DNowModel();
    const DasmDecodeState& d = machine->cpu->decode;
    const u64 at = 0x200000;
    // 66 0F 3A 0C 05 disp32 imm: 10 bytes; 66 0F 38 38 05 disp32: 9 bytes.
    Outcome o = RunEntry(Mode::Long64, {0x66, 0x0F, 0x3A, 0x0C, 0x05, 0x10, 0, 0, 0, 0x01}, intel, nullptr, at);
    EXPECT_EQ(o.texts[2], "BLENDPS XMM0,DS:[RIP+10h],01h");
    // The displacement counts from the next instruction: 200000h + 10 + 10h = 20001Ah. Without the
    // immediate byte the result would be one too low.
    EXPECT_EQ(d.memOperandLinear, at + 10 + 0x10);
    o = RunEntry(Mode::Long64, {0x66, 0x0F, 0x38, 0x38, 0x05, 0x10, 0, 0, 0}, intel, nullptr, at);
    EXPECT_EQ(d.memOperandLinear, at + 9 + 0x10);
    o = RunEntry(Mode::Long64, {0x0F, 0x0F, 0x05, 0x10, 0, 0, 0, 0x9E}, amd, nullptr, at);
    EXPECT_EQ(o.length, 8);
    // The suffix is the eighth byte and comes after the displacement, yet it has to be counted
    // before the operand is read: 200000h + 8 + 10h = 200018h.
    EXPECT_EQ(d.memOperandLinear, at + 8 + 0x10);
}

// Cut short after each byte: -1, "??" ends the dump, and the text the form
// leaves at that point.
TEST_F(DasmMaps, Truncated) {
    const u32 intel = IntelModel(), amd = Amd3DNowModel();
    const struct {
        Mode mode;
        Vendor vendor;
        Bytes code;
        // What is left in the text when the bytes run out. Operands already decoded show their
        // names and the others stay as placeholders: 0F 38 1C 0C has its ModRM but lacks the SIB
        // byte, so MM1 is named and the memory operand stays "mmxr/m64".
        const char* insn;
    } rows[] = {
        {Mode::Flat32, Vendor::kIntel, {0x0F, 0x38}, "???"},
        {Mode::Flat32, Vendor::kIntel, {0x0F, 0x3A}, "???"},
        {Mode::Flat32, Vendor::kIntel, {0x0F, 0x38, 0x1C}, "PABSB mmxr,mmxr/m64"},
        {Mode::Flat32, Vendor::kIntel, {0x66, 0x0F, 0x38, 0x38}, "PMINSB xmm,xmm/m128"},
        {Mode::Flat32, Vendor::kIntel, {0x0F, 0x38, 0x1C, 0x0C}, "PABSB MM1,mmxr/m64"},
        {Mode::Flat32, Vendor::kIntel, {0x66, 0x0F, 0x38, 0x1C, 0x0C}, "PABSB XMM1,xmmr/m128"},
        {Mode::Flat32, Vendor::kIntel, {0x66, 0x0F, 0x38, 0x38, 0x41}, "PMINSB XMM0,xmmr/m128"},
        {Mode::Flat32, Vendor::kIntel, {0x66, 0x0F, 0x38, 0x21, 0x05, 0x00}, "PMOVSXBD XMM0,xmmr/m32"},
        {Mode::Flat32, Vendor::kIntel, {0x66, 0x0F, 0x38, 0x33}, "PMOVZXWD xmmr,xmmr/m64"},
        {Mode::Long64, Vendor::kIntel, {0x66, 0x48, 0x0F, 0x3A, 0x16}, "PEXTRQ r/m64,xmmr,im8"},
        {Mode::Flat32, Vendor::kIntel, {0x66, 0x0F, 0x3A, 0x15}, "PEXTRW r/m16,xmmr,im8"},
        {Mode::Flat32, Vendor::kIntel, {0x66, 0x0F, 0x3A, 0x14, 0xC8}, "PEXTRB EAX,XMM1,im8"},
        {Mode::Flat32, Vendor::kIntel, {0x66, 0x0F, 0x3A, 0x0C, 0xCA}, "BLENDPS XMM1,XMM2,im8"},
        {Mode::Flat32, Vendor::kIntel, {0x66, 0x0F, 0x3A, 0x0C}, "BLENDPS xmm,xmm/m128"},
        {Mode::Flat32, Vendor::kIntel, {0x66, 0x0F, 0x3A, 0x0D}, "BLENDPD xmm,xmm/m128,im8"},
        {Mode::Flat32, Vendor::kIntel, {0x0F, 0x3A, 0x0F}, "PALIGNR mmxr,mmxr/m64,im8"},
        {Mode::Flat32, Vendor::kIntel, {0x0F, 0x3A, 0x0F, 0xC1}, "PALIGNR MM0,MM1,im8"},
        {Mode::Long64, Vendor::kIntel, {0x66, 0x0F, 0x38, 0x80}, "INVEPT r64,m128"},
        {Mode::Flat32, Vendor::kIntel, {0xF2, 0x0F, 0x38, 0xF1}, "CRC32"},
        {Mode::Flat32, Vendor::kIntel, {0x0F, 0x38, 0xF0}, "MOVBE"},
        {Mode::Flat32, Vendor::kIntel, {0xD8}, "ESC 0"},
        {Mode::Flat32, Vendor::kIntel, {0xD8, 0x04}, "FADD short-realf"},
        {Mode::Flat32, Vendor::kAmd3DNow, {0x0F, 0x0F}, "0F 0F..."},
        {Mode::Flat32, Vendor::kAmd3DNow, {0x0F, 0x0F, 0xC1}, "0F 0F..."},
        {Mode::Flat32, Vendor::kAmd3DNow, {0x0F, 0x0F, 0x40, 0x08}, "0F 0F..."},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(HexText(r.code));
        const Outcome o = RunEntry(r.mode, r.code, r.vendor == Vendor::kIntel ? intel : amd);
        EXPECT_EQ(o.length, -1);
        EXPECT_EQ(o.texts[2], r.insn);
        // Guards the substr below: on a shorter dump size() - 2 would wrap around and substr would
        // throw.
        ASSERT_GE(o.dump.size(), 2u);
        EXPECT_EQ(o.dump.substr(o.dump.size() - 2), "??");
    }
    // Every succeeding row cut after each byte fails.
    for (const Row& r : kRows) {
        if (r.length <= 0) continue;
        // The 0F map in front of these entries is not this test's.
        const size_t prefixes = PrefixCount(r.code, r.mode);
        // With a 0F opcode the cuts start once both 0F and the byte after it are present. 66 45 0F
        // 38 1C CA has two prefixes, so it is cut after 4 and 5 bytes; D8 C1 is cut after 1; plain
        // EMMS, 2 bytes long, is not cut at all.
        const i32 first = r.code[prefixes] == 0x0F ? static_cast<i32>(prefixes) + 2 : 1;
        for (i32 k = first; k < r.length; ++k) {
            SCOPED_TRACE(std::string(r.name) + " cut after " + std::to_string(k) + " bytes");
            const Bytes cut(r.code.begin(), r.code.begin() + k);
            const Outcome o = RunEntry(r.mode, cut, r.vendor == Vendor::kIntel ? intel : amd, r.setup);
            EXPECT_EQ(o.length, -1);
            ASSERT_GE(o.dump.size(), 2u);
            EXPECT_EQ(o.dump.substr(o.dump.size() - 2), "??");
        }
    }
}

// Every key of 0F 38 and 0F 3A with eight prefix sets and a register and
// a memory ModRM, against the interpreter on the most featured Intel and
// AMD models: a completed instruction has the interpreter's length, a #UD
// is refused. INVEPT and INVVPID raise #UD outside VMX operation, which the
// disassembler does not follow; a class these maps never have (F3, or F2
// outside CRC32) consumes only the third byte.
void DasmMaps::SweepThreeByteKeys(u32 model) {
    static const Bytes kPrefixSets[] = {{},           {0x66},       {0xF2}, {0xF3}, {0x66, 0xF2},
                                        {0x66, 0xF3}, {0x67},       {0x66, 0x67}};
    // A sweep makes 512 keys x 8 prefix sets x 2 ModRM bytes x 2 modes = 16384 runs per model, and
    // none of them does the fixture's RAM check.
    checkRam = false;
    ASSERT_NE(model, 0u);
    for (Mode mode : {Mode::Flat32, Mode::Long64}) {
        SCOPED_TRACE(testing::Message() << std::hex << model << " " << ModeName(mode));
        u32 shown = 0, failures = 0;
        // Bit 8 of key selects the escape and the low byte is the opcode, so 10Fh stands for 0F 3A
        // 0F. The limit of 50 is tested between keys, so a key that has begun is finished;
        // stopping early also leaves the final count short.
        for (u32 key = 0; key < 0x200 && failures < 50; ++key) {
            for (const Bytes& prefixes : kPrefixSets) {
                for (u8 modrm : {u8{0xC1}, u8{0x00}}) {
                    Bytes code = prefixes;
                    // The 01h serves as the immediate for forms that take one and is simply not
                    // consumed by the rest. The padding to 16 bytes gives the longest legal
                    // instruction, 15 bytes, room to end inside the buffer.
                    code.insert(code.end(), {0x0F, static_cast<u8>(key & 0x100 ? 0x3A : 0x38),
                                             static_cast<u8>(key), modrm, 0x01});
                    while (code.size() < 16) code.push_back(0x90);
                    const Outcome o = RunEntry(mode, code, model, nullptr, 0x2000);
                    u32 length = 0;
                    // Interpret receives only an address: it runs the bytes RunEntry has just put
                    // at 2000h, on the model that call entered.
                    const i32 vector = Interpret(0x2000, length);
                    auto fail = [&](const char* what) {
                        ++failures;
                        ADD_FAILURE() << what << ": " << HexText(code) << "ours " << o.length << " \""
                                      << o.texts[2] << "\", interpreter " << vector << " length " << length;
                    };
                    // Counted before the skip below, because the expected total includes INVEPT
                    // and INVVPID.
                    if (o.length > 0) ++shown;
                    // Keys 80h and 81h leave out every comparison that follows, including the one
                    // for F3 and F2; only the count covers them.
                    if (key == 0x80 || key == 0x81) continue;
                    if (vector < 0 && o.length > 0 && static_cast<u32>(o.length) != length) fail("length");
                    if (vector < 0 && o.length <= 0) fail("refused what the processor runs");
                    // Vector 6 is #UD. Any other vector, such as a fault on the memory operand,
                    // says nothing about whether the opcode exists, so neither this check nor the
                    // two above apply.
                    if (vector == 6 && o.length > 0) fail("shown what the processor refuses");
                    const bool f3 = std::find(prefixes.begin(), prefixes.end(), 0xF3) != prefixes.end();
                    const bool f2 = std::find(prefixes.begin(), prefixes.end(), 0xF2) != prefixes.end();
                    const bool crc = key == 0xF0 || key == 0xF1;
                    if (f3 || (f2 && !crc)) {
                        if (o.length > 0) fail("a class the map does not have");
                        // The refusal must come right after the opcode byte, before ModRM is read.
                        // With 66 F2 in front the dump holds 2 + 3 = 5 bytes.
                        if (o.dump != DumpOf(code, prefixes.size() + 3)) fail("more than the third byte taken");
                    }
                }
            }
        }
        // By hand: 16 dual keys x {none, 66, 67, 66 67} x 2 ModRM; 53 keys
        // of 66 x {66, 66 67} x 2, less MOVNTDQA's register form; MOVBE
        // x 2 keys x 4 prefix sets, memory only; CRC32 x 2 x {F2, 66 F2}
        // x 2; INVEPT, INVVPID x {66, 66 67}, memory only, with VMX;
        // INVPCID x {66, 66 67}, memory only, where the model has it.
        const bool vmx = (X86FeatureWords.leaf1Ecx >> 5) & 1;
        // The feature words are still those of the model RunEntry entered last, which is the one
        // being swept.
        const bool invpcid = (X86FeatureWords.leaf7Ebx >> 10) & 1;
        // The fixed part is 354. VMX adds 2 keys x 2 prefix sets and INVPCID 1 key x 2, so a model
        // with both shows 360. Adding a key to the maps means changing this sum.
        EXPECT_EQ(shown, 128u + 210u + 8u + 8u + (vmx ? 4u : 0u) + (invpcid ? 2u : 0u));
        std::printf("[ keys ] %x %s: %u shown\n", model, ModeName(mode), shown);
    }
}

TEST_F(DasmMaps, ThreeByteKeysAgainstTheInterpreterOnIntel) { SweepThreeByteKeys(IntelModel()); }
TEST_F(DasmMaps, ThreeByteKeysAgainstTheInterpreterOnAmd) { SweepThreeByteKeys(AmdModel()); }

// The 256 suffixes after 0F 0F with a register and a memory operand on an
// AMD model with 3DNow! and its extensions: 24 are instructions, each with
// the interpreter's length; the rest are refused by both.
TEST_F(DasmMaps, ThreeDNowSuffixesAgainstTheInterpreter) {
    const u32 model = Amd3DNowModel();
    ASSERT_NE(model, 0u);
    checkRam = false;
    u32 shown = 0;
    for (u32 suffix = 0; suffix < 256; ++suffix) {
        // C1h is MM0 with MM1, and 43 08 is the address EBX + 8. The memory form has a
        // displacement, which moves the suffix one byte further back.
        for (const Bytes& operand : {Bytes{0xC1}, Bytes{0x43, 0x08}}) {
            Bytes code = {0x0F, 0x0F};
            code.insert(code.end(), operand.begin(), operand.end());
            code.push_back(static_cast<u8>(suffix));
            while (code.size() < 16) code.push_back(0x90);
            const Outcome o = RunEntry(Mode::Flat32, code, model, nullptr, 0x2000);
            u32 length = 0;
            const i32 vector = Interpret(0x2000, length);
            SCOPED_TRACE(HexText(code));
            if (vector < 0) {
                EXPECT_EQ(o.length, static_cast<i32>(length)) << o.texts[2];
            } else {
                // A refusal has to be #UD. Any other fault here would mean that the operand, not
                // the suffix, stopped the interpreter.
                EXPECT_EQ(vector, 6);
                EXPECT_EQ(o.length, -1) << o.texts[2];
                // The operand is decoded before the suffix is known, but an unknown suffix must
                // leave no text behind.
                EXPECT_EQ(o.texts[2], "");
            }
            // Only the register form counts, otherwise each suffix would be counted twice.
            if (o.length > 0 && operand.size() == 1) ++shown;
        }
    }
    // 19 suffixes come from the original 3DNow! set and 5 from the extensions.
    EXPECT_EQ(shown, 24u);
}

// Registers small, near the hole, on the device page or anywhere.
u64 g_registerSeed = 0;
// Setup takes a function without captures, so the seed of the current round reaches it through
// g_registerSeed.
void ScatterRegisters(DasmFixture&) {
    std::mt19937_64 rng(g_registerSeed);
    ScatterGprs(rng, 15);
}

// Random bytes after the escapes, random prefixes and registers anywhere:
// -1 or a length of 1-15, and the guest sees nothing (the fixture's checks).
TEST_F(DasmMaps, RandomBytesAfterTheEscapes) {
    const u32 models[] = {IntelModel(), Amd3DNowModel()};
    // The fixed seed makes each run produce the same cases, so a failure can be repeated.
    std::mt19937_64 rng(0x3B17E5);
    static const Bytes kEscapes[] = {{0x0F, 0x38}, {0x0F, 0x3A}, {0x0F, 0x0F}, {0x0F, 0x77}, {0xD8}};
    static constexpr u8 kPrefixes[] = {0x66, 0x67, 0xF2, 0xF3, 0xF0, 0x2E, 0x64, 0x41, 0x48, 0x4C};
    for (Mode mode : {Mode::Real, Mode::Flat32, Mode::Long64}) {
        SCOPED_TRACE(ModeName(mode));
        for (int i = 0; i < 1500; ++i) {
            Bytes code;
            const u32 prefixes = static_cast<u32>(rng() % 4);
            // The first seven entries are prefixes in all three modes. The last three are REX
            // bytes, which are INC or DEC instructions outside 64-bit mode, so they are drawn for
            // Long64 only.
            for (u32 k = 0; k < prefixes; ++k) code.push_back(kPrefixes[rng() % (mode == Mode::Long64 ? 10 : 7)]);
            const Bytes& escape = kEscapes[rng() % 5];
            code.insert(code.end(), escape.begin(), escape.end());
            // Zero to eleven bytes follow the escape, so many cases end in the middle of an
            // instruction.
            const size_t rest = rng() % 12;
            for (size_t k = 0; k < rest; ++k) code.push_back(static_cast<u8>(rng()));
            checkRam = (i % 100) == 0;
            g_registerSeed = rng();
            // Bit 1 of i picks the placement and bit 0 the model, so four rounds in a row cover
            // each pairing of the two.
            const bool atHole = (i & 2) != 0;
            const Outcome o = RunEntry(mode, code, models[i & 1], ScatterRegisters, atHole ? 0 : 0x3000);
            SCOPED_TRACE(HexText(code));
            // 15 bytes is the architectural limit for an instruction. Being an ASSERT, the first
            // bad length ends the test.
            ASSERT_TRUE(o.length == -1 || (o.length >= 1 && o.length <= 15)) << o.length;
            if (o.length > 0 && atHole) {
                // Only checked at the hole: at 3000h decoding may run on into whatever follows the
                // generated bytes, so a length beyond code.size() is legitimate there.
                EXPECT_LE(static_cast<size_t>(o.length), code.size());
            }
        }
    }
}

}  // namespace
}  // namespace dasm_test
