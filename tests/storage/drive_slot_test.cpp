/*
 * Checks drive slots, the manager that owns them and the image stream beneath them, using real
 * image files in a temporary folder. The fixture's callback appends each change report to one
 * shared log, so a test clears the log before the step it wants to measure. Slots come from the
 * manager after a count is set, and tests then read the slot's public flags, path and stream
 * directly. The last test opens a stream by itself, without a manager.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "framework/drive_image_stream.h"
#include "framework/drive_manager.h"
#include "tests/storage/storage_files.h"

namespace {

using emu::CDriveManager;
using emu::CDriveSlot;
using emu::DriveKind;
using storage_files::TempFolder;

// One logged callback: before is true for a report sent ahead of a change and false for one sent
// after it.
struct Report {
    CDriveSlot* slot;
    bool before;
};

// A manager whose change reports are logged.
class DriveSlotTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The lambda captures nothing and reaches the log through the context pointer, so reports
        // must stay at the same address while the manager can still call back.
        manager.SetDriveEventCallback(
            [](void* context, CDriveSlot* slot, bool before) {
                static_cast<std::vector<Report>*>(context)->push_back({slot, before});
                return true;
            },
            &reports);
    }
    std::string Narrow(const common::CWideString& text) { return text.ToUtf8(); }

    // Members are destroyed in reverse order: the log goes first, then the manager, then the
    // folder. This works only because destroying a manager sends no reports, which
    // ImageTypesAndDestructionWithoutReports checks.
    TempFolder files;
    CDriveManager manager;
    std::vector<Report> reports;
};

TEST_F(DriveSlotTest, InsertRemembersTheFolderEvenWhenItFails) {
    ASSERT_TRUE(manager.SetHardDiskCount(1));
    CDriveSlot* slot = manager.GetSlot(DriveKind::kHardDisk, 0);
    // None of these files can be opened, yet the folder is stored. The cut falls after the last
    // forward slash if there is one, so "C:/images\disk.img" gives "C:/" although a backslash
    // follows later. Only without a forward slash does the last backslash count, and a bare name
    // is kept whole.
    struct Case {
        const char* path;
        bool inserted;
        const char* lastFolder;
    } cases[] = {
        {"C:/images\\disk.img", false, "C:/"},
        {"C:\\images\\disk.img", false, "C:\\images\\"},
        {"disk.img", false, "disk.img"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(slot->Insert(common::CPathString(c.path)), c.inserted);
        EXPECT_EQ(Narrow(slot->GetLastFolder()), c.lastFolder);
        EXPECT_FALSE(slot->IsInserted());
    }
    // A folder on a slot without a virtual disk fails but is remembered.
    EXPECT_FALSE(slot->Insert(TempFolder::Wide(files.root)));
    EXPECT_EQ(Narrow(slot->GetLastMountFolder()), files.root);
    EXPECT_FALSE(slot->stream.IsOpen());
    // An inserted slot refuses another medium; the folder still changes.
    const std::string a = files.Image("a.img", 1024);
    const std::string b = files.Image("b.img", 2048);
    ASSERT_TRUE(slot->Insert(TempFolder::Wide(a)));
    EXPECT_FALSE(slot->Insert(common::CPathString("/other/b.img")));
    EXPECT_EQ(Narrow(slot->GetLastFolder()), "/other/");
    // Still the size of a.img: the refused insert did not touch the open stream. The slot must be
    // ejected before b.img can go in.
    EXPECT_EQ(slot->stream.GetSize(), 1024);
    slot->Eject();
    ASSERT_TRUE(slot->Insert(TempFolder::Wide(b)));
    EXPECT_EQ(slot->stream.GetSize(), 2048);
}

TEST_F(DriveSlotTest, ChangeReportsAndLatch) {
    ASSERT_TRUE(manager.SetFloppyCount(1));
    CDriveSlot* slot = manager.GetSlot(DriveKind::kFloppy, 0);
    const std::string image = files.Image("f.img", 512);
    // Setting the count may have logged reports of its own; dropping them lets the checks below
    // count only what the insert sends.
    reports.clear();
    ASSERT_TRUE(slot->Insert(TempFolder::Wide(image)));
    // Insert: one after-change report, latched and changed.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].before);
    EXPECT_TRUE(slot->latched);
    EXPECT_TRUE(slot->changed);
    // Cleared by hand, so that finding it set again further down proves that opening the latch
    // marks the slot changed.
    slot->changed = false;
    reports.clear();
    // Closing a latch that is already closed is no change and sends nothing, while opening it
    // sends a before and after pair.
    slot->SetLatch(true);
    EXPECT_TRUE(reports.empty());
    slot->SetLatch(false);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[0].before);
    EXPECT_FALSE(reports[1].before);
    EXPECT_TRUE(slot->changed);
    reports.clear();
    slot->Eject();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[0].before);
    EXPECT_FALSE(slot->latched);  // an eject keeps the latch
    EXPECT_TRUE(slot->path.IsEmpty());
    reports.clear();
    // Ejecting an empty slot is silent, unlike the eject above with its two reports.
    slot->Eject();
    EXPECT_TRUE(reports.empty());
    // The latch was left open by SetLatch(false) and the eject; an insert closes it again.
    ASSERT_TRUE(slot->Insert(TempFolder::Wide(image)));
    EXPECT_TRUE(slot->latched);
}

TEST_F(DriveSlotTest, CountsIndicesAndLookups) {
    ASSERT_TRUE(manager.SetFloppyCount(2));
    reports.clear();
    // The setter returns true only when the count changes, so repeating 2 is refused just like -1,
    // and neither sends a report.
    EXPECT_FALSE(manager.SetFloppyCount(2));
    EXPECT_FALSE(manager.SetFloppyCount(-1));
    EXPECT_TRUE(reports.empty());
    ASSERT_TRUE(manager.SetHardDiskCount(2));
    ASSERT_TRUE(manager.SetCdCount(1));
    ASSERT_EQ(manager.allSlots.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(manager.allSlots[static_cast<size_t>(i)]->index, i);
    EXPECT_TRUE(manager.GetSlot(DriveKind::kHardDisk, 1)->fixedDisk);
    EXPECT_FALSE(manager.GetSlot(DriveKind::kFloppy, 0)->fixedDisk);
    // Dropping a floppy does not renumber the others. Indices were given in order of creation,
    // floppies 0 and 1, hard disks 2 and 3, CD 4, and the survivors keep theirs instead of closing
    // the gap.
    ASSERT_TRUE(manager.SetFloppyCount(1));
    EXPECT_EQ(manager.GetSlot(DriveKind::kHardDisk, 0)->index, 2);
    EXPECT_EQ(manager.GetSlot(DriveKind::kCd, 0)->index, 4);
    EXPECT_TRUE(manager.IsFloppySlot(manager.GetSlot(DriveKind::kFloppy, 0)));
    EXPECT_FALSE(manager.IsFloppySlot(manager.GetSlot(DriveKind::kHardDisk, 0)));

    // A kind name finds the first slot of that kind. The expected pointers are fetched here, after
    // the floppy count was lowered.
    struct Case {
        const char* name;
        CDriveSlot* expected;
    } cases[] = {
        {"cdrom", manager.GetSlot(DriveKind::kCd, 0)},
        {"hdd", manager.GetSlot(DriveKind::kHardDisk, 0)},
        {"fd", nullptr},
        {"CART", nullptr},
        {"disk", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        common::CNarrowString name(c.name);
        EXPECT_EQ(manager.FindSlotByKindName(name), c.expected);
    }
}

TEST_F(DriveSlotTest, ImageTypesAndDestructionWithoutReports) {
    // Allocated on the heap so that the test picks the moment of destruction, while the counter on
    // the stack outlives the manager.
    auto* own = new CDriveManager;
    int calls = 0;
    own->SetDriveEventCallback(
        [](void* context, CDriveSlot*, bool) {
            ++*static_cast<int*>(context);
            return true;
        },
        &calls);
    ASSERT_TRUE(own->SetHardDiskCount(1));
    CDriveSlot* slot = own->GetSlot(DriveKind::kHardDisk, 0);
    slot->AddImageType(common::CNarrowString("Raw Disk Images"), common::CNarrowString(""));
    slot->AddImageType(common::CNarrowString(""), common::CNarrowString("x"));
    common::CNarrowString name, extension;
    ASSERT_TRUE(slot->GetImageType(0, name, extension));
    EXPECT_STREQ(name.c_str(), "Raw Disk Images");
    EXPECT_STREQ(extension.c_str(), "Raw Disk Images");
    // Only one type is listed, so the second AddImageType call above added no entry.
    EXPECT_FALSE(slot->GetImageType(1, name, extension));
    ASSERT_TRUE(slot->Insert(TempFolder::Wide(files.Image("h.img", 4096))));
    // The slot still holds an open image, so the delete has a medium to drop; the counter restarts
    // here to catch reports from the delete alone.
    calls = 0;
    delete own;
    EXPECT_EQ(calls, 0);
}

TEST(DriveImageStreamTest, OpenModesAndFailedSeeks) {
    TempFolder files;
    emu::CDriveImageStream stream;
    u64 c = 7, h = 7, s = 7, z = 7;
    EXPECT_FALSE(stream.GetGeometry(c, h, s, z));
    // A failed geometry query leaves its outputs alone: four sevens still add up to 28.
    EXPECT_EQ(c + h + s + z, 28u);
    EXPECT_FALSE(stream.Open(common::CPathString("/nonexistent/zan/disk.img")));
    EXPECT_FALSE(stream.IsOpen());
    const std::string path = files.Image("s.img", 1000);
    ASSERT_TRUE(stream.Open(TempFolder::Wide(path)));
    // Open refuses a stream that is already open, even for the same path, which is why Close comes
    // before the reopening below.
    EXPECT_FALSE(stream.Open(TempFolder::Wide(path)));
    EXPECT_TRUE(stream.CanWrite());
    EXPECT_EQ(stream.GetSize(), 1000);
    u8 b[4] = {9, 9, 9, 9};
    // A negative offset reads nothing and leaves the buffer as it was. A read across the end is
    // cut short: from 998 in a 1000-byte file, 2 of the 4 bytes arrive.
    EXPECT_EQ(stream.ReadAt(b, -5, 4), 0);
    EXPECT_EQ(b[0], 9);
    EXPECT_EQ(stream.ReadAt(b, 998, 4), 2);
    EXPECT_EQ(b[0], storage_files::PatternAt(998));
    stream.Close();
    EXPECT_FALSE(stream.IsOpen());
    std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    ASSERT_TRUE(stream.Open(TempFolder::Wide(path)));
    // Root may write despite the permission bits, so the fall back to read-only can be observed
    // only as another user.
    if (geteuid() != 0) {
        EXPECT_FALSE(stream.CanWrite());
    }
}

}  // namespace
