/*
 * Opens the emulator's main window and works its menus by clicking entries from code, with no
 * pointer or keyboard involved. Each test opens a window through the Shell fixture and picks
 * entries from the menu by position or by named member. It then clicks them and compares the
 * entry's own marks with the catalogue's options and the controller's state. Entry state, option
 * and controller are checked together because one click is meant to move them all. Within a test
 * the steps build on each other, so later checks rely on what earlier clicks left behind.
 */
#include "controller/emulation_controller.h"
#include "cpu/core/x86_cpu.h"
#include "foundation/menu.h"
#include "framework/sound_output.h"
#include "machine/pc_at_computer.h"
#include "shell.h"

using namespace emu;
using namespace emu::test;

namespace {

// The click goes through the parent popup by position, and its result is passed on. The tests read
// true as handled and false as refused, for instance on a disabled entry.
bool Click(gui::CMenuEntry* item) { return item->parent->ClickItem(item->position); }

// The entries the builder made itself, separators aside (device entries
// carry a tag).
std::vector<gui::CMenuEntry*> OwnEntries(gui::CMenuPopup* popup) {
    // Menu order is kept, so an index into the result is the entry's rank among the builder's own
    // entries, not its child position in the popup.
    std::vector<gui::CMenuEntry*> out;
    for (int i = 0; i < popup->GetChildCount(); ++i)
        if (popup->GetChild(i)->tag == 0 && !popup->GetChild(i)->separator) out.push_back(popup->GetChild(i));
    return out;
}

}  // namespace

class ShellCommands : public Shell {
protected:
    void SetUp() override {
        Shell::SetUp();
        // Captions are compared with English text such as "No Sound", so the language is set for
        // every test, whatever an earlier one left selected.
        common::CLanguageTable::SetCurrentLanguage(0);
    }
};

TEST_F(ShellCommands, ComputerMenuListsModelsOnlyWhenThereAreTwo) {
    struct Case {
        int extraModels;
        // With no extra model the menu stays empty, since a lone model leaves nothing to choose.
        // One extra model gives two entries, the window's own model and the added one.
        int entries;
    } const cases[] = {{0, 0}, {1, 2}};
    for (const Case& c : cases) {
        // The window is made here rather than by Open() so that the extra models are already in
        // the catalogue when it opens.
        auto* prepared = new CMainWindow(0, 0, 800, 600, 0);
        for (int i = 0; i < c.extraModels; ++i) prepared->GetCatalog().AddModel(new CPcAtComputer);
        ASSERT_TRUE(Open(prepared));
        const std::vector<gui::CMenuEntry*> models = OwnEntries(menu->m_computerMenu);
        // Must stop the test on a mismatch, because the loop below indexes models up to c.entries.
        ASSERT_EQ(static_cast<int>(models.size()), c.entries) << c.extraModels;
        for (int i = 0; i < c.entries; ++i) {
            EXPECT_TRUE(models[i]->radio) << i;
            EXPECT_EQ(models[i]->userValue, i);
            // The default model is the current one.
            EXPECT_EQ(models[i]->checked != 0, i == window->m_currentModel) << i;
        }
        // The fixture holds one window and menu at a time, so this one goes before the next case
        // opens another.
        Close();
    }
}

TEST_F(ShellCommands, DeviceTreesGiveNoTrailingOrDoubledSeparator) {
    ASSERT_TRUE(Open());
    common::CMenuItem root;
    root.AddSeparator();  // leading, followed by an item: kept
    root.AddItem(common::CWideString("A"));
    root.AddSeparator();
    root.AddSeparator();
    root.AddItem(common::CWideString("B"));
    root.AddSeparator();
    gui::CMenuPopup* popup = menu->AddSubMenu(u"Test", true, false, false);
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(menu->AddPropertyItems(&root, popup, false));
    // One character per separator and the caption per item. The six nodes added above (separator,
    // A, two separators, B, separator) come out as four children, "-A-B": the pair collapses to
    // one and the last is dropped.
    std::string shape;
    for (int i = 0; i < popup->GetChildCount(); ++i)
        shape += popup->GetChild(i)->separator ? "-" : Utf8(popup->GetChild(i)->caption);
    EXPECT_EQ(shape, "-A-B");
    // A nonzero tag is what keeps these entries out of OwnEntries; separators built from the tree
    // carry one too.
    for (int i = 0; i < popup->GetChildCount(); ++i) EXPECT_NE(popup->GetChild(i)->tag, 0u) << i;
    // Missing node or popup.
    EXPECT_FALSE(menu->AddPropertyItems(nullptr, popup, false));
    EXPECT_FALSE(menu->AddPropertyItems(&root, nullptr, false));
}

TEST_F(ShellCommands, ViewAndSettingsTogglesFollowTheirOptions) {
    ASSERT_TRUE(Open());
    gui::CMenuPopup* view = menu->m_viewMenu;
    gui::CMenuEntry* toolbar = view->GetChild(5);
    // The entry was fetched by a fixed position, so its text id is checked before use. If the menu
    // is reordered, the test stops here instead of clicking another command.
    ASSERT_EQ(toolbar->textId, 26);
    EXPECT_TRUE(toolbar->checked);
    EXPECT_TRUE(Click(toolbar));
    EXPECT_FALSE(toolbar->checked);
    EXPECT_FALSE(window->GetCatalog().guiShowToolbar);
    EXPECT_FALSE(window->m_toolbar->IsVisible(false));
    // Full screen hides the toolbar; leaving it shows it only when the option
    // is set.
    gui::CMenuEntry* fullscreen = view->GetChild(3);
    ASSERT_EQ(fullscreen->textId, 133);
    // Turns the option back on first, so that the toolbar's absence below is due to full screen
    // alone.
    EXPECT_TRUE(Click(toolbar));
    EXPECT_TRUE(window->m_toolbar->IsVisible(false));
    EXPECT_TRUE(Click(fullscreen));
    EXPECT_TRUE(window->m_fullScreen);
    EXPECT_FALSE(window->m_toolbar->IsVisible(false));
    EXPECT_TRUE(Click(fullscreen));
    EXPECT_FALSE(window->m_fullScreen);
    EXPECT_TRUE(window->m_toolbar->IsVisible(false));
    // Maximize on startup and Capture Mouse flip their options.
    gui::CMenuEntry* maximise = menu->m_settingsMenu->GetChild(0);
    ASSERT_EQ(maximise->textId, 24);
    EXPECT_TRUE(Click(maximise));
    EXPECT_TRUE(window->GetCatalog().guiMaximizeOnStartup);
    EXPECT_TRUE(maximise->checked);
    gui::CMenuEntry* capture = menu->m_inputMenu->GetChild(0);
    ASSERT_EQ(capture->textId, 29);
    EXPECT_TRUE(capture->checked);
    EXPECT_TRUE(Click(capture));
    EXPECT_FALSE(window->GetCatalog().emuCaptureMouseOnDblClick);
    EXPECT_FALSE(capture->checked);
    EXPECT_TRUE(window->m_mouseModeEngaged);
}

TEST_F(ShellCommands, OutputChoicesWhileStoppedAndRunning) {
    ASSERT_TRUE(Open());
    CEmulationController* c = window->GetController();
    ASSERT_NE(c, nullptr);
    gui::CMenuPopup* sound = menu->m_soundMenu;
    std::vector<gui::CMenuEntry*> kinds = OwnEntries(sound);
    // The order matters as well as the count: an entry's rank here is the value m_soundIndex takes
    // when it is chosen.
    ASSERT_EQ(kinds.size(), 3u);
    EXPECT_EQ(ItemLabel(kinds[0]), "No Sound");
    EXPECT_EQ(ItemLabel(kinds[1]), "WaveSound");
    EXPECT_EQ(ItemLabel(kinds[2]), "DirectSound");
    EXPECT_TRUE(kinds[0]->checked);
    // The one selected: handled, nothing made.
    CSoundOutput* before = c->GetSound();
    EXPECT_TRUE(Click(kinds[0]));
    EXPECT_EQ(c->GetSound(), before);
    // Another while stopped: selected, handed to the controller with the
    // window as its owner.
    EXPECT_TRUE(Click(kinds[1]));
    EXPECT_EQ(window->GetCatalog().m_soundIndex, 1);
    EXPECT_TRUE(kinds[1]->checked);
    EXPECT_FALSE(kinds[0]->checked);
    ASSERT_NE(c->GetSound(), nullptr);
    EXPECT_STREQ(c->GetSound()->GetName(), "WaveSound");
    auto* host = dynamic_cast<CHostSoundOutput*>(c->GetSound());
    ASSERT_NE(host, nullptr);
    // The two sides have different types, a pointer-like handle and an integer, so they are
    // compared as integers.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(host->ownerWindow), window->GetHandle());
    EXPECT_TRUE(menu->m_startItem->enabled) << "the refresh enables Start again";
    // While running: refused and disabled.
    EXPECT_TRUE(Click(kinds[0]));
    // Started with entry 0 selected, so a wrongly accepted click on entry 1 would show as
    // m_soundIndex changing from 0 to 1.
    EXPECT_TRUE(Click(menu->m_startItem));
    ASSERT_TRUE(c->IsMachineRunning());
    EXPECT_FALSE(kinds[1]->enabled);
    EXPECT_FALSE(Click(kinds[1]));
    EXPECT_EQ(window->GetCatalog().m_soundIndex, 0);
    EXPECT_TRUE(Click(menu->m_stopItem));
    // Video: the one kind, captioned with its renderer text.
    std::vector<gui::CMenuEntry*> screens = OwnEntries(menu->m_videoMenu);
    ASSERT_FALSE(screens.empty());
    EXPECT_NE(ItemLabel(screens[0]).find(" renderer"), std::string::npos) << ItemLabel(screens[0]);
    EXPECT_TRUE(screens[0]->checked);
}

TEST_F(ShellCommands, ExitClosesTheWindowAndSavesTheOptions) {
    ASSERT_TRUE(Open());
    gui::CMenuEntry* exit = menu->m_emulationMenu->GetChild(menu->m_emulationMenu->GetChildCount() - 1);
    ASSERT_EQ(exit->textId, 14);
    window->GetCatalog().guiMaximizeOnStartup = true;
    EXPECT_TRUE(Click(exit));
    // Closing finishes in the event loop, so the test waits for the quit request. From here on it
    // touches neither window nor menu.
    EXPECT_TRUE(gui::test::RunUntil([] { return gui::Windows::CNativeMainFrame::QuitRequested(); }));
    EXPECT_EQ(CEmulationController::GetLiveCount(), 0);
    EXPECT_FALSE(ReadOptionsFile().empty());
}

TEST_F(ShellCommands, SynchronizationFastInitAndConsoleEntries) {
    ASSERT_TRUE(Open());
    CEmulationController* c = window->GetController();
    ASSERT_NE(c, nullptr);
    gui::CMenuPopup* emulation = menu->m_emulationMenu;
    gui::CMenuEntry* sync = emulation->GetChild(5);
    gui::CMenuEntry* fast = emulation->GetChild(6);
    ASSERT_EQ(sync->textId, 10);
    ASSERT_EQ(fast->textId, 11);
    // Both are disabled at maximum CPU speed, enabled at a set one.
    auto* cpu = dynamic_cast<CX86Cpu*>(c->GetMachine()->GetMainCpu());
    ASSERT_NE(cpu, nullptr);
    ASSERT_FALSE(cpu->X86ModelClockFlag);
    // Going back to 0 after 1 checks that the entries are disabled again, not just enabled once.
    // Ending on 3 leaves both enabled for the clicks that follow.
    for (int speed : {0, 1, 0, 3}) {
        cpu->X86CpuSpeedIndex = speed;
        // The speed is written straight into the processor, so the menu has to be refreshed by
        // hand.
        menu->UpdateAll();
        EXPECT_EQ(sync->enabled != 0, speed != 0) << speed;
        EXPECT_EQ(fast->enabled != 0, speed != 0) << speed;
    }
    EXPECT_TRUE(sync->checked);
    // Off: both the option and the flag in effect follow.
    EXPECT_TRUE(Click(sync));
    EXPECT_EQ(c->m_syncEnabled.load(), 0);
    EXPECT_EQ(c->m_syncActive.load(), 0);
    EXPECT_FALSE(sync->checked);
    EXPECT_TRUE(Click(sync));
    EXPECT_EQ(c->m_syncEnabled.load(), 1);
    EXPECT_EQ(c->m_syncActive.load(), 1);
    // Fast initialisation on, then off again while synchronising: in effect.
    EXPECT_FALSE(fast->checked);
    EXPECT_TRUE(Click(fast));
    EXPECT_TRUE(window->GetCatalog().emuFastInit);
    EXPECT_EQ(c->m_fastInit, 1);
    EXPECT_TRUE(fast->checked);
    // Cleared by hand while m_syncEnabled stays 1, so the 1 expected below can only come from the
    // click that turns fast initialisation off.
    c->m_syncActive = 0;
    EXPECT_TRUE(Click(fast));
    EXPECT_EQ(c->m_fastInit, 0);
    EXPECT_EQ(c->m_syncActive.load(), 1);
    // Stopped: the console can be shown, the screen entry is disabled.
    gui::CMenuEntry* screen = menu->m_screenItem;
    gui::CMenuEntry* console = menu->m_consoleItem;
    EXPECT_FALSE(screen->enabled);
    EXPECT_TRUE(console->enabled);
    const bool shown = c->IsConsoleView();
    EXPECT_EQ(console->checked != 0, shown);
    // Clicking the entry while the console is already shown returns false, so it is clicked only
    // when needed.
    if (!shown) {
        EXPECT_TRUE(Click(console));
    }
    EXPECT_TRUE(c->IsConsoleView());
    EXPECT_TRUE(console->checked);
    EXPECT_FALSE(Click(console)) << "already shown";
    // Running: the screen entry brings the machine's screen back.
    EXPECT_TRUE(Click(menu->m_startItem));
    EXPECT_TRUE(screen->enabled);
    EXPECT_TRUE(screen->checked) << "Start shows the machine's screen";
    // Start moved the view to the machine's screen, so the console entry, refused a moment ago, is
    // accepted again.
    EXPECT_TRUE(Click(console));
    EXPECT_FALSE(screen->checked);
    EXPECT_TRUE(Click(screen));
    EXPECT_FALSE(c->IsConsoleView());
    EXPECT_TRUE(screen->checked);
    EXPECT_FALSE(console->checked);
    EXPECT_TRUE(Click(menu->m_stopItem));
}
