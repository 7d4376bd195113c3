/*
 * Writes the host code that works out a guest memory operand's address and leaves it in the
 * operand block, or in a register alone while address-only mode is on. The entry points at the end
 * pass the shared emitter to the JitEmitAddress functions, which sum the guest slots in EAX or
 * RAX, with RDX as second scratch, and then store segment and result. Stores that later access
 * code may treat specially are noted on the emitter with Mark calls, each with the code position
 * where they start. The last stored segment lives in g_jitTranslation and the address-only mode in
 * file-level variables, so one address is built at a time.
 */
#include "jit/emit/address.h"

#include <utility>

#include "jit/switches.h"

namespace jit {

// Must point to a live emitter before an entry point such as JitEmitEffectiveAddress32 runs, since
// they dereference it directly.
Emitter* g_jitEmitter = nullptr;

namespace {

// While true, the helpers below emit no store and the sum stays in the accumulator.
bool s_addressOnly = false;
// JitAddressOnly's slot, and whether the sum went there.
const Cell* s_into = nullptr;
// The destructor of JitAddressOnly leaves this alone, so Into() still answers after the object is
// gone, until the next one is made.
bool s_wentInto = false;

using reg::eax;
using reg::edx;
using reg::rax;
using reg::rdx;

// True when it stored.
bool StoreSegment(Emitter& e, X86SegmentRegister* segment) {
    // LEA uses no segment, and JitStoredSegment must go on describing the last store that was
    // really emitted.
    if (s_addressOnly) return false;
    JitTranslationState& t = g_jitTranslation;
    if (t.JitStoredSegment == segment) return false;
    // A qword store takes its immediate as a sign-extended dword, so the segment object's address
    // must fit in a signed 32-bit value; otherwise the emitter fails with ImmediateOverflow.
    e.MovImm(JIT_CELL(X86Operand.segment), 8, static_cast<i64>(reinterpret_cast<u64>(segment)));
    t.JitStoredSegment = segment;
    return true;
}

// A constant offset: stored, and marked for the access code behind it.
void StoreConstantOffset(Emitter& e, size_t start, const X86SegmentRegister* segment, bool segmentStored,
                         u32 offset) {
    if (s_addressOnly) {
        e.MovImm(eax, offset);
        return;
    }
    e.MovImm(JIT_CELL(X86Operand.offset), 4, offset);
    // The caller took start before the segment store, so the marked range covers both stores, or
    // the offset store alone when segmentStored is false.
    e.MarkConstantOffset({start, offset, segment, segmentStored});
}

// base + (index << scale) + disp into EAX (width 4) or RAX (width 8); the
// sum is formed by LEA, which the operand size truncates.
void Sum(Emitter& e, u8 width, const Cell* base, const Cell* index, u8 scale, i32 disp) {
    const Reg acc{0, width};
    if (base == nullptr && index == nullptr) {
        // For a displacement of -4, width 4 gives FFFFFFFCh with the upper half of RAX zero, and
        // width 8 gives FFFFFFFFFFFFFFFCh.
        e.MovImm(acc, width == 4 ? static_cast<i64>(static_cast<u32>(disp)) : static_cast<i64>(disp));
        return;
    }
    if (base != nullptr && index == nullptr && disp == 0) {
        e.Mov(acc, *base);
        return;
    }
    // The registers the LEA reads: the host registers that hold the guest's
    // base and index where each has one, else their copies in RAX and RDX.
    Reg heldBase{}, heldIndex{};
    // A missing register counts as held. If either operand has no host register, both are loaded,
    // so that the LEA reads RAX and RDX alone.
    const bool held = (base == nullptr || e.HeldForRead(*base, width, &heldBase)) &&
                      (index == nullptr || e.HeldForRead(*index, width, &heldIndex));
    if (!held) {
        if (base != nullptr) e.Mov(acc, *base);
        if (index != nullptr) e.Mov(Reg{2, width}, *index);
    }
    const u8 b = held ? heldBase.code : reg::kRax, x = held ? heldIndex.code : reg::kRdx;
    Mem m;
    m.disp = disp;
    if (base != nullptr) {
        m.base = static_cast<i8>(b);
        if (index != nullptr) {
            m.index = static_cast<i8>(x);
            m.scale = scale;
        }
    } else if (scale == 0) {
        // An unscaled index stands in as the base, because a baseless operand costs a SIB byte and
        // a full 32-bit displacement.
        m.base = static_cast<i8>(x);
    } else {
        m.index = static_cast<i8>(x);
        m.scale = scale;
    }
    // LeaToSlot writes a whole qword, so a 32-bit sum does not qualify. When it returns false the
    // sum goes to the accumulator as usual.
    if (s_addressOnly && s_into != nullptr && width == 8 && e.LeaToSlot(*s_into, m)) {
        s_wentInto = true;
        return;
    }
    // LEA adds without changing the host flags, which may still carry guest flags not yet written
    // to the flags word.
    e.Lea(acc, m);
}

// The offset in EAX into the operand block (for LEA, left in EAX).
void StoreOffset(Emitter& e) {
    if (!s_addressOnly) e.Mov(JIT_CELL(X86Operand.offset), eax);
}

// Cuts the sum in EAX to 16 bits: FFFFh + 2 = 10001h becomes 0001h.
void Wrap16AndStore(Emitter& e) {
    e.Movzx(eax, reg::ax, 2);
    StoreOffset(e);
}

// The segment and the linear address go behind the sum, so that an access
// whose slow path alone reads them can move both stores there.
void AddSegmentBaseAndStoreLinear(Emitter& e, X86SegmentRegister* segment, const Cell* segmentBase) {
    if (s_addressOnly) return;
    // Added before start is taken: only the stores from start onward may be moved, and the
    // addition has to stay in line.
    if (segmentBase != nullptr) e.Add(rax, *segmentBase);
    const size_t start = e.Position();
    const bool segmentStored = StoreSegment(e, segment);
    e.Mov(JIT_CELL(X86Operand.linear), rax);
    e.MarkLinearInRax();
    e.MarkLinearStores({start, segmentStored});
}

}  // namespace

// A cell is the byte offset from the start of g_x86. The pointer must lie inside that object, as
// the difference is cut to 32 bits.
Cell CellOf(const void* member) {
    return Cell{static_cast<u32>(static_cast<const u8*>(member) - reinterpret_cast<const u8*>(&g_x86))};
}

// For FS and GS the result points into storage, which the caller owns and must keep alive while
// the pointer is in use.
const Cell* SegmentBaseCell(const X86SegmentRegister* segment, Cell& storage) {
    if (segment != &g_x86.X86SegFs && segment != &g_x86.X86SegGs) return nullptr;
    storage = CellOf(&segment->Base);
    return &storage;
}

// With first = FFF0h, second = 0020h and disp = 4 the LEA gives 10014h, and the final wrap leaves
// offset 0014h.
void JitEmitAddress16(Emitter& e, X86SegmentRegister* segment, const Cell* first, const Cell* second, i32 disp) {
    const size_t start = e.Position();
    const bool segmentStored = StoreSegment(e, segment);
    // A lone register given as second moves to first, so a null first afterwards means that there
    // is no register at all.
    if (first == nullptr) std::swap(first, second);
    if (first == nullptr) {
        StoreConstantOffset(e, start, segment, segmentStored, static_cast<u32>(disp) & 0xFFFF);
        return;
    }
    e.Movzx(eax, *first, 2);
    Mem m{reg::kRax, -1, 0, disp};
    if (second != nullptr) {
        e.Movzx(edx, *second, 2);
        m.index = reg::kRdx;
    }
    if (second != nullptr || disp != 0) e.Lea(eax, m);
    Wrap16AndStore(e);
}

// The displacement is unknown at translation time, so it is added from its cell with ADD, not
// folded into an LEA. No store is marked on this path.
void JitEmitAddress16DispVar(Emitter& e, X86SegmentRegister* segment, const Cell* first, const Cell* second,
                             Cell dispVar) {
    StoreSegment(e, segment);
    if (first == nullptr) std::swap(first, second);
    if (first == nullptr) {
        // Loading only the low word already gives the value mod 2^16.
        e.Movzx(eax, dispVar, 2);
        StoreOffset(e);
        return;
    }
    e.Movzx(eax, *first, 2);
    if (second != nullptr) {
        e.Movzx(edx, *second, 2);
        e.Add(eax, edx);
    }
    e.Add(eax, dispVar);
    Wrap16AndStore(e);
}

void JitEmitAddress32(Emitter& e, X86SegmentRegister* segment, const Cell* base, const Cell* index, u8 scale,
                      i32 disp) {
    if (base == nullptr && index == nullptr) {
        const size_t start = e.Position();
        const bool segmentStored = StoreSegment(e, segment);
        StoreConstantOffset(e, start, segment, segmentStored, static_cast<u32>(disp));
        return;
    }
    // The stores go behind the sum, so that an access whose slow path alone
    // reads them can move them there.
    Sum(e, 4, base, index, scale, disp);
    // The sum in EAX is the LEA result; segment and offset stay unwritten.
    if (s_addressOnly) return;
    const size_t start = e.Position();
    const bool segmentStored = StoreSegment(e, segment);
    e.Mov(JIT_CELL(X86Operand.offset), eax);
    e.MarkOffsetStores({start, segmentStored});
}

void JitEmitAddress32DispVar(Emitter& e, X86SegmentRegister* segment, const Cell* base, const Cell* index, u8 scale,
                             Cell dispVar) {
    StoreSegment(e, segment);
    if (base == nullptr && index == nullptr) {
        e.Mov(eax, dispVar);
    } else {
        // Summed with displacement 0 first; the ADD from the cell then wraps at 32 bits by itself.
        Sum(e, 4, base, index, scale, 0);
        e.Add(eax, dispVar);
    }
    StoreOffset(e);
}

void JitEmitAddress64(Emitter& e, X86SegmentRegister* segment, const Cell* base, const Cell* index, u8 scale,
                      i64 disp, const Cell* segmentBase) {
    if (disp < -0x80000000ll || disp > 0x7FFFFFFFll) {
        // ModRM displacements are sign-extended dwords; nothing else comes here.
        e.Movabs(rax, static_cast<u64>(disp));
        if (base != nullptr) e.Add(rax, *base);
        if (index != nullptr) {
            e.Mov(rdx, *index);
            if (scale != 0) e.Shl(rdx, 8, scale);
            e.Add(rax, rdx);
        }
    } else {
        Sum(e, 8, base, index, scale, static_cast<i32>(disp));
    }
    AddSegmentBaseAndStoreLinear(e, segment, segmentBase);
}

void JitEmitAddress32In64(Emitter& e, X86SegmentRegister* segment, const Cell* base, const Cell* index, u8 scale,
                          i32 disp, const Cell* segmentBase) {
    // A 32-bit result zero-extends into RAX.
    Sum(e, 4, base, index, scale, disp);
    AddSegmentBaseAndStoreLinear(e, segment, segmentBase);
}

size_t JitEmitAddressRip(Emitter& e, X86SegmentRegister* segment, bool addr32, const Cell* segmentBase) {
    const Reg acc{0, static_cast<u8>(addr32 ? 4 : 8)};
    // With addr32 only the low dword of X86Rip is read, and the dword LEA clears the upper half of
    // RAX.
    e.Mov(acc, JIT_CELL(X86Rip));
    // A displacement beyond a byte keeps the 32-bit field.
    e.Lea(acc, Mem{reg::kRax, -1, 0, 0x7FFFFFFF});
    // LEA has no immediate, so its displacement is the last four bytes before this position. It
    // must be read before the stores below are emitted.
    const size_t end = e.Position();
    AddSegmentBaseAndStoreLinear(e, segment, segmentBase);
    return end;
}

// The mode belongs to the file, not to the object: a second object made while one lives would
// overwrite it, and its destructor would end the mode for both. They must not be nested.
JitAddressOnly::JitAddressOnly(bool on, const Cell* into) {
    s_addressOnly = on;
    s_into = on ? into : nullptr;
    s_wentInto = false;
}
JitAddressOnly::~JitAddressOnly() {
    s_addressOnly = false;
    s_into = nullptr;
}
bool JitAddressOnly::Into() { return s_wentInto; }

void JitEmitEffectiveAddress16(X86SegmentRegister* segment, const Cell* first, const Cell* second, i32 disp) {
    JitEmitAddress16(*g_jitEmitter, segment, first, second, disp);
}

void JitEmitEffectiveAddress32(X86SegmentRegister* segment, const Cell* base, const Cell* index, u8 scale, i32 disp) {
    JitEmitAddress32(*g_jitEmitter, segment, base, index, scale, disp);
}

void JitEmitEffectiveAddress32DispVar(X86SegmentRegister* segment, const Cell* base, const Cell* index, u8 scale,
                                      Cell dispVar) {
    JitEmitAddress32DispVar(*g_jitEmitter, segment, base, index, scale, dispVar);
}

// storage holds the FS or GS base cell for the length of the call; for the other segments it stays
// unused and a null pointer is passed.
void JitEmitEffectiveAddress64(X86SegmentRegister* segment, const Cell* base, const Cell* index, u8 scale, i64 disp) {
    Cell storage{};
    JitEmitAddress64(*g_jitEmitter, segment, base, index, scale, disp, SegmentBaseCell(segment, storage));
}

void JitEmitEffectiveAddress64Addr32(X86SegmentRegister* segment, const Cell* base, const Cell* index, u8 scale,
                                     i32 disp) {
    Cell storage{};
    JitEmitAddress32In64(*g_jitEmitter, segment, base, index, scale, disp, SegmentBaseCell(segment, storage));
}

size_t JitEmitEffectiveAddressRip(X86SegmentRegister* segment, bool addr32) {
    Cell storage{};
    return JitEmitAddressRip(*g_jitEmitter, segment, addr32, SegmentBaseCell(segment, storage));
}

}  // namespace jit
