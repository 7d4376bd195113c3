/*
 * Loads CPU models by code and checks what each load leaves in the process-wide state: the
 * identity record, the guest's feature words, the reserved address mask and the microcode
 * revision, together with the CPUID leaves answered from them. One table holds the values each
 * model stores, and a second function works out from its raw words what the guest may see. Another
 * table bounds those raw words by the features of the real processor. Further tests cover codes
 * without an identity, shared identities, values corrected at reset and the brand text. Since a
 * load replaces the state of the one before, each check has to follow the load it is about.
 */
#include <gtest/gtest.h>

#include <iterator>

#include "cpu/core/exceptions.h"
#include "cpu/core/model_hooks.h"
#include "cpu/core/state.h"
#include "cpu/models/identity.h"
#include "cpu/models/model_state_fixture.h"

namespace {

// A marker and not a revision: a row that holds it expects the value the test wrote before the
// load.
constexpr u64 kKept = ~0ull;  // the microcode revision stays as it was

// The expected state after loading one code. A maxExtendedLeaf of 0 means that the model has no
// extended leaves, and leaf1Ebx and words hold what the model stores, before the guest's view is
// cut down.
struct IdentityRow {
    u32 code;
    u32 signature;
    u32 maxLeaf;
    u32 maxExtendedLeaf;
    u32 leaf1Ebx;
    u64 microcode;
    // Covers physical address bits 63 to 32, with a set bit for each one the model lacks. Kaby
    // Lake has 39 address bits, so the low 39 - 32 = 7 bits are clear: FFFFFF80h. A model limited
    // to 32 bits has all of them set.
    u32 reservedMask;
    // As the model reports them: leaf 1 ECX, EDX, leaf 7 EBX, ECX,
    // 80000001h ECX, EDX.
    u32 words[6];
};

// Every model with an identity of its own.
const IdentityRow kIdentities[] = {
    {0x5101, 0x00000500, 0x1, 0x0, 0x00000000, kKept, 0xFFFFFFFF,
     {0x00000000, 0x000003BF, 0x00000000, 0x00000000, 0x00000000, 0x00000000}},
    {0x5110, 0x00000517, 0x1, 0x0, 0x00000000, 0x0, 0xFFFFFFFF,
     {0x00000000, 0x000001BF, 0x00000000, 0x00000000, 0x00000000, 0x00000000}},
    {0x5180, 0x00000517, 0x1, 0x0, 0x00000000, 0x0, 0xFFFFFFFF,
     {0x00000000, 0x000001BF, 0x00000000, 0x00000000, 0x00000000, 0x00000000}},
    {0x5810, 0x00000543, 0x1, 0x0, 0x00000000, 0x0, 0xFFFFFFFF,
     {0x00000000, 0x008001BF, 0x00000000, 0x00000000, 0x00000000, 0x00000000}},
    {0x6101, 0x00000562, 0x1, 0x80000005, 0x00000000, kKept, 0xFFFFFFFF,
     {0x00000000, 0x008001BF, 0x00000000, 0x00000000, 0x00000000, 0x008005BF}},
    {0x6110, 0x00000619, 0x2, 0x0, 0x00000000, 0xD2, 0xFFFFFFFF,
     {0x00000000, 0x0000FBFF, 0x00000000, 0x00000000, 0x00000000, 0x00000000}},
    {0x6181, 0x00000570, 0x1, 0x80000005, 0x00000000, kKept, 0xFFFFFFFF,
     {0x00000000, 0x008001BF, 0x00000000, 0x00000000, 0x00000000, 0x008005BF}},
    {0x6201, 0x00000580, 0x1, 0x80000005, 0x00000000, kKept, 0xFFFFFFFF,
     {0x00000000, 0x008001BF, 0x00000000, 0x00000000, 0x00000000, 0x808009BF}},
    {0x6210, 0x00000633, 0x2, 0x0, 0x00000000, 0x0, 0xFFFFFFFF,
     {0x00000000, 0x0080FBFF, 0x00000000, 0x00000000, 0x00000000, 0x00000000}},
    {0x6220, 0x00000651, 0x2, 0x0, 0x00000000, 0x40, 0xFFFFFFF0,
     {0x00000000, 0x0183FBFF, 0x00000000, 0x00000000, 0x00000000, 0x00000000}},
    {0x6281, 0x0000058C, 0x1, 0x80000005, 0x00000000, kKept, 0xFFFFFFFF,
     {0x00000000, 0x008021BF, 0x00000000, 0x00000000, 0x00000000, 0x808029BF}},
    {0x6301, 0x00000591, 0x1, 0x80000006, 0x00000000, kKept, 0xFFFFFFFF,
     {0x00000000, 0x008021BF, 0x00000000, 0x00000000, 0x00000000, 0x808029BF}},
    {0x6310, 0x00000673, 0x3, 0x0, 0x00000000, 0xE, 0xFFFFFFF0,
     {0x00000000, 0x0387F9FF, 0x00000000, 0x00000000, 0x00000000, 0x00000000}},
    {0x6380, 0x00000683, 0x3, 0x0, 0x00000002, 0x13, 0xFFFFFFF0,
     {0x00000000, 0x0387FBFF, 0x00000000, 0x00000000, 0x00000000, 0x00000000}},
    {0x6381, 0x000005D0, 0x1, 0x80000007, 0x00000000, kKept, 0xFFFFFFFF,
     {0x00000000, 0x008021BF, 0x00000000, 0x00000000, 0x00000000, 0xC08029BF}},
    {0x6391, 0x000005D0, 0x1, 0x80000007, 0x00000000, kKept, 0xFFFFFFFF,
     {0x00000000, 0x008021BF, 0x00000000, 0x00000000, 0x00000000, 0xC08029BF}},
    {0x63C0, 0x000006B1, 0x2, 0x80000004, 0x00000004, 0x1C, 0xFFFFFFF0,
     {0x00000000, 0x0383FBFF, 0x00000000, 0x00000000, 0x00000000, 0x00000000}},
    {0x7101, 0x00000612, 0x1, 0x80000006, 0x00000000, kKept, 0xFFFFFFFF,
     {0x00000000, 0x0081F9FF, 0x00000000, 0x00000000, 0x00000000, 0xC0C1F9FF}},
    {0x7120, 0x00000F12, 0x2, 0x80000004, 0x00010808, 0x0, 0xFFFFFFF0,
     {0x00000000, 0x3FEBFBFF, 0x00000000, 0x00000000, 0x00000000, 0x00000000}},
    {0x7160, 0x00000F24, 0x2, 0x80000004, 0x00010809, 0x0, 0xFFFFFFF0,
     {0x00000000, 0x3FEBFBFF, 0x00000000, 0x00000000, 0x00000000, 0x00000000}},
    {0x7161, 0x00000662, 0x1, 0x80000008, 0x00000000, kKept, 0xFFFFFFFC,
     {0x00000000, 0x0383F9FF, 0x00000000, 0x00000000, 0x00000000, 0xC1C3F9FF}},
    {0x71A0, 0x00000F43, 0x5, 0x80000008, 0x00010800, 0x5, 0xFFFFFFF0,
     {0x0000641D, 0xBFEBFBFF, 0x00000000, 0x00000000, 0x00000000, 0x20100000}},
    {0x71C0, 0x00000F64, 0x6, 0x80000008, 0x00010800, 0x0, 0xFFFFFFF0,
     {0x0000E49D, 0xBFEBFBFF, 0x00000000, 0x00000000, 0x00000001, 0x20100000}},
    {0x7221, 0x00000F4A, 0x1, 0x80000018, 0x00000800, kKept, 0xFFFFFF00,
     {0x00000000, 0x078BFBFF, 0x00000000, 0x00000000, 0x00000000, 0xE1D3FBFF}},
    {0x7240, 0x000006D8, 0x2, 0x80000008, 0x00000816, 0x20, 0xFFFFFFFF,
     {0x00000180, 0xAFE9FBFF, 0x00000000, 0x00000000, 0x00000000, 0x00100000}},
    {0x7241, 0x00020FF0, 0x1, 0x80000018, 0x00000800, kKept, 0xFFFFFF00,
     {0x00000001, 0x078BFBFF, 0x00000000, 0x00000000, 0x00000001, 0xE3D3FBFF}},
    {0x7261, 0x00040F33, 0x1, 0x80000018, 0x00010800, kKept, 0xFFFFFF00,
     {0x00002001, 0x178BFBFF, 0x00000000, 0x00000000, 0x0000001F, 0xEBD3FBFF}},
    {0x7411, 0x00100F22, 0x5, 0x8000001A, 0x00010800, 0x01000083, 0xFFFF0000,
     {0x00802009, 0x178BFBFF, 0x00000000, 0x00000000, 0x000007FF, 0xEFD3FBFF}},
    {0x74A1, 0x00100FA0, 0x6, 0x8000001B, 0x00010800, 0x010000BF, 0xFFFF0000,
     {0x00802009, 0x178BFBFF, 0x00000000, 0x00000000, 0x000037FF, 0xEFD3FBFF}},
    {0x7510, 0x000006F4, 0xA, 0x80000008, 0x00010800, 0x26, 0xFFFFFFF0,
     {0x0000E3BD, 0xBFEBFBFF, 0x00000000, 0x00000000, 0x00000001, 0x20100000}},
    {0x7511, 0x00600F12, 0xD, 0x8000001E, 0x00010800, 0x0600063E, 0xFFFF0000,
     {0x1698220B, 0x178BFBFF, 0x00000000, 0x00000000, 0x01C9BFFF, 0x2FD3FBFF}},
    {0x7531, 0x00600F20, 0xD, 0x8000001E, 0x00010800, 0x06000852, 0xFFFF0000,
     {0x3698320B, 0x178BFBFF, 0x00000008, 0x00000000, 0x01EBBFFF, 0x2FD3FBFF}},
    {0x7551, 0x00630F01, 0xD, 0x8000001E, 0x00010800, 0x06003106, 0xFFFF0000,
     {0x3698320B, 0x178BFBFF, 0x00000009, 0x00000000, 0x0FEBBFFF, 0x2FD3FBFF}},
    {0x7571, 0x00660F01, 0xD, 0x8000001E, 0x00010800, 0x0600611A, 0xFFFF0000,
     {0x76D8320B, 0x178BFBFF, 0x000001A9, 0x00000000, 0x2FEBBFFF, 0x2FD3FBFF}},
    {0x7600, 0x00010676, 0xA, 0x80000008, 0x00010800, 0x60C, 0xFFFFFFF0,
     {0x0008E3BD, 0xBFEBFBFF, 0x00000000, 0x00000000, 0x00000001, 0x20100000}},
    {0x7730, 0x000106A5, 0xB, 0x80000008, 0x00010800, 0xFFFF0019, 0xFFFFFF00,
     {0x009CE3BD, 0xBFEBFBFF, 0x00000000, 0x00000000, 0x00000001, 0x28100800}},
    {0x7810, 0x000206C2, 0xB, 0x80000008, 0x20010800, 0x0, 0xFFFFFF00,
     {0x029EE3FF, 0xBFEBFBFF, 0x00000000, 0x00000000, 0x00000001, 0x2C100800}},
    {0x7980, 0x000206D7, 0xD, 0x80000008, 0x00010800, 0x0, 0xFFFFC000,
     {0x17BEE3FF, 0xBFEBFBFF, 0x00000000, 0x00000000, 0x00000001, 0x2C100800}},
    {0x7A80, 0x000306E4, 0xD, 0x80000008, 0x00010800, 0x0, 0xFFFFC000,
     {0x77BEE3FF, 0xBFEBFBFF, 0x00000281, 0x00000000, 0x00000001, 0x2C100000}},
    {0x7B40, 0x000306C3, 0xD, 0x80000008, 0x00010800, 0x7, 0xFFFFFF80,
     {0x77FAFBFF, 0xBFEBFBFF, 0x00002FBB, 0x00000000, 0x00000021, 0x2C100000}},
    {0x7C10, 0x000306D4, 0x14, 0x80000008, 0x00010800, 0xE, 0xFFFFFF80,
     {0x77FAFBFF, 0xBFEBFBFF, 0x021C27AB, 0x00000000, 0x00000121, 0x2C100000}},
    {0x7D10, 0x000506E3, 0x16, 0x80000008, 0x00010800, 0x1B, 0xFFFFFF80,
     {0x77FAFBFF, 0xBFEBFBFF, 0x029C67AF, 0x00000000, 0x00000121, 0x2C100000}},
    {0x7D90, 0x000806E9, 0x16, 0x80000008, 0x00010800, 0x30, 0xFFFFFF80,
     {0x77FAFBBF, 0xBFEBFBFF, 0x029C67AF, 0x00000000, 0x00000121, 0x2C100000}},
    {0x8111, 0x00800F11, 0xD, 0x8000001F, 0x00010800, 0x08001137, 0xFFFF0000,
     {0x76D8320B, 0x178BFBFF, 0x209C01A9, 0x00000000, 0x35C233FF, 0x2FD3FBFF}},
};

// Codes without an identity: the empty record with the Intel vendor text.
const u32 kWithoutIdentity[] = {0x3100, 0x3101, 0x4100, 0x4101, 0x5181, 0x7481, 0x2000, 0x7482, 0x6300, 0x0};

// Builds a mask from bit positions, each of which must be below 32. The masks in Filtered come
// from it in two senses: a "kept" list hides whatever it does not name, a "cleared" list lets
// through whatever it does not name.
u32 Bits(std::initializer_list<int> bits) {
    u32 mask = 0;
    for (int bit : bits) mask |= 1u << bit;
    return mask;
}

// What the guest may see of each word.
X86FeatureWordsBlock Filtered(const u32 (&w)[6], bool apic) {
    // 17 PCID and leaf 7 EBX bit 10 INVPCID: the TLB keeps entries per PCID.
    const u32 leaf1EcxKept = Bits({0, 1, 5, 9, 13, 16, 17, 19, 20, 22, 23, 26, 30, 31});  // 27 follows CR4
    // DE (2) and MTRR (12) stay; VME (1) and PSE-36 (17) go, in 80000001h
    // EDX too.
    const u32 leaf1EdxCleared = Bits({1, 9, 17, 21, 22, 27, 28, 29, 31});
    // Haswell's 2FBBh & 40443h = 403h: FSGSBASE, TSC_ADJUST and INVPCID remain, while AVX2, BMI
    // and the transactional bits go.
    const u32 leaf7EbxKept = Bits({0, 1, 6, 10, 18});
    // A cleared list, unlike the one for EBX: a new leaf 7 ECX bit in a model reaches the guest
    // unless it is added here.
    const u32 leaf7EcxCleared = Bits({1, 3, 4});
    // Zen's 35C233FFh comes out as 171h, bits 0, 4, 5, 6 and 8.
    const u32 ext1EcxKept = Bits({0, 4, 5, 6, 8, 14, 18, 20, 30, 31});  // no SVM (bit 2)
    // Bit 9 is not in this list, so the extended copy of the APIC bit stays as the model has it,
    // whatever the apic argument says.
    const u32 ext1EdxCleared = Bits({1, 17, 19});
    // The initializers go by position, and the literal 0 is leaf 7 EDX, for which w has no entry.
    // In leaf 1 EDX bit 9 is first cleared and then set from apic alone. Katmai's 0387F9FFh lacks
    // it and still becomes 0385FBFDh with an APIC; the K5's bit 9, which means global pages there,
    // is dropped without one.
    return {w[0] & leaf1EcxKept,
            (w[1] & ~leaf1EdxCleared) | (apic ? 1u << 9 : 0),
            w[2] & leaf7EbxKept,
            w[3] & ~leaf7EcxCleared,
            0,
            w[4] & ext1EcxKept,
            w[5] & ~ext1EdxCleared};
}

// Compares word by word so that a failure names the register that differs, and goes on after a
// mismatch so that one run shows all differing words.
void ExpectWords(const X86FeatureWordsBlock& actual, const X86FeatureWordsBlock& expected) {
    EXPECT_EQ(actual.leaf1Ecx, expected.leaf1Ecx);
    EXPECT_EQ(actual.leaf1Edx, expected.leaf1Edx);
    EXPECT_EQ(actual.leaf7Ebx, expected.leaf7Ebx);
    EXPECT_EQ(actual.leaf7Ecx, expected.leaf7Ecx);
    EXPECT_EQ(actual.leaf7Edx, expected.leaf7Edx);
    EXPECT_EQ(actual.ext1Ecx, expected.ext1Ecx);
    EXPECT_EQ(actual.ext1Edx, expected.ext1Edx);
}

// Each constant packs four characters with the first in the lowest byte: 47h 'G', 65h 'e', 6Eh
// 'n', 75h 'u' make 756E6547h. CPUID returns the text in the order EBX, EDX, ECX.
constexpr u32 kGenu = 0x756E6547, kIneI = 0x49656E69, kNtel = 0x6C65746E;  // "GenuineIntel"
constexpr u32 kAuth = 0x68747541, kEnti = 0x69746E65, kCamd = 0x444D4163;  // "AuthenticAMD"

class CpuModelIdentity : public ModelStateFixture {};

// Runs the whole table with and without a local APIC, because the APIC bit of leaf 1 EDX is the
// one expected word that depends on it.
TEST_F(CpuModelIdentity, EveryModelLoadsItsSignatureFilteredFeatureWordsAndReservedMask) {
    for (bool apic : {false, true}) {
        for (const IdentityRow& row : kIdentities) {
            SCOPED_TRACE(testing::Message() << std::hex << row.code << " apic " << apic);
            // Written before each load so that a model without a revision of its own can be told
            // from one that stores a value, 0 included: the first leaves ABCDh in place.
            X86Msr.microcodeRevision = 0xABCD;
            LoadModel(row.code, apic);
            // Checked before the CPUID leaves, which are then compared with these same words.
            ExpectWords(X86FeatureWords, Filtered(row.words, apic));
            EXPECT_EQ(X86PhysAddrReservedMask, row.reservedMask);
            EXPECT_EQ(X86Msr.microcodeRevision, row.microcode == kKept ? 0xABCDu : row.microcode);
            // The last hex digit of a code gives the vendor: 1 is AMD, and the other rows of this
            // table end in 0 for Intel.
            const bool amd = (row.code & 0xF) == 1;
            // The record lists EAX, EBX, ECX, EDX, so the third piece of the vendor text comes
            // before the second: "Genu", "ntel", "ineI".
            EXPECT_EQ(Cpuid(0), (X86CpuidLeaf{row.maxLeaf, amd ? kAuth : kGenu, amd ? kCamd : kNtel,
                                              amd ? kEnti : kIneI}));
            const X86FeatureWordsBlock& f = X86FeatureWords;
            // Only the low half of the stored EBX reaches the guest. Westmere's 20010800h loses
            // its APIC id and logical processor count and reads 800h.
            EXPECT_EQ(Cpuid(1), (X86CpuidLeaf{row.signature, row.leaf1Ebx & 0xFFFF, f.leaf1Ecx, f.leaf1Edx}));
            // Without extended leaves 80000000h is answered by the highest basic leaf, so its EAX
            // would not be a leaf number and the comparison would mean nothing.
            if (row.maxExtendedLeaf != 0) {
                EXPECT_EQ(Cpuid(0x80000000).eax, row.maxExtendedLeaf);
                const X86CpuidLeaf ext1 = Cpuid(0x80000001);
                EXPECT_EQ(ext1.ecx, f.ext1Ecx);
                EXPECT_EQ(ext1.edx, f.ext1Edx);
            }
        }
    }
}

// The feature words of the processor each model names, from the vendors'
// manuals and published CPUID dumps of the parts (leaf 1 ECX, EDX, leaf 7
// EBX, ECX, 80000001h ECX, EDX). A model may report less (what it does not
// emulate), never more.
const struct {
    // The words have the same order as in IdentityRow, but they are an upper bound here and not
    // the expected value.
    u32 code;
    u32 words[6];
} kNamedProcessors[] = {
    // K5 model 0 puts global pages in EDX bit 9.
    {0x5101, {0, 0x000003BF, 0, 0, 0, 0}},
    {0x5110, {0, 0x000001BF, 0, 0, 0, 0}},
    {0x5180, {0, 0x000001BF, 0, 0, 0, 0}},
    {0x5810, {0, 0x008001BF, 0, 0, 0, 0}},
    // K6 model 6 and 7: SYSCALL in 80000001h EDX bit 10.
    {0x6101, {0, 0x008001BF, 0, 0, 0, 0x008005BF}},
    {0x6110, {0, 0x0000FBFF, 0, 0, 0, 0}},
    {0x6181, {0, 0x008001BF, 0, 0, 0, 0x008005BF}},
    {0x6201, {0, 0x008001BF, 0, 0, 0, 0x808009BF}},
    {0x6210, {0, 0x0080FBFF, 0, 0, 0, 0}},
    {0x6220, {0, 0x0183FBFF, 0, 0, 0, 0}},
    {0x6281, {0, 0x008021BF, 0, 0, 0, 0x808029BF}},
    {0x6301, {0, 0x008021BF, 0, 0, 0, 0x808029BF}},
    {0x6310, {0, 0x0387FBFF, 0, 0, 0, 0}},
    {0x6380, {0, 0x0387FBFF, 0, 0, 0, 0}},
    {0x6381, {0, 0x008021BF, 0, 0, 0, 0xC08029BF}},
    {0x6391, {0, 0x008021BF, 0, 0, 0, 0xC08029BF}},
    {0x63C0, {0, 0x0387FBFF, 0, 0, 0, 0}},
    {0x7101, {0, 0x0081F9FF, 0, 0, 0, 0xC0C1F9FF}},
    {0x7120, {0, 0x3FEBFBFF, 0, 0, 0, 0}},
    {0x7160, {0x00000400, 0x3FEBFBFF, 0, 0, 0, 0}},
    {0x7161, {0, 0x0383FBFF, 0, 0, 0, 0xC1C3FBFF}},
    // Intel reports SYSCALL (80000001h EDX bit 11) in 64-bit mode.
    {0x71A0, {0x0000641D, 0xBFEBFBFF, 0, 0, 0, 0x20100800}},
    {0x71C0, {0x0000E4BD, 0xBFEBFBFF, 0, 0, 0x00000001, 0x20100800}},
    {0x7221, {0, 0x078BFBFF, 0, 0, 0, 0xE1D3FBFF}},
    {0x7240, {0x00000180, 0xAFE9FBFF, 0, 0, 0, 0x00100000}},
    {0x7241, {0x00000001, 0x078BFBFF, 0, 0, 0x00000001, 0xE3D3FBFF}},
    {0x7261, {0x00002001, 0x178BFBFF, 0, 0, 0x0000001F, 0xEBD3FBFF}},
    {0x7411, {0x00802009, 0x178BFBFF, 0, 0, 0x000007FF, 0xEFD3FBFF}},
    {0x74A1, {0x00802009, 0x178BFBFF, 0, 0, 0x000037FF, 0xEFD3FBFF}},
    {0x7510, {0x0000E3BD, 0xBFEBFBFF, 0, 0, 0x00000001, 0x20100800}},
    {0x7511, {0x1E98220B, 0x178BFBFF, 0, 0, 0x01C9BFFF, 0x2FD3FBFF}},
    {0x7531, {0x3E98320B, 0x178BFBFF, 0x00000008, 0, 0x01EBBFFF, 0x2FD3FBFF}},
    {0x7551, {0x3E98320B, 0x178BFBFF, 0x00000009, 0, 0x0FEBBFFF, 0x2FD3FBFF}},
    {0x7571, {0x7ED8320B, 0x178BFBFF, 0x000001A9, 0, 0x2FEBBFFF, 0x2FD3FBFF}},
    {0x7600, {0x0408E3FD, 0xBFEBFBFF, 0, 0, 0x00000001, 0x20100800}},
    {0x7730, {0x009CE3BD, 0xBFEBFBFF, 0, 0, 0x00000001, 0x28100800}},
    {0x7810, {0x029EE3FF, 0xBFEBFBFF, 0, 0, 0x00000001, 0x2C100800}},
    {0x7980, {0x1FBEE3FF, 0xBFEBFBFF, 0, 0, 0x00000001, 0x2C100800}},
    {0x7A80, {0x7FBEE3FF, 0xBFEBFBFF, 0x00000281, 0, 0x00000001, 0x2C100800}},
    // Haswell to Kaby Lake with their transactional memory (HLE, RTM).
    {0x7B40, {0x7FFAFBFF, 0xBFEBFBFF, 0x00002FBB, 0, 0x00000021, 0x2C100800}},
    {0x7C10, {0x7FFAFBFF, 0xBFEBFBFF, 0x021C2FBB, 0, 0x00000121, 0x2C100800}},
    {0x7D10, {0x7FFAFBFF, 0xBFEBFBFF, 0x029C6FBF, 0, 0x00000121, 0x2C100800}},
    // No UMIP, 5-level paging (LA57) or RDPID: those came with Ice Lake.
    {0x7D90, {0x7FFAFBFF, 0xBFEBFBFF, 0x029C6FBF, 0, 0x00000121, 0x2C100800}},
    {0x8111, {0x7ED8320B, 0x178BFBFF, 0x209C01A9, 0, 0x35C233FF, 0x2FD3FBFF}},
};

TEST_F(CpuModelIdentity, EveryModelReportsOnlyFeaturesOfTheProcessorItNames) {
    // Ties the two tables together by length: a model added to kIdentities also needs its
    // processor's words here.
    EXPECT_EQ(std::size(kNamedProcessors), std::size(kIdentities));
    for (const auto& p : kNamedProcessors) {
        SCOPED_TRACE(testing::Message() << std::hex << p.code);
        LoadModel(p.code, true);
        // The model's own words are read from the identity record, not the guest's
        // X86FeatureWords. The filter would hide a feature that the model wrongly claims.
        const X86FeatureWordsBlock& f = g_x86Identity.features;
        const u32 reported[6] = {f.leaf1Ecx, f.leaf1Edx, f.leaf7Ebx, f.leaf7Ecx, f.ext1Ecx, f.ext1Edx};
        // One-sided on purpose: a bit the model reports and the processor lacks fails, a bit it
        // leaves out passes. Model 7C10h stores 021C27ABh against 021C2FBBh; HLE and RTM (bits 4
        // and 11) are absent and the result is 0.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(reported[i] & ~p.words[i], 0u) << "word " << i;
        EXPECT_EQ(g_x86Identity.features.leaf7Edx, 0u);
        // What CPUID shows: no 5-level paging, linear addresses of 48 bits
        // at most (80000008h EAX bits 15:8).
        if (Cpuid(0).eax >= 7) {
            // Asked only where leaf 7 exists; on a model that stops earlier, bit 16 would come
            // from the ECX of its highest basic leaf.
            EXPECT_EQ(Cpuid(7).ecx & (1u << 16), 0u);
        }
        // Also skips models without extended leaves. There EAX comes from the highest basic leaf,
        // such as 03020101h on the P/Pro, which is below 80000008h.
        if (Cpuid(0x80000000).eax >= 0x80000008) {
            EXPECT_LE((Cpuid(0x80000008).eax >> 8) & 0xFF, 48u);
        }
    }
}

// The list mixes Intel and AMD codes, and all of them get the Intel vendor text: with no identity
// the last digit of the code no longer counts.
TEST_F(CpuModelIdentity, CodesWithoutAnIdentityKeepTheEmptyIntelRecord) {
    for (u32 code : kWithoutIdentity) {
        SCOPED_TRACE(testing::Message() << std::hex << code);
        X86Msr.microcodeRevision = 0xABCD;
        LoadModel(code, false);
        ExpectWords(X86FeatureWords, {});
        // All ones, as for a model with 32 physical address bits.
        EXPECT_EQ(X86PhysAddrReservedMask, 0xFFFFFFFFu);
        EXPECT_EQ(X86Msr.microcodeRevision, 0xABCDu);
        // The empty record still has a highest basic leaf of 1, so leaf 1 is answered, with zeros.
        EXPECT_EQ(Cpuid(0), (X86CpuidLeaf{1, kGenu, kNtel, kIneI}));
        EXPECT_EQ(Cpuid(1), (X86CpuidLeaf{}));
        // No extended leaves: the highest basic leaf answers.
        EXPECT_EQ(Cpuid(0x80000000), (X86CpuidLeaf{}));
        EXPECT_EQ(g_x86Identity.handler, X86CpuidHandler::kNone);
    }
}

// A code with no identity of its own takes one by range. The step from 517h to 543h lies above
// 5800h and no higher than 5810h, and 6200h still answers as the P/Pro, although 6210h has its own
// signature.
TEST_F(CpuModelIdentity, IntelCodesOutsideTheCatalogueTakeTheIdentityOfTheirRange) {
    const struct {
        u32 code;
        u32 signature;
    } cases[] = {{0x5000, 0x517}, {0x5300, 0x517}, {0x5800, 0x517}, {0x5810, 0x543},
                 {0x5A00, 0x543}, {0x6000, 0x619}, {0x6100, 0x619}, {0x6200, 0x619}};
    for (const auto& c : cases) {
        LoadModel(c.code, false);
        EXPECT_EQ(Cpuid(1).eax, c.signature) << std::hex << c.code;
    }
    // The ranges apply to codes that end in 0. 5300h answers 517h, while 5301h in the same range
    // gets the empty record with signature 0.
    LoadModel(0x5301, false);  // AMD
    EXPECT_EQ(Cpuid(1).eax, 0u);
    LoadModel(0x580F, false);  // another vendor
    EXPECT_EQ(Cpuid(1).eax, 0u);
}

// Written as plain numbers, so it also checks the masks in Filtered, which the table test takes
// for granted. ECX 009CE3BDh is cut to 00982221h and EBX 00010800h to 800h.
TEST_F(CpuModelIdentity, NehalemReportsItsLeafOneWithAndWithoutTheApic) {
    LoadModel(0x7730, false);
    EXPECT_EQ(Cpuid(1), (X86CpuidLeaf{0x000106A5, 0x00000800, 0x00982221, 0x0789F9FD}));
    LoadModel(0x7730, true);
    // Differs from the case above by 200h in EDX, the APIC bit.
    EXPECT_EQ(Cpuid(1), (X86CpuidLeaf{0x000106A5, 0x00000800, 0x00982221, 0x0789FBFD}));
}

TEST_F(CpuModelIdentity, ModelsSharingAnIdentityAnswerAlike) {
    // Each pair has two codes for one identity, so nothing in the record may depend on the code
    // itself.
    for (auto [a, b] : {std::pair{0x5110u, 0x5180u}, std::pair{0x6381u, 0x6391u}}) {
        LoadModel(a, true);
        // A copy and not a reference, because the next load overwrites the global record and the
        // comparison would then be of the record with itself.
        const X86CpuidIdentity first = g_x86Identity;
        const X86FeatureWordsBlock words = X86FeatureWords;
        LoadModel(b, true);
        // Comparing bytes takes in every field, also ones added later, without naming them here.
        EXPECT_EQ(std::memcmp(&first, &g_x86Identity, sizeof(first)), 0) << std::hex << a;
        EXPECT_EQ(std::memcmp(&words, &X86FeatureWords, sizeof(words)), 0) << std::hex << a;
    }
}

TEST_F(CpuModelIdentity, CorrectionsOfTheResetShowInTheLeaves) {
    // Leaf 2 EDX as the later Intel steps store it is corrected.
    for (u32 code : {0x7C10u, 0x7D10u, 0x7D90u}) {
        // Three models are tried because each has its own stored record, and the correction has to
        // reach all of them.
        LoadModel(code, false);
        EXPECT_EQ(Cpuid(2).edx, 0x09C30000u) << std::hex << code;
    }
    // OSXSAVE is clear until CR4 sets it, also where the model has it.
    LoadModel(0x7D10, false);
    EXPECT_EQ(Cpuid(1).ecx & (1u << 27), 0u);
    // Westmere's APIC id 20h: gone from leaf 1, kept in leaf 0Bh.
    LoadModel(0x7810, false);
    // The stored word is 20010800h, with the id in bits 31 to 24; keeping the low 16 bits leaves
    // 800h.
    EXPECT_EQ(Cpuid(1).ebx, 0x00000800u);
    EXPECT_EQ(Cpuid(0x0B).edx, 0x20u);
    // Saved state: x87 and SSE (leaf 1 shows no AVX), 576 bytes for XCR0 = 1,
    // no XSAVEOPT, XSAVEC or XSAVES.
    LoadModel(0x7D10, false);
    // 512 legacy bytes and the 64-byte header make 576. EBX and ECX agree because no component
    // beyond x87 and SSE is enabled or offered.
    EXPECT_EQ(Cpuid(0x0D, 0), (X86CpuidLeaf{0x3, 576, 576, 0}));
    EXPECT_EQ(Cpuid(0x0D, 1), (X86CpuidLeaf{}));
    // Sub-leaf 2 describes the AVX state. It would give 256 bytes at offset 576 if leaf 1 showed
    // AVX, and is zero because it does not.
    EXPECT_EQ(Cpuid(0x0D, 2), (X86CpuidLeaf{}));
    EXPECT_EQ(Cpuid(0x0D, 3), (X86CpuidLeaf{}));
    EXPECT_EQ(Cpuid(0x0D, 4), (X86CpuidLeaf{}));
    // The power leaves keep only what the filter allows.
    EXPECT_EQ(Cpuid(5).ecx, 0x2u);
    // The operands show the model's value and the filter: 7F5h & D048h leaves 40h in EAX, and 9 &
    // ~Bh leaves 0 in ECX.
    EXPECT_EQ(Cpuid(6), (X86CpuidLeaf{0x7F5 & 0xD048, 0, 0x9 & ~0xBu, 0}));
    // For leaf 80000007h below, 6599h & FFFFF906h is 6100h, which still holds 100h, the invariant
    // TSC bit.
    LoadModel(0x8111, false);
    // The invariant TSC (bit 8) stays.
    EXPECT_EQ(Cpuid(0x80000007).edx, 0x6599u & 0xFFFFF906);
    EXPECT_EQ(Cpuid(0x80000008).ebx, 0x5u);
    // This is Zen's highest extended leaf. A zero shows that the leaf itself answers, since one
    // leaf further the highest basic leaf takes over and gives 3 in EAX.
    EXPECT_EQ(Cpuid(0x8000001F).eax, 0x0u);
    // AMD topology bytes.
    EXPECT_EQ(Cpuid(0x80000008).ecx & 0xFF, 0u);
}

TEST_F(CpuModelIdentity, BrandFieldsOfTheEarlyModelsStayZeroAndTheBulldozerLineEndsInSpaces) {
    // Left uninitialised, so the zero checks below need X86CpuidBrand to write all of its bytes.
    u8 brand[kX86BrandBytes];
    for (u32 code : {0x5101u, 0x5110u, 0x6210u, 0x6380u}) {
        LoadModel(code, false);
        // Read from the record and not through CPUID: these models have no extended leaves, so
        // 80000002h to 80000004h would return the highest basic leaf instead of the brand.
        X86CpuidBrand(g_x86Identity, brand);
        for (u8 b : brand) EXPECT_EQ(b, 0) << std::hex << code;
    }
    for (u32 code : {0x7511u, 0x7531u, 0x7551u}) {
        LoadModel(code, false);
        // EDX of 80000004h holds the last 4 of the 48 brand bytes, lowest first: three spaces
        // (20h) and the closing zero.
        EXPECT_EQ(Cpuid(0x80000004).edx, 0x00202020u) << std::hex << code;
    }
    LoadModel(0x7571, false);
    // Model 7571h is the contrast: its last four brand bytes are zero, so its text is not padded
    // with spaces to the end.
    EXPECT_EQ(Cpuid(0x80000004).edx, 0u);
}

}  // namespace
