/*
 * Checks an EHCI controller's configuration space and its state record inside a fixture PCI
 * machine. Board adds one controller at device 29 and a second as its function 7, sets the
 * generation of the second and then starts the machine. The tests reach that second controller
 * through configuration reads and writes, and through records saved and loaded straight on the
 * object.
 */
#include "machine/usb_ehci.h"

#include <gtest/gtest.h>

#include "tests/framework/state_bytes.h"
#include "tests/machine/piix_fixture.h"

namespace {

using emu::CEhciController;
using piix_fixture::CPciFixture;
using state_bytes::Bytes;

constexpr int kDev = 29;
constexpr int kFn = 7;

struct Board {
    explicit Board(int generation) {
        parent = fx.AddFunction(new CEhciController, "EHCI0", kDev);
        ehci = fx.AddSubFunction(parent, new CEhciController, "EHCI2I", kFn);
        // Set before fx.Start(), so that whatever the start derives from it sees the case's value
        // and not the default 40.
        ehci->generation = generation;
        EXPECT_TRUE(fx.Start());
    }
    u32 cfg(int offset, int size) { return fx.cfg(kDev, kFn, offset, size); }
    void cfgw(int offset, int size, u32 value) { fx.cfgw(kDev, kFn, offset, size, value); }

    CPciFixture fx;
    CEhciController* parent = nullptr;
    CEhciController* ehci = nullptr;
};

TEST(Ehci, IdentityByGeneration) {
    // The device ID is the upper half: 24DDh for generation 50 and 2423h for the rest. Generation
    // 60 shows that the choice is no "50 or higher" test.
    const struct {
        int generation;
        u32 id;
    } cases[] = {{50, 0x24DD8086}, {40, 0x24238086}, {10, 0x24238086}, {60, 0x24238086}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.generation);
        Board b(c.generation);
        EXPECT_EQ(b.cfg(0x00, 4), c.id);
        // As every write and load leaves it.
        EXPECT_EQ(b.cfg(0x04, 2), 0x0001u);
        EXPECT_EQ(b.cfg(0x06, 2), 0x0200u);
        EXPECT_EQ(b.cfg(0x08, 4), 0x0C032000u);
        EXPECT_EQ(b.cfg(0x10, 4), 0xFFFFFFF0u);
    }
    CEhciController fresh;
    EXPECT_EQ(fresh.generation, 40);
}

TEST(Ehci, HeaderWritesAreForcedBack) {
    Board b(50);
    // 0146h has bit 0 clear, yet it reads back set, and the bits written as one do not stick.
    b.cfgw(0x04, 2, 0x0146);
    EXPECT_EQ(b.cfg(0x04, 2), 0x0001u);
    b.cfgw(0x14, 4, 0xFFFFFFFF);
    EXPECT_EQ(b.cfg(0x14, 4), 0u);
    b.cfgw(0x30, 4, 0xFFFFFFFF);
    EXPECT_EQ(b.cfg(0x30, 4), 0u);
    b.cfgw(0x3C, 1, 0x0B);
    EXPECT_EQ(b.cfg(0x3C, 1), 0u);
    b.cfgw(0x06, 2, 0xFFFF);
    EXPECT_EQ(b.cfg(0x06, 2), 0x0200u);
}

Bytes Record(u8 version, const Bytes& block) {
    return state_bytes::Join({state_bytes::DeviceBase(), state_bytes::U8Field("VER", version),
                              state_bytes::BlockField("PCIR", block)});
}

TEST(EhciState, RecordAndRefusedLoads) {
    Board b(50);
    EXPECT_EQ(CPciFixture::SaveOwn(b.ehci), Record(0, {0x00}));
    ASSERT_TRUE(CPciFixture::LoadOwn(b.ehci, Record(0, {0x5A})));
    EXPECT_EQ(b.ehci->reservedByte, 0x5A);
    EXPECT_FALSE(CPciFixture::LoadOwn(b.ehci, Record(1, {0x00})));
    EXPECT_FALSE(CPciFixture::LoadOwn(b.ehci, Record(0, {0x00, 0x00})));
    // Both refused records carry 00h, so 5Ah still standing shows that neither reached the field.
    EXPECT_EQ(b.ehci->reservedByte, 0x5A);
}

}  // namespace
