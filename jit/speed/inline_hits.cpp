#include "jit/speed/inline_hits.h"

#include <algorithm>
#include <cstddef>

#include "cpu/access/access.h"
#include "cpu/access/forms.h"
#include "cpu/access/read_forms.h"
#include "cpu/access/rmw_forms.h"
#include "cpu/access/stack_cache.h"
#include "cpu/core/branches.h"
#include "cpu/core/code_cache.h"
#include "cpu/paging/paging.h"
#include "jit/cache/chain_builder.h"
#include "jit/emit/address.h"
#include "jit/switches.h"

namespace jit {

namespace {

constexpr Reg r8q = Q(8), r8d = D(8);

bool s_counting = false;
u64 s_hits = 0;
// The RMW read half just emitted took an inline hit that leaves its host
// address in JitRmwHost (or clears it on its slow path): only then may its
// write half store there.
bool s_rmwHostSet = false;
bool s_compactBlock = false;
u64 s_emitted = 0;

// No inline hits: the page's record filled its code area, or the block is
// translated again for its size.
bool Compact() { return s_compactBlock || JitCompactCode(); }

// While tests count, the hit's code adds 1 to the count.
void EmitHitCount(Emitter& e) {
    if (!s_counting) return;
    e.MovImm(reg::rcx, static_cast<i64>(reinterpret_cast<u64>(&s_hits)));
    e.Add(BaseDisp(reg::kRcx, 0), 8, 1);
}

// The slot of the access kind inside a record group.
i32 SlotOffset(JitHitKind kind) {
    return static_cast<i32>(offsetof(SegmentPageRecord, groups) +
                            (kind == JitHitKind::Read ? offsetof(SegmentPageGroup, read)
                                                      : offsetof(SegmentPageGroup, write)));
}
X86AccessorFn X86SegmentRegister::*SlotOf(JitHitKind kind, u8 width) {
    if (kind == JitHitKind::Read)
        return width == 1   ? &X86SegmentRegister::ReadByte
               : width == 2 ? &X86SegmentRegister::ReadWord
               : width == 4 ? &X86SegmentRegister::ReadDword
                            : &X86SegmentRegister::ReadQword;
    return width == 1   ? &X86SegmentRegister::WriteByte
           : width == 2 ? &X86SegmentRegister::WriteWord
           : width == 4 ? &X86SegmentRegister::WriteDword
                        : &X86SegmentRegister::WriteQword;
}

X86FormSlot FormSlotOf(JitHitKind kind, u8 width) {
    const u32 w = width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3;
    constexpr X86FormSlot reads[] = {X86FormSlot::ReadByte, X86FormSlot::ReadWord, X86FormSlot::ReadDword,
                                     X86FormSlot::ReadQword};
    constexpr X86FormSlot writes[] = {X86FormSlot::WriteByte, X86FormSlot::WriteWord, X86FormSlot::WriteDword,
                                      X86FormSlot::WriteQword};
    return kind == JitHitKind::Read ? reads[w] : writes[w];
}

// How the form a slot held at translation time finds its hit.
enum class Mirror : u8 { None, Fast16, Record, Flat };

struct Plan {
    Mirror how = Mirror::None;
    X86AccessorFn form = nullptr;
    X86FormRecord record = X86FormRecord::None;
};

// The paging-off flat read forms of each width: each serves conventional
// RAM and RAM above 1 MB with one load from the RAM block (they differ in
// which range they test first, and hand the slot to the form of the range
// last read), anything else through the memory map.
constexpr X86AccessorFn kFlatReads[4][3] = {
    {MemReadByteUnpagedFlatLow, MemReadByteUnpagedFlatHigh, MemReadByteUnpagedFlatRam64M},
    {MemReadWordUnpagedFlatLow, MemReadWordUnpagedHighFast, MemReadWordUnpagedFlatRam64M},
    {MemReadDwordUnpagedFlatLow, MemReadDwordUnpagedFlatHigh, MemReadDwordUnpagedFlatRam64M},
    {MemReadQwordUnpagedFlatLow, MemReadQwordUnpagedFlatHigh, MemReadQwordUnpagedHighFast},
};
u32 WidthRow(u8 width) { return width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3; }

Plan PlanFor(const X86SegmentRegister* s, JitHitKind kind, u8 width) {
    Plan plan;
    const X86AccessorFn routine = s->*SlotOf(kind, width);
    const X86Form id = X86FindForm(routine);
    if (id == X86Form::Count) return plan;
    const X86FormInfo& info = X86GetFormInfo(id);
    if (info.slot != FormSlotOf(kind, width)) return plan;
    plan.form = routine;
    if (kind == JitHitKind::Read) {
        for (X86AccessorFn f : kFlatReads[WidthRow(width)]) {
            if (f != routine) continue;
            plan.how = Mirror::Flat;
            return plan;
        }
        const bool fast16 = id == X86Form::ReadByteSegFast16 || id == X86Form::ReadWordSegFast16 ||
                            id == X86Form::ReadDwordSegFast16 || id == X86Form::ReadQwordSegFast16 ||
                            id == X86Form::ReadWordSegFast16B;
        const bool recordHit = id != X86Form::ReadByteDsPagedBasedFillOnly &&
                               (info.record == X86FormRecord::OffsetDs || info.record == X86FormRecord::OffsetSs ||
                                info.record == X86FormRecord::OffsetKind);
        plan.how = fast16 ? Mirror::Fast16 : recordHit ? Mirror::Record : Mirror::None;
    } else if (info.record != X86FormRecord::None && info.record != X86FormRecord::Checked) {
        plan.how = Mirror::Record;
    }
    plan.record = info.record;
    return plan;
}

bool LinearKeyed(X86FormRecord r) {
    return r == X86FormRecord::LinearDs || r == X86FormRecord::LinearSs || r == X86FormRecord::LinearRegister;
}

// The segment whose generation keys the form's sub-slot.
const X86SegmentRegister* KeyingSegment(X86FormRecord r, const X86SegmentRegister* s) {
    if (r == X86FormRecord::OffsetDs || r == X86FormRecord::LinearDs) return &X86SegDs;
    if (r == X86FormRecord::OffsetSs || r == X86FormRecord::LinearSs) return &X86SegSs;
    return s;
}

// The sub-slot's offset inside a record for the fixed DS and SS sub-slots;
// -1 for a group picked at run time.
i32 FixedSubSlot(X86FormRecord r, JitHitKind kind) {
    const bool read = kind == JitHitKind::Read;
    if (r == X86FormRecord::OffsetDs || r == X86FormRecord::LinearDs)
        return static_cast<i32>(read ? offsetof(SegmentPageRecord, dsRead) : offsetof(SegmentPageRecord, dsWrite));
    if (r == X86FormRecord::OffsetSs || r == X86FormRecord::LinearSs)
        return static_cast<i32>(read ? offsetof(SegmentPageRecord, ssRead) : offsetof(SegmentPageRecord, ssWrite));
    return -1;
}

// The record the table's slot of index `index` (a register, or -1) plus
// `slot` slots names lies at rax plus the returned displacement: rax its
// byte offset in the pool and the pool's address, or rax its address and 0.
// The table and the pool are fixed arrays: below 2 GB their addresses are
// displacements, and no load of a pointer stands before the slot's.
i32 EmitRecordAt(Emitter& e, i8 index, u32 slot) {
    const u64 table = reinterpret_cast<u64>(g_x86.SegmentPageTable);
    const u64 pool = reinterpret_cast<u64>(g_x86.SegmentPagePool);
    const i32 at = static_cast<i32>(slot * sizeof(u32));
    if (table + kSegmentPageSlots * sizeof(u32) <= 0x7FFFFFFF &&
        pool + (kSegmentPagePoolSize + 1) * sizeof(SegmentPageRecord) <= 0x7FFFFFFF) {
        e.Mov(reg::eax, Rm(Mem{-1, index, static_cast<u8>(index < 0 ? 0 : 2), static_cast<i32>(table) + at}));
        return static_cast<i32>(pool);
    }
    e.Mov(reg::rsi, Rm(JIT_CELL(SegmentPageTable)));
    e.Mov(reg::eax, Rm(Mem{reg::kRsi, index, static_cast<u8>(index < 0 ? 0 : 2), at}));
    e.Add(reg::rax, Rm(JIT_CELL(SegmentPagePool)));
    return 0;
}

// The record of key edx's 1 KB page: at rax plus the returned displacement.
// Without copy the key is in eax already.
i32 EmitRecordOf(Emitter& e, bool copy = true) {
    if (copy) e.Mov(reg::eax, Rm(reg::edx));
    e.Shr(Rm(reg::eax), 4, 10);
    return EmitRecordAt(e, reg::kRax, 0);
}

// rax += the record group of index rcx.
void EmitAddGroup(Emitter& e) {
    e.MovImm(r8q, static_cast<i64>(sizeof(SegmentPageGroup)));
    e.Imul(reg::rcx, Rm(r8q));
    e.Add(reg::rax, Rm(reg::rcx));
}

// The register a store takes its value from: the host register that holds
// guest register slot `source`, else `scratch` loaded from the cell.
Reg StoredValue(Emitter& e, Cell source, Reg scratch) {
    Reg held;
    if (e.HeldForRead(source, scratch.width, &held)) return held;
    e.Mov(scratch, Rm(source));
    return scratch;
}

// How a legacy hit moves its value: a read into X86Operand.value or RAX
// (zero-extended), a write from X86Operand.value or a source cell.
struct ValuePath {
    bool toRax = false;
    const Cell* source = nullptr;
};

// The access through host pointer rax at `host` (in-page position rdx, or
// a constant one).
void EmitAccessAt(Emitter& e, JitHitKind kind, u8 width, const Label& slow, const Rm& host, const ValuePath& v) {
    const Reg value = Reg{8, width};
    if (kind == JitHitKind::Read) {
        if (v.toRax) {
            if (width < 4) {
                e.Movzx(reg::eax, host, width);
            } else {
                e.Mov(Reg{reg::kRax, width}, host);
            }
            return;
        }
        e.Mov(value, host);
        e.Mov(Rm(JIT_CELL(X86Operand.value)), value);
    } else {
        // A write sub-slot without a host page is a device page.
        e.Test(Rm(reg::rax), reg::rax);
        e.Jcc(Cond::E, slow, Reach::Near);
        e.Mov(host, StoredValue(e, v.source != nullptr ? *v.source : JIT_CELL(X86Operand.value), value));
    }
}

void EmitAccess(Emitter& e, JitHitKind kind, u8 width, const Label& slow, const ValuePath& v = {}) {
    EmitAccessAt(e, kind, width, slow, Rm(Mem{reg::kRax, reg::kRdx, 0, 0}), v);
}

// RCX against the routine at `routine`: a sign-extended imm32 below 2 GB
// (the compare fuses with its branch), else through R8.
void EmitRoutineCompare(Emitter& e, const void* routine) {
    const i64 at = static_cast<i64>(reinterpret_cast<u64>(routine));
    if (at <= 0x7FFFFFFF) {
        e.Cmp(Rm(reg::rcx), 8, at);
    } else {
        e.MovImm(r8q, at);
        e.Cmp(reg::rcx, Rm(r8q));
    }
}

void EmitRoutineCompare(Emitter& e, X86AccessorFn form) {
    EmitRoutineCompare(e, reinterpret_cast<const void*>(form));
}

// The slot still holds `routine`? (compared in memory against a
// sign-extended imm32 below 2 GB, else loaded into RCX.)
void EmitFormCompare(Emitter& e, const void* routine, Cell slot, const Label& slow) {
    const i64 at = static_cast<i64>(reinterpret_cast<u64>(routine));
    if (at <= 0x7FFFFFFF) {
        e.Cmp(Rm(slot), 8, at);
    } else {
        e.Mov(reg::rcx, Rm(slot));
        EmitRoutineCompare(e, routine);
    }
    e.Jcc(Cond::Ne, slow, Reach::Near);
}
void EmitFormCompare(Emitter& e, X86AccessorFn form, Cell slot, const Label& slow) {
    EmitFormCompare(e, reinterpret_cast<const void*>(form), slot, slow);
}

// Offset edx's access against the segment's upper bound, then edx the
// linear address.
void EmitLinearKey(Emitter& e, const X86SegmentRegister* s, u8 width, const Label& slow) {
    e.Mov(reg::eax, Rm(reg::edx));
    e.Add(Rm(reg::rax), 8, width - 1);
    e.Mov(r8d, Rm(CellOf(&s->UpperBound)));
    e.Cmp(reg::rax, Rm(r8q));
    e.Jcc(Cond::A, slow, Reach::Near);
    e.Add(reg::edx, Rm(CellOf(&s->Base)));
}

// The sub-slot at rax + `sub` (a record plus the sub-slot's offset): its
// generation against the keying segment's (else to slow), then rax its
// host page.
void EmitSubSlotHost(Emitter& e, i32 sub, const X86SegmentRegister* keyed, JitHitKind kind, const Label& slow) {
    const bool read = kind == JitHitKind::Read;
    const i32 keyAt = sub + static_cast<i32>(read ? offsetof(SegmentPageReadSlot, key) : offsetof(SegmentPageWriteSlot, key));
    const i32 hostAt =
        sub + static_cast<i32>(read ? offsetof(SegmentPageReadSlot, host) : offsetof(SegmentPageWriteSlot, host));
    e.Mov(r8d, BaseDisp(reg::kRax, keyAt));
    e.Cmp(r8d, Rm(CellOf(&keyed->Generation)));
    e.Jcc(Cond::Ne, slow, Reach::Near);
    e.Mov(reg::rax, BaseDisp(reg::kRax, hostAt));
}

// To slow unless an access of `width` bytes at in-granule position
// `position` ends inside the granule (a byte always does).
void EmitInsideGranule(Emitter& e, Reg position, u8 width, const Label& slow) {
    if (width == 1) return;
    e.Cmp(Rm(position), 4, 0x400 - width);
    e.Jcc(Cond::A, slow, Reach::Near);
}

// The sub-slot's host page, the access of key edx inside the granule, then
// the access. With keepKey the position is formed in ecx, edx left alone.
void EmitSubSlotHit(Emitter& e, i32 sub, const X86SegmentRegister* keyed, JitHitKind kind, u8 width,
                    const Label& slow, const ValuePath& v = {}, bool keepKey = false) {
    EmitSubSlotHost(e, sub, keyed, kind, slow);
    const Reg position = keepKey ? reg::ecx : reg::edx;
    if (keepKey) e.Mov(reg::ecx, Rm(reg::edx));
    e.And(Rm(position), 4, 0x3FF);
    EmitInsideGranule(e, position, width, slow);
    EmitAccessAt(e, kind, width, slow, Rm(Mem{reg::kRax, static_cast<i8>(position.code), 0, 0}), v);
}

// The real-mode 64 KB form: one limit test, the RAM block at base + offset.
void EmitFast16(Emitter& e, const X86SegmentRegister* s, u8 width, const Label& slow, const ValuePath& v) {
    e.Mov(reg::edx, Rm(JIT_CELL(X86Operand.offset)));
    e.Cmp(Rm(reg::edx), 4, 0x10000 - width);
    e.Jcc(Cond::A, slow, Reach::Near);
    e.Mov(reg::rax, Rm(CellOf(&s->Base)));
    e.Add(reg::rax, Rm(JIT_CELL(X86MemoryMapView.ramBase)));
    EmitAccess(e, JitHitKind::Read, width, slow, v);
}

// The same at a constant offset inside the 64 KB.
void EmitFast16At(Emitter& e, const X86SegmentRegister* s, u8 width, u32 offset, const Label& slow,
                  const ValuePath& v) {
    e.Mov(reg::rax, Rm(CellOf(&s->Base)));
    e.Add(reg::rax, Rm(JIT_CELL(X86MemoryMapView.ramBase)));
    EmitAccessAt(e, JitHitKind::Read, width, slow, BaseDisp(reg::kRax, static_cast<i32>(offset)), v);
}

// A paging-off flat read form of the width in the slot: offset edx is the
// physical address; in conventional RAM or RAM above 1 MB it is read from
// the RAM block, as the forms read it. The form `held` the slot held at
// translation time is compared first, and its range tested first.
// offsetInEdx: the address code left the offset in edx (kept on every way
// to slow).
void EmitFlatRead(Emitter& e, Cell slot, X86AccessorFn held, u8 width, const Label& slow, const ValuePath& v,
                  bool offsetInEdx) {
    constexpr u32 kConventionalEnd = 0xA0000, kHighStart = 0x100000;
    const Label flat = e.NewLabel(), ram = e.NewLabel(), siblings = e.NewLabel();
    const X86AccessorFn(&forms)[3] = kFlatReads[WidthRow(width)];
    EmitFormCompare(e, held, slot, siblings);
    // The siblings out of line.
    e.BeginCold(flat);
    e.Bind(siblings);
    e.Mov(reg::rcx, Rm(slot));
    u32 compared = 0;
    for (const X86AccessorFn form : forms) {
        if (form == held) continue;
        EmitRoutineCompare(e, form);
        if (++compared < 2) {
            e.Jcc(Cond::E, flat, Reach::Near);
        } else {
            e.Jcc(Cond::Ne, slow, Reach::Near);
        }
    }
    e.EndCold(flat);
    e.Bind(flat);
    if (!offsetInEdx) e.Mov(reg::edx, Rm(JIT_CELL(X86Operand.offset)));
    // RAM above 1 MB: the access's end within the RAM's size.
    auto high = [&] {
        e.Lea(reg::rax, Mem{static_cast<i8>(reg::kRdx), -1, 0, width});
        e.Cmp(reg::rax, Rm(JIT_CELL(X86MemoryMapView.ramSize)));
        e.Jcc(Cond::A, slow, Reach::Near);
    };
    if (held == forms[0]) {
        e.Cmp(Rm(reg::edx), 4, kConventionalEnd - width);
        e.Jcc(Cond::Be, ram, Reach::Short);
        e.Cmp(Rm(reg::edx), 4, kHighStart);
        e.Jcc(Cond::B, slow, Reach::Near);
        high();
    } else {
        // The conventional range out of line.
        const Label low = e.NewLabel();
        e.Cmp(Rm(reg::edx), 4, kHighStart);
        e.Jcc(Cond::B, low, Reach::Near);
        high();
        e.BeginCold(ram);
        e.Bind(low);
        e.Cmp(Rm(reg::edx), 4, kConventionalEnd - width);
        e.Jcc(Cond::A, slow, Reach::Near);
        e.EndCold(ram);
    }
    e.Bind(ram);
    e.Mov(reg::rax, Rm(JIT_CELL(X86MemoryMapView.ramBase)));
    EmitAccess(e, JitHitKind::Read, width, slow, v);
}

// A specialised form's sub-slot hit: offset- or linear-keyed, in the DS or
// SS sub-slot or the group of the page-cache kind or register number.
// offsetInEdx: the address code left the offset in edx, and its store is
// the slow path's; every way there keeps edx.
void EmitRecordHit(Emitter& e, const X86SegmentRegister* s, const Plan& plan, JitHitKind kind, u8 width,
                   const Label& slow, const ValuePath& v, bool offsetInEdx = false) {
    const X86SegmentRegister* keyed = KeyingSegment(plan.record, s);
    if (!offsetInEdx) e.Mov(reg::edx, Rm(JIT_CELL(X86Operand.offset)));
    if (LinearKeyed(plan.record)) {
        // A linear key says nothing of the offset: the limit test first.
        EmitLinearKey(e, keyed, width, slow);
    }
    // An offset left in edx is in eax too.
    const i32 record = EmitRecordOf(e, !offsetInEdx);
    i32 sub = FixedSubSlot(plan.record, kind);
    if (sub < 0) {
        if (plan.record == X86FormRecord::LinearRegister)
            e.Movzx(reg::ecx, Rm(CellOf(&keyed->RegisterNumber)), 2);
        else
            e.Movzx(reg::ecx, Rm(CellOf(&keyed->PageCacheKind)), 2);
        e.And(Rm(reg::ecx), 4, 7);
        EmitAddGroup(e);
        sub = SlotOffset(kind);
    }
    EmitSubSlotHit(e, record + sub, keyed, kind, width, slow, v, offsetInEdx);
}

// An offset-keyed sub-slot hit at a constant offset inside one granule:
// the record's table slot, the granule position and the bound are known.
void EmitRecordHitAt(Emitter& e, const X86SegmentRegister* s, const Plan& plan, JitHitKind kind, u8 width,
                     u32 offset, const Label& slow, const ValuePath& v) {
    const X86SegmentRegister* keyed = KeyingSegment(plan.record, s);
    const i32 record = EmitRecordAt(e, -1, offset >> 10);
    i32 sub = FixedSubSlot(plan.record, kind);
    if (sub < 0) {
        e.Movzx(reg::ecx, Rm(CellOf(&keyed->PageCacheKind)), 2);
        e.And(Rm(reg::ecx), 4, 7);
        EmitAddGroup(e);
        sub = SlotOffset(kind);
    }
    EmitSubSlotHost(e, record + sub, keyed, kind, slow);
    EmitAccessAt(e, kind, width, slow, BaseDisp(reg::kRax, static_cast<i32>(offset & 0x3FF)), v);
}

// The generic checked path's hit (the group of the page-cache kind, or for
// kind 0 without paging the linear page of CS..GS with the bounds tested),
// never taken while the generic forms are forced.
void EmitCheckedHit(Emitter& e, const X86SegmentRegister* s, JitHitKind kind, u8 width, const Label& slow,
                    const ValuePath& v) {
    const Label offsetKeyed = e.NewLabel(), lookup = e.NewLabel();
    e.MovImm(reg::rax, static_cast<i64>(reinterpret_cast<u64>(&X86ForceGenericAccessors)));
    e.Cmp(BaseDisp(reg::kRax, 0), 1, 0);
    e.Jcc(Cond::Ne, slow, Reach::Near);
    // ecx: the group, edx: the key.
    e.Movzx(reg::ecx, Rm(CellOf(&s->PageCacheKind)), 2);
    e.Mov(reg::edx, Rm(JIT_CELL(X86Operand.offset)));
    e.Mov(reg::eax, Rm(reg::ecx));
    e.Sub(Rm(reg::eax), 4, kSegNumberCs);
    e.Cmp(Rm(reg::eax), 4, kSegNumberGs - kSegNumberCs);
    e.Jcc(Cond::Be, offsetKeyed, Reach::Near);
    if (s->RegisterNumber < kSegNumberCs || s->RegisterNumber > kSegNumberGs) {
        e.Jmp(slow, Reach::Near);
    } else {
        e.Test(Rm(reg::ecx), reg::ecx);
        e.Jcc(Cond::Ne, slow, Reach::Near);
        e.Cmp(Rm(JIT_CELL(X86PagingOn)), 1, 0);
        e.Jcc(Cond::Ne, slow, Reach::Near);
        e.Cmp(reg::edx, Rm(CellOf(&s->LowerBound)));
        e.Jcc(Cond::B, slow, Reach::Near);
        EmitLinearKey(e, s, width, slow);
        e.MovImm(reg::ecx, s->RegisterNumber);
        e.Jmp(lookup, Reach::Near);
    }
    e.Bind(offsetKeyed);
    e.Bind(lookup);
    const i32 record = EmitRecordOf(e);
    EmitAddGroup(e);
    EmitSubSlotHit(e, record + SlotOffset(kind), s, kind, width, slow, v);
    if (kind == JitHitKind::Write) e.MovImm(Rm(JIT_CELL(X86InsnStores)), 1, 1);
}

// ---- 64-bit code

// A forced generic accessor (a setting tests may change between runs)
// reads no cache.
void EmitGenericForcedTest(Emitter& e, const Label& slow) {
    const u64 at = reinterpret_cast<u64>(&X86ForceGenericAccessors);
    if (at <= 0x7FFFFFFF) {
        e.Cmp(Rm(Mem{-1, -1, 0, static_cast<i32>(at)}), 1, 0);
    } else {
        e.MovImm(reg::rax, static_cast<i64>(at));
        e.Cmp(BaseDisp(reg::kRax, 0), 1, 0);
    }
    e.Jcc(Cond::Ne, slow, Reach::Near);
}

// ecx := the in-granule position of linear `at`.
void EmitInGranule(Emitter& e, u8 at) {
    e.Mov(reg::ecx, Rm(D(at)));
    e.And(Rm(reg::ecx), 4, 0x3FF);
}

// ecx := the in-granule position of linear `at`, tested against an access
// of `width` bytes.
void EmitGranulePosition(Emitter& e, u8 width, const Label& slow, u8 at = reg::kRdx) {
    EmitInGranule(e, at);
    EmitInsideGranule(e, reg::ecx, width, slow);
}

// The entries of set `set` as memory operands at rcx, the offset of an
// entry: the set's address as the displacement when it fits one (the state
// block lies below 2 GB), else rcx made the entry's address.
struct EntryOperand {
    i32 base = 0;
    Rm Field(size_t offset) const { return BaseDisp(reg::kRcx, base + static_cast<i32>(offset)); }
};

// rcx := the offset of linear `at`'s granule in an array at `array` of
// `bytes` of entries 1 << `shift` bytes each, one per granule index.
EntryOperand EmitGranuleOffset(Emitter& e, const void* array, size_t bytes, u32 shift, u8 at) {
    static_assert(kLinearPageEntries <= 1u << 22, "the offset comes from the low dword");
    const u64 base = reinterpret_cast<u64>(array);
    e.Mov(reg::ecx, Rm(D(at)));
    e.Shr(Rm(reg::ecx), 4, 10 - shift);
    e.And(Rm(reg::ecx), 4, (kLinearPageEntries - 1) << shift);
    EntryOperand entry;
    if (base + bytes <= 0x7FFFFFFF) {
        entry.base = static_cast<i32>(base);
    } else {
        e.MovImm(reg::rax, static_cast<i64>(base));
        e.Add(reg::rcx, Rm(reg::rax));
    }
    return entry;
}

// rcx := the offset of linear `at`'s entry in its set (32 bytes each).
EntryOperand EmitEntryOffset(Emitter& e, u32 set, u8 at = reg::kRdx) {
    static_assert(sizeof(X86LinearPageEntry) == 32, "the entry offset is the granule number times 32");
    return EmitGranuleOffset(e, &g_x86.X86LinearPageCache[set][0], sizeof(g_x86.X86LinearPageCache[set]), 5, at);
}

// rcx := the offset of linear `at`'s hot entry in set `set` (16 bytes
// each).
EntryOperand EmitHotOffset(Emitter& e, u32 set, u8 at) {
    static_assert(sizeof(X86LinearPageHotEntry) == 16, "the offset is the granule number times 16");
    static_assert(offsetof(X86LinearPageHotEntry, tag) == offsetof(X86LinearPageEntry, tag));
    return EmitGranuleOffset(e, &g_x86.X86LinearPageHot[set][0], sizeof(g_x86.X86LinearPageHot[set]), 4, at);
}

// To slow unless the entry's tag is the granule of the access's last byte:
// an entry holds a granule at that granule's own index, so the tag of the
// first byte's entry is the last byte's granule only when both are one
// granule.
void EmitTagTest(Emitter& e, const EntryOperand& entry, u8 width, const Label& slow, u8 at = reg::kRdx) {
    e.Lea(r8q, Mem{static_cast<i8>(at), -1, 0, width - 1});
    e.And(Rm(r8q), 8, -0x400);
    e.Cmp(r8q, entry.Field(offsetof(X86LinearPageEntry, tag)));
    e.Jcc(Cond::Ne, slow, Reach::Near);
}

// rax := the linear-page entry of set `set` for linear `at` when it hits
// (generation, tag; rcx the position), else to slow.
void EmitLinearEntryHit(Emitter& e, u32 set, u8 width, const Label& slow, u8 at = reg::kRdx) {
    const EntryOperand entry = EmitEntryOffset(e, set, at);
    e.Lea(reg::rax, Mem{reg::kRcx, -1, 0, entry.base});
    e.Mov(r8d, Rm(JIT_CELL(X86LinearPageCacheGeneration)));
    e.Cmp(BaseDisp(reg::kRax, static_cast<i32>(offsetof(X86LinearPageEntry, generation))), r8d);
    e.Jcc(Cond::Ne, slow, Reach::Near);
    EmitTagTest(e, entry, width, slow, at);
    EmitInGranule(e, at);
}

constexpr i32 kEntryHost = static_cast<i32>(offsetof(X86LinearPageEntry, host));

// rax := the host page of entry rax (null: a device page, to slow).
void EmitEntryHostPage(Emitter& e, const Label& slow) {
    e.Mov(reg::rax, BaseDisp(reg::kRax, kEntryHost));
    e.Test(Rm(reg::rax), reg::rax);
    e.Jcc(Cond::E, slow, Reach::Near);
}

// `into` := the addend of the hot entry of set `set` whose tag is the
// granule of the last byte of the access of `width` bytes at linear `at`
// ("short-hits-64": the tag alone decides), else to slow: the access is at
// [into + at].
void EmitTaggedEntryAddend(Emitter& e, u32 set, u8 width, const Label& slow, u8 at, Reg into) {
    const EntryOperand entry = EmitHotOffset(e, set, at);
    EmitTagTest(e, entry, width, slow, at);
    e.Mov(into, entry.Field(offsetof(X86LinearPageHotEntry, addend)));
}

// Whether the linear-page sets and their hot entries lie below 2 GB, so
// that finding an entry changes no register but rcx and r8.
bool SetsAddressable() {
    const u64 end = reinterpret_cast<u64>(&g_x86.X86LinearPageCache) + sizeof(g_x86.X86LinearPageCache);
    const u64 hotEnd = reinterpret_cast<u64>(&g_x86.X86LinearPageHot) + sizeof(g_x86.X86LinearPageHot);
    return std::max(end, hotEnd) <= 0x7FFFFFFF;
}

// The host page of entry rax (null: a device page, to slow) into rax; the
// access at rax + rcx between it and X86Operand.value.
void EmitHostAccess(Emitter& e, bool read, u8 width, const Label& slow, Cell source = JIT_CELL(X86Operand.value)) {
    const Reg value = Reg{8, width};
    EmitEntryHostPage(e, slow);
    const Rm host = Rm(Mem{reg::kRax, reg::kRcx, 0, 0});
    if (read) {
        e.Mov(value, host);
        e.Mov(Rm(JIT_CELL(X86Operand.value)), value);
    } else {
        e.Mov(value, Rm(source));
        e.Mov(host, value);
    }
}

// The value read at host operand `at` into RAX, zero-extended.
void EmitLoadToRax(Emitter& e, Rm at, u8 width) {
    if (width < 4) {
        e.Movzx(reg::eax, at, width);
    } else {
        e.Mov(Reg{reg::kRax, width}, at);
    }
}

// The linear address of the access into rdx: from RAX where it was just
// computed there, else from X86Operand.linear.
void EmitLinearToRdx(Emitter& e) {
    if (!JitHitRegistersDisabled() && e.LinearInRax()) {
        e.Mov(reg::rdx, Rm(reg::rax));
    } else {
        e.Mov(reg::rdx, Rm(JIT_CELL(X86Operand.linear)));
    }
}

// The register that holds the access's linear address: RAX where it was
// just computed there (and the sets need no register to be found), else
// rdx.
u8 EmitLinearRegister(Emitter& e) {
    if (!JitHitRegistersDisabled() && e.LinearInRax() && SetsAddressable()) return reg::kRax;
    EmitLinearToRdx(e);
    return reg::kRdx;
}

// "short-hits-64": the tag alone decides (the sets hold tags of the
// current generation only, and marked tags never match), the access at
// the linear address plus the entry's host page less its granule (rcx); a
// read into RAX or X86Operand.value, a write from the source cell or
// X86Operand.value, an RMW read half also leaving its operand's host
// address in JitRmwHost. Returns the register that holds the linear
// address on the way to slow.
u8 EmitShortLinearHit(Emitter& e, JitHitKind kind, u8 width, const Label& slow, bool toRax, const Cell* source,
                      const i64* constant = nullptr) {
    const u32 set = kind == JitHitKind::Read ? 0 : kind == JitHitKind::Write ? 1 : 2;
    const u8 linear = EmitLinearRegister(e);
    EmitTaggedEntryAddend(e, set, width, slow, linear, reg::rcx);
    Rm at = Rm(Mem{static_cast<i8>(linear), reg::kRcx, 0, 0});
    if (kind == JitHitKind::RmwRead) {
        e.Lea(reg::rax, Mem{static_cast<i8>(linear), reg::kRcx, 0, 0});
        e.Mov(Rm(JIT_CELL(JitRmwHost)), reg::rax);
        at = BaseDisp(reg::kRax, 0);
    }
    if (width == 16) {
        // Through XMM0 between the SIMD operand buffer and the host page.
        const Cell buffer = CellOf(X86GetVecScratch1());
        if (kind == JitHitKind::Write) {
            e.Movdqu(Xmm{0}, Rm(buffer));
            e.Movdqu(at, Xmm{0});
        } else {
            e.Movdqu(Xmm{0}, at);
            e.Movdqu(Rm(buffer), Xmm{0});
        }
        return linear;
    }
    const Reg value = Reg{8, width};
    if (kind == JitHitKind::Write && constant != nullptr) {
        e.MovImm(at, width, *constant);
    } else if (kind == JitHitKind::Write) {
        e.Mov(at, StoredValue(e, source != nullptr ? *source : JIT_CELL(X86Operand.value), value));
    } else if (toRax) {
        EmitLoadToRax(e, at, width);
    } else {
        e.Mov(value, at);
        e.Mov(Rm(JIT_CELL(X86Operand.value)), value);
    }
    return linear;
}

// The write half of "short-hits-64": where its read half hit.
void EmitShortRmwWriteHit(Emitter& e, u8 width, const Label& slow) {
    e.Mov(reg::rax, Rm(JIT_CELL(JitRmwHost)));
    e.Test(Rm(reg::rax), reg::rax);
    e.Jcc(Cond::E, slow, Reach::Near);
    e.Mov(Reg{8, width}, Rm(JIT_CELL(X86Operand.value)));
    e.Mov(BaseDisp(reg::kRax, 0), Reg{8, width});
}

// A plain read or write, or an RMW read half, at X86Operand.linear (in
// RAX when the address was just computed there).
void EmitLinearHit(Emitter& e, JitHitKind kind, u8 width, const Label& slow, bool toRax, const Cell* source) {
    const u32 set = kind == JitHitKind::Read ? 0 : kind == JitHitKind::Write ? 1 : 2;
    EmitLinearToRdx(e);
    EmitLinearEntryHit(e, set, width, slow);
    if (toRax) {
        // The value into RAX, zero-extended; X86Operand.value is not written.
        EmitEntryHostPage(e, slow);
        EmitLoadToRax(e, Rm(Mem{reg::kRax, reg::kRcx, 0, 0}), width);
        return;
    }
    if (kind == JitHitKind::RmwRead) {
        // The write half's target, as the read routine's hit leaves it.
        e.Mov(r8d, BaseDisp(reg::kRax, static_cast<i32>(offsetof(X86LinearPageEntry, physicalGranule))));
        e.Add(Rm(r8d), reg::ecx);
        e.Mov(Rm(JIT_CELL(X86RmwTarget.physicalLow)), r8d);
        e.MovImm(Rm(JIT_CELL(X86RmwTarget.physicalHigh)), 4, 0);
        e.Mov(Rm(JIT_CELL(X86RmwTarget.cacheEntry)), reg::rax);
    }
    if (source != nullptr) {
        EmitHostAccess(e, false, width, slow, *source);
    } else {
        EmitHostAccess(e, kind != JitHitKind::Write, width, slow);
    }
}

// The RMW write half: through the entry its read half left while that
// page is plain RAM written where it is read (no code, no handler, no
// split), the access inside the granule.
void EmitRmwWriteHit(Emitter& e, u8 width, const Label& slow) {
    e.Mov(reg::rax, Rm(JIT_CELL(X86RmwTarget.cacheEntry)));
    e.Test(Rm(reg::rax), reg::rax);
    e.Jcc(Cond::E, slow, Reach::Near);
    e.Mov(reg::rsi, BaseDisp(reg::kRax, static_cast<i32>(offsetof(X86LinearPageEntry, mapEntry))));
    e.Mov(r8d, BaseDisp(reg::kRsi, static_cast<i32>(offsetof(emu::MemoryPageEntry, flags))));
    e.And(Rm(r8d), 4, emu::kDirectWriteMask);
    e.Cmp(Rm(r8d), 4, kWriteClassRam);
    e.Jcc(Cond::Ne, slow, Reach::Near);
    e.Mov(r8q, BaseDisp(reg::kRsi, static_cast<i32>(offsetof(emu::MemoryPageEntry, writeContext))));
    e.Cmp(r8q, BaseDisp(reg::kRsi, static_cast<i32>(offsetof(emu::MemoryPageEntry, readContext))));
    e.Jcc(Cond::Ne, slow, Reach::Near);
    e.Mov(reg::rdx, Rm(JIT_CELL(X86Operand.linear)));
    EmitGranulePosition(e, width, slow);
    EmitHostAccess(e, false, width, slow);
}

// The hit of a qword stack access at linear `at` (RSI or RDX), a push's
// or a pop's, as the stack accessors' own: with "linear-stack" the
// linear-page set's (the write set for a push, the read set for a pop;
// the entry's tag the granule of the access's last byte, under
// "short-hits-64" deciding alone, else with the entry's generation and a
// host page), else the one-entry stack cache's (valid, linear-keyed, tag,
// SS generation, the access inside the granule, a host page), else to
// slow. Returns where the access is: rax the host page and ecx the
// position, or (short hits) `at` plus rax, the page less its granule.
Mem EmitStackAccessHit(Emitter& e, bool push, u8 at, const Label& slow) {
    const Mem paged{reg::kRax, reg::kRcx, 0, 0};
    if (!JitLinearStackDisabled()) {
        const u32 set = push ? 1 : 0;
        if (!JitShortHits64Disabled()) {
            EmitTaggedEntryAddend(e, set, 8, slow, at, reg::rax);
            return Mem{static_cast<i8>(at), reg::kRax, 0, 0};
        }
        EmitLinearEntryHit(e, set, 8, slow, at);
        EmitEntryHostPage(e, slow);
        return paged;
    }
    const X86OneEntryPageCache& cache = push ? g_x86.X86StackWriteCache : g_x86.X86StackReadCache;
    e.Cmp(Rm(CellOf(&cache.valid)), 1, 0);
    e.Jcc(Cond::E, slow, Reach::Near);
    e.Cmp(Rm(CellOf(&cache.keyKind)), 1, kPageKeyLinear);
    e.Jcc(Cond::Ne, slow, Reach::Near);
    e.Mov(reg::rcx, Rm(Reg{at, 8}));
    e.And(Rm(reg::rcx), 8, -0x400);
    e.Cmp(reg::rcx, Rm(CellOf(&cache.tag)));
    e.Jcc(Cond::Ne, slow, Reach::Near);
    e.Mov(r8d, Rm(CellOf(&g_x86.X86SegSs.Generation)));
    e.Cmp(r8d, Rm(CellOf(&cache.segmentGeneration)));
    e.Jcc(Cond::Ne, slow, Reach::Near);
    EmitGranulePosition(e, 8, slow, at);
    e.Mov(reg::rax, Rm(CellOf(&cache.host)));
    e.Test(Rm(reg::rax), reg::rax);
    e.Jcc(Cond::E, slow, Reach::Near);
    return paged;
}

// PUSH and POP of a qword: the stack access's hit, then RSP as the routine
// leaves it. In 64-bit code the stack size is 1 already (the runner and
// every routine leave it so): no hit stores it.
void EmitStackHit(Emitter& e, bool push, const Label& slow, bool toRax) {
    const Cell rsp = JIT_CELL(X86Gpr[kRegRsp]);
    e.Mov(reg::rdx, Rm(rsp));
    if (push) e.Sub(Rm(reg::rdx), 8, 8);
    const Rm host = Rm(EmitStackAccessHit(e, push, reg::kRdx, slow));
    if (push) {
        e.Mov(r8q, Rm(JIT_CELL(X86Operand.value)));
        e.Mov(host, r8q);
        e.Mov(Rm(rsp), reg::rdx);
    } else if (toRax) {
        e.Mov(reg::rax, host);
        e.Add(Rm(rsp), 8, 8);
    } else {
        e.Mov(r8q, host);
        e.Mov(Rm(JIT_CELL(X86Operand.value)), r8q);
        e.Add(Rm(rsp), 8, 8);
    }
}

// rdx not canonical with 48 bits: to slow, whose routine applies the width
// CR4.LA57 gives (an address of 48 bits is canonical with 57 too).
void EmitCanonicalTest(Emitter& e, const Label& slow) {
    e.Mov(reg::rcx, Rm(reg::rdx));
    e.Sar(Rm(reg::rcx), 8, 47);
    e.Add(Rm(reg::rcx), 8, 1);
    e.Cmp(Rm(reg::rcx), 8, 1);
    e.Jcc(Cond::A, slow, Reach::Near);
}

// RIP := rdx, the runner's position moved by the distance (r8 the old
// RIP), as a near branch of 64-bit code moves them.
void EmitJumpNear64(Emitter& e) {
    const Label far = e.NewLabel(), done = e.NewLabel();
    e.Mov(reg::rax, Rm(reg::rdx));
    e.Sub(Rm(reg::rax), r8q);
    e.Movsx(reg::rcx, Rm(reg::eax), 4);
    e.Cmp(reg::rcx, Rm(reg::rax));
    e.Jcc(Cond::Ne, far, Reach::Near);
    e.Add(Rm(JIT_CELL(JitCodePos)), reg::eax);
    // A target more than 2 GB away, out of line.
    e.BeginCold(done);
    e.Bind(far);
    e.MovImm(Rm(JIT_CELL(JitCodePos)), 4, kJitNoPosition);
    e.EndCold(done);
    e.Bind(done);
    e.Mov(Rm(JIT_CELL(X86Rip)), reg::rdx);
}

JitInlineHit BeginLegacy(Emitter& e, const X86SegmentRegister* s, u8 width, JitHitKind kind, bool toRax,
                         const Cell* source);
JitInlineHit BeginLegacyStack(Emitter& e, u8 width, JitHitKind kind, bool toRax, const Cell* source);
JitInlineHit BeginLegacyRmw(Emitter& e, const X86SegmentRegister* s, u8 width, JitHitKind kind, bool hostSet);

// The address code's segment store (when it made one) moves to the slow
// path of `hit`, which stores `s`; the next address stores it again.
void TakeSegmentStore(JitInlineHit& hit, const X86SegmentRegister* s, bool stored) {
    if (!stored) return;
    hit.segment = s;
    g_jitTranslation.JitStoredSegment = nullptr;
}

JitInlineHit Begin64(Emitter& e, const X86SegmentRegister* s, u8 width, JitHitKind kind, bool toRax,
                     const Cell* source, const i64* constant = nullptr, bool rmwHostSet = false) {
    JitInlineHit hit;
    if (JitInlineHits64Disabled() || X86ForceGenericAccessors) return hit;
    // The short write half stores where its read half's hit left JitRmwHost.
    if (kind == JitHitKind::RmwWrite && !JitShortHits64Disabled() && !rmwHostSet) return hit;
    const bool stack = kind == JitHitKind::Push || kind == JitHitKind::Pop;
    // An oword (a SIMD operand) is a short hit's, a read's or a store's.
    const bool oword = width == 16 && (kind == JitHitKind::Read || kind == JitHitKind::Write) &&
                       !JitShortHits64Disabled() && source == nullptr && constant == nullptr;
    if (stack ? width != 8 : (width != 1 && width != 2 && width != 4 && width != 8 && !oword)) return hit;
    hit.used = true;
    hit.slow = e.NewLabel();
    hit.done = e.NewLabel();
    hit.valueInRax = toRax && (kind == JitHitKind::Read || kind == JitHitKind::Pop) && !JitHitRegistersDisabled();
    hit.width = width;
    // The runner empties the caches when the forced generic accessors are
    // turned on, and nothing fills them while they are.
    if (JitHitRegistersDisabled()) EmitGenericForcedTest(e, hit.slow);
    if (stack) {
        // The routine the slot holds is the one mirrored.
        const X86AccessorFn form = kind == JitHitKind::Push ? MemPushQword : MemPopQword;
        e.MovImm(r8q, static_cast<i64>(reinterpret_cast<u64>(form)));
        e.Cmp(r8q, Rm(CellOf(kind == JitHitKind::Push ? &s->PushQword : &s->PopQword)));
        e.Jcc(Cond::Ne, hit.slow, Reach::Near);
        EmitStackHit(e, kind == JitHitKind::Push, hit.slow, hit.valueInRax);
    } else if (kind == JitHitKind::RmwWrite) {
        if (JitShortHits64Disabled()) {
            EmitRmwWriteHit(e, width, hit.slow);
        } else {
            EmitShortRmwWriteHit(e, width, hit.slow);
        }
    } else {
        hit.fromSource = (source != nullptr || constant != nullptr) && kind == JitHitKind::Write &&
                         JitInlineHitTakesSource(true);
        const Cell* from = hit.fromSource ? source : nullptr;
        if (JitShortHits64Disabled()) {
            EmitLinearHit(e, kind, width, hit.slow, hit.valueInRax, from);
        } else {
            // A read taken into RAX and a write given its source (MOV's
            // store) are their instruction's only access: the routine on
            // the slow path alone reads the operand block.
            Emitter::LinearStores stores{};
            const bool alone = hit.valueInRax || hit.fromSource;
            if (alone && !JitAddressInRaxDisabled() && e.LinearStoresJustMade(&stores)) {
                e.Rewind(stores.start);
                e.MarkLinearInRax();
                hit.linearOnSlowPath = true;
                TakeSegmentStore(hit, s, stores.segmentStored);
            }
            hit.linearRegister =
                EmitShortLinearHit(e, kind, width, hit.slow, hit.valueInRax, from, hit.fromSource ? constant : nullptr);
            // The slow path's read routine leaves the write half its target.
            hit.clearsRmwHost = kind == JitHitKind::RmwRead;
        }
    }
    return hit;
}

// The hit's count, then its slow path begun in the cold stream.
void OpenSlowPath(Emitter& e, JitInlineHit& hit) {
    ++s_emitted;
    EmitHitCount(e);
    // The slow path runs out of line, in the cold stream.
    e.BeginCold(hit.done);
    hit.cold = e.InCold();
    hit.bracketsBefore = JitBracketedCallCount();
    e.Bind(hit.slow);
}

// The same for an access, with the operand stores the hit left to the slow
// path.
JitInlineHit BeginSlowPath(Emitter& e, JitInlineHit hit) {
    if (!hit.used) return hit;
    OpenSlowPath(e, hit);
    if (hit.storesOnSlowPath || hit.linearOnSlowPath || hit.offsetOnSlowPath) {
        if (hit.segment != nullptr)
            e.MovImm(JIT_CELL(X86Operand.segment), 8, static_cast<i64>(reinterpret_cast<u64>(hit.segment)));
        if (hit.storesOnSlowPath) e.MovImm(JIT_CELL(X86Operand.offset), 4, hit.offset);
        if (hit.offsetOnSlowPath) e.Mov(JIT_CELL(X86Operand.offset), reg::edx);
        if (hit.linearOnSlowPath) e.Mov(JIT_CELL(X86Operand.linear), Reg{hit.linearRegister, 8});
    }
    return hit;
}

}  // namespace

JitInlineHit JitBeginInlineHit(Emitter& e, bool longMode, const X86SegmentRegister* s, u8 width, JitHitKind kind,
                               bool toRax, const Cell* source) {
    JitInlineHit hit;
    // A write half stores where its read half's hit left JitRmwHost only
    // when that half took the hit.
    const bool rmwHostSet = s_rmwHostSet;
    s_rmwHostSet = false;
    // A page whose code filled its record's area takes the slot calls alone.
    if (Compact()) return hit;
    if (longMode) {
        hit = Begin64(e, s, width, kind, toRax, source, nullptr, rmwHostSet);
    } else if (kind == JitHitKind::Push || kind == JitHitKind::Pop) {
        hit = BeginLegacyStack(e, width, kind, toRax, source);
    } else if (!JitInlineHitsDisabled() && (kind == JitHitKind::Read || kind == JitHitKind::Write) &&
               (width == 1 || width == 2 || width == 4 || width == 8)) {
        hit = BeginLegacy(e, s, width, kind, toRax, source);
    } else if (!JitInlineHitsDisabled() && (kind == JitHitKind::RmwRead || kind == JitHitKind::RmwWrite)) {
        hit = BeginLegacyRmw(e, s, width, kind, rmwHostSet);
    }
    s_rmwHostSet = hit.clearsRmwHost;
    return BeginSlowPath(e, hit);
}

bool JitInlineHitTakesConstant() { return JitInlineHitTakesSource(true) && !JitShortHits64Disabled(); }

JitInlineHit JitBeginInlineWriteOf(Emitter& e, const X86SegmentRegister* s, u8 width, i64 value) {
    if (Compact() || !JitInlineHitTakesConstant()) return {};
    return BeginSlowPath(e, Begin64(e, s, width, JitHitKind::Write, false, nullptr, &value));
}

namespace {

// Whether the form's hit can take a constant offset: the 64 KB form's
// limit or an offset-keyed record's granule holds the whole access.
bool ConstantHit(const Plan& plan, u32 offset, u8 width) {
    if (plan.how == Mirror::Fast16) return offset <= 0x10000u - width;
    return plan.how == Mirror::Record && !LinearKeyed(plan.record) && plan.record != X86FormRecord::LinearRegister &&
           (offset & 0x3FF) <= 0x400u - width;
}

JitInlineHit BeginLegacy(Emitter& e, const X86SegmentRegister* s, u8 width, JitHitKind kind, bool toRax,
                         const Cell* source) {
    JitInlineHit hit;
    hit.used = true;
    hit.slow = e.NewLabel();
    hit.done = e.NewLabel();
    hit.width = width;
    const bool direct = !JitLegacyHitsDisabled();
    ValuePath v;
    hit.valueInRax = v.toRax = direct && toRax && kind == JitHitKind::Read;
    hit.fromSource = source != nullptr && kind == JitHitKind::Write && JitInlineHitTakesSource(false);
    if (hit.fromSource) v.source = source;
    Plan plan = PlanFor(s, kind, width);
    // Without the direct hits a flat form takes the checked one.
    if (plan.how == Mirror::Flat && !direct) plan.how = Mirror::None;
    Emitter::ConstantOffset at{};
    const bool constant = direct && plan.how != Mirror::None && e.OffsetIsConstant(&at) && at.segment == s &&
                          ConstantHit(plan, at.value, width);
    if (constant) {
        // The slow path alone reads the operand block's offset (and the
        // segment stored with it): its stores go there.
        e.Rewind(at.start);
        hit.storesOnSlowPath = true;
        hit.offset = at.value;
        TakeSegmentStore(hit, s, at.segmentStored);
    }
    // A read taken into RAX and a write given its source are their
    // instruction's only access: a computed offset of an offset-keyed
    // record's hit or a flat form's stays in edx (and eax), and the slow
    // path alone stores it (and the segment stored with it).
    Emitter::OffsetStores stores{};
    const bool offsetKeyed = (plan.how == Mirror::Record && !LinearKeyed(plan.record)) || plan.how == Mirror::Flat;
    const bool offsetInEdx = direct && !constant && offsetKeyed && (hit.valueInRax || hit.fromSource) &&
                             !JitAddressInRaxDisabled() && e.OffsetStoresJustMade(&stores);
    if (offsetInEdx) {
        e.Rewind(stores.start);
        e.Mov(reg::edx, Rm(reg::eax));
        hit.offsetOnSlowPath = true;
        TakeSegmentStore(hit, s, stores.segmentStored);
    }
    if (plan.how == Mirror::None) {
        EmitCheckedHit(e, s, kind, width, hit.slow, v);
        return hit;
    }
    // The hit of the form the slot holds now; any other occupant (a
    // selector, a sibling form) is called.
    const Cell slot = CellOf(&(s->*SlotOf(kind, width)));
    if (plan.how == Mirror::Flat) {
        EmitFlatRead(e, slot, plan.form, width, hit.slow, v, offsetInEdx);
        return hit;
    }
    if (direct) {
        EmitFormCompare(e, plan.form, slot, hit.slow);
    } else {
        e.MovImm(r8q, static_cast<i64>(reinterpret_cast<u64>(plan.form)));
        e.Cmp(r8q, Rm(slot));
        e.Jcc(Cond::Ne, hit.slow, Reach::Near);
    }
    if (plan.how == Mirror::Fast16) {
        if (constant) {
            EmitFast16At(e, s, width, at.value, hit.slow, v);
        } else {
            EmitFast16(e, s, width, hit.slow, v);
        }
    } else if (constant) {
        EmitRecordHitAt(e, s, plan, kind, width, at.value, hit.slow, v);
    } else {
        EmitRecordHit(e, s, plan, kind, width, hit.slow, v, offsetInEdx);
    }
    return hit;
}

// ---- read-modify-writes outside 64-bit code

// The cached pair's hit (MemRmwReadDwordSegCached and its siblings), while
// the segment's read slot holds it: the RMW page cache entry of the
// offset's granule under the page-cache kind the translation saw (CS..GS),
// filled under the segment's generation, the access inside the granule, a
// host page written where it is read and holding no code. The read half
// leaves the operand's host address in JitRmwHost and its write half
// stores there; a read half that takes its routine clears it, and the
// write routine then finds the target the read routine left. The tests the
// pair makes at each access stand here too, PAE paging or alignment checks
// (a legacy chain never runs in 64-bit code), but for the generic
// accessors forced: the runner empties the cache when they are, and
// nothing fills it while they are.
JitInlineHit BeginLegacyRmw(Emitter& e, const X86SegmentRegister* s, u8 width, JitHitKind kind, bool hostSet) {
    JitInlineHit hit;
    if (JitLegacyHitsDisabled() || (width != 1 && width != 2 && width != 4)) return hit;
    if (kind == JitHitKind::RmwWrite) {
        if (!hostSet) return hit;
        hit.used = true;
        hit.slow = e.NewLabel();
        hit.done = e.NewLabel();
        hit.width = width;
        EmitShortRmwWriteHit(e, width, hit.slow);
        return hit;
    }
    const u16 pageKind = s->PageCacheKind;
    const u64 cache = reinterpret_cast<u64>(&g_x86.X86RmwPageCache[0]);
    if (pageKind < kSegNumberCs || pageKind > kSegNumberGs || cache + sizeof(g_x86.X86RmwPageCache) > 0x7FFFFFFF)
        return hit;
    const X86AccessorFn form = width == 1   ? MemRmwReadByteSegCached
                               : width == 2 ? MemRmwReadWordSegCached
                                            : MemRmwReadDwordSegCached;
    const X86AccessorFn X86SegmentRegister::*slot = width == 1   ? &X86SegmentRegister::RmwReadByte
                                                    : width == 2 ? &X86SegmentRegister::RmwReadWord
                                                                 : &X86SegmentRegister::RmwReadDword;
    hit.used = true;
    hit.slow = e.NewLabel();
    hit.done = e.NewLabel();
    hit.width = width;
    hit.clearsRmwHost = true;
    const Label& slow = hit.slow;
    EmitFormCompare(e, form, CellOf(&(s->*slot)), slow);
    static_assert(offsetof(X86CpuState, X86PaePaging) == offsetof(X86CpuState, X86PagingOn) + 1 &&
                      offsetof(X86CpuState, X86AlignmentCheckActive) == offsetof(X86CpuState, X86PagingOn) + 3,
                  "PAE paging and the alignment checks are bytes 1 and 3 of the paging-on dword");
    e.Test(Rm(JIT_CELL(X86PagingOn)), 4, static_cast<i64>(static_cast<i32>(0xFF00FF00u)));
    e.Jcc(Cond::Ne, slow, Reach::Near);
    e.Cmp(Rm(CellOf(&s->PageCacheKind)), 2, pageKind);
    e.Jcc(Cond::Ne, slow, Reach::Near);
    // rax: the entry's offset in the cache, (granule index & 3FFh) * 256,
    // the kind's entry `at` beyond it.
    static_assert(sizeof(X86LinearPageEntry) == 32 && kRmwPageEntries == 0x400 * 8, "eight entries a granule index");
    e.Mov(reg::edx, Rm(JIT_CELL(X86Operand.offset)));
    e.Mov(reg::eax, Rm(reg::edx));
    e.Shr(Rm(reg::eax), 4, 2);
    e.And(Rm(reg::eax), 4, 0x3FF00);
    const i32 at = static_cast<i32>(cache + (pageKind & 7) * sizeof(X86LinearPageEntry));
    auto field = [&](size_t offset) { return BaseDisp(reg::kRax, at + static_cast<i32>(offset)); };
    e.Mov(r8d, Rm(CellOf(&s->Generation)));
    e.Cmp(field(offsetof(X86LinearPageEntry, generation)), r8d);
    e.Jcc(Cond::Ne, slow, Reach::Near);
    e.Mov(r8d, Rm(reg::edx));
    e.And(Rm(r8d), 4, -0x400);
    e.Cmp(r8q, field(offsetof(X86LinearPageEntry, tag)));
    e.Jcc(Cond::Ne, slow, Reach::Near);
    EmitGranulePosition(e, width, slow);
    // The write class from the flags' low byte; the mask as a sign-extended
    // imm8 keeps the same bits of it.
    static_assert(emu::kDirectWriteMask == 0xAA, "the write class lies in the low byte");
    e.Mov(reg::rsi, field(offsetof(X86LinearPageEntry, mapEntry)));
    e.Movzx(r8d, BaseDisp(reg::kRsi, static_cast<i32>(offsetof(emu::MemoryPageEntry, flags))), 1);
    e.And(Rm(r8d), 4, static_cast<i8>(emu::kDirectWriteMask));
    e.Cmp(Rm(r8d), 4, kWriteClassRam);
    e.Jcc(Cond::Ne, slow, Reach::Near);
    e.Mov(reg::rax, field(offsetof(X86LinearPageEntry, host)));
    e.Test(Rm(reg::rax), reg::rax);
    e.Jcc(Cond::E, slow, Reach::Near);
    e.Add(reg::rax, Rm(reg::rcx));
    e.Mov(Rm(JIT_CELL(JitRmwHost)), reg::rax);
    const Reg value{8, width};
    e.Mov(value, BaseDisp(reg::kRax, 0));
    e.Mov(Rm(JIT_CELL(X86Operand.value)), value);
    return hit;
}

// ---- stack accesses outside 64-bit code

// The access of `width` bytes at SS offset edx through the one-entry stack
// cache (the write cache for a store) as the cached stack accessors hit it:
// an entry keyed by offset, of edx's granule, filled under SS's current
// generation, the access inside the granule, for a store a host page (the
// read cache holds RAM pages only). The access is at [rax + rcx].
Rm EmitStackCacheHit(Emitter& e, bool write, u8 width, const Label& slow) {
    const X86OneEntryPageCache& cache = write ? g_x86.X86StackWriteCache : g_x86.X86StackReadCache;
    static_assert(offsetof(X86OneEntryPageCache, keyKind) == offsetof(X86OneEntryPageCache, valid) + 1,
                  "valid and the key kind are compared as one word");
    e.Cmp(Rm(CellOf(&cache.valid)), 2, 1 | kPageKeyOffset << 8);
    e.Jcc(Cond::Ne, slow, Reach::Near);
    // The offset less the granule's start the entry holds: inside the
    // granule when at most 0x400 - width (a key below it wraps above).
    e.Mov(reg::ecx, Rm(reg::edx));
    e.Sub(reg::rcx, Rm(CellOf(&cache.tag)));
    e.Cmp(Rm(reg::rcx), 8, 0x400 - width);
    e.Jcc(Cond::A, slow, Reach::Near);
    e.Mov(r8d, Rm(CellOf(&g_x86.X86SegSs.Generation)));
    e.Cmp(r8d, Rm(CellOf(&cache.segmentGeneration)));
    e.Jcc(Cond::Ne, slow, Reach::Near);
    e.Mov(reg::rax, Rm(CellOf(&cache.host)));
    if (write) {
        e.Test(Rm(reg::rax), reg::rax);
        e.Jcc(Cond::E, slow, Reach::Near);
    }
    return Rm(Mem{reg::kRax, reg::kRcx, 0, 0});
}

// To slow unless SS.B is what the translation saw (`big`).
void EmitStackSizeTest(Emitter& e, bool big, const Label& slow) {
    static_assert(kSegBig == 0x8000, "SS.B is bit 7 of the attributes' second byte");
    e.Test(Rm(CellPlus(CellOf(&g_x86.X86SegSs.Attributes), 1)), 1, 0x80);
    e.Jcc(big ? Cond::E : Cond::Ne, slow, Reach::Near);
}

// edx := the stack pointer moved by `delta`, cut to SP's 16 bits on a
// small stack.
void EmitStackOffset(Emitter& e, bool big, i32 delta) {
    e.Mov(reg::edx, Rm(JIT_CELL(X86Gpr[kRegRsp])));
    if (delta != 0) e.Add(Rm(reg::edx), 4, delta);
    if (!big) e.Movzx(reg::edx, Rm(reg::dx), 2);
}

// The stack pointer := edx moved by `delta`: ESP with bits 32-63 cleared,
// SP with the rest kept.
void EmitStoreStackPointer(Emitter& e, bool big, i32 delta) {
    if (delta != 0) e.Add(Rm(reg::edx), 4, delta);
    if (big) {
        e.Mov(Rm(JIT_CELL(X86Gpr[kRegRsp])), reg::rdx);
    } else {
        e.Mov(Rm(JIT_CELL(X86Gpr[kRegRsp])), reg::dx);
    }
}

// A push or pop of a word or dword through SS's slot while it holds the
// cached form (MemPushDwordSsCached and its siblings): the stack size the
// translation saw, the access through the stack cache, the pointer moved
// as the form moves it. A word on an 8086-class model wraps its offset in
// the checked access: no hit.
JitInlineHit BeginLegacyStack(Emitter& e, u8 width, JitHitKind kind, bool toRax, const Cell* source) {
    JitInlineHit hit;
    if (JitLegacyHitsDisabled() || (width != 2 && width != 4) || (width == 2 && g_x86.CpuModelCode < 0x2000))
        return hit;
    const bool push = kind == JitHitKind::Push;
    X86SegmentRegister& ss = g_x86.X86SegSs;
    const X86AccessorFn form = push ? (width == 2 ? MemPushWordSsCached : MemPushDwordSsCached)
                                    : (width == 2 ? MemPopWordSsCached : MemPopDwordSsCached);
    const X86AccessorFn* slot =
        push ? (width == 2 ? &ss.PushWord : &ss.PushDword) : (width == 2 ? &ss.PopWord : &ss.PopDword);
    hit.used = true;
    hit.slow = e.NewLabel();
    hit.done = e.NewLabel();
    hit.width = width;
    // A word popped into RAX would reach a register's upper bits.
    hit.valueInRax = toRax && !push && width == 4;
    hit.fromSource = push && source != nullptr;
    const bool big = (ss.Attributes & kSegBig) != 0;
    EmitFormCompare(e, form, CellOf(slot), hit.slow);
    EmitStackSizeTest(e, big, hit.slow);
    EmitStackOffset(e, big, push ? -width : 0);
    const Rm host = EmitStackCacheHit(e, push, width, hit.slow);
    const Reg value{8, width};
    if (push) {
        e.Mov(value, Rm(hit.fromSource ? *source : JIT_CELL(X86Operand.value)));
        e.Mov(host, value);
        EmitStoreStackPointer(e, big, 0);
    } else {
        if (hit.valueInRax) {
            e.Mov(reg::eax, host);
        } else {
            e.Mov(value, host);
            e.Mov(Rm(JIT_CELL(X86Operand.value)), value);
        }
        EmitStoreStackPointer(e, big, width);
    }
    return hit;
}

}  // namespace

namespace {

// A branch target's page offset lies in the chain's page.
bool InChainPage(i64 targetOffset) {
    return targetOffset >= 0 && targetOffset < static_cast<i64>(g_x86.JitCodePageLimit);
}

JitInlineHit BeginTransfer(Emitter& e) {
    JitInlineHit hit;
    if (JitInlineHits64Disabled() || X86ForceGenericAccessors || Compact()) return hit;
    hit.used = true;
    hit.slow = e.NewLabel();
    hit.done = e.NewLabel();
    // As for the accesses: with the caches emptied, a push or pop misses
    // while the generic accessors are forced; a jump reads no cache.
    if (JitHitRegistersDisabled()) EmitGenericForcedTest(e, hit.slow);
    return hit;
}

void EndTransfer(Emitter& e, JitInlineHit& hit) { OpenSlowPath(e, hit); }

// Outside 64-bit code: the hit of a whole instruction's routine, unless
// the legacy hits are off.
JitInlineHit BeginLegacyRoutine(Emitter& e) {
    JitInlineHit hit;
    if (JitLegacyHitsDisabled() || X86ForceGenericAccessors || Compact()) return hit;
    hit.used = true;
    hit.slow = e.NewLabel();
    hit.done = e.NewLabel();
    return hit;
}

}  // namespace

namespace {

// The budget less the cycles a group routine charges when it completes.
void EmitCompletionCharge(Emitter& e, u32 completionCycles) {
    if (completionCycles != 0) e.Sub(Rm(JIT_CELL(CpuCycleBudget)), 4, completionCycles);
}

}  // namespace

JitInlineHit JitBeginInlineNearCall64(Emitter& e, const Rm& target, u32 completionCycles) {
    JitInlineHit hit = BeginTransfer(e);
    if (!hit.used) return hit;
    const Cell rsp = JIT_CELL(X86Gpr[kRegRsp]);
    // RDX holds the target from here to every way out to the slow path.
    e.Mov(reg::rdx, target);
    EmitCanonicalTest(e, hit.slow);
    e.Mov(reg::rsi, Rm(rsp));
    e.Sub(Rm(reg::rsi), 8, 8);
    const Mem slot = EmitStackAccessHit(e, true, reg::kRsi, hit.slow);
    // The return address is RIP, the end of the CALL's block.
    e.Mov(r8q, Rm(JIT_CELL(X86Rip)));
    e.Mov(Rm(slot), r8q);
    e.Mov(Rm(rsp), reg::rsi);
    EmitCompletionCharge(e, completionCycles);
    EmitJumpNear64(e);
    EndTransfer(e, hit);
    return hit;
}

JitInlineHit JitBeginInlineNearJump64(Emitter& e, const Rm& target, u32 completionCycles) {
    JitInlineHit hit = BeginTransfer(e);
    if (!hit.used) return hit;
    e.Mov(reg::rdx, target);
    EmitCanonicalTest(e, hit.slow);
    EmitCompletionCharge(e, completionCycles);
    e.Mov(r8q, Rm(JIT_CELL(X86Rip)));
    EmitJumpNear64(e);
    EndTransfer(e, hit);
    return hit;
}

bool JitInlineNearJumpInPage64(Emitter& e, i64 targetOffset, i32 displacement) {
    if (JitInlineHits64Disabled() || X86ForceGenericAccessors || !InChainPage(targetOffset)) return false;
    e.Add(Rm(JIT_CELL(X86Rip)), 8, displacement);
    e.Add(Rm(JIT_CELL(JitCodePos)), 4, displacement);
    EmitHitCount(e);
    return true;
}

JitInlineHit JitBeginInlineNearBranch32(Emitter& e, i32 displacement) {
    JitInlineHit hit = BeginLegacyRoutine(e);
    if (!hit.used) return hit;
    // The continuation of a code segment of 4 GB: no limit test, RIP's
    // high half kept; EIP and the position move by the displacement
    // modulo 4 GB, as the routine moves them.
    EmitFormCompare(e, X86JumpNear32Flat, JIT_CELL(X86JumpNear32Continuation), hit.slow);
    e.Add(Rm(JIT_CELL(X86Rip)), 4, displacement);
    e.Add(Rm(JIT_CELL(JitCodePos)), 4, displacement);
    EndTransfer(e, hit);
    return hit;
}

JitInlineHit JitBeginInlineNearCall32(Emitter& e, i32 displacement) {
    JitInlineHit hit = BeginLegacyRoutine(e);
    if (!hit.used) return hit;
    // A code segment of 4 GB (no limit test; EIP's wrap is the target's)
    // and the cached stack write, on the stack size the translation saw.
    EmitFormCompare(e, X86JumpNear32Flat, JIT_CELL(X86JumpNear32Continuation), hit.slow);
    EmitFormCompare(e, reinterpret_cast<const void*>(MemWriteStackDwordCached), JIT_CELL(X86StackWriteDwordAt),
                    hit.slow);
    const bool big = (g_x86.X86SegSs.Attributes & kSegBig) != 0;
    EmitStackSizeTest(e, big, hit.slow);
    EmitStackOffset(e, big, -4);
    const Rm slot = EmitStackCacheHit(e, true, 4, hit.slow);
    // The return address is EIP, the end of the CALL's block.
    e.Mov(r8d, Rm(JIT_CELL(X86Rip)));
    e.Mov(slot, r8d);
    EmitStoreStackPointer(e, big, 0);
    // RIP := the target zero-extended, the position moved by the distance.
    e.Mov(reg::eax, Rm(r8d));
    e.Add(Rm(reg::eax), 4, displacement);
    e.Mov(Rm(JIT_CELL(X86Rip)), reg::rax);
    e.Add(Rm(JIT_CELL(JitCodePos)), 4, displacement);
    EndTransfer(e, hit);
    return hit;
}

JitInlineHit JitBeginInlineNearReturn32(Emitter& e, u16 count) {
    JitInlineHit hit = BeginLegacyRoutine(e);
    if (!hit.used) return hit;
    // The RET member of a 32-bit stack and code segment, over the cached
    // stack read.
    EmitFormCompare(e, X86RetNearDwordEspEip, JIT_CELL(retNearDword), hit.slow);
    EmitFormCompare(e, reinterpret_cast<const void*>(MemReadStackDwordCached), JIT_CELL(X86StackReadDwordAt),
                    hit.slow);
    EmitStackOffset(e, true, 0);
    e.Mov(r8d, EmitStackCacheHit(e, false, 4, hit.slow));
    // A target past CS's limit: the routine's #GP, ESP as it was.
    e.Cmp(r8d, Rm(CellOf(&g_x86.X86SegCs.Limit)));
    e.Jcc(Cond::A, hit.slow, Reach::Near);
    e.Mov(reg::eax, Rm(r8d));
    e.Sub(reg::eax, Rm(JIT_CELL(X86Rip)));
    e.Add(Rm(JIT_CELL(JitCodePos)), reg::eax);
    e.Mov(Rm(JIT_CELL(X86Rip)), r8q);
    EmitStoreStackPointer(e, true, 4 + count);
    EndTransfer(e, hit);
    return hit;
}

JitInlineHit JitBeginInlineLeave32(Emitter& e) {
    JitInlineHit hit = BeginLegacyRoutine(e);
    if (!hit.used) return hit;
    // The pop at the frame pointer through the cached stack read, on the
    // stack size the translation saw.
    EmitFormCompare(e, reinterpret_cast<const void*>(MemReadStackDwordCached), JIT_CELL(X86StackReadDwordAt),
                    hit.slow);
    const bool big = (g_x86.X86SegSs.Attributes & kSegBig) != 0;
    EmitStackSizeTest(e, big, hit.slow);
    e.Mov(reg::edx, Rm(JIT_CELL(X86Gpr[kRegRbp])));
    if (!big) e.Movzx(reg::edx, Rm(reg::dx), 2);
    e.Mov(r8d, EmitStackCacheHit(e, false, 4, hit.slow));
    // EBP := the popped dword (bits 32-63 cleared), the stack pointer the
    // frame pointer raised past it.
    e.Mov(Rm(JIT_CELL(X86Gpr[kRegRbp])), r8q);
    EmitStoreStackPointer(e, big, 4);
    EndTransfer(e, hit);
    return hit;
}

JitInlineHit JitBeginInlineNearReturn64(Emitter& e, u16 count) {
    JitInlineHit hit = BeginTransfer(e);
    if (!hit.used) return hit;
    const Cell rsp = JIT_CELL(X86Gpr[kRegRsp]);
    e.Mov(reg::rsi, Rm(rsp));
    e.Mov(reg::rdx, Rm(EmitStackAccessHit(e, false, reg::kRsi, hit.slow)));
    // A target that is not canonical: the routine's #GP, RSP as it was.
    EmitCanonicalTest(e, hit.slow);
    e.Add(Rm(rsp), 8, 8 + static_cast<i64>(count));
    e.Mov(r8q, Rm(JIT_CELL(X86Rip)));
    EmitJumpNear64(e);
    EndTransfer(e, hit);
    return hit;
}

bool JitInlineHitTakesSource(bool longMode) {
    return longMode ? !JitHitRegistersDisabled() : !JitLegacyHitsDisabled();
}

void JitEndInlineHit(Emitter& e, const JitInlineHit& hit) {
    if (!hit.used) return;
    if (hit.clearsRmwHost) e.MovImm(Rm(JIT_CELL(JitRmwHost)), 8, 0);
    if (hit.valueInRax) {
        // The slow path's value joins the hit's in RAX.
        const Rm value = Rm(JIT_CELL(X86Operand.value));
        if (hit.width < 4) {
            e.Movzx(reg::eax, value, hit.width);
        } else {
            e.Mov(Reg{reg::kRax, hit.width}, value);
        }
    }
    e.EndCold(hit.done);
    e.Bind(hit.done);
    // A cut during a call of the cold path leaves here, once the path is
    // back: at a NOP the cut makes a RET.
    JitMarkColdRejoin(e, hit.cold, hit.bracketsBefore);
}

void JitSetCompactBlock(bool on) { s_compactBlock = on; }
u64 JitInlineHitsEmitted() { return s_emitted; }

void JitCountInlineHits(bool on) {
    s_counting = on;
    s_hits = 0;
}
u64 JitInlineHitCount() { return s_hits; }

}  // namespace jit
