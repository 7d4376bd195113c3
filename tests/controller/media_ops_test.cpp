// The controller's media operations on a stub machine with one floppy slot
// and one hard-disk slot that mounts folders.
#include <sys/stat.h>

#include <fstream>

#include "controller/emulation_controller.h"
#include "controller_fixture.h"
#include "framework/drive_manager.h"
#include "storage/folder_disk.h"

namespace fs = std::filesystem;
using ctltest::Fixture;
using Kind = emu::CEmulationController::MediumKind;

namespace {

// Everything hangs on one fixture: f is declared first, so the machine outlives the two borrowed
// slot pointers while a Rig is torn down.
struct Rig {
    Fixture f;
    fs::path dir;
    emu::CDriveSlot* floppy = nullptr;
    emu::CDriveSlot* disk = nullptr;

    // EXPECT_TRUE stands here because the ASSERT macros return from the function, which a
    // constructor does not allow.
    Rig() {
        emu::CDriveManager* drives = f.machine->GetDriveManager();
        EXPECT_TRUE(drives->SetFloppyCount(1));
        EXPECT_TRUE(drives->SetHardDiskCount(1));
        floppy = drives->GetSlot(emu::DriveKind::kFloppy, 0);
        disk = drives->GetSlot(emu::DriveKind::kHardDisk, 0);
        // Only the hard disk gets a folder disk. The floppy has none, which is why the rows that
        // put a folder on drive 0 are refused.
        disk->AttachVirtualDisk(std::make_unique<emu::CFolderDisk>());
        dir = f.folders.root / "media";
        fs::create_directories(dir / "folder");
        std::ofstream(dir / "folder" / "a.txt") << "a";
        // Both images have 1474560 bytes, 2880 sectors of 512, and equal contents; the tests tell
        // them apart by file name alone.
        for (const char* name : {"old.img", "new.img"})
            std::ofstream(dir / name, std::ios::binary) << std::string(1474560, '\0');
        // The temporary stream creates the file and closes it at once, leaving the 0 bytes that
        // the "is empty" refusals need.
        std::ofstream(dir / "empty.img", std::ios::binary);
    }
    common::CWideString Path(const std::string& name) {
        common::CWideString s;
        s.AssignUtf8((dir / name).string().c_str());
        return s;
    }
    // A slot without a medium gives "", whatever its path field still holds, so an ejected drive
    // cannot pass for a loaded one.
    std::string Medium(emu::CDriveSlot* slot) {
        return slot->IsInserted() ? fs::path(slot->path.ToUtf8()).filename().string() : "";
    }
};

}  // namespace

TEST(MediaOperations, OneChangeKeepsTheOldMediumWhenTheNewOneIsRefused) {
    Rig rig;
    // Drive index 0 is the floppy (slots are listed floppies first), 1 the disk.
    ASSERT_EQ(rig.f.controller->GetDriveByIndex(0), nullptr);  // no thread yet: the queries answer nothing
    // Inserting works before the emulation thread exists, even though the drive query above
    // answers null.
    ASSERT_TRUE(rig.f.controller->InsertMedium(0, rig.Path("old.img"), Kind::kFile, true));
    ASSERT_EQ(rig.Medium(rig.floppy), "old.img");
    rig.floppy->SetLatch(false);  // the refused changes leave the latch too

    // Each row is a change that must fail and leave both drives as they were. The error is matched
    // as a part of a console line, so "cannot mount" also finds the longer directory text.
    struct Case {
        const char* what;
        i32 drive;
        std::string path;
        Kind kind;
        bool done;
        const char* error;  // the console line's text; null: none
    } const cases[] = {
        {"missing file", 0, "nothere.img", Kind::kFile, false, "not found"},
        {"folder for a file", 0, "folder", Kind::kFile, false, "is a directory, not an image file"},
        {"folder for any medium", 0, "folder", Kind::kAny, false, "cannot mount the directory"},
        {"file for a folder", 0, "new.img", Kind::kFolder, false, "is not a directory"},
        {"empty file", 0, "empty.img", Kind::kFile, false, "is empty"},
        {"empty file for any medium", 0, "empty.img", Kind::kAny, false, "is empty"},
        {"folder on a floppy without a folder disk", 0, "folder", Kind::kAny, false, "cannot mount"},
        {"empty path", 0, "", Kind::kAny, false, "No medium"},
        {"stale drive index", 7, "new.img", Kind::kFile, false, nullptr},
        {"negative drive index", -1, "new.img", Kind::kFile, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The console keeps its lines from row to row, so both counts are taken anew. "is empty"
        // is already there once when its second row starts.
        const int lines = rig.f.controller->GetConsole().GetLineCount();
        const int said = c.error ? rig.f.Lines(c.error) : 0;
        // Path("") would name the media folder itself, so the empty path is built separately.
        const common::CWideString path = c.path.empty() ? common::CWideString() : rig.Path(c.path);
        EXPECT_EQ(rig.f.controller->InsertMedium(c.drive, path, c.kind, true), c.done);
        EXPECT_EQ(rig.Medium(rig.floppy), "old.img");
        EXPECT_FALSE(rig.floppy->latched);
        EXPECT_FALSE(rig.disk->IsInserted());
        // Exactly one line per refusal with a text, and none for a drive index that does not
        // exist.
        EXPECT_EQ(rig.f.controller->GetConsole().GetLineCount(), lines + (c.error ? 1 : 0));
        if (c.error) {
            EXPECT_EQ(rig.f.Lines(c.error), said + 1);
        }
    }
    // The same refusal twice prints twice, though the console hides equal
    // lines; the reason comes back without the prefix.
    rig.f.controller->GetConsole().SetIgnoreEqualLines(true);
    common::CNarrowString why;
    for (int i = 0; i < 2; ++i)
        EXPECT_FALSE(rig.f.controller->InsertMedium(0, rig.Path("empty.img"), Kind::kFile, true, &why));
    // Two lines come from the table's rows for empty.img, two from the loop above.
    EXPECT_EQ(rig.f.Lines("is empty"), 2 + 2);
    EXPECT_EQ(std::string(why.c_str()), "Medium \"" + (rig.dir / "empty.img").string() + "\" is empty (0 bytes), no image");
    // The return value only says that the drive exists; the verdict is in the reason. A folder
    // refused as a file still returns true, with the text set.
    EXPECT_TRUE(rig.f.controller->CheckMedium(0, rig.Path("folder"), Kind::kFile, &why));
    EXPECT_EQ(std::string(why.c_str()), "Medium \"" + (rig.dir / "folder").string() + "\" is a directory, not an image file");
    // The reason still holds the folder's text here, so an accepted medium has to clear it.
    EXPECT_TRUE(rig.f.controller->CheckMedium(0, rig.Path("new.img"), Kind::kFile, &why));
    EXPECT_TRUE(why.IsEmpty());
    EXPECT_FALSE(rig.f.controller->CheckMedium(7, rig.Path("new.img"), Kind::kFile, &why));
    // With equal lines shown again, an unchanged count below means that nothing was printed, not
    // that a repeat was hidden.
    rig.f.controller->GetConsole().SetIgnoreEqualLines(false);
    // Without report nothing is printed.
    const int lines = rig.f.controller->GetConsole().GetLineCount();
    EXPECT_FALSE(rig.f.controller->InsertMedium(0, rig.Path("nothere.img"), Kind::kFile, false));
    EXPECT_EQ(rig.f.controller->GetConsole().GetLineCount(), lines);

    // A file that does not open for reading (root opens any file of its
    // own, but not a write-only control file).
    const std::string locked = geteuid() != 0 ? (rig.dir / "locked.img").string() : "/proc/sys/vm/compact_memory";
    // The 512 bytes keep the file from being refused as empty, and the permissions go only after
    // they are written.
    if (geteuid() != 0) {
        std::ofstream(locked, std::ios::binary) << std::string(512, '\0');
        fs::permissions(locked, fs::perms::none);
    }
    // Opening the file here first proves that this host really refuses it; otherwise the test
    // fails instead of passing without having checked anything.
    if (fs::exists(locked) && !std::ifstream(locked)) {
        common::CWideString path;
        path.AssignUtf8(locked.c_str());
        const int before = rig.f.Lines("[ERROR] Medium");
        EXPECT_FALSE(rig.f.controller->InsertMedium(0, path, Kind::kFile, true));
        EXPECT_EQ(rig.f.Lines("[ERROR] Medium"), before + 1);
        // An absolute count will do, as no earlier refusal gives this reason.
        EXPECT_EQ(rig.f.Lines("\" cannot be opened"), 1);
        EXPECT_EQ(rig.Medium(rig.floppy), "old.img");
    } else {
        ADD_FAILURE() << "no file that refuses to open";
    }

    // Accepted changes: a new file replaces the old one and latches; a
    // folder goes on the disk's folder disk; eject unlatches; the latch.
    EXPECT_TRUE(rig.f.controller->InsertMedium(0, rig.Path("new.img"), Kind::kFile, true));
    EXPECT_EQ(rig.Medium(rig.floppy), "new.img");
    // The latch was off since the start of the test, so the insert itself turned it on.
    EXPECT_TRUE(rig.floppy->latched);
    EXPECT_TRUE(rig.f.controller->InsertMedium(1, rig.Path("folder"), Kind::kFolder, true));
    EXPECT_TRUE(rig.disk->IsInserted());
    EXPECT_EQ(rig.Medium(rig.disk), "folder");
    // The floppy is still latched at this point: the latch does not hold back an eject by the
    // controller.
    EXPECT_TRUE(rig.f.controller->EjectMedium(0));
    EXPECT_FALSE(rig.floppy->IsInserted());
    EXPECT_FALSE(rig.floppy->latched);
    // The drive is empty now, and the latch can be set all the same.
    EXPECT_TRUE(rig.f.controller->SetMediumLatch(0, true));
    EXPECT_TRUE(rig.floppy->latched);
    EXPECT_TRUE(rig.f.controller->SetMediumLatch(0, false));
    EXPECT_FALSE(rig.floppy->latched);
    EXPECT_FALSE(rig.f.controller->EjectMedium(9));
    EXPECT_FALSE(rig.f.controller->SetMediumLatch(9, true));
}

TEST(MediaOperations, ChangesWhileTheMachineRuns) {
    Rig rig;
    ASSERT_TRUE(rig.f.Run());
    // With the thread running, the query that gave null before the start returns the slot.
    EXPECT_EQ(rig.f.controller->GetDriveByIndex(0), rig.floppy);
    EXPECT_TRUE(rig.f.controller->InsertMedium(0, rig.Path("old.img"), Kind::kFile, true));
    EXPECT_TRUE(rig.f.controller->SetMediumLatch(0, false));
    // This replaces a mounted medium in mid-run, and kAny takes a plain file as an image.
    EXPECT_TRUE(rig.f.controller->InsertMedium(0, rig.Path("new.img"), Kind::kAny, true));
    EXPECT_EQ(rig.Medium(rig.floppy), "new.img");
    // Each hold was let go again: the run goes on unpaused.
    EXPECT_TRUE(rig.f.controller->IsInRunLoop());
    EXPECT_FALSE(rig.f.controller->IsPaused());
    rig.f.controller->StopEmulation();
}
