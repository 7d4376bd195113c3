/*
 * Drives a flash ROM device on a real memory map and checks what the guest sees just below 4 GB,
 * what lands in RAM at F0000h, and what the state archive holds. The fixture builds a temporary
 * program folder, a started map and a started ROM, which the tests fill from files or from bytes
 * in memory. Results are read back through the global memory-map functions, the RAM behind the
 * map, the console's last line and saved state bytes. A ROM that already holds an image refuses
 * another, so tests that load repeatedly call Start in between to drop the old one.
 */
#include "storage/flash_rom.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/memory_stream.h"
#include "foundation/paths.h"
#include "foundation/state_archive.h"
#include "framework/console.h"
#include "framework/memory_map.h"
#include "tests/framework/state_bytes.h"

namespace {

namespace fs = std::filesystem;
using common::CPathString;
using emu::CFlashRom;
using emu::g_memoryTables;
using state_bytes::Bytes;

// Exactly 1 MB, so F0000h to FFFFFh, where the ROM's copy goes, is the last 64 KB of this RAM.
constexpr u64 kRamSize = 0x100000;

// The i >> 8 term shifts the sequence by one per 256 bytes, since i * 13 alone would repeat in a
// byte after 256 steps. With seed 3 the image begins 3, 16, 29, 42.
Bytes Pattern(size_t size, u8 seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<u8>(seed + i * 13 + (i >> 8));
    return bytes;
}

// Low byte first, spelled out by hand so that the expected records do not depend on the archive's
// own encoder.
Bytes U32(u32 v) {
    return {static_cast<u8>(v), static_cast<u8>(v >> 8), static_cast<u8>(v >> 16), static_cast<u8>(v >> 24)};
}
Bytes U32Field(const char* name, u32 v) { return state_bytes::Field(name, 0x03, U32(v)); }

// A memory map with 1 MB of RAM (filled with EEh so that the F0000h copy
// shows) and the ROM on it; the program folder is a fresh temporary one.
class FlashRomTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        std::string tmp = std::string(base && *base ? base : "/tmp") + "/zan_flash_XXXXXX";
        // mkdtemp overwrites the X's in place, so it needs the string's writable buffer, and root_
        // is taken from tmp only afterwards.
        ASSERT_NE(mkdtemp(tmp.data()), nullptr);
        root_ = tmp;
        fs::create_directories(root_ + "/prog");
        common::InitHostFoldersFrom(Path("/usr/bin/zanat"), Path(root_ + "/share"));
        // Tests pass bare names such as "bios.bin" to LoadImage, which are found here because
        // WriteFile puts its files in the same folder.
        common::CWideString folder = Path(root_ + "/prog/");
        ASSERT_TRUE(common::SetProgramFolder(folder, CPathString(), false));

        map_ = std::make_unique<emu::CMemoryMap>();
        int value = 0;
        ASSERT_TRUE(map_->SetRamSize(kRamSize, 0));
        ASSERT_TRUE(map_->Start(&value));
        // The RAM is filled after the map has started and before the ROM exists, so a byte other
        // than EEh at F0000h must come from a later load.
        std::memset(g_memoryTables.ramBase, 0xEE, kRamSize);
        rom_ = std::make_unique<CFlashRom>();
        rom_->SetConsole(&console_);
        // The ROM gets a plain pointer while map_ keeps ownership, so the map has to outlive the
        // ROM.
        rom_->memoryMap = map_.get();
        int rate = 0;
        ASSERT_TRUE(rom_->Start(&rate));
    }
    void TearDown() override {
        // The ROM goes first because it still points at the map, which is then stopped before it
        // is destroyed.
        rom_.reset();
        map_->Stop();
        map_.reset();
        // The error_code overload does not throw on a file system error, so a failed clean-up
        // cannot fail a test.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    static CPathString Path(const std::string& utf8) {
        CPathString path;
        path.AssignUtf8(utf8.c_str());
        return path;
    }
    void WriteFile(const std::string& name, const Bytes& bytes) const {
        std::ofstream out(root_ + "/prog/" + name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // A fatal assertion returns from this helper only; the calling test carries on.
        ASSERT_TRUE(out.good());
    }
    static u8 Read(u32 address) { return emu::MemoryMapReadByte(address, true); }
    // Gives an empty string when the console has no lines, which lets a test expect "" for a
    // refusal that prints nothing.
    std::string LastLine() {
        common::CNarrowString text;
        u32 colour = 0;
        if (console_.GetLineCount() == 0) return "";
        console_.GetLine(console_.GetLineCount() - 1, &text, &colour);
        return text.c_str();
    }

    // Uses EXPECT because gtest's fatal assertions cannot be used in a function that returns a
    // value. The bytes are copied out before the local stream is destroyed.
    Bytes Save() {
        common::CMemoryStream stream;
        EXPECT_TRUE(stream.Create(0));
        common::CStateArchive archive(&stream);
        EXPECT_TRUE(rom_->SaveState(&archive));
        return Bytes(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
    }
    // Taking the record by value gives the stream a writable buffer of its own that lives until
    // the load returns, so a const test case can be passed and stays unchanged.
    bool Load(Bytes bytes) {
        common::CMemoryStream stream;
        EXPECT_TRUE(stream.Attach(bytes.data(), static_cast<i64>(bytes.size())));
        common::CStateArchive archive(&stream);
        return rom_->LoadState(&archive, nullptr);
    }

    std::string root_;
    common::CConsole console_;
    std::unique_ptr<emu::CMemoryMap> map_;
    std::unique_ptr<CFlashRom> rom_;
};

// ---- placement ---------------------------------------------------------------

TEST_F(FlashRomTest, ImageEndsAtFourGigabytesAndItsLast64KbAppearAtF0000) {
    struct Case {
        u32 size;
        u32 base;       // 2^32 - size
        // The base rounded down to a 1 KB page. For 1500 bytes the base FFFFFA24h lies in the page
        // at FFFFF800h, leaving 224h = 548 fill bytes ahead of the image.
        u32 firstPage;  // address of the first mapped page
        // FC00h bytes are 63 pages, one short of the limit, so that case must leave low RAM alone.
        bool copied;    // 64 pages or more
    };
    const Case cases[] = {
        {0x20000, 0xFFFE0000, 0xFFFE0000, true},
        {0x10000, 0xFFFF0000, 0xFFFF0000, true},
        {0xFC00, 0xFFFF0400, 0xFFFF0400, false},
        {1500, 0xFFFFFA24, 0xFFFFF800, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        int rate = 0;
        // Start drops the image of the previous case, without which the next load would be
        // refused.
        ASSERT_TRUE(rom_->Start(&rate));
        // Wipes the copy left by an earlier case; otherwise the two uncopied cases would find old
        // image bytes instead of EEh.
        std::memset(g_memoryTables.ramBase + 0xF0000, 0xEE, 0x10000);
        const Bytes image = Pattern(c.size, static_cast<u8>(c.size));
        WriteFile("bios.bin", image);
        ASSERT_TRUE(rom_->LoadImage(0, 0x40000, "BIOS", "bios.bin"));
        EXPECT_EQ(rom_->GetBaseAddress(), c.base);
        // The buffer follows the maximum passed to LoadImage, not the file's size, plus 128 KB
        // spare, so it is the same for all four cases.
        EXPECT_EQ(rom_->GetBufferSize(), 0x40000u + 0x20000u);
        EXPECT_EQ(LastLine(), "[INIT] File \"bios.bin\" is loaded (BIOS)");
        // Every image byte at its address; the fill before it in the first page.
        EXPECT_EQ(Read(c.base), image[0]);
        EXPECT_EQ(Read(c.base + c.size / 2), image[c.size / 2]);
        EXPECT_EQ(Read(0xFFFFFFFF), image[c.size - 1]);
        // Runs only for the 1500-byte image, as the other bases lie on a page boundary and make
        // the range empty.
        for (u32 a = c.firstPage; a < c.base; ++a) ASSERT_EQ(Read(a), 0xFF) << std::hex << a;
        // The page below the window is not the ROM's: nothing answers there.
        EXPECT_EQ(map_->GetPageEntry((c.firstPage >> 10) - 1)->readContext,
                  static_cast<void*>(&g_memoryTables.defaultEntry));
        if (c.copied) {
            EXPECT_EQ(0, std::memcmp(g_memoryTables.ramBase + 0xF0000, image.data() + c.size - 0x10000, 0x10000));
        } else {
            EXPECT_EQ(g_memoryTables.ramBase[0xF0000], 0xEE);
            EXPECT_EQ(g_memoryTables.ramBase[0xFFFFF], 0xEE);
        }
    }
}

TEST_F(FlashRomTest, GuestWritesToTheWindowAreDropped) {
    const Bytes image = Pattern(0x20000, 3);
    ASSERT_TRUE(rom_->LoadImageBytes(image.data(), 0x20000, 0x20000));
    // The complement is sure to differ from the byte held, so a write that got through would show.
    // FFFF0010h lies 10010h bytes into an image based at FFFE0000h.
    emu::MemoryMapWriteByte(0xFFFF0010, static_cast<u8>(~image[0x10010]));
    emu::MemoryMapWriteDword(0xFFFE0000, 0x12345678);
    EXPECT_EQ(Read(0xFFFF0010), image[0x10010]);
    EXPECT_EQ(emu::MemoryMapReadDword(0xFFFE0000, true),
              u32(image[0]) | u32(image[1]) << 8 | u32(image[2]) << 16 | u32(image[3]) << 24);
}

TEST_F(FlashRomTest, ChecksumCountsTheFillOfTheWholeBuffer) {
    // Without an image there is no buffer to sum.
    EXPECT_EQ(rom_->GetChecksum(), 0u);
    const Bytes zeros(0x20000, 0);
    ASSERT_TRUE(rom_->LoadImageBytes(zeros.data(), 0x20000, 0x20000));
    // The image adds nothing, so the sum comes wholly from the 128 KB of spare fill: 131072 * 255
    // = 33423360.
    EXPECT_EQ(rom_->GetChecksum(), 0x20000u * 0xFF);
    // A 1500-byte image of 01h in a 1 KB-maximum buffer: 1500 ones, the rest
    // of the 1024 + 128 KB buffer FFh.
    int rate = 0;
    ASSERT_TRUE(rom_->Start(&rate));
    const Bytes ones(1500, 1);
    ASSERT_TRUE(rom_->LoadImageBytes(ones.data(), 1500, 1500));
    // The maximum given is 1500, so the buffer is 1500 + 20000h bytes and the fill is 20000h of
    // them, split before and after the image: 1500 + 33423360 = 33424860.
    EXPECT_EQ(rom_->GetChecksum(), 1500u + (1500u + 0x20000u - 1500u) * 0xFF);
}

TEST_F(FlashRomTest, RefusedLoadsLeaveTheRomAsItWas) {
    // One byte over the 20000h limit used below, to test the exact edge.
    WriteFile("big.bin", Pattern(0x20001, 1));
    WriteFile("small.bin", Pattern(0x100, 1));
    struct Case {
        const char* what;
        u32 min, max;
        const char* path;
        // The last console line expected; empty where the load is refused without a message.
        const char* line;
    };
    const Case cases[] = {
        {"missing file", 0, 0x20000, "none.bin", "[ERROR] File \"none.bin\" (BIOS) not found!"},
        {"too big", 0, 0x20000, "big.bin", "[ERROR] File \"big.bin\" is too big to be loaded (>131072)!"},
        {"too small", 0x200, 0x20000, "small.bin", "[ERROR] File \"small.bin\" is too small to be loaded (<512)!"},
        {"maximum above 8 MB", 0, 0x800001, "small.bin", ""},
        // Without a maximum nothing would bound the copy into the buffer.
        {"no maximum", 0, 0, "small.bin", "[ERROR] Can not load file \"small.bin\" (BIOS)!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the previous case's message, which would otherwise pass for this one's.
        console_.Clear();
        EXPECT_FALSE(rom_->LoadImage(c.min, c.max, "BIOS", c.path));
        EXPECT_EQ(rom_->GetBufferSize(), 0u);
        EXPECT_EQ(rom_->GetBaseAddress(), 0u);
        EXPECT_EQ(Read(0xFFFFFFFF), 0xFF);
        EXPECT_EQ(LastLine(), c.line);
    }
    // A second image while one is held changes nothing.
    const Bytes image = Pattern(0x20000, 9);
    ASSERT_TRUE(rom_->LoadImageBytes(image.data(), 0x20000, 0x20000));
    WriteFile("other.bin", Pattern(0x10000, 77));
    EXPECT_FALSE(rom_->LoadImage(0, 0x20000, "BIOS", "other.bin"));
    // Had the 64 KB file been accepted, the base would have moved to FFFF0000h.
    EXPECT_EQ(rom_->GetBaseAddress(), 0xFFFE0000u);
    EXPECT_EQ(Read(0xFFFE0000), image[0]);
}

TEST_F(FlashRomTest, LaterCandidatesAreTriedInOrder) {
    WriteFile("second.bin", Pattern(0x10000, 5));
    // Only second.bin exists, so a missing first candidate must not end the search. Its 64 KB put
    // the first byte, 5, at FFFF0000h.
    ASSERT_TRUE(rom_->LoadImage(0, 0x20000, "BIOS", "first.bin", "second.bin", "third.bin"));
    EXPECT_EQ(Read(0xFFFF0000), Pattern(0x10000, 5)[0]);
}

// Start and Stop withdraw the window, but a page another device placed over
// it since keeps its handler.
TEST_F(FlashRomTest, ReleaseWithdrawsOnlyTheRomsOwnPages) {
    const Bytes image = Pattern(0x20000, 4);
    struct Case {
        const char* what;
        bool stop;
    };
    for (const Case& c : {Case{"start", false}, Case{"stop", true}}) {
        SCOPED_TRACE(c.what);
        int rate = 0;
        ASSERT_TRUE(rom_->Start(&rate));
        ASSERT_TRUE(rom_->LoadImageBytes(image.data(), 0x20000, 0x20000));
        // Static, so the page stays valid while the map can still refer to it, including during
        // TearDown.
        static u8 other[1024];
        std::memset(other, 0x5A, sizeof other);
        // Page 3FFFF0h is address FFFFC000h, inside the ROM's 128 pages from 3FFF80h to 3FFFFFh.
        ASSERT_TRUE(map_->MapHostBuffer(0x3FFFF0, 1, other, true, false));
        if (c.stop) {
            rom_->Stop();
        } else {
            ASSERT_TRUE(rom_->Start(&rate));
        }
        EXPECT_EQ(rom_->GetBufferSize(), 0u);
        // The image has 04h here and F6h at its last byte, so FFh at both ends shows that the
        // window is gone.
        EXPECT_EQ(Read(0xFFFE0000), 0xFF);
        EXPECT_EQ(Read(0xFFFFFFFF), 0xFF);
        EXPECT_EQ(Read(0xFFFFC000), 0x5A);
        // The ROM left this page in place, so the test removes it itself and the next pass starts
        // without it.
        map_->ClearPageHandlers(0x3FFFF0, 1, other, true);
    }
}

// ---- state -------------------------------------------------------------------

TEST_F(FlashRomTest, StateRecordsAsEncodedByHand) {
    using namespace state_bytes;
    // An empty ROM writes size 0 and stops there, with no data or address record.
    EXPECT_EQ(Save(), Join({DeviceBase(), U8Field("VER", 0), U32Field("ROSZ", 0)}));

    const Bytes image = Pattern(1500, 8);
    ASSERT_TRUE(rom_->LoadImageBytes(image.data(), 1500, 0x600));
    // 0x600 + 0x20000 bytes: 548 FFh, the image, FFh to the end.
    Bytes buffer(0x20600, 0xFF);
    // 548 is the base's offset within its page, FFFFFA24h & 3FFh = 224h, so buffer offset 0
    // matches the start of the first mapped page.
    std::memcpy(buffer.data() + 548, image.data(), 1500);
    const Bytes expected =
        Join({DeviceBase(), U8Field("VER", 0), U32Field("ROSZ", 0x20600), BlockField("RODT", buffer),
              U32Field("RADR", 0xFFFFFA24)});
    EXPECT_EQ(Save(), expected);
}

TEST_F(FlashRomTest, MalformedStatesAreRefusedWhole) {
    using namespace state_bytes;
    const Bytes image = Pattern(0x10000, 6);
    ASSERT_TRUE(rom_->LoadImageBytes(image.data(), 0x10000, 0x10000));
    // Buffer and address are both in the saved bytes, so comparing against this after each refusal
    // reveals a partly applied record.
    const Bytes before = Save();
    // The right size for a 10000h maximum plus 20000h spare, so the cases using it fail on their
    // address record and not on their data.
    Bytes other(0x30000, 0x11);
    struct Case {
        const char* what;
        Bytes record;
    };
    const Case cases[] = {
        {"version 1", Join({DeviceBase(), U8Field("VER", 1), U32Field("ROSZ", 0)})},
        {"no image", Join({DeviceBase(), U8Field("VER", 0), U32Field("ROSZ", 0)})},
        {"another buffer size", Join({DeviceBase(), U8Field("VER", 0), U32Field("ROSZ", 0x20400),
                                      BlockField("RODT", Bytes(0x20400, 1)), U32Field("RADR", 0xFFFFFC00)})},
        {"buffer above the largest", Join({DeviceBase(), U8Field("VER", 0), U32Field("ROSZ", 0x820001)})},
        {"short data", Join({DeviceBase(), U8Field("VER", 0), U32Field("ROSZ", 0x30000),
                             BlockField("RODT", Bytes(0x2FFFF, 1)), U32Field("RADR", 0xFFFF0000)})},
        {"no address", Join({DeviceBase(), U8Field("VER", 0), U32Field("ROSZ", 0x30000), BlockField("RODT", other)})},
        {"address 0", Join({DeviceBase(), U8Field("VER", 0), U32Field("ROSZ", 0x30000), BlockField("RODT", other),
                            U32Field("RADR", 0)})},
        // 64 KB + 1 byte: more than the 64 KB the buffer holds beyond its spare.
        {"image larger than the buffer", Join({DeviceBase(), U8Field("VER", 0), U32Field("ROSZ", 0x30000),
                                               BlockField("RODT", other), U32Field("RADR", 0xFFFEFFFF)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Load(c.record));
        EXPECT_EQ(Save(), before);
        EXPECT_EQ(Read(0xFFFF0000), image[0]);
    }
}

// A load replaces the buffer in place and places the window from the loaded
// address; guest RAM keeps what it holds.
TEST_F(FlashRomTest, LoadPlacesTheWindowAtTheLoadedAddress) {
    using namespace state_bytes;
    const Bytes image = Pattern(0x10000, 6);
    ASSERT_TRUE(rom_->LoadImageBytes(image.data(), 0x10000, 0x10000));
    // The 64 KB load copied the image to F0000h, so this is its first byte, 06h, and not the EEh
    // fill.
    const u8 lowByte = g_memoryTables.ramBase[0xF0000];
    // An 800h-byte image in the same 30000h-byte buffer: pages 2, at FFFFF800h.
    Bytes buffer(0x30000, 0xFF);
    // The base is page-aligned, so the image starts at buffer offset 0. The XOR gives 3Ch first
    // and C3h at offset 7FFh.
    for (u32 i = 0; i < 0x800; ++i) buffer[i] = static_cast<u8>(i ^ 0x3C);
    const Bytes record = Join({DeviceBase(), U8Field("VER", 0), U32Field("ROSZ", 0x30000),
                               BlockField("RODT", buffer), U32Field("RADR", 0xFFFFF800)});
    ASSERT_TRUE(Load(record));
    EXPECT_EQ(rom_->GetBaseAddress(), 0xFFFFF800u);
    EXPECT_EQ(Read(0xFFFFF800), 0x3C);
    EXPECT_EQ(Read(0xFFFFFFFF), static_cast<u8>(0x7FF ^ 0x3C));
    // The old 64 KB window began here with 06h; FFh shows that its pages were withdrawn, not just
    // overlaid at the top.
    EXPECT_EQ(Read(0xFFFF0000), 0xFF);
    EXPECT_EQ(Read(0xFFFFF7FF), 0xFF);
    EXPECT_EQ(g_memoryTables.ramBase[0xF0000], lowByte);
    // Saving again must give the same bytes, so the loaded size, data and address were all taken
    // over.
    EXPECT_EQ(Save(), record);
}

}  // namespace
