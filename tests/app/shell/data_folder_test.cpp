// The window program's data folder: the user's data folder's "zanat"
// unless a portable marker sits beside the program; the options file, the
// settings, the states and the file chooser's first folder all follow it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/shell/data_folder.h"
#include "controller/machine_catalog.h"
#include "foundation/paths.h"
#include "framework/drive_manager.h"

namespace {

namespace fs = std::filesystem;

// Keeps and puts back an environment variable.
class CEnvironment {
public:
    explicit CEnvironment(const char* name) : name_(name) {
        const char* value = std::getenv(name);
        had_ = value != nullptr;
        if (had_) value_ = value;
    }
    ~CEnvironment() {
        if (had_) setenv(name_, value_.c_str(), 1);
        else unsetenv(name_);
    }
    void Set(const char* value) {
        if (value) setenv(name_, value, 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    bool had_ = false;
    std::string value_;
};

common::CPathString Path(const std::string& s) {
    common::CPathString p;
    p.AssignUtf8(s.c_str());
    return p;
}

}  // namespace

TEST(DataFolder, UserDataFolderUnlessPortable) {
    const fs::path root = fs::path(::testing::TempDir()) / ("data-folder-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const std::string bin = (root / "build" / "runner").string() + "/";
    const std::string home = (root / "home").string();
    fs::create_directories(bin);
    fs::create_directories(home);
    const common::CPathString keptFolder = common::GetProgramFolder();
    CEnvironment xdg("XDG_DATA_HOME"), homeVariable("HOME");
    homeVariable.Set(home.c_str());
    struct Row {
        const char* what;
        bool portable;
        std::string xdgValue;  // "-": unset
        std::string folder;
    } const rows[] = {
        {"XDG_DATA_HOME", false, (root / "xdg").string(), (root / "xdg" / "zanat").string() + "/"},
        {"no XDG_DATA_HOME", false, "-", home + "/.local/share/zanat/"},
        // Relative values are no XDG value.
        {"relative XDG_DATA_HOME", false, "rel", home + "/.local/share/zanat/"},
        {"portable marker", true, (root / "xdg2").string(), bin},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove(fs::path(bin) / emu::kPortableMarker);
        if (r.portable) std::ofstream(fs::path(bin) / emu::kPortableMarker);
        xdg.Set(r.xdgValue == "-" ? nullptr : r.xdgValue.c_str());
        common::InitHostFoldersFrom(Path(bin + "zanat"), Path((root / "unused").string()));
        EXPECT_EQ(emu::SelectDataFolder(), r.folder);
        EXPECT_EQ(common::GetProgramFolder().ToUtf8(), r.folder);
        EXPECT_TRUE(fs::is_directory(r.folder));
        EXPECT_EQ(common::GetProgramName().ToUtf8(), "zanat");
        // The options file, the settings' and states' folder and the
        // chooser's first folder: all in the one folder.
        emu::CMachineCatalog catalog;
        EXPECT_EQ(catalog.GetOptionsPath(true).ToUtf8(), r.folder + "zanat.ini");
        EXPECT_EQ(common::GetDataFolder(common::CPathString(u"ZANVorluEmu"), false).ToUtf8(), r.folder);
        emu::CDriveManager drives;
        drives.LoadDriveSettings(common::CWideString());
        EXPECT_EQ(drives.lastImageFolder.ToUtf8(), r.folder);
        // Nothing made in the folder not chosen.
        EXPECT_FALSE(fs::exists(r.portable ? root / "xdg2" : fs::path(bin) / "zanat.ini"));
    }
    // Back to the folder the suite runs in.
    common::CWideString folder(keptFolder);
    common::SetProgramFolder(folder, common::CWideString(), false);
    fs::remove_all(root);
}
