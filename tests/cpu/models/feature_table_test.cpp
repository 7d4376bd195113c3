// Each model's CPUID feature words against the processor's documented
// feature set (Intel SDM volume 2A, CPUID; AMD APM volume 3, appendix E;
// the processors' datasheets), less what the machine does not implement.
// The lists are written out by name here, not taken from the model tables.
#include <gtest/gtest.h>

#include <initializer_list>

#include "cpu/models/model_state_fixture.h"
#include "cpu/models/msr_access.h"
#include "cpu/models/msr_groups.h"

namespace {

// Leaf 1 EDX.
enum Edx : int {
    // The enumerators are bit positions, not masks, so they reach a register word only through
    // Bits. The enum is unscoped: its names share one namespace with those of the enums below, and
    // a name can stand in just one of them.
    fpu = 0, vme = 1, de = 2, pse = 3, tsc = 4, msr = 5, pae = 6, mce = 7, cx8 = 8, apic = 9, sep = 11,
    mtrr = 12, pge = 13, mca = 14, cmov = 15, pat = 16, pse36 = 17, psn = 18, clflush = 19, ds = 21,
    acpi = 22, mmx = 23, fxsr = 24, sse = 25, sse2 = 26, ss = 27, htt = 28, tm = 29, pbe = 31,
};
// Leaf 1 ECX.
enum Ecx : int {
    // Bit 27 (OSXSAVE) has no name here because it follows CR4 at run time and is clear after a
    // load, so no expected set may hold it.
    sse3 = 0, pclmulqdq = 1, dtes64 = 2, monitor = 3, ds_cpl = 4, vmx = 5, smx = 6, est = 7, tm2 = 8,
    ssse3 = 9, sdbg = 11, fma = 12, cx16 = 13, xtpr = 14, pdcm = 15, pcid = 17, dca = 18, sse4_1 = 19,
    sse4_2 = 20, x2apic = 21, movbe = 22, popcnt = 23, tsc_deadline = 24, aes = 25, xsave = 26, avx = 28,
    f16c = 29, rdrand = 30,
};
// Leaf 7 EBX.
enum Ebx7 : int {
    fsgsbase = 0, tsc_adjust = 1, sgx = 2, bmi1 = 3, hle = 4, avx2 = 5, smep = 7, bmi2 = 8, erms = 9,
    invpcid = 10, rtm = 11, fpu_csds_deprecated = 13, mpx = 14, rdseed = 18, adx = 19, smap = 20,
    clflushopt = 23, intel_pt = 25, sha = 29,
};
// 80000001h EDX (AMD; the bits that repeat leaf 1 EDX are leaf 1's).
enum ExtEdx : int { syscall = 11, nx = 20, mmxext = 22, fxsr_opt = 25, pdpe1gb = 26, rdtscp = 27, lm = 29 };

// Turns bit positions into a mask: Bits({fpu, de}) is 1 | 4 = 5. An empty list gives 0 and a
// repeated bit does no harm, but a position must lie in 0 to 31, since a wider shift of a 32-bit
// value is undefined.
u32 Bits(std::initializer_list<int> bits) {
    u32 mask = 0;
    for (int bit : bits) mask |= 1u << bit;
    return mask;
}

// What the machine does not implement (the README's list), and the local
// APIC, which the machine's board decides (none here).
const u32 kEdxLeftOut = Bits({vme, pse36, ds, acpi, ss, htt, tm, pbe, apic});
// Of the names in Ecx this leaves sse3, pclmulqdq, vmx, ssse3, cx16, pcid, sse4_1, sse4_2, movbe,
// popcnt, xsave and rdrand. A feature added to the machine has to leave this list, or the exact
// comparison below fails.
const u32 kEcxLeftOut = Bits({dtes64, monitor, ds_cpl, smx, est, tm2, sdbg, fma, xtpr, pdcm, dca, x2apic,
                              tsc_deadline, aes, avx, f16c});
// What stays is fsgsbase, tsc_adjust, invpcid and rdseed, bits 0, 1, 10 and 18, so a model with
// all four shows 40403h.
const u32 kEbx7LeftOut =
    Bits({sgx, bmi1, hle, avx2, smep, bmi2, erms, rtm, fpu_csds_deprecated, mpx, adx, smap, clflushopt,
          intel_pt, sha});
// The APIC bit is missing here on purpose: leaf 1 loses it without a local APIC, while AMD's
// extended word keeps its copy in bit 9.
const u32 kExtEdxLeftOut = Bits({vme, pse36});

// edx is the full documented word, before anything is left out; the tests apply the mask
// themselves.
struct Documented {
    u32 code;
    const char* name;
    u32 edx;
};

const u32 kP5 = Bits({fpu, vme, de, pse, tsc, msr, mce, cx8});
const u32 kP6 = Bits({fpu, vme, de, pse, tsc, msr, pae, mce, cx8, apic, sep, mtrr, pge, mca, cmov});
// Spelled out instead of built on kP6, because kP6 holds apic and this set does not; the
// Coppermine row adds it back.
const u32 kP3 = Bits({fpu, vme, de, pse, tsc, msr, pae, mce, cx8, sep, mtrr, pge, mca, cmov, pat, pse36, psn,
                      mmx, fxsr, sse});
const u32 kP4 = kP6 | Bits({pat, pse36, clflush, ds, acpi, mmx, fxsr, sse, sse2, ss, htt, tm});
const u32 kCore = kP4 | Bits({pbe});

// Three tests share these rows. Besides the expected EDX word, the sep, mtrr and pat bits decide
// which registers the MSR test reads, so a wrong bit here also changes what is checked there.
const Documented kLeaf1Edx[] = {
    {0x5110, "P1", kP5},
    {0x5810, "P/MMX", kP5 | Bits({mmx})},
    {0x6110, "P/Pro", kP6},
    {0x6210, "P-II Klamath", kP6 | Bits({mmx})},
    {0x6220, "P-II Deschutes", kP6 | Bits({pat, pse36, mmx, fxsr})},
    {0x6310, "P-III Katmai", kP3},
    {0x6380, "P-III Coppermine", kP3 | Bits({apic})},
    {0x7120, "P4 Willamette", kP4},
    {0x7160, "P4 Northwood", kP4},
    {0x71A0, "P4/EE Prescott", kP4 | Bits({pbe})},
    {0x7240, "P-M Dothan",
     Bits({fpu, vme, de, pse, tsc, msr, pae, mce, cx8, apic, sep, mtrr, pge, mca, cmov, pat, clflush, ds, acpi,
           mmx, fxsr, sse, sse2, ss, tm, pbe})},
    {0x7510, "Conroe", kCore},
    {0x7600, "Penryn", kCore},
    {0x7730, "Nehalem", kCore},
    {0x7980, "Sandy Bridge", kCore},
    {0x7B40, "Haswell", kCore},
    {0x7D90, "Kaby Lake", kCore},
    {0x7221, "A-64 Clawhammer", kP6 | Bits({pat, pse36, clflush, mmx, fxsr, sse, sse2})},
    {0x8111, "Zen", kP6 | Bits({pat, pse36, clflush, mmx, fxsr, sse, sse2, htt})},
};

class ModelFeatureTable : public ModelStateFixture {};

// No processor mode is set here, and the P/Pro row still expects SEP. That holds only outside a
// paged 32-bit kernel, the state the next test covers. For the kCore rows BFEBFBFFh less the
// left-out bits is 0789F9FDh.
TEST_F(ModelFeatureTable, LeafOneEdxIsTheDocumentedSetLessWhatTheMachineLeavesOut) {
    for (const Documented& d : kLeaf1Edx) {
        SCOPED_TRACE(d.name);
        LoadModel(d.code, false);
        // On a failure the message splits the difference: "missing" is expected and not reported,
        // "extra" is reported and not expected.
        EXPECT_EQ(Cpuid(1).edx, d.edx & ~kEdxLeftOut) << std::hex << "missing "
                                                       << ((d.edx & ~kEdxLeftOut) & ~Cpuid(1).edx) << " extra "
                                                       << (Cpuid(1).edx & ~(d.edx & ~kEdxLeftOut));
    }
}

TEST_F(ModelFeatureTable, ProtectedModeKernelsSeeSepExceptOnThePentiumPro) {
    // A 32-bit kernel with paging at CPL 0.
    for (const Documented& d : kLeaf1Edx) {
        SCOPED_TRACE(d.name);
        // The model is loaded before the mode is set, so the mode written below is the one CPUID
        // sees. X86Cpl is not written: the case needs it to be 0 after the load, as the P/Pro
        // shows SEP again at CPL 3.
        LoadModel(d.code, false);
        X86CpuMode = 1;
        X86PagingOn = 1;
        const bool documented = (d.edx & Bits({sep})) != 0;
        // The P5 rows document no SEP and must not gain it in this mode; the P/Pro documents it
        // and must hide it.
        EXPECT_EQ((Cpuid(1).edx & Bits({sep})) != 0, documented && d.code != 0x6110);
    }
}

TEST_F(ModelFeatureTable, ModernWordsAreTheDocumentedSetsLessWhatTheMachineLeavesOut) {
    struct Row {
        u32 code;
        const char* name;
        u32 ecx, ebx7, extEdx;
        bool invariantTsc;  // 80000007h EDX bit 8
        // Intel rows compare nx, pdpe1gb, rdtscp and lm alone (2C100000h), which leaves SYSCALL,
        // bit 11, out of the comparison. Zen compares the whole word with ~0u: 2FD3FBFFh less VME
        // and PSE-36 is 2FD1FBFDh.
        u32 extEdxChecked;  // Intel: the bits AMD's leaf does not repeat
    };
    const u32 intelExt = Bits({nx, pdpe1gb, rdtscp, lm});
    const Row rows[] = {
        {0x7510, "Conroe",
         Bits({sse3, dtes64, monitor, ds_cpl, vmx, est, tm2, ssse3, cx16, xtpr, pdcm}), 0, Bits({nx, lm}), false, intelExt},
        {0x7730, "Nehalem",
         Bits({sse3, dtes64, monitor, ds_cpl, vmx, est, tm2, ssse3, cx16, xtpr, pdcm, dca, sse4_1, sse4_2,
               popcnt}),
         0, Bits({nx, rdtscp, lm}), true, intelExt},
        {0x7D90, "Kaby Lake",
         Bits({sse3, pclmulqdq, dtes64, monitor, ds_cpl, vmx, est, tm2, ssse3, sdbg, fma, cx16, xtpr, pdcm, pcid,
               sse4_1, sse4_2, x2apic, movbe, popcnt, tsc_deadline, aes, xsave, avx, f16c, rdrand}),
         Bits({fsgsbase, tsc_adjust, sgx, bmi1, avx2, smep, bmi2, erms, invpcid, fpu_csds_deprecated, mpx, rdseed,
               adx, smap, clflushopt, intel_pt}),
         intelExt, true, intelExt},
        {0x7B40, "Haswell",
         Bits({sse3, pclmulqdq, dtes64, monitor, ds_cpl, vmx, smx, est, tm2, ssse3, sdbg, fma, cx16, xtpr, pdcm,
               pcid, sse4_1, sse4_2, x2apic, movbe, popcnt, tsc_deadline, aes, xsave, avx, f16c, rdrand}),
         Bits({fsgsbase, tsc_adjust, bmi1, hle, avx2, smep, bmi2, erms, invpcid, rtm, fpu_csds_deprecated}),
         intelExt, true, intelExt},
        {0x7D10, "Skylake",
         Bits({sse3, pclmulqdq, dtes64, monitor, ds_cpl, vmx, smx, est, tm2, ssse3, sdbg, fma, cx16, xtpr, pdcm,
               pcid, sse4_1, sse4_2, x2apic, movbe, popcnt, tsc_deadline, aes, xsave, avx, f16c, rdrand}),
         Bits({fsgsbase, tsc_adjust, sgx, bmi1, avx2, smep, bmi2, erms, invpcid, fpu_csds_deprecated, mpx, rdseed,
               adx, smap, clflushopt, intel_pt}),
         intelExt, true, intelExt},
        {0x8111, "Zen",
         Bits({sse3, pclmulqdq, monitor, ssse3, fma, cx16, sse4_1, sse4_2, movbe, popcnt, aes, xsave, avx, f16c,
               rdrand}),
         Bits({fsgsbase, bmi1, avx2, smep, bmi2, rdseed, adx, smap, clflushopt, sha}),
         kP6 | Bits({pat, pse36, mmx, fxsr, syscall, nx, mmxext, fxsr_opt, pdpe1gb, rdtscp, lm}), true, ~0u},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        LoadModel(r.code, false);
        EXPECT_EQ(Cpuid(1).ecx, r.ecx & ~kEcxLeftOut) << std::hex << Cpuid(1).ecx;
        // Each row needs a highest basic leaf of at least 7. Below that the highest basic leaf
        // would answer in place of leaf 7, and its EBX would be compared instead of zero.
        EXPECT_EQ(Cpuid(7).ebx, r.ebx7 & ~kEbx7LeftOut) << std::hex << Cpuid(7).ebx;
        EXPECT_EQ(Cpuid(0x80000001).edx & r.extEdxChecked, r.extEdx & ~kExtEdxLeftOut)
            << std::hex << Cpuid(0x80000001).edx;
        EXPECT_EQ((Cpuid(0x80000007).edx >> 8) & 1, r.invariantTsc ? 1u : 0u);
    }
}

// The registers the reported MTRR, PAT, SYSENTER and fast-string features
// name answer with what a processor after its firmware holds, on every
// model that reports them, and take back what is written.
TEST_F(ModelFeatureTable, RegistersOfTheReportedFeaturesAnswer) {
    // The host keeps nothing: it reads as 0 and drops writes. A value that reads back below
    // therefore has to be held outside it.
    struct NullHost : CX86MsrHost {
        u64 ReadTimeStampCounter() override { return 0; }
        void WriteTimeStampCounter(u64) override {}
        u64 SegmentBase(u16) override { return 0; }
        void SetSegmentBase(u16, u64) override {}
        void FlushTranslations() override {}
    } host;
    for (const Documented& d : kLeaf1Edx) {
        SCOPED_TRACE(d.name);
        LoadModel(d.code, false);
        // The groups are reset for each row's code, so the default values read below belong to
        // this model and not to the writes made for the row before.
        X86ResetMsrGroups(X86Msr, d.code, false, false);
        // Built inside the loop, after the load, because it takes the model code and feature words
        // of the current row.
        const X86MsrContext context{CpuModelCode, X86FeatureWords, 0, 0, false};
        const auto read = [&](u32 index) {
            // Starts as all ones so that a read which reports kDone without storing a value is
            // noticed: the test of bit 8 in 0FEh would then see 100h instead of 0.
            u64 value = ~0ull;
            EXPECT_EQ(X86ReadMsr(X86Msr, context, host, index, value), X86MsrOutcome::kDone) << std::hex << index;
            return value;
        };
        if (d.edx & Bits({mtrr})) {
            // MTRRs on (bit 11), write-back (6) by default; no fixed ranges.
            EXPECT_EQ(read(0x2FF), 0x806u);
            EXPECT_EQ(read(0xFE) & 0x100, 0u);
        }
        if (d.edx & Bits({pat})) {
            // One byte per PAT entry, lowest first: 06 write-back, 04 write-through, 07 uncached
            // minus, 00 uncached, and the same four again.
            EXPECT_EQ(read(0x277), 0x0007040600070406u);
        }
        if (d.edx & Bits({sep})) {
            for (u32 index : {0x174u, 0x175u, 0x176u}) {
                // The value depends on the index: 174h takes 13A8h and 175h takes 13A9h, so a
                // value left over from the register before does not pass.
                EXPECT_EQ(X86WriteMsr(X86Msr, context, host, index, 0x1234 + index), X86MsrOutcome::kDone);
                EXPECT_EQ(read(index), 0x1234u + index);
            }
        }
        // The P4, the P-M and the Core line start with fast strings on.
        const bool fastStrings = d.code >= 0x7100 && (d.code & 0xF) == 0;
        // Intel codes end in 0, which keeps out the two AMD rows, 7221h and 8111h; the lower bound
        // keeps out the P5 and P6 rows.
        if (fastStrings) {
            EXPECT_EQ(read(0x1A0) & 1, 1u);
        }
    }
}

}  // namespace
