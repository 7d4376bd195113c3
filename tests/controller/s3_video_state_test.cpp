// Video states of a running machine: a boot program leaves the display in
// mode 12h, in the VBE card's 800 x 600 x 32 mode or, on the ViRGE/DX with
// the stand-in video BIOS, in the middle of a host-data BitBLT. The state
// saved at its marker loads into a fresh machine that saves the same bytes,
// and the loaded machine's next frame, drawn as the window draws it, shows
// the same picture (but for the text cursor's blink).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "machine/pc_at_computer.h"
#include "tests/controller/runner_fixture.h"
#include "video/s3_card.h"
#include "video/video_adapter.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The rows of a PNG as the runner's encoder writes it: IDAT chunks holding
// one zlib stream of stored blocks, rows of RGB after a filter byte of 0.
std::string StoredPngRows(const std::string& png) {
    std::string stream;
    for (size_t at = 8; at + 12 <= png.size();) {
        const u32 n = static_cast<u32>(static_cast<u8>(png[at])) << 24 | static_cast<u32>(static_cast<u8>(png[at + 1])) << 16 |
                      static_cast<u32>(static_cast<u8>(png[at + 2])) << 8 | static_cast<u8>(png[at + 3]);
        if (png.compare(at + 4, 4, "IDAT") == 0) stream += png.substr(at + 8, n);
        at += 12 + n;
    }
    std::string raw;
    for (size_t at = 2; at + 5 <= stream.size();) {
        const bool last = stream[at] & 1;
        const size_t length = static_cast<u8>(stream[at + 1]) | static_cast<u8>(stream[at + 2]) << 8;
        raw += stream.substr(at + 5, length);
        at += 5 + length;
        if (last) break;
    }
    return raw;
}

// Where two pictures of the same size differ, as the box around every
// differing pixel; empty (width 0) when they are the same.
struct Box {
    size_t x0 = ~size_t{0}, y0 = ~size_t{0}, x1 = 0, y1 = 0;
    size_t Width() const { return x1 >= x0 && x0 != ~size_t{0} ? x1 - x0 + 1 : 0; }
    size_t Height() const { return y1 >= y0 && y0 != ~size_t{0} ? y1 - y0 + 1 : 0; }
};
Box Differing(const std::string& a, const std::string& b, size_t width) {
    Box box;
    const size_t stride = 1 + 3 * width;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i] == b[i] || i % stride == 0) continue;
        const size_t x = (i % stride - 1) / 3, y = i / stride;
        box.x0 = std::min(box.x0, x);
        box.y0 = std::min(box.y0, y);
        box.x1 = std::max(box.x1, x);
        box.y1 = std::max(box.y1, y);
    }
    return box;
}

// The picture's width from the PNG's header.
size_t PngWidth(const std::string& png) {
    if (png.size() < 24) return 0;
    return static_cast<size_t>(static_cast<u8>(png[16])) << 24 | static_cast<size_t>(static_cast<u8>(png[17])) << 16 |
           static_cast<size_t>(static_cast<u8>(png[18])) << 8 | static_cast<u8>(png[19]);
}

TEST(S3VideoState, SaveLoadSaveInARunningMachine) {
    if (!fs::exists("/usr/share/seabios/bios.bin") || !fs::exists("/usr/share/seabios/vgabios-stdvga.bin"))
        GTEST_SKIP() << "the seabios package is not installed (/usr/share/seabios)";
    const std::string firmware = ZAN_FIRMWARE_DIR;
    struct Case {
        const char* name;
        const char* image;
        bool virge;
        const char* marker;
    };
    const Case cases[] = {
        {"mode 12h", "mode12-hd.bin", false, "marker=50h"},
        {"VBE 800x600x32", "vbe-hd.bin", false, "marker=56h"},
        {"ViRGE/DX mid host BitBLT", "s3-blt-hd.bin", true, "marker=53h"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = ::testing::TempDir() + "/s3-video-state-" + std::to_string(::getpid());
        fs::remove_all(dir);
        fs::create_directories(dir);
        const std::string disk = dir + "/disk.img";
        fs::copy_file(firmware + "/" + c.image, disk);
        // A small machine: the state holds its RAM.
        std::vector<std::string> base = {"--set", "MemorySize=16", "--media", "hdd0=" + disk};
        if (c.virge) base.insert(base.end(), {"--set", "AVideoKind=19", "--rom", "virge_dx_375.bin=" + firmware + "/s3_stub.bin"});
        const std::string a = dir + "/a.sav", b = dir + "/b.sav", first = dir + "/first.png", next = dir + "/next.png";
        u32 waiting = 0;
        std::vector<std::string> args = base;
        args.insert(args.end(), {"--until-e9", "--seconds", "20", "--save-state", a, "--dump-png", first});
        auto run = runner_fixture::RunRunner(args, [&](emu::CPcAtComputer* pc) {
            auto* adapter = dynamic_cast<emu::CVgaVideoAdapter*>(pc->GetVideoAdapter(0));
            emu::CS3Virge* card = adapter ? adapter->VirgeCard(19) : nullptr;
            if (card && card->Engine()) waiting = card->Engine()->host.expected;
        });
        ASSERT_EQ(run.code, 0) << run.out << run.err;
        ASSERT_NE(run.out.find(c.marker), std::string::npos) << run.out;
        // 3 x 2 pixels at 8 bpp, rows padded to 4 bytes: 12 bytes, 4 sent.
        if (c.virge) {
            EXPECT_EQ(waiting, 8u);
        }
        args = base;
        args.insert(args.end(), {"--load-state", a, "--cycles", "0", "--save-state", b});
        run = runner_fixture::RunRunner(args);
        ASSERT_EQ(run.code, 1) << run.out << run.err;
        const std::string saved = ReadFile(a), again = ReadFile(b);
        ASSERT_FALSE(saved.empty());
        EXPECT_EQ(saved.size(), again.size());
        EXPECT_TRUE(saved == again);
        args = base;
        args.insert(args.end(), {"--load-state", a, "--frames", "1", "--dump-png", next});
        // The frame drawn as the window draws it.
        run = runner_fixture::RunRunner(args, nullptr, true);
        ASSERT_EQ(run.code, 1) << run.out << run.err;
        const std::string picture = ReadFile(first), loaded = ReadFile(next);
        ASSERT_FALSE(picture.empty());
        ASSERT_EQ(picture.substr(0, 24), loaded.substr(0, 24)) << "the pictures' sizes differ";
        // The same picture, but that the text cursor's blink (a third of a
        // second) may have turned within the frame: one character cell.
        const Box box = Differing(StoredPngRows(picture), StoredPngRows(loaded), PngWidth(picture));
        EXPECT_TRUE(box.Width() <= 9 && box.Height() <= 16)
            << "the pictures differ in " << box.Width() << " x " << box.Height() << " pixels from (" << box.x0 << ", "
            << box.y0 << ")";
        fs::remove_all(dir);
    }
}

}  // namespace
