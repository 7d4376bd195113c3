/*
 * Checks the descriptions of SDRAM and DDR memory modules and the SMBus devices that present them.
 * An image builder rounds a size, fills in the bytes and closes byte 63 with the sum of bytes
 * 0-62; the splitter divides a RAM size over two devices and programs them with such images. An
 * access sets a command, which selects a byte, and then makes a data call that reports through a
 * status value. The tests go from image bytes and checksums to device accesses, the split, and
 * last the saved state and the second device model.
 */
#include "machine/spd.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/devices/device_fixture.h"
#include "tests/framework/state_bytes.h"

namespace {

using emu::CSpdEeprom;
using emu::CSpdImage;
using emu::kSmbusDone;
using emu::kSmbusUnsupported;

// The reference for byte 63, kept apart from the code under test. Byte 63 itself is left out of
// the sum, and the caller must supply at least 63 bytes. The total stays below 63 * 255 = 16065,
// so only the final mask to 8 bits drops anything.
u8 SumTo62(const u8* bytes) {
    unsigned sum = 0;
    for (int i = 0; i <= 62; ++i) sum += bytes[i];
    return static_cast<u8>(sum & 0xFF);
}

// The expected bytes 5 and 31 encode the size together: from 16 MB up, byte 5 * byte 31 * 4 gives
// the megabytes. 96 rounds to 64 = 2 * 08h * 4, and 3000 rounds to 2048 = 4 * 80h * 4. Byte 31
// stops at 80h, so larger modules grow through byte 5; at the small end it stays at 01h, as for 1
// and 2 MB.
TEST(SpdImage, SdramAndDdrImagesBySizeAndClock) {
    struct Case {
        bool ddr;
        int size, clock;
        // The size the builder reports back after rounding, not the one asked for. Zero and
        // negative requests come back as 1.
        int described;
        u8 b3, b4, b5, b9, b10, b28, b30, b31, b32, b33;
    };
    // Sizes round down to a power of two in 1-8192; row and column bits
    // follow the SDRAM size, the timings the clock; DDR keeps its template.
    const Case cases[] = {
        {false, 96, 100, 64, 0x0C, 0x08, 0x02, 0xA0, 0x60, 0x14, 0x32, 0x08, 0x20, 0x10},
        {false, 192, 100, 128, 0x0C, 0x09, 0x02, 0xA0, 0x60, 0x14, 0x32, 0x10, 0x20, 0x10},
        {false, 256, 133, 256, 0x0D, 0x0A, 0x02, 0x75, 0x54, 0x0F, 0x2D, 0x20, 0x15, 0x08},
        {false, 0, 100, 1, 0x0C, 0x08, 0x02, 0xA0, 0x60, 0x14, 0x32, 0x01, 0x20, 0x10},
        {false, -7, 133, 1, 0x0C, 0x08, 0x02, 0x75, 0x54, 0x0F, 0x2D, 0x01, 0x15, 0x08},
        {false, 10000, 100, 8192, 0x0D, 0x0A, 0x10, 0xA0, 0x60, 0x14, 0x32, 0x80, 0x20, 0x10},
        {false, 3, 66, 2, 0x0C, 0x08, 0x02, 0xA0, 0x60, 0x14, 0x32, 0x01, 0x20, 0x10},
        {false, 16, 100, 16, 0x0C, 0x08, 0x02, 0xA0, 0x60, 0x14, 0x32, 0x02, 0x20, 0x10},
        {false, 1024, 100, 1024, 0x0D, 0x0A, 0x02, 0xA0, 0x60, 0x14, 0x32, 0x80, 0x20, 0x10},
        {false, 3000, 100, 2048, 0x0D, 0x0A, 0x04, 0xA0, 0x60, 0x14, 0x32, 0x80, 0x20, 0x10},
        {false, 8191, 100, 4096, 0x0D, 0x0A, 0x08, 0xA0, 0x60, 0x14, 0x32, 0x80, 0x20, 0x10},
        {true, 512, 0, 512, 0x0D, 0x0A, 0x02, 0x60, 0x70, 0x30, 0x2A, 0x40, 0x75, 0x75},
        {true, 0, 0, 1, 0x0D, 0x0A, 0x02, 0x60, 0x70, 0x30, 0x2A, 0x01, 0x75, 0x75},
        {true, 10000, 0, 8192, 0x0D, 0x0A, 0x10, 0x60, 0x70, 0x30, 0x2A, 0x80, 0x75, 0x75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.ddr ? "DDR " : "SDRAM ") << c.size << " MB at " << c.clock);
        CSpdImage image;
        int size = c.size;
        // The size goes in and out through the same pointer, so a copy is passed and the table row
        // stays intact. The returned bytes are read only while the image object is alive.
        const u8* b = c.ddr ? image.BuildDdr(&size) : image.BuildSdram(&size, c.clock);
        EXPECT_EQ(size, c.described);
        EXPECT_EQ(b[0], 0x80);
        EXPECT_EQ(b[2], c.ddr ? 0x07 : 0x04);
        EXPECT_EQ(b[3], c.b3);
        EXPECT_EQ(b[4], c.b4);
        EXPECT_EQ(b[5], c.b5);
        EXPECT_EQ(b[9], c.b9);
        EXPECT_EQ(b[10], c.b10);
        EXPECT_EQ(b[28], c.b28);
        EXPECT_EQ(b[30], c.b30);
        EXPECT_EQ(b[31], c.b31);
        EXPECT_EQ(b[32], c.b32);
        EXPECT_EQ(b[33], c.b33);
        // These three bytes separate the templates too: the SDRAM image fills them, the DDR image
        // leaves them 0 whatever the size.
        EXPECT_EQ(b[62], c.ddr ? 0x00 : 0x12);
        EXPECT_EQ(b[126], c.ddr ? 0x00 : 0x64);
        EXPECT_EQ(b[127], c.ddr ? 0x00 : 0xFF);
        // This proves only that the checksum agrees with its own image; the next test pins literal
        // values.
        EXPECT_EQ(b[63], SumTo62(b));
    }
}

// Literal sums catch a changed template byte that a recomputed sum would follow unnoticed. Halving
// 64 MB to 32 MB halves byte 31 from 08h to 04h, so both kinds of module lose 4: FDh to F9h and
// D3h to CFh.
TEST(SpdImage, ChecksumsOfTheSmallModules) {
    // Worked out over the templates: 64 MB and 32 MB differ only in byte 31.
    struct Case {
        bool ddr;
        int size;
        u8 checksum;
    };
    const Case cases[] = {{false, 64, 0xFD}, {false, 32, 0xF9}, {true, 64, 0xD3}, {true, 32, 0xCF}};
    for (const Case& c : cases) {
        CSpdImage image;
        int size = c.size;
        const u8* b = c.ddr ? image.BuildDdr(&size) : image.BuildSdram(&size, 100);
        EXPECT_EQ(b[63], c.checksum) << (c.ddr ? "DDR " : "SDRAM ") << c.size;
    }
}

TEST(SpdEeprom, SetDataKeepsTheRestAndRecomputesTheChecksum) {
    CSpdEeprom spd;
    // A uniform fill makes the expected sum easy to work out and shows which bytes the short copy
    // left alone.
    for (int i = 0; i < 256; ++i) spd.data[i] = 0x01;
    const u8 ten[10] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0};
    spd.SetData(ten, 10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(spd.data[i], ten[i]);
    EXPECT_EQ(spd.data[10], 0x01);
    // 10h+...+A0h = 370h, plus 53 bytes of 01h over 10-62: 3A5h.
    EXPECT_EQ(spd.data[63], 0xA5);
    EXPECT_EQ(spd.data[64], 0x01);
    // Nothing for a negative length or no bytes.
    spd.SetData(ten, -1);
    // Both refused calls run before the check, so the A5h below has to survive the pair of them.
    spd.SetData(nullptr, 10);
    EXPECT_EQ(spd.data[63], 0xA5);
    // A longer source is cut at 256 bytes.
    std::vector<u8> big(300, 0x02);
    spd.SetData(big.data(), 300);
    EXPECT_EQ(spd.data[255], 0x02);
    // 63 bytes of 02h sum to 7Eh. The source also had 02h at byte 63, so the checksum is stored
    // after the copy; the other order would leave 02h here.
    EXPECT_EQ(spd.data[63], static_cast<u8>(63 * 2));
}

TEST(SpdEeprom, ByteAccessesAtTheCommand) {
    CSpdEeprom spd;
    // The XOR gives every position a different value, so a read from a wrong index shows. Byte 63
    // becomes 65h here, since a direct store into the array computes no checksum.
    for (int i = 0; i < 256; ++i) spd.data[i] = static_cast<u8>(i ^ 0x5A);
    u32 status = 0xFF;
    u8 out[2] = {0xEE, 0xEE};
    spd.SetCommand(0x02, 1);
    // The return value is true for unsupported transfers as well; the outcome has to be taken from
    // the status.
    EXPECT_TRUE(spd.ReadData(1, out, 0, &status));
    EXPECT_EQ(status, kSmbusDone);
    EXPECT_EQ(out[0], 0x02 ^ 0x5A);
    // A word answers "not supported" and leaves the buffer alone.
    out[0] = 0xEE;
    EXPECT_TRUE(spd.ReadData(2, out, 0, &status));
    EXPECT_EQ(status, kSmbusUnsupported);
    EXPECT_EQ(out[0], 0xEE);
    const u8 word[2] = {1, 2};
    EXPECT_TRUE(spd.WriteData(2, word, &status));
    EXPECT_EQ(status, kSmbusUnsupported);
    // A write changes what reads return; the checksum stays as it was.
    const u8 before63 = spd.data[63];
    // The command stays where it was set: the write and the read after it both use byte 10h
    // without a new SetCommand. The second argument is 0 here, and the read still works.
    spd.SetCommand(0x10, 0);
    const u8 byte = 0xC3;
    EXPECT_TRUE(spd.WriteData(1, &byte, &status));
    EXPECT_EQ(status, kSmbusDone);
    EXPECT_TRUE(spd.ReadData(1, out, 0, &status));
    EXPECT_EQ(out[0], 0xC3);
    // Byte 10h went from 4Ah to C3h, so a recomputed checksum would have replaced the value saved
    // above.
    EXPECT_EQ(spd.data[63], before63);
    // Quick commands are not supported in either direction.
    spd.QuickWrite(&status);
    EXPECT_EQ(status, kSmbusUnsupported);
    spd.QuickRead(&status);
    EXPECT_EQ(status, kSmbusUnsupported);
    // A command above 255 reads inside the image.
    spd.command = 0x1234;
    EXPECT_TRUE(spd.ReadData(1, out, 0, &status));
    EXPECT_EQ(out[0], 0x34 ^ 0x5A);
}

// The first module takes the largest power of two that fits, the second the largest one in the
// remainder. 100 MB gives 64, then 32 out of the remaining 36.
TEST(SpdModules, RamSplitOverTwoModules) {
    struct Case {
        u64 mb;
        int first, second;
        bool secondEnabled;
        u8 first31, second31;
    };
    const Case cases[] = {
        {128, 128, 0, false, 0x10, 0x00},
        {96, 64, 32, true, 0x08, 0x04},
        // 4 MB stay without a module.
        {100, 64, 32, true, 0x08, 0x04},
        {512, 512, 0, false, 0x40, 0x00},
        {1, 1, 0, false, 0x01, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mb);
        CSpdEeprom spd0, spd1;
        // Starts in the opposite state, so the call has to switch the second device on or off
        // itself.
        spd1.SetEnabled(!c.secondEnabled);
        int first = -1, second = -1;
        // The RAM size is passed in bytes; the two sizes reported back are in megabytes.
        emu::ProgramSpdModules(&spd0, &spd1, c.mb << 20, emu::SpdMemory::kSdram100, &first, &second);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(second, c.second);
        EXPECT_EQ(spd0.data[31], c.first31);
        EXPECT_EQ(spd1.IsEnabled(), c.secondEnabled);
        // A disabled second module has no byte 31 to compare; the 0 in those rows is a filler.
        if (c.secondEnabled) {
            EXPECT_EQ(spd1.data[31], c.second31);
        }
        EXPECT_EQ(spd0.data[63], SumTo62(spd0.data));
    }
    // DDR modules and the PC133 set go through the same split.
    CSpdEeprom spd0, spd1;
    // The two size results can be left out. The sums are the DDR values for 64 and 32 MB from the
    // checksum test.
    emu::ProgramSpdModules(&spd0, &spd1, u64(96) << 20, emu::SpdMemory::kDdr);
    EXPECT_EQ(spd0.data[63], 0xD3);
    EXPECT_EQ(spd1.data[63], 0xCF);
    // The same devices are programmed again: byte 9 goes from the DDR template's 60h to 75h, so
    // the new image replaces the old one.
    emu::ProgramSpdModules(&spd0, &spd1, u64(96) << 20, emu::SpdMemory::kSdram133);
    EXPECT_EQ(spd0.data[9], 0x75);
    EXPECT_EQ(spd1.data[9], 0x75);
}

TEST(SpdEeprom, StateLayoutAndRefusals) {
    device_fixture::CDeviceFixture fx;
    auto* spd = fx.Add(new CSpdEeprom, "SPD0");
    ASSERT_TRUE(fx.Start());
    // A falling pattern makes a shifted or reversed block differ from the expected record.
    for (int i = 0; i < 256; ++i) spd->data[i] = static_cast<u8>(255 - i);
    spd->command = 0x21;
    state_bytes::Bytes data(256);
    for (int i = 0; i < 256; ++i) data[i] = static_cast<u8>(255 - i);
    const state_bytes::Bytes golden = state_bytes::Join({
        state_bytes::DeviceBase(), state_bytes::U8Field("VER", 0),
        state_bytes::Field("IDX", 0x43, {0x21, 0, 0, 0}), state_bytes::U8Field("VER", 0),
        state_bytes::BlockField("DAT", data),
    });
    EXPECT_EQ(fx.SaveOwn(spd), golden);

    // A second version or a short block refuses the whole load.
    spd->command = 0;
    spd->data[0] = 0x77;
    state_bytes::Bytes badVersion = state_bytes::Join({
        state_bytes::DeviceBase(), state_bytes::U8Field("VER", 0),
        state_bytes::Field("IDX", 0x43, {0x21, 0, 0, 0}), state_bytes::U8Field("VER", 1),
        state_bytes::BlockField("DAT", data),
    });
    EXPECT_FALSE(fx.LoadOwn(spd, badVersion));
    state_bytes::Bytes shortBlock = state_bytes::Join({
        state_bytes::DeviceBase(), state_bytes::U8Field("VER", 0),
        state_bytes::Field("IDX", 0x43, {0x21, 0, 0, 0}), state_bytes::U8Field("VER", 0),
        state_bytes::BlockField("DAT", state_bytes::Bytes(255, 0)),
    });
    EXPECT_FALSE(fx.LoadOwn(spd, shortBlock));
    EXPECT_EQ(spd->command, 0u);
    EXPECT_EQ(spd->data[0], 0x77);
    // After two refusals the same device still accepts a good record.
    EXPECT_TRUE(fx.LoadOwn(spd, golden));
    EXPECT_EQ(spd->command, 0x21u);
    EXPECT_EQ(spd->data[0], 0xFF);
}

// The second model: its own name, the fixed image of every Start, reads at
// the command, writes accepted and dropped; the first model's state.
TEST(SpdEepromAlt, FixedImageAndDroppedWrites) {
    EXPECT_STREQ(emu::CSpdEepromAlt().GetName().c_str(), "SMMEMazzazSPDBS");
    device_fixture::CDeviceFixture fx;
    auto* spd = fx.Add(new emu::CSpdEepromAlt, "SPDX");
    // Filled before Start, so that leftovers of the old contents would show up below.
    for (int i = 0; i < 256; ++i) spd->data[i] = 0x77;
    spd->command = 0x40;
    ASSERT_TRUE(fx.Start());
    EXPECT_EQ(spd->command, 0u);
    // 08h + 0Fh + 03h over bytes 0-62.
    EXPECT_EQ(spd->data[63], 0x1A);
    u32 status = 0xFF;
    u8 out[2] = {0xEE, 0xEE};
    const u8 expected[5] = {0x08, 0x0F, 0x03, 0x00, 0x00};
    for (u32 i = 0; i < 5; ++i) {
        spd->SetCommand(i, 1);
        EXPECT_TRUE(spd->ReadData(1, out, 0, &status));
        EXPECT_EQ(status, kSmbusDone);
        EXPECT_EQ(out[0], expected[i]) << i;
    }
    for (int i = 64; i < 256; ++i) EXPECT_EQ(spd->data[i], 0) << i;
    // A byte write is done and changes nothing; a word write or read is
    // not supported.
    spd->SetCommand(0x01, 0);
    const u8 byte = 0xC3;
    EXPECT_TRUE(spd->WriteData(1, &byte, &status));
    // The dropped write reports success, so only reading back tells it from a stored one.
    EXPECT_EQ(status, kSmbusDone);
    EXPECT_TRUE(spd->ReadData(1, out, 0, &status));
    EXPECT_EQ(out[0], 0x0F);
    const u8 word[2] = {1, 2};
    EXPECT_TRUE(spd->WriteData(2, word, &status));
    EXPECT_EQ(status, kSmbusUnsupported);
    EXPECT_TRUE(spd->ReadData(2, out, 0, &status));
    EXPECT_EQ(status, kSmbusUnsupported);
    spd->QuickRead(&status);
    EXPECT_EQ(status, kSmbusUnsupported);
    // The state of the first model: "VER" and "DAT" after the base.
    spd->command = 0x21;
    // Comparing the whole block also covers bytes 5-62, which were not read above, and shows again
    // that C3h was not stored.
    state_bytes::Bytes data(256, 0);
    data[0] = 0x08;
    data[1] = 0x0F;
    data[2] = 0x03;
    data[63] = 0x1A;
    const state_bytes::Bytes golden = state_bytes::Join({
        state_bytes::DeviceBase(), state_bytes::U8Field("VER", 0),
        state_bytes::Field("IDX", 0x43, {0x21, 0, 0, 0}), state_bytes::U8Field("VER", 0),
        state_bytes::BlockField("DAT", data),
    });
    EXPECT_EQ(fx.SaveOwn(spd), golden);
}

}  // namespace
