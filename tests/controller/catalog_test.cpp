// The machine catalogue: its models and output kinds, which model and kinds
// a new controller gets, what a failed creation leaves behind, output
// selection and the replacement of a controller's machine.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "controller/emulation_controller.h"
#include "controller/machine_catalog.h"
#include "foundation/paths.h"
#include "framework/computer.h"
#include "framework/screen_surface.h"
#include "framework/sound_output.h"

namespace {

namespace fs = std::filesystem;

// Live objects of each fake kind, so a test sees what a failure left.
int g_machines = 0;
int g_sounds = 0;
int g_screens = 0;

// Stands in for a real machine model, both as the catalogue's prototype and as the machine a
// controller runs. The constructor and destructor keep g_machines equal to the live objects. The
// base destructor is virtual, as the override proves, so deleting through an emu::CComputer
// pointer lowers the count too.
class FakeMachine : public emu::CComputer {
public:
    explicit FakeMachine(const char* id, bool makesMore = true) : id_(id), makesMore_(makesMore) { ++g_machines; }
    ~FakeMachine() override { --g_machines; }
    // With makesMore_ false this returns null, which is how a test gets a model that cannot make a
    // machine. The caller owns the returned object, and a machine made here can itself make more.
    emu::CComputer* CreateNew() override { return makesMore_ ? new FakeMachine(id_) : nullptr; }
    const char* GetTypeId() override { return id_; }
    // Only the pointer is kept, so the text must outlive the object; the tests pass string
    // literals.
    const char* id_;
    bool makesMore_;
};

// A sound kind whose CreateNew can be made to fail. Unlike the machine and screen fakes, it hands
// its copy over in a unique_ptr, as the base interface demands.
class FakeSound : public emu::CSoundOutput {
public:
    FakeSound(const char* name, bool makesMore) : name_(name), makesMore_(makesMore) { ++g_sounds; }
    ~FakeSound() override { --g_sounds; }
    std::unique_ptr<emu::CSoundOutput> CreateNew() override {
        if (!makesMore_) return nullptr;
        return std::make_unique<FakeSound>(name_, true);
    }
    const char* GetName() override { return name_; }
    const char* name_;
    bool makesMore_;
};

// A screen kind with two separate switches: available_ is what IsAvailable reports when the
// catalogue takes the kinds in, and makesMore_ decides whether CreateNew succeeds later.
class FakeScreen : public emu::CScreenSurface {
public:
    FakeScreen(const char* name, bool available, bool makesMore = true)
        : name_(name), available_(available), makesMore_(makesMore) {
        ++g_screens;
    }
    ~FakeScreen() override { --g_screens; }
    emu::CScreenSurface* CreateNew() override {
        // The copy inherits available_ but not makesMore_, which falls back to true: only the
        // prototype refuses.
        return makesMore_ ? new FakeScreen(name_, available_) : nullptr;
    }
    bool IsAvailable() override { return available_; }
    const char* GetName() override { return name_; }
    const char* name_;
    bool available_;
    bool makesMore_;
};

// The window shell's kinds: three sound kinds, and the no-draw kind
// between the two screen kinds, which is not available.
emu::COutputKinds ShellKinds(bool soundMakes = true, bool screenMakes = true) {
    emu::COutputKinds kinds;
    // Each call makes new objects, so two catalogues never share a kind and the counters can be
    // read per catalogue.
    kinds.sound = {new FakeSound("No Sound", soundMakes), new FakeSound("WaveSound", soundMakes),
                   new FakeSound("DirectSound", soundMakes)};
    // The no-draw kind sits in the middle on purpose: dropping it must move OpenGL from index 2
    // here to index 1 in the catalogue, which dropping the last entry would not show.
    kinds.screen = {new FakeScreen("WinGDI", true, screenMakes), new FakeScreen("No Draw", false),
                    new FakeScreen("OpenGL", true, screenMakes)};
    return kinds;
}

// Gives each test an empty folder and zeroed counters. The tests build their catalogue as a local,
// so it and its controllers are destroyed before TearDown deletes the folder.
class Catalog : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side apart. Tests within one process
        // share the path, hence the removal before the folder is made again.
        root_ = fs::path(::testing::TempDir()) / ("catalog-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
        // Settings files of the machines stay in the test's folder.
        common::InitHostFoldersFrom(common::CWideString((root_ / "zanat").string().c_str()),
                                    common::CWideString((root_ / "home").string().c_str()));
        // Several tests compare the counters with absolute numbers, so an object left over from an
        // earlier test must not carry into the next one.
        g_machines = g_sounds = g_screens = 0;
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

TEST_F(Catalog, OutputKindsKeepTheirOrderWithoutTheUnavailableOne) {
    emu::CMachineCatalog catalog(ShellKinds());
    // The no-draw kind was deleted at once.
    EXPECT_EQ(g_screens, 2);
    ASSERT_NE(catalog.GetScreenOutputKind(0), nullptr);
    ASSERT_NE(catalog.GetScreenOutputKind(1), nullptr);
    EXPECT_STREQ(catalog.GetScreenOutputKind(0)->GetName(), "WinGDI");
    EXPECT_STREQ(catalog.GetScreenOutputKind(1)->GetName(), "OpenGL");
    // Three kinds went in and two remain, so 2 is already past the end. An index outside the list
    // gives null, on either side.
    EXPECT_EQ(catalog.GetScreenOutputKind(2), nullptr);
    EXPECT_EQ(catalog.GetScreenOutputKind(-1), nullptr);
    EXPECT_STREQ(catalog.GetSoundOutputKind(0)->GetName(), "No Sound");
    EXPECT_STREQ(catalog.GetSoundOutputKind(2)->GetName(), "DirectSound");
    EXPECT_EQ(catalog.GetSoundOutputKind(3), nullptr);
    // The catalogue brings the PC/AT model itself as index 0, which is why a model added by the
    // other tests gets index 1.
    ASSERT_EQ(catalog.GetModelCount(), 1);
    EXPECT_STREQ(catalog.GetModel(0)->GetTypeId(), "pc_at");
    EXPECT_EQ(catalog.GetModel(1), nullptr);
    EXPECT_STREQ(catalog.m_titleSuffix.c_str(), "/AT x64");
    EXPECT_EQ(catalog.CreateScreenOutput(5), nullptr);
    // CreateScreenOutput returns a raw pointer that the caller must delete; the unique_ptr does so
    // here.
    std::unique_ptr<emu::CScreenSurface> made(catalog.CreateScreenOutput(1));
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->GetName(), "OpenGL");
}

TEST_F(Catalog, HeadlessKindsAreTheSilentOutputAndAMemorySurface) {
    emu::CMachineCatalog catalog;
    ASSERT_EQ(catalog.GetSoundKindCount(), 1);
    ASSERT_EQ(catalog.GetScreenKindCount(), 1);
    EXPECT_STREQ(catalog.GetSoundOutputKind(0)->GetName(), "No Sound");
    std::unique_ptr<emu::CScreenSurface> surface(catalog.CreateScreenOutput(0));
    ASSERT_NE(surface, nullptr);
    // A memory surface takes a size and keeps pixels.
    EXPECT_TRUE(surface->SetSize(640, 480, false));
    EXPECT_NE(surface->GetPixels(), nullptr);
}

TEST_F(Catalog, SelectingAnOutputKind) {
    emu::CMachineCatalog catalog(ShellKinds());
    catalog.SelectScreenOutput(1);
    EXPECT_EQ(catalog.m_screenIndex, 1);
    EXPECT_STREQ(catalog.emuDefaultScreen.c_str(), "OpenGL");
    // An index past the end leaves the selected index alone but clears the stored name, so
    // afterwards the two no longer agree. The sound selection below behaves the same way for -1.
    catalog.SelectScreenOutput(7);
    EXPECT_EQ(catalog.m_screenIndex, 1);
    EXPECT_TRUE(catalog.emuDefaultScreen.IsEmpty());
    catalog.SelectSoundOutput(2);
    EXPECT_EQ(catalog.m_soundIndex, 2);
    EXPECT_STREQ(catalog.emuDefaultSound.c_str(), "DirectSound");
    catalog.SelectSoundOutput(-1);
    EXPECT_EQ(catalog.m_soundIndex, 2);
    EXPECT_TRUE(catalog.emuDefaultSound.IsEmpty());
}

TEST_F(Catalog, ModelsThatMakeNoMachineAreNotListed) {
    emu::CMachineCatalog catalog(ShellKinds());
    // AddModel tries the prototype by asking it for a machine. This one returns null, so it is not
    // listed and is deleted; the final count of 1 covers the "fake" prototype alone.
    catalog.AddModel(new FakeMachine("barren", false));
    EXPECT_EQ(catalog.GetModelCount(), 1);
    catalog.AddModel(new FakeMachine("fake"));
    ASSERT_EQ(catalog.GetModelCount(), 2);
    // Only the prototypes stay; the trial machines are gone.
    EXPECT_EQ(g_machines, 1);
    catalog.SetDefaultConfig(1);
    EXPECT_STREQ(catalog.emuDefaultConfig.c_str(), "fake");
    catalog.SetDefaultConfig(2);
    EXPECT_TRUE(catalog.emuDefaultConfig.IsEmpty());
}

TEST_F(Catalog, TheDefaultModelComesFromTheOption) {
    struct Case {
        const char* option;
        int index;
        int wantModel;
        const char* wantConfig;
    };
    // Index -1 means the option chooses: "fake" finds model 1, and a name that matches no model
    // falls back to model 0. An index of 0 or more wins over the option, so in the last row
    // "pc_at" with index 1 gives model 1. In each case the option is then rewritten to the id of
    // the model used.
    const Case cases[] = {
        {"fake", -1, 1, "fake"},
        {"pc_at", -1, 0, "pc_at"},
        {"no such model", -1, 0, "pc_at"},
        {"", -1, 0, "pc_at"},
        {"pc_at", 1, 1, "fake"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        emu::CMachineCatalog catalog(ShellKinds());
        catalog.AddModel(new FakeMachine("fake"));
        catalog.emuDefaultConfig.Assign(c.option, -1);
        catalog.emuFastInit = true;
        // Selects a kind other than the first, so that the screen check below cannot pass on a
        // controller that merely takes index 0.
        catalog.SelectScreenOutput(1);
        emu::CEmulationController* controller = catalog.CreateController(c.index);
        ASSERT_NE(controller, nullptr);
        EXPECT_EQ(controller->m_modelIndex.load(), c.wantModel);
        EXPECT_STREQ(controller->GetMachine()->GetTypeId(), c.wantConfig);
        EXPECT_STREQ(catalog.emuDefaultConfig.c_str(), c.wantConfig);
        EXPECT_EQ(controller->m_fastInit, 1);
        EXPECT_TRUE(controller->IsActive());
        EXPECT_STREQ(controller->GetScreen()->GetName(), "OpenGL");
        ASSERT_EQ(catalog.GetControllers().size(), 1u);
        EXPECT_EQ(catalog.GetControllers()[0], controller);
    }
    // The catalogues lived inside the loop body and no test code removed their controllers, so
    // zero here shows that a catalogue destroys its controllers with itself.
    EXPECT_EQ(emu::CEmulationController::GetLiveCount(), 0);
}

TEST_F(Catalog, AFailedCreationLeavesNothing) {
    struct Case {
        const char* what;
        bool soundMakes, screenMakes;
        int index;
    };
    // The catalogue holds models 0 and 1, so index 5 fails on the model. The two rows with -1
    // reach "fake" through the option and fail on an output. The last row asks for the PC/AT,
    // which g_machines does not count; there the live controller count and the unchanged option
    // carry the check, since a success would have written "pc_at".
    const Case cases[] = {
        {"index past the models", true, true, 5},
        {"no sound output", false, true, -1},
        {"no screen output", true, false, -1},
        {"no screen output, PC/AT", true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        emu::CMachineCatalog catalog(ShellKinds(c.soundMakes, c.screenMakes));
        catalog.AddModel(new FakeMachine("fake"));
        catalog.emuDefaultConfig.Assign("fake", -1);
        // Taken after the catalogue is filled, so the prototypes are part of the baseline and only
        // what CreateController leaves behind can change the numbers.
        const int machines = g_machines, sounds = g_sounds, screens = g_screens;
        EXPECT_EQ(catalog.CreateController(c.index), nullptr);
        EXPECT_TRUE(catalog.GetControllers().empty());
        EXPECT_EQ(g_machines, machines);
        EXPECT_EQ(g_sounds, sounds);
        EXPECT_EQ(g_screens, screens);
        EXPECT_EQ(emu::CEmulationController::GetLiveCount(), 0);
        // The option keeps its name: no controller recorded a model.
        EXPECT_STREQ(catalog.emuDefaultConfig.c_str(), "fake");
    }
}

TEST_F(Catalog, RemovingAControllerDestroysItListedOrNot) {
    emu::CMachineCatalog catalog(ShellKinds());
    catalog.AddModel(new FakeMachine("fake"));
    emu::CEmulationController* listed = catalog.CreateController(1);
    ASSERT_NE(listed, nullptr);
    // One the catalogue never listed, without a thread.
    auto* stray = new emu::CEmulationController(&catalog, new FakeMachine("fake"), new FakeScreen("WinGDI", true),
                                                nullptr, nullptr);
    // The live count includes controllers the catalogue does not list, so it can show the stray
    // one going while the list keeps its single entry.
    EXPECT_EQ(emu::CEmulationController::GetLiveCount(), 2);
    catalog.RemoveController(stray);
    EXPECT_EQ(emu::CEmulationController::GetLiveCount(), 1);
    ASSERT_EQ(catalog.GetControllers().size(), 1u);
    // Null is accepted and removes nothing: the listed controller is still there to be removed on
    // the next line.
    catalog.RemoveController(nullptr);
    catalog.RemoveController(listed);
    EXPECT_TRUE(catalog.GetControllers().empty());
    EXPECT_EQ(emu::CEmulationController::GetLiveCount(), 0);
    // Prototype only.
    EXPECT_EQ(g_machines, 1);
}

TEST_F(Catalog, SelectMachineReplacesTheMachineOrMakesAController) {
    emu::CMachineCatalog catalog(ShellKinds());
    catalog.AddModel(new FakeMachine("fake"));
    emu::CEmulationController* controller = nullptr;
    // With a null controller SelectMachine makes one and stores it in the caller's variable; with
    // an existing one it keeps the controller and swaps its machine.
    ASSERT_TRUE(catalog.SelectMachine(controller, 1));
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->m_modelIndex.load(), 1);
    EXPECT_FALSE(catalog.SelectMachine(controller, 2));
    // Here -1 is simply refused; it does not stand for the default model as it does in
    // CreateController.
    EXPECT_FALSE(catalog.SelectMachine(controller, -1));
    // Choosing the same model again must still give a new machine. The old pointer serves only as
    // an address to compare, and the comparison relies on the new machine being made while the old
    // one still occupies its memory.
    emu::CComputer* before = controller->GetMachine();
    ASSERT_TRUE(catalog.SelectMachine(controller, 1));
    EXPECT_NE(controller->GetMachine(), before);
    EXPECT_STREQ(controller->GetMachine()->GetTypeId(), "fake");
    EXPECT_EQ(catalog.GetControllers().size(), 1u);
}

TEST_F(Catalog, SelectMachineStopsARunFirst) {
    // Model 0 is the real PC/AT, which needs a firmware image to start, and this test installs
    // none of its own.
    if (!fs::exists("/usr/share/seabios/bios.bin")) GTEST_SKIP() << "needs Debian's seabios package";
    emu::CMachineCatalog catalog(ShellKinds());
    catalog.AddModel(new FakeMachine("fake"));
    emu::CEmulationController* controller = catalog.CreateController(0);
    ASSERT_NE(controller, nullptr);
    ASSERT_TRUE(controller->StartEmulation(false, false));
    // Without a run that has really begun, the check after SelectMachine would pass even if
    // nothing had been stopped.
    ASSERT_TRUE(controller->IsMachineRunning());
    ASSERT_TRUE(catalog.SelectMachine(controller, 1));
    EXPECT_FALSE(controller->IsMachineRunning());
    EXPECT_STREQ(controller->GetMachine()->GetTypeId(), "fake");
    EXPECT_EQ(controller->m_modelIndex.load(), 1);
}

TEST_F(Catalog, TheConsoleFollowsTheDuplicateLineOption) {
    emu::CMachineCatalog catalog(ShellKinds());
    catalog.AddModel(new FakeMachine("fake"));
    emu::CEmulationController* controller = catalog.CreateController(1);
    ASSERT_NE(controller, nullptr);
    EXPECT_TRUE(controller->GetConsole().GetIgnoreEqualLines());
    // The option changes in the catalogue; the next menu rebuild reads it.
    catalog.dbgIgnoreConsoleDupStr = false;
    controller->RebuildDeviceMenus();
    EXPECT_FALSE(controller->GetConsole().GetIgnoreEqualLines());
    // Switching back shows that the rebuild copies the option's value in both directions and does
    // not merely clear the console's flag.
    catalog.dbgIgnoreConsoleDupStr = true;
    controller->RebuildDeviceMenus();
    EXPECT_TRUE(controller->GetConsole().GetIgnoreEqualLines());
}

}  // namespace
