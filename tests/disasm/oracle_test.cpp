// Lengths and mnemonics against GNU objdump and ndisasm: every one-byte
// opcode with every ModRM byte, SIB and displacement bytes from a small set
// and a rotating prefix set, one case per 32-byte slot padded with NOPs.
// Where the disassembler succeeds, each oracle must take the same bytes and
// name the same instruction; what both refuse must not succeed.
#include <cstdio>
#include <map>

#include "slots.h"

namespace dasm_test {
namespace {

// Opcodes the slot generator leaves to others: prefixes, the maps of the
// next stage, VEX starts, and the forms the CPU runs differently from
// objdump (F1 takes a byte, D6 and 9B are the CPU's own).
bool Skipped(u8 op, Mode mode) {
    switch (op) {
    case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65: case 0x66: case 0x67:
    case 0xF0: case 0xF2: case 0xF3: case 0x0F: case 0xC4: case 0xC5: case 0xD6: case 0xF1: case 0x9B:
    case 0x62:  // EVEX as objdump reads it with a register operand
        return true;
    default: break;
    }
    if (op >= 0xD8 && op <= 0xDF) return true;
    if (mode == Mode::Long64 && (op & 0xF0) == 0x40) return true;
    return false;
}

const ModeCase kModes[] = {
    {Mode::Real, "i8086", 16, {{}, {0x66}, {0x67}, {0x26}, {0xF3}, {0x66, 0x67}, {0x2E}, {0xF2}}},
    {Mode::Flat32, "i386", 32, {{}, {0x66}, {0x67}, {0x64}, {0xF2}, {0x66, 0x67}, {0x26}, {0xF3}}},
    {Mode::Compat, "i386", 32, {{}, {0x66}, {0x67}}},
    {Mode::Long64,
     "i386:x86-64",
     64,
     {{}, {0x66}, {0x67}, {0x40}, {0x41}, {0x48}, {0x4C}, {0x41, 0x49}, {0x48, 0x66}, {0x66, 0x48}, {0x64}}},
};

// Every opcode the generator keeps with every ModRM byte, a SIB byte and
// fill bytes from small sets and the mode's rotating prefixes, one case per
// slot.
std::vector<u8> SlotImage(const ModeCase& m, u32& cases) {
    static constexpr u8 kSib[8] = {0x00, 0x04, 0x05, 0x20, 0x24, 0x25, 0x65, 0xE5};
    static constexpr u8 kFill[4] = {0x00, 0x7F, 0x80, 0xFF};
    std::vector<u8> image;
    cases = 0;
    for (u32 op = 0; op < 256; ++op) {
        if (Skipped(static_cast<u8>(op), m.mode)) continue;
        for (u32 modrm = 0; modrm < 256; ++modrm) {
            Bytes slot = m.prefixes[cases % m.prefixes.size()];
            slot.insert(slot.end(), {static_cast<u8>(op), static_cast<u8>(modrm), kSib[cases % 8]});
            AddSlot(image, slot, kFill[(cases / 8) % 4]);
            ++cases;
        }
    }
    return image;
}

class DasmOracle : public DasmFixture {
protected:
    // The mode entered with small registers, so that most memory operands
    // resolve into RAM, and its slot image.
    std::vector<u8> Prepare(const ModeCase& m, u32& cases) {
        Enter(m.mode);
        checkRam = false;
        SmallGprs();
        return SlotImage(m, cases);
    }
    // Every slot disassembled in turn: check(offset, slot, outcome), until
    // 4000 failures or a fatal one.
    template <typename Check>
    void EachSlot(const std::vector<u8>& image, u32 cases, const u32& failures, Check check) {
        for (u32 i = 0; i < cases && failures < 4000 && !HasFatalFailure(); ++i) {
            const Bytes slot(image.begin() + i * kSlot, image.begin() + (i + 1) * kSlot);
            Place(slot, 0x2000);
            check(i * kSlot, slot, Disassemble());
        }
    }
};

TEST_F(DasmOracle, AgreesWithObjdump) {
    if (!HaveObjdump()) GTEST_SKIP() << "objdump (binutils) not installed";
    for (const ModeCase& m : kModes) {
        SCOPED_TRACE(ModeName(m.mode));
        u32 cases = 0;
        const std::vector<u8> image = Prepare(m, cases);
        const std::map<u32, Decoded> theirs = RunObjdump(image, m.machine);
        ASSERT_FALSE(theirs.empty()) << "objdump gave no listing";
        OracleTally t;
        EachSlot(image, cases, t.failures, [&](u32 offset, const Bytes& slot, const Outcome& o) {
            if (Is66NearBranch(slot, m.mode) && !X86IsAmdModel()) {
                ++t.branches;
                return;
            }
            CompareWithObjdump(theirs, offset, slot, o, t);
        });
        if (HasFatalFailure()) return;
        EXPECT_GT(t.compared, cases / 2) << "too few decodes to compare";
        std::printf("[ oracle ] %s: %u cases, %u compared, %u refused by both\n", ModeName(m.mode), cases, t.compared,
                    t.refused);
    }
}

TEST_F(DasmOracle, AgreesWithNdisasm) {
    if (!HaveNdisasm()) GTEST_SKIP() << "ndisasm (nasm) not installed";
    if (!HaveObjdump()) GTEST_SKIP() << "objdump (binutils) not installed";
    for (const ModeCase& m : kModes) {
        SCOPED_TRACE(ModeName(m.mode));
        u32 cases = 0;
        const std::vector<u8> image = Prepare(m, cases);
        const std::map<u32, Decoded> nd = RunNdisasm(image, m.bits);
        const std::map<u32, Decoded> od = RunObjdump(image, m.machine);
        ASSERT_FALSE(nd.empty()) << "ndisasm gave no listing";
        OracleTally t;
        EachSlot(image, cases, t.failures, [&](u32 offset, const Bytes& slot, const Outcome& o) {
            CompareWithNdisasm(nd, od, offset, slot, o, Is66NearBranch(slot, m.mode) && X86IsAmdModel(), t);
        });
        if (HasFatalFailure()) return;
        EXPECT_GT(t.compared, cases / 2) << "too few decodes to compare";
        std::printf("[ ndisasm ] %s: %u cases, %u compared, %u 66h branches, %u refused by ndisasm alone\n",
                    ModeName(m.mode), cases, t.compared, t.branches, t.refused);
    }
}

}  // namespace
}  // namespace dasm_test
