/*
 * Exercises LoadBmpFromStream and SaveBmpToStream through memory streams, using BMP images built
 * byte by byte so that the expected result doesn't depend on the code under test. MakeBmp lays out
 * a valid image, the Put helpers change single header fields, and Load and Save move bytes into
 * and out of bitmaps. The tests go from full round trips through the choice of format class to
 * headers, palettes and lengths that must be refused, and end with saving. PixelByte is the shared
 * pattern: MakeBmp writes it and the tests compute it again to find which row and byte they got.
 */
#include "foundation/bmp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "foundation/memory_stream.h"

using namespace common;

namespace {

using Bytes = std::vector<u8>;

// Stores the low byte first whatever the host's byte order, and drops the bits of v above 16. The
// caller keeps at + 1 inside b, as nothing here checks it.
void Put16(Bytes& b, size_t at, u32 v) {
    b[at] = static_cast<u8>(v);
    b[at + 1] = static_cast<u8>(v >> 8);
}
void Put32(Bytes& b, size_t at, u32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<u8>(v >> (8 * i));
}
// Only the top byte needs the cast: a u8 is promoted to int, and a value of 0x80 or more shifted
// left by 24 would reach the sign bit.
u32 Get32(const Bytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<u32>(b[at + 3]) << 24);
}

// Header field offsets from the start of the data.
constexpr size_t kFileSize = 2, kDataOffset = 10, kHeaderSize = 14, kWidth = 18, kHeight = 22, kPlanes = 26,
                 kBits = 28, kCompression = 30, kColoursUsed = 46;

// Wraps modulo 256. Neighbouring rows differ at the same i, so rows loaded in the wrong order show
// up: PixelByte(0, 0) is 5 and PixelByte(1, 0) is 66.
u8 PixelByte(int row, int i) { return static_cast<u8>(row * 61 + i * 13 + 5); }

// A BMP as SaveBmpToStream writes it: full palette of the depth (colours
// used set for indexed depths), zero pad bytes, sizes filled in. Data row r
// (bottom first) holds PixelByte(r, i).
Bytes MakeBmp(int bits, int width, int height, int extraHeader = 0, u8 paletteReserved = 0) {
    const int paletteEntries = bits <= 8 ? 1 << bits : 0;
    const int rowBytes = (width * bits + 7) / 8;
    // Rows are padded to a multiple of 4 bytes. 5 pixels of 24 bits fill 15 bytes and take 16; 13
    // pixels of 1 bit fill 2 bytes and take 4.
    const int stride = (rowBytes + 3) & ~3;
    const int headerSize = 40 + extraHeader;
    // Extra header bytes push the palette and the pixels back together, and they stay zero. For 4
    // bits and a plain header the pixels start at 14 + 40 + 64 = 118.
    const int dataOffset = 14 + headerSize + 4 * paletteEntries;
    Bytes b(static_cast<size_t>(dataOffset + stride * height), 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, kFileSize, static_cast<u32>(b.size()));
    Put32(b, kDataOffset, static_cast<u32>(dataOffset));
    Put32(b, kHeaderSize, static_cast<u32>(headerSize));
    Put32(b, kWidth, static_cast<u32>(width));
    Put32(b, kHeight, static_cast<u32>(height));
    Put16(b, kPlanes, 1);
    Put16(b, kBits, static_cast<u32>(bits));
    Put32(b, kColoursUsed, static_cast<u32>(paletteEntries));
    // The important-colours field gets the same count. The byte-for-byte comparison of saved files
    // relies on this field too, so it can't change here alone.
    Put32(b, kColoursUsed + 4, static_cast<u32>(paletteEntries));
    for (int i = 0; i < paletteEntries; ++i) {
        const size_t at = static_cast<size_t>(14 + headerSize + 4 * i);
        // Entries are stored blue, green, red, reserved. Entry 1 is 3, 8, 254, which a loaded
        // palette shows as 0xFFFE0803.
        b[at] = static_cast<u8>(i * 3);
        b[at + 1] = static_cast<u8>(i * 7 + 1);
        b[at + 2] = static_cast<u8>(255 - i);
        b[at + 3] = paletteReserved;
    }
    for (int r = 0; r < height; ++r)
        for (int i = 0; i < rowBytes; ++i) b[static_cast<size_t>(dataOffset + r * stride + i)] = PixelByte(r, i);
    return b;
}

// Loads from a private copy that is gone when the caller gets the bitmap, so the bitmap must hold
// its own pixels. endPosition is filled in even when loading fails, but left alone when Attach
// does.
std::unique_ptr<CBitmap> Load(const Bytes& data, int formatClass, i64* endPosition = nullptr) {
    CMemoryStream s;
    Bytes copy = data.empty() ? Bytes(1) : data;  // Attach wants a buffer
    if (!s.Attach(copy.data(), static_cast<i64>(data.size()))) return nullptr;
    auto bitmap = LoadBmpFromStream(s, formatClass);
    if (endPosition) *endPosition = s.GetPosition();
    return bitmap;
}

// Returns whatever reached the stream, even after a failed save, so look at *ok before using the
// bytes. The stream starts with size 0 and grows as the saver writes; the saver must finish at its
// end.
Bytes Save(CBitmap& bitmap, bool* ok) {
    CMemoryStream s;
    EXPECT_TRUE(s.Create(0, -1));
    *ok = SaveBmpToStream(s, bitmap);
    EXPECT_EQ(s.GetPosition(), s.GetSize());
    return Bytes(s.GetBuffer(), s.GetBuffer() + s.GetSize());
}

// The widths cover rows with and without pad bytes: at 1 bit, 13 pixels need two pad bytes and 32
// need none. The 13-pixel rows also leave 3 unused bits in their last byte, filled from the
// pattern, and these must survive the round trip as well.
TEST(Bmp, EveryDepthLoadsAndSavesBackTheSameBytes) {
    const struct {
        int bits, width, height, formatClass;
    } cases[] = {
        {1, 13, 3, 1}, {1, 32, 2, 1}, {2, 5, 3, 1},  {4, 3, 4, 1},  {4, 8, 1, 1},  {8, 3, 3, 1},
        {8, 4, 2, 1},  {16, 3, 3, 3}, {16, 2, 1, 3}, {24, 5, 3, 3}, {24, 4, 2, 3}, {32, 3, 2, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits " << c.width << "x" << c.height);
        const Bytes data = MakeBmp(c.bits, c.width, c.height);
        i64 end = 0;
        auto b = Load(data, 0, &end);
        ASSERT_TRUE(b);
        // Loading must also step over the pad of the last row, or whatever follows the image in a
        // stream would be read from the wrong place.
        EXPECT_EQ(end, static_cast<i64>(data.size()));
        EXPECT_EQ(b->GetBitsPerPixel(), c.bits);
        EXPECT_EQ(b->GetFormatClass(), c.formatClass);
        EXPECT_EQ(b->GetWidth(), c.width);
        EXPECT_EQ(b->GetHeight(), c.height);
        // The first data row is the bottom row.
        EXPECT_EQ(b->GetRow(c.height - 1)[0], PixelByte(0, 0));
        EXPECT_EQ(b->GetRow(0)[0], PixelByte(c.height - 1, 0));
        if (c.bits <= 8) {
            // Alpha comes out as 0xFF although the reserved byte in the data is 0.
            EXPECT_EQ(*b->GetPaletteEntry(1), 0xFF000000u | (254u << 16) | (8u << 8) | 3u);
        }

        bool ok = false;
        const Bytes saved = Save(*b, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(saved, data);
    }
}

// Rows of the table are requested classes and columns are depths. Class 0 takes each depth and
// lets it decide the class; 1 takes up to 8 bits, 2 takes 8 bits alone, and 3 takes 16 bits and
// up.
TEST(Bmp, FormatClassPicksTheKind) {
    const int depths[] = {1, 2, 4, 8, 16, 24, 32};
    // Format class answered for each depth under each requested class; -1: refused.
    const int expected[5][7] = {
        {1, 1, 1, 1, 3, 3, 3},
        {1, 1, 1, 1, -1, -1, -1},
        {-1, -1, -1, 2, -1, -1, -1},
        {-1, -1, -1, -1, 3, 3, 3},
        {-1, -1, -1, -1, -1, -1, -1},  // class 4 does not exist
    };
    for (int fc = 0; fc < 5; ++fc)
        for (int d = 0; d < 7; ++d) {
            auto b = Load(MakeBmp(depths[d], 3, 2), fc);
            SCOPED_TRACE(testing::Message() << "class " << fc << " bits " << depths[d]);
            if (expected[fc][d] < 0) {
                EXPECT_FALSE(b);
            } else {
                ASSERT_TRUE(b);
                EXPECT_EQ(b->GetFormatClass(), expected[fc][d]);
                EXPECT_EQ(b->GetBitsPerPixel(), depths[d]);
            }
        }
    EXPECT_FALSE(Load(MakeBmp(8, 3, 2), -1));
}

TEST(Bmp, FourBitRowsAndPaletteAlpha) {
    // Width 3: 2 pixel bytes and 2 pad bytes per row; reserved palette
    // bytes are not alpha.
    Bytes data = MakeBmp(4, 3, 2, 0, 0x55);
    const size_t pixels = 14 + 40 + 64;
    // The high half of a byte is the left pixel, so 0x12 0x30 is the row 1, 2, 3 and the last half
    // byte is unused. This is the first data row and therefore bitmap row 1; the bytes at pixels +
    // 4 are row 0.
    data[pixels + 0] = 0x12;
    data[pixels + 1] = 0x30;
    data[pixels + 4] = 0xAB;
    data[pixels + 5] = 0xC0;
    auto b = Load(data, 1);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->GetPixel(1, 0), 1u);
    EXPECT_EQ(b->GetPixel(1, 2), 3u);
    EXPECT_EQ(b->GetPixel(0, 0), 0xAu);
    EXPECT_EQ(b->GetPixel(0, 2), 0xCu);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(*b->GetPaletteEntry(i) >> 24, 0xFFu) << i;
}

TEST(Bmp, LongerInfoHeaderAndOffsetStart) {
    // A 108-byte info header: the palette is read from start + 122.
    const Bytes data = MakeBmp(8, 3, 2, 68);
    auto b = Load(data, 0);
    ASSERT_TRUE(b);
    // Entry 2 is stored as 6, 15, 253. A loader that assumed a 40-byte header would read the zero
    // bytes of the longer header here instead.
    EXPECT_EQ(*b->GetPaletteEntry(2), 0xFF000000u | (253u << 16) | (15u << 8) | 6u);
    EXPECT_EQ(b->GetRow(1)[2], PixelByte(0, 2));

    // Data in the middle of a stream is read from its own offsets.
    Bytes embedded(7 + data.size() + 5, 0xDD);
    std::memset(embedded.data(), 0xEE, 7);
    std::memcpy(embedded.data() + 7, data.data(), data.size());
    CMemoryStream s;
    ASSERT_TRUE(s.Attach(embedded.data(), static_cast<i64>(embedded.size())));
    ASSERT_TRUE(s.Seek(7));
    auto inner = LoadBmpFromStream(s, 0);
    ASSERT_TRUE(inner);
    EXPECT_EQ(s.GetPosition(), 7 + static_cast<i64>(data.size()));
    EXPECT_EQ(inner->GetRow(0)[0], PixelByte(1, 0));
}

// Each case changes one field of a valid file; every one must be refused.
TEST(Bmp, CorruptHeadersAreRefused) {
    // The values sit close to the limits where they can. A 4-bit 2x2 image is 126 bytes and its
    // file size is set to 127; a 24-bit header of 41 bytes ends at 55, one past the pixel offset
    // of 54. Three 24-bit rows of 2 pixels need 8 + 8 + 6 = 22 bytes where 16 exist. The huge
    // sizes would overflow 32-bit arithmetic or ask for large blocks.
    const struct {
        const char* what;
        int bits;
        size_t offset;
        int width;  // 2 or 4 bytes
        u32 value;
    } cases[] = {
        {"type", 8, 0, 2, 0x4D43},
        {"top-down height", 24, kHeight, 4, static_cast<u32>(-2)},
        {"zero height", 24, kHeight, 4, 0},
        {"zero width", 24, kWidth, 4, 0},
        {"negative width", 24, kWidth, 4, 0x80000000},
        {"planes 2", 24, kPlanes, 2, 2},
        {"compression 1", 8, kCompression, 4, 1},
        {"compression 3", 16, kCompression, 4, 3},
        {"header size 39", 8, kHeaderSize, 4, 39},
        {"header past the pixel data", 24, kHeaderSize, 4, 41},
        {"header past the stream", 24, kHeaderSize, 4, 0xFFFFFFF0},
        {"file size past the stream", 8, kFileSize, 4, 0x7FFFFFFF},
        {"file size one too many", 4, kFileSize, 4, 14 + 40 + 64 + 8 + 1},
        {"data offset past the stream", 8, kDataOffset, 4, 0xFFFFFFFF},
        {"data offset inside the palette", 8, kDataOffset, 4, 14 + 40 + 4 * 16},
        {"data offset inside the header", 24, kDataOffset, 4, 20},
        {"bits 0", 8, kBits, 2, 0},
        {"bits 3", 8, kBits, 2, 3},
        {"bits 64", 8, kBits, 2, 64},
        {"rows past the stream", 24, kHeight, 4, 3},
        {"width past the stream", 24, kWidth, 4, 3},
        {"huge height", 24, kHeight, 4, 0x7FFFFFFF},
        {"height for a 1 GB block", 24, kHeight, 4, 0x08000000},
        {"huge width", 32, kWidth, 4, 0x7FFFFFFF},
        {"huge width 1 bit", 1, kWidth, 4, 0x7FFFFFFF},
        {"65536 squared", 32, kWidth, 4, 65536},
    };
    for (const auto& c : cases) {
        Bytes data = MakeBmp(c.bits, 2, 2);
        // The untouched image must load first, so that the refusal below can only come from the
        // changed field.
        ASSERT_TRUE(Load(data, 0)) << c.what;
        // The field size matters: a 4-byte write to the bits field at 28 would also overwrite the
        // compression field at 30.
        if (c.width == 2) {
            Put16(data, c.offset, c.value);
        } else {
            Put32(data, c.offset, c.value);
        }
        // This case needs both dimensions, and the table holds one. Rows of 262144 bytes times
        // 65536 make 2^34, which is 0 in 32 bits and would pass a size check done in that width.
        if (std::strcmp(c.what, "65536 squared") == 0) Put32(data, kHeight, 65536);
        EXPECT_FALSE(Load(data, 0)) << c.what;
    }
}

TEST(Bmp, ShortPaletteIsRefused) {
    // An 8-bit file that carries only 16 palette entries, pixels right after.
    Bytes data = MakeBmp(4, 4, 2);
    // Read as 8 bits, the two rows of 4 pixels still fit the 8 bytes of pixel data, so only the
    // palette can give this away: 256 entries would end at 1078, but the pixels start at 118.
    Put16(data, kBits, 8);
    EXPECT_FALSE(Load(data, 0));
    EXPECT_FALSE(Load(data, 1));
    EXPECT_FALSE(Load(data, 2));
}

TEST(Bmp, EveryTruncationIsRefused) {
    for (int bits : {1, 4, 8, 16, 24, 32}) {
        for (bool trustSizes : {true, false}) {
            Bytes data = MakeBmp(bits, 5, 3);
            size_t needed = data.size();
            // Without a file size the pixel-data check alone must hold; it
            // asks for the bytes the rows fill, the last row's pad excepted.
            if (!trustSizes) {
                Put32(data, kFileSize, 0);
                // The outer % 4 turns a pad of 4 into 0. At 4 bits a row fills 3 bytes and the pad
                // is 1; at 32 bits it fills 20 and there is none.
                needed -= (4 - (5 * bits + 7) / 8 % 4) % 4;
                const Bytes unpadded(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(needed));
                EXPECT_TRUE(Load(unpadded, 0)) << bits;
            }
            ASSERT_TRUE(Load(data, 0));
            // Starts with no bytes at all and stops one short of what is needed, so the limit is
            // tested from both sides.
            for (size_t n = 0; n < needed; ++n) {
                const Bytes cut(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
                EXPECT_FALSE(Load(cut, 0)) << bits << " bits cut to " << n;
            }
        }
    }
}

TEST(Bmp, RandomCorruptionNeverCrashes) {
    // Whatever the bytes say, loading either fails or gives a bitmap whose
    // size the data could hold.
    std::mt19937 gen(12345);
    const int depths[] = {1, 2, 4, 8, 16, 24, 32};
    for (int round = 0; round < 3000; ++round) {
        // 7, 9 and 4 share no factor, so the rounds go through all 252 combinations of depth,
        // width and height more than ten times. The fixed seed makes a failure repeatable.
        Bytes data = MakeBmp(depths[round % 7], 1 + round % 9, 1 + round % 4);
        const int flips = 1 + static_cast<int>(gen() % 4);
        for (int f = 0; f < flips; ++f) {
            // Mostly the headers, where the sizes live.
            const size_t at = gen() % 3 ? gen() % 54 : gen() % data.size();
            data[at] = static_cast<u8>(gen());
        }
        auto b = Load(data, static_cast<int>(gen() % 4));
        if (b) {
            // Computed in i64 because a corrupt width times the depth may not fit an int. Pad
            // bytes are left out, since the last row may lack them.
            const i64 rowBytes = (static_cast<i64>(b->GetWidth()) * b->GetBitsPerPixel() + 7) / 8;
            EXPECT_LE(rowBytes * b->GetHeight(), static_cast<i64>(data.size()));
        }
    }
}

TEST(Bmp, SaveRoundTripsKindsAndPalettes) {
    CGreyBitmap8 grey;
    ASSERT_TRUE(grey.Create(3, 2));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) grey.SetPixel(y, x, static_cast<u32>(y * 3 + x));
    // The alpha of 0x80 has no place in the file: it is saved as a reserved 0 and comes back as
    // 0xFF, while the colour 0x123456 survives.
    const u32 semi = 0x80123456;
    grey.SetPaletteEntry(4, &semi);
    bool ok = false;
    const Bytes data = Save(grey, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(Get32(data, kDataOffset), 14u + 40 + 1024);
    EXPECT_EQ(data[14 + 40 + 4 * 4 + 3], 0);  // reserved byte, not alpha
    auto back = Load(data, 0);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetFormatClass(), 1);  // a grey bitmap comes back indexed
    EXPECT_EQ(back->GetBitsPerPixel(), 8);
    EXPECT_EQ(*back->GetPaletteEntry(4), 0xFF123456u);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(back->GetPixel(y, x), static_cast<u32>(y * 3 + x));

    CBitmap24 rgb;
    ASSERT_TRUE(rgb.Create(2, 2));
    rgb.SetPixel(1, 1, 0xABCDEF);
    const Bytes rgbData = Save(rgb, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(Get32(rgbData, kDataOffset), 54u);  // no palette
    EXPECT_EQ(Get32(rgbData, kColoursUsed), 0u);
    auto rgbBack = Load(rgbData, 3);
    ASSERT_TRUE(rgbBack);
    EXPECT_EQ(rgbBack->GetPixel(1, 1), 0xABCDEFu);
}

TEST(Bmp, SaveFailures) {
    CBitmap8 empty;
    CMemoryStream s;
    ASSERT_TRUE(s.Create(0, -1));
    // A bitmap without pixels must be refused before the first byte is written, hence the size
    // check that follows.
    EXPECT_FALSE(SaveBmpToStream(s, empty));
    EXPECT_EQ(s.GetSize(), 0);

    // Every short write fails, whichever field it cuts.
    CBitmap4 b;
    ASSERT_TRUE(b.Create(3, 2));
    std::memset(b.GetPixels(), 0x11, static_cast<size_t>(b.GetStride() * 2));
    bool ok = false;
    const Bytes full = Save(b, &ok);
    ASSERT_TRUE(ok);
    for (size_t n = 0; n < full.size(); ++n) {
        // The buffer keeps its full length while the stream is told of only n bytes, so the
        // stream's limit is what cuts the write, not the end of the memory.
        Bytes buffer(full.size(), 0);
        CMemoryStream fixed;
        ASSERT_TRUE(fixed.Attach(buffer.data(), static_cast<i64>(n)));
        EXPECT_FALSE(SaveBmpToStream(fixed, b)) << n;
    }
}

}  // namespace
