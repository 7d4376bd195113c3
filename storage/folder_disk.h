// A host folder shown to the guest as a hard disk: a master boot record and
// one FAT16 partition whose folders and files are the host folder's. The
// system area and every directory are built in host memory when the folder
// is mounted; file data stays in the host files, opened read-only and read
// when the guest asks for it. Guest writes go to a pool of memory clusters
// and never reach the host. Nothing is watched after the build.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/strings.h"
#include "foundation/types.h"
#include "framework/drive_image_stream.h"

namespace emu {

class CFolderDisk : public CVirtualDisk {
public:
    // Walk limits: folder entries (entry 0 is the mounted folder) and the
    // file bytes the largest disk takes.
    static constexpr int kEntryTable = 5501;
    static constexpr int kMaxEntries = 5499;
    static constexpr u64 kMaxFileBytes = 0x7FFFE000;
    static constexpr u64 kStopMargin = 0x800000;
    static constexpr int kSectorSize = 512;
    static constexpr int kSectorsPerTrack = 63;
    static constexpr int kRootEntries = 512;
    static constexpr u32 kFatOffset = 0x8000;

    // The disk geometries, smallest first.
    struct SizeClass {
        u32 diskBytes;
        u8 heads;
        u8 sectorsPerCluster;
        u16 sectorsPerFat;
        u32 partitionSectors;
        u8 endHead, endSector, endCylinder;  // partition table bytes
        u8 clusterShift;
    };
    static const SizeClass kSizeClasses[7];

    CFolderDisk();
    ~CFolderDisk() override;

    bool IsOpen() const override { return diskSize_ > 0; }
    bool IsResizable() const override { return false; }
    bool IsReady() const override { return diskSize_ > 0; }
    bool CanRead() const override { return true; }
    bool CanWrite() const override { return true; }
    i64 GetSize() const override { return static_cast<i64>(diskSize_); }
    bool SetSize(i64) override { return false; }
    i64 GetPosition() const override { return static_cast<i64>(position_); }
    bool Seek(i64 offset) override;
    i64 Read(void* buffer, i64 length) override { return ReadAt(buffer, static_cast<i64>(position_), length); }
    i64 Write(const void* buffer, i64 length) override {
        return WriteAt(buffer, static_cast<i64>(position_), length);
    }
    // Both answer the whole length or 0; a failed access leaves the position
    // at the offset.
    i64 ReadAt(void* buffer, i64 offset, i64 length) override;
    i64 WriteAt(const void* buffer, i64 offset, i64 length) override;

    // Builds the disk of the folder (a missing trailing separator is
    // added). false only when host memory is refused; an incomplete disk
    // (a walk limit reached, a folder that did not list, no cluster left)
    // answers true with IsComplete false.
    bool BuildImage(const common::CWideString& folder) override;
    void Close() override;
    // "VER", "SIZE" and, for a built disk, "TSIZE", "CNUM", "CSIZE",
    // "MSIZE", "MDATA", "CDATA", "SPOS".
    bool SaveState(common::CStateArchive* archive) override;
    // Refused, with the disk unchanged, for a disk built differently
    // ("Mounted folder was changed!"), a short record, a pool map naming a
    // cluster outside 2..records-1 or one cluster twice, or a position past
    // the end.
    bool LoadState(common::CStateArchive* archive, common::CNarrowString* error) override;

    // Inspection for tests and the debug console.
    int GetSizeClass() const { return sizeClass_; }
    u32 GetClusterSize() const { return clusterSize_; }
    i32 GetDataClusterCount() const { return dataClusters_; }
    i32 GetPoolSlots() const { return poolSlots_; }
    i32 GetFreePoolSlots() const { return freeSlots_; }
    u64 GetNeededSize() const { return neededSize_; }
    const common::CPathString& GetFolderPath() const { return folderPath_; }

private:
    struct FolderEntry {
        i32 parent = 0;    // containing folder; -1 marks the table's end
        i32 size = 0;      // file bytes; for a folder -1 - its child count
        u32 dateTime = 0;  // FAT date << 16 | FAT time
        char name[12] = {};  // 8.3 name, blank-padded, no dot
        std::string hostName;
    };
    struct ClusterRecord {
        u8* memory = nullptr;  // the cluster in the image buffer, or null
        i32 entry = 0;         // host file whose data it holds; 0 = none
        i32 fileOffset = 0;
        i32 byteCount = 0;
    };

    bool WalkFolder(i32 parent, i32& counter, const std::string& path, u64& total, i32& folders);
    i32 AllocateChain(u64 bytes, i32& first);
    void FreeChain(i32 first);
    i32 NextCluster(i32 cluster) const;
    u8* AllocatePoolClusters(i32 count, u32 first);
    bool MakeFileEntry(const char* name, u8* entry, u32 size);
    bool MakeDirEntry(const char* name, u8* entry, u64 bytes);
    void MakeLabelEntry(const char* text, u8* entry);
    bool FillDirectory(i32& index, u8* slots, i32 count, u16 parentCluster);
    bool OpenHostFile(i32 entry);
    void CloseHostFile();
    // Reads file data of a cluster record into buffer; false on a short read.
    bool ReadHostBytes(const ClusterRecord& record, u32 inCluster, void* buffer, u32 length);
    void WriteSystemArea(const SizeClass& sizeClass);
    u16 GetFat(i32 cluster) const;
    void SetFat(i32 cluster, u16 value);
    bool Transfer(u8* buffer, u64 offset, u64 length, bool write);
    void RecountPool();

    common::CPathString folderPath_;
    std::string folderUtf8_;
    u8* image_ = nullptr;  // system area, then the cluster pool
    i32 imageSize_ = 0;
    std::vector<FolderEntry> entries_;
    std::vector<ClusterRecord> clusters_;
    i32 clusterCount_ = 0;
    u64 position_ = 0;
    u64 diskSize_ = 0;
    i32 cluster0Offset_ = 0;
    i32 nextFreeSlot_ = 0;
    i32 freeSlots_ = 0;
    i32 poolStart_ = 0;
    std::vector<u32> poolMap_;  // cluster held by each pool slot; 0 = free
    i32 poolSlots_ = 0;
    u64 neededSize_ = 0;
    std::FILE* hostFile_ = nullptr;
    i32 hostEntry_ = 0;
    u32 fat1_ = 0, fat2_ = 0;  // offsets of the FAT copies in the image
    i32 dataClusters_ = 0;
    u32 clusterSize_ = 0;
    i32 cursor_ = 0;
    u8 clusterShift_ = 0;
    int sizeClass_ = -1;
};

}  // namespace emu
