/*
 * Plays the guest to a CD drive on an ATA channel: it writes registers and packets through the
 * ports and compares the data, block sizes, status and interrupts that come back. A test calls
 * Build first, since the drive slot and the channel are null before it. Send then issues a packet
 * and Drain collects the answer block by block while the drive asks for transfers. Interrupts are
 * counted as a difference, so the count has to be taken before Send. Some tests also save the
 * machine in the middle of a read and load that state again.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/memory_stream.h"
#include "foundation/state_archive.h"
#include "framework/drive_manager.h"
#include "storage/ata_controller.h"
#include "storage/builtin_bios.h"
#include "tests/devices/device_fixture.h"
#include "tests/storage/storage_files.h"

namespace {

using device_fixture::Bytes;
using device_fixture::CDeviceFixture;
using emu::CAtaController;
using emu::DriveKind;
using storage_files::PatternAt;
using storage_files::TempFolder;

// Base of the task file: +0 data, +1 error, +2 interrupt reason, +4 and +5 byte count, +6 drive
// select, +7 status when read and command when written.
constexpr u32 kCmd = 0x170;
constexpr u32 kCtl = 0x376;
constexpr u32 kLine = 15;
// 64 bits wide, so that block * kBlock does not wrap for offsets past 4 GiB.
constexpr u64 kBlock = 2048;
constexpr u64 kGiB = 1ull << 30;

// Takes every line change, as the 8259 pair would.
class CLineSink : public emu::CDevice {
public:
    // The base class starts first; without an interrupt bus the result is false and the machine's
    // start fails.
    bool Start(int* value) override {
        return emu::CDevice::Start(value) && interruptBus &&
               interruptBus->AddSource(
                   this, [](void*, bool, u32*, u32*, u64*) { return false; },
                   [](void*, u32, bool) { return true; }, [](void*, u32) { return false; });
    }
};

// What one packet gave the host.
struct Transfer {
    Bytes data;
    std::vector<u32> blocks;  // byte count of each data block
    // Raises since the count handed to Drain, so those made while the packet was sent are
    // included.
    int raises = 0;
    // Bit 0 marks a command or status phase, bit 1 the direction to the host: 1 asks for a packet,
    // 3 ends the command.
    u8 reason = 0;
    // 50h is ready, 51h adds the error bit, 58h adds DRQ (08h).
    u8 status = 0;
    u8 error = 0;
};

// Channel "HDC_1" at 170h/376h on IRQ 15 with the CD drive as drive 0.
class AtapiTest : public ::testing::Test {
protected:
    // A CD image of size bytes: the offset pattern, or sparse zeros.
    void Build(u64 size, bool sparse = false) {
        // The disc goes in before the drive is attached, and ports and IRQ are set before the
        // machine starts.
        emu::CDriveManager* drives = fixture.machine.GetDriveManager();
        ASSERT_TRUE(drives->SetCdCount(1));
        cd = drives->GetSlot(DriveKind::kCd, 0);
        if (sparse) {
            // Truncate stretches the empty file to size with zeros that take no disk space, which
            // makes a 5 GiB image practical.
            path = files.Write("cd.iso", {});
            ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);
        } else {
            path = files.Image("cd.iso", size);
        }
        ASSERT_TRUE(cd->Insert(TempFolder::Wide(path)));
        channel = fixture.Add(new CAtaController, "HDC_1", "HDC_1 (Hard Disks)");
        fixture.Add(new CLineSink, "SINK");
        ASSERT_TRUE(channel->SetCommandPorts(kCmd));
        ASSERT_TRUE(channel->SetControlPorts(kCtl));
        ASSERT_TRUE(channel->SetIrqResource(kLine, true, true));
        // Raised for this one AddDrive call and dropped again, so that it would not apply to a
        // further drive.
        channel->nextDriveIsPacket = true;
        ASSERT_TRUE(channel->AddDrive(cd, "CDD0", nullptr));
        channel->nextDriveIsPacket = false;
        ASSERT_TRUE(fixture.Start());
        fixture.advanceSeconds(0.003);  // out of the start reset
        // Bit 4 clear selects drive 0.
        fixture.out8(kCmd + 6, 0xA0);
    }
    // Bytes into the image file at offset, past the pattern.
    void Poke(u64 offset, const Bytes& bytes) {
        // Opening for both in and out keeps the file's contents; out alone would empty it. The
        // stream closes on return, which flushes the bytes before the drive is asked for them.
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(static_cast<std::streamoff>(offset));
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    int Raises() const { return fixture.irq->Raises(kLine); }
    // The alternate status shows the same bits as +7 but, unlike it, does not acknowledge a
    // pending interrupt.
    u8 AltStatus() { return fixture.in8(kCtl); }
    // The shift binds before the OR: 14h at +4 and EBh at +5 give EB14h.
    u32 ByteCount() { return fixture.in8(kCmd + 4) | fixture.in8(kCmd + 5) << 8; }

    // PACKET with a byte-count limit, then the packet's six words.
    void Send(const Bytes& packet, u16 limit) {
        // The limit has to be in the byte count registers before the command, since the same
        // registers later report the size of each block.
        fixture.out8(kCmd + 4, static_cast<u8>(limit));
        fixture.out8(kCmd + 5, static_cast<u8>(limit >> 8));
        fixture.out8(kCmd + 7, 0xA0);
        Bytes p = packet;
        // Short packets are filled with zeros to 12 bytes, so tests may leave out trailing zero
        // fields.
        p.resize(12, 0);
        // Low byte first: an INQUIRY starting 12h, 00h goes out as the word 0012h.
        for (int i = 0; i < 12; i += 2) fixture.out16(kCmd, static_cast<u16>(p[i] | p[i + 1] << 8));
    }
    // Takes DRQ blocks of their byte count until DRQ drops (at most max
    // blocks), then the registers.
    Transfer Drain(int before, int maxBlocks = 1000) {
        Transfer t;
        // Stopping at maxBlocks leaves DRQ set and the command unfinished, which is how tests stop
        // in the middle of a read.
        while ((AltStatus() & 0x08) && static_cast<int>(t.blocks.size()) < maxBlocks) {
            const u32 n = ByteCount();
            t.blocks.push_back(n);
            // An odd count leaves its last byte to the 8-bit read below: 5 bytes are two words and
            // one byte.
            for (u32 i = 0; i + 1 < n; i += 2) {
                const u16 w = fixture.in16(kCmd);
                t.data.push_back(static_cast<u8>(w));
                t.data.push_back(static_cast<u8>(w >> 8));
            }
            if (n & 1) t.data.push_back(fixture.in8(kCmd));
        }
        t.raises = Raises() - before;
        t.reason = fixture.in8(kCmd + 2);
        t.error = fixture.in8(kCmd + 1);
        t.status = AltStatus();
        return t;
    }
    Transfer Run(const Bytes& packet, u16 limit = 0xFFFE) {
        const int before = Raises();
        Send(packet, limit);
        return Drain(before);
    }
    static Bytes Read10(u32 block, u16 count) {
        // Block and count are stored high byte first: block 1000 (3E8h) gives 00 00 03 E8 in bytes
        // 2 to 5.
        return {0x28, 0, static_cast<u8>(block >> 24), static_cast<u8>(block >> 16), static_cast<u8>(block >> 8),
                static_cast<u8>(block), 0, static_cast<u8>(count >> 8), static_cast<u8>(count)};
    }
    static Bytes PatternBytes(u64 offset, u64 n) {
        Bytes out(n);
        for (u64 i = 0; i < n; ++i) out[i] = PatternAt(offset + i);
        return out;
    }
    // Leaves out the terminating zero, as the responses hold unterminated text.
    static Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }
    static Bytes Cat(std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    }

    // Declared ahead of the fixture and so destroyed after it: the image's folder outlives the
    // machine that has the image open.
    TempFolder files;
    CDeviceFixture fixture;
    emu::CDriveSlot* cd = nullptr;
    CAtaController* channel = nullptr;
    std::string path;
};

// Responses on a 1000-block image, worked from the command layouts.
TEST_F(AtapiTest, ResponsesAndTheirCuts) {
    Build(1000 * kBlock);
    // 8 + 8 + 16 + 4 = 36 bytes; 1Fh in byte 4 counts the 31 bytes after it.
    const Bytes inquiry = Cat({{0x05, 0x80, 0x00, 0x21, 0x1F, 0x00, 0x00, 0x00},
                               Text("Vorlu   "), Text("ZAN/AT CD-DRIVE "), Text("1.00")});
    // An 8-byte header and a 20-byte page. The length 001Ah is 26, the 28 bytes less the length
    // field itself.
    const Bytes page2A = {0x00, 0x1A, 0x11, 0, 0, 0, 0, 0, 0x2A, 0x12, 0x3B, 0x00, 0x30, 0x00,
                          0x00, 0x00, 0x16, 0x0D, 0x00, 0x02, 0x00, 0x00, 0x16, 0x0D, 0, 0, 0, 0};
    // Length fields keep their full value when the answer is cut: the TOC cut at 6 still says 12h,
    // 18 bytes after the field. CAPACITY gives the last block, 999 = 3E7h, while the lead-out is
    // at 1000 = 3E8h. In MODE SENSE the low six bits name the page, so 4Dh asks for 0Dh.
    struct Case {
        const char* name;
        Bytes packet;
        bool ok;
        Bytes data;
    } cases[] = {
        {"INQUIRY 36", {0x12, 0, 0, 0, 36}, true, inquiry},
        {"INQUIRY 5", {0x12, 0, 0, 0, 5}, true, {0x05, 0x80, 0x00, 0x21, 0x1F}},
        {"INQUIRY 0", {0x12, 0, 0, 0, 0}, true, {}},
        {"TEST UNIT READY", {0x00}, true, {}},
        {"SEEK", {0x2B, 0, 0, 0, 0x10, 0}, true, {}},
        {"READ (10) of 0 blocks", Read10(5, 0), true, {}},
        {"CAPACITY", {0x25}, true, {0x00, 0x00, 0x03, 0xE7, 0x00, 0x00, 0x08, 0x00}},
        // 1000 + 150 frames: 0 min, 15 s, 25 frames.
        {"TOC MSF from 0",
         {0x43, 0x02, 0, 0, 0, 0, 0, 0, 0xFF, 0x00},
         true,
         {0x00, 0x12, 0x01, 0x01, 0x00, 0x14, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x14, 0xAA, 0x00, 0x00,
          0x00, 0x0F, 0x19}},
        // Track 2 at 1 x (1000 / 64) = 15.
        {"TOC LBA from 2",
         {0x43, 0x00, 0, 0, 0, 0, 2, 0, 0xFF, 0x00},
         true,
         {0x00, 0x12, 0x01, 0x01, 0x00, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x00, 0x14, 0xAA, 0x00, 0x00,
          0x00, 0x03, 0xE8}},
        {"TOC LBA from 65",
         {0x43, 0x00, 0, 0, 0, 0, 65, 0, 0xFF, 0x00},
         true,
         {0x00, 0x12, 0x01, 0x01, 0x00, 0x14, 0x41, 0x00, 0x00, 0x00, 0x03, 0xE8, 0x00, 0x14, 0xAA, 0x00, 0x00,
          0x00, 0x03, 0xE8}},
        {"TOC lead-out only",
         {0x43, 0x00, 0, 0, 0, 0, 0xAA, 0, 0xFF, 0x00},
         true,
         {0x00, 0x0A, 0x01, 0x01, 0x00, 0x14, 0xAA, 0x00, 0x00, 0x00, 0x03, 0xE8}},
        {"TOC cut at 6", {0x43, 0x02, 0, 0, 0, 0, 0, 0, 6, 0x00}, true, {0x00, 0x12, 0x01, 0x01, 0x00, 0x14}},
        {"TOC sessions", {0x43, 0x00, 0, 0, 0, 0, 0, 0, 0xFF, 0x40}, true,
         {0x00, 0x0A, 0x01, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"TOC full MSF",
         {0x43, 0x02, 0, 0, 0, 0, 0, 0, 0xFF, 0x80},
         true,
         {0x00, 0x2E, 0x01, 0x01,                                                // header
          0x01, 0x14, 0x00, 0xA0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x14, 0x00, 0xA1, 0, 0, 0, 0, 0, 0, 0,  // A0, A1
          0x01, 0x14, 0x00, 0xA2, 0, 0, 0, 0x00, 0x00, 0x0F, 0x19,              // lead-out
          0x01, 0x14, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0}},
        {"TOC format 3", {0x43, 0x00, 0, 0, 0, 0, 0, 0, 0xFF, 0xC0}, true, {0x00, 0x02, 0x01, 0x01}},
        {"TOC track 100", {0x43, 0x00, 0, 0, 0, 0, 100, 0, 0xFF, 0x00}, false, {}},
        {"MODE SENSE (6) 2Ah", {0x1A, 0, 0x2A, 0, 0xFF}, true, page2A},
        {"MODE SENSE (10) 0Dh cut at 10",
         {0x5A, 0, 0x4D, 0, 0, 0, 0, 0, 10},
         true,
         {0x00, 0x0E, 0x11, 0, 0, 0, 0, 0, 0x0D, 0x06}},
        {"MODE SENSE page 05h", {0x1A, 0, 0x05, 0, 0xFF}, false, {}},
        {"SUB-CHANNEL cut at 2", {0x42, 0x02, 0x40, 0x01, 0, 0, 0, 0, 2}, true, {0x00, 0x15}},
        {"GET CONFIGURATION", {0x46, 0, 0, 0, 0, 0, 0, 0, 0xFF}, true,
         {0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x03, 0x00}},
        {"GET CONFIGURATION from 1", {0x46, 0, 0, 1, 0, 0, 0, 0, 0xFF}, false, {}},
        {"EVENT STATUS", {0x4A, 0x01, 0, 0, 0x10, 0, 0, 0, 2}, true,
         {0x00, 0x06, 0x04, 0x00, 0x00, 0x02, 0x00, 0x00}},
        {"unknown", {0xFF}, false, {}},
        {"READ past the end", Read10(1000, 1), false, {}},
        {"READ (12) past the end", {0xA8, 0, 0, 0, 0x03, 0xE7, 0, 0, 0, 2}, false, {}},
    };
    // The cases share one machine, so a refused packet must also leave the drive fit for the next
    // one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Transfer t = Run(c.packet);
        EXPECT_EQ(t.data, c.data);
        EXPECT_EQ(t.reason, 3);
        EXPECT_EQ(t.status, c.ok ? 0x50 : 0x51);
        EXPECT_EQ(t.error, c.ok ? 0x00 : 0x04);
        // One interrupt with the data, one at its end.
        EXPECT_EQ(t.raises, c.data.empty() ? 1 : 2);
        // The longest answer here is 48 bytes, far below Run's default limit, so it arrives as one
        // block.
        if (!c.data.empty()) {
            EXPECT_EQ(t.blocks, std::vector<u32>{static_cast<u32>(c.data.size())});
        }
    }
    // MODE SENSE of every page: 01h, 0Dh, 0Eh, 2Ah, 00h.
    const Transfer all = Run({0x5A, 0, 0x3F, 0, 0, 0, 0, 0x01, 0x00});
    // Five answers back to back, each with its own 8-byte header, 99 bytes together; page 2Ah
    // starts at 16 + 16 + 24 = 56.
    ASSERT_EQ(all.data.size(), 16u + 16 + 24 + 28 + 15);
    EXPECT_EQ(Bytes(all.data.begin() + 56, all.data.begin() + 84), page2A);
    EXPECT_EQ(Bytes(all.data.begin() + 84, all.data.end()),
              Cat({{0x00, 0x0D, 0x11, 0, 0, 0, 0, 0, 0x00, 0x05}, Text("Vorlu")}));
}

TEST_F(AtapiTest, SenseReportsTheLastFailureOnce) {
    Build(1000 * kBlock);
    Run({0xFF});
    Bytes failed(18, 0);
    // Fixed-format sense: 70h is a current error, key 05h an illegal request, and code 20h an
    // invalid operation code.
    failed[0] = 0x70;
    failed[2] = 0x05;
    failed[12] = 0x20;
    EXPECT_EQ(Run({0x03, 0, 0, 0, 18}).data, failed);
    // Reading the sense clears it, so the second request gets zeros.
    EXPECT_EQ(Run({0x03, 0, 0, 0, 18}).data, Bytes(18, 0));
}

TEST_F(AtapiTest, ReadStreamsBlocksOfTheByteCountLimit) {
    Build(1000 * kBlock);
    struct Case {
        // Eight blocks are 16384 bytes: 16 x 1024, or 5 x 3000 with 1384 left. A limit need not
        // divide the block size.
        u16 limit;
        u32 block;
        u16 count;
        std::vector<u32> blocks;
    } cases[] = {
        {0, 3, 8, std::vector<u32>(16, 1024)},      // 0 asks for 1 KB
        {0xFFFF, 3, 8, {16384}},                    // never above 16 KB
        {3000, 7, 8, {3000, 3000, 3000, 3000, 3000, 1384}},
        {0x8000, 996, 2, {4096}},                   // cut to the transfer
        {2048, 999, 1, {2048}},                     // the image's last block
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        const Transfer t = Run(Read10(c.block, c.count), c.limit);
        EXPECT_EQ(t.blocks, c.blocks);
        // One interrupt for each data block and one for the end: six blocks give 7.
        EXPECT_EQ(t.raises, static_cast<int>(c.blocks.size()) + 1);
        EXPECT_EQ(t.reason, 3);
        EXPECT_EQ(t.status, 0x50);
        EXPECT_EQ(t.data, PatternBytes(c.block * kBlock, c.count * kBlock));
    }
    // READ (12) and READ CD take the same path.
    EXPECT_EQ(Run({0xA8, 0, 0, 0, 0, 4, 0, 0, 0, 1}).data, PatternBytes(4 * kBlock, kBlock));
    // READ CD has a three-byte length in bytes 6 to 8; the 10h after it asks for the user data
    // alone.
    EXPECT_EQ(Run({0xBE, 0, 0, 0, 0, 5, 0, 0, 1, 0x10}).data, PatternBytes(5 * kBlock, kBlock));
}

// A packet sent while an earlier READ still had blocks to give gets only
// its own data.
TEST_F(AtapiTest, NewCommandEndsAnUnfinishedRead) {
    Build(1000 * kBlock);
    const int before = Raises();
    // Four blocks at a limit of 2048 make four DRQ blocks, of which the next line takes one.
    Send(Read10(20, 4), 2048);
    const Transfer first = Drain(before, 1);
    EXPECT_EQ(first.data, PatternBytes(20 * kBlock, kBlock));
    ASSERT_EQ(AltStatus() & 0x08, 0x08);  // the second block waits
    const Transfer t = Run({0x12, 0, 0, 0, 8});
    EXPECT_EQ(t.data, (Bytes{0x05, 0x80, 0x00, 0x21, 0x1F, 0x00, 0x00, 0x00}));
    EXPECT_EQ(t.reason, 3);
    EXPECT_EQ(t.status, 0x50);
}

TEST_F(AtapiTest, PacketPhaseAndSignature) {
    Build(16 * kBlock);
    // PACKET asks for the packet without an interrupt.
    const int before = Raises();
    // Written directly rather than through Send, so that the registers can be looked at before the
    // packet goes out.
    fixture.out8(kCmd + 7, 0xA0);
    EXPECT_EQ(AltStatus(), 0x58);
    EXPECT_EQ(fixture.in8(kCmd + 2), 1);
    EXPECT_EQ(Raises(), before);
    // Twelve zero bytes are a TEST UNIT READY packet.
    for (int i = 0; i < 6; ++i) fixture.out16(kCmd, 0);
    EXPECT_EQ(fixture.in8(kCmd + 7), 0x50);
    // The hard-disk commands abort and leave the packet signature.
    for (u8 command : {u8{0xEC}, u8{0x20}}) {
        SCOPED_TRACE(int(command));
        // Cleared first, so that the signature read afterwards must come from the command.
        fixture.out8(kCmd + 4, 0);
        fixture.out8(kCmd + 5, 0);
        fixture.out8(kCmd + 7, command);
        fixture.advanceSeconds(0.002);
        EXPECT_EQ(fixture.in8(kCmd + 7), 0x51);
        EXPECT_EQ(fixture.in8(kCmd + 1), 0x04);
        EXPECT_EQ(ByteCount(), 0xEB14u);
        EXPECT_EQ(fixture.in8(kCmd + 2), 1);
        EXPECT_EQ(fixture.in8(kCmd + 3), 1);
    }
    fixture.out8(kCmd + 7, 0xA1);
    fixture.advanceSeconds(0.002);
    ASSERT_EQ(AltStatus(), 0x58);
    std::vector<u16> words(256);
    for (u16& w : words) w = fixture.in16(kCmd);
    // Bits 15-14 = 10b mark a packet device, bits 12-8 = 5 a CD drive, bit 7 removable media; the
    // low bits at 0 mean 12-byte packets.
    EXPECT_EQ(words[0], 0x8580);
    EXPECT_EQ(words[49], 0x0200);
    EXPECT_EQ(words[64], 1);
}

TEST_F(AtapiTest, PacketsTellTheBuiltinBios) {
    Build(16 * kBlock);
    emu::CBuiltinBios bios;
    // Both fields start away from the values expected below, so the change is visible.
    bios.bootCountdown = 3;
    bios.floppyRedirect = true;
    emu::CBuiltinBios* pointer = &bios;
    // The channel gets the address of the pointer, so both locals must live through the Run.
    channel->SetBiosReference(&pointer);
    Run({0x00});
    EXPECT_EQ(bios.bootCountdown, 0);
    EXPECT_FALSE(bios.floppyRedirect);
}

// A 5 GiB image past the 32-bit byte range reads to its last block.
TEST_F(AtapiTest, LargeSparseImageReadsItsEnd) {
    Build(5 * kGiB, true);
    const u64 lastBlock = 5 * kGiB / kBlock - 1;  // 2621439 = 27FFFFh
    // Neither piece is zero throughout, so a read from a wrong place in the sparse file would
    // show.
    const Bytes last = PatternBytes(7, kBlock), at4G = PatternBytes(99, 2 * kBlock);
    Poke(lastBlock * kBlock, last);
    // Block 1FFFFFh ends exactly at 4 GiB, so the second half of at4G lands in block 200000h.
    Poke(4 * kGiB - kBlock, at4G);
    EXPECT_EQ(Run({0x25}).data, (Bytes{0x00, 0x27, 0xFF, 0xFF, 0x00, 0x00, 0x08, 0x00}));
    EXPECT_EQ(Run(Read10(0x27FFFF, 1), 2048).data, last);
    // The image has 280000h blocks, numbered from 0, so this is the first block past its end.
    const Transfer beyond = Run(Read10(0x280000, 1), 2048);
    EXPECT_EQ(beyond.error, 0x04);
    Bytes sense(18, 0);
    sense[0] = 0x70;
    sense[2] = 0x05;
    sense[12] = 0x20;
    EXPECT_EQ(Run({0x03}).data, sense);
    // Across 4 GiB: the state cannot hold the position while the read runs.
    const int before = Raises();
    Send(Read10(0x1FFFFF, 2), 2048);
    // With one block taken, the next byte is at 100000000h, one more than 32 bits can hold.
    const Transfer first = Drain(before, 1);
    EXPECT_EQ(first.data, Bytes(at4G.begin(), at4G.begin() + kBlock));
    common::CMemoryStream stream;
    stream.Create(0);
    common::CStateArchive archive(&stream);
    EXPECT_FALSE(fixture.machine.SaveTree(&archive));
    EXPECT_TRUE(fixture.ConsoleHas("cannot be saved"));
    // The refused save must not disturb the read, which goes on with the second block.
    const Transfer rest = Drain(before);
    EXPECT_EQ(rest.data, Bytes(at4G.begin() + kBlock, at4G.end()));
    EXPECT_EQ(rest.reason, 3);
    // Once the read is over the state saves again.
    const Bytes state = CDeviceFixture::Save(&fixture.machine);
    EXPECT_FALSE(state.empty());
    // READ (12) lengths past 4 GiB of bytes: one block too many fails, the
    // whole image runs and holds more bytes than the state can.
    EXPECT_EQ(Run({0xA8, 0, 0, 0, 0, 1, 0, 0x28, 0x00, 0x00}, 2048).error, 0x04);
    const int whole = Raises();
    // 280000h blocks are 140000000h bytes. Here the position is still small and it is the
    // remaining length that exceeds 32 bits.
    Send({0xA8, 0, 0, 0, 0, 0, 0, 0x28, 0x00, 0x00}, 2048);
    EXPECT_EQ(Drain(whole, 2).data, Bytes(2 * kBlock, 0));  // the sparse start
    common::CMemoryStream again;
    again.Create(0);
    common::CStateArchive archiveAgain(&again);
    EXPECT_FALSE(fixture.machine.SaveTree(&archiveAgain));
    // A new packet drops the unfinished read, after which saving works again.
    EXPECT_EQ(Run({0x00}).reason, 3);
    EXPECT_FALSE(CDeviceFixture::Save(&fixture.machine).empty());
}

// Finds a field by name in a saved state and overwrites its value bytes.
bool Patch(Bytes& bytes, const char* name, const Bytes& value) {
    const size_t n = std::strlen(name);
    for (size_t i = 0; i + 5 + n < bytes.size(); ++i) {
        // A record is F8h 81h, a byte not checked, the name's length, another byte not checked,
        // then the name.
        if (bytes[i] != 0xF8 || bytes[i + 1] != 0x81 || bytes[i + 3] != n) continue;
        if (std::memcmp(&bytes[i + 5], name, n) != 0) continue;
        // One byte after the name is stepped over: for BUFS the value starts 10 bytes into the
        // record. Only the first record of that name is changed.
        std::memcpy(&bytes[i + 5 + n + 1], value.data(), value.size());
        return true;
    }
    return false;
}

TEST_F(AtapiTest, StateMidReadLoadsAndGoesOn) {
    Build(1000 * kBlock);
    const int before = Raises();
    Send(Read10(10, 4), 2048);
    // 100 words take 200 of the first block's 2048 bytes, so the save falls inside a block.
    std::vector<u16> head(100);
    for (u16& w : head) w = fixture.in16(kCmd);
    EXPECT_EQ(head[0], PatternAt(10 * kBlock) | PatternAt(10 * kBlock + 1) << 8);
    const Bytes state = CDeviceFixture::Save(&fixture.machine);
    ASSERT_TRUE(CDeviceFixture::Load(&fixture.machine, state));
    // Saving again after the load must give identical bytes, so nothing saved is lost or altered
    // on the way.
    EXPECT_EQ(CDeviceFixture::Save(&fixture.machine), state);
    // One bad field each: refused, and the machine saves as before.
    struct Bad {
        const char* field;
        // Low byte first: 01 40 00 00 is 4001h = 16385, one above the 16 KB block maximum.
        Bytes value;
    } bad[] = {
        {"ATAPBS", {0x01, 0x40, 0x00, 0x00}},  // 16385
        {"ATAPBS", {0x00, 0x00, 0x00, 0x00}},  // 0 with bytes left
        {"BUFS", {0x01, 0x00, 0x01, 0x00}},    // 65537
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.field);
        Bytes patched = state;
        ASSERT_TRUE(Patch(patched, b.field, b.value));
        EXPECT_FALSE(CDeviceFixture::Load(&fixture.machine, patched));
        // The good state is loaded again after each refusal, so every bad value meets the same
        // machine.
        ASSERT_TRUE(CDeviceFixture::Load(&fixture.machine, state));
        EXPECT_EQ(CDeviceFixture::Save(&fixture.machine), state);
    }
    // The rest of the first block from the FIFO, then the next blocks.
    Bytes got;
    // 924 words are the 1848 bytes left of the first block (2048 - 200).
    for (int i = 0; i < 924; ++i) {
        const u16 w = fixture.in16(kCmd);
        got.push_back(static_cast<u8>(w));
        got.push_back(static_cast<u8>(w >> 8));
    }
    const Transfer rest = Drain(before);
    got.insert(got.end(), rest.data.begin(), rest.data.end());
    EXPECT_EQ(got, PatternBytes(10 * kBlock + 200, 4 * kBlock - 200));
    EXPECT_EQ(rest.blocks, (std::vector<u32>{2048, 2048, 2048}));
    EXPECT_EQ(rest.reason, 3);
    // Four blocks and the end, counted from before the packet: the loads in between add no
    // interrupt.
    EXPECT_EQ(rest.raises, 5);
}

}  // namespace
