// The check marks of the main menu as GTK shows them: the current language,
// "Capture Mouse on DblClick", a checkable device sub-menu, and the radio
// sub-menu of a model with sub-models (a catalogue of two models), each
// read back from its widget.
#include <string>
#include <vector>

#include "answers.h"
#include "controller/emulation_controller.h"
#include "foundation/menu.h"
#include "machine/pc_at_computer.h"
#include "shell.h"

using namespace emu;
using namespace emu::test;

namespace {

bool Click(gui::CMenuEntry* item) { return item->parent->ClickItem(item->position); }

// The mark the widget shows; false for an item that cannot show one.
bool Marked(gui::CMenuEntry* entry) {
    auto* w = static_cast<GtkWidget*>(entry->nativeItem);
    return w && GTK_IS_CHECK_MENU_ITEM(w) && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w));
}

bool DrawnAsRadio(gui::CMenuEntry* entry) {
    auto* w = static_cast<GtkWidget*>(entry->nativeItem);
    return w && GTK_IS_CHECK_MENU_ITEM(w) && gtk_check_menu_item_get_draw_as_radio(GTK_CHECK_MENU_ITEM(w));
}

gui::CMenuPopup* LanguageMenu(CMainMenu* menu) {
    gui::CMenuPopup* settings = menu->m_settingsMenu;
    for (int i = 0; i < settings->GetChildCount(); ++i)
        if (settings->GetChild(i)->textId == 0) return dynamic_cast<gui::CMenuPopup*>(settings->GetChild(i));
    return nullptr;
}

gui::CMenuEntry* AboutItem(CMainMenu* menu) {
    gui::CMenuPopup* help = menu->m_helpMenu;
    for (int i = 0; i < help->GetChildCount(); ++i)
        if (help->GetChild(i)->textId == 5) return help->GetChild(i);
    return nullptr;
}

// Every entry under a popup still has a live GTK item.
int DeadItems(gui::CMenuPopup* popup) {
    int dead = 0;
    for (int i = 0; i < popup->GetChildCount(); ++i) {
        gui::CMenuEntry* e = popup->GetChild(i);
        if (!e->nativeItem || !GTK_IS_MENU_ITEM(static_cast<GtkWidget*>(e->nativeItem))) ++dead;
        if (auto* sub = dynamic_cast<gui::CMenuPopup*>(e)) dead += DeadItems(sub);
    }
    return dead;
}

// A model with two sub-models, a separator before the second.
class CSubmodelMachine : public CPcAtComputer {
public:
    CSubmodelMachine() { SetName("Variant AT"); }
    CComputer* CreateNew() override { return new CSubmodelMachine; }
    const char* GetTypeId() override { return "variant_at"; }
    const char* GetTypeId2() override { return "variant_at"; }
    const char* GetTypeId3() override { return "variant_at"; }
    const char* GetSubmodelName(int submodel, bool* separatorBefore) override {
        if (separatorBefore) *separatorBefore = submodel == 1;
        return submodel == 0 ? "Base" : submodel == 1 ? "Turbo" : nullptr;
    }
    int SelectSubmodel(int submodel) override {
        if (submodel >= 0) selected_ = submodel;
        return selected_;
    }

private:
    int selected_ = 0;
};

class ShellCheckMarks : public Shell {
protected:
    void SetUp() override {
        Shell::SetUp();
        if (IsSkipped()) return;
        common::CLanguageTable::SetCurrentLanguage(0);
    }
    void TearDown() override {
        Shell::TearDown();
        common::CLanguageTable::SetCurrentLanguage(0);
    }
};

class ShellCheckMarksAnswered : public AnsweredShell {
protected:
    void TearDown() override {
        AnsweredShell::TearDown();
        common::CLanguageTable::SetCurrentLanguage(0);
    }
};

}  // namespace

TEST_F(ShellCheckMarks, TheCurrentLanguageIsMarked) {
    ASSERT_TRUE(Open());
    gui::CMenuPopup* languages = LanguageMenu(menu);
    ASSERT_NE(languages, nullptr);
    ASSERT_EQ(languages->GetChildCount(), 3);
    for (int current : {0, 2, 1, 0}) {
        EXPECT_TRUE(Click(languages->GetChild(current)));
        for (int i = 0; i < 3; ++i) EXPECT_EQ(Marked(languages->GetChild(i)), i == current) << current << " " << i;
    }
    // Chosen through GTK as a user does: the mark moves, none is left behind.
    gtk_menu_item_activate(GTK_MENU_ITEM(languages->GetChild(2)->nativeItem));
    EXPECT_EQ(window->GetCatalog().guiLanguage, 2);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Marked(languages->GetChild(i)), i == 2) << i;
    gtk_menu_item_activate(GTK_MENU_ITEM(languages->GetChild(0)->nativeItem));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Marked(languages->GetChild(i)), i == 0) << i;
}

TEST_F(ShellCheckMarks, CaptureMouseShowsItsOption) {
    ASSERT_TRUE(Open());
    gui::CMenuEntry* capture = menu->m_inputMenu->GetChild(0);
    ASSERT_EQ(capture->textId, 29);
    const bool on = window->GetCatalog().emuCaptureMouseOnDblClick;
    EXPECT_EQ(Marked(capture), on);
    gtk_menu_item_activate(GTK_MENU_ITEM(capture->nativeItem));
    EXPECT_EQ(window->GetCatalog().emuCaptureMouseOnDblClick, !on);
    EXPECT_EQ(Marked(capture), !on);
    EXPECT_TRUE(Click(capture));
    EXPECT_EQ(Marked(capture), on);
}

// A device's checkable item with items of its own becomes a checkable
// sub-menu that follows the item.
TEST_F(ShellCheckMarks, CheckableDeviceSubMenuFollowsItsItem) {
    ASSERT_TRUE(Open());
    common::CMenuItem node;
    u8 flag = 1;
    common::CMenuItemBase* item = node.AddCheckItem(common::CWideString("Checkable"), &flag, 1);
    ASSERT_NE(item, nullptr);
    ASSERT_NE(item->AddItem(common::CWideString("Inside")), nullptr);
    ASSERT_TRUE(menu->AddPropertyItems(&node, menu->m_debugMenu, false));
    gui::CMenuEntry* sub = menu->m_debugMenu->GetChild(menu->m_debugMenu->GetChildCount() - 1);
    ASSERT_GT(sub->GetChildCount(), 0);
    EXPECT_TRUE(Marked(sub));
    EXPECT_FALSE(DrawnAsRadio(sub));
    flag = 0;
    menu->UpdateAll();
    EXPECT_FALSE(Marked(sub));
    flag = 1;
    menu->UpdateAll();
    EXPECT_TRUE(Marked(sub));
    // The mirrored entries go before the node they point into.
    menu->m_debugMenu->RemoveAt(menu->m_debugMenu->GetChildCount() - 1);
}

// The second model names sub-models: a radio sub-menu valued 1, entries
// valued (j << 10) | 1 with a separator before the second; it is marked
// while its model is the current one, and its entry by the machine's own
// sub-model.
TEST_F(ShellCheckMarks, ModelWithSubmodelsIsARadioSubMenu) {
    auto* prepared = new CMainWindow(0, 0, 800, 600, 0);
    prepared->GetCatalog().AddModel(new CSubmodelMachine);
    ASSERT_TRUE(Open(prepared));
    gui::CMenuPopup* computer = menu->m_computerMenu;
    std::vector<gui::CMenuEntry*> models;
    for (int i = 0; i < computer->GetChildCount(); ++i) {
        gui::CMenuEntry* e = computer->GetChild(i);
        if (e->tag == 0 && !e->separator) models.push_back(e);
    }
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[0]->GetChildCount(), 0);
    auto* variants = dynamic_cast<gui::CMenuPopup*>(models[1]);
    ASSERT_NE(variants, nullptr);
    EXPECT_EQ(ItemLabel(variants), "Variant AT");
    EXPECT_EQ(variants->userValue, 1);
    EXPECT_TRUE(variants->checkItem);
    EXPECT_TRUE(DrawnAsRadio(variants));
    ASSERT_EQ(variants->GetChildCount(), 3);
    gui::CMenuEntry* base = variants->GetChild(0);
    gui::CMenuEntry* turbo = variants->GetChild(2);
    EXPECT_TRUE(variants->GetChild(1)->separator);
    EXPECT_EQ(ItemLabel(base), "Base");
    EXPECT_EQ(ItemLabel(turbo), "Turbo");
    EXPECT_EQ(base->userValue, 1);
    EXPECT_EQ(turbo->userValue, (1 << 10) | 1);
    EXPECT_TRUE(DrawnAsRadio(base));
    EXPECT_TRUE(Marked(models[0]));
    EXPECT_FALSE(Marked(variants));
    EXPECT_FALSE(Marked(base));

    // Its first sub-model switches to the model.
    EXPECT_TRUE(Click(base));
    EXPECT_EQ(window->m_currentModel, 1);
    ASSERT_NE(window->GetController(), nullptr);
    EXPECT_EQ(Utf8(window->GetController()->GetMachine()->GetWideName()), "Variant AT");
    menu->UpdateAll();
    EXPECT_FALSE(Marked(models[0]));
    EXPECT_TRUE(Marked(variants));
    EXPECT_TRUE(Marked(base));
    EXPECT_FALSE(Marked(turbo));
    // The other sub-model of the current model changes nothing.
    EXPECT_TRUE(Click(turbo));
    menu->UpdateAll();
    EXPECT_TRUE(Marked(base));
    EXPECT_FALSE(Marked(turbo));
    // The machine's own sub-model moves the mark.
    window->GetController()->GetMachine()->SelectSubmodel(1);
    menu->UpdateAll();
    EXPECT_FALSE(Marked(base));
    EXPECT_TRUE(Marked(turbo));
    EXPECT_TRUE(Marked(variants));

    // And back to the first model.
    EXPECT_TRUE(Click(models[0]));
    menu->UpdateAll();
    EXPECT_TRUE(Marked(models[0]));
    EXPECT_FALSE(Marked(variants));
    EXPECT_FALSE(Marked(base));
    EXPECT_FALSE(Marked(turbo));
}

// The language switched while the About dialog runs: the dialog is still
// shown and ends as usual, the mark moves, and every menu item is alive.
TEST_F(ShellCheckMarksAnswered, LanguageSwitchedWhileADialogRuns) {
    ASSERT_TRUE(Open());
    gui::CMenuPopup* languages = LanguageMenu(menu);
    gui::CMenuEntry* about = AboutItem(menu);
    ASSERT_NE(languages, nullptr);
    ASSERT_NE(about, nullptr);
    ASSERT_EQ(languages->GetChildCount(), 3);
    bool shown = false;
    answers.onDialog = [&](gui::Windows::CNativeDialog* d) {
        gtk_menu_item_activate(GTK_MENU_ITEM(languages->GetChild(1)->nativeItem));
        shown = d->GetWidget() && gtk_widget_get_visible(d->GetWidget());
    };
    EXPECT_TRUE(Click(about));
    EXPECT_EQ(answers.dialogs, 1);
    EXPECT_TRUE(shown);
    EXPECT_EQ(window->GetCatalog().guiLanguage, 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Marked(languages->GetChild(i)), i == 1) << i;
    gui::CMenuBar* bar = window->GetMenu();
    ASSERT_NE(bar, nullptr);
    for (int i = 0; i < bar->GetChildCount(); ++i)
        if (auto* popup = dynamic_cast<gui::CMenuPopup*>(bar->GetChild(i))) {
            EXPECT_EQ(DeadItems(popup), 0) << i;
        }
    EXPECT_NE(window->GetHandle(), 0);
    // And the dialog again, in the new language.
    answers.onDialog = nullptr;
    EXPECT_TRUE(Click(about));
    EXPECT_EQ(answers.dialogs, 2);
}
