// The picture follows the window: after full screen on and off and after a
// resize from outside (what a user's drag or xdotool does), the display area
// fills the new client area and the picture is laid out for it. The machine
// stands paused from its start, and the test puts a card into the screen as
// the adapter would: 640 x 400 cells coloured from their index, stretched
// keeping its 8:5 shape into the display, a border colour no cell has
// around it. Both screen outputs, with Debian's openbox managing the
// window and without a window manager (there full screen changes no size:
// the menu bar and the toolbar go, and the display takes their room).
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "app/window/gl_output.h"
#include "app/window/gl_rig.h"
#include "app/window/screen_reference.h"
#include "controller/emulation_controller.h"
#include "framework/computer.h"
#include "framework/screen_surface.h"
#include "shell.h"
#include "window_manager.h"

using namespace emu;
using namespace emu::test;
using gui::test::SendKey;

namespace {

constexpr int kCardWidth = 640, kCardHeight = 400;
constexpr u32 kBorder = 0xFFFF0000;

// Red from the column, green from the row, blue 80h: red is never FFh.
u32 CellColour(int column, int row) {
    return 0xFF000080u | static_cast<u32>(column * 32 + 16) << 16 | static_cast<u32>(row * 32 + 16) << 8;
}

struct Case {
    const char* output;  // the Video menu's entry starts with it
    bool windowManager;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.output << (c.windowManager ? ", managed" : ", unmanaged"); }

std::string Name(const testing::TestParamInfo<Case>& info) {
    return std::string(info.param.output) + (info.param.windowManager ? "_Managed" : "_Unmanaged");
}

// Where a 640 x 400 picture lands in a cw x ch client, by hand: as large as
// fits with its 8:5 shape, centred.
struct Rect {
    int left, top, right, bottom;
};
Rect Expected(int cw, int ch) {
    int dw = cw, dh = ch;
    if (static_cast<long>(cw) * kCardHeight >= static_cast<long>(ch) * kCardWidth)
        dw = (ch * kCardWidth * 2 + kCardHeight) / (kCardHeight * 2);
    else
        dh = (cw * kCardHeight * 2 + kCardWidth) / (kCardWidth * 2);
    const int left = (cw - dw) / 2, top = (ch - dh) / 2;
    return {left, top, left + dw, top + dh};
}

class ShellScreenSize : public Shell, public testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        Shell::SetUp();
        if (IsSkipped()) return;
        if (!std::filesystem::exists(kSeaBios)) GTEST_SKIP() << "seabios is not installed";
        const bool managed = WindowManagerRuns();
        if (GetParam().windowManager && !managed) {
            if (!CWindowManager::Installed())
                GTEST_SKIP() << "openbox is not installed (apt-get install openbox)";
            std::string why;
            ASSERT_TRUE(wm_.Start(&why)) << why;
        } else if (!GetParam().windowManager && managed) {
            GTEST_SKIP() << "a window manager runs on this display";
        }
        ASSERT_TRUE(Open());
        c = window->GetController();
        ASSERT_NE(c, nullptr);
        // The output chosen while stopped, then the machine started paused.
        gui::CMenuPopup* video = menu->m_videoMenu;
        gui::CMenuEntry* entry = nullptr;
        for (int i = 0; i < video->GetChildCount(); ++i)
            if (!video->GetChild(i)->separator && ItemLabel(video->GetChild(i)).rfind(GetParam().output, 0) == 0)
                entry = video->GetChild(i);
        ASSERT_NE(entry, nullptr) << GetParam().output;
        ASSERT_TRUE(entry->parent->ClickItem(entry->position));
        ASSERT_TRUE(c->StartEmulation(true, false));
        ASSERT_TRUE(gui::test::RunUntil([this] { return c->GetActiveScreen() != nullptr; }));
        screen = c->GetActiveScreen();
        ASSERT_STREQ(screen->GetName(), GetParam().output);
        ASSERT_TRUE(c->RefreshDisplay(false, true, 0));
        ASSERT_TRUE(c->Hold(true));
        const bool sized = screen->SetSize(kCardWidth, kCardHeight, false);
        if (sized) {
            screen->SetScaleMode(CScreenSurface::kScaleStretch);
            screen->SetBorderColor(&kBorder);
            u32* p = screen->GetPixels();
            for (int y = 0; y < kCardHeight; ++y) {
                for (int x = 0; x < kCardWidth; ++x) p[y * kCardWidth + x] = CellColour(x * 8 / kCardWidth, y * 8 / kCardHeight);
                screen->MarkLine(y);
            }
            screen->EndFrame(true, 0);
        }
        ASSERT_TRUE(c->Hold(false));
        ASSERT_TRUE(sized);
        if (auto* gl = dynamic_cast<COpenGlScreenOutput*>(screen)) {
            ASSERT_FALSE(gl->IsFallback());
        }
        top = window->GetWidget();
    }

    void TearDown() override {
        if (c) c->StopEmulation();
        Shell::TearDown();
        wm_.Stop();
    }

    // The menu bar, the toolbar and the status line below the display.
    int BarsHeight() {
        return Allocation(window->m_toolbar).height + Allocation(window->m_statusLine).height +
               [this] {
                   GtkAllocation a;
                   gtk_widget_get_allocation(window->GetMenuBarWidget(), &a);
                   return a.height;
               }();
    }

    void AltEnter() {
        SendKey(top, 64, GDK_KEY_Alt_L, true);
        SendKey(top, 36, GDK_KEY_Return, true, GDK_MOD1_MASK);
        SendKey(top, 36, GDK_KEY_Return, false, GDK_MOD1_MASK);
        SendKey(top, 64, GDK_KEY_Alt_L, false, GDK_MOD1_MASK);
    }

    // The display area cw x ch and, within 5 s (a minute under the
    // sanitizers), the picture where Expected
    // puts it: its corner cells 3 pixels inside each corner, the border 3
    // pixels outside each edge that has a band, and at the client's own
    // corners either the border or the corner cell (never the background
    // of a display area that did not grow).
    void ExpectPicture(const char* step, int cw, int ch) {
        SCOPED_TRACE(step);
        const bool sized = gui::test::RunUntil([&] {
            const GtkAllocation a = Allocation(window->m_displayArea);
            return a.width == cw && a.height == ch;
        }, 5000 * kSlowdown);
        const GtkAllocation a = Allocation(window->m_displayArea);
        ASSERT_TRUE(sized) << "display " << a.width << " x " << a.height << ", wanted " << cw << " x " << ch;
        const Rect d = Expected(cw, ch);
        struct Probe {
            int x, y;
            u32 want, orWant;
        };
        const u32 border = kBorder & 0xFFFFFF;
        const u32 c00 = CellColour(0, 0) & 0xFFFFFF, c70 = CellColour(7, 0) & 0xFFFFFF;
        const u32 c07 = CellColour(0, 7) & 0xFFFFFF, c77 = CellColour(7, 7) & 0xFFFFFF;
        std::vector<Probe> probes = {
            {d.left + 3, d.top + 3, c00, c00},
            {d.right - 4, d.top + 3, c70, c70},
            {d.left + 3, d.bottom - 4, c07, c07},
            {d.right - 4, d.bottom - 4, c77, c77},
            {0, 0, border, c00},
            {cw - 1, 0, border, c70},
            {0, ch - 1, border, c07},
            {cw - 1, ch - 1, border, c77},
        };
        if (d.left >= 4) {
            probes.push_back({d.left - 3, d.top + 3, border, border});
            probes.push_back({d.right + 2, d.bottom - 4, border, border});
        }
        if (d.top >= 4) {
            probes.push_back({d.left + 3, d.top - 3, border, border});
            probes.push_back({d.right - 4, d.bottom + 2, border, border});
        }
        std::string wrong;
        const bool shown = gui::test::RunUntil([&] {
            const gui::test::Shot s = GrabShown(window->m_displayArea->GetWidget(), cw, ch);
            if (s.width != cw) return false;
            std::ostringstream out;
            for (const Probe& p : probes) {
                const u32 v = s.At(p.x, p.y);
                if (v != p.want && v != p.orWant)
                    out << " (" << p.x << ", " << p.y << ") " << std::hex << v << " not " << p.want << std::dec;
            }
            wrong = out.str();
            return wrong.empty();
        }, 5000 * kSlowdown);
        EXPECT_TRUE(shown) << "picture " << d.left << "," << d.top << " - " << d.right << "," << d.bottom << ":"
                           << wrong;
    }

    CWindowManager wm_;
    CEmulationController* c = nullptr;
    CScreenSurface* screen = nullptr;
    GtkWidget* top = nullptr;
};

}  // namespace

TEST_P(ShellScreenSize, PictureFollowsFullScreenAndResizes) {
    int x, y, w0, h0;
    window->GetBounds(&x, &y, &w0, &h0);
    const int bars = BarsHeight();
    ASSERT_GT(bars, 0);
    ExpectPicture("at the start", w0, h0 - bars);

    AltEnter();
    ASSERT_TRUE(window->m_fullScreen);
    if (GetParam().windowManager) {
        GdkRectangle screenArea, work;
        ASSERT_TRUE(gui::Windows::GetMonitorAreas(&screenArea, &work));
        ExpectPicture("full screen", screenArea.width, screenArea.height);
    } else {
        ExpectPicture("full screen, unmanaged", w0, h0);
    }

    AltEnter();
    ASSERT_FALSE(window->m_fullScreen);
    ExpectPicture("back in the window", w0, h0 - bars);

    // A resize from outside, as a user's drag makes it.
    gdk_window_resize(gtk_widget_get_window(top), 1300, 900);
    ExpectPicture("resized to 1300 x 900", 1300, 900 - bars);
    AltEnter();
    AltEnter();
    ExpectPicture("full screen and back at 1300 x 900", 1300, 900 - bars);
}

INSTANTIATE_TEST_SUITE_P(Outputs, ShellScreenSize,
                         testing::Values(Case{"WinGDI", false}, Case{"OpenGL", false}, Case{"WinGDI", true},
                                         Case{"OpenGL", true}),
                         Name);
