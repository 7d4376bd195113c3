// The standard header classes and the base-address-register helper, driven
// through ReadConfig / WriteConfig on the function's own space.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "framework/pci_function.h"

namespace {

using emu::CPciFunction;

// Records every hook call; answers accept; for the secondary status it
// supplies the bits in supplied.
template <typename Base>
class CHookedFunction : public Base {
public:
    // The incoming word is logged before offset 0x1E overwrites it, so calls shows what the caller
    // passed in and not the supplied bits. The answer is the same accept for every register, which
    // lets one case run as a veto or as an acceptance.
    bool MaskHeaderWrite(u32 offset, u32 size, u64* oldValue, u8*) override {
        calls.push_back({offset, size, *oldValue});
        if (offset == 0x1E) *oldValue = supplied;
        return accept;
    }
    struct Call {
        u32 offset;
        u32 size;
        u64 old;
        bool operator==(const Call&) const = default;
    };
    bool accept = false;
    u64 supplied = 0;
    std::vector<Call> calls;
};

using CType0 = CHookedFunction<emu::CPciDevice>;
using CType1 = CHookedFunction<emu::CPciBridge>;

template <typename F>
bool Write(F& f, i32 offset, i8 size, u32 value) {
    // The pointer covers the whole 32-bit value and size says how much of it is used, so on a
    // little-endian host a one-byte write takes the low byte.
    return f.WriteConfig(offset, size, &value, f.configSpace, 0, 0);
}

// Clearing out first keeps the upper bytes at zero on a narrow read, so a one-byte 0xDC compares
// equal to a full u32.
template <typename F>
bool Read(F& f, i32 offset, i8 size, u32* out) {
    *out = 0;
    return f.ReadConfig(offset, size, out, f.configSpace, 0, 0, false);
}

// Gives the header bytes the value 0xA0 plus their offset, so a result tells where it came from:
// offset 0x10 holds B0 and 0x11 holds B1, read as the word 0xB1B0. Bytes from 0x40 up are not
// touched.
void Fill(CPciFunction& f) {
    for (int i = 0; i < 0x40; ++i) f.configSpace[i] = static_cast<u8>(0xA0 + i);
    // A zero subsystem vendor id, to be written once.
    f.configSpace[0x2C] = f.configSpace[0x2D] = 0;
}

// Runs one table against both header layouts, filled with the same bytes. The layout decides where
// a register ends: four bytes at 0x35 succeed on type 0 but fail on type 1, where the reserved run
// is three bytes long. The value column is compared only for reads that succeed.
TEST(PciHeader, ReadsStayInsideTheirRegister) {
    struct Case {
        i32 offset;
        i8 size;
        bool type1;
        bool ok;
        u32 value;
    };
    const Case cases[] = {
        {0x00, 4, false, false, 0},          // vendor and device are 2-byte registers
        {0x00, 2, false, true, 0xA1A0},
        {0x02, 2, false, true, 0xA3A2},
        {0x01, 2, false, false, 0},          // crosses from vendor into device id
        {0x0F, 2, false, false, 0},          // self test into BAR0
        {0x10, 2, false, true, 0xB1B0},      // low half of BAR0
        {0x12, 2, false, true, 0xB3B2},
        {0x11, 4, false, false, 0},
        {0x35, 4, false, true, 0xD8D7D6D5},  // the 7 reserved bytes are one register
        {0x38, 4, false, true, 0xDBDAD9D8},
        {0x39, 4, false, false, 0},
        {0x3C, 2, false, false, 0},
        {0x3C, 1, false, true, 0xDC},
        {0x80, 1, false, true, 0},           // unserved: a byte reads 0
        {0x80, 2, false, false, 0},          // wider reads are split
        {0x1B, 2, true, false, 0},           // one-byte secondary latency timer
        {0x1E, 2, true, true, 0xBFBE},       // secondary status
        {0x35, 4, true, false, 0},           // three reserved bytes
        {0x35, 2, true, true, 0xD6D5},
        {0x3E, 2, true, true, 0xDFDE},       // bridge control
        {0xFFD, 4, false, false, 0},         // past the space
        {-1, 1, false, false, 0},
    };
    // The cases only read, so one function of each type can serve the whole table.
    CType0 t0;
    CType1 t1;
    Fill(t0);
    Fill(t1);
    for (const Case& c : cases) {
        u32 value = 0;
        const bool ok = c.type1 ? Read(t1, c.offset, c.size, &value) : Read(t0, c.offset, c.size, &value);
        EXPECT_EQ(ok, c.ok) << std::hex << c.offset << " " << int(c.size);
        if (ok) {
            EXPECT_EQ(value, c.value) << std::hex << c.offset;
        }
    }
}

// Each row writes once and reads a register back, which tells the classes apart. A read-only
// register ignores the write without asking the hook. A vetoable one asks, and returns to its old
// value unless the hook accepts. A notify register also calls the hook but keeps the new value
// even when it answers false. Partial writes merge first: 0x55 written at 0x01 turns 0xA1A0 into
// 0x55A0.
TEST(PciHeader, WritesTakeTheirRegisterClass) {
    struct Case {
        const char* name;
        i32 offset;
        i8 size;
        u32 value;
        bool accept;
        // Register read back afterwards (reg offset, width).
        i32 reg;
        i8 width;
        u32 expected;
        // Result of WriteConfig itself. A vetoed or dropped write still returns true; false is for
        // accesses that cross a register or are too wide for an unserved offset.
        bool ok;
        // Hook calls expected (0 or 1).
        int calls;
    };
    const Case cases[] = {
        {"device id is read-only", 0x02, 2, 0x1234, true, 0x02, 2, 0xA3A2, true, 0},
        {"vendor id vetoed", 0x00, 2, 0x1234, false, 0x00, 2, 0xA1A0, true, 1},
        {"vendor id accepted", 0x00, 2, 0x1234, true, 0x00, 2, 0x1234, true, 1},
        {"byte of the vendor id accepted", 0x01, 1, 0x55, true, 0x00, 2, 0x55A0, true, 1},
        {"command is notify", 0x04, 2, 0x0147, false, 0x04, 2, 0x0147, true, 1},
        {"revision vetoed", 0x08, 1, 0x77, false, 0x08, 1, 0xA8, true, 1},
        {"header type vetoed", 0x0E, 1, 0x80, false, 0x0E, 1, 0xAE, true, 1},
        {"latency is notify", 0x0D, 1, 0x40, false, 0x0D, 1, 0x40, true, 1},
        {"crossing a register", 0x0F, 2, 0xFFFF, true, 0x0F, 1, 0xAF, false, 0},
        {"BAR byte", 0x13, 1, 0xE0, false, 0x10, 4, 0xE0B2B1B0, true, 1},
        {"subsystem vendor taken once", 0x2C, 2, 0x1AF4, false, 0x2C, 2, 0x1AF4, true, 1},
        {"subsystem id kept once set", 0x2E, 2, 0x1100, false, 0x2E, 2, 0xCFCE, true, 1},
        {"subsystem id accepted", 0x2E, 2, 0x1100, true, 0x2E, 2, 0x1100, true, 1},
        {"capabilities pointer vetoed", 0x34, 1, 0x50, false, 0x34, 1, 0xD4, true, 1},
        {"reserved bytes dropped", 0x36, 4, 0xFFFFFFFF, true, 0x35, 4, 0xD8D7D6D5, true, 0},
        {"reserved bytes end at 3Bh", 0x39, 4, 0xFFFFFFFF, true, 0x38, 4, 0xDBDAD9D8, false, 0},
        {"interrupt pin vetoed", 0x3D, 1, 0x01, false, 0x3D, 1, 0xDD, true, 1},
        {"unserved byte dropped", 0x80, 1, 0xFF, true, 0x80, 1, 0x00, true, 0},
        {"unserved word refused", 0x80, 2, 0xFFFF, true, 0x80, 1, 0x00, false, 0},
    };
    for (const Case& c : cases) {
        // A fresh function per row keeps an accepted write from reaching the next row and starts
        // calls empty.
        CType0 f;
        Fill(f);
        // A subsystem id already set.
        f.configSpace[0x2E] = 0xCE;
        f.configSpace[0x2F] = 0xCF;
        f.accept = c.accept;
        EXPECT_EQ(Write(f, c.offset, c.size, c.value), c.ok) << c.name;
        u32 value = 0;
        // The read-back has to name a valid register of its own, which is why the crossing row at
        // 0x0F reads back just one byte. If it failed, the comparison below would mean nothing.
        ASSERT_TRUE(Read(f, c.reg, c.width, &value)) << c.name;
        EXPECT_EQ(value, c.expected) << c.name;
        EXPECT_EQ(static_cast<int>(f.calls.size()), c.calls) << c.name;
    }
}

// The hook keeps answering false here, so whatever stays in the registers was kept without its
// consent.
TEST(PciHeader, HooksSeeTheWholeRegisterAndItsPreviousValue) {
    CType0 f;
    Fill(f);
    // A byte write inside BAR1 reports the aligned BAR with width 4.
    ASSERT_TRUE(Write(f, 0x16, 1, 0x12));
    ASSERT_EQ(f.calls.size(), 1u);
    // The old value is the full BAR from before the merge, bytes B4 to B7 as Fill left them,
    // without the 0x12 just written at 0x16.
    EXPECT_EQ(f.calls[0], (CType0::Call{0x14, 4, 0xB7B6B5B4}));
    // A second write to the subsystem vendor id is undone unless accepted.
    ASSERT_TRUE(Write(f, 0x2C, 2, 0x1AF4));
    // The first write found the zero left by Fill and stuck although the hook refused it. This one
    // finds 0x1AF4 in place, so the refusal now restores it.
    ASSERT_TRUE(Write(f, 0x2C, 2, 0x8086));
    u32 value = 0;
    ASSERT_TRUE(Read(f, 0x2C, 2, &value));
    EXPECT_EQ(value, 0x1AF4u);
}

// Follows one 16-bit register whose bits obey different rules. In the high-byte row, 0x09FF has
// bits 8 and 11 set among the clearable ones; writing 0x08 to offset 0x1F clears bit 11 and keeps
// bit 8, giving 0x0100. The hook then supplies bit 5, so the result is 0x0120. An accepting hook
// bypasses all of this and leaves the merged value.
TEST(PciHeader, Type1SecondaryStatusClearsOnOnesAndTakesItsHookBits) {
    struct Case {
        const char* name;
        u16 before;
        i32 offset;
        i8 size;
        u32 value;
        bool accept;
        u64 supplied;
        u16 after;
    };
    const Case cases[] = {
        // Bits 8 and 11-15 are cleared by ones; 5, 7, 9, 10 come from the
        // hook; the rest read 0.
        {"all ones", 0xFFFF, 0x1E, 2, 0xFFFF, false, 0, 0x0000},
        {"all ones with hook bits", 0xFFFF, 0x1E, 2, 0xFFFF, false, 0xFFFF, 0x06A0},
        {"zeros keep the clearable bits", 0xFFFF, 0x1E, 2, 0x0000, false, 0, 0xF900},
        {"high byte only", 0x09FF, 0x1F, 1, 0x08, false, 0x0020, 0x0120},
        {"accepted keeps the merged value", 0x0000, 0x1E, 2, 0x1234, true, 0, 0x1234},
    };
    for (const Case& c : cases) {
        CType1 f;
        Fill(f);
        // Set directly in the space, since going through WriteConfig would apply the clearing
        // rules and log an extra hook call.
        CPciFunction::PutLe(f.configSpace + 0x1E, c.before, 2);
        f.accept = c.accept;
        f.supplied = c.supplied;
        ASSERT_TRUE(Write(f, c.offset, c.size, c.value)) << c.name;
        EXPECT_EQ(CPciFunction::GetLe(f.configSpace + 0x1E, 2), c.after) << c.name;
        ASSERT_EQ(f.calls.size(), 1u) << c.name;
        // The hook's value word starts at 0.
        EXPECT_EQ(f.calls[0], (CType1::Call{0x1E, 2, 0})) << c.name;
    }
}

// With the hook refusing, 0x18 and 0x34 return to their filled bytes, 0x19 keeps the new value and
// the reserved bytes at 0x35 ignore the write. All four still return true, so the bytes must be
// checked to see the difference.
TEST(PciHeader, Type1BusNumberAndCapabilityPointerAreVetoed) {
    CType1 f;
    Fill(f);
    EXPECT_TRUE(Write(f, 0x18, 1, 0x05));
    EXPECT_TRUE(Write(f, 0x34, 1, 0x50));
    EXPECT_TRUE(Write(f, 0x19, 1, 0x07));
    EXPECT_TRUE(Write(f, 0x35, 2, 0xFFFF));
    EXPECT_EQ(f.configSpace[0x18], 0xB8);
    EXPECT_EQ(f.configSpace[0x34], 0xD4);
    EXPECT_EQ(f.configSpace[0x19], 0x07);
    EXPECT_EQ(f.configSpace[0x35], 0xD5);
    f.accept = true;
    EXPECT_TRUE(Write(f, 0x18, 1, 0x05));
    EXPECT_EQ(f.configSpace[0x18], 0x05);
}

// The helper takes the raw written value and reduces it to what the register would read back,
// while decoded tracks the mapped base. For 16384 KB the window is 0x01000000 bytes, so 0xFFFFFFFF
// reads back as 0xFF000000. A base such as 0xE0800000 is trimmed to 0xE0000000 in the register but
// maps nothing, because the written value was off its boundary.
TEST(PciFunction, UpdateBarRegisterMovesTheDecodedWindow) {
    struct Step {
        const char* name;
        u32 written;
        i32 sizeKb;
        bool rom;
        u32 kept;
        bool changed;
        u32 reg;
        u32 decoded;
        // The window that was given up, or kNone when nothing had been mapped before the step.
        u32 old;
    };
    const u32 kNone = 0xFFFFFFFF;
    // One register carried from step to step.
    const Step steps[] = {
        {"16 MB at E0000000h", 0xE0000000, 16384, false, 0, true, 0xE0000000, 0xE0000000, kNone},
        {"the same base again", 0xE0000000, 16384, false, 0, false, 0xE0000000, 0xE0000000, kNone},
        {"sizing unmaps", 0xFFFFFFFF, 16384, false, 0, true, 0xFF000000, kNone, 0xE0000000},
        {"sizing again changes nothing", 0xFFFFFFFF, 16384, false, 0, false, 0xFF000000, kNone, kNone},
        {"mapped again", 0xE0000000, 16384, false, 0, true, 0xE0000000, 0xE0000000, kNone},
        {"a base off its boundary", 0xE0800000, 16384, false, 0, true, 0xE0000000, kNone, 0xE0000000},
        {"moved", 0xF1000000, 16384, false, 0, true, 0xF1000000, 0xF1000000, kNone},
        {"low bits dropped on a memory BAR", 0xF100000F, 16384, false, 0xF, false, 0xF1000000, 0xF1000000, kNone},
        {"zero unmaps", 0x00000000, 16384, false, 0, true, 0x00000000, kNone, 0xF1000000},
        {"zero while unmapped", 0x00000000, 16384, false, 0, false, 0x00000000, kNone, kNone},
        // 48 KB ROM: its window is 64 KB; bit 0 enables it.
        {"ROM disabled", 0xC0000000, 48, true, 1, false, 0xC0000000, kNone, kNone},
        {"ROM enabled", 0xC0000001, 48, true, 1, true, 0xC0000001, 0xC0000000, kNone},
        {"ROM inside its size", 0xC0008001, 48, true, 1, true, 0xC0000001, kNone, 0xC0000000},
        {"size 0", 0xE0000000, 0, false, 0, false, 0xE0000000, kNone, kNone},
    };
    // Row order matters, because a row's expected old and changed depend on the decoded value left
    // by the row before it.
    u32 reg = 0;
    u32 decoded = kNone;
    for (const Step& s : steps) {
        // The raw value replaces the register before the call, so the previous mapping is known to
        // the helper only through decoded.
        reg = s.written;
        u32 old = kNone;
        EXPECT_EQ(CPciFunction::UpdateBarRegister(&reg, &decoded, s.sizeKb, &old, s.rom, s.kept), s.changed)
            << s.name;
        EXPECT_EQ(reg, s.reg) << s.name;
        EXPECT_EQ(decoded, s.decoded) << s.name;
        EXPECT_EQ(old, s.old) << s.name;
    }
}

}  // namespace
