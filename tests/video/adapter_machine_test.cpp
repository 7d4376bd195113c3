// The adapter in the PC/AT machine: the host bridges take the video BIOS of
// its current card, an empty one for the plain core, and a machine built
// without the adapter does not start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "framework/console.h"
#include "framework/sound_output.h"
#include "host/firmware_alias.h"
#include "machine/pc_at_computer.h"
#include "video/video_adapter.h"

namespace {

namespace fs = std::filesystem;

// A machine whose builder leaves the video selector and adapter out.
class CPcWithoutVideo : public emu::CPcAtComputer {
protected:
    bool AddVideo() override { return true; }
};

// A firmware folder standing in for the host package: a 128 KB system
// image that halts at its reset vector.
class HostFirmware {
public:
    HostFirmware() {
        folder_ = fs::path(::testing::TempDir()) / ("adapter-machine-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        std::string image(0x20000, static_cast<char>(0xF4));
        std::ofstream(folder_ / "bios.bin", std::ios::binary).write(image.data(), static_cast<long>(image.size()));
        host::SetFirmwareAliasFolder(folder_.string());
    }
    ~HostFirmware() {
        host::SetFirmwareAliasFolder("");
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

private:
    fs::path folder_;
};

bool BuildAndStart(emu::CPcAtComputer* pc, i32 videoKind) {
    common::CConsole console;
    emu::CSoundOutput sound;
    pc->SetConsole(&console);
    pc->SetSoundOutput(&sound);
    if (!pc->BuildDevices()) return false;
    pc->memorySize = 16;
    pc->ValidateSettings(false);
    if (auto* adapter = dynamic_cast<emu::CVgaVideoAdapter*>(pc->GetVideoAdapter(0)))
        adapter->cardKindSetting = videoKind;
    int rate = 0;
    const bool started = pc->Start(&rate);
    if (pc->started) pc->Stop();
    pc->SetConsole(nullptr);
    return started;
}

TEST(AdapterMachine, PlainCoreStartsAndNoAdapterFails) {
    HostFirmware firmware;
    {
        auto pc = std::make_unique<emu::CPcAtComputer>();
        EXPECT_TRUE(BuildAndStart(pc.get(), 5));
        auto* adapter = dynamic_cast<emu::CVgaVideoAdapter*>(pc->GetVideoAdapter(0));
        ASSERT_NE(adapter, nullptr);
        EXPECT_EQ(adapter->chipsetDefaultKind, 2);
        EXPECT_EQ(adapter->firmwareFlag, 1);
    }
    {
        auto pc = std::make_unique<CPcWithoutVideo>();
        EXPECT_EQ(pc->GetVideoAdapter(0), nullptr);
        EXPECT_FALSE(BuildAndStart(pc.get(), 5));
    }
}

}  // namespace
