#include "cpu/core/segments.h"

#include <gtest/gtest.h>

#include <cstring>

#include "cpu/core/caches.h"
#include "cpu/core/model_hooks.h"
#include "cpu_fixture.h"

namespace {

using SegmentTest = CpuFixture;

struct DecodeCase {
    const char* name;
    u8 raw[8];
    i32 longFlag;  // before
    u32 attributes;
    u64 base;
    u32 limit, lower, upper;
    u8 dpl;
    u16 gateSelector;
    u8 gateParamBytes;
    i32 longFlagAfter;
    bool roundTrip;  // encoding the result gives raw again
};

TEST_F(SegmentTest, DescriptorsDecodeAndEncode) {
    const DecodeCase cases[] = {
        {"flat 32-bit code", {0xFF, 0xFF, 0, 0, 0, 0x9B, 0xCF, 0}, 0, 0x1C046, 0, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0, 0, 0, 0,
         true},
        {"L ignored outside long mode", {0xFF, 0xFF, 0, 0, 0, 0x9B, 0xAF, 0}, 0, 0x14046, 0, 0xFFFFFFFF, 0,
         0xFFFFFFFF, 0, 0, 0, 0, false},
        {"L in long mode: flat 64-bit", {0xFF, 0x0F, 0x78, 0x56, 0x34, 0x9B, 0xAF, 0x12}, -1, 0x4C046, 0, 0xFFFFFFFF,
         0, 0xFFFFFFFF, 0, 0, 0, 1, false},
        {"no L in long mode: compatibility", {0xFF, 0xFF, 0, 0, 0, 0x9B, 0xCF, 0}, 1, 0x1C046, 0, 0xFFFFFFFF, 0,
         0xFFFFFFFF, 0, 0, 0, -1, true},
        {"conforming execute-only code", {0xFF, 0xFF, 0, 0, 0x01, 0x9C, 0x00, 0}, 0, 0x4048, 0x10000, 0xFFFF, 0,
         0xFFFF, 0, 0, 0, 0, true},
        {"16-bit expand-down limit 0FFF", {0xFF, 0x0F, 0, 0, 0x02, 0x97, 0, 0}, 0, 0x4037, 0x20000, 0xFFF, 0x1000,
         0xFFFF, 0, 0, 0, 0, true},
        {"16-bit expand-down limit FFFF: no offset", {0xFF, 0xFF, 0, 0, 0, 0x97, 0, 0}, 0, 0x4037, 0, 0xFFFF, 0x10000,
         0xFFFF, 0, 0, 0, 0, true},
        {"32-bit expand-down limit FFFF", {0xFF, 0xFF, 0, 0, 0, 0x97, 0x40, 0}, 0, 0xC037, 0, 0xFFFF, 0x10000,
         0xFFFFFFFF, 0, 0, 0, 0, true},
        {"32-bit expand-down, 4 GB limit: no offset", {0xFF, 0xFF, 0, 0, 0, 0x97, 0xCF, 0}, 0, 0x1C037, 0, 0xFFFFFFFF,
         0xFFFFFFFF, 0, 0, 0, 0, 0, true},
        {"read-only data DPL 3, 4 KB granules", {0x01, 0x00, 0x00, 0x10, 0x00, 0xF0, 0x80, 0x00}, 0, 0x14024, 0x1000,
         0x1FFF, 0, 0x1FFF, 3, 0, 0, 0, true},
        {"16-bit TSS", {0x2B, 0x00, 0x45, 0x23, 0x01, 0x81, 0, 0}, 0, 0x4285, 0x12345, 0x2B, 0, 0x2B, 0, 0, 0, 0, true},
        {"LDT", {0xFF, 0x00, 0x00, 0x00, 0x08, 0x82, 0, 0}, 0, 0x4185, 0x80000, 0xFF, 0, 0xFF, 0, 0, 0, 0, true},
        {"busy 16-bit TSS", {0x2B, 0x00, 0, 0, 0, 0x83, 0, 0}, 0, 0x24285, 0, 0x2B, 0, 0x2B, 0, 0, 0, 0, true},
        {"16-bit call gate", {0x34, 0x12, 0x08, 0x00, 0x03, 0xE4, 0, 0}, 0, 0x4885, 0, 0, 0x1234, 0, 3, 0x8, 6, 0,
         true},
        {"task gate", {0, 0, 0x28, 0x00, 0, 0x85, 0, 0}, 0, 0x4485, 0, 0, 0, 0, 0, 0x28, 0, 0, true},
        {"16-bit interrupt gate", {0x78, 0x56, 0x10, 0x00, 0, 0x86, 0, 0}, 0, 0x6085, 0, 0, 0x5678, 0, 0, 0x10, 0, 0,
         true},
        {"16-bit trap gate", {0x78, 0x56, 0x10, 0x00, 0, 0x87, 0, 0}, 0, 0x5085, 0, 0, 0x5678, 0, 0, 0x10, 0, 0, true},
        {"32-bit TSS", {0x67, 0x00, 0xEF, 0xCD, 0xAB, 0x89, 0, 0}, 0, 0xC285, 0xABCDEF, 0x67, 0, 0x67, 0, 0, 0, 0,
         true},
        {"busy 32-bit TSS, 4 KB granules", {0x00, 0x00, 0, 0, 0, 0x8B, 0x80, 0}, 0, 0x3C285, 0, 0xFFF, 0, 0xFFF, 0,
         0, 0, 0, true},
        {"32-bit call gate, count bits 0-4 only", {0x78, 0x56, 0x18, 0x00, 0x22, 0x8C, 0x34, 0x12}, 0, 0xC885, 0, 0,
         0x12345678, 0, 0, 0x18, 8, 0, false},
        {"32-bit interrupt gate", {0x78, 0x56, 0x18, 0x00, 0, 0x8E, 0x34, 0x12}, 0, 0xE085, 0, 0, 0x12345678, 0, 0,
         0x18, 0, 0, true},
        {"32-bit trap gate", {0x78, 0x56, 0x18, 0x00, 0, 0xEF, 0x34, 0x12}, 0, 0xD085, 0, 0, 0x12345678, 0, 3, 0x18,
         0, 0, true},
        {"undefined type 8", {0xFF, 0x00, 0x00, 0x00, 0x01, 0x88, 0, 0}, 0, 0x4085, 0x10000, 0xFF, 0, 0xFF, 0, 0, 0, 0,
         false},
        {"undefined type 13", {0xFF, 0x00, 0, 0, 0, 0x8D, 0, 0}, 0, 0x4085, 0, 0xFF, 0, 0xFF, 0, 0, 0, 0, false},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        X86SegmentRegister s{};
        std::memcpy(s.RawDescriptor, c.raw, 8);
        i32 flag = c.longFlag;
        X86DecodeDescriptor(s, &flag);
        EXPECT_EQ(s.Attributes, c.attributes);
        EXPECT_EQ(s.Base, c.base);
        EXPECT_EQ(s.Limit, c.limit);
        EXPECT_EQ(s.LowerBound, c.lower);
        EXPECT_EQ(s.UpperBound, c.upper);
        EXPECT_EQ(s.Dpl, c.dpl);
        EXPECT_EQ(s.GateSelector, c.gateSelector);
        EXPECT_EQ(s.GateParamBytes, c.gateParamBytes);
        EXPECT_EQ(flag, c.longFlagAfter);
        if (c.roundTrip) {
            X86SegmentRegister encoded = s;
            X86EncodeDescriptor(encoded);
            EXPECT_EQ(std::memcmp(encoded.RawDescriptor, c.raw, 8), 0);
            EXPECT_EQ(encoded.Attributes, s.Attributes);
            EXPECT_EQ(encoded.LowerBound, s.LowerBound);
            EXPECT_EQ(encoded.UpperBound, s.UpperBound);
        }
    }
}

TEST_F(SegmentTest, EncodingANotPresentOrA64BitSegment) {
    X86SegmentRegister s{};
    s.Attributes = kSegData | kSegWritable | kSegAccessed;
    s.Dpl = 2;
    s.Base = 0x123456;
    s.Limit = 0xFFFF;
    X86EncodeDescriptor(s);
    const u8 notPresent[8] = {0, 0, 0, 0, 0, 0x53, 0, 0};
    EXPECT_EQ(std::memcmp(s.RawDescriptor, notPresent, 8), 0);
    EXPECT_EQ(s.LowerBound, 0xFFFFFFFFu);
    EXPECT_EQ(s.UpperBound, 0u);
    EXPECT_EQ(s.Attributes & kSegReadable, kSegReadable) << "data is always readable";
    // A 64-bit code segment is written with L and without D.
    s = {};
    s.Attributes = kSegPresent | kSegCode | kSegReadable | kSegBig | kSegLong;
    s.Limit = 0xFFFFFFFF;
    X86EncodeDescriptor(s);
    const u8 longCode[8] = {0xFF, 0xFF, 0, 0, 0, 0x9A, 0x2F, 0};
    EXPECT_EQ(std::memcmp(s.RawDescriptor, longCode, 8), 0);
}

TEST_F(SegmentTest, TemporariesDecodeIntoTheirOwnLongModeFlag) {
    X86LongSubMode = -1;
    X86LongModeEntered = 0;
    X86Gpr[kRegRax] = 0x1122334455667788;
    const u8 longCode[8] = {0xFF, 0xFF, 0, 0, 0, 0x9B, 0xAF, 0};
    X86SegmentRegister temporary{};
    std::memcpy(temporary.RawDescriptor, longCode, 8);
    i32 local = X86LongSubMode;
    X86DecodeDescriptor(temporary, &local);
    EXPECT_EQ(local, 1);
    EXPECT_EQ(X86LongSubMode, -1);
    EXPECT_EQ(X86LongModeEntered, 0);
    EXPECT_EQ(X86Gpr[kRegRax], 0x1122334455667788u);
    // Without a flag the L bit means nothing.
    X86DecodeDescriptor(temporary, nullptr);
    EXPECT_EQ(temporary.Attributes & kSegLong, 0u);
    // The commit of CS enters 64-bit code.
    std::memcpy(X86SegCs.RawDescriptor, longCode, 8);
    X86DecodeDescriptor(X86SegCs, &X86LongSubMode);
    EXPECT_EQ(X86LongSubMode, 1);
    EXPECT_EQ(X86LongModeEntered, 1);
    EXPECT_EQ(X86Gpr[kRegRax], 0x55667788u);
}

TEST_F(SegmentTest, PageCacheKindsAreDerivedNeverCopied) {
    struct Case {
        const char* name;
        X86SegmentRegister* target;
        u64 base;
        u32 mode;
        i32 subMode;
        u32 attributes;
        u16 sourceKind;  // what the prepared object carries
        u16 kind;
    };
    X86SegmentRegister temporary{};
    const u32 data = kSegPresent | kSegData | kSegReadable | kSegWritable;
    const u32 code = kSegPresent | kSegCode | kSegReadable | kSegBig;
    const Case cases[] = {
        {"DS at a 1 KB boundary", &X86SegDs, 0x12000, 1, 0, data, 0, kSegNumberDs},
        {"DS off a 1 KB boundary", &X86SegDs, 0x12345, 1, 0, data, kSegNumberDs, 0},
        {"ES from a source of kind FS", &X86SegEs, 0x400, 1, 0, data, kSegNumberFs, kSegNumberEs},
        {"SS from a source of kind 0", &X86SegSs, 0x0, 0, 0, data, 0, kSegNumberSs},
        {"GS in virtual-8086 mode", &X86SegGs, 0x20000, 2, 0, data, kSegNumberGs, 0},
        {"CS running 64-bit code", &X86SegCs, 0, 1, 1, code | kSegLong, kSegNumberCs, kPageCacheKindLongCs},
        {"CS in compatibility mode", &X86SegCs, 0, 1, -1, code, kPageCacheKindLongCs, kSegNumberCs},
        {"a temporary from DS", &temporary, 0x1000, 1, 0, data, kSegNumberDs, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        X86CpuMode = c.mode;
        X86LongSubMode = c.subMode;
        X86SegmentRegister source = X86SegDs;
        source.Base = c.base;
        source.Attributes = c.attributes;
        source.PageCacheKind = c.sourceKind;
        const u16 number = c.target->RegisterNumber;
        const u32 generation = c.target->Generation;
        X86SegmentRegisterAssign(*c.target, source);
        EXPECT_EQ(c.target->PageCacheKind, c.kind);
        EXPECT_EQ(c.target->RegisterNumber, number);
        EXPECT_EQ(c.target->Base, c.base);
        EXPECT_NE(c.target->Generation, generation);
    }
    // An FS base written by WRMSR in 64-bit code.
    X86CpuMode = 1;
    X86LongSubMode = 1;
    X86Cpl = 0;
    X86Gpr[kRegRcx] = 0xC0000100;
    X86Gpr[kRegRdx] = 0xFFFF8000;
    X86Gpr[kRegRax] = 0x00001000;
    ASSERT_TRUE(X86Wrmsr());
    EXPECT_EQ(X86SegFs.Base, 0xFFFF800000001000u);
    EXPECT_EQ(X86SegFs.PageCacheKind, kSegNumberFs);
    X86Gpr[kRegRax] = 0x00001010;
    ASSERT_TRUE(X86Wrmsr());
    EXPECT_EQ(X86SegFs.PageCacheKind, 0);
}

TEST_F(SegmentTest, TheFortyByteImageHasOneLayout) {
    X86SegmentRegister s{};
    s.Base = 0x1122334455667788;
    s.Limit = 0x99AABBCC;
    s.Attributes = 0x0001C046;
    s.Dpl = 3;
    s.GateSelector = 0xBEEF;
    s.GateParamBytes = 0x12;
    s.LowerBound = 0x01020304;
    s.UpperBound = 0xA0B0C0D0;
    const u8 raw[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::memcpy(s.RawDescriptor, raw, 8);
    const u8 expected[kSegmentImageBytes] = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0xCC, 0xBB,
                                             0xAA, 0x99, 0x46, 0xC0, 0x01, 0x00, 0x03, 0x00, 0xEF, 0xBE,
                                             0x12, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01, 0xD0, 0xC0,
                                             0xB0, 0xA0, 1,    2,    3,    4,    5,    6,    7,    8};
    u8 image[kSegmentImageBytes];
    std::memset(image, 0xEE, sizeof(image));
    X86WriteSegmentImage(s, image);
    EXPECT_EQ(std::memcmp(image, expected, sizeof(image)), 0);
    // Reading fills the same fields and nothing else.
    X86SegmentRegister back{};
    back.Selector = 0x1234;
    back.Generation = 9;
    back.RegisterNumber = kSegNumberDs;
    X86ReadSegmentImage(back, expected);
    u8 again[kSegmentImageBytes];
    X86WriteSegmentImage(back, again);
    EXPECT_EQ(std::memcmp(again, expected, sizeof(again)), 0);
    EXPECT_EQ(back.Selector, 0x1234);
    EXPECT_EQ(back.Generation, 9u);
    EXPECT_EQ(back.RegisterNumber, kSegNumberDs);
}

TEST_F(SegmentTest, TheNullSegmentNeverMatches) {
    EXPECT_EQ(X86SegmentByNumber[0], &X86NullSegment);
    EXPECT_EQ(X86SegmentByNumber[7], &X86NullSegment);
    X86SegmentRegister* const numbered[6] = {&X86SegCs, &X86SegSs, &X86SegDs, &X86SegEs, &X86SegFs, &X86SegGs};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(X86SegmentByNumber[i + 1], numbered[i]) << i;
    EXPECT_EQ(X86SegmentTable[6], nullptr);
    EXPECT_EQ(X86SegmentTable[7], nullptr);
    // No invalidation or sweep gives it a live generation, and the empty
    // record's keys match no live one.
    X86InvalidateLinearPageCaches(false);
    X86InvalidateLinearPageCaches(true);
    X86ResetLinearPageCaches();
    X86RefreshSegmentAccessors();
    EXPECT_EQ(X86NullSegment.Generation, 0u);
    const SegmentPageRecord* empty = X86SegmentPageLookup(0x5000);
    for (int i = 1; i <= 6; ++i) {
        EXPECT_NE(X86SegmentByNumber[i]->Generation, 0u) << i;
        EXPECT_NE(empty->groups[i].read.key, X86SegmentByNumber[i]->Generation) << i;
    }
}

}  // namespace
