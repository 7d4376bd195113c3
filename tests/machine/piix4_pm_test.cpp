#include "machine/piix4_pm.h"

#include <gtest/gtest.h>

#include <memory>

#include "cpu/core/state.h"
#include "foundation/menu.h"
#include "framework/resources.h"
#include "machine/boards.h"
#include "machine/piix_isa.h"
#include "machine/smbus.h"
#include "machine/spd.h"
#include "tests/framework/state_bytes.h"
#include "tests/machine/piix_fixture.h"
#include "tests/machine/pm_timer_reads.h"

namespace {

using emu::CPiix4PowerManagement;
using state_bytes::Bytes;

constexpr int kDev = 7;
constexpr int kFn = 3;
constexpr u16 kPm = 0x4000;
constexpr u16 kSm = 0x5000;

// A device of its own on a port range.
class COwner : public emu::CDevice {
public:
    static bool Read(void*, u32, u32 size, void* buffer, bool) {
        if (size != 1) return false;
        *static_cast<u8*>(buffer) = 0x5A;
        return true;
    }
};

// The ISA bridge at 7.0 and the function as 7.3 with its segment; three
// devices hold the IDE, floppy and keyboard-controller ports.
struct Board {
    explicit Board(bool withSegment = true) {
        static constexpr struct {
            const char* name;
            u32 base, count;
        } kOwners[] = {{"IDE", 0x1F0, 8}, {"FDC", 0x3F4, 3}, {"KBC", 0x60, 5}};
        for (const auto& o : kOwners) {
            COwner* owner = fx.Add(new COwner, o.name);
            EXPECT_TRUE(owner->resources->AddIoWindow("PORTS", false, true, o.base, o.count, COwner::Read, nullptr));
        }
        isa = fx.AddFunction(new emu::CPiixIsaBridge, "ISA", kDev);
        isa->generation = 2;
        pm = fx.AddSubFunction(isa, new CPiix4PowerManagement, "PM", kFn);
        segment = new emu::CSmbus;
        EXPECT_TRUE(pm->AddChild(segment, "SMB"));
        if (withSegment) pm->SetSegment(segment);
        started = fx.Start();
    }
    void MapPm(u32 value) { fx.cfgw32(kDev, kFn, 0x40, value); }
    void MapSmbus(u32 value) { fx.cfgw32(kDev, kFn, 0x90, value); }

    piix_fixture::CPciFixture fx;
    emu::CPiixIsaBridge* isa = nullptr;
    CPiix4PowerManagement* pm = nullptr;
    emu::CSmbus* segment = nullptr;
    bool started = false;
};

TEST(Piix4Pm, IdentityAndStartValues) {
    Board b;
    ASSERT_TRUE(b.started);
    EXPECT_EQ(b.fx.cfg32(kDev, kFn, 0x00), 0x71138086u);
    EXPECT_EQ(b.fx.cfg32(kDev, kFn, 0x04), 0x02000001u);
    EXPECT_EQ(b.fx.cfg32(kDev, kFn, 0x08), 0x06800000u);
    EXPECT_EQ(b.fx.cfg32(kDev, kFn, 0x40), 0x00000001u);
    EXPECT_EQ(b.fx.cfg32(kDev, kFn, 0x90), 0x00000001u);
    EXPECT_EQ(b.pm->pmIoBase, 0xFFFF);
    EXPECT_EQ(b.pm->smbusIoBase, 0xFFFF);
    b.MapPm(kPm | 1);
    EXPECT_EQ(b.fx.in16(kPm + 0x04), 0x0001);
    EXPECT_EQ(b.fx.in32(kPm + 0x34), 0x7FFFBFFFu);
    EXPECT_EQ(b.fx.in32(kPm + 0x08), 0u);
    // The header's fixed fields come back after a write.
    b.fx.cfgw16(kDev, kFn, 0x04, 0x0007);
    b.fx.cfgw32(kDev, kFn, 0x10, 0xFFFFFFFF);
    b.fx.cfgw8(kDev, kFn, 0x3C, 0x0B);
    EXPECT_EQ(b.fx.cfg16(kDev, kFn, 0x04), 0x0001);
    EXPECT_EQ(b.fx.cfg32(kDev, kFn, 0x10), 0u);
    EXPECT_EQ(b.fx.cfg8(kDev, kFn, 0x3C), 0u);
}

TEST(Piix4Pm, StartNeedsASegment) {
    Board b(false);
    EXPECT_FALSE(b.started);
}

TEST(Piix4Pm, ConfigurationWriteRules) {
    Board b;
    ASSERT_TRUE(b.started);
    struct Case {
        int offset;
        int size;
        u32 written;
        u32 readBack;
    };
    // All ones written, read back through the guest's widths; the 3-byte
    // registers and the unserved bytes behind them read 0 there.
    const Case cases[] = {
        {0x44, 4, 0xFFFFFFFF, 0xFFFFFFFF}, {0x48, 4, 0xFFFFFFFF, 0x017CFFFF}, {0x4C, 4, 0xFFFFFFFF, 0x0FFFFFFF},
        {0x50, 4, 0xFFFFFFFF, 0x007F583F}, {0x54, 4, 0xFFFFFFFF, 0xFFFFFFFF}, {0x58, 4, 0xFFFFFFFF, 0xFFFFFFFF},
        {0x5C, 4, 0xFFFFFFFF, 0xFFFFFFFF}, {0x60, 4, 0xFFFFFFFF, 0xF7FFFFFF}, {0x64, 4, 0xFFFFFFFF, 0xFFEFFFFF},
        {0x68, 4, 0xFFFFFFFF, 0x001FFFFF}, {0x6C, 4, 0xFFFFFFFF, 0xFFFF80FF}, {0x70, 4, 0xFFFFFFFF, 0x001FFFFF},
        {0x74, 4, 0xFFFFFFFF, 0xFFFF80FF}, {0x78, 4, 0xFFFFFFFF, 0x001FFFFF}, {0x7C, 4, 0xFFFFFFFF, 0x001FFFFF},
        {0x80, 1, 0xFF, 0xFF},             {0xD2, 1, 0xFF, 0xFF},             {0xD5, 1, 0xA5, 0xA5},
        {0xD6, 1, 0xFF, 0x00},             {0x53, 1, 0xFF, 0x00},             {0x6B, 1, 0xFF, 0x00},
        {0x73, 1, 0xFF, 0x00},             {0xA0, 1, 0xFF, 0x00},             {0x4A, 2, 0xFFFF, 0x017C},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.offset);
        b.fx.cfgw(kDev, kFn, c.offset, c.size, c.written);
        EXPECT_EQ(b.fx.cfg(kDev, kFn, c.offset, c.size), c.readBack);
    }
    // An access must end inside its register.
    u8 header[4096] = {};
    const u32 ones = 0xFFFFFFFF;
    u32 out = 0;
    EXPECT_FALSE(b.pm->WriteConfig(0x80, 2, &ones, header, 0, 0));
    EXPECT_FALSE(b.pm->WriteConfig(0x52, 2, &ones, header, 0, 0));
    EXPECT_FALSE(b.pm->ReadConfig(0x50, 4, &out, header, 0, 0, false));
    EXPECT_FALSE(b.pm->ReadConfig(0xD6, 2, &out, header, 0, 0, false));
    EXPECT_TRUE(b.pm->ReadConfig(0x50, 2, &out, header, 0, 0, false));
}

TEST(Piix4Pm, WindowsMoveWithTheirBases) {
    Board b;
    ASSERT_TRUE(b.started);
    // 4001h: the PM window at 4000h; 4041h moves it to 4040h; 0 leaves it.
    b.MapPm(0x4001);
    EXPECT_EQ(b.fx.cfg32(kDev, kFn, 0x40), 0x00004001u);
    EXPECT_EQ(b.fx.in16(0x4004), 0x0001);
    EXPECT_EQ(b.fx.in16(0x403E), 0xFFFF);
    b.MapPm(0x4041);
    EXPECT_EQ(b.fx.cfg32(kDev, kFn, 0x40), 0x00004041u);
    EXPECT_EQ(b.pm->pmIoBase, 0x4040);
    EXPECT_EQ(b.fx.in16(0x4044), 0x0001);
    EXPECT_EQ(b.fx.in16(0x4004), 0xFFFF);
    b.MapPm(0);
    EXPECT_EQ(b.fx.cfg32(kDev, kFn, 0x40), 0x00000001u);
    EXPECT_EQ(b.fx.in16(0x4044), 0x0001);
    // The SMBus window: 16 ports, 5003h decodes 5000h.
    b.MapSmbus(0x5003);
    EXPECT_EQ(b.fx.cfg32(kDev, kFn, 0x90), 0x00005001u);
    b.fx.out8(0x5003, 0x3C);
    EXPECT_EQ(b.fx.in8(0x5003), 0x3C);
    b.MapSmbus(0x5011);
    EXPECT_EQ(b.fx.in8(0x5013), 0x3C);
    EXPECT_EQ(b.fx.in8(0x5003), 0xFF);
}

// The board's clock-chip quirk: the host address D2h written with command 0
// raises the guest's BL to at least 50h, once; the rest of RBX stays.
TEST(Piix4Pm, ClockChipAddressRaisesTheGuestBlOnce) {
    const struct {
        u8 bl, command, address;
        u8 blAfter;
        bool quirkAfter;
    } cases[] = {
        {0x12, 0x00, 0xD2, 0x50, false}, {0x4F, 0x00, 0xD2, 0x50, false}, {0x50, 0x00, 0xD2, 0x50, false},
        {0x7F, 0x00, 0xD2, 0x7F, false}, {0x12, 0x00, 0xD3, 0x12, true},  {0x12, 0x01, 0xD2, 0x12, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.bl) << " " << int(c.command) << " " << int(c.address));
        Board b;
        ASSERT_TRUE(b.started);
        b.MapSmbus(kSm | 1);
        b.pm->clockChipQuirk = true;
        X86Gpr[kRegRbx] = 0x1122334455667700ull | c.bl;
        b.fx.out8(kSm + 3, c.command);
        b.fx.out8(kSm + 4, c.address);
        EXPECT_EQ(X86Gpr[kRegRbx], 0x1122334455667700ull | c.blAfter);
        EXPECT_EQ(b.pm->clockChipQuirk, c.quirkAfter);
        if (c.quirkAfter) continue;
        X86Gpr[kRegRbx] = 0x10;
        b.fx.out8(kSm + 4, 0xD2);
        EXPECT_EQ(X86Gpr[kRegRbx], 0x10u);
    }
}

TEST(Piix4Pm, WindowsAtTheTopOfThePortSpace) {
    Board b;
    ASSERT_TRUE(b.started);
    // Windows ending at FFFFh decode up to it; bases beyond 16 bits are not
    // decoded and leave the window where it was.
    b.MapPm(0xFFC1);
    b.MapSmbus(0xFFB1);
    EXPECT_EQ(b.pm->pmIoBase, 0xFFC0);
    EXPECT_EQ(b.fx.in16(0xFFC4), 0x0001);
    EXPECT_EQ(b.fx.in32(0xFFF4), 0x7FFFBFFFu);
    b.fx.out8(0xFFB3, 0x42);
    EXPECT_EQ(b.fx.in8(0xFFB3), 0x42);
    b.MapPm(0x10041);
    EXPECT_EQ(b.pm->pmIoBase, 0xFFC0);
    EXPECT_EQ(b.fx.in16(0xFFC4), 0x0001);
    b.MapPm(0xFFFFFFFF);
    EXPECT_EQ(b.pm->pmIoBase, 0xFFC0);
    EXPECT_EQ(b.fx.cfg32(kDev, kFn, 0x40), 0xFFFFFFC1u);
}

TEST(Piix4Pm, WindowsMovedOverOtherDevicesAndAwayLeaveThem) {
    Board b;
    ASSERT_TRUE(b.started);
    const u32 ports[] = {0x1F0, 0x1F7, 0x3F5, 0x3F6, 0x60, 0x64};
    // The PM window over 1C0h, 3C0h and 40h, the SMBus window over 1F0h,
    // 3F0h and 60h, each time back away again.
    const u32 pmBases[] = {0x1C0, 0x3C0, 0x40};
    const u32 smBases[] = {0x1F0, 0x3F0, 0x60};
    for (int i = 0; i < 3; ++i) {
        b.MapPm(pmBases[i] | 1);
        b.MapSmbus(smBases[i] | 1);
        // While there the host status answers in place of the device.
        EXPECT_EQ(b.fx.in8(smBases[i]), 0x00);
        b.MapPm(0x4001);
        b.MapSmbus(0x5001);
        for (u32 port : ports) EXPECT_EQ(b.fx.in8(port), 0x5A) << std::hex << port << " after " << pmBases[i];
    }
    // The windows answer where they went.
    EXPECT_EQ(b.fx.in16(0x4004), 0x0001);
    b.fx.out8(0x5003, 0x11);
    EXPECT_EQ(b.fx.in8(0x5003), 0x11);
    // Stop withdraws them; the other devices keep their ports.
    b.fx.Stop();
    EXPECT_EQ(b.pm->pmIoBase, 0xFFFF);
}

TEST(Piix4Pm, PmRegisterWriteRules) {
    Board b;
    ASSERT_TRUE(b.started);
    b.MapPm(kPm | 1);
    struct Case {
        u8 offset;
        int size;
        u32 written;
        u32 readBack;
    };
    const Case cases[] = {
        {0x02, 2, 0xFFFF, 0x0521},         {0x04, 2, 0xFFFF, 0x3C07},         {0x0C, 2, 0xFFFF, 0x0F81},
        {0x0E, 2, 0xFFFF, 0x0F01},         {0x10, 4, 0xFFFFFFFF, 0x00023E1E}, {0x1C, 4, 0xFFFFFFFF, 0x3FFF0FFF},
        {0x20, 2, 0xFFFF, 0x8D1B},         {0x28, 4, 0xFFFFFFFF, 0x0701FF07}, {0x2C, 4, 0xFFFFFFFF, 0x0FFFFFFF},
        {0x34, 4, 0xFFFFFFFF, 0x7FFFFFFF}, {0x14, 1, 0xFF, 0x00},             {0x15, 1, 0xFF, 0x00},
        {0x30, 1, 0xFF, 0x00},             {0x08, 4, 0xFFFFFFFF, 0x00000000}, {0x24, 1, 0x00, 0xFF},
        {0x3C, 1, 0x00, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.offset));
        const u32 port = kPm + c.offset;
        if (c.size == 1) b.fx.out8(port, static_cast<u8>(c.written));
        if (c.size == 2) b.fx.out16(port, static_cast<u16>(c.written));
        if (c.size == 4) b.fx.out32(port, c.written);
        const u32 got = c.size == 1 ? b.fx.in8(port, true) : c.size == 2 ? b.fx.in16(port, true) : b.fx.in32(port, true);
        EXPECT_EQ(got, c.readBack);
    }
    // Status bits clear where ones are written; only the defined ones exist.
    b.pm->pm1Status = 0x8D31;
    b.fx.out16(kPm, 0x0001);
    EXPECT_EQ(b.fx.in16(kPm), 0x8D30);
    b.fx.out8(kPm + 1, 0x80);
    EXPECT_EQ(b.fx.in16(kPm), 0x0D30);
    // Global status: 4, 6, 7 kept, 3 follows byte 18h, the rest cleared.
    b.pm->globalStatus = 0xFFFF;
    b.fx.out8(kPm + 0x19, 0x00);
    EXPECT_EQ(b.fx.in16(kPm + 0x18), 0x00D8);
    b.fx.out8(kPm + 0x18, 0x00);
    EXPECT_EQ(b.fx.in16(kPm + 0x18), 0x00D0);
    b.fx.out16(kPm + 0x18, 0xFFFF);
    EXPECT_EQ(b.fx.in16(kPm + 0x18), 0x00D8);
    // A wider access than its register fails; a byte at 14h is taken and
    // changes nothing.
    const u32 ones = 0xFFFFFFFF;
    u32 out = 0;
    EXPECT_FALSE(b.pm->WritePm(0x14, 2, &ones));
    EXPECT_TRUE(b.pm->WritePm(0x14, 1, &ones));
    EXPECT_EQ(b.pm->processorLevel2, 0);
    EXPECT_FALSE(b.pm->ReadPm(0x00, 4, &out, false));
    EXPECT_FALSE(b.pm->ReadPm(0x30, 4, &out, false));
    EXPECT_TRUE(b.pm->ReadPm(0x30, 3, &out, false));
}

// The count read at points of the run is the 3579545 Hz ticks since the
// function started, floor(t_ns x 3579545 / 10^9) (100 MHz: 10 ns a cycle),
// over 24 bits; reads and peeks do not move it.
TEST(Piix4Pm, TimerCountsTheTicksOfTheRunsTime) {
    Board b;
    ASSERT_TRUE(b.started);
    b.MapPm(kPm | 1);
    EXPECT_EQ(b.fx.cpu.CountEvents("TIMEREvent"), 0) << "the count needs no event";
    for (const PmTimerRead& r : kPmTimerReads) {
        b.fx.advanceCycles(r.cycle - b.fx.cpu.cycles);
        SCOPED_TRACE(r.cycle);
        EXPECT_EQ(b.fx.in32(kPm + 8, true), r.count);
        EXPECT_EQ(b.fx.in32(kPm + 8), r.count);
        EXPECT_EQ(b.fx.in32(kPm + 8), r.count);
        // Bytes of the count read through narrower accesses too.
        EXPECT_EQ(b.fx.in8(kPm + 0x0A), r.count >> 16);
        EXPECT_EQ(b.fx.in16(kPm + 0x08), r.count & 0xFFFF);
    }
    // A restart counts from 0 again.
    b.fx.Stop();
    ASSERT_TRUE(b.fx.Start());
    b.MapPm(kPm | 1);
    EXPECT_EQ(b.pm->timerEventTag, 2);
    b.fx.advanceCycles(280);
    EXPECT_EQ(b.fx.in32(kPm + 8), 10u);
}

// TMR_STS (PM1 status bit 0) is set as bit 23 of the count changes, from 0
// to 1 at 2^23 ticks (cycle 234348444 at 100 MHz) and from 1 to 0 at 2^24
// (468696888); writing 1 clears it. It is seen however seldom the window is
// read, and a clear written before a change does not hide that change.
TEST(Piix4Pm, TimerOverflowStatusAsBit23Changes) {
    struct Step {
        u64 cycle;
        bool read;    // read the status (else only time passes)
        bool status;  // TMR_STS then
        bool clear;   // then write 1 to it
    };
    const Step steps[] = {
        {1000, true, false, false},
        {234348443, true, false, false},
        {234348444, true, true, true},
        {234348445, true, false, false},
        {468696887, true, false, false},
        {468696888, true, true, true},
        // Unread across the next change (at 3 x 2^23 ticks, 703045332
        // cycles) and read long after: set.
        {703045331, true, false, false},
        {703045332, false, false, false},
        {800000000, true, true, false},
    };
    Board b;
    ASSERT_TRUE(b.started);
    b.MapPm(kPm | 1);
    for (const Step& s : steps) {
        b.fx.advanceCycles(s.cycle - b.fx.cpu.cycles);
        if (!s.read) continue;
        SCOPED_TRACE(s.cycle);
        EXPECT_EQ(b.fx.in16(kPm + 0) & 1, s.status ? 1 : 0);
        if (s.clear) {
            b.fx.out16(kPm + 0, 0x0001);
            EXPECT_EQ(b.fx.in16(kPm + 0) & 1, 0);
        }
    }
}

// A state saved mid-count reads back its count's low 16 bits (the field's
// width) at the load, and counts on from there at the timer's rate: 1000
// cycles after the load are 35 ticks (35.795).
TEST(Piix4Pm, StateSavedMidCountRunsOnFromTheLoad) {
    Bytes saved;
    u32 count = 0;
    {
        Board b;
        ASSERT_TRUE(b.started);
        b.MapPm(kPm | 1);
        // 5 s: 17897725 ticks, 1118FDh in 24 bits.
        b.fx.advanceCycles(500000000);
        count = b.fx.in32(kPm + 8);
        ASSERT_EQ(count, 0x1118FDu);
        saved = b.fx.SaveOwn(b.pm);
    }
    Board fresh;
    ASSERT_TRUE(fresh.started);
    fresh.fx.advanceCycles(777);
    ASSERT_TRUE(fresh.fx.LoadOwn(fresh.pm, saved));
    EXPECT_EQ(fresh.fx.in32(kPm + 8), 0x18FDu);
    fresh.fx.advanceCycles(1000);
    EXPECT_EQ(fresh.fx.in32(kPm + 8), 0x18FDu + 35);
    EXPECT_EQ(fresh.fx.in32(kPm + 8), 0x18FDu + 35);
}

TEST(Piix4Pm, SmbusWindowRegistersOfItsOwn) {
    Board b;
    ASSERT_TRUE(b.started);
    b.MapSmbus(kSm | 1);
    b.fx.out8(kSm + 0x01, 0xFF);
    EXPECT_EQ(b.fx.in8(kSm + 0x01), 0x3D);
    b.fx.out8(kSm + 0x08, 0xFF);
    EXPECT_EQ(b.fx.in8(kSm + 0x08), 0x0F);
    b.fx.out8(kSm + 0x09, 0xFF);
    EXPECT_EQ(b.fx.in8(kSm + 0x09), 0x00);
    b.fx.out16(kSm + 0x0A, 0x1234);
    EXPECT_EQ(b.fx.in16(kSm + 0x0A), 0x1234);
    b.fx.out16(kSm + 0x0C, 0xABCD);
    EXPECT_EQ(b.fx.in16(kSm + 0x0C), 0xABCD);
    EXPECT_EQ(b.fx.in8(kSm + 0x0E), 0xFF);
    u32 out = 0;
    EXPECT_FALSE(b.pm->ReadSmbus(0x08, 2, &out, false));
    EXPECT_FALSE(b.pm->ReadSmbus(0x0B, 2, &out, false));
}

TEST(Piix4Pm, ClockChipWorkaroundRaisesBlOnce) {
    Board b;
    ASSERT_TRUE(b.started);
    b.MapSmbus(kSm | 1);
    u8& bl = reinterpret_cast<u8&>(g_x86.X86Gpr[3]);
    struct Case {
        bool quirk;
        u8 command, address, blBefore, blAfter;
        bool quirkAfter;
    };
    const Case cases[] = {
        {true, 0x00, 0xD2, 0x20, 0x50, false},
        {false, 0x00, 0xD2, 0x20, 0x20, false},
        {true, 0x01, 0xD2, 0x20, 0x20, true},
        {true, 0x00, 0xD3, 0x20, 0x20, true},
        {true, 0x00, 0xD2, 0x60, 0x60, false},
    };
    for (const Case& c : cases) {
        b.pm->clockChipQuirk = c.quirk;
        b.fx.out8(kSm + 3, c.command);
        bl = c.blBefore;
        b.fx.out8(kSm + 4, c.address);
        EXPECT_EQ(bl, c.blAfter);
        EXPECT_EQ(b.pm->clockChipQuirk, c.quirkAfter);
    }
    g_x86.X86Gpr[3] = 0;
}

// ---- saved state ---------------------------------------------------------------------------

Bytes U16(const char* n, u16 v) { return state_bytes::Field(n, 0x01, {u8(v), u8(v >> 8)}); }
Bytes U32(const char* n, u32 v) { return state_bytes::Field(n, 0x03, {u8(v), u8(v >> 8), u8(v >> 16), u8(v >> 24)}); }
Bytes I64(const char* n, i64 v) {
    Bytes b;
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<u8>(static_cast<u64>(v) >> (8 * i)));
    return state_bytes::Field(n, 0x47, b);
}
using state_bytes::BoolField;
using state_bytes::U8Field;

struct Fields {
    u8 tras0 = 10, tras1 = 10;
    u16 pwtam = 0x3456;
    u16 bppwr = 0x4040, bpsmb = 0x5010;
};

Bytes Golden(const Bytes& config, const Fields& f) {
    return state_bytes::Join({
        state_bytes::DeviceBase(), U8Field("VER", 0), state_bytes::BlockField("PCIR", config),
        BoolField("HRAC2", true), U8Field("TRAS0", f.tras0), U8Field("TRAS1", f.tras1), U16("PWSTA", 0x0011),
        U16("PWEBN", 0x0021), U16("PWCAT", 0x0401), U16("PWTAM", f.pwtam), U16("PWSTG", 0x0081),
        U16("PWGEN", 0x0101), U32("PWPCN", 0x0000021E), U8Field("PWL2P", 0x12), U8Field("PWL3P", 0x13),
        U16("PWSGA", 0x00D0), U32("PWSDA", 0x01020304), U16("PWEGA", 0x0011), U32("PWCGL", 0x00010203),
        U32("PWCDL", 0x05060708), U32("PWIGP", 0x00ABCDEF), U32("PWOGP", 0x7FFFBFFF), I64("TEID", 1),
        U8Field("SMSTH", 0x02), U8Field("SMSTS", 0x05), U8Field("SMCNH", 0x48), U8Field("SMCMH", 0x02),
        U8Field("SMARH", 0xA1), U8Field("SMDH0", 0x5A), U8Field("SMDH1", 0x6B), U8Field("SMDBL", 0x7C),
        U8Field("SMCNS", 0x0F), U8Field("SMCSM", 0x09), U16("SMSEL", 0x1234), U16("SMSLD", 0x5678),
        BoolField("SMWDR", true), BoolField("SMBLE", false), U16("BPPWR", f.bppwr), U16("BPSMB", f.bpsmb),
    });
}

TEST(Piix4Pm, SavedStateFieldByField) {
    Bytes config(80, 0);
    Bytes saved;
    {
        Board b;
        ASSERT_TRUE(b.started);
        b.MapPm(0x4041);
        b.MapSmbus(0x5011);
        b.fx.cfgw32(kDev, kFn, 0x44, 0xA1B2C3D4);
        CPiix4PowerManagement& p = *b.pm;
        p.clockChipQuirk = true;
        p.pm1Status = 0x0011;
        p.pm1Enable = 0x0021;
        p.pm1Control = 0x0401;
        p.SetTimerCount(0x123456);
        p.gpStatus = 0x0081;
        p.gpEnable = 0x0101;
        p.processorControl = 0x0000021E;
        p.processorLevel2 = 0x12;
        p.processorLevel3 = 0x13;
        p.globalStatus = 0x00D0;
        p.deviceStatus = 0x01020304;
        p.globalEnable = 0x0011;
        p.globalControl = 0x00010203;
        p.deviceControl = 0x05060708;
        p.gpInput = 0x00ABCDEF;
        p.smbus.hostStatus = 0x02;
        p.slaveStatus = 0x05;
        p.smbus.hostControl = 0x48;
        p.smbus.hostCommand = 0x02;
        p.smbus.hostAddress = 0xA1;
        p.smbus.hostData0 = 0x5A;
        p.smbus.hostData1 = 0x6B;
        p.smbus.blockData = 0x7C;
        p.slaveControl = 0x0F;
        p.shadowCommand = 0x09;
        p.slaveEvent = 0x1234;
        p.slaveData = 0x5678;
        p.smbus.wordReadDone = true;
        p.smbus.blockEnded = false;
        // 40h = 4041h, 44h = A1B2C3D4h, 90h = 5011h in the register image.
        config[0] = 0x41, config[1] = 0x40;
        config[4] = 0xD4, config[5] = 0xC3, config[6] = 0xB2, config[7] = 0xA1;
        config[68] = 0x11, config[69] = 0x50;
        // The timer is saved in 16 bits.
        EXPECT_EQ(b.fx.SaveOwn(b.pm), Golden(config, Fields{}));
        saved = b.fx.SaveOwn(b.pm);
    }
    Board fresh;
    ASSERT_TRUE(fresh.started);
    fresh.MapPm(0x8001);
    // Bad values refuse the whole load; the function stays as it was.
    Fields badStep;
    badStep.tras0 = 12;
    Fields badLeft;
    badLeft.tras1 = 11;
    Fields badPm;
    badPm.bppwr = 0x4001;
    Fields zeroSm;
    zeroSm.bpsmb = 0;
    for (const Fields& f : {badStep, badLeft, badPm, zeroSm}) {
        EXPECT_FALSE(fresh.fx.LoadOwn(fresh.pm, Golden(config, f)));
        EXPECT_EQ(fresh.pm->pmIoBase, 0x8000);
        EXPECT_EQ(fresh.pm->pm1Control, 0x0001);
        EXPECT_EQ(fresh.fx.in16(0x8004), 0x0001);
    }
    ASSERT_TRUE(fresh.fx.LoadOwn(fresh.pm, saved));
    // Bits 16-23 of the timer do not come back; the windows return to the
    // loaded bases and the one placed before is gone.
    EXPECT_EQ(fresh.fx.in32(0x4048), 0x3456u);
    EXPECT_EQ(fresh.pm->pmIoBase, 0x4040);
    EXPECT_EQ(fresh.fx.in16(0x4044), 0x0401);
    EXPECT_EQ(fresh.fx.in16(0x8004), 0xFFFF);
    EXPECT_EQ(fresh.fx.in8(0x5019), 0x09);
    EXPECT_EQ(fresh.fx.SaveOwn(fresh.pm), saved);
    // A state whose step had used 6 of its 10 reads reads 6 on.
    Fields partStep;
    partStep.tras1 = 4;
    ASSERT_TRUE(fresh.fx.LoadOwn(fresh.pm, Golden(config, partStep)));
    EXPECT_EQ(fresh.fx.in32(0x4048), 0x345Cu);
    EXPECT_EQ(fresh.fx.SaveOwn(fresh.pm), Golden(config, partStep)) << "saved as loaded";
    // FFFFh loads as no window.
    Fields none;
    none.bppwr = 0xFFFF;
    ASSERT_TRUE(fresh.fx.LoadOwn(fresh.pm, Golden(config, none)));
    EXPECT_EQ(fresh.fx.in16(0x4044), 0xFFFF);
}

}  // namespace

namespace {

TEST(Piix4Pm, BoardWithPowerManagementAddsTheFunctionAndSegment) {
    // Variant 3: the 440FX functions keep 0, the two new ones carry 3.
    emu::CChipset440FxPm board(3);
    auto* isa = dynamic_cast<emu::CPiixIsaBridge*>(board.isaBridge);
    ASSERT_NE(isa, nullptr);
    EXPECT_STREQ(board.hostBridge->GetName().c_str(), "PCSB71I4FX0");
    EXPECT_EQ(isa->deviceNumber, 7);
    auto* pm = dynamic_cast<CPiix4PowerManagement*>(isa->FindChild("ACSB71I4FX3"));
    ASSERT_NE(pm, nullptr);
    EXPECT_EQ(board.GetPowerManagement(), pm);
    EXPECT_EQ(pm->functionNumber, 3);
    auto* segment = dynamic_cast<emu::CSmbus*>(pm->FindChild("SMSB71I4FX3"));
    ASSERT_NE(segment, nullptr);
    EXPECT_EQ(pm->segment, segment);
    EXPECT_EQ(pm->smbus.segment, segment);
    // No SPD EEPROMs on this board.
    for (u32 address = 0; address < 256; ++address) EXPECT_EQ(segment->GetSlave(address), nullptr);
    // The firmware choice enables the function.
    board.SetBoardOption3(0);
    EXPECT_FALSE(pm->IsEnabled());
    board.SetBoardOption3(1);
    EXPECT_TRUE(pm->IsEnabled());
}

}  // namespace

namespace {

TEST(Piix4Pm, MenuKindSevenAddsNothing) {
    // Kind 7 adds nothing; kind 9 (debug) adds the device base's entries.
    CPiix4PowerManagement pm;
    common::CMenuItem seven, nine;
    pm.BuildMenu(&seven, 7);
    pm.BuildMenu(&nine, 9);
    EXPECT_EQ(seven.GetChildCount(), 0);
    emu::CDevice plain;
    common::CMenuItem base;
    plain.BuildMenu(&base, 9);
    EXPECT_EQ(nine.GetChildCount(), base.GetChildCount());
}

}  // namespace

namespace {

TEST(Piix4Pm, EveryGuestCycleKeepsItsRule) {
    Board b;
    ASSERT_TRUE(b.started);
    b.MapPm(kPm | 1);
    b.MapSmbus(kSm | 1);
    auto* spd = new emu::CSpdEeprom;
    ASSERT_TRUE(b.segment->AttachDevice(0x7F, spd, "SPD"));
    // All ones everywhere, every width: configuration space but the two base
    // registers, then both windows.
    for (int size : {1, 2, 4}) {
        for (int offset = 0; offset < 0x100; offset += size) {
            if ((offset >= 0x40 && offset < 0x44) || (offset >= 0x90 && offset < 0x94)) continue;
            b.fx.cfgw(kDev, kFn, offset, size, 0xFFFFFFFF);
            b.fx.cfg(kDev, kFn, offset, size);
        }
        for (u32 first : {u32(kPm), u32(kSm)}) {
            const u32 ports = first == kPm ? CPiix4PowerManagement::kPmPorts : CPiix4PowerManagement::kSmbusPorts;
            for (u32 port = first; port < first + ports; port += size) {
                if (size == 1) b.fx.out8(port, 0xFF), b.fx.in8(port);
                if (size == 2) b.fx.out16(port, 0xFFFF), b.fx.in16(port);
                if (size == 4) b.fx.out32(port, 0xFFFFFFFF), b.fx.in32(port);
            }
        }
    }
    EXPECT_EQ(b.pm->pmIoBase, kPm);
    EXPECT_EQ(b.pm->smbusIoBase, kSm);
    EXPECT_EQ(b.fx.cfg32(kDev, kFn, 0x00), 0x71138086u);
    EXPECT_EQ(b.fx.in16(kPm + 0x02), 0x0521);
    EXPECT_EQ(b.fx.in8(kSm + 0x08), 0x0F);
    // A base register written in pieces moves the window as its bytes say.
    b.fx.cfgw8(kDev, kFn, 0x41, 0xFF);
    EXPECT_EQ(b.pm->pmIoBase, 0xFF00);
    b.fx.cfgw8(kDev, kFn, 0x42, 0xFF);
    EXPECT_EQ(b.pm->pmIoBase, 0xFF00);
    EXPECT_EQ(b.fx.in16(0xFF02), 0x0521);
}

}  // namespace
