// The checked accessors at segment:offset, one matrix of mode x paging x
// segment shape x width (1-16) x bound offsets, read and write, with the
// generic forms' records and with them forced off: value, fault and error
// code (rights first, #SS through SS), CR2 of the first failing byte, and
// nothing stored on a fault. The expectations come from a model of the
// architecture kept here (bounds, the page map the fixture builds, RAM or
// open bus), not from the accessors.
#include <gtest/gtest.h>

#include <optional>

#include "access_fixture.h"

namespace {

// Runs a grid of segment shapes, widths, offsets and modes through the checked accessors and
// compares each result with an independent prediction. Enter sets the paging, CPU mode and
// privilege level and records the mode in mode_, which the model reads, so it must run before a
// matrix does. RunMatrix then loads each shape and hands its cases to RunCase, which asks Model
// for a fault or for one physical address per byte, makes the access and checks the outcome. The
// later tests work out alignment, page crossing, address folding and the tail of the 6-byte read
// by hand, without the model.
enum class Mode { Real, Protected, LegacyPaging, PaePaging, V86, Compatibility, Bits64 };

const char* ModeName(Mode m) {
    switch (m) {
        case Mode::Real: return "real";
        case Mode::Protected: return "protected, paging off";
        case Mode::LegacyPaging: return "legacy paging";
        case Mode::PaePaging: return "PAE paging";
        case Mode::V86: return "virtual-8086, legacy paging";
        case Mode::Compatibility: return "compatibility";
        case Mode::Bits64: return "64-bit";
    }
    return "";
}

// The bounds are inclusive offsets already resolved for the model: an expand-down segment is
// simply one with a raised lower bound. A lower bound above the upper one admits no offset.
struct Shape {
    const char* name;
    X86SegmentRegister* segment;
    u64 base;
    u32 lower, upper, attributes;
};

// A width added here needs its own case in ReadChecked and WriteChecked, whose default branches
// treat whatever is left as 16 bytes.
constexpr u32 kWidths[] = {1, 2, 4, 6, 8, 10, 16};

// Widths 2, 4 and 8 go through a typed local that is copied only on success, so a fault leaves out
// as it was. The other widths hand out straight to the accessor.
bool ReadChecked(X86SegmentRegister* s, u32 offset, u32 width, u8* out) {
    switch (width) {
        case 1: return MemReadByteChecked(s, offset, out);
        case 2: {
            u16 v;
            if (!MemReadWordChecked(s, offset, &v)) return false;
            std::memcpy(out, &v, 2);
            return true;
        }
        case 4: {
            u32 v;
            if (!MemReadDwordChecked(s, offset, &v)) return false;
            std::memcpy(out, &v, 4);
            return true;
        }
        case 6: return MemReadFwordChecked(s, offset, out);
        case 8: {
            u64 v;
            if (!MemReadQwordChecked(s, offset, &v)) return false;
            std::memcpy(out, &v, 8);
            return true;
        }
        case 10: return MemReadTwordChecked(s, offset, out);
        default: return MemReadOwordChecked(s, offset, out);
    }
}

// Needs at least 8 readable bytes at in for every width, and 16 for the widest, because q is
// loaded before the width is looked at.
bool WriteChecked(X86SegmentRegister* s, u32 offset, u32 width, const u8* in) {
    u64 q;
    std::memcpy(&q, in, 8);
    switch (width) {
        case 1: return MemWriteByteChecked(s, offset, in[0]);
        case 2: return MemWriteWordChecked(s, offset, static_cast<u16>(q));
        case 4: return MemWriteDwordChecked(s, offset, static_cast<u32>(q));
        // On a little-endian host, bytes C0 to C5 arrive as dword 0xC3C2C1C0 and word 0xC5C4, so
        // byte k of in still belongs at offset + k.
        case 6: return MemWriteFwordChecked(s, offset, static_cast<u32>(q), static_cast<u16>(q >> 32));
        case 8: return MemWriteQwordChecked(s, offset, q);
        case 10: return MemWriteTwordChecked(s, offset, in);
        default: return MemWriteOwordChecked(s, offset, in);
    }
}

class CheckedTest : public AccessFixture {
protected:
    // Linear pages beyond the identity map that the paged modes map.
    static constexpr u64 kTopPage = 0xFFFFF000, kTopPhysical = 0x700000;
    static constexpr u64 kAbove4GPage = 0x100000000ull, kAbove4GPhysical = 0x701000;

    void Enter(Mode m) {
        // Set first, because Paged() below already reads it.
        mode_ = m;
        switch (m) {
            case Mode::Real:
            case Mode::Protected: EnablePaging(Paging::Off); break;
            case Mode::LegacyPaging:
            case Mode::V86: EnablePaging(Paging::Legacy); break;
            case Mode::PaePaging: EnablePaging(Paging::Pae); break;
            case Mode::Compatibility: EnterLongMode(-1); break;
            case Mode::Bits64: EnterLongMode(1); break;
        }
        if (Paged()) Map(kTopPage, kTopPhysical);
        if (m == Mode::Compatibility || m == Mode::Bits64) Map(kAbove4GPage, kAbove4GPhysical);
        X86CpuMode = m == Mode::Real ? 0 : m == Mode::V86 ? 2 : 1;
        // Only virtual-8086 mode runs at CPL 3 here, so only there does the model expect the user
        // bit in a page-fault code.
        X86Cpl = m == Mode::V86 ? 3 : 0;
        FlushAll();
        Pattern(0, kTables);
    }
    bool Paged() const { return mode_ != Mode::Real && mode_ != Mode::Protected; }
    bool Is64() const { return mode_ == Mode::Bits64; }

    // The model: where a linear byte lies, or nothing (not present).
    std::optional<u64> Physical(u64 linear) const {
        if (!Paged()) return linear & 0xFFFFFFFF;
        if (linear < kTablesEnd) return linear;
        if ((linear & ~0xFFFull) == kTopPage) return kTopPhysical + (linear & 0xFFF);
        if ((mode_ == Mode::Compatibility || mode_ == Mode::Bits64) && (linear & ~0xFFFull) == kAbove4GPage)
            return kAbove4GPhysical + (linear & 0xFFF);
        return std::nullopt;
    }
    static bool InRamModel(u64 p) { return p < kRamBytes; }

    // The physical addresses mean something only when vector is -1. There is one per byte, since
    // neighbouring bytes may lie in frames that are not adjacent.
    struct Expected {
        i32 vector = -1;  // -1: success
        u32 code = 0;
        u64 cr2 = 0;
        u64 physical[16] = {};
    };

    // Tests in the order the accessors must keep: rights, bounds, then translation. The first
    // failure decides the vector, so a write past the limit of a read-only segment is still
    // reported as a rights fault.
    Expected Model(const Shape& sh, u32 offset, u32 width, bool write) const {
        Expected e;
        // 64-bit code skips rights and bounds, so even the read-only and unusable shapes are
        // expected to succeed there if their pages are mapped.
        if (!Is64()) {
            const u32 need = write ? kSegWritable : kSegReadable;
            if ((sh.attributes & need) != need) return {13, 0};
            // The sum is taken in 64 bits: a dword at 0xFFFFFFFF ends at 0x100000002 and fails a 4
            // GB limit, while a 32-bit sum would wrap to 2 and pass.
            if (offset < sh.lower || static_cast<u64>(offset) + width - 1 > sh.upper)
                return {sh.segment == &X86SegSs ? 12 : 13, 0};
        }
        const bool fsgs = sh.segment == &X86SegFs || sh.segment == &X86SegGs;
        // In 64-bit code only FS and GS add their base. Elsewhere the sum wraps at 4 GB: base
        // 0xFFFFFFF0 with offset 0x1000 gives 0xFF0.
        const u64 linear = Is64() ? (fsgs ? sh.base : 0) + offset : static_cast<u32>(sh.base + offset);
        // Each byte wraps on its own. A word at linear 0xFFFFFFFF has its second byte at 0 in
        // 32-bit modes, but at 0x100000000 in 64-bit code, which is why Enter maps a page there.
        auto byte = [&](u32 k) { return Is64() ? linear + k : static_cast<u32>(linear + k); };
        // Translation order: first byte, last byte when the access leaves
        // its 1 KB page, then the middle bytes.
        std::optional<u64> first = Physical(byte(0));
        const u32 user = X86Cpl == 3 ? 4 : 0;
        if (!first) return {14, (write ? 2u : 0u) | user, byte(0)};
        // A dword at 0x3FC of its 1 KB page still fits (0x3FC <= 0x400 - 4); at 0x3FD it leaves
        // the page.
        const bool inPage = *first < 0x100000000ull && (*first & 0x3FF) <= 0x400 - width;
        if (!inPage) {
            // The last byte comes before the middle ones, so a dword at 0xFFE whose second page is
            // absent reports the address of byte 3 in CR2, not that of byte 2.
            for (u32 k : {width - 1}) {
                if (!Physical(byte(k))) return {14, (write ? 2u : 0u) | user, byte(k)};
            }
            for (u32 k = 1; k + 1 < width; ++k) {
                if (!Physical(byte(k))) return {14, (write ? 2u : 0u) | user, byte(k)};
            }
        }
        // Each lookup has a value by now: either the byte was tested above, or it shares the 1 KB
        // page of the first byte.
        for (u32 k = 0; k < width; ++k) e.physical[k] = *Physical(byte(k));
        return e;
    }

    void RunMatrix(const std::vector<Shape>& shapes) {
        for (const Shape& sh : shapes) {
            Seg(*sh.segment, sh.base, sh.lower, sh.upper, sh.attributes);
            for (u32 width : kWidths) {
                // Holds the last offset that fits and the first that does not (0xFFFC and 0xFFFD
                // for a dword in 64 KB), then offsets near 1 KB and 4 KB edges. The arithmetic may
                // wrap: an upper bound of 0 gives 0xFFFFFFFD for a dword, which is still a valid
                // case to predict.
                std::vector<u32> offsets = {
                    sh.lower, sh.upper - (width - 1), sh.upper - (width - 1) + 1, sh.upper, 0x3FE, 0x3FF, 0xFFE,
                    0x7FF9};
                if (sh.lower > 0) offsets.push_back(sh.lower - 1);
                for (u32 offset : offsets) {
                    // The read runs first and a write puts the pattern back afterwards, so cases
                    // do not depend on what earlier ones stored.
                    for (bool write : {false, true}) RunCase(sh, offset, width, write);
                }
            }
        }
    }

    void RunCase(const Shape& sh, u32 offset, u32 width, bool write) {
        SCOPED_TRACE(testing::Message() << ModeName(mode_) << ", " << sh.name << ", width " << width << ", offset 0x"
                                        << std::hex << offset << (write ? ", write" : ", read"));
        const Expected e = Model(sh, offset, width, write);
        ClearFaults();
        // A marker value, so that a page fault which failed to set CR2 would show.
        X86Cr2 = 0x5A5A;
        u8 value[16];
        // Each byte differs, so swapped or misplaced bytes are caught.
        for (u32 k = 0; k < 16; ++k) value[k] = static_cast<u8>(0xC0 + k);
        u8 out[16];
        std::memset(out, 0xEE, sizeof(out));
        const bool ok =
            write ? WriteChecked(sh.segment, offset, width, value) : ReadChecked(sh.segment, offset, width, out);
        if (e.vector >= 0) {
            ASSERT_FALSE(ok);
            EXPECT_EQ(TopVector(), e.vector);
            // Real mode delivers no error code.
            EXPECT_EQ(TopCode(), mode_ == Mode::Real ? kNoErrorCode : e.code);
            if (e.vector == 14) {
                EXPECT_EQ(X86Cr2, e.cr2);
            }
            EXPECT_EQ(out[0], 0xEE);
            return;
        }
        ASSERT_TRUE(ok);
        EXPECT_EQ(TopVector(), -1);
        for (u32 k = 0; k < width; ++k) {
            const u64 p = e.physical[k];
            if (write) {
                if (InRamModel(p)) {
                    EXPECT_EQ(Ram()[p], value[k]) << "byte " << k;
                    // Restores the byte for later cases, whose reads compare RAM with PatternByte.
                    Ram()[p] = PatternByte(static_cast<u32>(p));
                }
            } else {
                // Beyond RAM the model expects open bus, so each such byte reads as 0xFF.
                EXPECT_EQ(out[k], InRamModel(p) ? PatternByte(static_cast<u32>(p)) : 0xFF) << "byte " << k;
            }
        }
    }

    // Several bases put an edge inside the segment: 0x9FF10 reaches 0xA0000 at offset 0xF0,
    // 0xFFFFFFF0 wraps to linear 0 at offset 0x10, and 0xFFFFFC00 wraps at 0x400. The expand-down
    // pair differs only in its register, to tell vector 12 from 13.
    std::vector<Shape> Shapes() const {
        return {
            {"flat DS", &X86SegDs, 0, 0, 0xFFFFFFFF, kDataRw},
            {"64 KB DS at 0x1000", &X86SegDs, 0x1000, 0, 0xFFFF, kDataRw},
            {"64 KB ES at 0x90000", &X86SegEs, 0x90000, 0, 0xFFFF, kDataRw},
            {"64 KB DS at 0x9FF10", &X86SegDs, 0x9FF10, 0, 0xFFFF, kDataRw},
            {"64 KB GS at 0xA0000", &X86SegGs, 0xA0000, 0, 0xFFFF, kDataRw},
            {"64 KB FS at 0x200000", &X86SegFs, 0x200000, 0, 0xFFFF, kDataRw},
            {"expand-down SS", &X86SegSs, 0x300000, 0x1000, 0xFFFF, kDataRw},
            {"expand-down DS", &X86SegDs, 0x300000, 0x1000, 0xFFFF, kDataRw},
            {"DS at 0xFFFFFFF0", &X86SegDs, 0xFFFFFFF0, 0, 0xFFFF, kDataRw},
            {"DS at 0xFFFFFC00", &X86SegDs, 0xFFFFFC00, 0, 0xFFFF, kDataRw},
            {"read-only DS", &X86SegDs, 0x1000, 0, 0xFFFF, kDataRo},
            {"execute-only CS", &X86SegCs, 0x1000, 0, 0xFFFF, kSegPresent | kSegCode},
            {"unusable ES", &X86SegEs, 0, 0xFFFFFFFF, 0, 0},
        };
    }

    Mode mode_ = Mode::Protected;
};

TEST_F(CheckedTest, MatrixWithRecords) {
    for (Mode m : {Mode::Real, Mode::Protected, Mode::LegacyPaging, Mode::PaePaging, Mode::V86, Mode::Compatibility,
                   Mode::Bits64}) {
        Enter(m);
        RunMatrix(Shapes());
    }
}

TEST_F(CheckedTest, MatrixWithRecordsForcedOff) {
    // The expectations stay those of the model, so this run and the one with records are held to
    // the same results.
    X86ForceGenericAccessors = 1;
    for (Mode m : {Mode::Real, Mode::LegacyPaging, Mode::PaePaging, Mode::Bits64}) {
        Enter(m);
        RunMatrix(Shapes());
    }
}

// #AC tests the offset, not the linear address, outside 64-bit code; in
// 64-bit code the linear address. 6- and 10-byte operands test bit 0.
TEST_F(CheckedTest, AlignmentCheckOnTheOffset) {
    struct Case {
        u32 width;
        u32 offset;
        bool faults;
    };
    const Case cases[] = {
        {1, 1, false}, {2, 1, true},  {2, 2, false}, {4, 2, true},   {4, 4, false}, {6, 3, true},    {6, 2, false},
        {8, 4, true},  {8, 8, false}, {10, 3, true}, {10, 2, false}, {16, 8, true}, {16, 16, false},
    };
    Enter(Mode::Protected);
    for (bool write : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "width " << c.width << " offset " << c.offset << " write " << write);
            // A base of 2 misaligns the linear address of every aligned offset.
            Seg(X86SegDs, 0x1002, 0, 0xFFFF, kDataRw);
            // The flag is set directly, so the check is active although Enter left CPL 0. It is
            // cleared again after each case.
            X86AlignmentCheckActive = 1;
            ClearFaults();
            u8 bytes[16] = {};
            const bool ok = write ? WriteChecked(&X86SegDs, c.offset, c.width, bytes)
                                  : ReadChecked(&X86SegDs, c.offset, c.width, bytes);
            EXPECT_EQ(ok, !c.faults);
            EXPECT_EQ(TopVector(), c.faults ? 17 : -1);
            X86AlignmentCheckActive = 0;
        }
    }
    Enter(Mode::Bits64);
    // The upper bound of 0 does not matter here, because 64-bit code applies no limit.
    Seg(X86SegFs, 0x1002, 0, 0, kDataRw);
    X86AlignmentCheckActive = 1;
    u32 v;
    // 0x1002 + 4 = 0x1006 is not a multiple of 4, although the offset is.
    EXPECT_FALSE(MemReadDwordChecked(&X86SegFs, 4, &v));
    EXPECT_EQ(TopVector(), 17);
    ClearFaults();
    // 0x1002 + 2 = 0x1004 is aligned, although the offset is not.
    EXPECT_TRUE(MemReadDwordChecked(&X86SegFs, 2, &v));
    X86AlignmentCheckActive = 0;
}

// Accesses that leave their page translate every byte first: a second page
// that is not present gives #PF for the last byte's address with nothing
// stored and no device read; non-adjacent frames are reached byte by byte;
// A20 folds bytes to the bottom of memory; under PAE bytes at or above 4 GB
// read as open bus and drop writes.
TEST_F(CheckedTest, CrossingAccessesTranslateEveryByteFirst) {
    Enter(Mode::LegacyPaging);
    LoggingDevice device;
    device.accept = 0x1FE;
    // The memory map counts in 1 KB pages, so four of them cover the whole 4 KB frame mapped
    // below.
    MapDevice(device, 0x400000 >> 10, 4);
    Map(0x500000, 0x400000);  // a device frame
    Map(0x501000, 0, 0);      // not present
    Seg(X86SegDs, 0, 0, 0xFFFFFFFF, kDataRw);
    u32 v;
    // Bytes 0x500FFE and 0x500FFF lie on the device and the next two on the absent page. The fault
    // must come before the device sees a read, and CR2 names the last byte, 0x501001.
    EXPECT_FALSE(MemReadDwordChecked(&X86SegDs, 0x500FFE, &v));
    EXPECT_EQ(TopVector(), 14);
    EXPECT_EQ(X86Cr2, 0x501001u);
    EXPECT_TRUE(device.calls.empty());
    ClearFaults();
    // The same rule for a store: 0x500FFC + 7 = 0x501003.
    EXPECT_FALSE(MemWriteQwordChecked(&X86SegDs, 0x500FFC, ~0ull));
    EXPECT_EQ(X86Cr2, 0x501003u);
    EXPECT_TRUE(device.calls.empty());

    // Non-adjacent frames.
    Map(0x501000, 0x600000);
    Map(0x502000, 0x610000);
    // Drops translations made before the two pages were mapped anew.
    FlushAll();
    Pattern(0x600000, 0x620000);
    ClearFaults();
    EXPECT_TRUE(MemReadDwordChecked(&X86SegDs, 0x501FFE, &v));
    EXPECT_EQ(v, static_cast<u32>(PatternByte(0x600FFE)) | PatternByte(0x600FFF) << 8 | PatternByte(0x610000) << 16 |
                     static_cast<u32>(PatternByte(0x610001)) << 24);
    // One byte ends the first frame and three begin the second, at 0x610000 to 0x610002.
    EXPECT_TRUE(MemWriteDwordChecked(&X86SegDs, 0x501FFF, 0xDDCCBBAA));
    EXPECT_EQ(Ram()[0x600FFF], 0xAA);
    EXPECT_EQ(Ram()[0x610000], 0xBB);
    EXPECT_EQ(Ram()[0x610002], 0xDD);

    // A20 off with paging off.
    Enter(Mode::Real);
    // Clears address bit 20. The dword starts at 0xFFFF0 + 0xE = 0xFFFFE, so its last two bytes,
    // at 0x100000 and 0x100001, fold to 0 and 1.
    X86MemoryMapView.addressMask = ~(1ull << 20);
    FlushAll();
    Seg(X86SegDs, 0xFFFF0, 0, 0xFFFF, kDataRw);
    EXPECT_TRUE(MemWriteDwordChecked(&X86SegDs, 0xE, 0x44332211));
    EXPECT_EQ(Ram()[0xFFFFE], 0x11);
    EXPECT_EQ(Ram()[0xFFFFF], 0x22);
    EXPECT_EQ(Ram()[0], 0x33);
    EXPECT_EQ(Ram()[1], 0x44);
    X86MemoryMapView.addressMask = ~0ull;

    // PAE: a frame above 4 GB.
    Enter(Mode::PaePaging);
    Map(0x500000, 0x100000000ull);
    FlushAll();
    Seg(X86SegDs, 0, 0, 0xFFFFFFFF, kDataRw);
    u64 q = 0;
    EXPECT_TRUE(MemReadQwordChecked(&X86SegDs, 0x500008, &q));
    EXPECT_EQ(q, ~0ull);
    // An address cut to 32 bits would turn 0x100000008 into 8, so a stray store would land in this
    // copied range.
    const std::vector<u8> before(Ram(), Ram() + 0x20000);
    EXPECT_TRUE(MemWriteQwordChecked(&X86SegDs, 0x500008, 0x1122334455667788ull));
    EXPECT_TRUE(std::equal(before.begin(), before.end(), Ram()));
}

// The 6-byte read keeps its word as a zero-extended dword except on the
// direct RAM path.
TEST_F(CheckedTest, FwordTail) {
    Enter(Mode::Protected);
    LoggingDevice device;
    device.accept = 0x1FE;
    MapDevice(device, 0x400000 >> 10, 1);
    Seg(X86SegDs, 0, 0, 0xFFFFFFFF, kDataRw);
    // Eight bytes, not six: outside the direct RAM path the read also writes bytes 6 and 7.
    u8 out[8];
    std::memset(out, 0xEE, 8);
    // Plain RAM takes the direct path, which leaves the marker in byte 6.
    ASSERT_TRUE(MemReadFwordChecked(&X86SegDs, 0x1000, out));
    EXPECT_EQ(out[6], 0xEE);
    std::memset(out, 0xEE, 8);
    // The device read takes the other path, where the word in bytes 4 and 5 is stored as a dword
    // and so clears bytes 6 and 7.
    ASSERT_TRUE(MemReadFwordChecked(&X86SegDs, 0x400000, out));
    EXPECT_EQ(out[5], 0x05);
    EXPECT_EQ(out[6], 0);
    EXPECT_EQ(out[7], 0);
}

}  // namespace
