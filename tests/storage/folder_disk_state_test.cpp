#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "framework/drive_manager.h"
#include "host/host_system.h"
#include "storage/folder_disk.h"
#include "tests/devices/device_fixture.h"
#include "tests/storage/storage_files.h"

namespace {

using device_fixture::Bytes;
using device_fixture::CDeviceFixture;
using emu::CDriveManager;
using emu::CDriveSlot;
using emu::CFolderDisk;
using emu::DriveKind;
using storage_files::TempFolder;

// Cluster n of the smallest disk (2 KB clusters, data from 1BC00h).
constexpr i64 ClusterOffset(u32 n) { return 0x1BC00 + (static_cast<i64>(n) - 2) * 2048; }

// The PC's slots, a folder disk on both hard disks.
struct Machine {
    Machine() {
        drives = fixture.machine.GetDriveManager();
        drives->SetFloppyCount(2);
        drives->SetHardDiskCount(2);
        drives->SetCdCount(1);
        for (int i = 0; i < 2; ++i) EXPECT_TRUE(Slot(i)->AttachVirtualDisk(std::make_unique<CFolderDisk>()));
    }
    CDriveSlot* Slot(int i) { return drives->GetSlot(DriveKind::kHardDisk, i); }
    Bytes Save() { return CDeviceFixture::SaveOwn(drives); }
    bool Load(const Bytes& bytes) { return CDeviceFixture::LoadOwn(drives, bytes); }
    Bytes Read(i64 offset, i64 length) {
        Bytes out(static_cast<size_t>(length));
        EXPECT_EQ(Slot(0)->stream.ReadAt(out.data(), offset, length), length);
        return out;
    }

    CDeviceFixture fixture;
    CDriveManager* drives = nullptr;
};

struct Folder : TempFolder {
    Folder() {
        top = root + "/share";
        std::filesystem::create_directories(top + "/docs");
        Put("a.bin", storage_files::Pattern(5000));
        Put("docs/note.txt", Bytes(300, 'n'));
    }
    void Put(const std::string& name, const Bytes& bytes) const {
        std::ofstream out(top + "/" + name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    common::CPathString Path() const { return Wide(top); }
    std::string top;
};

// The offset of a field's value in a saved state: after its name record
// and type byte (a block's after its length too).
// The folder disk's "SIZE" is the third, after the file stream's and the
// memory copy's.
size_t ValueAt(const Bytes& state, const char* name, bool block, int occurrence = 0) {
    const size_t length = std::strlen(name);
    for (size_t i = 0; i + 5 + length < state.size(); ++i)
        if (state[i] == 0xF8 && state[i + 3] == length && std::memcmp(&state[i + 5], name, length) == 0 &&
            occurrence-- == 0)
            return i + 5 + length + 1 + (block ? 4 : 0);
    ADD_FAILURE() << "no field " << name;
    return 0;
}

void Put32(Bytes& state, size_t at, u32 v) {
    for (int i = 0; i < 4; ++i) state[at + static_cast<size_t>(i)] = static_cast<u8>(v >> (8 * i));
}

// In listing order a.bin takes clusters 2-4, then folder "docs" cluster 5
// (pool slot 0); two guest writes put cluster 4 (a.bin's last) and cluster
// 300 (free) into pool slots 1 and 2.
void WriteClusters(Machine& m) {
    const Bytes mark = {'G', 'U', 'E', 'S', 'T'};
    ASSERT_EQ(m.Slot(0)->stream.WriteAt(mark.data(), ClusterOffset(4) + 7, 5), 5);
    ASSERT_EQ(m.Slot(0)->stream.WriteAt(mark.data(), ClusterOffset(300), 5), 5);
    m.Slot(0)->stream.Seek(0x1234);
}

TEST(FolderDiskStateTest, WrittenClustersSaveAndLoadBackTheSame) {
    Folder folder;
    Bytes first;
    {
        // One machine at a time in the process.
        Machine m;
        ASSERT_TRUE(m.Slot(0)->Insert(folder.Path()));
        WriteClusters(m);
        first = m.Save();
        // The pool map: the folder's cluster, then the two written ones.
        const size_t map = ValueAt(first, "CDATA", true);
        EXPECT_EQ(Bytes(first.begin() + static_cast<long>(map), first.begin() + static_cast<long>(map) + 16),
                  (Bytes{5, 0, 0, 0, 4, 0, 0, 0, 0x2C, 1, 0, 0, 0, 0, 0, 0}));

        const Bytes scribble = {0, 0, 0, 0, 0};
        ASSERT_EQ(m.Slot(0)->stream.WriteAt(scribble.data(), ClusterOffset(4) + 7, 5), 5);
        ASSERT_EQ(m.Slot(0)->stream.WriteAt(scribble.data(), ClusterOffset(500), 5), 5);
        ASSERT_TRUE(m.Load(first));
        EXPECT_EQ(m.Save(), first);
        EXPECT_EQ(m.Slot(0)->stream.GetPosition(), 0x1234);
        EXPECT_EQ(m.Read(ClusterOffset(500), 5), Bytes(5, 0));
    }
    // Remounted in a fresh machine, the unchanged folder shows the writes.
    Machine fresh;
    ASSERT_TRUE(fresh.Slot(0)->Insert(folder.Path()));
    ASSERT_TRUE(fresh.Load(first));
    EXPECT_EQ(fresh.Save(), first);
    Bytes want = storage_files::Pattern(5000);
    std::memcpy(&want[4096 + 7], "GUEST", 5);
    EXPECT_EQ(fresh.Read(ClusterOffset(2), 5000), want);
    EXPECT_EQ(fresh.Read(ClusterOffset(300), 6), (Bytes{'G', 'U', 'E', 'S', 'T', 0}));
    // Three slots are in use again: the next new cluster takes the fourth.
    auto* disk = static_cast<CFolderDisk*>(fresh.Slot(0)->stream.GetVirtualDisk());
    EXPECT_EQ(disk->GetFreePoolSlots(), disk->GetPoolSlots() - 3);
    EXPECT_EQ(storage_files::TempFolder::Read(folder.top + "/a.bin"), storage_files::Pattern(5000));
}

TEST(FolderDiskStateTest, ChangedFolderOrPoolBandIsRefusedAndChangesNothing) {
    struct Case {
        const char* name;
        bool addFile;
        u64 savedMb, loadedMb;  // host memory pinned at the save and the load
    } cases[] = {
        {"a file added to the folder", true, 512, 512},
        {"a pool of another host memory band", false, 512, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        Bytes saved;
        {
            host::PinPhysicalMemory(c.savedMb << 20, false);
            Machine m;
            ASSERT_TRUE(m.Slot(0)->Insert(folder.Path()));
            WriteClusters(m);
            saved = m.Save();
        }
        if (c.addFile) folder.Put("docs/added.txt", Bytes(1, 'x'));
        host::PinPhysicalMemory(c.loadedMb << 20, false);
        Machine m;
        ASSERT_TRUE(m.Slot(0)->Insert(folder.Path()));
        host::UnpinPhysicalMemory();
        const Bytes one = {0x77};
        ASSERT_EQ(m.Slot(0)->stream.WriteAt(one.data(), ClusterOffset(9), 1), 1);
        const Bytes before = m.Save();
        EXPECT_FALSE(m.Load(saved));
        EXPECT_EQ(m.drives->GetLastError().c_str(), std::string("Mounted folder was changed!"));
        EXPECT_EQ(m.Save(), before);
        EXPECT_EQ(m.Read(ClusterOffset(9), 1), one);
    }
}

TEST(FolderDiskStateTest, MalformedFieldsAreRefusedAndKeepEveryCluster) {
    Folder folder;
    Machine m;
    ASSERT_TRUE(m.Slot(0)->Insert(folder.Path()));
    WriteClusters(m);
    const Bytes good = m.Save();
    // A later write the refused loads must keep.
    const Bytes late = {'L', 'A', 'T', 'E'};
    ASSERT_EQ(m.Slot(0)->stream.WriteAt(late.data(), ClusterOffset(4), 4), 4);
    const Bytes before = m.Save();
    const size_t map = ValueAt(good, "CDATA", true);
    const u32 records = 33546240 / 2048 + 1;
    struct Case {
        const char* name;
        size_t at;
        u32 value;
        int bytes;
    } cases[] = {
        {"pool slot naming cluster 1", map + 4, 1, 4},
        {"pool slot naming the cluster past the last record", map + 4, records, 4},
        {"a written cluster in two slots", map + 8, 4, 4},
        {"the folder's cluster in two slots", map + 8, 5, 4},
        {"position past the end", ValueAt(good, "SPOS", false), 33546240 + 1, 4},
        // The byte before the folder disk's "SIZE" field.
        {"version 1", ValueAt(good, "SIZE", false, 2) - 11, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bad = good;
        if (c.bytes == 1) {
            ASSERT_EQ(bad[c.at], 0);
            bad[c.at] = static_cast<u8>(c.value);
        } else {
            Put32(bad, c.at, c.value);
        }
        EXPECT_FALSE(m.Load(bad));
        EXPECT_EQ(m.Save(), before);
    }
    // An image block of another length.
    Bytes shortImage = good;
    Put32(shortImage, ValueAt(good, "MDATA", false), 16);
    EXPECT_FALSE(m.Load(shortImage));
    EXPECT_EQ(m.Save(), before);
    // The last record's cluster is a valid slot entry.
    Bytes edge = good;
    Put32(edge, map + 8, records - 1);
    EXPECT_TRUE(m.Load(edge));
}

TEST(FolderDiskStateTest, NoFolderStateLoadsIntoAnEmptySlot) {
    Bytes saved;
    {
        Machine a;
        saved = a.Save();
    }
    Machine b;
    EXPECT_TRUE(b.Load(saved));
    EXPECT_EQ(b.Save(), saved);
    EXPECT_FALSE(b.Slot(0)->IsInserted());
}

TEST(FolderDiskStateTest, SlotMountsFoldersOnItsFolderDiskOnly) {
    Folder folder;
    TempFolder files;
    const std::string image = files.Image("d.img", 10653696);
    Machine m;
    CDriveSlot* slot = m.Slot(0);
    // A folder path without the trailing separator mounts as well.
    ASSERT_TRUE(slot->Insert(folder.Path()));
    EXPECT_TRUE(slot->complete);
    EXPECT_EQ(slot->stream.GetSize(), 33546240);
    EXPECT_EQ(static_cast<CFolderDisk*>(slot->stream.GetVirtualDisk())->GetFolderPath().ToUtf8(), folder.top + "/");
    // While a medium is in, the slot keeps its folder disk.
    EXPECT_FALSE(slot->AttachVirtualDisk(std::make_unique<CFolderDisk>()));
    slot->Eject();
    EXPECT_EQ(slot->stream.GetVirtualDisk()->GetSize(), 0);
    ASSERT_TRUE(slot->Insert(TempFolder::Wide(image)));
    EXPECT_EQ(slot->stream.GetSize(), 10653696);
    slot->Eject();
    // Without a folder disk a folder does not mount.
    ASSERT_TRUE(slot->AttachVirtualDisk(nullptr));
    EXPECT_FALSE(slot->Insert(folder.Path()));
    EXPECT_FALSE(slot->IsInserted());
}

}  // namespace
