/*
 * Checks the bitmap classes through their common CBitmap interface, then the pixel surface with
 * its bitmap view, then rectangle intersection. Tests of behaviour shared by the kinds loop over
 * one table of factories and expected properties, or pick entries from it by index; the rest build
 * a concrete kind and compare exact bytes or colours. Pixels pass through three forms: the raw
 * value of SetPixel and GetPixel, the packed bytes of a row, and 32-bit ARGB. Within a test the
 * steps often build on each other, so moving a line can change what later expectations mean.
 */
#include "foundation/bitmap.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/memory_stream.h"

using namespace common;

namespace {

using Factory = std::function<std::unique_ptr<CBitmap>()>;

// One bitmap kind with what it must report. The two palette sizes are the results of
// GetPaletteSize(false) and GetPaletteSize(true): they agree for the indexed and grey kinds, while
// the 16, 24 and 32-bit kinds give 0 and 256, since their palette is optional.
struct Kind {
    const char* name;
    Factory make;
    int bits;
    int formatClass;
    int paletteFalse;
    int paletteTrue;
};

const std::vector<Kind>& Kinds() {
    // The order matters: other tests select kinds by position, such as 3 for "8", 5 for "16" and 7
    // for "32". Add new kinds at the end, or renumber those tables.
    static const std::vector<Kind> kinds = {
        {"1", [] { return std::make_unique<CBitmap1>(); }, 1, 1, 2, 2},
        {"2", [] { return std::make_unique<CBitmap2>(); }, 2, 1, 4, 4},
        {"4", [] { return std::make_unique<CBitmap4>(); }, 4, 1, 16, 16},
        {"8", [] { return std::make_unique<CBitmap8>(); }, 8, 1, 256, 256},
        {"grey", [] { return std::make_unique<CGreyBitmap8>(); }, 8, 2, 256, 256},
        {"16", [] { return std::make_unique<CBitmap16>(); }, 16, 3, 0, 256},
        {"24", [] { return std::make_unique<CBitmap24>(); }, 24, 3, 0, 256},
        {"32", [] { return std::make_unique<CBitmap32>(); }, 32, 3, 0, 256},
    };
    return kinds;
}

// A deterministic pixel value that fits the kind's raw pixel width.
u32 Pattern(int bits, int y, int x) {
    // The cast to unsigned comes before the multiplication, so overflow wraps instead of being
    // undefined. The multiplier is odd, so the lowest bit survives: at 1 bit the pattern is a
    // chequerboard, with (0,0) giving 1 and (0,1) giving 0.
    const u32 v = static_cast<u32>(y * 131 + x * 29 + 7) * 2654435761u;
    // 32 bits needs its own branch because shifting a 32-bit value by 32 is undefined. For 4 bits
    // the mask is 15.
    return bits == 32 ? v : v & ((1u << bits) - 1);
}

TEST(Bitmap, KindsDescribeThemselves) {
    for (const Kind& k : Kinds()) {
        auto b = k.make();
        SCOPED_TRACE(k.name);
        EXPECT_EQ(b->GetBitsPerPixel(), k.bits);
        EXPECT_EQ(b->GetFormatClass(), k.formatClass);
        EXPECT_EQ(b->GetPaletteSize(false), k.paletteFalse);
        EXPECT_EQ(b->GetPaletteSize(true), k.paletteTrue);
        EXPECT_FALSE(b->IsView());
        int r = 0, g = 0, bl = 0;
        const int total = b->GetChannelBits(&r, &g, &bl);
        if (k.bits == 16) {
            EXPECT_EQ(total, 16);
            // Packs the three channel widths into one number, so 5, 6 and 5 bits read as 565.
            EXPECT_EQ(r * 100 + g * 10 + bl, 565);
        } else {
            EXPECT_EQ(total, 24);
            EXPECT_EQ(r * 100 + g * 10 + bl, 888);
        }
        // The new bitmap must be of the same kind as its source; grey and plain 8-bit share a
        // depth, so only the format class tells them apart.
        auto empty = b->CreateEmpty();
        ASSERT_TRUE(empty);
        EXPECT_EQ(empty->GetBitsPerPixel(), k.bits);
        EXPECT_EQ(empty->GetFormatClass(), k.formatClass);
    }
}

// Rows are padded to a multiple of 4 bytes. A 1-bit row of 33 pixels needs 5 bytes and takes 8; a
// 24-bit row of 5 pixels needs 15 and takes 16. A zero width or height is accepted, and with
// height 0 the stride is still worked out from the width: 7 bytes become 8.
TEST(Bitmap, CreateStridesAndRowTable) {
    const struct {
        int kind;  // index into Kinds()
        int width, height, stride;
    } cases[] = {
        {0, 5, 3, 4}, {0, 33, 2, 8}, {1, 5, 3, 4}, {1, 17, 1, 8}, {2, 3, 2, 4}, {2, 9, 2, 8},
        {3, 3, 3, 4}, {3, 4, 1, 4}, {4, 5, 2, 8}, {5, 3, 2, 8}, {6, 5, 3, 16}, {6, 4, 1, 12},
        {7, 3, 2, 12}, {7, 0, 4, 0}, {3, 7, 0, 8},
    };
    for (const auto& c : cases) {
        auto b = Kinds()[c.kind].make();
        SCOPED_TRACE(testing::Message() << Kinds()[c.kind].name << " " << c.width << "x" << c.height);
        ASSERT_TRUE(b->Create(c.width, c.height));
        EXPECT_EQ(b->GetWidth(), c.width);
        EXPECT_EQ(b->GetHeight(), c.height);
        EXPECT_EQ(b->GetStride(), c.stride);
        // Row 0 starts at the lowest address and rows follow one stride apart, top to bottom,
        // unlike the order used in streams.
        for (int y = 0; y < c.height; ++y) EXPECT_EQ(b->GetRow(y), b->GetPixels() + y * c.stride);
    }
}

TEST(Bitmap, CreateKeepsOrRefuses) {
    CBitmap8 b;
    ASSERT_TRUE(b.Create(4, 2));
    b.SetPixel(1, 3, 0xAB);
    u8* pixels = b.GetPixels();
    EXPECT_TRUE(b.Create(4, 2));  // same size: nothing changes
    EXPECT_EQ(b.GetPixels(), pixels);
    EXPECT_EQ(b.GetPixel(1, 3), 0xABu);
    // A negative size is refused before anything is released, so the old size and pixels survive.
    // An oversized request, tested below, instead leaves the bitmap empty.
    EXPECT_FALSE(b.Create(-1, 5));
    EXPECT_FALSE(b.Create(5, -1));
    EXPECT_EQ(b.GetWidth(), 4);
    EXPECT_EQ(b.GetPixel(1, 3), 0xABu);

    // Sizes whose block would not fit 31 bits are refused, not wrapped.
    const struct {
        // At 4 bytes a pixel, 65536 by 65536 needs 2^34 bytes, and a width of 0x40000000 makes a
        // stride of 2^32. Both become 0 in 32-bit arithmetic, so a wrapped size would look small
        // enough to allocate.
        int width, height;
    } huge[] = {{INT_MAX, INT_MAX}, {INT_MAX, 2}, {0x40000000, 4}, {65536, 65536}};
    for (const auto& h : huge) {
        CBitmap32 big;
        ASSERT_TRUE(big.Create(2, 2));
        EXPECT_FALSE(big.Create(h.width, h.height)) << h.width << "x" << h.height;
        EXPECT_EQ(big.GetWidth(), 0);
        EXPECT_EQ(big.GetHeight(), 0);
        EXPECT_EQ(big.GetRowARGB(0), nullptr);
    }

    EXPECT_TRUE(b.Create(0, 0));
    EXPECT_EQ(b.GetWidth(), 0);
    EXPECT_EQ(b.GetHeight(), 0);
    EXPECT_EQ(b.GetStride(), 0);
}

TEST(Bitmap, RawPixelsRoundTripWithoutTouchingNeighbours) {
    for (const Kind& k : Kinds()) {
        SCOPED_TRACE(k.name);
        auto b = k.make();
        // An odd width of 13 makes the 1, 2 and 4-bit kinds end in the middle of a byte.
        const int w = 13, h = 3;
        ASSERT_TRUE(b->Create(w, h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) b->SetPixel(y, x, Pattern(k.bits, y, x));
        // Reading starts after every pixel has been written, so a write that spoils a neighbour in
        // the same byte is caught.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) ASSERT_EQ(b->GetPixel(y, x), Pattern(k.bits, y, x)) << y << "," << x;
        // Rewriting one pixel changes that pixel only, and wider values are cut.
        b->SetPixel(1, 6, 0xFFFFFFFF);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const u32 want = (y == 1 && x == 6) ? (k.bits == 32 ? 0xFFFFFFFFu : (1u << k.bits) - 1)
                                                    : Pattern(k.bits, y, x);
                ASSERT_EQ(b->GetPixel(y, x), want) << y << "," << x;
            }
    }
}

TEST(Bitmap, PackedLayout) {
    CBitmap4 b4;
    ASSERT_TRUE(b4.Create(3, 1));
    // The first pixel sits in the high bits of the byte. Writing 0x1F is cut to 0xF and replaces
    // the high nibble only, turning 0x05 into 0xF5.
    b4.GetRow(0)[0] = 0x05;
    b4.SetPixel(0, 0, 0x1F);
    EXPECT_EQ(b4.GetRow(0)[0], 0xF5);
    const u8 idx4[] = {1, 2, 3};
    b4.SetRowIndexed(0, idx4);
    EXPECT_EQ(b4.GetRow(0)[0], 0x12);
    EXPECT_EQ(b4.GetRow(0)[1], 0x30);
    for (int x = 0; x < 3; ++x) EXPECT_EQ(b4.GetPixel(0, x), idx4[x]);

    CBitmap2 b2;
    ASSERT_TRUE(b2.Create(5, 1));
    // The row is filled with ones first to show that SetRowIndexed clears the unused bits of the
    // last byte it writes. Indices 1, 2, 3, 0 pack to 01 10 11 00, or 0x6C; the fifth, 1, gives 01
    // and six zero bits, or 0x40.
    std::memset(b2.GetRow(0), 0xFF, 4);
    const u8 idx2[] = {1, 2, 3, 0, 1};
    b2.SetRowIndexed(0, idx2);
    EXPECT_EQ(b2.GetRow(0)[0], 0x6C);
    EXPECT_EQ(b2.GetRow(0)[1], 0x40);

    CBitmap1 b1;
    ASSERT_TRUE(b1.Create(10, 1));
    std::memset(b1.GetRow(0), 0xFF, 4);
    // The first eight pack to 10110001, or 0xB1. The last two, 3 and 2, are cut to 1 and 0, giving
    // 0x80 with the spare bits cleared.
    const u8 idx1[] = {1, 0, 1, 1, 0, 0, 0, 1, 3, 2};  // indices are masked to one bit
    b1.SetRowIndexed(0, idx1);
    EXPECT_EQ(b1.GetRow(0)[0], 0xB1);
    EXPECT_EQ(b1.GetRow(0)[1], 0x80);
}

TEST(Bitmap, ColourConversions) {
    CBitmap16 b16;
    ASSERT_TRUE(b16.Create(1, 1));
    // Expanding 5-6-5 to 8 bits a channel shifts left and fills with zeros, so full white 0xFFFF
    // reads back as F8, FC, F8 and not as FF in each channel. Alpha is set to FF.
    const struct {
        u32 word, argb;
    } words[] = {{0xF800, 0xFFF80000}, {0x07E0, 0xFF00FC00}, {0x001F, 0xFF0000F8}, {0xFFFF, 0xFFF8FCF8}, {0, 0xFF000000}};
    for (const auto& c : words) {
        b16.SetPixel(0, 0, c.word);
        u32 out = 0;
        b16.GetPixelARGB(0, 0, &out);
        EXPECT_EQ(out, c.argb) << std::hex << c.word;
    }
    // Packing drops the low bits: red 0x12 >> 3 is 2, green 0x34 >> 2 is 13 and blue 0x56 >> 3 is
    // 10, so the word is 0x1000 + 0x1A0 + 0xA = 0x11AA.
    const u32 colour = 0x00123456;
    b16.SetPixelARGB(0, 0, &colour);
    EXPECT_EQ(b16.GetPixel(0, 0), 0x11AAu);
    EXPECT_EQ(b16.GetRow(0)[0], 0xAA);  // little-endian in the row
    EXPECT_EQ(b16.GetRow(0)[1], 0x11);

    CBitmap24 b24;
    ASSERT_TRUE(b24.Create(1, 1));
    // The alpha of 0x80 tells the kinds apart: 24 bits drops it and reads back FF, while 32 bits
    // keeps it.
    const u32 c24 = 0x80A1B2C3;
    b24.SetPixelARGB(0, 0, &c24);
    EXPECT_EQ(b24.GetPixel(0, 0), 0x00A1B2C3u);
    u32 out = 0;
    b24.GetPixelARGB(0, 0, &out);
    EXPECT_EQ(out, 0xFFA1B2C3u);
    EXPECT_EQ(b24.GetRow(0)[0], 0xC3);  // blue first

    CBitmap32 b32;
    ASSERT_TRUE(b32.Create(1, 1));
    b32.SetPixelARGB(0, 0, &c24);
    EXPECT_EQ(b32.GetPixel(0, 0), c24);
    b32.GetPixelARGB(0, 0, &out);
    EXPECT_EQ(out, c24);

    CGreyBitmap8 grey;
    ASSERT_TRUE(grey.Create(1, 1));
    grey.SetPixel(0, 0, 0x5A);
    grey.GetPixelARGB(0, 0, &out);
    EXPECT_EQ(out, 0xFF5A5A5Au);
    grey.SetPixelARGB(0, 0, &c24);  // ignored by the grey kind
    EXPECT_EQ(grey.GetPixel(0, 0), 0x5Au);
}

TEST(Bitmap, PaletteAndIndexedRows) {
    CBitmap8 b8;
    ASSERT_TRUE(b8.Create(2, 1));
    b8.SetPixel(0, 0, 7);
    u32 out = 0;
    b8.GetPixelARGB(0, 0, &out);
    EXPECT_EQ(out, 0xFF000000u);  // never-set palette reads opaque black
    const u32 red = 0xFFFF0000;
    b8.SetPaletteEntry(7, &red);
    b8.GetPixelARGB(0, 0, &out);
    EXPECT_EQ(out, red);
    EXPECT_EQ(*b8.GetPaletteEntry(7), red);
    // An indexed bitmap ignores an ARGB write: it does not search the palette for a match, so the
    // pixel keeps index 7.
    const u32 ignored = 0xFF00FF00;
    b8.SetPixelARGB(0, 0, &ignored);
    EXPECT_EQ(b8.GetPixel(0, 0), 7u);

    // Direct kinds convert palette indices through their palette.
    const u32 palColour = 0x7F123456;
    const u8 indices[] = {3, 3};
    // The same palette colour 0x7F123456 becomes 0x11AA at 16 bits, loses its alpha at 24 and is
    // stored whole at 32.
    const struct {
        int kind;
        u32 raw;
    } direct[] = {{5, 0x11AA}, {6, 0x123456}, {7, 0x7F123456}};
    for (const auto& d : direct) {
        auto b = Kinds()[d.kind].make();
        ASSERT_TRUE(b->Create(2, 1));
        b->SetPaletteEntry(3, &palColour);
        b->SetRowIndexed(0, indices);
        EXPECT_EQ(b->GetPixel(0, 1), d.raw) << Kinds()[d.kind].name;
    }
}

TEST(Bitmap, RowArgb) {
    CBitmap8 empty;
    EXPECT_EQ(empty.GetRowARGB(0), nullptr);

    CBitmap4 b;
    ASSERT_TRUE(b.Create(3, 2));
    const u32 c1 = 0xFF010203, c2 = 0xFF040506;
    b.SetPaletteEntry(1, &c1);
    b.SetPaletteEntry(2, &c2);
    const u8 r0[] = {1, 2, 1}, r1[] = {2, 2, 0};
    b.SetRowIndexed(0, r0);
    b.SetRowIndexed(1, r1);
    // The result points into a buffer that the bitmap reuses, so the next GetRowARGB call
    // overwrites it. Copy a row that must outlive that call.
    const u32* row0 = b.GetRowARGB(0);
    ASSERT_NE(row0, nullptr);
    EXPECT_EQ(row0[1], c2);
    const u32* row1 = b.GetRowARGB(1);
    EXPECT_EQ(row1, row0);  // the same buffer, refilled
    EXPECT_EQ(row1[0], c2);
    EXPECT_EQ(row1[2], 0xFF000000u);

    // A 32-bit row is already ARGB, so the pointer leads straight to the bitmap's own pixels and
    // no conversion buffer is involved.
    CBitmap32 b32;
    ASSERT_TRUE(b32.Create(2, 2));
    EXPECT_EQ(static_cast<const void*>(b32.GetRowARGB(1)), b32.GetRow(1));
}

TEST(Bitmap, CloneCopiesPaletteKeyAndPixels) {
    for (const Kind& k : Kinds()) {
        SCOPED_TRACE(k.name);
        auto b = k.make();
        ASSERT_TRUE(b->Create(5, 2));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 5; ++x) b->SetPixel(y, x, Pattern(k.bits, y, x));
        const u32 colour = 0xFF112233;
        // Entry 1 is the highest index that exists in the 1-bit kind's two-entry palette, which
        // lets one test serve all kinds.
        b->SetPaletteEntry(1, &colour);
        b->keyColor = 0xFF445566;
        b->keyColorSet = true;
        int calls = 0;
        // Installed after Create so that the count starts at 0. Freeing the clone below would
        // raise it if the clone had inherited the callback.
        b->SetChangeCallback([](void* ctx, CBitmap*) { ++*static_cast<int*>(ctx); }, &calls);

        auto c = b->Clone(true);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->GetBitsPerPixel(), k.bits);
        EXPECT_EQ(c->GetFormatClass(), k.formatClass);
        EXPECT_EQ(c->GetWidth(), 5);
        EXPECT_EQ(c->GetHeight(), 2);
        EXPECT_EQ(*c->GetPaletteEntry(1), colour);  // direct kinds too: 256 entries
        EXPECT_EQ(c->keyColor, 0xFF445566u);
        EXPECT_TRUE(c->keyColorSet);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 5; ++x) EXPECT_EQ(c->GetPixel(y, x), b->GetPixel(y, x));
        c->Free();  // the callback is not copied
        EXPECT_EQ(calls, 0);
        EXPECT_TRUE(b->Clone(false));
    }
}

TEST(Bitmap, ChangeCallback) {
    // Declared outside the inner block because the bitmap holds a pointer to it and must be
    // destroyed first. The callback is a lambda without captures, so its state arrives through the
    // context pointer.
    struct Log {
        int calls = 0;
        CBitmap* last = nullptr;
    } log;
    {
        CBitmap24 b;
        b.SetChangeCallback(
            [](void* ctx, CBitmap* bm) {
                auto* l = static_cast<Log*>(ctx);
                ++l->calls;
                l->last = bm;
            },
            &log);
        // A report follows a real change of size or a Free; neither a repeated size nor a refused
        // one counts.
        ASSERT_TRUE(b.Create(2, 2));
        EXPECT_EQ(log.calls, 1);
        EXPECT_EQ(log.last, &b);
        EXPECT_TRUE(b.Create(2, 2));  // unchanged size: no report
        EXPECT_FALSE(b.Create(-1, 1));
        EXPECT_EQ(log.calls, 1);
        b.Free();
        EXPECT_EQ(log.calls, 2);
    }
    EXPECT_EQ(log.calls, 2);  // not called on destruction
}

TEST(Bitmap, Masks) {
    CBitmap24 b;
    EXPECT_EQ(b.CreateMask(nullptr), nullptr);  // no key given, none set
    ASSERT_TRUE(b.Create(9, 2));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 9; ++x) b.SetPixel(y, x, (x + y) % 3 == 0 ? 0x00FF00FF : 0x00000010);
    EXPECT_EQ(b.CreateMask(nullptr), nullptr);

    // The key carries alpha FF although the pixels were written with alpha 0, because the
    // comparison uses the ARGB form, in which a 24-bit pixel reads as opaque. Mask bits are 0
    // where the key matches and 1 elsewhere.
    b.keyColor = 0xFFFF00FF;
    b.keyColorSet = true;
    auto mask = b.CreateMask(nullptr);
    ASSERT_TRUE(mask);
    ASSERT_EQ(mask->GetWidth(), 9);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 9; ++x) EXPECT_EQ(mask->GetPixel(y, x), (x + y) % 3 == 0 ? 0u : 1u) << y << "," << x;

    // An explicit key wins over the bitmap's own; the ARGB form counts.
    const u32 other = 0xFF000010;
    auto inverse = b.CreateMask(&other);
    ASSERT_TRUE(inverse);
    EXPECT_EQ(inverse->GetPixel(0, 0), 1u);
    EXPECT_EQ(inverse->GetPixel(0, 1), 0u);

    CBitmap1 reused;
    ASSERT_TRUE(reused.Create(1, 1));
    // BuildMask resizes the mask it is given, here from 1 to 9 pixels wide. Unlike CreateMask, it
    // does not fall back to the bitmap's own key: a null key fails even though keyColorSet is
    // true.
    EXPECT_TRUE(b.BuildMask(reused, &other));
    EXPECT_EQ(reused.GetWidth(), 9);
    EXPECT_FALSE(b.BuildMask(reused, nullptr));
}

TEST(Bitmap, CopyToArgb) {
    CBitmap4 src;
    ASSERT_TRUE(src.Create(3, 2));
    const u32 c = 0xFF102030;
    src.SetPaletteEntry(5, &c);
    const u8 row[] = {5, 0, 5};
    src.SetRowIndexed(0, row);
    src.SetRowIndexed(1, row);
    // The target needs no size beforehand, as the copy gives it the source's dimensions.
    CBitmap32 target;
    ASSERT_TRUE(src.CopyToArgb(target));
    EXPECT_EQ(target.GetWidth(), 3);
    EXPECT_EQ(target.GetPixel(1, 2), c);
    EXPECT_EQ(target.GetPixel(1, 1), 0xFF000000u);

    // A target narrower than 32 bits would be overrun: refused untouched.
    CBitmap24 narrow;
    ASSERT_TRUE(narrow.Create(1, 1));
    EXPECT_FALSE(src.CopyToArgb(narrow));
    EXPECT_EQ(narrow.GetWidth(), 1);

    // Copying an empty source succeeds and empties the target, which still had the 3x2 picture.
    CBitmap8 empty;
    EXPECT_TRUE(empty.CopyToArgb(target));
    EXPECT_EQ(target.GetWidth(), 0);
}

TEST(Bitmap, StreamRowsBottomFirstWithPadding) {
    // 4 bits, width 3: 2 pixel bytes and 2 pad bytes per row.
    const u8 data[] = {0x12, 0x30, 0xEE, 0xEE, 0x45, 0x60, 0xEE, 0xEE};
    CMemoryStream in;
    // Attach takes a writable pointer, hence the cast. The array is const, so this stream must
    // only be read from.
    ASSERT_TRUE(in.Attach(const_cast<u8*>(data), sizeof data));
    CBitmap4 b;
    ASSERT_TRUE(b.Create(3, 2));
    ASSERT_TRUE(b.ReadPixels(in));
    EXPECT_EQ(in.GetPosition(), 8);
    EXPECT_EQ(b.GetPixel(1, 0), 1u);  // the bottom row comes first
    EXPECT_EQ(b.GetPixel(0, 1), 5u);

    CMemoryStream out;
    ASSERT_TRUE(out.Create(0, -1));
    ASSERT_TRUE(b.WritePixels(out));
    ASSERT_EQ(out.GetSize(), 8);
    // The pixel bytes match the input, but the padding is written as zeros whatever was read
    // there, so EE does not come back.
    const u8 expected[] = {0x12, 0x30, 0, 0, 0x45, 0x60, 0, 0};
    EXPECT_EQ(std::memcmp(out.GetBuffer(), expected, 8), 0);

    // Short transfers fail; a row read before the failure stays filled.
    CMemoryStream shortIn;
    // Five bytes cover the whole bottom row and one byte of the next, so row 1 is filled before
    // the read fails.
    ASSERT_TRUE(shortIn.Attach(const_cast<u8*>(data), 5));
    CBitmap4 partial;
    ASSERT_TRUE(partial.Create(3, 2));
    EXPECT_FALSE(partial.ReadPixels(shortIn));
    EXPECT_EQ(partial.GetPixel(1, 1), 2u);
    // The full image takes 8 bytes, padding included, so every smaller buffer must make the write
    // fail, even at 6 or 7 where only padding is missing.
    for (int size = 0; size < 8; ++size) {
        u8 buffer[8] = {};
        CMemoryStream fixed;
        ASSERT_TRUE(fixed.Attach(buffer, size));
        EXPECT_FALSE(b.WritePixels(fixed)) << size;
    }
}

// A surface whose rows lie in a vector, running down or up in memory.
class TestSurface : public CPixelSurface {
public:
    // Sets up the base class's size and row table by hand. The rows point into pixels_, so the
    // vector must not be resized afterwards. With height 4 and upwards set, row 0 uses slot 3, the
    // last in memory.
    TestSurface(int width, int height, bool upwards) : pixels_(static_cast<size_t>(width * height)) {
        width_ = width;
        height_ = height;
        rows_ = std::make_unique<u32*[]>(static_cast<size_t>(height));
        for (int y = 0; y < height; ++y) {
            const int slot = upwards ? height - 1 - y : y;
            rows_[y] = pixels_.data() + slot * width;
        }
    }
    std::vector<u32> pixels_;
};

TEST(PixelSurface, ViewFollowsRowOrder) {
    for (bool upwards : {false, true}) {
        SCOPED_TRACE(upwards ? "upwards" : "downwards");
        TestSurface s(3, 4, upwards);
        CBitmap* view = s.GetBitmapView();
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(s.GetBitmapView(), view);  // made once
        EXPECT_EQ(view->GetWidth(), 3);
        EXPECT_EQ(view->GetHeight(), 4);
        EXPECT_EQ(view->GetStride(), 12);
        EXPECT_EQ(view->GetBitsPerPixel(), 32);
        // GetPixels gives the lowest address in both directions, and the stride stays positive.
        // For an upwards surface that address is the bottom row, so rows must be reached through
        // GetRow, not by adding strides.
        EXPECT_EQ(view->GetPixels(), reinterpret_cast<u8*>(s.pixels_.data()));
        view->SetPixel(0, 1, 0x11223344);
        EXPECT_EQ(s.GetRowTable()[0][1], 0x11223344u);
        EXPECT_EQ(view->GetRowARGB(0), s.GetRowTable()[0]);
        EXPECT_EQ(view->GetRow(2), reinterpret_cast<u8*>(s.GetRowTable()[2]));

        // The view owns nothing and cannot be sized, cloned or streamed.
        EXPECT_FALSE(view->Create(1, 1));
        EXPECT_EQ(view->CreateEmpty(), nullptr);
        EXPECT_EQ(view->Clone(true), nullptr);
        CMemoryStream m;
        ASSERT_TRUE(m.Create(0, -1));
        EXPECT_FALSE(view->WritePixels(m));
        EXPECT_FALSE(view->ReadPixels(m));

        // Copying a view into a real bitmap gives the same picture.
        CBitmap32 copy;
        ASSERT_TRUE(view->CopyToArgb(copy));
        EXPECT_EQ(copy.GetPixel(0, 1), 0x11223344u);
    }
}

TEST(PixelSurface, FillAlphaAndReset) {
    TestSurface s(2, 3, false);
    const u32 blue = 0x000000FF;
    // A row of -1 means all rows. The calls below work on what earlier ones left behind: row 1
    // becomes red, and the others stay blue.
    s.Fill(&blue, -1);
    for (u32 p : s.pixels_) EXPECT_EQ(p, blue);
    const u32 red = 0xFFFF0000;
    s.Fill(&red, 3);  // row == height selects nothing
    for (u32 p : s.pixels_) EXPECT_EQ(p, blue);
    s.Fill(&red, 1);
    EXPECT_EQ(s.GetRowTable()[1][0], red);
    EXPECT_EQ(s.GetRowTable()[2][1], blue);
    // Opaque sets alpha to FF and its opposite sets it to 0, with the colour bits kept: 0x000000FF
    // becomes 0xFF0000FF. SetAlpha then replaces alpha in all rows, which gives red 0x80FF0000.
    s.SetOpaque(true, 0);
    EXPECT_EQ(s.GetRowTable()[0][1], 0xFF0000FFu);
    s.SetAlpha(0x80, -1);
    EXPECT_EQ(s.GetRowTable()[1][1], 0x80FF0000u);
    s.SetOpaque(false, 2);
    EXPECT_EQ(s.GetRowTable()[2][0], 0x000000FFu);

    // The view is fetched before Reset because the pointer has to stay usable afterwards: Reset
    // empties the view but does not destroy it.
    CBitmap* view = s.GetBitmapView();
    s.Reset();
    EXPECT_EQ(s.GetWidth(), 0);
    EXPECT_EQ(s.GetRowTable(), nullptr);
    s.Fill(&red, -1);  // no table: nothing happens
    // The kept view no longer reaches the released rows.
    EXPECT_EQ(view->GetWidth(), 0);
    EXPECT_EQ(view->GetPixels(), nullptr);
    EXPECT_EQ(view->GetRow(0), nullptr);
    EXPECT_EQ(view->GetRowARGB(0), nullptr);
    EXPECT_EQ(s.GetBitmapView(), view);
}

// Edges are inclusive, so rectangles that only share the corner (10,10) meet, and the result has
// zero width and height. Otherwise the result takes the larger left and top and the smaller right
// and bottom. Without a meeting, the rectangle is left as it was.
TEST(Rect, Intersect) {
    const struct {
        CRect a, b;
        bool meet;
        CRect result;
    } cases[] = {
        {{0, 0, 10, 10}, {10, 10, 20, 20}, true, {10, 10, 10, 10}},
        {{0, 0, 10, 10}, {11, 0, 20, 10}, false, {0, 0, 10, 10}},
        {{0, 0, 10, 10}, {0, 11, 10, 20}, false, {0, 0, 10, 10}},
        {{5, 5, 10, 10}, {0, 0, 4, 20}, false, {5, 5, 10, 10}},
        {{0, 0, 10, 10}, {2, -5, 4, 30}, true, {2, 0, 4, 10}},
        {{-3, -3, 3, 3}, {-10, -10, 10, 10}, true, {-3, -3, 3, 3}},
    };
    for (const auto& c : cases) {
        CRect r = c.a;
        EXPECT_EQ(r.RectIntersect(c.b), c.meet);
        EXPECT_EQ(r.left, c.result.left);
        EXPECT_EQ(r.top, c.result.top);
        EXPECT_EQ(r.right, c.result.right);
        EXPECT_EQ(r.bottom, c.result.bottom);
    }
}

}  // namespace
