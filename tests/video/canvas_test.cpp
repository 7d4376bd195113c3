/*
 * Exercises the drawing canvas, which writes pixels into a caller's memory buffer through a pixel
 * format chosen by bytes per pixel. Raster operations are checked first as plain bit arithmetic,
 * then pixel writes and reads against the clip rectangle and the buffer's end, then pattern
 * drawing. Drawing settings live in the canvas's params, which the selected format consults on
 * each call, so tests change params between calls on the same format pointer. State tests fix the
 * saved bytes and require a refused load to leave the canvas as it was.
 */
#include "video/canvas.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/memory_stream.h"
#include "foundation/state_archive.h"
#include "tests/framework/state_bytes.h"
#include "tests/video/video_fixture.h"

namespace {

using namespace video_fixture;
namespace sb = state_bytes;

TEST(RopTest, TernaryCodesAgainstTheirBooleanForms) {
    // The top bytes F0h, CCh and AAh already contain all eight combinations of d, s and p bits, so
    // a wrong bit anywhere in a code's truth table shows up in the result.
    const u32 d = 0xF0F0AA55, s = 0xCCCC00FF, p = 0xAAAA0F0F;
    struct Case {
        i32 rop;
        u32 expected;
    };
    // Each code is a truth table: the result for one bit position is bit 4p + 2s + d of the code.
    // For CCh, bits 2, 3, 6 and 7 are set, exactly those with s = 1, so the result is s.
    const Case cases[] = {
        {0x00, 0}, {0xFF, 0xFFFFFFFF}, {0xCC, s}, {0x33, ~s}, {0xF0, p}, {0x0F, ~p}, {0x55, ~d},
        {0x66, s ^ d}, {0x88, s & d}, {0xEE, s | d}, {0x5A, p ^ d}, {0xB8, (p & ~s) | (d & s)},
    };
    for (const Case& c : cases) {
        u32 out = 0;
        ASSERT_TRUE(emu::CombineRop(c.rop, d, s, p, &out)) << c.rop;
        EXPECT_EQ(out, c.expected) << std::hex << c.rop;
    }
    u32 out = 0x1234;
    // AAh would just give d back; it is refused like the out-of-range 256, and the output stays
    // untouched.
    EXPECT_FALSE(emu::CombineRop(0xAA, d, s, p, &out));
    EXPECT_FALSE(emu::CombineRop(256, d, s, p, &out));
    EXPECT_EQ(out, 0x1234u);
}

struct CanvasTest : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(canvas.Init(memory.data(), static_cast<i32>(memory.size()), 0)); }
    // The canvas keeps a pointer into this vector, so it must not be resized while the canvas is
    // in use.
    std::vector<u8> memory = std::vector<u8>(4096, 0);
    emu::CCanvas canvas;
};

TEST_F(CanvasTest, InitRefusesNoBufferAndSetsTheDefaults) {
    canvas.params.DestStride = 64;
    EXPECT_FALSE(canvas.Init(nullptr, 16, 0));
    EXPECT_FALSE(canvas.Init(memory.data(), 0, 0));
    // A refused Init returns before resetting anything, so the stride set above survives; the
    // successful one clears it.
    EXPECT_EQ(canvas.params.DestStride, 64);
    ASSERT_TRUE(canvas.Init(memory.data(), 4096, 0));
    EXPECT_EQ(canvas.params.DestStride, 0);
    EXPECT_EQ(canvas.CurrentFormat->Bytes(), 4);
    EXPECT_EQ(canvas.CurrentFormat->CurrentColor, 0xFFFFFFu);
    EXPECT_EQ(canvas.ChangedRowMin, 10000000);
    EXPECT_TRUE(canvas.Changed);
    canvas.BytesPerPixel = 5;
    EXPECT_FALSE(canvas.SelectFormat());
    // No format has 5 bytes, and the failed selection keeps the former format usable.
    EXPECT_EQ(canvas.CurrentFormat->Bytes(), 4);
}

TEST_F(CanvasTest, SixteenBitColours) {
    canvas.BytesPerPixel = 2;
    ASSERT_TRUE(canvas.SelectFormat());
    const u32 rgb = 0xFF8040;
    u32 pixel = 0;
    canvas.CurrentFormat->ColorFromRgb(&rgb, &pixel);
    // Five, six and five bits: FFh >> 3 = 1Fh, 80h >> 2 = 20h, 40h >> 3 = 08h, so F800h + 0400h +
    // 0008h = FC08h.
    EXPECT_EQ(pixel, 0xFC08u);
    canvas.CurrentFormat->ColorToRgb(0xFFFF, &pixel);
    // Going back, the lost low bits are filled with zeros, so white returns as F8h, FCh, F8h and
    // not as FFh.
    EXPECT_EQ(pixel, 0xFFF8FCF8u);
}

TEST_F(CanvasTest, ClipAndBufferBoundsKeepPixelsInside) {
    canvas.params.DestStride = 64;
    canvas.params.ClipRight = 10;
    emu::CPixelFormat* f = canvas.CurrentFormat;
    // The right clip edge is inclusive. Column 10 starts at byte 10 * 4 = 40, lowest byte first.
    EXPECT_TRUE(f->PutPixelSolid(10, 0, 0x11223344));
    EXPECT_FALSE(f->PutPixelSolid(11, 0, 0x11223344));
    EXPECT_EQ(memory[40], 0x44);
    EXPECT_EQ(memory[44], 0);
    // The last whole pixel of the buffer, and one that would pass its end.
    canvas.params.ClipRight = 1000000;
    canvas.params.DestStride = 0;
    canvas.params.DestBase = 4092;
    EXPECT_TRUE(f->PutPixelSolid(0, 0, 0xA1B2C3D4));
    // 4093 + 4 = 4097, one byte past the 4096-byte buffer.
    canvas.params.DestBase = 4093;
    EXPECT_FALSE(f->PutPixelSolid(0, 0, 0));
    EXPECT_EQ(memory[4095], 0xA1);
    u32 out = 7;
    EXPECT_FALSE(f->ReadPixel(0, 0, 4093, 0, &out));
    // 4000 + 24 * 4 = 4096 is already the end, while pixel 23 starts at 4092 and just fits.
    // Refused reads leave out at 7.
    EXPECT_FALSE(f->ReadPixelAt(4000, 24, &out));
    EXPECT_EQ(out, 7u);
    EXPECT_TRUE(f->ReadPixelAt(4000, 23, &out));
    EXPECT_EQ(out, 0xA1B2C3D4u);
    // Offsets far outside the 32-bit range are refused, not wrapped.
    canvas.params.DestStride = 0x7FFFFFFF;
    canvas.params.DestBase = 0;
    // The product of stride and row is about 2^62; cut to 32 bits it would be 1, an offset inside
    // the buffer.
    EXPECT_FALSE(f->PutPixelSolid(0, 0x7FFFFFFF, 0));
}

TEST_F(CanvasTest, PatternsByOriginAndBit) {
    canvas.BytesPerPixel = 1;
    canvas.SelectFormat();
    emu::CPixelFormat* f = canvas.CurrentFormat;
    canvas.params.Rop = 0xF0;  // pattern copy
    // Bit 0 is the leftmost column, so this pattern has a single dot at column 0 of row 0.
    u8 mono[8] = {0x01};
    u32 fore = 0x0A;
    canvas.params.MonoPattern = mono;
    canvas.params.PatternWidth = 8;
    canvas.params.PatternHeight = 8;
    canvas.params.PatternStride = 1;
    canvas.params.PatternForeColor = &fore;
    EXPECT_TRUE(f->PutPatternPixel(0, 0));
    EXPECT_FALSE(f->PutPatternPixel(1, 0));  // a 0 bit without a colour
    EXPECT_EQ(memory[0], 0x0A);
    EXPECT_EQ(memory[1], 0);
    // Origin -3: x = 3 is pattern column 0.
    canvas.params.PatternOriginX = -3;
    EXPECT_TRUE(f->PutPatternPixel(3, 0));
    // 0 - 3 = -3, which wraps to column 5 in a pattern 8 wide; that bit is 0.
    EXPECT_FALSE(f->PutPatternPixel(0, 0));  // column 5
    EXPECT_EQ(memory[3], 0x0A);
    // A pattern of no size draws nothing.
    canvas.params.PatternWidth = 0;
    EXPECT_FALSE(f->PutPatternPixel(3, 0));
}

Bytes SaveCanvas(emu::CCanvas& canvas) {
    common::CMemoryStream stream;
    stream.Create(0);
    common::CStateArchive archive(&stream);
    EXPECT_TRUE(canvas.SaveState(&archive));
    return Bytes(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
}

bool LoadCanvas(emu::CCanvas& canvas, const Bytes& bytes) {
    common::CMemoryStream stream;
    stream.Create(static_cast<i64>(bytes.size()));
    stream.Write(bytes.data(), static_cast<i64>(bytes.size()));
    // Writing left the position at the end; loading has to start from the first byte.
    stream.Seek(0);
    common::CStateArchive archive(&stream);
    return canvas.LoadState(&archive);
}

TEST_F(CanvasTest, StateSectionBytesAndAnotherMemorySizeRefused) {
    u8 pattern[8] = {};
    // Set so that the save has a live pointer to leave out; the loaded canvas must come back with
    // none.
    canvas.params.MonoPattern = pattern;
    canvas.params.DestStride = 2048;
    canvas.BytesPerPixel = 2;
    canvas.SelectFormat();
    Bytes par;
    // Host addresses are not among these words; 4096 is the buffer size, which a load compares
    // with its own canvas, and 2048 the stride.
    const i32 words[29] = {0, 4096, 0, 0, 0, 2048, 0, 0, 1, 1, -1, -1, -999999, -999999, 1000000,
                           1000000, 0xFFFFFF, 0, 12, 0xCC, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (i32 w : words) {
        const Bytes b = U32Le(static_cast<u32>(w));
        par.insert(par.end(), b.begin(), b.end());
    }
    const Bytes expected = sb::Join({sb::Begin("_WCAN"), sb::U8Field("VER", 1), sb::BlockField("PAR", par),
                                     sb::U8Field("BPP", 2), sb::Field("FFGC", 0x03, U32Le(0xFFFF)),
                                     sb::Field("FBGC", 0x03, U32Le(0)), sb::End("_WCAN")});
    const Bytes saved = SaveCanvas(canvas);
    EXPECT_EQ(saved, expected);

    std::vector<u8> other(4096);
    emu::CCanvas loaded;
    ASSERT_TRUE(loaded.Init(other.data(), 4096, 0));
    ASSERT_TRUE(LoadCanvas(loaded, saved));
    // The loaded canvas keeps drawing into its own buffer, not the one the state was saved from.
    EXPECT_EQ(loaded.params.Buffer, other.data());
    EXPECT_EQ(loaded.params.MonoPattern, nullptr);
    EXPECT_EQ(loaded.CurrentFormat->Bytes(), 2);
    EXPECT_EQ(SaveCanvas(loaded), saved);

    std::vector<u8> smaller(2048);
    emu::CCanvas small;
    ASSERT_TRUE(small.Init(smaller.data(), 2048, 0));
    const Bytes before = SaveCanvas(small);
    EXPECT_FALSE(LoadCanvas(small, saved));
    EXPECT_EQ(SaveCanvas(small), before);
    Bytes badDepth = saved;
    const Bytes bpp = sb::U8Field("BPP", 2);
    // Finds the field by its bytes rather than by a fixed offset; its last byte is the value,
    // changed below to a depth that has no format.
    auto at = std::search(badDepth.begin(), badDepth.end(), bpp.begin(), bpp.end());
    ASSERT_NE(at, badDepth.end());
    *(at + static_cast<long>(bpp.size()) - 1) = 5;
    EXPECT_FALSE(LoadCanvas(loaded, badDepth));
    EXPECT_EQ(SaveCanvas(loaded), saved);
}

}  // namespace
