// Inline segment-page-record hits: generated code performs the checked
// accessors' record-hit test itself (the record of the operand's 1 KB page
// under the segment's group, the slot's generation against the segment's,
// the access inside the granule; for a linear-keyed record the segment
// bounds) and reads or writes guest memory through the slot's host pointer.
// Anything else, including a write slot without a host page (a device or
// code page), goes to the slot call emitted behind the test. Outside 64-bit
// code only, and never while the generic accessors are forced.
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

}  // namespace jit
