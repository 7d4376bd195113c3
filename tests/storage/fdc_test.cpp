#include "storage/fdc765.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devices/dma8237.h"
#include "devices/dma_channel.h"
#include "framework/drive_manager.h"
#include "tests/devices/device_fixture.h"
#include "tests/storage/storage_files.h"

namespace {

using device_fixture::Bytes;
using device_fixture::CDeviceFixture;
using emu::CDiskDrive;
using emu::CDriveSlot;
using emu::CFloppyController765;
using emu::DriveKind;
using storage_files::PatternAt;
using storage_files::TempFolder;

constexpr u32 kDor = 0x3F2;
constexpr u32 kMsr = 0x3F4;
constexpr u32 kData = 0x3F5;
constexpr u64 k144 = 1474560;
constexpr u64 k720 = 737280;

// The controller on IRQ 6 at 3F2h/3F4h/3F5h with a 1.44 MB image in floppy
// slot 0 and a 720 KB image in slot 1, as the PC machine places it.
class FdcTest : public ::testing::Test {
protected:
    void SetUp() override {
        drives = fixture.machine.GetDriveManager();
        ASSERT_TRUE(drives->SetFloppyCount(2));
        slot0 = drives->GetSlot(DriveKind::kFloppy, 0);
        slot1 = drives->GetSlot(DriveKind::kFloppy, 1);
        ASSERT_TRUE(slot0->Insert(TempFolder::Wide(files.Image("a.img", k144))));
        ASSERT_TRUE(slot1->Insert(TempFolder::Wide(files.Image("b.img", k720))));
        fdc = fixture.Add(new CFloppyController765, "FDC");
        ASSERT_TRUE(fdc->SetIrqResource(6, true, true));
        ASSERT_TRUE(fdc->RegisterPorts(kDor, kMsr, kData));
        ASSERT_TRUE(fdc->AddDrive(slot0, nullptr, nullptr));
        ASSERT_TRUE(fdc->AddDrive(slot1, nullptr, nullptr));
        // After the controller, so that the names both save find the
        // controller's first.
        dma = fixture.Add(new emu::CDma8237, "DMAA");
        ASSERT_TRUE(dma->Configure(1));
        fdc->SetDmaChannel(dma->Channel(2));
        ASSERT_TRUE(fixture.Start());
        fixture.advanceBusTicks(1);
    }
    int Raises() const { return fixture.irq->Raises(6); }
    bool IrqHigh() const {
        bool level = false;
        for (const auto& c : fixture.irq->changes)
            if (c.line == 6) level = c.level;
        return level;
    }
    // Sends a command as a driver does, each byte only while RQM is set and
    // DIO clear, and reads its result bytes while RQM, DIO and CB are set.
    std::vector<u8> Command(std::vector<u8> bytes) {
        for (u8 b : bytes) {
            const u8 msr = fixture.in8(kMsr);
            EXPECT_EQ(msr & 0xC0, 0x80) << "before byte " << int(b);
            fixture.out8(kData, b);
        }
        return Results();
    }
    std::vector<u8> Results() {
        std::vector<u8> out;
        while ((fixture.in8(kMsr) & 0xD0) == 0xD0 && out.size() < 16) out.push_back(fixture.in8(kData));
        return out;
    }
    // DMA channel 2 to move count bytes at address, mode 46h (write to
    // memory) or 4Ah (read memory).
    void ProgramDma(u32 address, u16 count, u8 mode) {
        fixture.out8(0x0A, 0x06);
        fixture.out8(0x0C, 0);
        fixture.out8(0x0B, mode);
        fixture.out8(0x04, static_cast<u8>(address));
        fixture.out8(0x04, static_cast<u8>(address >> 8));
        fixture.out8(0x81, static_cast<u8>(address >> 16));
        fixture.out8(0x05, static_cast<u8>(count));
        fixture.out8(0x05, static_cast<u8>(count >> 8));
        fixture.out8(0x0A, 0x02);
    }
    // A reset through the DOR and the four interrupt statuses it leaves.
    void ResetAndSense() {
        fixture.out8(kDor, 0x08);
        fixture.out8(kDor, 0x1C);
        for (int i = 0; i < 4; ++i) Command({0x08});
    }
    int Selected() const {
        CDiskDrive* d = fdc->GetSelectedDrive();
        return d ? static_cast<int>(d->GetIndex()) : -1;
    }
    void Millis(int n) { fixture.advanceSeconds(n / 1000.0); }
    void Restart() {
        fixture.Stop();
        ASSERT_TRUE(fixture.Start());
        fixture.advanceBusTicks(1);
    }

    TempFolder files;
    CDeviceFixture fixture;
    emu::CDriveManager* drives = nullptr;
    CDriveSlot* slot0 = nullptr;
    CDriveSlot* slot1 = nullptr;
    CFloppyController765* fdc = nullptr;
    emu::CDma8237* dma = nullptr;
};

TEST_F(FdcTest, DigitalOutputRegisterSequences) {
    struct Case {
        const char* what;
        std::vector<u8> writes;
        int waitMs;
        u8 enabled;
        i64 tag;
        u8 inReset;
        u32 status;
        int raises;
        int selected;
        u8 motors[4];
    } cases[] = {
        // Nothing began a reset: enabling only counts the edge.
        {"0Ch after start", {0x0C}, 0, 1, 1, 0, 0x80, 0, 0, {0, 0, 0, 0}},
        // Begin, end at once: RQM and IRQ 6 through the gate.
        {"08h 0Ch", {0x08, 0x0C}, 0, 1, 2, 0, 0x80, 1, 0, {0, 0, 0, 0}},
        // The stale reset event does nothing later.
        {"08h 0Ch then wait", {0x08, 0x0C}, 400, 1, 2, 0, 0x80, 1, 0, {0, 0, 0, 0}},
        // Held in reset: only NDM survives, drive and motors not taken.
        {"00h", {0x00}, 0, 0, 1, 1, 0x00, 0, -1, {0, 0, 0, 0}},
        {"00h, 200 ms", {0x00}, 200, 0, 1, 1, 0x00, 0, -1, {0, 0, 0, 0}},
        // A quarter second ends the reset; the gate is clear.
        {"00h, 300 ms", {0x00}, 300, 0, 1, 0, 0x80, 0, -1, {0, 0, 0, 0}},
        {"08h, 300 ms", {0x08}, 300, 0, 1, 0, 0x80, 1, -1, {0, 0, 0, 0}},
        {"00h 04h", {0x00, 0x04}, 0, 1, 2, 0, 0x80, 0, 0, {0, 0, 0, 0}},
        {"1Ch", {0x1C}, 0, 1, 1, 0, 0x80, 0, 0, {1, 0, 0, 0}},
        {"1Ch 2Dh", {0x1C, 0x2D}, 0, 1, 1, 0, 0x80, 0, 1, {0, 1, 0, 0}},
        {"F4h", {0xF4}, 0, 1, 1, 0, 0x80, 0, 0, {1, 1, 1, 1}},
        // No drive 2: the selection stays.
        {"1Dh 06h", {0x1D, 0x06}, 0, 1, 1, 0, 0x80, 0, 1, {0, 0, 0, 0}},
        // A write that begins a reset keeps the drive and motors.
        {"1Ch 39h", {0x1C, 0x39}, 0, 0, 2, 1, 0x00, 0, 0, {1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        const int before = Raises();
        for (u8 v : c.writes) fixture.out8(kDor, v);
        Millis(c.waitMs);
        EXPECT_EQ(fdc->controllerEnabled, c.enabled);
        EXPECT_EQ(fdc->resetTag, c.tag);
        EXPECT_EQ(fdc->inReset, c.inReset);
        EXPECT_EQ(fdc->mainStatus, c.status);
        EXPECT_EQ(Raises() - before, c.raises);
        EXPECT_EQ(Selected(), c.selected);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(fdc->motor[i], c.motors[i]) << i;
        Millis(400);  // let any reset event run out before the next case
    }
}

TEST_F(FdcTest, StatusAndDataPorts) {
    // Reads of the main status register change nothing: ready for a
    // command byte, then nothing while held in reset.
    EXPECT_EQ(fixture.in8(kMsr), 0x80);
    EXPECT_EQ(fixture.in8(kMsr), 0x80);
    fixture.out8(kDor, 0x08);
    EXPECT_EQ(fixture.in8(kMsr), 0x00);
    EXPECT_EQ(fixture.in8(kMsr), 0x00);
    // Bytes written during the reset are not taken.
    fixture.out8(kData, 0x10);
    fixture.out8(kDor, 0x0C);
    EXPECT_EQ(fixture.in8(kMsr), 0x80);
    EXPECT_EQ(fixture.in8(kData), 0x00);
    // A debugger's look at a result byte takes nothing.
    fixture.out8(kData, 0x10);
    EXPECT_EQ(fixture.in8(kData, true), 0x90);
    EXPECT_EQ(fixture.in8(kMsr), 0xD0);
    EXPECT_EQ(fixture.in8(kData), 0x90);
    EXPECT_EQ(fixture.in8(kMsr), 0x80);
}

// The 82077AA's commands through the data register, each from a reset:
// the main status after each byte (RQM 80h, DIO 40h, CB 10h, drive busy
// bits) and the result bytes, as its data sheet gives them.
TEST_F(FdcTest, CommandPhases) {
    struct Case {
        const char* what;
        std::vector<u8> setup;  // commands sent first, results dropped
        std::vector<u8> bytes;
        std::vector<u8> msr;  // after each byte
        std::vector<u8> result;
    } cases[] = {
        {"VERSION", {}, {0x10}, {0xD0}, {0x90}},
        // Not commands of this part: invalid, one byte 80h.
        {"PARTID", {}, {0x18}, {0xD0}, {0x80}},
        {"00h", {}, {0x00}, {0xD0}, {0x80}},
        {"FFh", {}, {0xFF}, {0xD0}, {0x80}},
        {"SENSE INTERRUPT STATUS with MFM set", {}, {0x48}, {0xD0}, {0x80}},
        {"SENSE INTERRUPT STATUS, none pending", {}, {0x08}, {0xD0}, {0x80}},
        {"SPECIFY", {}, {0x03, 0xDF, 0x02}, {0x90, 0x90, 0x80}, {}},
        {"CONFIGURE", {}, {0x13, 0x00, 0x57, 0x05}, {0x90, 0x90, 0x90, 0x80}, {}},
        {"PERPENDICULAR", {}, {0x12, 0x00}, {0x90, 0x80}, {}},
        {"LOCK", {}, {0x94}, {0xD0}, {0x10}},
        {"UNLOCK", {0x94}, {0x14}, {0xD0}, {0x00}},
        // Drive 0 on cylinder 0, writable, ready and two-sided; head 1.
        {"SENSE DRIVE STATUS drive 0", {}, {0x04, 0x00}, {0x90, 0xD0}, {0x38}},
        {"SENSE DRIVE STATUS drive 1 head 1", {}, {0x04, 0x05}, {0x90, 0xD0}, {0x3D}},
        // PCN 0-3, SRT/HUT, HLT/ND, SC/EOT, LOCK/D3-D0/GAP/WGATE, CONFIGURE
        // byte 2 (FIFO off after reset), PRETRK.
        {"DUMPREG after reset", {}, {0x0E}, {0xD0}, {0, 0, 0, 0, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00}},
        {"DUMPREG after SPECIFY, CONFIGURE, PERPENDICULAR, LOCK",
         {0x03, 0xDF, 0x02, 0x13, 0x00, 0x57, 0x05, 0x12, 0xBE, 0x94},
         {0x0E},
         {0xD0},
         {0, 0, 0, 0, 0xDF, 0x02, 0x00, 0xBE, 0x57, 0x05}},
        // Without OW only GAP and WGATE are written.
        {"DUMPREG after PERPENDICULAR without OW", {0x12, 0xBC, 0x12, 0x03}, {0x0E}, {0xD0},
         {0, 0, 0, 0, 0x00, 0x00, 0x00, 0x3F, 0x20, 0x00}},
        // SEEK: the drive's busy bit until its interrupt.
        {"SEEK", {}, {0x0F, 0x00, 0x05}, {0x90, 0x90, 0x81}, {}},
        {"READ ID", {}, {0x4A, 0x00}, {0x90, 0xD0}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02}},
        // Drive 2 has nothing in it: no address mark.
        {"READ ID drive 2", {}, {0x4A, 0x02}, {0x90, 0xD0}, {0x42, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        ResetAndSense();
        for (size_t i = 0; i < c.setup.size();) {
            const u8 first = c.setup[i];
            size_t n = 1;
            if (first == 0x03 || first == 0x0F) n = 3;
            if (first == 0x13) n = 4;
            if (first == 0x12) n = 2;
            Command(std::vector<u8>(c.setup.begin() + static_cast<long>(i), c.setup.begin() + static_cast<long>(i + n)));
            i += n;
        }
        ASSERT_EQ(c.bytes.size(), c.msr.size());
        for (size_t i = 0; i < c.bytes.size(); ++i) {
            fixture.out8(kData, c.bytes[i]);
            EXPECT_EQ(fixture.in8(kMsr), c.msr[i]) << "after byte " << i;
        }
        EXPECT_EQ(Results(), c.result);
        EXPECT_EQ(fixture.in8(kMsr) & 0xF0, 0x80);
    }
}

// Linux's probe: a reset by the DOR, its interrupt and four SENSE INTERRUPT
// STATUS (a ready change, IC 11b, for each drive), then one more is invalid;
// the DSR's software reset does the same.
TEST_F(FdcTest, ResetInterruptAndPolledStatuses) {
    // The same with no medium in either drive.
    for (const char* how : {"DOR", "DSR", "DOR, drives empty"}) {
        SCOPED_TRACE(how);
        if (how[3] == ',') {
            slot0->Eject();
            slot1->Eject();
        }
        Restart();
        fixture.out8(kDor, 0x1C);
        const int before = Raises();
        if (how[1] == 'O') {
            fixture.out8(kDor, 0x18);
            EXPECT_FALSE(IrqHigh());
            fixture.out8(kDor, 0x1C);
        } else {
            fixture.out8(kMsr, 0x80);
        }
        EXPECT_EQ(Raises() - before, 1);
        EXPECT_TRUE(IrqHigh());
        EXPECT_EQ(fixture.in8(kMsr), 0x80);
        EXPECT_EQ(Command({0x08}), (std::vector<u8>{0xC0, 0x00}));
        EXPECT_EQ(Command({0x08}), (std::vector<u8>{0xC1, 0x00}));
        EXPECT_EQ(Command({0x08}), (std::vector<u8>{0xC2, 0x00}));
        EXPECT_TRUE(IrqHigh());
        EXPECT_EQ(Command({0x08}), (std::vector<u8>{0xC3, 0x00}));
        EXPECT_FALSE(IrqHigh());
        EXPECT_EQ(Command({0x08}), (std::vector<u8>{0x80}));
        // The probe's next commands: CONFIGURE takes its bytes, DUMPREG
        // answers ten, VERSION 90h.
        EXPECT_EQ(Command({0x13, 0x00, 0x1A, 0x00}), std::vector<u8>{});
        EXPECT_EQ(Command({0x0E}).size(), 10u);
        EXPECT_EQ(Command({0x10}), std::vector<u8>{0x90});
        EXPECT_EQ(Raises() - before, 1);
    }
    // CONFIGURE's values do not outlive a reset unless locked.
    Restart();
    ResetAndSense();
    Command({0x13, 0x00, 0x57, 0x05});
    ResetAndSense();
    EXPECT_EQ(Command({0x0E})[8], 0x20);
    Command({0x13, 0x00, 0x57, 0x05});
    Command({0x94});
    ResetAndSense();
    const std::vector<u8> regs = Command({0x0E});
    // FIFO and threshold kept, implied seeks and polling back to their
    // reset values; PRETRK kept.
    EXPECT_EQ(regs[8], 0x07);
    EXPECT_EQ(regs[9], 0x05);
    EXPECT_EQ(regs[7], 0x80);
}

TEST_F(FdcTest, SeeksEndWithAnInterruptToSense) {
    struct Case {
        const char* what;
        std::vector<u8> command;
        int waitMs;
        std::vector<u8> sense;  // ST0, PCN
    } cases[] = {
        {"SEEK drive 0 to 5", {0x0F, 0x00, 0x05}, 20, {0x20, 0x05}},
        {"SEEK drive 1 to 79", {0x0F, 0x01, 79}, 100, {0x21, 79}},
        {"SEEK drive 0 head 1", {0x0F, 0x04, 0x03}, 20, {0x24, 0x03}},
        {"SEEK drive 0 to 0, already there", {0x0F, 0x00, 0x00}, 0, {0x20, 0x00}},
        {"RECALIBRATE drive 1", {0x07, 0x01}, 10, {0x21, 0x00}},
        // Relative seek outward by 7 (DIR set).
        {"RELATIVE SEEK drive 0 +7", {0xCF, 0x00, 0x07}, 20, {0x20, 0x07}},
        // No drive 2 or 3 answers: a seek ends with the steps counted, a
        // recalibrate finds no track 0 (abnormal, seek end, equipment
        // check).
        {"SEEK drive 2", {0x0F, 0x02, 0x05}, 20, {0x22, 0x05}},
        {"RECALIBRATE drive 3", {0x07, 0x03}, 20, {0x73, 0x00}},
        // Drive 1 without a medium still has its track 0 sensor.
        {"SEEK drive 1, empty", {0x0F, 0x01, 0x09}, 20, {0x21, 0x09}},
        {"RECALIBRATE drive 1, empty", {0x07, 0x01}, 20, {0x21, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what).ends_with("empty")) slot1->Eject();
        Restart();
        ResetAndSense();
        if (std::string(c.what).starts_with("RECALIBRATE drive 1, empty")) {
            Command({0x0F, 0x01, 0x09});
            Millis(20);
            Command({0x08});
        }
        const int before = Raises();
        EXPECT_EQ(Command(c.command), std::vector<u8>{});
        Millis(c.waitMs);
        EXPECT_EQ(Raises() - before, 1);
        EXPECT_EQ(fixture.in8(kMsr), 0x80);
        EXPECT_EQ(Command({0x08}), c.sense);
        EXPECT_FALSE(IrqHigh());
        EXPECT_EQ(Command({0x08}), std::vector<u8>{0x80});
    }
    // Two seeks at once: two statuses, sensed in the order they ended.
    ASSERT_TRUE(slot1->Insert(TempFolder::Wide(files.Image("b2.img", k720))));
    Restart();
    ResetAndSense();
    Command({0x0F, 0x00, 0x02});
    Command({0x0F, 0x01, 0x08});
    EXPECT_EQ(fixture.in8(kMsr), 0x83);
    Millis(30);
    EXPECT_EQ(Command({0x08}), (std::vector<u8>{0x20, 0x02}));
    EXPECT_EQ(Command({0x08}), (std::vector<u8>{0x21, 0x08}));
    EXPECT_EQ(Command({0x04, 0x01}), std::vector<u8>{0x29});
}

// READ DATA and WRITE DATA through DMA channel 2: what reaches memory and
// the result phase's ST0-ST2 and C/H/R/N (the ID after the last sector
// moved when terminal count ends the command, the 765's table).
TEST_F(FdcTest, TransfersOverDma) {
    constexpr u32 kBuffer = 0x12000;
    struct Case {
        const char* what;
        std::vector<u8> seek;  // SEEK bytes first, or none
        u16 dmaCount;          // bytes - 1
        bool dmaMasked;
        std::vector<u8> command;
        std::vector<u8> result;
        u64 firstOffset;  // image offset of the first byte moved
        u32 bytes;
    } cases[] = {
        {"two sectors, TC after the second", {}, 1023, false, {0x46, 0x00, 0, 0, 1, 2, 18, 0x1B, 0xFF},
         {0x00, 0x00, 0x00, 0, 0, 3, 2}, 0, 1024},
        {"MT across the sides", {}, 1023, false, {0xC6, 0x00, 0, 0, 18, 2, 18, 0x1B, 0xFF},
         {0x04, 0x00, 0x00, 0, 1, 2, 2}, 17 * 512, 1024},
        {"TC on the track's last sector", {}, 1023, false, {0x46, 0x00, 0, 0, 17, 2, 18, 0x1B, 0xFF},
         {0x00, 0x00, 0x00, 1, 0, 1, 2}, 16 * 512, 1024},
        {"MT, TC on side 1's last sector", {}, 511, false, {0xE6, 0x04, 0, 1, 18, 2, 18, 0x1B, 0xFF},
         {0x04, 0x00, 0x00, 1, 0, 1, 2}, 35 * 512, 512},
        // TC in the middle of a sector: that sector counts as moved.
        {"TC inside a sector", {}, 99, false, {0x46, 0x00, 0, 0, 5, 2, 18, 0x1B, 0xFF},
         {0x00, 0x00, 0x00, 0, 0, 6, 2}, 4 * 512, 100},
        // Past EOT without TC: abnormal, end of cylinder.
        {"no TC by EOT", {}, 4095, false, {0x46, 0x00, 0, 0, 1, 2, 2, 0x1B, 0xFF},
         {0x40, 0x80, 0x00, 1, 0, 1, 2}, 0, 1024},
        {"after a seek to cylinder 3", {0x0F, 0x00, 0x03}, 511, false, {0x46, 0x00, 3, 0, 4, 2, 18, 0x1B, 0xFF},
         {0x00, 0x00, 0x00, 3, 0, 5, 2}, (3 * 36 + 3) * 512, 512},
        // Cylinder 3 asked with the head on 0: no data, wrong cylinder.
        {"wrong cylinder", {}, 511, false, {0x46, 0x00, 3, 0, 1, 2, 18, 0x1B, 0xFF},
         {0x40, 0x04, 0x10, 3, 0, 1, 2}, 0, 0},
        {"sector 19", {}, 511, false, {0x46, 0x00, 0, 0, 19, 2, 19, 0x1B, 0xFF}, {0x40, 0x04, 0x00, 0, 0, 19, 2},
         0, 0},
        {"sector size 1024", {}, 511, false, {0x46, 0x00, 0, 0, 1, 3, 18, 0x1B, 0xFF},
         {0x40, 0x04, 0x00, 0, 0, 1, 3}, 0, 0},
        {"DMA masked: overrun", {}, 511, true, {0x46, 0x00, 0, 0, 1, 2, 18, 0x1B, 0xFF},
         {0x40, 0x10, 0x00, 0, 0, 1, 2}, 0, 0},
        // The 720 KB drive: 9 sectors a track.
        {"drive 1, sector 9", {}, 511, false, {0x46, 0x01, 0, 0, 9, 2, 9, 0x1B, 0xFF},
         {0x01, 0x00, 0x00, 1, 0, 1, 2}, 8 * 512, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        ResetAndSense();
        for (u32 i = 0; i < 4096; ++i) fixture.wr8(kBuffer + i, 0xEE);
        if (!c.seek.empty()) {
            Command(c.seek);
            Millis(10);
            Command({0x08});
        }
        ProgramDma(kBuffer, c.dmaCount, 0x46);
        if (c.dmaMasked) fixture.out8(0x0A, 0x06);
        const int before = Raises();
        const std::vector<u8> head(c.command.begin(), c.command.end() - 1);
        Command(head);
        EXPECT_EQ(Raises(), before);
        fixture.out8(kData, c.command.back());
        // The result phase interrupts; its first byte read clears it.
        EXPECT_EQ(Raises() - before, 1);
        EXPECT_EQ(fixture.in8(kMsr), 0xD0);
        std::vector<u8> result = Results();
        EXPECT_FALSE(IrqHigh());
        EXPECT_EQ(result, c.result);
        // Both images hold the same pattern from their first byte.
        for (u32 i = 0; i < c.bytes; ++i) ASSERT_EQ(fixture.rd8(kBuffer + i), PatternAt(c.firstOffset + i)) << i;
        EXPECT_EQ(fixture.rd8(kBuffer + c.bytes), 0xEE);
        // Nothing left to sense after a transfer.
        EXPECT_EQ(Command({0x08}), std::vector<u8>{0x80});
    }

    // WRITE DATA from memory, read back through READ DATA.
    Restart();
    ResetAndSense();
    for (u32 i = 0; i < 1024; ++i) fixture.wr8(kBuffer + i, static_cast<u8>(i * 3 + 1));
    ProgramDma(kBuffer, 1023, 0x4A);
    EXPECT_EQ(Command({0x45, 0x00, 0, 0, 7, 2, 18, 0x1B, 0xFF}), (std::vector<u8>{0x00, 0x00, 0x00, 0, 0, 9, 2}));
    for (u32 i = 0; i < 1024; ++i) fixture.wr8(kBuffer + i, 0);
    ProgramDma(kBuffer, 1535, 0x46);
    EXPECT_EQ(Command({0x46, 0x00, 0, 0, 6, 2, 18, 0x1B, 0xFF}), (std::vector<u8>{0x00, 0x00, 0x00, 0, 0, 9, 2}));
    for (u32 i = 0; i < 512; ++i) ASSERT_EQ(fixture.rd8(kBuffer + i), PatternAt(5 * 512 + i)) << i;
    for (u32 i = 0; i < 1024; ++i) ASSERT_EQ(fixture.rd8(kBuffer + 512 + i), static_cast<u8>(i * 3 + 1)) << i;
}

// Any byte to any of the controller's ports, in any phase: the guest gets
// the hardware's answers, the controller stays usable and the host
// is not harmed.
TEST_F(FdcTest, EveryByteToEveryPort) {
    const u32 ports[] = {kDor, kMsr, kData};
    u32 seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<u8>(seed >> 16);
    };
    ProgramDma(0x10000, 0xFFFF, 0x46);
    for (u32 port : ports) {
        for (int v = 0; v < 256; ++v) {
            fixture.out8(port, static_cast<u8>(v));
            // Data bytes after every value, then results read out.
            for (int i = 0; i < 9; ++i) fixture.out8(kData, next());
            for (int i = 0; i < 12; ++i) fixture.in8(kData);
            const u8 msr = fixture.in8(kMsr);
            // DIO is only set with RQM and CB, in a result phase.
            if (msr & 0x40) {
                EXPECT_EQ(msr & 0xD0, 0xD0) << port << " " << v;
            }
            Millis(1);
        }
    }
    for (int i = 0; i < 20000; ++i) {
        const u32 port = ports[next() % 3];
        if (next() & 1)
            fixture.out8(port, next());
        else
            fixture.in8(port);
        if ((i & 255) == 0) Millis(3);
    }
    // Saved and loaded as it stands.
    const Bytes state = CDeviceFixture::Save(&fixture.machine);
    ASSERT_TRUE(CDeviceFixture::Load(&fixture.machine, state));
    EXPECT_EQ(CDeviceFixture::Save(&fixture.machine), state);
    // A reset gives the controller back.
    fixture.out8(kDor, 0x08);
    fixture.out8(kDor, 0x0C);
    Results();
    for (int i = 0; i < 4; ++i) Command({0x08});
    EXPECT_EQ(Command({0x08}), std::vector<u8>{0x80});
    EXPECT_EQ(Command({0x10}), std::vector<u8>{0x90});
}

TEST_F(FdcTest, WideReadsAreNotServed) {
    // The port space falls back to byte reads when no handler takes the
    // width: it then reports no handler for the wide access.
    emu::CPortSpace* ports = fixture.machine.GetPortSpace();
    for (u32 port : {kDor, kMsr, kData}) {
        SCOPED_TRACE(port);
        emu::PortReadHandler handler = nullptr;
        void* context = nullptr;
        ports->ReadWordWithHandler(port, false, &handler, &context);
        EXPECT_EQ(handler, nullptr);
    }
    emu::PortReadHandler handler = nullptr;
    void* context = nullptr;
    ports->ReadByteWithHandler(kMsr, false, &handler, &context);
    EXPECT_NE(handler, nullptr);
    EXPECT_EQ(context, static_cast<void*>(static_cast<emu::CEmuObject*>(fdc)));
}

TEST(FdcGeometryTest, ImageSizes) {
    struct Case {
        u64 size;
        bool accepted;
        u64 c, h, s;
    } cases[] = {
        {163840, true, 40, 1, 8},    {184320, true, 40, 1, 9},   {204800, true, 40, 1, 10},
        {327680, true, 40, 2, 8},    {368640, true, 40, 2, 9},   {369059, true, 40, 2, 9},
        {409600, true, 40, 2, 10},   {655360, true, 80, 2, 8},   {719872, true, 80, 2, 10},
        {726964, true, 80, 2, 10},   {737280, true, 80, 2, 9},   {819200, true, 80, 2, 10},
        {1228800, true, 80, 2, 15},  {1474560, true, 80, 2, 18}, {2949120, true, 80, 2, 36},
        {4194304, true, 227, 2, 18}, {1474561, false, 0, 0, 0},  {1474048, false, 0, 0, 0},
        {10653696, false, 0, 0, 0},  {512, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        TempFolder folder;
        emu::CDriveManager manager;
        ASSERT_TRUE(manager.SetFloppyCount(1));
        CDriveSlot* s = manager.GetSlot(DriveKind::kFloppy, 0);
        ASSERT_TRUE(s->Insert(TempFolder::Wide(folder.Image("f.img", c.size))));
        CFloppyController765 fdc;
        s->changed = false;
        ASSERT_TRUE(fdc.AddDrive(s, nullptr, nullptr));
        CDiskDrive* d = fdc.GetDrive(0);
        EXPECT_EQ(d->geometrySupported != 0, c.accepted);
        EXPECT_EQ(d->IsPresent(), c.accepted);
        EXPECT_EQ(s->changed, !c.accepted);
        EXPECT_EQ(d->cylinders, c.c);
        EXPECT_EQ(d->heads, c.h);
        EXPECT_EQ(d->sectorsPerTrack, c.s);
        EXPECT_EQ(d->sectorSize, c.accepted ? 512u : 0u);
        EXPECT_STREQ(d->GetName().c_str(), "drive0");
    }
    // The last sectors of a short 720 KB form lie past the image's end.
    TempFolder folder;
    emu::CDriveManager manager;
    ASSERT_TRUE(manager.SetFloppyCount(1));
    CDriveSlot* s = manager.GetSlot(DriveKind::kFloppy, 0);
    ASSERT_TRUE(s->Insert(TempFolder::Wide(folder.Image("f.img", 719872))));
    CFloppyController765 fdc;
    ASSERT_TRUE(fdc.AddDrive(s, nullptr, nullptr));
    CDiskDrive* d = fdc.GetDrive(0);
    u8 byte = 0;
    // 719,872 = 1406 sectors: sector 1405 (79/1/5) is whole, 1406 is not there.
    ASSERT_TRUE(d->SelectSector(70, 0, 5));
    EXPECT_TRUE(d->ReadByte(&byte, 0));
    EXPECT_EQ(byte, PatternAt(1405ull * 512));
    ASSERT_TRUE(d->SelectSector(70, 0, 6));
    EXPECT_FALSE(d->ReadByte(&byte, 0));
}

TEST_F(FdcTest, MediumExchangeOnSelectedDriveOnly) {
    fixture.out8(kDor, 0x0D);
    ASSERT_EQ(Selected(), 1);
    const u8 bytes[3] = {1, 2, 3};
    ASSERT_EQ(fdc->OnDataTransfer(1, bytes, 3, 3, 0), 3);
    ASSERT_EQ(fdc->fifoCount, 3);
    ASSERT_EQ(fdc->mainStatus, 0xC0u);
    ASSERT_EQ(fdc->st0, 0xC1u);

    // The other drive's medium changes nothing here.
    slot0->Eject();
    ASSERT_TRUE(slot0->Insert(TempFolder::Wide(files.Image("c.img", k144))));
    EXPECT_EQ(fdc->fifoCount, 3);
    EXPECT_EQ(fdc->mainStatus, 0xC0u);
    EXPECT_EQ(fdc->st0, 0xC1u);

    slot1->Eject();
    ASSERT_TRUE(slot1->Insert(TempFolder::Wide(files.Image("d.img", k144))));
    EXPECT_EQ(fdc->GetDrive(1)->cylinders, 80u);
    EXPECT_EQ(fdc->GetDrive(1)->sectorsPerTrack, 18u);
    EXPECT_EQ(fdc->fifoCount, 0);
    EXPECT_EQ(fdc->fifoWrite, 0);
    EXPECT_EQ(fdc->fifoTotal, 0);
    // Ready for a command; abnormal termination with seek end, drive 1.
    EXPECT_EQ(fdc->mainStatus, 0x80u);
    EXPECT_EQ(fdc->st0, 0x61u);
}

TEST_F(FdcTest, DriveReportsReachStatus) {
    struct Case {
        const char* what;
        u32 st0Before;
        u8 dmaMode;
        u32 executionPhase;
        int report;  // 0 seek ok, 1 seek failed, 2 data
        i32 index;
        u32 st0;
        u32 status;
    } cases[] = {
        // Head and equipment check stay; drive, seek end and code are set.
        {"seek ok", 0xFF, 0, 0, 0, 1, 0x35, 0x80},
        {"seek failed", 0x00, 0, 0, 1, 0, 0x60, 0x80},
        // Data posts for the selected drive; with none the number is the
        // index -1 gives, 3. NDM while executing, unless by DMA.
        {"data", 0x04, 0, 1, 2, 1, 0xC7, 0xE0},
        {"data by DMA", 0x04, 1, 1, 2, 1, 0xC7, 0xC0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        fdc->st0 = c.st0Before;
        fdc->dmaMode = c.dmaMode;
        fdc->executionPhase = c.executionPhase;
        fdc->mainStatus = 0x83;  // drives 0 and 1 seeking
        const u8 bytes[2] = {0xAA, 0x55};
        if (c.report == 2) {
            EXPECT_EQ(fdc->OnDataTransfer(c.index, bytes, 2, 2, 0), 2);
        } else {
            fdc->OnSeekComplete(c.index, c.report == 0);
        }
        EXPECT_EQ(fdc->st0, c.st0);
        const u32 expected = c.report == 2 ? c.status | 0x03 : (c.status | 0x03) & ~(1u << c.index);
        EXPECT_EQ(fdc->mainStatus, expected);
    }
}

TEST_F(FdcTest, DataTransferFillsFifoUpToItsSize) {
    // READ DATA of drive 0, C 0 H 0 sectors 1-1, 512 bytes.
    fixture.out8(kDor, 0x1C);
    const u32 one[] = {0x46, 0x00, 0x00, 0x00, 0x01, 0x02, 0x01};
    std::memcpy(fdc->commandBytes, one, sizeof one);
    fdc->ReadDataSetup();
    ASSERT_EQ(fdc->executionPhase, 1u);
    Millis(3);
    EXPECT_EQ(fdc->executionPhase, 0u);
    EXPECT_EQ(fdc->fifoCount, 512);
    EXPECT_EQ(fdc->st0, 0xC0u);
    EXPECT_EQ(fdc->mainStatus & 0xE0, 0xE0u);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(fdc->fifo[i], PatternAt(static_cast<u64>(i))) << i;

    // Sectors 2-3 (1024 bytes): the FIFO takes 512 more, then stalls
    // until values are taken.
    const u32 two[] = {0x46, 0x00, 0x00, 0x00, 0x02, 0x02, 0x03};
    std::memcpy(fdc->commandBytes, two, sizeof two);
    fdc->ReadDataSetup();
    ASSERT_EQ(fdc->executionPhase, 1u);
    Millis(5);
    EXPECT_EQ(fdc->fifoCount, 1024);
    EXPECT_EQ(fdc->fifoWrite, 0);
    EXPECT_EQ(fdc->executionPhase, 1u);
    u32 v = 0;
    for (int i = 0; i < 512; ++i) ASSERT_TRUE(fdc->PopResult(&v, false));
    Millis(5);
    EXPECT_EQ(fdc->executionPhase, 0u);
    EXPECT_EQ(fdc->fifoCount, 1024);
    EXPECT_EQ(fdc->fifoTotal, 1536);
    // Ring position 0 now holds the first byte of sector 3.
    EXPECT_EQ(fdc->fifo[0], PatternAt(2 * 512));
    EXPECT_EQ(fdc->fifo[511], PatternAt(3 * 512 - 1));

    // Refused set-ups: another sector size, sector 0, last before first.
    struct Bad {
        u32 bytes[7];
    } bad[] = {
        {{0x46, 0x00, 0x00, 0x00, 0x01, 0x03, 0x01}},
        {{0x46, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01}},
        {{0x46, 0x00, 0x00, 0x00, 0x05, 0x02, 0x04}},
        {{0x46, 0x00, 0x50, 0x00, 0x01, 0x02, 0x01}},
        {{0x46, 0x02, 0x00, 0x00, 0x01, 0x02, 0x01}},
    };
    for (const Bad& b : bad) {
        std::memcpy(fdc->commandBytes, b.bytes, sizeof b.bytes);
        fdc->st0 = 0;
        fdc->ReadDataSetup();
        EXPECT_EQ(fdc->executionPhase, 0u);
        EXPECT_EQ(fdc->st0, 0x80u | (b.bytes[1] & 3));
    }
}

// The offset of a saved field's type byte, or npos.
size_t FindField(const Bytes& bytes, const char* name) {
    const size_t n = std::strlen(name);
    for (size_t i = 0; i + 5 + n < bytes.size(); ++i) {
        if (bytes[i] != 0xF8 || bytes[i + 1] != 0x81 || bytes[i + 3] != n || bytes[i + 4] != 0) continue;
        if (std::memcmp(&bytes[i + 5], name, n) == 0) return i + 5 + n;
    }
    return std::string::npos;
}

Bytes FieldBytes(const Bytes& bytes, const char* name, size_t count) {
    const size_t at = FindField(bytes, name);
    if (at == std::string::npos || at + 1 + count > bytes.size()) return {};
    return Bytes(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + 1 + count));
}

bool Patch(Bytes& bytes, const char* name, const Bytes& value) {
    const size_t at = FindField(bytes, name);
    if (at == std::string::npos) return false;
    std::memcpy(&bytes[at + 1], value.data(), value.size());
    return true;
}

TEST_F(FdcTest, SavedFieldsAndQueue) {
    // No drive selected after Start.
    Bytes state = CDeviceFixture::Save(&fixture.machine);
    EXPECT_EQ(FieldBytes(state, "DIDX", 1), (Bytes{0x00, 0x00}));
    EXPECT_EQ(FindField(state, "ST0D"), std::string::npos);
    EXPECT_EQ(FieldBytes(state, "ST0S", 4), (Bytes{0x43, 0, 0, 0, 0}));
    fixture.out8(kDor, 0x1D);
    ASSERT_TRUE(CDeviceFixture::Load(&fixture.machine, state));
    EXPECT_EQ(Selected(), -1);
    EXPECT_EQ(fdc->motor[0], 0);

    // Statuses queue behind the current one while an interrupt is pending.
    fdc->pendingInterrupts = 1;
    fdc->OnSeekComplete(0, true);
    fdc->OnSeekComplete(1, false);
    fdc->PostStatus(1, 0xC0);
    EXPECT_EQ(fdc->st0, 0u);
    fixture.out8(kDor, 0x1D);
    state = CDeviceFixture::Save(&fixture.machine);
    EXPECT_EQ(FieldBytes(state, "DIDX", 1), (Bytes{0x00, 0x02}));
    EXPECT_EQ(FieldBytes(state, "ST0S", 4), (Bytes{0x43, 3, 0, 0, 0}));
    EXPECT_EQ(FieldBytes(state, "ST0D", 7), (Bytes{0xC0, 3, 0, 0, 0, 0x20, 0x61, 0xC1}));
    // Each seek's end is one more interrupt to sense.
    EXPECT_EQ(FieldBytes(state, "HIRQ", 4), (Bytes{0x43, 3, 0, 0, 0}));
    EXPECT_EQ(FieldBytes(state, "CIDX", 4), (Bytes{0x43, 0xFF, 0xFF, 0xFF, 0xFF}));
    // Saving leaves the queue as it was.
    EXPECT_EQ(fdc->GetPendingStatus().size(), 3u);

    // A wrapped FIFO and the command bytes come back as saved.
    u32 v = 0;
    for (u32 i = 0; i < 1000; ++i) ASSERT_TRUE(fdc->PushResult(i));
    for (int i = 0; i < 900; ++i) ASSERT_TRUE(fdc->PopResult(&v, false));
    for (u32 i = 0; i < 100; ++i) ASSERT_TRUE(fdc->PushResult(0x1000 + i));
    ASSERT_EQ(fdc->fifoWrite, 76);
    ASSERT_EQ(fdc->fifoRead, 900);
    ASSERT_EQ(fdc->fifoCount, 200);
    ASSERT_EQ(fdc->fifoTotal, 1100);
    for (u32 i = 0; i < 16; ++i) fdc->commandBytes[i] = 0xA0 + i;
    fdc->spare2 = -7;
    state = CDeviceFixture::Save(&fixture.machine);
    EXPECT_EQ(FieldBytes(state, "OUAI", 4), (Bytes{0x43, 76, 0, 0, 0}));
    EXPECT_EQ(FieldBytes(state, "OUGI", 4), (Bytes{0x43, 0x84, 0x03, 0, 0}));
    EXPECT_EQ(FieldBytes(state, "CDAT", 8), (Bytes{0xC0, 64, 0, 0, 0, 0xA0, 0, 0, 0}));
    // FIFO entry 0 in storage order: the 25th value of the second run.
    EXPECT_EQ(FieldBytes(state, "OUDT", 8), (Bytes{0xC0, 0x00, 0x10, 0, 0, 0x18, 0x10, 0, 0}));

    Restart();
    std::memset(fdc->fifo, 0, sizeof fdc->fifo);
    std::memset(fdc->commandBytes, 0, sizeof fdc->commandBytes);
    ASSERT_TRUE(CDeviceFixture::Load(&fixture.machine, state));
    EXPECT_EQ(Selected(), 1);
    EXPECT_EQ(fdc->fifoWrite, 76);
    EXPECT_EQ(fdc->fifoRead, 900);
    EXPECT_EQ(fdc->fifoCount, 200);
    EXPECT_EQ(fdc->fifo[75], 0x1063u);
    EXPECT_EQ(fdc->fifo[900], 900u);
    EXPECT_EQ(fdc->commandBytes[15], 0xAFu);
    EXPECT_EQ(fdc->spare2, -7);
    EXPECT_EQ(fdc->GetPendingStatus(), (std::deque<u8>{0x20, 0x61, 0xC1}));
    EXPECT_EQ(CDeviceFixture::Save(&fixture.machine), state);
}

TEST_F(FdcTest, SaveLoadSaveMidSeekAndMidReset) {
    fixture.out8(kDor, 0x1C);
    fdc->commandBytes[1] = 0;
    fdc->commandBytes[2] = 5;
    fdc->SeekCommand(false);
    ASSERT_EQ(fdc->mainStatus, 0x81u);
    Millis(2);
    CDiskDrive* drive = fdc->GetDrive(0);
    ASSERT_NE(drive->seekState, 0u);
    const u64 atSave = drive->cylinder;
    EXPECT_GT(atSave, 0u);
    EXPECT_LT(atSave, 5u);
    const Bytes first = CDeviceFixture::Save(&fixture.machine);
    ASSERT_TRUE(CDeviceFixture::Load(&fixture.machine, first));
    EXPECT_EQ(CDeviceFixture::Save(&fixture.machine), first);
    // The restored seek runs on to cylinder 5 and reports seek end.
    Millis(10);
    EXPECT_EQ(drive->cylinder, 5u);
    EXPECT_EQ(drive->seekState, 0u);
    EXPECT_EQ(fdc->mainStatus, 0x80u);
    EXPECT_EQ(fdc->st0, 0x20u);

    // A reset pending at the save completes through the restored event.
    fixture.out8(kDor, 0x08);
    Millis(100);
    const Bytes reset = CDeviceFixture::Save(&fixture.machine);
    ASSERT_TRUE(CDeviceFixture::Load(&fixture.machine, reset));
    EXPECT_EQ(CDeviceFixture::Save(&fixture.machine), reset);
    const int before = Raises();
    EXPECT_EQ(fdc->inReset, 1);
    Millis(200);
    EXPECT_EQ(fdc->inReset, 0);
    EXPECT_EQ(Raises() - before, 1);
}

// A fresh machine whose drives never seeked or read loads a state saved
// mid-seek and mid-transfer: the drive events are declared at Start.
TEST(FdcFreshMachineTest, MidSeekStateLoadsIntoFreshMachine) {
    TempFolder files;
    const std::string a = files.Image("a.img", k144);
    const std::string b = files.Image("b.img", k720);
    auto build = [&](CDeviceFixture& fixture) {
        emu::CDriveManager* drives = fixture.machine.GetDriveManager();
        EXPECT_TRUE(drives->SetFloppyCount(2));
        EXPECT_TRUE(drives->GetSlot(DriveKind::kFloppy, 0)->Insert(TempFolder::Wide(a)));
        EXPECT_TRUE(drives->GetSlot(DriveKind::kFloppy, 1)->Insert(TempFolder::Wide(b)));
        auto* fdc = fixture.Add(new CFloppyController765, "FDC");
        EXPECT_TRUE(fdc->SetIrqResource(6, true, true));
        EXPECT_TRUE(fdc->RegisterPorts(kDor, kMsr, kData));
        EXPECT_TRUE(fdc->AddDrive(drives->GetSlot(DriveKind::kFloppy, 0), nullptr, nullptr));
        EXPECT_TRUE(fdc->AddDrive(drives->GetSlot(DriveKind::kFloppy, 1), nullptr, nullptr));
        EXPECT_TRUE(fixture.Start());
        fixture.advanceBusTicks(1);
        return fdc;
    };
    Bytes state;
    {
        CDeviceFixture fixture;
        CFloppyController765* fdc = build(fixture);
        fixture.out8(kDor, 0x1D);
        fdc->commandBytes[1] = 1;
        fdc->commandBytes[2] = 30;
        fdc->SeekCommand(false);
        ASSERT_TRUE(fdc->GetDrive(0)->StartRead(2048));
        fixture.advanceSeconds(0.003);
        ASSERT_EQ(fixture.ArmedEvents("SeekEvent"), 1);
        ASSERT_EQ(fixture.ArmedEvents("ReadEvent"), 1);
        state = CDeviceFixture::Save(&fixture.machine);
    }
    CDeviceFixture fixture;
    CFloppyController765* fdc = build(fixture);
    ASSERT_TRUE(CDeviceFixture::Load(&fixture.machine, state));
    EXPECT_EQ(CDeviceFixture::Save(&fixture.machine), state);
    EXPECT_EQ(fixture.ArmedEvents("SeekEvent"), 1);
    fixture.advanceSeconds(0.040);
    EXPECT_EQ(fdc->GetDrive(1)->cylinder, 30u);
    EXPECT_EQ(fdc->st0, 0x21u);
    // The transfer waits on the full FIFO, and goes on once it is emptied.
    EXPECT_EQ(fdc->GetDrive(0)->transferred, 1024u);
    EXPECT_EQ(fdc->fifo[1023], PatternAt(1023));
    for (int i = 0; i < 1024; ++i) ASSERT_TRUE(fdc->PopResult(nullptr, false));
    fixture.advanceSeconds(0.005);
    EXPECT_EQ(fdc->GetDrive(0)->transferLength, 0u);
    EXPECT_EQ(fdc->fifoTotal, 2048);
    EXPECT_EQ(fdc->fifo[1023], PatternAt(2047));
}

// Images shorter than their format: the state of a drive holding one loads.
TEST_F(FdcTest, ShortImageStatesLoad) {
    for (u64 size : {719872ull, 726964ull}) {
        SCOPED_TRACE(size);
        slot1->Eject();
        ASSERT_TRUE(slot1->Insert(TempFolder::Wide(files.Image("short.img", size))));
        ASSERT_EQ(fdc->GetDrive(1)->cylinders, 80u);
        ASSERT_EQ(fdc->GetDrive(1)->sectorsPerTrack, 10u);
        const Bytes state = CDeviceFixture::Save(&fixture.machine);
        EXPECT_TRUE(CDeviceFixture::Load(&fixture.machine, state));
        EXPECT_EQ(CDeviceFixture::Save(&fixture.machine), state);
    }
    // Not a geometry larger than the one given to the medium.
    const Bytes good = CDeviceFixture::Save(&fixture.machine);
    Bytes bad = good;
    const size_t first = FindField(bad, "CYS");
    ASSERT_NE(first, std::string::npos);
    // drive1's "CYS" is the second one in the tree.
    Bytes rest(bad.begin() + static_cast<long>(first) + 1, bad.end());
    const size_t second = FindField(rest, "CYS");
    ASSERT_NE(second, std::string::npos);
    bad[first + 1 + second + 1] = 81;
    EXPECT_FALSE(CDeviceFixture::Load(&fixture.machine, bad));
    EXPECT_EQ(CDeviceFixture::Save(&fixture.machine), good);
}

TEST_F(FdcTest, MalformedStatesAreRefused) {
    fixture.out8(kDor, 0x1C);
    const Bytes good = CDeviceFixture::Save(&fixture.machine);
    struct Case {
        const char* field;
        Bytes value;
    } cases[] = {
        {"DIDX", {3}},
        {"WMOD", {2}},
        {"OUAI", {0x00, 0x04, 0x00, 0x00}},  // 1024
        {"OUAI", {0xFF, 0xFF, 0xFF, 0xFF}},  // -1
        {"OUGI", {0x00, 0x04, 0x00, 0x00}},
        {"OUGI", {0x00, 0x00, 0x00, 0x80}},
        {"OUC1", {0x01, 0x04, 0x00, 0x00}},  // 1025
        {"OUC1", {0xFF, 0xFF, 0xFF, 0xFF}},
        {"ST0S", {0x01, 0x04, 0x00, 0x00}},  // more statuses than a queue holds
        {"ST0S", {0xFF, 0xFF, 0xFF, 0x7F}},
        {"ST0S", {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        Bytes bad = good;
        ASSERT_TRUE(Patch(bad, c.field, c.value));
        EXPECT_FALSE(CDeviceFixture::Load(&fixture.machine, bad));
        // A refused load changes nothing the next save shows.
        EXPECT_EQ(CDeviceFixture::Save(&fixture.machine), good);
        EXPECT_TRUE(CDeviceFixture::Load(&fixture.machine, good));
    }
    // Limits themselves load.
    for (const Case& c : {Case{"OUC1", {0x00, 0x04, 0x00, 0x00}}, Case{"OUAI", {0xFF, 0x03, 0x00, 0x00}}}) {
        SCOPED_TRACE(c.field);
        Bytes edge = good;
        ASSERT_TRUE(Patch(edge, c.field, c.value));
        EXPECT_TRUE(CDeviceFixture::Load(&fixture.machine, edge));
    }
}

}  // namespace
