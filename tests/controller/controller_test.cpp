// The controller over the real default machine made by the catalogue: a key
// queued on the UI side reaches the guest's keyboard through the queue, the
// drains and the 8042, here SeaBIOS's boot-menu key.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "controller/emulation_controller.h"
#include "controller/machine_catalog.h"
#include "foundation/host_keys.h"
#include "foundation/paths.h"

namespace {

// Boots the firmware, waits on the console for its prompt, sends Escape as a host key and checks
// that the menu comes up. The guest keeps printing while the test reads, so WaitLine polls
// HasLine, which looks for the text anywhere in a line. The host folders are set before the
// catalogue is built and removed after it is gone.
bool HasLine(emu::CDebugConsole& console, const std::string& text) {
    for (int i = 0; i < console.GetLineCount(); ++i) {
        common::CNarrowString line;
        u32 colour = 0;
        if (console.GetLine(i, &line, &colour) && std::string(line.c_str()).find(text) != std::string::npos)
            return true;
    }
    return false;
}

// Looks every 10 ms, 100 times per second asked for; 60 gives 6000 looks, and the time of the
// scans comes on top.
bool WaitLine(emu::CDebugConsole& console, const std::string& text, int seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
        if (HasLine(console, text)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(ControllerOnThePcAt, EscapeAtTheBootMenuPromptOpensTheMenu) {
    if (!std::filesystem::exists("/usr/share/seabios/bios.bin")) GTEST_SKIP() << "seabios is not installed";
    const std::filesystem::path root =
        std::filesystem::path(::testing::TempDir()) / ("zan-ctl-esc-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "prog");
    common::InitHostFoldersFrom(common::CPathString((root / "prog" / "zanat").string().c_str()),
                                common::CPathString((root / "share").string().c_str()));
    {
        emu::CMachineCatalog catalog;
        emu::CEmulationController* controller = catalog.CreateController(-1);
        ASSERT_NE(controller, nullptr);
        // Paced: the prompt waits 2.5 emulated seconds, here real ones.
        ASSERT_TRUE(controller->StartEmulation(false, false));
        emu::CDebugConsole& console = controller->GetConsole();
        ASSERT_TRUE(WaitLine(console, "Press ESC for boot menu", 60));
        // Without this an already open menu would satisfy the wait below, and the key would prove
        // nothing.
        EXPECT_FALSE(HasLine(console, "Select boot device"));
        const int esc = common::MapHostKey(common::vk::VK_ESCAPE);
        controller->OnHostKey(esc, true);
        controller->OnHostKey(esc, false);
        // EXPECT, not ASSERT, so that a missing menu still lets the run be stopped and the folder
        // removed.
        EXPECT_TRUE(WaitLine(console, "Select boot device", 60));
        controller->StopEmulation();
    }
    std::filesystem::remove_all(root);
}

}  // namespace
