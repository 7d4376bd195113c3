// The three-byte maps' decision table and checks: every (map, opcode,
// mandatory prefix) against a list written from the architecture manuals,
// the order of LOCK, feature, OSFXSR, EM and TS, the always-#UD encodings,
// the forms without control-register tests, RIP-relative operands before
// an immediate, the flag classes recorded.
#include "cpu/models/msr_groups.h"
#include "cpu/system/system.h"
#include "map38_3a_fixture.h"

namespace {

using namespace map38test;

enum : u8 { kNone = 1, k66 = 2, kF2 = 4 };

// (map 0 for 0F 38 or 1 for 0F 3A, opcode, classes) of every instruction
// there; all other slots are #UD.
struct Valid {
    u8 map, opcode, classes;
};
const Valid kValid[] = {
    // SSSE3
    {0, 0x00, kNone | k66}, {0, 0x01, kNone | k66}, {0, 0x02, kNone | k66}, {0, 0x03, kNone | k66},
    {0, 0x04, kNone | k66}, {0, 0x05, kNone | k66}, {0, 0x06, kNone | k66}, {0, 0x07, kNone | k66},
    {0, 0x08, kNone | k66}, {0, 0x09, kNone | k66}, {0, 0x0A, kNone | k66}, {0, 0x0B, kNone | k66},
    {0, 0x1C, kNone | k66}, {0, 0x1D, kNone | k66}, {0, 0x1E, kNone | k66}, {1, 0x0F, kNone | k66},
    // SSE4.1, SSE4.2 of 0F 38
    {0, 0x10, k66}, {0, 0x14, k66}, {0, 0x15, k66}, {0, 0x17, k66}, {0, 0x20, k66}, {0, 0x21, k66},
    {0, 0x22, k66}, {0, 0x23, k66}, {0, 0x24, k66}, {0, 0x25, k66}, {0, 0x28, k66}, {0, 0x29, k66},
    {0, 0x2A, k66}, {0, 0x2B, k66}, {0, 0x30, k66}, {0, 0x31, k66}, {0, 0x32, k66}, {0, 0x33, k66},
    {0, 0x34, k66}, {0, 0x35, k66}, {0, 0x37, k66}, {0, 0x38, k66}, {0, 0x39, k66}, {0, 0x3A, k66},
    {0, 0x3B, k66}, {0, 0x3C, k66}, {0, 0x3D, k66}, {0, 0x3E, k66}, {0, 0x3F, k66}, {0, 0x40, k66},
    {0, 0x41, k66},
    // MOVBE without F2/F3, CRC32 with F2 (66 is the operand size there)
    {0, 0xF0, kNone | k66 | kF2}, {0, 0xF1, kNone | k66 | kF2},
    // 0F 3A
    {1, 0x08, k66}, {1, 0x09, k66}, {1, 0x0A, k66}, {1, 0x0B, k66}, {1, 0x0C, k66}, {1, 0x0D, k66},
    {1, 0x0E, k66}, {1, 0x14, k66}, {1, 0x15, k66}, {1, 0x16, k66}, {1, 0x17, k66}, {1, 0x20, k66},
    {1, 0x21, k66}, {1, 0x22, k66}, {1, 0x40, k66}, {1, 0x41, k66}, {1, 0x42, k66}, {1, 0x44, k66},
    {1, 0x60, k66}, {1, 0x61, k66}, {1, 0x62, k66}, {1, 0x63, k66},
};

bool IsValid(u8 map, u8 opcode, u8 cls) {
    for (const Valid& v : kValid) {
        if (v.map == map && v.opcode == opcode) return (v.classes & cls) != 0;
    }
    return false;
}

class ThreeByteFrameTest : public ThreeByteTest {};

// With every feature reported, each slot either completes on a memory
// operand at [EBX] or raises #UD, as the list says. F3 and combinations
// of mandatory prefixes are #UD everywhere.
TEST_F(ThreeByteFrameTest, EverySlotOfBothMapsCompletesOrIsUndefinedAsTheManualsList) {
    EnterWithFeatures(Mode::Protected32);
    X86FeatureWords.leaf1Ecx |= kVmxBit;
    const std::pair<Bytes, u8> prefixes[] = {
        {{}, kNone}, {{0x66}, k66}, {{0xF2}, kF2}, {{0xF3}, 0}, {{0x66, 0xF3}, 0}, {{0xF2, 0xF3}, 0}, {{0x66, 0xF2}, 0},
    };
    u32 completed = 0;
    for (u8 map = 0; map < 2; ++map) {
        for (u32 opcode = 0; opcode < 256; ++opcode) {
            if (map == 0 && (opcode == 0x80 || opcode == 0x81)) continue;  // VMX operation: below
            for (const auto& [bytes, cls] : prefixes) {
                Bytes code(bytes);
                code.insert(code.end(), {0x0F, static_cast<u8>(map ? 0x3A : 0x38), static_cast<u8>(opcode), AtRbx(1)});
                if (map) code.push_back(0x01);
                Load(code);
                SetXmm(1, {});
                Put<u64>(kData, 0);
                Put<u64>(kData + 8, 0);
                Again();
                // 66 F2 with CRC32: F2 chooses, 66 is the operand size.
                const bool crcWithSize = map == 0 && (opcode == 0xF0 || opcode == 0xF1) && bytes.size() == 2 &&
                                         bytes[0] == 0x66 && bytes[1] == 0xF2;
                const bool valid = cls ? IsValid(map, static_cast<u8>(opcode), cls) : crcWithSize;
                ASSERT_EQ(Pending(), valid ? -1 : 6) << "map " << int(map) << " opcode " << std::hex << opcode
                                                     << " prefix class " << int(cls);
                if (valid) {
                    ASSERT_EQ(X86Rip, kCode + code.size()) << "map " << int(map) << " opcode " << std::hex << opcode << " prefix class " << int(cls);
                    ++completed;
                }
            }
        }
    }
    // The slots of the list above, and 66 F2 with CRC32's two.
    EXPECT_EQ(completed, 2u * 16 + 31 + 2 * 3 + 22 + 2);
}

struct CheckCase {
    const char* name;
    Bytes code;
    u32 clearEcx;  // CPUID.1:ECX bits reported clear
    u64 cr0Set, cr4Clear;
    i32 vector;
};

TEST_F(ThreeByteFrameTest, ChecksRunInTheArchitecturalOrder) {
    constexpr u64 EM = 4, TS = 8;
    const CheckCase cases[] = {
        {"PSHUFB xmm", Map38({0x66}, 0x00, {RegRm(1, 2)}), 0, 0, 0, -1},
        {"PSHUFB xmm without SSSE3", Map38({0x66}, 0x00, {RegRm(1, 2)}), kSsse3Bit, 0, 0, 6},
        {"PSHUFB mm without OSFXSR", Map38({}, 0x00, {RegRm(1, 2)}), 0, 0, kCr4Osfxsr, -1},
        {"PSHUFB xmm without OSFXSR", Map38({0x66}, 0x00, {RegRm(1, 2)}), 0, 0, kCr4Osfxsr, 6},
        {"PMADDUBSW mm without OSFXSR", Map38({}, 0x04, {RegRm(1, 2)}), 0, 0, kCr4Osfxsr, -1},
        {"LOCK PSHUFB xmm", Map38({0xF0, 0x66}, 0x00, {RegRm(1, 2)}), 0, 0, 0, 6},
        {"PSHUFB xmm with TS", Map38({0x66}, 0x00, {RegRm(1, 2)}), 0, TS, 0, 7},
        {"PSHUFB mm with TS", Map38({}, 0x00, {RegRm(1, 2)}), 0, TS, 0, 7},
        {"PSHUFB xmm with EM and TS", Map38({0x66}, 0x00, {RegRm(1, 2)}), 0, EM | TS, 0, 6},
        {"PSHUFB xmm with EM", Map38({0x66}, 0x00, {RegRm(1, 2)}), 0, EM, 0, 6},
        // The feature before TS.
        {"PTEST without SSE4.1, with TS", Map38({0x66}, 0x17, {RegRm(1, 2)}), kSse41Bit, TS, 0, 6},
        {"PCMPGTQ with SSE4.1 only", Map38({0x66}, 0x37, {RegRm(1, 2)}), kSse42Bit, 0, 0, 6},
        {"PCMPISTRI without SSE4.2", Map3A({0x66}, 0x63, {RegRm(1, 2), 0}), kSse42Bit, 0, 0, 6},
        {"PCMPESTRI with F3", Map3A({0xF3}, 0x61, {RegRm(1, 2), 0}), 0, 0, 0, 6},
        {"PCLMULQDQ without its bit", Map3A({0x66}, 0x44, {RegRm(1, 2), 0}), kPclmulBit, 0, 0, 6},
        {"ROUNDSD with TS", Map3A({0x66}, 0x0B, {RegRm(1, 2), 0}), 0, TS, 0, 7},
        // CRC32 and MOVBE test no control register.
        {"CRC32 with EM and TS", {0xF2, 0x0F, 0x38, 0xF0, RegRm(0, 1)}, 0, EM | TS, kCr4Osfxsr, -1},
        {"CRC32 without SSE4.2", {0xF2, 0x0F, 0x38, 0xF0, RegRm(0, 1)}, kSse42Bit, 0, 0, 6},
        {"LOCK CRC32", {0xF0, 0xF2, 0x0F, 0x38, 0xF0, RegRm(0, 1)}, 0, 0, 0, 6},
        {"CRC32 with F3", {0xF3, 0x0F, 0x38, 0xF1, RegRm(0, 1)}, 0, 0, 0, 6},
        {"MOVBE with TS", {0x0F, 0x38, 0xF0, 0x03}, 0, EM | TS, 0, -1},
        {"MOVBE without its bit", {0x0F, 0x38, 0xF0, 0x03}, kMovbeBit, 0, 0, 6},
        {"MOVNTDQA register form", Map38({0x66}, 0x2A, {RegRm(1, 2)}), 0, 0, 0, 6},
        {"AESENC with every feature", Map38({0x66}, 0xDC, {RegRm(1, 2)}), 0, 0, 0, 6},
        {"SHA1RNDS4", Map3A({}, 0xCC, {RegRm(1, 2), 0}), 0, 0, 0, 6},
        {"INVEPT outside VMX operation", Map38({0x66}, 0x80, {0x03}), 0, 0, 0, 6},
        {"INVEPT register form", Map38({0x66}, 0x80, {RegRm(0, 1)}), 0, 0, 0, 6},
        {"INVVPID without VMX", Map38({0x66}, 0x81, {0x03}), kVmxBit, 0, 0, 6},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        EnterWithFeatures(Mode::Protected32);
        X86FeatureWords.leaf1Ecx |= kVmxBit;
        X86FeatureWords.leaf1Ecx &= ~c.clearEcx;
        X86Cr0 |= c.cr0Set;
        X86Cr4 &= ~c.cr4Clear;
        SetXmm(1, {0x1111, 0x2222});
        Load(c.code);
        Again();
        EXPECT_EQ(Pending(), c.vector);
        // A refused form changed nothing.
        if (c.vector >= 0) {
            EXPECT_EQ(Xmm(1), (V128{0x1111, 0x2222}));
        }
        X86Cr0 &= ~(EM | TS);
    }
}

// RIP-relative operands end after the immediate of the 0F 3A forms, and
// 16-byte operands of MOVNTDQA need no alignment.
TEST_F(ThreeByteFrameTest, RipRelativeOperandsCountTheImmediateAndNoOperandIsAligned) {
    EnterWithFeatures(Mode::Long64);
    // PALIGNR XMM1, [RIP + 0x100], 4: the operand at the end of the
    // 11-byte instruction plus 0x100.
    const Bytes palignr = {0x66, 0x0F, 0x3A, 0x0F, 0x0D, 0x00, 0x01, 0x00, 0x00, 0x04};
    const u64 at = kCode + palignr.size() + 0x100;
    const V128 source = {0x0706050403020100, 0x0F0E0D0C0B0A0908};
    std::memcpy(machine->Ram() + at, &source, 16);
    SetXmm(1, {0x1716151413121110, 0x1F1E1D1C1B1A1918});
    Load(palignr);
    Again();
    ASSERT_TRUE(Completed());
    EXPECT_EQ(Xmm(1), (V128{0x0B0A090807060504, 0x131211100F0E0D0C}));
    // PEXTRD [RIP + 0x100], XMM1, 2 writes at the end of its instruction
    // plus 0x100; PINSRB XMM3, [RIP + 0x100], 5 reads there.
    const Bytes pextrd = {0x66, 0x0F, 0x3A, 0x16, 0x0D, 0x00, 0x01, 0x00, 0x00, 0x02};
    Load(pextrd);
    Again();
    ASSERT_TRUE(Completed());
    EXPECT_EQ(Get<u32>(kCode + pextrd.size() + 0x100), 0x0F0E0D0Cu);  // dword 2 of the PALIGNR result
    SetXmm(3, {});
    Load({0x66, 0x0F, 0x3A, 0x20, 0x1D, 0x00, 0x01, 0x00, 0x00, 0x05});
    Again();
    ASSERT_TRUE(Completed());
    EXPECT_EQ(Xmm(3), (V128{0x00000C0000000000, 0}));
    // MOVNTDQA XMM2, [RBX + 8].
    std::memcpy(machine->Ram() + kData + 8, &source, 16);
    Load(Map38({0x66}, 0x2A, {0x53, 0x08}));
    Again();
    ASSERT_TRUE(Completed());
    EXPECT_EQ(Xmm(2), source);
}

TEST_F(ThreeByteFrameTest, FormsRecordClassSevenAndTheStringComparesLeaveTheClass) {
    EnterWithFeatures(Mode::Protected32);
    CodeCacheEntry entry{};
    JitFlagClassRecording = 1;
    const std::pair<Bytes, u16> cases[] = {
        {Map38({0x66}, 0x00, {RegRm(1, 2)}), kFlagClassNoFlags},
        {Map38({}, 0x1C, {RegRm(1, 2)}), kFlagClassNoFlags},
        {Map3A({0x66}, 0x0E, {RegRm(1, 2), 0x0F}), kFlagClassNoFlags},
        {{0xF2, 0x0F, 0x38, 0xF1, RegRm(0, 1)}, kFlagClassNoFlags},
        // Class 0 from the instruction's start stays.
        {Map3A({0x66}, 0x63, {RegRm(1, 2), 0x0C}), 0},
        {Map3A({0x66}, 0x44, {RegRm(1, 2), 0x00}), 0},
    };
    for (const auto& [code, cls] : cases) {
        Load(code);
        entry.Flags = 0x4000 | 0x0042;
        JitCurEntry = &entry;
        JitFlagClassRecording = 1;
        Again();
        ASSERT_TRUE(Completed());
        EXPECT_EQ(entry.Flags, cls | 0x0042);
    }
    JitCurEntry = nullptr;
}

// A faulting memory operand leaves the destination as it was; the MMX
// form's transition stays made.
TEST_F(ThreeByteFrameTest, AFaultingOperandLeavesTheDestination) {
    EnterWithFeatures(Mode::Paged32);
    X86Gpr[kRegRbx] = guest::kMappedBytes - 2;
    const Bytes forms[] = {Map38({}, 0x04, {0x03}), Map38({0x66}, 0x04, {0x03}), Map3A({0x66}, 0x0F, {0x03, 0x04}),
                           Map3A({0x66}, 0x22, {0x03, 0x01}), {0xF2, 0x0F, 0x38, 0xF1, 0x03}};
    for (const Bytes& code : forms) {
        X86SaveGuestFpuState();
        X87SetImageWord(kX87ImageTag, 0xFFFF);
        SetMmx(0, 0x1122334455667788);
        SetXmm(0, {0x1111, 0x2222});
        X86Gpr[kRegRax] = 0x0123456789ABCDEF;
        Load(code);
        Again();
        EXPECT_EQ(Pending(), 14);
        EXPECT_EQ(Mmx(0), 0x1122334455667788u);
        EXPECT_EQ(Xmm(0), (V128{0x1111, 0x2222}));
        EXPECT_EQ(X86Gpr[kRegRax], 0x0123456789ABCDEFu);
        EXPECT_EQ(ImageWord(kX87ImageTag), code[0] == 0x0F ? 0 : 0xFFFF);
    }
}

// In VMX root operation: VMsucceed at CPL 0 (the status flags cleared),
// #GP(0) at CPL 3; a register operand is #UD before those checks; a
// descriptor that faults is raised first.
TEST_F(ThreeByteFrameTest, InveptAndInvvpidInVmxOperation) {
    Enter(Mode::Paged32);
    X86FeatureWords.leaf1Ecx |= kVmxBit;
    ASSERT_TRUE(X86WriteCr0(static_cast<u32>(X86Cr0) | 0x20, 0));
    ASSERT_TRUE(X86WriteCr4(static_cast<u32>(X86Cr4) | 0x2000, 0));
    constexpr u32 kRegion = 0x5000;
    Put<u32>(kRegion, static_cast<u32>(X86Msr.vmxBasic) & 0x7FFFFFFF);
    Put<u64>(kData, kRegion);
    Load({0xF3, 0x0F, 0xC7, 0x33});  // VMXON [EBX]
    Again();
    ASSERT_TRUE(Completed());
    X86Msr.vmxProcbasedCtls2 |= (1ull << 33) | (1ull << 37);
    X86Msr.vmxEptVpidCap |= (1ull << 20) | (1ull << 32);
    for (u8 opcode : {0x80, 0x81}) {
        SCOPED_TRACE(opcode);
        X86Gpr[kRegRax] = 1;
        Load(Map38({0x66}, opcode, {0x03}));  // [EBX], type in EAX
        X86Rflags = 0x0202 | 0x08D5;
        Again();
        ASSERT_TRUE(Completed());
        EXPECT_EQ(X86Rflags, 0x0202u);
        Load(Map38({0x66}, opcode, {0xC0}));
        Again();
        EXPECT_EQ(Pending(), 6);
        // The descriptor past the mapped memory: #PF before the CPL test.
        X86Cpl = 3;
        X86Gpr[kRegRbx] = guest::kMappedBytes - 8;
        Load(Map38({0x66}, opcode, {0x03}));
        Again();
        EXPECT_EQ(Pending(), 14);
        X86Gpr[kRegRbx] = kData;
        Again();
        EXPECT_EQ(Pending(), 13);
        X86Cpl = 0;
    }
}

}  // namespace
