/*
 * Checks what the drive manager saves and what it accepts back. Each test builds a machine with a
 * fixed set of slots, inserts images, saves the manager's own section to bytes, then disturbs the
 * slots, the files or the bytes before loading. Comparing a second save with the first is the main
 * measure: it shows that a good load restores the saved state and that a refused one leaves the
 * machine as it was. Errors about media are looked up in the fixture's console output.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "framework/drive_manager.h"
#include "tests/devices/device_fixture.h"
#include "tests/storage/storage_files.h"

namespace {

using device_fixture::Bytes;
using device_fixture::CDeviceFixture;
using emu::CDriveManager;
using emu::CDriveSlot;
using emu::DriveKind;
using storage_files::TempFolder;

// A whole number of 512-byte sectors, 20808 of them. The error text and the POS bytes in the tests
// below are derived from this value, so they must change with it.
constexpr u64 kSmallDisk = 10653696;

// A machine with the PC's slots: 2 floppies, 2 hard disks, 1 CD.
struct Machine {
    // The manager belongs to the fixture's machine; drives only points at it. Slot counts are set
    // before anything is saved or loaded, and both sides of a load must have the same ones.
    Machine() {
        drives = fixture.machine.GetDriveManager();
        drives->SetFloppyCount(2);
        drives->SetHardDiskCount(2);
        drives->SetCdCount(1);
    }
    CDriveSlot* Slot(DriveKind kind, int i) { return drives->GetSlot(kind, i); }
    Bytes Save() { return CDeviceFixture::SaveOwn(drives); }
    bool Load(const Bytes& bytes) { return CDeviceFixture::LoadOwn(drives, bytes); }

    CDeviceFixture fixture;
    CDriveManager* drives = nullptr;
};

TEST(DriveStateTest, SameMediaLoadBackToTheSameBytes) {
    TempFolder files;
    Machine m;
    ASSERT_TRUE(m.Slot(DriveKind::kHardDisk, 0)->Insert(TempFolder::Wide(files.Image("d.img", kSmallDisk))));
    ASSERT_TRUE(m.Slot(DriveKind::kFloppy, 1)->Insert(TempFolder::Wide(files.Image("f.img", 1474560))));
    // An insert leaves the latch closed, so opening it puts a value in the state that a plain
    // re-insert would not give back.
    m.Slot(DriveKind::kFloppy, 1)->SetLatch(false);
    u8 b[16];
    // The data is not looked at; the read is there to move the stream position to 4096 + 16 =
    // 4112, which the load has to restore.
    m.Slot(DriveKind::kHardDisk, 0)->stream.ReadAt(b, 4096, 16);
    const Bytes first = m.Save();
    m.Slot(DriveKind::kHardDisk, 0)->stream.Seek(0);
    // Changed after the save and kept by the load. As the second save still equals the first, this
    // folder is not part of the saved bytes.
    m.drives->lastImageFolder = common::CPathString("/kept/");
    ASSERT_TRUE(m.Load(first));
    EXPECT_EQ(m.Save(), first);
    // The stream position came back; the folders did not move.
    EXPECT_EQ(m.Slot(DriveKind::kHardDisk, 0)->stream.GetPosition(), 4096 + 16);
    EXPECT_EQ(m.drives->lastImageFolder.ToUtf8(), "/kept/");
    EXPECT_FALSE(m.Slot(DriveKind::kFloppy, 1)->latched);
}

// A load gives each slot the read flag it was saved with: setting every
// flag instead would make the next save differ from the loaded state for a
// slot saved idle, so save, load, save would not give the same bytes.
TEST(DriveStateTest, ReadActivityComesBackAsSaved) {
    TempFolder files;
    Machine m;
    ASSERT_TRUE(m.Slot(DriveKind::kFloppy, 0)->Insert(TempFolder::Wide(files.Image("f.img", 1474560))));
    // Inserting may have set flags, so they are cleared to leave floppy 0 as the single active
    // slot in the state.
    m.drives->ClearActivity();
    m.Slot(DriveKind::kFloppy, 0)->readActivity = true;
    const Bytes first = m.Save();
    // Both directions are disturbed: the load has to set the flag cleared here and clear the one
    // set on hard disk 1.
    m.Slot(DriveKind::kFloppy, 0)->readActivity = false;
    m.Slot(DriveKind::kHardDisk, 1)->readActivity = true;
    ASSERT_TRUE(m.Load(first));
    EXPECT_TRUE(m.Slot(DriveKind::kFloppy, 0)->readActivity);
    EXPECT_FALSE(m.Slot(DriveKind::kFloppy, 1)->readActivity);
    EXPECT_FALSE(m.Slot(DriveKind::kHardDisk, 1)->readActivity);
    EXPECT_EQ(m.Save(), first);
}

TEST(DriveStateTest, GrownImageIsRefusedWithItsSavedSize) {
    TempFolder files;
    const std::string path = files.Image("d.img", kSmallDisk);
    Bytes saved;
    {
        // The inner scope destroys this machine, and with it its hold on the image, before the
        // file is resized.
        Machine a;
        ASSERT_TRUE(a.Slot(DriveKind::kHardDisk, 0)->Insert(TempFolder::Wide(path)));
        saved = a.Save();
    }
    // Grows the file by one sector to 10654208 bytes. The message expected below names the saved
    // size, not this new one.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(kSmallDisk + 512)), 0);
    struct Case {
        const char* name;
        bool inserted;  // the slot holds the grown image before the load
    } cases[] = {{"same path inserted", true}, {"re-inserted from the state", false}};
    // The size check must hold on both routes: when the slot already has the file open, and when
    // the load opens it from the saved path.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine b;
        if (c.inserted) {
            ASSERT_TRUE(b.Slot(DriveKind::kHardDisk, 0)->Insert(TempFolder::Wide(path)));
        }
        EXPECT_FALSE(b.Load(saved));
        const std::string line = "[HDD_0 ERROR] Incorrect file \"" + path + "\" size (need 10653696)!";
        EXPECT_TRUE(b.fixture.ConsoleHas(line.c_str())) << line;
    }
}

TEST(DriveStateTest, MediaFromTheStateOpenReadOnly) {
    TempFolder files;
    const std::string path = files.Image("d.img", kSmallDisk);
    const std::string other = files.Image("o.img", 4096);
    Bytes saved;
    {
        Machine a;
        ASSERT_TRUE(a.Slot(DriveKind::kHardDisk, 0)->Insert(TempFolder::Wide(path)));
        saved = a.Save();
    }
    {
        Machine b;
        // A slot holding another image and a floppy the state has empty.
        ASSERT_TRUE(b.Slot(DriveKind::kHardDisk, 0)->Insert(TempFolder::Wide(other)));
        ASSERT_TRUE(b.Slot(DriveKind::kFloppy, 0)->Insert(TempFolder::Wide(other)));
        // Loading makes the slots match the state: hard disk 0 gives up the other image for the
        // saved one, and floppy 0, empty in the state, is ejected.
        ASSERT_TRUE(b.Load(saved));
        CDriveSlot* disk = b.Slot(DriveKind::kHardDisk, 0);
        EXPECT_EQ(disk->path.ToUtf8(), path);
        EXPECT_TRUE(disk->stream.IsReadOnly());
        EXPECT_FALSE(disk->stream.CanWrite());
        const u8 byte = 0x77;
        // The read-only stream reports zero bytes written instead of changing the image.
        EXPECT_EQ(disk->stream.WriteAt(&byte, 0, 1), 0);
        EXPECT_TRUE(b.fixture.ConsoleHas(path.c_str()));
        EXPECT_FALSE(b.Slot(DriveKind::kFloppy, 0)->IsInserted());
    }
    // A missing medium is reported by its saved path.
    std::filesystem::remove(path);
    // A new machine with empty slots, so the load has to open the path, which no longer exists.
    Machine c;
    EXPECT_FALSE(c.Load(saved));
    const std::string line = "[HDD_0 ERROR] Can not load file \"" + path + "\"!";
    EXPECT_TRUE(c.fixture.ConsoleHas(line.c_str())) << line;
}

// Finds a field by name and overwrites its value bytes.
bool Patch(Bytes& bytes, const char* name, const Bytes& value) {
    const size_t n = std::strlen(name);
    for (size_t i = 0; i + 5 + n < bytes.size(); ++i) {
        if (bytes[i] != 0xF8 || bytes[i + 1] != 0x81 || bytes[i + 3] != n) continue;
        if (std::memcmp(&bytes[i + 5], name, n) != 0) continue;
        std::memcpy(&bytes[i + 5 + n + 1], value.data(), value.size());
        return true;
    }
    return false;
}

TEST(DriveStateTest, MalformedSectionsAreRefused) {
    TempFolder files;
    Machine m;
    ASSERT_TRUE(m.Slot(DriveKind::kHardDisk, 1)->Insert(TempFolder::Wide(files.Image("d.img", kSmallDisk))));
    // A position other than zero, so that a refused load that rewound the stream would show up in
    // the next save.
    m.Slot(DriveKind::kHardDisk, 1)->stream.Seek(1000);
    const Bytes good = m.Save();
    // Values are little-endian. The first POS is A29001h = 10653697, one byte beyond the
    // 10653696-byte image, and the second is -1 when read as signed.
    struct Case {
        const char* field;
        Bytes value;
    } cases[] = {
        {"DCNT", {6, 0, 0, 0}},
        {"HDCNT", {1, 0, 0, 0}},
        {"CDCNT", {0, 0, 0, 0}},
        {"HDSIZ1", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"POS", {0x01, 0x90, 0xA2, 0, 0, 0, 0, 0}},  // past the end
        {"POS", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        // Each case starts from a fresh copy, so exactly one field is wrong at a time.
        Bytes bad = good;
        ASSERT_TRUE(Patch(bad, c.field, c.value));
        EXPECT_FALSE(m.Load(bad));
        // A refused load must leave no trace. The later cases rely on this too, since they reuse
        // the same machine.
        EXPECT_EQ(m.Save(), good);
    }
}

}  // namespace
