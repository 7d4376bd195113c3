// The two-byte frame: the dispatch table built from the row fragments,
// the gates, the exits with their cycles, the hand-off to the FP/SIMD
// group and the map's built-in cycle entries.
#include <array>

#include "cpu/interp/map0f/map0f_fragments.h"
#include "cpu/interp/simd/simd.h"

namespace {

X86Exit InvalidOpcodeBody(X86Insn&) { return X86Exit::InvalidOpcode; }

constexpr u8 ThirdOf(u32 sizeCode) { return static_cast<u8>(1u << (sizeCode >> 8)); }

constexpr X86TwoByteRow kUnnamed = {0, 0, kAllThirds, kFlagClassNone, 0, X86Gate::kNone, InvalidOpcodeBody, "(none)"};

struct TwoByteTable {
    std::array<const X86TwoByteRow*, kTwoByteSlots> rows{};
    // The first slot two rows name, and the first no row names; -1 when none.
    i32 doubleFill = -1;
    i32 unfilled = -1;
};

// Whether a slot is named is kept apart from its row: a sanitizer build
// does not take the address of a row compared with null as a constant.
consteval TwoByteTable BuildTwoByte() {
    TwoByteTable t;
    std::array<bool, kTwoByteSlots> named{};
    for (std::span<const X86TwoByteRow> fragment : kTwoByteFragments) {
        for (const X86TwoByteRow& row : fragment) {
            for (u32 op = row.first; op <= row.last; ++op) {
                for (u32 size = 0; size < kTwoByteSlots; size += 0x100) {
                    if (!(row.thirds & ThirdOf(size))) continue;
                    const u32 index = size | op;
                    if (named[index] && t.doubleFill < 0) t.doubleFill = static_cast<i32>(index);
                    named[index] = true;
                    t.rows[index] = &row;
                }
            }
        }
    }
    for (u32 i = 0; i < kTwoByteSlots; ++i) {
        if (!named[i]) {
            if (t.unfilled < 0) t.unfilled = static_cast<i32>(i);
            t.rows[i] = &kUnnamed;
        }
    }
    return t;
}

constexpr TwoByteTable kTwoByte = BuildTwoByte();
static_assert(kTwoByte.doubleFill < 0, "two rows name one slot of the two-byte map");
static_assert(kTwoByte.unfilled < 0, "a slot of the two-byte map has no row");

// Before the 80386 the map holds only the descriptor-table groups, LAR,
// LSL and CLTS.
bool ExistsBefore386(u8 opcode) { return opcode <= 0x03 || opcode == 0x06; }

// The caller charges its 0F entry from the memory column, which is 0.
bool Leave(bool completed) {
    X86Operand.memOperandFlag = 1;
    return completed;
}

}  // namespace

const X86TwoByteRow* X86TwoByteRowAt(u32 index) { return index < kTwoByteSlots ? kTwoByte.rows[index] : nullptr; }

bool X86GateOpen(X86Gate gate) {
    const X86FeatureWordsBlock& f = X86FeatureWords;
    switch (gate) {
    case X86Gate::kNone: return true;
    case X86Gate::kModel486: return CpuModelCode > 0x3FFF;
    case X86Gate::kModelPmc: return CpuModelCode > 0x57FF;
    case X86Gate::kCmov: return (f.leaf1Edx & (1u << 15)) != 0;
    case X86Gate::kMsr: return (f.leaf1Edx & (1u << 5)) != 0;
    case X86Gate::kTsc: return (f.leaf1Edx & (1u << 4)) != 0;
    case X86Gate::kSep: return (f.leaf1Edx & (1u << 11)) != 0;
    case X86Gate::kSmx: return (f.leaf1Ecx & (1u << 6)) != 0;
    case X86Gate::kMmx: return (f.leaf1Edx & (1u << 23)) != 0;
    }
    return false;
}

// A group that declines without raising leaves the #UD to the frame.
X86Exit X86HandOffToSimdGroup(X86Insn& insn) {
    if (X86InterpretSimdGroup(static_cast<u16>(insn.sizeCode | insn.opcode), &insn.extraCycles))
        return X86Exit::AlternateColumn;
    return X86InstructionAborted ? X86Exit::Abort : X86Exit::InvalidOpcode;
}

bool X86Interpret0FMap(u32 sizeCode, u32* extraCycles, i8, i8) {
    u8 opcode = 0;
    // Without the opcode there is no entry to charge.
    if (!X86FetchCodeByte(opcode)) return Leave(false);
    if (CpuModelCode <= 0x2FFF && !ExistsBefore386(opcode)) {
        X86RaiseInvalidOpcode();
        return Leave(false);
    }
    const X86TwoByteRow& row = *kTwoByte.rows[sizeCode | opcode];
    X86Insn insn{};
    insn.sizeCode = sizeCode;
    insn.opcode = opcode;
    if (row.flagClass != kFlagClassNone) X86RecordFlagClass(row.flagClass);
    X86Exit exit;
    if ((X86PrefixFlags & kPrefixLock) && !(row.attributes & kRowLockable)) {
        exit = X86Exit::InvalidOpcode;
    } else if (row.gate != X86Gate::kNone && !X86GateOpen(row.gate)) {
        exit = X86Exit::InvalidOpcode;
    } else {
        exit = row.body(insn);
    }
    if (exit == X86Exit::AlternateColumn) {
        X86Operand.memOperandFlag = 1;
        exit = X86Exit::Normal;
    }
    const u32 entry = X86CycleTable[0x400 + 2u * opcode + X86Operand.memOperandFlag];
    *extraCycles += insn.extraCycles;
    if (exit == X86Exit::Normal) {
        *extraCycles += entry;
        if (*extraCycles == 0) *extraCycles = 1;
        return Leave(true);
    }
    if (exit == X86Exit::InvalidOpcode) X86RaiseInvalidOpcode();
    if (exit == X86Exit::GeneralProtection) X86RaiseGeneralProtection(0);
    // An exit that raised nothing (a VMX instruction without effect) costs
    // nothing: the caller charges only an aborted instruction.
    if (X86InstructionAborted && X86AnythingPending()) *extraCycles += entry;
    return Leave(false);
}

// ---- cycles ---------------------------------------------------------------------

void X86LoadTwoByteCycles(u16* table) {
    struct Entry {
        u8 first, last;
        u16 reg, mem;
    };
    static constexpr Entry kEntries[] = {
        {0x00, 0x01, 1, 0},    {0x02, 0x03, 8, 8},   {0x06, 0x06, 10, 10}, {0x08, 0x08, 15, 15},
        {0x09, 0x09, 2000, 2000}, {0x1F, 0x1F, 1, 1}, {0x20, 0x20, 4, 4},   {0x21, 0x21, 7, 7},
        {0x22, 0x22, 17, 17},  {0x23, 0x23, 11, 11}, {0x24, 0x24, 4, 4},   {0x26, 0x26, 5, 5},
        {0x30, 0x32, 9, 0},    {0x34, 0x35, 5, 0},   {0x40, 0x4F, 2, 2},   {0x80, 0x8F, 1, 1},
        {0x90, 0x9F, 1, 2},    {0xA0, 0xA0, 1, 0},   {0xA1, 0xA1, 7, 0},   {0xA2, 0xA2, 14, 0},
        {0xA3, 0xA3, 4, 9},    {0xA4, 0xA5, 4, 5},   {0xA8, 0xA8, 1, 0},   {0xA9, 0xA9, 7, 0},
        {0xAB, 0xAB, 7, 14},   {0xAC, 0xAD, 4, 5},   {0xAE, 0xAE, 3, 3},   {0xAF, 0xAF, 10, 11},
        {0xB0, 0xB1, 5, 6},    {0xB2, 0xB2, 5, 5},   {0xB3, 0xB3, 7, 14},  {0xB4, 0xB5, 5, 5},
        {0xB6, 0xB7, 3, 3},    {0xBA, 0xBA, 1, 0},   {0xBB, 0xBB, 7, 14},  {0xBC, 0xBC, 12, 16},
        {0xBD, 0xBD, 16, 20},  {0xBE, 0xBF, 3, 3},   {0xC0, 0xC1, 3, 4},   {0xC8, 0xCF, 1, 1},
    };
    for (u32 i = 0; i < 512; ++i) table[i] = 0;
    for (const Entry& e : kEntries) {
        for (u32 op = e.first; op <= e.last; ++op) {
            table[2 * op] = e.reg;
            table[2 * op + 1] = e.mem;
        }
    }
}
