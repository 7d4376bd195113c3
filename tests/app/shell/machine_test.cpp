// The Computer menu's model entries on a catalogue of two models: a switch
// while stopped, refusals while running, the current model again, an entry
// past the model count, and a window without a controller.
#include <algorithm>
#include <vector>

#include "controller/emulation_controller.h"
#include "foundation/menu.h"
#include "machine/pc_at_computer.h"
#include "shell.h"

using namespace emu;
using namespace emu::test;

namespace {

// A second model for the catalogue: the PC/AT under its own name and files.
class CSecondModel : public CPcAtComputer {
public:
    CSecondModel() { SetName("Second AT"); }
    CComputer* CreateNew() override { return new CSecondModel; }
    const char* GetTypeId() override { return "second_at"; }
    const char* GetTypeId2() override { return "second_at"; }
    const char* GetTypeId3() override { return "second_at"; }
};

bool Click(gui::CMenuEntry* item) { return item->parent->ClickItem(item->position); }

void Collect(common::CMenuItemBase* node, std::vector<uintptr_t>* out) {
    for (int i = 0; node && i < node->GetChildCount(); ++i) {
        out->push_back(reinterpret_cast<uintptr_t>(node->GetChild(i)));
        Collect(node->GetChild(i), out);
    }
}

void Tagged(gui::CMenuEntry* entry, std::vector<gui::CMenuEntry*>* out) {
    for (int i = 0; i < entry->GetChildCount(); ++i) {
        if (entry->GetChild(i)->tag) out->push_back(entry->GetChild(i));
        Tagged(entry->GetChild(i), out);
    }
}

}  // namespace

class ShellMachines : public Shell {
protected:
    void SetUp() override {
        Shell::SetUp();
        if (IsSkipped()) return;
        common::CLanguageTable::SetCurrentLanguage(0);
        auto* prepared = new CMainWindow(0, 0, 800, 600, 0);
        prepared->GetCatalog().AddModel(new CSecondModel);
        ASSERT_TRUE(Open(prepared));
        for (int i = 0; i < menu->m_computerMenu->GetChildCount(); ++i) {
            gui::CMenuEntry* e = menu->m_computerMenu->GetChild(i);
            if (e->tag == 0 && !e->separator) models.push_back(e);
        }
        ASSERT_EQ(models.size(), 2u);
    }

    // The mirrored entries, each pointing into the controller's tree.
    int MirroredIntoTree() {
        CEmulationController* c = window->GetController();
        if (!c) return -1;
        std::vector<uintptr_t> tree;
        for (int kind : CEmulationController::kMenuKinds) Collect(c->GetDeviceMenuByKind(kind), &tree);
        std::vector<gui::CMenuEntry*> mirrored;
        Tagged(menu, &mirrored);
        for (gui::CMenuEntry* e : mirrored)
            if (std::find(tree.begin(), tree.end(), e->tag) == tree.end()) return -1;
        return static_cast<int>(mirrored.size());
    }

    void ExpectChecked(int model) {
        for (int i = 0; i < 2; ++i) EXPECT_EQ(models[i]->checked != 0, i == model) << i;
    }

    std::vector<gui::CMenuEntry*> models;
};

TEST_F(ShellMachines, SwitchWhileStoppedRebuildsTheMachineMenus) {
    CEmulationController* c = window->GetController();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(window->m_currentModel, 0);
    ExpectChecked(0);
    EXPECT_TRUE(models[0]->enabled);
    EXPECT_TRUE(models[1]->enabled);
    const common::CWideString titleBefore = window->GetTitle();

    // The current model again: nothing is rebuilt.
    CComputer* machine = c->GetMachine();
    std::vector<gui::CMenuEntry*> before;
    Tagged(menu, &before);
    EXPECT_TRUE(Click(models[0]));
    std::vector<gui::CMenuEntry*> after;
    Tagged(menu, &after);
    EXPECT_EQ(before, after);
    EXPECT_EQ(c->GetMachine(), machine);
    EXPECT_TRUE(window->m_startButton->IsEnabled(false));

    // While running every model entry is disabled and a stale click refused.
    ASSERT_TRUE(Click(menu->m_startItem));
    ASSERT_TRUE(c->IsMachineRunning());
    for (gui::CMenuEntry* e : models) EXPECT_FALSE(e->enabled);
    EXPECT_FALSE(Click(models[1]));
    EXPECT_EQ(c->GetMachine(), machine);
    EXPECT_TRUE(c->IsMachineRunning());
    EXPECT_EQ(window->m_currentModel, 0);
    ASSERT_TRUE(Click(menu->m_stopItem));

    // Stopped: the second model.
    EXPECT_TRUE(Click(models[1]));
    EXPECT_EQ(window->GetController(), c);
    EXPECT_EQ(window->m_currentModel, 1);
    ASSERT_NE(c->GetMachine(), nullptr);
    EXPECT_EQ(Utf8(c->GetMachine()->GetWideName()), "Second AT");
    EXPECT_FALSE(c->IsMachineRunning());
    ExpectChecked(1);
    EXPECT_FALSE(window->m_machineChangeInProgress);
    // Start is offered, but its button waits for the next toolbar update.
    EXPECT_TRUE(menu->m_startItem->enabled);
    EXPECT_FALSE(window->m_startButton->IsEnabled(false));
    window->UpdateToolbar();
    EXPECT_TRUE(window->m_startButton->IsEnabled(false));
    EXPECT_GT(MirroredIntoTree(), 0);
    // The catalogue's title, then the status naming the model.
    EXPECT_EQ(Utf8(titleBefore).rfind("ZAN/AT x64 Emulator - PC/AT ", 0), 0u) << Utf8(titleBefore);
    EXPECT_EQ(Utf8(window->GetTitle()).rfind("ZAN/AT x64 Emulator - Second AT ", 0), 0u) << Utf8(window->GetTitle());

    // And back.
    EXPECT_TRUE(Click(models[0]));
    EXPECT_EQ(window->m_currentModel, 0);
    EXPECT_EQ(Utf8(c->GetMachine()->GetWideName()), "PC/AT");
    ExpectChecked(0);
    EXPECT_GT(MirroredIntoTree(), 0);
    EXPECT_EQ(CEmulationController::GetLiveCount(), 1);
}

// An entry left from a larger catalogue: disabled, keeps its state, does
// nothing.
TEST_F(ShellMachines, EntryPastTheModelCountDoesNothing) {
    CEmulationController* c = window->GetController();
    CComputer* machine = c->GetMachine();
    gui::CMenuEntry* stale = models[1];
    for (int value : {2, 5, 1023}) {
        SCOPED_TRACE(value);
        stale->userValue = value;
        stale->enabled = 0;
        stale->checked = 1;
        EXPECT_FALSE(stale->parent->UpdateAt(stale->position));
        EXPECT_FALSE(stale->enabled);
        EXPECT_TRUE(stale->checked);
        EXPECT_FALSE(Click(stale));
        EXPECT_EQ(c->GetMachine(), machine);
        EXPECT_EQ(window->m_currentModel, 0);
    }
}

// Bits 10-15 name a submodel; no machine here has one, so an entry for
// submodel 3 of the current model is never checked: (3 << 10) | 0 = 3072.
TEST_F(ShellMachines, SubmodelEntryIsNotTheCurrentOne) {
    gui::CMenuEntry* e = models[1];
    e->userValue = 3072;
    EXPECT_TRUE(e->parent->UpdateAt(e->position));
    EXPECT_TRUE(e->enabled);
    EXPECT_FALSE(e->checked);
    e->userValue = 0;
    EXPECT_TRUE(e->parent->UpdateAt(e->position));
    EXPECT_TRUE(e->checked);
}

// Without a controller the command makes one, and it is the window's: wired
// to the display area, its device entries in the menus, removed on close.
TEST_F(ShellMachines, SwitchWithoutControllerGivesTheWindowOne) {
    menu->RebuildDeviceMenus(false, true);
    window->GetCatalog().RemoveController(window->m_controller);
    window->m_controller = nullptr;
    menu->UpdateAll();
    ASSERT_EQ(CEmulationController::GetLiveCount(), 0);
    // Enabled: nothing runs.
    EXPECT_TRUE(models[1]->enabled);
    EXPECT_TRUE(Click(models[1]));
    CEmulationController* c = window->GetController();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(CEmulationController::GetLiveCount(), 1);
    EXPECT_EQ(window->GetCatalog().GetControllers().size(), 1u);
    EXPECT_EQ(window->m_currentModel, 1);
    ExpectChecked(1);
    EXPECT_EQ(c->GetWindowHandle(), window->m_displayArea->GetHandle());
    EXPECT_NE(c->GetWindowHandle(), 0u);
    EXPECT_GT(MirroredIntoTree(), 0);
    // It runs from the window's own Start.
    EXPECT_TRUE(Click(menu->m_startItem));
    EXPECT_TRUE(c->IsMachineRunning());
    EXPECT_TRUE(Click(menu->m_stopItem));
    Close();
    EXPECT_EQ(CEmulationController::GetLiveCount(), 0);
}
