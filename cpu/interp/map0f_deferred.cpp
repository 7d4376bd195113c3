// The parts of the two-byte map whose interpreters come later, in their
// least form: 3DNow! and EXTRQ/INSERTQ raise #UD. Each interpreter
// replaces its entry here when it is built.
#include "cpu/interp/map0f.h"

bool X86Interpret3DNow(u32, u32*) { return X86RaiseInvalidOpcode() && false; }

X86Exit X86ExtrqInsertq(X86Insn&) { return X86Exit::InvalidOpcode; }
