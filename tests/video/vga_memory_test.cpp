#include "video/vga_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/video/video_fixture.h"
#include "video/vga_graphics.h"

namespace {

using namespace video_fixture;

struct MemoryTest : ::testing::Test {
    static constexpr u32 kBytes = 256 * 1024;
    void SetUp() override {
        path.Reset(memory.data(), kBytes);
        path.AttachGraphics(&graphics);
        path.BuildWriteHandlerTable();
        path.BuildReadHandlerTable();
        // Sequential planes, all planes, bit mask FFh, as a mode-12h BIOS.
        path.SetAddressingKind(2);
        path.SetMapMask(0x0F);
        path.SetBitMask(0xFF);
    }
    u32 Word(u32 o) const {
        u32 w;
        std::memcpy(&w, memory.data() + o * 4, 4);
        return w;
    }
    void SetWord(u32 o, u32 w) { std::memcpy(memory.data() + o * 4, &w, 4); }
    bool Write(u64 address, u8 size, const void* data) {
        return path.CurrentWrite()(&path, address, size, static_cast<const u8*>(data));
    }
    u8 Read(u64 address, bool peek = false) {
        u8 v = 0;
        EXPECT_TRUE(path.CurrentRead()(&path, address, 1, &v, peek));
        return v;
    }
    std::vector<u8> memory = std::vector<u8>(kBytes, 0);
    CFakeOwner owner;
    emu::CVgaGraphicsController graphics{&owner};
    emu::CVgaMemoryPath path{&owner};
};

TEST_F(MemoryTest, WriteModesCombineDataLatchAndSetReset) {
    struct Case {
        const char* what;
        u8 mode, rotate, bitMask, setReset, enable, mapMask, data;
        u32 latch, before, after;
    };
    const Case cases[] = {
        // XOR with bit mask 0Fh: each plane byte is (FFh & 0Fh) ^ latch byte.
        {"xor", 0, 0x18, 0x0F, 0, 0, 0x0F, 0xFF, 0x12345678, 0, 0x1D3B5977},
        {"replace", 0, 0x00, 0xFF, 0, 0, 0x0F, 0xA5, 0, 0, 0xA5A5A5A5},
        {"rotate 4", 0, 0x04, 0xFF, 0, 0, 0x0F, 0x0F, 0, 0, 0xF0F0F0F0},
        {"set/reset on planes 0, 2", 0, 0x00, 0xFF, 0x05, 0x05, 0x0F, 0x00, 0, 0, 0x00FF00FF},
        {"and", 0, 0x08, 0xF0, 0, 0, 0x0F, 0x3C, 0xFFFFFFFF, 0, 0x3F3F3F3F},
        {"or", 0, 0x10, 0x0F, 0, 0, 0x0F, 0x03, 0x80808080, 0, 0x83838383},
        {"map mask keeps planes 1, 3", 0, 0x00, 0xFF, 0, 0, 0x05, 0x11, 0, 0xAABBCCDD, 0xAA11CC11},
        // Write mode 1 copies the latch; data, bit mask, function play no part.
        {"latch copy", 1, 0x18, 0x00, 0, 0, 0x0B, 0x77, 0x01020304, 0xFFFFFFFF, 0x01FF0304},
        {"mode 2 colour 9", 2, 0x00, 0xFF, 0, 0, 0x0F, 0x09, 0, 0, 0xFF0000FF},
        // Set/reset 5: planes 0, 2 get F0h | (latch & 0Fh), 1, 3 latch & 0Fh.
        {"mode 3", 3, 0x00, 0xFF, 0x05, 0, 0x0F, 0xF0, 0x3C3C3C3C, 0, 0x0CFC0CFC},
    };
    for (const Case& c : cases) {
        path.SetWriteMode(c.mode);
        path.SetDataRotate(c.rotate);
        path.SetBitMask(c.bitMask);
        path.SetSetResetValue(c.setReset);
        path.SetSetResetEnable(c.enable);
        path.SetMapMask(c.mapMask);
        path.latch = c.latch;
        SetWord(0x100, c.before);
        ASSERT_TRUE(Write(0xA0100, 1, &c.data)) << c.what;
        EXPECT_EQ(Word(0x100), c.after) << c.what;
    }
}

TEST_F(MemoryTest, ReadsLoadTheLatchUnlessPeeked) {
    SetWord(0x20, 0x44332211);
    SetWord(0x21, 0x88776655);
    path.SetReadMapSelect(2);
    EXPECT_EQ(Read(0xA0020, true), 0x33);
    EXPECT_EQ(path.latch, 0u);
    EXPECT_EQ(Read(0xA0020), 0x33);
    EXPECT_EQ(path.latch, 0x44332211u);
    // Latch copy moves the word elsewhere.
    path.SetWriteMode(1);
    const u8 any = 0;
    ASSERT_TRUE(Write(0xA0030, 1, &any));
    EXPECT_EQ(Word(0x30), 0x44332211u);
    // Read mode 1: planes 0-3 compared with colour 1 where don't care says.
    graphics.SetIndex(0x02);
    graphics.WriteData(0x01, false);
    graphics.SetIndex(0x07);
    graphics.WriteData(0x00, false);
    path.SetReadMode(1);
    EXPECT_EQ(Read(0xA0021), 0xFF);  // don't care 0: everything matches
    graphics.SetIndex(0x07);
    graphics.WriteData(0x0F, false);
    SetWord(0x22, 0x000000F0);  // pixels 4-7 colour 1, the rest colour 0
    EXPECT_EQ(Read(0xA0022), 0xF0);
}

TEST_F(MemoryTest, Chain4AndOddEvenAddressing) {
    path.SetAddressingKind(0);
    const u8 v = 0x5A;
    // Through the generic handler (the plain VGA has no chain-4 fast path).
    path.SetMapMask(0x01);  // not applied in chain-4
    ASSERT_TRUE(Write(0xA0005, 1, &v));
    EXPECT_EQ(Word(1), 0x00005A00u);
    EXPECT_EQ(Read(0xA0005), 0x5A);
    // Odd/even: offset 7 is planes 1 and 3 of planar offset 6.
    path.SetAddressingKind(1);
    path.SetMapMask(0x0F);
    const u8 w = 0xC3;
    ASSERT_TRUE(Write(0xA0007, 1, &w));
    EXPECT_EQ(Word(6), 0xC300C300u);
    path.SetMapMask(0x02);
    const u8 x = 0x11;
    ASSERT_TRUE(Write(0xA0007, 1, &x));
    EXPECT_EQ(Word(6), 0xC3001100u);
    path.SetReadMapSelect(2);
    EXPECT_EQ(Read(0xA0007), 0xC3);
    EXPECT_EQ(Read(0xA0006), 0x00);
    // Memory map 3: offsets 8000h and 0 are one place.
    path.SetAddressingKind(2);
    path.SetMapMask(0x0F);
    path.SetMemoryMap(3);
    const u8 y = 0x99;
    ASSERT_TRUE(Write(0xA8000, 1, &y));
    EXPECT_EQ(Word(0), 0x99999999u);
}

TEST_F(MemoryTest, PlainVgaFastKeyServesBytesOnly) {
    path.SetWriteMode(0);
    EXPECT_EQ(path.WriteKey(), 0x241);
    const u8 b = 0x42;
    ASSERT_TRUE(Write(0xA0010, 1, &b));
    EXPECT_EQ(Word(0x10), 0x42424242u);
    const u16 word = 0x1234;
    EXPECT_FALSE(Write(0xA0010, 2, &word));
    EXPECT_EQ(Word(0x10), 0x42424242u);
    // Any other state goes through the generic handler, bytes only.
    path.SetBitMask(0x7F);
    EXPECT_EQ(path.WriteKey(), 0x240);
    EXPECT_FALSE(Write(0xA0010, 2, &word));
    u8 out[2];
    EXPECT_FALSE(path.CurrentRead()(&path, 0xA0010, 2, out, false));
}

TEST_F(MemoryTest, SvgaFastPathsWrapInsideMemory) {
    path.SetPlainVga(false);
    path.BuildWriteHandlerTable();
    path.BuildReadHandlerTable();
    path.SetAddressingKind(0);
    path.SetBitMask(0xFF);
    path.SetMapMask(0x0F);
    EXPECT_EQ(path.WriteKey(), 0x001);
    // The bank offset moves the window to the last bytes of memory.
    path.writeWindowOffset = static_cast<i32>(kBytes - 2) - static_cast<i32>(emu::CVgaMemoryPath::kWindowBase);
    const u32 data = 0x44332211;
    ASSERT_TRUE(Write(0xA0000, 4, &data));
    EXPECT_EQ(memory[kBytes - 2], 0x11);
    EXPECT_EQ(memory[kBytes - 1], 0x22);
    EXPECT_EQ(memory[0], 0x33);
    EXPECT_EQ(memory[1], 0x44);
    // Sequential reads of 4 bytes, read map 1.
    path.SetAddressingKind(2);
    path.SetReadMapSelect(1);
    path.readWindowOffset = -static_cast<i32>(emu::CVgaMemoryPath::kWindowBase);
    SetWord(0, 0x0000AA00);
    SetWord(1, 0x0000BB00);
    u8 out[4] = {};
    ASSERT_TRUE(path.CurrentRead()(&path, 0xA0000, 4, out, false));
    EXPECT_EQ(out[0], 0xAA);
    EXPECT_EQ(out[1], 0xBB);
}

}  // namespace
