// Check marks of the native menus, read back from the GTK widgets: a
// command entry whose update sets checked shows the mark, a checkable
// sub-menu's item shows it (as a radio when asked), the bar's items and
// plain sub-menus are plain items; and a pop-up rebuilt while it is open
// stays usable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop.h"

using namespace gui;
using namespace gui::test;
using gui::Windows::CNativeMainFrame;

namespace {

std::vector<std::string>* g_clicks;
u8 g_state = 0;

bool Clicked(CMenuEntry* e, i32) {
    g_clicks->push_back(e->caption.ToUtf8());
    return true;
}

// The pulled state: checked while g_state says so.
bool PullChecked(CMenuEntry* e, i32) {
    if (e->checked != g_state) {
        e->checked = g_state;
        e->UpdateItem(true, false);
    }
    return true;
}

GtkWidget* Item(CMenuEntry* e) { return static_cast<GtkWidget*>(e->nativeItem); }

bool Active(CMenuEntry* e) {
    GtkWidget* w = Item(e);
    return w && GTK_IS_CHECK_MENU_ITEM(w) && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w));
}

bool DrawnAsRadio(CMenuEntry* e) {
    GtkWidget* w = Item(e);
    return w && GTK_IS_CHECK_MENU_ITEM(w) && gtk_check_menu_item_get_draw_as_radio(GTK_CHECK_MENU_ITEM(w));
}

class DesktopMenuChecks : public Desktop {
protected:
    void SetUp() override {
        Desktop::SetUp();
        if (IsSkipped()) return;
        g_clicks = &clicks;
        g_state = 0;
        frame = new CNativeMainFrame(0, 0, 500, 300, 1);
        bar = new CMenuBar(frame);
        ASSERT_TRUE(frame->SetMenu(bar));
        file = bar->AddSubMenu(u"File", true, false, false);
        command = file->AddItem(u"Command");
        command->commandHandler = Clicked;
        command->updateHandler = PullChecked;
        checkable = file->AddSubMenu(u"Checkable", true, true, false);
        checkable->updateHandler = PullChecked;
        inner = checkable->AddItem(u"Inner");
        inner->commandHandler = Clicked;
        plain = file->AddSubMenu(u"Plain", true, false, false);
        plain->AddItem(u"Leaf");
        ASSERT_TRUE(ShowAndMap(*frame));
    }
    void TearDown() override {
        if (frame && frame->IsCreated()) frame->Destroy();
        delete frame;
    }
    std::vector<std::string> clicks;
    CNativeMainFrame* frame = nullptr;
    CMenuBar* bar = nullptr;
    CMenuPopup* file = nullptr;
    CMenuEntry* command = nullptr;
    CMenuPopup* checkable = nullptr;
    CMenuEntry* inner = nullptr;
    CMenuPopup* plain = nullptr;
};

}  // namespace

TEST_F(DesktopMenuChecks, WhatCanShowAMarkIsACheckItem) {
    EXPECT_TRUE(GTK_IS_CHECK_MENU_ITEM(Item(command)));
    EXPECT_TRUE(GTK_IS_CHECK_MENU_ITEM(Item(checkable)));
    EXPECT_TRUE(GTK_IS_CHECK_MENU_ITEM(Item(inner)));
    EXPECT_FALSE(GTK_IS_CHECK_MENU_ITEM(Item(file)));
    EXPECT_FALSE(GTK_IS_CHECK_MENU_ITEM(Item(plain)));
    EXPECT_FALSE(Active(command));
    EXPECT_FALSE(Active(checkable));
}

TEST_F(DesktopMenuChecks, UpdatesSetTheMarkOfCommandsAndSubMenus) {
    g_state = 1;
    bar->UpdateAll();
    EXPECT_TRUE(Active(command));
    EXPECT_TRUE(Active(checkable));
    EXPECT_FALSE(Active(inner));
    // Choosing the command keeps the pulled mark and runs it once.
    gtk_menu_item_activate(GTK_MENU_ITEM(Item(command)));
    EXPECT_TRUE(Active(command));
    EXPECT_EQ(clicks, (std::vector<std::string>{"Command"}));
    // Activating the sub-menu's item runs nothing and keeps its mark.
    gtk_menu_item_activate(GTK_MENU_ITEM(Item(checkable)));
    EXPECT_TRUE(Active(checkable));
    EXPECT_EQ(clicks.size(), 1u);
    g_state = 0;
    bar->UpdateAll();
    EXPECT_FALSE(Active(command));
    EXPECT_FALSE(Active(checkable));
}

TEST_F(DesktopMenuChecks, ARadioSubMenuIsDrawnAsARadio) {
    EXPECT_FALSE(DrawnAsRadio(checkable));
    checkable->radio = 1;
    checkable->UpdateItem(true, false);
    EXPECT_TRUE(DrawnAsRadio(checkable));
    CMenuEntry* radio = file->AddCheckItem(u"Radio", true);
    EXPECT_TRUE(DrawnAsRadio(radio));
    EXPECT_FALSE(DrawnAsRadio(command));
}

// The pop-up is open while its entries go and others come: the new ones are
// reachable and the window stays whole.
TEST_F(DesktopMenuChecks, RebuiltWhileOpen) {
    gtk_menu_shell_select_item(GTK_MENU_SHELL(bar->GetMenuHandle()), Item(file));
    GtkWidget* popup = GTK_WIDGET(file->GetMenuHandle());
    ASSERT_TRUE(RunUntil([popup] { return gtk_widget_get_mapped(popup); }));
    file->RemoveAll();
    CMenuEntry* again = file->AddItem(u"Again");
    again->commandHandler = Clicked;
    again->updateHandler = PullChecked;
    g_state = 1;
    file->UpdateAll();
    Settle(50);
    EXPECT_TRUE(Active(again));
    gtk_menu_item_activate(GTK_MENU_ITEM(Item(again)));
    EXPECT_EQ(clicks, (std::vector<std::string>{"Again"}));
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(bar->GetMenuHandle()));
    Settle(50);
    EXPECT_TRUE(frame->IsCreated());
    EXPECT_TRUE(gtk_widget_get_mapped(frame->GetWidget()));
}
