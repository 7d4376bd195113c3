// The emulation entries through the X server (xdotool clicks on the
// Emulation menu at positions computed from the GTK allocations) and the
// toolbar pictures' pixels on the screen.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "controller/emulation_controller.h"
#include "shell.h"

using namespace emu;
using namespace emu::test;

namespace {

// Drives the emulation entries with real pointer clicks and compares menu state, GTK widgets,
// toolbar buttons and controller after each step, then compares button pixels with text grids. For
// clicks, GTK allocations are turned into screen positions and handed to xdotool through the
// shell, while the GTK loop runs until the menu has opened or closed. For pictures, ReadGrid loads
// the expected shape and colours, Take copies the button's pixels, and ExpectPicture aligns the
// two before comparing. Both tests need the window opened first, and the steps of a test build on
// the state the previous step left.
GtkWidget* Item(gui::CMenuEntry* e) { return static_cast<GtkWidget*>(e->nativeItem); }

// ClickCentre asks the widget's GdkWindow for its origin, so being mapped is not enough: the
// window must exist too.
bool Clickable(GtkWidget* w) { return gtk_widget_get_mapped(w) && gtk_widget_get_window(w); }

bool HaveXdotool() { return std::system("command -v xdotool >/dev/null 2>&1") == 0; }

bool Xdotool(const std::string& args) { return std::system(("xdotool " + args).c_str()) == 0; }

// The pointer to the widget's centre, then a left click.
bool ClickCentre(GtkWidget* w) {
    // The allocation is relative to the GdkWindow, so the window's screen origin is added. With
    // origin 100,50 and allocation 10,0 sized 60 x 20, the click lands at 140,60.
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(w), &ox, &oy);
    GtkAllocation a;
    gtk_widget_get_allocation(w, &a);
    const int x = ox + a.x + a.width / 2, y = oy + a.y + a.height / 2;
    return Xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

// A picture's grid and its colours, read from the picture sources.
struct Grid {
    std::vector<std::string> rows;
    std::map<char, u32> colours;
    int Width() const { return rows.empty() ? 0 : static_cast<int>(rows[0].size()); }
    int Height() const { return static_cast<int>(rows.size()); }
    // Outside the grid or the key character (the one at 0, 0): none.
    bool Ink(int x, int y) const {
        // The range tests come first, so the fringe checks may pass -1 or Width(). Width() is
        // taken from row 0, so later rows must be at least as long.
        return x >= 0 && y >= 0 && y < Height() && x < Width() && rows[y][x] != rows[0][0];
    }
};

std::string PictureFolder() {
    // The test data folder is tests/data of the source tree.
    const char* data = std::getenv("ZAN_TEST_DATA");
    // Two parents up from tests/data is the source root. For the relative default that leaves an
    // empty path, so the pictures are then looked up from the working directory.
    const std::filesystem::path root = std::filesystem::path(data ? data : "tests/data").parent_path().parent_path();
    return (root / "app" / "pictures").string() + "/";
}

Grid ReadGrid(const std::string& name) {
    Grid g;
    std::ifstream legend(PictureFolder() + "legend.txt");
    std::string line;
    while (std::getline(legend, line)) {
        // A legend line is one character, a tab and three decimal numbers; other lines are passed
        // over. "G", tab, "4 170 84" becomes 0x04AA54. The first entry for a character wins.
        if (line.empty() || line[0] == '#' || line.size() < 3 || line[1] != '\t') continue;
        std::istringstream in(line.substr(2));
        int r, gr, b;
        if (in >> r >> gr >> b && !g.colours.count(line[0]))
            g.colours[line[0]] = (u32(r) << 16) | (u32(gr) << 8) | u32(b);
    }
    std::ifstream in(PictureFolder() + name);
    bool picture = false;
    while (std::getline(in, line)) {
        // Lines before the "picture" marker are ignored. A file that can't be opened gives an
        // empty grid, which the size checks in the test catch.
        if (line == "picture") {
            picture = true;
        } else if (picture && !line.empty() && line[0] != '#') {
            g.rows.push_back(line);
        }
    }
    return g;
}

// The button's pixels as 0xRRGGBB, row by row, after its draw.
struct Shot {
    int width = 0, height = 0;
    std::vector<u32> pixels;
    u32 At(int x, int y) const {
        // The out-of-range value has its top byte set, so it can't equal a 24-bit colour and
        // counts as a mismatch.
        return x >= 0 && y >= 0 && x < width && y < height ? pixels[y * width + x] : 0xFFFFFFFFu;
    }
};

Shot Take(GtkWidget* w) {
    Shot s;
    GtkAllocation a;
    gtk_widget_get_allocation(w, &a);
    int x = 0, y = 0;
    // A widget without its own GdkWindow draws into its parent's, so its pixels start at the
    // allocation's offset; otherwise they start at 0,0.
    if (!gtk_widget_get_has_window(w)) x = a.x, y = a.y;
    GdkPixbuf* pb = gdk_pixbuf_get_from_window(gtk_widget_get_window(w), x, y, a.width, a.height);
    // An empty shot has width 0 and fails ExpectPicture's width check.
    if (!pb) return s;
    s.width = gdk_pixbuf_get_width(pb);
    s.height = gdk_pixbuf_get_height(pb);
    // Rows may be padded and pixels may carry alpha, so addressing goes by stride and channel
    // count.
    const int stride = gdk_pixbuf_get_rowstride(pb), n = gdk_pixbuf_get_n_channels(pb);
    const guchar* p = gdk_pixbuf_get_pixels(pb);
    for (int j = 0; j < s.height; ++j)
        for (int i = 0; i < s.width; ++i) {
            const guchar* q = p + j * stride + i * n;
            s.pixels.push_back((u32(q[0]) << 16) | (u32(q[1]) << 8) | q[2]);
        }
    g_object_unref(pb);
    return s;
}

constexpr u32 kFace = 0xF0F0F0, kHighlight = 0xFFFFFF, kGreyText = 0x6D6D6D;

// Checks every pixel of the picture's rectangle (and the one-pixel fringe
// right and below for the embossed form). Rows: centred in the button's
// height; columns: the picture's left edge is found on its widest row.
void ExpectPicture(const char* what, GtkWidget* button, const Grid& g, bool enabled) {
    SCOPED_TRACE(what);
    const Shot s = Take(button);
    ASSERT_GT(s.width, g.Width());
    // The halves are truncated separately: a 15-row picture in a 24-pixel button starts at 12 - 7
    // = 5, whereas (24 - 15) / 2 would give 4.
    const int top = s.height / 2 - g.Height() / 2;
    // Finds the leftmost ink column and the topmost row that reaches it. Rows above start further
    // right, so in the embossed form their shifted highlight can't come before the ink on this
    // row.
    int anchorRow = 0, anchorCol = g.Width();
    for (int j = 0; j < g.Height(); ++j)
        for (int i = 0; i < g.Width(); ++i)
            if (g.Ink(i, j)) {
                if (i < anchorCol) anchorCol = i, anchorRow = j;
                break;
            }
    int found = -1;
    for (int x = 0; x < s.width && found < 0; ++x)
        if (s.At(x, top + anchorRow) != kFace) found = x;
    ASSERT_GE(found, 0) << "no picture on row " << top + anchorRow;
    // If the first non-face pixel is at 9 and the ink starts at grid column 2, the grid's left
    // edge is at 7.
    const int left = found - anchorCol;
    int mismatches = 0;
    for (int j = 0; j <= g.Height(); ++j)
        for (int i = 0; i <= g.Width(); ++i) {
            u32 expected = kFace;
            if (enabled) {
                // at() throws for a character missing from the legend, so a gap there fails the
                // test instead of passing as black.
                if (g.Ink(i, j)) expected = g.colours.at(g.rows[j][i]);
            } else if (g.Ink(i, j)) {
                // Ink is tested before the highlight because the grey shape covers its own copy
                // shifted one pixel right and down.
                expected = kGreyText;
            } else if (g.Ink(i - 1, j - 1)) {
                expected = kHighlight;
            }
            // The fringe of a coloured picture is the face.
            const u32 got = s.At(left + i, top + j);
            // Counting goes on after the fifth mismatch; only the detailed messages stop.
            if (got != expected && ++mismatches <= 5)
                ADD_FAILURE() << what << " pixel " << i << "," << j << ": " << std::hex << got << " not " << expected;
        }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace

class ShellToolbar : public Shell {
protected:
    void SetUp() override {
        Shell::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be checked again
        // here.
        if (IsSkipped()) return;
        common::CLanguageTable::SetCurrentLanguage(0);
    }

    struct Expect {
        bool start, stop, pause, pauseChecked;
    };
    // The same state is read from the menu entries, their GTK widgets and the toolbar buttons, so
    // one of them falling out of step shows up.
    void Check(const char* state, const Expect& e) {
        SCOPED_TRACE(state);
        EXPECT_EQ(menu->m_startItem->enabled != 0, e.start);
        EXPECT_EQ(menu->m_stopItem->enabled != 0, e.stop);
        EXPECT_EQ(menu->m_pauseItem->enabled != 0, e.pause);
        EXPECT_EQ(menu->m_pauseItem->checked != 0, e.pauseChecked);
        // What GTK shows.
        EXPECT_EQ(gtk_widget_get_sensitive(Item(menu->m_startItem)), e.start);
        EXPECT_EQ(gtk_widget_get_sensitive(Item(menu->m_stopItem)), e.stop);
        EXPECT_EQ(gtk_widget_get_sensitive(Item(menu->m_pauseItem)), e.pause);
        EXPECT_EQ(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(Item(menu->m_pauseItem))), e.pauseChecked);
        EXPECT_EQ(window->m_startButton->IsEnabled(false), e.start);
        EXPECT_EQ(window->m_stopButton->IsEnabled(false), e.stop);
        EXPECT_EQ(window->m_pauseButton->IsEnabled(false), e.pause);
        EXPECT_EQ(window->m_pauseButton->IsPressed(), e.pauseChecked);
    }

    // Opens Emulation on the menu bar, then clicks the entry.
    void Choose(gui::CMenuEntry* entry) {
        ASSERT_TRUE(ClickCentre(Item(menu->m_emulationMenu)));
        // An entry has no usable screen position until its popup is up.
        ASSERT_TRUE(gui::test::RunUntil([&] { return Clickable(Item(entry)); }));
        gui::test::Settle(50);
        ASSERT_TRUE(ClickCentre(Item(entry)));
        // The menu closes once the entry is activated.
        ASSERT_TRUE(gui::test::RunUntil([&] { return !gtk_widget_get_mapped(Item(entry)); }));
        // The next Choose clicks the menu bar again, so it must start with the menu closed.
        gui::test::Settle(50);
    }
};

TEST_F(ShellToolbar, EmulationMenuByClicks) {
    if (!HaveXdotool()) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_TRUE(Open());
    CEmulationController* c = window->GetController();
    ASSERT_NE(c, nullptr);
    gui::test::Settle(100);
    const Expect stopped{true, false, false, false};
    const Expect running{false, true, true, false};
    // Pause stays enabled while paused because the same entry resumes the machine; only its check
    // mark differs from running.
    const Expect paused{false, true, true, true};
    Check("stopped", stopped);
    struct Step {
        gui::CMenuEntry* entry;
        const char* state;
        Expect expect;
        // A paused machine still counts as running, so both flags are true in the paused steps.
        bool machineRunning, machinePaused;
    } const steps[] = {
        {menu->m_startItem, "started", running, true, false},
        {menu->m_pauseItem, "paused", paused, true, true},
        {menu->m_pauseItem, "resumed", running, true, false},
        {menu->m_pauseItem, "paused again", paused, true, true},
        {menu->m_stopItem, "stopped", stopped, false, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.state);
        Choose(s.entry);
        Check(s.state, s.expect);
        EXPECT_EQ(c->IsMachineRunning(), s.machineRunning);
        EXPECT_EQ(c->IsPaused(), s.machinePaused);
    }
}

TEST_F(ShellToolbar, ButtonPicturesOnTheScreen) {
    ASSERT_TRUE(Open());
    ASSERT_NE(window->GetController(), nullptr);
    // The pointer away from the buttons: no hover frame.
    Xdotool("mousemove --sync 1919 1079");
    const Grid start = ReadGrid("start.txt"), pause = ReadGrid("pause.txt"), stop = ReadGrid("stop.txt");
    ASSERT_EQ(start.Width(), 15);
    ASSERT_EQ(start.Height(), 14);
    ASSERT_EQ(pause.Width(), 13);
    ASSERT_EQ(pause.Height(), 15);
    ASSERT_EQ(stop.Width(), 14);
    ASSERT_EQ(stop.Height(), 13);
    // The legend read: the arrow's green, the bars' blue, the square's red.
    EXPECT_EQ(start.colours.at('G'), 0x04AA54u);
    EXPECT_EQ(pause.colours.at('B'), 0x0402FCu);
    EXPECT_EQ(stop.colours.at('R'), 0x9C0204u);
    // Lets pending drawing finish, since Take reads what is already in the window.
    gui::test::Settle(200);
    // Stopped: Start in colour, Pause and Stop embossed.
    ExpectPicture("start, stopped", window->m_startButton->GetWidget(), start, true);
    ExpectPicture("pause, stopped", window->m_pauseButton->GetWidget(), pause, false);
    ExpectPicture("stop, stopped", window->m_stopButton->GetWidget(), stop, false);
    // Starting through the menu entry leaves the pointer where it was parked, so no button gains a
    // hover frame before the second round.
    ASSERT_TRUE(menu->m_startItem->parent->ClickItem(menu->m_startItem->position));
    gui::test::Settle(200);
    ExpectPicture("start, running", window->m_startButton->GetWidget(), start, false);
    ExpectPicture("pause, running", window->m_pauseButton->GetWidget(), pause, true);
    ExpectPicture("stop, running", window->m_stopButton->GetWidget(), stop, true);
    ASSERT_TRUE(menu->m_stopItem->parent->ClickItem(menu->m_stopItem->position));
}
