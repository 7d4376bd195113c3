#include "jit/decode/guarded_reads.h"

#include "cpu/access/read_forms.h"
#include "jit/cache/chain_builder.h"
#include "jit/decode/translation_state.h"
#include "jit/emit/address.h"
#include "jit/speed/inline_hits.h"
#include "jit/switches.h"

namespace jit {

namespace {

using reg::eax;
using reg::edx;
using reg::rax;
using reg::rcx;

// The flat reader's RAM window: 1 MB up to 64 MB - 4.
constexpr u32 kFlatLow = 0x100000;
constexpr u32 kFlatWindow = 0x4000000 - 4 - kFlatLow + 1;

const Cell kOffset = JIT_CELL(X86Operand.offset);
const Cell kValue = JIT_CELL(X86Operand.value);
const Cell kRamBase = JIT_CELL(X86MemoryMapView.ramBase);
const Cell kRamSize = JIT_CELL(X86MemoryMapView.ramSize);

// The read-dword slot only moves its operand: a checked call.
void SlotCall(Emitter& e, Cell slot) {
    JitEmitBeforeHelperCall(e, true);
    e.CallCell(slot);
    JitEmitAfterHelperCall(e);
}

// The slot call behind the inline hit of the form the slot holds, where
// inline hits are on; true when the value is left in EAX.
bool HitOrSlotCall(Emitter& e, X86SegmentRegister* segment, Cell slot, bool toRax) {
    const JitInlineHit hit = JitBeginInlineHit(e, false, segment, 4, JitHitKind::Read, toRax);
    SlotCall(e, slot);
    JitEndInlineHit(e, hit);
    return hit.valueInRax;
}

// The slot still holds `reader`? (The reader's address fits a
// sign-extended imm32: routines lie below 2 GB.)
void CompareSlot(Emitter& e, Cell slot, X86AccessorFn reader) {
    e.Cmp(Rm(slot), 8, static_cast<i64>(reinterpret_cast<u64>(reader)));
}

// 16-bit addressing through the real-mode 64 KB reader: offsets up to
// 0xFFFC whose dword lies below the RAM top are read at RAM + base +
// offset; every other offset calls the slot, which raises the segment's
// limit fault.
void Fast16(Emitter& e, X86SegmentRegister* segment, Cell slot) {
    const Label slow = e.NewLabel(), end = e.NewLabel();
    CompareSlot(e, slot, &MemReadDwordSegFast16);
    e.Jcc(Cond::Ne, slow, Reach::Short);
    e.Mov(edx, Rm(kOffset));
    e.Cmp(Rm(edx), 4, 0x10000 - 4);
    e.Jcc(Cond::A, slow, Reach::Short);
    e.Mov(rax, Rm(CellOf(&segment->Base)));
    e.Lea(rcx, Mem{reg::kRax, reg::kRdx, 0, 4});
    e.Cmp(rcx, Rm(kRamSize));
    e.Jcc(Cond::A, slow, Reach::Short);
    e.Add(rax, Rm(kRamBase));
    e.Mov(eax, Rm(Mem{reg::kRax, reg::kRdx, 0, 0}));
    e.Mov(Rm(kValue), eax);
    e.Jmp(end, Reach::Short);
    e.Bind(slow);
    SlotCall(e, slot);
    e.Bind(end);
}

// 32-bit addressing through the flat reader of 64 MB of RAM (zero base):
// offsets in its RAM window are read at RAM + offset, the others call the
// slot. A constant address is tested here instead.
void FlatRam64M(Emitter& e, Cell slot) {
    const JitTranslationState& t = g_jitTranslation;
    if (t.JitRmAbsolute && static_cast<u32>(t.JitRmDisp) - kFlatLow >= kFlatWindow) {
        SlotCall(e, slot);  // the reader would not serve it from RAM either
        return;
    }
    const Label slow = e.NewLabel(), end = e.NewLabel();
    CompareSlot(e, slot, &MemReadDwordUnpagedFlatRam64M);
    e.Jcc(Cond::Ne, slow, Reach::Short);
    if (t.JitRmAbsolute) {
        e.Mov(rax, Rm(kRamBase));
        e.Mov(eax, Rm(Mem{reg::kRax, -1, 0, t.JitRmDisp}));
    } else {
        e.Mov(edx, Rm(kOffset));
        e.Lea(eax, Mem{reg::kRdx, -1, 0, -static_cast<i32>(kFlatLow)});
        e.Cmp(Rm(eax), 4, kFlatWindow);
        e.Jcc(Cond::Ae, slow, Reach::Short);
        e.Mov(rax, Rm(kRamBase));
        e.Mov(eax, Rm(Mem{reg::kRax, reg::kRdx, 0, 0}));
    }
    e.Mov(Rm(kValue), eax);
    e.Jmp(end, Reach::Short);
    e.Bind(slow);
    SlotCall(e, slot);
    e.Bind(end);
}

}  // namespace

void JitEmitDwordRead(Emitter& e, X86SegmentRegister* segment) { JitEmitDwordReadToEax(e, segment, false); }

bool JitEmitDwordReadToEax(Emitter& e, X86SegmentRegister* segment, bool toEax) {
    const Cell slot = CellOf(&segment->ReadDword);
    const bool guarded = !JitGuardedReadsDisabled() && g_x86.X86PagingOn == 0;
    bool inEax = false;
    if (guarded && g_x86.X86AddressSize == 0) {
        if (g_x86.X86DosModeFlag != 0 && segment->ReadDword == &MemReadDwordSegFast16) {
            Fast16(e, segment, slot);
        } else {
            inEax = HitOrSlotCall(e, segment, slot, toEax);
        }
    } else if (guarded && segment->ReadDword == &MemReadDwordUnpagedFlatRam64M) {
        FlatRam64M(e, slot);
    } else {
        inEax = HitOrSlotCall(e, segment, slot, toEax);
    }
    g_jitTranslation.JitStoredSegment = nullptr;
    return inEax;
}

}  // namespace jit
