// One string element for translated code, on the interpreter's element
// steps: the source segment is X86Operand.segment, where the translated
// code stored the data segment or the override.
#include "cpu/interp/onebyte/string_steps.h"
#include "cpu/interp/onebyte/translated_routines.h"

using namespace x86strings;

namespace {
// The segment is read from shared state at call time, so it must be stored before the call. A
// false result means the copy failed and neither index moved.
template <u32 W, u32 A>
bool MovsStep() { return Movs<W, A>(g_x86.X86Operand.segment); }
template <u32 W, u32 A>
bool StosStep() { return Stos<W, A>(); }
template <u32 W, u32 A>
bool LodsStep() { return Lods<W, A>(g_x86.X86Operand.segment); }
template <u32 W, u32 A>
bool CmpsStep() { return Compare<W, A, true>(g_x86.X86Operand.segment); }
// SCAS compares the accumulator, so Compare never uses the segment passed here.
template <u32 W, u32 A>
bool ScasStep() { return Compare<W, A, false>(g_x86.X86Operand.segment); }
}  // namespace

// Each routine does one element and returns whether its accesses succeeded; RCX and RIP are
// untouched, so counting and repeating stay with the caller. The list has no qA16, since 8-byte
// elements need 64-bit code, where 16-bit addressing does not exist.
#define X86_STRING_ROUTINES(op, step)                                  \
    bool X86##op##bA16() noexcept { return step<8, 16>(); }  \
    bool X86##op##wA16() noexcept { return step<16, 16>(); } \
    bool X86##op##dA16() noexcept { return step<32, 16>(); } \
    bool X86##op##bA32() noexcept { return step<8, 32>(); }  \
    bool X86##op##wA32() noexcept { return step<16, 32>(); } \
    bool X86##op##dA32() noexcept { return step<32, 32>(); } \
    bool X86##op##qA32() noexcept { return step<64, 32>(); } \
    bool X86##op##bA64() noexcept { return step<8, 64>(); }  \
    bool X86##op##wA64() noexcept { return step<16, 64>(); } \
    bool X86##op##dA64() noexcept { return step<32, 64>(); } \
    bool X86##op##qA64() noexcept { return step<64, 64>(); }

X86_STRING_ROUTINES(Movs, MovsStep)
X86_STRING_ROUTINES(Stos, StosStep)
X86_STRING_ROUTINES(Lods, LodsStep)
X86_STRING_ROUTINES(Cmps, CmpsStep)
X86_STRING_ROUTINES(Scas, ScasStep)
#undef X86_STRING_ROUTINES
