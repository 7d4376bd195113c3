#include "framework/device_menu.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using common::CMenuItem;
using common::CMenuItemBase;
using common::CWideString;
using emu::CDevice;
using emu::CDeviceSelector;

// "text{children}" per item, separators as "-".
std::string Describe(const CMenuItemBase* menu) {
    std::string out;
    for (int i = 0; i < menu->GetChildCount(); ++i) {
        const CMenuItemBase* item = menu->GetChild(i);
        if (i) out += ", ";
        out += item->IsLocked() ? "-" : item->GetText()->GetNarrowText();
        if (item->GetChildCount() > 0) out += "{" + Describe(item) + "}";
    }
    return out;
}

CMenuItemBase* FindItem(CMenuItemBase* menu, const char* text) {
    for (int i = 0; i < menu->GetChildCount(); ++i) {
        CMenuItemBase* item = menu->GetChild(i);
        if (!item->IsLocked() && item->GetText()->Compare(text) == 0) return item;
        if (CMenuItemBase* found = FindItem(item, text)) return found;
    }
    return nullptr;
}

// Adds "<name> <word>" items for the kinds it is told to serve; kind 8
// items are its trace, break and clear items, recorded for a composite.
class CMenuDevice : public CDevice {
public:
    struct Item {
        int kind;
        const char* word;
        bool withChild;  // the item gets a child of its own
    };

    CMenuDevice(std::initializer_list<Item> items) : items_(items) {}

    void BuildMenu(CMenuItem* menu, int kind) override {
        CDevice::BuildMenu(menu, kind);
        const std::string name = GetName().c_str();
        for (const Item& item : items_) {
            if (item.kind != kind) continue;
            CMenuItemBase* added = menu->AddItem(CWideString((name + " " + item.word).c_str()));
            if (item.withChild) added->AddItem(CWideString("deep"));
        }
        if (kind == emu::kMenuDebugItems && traces) {
            CWideString prefix(name.c_str());
            debugItems[0].traceItem =
                static_cast<CMenuItem*>(menu->AddCheckItem(prefix + " trace", &trace, 1));
            debugItems[0].breakItem = static_cast<CMenuItem*>(menu->AddCheckItem(prefix + " break", &brk, 1));
            auto* clear = static_cast<CMenuItem*>(menu->AddItem(prefix + " clear"));
            clear->OnActivateSetByte(&trace, 0);
            clear->OnActivateSetByte(&brk, 0);
            debugItems[0].clearItem = clear;
        }
    }

    bool traces = false;
    u8 trace = 0;
    u8 brk = 0;

private:
    std::vector<Item> items_;
};

CMenuDevice* Tracing(CMenuDevice* device) {
    device->traces = true;
    return device;
}

TEST(DeviceMenu, DebugKindsNestAndFlatten) {
    struct Case {
        int kind;
        const char* expected;
    } cases[] = {
        {emu::kMenuDebug, "PIC{PIC options}, PIC trace"},
        {emu::kMenuDebugFlat, "PIC options, PIC trace"},
        // Asked for kind 8, the base still gives each child a submenu too.
        {emu::kMenuDebugItems, "PIC{PIC trace}, PIC trace"},
        {emu::kMenuVideo, "PIC video"},
    };
    for (const Case& c : cases) {
        CDevice root;
        root.AddChild(new CMenuDevice({{7, "options", false}, {8, "trace", false}, {3, "video", false}}), "PIC");
        root.AddChild(new CMenuDevice({}), "QUIET");
        CMenuItem menu;
        root.BuildMenu(&menu, c.kind);
        EXPECT_EQ(Describe(&menu), c.expected) << c.kind;
    }
}

TEST(DeviceMenu, ChildrenWithoutItemsAddNoSubmenu) {
    CDevice root;
    auto* bus = new CDevice;
    bus->AddChild(new CMenuDevice({}), "DMA");
    root.AddChild(bus, "BUS");
    root.AddChild(new CMenuDevice({{3, "video", false}}), "VGA");
    CMenuItem menu;
    root.BuildMenu(&menu, emu::kMenuDebug);
    EXPECT_EQ(menu.GetChildCount(), 0);
}

TEST(DeviceMenu, SubmenuCarriesAGrandchildsItemsAndChecksItsParent) {
    CDevice root;
    auto* bus = new CDevice;
    bus->AddChild(new CMenuDevice({{8, "trace", false}}), "DMA");
    root.AddChild(bus, "BUS");
    CMenuItem menu;
    root.BuildMenu(&menu, emu::kMenuDebug);
    ASSERT_GE(menu.GetChildCount(), 1);
    CMenuItemBase* submenu = menu.GetChild(0);
    EXPECT_EQ(Describe(submenu), "DMA trace");
    EXPECT_EQ(submenu->GetText()->Compare("BUS"), 0);
    u8 shown = 0;
    submenu->CheckWhenByte(&shown, 1);
    EXPECT_FALSE(menu.IsChecked());
    shown = 1;
    EXPECT_TRUE(menu.IsChecked());
}

class SelectorMenuTest : public ::testing::Test {
protected:
    void Build(int children) {
        selector.menuKind = emu::kMenuVideo;
        CMenuDevice* all[] = {
            new CMenuDevice({{3, "mode", false}, {7, "dbg", false}}),
            new CMenuDevice({}),
            new CMenuDevice({{3, "sub", true}, {7, "dbg", true}}),
        };
        const char* names[] = {"V1", "V2", "V3"};
        for (int i = 0; i < 3; ++i) {
            if (i < children) {
                selector.AddChild(all[i], names[i]);
            } else {
                delete all[i];
            }
        }
    }

    CDeviceSelector selector;
};

TEST_F(SelectorMenuTest, OwnKindOffersTheChoice) {
    Build(3);
    selector.SetChildLabel(0, CWideString("First card"));
    selector.SetChildLabel(1, CWideString(""));
    CMenuItem menu;
    menu.AddItem(CWideString("Existing"));
    selector.BuildMenu(&menu, emu::kMenuVideo);
    EXPECT_EQ(Describe(&menu),
              "Existing, -, First card{Selected, -, V1 mode}, V2{Selected, -}, V3{Selected, -, V3 sub{deep}}");

    CMenuItemBase* v1 = menu.GetChild(2);
    CMenuItemBase* v3 = menu.GetChild(4);
    EXPECT_TRUE(v1->IsChecked());
    EXPECT_FALSE(v3->IsChecked());
    ASSERT_TRUE(v3->GetChild(0)->Activate());
    EXPECT_EQ(selector.selectedIndex, 2);
    EXPECT_TRUE(v3->IsChecked());
    EXPECT_FALSE(v1->IsChecked());
    // Locked while the selector runs.
    selector.started = 1;
    EXPECT_FALSE(v1->GetChild(0)->IsEnabled());
    EXPECT_FALSE(v1->GetChild(0)->Activate());
    EXPECT_EQ(selector.selectedIndex, 2);
}

TEST_F(SelectorMenuTest, DebugKindAndSingleChild) {
    struct Case {
        int children;
        int kind;
        const char* expected;
    } cases[] = {
        // Labels only serve the own kind; a lone item with children stands
        // for the child, renamed after it.
        {3, emu::kMenuDebug, "Existing, V1{V1 dbg}, V3{deep}"},
        {1, emu::kMenuVideo, "Existing, -, First card{V1 mode}"},
        {3, emu::kMenuSound, "Existing"},
    };
    for (const Case& c : cases) {
        selector.DeleteChildren();
        selector.labels.DeleteAll();
        Build(c.children);
        selector.SetChildLabel(0, CWideString("First card"));
        CMenuItem menu;
        menu.AddItem(CWideString("Existing"));
        selector.BuildMenu(&menu, c.kind);
        EXPECT_EQ(Describe(&menu), c.expected) << c.children << "/" << c.kind;
    }
    CDeviceSelector single;
    single.menuKind = emu::kMenuVideo;
    single.AddChild(new CMenuDevice({{3, "sub", true}}), "ONLY");
    CMenuItem menu;
    single.BuildMenu(&menu, emu::kMenuVideo);
    EXPECT_EQ(Describe(&menu), "ONLY{deep}");
}

TEST_F(SelectorMenuTest, DeviceBaseLetsASelectorArrangeItself) {
    auto* owned = new CDeviceSelector;
    owned->menuKind = emu::kMenuVideo;
    owned->AddChild(new CMenuDevice({{7, "dbg", false}}), "VGA");
    owned->AddChild(new CMenuDevice({{7, "dbg", false}}), "SVGA");
    CDevice root;
    root.AddChild(owned, "_VIDSEL");
    CMenuItem menu;
    root.BuildMenu(&menu, emu::kMenuDebug);
    EXPECT_EQ(Describe(&menu), "VGA{VGA dbg}, SVGA{SVGA dbg}");
}

TEST(CompositeDevice, GroupItemsActOnChildrenAndGrandchildren) {
    emu::CCompositeDevice composite;
    CMenuDevice* first = Tracing(new CMenuDevice({}));
    auto* middle = new CDevice;
    CMenuDevice* grandchild = Tracing(new CMenuDevice({}));
    CMenuDevice* deeper = Tracing(new CMenuDevice({}));
    composite.AddChild(first, "A");
    composite.AddChild(middle, "M");
    middle->AddChild(grandchild, "G");
    grandchild->AddChild(deeper, "D");
    CMenuItem menu;
    composite.BuildMenu(&menu, emu::kMenuDebug);

    const int count = menu.GetChildCount();
    ASSERT_GE(count, 6);
    std::string tail;
    for (int i = count - 6; i < count; ++i) {
        const CMenuItemBase* item = menu.GetChild(i);
        tail += item->IsLocked() ? std::string("-") : std::string(item->GetText()->GetNarrowText());
        tail += ";";
    }
    EXPECT_EQ(tail, "-;Trace All;Break On All;-;Select All;Clear All;");

    auto state = [&] {
        std::string s;
        for (CMenuDevice* d : {first, grandchild, deeper}) s += std::to_string(d->trace) + std::to_string(d->brk) + " ";
        return s;
    };
    struct Step {
        const char* item;
        const char* after;
    } steps[] = {
        {"Trace All", "10 10 00 "},
        {"Break On All", "11 11 00 "},
        {"Clear All", "00 00 00 "},
        {"Select All", "11 11 00 "},
    };
    for (const Step& step : steps) {
        CMenuItemBase* item = FindItem(&menu, step.item);
        ASSERT_NE(item, nullptr) << step.item;
        item->Activate();
        EXPECT_EQ(state(), step.after) << step.item;
    }
}

TEST(CompositeDevice, GroupItemsOnlyForDebugKindsWithItems) {
    struct Case {
        int kind;
        bool withItems;
        int groupItems;
    } cases[] = {
        {emu::kMenuDebug, false, 0},
        {emu::kMenuDebugFlat, true, 6},
        {emu::kMenuDebugItems, true, 0},
        {emu::kMenuComputer, true, 0},
    };
    for (const Case& c : cases) {
        emu::CCompositeDevice composite;
        composite.AddChild(new CMenuDevice({{1, "cfg", false}}), "CFG");
        if (c.withItems) composite.AddChild(Tracing(new CMenuDevice({})), "A");
        CMenuItem menu;
        composite.BuildMenu(&menu, c.kind);
        EXPECT_EQ(FindItem(&menu, "Trace All") != nullptr, c.groupItems > 0) << c.kind;
        if (!c.withItems) {
            EXPECT_EQ(menu.GetChildCount(), 0) << c.kind;
        }
    }
}

}  // namespace
