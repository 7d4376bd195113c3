// Video states of a running machine: a boot program leaves the display in
// mode 12h, in the VBE card's 800 x 600 x 32 mode or, on the ViRGE/DX with
// the stand-in video BIOS, in the middle of a host-data BitBLT. The state
// saved at its marker loads into a fresh machine that saves the same bytes,
// and the loaded machine's next frame shows the same picture.
#include <gtest/gtest.h>
#include <unistd.h>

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
        run = runner_fixture::RunRunner(args);
        ASSERT_EQ(run.code, 1) << run.out << run.err;
        const std::string picture = ReadFile(first), loaded = ReadFile(next);
        ASSERT_FALSE(picture.empty());
        EXPECT_TRUE(picture == loaded);
        fs::remove_all(dir);
    }
}

}  // namespace
