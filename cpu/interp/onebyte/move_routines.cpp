// Routines of the segment-register moves and ARPL for translated code, on
// the bodies the interpreter uses.
#include <cstring>

#include "cpu/core/state.h"
#include "cpu/system/system.h"
#include "cpu/interp/onebyte/translated_routines.h"

namespace {

u16 SelectorAtOperand2() {
    u16 selector;
    std::memcpy(&selector, X86Operand2Ptr, sizeof selector);
    return selector;
}

}  // namespace

bool X86LoadFsFromOperand2() noexcept { return X86LoadSegmentFromInstruction(&X86SegFs, SelectorAtOperand2()); }
bool X86LoadGsFromOperand2() noexcept { return X86LoadSegmentFromInstruction(&X86SegGs, SelectorAtOperand2()); }

bool X86ArplFromOperands() noexcept {
    X86SourceOperand = X86OperandPtr;
    X86DestOperand = X86Operand2Ptr;
    return X86Arpl();
}
