// The checks of the SIMD forms in one table: form (opcode and prefix class)
// x situation (LOCK, the CPUID bit cleared, CR4.OSFXSR clear, CR0.EM,
// CR0.TS, and their pairs), with the architecture's order: a prefix class
// the opcode does not take, LOCK, the feature or vendor gate, OSFXSR for a
// form naming an XMM register, EM (#UD), then TS (#NM), then the operand's
// alignment (#GP). An MMX form that fails its checks makes no MMX
// transition and writes no register; one that completes leaves every tag
// valid, TOP 0 and 0xFFFF in the sign-and-exponent word of the register it
// writes only. Then every catalogued model: a form completes exactly when
// the model's guest-visible CPUID words report its feature (and its
// vendor), and the always-#UD instructions fail on every model while the
// CPUID bits that would announce them stay clear. Last the cycles of the
// register and memory forms and the masked stores' FS/GS base in 64-bit
// code.
#include <cstring>
#include <string>

#include "cpu/models/catalogue.h"
#include "simd_fixture.h"

namespace {

using namespace simdtest;

constexpr i32 kUd = 6, kNm = 7, kGp = 13;
constexpr u64 kCr0Em = 4, kCr0Ts = 8, kCr4Osxsave = 1u << 18;

// The CPUID bit a form needs.
enum class Need : u8 {
    kMmx, kMmxExt, kSse, kSse2, kSse3, kSsse3, kSse41, kSse42, kPclmul, kSse4a, k3DNow, k3DNowExt, kAvx
};

bool Bit(u32 word, u32 bit) { return (word >> bit) & 1; }
bool Has(Need need) {
    const X86FeatureWordsBlock& f = X86FeatureWords;
    const bool amd = X86ModelVendor(CpuModelCode) == kX86VendorAmd;
    switch (need) {
    case Need::kMmx: return Bit(f.leaf1Edx, 23);
    case Need::kMmxExt: return Bit(f.leaf1Edx, 25) || (amd && Bit(f.ext1Edx, 22));
    case Need::kSse: return Bit(f.leaf1Edx, 25);
    case Need::kSse2: return Bit(f.leaf1Edx, 26);
    case Need::kSse3: return Bit(f.leaf1Ecx, 0);
    case Need::kSsse3: return Bit(f.leaf1Ecx, 9);
    case Need::kSse41: return Bit(f.leaf1Ecx, 19);
    case Need::kSse42: return Bit(f.leaf1Ecx, 20);
    case Need::kPclmul: return Bit(f.leaf1Ecx, 1);
    case Need::kSse4a: return amd && Bit(f.ext1Ecx, 6);
    case Need::k3DNow: return amd && Bit(f.ext1Edx, 31);
    case Need::k3DNowExt: return amd && Bit(f.ext1Edx, 30);
    case Need::kAvx: return Bit(f.leaf1Ecx, 28);
    }
    return false;
}
// Clears what Has reads for need.
void Withdraw(Need need) {
    X86FeatureWordsBlock& f = X86FeatureWords;
    switch (need) {
    case Need::kMmx: f.leaf1Edx &= ~(1u << 23); break;
    case Need::kMmxExt:
        f.leaf1Edx &= ~(1u << 25);
        f.ext1Edx &= ~(1u << 22);
        break;
    case Need::kSse: f.leaf1Edx &= ~(1u << 25); break;
    case Need::kSse2: f.leaf1Edx &= ~(1u << 26); break;
    case Need::kSse3: f.leaf1Ecx &= ~1u; break;
    case Need::kSsse3: f.leaf1Ecx &= ~(1u << 9); break;
    case Need::kSse41: f.leaf1Ecx &= ~(1u << 19); break;
    case Need::kSse42: f.leaf1Ecx &= ~(1u << 20); break;
    case Need::kPclmul: f.leaf1Ecx &= ~(1u << 1); break;
    case Need::kSse4a: f.ext1Ecx &= ~(1u << 6); break;
    case Need::k3DNow: f.ext1Edx &= ~(1u << 31); break;
    case Need::k3DNowExt: f.ext1Edx &= ~(1u << 30); break;
    case Need::kAvx: f.leaf1Ecx &= ~(1u << 28); break;
    }
}

struct Form {
    const char* name;
    Bytes code;  // operands: MM0/XMM0 destination, MM1/XMM1 source, [eBX] memory
    Need need;
    bool xmm;            // names an XMM register: OSFXSR
    bool mmx;            // names an MMX register: the MMX transition
    i32 writesMmx;       // the MMX register it writes, -1 none
    bool aligned;        // a 16-byte aligned memory operand
    bool vex = false;    // the VEX gates: CR4.OSXSAVE and XCR0
    bool leavesMmx = false;  // EMMS, FEMMS: every tag empty afterwards
};

// Rows of opcodes by prefix class; "wrong class" rows take a class the
// opcode refuses.
const Form kForms[] = {
    {"PADDB mm", {0x0F, 0xFC, 0xC1}, Need::kMmx, false, true, 0, false},
    {"PADDB xmm", {0x66, 0x0F, 0xFC, 0xC1}, Need::kSse2, true, false, -1, false},
    {"PADDQ mm", {0x0F, 0xD4, 0xC1}, Need::kSse2, false, true, 0, false},
    {"PSHUFW mm", {0x0F, 0x70, 0xC1, 0x1B}, Need::kMmxExt, false, true, 0, false},
    {"PSHUFD xmm", {0x66, 0x0F, 0x70, 0xC1, 0x1B}, Need::kSse2, true, false, -1, false},
    {"MOVQ mm, mm", {0x0F, 0x6F, 0xC1}, Need::kMmx, false, true, 0, false},
    {"MOVQ [ebx], mm", {0x0F, 0x7F, 0x03}, Need::kMmx, false, true, -1, false},
    {"PSRLW mm, 3", {0x0F, 0x71, 0xD0, 0x03}, Need::kMmx, false, true, 0, false},
    {"PMOVMSKB eax, mm", {0x0F, 0xD7, 0xC1}, Need::kMmxExt, false, true, -1, false},
    {"MOVD mm, eax", {0x0F, 0x6E, 0xC0}, Need::kMmx, false, true, 0, false},
    {"MOVD eax, mm", {0x0F, 0x7E, 0xC0}, Need::kMmx, false, true, -1, false},
    {"MOVQ mm1, mm0 (the r/m register of 7F)", {0x0F, 0x7F, 0xC1}, Need::kMmx, false, true, 1, false},
    {"PINSRW mm, eax, 1", {0x0F, 0xC4, 0xC0, 0x01}, Need::kMmxExt, false, true, 0, false},
    {"PEXTRW eax, mm, 1", {0x0F, 0xC5, 0xC1, 0x01}, Need::kMmxExt, false, true, -1, false},
    {"MOVNTQ [ebx], mm", {0x0F, 0xE7, 0x03}, Need::kMmxExt, false, true, -1, false},
    {"MASKMOVQ mm, mm", {0x0F, 0xF7, 0xC1}, Need::kMmxExt, false, true, -1, false},
    {"MOVDQA xmm, [ebx]", {0x66, 0x0F, 0x6F, 0x03}, Need::kSse2, true, false, -1, true},
    {"MOVDQA [ebx], xmm", {0x66, 0x0F, 0x7F, 0x03}, Need::kSse2, true, false, -1, true},
    {"MOVDQU xmm, [ebx]", {0xF3, 0x0F, 0x6F, 0x03}, Need::kSse2, true, false, -1, false},
    {"LDDQU xmm, [ebx]", {0xF2, 0x0F, 0xF0, 0x03}, Need::kSse3, true, false, -1, false},
    {"MOVQ2DQ xmm, mm", {0xF3, 0x0F, 0xD6, 0xC1}, Need::kSse2, true, true, -1, false},
    {"MOVDQ2Q mm, xmm", {0xF2, 0x0F, 0xD6, 0xC1}, Need::kSse2, true, true, 0, false},
    {"ADDPS xmm", {0x0F, 0x58, 0xC1}, Need::kSse, true, false, -1, false},
    {"ADDSS xmm, [ebx]", {0xF3, 0x0F, 0x58, 0x03}, Need::kSse, true, false, -1, false},
    {"ADDPD xmm, [ebx]", {0x66, 0x0F, 0x58, 0x03}, Need::kSse2, true, false, -1, false},
    {"SQRTSD xmm", {0xF2, 0x0F, 0x51, 0xC1}, Need::kSse2, true, false, -1, false},
    {"CMPPS xmm, imm", {0x0F, 0xC2, 0xC1, 0x01}, Need::kSse, true, false, -1, false},
    {"COMISS xmm, [ebx]", {0x0F, 0x2F, 0x03}, Need::kSse, true, false, -1, false},
    {"CVTPS2DQ xmm", {0x66, 0x0F, 0x5B, 0xC1}, Need::kSse2, true, false, -1, false},
    {"HADDPS xmm", {0xF2, 0x0F, 0x7C, 0xC1}, Need::kSse3, true, false, -1, false},
    {"MOVAPS xmm, [ebx]", {0x0F, 0x28, 0x03}, Need::kSse, true, false, -1, true},
    {"MOVNTPS [ebx], xmm", {0x0F, 0x2B, 0x03}, Need::kSse, true, false, -1, true},
    {"MOVUPS xmm, [ebx]", {0x0F, 0x10, 0x03}, Need::kSse, true, false, -1, false},
    {"CVTPS2PI mm, xmm", {0x0F, 0x2D, 0xC1}, Need::kSse, true, true, 0, false},
    {"CVTTPD2PI mm, xmm", {0x66, 0x0F, 0x2C, 0xC1}, Need::kSse2, true, true, 0, false},
    {"CVTPI2PS xmm, mm", {0x0F, 0x2A, 0xC1}, Need::kSse, true, true, -1, false},
    {"CVTSS2SI eax, xmm", {0xF3, 0x0F, 0x2D, 0xC1}, Need::kSse, true, false, -1, false},
    {"PSHUFB mm", {0x0F, 0x38, 0x00, 0xC1}, Need::kSsse3, false, true, 0, false},
    {"PSHUFB xmm, [ebx]", {0x66, 0x0F, 0x38, 0x00, 0x03}, Need::kSsse3, true, false, -1, false},
    {"PALIGNR mm, imm", {0x0F, 0x3A, 0x0F, 0xC1, 0x03}, Need::kSsse3, false, true, 0, false},
    {"PTEST xmm", {0x66, 0x0F, 0x38, 0x17, 0xC1}, Need::kSse41, true, false, -1, false},
    {"ROUNDPS xmm, [ebx], imm", {0x66, 0x0F, 0x3A, 0x08, 0x03, 0x00}, Need::kSse41, true, false, -1, false},
    {"PCMPESTRI xmm, imm", {0x66, 0x0F, 0x3A, 0x61, 0xC1, 0x00}, Need::kSse42, true, false, -1, false},
    {"PCLMULQDQ xmm, imm", {0x66, 0x0F, 0x3A, 0x44, 0xC1, 0x00}, Need::kPclmul, true, false, -1, false},
    {"EMMS", {0x0F, 0x77}, Need::kMmx, false, false, -1, false, false, true},
    {"FEMMS", {0x0F, 0x0E}, Need::k3DNow, false, false, -1, false, false, true},
    {"PFADD mm", {0x0F, 0x0F, 0xC1, 0x9E}, Need::k3DNow, false, true, 0, false},
    {"PSWAPD mm", {0x0F, 0x0F, 0xC1, 0xBB}, Need::k3DNowExt, false, true, 0, false},
    {"PFMUL mm, [ebx]", {0x0F, 0x0F, 0x03, 0xB4}, Need::k3DNow, false, true, 0, false},
    {"EXTRQ xmm, xmm", {0x66, 0x0F, 0x79, 0xC1}, Need::kSse4a, true, false, -1, false},
    {"INSERTQ xmm, xmm, imm", {0xF2, 0x0F, 0x78, 0xC1, 8, 8}, Need::kSse4a, true, false, -1, false},
    {"VMOVDQU xmm, xmm", {0xC5, 0xFA, 0x6F, 0xC1}, Need::kAvx, true, false, -1, false, true},
    {"VMOVDQA ymm, [ebx]", {0xC5, 0xFD, 0x6F, 0x03}, Need::kAvx, true, false, -1, true, true},
};

// Prefix classes an opcode refuses: #UD before every other check.
struct Refused {
    const char* name;
    Bytes code;
};
const Refused kRefused[] = {
    {"F3 0F FC", {0xF3, 0x0F, 0xFC, 0xC1}},
    {"F2 0F FC", {0xF2, 0x0F, 0xFC, 0xC1}},
    {"66 F2 0F FC", {0x66, 0xF2, 0x0F, 0xFC, 0xC1}},
    {"F2 0F 6F", {0xF2, 0x0F, 0x6F, 0xC1}},
    {"66 F3 0F 6F", {0x66, 0xF3, 0x0F, 0x6F, 0xC1}},
    {"66 0F F0", {0x66, 0x0F, 0xF0, 0x03}},
    {"F3 0F 79", {0xF3, 0x0F, 0x79, 0xC1}},
    {"F2 0F 54 (ANDPS)", {0xF2, 0x0F, 0x54, 0xC1}},
    {"66 F3 0F 58", {0x66, 0xF3, 0x0F, 0x58, 0xC1}},
    {"F3 0F 7C", {0xF3, 0x0F, 0x7C, 0xC1}},
    {"F3 0F 38 00", {0xF3, 0x0F, 0x38, 0x00, 0xC1}},
    {"66 F2 0F 38 17", {0x66, 0xF2, 0x0F, 0x38, 0x17, 0xC1}},
    {"0F 3A 08 (no 66)", {0x0F, 0x3A, 0x08, 0xC1, 0x00}},
    {"0F 78 without a prefix", {0x0F, 0x78, 0xC1, 8, 8}},
    {"66 C5", {0x66, 0xC5, 0xFA, 0x6F, 0xC1}},
    {"VEX pp none 6F", {0xC5, 0xF8, 0x6F, 0xC1}},
};

struct Situation {
    const char* name;
    bool lock, withdraw, noOsfxsr, em, ts, misaligned;
};
const Situation kSituations[] = {
    {"as set up", false, false, false, false, false, false},
    {"LOCK", true, false, false, false, false, false},
    {"LOCK with CR0.TS", true, false, false, false, true, false},
    {"feature withdrawn", false, true, false, false, false, false},
    {"feature withdrawn with CR0.TS", false, true, false, false, true, false},
    {"CR4.OSFXSR clear", false, false, true, false, false, false},
    {"CR4.OSFXSR clear with CR0.TS", false, false, true, false, true, false},
    {"CR0.EM", false, false, false, true, false, false},
    {"CR0.EM with CR0.TS", false, false, false, true, true, false},
    {"CR0.TS", false, false, false, false, true, false},
    {"misaligned operand", false, false, false, false, false, true},
    {"misaligned operand with CR0.TS", false, false, false, false, true, true},
};

// The architecture's order.
i32 Expected(const Form& f, const Situation& s) {
    if (s.lock || s.withdraw) return kUd;
    if (f.xmm && s.noOsfxsr) return kUd;
    if (s.em) return kUd;
    if (s.ts) return kNm;
    if (s.misaligned && f.aligned) return kGp;
    return -1;
}

// Leaf 1 ECX bits the order tests set by hand: SSSE3, SSE4.1, SSE4.2,
// PCLMULQDQ, which no AMD model with 3DNow! has, and AVX, which no model's
// guest-visible words report.
constexpr u32 kByHand = 1u << 9 | 1u << 19 | 1u << 20 | 1u << 1 | 1u << 28;

class SimdCheckOrderTest : public SimdTest {
protected:
    // An AMD model reporting every feature of kForms but those of kByHand.
    u32 FullAmdModel() {
        for (u32 i = 0; i < X86ModelCount(); ++i) {
            const u32 code = X86ModelAt(i)->code;
            if (X86ModelVendor(code) != kX86VendorAmd) continue;
            Enter(Mode::Protected32, code);
            bool all = true;
            for (Need n : {Need::kMmx, Need::kMmxExt, Need::kSse, Need::kSse2, Need::kSse3, Need::kSse4a, Need::k3DNow,
                           Need::k3DNowExt})
                all = all && Has(n);
            if (all) return code;
        }
        return 0;
    }
    // The MMX side before a run: TOP 5, every tag empty, MMX not in use.
    void MarkX87() {
        X86SaveGuestFpuState();
        X87SetImageWord(kX87ImageStatus, 0x2800);
        X87SetImageWord(kX87ImageTag, 0xFFFF);
        X86MmxActive = 0;
        for (u32 n = 0; n < 8; ++n) SetSlotTop(n, kSlotTop);
    }
};

TEST_F(SimdCheckOrderTest, EveryFormRaisesTheFirstFailingCheckOfTheArchitecturesOrder) {
    const u32 model = FullAmdModel();
    ASSERT_NE(model, 0u) << "no AMD model with MMX, SSE2, SSE3, SSE4A and 3DNow! with its extensions";
    for (const Form& f : kForms) {
        for (const Situation& s : kSituations) {
            SCOPED_TRACE(std::string(f.name) + ", " + s.name);
            Enter(Mode::Protected32, model);
            X86FeatureWords.leaf1Ecx |= kByHand;
            X86Cr4 |= kCr4Osxsave;
            X86Xcr0 = 7;
            if (s.withdraw) Withdraw(f.need);
            if (s.noOsfxsr) X86Cr4 &= ~kCr4Osfxsr;
            if (s.em) X86Cr0 |= kCr0Em;
            if (s.ts) X86Cr0 |= kCr0Ts;
            X86Gpr[kRegRbx] = kData + (s.misaligned ? 8 : 0);
            MarkX87();
            SetMmx(0, 0x1111);
            SetXmm(0, {0x2222, 0x3333});
            Bytes code = f.code;
            if (s.lock) code.insert(code.begin(), 0xF0);
            Run(code);
            const i32 want = Expected(f, s);
            ASSERT_EQ(Pending(), want);
            X86Cr0 &= ~(kCr0Em | kCr0Ts);
            if (want >= 0) {
                // Nothing changed: no register, no MMX transition.
                EXPECT_EQ(Mmx(0), 0x1111u);
                EXPECT_EQ(Xmm(0), (V128{0x2222, 0x3333}));
                EXPECT_EQ(ImageWord(kX87ImageTag), 0xFFFF);
                EXPECT_EQ(ImageWord(kX87ImageStatus) & 0x3800, 0x2800);
                EXPECT_EQ(X86MmxActive, 0);
                for (u32 n = 0; n < 8; ++n) EXPECT_EQ(SlotTop(n), kSlotTop) << "slot " << n;
                continue;
            }
            ExpectCompleted(code);
            if (f.mmx) {
                EXPECT_EQ(ImageWord(kX87ImageTag), 0) << "every tag valid";
                EXPECT_EQ(ImageWord(kX87ImageStatus) & 0x3800, 0) << "TOP 0";
                EXPECT_EQ(X86MmxActive, 1);
            } else if (f.leavesMmx) {
                EXPECT_EQ(ImageWord(kX87ImageTag), 0xFFFF);
                EXPECT_EQ(ImageWord(kX87ImageStatus) & 0x3800, 0);
                EXPECT_EQ(X86MmxActive, 0);
            } else {
                EXPECT_EQ(ImageWord(kX87ImageTag), 0xFFFF) << "an XMM form leaves the x87 side alone";
                EXPECT_EQ(ImageWord(kX87ImageStatus) & 0x3800, 0x2800);
            }
            for (u32 n = 0; n < 8; ++n) {
                EXPECT_EQ(SlotTop(n), static_cast<i32>(n) == f.writesMmx ? 0xFFFF : kSlotTop) << "slot " << n;
            }
        }
    }
}

TEST_F(SimdCheckOrderTest, APrefixClassTheOpcodeRefusesIsInvalidBeforeEveryOtherCheck) {
    const u32 model = FullAmdModel();
    ASSERT_NE(model, 0u);
    for (const Refused& r : kRefused) {
        for (const bool ts : {false, true}) {
            SCOPED_TRACE(std::string(r.name) + (ts ? " with CR0.TS" : ""));
            Enter(Mode::Protected32, model);
            X86FeatureWords.leaf1Ecx |= kByHand;
            X86Cr4 |= kCr4Osxsave;
            X86Xcr0 = 7;
            if (ts) X86Cr0 |= kCr0Ts;
            MarkX87();
            Run(r.code);
            EXPECT_EQ(Pending(), kUd);
            EXPECT_EQ(ImageWord(kX87ImageTag), 0xFFFF);
            X86Cr0 &= ~kCr0Ts;
        }
    }
}

// Instructions no model executes, whatever it reports, with the CPUID bits
// that would announce them.
struct Never {
    const char* name;
    Bytes code;
};
const Never kNever[] = {
    {"AESENC", {0x66, 0x0F, 0x38, 0xDC, 0xC1}},
    {"SHA1RNDS4", {0x0F, 0x3A, 0xCC, 0xC1, 0x00}},
    {"ADCX", {0x66, 0x0F, 0x38, 0xF6, 0xC1}},
    {"XEND", {0x0F, 0x01, 0xD5}},
    {"XTEST", {0x0F, 0x01, 0xD6}},
    {"GETSEC", {0x0F, 0x37}},
    {"MONITOR", {0x0F, 0x01, 0xC8}},
    {"MWAIT", {0x0F, 0x01, 0xC9}},
    {"XSAVEOPT", {0x0F, 0xAE, 0x33}},
    {"XSAVEC", {0x0F, 0xC7, 0x23}},
    {"VMOVDQU (VEX)", {0xC5, 0xFA, 0x6F, 0xC1}},
    {"VMOVAPS (three-byte VEX)", {0xC4, 0xE1, 0x78, 0x28, 0xC1}},
};

TEST_F(SimdCheckOrderTest, OnEveryModelAFormRunsExactlyWhenItsGuestVisibleFeatureIsReported) {
    for (u32 i = 0; i < X86ModelCount(); ++i) {
        const u32 code = X86ModelAt(i)->code;
        SCOPED_TRACE(X86ModelAt(i)->name);
        Enter(Mode::Protected32, code);
        X86Cr4 |= kCr4Osxsave;
        X86Xcr0 = 7;
        const X86FeatureWordsBlock f = X86FeatureWords;
        // The filter keeps the announcing bits clear: AES, MONITOR, SMX and
        // AVX in leaf 1 ECX; RTM, ADX and SHA in leaf 7 EBX.
        for (u32 bit : {25u, 3u, 6u, 28u}) EXPECT_FALSE(Bit(f.leaf1Ecx, bit)) << "leaf 1 ECX bit " << bit;
        for (u32 bit : {11u, 19u, 29u}) EXPECT_FALSE(Bit(f.leaf7Ebx, bit)) << "leaf 7 EBX bit " << bit;
        for (const Form& form : kForms) {
            SCOPED_TRACE(form.name);
            // Every SIMD opcode of the two-byte map needs MMX first.
            const bool runs = Has(form.need) && (form.vex || Has(Need::kMmx));
            X86Gpr[kRegRbx] = kData;
            if (!(X86Cr4 & kCr4Osfxsr)) X86Cr4 |= kCr4Osfxsr;
            Run(form.code);
            EXPECT_EQ(Pending(), runs ? -1 : kUd);
        }
        for (const Never& n : kNever) {
            SCOPED_TRACE(n.name);
            Run(n.code);
            EXPECT_EQ(Pending(), kUd);
        }
        // INVPCID [ebx] is #UD exactly where leaf 7 EBX bit 10 is clear (else
        // it runs or takes #GP for the type in EAX).
        Run({0x66, 0x0F, 0x38, 0x82, 0x03});
        EXPECT_EQ(Pending() == kUd, !Bit(f.leaf7Ebx, 10)) << "INVPCID";
    }
}

TEST_F(SimdCheckOrderTest, FormsChargeTheirPairByOperandKindPlusOneOverTheEscapes) {
    Enter(Mode::Protected32);
    // The one-byte 0F entry and the two-byte entry of the opcode, both in
    // their memory column (the group's completion sets it), and a 66
    // or F3 prefix's own entry.
    auto escapes = [](const Bytes& code, u8 opcode) {
        const i32 prefix = code[0] == 0x66 || code[0] == 0xF3 ? X86CycleTable[code[0] * 2] : 0;
        return prefix + X86CycleTable[0x0F * 2 + 1] + X86CycleTable[0x400 + opcode * 2 + 1];
    };
    struct Cost {
        const char* name;
        Bytes code;
        u8 opcode;
        i32 own;  // the pair's entry plus the completion's 1
    };
    const Cost cases[] = {
        {"PUNPCKLBW mm, mm (pair 1, 2)", {0x0F, 0x60, 0xC1}, 0x60, 1 + 1},
        {"PUNPCKLBW mm, [ebx]", {0x0F, 0x60, 0x03}, 0x60, 2 + 1},
        {"PUNPCKLBW xmm, [ebx]", {0x66, 0x0F, 0x60, 0x03}, 0x60, 2 + 1},
        {"PADDB mm, mm (no pair)", {0x0F, 0xFC, 0xC1}, 0xFC, 1},
        {"PADDB xmm, [ebx]", {0x66, 0x0F, 0xFC, 0x03}, 0xFC, 1},
        {"ADDPS xmm, xmm (pair 2, 3)", {0x0F, 0x58, 0xC1}, 0x58, 2 + 1},
        {"ADDPS xmm, [ebx]", {0x0F, 0x58, 0x03}, 0x58, 3 + 1},
        {"ADDSS xmm, xmm (pair 1, 2)", {0xF3, 0x0F, 0x58, 0xC1}, 0x58, 1 + 1},
        {"SQRTPS xmm, [ebx] (pair 56, 57)", {0x0F, 0x51, 0x03}, 0x51, 57 + 1},
    };
    for (const Cost& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run(c.code), escapes(c.code, c.opcode) + c.own);
        EXPECT_EQ(Pending(), -1);
    }
}

TEST_F(SimdCheckOrderTest, MaskedStoresAddOnlyTheFsAndGsBaseInSixtyFourBitCode) {
    struct Masked {
        const char* name;
        Bytes code;  // data register 0, mask register 1
        u64 base;    // of the override's segment
        u32 bytes;
    };
    const Masked cases[] = {
        {"MASKMOVQ", {0x0F, 0xF7, 0xC1}, 0, 8},
        {"MASKMOVQ FS:", {0x64, 0x0F, 0xF7, 0xC1}, 0x10000, 8},
        {"MASKMOVDQU GS:", {0x65, 0x66, 0x0F, 0xF7, 0xC1}, 0x20000, 16},
        {"MASKMOVDQU ES: (no base in 64-bit code)", {0x26, 0x66, 0x0F, 0xF7, 0xC1}, 0, 16},
    };
    for (const Masked& c : cases) {
        SCOPED_TRACE(c.name);
        Enter(Mode::Long64);
        X86SegFs.Base = 0x10000;
        X86SegGs.Base = 0x20000;
        X86SegEs.Base = 0x30000;
        X86Gpr[kRegRdi] = kData;
        SetMmx(0, 0x8877665544332211);
        SetMmx(1, 0x8000800080008000);  // bytes 1, 3, 5, 7
        SetXmm(0, {0x8877665544332211, 0xFFEEDDCCBBAA9988});
        SetXmm(1, {0x8000800080008000, 0x0000000000000080});  // and byte 8
        std::memset(machine->Ram() + c.base + kData, 0, 16);
        Run(c.code);
        ASSERT_EQ(Pending(), -1);
        EXPECT_EQ(Get<u64>(c.base + kData), 0x8800660044002200u);
        EXPECT_EQ(Get<u64>(c.base + kData + 8), c.bytes == 16 ? 0x88u : 0u);
    }
}

}  // namespace
