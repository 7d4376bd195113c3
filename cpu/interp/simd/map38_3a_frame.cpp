// The three-byte frame: the dispatch table built from the row fragments,
// the checks of every form, the two exits and the generic vector bodies.
#include <array>

#include "cpu/core/exceptions.h"
#include "cpu/interp/simd/map38_3a_rows.h"
#include "cpu/interp/x87/x87.h"

namespace {

// Slot of a class: none 0, 66 1, F2 2, F3 3.
constexpr u32 kClassSlots = 4;

// Four consecutive slots per dispatch value, one for each prefix class; a null slot is an
// undefined opcode.
struct ThreeByteTable {
    std::array<const X86ThreeByteRow*, kThreeByteValues * kClassSlots> rows{};
    // Kept per value, not per class: one marked row changes how prefixes are read for every row of
    // that value, since the class must be known before a row can be found.
    std::array<bool, kThreeByteValues> sizePrefix{};
    // The first slot two rows name; -1 when none.
    i32 doubleFill = -1;
};

consteval ThreeByteTable BuildThreeByte() {
    ThreeByteTable t;
    for (auto& r : t.rows) r = nullptr;
    for (std::span<const X86ThreeByteRow> fragment : kThreeByteFragments) {
        for (const X86ThreeByteRow& row : fragment) {
            if (row.attributes & kMapSizePrefix) t.sizePrefix[row.value] = true;
            for (u32 slot = 0; slot < kClassSlots; ++slot) {
                // A row that names several classes is entered once for each.
                if (!(row.classes & (1u << slot))) continue;
                // With 66, byte 0x0F of map 0F 3A has value 0x10F and slot 1, so index 0x43D.
                const u32 index = row.value * kClassSlots + slot;
                // Noted before the overwrite below, which would otherwise hide the earlier row.
                if (t.rows[index] && t.doubleFill < 0) t.doubleFill = static_cast<i32>(index);
                t.rows[index] = &row;
            }
        }
    }
    return t;
}

constexpr ThreeByteTable kThreeByte = BuildThreeByte();
static_assert(kThreeByte.doubleFill < 0, "two rows name one slot of the three-byte maps");

// The class slot of the prefix flags; -1 for a combination.
i32 ClassSlot(u8 prefixFlags, bool sizePrefix) {
    // With sizePrefix, 66 is masked out first, so 66 with F2 yields slot 2; without it the same
    // pair matches no case and yields -1.
    switch (prefixFlags & (sizePrefix ? kPrefixF2 | kPrefixF3 : kPrefix66 | kPrefixF2 | kPrefixF3)) {
    case 0: return 0;
    case kPrefix66: return 1;
    case kPrefixF2: return 2;
    case kPrefixF3: return 3;
    default: return -1;
    }
}

// Returns false with the fault already raised; the order of the tests decides which fault the
// guest sees when several apply.
bool Checks(const X86ThreeByteRow& row) {
    if (x86sse::Locked() || !X86SimdFeatureOn(row.feature)) return X86RaiseInvalidOpcode() && false;
    switch (row.registers) {
    case X86MapRegisters::kXmm: return x86sse::XmmControlChecks(row.feature);
    case X86MapRegisters::kMmx:
        if (X86Cr0 & x86sse::kCr0Em) return X86RaiseInvalidOpcode() && false;
        if (X86Cr0 & x86sse::kCr0Ts) return X86RaiseDeviceNotAvailable() && false;
        // Comes after both CR0 tests, so an instruction they refuse never makes the transition.
        X86MmxTransition();
        return true;
    case X86MapRegisters::kGeneral: return true;
    }
    return true;
}

// Common failure exit. It charges the cycle only when the instruction was aborted and something is
// pending, and returns false in either case.
bool Fail(u32* cycles) {
    if (X86InstructionAborted && X86AnythingPending()) *cycles += 1;
    return false;
}

}  // namespace

const X86ThreeByteRow* X86ThreeByteRowAt(u32 value, u8 prefixFlags) {
    if (value >= kThreeByteValues) return nullptr;
    const i32 slot = ClassSlot(prefixFlags, kThreeByte.sizePrefix[value]);
    return slot < 0 ? nullptr : kThreeByte.rows[value * kClassSlots + static_cast<u32>(slot)];
}

bool X86Interpret0F38And0F3A(u32* cycles, u16 map) {
    u8 opcode;
    if (!X86FetchCodeByte(opcode)) return Fail(cycles);
    // The map selectors have a zero low byte, so the OR acts as an addition: 0x100 | 0x17 = 0x117.
    const X86ThreeByteRow* row = X86ThreeByteRowAt(map | opcode, X86PrefixFlags);
    if (!row || !row->body) {
        X86RaiseInvalidOpcode();
        return Fail(cycles);
    }
    // The body runs only if the checks pass, and the flag class is recorded only once the body has
    // completed.
    if (!Checks(*row) || !row->body(*row, cycles)) return Fail(cycles);
    if (row->flagClass != kFlagClassNone) X86RecordFlagClass(row->flagClass);
    *cycles += 1;
    return true;
}

bool X86MapXmmForm(const X86ThreeByteRow& row, u32* cycles) {
    u8 modrm, imm = 0;
    if (!X86FetchCodeByte(modrm)) return false;
    const u32 immBytes = X86MapImmediateBytes(row.value);
    // The imm8 follows any displacement, so its length must be known here, before it is fetched,
    // for a RIP-relative address to count from the instruction's end.
    const u8* s = x86sse::SourceOperand(modrm, cycles, row.bytes, immBytes, false);
    // Both fetches come before the operation, so a fault in either leaves the destination register
    // unwritten.
    if (!s || (immBytes && !x86sse::FetchImmediate(&imm))) return false;
    u8* d = x86sse::XmmReg(modrm);
    X86DestOperand = d;
    X86SourceOperand = const_cast<u8*>(s);
    row.operation(d, s, imm);
    return true;
}

bool X86MapMmxForm(const X86ThreeByteRow& row, u32* cycles) {
    u8 modrm, imm = 0;
    if (!X86FetchCodeByte(modrm)) return false;
    const u32 immBytes = X86MapImmediateBytes(row.value);
    // The width is fixed at 8 here; row.bytes is not consulted.
    const u8* s = x86sse::SourceOperand(modrm, cycles, 8, immBytes, true);
    if (!s || (immBytes && !x86sse::FetchImmediate(&imm))) return false;
    u8* d = x86sse::MmxReg(modrm);
    X86DestOperand = d;
    X86SourceOperand = const_cast<u8*>(s);
    row.operation(d, s, imm);
    // Done only after the operation has succeeded in reaching its result; three bits of the reg
    // field suffice for the eight MMX registers.
    X86MmxMarkWritten((modrm >> 3) & 7);
    return true;
}

// ---- the cases of the FP/SIMD group

bool X86ThreeByte38Case(u32* cycles) { return X86Interpret0F38And0F3A(cycles, kMap0F38); }
bool X86ThreeByte3ACase(u32* cycles) { return X86Interpret0F38And0F3A(cycles, kMap0F3A); }
