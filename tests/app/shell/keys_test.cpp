// Keys reach the guest through the whole road: the X server (xdotool with
// numeric keycodes, evdev + 8), the toolkit, the main window's key handler,
// the controller's queue, the keyboard and the 8042. The guest is the keys
// floppy, which polls port 60h and sends every byte as hex out of COM1.
// Expected bytes are scan code set 1 by hand.
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "app/window/screen_reference.h"
#include "controller/emulation_controller.h"
#include "devices/uart16550.h"
#include "framework/drive_manager.h"
#include "machine/at_computer.h"
#include "file_answer.h"
#include "shell.h"
// Last: X11's headers define names such as Bool and None.
#include <gdk/gdkx.h>

using namespace emu;
using namespace emu::test;

namespace {

bool Sh(const std::string& command) { return std::system(command.c_str()) == 0; }

struct Com1 {
    std::mutex lock;
    std::string text;
    static void OnByte(void* context, u8 value) {
        auto* self = static_cast<Com1*>(context);
        std::lock_guard<std::mutex> guard(self->lock);
        self->text.push_back(static_cast<char>(value));
    }
    std::string Get() {
        std::lock_guard<std::mutex> guard(lock);
        return text;
    }
};

int g_saveClicks = 0;
bool CountSave(gui::CMenuEntry*, i32, i32 kind, uintptr_t) {
    if (kind == gui::kMenuCommand) ++g_saveClicks;
    return true;
}

class ShellKeys : public Shell {
protected:
    void TearDown() override {
        if (layoutChanged_) Sh("setxkbmap -layout us");
        if (other_) gtk_widget_destroy(other_);
        if (window && window->GetController()) window->GetController()->StopEmulation();
        Shell::TearDown();
    }
    bool Focus(GtkWidget* widget) {
        const auto xid = gdk_x11_window_get_xid(gtk_widget_get_window(widget));
        for (int i = 0; i < 20; ++i) {
            gui::test::Settle(50);
            if (Sh("xdotool windowfocus --sync " + std::to_string(xid) + " 2>/dev/null")) return true;
        }
        return false;
    }
    // The bytes the guest sent after the mark, once they hold want (or the
    // time is up).
    std::string After(size_t mark, const std::string& want, int ms = 3000) {
        std::string got;
        gui::test::RunUntil(
            [&] {
                got = com1_.Get().substr(mark);
                return got.size() >= want.size();
            },
            ms * kSlowdown);
        return got;
    }
    // Presses and releases the keycode; the bytes the guest reported.
    // xdotool reads a one-digit number as the digit's key, so keycode 9
    // goes by its one keysym, Escape (no modifiers come with it).
    std::string Tap(int keycode, const std::string& want) {
        const size_t mark = com1_.Get().size();
        const std::string key = keycode == 9 ? "Escape" : std::to_string(keycode);
        if (!Sh("xdotool keydown " + key + " keyup " + key)) return "xdotool";
        return After(mark, want);
    }

    Com1 com1_;
    GtkWidget* other_ = nullptr;
    bool layoutChanged_ = false;
};

}  // namespace

TEST_F(ShellKeys, PhysicalKeysReachTheGuestInScanCodeSetOne) {
    if (!Sh("command -v xdotool >/dev/null && command -v setxkbmap >/dev/null"))
        GTEST_SKIP() << "xdotool or setxkbmap missing (tools/setup.sh installs them)";
    if (!std::filesystem::exists(kSeaBios)) GTEST_SKIP() << "seabios is not installed";
    const std::filesystem::path floppy = std::filesystem::path(ZAN_FIRMWARE_DIR) / "keys-fd.img";
    if (!std::filesystem::exists(floppy)) GTEST_SKIP() << "needs mkfs.fat to build the floppy image";
    ASSERT_TRUE(Open());
    CEmulationController* c = window->GetController();
    ASSERT_NE(c, nullptr);
    auto* machine = dynamic_cast<CAtComputer*>(c->GetMachine());
    ASSERT_NE(machine, nullptr);
    CDriveSlot* slot = machine->GetDriveManager()->GetSlot(DriveKind::kFloppy, 0);
    ASSERT_NE(slot, nullptr);
    // Inserted through the first floppy's Load From File, the chooser
    // answered with the image.
    Answer answer;
    answer.choose = floppy.string();
    gui::SetDialogResponder(RespondLater, &answer);
    menu->UpdateAll();
    auto* fdd0 = dynamic_cast<gui::CMenuPopup*>(menu->m_drivesMenu->GetChild(0));
    ASSERT_NE(fdd0, nullptr);
    ASSERT_TRUE(fdd0->ClickItem(0));
    gui::SetDialogResponder(nullptr, nullptr);
    EXPECT_EQ(answer.calls, 1);
    ASSERT_TRUE(slot->IsInserted());
    ASSERT_NE(machine->GetCom1(), nullptr);
    machine->GetCom1()->SetTransmitTap(&com1_, Com1::OnByte);
    // F11 fires the Save State item; counted here instead of asking.
    ASSERT_NE(menu->m_saveStateItem, nullptr);
    menu->m_saveStateItem->eventHandler = CountSave;
    g_saveClicks = 0;
    // Started from the menu.
    ASSERT_TRUE(menu->m_startItem->parent->ClickItem(menu->m_startItem->position));
    ASSERT_TRUE(c->IsMachineRunning());
    ASSERT_TRUE(Focus(window->GetWidget()));
    ASSERT_EQ(After(0, "KEYS\r\n", 20000), "KEYS\r\n") << "the keys floppy did not boot";

    struct Case {
        const char* key;
        int keycode;
        const char* bytes;
    } const cases[] = {
        {"A", 38, "1E 9E "},
        {"Enter", 36, "1C 9C "},
        {"keypad Enter", 104, "E0 1C E0 9C "},
        {"Right Ctrl", 105, "E0 1D E0 9D "},
        {"F1", 67, "3B BB "},
        {"Esc", 9, "01 81 "},
    };
    for (const Case& k : cases) EXPECT_EQ(Tap(k.keycode, k.bytes), k.bytes) << k.key;

    // The layout changes keyvals, not the guest's keys.
    ASSERT_TRUE(Sh("setxkbmap -layout ru"));
    layoutChanged_ = true;
    gui::test::Settle(200);
    EXPECT_EQ(Tap(38, "1E 9E "), "1E 9E ") << "A under the Russian layout";
    ASSERT_TRUE(Sh("setxkbmap -layout us"));
    layoutChanged_ = false;
    gui::test::Settle(200);

    // F11 queues nothing: the next bytes are A's alone.
    {
        const size_t mark = com1_.Get().size();
        ASSERT_TRUE(Sh("xdotool keydown 95 keyup 95"));
        gui::test::RunUntil([] { return g_saveClicks > 0; }, 3000);
        EXPECT_EQ(g_saveClicks, 1);
        ASSERT_TRUE(Sh("xdotool keydown 38 keyup 38"));
        EXPECT_EQ(After(mark, "1E 9E "), "1E 9E ") << "after F11";
    }

    // Alt+Enter: full screen flips, the guest gets Alt and Enter.
    {
        const bool full = window->m_fullScreen;
        const size_t mark = com1_.Get().size();
        ASSERT_TRUE(Sh("xdotool keydown 64 keydown 36 keyup 36 keyup 64"));
        EXPECT_EQ(After(mark, "38 1C 9C B8 "), "38 1C 9C B8 ");
        EXPECT_NE(window->m_fullScreen, full);
        ASSERT_TRUE(Sh("xdotool keydown 64 keydown 36 keyup 36 keyup 64"));
        gui::test::RunUntil([&] { return window->m_fullScreen == full; }, 3000);
        EXPECT_EQ(window->m_fullScreen, full);
        gui::test::Settle(300);
        ASSERT_TRUE(Focus(window->GetWidget()));
    }

    // The focus moves away while A is held: the guest sees A go up.
    {
        const size_t mark = com1_.Get().size();
        ASSERT_TRUE(Sh("xdotool keydown 38"));
        EXPECT_EQ(After(mark, "1E "), "1E ");
        other_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_move(GTK_WINDOW(other_), 900, 700);
        gtk_widget_show(other_);
        ASSERT_TRUE(gui::test::RunUntil([&] { return gtk_widget_get_mapped(other_); }));
        ASSERT_TRUE(Focus(other_));
        EXPECT_EQ(After(mark, "1E 9E "), "1E 9E ") << "A held while the focus left";
        Sh("xdotool keyup 38");
    }
}
