// The 0F map and the VEX moves against GNU objdump and ndisasm: every
// second byte this map decodes itself with every ModRM byte, SIB and fill
// bytes from small sets and a rotating prefix set, and the VEX prefixes
// over the moves' opcodes, one case per 32-byte slot padded with NOPs, on
// the most featured Intel and AMD models with the filtered features on.
// Where the disassembler succeeds, each oracle takes the same bytes and
// names the same instruction; what both refuse never succeeds.
#include <cstdio>
#include <map>

#include "cpu/models/catalogue.h"
#include "slots.h"

namespace dasm_test {
namespace {

constexpr u32 kKabyLake = 0x7D90, kZen = 0x8111;

// The second bytes this map decodes without the SIMD map.
constexpr u8 kSecond[] = {0x00, 0x01, 0x02, 0x03, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0B, 0x0D, 0x0E, 0x20, 0x21,
                          0x22, 0x23, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x78, 0x79, 0x80, 0x83, 0x84, 0x8F,
                          0x90, 0x94, 0x97, 0x9E, 0x9F, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA8, 0xA9, 0xAB,
                          0xAC, 0xAD, 0xAF, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xBA, 0xBB, 0xBC,
                          0xBD, 0xBE, 0xBF, 0xC0, 0xC1, 0xC7, 0xC8, 0xCB, 0xCF};

const ModeCase kModes[] = {
    {Mode::Real, "i8086", 16, {{}, {0x66}, {0x67}, {0x26}, {0xF3}, {0x66, 0x67}, {0xF2}, {0xF0}}},
    {Mode::Flat32, "i386", 32, {{}, {0x66}, {0x67}, {0x64}, {0xF2}, {0x66, 0x67}, {0xF3}, {0xF0}}},
    {Mode::Compat, "i386", 32, {{}, {0x66}, {0x67}, {0xF3}}},
    {Mode::Long64,
     "i386:x86-64",
     64,
     {{}, {0x66}, {0x67}, {0x40}, {0x41}, {0x48}, {0x4C}, {0x41, 0x49}, {0x48, 0x66}, {0x66, 0x48}, {0x64}, {0xF3}}},
};

std::vector<u8> SlotImage(const ModeCase& m, u32& cases) {
    static constexpr u8 kSib[8] = {0x00, 0x04, 0x05, 0x20, 0x24, 0x25, 0x65, 0xE5};
    static constexpr u8 kFill[4] = {0x00, 0x7F, 0x80, 0xFF};
    std::vector<u8> image;
    cases = 0;
    auto add = [&](const Bytes& slot) {
        AddSlot(image, slot, kFill[(cases / 8) % 4]);
        ++cases;
    };
    for (u8 op : kSecond) {
        for (u32 modrm = 0; modrm < 256; ++modrm) {
            Bytes slot = m.prefixes[cases % m.prefixes.size()];
            slot.insert(slot.end(), {0x0F, op, static_cast<u8>(modrm), kSib[cases % 8]});
            add(slot);
        }
    }
    // VEX: C5 with pp 66/F3 and R both ways, C4 map 1 with W both ways.
    static constexpr u8 kVex2[] = {0xF9, 0xFA, 0x79, 0x7A, 0xF8, 0xFD};
    static constexpr u8 kVex3[][2] = {{0xE1, 0xF9}, {0xE1, 0x79}, {0x61, 0xF9}, {0xC1, 0xFA}, {0xE2, 0xF9}};
    for (u8 op : {0x7E, 0xD6}) {
        for (u32 modrm = 0; modrm < 256; ++modrm) {
            const u32 k = cases;
            if (m.mode != Mode::Long64 && (k & 1)) {
                // Outside 64-bit code only payloads with both top bits set are VEX.
                add({0xC5, kVex2[k % 2 == 0 ? 0 : 1], op, static_cast<u8>(modrm), kSib[k % 8]});
            } else if (k & 1) {
                add({0xC5, kVex2[k % 6], op, static_cast<u8>(modrm), kSib[k % 8]});
            } else {
                const auto& p = kVex3[(k / 2) % 5];
                if (m.mode != Mode::Long64 && (p[0] & 0xC0) != 0xC0) {
                    add({0xC4, 0xE1, p[1], op, static_cast<u8>(modrm), kSib[k % 8]});
                } else {
                    add({0xC4, p[0], p[1], op, static_cast<u8>(modrm), kSib[k % 8]});
                }
            }
        }
    }
    return image;
}

// VMREAD and VMWRITE under 66h, F2h or F3h: the processor runs them on an
// Intel model, where objdump reads the AMD EXTRQ and INSERTQ or refuses and
// ndisasm reads Cyrix forms; the processor decides (the length test).
bool VmxUnderMandatoryPrefix(const Bytes& slot) {
    size_t i = 0;
    bool mandatory = false;
    for (; i < slot.size() && (slot[i] == 0x66 || slot[i] == 0x67 || slot[i] == 0xF2 || slot[i] == 0xF3 ||
                               slot[i] == 0x26 || slot[i] == 0x64 || slot[i] == 0xF0 || (slot[i] & 0xF0) == 0x40);
         ++i) {
        mandatory |= slot[i] == 0x66 || slot[i] == 0xF2 || slot[i] == 0xF3;
    }
    return mandatory && i + 1 < slot.size() && slot[i] == 0x0F && (slot[i + 1] == 0x78 || slot[i + 1] == 0x79);
}

class DasmTwoByteOracle : public DasmFixture {
protected:
    void TearDown() override { CpuModelCode = kX86DefaultModelCode; }
    void Open(Mode mode, u32 model) {
        CpuModelCode = model;
        Enter(mode);
        checkRam = false;
        FilteredFeaturesOn();
        SmallGprs();
    }
    // Every slot on both models: check(offset, slot, outcome).
    template <typename Check>
    void EachSlot(const ModeCase& m, const std::vector<u8>& image, u32 cases, const u32& failures, Check check) {
        for (const u32 model : {kKabyLake, kZen}) {
            Open(m.mode, model);
            for (u32 i = 0; i < cases && failures < 400 && !HasFatalFailure(); ++i) {
                const Bytes slot(image.begin() + i * kSlot, image.begin() + (i + 1) * kSlot);
                Place(slot, 0x2000);
                const Outcome o = Disassemble();
                if (model == kKabyLake && VmxUnderMandatoryPrefix(slot)) continue;
                check(i * kSlot, slot, o);
            }
        }
    }
};

TEST_F(DasmTwoByteOracle, AgreesWithObjdump) {
    if (!HaveObjdump()) GTEST_SKIP() << "objdump (binutils) not installed";
    for (const ModeCase& m : kModes) {
        SCOPED_TRACE(ModeName(m.mode));
        u32 cases = 0;
        const std::vector<u8> image = SlotImage(m, cases);
        const std::map<u32, Decoded> theirs = RunObjdump(image, m.machine);
        ASSERT_FALSE(theirs.empty()) << "objdump gave no listing";
        OracleTally t;
        EachSlot(m, image, cases, t.failures, [&](u32 offset, const Bytes& slot, const Outcome& o) {
            if (Is66NearBranch(slot, m.mode) && !X86IsAmdModel()) {
                ++t.branches;
                return;
            }
            CompareWithObjdump(theirs, offset, slot, o, t);
        });
        if (HasFatalFailure()) return;
        EXPECT_GT(t.compared, cases / 4) << "too few decodes to compare";
        std::printf("[ oracle ] %s: %u cases on two models, %u compared, %u refused by both\n", ModeName(m.mode),
                    cases, t.compared, t.refused);
    }
}

TEST_F(DasmTwoByteOracle, AgreesWithNdisasm) {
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
            CompareWithNdisasm(nd, od, offset, slot, o, Is66NearBranch(slot, m.mode) && X86IsAmdModel(), t);
        });
        if (HasFatalFailure()) return;
        std::printf("[ ndisasm ] %s: %u cases on two models, %u compared, %u 66h branches, %u refused by ndisasm "
                    "alone\n",
                    ModeName(m.mode), cases, t.compared, t.branches, t.refused);
    }
}

}  // namespace
}  // namespace dasm_test
