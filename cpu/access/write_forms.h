// The specialised data-segment write forms and the first-use write
// selectors that install them. A form serves one segment shape, paging
// state and record use: a hit in its page-record sub-slot, or a limit test,
// a write-TLB hit (paging on) and an in-page store into plain RAM or a
// device, is done in place and fills the sub-slot; a store the generic path
// puts into the video window goes there; every other access (a limit or
// alignment fault, a TLB miss, a page crossing, translated code, ROM, the
// megabyte directory) goes to the generic checked form, so a form never
// differs from the generic result. The zero-base forms of DS, of the
// registers other than SS, and the SS byte form hand their slot to a window
// form after such a video-window store; the window form keeps it while
// stores stay there.
#pragma once

#include "cpu/access/forms.h"
#include "cpu/core/state.h"
#include "foundation/types.h"

// The routine of a specialised write form; null when that form is not built.
X86AccessorFn X86WriteFormRoutine(X86Form form);
// The write form a routine is; X86Form::Count when it is none.
X86Form X86FindWriteForm(X86AccessorFn routine);
// The record sub-slot a built write form keys its stores by, as the form
// table's record column must name it (the translator's inline hits read the
// column); X86FormRecord::Checked for an id that is no built write form.
X86FormRecord X86WriteFormKeying(X86Form form);

// First-use write selectors of the real-mode, protected-mode and
// virtual-8086 sets (data slots on X86Operand).
bool MemWriteByteSelectReal();
bool MemWriteByteSelectProt();
bool MemWriteByteSelectV86();
bool MemWriteWordSelectReal();
bool MemWriteWordSelectProt();
bool MemWriteWordSelectV86();
bool MemWriteDwordSelectReal();
bool MemWriteDwordSelectProt();
bool MemWriteDwordSelectV86();
bool MemWriteQwordSelectReal();
bool MemWriteQwordSelectProt();
bool MemWriteQwordSelectV86();
