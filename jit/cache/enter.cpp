/*
 * Calls generated code from C++ and decides whether this process and host can run it at all.
 * JitEnter is the plain way in; JitEnterRecording wraps it and stores the registers before and
 * after in g_jitAbiRecord, which JitEnterDebug then compares. JitPlacementAllows asks the separate
 * placement checks in turn and gives the reason for the first refusal. The record and the forcing
 * hooks are process-wide, so a nested recorded run overwrites the outer one's record, and a hook
 * stays in force until it is set back.
 */
#include "jit/cache/enter.h"

#include <cpuid.h>

#include "cpu/core/state.h"
#include "jit/cache/code_buffer.h"
#include "jit/emit/emitter.h"

// The base JitEnter's LEA gives RBP.
static_assert(jit::kJitCellBase == 128);

namespace jit {
extern "C" {
// Being a global, it starts as zeros. STMXCSR stores only 4 bytes into each 8-byte MXCSR field, so
// the upper halves stay zero and the two fields can be compared whole.
JitAbiRecord g_jitAbiRecord;
u64 g_jitProbeRsp;
}
}  // namespace jit

// The generated code is entered with one call so that it runs at RSP = 0
// (mod 16), RBP at g_x86 + kJitCellBase; it returns to JitEnter, which puts
// back the callee-saved registers the code holds guest registers in (six
// pushes keep the alignment).
asm(R"(
    .pushsection .text
    .globl JitEnter
    .type JitEnter, @function
JitEnter:
    .cfi_startproc
    pushq %rbx
    .cfi_adjust_cfa_offset 8
    pushq %rbp
    .cfi_adjust_cfa_offset 8
    pushq %r12
    .cfi_adjust_cfa_offset 8
    pushq %r13
    .cfi_adjust_cfa_offset 8
    pushq %r14
    .cfi_adjust_cfa_offset 8
    pushq %r15
    .cfi_adjust_cfa_offset 8
    leaq g_x86+128(%rip), %rbp
    call *%rdi
    popq %r15
    .cfi_adjust_cfa_offset -8
    popq %r14
    .cfi_adjust_cfa_offset -8
    popq %r13
    .cfi_adjust_cfa_offset -8
    popq %r12
    .cfi_adjust_cfa_offset -8
    popq %rbp
    .cfi_adjust_cfa_offset -8
    popq %rbx
    .cfi_adjust_cfa_offset -8
    ret
    .cfi_endproc
    .size JitEnter, .-JitEnter

    .globl JitEnterRecording
    .type JitEnterRecording, @function
JitEnterRecording:
    .cfi_startproc
    movq %rbx, g_jitAbiRecord+0(%rip)
    movq %rbp, g_jitAbiRecord+8(%rip)
    movq %r12, g_jitAbiRecord+16(%rip)
    movq %r13, g_jitAbiRecord+24(%rip)
    movq %r14, g_jitAbiRecord+32(%rip)
    movq %r15, g_jitAbiRecord+40(%rip)
    movq %rsp, g_jitAbiRecord+48(%rip)
    stmxcsr g_jitAbiRecord+112(%rip)
    subq $8, %rsp
    call JitEnter
    addq $8, %rsp
    movq %rbx, g_jitAbiRecord+56(%rip)
    movq %rbp, g_jitAbiRecord+64(%rip)
    movq %r12, g_jitAbiRecord+72(%rip)
    movq %r13, g_jitAbiRecord+80(%rip)
    movq %r14, g_jitAbiRecord+88(%rip)
    movq %r15, g_jitAbiRecord+96(%rip)
    movq %rsp, g_jitAbiRecord+104(%rip)
    stmxcsr g_jitAbiRecord+120(%rip)
    pushfq
    popq g_jitAbiRecord+128(%rip)
    movq g_jitAbiRecord+0(%rip), %rbx
    movq g_jitAbiRecord+8(%rip), %rbp
    movq g_jitAbiRecord+16(%rip), %r12
    movq g_jitAbiRecord+24(%rip), %r13
    movq g_jitAbiRecord+32(%rip), %r14
    movq g_jitAbiRecord+40(%rip), %r15
    movq g_jitAbiRecord+48(%rip), %rsp
    ldmxcsr g_jitAbiRecord+112(%rip)
    cld
    ret
    .cfi_endproc
    .size JitEnterRecording, .-JitEnterRecording

    .globl JitProbeStackAtEntry
    .type JitProbeStackAtEntry, @function
JitProbeStackAtEntry:
    .cfi_startproc
    movq %rsp, g_jitProbeRsp(%rip)
    ret
    .cfi_endproc
    .size JitProbeStackAtEntry, .-JitProbeStackAtEntry
    .popsection
)");

// The assembly above reaches the fields by number: before at 0, after at 56, the MXCSR pair at 112
// and 120, RFLAGS at 128, which makes 17 * 8 = 136 bytes. A field added or moved needs those
// offsets changed as well.
static_assert(sizeof(jit::JitAbiRecord) == 136);

namespace jit {

namespace {
bool g_forceLahfLmAbsent = false;
bool g_forceExecViewHigh = false;
}

bool JitEnterDebug(const void* code) {
    JitEnterRecording(code);
    const JitAbiRecord& r = g_jitAbiRecord;
    // The seven slots are RBX, RBP, R12-R15 and RSP. JitEnter pops the first six from its own
    // stack frame, so code that merely uses them passes; a difference means the saved values or
    // the stack pointer were disturbed.
    for (int i = 0; i < 7; ++i) {
        if (r.before[i] != r.after[i]) return false;
    }
    // DF is the flag the calling convention wants clear on return. The arithmetic flags in the
    // record say nothing about the code, since the ADD to RSP before PUSHFQ has already replaced
    // them.
    constexpr u64 kDf = 0x400;
    // MXCSR is compared with its sticky exception flags: an inexact result alone turns 0x1F80 into
    // 0x1FA0 and makes this false.
    return (r.rflagsAfter & kDf) == 0 && r.mxcsrBefore == r.mxcsrAfter;
}

bool JitStateCellsBelowLowLimit() {
    const u64 start = reinterpret_cast<u64>(&g_x86);
    return start + sizeof(X86CpuState) <= kJitLowLimit;
}

void JitForceExecViewHigh(bool high) { g_forceExecViewHigh = high; }

bool JitExecViewBelowLowLimit(const CodeBuffer& buffer) {
    // Open already refuses a view that ends above the limit, so for an open buffer only the test
    // hook makes this false.
    return !g_forceExecViewHigh && buffer.IsOpen() && buffer.ExecAddress(buffer.Size()) <= kJitLowLimit;
}

bool JitRoutinesInReach(const CodeBuffer& buffer) {
    // Routines live in the executable's text, which a non-PIE link places
    // low; JitEnter stands for all of them.
    const u64 routine = reinterpret_cast<u64>(&JitEnter);
    // A routine at or above 2 GB would not survive sign extension from an imm32, however near the
    // buffer lies.
    if (routine >= kJitLowLimit || !buffer.IsOpen()) return false;
    // Both ends of the buffer are measured, since a call may be emitted anywhere in it. With the
    // view at 0x40000000-0x41000000 and the routine at 0x00401000 the distances are 0x40BFF000 and
    // 0x3FBFF000, both in reach. The limit is the same in both directions because a call's
    // displacement runs the opposite way, from the buffer to the routine.
    const i64 farthest = static_cast<i64>(buffer.ExecAddress(buffer.Size())) - static_cast<i64>(routine);
    const i64 nearest = static_cast<i64>(buffer.ExecAddress(0)) - static_cast<i64>(routine);
    constexpr i64 kReach = 0x7FFFFFFF;
    return farthest <= kReach && farthest >= -kReach && nearest <= kReach && nearest >= -kReach;
}

bool JitHostHasLahfLm() {
    if (g_forceLahfLmAbsent) return false;
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Leaf 80000000h returns the highest extended leaf in EAX. It is checked first because a leaf
    // beyond the highest may return unrelated data, whose bit 0 would mean nothing.
    if (__get_cpuid(0x80000000u, &a, &b, &c, &d) == 0 || a < 0x80000001u) return false;
    __cpuid(0x80000001u, a, b, c, d);
    return (c & 1u) != 0;
}

void JitForceLahfLmAbsent(bool absent) { g_forceLahfLmAbsent = absent; }

bool JitPlacementAllows(const CodeBuffer& buffer, const char** reason) {
    const char* why = nullptr;
    if (!buffer.IsOpen() || buffer.ViewDistance() == 0) {
        why = "no code buffer in two views";
    } else if (!JitStateCellsBelowLowLimit()) {
        why = "processor state above 2 GB (position-independent build)";
    } else if (!JitExecViewBelowLowLimit(buffer)) {
        why = "code buffer above 2 GB";
    } else if (!JitRoutinesInReach(buffer)) {
        why = "routines out of rel32 reach";
    } else if (!JitHostHasLahfLm()) {
        why = "host lacks LAHF/SAHF in 64-bit mode";
    }
    // On success the caller's pointer is set to null rather than left alone. The texts are string
    // literals, so the caller may keep the pointer and must not free it.
    if (reason != nullptr) *reason = why;
    return why == nullptr;
}

}  // namespace jit
