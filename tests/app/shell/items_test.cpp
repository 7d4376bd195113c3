// Help > About and the mirrored property-tree entries.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include "answers.h"
#include "controller/emulation_controller.h"
#include "foundation/menu.h"
#include "framework/screen_surface.h"
#include "gui/gtk/native_group_box.h"
#include "gui/gtk/native_label.h"
#include "shell.h"

using namespace emu;
using namespace emu::test;

namespace {

// Goes through the parent by position, as the menu itself does, so the entry must sit in a popup.
// The result is the handler's answer.
bool Click(gui::CMenuEntry* item) { return item->parent->ClickItem(item->position); }

// Found by text id and not by caption; null when the Help menu has no such entry.
gui::CMenuEntry* AboutItem(CMainMenu* menu) {
    gui::CMenuPopup* help = menu->m_helpMenu;
    for (int i = 0; i < help->GetChildCount(); ++i)
        if (help->GetChild(i)->textId == 5) return help->GetChild(i);
    return nullptr;
}

// Counts the presents the UI thread asks for without force.
class CPresentCount : public CScreenSurface {
public:
    // Takes the id of the UI thread, whose unforced presents are to be counted. Other calls are
    // passed on uncounted. The counter needs no lock, since only that one thread ever changes it.
    explicit CPresentCount(std::thread::id ui) : ui_(ui) {}
    bool Present(bool force) override {
        if (!force && std::this_thread::get_id() == ui_) ++asked;
        return CScreenSurface::Present(force);
    }
    int asked = 0;

private:
    std::thread::id ui_;
};

// The defaults differ from what the dialog should show, for example titleBold false and lineBold
// true, so a dialog that was never read fails the comparisons.
struct Seen {
    std::string caption, title, author, version, origin;
    int width = 0, height = 0, titlePoints = 0, linePoints = 0, titleFace = -1, lineFace = -1;
    bool titleBold = false, lineBold = true;
    u32 titleColour = 0, lineColour = 0;
    bool paused = false, running = false;
    int buttons = 0;
};

u32 ColourOf(gui::CFont* font) {
    gui::CColorSpec spec;
    font->GetColorSpec(&spec);
    return spec.color;
}

// Bold is the lowest bit of the style word; the other bits are ignored.
bool IsBold(gui::CFont* font) {
    u32 style = 0;
    font->GetStyle(&style);
    return style & 1;
}

// What the About dialog holds, read while it is shown.
void Read(gui::Windows::CNativeDialog* d, Seen* s, CEmulationController* c) {
    s->caption = Utf8(d->GetTitle());
    int x, y;
    d->GetBounds(&x, &y, &s->width, &s->height);
    // Without a controller, paused and running keep their false.
    if (c) {
        s->paused = c->IsPaused();
        s->running = c->IsMachineRunning();
    }
    std::vector<gui::Windows::CNativeLabel*> lines;
    // Looks two levels deep: buttons are counted among the dialog's direct children, labels are
    // gathered from the containers there, in child order.
    for (int i = 0; i < d->GetChildCount(); ++i) {
        gui::CControl* child = d->GetChild(i);
        if (dynamic_cast<gui::CButton*>(child)) ++s->buttons;
        auto* box = dynamic_cast<gui::CContainer*>(child);
        for (int j = 0; box && j < box->GetChildCount(); ++j)
            if (auto* label = dynamic_cast<gui::Windows::CNativeLabel*>(box->GetChild(j))) lines.push_back(label);
    }
    // With another number of labels the text and font fields stay at their defaults, and the
    // caller's checks fail instead of an index running past the end.
    if (lines.size() != 4) return;
    gui::CFont* f = lines[0]->GetFont();
    s->title = Utf8(lines[0]->GetText());
    s->titlePoints = f->GetSize();
    s->titleFace = f->GetFace();
    s->titleBold = IsBold(f);
    s->titleColour = ColourOf(f);
    s->author = Utf8(lines[1]->GetText());
    s->version = Utf8(lines[2]->GetText());
    s->origin = Utf8(lines[3]->GetText());
    // The font of the author line stands for the lines below the title; those of the version and
    // origin lines are not read.
    gui::CFont* g = lines[1]->GetFont();
    s->linePoints = g->GetSize();
    s->lineFace = g->GetFace();
    s->lineBold = IsBold(g);
    s->lineColour = ColourOf(g);
}

}  // namespace

class ShellItems : public AnsweredShell {};

// The table pins the edges of each step. At 96 dpi up to 17 characters give 19 points, 18 to 21
// give 17, 22 and 23 give 16, 24 and 25 give 15, and 26 or 30 give 14. The higher resolution takes
// 2 points off, from 131 dpi on: 19 characters give 17 points at 130 and 15 at 131.
TEST(AboutTitle, PointsByLengthAndResolution) {
    struct Case {
        int length, dpi, points;
    } const cases[] = {
        {20, 96, 17}, {17, 96, 19}, {30, 96, 14}, {20, 144, 15}, {17, 144, 17}, {30, 144, 12},
        {26, 96, 14}, {25, 96, 15}, {24, 96, 15}, {23, 96, 16}, {22, 96, 16}, {21, 96, 17},
        {18, 96, 17}, {0, 96, 19},  {19, 130, 17}, {19, 131, 15},
    };
    for (const Case& c : cases) EXPECT_EQ(AboutTitlePoints(c.length, c.dpi), c.points) << c.length << " " << c.dpi;
}

// Opens a new window for each resolution and reads the dialog from within the callback. The
// dialog's size stays 392 by 236 in both rounds while the font points shrink.
TEST_F(ShellItems, AboutShowsTitleLinesAndOk) {
    struct Case {
        int dpi;
        int title, lines;
    } const cases[] = {{96, 17, 9}, {144, 15, 7}};
    // The build line as this compiler gives it.
    char build[64];
    std::snprintf(build, sizeof(build), " (UTF-16, x86-64, GCC %d.%d.%d)", __GNUC__, __GNUC_MINOR__,
                  __GNUC_PATCHLEVEL__);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.dpi);
        // The resolution is reset and overridden before Open, so that the window and its fonts are
        // built with the new value.
        gui::ResetResolution();
        gui::Windows::SetScreenResolutionOverride(k.dpi);
        ASSERT_TRUE(Open());
        gui::CMenuEntry* about = AboutItem(menu);
        ASSERT_NE(about, nullptr);
        Seen seen;
        // Runs while the dialog is up, inside Click, so seen is filled by the time Click returns.
        answers.onDialog = [&](gui::Windows::CNativeDialog* d) { Read(d, &seen, nullptr); };
        EXPECT_TRUE(Click(about));
        EXPECT_EQ(answers.dialogs, 1);
        EXPECT_EQ(seen.caption, "About");
        EXPECT_EQ(seen.width, 392);
        EXPECT_EQ(seen.height, 236);
        // "ZAN/AT x64 Emulator": 19 characters.
        EXPECT_EQ(seen.title, "ZAN/AT x64 Emulator");
        EXPECT_EQ(seen.titlePoints, k.title);
        EXPECT_EQ(seen.titleFace, 1);
        EXPECT_TRUE(seen.titleBold);
        EXPECT_EQ(seen.titleColour, 0xFF800000u);
        // rfind with position 0 can match only at the start, so this is a prefix test; the rest of
        // the line is left open.
        EXPECT_EQ(seen.author.rfind("Author ", 0), 0u) << seen.author;
        EXPECT_EQ(seen.version.rfind("Version ", 0), 0u) << seen.version;
        EXPECT_NE(seen.version.find(build), std::string::npos) << seen.version;
        EXPECT_EQ(seen.origin.rfind("Origin ", 0), 0u) << seen.origin;
        EXPECT_EQ(seen.linePoints, k.lines);
        EXPECT_EQ(seen.lineFace, 4);
        EXPECT_FALSE(seen.lineBold);
        EXPECT_EQ(seen.lineColour, 0xFF000080u);
        EXPECT_EQ(seen.buttons, 1);
        Close();
        // Resets the dialog count to 0 for the next round and drops the callback, which refers to
        // this round's seen. The fresh object then has to be installed again.
        answers = Answers();
        answers.Install();
    }
}

// Paused while shown, as found afterwards; the display is asked to present
// again, but only when there is a surface to ask.
TEST_F(ShellItems, AboutPausesAndPresentsAgain) {
    ASSERT_TRUE(Open());
    CEmulationController* c = window->GetController();
    ASSERT_NE(c, nullptr);
    auto* spy = new CPresentCount(std::this_thread::get_id());
    c->SetScreenOutput(spy, true);
    gui::CMenuEntry* about = AboutItem(menu);
    // The cases build on one another, on a single machine: the second starts it, the third finds
    // it running and pauses it. Their order cannot be changed freely.
    struct Case {
        const char* name;
        bool start, pause;
        bool pausedInside, runningAfter, pausedAfter;
    } const cases[] = {
        {"stopped", false, false, false, false, false},
        {"running", true, false, true, true, false},
        {"paused", true, true, true, true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Start is clicked only when needed; the third case is already running from the second.
        if (k.start && !c->IsMachineRunning()) {
            ASSERT_TRUE(Click(menu->m_startItem));
        }
        if (k.pause && !c->IsPaused()) {
            ASSERT_TRUE(Click(menu->m_pauseItem));
        }
        // Whatever the state, the entry is offered.
        menu->UpdateAll();
        EXPECT_TRUE(about->enabled);
        EXPECT_FALSE(about->checked);
        Seen seen;
        answers.onDialog = [&](gui::Windows::CNativeDialog* d) { Read(d, &seen, c); };
        // Presents made by earlier cases or by the start stay out of the comparison.
        const int asked = spy->asked;
        // The status timer stands still (as during a machine change), so
        // that only the dialog's own presents count.
        window->m_machineChangeInProgress = true;
        EXPECT_TRUE(Click(about));
        window->m_machineChangeInProgress = false;
        // The running case is paused inside and resumes afterwards; the one paused beforehand must
        // stay paused, so closing the dialog may not simply resume.
        EXPECT_EQ(seen.paused, k.pausedInside);
        EXPECT_EQ(c->IsMachineRunning(), k.runningAfter);
        EXPECT_EQ(c->IsPaused(), k.pausedAfter);
        // Running, the machine's screen is the one in use; stopped, the
        // console's may be.
        if (k.start) {
            EXPECT_EQ(spy->asked, asked + 1);
        }
    }
    // The last callback refers to a seen that went out of scope with the loop, and one more dialog
    // is to come.
    answers.onDialog = nullptr;
    ASSERT_TRUE(Click(menu->m_stopItem));
    // No emulation thread: no surface in use, nothing to present.
    c->Shutdown();
    // Its devices went with the thread: no entry may mirror them.
    menu->RebuildDeviceMenus(false, true);
    // This is the condition under test: the dialog has to open and close without a surface to
    // present to.
    ASSERT_EQ(c->GetActiveScreen(), nullptr);
    const int asked = spy->asked;
    EXPECT_TRUE(Click(about));
    // Three dialogs from the cases and this one.
    EXPECT_EQ(answers.dialogs, 4);
    EXPECT_EQ(spy->asked, asked);
}

namespace {

// An entry with the right id but no children is passed over. The cast relies on that, since
// entries with children are popups.
gui::CMenuPopup* SubMenuByText(gui::CMenuPopup* popup, int textId) {
    for (int i = 0; i < popup->GetChildCount(); ++i)
        if (popup->GetChild(i)->textId == textId && popup->GetChild(i)->GetChildCount() > 0)
            return static_cast<gui::CMenuPopup*>(popup->GetChild(i));
    return nullptr;
}

// A null popup gives null, so a failed menu lookup can be passed straight in.
gui::CMenuEntry* EntryByCaption(gui::CMenuPopup* popup, const std::string& caption) {
    for (int i = 0; popup && i < popup->GetChildCount(); ++i)
        if (Utf8(popup->GetChild(i)->caption) == caption) return popup->GetChild(i);
    return nullptr;
}

// Returns the captions in menu order. Comparing the whole list shows both that the wanted entry is
// checked and that no other one is.
std::vector<std::string> Checked(gui::CMenuPopup* popup) {
    std::vector<std::string> out;
    for (int i = 0; i < popup->GetChildCount(); ++i)
        if (popup->GetChild(i)->checked) out.push_back(Utf8(popup->GetChild(i)->caption));
    return out;
}

// The i32 records named "MemorySize" in the machine settings files under
// dir: the name, a type byte 07h and 34h, the value little-endian.
std::vector<int> MemorySizeRecords(const std::string& dir) {
    std::vector<int> out;
    const std::string name = "MemorySize";
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        // Only .ini files lying directly in a folder named "settings" are read, at whatever depth
        // that folder is.
        if (!e.is_regular_file() || e.path().extension() != ".ini" || e.path().parent_path().filename() != "settings")
            continue;
        std::ifstream in(e.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        for (size_t at = bytes.find(name); at != std::string::npos; at = bytes.find(name, at + 1)) {
            const size_t v = at + name.size();
            // Six bytes must follow the name: two for the type and four for the value. A match
            // that is cut short or has another type is passed over, and the search goes on one
            // byte after its start.
            if (v + 6 > bytes.size() || bytes[v] != 0x07 || bytes[v + 1] != 0x34) continue;
            // The cast to u8 comes first so that a byte of 80h or more is not sign-extended into
            // the higher bytes.
            const auto b = [&](int i) { return static_cast<u32>(static_cast<u8>(bytes[v + 2 + i])); };
            // The bytes 02 00 00 00 give 2, and 10 00 00 00 give 16.
            out.push_back(static_cast<int>(b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24));
        }
    }
    return out;
}

}  // namespace

// Memory Size: the chosen size is checked, the others not, and the machine's
// settings file holds it once the controller is gone.
TEST_F(ShellItems, MemorySizeItemChangesSettingsAndCheckMark) {
    ASSERT_TRUE(Open());
    gui::CMenuPopup* memory = SubMenuByText(menu->m_computerMenu, 120);
    ASSERT_NE(memory, nullptr);
    // Ends on 2 Mb on purpose for the checks below: the menu while running, the settings file and
    // the reopened window are all compared with it.
    for (const char* size : {"16 Mb", "2 Mb"}) {
        SCOPED_TRACE(size);
        gui::CMenuEntry* e = EntryByCaption(memory, size);
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(Click(e));
        EXPECT_EQ(Checked(memory), std::vector<std::string>{size});
        // The GTK item shows it too.
        EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(e->nativeItem)));
    }
    // While running the sizes are refused and disabled.
    ASSERT_TRUE(Click(menu->m_startItem));
    // Looked up once the machine runs, to see the state the start gave it.
    gui::CMenuEntry* four = EntryByCaption(memory, "4 Mb");
    EXPECT_FALSE(four->enabled);
    EXPECT_TRUE(Click(four)) << "handled, the disabled item does nothing";
    EXPECT_EQ(Checked(memory), std::vector<std::string>{"2 Mb"});
    ASSERT_TRUE(Click(menu->m_stopItem));
    Close();
    // One record with the value 2: the earlier 16 was replaced, not kept beside it.
    EXPECT_EQ(MemorySizeRecords(home_), std::vector<int>{2});
    // The next start reads it back.
    ASSERT_TRUE(Open());
    // The popup found before belonged to the closed window, so it has to be looked up again.
    memory = SubMenuByText(menu->m_computerMenu, 120);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(Checked(memory), std::vector<std::string>{"2 Mb"});
}

namespace {

struct Texts {
    common::CMenuItemBase *outer, *level, *value;
    int n = 1;
};

// Changes the text of the chosen item and of its parent, but not of the outermost one. The first
// call takes n from 1 to 2 and gives "Level 2" and "Value 2".
bool NextValue(void* context) {
    auto* t = static_cast<Texts*>(context);
    ++t->n;
    t->level->SetText(common::CWideString(("Level " + std::to_string(t->n)).c_str()));
    t->value->SetText(common::CWideString(("Value " + std::to_string(t->n)).c_str()));
    return true;
}

}  // namespace

TEST_F(ShellItems, PropertyEntriesFollowTheirItems) {
    ASSERT_TRUE(Open());
    // The tree lives on the stack and the menu entries point into it, so the popup has to be
    // removed before the test returns.
    common::CMenuItem root;
    common::CMenuItemBase* outer = root.AddItem(common::CWideString("Outer"));
    common::CMenuItemBase* level = outer->AddItem(common::CWideString("Level 1"));
    common::CMenuItemBase* value = level->AddItem(common::CWideString("Value 1"));
    u8 flag = 0;
    common::CMenuItemBase* check = root.AddCheckItem(common::CWideString("Flag"), &flag, 1);
    Texts texts{outer, level, value};
    value->OnActivateCallback(NextValue, &texts);
    gui::CMenuPopup* popup = menu->AddSubMenu(u"Test", true, false, false);
    ASSERT_TRUE(menu->AddPropertyItems(&root, popup, false));
    ASSERT_EQ(popup->GetChildCount(), 2);
    // Items with children become popups of their own, which is what these casts rely on; the value
    // and the flag stay plain entries.
    auto* outerEntry = static_cast<gui::CMenuPopup*>(popup->GetChild(0));
    auto* levelEntry = static_cast<gui::CMenuPopup*>(outerEntry->GetChild(0));
    gui::CMenuEntry* valueEntry = levelEntry->GetChild(0);
    gui::CMenuEntry* checkEntry = popup->GetChild(1);
    // A mark on the unchanged ancestor's GTK label: a re-applied caption
    // would overwrite it.
    GtkWidget* outerLabel = gtk_bin_get_child(GTK_BIN(outerEntry->nativeItem));
    // The item's child may be a container with the label inside; its first child is taken then.
    // g_list_free releases the list, not the widgets.
    if (!GTK_IS_LABEL(outerLabel)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(outerLabel));
        outerLabel = children ? GTK_WIDGET(children->data) : nullptr;
        g_list_free(children);
    }
    ASSERT_TRUE(outerLabel && GTK_IS_LABEL(outerLabel));
    gtk_label_set_text(GTK_LABEL(outerLabel), "marked");

    // Addressed by position to a child: the parent's handler leaves it to
    // the child's own dispatch, and no item runs by it.
    EXPECT_FALSE(OnPropertyItem(levelEntry, 0, gui::kMenuCommand, 0));
    EXPECT_FALSE(OnPropertyItem(valueEntry, 0, gui::kMenuCommand, 0));
    EXPECT_EQ(texts.n, 1);
    // A state update for the check item is likewise not claimed when it is addressed by position.
    EXPECT_FALSE(OnPropertyItem(checkEntry, 0, gui::kMenuUpdate, 0));

    // The chosen entry and its changed ancestor take the new texts.
    EXPECT_TRUE(Click(valueEntry));
    EXPECT_EQ(texts.n, 2);
    EXPECT_EQ(Utf8(valueEntry->caption), "Value 2");
    EXPECT_EQ(Utf8(levelEntry->caption), "Level 2");
    // Both the stored caption and the text on the GTK item are compared, since one could change
    // without the other.
    EXPECT_EQ(ItemLabel(valueEntry), "Value 2");
    EXPECT_EQ(ItemLabel(levelEntry), "Level 2");
    EXPECT_EQ(Utf8(outerEntry->caption), "Outer");
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(outerLabel)), "marked");
    EXPECT_EQ(Utf8(popup->caption), "Test");

    // The states follow on the next refresh.
    struct Case {
        bool enabled, shown;
        u8 flag;
    } const cases[] = {{true, true, 1}, {false, true, 0}, {true, false, 1}, {true, true, 0}};
    for (const Case& k : cases) {
        check->SetEnabled(k.enabled);
        check->SetShown(k.shown);
        // The entry does not copy the flag; the refresh reads it through the pointer given to
        // AddCheckItem and compares it with 1.
        flag = k.flag;
        menu->UpdateAll();
        EXPECT_EQ(checkEntry->enabled != 0, k.enabled);
        EXPECT_EQ(checkEntry->shown != 0, k.shown);
        EXPECT_EQ(checkEntry->checked != 0, k.flag == 1);
        // Sensitivity follows enabled even while the entry is hidden, as in the third case.
        EXPECT_EQ(gtk_widget_get_sensitive(GTK_WIDGET(checkEntry->nativeItem)), k.enabled);
    }

    // Without a controller the entries keep their states and ignore choices
    // (the tree they point into may be gone).
    CEmulationController* c = window->m_controller;
    // The item is disabled and its flag set while the controller is away. The entry must still
    // show the last case's state, enabled and unchecked.
    window->m_controller = nullptr;
    check->SetEnabled(false);
    flag = 1;
    menu->UpdateAll();
    EXPECT_TRUE(checkEntry->enabled);
    EXPECT_FALSE(checkEntry->checked);
    EXPECT_FALSE(Click(valueEntry));
    EXPECT_EQ(texts.n, 2);
    // The controller goes back before the popup is removed, so the window is left as it was found.
    window->m_controller = c;
    menu->RemoveAt(popup->position);
}
