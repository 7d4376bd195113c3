// The window under a window manager (openbox), driven through the X server
// with xdotool (numeric keycodes, evdev + 8; clicks at positions computed
// from the GTK allocations) and read back from what GTK shows: the debug
// console's keys and views, the serial console, the drive icons, a signal
// while a chooser is open, and the texts of the menus and message boxes.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/shell/drives.h"
#include "app/window/screen_reference.h"
#include "controller/emulation_controller.h"
#include "framework/computer.h"
#include "framework/drive_manager.h"
#include "framework/screen_surface.h"
#include "gui/gtk/native_state_icon.h"
#include "cpu/core/code_cache.h"
#include "jit/cache/start.h"
#include "jit/onebyte/driver.h"
#include "file_answer.h"
#include "shell.h"
#include "shot.h"
#include "video/video_adapter.h"
#include "window_manager.h"
// Last: X11's headers define names such as Bool and None.
#include <gdk/gdkx.h>

using namespace emu;
using namespace emu::test;
namespace fs = std::filesystem;

namespace {

bool Sh(const std::string& command) { return std::system(command.c_str()) == 0; }

bool Click(gui::CMenuEntry* item) { return item->parent->ClickItem(item->position); }

GtkWidget* Item(gui::CMenuEntry* e) { return static_cast<GtkWidget*>(e->nativeItem); }

// The widget's centre on the screen.
void Centre(GtkWidget* w, int* x, int* y) {
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(w), &ox, &oy);
    GtkAllocation a;
    gtk_widget_get_allocation(w, &a);
    if (gtk_widget_get_has_window(w)) a.x = a.y = 0;
    *x = ox + a.x + a.width / 2;
    *y = oy + a.y + a.height / 2;
}

// The pointer to the widget's centre, then xdotool's click arguments. It
// comes from a corner: a --sync move to where it stands waits for a motion
// that never comes.
bool ClickAt(GtkWidget* w, const std::string& click) {
    int x = 0, y = 0;
    Centre(w, &x, &y);
    return Sh("xdotool mousemove --sync 1 1 mousemove --sync " + std::to_string(x) + " " + std::to_string(y) +
              " click " + click);
}

// The first entry with the text id, depth first.
gui::CMenuEntry* FindByTextId(gui::CMenuPopup* popup, int id) {
    for (int i = 0; popup && i < popup->GetChildCount(); ++i) {
        gui::CMenuEntry* e = popup->GetChild(i);
        if (!e->separator && e->textId == id) return e;
        if (gui::CMenuEntry* found = FindByTextId(dynamic_cast<gui::CMenuPopup*>(e), id)) return found;
    }
    return nullptr;
}

std::string InputLine(CEmulationController* c) { return c->GetConsole().GetInputLine().c_str(); }

bool HasConsoleLine(CEmulationController* c, const std::string& text) {
    CDebugConsole& console = c->GetConsole();
    for (int i = 0; i < console.GetLineCount(); ++i) {
        common::CNarrowString line;
        u32 colour = 0;
        if (console.GetLine(i, &line, &colour) && text == line.c_str()) return true;
    }
    return false;
}

// A message box's two buttons as the responder found them.
struct BoxButtons {
    int calls = 0;
    std::string yes, no;
};
void ReadBoxButtons(void* widget, gui::CWindow*, void* context) {
    auto* b = static_cast<BoxButtons*>(context);
    ++b->calls;
    auto* dialog = GTK_DIALOG(widget);
    auto label = [&](int response) {
        GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response);
        const char* text = button && GTK_IS_BUTTON(button) ? gtk_button_get_label(GTK_BUTTON(button)) : nullptr;
        return std::string(text ? text : "(none)");
    };
    b->yes = label(GTK_RESPONSE_YES);
    b->no = label(GTK_RESPONSE_NO);
    gtk_dialog_response(dialog, GTK_RESPONSE_NO);
}

// A chooser that gets SIGINT while it is open, then is cancelled.
struct SignalAnswer {
    int calls = 0;
    bool openAfterSignal = false;
    GtkWidget* window = nullptr;
};
void SignalThenCancel(void* widget, gui::CWindow*, void* context) {
    auto* a = static_cast<SignalAnswer*>(context);
    ++a->calls;
    kill(getpid(), SIGINT);
    gui::test::Settle(300);
    a->openAfterSignal = a->window && gtk_widget_get_mapped(a->window);
    gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_CANCEL);
}

class ShellConsole : public Shell {
protected:
    void SetUp() override {
        g_setenv("GSETTINGS_BACKEND", "memory", FALSE);
        Shell::SetUp();
        if (IsSkipped()) return;
        if (!Sh("command -v xdotool >/dev/null")) GTEST_SKIP() << "xdotool is not installed";
        if (!CWindowManager::Installed()) GTEST_SKIP() << "openbox is not installed (tools/setup.sh installs it)";
        if (!fs::exists(kSeaBios)) GTEST_SKIP() << "seabios is not installed";
        std::string why;
        ASSERT_TRUE(wm_.Start(&why)) << why;
        common::CLanguageTable::SetCurrentLanguage(0);
        floppy_ = fs::path(ZAN_FIRMWARE_DIR) / "hello-fd.img";
        ASSERT_TRUE(OpenSized());
    }
    // The window opened, its display area 720 x 400 (the guest's text row 0
    // then shows 1:1) and focused.
    bool OpenSized() {
        if (!Open()) return false;
        c = window->GetController();
        if (!c) return false;
        c->GetMachine()->stretchScreen = 0;
        const bool sized = SizeDisplayArea(window, 720, 400);
        return sized && Focus();
    }
    void TearDown() override {
        gui::SetDialogResponder(nullptr, nullptr);
        if (window && window->IsCreated() && window->GetController()) window->GetController()->StopEmulation();
        Shell::TearDown();
        common::CLanguageTable::SetCurrentLanguage(0);
        wm_.Stop();
    }
    bool Focus() {
        const auto xid = gdk_x11_window_get_xid(gtk_widget_get_window(window->GetWidget()));
        for (int i = 0; i < 20; ++i) {
            gui::test::Settle(50);
            if (Sh("xdotool windowfocus --sync " + std::to_string(xid) + " 2>/dev/null")) return true;
        }
        return false;
    }
    // Presses and releases each keycode, Shift held around them when asked.
    bool Type(const std::vector<int>& keycodes, bool shift) {
        std::string command = "xdotool";
        if (shift) command += " keydown 50";
        for (int k : keycodes) command += " keydown " + std::to_string(k) + " keyup " + std::to_string(k);
        if (shift) command += " keyup 50";
        return Sh(command);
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
    // Text row 0 of the display equals the guest's, drawn from video memory.
    bool GuestShown(int timeoutMs) {
        auto* adapter = dynamic_cast<CVgaVideoAdapter*>(c->GetMachine()->GetVideoAdapter(0));
        if (!adapter) return false;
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
    gui::CMenuPopup* Languages() {
        return dynamic_cast<gui::CMenuPopup*>(FindByTextId(menu->m_settingsMenu, 0));
    }
    bool ChooseLanguage(int index) {
        gui::CMenuPopup* languages = Languages();
        return languages && index < languages->GetChildCount() && Click(languages->GetChild(index));
    }
    GtkWidget* IconWidget(int driveIndex) {
        CDriveSlot* slot = c->GetDriveByIndex(driveIndex);
        auto* icon = slot ? dynamic_cast<gui::Windows::CNativeStateIcon*>(
                                static_cast<gui::CStateIcon*>(slot->statusControl))
                          : nullptr;
        return icon ? icon->GetWidget() : nullptr;
    }
    std::string ShownToolTip(GtkWidget* w) {
        gchar* text = gtk_widget_get_tooltip_text(w);
        std::string out = text ? text : "(none)";
        g_free(text);
        return out;
    }

    // The hello floppy in drive A.
    bool InsertHelloFloppy() {
        CDriveSlot* slot = c->GetMachine()->GetDriveManager()->GetSlot(DriveKind::kFloppy, 0);
        return slot && c->InsertMedium(slot->index, common::CWideString(floppy_.string().c_str()),
                                       CEmulationController::MediumKind::kAny, true);
    }

    CWindowManager wm_;
    CEmulationController* c = nullptr;
    fs::path floppy_;
};

}  // namespace

// Every printable key of the US layout's main block, without and with
// Shift, types its keycap's character into the console line; the legends
// are the keycaps', row by row.
TEST_F(ShellConsole, EveryUsKeyTypesItsCharacterWithAndWithoutShift) {
    ASSERT_TRUE(c->IsConsoleView());
    struct Row {
        int first;  // keycode of the row's first key
        const char* plain;
        const char* shifted;
    } const rows[] = {
        {10, "1234567890-=", "!@#$%^&*()_+"},
        {24, "qwertyuiop[]", "QWERTYUIOP{}"},
        {38, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
        {51, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
        {65, " ", " "},
    };
    for (const Row& r : rows)
        for (bool shift : {false, true}) {
            const std::string want = shift ? r.shifted : r.plain;
            SCOPED_TRACE(want);
            std::vector<int> keys;
            for (size_t i = 0; i < want.size(); ++i) keys.push_back(r.first + static_cast<int>(i));
            // Escape (keycode 9, which xdotool reads as a digit) empties the line.
            ASSERT_TRUE(Sh("xdotool key Escape"));
            ASSERT_TRUE(gui::test::RunUntil([&] { return InputLine(c).empty(); }, 3000));
            ASSERT_TRUE(Type(keys, shift));
            gui::test::RunUntil([&] { return InputLine(c).size() >= want.size(); }, 3000);
            EXPECT_EQ(InputLine(c), want);
        }
    EXPECT_TRUE(ConsoleShown(3000));
}

// The wheel over the console view scrolls it three rows a notch, up and
// down, as the arrow keys scroll it by one.
TEST_F(ShellConsole, TheWheelScrollsTheConsoleView) {
    ASSERT_TRUE(c->IsConsoleView());
    for (int i = 0; i < 60; ++i)
        c->GetConsole().Print(common::CNarrowString(("line " + std::to_string(i)).c_str()), true);
    CDebugConsole& console = c->GetConsole();
    ASSERT_TRUE(gui::test::RunUntil([&] { return console.GetTopLine() > 10; }, 3000 * kSlowdown));
    const int bottom = console.GetTopLine();
    GtkWidget* display = window->m_displayArea->GetWidget();
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(display), &ox, &oy);
    GtkAllocation a;
    gtk_widget_get_allocation(display, &a);
    const std::string at = std::to_string(ox + a.x + a.width / 2) + " " + std::to_string(oy + a.y + a.height / 2);
    struct Case {
        int button, top;
    } const cases[] = {{4, bottom - 3}, {4, bottom - 6}, {5, bottom - 3}, {5, bottom}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.button);
        ASSERT_TRUE(Sh("xdotool mousemove --sync " + at + " click " + std::to_string(k.button)));
        EXPECT_TRUE(gui::test::RunUntil([&] { return console.GetTopLine() == k.top; }, 3000 * kSlowdown))
            << console.GetTopLine();
    }
}

// "DumpUART" from its Settings entry: the hello floppy's COM1 line shows in
// the console view, headed as the headless runner heads it.
TEST_F(ShellConsole, DumpUartShowsTheGuestsComOneLinesInTheConsoleView) {
    ASSERT_TRUE(fs::exists(floppy_)) << "needs mkfs.fat to build the floppy image";
    gui::CMenuEntry* dump = FindByTextId(menu->m_settingsMenu, 169);
    ASSERT_NE(dump, nullptr);
    EXPECT_EQ(ItemLabel(dump), "Dump UART transmitting to console");
    ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(Item(dump)));
    EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(Item(dump))));
    ASSERT_TRUE(Click(dump));
    EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(Item(dump))));

    ASSERT_TRUE(InsertHelloFloppy());
    ASSERT_TRUE(Click(menu->m_startItem));
    ASSERT_TRUE(c->IsMachineRunning());
    ASSERT_TRUE(Click(menu->m_consoleItem));
    EXPECT_TRUE(gui::test::RunUntil([&] { return HasConsoleLine(c, "[COM1] HELLO"); }, 20000 * kSlowdown));
    EXPECT_TRUE(ConsoleShown(3000 * kSlowdown));
}

// Start and Stop five times from the menu, translated as the program runs,
// each run about 4 s into SeaBIOS's start; then the hello floppy boots: the
// window stays and no start runs the translator's state of another.
TEST_F(ShellConsole, FiveStartsAndStopsThenTheHelloFloppyBoots) {
    ASSERT_TRUE(fs::exists(floppy_)) << "needs mkfs.fat to build the floppy image";
    jit::JitInstallStartCheck();
    jit::JitInstallOneByteTranslator();
    gui::CMenuEntry* dump = FindByTextId(menu->m_settingsMenu, 169);
    ASSERT_NE(dump, nullptr);
    ASSERT_TRUE(Click(dump));
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        ASSERT_TRUE(Click(menu->m_startItem));
        ASSERT_TRUE(c->IsMachineRunning());
        EXPECT_EQ(JitTranslatorOn, 1);
        // A start counts its cycles from 0: about 4 s of the firmware's
        // start in the window's paced run.
        CCpuInterface* cpu = c->GetMachine()->GetMainCpu();
        ASSERT_NE(cpu, nullptr);
        EXPECT_TRUE(gui::test::RunUntil([&] { return cpu->GetCycleCount() >= 25000000ull; }, 20000 * kSlowdown));
        ASSERT_TRUE(Click(menu->m_stopItem));
        ASSERT_FALSE(c->IsMachineRunning());
    }
    ASSERT_TRUE(InsertHelloFloppy());
    ASSERT_TRUE(Click(menu->m_startItem));
    ASSERT_TRUE(c->IsMachineRunning());
    EXPECT_TRUE(gui::test::RunUntil([&] { return HasConsoleLine(c, "[COM1] HELLO"); }, 20000 * kSlowdown));
}

// The console's LOAD starts a stopped machine in the emulation screen: the
// display shows the guest at once, with no View entry chosen, after a stop
// and in a window whose machine has not run before (the state saved by an
// earlier one). The guest draws a still picture (mode 13h, pixel (x, y) of
// colour (x + y) AND FFh, a ramp with a different colour per diagonal): no
// later change of the guest's can bring it to the display.
TEST_F(ShellConsole, LoadOnAStoppedMachineShowsTheGuestScreen) {
    const fs::path source = fs::path(ZAN_FIRMWARE_DIR) / "mode13-hd.bin";
    ASSERT_TRUE(fs::exists(source));
    const fs::path disk = fs::path(home_) / "mode13.img";
    fs::copy_file(source, disk);
    CDriveSlot* slot = c->GetMachine()->GetDriveManager()->GetSlot(DriveKind::kHardDisk, 0);
    ASSERT_NE(slot, nullptr);
    ASSERT_TRUE(c->InsertMedium(slot->index, common::CWideString(disk.string().c_str()),
                                CEmulationController::MediumKind::kFile, true));
    // The 320 x 200 picture doubled into 640 x 400, centred in 720 x 400:
    // guest pixel (x, y) at (40 + 2x, 2y). Equal colours along a diagonal,
    // another on the next one.
    auto pictureShown = [&](int timeoutMs) {
        return gui::test::RunUntil(
            [&] {
                if (c->IsConsoleView()) return false;
                const gui::test::Shot s = GrabShown(window->m_displayArea->GetWidget(), 720, 400);
                if (s.width != 720) return false;
                auto at = [&](int x, int y) { return s.At(40 + 2 * x + 1, 2 * y + 1); };
                return at(10, 20) == at(20, 10) && at(20, 10) == at(0, 30) && at(0, 30) != at(10, 21) &&
                       at(10, 21) == at(31, 0) && at(100, 100) == at(199, 1) && at(100, 100) != at(0, 30);
            },
            timeoutMs);
    };
    ASSERT_TRUE(Click(menu->m_startItem));
    ASSERT_TRUE(pictureShown(10000 * kSlowdown)) << "no picture";
    common::CPathString folder;
    ASSERT_TRUE(c->SaveStateToFile(folder, false));
    for (bool reopened : {false, true}) {
        SCOPED_TRACE(reopened ? "in a new window" : "after a stop");
        if (reopened) {
            Close();
            ASSERT_TRUE(OpenSized());
        } else {
            ASSERT_TRUE(Click(menu->m_stopItem));
        }
        ASSERT_FALSE(c->IsMachineRunning());
        ASSERT_TRUE(c->IsConsoleView());
        ASSERT_TRUE(ConsoleShown(3000 * kSlowdown));
        ASSERT_TRUE(Type({46, 32, 38, 40}, false));  // L O A D
        ASSERT_TRUE(gui::test::RunUntil([&] { return InputLine(c) == "load"; }, 3000 * kSlowdown));
        ASSERT_TRUE(Type({36}, false));  // Enter
        ASSERT_TRUE(gui::test::RunUntil([&] { return c->IsMachineRunning() && !c->IsConsoleView(); }, 10000 * kSlowdown));
        // The loaded machine's time runs on from where it was saved: over ten
        // frames of the loop the processor's scaled count (its timers, the
        // video's lines) moves on by about as much. Ticks counted from the
        // run the load started (at 0) leave it standing, and the screen
        // without a frame, until they reach the saved time. Read paused.
        const CEmulationController::CTickState* s = c->GetRunState();
        ASSERT_NE(s, nullptr);
        CCpuInterface* cpu = c->GetMachine()->GetMainCpu();
        const u64 perFrame = cpu->GetTimeBaseFrequency() / 50;
        ASSERT_TRUE(c->PauseEmulation(false));
        const u64 frames0 = s->frameCount, scaled0 = cpu->GetScaledCycleCount();
        for (int i = 0; i < 1000 && s->frameCount < frames0 + 10; ++i) {
            c->ResumeEmulation();
            gui::test::RunUntil([] { return false; }, 10);
            ASSERT_TRUE(c->PauseEmulation(false));
        }
        ASSERT_GE(s->frameCount, frames0 + 10);
        EXPECT_GE(cpu->GetScaledCycleCount() - scaled0, 5 * perFrame)
            << "the loaded time stood over ten frames";
        c->ResumeEmulation();
        EXPECT_TRUE(pictureShown(10000 * kSlowdown));
        menu->UpdateAll();
        EXPECT_TRUE(menu->m_screenItem->checked);
        EXPECT_FALSE(menu->m_consoleItem->checked);
    }
}

// SIGINT while the chooser of Load From File is open: the window stays
// until the chooser ends, then closes as Exit does.
TEST_F(ShellConsole, SigintWhileAChooserIsOpenClosesTheWindowAfterIt) {
    app_->CloseOnSignals();
    SignalAnswer answer;
    answer.window = window->GetWidget();
    gui::SetDialogResponder([](void* w, gui::CWindow* d, void* a) { gui::test::RespondFromIdle(SignalThenCancel, w, d, a); },
                            &answer);
    menu->UpdateAll();
    auto* fdd0 = dynamic_cast<gui::CMenuPopup*>(menu->m_drivesMenu->GetChild(0));
    ASSERT_NE(fdd0, nullptr);
    ASSERT_TRUE(fdd0->ClickItem(0));
    EXPECT_EQ(answer.calls, 1);
    EXPECT_TRUE(answer.openAfterSignal);
    EXPECT_TRUE(gui::test::RunUntil([&] { return !window->IsCreated(); }));
    EXPECT_TRUE(gui::Windows::CNativeMainFrame::QuitRequested());
    EXPECT_EQ(CEmulationController::GetLiveCount(), 0);
    EXPECT_FALSE(ReadOptionsFile().empty());
}

// The first floppy's icon through the pointer: a single left click does
// nothing, a right click toggles the latch, a double click opens the
// chooser; the tool tip names the drive, its medium and the latch.
TEST_F(ShellConsole, DriveIconClicksAndToolTip) {
    ASSERT_TRUE(fs::exists(floppy_)) << "needs mkfs.fat to build the floppy image";
    GtkWidget* icon = IconWidget(0);
    ASSERT_NE(icon, nullptr);
    CDriveSlot* slot = c->GetDriveByIndex(0);
    ASSERT_NE(slot, nullptr);
    ASSERT_FALSE(slot->IsInserted());
    auto tip = [](const std::string& medium, bool latched) {
        return "Floppy Drive 1" + (medium.empty() ? "" : ": " + medium) + (latched ? "\n[x] Latch" : "\n[ ] Latch");
    };
    const bool latched = slot->latched;
    EXPECT_EQ(ShownToolTip(icon), tip("", latched));

    Answer answer;
    answer.choose = floppy_.string();
    gui::SetDialogResponder(RespondLater, &answer);
    // Apart by more than the double-click time: no click makes a pair.
    auto pause = [] { gui::test::Settle(800); };
    ASSERT_TRUE(ClickAt(icon, "1"));
    pause();
    EXPECT_EQ(answer.calls, 0);
    EXPECT_EQ(slot->latched, latched);
    ASSERT_TRUE(ClickAt(icon, "3"));
    ASSERT_TRUE(gui::test::RunUntil([&] { return slot->latched != latched; }, 3000));
    EXPECT_EQ(ShownToolTip(icon), tip("", !latched));
    pause();
    ASSERT_TRUE(ClickAt(icon, "3"));
    ASSERT_TRUE(gui::test::RunUntil([&] { return slot->latched == latched; }, 3000));
    EXPECT_EQ(ShownToolTip(icon), tip("", latched));
    pause();
    ASSERT_TRUE(ClickAt(icon, "--repeat 2 --delay 60 1"));
    ASSERT_TRUE(gui::test::RunUntil([&] { return answer.calls == 1 && slot->IsInserted(); }, 5000));
    EXPECT_EQ(answer.action, GTK_FILE_CHOOSER_ACTION_OPEN);
    EXPECT_EQ(ShownToolTip(icon), tip(floppy_.string(), true));
}

// Belarusian: the Settings entries a state load rebuilds keep the language,
// and the confirmation box's buttons speak it (English and Russian too).
TEST_F(ShellConsole, TextsFollowTheLanguageAfterALoadAndInMessageBoxes) {
    ASSERT_TRUE(ChooseLanguage(2));
    ASSERT_TRUE(Click(menu->m_startItem));
    common::CPathString folder;
    ASSERT_TRUE(c->SaveStateToFile(folder, false));
    ASSERT_TRUE(Click(menu->m_stopItem));
    ASSERT_TRUE(Click(menu->m_loadStateItem));
    ASSERT_TRUE(c->IsMachineRunning());
    struct Text {
        int id;
        const char* belarusian;
    } const texts[] = {
        {131, "\u0414\u0430\u0442\u0430/\u0447\u0430\u0441"},  // Дата/час
        {40, "\u041f\u0440\u0430\u043f\u0443\u0441\u043a\u0430\u0446\u044c \u043f\u0430\u045e\u0442\u043e\u0440\u043d\u044b\u044f "
             "\u0440\u0430\u0434\u043a\u0456 \u043a\u0430\u043d\u0441\u043e\u043b\u0456"},  // Прапускаць паўторныя радкі кансолі
    };
    for (const Text& t : texts) {
        gui::CMenuEntry* e = FindByTextId(menu->m_settingsMenu, t.id);
        ASSERT_NE(e, nullptr) << t.id;
        EXPECT_EQ(ItemLabel(e), t.belarusian) << t.id;
    }

    struct Box {
        int language;
        const char* yes;
        const char* no;
    } const boxes[] = {
        {2, "\u0422\u0430\u043a", "\u041d\u0435"},        // Так, Не
        {1, "\u0414\u0430", "\u041d\u0435\u0442"},        // Да, Нет
        {0, "Yes", "No"},
    };
    for (const Box& b : boxes) {
        SCOPED_TRACE(b.language);
        ASSERT_TRUE(ChooseLanguage(b.language));
        BoxButtons buttons;
        gui::SetDialogResponder(
            [](void* w, gui::CWindow* d, void* a) { gui::test::RespondFromIdle(ReadBoxButtons, w, d, a); }, &buttons);
        ASSERT_TRUE(Click(menu->m_saveStateItem));
        gui::SetDialogResponder(nullptr, nullptr);
        EXPECT_EQ(buttons.calls, 1);
        EXPECT_EQ(buttons.yes, b.yes);
        EXPECT_EQ(buttons.no, b.no);
    }
}

// The Emulation menu open on the screen: a command that never carries a
// mark (Start, Exit) has an empty check column, a check entry (Pause,
// unchecked) shows its box there.
TEST_F(ShellConsole, OnlyEntriesThatCarryAMarkShowACheckBox) {
    ASSERT_TRUE(ClickAt(Item(menu->m_emulationMenu), "1"));
    gui::CMenuPopup* emulation = menu->m_emulationMenu;
    gui::CMenuEntry* exit = emulation->GetChild(emulation->GetChildCount() - 1);
    ASSERT_EQ(exit->textId, 14);
    ASSERT_TRUE(gui::test::RunUntil([&] { return gtk_widget_get_mapped(Item(exit)); }));
    gui::test::Settle(300);
    // The column left of the caption, inside the item's frame.
    auto columnColours = [](GtkWidget* item) {
        GtkWidget* box = gtk_bin_get_child(GTK_BIN(item));
        GtkAllocation a, b;
        gtk_widget_get_allocation(item, &a);
        gtk_widget_get_allocation(box, &b);
        const int width = b.x - a.x - 2, height = a.height - 4;
        std::vector<u32> colours;
        if (width <= 2 || height <= 2) return colours;
        const gui::test::Shot s = gui::test::Grab(item, 1, 2, width, height);
        for (u32 p : s.pixels)
            if (std::find(colours.begin(), colours.end(), p) == colours.end()) colours.push_back(p);
        return colours;
    };
    for (gui::CMenuEntry* plain : {menu->m_startItem, exit}) {
        SCOPED_TRACE(ItemLabel(plain));
        EXPECT_EQ(columnColours(Item(plain)).size(), 1u);
    }
    EXPECT_GT(columnColours(Item(menu->m_pauseItem)).size(), 1u);
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu->GetMenuHandle()));
    ASSERT_TRUE(gui::test::RunUntil([&] { return !gtk_widget_get_mapped(Item(exit)); }));
}
