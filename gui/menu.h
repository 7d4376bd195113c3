// The toolkit's menus: entries, pop-ups and the menu bar. Entries are found
// by their position in their parent, never by an identifier; behaviour lives
// in three handlers per entry; state is pulled by update events. The native
// menus are made through a backend (the GTK one, or a test's recorder).
#pragma once

#include "foundation/strings.h"
#include "gui/window.h"

namespace gui {

class CMenuEntry;
class CMenuPopup;

// The native menu of a pop-up or bar (a GTK menu shell).
using MenuHandle = void*;

class CMenuBackend {
public:
    virtual ~CMenuBackend() = default;
    // A new native menu for the pop-up (bar: a menu bar); null on failure.
    virtual MenuHandle CreateMenu(CMenuPopup* owner, bool bar) = 0;
    // Appends the entry's native item at position; popup is the sub-menu
    // for a pop-up item, null otherwise.
    virtual bool Append(MenuHandle menu, CMenuEntry* entry, MenuHandle popup) = 0;
    // Removes the entry's native item (and a sub-menu with it).
    virtual void Delete(MenuHandle menu, CMenuEntry* entry) = 0;
    // Writes caption (when text), sensitivity and the check state.
    virtual void Update(MenuHandle menu, CMenuEntry* entry, bool text) = 0;
    virtual void DrawMenuBar(WindowHandle window) = 0;
    // The pop-up is gone: its native menu is no longer referred to.
    virtual void ReleaseMenu(MenuHandle) {}
};

// Null: no native menus (every append fails).
void SetMenuBackend(CMenuBackend* backend);
CMenuBackend* GetMenuBackend();

// Event kinds of Dispatch.
inline constexpr int kMenuCommand = 0;
inline constexpr int kMenuUpdate = 1;

class CMenuEntry {
public:
    using EventHandler = bool (*)(CMenuEntry* entry, i32 index, i32 kind, uintptr_t parameter);
    using CommandHandler = bool (*)(CMenuEntry* entry, i32 index);
    using UpdateHandler = bool (*)(CMenuEntry* entry, i32 index);

    CMenuEntry() = default;
    CMenuEntry(const CMenuEntry&) = delete;
    CMenuEntry& operator=(const CMenuEntry&) = delete;

    virtual void UpdateItem(bool state, bool text);
    virtual ~CMenuEntry();
    virtual int GetChildCount() { return 0; }
    virtual CMenuEntry* GetChild(int) { return nullptr; }
    virtual void UpdateAll();
    virtual WindowHandle GetWindowHandle();
    virtual CWindow* GetOwnerWindow();
    virtual void Refresh();

    void SetText(const common::CWideString& text);
    bool Dispatch(int index, int kind, uintptr_t parameter);

    common::CWideString caption;
    u32 nativeId = 0;
    u8 enabled = 1;
    u8 checked = 0;
    u8 checkItem = 0;
    u8 secondFlag = 0;
    u8 radio = 0;
    u8 shown = 1;
    u8 separator = 0;
    CMenuPopup* parent = nullptr;
    i32 position = -1;
    i32 userValue = -1;
    i32 textId = -1;
    uintptr_t tag = 0;
    EventHandler eventHandler = nullptr;
    CommandHandler commandHandler = nullptr;
    UpdateHandler updateHandler = nullptr;
    // The native layer's item (a GTK menu item), null while none.
    void* nativeItem = nullptr;
};

class CMenuPopup : public CMenuEntry {
public:
    explicit CMenuPopup(MenuHandle handle = nullptr) : handle_(handle) {}
    ~CMenuPopup() override;

    int GetChildCount() override { return static_cast<int>(count_); }
    CMenuEntry* GetChild(int index) override;
    virtual MenuHandle CreateMenuHandle();
    virtual void RedrawMenu(int position);
    void Refresh() override;

    CMenuEntry* AddItem(const common::CWideString& text);
    CMenuEntry* AddCheckItem(const common::CWideString& text, bool radio);
    CMenuPopup* AddSubMenu(const common::CWideString& text, bool enabled, bool checkItem, bool secondFlag);
    CMenuEntry* AddSeparator(bool onlyWhenNeeded);
    CMenuEntry* AddItemByTextId(int id);
    CMenuEntry* AddCheckItemByTextId(int id, bool radio);
    CMenuPopup* AddSubMenuByTextId(int id);
    // Later siblings take the positions one lower.
    void RemoveAt(int index);
    void RemoveAll();
    void RemoveByTag(uintptr_t tag, bool equal);
    bool ClickItem(int index);
    bool UpdateAt(int index);
    MenuHandle GetOrCreateMenuHandle();
    MenuHandle GetMenuHandle() const { return handle_; }
    CFrame* GetOwnerFrame();
    CMainFrame* GetOwnerMainFrame();

protected:
    struct Node {
        CMenuEntry* entry;
        Node* next;
        Node* previous;
    };

    bool AppendEntry(CMenuEntry* entry, bool enabled, MenuHandle popup);
    Node* NodeAt(int index);
    void Unlink(Node* node);

    Node* head_ = nullptr;
    Node* tail_ = nullptr;
    u32 count_ = 0;
    Node* cursor_ = nullptr;
    int cursorIndex_ = -1;
    MenuHandle handle_;
};

class CMenuBar : public CMenuPopup {
public:
    explicit CMenuBar(CWindow* owner = nullptr, MenuHandle handle = nullptr) : CMenuPopup(handle), owner_(owner) {}

    WindowHandle GetWindowHandle() override { return window_ ? window_ : CMenuPopup::GetWindowHandle(); }
    CWindow* GetOwnerWindow() override { return owner_; }
    void Refresh() override;
    MenuHandle CreateMenuHandle() override;
    void RedrawMenu(int position) override;

    bool SetWindowHandle(WindowHandle window);
    void SetRefreshWindowHandle(WindowHandle window) { refreshWindow_ = window; }
    WindowHandle GetRefreshWindowHandle() const { return refreshWindow_; }

private:
    WindowHandle window_ = 0;
    CWindow* owner_;
    WindowHandle refreshWindow_ = 0;
};

}  // namespace gui
