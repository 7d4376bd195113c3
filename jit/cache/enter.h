// Entering generated code, and the checks CPU start makes before it turns
// the translator on.
#pragma once

#include "foundation/types.h"

namespace jit {

class CodeBuffer;

extern "C" {
// Runs the chain at `code` (an exec-view address): call *%rdi; ret, with
// RBX, RBP and R12-R15 saved around the call (the code may hold guest
// registers in them) and RBP the cells' base (jit/emit/emitter.h). The
// generated code starts at RSP = 0 (mod 16), so its calls reach routines
// at RSP = 8 (mod 16) as SysV expects.
void JitEnter(const void* code);

// What JitEnterChecked saw, before and after the code ran: RBX, RBP,
// R12-R15, RSP, MXCSR; after: RFLAGS as well.
struct JitAbiRecord {
    u64 before[7];
    u64 after[7];
    u64 mxcsrBefore;
    u64 mxcsrAfter;
    u64 rflagsAfter;
};
extern JitAbiRecord g_jitAbiRecord;
// JitEnter that records the callee-saved registers, RSP, MXCSR and RFLAGS
// around it and puts the saved registers, DF = 0 and MXCSR back
// afterwards, so code that breaks them is seen, not crashed on.
void JitEnterRecording(const void* code);

// A routine for generated code to call: records its RSP at entry.
void JitProbeStackAtEntry() noexcept;
extern u64 g_jitProbeRsp;
}

// The debug JitEnter: runs the code through JitEnterRecording; false when
// RBX, RBP, R12-R15 or RSP changed, DF was left set or MXCSR changed.
bool JitEnterDebug(const void* code);

// ---- placement (checked once at CPU start; the translator stays off when
// any check fails)
// Every cell of g_x86 lies below 2 GB.
bool JitStateCellsBelowLowLimit();
// The code buffer's exec view lies below 2 GB.
bool JitExecViewBelowLowLimit(const CodeBuffer& buffer);
// Test hook: report the exec view above 2 GB wherever it lies.
void JitForceExecViewHigh(bool high);
// A routine's address is reachable by E8 rel32 from the exec view and fits
// a sign-extended imm32.
bool JitRoutinesInReach(const CodeBuffer& buffer);
// The host has LAHF and SAHF in 64-bit mode (CPUID 80000001h ECX bit 0).
bool JitHostHasLahfLm();
// Test hook: report LAHF_LM absent whatever the host has.
void JitForceLahfLmAbsent(bool absent);

// All of the above; on failure `reason` names the first one that failed.
bool JitPlacementAllows(const CodeBuffer& buffer, const char** reason);

}  // namespace jit
