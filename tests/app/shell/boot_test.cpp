// The window boots the default machine on Debian's SeaBIOS: with
// "guiAutoStartEmulation" set it starts at once, and within 10 emulated
// seconds text row 0 of the display area (sized 720 x 400) equals a
// reference drawn from video memory. Closing stops the controller and
// writes the options file.
#include <filesystem>
#include <vector>

#include "controller/emulation_controller.h"
#include "framework/computer.h"
#include "framework/screen_surface.h"
#include "app/window/screen_reference.h"
#include "shell.h"

using namespace emu;
using namespace emu::test;

namespace {

class ShellBoot : public Shell {};

}  // namespace

TEST_F(ShellBoot, AutoStartShowsTheBannerAndClosingStopsAndSaves) {
    if (!std::filesystem::exists(kSeaBios)) GTEST_SKIP() << "seabios is not installed";
    // The option set from the menu and saved by a first run, with the
    // machine's whole-number scaling (720 x 400 then shows 1:1 whatever
    // the aspect) in its settings file.
    ASSERT_TRUE(Open());
    menu->m_settingsMenu->ClickItem(1);
    ASSERT_TRUE(window->GetCatalog().guiAutoStartEmulation);
    ASSERT_NE(window->GetController(), nullptr);
    window->GetController()->GetMachine()->stretchScreen = 0;
    Close();

    ASSERT_TRUE(Open());
    CEmulationController* c = window->GetController();
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->IsMachineRunning());
    ASSERT_EQ(c->GetMachine()->stretchScreen, 0);
    // The display area sized 720 x 400 through the window's bounds.
    GtkWidget* display = window->m_displayArea->GetWidget();
    const bool sized = SizeDisplayArea(window, 720, 400);
    ASSERT_TRUE(sized) << Allocation(window->m_displayArea).width << " x "
                       << Allocation(window->m_displayArea).height;

    auto* adapter = dynamic_cast<CVgaVideoAdapter*>(c->GetMachine()->GetVideoAdapter(0));
    ASSERT_NE(adapter, nullptr);
    std::string text;
    int wrong = -1;
    const bool shown = gui::test::RunUntil(
        [&] {
            const std::vector<int> expected = ReferenceRow0(adapter, &text);
            if (expected.empty() || text.rfind("SeaBIOS (version ", 0) != 0) return false;
            const gui::test::Shot s = GrabShown(display, 720, 16);
            if (s.width != 720) return false;
            wrong = 0;
            for (size_t i = 0; i < expected.size(); ++i)
                if (expected[i] >= 0 && s.pixels[i] != static_cast<u32>(expected[i])) ++wrong;
            return wrong == 0;
        },
        10000 * kSlowdown);
    EXPECT_TRUE(shown) << "row 0 \"" << text << "\", " << wrong << " pixels differ";
    EXPECT_STREQ(c->GetActiveScreen()->GetName(), "WinGDI");

    // A stale options file would pass: it is removed and must come back.
    const std::string before = ReadOptionsFile();
    ASSERT_FALSE(before.empty());
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(home_))
        if (e.path().extension() == ".ini") files.push_back(e.path());
    for (const auto& f : files) std::filesystem::remove(f);
    Close();
    EXPECT_EQ(CEmulationController::GetLiveCount(), 0);
    EXPECT_FALSE(ReadOptionsFile().empty());
}
