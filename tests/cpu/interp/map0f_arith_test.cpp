// Two-byte arithmetic around its edges: the unit a memory bit offset
// selects (negative offsets, the extremes, limits and pages), SHLD and
// SHRD past 16 bits and by masked counts, the LOCK rule of every form,
// writes that happen when nothing changes (read-only pages), bit scans
// of 0, and the 80486 gates.
#include "map0f_fixture.h"

namespace {

using namespace map0f;

// RFLAGS masks for the carry flag (bit 0) and the zero flag (bit 6).
constexpr u64 kCf = 1, kZf = 0x40;
// Page aligned, so that shifting it right by 12 gives its page number, 5, the index of its
// page-table entry.
constexpr u32 kReadOnly = 0x5000;

// Adds a write-protected page to the fixture. An instruction that claims to write, even when the
// stored value is unchanged, has to fault on that page, which makes the hidden write visible.
class ArithEdgeTest : public Map0FTest {
protected:
    // Paged 32-bit code with write protection and a read-only supervisor
    // page at kReadOnly holding value.
    void EnterWithReadOnlyPage(u64 value) {
        Enter(Mode::Paged32);
        // Bit 16 of CR0 is WP. The tests run as supervisor, and without WP a supervisor write
        // ignores the read-only bit and no fault would arise.
        ASSERT_TRUE(X86WriteCr0(static_cast<u32>(X86Cr0) | 0x10000, 0));
        // Entries are 4 bytes, so page 5 has its entry at offset 20 of the table. The value maps
        // the page to itself with only bit 0 (present) set; the clear bit 1 makes it read-only and
        // the clear bit 2 supervisor-only.
        machine->Put<u32>(guest::kPageTables + 0x1000 + 4 * (kReadOnly >> 12), kReadOnly | 1);
        machine->Put<u64>(kReadOnly, value);
        machine->Put<u64>(kReadOnly + 8, value);
        // A translation cached before the entry changed could still permit writes, so both caches
        // are dropped after the edit and before any instruction runs.
        PageFlushTlb(false);
        X86InvalidateLinearPageCaches(false);
    }
    // Vector 14 is #PF. Error code bits 0 and 1 together mean a write refused by protection rather
    // than a missing page. The low four bits of CR2 are masked off, so a fault anywhere in the
    // first 16 bytes of the page counts.
    void ExpectWriteFault() {
        EXPECT_EQ(Pending(), 14);
        EXPECT_EQ(ErrorCode() & 3, 3u);  // present, write
        EXPECT_EQ(X86Cr2 & ~0xFull, kReadOnly);
    }
};

// The offset is signed at the operand size: the unit lies at base + floor(offset / width) * bytes,
// and the bit is offset modulo width. For a dword and -33, floor(-33 / 32) is -2, so the unit is 8
// bytes below and the bit is -33 & 31 = 31.
struct BitUnitCase {
    const char* name;
    Mode mode;
    Bytes code;  // BTS [rBX], rCX
    u64 base;    // rBX
    u64 offset;  // rCX
    u32 unit;    // the unit's address
    u32 bytes;
    u64 bit;     // the bit set in it
};

TEST_F(ArithEdgeTest, AMemoryBitOffsetSelectsItsUnitAroundTheOperand) {
    // The extreme rows choose a base that cancels the displacement. For the largest dword offset,
    // 0x7FFFFFFF >> 5 is 0x03FFFFFF units or 0x0FFFFFFC bytes, and 0xF0002004 plus that is
    // 0x100002000, which wraps to 0x2000. For the smallest qword offset, -2^63 / 64 * 8 is -2^60,
    // which takes the base back to 0x2000.
    const BitUnitCase cases[] = {
        {"word, -1: bit 15 two bytes below", Mode::Protected32, {0x66, 0x0F, 0xAB, 0x0B}, kData, 0xFFFF, kData - 2,
         2, 1ull << 15},
        {"word, 16: bit 0 two bytes above", Mode::Protected32, {0x66, 0x0F, 0xAB, 0x0B}, kData, 16, kData + 2, 2, 1},
        {"dword, -33: bit 31 eight bytes below", Mode::Protected32, {0x0F, 0xAB, 0x0B}, kData, 0xFFFFFFDF, kData - 8,
         4, 1ull << 31},
        {"dword, the largest: wraps the offset at 4 GB", Mode::Protected32, {0x0F, 0xAB, 0x0B}, 0xF0002004,
         0x7FFFFFFF, kData, 4, 1ull << 31},
        {"dword, the smallest", Mode::Protected32, {0x0F, 0xAB, 0x0B}, 0x10002000, 0x80000000, kData, 4, 1},
        {"qword, the smallest", Mode::Long64, {0x48, 0x0F, 0xAB, 0x0B}, 0x1000000000002000ull, 1ull << 63, kData, 8, 1},
        {"qword, the largest", Mode::Long64, {0x48, 0x0F, 0xAB, 0x0B}, 0x0000000000002010ull - (1ull << 60),
         ~0ull >> 1, kData + 8, 8, 1ull << 63},
    };
    for (const BitUnitCase& c : cases) {
        SCOPED_TRACE(c.name);
        Enter(c.mode);
        // The cleared area runs from 16 bytes below kData to 32 above it and so covers the unit of
        // every row, including the one 8 bytes below.
        std::memset(machine->Ram() + kData - 16, 0, 48);
        X86Gpr[kRegRbx] = c.base;
        X86Gpr[kRegRcx] = c.offset;
        // CF starts set while the chosen bit starts clear. BTS copies the old bit to CF, so the
        // instruction must actively clear it.
        X86Rflags = 2 | kCf;
        Run(c.code);
        ExpectCompleted(c.code);
        EXPECT_EQ(X86Rflags & kCf, 0u);
        u64 v = 0;
        std::memcpy(&v, machine->Ram() + c.unit, c.bytes);
        EXPECT_EQ(v, c.bit);
        // Nothing else in the area changed.
        u32 set = 0;
        // The unit already equals its one expected bit, so a total of one set bit over the area
        // rules out a stray bit next to it.
        for (u32 i = 0; i < 48; ++i) set += __builtin_popcount(machine->Ram()[kData - 16 + i]);
        EXPECT_EQ(set, 1u);
    }
}

TEST_F(ArithEdgeTest, TheDisplacedUnitIsLimitAndPageChecked) {
    // 16-bit addressing does not wrap the displaced offset: 0xF010 +
    // 0x0FFE passes the 64 KB limit.
    Enter(Mode::Protected16);
    X86Gpr[kRegRbx] = 0xF010;
    // As a word bit offset, 0x7FFF is unit 0x7FF, or 0x0FFE bytes. The sum 0x1000E is beyond
    // 0xFFFF and must raise #GP; an address wrapped to 16 bits would quietly read at 0x000E.
    X86Gpr[kRegRax] = 0x7FFF;
    Run({0x0F, 0xA3, 0x07});
    EXPECT_EQ(Pending(), 13);
    // A unit on a page that is not present.
    Enter(Mode::Paged32);
    X86Gpr[kRegRbx] = kData;
    // The register counts bits, hence the factor 8: the unit is 0x01000000 bytes (16 MB) above
    // kData. CR2 must report that displaced address, not the operand's own.
    X86Gpr[kRegRcx] = 0x01000000u * 8;
    Run({0x0F, 0xA3, 0x0B});
    EXPECT_EQ(Pending(), 14);
    EXPECT_EQ(X86Cr2, kData + 0x01000000u);
}

TEST_F(ArithEdgeTest, BtsOfASetBitStillWrites) {
    // With all bits of the page set, bit 3 is already 1 and BTS would store the value it read.
    EnterWithReadOnlyPage(~0ull);
    X86Gpr[kRegRbx] = kReadOnly;
    X86Gpr[kRegRcx] = 3;
    X86Rflags = 2;
    Run({0x0F, 0xAB, 0x0B});
    ExpectWriteFault();
    // A completed BTS would have copied the set bit to CF. CF still clear shows that flags are
    // committed only after the write succeeds.
    EXPECT_EQ(X86Rflags & kCf, 0u);
    // BT only reads.
    Run({0x0F, 0xA3, 0x0B});
    EXPECT_EQ(Pending(), -1);
    EXPECT_EQ(X86Rflags & kCf, kCf);
}

struct ShiftCase {
    const char* name;
    Bytes code;  // r/m AX, reg BX
    u64 rax;
    u64 rbx;
    u64 result;
    u64 flags;   // CF, OF, SF, ZF after (low byte parity in PF)
};

TEST_F(ArithEdgeTest, SixteenBitDoubleShiftsGoOnIntoTheSourcePast16) {
    // d = 0x1234, s = 0xABCD. SHLD by c > 16: s << (c - 16), CF bit
    // 32 - c of s; SHRD: s >> (c - 16), CF bit c - 17 of s. OF: the top
    // bits of result and d differ.
    const u64 cf = 1, pf = 4, zf = 0x40, sf = 0x80, of = 0x800;
    // For SHLD 17, 0xABCD << 1 cut to 16 bits is 0x579A; CF is bit 15 of s, 1; the top bits of
    // result and d are both 0, so OF is clear; and 0x9A has four set bits, so PF is set. For SHRD
    // 17, 0xABCD >> 1 is 0x55E6 and CF is bit 0 of s, 1.
    const ShiftCase cases[] = {
        {"SHLD 16", {0x66, 0x0F, 0xA4, 0xD8, 16}, 0x1234, 0xABCD, 0xABCD, sf | of},
        {"SHLD 16 of a zero source", {0x66, 0x0F, 0xA4, 0xD8, 16}, 0x1234, 0, 0, zf | pf},
        {"SHLD 17", {0x66, 0x0F, 0xA4, 0xD8, 17}, 0x1234, 0xABCD, 0x579A, cf | pf},
        {"SHLD 20", {0x66, 0x0F, 0xA4, 0xD8, 20}, 0x1234, 0xABCD, 0xBCD0, sf | of},
        {"SHLD 31", {0x66, 0x0F, 0xA4, 0xD8, 31}, 0x1234, 0xABCD, 0x8000, sf | of | pf},
        {"SHRD 17", {0x66, 0x0F, 0xAC, 0xD8, 17}, 0x1234, 0xABCD, 0x55E6, cf},
        {"SHRD 20", {0x66, 0x0F, 0xAC, 0xD8, 20}, 0x1234, 0xABCD, 0x0ABC, cf},
        {"SHRD 31", {0x66, 0x0F, 0xAC, 0xD8, 31}, 0x1234, 0xABCD, 0x0001, 0},
        {"SHLD 33: masked to 1", {0x66, 0x0F, 0xA4, 0xD8, 33}, 0x1234, 0xABCD, 0x2469, pf},
    };
    for (const ShiftCase& c : cases) {
        SCOPED_TRACE(c.name);
        Enter(Mode::Protected32);
        // Bits 16 to 31 are set so that a 16-bit form which disturbs the rest of EAX is caught.
        X86Gpr[kRegRax] = 0xFFFF0000 | c.rax;
        X86Gpr[kRegRbx] = c.rbx;
        X86Rflags = 2 | 0x10;  // AF set: kept
        Run(c.code);
        ExpectCompleted(c.code);
        EXPECT_EQ(X86Gpr[kRegRax], 0xFFFF0000 | c.result);
        EXPECT_EQ(X86Rflags & 0x8D5, c.flags | 0x10);
    }
}

TEST_F(ArithEdgeTest, AMaskedCountOfZeroChangesNothingButStillStores) {
    // 32-bit register in 64-bit code: the upper half goes; 64-bit: nothing.
    Enter(Mode::Long64);
    X86Gpr[kRegRax] = 0xFFFFFFFF12345678ull;
    X86Rflags = 2 | 0x8D5;
    // The count is masked to 5 bits, so 32 becomes 0. The destination register is still written,
    // and a 32-bit register write clears the upper half, while the flags must keep their starting
    // value.
    Run({0x0F, 0xA4, 0xD8, 32});
    EXPECT_EQ(X86Gpr[kRegRax], 0x12345678u);
    EXPECT_EQ(X86Rflags, 2u | 0x8D5);
    X86Gpr[kRegRax] = 0xFFFFFFFF12345678ull;
    // With REX.W the mask is 6 bits wide, so 64 becomes 0 here, and the 64-bit write puts back the
    // same value.
    Run({0x48, 0x0F, 0xAC, 0xD8, 64});
    EXPECT_EQ(X86Gpr[kRegRax], 0xFFFFFFFF12345678ull);
    // Memory is written back: a read-only page faults.
    EnterWithReadOnlyPage(0x1234);
    X86Gpr[kRegRbx] = kReadOnly;
    Run({0x0F, 0xA4, 0x03, 32});
    ExpectWriteFault();
}

TEST_F(ArithEdgeTest, ARipRelativeShiftDestinationCountsTheImmediate) {
    Enter(Mode::Long64);
    // SHLD [RIP + 0x100], EAX, 4: eight bytes.
    machine->Put<u32>(kCode + 8 + 0x100, 0x0FFFFFFF);
    X86Gpr[kRegRax] = 0xF0000000;
    Run({0x0F, 0xA4, 0x05, 0x00, 0x01, 0x00, 0x00, 4});
    EXPECT_EQ(Pending(), -1);
    EXPECT_EQ(machine->Get<u32>(kCode + 8 + 0x100), 0xFFFFFFFFu);
}

// ---- LOCK ----------------------------------------------------------------------

struct LockCase {
    const char* name;
    Mode mode;
    Bytes code;  // without LOCK; memory operands at [rBX]
    bool accepted;
};

TEST_F(ArithEdgeTest, LockIsAcceptedExactlyByTheMemoryFormsThatWrite) {
    const LockCase cases[] = {
        {"BT r/m, reg: memory", Mode::Protected32, {0x0F, 0xA3, 0x0B}, false},
        {"BT r/m, reg: register", Mode::Protected32, {0x0F, 0xA3, 0xC8}, false},
        {"BTS memory", Mode::Protected32, {0x0F, 0xAB, 0x0B}, true},
        {"BTS register", Mode::Protected32, {0x0F, 0xAB, 0xC8}, false},
        {"BTR memory", Mode::Protected32, {0x0F, 0xB3, 0x0B}, true},
        {"BTR register", Mode::Protected32, {0x0F, 0xB3, 0xC8}, false},
        {"BTC memory", Mode::Protected32, {0x0F, 0xBB, 0x0B}, true},
        {"BTC register", Mode::Protected32, {0x0F, 0xBB, 0xC8}, false},
        {"BT imm memory", Mode::Protected32, {0x0F, 0xBA, 0x23, 1}, false},
        {"BTS imm memory", Mode::Protected32, {0x0F, 0xBA, 0x2B, 1}, true},
        {"BTS imm register", Mode::Protected32, {0x0F, 0xBA, 0xE8, 1}, false},
        {"SHLD memory", Mode::Protected32, {0x0F, 0xA4, 0x03, 1}, false},
        {"SHRD memory by CL", Mode::Protected32, {0x0F, 0xAD, 0x03}, false},
        {"IMUL", Mode::Protected32, {0x0F, 0xAF, 0x03}, false},
        {"CMPXCHG byte memory", Mode::Protected32, {0x0F, 0xB0, 0x0B}, true},
        {"CMPXCHG byte register", Mode::Protected32, {0x0F, 0xB0, 0xC8}, false},
        {"CMPXCHG memory", Mode::Protected32, {0x0F, 0xB1, 0x0B}, true},
        {"CMPXCHG register", Mode::Protected32, {0x0F, 0xB1, 0xC8}, false},
        {"CMPXCHG REX.W memory", Mode::Long64, {0x48, 0x0F, 0xB1, 0x0B}, true},
        {"XADD byte memory", Mode::Protected32, {0x0F, 0xC0, 0x0B}, true},
        {"XADD memory", Mode::Protected32, {0x0F, 0xC1, 0x0B}, true},
        {"XADD register", Mode::Protected32, {0x0F, 0xC1, 0xC8}, false},
        {"CMPXCHG8B", Mode::Protected32, {0x0F, 0xC7, 0x0B}, true},
        {"CMPXCHG16B", Mode::Long64, {0x48, 0x0F, 0xC7, 0x0B}, true},
        {"BSF", Mode::Protected32, {0x0F, 0xBC, 0x03}, false},
        {"BSR", Mode::Protected32, {0x0F, 0xBD, 0x03}, false},
        {"MOVZX", Mode::Protected32, {0x0F, 0xB6, 0x03}, false},
        {"MOVSX", Mode::Protected32, {0x0F, 0xBF, 0x03}, false},
        {"CMOVZ", Mode::Protected32, {0x0F, 0x44, 0x03}, false},
        {"SETZ memory", Mode::Protected32, {0x0F, 0x94, 0x03}, false},
        {"BSWAP", Mode::Protected32, {0x0F, 0xC8}, false},
    };
    for (const LockCase& c : cases) {
        SCOPED_TRACE(c.name);
        Enter(c.mode);
        X86Gpr[kRegRbx] = kData;
        Bytes code = c.code;
        // The form first runs without the prefix and must raise nothing. A #UD on the second run
        // can then only come from LOCK.
        Run(code);
        EXPECT_EQ(Pending(), -1);
        // LOCK goes to the very front because a REX prefix counts only when it stands directly
        // before the opcode.
        code.insert(code.begin(), 0xF0);
        Run(code);
        if (c.accepted) {
            ExpectCompleted(code);
        } else {
            EXPECT_EQ(Pending(), 6);
        }
    }
}

// ---- writes on a mismatch ------------------------------------------------------------

TEST_F(ArithEdgeTest, AMismatchWritesTheOldValueBackAndFaultsOnAReadOnlyPage) {
    struct Case {
        const char* name;
        Bytes code;  // [EBX] = kReadOnly
    };
    const Case cases[] = {
        {"CMPXCHG mismatch", {0x0F, 0xB1, 0x0B}},
        {"CMPXCHG byte mismatch", {0x0F, 0xB0, 0x0B}},
        {"CMPXCHG8B mismatch", {0x0F, 0xC7, 0x0B}},
        {"XADD", {0x0F, 0xC1, 0x0B}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Byte, dword and qword operands at the page start all differ from the accumulator, which
        // holds 7 in both EAX and EDX, so each compare form takes its mismatch path. XADD has no
        // compare and stores its sum regardless. The page is set up anew for each row.
        EnterWithReadOnlyPage(0x0000000500000005ull);
        X86Gpr[kRegRbx] = kReadOnly;
        X86Gpr[kRegRax] = 7;
        X86Gpr[kRegRdx] = 7;
        X86Gpr[kRegRsi] = 5;
        X86Rflags = 2 | 0x8D5;
        Run(c.code);
        ExpectWriteFault();
        // A completed mismatch would load 5 into the accumulator and clear ZF. Registers and flags
        // as they were show that a faulting instruction leaves nothing half done and can be
        // restarted.
        EXPECT_EQ(X86Gpr[kRegRax], 7u);
        EXPECT_EQ(X86Gpr[kRegRdx], 7u);
        EXPECT_EQ(X86Rflags, 2u | 0x8D5);
        EXPECT_EQ(machine->Get<u64>(kReadOnly), 0x0000000500000005ull);
    }
}

TEST_F(ArithEdgeTest, Cmpxchg8bAnd16bCompareAndLoadTheirPairs) {
    Enter(Mode::Long64);
    machine->Put<u64>(kData, 0x1111111122222222ull);
    machine->Put<u64>(kData + 8, 0x3333333344444444ull);
    // The upper halves of RBX and RCX are filled so that the 8-byte form, which stores ECX:EBX
    // only, can be told from the 16-byte form, which stores both whole registers.
    X86Gpr[kRegRbx] = 0xAAAAAAAA00000000ull | 0x55;
    X86Gpr[kRegRcx] = 0xBBBBBBBB00000000ull | 0x66;
    X86Gpr[kRegRsi] = kData;
    // CMPXCHG8B [RSI], mismatch: EDX:EAX take the qword, upper halves 0.
    X86Gpr[kRegRax] = ~0ull;
    X86Gpr[kRegRdx] = ~0ull;
    Run({0x0F, 0xC7, 0x0E});
    EXPECT_EQ(X86Gpr[kRegRax], 0x22222222u);
    EXPECT_EQ(X86Gpr[kRegRdx], 0x11111111u);
    EXPECT_EQ(X86Rflags & kZf, 0u);
    // Now a match: ECX:EBX are stored.
    Run({0x0F, 0xC7, 0x0E});
    // The match depends on the run before it: the mismatch left the memory value in EDX:EAX, so
    // the same instruction now compares equal. The 16-byte pair below works the same way, and its
    // first run mismatches because RDX still holds 0x11111111.
    EXPECT_EQ(X86Rflags & kZf, kZf);
    EXPECT_EQ(machine->Get<u64>(kData), 0x0000006600000055ull);
    // CMPXCHG16B [RSI]: mismatch, then a match.
    Run({0x48, 0x0F, 0xC7, 0x0E});
    EXPECT_EQ(X86Gpr[kRegRax], 0x0000006600000055ull);
    EXPECT_EQ(X86Gpr[kRegRdx], 0x3333333344444444ull);
    Run({0x48, 0x0F, 0xC7, 0x0E});
    EXPECT_EQ(X86Rflags & kZf, kZf);
    EXPECT_EQ(machine->Get<u64>(kData), X86Gpr[kRegRbx]);
    EXPECT_EQ(machine->Get<u64>(kData + 8), X86Gpr[kRegRcx]);
    // 8-byte aligned only: #GP(0), never #AC.
    X86Gpr[kRegRsi] = kData + 8;
    Run({0x48, 0x0F, 0xC7, 0x0E});
    EXPECT_EQ(Pending(), 13);
    EXPECT_EQ(ErrorCode(), 0u);
    // A register operand.
    Run({0x0F, 0xC7, 0xC8});
    EXPECT_EQ(Pending(), 6);
}

// ---- bit scans of 0 -----------------------------------------------------------------------

struct ScanCase {
    const char* name;
    Bytes code;  // reg RAX, r/m RDX = 0
    // When set, the test turns on both feature bits before running the code.
    bool counts;  // TZCNT and LZCNT reported
    u64 rax;
    u64 flags;    // of 0x8D5, all set before
};

TEST_F(ArithEdgeTest, ScansOfZeroSetZfOrGiveTheWidth) {
    const u64 all = 0x8D5;
    // BSF and BSR of 0 leave the whole destination alone, even its upper half in the 32-bit form.
    // The counting forms do write: TZCNT AX replaces just the low 16 bits with 0x10, while TZCNT
    // EAX clears the upper half. Their result is not zero, so ZF goes, and CF stays set because
    // the source was 0.
    const ScanCase cases[] = {
        {"BSF EAX: the whole register stays", {0x0F, 0xBC, 0xC2}, true, 0xA5A5A5A5A5A5A5A5ull, all},
        {"BSR RAX", {0x48, 0x0F, 0xBD, 0xC2}, true, 0xA5A5A5A5A5A5A5A5ull, all},
        {"F3 BSF without BMI1: BSF", {0xF3, 0x0F, 0xBC, 0xC2}, false, 0xA5A5A5A5A5A5A5A5ull, all},
        {"F2 BSF: BSF", {0xF2, 0x0F, 0xBC, 0xC2}, true, 0xA5A5A5A5A5A5A5A5ull, all},
        {"TZCNT AX: 16", {0xF3, 0x66, 0x0F, 0xBC, 0xC2}, true, 0xA5A5A5A5A5A50010ull, all & ~kZf},
        {"TZCNT EAX: 32", {0xF3, 0x0F, 0xBC, 0xC2}, true, 32, all & ~kZf},
        {"LZCNT RAX: 64", {0xF3, 0x48, 0x0F, 0xBD, 0xC2}, true, 64, all & ~kZf},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        Enter(Mode::Long64);
        if (c.counts) {
            // Bit 3 of leaf 7 EBX reports BMI1, which brings TZCNT; bit 5 of the extended leaf's
            // ECX reports LZCNT. Without them the F3 prefix is ignored and the plain scan runs.
            X86FeatureWords.leaf7Ebx |= 1u << 3;
            X86FeatureWords.ext1Ecx |= 1u << 5;
        }
        X86Gpr[kRegRax] = 0xA5A5A5A5A5A5A5A5ull;
        X86Gpr[kRegRdx] = 0;
        X86Rflags = 2 | all;
        Run(c.code);
        ExpectCompleted(c.code);
        EXPECT_EQ(X86Gpr[kRegRax], c.rax);
        EXPECT_EQ(X86Rflags & all, c.flags);
    }
}

TEST_F(ArithEdgeTest, ExchangesAndByteSwapsNeedThe486) {
    const Bytes forms[] = {{0x0F, 0xB0, 0xC8}, {0x0F, 0xB1, 0xC8}, {0x0F, 0xC0, 0xC8}, {0x0F, 0xC1, 0xC8},
                           {0x0F, 0xC8}, {0x66, 0x0F, 0xC9}};
    for (const Bytes& code : forms) {
        // The last two bytes name the form in the trace; the casts to int print them as hex
        // numbers instead of characters.
        SCOPED_TRACE(testing::Message() << std::hex << int(code[code.size() - 2]) << " " << int(code.back()));
        // Each form runs twice, with only the second argument of Enter changed: the first setting
        // must give #UD and the second must complete. Results are not compared here, just whether
        // the form is accepted.
        Enter(Mode::Protected32, 0x3100);
        Run(code);
        EXPECT_EQ(Pending(), 6);
        Enter(Mode::Protected32, 0x4100);
        Run(code);
        ExpectCompleted(code);
    }
}

}  // namespace
