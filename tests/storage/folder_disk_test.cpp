/*
 * These tests mount host folders as FAT16 hard disks and check the result from three sides. Some
 * read raw sectors and directory entries at offsets worked out from the disk's geometry. The
 * fixture with fsck.fat and mtools has outside programs check image files copied from the disk.
 * The access tests read and write through the mounted disk and follow the position, the free pool
 * slots and the host files. The host folder has to be complete before it is mounted, since sizes,
 * names and times are taken at that point, while file data is still read from the host afterwards.
 * Pinned host memory must likewise be set before the mount.
 */
#include "storage/folder_disk.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/memory_stream.h"
#include "foundation/state_archive.h"
#include "host/host_system.h"
#include "tests/storage/storage_files.h"

namespace {

using emu::CFolderDisk;
using storage_files::Bytes;
using storage_files::TempFolder;

// Layout of the smallest disk, from its geometry: FAT copies of 63 sectors
// from sector 64, 512 root entries, 2 KB clusters.
constexpr u64 kClass0Size = 33546240;
// (64 + 2 x 63) sectors x 512 = 97,280 = 17C00h, right after the second FAT copy.
constexpr u64 kRootOffset = 0x17C00;
// The 512 root entries of 32 bytes take 4000h bytes, so the data begins at 17C00h + 4000h.
constexpr u64 kDataOffset = 0x1BC00;
constexpr u64 kCluster = 2048;
// 63 sectors x 512, the partition's first byte. The "@@32256" in the mtools commands is the same
// number and must change along with it.
constexpr u64 kPartitionOffset = 32256;

// Cluster numbers begin at 2, so cluster 4 lies at 1BC00h + 2 x 2048 = 1CC00h. A number below 2
// would wrap around as unsigned. The result holds for the smallest size class alone, as larger
// ones have longer FATs.
u64 ClusterOffset(u32 cluster) { return kDataOffset + (cluster - 2) * kCluster; }

// Put together from single bytes, so the field may lie at an odd address and the host's byte order
// does not matter.
u16 Le16(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }
// The top byte is widened to u32 before its shift, because shifting a byte of 80h or more by 24 as
// an int would reach the sign bit.
u32 Le32(const u8* p) { return static_cast<u32>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24); }

// The folder to mount is "top" below the temporary root, which leaves the root free for files that
// must not show up on the disk, such as the image files. The name matters too: the root overflow
// test expects an entry "TOP".
struct Tree : TempFolder {
    Tree() { std::filesystem::create_directory(Top()); }
    std::string Top() const { return root + "/top"; }
    // Missing parent folders are made on the way. The stream closes on return, so a caller can set
    // the file's length or times afterwards without a late flush undoing it.
    std::string Put(const std::string& relative, const Bytes& bytes) const {
        const std::string path = Top() + "/" + relative;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    void Folder(const std::string& relative) const { std::filesystem::create_directories(Top() + "/" + relative); }
};

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A failed build is recorded as a test failure, but the disk is still returned, so the caller runs
// on with it.
std::unique_ptr<CFolderDisk> Mount(const std::string& folder) {
    auto disk = std::make_unique<CFolderDisk>();
    EXPECT_TRUE(disk->BuildImage(TempFolder::Wide(folder)));
    return disk;
}

// The range must lie wholly on the disk, or the length check fails. Reading also moves the disk's
// position to the end of the range.
Bytes ReadDisk(CFolderDisk& disk, u64 offset, u64 length) {
    Bytes out(length);
    EXPECT_EQ(disk.ReadAt(out.data(), static_cast<i64>(offset), static_cast<i64>(length)), static_cast<i64>(length));
    return out;
}

// The 32-byte entries of a directory until its first unused one.
std::vector<Bytes> Entries(CFolderDisk& disk, u64 offset, int slots) {
    std::vector<Bytes> out;
    const Bytes all = ReadDisk(disk, offset, static_cast<u64>(slots) * 32);
    // A first byte of 0 marks the end of a FAT directory. The slot count bounds the scan when no
    // such entry comes, as in a root with all 512 entries taken.
    for (int i = 0; i < slots && all[static_cast<size_t>(i) * 32] != 0; ++i)
        out.emplace_back(all.begin() + i * 32, all.begin() + i * 32 + 32);
    return out;
}

// The name as stored: eight base and three extension characters padded with spaces, without the
// dot, so README.TXT reads "README  TXT".
std::string EntryName(const Bytes& entry) { return std::string(entry.begin(), entry.begin() + 11); }

// The pointer refers into the given vector and is good only while that vector lives unchanged.
// Null means no entry has the name.
const Bytes* FindEntry(const std::vector<Bytes>& entries, const std::string& name) {
    for (const Bytes& e : entries)
        if (EntryName(e) == name) return &e;
    return nullptr;
}

// The whole disk and its partition as image files for the host's tools.
struct Images {
    Images(CFolderDisk& disk, const TempFolder& where) {
        whole = where.root + "/disk.img";
        partition = where.root + "/part.img";
        std::ofstream a(whole, std::ios::binary), b(partition, std::ios::binary);
        Bytes chunk(1 << 20);
        // Steps by whole 1 MB chunks. The disk size is no multiple of that, so the last read comes
        // back short, and n rather than the chunk size decides how much is written.
        for (u64 at = 0; at < static_cast<u64>(disk.GetSize()); at += chunk.size()) {
            const i64 n = disk.ReadAt(chunk.data(), static_cast<i64>(at), static_cast<i64>(chunk.size()));
            if (n <= 0) {
                ADD_FAILURE() << "disk read at " << at;
                return;
            }
            a.write(reinterpret_cast<const char*>(chunk.data()), n);
            // The partition image leaves out the first 32,256 bytes. In the first chunk skip is
            // 32,256 and the rest of the chunk is written; from the second chunk on skip is 0.
            if (at + static_cast<u64>(n) > kPartitionOffset) {
                const u64 skip = at >= kPartitionOffset ? 0 : kPartitionOffset - at;
                b.write(reinterpret_cast<const char*>(chunk.data() + skip), n - static_cast<i64>(skip));
            }
        }
    }
    std::string whole, partition;
};

// Looks in fixed folders instead of PATH, since an ordinary user's PATH may lack the sbin ones
// where fsck.fat tends to live. An empty string means the tool was not found.
std::string ToolPath(const char* name) {
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        const std::string path = std::string(dir) + name;
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return std::string();
}

// Output and exit status of a shell command.
int RunCommand(const std::string& command, std::string* output) {
    // Error output is folded into the same pipe, so a tool's complaints end up in the text that a
    // failing check prints.
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) text.append(buffer, n);
    // The pipe has been read to its end by now, so the child cannot be stuck on a full pipe while
    // pclose waits for it.
    const int status = pclose(pipe);
    if (output) *output = text;
    // A command ended by a signal has no exit status and gives -1, like a pipe that could not be
    // opened.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Empty lines are dropped, and a last line without a newline still counts.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Holds the paths of the outside tools and skips its tests when one of them is not installed. Fsck
// gets the partition image, because fsck.fat expects the file system at the first byte; the mtools
// calls get the whole disk with the partition's offset.
class FolderDiskTools : public ::testing::Test {
protected:
    void SetUp() override {
        fsck_ = ToolPath("fsck.fat");
        mdir_ = ToolPath("mdir");
        mtype_ = ToolPath("mtype");
        if (fsck_.empty() || mdir_.empty() || mtype_.empty())
            GTEST_SKIP() << "fsck.fat and mtools (mdir, mtype) are needed to check the disk";
        // Makes mtools leave out most of its own sanity checks of the file system, so the listing
        // and the contents are what is tested. The setting stays for the rest of the process.
        setenv("MTOOLS_SKIP_CHECK", "1", 1);
    }
    // The -n option checks without writing, so the image stays as copied. The exit status goes
    // back to the caller, who expects 0 for a file system without errors.
    std::string Fsck(const Images& images, int* status) {
        std::string out;
        *status = RunCommand(fsck_ + " -n '" + images.partition + "'", &out);
        return out;
    }
    // With -b mdir prints one full path per line, folders with a trailing slash, and omits "." and
    // "..", which makes the lines easy to count and compare.
    std::string Mdir(const Images& images, const std::string& folder) {
        std::string out;
        EXPECT_EQ(RunCommand(mdir_ + " -b -i '" + images.whole + "@@32256' '::" + folder + "'", &out), 0) << out;
        return out;
    }
    // Since error output is merged in, a warning from mtype would show up as a difference in the
    // file's contents.
    std::string Mtype(const Images& images, const std::string& file) {
        std::string out;
        EXPECT_EQ(RunCommand(mtype_ + " -i '" + images.whole + "@@32256' '::" + file + "'", &out), 0) << out;
        return out;
    }

    std::string fsck_, mdir_, mtype_;
};

TEST(FolderDiskTest, EmptyFolderGivesTheSmallestDiskWithItsSystemArea) {
    Tree tree;
    auto disk = Mount(tree.Top());
    // An ASSERT, because the fixed offsets below hold for this size class alone.
    ASSERT_EQ(disk->GetSize(), static_cast<i64>(kClass0Size));
    EXPECT_TRUE(disk->IsComplete());
    const Bytes mbr = ReadDisk(*disk, 0, 512);
    // Boot code, then the one partition: active, C0 H1 S1 to C63 H15 S63,
    // type 06h, from sector 63 for 64,449 sectors.
    EXPECT_EQ(Bytes(mbr.begin(), mbr.begin() + 4), (Bytes{0xFA, 0x33, 0xC0, 0xBC}));
    EXPECT_EQ(std::string(mbr.begin() + 0x23, mbr.begin() + 0x41), "Non-system disk, can not boot.");
    // The CHS fields are stored as head, sector, cylinder: 01 01 00 is the start and 0F 3F 3F the
    // end, with the type byte 06h between them.
    EXPECT_EQ(Bytes(mbr.begin() + 0x1BE, mbr.begin() + 0x1C6), (Bytes{0x80, 0x01, 0x01, 0x00, 0x06, 0x0F, 0x3F, 0x3F}));
    EXPECT_EQ(Le32(&mbr[0x1C6]), 63u);
    // 64 cylinders x 16 heads x 63 sectors = 64,512, less the 63 sectors before the partition. The
    // disk has 65 such cylinders (33,546,240 bytes), so the last one lies outside the partition.
    EXPECT_EQ(Le32(&mbr[0x1CA]), 64449u);
    EXPECT_EQ(Bytes(mbr.begin() + 0x1CE, mbr.begin() + 0x1FE), Bytes(48, 0));
    EXPECT_EQ(Le16(&mbr[0x1FE]), 0xAA55);

    // 7E00h is sector 63, where the partition starts. Its one reserved sector puts the first FAT
    // at sector 64, offset 8000h.
    const Bytes boot = ReadDisk(*disk, 0x7E00, 512);
    EXPECT_EQ(Bytes(boot.begin(), boot.begin() + 3), (Bytes{0xEB, 0x3C, 0x90}));
    EXPECT_EQ(std::string(boot.begin() + 3, boot.begin() + 11), "MSDOS5.0");
    EXPECT_EQ(Le16(&boot[0x0B]), 512);
    EXPECT_EQ(boot[0x0D], 4);
    EXPECT_EQ(Le16(&boot[0x0E]), 1);
    EXPECT_EQ(boot[0x10], 2);
    EXPECT_EQ(Le16(&boot[0x11]), 512);
    // 64,449 fits in 16 bits, so the count stands in this field and the 32-bit one at 20h must be
    // 0.
    EXPECT_EQ(Le16(&boot[0x13]), 64449);
    EXPECT_EQ(boot[0x15], 0xF8);
    EXPECT_EQ(Le16(&boot[0x16]), 63);
    EXPECT_EQ(Le16(&boot[0x18]), 63);
    EXPECT_EQ(Le16(&boot[0x1A]), 16);
    EXPECT_EQ(Le32(&boot[0x1C]), 63u);
    EXPECT_EQ(Le32(&boot[0x20]), 0u);
    EXPECT_EQ(boot[0x24], 0x80);
    EXPECT_EQ(boot[0x26], 0x29);
    EXPECT_EQ(Le32(&boot[0x27]), 0x0B1107BCu);
    EXPECT_EQ(std::string(boot.begin() + 0x2B, boot.begin() + 0x36), "HDD_31     ");
    EXPECT_EQ(std::string(boot.begin() + 0x36, boot.begin() + 0x3E), "FAT16   ");
    // The code after the boot sector's parameter block is the same as at the start of the MBR: 42h
    // bytes from 3Eh match the MBR's from 0.
    EXPECT_EQ(Bytes(boot.begin() + 0x3E, boot.begin() + 0x80), Bytes(mbr.begin(), mbr.begin() + 0x42));
    EXPECT_EQ(Le16(&boot[0x1FE]), 0xAA55);

    // Both FAT copies start F8 FF FF FF and hold nothing else.
    for (u64 fat : {0x8000ull, 0xFE00ull}) {
        const Bytes table = ReadDisk(*disk, fat, 63 * 512);
        // Entries 0 and 1 are reserved in a FAT. The low byte of entry 0 repeats the media byte
        // F8h of the boot sector.
        EXPECT_EQ(Bytes(table.begin(), table.begin() + 4), (Bytes{0xF8, 0xFF, 0xFF, 0xFF}));
        EXPECT_EQ(Bytes(table.begin() + 4, table.end()), Bytes(table.size() - 4, 0));
    }
    // The label alone in the root: attribute 28h, 1980-01-01 00:00:16.
    const std::vector<Bytes> root = Entries(*disk, kRootOffset, 512);
    ASSERT_EQ(root.size(), 1u);
    EXPECT_EQ(EntryName(root[0]), "HDD_31     ");
    EXPECT_EQ(root[0][0x0B], 0x28);
    // The seconds are held in units of two, so 8 means 16 s. The date 0021h is year 0 from 1980,
    // month 1 << 5, day 1.
    EXPECT_EQ(Le16(&root[0][0x16]), 0x0008);
    EXPECT_EQ(Le16(&root[0][0x18]), 0x0021);
    // 64,449 sectors less 1 reserved, 2 x 63 for the FATs and 32 for the root leave 64,290. At 4
    // sectors a cluster that is 16,072, with 2 sectors over.
    EXPECT_EQ(disk->GetDataClusterCount(), 16072);
}

// Disk bytes - (64 + 2 x FAT sectors) x 512 - 16,384 is the most a class
// takes; the needed size is 2 x (file bytes + 1024 per folder).
TEST(FolderDiskTest, SizeClassIsTheFirstWhoseRoomHoldsTheNeededSize) {
    // Each pair of rows sits on the two sides of a limit. The mounted folder itself counts as one
    // folder, so 33,455,616 file bytes need 2 x (33,455,616 + 1024) = 66,913,280, exactly class
    // 1's room, and one byte more moves on to class 2.
    struct Case {
        u64 fileBytes;
        int sizeClass;
        i64 diskSize;
        u32 clusterSize;
        i32 dataClusters;
    } cases[] = {
        // Class 0 room: 33,546,240 - 97,280 - 16,384 = 33,432,576 = 2 x
        // (16,715,264 + 1024).
        {16715264, 0, 33546240, 2048, 16072},
        {16715265, 1, 67092480, 2048, 32420},
        // Class 1 room: 67,092,480 - 162,816 - 16,384 = 66,913,280.
        {33455616, 1, 67092480, 2048, 32420},
        {33455617, 2, 104767488, 2048, 50780},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileBytes);
        Tree tree;
        const std::string file = tree.Put("sparse.bin", {});
        // Gives the file its length without writing data, so tens of megabytes cost next to
        // nothing. The mount needs the size here and no contents are read back.
        ASSERT_EQ(truncate(file.c_str(), static_cast<off_t>(c.fileBytes)), 0);
        auto disk = Mount(tree.Top());
        EXPECT_EQ(disk->GetSizeClass(), c.sizeClass);
        EXPECT_EQ(disk->GetSize(), c.diskSize);
        EXPECT_EQ(disk->GetClusterSize(), c.clusterSize);
        EXPECT_EQ(disk->GetDataClusterCount(), c.dataClusters);
        EXPECT_TRUE(disk->IsComplete());
    }
}

TEST(FolderDiskTest, PoolSizeFollowsHostMemory) {
    // The rows give 8 MB of pool for every started 512 MB of host memory up to 1537 MB: 512 gives
    // 8 MB or 4096 slots, 513 already 16 MB. When the memory query fails, the smallest pool is
    // used.
    struct Case {
        u64 totalMb;
        bool fails;
        i32 slots;  // pool MB x 1 MB / 2 KB + 2 for the one folder
    } cases[] = {
        {512, false, 4098}, {513, false, 8194}, {1024, false, 8194}, {1536, false, 12290},
        {1537, false, 16386}, {0, true, 4098},
    };
    Tree tree;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.totalMb);
        // Must come before the mount, which fixes the pool's size.
        host::PinPhysicalMemory(c.totalMb << 20, c.fails);
        auto disk = Mount(tree.Top());
        EXPECT_EQ(disk->GetPoolSlots(), c.slots);
        // The root directory lies in the system area: every slot is free.
        EXPECT_EQ(disk->GetFreePoolSlots(), c.slots);
    }
    // The loop holds no ASSERT, which would return early and leave the memory pinned for the tests
    // that follow.
    host::UnpinPhysicalMemory();
}

TEST(FolderDiskTest, HostNamesBecomeShortNamesInListingOrder) {
    Tree tree;
    // The names cover a clash in case alone, a long base and extension, a leading dot, characters
    // not allowed in short names, a two-byte UTF-8 character that becomes one underscore, no
    // extension, and several dots, of which the last one splits off the extension.
    const char* names[] = {"readme.txt", "README.TXT", "longfilename.html", "longfilenameB.html", ".hidden",
                           "a b+c.tar.gz", "caf\xC3\xA9.txt", "noext", "x.y.z"};
    for (const char* n : names) tree.Put(n, Text("x"));
    // "samename" already fills the eight characters, so the letter behind it is cut off and all
    // eleven files compete for the same short name.
    for (char c = 'A'; c <= 'K'; ++c) tree.Put(std::string("samename") + c + ".x", Text("s"));
    // Links are left out: a file's, and one that would loop back.
    ASSERT_EQ(symlink("readme.txt", (tree.Top() + "/link.txt").c_str()), 0);
    ASSERT_EQ(symlink(".", (tree.Top() + "/loop").c_str()), 0);
    tree.Folder("Sub.Dir");
    auto disk = Mount(tree.Top());
    EXPECT_TRUE(disk->IsComplete());
    const std::vector<Bytes> root = Entries(*disk, kRootOffset, 512);
    std::set<std::string> got;
    // Entry 0 is the volume label, so the files begin at 1.
    for (size_t i = 1; i < root.size(); ++i) got.insert(EntryName(root[i]));
    // Byte order puts "README.TXT" first, so it keeps the plain name; the
    // eleven "samename" files give the base, ~1 to ~9 on six characters,
    // then ~10 on five.
    const std::set<std::string> want = {
        "README  TXT", "README~1TXT", "LONGFILEHTM", "LONGFI~1HTM", "HIDDEN     ", "A_B_C_TAGZ ", "CAF_    TXT",
        "NOEXT      ", "X_Y     Z  ", "SUB     DIR", "SAMENAMEX  ", "SAMENA~1X  ", "SAMENA~2X  ", "SAMENA~3X  ",
        "SAMENA~4X  ", "SAMENA~5X  ", "SAMENA~6X  ", "SAMENA~7X  ", "SAMENA~8X  ", "SAMENA~9X  ", "SAMEN~10X  ",
    };
    EXPECT_EQ(got, want);
    const Bytes* folder = FindEntry(root, "SUB     DIR");
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ((*folder)[0x0B], 0x10);
}

TEST(FolderDiskTest, ModificationTimesInLocalTimeAsFatDates) {
    // With local time equal to UTC, the second counts in the table give the same date and time on
    // any host. tzset makes the C library take up the new zone.
    setenv("TZ", "UTC0", 1);
    tzset();
    struct Case {
        const char* name;
        std::time_t when;
        u16 time, date;
    } cases[] = {
        // 2020-06-15 12:34:56: time 12 << 11 | 34 << 5 | 28, date 40 << 9 | 6 << 5 | 15.
        {"A.TXT", 1592224496, 0x645C, 0x50CF},
        // 1980-01-01 00:00:00 is the first date FAT holds.
        {"B.TXT", 315532800, 0x0000, 0x0021},
        // 1979-12-31 23:59:59 and 2108-01-01 00:00:00 lie outside it.
        {"C.TXT", 315532799, 0, 0},
        {"D.TXT", 4354819200, 0, 0},
    };
    Tree tree;
    for (const Case& c : cases) {
        const std::string path = tree.Put(c.name, Text("t"));
        // Access and modification time are both set. This has to come after the file is written,
        // which would renew the time, and before the mount, which reads it.
        const struct timespec times[2] = {{c.when, 0}, {c.when, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    auto disk = Mount(tree.Top());
    const std::vector<Bytes> root = Entries(*disk, kRootOffset, 512);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The one-letter name plus seven spaces and "TXT" gives the eleven stored characters.
        const Bytes* e = FindEntry(root, std::string(c.name, 1) + "       TXT");
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(Le16(&(*e)[0x16]), c.time);
        EXPECT_EQ(Le16(&(*e)[0x18]), c.date);
    }
}

// The label takes one of the 512 root entries, which leaves 511. With one file more, the whole
// listing goes into a folder named after the mounted one, and the root holds just the label and
// that folder.
TEST(FolderDiskTest, RootTakesUpTo511EntriesThenMovesThemIntoOneFolder) {
    for (int count : {511, 512}) {
        SCOPED_TRACE(count);
        Tree tree;
        for (int i = 0; i < count; ++i) tree.Put("e" + std::to_string(i), {});
        auto disk = Mount(tree.Top());
        const std::vector<Bytes> root = Entries(*disk, kRootOffset, 512);
        if (count == 511) {
            EXPECT_EQ(root.size(), 512u);
            continue;
        }
        ASSERT_EQ(root.size(), 2u);
        EXPECT_EQ(EntryName(root[1]), "TOP        ");
        EXPECT_EQ(root[1][0x0B], 0x10);
        EXPECT_EQ(Le16(&root[1][0x16]), 0x0008);
        EXPECT_EQ(Le16(&root[1][0x18]), 0x0021);
        // (512 + 2) x 32 bytes take 9 clusters of 2 KB, from cluster 2.
        EXPECT_EQ(Le16(&root[1][0x1A]), 2);
        // A 2 KB cluster holds 64 entries, so nine clusters have 576 slots, enough to see the
        // unused entry behind the last one.
        const std::vector<Bytes> inside = Entries(*disk, ClusterOffset(2), 9 * 64);
        ASSERT_EQ(inside.size(), 514u);
        EXPECT_EQ(EntryName(inside[0]), ".          ");
        // "." gives the folder's own first cluster. The ".." entry below gives 0, the FAT way to
        // name the root as parent.
        EXPECT_EQ(Le16(&inside[0][0x1A]), 2);
        EXPECT_EQ(EntryName(inside[1]), "..         ");
        EXPECT_EQ(Le16(&inside[1][0x1A]), 0);
        // Skips the two reserved entries and reads those of clusters 2 to 11. Clusters 2 to 9 each
        // link to the next, 10 ends the chain, and 11 is free because the files are empty and take
        // no clusters.
        const Bytes fat = ReadDisk(*disk, 0x8000 + 4, 2 * 10);
        for (int k = 0; k < 8; ++k) EXPECT_EQ(Le16(&fat[2 * k]), 3 + k);
        EXPECT_EQ(Le16(&fat[16]), 0xFFFF);
        EXPECT_EQ(Le16(&fat[18]), 0);
    }
}

// The walk stops, the disk incomplete, once its entry counter passes 5499,
// that is at the 5499th entry.
TEST(FolderDiskTest, WalkStopsAt5499EntriesWithAnIncompleteDisk) {
    struct Case {
        int files;
        bool complete;
        size_t listed;
        const char* last;
    } cases[] = {{5498, true, 5498, "N05497     "}, {5499, false, 5499, "N05498     "}, {5500, false, 5499, "N05498     "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files);
        Tree tree;
        for (int i = 0; i < c.files; ++i) {
            char name[16];
            // Zero padding makes byte order the same as number order, so the last entry listed is
            // known: counted from n00000, the 5499th file is n05498.
            std::snprintf(name, sizeof(name), "n%05d", i);
            tree.Put(name, {});
        }
        auto disk = Mount(tree.Top());
        EXPECT_EQ(disk->IsComplete(), c.complete);
        const std::vector<Bytes> root = Entries(*disk, kRootOffset, 512);
        ASSERT_EQ(root.size(), 2u);
        // At most (5499 + 2) x 32 bytes: 86 clusters from cluster 2.
        const std::vector<Bytes> inside = Entries(*disk, ClusterOffset(2), 86 * 64);
        ASSERT_EQ(inside.size(), c.listed + 2);
        EXPECT_EQ(EntryName(inside.back()), c.last);
    }
}

// File bytes above 7FFFE000h: a file that would pass the limit is left out;
// with 8 MB or less of the limit left the walk ends there.
TEST(FolderDiskTest, FileBytesPastTheLimitLeaveFilesOutOrEndTheWalk) {
    // In the first row a and b add up to 80000000h, past the limit, but 0FFFE000h bytes remain
    // after a, so only b is dropped. In the second just 6FE000h bytes, under 8 MB, remain after a;
    // b does not fit and the walk ends before c.
    struct Case {
        const char* name;
        u64 a, b;
        bool hasC;
    } cases[] = {
        {"b left out, c still taken", 0x70000000, 0x10000000, true},
        {"walk ends at b", 0x7F900000, 0x800000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree;
        // The names fix the order of the walk, a then b then c, on which both rows depend. The
        // lengths are set without data, so no gigabytes are written.
        for (auto [name, size] : {std::pair<const char*, u64>{"a", c.a}, {"b", c.b}, {"c", 0x100}}) {
            const std::string path = tree.Put(name, {});
            ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);
        }
        auto disk = Mount(tree.Top());
        EXPECT_FALSE(disk->IsComplete());
        EXPECT_EQ(disk->GetSizeClass(), 6);
        // Class 6: two FATs of 256 sectors, so the root at 8000h + 2 x 20000h.
        const std::vector<Bytes> root = Entries(*disk, 0x48000, 512);
        std::set<std::string> names;
        for (const Bytes& e : root) names.insert(EntryName(e));
        EXPECT_EQ(names.count("A          "), 1u);
        EXPECT_EQ(names.count("B          "), 0u);
        EXPECT_EQ(names.count("C          "), c.hasC ? 1u : 0u);
    }
}

TEST_F(FolderDiskTools, NestedTreeChecksCleanAndReadsBackThroughTheTools) {
    Tree tree;
    // The folder's own name is tested as well: its 600 entries do not fit in the root, so it
    // appears on the disk as MY_FILES.V2.
    const std::string top = tree.Top() + "/My Files.v2";
    std::filesystem::create_directory(top);
    std::vector<std::pair<std::string, Bytes>> files;
    const Bytes big = storage_files::Pattern(70000);
    files.emplace_back("My Files.v2/big.dat", big);
    files.emplace_back("My Files.v2/empty.bin", Bytes{});
    files.emplace_back("My Files.v2/nested/inner/deep.txt", Text("deep inside\n"));
    for (int i = 0; i < 597; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "My Files.v2/f%03d.txt", i);
        files.emplace_back(name, Text("file " + std::to_string(i) + "\n"));
    }
    for (const auto& f : files) tree.Put(f.first, f.second);
    auto disk = Mount(top);
    ASSERT_TRUE(disk->IsComplete());

    // A guest write into the second cluster of big.dat.
    const std::vector<Bytes> root = Entries(*disk, kRootOffset, 512);
    ASSERT_EQ(root.size(), 2u);
    ASSERT_EQ(EntryName(root[1]), "MY_FILESV2 ");
    // Reads the folder as one unbroken run of clusters from its first one. 600 entries with "."
    // and ".." make 602, so 700 slots reach past the end.
    const std::vector<Bytes> inside = Entries(*disk, ClusterOffset(Le16(&root[1][0x1A])), 700);
    const Bytes* bigEntry = FindEntry(inside, "BIG     DAT");
    ASSERT_NE(bigEntry, nullptr);
    EXPECT_EQ(Le32(&(*bigEntry)[0x1C]), 70000u);
    const Bytes patch = Text("GUEST WROTE THIS");
    // One cluster after the file's first, plus 100, is byte 2148 of the file, the place patched in
    // the expected copy below.
    const u64 at = ClusterOffset(Le16(&(*bigEntry)[0x1A]) + 1) + 100;
    ASSERT_EQ(disk->WriteAt(patch.data(), static_cast<i64>(at), static_cast<i64>(patch.size())),
              static_cast<i64>(patch.size()));
    Bytes merged = big;
    std::copy(patch.begin(), patch.end(), merged.begin() + 2048 + 100);

    // Copied after the guest write, so that the tools see the merged data. The image files go
    // beside the mounted folder, not into it.
    Images images(*disk, tree);
    int status = -1;
    const std::string report = Fsck(images, &status);
    EXPECT_EQ(status, 0) << report;

    EXPECT_EQ(Mdir(images, "/"), "::/MY_FILES.V2/\n");
    const std::vector<std::string> listed = Lines(Mdir(images, "/MY_FILES.V2"));
    // 597 numbered files, big.dat, empty.bin and the folder "nested".
    EXPECT_EQ(listed.size(), 600u);
    const std::set<std::string> names(listed.begin(), listed.end());
    for (const char* n : {"::/MY_FILES.V2/BIG.DAT", "::/MY_FILES.V2/EMPTY.BIN", "::/MY_FILES.V2/NESTED/",
                          "::/MY_FILES.V2/F000.TXT", "::/MY_FILES.V2/F596.TXT"})
        EXPECT_EQ(names.count(n), 1u) << n;
    EXPECT_EQ(Mdir(images, "/MY_FILES.V2/NESTED"), "::/MY_FILES.V2/NESTED/INNER/\n");

    const std::string bigText = Mtype(images, "/MY_FILES.V2/BIG.DAT");
    // Compared as a bool so that a mismatch prints the short message and not 70,000 bytes.
    EXPECT_TRUE(bigText == std::string(merged.begin(), merged.end())) << "merged big.dat differs";
    EXPECT_EQ(Mtype(images, "/MY_FILES.V2/EMPTY.BIN"), "");
    EXPECT_EQ(Mtype(images, "/MY_FILES.V2/NESTED/INNER/DEEP.TXT"), "deep inside\n");
    for (int i : {0, 1, 298, 596}) {
        char name[40];
        std::snprintf(name, sizeof(name), "/MY_FILES.V2/F%03d.TXT", i);
        EXPECT_EQ(Mtype(images, name), "file " + std::to_string(i) + "\n");
    }
    // The host files are as they were.
    for (const auto& f : files) EXPECT_EQ(TempFolder::Read(tree.Top() + "/" + f.first), f.second) << f.first;
}

// a.bin (3000 bytes) takes clusters 2 and 3, b.bin (2048 bytes) cluster 4.
struct TwoFiles {
    TwoFiles() {
        a = storage_files::Pattern(3000);
        b = Bytes(2048);
        for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<u8>(0xB0 ^ i);
        aPath = tree.Put("a.bin", a);
        bPath = tree.Put("b.bin", b);
        disk = Mount(tree.Top());
    }
    Tree tree;
    Bytes a, b;
    std::string aPath, bPath;
    std::unique_ptr<CFolderDisk> disk;
};

// The range must lie within the bytes; nothing here checks it.
Bytes Slice(const Bytes& bytes, size_t from, size_t count) {
    return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + count));
}

TEST(FolderDiskAccessTest, ReadsTakeFileDataZerosAndClusterEnds) {
    TwoFiles f;
    CFolderDisk& disk = *f.disk;
    const std::vector<Bytes> root = Entries(disk, kRootOffset, 512);
    // The offsets in the cases below are worked out from these start clusters, so a different
    // placement has to stop the test here.
    ASSERT_EQ(Le16(&(*FindEntry(root, "A       BIN"))[0x1A]), 2);
    ASSERT_EQ(Le16(&(*FindEntry(root, "B       BIN"))[0x1A]), 4);

    // a.bin has 3000 - 2048 = 952 bytes in cluster 3. The sector from 512 on starts at file byte
    // 2560, holds the last 440 bytes and is filled up with 72 zeros.
    Bytes lastSector = Slice(f.a, 2560, 440);
    lastSector.resize(512, 0);
    // Eight bytes before the end of cluster 3 lie past a.bin's 952, so they read as zeros, and
    // b.bin's first eight follow from cluster 4.
    Bytes acrossFiles(8, 0);
    const Bytes bHead = Slice(f.b, 0, 8);
    acrossFiles.insert(acrossFiles.end(), bHead.begin(), bHead.end());
    struct Case {
        const char* name;
        u64 offset;
        u64 length;
        Bytes want;
    } cases[] = {
        {"last sector of a file, zeros after its data", ClusterOffset(3) + 512, 512, lastSector},
        {"two clusters of one file", ClusterOffset(2) + 2000, 100, Slice(f.a, 2000, 100)},
        {"end of one file into the next", ClusterOffset(3) + 2040, 16, acrossFiles},
        {"a cluster of no file", ClusterOffset(50), 32, Bytes(32, 0)},
        {"system area into cluster 2", ClusterOffset(2) - 4, 8,
         {0, 0, 0, 0, f.a[0], f.a[1], f.a[2], f.a[3]}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled with EEh, so that a byte the read leaves untouched is not taken for an expected
        // zero.
        Bytes got(c.length, 0xEE);
        EXPECT_EQ(disk.ReadAt(got.data(), static_cast<i64>(c.offset), static_cast<i64>(c.length)),
                  static_cast<i64>(c.length));
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(disk.GetPosition(), static_cast<i64>(c.offset + c.length));
    }
}

TEST(FolderDiskAccessTest, LengthsAndOffsetsAtTheDiskEdge) {
    TwoFiles f;
    CFolderDisk& disk = *f.disk;
    u8 buffer[100];
    // A zero length still moves the position to the offset. A range across the end is cut to what
    // fits. An offset beyond the end or below zero transfers nothing and leaves the position at
    // the end of the disk.
    struct Case {
        const char* name;
        i64 offset, length;
        i64 result, position;
    } cases[] = {
        {"zero length", 4096, 0, 0, 4096},
        {"cut at the end", static_cast<i64>(kClass0Size) - 10, 100, 10, static_cast<i64>(kClass0Size)},
        {"at the end", static_cast<i64>(kClass0Size), 100, 0, static_cast<i64>(kClass0Size)},
        {"beyond the end", static_cast<i64>(kClass0Size) + 1, 100, 0, static_cast<i64>(kClass0Size)},
        {"negative offset", -1, 100, 0, static_cast<i64>(kClass0Size)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each call from a position that none of the cases expects, so a call that leaves
        // it alone is noticed. The write has to give the same numbers as the read.
        disk.Seek(512);
        EXPECT_EQ(disk.ReadAt(buffer, c.offset, c.length), c.result);
        EXPECT_EQ(disk.GetPosition(), c.position);
        disk.Seek(512);
        EXPECT_EQ(disk.WriteAt(buffer, c.offset, c.length), c.result);
        EXPECT_EQ(disk.GetPosition(), c.position);
    }
    // Seeking past the end reports failure, with the position at the end. The size belongs to the
    // mounted folder, so SetSize is refused and changes nothing.
    EXPECT_FALSE(disk.Seek(static_cast<i64>(kClass0Size) + 1));
    EXPECT_EQ(disk.GetPosition(), static_cast<i64>(kClass0Size));
    EXPECT_FALSE(disk.SetSize(1 << 20));
    EXPECT_EQ(disk.GetSize(), static_cast<i64>(kClass0Size));
}

TEST(FolderDiskAccessTest, WritesStayInMemoryMergedWithTheHostData) {
    TwoFiles f;
    CFolderDisk& disk = *f.disk;
    const i32 free0 = disk.GetFreePoolSlots();
    const Bytes patch = Text("written");
    ASSERT_EQ(disk.WriteAt(patch.data(), static_cast<i64>(ClusterOffset(2) + 1000), 7), 7);
    EXPECT_EQ(disk.GetPosition(), static_cast<i64>(ClusterOffset(2) + 1007));
    // The first write to a cluster takes one pool slot, and the rest of that cluster is filled
    // from the host file.
    EXPECT_EQ(disk.GetFreePoolSlots(), free0 - 1);
    // A second write to the cluster takes no further slot.
    ASSERT_EQ(disk.WriteAt(patch.data(), static_cast<i64>(ClusterOffset(2) + 10), 7), 7);
    EXPECT_EQ(disk.GetFreePoolSlots(), free0 - 1);
    Bytes want = Slice(f.a, 0, 2048);
    std::copy(patch.begin(), patch.end(), want.begin() + 1000);
    std::copy(patch.begin(), patch.end(), want.begin() + 10);
    EXPECT_EQ(ReadDisk(disk, ClusterOffset(2), 2048), want);
    // A write across the end of a.bin's last cluster into b.bin.
    ASSERT_EQ(disk.WriteAt(patch.data(), static_cast<i64>(ClusterOffset(4) - 3), 7), 7);
    EXPECT_EQ(disk.GetFreePoolSlots(), free0 - 3);
    Bytes tailWant = Slice(f.a, 2048 + 952 - 8, 8);
    // After a.bin's last 8 bytes come 2048 - 952 - 3 = 1093 zeros up to the written part, which
    // makes 1101 bytes. With "wri" the expected run ends exactly at the cluster's end.
    tailWant.resize(8 + 2048 - 952 - 3, 0);
    tailWant.insert(tailWant.end(), patch.begin(), patch.begin() + 3);
    EXPECT_EQ(ReadDisk(disk, ClusterOffset(3) + 952 - 8, tailWant.size()), tailWant);
    Bytes bWant = f.b;
    std::copy(patch.begin() + 3, patch.end(), bWant.begin());
    EXPECT_EQ(ReadDisk(disk, ClusterOffset(4), 2048), bWant);
    // A free cluster and the FAT take writes too.
    ASSERT_EQ(disk.WriteAt(patch.data(), static_cast<i64>(ClusterOffset(60)), 7), 7);
    EXPECT_EQ(ReadDisk(disk, ClusterOffset(60), 9), (Bytes{'w', 'r', 'i', 't', 't', 'e', 'n', 0, 0}));
    const Bytes fatEntry = {0x34, 0x12};
    // Each FAT16 entry is two bytes, so cluster 60's lies 120 bytes into the first copy.
    ASSERT_EQ(disk.WriteAt(fatEntry.data(), 0x8000 + 2 * 60, 2), 2);
    EXPECT_EQ(ReadDisk(disk, 0x8000 + 2 * 60, 2), fatEntry);
    // None of the writes above may have reached the host files.
    EXPECT_EQ(TempFolder::Read(f.aPath), f.a);
    EXPECT_EQ(TempFolder::Read(f.bPath), f.b);
}

TEST(FolderDiskAccessTest, HostFileGoneAfterMountFailsItsAccessesOnly) {
    TwoFiles f;
    CFolderDisk& disk = *f.disk;
    // Removed after the mount, so the disk still lists the file and finds it missing when it needs
    // the data.
    ASSERT_EQ(unlink(f.bPath.c_str()), 0);
    const i32 free0 = disk.GetFreePoolSlots();
    u8 buffer[64];
    struct Case {
        const char* name;
        u64 offset, length;
    } cases[] = {
        {"inside the missing file", ClusterOffset(4) + 100, 64},
        // The first part reads from a.bin; the whole read still fails.
        {"from a.bin into the missing file", ClusterOffset(3) + 2040, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(disk.ReadAt(buffer, static_cast<i64>(c.offset), static_cast<i64>(c.length)), 0);
        // A failed read leaves the position at the start of the range, even when its first part
        // could be read.
        EXPECT_EQ(disk.GetPosition(), static_cast<i64>(c.offset));
        // A partial write needs the rest of the cluster from the host file. As that fails, nothing
        // is written and no slot may be used up.
        EXPECT_EQ(disk.WriteAt(buffer, static_cast<i64>(ClusterOffset(4) + 8), 8), 0);
        EXPECT_EQ(disk.GetFreePoolSlots(), free0);
    }
    EXPECT_EQ(ReadDisk(disk, ClusterOffset(2), 64), Slice(f.a, 0, 64));
    const Bytes one = {0x5A};
    // Cluster 70 belongs to no file, so it needs no host data and the write succeeds.
    EXPECT_EQ(disk.WriteAt(one.data(), static_cast<i64>(ClusterOffset(70)), 1), 1);
    EXPECT_EQ(disk.GetFreePoolSlots(), free0 - 1);
}

TEST(FolderDiskAccessTest, FullPoolRefusesNewClustersButKeepsTheWrittenOnes) {
    // The smallest pool: 8 MB of 2 KB slots and 2 for the folder.
    host::PinPhysicalMemory(512ull << 20, false);
    TwoFiles f;
    // The pool was sized at the mount, so releasing the pinned memory now does not change it.
    host::UnpinPhysicalMemory();
    CFolderDisk& disk = *f.disk;
    const i32 slots = disk.GetFreePoolSlots();
    ASSERT_EQ(slots, 4098);
    const Bytes mark = {1, 2, 3, 4};
    // Touches a new cluster per turn, from 10 on and clear of the files in 2 to 4, until the 4098
    // slots are used up.
    for (i32 i = 0; i < slots; ++i)
        ASSERT_EQ(disk.WriteAt(mark.data(), static_cast<i64>(ClusterOffset(static_cast<u32>(10 + i))), 4), 4) << i;
    EXPECT_EQ(disk.GetFreePoolSlots(), 0);
    EXPECT_EQ(disk.WriteAt(mark.data(), static_cast<i64>(ClusterOffset(static_cast<u32>(10 + slots))), 4), 0);
    // A file's cluster needs a slot for its first write just like a free one, so it is refused
    // too.
    EXPECT_EQ(disk.WriteAt(mark.data(), static_cast<i64>(ClusterOffset(2)), 4), 0);
    // Clusters already in memory still take writes; reads go on.
    const Bytes other = {9, 8, 7, 6};
    EXPECT_EQ(disk.WriteAt(other.data(), static_cast<i64>(ClusterOffset(10) + 4), 4), 4);
    EXPECT_EQ(ReadDisk(disk, ClusterOffset(10), 8), (Bytes{1, 2, 3, 4, 9, 8, 7, 6}));
    // An unwritten cluster is read from the host file and needs no slot. The contents also show
    // that the refused write left no trace.
    EXPECT_EQ(ReadDisk(disk, ClusterOffset(2), 16), Slice(f.a, 0, 16));
}

}  // namespace
