// The 440LX and 440BX host bridges at device 0 of the fixture machine: their
// register tables, header rules, AGP register block, board ports and the
// register records with the AGP section between the 440LX and 440BX parts.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "machine/host_bridge_440bx.h"
#include "machine/host_bridge_440lx.h"
#include "tests/framework/state_bytes.h"
#include "tests/machine/pci_fixture.h"

namespace {

using emu::CNorthBridge430Fx;
using pci_fixture::Bytes;
using pci_fixture::CTestMachine;
using namespace state_bytes;

enum class Kind { k440Lx, k440Bx };

const char* Name(Kind kind) { return kind == Kind::k440Lx ? "440LX" : "440BX"; }

// A bridge of the kind at device 0, named "NB".
struct Bridge : pci_fixture::CFunctionAtZero<CNorthBridge430Fx> {
    // The factory picks the concrete class, while the fixture knows the device only as the common
    // base CNorthBridge430Fx. A test that needs a 440BX member has to cast b.device.
    explicit Bridge(Kind kind)
        : CFunctionAtZero(
              [kind]() -> CNorthBridge430Fx* {
                  if (kind == Kind::k440Lx) return new emu::CNorthBridge440Lx;
                  return new emu::CNorthBridge440Bx;
              },
              "NB") {}
};

// Each identity is read from a started bridge without a write before it. The IDs hold the device
// in the upper half and vendor 8086h in the lower. Both status values have bit 4 set, which
// announces a capability list, and the pointer at 34h leads to A0h, where the AGP block begins.
TEST(HostBridge440, HeadersCarryEachBridgesIdentity) {
    struct Case {
        Kind kind;
        u32 ids;
        u8 revision;
        u16 status;
        const char* name;
    };
    const Case cases[] = {
        {Kind::k440Lx, 0x71808086, 0x03, 0x0290, "NBLX43I"},
        {Kind::k440Bx, 0x71908086, 0x02, 0x0210, "NBBX43I"},
    };
    for (const Case& c : cases) {
        {
            // The fixture names its bridge "NB", so the name a bridge gives itself has to be read
            // from one built outside the fixture.
            std::unique_ptr<CNorthBridge430Fx> bare;
            if (c.kind == Kind::k440Lx) bare = std::make_unique<emu::CNorthBridge440Lx>();
            else bare = std::make_unique<emu::CNorthBridge440Bx>();
            EXPECT_STREQ(bare->GetName().c_str(), c.name);
        }
        Bridge b(c.kind);
        EXPECT_EQ(b.Read(0x00, 4), c.ids) << Name(c.kind);
        EXPECT_EQ(b.Read(0x04, 2), 0x0006u) << Name(c.kind);
        EXPECT_EQ(b.Read(0x06, 2), c.status) << Name(c.kind);
        // The revision is the low byte and the class code 060000h (host bridge) lies above it, so
        // the 440LX reads 06000003h.
        EXPECT_EQ(b.Read(0x08, 4), 0x06000000u | c.revision) << Name(c.kind);
        EXPECT_EQ(b.Read(0x34, 1), 0xA0u) << Name(c.kind);
    }
}

// Each row makes at most one write and then reads the same register at the same width. The
// expected value therefore shows which bits take the write and which are forced. On the 440BX, FFh
// at 57h reads 3Fh because bits 6 and 7 stay clear, and 00h at 50h reads 04h because bit 2 stays
// set.
TEST(HostBridge440, ChipsetRegistersFollowTheirWriteRules) {
    struct Case {
        Kind kind;
        int reg;
        int size;
        i64 value;  // -1: no write
        u32 expected;
    };
    // The value is 64 bits wide so that -1 stays apart from a written FFFFFFFFh; in a u32 the two
    // would be the same and the all-ones rows would skip their write.
    const i64 kNone = -1;
    const Kind LX = Kind::k440Lx, BX = Kind::k440Bx;
    const Case cases[] = {
        // 440LX own registers.
        {LX, 0x50, 2, 0xFFFF, 0xFFE0},
        {LX, 0x52, 1, kNone, 0xFF},
        {LX, 0x52, 1, 0x00, 0xFF},
        {LX, 0x53, 1, kNone, 0x83},
        {LX, 0x53, 1, 0xFF, 0x60},
        {LX, 0x54, 1, 0x00, 0xFF},
        {LX, 0x58, 1, 0xFF, 0xFF},
        {LX, 0x6A, 2, 0xFFFF, 0x00EF},
        {LX, 0x6C, 4, kNone, 0x55555555},
        {LX, 0x6C, 4, 0x12345678, 0x12345678},
        {LX, 0x71, 1, 0x00, 0xFF},
        {LX, 0x92, 1, 0xFF, 0x00},
        {LX, 0x93, 1, 0xFF, 0x0E},
        // Inherited registers with the values this model shows.
        {LX, 0x4F, 1, 0x00, 0xFF},
        {LX, 0x55, 2, 0xFFFF, 0xFFFF},
        {LX, 0x57, 1, 0xFF, 0x37},
        {LX, 0x60, 1, kNone, 0x02},
        {LX, 0x67, 1, 0xFF, 0xFF},
        {LX, 0x68, 1, 0xFF, 0xC0},
        {LX, 0x70, 1, 0xFF, 0xF8},
        {LX, 0x72, 1, 0xFF, 0x7F},
        {LX, 0x90, 1, 0xFF, 0xFB},
        {LX, 0x91, 1, 0xFF, 0xFF},
        // 440BX.
        {BX, 0x50, 1, 0x00, 0x04},
        {BX, 0x50, 4, 0xFFFFFFFF, 0xFF07BFEC},
        {BX, 0x56, 1, 0xFF, 0xFF},
        {BX, 0x55, 1, 0x00, 0xFF},
        {BX, 0x57, 1, 0xFF, 0x3F},
        {BX, 0x58, 1, kNone, 0x03},
        {BX, 0x58, 1, 0xFF, 0x03},
        {BX, 0x69, 4, 0xFFFFFFFF, 0xFFFFFFFF},
        // A dword at 6Ch crosses 69h-6Eh and is split: 6Fh is the 440LX's.
        {BX, 0x6C, 4, kNone, 0x55000000},
        {BX, 0x70, 1, 0x00, 0xFF},
        {BX, 0x71, 1, 0x00, 0x1F},
        {BX, 0x72, 1, 0x00, 0x02},
        {BX, 0x72, 1, 0xFF, 0x7A},
        {BX, 0x73, 1, 0x00, 0x38},
        {BX, 0x74, 2, 0xFFFF, 0xFFFF},
        {BX, 0x76, 2, 0xFFFF, 0x03FF},
        {BX, 0x78, 2, 0xFFFF, 0xFF0F},
        {BX, 0x7A, 1, 0xFF, 0xF5},
        {BX, 0x7B, 1, kNone, 0x38},
        {BX, 0x7C, 1, kNone, 0x00},
        {BX, 0x7B, 1, 0xFF, 0xFF},
        {BX, 0x7C, 1, 0xFF, 0x1F},
        {BX, 0x80, 4, 0xFFFFFFFF, 0xFFFFF003},
        {BX, 0x90, 1, kNone, 0x80},
        {BX, 0x92, 1, 0xFF, 0x00},
        {BX, 0x93, 1, 0x00, 0xFF},
        {BX, 0x94, 4, 0x00000000, 0x00006104},
        {BX, 0x98, 2, 0x0000, 0x0500},
        // C8h and C9h are bytes: the dword is split.
        {BX, 0xC8, 4, kNone, 0x00000C18},
        {BX, 0xCA, 1, 0xFF, 0xFF},
        {BX, 0xD4, 4, 0xFFFFFFFF, 0xFFFFFFFF},
        {BX, 0xE0, 4, 0xFFFFFFFF, 0xFFFFFFFF},
        {BX, 0xE4, 4, 0xFFFFFFFF, 0x80003FFF},
        {BX, 0xE8, 4, 0xFFFFFFFF, 0xFFFFFFFF},
        {BX, 0xEC, 4, 0xFFFFFFFF, 0x00003FFF},
        {BX, 0xF0, 2, 0xFFFF, 0x03C0},
        {BX, 0xF3, 1, 0x00, 0xF8},
        {BX, 0xF8, 4, 0x00000000, 0x00000F20},
        // Header rules.
        {LX, 0x04, 2, 0xFFFF, 0x0146},
        {BX, 0x04, 2, 0x0000, 0x0006},
        {LX, 0x06, 2, 0xFFFF, 0x0290},
        {BX, 0x06, 2, 0xFFFF, 0x0210},
        {LX, 0x0F, 1, 0xFF, 0x00},
        {LX, 0x2C, 4, 0x12345678, 0x00000000},
        {BX, 0x2C, 4, 0x12345678, 0x12345678},
        {LX, 0x34, 1, 0x00, 0xA0},
    };
    for (const Case& c : cases) {
        // A new bridge for each row keeps one row's write out of the next, so rows without a write
        // see reset values whatever the order of the table.
        Bridge b(c.kind);
        if (c.value != kNone) b.Write(c.reg, c.size, static_cast<u32>(c.value));
        EXPECT_EQ(b.Read(c.reg, c.size), c.expected) << Name(c.kind) << " " << std::hex << c.reg;
    }
}

// Direct reports whether a single access of that width is accepted, where Read can split one that
// crosses a register's end. On the 440BX, 69h-6Eh is one register: two bytes at 6Dh end at 6Eh and
// pass, but two bytes at 6Eh would reach 6Fh and are refused.
TEST(HostBridge440, RegisterWidthsRefuseAccessesThatCrossTheirEnd) {
    struct Case {
        Kind kind;
        int reg;
        int size;
        bool ok;
    };
    const Case cases[] = {
        {Kind::k440Bx, 0x55, 2, false}, {Kind::k440Bx, 0x56, 1, true}, {Kind::k440Lx, 0x60, 2, false},
        {Kind::k440Bx, 0x6D, 2, true},  {Kind::k440Bx, 0x6E, 2, false}, {Kind::k440Bx, 0xD6, 2, true},
        {Kind::k440Bx, 0xD7, 2, false}, {Kind::k440Lx, 0xB4, 2, false}, {Kind::k440Lx, 0xAC, 4, false},
        {Kind::k440Lx, 0xA2, 2, true},  {Kind::k440Lx, 0x12, 4, false}, {Kind::k440Lx, 0xB5, 1, true},
    };
    for (const Case& c : cases) {
        Bridge b(c.kind);
        u32 value = 0;
        EXPECT_EQ(b.Direct(c.reg, c.size, &value), c.ok) << Name(c.kind) << " " << std::hex << c.reg;
    }
}

// Uses the 440BX because its 2Ch keeps what is written, while the 440LX reads zero there. Writes
// to the command register and the base address must not put the IDs back to their reset value.
TEST(HostBridge440, SubsystemIdsSurviveLaterHeaderWrites) {
    Bridge b(Kind::k440Bx);
    b.Write(0x2C, 4, 0x80861234);
    b.Write(0x04, 2, 0xFFFF);
    b.Write(0x10, 4, 0xFFFFFFFF);
    EXPECT_EQ(b.Read(0x2C, 4), 0x80861234u);
}

TEST(HostBridge440, Bit1Of7AhHidesTheCapabilityListBit) {
    Bridge b(Kind::k440Bx);
    // The cast holds because the bridge was built with Kind::k440Bx; regs440Bx is reached directly
    // because a guest write cannot set bit 1 of 7Ah.
    auto* bx = static_cast<emu::CNorthBridge440Bx*>(b.device);
    // Bits 1 and 3 of 7Ah keep their value against guest writes.
    b.Write(0x7A, 1, 0x0A);
    EXPECT_EQ(b.Read(0x7A, 1), 0x00u);
    // The written zero is not kept. The write makes the bridge settle its status again, and with
    // bit 1 of 7Ah clear the capability bit 4 is present: 0210h.
    b.Write(0x06, 2, 0x0000);
    EXPECT_EQ(b.Read(0x06, 2), 0x0210u);
    // As a loaded register file can hold it.
    bx->regs440Bx[24] = 0x02;
    // Byte 24 of the array is 7Ah. Writing 00h leaves the planted bit 1 standing, so the next
    // status write gives 0200h, which is 0210h without bit 4.
    b.Write(0x7A, 1, 0x00);
    EXPECT_EQ(b.Read(0x7A, 1), 0x02u);
    b.Write(0x06, 2, 0x0000);
    EXPECT_EQ(b.Read(0x06, 2), 0x0200u);
}

TEST(HostBridge440, TheAgpBlockAnswersAtItsOffsets) {
    struct Case {
        int reg;
        int size;
        i64 value;
        u32 expected;
    };
    const i64 kNone = -1;
    const Case cases[] = {
        {0x10, 4, kNone, 0x00000008},
        {0x10, 4, 0xFFFFFFFF, 0xFFC00008},
        {0x10, 4, 0x00000000, 0x00000008},
        {0xA0, 4, kNone, 0x00100002},
        {0xA4, 4, 0x00000000, 0x1F000203},
        {0xA0, 4, 0xFFFFFFFF, 0x00100002},
        {0xA8, 4, 0xFFFFFFFF, 0x000003C7},
        {0xB0, 4, 0xFFFFFFFF, 0x0000A0FF},
        {0xB4, 1, 0xFF, 0x3F},
        {0xB8, 4, 0xFFFFFFFF, 0xFFFFF000},
        {0xBC, 1, 0xFF, 0xF8},
        {0xBD, 1, 0xFF, 0xF8},
        // Not in the block: the bridge's other registers, here none.
        {0xB5, 1, 0xFF, 0x00},
        {0xAC, 4, 0xFFFFFFFF, 0x00000000},
    };
    // The rows name no bridge, since both must answer alike. For the aperture base at 10h,
    // FFFFFFFFh reads FFC00008h: bits 22-31 take the write, so the base moves in steps of 4 MB,
    // and bit 3 stays set even when zero is written.
    for (Kind kind : {Kind::k440Lx, Kind::k440Bx}) {
        for (const Case& c : cases) {
            Bridge b(kind);
            if (c.value != kNone) b.Write(c.reg, c.size, static_cast<u32>(c.value));
            EXPECT_EQ(b.Read(c.reg, c.size), c.expected) << Name(kind) << " " << std::hex << c.reg;
        }
    }
}

TEST(HostBridge440, BoardPortsAnswerWhileTheBridgeRuns) {
    struct Case {
        Kind kind;
        u32 port;
        u32 value;
    };
    const Case cases[] = {
        {Kind::k440Lx, 0x5000, 0x00}, {Kind::k440Lx, 0xE405, 0xFF}, {Kind::k440Bx, 0x5000, 0x00},
        {Kind::k440Bx, 0xE405, 0x0C}, {Kind::k440Bx, 0xE805, 0x0C},
    };
    for (const Case& c : cases) {
        Bridge b(c.kind);
        EXPECT_EQ(b.m->In(c.port, 1), c.value) << Name(c.kind) << " " << std::hex << c.port;
        // 55h differs from every expected value in the table, so the second read shows that the
        // write was not stored.
        b.m->Out(c.port, 1, 0x55);
        EXPECT_EQ(b.m->In(c.port, 1), c.value) << Name(c.kind) << " " << std::hex << c.port;
        b.device->Stop();
        EXPECT_EQ(b.m->In(c.port, 1), 0xFFu) << Name(c.kind) << " " << std::hex << c.port;
    }
}

TEST(HostBridge440, StopLeavesAnotherDevicesPortAlone) {
    Bridge b(Kind::k440Bx);
    // Only the address matters: it marks the handler as belonging to someone other than the
    // bridge. The handler ignores it and answers 5Ah.
    static int other = 0;
    auto read = [](void*, u32, u32, void* buffer, bool) {
        *static_cast<u8*>(buffer) = 0x5A;
        return true;
    };
    ASSERT_TRUE(b.m->GetPortSpace()->SetReadHandler(0xE805, &other, read));
    // Stop may release only the ports that are still the bridge's own. E805h was taken over and
    // keeps answering 5Ah, while E405h falls back to FFh.
    b.device->Stop();
    EXPECT_EQ(b.m->In(0xE805, 1), 0x5Au);
    EXPECT_EQ(b.m->In(0xE405, 1), 0xFFu);
}

// ---- records -----------------------------------------------------------------

Bytes Level(const Bytes& pcir) { return Join({U8Field("VER", 0), BlockField("PCIR", pcir)}); }

// Takes the bytes by value, so the shared reset constants stay unchanged. An index is a position
// in the saved block, not a register number: 6Fh is byte 11 of the 440LX block.
Bytes With(Bytes bytes, std::initializer_list<std::pair<int, u8>> changes) {
    for (const auto& [index, value] : changes) bytes[static_cast<size_t>(index)] = value;
    return bytes;
}

// Reset blocks of the three inherited levels, in the order a record holds them: 18, 14 and 14
// bytes. The position of each byte is part of the record layout.
const Bytes k430FxReset = {0x00, 0x02, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x02, 0x02, 0x02, 0x02, 0x00, 0x02};
const Bytes k430HxReset = {0x00, 0x00, 0x00, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x00, 0x00, 0x00};
const Bytes k440FxReset = {0x04, 0x02, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x01, 0x10, 0x00, 0x00, 0x10, 0x00};
// 50h-51h, 53h, 58h, 6Ah-6Bh, 2 spare, 6Ch-6Fh, 92h, 93h, 2 spare.
const Bytes k440LxReset = {0x00, 0x00, 0x83, 0x00, 0x00, 0x00, 0x00, 0x00,
                           0x55, 0x55, 0x55, 0x55, 0x00, 0x00, 0x00, 0x00};

// The 440BX part packs its registers, so positions do not follow register numbers evenly: byte 16
// is 71h but byte 17 is 73h. Wider registers are stored low byte first, so 00006104h at 94h
// becomes 04h in byte 36 and 61h in byte 37.
Bytes BxReset() {
    Bytes b(96, 0);
    b[0] = 0x04;                 // 50h
    b[5] = 0x03;                 // 58h
    b[16] = 0x1F;                // 71h
    b[17] = 0x38;                // 73h
    b[26] = 0x38;                // 7Bh
    b[32] = 0x80;                // 90h
    b[36] = 0x04, b[37] = 0x61;  // 94h-97h
    b[41] = 0x05;                // 98h-99h
    b[42] = 0x18;                // C8h
    b[43] = 0x0C;                // C9h
    b[81] = 0xF8;                // F3h
    b[88] = 0x20, b[89] = 0x0F;  // F8h-FBh
    return b;
}

// Aperture base, capability, status, command, control, size and spares,
// GART base, the two timers and spares.
Bytes AgpReset() {
    // Dwords are stored low byte first. The capability 00100002h gives 02h in byte 4 and 10h in
    // byte 6; the status 1F000203h gives 03h, 02h and 1Fh in bytes 8, 9 and 11.
    Bytes b(32, 0);
    b[0] = 0x08;
    b[4] = 0x02, b[6] = 0x10;
    b[8] = 0x03, b[9] = 0x02, b[11] = 0x1F;
    return b;
}

// Unlike a level, the AGP part is wrapped in its own begin and end marks. The version can be
// chosen so that a test can build a record that must be refused.
Bytes AgpSection(const Bytes& block, u8 version = 0) {
    return Join({Begin("_AGPR"), U8Field("VER", version), BlockField("AGPR", block), End("_AGPR")});
}

// A record is the device base followed by one level per bridge generation, oldest first, with the
// AGP section right behind the 440LX level. Loading depends on that order, so a change to it
// breaks existing records.
TEST(HostBridge440, RecordsHoldFiveLevelsWithTheAgpSectionAfterThe440Lx) {
    {
        Bridge bx(Kind::k440Bx);
        bx.Write(0x7A, 1, 0xFF);
        // Only the writable bits are saved: 80003FFFh, low byte first, becomes FFh, 3Fh, 00h, 80h
        // in bytes 60-63 of the 440BX level.
        bx.Write(0xE4, 4, 0xFFFFFFFF);
        bx.Write(0xA8, 4, 0xFFFFFFFF);
        // 6Fh belongs to the 440LX level even on a 440BX, so AAh turns up there as byte 11. The
        // write to 72h that follows changes no saved byte.
        bx.Write(0x6F, 1, 0xAA);
        bx.Write(0x72, 1, 0x00);
        const Bytes expected = Join({
            DeviceBase(),
            Level(k430FxReset),
            Level(k430HxReset),
            Level(k440FxReset),
            Level(With(k440LxReset, {{11, 0xAA}})),
            AgpSection(With(AgpReset(), {{12, 0xC7}, {13, 0x03}})),
            Level(With(BxReset(), {{24, 0xF5}, {60, 0xFF}, {61, 0x3F}, {62, 0x00}, {63, 0x80}})),
        });
        EXPECT_EQ(pci_fixture::SaveObject(*bx.device), expected);
    }
    // A 440LX record ends with the AGP section, as no 440BX level follows it.
    Bridge lx(Kind::k440Lx);
    EXPECT_EQ(pci_fixture::SaveObject(*lx.device),
              Join({DeviceBase(), Level(k430FxReset), Level(k430HxReset), Level(k440FxReset), Level(k440LxReset),
                    AgpSection(AgpReset())}));
}

TEST(HostBridge440, ASavedBridgeLoadsIntoAFreshMachineAndSavesTheSameBytes) {
    Bytes saved;
    {
        Bridge b(Kind::k440Bx);
        // The writes cover the AGP block (10h and B4h) as well as registers outside it, so both
        // kinds of section have to carry values other than their reset ones.
        b.Write(0x10, 4, 0xE0000000);
        b.Write(0xB4, 1, 0x3C);
        b.Write(0x5A, 1, 0x33);
        b.Write(0xD0, 4, 0xCAFEF00D);
        b.Write(0x74, 2, 0x1234);
        saved = pci_fixture::SaveObject(*b.device);
    }
    Bridge fresh(Kind::k440Bx);
    ASSERT_TRUE(pci_fixture::LoadObject(*fresh.device, saved));
    // Equal bytes cover the whole state, including 74h, which is not read below. The reads then
    // show that the registers answer from the loaded values; the base gains its fixed bit 3 and
    // reads E0000008h.
    EXPECT_EQ(pci_fixture::SaveObject(*fresh.device), saved);
    EXPECT_EQ(fresh.Read(0x10, 4), 0xE0000008u);
    EXPECT_EQ(fresh.Read(0xB4, 1), 0x3Cu);
    EXPECT_EQ(fresh.Read(0xD0, 4), 0xCAFEF00Du);
    EXPECT_EQ(fresh.Read(0x5A, 1), 0x33u);
}

TEST(HostBridge440, AMalformedAgpSectionIsRefusedWhole) {
    Bridge b(Kind::k440Bx);
    const Bytes before = pci_fixture::SaveObject(*b.device);
    // This level and the AGP block below each differ from the reset state in one byte. If a load
    // stored the 440LX part before it rejected what follows, the next save would show E0h in that
    // byte.
    const Bytes lx = With(k440LxReset, {{0, 0xE0}});
    const Bytes agp = With(AgpReset(), {{3, 0xE0}});
    struct Case {
        const char* name;
        Bytes record;
    };
    const Case cases[] = {
        {"AGP version 1", Join({DeviceBase(), Level(k430FxReset), Level(k430HxReset), Level(k440FxReset), Level(lx),
                                AgpSection(agp, 1), Level(BxReset())})},
        {"31-byte block", Join({DeviceBase(), Level(k430FxReset), Level(k430HxReset), Level(k440FxReset), Level(lx),
                                AgpSection(Bytes(31, 0)), Level(BxReset())})},
        {"no AGP section", Join({DeviceBase(), Level(k430FxReset), Level(k430HxReset), Level(k440FxReset), Level(lx),
                                 Level(BxReset())})},
        {"AGP after the 440BX part", Join({DeviceBase(), Level(k430FxReset), Level(k430HxReset),
                                           Level(k440FxReset), Level(lx), Level(BxReset()), AgpSection(agp)})},
    };
    // One bridge serves all the cases, so each refusal must leave it as it was: the comparison is
    // with the bytes saved before the first load.
    for (const Case& c : cases) {
        EXPECT_FALSE(pci_fixture::LoadObject(*b.device, c.record)) << c.name;
        EXPECT_EQ(pci_fixture::SaveObject(*b.device), before) << c.name;
    }
}

}  // namespace
