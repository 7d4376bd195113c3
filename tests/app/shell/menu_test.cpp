/*
 * Opens the real main window and drives its menu by clicking entries in code, then compares
 * captions, layout, checks and enabled states with values written out by hand. Language tests
 * click an item of the language menu and read the bar and the toolbar buttons again; one of them
 * closes and reopens the window to see the choice return from the options file. The state test
 * moves the controller between stopped, running and paused through the same entries and compares
 * menu and toolbar after each step. The current language is static state shared by all the tests
 * here, so the fixture sets it to 0 on both sides of each test.
 */
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/texts/ui_text_tables.h"
#include "controller/emulation_controller.h"
#include "shell.h"

using namespace emu;
using namespace emu::test;

namespace {

// Joins the top-level captions in order into one string, so a single comparison covers their
// texts, their order and their number. The separator must stay the one used in the expected bars
// below.
std::string BarLabels(CMainMenu* menu) {
    std::string out;
    for (int i = 0; i < menu->GetChildCount(); ++i) {
        if (i) out += ", ";
        out += ItemLabel(menu->GetChild(i));
    }
    return out;
}

// Searches by text id 0 and not by caption, so it works whichever language is current. The first
// match wins; the result is null when there is none or when the match is not a popup, and callers
// assert on that before using it.
gui::CMenuPopup* LanguageMenu(CMainMenu* menu) {
    gui::CMenuPopup* settings = menu->m_settingsMenu;
    for (int i = 0; i < settings->GetChildCount(); ++i)
        if (settings->GetChild(i)->textId == 0) return dynamic_cast<gui::CMenuPopup*>(settings->GetChild(i));
    return nullptr;
}

const char* const kEnglishBar =
    "Emulation, Computer, Drives, Video, Sound, Input, Debug, View, Settings, Help";
const char* const kRussianBar =
    "Эмуляция, Компьютер, Дисководы, Видео, Звук, Управление, Отладка, Вид, Настройки, Справка";
const char* const kBelarusianBar =
    "Эмуляцыя, Кампутар, Дыскаводы, Відэа, Гук, Кіраванне, Адладка, Выгляд, Настройкі, Даведка";

}  // namespace

class ShellMenu : public Shell {
protected:
    void SetUp() override {
        Shell::SetUp();
        // Gives a known start to tests that compare with the English bar, whatever language an
        // earlier test selected.
        common::CLanguageTable::SetCurrentLanguage(0);
    }
    void TearDown() override {
        Shell::TearDown();
        // Several tests end in Russian or Belarusian; without this the static language would carry
        // over into whatever runs next in the process.
        common::CLanguageTable::SetCurrentLanguage(0);
    }
};

TEST_F(ShellMenu, LanguageItemsRecaptionMenuAndToolbarAndAreStored) {
    ASSERT_TRUE(Open());
    EXPECT_EQ(BarLabels(menu), kEnglishBar);
    gui::CMenuPopup* languages = LanguageMenu(menu);
    ASSERT_NE(languages, nullptr);
    ASSERT_EQ(languages->GetChildCount(), 3);
    // The index serves three times: as the position in the language menu, as the expected
    // guiLanguage and as the one item that may be checked. The last case must not be 0, because
    // the reopening below has to tell a stored language from the default.
    struct Case {
        int index;
        const char* bar;
        const char *start, *pause, *stop;
    } const cases[] = {
        {1, kRussianBar, "Старт", "Пауза", "Стоп"},
        {2, kBelarusianBar, "Старт", "Пауза", "Стоп"},
        {2, kBelarusianBar, "Старт", "Пауза", "Стоп"},  // already current: nothing changes, still handled
        {0, kEnglishBar, "Start", "Pause", "Stop"},
        {1, kRussianBar, "Старт", "Пауза", "Стоп"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(languages->ClickItem(c.index)) << c.index;
        EXPECT_EQ(BarLabels(menu), c.bar) << c.index;
        EXPECT_EQ(Utf8(window->m_startButton->GetText()), c.start) << c.index;
        EXPECT_EQ(Utf8(window->m_pauseButton->GetText()), c.pause) << c.index;
        EXPECT_EQ(Utf8(window->m_stopButton->GetText()), c.stop) << c.index;
        EXPECT_EQ(window->GetCatalog().guiLanguage, c.index);
        // Exactly one item is checked: for index 2, items 0 and 1 must have lost their check.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(languages->GetChild(i)->checked != 0, i == c.index) << c.index;
    }
    // The language names are never translated.
    EXPECT_EQ(ItemLabel(languages->GetChild(0)), "English");
    Close();
    EXPECT_FALSE(ReadOptionsFile().empty());
    // The next start reads it back.
    common::CLanguageTable::SetCurrentLanguage(0);
    // The static language was put back to 0 just before, so the 1 expected below cannot be left
    // over from the clicks; it has to be set during this start.
    ASSERT_TRUE(Open());
    EXPECT_EQ(window->GetCatalog().guiLanguage, 1);
    EXPECT_EQ(BarLabels(menu), kRussianBar);
}

// Switching the language and back lays the bar out as at the start: every
// top-level item at its place and of its width again.
TEST_F(ShellMenu, MenuBarLayoutIsTheSameAfterALanguageRoundTrip) {
    ASSERT_TRUE(Open());
    gui::CMenuPopup* languages = LanguageMenu(menu);
    ASSERT_NE(languages, nullptr);
    // Reads position and width of each top-level item from GTK. The wait comes first because GTK
    // assigns allocations in its main loop, so reading right after a click could still give the
    // old layout.
    auto places = [this] {
        gui::test::Settle(100);
        std::vector<std::pair<int, int>> out;
        for (int i = 0; i < menu->GetChildCount(); ++i) {
            GtkAllocation a;
            gtk_widget_get_allocation(static_cast<GtkWidget*>(menu->GetChild(i)->nativeItem), &a);
            out.push_back({a.x, a.width});
        }
        return out;
    };
    const std::vector<std::pair<int, int>> start = places();
    ASSERT_EQ(start.size(), 10u);
    // Each item lies right of the one before it.
    for (size_t i = 1; i < start.size(); ++i) EXPECT_GE(start[i].first, start[i - 1].first + start[i - 1].second);
    ASSERT_TRUE(languages->ClickItem(1));
    // Guards the final comparison: if the click had not changed the layout, the round trip would
    // prove nothing.
    EXPECT_NE(places(), start) << "the Russian captions are of other widths";
    ASSERT_TRUE(languages->ClickItem(0));
    EXPECT_EQ(places(), start);
}

// Every menu of every language, the machine's device entries included:
// no entry shows an English text where the language's table gives that id
// another text. The sound devices' entries (devices/) are still built from
// literals: listed here until they take their texts by id.
TEST_F(ShellMenu, NoEnglishCaptionWhereTheTableHasAnother) {
    ASSERT_TRUE(Open());
    ASSERT_NE(window->GetController(), nullptr);
    gui::CMenuPopup* languages = LanguageMenu(menu);
    ASSERT_NE(languages, nullptr);
    const CUiTextTableEnglish english;
    const CUiTextTableRussian russian;
    const CUiTextTableBelarusian belarusian;
    // The order matters: a language's menu index is also its index here, with 0 the English
    // reference.
    const common::CLanguageTable* tables[] = {&english, &russian, &belarusian};
    // Gives the caption part of a text, up to the tab before its second label; without a tab, find
    // returns npos and the whole text is kept. On false, out is left as it was.
    auto text = [](const common::CLanguageTable* t, int id, std::string* out) {
        common::CWideString w;
        if (!t->GetText(id, w)) return false;
        *out = Utf8(w).substr(0, Utf8(w).find('\t'));
        return true;
    };
    for (int language : {1, 2}) {
        SCOPED_TRACE(language);
        ASSERT_TRUE(languages->ClickItem(language));
        // English caption -> whether some id of that text reads the same in
        // this language (or has no row there).
        std::map<std::string, bool> kept;
        for (int id = 0; id < 11000; ++id) {
            std::string en, other;
            if (!text(tables[0], id, &en)) continue;
            const bool same = !text(tables[language], id, &other) || other == en;
            // Several ids can share one English caption, and a label does not tell which id it
            // came from. One id that keeps the English text is therefore enough to accept it: if
            // two ids read "X" and only one is translated, false || true gives true and "X"
            // passes.
            kept[en] = kept[en] || same;
        }
        const std::set<std::string> soundDevices = {"Sound Blaster", "Adlib / OPL2"};
        const std::set<std::string> soundLiterals = {"Enable Sound", "48000 Hz", "44100 Hz", "22050 Hz", "16000 Hz"};
        int entries = 0;
        // A std::function, because the lambda calls itself for submenus and needs a name it can
        // capture.
        std::function<void(gui::CMenuPopup*, const std::string&)> walk = [&](gui::CMenuPopup* popup,
                                                                          const std::string& path) {
            for (int i = 0; i < popup->GetChildCount(); ++i) {
                gui::CMenuEntry* e = popup->GetChild(i);
                if (e->separator) continue;
                ++entries;
                const std::string label = ItemLabel(e);
                const auto k = kept.find(label);
                // A literal is excused only directly under one of the named sound devices; the
                // same caption elsewhere still fails.
                const bool literal = soundDevices.count(ItemLabel(popup)) && soundLiterals.count(label);
                EXPECT_FALSE(k != kept.end() && !k->second && !literal) << path << " > \"" << label << "\" is English";
                if (auto* sub = dynamic_cast<gui::CMenuPopup*>(e)) walk(sub, path + " > " + label);
            }
        };
        walk(menu, "");
        // Keeps the walk from passing on a nearly empty menu. Submenus count as entries,
        // separators do not.
        EXPECT_GT(entries, 100);
    }
}

TEST_F(ShellMenu, RussianLocaleWithoutOptionsStartsInRussian) {
    // The registry reads the locale when it is set up afresh.
    common::CLanguageTable::RemoveLanguages();
    // LC_ALL and LC_MESSAGES take precedence over LANG, so either one left set could hide the
    // Russian locale.
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", "ru_RU.UTF-8", 1);
    // The result is kept and asserted only after LANG is removed, since a failing ASSERT returns
    // at once and would leave LANG set for later tests.
    const bool opened = Open();
    unsetenv("LANG");
    ASSERT_TRUE(opened);
    EXPECT_EQ(window->GetCatalog().guiLanguage, 1);
    EXPECT_EQ(BarLabels(menu), kRussianBar);
    EXPECT_EQ(Utf8(window->m_startButton->GetText()), "Старт");
}

// The emulation entries and buttons in each controller state, reached
// through the entries' commands.
TEST_F(ShellMenu, EmulationEntriesFollowTheControllerState) {
    ASSERT_TRUE(Open());
    ASSERT_NE(window->GetController(), nullptr) << "the default machine could not be made";
    struct Expect {
        bool start, stop, pause, pauseChecked, outputs;
    };
    // Compares each menu entry and its toolbar button with the same expectation, so the two cannot
    // drift apart unnoticed.
    auto check = [&](const char* state, const Expect& e) {
        EXPECT_EQ(menu->m_startItem->enabled != 0, e.start) << state;
        EXPECT_EQ(menu->m_stopItem->enabled != 0, e.stop) << state;
        EXPECT_EQ(menu->m_pauseItem->enabled != 0, e.pause) << state;
        EXPECT_EQ(menu->m_pauseItem->checked != 0, e.pauseChecked) << state;
        EXPECT_EQ(window->m_startButton->IsEnabled(false), e.start) << state;
        EXPECT_EQ(window->m_stopButton->IsEnabled(false), e.stop) << state;
        EXPECT_EQ(window->m_pauseButton->IsEnabled(false), e.pause) << state;
        EXPECT_EQ(window->m_pauseButton->IsPressed(), e.pauseChecked) << state;
        for (gui::CMenuPopup* p : {menu->m_videoMenu, menu->m_soundMenu})
            for (int i = 0; i < p->GetChildCount(); ++i) {
                // Only entries with tag 0 are checked; a nonzero tag marks an entry mirrored from
                // the controller's device menus, which follows other rules.
                if (!p->GetChild(i)->separator && p->GetChild(i)->tag == 0) {
                    EXPECT_EQ(p->GetChild(i)->enabled != 0, e.outputs) << state << " output " << i;
                }
            }
    };
    auto click = [&](gui::CMenuEntry* item) { return item->parent->ClickItem(item->position); };
    // Fields in order: start, stop, pause, pauseChecked, outputs. Pause stays enabled while paused
    // because the same entry resumes, and outputs can be chosen only while nothing runs.
    const Expect stopped{true, false, false, false, true};
    const Expect running{false, true, true, false, false};
    const Expect paused{false, true, true, true, false};
    check("stopped", stopped);
    // Stop and Pause while stopped: handled, nothing changes.
    EXPECT_TRUE(click(menu->m_stopItem));
    EXPECT_TRUE(click(menu->m_pauseItem));
    check("stopped after Stop and Pause", stopped);
    EXPECT_TRUE(click(menu->m_startItem));
    check("running", running);
    EXPECT_TRUE(window->GetController()->IsMachineRunning());
    EXPECT_TRUE(click(menu->m_startItem));  // running already
    check("running after Start", running);
    // The toolbar's Pause button fires the entry.
    window->m_pauseButton->OnClick();
    check("paused", paused);
    EXPECT_TRUE(window->GetController()->IsPaused());
    EXPECT_TRUE(click(menu->m_pauseItem));
    check("resumed", running);
    EXPECT_TRUE(click(menu->m_pauseItem));
    check("paused again", paused);
    EXPECT_TRUE(click(menu->m_stopItem));
    check("stopped from paused", stopped);
    EXPECT_FALSE(window->GetController()->IsMachineRunning());
    // A machine change in progress: the three answer false and do nothing.
    window->m_machineChangeInProgress = true;
    // The machine is stopped at this point, so it still being stopped afterwards shows that the
    // refused Start did not run.
    for (gui::CMenuEntry* item : {menu->m_startItem, menu->m_stopItem, menu->m_pauseItem})
        EXPECT_FALSE(click(item));
    EXPECT_FALSE(window->GetController()->IsMachineRunning());
    window->m_machineChangeInProgress = false;
    // No controller (as when the catalogue makes none: no device entries):
    // everything needing one is disabled and answers false.
    menu->RebuildDeviceMenus(false, true);
    // The device entries were dropped first because their tags point into this controller's menu
    // tree. The window's own pointer is cleared next, so the updates below see no controller and
    // not a removed one.
    window->GetCatalog().RemoveController(window->m_controller);
    window->m_controller = nullptr;
    menu->UpdateAll();
    window->UpdateToolbar();
    // Outputs stay enabled, as when stopped: without a controller nothing is running.
    check("no controller", {false, false, false, false, true});
    for (gui::CMenuEntry* item : {menu->m_startItem, menu->m_stopItem, menu->m_pauseItem})
        EXPECT_FALSE(click(item));
    // These are fixed positions in the Emulation menu; an entry inserted above them shifts what is
    // tested here.
    for (int i : {5, 6}) {  // Synchronization, Fast Initialization
        gui::CMenuEntry* e = menu->m_emulationMenu->GetChild(i);
        EXPECT_FALSE(e->enabled) << i;
        EXPECT_FALSE(e->checked) << i;
    }
}
