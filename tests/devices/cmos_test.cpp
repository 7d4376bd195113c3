// The CMOS data file in a temporary data folder, and the configuration bytes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "devices/rtc_cmos.h"
#include "foundation/menu.h"
#include "foundation/paths.h"
#include "host/host_time.h"
#include "storage/disk_drive.h"
#include "tests/devices/device_fixture.h"

namespace {

using device_fixture::Bytes;
using device_fixture::CDeviceFixture;
using emu::CRtcCmos;

// A drive with no image file behind it: the constructor writes size and geometry straight into the
// inherited fields, which is all the configuration-byte tests need. Zero geometry is enough for
// floppies, whose type the tests tell apart by image size.
class CTestDrive : public emu::CDiskDrive {
public:
    CTestDrive(u64 size, u64 c = 0, u64 h = 0, u64 s = 0, bool inserted = true) {
        imageInserted = inserted;
        geometrySupported = 1;
        imageSize = size;
        cylinders = c;
        heads = h;
        sectorsPerTrack = s;
    }
    bool HasInsertedImage() const override { return imageInserted; }
};

class CTestController : public emu::CDiskController {
public:
    // The controller owns the drives pushed into it, so tests allocate them with new and never
    // delete them. One drive must not be put into two controllers.
    ~CTestController() override {
        for (CTestDrive* d : drives) delete d;
    }
    // The second argument is ignored. The range check comes before the cast, so a negative or too
    // large index gives null instead of reading past the vector.
    emu::CDiskDrive* GetDrive(int index, int) override {
        return index >= 0 && index < GetDriveCount() ? drives[static_cast<size_t>(index)] : nullptr;
    }
    int GetDriveCount() const override { return static_cast<int>(drives.size()); }
    std::vector<CTestDrive*> drives;
};

// A data folder of its own under /tmp, for a program "installed" in /opt.
class TempFolders {
public:
    TempFolders() {
        // mkdtemp replaces the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/zan_cmos_XXXXXX";
        root = mkdtemp(pattern);
        common::InitHostFoldersFrom(common::CPathString("/opt/zanat/zanat"), Wide(root));
        states = root + "/ZANVorluEmu/states";
    }
    // Tests declare this object before the CmosFixture, so it is destroyed after it. The folder
    // therefore still exists when the stopping machine saves the CMOS file for the last time.
    ~TempFolders() { std::system(("rm -rf " + root).c_str()); }
    static common::CPathString Wide(const std::string& s) {
        common::CPathString p;
        p.AssignUtf8(s.c_str());
        return p;
    }
    Bytes ReadFile(const std::string& path) const {
        std::ifstream in(path, std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration. A file that cannot be opened yields an empty result, not an error.
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    void WriteFile(const std::string& path, const Bytes& bytes) const {
        // An ofstream creates the file but not its folders, so the parent path is made first.
        std::system(("mkdir -p " + path.substr(0, path.rfind('/'))).c_str());
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    }
    bool Exists(const std::string& path) const {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }

    std::string root;
    std::string states;
};

// A fixed host time makes the clock bytes predictable: second 7 is what the tests expect to find
// as 0x07 in byte 00h.
host::LocalDateTime HostTime() {
    host::LocalDateTime t;
    t.year = 2026;
    t.month = 3;
    t.day = 4;
    t.hour = 5;
    t.minute = 6;
    t.second = 7;
    t.weekday = 3;
    return t;
}

struct CmosFixture {
    // Everything that startup depends on is set before Start: the host time, the ports, the size,
    // the file name and the controllers. By the time the constructor returns, the clock has loaded
    // its file or filled in defaults, so tests can inspect the bytes at once. Null controllers are
    // not added to the machine but are still passed to SetControllers.
    explicit CmosFixture(const char* fileName, u64 ram = 1 << 20, int cmosSize = 256,
                         CTestController* floppy = nullptr, CTestController* disk = nullptr,
                         CTestController* cd = nullptr)
        : f(ram) {
        host::LocalDateTime now = HostTime();
        host::SetLocalDateTimeOverride(&now);
        if (floppy) f.Add(floppy, "FDC");
        if (disk) f.Add(disk, "HDC_0");
        if (cd) f.Add(cd, "HDC_1");
        rtc = f.Add(new CRtcCmos, "RCMS");
        EXPECT_TRUE(rtc->SetPorts(0x70));
        EXPECT_TRUE(rtc->SetCmosSize(cmosSize));
        rtc->SetFileName(fileName);
        rtc->SetControllers(floppy, disk, cd);
        EXPECT_TRUE(f.Start(4000));
    }
    // This body runs before the member f is destroyed, so the fixed time is already gone when the
    // machine itself is torn down.
    ~CmosFixture() { host::SetLocalDateTimeOverride(nullptr); }
    const u8* Ram() const { return rtc->GetRegisters().ram; }
    // Low byte first: 0x80 followed by 0x02 reads as 0x0280, or 640. The checksum at 2Eh is stored
    // the other way round and cannot be read with this.
    u16 Word(int at) const { return static_cast<u16>(Ram()[at] | Ram()[at + 1] << 8); }
    // Restarts the clock alone, as a machine stop and start do for it.
    void Restart() {
        rtc->Stop();
        int value = 0;
        EXPECT_TRUE(rtc->Start(&value));
    }

    CDeviceFixture f;
    CRtcCmos* rtc = nullptr;
};

TEST(CmosFile, WrittenAtStopReadAtStart) {
    TempFolders t;
    const std::string file = t.states + "/i430fx.rtc";
    {
        CmosFixture c("i430fx");
        // A first run finds no file: the defaults (1 MB of RAM: no extended
        // memory), and the clock.
        EXPECT_EQ(c.Ram()[0x14], 0x26);
        EXPECT_EQ(c.Word(0x15), 640);
        EXPECT_EQ(c.Word(0x30), 0);
        EXPECT_EQ(c.Ram()[0x00], 0x07);
        // Port 70h selects the byte and port 71h writes it, so the order of the two writes
        // matters.
        c.f.out8(0x70, 0x40);
        c.f.out8(0x71, 0x5A);
        // The fingerprint has to be recorded before the restart, because the stop is what writes
        // it into the file's trailer.
        c.rtc->CheckBiosFingerprint(0x12345678);
        c.Restart();
        const Bytes bytes = t.ReadFile(file);
        // 256 CMOS bytes plus the four-byte trailer.
        ASSERT_EQ(bytes.size(), 260u);
        EXPECT_EQ(bytes[0x40], 0x5A);
        // The trailer is the complement of the fingerprint, low byte first.
        EXPECT_EQ(Bytes(bytes.begin() + 256, bytes.end()), (Bytes{0x87, 0xA9, 0xCB, 0xED}));
        EXPECT_FALSE(t.Exists(file + ".tmp"));
        EXPECT_EQ(c.Ram()[0x40], 0x5A) << "survives stop and start";
        EXPECT_EQ(c.Ram()[0x00], 0x07) << "the clock comes from the host again";
        // The same image checks clean; another one spoils the checksum once.
        const u8 sum2E = c.Ram()[0x2E];
        const u8 sum2F = c.Ram()[0x2F];
        c.rtc->CheckBiosFingerprint(0x12345678);
        EXPECT_EQ(c.Ram()[0x2E], sum2E);
        // A different fingerprint adds one to byte 2Eh and inverts byte 2Fh, so the stored
        // checksum no longer matches. The call also remembers the new value, which is why
        // repeating it below changes nothing more.
        c.rtc->CheckBiosFingerprint(0x12345679);
        EXPECT_EQ(c.Ram()[0x2E], static_cast<u8>(sum2E + 1));
        EXPECT_EQ(c.Ram()[0x2F], static_cast<u8>(~sum2F));
        c.rtc->CheckBiosFingerprint(0x12345679);
        EXPECT_EQ(c.Ram()[0x2E], static_cast<u8>(sum2E + 1));
    }
    // The machine's stop wrote it once more.
    EXPECT_EQ(t.ReadFile(file).size(), 260u);
}

TEST(CmosFile, ChecksumByteWrapsOnAChangedImage) {
    TempFolders t;
    Bytes image(260, 0);
    // Picked to hit the wrap: 0xFF + 1 is cut to 0x00 in byte 2Eh with no carry elsewhere, and
    // 0x0F inverted is 0xF0.
    image[0x2E] = 0xFF;
    image[0x2F] = 0x0F;
    t.WriteFile(t.states + "/i430fx.rtc", image);
    CmosFixture c("i430fx");
    c.rtc->CheckBiosFingerprint(1);
    EXPECT_EQ(c.Ram()[0x2E], 0x00);
    EXPECT_EQ(c.Ram()[0x2F], 0xF0);
}

TEST(CmosFile, LongShortAndMisplacedFiles) {
    TempFolders t;
    // 300 bytes: the first 260 count; the next save writes 260.
    {
        Bytes image(300, 0x11);
        t.WriteFile(t.states + "/i430fx.rtc", image);
        CmosFixture c("i430fx", 1 << 20, 128);
        EXPECT_EQ(c.Ram()[0xF0], 0x11) << "all 256 bytes are read whatever the CMOS size";
        // The getter returns the trailer as stored, not its complement, so four bytes of 0x11 come
        // back as 0x11111111.
        EXPECT_EQ(c.rtc->GetBiosFingerprint(), 0x11111111u);
        c.Restart();
        EXPECT_EQ(t.ReadFile(t.states + "/i430fx.rtc").size(), 260u);
    }
    // A short file: the defaults, as without a file... and the checksum not computed.
    {
        // Both bytes checked below lie within the first 100, so a partial load would show up as
        // 0x22. The short file is rejected as a whole.
        t.WriteFile(t.states + "/i430fx.rtc", Bytes(100, 0x22));
        CmosFixture c("i430fx");
        EXPECT_EQ(c.Ram()[0x14], 0x26);
        EXPECT_EQ(c.Ram()[0x20], 0x00);
    }
    // A file only in the program folder's "states" folder.
    {
        std::remove((t.states + "/i430fx.rtc").c_str());
        const std::string program = t.root + "/prog";
        // Moves both folders: the data folder is now prog/data, which holds no CMOS file, so the
        // load has to fall back to the states folder beside the program.
        common::InitHostFoldersFrom(TempFolders::Wide(program + "/zanat"), TempFolders::Wide(program + "/data"));
        Bytes image(260, 0x33);
        t.WriteFile(program + "/states/i430fx.rtc", image);
        CmosFixture c("i430fx");
        EXPECT_EQ(c.Ram()[0x70], 0x33);
    }
}

TEST(CmosFile, NoFileWithoutAName) {
    TempFolders t;
    {
        CmosFixture c("");
        // Without a file name the fingerprint is not kept, so the getter still returns 0.
        c.rtc->CheckBiosFingerprint(0xABCDEF);
        EXPECT_EQ(c.rtc->GetBiosFingerprint(), 0u);
        c.Restart();
    }
    // The restart above passed through a stop, yet not even the states folder was created.
    EXPECT_FALSE(t.Exists(t.states));
}

TEST(CmosFile, FailedWriteKeepsTheOldFileAndReports) {
    TempFolders t;
    const std::string file = t.states + "/i430fx.rtc";
    Bytes image(260, 0x44);
    t.WriteFile(file, image);
    // The temporary name is taken by a folder: the write cannot start.
    std::system(("mkdir -p " + file + ".tmp").c_str());
    CmosFixture c("i430fx");
    c.f.out8(0x70, 0x40);
    c.f.out8(0x71, 0x99);
    EXPECT_FALSE(c.rtc->SaveCmosFile(c.rtc->GetFileName()));
    EXPECT_TRUE(c.f.ConsoleHas("[ERROR] Error while saving CMOS data to file \"i430fx.rtc\""));
    // Data goes to the temporary name first, so a failure there leaves the previous file byte for
    // byte intact.
    EXPECT_EQ(t.ReadFile(file), image);
    std::system(("rmdir " + file + ".tmp").c_str());
    c.rtc->DeleteCmosFile();
    EXPECT_FALSE(t.Exists(file));
    // Deleting the file also resets the remembered fingerprint to 0.
    EXPECT_EQ(c.rtc->GetBiosFingerprint(), 0u);
}

// ---- configuration bytes ------------------------------------------------------

TEST(CmosBytes, MemorySizes) {
    struct Case {
        u64 mb;
        u16 extended;
        u16 high;
    };
    // The extended size counts KB above 1 MB and stops at 0xFFFF: 16 MB gives 15 * 1024 = 0x3C00,
    // while 128 MB would give 130048 and is capped. The high size counts 64 KB blocks above 16 MB:
    // 32 MB gives 16 * 16 = 0x0100.
    const Case cases[] = {{16, 0x3C00, 0}, {32, 0x7C00, 0x0100}, {128, 0xFFFF, 0x0700}, {512, 0xFFFF, 0x1F00}};
    for (const Case& c : cases) {
        CmosFixture f("", c.mb << 20);
        EXPECT_EQ(f.Word(0x17), c.extended) << c.mb;
        EXPECT_EQ(f.Word(0x30), c.extended) << c.mb;
        EXPECT_EQ(f.Word(0x34), c.high) << c.mb;
        EXPECT_EQ(f.Word(0x15), 640);
        // The checksum over 10h-2Dh, high byte first.
        u16 sum = 0;
        for (int i = 0x10; i <= 0x2D; ++i) sum = static_cast<u16>(sum + f.Ram()[i]);
        EXPECT_EQ(f.Ram()[0x2E] << 8 | f.Ram()[0x2F], sum);
    }
}

TEST(CmosBytes, DrivesAndBootDevice) {
    {
        auto* floppy = new CTestController;
        // 1474560 bytes is a 1.44 MB floppy, which becomes type 4 in the high half of byte 10h.
        // The 737280 bytes used further down are 720 KB, type 3.
        floppy->drives.push_back(new CTestDrive(1474560));
        CmosFixture c("", 1 << 20, 256, floppy);
        EXPECT_EQ(c.Ram()[0x14], 0x27);
        c.rtc->PrepareBoot();
        EXPECT_EQ(c.Ram()[0x10], 0x40);
        EXPECT_EQ(c.Ram()[0x3D], 0x01);
        EXPECT_TRUE(c.rtc->IsFloppyBoot());
    }
    {
        auto* floppy = new CTestController;
        floppy->drives.push_back(new CTestDrive(737280));
        floppy->drives.push_back(new CTestDrive(0, 0, 0, 0, false));
        CmosFixture c("", 1 << 20, 256, floppy);
        // One drive turns the default 0x26 into 0x27; a second adds 0x40. The count follows the
        // drive objects, while the type in byte 10h stays 0 for the empty one.
        EXPECT_EQ(c.Ram()[0x14], 0x67) << "two drive objects, the second without an image";
        c.rtc->PrepareBoot();
        EXPECT_EQ(c.Ram()[0x10], 0x30);
    }
    {
        // A 2 GB disk of 4161 x 16 x 63.
        auto* disk = new CTestController;
        disk->drives.push_back(new CTestDrive(2147483648ull, 4161, 16, 63));
        CmosFixture c("", 1 << 20, 256, nullptr, disk);
        c.rtc->PrepareBoot();
        EXPECT_EQ(c.Ram()[0x12], 0xF0);
        EXPECT_EQ(c.Ram()[0x19], 0x2F);
        EXPECT_EQ(c.Ram()[0x1A], 0x2F);
        // Cylinders are stored low byte first: 4161 is 0x1041, so 0x41 here and 0x10 in the next
        // byte. Heads (16) and sectors (63) follow as 0x10 in 1Dh and 0x3F in 23h.
        EXPECT_EQ(c.Ram()[0x1B], 0x41);
        EXPECT_EQ(c.Ram()[0x1C], 0x10);
        EXPECT_EQ(c.Ram()[0x1D], 0x10);
        EXPECT_EQ(c.Ram()[0x20], 0x08);
        EXPECT_EQ(c.Ram()[0x23], 0x3F);
        EXPECT_EQ(c.Ram()[0x39], 0x12);
        EXPECT_EQ(c.Ram()[0x3A], 0x55);
        EXPECT_EQ(c.Ram()[0x3D], 0x02);
        EXPECT_EQ(c.Ram()[0x3E], 0x02);
    }
    {
        // BootDevice 3 without a CD drive and a usable floppy: the floppy.
        auto* floppy = new CTestController;
        floppy->drives.push_back(new CTestDrive(1474560));
        auto* disk = new CTestController;
        disk->drives.push_back(new CTestDrive(10 << 20, 20, 16, 63));
        CmosFixture c("", 1 << 20, 256, floppy, disk);
        c.rtc->bootDevice = 3;
        c.rtc->PrepareBoot();
        EXPECT_EQ(c.Ram()[0x3D], 0x01);
        EXPECT_TRUE(c.rtc->IsFloppyBoot());
        // BootDevice 2 picks the hard disk over the floppy.
        c.rtc->bootDevice = 2;
        // The choice is made afresh on each call, so changing bootDevice after Start is enough.
        c.rtc->PrepareBoot();
        EXPECT_EQ(c.Ram()[0x3D], 0x02);
    }
    {
        // With a CMOS file and no chipset model nothing changes.
        TempFolders t;
        auto* floppy = new CTestController;
        floppy->drives.push_back(new CTestDrive(1474560));
        CmosFixture c("i430fx", 1 << 20, 256, floppy);
        // Ram() returns a pointer, so the bytes are copied here to have something to compare with
        // after the call.
        const Bytes before(c.Ram(), c.Ram() + 256);
        c.rtc->PrepareBoot();
        EXPECT_EQ(Bytes(c.Ram(), c.Ram() + 256), before);
        EXPECT_FALSE(c.rtc->IsFloppyBoot());
    }
}

TEST(CmosBytes, GuestKindClearsOptionBitsAndKeepsTheChecksum) {
    CmosFixture c("");
    c.f.out8(0x70, 0x11);
    c.f.out8(0x71, 0x11);
    c.f.out8(0x70, 0x2E);
    c.f.out8(0x71, 0x01);
    c.f.out8(0x70, 0x2F);
    c.f.out8(0x71, 0x23);
    // Clears the 0x11 bits in byte 11h and takes the same amount off the checksum: 0x0123 - 0x11 =
    // 0x0112, high byte in 2Eh. On the second call the bits are already clear, so nothing is
    // subtracted again.
    c.rtc->SetGuestOsKind(0x24);
    EXPECT_EQ(c.Ram()[0x11], 0x00);
    EXPECT_EQ(c.Ram()[0x2E], 0x01);
    EXPECT_EQ(c.Ram()[0x2F], 0x12);
    c.rtc->SetGuestOsKind(0x24);
    EXPECT_EQ(c.Ram()[0x2F], 0x12) << "again: harmless";
    EXPECT_EQ(c.rtc->GetGuestOsKind(), 0x24);
}

TEST(CmosBytes, Menus) {
    auto* cd = new CTestController;
    // The drive is empty on purpose: the CD/DVD entry depends on the drive being there, not on a
    // disc.
    cd->drives.push_back(new CTestDrive(0, 0, 0, 0, false));
    CmosFixture c("", 1 << 20, 256, nullptr, nullptr, cd);
    common::CMenuItem dateMenu;
    // The number selects which menu is built: 11 adds the date submenu, 12 the boot device
    // submenu. Each adds a single child to the item passed in.
    c.rtc->BuildMenu(&dateMenu, 11);
    ASSERT_EQ(dateMenu.GetChildCount(), 1);
    // "Current", a separator and the years 1990-2020.
    EXPECT_EQ(dateMenu.GetChild(0)->GetChildCount(), 1 + 1 + 31);
    common::CMenuItem bootMenu;
    c.rtc->BuildMenu(&bootMenu, 12);
    ASSERT_EQ(bootMenu.GetChildCount(), 1);
    // "Auto Detect", a separator, floppy, hard disk and (with a CD drive) CD/DVD.
    EXPECT_EQ(bootMenu.GetChild(0)->GetChildCount(), 5);
}

}  // namespace
