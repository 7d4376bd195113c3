// The window shell's screen kinds in a catalogue, without a display: the
// order handed over, the unavailable kind refused, fresh unattached
// instances, and the stored kind name read back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/window/gl_output.h"
#include "app/window/output_kinds.h"
#include "app/window/window_output.h"
#include "controller/machine_catalog.h"
#include "foundation/paths.h"
#include "framework/sound_output.h"

namespace {

emu::COutputKinds WindowKinds() {
    emu::COutputKinds kinds;
    kinds.sound.push_back(new emu::CSoundOutput);
    kinds.screen = emu::MakeWindowScreenKinds();
    return kinds;
}

TEST(WindowScreenKinds, OfferedInOrderWithoutNoDraw) {
    const std::vector<emu::CScreenSurface*> made = emu::MakeWindowScreenKinds();
    ASSERT_EQ(made.size(), 3u);
    const char* const names[] = {"WinGDI", "No Draw", "OpenGL"};
    const bool available[] = {true, false, true};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_STREQ(made[i]->GetName(), names[i]);
        EXPECT_EQ(made[i]->IsAvailable(), available[i]);
        delete made[i];
    }
    emu::CMachineCatalog catalog(WindowKinds());
    ASSERT_EQ(catalog.GetScreenKindCount(), 2);
    struct Case {
        const char* name;
        int kind;
    };
    const Case cases[] = {{"WinGDI", -1}, {"OpenGL", 1}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(cases[i].name);
        std::unique_ptr<emu::CScreenSurface> fresh(catalog.CreateScreenOutput(i));
        ASSERT_NE(fresh, nullptr);
        EXPECT_NE(fresh.get(), catalog.GetScreenOutputKind(i));
        EXPECT_STREQ(fresh->GetName(), cases[i].name);
        EXPECT_EQ(fresh->GetKind(), cases[i].kind);
        auto* window = dynamic_cast<emu::CWindowScreenOutput*>(fresh.get());
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->GetWindow(), 0u);
        EXPECT_EQ(fresh->GetWidth(), 0);
        EXPECT_FALSE(fresh->IsVSync(false));
    }
    EXPECT_EQ(catalog.CreateScreenOutput(2), nullptr);
}

// "EmuDefaultScreen" saved and read by a fresh catalogue: a kind's name
// selects it; the refused kind's name, or none that matches, the first.
TEST(WindowScreenKinds, StoredKindNameSelects) {
    const std::filesystem::path root =
        std::filesystem::path(::testing::TempDir()) / ("zan-kinds-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "prog");
    common::InitHostFoldersFrom(common::CPathString((root / "prog" / "zanat").string().c_str()),
                                common::CPathString((root / "share").string().c_str()));
    struct Case {
        const char* stored;
        int index;
        const char* name;
    };
    const Case cases[] = {{"OpenGL", 1, "OpenGL"}, {"WinGDI", 0, "WinGDI"}, {"No Draw", 0, "WinGDI"},
                          {"Direct3D", 0, "WinGDI"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        {
            emu::CMachineCatalog writer(WindowKinds());
            writer.emuDefaultScreen.Assign(c.stored, -1);
            ASSERT_TRUE(writer.SaveOptions());
        }
        emu::CMachineCatalog reader(WindowKinds());
        EXPECT_TRUE(reader.LoadOptions());
        EXPECT_EQ(reader.m_screenIndex, c.index);
        EXPECT_STREQ(reader.emuDefaultScreen.c_str(), c.name);
    }
    std::filesystem::remove_all(root);
}

}  // namespace
