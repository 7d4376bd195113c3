// The ViRGE cards under the host's SeaBIOS with the stand-in video BIOS:
// the firmware runs the image of the card's ROM register only when its PCI
// data structure names the card, the banner then shows in text mode, and
// the picture is the text drawn with the stand-in's own font.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "machine/pc_at_computer.h"
#include "tests/controller/runner_fixture.h"
#include "video/vga_crtc.h"
#include "video/video_adapter.h"

namespace {

namespace fs = std::filesystem;

// Row r of character c in the stand-in's font: blank for 00h and 20h and
// for rows 0, 1, 14 and 15, else c rotated left by r & 7.
u8 GlyphRow(u8 c, int r) {
    if (c == 0 || c == 0x20 || r < 2 || r >= 14) return 0;
    const int k = r & 7;
    return static_cast<u8>((c << k | c >> (8 - k)) & 0xFF);
}

// RGB rows of a PNG of stored deflate blocks, as the runner writes it.
std::vector<u8> PngRows(const std::string& png) {
    std::vector<u8> stream;
    for (size_t at = 8; at + 12 <= png.size();) {
        const u32 n = static_cast<u32>(static_cast<u8>(png[at])) << 24 | static_cast<u32>(static_cast<u8>(png[at + 1])) << 16 |
                      static_cast<u32>(static_cast<u8>(png[at + 2])) << 8 | static_cast<u8>(png[at + 3]);
        if (png.compare(at + 4, 4, "IDAT") == 0) stream.insert(stream.end(), png.begin() + at + 8, png.begin() + at + 8 + n);
        at += 12 + n;
    }
    std::vector<u8> raw;
    for (size_t at = 2; at + 5 <= stream.size();) {
        const bool last = stream[at] & 1;
        const size_t length = stream[at + 1] | stream[at + 2] << 8;
        raw.insert(raw.end(), stream.begin() + at + 5, stream.begin() + at + 5 + length);
        at += 5 + length;
        if (last) break;
    }
    return raw;
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Both forms of the stand-in: 32 KB summing to 0, the option-ROM header and
// the PCI data structure a firmware checks before it runs the image.
TEST(S3Boot, StandInImagesAreValidOptionRoms) {
    struct Case {
        const char* file;
        u16 device;
    };
    for (const Case& c : {Case{"s3_stub.bin", 0x8A01}, Case{"s3_stub_5631.bin", 0x5631}}) {
        SCOPED_TRACE(c.file);
        const std::string image = ReadFile(std::string(ZAN_FIRMWARE_DIR) + "/" + c.file);
        ASSERT_EQ(image.size(), 0x8000u);
        u32 sum = 0;
        for (char b : image) sum += static_cast<u8>(b);
        EXPECT_EQ(sum % 256, 0u);
        auto at = [&](size_t i) { return static_cast<u8>(image[i]); };
        auto word = [&](size_t i) { return static_cast<u16>(at(i) | at(i + 1) << 8); };
        EXPECT_EQ(word(0), 0xAA55);
        EXPECT_EQ(at(2), 64);  // 64 x 512 bytes
        const size_t pcir = word(0x18);
        ASSERT_LT(pcir + 24, image.size());
        EXPECT_EQ(image.substr(pcir, 4), "PCIR");
        EXPECT_EQ(word(pcir + 4), 0x5333);
        EXPECT_EQ(word(pcir + 6), c.device);
        EXPECT_EQ(word(pcir + 10), 24);
        EXPECT_EQ(at(pcir + 13) | at(pcir + 14) << 8 | at(pcir + 15) << 16, 0x030000);
        EXPECT_EQ(word(pcir + 16), 64);
        EXPECT_EQ(at(pcir + 20), 0);     // x86 code
        EXPECT_EQ(at(pcir + 21), 0x80);  // last image
    }
}

TEST(S3Boot, StandInVideoBiosRunsOnlyForItsCard) {
    if (!fs::exists("/usr/share/seabios/bios.bin")) GTEST_SKIP() << "the seabios package is not installed";
    const std::string firmware = ZAN_FIRMWARE_DIR;
    struct Case {
        const char* kind;
        const char* rom;   // installed under the card's image name; null: none
        int code;
        bool banner;
    };
    const Case cases[] = {
        {"19", "s3_stub.bin", 0, true},        // 5333h:8A01h on the ViRGE/DX
        {"18", "s3_stub_5631.bin", 0, true},   // 5333h:5631h on the ViRGE
        {"19", "s3_stub_5631.bin", 0, false},  // ids differ: the firmware skips the image
        {"18", "s3_stub.bin", 0, false},
        {"19", nullptr, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + (c.rom ? c.rom : "no image"));
        const std::string dir = ::testing::TempDir() + "/s3-boot-" + std::to_string(::getpid());
        fs::create_directories(dir);
        const std::string text = dir + "/screen.txt", png = dir + "/screen.png";
        fs::remove(text);
        fs::remove(png);
        const std::string name = std::string(c.kind) == "18" ? "virge_325.bin" : "virge_dx_375.bin";
        std::vector<std::string> args = {"--set",       std::string("AVideoKind=") + c.kind,
                                         "--until-bios", "No bootable device",
                                         "--seconds",    "5",
                                         "--dump-text",  text,
                                         "--dump-png",   png};
        if (c.rom) args.insert(args.end(), {"--rom", name + "=" + firmware + "/" + c.rom});
        u32 cursorCell = ~0u;
        const auto result = runner_fixture::RunRunner(args, [&](emu::CPcAtComputer* pc) {
            auto* adapter = dynamic_cast<emu::CVgaVideoAdapter*>(pc->GetVideoAdapter(0));
            if (!adapter) return;
            const auto& crtc = adapter->Crtc()->Get();
            cursorCell = crtc.CRPS - crtc.SSTA;
        });
        ASSERT_EQ(result.code, c.code) << result.out << result.err;
        if (!c.rom) {
            EXPECT_NE((result.out + result.err).find("[ERROR] File \"" + name + "\" (VGA BIOS) not found!"),
                      std::string::npos)
                << result.out << result.err;
            continue;
        }
        EXPECT_EQ(result.out.find("Running option rom") != std::string::npos, c.banner);
        std::vector<std::string> rows;
        {
            std::ifstream dump(text);
            for (std::string row; std::getline(dump, row);) rows.push_back(row);
        }
        const std::string prefix = "[BIOS] SeaBIOS (version ";
        const size_t at = result.out.find(prefix);
        ASSERT_NE(at, std::string::npos);
        const std::string banner = result.out.substr(at + 7, result.out.find('\n', at) - at - 7);
        // Without the image nothing programs the display or writes to it.
        if (!c.banner) {
            for (const std::string& row : rows) EXPECT_EQ(row, "");
            continue;
        }
        ASSERT_EQ(rows.size(), 25u);
        EXPECT_EQ(rows[0], banner);
        // 720 x 400: cells of 9 x 16 dots, attribute 07h (A8A8A8h on 0), the
        // ninth column blank (no line-drawing codes in the text). The two
        // cursor lines of the cursor cell are left out (it blinks).
        const std::vector<u8> pixels = PngRows(ReadFile(png));
        ASSERT_EQ(pixels.size(), 400u * (1 + 720 * 3));
        int wrong = 0;
        for (int y = 0; y < 400 && wrong < 5; ++y) {
            for (int x = 0; x < 720; ++x) {
                const int row = y / 16, line = y % 16, column = x / 9, dot = x % 9;
                if (static_cast<u32>(row * 80 + column) == cursorCell && (line == 13 || line == 14)) continue;
                const std::string& r = rows[static_cast<size_t>(row)];
                const u8 ch = static_cast<size_t>(column) < r.size() ? static_cast<u8>(r[static_cast<size_t>(column)]) : 0x20;
                const bool on = dot < 8 && (GlyphRow(ch, line) >> (7 - dot) & 1);
                const u8 expected = on ? 0xA8 : 0x00;
                const size_t p = static_cast<size_t>(y) * (1 + 720 * 3) + 1 + static_cast<size_t>(x) * 3;
                if (pixels[p] != expected || pixels[p + 1] != expected || pixels[p + 2] != expected) {
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << int(pixels[p]) << "," << int(pixels[p + 1])
                                  << "," << int(pixels[p + 2]);
                    ++wrong;
                    break;
                }
            }
        }
    }
}

// Runs a register-block boot image on the ViRGE/DX with the stand-in video
// BIOS up to its marker.
runner_fixture::RunResult RunRegisterBlockImage(const std::string& image) {
    const std::string firmware = ZAN_FIRMWARE_DIR;
    const std::string dir = ::testing::TempDir() + "/" + image + "-" + std::to_string(::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string disk = dir + "/disk.img";
    fs::copy_file(firmware + "/" + image, disk);
    auto result = runner_fixture::RunRunner({"--set", "MemorySize=16", "--set", "AVideoKind=19", "--rom",
                                             "virge_dx_375.bin=" + firmware + "/s3_stub.bin", "--media",
                                             "hdd0=" + disk, "--until-e9", "--seconds", "20"});
    fs::remove_all(dir);
    return result;
}

// Boot code writes one byte to the ViRGE/DX's mirror of port 3C4h in its
// register block and reads it back there and at the port: the machine runs
// on to the boot code's marker, 'M' (4Dh) when both read 02h.
TEST(S3Boot, BootCodeReachesTheVgaPortsThroughTheRegisterBlock) {
    if (!fs::exists("/usr/share/seabios/bios.bin")) GTEST_SKIP() << "the seabios package is not installed";
    const auto result = RunRegisterBlockImage("s3-mirror-hd.bin");
    EXPECT_EQ(result.code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("marker=4Dh"), std::string::npos) << result.out << result.err;
}

// Boot code starts a BitBLT of 256 x 256 pixels and sees the engine busy in
// the status, then idle; 20 more written back to back take the guest at
// least 10 times as long as the first (each waits for the one before, and
// without that they take a small part of it): 'B' (42h).
TEST(S3Boot, TheEngineStaysBusyForItsPixelsInGuestTime) {
    if (!fs::exists("/usr/share/seabios/bios.bin")) GTEST_SKIP() << "the seabios package is not installed";
    const auto result = RunRegisterBlockImage("s3-busy-hd.bin");
    EXPECT_EQ(result.code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("marker=42h"), std::string::npos) << result.out << result.err;
}

// Packed-pixel modes set as the kernel's s3fb driver sets them (chain-4 off,
// byte mode, CR13 = bytes a line / 8, CR3A = 35h, CR31 bit 3; the ViRGE/DX
// also CR66 = 81h, the ViRGE not), eight bands drawn into the linear window:
// band b's left half colour b, its right half colour 7 - b. The picture is
// the mode's size and each band shows its colours on its first, middle and
// last line at both ends and the middle of each half. Colours: 5:6:5 and
// x:5:5:5 fields widened by zeros (F800h = F8h red, 07E0h = FCh green; 7C00h
// = F8h red, 03E0h = F8h green), the DAC's 6-bit entries times 4 (3Fh = FCh,
// 20h = 80h).
TEST(S3Boot, PackedModesShowTheBandsTheGuestDraws) {
    if (!fs::exists("/usr/share/seabios/bios.bin")) GTEST_SKIP() << "the seabios package is not installed";
    const std::string firmware = ZAN_FIRMWARE_DIR;
    using Rgb = std::array<u8, 3>;
    const Rgb wide16[8] = {{248, 0, 0}, {0, 252, 0}, {0, 0, 248}, {248, 252, 248},
                           {128, 128, 128}, {0, 0, 0}, {248, 0, 248}, {248, 252, 0}};
    const Rgb wide15[8] = {{248, 0, 0}, {0, 248, 0}, {0, 0, 248}, {248, 248, 248},
                           {128, 128, 128}, {0, 0, 0}, {248, 0, 248}, {248, 248, 0}};
    const Rgb dac[8] = {{252, 0, 0}, {0, 252, 0}, {0, 0, 252}, {252, 252, 252},
                        {128, 128, 128}, {0, 0, 0}, {252, 0, 252}, {252, 252, 0}};
    struct Mode {
        u8 select;  // the image's byte 509
        const char* name;
        u32 width, height;
        const Rgb* colours;
    };
    const Mode modes[] = {
        {0, "640x480x8", 640, 480, dac},      {1, "640x480x16", 640, 480, wide16},
        {2, "640x480x15", 640, 480, wide15},  {3, "1024x768x16", 1024, 768, wide16},
        {4, "1024x768x8 multiplexed", 1024, 768, dac},
    };
    struct Card {
        const char* kind;
        const char* image;  // the card's video BIOS name
        const char* stub;
    };
    const Card cards[] = {{"19", "virge_dx_375.bin", "s3_stub.bin"}, {"18", "virge_325.bin", "s3_stub_5631.bin"}};
    const std::string dir = ::testing::TempDir() + "/s3-bands-" + std::to_string(::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const Card& card : cards) {
        for (const Mode& mode : modes) {
            SCOPED_TRACE(std::string("AVideoKind=") + card.kind + " " + mode.name);
            const std::string disk = dir + "/disk.img", png = dir + "/screen.png";
            fs::remove(disk);
            fs::remove(png);
            fs::copy_file(firmware + "/s3-bands-hd.bin", disk);
            {
                std::fstream image(disk, std::ios::in | std::ios::out | std::ios::binary);
                image.seekp(509);
                image.put(static_cast<char>(mode.select));
            }
            const auto result = runner_fixture::RunRunner(
                {"--set", "MemorySize=16", "--set", std::string("AVideoKind=") + card.kind, "--rom",
                 std::string(card.image) + "=" + firmware + "/" + card.stub, "--media", "hdd0=" + disk,
                 "--until-e9", "--seconds", "20", "--dump-png", png});
            ASSERT_EQ(result.code, 0) << result.out << result.err;
            ASSERT_NE(result.out.find("marker=42h"), std::string::npos) << result.out;
            const std::string file = ReadFile(png);
            ASSERT_GT(file.size(), 24u);
            auto be32 = [&](size_t at) {
                return static_cast<u32>(static_cast<u8>(file[at])) << 24 |
                       static_cast<u32>(static_cast<u8>(file[at + 1])) << 16 |
                       static_cast<u32>(static_cast<u8>(file[at + 2])) << 8 | static_cast<u8>(file[at + 3]);
            };
            ASSERT_EQ(be32(16), mode.width);
            ASSERT_EQ(be32(20), mode.height);
            const std::vector<u8> pixels = PngRows(file);
            ASSERT_EQ(pixels.size(), static_cast<size_t>(mode.height) * (1 + mode.width * 3));
            const u32 band = mode.height / 8, half = mode.width / 2;
            for (u32 b = 0; b < 8; ++b) {
                for (u32 y : {b * band, b * band + band / 2, (b + 1) * band - 1}) {
                    for (u32 x : {0u, half / 2, half - 1, half, half + half / 2, mode.width - 1}) {
                        const Rgb& want = mode.colours[x < half ? b : 7 - b];
                        const size_t p = static_cast<size_t>(y) * (1 + mode.width * 3) + 1 + static_cast<size_t>(x) * 3;
                        const Rgb got{pixels[p], pixels[p + 1], pixels[p + 2]};
                        EXPECT_EQ(got, want) << "pixel " << x << "," << y;
                    }
                }
            }
        }
    }
    fs::remove_all(dir);
}

}  // namespace
