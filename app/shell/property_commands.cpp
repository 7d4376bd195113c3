// Menu entries that mirror the controller's property-tree items: a choice
// runs the item, the update copies its states.
#include "app/shell/main_menu.h"
#include "app/shell/main_window.h"
#include "foundation/menu.h"

namespace emu {

namespace {

common::CMenuItemBase* ItemOf(gui::CMenuEntry* entry) { return reinterpret_cast<common::CMenuItemBase*>(entry->tag); }

// The entry and each mirrored ancestor take their item's text when it changed.
void FollowTexts(gui::CMenuEntry* entry) {
    for (gui::CMenuEntry* e = entry; e && e->tag && e->eventHandler == OnPropertyItem; e = e->parent) {
        const common::CWideString* text = ItemOf(e)->GetText();
        const common::CWideString caption = text ? *text : common::CWideString();
        if (caption.CompareWide(e->caption) != 0) e->SetText(caption);
    }
}

void SetFlag(gui::CMenuEntry* entry, u8& flag, bool value) {
    if ((flag != 0) == value) return;
    flag = value ? 1 : 0;
    entry->UpdateItem(true, false);
}

}  // namespace

// A positive index addresses a child of a mirrored sub-menu: that child's
// own dispatch handles it.
bool OnPropertyItem(gui::CMenuEntry* entry, i32 index, i32 kind, uintptr_t) {
    if (index >= 0 || !entry->tag) return false;
    CMainWindow* w = CMainMenu::WindowOf(entry);
    if (!w || !w->GetController()) return false;
    common::CMenuItemBase* item = ItemOf(entry);
    if (kind == gui::kMenuCommand) {
        item->Activate();
        FollowTexts(entry);
        entry->UpdateAll();
        return true;
    }
    if (kind != gui::kMenuUpdate) return false;
    SetFlag(entry, entry->enabled, item->IsEnabled());
    SetFlag(entry, entry->checked, item->IsChecked());
    SetFlag(entry, entry->shown, item->IsShown());
    return true;
}

}  // namespace emu
