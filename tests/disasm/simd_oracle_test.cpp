// The 0F 10-FE map against GNU objdump and ndisasm: every covered opcode
// under each prefix class the instruction set gives it, with every ModRM
// byte, SIB bytes from a small set and, in turn, no further prefix, 67h or
// a REX prefix, one case per 32-byte slot padded with NOPs, in 16-, 32- and
// 64-bit code on the most featured Intel and AMD models. Where the
// disassembler succeeds, each oracle takes the same bytes and names the
// same instruction; what both refuse (the register-only forms given
// memory among them) never succeeds.
#include <cstdio>
#include <map>

#include "cpu/models/catalogue.h"
#include "simd_classes.h"
#include "slots.h"

namespace dasm_test {
namespace {

constexpr u32 kKabyLake = 0x7D90, kZen = 0x8111;

const ModeCase kModes[] = {
    {Mode::Real, "i8086", 16, {{}, {0x67}}},
    {Mode::Flat32, "i386", 32, {{}, {0x67}}},
    {Mode::Long64, "i386:x86-64", 64, {{}, {0x67}, {0x40}, {0x41}, {0x44}, {0x45}, {0x48}, {0x4C}, {0x49}, {0x4F}}},
};

// One slot per case of the sweep.
std::vector<u8> SlotImage(const ModeCase& m, u32& cases) {
    std::vector<u8> image;
    cases = 0;
    SweepSimdMap(m.prefixes, [&](const Bytes& code, u8 fill) {
        AddSlot(image, code, fill);
        ++cases;
    });
    return image;
}

// The memory forms of group 15 under F3h: the processor ignores the
// prefix (FXSAVE and the others), where both listers read other
// instructions (PTWRITE and the shadow-stack forms); the processor decides.
bool Group15IgnoresF3(const Bytes& slot) {
    size_t i = 0;
    bool f3 = false;
    for (; i < slot.size() && (slot[i] == 0xF3 || slot[i] == 0x67 || (slot[i] & 0xF0) == 0x40); ++i) f3 |= slot[i] == 0xF3;
    return f3 && i + 2 < slot.size() && slot[i] == 0x0F && slot[i + 1] == 0xAE && slot[i + 2] < 0xC0;
}

// The fences with an rm field other than 0: the processor runs them (the
// field is ignored), where objdump refuses; the processor decides.
bool FenceWithRm(const Bytes& slot) {
    size_t i = 0;
    for (; i < slot.size() && (slot[i] == 0x66 || slot[i] == 0x67 || (slot[i] & 0xF0) == 0x40); ++i) {
    }
    return i + 2 < slot.size() && slot[i] == 0x0F && slot[i + 1] == 0xAE && slot[i + 2] >= 0xE8 && (slot[i + 2] & 7);
}

// POPCNT under 67h: ndisasm reads the IA-64 JMPE with a displacement; the
// processor and objdump take POPCNT.
bool NdisasmJmpe(const Bytes& slot) {
    size_t i = 0;
    bool a67 = false;
    for (; i < slot.size() && (slot[i] == 0xF3 || slot[i] == 0x67 || (slot[i] & 0xF0) == 0x40); ++i) a67 |= slot[i] == 0x67;
    return a67 && i + 1 < slot.size() && slot[i] == 0x0F && slot[i + 1] == 0xB8;
}

// ndisasm's Cyrix extended-MMX names for some 0F 5x bytes under REX in
// 64-bit code; the processor and objdump take the SSE forms.
bool CyrixName(const std::map<u32, Decoded>& nd, u32 offset) {
    static const char* const kNames[] = {"paddsiw", "psubsiw", "pmagw",  "pmulhrwc", "pmulhriw", "paveb",
                                         "pdistib", "pmachriw", "pmvzb", "pmvnzb",   "pmvlzb",   "pmvgezb"};
    const auto it = nd.find(offset);
    if (it == nd.end()) return false;
    for (const char* n : kNames) {
        if (it->second.mnemonic == n) return true;
    }
    return false;
}

class DasmSimdOracle : public DasmFixture {
protected:
    void TearDown() override { CpuModelCode = kX86DefaultModelCode; }
    template <typename Check>
    void EachSlot(const ModeCase& m, const std::vector<u8>& image, u32 cases, const u32& failures, Check check) {
        for (const u32 model : {kKabyLake, kZen}) {
            CpuModelCode = model;
            Enter(m.mode);
            checkRam = false;
            FilteredFeaturesOn();
            SmallGprs();
            for (u32 i = 0; i < cases && failures < 400 && !HasFatalFailure(); ++i) {
                const Bytes slot(image.begin() + i * kSlot, image.begin() + (i + 1) * kSlot);
                Place(slot, 0x2000);
                const Outcome o = Disassemble();
                if (Group15IgnoresF3(slot) || FenceWithRm(slot)) continue;
                check(i * kSlot, slot, o);
            }
        }
    }
};

TEST_F(DasmSimdOracle, AgreesWithObjdump) {
    if (!HaveObjdump()) GTEST_SKIP() << "objdump (binutils) not installed";
    for (const ModeCase& m : kModes) {
        SCOPED_TRACE(ModeName(m.mode));
        u32 cases = 0;
        const std::vector<u8> image = SlotImage(m, cases);
        const std::map<u32, Decoded> theirs = RunObjdump(image, m.machine);
        ASSERT_FALSE(theirs.empty()) << "objdump gave no listing";
        OracleTally t;
        EachSlot(m, image, cases, t.failures, [&](u32 offset, const Bytes& slot, const Outcome& o) {
            CompareWithObjdump(theirs, offset, slot, o, t);
        });
        if (HasFatalFailure()) return;
        EXPECT_GT(t.compared, cases) << "too few decodes to compare";
        std::printf("[ oracle ] %s: %u cases on two models, %u compared, %u refused by both\n", ModeName(m.mode),
                    cases, t.compared, t.refused);
    }
}

TEST_F(DasmSimdOracle, AgreesWithNdisasm) {
    if (!HaveNdisasm()) GTEST_SKIP() << "ndisasm (nasm) not installed";
    if (!HaveObjdump()) GTEST_SKIP() << "objdump (binutils) not installed";
    for (const ModeCase& m : kModes) {
        SCOPED_TRACE(ModeName(m.mode));
        u32 cases = 0;
        const std::vector<u8> image = SlotImage(m, cases);
        const std::map<u32, Decoded> nd = RunNdisasm(image, m.bits);
        const std::map<u32, Decoded> od = RunObjdump(image, m.machine);
        ASSERT_FALSE(nd.empty()) << "ndisasm gave no listing";
        OracleTally t;
        EachSlot(m, image, cases, t.failures, [&](u32 offset, const Bytes& slot, const Outcome& o) {
            if (!NdisasmJmpe(slot) && !CyrixName(nd, offset)) CompareWithNdisasm(nd, od, offset, slot, o, false, t);
        });
        if (HasFatalFailure()) return;
        std::printf("[ ndisasm ] %s: %u cases on two models, %u compared, %u refused by ndisasm alone\n",
                    ModeName(m.mode), cases, t.compared, t.refused);
    }
}

}  // namespace
}  // namespace dasm_test
