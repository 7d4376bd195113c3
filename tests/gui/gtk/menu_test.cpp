/*
 * Drives a menu bar on a real main frame through GTK and checks what the widgets show and which
 * handlers run. The fixture builds one menu tree whose command handler records captions, while two
 * update handlers pull their state from a shared flag. A test changes that flag, the entries or
 * the current language, asks the menu to update, then reads the GTK widgets behind the entries.
 * The handlers are plain functions, so they reach the running test only through globals that SetUp
 * must set first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop.h"
#include "foundation/language_text.h"

using namespace gui;
using namespace gui::test;
using gui::Windows::CNativeMainFrame;

namespace {

// Points at the running fixture's click list. SetUp sets it before any entry can be activated.
std::vector<std::string>* g_clicks;

// Records the caption as the entry holds it, tab and shortcut included, so activating the leaf
// logs "Leaf\tCtrl+L" and not just "Leaf".
bool Clicked(CMenuEntry* e, i32) {
    g_clicks->push_back(e->caption.ToUtf8());
    return true;
}

// Pulled state: the check entry is checked while this flag says so.
u8 g_checkState = 0;
bool UpdateCheck(CMenuEntry* e, i32) {
    if (e->checked != g_checkState || e->enabled != !g_checkState) {
        e->checked = g_checkState;
        e->enabled = 1;
        e->UpdateItem(true, false);
    }
    return true;
}
// Enabled is the inverse of the flag: with g_checkState at 1 the entry becomes 0, and UpdateItem
// passes that on to the widget. Nothing is touched when the value already matches.
bool UpdateGreyed(CMenuEntry* e, i32) {
    const u8 enabled = g_checkState ? 0 : 1;
    if (e->enabled != enabled) {
        e->enabled = enabled;
        e->UpdateItem(true, false);
    }
    return true;
}

GtkWidget* Item(CMenuEntry* e) { return static_cast<GtkWidget*>(e->nativeItem); }

// Reads the index-th label in the box inside a menu item: 0 is the caption, 1 the text after the
// tab. An index past the last child gives an empty string. g_list_free releases only the list
// nodes; the labels still belong to the box.
std::string LabelText(GtkWidget* item, int index) {
    GtkWidget* box = gtk_bin_get_child(GTK_BIN(item));
    GList* children = gtk_container_get_children(GTK_CONTAINER(box));
    GList* l = g_list_nth(children, index);
    std::string text = l ? gtk_label_get_text(GTK_LABEL(l->data)) : "";
    g_list_free(children);
    return text;
}

class DesktopMenus : public Desktop {
protected:
    void SetUp() override {
        Desktop::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be tested again
        // here before any window is built.
        if (IsSkipped()) return;
        g_clicks = &clicks;
        // The flag is global and keeps the value the previous test left, so each test starts from
        // unchecked.
        g_checkState = 0;
        frame = new CNativeMainFrame(0, 0, 500, 300, 1);
        bar = new CMenuBar(frame);
        ASSERT_TRUE(frame->SetMenu(bar));
        // The order of the calls fixes the positions in File: Deep 0, Check 1, One 2, Two 3, Three
        // 4. The removal test relies on them.
        file = bar->AddSubMenu(u"File", true, false, false);
        deep = file->AddSubMenu(u"Deep", true, false, false);
        leaf = deep->AddItem(u"Leaf\tCtrl+L");
        check = file->AddCheckItem(u"Check", false);
        for (const char16_t* t : {u"One", u"Two", u"Three"}) items.push_back(file->AddItem(t));
        for (CMenuEntry* e : {leaf, check, items[0], items[1], items[2]}) e->commandHandler = Clicked;
        check->updateHandler = UpdateCheck;
        items[0]->updateHandler = UpdateGreyed;
        ASSERT_TRUE(ShowAndMap(*frame));
    }
    void TearDown() override {
        // The frame is still null after a skipped SetUp, and deleting null does nothing.
        if (frame && frame->IsCreated()) frame->Destroy();
        delete frame;
    }
    std::vector<std::string> clicks;
    CNativeMainFrame* frame = nullptr;
    CMenuBar* bar = nullptr;
    CMenuPopup* file = nullptr;
    CMenuPopup* deep = nullptr;
    CMenuEntry* leaf = nullptr;
    CMenuEntry* check = nullptr;
    std::vector<CMenuEntry*> items;
};

}  // namespace

TEST_F(DesktopMenus, ActivatingAnEntryRunsItsHandlerOnce) {
    gtk_menu_item_activate(GTK_MENU_ITEM(Item(leaf)));
    EXPECT_EQ(clicks, (std::vector<std::string>{"Leaf\tCtrl+L"}));
    // The part after the tab is a right-aligned second label.
    EXPECT_EQ(LabelText(Item(leaf), 0), "Leaf");
    EXPECT_EQ(LabelText(Item(leaf), 1), "Ctrl+L");
    EXPECT_EQ(LabelText(Item(items[0]), 0), "One");
    // The shortcut is only text in a label; no GTK accelerator path is attached to the item.
    EXPECT_EQ(gtk_menu_item_get_accel_path(GTK_MENU_ITEM(Item(leaf))), nullptr);
}

TEST_F(DesktopMenus, CheckEntryKeepsItsPulledState) {
    ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(Item(check)));
    gtk_menu_item_activate(GTK_MENU_ITEM(Item(check)));  // GTK toggles it first
    EXPECT_EQ(clicks.size(), 1u);
    // The flag is still 0, so the toggle GTK made must have been undone. The single click above
    // also shows that undoing it did not run the command again.
    EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(Item(check))));
    g_checkState = 1;
    // Called on the check entry alone, yet the sibling "One" is expected to turn grey below, so
    // the update reaches more than the entry it is called on.
    check->UpdateAll();
    EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(Item(check))));
    EXPECT_EQ(clicks.size(), 1u);  // setting the state ran no command
    EXPECT_FALSE(gtk_widget_get_sensitive(Item(items[0])));
    // The same from the other side: GTK toggles the checked item off, and the pulled state 1 has
    // to bring it back.
    gtk_menu_item_activate(GTK_MENU_ITEM(Item(check)));
    EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(Item(check))));
    g_checkState = 0;
    bar->UpdateAll();
    EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(Item(check))));
    EXPECT_TRUE(gtk_widget_get_sensitive(Item(items[0])));
}

TEST_F(DesktopMenus, AfterAMiddleRemovalLaterEntriesReachThemselves) {
    file->RemoveAt(2);  // "One"
    GList* children = gtk_container_get_children(GTK_CONTAINER(file->GetMenuHandle()));
    EXPECT_EQ(g_list_length(children), 4u);  // Deep, Check, Two, Three
    g_list_free(children);
    // "Three" has moved from position 4 to 3. Activating its widget must still run its own
    // handler, not that of whatever entry now has the old position. items[0] is not used after the
    // removal.
    gtk_menu_item_activate(GTK_MENU_ITEM(Item(items[2])));
    EXPECT_EQ(clicks, (std::vector<std::string>{"Three"}));
}

TEST_F(DesktopMenus, LanguageSwitchRecaptions) {
    // Both tables use the same ids, 40 and 41, so an entry made from an id can find its caption in
    // either language.
    const common::SLanguageText english[] = {{40, u"Machine"}, {41, u"Start\tF5"}};
    const common::SLanguageText russian[] = {{40, u"\u041c\u0430\u0448\u0438\u043d\u0430"},
                                             {41, u"\u041f\u0443\u0441\u043a\tF5"}};
    common::CLanguageTable::RegisterLanguage(0, new common::CLanguageTextArray(english, std::size(english)));
    CMenuPopup* machine = bar->AddSubMenuByTextId(40);
    CMenuEntry* start = machine->AddItemByTextId(41);
    EXPECT_EQ(LabelText(Item(machine), 0), "Machine");
    EXPECT_EQ(LabelText(Item(start), 0), "Start");
    common::CLanguageTable::RegisterLanguage(1, new common::CLanguageTextArray(russian, std::size(russian)));
    common::CLanguageTable::SetCurrentLanguage(1);
    // The captions are compared only after this refresh. The expected bytes are the Russian texts
    // in UTF-8, and the tab still splits "F5" into the second label.
    bar->Refresh();
    EXPECT_EQ(LabelText(Item(machine), 0), "\xd0\x9c\xd0\xb0\xd1\x88\xd0\xb8\xd0\xbd\xd0\xb0");
    EXPECT_EQ(LabelText(Item(start), 0), "\xd0\x9f\xd1\x83\xd1\x81\xd0\xba");
    EXPECT_EQ(LabelText(Item(start), 1), "F5");
    // The language table is reached through static calls and is not part of the fixture, so the
    // languages have to be removed here or later tests would find them.
    common::CLanguageTable::RemoveLanguages();
}
