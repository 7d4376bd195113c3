/*
 * Builds a tree of menu items and works out on request whether an item is checked, enabled or
 * shown, and what choosing it does. The adding methods create children that the parent owns, while
 * the rule methods append records that point at program variables, other items or callbacks.
 * IsChecked, IsEnabled and IsShown scan their record list on each call, so a changed variable
 * shows at once; Activate walks the action list and writes to such variables. Execute is a
 * separate route that climbs the parents to a command hook and runs no actions. Records own
 * nothing, so their targets must stay alive while the item can still be queried or activated.
 */
#include "foundation/menu.h"

#include "foundation/language_text.h"

namespace common {

namespace {

// Marks an evaluation as running for its scope.
class ReentryGuard {
public:
    // entered_ takes the old flag before the body sets it, so the first guard on a flag reads true
    // and a nested one reads false.
    explicit ReentryGuard(bool& flag) : flag_(flag), entered_(!flag) { flag_ = true; }
    ~ReentryGuard() {
        // A nested guard leaves the flag set; clearing it there would let a cycle in again while
        // the outer evaluation is still running.
        if (entered_) flag_ = false;
    }
    ReentryGuard(const ReentryGuard&) = delete;
    ReentryGuard& operator=(const ReentryGuard&) = delete;
    bool entered() const { return entered_; }

private:
    bool& flag_;
    bool entered_;
};

}  // namespace

CMenuItem::CMenuItem(const CStringBase& text) { text_.AssignString(text); }

CMenuItem::~CMenuItem() {
    // parent_ is still set only when the item is deleted directly; RemoveChild and DeleteChildren
    // clear it before the item dies.
    if (parent_) {
        const int count = parent_->GetChildCount();
        for (int i = 0; i < count; ++i) {
            if (parent_->GetChild(i) == this) {
                // Being destroyed already: take it out without a second delete.
                parent_->RemoveChild(i).release();
                // RemoveChild has just set parent_ to null, so another pass of the loop would call
                // through a null pointer.
                break;
            }
        }
    }
    DeleteChildren();
}

// ---------------------------------------------------------------------------
// Building

int CMenuItem::IndexOf(const CMenuItemBase* item) const {
    for (std::size_t i = 0; i < children_.size(); ++i)
        if (children_[i].get() == item) return static_cast<int>(i);
    return -1;
}

// Takes ownership only when it answers true; after false the caller still has to delete the item.
bool CMenuItem::AddChild(CMenuItemBase* item) {
    if (!item || item == this) return false;
    CMenuItemBase* owner = item->GetParent();
    if (owner && owner != this) return false;  // a second owner would delete it twice
    // Adding a present child again succeeds without a second entry, since two unique_ptrs to one
    // item would delete it twice.
    if (IndexOf(item) >= 0) {
        item->SetParent(this);
        return true;
    }
    // The owner test above lets a parentless root through, so this walk has to catch it. With root
    // > A > B, B.AddChild(root) climbs from A to root and refuses.
    for (CMenuItemBase* up = parent_; up; up = up->GetParent())
        if (up == item) return false;  // an ancestor below itself would be a cycle
    children_.emplace_back(item);
    item->SetParent(this);
    return true;
}

CMenuItemBase* CMenuItem::AddChildItem(CMenuItemBase* item) { return AddChild(item) ? item : nullptr; }

// The new item is not attached to this one; the caller owns it until some AddChild accepts it.
std::unique_ptr<CMenuItemBase> CMenuItem::CreateItem(const CStringBase& text) {
    return std::make_unique<CMenuItem>(text);
}

// Common path of the adding methods. A locked item takes no children this way, so callers must
// expect null.
CMenuItem* CMenuItem::NewChild(const CStringBase& text) {
    if (locked_) return nullptr;
    auto item = std::make_unique<CMenuItem>();
    if (!AddChild(item.get())) return nullptr;
    // Released only after AddChild has accepted the item; on refusal the unique_ptr still deletes
    // it.
    CMenuItem* child = item.release();
    child->SetText(text);
    return child;
}

CMenuItemBase* CMenuItem::AddItem(const CStringBase& text) { return NewChild(text); }

CMenuItemBase* CMenuItem::AddItemById(int textId) {
    CMenuItem* item = NewChild(GetLanguageText(textId));
    if (item) item->textId_ = textId;
    return item;
}

CMenuItemBase* CMenuItem::AddSeparator() {
    CMenuItem* item = NewChild(CNarrowString());
    // Locked last, once the item is attached. From then on it is neither checked nor enabled,
    // cannot be activated and refuses new rules, but IsShown ignores the lock, so it can still be
    // displayed.
    if (item) item->locked_ = 1;
    return item;
}

void CMenuItem::ConfigureEnable(CMenuItem* item, u8* enableVariable, u8 enableValue) {
    // Without a variable the list stays empty and IsEnabled falls back to the item's own enabled_
    // flag, which starts as 1.
    if (enableVariable)
        item->enableConditions_.push_back({kByte, nullptr, enableVariable, enableValue, nullptr});
}

CMenuItemBase* CMenuItem::AddCheckItem(const CWideString& text, u8* variable, u8 value,
                                       u8* enableVariable, u8 enableValue) {
    if (!variable) return nullptr;
    CMenuItem* item = NewChild(text);
    if (!item) return nullptr;
    item->checkConditioned_ = 1;
    item->checkConditions_.push_back({kByte, nullptr, variable, value, nullptr});
    // The action flips bit 0 and does not store value. With value 1 a variable goes 0, 1, 0 and
    // the item is checked at 1; with value 0 it is checked at 0. A variable holding 2 would
    // alternate between 2 and 3 and match neither.
    item->actions_.push_back({kToggleByte, nullptr, variable, 0, nullptr});
    ConfigureEnable(item, enableVariable, enableValue);
    return item;
}

CMenuItemBase* CMenuItem::AddCheckItemById(int textId, u8* variable, u8 value,
                                           u8* enableVariable, u8 enableValue) {
    if (!variable) return nullptr;
    CMenuItemBase* item =
        AddCheckItem(GetLanguageText(textId), variable, value, enableVariable, enableValue);
    // Records the id as well, because AddCheckItem only receives the finished caption.
    if (item) item->SetTextById(textId);
    return item;
}

CMenuItemBase* CMenuItem::AddRadioItem(const CWideString& text, u32* variable, u32 value,
                                       u8* enableVariable, u8 enableValue) {
    if (!variable) return nullptr;
    CMenuItem* item = NewChild(text);
    if (!item) return nullptr;
    item->radio_ = 1;
    item->checkConditions_.push_back({kDword, nullptr, variable, value, nullptr});
    // Condition and action share variable and value, so choosing one item of a group unchecks the
    // others bound to the same variable. With values 0, 1 and 2, choosing the third stores 2 and
    // only its condition still holds.
    item->actions_.push_back({kDword, nullptr, variable, value, nullptr});
    ConfigureEnable(item, enableVariable, enableValue);
    return item;
}

CMenuItemBase* CMenuItem::AddRadioItemById(int textId, u32* variable, u32 value,
                                           u8* enableVariable, u8 enableValue) {
    if (!variable) return nullptr;
    CMenuItemBase* item =
        AddRadioItem(GetLanguageText(textId), variable, value, enableVariable, enableValue);
    if (item) item->SetTextById(textId);
    return item;
}

void CMenuItem::SetTextById(int textId) {
    textId_ = textId;
    // A negative id is recorded but leaves the current caption in place.
    if (textId >= 0) text_ = GetLanguageText(textId);
}

void CMenuItem::SetCommand(void* context, Command fn) {
    commandContext_ = context;
    command_ = fn;
}

// ---------------------------------------------------------------------------
// Navigation and removal

CMenuItemBase* CMenuItem::GetChild(int index) const {
    if (index < 0 || index >= GetChildCount()) return nullptr;
    return children_[static_cast<std::size_t>(index)].get();
}

bool CMenuItem::SetParent(CMenuItemBase* parent) {
    parent_ = parent;
    return true;
}

// Later children move down by one, so a caller removing several by index should go from the
// highest to the lowest.
std::unique_ptr<CMenuItemBase> CMenuItem::RemoveChild(int index) {
    if (index < 0 || index >= GetChildCount()) return nullptr;
    std::unique_ptr<CMenuItemBase> item = std::move(children_[static_cast<std::size_t>(index)]);
    children_.erase(children_.begin() + index);
    // Cleared so that the item can be added again and never reaches back
    // into a parent that no longer owns it.
    item->SetParent(nullptr);
    return item;
}

void CMenuItem::DeleteChildren() {
    // The children are moved to a local list and lose their parent before the list is destroyed on
    // return. Otherwise each destructor would look itself up in this item and try to leave it.
    std::vector<std::unique_ptr<CMenuItemBase>> doomed = std::move(children_);
    children_.clear();
    for (auto& child : doomed) child->SetParent(nullptr);
}

// ---------------------------------------------------------------------------
// Conditions and actions

bool CMenuItem::AddCondition(std::vector<SRecord>& list, SRecord record) {
    // AnyHolds reads through target without a test, so null is refused here. Callback records have
    // no target, which is why the callback methods push theirs directly.
    if (locked_ || !record.target) return false;
    list.push_back(record);
    return true;
}

bool CMenuItem::AddAction(SRecord record) {
    if (locked_ || !record.target) return false;
    actions_.push_back(record);
    return true;
}

bool CMenuItem::CheckWhenItem(CMenuItemBase* item, bool flag) {
    if (locked_ || !item) return false;
    // Asking the item about itself would hit the reentry guard and answer false, so the rule is
    // bound to its own checked_ byte, which SetChecked writes.
    if (item == this) return CheckWhenByte(&checked_, flag ? 1 : 0);
    checkConditioned_ = 1;
    return AddCondition(checkConditions_, {kItem, nullptr, item, 0, nullptr});
}

bool CMenuItem::CheckWhenCallback(Condition fn, void* context, bool expected) {
    if (locked_ || !fn) return false;
    checkConditioned_ = 1;
    checkConditions_.push_back({kCallback, context, nullptr, expected ? 1u : 0u, fn});
    return true;
}

bool CMenuItem::CheckWhenByte(u8* variable, u8 value) {
    if (!AddCondition(checkConditions_, {kByte, nullptr, variable, value, nullptr})) return false;
    checkConditioned_ = 1;
    return true;
}

bool CMenuItem::CheckWhenDword(u32* variable, u32 value) {
    if (!AddCondition(checkConditions_, {kDword, nullptr, variable, value, nullptr})) return false;
    checkConditioned_ = 1;
    return true;
}

// Answers with the first variable record in the order added, skipping item and callback records.
// The outputs stay untouched when it answers false.
bool CMenuItem::GetCheckVariable(const void** variable, u32* value, bool* byte) const {
    for (const SRecord& r : checkConditions_) {
        if (r.kind != kDword && r.kind != kByte) continue;
        *variable = r.target;
        *value = r.value;
        *byte = r.kind == kByte;
        return true;
    }
    return false;
}

bool CMenuItem::EnableWhenItem(CMenuItemBase* item, bool flag) {
    if (locked_ || !item) return false;
    if (item == this) return EnableWhenByte(&enabled_, flag ? 1 : 0);
    return AddCondition(enableConditions_, {kItem, nullptr, item, 0, nullptr});
}

bool CMenuItem::EnableWhenCallback(Condition fn, void* context, bool expected) {
    if (locked_ || !fn) return false;
    enableConditions_.push_back({kCallback, context, nullptr, expected ? 1u : 0u, fn});
    return true;
}

bool CMenuItem::EnableWhenByte(u8* variable, u8 value) {
    return AddCondition(enableConditions_, {kByte, nullptr, variable, value, nullptr});
}

bool CMenuItem::EnableWhenDword(u32* variable, u32 value) {
    return AddCondition(enableConditions_, {kDword, nullptr, variable, value, nullptr});
}

bool CMenuItem::ShowWhenItem(CMenuItemBase* item, bool flag) {
    if (locked_ || !item) return false;
    if (item == this) return ShowWhenByte(&shown_, flag ? 1 : 0);
    return AddCondition(showConditions_, {kItem, nullptr, item, 0, nullptr});
}

bool CMenuItem::ShowWhenByte(u8* variable, u8 value) {
    return AddCondition(showConditions_, {kByte, nullptr, variable, value, nullptr});
}

bool CMenuItem::ShowWhenDword(u32* variable, u32 value) {
    return AddCondition(showConditions_, {kDword, nullptr, variable, value, nullptr});
}

bool CMenuItem::OnActivateRunItem(CMenuItemBase* item) {
    // Running itself would only be stopped by the guard in Activate, so it is refused up front. A
    // null item is refused in AddAction.
    if (item == this) return false;
    return AddAction({kItem, nullptr, item, 0, nullptr});
}

bool CMenuItem::OnActivateCallback(Condition fn, void* context) {
    if (locked_ || !fn) return false;
    actions_.push_back({kCallback, context, nullptr, 0, fn});
    return true;
}

bool CMenuItem::OnActivateSetItemChecked(CMenuItemBase* item, bool flag) {
    if (item == this) return false;
    return AddAction({kSetItemChecked, nullptr, item, flag ? 1u : 0u, nullptr});
}

bool CMenuItem::OnActivateToggleByte(u8* variable) {
    return AddAction({kToggleByte, nullptr, variable, 0, nullptr});
}

bool CMenuItem::OnActivateSetByte(u8* variable, u8 value) {
    return AddAction({kByte, nullptr, variable, value, nullptr});
}

bool CMenuItem::OnActivateAction(u8* first, u8 value, int count) {
    if (locked_ || !first || count <= 0) return false;
    // One record per byte: a count of 3 adds writes to first, first + 1 and first + 2.
    for (int i = 0; i < count; ++i) actions_.push_back({kByte, nullptr, first + i, value, nullptr});
    return true;
}

bool CMenuItem::OnActivateSetDword(u32* variable, u32 value) {
    return AddAction({kDword, nullptr, variable, value, nullptr});
}

// ---------------------------------------------------------------------------
// Evaluation

bool CMenuItem::AnyHolds(const std::vector<SRecord>& list, Query which) {
    // Records are alternatives, so one match is enough and later callbacks are then not called. An
    // empty list answers false, which is why callers test for that first.
    for (const SRecord& r : list) {
        switch (r.kind) {
        case kDword:
            if (*static_cast<const u32*>(r.target) == r.value) return true;
            break;
        case kByte:
            if (*static_cast<const u8*>(r.target) == static_cast<u8>(r.value)) return true;
            break;
        case kItem: {
            // Items must be stored as CMenuItemBase pointers, because the cast back from void*
            // names that type.
            const auto* other = static_cast<const CMenuItemBase*>(r.target);
            const bool holds = which == Query::Checked   ? other->IsChecked()
                               : which == Query::Enabled ? other->IsEnabled()
                                                         : other->IsShown();
            if (holds) return true;
            break;
        }
        case kCallback:
            // With expected false the stored value is 0 and the record holds when the callback
            // answers false.
            if (r.callback(r.context) == (r.value != 0)) return true;
            break;
        default:
            break;
        }
    }
    return false;
}

bool CMenuItem::IsChecked() const {
    if (locked_) return false;
    // If A is checked when B is and B when A is, A asks B, B asks A again, and that inner call
    // answers false, so both end up unchecked.
    ReentryGuard guard(inChecked_);
    if (!guard.entered()) return false;
    // A plain item, neither check nor radio, answers false even after SetChecked(true).
    if (checkConditions_.empty()) return checked_ && (checkConditioned_ || radio_);
    return AnyHolds(checkConditions_, Query::Checked);
}

bool CMenuItem::IsEnabled() const {
    if (locked_) return false;
    ReentryGuard guard(inEnabled_);
    if (!guard.entered()) return false;
    // enabled_ counts only while there are no conditions; once one is added, SetEnabled has no
    // effect unless a record reads that flag.
    if (enableConditions_.empty()) return enabled_ != 0;
    return AnyHolds(enableConditions_, Query::Enabled);
}

bool CMenuItem::IsShown() const {
    ReentryGuard guard(inShown_);
    if (!guard.entered()) return false;
    if (showConditions_.empty()) return shown_ != 0;
    return AnyHolds(showConditions_, Query::Shown);
}

bool CMenuItem::Activate() {
    // An item with children is a submenu and runs no actions, even if it has some.
    if (locked_ || !IsEnabled() || !IsShown() || !children_.empty()) return false;
    ReentryGuard guard(inActivate_);
    if (!guard.entered()) return false;
    bool result = false;
    // By index: a callback may add actions to this item.
    for (std::size_t i = 0; i < actions_.size(); ++i) {
        // Copied because a callback that adds an action can reallocate the vector. The size is
        // read again on each pass, so the added action runs in this same activation.
        const SRecord r = actions_[i];
        switch (r.kind) {
        case kDword: {
            auto* v = static_cast<u32*>(r.target);
            // Choosing the radio item that is already selected writes nothing and does not count
            // as a change.
            if (*v != r.value) {
                *v = r.value;
                result = true;
            }
            break;
        }
        case kByte: {
            auto* v = static_cast<u8*>(r.target);
            if (*v != static_cast<u8>(r.value)) {
                *v = static_cast<u8>(r.value);
                result = true;
            }
            break;
        }
        case kItem:
            if (static_cast<CMenuItemBase*>(r.target)->Activate()) result = true;
            break;
        case kToggleByte:
            *static_cast<u8*>(r.target) ^= 1;
            result = true;
            break;
        case kSetItemChecked: {
            auto* other = static_cast<CMenuItemBase*>(r.target);
            const bool flag = r.value != 0;
            // Activated only when the state differs; a check item that already matches would be
            // toggled away from it.
            if (other->IsChecked() != flag) {
                other->Activate();
                result = other->IsChecked() == flag;
            }
            break;
        }
        case kCallback:
            if (r.callback(r.context)) result = true;
            break;
        default:
            break;
        }
    }
    return result;
}

bool CMenuItem::Execute(CMenuItemBase* item) {
    // The target is fixed at the first call and passed up unchanged, so a hook on the root
    // receives the chosen item and not the root. Without a hook on the way the answer is false.
    CMenuItemBase* target = item ? item : this;
    if (command_) {
        command_(commandContext_, target);
        return true;
    }
    return parent_ ? parent_->Execute(target) : false;
}

}  // namespace common
