/*
 * Tests the menu tree of bars, pop-ups and entries against a backend that stands in for the native
 * menus. Adding, removing or updating an entry goes through the installed CMenuBackend, and
 * RecordingBackend keeps what it was told, so a test can compare the entries with their native
 * items. The central rule is that an entry's position equals the index of its native item, which
 * Update checks on every call. Handlers that write to a shared log show the order in which
 * commands, updates and events travel through the tree.
 */
#include "gui/menu.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/language_text.h"

using namespace gui;

namespace {

// Native menus as lists of items; each item holds what the last update wrote.
class RecordingBackend : public CMenuBackend {
public:
    // The popup handle is null for an item that opens no submenu.
    struct Item {
        CMenuEntry* entry;
        std::u16string caption;
        bool enabled = true, checked = false;
        MenuHandle popup = nullptr;
    };
    struct Menu {
        bool bar;
        std::vector<Item> items;
    };

    // The handle is the address of the Menu. Holding the menus by unique_ptr keeps that address
    // valid when the vector grows.
    MenuHandle CreateMenu(CMenuPopup*, bool bar) override {
        if (failCreate) return nullptr;
        menus.push_back(std::make_unique<Menu>(Menu{bar, {}}));
        return menus.back().get();
    }
    bool Append(MenuHandle menu, CMenuEntry* entry, MenuHandle popup) override {
        if (failAppend) return false;
        auto* m = static_cast<Menu*>(menu);
        m->items.push_back({entry, entry->caption.str(), true, false, popup});
        return true;
    }
    // Looks the item up by entry, not by position, so it works whatever the entry's position says
    // at that moment. Deleting an entry without a native item fails the test.
    void Delete(MenuHandle menu, CMenuEntry* entry) override {
        auto& items = static_cast<Menu*>(menu)->items;
        for (auto it = items.begin(); it != items.end(); ++it) {
            if (it->entry == entry) {
                items.erase(it);
                return;
            }
        }
        ADD_FAILURE() << "deleting an item that is not there";
    }
    // Unlike Delete, this goes by the entry's position, as a native menu would. The ASSERT checks
    // leave this function before a bad index is used, and the test that called it carries on. The
    // caption is written only when text is set, the enabled and checked state each time.
    void Update(MenuHandle menu, CMenuEntry* entry, bool text) override {
        ++updates;
        auto& items = static_cast<Menu*>(menu)->items;
        // The entry's position must name its own native item.
        ASSERT_GE(entry->position, 0);
        ASSERT_LT(entry->position, static_cast<int>(items.size()));
        Item& item = items[entry->position];
        EXPECT_EQ(item.entry, entry) << "stale position " << entry->position;
        if (text) item.caption = entry->caption.str();
        item.enabled = entry->enabled;
        item.checked = entry->checked;
    }
    void DrawMenuBar(WindowHandle window) override { redraws.push_back(window); }

    std::vector<std::unique_ptr<Menu>> menus;
    bool failCreate = false, failAppend = false;
    int updates = 0;
    std::vector<WindowHandle> redraws;
};

// Installs a fresh backend for each test. Menus that are locals of a test body are destroyed
// before TearDown, so the backend is still installed while they go.
class Menus : public testing::Test {
protected:
    void SetUp() override { SetMenuBackend(&backend); }
    void TearDown() override { SetMenuBackend(nullptr); }
    RecordingBackend backend;
};

// Points to the running test's own log. A test must set it before any of the handlers below can
// run.
std::vector<std::string>* g_log;
bool LogCommand(CMenuEntry* e, i32 index) {
    g_log->push_back(common::CWideString(e->caption).ToUtf8() + " command " + std::to_string(index));
    return e->userValue == 1;  // user value 1: takes the command
}
// Returns true, yet the pop-up's children must still receive the update.
bool LogUpdate(CMenuEntry* e, i32 index) {
    g_log->push_back(common::CWideString(e->caption).ToUtf8() + " update " + std::to_string(index));
    return true;
}
// Takes the event when the tag is 7. The kind is logged as a number: 0 for a command, 1 for an
// update.
bool LogEvent(CMenuEntry* e, i32 index, i32 kind, uintptr_t) {
    g_log->push_back(common::CWideString(e->caption).ToUtf8() + " event " + std::to_string(kind) + " " +
                     std::to_string(index));
    return e->tag == 7;
}

}  // namespace

// With true, AddSeparator adds nothing and returns null when the pop-up is empty or already ends
// in a separator; with false it adds one regardless. Open and two separators make the 3 children,
// and the native menu must hold as many.
TEST_F(Menus, SeparatorsOnlyWhenNeeded) {
    CMenuBar bar;
    CMenuPopup* file = bar.AddSubMenu(u"File", true, false, false);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->AddSeparator(true), nullptr);  // empty pop-up
    file->AddItem(u"Open");
    EXPECT_NE(file->AddSeparator(true), nullptr);
    EXPECT_EQ(file->AddSeparator(true), nullptr);  // right after a separator
    EXPECT_NE(file->AddSeparator(false), nullptr);
    EXPECT_EQ(file->GetChildCount(), 3);
    EXPECT_EQ(static_cast<RecordingBackend::Menu*>(file->GetMenuHandle())->items.size(), 3u);
}

// A command goes to the pop-up's command handler, then to its event handler, then to the child at
// the index, and stops at the first that returns true. The child is called with index -1, meaning
// itself. An index beyond the children reaches no handler at all, while one naming the separator
// runs the pop-up's handlers and stops there. In an update the pop-up's event handler runs even
// though its update handler returned true, but a and b log just their update.
TEST_F(Menus, DispatchOrders) {
    std::vector<std::string> log;
    g_log = &log;
    CMenuBar bar;
    CMenuPopup* pop = bar.AddSubMenu(u"pop", true, false, false);
    CMenuEntry* a = pop->AddItem(u"a");
    CMenuEntry* sep = pop->AddSeparator(false);
    CMenuEntry* b = pop->AddItem(u"b");
    // The cast gives the list a single element type, as pop is a CMenuPopup pointer and the others
    // are CMenuEntry pointers.
    for (CMenuEntry* e : {static_cast<CMenuEntry*>(pop), a, sep, b}) {
        e->commandHandler = LogCommand;
        e->updateHandler = LogUpdate;
        e->eventHandler = LogEvent;
    }
    struct Case {
        const char* name;
        int popUser;  // 1: the pop-up's command handler takes everything
        uintptr_t popTag;  // 7: its event handler takes everything
        int index, kind;
        bool result;
        std::vector<std::string> log;
    } const cases[] = {
        {"command to b", 0, 0, 2, kMenuCommand, false,
         {"pop command 2", "pop event 0 2", "b command -1", "b event 0 -1"}},
        {"taken by the pop-up", 1, 0, 2, kMenuCommand, true, {"pop command 2"}},
        {"taken by its event handler", 0, 7, 0, kMenuCommand, true, {"pop command 0", "pop event 0 0"}},
        {"beyond the children", 0, 0, 3, kMenuCommand, false, {}},
        {"to the separator", 0, 0, 1, kMenuCommand, false, {"pop command 1", "pop event 0 1"}},
        // An update reaches the children whatever the pop-up's handlers say.
        {"update all", 1, 7, -1, kMenuUpdate, true,
         {"pop update -1", "pop event 1 -1", "a update -1", "b update -1"}},
    };
    for (const Case& c : cases) {
        log.clear();
        // Both are set anew for each case because the cases share one pop-up.
        pop->userValue = c.popUser;
        pop->tag = c.popTag;
        EXPECT_EQ(pop->Dispatch(c.index, c.kind, 0), c.result) << c.name;
        EXPECT_EQ(log, c.log) << c.name;
    }
    log.clear();
    EXPECT_FALSE(sep->Dispatch(-1, kMenuCommand, 0));
    EXPECT_TRUE(log.empty());
    // Stops the pop-up from taking the click itself, so the false result comes from index 5 being
    // beyond the three children.
    pop->userValue = 0, pop->tag = 0;
    EXPECT_FALSE(pop->ClickItem(5));
}

// UpdateAll on a leaf starts at the bar and visits the tree depth first, in the order of adding,
// so siblings of its ancestors are updated too. UpdateAt(0) stays below its own pop-up: one gets
// index 0, then its child two is updated with everything under it, and neither bar nor other is
// called.
TEST_F(Menus, UpdateAllClimbsToTheRoot) {
    std::vector<std::string> log;
    g_log = &log;
    CMenuBar bar;
    bar.caption = u"bar";
    CMenuPopup* one = bar.AddSubMenu(u"one", true, false, false);
    CMenuPopup* two = one->AddSubMenu(u"two", true, false, false);
    CMenuEntry* leaf = two->AddItem(u"leaf");
    CMenuEntry* other = bar.AddItem(u"other");
    for (CMenuEntry* e : {static_cast<CMenuEntry*>(&bar), static_cast<CMenuEntry*>(one),
                          static_cast<CMenuEntry*>(two), leaf, other})
        e->updateHandler = LogUpdate;
    leaf->UpdateAll();
    EXPECT_EQ(log, (std::vector<std::string>{"bar update -1", "one update -1", "two update -1", "leaf update -1",
                                             "other update -1"}));
    log.clear();
    one->UpdateAt(0);
    EXPECT_EQ(log, (std::vector<std::string>{"one update 0", "two update -1", "leaf update -1"}));
}

TEST_F(Menus, UpdateItemWritesStateToTheNativeItem) {
    CMenuBar bar;
    CMenuPopup* pop = bar.AddSubMenu(u"pop", true, false, false);
    CMenuEntry* e = pop->AddCheckItem(u"check", false);
    auto* menu = static_cast<RecordingBackend::Menu*>(pop->GetMenuHandle());
    // Assigning the fields changes the entry alone; the native item follows when UpdateItem is
    // asked to write the state.
    e->checked = 1;
    e->enabled = 0;
    const int before = backend.updates;
    e->UpdateItem(false, false);  // nothing asked
    EXPECT_EQ(backend.updates, before);
    e->UpdateItem(true, false);
    EXPECT_TRUE(menu->items[0].checked);
    EXPECT_FALSE(menu->items[0].enabled);
    e->SetText(u"renamed");
    EXPECT_EQ(menu->items[0].caption, u"renamed");
    // An entry outside any menu has position -1 and no native item, so an update must not reach
    // the backend, whose position check would fail.
    CMenuEntry detached;
    detached.UpdateItem(true, true);  // no parent: nothing
    EXPECT_EQ(detached.position, -1);
}

// Removing b moves c to 1 and d from 3 to 2, in the entries as well as in the native menu. If d
// kept position 3, the next update of it would fail the backend's check against 3 items.
TEST_F(Menus, RemoveAtInTheMiddleRenumbersLaterSiblings) {
    std::vector<std::string> log;
    g_log = &log;
    CMenuBar bar;
    CMenuPopup* pop = bar.AddSubMenu(u"pop", true, false, false);
    std::vector<CMenuEntry*> entries;
    for (const char16_t* t : {u"a", u"b", u"c", u"d"}) entries.push_back(pop->AddItem(t));
    for (CMenuEntry* e : entries) e->commandHandler = LogCommand;
    pop->RemoveAt(1);
    ASSERT_EQ(pop->GetChildCount(), 3);
    auto* menu = static_cast<RecordingBackend::Menu*>(pop->GetMenuHandle());
    for (int i = 0; i < 3; ++i) {
        CMenuEntry* e = pop->GetChild(i);
        EXPECT_EQ(e->position, i);
        EXPECT_EQ(menu->items[i].entry, e);
    }
    // A click on the native position of d reaches d.
    pop->ClickItem(2);
    EXPECT_EQ(log, (std::vector<std::string>{"d command -1"}));
    // An update of d writes its own native item (the backend checks the position).
    pop->GetChild(2)->UpdateItem(true, true);
    // With three children left, the valid indexes are 0 to 2, so both calls must change nothing.
    pop->RemoveAt(-1);
    pop->RemoveAt(3);
    EXPECT_EQ(pop->GetChildCount(), 3);
}

// With false, RemoveByTag removes the entries whose tag differs from the given one; with true,
// those whose tag equals it. The neighbours 9 and 5 both have to go in the first call, so a loop
// that steps past the next child after a removal would leave the 5 behind.
TEST_F(Menus, RemoveByTagKeepsTheOthersInOrder) {
    CMenuBar bar;
    CMenuPopup* pop = bar.AddSubMenu(u"pop", true, false, false);
    const uintptr_t tags[] = {0, 5, 0, 9, 5, 0};
    for (uintptr_t t : tags) pop->AddItem(u"x")->tag = t;
    pop->RemoveByTag(0, false);
    ASSERT_EQ(pop->GetChildCount(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(pop->GetChild(i)->tag, 0u);
    pop->AddItem(u"y")->tag = 5;
    pop->RemoveByTag(5, true);
    EXPECT_EQ(pop->GetChildCount(), 3);
    EXPECT_EQ(static_cast<RecordingBackend::Menu*>(pop->GetMenuHandle())->items.size(), 3u);
}

TEST_F(Menus, GetChildInAnyOrder) {
    CMenuBar bar;
    CMenuPopup* pop = bar.AddSubMenu(u"pop", true, false, false);
    std::vector<CMenuEntry*> entries;
    for (int i = 0; i < 6; ++i) entries.push_back(pop->AddItem(u"x"));
    // Jumps forwards and backwards and repeats an index, since the answer must not depend on which
    // child was asked for before.
    const int order[] = {0, 5, 2, 2, 4, 1, 3, 0, 5};
    for (int i : order) EXPECT_EQ(pop->GetChild(i), entries[i]) << i;
    EXPECT_EQ(pop->GetChild(-1), nullptr);
    EXPECT_EQ(pop->GetChild(6), nullptr);
    // The entries vector still holds the removed pointer, so from index 2 on, child i is entries[i
    // + 1].
    pop->RemoveAt(2);
    EXPECT_EQ(pop->GetChild(2), entries[3]);
    EXPECT_EQ(pop->GetChild(1), entries[1]);
    EXPECT_EQ(pop->GetChild(4), entries[5]);
}

// When the native call fails, the add functions return null and the pop-up keeps no entry, so the
// tree never holds an entry that has no native item. A failed menu creation is not remembered: the
// handle is made on demand, and the next request tries again.
TEST_F(Menus, FailingNativeCallsAddNothing) {
    CMenuBar bar;
    CMenuPopup* pop = bar.AddSubMenu(u"pop", true, false, false);
    backend.failAppend = true;
    EXPECT_EQ(pop->AddItem(u"x"), nullptr);
    EXPECT_EQ(pop->AddSeparator(false), nullptr);
    EXPECT_EQ(pop->AddSubMenu(u"sub", true, false, false), nullptr);
    EXPECT_EQ(pop->GetChildCount(), 0);
    backend.failAppend = false;
    backend.failCreate = true;
    CMenuBar other;
    EXPECT_EQ(other.AddItem(u"x"), nullptr);
    EXPECT_EQ(other.GetOrCreateMenuHandle(), nullptr);
    backend.failCreate = false;
    EXPECT_NE(other.GetOrCreateMenuHandle(), nullptr);  // retried
}

TEST_F(Menus, RefreshRecaptionsByTextIdAndRedrawsTheBar) {
    const common::SLanguageText english[] = {{5, u"File"}, {6, u"Open"}, {7, u"Exit"}};
    const common::SLanguageText russian[] = {{5, u"\u0424\u0430\u0439\u043b"}, {6, u"\u041e\u0442\u043a\u0440\u044b\u0442\u044c"}};
    common::CLanguageTable::RegisterLanguage(0, new common::CLanguageTextArray(english, std::size(english)));
    CMenuBar bar;
    CMenuPopup* file = bar.AddSubMenuByTextId(5);
    CMenuEntry* open = file->AddItemByTextId(6);
    CMenuEntry* exit = file->AddCheckItemByTextId(7, true);
    CMenuEntry* plain = file->AddItem(u"plain");
    EXPECT_EQ(file->caption.str(), u"File");
    EXPECT_EQ(exit->radio, 1);
    EXPECT_EQ(exit->checkItem, 1);
    // This handle needs more than 32 bits; cut to 32 it would become 1 and the redraw check below
    // would fail.
    bar.SetRefreshWindowHandle(0x100000001ull);
    common::CLanguageTable::RegisterLanguage(1, new common::CLanguageTextArray(russian, std::size(russian)));
    common::CLanguageTable::SetCurrentLanguage(1);
    bar.Refresh();
    EXPECT_EQ(file->caption.str(), russian[0].text);
    EXPECT_EQ(open->caption.str(), russian[1].text);
    EXPECT_EQ(exit->caption.str(), u"Exit");  // missing in Russian: English
    EXPECT_EQ(plain->caption.str(), u"plain");  // no text id: unchanged
    auto* menu = static_cast<RecordingBackend::Menu*>(file->GetMenuHandle());
    EXPECT_EQ(menu->items[0].caption, russian[1].text);
    EXPECT_EQ(backend.redraws.back(), 0x100000001ull);
    // The language table is shared by the whole process, so the languages must go before another
    // test runs. The EXPECT checks above do not leave the test, so a failure there does not skip
    // this.
    common::CLanguageTable::RemoveLanguages();
}

// Without a frame, the pop-up has no owner window and reads the window handle set on its bar: 0 at
// first, then 42. Setting the handle also redraws the bar in that window.
TEST_F(Menus, OwnerWindowAndHandles) {
    CMenuBar detachedBar;
    EXPECT_EQ(detachedBar.GetOwnerFrame(), nullptr);
    CMenuPopup* pop = detachedBar.AddSubMenu(u"p", true, false, false);
    EXPECT_EQ(pop->GetOwnerWindow(), nullptr);
    EXPECT_EQ(pop->GetWindowHandle(), 0u);
    detachedBar.SetWindowHandle(42);
    EXPECT_EQ(pop->GetWindowHandle(), 42u);
    EXPECT_EQ(backend.redraws.back(), 42u);
}
