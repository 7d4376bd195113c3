// The screen surface's line state and drawing on the memory surface that
// headless runs use.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "controller/machine_runner.h"
#include "controller/outputs/memory_surface.h"
#include "host/png_writer.h"

namespace {

using emu::CMemoryScreenSurface;
using emu::CScreenSurface;

TEST(ScreenSurface, MarkLineCountsEachLineOncePerFrame) {
    CMemoryScreenSurface s;
    ASSERT_TRUE(s.SetSize(8, 4, false));
    EXPECT_EQ(s.GetPendingLineCount(), 4);
    s.MarkLine(2);
    EXPECT_EQ(s.GetPendingLineCount(), 3);
    EXPECT_EQ(s.GetChangedLineCount(), 1);
    EXPECT_TRUE(s.IsLineRendered(2));
    // Marked already: nothing changes.
    s.MarkLine(2);
    EXPECT_EQ(s.GetPendingLineCount(), 3);
    EXPECT_EQ(s.GetChangedLineCount(), 1);
    // A forced re-mark consumes one unit and counts the line again; the
    // pending count is unchanged overall.
    s.ForceRemark(2);
    EXPECT_FALSE(s.IsLineRendered(2));
    s.MarkLine(2);
    EXPECT_EQ(s.GetPendingLineCount(), 3);
    EXPECT_EQ(s.GetChangedLineCount(), 1);
    s.ForceRemark(0);
    // A line at or beyond the height is rendered without a change.
    s.MarkLine(6);
    EXPECT_EQ(s.GetChangedLineCount(), 1);
    EXPECT_EQ(s.GetLineFlags(6), CScreenSurface::kLineRendered);
    EXPECT_EQ(s.GetFirstRenderedLine(), 2);
    EXPECT_EQ(s.GetLastRenderedLine(), 6);
    // Lines wrap at 2048.
    s.MarkLine(2048 + 1);
    EXPECT_TRUE(s.GetLineFlags(1) & CScreenSurface::kLineRendered);
    EXPECT_EQ(s.GetFirstRenderedLine(), 1);

    // Pending: 4, then 3 for line 2, 2 for line 6 (any marked line counts
    // while lines are pending), 1 for line 1; invalidating 1 and 2 adds 2.
    s.InvalidateLines(1, 2);
    EXPECT_FALSE(s.IsLineRendered(1));
    EXPECT_FALSE(s.IsLineRendered(2));
    EXPECT_EQ(s.GetPendingLineCount(), 3);
    EXPECT_EQ(s.GetChangedLineCount(), 1);
}

TEST(ScreenSurface, PresentAndFrameEnd) {
    CMemoryScreenSurface s;
    ASSERT_TRUE(s.SetSize(4, 3, false));
    EXPECT_TRUE(s.Present(false));  // a new surface needs presenting
    EXPECT_FALSE(s.Present(false));
    // Nothing changed: the frame end asks for nothing.
    s.EndFrame(true, 1.5f);
    EXPECT_FLOAT_EQ(s.GetAspect(), 1.5f);
    EXPECT_FALSE(s.Present(false));
    // A forced present answers true and makes the next frame all changed.
    EXPECT_TRUE(s.Present(true));
    s.EndFrame(true, 1.0f);
    EXPECT_EQ(s.GetChangedLineCount(), 3);
    for (int y = 0; y < 3; ++y) EXPECT_TRUE(s.GetLineFlags(y) & CScreenSurface::kLineChanged) << y;
    EXPECT_TRUE(s.Present(false));

    // The border colour: the current one changes nothing.
    const u32 black = CScreenSurface::kBlack;
    s.SetBorderColor(&black);
    EXPECT_FALSE(s.Present(false));
    const u32 blue = 0xFF0000FF;
    s.SetBorderColor(&blue);
    EXPECT_EQ(s.GetBorderColor(), blue);
    EXPECT_TRUE(s.Present(false));
    s.Reset();
    EXPECT_EQ(s.GetBorderColor(), black);
    EXPECT_EQ(s.GetWidth(), 0);
}

TEST(ScreenSurface, DrawBitmaskClipsAtTheEdges) {
    CMemoryScreenSurface s;
    ASSERT_TRUE(s.SetSize(8, 2, false));
    const u32 fg = 0xFFFFFFFF, bg = 0xFF000000;
    // Right to left from column 3, bit 0 first: 1, 0, 1, 1.
    EXPECT_EQ(s.DrawBitmask(3, 0, -4, 1, 0b1101, &fg, &bg), 4);
    EXPECT_EQ(s.GetPixel(3, 0), fg);
    EXPECT_EQ(s.GetPixel(2, 0), bg);
    EXPECT_EQ(s.GetPixel(1, 0), fg);
    EXPECT_EQ(s.GetPixel(0, 0), fg);
    // Right beyond the surface: starts at the last column, the clipped bits
    // dropped uncounted (bits 0-1 for columns 9 and 8).
    EXPECT_EQ(s.DrawBitmask(9, 1, -4, 1, 0b0100, &fg, &bg), 2);
    EXPECT_EQ(s.GetPixel(7, 1), fg);
    EXPECT_EQ(s.GetPixel(6, 1), bg);
    // A row outside counts its full width.
    EXPECT_EQ(s.DrawBitmask(3, 5, -4, 1, ~0ull, &fg, &bg), 4);
    EXPECT_EQ(s.DrawBitmask(3, 0, 4, 1, ~0ull, &fg, &bg), 0);
    EXPECT_EQ(s.DrawBitmask(3, 0, -4, 0, ~0ull, &fg, &bg), 0);
    // At most 64 pixels.
    EXPECT_EQ(s.DrawBitmask(7, -20, -8, 30, ~0ull, &fg, &bg), 64);
}

TEST(ScreenSurface, MemorySurfaceSizes) {
    struct Case {
        int w, h;
        bool ok;
    };
    const Case cases[] = {{640, 480, true}, {2048, 2047, true}, {2049, 10, false}, {10, 2048, false},
                          {0, 10, false},   {10, -1, false}};
    for (const Case& c : cases) {
        CMemoryScreenSurface s;
        EXPECT_EQ(s.SetSize(c.w, c.h, false), c.ok) << c.w << "x" << c.h;
        EXPECT_EQ(s.HasSize(c.w, c.h), c.ok);
    }
    emu::CNoRenderingSurface none;
    EXPECT_FALSE(none.SetSize(640, 480, false));
    EXPECT_EQ(none.GetHeight(), 0);
    EXPECT_FALSE(none.IsLineRendered(0));
}

// ---- dumps

// The published check values of CRC-32 ("123456789") and Adler-32 ("Wikipedia").
TEST(ScreenDump, PngChecksums) {
    const std::string digits = "123456789";
    EXPECT_EQ(host::Crc32(reinterpret_cast<const uint8_t*>(digits.data()), digits.size()), 0xCBF43926u);
    const std::string word = "Wikipedia";
    EXPECT_EQ(host::Adler32(reinterpret_cast<const uint8_t*>(word.data()), word.size()), 0x11E60398u);
}

// A 2 x 1 picture: signature, IHDR, one stored deflate block holding the
// filter byte and two RGB pixels, the Adler-32 of those bytes, IEND.
TEST(ScreenDump, PngOfTwoPixels) {
    const uint32_t pixels[2] = {0xFFA8A8A8, 0x00102030};
    const std::vector<uint8_t> png = host::EncodePng(pixels, 2, 1, 2);
    const std::vector<uint8_t> raw = {0x00, 0xA8, 0xA8, 0xA8, 0x10, 0x20, 0x30};
    const uint32_t adler = host::Adler32(raw.data(), raw.size());
    std::vector<uint8_t> idat = {0x78, 0x01, 0x01, 0x07, 0x00, 0xF8, 0xFF};
    idat.insert(idat.end(), raw.begin(), raw.end());
    for (int shift = 24; shift >= 0; shift -= 8) idat.push_back(static_cast<uint8_t>(adler >> shift));
    std::vector<uint8_t> expected = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
        const uint32_t n = static_cast<uint32_t>(data.size());
        for (int shift = 24; shift >= 0; shift -= 8) expected.push_back(static_cast<uint8_t>(n >> shift));
        std::vector<uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        expected.insert(expected.end(), body.begin(), body.end());
        const uint32_t crc = host::Crc32(body.data(), body.size());
        for (int shift = 24; shift >= 0; shift -= 8) expected.push_back(static_cast<uint8_t>(crc >> shift));
    };
    chunk("IHDR", {0, 0, 0, 2, 0, 0, 0, 1, 8, 2, 0, 0, 0});
    chunk("IDAT", idat);
    chunk("IEND", {});
    EXPECT_EQ(png, expected);
    // IEND's CRC is the well-known AE426082h.
    EXPECT_EQ(std::vector<uint8_t>(png.end() - 4, png.end()), (std::vector<uint8_t>{0xAE, 0x42, 0x60, 0x82}));
    EXPECT_TRUE(host::EncodePng(pixels, 0, 1, 0).empty());
}

// The default machine under the host's SeaBIOS: the VGA BIOS of the VBE
// card prints the banner, and the text dump's first row is that line.
TEST(ScreenDump, DefaultMachineShowsTheBannerOnScreen) {
    if (!std::filesystem::exists("/usr/share/seabios/bios.bin") ||
        !std::filesystem::exists("/usr/share/seabios/vgabios-stdvga.bin"))
        GTEST_SKIP() << "the seabios package is not installed (/usr/share/seabios)";
    const std::string dir = ::testing::TempDir() + "/dump-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::string text = dir + "/screen.txt", png = dir + "/screen.png";
    const std::vector<std::string> args = {"run-machine",  "--until-bios", "No bootable device", "--seconds", "5",
                                           "--dump-text", text,           "--dump-png",         png};
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    ASSERT_EQ(emu::RunMachineMain(static_cast<int>(argv.size()), argv.data(), out, err), 0) << out.str() << err.str();
    const std::string log = out.str();
    const std::string prefix = "[BIOS] SeaBIOS (version ";
    const size_t at = log.find(prefix);
    ASSERT_NE(at, std::string::npos) << log;
    const std::string banner = log.substr(at + 7, log.find('\n', at) - at - 7);
    std::ifstream dump(text);
    std::string row0;
    std::getline(dump, row0);
    EXPECT_EQ(row0, banner);
    // 80 x 25 characters of 9 x 16 dots.
    std::ifstream picture(png, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(picture)), {});
    ASSERT_GT(bytes.size(), 24u);
    EXPECT_EQ(bytes.substr(12, 4), "IHDR");
    EXPECT_EQ(bytes.substr(16, 8), std::string("\0\0\x02\xD0\0\0\x01\x90", 8));
    std::filesystem::remove_all(dir);
}

// The host bridge shows the current card's BIOS at C0000h: the VBE card's
// image begins 55h; the plain core has none, so the byte reads FFh (and the
// machine starts without any video BIOS file).
TEST(ScreenDump, VideoBiosAtC0000FollowsTheCard) {
    const std::string probe = std::string(ZAN_FIRMWARE_DIR) + "/video_rom_probe.bin";
    struct Case {
        const char* kind;
        const char* marker;
        bool needsPackage;
    };
    const Case cases[] = {{"5", "marker=FFh", false}, {"2", "marker=55h", true}};
    for (const Case& c : cases) {
        if (c.needsPackage && !std::filesystem::exists("/usr/share/seabios/vgabios-stdvga.bin")) continue;
        const std::vector<std::string> args = {"run-machine", "--set", std::string("AVideoKind=") + c.kind, "--rom",
                                               "seabios-isa.bin=" + probe, "--rom", "seabios-default.bin=" + probe,
                                               "--until-e9", "--seconds", "1"};
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        std::ostringstream out, err;
        EXPECT_EQ(emu::RunMachineMain(static_cast<int>(argv.size()), argv.data(), out, err), 0) << c.kind;
        EXPECT_NE(out.str().find(c.marker), std::string::npos) << c.kind << "\n" << out.str();
    }
}

// The pixels of a PNG as this encoder writes it: IDAT chunks holding one
// zlib stream of stored blocks, rows of RGB after a filter byte of 0.
std::vector<uint8_t> StoredPngRows(const std::string& png) {
    std::vector<uint8_t> stream;
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t n = static_cast<uint32_t>(static_cast<uint8_t>(png[at])) << 24 |
                           static_cast<uint32_t>(static_cast<uint8_t>(png[at + 1])) << 16 |
                           static_cast<uint32_t>(static_cast<uint8_t>(png[at + 2])) << 8 |
                           static_cast<uint8_t>(png[at + 3]);
        if (png.compare(at + 4, 4, "IDAT") == 0) stream.insert(stream.end(), png.begin() + at + 8, png.begin() + at + 8 + n);
        at += 12 + n;
    }
    std::vector<uint8_t> raw;
    for (size_t at = 2; at + 5 <= stream.size();) {
        const bool last = stream[at] & 1;
        const size_t length = stream[at + 1] | stream[at + 2] << 8;
        raw.insert(raw.end(), stream.begin() + at + 5, stream.begin() + at + 5 + length);
        at += 5 + length;
        if (last) break;
    }
    return raw;
}

bool HostSeabios() {
    return std::filesystem::exists("/usr/share/seabios/bios.bin") &&
           std::filesystem::exists("/usr/share/seabios/vgabios-stdvga.bin");
}

// Boots the default machine from a copy of the boot image name of the
// firmware folder until its E9h marker; the log and the screen dumps.
struct BootRun {
    int code = -1;
    std::string log;
    std::string png;
    std::string text;
};

// The text dump only for a run that ends in a text mode.
BootRun BootToMarker(const char* name, bool dumpText = false) {
    BootRun run;
    const std::string dir = ::testing::TempDir() + "/boot-" + name + "-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::string image = dir + "/disk.img", png = dir + "/screen.png", text = dir + "/screen.txt";
    std::filesystem::copy_file(std::string(ZAN_FIRMWARE_DIR) + "/" + name, image,
                               std::filesystem::copy_options::overwrite_existing);
    std::vector<std::string> args = {"run-machine", "--media", "hdd0=" + image, "--until-e9",
                                     "--seconds",   "20",      "--dump-png",    png};
    if (dumpText) args.insert(args.end(), {"--dump-text", text});
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    run.code = emu::RunMachineMain(static_cast<int>(argv.size()), argv.data(), out, err);
    run.log = out.str() + err.str();
    std::ifstream file(png, std::ios::binary);
    run.png.assign(std::istreambuf_iterator<char>(file), {});
    std::ifstream screen(text);
    run.text.assign(std::istreambuf_iterator<char>(screen), {});
    std::filesystem::remove_all(dir);
    return run;
}

// A boot sector on the VBE card's own video BIOS: VBE information, the
// 800 x 600 x 32 mode from the mode list, one pixel through bank 0.
TEST(ScreenDump, VbeModeThroughTheVideoBios) {
    if (!HostSeabios()) GTEST_SKIP() << "the seabios package is not installed (/usr/share/seabios)";
    const BootRun run = BootToMarker("vbe-hd.bin");
    ASSERT_EQ(run.code, 0) << run.log;
    // 16 MB in 64 KB units minus one, as the card's register 10 reports.
    EXPECT_NE(run.log.find("[COM1] VESA 00FF\n"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("marker=56h"), std::string::npos) << run.log;
    ASSERT_GT(run.png.size(), 24u);
    EXPECT_EQ(run.png.substr(16, 8), std::string("\0\0\x03\x20\0\0\x02\x58", 8));
    const std::vector<uint8_t> raw = StoredPngRows(run.png);
    const size_t stride = 1 + 3 * 800;
    ASSERT_EQ(raw.size(), stride * 600);
    auto pixel = [&](size_t x, size_t y) {
        const uint8_t* p = raw.data() + y * stride + 1 + 3 * x;
        return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
    };
    EXPECT_EQ(pixel(1, 1), 0xFF8040u);
    EXPECT_EQ(pixel(0, 1), 0u);
    EXPECT_EQ(pixel(2, 1), 0u);
    EXPECT_EQ(pixel(1, 0), 0u);
    EXPECT_EQ(pixel(1, 2), 0u);
}

// Mode 13h through INT 10h, the program's own DAC ramp: every pixel of the
// 640 x 400 picture (320 x 200 doubled both ways) from its formula, the
// 6-bit components shown as 8-bit ones (v << 2).
TEST(ScreenDump, Mode13hRampThroughTheVideoBios) {
    if (!HostSeabios()) GTEST_SKIP() << "the seabios package is not installed (/usr/share/seabios)";
    const BootRun run = BootToMarker("mode13-hd.bin");
    ASSERT_EQ(run.code, 0) << run.log;
    EXPECT_NE(run.log.find("marker=44h"), std::string::npos) << run.log;
    ASSERT_GT(run.png.size(), 24u);
    EXPECT_EQ(run.png.substr(16, 8), std::string("\0\0\x02\x80\0\0\x01\x90", 8));
    const std::vector<uint8_t> raw = StoredPngRows(run.png);
    const size_t stride = 1 + 3 * 640;
    ASSERT_EQ(raw.size(), stride * 400);
    int wrong = 0;
    for (size_t y = 0; y < 400; ++y)
        for (size_t x = 0; x < 640; ++x) {
            const unsigned i = static_cast<unsigned>(x / 2 + y / 2) & 0xFF;
            const uint8_t* p = raw.data() + y * stride + 1 + 3 * x;
            const bool ok = p[0] == ((i >> 2) << 2) && p[1] == ((63 - (i >> 2)) << 2) && p[2] == ((i & 63) << 2);
            if (!ok && ++wrong <= 3) ADD_FAILURE() << "pixel " << x << ", " << y;
        }
    EXPECT_EQ(wrong, 0);
}

// Mode 12h with the program's own palette and three write modes: every
// pixel of the 640 x 480 picture from the bands' rules.
TEST(ScreenDump, Mode12hWriteModesThroughTheVideoBios) {
    if (!HostSeabios()) GTEST_SKIP() << "the seabios package is not installed (/usr/share/seabios)";
    const BootRun run = BootToMarker("mode12-hd.bin");
    ASSERT_EQ(run.code, 0) << run.log;
    EXPECT_NE(run.log.find("marker=50h"), std::string::npos) << run.log;
    ASSERT_GT(run.png.size(), 24u);
    EXPECT_EQ(run.png.substr(16, 8), std::string("\0\0\x02\x80\0\0\x01\xE0", 8));
    const std::vector<uint8_t> raw = StoredPngRows(run.png);
    const size_t stride = 1 + 3 * 640;
    ASSERT_EQ(raw.size(), stride * 480);
    int wrong = 0;
    for (size_t y = 0; y < 480; ++y)
        for (size_t x = 0; x < 640; ++x) {
            unsigned c = 0;
            if (y < 10)
                c = (x / 8) & 15;
            else if (y < 20)
                c = x % 8 < 4 ? 5 : 0;
            else if (y < 30)
                c = x % 8 >= 4 ? 9 : 0;
            const uint8_t* p = raw.data() + y * stride + 1 + 3 * x;
            const bool ok = p[0] == ((4 * c) << 2) && p[1] == ((63 - 4 * c) << 2) && p[2] == ((2 * c) << 2);
            if (!ok && ++wrong <= 3) ADD_FAILURE() << "pixel " << x << ", " << y;
        }
    EXPECT_EQ(wrong, 0);
}

// Out of a large VBE mode back to text mode 03h: the leaving is completed
// by the mode set's register writes, the picture is 720 x 400 again and
// shows the text, none of the white the VBE mode stored.
TEST(ScreenDump, BackFromVbeToTextMode) {
    if (!HostSeabios()) GTEST_SKIP() << "the seabios package is not installed (/usr/share/seabios)";
    const BootRun run = BootToMarker("vbe-text-hd.bin", true);
    ASSERT_EQ(run.code, 0) << run.log;
    EXPECT_NE(run.log.find("marker=54h"), std::string::npos) << run.log;
    EXPECT_EQ(run.text.substr(0, run.text.find('\n')), "VESA 00FF");
    ASSERT_GT(run.png.size(), 24u);
    EXPECT_EQ(run.png.substr(16, 8), std::string("\0\0\x02\xD0\0\0\x01\x90", 8));
    const std::vector<uint8_t> raw = StoredPngRows(run.png);
    const size_t stride = 1 + 3 * 720;
    ASSERT_EQ(raw.size(), stride * 400);
    int white = 0, grey = 0;
    for (size_t y = 0; y < 400; ++y)
        for (size_t x = 0; x < 720; ++x) {
            const uint8_t* p = raw.data() + y * stride + 1 + 3 * x;
            white += p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF;
            grey += p[0] == 0xA8 && p[1] == 0xA8 && p[2] == 0xA8 && y < 16;
        }
    EXPECT_EQ(white, 0);
    EXPECT_GT(grey, 0);
}

}  // namespace

// Drawing the picture at the stop does the adapter's end-of-frame work, so
// the state is saved first: from one loaded state, a run that also dumps the
// screen saves what a run without dumps saves. (A paced run's limits are
// read once a second, so two of them never stop at the same cycle.)
TEST(ScreenDump, DumpsLeaveTheSavedStateAsWithout) {
    const std::string dir = ::testing::TempDir() + "/dump-state-" + std::to_string(::getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string floppy = dir + "/floppy.img";
    std::filesystem::copy_file(std::string(ZAN_FIRMWARE_DIR) + "/hello-fd.img", floppy);
    const std::vector<std::string> machine = {"--set", "BIOS=3", "--set", "AVideoKind=5", "--set", "MemorySize=16",
                                              "--media", "fdd0=" + floppy};
    auto run = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {"run-machine"};
        args.insert(args.end(), machine.begin(), machine.end());
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        std::ostringstream out, err;
        return emu::RunMachineMain(static_cast<int>(argv.size()), argv.data(), out, err);
    };
    auto read = [](const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), {});
    };
    // 4 ms into the boot at 25 MHz, then 6 ms more: the first frame has not
    // ended, so its palette work is still pending at the save.
    const std::string start = dir + "/start.sav";
    ASSERT_EQ(run({"--cycles", "100000", "--save-state", start}), 1);
    const std::vector<std::string> common = {"--load-state", start, "--cycles", "150000"};
    std::vector<std::string> plain = common, dumped = common;
    plain.insert(plain.end(), {"--save-state", dir + "/plain.sav"});
    dumped.insert(dumped.end(), {"--save-state", dir + "/dumped.sav", "--dump-png", dir + "/screen.png",
                                 "--dump-text", dir + "/screen.txt"});
    ASSERT_EQ(run(plain), 1);
    ASSERT_EQ(run(dumped), 1);
    const std::string a = read(dir + "/plain.sav"), b = read(dir + "/dumped.sav");
    ASSERT_FALSE(a.empty());
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(std::filesystem::exists(dir + "/screen.png"));
    std::filesystem::remove_all(dir);
}
