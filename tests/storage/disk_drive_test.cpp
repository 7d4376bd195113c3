/*
 * Drives a disk drive through the controller it hangs on and checks geometry, sector selection,
 * buffered byte access, timed seeks and transfers, and saved state. The fixture builds a machine
 * whose drive reads a patterned image file, so an expected byte follows from its offset alone. A
 * recording controller logs what the drive reports back. Millis moves the test's own counter and
 * the machine's clock together, which lets tests state delays in whole milliseconds. Tests on the
 * fixture call Build first, and compare the drive's view with the slot's stream to tell buffered
 * bytes from written ones.
 */
#include "storage/disk_drive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/drive_manager.h"
#include "tests/devices/device_fixture.h"
#include "tests/storage/storage_files.h"

namespace {

using device_fixture::CDeviceFixture;
using emu::CDiskDrive;
using emu::CDriveSlot;
using storage_files::Bytes;
using storage_files::PatternAt;
using storage_files::TempFolder;

// 80 cylinders * 2 heads * 18 sectors * 512 bytes = 1474560, the geometry the tests below expect
// for this size.
constexpr u64 k144 = 1474560;

// A base controller that records the drives' reports.
class CRecordingController : public emu::CDiskController {
public:
    struct Seek {
        i32 drive;
        bool ok;
        u64 ms;
    };
    struct Data {
        bool null;
        i32 length;
        u64 transferLength;
        u64 transferred;
        u8 first;
    };
    // Stamps the report by reading through clockMs, so that pointer must be set before a seek can
    // end.
    void OnSeekComplete(i32 index, bool ok) override { seeks.push_back({index, ok, *clockMs}); }
    i32 OnDataTransfer(i32 index, const u8* buffer, i32 length, u64 transferLength, u64 transferred) override {
        // Keeps only the first byte, which is enough to tell from the pattern which sector was
        // delivered. A null buffer is recorded with 0 in its place.
        data.push_back({buffer == nullptr, length, transferLength, transferred, buffer ? buffer[0] : u8{0}});
        // The null call marks the end of a transfer and is answered here. Calls with data get the
        // base controller's own answer, so the recording does not change how a transfer runs.
        if (!buffer) return endAnswer;
        return emu::CDiskController::OnDataTransfer(index, buffer, length, transferLength, transferred);
    }

    std::vector<Seek> seeks;
    std::vector<Data> data;
    i32 endAnswer = 0;
    const u64* clockMs = nullptr;
};

// A machine with a base controller whose drive 0 sits on hard-disk slot 0.
class DiskDriveTest : public ::testing::Test {
protected:
    void Build(u64 imageSize, bool readOnly = false) {
        drives = fixture.machine.GetDriveManager();
        ASSERT_NE(drives, nullptr);
        ASSERT_TRUE(drives->SetHardDiskCount(1));
        slot = drives->GetSlot(emu::DriveKind::kHardDisk, 0);
        path = files.Image("disk.img", imageSize);
        // Runs after the image is written and before the insert, so the slot meets a file that
        // already lacks write permission.
        if (readOnly) chmod(path.c_str(), 0444);
        ASSERT_TRUE(slot->Insert(TempFolder::Wide(path)));
        controller = fixture.Add(new CRecordingController, "FDC");
        // Set before the machine starts, because OnSeekComplete reads the time through this
        // pointer.
        controller->clockMs = &ms;
        // Drives are added before the start, since a started controller refuses them.
        ASSERT_TRUE(controller->AddDrive(slot, nullptr, nullptr));
        drive = controller->GetDrive(0);
        ASSERT_NE(drive, nullptr);
        ASSERT_TRUE(fixture.Start());
        // The clock's first tick serves only events armed before it.
        fixture.advanceBusTicks(1);
    }
    // A byte of the medium as the slot's image stream holds it.
    u8 ImageByte(u64 offset) {
        u8 b = 0;
        // Reads past the drive's sector buffer, so a byte written to the drive but not yet written
        // back still shows its old value here.
        EXPECT_EQ(slot->stream.ReadAt(&b, static_cast<i64>(offset), 1), 1);
        return b;
    }
    void Millis(int n) {
        for (int i = 0; i < n; ++i) {
            // The counter moves before the clock runs, so an event served in the first step after
            // a start time is stamped start + 1. Single steps give events in different
            // milliseconds different stamps.
            ++ms;
            fixture.advanceSeconds(0.001);
        }
    }

    // Declared before the fixture and so destroyed after it: the machine that uses the image goes
    // first.
    TempFolder files;
    CDeviceFixture fixture;
    emu::CDriveManager* drives = nullptr;
    CDriveSlot* slot = nullptr;
    CRecordingController* controller = nullptr;
    CDiskDrive* drive = nullptr;
    std::string path;
    u64 ms = 0;
};

// The size has to match exactly. One byte more than k144 is refused, and the geometry fields then
// stay 0 while imageSize still holds the file's size.
TEST_F(DiskDriveTest, BaseControllerGeometryByImageSize) {
    struct Case {
        u64 size;
        bool supported;
        u64 c, h, s, z;
    } cases[] = {
        {k144, true, 80, 2, 18, 512},
        {737280, false, 0, 0, 0, 0},
        {k144 + 1, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        TempFolder folder;
        emu::CDriveManager manager;
        ASSERT_TRUE(manager.SetFloppyCount(1));
        CDriveSlot* s = manager.GetSlot(emu::DriveKind::kFloppy, 0);
        ASSERT_TRUE(s->Insert(TempFolder::Wide(folder.Image("f.img", c.size))));
        int reports = 0;
        // Installed after the insert, so only reports made while the drive is added are counted.
        // The lambda captures nothing and reaches the counter through the context pointer.
        manager.SetDriveEventCallback(
            [](void* context, CDriveSlot*, bool before) {
                if (!before) ++*static_cast<int*>(context);
                return true;
            },
            &reports);
        emu::CDiskController controller;
        // Cleared so that the value checked below can only come from AddDrive.
        s->changed = false;
        ASSERT_TRUE(controller.AddDrive(s, nullptr, nullptr));
        CDiskDrive* d = controller.GetDrive(0);
        EXPECT_EQ(d->geometrySupported != 0, c.supported);
        EXPECT_EQ(d->IsPresent(), c.supported);
        EXPECT_EQ(s->accepted, c.supported);
        EXPECT_EQ(d->cylinders, c.c);
        EXPECT_EQ(d->heads, c.h);
        EXPECT_EQ(d->sectorsPerTrack, c.s);
        EXPECT_EQ(d->sectorSize, c.z);
        EXPECT_EQ(d->imageSize, c.size);
        // A refused medium is reported changed when its drive is added.
        EXPECT_EQ(s->changed, !c.supported);
        EXPECT_EQ(reports, c.supported ? 0 : 1);
    }
}

// Names and indices follow the order of adding. The refused null slot uses up no index, since the
// next drive is still drive0, and GetDrive gives null on both sides of the valid range 0 to 1.
TEST(DiskControllerTest, DriveListNamesAndStartedRefusal) {
    TempFolder folder;
    emu::CDriveManager manager;
    ASSERT_TRUE(manager.SetFloppyCount(2));
    emu::CDiskController controller;
    EXPECT_FALSE(controller.AddDrive(nullptr, nullptr, nullptr));
    ASSERT_TRUE(controller.AddDrive(manager.GetSlot(emu::DriveKind::kFloppy, 0), nullptr, nullptr));
    ASSERT_TRUE(controller.AddDrive(manager.GetSlot(emu::DriveKind::kFloppy, 1), nullptr, nullptr));
    ASSERT_NE(controller.GetDrive(1), nullptr);
    EXPECT_STREQ(controller.GetDrive(0)->GetName().c_str(), "drive0");
    EXPECT_STREQ(controller.GetDrive(1)->GetName().c_str(), "drive1");
    EXPECT_EQ(controller.GetDrive(1)->GetIndex(), 1u);
    EXPECT_EQ(controller.GetDrive(2), nullptr);
    EXPECT_EQ(controller.GetDrive(-1), nullptr);
    // Setting the flag by hand stands for a started machine. The refused add must leave the count
    // at 2.
    controller.started = 1;
    EXPECT_FALSE(controller.AddDrive(manager.GetSlot(emu::DriveKind::kFloppy, 0), nullptr, nullptr));
    EXPECT_EQ(controller.GetDriveCount(), 2);
    controller.started = 0;
}

TEST_F(DiskDriveTest, SectorSelectionBounds) {
    Build(k144);
    // Each coordinate must be below its count, so 18, 80 and 2 are the first values refused, and a
    // huge cylinder must not wrap into range. The accepted case comes last because the checks
    // after the loop start from sector 79/1/17.
    struct Case {
        u64 c, h, s;
        bool ok;
    } cases[] = {
        {0, 0, 18, false}, {80, 0, 0, false}, {0, 2, 0, false}, {~0ull, 0, 0, false}, {79, 1, 17, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.c << "/" << c.h << "/" << c.s);
        EXPECT_EQ(drive->SelectSector(c.c, c.h, c.s), c.ok);
    }
    // No sector follows the last one, and the failed step must leave the selection where it was.
    EXPECT_FALSE(drive->NextSector());
    EXPECT_EQ(drive->cylinder, 79u);
    EXPECT_EQ(drive->sector, 17u);
    // The last sector reads the file's last 512 bytes.
    u8 b[512];
    ASSERT_EQ(drive->ReadBytes(b, 512, 0), 512);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(b[i], PatternAt(k144 - 512 + i)) << i;
}

TEST_F(DiskDriveTest, ByteAccessInsideOneSector) {
    Build(k144);
    ASSERT_TRUE(drive->SelectSector(0, 0, 3));
    const u8 in[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    // The cases run in order on one drive, each starting from the position the last one left.
    // Writing 20 bytes at 500 stores 512 - 500 = 12 and ends at 512. Position -1 means the current
    // byte position, here already 512, so nothing fits. A count of 0 or less stores nothing and
    // does not move the position to 0.
    struct Case {
        i32 count, position;
        i32 result;
        i32 after;
    } writes[] = {
        {10, 500, 10, 510}, {20, 500, 12, 512}, {5, -1, 0, 512}, {5, 512, 0, 512}, {0, 0, 0, 512}, {-3, 0, 0, 512},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(testing::Message() << w.count << "@" << w.position);
        EXPECT_EQ(drive->WriteBytes(in, w.count, w.position), w.result);
        EXPECT_EQ(drive->bytePosition, w.after);
    }
    // Reads continue at the byte position and stop at the sector's end.
    u8 out[8] = {};
    EXPECT_EQ(drive->ReadBytes(out, 4, 0), 4);
    EXPECT_EQ(out[0], PatternAt(3 * 512));
    EXPECT_EQ(drive->ReadBytes(out, 4, -1), 4);
    EXPECT_EQ(out[0], PatternAt(3 * 512 + 4));
    // Asked for 8 bytes at 508, the drive gives the 4 that remain up to 512.
    EXPECT_EQ(drive->ReadBytes(out, 8, 508), 4);
    EXPECT_EQ(out[0], 9);  // the second write put in[8..11] at 508
    // Reading on at the sector's end gives 0 each time; the drive neither wraps to byte 0 nor
    // moves to the next sector by itself.
    EXPECT_EQ(drive->ReadBytes(out, 1, -1), 0);
    EXPECT_EQ(drive->ReadBytes(out, 1, -1), 0);
}

TEST_F(DiskDriveTest, WriteBackOnlyWhenAnotherSectorIsSelected) {
    Build(k144);
    ASSERT_TRUE(drive->SelectSector(1, 0, 0));
    const u8 value = 0x5A;
    ASSERT_TRUE(drive->WriteByte(value, 7));
    // Cylinder 1 comes after 2 heads of 18 sectors, so the offset is 36 * 512 + 7 = 18439.
    const u64 at = (1 * 2 + 0) * 18 * 512 + 7;
    // The write has reached only the sector buffer, so the image still holds the pattern.
    EXPECT_EQ(ImageByte(at), PatternAt(at));
    // The same sector again keeps the buffer; the image is not read again.
    ASSERT_TRUE(drive->SelectSector(1, 0, 0));
    u8 got = 0;
    ASSERT_TRUE(drive->ReadByte(&got, 7));
    EXPECT_EQ(got, value);
    // Leaving the sector is what writes the buffer back and marks the slot.
    ASSERT_TRUE(drive->SelectSector(1, 0, 1));
    EXPECT_EQ(ImageByte(at), value);
    EXPECT_TRUE(slot->modified);
    EXPECT_TRUE(slot->writeActivity);
}

TEST_F(DiskDriveTest, ReadOnlyImageReadsButTakesNoWrites) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
    Build(k144, true);
    EXPECT_TRUE(drive->IsPresent());
    EXPECT_FALSE(drive->IsWritable());
    ASSERT_TRUE(drive->SelectSector(0, 0, 0));
    u8 b = 0;
    EXPECT_TRUE(drive->ReadByte(&b, 0));
    EXPECT_EQ(b, PatternAt(0));
    // A refused write must not make the sector dirty, or a later selection would try to write it
    // back.
    EXPECT_FALSE(drive->WriteByte(1, 0));
    EXPECT_FALSE(drive->IsDirty());
}

TEST_F(DiskDriveTest, SeeksReportAfterStepsPlusOne) {
    Build(k144);
    // A seek takes one event for each cylinder and one more to report. From 10 to 7 that is 3 + 1
    // = 4, and a seek to the current cylinder still takes 1. From 70 to 90 the head makes 9 steps
    // to cylinder 79, and the tenth event reports failure with the head left there.
    struct Case {
        u64 from, to;
        bool ok;
        u64 events;
        u64 end;
    } cases[] = {
        {10, 7, true, 4, 7},
        {7, 7, true, 1, 7},
        {70, 90, false, 10, 79},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << "->" << c.to);
        // Selecting a sector sets the starting cylinder at once, without a timed seek.
        ASSERT_TRUE(drive->SelectSector(c.from, 0, 0));
        controller->seeks.clear();
        const u64 start = ms;
        ASSERT_TRUE(drive->StartSeek(c.to));
        EXPECT_FALSE(drive->StartSeek(0));  // one at a time
        // The three extra milliseconds would reveal a second report or a late one.
        Millis(static_cast<int>(c.events) + 3);
        ASSERT_EQ(controller->seeks.size(), 1u);
        EXPECT_EQ(controller->seeks[0].ok, c.ok);
        EXPECT_EQ(controller->seeks[0].ms - start, c.events) << fixture.busRate;
        EXPECT_EQ(drive->cylinder, c.end);
        EXPECT_EQ(drive->seekState, 0u);
    }
    EXPECT_EQ(fixture.ArmedEvents("SeekEvent"), 0);
}

TEST_F(DiskDriveTest, StopDuringSeekEndsItSilently) {
    Build(k144);
    ASSERT_TRUE(drive->StartSeek(20));
    Millis(3);
    drive->Stop();
    // A seek of 20 cylinders would report after 21 events, so 30 more milliseconds are enough to
    // catch one that went on after Stop.
    Millis(30);
    EXPECT_TRUE(controller->seeks.empty());
    EXPECT_EQ(fixture.ArmedEvents("SeekEvent"), 0);
}

TEST_F(DiskDriveTest, TransferCrossesTheTrackAndEndsWithOneNullCall) {
    Build(k144);
    // Sector 17 is the last on its track, so the second half of the 1024 bytes has to come from
    // head 1.
    ASSERT_TRUE(drive->SelectSector(0, 0, 17));
    ASSERT_TRUE(drive->StartRead(1024));
    EXPECT_FALSE(drive->StartRead(512));
    Millis(6);
    ASSERT_EQ(controller->data.size(), 3u);
    EXPECT_FALSE(controller->data[0].null);
    EXPECT_EQ(controller->data[0].length, 512);
    EXPECT_EQ(controller->data[0].first, PatternAt(17 * 512));
    EXPECT_EQ(controller->data[1].length, 512);
    // The count covers the bytes delivered before this call: 512 at the second block, and 1024 at
    // the closing null call.
    EXPECT_EQ(controller->data[1].transferred, 512u);
    EXPECT_EQ(controller->data[1].first, PatternAt(18 * 512));  // head 1, sector 0
    EXPECT_TRUE(controller->data[2].null);
    EXPECT_EQ(controller->data[2].transferred, 1024u);
    EXPECT_EQ(drive->transferLength, 0u);
    // The end step moves on to the next sector before it reports.
    EXPECT_EQ(drive->head, 1u);
    EXPECT_EQ(drive->sector, 1u);
    EXPECT_EQ(fixture.ArmedEvents("ReadEvent"), 0);
}

TEST_F(DiskDriveTest, TransferPastTheMediumEndsShort) {
    Build(k144);
    ASSERT_TRUE(drive->SelectSector(79, 1, 17));
    controller->endAnswer = 0;
    // Only 512 of the 2048 bytes exist from here on. The transfer therefore closes after one
    // block, and the null call carries the short count.
    ASSERT_TRUE(drive->StartRead(2048));
    Millis(8);
    ASSERT_EQ(controller->data.size(), 2u);
    EXPECT_TRUE(controller->data[1].null);
    EXPECT_EQ(controller->data[1].transferred, 512u);
    EXPECT_EQ(drive->transferLength, 0u);
}

TEST_F(DiskDriveTest, SaveWritesTheDirtySectorFirst) {
    Build(k144);
    ASSERT_TRUE(drive->SelectSector(0, 1, 0));
    ASSERT_TRUE(drive->WriteByte(0xC3, 0));
    // Called for its side effect: the saved bytes are dropped, and the check is that saving
    // flushed the buffer. Head 1, sector 0 lies behind head 0's 18 sectors, at 18 * 512 = 9216.
    CDeviceFixture::SaveOwn(drive);
    EXPECT_EQ(ImageByte(18 * 512), 0xC3);
    EXPECT_FALSE(drive->IsDirty());
}

TEST_F(DiskDriveTest, SaveLoadSaveMidTransferAndMidSeek) {
    Build(k144);
    ASSERT_TRUE(drive->SelectSector(2, 0, 5));
    ASSERT_TRUE(drive->StartRead(4096));
    Millis(3);
    // A seek may start while a read is running, so the state below is saved with both under way.
    ASSERT_TRUE(drive->StartSeek(40));
    Millis(2);
    const device_fixture::Bytes first = CDeviceFixture::Save(&fixture.machine);
    ASSERT_TRUE(CDeviceFixture::Load(&fixture.machine, first));
    // Saving again right after the load must give the same bytes, which shows that the load
    // restored what the save wrote.
    EXPECT_EQ(CDeviceFixture::Save(&fixture.machine), first);
    // The loaded events run on: the seek ends and the transfer delivers.
    Millis(60);
    ASSERT_FALSE(controller->seeks.empty());
    EXPECT_TRUE(controller->seeks.back().ok);
    EXPECT_EQ(drive->cylinder, 40u);
    EXPECT_EQ(drive->transferLength, 0u);
}

// One bad field each: the load fails and the drive keeps its fields.
TEST_F(DiskDriveTest, MalformedStatesAreRefused) {
    Build(k144);
    ASSERT_TRUE(drive->SelectSector(3, 1, 4));
    const device_fixture::Bytes good = CDeviceFixture::SaveOwn(drive);
    // The index cases use the first value past the limit: cylinder 80, head 2, sector 18. The byte
    // position is spoilt with 513, because 512 is a legal position after a full sector. The tags
    // only label failures.
    struct Case {
        const char* tag;
        void (*spoil)(emu::DiskDriveFields&);
    } cases[] = {
        {"DSZ", [](emu::DiskDriveFields& f) { f.imageSize += 512; }},
        {"SSZ", [](emu::DiskDriveFields& f) { f.sectorSize = 1u << 20; }},
        {"SSZ0", [](emu::DiskDriveFields& f) { f.sectorSize = 0; }},
        {"SCP", [](emu::DiskDriveFields& f) { f.bytePosition = 513; }},
        {"SCPneg", [](emu::DiskDriveFields& f) { f.bytePosition = -1; }},
        {"CYI", [](emu::DiskDriveFields& f) { f.cylinder = 80; }},
        {"HDI", [](emu::DiskDriveFields& f) { f.head = 2; }},
        {"SEI", [](emu::DiskDriveFields& f) { f.sector = 18; }},
        {"CYS", [](emu::DiskDriveFields& f) { f.cylinders = 81; }},
        {"HDS", [](emu::DiskDriveFields& f) { f.heads = 0; }},
        {"SEKS", [](emu::DiskDriveFields& f) { f.seekState = 9; }},
        {"DRDS", [](emu::DiskDriveFields& f) {
             f.transferLength = 10;
             f.transferred = 11;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        const emu::DiskDriveFields kept = *drive;
        emu::DiskDriveFields spoilt = *drive;
        c.spoil(spoilt);
        // Assigning through the base type replaces the plain fields and nothing else in the drive.
        // The drive then writes the bad state itself, so the format is right and only the value is
        // wrong.
        static_cast<emu::DiskDriveFields&>(*drive) = spoilt;
        const device_fixture::Bytes bad = CDeviceFixture::SaveOwn(drive);
        // The fields are put back before the load, so the comparison with the good state shows
        // that a refused load changed nothing.
        static_cast<emu::DiskDriveFields&>(*drive) = kept;
        EXPECT_FALSE(CDeviceFixture::LoadOwn(drive, bad));
        EXPECT_EQ(CDeviceFixture::SaveOwn(drive), good);
    }
    // The unspoilt state still loads, so the refusals above came from the spoilt fields.
    EXPECT_TRUE(CDeviceFixture::LoadOwn(drive, good));
}

TEST_F(DiskDriveTest, StateOfAnotherImageSizeIsRefused) {
    Build(k144);
    const device_fixture::Bytes saved = CDeviceFixture::SaveOwn(drive);
    // The same slot now holds a grown image.
    slot->Eject();
    ASSERT_TRUE(slot->Insert(TempFolder::Wide(files.Image("grown.img", k144 + 512))));
    // The saved state belongs to an image of 1474560 bytes, while the slot now holds one of
    // 1475072.
    EXPECT_FALSE(CDeviceFixture::LoadOwn(drive, saved));
}

}  // namespace
