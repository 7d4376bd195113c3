/*
 * Presents a host folder as a partitioned FAT16 hard disk without copying the files. BuildImage
 * walks the folder into entries_, picks a disk size, writes the system area and lays out
 * directories and cluster chains. Transfer then serves each cluster from memory, from the host
 * file named by its ClusterRecord, or as zeros. Host files are opened for reading alone: a cluster
 * the guest writes moves into a pool of memory slots behind the system area, and poolMap_ records
 * which cluster each slot holds. States carry that memory and the map, so loading needs the same
 * folder built first.
 */
#include "storage/folder_disk.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <set>

#include "foundation/host_services.h"
#include "foundation/little_endian.h"
#include "foundation/state_archive.h"
#include "host/host_file.h"
#include "host/host_folder.h"

namespace emu {

// Ordered by size, as BuildImage takes the first class that fits. The partition ends on a cylinder
// boundary: in the first row 64449 sectors plus the 63 before them make 64 cylinders of 16 heads
// and 63 sectors. The end sector byte carries cylinder bits 8-9 in its top two bits, so BFh with
// 06h means cylinder 518, sector 63. The last column is log2 of the cluster size: 4 sectors are
// 2048 bytes, shift 11.
const CFolderDisk::SizeClass CFolderDisk::kSizeClasses[7] = {
    {0x01FFE000, 16, 4, 63, 64449, 0x0F, 0x3F, 0x3F, 11},   {0x03FFC000, 16, 4, 127, 129969, 0x0F, 0x3F, 0x80, 11},
    {0x063EA000, 16, 4, 199, 203553, 0x0F, 0x3F, 0xC9, 11}, {0x0FFF0000, 16, 8, 256, 523089, 0x0F, 0xBF, 0x06, 12},
    {0x1F800000, 16, 16, 252, 1031121, 0x0F, 0xFF, 0xFE, 13}, {0x3FFC0000, 64, 32, 256, 2092545, 0x3F, 0xBF, 0x06, 14},
    {0x7FFFE000, 128, 64, 256, 4185153, 0x7F, 0xBF, 0x06, 15},
};

namespace {

constexpr u32 kVolumeSerial = 0x0B1107BC;
constexpr int kDirEntrySize = 32;
constexpr u8 kAttrFolder = 0x10;
constexpr u8 kAttrFile = 0x20;
// Volume label bit 08h together with the archive bit 20h.
constexpr u8 kAttrLabel = 0x28;
// The label and the root-overflow folder carry 1980-01-01 00:00:16.
constexpr u16 kFixedTime = 0x0008;
// Month 1 shifted by 5 plus day 1, with year field 0 for 1980; the time's 8 counts units of two
// seconds.
constexpr u16 kFixedDate = 0x0021;

// Clear interrupts, stack at 0000:7C00, DS = ES = 0, print the text at
// 0000:7C21 through INT 10h AH 0Eh, then CLI and HLT.
constexpr u8 kBootCode[66] = {
    0xFA, 0x33, 0xC0, 0xBC, 0x00, 0x7C, 0x8E, 0xD0, 0x50, 0x50, 0x1F, 0x07, 0xBE, 0x21, 0x7C, 0xFC, 0xAC,
    0x56, 0xBB, 0x07, 0x00, 0xB4, 0x0E, 0xCD, 0x10, 0x5E, 0xAC, 0x3C, 0x00, 0x75, 0xF2, 0xFA, 0xF4, 0x0D,
    0x0A, 'N',  'o',  'n',  '-',  's',  'y',  's',  't',  'e',  'm',  ' ',  'd',  'i',  's',  'k',  ',',
    ' ',  'c',  'a',  'n',  ' ',  'n',  'o',  't',  ' ',  'b',  'o',  'o',  't',  '.',  0x00,
};

bool IsFatCharacter(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // strchr also matches the terminating zero, so a zero byte has to be ruled out first.
    return c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

// Upper-cased ASCII; every other character outside the short-name set, a
// multi-byte UTF-8 sequence counted once, becomes '_'.
std::string FatText(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // A lead byte swallows its continuation bytes (10xxxxxx) and then becomes a single '_', so
        // "naïve" gives "NA_VE". A stray continuation byte gets a '_' of its own.
        if (c >= 0xC0)
            while (i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) ++i;
        if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
        out.push_back(IsFatCharacter(c) ? static_cast<char>(c) : '_');
    }
    return out;
}

// Leading dots are dropped and the last remaining dot splits the name: ".profile" has base
// "PROFILE" and no extension, while "archive.tar.gz" gives "ARCHIVE_" and "GZ", its inner dot
// turned into '_'. The base is never empty, so a directory name cannot start with a blank.
void SplitShortName(const std::string& hostName, std::string& base, std::string& extension) {
    size_t start = 0;
    while (start < hostName.size() && hostName[start] == '.') ++start;
    const std::string name = hostName.substr(start);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
        base = FatText(name);
        extension.clear();
    } else {
        base = FatText(name.substr(0, dot));
        extension = FatText(name.substr(dot + 1));
    }
    if (base.size() > 8) base.resize(8);
    if (extension.size() > 3) extension.resize(3);
    if (base.empty()) base.push_back('_');
}

// Gives the 11 bytes of a directory entry, blank padded and without a dot. The base must already
// be cut to 8 characters and the extension to 3, or the columns shift.
std::string PadName(const std::string& base, const std::string& extension) {
    std::string name = base;
    name.resize(8, ' ');
    name += extension;
    name.resize(11, ' ');
    return name;
}

// The 8.3 name of a host name; a name already taken in the folder gets
// "~N" on a base cut so that the whole still fits 8 characters.
std::string MakeShortName(const std::string& hostName, std::set<std::string>& taken) {
    std::string base, extension;
    SplitShortName(hostName, base, extension);
    std::string name = PadName(base, extension);
    // After "Long name one.txt" has taken "LONG_NAM", "Long name two.txt" becomes "LONG_N~1" with
    // the same extension. From n = 10 on the suffix has three characters and leaves five for the
    // base. Which file gets the plain name depends on the order of the calls.
    for (u32 n = 1; taken.count(name) != 0; ++n) {
        std::string suffix(1, '~');
        suffix += std::to_string(n);
        name = PadName(base.substr(0, std::min(base.size(), 8 - suffix.size())) + suffix, extension);
    }
    taken.insert(name);
    return name;
}

// Date in the high word, time in the low word, seconds halved: 2000-01-02 03:04:06 gives
// 28221883h. The 7-bit year field reaches from 1980 to 2107; other years, like a missing time,
// give 0.
u32 DosDateTime(const host::FolderItem& item) {
    if (!item.hasTime) return 0;
    const host::LocalDateTime& t = item.modified;
    if (t.year < 1980 || t.year > 2107) return 0;
    const u32 date = static_cast<u32>(((t.year - 1980) << 9) | (t.month << 5) | t.day);
    const u32 time = static_cast<u32>((t.hour << 11) | (t.minute << 5) | (t.second / 2));
    return date << 16 | time;
}

// Takes exactly 11 name bytes, so the name must be padded to that length; a terminator is not
// looked for.
void WriteEntry(u8* slot, const char* name, u8 attribute, u16 time, u16 date, u16 cluster, u32 size) {
    std::memset(slot, 0, kDirEntrySize);
    std::memcpy(slot, name, 11);
    slot[0x0B] = attribute;
    common::PutLe16(slot + 0x16, time);
    common::PutLe16(slot + 0x18, date);
    common::PutLe16(slot + 0x1A, cluster);
    common::PutLe32(slot + 0x1C, size);
}

// A folder directly below the root passes 0 as parent, since FAT gives the root directory no
// cluster number.
void WriteDotEntries(u8* folder, u16 self, u16 parent) {
    WriteEntry(folder, ".          ", kAttrFolder, 0, 0, self, 0);
    WriteEntry(folder + kDirEntrySize, "..         ", kAttrFolder, 0, 0, parent, 0);
}

u16 EntryCluster(const u8* slot) { return static_cast<u16>(slot[0x1A] | slot[0x1B] << 8); }

// Pool size by host memory: 8 MB up to 512 MB (or an unknown size), 16 up
// to 1024, 24 up to 1536, else 32.
u32 PoolMegabytes() {
    u32 total = 0, available = 0;
    common::GetPhysicalMemoryMb(&total, &available);
    if (total == 0xFFFFFFFFu || total <= 512) return 8;
    if (total <= 1024) return 16;
    if (total <= 1536) return 24;
    return 32;
}

const common::CNarrowString kChanged("Mounted folder was changed!");

}  // namespace

CFolderDisk::CFolderDisk() = default;

CFolderDisk::~CFolderDisk() { Close(); }

bool CFolderDisk::Seek(i64 offset) {
    // An offset equal to the disk size is accepted as the end position.
    if (offset < 0 || static_cast<u64>(offset) > diskSize_) return false;
    position_ = static_cast<u64>(offset);
    return true;
}

// The guest can write both tables through Transfer, so they may differ at run time. FFF7h is
// FAT16's bad cluster mark and lies above dataClusters_ in every size class, so NextCluster
// reports it as broken.
u16 CFolderDisk::GetFat(i32 cluster) const {
    // Both copies must agree; a mismatch reads as a value no chain uses.
    const u8* a = image_ + fat1_ + 2 * cluster;
    const u8* b = image_ + fat2_ + 2 * cluster;
    const u16 first = static_cast<u16>(a[0] | a[1] << 8);
    const u16 second = static_cast<u16>(b[0] | b[1] << 8);
    return first == second ? first : 0xFFF7;
}

void CFolderDisk::SetFat(i32 cluster, u16 value) {
    common::PutLe16(image_ + fat1_ + 2 * cluster, value);
    common::PutLe16(image_ + fat2_ + 2 * cluster, value);
}

// Returns the following cluster, 0 at the end of a chain and -1 for a free, damaged or out of
// range entry. Only FFFFh counts as an end, which is the mark AllocateChain writes.
i32 CFolderDisk::NextCluster(i32 cluster) const {
    if (cluster < 0 || cluster >= dataClusters_) return -1;
    const u16 entry = GetFat(cluster);
    if (entry == 0) return -1;
    if (entry == 0xFFFF) return 0;
    return entry < dataClusters_ ? entry : -1;
}

void CFolderDisk::FreeChain(i32 cluster) {
    while (cluster >= 2 && cluster < dataClusters_) {
        // The link has to be read before the entry is cleared. A chain that loops back meets a
        // cleared entry and stops there; a first cluster of -1 or 0 frees nothing.
        const i32 next = NextCluster(cluster);
        SetFat(cluster, 0);
        if (next <= 0) break;
        cluster = next;
    }
}

// Takes free clusters from cursor_ upward and links them; returns their count, or 0 with first at
// -1. 5000 bytes in 2048-byte clusters take 3, and 0 bytes still take 1. One call does not wrap
// around: reaching dataClusters_ undoes the chain, and the next call starts over at 0.
i32 CFolderDisk::AllocateChain(u64 bytes, i32& first) {
    u64 wanted = (bytes + clusterSize_ - 1) >> clusterShift_;
    if (wanted == 0) wanted = 1;
    first = -1;
    if (cursor_ >= dataClusters_) cursor_ = 0;
    i32 last = -1;
    u64 taken = 0;
    while (taken < wanted) {
        if (cursor_ >= dataClusters_) {
            FreeChain(first);
            first = -1;
            return 0;
        }
        const i32 cluster = cursor_++;
        // This also skips clusters 0 and 1, whose entries WriteSystemArea fills with reserved
        // values.
        if (GetFat(cluster) != 0) continue;
        // Marked as an end at once, so a partial chain frees cleanly.
        SetFat(cluster, 0xFFFF);
        if (last < 0)
            first = cluster;
        else
            SetFat(last, static_cast<u16>(cluster));
        last = cluster;
        ++taken;
    }
    return static_cast<i32>(taken);
}

// Hands out consecutive slots, so the memory returned is one linear block even for several
// clusters. The map is filled as if the clusters were consecutive too; MakeDirEntry corrects it
// when its chain is not. A map value of 0 means a free slot.
u8* CFolderDisk::AllocatePoolClusters(i32 count, u32 first) {
    if (count <= 0 || freeSlots_ < count) return nullptr;
    u8* memory = image_ + poolStart_ + static_cast<u64>(nextFreeSlot_) * clusterSize_;
    for (i32 i = 0; i < count; ++i) poolMap_[static_cast<size_t>(nextFreeSlot_ + i)] = first + static_cast<u32>(i);
    nextFreeSlot_ += count;
    freeSlots_ -= count;
    return memory;
}

void CFolderDisk::MakeLabelEntry(const char* text, u8* entry) {
    char name[12];
    std::memset(name, ' ', 11);
    // Longer text is cut at 11 characters and shorter text keeps the blanks.
    std::memcpy(name, text, std::min<size_t>(std::strlen(text), 11));
    WriteEntry(entry, name, kAttrLabel, kFixedTime, kFixedDate, 0, 0);
}

bool CFolderDisk::MakeFileEntry(const char* name, u8* entry, u32 size) {
    i32 first = 0;
    // An empty file owns no chain and has start cluster 0, so AllocateChain's minimum of one
    // cluster is avoided here.
    if (size > 0 && AllocateChain(size, first) == 0) return false;
    WriteEntry(entry, name, kAttrFile, 0, 0, static_cast<u16>(size > 0 ? first : 0), size);
    return true;
}

// Folder contents have no host file to be read from, so their clusters get pool memory at once. If
// the pool is full, the chain is freed again and the entry stays unwritten.
bool CFolderDisk::MakeDirEntry(const char* name, u8* entry, u64 bytes) {
    i32 first = -1;
    const i32 count = AllocateChain(bytes, first);
    if (count == 0) return false;
    u8* memory = AllocatePoolClusters(count, static_cast<u32>(first));
    if (!memory) {
        FreeChain(first);
        return false;
    }
    // The pool map names the chain's own clusters, in chain order.
    const i32 slot = nextFreeSlot_ - count;
    i32 cluster = first;
    for (i32 i = 0; i < count && cluster > 0; ++i) {
        clusters_[static_cast<size_t>(cluster)].memory = memory + static_cast<u64>(i) * clusterSize_;
        poolMap_[static_cast<size_t>(slot + i)] = static_cast<u32>(cluster);
        cluster = NextCluster(cluster);
    }
    WriteEntry(entry, name, kAttrFolder, 0, 0, static_cast<u16>(first), 0);
    return true;
}

// Turns count children of one folder into directory entries. entries_ lists each folder directly
// before its whole subtree, so one shared index, moved on by the recursion, finds every child
// without a search. On false, the entries placed so far stay in the image.
bool CFolderDisk::FillDirectory(i32& index, u8* slots, i32 count, u16 parentCluster) {
    for (i32 k = 0; k < count; ++k) {
        if (index < 0 || index >= static_cast<i32>(entries_.size())) return false;
        const FolderEntry& e = entries_[static_cast<size_t>(index)];
        if (e.parent == -1) return false;
        u8* slot = slots + static_cast<u64>(k) * kDirEntrySize;
        if (e.size >= 0) {
            const u32 size = static_cast<u32>(e.size);
            if (!MakeFileEntry(e.name, slot, size)) return false;
            common::PutLe16(slot + 0x16, static_cast<u16>(e.dateTime));
            common::PutLe16(slot + 0x18, static_cast<u16>(e.dateTime >> 16));
            // Ties each cluster of the file to its piece on the host. 5000 bytes in 2048-byte
            // clusters give records of 2048, 2048 and 904 bytes at offsets 0, 2048 and 4096.
            // Nothing is read from the file yet.
            i32 cluster = EntryCluster(slot);
            for (u32 offset = 0; offset < size; offset += clusterSize_) {
                if (cluster < 2) return false;
                ClusterRecord& record = clusters_[static_cast<size_t>(cluster)];
                record.memory = nullptr;
                record.entry = index;
                record.fileOffset = static_cast<i32>(offset);
                record.byteCount = static_cast<i32>(std::min(clusterSize_, size - offset));
                cluster = NextCluster(cluster);
            }
            ++index;
        } else {
            // A folder's size starts at -1 and drops by one per child, so -4 stands for 3
            // children. The two slots added below are for "." and "..".
            const i32 children = -1 - e.size;
            if (!MakeDirEntry(e.name, slot, static_cast<u64>(children + 2) * kDirEntrySize)) return false;
            common::PutLe16(slot + 0x16, static_cast<u16>(e.dateTime));
            common::PutLe16(slot + 0x18, static_cast<u16>(e.dateTime >> 16));
            const u16 self = EntryCluster(slot);
            u8* folder = clusters_[self].memory;
            if (!folder) return false;
            WriteDotEntries(folder, self, parentCluster);
            ++index;
            // The children can be written straight through as one array, even across clusters,
            // because the folder's pool slots are contiguous.
            if (!FillDirectory(index, folder + 2 * kDirEntrySize, children, self)) return false;
        }
    }
    return true;
}

// Appends the folder's items to entries_ depth first, each subfolder followed by its contents. The
// path has to end with '/'. False stops the whole walk, at an unreadable folder, a full table or
// the byte limit; what was recorded until then remains consistent and is still used.
bool CFolderDisk::WalkFolder(i32 parent, i32& counter, const std::string& path, u64& total, i32& folders) {
    std::vector<host::FolderItem> items;
    if (!host::ListFolderItems(path.c_str(), items)) return false;
    // Sorted by bytes, so that allocation and a state's restore do not
    // depend on the file system's listing order.
    std::sort(items.begin(), items.end(),
              [](const host::FolderItem& a, const host::FolderItem& b) { return a.name < b.name; });
    std::set<std::string> taken;
    for (const host::FolderItem& item : items) {
        if (item.kind == host::FolderItemKind::kOther) continue;
        const bool isFile = item.kind == host::FolderItemKind::kFile;
        if (isFile) {
            // A directory entry has 32 bits for the size, so larger files get no entry.
            if (item.size >> 32) continue;
            if (total + item.size > kMaxFileBytes) {
                // With little room left the walk ends; otherwise just this file is left out, and
                // smaller ones after it may still fit.
                if (kMaxFileBytes - total <= kStopMargin) return false;
                complete = 0;
                continue;
            }
        }
        FolderEntry& entry = entries_[static_cast<size_t>(counter)];
        entry.parent = parent;
        // Negative sizes mark folders, so kMaxFileBytes has to keep file sizes within a positive
        // i32.
        entry.size = isFile ? static_cast<i32>(item.size) : -1;
        entry.dateTime = DosDateTime(item);
        const std::string shortName = MakeShortName(item.name, taken);
        std::memcpy(entry.name, shortName.data(), 11);
        entry.name[11] = 0;
        entry.hostName = item.name;
        if (isFile)
            total += item.size;
        else
            ++folders;
        // Counts the item in its parent. The entry reference above stays valid because entries_ is
        // not resized during the walk.
        --entries_[static_cast<size_t>(parent)].size;
        const i32 self = counter++;
        // The counter can end at kMaxEntries + 1, and BuildImage writes its end mark there, so the
        // table needs kMaxEntries + 2 entries.
        if (counter > kMaxEntries) return false;
        if (!isFile && !WalkFolder(self, counter, path + item.name + "/", total, folders)) return false;
    }
    return true;
}

// Writes the partition table, the boot sector and the first two FAT entries. SetFat depends on
// fat1_ and fat2_, so BuildImage has to set them first. Fields that are zero on disk are mostly
// left unwritten.
void CFolderDisk::WriteSystemArea(const SizeClass& c) {
    u8* mbr = image_;
    std::memcpy(mbr, kBootCode, sizeof(kBootCode));
    u8* part = mbr + 0x1BE;
    part[0] = 0x80;
    // Head 1, sector 1, cylinder 0 is the same place as the linear start sector stored at offset
    // 8, one track into the disk.
    part[1] = 1;
    part[2] = 0x01;
    part[3] = 0;
    part[4] = 0x06;
    part[5] = c.endHead;
    part[6] = c.endSector;
    part[7] = c.endCylinder;
    common::PutLe32(part + 8, kSectorsPerTrack);
    common::PutLe32(part + 12, c.partitionSectors);
    mbr[0x1FE] = 0x55;
    mbr[0x1FF] = 0xAA;

    u8* boot = image_ + kSectorsPerTrack * kSectorSize;
    boot[0] = 0xEB;
    boot[1] = 0x3C;
    boot[2] = 0x90;
    std::memcpy(boot + 3, "MSDOS5.0", 8);
    common::PutLe16(boot + 0x0B, kSectorSize);
    boot[0x0D] = c.sectorsPerCluster;
    common::PutLe16(boot + 0x0E, 1);
    boot[0x10] = 2;
    common::PutLe16(boot + 0x11, kRootEntries);
    // FAT keeps a 16-bit and a 32-bit sector count and uses the one that is not 0. The smallest
    // class, with 64449 sectors, fits the short field; the others need the long one.
    const bool small = c.partitionSectors <= 0xFFFF;
    common::PutLe16(boot + 0x13, small ? static_cast<u16>(c.partitionSectors) : 0);
    boot[0x15] = 0xF8;
    common::PutLe16(boot + 0x16, c.sectorsPerFat);
    common::PutLe16(boot + 0x18, kSectorsPerTrack);
    common::PutLe16(boot + 0x1A, c.heads);
    common::PutLe32(boot + 0x1C, kSectorsPerTrack);
    common::PutLe32(boot + 0x20, small ? 0 : c.partitionSectors);
    boot[0x24] = 0x80;
    boot[0x26] = 0x29;
    common::PutLe32(boot + 0x27, kVolumeSerial);
    char label[16];
    std::snprintf(label, sizeof(label), "HDD_%u       ", c.diskBytes >> 20);
    std::memcpy(boot + 0x2B, label, 11);
    std::memcpy(boot + 0x36, "FAT16   ", 8);
    std::memcpy(boot + 0x3E, kBootCode, sizeof(kBootCode));
    boot[0x1FE] = 0x55;
    boot[0x1FF] = 0xAA;

    // The low byte of entry 0 repeats the media byte F8h of the boot sector.
    SetFat(0, 0xFFF8);
    SetFat(1, 0xFFFF);
}

// Builds the disk for a folder, dropping any earlier one. False means that memory ran out or the
// overflow folder could not be made, and nothing is held then. A folder that fits only in part
// still gives true, with complete at 0.
bool CFolderDisk::BuildImage(const common::CWideString& folder) {
    Close();
    folderPath_.AssignString(folder);
    if (folderPath_.IsEmpty() || folderPath_.GetWideText()[folderPath_.GetLength() - 1] != u'/')
        folderPath_.AssignUtf8((folderPath_.ToUtf8() + "/").c_str());
    folderUtf8_ = folderPath_.ToUtf8();
    complete = 1;

    try {
        entries_.assign(kEntryTable, FolderEntry{});
    } catch (const std::bad_alloc&) {
        Close();
        return false;
    }
    // Entry 0 is the mounted folder itself, still without children; its items start at index 1.
    entries_[0].size = -1;
    i32 counter = 1, folders = 1;
    u64 total = 0;
    if (!WalkFolder(0, counter, folderUtf8_, total, folders)) complete = 0;
    entries_[static_cast<size_t>(counter)].parent = -1;
    // Twice the file bytes plus 1 KB per folder, which leaves space for cluster rounding and guest
    // writes. 20 MB in 10 folders need 41963520 bytes: too much for the first class, so the second
    // is taken.
    neededSize_ = 2 * (total + 1024 * static_cast<u64>(folders));

    // Stands when no class is large enough; FillDirectory then places what fits.
    sizeClass_ = 6;
    for (int i = 0; i < 7; ++i) {
        const SizeClass& c = kSizeClasses[i];
        const u64 overhead = (64 + 2 * static_cast<u64>(c.sectorsPerFat)) * kSectorSize;
        if (c.diskBytes - overhead - kRootEntries * kDirEntrySize >= neededSize_) {
            sizeClass_ = i;
            break;
        }
    }
    const SizeClass& c = kSizeClasses[sizeClass_];
    clusterShift_ = c.clusterShift;
    clusterSize_ = 1u << clusterShift_;
    // Takes the boot sector, both FATs and 32 root directory sectors off the partition. The first
    // class gives (64449 - 159) / 4 = 16072 clusters. The 32 has to agree with kRootEntries.
    dataClusters_ = static_cast<i32>((c.partitionSectors - (2u * c.sectorsPerFat + 1 + 32)) / c.sectorsPerCluster);
    fat1_ = kFatOffset;
    fat2_ = fat1_ + c.sectorsPerFat * kSectorSize;
    const u32 rootOffset = fat2_ + c.sectorsPerFat * kSectorSize;
    const u32 dataOffset = rootOffset + kRootEntries * kDirEntrySize;
    // Data starts with cluster 2, so this is where cluster 0 would lie. Transfer can then divide
    // by the cluster size without an offset of two.
    cluster0Offset_ = static_cast<i32>(dataOffset - 2 * clusterSize_);
    position_ = 0;

    // An 8 MB pool has 4096 slots of 2048 bytes; two more per folder go towards the directories,
    // which draw on the same pool.
    poolSlots_ = static_cast<i32>((static_cast<u64>(PoolMegabytes()) << 20) / clusterSize_ + 2 * static_cast<u64>(folders));
    const u64 imageBytes = dataOffset + static_cast<u64>(poolSlots_) * clusterSize_;
    clusterCount_ = static_cast<i32>((static_cast<u64>(c.diskBytes) >> clusterShift_) + 1);
    // One block holds the system area and the pool behind it. It is not cleared here, and the code
    // counts on zeros: a zero FAT entry is a free cluster, and a new slot may be written only in
    // part. The size limit keeps offsets within i32.
    image_ = imageBytes <= 0x7FFFFFFF ? static_cast<u8*>(common::AllocHostPages(imageBytes, false)) : nullptr;
    if (!image_) {
        Close();
        return false;
    }
    imageSize_ = static_cast<i32>(imageBytes);
    try {
        poolMap_.assign(static_cast<size_t>(poolSlots_), 0);
        clusters_.assign(static_cast<size_t>(clusterCount_), ClusterRecord{});
    } catch (const std::bad_alloc&) {
        Close();
        return false;
    }
    diskSize_ = c.diskBytes;
    poolStart_ = static_cast<i32>(dataOffset);
    nextFreeSlot_ = 0;
    freeSlots_ = poolSlots_;
    // Clusters 0 and 1 overlap the end of the system area. Pointing them into the image lets
    // Transfer treat them like clusters held in memory.
    clusters_[0].memory = image_ + cluster0Offset_;
    clusters_[1].memory = image_ + cluster0Offset_ + clusterSize_;

    WriteSystemArea(c);
    cursor_ = 2;
    u8* root = image_ + rootOffset;
    char label[16];
    std::snprintf(label, sizeof(label), "HDD_%u       ", c.diskBytes >> 20);
    MakeLabelEntry(label, root);

    const i32 top = -1 - entries_[0].size;
    i32 index = 1;
    bool filled;
    // The label takes one root slot, so at most kRootEntries - 1 items fit beside it.
    if (top < kRootEntries) {
        filled = FillDirectory(index, root + kDirEntrySize, top, 0);
    } else {
        // Too many for the root: the whole top level moves into one folder
        // named after the mounted one.
        std::string last = folderUtf8_;
        while (!last.empty() && last.back() == '/') last.pop_back();
        const size_t cut = last.rfind('/');
        if (cut != std::string::npos) last = last.substr(cut + 1);
        std::string name = "ROOT_DIR   ";
        if (!last.empty()) {
            std::string base, extension;
            SplitShortName(last, base, extension);
            name = PadName(base, extension);
        }
        u8* slot = root + kDirEntrySize;
        if (!MakeDirEntry(name.c_str(), slot, static_cast<u64>(top + 2) * kDirEntrySize)) {
            Close();
            return false;
        }
        common::PutLe16(slot + 0x16, kFixedTime);
        common::PutLe16(slot + 0x18, kFixedDate);
        const u16 self = EntryCluster(slot);
        u8* memory = clusters_[self].memory;
        WriteDotEntries(memory, self, 0);
        filled = FillDirectory(index, memory + 2 * kDirEntrySize, top, self);
    }
    if (!filled) complete = 0;
    return true;
}

void CFolderDisk::Close() {
    // The size is needed to free the block, so imageSize_ is cleared only afterwards.
    if (image_) common::FreeHostPages(image_, static_cast<u64>(imageSize_));
    image_ = nullptr;
    // Swapping with an empty vector gives the memory back, which clear() need not do.
    std::vector<FolderEntry>().swap(entries_);
    std::vector<ClusterRecord>().swap(clusters_);
    std::vector<u32>().swap(poolMap_);
    CloseHostFile();
    diskSize_ = position_ = 0;
    clusterCount_ = imageSize_ = 0;
    poolStart_ = poolSlots_ = nextFreeSlot_ = freeSlots_ = 0;
    fat1_ = fat2_ = 0;
    neededSize_ = 0;
    sizeClass_ = -1;
}

void CFolderDisk::CloseHostFile() {
    host::FileClose(hostFile_);
    hostFile_ = nullptr;
    // 0 can stand for no open file because entry 0 is the root folder.
    hostEntry_ = 0;
}

// Keeps one host file open, so reading on in the same file costs no new open. The path is gathered
// from the entry up to the root and joined in reverse. If the open fails, no file is held.
bool CFolderDisk::OpenHostFile(i32 entry) {
    if (entry == hostEntry_ && hostFile_) return true;
    if (entry <= 0 || entry >= static_cast<i32>(entries_.size())) return false;
    // Real names from the top level down, joined with '/'.
    std::vector<i32> chain;
    for (i32 i = entry; i > 0 && chain.size() < entries_.size(); i = entries_[static_cast<size_t>(i)].parent)
        chain.push_back(i);
    std::string path = folderUtf8_;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (it != chain.rbegin()) path += '/';
        path += entries_[static_cast<size_t>(*it)].hostName;
    }
    CloseHostFile();
    hostFile_ = host::FileOpen(path.c_str(), "rb");
    if (!hostFile_) return false;
    hostEntry_ = entry;
    return true;
}

bool CFolderDisk::ReadHostBytes(const ClusterRecord& record, u32 inCluster, void* buffer, u32 length) {
    if (length == 0) return true;
    if (!OpenHostFile(record.entry)) return false;
    if (!host::FileSeek(hostFile_, static_cast<i64>(record.fileOffset) + inCluster, host::SeekOrigin::kStart))
        return false;
    // A short read counts as a failure, for instance when the host file has shrunk since the
    // folder was built.
    return host::FileRead(hostFile_, buffer, length) == length;
}

// Splits a request at cluster borders. On false, the chunks before the failing one have already
// been copied. The caller keeps offset and length within the disk.
bool CFolderDisk::Transfer(u8* buffer, u64 offset, u64 length, bool write) {
    const u64 cluster0 = static_cast<u64>(cluster0Offset_);
    while (length > 0) {
        u64 chunk;
        if (offset < cluster0) {
            chunk = std::min(length, cluster0 - offset);
            if (write)
                std::memcpy(image_ + offset, buffer, chunk);
            else
                std::memcpy(buffer, image_ + offset, chunk);
        } else {
            // An offset 5000 bytes past cluster0 with 2048-byte clusters is cluster 2, byte 904.
            const u64 n = (offset - cluster0) >> clusterShift_;
            const u32 o = static_cast<u32>((offset - cluster0) & (clusterSize_ - 1));
            chunk = std::min<u64>(length, clusterSize_ - o);
            if (n >= clusters_.size()) return false;
            ClusterRecord& record = clusters_[n];
            if (!record.memory && write) {
                // The cluster moves into the pool, with its file data.
                u8* slot = AllocatePoolClusters(1, static_cast<u32>(n));
                if (!slot) return false;
                if (record.entry != 0 && !ReadHostBytes(record, 0, slot, static_cast<u32>(record.byteCount))) {
                    // Given back, so the cluster still reads from the host.
                    std::memset(slot, 0, clusterSize_);
                    // Undoes the allocation just made, which works because it was the last slot
                    // handed out. The slot was cleared first, as its next user may fill only part
                    // of it and the rest has to read as zeros.
                    --nextFreeSlot_;
                    ++freeSlots_;
                    poolMap_[static_cast<size_t>(nextFreeSlot_)] = 0;
                    return false;
                }
                record.memory = slot;
            }
            if (record.memory) {
                if (write)
                    std::memcpy(record.memory + o, buffer, chunk);
                else
                    std::memcpy(buffer, record.memory + o, chunk);
            } else if (record.entry != 0 && o < static_cast<u32>(record.byteCount)) {
                // Stops at the end of the file data; the next turn of the loop falls to the zero
                // fill. Reading a whole cluster with 904 file bytes takes 904 from the host and
                // then 1144 zeros.
                chunk = std::min<u64>(chunk, static_cast<u32>(record.byteCount) - o);
                if (!ReadHostBytes(record, o, buffer, static_cast<u32>(chunk))) return false;
            } else {
                std::memset(buffer, 0, chunk);
            }
        }
        buffer += chunk;
        offset += chunk;
        length -= chunk;
    }
    return true;
}

// Clips at the end of the disk. A failed transfer returns 0 rather than a partial count and leaves
// the position at the offset asked for; an offset outside the disk moves it to the end.
i64 CFolderDisk::ReadAt(void* buffer, i64 offset, i64 length) {
    if (offset < 0 || static_cast<u64>(offset) > diskSize_) {
        position_ = diskSize_;
        return 0;
    }
    position_ = static_cast<u64>(offset);
    if (length <= 0 || !buffer) return 0;
    const u64 count = std::min(static_cast<u64>(length), diskSize_ - position_);
    if (count == 0 || !Transfer(static_cast<u8*>(buffer), position_, count, false)) return 0;
    position_ += count;
    return static_cast<i64>(count);
}

i64 CFolderDisk::WriteAt(const void* buffer, i64 offset, i64 length) {
    if (offset < 0 || static_cast<u64>(offset) > diskSize_) {
        position_ = diskSize_;
        return 0;
    }
    position_ = static_cast<u64>(offset);
    if (length <= 0 || !buffer) return 0;
    const u64 count = std::min(static_cast<u64>(length), diskSize_ - position_);
    if (count == 0 ||
        !Transfer(const_cast<u8*>(static_cast<const u8*>(buffer)), position_, count, true))
        return 0;
    position_ += count;
    return static_cast<i64>(count);
}

// With slots 0 and 3 of 8 in use, the next free slot is 4 and 4 are free; the gap at 1 and 2 stays
// unused.
void CFolderDisk::RecountPool() {
    // Slots are handed out in order: the next free one follows the last
    // one in use, and only those after it count as free.
    nextFreeSlot_ = 0;
    for (i32 i = poolSlots_; i > 0; --i)
        if (poolMap_[static_cast<size_t>(i - 1)] != 0) {
            nextFreeSlot_ = i;
            break;
        }
    freeSlots_ = poolSlots_ - nextFreeSlot_;
}

// Saves the system area and the whole pool as one block, then the map that tells which cluster
// each slot holds. Host file data is not included, and the file part of the cluster records comes
// from building the folder again. Without a disk the size 0 ends the record.
bool CFolderDisk::SaveState(common::CStateArchive* archive) {
    using common::CNarrowString;
    const u8 version = 0;
    const u32 size = static_cast<u32>(diskSize_);
    if (!archive->WriteU8(version, CNarrowString("VER")) || !archive->WriteU32(size, CNarrowString("SIZE")))
        return false;
    if (size == 0) return true;
    const i64 needed = static_cast<i64>(neededSize_);
    const i64 poolBytes = static_cast<i64>(clusterSize_) * poolSlots_;
    if (!archive->WriteI64(needed, CNarrowString("TSIZE")) || !archive->WriteI32(clusterCount_, CNarrowString("CNUM")) ||
        !archive->WriteI64(poolBytes, CNarrowString("CSIZE")) || !archive->WriteI32(imageSize_, CNarrowString("MSIZE")))
        return false;
    if (imageSize_ > 0 && !archive->WriteBlock(image_, static_cast<u64>(imageSize_), CNarrowString("MDATA")))
        return false;
    if (poolSlots_ > 0) {
        std::vector<u8> map(4 * static_cast<size_t>(poolSlots_));
        for (size_t i = 0; i < poolMap_.size(); ++i) common::PutLe32(&map[4 * i], poolMap_[i]);
        if (!archive->WriteBlock(map.data(), map.size(), CNarrowString("CDATA"))) return false;
    }
    const i64 position = static_cast<i64>(position_);
    return archive->WriteI64(position, CNarrowString("SPOS"));
}

// Reads and checks the whole record in temporary storage before it changes anything, so a refused
// state leaves the disk as it was. The error text is set only when the sizes do not match this
// disk.
bool CFolderDisk::LoadState(common::CStateArchive* archive, common::CNarrowString* error) {
    using common::CNarrowString;
    u8 version = 0xFF;
    u32 size = 0;
    if (!archive->ReadU8(version, CNarrowString("VER")) || version != 0) return false;
    if (!archive->ReadU32(size, CNarrowString("SIZE"))) return false;
    if (size != diskSize_) {
        if (error) *error = kChanged;
        return false;
    }
    if (size == 0) return true;
    i64 needed = -1, poolBytes = -1;
    i32 records = -1, imageSize = -1;
    if (!archive->ReadI64(needed, CNarrowString("TSIZE")) || !archive->ReadI32(records, CNarrowString("CNUM")) ||
        !archive->ReadI64(poolBytes, CNarrowString("CSIZE")) || !archive->ReadI32(imageSize, CNarrowString("MSIZE")))
        return false;
    // The pool size follows host memory through PoolMegabytes, so a state from a host with another
    // pool size is refused as well.
    if (needed != static_cast<i64>(neededSize_) || records != clusterCount_ ||
        poolBytes != static_cast<i64>(clusterSize_) * poolSlots_ || imageSize != imageSize_) {
        if (error) *error = kChanged;
        return false;
    }
    std::vector<u8> image, map;
    try {
        image.resize(static_cast<size_t>(imageSize_));
        map.resize(4 * static_cast<size_t>(poolSlots_));
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (imageSize_ > 0 && !archive->ReadBlock(image.data(), image.size(), CNarrowString("MDATA"))) return false;
    if (poolSlots_ > 0 && !archive->ReadBlock(map.data(), map.size(), CNarrowString("CDATA"))) return false;
    // Each slot holds one cluster of 2..records-1, none twice.
    std::vector<u32> loaded(static_cast<size_t>(poolSlots_));
    std::vector<bool> seen(static_cast<size_t>(clusterCount_), false);
    for (size_t i = 0; i < loaded.size(); ++i) {
        const u32 n = static_cast<u32>(map[4 * i] | map[4 * i + 1] << 8 | map[4 * i + 2] << 16 |
                                       static_cast<u32>(map[4 * i + 3]) << 24);
        if (n != 0) {
            // Clusters 0 and 1 belong to the system area and never own a slot. A cluster named
            // twice would have two memory copies, with only one of them reachable.
            if (n < 2 || n >= static_cast<u32>(clusterCount_) || seen[n]) return false;
            seen[n] = true;
        }
        loaded[i] = n;
    }
    i64 position = -1;
    if (!archive->ReadI64(position, CNarrowString("SPOS"))) return false;
    if (position < 0 || static_cast<u64>(position) > diskSize_) return false;

    position_ = static_cast<u64>(position);
    std::memcpy(image_, image.data(), image.size());
    poolMap_.swap(loaded);
    // Clusters missing from the loaded map fall back to their host file or to zeros. The first two
    // keep their fixed pointers into the image.
    for (size_t n = 2; n < clusters_.size(); ++n) clusters_[n].memory = nullptr;
    for (i32 slot = 0; slot < poolSlots_; ++slot) {
        const u32 n = poolMap_[static_cast<size_t>(slot)];
        if (n != 0) clusters_[n].memory = image_ + poolStart_ + static_cast<u64>(slot) * clusterSize_;
    }
    RecountPool();
    return true;
}

}  // namespace emu
