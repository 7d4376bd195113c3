// Inline hits: generated code performs the hit test of the accessor form
// the segment's slot holds at translation time, guarded by a compare of the
// slot with that form: the real-mode 64 KB forms' limit test and RAM load,
// the specialised forms' sub-slot hit (DS, SS, the page-cache kind's or the
// register number's group, offset- or linear-keyed, the sub-slot's
// generation against the keying segment's, the access inside the granule),
// and while the generic forms are forced the checked path's own record hit.
// Anything else, including a write sub-slot without a host page (a device
// page), goes to the slot call emitted behind the test. Outside 64-bit code
// only.
#pragma once

#include "cpu/core/state.h"
#include "jit/emit/emitter.h"

namespace jit {

enum class JitHitKind : u8 { Read, Write };

struct JitInlineHit {
    bool used = false;
    Label slow{};
    Label done{};
};

// Emits the hit test and access of X86Operand at segment:offset; the caller
// emits the slot call next and closes with JitEndInlineHit. Nothing is
// emitted (used false) when the mechanism is off or the code kind has no
// records.
JitInlineHit JitBeginInlineHit(Emitter& e, bool longMode, const X86SegmentRegister* segment, u8 width,
                               JitHitKind kind);
void JitEndInlineHit(Emitter& e, const JitInlineHit& hit);

// For tests: code translated while counting is on adds every inline hit it
// takes to the count; turning counting on clears it.
void JitCountInlineHits(bool on);
u64 JitInlineHitCount();

}  // namespace jit
