/*
 * Checks the bridge at device 30 against tables of expected register values, one row for a chipset
 * generation. A Board sets the generation, starts the fixture and then reaches the registers in
 * two ways: cfg and cfgw run configuration cycles through the fixture, while Read and Write call
 * the device and show whether it serves or refuses an access. Status bits are planted straight in
 * the device's fields, since the tests need them set before they can be cleared. The last test
 * compares a saved record with one built by hand.
 */
#include "machine/ich_hub_bridge.h"

#include <gtest/gtest.h>

#include "tests/framework/state_bytes.h"
#include "tests/machine/piix_fixture.h"

namespace {

using emu::CIchHubPciBridge;
using piix_fixture::CPciFixture;
using state_bytes::Bytes;

constexpr int kDev = 30;

struct Board {
    explicit Board(int generation) {
        hub = fx.AddFunction(new CIchHubPciBridge, "HB0_01I", kDev);
        // The generation goes in before Start, because the tests read its reset values straight
        // afterwards.
        hub->generation = generation;
        EXPECT_TRUE(fx.Start());
    }
    u32 cfg(int offset, int size) { return fx.cfg(kDev, 0, offset, size); }
    void cfgw(int offset, int size, u32 value) { fx.cfgw(kDev, 0, offset, size, value); }
    // Returns false when the bridge refuses the access. The value is zeroed first, so a refused
    // read cannot leave the result of an earlier one in v.
    bool Read(int offset, int size, u32* v) {
        *v = 0;
        return hub->ReadConfig(offset, static_cast<i8>(size), v, hub->GetConfigSpace(), 0, 0, false);
    }
    bool Write(int offset, int size, u32 v) {
        return hub->WriteConfig(offset, static_cast<i8>(size), &v, hub->GetConfigSpace(), 0, 0);
    }

    CPciFixture fx;
    CIchHubPciBridge* hub = nullptr;
};

TEST(IchHubBridge, ConstructedAsDevice30OfGeneration10) {
    CIchHubPciBridge hub;
    EXPECT_EQ(hub.deviceNumber, 30);
    EXPECT_EQ(hub.generation, 10);
    EXPECT_STREQ(hub.GetName().c_str(), "HB0_01I");
}

TEST(IchHubBridge, HeaderByGeneration) {
    const struct {
        int generation;
        u32 id;
        u16 command;
        u32 classWord;  // 08h-0Bh
        u8 headerType;
        u16 memoryBase, prefetchBase, prefetchLimit;
        u8 capabilities;
    } cases[] = {
        {0, 0x24288086, 0x0001, 0x06040000, 0x01, 0xFFF0, 0x0000, 0x0000, 0x00},
        {10, 0x24188086, 0x0001, 0x06040000, 0x01, 0xFFF0, 0x0000, 0x0000, 0x00},
        {20, 0x244E8086, 0x0001, 0x06040000, 0x01, 0xFFF0, 0x0000, 0x0000, 0x00},
        {40, 0x244E8086, 0x0001, 0x06040000, 0x01, 0xFFF0, 0x0000, 0x0000, 0x00},
        {50, 0x244E8086, 0x0001, 0x06040000, 0x01, 0xFFF0, 0xFFF0, 0x0000, 0x00},
        {60, 0x244E8086, 0x0001, 0x06040100, 0x81, 0x0000, 0x0001, 0x0001, 0x50},
    };
    // A new Board for every row keeps the write to 10h at the end of one row out of the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.generation);
        Board b(c.generation);
        EXPECT_EQ(b.cfg(0x00, 4), c.id);
        EXPECT_EQ(b.cfg(0x04, 2), c.command);
        EXPECT_EQ(b.cfg(0x06, 2), 0x0200u);
        EXPECT_EQ(b.cfg(0x08, 4), c.classWord);
        EXPECT_EQ(b.cfg(0x0E, 1), c.headerType);
        EXPECT_EQ(b.cfg(0x1C, 1), 0xF0u);
        EXPECT_EQ(b.cfg(0x1E, 2), 0x0280u);
        EXPECT_EQ(b.cfg(0x20, 2), c.memoryBase);
        EXPECT_EQ(b.cfg(0x24, 2), c.prefetchBase);
        EXPECT_EQ(b.cfg(0x26, 2), c.prefetchLimit);
        EXPECT_EQ(b.cfg(0x34, 1), c.capabilities);
        // Refreshed after any write: command 0001h, the BARs 0.
        b.cfgw(0x10, 4, 0xFFFFFFFF);
        EXPECT_EQ(b.cfg(0x10, 4), 0u);
        EXPECT_EQ(b.cfg(0x04, 2), 0x0001u);
    }
}

TEST(IchHubBridge, ChipRegistersAfterReset) {
    const struct {
        int generation;
        u32 r40, r50;
        u8 r70;
    } cases[] = {{10, 0, 0, 0x00},           {20, 0, 0, 0x20},
                 {30, 0, 0x1400, 0x20},      {40, 0x00202802, 0x1400, 0x20},
                 {50, 0x76202802, 0x00406402, 0x20}, {60, 0x76202802, 0x00406402, 0x20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.generation);
        Board b(c.generation);
        u32 v = 0;
        EXPECT_TRUE(b.Read(0x40, 1, &v));
        // The width decides who answers: the byte at 40h is served on all rows, but the dword is
        // the bridge's own register only from generation 20 on.
        if (c.generation >= 20) {
            EXPECT_TRUE(b.Read(0x40, 4, &v));
            EXPECT_EQ(v, c.r40);
        } else {
            EXPECT_FALSE(b.Read(0x40, 4, &v));  // the header's
        }
        EXPECT_TRUE(b.Read(0x50, 2, &v));
        // r50 holds the dword, and only its low word is compared here: 00406402h gives 6402h on
        // generation 50.
        EXPECT_EQ(v, c.r50 & 0xFFFF);
        EXPECT_TRUE(b.Read(0x70, 1, &v));
        EXPECT_EQ(v, c.r70);
        EXPECT_FALSE(b.Read(0x70, 2, &v));
    }
}

TEST(IchHubBridge, WriteRules) {
    struct Step {
        int offset, size;
        u32 written;
        int readOffset, readSize;
        u32 after;
    };
    // Steps of one row run on the same board, so a later step sees what the earlier ones left. On
    // generation 30, FFh written to 45h reads back 01h there, and 44h still reads 00h: a byte
    // write changes its own lane only. On generation 50, 40h keeps 76202802h and only bit 0
    // follows the guest.
    const struct {
        int generation;
        std::vector<Step> steps;
    } cases[] = {
        {50, {{0x40, 4, 0xFFFFFFFF, 0x40, 4, 0x76202803}, {0x40, 4, 0, 0x40, 4, 0x76202802}}},
        {30, {{0x44, 2, 0xFFFF, 0x44, 2, 0x013F}}},
        {30, {{0x45, 1, 0xFF, 0x45, 1, 0x01}, {0x45, 1, 0xFF, 0x44, 1, 0x00}}},
        {40, {{0x50, 2, 0xFFFF, 0x50, 2, 0x2306}, {0x52, 1, 0xFF, 0x52, 1, 0x00}}},
        {50, {{0x50, 4, 0xFFFFFFFF, 0x50, 4, 0x00FF2306}}},
        {10, {{0x70, 1, 0xFF, 0x70, 1, 0xF8}}},
        {10, {{0x90, 1, 0xFF, 0x90, 1, 0x06}}},
    };
    for (const auto& c : cases) {
        Board b(c.generation);
        for (const Step& s : c.steps) {
            b.cfgw(s.offset, s.size, s.written);
            EXPECT_EQ(b.cfg(s.readOffset, s.readSize), s.after) << c.generation << " " << std::hex << s.offset;
        }
    }
    // A four-byte write to 50h below generation 50 is refused.
    Board b(40);
    // The direct call is needed to see the refusal; register50 must then still hold its reset
    // value 1400h.
    EXPECT_FALSE(b.Write(0x50, 4, 0xFFFFFFFF));
    EXPECT_EQ(b.hub->register50, 0x1400u);
}

TEST(IchHubBridge, StatusRegistersClearOnOne) {
    Board b(50);
    // Set in the fields directly, so that there are ones to clear. Writing 0 leaves FFh alone, and
    // writing 81h to FFh leaves 7Eh.
    b.hub->register82 = 0xFF;
    b.hub->register92 = 0xFF;
    b.cfgw(0x92, 1, 0x00);
    EXPECT_EQ(b.cfg(0x92, 1), 0xFFu);
    b.cfgw(0x92, 1, 0xFF);
    EXPECT_EQ(b.cfg(0x92, 1), 0x00u);
    b.cfgw(0x82, 1, 0x81);
    EXPECT_EQ(b.cfg(0x82, 1), 0x7Eu);
}

// Fields follow in the order of the saved record: device base, version, register block.
Bytes Record(u8 version, const Bytes& block) {
    return state_bytes::Join({state_bytes::DeviceBase(), state_bytes::U8Field("VER", version),
                              state_bytes::BlockField("PCIR", block)});
}

TEST(IchHubBridgeState, HandBuiltRecordAndRefusedLoads) {
    Board b(50);
    // 50h 00406402h, 70h 20h, 82h, 90h, 92h 0, 40h 76202802h, 44h 0, two bytes.
    const Bytes block = {0x02, 0x64, 0x40, 0x00, 0x20, 0x00, 0x00, 0x00,
                         0x02, 0x28, 0x20, 0x76, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(CPciFixture::SaveOwn(b.hub), Record(0, block));
    Bytes changed = block;
    changed[6] = 0x06;  // 90h
    ASSERT_TRUE(CPciFixture::LoadOwn(b.hub, Record(0, changed)));
    EXPECT_EQ(b.cfg(0x90, 1), 0x06u);
    // The state now has 06h at 90h, unlike the block in the refused records, so a load that took
    // over part of one would show in the comparison.
    const Bytes before = CPciFixture::SaveOwn(b.hub);
    EXPECT_FALSE(CPciFixture::LoadOwn(b.hub, Record(1, block)));
    EXPECT_FALSE(CPciFixture::LoadOwn(b.hub, Record(0, Bytes(block.begin(), block.end() - 1))));
    EXPECT_EQ(CPciFixture::SaveOwn(b.hub), before);
}

}  // namespace
