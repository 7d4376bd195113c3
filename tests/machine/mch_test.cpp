// Memory controller hubs at device 0 of the fixture machine (the 845 on SDR
// and DDR boards, the i865), the i865's overflow device and the 9xx hub:
// register rules, AGP block, shadow and SMRAM, the register windows and
// their records.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/memory_map.h"
#include "machine/mch.h"
#include "tests/framework/state_bytes.h"
#include "tests/machine/pci_fixture.h"

namespace {

using pci_fixture::Bytes;
using pci_fixture::CTestMachine;
using namespace state_bytes;

// A hub at device 0, named "HUB".
template <typename Device>
struct Hub : pci_fixture::CFunctionAtZero<Device> {
    // The factory lets a test hold a derived board through its base type, as Hub<CNorthBridge845>
    // does for the i865. The default builds a plain Device, so a type without a default
    // constructor needs a factory passed in.
    explicit Hub(std::function<Device*()> make = [] { return new Device; })
        : pci_fixture::CFunctionAtZero<Device>(std::move(make), "HUB") {}
};

// Picks the class Make845 builds. The 865 belongs here because its class converts to
// CNorthBridge845*, so the same tests can run on it.
enum class Kind { kSdr, kDdr, k865 };

// Any kind other than kSdr and kDdr ends up as the i865, so a new enumerator needs its own line
// here and in Name.
emu::CNorthBridge845* Make845(Kind kind) {
    if (kind == Kind::kSdr) return new emu::CNorthBridge845Sdr;
    if (kind == Kind::kDdr) return new emu::CNorthBridge845Ddr;
    return new emu::CNorthBridgeI865;
}

const char* Name(Kind kind) { return kind == Kind::kSdr ? "845 SDR" : kind == Kind::kDdr ? "845 DDR" : "865"; }

// Each row optionally writes one register, then reads it back at the same offset and size. The
// expected value thus shows which bits stick: FFFFh written to 04h of the SDR board reads back
// 0106h, and 00000000h written to E4h leaves 0104A009h.
TEST(Mch, HubRegistersFollowTheirRulesByBoard) {
    struct Case {
        Kind kind;
        int reg;
        int size;
        i64 value;  // -1: no write
        u32 expected;
    };
    // The value field is 64 bits wide so that -1 stays distinct from a written FFFFFFFFh, which is
    // held as 4294967295.
    const i64 kNone = -1;
    const Kind S = Kind::kSdr, D = Kind::kDdr, I = Kind::k865;
    // Paired rows separate fixed bits from writable ones. At 9Dh, writing 00h gives 02h, so bit 1
    // is stuck at one; writing BFh gives 3Ah, so bits 0, 2 and 7 do not take a one.
    const Case cases[] = {
        // Identity.
        {S, 0x00, 4, kNone, 0x1A308086},
        {D, 0x08, 4, kNone, 0x06000004},
        {I, 0x00, 4, kNone, 0x25708086},
        {I, 0x08, 1, kNone, 0x02},
        {S, 0x06, 2, kNone, 0x0090},
        {S, 0x34, 1, kNone, 0xE4},
        {S, 0x04, 2, 0xFFFF, 0x0106},
        {S, 0x06, 2, 0xFFFF, 0x0090},
        // The subsystem ids take one write.
        {S, 0x2C, 4, 0x12345678, 0x12345678},
        // 845 registers.
        {S, 0x51, 1, 0xFF, 0x02},
        {S, 0x60, 4, 0x12345678, 0x12345678},
        {S, 0x78, 4, kNone, 0x00000010},
        {S, 0x78, 4, 0xFFFFFFFF, 0x00070635},
        {S, 0x7C, 4, kNone, 0x00000000},
        {D, 0x7C, 4, kNone, 0x00000001},
        {D, 0x7C, 1, 0x01, 0x00},
        {D, 0x7C, 4, 0xFFFFFFFF, 0xFF3007F0},
        {S, 0x86, 1, 0xFF, 0x00},
        {S, 0x8C, 4, 0xFFFFFFFF, 0x00000000},
        {S, 0x90, 4, 0x33221130, 0x33221130},
        {S, 0x97, 1, 0xFF, 0x80},
        {S, 0x9D, 1, 0x00, 0x02},
        {S, 0x9D, 1, 0xBF, 0x3A},
        {S, 0x9E, 1, 0x00, 0x38},
        {S, 0x9E, 1, 0xFF, 0xBF},
        {S, 0xC4, 2, kNone, 0x0100},
        {I, 0xC4, 2, kNone, 0x0400},
        {S, 0xC4, 2, 0xFFFF, 0xFFF0},
        {S, 0xC6, 2, 0xFFFF, 0x0C36},
        {D, 0xC6, 2, 0xFFFF, 0xEC3F},
        {I, 0xC6, 2, 0xFFFF, 0xEC37},
        {S, 0xC8, 2, 0xFFFF, 0x0000},
        {S, 0xCA, 2, 0xFFFF, 0x027F},
        {S, 0xCC, 2, 0xFFFF, 0x0003},
        {S, 0xDE, 2, 0xFFFF, 0xFFFF},
        {S, 0xE4, 4, 0x00000000, 0x0104A009},
        {D, 0xE4, 4, kNone, 0xA104A009},
        {I, 0xE4, 4, kNone, 0x0106A009},
        // The 865's own registers and the 845 registers it lacks.
        {I, 0x53, 1, 0xFF, 0x01},
        {I, 0x60, 1, 0xFF, 0x10},
        {I, 0x70, 1, 0xFF, 0x00},
        {I, 0x78, 1, kNone, 0x00},
        {I, 0xCC, 1, 0xFF, 0x00},
        {S, 0x53, 1, 0xFF, 0x00},
        // AGP block by board.
        {S, 0xA0, 4, kNone, 0x00200002},
        {S, 0xA4, 4, kNone, 0x1F000216},
        {I, 0xA0, 4, kNone, 0x00300002},
        {I, 0xA4, 4, kNone, 0x1F004217},
        {S, 0xA8, 4, 0xFFFFFFFF, 0x000003F7},
        {I, 0xA8, 4, 0xFFFFFFFF, 0x000003F7},
        {S, 0xB0, 4, 0xFFFF, 0x000023FF},
        {D, 0xB0, 4, 0xFFFF, 0x0000A0FF},
        {S, 0x10, 4, 0xFFFFFFFF, 0xFFC00008},
        {S, 0xB8, 4, 0xFFFFFFFF, 0x1FFFF000},
    };
    for (const Case& c : cases) {
        // A new hub for each row keeps rows independent; a write-once register or a lock bit set
        // by one row cannot change the result of the next.
        Hub<emu::CNorthBridge845> h([&] { return Make845(c.kind); });
        if (c.value != kNone) h.Write(c.reg, c.size, static_cast<u32>(c.value));
        EXPECT_EQ(h.Read(c.reg, c.size), c.expected) << Name(c.kind) << " " << std::hex << c.reg;
    }
}

// The permitted size depends on the offset and the board. A dword at 64h fits, but at 66h it would
// run to 69h and is refused; 70h takes a word on the SDR board and just a byte on the 865.
TEST(Mch, AccessesMustEndInsideTheirRegister) {
    struct Case {
        Kind kind;
        int reg;
        int size;
        bool ok;
    };
    const Case cases[] = {
        {Kind::kSdr, 0x90, 4, true},  {Kind::kSdr, 0x94, 4, false}, {Kind::kSdr, 0x94, 2, true},
        {Kind::kSdr, 0x70, 2, true},  {Kind::k865, 0x70, 1, true},  {Kind::k865, 0x70, 2, false},
        {Kind::kSdr, 0x64, 4, true},  {Kind::kSdr, 0x66, 4, false}, {Kind::k865, 0x60, 2, false},
    };
    for (const Case& c : cases) {
        Hub<emu::CNorthBridge845> h([&] { return Make845(c.kind); });
        EXPECT_EQ(h.Direct(c.reg, c.size), c.ok) << Name(c.kind) << " " << std::hex << c.reg;
    }
}

TEST(Mch, PamAt90hShadowsAndSmramAt9DhOpens) {
    Hub<emu::CNorthBridge845> h([] { return Make845(Kind::kDdr); });
    // The test bytes go straight into RAM, past the memory map, so the mapped reads below show
    // whether RAM is what answers.
    u8* ram = emu::g_memoryTables.ramBase;
    ram[0xC0010] = 0x5A;
    ram[0xF0010] = 0xA5;
    // Bit 0 enables reads from RAM and bit 1 writes to it, so 03h opens C0010h both ways.
    h.Write(0x91, 1, 0x03);
    // 10h sets just the read enable of the F segment field, which starts at bit 4. The later write
    // of 77h to F0010h is therefore dropped and RAM keeps A5h.
    h.Write(0x90, 1, 0x10);
    EXPECT_EQ(emu::MemoryMapReadByte(0xC0010, false), 0x5A);
    EXPECT_EQ(emu::MemoryMapReadByte(0xF0010, false), 0xA5);
    emu::MemoryMapWriteByte(0xC0010, 0x77);
    EXPECT_EQ(ram[0xC0010], 0x77);
    emu::MemoryMapWriteByte(0xF0010, 0x77);
    EXPECT_EQ(ram[0xF0010], 0xA5);
    // Past the (empty) video ROM, segment C reads FFh with read enable clear.
    h.Write(0x91, 1, 0x00);
    EXPECT_EQ(emu::MemoryMapReadByte(0xC0010, false), 0xFF);
    struct Step {
        u8 value;
        int suspended;
        u32 mode;
    };
    // The steps run on one hub and build on each other. Moving from 40h to 48h keeps SMRAM open
    // and the suspend count at 1, not 2, and the repeated 00h keeps it at 0: the count follows
    // changes between open and closed, not writes.
    const Step steps[] = {{0x40, 1, 0}, {0x48, 1, 0}, {0x00, 0, 3}, {0x00, 0, 3}};
    for (const Step& s : steps) {
        h.Write(0x9D, 1, s.value);
        EXPECT_EQ(h.m->cpu->SuspendCount(), s.suspended) << int(s.value);
        // Pages are 1 KB, so 128 pages from page 640 cover A0000h-BFFFFh. They read as mode 0
        // while SMRAM is open and mode 3 once it is closed.
        EXPECT_EQ(pci_fixture::PageModes(h.Map(), 640, 128), std::vector<u32>(128, s.mode)) << int(s.value);
    }
}

// Builds the expected register block of a hub nobody has written to. The index is a position in
// the packed block, not a config offset, and wider registers lie low byte first: bytes 68-71 hold
// 09 A0 04 01, which is E4h reading 0104A009h.
Bytes Reset845(Kind kind) {
    Bytes b(72, 0);
    b[20] = 0x10;                 // 78h
    b[49] = 0x02;                 // 9Dh
    b[50] = 0x38;                 // 9Eh
    b[52] = 0x00, b[53] = 0x01;   // C4h
    b[68] = 0x09, b[69] = 0xA0, b[70] = 0x04, b[71] = 0x01;  // E4h
    // The DDR board differs in 7Ch, which starts as 00000001h, and in the top byte of E4h, making
    // it A104A009h.
    if (kind == Kind::kDdr) b[24] = 0x01, b[71] = 0xA1;
    // For the 865, C4h becomes 0400h and E4h becomes 0106A009h, the same values the register test
    // reads.
    if (kind == Kind::k865) b[53] = 0x04, b[70] = 0x06;
    return b;
}

// Builds the AGP part of a hub record: a 32-byte block with the capability at bytes 4-7 and the
// status at bytes 8-11, everything past them zero.
Bytes AgpSection(u32 capability, u32 status) {
    Bytes block(32, 0);
    block[0] = 0x08;
    // Low byte first: a capability of 00200002h is stored as 02 00 20 00.
    for (int i = 0; i < 4; ++i) block[4 + i] = static_cast<u8>(capability >> (8 * i));
    for (int i = 0; i < 4; ++i) block[8 + i] = static_cast<u8>(status >> (8 * i));
    return Join({Begin("_AGPR"), U8Field("VER", 0), BlockField("AGPR", block), End("_AGPR")});
}

// Compares whole records byte for byte, so the order of the sections and the untouched reset
// values both count. The 865 record is the 845 layout with a second version byte and a two-byte
// block of its own after the AGP section.
TEST(Mch, HubRecordsHoldTheRegisterBlocksAndTheAgpSection) {
    {
        Hub<emu::CNorthBridge845> h([] { return Make845(Kind::kDdr); });
        EXPECT_EQ(pci_fixture::SaveObject(*h.device),
                  Join({DeviceBase(), U8Field("VER", 0), BlockField("PCIR", Reset845(Kind::kDdr)), U8Field("RAMS", 0),
                        AgpSection(0x00200002, 0x1F000216)}));
    }
    Hub<emu::CNorthBridge845> h([] { return Make845(Kind::k865); });
    // Setting 53h makes the 865's own block nonzero, so the record shows where the byte lands; the
    // shared 845 block must stay at its reset values.
    h.Write(0x53, 1, 0x01);
    EXPECT_EQ(pci_fixture::SaveObject(*h.device),
              Join({DeviceBase(), U8Field("VER", 0), BlockField("PCIR", Reset845(Kind::k865)), U8Field("RAMS", 0),
                    AgpSection(0x00300002, 0x1F004217), U8Field("VER", 0), BlockField("PCIR", {0x01, 0x00})}));
}

// Loading has to redo what a register write would have caused, not just restore bytes: the CPU
// must be suspended once and the SMRAM pages switched, though 9Dh is not written on the fresh
// machine.
TEST(Mch, ASavedHubWithSmramOpenLoadsIntoAFreshMachine) {
    Bytes saved;
    {
        Hub<emu::CNorthBridge845> h([] { return Make845(Kind::k865); });
        h.Write(0x9D, 1, 0x40);
        h.Write(0x93, 1, 0x33);
        h.Write(0xB4, 1, 0x3C);
        saved = pci_fixture::SaveObject(*h.device);
    }
    Hub<emu::CNorthBridge845> fresh([] { return Make845(Kind::k865); });
    ASSERT_TRUE(pci_fixture::LoadObject(*fresh.device, saved));
    // Saving again must give the same bytes, which catches any field that is stored but not
    // restored, or changed by the load.
    EXPECT_EQ(pci_fixture::SaveObject(*fresh.device), saved);
    EXPECT_EQ(fresh.m->cpu->SuspendCount(), 1);
    EXPECT_EQ(pci_fixture::PageModes(fresh.Map(), 640, 128), std::vector<u32>(128, 0));
    EXPECT_EQ(fresh.Read(0x93, 1), 0x33u);
    EXPECT_EQ(fresh.Read(0xB4, 1), 0x3Cu);
}

// ---- i810 and i815 -------------------------------------------------------------

TEST(Mch, I810AndI815RegistersFollowTheirRules) {
    struct Case {
        bool i815;
        int reg;
        int size;
        i64 value;
        u32 expected;
    };
    const i64 kNone = -1;
    // Some rows expect ones without any having been written: 52h on the i810 reads FFh untouched,
    // and 80h on the i815 reads FFh even after a write of 00h.
    const Case cases[] = {
        {false, 0x00, 4, kNone, 0x71208086}, {true, 0x00, 4, kNone, 0x11308086}, {false, 0x06, 2, kNone, 0x0080},
        {true, 0x06, 2, kNone, 0x0090},      {true, 0x34, 1, kNone, 0x88},       {false, 0x50, 1, kNone, 0x60},
        {false, 0x50, 1, 0xFF, 0x4B},        {true, 0x50, 1, kNone, 0x40},       {true, 0x50, 1, 0xFF, 0xDF},
        {false, 0x52, 1, kNone, 0xFF},       {true, 0x53, 1, kNone, 0x00},       {false, 0x53, 1, kNone, 0x08},
        {false, 0x53, 1, 0xFF, 0xF7},        {false, 0x58, 1, 0xFF, 0x80},       {false, 0x72, 2, 0xFFFF, 0x00F9},
        {true, 0x72, 2, 0xFFFF, 0xA8FB},     {false, 0x80, 1, 0xFF, 0x06},       {true, 0x80, 1, 0x00, 0xFF},
        {false, 0x92, 2, kNone, 0xFFFF},     {true, 0x54, 1, 0xFF, 0x0F},        {true, 0x88, 4, 0, 0xF104A009},
        {true, 0x94, 2, kNone, 0xFFFF},      {true, 0xBE, 1, 0xFF, 0x28},        {true, 0xCB, 1, 0xFF, 0x3F},
        {true, 0x5C, 4, 0x11223344, 0x11223344},
        // The i815's AGP block (variant 2).
        {true, 0x10, 4, 0xFFFFFFFF, 0xFE000008}, {true, 0xA0, 4, kNone, 0x00200002},
        {true, 0xA4, 4, kNone, 0x1F000207},      {true, 0xA8, 4, 0xFFFFFFFF, 0x000003F7},
        {true, 0xB0, 4, 0xFFFF, 0x0000A0FF},     {true, 0xB4, 1, 0xFF, 0x0F},
        {true, 0xB8, 4, 0xFFFFFFFF, 0x1FFFF000},
    };
    for (const Case& c : cases) {
        // The return type is spelled out because the two branches return different pointer types,
        // which a lambda cannot deduce.
        Hub<emu::CNorthBridgeI810> h([&]() -> emu::CNorthBridgeI810* {
            if (c.i815) return new emu::CNorthBridgeI815;
            return new emu::CNorthBridgeI810;
        });
        if (c.value != kNone) h.Write(c.reg, c.size, static_cast<u32>(c.value));
        EXPECT_EQ(h.Read(c.reg, c.size), c.expected) << (c.i815 ? "i815 " : "i810 ") << std::hex << c.reg;
    }
}

// Bit 2 is a lock: once set, it stays set and freezes bit 0 at the value written along with it.
// Bit 1 can still change.
TEST(Mch, I815Register51hKeepsBit2AndItsBit0) {
    struct Step {
        u8 value;
        u8 expected;
    };
    // Bit 1 stays free.
    const Step steps[] = {{0x03, 0x03}, {0x04, 0x04}, {0x00, 0x04}, {0x07, 0x06}, {0x01, 0x04}};
    {
        // One hub takes the whole sequence, since the lock is what is tested. 04h locks with bit 0
        // clear, so 00h still reads 04h, 07h reads 06h (bit 1 taken, bit 0 refused) and 01h reads
        // 04h.
        Hub<emu::CNorthBridgeI810> h([] { return new emu::CNorthBridgeI815; });
        for (const Step& s : steps) {
            h.Write(0x51, 1, s.value);
            EXPECT_EQ(h.Read(0x51, 1), s.expected) << int(s.value);
        }
    }
    // The lock cannot be undone by writing, so the opposite case needs a fresh hub: 05h sets bit 0
    // and the lock together, and a later 00h leaves both set.
    Hub<emu::CNorthBridgeI810> k([] { return new emu::CNorthBridgeI815; });
    k.Write(0x51, 1, 0x05);
    k.Write(0x51, 1, 0x00);
    EXPECT_EQ(k.Read(0x51, 1), 0x05u);
}

TEST(Mch, I810ShadowSmramAndScratchPorts) {
    {
        Hub<emu::CNorthBridgeI810> h;
        u8* ram = emu::g_memoryTables.ramBase;
        ram[0xC8000] = 0x5A;
        ram[0xF8000] = 0xA5;
        // Here 51h holds the fields of both segments: bit 0 is the C segment's read enable and bit
        // 6 the F segment's. The write enable of C, bit 1, is clear, so the next write must not
        // reach RAM.
        h.Write(0x51, 1, 0x41);  // C segment read, F segment read
        EXPECT_EQ(emu::MemoryMapReadByte(0xC8000, false), 0x5A);
        EXPECT_EQ(emu::MemoryMapReadByte(0xF8000, false), 0xA5);
        emu::MemoryMapWriteByte(0xC8000, 0x11);
        EXPECT_EQ(ram[0xC8000], 0x5A);
        // With just the write enable set, a write lands in RAM although reads of the segment no
        // longer come from there, so the result is checked through the RAM pointer.
        h.Write(0x51, 1, 0x02);
        emu::MemoryMapWriteByte(0xC8000, 0x11);
        EXPECT_EQ(ram[0xC8000], 0x11);
        struct Step {
            u8 value;
            int suspended;
        };
        // Bit 2 of 70h suspends the CPU unless bit 3 is set with it: 04h gives 1, a repeat stays
        // at 1, and 0Ch goes back to 0. Bit 0 makes no difference, as 05h shows.
        const Step steps[] = {{0x04, 1}, {0x04, 1}, {0x0C, 0}, {0x05, 1}, {0x00, 0}};
        for (const Step& s : steps) {
            h.Write(0x70, 1, s.value);
            EXPECT_EQ(h.m->cpu->SuspendCount(), s.suspended) << int(s.value);
        }
        EXPECT_EQ(h.m->In(0x34, 1), 0x00u);
        // The scratch port is plain storage held in the device's portB3, which is the byte the
        // record later saves as "RAMS".
        h.m->Out(0xB3, 1, 0x77);
        EXPECT_EQ(h.m->In(0xB3, 1), 0x77u);
        EXPECT_EQ(h.device->portB3, 0x77);
    }
    // The i815 reads its PAM registers instead of 51h.
    Hub<emu::CNorthBridgeI810> k([] { return new emu::CNorthBridgeI815; });
    // 42h in RAM tells the two registers apart: with 51h set, C4000h must still read FFh, and the
    // planted byte appears once bit 4 of 5Ah is set.
    emu::g_memoryTables.ramBase[0xC4000] = 0x42;
    k.Write(0x51, 1, 0x01);
    EXPECT_EQ(emu::MemoryMapReadByte(0xC4000, false), 0xFF);
    k.Write(0x5A, 1, 0x10);
    EXPECT_EQ(emu::MemoryMapReadByte(0xC4000, false), 0x42);
}

// The i810's record: "VER", its 12-byte block (51h at byte 1), the scratch
// port B3h as "RAMS"; the i815 follows it with its own "VER" and 24-byte
// block (59h at byte 8), then its AGP section.
TEST(Mch, I810AndI815RecordsHoldTheirBlocksAndTheScratchByte) {
    for (const bool i815 : {false, true}) {
        SCOPED_TRACE(i815 ? "i815" : "i810");
        Hub<emu::CNorthBridgeI810> h([&]() -> emu::CNorthBridgeI810* {
            if (i815) return new emu::CNorthBridgeI815;
            return new emu::CNorthBridgeI810;
        });
        // 30h marks one known byte in the register block, byte 8 for the i815 and byte 1 for the
        // i810. The asserts below check that it arrived there before the block is used as the
        // expectation.
        h.Write(i815 ? 0x59 : 0x51, 1, 0x30);
        h.m->Out(0xB3, 1, 0x77);
        // The expected block is copied from the live device, so this test covers the layout of the
        // record; the register values are checked elsewhere.
        Bytes block810(h.device->regsI810, h.device->regsI810 + 12);
        Bytes expected = Join({DeviceBase(), U8Field("VER", 0), BlockField("PCIR", block810), U8Field("RAMS", 0x77)});
        if (i815) {
            auto* device = static_cast<emu::CNorthBridgeI815*>(h.device);
            ASSERT_EQ(device->regsI815[8] & 0x30, 0x30);
            Bytes block815(device->regsI815, device->regsI815 + 24);
            // For the i815 the expectation stops at the start marker of the AGP section. That is
            // why the comparison below covers just a prefix, and the exact length is checked for
            // the i810 alone.
            expected = Join({expected, U8Field("VER", 0), BlockField("PCIR", block815), Begin("_AGPR")});
        } else {
            ASSERT_EQ(block810[1], 0x30);
        }
        const Bytes saved = pci_fixture::SaveObject(*h.device);
        // The prefix copy below would run past the end of a shorter record, so the test stops here
        // if it is one.
        ASSERT_GE(saved.size(), expected.size());
        EXPECT_EQ(Bytes(saved.begin(), saved.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
        if (!i815) {
            EXPECT_EQ(saved.size(), expected.size());
        }
    }
}

// Every hub, one F-segment attribute field through its modes on one
// machine: a read gets RAM with bit 0 set and the firmware image 1 MB lower
// without it, either read directly (not byte by byte); a write reaches RAM
// with bit 1 only. A reset goes back to the firmware, and a loaded state maps
// by its own fields, whatever the machine had before.
TEST(Mch, ShadowReadsFollowEachAttributeChangeResetAndLoad) {
    struct Board {
        const char* name;
        std::function<emu::CShadowHub*()> make;
        int reg;    // the register holding the F-segment field
        int shift;  // the field's position in it
    };
    // A mode is shifted into place and written as the whole register, which clears the other
    // fields. Mode 2 is 20h on the boards with shift 4 and 80h on the i810, whose F field starts
    // at bit 6.
    const Board boards[] = {
        {"845", [] { return Make845(Kind::kSdr); }, 0x90, 4},
        {"865", [] { return Make845(Kind::k865); }, 0x90, 4},
        {"9xx", [] { return new emu::CNorthBridgeSeries3; }, 0x90, 4},
        {"i810", [] { return new emu::CNorthBridgeI810; }, 0x51, 6},
        {"i815", [] { return new emu::CNorthBridgeI815; }, 0x59, 4},
    };
    // Firmware at FFFC0000h-FFFFFFFFh: F0000h reads FFFF0000h.
    std::vector<u8> firmware(256u << 10);
    // The pattern keeps firmware and RAM apart at the addresses compared: at F0123h the firmware
    // gives CCh and the RAM pattern 22h.
    for (size_t i = 0; i < firmware.size(); ++i) firmware[i] = static_cast<u8>(i * 13 + 5);
    // The subtraction relies on 32-bit wraparound: F0123h less 100000h is FFFF0123h, and less
    // FFFC0000h leaves offset 30123h in the image.
    auto firmwareAt = [&](u32 address) { return firmware[address - 0x100000u - 0xFFFC0000u]; };
    auto ramValue = [](u32 a) { return static_cast<u8>(a ^ (a >> 8)); };
    using HubOf = Hub<emu::CShadowHub>;
    // Builds a machine with the firmware mapped and the RAM under C0000h-FFFFFh filled. It checks
    // with EXPECT because an ASSERT macro returns nothing and so cannot be used in a lambda that
    // returns the hub.
    auto start = [&](const Board& b) {
        auto h = std::make_unique<HubOf>(b.make);
        // The map points into the vector itself, as the host pointer comparison in check confirms,
        // so the vector must outlive each hub and must not be resized.
        EXPECT_TRUE(h->Map()->MapHostBuffer(0xFFFC0000u >> 10, 256, firmware.data(), true, false));
        for (u32 a = 0xC0000; a < 0x100000; ++a) emu::g_memoryTables.ramBase[a] = ramValue(a);
        return h;
    };
    // Reads at F0123h and FFFF0h, a write at F8456h.
    auto check = [&](HubOf& h, u32 mode, const std::string& label) {
        const u8* ram = emu::g_memoryTables.ramBase;
        for (u32 a : {0xF0123u, 0xFFFF0u}) {
            EXPECT_EQ(emu::MemoryMapReadByte(a, false), (mode & 1) ? ram[a] : firmwareAt(a)) << label;
            const emu::MemoryPageEntry* entry = h.Map()->GetPageEntry(a >> 10);
            // Both conditions are needed for a direct read: the page must use the plain RAM
            // reader, and the flag for a custom read handler must be clear.
            EXPECT_TRUE(entry->readHandler == emu::RamPageRead && !(entry->flags & emu::kPageReadHandler)) << label;
            // The context is the host address of the 1 KB page and the low ten bits are the offset
            // in it, 123h for F0123h. Comparing pointers proves the source even where two bytes
            // happen to be equal.
            const u8* host = static_cast<const u8*>(entry->readContext) + (a & 0x3FF);
            EXPECT_EQ(host, (mode & 1) ? ram + a : &firmware[a - 0x100000u - 0xFFFC0000u]) << label;
        }
        const u32 w = 0xF8456;
        const u8 before = ram[w];
        // The complement differs from the old byte whatever that was, so a dropped write cannot
        // pass for one that arrived.
        emu::MemoryMapWriteByte(w, static_cast<u8>(~before));
        EXPECT_EQ(ram[w], (mode & 2) ? static_cast<u8>(~before) : before) << label;
        EXPECT_EQ(emu::MemoryMapReadByte(w, false), (mode & 1) ? ram[w] : firmwareAt(w)) << label;
    };
    for (const Board& b : boards) {
        Bytes readRam, readRom;
        {
            auto h = start(b);
            check(*h, 0, std::string(b.name) + " at reset");
            // The list must end with mode 1, because the state saved right after it is later
            // expected to load as read from RAM, write disabled.
            for (u32 mode : {1u, 2u, 3u, 0u, 3u, 1u}) {
                h->Write(b.reg, 1, mode << b.shift);
                check(*h, mode, std::string(b.name) + " mode " + std::to_string(mode));
            }
            readRam = pci_fixture::SaveObject(*h->device);
            // Running InitHeader again on the device's own config space serves as the reset; the
            // mapping must return to the firmware, not just the register byte.
            h->device->InitHeader(h->device->configSpace, nullptr);
            check(*h, 0, std::string(b.name) + " after a reset");
            readRom = pci_fixture::SaveObject(*h->device);
        }
        auto fresh = start(b);
        ASSERT_TRUE(pci_fixture::LoadObject(*fresh->device, readRam)) << b.name;
        check(*fresh, 1, std::string(b.name) + " loaded read-RAM state");
        // Mode 3 first opens the segment both ways, so the load of the reset state has a RAM
        // mapping to undo.
        fresh->Write(b.reg, 1, 3u << b.shift);
        ASSERT_TRUE(pci_fixture::LoadObject(*fresh->device, readRom)) << b.name;
        check(*fresh, 0, std::string(b.name) + " loaded reset state");
    }
}

// ---- overflow device -----------------------------------------------------------

using Overflow = Hub<emu::CI865OverflowDevice>;

TEST(Mch, OverflowDeviceHeaderAndRegisters) {
    Overflow o;
    EXPECT_EQ(o.Read(0x00, 4), 0x25768086u);
    EXPECT_EQ(o.Read(0x08, 4), 0x08800002u);
    EXPECT_EQ(o.Read(0x06, 2), 0x0080u);
    o.Write(0x04, 2, 0xFFFF);
    EXPECT_EQ(o.Read(0x04, 2), 0x0003u);
    o.Write(0x40, 4, 0xDEADBEEF);
    EXPECT_EQ(o.Read(0x40, 4), 0xDEADBEEFu);
    o.Write(0x10, 4, 0xFED0000F);
    EXPECT_EQ(o.Read(0x10, 4), 0xFED00000u);
}

// BAR0 places a window of 4 KB: FED00C00h is its last 1 KB page and FED01000h is already outside.
// Writing all ones to 60h and 68h shows their writable bits, and 20h reads zero.
TEST(Mch, OverflowWindowFollowsBar0) {
    Overflow o;
    o.Write(0x10, 4, 0xFED00000);
    EXPECT_TRUE(o.Owns(0xFED00000));
    EXPECT_TRUE(o.Owns(0xFED00C00));
    EXPECT_FALSE(o.Owns(0xFED01000));
    EXPECT_EQ(emu::MemoryMapReadDword(0xFED00068, false), 0x00010001u);
    emu::MemoryMapWriteDword(0xFED00068, 0xFFFFFFFF);
    EXPECT_EQ(emu::MemoryMapReadDword(0xFED00068, false), 0x20600771u);
    emu::MemoryMapWriteDword(0xFED00060, 0xFFFFFFFF);
    EXPECT_EQ(emu::MemoryMapReadDword(0xFED00060, false), 0x000007EFu);
    EXPECT_EQ(emu::MemoryMapReadByte(0xFED00020, false), 0x00);
    // Sizing removes the window; a new base places it there.
    o.Write(0x10, 4, 0xFFFFFFFF);
    EXPECT_FALSE(o.Owns(0xFED00000));
    o.Write(0x10, 4, 0xFEC00000);
    EXPECT_TRUE(o.Owns(0xFEC00000));
    EXPECT_FALSE(o.Owns(0xFED00000));
}

TEST(Mch, MovingTheOverflowWindowLeavesAnotherDevicesPageAlone) {
    Overflow o;
    // Only its address matters: it is a context pointer that cannot equal the hub's own.
    static int other = 0;
    o.Write(0x10, 4, 0xFED00000);
    ASSERT_TRUE(o.Map()->SetPageHandlers(0xFED00400 >> 10, 1, &other, emu::DeclineRead, nullptr));
    // The move must release just the pages the hub still owns. The second page of the old range
    // now belongs to someone else, and clearing the range blindly would disconnect that device.
    o.Write(0x10, 4, 0xFEC00000);
    EXPECT_EQ(o.Map()->GetPageEntry(0xFED00400 >> 10)->readContext, static_cast<void*>(&other));
    EXPECT_FALSE(o.Owns(0xFED00000));
}

// Builds an overflow device record from parts. BAR0 and the window pair are separate arguments so
// that a test can make them disagree or store a malformed pair.
Bytes OverflowRecord(u32 bar0, u32 base, u32 end) {
    Bytes regs(8, 0);
    for (int i = 0; i < 4; ++i) regs[i] = static_cast<u8>(bar0 >> (8 * i));
    auto u32f = [](const char* name, u32 v) {
        return Field(name, 0x03, {static_cast<u8>(v), static_cast<u8>(v >> 8), static_cast<u8>(v >> 16),
                                  static_cast<u8>(v >> 24)});
    };
    return Join({DeviceBase(), U8Field("VER", 0), BlockField("PCIR", regs), Field("RMB", 0x07, Bytes(8, 0)),
                 u32f("RAB", 0), u32f("RXA", 0), u32f("RXB", 0x00010001), u32f("MNMX", base), u32f("MXMX", end)});
}

TEST(Mch, AWindowInTheTopFourKilobytesEndsAtFourGigabytesAndLoadsBack) {
    Bytes saved;
    {
        Overflow o;
        o.Write(0x10, 4, 0xFFFFF000);
        EXPECT_TRUE(o.Owns(0xFFFFF000));
        // FFFFF000h plus 1000h needs 33 bits. The live window keeps the full end, while the record
        // has 32 bits for it and stores 0, so a load must read that 0 as 4 GB and not as an empty
        // window.
        EXPECT_EQ(o.device->window.end, 0x100000000ull);
        saved = pci_fixture::SaveObject(*o.device);
        EXPECT_EQ(saved, OverflowRecord(0xFFFFF000, 0xFFFFF000, 0x00000000));
        // Moving it away takes its pages back.
        o.Write(0x10, 4, 0xFED00000);
        EXPECT_FALSE(o.Owns(0xFFFFF000));
    }
    Overflow fresh;
    ASSERT_TRUE(pci_fixture::LoadObject(*fresh.device, saved));
    EXPECT_TRUE(fresh.Owns(0xFFFFFC00));
    EXPECT_EQ(pci_fixture::SaveObject(*fresh.device), saved);
}

TEST(Mch, OverflowLoadsCheckTheWindowPair) {
    struct Case {
        u32 base, end;
        bool loads;
        bool placed;
    };
    // The pair FFFFFFFFh/0000000Fh and an empty range with base equal to end both load as no
    // window. A placed window must span exactly 4 KB here: 800h bytes are refused, and so is a
    // full 1000h starting at FED00800h.
    const Case cases[] = {
        {0xFFFFFFFF, 0x0000000F, true, false}, {0xFED00000, 0xFED01000, true, true},
        {0xFED00000, 0xFED00800, false, false}, {0xFED00800, 0xFED01800, false, false},
        {0xFED00000, 0xFED00000, true, false},
    };
    for (const Case& c : cases) {
        Overflow o;
        // An existing window elsewhere shows what a load does to it: an accepted record replaces
        // or removes it, a refused one must leave it in place.
        o.Write(0x10, 4, 0xFEC00000);
        const bool loaded = pci_fixture::LoadObject(*o.device, OverflowRecord(0xFED00000, c.base, c.end));
        EXPECT_EQ(loaded, c.loads) << std::hex << c.base << " " << c.end;
        // A refused load keeps the window where it was.
        EXPECT_EQ(o.Owns(0xFEC00000), !c.loads) << std::hex << c.base;
        EXPECT_EQ(o.Owns(0xFED00000), c.placed) << std::hex << c.base;
    }
}

// ---- 9xx hub ---------------------------------------------------------------------

using Series3 = Hub<emu::CNorthBridgeSeries3>;

TEST(Mch, Series3RegistersFollowTheirRules) {
    struct Case {
        int reg;
        int size;
        i64 value;
        u32 expected;
    };
    const i64 kNone = -1;
    // 47FFDC21h at 54h avoids the four window enables in B8000000h; of the bits it does set, only
    // bit 0 reads back, and that one is set even after a write of zero.
    const Case cases[] = {
        {0x00, 4, kNone, 0x25808086}, {0x06, 2, kNone, 0x0090},     {0x34, 1, kNone, 0xE0},
        {0x48, 4, kNone, 0xE0000000}, {0x48, 4, 0xFFFFFFFF, 0xFC000007},
        {0x40, 4, 0xFFFFFFFF, 0xFFFFF001}, {0x44, 4, 0xFFFFFFFF, 0xFFFFC001},
        {0x54, 4, kNone, 0x00000001}, {0x54, 4, 0x00000000, 0x00000001}, {0x54, 4, 0x47FFDC21, 0x00000001},
        {0x97, 1, 0xFF, 0x81},        {0x9C, 2, kNone, 0x0008},      {0x9C, 2, 0xFFFF, 0xFFF8},
        {0x9D, 1, kNone, 0x02},       {0x9E, 1, 0x00, 0x38},         {0xA4, 1, 0xFF, 0x00},
        {0xE0, 1, kNone, 0x09},       {0xE0, 4, 0, 0x01090009},      {0xCA, 2, 0xFFFF, 0x1B83},
        {0xDC, 4, 0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        Series3 s;
        if (c.value != kNone) s.Write(c.reg, c.size, static_cast<u32>(c.value));
        EXPECT_EQ(s.Read(c.reg, c.size), c.expected) << std::hex << c.reg;
    }
    Series3 s;
    // The word at 9Ch and the byte at 9Dh are separate registers despite the overlap: after FFFFh
    // the word reads FFF8h, yet 9Dh keeps its initial 02h.
    s.Write(0x9C, 2, 0xFFFF);
    EXPECT_EQ(s.Read(0x9D, 1), 0x02u);
    EXPECT_FALSE(s.Direct(0xA4, 2));
    for (int model = 0; model < 8; ++model) {
        // The model number selects the device id. Models 5 and 6 share 29C0h, and model 7 has the
        // same id as model 0.
        static constexpr u16 kIds[8] = {0x2580, 0x2770, 0x277C, 0x2980, 0x2990, 0x29C0, 0x29C0, 0x2580};
        emu::CNorthBridgeSeries3 hub;
        hub.model = model;
        u8 header[256] = {};
        ASSERT_TRUE(hub.InitHeader(header, nullptr));
        // The id is stored low byte first in header bytes 2 and 3, so model 1 has 70h and 27h,
        // giving 2770h.
        EXPECT_EQ(header[2] | header[3] << 8, kIds[model]) << model;
    }
}

// A window appears once its base is set and its bit in 54h is on: bit 27 for X, 28 for Z, 29 for Y
// and 31 for Q. Each write replaces the whole register, so the bits of earlier windows are
// repeated to keep them.
TEST(Mch, Series3WindowsFollowTheirBaseAndEnableBits) {
    Series3 s;
    // Q: E0000000h, 256 KB once enabled.
    s.Write(0x54, 4, 0x80000001);
    EXPECT_TRUE(s.Owns(0xE0000000));
    EXPECT_TRUE(s.Owns(0xE003FC00));
    EXPECT_FALSE(s.Owns(0xE0040000));
    EXPECT_EQ(emu::MemoryMapReadByte(0xE0001234, false), 0x00);
    s.Write(0x54, 4, 0x00000001);
    EXPECT_FALSE(s.Owns(0xE0000000));
    // X at F000h.
    s.Write(0x40, 4, 0x0000F000);
    EXPECT_FALSE(s.Owns(0xF000));
    s.Write(0x54, 4, 0x08000001);
    EXPECT_TRUE(s.Owns(0xF000));
    EXPECT_TRUE(s.Owns(0xFC00));
    EXPECT_EQ(emu::MemoryMapReadByte(0xF123, false), 0x00);
    // Y at 20000h: 00h read-only, only bit 0 of 04h.
    s.Write(0x4C, 4, 0x00020000);
    s.Write(0x54, 4, 0x28000001);
    ASSERT_TRUE(s.Owns(0x20000));
    EXPECT_EQ(emu::MemoryMapReadDword(0x20000, false), 0x04010002u);
    emu::MemoryMapWriteDword(0x20000, 0);
    EXPECT_EQ(emu::MemoryMapReadDword(0x20000, false), 0x04010002u);
    emu::MemoryMapWriteDword(0x20004, 0xFFFFFFFF);
    EXPECT_EQ(emu::MemoryMapReadDword(0x20004, false), 0x00000001u);
    emu::MemoryMapWriteDword(0x20004, 0);
    EXPECT_EQ(emu::MemoryMapReadDword(0x20004, false), 0x00000000u);
    // Z at 30000h: bytes 100h-103h.
    s.Write(0x44, 4, 0x00030000);
    s.Write(0x54, 4, 0x38000001);
    ASSERT_TRUE(s.Owns(0x33C00));
    // The byte lands in windowZ at its distance from offset 100h, here index 1.
    emu::MemoryMapWriteByte(0x30101, 0x5A);
    EXPECT_EQ(emu::MemoryMapReadByte(0x30101, false), 0x5A);
    EXPECT_EQ(s.device->windowZ[1], 0x5A);
    u16 word = 0;
    // Calling the handler directly with a size of two shows that it declines a word even inside
    // the stored bytes.
    EXPECT_FALSE(emu::CNorthBridgeSeries3::ReadWindowZ(static_cast<emu::CPciDevice*>(s.device), 0x30100, 0, 2, &word,
                                                      false));
    // Moving X takes its pages back; X's old place reads RAM again.
    s.Write(0x40, 4, 0x00010000);
    EXPECT_FALSE(s.Owns(0xF000));
    EXPECT_TRUE(s.Owns(0x10000));
}

TEST(Mch, Series3WindowsComeBackAtTheirBasesAfterALoad) {
    Bytes saved;
    {
        Series3 s;
        s.Write(0x40, 4, 0x0000F000);
        s.Write(0x44, 4, 0x00030000);
        // Y is placed at the very top of the address space, so its end is 4 GB and the saved
        // window pair has to survive that edge.
        s.Write(0x4C, 4, 0xFFFFF000);
        // All four enable bits are set, so each window is in the record.
        s.Write(0x54, 4, 0xB8000001);
        emu::MemoryMapWriteByte(0x30102, 0x11);
        ASSERT_TRUE(s.Owns(0xFFFFF000));
        saved = pci_fixture::SaveObject(*s.device);
    }
    Series3 fresh;
    // A window the fresh machine placed goes with the load.
    fresh.Write(0x40, 4, 0x00050000);
    fresh.Write(0x54, 4, 0x08000001);
    ASSERT_TRUE(fresh.Owns(0x50000));
    ASSERT_TRUE(pci_fixture::LoadObject(*fresh.device, saved));
    EXPECT_FALSE(fresh.Owns(0x50000));
    // The list takes the first and last 1 KB pages of Z, Q and Y, which shows that their sizes
    // came back as well as their bases.
    for (u32 address : {0xF000u, 0x30000u, 0x33C00u, 0xE0000000u, 0xE003FC00u, 0xFFFFF000u, 0xFFFFFC00u})
        EXPECT_TRUE(fresh.Owns(address)) << std::hex << address;
    EXPECT_EQ(emu::MemoryMapReadByte(0x30102, false), 0x11);
    EXPECT_EQ(pci_fixture::SaveObject(*fresh.device), saved);
}

// Builds a 9xx hub record in which X, Y and Q are off, so a test varies just Z's flag and pair and
// Q's size. An absent window is written as base FFFFFFFFh and end 0000000Fh.
Bytes Series3Record(const Bytes& block, bool enableZ, u32 baseZ, u32 endZ, u32 sizeQ) {
    auto u32f = [](const char* name, u32 v) {
        return Field(name, 0x03, {static_cast<u8>(v), static_cast<u8>(v >> 8), static_cast<u8>(v >> 16),
                                  static_cast<u8>(v >> 24)});
    };
    auto none = [&](const char* en, const char* lo, const char* hi) {
        return Join({BoolField(en, false), u32f(lo, 0xFFFFFFFF), u32f(hi, 0x0000000F)});
    };
    return Join({DeviceBase(), U8Field("VER", 0), BlockField("PCIR", block), U8Field("RAMS", 0), Begin("XEA"),
                 u32f("REL", 0x04010002), u32f("BRA", 1), End("XEA"), Begin("MBR"), U8Field("RA0", 0),
                 U8Field("RA1", 0), U8Field("RA2", 0), U8Field("RA3", 0), End("MBR"), none("ENMX", "MLMX", "MHMX"),
                 none("ENMY", "MLMY", "MHMY"), BoolField("ENMZ", enableZ), u32f("MLMZ", baseZ), u32f("MHMZ", endZ),
                 BoolField("ENMQ", false), u32f("SZMQ", sizeQ), u32f("MLMQ", 0xFFFFFFFF), u32f("MHMQ", 0x0000000F)});
}

TEST(Mch, Series3LoadsRefuseInconsistentWindows) {
    Bytes block;
    {
        Series3 s;
        // The block is copied out so that it outlives this hub, and it supplies valid register
        // contents, leaving the window fields as the sole reason for a refusal.
        block = Bytes(s.device->block, s.device->block + 128);
    }
    struct Case {
        const char* name;
        bool enableZ;
        u32 baseZ, endZ, sizeQ;
        bool loads;
    };
    // A placed Z must be enabled, 16 KB long and on a 16 KB boundary: 1000h-5000h has the right
    // length but the wrong start. SZMQ is checked even while Q is off; 40h and 100h pass, 80h and
    // 0 do not.
    const Case cases[] = {
        {"nothing placed", false, 0xFFFFFFFF, 0x0000000F, 0x40, true},
        {"Z placed", true, 0x00000000, 0x00004000, 0x100, true},
        {"Z placed but off", false, 0x00000000, 0x00004000, 0x40, false},
        {"Z of 8 KB", true, 0x00000000, 0x00002000, 0x40, false},
        {"Z off its boundary", true, 0x00001000, 0x00005000, 0x40, false},
        {"SZMQ 80h", false, 0xFFFFFFFF, 0x0000000F, 0x80, false},
        {"SZMQ 0", false, 0xFFFFFFFF, 0x0000000F, 0x0, false},
    };
    for (const Case& c : cases) {
        Series3 s;
        // X is placed before the load, so its survival shows that a refused record changed no
        // mapping.
        s.Write(0x40, 4, 0x00050000);
        s.Write(0x54, 4, 0x08000001);
        const bool loaded = pci_fixture::LoadObject(*s.device, Series3Record(block, c.enableZ, c.baseZ, c.endZ, c.sizeQ));
        EXPECT_EQ(loaded, c.loads) << c.name;
        // Refused: window X stays; loaded: X goes (the record has none).
        EXPECT_EQ(s.Owns(0x50000), !c.loads) << c.name;
    }
}

}  // namespace
