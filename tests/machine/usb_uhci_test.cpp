#include "machine/usb_uhci.h"

#include <gtest/gtest.h>

#include <memory>

#include "framework/resources.h"
#include "machine/piix_isa.h"
#include "machine/usb_ehci.h"
#include "tests/framework/state_bytes.h"
#include "tests/machine/piix_fixture.h"

namespace {

using emu::CUhciController;
using piix_fixture::CPciFixture;
using state_bytes::Bytes;

constexpr int kDev = 7;
constexpr int kFn = 2;

Bytes U16Field(const char* name, u16 v) {
    return state_bytes::Field(name, 0x01, {static_cast<u8>(v), static_cast<u8>(v >> 8)});
}
Bytes U32Field(const char* name, u32 v) {
    return state_bytes::Field(name, 0x03,
                              {static_cast<u8>(v), static_cast<u8>(v >> 8), static_cast<u8>(v >> 16),
                               static_cast<u8>(v >> 24)});
}

int Fixed(void* context) { return *static_cast<int*>(context); }

// A PIIX3-style south bridge: the ISA bridge at 7.0 with the controller
// as function 2 under it; a device placed before them holds D000h-D003h.
struct Board {
    explicit Board(int model, u8 index = 0, int random = 0) : random(random) {
        owner = piix_fixture::AddPortOwner(fx);
        isa = fx.AddFunction(new emu::CPiixIsaBridge, "IS_B71I", kDev);
        isa->generation = 1;
        usb = fx.AddSubFunction(isa, new CUhciController, "UH1ICI310", kFn);
        usb->controllerModel = model;
        usb->controllerVariant = index;
        usb->SetRandomSource(Fixed, &this->random);
        EXPECT_TRUE(fx.Start());
    }
    void Map(u16 base) { fx.cfgw32(kDev, kFn, 0x20, base | 1u); }

    int random;
    CPciFixture fx;
    emu::CPiixIsaBridge* isa = nullptr;
    piix_fixture::CPortOwner* owner = nullptr;
    CUhciController* usb = nullptr;
};

TEST(UhciController, IdentityByModelAndIndex) {
    struct Case {
        int model;
        u8 index;
        u32 id;
        u8 revision;
        u16 command, status;
        u8 headerType, pin, capabilities;
        u16 subsystem;
    };
    const Case cases[] = {
        {0, 0, 0x70208086, 0x01, 0x0000, 0x0280, 0x00, 4, 0x00, 0x0000},
        {1, 0, 0x71128086, 0x02, 0x0000, 0x0280, 0x00, 4, 0x00, 0x0000},
        {3, 0, 0x70208086, 0x02, 0x0000, 0x0280, 0x00, 4, 0x00, 0x0000},
        {4, 0, 0x24228086, 0x02, 0x0000, 0x0280, 0x00, 4, 0x00, 0x2421},
        {6, 1, 0x24448086, 0x02, 0x0000, 0x0280, 0x00, 3, 0x00, 0x0000},
        {7, 2, 0x24878086, 0x02, 0x0000, 0x0280, 0x00, 3, 0x00, 0x0000},
        {9, 0, 0x24D28086, 0x02, 0x0400, 0x0280, 0x80, 1, 0x00, 0x0000},
        {9, 3, 0x24DE8086, 0x02, 0x0400, 0x0280, 0x00, 1, 0x00, 0x0000},
        {12, 3, 0x28348086, 0x02, 0x0000, 0x0280, 0x80, 1, 0x00, 0x0000},
        {12, 5, 0x28308086, 0x02, 0x0000, 0x0280, 0x00, 3, 0x00, 0x0000},
        {13, 4, 0x29378086, 0x02, 0x0000, 0x0290, 0x80, 2, 0x50, 0x0000},
        {14, 6, 0x3A698086, 0x02, 0x0000, 0x0290, 0x00, 1, 0x50, 0x0000},
        // Models outside the table act as model 3.
        {15, 0, 0x70208086, 0x02, 0x0000, 0x0280, 0x00, 4, 0x00, 0x0000},
        {-1, 0, 0x70208086, 0x02, 0x0000, 0x0280, 0x00, 4, 0x00, 0x0000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "model " << c.model << " index " << int(c.index));
        Board b(c.model, c.index);
        CPciFixture& fx = b.fx;
        EXPECT_EQ(fx.cfg32(kDev, kFn, 0x00), c.id);
        EXPECT_EQ(fx.cfg32(kDev, kFn, 0x08), 0x0C030000u | c.revision);
        EXPECT_EQ(fx.cfg16(kDev, kFn, 0x04), c.command);
        EXPECT_EQ(fx.cfg16(kDev, kFn, 0x06), c.status);
        EXPECT_EQ(fx.cfg8(kDev, kFn, 0x0E), c.headerType);
        EXPECT_EQ(fx.cfg8(kDev, kFn, 0x3D), c.pin);
        EXPECT_EQ(fx.cfg8(kDev, kFn, 0x34), c.capabilities);
        EXPECT_EQ(fx.cfg16(kDev, kFn, 0x2E), c.subsystem);
        EXPECT_EQ(fx.cfg32(kDev, kFn, 0x20), 0x00000001u);
        EXPECT_EQ(fx.cfg16(kDev, kFn, 0xC0), 0x2000);
    }
}

// Configuration writes: the header rules, then the controller's registers
// by model (an absent one is the header's: a byte reads 0).
TEST(UhciController, ConfigurationWritesByModel) {
    struct Case {
        int model;
        u8 offset;
        int size;
        u32 written;
        u32 after;
    };
    const Case cases[] = {
        {0, 0x04, 2, 0xFFFF, 0x0005},
        {9, 0x04, 2, 0xFFFF, 0x0405},
        {0, 0x06, 2, 0xFFFF, 0x0280},
        {13, 0x06, 2, 0x0000, 0x0290},
        {0, 0x0C, 1, 0xFF, 0x00},
        {0, 0x0D, 1, 0xFF, 0xF0},
        {0, 0x0F, 1, 0xFF, 0x00},
        {0, 0x10, 4, 0xFFFFFFFF, 0},
        {0, 0x24, 4, 0xFFFFFFFF, 0},
        {0, 0x30, 4, 0xFFFFFFFF, 0},
        {0, 0x3C, 1, 0xFF, 0xFF},
        {0, 0x3D, 1, 0x01, 0x04},
        {0, 0x00, 2, 0x1234, 0x8086},
        // A zero subsystem id takes the model's value at its first write.
        {0, 0x2C, 2, 0x1234, 0x0000},
        {4, 0x2C, 2, 0x1234, 0x8086},
        {4, 0x2E, 2, 0x1234, 0x2421},
        {6, 0x2C, 2, 0x1234, 0x1234},
        {1, 0x60, 1, 0xFF, 0x10},
        {0, 0x60, 1, 0xFF, 0x00},
        {0, 0x6A, 2, 0xFFFF, 0x0001},
        {1, 0x6A, 2, 0xFFFF, 0x0000},
        {0, 0xC0, 2, 0xFFFF, 0x20BF},
        {0, 0xC0, 2, 0x0000, 0x0000},
        {1, 0xFF, 1, 0xFF, 0x10},
        {3, 0xFF, 1, 0xFF, 0x00},
        {3, 0xC4, 1, 0xFF, 0x03},
        {2, 0xC4, 1, 0xFF, 0x00},
        {10, 0xC8, 1, 0xFF, 0x01},
        {13, 0xC8, 1, 0xFF, 0x07},
        {9, 0xC8, 1, 0xFF, 0x00},
        {13, 0x50, 1, 0xFF, 0x09},
        {13, 0x52, 2, 0xFFFF, 0xFFFF},
        {13, 0x54, 1, 0xFF, 0x01},
        {14, 0xCA, 1, 0xFF, 0x01},
        {12, 0xCA, 1, 0xFF, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "model " << c.model << " offset " << std::hex << int(c.offset));
        Board b(c.model);
        b.fx.cfgw(kDev, kFn, c.offset, c.size, c.written);
        EXPECT_EQ(b.fx.cfg(kDev, kFn, c.offset, c.size), c.after);
    }
    // A second subsystem id is refused once one is set.
    Board b(6);
    b.fx.cfgw16(kDev, kFn, 0x2C, 0x1234);
    b.fx.cfgw16(kDev, kFn, 0x2C, 0x5678);
    EXPECT_EQ(b.fx.cfg16(kDev, kFn, 0x2C), 0x1234);
    // A byte write to the low half of the legacy register keeps the high half.
    b.fx.cfgw8(kDev, kFn, 0xC0, 0x3F);
    EXPECT_EQ(b.fx.cfg16(kDev, kFn, 0xC0), 0x203F);
}

// The window follows the I/O base register: a sizing write unmaps it, a
// moved window answers only at its new base, and a device whose ports it
// covered on the way decodes them again.
TEST(UhciController, WindowFollowsTheIoBaseRegister) {
    Board b(0);
    CPciFixture& fx = b.fx;
    fx.cfgw32(kDev, kFn, 0x20, 0xFFFFFFFF);
    EXPECT_EQ(fx.cfg32(kDev, kFn, 0x20), 0xFFFFFFE1u);
    EXPECT_EQ(b.usb->usbIoBase, 0xFFFF);
    b.Map(0xE000);
    EXPECT_EQ(fx.cfg32(kDev, kFn, 0x20), 0x0000E001u);
    EXPECT_EQ(fx.in16(0xE010), 0x0080);
    EXPECT_EQ(fx.in8(0xE00C), 0x40);
    // The same base again, even with bits 1-4 set, changes nothing.
    fx.cfgw32(kDev, kFn, 0x20, 0xE003);
    EXPECT_EQ(fx.cfg32(kDev, kFn, 0x20), 0x0000E001u);
    EXPECT_EQ(fx.in16(0xE010), 0x0080);
    // Another base with bits 1-4 set is none: the window goes.
    fx.cfgw32(kDev, kFn, 0x20, 0xC002);
    EXPECT_EQ(fx.cfg32(kDev, kFn, 0x20), 0x0000C001u);
    EXPECT_EQ(b.usb->usbIoBase, 0xFFFF);
    EXPECT_EQ(fx.in16(0xE010), 0xFFFF);
    EXPECT_EQ(fx.in16(0xC010), 0xFFFF);
    b.Map(0xE000);
    b.Map(0xD000);
    EXPECT_EQ(fx.in16(0xD010), 0x0080);
    EXPECT_EQ(fx.in8(0xD000), 0x00);
    EXPECT_EQ(fx.in16(0xE010), 0xFFFF);
    b.Map(0xE020);
    EXPECT_EQ(fx.in16(0xE030), 0x0080);
    EXPECT_EQ(fx.in16(0xD010), 0xFFFF);
    EXPECT_EQ(fx.in8(0xD000), 0x5A);
    EXPECT_EQ(fx.in8(0xD003), 0x5A);
    // A stopped and restarted machine has no window until the guest sets one.
    fx.Stop();
    ASSERT_TRUE(fx.Start());
    EXPECT_EQ(fx.in16(0xE030), 0xFFFF);
    EXPECT_EQ(fx.in8(0xD000), 0x5A);
}

TEST(UhciController, IoRegisters) {
    Board b(0);
    CPciFixture& fx = b.fx;
    b.Map(0xE000);
    u32 out = 0;
    EXPECT_FALSE(b.usb->ReadPort(0x00, 4, &out, false));
    EXPECT_TRUE(b.usb->ReadPort(0x00, 2, &out, false));
    // Status after Start: 0 below model 6.
    EXPECT_EQ(fx.in32(0xE000), 0x00000000u);
    // Run: halted clears, the frame moves on; each read moves it again.
    fx.out16(0xE000, 0x0001);
    EXPECT_EQ(fx.in16(0xE002), 0x0000);
    EXPECT_EQ(fx.in16(0xE006), 0x0001);
    EXPECT_EQ(fx.in16(0xE006), 0x0002);
    EXPECT_EQ(fx.in16(0xE006, true), 0x0003);
    EXPECT_EQ(fx.in16(0xE006, true), 0x0003);
    fx.out16(0xE006, 0xFFFF);
    EXPECT_EQ(fx.in16(0xE006), 0x07FF);
    EXPECT_EQ(fx.in16(0xE006), 0x0000);
    // Stop: halted; the frame stays.
    fx.out16(0xE000, 0x0000);
    EXPECT_EQ(fx.in16(0xE002), 0x0020);
    EXPECT_EQ(fx.in16(0xE006), 0x0001);
    EXPECT_EQ(fx.in16(0xE006), 0x0001);
    // Host reset: start-of-frame back to 40h, the reset bit clears itself.
    fx.out8(0xE00C, 0xFF);
    EXPECT_EQ(fx.in8(0xE00C), 0x7F);
    fx.out16(0xE000, 0x0002);
    EXPECT_EQ(fx.in16(0xE000), 0x0000);
    EXPECT_EQ(fx.in8(0xE00C), 0x40);
    EXPECT_EQ(fx.in16(0xE002), 0x0020);
    // Model 0 keeps no high command byte.
    fx.out16(0xE000, 0xFF00);
    EXPECT_EQ(fx.in16(0xE000), 0x0000);
    // Status: a written 1 clears, 0 leaves.
    fx.out16(0xE002, 0x0000);
    EXPECT_EQ(fx.in16(0xE002), 0x0020);
    fx.out16(0xE002, 0xFFFF);
    EXPECT_EQ(fx.in16(0xE002), 0x0000);
    fx.out16(0xE004, 0xFFFF);
    EXPECT_EQ(fx.in16(0xE004), 0x001F);
    fx.out32(0xE008, 0xFFFFFFFF);
    EXPECT_EQ(fx.in32(0xE008), 0xFFFFF000u);
    // Port status: 2, 9, 12 written, 7 reads 1, 3 set by the change of 2,
    // 11 cleared by the written 1.
    fx.out16(0xE010, 0xFFFF);
    EXPECT_EQ(fx.in16(0xE010), 0x128C);
    // Writing 0 to 2, 9 and 12 disables the port: bit 3 shows the change
    // again although written as 1; the next 1 clears it.
    fx.out16(0xE010, 0x0008);
    EXPECT_EQ(fx.in16(0xE010), 0x0088);
    fx.out16(0xE010, 0x0008);
    EXPECT_EQ(fx.in16(0xE010), 0x0080);
    EXPECT_EQ(fx.in16(0xE012), 0x0080);
    // Register 18h is read-only; offsets with no register read 00h.
    fx.out8(0xE018, 0xFF);
    EXPECT_EQ(fx.in8(0xE018), 0x00);
    EXPECT_EQ(fx.in8(0xE00D), 0x00);
    EXPECT_EQ(fx.in16(0xE01E), 0x0000);
    EXPECT_FALSE(b.usb->ReadPort(0x0E, 2, &out, false));
    EXPECT_FALSE(b.usb->WritePort(0x18, 2, &out));
}

TEST(UhciController, StartValuesByModel) {
    struct Case {
        int model;
        int random;
        u16 status;
        u32 frameList;
    };
    // frame list base = trunc(r / 32767 * 255)
    const Case cases[] = {
        {0, 32767, 0x0000, 255}, {5, 16384, 0x0000, 127}, {6, 128, 0x0020, 0}, {9, 129, 0x0020, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        Board b(c.model, 0, c.random);
        b.Map(0xE000);
        EXPECT_EQ(b.fx.in16(0xE002), c.status);
        EXPECT_EQ(b.fx.in32(0xE008), c.frameList);
        EXPECT_EQ(b.fx.in8(0xE00C), 0x40);
        EXPECT_EQ(b.fx.in32(0xE010), 0x00800080u);
    }
    // Without a source the controller's own generator, seeded with 1,
    // gives 41 first: trunc(41 / 32767 * 255) = 0; then 18467: 143.
    CPciFixture fx;
    auto* usb = fx.Add(new CUhciController, "UH1ICI310");
    ASSERT_TRUE(fx.Start());
    EXPECT_EQ(usb->frameListBase, 0u);
    fx.Stop();
    ASSERT_TRUE(fx.Start());
    EXPECT_EQ(usb->frameListBase, 143u);

}

// The draw is the machine's: a machine seeded so that its next value is
// 32767 gives 255, while a new machine starts again at 41.
TEST(UhciController, FrameBaseDrawsFromTheMachinesGenerator) {
    {
        CPciFixture seeded;
        auto* usb = seeded.Add(new CUhciController, "UH1ICI310");
        seeded.machine.random.Seed(0xF01BF641);
        ASSERT_TRUE(seeded.Start());
        EXPECT_EQ(usb->frameListBase, 255u);
    }
    CPciFixture fresh;
    auto* usb = fresh.Add(new CUhciController, "UH1ICI310");
    ASSERT_TRUE(fresh.Start());
    EXPECT_EQ(usb->frameListBase, 0u);
}

Bytes Record(const Bytes& pcir, u8 prid, u16 ucmd, u16 usts, u16 uire, u16 ufrn, u32 ufra, u8 ustf, u16 ups1,
             u16 ups2, u8 lpdt, u16 bpusb) {
    using namespace state_bytes;
    return Join({DeviceBase(), U8Field("VER", 0), BlockField("PCIR", pcir), U8Field("PRID", prid),
                 U16Field("UCMD", ucmd), U16Field("USTS", usts), U16Field("UIRE", uire), U16Field("UFRN", ufrn),
                 U32Field("UFRA", ufra), U8Field("USTF", ustf), U16Field("UPS1", ups1), U16Field("UPS2", ups2),
                 U8Field("LPDT", lpdt), U16Field("BPUSB", bpusb)});
}

// The model-1 image after a window at E040h: BAR E041h, release 10h,
// legacy support 2000h.
Bytes Image() {
    Bytes image(24, 0);
    image[0] = 0x41;
    image[1] = 0xE0;
    image[4] = 0x10;
    image[9] = 0x20;
    return image;
}

TEST(UhciController, StateRecordAsEncodedByHand) {
    const Bytes record = Record(Image(), 0, 0x0001, 0x0000, 0x0003, 0x0001, 255, 0x22, 0x0080, 0x0080, 0, 0xE040);
    {
        Board b(1, 0, 32767);
        b.Map(0xE040);
        b.fx.out16(0xE040, 0x0001);
        b.fx.out16(0xE044, 0x0003);
        b.fx.out8(0xE04C, 0x22);
        EXPECT_EQ(CPciFixture::SaveOwn(b.usb), record);
    }
    // Loaded into a fresh machine: the window is at the loaded base.
    Board fresh(1);
    ASSERT_TRUE(CPciFixture::LoadOwn(fresh.usb, record));
    EXPECT_EQ(fresh.fx.in16(0xE044), 0x0003);
    EXPECT_EQ(fresh.fx.in8(0xE04C), 0x22);
    EXPECT_EQ(CPciFixture::SaveOwn(fresh.usb), record);
}

// A loaded base obeys the rule of a guest write; what no write could set
// decodes nothing and saves as FFFFh. The window before the load goes.
TEST(UhciController, LoadedBasesPlaceOnlyWhatAGuestCouldHaveSet) {
    struct Case {
        u16 loaded;
        u16 base;
    };
    const Case cases[] = {{0x0000, 0xFFFF}, {0xFFFF, 0xFFFF}, {0xE010, 0xFFFF}, {0xE020, 0xE020}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loaded);
        Board b(1);
        b.Map(0xE000);
        const Bytes record = Record(Image(), 0, 0, 0, 0x0015, 0, 0, 0x40, 0x80, 0x80, 0, c.loaded);
        ASSERT_TRUE(CPciFixture::LoadOwn(b.usb, record));
        EXPECT_EQ(b.usb->usbIoBase, c.base);
        EXPECT_EQ(b.fx.in16(0xE004), 0xFFFF);
        EXPECT_EQ(b.fx.in16(0x0004), 0xFFFF);
        EXPECT_EQ(b.fx.in16(0xE024), c.base == 0xE020 ? 0x0015 : 0xFFFF);
    }
}

TEST(UhciController, MalformedStatesAreRefusedWhole) {
    using namespace state_bytes;
    Board b(1);
    b.Map(0xE000);
    b.fx.out16(0xE004, 0x0005);
    const Bytes before = CPciFixture::SaveOwn(b.usb);
    const Bytes good = Record(Image(), 0, 0, 0, 0, 0, 0, 0x40, 0x80, 0x80, 0, 0xE040);
    const Bytes records[] = {
        Join({DeviceBase(), U8Field("VER", 1), BlockField("PCIR", Image())}),
        Record(Bytes(23, 0), 0, 0, 0, 0, 0, 0, 0x40, 0x80, 0x80, 0, 0xE040),
        Record(Bytes(25, 0), 0, 0, 0, 0, 0, 0, 0x40, 0x80, 0x80, 0, 0xE040),
        Bytes(good.begin(), good.end() - 10),
    };
    for (const Bytes& record : records) {
        EXPECT_FALSE(CPciFixture::LoadOwn(b.usb, record));
        EXPECT_EQ(CPciFixture::SaveOwn(b.usb), before);
        EXPECT_EQ(b.fx.in16(0xE004), 0x0005);
    }
}

TEST(EhciController, IdentityOnly) {
    struct Case {
        int generation;
        u32 id;
    };
    for (const Case& c : {Case{40, 0x24238086}, Case{50, 0x24DD8086}, Case{60, 0x24238086}}) {
        SCOPED_TRACE(c.generation);
        CPciFixture fx;
        auto* ehci = fx.AddFunction(new emu::CEhciController, "EHCI2I", 29);
        ehci->generation = c.generation;
        ASSERT_TRUE(fx.Start());
        EXPECT_EQ(fx.cfg32(29, 0, 0x00), c.id);
        EXPECT_EQ(fx.cfg32(29, 0, 0x08), 0x0C032000u);
        EXPECT_EQ(fx.cfg16(29, 0, 0x06), 0x0200);
        EXPECT_EQ(fx.cfg32(29, 0, 0x10), 0xFFFFFFF0u);
        fx.cfgw16(29, 0, 0x04, 0x0006);
        EXPECT_EQ(fx.cfg16(29, 0, 0x04), 0x0001);
        fx.cfgw32(29, 0, 0x14, 0xFFFFFFFF);
        EXPECT_EQ(fx.cfg32(29, 0, 0x14), 0u);
        fx.cfgw32(29, 0, 0x10, 0xFEB00000);
        EXPECT_EQ(fx.cfg32(29, 0, 0x10), 0xFEB00000u);
        fx.cfgw8(29, 0, 0x3C, 0x0B);
        EXPECT_EQ(fx.cfg8(29, 0, 0x3C), 0x00);
    }
}

}  // namespace

namespace {

// Every guest cycle of every width over the whole configuration space and
// the window reaches the controller alone: its neighbour function keeps
// its registers.
TEST(UhciController, GuestCyclesEverywhereReachOnlyTheController) {
    for (int model : {0, 2, 9, 13, 14}) {
        SCOPED_TRACE(model);
        Board b(model);
        b.Map(0xE000);
        const Bytes isaBefore = piix_fixture::IsaBridgeBytes(b.isa);
        piix_fixture::CycleEverywhere(b.fx, kDev, kFn, 0xE000, 0x20);
        EXPECT_EQ(piix_fixture::IsaBridgeBytes(b.isa), isaBefore);
        EXPECT_EQ(b.fx.cfg32(kDev, kFn, 0x00) & 0xFFFF, 0x8086u);
        // Written again and again: the enable change has been cleared.
        EXPECT_EQ(b.fx.in16(0xE010), 0x1284);
    }
}

}  // namespace
