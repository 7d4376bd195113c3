// The dispatch tables of the one-byte map (one per code mode, 768 slots of
// size code | opcode) and of the ModRM groups (704 slots), built at compile
// time from the row fragments: unnamed slots raise #UD, and a slot that two
// rows name stops the build.
#include <array>

#include "cpu/interp/frame/dispatch.h"
#include "cpu/interp/frame/fragments.h"

namespace {

constexpr u32 kOneByteSlots = 0x300;

X86Exit InvalidOpcodeBody(X86Insn&) { return X86Exit::InvalidOpcode; }

constexpr u8 ThirdOf(u32 sizeCode) { return static_cast<u8>(1u << (sizeCode >> 8)); }

struct OneByteTables {
    std::array<X86OneByteSlot, kOneByteSlots> slots[2]{};
    std::array<const X86OpcodeRow*, kOneByteSlots> rows[2]{};
    // The first slot two rows name, else -1.
    i32 doubleFill = -1;
};

consteval OneByteTables BuildOneByte() {
    OneByteTables t;
    for (int mode = 0; mode < 2; ++mode) {
        for (u32 i = 0; i < kOneByteSlots; ++i) {
            t.slots[mode][i] = {InvalidOpcodeBody, kFlagClassNone, kRowLockable};
            t.rows[mode][i] = nullptr;
        }
    }
    for (std::span<const X86OpcodeRow> fragment : kOneByteFragments) {
        for (const X86OpcodeRow& row : fragment) {
            for (int mode = 0; mode < 2; ++mode) {
                if (!(row.modes & (1u << mode))) continue;
                for (u32 op = row.first; op <= row.last; ++op) {
                    for (u32 size = 0; size < kOneByteSlots; size += 0x100) {
                        if (!(row.thirds & ThirdOf(size))) continue;
                        const u32 index = size | op;
                        if (t.rows[mode][index] && t.doubleFill < 0) t.doubleFill = static_cast<i32>(index);
                        t.rows[mode][index] = &row;
                        t.slots[mode][index] = {row.body, row.flagClass, row.attributes};
                    }
                }
            }
        }
    }
    return t;
}

constexpr OneByteTables kOneByte = BuildOneByte();
static_assert(kOneByte.doubleFill < 0, "two rows name one slot of the one-byte map");

// The prefix loop takes 66h inline.
consteval bool OperandSizeRowEverywhere() {
    for (int mode = 0; mode < 2; ++mode) {
        for (u32 size = 0; size < kOneByteSlots; size += 0x100) {
            const X86OneByteSlot& slot = kOneByte.slots[mode][size | 0x66];
            if (slot.body != X86PrefixOperandSize || slot.flagClass != kFlagClassNone ||
                !(slot.attributes & kRowLockable))
                return false;
        }
    }
    return true;
}
static_assert(OperandSizeRowEverywhere(), "66h is not the operand-size prefix in every slot");

struct GroupTables {
    std::array<X86GroupBody, kGroupSlots> bodies{};
    std::array<const X86GroupRow*, kGroupSlots> rows{};
    i32 doubleFill = -1;
    // A row naming a group above 23 or a reg value above 7.
    bool outOfRange = false;
};

consteval GroupTables BuildGroups() {
    GroupTables t;
    for (u32 i = 0; i < kGroupSlots; ++i) {
        t.bodies[i] = nullptr;
        t.rows[i] = nullptr;
    }
    for (std::span<const X86GroupRow> fragment : kGroupFragments) {
        for (const X86GroupRow& row : fragment) {
            if (row.group > 23 || row.regLast > 7 || row.regFirst > row.regLast) {
                t.outOfRange = true;
                continue;
            }
            for (u32 reg = row.regFirst; reg <= row.regLast; ++reg) {
                for (u32 size = 0; size < 0x300; size += 0x100) {
                    if (!(row.thirds & ThirdOf(size))) continue;
                    const u32 index = size + 8u * row.group + reg;
                    if (t.rows[index] && t.doubleFill < 0) t.doubleFill = static_cast<i32>(index);
                    t.rows[index] = &row;
                    t.bodies[index] = row.body;
                }
            }
        }
    }
    return t;
}

constexpr GroupTables kGroups = BuildGroups();
static_assert(kGroups.doubleFill < 0, "two rows name one slot of the ModRM groups");
static_assert(!kGroups.outOfRange, "a group row names a group above 23 or a reg value above 7");

}  // namespace

const X86OneByteSlot* const kX86OneByteTables[2] = {kOneByte.slots[0].data(), kOneByte.slots[1].data()};

X86OpcodeBody X86OneByteBody(bool longMode, u32 index) {
    return index < kOneByteSlots ? kOneByte.slots[longMode ? 1 : 0][index].body : InvalidOpcodeBody;
}

const X86OpcodeRow* X86OneByteRow(bool longMode, u32 index) {
    return index < kOneByteSlots ? kOneByte.rows[longMode ? 1 : 0][index] : nullptr;
}

const X86GroupBody* const kX86GroupBodies = kGroups.bodies.data();

X86GroupBody X86GroupBodyAt(u32 index) { return index < kGroupSlots ? kGroups.bodies[index] : nullptr; }

const X86GroupRow* X86GroupRowAt(u32 index) { return index < kGroupSlots ? kGroups.rows[index] : nullptr; }

bool X86GroupLockAllowed(u32 index, u8 modrm) {
    const X86GroupRow* row = X86GroupRowAt(index);
    return row && (row->attributes & kRowLockable) && (modrm >> 6) != 3;
}
