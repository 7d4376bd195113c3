/*
 * Keeps a tree of menu entries and mirrors it into native menus through one global backend. Adding
 * links a new entry into its pop-up's list, appends the native item and then writes its state; a
 * failed append takes the link out again. Changes travel up through the parents to the backend and
 * the menu bar, while commands and updates travel down through Dispatch. A pop-up owns its
 * children, and each child's position has to match its index in the list.
 */
#include "gui/menu.h"

#include <atomic>

#include "foundation/language_text.h"

namespace gui {

namespace {
// Borrowed: nothing here deletes the backend.
std::atomic<CMenuBackend*> g_backend{nullptr};
}

void SetMenuBackend(CMenuBackend* backend) { g_backend.store(backend); }
CMenuBackend* GetMenuBackend() { return g_backend.load(); }

// ---------------------------------------------------------------------------
// Entry

CMenuEntry::~CMenuEntry() {
    // A detached entry has position -1 and removes no native item. The list node is not unlinked
    // here, so an attached entry has to go through RemoveAt or RemoveAll.
    if (parent && position >= 0) {
        if (CMenuBackend* b = GetMenuBackend(); b && parent->GetMenuHandle()) b->Delete(parent->GetMenuHandle(), this);
    }
}

void CMenuEntry::UpdateItem(bool state, bool text) {
    if (!parent || position < 0 || separator) return;
    if (!state && !text) return;
    // This can create the parent's menu on the spot, which in turn updates the parent's own item
    // one level up.
    MenuHandle menu = parent->GetOrCreateMenuHandle();
    if (CMenuBackend* b = GetMenuBackend(); b && menu) b->Update(menu, this, text);
    parent->RedrawMenu(position);
}

void CMenuEntry::UpdateAll() {
    // Climbs to the root first, so a call on one entry updates the whole tree.
    if (parent) {
        parent->UpdateAll();
        return;
    }
    Dispatch(-1, kMenuUpdate, 0);
}

WindowHandle CMenuEntry::GetWindowHandle() { return parent ? parent->GetWindowHandle() : 0; }

CWindow* CMenuEntry::GetOwnerWindow() { return parent ? parent->GetOwnerWindow() : nullptr; }

void CMenuEntry::Refresh() {
    if (textId < 0) return;
    common::CWideString text = common::GetLanguageText(textId, "");
    // An empty result keeps the present caption.
    if (!text.IsEmpty()) SetText(text);
}

void CMenuEntry::SetText(const common::CWideString& text) {
    if (separator) return;
    // An unchanged caption saves the native update and the redraw.
    if (caption.CompareWide(text) == 0) return;
    caption = text;
    UpdateItem(false, true);
}

// Offers the event to this entry's own handlers first, then passes it down. index names the child
// concerned, or is -1 for the entry itself: Dispatch(2, kMenuCommand, 0) asks this entry's
// handlers with 2, and if none returns true, child 2 gets the event with -1.
bool CMenuEntry::Dispatch(int index, int kind, uintptr_t parameter) {
    if (separator) return false;
    if (index >= GetChildCount()) return false;
    const bool hasChildren = GetChildCount() > 0;
    if (kind == kMenuCommand && commandHandler && commandHandler(this, index)) return true;
    // With children, a handled update still goes on, or a pop-up's own handler would keep its
    // items from being updated.
    if (kind == kMenuUpdate && updateHandler && updateHandler(this, index) && !hasChildren) return true;
    if (eventHandler && eventHandler(this, index, kind, parameter)) {
        if (!(kind == kMenuUpdate && hasChildren)) return true;
    }
    if (index >= 0) {
        CMenuEntry* child = GetChild(index);
        return child ? child->Dispatch(-1, kind, parameter) : false;
    }
    bool any = false;
    const int n = GetChildCount();
    for (int i = 0; i < n; ++i) {
        // The call stands left of the || so that an earlier true cannot skip a child.
        if (CMenuEntry* child = GetChild(i)) any = child->Dispatch(-1, kind, parameter) || any;
    }
    return any;
}

// ---------------------------------------------------------------------------
// Pop-up

CMenuPopup::~CMenuPopup() {
    // The children go while handle_ is still held, because their destructors delete native items
    // from it. In a destructor the virtual RedrawMenu is this class's own, so a bar being
    // destroyed does not draw itself.
    RemoveAll();
    if (handle_) {
        if (CMenuBackend* b = GetMenuBackend()) b->ReleaseMenu(handle_);
    }
}

// Walks from the node visited last, so a loop over GetChild takes one step per child: after index
// 4, index 5 is one link away. Code that changes the list has to reset or move the cursor, or it
// could point to a deleted node.
CMenuPopup::Node* CMenuPopup::NodeAt(int index) {
    if (index < 0 || index >= static_cast<int>(count_)) return nullptr;
    if (!cursor_ || cursorIndex_ < 0) {
        cursor_ = head_;
        cursorIndex_ = 0;
    }
    while (cursorIndex_ < index) {
        cursor_ = cursor_->next;
        ++cursorIndex_;
    }
    while (cursorIndex_ > index) {
        cursor_ = cursor_->previous;
        --cursorIndex_;
    }
    return cursor_;
}

CMenuEntry* CMenuPopup::GetChild(int index) {
    Node* node = NodeAt(index);
    return node ? node->entry : nullptr;
}

// Neither frees the node nor corrects the cursor or the positions; that is left to the callers.
void CMenuPopup::Unlink(Node* node) {
    if (node->previous) node->previous->next = node->next;
    else head_ = node->next;
    if (node->next) node->next->previous = node->previous;
    else tail_ = node->previous;
    --count_;
}

MenuHandle CMenuPopup::CreateMenuHandle() {
    if (!handle_) {
        CMenuBackend* b = GetMenuBackend();
        handle_ = b ? b->CreateMenu(this, false) : nullptr;
        if (!handle_) return nullptr;
    }
    UpdateItem(true, true);
    return handle_;
}

MenuHandle CMenuPopup::GetOrCreateMenuHandle() { return handle_ ? handle_ : CreateMenuHandle(); }

// The request climbs from pop-up to pop-up until a menu bar overrides it and draws.
void CMenuPopup::RedrawMenu(int) {
    if (parent) parent->RedrawMenu(position);
}

// Parent and position are set before the backend's Append, which can then read them from the
// entry. Only true passes ownership to the pop-up; after false the caller still has to delete the
// entry.
bool CMenuPopup::AppendEntry(CMenuEntry* entry, bool enabled, MenuHandle popup) {
    cursor_ = nullptr;
    cursorIndex_ = -1;
    const int n = static_cast<int>(count_);
    Node* node = new Node{entry, nullptr, tail_};
    if (tail_) tail_->next = node;
    else head_ = node;
    tail_ = node;
    ++count_;
    entry->parent = this;
    entry->position = n;
    entry->enabled = enabled ? 1 : 0;
    entry->nativeId = 0;
    MenuHandle menu = GetOrCreateMenuHandle();
    CMenuBackend* b = GetMenuBackend();
    if (!menu || !b || !b->Append(menu, entry, popup)) {
        Unlink(node);
        delete node;
        // Detached, so its destructor deletes no native item.
        entry->parent = nullptr;
        entry->position = -1;
        return false;
    }
    return true;
}

CMenuEntry* CMenuPopup::AddItem(const common::CWideString& text) {
    auto* entry = new CMenuEntry;
    entry->caption = text;
    if (!AppendEntry(entry, true, nullptr)) {
        delete entry;
        return nullptr;
    }
    // Has to follow AppendEntry, since UpdateItem does nothing for an entry without a parent and
    // position.
    entry->UpdateItem(true, true);
    return entry;
}

CMenuEntry* CMenuPopup::AddCheckItem(const common::CWideString& text, bool radio) {
    auto* entry = new CMenuEntry;
    entry->caption = text;
    entry->checkItem = 1;
    entry->radio = radio ? 1 : 0;
    if (!AppendEntry(entry, true, nullptr)) {
        delete entry;
        return nullptr;
    }
    entry->UpdateItem(true, true);
    return entry;
}

CMenuPopup* CMenuPopup::AddSubMenu(const common::CWideString& text, bool enabled, bool checkItem, bool secondFlag) {
    auto* popup = new CMenuPopup;
    popup->caption = text;
    popup->checkItem = checkItem ? 1 : 0;
    popup->secondFlag = secondFlag ? 1 : 0;
    // The sub-menu exists before its item is appended.
    CMenuBackend* b = GetMenuBackend();
    MenuHandle sub = b ? b->CreateMenu(popup, false) : nullptr;
    if (!sub) {
        delete popup;
        return nullptr;
    }
    // Set before the append, so that if it fails the destructor hands the native menu to
    // ReleaseMenu.
    popup->handle_ = sub;
    if (!AppendEntry(popup, enabled, sub)) {
        delete popup;
        return nullptr;
    }
    popup->UpdateItem(true, true);
    return popup;
}

CMenuEntry* CMenuPopup::AddSeparator(bool onlyWhenNeeded) {
    // The count is tested first because tail_ is null in an empty menu. No separator is added at
    // the top or straight after another.
    if (onlyWhenNeeded && (count_ == 0 || tail_->entry->separator)) return nullptr;
    auto* entry = new CMenuEntry;
    entry->separator = 1;
    if (!AppendEntry(entry, true, nullptr)) {
        delete entry;
        return nullptr;
    }
    return entry;
}

CMenuEntry* CMenuPopup::AddItemByTextId(int id) {
    CMenuEntry* entry = AddItem(common::GetLanguageText(id));
    // With the id kept, Refresh can fetch the text again later.
    if (entry) entry->textId = id;
    return entry;
}

CMenuEntry* CMenuPopup::AddCheckItemByTextId(int id, bool radio) {
    CMenuEntry* entry = AddCheckItem(common::GetLanguageText(id), radio);
    if (entry) entry->textId = id;
    return entry;
}

CMenuPopup* CMenuPopup::AddSubMenuByTextId(int id) {
    CMenuPopup* popup = AddSubMenu(common::GetLanguageText(id), true, false, false);
    if (popup) popup->textId = id;
    return popup;
}

void CMenuPopup::RemoveAt(int index) {
    Node* node = NodeAt(index);
    if (!node) return;
    // Deleted while parent and position are still set, because the destructor needs both to remove
    // the native item.
    delete node->entry;
    Node* next = node->next;
    Unlink(node);
    delete node;
    // The next child takes this index; every later one moves down by one.
    for (Node* n = next; n; n = n->next) --n->entry->position;
    // The successor now has the removed index: after removing 2 of five entries, the old 3 is at 2
    // and the cursor stays valid.
    cursor_ = next;
    cursorIndex_ = next ? index : -1;
    RedrawMenu(index);
}

void CMenuPopup::RemoveAll() {
    // Going from the tail, no remaining entry changes its position.
    while (tail_) {
        Node* node = tail_;
        delete node->entry;
        Unlink(node);
        delete node;
    }
    cursor_ = nullptr;
    cursorIndex_ = -1;
    RedrawMenu(position);
}

void CMenuPopup::RemoveByTag(uintptr_t tag, bool equal) {
    // Backwards, so that a removal does not shift the indices still to be visited. With equal
    // false, the entries with any other tag go instead.
    for (int i = static_cast<int>(count_) - 1; i >= 0; --i) {
        CMenuEntry* child = GetChild(i);
        if (child && ((child->tag == tag) == equal)) RemoveAt(i);
    }
    RedrawMenu(position);
}

bool CMenuPopup::ClickItem(int index) { return separator ? false : Dispatch(index, kMenuCommand, 0); }

bool CMenuPopup::UpdateAt(int index) { return separator ? false : Dispatch(index, kMenuUpdate, 0); }

void CMenuPopup::Refresh() {
    const int n = GetChildCount();
    for (int i = 0; i < n; ++i) {
        if (CMenuEntry* child = GetChild(i)) child->Refresh();
    }
    CMenuEntry::Refresh();
}

CFrame* CMenuPopup::GetOwnerFrame() {
    CWindow* w = GetOwnerWindow();
    return w ? w->GetFrame() : nullptr;
}

CMainFrame* CMenuPopup::GetOwnerMainFrame() {
    CWindow* w = GetOwnerWindow();
    return w ? w->GetMainFrame() : nullptr;
}

// ---------------------------------------------------------------------------
// Menu bar

MenuHandle CMenuBar::CreateMenuHandle() {
    if (!handle_) {
        CMenuBackend* b = GetMenuBackend();
        handle_ = b ? b->CreateMenu(this, true) : nullptr;
        if (!handle_) return nullptr;
    }
    UpdateItem(true, true);
    return handle_;
}

void CMenuBar::RedrawMenu(int position) {
    // Until a window is set there is nothing to draw, and the request only goes on to a parent, if
    // there is one.
    if (window_) {
        if (CMenuBackend* b = GetMenuBackend()) b->DrawMenuBar(window_);
    }
    if (parent) parent->RedrawMenu(position);
}

void CMenuBar::Refresh() {
    CMenuPopup::Refresh();
    // This window is set apart from window_ and is redrawn even when no caption changed.
    if (refreshWindow_) {
        if (CMenuBackend* b = GetMenuBackend()) b->DrawMenuBar(refreshWindow_);
    }
}

// A handle of 0 detaches the bar, and later redraws then skip the drawing.
bool CMenuBar::SetWindowHandle(WindowHandle window) {
    window_ = window;
    if (handle_ && window) {
        if (CMenuBackend* b = GetMenuBackend()) b->DrawMenuBar(window);
    }
    return true;
}

}  // namespace gui
