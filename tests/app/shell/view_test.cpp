// View > Console Window and View > Emulation Screen, chosen with the pointer
// (xdotool clicks at positions computed from the GTK allocations; the menu
// closing over the display exposes part of it), switch what the display
// area shows at once, whether the machine runs or stands paused, with no key
// pressed. The display is 720 x 400 and the machine scales by whole numbers,
// so the guest's text row 0 shows 1:1 (its reference drawn from video
// memory) and the console, which fits the display, shows its own pixels 1:1.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/window/screen_reference.h"
#include "controller/emulation_controller.h"
#include "framework/computer.h"
#include "framework/screen_surface.h"
#include "shell.h"
#include "video/video_adapter.h"

using namespace emu;
using namespace emu::test;

namespace {

bool Click(gui::CMenuEntry* item) { return item->parent->ClickItem(item->position); }

GtkWidget* Item(gui::CMenuEntry* e) { return static_cast<GtkWidget*>(e->nativeItem); }

bool HaveXdotool() { return std::system("command -v xdotool >/dev/null 2>&1") == 0; }

// The pointer to the widget's centre, then a left click.
bool ClickCentre(GtkWidget* w) {
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(w), &ox, &oy);
    GtkAllocation a;
    gtk_widget_get_allocation(w, &a);
    const int x = ox + a.x + a.width / 2, y = oy + a.y + a.height / 2;
    return std::system(("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1").c_str()) == 0;
}

class ShellView : public Shell {
protected:
    void SetUp() override {
        Shell::SetUp();
        if (IsSkipped()) return;
        if (!std::filesystem::exists(kSeaBios)) GTEST_SKIP() << "seabios is not installed";
        if (!HaveXdotool()) GTEST_SKIP() << "xdotool is not installed";
        ASSERT_TRUE(Open());
        c = window->GetController();
        ASSERT_NE(c, nullptr);
        c->GetMachine()->stretchScreen = 0;
        const bool sized = SizeDisplayArea(window, 720, 400);
        ASSERT_TRUE(sized);
        ASSERT_TRUE(c->StartEmulation(false, false));
        adapter = dynamic_cast<CVgaVideoAdapter*>(c->GetMachine()->GetVideoAdapter(0));
        ASSERT_NE(adapter, nullptr);
        ASSERT_TRUE(GuestShown(10000 * kSlowdown)) << "no banner";
    }
    void TearDown() override {
        if (c) c->StopEmulation();
        Shell::TearDown();
    }

    // Text row 0 of the display equals the guest's.
    bool GuestShown(int timeoutMs) {
        return gui::test::RunUntil(
            [&] {
                std::string text;
                const std::vector<int> expected = ReferenceRow0(adapter, &text);
                if (expected.empty() || text.rfind("SeaBIOS (version ", 0) != 0) return false;
                const gui::test::Shot s = GrabShown(window->m_displayArea->GetWidget(), 720, 16);
                if (s.width != 720) return false;
                for (size_t i = 0; i < expected.size(); ++i)
                    if (expected[i] >= 0 && s.pixels[i] != static_cast<u32>(expected[i])) return false;
                return true;
            },
            timeoutMs);
    }

    // The whole display equals the console surface's picture.
    bool ConsoleShown(int timeoutMs) {
        return gui::test::RunUntil(
            [&] {
                CScreenSurface* console = c->GetConsoleSurface();
                if (!console || !c->IsConsoleView() || console->GetWidth() != 720 || console->GetHeight() != 400)
                    return false;
                const gui::test::Shot s = GrabShown(window->m_displayArea->GetWidget(), 720, 400);
                if (s.width != 720) return false;
                const u32* p = console->GetPixels();
                for (int i = 0; i < 720 * 400; ++i)
                    if (s.pixels[i] != (p[i] & 0xFFFFFF)) return false;
                return true;
            },
            timeoutMs);
    }

    // Opens View on the menu bar, then clicks the entry; the pointer leaves
    // the display afterwards.
    void Choose(gui::CMenuEntry* entry) {
        ASSERT_TRUE(ClickCentre(Item(menu->m_viewMenu)));
        ASSERT_TRUE(gui::test::RunUntil([&] { return gtk_widget_get_mapped(Item(entry)); }));
        gui::test::Settle(50);
        ASSERT_TRUE(ClickCentre(Item(entry)));
        ASSERT_TRUE(gui::test::RunUntil([&] { return !gtk_widget_get_mapped(Item(entry)); }));
    }

    CEmulationController* c = nullptr;
    CVgaVideoAdapter* adapter = nullptr;
};

}  // namespace

TEST_F(ShellView, ConsoleAndScreenEntriesSwitchTheDisplayAtOnce) {
    struct Step {
        const char* what;
        bool pause;    // Emulation > Pause first (toggles)
        bool console;  // Console Window, else Emulation Screen
    } const steps[] = {
        {"console while running", false, true},
        {"screen while running", false, false},
        {"console while paused", true, true},
        {"screen while paused", false, false},
        {"console after resuming", true, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.pause) {
            ASSERT_TRUE(Click(menu->m_pauseItem));
        }
        Choose(s.console ? menu->m_consoleItem : menu->m_screenItem);
        EXPECT_EQ(c->IsConsoleView(), s.console);
        if (s.console) {
            EXPECT_TRUE(ConsoleShown(2000 * kSlowdown));
        } else {
            EXPECT_TRUE(GuestShown(2000 * kSlowdown));
        }
    }
}
