// Menu and property tree, independent of any window system. Each item has a
// caption, children and rules bound to program variables, other items and
// callbacks that say when it is checked, enabled and shown and what choosing
// it does, so the menus follow the program state without being rebuilt.
#pragma once

#include <memory>
#include <vector>

#include "foundation/strings.h"
#include "foundation/types.h"
#include "foundation/variant.h"

namespace common {

class CMenuItemBase {
public:
    using Condition = bool (*)(void* context);
    using Command = void (*)(void* context, CMenuItemBase* item);

    // An item has at most one parent, which owns it. Ownership passes on
    // success only; an item that already has another parent, this item and
    // its ancestors are refused.
    virtual bool AddChild(CMenuItemBase* item) = 0;
    virtual const CWideString* GetText() const = 0;
    virtual void SetText(const CStringBase& text) = 0;
    // Stored for the item's owner; the tree does not interpret it.
    virtual const CWideString* GetText2() const = 0;
    virtual void SetText2(const CStringBase& text) = 0;
    virtual ~CMenuItemBase() = default;
    // Runs the actions; true when something changed.
    virtual bool Activate() = 0;
    // Hands item (this one when null) to the nearest command hook up the tree.
    virtual bool Execute(CMenuItemBase* item) = 0;
    virtual std::unique_ptr<CMenuItemBase> CreateItem(const CStringBase& text) = 0;
    virtual int GetChildCount() const = 0;
    // Null for an index out of range.
    virtual CMenuItemBase* GetChild(int index) const = 0;
    virtual CMenuItemBase* AddChildItem(CMenuItemBase* item) = 0;
    virtual CMenuItemBase* AddItem(const CStringBase& text) = 0;
    virtual CMenuItemBase* AddItemById(int textId) = 0;
    virtual CMenuItemBase* AddCheckItem(const CWideString& text, u8* variable, u8 value,
                                        u8* enableVariable = nullptr, u8 enableValue = 0) = 0;
    virtual CMenuItemBase* AddCheckItemById(int textId, u8* variable, u8 value,
                                            u8* enableVariable = nullptr, u8 enableValue = 0) = 0;
    virtual CMenuItemBase* AddRadioItem(const CWideString& text, u32* variable, u32 value,
                                        u8* enableVariable = nullptr, u8 enableValue = 0) = 0;
    virtual CMenuItemBase* AddRadioItemById(int textId, u32* variable, u32 value,
                                            u8* enableVariable = nullptr, u8 enableValue = 0) = 0;
    virtual CMenuItemBase* AddSeparator() = 0;
    // The child leaves the tree and belongs to the caller; null when the
    // index is out of range.
    virtual std::unique_ptr<CMenuItemBase> RemoveChild(int index) = 0;
    virtual void DeleteChildren() = 0;
    virtual CMenuItemBase* GetParent() const = 0;
    virtual bool SetParent(CMenuItemBase* parent) = 0;
    virtual bool IsChecked() const = 0;
    virtual bool IsCheckable() const = 0;
    virtual bool IsRadio() const = 0;
    virtual void SetChecked(bool checked) = 0;
    virtual bool IsEnabled() const = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual bool IsShown() const = 0;
    virtual void SetShown(bool shown) = 0;
    virtual bool IsLocked() const = 0;
    virtual CVariant* GetValue() = 0;
    virtual int GetTextId() const = 0;
    virtual void SetTextById(int textId) = 0;
    virtual bool CheckWhenItem(CMenuItemBase* item, bool flag) = 0;
    virtual bool CheckWhenCallback(Condition fn, void* context, bool expected) = 0;
    virtual bool CheckWhenByte(u8* variable, u8 value) = 0;
    virtual bool CheckWhenDword(u32* variable, u32 value) = 0;
    virtual bool EnableWhenItem(CMenuItemBase* item, bool flag) = 0;
    virtual bool EnableWhenCallback(Condition fn, void* context, bool expected) = 0;
    virtual bool EnableWhenByte(u8* variable, u8 value) = 0;
    virtual bool EnableWhenDword(u32* variable, u32 value) = 0;
    virtual bool ShowWhenItem(CMenuItemBase* item, bool flag) = 0;
    virtual bool ShowWhenByte(u8* variable, u8 value) = 0;
    virtual bool ShowWhenDword(u32* variable, u32 value) = 0;
    virtual bool OnActivateRunItem(CMenuItemBase* item) = 0;
    virtual bool OnActivateCallback(Condition fn, void* context) = 0;
    virtual bool OnActivateSetItemChecked(CMenuItemBase* item, bool flag) = 0;
    virtual bool OnActivateToggleByte(u8* variable) = 0;
    virtual bool OnActivateSetByte(u8* variable, u8 value) = 0;
    // Sets count bytes from first on to value.
    virtual bool OnActivateAction(u8* first, u8 value, int count) = 0;
    virtual bool OnActivateSetDword(u32* variable, u32 value) = 0;
    virtual void SetCommand(void* context, Command fn) = 0;

protected:
    CMenuItemBase() = default;
    CMenuItemBase(const CMenuItemBase&) = delete;
    CMenuItemBase& operator=(const CMenuItemBase&) = delete;
};

class CMenuItem : public CMenuItemBase {
public:
    CMenuItem() = default;
    explicit CMenuItem(const CStringBase& text);
    // Deletes the subtree; an item still attached leaves its parent first.
    ~CMenuItem() override;

    bool AddChild(CMenuItemBase* item) override;
    const CWideString* GetText() const override { return &text_; }
    void SetText(const CStringBase& text) override { text_.AssignString(text); }
    const CWideString* GetText2() const override { return &text2_; }
    void SetText2(const CStringBase& text) override { text2_.AssignString(text); }
    bool Activate() override;
    bool Execute(CMenuItemBase* item) override;
    std::unique_ptr<CMenuItemBase> CreateItem(const CStringBase& text) override;
    int GetChildCount() const override { return static_cast<int>(children_.size()); }
    CMenuItemBase* GetChild(int index) const override;
    CMenuItemBase* AddChildItem(CMenuItemBase* item) override;
    CMenuItemBase* AddItem(const CStringBase& text) override;
    CMenuItemBase* AddItemById(int textId) override;
    CMenuItemBase* AddCheckItem(const CWideString& text, u8* variable, u8 value,
                                u8* enableVariable = nullptr, u8 enableValue = 0) override;
    CMenuItemBase* AddCheckItemById(int textId, u8* variable, u8 value,
                                    u8* enableVariable = nullptr, u8 enableValue = 0) override;
    CMenuItemBase* AddRadioItem(const CWideString& text, u32* variable, u32 value,
                                u8* enableVariable = nullptr, u8 enableValue = 0) override;
    CMenuItemBase* AddRadioItemById(int textId, u32* variable, u32 value,
                                    u8* enableVariable = nullptr, u8 enableValue = 0) override;
    CMenuItemBase* AddSeparator() override;
    std::unique_ptr<CMenuItemBase> RemoveChild(int index) override;
    void DeleteChildren() override;
    CMenuItemBase* GetParent() const override { return parent_; }
    bool SetParent(CMenuItemBase* parent) override;
    bool IsChecked() const override;
    bool IsCheckable() const override { return checkConditioned_ || radio_; }
    bool IsRadio() const override { return radio_ != 0; }
    void SetChecked(bool checked) override { checked_ = checked ? 1 : 0; }
    bool IsEnabled() const override;
    void SetEnabled(bool enabled) override { enabled_ = enabled ? 1 : 0; }
    bool IsShown() const override;
    void SetShown(bool shown) override { shown_ = shown ? 1 : 0; }
    bool IsLocked() const override { return locked_ != 0; }
    CVariant* GetValue() override { return &value_; }
    int GetTextId() const override { return textId_; }
    void SetTextById(int textId) override;
    bool CheckWhenItem(CMenuItemBase* item, bool flag) override;
    bool CheckWhenCallback(Condition fn, void* context, bool expected) override;
    bool CheckWhenByte(u8* variable, u8 value) override;
    bool CheckWhenDword(u32* variable, u32 value) override;
    bool EnableWhenItem(CMenuItemBase* item, bool flag) override;
    bool EnableWhenCallback(Condition fn, void* context, bool expected) override;
    bool EnableWhenByte(u8* variable, u8 value) override;
    bool EnableWhenDword(u32* variable, u32 value) override;
    bool ShowWhenItem(CMenuItemBase* item, bool flag) override;
    bool ShowWhenByte(u8* variable, u8 value) override;
    bool ShowWhenDword(u32* variable, u32 value) override;
    bool OnActivateRunItem(CMenuItemBase* item) override;
    bool OnActivateCallback(Condition fn, void* context) override;
    bool OnActivateSetItemChecked(CMenuItemBase* item, bool flag) override;
    bool OnActivateToggleByte(u8* variable) override;
    bool OnActivateSetByte(u8* variable, u8 value) override;
    bool OnActivateAction(u8* first, u8 value, int count) override;
    bool OnActivateSetDword(u32* variable, u32 value) override;
    void SetCommand(void* context, Command fn) override;

    virtual CMenuItemBase** GetParentSlot() { return &parent_; }
    // The variable whose value checks the item (a check or radio item bound
    // to one), that value, and whether the variable is a byte; false for an
    // item without such a condition.
    bool GetCheckVariable(const void** variable, u32* value, bool* byte) const;

protected:
    void SetLocked(bool locked) { locked_ = locked ? 1 : 0; }

private:
    // Condition and action record kinds.
    enum : u32 {
        kDword = 0,       // u32 variable
        kByte = 1,        // u8 variable, low byte of the value
        kItem = 2,        // another item
        kToggleByte = 3,  // action only: byte ^= 1
        kSetItemChecked = 4,  // action only
        kCallback = 5,
    };

    struct SRecord {
        u32 kind;
        void* context;
        void* target;
        u32 value;
        Condition callback;
    };

    // Whether any record of a condition list holds; which selects IsChecked,
    // IsEnabled or IsShown for item records.
    enum class Query { Checked, Enabled, Shown };
    static bool AnyHolds(const std::vector<SRecord>& list, Query which);

    CMenuItem* NewChild(const CStringBase& text);
    bool AddCondition(std::vector<SRecord>& list, SRecord record);
    bool AddItemCondition(std::vector<SRecord>& list, CMenuItemBase* item, u8* ownFlag, bool flag);
    bool AddAction(SRecord record);
    int IndexOf(const CMenuItemBase* item) const;
    void ConfigureEnable(CMenuItem* item, u8* enableVariable, u8 enableValue);

    std::vector<std::unique_ptr<CMenuItemBase>> children_;
    CMenuItemBase* parent_ = nullptr;
    CWideString text_;
    CWideString text2_;
    CVariant value_;
    i32 textId_ = -1;
    u8 checked_ = 0;
    u8 checkConditioned_ = 0;
    u8 radio_ = 0;
    u8 enabled_ = 1;
    u8 shown_ = 1;
    u8 locked_ = 0;
    std::vector<SRecord> checkConditions_;
    std::vector<SRecord> enableConditions_;
    std::vector<SRecord> showConditions_;
    std::vector<SRecord> actions_;
    void* commandContext_ = nullptr;
    Command command_ = nullptr;

    // Set while the item is being evaluated or activated: a cycle of item
    // conditions or actions answers false instead of recursing without end.
    mutable bool inChecked_ = false;
    mutable bool inEnabled_ = false;
    mutable bool inShown_ = false;
    bool inActivate_ = false;
};

}  // namespace common
