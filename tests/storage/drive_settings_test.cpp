/*
 * Checks how the drive manager loads and saves its settings file: which slots receive a medium,
 * what becomes of latches and the remembered folder, and which stored entries survive a save.
 * Input files are written, and saved files read back, through registries that the tests bind key
 * by key, so an error shared by the manager's own load and save cannot hide. Each test starts with
 * two floppy slots, two hard-disk slots and one CD slot.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/file_stream.h"
#include "foundation/paths.h"
#include "foundation/settings.h"
#include "framework/drive_manager.h"
#include "tests/storage/storage_files.h"

namespace {

using emu::CDriveManager;
using emu::CDriveSlot;
using emu::DriveKind;
using storage_files::TempFolder;

// Writes a drive settings file with the given keys through a registry of
// its own, so the file does not come from the code under test.
struct Keys {
    // Pairs of key and value, with one list for each value type. A key left out here is absent
    // from the file, which the first load test relies on for fdd0Latch.
    std::vector<std::pair<std::string, std::string>> strings;
    std::vector<std::pair<std::string, bool>> flags;
    std::vector<std::pair<std::string, u8>> bytes;
};

void WriteSettings(const std::string& path, Keys keys) {
    common::CSettingsRegistry registry;
    // The registry is bound to addresses and reads the values at Save, so they must stay put until
    // then. Holding each value by its own pointer keeps its address fixed while the vectors grow.
    std::vector<std::unique_ptr<common::CPathString>> texts;
    std::vector<std::unique_ptr<bool>> flags;
    std::vector<std::unique_ptr<u8>> bytes;
    for (auto& [key, value] : keys.strings) {
        texts.push_back(std::make_unique<common::CPathString>(TempFolder::Wide(value)));
        registry.BindString(common::CNarrowString(key.c_str()), texts.back().get());
    }
    for (auto& [key, value] : keys.flags) {
        flags.push_back(std::make_unique<bool>(value));
        registry.BindBool(common::CNarrowString(key.c_str()), flags.back().get());
    }
    for (auto& [key, value] : keys.bytes) {
        bytes.push_back(std::make_unique<u8>(value));
        registry.BindUInt8(common::CNarrowString(key.c_str()), bytes.back().get());
    }
    common::CFileStream file;
    ASSERT_TRUE(file.Open(TempFolder::Wide(path), true));
    ASSERT_TRUE(registry.Save(&file, "ZANINI", nullptr));
    // Closed before returning, so the manager later opens a finished file.
    file.Close();
}

class DriveSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(manager.SetFloppyCount(2));
        ASSERT_TRUE(manager.SetHardDiskCount(2));
        ASSERT_TRUE(manager.SetCdCount(1));
        // Only the path is set here; no file exists until a test writes one.
        settings = files.root + "/pc.drv";
    }
    TempFolder files;
    CDriveManager manager;
    std::string settings;
};

TEST_F(DriveSettingsTest, LoadInsertsAndLatchesRemembered) {
    const std::string image = files.Image("a.img", 1474560);
    CDriveSlot* hd = manager.GetSlot(DriveKind::kHardDisk, 0);
    // Gives the slot a medium beforehand, so the test can tell a slot emptied by the load from one
    // that was never filled.
    ASSERT_TRUE(hd->Insert(TempFolder::Wide(files.Image("old.img", 512))));
    WriteSettings(settings, {{{"fdd0Path", image}, {"hdd0Path", files.root + "/gone.img"},
                              {"lastPath", files.root + "/deleted/"}},
                             {},
                             {}});
    // The load succeeds as a whole even though one remembered image and the remembered folder are
    // gone.
    EXPECT_TRUE(manager.LoadDriveSettings(TempFolder::Wide(settings)));
    CDriveSlot* fd = manager.GetSlot(DriveKind::kFloppy, 0);
    // fdd0Latch absent: inserted, then unlatched.
    EXPECT_TRUE(fd->IsInserted());
    EXPECT_FALSE(fd->latched);
    // A remembered path that is gone leaves the slot empty, the old medium out.
    EXPECT_FALSE(hd->IsInserted());
    // A deleted folder becomes the program's folder; the inserts moved nothing.
    EXPECT_EQ(manager.lastImageFolder.ToUtf8(), common::GetProgramFolder().ToUtf8());
}

TEST_F(DriveSettingsTest, SaveKeepsEntriesBeyondTheSlotsAndCapsMax) {
    // The manager has one CD slot, so the cdd1 keys belong to no slot, and cddMax is above the
    // slot count. Those values must pass through load and save unchanged, while fddMax comes back
    // as 8 instead of 200.
    WriteSettings(settings, {{{"cdd1Path", "/media/second.iso"}}, {{"cdd1Latch", true}}, {{"cddMax", 2}, {"fddMax", 200}}});
    manager.LoadDriveSettings(TempFolder::Wide(settings));
    const std::string image = files.Image("h.img", 4096);
    // Inserted after the load, so the hdd1 path and latch found in the file must come from the
    // live slot.
    ASSERT_TRUE(manager.GetSlot(DriveKind::kHardDisk, 1)->Insert(TempFolder::Wide(image)));
    ASSERT_TRUE(manager.SaveDriveSettings(TempFolder::Wide(settings)));
    // Read back with a registry of the test's own.
    common::CSettingsRegistry registry;
    common::CPathString cd1, hd1;
    // The variables start at false and 0, so the values expected below can only come from the
    // file.
    bool cd1Latch = false, hd1Latch = false;
    u8 cddMax = 0, fddMax = 0;
    registry.BindString(common::CNarrowString("cdd1Path"), &cd1);
    registry.BindBool(common::CNarrowString("cdd1Latch"), &cd1Latch);
    registry.BindString(common::CNarrowString("hdd1Path"), &hd1);
    registry.BindBool(common::CNarrowString("hdd1Latch"), &hd1Latch);
    registry.BindUInt8(common::CNarrowString("cddMax"), &cddMax);
    registry.BindUInt8(common::CNarrowString("fddMax"), &fddMax);
    common::CFileStream file;
    ASSERT_TRUE(file.OpenMode(TempFolder::Wide(settings), false));
    ASSERT_TRUE(registry.Load(&file, "ZANINI", nullptr));
    EXPECT_EQ(cddMax, 2);
    EXPECT_EQ(cd1.ToUtf8(), "/media/second.iso");
    EXPECT_TRUE(cd1Latch);
    EXPECT_EQ(fddMax, 8);
    EXPECT_EQ(hd1.ToUtf8(), image);
    EXPECT_TRUE(hd1Latch);
    // A finished save leaves no temporary file beside the settings.
    EXPECT_FALSE(std::filesystem::exists(settings + ".tmp"));
}

TEST_F(DriveSettingsTest, MissingFileResetsMirrorsOnly) {
    const std::string image = files.Image("a.img", 512);
    ASSERT_TRUE(manager.GetSlot(DriveKind::kFloppy, 1)->Insert(TempFolder::Wide(image)));
    // A path without a file and a default-constructed path both make the load fail, and neither
    // may disturb the inserted medium.
    EXPECT_FALSE(manager.LoadDriveSettings(TempFolder::Wide(files.root + "/none.drv")));
    EXPECT_FALSE(manager.LoadDriveSettings(common::CPathString()));
    EXPECT_TRUE(manager.GetSlot(DriveKind::kFloppy, 1)->IsInserted());
    // The group's max is 0 although two floppy slots exist, so it mirrors the stored setting and
    // is not the live slot count.
    EXPECT_EQ(manager.Group(DriveKind::kFloppy).max, 0);
    EXPECT_FALSE(manager.SaveDriveSettings(common::CPathString()));
}

}  // namespace
