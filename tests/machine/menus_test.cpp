// The PC/AT machine's menus: each item's text, check state, enable state and
// the value its activation stores; all off while the machine runs; "Clear
// CMOS" by firmware choice (the CMOS data files lie in the "states"
// folder beside the program when it is not installed).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/rtc_cmos.h"
#include "foundation/menu.h"
#include "foundation/paths.h"
#include "foundation/strings.h"
#include "framework/console.h"
#include "host/host_system.h"
#include "machine/chipset.h"
#include "machine/pc_at_computer.h"

namespace {

using common::CMenuItemBase;
using emu::CPcAtComputer;

// Builds one PC/AT machine per fixture, puts the menus of kinds 1 and 2 under one root, and checks
// what the items show, when they are enabled and what activating them stores. Text, Child and Find
// look an item up along a path of texts or text ids, and Machine::At applies that to the fixture's
// menu. The tests write settings such as cpuCore, biosSelector and memorySize after the menus were
// built, so the items must answer from the machine's current state and not from a copy taken at
// build time. The CMOS test also works on a real file in the data folder.
std::string Text(const CMenuItemBase* item) {
    std::string out;
    const common::CWideString* text = item->GetText();
    // Narrowing each wide character to one byte keeps ASCII intact, which is enough for the keys
    // used here.
    for (int i = 0; i < text->GetLength(); ++i) out.push_back(static_cast<char>(text->GetWideCharAt(i)));
    return out;
}

// A child by its text, or by its text id when the text is a number's form
// "#id".
CMenuItemBase* Child(CMenuItemBase* menu, const std::string& key) {
    // The first match wins. "#119" is compared as text id 119, so an item whose own text starts
    // with '#' can be found only by its id, and a '#' key without a number makes stoi throw.
    for (int i = 0; i < menu->GetChildCount(); ++i) {
        CMenuItemBase* item = menu->GetChild(i);
        if (key[0] == '#' ? item->GetTextId() == std::stoi(key.substr(1)) : Text(item) == key) return item;
    }
    return nullptr;
}

// Walks down one level per key. A step that finds nothing leaves item null for the remaining keys,
// so callers test the result once; an empty path gives the root itself.
CMenuItemBase* Find(CMenuItemBase* menu, const std::vector<std::string>& path) {
    CMenuItemBase* item = menu;
    for (const std::string& key : path) {
        item = item ? Child(item, key) : nullptr;
    }
    return item;
}

// Members are destroyed in reverse order: the menu first, then the computer its items act on, and
// the console last, because the computer was given a pointer to it.
struct Machine {
    common::CConsole console;
    std::unique_ptr<CPcAtComputer> pc = std::make_unique<CPcAtComputer>();
    common::CMenuItem menu;
    // The memory items depend on the host's size, so it is pinned instead of taken from the real
    // host. The default of 1600 MB is enough for every size up to 512 MB to be enabled.
    explicit Machine(u64 hostMemory = 1600ull << 20) {
        host::PinPhysicalMemory(hostMemory, false);
        pc->SetConsole(&console);
        EXPECT_TRUE(pc->BuildDevices());
        // Both kinds add their items to the same root, so a path need not say which kind an item
        // came from.
        pc->BuildMenu(&menu, 1);
        pc->BuildMenu(&menu, 2);
    }
    CMenuItemBase* At(const std::vector<std::string>& path) { return Find(&menu, path); }
};

// Submenus are named by text id. The second line's groups are children of kChipset, so a board's
// path has three keys.
const std::string kChipset = "#119", kMemory = "#120", kMore = "#150", kRecent = "#170";
const std::string kP2 = "#181", kP1 = "#180", kSeries3 = "#183", kP4 = "#182";

struct ItemCase {
    std::vector<std::string> path;
    bool checked;
    bool enabled;
};

// Model 7730h should check both the Nehalem item and "#152", and selector 104 the P3B-F board. A
// check also shows on the submenus above the chosen item, here kP2 and kChipset, while kMore stays
// unchecked because none of its models is chosen.
TEST(Menus, ItemsShowTheirSettingsAndAreUsableWhileStopped) {
    Machine m;
    m.pc->cpuCore = 0x7730;
    m.pc->biosSelector = 104;
    m.pc->memorySize = 64;
    m.pc->dosMode = true;
    const ItemCase cases[] = {
        {{"#152"}, true, true},
        {{"2008 - Nehalem  (SSE4.2, EPT-v)"}, true, true},
        {{"#153"}, false, true},
        {{"2007 - Penryn  (SSE4.1)"}, false, true},
        {{"#151"}, false, true},
        {{kMore, "2011 - Bulldozer  (SSE4.1-2, SSSE3, AES, AVX, FMA4, XOP)"}, false, true},
        {{kMore}, false, true},
        {{kRecent, "2017 - Zen (ADX, SMAP, +RdSeed, SHA, SME, SEV-v)"}, false, true},
        {{kChipset, "#159"}, false, true},
        {{kChipset, "#160"}, false, false},
        {{kChipset, "#161"}, false, false},
        {{kChipset, kP2, "1999 - P3B-F (440BX Seattle, PIIX4E) *"}, true, true},
        {{kChipset, kP2}, true, true},
        {{kChipset}, true, true},
        {{kChipset, kP2, "1998 - P2B-F (440BX Seattle, PIIX4E) *"}, false, true},
        {{kChipset, kP1, "1997 - TX97-E (430TX Triton IV, PIIX4)"}, false, true},
        {{kChipset, kP1, "1995 - Generic (430FX Triton I, PIIX) *"}, false, true},
        {{kChipset, kSeries3, "2007 - Generic (Q35 Bearlake, ICH9) *"}, false, false},
        {{kChipset, kP4, "2003 - P4TSV (865G Springdale, ICH5) *"}, false, true},
        {{kChipset, "#176"}, false, true},
        {{kMemory, "#44"}, false, true},
        {{kMemory, "64 Mb"}, true, true},
        {{kMemory}, true, true},
        {{kMemory, "384 Mb"}, false, true},
        {{kMemory, "512 Mb"}, false, true},
        {{kMemory, "#147"}, false, false},
        {{kMemory, "#149"}, false, false},
        {{"#125"}, true, true},
    };
    for (const ItemCase& c : cases) {
        CMenuItemBase* item = m.At(c.path);
        // A fatal check, because the next lines dereference the item.
        ASSERT_NE(item, nullptr) << c.path.back();
        EXPECT_EQ(item->IsChecked(), c.checked) << c.path.back();
        EXPECT_EQ(item->IsEnabled(), c.enabled) << c.path.back();
    }
    // While the machine runs, every item that changes a setting is off.
    m.pc->started = 1;
    for (const ItemCase& c : cases) {
        CMenuItemBase* item = m.At(c.path);
        // Submenus store nothing themselves, so the rule is tested on items without children.
        if (item->GetChildCount() == 0) {
            EXPECT_FALSE(item->IsEnabled()) << c.path.back();
        }
    }
    // The flag was set by hand, without Start, so it is put back before the machine is destroyed.
    m.pc->started = 0;
}

TEST(Menus, GenericCpuEntriesShareTheirModelsChecks) {
    Machine m;
    m.pc->cpuCore = 0x6110;
    EXPECT_TRUE(m.At({"#153"})->IsChecked());
    EXPECT_TRUE(m.At({"1995 - P/Pro  (PAE, CMov)"})->IsChecked());
    EXPECT_FALSE(m.At({"#152"})->IsChecked());
}

// Each case activates one item, reads the stored field through its own accessor and then expects
// that same item to be checked without a rebuild. An empty checkedParent means that no submenu is
// tested.
TEST(Menus, ActivationStoresTheItemsValue) {
    struct Case {
        std::vector<std::string> path;
        std::function<i32(CPcAtComputer&)> field;
        i32 value;
        std::vector<std::string> checkedParent;
    };
    const Case cases[] = {
        {{kRecent, "2017 - Zen (ADX, SMAP, +RdSeed, SHA, SME, SEV-v)"}, [](CPcAtComputer& pc) { return pc.cpuCore; },
         0x8111, {kRecent}},
        {{kMore, "1996 - K5  (RISC + x86 Decoder)"}, [](CPcAtComputer& pc) { return pc.cpuCore; }, 0x5101, {kMore}},
        {{"1999 - P-III  (SSE)"}, [](CPcAtComputer& pc) { return pc.cpuCore; }, 0x6380, {}},
        {{kChipset, kP2, "1997 - Generic (440LX Balboa, PIIX4) *"},
         [](CPcAtComputer& pc) { return pc.biosSelector; }, 106, {kChipset, kP2}},
        {{kChipset, kP1, "1997 - TX97-E (430TX Triton IV, PIIX4)"},
         [](CPcAtComputer& pc) { return pc.biosSelector; }, 100, {kChipset, kP1}},
        {{kChipset, "#159"}, [](CPcAtComputer& pc) { return pc.biosSelector; }, 0, {}},
        {{kMemory, "256 Mb"}, [](CPcAtComputer& pc) { return pc.memorySize; }, 256, {kMemory}},
        {{kMemory, "#44"}, [](CPcAtComputer& pc) { return pc.memorySize; }, 0, {}},
        {{"#125"}, [](CPcAtComputer& pc) { return pc.dosMode ? 1 : 0; }, 1, {}},
    };
    for (const Case& c : cases) {
        Machine m;
        // Neither 101 nor 64 is a value that a case expects, so even the items storing 0 ("#159"
        // and "#44") must make a visible change.
        m.pc->biosSelector = 101;
        m.pc->memorySize = 64;
        CMenuItemBase* item = m.At(c.path);
        ASSERT_NE(item, nullptr) << c.path.back();
        item->Activate();
        EXPECT_EQ(c.field(*m.pc), c.value) << c.path.back();
        EXPECT_TRUE(item->IsChecked()) << c.path.back();
        if (!c.checkedParent.empty()) {
            EXPECT_TRUE(m.At(c.checkedParent)->IsChecked()) << c.path.back();
        }
    }
}

TEST(Menus, ChoosingABoardRecomputesTheClockModel) {
    Machine m;
    m.pc->cpuCore = 0x7730;
    // Activating the item does more than store 103: board 4 must become current without the test
    // calling ApplyCpuModel.
    m.At({kChipset, kP1, "1995 - Generic (430FX Triton I, PIIX) *"})->Activate();
    EXPECT_EQ(m.pc->biosSelector, 103);
    EXPECT_EQ(m.pc->GetCurrentBoard(), m.pc->GetBoard(4));
}

TEST(Menus, MemoryAboveTheHostsLimitIsOff) {
    // 700 MB of host memory allow 128 MB.
    Machine m(700ull << 20);
    // The limit is inclusive: 128 MB itself stays usable and the next size, 256 MB, is off.
    for (const char* text : {"1 Mb", "64 Mb", "128 Mb"}) EXPECT_TRUE(m.At({kMemory, text})->IsEnabled()) << text;
    for (const char* text : {"256 Mb", "384 Mb", "512 Mb", "#147", "#148", "#149"})
        EXPECT_FALSE(m.At({kMemory, text})->IsEnabled()) << text;
}

TEST(Menus, OtherKindsHoldOnlyTheAtComputersItems) {
    Machine m;
    common::CMenuItem mouse, reference;
    m.pc->BuildMenu(&mouse, 5);
    // The qualified name calls the base class's version on the same object, so reference holds
    // just what CAtComputer adds. Equal counts and ids then show that the PC/AT override adds
    // nothing for kind 5.
    m.pc->emu::CAtComputer::BuildMenu(&reference, 5);
    ASSERT_EQ(mouse.GetChildCount(), reference.GetChildCount());
    for (int i = 0; i < mouse.GetChildCount(); ++i)
        EXPECT_EQ(mouse.GetChild(i)->GetTextId(), reference.GetChild(i)->GetTextId()) << i;
    // Guards against the comparison above passing on two empty menus.
    ASSERT_NE(Child(&mouse, "#154"), nullptr);
    common::CMenuItem none;
    m.pc->BuildMenu(&none, 7);
    EXPECT_EQ(none.GetChildCount(), 0);
}

TEST(Menus, ClearCmosRemovesTheSelectedBoardsFileOnly) {
    // "i440bx_p3bf" is the device text of the P3B-F board, the one that selector 104 chooses.
    const common::CPathString states =
        common::MakeFilePath(common::GetDataFolder(common::CWideString("ZANVorluEmu"), true),
                             common::CWideString("states"), common::CWideString("i440bx_p3bf"),
                             common::CWideString("rtc"));
    ASSERT_NE(states.GetNarrowText(), nullptr);
    const std::string path = states.GetNarrowText();
    const std::string folder = path.substr(0, path.rfind('/'));
    struct Case {
        i32 bios;
        bool removed;
    };
    // The file is written anew in each round, so the case after 104 starts with a file again.
    // Selectors 0 and 1 must leave the P3B-F file in place.
    for (const Case c : {Case{0, false}, Case{104, true}, Case{1, false}}) {
        // The path is in single quotes so that spaces in the data folder's name do not split it; a
        // result of 0 means that both commands succeeded.
        ASSERT_EQ(std::system(("mkdir -p '" + folder + "' && head -c 260 /dev/zero > '" + path + "'").c_str()), 0);
        Machine m;
        m.pc->biosSelector = c.bios;
        CMenuItemBase* clear = m.At({kChipset, "#176"});
        ASSERT_NE(clear, nullptr);
        clear->Activate();
        EXPECT_EQ(!common::FileExists(states), c.removed) << c.bios;
    }
    // The last case leaves the file in place, so it is removed here.
    std::remove(path.c_str());
}

}  // namespace
