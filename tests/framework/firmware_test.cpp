#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/file_stream.h"
#include "foundation/memory_stream.h"
#include "foundation/paths.h"
#include "framework/computer.h"
#include "framework/console.h"
#include "framework/device.h"
#include "framework/memory_map.h"
#include "tests/framework/fakes.h"

namespace {

namespace fs = std::filesystem;
using common::CPathString;
using emu::g_memoryTables;

constexpr u32 kRed = common::kConsoleErrorColour;
constexpr u32 kPlain = common::kConsoleDefaultColour;
constexpr u64 kRamSize = 0x100000;

class CTestMachine : public emu::CComputer {
public:
    const char* GetTypeId() override { return "pc_at"; }
    const char* GetTypeId2() override { return "pc_xt"; }
};

struct Line {
    std::string text;
    u32 colour;
    bool operator==(const Line&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Line& line) {
    return out << (line.colour == kRed ? "red " : "plain ") << '"' << line.text << '"';
}

Line Red(const std::string& text) { return {text, kRed}; }
Line Plain(const std::string& text) { return {text, kPlain}; }

std::vector<u8> Pattern(size_t size, u8 seed) {
    std::vector<u8> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<u8>(seed + i * 7);
    return bytes;
}

// The program folder and the data folder both lie in a fresh temporary
// folder: the program counts as installed under /usr, so that its data
// folder is a separate one, and its folder is then moved into the temporary
// one before anything is searched.
class FirmwareTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        std::string tmp = std::string(base && *base ? base : "/tmp") + "/zan_firmware_XXXXXX";
        ASSERT_NE(mkdtemp(tmp.data()), nullptr);
        root_ = tmp;
        prog_ = root_ + "/prog/";
        data_ = root_ + "/share/ZANVorluEmu/";
        fs::create_directories(prog_);
        common::InitHostFoldersFrom(CPathString("/usr/bin/zanat"), Path(root_ + "/share"));
        common::CWideString folder = Path(prog_);
        ASSERT_TRUE(common::SetProgramFolder(folder, CPathString(), false));
        ASSERT_EQ(common::GetProgramFolder().ToUtf8(), prog_);

        device_.SetConsole(&console_);
        device_.computer = &machine_;
    }
    void TearDown() override {
        if (map_) map_->SetRamSize(0, 0);
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    static CPathString Path(const std::string& utf8) {
        CPathString path;
        path.AssignUtf8(utf8.c_str());
        return path;
    }
    // rel below the temporary folder, e.g. "prog/configs/pc_at/x.bin".
    void Write(const std::string& rel, const std::vector<u8>& bytes) const {
        const fs::path path = fs::path(root_) / rel;
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good()) << rel;
    }
    void Write(const std::string& rel, size_t size, u8 seed = 1) const { Write(rel, Pattern(size, seed)); }
    void Remove(const std::string& rel) const { fs::remove(fs::path(root_) / rel); }

    std::vector<Line> TakeLines() {
        std::vector<Line> lines;
        for (int i = 0; i < console_.GetLineCount(); ++i) {
            common::CNarrowString text;
            u32 colour = 0;
            console_.GetLine(i, &text, &colour);
            lines.push_back({text.c_str(), colour});
        }
        console_.Clear();
        return lines;
    }

    void MakeRam() {
        map_ = std::make_unique<emu::CMemoryMap>();
        ASSERT_TRUE(map_->SetRamSize(kRamSize, 0));
        std::memset(g_memoryTables.ramBase, 0xEE, kRamSize);
        device_.memoryMap = map_.get();
    }
    static std::vector<u8> Ram(u64 address, size_t size) {
        return std::vector<u8>(g_memoryTables.ramBase + address, g_memoryTables.ramBase + address + size);
    }

    std::string root_;
    std::string prog_;
    std::string data_;
    common::CConsole console_;
    CTestMachine machine_;
    emu::CDevice device_;
    std::unique_ptr<emu::CMemoryMap> map_;
};

// ---- search ----------------------------------------------------------------

TEST_F(FirmwareTest, FindFileTriesTheFoldersInOrder) {
    const std::vector<std::string> order = {
        "prog/configs/pc_at/rom.bin",
        "prog/configs/pc_xt/rom.bin",
        "prog/configs/rom.bin",
        "prog/rom.bin",
        "share/ZANVorluEmu/configs/pc_at/rom.bin",
        "share/ZANVorluEmu/configs/pc_xt/rom.bin",
        "share/ZANVorluEmu/configs/rom.bin",
        "share/ZANVorluEmu/rom.bin",
    };
    for (const std::string& rel : order) Write(rel, 4);
    // Take away the winner each time: the next one in the order is found.
    for (const std::string& rel : order) {
        CPathString found;
        ASSERT_TRUE(device_.FindFile(common::CNarrowString("rom.bin"), found)) << rel;
        EXPECT_EQ(found.ToUtf8(), root_ + "/" + rel);
        Remove(rel);
    }
    CPathString found("stale");
    EXPECT_FALSE(device_.FindFile(common::CNarrowString("rom.bin"), found));
    EXPECT_TRUE(found.IsEmpty());
    found = CPathString("stale");
    EXPECT_FALSE(device_.FindFile(common::CNarrowString(""), found));
    EXPECT_TRUE(found.IsEmpty());
    EXPECT_TRUE(TakeLines().empty());
}

TEST_F(FirmwareTest, FindFileWithoutAComputerSkipsTheTypeFolders) {
    fakes::CFakeMachine notAComputer;
    emu::CComputerInterface* machines[] = {nullptr, &notAComputer};
    for (emu::CComputerInterface* machine : machines) {
        device_.computer = machine;
        Write("prog/configs/pc_at/rom.bin", 4);
        CPathString found;
        EXPECT_FALSE(device_.FindFile(common::CNarrowString("rom.bin"), found));
        Write("share/ZANVorluEmu/configs/rom.bin", 4);
        ASSERT_TRUE(device_.FindFile(common::CNarrowString("rom.bin"), found));
        EXPECT_EQ(found.ToUtf8(), data_ + "configs/rom.bin");
        Remove("share/ZANVorluEmu/configs/rom.bin");
    }
}

TEST_F(FirmwareTest, FindFileStopsAtTheProgramFolderWithoutADataFolder) {
    CPathString found;
    EXPECT_FALSE(device_.FindFile(common::CNarrowString("rom.bin"), found));
    Write("prog/rom.bin", 4);
    EXPECT_TRUE(device_.FindFile(common::CNarrowString("rom.bin"), found));
    EXPECT_FALSE(fs::exists(data_));
}

TEST_F(FirmwareTest, OpenFirstFileReportsWhatItTried) {
    struct Case {
        const char* names[5];
        std::vector<std::string> present;
        bool verbose;
        int index;
        std::vector<Line> lines;
    };
    const Case cases[] = {
        {{"a.bin"}, {}, false, 0, {Red("[ERROR] File \"a.bin\" (Main BIOS) not found!")}},
        {{"a.bin", "b.bin"},
         {},
         false,
         0,
         {Red("[ERROR] No one of files found (Main BIOS): "), Red("   \"a.bin\" or "), Red("   \"b.bin\"")}},
        {{"a.bin", "b.bin", "c.bin", "d.bin", "e.bin"},
         {},
         false,
         0,
         {Red("[ERROR] No one of files found (Main BIOS): "), Red("   \"a.bin\" or "), Red("   \"b.bin\" or "),
          Red("   \"c.bin\" or "), Red("   \"d.bin\" or "), Red("   \"e.bin\"")}},
        // An empty name ends the list: the third is never searched.
        {{"a.bin", "", "c.bin"}, {"prog/c.bin"}, false, 0, {Red("[ERROR] File \"a.bin\" (Main BIOS) not found!")}},
        {{"", "b.bin"}, {"prog/b.bin"}, false, 0, {}},
        {{"a.bin", "b.bin", "c.bin"}, {"prog/b.bin", "prog/c.bin"}, false, 2, {}},
        {{"a.bin", "b.bin"}, {"prog/b.bin"}, true, 2, {Plain("[INIT] Loaded file \"b.bin\" (Main BIOS)")}},
        {{"a.bin", nullptr, nullptr, nullptr, "e.bin"}, {"prog/a.bin"}, false, 1, {}},
    };
    for (const Case& c : cases) {
        for (const std::string& rel : c.present) Write(rel, 8);
        common::CFileStream file;
        const int index = device_.OpenFirstFile(&file, "Main BIOS", c.names[0], c.names[1], c.names[2], c.names[3],
                                                c.names[4], c.verbose);
        EXPECT_EQ(index, c.index) << c.names[0];
        EXPECT_EQ(file.IsOpen(), c.index != 0) << c.names[0];
        if (c.index != 0) {
            EXPECT_EQ(file.GetPath().ToUtf8(), prog_ + c.names[c.index - 1]);
        }
        EXPECT_EQ(TakeLines(), c.lines) << c.names[0];
        for (const std::string& rel : c.present) Remove(rel);
    }
}

TEST_F(FirmwareTest, AnEmptyFileFoundFirstMakesItsCandidateUnusable) {
    Write("prog/configs/a.bin", 0);
    Write("share/ZANVorluEmu/a.bin", 8);  // a good copy later in the order: never reached
    Write("share/ZANVorluEmu/b.bin", 8);
    common::CFileStream file;
    EXPECT_EQ(device_.OpenFirstFile(&file, "Main BIOS", "a.bin", "b.bin", nullptr, nullptr, nullptr, false), 2);
    EXPECT_EQ(file.GetPath().ToUtf8(), data_ + "b.bin");
    file.Close();
    EXPECT_EQ(device_.OpenFirstFile(&file, "Main BIOS", "a.bin", nullptr, nullptr, nullptr, nullptr, false), 0);
    EXPECT_FALSE(file.IsOpen());
    // Each search names the empty file it found.
    const Line empty = Red("[ERROR] Firmware file \"" + prog_ + "configs/a.bin\" is empty (0 bytes) (Main BIOS)");
    EXPECT_EQ(TakeLines(), (std::vector<Line>{empty, empty, Red("[ERROR] File \"a.bin\" (Main BIOS) not found!")}));
}

// ---- host buffers ----------------------------------------------------------

TEST_F(FirmwareTest, BufferLoadAppliesTheSizeLimits) {
    struct Case {
        u32 min;
        u32 max;
        size_t size;
        std::vector<Line> lines;
    };
    const Line loaded = Plain("[INIT] File \"vga.bin\" loaded to memory (VGA BIOS)");
    const Case cases[] = {
        {0, 0, 1, {loaded}},
        {0, 0x10000, 0x10000, {loaded}},
        {0, 0x10000, 0x10001, {Red("[ERROR] File \"vga.bin\" is too big to be loaded (>65536)!")}},
        {16, 0, 16, {loaded}},
        {16, 32, 15, {Red("[ERROR] File \"vga.bin\" is too small to be loaded (<16)!")}},
        // Limits are unsigned byte counts: 2 GB and more stay limits.
        {0, 0x80000000u, 16, {loaded}},
        {0xFFFFFFFFu, 0, 16, {Red("[ERROR] File \"vga.bin\" is too small to be loaded (<4294967295)!")}},
    };
    for (const Case& c : cases) {
        const std::vector<u8> image = Pattern(c.size, 3);
        Write("prog/vga.bin", image);
        common::CMemoryStream buffer;
        ASSERT_TRUE(buffer.Create(8));  // an earlier image
        const bool ok = c.lines.front() == loaded;
        EXPECT_EQ(device_.LoadFileToBuffer(&buffer, c.min, c.max, "VGA BIOS", "vga.bin"), ok ? 1 : 0) << c.size;
        EXPECT_EQ(TakeLines(), c.lines) << c.size;
        if (ok) {
            ASSERT_EQ(buffer.GetSize(), static_cast<i64>(c.size));
            EXPECT_EQ(std::memcmp(buffer.GetBuffer(), image.data(), c.size), 0);
        } else {
            EXPECT_EQ(buffer.GetSize(), 0) << c.size;
            EXPECT_FALSE(buffer.IsOpen()) << c.size;
        }
    }
    // A missing file empties the stream too.
    Remove("prog/vga.bin");
    common::CMemoryStream buffer;
    ASSERT_TRUE(buffer.Create(8));
    EXPECT_EQ(device_.LoadFileToBuffer(&buffer, 0, 0, "VGA BIOS", "vga.bin"), 0);
    EXPECT_EQ(buffer.GetSize(), 0);
}

TEST_F(FirmwareTest, PointerLoadsStayInsideTheDestination) {
    struct Case {
        bool toEnd;
        u32 max;
        size_t size;
        u64 end;
        i64 result;
        std::vector<Line> lines;
    };
    const Case cases[] = {
        {false, 32, 16, 0, 16, {Plain("[INIT] File \"bios.bin\" is loaded (Main BIOS)")}},
        {false, 32, 32, 0, 32, {Plain("[INIT] File \"bios.bin\" is loaded (Main BIOS)")}},
        {false, 32, 33, 0, 0, {Red("[ERROR] File \"bios.bin\" is too big to be loaded (>32)!")}},
        // Without a limit the copy could run past the caller's buffer.
        {false, 0, 16, 0, 0, {Red("[ERROR] Can not load file \"bios.bin\" (Main BIOS)!")}},
        {true, 32, 16, 0x100000, 16,
         {Plain("[INIT] File \"bios.bin\" loaded to memory at position FFFF0h (Main BIOS)")}},
        {true, 32, 16, 16, 16, {Plain("[INIT] File \"bios.bin\" loaded to memory at position 0h (Main BIOS)")}},
        {true, 32, 16, 15, 0, {}},
        {true, 0, 16, 0x100000, 0, {Red("[ERROR] Can not load file \"bios.bin\" (Main BIOS)!")}},
        {true, 32, 33, 0x100000, 0, {Red("[ERROR] File \"bios.bin\" is too big to be loaded (>32)!")}},
    };
    for (const Case& c : cases) {
        const std::vector<u8> image = Pattern(c.size, 5);
        Write("prog/bios.bin", image);
        std::vector<u8> destination(48, 0xEE);
        const i64 result = c.toEnd ? device_.LoadFileToPointerEnd(destination.data(), c.end, 0, c.max, "Main BIOS",
                                                                  "bios.bin")
                                   : device_.LoadFileToPointer(destination.data(), 0, c.max, "Main BIOS", "bios.bin");
        EXPECT_EQ(result, c.result) << c.toEnd << " " << c.max << " " << c.size;
        EXPECT_EQ(TakeLines(), c.lines) << c.toEnd << " " << c.max << " " << c.size;
        const size_t copied = static_cast<size_t>(c.result);
        EXPECT_TRUE(std::equal(image.begin(), image.begin() + static_cast<long>(copied), destination.begin()));
        for (size_t i = copied; i < destination.size(); ++i) ASSERT_EQ(destination[i], 0xEE) << i;
    }
    EXPECT_EQ(device_.LoadFileToPointer(nullptr, 0, 32, "Main BIOS", "bios.bin"), 0);
    EXPECT_EQ(device_.LoadFileToPointerEnd(nullptr, 0x100000, 0, 32, "Main BIOS", "bios.bin"), 0);
    EXPECT_TRUE(TakeLines().empty());
}

// ---- emulated RAM ----------------------------------------------------------

TEST_F(FirmwareTest, RamLoads) {
    MakeRam();
    const std::vector<u8> image = Pattern(0x10000, 9);
    Write("prog/configs/pc_at/bios.bin", image);

    EXPECT_EQ(device_.LoadFileToRam(0xF0000, 0, 0x10000, "Main BIOS", "none.bin", "bios.bin"), 2);
    EXPECT_EQ(Ram(0xF0000, image.size()), image);
    EXPECT_EQ(TakeLines(),
              std::vector<Line>{Plain("[INIT] File \"bios.bin\" loaded to memory at position F0000h (Main BIOS)")});

    // Past the end of RAM: the rest is dropped, the load still counts.
    std::memset(g_memoryTables.ramBase, 0xEE, kRamSize);
    EXPECT_EQ(device_.LoadFileToRamGetSize(0xFFFF8, 0, 0, "Main BIOS", "bios.bin"), 0x10000);
    EXPECT_EQ(Ram(0xFFFF8, 8), std::vector<u8>(image.begin(), image.begin() + 8));
    EXPECT_EQ(TakeLines(),
              std::vector<Line>{Plain("[INIT] File \"bios.bin\" loaded to memory at position FFFF8h (Main BIOS)")});

    std::memset(g_memoryTables.ramBase, 0xEE, kRamSize);
    EXPECT_EQ(device_.LoadFileToRam(kRamSize, 0, 0, "Main BIOS", "bios.bin"), 0);
    EXPECT_EQ(TakeLines(), std::vector<Line>{Red(
                               "[ERROR] Can not load file \"bios.bin\" to memory at position 100000h (Main BIOS)!")});
    // A refused size leaves RAM as it was.
    EXPECT_EQ(device_.LoadFileToRam(0, 0, 0xFFFF, "Main BIOS", "bios.bin"), 0);
    EXPECT_EQ(TakeLines(),
              std::vector<Line>{Red("[ERROR] File \"bios.bin\" is too big to be loaded (>65535)!")});
    EXPECT_EQ(Ram(0, 0x10000), std::vector<u8>(0x10000, 0xEE));

    // A device without a memory map cannot load into RAM.
    device_.memoryMap = nullptr;
    EXPECT_EQ(device_.LoadFileToRam(0xF0000, 0, 0, "Main BIOS", "bios.bin"), 0);
    EXPECT_EQ(TakeLines(), std::vector<Line>{Red(
                               "[ERROR] Can not load file \"bios.bin\" to memory at position F0000h (Main BIOS)!")});
}

TEST_F(FirmwareTest, RamLoadAlignedToItsEnd) {
    MakeRam();
    const std::vector<u8> image = Pattern(0x10000, 11);
    Write("prog/bios.bin", image);
    EXPECT_EQ(device_.LoadFileToRamEnd(0x100000, 0, 0x10000, "Main BIOS", "bios.bin"), 1);
    EXPECT_EQ(Ram(0xF0000, image.size()), image);
    EXPECT_EQ(TakeLines(),
              std::vector<Line>{Plain("[INIT] File \"bios.bin\" loaded to memory at position F0000h (Main BIOS)")});

    std::memset(g_memoryTables.ramBase, 0xEE, kRamSize);
    EXPECT_EQ(device_.LoadFileToRamEnd(0x8000, 0, 0, "Main BIOS", "bios.bin"), 0);
    EXPECT_TRUE(TakeLines().empty());
    EXPECT_EQ(Ram(0, 0x8000), std::vector<u8>(0x8000, 0xEE));
}

TEST_F(FirmwareTest, PairLoadsInterleave) {
    MakeRam();
    const std::vector<u8> x = {0x10, 0x11, 0x12};
    const std::vector<u8> y = {0x20, 0x21, 0x22};
    const std::vector<u8> interleaved = {0x10, 0x20, 0x11, 0x21, 0x12, 0x22};
    Write("prog/even.bin", x);
    Write("prog/odd.bin", y);
    EXPECT_TRUE(device_.LoadFilePairToRam(0x1000, "BIOS", "even.bin", "odd.bin"));
    EXPECT_EQ(Ram(0x1000, 6), interleaved);
    EXPECT_EQ(Ram(0x1006, 1), std::vector<u8>{0xEE});
    EXPECT_EQ(TakeLines(), std::vector<Line>{Plain(
                               "[INIT] Files \"even.bin\" and \"odd.bin\" loaded to memory at position 1000h (BIOS)")});

    // Found through the alternatives: the messages keep the first names.
    std::memset(g_memoryTables.ramBase, 0xEE, kRamSize);
    Write("prog/even2.bin", x);
    Write("prog/odd2.bin", y);
    EXPECT_TRUE(device_.LoadFilePairToRam(0x2000, "BIOS", "e.bin", "o.bin", "even2.bin", "odd2.bin"));
    EXPECT_EQ(Ram(0x2000, 6), interleaved);
    EXPECT_EQ(TakeLines(), std::vector<Line>{Plain(
                               "[INIT] Files \"e.bin\" and \"o.bin\" loaded to memory at position 2000h (BIOS)")});

    // Ending at end.
    std::memset(g_memoryTables.ramBase, 0xEE, kRamSize);
    EXPECT_TRUE(device_.LoadFilePairToRamEnd(0x100000, "BIOS", "even.bin", "odd.bin"));
    EXPECT_EQ(Ram(0xFFFFA, 6), interleaved);
    EXPECT_EQ(TakeLines(), std::vector<Line>{Plain(
                               "[INIT] Files \"even.bin\" and \"odd.bin\" loaded to memory at position FFFFAh (BIOS)")});
    EXPECT_FALSE(device_.LoadFilePairToRamEnd(5, "BIOS", "even.bin", "odd.bin"));
    EXPECT_TRUE(TakeLines().empty());
    // The end-aligned pair takes no alternatives.
    EXPECT_FALSE(device_.LoadFilePairToRamEnd(0x100000, "BIOS", "e.bin", "odd.bin"));
    EXPECT_EQ(TakeLines(), std::vector<Line>{Red("[ERROR] File \"e.bin\" (BIOS) not found!")});
}

TEST_F(FirmwareTest, PairLoadFailures) {
    MakeRam();
    Write("prog/even.bin", std::vector<u8>{1, 2, 3, 4});
    Write("prog/odd.bin", std::vector<u8>{5, 6, 7, 8, 9});
    EXPECT_FALSE(device_.LoadFilePairToRam(0x1000, "BIOS", "even.bin", "odd.bin"));
    EXPECT_EQ(TakeLines(),
              std::vector<Line>{Red("[ERROR] Files \"even.bin\" and \"odd.bin\" should have equal sizes!")});
    EXPECT_EQ(Ram(0x1000, 10), std::vector<u8>(10, 0xEE));

    // The odd half starts at the end of RAM: the even byte stays, the error
    // names the odd file at the pair's position.
    Write("prog/odd.bin", std::vector<u8>{5, 6, 7, 8});
    EXPECT_FALSE(device_.LoadFilePairToRam(kRamSize - 1, "BIOS", "even.bin", "odd.bin"));
    EXPECT_EQ(Ram(kRamSize - 1, 1), std::vector<u8>{1});
    EXPECT_EQ(TakeLines(),
              std::vector<Line>{Red("[ERROR] Can not load file \"odd.bin\" to memory at position FFFFFh (BIOS)!")});

    EXPECT_FALSE(device_.LoadFilePairToRam(0x1000, "BIOS", "even.bin", "none.bin"));
    EXPECT_EQ(TakeLines(), std::vector<Line>{Red("[ERROR] File \"none.bin\" (BIOS) not found!")});
    EXPECT_EQ(Ram(0x1000, 10), std::vector<u8>(10, 0xEE));
}

}  // namespace
