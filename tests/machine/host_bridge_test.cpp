// The 430/440 host bridges at device 0 of the fixture machine: identities,
// chipset register masks, PAM shadowing of C0000h-FFFFFh, the SMRAM switch
// and the register records.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cpu/core/state.h"
#include "framework/memory_map.h"
#include "machine/host_bridge.h"
#include "machine/host_bridge_430hx.h"
#include "machine/host_bridge_430tx.h"
#include "machine/host_bridge_430vx.h"
#include "machine/host_bridge_440fx.h"
#include "tests/framework/state_bytes.h"
#include "tests/machine/pci_fixture.h"

namespace {

using emu::CNorthBridge430Fx;
using pci_fixture::Bytes;
using pci_fixture::CTestMachine;
using namespace state_bytes;

// The order matters: Name() uses the enumerator's value as an index into its string array, so a
// new kind needs its string at the same position there.
enum class Kind { k430Fx, k430Hx, k430Vx, k430Tx, k440Fx };

// Allocates the bridge with new and hands it out through the common base class. The caller must
// either attach it to a board or delete it. The default branch serves k440Fx, so a kind added
// without its own case would silently build a 440FX.
CNorthBridge430Fx* Make(Kind kind) {
    switch (kind) {
    case Kind::k430Fx:
        return new emu::CNorthBridge430Fx;
    case Kind::k430Hx:
        return new emu::CNorthBridge430Hx;
    case Kind::k430Vx:
        return new emu::CNorthBridge430Vx;
    case Kind::k430Tx:
        return new emu::CNorthBridge430Tx;
    default:
        return new emu::CNorthBridge440Fx;
    }
}

const char* Name(Kind kind) {
    const char* names[] = {"430FX", "430HX", "430VX", "430TX", "440FX"};
    return names[static_cast<int>(kind)];
}

// 6 KB, deliberately shorter than the 16 KB block at C0000h. C0000h-C17FFh has ROM bytes behind
// it, while C1800h and up has none and lets the tests see the FFh answer.
constexpr u32 kVideoRomSize = 0x1800;

// Test pattern for the video ROM, wrapping at 8 bits: offset 5 gives 5 * 7 + 3 = 26h. The RAM
// pattern in Shadow gives 05h at C0005h, so a read shows which of the two answered.
u8 RomByte(u32 offset) { return static_cast<u8>(offset * 7 + 3); }

// A machine whose board holds one host bridge at device 0, with a video ROM
// image of kVideoRomSize bytes.
struct Bridge {
    // Set inside the callback that builds the machine. The board receives the object through
    // AddChild, and the tests never delete it through this pointer.
    CNorthBridge430Fx* bridge = nullptr;
    std::unique_ptr<CTestMachine> m;

    // Started() runs the callback to populate the board. The ROM image is filled and the device
    // number and ROM pointer are set before AddChild, so the bridge is complete by the time the
    // machine starts it.
    explicit Bridge(Kind kind, bool withRom = true) {
        m = pci_fixture::Started([&](CTestMachine& machine) {
            for (u32 i = 0; i < kVideoRomSize; ++i) {
                const u8 b = RomByte(i);
                machine.videoRom.Write(&b, 1);
            }
            bridge = Make(kind);
            bridge->deviceNumber = 0;
            if (withRom) bridge->SetVideoRom(&machine.videoRom);
            return machine.board->AddChild(bridge, "NB");
        });
    }
    // Goes the way a guest access does, where a wide access may be split before it reaches the
    // bridge. Direct() is the one to use when the bridge's own verdict on a width matters.
    u32 Read(int reg, int size) { return m->ReadConfig(0, 0, reg, size); }
    void Write(int reg, int size, u32 value) { m->WriteConfig(0, 0, reg, size, value); }
    // The bridge's own answer, before the port space splits anything.
    bool Direct(int reg, int size, u32* out) {
        *out = 0;
        // The result tells whether the bridge accepts this register and width. The output was
        // cleared first, so a refused read does not leave a stale value from the caller.
        return bridge->ReadConfig(reg, static_cast<i8>(size), out, bridge->configSpace, 0, 0, false);
    }
};

TEST(HostBridge, HeadersCarryEachBridgesIdentity) {
    struct Case {
        Kind kind;
        u32 ids;
        u8 revision;
        u16 status;
        const char* name;
    };
    const Case cases[] = {
        {Kind::k430Fx, 0x122D8086, 0x03, 0x0200, "NBFX37I"}, {Kind::k430Hx, 0x12508086, 0x01, 0x0200, "NBHX39I"},
        {Kind::k430Vx, 0x70308086, 0x01, 0x0200, "NBVX37I"}, {Kind::k430Tx, 0x71008086, 0x01, 0x0200, "NBTX39I"},
        {Kind::k440Fx, 0x12378086, 0x02, 0x0280, "NBFX41I"},
    };
    for (const Case& c : cases) {
        // The name has to be right straight after construction, without a machine or a start. No
        // board takes this object, so the test deletes it itself.
        CNorthBridge430Fx* bare = Make(c.kind);
        EXPECT_STREQ(bare->GetName().c_str(), c.name);
        delete bare;
        Bridge b(c.kind);
        // The dword holds the vendor in its low word and the device in its high word: 122D8086h is
        // device 122Dh of vendor 8086h.
        EXPECT_EQ(b.Read(0x00, 4), c.ids) << Name(c.kind);
        // Command bits 1 and 2, memory space and bus master, are already set after start.
        EXPECT_EQ(b.Read(0x04, 2), 0x0006u) << Name(c.kind);
        EXPECT_EQ(b.Read(0x06, 2), c.status) << Name(c.kind);
        // Revision, then class code 06h/00h/00h.
        EXPECT_EQ(b.Read(0x08, 4), 0x06000000u | c.revision) << Name(c.kind);
        EXPECT_EQ(b.Read(0x0E, 1), 0x00u) << Name(c.kind);
    }
}

// The expected value is what reads back, not the mask itself: fixed bits show up even when the
// write had them clear. On the 440FX, command FFFFh reads 0146h and 0000h reads 0006h, so bits 1
// and 2 are fixed and only bits 6 and 8 can be switched.
TEST(HostBridge, ChipsetRegistersKeepTheirResetValuesAndMasks) {
    struct Case {
        Kind kind;
        int reg;
        int size;
        // -1: no write, just the reset value.
        i64 value;
        u32 expected;
    };
    // Values are 64 bits wide so that this marker stays distinct from a real write of FFFFFFFFh.
    // In 32 bits the two would be the same and those cases would skip their write.
    const i64 kNone = -1;
    // One write may cover several registers. The dword FFFFFFFFh at 0Ch reads back 0000F800h: only
    // the top five bits of the byte at 0Dh hold, and the cache line size, header type and BIST
    // bytes around it stay 0.
    const Case cases[] = {
        // Reset values.
        {Kind::k430Fx, 0x72, 1, kNone, 0x02},
        {Kind::k430Fx, 0x52, 1, kNone, 0x02},
        {Kind::k430Fx, 0x57, 1, kNone, 0x01},
        {Kind::k430Fx, 0x60, 4, kNone, 0x02020202},
        {Kind::k430Fx, 0x64, 1, kNone, 0x02},
        {Kind::k430Fx, 0x65, 1, kNone, 0x00},
        {Kind::k430Hx, 0x67, 1, kNone, 0x02},
        {Kind::k440Fx, 0x50, 2, kNone, 0x0204},
        {Kind::k440Fx, 0x53, 1, kNone, 0x80},
        {Kind::k440Fx, 0x58, 1, kNone, 0x10},
        {Kind::k440Fx, 0x71, 1, kNone, 0x10},
        {Kind::k440Fx, 0x4F, 1, kNone, 0xFF},
        {Kind::k440Fx, 0x92, 1, kNone, 0xFF},
        {Kind::k430Vx, 0x53, 1, kNone, 0x14},
        {Kind::k430Vx, 0x56, 1, kNone, 0x52},
        {Kind::k430Vx, 0x74, 1, kNone, 0x0E},
        {Kind::k430Vx, 0x78, 1, kNone, 0x23},
        {Kind::k430Tx, 0x65, 1, kNone, 0x02},
        {Kind::k430Tx, 0x70, 1, kNone, 0x20},
        // Masks, some by family member.
        {Kind::k430Fx, 0x50, 1, 0xFF, 0xEF},
        {Kind::k430Fx, 0x52, 1, 0xFF, 0xFB},
        {Kind::k430Hx, 0x52, 1, 0xFF, 0xFF},
        {Kind::k430Fx, 0x58, 1, 0xFF, 0x7F},
        {Kind::k430Tx, 0x58, 1, 0xFF, 0x7B},
        {Kind::k430Vx, 0x58, 1, 0xFF, 0xFF},
        {Kind::k430Fx, 0x68, 1, 0xFF, 0x1F},
        {Kind::k430Hx, 0x68, 1, 0xFF, 0xFF},
        {Kind::k430Fx, 0x62, 1, 0xFF, 0x3F},
        {Kind::k430Hx, 0x62, 1, 0xFF, 0xFF},
        {Kind::k430Tx, 0x65, 1, 0xFF, 0x7F},
        {Kind::k430Fx, 0x65, 1, 0xFF, 0x00},
        {Kind::k430Tx, 0x57, 1, 0xFF, 0xDF},
        {Kind::k430Vx, 0x57, 1, 0xFF, 0xCF},
        {Kind::k430Vx, 0x54, 2, 0xFFFF, 0x01D8},
        {Kind::k430Tx, 0x54, 2, 0xFFFF, 0x01FA},
        {Kind::k430Hx, 0x4F, 1, 0xFF, 0x84},
        {Kind::k430Hx, 0x90, 1, 0xFF, 0x87},
        {Kind::k440Fx, 0x90, 1, 0xFF, 0x1B},
        {Kind::k440Fx, 0x50, 2, 0xFFFF, 0xC374},
        {Kind::k440Fx, 0x55, 2, 0xFFFF, 0xFFFF},
        {Kind::k440Fx, 0x57, 1, 0xFF, 0x77},
        {Kind::k440Fx, 0x54, 1, 0xFF, 0x82},
        {Kind::k440Fx, 0x93, 1, 0xFF, 0x0F},
        {Kind::k440Fx, 0x4F, 1, 0x00, 0xFF},
        {Kind::k430Fx, 0x72, 1, 0x0F, 0x0F},
        // Standard header rules.
        {Kind::k430Fx, 0x04, 2, 0xFFFF, 0x0006},
        {Kind::k430Hx, 0x04, 2, 0xFFFF, 0x0106},
        {Kind::k440Fx, 0x04, 2, 0xFFFF, 0x0146},
        {Kind::k440Fx, 0x04, 2, 0x0000, 0x0006},
        {Kind::k430Fx, 0x06, 2, 0xFFFF, 0x0200},
        {Kind::k440Fx, 0x06, 2, 0xFFFF, 0x0280},
        {Kind::k430Fx, 0x10, 4, 0xFFFFFFFF, 0x00000000},
        {Kind::k440Fx, 0x30, 4, 0xFFFFFFFF, 0x00000000},
        {Kind::k430Fx, 0x0C, 4, 0xFFFFFFFF, 0x0000F800},
        {Kind::k430Fx, 0x2C, 4, 0xFFFFFFFF, 0x00000000},
        {Kind::k430Fx, 0x3C, 1, 0x0B, 0x00},
        {Kind::k430Fx, 0x00, 2, 0x1234, 0x8086},
        // Unserved registers read 0.
        {Kind::k430Fx, 0x80, 4, 0xFFFFFFFF, 0x00000000},
    };
    for (const Case& c : cases) {
        // A fresh machine for each case, so that a write in one row cannot disturb the reset value
        // expected in a later one.
        Bridge b(c.kind);
        if (c.value != kNone) b.Write(c.reg, c.size, static_cast<u32>(c.value));
        EXPECT_EQ(b.Read(c.reg, c.size), c.expected) << Name(c.kind) << " " << std::hex << c.reg;
    }
}

// Asks through Direct(), since a read through the ports could hide a refusal: 80h reads as 0
// there, although the 430FX itself declines a word at that register.
TEST(HostBridge, AliasedAndRefusedWidthsAreAnsweredByTheBridgeItself) {
    struct Case {
        Kind kind;
        int reg;
        int size;
        bool ok;
        u32 value;
    };
    // On the 440FX, 50h is a word register: it answers 0204h as a word, and 51h as a byte gives
    // its high half, 02h. A word at 51h would straddle two registers and is refused.
    const Case cases[] = {
        {Kind::k430Fx, 0x59, 2, false, 0},     // PAM registers are bytes
        {Kind::k440Fx, 0x59, 1, true, 0x00},
        {Kind::k430Fx, 0x60, 2, false, 0},     // so are the row boundaries
        {Kind::k440Fx, 0x50, 2, true, 0x0204},
        {Kind::k440Fx, 0x51, 1, true, 0x02},
        {Kind::k440Fx, 0x51, 2, false, 0},
        {Kind::k440Fx, 0x4F, 2, false, 0},
        {Kind::k430Vx, 0x54, 4, false, 0},
        {Kind::k430Fx, 0x80, 2, false, 0},
        {Kind::k430Fx, 0x80, 1, true, 0},
    };
    for (const Case& c : cases) {
        Bridge b(c.kind);
        u32 value = 0;
        EXPECT_EQ(b.Direct(c.reg, c.size, &value), c.ok) << Name(c.kind) << " " << std::hex << c.reg;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << Name(c.kind) << " " << std::hex << c.reg;
        }
    }
    // A 430HX answers 4Fh at 92h, which ignores writes; a 440FX reads FFh.
    Bridge hx(Kind::k430Hx);
    // 4Fh is loaded first and keeps 84h of the FFh written. Being nonzero, it would show a change
    // if the following write of 00h to 92h reached it.
    hx.Write(0x4F, 1, 0xFF);
    hx.Write(0x92, 1, 0x00);
    EXPECT_EQ(hx.Read(0x92, 1), 0x84u);
    EXPECT_EQ(hx.Read(0x4F, 1), 0x84u);
}

// Code translated from a block may no longer match what the block reads once its PAM field
// changes, so a changed value must drop it. Rewriting the same value must not, or guests that
// repeat their setup would pay for it each time.
TEST(HostBridge, EachPamChangeDropsTranslatedCodeOnce) {
    struct Step {
        int reg;
        int size;
        u32 value;
        int drops;
    };
    // The steps run in order on one machine and each counts on the values left by those before it.
    // 59h := 00h costs nothing because the register is still at its reset value. In the dword, the
    // byte for 5Eh is 00h and also unchanged, which leaves 5Ch, 5Dh and 5Fh as the three changes.
    const Step steps[] = {
        {0x5A, 1, 0x33, 1},
        {0x5A, 1, 0x33, 0},   // the same value again
        {0x5A, 1, 0x30, 1},
        {0x59, 1, 0x00, 0},
        {0x50, 1, 0xFF, 0},   // not a PAM register
        {0x72, 1, 0x02, 0},
        // A dword over 5Ch-5Fh is split into four byte writes; three change.
        {0x5C, 4, 0x11002211, 3},
        {0x5C, 4, 0x11002211, 0},
    };
    for (Kind kind : {Kind::k430Fx, Kind::k440Fx, Kind::k430Tx}) {
        Bridge b(kind);
        for (const Step& s : steps) {
            // Only the difference is compared, because starting the machine may already have
            // raised the counter.
            const int before = b.m->cpu->invalidations;
            b.Write(s.reg, s.size, s.value);
            EXPECT_EQ(b.m->cpu->invalidations - before, s.drops) << Name(kind) << " " << std::hex << s.reg;
        }
        EXPECT_EQ(b.Read(0x5C, 4), 0x11002211u);
    }
}

// ---- shadow memory ------------------------------------------------------------

struct Shadow : Bridge {
    // 256 KB, enough to fill FFFC0000h-FFFFFFFFh exactly. The map refers to this buffer directly,
    // so it must not be resized once it is mapped.
    std::vector<u8> firmware = std::vector<u8>(256u << 10);

    // Gives RAM, firmware and video ROM three different byte patterns, so that one read is enough
    // to tell which of them a block is mapped to.
    explicit Shadow(Kind kind) : Bridge(kind) {
        // Firmware at the top of the 4 GB space, FFFC0000h-FFFFFFFFh.
        for (size_t i = 0; i < firmware.size(); ++i) firmware[i] = static_cast<u8>(i * 13 + 5);
        // The map counts in 1 KB pages: FFFC0000h >> 10 is the first page, and 256 pages make up
        // the 256 KB.
        EXPECT_TRUE(m->GetMemoryMap()->MapHostBuffer(0xFFFC0000u >> 10, 256, firmware.data(), true, false));
        for (u32 a = 0xC0000; a < 0x100000; ++a) Ram()[a] = static_cast<u8>(a ^ (a >> 8));
    }
    // Reaches guest RAM behind the memory map, so the tests can see what DRAM holds even while
    // reads of the block go to ROM. The pointer is global and belongs to the machine currently set
    // up.
    static u8* Ram() { return emu::g_memoryTables.ramBase; }
    static u8 RamValue(u32 a) { return static_cast<u8>(a ^ (a >> 8)); }
    // Takes the address at the top of the 4 GB space. Callers subtract 100000h from a low address
    // and rely on unsigned wraparound: F0005h becomes FFFF0005h, which is offset 30005h in the
    // buffer.
    u8 Firmware(u32 address) const { return firmware[address - 0xFFFC0000u]; }
};

// Each nibble of 5Ah-5Fh controls 16 KB, the low nibble the lower block; bit 0 of a nibble enables
// DRAM reads and bit 1 DRAM writes. 5Dh := 20h therefore makes DC000h write to DRAM while it still
// reads from behind. At 59h only the high nibble counts, for F0000h-FFFFFh.
TEST(HostBridge, PamFieldsSendEachBlockToDramOrToTheRomBehindIt) {
    struct Case {
        const char* name;
        int reg;
        u8 pam;
        u32 address;
        // 0 ROM or firmware behind, 1 DRAM, 2 FFh past the video ROM.
        int readFrom;
        bool writeReachesDram;
    };
    const Case cases[] = {
        {"C0000h ROM", 0x5A, 0x00, 0xC0005, 0, false},
        {"C0000h past the ROM image", 0x5A, 0x00, 0xC0000 + kVideoRomSize, 2, false},
        {"C0000h read enable", 0x5A, 0x01, 0xC0005, 1, false},
        {"C0000h write enable", 0x5A, 0x02, 0xC0005, 0, true},
        {"C0000h both", 0x5A, 0x03, 0xC3FFF, 1, true},
        {"C4000h follows the high nibble", 0x5A, 0x03, 0xC4000, 2, false},
        {"C4000h high nibble", 0x5A, 0x30, 0xC4001, 1, true},
        {"CC000h", 0x5B, 0x10, 0xCC010, 1, false},
        {"C8000h by 5Bh low nibble", 0x5B, 0x10, 0xC8010, 2, false},
        {"D0000h firmware 1 MB lower", 0x5C, 0x00, 0xD0123, 0, false},
        {"D4000h", 0x5C, 0x30, 0xD4000, 1, true},
        {"DC000h", 0x5D, 0x20, 0xDC000, 0, true},
        {"E8000h", 0x5F, 0x01, 0xE8000, 1, false},
        {"EC000h", 0x5F, 0x01, 0xEC000, 0, false},
        {"F0005h firmware", 0x59, 0x00, 0xF0005, 0, false},
        {"F0005h DRAM", 0x59, 0x10, 0xF0005, 1, false},
        {"FFFF0h both", 0x59, 0x30, 0xFFFF0, 1, true},
        {"59h low nibble has no effect", 0x59, 0x03, 0xF8000, 0, false},
    };
    for (const Case& c : cases) {
        Shadow s(Kind::k440Fx);
        s.Write(c.reg, 1, c.pam);
        // Stays FFh for case 2, an address that lies in the video ROM area but beyond the end of
        // the image.
        u8 expected = 0xFF;
        if (c.readFrom == 1) expected = Shadow::RamValue(c.address);
        // Below D0000h the video ROM is behind the block, and above it the firmware 1 MB lower, an
        // address that wraps to the top of the 4 GB space.
        if (c.readFrom == 0)
            expected = c.address < 0xD0000 ? RomByte(c.address - 0xC0000) : s.Firmware(c.address - 0x100000);
        EXPECT_EQ(emu::MemoryMapReadByte(c.address, false), expected) << c.name;
        // The complement differs from the old byte in every bit, so a write that gets through
        // cannot go unnoticed. The result is checked in RAM itself, because a block with only its
        // write bit set still reads from ROM.
        const u8 before = Shadow::Ram()[c.address];
        emu::MemoryMapWriteByte(c.address, static_cast<u8>(~before));
        EXPECT_EQ(Shadow::Ram()[c.address], c.writeReachesDram ? static_cast<u8>(~before) : before) << c.name;
    }
}

// One machine through a row of PAM writes: after each, the blocks at
// C0000h (video ROM behind) and F0000h (firmware behind) read RAM exactly
// while their read bit is set; RAM is read directly, and so is the
// firmware (the video ROM through the bridge); a state saved at one row and
// loaded on a machine at another maps by the loaded fields.
TEST(HostBridge, ShadowReadsFollowEveryPamChangeAndALoad) {
    struct Row {
        u8 pamC;  // 5Ah: C0000h in the low nibble
        u8 pamF;  // 59h: F0000h in the high nibble
    };
    // The first four rows move both fields together and the last two set them differently, which
    // would expose one block following the other's field. Row 4 is also referred to by index after
    // the load below.
    const Row rows[] = {{0x01, 0x10}, {0x02, 0x20}, {0x03, 0x30}, {0x00, 0x00}, {0x03, 0x10}, {0x01, 0x30}};
    // Checks each block twice: by the byte the map returns, and by the page entry, which shows
    // whether the read bypasses the bridge and where it ends up.
    auto check = [](Shadow& s, const Row& r, const char* what) {
        const struct {
            u32 address;
            bool ram;
            u8 rom;
        } reads[] = {{0xC0105, (r.pamC & 1) != 0, RomByte(0x105)},
                     {0xF0123, (r.pamF & 0x10) != 0, s.Firmware(0xF0123 - 0x100000)}};
        for (const auto& x : reads) {
            const u8 expected = x.ram ? Shadow::Ram()[x.address] : x.rom;
            EXPECT_EQ(emu::MemoryMapReadByte(x.address, false), expected) << what << std::hex << " " << x.address;
            const emu::MemoryPageEntry* entry = s.m->GetMemoryMap()->GetPageEntry(x.address >> 10);
            // Direct means the plain RAM reader with no handler flag, so the bridge is not called.
            // This holds for DRAM and also for the firmware, but not for the video ROM.
            const bool direct = entry->readHandler == emu::RamPageRead && !(entry->flags & emu::kPageReadHandler);
            EXPECT_EQ(direct, x.ram || x.address >= 0xD0000) << what << std::hex << " " << x.address;
            // The context is a host memory pointer only for direct pages, which is why the result
            // is used only under the condition below. 3FFh keeps the offset within the 1 KB page.
            const u8* host = static_cast<const u8*>(entry->readContext) + (x.address & 0x3FF);
            if (direct) {
                // Compares pointers rather than bytes, so a page that points to the wrong place
                // with a matching value still fails. F0123h wraps to FFFF0123h, which is byte
                // 30123h of the firmware.
                EXPECT_EQ(host, x.ram ? Shadow::Ram() + x.address : &s.firmware[x.address - 0x100000u - 0xFFFC0000u])
                    << what << std::hex << " " << x.address;
            }
        }
    };
    for (Kind kind : {Kind::k430Fx, Kind::k440Fx, Kind::k430Tx}) {
        Bytes saved;
        {
            // The inner scope destroys this machine before the next one is built, as both use the
            // same global memory tables.
            Shadow s(kind);
            for (const Row& r : rows) {
                s.Write(0x5A, 1, r.pamC);
                s.Write(0x59, 1, r.pamF);
                check(s, r, Name(kind));
                // Rows 2 and 4 both match, and the later one overwrites the earlier, so the state
                // kept is that of row 4.
                if (r.pamC == 0x03) saved = pci_fixture::SaveObject(*s.bridge);
            }
        }
        // The last row with C0000h read and write enabled: 03h, 10h.
        Shadow fresh(kind);
        // Starts the second machine from a different mapping, F0000h write only and C0000h closed.
        // The check passes only if the load changes both blocks.
        fresh.Write(0x59, 1, 0x20);
        ASSERT_TRUE(pci_fixture::LoadObject(*fresh.bridge, saved)) << Name(kind);
        check(fresh, rows[4], "loaded ");
    }
}

// The bytes are combined with the lowest address in the lowest position. C0100h-C0103h hold 01h,
// 00h, 03h and 02h, so the dword reads 02030001h.
TEST(HostBridge, WideShadowAccessesArriveAsBytes) {
    Shadow s(Kind::k430Fx);
    s.Write(0x5A, 1, 0x03);
    EXPECT_EQ(emu::MemoryMapReadDword(0xC0100, false),
              static_cast<u32>(Shadow::RamValue(0xC0100)) | Shadow::RamValue(0xC0101) << 8 |
                  Shadow::RamValue(0xC0102) << 16 | static_cast<u32>(Shadow::RamValue(0xC0103)) << 24);
    emu::MemoryMapWriteWord(0xC0200, 0xBEEF);
    EXPECT_EQ(Shadow::Ram()[0xC0200], 0xEF);
    EXPECT_EQ(Shadow::Ram()[0xC0201], 0xBE);
    u32 out = 0;
    // Called directly with a size of two, the bridge's handler refuses. A wide access has to be
    // broken into bytes before it gets here.
    EXPECT_FALSE(CNorthBridge430Fx::ReadShadowPage(s.bridge, 0xC0000, 0, 2, &out, false));
}

TEST(HostBridge, StartFailsWithoutAVideoRomImage) {
    // Built by hand instead of through the Bridge fixture, because the start is expected to fail.
    // Building the devices must still succeed: the absent image is noticed only in Start().
    auto m = std::make_unique<CTestMachine>([](CTestMachine& machine) {
        auto* bridge = new emu::CNorthBridge440Fx;
        bridge->deviceNumber = 0;
        return machine.board->AddChild(bridge, "NB");
    });
    ASSERT_TRUE(m->BuildDevices());
    int info = 0;
    EXPECT_FALSE(m->Start(&info));
}

TEST(HostBridge, StopTakesBackOnlyTheBridgesOwnPages) {
    Bridge b(Kind::k430Fx);
    emu::CMemoryMap* map = b.m->GetMemoryMap();
    // Only its address matters, as a context that cannot be mistaken for the bridge.
    static int other = 0;
    auto otherRead = [](void*, u32, u32, i8, void* buffer, bool) {
        *static_cast<u8*>(buffer) = 0x5A;
        return true;
    };
    // Another device took the page at E0000h over.
    ASSERT_TRUE(map->SetPageHandlers(0xE0000 >> 10, 1, &other, otherRead, nullptr));
    // Stops the bridge alone while the machine and its map stay up. The first and last page of
    // C0000h-FFFFFh must return to plain RAM, while the page the other device took keeps that
    // device's handler.
    b.bridge->Stop();
    EXPECT_EQ(map->GetPageEntry(0xC0000 >> 10)->readHandler, emu::RamPageRead);
    EXPECT_EQ(map->GetPageEntry(0xFFC00 >> 10)->writeHandler, emu::RamPageWrite);
    EXPECT_EQ(emu::MemoryMapReadByte(0xE0000, false), 0x5A);
    int info = 0;
    // A new start claims the pages again, and C0001h reads the second ROM byte, 0Ah.
    ASSERT_TRUE(b.bridge->Start(&info));
    EXPECT_EQ(map->GetPageEntry(0xC0000 >> 10)->readContext, static_cast<void*>(b.bridge));
    EXPECT_EQ(emu::MemoryMapReadByte(0xC0001, false), RomByte(1));
}

// The state is loaded into the bridge it was just saved from, so no register changes. The pages
// must be placed again even so, otherwise the four taken at C8000h would stay with the other
// context.
TEST(HostBridge, ALoadPlacesTheShadowPagesAgain) {
    Bridge b(Kind::k440Fx);
    emu::CMemoryMap* map = b.m->GetMemoryMap();
    static int other = 0;
    ASSERT_TRUE(map->SetPageHandlers(0xC8000 >> 10, 4, &other, emu::DeclineRead, nullptr));
    const Bytes saved = pci_fixture::SaveObject(*b.bridge);
    ASSERT_TRUE(pci_fixture::LoadObject(*b.bridge, saved));
    // Shifts bind tighter than the comparison, so this covers pages 300h-3FFh. This fixture maps
    // no firmware and all PAM fields are 0, which leaves the bridge as the read context
    // throughout.
    for (u32 page = 0xC0000 >> 10; page < 0x100000 >> 10; ++page) {
        ASSERT_EQ(map->GetPageEntry(page)->readContext, static_cast<void*>(b.bridge)) << page;
        ASSERT_EQ(map->GetPageEntry(page)->writeHandler, CNorthBridge430Fx::WriteShadowPage) << page;
    }
    EXPECT_EQ(emu::MemoryMapReadByte(0xC8001, false), 0xFF);
}

// ---- SMRAM ------------------------------------------------------------------

bool TestHook(void*, u32, u32, i8, void*) { return true; }

TEST(HostBridge, SmramOpenSuspendsTheHooksAndSwitchesTheVideoWindowOff) {
    // The values that open SMRAM here have bit 6 set and those that close it have it clear. Bit 7
    // is not stored, so FFh reads back as 7Fh.
    struct Step {
        u8 value;
        u8 stored;
        int suspended;
        u32 mode;
    };
    // 4Ah opens, 0Ah closes; a second open changes nothing.
    const Step steps[] = {
        {0x4A, 0x4A, 1, 0}, {0x4B, 0x4B, 1, 0}, {0x0A, 0x0A, 0, 3},
        {0x0A, 0x0A, 0, 3}, {0xFF, 0x7F, 1, 0}, {0x00, 0x00, 0, 3},
    };
    for (Kind kind : {Kind::k430Fx, Kind::k440Fx}) {
        Bridge b(kind);
        // A recognizable hook, installed while SMRAM is closed. Opening must replace it with the
        // null hook and closing must put this same one back.
        CpuMemoryHookA = TestHook;
        for (const Step& s : steps) {
            b.Write(0x72, 1, s.value);
            EXPECT_EQ(b.Read(0x72, 1), s.stored) << Name(kind);
            // The count stays at 1 when 4Bh follows 4Ah. If a second open suspended again, the
            // single close after it would leave the hooks off.
            EXPECT_EQ(b.m->cpu->SuspendCount(), s.suspended) << Name(kind) << " " << std::hex << int(s.value);
            // Pages 640 to 767 of 1 KB are the video window, A0000h-BFFFFh. It has mode 0 while
            // SMRAM is open and mode 3 otherwise.
            EXPECT_EQ(pci_fixture::PageModes(b.m->GetMemoryMap(), 640, 128), std::vector<u32>(128, s.mode));
            EXPECT_EQ(CpuMemoryHookA, s.suspended ? emu::CCpuDevice::NullMemoryHookA : TestHook);
        }
    }
    // The hook is a global that outlives the machine, so it is reset here for the tests that
    // follow.
    CpuMemoryHookA = emu::CCpuDevice::NullMemoryHookA;
}

TEST(HostBridge, ClosingSmramRestoresTheWindowsEarlierMode) {
    Bridge b(Kind::k440Fx);
    emu::CMemoryMap* map = b.m->GetMemoryMap();
    // Without an adapter the machine gives the window mode 1.
    ASSERT_TRUE(map->SetPageAccess(1, 640, 128));
    // The mode to return to has to be taken at the moment of opening. A bridge that closed with a
    // fixed 3, the value in the other tests, would fail here.
    b.Write(0x72, 1, 0x4A);
    EXPECT_EQ(pci_fixture::PageModes(map, 640, 128), std::vector<u32>(128, 0));
    b.Write(0x72, 1, 0x0A);
    EXPECT_EQ(pci_fixture::PageModes(map, 640, 128), std::vector<u32>(128, 1));
}

TEST(HostBridge, SmramBaseSegmentReadsFixedOnThe440Bx) {
    Bridge b(Kind::k440Fx);
    // Only the model field is switched, on a 440FX object already running. The low three bits then
    // read 010b whatever is written: FFh loses bit 7 and becomes 7Ah, and 00h becomes 02h.
    b.bridge->model = CNorthBridge430Fx::kModel440Bx;
    b.Write(0x72, 1, 0xFF);
    EXPECT_EQ(b.Read(0x72, 1), 0x7Au);
    b.Write(0x72, 1, 0x00);
    EXPECT_EQ(b.Read(0x72, 1), 0x02u);
}

TEST(HostBridge, StopAndANewStartCloseSmram) {
    Bridge b(Kind::k430Fx);
    b.Write(0x72, 1, 0x4A);
    ASSERT_EQ(b.m->cpu->SuspendCount(), 1);
    // Stopping with SMRAM open must release the suspension, or the processor's hooks would stay
    // off. The start after it returns 72h to its reset value 02h and leaves the window at mode 3.
    b.m->Stop();
    EXPECT_EQ(b.m->cpu->SuspendCount(), 0);
    EXPECT_FALSE(b.bridge->IsSmramApplied());
    int info = 0;
    ASSERT_TRUE(b.m->Start(&info));
    EXPECT_EQ(b.Read(0x72, 1), 0x02u);
    EXPECT_EQ(b.m->cpu->SuspendCount(), 0);
    EXPECT_EQ(pci_fixture::PageModes(b.m->GetMemoryMap(), 640, 128), std::vector<u32>(128, 3));
}

// ---- records -----------------------------------------------------------------

Bytes Level(const Bytes& pcir) { return Join({U8Field("VER", 0), BlockField("PCIR", pcir)}); }

// Register bytes after start, in the saved orders.
const Bytes k430FxReset = {0x00, 0x02, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x02, 0x02, 0x02, 0x02, 0x00, 0x02};
// The first byte is register 4Fh. The 440FX record carries this block too, between the 430FX level
// and its own.
const Bytes k430HxReset = {0x00, 0x00, 0x00, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x00, 0x00, 0x00};
// The word register 50h comes first, low byte before high: 0204h is stored as 04h, 02h.
const Bytes k440FxReset = {0x04, 0x02, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x01, 0x10, 0x00, 0x00, 0x10, 0x00};
const Bytes k430VxReset = {0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x52, 0x11, 0x03, 0x20, 0x00, 0x0E, 0x23, 0x00};
const Bytes k430TxReset = {0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x52, 0x01, 0x02, 0x02,
                           0x02, 0x02, 0x02, 0x02, 0x00, 0x20, 0x00, 0x00};

// Works on a copy, so the reset constants stay as they are. The indices are positions in the saved
// block, not register numbers (4 is 59h, 5 is 5Ah, 16 is 68h and 17 is 72h in the 430FX block),
// and they must lie within it, as nothing checks them.
Bytes With(Bytes bytes, std::initializer_list<std::pair<int, u8>> changes) {
    for (const auto& [index, value] : changes) bytes[static_cast<size_t>(index)] = value;
    return bytes;
}

TEST(HostBridge, RecordsHoldOneVersionAndRegisterBlockPerClassLevel) {
    struct Case {
        Kind kind;
        Bytes expected;
    };
    // After 59h := 30h, 72h := 0Eh, 68h := FFh and 4Fh := FFh.
    const Bytes fx = With(k430FxReset, {{4, 0x30}, {17, 0x0E}});
    // The same four writes land differently per bridge. 68h keeps 1Fh on the 430FX and FFh on the
    // 430HX, whereas the 440FX leaves the base level's byte at 0 and stores C0h in its own block.
    // 4Fh is ignored by the 440FX, so its middle level stays at the reset values.
    const Case cases[] = {
        {Kind::k430Fx, Join({DeviceBase(), Level(With(fx, {{16, 0x1F}}))})},
        {Kind::k430Hx, Join({DeviceBase(), Level(With(fx, {{16, 0xFF}})), Level(With(k430HxReset, {{0, 0x84}}))})},
        {Kind::k440Fx, Join({DeviceBase(), Level(fx), Level(k430HxReset), Level(With(k440FxReset, {{10, 0xC0}}))})},
        {Kind::k430Vx, Join({DeviceBase(), Level(With(fx, {{16, 0xFF}})), Level(With(k430VxReset, {{0, 0x88}}))})},
        {Kind::k430Tx, Join({DeviceBase(), Level(With(fx, {{16, 0xFF}})), Level(With(k430TxReset, {{0, 0x80}}))})},
    };
    for (const Case& c : cases) {
        Bridge b(c.kind);
        b.Write(0x59, 1, 0x30);
        b.Write(0x72, 1, 0x0E);
        b.Write(0x68, 1, 0xFF);
        b.Write(0x4F, 1, 0xFF);
        EXPECT_EQ(pci_fixture::SaveObject(*b.bridge), c.expected) << Name(c.kind);
    }
}

TEST(HostBridge, AMalformedRecordIsRefusedWholeAndChangesNothing) {
    Bridge b(Kind::k440Fx);
    // Moves the bridge away from its reset state, so that a refused load which reset the registers
    // would also be caught.
    b.Write(0x5A, 1, 0x11);
    const Bytes before = pci_fixture::SaveObject(*b.bridge);
    const int drops = b.m->cpu->invalidations;
    // Each case would open SMRAM and change PAM if it loaded.
    const Bytes fx = With(k430FxReset, {{5, 0x33}, {17, 0x4A}});
    struct Case {
        const char* name;
        Bytes record;
    };
    // A 440FX block is exactly 14 bytes, so 13 and 15 are both refused. In several cases the fault
    // comes only after a valid first level, so nothing may be applied until the whole record has
    // been read.
    const Case cases[] = {
        {"short PCIR", Join({DeviceBase(), Level(fx), Level(k430HxReset), Level(Bytes(13, 0))})},
        {"long PCIR", Join({DeviceBase(), Level(fx), Level(k430HxReset), Level(Bytes(15, 0))})},
        {"version 1", Join({DeviceBase(), Level(fx), U8Field("VER", 1), BlockField("PCIR", k430HxReset),
                            Level(k440FxReset)})},
        {"a level missing", Join({DeviceBase(), Level(fx), Level(k430HxReset)})},
        {"no device part", Join({Level(fx), Level(k430HxReset), Level(k440FxReset)})},
    };
    for (const Case& c : cases) {
        // All cases use the same bridge. Registers, hooks, translated code and the video window
        // are each compared, since a partial load could touch one of them and leave the rest
        // alone.
        EXPECT_FALSE(pci_fixture::LoadObject(*b.bridge, c.record)) << c.name;
        EXPECT_EQ(pci_fixture::SaveObject(*b.bridge), before) << c.name;
        EXPECT_EQ(b.m->cpu->SuspendCount(), 0) << c.name;
        EXPECT_EQ(b.m->cpu->invalidations, drops) << c.name;
        EXPECT_EQ(pci_fixture::PageModes(b.m->GetMemoryMap(), 640, 128), std::vector<u32>(128, 3)) << c.name;
    }
    // The unbroken record opens SMRAM and drops code once for the PAM.
    ASSERT_TRUE(pci_fixture::LoadObject(
        *b.bridge, Join({DeviceBase(), Level(fx), Level(k430HxReset), Level(k440FxReset)})));
    EXPECT_EQ(b.m->cpu->SuspendCount(), 1);
    // 5Ah goes from 11h to 33h, which changes two blocks, yet a load counts as a single drop.
    EXPECT_EQ(b.m->cpu->invalidations, drops + 1);
    EXPECT_EQ(b.Read(0x5A, 1), 0x33u);
}

TEST(HostBridge, ALoadedStateReappliesSmramAndPamInAFreshMachine) {
    std::vector<u32> modes;
    Bytes saved;
    {
        Shadow s(Kind::k440Fx);
        s.Write(0x72, 1, 0x4A);
        s.Write(0x5A, 1, 0x31);
        // 384 pages from A0000h to FFFFFh, so the comparison after the load covers the video
        // window and the shadow area together.
        modes = pci_fixture::PageModes(s.m->GetMemoryMap(), 640, 384);
        ASSERT_EQ(s.m->cpu->SuspendCount(), 1);
        saved = pci_fixture::SaveMachine(*s.m);
        s.m->Stop();
    }
    Shadow fresh(Kind::k440Fx);
    // Installed before the load, so the load itself has to suspend it when it finds SMRAM open in
    // the state.
    CpuMemoryHookA = TestHook;
    const int drops = fresh.m->cpu->invalidations;
    ASSERT_TRUE(pci_fixture::LoadMachine(*fresh.m, saved));
    EXPECT_EQ(pci_fixture::PageModes(fresh.m->GetMemoryMap(), 640, 384), modes);
    EXPECT_EQ(std::vector<u32>(modes.begin(), modes.begin() + 128), std::vector<u32>(128, 0));
    EXPECT_EQ(fresh.m->cpu->SuspendCount(), 1);
    EXPECT_EQ(CpuMemoryHookA, emu::CCpuDevice::NullMemoryHookA);
    // Only an increase is required here, since loading a whole machine may drop code for other
    // reasons than the PAM.
    EXPECT_GT(fresh.m->cpu->invalidations, drops);
    // 5Ah = 31h: C0000h reads DRAM, C4000h is written to DRAM.
    EXPECT_EQ(emu::MemoryMapReadByte(0xC0010, false), Shadow::Ram()[0xC0010]);
    // Closing it gives back the hooks and the window.
    fresh.Write(0x72, 1, 0x0A);
    EXPECT_EQ(fresh.m->cpu->SuspendCount(), 0);
    EXPECT_EQ(CpuMemoryHookA, TestHook);
    // The window returns to mode 3 although the state was saved while it was 0. Taking the saved 0
    // as the earlier mode would leave the window switched off for good.
    EXPECT_EQ(pci_fixture::PageModes(fresh.m->GetMemoryMap(), 640, 128), std::vector<u32>(128, 3));
    // A state with SMRAM closed, loaded while it is open, closes it.
    const Bytes closed = pci_fixture::SaveMachine(*fresh.m);
    // The opposite direction: the open SMRAM must be undone by the load, with the suspension
    // released and the window back.
    fresh.Write(0x72, 1, 0x4A);
    ASSERT_TRUE(pci_fixture::LoadMachine(*fresh.m, closed));
    EXPECT_EQ(fresh.m->cpu->SuspendCount(), 0);
    EXPECT_EQ(pci_fixture::PageModes(fresh.m->GetMemoryMap(), 640, 128), std::vector<u32>(128, 3));
    CpuMemoryHookA = emu::CCpuDevice::NullMemoryHookA;
}

}  // namespace
