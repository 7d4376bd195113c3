/*
 * Drives an ATA channel through its I/O ports as a guest would, then checks status bytes, the
 * number of IRQ 14 raises and the data moved. Tests on the AtaTest fixture call Build first, since
 * it makes the machine, the image and the channel that the helpers rely on. They then write the
 * task file, let emulated time pass with Millis, and look at the outcome. Image bytes follow
 * PatternAt, so a word read tells which offset it came from. The geometry test needs no running
 * machine, and the last tests save, damage and reload the machine state.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/drive_manager.h"
#include "storage/ata_controller.h"
#include "storage/builtin_bios.h"
#include "tests/devices/device_fixture.h"
#include "tests/storage/storage_files.h"

namespace {

using device_fixture::Bytes;
using device_fixture::CDeviceFixture;
using emu::CAtaController;
using emu::CAtaDrive;
using emu::DriveKind;
using storage_files::PatternAt;
using storage_files::TempFolder;

// Base of the command block: +0 data, +1 error, +2 sector count, +3 to +5 address, +6 drive and
// head, +7 status when read and command when written.
constexpr u32 kCmd = 0x1F0;
// Device control when written, alternate status when read.
constexpr u32 kCtl = 0x3F6;
constexpr u64 kSmallDisk = 10653696;  // 306 x 4 x 17 x 512

// Takes every line change, as the 8259 pair would.
class CLineSink : public emu::CDevice {
public:
    // The && chain stops at the first failure, so the source is added only after the base class
    // has started and when there is an interrupt bus.
    bool Start(int* value) override {
        return emu::CDevice::Start(value) && interruptBus &&
               interruptBus->AddSource(
                   this, [](void*, bool, u32*, u32*, u64*) { return false; },
                   [](void*, u32, bool) { return true; }, [](void*, u32) { return false; });
    }
};

// Channel "HDC_0" at 1F0h/3F6h on IRQ 14 with a hard disk as drive 0 and,
// when asked, a CD drive as drive 1.
class AtaTest : public ::testing::Test {
protected:
    // Images go into their slots before AddDrive, and ports, IRQ and drives are all set before the
    // machine starts.
    void Build(u64 diskSize, bool withCd = false, bool sparse = false) {
        drives = fixture.machine.GetDriveManager();
        ASSERT_TRUE(drives->SetHardDiskCount(1));
        ASSERT_TRUE(drives->SetCdCount(1));
        disk = drives->GetSlot(DriveKind::kHardDisk, 0);
        // truncate extends the empty file without writing data, so a 512 MB image is quick to
        // make. It reads as zeros, not as the pattern, so it suits tests that don't compare sector
        // contents.
        if (sparse) {
            path = files.Write("disk.img", {});
            ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(diskSize)), 0);
        } else {
            path = files.Image("disk.img", diskSize);
        }
        ASSERT_TRUE(disk->Insert(TempFolder::Wide(path)));
        channel = fixture.Add(new CAtaController, "HDC_0", "HDC_0 (Hard Disks)");
        fixture.Add(new CLineSink, "SINK");
        ASSERT_TRUE(channel->SetCommandPorts(kCmd));
        ASSERT_TRUE(channel->SetControlPorts(kCtl));
        ASSERT_TRUE(channel->SetIrqResource(14, true, true));
        ASSERT_TRUE(channel->AddDrive(disk, "HDD0", nullptr));
        if (withCd) {
            emu::CDriveSlot* cd = drives->GetSlot(DriveKind::kCd, 0);
            ASSERT_TRUE(cd->Insert(TempFolder::Wide(files.Image("cd.iso", 2048 * 16))));
            // Marks the drive added next as a packet device, so it is set around this one AddDrive
            // and cleared again.
            channel->nextDriveIsPacket = true;
            ASSERT_TRUE(channel->AddDrive(cd, "CDD0", nullptr));
            channel->nextDriveIsPacket = false;
        }
        ASSERT_TRUE(fixture.Start());
        drive = channel->GetAtaDrive(0);
        Millis(3);  // out of the start reset
    }
    // Takes fractions: Millis(0.5) advances the machine by 0.0005 seconds.
    void Millis(double n) { fixture.advanceSeconds(n / 1000.0); }
    // A running total since the start; tests that issue several commands save it first and compare
    // the difference.
    int Raises() const { return fixture.irq->Raises(14); }
    // Reading this register also acknowledges the interrupt, so some tests call it for that effect
    // alone and drop the value.
    u8 Status() { return fixture.in8(kCmd + 7); }
    // The same status bits without acknowledging the interrupt, so it can be polled while raises
    // are being counted.
    u8 AltStatus() { return fixture.in8(kCtl); }
    // LBA address and count into the task file of drive 0, then the command.
    void Issue(u8 command, u32 lba, u8 count) {
        // E0h selects drive 0 in LBA mode, with LBA bits 24 to 27 in the low nibble. LBA 5000 is
        // 1388h: 88h goes to the sector register, 13h to cylinder low and 0 to cylinder high. The
        // command is written last because that write starts it.
        fixture.out8(kCmd + 6, static_cast<u8>(0xE0 | ((lba >> 24) & 0x0F)));
        fixture.out8(kCmd + 2, count);
        fixture.out8(kCmd + 3, static_cast<u8>(lba));
        fixture.out8(kCmd + 4, static_cast<u8>(lba >> 8));
        fixture.out8(kCmd + 5, static_cast<u8>(lba >> 16));
        fixture.out8(kCmd + 7, command);
    }
    // Takes n words from the data port, 256 to a sector. It doesn't wait for DRQ, so the caller
    // lets the data become ready first.
    std::vector<u16> ReadWords(size_t n) {
        std::vector<u16> words(n);
        for (u16& w : words) w = fixture.in16(kCmd);
        return words;
    }
    // The word at a byte offset of the image, low byte first, as the data port delivers it.
    static u16 PatternWord(u64 offset) { return static_cast<u16>(PatternAt(offset) | (PatternAt(offset + 1) << 8)); }

    // Declared before the fixture and so destroyed after it: the folder outlives the machine that
    // uses its images.
    TempFolder files;
    CDeviceFixture fixture;
    // Null until Build fills them.
    emu::CDriveManager* drives = nullptr;
    emu::CDriveSlot* disk = nullptr;
    CAtaController* channel = nullptr;
    CAtaDrive* drive = nullptr;
    std::string path;
};

TEST_F(AtaTest, SoftwareResetReleasesAfterTwoMilliseconds) {
    Build(kSmallDisk, true);
    struct Step {
        u8 control;  // written to device control, or FFh for none
        double ms;   // then this much time
        u8 status;   // drive 0's alternate status
    } steps[] = {
        {0x04, 0.5, 0x80}, {0x00, 0.5, 0x50},  // set and clear: released by the clear
        {0x04, 1.5, 0x80}, {0xFF, 1.5, 0x50},  // held set: released 2 ms on anyway
    };
    for (const Step& s : steps) {
        // FFh leaves the reset bit (04h) set from the step before, so the last two steps hold it
        // for 3 ms: still busy at 1.5 ms, released by 3 ms.
        if (s.control != 0xFF) fixture.out8(kCtl, s.control);
        Millis(s.ms);
        EXPECT_EQ(AltStatus(), s.status) << std::hex << int(s.control);
    }
    // The packet drive's signature after the release.
    fixture.out8(kCtl, 0x00);
    // Selects drive 1. Cylinder registers of 14h and EBh mark a packet device; the disk, selected
    // afterwards with A0h, shows 00h in both.
    fixture.out8(kCmd + 6, 0xB0);
    struct Reg {
        u32 port;
        u8 value;
    } regs[] = {{kCmd + 2, 0x01}, {kCmd + 3, 0x01}, {kCmd + 4, 0x14}, {kCmd + 5, 0xEB}, {kCmd + 7, 0x50}};
    for (const Reg& r : regs) EXPECT_EQ(fixture.in8(r.port), r.value) << std::hex << r.port;
    fixture.out8(kCmd + 6, 0xA0);
    EXPECT_EQ(fixture.in8(kCmd + 4), 0x00);
    EXPECT_EQ(fixture.in8(kCmd + 5), 0x00);
}

TEST_F(AtaTest, DiagnosticOfTwoDrivesRaisesOnce) {
    Build(kSmallDisk, true);
    const int before = Raises();
    // EXECUTE DEVICE DIAGNOSTIC runs on both drives whichever is selected, yet the channel raises
    // one interrupt, not one per drive. It is still busy after 30 ms and finished by 180 ms.
    fixture.out8(kCmd + 7, 0x90);
    Millis(30);
    EXPECT_EQ(AltStatus() & 0x80, 0x80);
    Millis(150);
    EXPECT_EQ(Raises() - before, 1);
    // Each drive reports its own result: 01h in the error register means passed.
    for (u8 dev : {u8{0xA0}, u8{0xB0}}) {
        fixture.out8(kCmd + 6, dev);
        EXPECT_EQ(fixture.in8(kCmd + 1), 0x01) << std::hex << int(dev);
        EXPECT_EQ(AltStatus() & 0x80, 0x00) << std::hex << int(dev);
    }
}

TEST_F(AtaTest, AbsentDriveReadsAsNothing) {
    Build(kSmallDisk);
    // Bit 4 selects drive 1; the low nibble 5 shows that the register reads back as written.
    fixture.out8(kCmd + 6, 0xB5);  // drive 1: not there
    struct Reg {
        u32 port;
        u8 value;
    } regs[] = {{kCmd + 0, 0}, {kCmd + 1, 0}, {kCmd + 2, 0}, {kCmd + 3, 0}, {kCmd + 4, 0},
                {kCmd + 5, 0}, {kCmd + 6, 0xB5}, {kCmd + 7, 0x01}, {kCtl, 0x01}, {kCtl + 1, 0}};
    for (const Reg& r : regs) EXPECT_EQ(fixture.in8(r.port), r.value) << std::hex << r.port;
    // Commands to it go nowhere.
    fixture.out8(kCmd + 7, 0xEC);
    Millis(3);
    // Counted from the start of the machine, so the start reset has raised nothing either.
    EXPECT_EQ(Raises(), 0);
    fixture.out8(kCmd + 6, 0xA0);
    // Drive 0 is ready and has no data waiting: the IDENTIFY did not fall through to it.
    EXPECT_EQ(Status(), 0x50);
}

// What IDENTIFY DEVICE must report for an image of this size. total is c * h * s, and bit 9 of
// word49 says that LBA is supported.
struct IdentifyCase {
    u64 size;
    u16 c, h, s;
    u32 total;
    u16 word49;
    const char* model;
};

class AtaIdentifyTest : public AtaTest, public ::testing::WithParamInterface<IdentifyCase> {};

TEST_P(AtaIdentifyTest, IdentifyDeviceWords) {
    const IdentifyCase& c = GetParam();
    Build(c.size, false, true);
    fixture.out8(kCmd + 6, 0xA0);
    fixture.out8(kCmd + 7, 0xEC);
    EXPECT_EQ(Status() & 0x80, 0x80);
    Millis(2);
    // 58h is ready with DRQ set; once all 256 words are taken DRQ drops and 50h is left.
    EXPECT_EQ(Status(), 0x58);
    EXPECT_EQ(Raises(), 1);
    const std::vector<u16> w = ReadWords(256);
    EXPECT_EQ(Status(), 0x50);
    EXPECT_EQ(w[0], 0x0442);
    EXPECT_EQ(w[1], c.c);
    EXPECT_EQ(w[3], c.h);
    EXPECT_EQ(w[4], 512 * c.s);
    EXPECT_EQ(w[5], 512);
    EXPECT_EQ(w[6], c.s);
    EXPECT_EQ(w[49], c.word49);
    EXPECT_EQ(w[54], c.c);
    EXPECT_EQ(w[55], c.h);
    EXPECT_EQ(w[56], c.s);
    // Double words come low word first: 1048320 is FFF00h, so word 57 is FF00h and word 58 is
    // 000Fh.
    EXPECT_EQ(static_cast<u32>(w[57] | (w[58] << 16)), c.total);
    // The low byte is the current multiple count, 128 until SET MULTIPLE MODE changes it; bit 8
    // marks it as valid.
    EXPECT_EQ(w[59], 0x0100 | 128);
    EXPECT_EQ(static_cast<u32>(w[60] | (w[61] << 16)), c.total);
    EXPECT_EQ(w[80], 0x001E);
    // Strings: two characters a word, the first in the high byte, padded.
    auto text = [&w](int first, int last) {
        std::string out;
        for (int i = first; i <= last; ++i) {
            out += static_cast<char>(w[i] >> 8);
            out += static_cast<char>(w[i] & 0xFF);
        }
        return out;
    };
    std::string model = c.model;
    model.resize(40, ' ');
    EXPECT_EQ(text(27, 46), model);
    EXPECT_EQ(text(23, 26), "24-01-15");
    // The serial is the low 28 bits of the image size in decimal: "10653696" for the small disk,
    // but "0" for 536870912, which is 20000000h.
    std::string serial = std::to_string(c.size & 0x0FFFFFFF);
    serial.resize(20, ' ');
    EXPECT_EQ(text(10, 19), serial);
}

// The larger image has 1048576 sectors; 1040 whole cylinders of 16 x 63 cover 1048320, and the 256
// left over are not reported.
INSTANTIATE_TEST_SUITE_P(Sizes, AtaIdentifyTest,
                         ::testing::Values(IdentifyCase{kSmallDisk, 306, 4, 17, 20808, 0x0000, "ZAN_DISK_IMAGE_10MB"},
                                           IdentifyCase{536870912, 1040, 16, 63, 1048320, 0x0200,
                                                        "ZAN_DISK_IMAGE_512MB"}));

TEST_F(AtaTest, GeometryBySize) {
    // Sizes are rounded down to whole cylinders of 16 x 63 x 512 = 516096 bytes: 511 bytes more
    // still give one cylinder, one byte less gives no geometry. The small disk keeps its own 4
    // heads and 17 sectors.
    struct Case {
        u64 size;
        bool supported;
        u64 c, h, s;
    } cases[] = {
        {kSmallDisk, true, 306, 4, 17},      {528482304, true, 1024, 16, 63}, {1073741824, true, 2080, 16, 63},
        {516096 + 511, true, 1, 16, 63},     {516095, false, 0, 0, 0},        {0, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        TempFolder folder;
        emu::CDriveManager manager;
        ASSERT_TRUE(manager.SetHardDiskCount(1));
        emu::CDriveSlot* slot = manager.GetSlot(DriveKind::kHardDisk, 0);
        const std::string p = folder.Write("g.img", {});
        ASSERT_EQ(truncate(p.c_str(), static_cast<off_t>(c.size)), 0);
        ASSERT_TRUE(slot->Insert(TempFolder::Wide(p)));
        CAtaController ata;
        // AddDrive succeeds even for an unusable size; the verdict is in geometrySupported. The
        // geometry is known here without starting a machine.
        ASSERT_TRUE(ata.AddDrive(slot, "HDD0", nullptr));
        CAtaDrive* d = ata.GetAtaDrive(0);
        EXPECT_EQ(d->geometrySupported != 0, c.supported);
        if (!c.supported) continue;
        EXPECT_EQ(d->cylinders, c.c);
        EXPECT_EQ(d->heads, c.h);
        EXPECT_EQ(d->sectorsPerTrack, c.s);
        EXPECT_EQ(d->sectorSize, 512u);
    }
}

// Interrupts per command: one per sector moved, none after the host took
// the last sector of a read.
TEST_F(AtaTest, InterruptPatterns) {
    Build(kSmallDisk);
    struct Case {
        const char* name;
        u8 command;
        u8 count;
        bool dataIn;
        bool dataOut;
        int raises;
    } cases[] = {
        {"READ SECTORS", 0x20, 3, true, false, 3},
        {"READ VERIFY", 0x40, 3, false, false, 3},
        {"WRITE SECTORS", 0x30, 2, false, true, 2},
        {"SEEK", 0x70, 1, false, false, 1},
        {"unknown", 0x25, 1, false, false, 1},  // READ DMA EXT: aborted
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = Raises();
        Issue(c.command, 100, c.count);
        if (c.dataOut) {
            // DRQ at once, without an interrupt.
            EXPECT_EQ(AltStatus() & 0x88, 0x08);
            EXPECT_EQ(Raises(), before);
        }
        // Each pass moves at most one sector, and there are more passes than sectors, so a surplus
        // interrupt after the last one would be counted too.
        for (int i = 0; i < 3 * c.count + 3; ++i) {
            Millis(1);
            if (!(AltStatus() & 0x08)) continue;
            for (int k = 0; k < 256; ++k) {
                if (c.dataIn) fixture.in16(kCmd);
                if (c.dataOut) fixture.out16(kCmd, static_cast<u16>(k));
            }
        }
        EXPECT_EQ(Raises() - before, c.raises);
        // Acknowledges the last interrupt, so that nothing pending carries over into the next
        // case.
        Status();
        EXPECT_EQ(AltStatus() & 0x88, 0x00);
    }
    // The abort sets ERR with ABRT.
    EXPECT_EQ(fixture.in8(kCmd + 1) & 0x04, 0x04);
}

TEST_F(AtaTest, InterruptWaitsForNienAndStatusReadCancelsIt) {
    Build(kSmallDisk);
    // 02h is nIEN: the seek finishes while interrupts are masked, and its interrupt comes only
    // once the bit is cleared.
    fixture.out8(kCtl, 0x02);
    Issue(0x70, 0, 1);
    Millis(3);
    EXPECT_EQ(Raises(), 0);
    fixture.out8(kCtl, 0x00);
    Millis(0.5);
    EXPECT_EQ(Raises(), 1);
    // A status read makes a retrying interrupt stale.
    fixture.out8(kCtl, 0x02);
    Issue(0x70, 0, 1);
    Millis(3);
    Status();
    fixture.out8(kCtl, 0x00);
    // Twice the time that was enough for the delayed interrupt above, and the count stays at 1.
    Millis(1);
    EXPECT_EQ(Raises(), 1);
}

TEST_F(AtaTest, AddressErrors) {
    Build(kSmallDisk);
    // With bit 6 of driveHead clear the address is CHS: cylinders and heads count from 0, sectors
    // from 1, and 01h:32h is cylinder 306. With it set the same registers form an LBA: 00h:51h:48h
    // is 20808.
    struct Case {
        u8 driveHead, sector, cylLow, cylHigh;
        bool idnf;
    } cases[] = {
        {0xA0, 0, 0, 0, true},         // CHS sector 0
        {0xA0, 18, 0, 0, true},        // past 17 sectors
        {0xA4, 1, 0, 0, true},         // head 4 of 4
        {0xA0, 1, 0x32, 0x01, true},   // cylinder 306
        {0xA3, 17, 0x31, 0x01, false}, // the last sector
        {0xE0, 0x48, 0x51, 0x00, true},  // LBA 20808
        {0xE0, 0x47, 0x51, 0x00, false}, // LBA 20807
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.driveHead) << " " << int(c.sector));
        const int before = Raises();
        fixture.out8(kCmd + 6, c.driveHead);
        fixture.out8(kCmd + 2, 1);
        fixture.out8(kCmd + 3, c.sector);
        fixture.out8(kCmd + 4, c.cylLow);
        fixture.out8(kCmd + 5, c.cylHigh);
        fixture.out8(kCmd + 7, 0x20);
        Millis(1);
        // One interrupt either way, whether the read fails or has data ready.
        EXPECT_EQ(Raises() - before, 1);
        EXPECT_EQ((Status() & 0x01) != 0, c.idnf);
        if (c.idnf) {
            EXPECT_EQ(fixture.in8(kCmd + 1) & 0x10, 0x10);
            continue;
        }
        // The last sector of the disk holds the image's last bytes.
        const std::vector<u16> w = ReadWords(256);
        EXPECT_EQ(w[0], PatternWord(kSmallDisk - 512));
        EXPECT_EQ(w[255], PatternWord(kSmallDisk - 2));
    }
}

TEST_F(AtaTest, MultipleTransfersIn128And72) {
    Build(kSmallDisk);
    // READ MULTIPLE of 200 at LBA 1000.
    Issue(0xC4, 1000, 200);
    // The multiple count starts at 128, so 200 sectors go as a full block and the remaining 72,
    // with one interrupt per block.
    const u32 blocks[2] = {128, 72};
    for (int b = 0; b < 2; ++b) {
        SCOPED_TRACE(b);
        Millis(1);
        EXPECT_EQ(Raises(), b + 1);
        ASSERT_EQ(AltStatus(), 0x58);
        // Byte offset of the block: the second starts at sector 1128.
        const u64 first = (1000 + (b ? 128 : 0)) * 512ull;
        const std::vector<u16> w = ReadWords(blocks[b] * 256);
        EXPECT_EQ(w.front(), PatternWord(first));
        EXPECT_EQ(w.back(), PatternWord(first + blocks[b] * 512 - 2));
    }
    Millis(1);
    EXPECT_EQ(Raises(), 2);
    EXPECT_EQ(Status(), 0x50);
    // WRITE MULTIPLE of 200 at LBA 5000: blocks of 128 and 72 sectors.
    const int before = Raises();
    Issue(0xC5, 5000, 200);
    for (int b = 0; b < 2; ++b) {
        SCOPED_TRACE(b);
        // The drive asks for the first block without an interrupt; each raise comes after a block
        // has been taken.
        ASSERT_EQ(AltStatus() & 0x88, 0x08);
        for (u32 k = 0; k < blocks[b] * 256; ++k) fixture.out16(kCmd, static_cast<u16>(b * 0x1000 + k));
        Millis(1);
        EXPECT_EQ(Raises() - before, b + 1);
    }
    EXPECT_EQ(AltStatus() & 0x89, 0x00);
    Status();
    // The bytes of both blocks reached the image.
    u8 got[2];
    // Word 1 of the first block was written as 1.
    ASSERT_EQ(disk->stream.ReadAt(got, 5000 * 512 + 2, 2), 2);
    EXPECT_EQ(got[0] | (got[1] << 8), 1);
    // The end of the transfer is looked at only after WriteBack, so the check doesn't depend on
    // when the drive passes its last sectors on.
    channel->GetAtaDrive(0)->WriteBack();
    ASSERT_EQ(disk->stream.ReadAt(got, (5000 + 199) * 512 + 510, 2), 2);
    // The last word of the second block: 1000h + 47FFh = 57FFh.
    EXPECT_EQ(got[0] | (got[1] << 8), 0x1000 + 72 * 256 - 1);
}

TEST_F(AtaTest, SetMultipleModeBounds) {
    Build(kSmallDisk);
    struct Case {
        u8 count;
        bool error;
        u16 word59;
    } cases[] = {{129, true, 0x0180}, {16, false, 0x0110}, {0, false, 0x0100}};
    // The order matters: 129 is refused and leaves the initial 128 (80h) in word 59, 16 is taken,
    // and 0 comes last so that multiple mode is off for the READ MULTIPLE below.
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.count));
        fixture.out8(kCmd + 2, c.count);
        fixture.out8(kCmd + 7, 0xC6);
        Millis(2);
        EXPECT_EQ((Status() & 0x01) != 0, c.error);
        fixture.out8(kCmd + 7, 0xEC);
        Millis(2);
        EXPECT_EQ(ReadWords(256)[59], c.word59);
    }
    // Multiple mode off: READ MULTIPLE aborts with no interrupt.
    const int before = Raises();
    Issue(0xC4, 0, 4);
    Millis(2);
    EXPECT_EQ(Raises(), before);
    EXPECT_EQ(Status() & 0x81, 0x01);
}

// The guest reading the disk itself ends the built-in BIOS's boot countdown.
TEST_F(AtaTest, SectorReadsTellTheBuiltinBios) {
    Build(kSmallDisk);
    emu::CBuiltinBios bios;
    bios.bootCountdown = 3;
    emu::CBuiltinBios* pointer = &bios;
    channel->SetBiosReference(&pointer);
    // IDENTIFY moves data too but reads no sector, so the countdown stays at 3. The first READ
    // SECTORS sets it to 0 at once, before the guest has taken a word.
    Issue(0xEC, 0, 1);
    Millis(2);
    ReadWords(256);
    EXPECT_EQ(bios.bootCountdown, 3);
    Issue(0x20, 0, 1);
    Millis(1);
    EXPECT_EQ(bios.bootCountdown, 0);
}

TEST_F(AtaTest, SaveLoadSaveMidReadSectors) {
    Build(kSmallDisk);
    Issue(0x20, 300, 3);
    Millis(1);
    // Stops 200 bytes into the first sector, so the state is saved with a transfer half done.
    const std::vector<u16> head = ReadWords(100);
    EXPECT_EQ(head[0], PatternWord(300 * 512));
    const Bytes first = CDeviceFixture::Save(&fixture.machine);
    ASSERT_TRUE(CDeviceFixture::Load(&fixture.machine, first));
    // Saving again right after the load must give the same bytes, so nothing is lost or altered on
    // the way.
    EXPECT_EQ(CDeviceFixture::Save(&fixture.machine), first);
    // The rest of the sector from the FIFO, then the next sectors.
    std::vector<u16> rest = ReadWords(156);
    EXPECT_EQ(rest[0], PatternWord(300 * 512 + 200));
    for (int s = 1; s < 3; ++s) {
        Millis(1);
        const std::vector<u16> w = ReadWords(256);
        EXPECT_EQ(w[0], PatternWord((300 + s) * 512ull));
    }
    EXPECT_EQ(Status(), 0x50);
}

// Finds a field by name in a saved state and overwrites its value bytes.
bool Patch(Bytes& bytes, const char* name, const Bytes& value) {
    // A field is found by the bytes F8h 81h, its name length at +3 and its name at +5; one byte
    // after the name is skipped, so the value of "BUFS" starts at +10. Only the first match is
    // changed. The value must not be longer than the field's own, as it is copied over whatever
    // stands there.
    const size_t n = std::strlen(name);
    for (size_t i = 0; i + 5 + n < bytes.size(); ++i) {
        if (bytes[i] != 0xF8 || bytes[i + 1] != 0x81 || bytes[i + 3] != n) continue;
        if (std::memcmp(&bytes[i + 5], name, n) != 0) continue;
        std::memcpy(&bytes[i + 5 + n + 1], value.data(), value.size());
        return true;
    }
    return false;
}

TEST_F(AtaTest, MalformedStatesAreRefused) {
    Build(kSmallDisk);
    const Bytes good = CDeviceFixture::Save(&fixture.machine);
    // Values are stored low byte first: 01 00 01 00 is 00010001h = 65537, and 32 01 is 0132h =
    // 306, the disk's number of cylinders.
    struct Case {
        const char* field;
        Bytes value;
    } cases[] = {
        {"BUFS", {0x01, 0x00, 0x01, 0x00}},  // 65537 bytes
        {"BUFS", {0xFF, 0xFF, 0xFF, 0xFF}},  // negative
        {"RDRI", {2}},
        {"RHDI", {16}},
        {"MSEC", {129}},
        {"MMBT", {0x00, 0x00, 0x01, 0x00}},
        {"DIDX", {3}},
        {"DRID", {2}},
        {"SCP", {0x01, 0x02, 0x00, 0x00}},
        {"CYI", {0x32, 0x01, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        // Each case starts from a fresh copy, so exactly one field is bad when the load is
        // refused.
        Bytes bad = good;
        ASSERT_TRUE(Patch(bad, c.field, c.value));
        EXPECT_FALSE(CDeviceFixture::Load(&fixture.machine, bad));
        // After a refusal the machine must still accept the good state and save it back byte for
        // byte, so a failed load leaves nothing behind that blocks the next.
        EXPECT_TRUE(CDeviceFixture::Load(&fixture.machine, good));
        EXPECT_EQ(CDeviceFixture::Save(&fixture.machine), good);
    }
}

}  // namespace
