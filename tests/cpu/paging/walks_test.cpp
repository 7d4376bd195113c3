// Page walks, one table per paging structure: access kind x CPL x WP x NXE
// x page size x reserved bits x tables outside RAM. Each row gives the
// entries, the physical address or the fault, and the low byte of every
// entry afterwards; a failed walk must leave every table byte, CR2 and the
// TLB entry's validity as they were.
#include "cpu/paging/paging.h"

#include <gtest/gtest.h>

#include "paging_fixture.h"

namespace {

// Read, Fetch, Write and Rmw go through the walkers that check CPL rights; SysRead and SysWrite go
// through the system walkers, which ignore U/S, R/W and, with NXE on, bit 63, but still fault on
// missing entries and reserved bits. Each kind has its own TLB set, see SetOf.
enum class Kind { Read, Fetch, Write, Rmw, SysRead, SysWrite };

// Cannot be 0, because 0x00 is a real #PF code: a supervisor read of a page that is not present.
constexpr i32 kOk = -1;
// Lies above every #PF code in the tables, the largest being 0x15, so one field can tell both
// exceptions apart.
constexpr i32 kGp = 0x100;

// Options of a row.
constexpr u32 kWp = 1, kNxe = 2, kPat = 4, kGb = 8, kPse = 0x10, kQuiet = 0x20, kCompat = 0x40,
             kWidth36 = 0x80;

// Entries leaf first: PTE, PDE, PDPTE, PML4E, PML5E (unused levels 0).
struct WalkCase {
    const char* name;
    Kind kind;
    u8 cpl;
    // Some options act only in certain rows: kPse is read for Format::Legacy, kCompat for
    // Format::Long4, and kQuiet reaches only the system walkers, since the other walkers take no
    // raise argument.
    u32 options;
    // Listed for every level the layout uses, even when a large page ends the walk early. Such an
    // unused lower entry is still written to memory and must come through unchanged.
    u64 entry[5];
    // #PF codes are sums of 1 present, 2 write, 4 user, 8 reserved bit and 0x10 fetch. For example
    // 0x0D is a user read that met a reserved bit: 1 + 4 + 8. In a kQuiet row only the difference
    // from kOk matters, because no exception is there to compare with.
    i32 fault;         // kOk, kGp or the #PF error code
    u64 physical = 0;  // on success
    // Accessed adds 0x20 and Dirty 0x40, so an entry ending in 0x07 becomes 0x27 after a read and
    // 0x67 after a write. Levels the walk never reaches must repeat their original low byte, such
    // as 0x07 for the PTE slot under a 4 MB page.
    u8 after[5] = {};  // low bytes afterwards, on success
};

// Where a structure keeps its entries for the walked address.
struct Layout {
    u64 linear;
    // Only 32 bits wide, so a root above 4 GB cannot be expressed here; FourLevelCr3HighHalf sets
    // that up by hand.
    u32 cr3;
    // Used addresses must be 0x10000 or higher, as Run subtracts that base to index the snapshot.
    u32 at[5];  // entry addresses, leaf first; 0 unused
};

// Run plays one table row from setup to checks; SetOf, WalkLegacy and WalkPae turn the row's Kind
// into a TLB set and a walker call.
class WalkTest : public PagingFixture {
protected:
    // Selects entry width, mode setup and walker family together. Pse36 is the mixed case: 4-byte
    // entries as in Legacy, but walked by the PAE functions into the PAE TLB, whose 64-bit
    // physicalPage can hold a frame above 4 GB.
    enum class Format { Legacy, Pse36, Pae, Long4, Long5 };

    // Writes the entries, sets the mode, walks once, then checks result, TLB entry, exception
    // state and table memory. An ASSERT that fails returns from Run only, so the caller's loop
    // goes on with the next row, and the trace names the row that failed.
    void Run(Format format, const Layout& layout, const WalkCase& c) {
        SCOPED_TRACE(c.name);
        // Called again for every row, not just once per test: feature bits, the width mask and
        // CR0.WP are only ever switched on below, so a row relies on SetUp to drop what the
        // previous one enabled.
        SetUp();
        // The tables go into memory before the mode is set up, because PAE paging takes its PDPTEs
        // from registers filled from the table at 0x12000, not from memory during the walk.
        for (int i = 0; i < 5; ++i) {
            if (!layout.at[i]) continue;
            if (format == Format::Legacy || format == Format::Pse36) {
                Put32(layout.at[i], static_cast<u32>(c.entry[i]));
            } else {
                Put64(layout.at[i], c.entry[i]);
            }
        }
        if (c.options & kPat) X86FeatureWords.leaf1Edx |= 1u << 16;
        if (c.options & kGb) X86FeatureWords.ext1Edx |= 1u << 26;
        // The mask covers the upper half of a physical address, so bit 4 here is physical bit 36.
        // 0xFFFFFFF0 thus leaves bits 32-35 usable and reserves the rest, as the two 36-bit rows
        // in Pse36 show.
        if (c.options & kWidth36) X86PhysAddrReservedMask = 0xFFFFFFF0;
        switch (format) {
            case Format::Legacy: Legacy(layout.cr3, c.options & kPse); break;
            case Format::Pse36: Legacy(layout.cr3, true); break;
            case Format::Pae: Pae(layout.cr3); break;
            case Format::Long4: Long(layout.cr3, false, c.options & kCompat ? -1 : 1); break;
            case Format::Long5: Long(layout.cr3, true); break;
        }
        if (c.options & kWp) X86Cr0 |= 1u << 16;
        if (c.options & kNxe) {
            X86Msr.efer |= 1u << 11;
        } else {
            // Cleared explicitly so that a row without kNxe does not depend on what the mode setup
            // left in EFER. Bit 63 of an entry is a reserved bit or a fetch ban depending on this
            // flag.
            X86Msr.efer &= ~(1ull << 11);
        }
        X86Cpl = c.cpl;
        // A marker that matches no walked address, so both an unwanted write to CR2 and a missing
        // one show up.
        X86Cr2 = 0x5A5A;
        // Taken after all setup and right before the walk, so any difference found later comes
        // from the walk alone.
        const std::vector<u8> before = Snapshot(0x10000, 0x30000);

        u64 address = layout.linear;
        bool ok;
        bool tagged;  // the entry carries the CPL
        if (format == Format::Legacy) {
            u32 a = static_cast<u32>(address);
            // The slot is picked from the linear address before the walk, since a successful walk
            // replaces the address with the physical one.
            X86TlbEntryLegacy& e = X86LegacyTlb[SetOf(c.kind)][X86TlbSlot(a)];
            ok = WalkLegacy(c, a, e, tagged);
            address = a;
            if (ok) {
                // The low bits of the tag hold the CPL for ordinary accesses: a CPL 3 read of
                // 0x00401234 gives 0x00401003. System accesses leave them 0, whatever the CPL.
                EXPECT_EQ(e.tag, (static_cast<u32>(layout.linear) & 0xFFFFF000) | (tagged ? c.cpl : 0));
                EXPECT_EQ(e.physicalPage, static_cast<u32>(c.physical) & 0xFFFFF000);
                EXPECT_EQ(e.generation, X86LegacyTlbGeneration);
            } else {
                // All ones is the tag of an empty entry. A failed walk must not fill it, or a
                // later lookup could hit a translation that was refused.
                EXPECT_EQ(e.tag, 0xFFFFFFFFu);
            }
        } else {
            X86TlbEntryPae& e = X86PaeTlb[SetOf(c.kind)][X86TlbSlot(address)];
            ok = WalkPae(c, address, e, tagged);
            if (ok) {
                // Compared with layout.linear, as address already holds the physical address here.
                EXPECT_EQ(e.tag, (layout.linear & ~0xFFFull) | (tagged ? c.cpl : 0));
                EXPECT_EQ(e.physicalPage, c.physical & ~0xFFFull);
                EXPECT_EQ(e.generation, X86PaeTlbGeneration);
            } else {
                EXPECT_EQ(e.tag, ~0ull);
            }
        }

        // Expected memory starts as the full snapshot and changes only in the low byte of each
        // used entry. A stray write elsewhere, or to the upper bytes of an entry, therefore fails
        // the final comparison.
        std::vector<u8> expected = before;
        if (c.fault == kOk) {
            ASSERT_TRUE(ok);
            EXPECT_EQ(address, c.physical);
            EXPECT_FALSE(Pending());
            for (int i = 0; i < 5; ++i) {
                // The entry's address is that of its lowest byte, the one holding Accessed and
                // Dirty.
                if (layout.at[i]) expected[layout.at[i] - 0x10000] = c.after[i];
            }
            EXPECT_EQ(X86Cr2, 0x5A5Au);
        } else {
            ASSERT_FALSE(ok);
            // On failure the caller's address must still be the linear one, not a partly
            // translated value.
            EXPECT_EQ(address, layout.linear);
            // Tested before the fault value: a quiet walk may only return false, whether the row
            // names a #PF or a #GP.
            if (c.options & kQuiet) {
                EXPECT_FALSE(Pending());
                // A quiet failure must not touch CR2 either, even where the same walk with raise
                // set would have reported a page fault.
                EXPECT_EQ(X86Cr2, 0x5A5Au);
            } else if (c.fault == kGp) {
                EXPECT_EQ(TopVector(), 13);
                EXPECT_EQ(TopCode(), 0u);
                // Only #PF reports an address in CR2; a table outside RAM ends in #GP with code 0
                // and leaves the marker in place.
                EXPECT_EQ(X86Cr2, 0x5A5Au);
            } else {
                EXPECT_EQ(TopVector(), 14);
                EXPECT_EQ(TopCode(), static_cast<u32>(c.fault));
                EXPECT_EQ(X86Cr2, layout.linear);
            }
        }
        // Runs for failed rows too, where expected equals the snapshot. So a walk that stops at
        // the PTE must not have set Accessed in the PDE above it.
        EXPECT_EQ(Snapshot(0x10000, 0x30000), expected);
    }

    // Must name the set that matches the walker called for the same kind, because the tag check
    // compares against a tag with or without CPL.
    static u32 SetOf(Kind k) {
        switch (k) {
            case Kind::Read: return kTlbRead;
            case Kind::Fetch: return kTlbFetch;
            case Kind::Write: return kTlbWrite;
            case Kind::Rmw: return kTlbRmw;
            case Kind::SysRead: return kTlbSystemRead;
            case Kind::SysWrite: return kTlbSystemWrite;
        }
        return 0;
    }

    // Passes a by reference, so it becomes the physical address on success. tagged is true unless
    // a system walker runs; Run uses it to build the expected tag.
    static bool WalkLegacy(const WalkCase& c, u32& a, X86TlbEntryLegacy& e, bool& tagged) {
        const bool raise = !(c.options & kQuiet);
        tagged = true;
        switch (c.kind) {
            case Kind::Read: return PageWalkLegacyRead(a, e);
            case Kind::Fetch: return PageWalkLegacyFetch(a, e);
            case Kind::Write: return PageWalkLegacyWrite(a, e);
            case Kind::Rmw: return PageWalkLegacyRmw(a, e);
            case Kind::SysRead: tagged = false; return PageWalkLegacySystemRead(a, e, raise);
            case Kind::SysWrite: tagged = false; return PageWalkLegacySystemWrite(a, e, raise);
        }
        return false;
    }

    // Serves PAE, 4-level, 5-level and PSE-36 rows alike; the walkers find the format from the
    // mode Run has set. Unlike the legacy family, reads and fetches share one function, with a
    // flag for the fetch.
    static bool WalkPae(const WalkCase& c, u64& a, X86TlbEntryPae& e, bool& tagged) {
        const bool raise = !(c.options & kQuiet);
        tagged = true;
        switch (c.kind) {
            case Kind::Read: return PageWalkPaeRead(a, e, false);
            case Kind::Fetch: return PageWalkPaeRead(a, e, true);
            case Kind::Write: return PageWalkPaeWrite(a, e);
            case Kind::Rmw: return PageWalkPaeRmw(a, e);
            case Kind::SysRead: tagged = false; return PageWalkPaeSystemRead(a, e, raise);
            case Kind::SysWrite: tagged = false; return PageWalkPaeSystemWrite(a, e, raise);
        }
        return false;
    }
};

using K = Kind;

// 32-bit paging. Linear 0x00401234: PDE 1 at 0x10004, PTE 1 at 0x11004,
// frame 0x234000.
constexpr Layout kLegacy = {0x00401234, 0x10000, {0x11004, 0x10004}};
// Rmw rows have mixed codes: a missing page or reserved bit is reported as a read (0x04, 0x0D),
// but a rights failure as a write (0x07). Only CPL 3 counts as user, so CPL 1 may read through a
// supervisor PDE. For a 4 MB page the low 22 bits of the address are the offset: 0xC00000 + 0x1234
// gives 0xC01234. System accesses skip the rights checks, yet their fault codes still carry the
// user bit at CPL 3.
constexpr WalkCase kLegacyCases[] = {
    {"read", K::Read, 0, 0, {0x234007, 0x11007}, kOk, 0x234234, {0x27, 0x27}},
    {"user read", K::Read, 3, 0, {0x234007, 0x11007}, kOk, 0x234234, {0x27, 0x27}},
    {"write sets dirty in the PTE only", K::Write, 0, 0, {0x234007, 0x11007}, kOk, 0x234234, {0x67, 0x27}},
    {"rmw sets dirty", K::Rmw, 3, 0, {0x234007, 0x11007}, kOk, 0x234234, {0x67, 0x27}},
    {"fetch", K::Fetch, 3, 0, {0x234007, 0x11007}, kOk, 0x234234, {0x27, 0x27}},
    {"user read, supervisor PDE", K::Read, 3, 0, {0x234007, 0x11003}, 0x05},
    {"CPL 1 read, supervisor PDE", K::Read, 1, 0, {0x234007, 0x11003}, kOk, 0x234234, {0x27, 0x23}},
    {"user read, PTE not present", K::Read, 3, 0, {0x234006, 0x11007}, 0x04},
    {"read, PDE not present", K::Read, 0, 0, {0x234007, 0x11006}, 0x00},
    {"write, PTE not present", K::Write, 0, 0, {0x234006, 0x11007}, 0x02},
    {"user write, PTE not present", K::Write, 3, 0, {0x234006, 0x11007}, 0x06},
    {"user rmw, PTE not present", K::Rmw, 3, 0, {0x234006, 0x11007}, 0x04},
    {"read-only PTE, supervisor write, WP clear", K::Write, 0, 0, {0x234005, 0x11007}, kOk, 0x234234, {0x65, 0x27}},
    {"read-only PTE, supervisor write, WP set", K::Write, 0, kWp, {0x234005, 0x11007}, 0x03},
    {"read-only PDE, supervisor write, WP set", K::Write, 0, kWp, {0x234007, 0x11005}, 0x03},
    {"read-only PTE, user write", K::Write, 3, 0, {0x234005, 0x11007}, 0x07},
    {"read-only PTE, user read", K::Read, 3, 0, {0x234005, 0x11005}, kOk, 0x234234, {0x25, 0x25}},
    {"supervisor PDE, user write", K::Write, 3, 0, {0x234007, 0x11003}, 0x07},
    {"supervisor PDE, user rmw", K::Rmw, 3, 0, {0x234007, 0x11003}, 0x07},
    {"supervisor PTE, user rmw", K::Rmw, 3, 0, {0x234003, 0x11007}, 0x07},
    {"read-only PTE, user rmw", K::Rmw, 3, 0, {0x234005, 0x11007}, 0x07},
    {"read-only PTE, supervisor rmw, WP set", K::Rmw, 0, kWp, {0x234005, 0x11007}, 0x03},
    {"PTE bit 7 without PAT", K::Read, 0, 0, {0x234087, 0x11007}, 0x09},
    {"PTE bit 7 without PAT, user", K::Read, 3, 0, {0x234087, 0x11007}, 0x0D},
    {"PTE bit 7 without PAT, write", K::Write, 0, 0, {0x234087, 0x11007}, 0x0B},
    {"PTE bit 7 without PAT, user rmw", K::Rmw, 3, 0, {0x234087, 0x11007}, 0x0D},
    {"PTE bit 7 with PAT", K::Read, 0, kPat, {0x234087, 0x11007}, kOk, 0x234234, {0xA7, 0x27}},
    {"4 MB page", K::Read, 0, kPse, {0x234007, 0xC00087}, kOk, 0xC01234, {0x07, 0xA7}},
    {"4 MB page write", K::Write, 0, kPse, {0x234007, 0xC00087}, kOk, 0xC01234, {0x07, 0xE7}},
    {"4 MB page, bits 13-21 ignored", K::Read, 0, kPse, {0x234007, 0xFFE087}, kOk, 0xC01234, {0x07, 0xA7}},
    {"PS without CR4.PSE is a table pointer", K::Read, 0, 0, {0x234007, 0x11087}, kOk, 0x234234, {0x27, 0xA7}},
    {"4 MB page, supervisor, user read", K::Read, 3, kPse, {0x234007, 0xC00083}, 0x05},
    {"system read ignores U/S and R/W", K::SysRead, 3, kWp, {0x234001, 0x11001}, kOk, 0x234234, {0x21, 0x21}},
    {"system write ignores U/S and R/W", K::SysWrite, 3, kWp, {0x234001, 0x11001}, kOk, 0x234234, {0x61, 0x21}},
    {"system write, PTE not present", K::SysWrite, 3, 0, {0x234006, 0x11007}, 0x06},
    {"system read, PTE not present", K::SysRead, 0, 0, {0x234006, 0x11007}, 0x00},
    {"system read, PTE bit 7 without PAT", K::SysRead, 3, 0, {0x234087, 0x11007}, 0x0D},
    {"quiet system read, not present", K::SysRead, 0, kQuiet, {0x234006, 0x11007}, 0x00},
    {"fetch, supervisor PDE", K::Fetch, 3, 0, {0x234007, 0x11003}, 0x05},
    {"page table at the top of RAM", K::Read, 0, 0, {0, 0x1000007}, kGp},
    {"page table above RAM, quiet", K::SysRead, 0, kQuiet, {0, 0x1000007}, kGp},
};

TEST_F(WalkTest, Legacy) {
    for (const WalkCase& c : kLegacyCases) Run(Format::Legacy, kLegacy, c);
}

TEST_F(WalkTest, LegacyDirectoryAboveRam) {
    // No entry addresses are given, so Run writes no tables; the walk has to fail on the directory
    // itself, before any entry is read.
    constexpr Layout above = {0x00401234, 0x1000000, {}};
    Run(Format::Legacy, above, {"directory at the top of RAM", K::Read, 0, 0, {}, kGp});
    Run(Format::Legacy, above, {"directory above RAM, write", K::Write, 3, 0, {}, kGp});
}

// 32-bit paging in the PAE TLB: 4 MB pages carry physical bits 32-39 in PDE
// bits 13-20 (PSE-36); bit 21 is reserved.
TEST_F(WalkTest, Pse36) {
    // PDE 0xC02087 has bit 13 set, which becomes physical bit 32: 0x100000000 + 0xC00000 + offset
    // 0x1234 gives 0x100C01234. PDE 0xC1E087 sets bits 13-16, hence 0xF00C01234, the highest bits
    // a 36-bit width allows.
    const WalkCase cases[] = {
        {"4 MB page with bit 32", K::Read, 0, 0, {0, 0xC02087}, kOk, 0x100C01234ull, {0, 0xA7}},
        {"bit 21 reserved", K::Read, 0, 0, {0, 0xE00087}, 0x09},
        {"PAT bit 12 without PAT", K::Write, 0, 0, {0, 0xC01087}, 0x0B},
        {"PAT bit 12 with PAT", K::Read, 0, kPat, {0, 0xC01087}, kOk, 0xC01234, {0, 0xA7}},
        {"4 KB page", K::Write, 3, 0, {0x234007, 0x11007}, kOk, 0x234234, {0x67, 0x27}},
        // PDE bit 17 is physical bit 36, beyond a 36-bit width.
        {"bit 36 on a 36-bit model", K::Read, 3, kWidth36, {0, 0xC20087}, 0x0D},
        {"bit 35 on a 36-bit model", K::Read, 3, kWidth36, {0, 0xC1E087}, kOk, 0xF00C01234ull, {0, 0xA7}},
    };
    for (const WalkCase& c : cases) Run(Format::Pse36, kLegacy, c);
}

// PAE paging. Linear 0x40201234: PDPTE register 1 (from 0x12008), PDE 1 at
// 0x13008, PTE 1 at 0x14008, frame 0x345000.
constexpr Layout kPae = {0x40201234, 0x12000, {0x14008, 0x13008, 0x12008}};
// With NXE clear this bit is reserved and faults on any kind of access; with NXE set it stops
// fetches only, adding 0x10 to the code.
constexpr u64 kBit63 = 1ull << 63;
// The order of checks is fixed here. A ban in an upper entry wins over a missing lower one (0x11,
// with the present bit). When one entry fails both ways, a supervisor PDE is reported before its
// reserved bit (0x05), but in the PTE the reserved bit comes first (0x0D). A frame may lie above 4
// GB since the walk only computes its address, whereas a page table there must be read and gives
// #GP.
constexpr WalkCase kPaeCases[] = {
    {"read; the PDPTE gets no Accessed bit", K::Read, 3, 0, {0x345007, 0x14007, 0x13001}, kOk, 0x345234,
     {0x27, 0x27, 0x01}},
    {"write", K::Write, 0, kWp, {0x345007, 0x14007, 0x13001}, kOk, 0x345234, {0x67, 0x27, 0x01}},
    {"PDPTE not present", K::Read, 0, 0, {0x345007, 0x14007, 0x13000}, 0x00},
    {"PDPTE not present, user write", K::Write, 3, 0, {0x345007, 0x14007, 0x13000}, 0x06},
    {"PDPTE not present, user rmw", K::Rmw, 3, 0, {0x345007, 0x14007, 0x13000}, 0x04},
    {"supervisor PTE, user rmw", K::Rmw, 3, 0, {0x345003, 0x14007, 0x13001}, 0x07},
    {"read-only PDE, supervisor rmw, WP set", K::Rmw, 0, kWp, {0x345007, 0x14005, 0x13001}, 0x03},
    {"rmw, bit 63 without NXE", K::Rmw, 3, 0, {kBit63 | 0x345007, 0x14007, 0x13001}, 0x0D},
    {"bit 63 without NXE", K::Read, 0, 0, {kBit63 | 0x345007, 0x14007, 0x13001}, 0x09},
    {"bit 63 with NXE, read", K::Read, 0, kNxe, {kBit63 | 0x345007, 0x14007, 0x13001}, kOk, 0x345234,
     {0x27, 0x27, 0x01}},
    {"bit 63 with NXE, fetch", K::Fetch, 0, kNxe, {kBit63 | 0x345007, 0x14007, 0x13001}, 0x11},
    {"bit 63 with NXE, user fetch", K::Fetch, 3, kNxe, {kBit63 | 0x345007, 0x14007, 0x13001}, 0x15},
    {"bit 63 in the PDE with NXE, fetch, PTE not present", K::Fetch, 0, kNxe,
     {0x345006, kBit63 | 0x14007, 0x13001}, 0x11},
    {"bits 52-62 reserved", K::Read, 3, 0, {(1ull << 52) | 0x345007, 0x14007, 0x13001}, 0x0D},
    {"bits beyond the width", K::Write, 0, 0, {(1ull << 40) | 0x345007, 0x14007, 0x13001}, 0x0B},
    {"frame above 4 GB", K::Read, 0, 0, {(1ull << 32) | 0x345007, 0x14007, 0x13001}, kOk, 0x100345234ull,
     {0x27, 0x27, 0x01}},
    {"page table above 4 GB", K::Read, 0, 0, {0x345007, (1ull << 32) | 0x14007, 0x13001}, kGp},
    {"2 MB page", K::Write, 0, 0, {0x345007, 0x800087, 0x13001}, kOk, 0x801234, {0x07, 0xE7, 0x01}},
    {"2 MB page, bit 13 reserved", K::Read, 0, 0, {0x345007, 0x802087, 0x13001}, 0x09},
    {"2 MB page, PAT bit without PAT", K::Read, 0, 0, {0x345007, 0x801087, 0x13001}, 0x09},
    {"2 MB page, PAT bit with PAT", K::Read, 0, kPat, {0x345007, 0x801087, 0x13001}, kOk, 0x801234,
     {0x07, 0xA7, 0x01}},
    {"user: supervisor PDE before its reserved bit", K::Read, 3, 0,
     {0x345007, (1ull << 52) | 0x14003, 0x13001}, 0x05},
    {"user: reserved bit before a supervisor PTE", K::Read, 3, 0,
     {(1ull << 52) | 0x345003, 0x14007, 0x13001}, 0x0D},
    {"read-only PTE, supervisor write, WP clear", K::Write, 0, 0, {0x345005, 0x14007, 0x13001}, kOk,
     0x345234, {0x65, 0x27, 0x01}},
    {"supervisor write ignores R/W, U/S and bit 63 with NXE", K::SysWrite, 3, kWp | kNxe,
     {kBit63 | 0x345001, 0x14001, 0x13001}, kOk, 0x345234, {0x61, 0x21, 0x01}},
    {"supervisor write, bit 63 without NXE", K::SysWrite, 0, 0, {kBit63 | 0x345007, 0x14007, 0x13001}, 0x0B},
    {"quiet supervisor read, PDPTE not present", K::SysRead, 3, kQuiet, {0x345007, 0x14007, 0x13000}, 0x04},
};

TEST_F(WalkTest, Pae) {
    for (const WalkCase& c : kPaeCases) Run(Format::Pae, kPae, c);
}

// 4-level paging. Linear 0x8040201234: PML4E 1 at 0x20008, PDPTE 1 at
// 0x21008, PDE 1 at 0x22008, PTE 1 at 0x23008, frame 0x456000.
constexpr Layout kLong4 = {0x0000008040201234ull, 0x20000, {0x23008, 0x22008, 0x21008, 0x20008}};
// Leaf first like WalkCase::entry: PTE, PDE, PDPTE, PML4E, all present, writable and user.
constexpr u64 kTables4[4] = {0x456007, 0x23007, 0x22007, 0x21007};
// Large-page offsets grow with the level: a 1 GB page keeps the low 30 bits, 0x201234, so frame
// 0x40000000 gives 0x40201234, and Dirty lands in the PDPTE as the leaf. PS is reserved in a
// PML4E, and in a PDPTE when the model lacks 1 GB pages. Bits 52-62, reserved under PAE, are
// ignored here.
constexpr WalkCase kLong4Cases[] = {
    {"read marks every level", K::Read, 3, 0, {0x456007, 0x23007, 0x22007, 0x21007}, kOk, 0x456234,
     {0x27, 0x27, 0x27, 0x27}},
    {"write: Dirty in the PTE only", K::Write, 3, 0, {0x456007, 0x23007, 0x22007, 0x21007}, kOk, 0x456234,
     {0x67, 0x27, 0x27, 0x27}},
    {"compatibility mode walks four levels", K::Read, 0, kCompat, {0x456007, 0x23007, 0x22007, 0x21007}, kOk,
     0x456234, {0x27, 0x27, 0x27, 0x27}},
    {"PML4E with PS", K::Read, 0, 0, {0x456007, 0x23007, 0x22007, 0x21087}, 0x09},
    {"PML4E with PS, write", K::Write, 0, 0, {0x456007, 0x23007, 0x22007, 0x21087}, 0x0B},
    {"PML4E with PS, rmw", K::Rmw, 0, 0, {0x456007, 0x23007, 0x22007, 0x21087}, 0x09},
    {"PML4E with PS, user", K::Read, 3, 0, {0x456007, 0x23007, 0x22007, 0x21087}, 0x0D},
    {"1 GB page", K::Write, 0, kGb, {0x456007, 0x23007, 0x40000087, 0x21007}, kOk, 0x40201234,
     {0x07, 0x07, 0xE7, 0x27}},
    {"1 GB page, bit 13 reserved", K::Read, 0, kGb, {0x456007, 0x23007, 0x40002087, 0x21007}, 0x09},
    {"1 GB page on a model without them", K::Read, 3, 0, {0x456007, 0x23007, 0x40000087, 0x21007}, 0x0D},
    {"bits 52-62 ignored", K::Read, 0, 0, {(0x7FFull << 52) | 0x456007, 0x23007, 0x22007, 0x21007}, kOk,
     0x456234, {0x27, 0x27, 0x27, 0x27}},
    {"bit 63 in the PML4E, fetch, PDPTE not present", K::Fetch, 0, kNxe,
     {0x456007, 0x23007, 0x22006, kBit63 | 0x21007}, 0x11},
    {"bit 63 in the PML4E without NXE", K::Read, 0, 0, {0x456007, 0x23007, 0x22007, kBit63 | 0x21007}, 0x09},
    {"supervisor PML4E, user", K::Read, 3, 0, {0x456007, 0x23007, 0x22007, 0x21003}, 0x05},
    {"supervisor PML4E, user rmw", K::Rmw, 3, 0, {0x456007, 0x23007, 0x22007, 0x21003}, 0x07},
    {"read-only PDPTE, user rmw", K::Rmw, 3, 0, {0x456007, 0x23007, 0x22005, 0x21007}, 0x07},
    {"rmw sets Dirty in the PTE only", K::Rmw, 3, 0, {0x456007, 0x23007, 0x22007, 0x21007}, kOk, 0x456234,
     {0x67, 0x27, 0x27, 0x27}},
    {"PDPT beyond RAM", K::Read, 0, 0, {0x456007, 0x23007, 0x22007, 0x1000007}, kGp},
    {"PD above 4 GB", K::Read, 0, 0, {0x456007, 0x23007, (1ull << 32) | 0x22007, 0x21007}, kGp},
    {"supervisor read marks Accessed only", K::SysRead, 3, kWp, {0x456001, 0x23001, 0x22001, 0x21001}, kOk,
     0x456234, {0x21, 0x21, 0x21, 0x21}},
    {"supervisor write", K::SysWrite, 3, kWp, {0x456001, 0x23001, 0x22001, 0x21001}, kOk, 0x456234,
     {0x61, 0x21, 0x21, 0x21}},
};

TEST_F(WalkTest, FourLevel) {
    for (const WalkCase& c : kLong4Cases) Run(Format::Long4, kLong4, c);
}

// Repeats the needed parts of Run with a 64-bit CR3. All four entries are valid, so only the root
// can make the walk fail.
TEST_F(WalkTest, FourLevelCr3HighHalf) {
    Layout high = kLong4;
    WalkCase c = {"CR3 beyond the width", K::Read, 0, 0, {kTables4[0], kTables4[1], kTables4[2], kTables4[3]},
                  0x09};
    // Long() takes the 32-bit table address; the high half goes in after.
    auto run = [&](u32 cr3High, i32 fault) {
        c.fault = fault;
        SetUp();
        for (int i = 0; i < 4; ++i) Put64(high.at[i], c.entry[i]);
        Long(kLong4.cr3 | (static_cast<u64>(cr3High) << 32), false);
        X86Cr2 = 0;
        u64 a = high.linear;
        X86TlbEntryPae& e = X86PaeTlb[kTlbRead][X86TlbSlot(a)];
        EXPECT_FALSE(PageWalkPaeRead(a, e, false));
        EXPECT_EQ(TopVector(), fault == kGp ? 13 : 14);
        EXPECT_EQ(TopCode(), fault == kGp ? 0u : static_cast<u32>(fault));
        EXPECT_EQ(X86Cr2, fault == kGp ? 0 : high.linear);
    };
    run(0x100, 0x09);  // bit 40 on a 40-bit model
    run(0x1, kGp);     // a legal root above 4 GB
}

// 5-level paging: PML5E 1 at 0x24008 points to the PML4 of the 4-level
// layout. Linear 0x1008040201234.
constexpr Layout kLong5 = {0x0001008040201234ull, 0x24000, {0x23008, 0x22008, 0x21008, 0x20008, 0x24008}};
// Bit 48 of the address selects PML5E 1, and the lower indexes are 1 as in the 4-level layout, so
// the same four tables serve again. The rows cover what the extra level adds: its Accessed bit, a
// missing entry, the reserved PS bit and its U/S right.
TEST_F(WalkTest, FiveLevel) {
    const WalkCase cases[] = {
        {"read marks five levels", K::Read, 3, 0, {0x456007, 0x23007, 0x22007, 0x21007, 0x20007}, kOk, 0x456234,
         {0x27, 0x27, 0x27, 0x27, 0x27}},
        {"PML5E not present, user write", K::Write, 3, 0, {0x456007, 0x23007, 0x22007, 0x21007, 0x20006}, 0x06},
        {"PML5E with PS", K::Read, 0, 0, {0x456007, 0x23007, 0x22007, 0x21007, 0x20087}, 0x09},
        {"supervisor PML5E, user rmw", K::Rmw, 3, 0, {0x456007, 0x23007, 0x22007, 0x21007, 0x20003}, 0x07},
    };
    for (const WalkCase& c : cases) Run(Format::Long5, kLong5, c);
}

}  // namespace
