// The built-in pictures: the embedded BMP files' sizes and headers, key
// colours, index bounds, and per status set and index the lamp colour, face
// fill and lever position, probed at the positions of the drawing's layout.
#include "app/pictures/builtin_pictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "app/pictures/picture_data.h"

namespace {

using Loader = std::unique_ptr<common::CBitmap> (*)();
using StatusLoader = std::unique_ptr<common::CBitmap> (*)(unsigned);

// Opaque colours as GetPixelARGB gives them, alpha FF in the top byte, and compared whole.
// kBackground has the same value as the key colour that the first test expects of the status
// pictures.
constexpr u32 kGreen = 0xFF04FE04, kRed = 0xFFFC0204, kWhite = 0xFFFCFEFC, kYellow = 0xFFFCFE04;
constexpr u32 kBlack = 0xFF040204, kBackground = 0xFFC4C6C4, kChipGrey = 0xFF848284, kLever = 0xFF444244;

// Takes x before y, while the bitmap call takes the row first, so the two are swapped here. The
// result starts at 0, which has no alpha and so matches none of the expected colours if the call
// writes nothing.
u32 Pixel(const common::CBitmap& bitmap, int x, int y) {
    u32 argb = 0;
    bitmap.GetPixelARGB(y, x, &argb);
    return argb;
}

// The top byte is widened to u32 before its shift, because as a promoted int a value of 0x80 or
// more would run into the sign bit.
u32 Le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24; }

// Holds three things against each other for each picture: the listed size, the header inside the
// embedded bytes, and the bitmap the loader makes from them.
TEST(Pictures, FilesSizesAndKeys) {
    struct Case {
        const char* name;
        const emu::SPictureBytes* bytes;
        std::unique_ptr<common::CBitmap> bitmap;
        int width, height;
        std::size_t fileSize;  // as listed beside the loaders
        bool keyed;
    };
    // The loaders run while this table is built. The colour checks after the loop pick rows by
    // position, so a new row belongs at the end.
    Case cases[] = {
        {"start", &emu::kStartPicture, emu::LoadStartButtonPicture(), 15, 14, 230, false},
        {"pause", &emu::kPausePicture, emu::LoadPauseButtonPicture(), 13, 15, 238, false},
        {"stop", &emu::kStopPicture, emu::LoadStopButtonPicture(), 14, 13, 222, false},
        {"computer", &emu::kComputerPicture, emu::LoadComputerPicture(), 32, 32, 630, false},
        {"arrows", &emu::kArrowsPicture, emu::LoadArrowsPicture(), 18, 17, 322, false},
        {"machine", &emu::kMachinePicture, emu::LoadMachinePicture(), 19, 21, 370, false},
        {"floppy 0", &emu::kFloppyStatusPictures[0], emu::LoadFloppyStatusPicture(0), 47, 16, 502, true},
        {"floppy 11", &emu::kFloppyStatusPictures[11], emu::LoadFloppyStatusPicture(11), 47, 16, 502, true},
        {"disk 5", &emu::kDiskStatusPictures[5], emu::LoadDiskStatusPicture(5), 47, 16, 502, true},
        {"rom 9", &emu::kRomStatusPictures[9], emu::LoadRomStatusPicture(9), 47, 16, 502, true},
    };
    // By reference, since a row owns its bitmap through a unique_ptr and cannot be copied, and the
    // bitmaps are used again after the loop.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 4 bits a pixel, rows padded to 4 bytes, after the 118 header bytes.
        const std::size_t rowBytes = (static_cast<std::size_t>(c.width) * 4 + 31) / 32 * 4;
        // For a width of 47, 188 bits round up to 6 words or 24 bytes a row; 16 rows make 384, and
        // with the header 502.
        EXPECT_EQ(118 + rowBytes * c.height, c.fileSize);
        const unsigned char* file = c.bytes->data;
        // Fatal on a mismatch, so the header reads below, which reach offset 49, run only on a
        // file of the listed size; the smallest listed is 222 bytes.
        ASSERT_EQ(c.bytes->size, c.fileSize);
        EXPECT_EQ(std::memcmp(file, "BM", 2), 0);
        EXPECT_EQ(Le32(file + 2), c.fileSize);
        // The pixels start after a 14-byte file header, a 40-byte info header and 16 palette
        // entries of 4 bytes: 118.
        EXPECT_EQ(Le32(file + 10), 118u);
        EXPECT_EQ(Le32(file + 14), 40u);
        EXPECT_EQ(Le32(file + 18), static_cast<u32>(c.width));
        EXPECT_EQ(Le32(file + 22), static_cast<u32>(c.height));
        EXPECT_EQ(file[26] | file[27] << 8, 1);   // planes
        EXPECT_EQ(file[28] | file[29] << 8, 4);   // bits per pixel
        EXPECT_EQ(Le32(file + 30), 0u);           // no compression
        EXPECT_EQ(Le32(file + 46), 16u);          // colours used
        // Fatal, which ends the whole test, so neither the checks below nor the colour checks
        // after the loop can dereference a null bitmap.
        ASSERT_NE(c.bitmap, nullptr);
        EXPECT_EQ(c.bitmap->GetWidth(), c.width);
        EXPECT_EQ(c.bitmap->GetHeight(), c.height);
        EXPECT_EQ(c.bitmap->GetBitsPerPixel(), 4);
        EXPECT_EQ(c.bitmap->keyColorSet, c.keyed);
        // An unkeyed picture is expected to hold opaque black here, with keyColorSet telling it
        // apart from a real black key.
        EXPECT_EQ(c.bitmap->keyColor, c.keyed ? 0xFFC4C6C4u : 0xFF000000u);
    }
    // The toolbar pictures' colours at places the drawings fix.
    EXPECT_EQ(Pixel(*cases[0].bitmap, 0, 0), 0xFFFC02FCu);  // magenta
    EXPECT_EQ(Pixel(*cases[0].bitmap, 5, 6), 0xFF04AA54u);  // arrow green
    EXPECT_EQ(Pixel(*cases[1].bitmap, 2, 6), 0xFF0402FCu);  // pause blue
    EXPECT_EQ(Pixel(*cases[2].bitmap, 6, 5), 0xFF9C0204u);  // stop dark red
    EXPECT_EQ(Pixel(*cases[4].bitmap, 0, 0), 0xFFFC02FCu);
    EXPECT_EQ(Pixel(*cases[5].bitmap, 0, 0), 0xFFC4C2C4u);  // machine light grey
    EXPECT_EQ(Pixel(*cases[3].bitmap, 0, 0), 0xFFFFFFFFu);  // computer on white
}

TEST(Pictures, StatusIndexBoundsAndSeparateCopies) {
    for (StatusLoader load : {emu::LoadFloppyStatusPicture, emu::LoadDiskStatusPicture, emu::LoadRomStatusPicture}) {
        // Counts up to the first null, so a gap in the middle of a set shows as a count below 12.
        int count = 0;
        while (load(static_cast<unsigned>(count))) ++count;
        EXPECT_EQ(count, 12);
        EXPECT_EQ(load(12), nullptr);
        // The largest index is -1 when taken as signed, so a signed upper-bound check alone would
        // let it through.
        EXPECT_EQ(load(0xFFFFFFFFu), nullptr);
        std::unique_ptr<common::CBitmap> a = load(3);
        std::unique_ptr<common::CBitmap> b = load(3);
        ASSERT_TRUE(a && b);
        EXPECT_NE(a.get(), b.get());
        EXPECT_NE(a->GetPixels(), b->GetPixels());
        // Gathered into one flag so that a difference gives one failure rather than up to 752.
        bool equal = true;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 47; ++x) equal = equal && a->GetPixel(y, x) == b->GetPixel(y, x);
        EXPECT_TRUE(equal);
        // Read before the first copy is released; the second must still give the same pixel
        // afterwards, which shared storage might not.
        const u32 probe = Pixel(*b, 7, 3);
        a.reset();
        EXPECT_EQ(Pixel(*b, 7, 3), probe);
        EXPECT_EQ(b->GetWidth(), 47);
    }
}

TEST(Pictures, StatusSetsFollowTheScheme) {
    struct Scheme {
        u32 lamp;
        bool filled, across;
    };
    // Indexed by status. In 0 to 7, bit 0 lays the lever across and bit 2 fills the face, so 5 is
    // red, filled and across. In 8 to 11 the lever stays down and bit 1 fills the face, so 10 is
    // red and filled.
    const Scheme scheme[12] = {
        {kGreen, false, false}, {kRed, false, true},   {kWhite, false, false},  {kWhite, false, true},
        {kGreen, true, false},  {kRed, true, true},    {kWhite, true, false},   {kWhite, true, true},
        {kRed, false, false},   {kYellow, false, false}, {kRed, true, false},   {kYellow, true, false},
    };
    struct Set {
        const char* name;
        StatusLoader load;
        bool rom;
        u32 faceGrey;
        int faceProbes[2][2];  // x, y inside the outline, clear of the drawing
        int leverRight;
    };
    const Set sets[] = {
        {"floppy", emu::LoadFloppyStatusPicture, false, kBackground, {{20, 2}, {40, 13}}, 42},
        {"disk", emu::LoadDiskStatusPicture, false, kBackground, {{20, 5}, {40, 13}}, 42},
        {"rom", emu::LoadRomStatusPicture, true, kChipGrey, {{28, 3}, {40, 11}}, 41},
    };
    for (const Set& set : sets) {
        for (unsigned index = 0; index < 12; ++index) {
            SCOPED_TRACE(testing::Message() << set.name << " " << index);
            const Scheme& s = scheme[index];
            std::unique_ptr<common::CBitmap> picture = set.load(index);
            ASSERT_NE(picture, nullptr);
            if (set.rom) {
                // A black-framed 7 x 7 square, the lamp inside.
                for (int y = 4; y <= 10; ++y)
                    for (int x = 5; x <= 11; ++x) {
                        // The border is one pixel wide, which leaves a 5 x 5 lamp at columns 6 to
                        // 10 and rows 5 to 9.
                        const bool edge = x == 5 || x == 11 || y == 4 || y == 10;
                        EXPECT_EQ(Pixel(*picture, x, y), edge ? kBlack : s.lamp) << x << "," << y;
                    }
                // Pins every third column on rows 0, 14 and 15.
                for (int x = 2; x <= 44; ++x)
                    for (int y : {0, 14, 15})
                        EXPECT_EQ(Pixel(*picture, x, y) == kBackground, x < 3 || x > 42 || x % 3 != 0) << x;
            } else {
                for (int y = 3; y <= 4; ++y)
                    for (int x = 6; x <= 9; ++x) EXPECT_EQ(Pixel(*picture, x, y), s.lamp) << x << "," << y;
                EXPECT_EQ(Pixel(*picture, 20, 0), kBlack);  // outline
                // The disk's corners are left grey, the floppy's are not.
                const bool disk = std::string(set.name) == "disk";
                EXPECT_EQ(Pixel(*picture, 0, 0), disk ? kBackground : kBlack);
                EXPECT_EQ(Pixel(*picture, 46, 15), disk ? kBackground : kBlack);
            }
            // A filled face takes the lamp's colour, so index 4 expects green at both probes and
            // index 0 the set's own grey.
            for (const auto& probe : set.faceProbes)
                EXPECT_EQ(Pixel(*picture, probe[0], probe[1]), s.filled ? s.lamp : set.faceGrey)
                    << probe[0] << "," << probe[1];
            // The lever: its pixels inside its columns and rows 2-12, tall
            // when down, wide when across.
            int left = 99, right = -1, top = 99, bottom = -1;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 47; ++x) {
                    // The whole picture is scanned, so a stray pixel of the lever colour elsewhere
                    // would stretch the box and fail the limits below.
                    if (Pixel(*picture, x, y) != kLever) continue;
                    left = std::min(left, x), right = std::max(right, x);
                    top = std::min(top, y), bottom = std::max(bottom, y);
                }
            // With no lever pixel found, the starting values 99 and -1 would pass all four limits
            // below, so this check has to come first.
            ASSERT_GE(right, 0);
            EXPECT_GE(left, 30);
            EXPECT_LE(right, set.leverRight);
            EXPECT_GE(top, 2);
            EXPECT_LE(bottom, 12);
            // The box edges are inclusive, hence the + 1: columns 33 to 40 count as 8 wide.
            if (s.across) {
                EXPECT_GE(right - left + 1, 8);
                EXPECT_LE(bottom - top + 1, 4);
            } else {
                EXPECT_GE(bottom - top + 1, 8);
                EXPECT_LE(right - left + 1, 4);
            }
        }
    }
}

}  // namespace
