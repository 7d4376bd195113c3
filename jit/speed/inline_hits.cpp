#include "jit/speed/inline_hits.h"

#include <cstddef>

#include "cpu/access/access.h"
#include "jit/emit/address.h"
#include "jit/onebyte/switches.h"

namespace jit {

namespace {

constexpr Reg r8q = Q(8), r8d = D(8);

// The slot of the access kind inside a record group.
i32 SlotOffset(JitHitKind kind) {
    return static_cast<i32>(offsetof(SegmentPageRecord, groups) +
                            (kind == JitHitKind::Read ? offsetof(SegmentPageGroup, read)
                                                      : offsetof(SegmentPageGroup, write)));
}
i32 SlotHostOffset(JitHitKind kind) {
    return SlotOffset(kind) + static_cast<i32>(kind == JitHitKind::Read ? offsetof(SegmentPageReadSlot, host)
                                                                        : offsetof(SegmentPageWriteSlot, host));
}
i32 SlotKeyOffset(JitHitKind kind) {
    return SlotOffset(kind) + static_cast<i32>(kind == JitHitKind::Read ? offsetof(SegmentPageReadSlot, key)
                                                                        : offsetof(SegmentPageWriteSlot, key));
}

}  // namespace

JitInlineHit JitBeginInlineHit(Emitter& e, bool longMode, const X86SegmentRegister* s, u8 width, JitHitKind kind) {
    JitInlineHit hit;
    if (longMode || JitInlineHitsDisabled() || (width != 1 && width != 2 && width != 4 && width != 8)) return hit;
    hit.used = true;
    hit.slow = e.NewLabel();
    hit.done = e.NewLabel();
    const Label offsetKeyed = e.NewLabel(), lookup = e.NewLabel();

    // Forced generic accessors never take a record.
    e.MovImm(reg::rax, static_cast<i64>(reinterpret_cast<u64>(&X86ForceGenericAccessors)));
    e.Cmp(BaseDisp(reg::kRax, 0), 1, 0);
    e.Jcc(Cond::Ne, hit.slow, Reach::Near);
    // ecx: the group, edx: the key.
    e.Movzx(reg::ecx, Rm(CellOf(&s->PageCacheKind)), 2);
    e.Mov(reg::edx, Rm(JIT_CELL(X86Operand.offset)));
    e.Mov(reg::eax, Rm(reg::ecx));
    e.Sub(Rm(reg::eax), 4, kSegNumberCs);
    e.Cmp(Rm(reg::eax), 4, kSegNumberGs - kSegNumberCs);
    e.Jcc(Cond::Be, offsetKeyed, Reach::Near);
    // Kind 0 without paging: a record of the linear page of CS..GS, whose
    // hit still tests the bounds.
    if (s->RegisterNumber < kSegNumberCs || s->RegisterNumber > kSegNumberGs) {
        e.Jmp(hit.slow, Reach::Near);
    } else {
        e.Test(Rm(reg::ecx), reg::ecx);
        e.Jcc(Cond::Ne, hit.slow, Reach::Near);
        e.Cmp(Rm(JIT_CELL(X86PagingOn)), 1, 0);
        e.Jcc(Cond::Ne, hit.slow, Reach::Near);
        e.Cmp(reg::edx, Rm(CellOf(&s->LowerBound)));
        e.Jcc(Cond::B, hit.slow, Reach::Near);
        e.Mov(reg::eax, Rm(reg::edx));
        e.Add(Rm(reg::rax), 8, width - 1);
        e.Mov(r8d, Rm(CellOf(&s->UpperBound)));
        e.Cmp(reg::rax, Rm(r8q));
        e.Jcc(Cond::A, hit.slow, Reach::Near);
        e.Add(reg::edx, Rm(CellOf(&s->Base)));
        e.MovImm(reg::ecx, s->RegisterNumber);
        e.Jmp(lookup, Reach::Near);
    }
    e.Bind(offsetKeyed);
    e.Bind(lookup);
    // rax: the record of the key's page.
    e.Mov(reg::eax, Rm(reg::edx));
    e.Shr(Rm(reg::eax), 4, 10);
    e.Mov(reg::rsi, Rm(JIT_CELL(SegmentPageTable)));
    e.Mov(reg::eax, Rm(Mem{reg::kRsi, reg::kRax, 2, 0}));
    e.MovImm(r8q, static_cast<i64>(sizeof(SegmentPageRecord)));
    e.Imul(reg::rax, Rm(r8q));
    e.Add(reg::rax, Rm(JIT_CELL(SegmentPagePool)));
    e.MovImm(r8q, static_cast<i64>(sizeof(SegmentPageGroup)));
    e.Imul(reg::rcx, Rm(r8q));
    e.Add(reg::rax, Rm(reg::rcx));
    e.Mov(r8d, BaseDisp(reg::kRax, SlotKeyOffset(kind)));
    e.Cmp(r8d, Rm(CellOf(&s->Generation)));
    e.Jcc(Cond::Ne, hit.slow, Reach::Near);
    e.And(Rm(reg::edx), 4, 0x3FF);
    e.Cmp(Rm(reg::edx), 4, 0x400 - width);
    e.Jcc(Cond::A, hit.slow, Reach::Near);
    e.Mov(reg::rax, BaseDisp(reg::kRax, SlotHostOffset(kind)));
    const Reg value = Reg{8, width};
    const Rm host = Rm(Mem{reg::kRax, reg::kRdx, 0, 0});
    if (kind == JitHitKind::Read) {
        e.Mov(value, host);
        e.Mov(Rm(JIT_CELL(X86Operand.value)), value);
    } else {
        // A write slot without a host page stores through the memory map.
        e.Test(Rm(reg::rax), reg::rax);
        e.Jcc(Cond::E, hit.slow, Reach::Near);
        e.Mov(value, Rm(JIT_CELL(X86Operand.value)));
        e.Mov(host, value);
        e.MovImm(Rm(JIT_CELL(X86InsnStores)), 1, 1);
    }
    e.Jmp(hit.done, Reach::Near);
    e.Bind(hit.slow);
    return hit;
}

void JitEndInlineHit(Emitter& e, const JitInlineHit& hit) {
    if (hit.used) e.Bind(hit.done);
}

}  // namespace jit
