/*
 * Pins down the behaviour of menu items: captions looked up by text id, conditions for checked,
 * enabled and shown, actions run on activation, command dispatch, and ownership within the tree.
 * Check, enable and show conditions are bound to variables on the test's stack, so a test changes
 * the variable and queries the item again, or activates the item and reads the variable. Caption
 * tests run in a fixture that fills the shared language table and empties it afterwards. A root
 * declared as a local owns the items its Add calls return, so those pointers are borrowed.
 */
#include "foundation/menu.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "foundation/language_text.h"

using namespace common;

namespace {

// Unsorted on purpose of the lookup tests: ids run 3, 1, 2. Ids 2 and 3 are missing in German and
// id 4 is missing in English, so a lookup can miss in either direction.
const SLanguageText kEnglish[] = {{3, u"Exit"}, {1, u"Open"}, {2, u"Close"}};
const SLanguageText kGerman[] = {{1, u"\u00d6ffnen"}, {4, u"Nur deutsch"}};

// Registers English as language 0 and German as 1, with German current when a test body starts.
// The table is static state shared by the process, so TearDown has to empty it or the entries
// would still be there for the next test.
class LanguageTables : public testing::Test {
protected:
    void SetUp() override {
        CLanguageTable::RegisterLanguage(0, new CLanguageTextArray(kEnglish, std::size(kEnglish)));
        CLanguageTable::RegisterLanguage(1, new CLanguageTextArray(kGerman, std::size(kGerman)));
        CLanguageTable::SetCurrentLanguage(1);
    }
    void TearDown() override { CLanguageTable::RemoveLanguages(); }
};

// A null item gives false, so a refused Add call shows up as a failed expectation instead of a
// null dereference.
bool Text(const CMenuItemBase* item, const char16_t* expected) {
    return item && item->GetText()->CompareW(expected) == 0;
}

}  // namespace

// The order is current language, then the caller's fallback text, then language 0, then the empty
// string. With German current, id 2 has no German text: a null fallback yields the English
// "Close", while "fb" wins over it. Id 9 exists nowhere and yields "fb" or "".
TEST_F(LanguageTables, LookupFallsBackInOrder) {
    struct Case {
        bool current;
        int id;
        const char* fallback;
        const char16_t* expected;
    };
    const Case cases[] = {
        {true, 1, nullptr, u"\u00d6ffnen"},
        {true, 1, "fb", u"\u00d6ffnen"},
        {true, 4, nullptr, u"Nur deutsch"},
        {true, 2, nullptr, u"Close"},  // missing in German: English
        {true, 2, "fb", u"fb"},        // missing in German: the fallback first
        {true, 9, nullptr, u""},
        {true, 9, "fb", u"fb"},
        {false, 2, "fb", u"Close"},  // English current
        {false, 4, nullptr, u""},
        {false, 9, "fb", u"fb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.current << " " << c.id);
        // The current language outlives an iteration, so every case sets it for itself.
        CLanguageTable::SetCurrentLanguage(c.current ? 1 : 0);
        EXPECT_EQ(GetLanguageText(c.id, c.fallback).CompareW(c.expected), 0);
    }
}

// German is current here: id 2 falls back to the English caption, while id 1 is found in German at
// once.
TEST_F(LanguageTables, CaptionsById) {
    CMenuItem root;
    CMenuItemBase* item = root.AddItemById(2);
    ASSERT_TRUE(item);
    EXPECT_TRUE(Text(item, u"Close"));
    EXPECT_EQ(item->GetTextId(), 2);
    u8 byte = 0;
    CMenuItemBase* check = root.AddCheckItemById(1, &byte, 1);
    ASSERT_TRUE(check);
    EXPECT_TRUE(Text(check, u"\u00d6ffnen"));
    EXPECT_EQ(check->GetTextId(), 1);
    EXPECT_TRUE(check->IsCheckable());

    // -1 stands for "no text id", the value a new item also reports.
    item->SetTextById(-1);  // keeps the caption
    EXPECT_EQ(item->GetTextId(), -1);
    EXPECT_TRUE(Text(item, u"Close"));
    item->SetTextById(4);
    EXPECT_TRUE(Text(item, u"Nur deutsch"));
    item->SetText(CNarrowString("plain"));
    EXPECT_TRUE(Text(item, u"plain"));
    // CreateItem attaches nothing: the item has no parent until it is added somewhere.
    EXPECT_EQ(root.CreateItem(CNarrowString("loose"))->GetParent(), nullptr);
}

TEST(Menu, NewItemState) {
    CMenuItem item;
    EXPECT_TRUE(item.IsEnabled());
    EXPECT_TRUE(item.IsShown());
    EXPECT_FALSE(item.IsChecked());
    EXPECT_FALSE(item.IsCheckable());
    EXPECT_EQ(item.GetTextId(), -1);
    EXPECT_TRUE(item.GetValue()->IsEmpty());
    item.SetChecked(true);
    EXPECT_FALSE(item.IsChecked());  // neither check-conditioned nor radio

    // The condition compares the byte with 1 at the time of the query. Byte 0 reads as unchecked
    // although SetChecked(true) came before, and byte 1 still reads as checked after
    // SetChecked(false).
    u8 byte = 0;
    ASSERT_TRUE(item.CheckWhenByte(&byte, 1));
    EXPECT_FALSE(item.IsChecked());  // the condition rules, not the flag
    byte = 1;
    EXPECT_TRUE(item.IsChecked());
    item.SetChecked(false);
    EXPECT_TRUE(item.IsChecked());
}

// The last argument is the byte value that counts as checked, so both polarities are run. For
// value 1 the byte goes 1, 0, 1 over two activations, for value 0 it goes 0, 1, 0; the item is
// checked at both ends.
TEST(Menu, CheckItemsFollowAndToggleTheirByte) {
    for (u8 value : {1, 0}) {
        SCOPED_TRACE(int(value));
        u8 byte = value;
        CMenuItem root;
        CMenuItemBase* item = root.AddCheckItem(CWideString(u"c"), &byte, value);
        ASSERT_TRUE(item);
        EXPECT_TRUE(item->IsChecked());
        EXPECT_TRUE(item->Activate());
        EXPECT_EQ(byte, value ^ 1);
        EXPECT_FALSE(item->IsChecked());
        EXPECT_TRUE(item->Activate());
        EXPECT_TRUE(item->IsChecked());
    }
    CMenuItem root;
    // Without a variable there is nothing to follow, so the call returns null and leaves no
    // half-made child in the root.
    EXPECT_EQ(root.AddCheckItem(CWideString(u"c"), nullptr, 1), nullptr);
    EXPECT_EQ(root.GetChildCount(), 0);
}

// Each radio item is checked while the shared word equals its own value. Activating one writes its
// value, which unchecks the others with no link between the items.
TEST(Menu, RadioItemsShareOneWord) {
    u32 mode = 1;
    CMenuItem root;
    std::vector<CMenuItemBase*> radios;
    for (u32 v = 0; v < 3; ++v) radios.push_back(root.AddRadioItem(CWideString(u"r"), &mode, v));
    auto checked = [&] {
        std::vector<bool> out;
        for (auto* r : radios) out.push_back(r->IsChecked());
        return out;
    };
    EXPECT_EQ(checked(), (std::vector<bool>{false, true, false}));
    EXPECT_TRUE(radios[0]->IsRadio());
    EXPECT_TRUE(radios[0]->IsCheckable());
    // Activate reports whether something changed. The word is 1 already, so choosing item 1 again
    // gives false.
    EXPECT_FALSE(radios[1]->Activate());  // already the value
    EXPECT_TRUE(radios[2]->Activate());
    EXPECT_EQ(mode, 2u);
    EXPECT_EQ(checked(), (std::vector<bool>{false, false, true}));
}

// Both items name the same enable byte and need it to be 1. While it is 0, activation is refused
// and the bound variables keep their values.
TEST(Menu, EnableVariableGatesCheckAndRadioItems) {
    u8 byte = 0, enable = 0;
    u32 word = 0;
    CMenuItem root;
    CMenuItemBase* check = root.AddCheckItem(CWideString(u"c"), &byte, 1, &enable, 1);
    CMenuItemBase* radio = root.AddRadioItem(CWideString(u"r"), &word, 5, &enable, 1);
    for (CMenuItemBase* item : {check, radio}) {
        ASSERT_TRUE(item);
        EXPECT_FALSE(item->IsEnabled());
        EXPECT_FALSE(item->Activate());
    }
    EXPECT_EQ(byte, 0);
    EXPECT_EQ(word, 0u);
    // No item is told about the change; the enable byte is read again by the next activation.
    enable = 1;
    EXPECT_TRUE(check->Activate());
    EXPECT_TRUE(radio->Activate());
    EXPECT_EQ(byte, 1);
    EXPECT_EQ(word, 5u);
}

namespace {

bool ReturnTrue(void*) { return true; }

// The false answer has two readings: as a condition it is the value compared with the expected
// one, as an action it means that nothing changed.
bool CountCalls(void* context) {
    ++*static_cast<int*>(context);
    return false;
}

}  // namespace

// A locked item refuses children, conditions and actions alike. It is shown but not enabled, so
// activating it does nothing.
TEST(Menu, SeparatorIsLocked) {
    CMenuItem root;
    CMenuItemBase* sep = root.AddSeparator();
    ASSERT_TRUE(sep);
    EXPECT_TRUE(sep->IsLocked());
    EXPECT_FALSE(sep->IsChecked());
    EXPECT_FALSE(sep->IsEnabled());
    EXPECT_TRUE(sep->IsShown());
    EXPECT_FALSE(sep->Activate());

    // These targets are valid, so the refusals below come from the lock and not from a null
    // argument.
    u8 byte = 0;
    u32 word = 0;
    CMenuItem other;
    EXPECT_EQ(sep->AddItem(CNarrowString("x")), nullptr);
    EXPECT_EQ(sep->AddItemById(1), nullptr);
    EXPECT_EQ(sep->AddSeparator(), nullptr);
    EXPECT_EQ(sep->AddCheckItem(CWideString(u"x"), &byte, 1), nullptr);
    EXPECT_EQ(sep->AddRadioItem(CWideString(u"x"), &word, 1), nullptr);
    const bool adders[] = {
        sep->CheckWhenByte(&byte, 0),       sep->CheckWhenDword(&word, 0),
        sep->CheckWhenItem(&other, true),   sep->CheckWhenCallback(&ReturnTrue, nullptr, true),
        sep->EnableWhenByte(&byte, 0),      sep->EnableWhenItem(sep, true),
        sep->ShowWhenDword(&word, 0),       sep->OnActivateToggleByte(&byte),
        sep->OnActivateSetByte(&byte, 1),   sep->OnActivateSetDword(&word, 1),
        sep->OnActivateAction(&byte, 1, 1), sep->OnActivateRunItem(&other),
        sep->OnActivateCallback(&ReturnTrue, nullptr),
    };
    for (bool added : adders) EXPECT_FALSE(added);
    EXPECT_EQ(sep->GetChildCount(), 0);
}

// Null variables, items and callbacks are refused, and so is the item itself as the target of its
// own run or set-checked action. Conditions on itself are another matter and are accepted.
TEST(Menu, AddersRefuseNullTargetsAndThemselves) {
    CMenuItem item;
    const bool adders[] = {
        item.CheckWhenByte(nullptr, 0),          item.CheckWhenDword(nullptr, 0),
        item.CheckWhenItem(nullptr, true),       item.CheckWhenCallback(nullptr, nullptr, true),
        item.EnableWhenByte(nullptr, 0),         item.EnableWhenItem(nullptr, true),
        item.EnableWhenCallback(nullptr, nullptr, true),
        item.ShowWhenByte(nullptr, 0),           item.ShowWhenItem(nullptr, true),
        item.OnActivateRunItem(nullptr),         item.OnActivateRunItem(&item),
        item.OnActivateSetItemChecked(&item, true), item.OnActivateCallback(nullptr, nullptr),
        item.OnActivateToggleByte(nullptr),      item.OnActivateAction(nullptr, 0, 1),
    };
    for (bool added : adders) EXPECT_FALSE(added);
    // A refused call must leave no trace: a leftover check condition would make the item
    // checkable, and a leftover enable condition could disable it.
    EXPECT_FALSE(item.IsCheckable());
    EXPECT_TRUE(item.IsEnabled());
}

// A condition aimed at the item itself reads the stored flag instead of the computed state.
// Computing the state would ask the same condition again without end.
TEST(Menu, ConditionsOnItselfUseItsOwnFlags) {
    CMenuItem item;
    ASSERT_TRUE(item.CheckWhenItem(&item, true));
    EXPECT_FALSE(item.IsChecked());
    item.SetChecked(true);
    EXPECT_TRUE(item.IsChecked());
    item.SetChecked(false);
    EXPECT_FALSE(item.IsChecked());

    // The expected value is false and a new item's shown flag is true, so the item is hidden at
    // first; clearing the flag fulfils the condition.
    ASSERT_TRUE(item.ShowWhenItem(&item, false));
    EXPECT_FALSE(item.IsShown());  // shown while its flag is 0
    item.SetShown(false);
    EXPECT_TRUE(item.IsShown());
}

TEST(Menu, ConditionsOnOtherItemsAndCallbacks) {
    u8 enable = 0;
    CMenuItem master, follower;
    master.EnableWhenByte(&enable, 1);
    // Passing false does not invert the link: the follower is disabled while the master is, and
    // enabled once the master's byte reaches 1.
    ASSERT_TRUE(follower.EnableWhenItem(&master, false));  // the flag takes no part
    EXPECT_FALSE(follower.IsEnabled());
    enable = 1;
    EXPECT_TRUE(follower.IsEnabled());

    int calls = 0;
    CMenuItem cb;
    // A callback condition holds when the answer equals the expected value, here false against
    // false. One query makes one call.
    ASSERT_TRUE(cb.CheckWhenCallback(&CountCalls, &calls, false));
    EXPECT_TRUE(cb.IsChecked());  // the callback answers false, as expected
    EXPECT_EQ(calls, 1);
    // The opposite case: the answer true differs from the expected false, so the item is disabled.
    ASSERT_TRUE(cb.EnableWhenCallback(&ReturnTrue, nullptr, false));
    EXPECT_FALSE(cb.IsEnabled());

    u32 word = 3;
    CMenuItem shown;
    // The item needs 4 and the word is 3, so it is hidden. A hidden item refuses activation, and
    // the 9 is not written.
    ASSERT_TRUE(shown.ShowWhenDword(&word, 4));
    shown.OnActivateSetDword(&word, 9);
    EXPECT_FALSE(shown.IsShown());
    EXPECT_FALSE(shown.Activate());
    EXPECT_EQ(word, 3u);
}

TEST(Menu, ActivationActions) {
    u8 p[4] = {0, 0, 0, 0};
    CMenuItem clear;
    // The last argument is the number of bytes to fill; a count of 0 is refused.
    EXPECT_FALSE(clear.OnActivateAction(p, 0, 0));
    ASSERT_TRUE(clear.OnActivateAction(p, 0, 4));
    EXPECT_FALSE(clear.Activate());  // all already 0
    // One differing byte among the four is enough for the activation to count as a change.
    p[2] = 7;
    EXPECT_TRUE(clear.Activate());
    EXPECT_EQ(p[2], 0);

    // A parent with children is a sub-menu, never an action.
    CMenuItem sub;
    sub.OnActivateSetByte(&p[0], 1);
    // The action is already in place when the child arrives, so the child has to override it.
    sub.AddItem(CNarrowString("child"));
    EXPECT_FALSE(sub.Activate());
    EXPECT_EQ(p[0], 0);

    u8 byte = 0;
    CMenuItem root;
    CMenuItemBase* check = root.AddCheckItem(CWideString(u"c"), &byte, 1);
    CMenuItem setter;
    // The setter works through the other item's bound byte: making the check item checked turns
    // the byte from 0 to 1.
    ASSERT_TRUE(setter.OnActivateSetItemChecked(check, true));
    EXPECT_TRUE(setter.Activate());
    EXPECT_EQ(byte, 1);
    EXPECT_FALSE(setter.Activate());  // already checked: nothing to do
    EXPECT_EQ(byte, 1);

    CMenuItem runner;
    // Running an item performs that item's own action, here the toggle that takes the byte from 1
    // back to 0.
    ASSERT_TRUE(runner.OnActivateRunItem(check));
    EXPECT_TRUE(runner.Activate());
    EXPECT_EQ(byte, 0);

    int calls = 0;
    CMenuItem cb;
    cb.OnActivateCallback(&CountCalls, &calls);
    EXPECT_FALSE(cb.Activate());  // the callback reports no change
    EXPECT_EQ(calls, 1);
}

// Items may refer to each other in a ring, so queries and activations have to stop when they come
// back to an item already being worked on. A ring of conditions answers false, even for enabling,
// where a new item by itself would answer true.
TEST(Menu, CyclesOfItemsEndInsteadOfRecursing) {
    CMenuItem a, b;
    ASSERT_TRUE(a.CheckWhenItem(&b, true));
    ASSERT_TRUE(b.CheckWhenItem(&a, true));
    EXPECT_FALSE(a.IsChecked());
    ASSERT_TRUE(a.EnableWhenItem(&b, true));
    ASSERT_TRUE(b.EnableWhenItem(&a, true));
    EXPECT_FALSE(a.IsEnabled());

    u8 byte = 0;
    CMenuItem c, d;
    // c runs d, and d runs c before it toggles the byte. The refused inner run must not stop d's
    // toggle, or the byte would stay 0; a second toggle would also bring it back to 0.
    c.OnActivateRunItem(&d);
    d.OnActivateRunItem(&c);
    d.OnActivateToggleByte(&byte);
    EXPECT_TRUE(c.Activate());
    EXPECT_EQ(byte, 1);  // d ran once; its run of c was refused
}

namespace {

struct CommandLog {
    int calls = 0;
    CMenuItemBase* item = nullptr;
};

// The context is the pointer handed to SetCommand, so each menu level can write to a log of its
// own. The item kept is the one from the latest call.
void LogCommand(void* context, CMenuItemBase* item) {
    auto* log = static_cast<CommandLog*>(context);
    ++log->calls;
    log->item = item;
}

}  // namespace

// Execute climbs from the item towards the root and calls the first command it finds; with none on
// the way it returns false. The command receives the item passed in, or the starting item when
// that is null.
TEST(Menu, ExecuteReachesTheNearestCommand) {
    CMenuItem root;
    CMenuItemBase* mid = root.AddItem(CNarrowString("mid"));
    CMenuItemBase* leaf = mid->AddItem(CNarrowString("leaf"));
    EXPECT_FALSE(leaf->Execute(nullptr));

    CommandLog rootLog, midLog;
    root.SetCommand(&rootLog, &LogCommand);
    EXPECT_TRUE(leaf->Execute(nullptr));
    EXPECT_EQ(rootLog.item, leaf);
    mid->SetCommand(&midLog, &LogCommand);
    EXPECT_TRUE(leaf->Execute(nullptr));
    EXPECT_EQ(midLog.item, leaf);
    // The count is still 1 from the earlier call: once mid has a command, the climb ends there and
    // the root is not reached.
    EXPECT_EQ(rootLog.calls, 1);
    CMenuItem other;
    EXPECT_TRUE(leaf->Execute(&other));
    EXPECT_EQ(midLog.item, &other);
}

// An item has exactly one owner, so that no item is ever deleted twice.
TEST(Menu, AddChildKeepsOneOwner) {
    CMenuItem root, otherRoot;
    CMenuItemBase* a = root.AddItem(CNarrowString("a"));
    CMenuItemBase* b = a->AddItem(CNarrowString("b"));
    EXPECT_TRUE(root.AddChild(a));  // already ours: no duplicate
    EXPECT_EQ(root.GetChildCount(), 1);
    EXPECT_EQ(root.AddChildItem(a), a);

    struct Case {
        const char* what;
        CMenuItemBase* parent;
        CMenuItemBase* item;
    };
    // The tree is root, a, b. The refusals keep two rules: an item has one parent at a time, and
    // no item may end up below itself, which would close the tree into a loop.
    const Case refused[] = {
        {"null", &root, nullptr},
        {"owned by another parent", &otherRoot, a},
        {"grandchild", &root, b},
        {"itself", a, a},
        {"its parent", b, a},
        {"the root below its descendant", b, &root},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.parent->AddChild(c.item));
        EXPECT_EQ(c.parent->AddChildItem(c.item), nullptr);
    }
    // A refusal must not leave an item half attached, so the would-be parents are still empty and
    // a's parent is unchanged.
    EXPECT_EQ(otherRoot.GetChildCount(), 0);
    EXPECT_EQ(b->GetChildCount(), 0);
    EXPECT_EQ(a->GetParent(), &root);

    // Removed, the item is the caller's and can go elsewhere.
    std::unique_ptr<CMenuItemBase> removed = root.RemoveChild(0);
    ASSERT_EQ(removed.get(), a);
    EXPECT_EQ(a->GetParent(), nullptr);
    EXPECT_EQ(root.GetChildCount(), 0);
    // An index past the end gives null, both for removing and for reading.
    EXPECT_EQ(root.RemoveChild(0), nullptr);
    EXPECT_EQ(root.GetChild(0), nullptr);
    // release() gives up the caller's ownership, and otherRoot owns the item from here on. The
    // child b has travelled along with a.
    ASSERT_TRUE(otherRoot.AddChild(removed.release()));
    EXPECT_EQ(a->GetParent(), &otherRoot);
    EXPECT_EQ(a->GetChild(0), b);
}

TEST(Menu, DeletingAnAttachedItemDetachesIt) {
    CMenuItem root;
    CMenuItemBase* first = root.AddItem(CNarrowString("1"));
    CMenuItemBase* second = root.AddItem(CNarrowString("2"));
    CMenuItemBase* third = root.AddItem(CNarrowString("3"));
    // The child makes this the deletion of a whole subtree, not just of a leaf.
    second->AddItem(CNarrowString("2.1"));
    delete second;  // root must not delete it again
    ASSERT_EQ(root.GetChildCount(), 2);
    EXPECT_EQ(root.GetChild(0), first);
    // The gap closes: the third item moves from index 2 to index 1.
    EXPECT_EQ(root.GetChild(1), third);
    root.DeleteChildren();
    EXPECT_EQ(root.GetChildCount(), 0);
    EXPECT_NE(root.AddItem(CNarrowString("again")), nullptr);
}

// What a listing of the settings reads from the items: the variable and
// value a check or radio item is checked by.
TEST(Menu, CheckVariableOfCheckAndRadioItems) {
    CMenuItem root;
    u8 flag = 0;
    u32 choice = 0;
    struct Case {
        const char* what;
        CMenuItemBase* item;
        bool has;
        const void* variable;
        u32 value;
        bool byte;
    } const cases[] = {
        {"check item", root.AddCheckItem(common::CWideString("c"), &flag, 1), true, &flag, 1, true},
        {"radio item", root.AddRadioItem(common::CWideString("r"), &choice, 7), true, &choice, 7, false},
        {"plain item", root.AddItem(CNarrowString("p")), false, nullptr, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The Add calls return the base type, while GetCheckVariable is called on CMenuItem, hence
        // the cast.
        auto* item = dynamic_cast<CMenuItem*>(c.item);
        ASSERT_NE(item, nullptr);
        const void* variable = nullptr;
        u32 value = 0;
        bool byte = false;
        ASSERT_EQ(item->GetCheckVariable(&variable, &value, &byte), c.has);
        // For an item without a check variable the return value is all that is tested; the outputs
        // carry no promise.
        if (!c.has) continue;
        EXPECT_EQ(variable, c.variable);
        EXPECT_EQ(value, c.value);
        // The flag tells the width of the variable behind the untyped pointer: true for the check
        // item's u8, false for the radio item's u32. A reader needs it before dereferencing.
        EXPECT_EQ(byte, c.byte);
    }
}
