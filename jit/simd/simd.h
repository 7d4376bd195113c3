// The SIMD translator: the floating-point, MMX and SSE instructions of the
// two-byte map (0F 10-FE) that the 0F-map translator has no case for.
//
// The frame (frame.cpp) selects the step of (second byte, mandatory-prefix
// form), and a step translates one instruction through the services here:
//   1. JitSimdBegin: the interpreter's checks at translation time (LOCK,
//      the CPUID feature, CR4.OSFXSR for XMM forms, CR0.EM, CR0.TS); any
//      that fails declines, so the interpreter raises the fault. Then the
//      ModRM byte, the run-time guard of the form's kind when the chain has
//      none yet, and the address code of a memory operand (nothing read).
//   2. The operand's read (JitSimdRead) into X86Operand.value (4 and 8
//      bytes) or the first scratch vector buffer (16 bytes).
//   3. Inline moves (JitSimdCopy, JitSimdZero, JitSimdMarkMmx) on the
//      register images, or a call of the interpreter's routine for the
//      operation (JitSimdCall), which reads X86HelperDest, X86HelperSource
//      and the low byte of X86JumpTarget.
//   4. The write of a memory destination (JitSimdWrite).
//   5. JitSimdDone with the form's cycles (register, memory) as the
//      interpreter's body charges them.
// A step that returns anything else than JitSimdDone's result returns
// JitSimdDecline's (the interpreter runs the instruction) or the result
// JitSimdBegin left in s.result.
//
// Blocks: an instruction that reads or writes memory or plants a guard
// calls routines that may fault, so it stands first in its block (later in
// a block it is refused and starts the next one); a register form without a
// guard goes on in the block. The guards planted are kept per chain in
// JitEmittedChecks; a decline restores what the instruction found.
//
// Cycles: the block charges what the interpreter charges when the
// instruction faults at its first faulting call (the guard, else the
// memory access); code after each call that passed charges the rest.
//
// Generated code uses RAX and RDX as temporaries (64-bit moves), host XMM0
// and XMM1 for the packed-integer forms it computes inline (RAX, RCX and
// RDX for the string compares' lengths and index), and no host SIMD
// floating-point instruction.
#pragma once

#include "cpu/core/state.h"
#include "foundation/types.h"
#include "jit/emit/emitter.h"
#include "jit/onebyte/driver.h"
#include "jit/switches.h"

namespace x86simd {
struct PackedForm;
}

namespace jit {

// The mandatory-prefix forms (X86PrefixFlags & 0x0D); other values (66
// with F2 or F3, F2 with F3) are declined before a step is asked.
enum class JitSimdForm : u8 { None = 0, P66 = 0x01, PF2 = 0x04, PF3 = 0x08 };

// The CPUID feature of a form.
enum class JitSimdFeature : u8 {
    Mmx,             // leaf 1 EDX bit 23
    Sse,             // leaf 1 EDX bit 25
    Sse2,            // leaf 1 EDX bit 26
    Sse3,            // leaf 1 ECX bit 0
    MmxExtension,    // SSE, or on an AMD model the AMD MMX extensions
    Sse4a,           // leaf 80000001h ECX bit 6
    Clflush,         // leaf 1 EDX bit 19
    Ssse3,           // leaf 1 ECX bit 9
    Sse41,           // leaf 1 ECX bit 19
    Sse42,           // leaf 1 ECX bit 20
    Popcnt,          // leaf 1 ECX bit 23
    Amd3DNow,        // leaf 80000001h EDX bit 31
    Amd3DNowExt,     // leaf 80000001h EDX bit 30
    None,            // no feature test
};

// The run-time guard a form needs (bits of JitEmittedChecks).
enum class JitSimdGuard : u8 {
    None,
    Sse,        // X86SseGuard: XMM moves, logic, integer forms
    SseFpu,     // X86SseFpuGuard: SSE floating-point forms
    EnterMmx,   // X86EnterMmxState: MMX forms
    Mmx,        // X86MmxGuard: MMX forms of the SSE integer extensions
    MmxSse,     // X86MmxSseGuard: forms between XMM and MMX registers (once per chain)
    MmxSseEach, // X86MmxSseGuard before every such instruction
};

// The r/m operands a form takes; the other kind is the interpreter's #UD
// (declined before anything is emitted).
enum class JitSimdRm : u8 { Any, RegisterOnly, MemoryOnly };

// The register class a form names: Xmm forms test CR4.OSFXSR, Xmm and Mmx
// forms CR0.EM and CR0.TS; None (fences, cache hints) neither.
enum class JitSimdRegs : u8 { Xmm, Mmx, None };

// One SIMD instruction under translation.
struct JitSimdInsn {
    JitInsn* insn = nullptr;
    Emitter* e = nullptr;
    u8 opcode = 0;
    JitSimdForm form = JitSimdForm::None;
    u8 modrm = 0;
    bool memory = false;             // the r/m operand is memory
    X86SegmentRegister* segment = nullptr;
    JitStepResult result = JitStepResult::Translated;
    // Bookkeeping of the frame: the checks at the start, the prefix and
    // address cycles, the charge stages.
    u8 checksBefore = 0;
    u32 cyclesBefore = 0;
    u32 addressCycles = 0;
    bool guardPlanted = false;
    bool memoryCalled = false;

    u8 Reg() const { return (modrm >> 3) & 7; }
    bool Is66() const { return form == JitSimdForm::P66; }
};

using JitSimdStep = JitStepResult (*)(JitSimdInsn& s);

// ---- registration: a step per second byte and mandatory-prefix form

// forms: a mask of the forms the step takes (bit 0 none, bit 1 66, bit 2
// F3, bit 3 F2); an opcode's form without a step is declined, and so is a
// step whose class is switched off (jit/switches.h).
inline constexpr u8 kJitSimdNone = 1, kJitSimd66 = 2, kJitSimdF3 = 4, kJitSimdF2 = 8;
inline constexpr u8 kJitSimdAllForms = 15;
void JitSimdSetStep(u8 opcode, u8 forms, JitClass cls, JitSimdStep step);

// The families, each registering its steps (called once by the frame).
void JitRegisterSimdMoves();        // moves.cpp: 10-17, 28, 29, 2B, 50
void JitRegisterSimdVectorMoves();  // vector_moves.cpp: 6E, 6F, 7E, 7F, C3, D6, E7, F0
void JitRegisterSimdState();        // state.cpp: 77 EMMS, AE group 15, B8, F7
void JitRegisterSimdFloat();        // fp.cpp: FP arithmetic, logic, compares, shuffles, conversions
void JitRegisterSimdConvertMmx();   // convert_mmx.cpp: 2C, 2D into MMX registers
void JitRegisterSimdInteger();      // integer.cpp: the packed-integer families

// 0F 38 and 0F 3A (map 0 or 256) after the second byte, and 0F 0F
// (3DNow!); each may decline with JitSimdDecline.
JitStepResult JitTranslateThreeByteSimd(JitSimdInsn& s, u32 map);
JitStepResult JitTranslate3DNow(JitInsn& insn);
// Fetches one code byte and drops it (byte and flag change nothing); a
// failed fetch that raised an exception adds 1 to *extraCycles. Returns 0
// (not translated).
u32 JitSkipCodeByteNoTranslate(u8 byte, u32* extraCycles, u32 flag);

// ---- the entry, called by the 0F-map frame for the bytes 10-FE without a
// case of its own (a Jit0FCase)

JitStepResult JitTranslateTwoByteSimdOpcode(JitInsn& insn, u8 opcode);

// ---- services for the steps

// The checks, ModRM, guard and address (see the top). regs: the class of
// the registers the form names (Xmm tests CR4.OSFXSR). false: return
// s.result.
bool JitSimdBegin(JitSimdInsn& s, JitSimdFeature feature, JitSimdRegs regs, JitSimdGuard guard,
                  JitSimdRm rm = JitSimdRm::Any);
// The same for a form whose ModRM byte is already fetched or that has
// none: checks and guard only.
bool JitSimdChecks(JitSimdInsn& s, JitSimdFeature feature, JitSimdRegs regs, JitSimdGuard guard);
// The interpreter runs the instruction (JitEmittedChecks as it was found).
JitStepResult JitSimdDecline(JitSimdInsn& s);
// The success exit: the form's cycles of the interpreter's body for a
// register and a memory operand.
JitStepResult JitSimdDone(JitSimdInsn& s, u32 registerCycles, u32 memoryCycles);

bool JitSimdFeatureOn(JitSimdFeature feature);

// Register images: XMM n (REX applied by the field helpers) is the first 16
// bytes of vector slot n; MMX n is the 10-byte x87 slot n of the FPU image,
// bytes 8-9 its sign/exponent word.
Cell JitSimdXmm(u32 n);
Cell JitSimdMmx(u32 n);
// The register of ModRM.reg and of ModRM.r/m in a class (REX only for XMM).
Cell JitSimdRegCell(const JitSimdInsn& s, JitSimdRegs regs);
Cell JitSimdRmCell(const JitSimdInsn& s, JitSimdRegs regs);
// The general register of ModRM.reg and r/m (REX applied), its whole slot.
Cell JitSimdGprReg(const JitSimdInsn& s);
Cell JitSimdGprRm(const JitSimdInsn& s);

// The memory operand's buffer for a width: X86Operand.value (1-8 bytes),
// the first scratch vector buffer (16).
Cell JitSimdBuffer(u8 bytes);
// The read of the memory operand into its buffer, bracketed (4-byte reads
// outside 64-bit code with the inline RAM path); returns the buffer.
Cell JitSimdRead(JitSimdInsn& s, u8 bytes);
// The write of the buffer to the memory operand, bracketed.
void JitSimdWrite(JitSimdInsn& s, u8 bytes);
// The XMM register at src to the r/m operand: another XMM register, or
// memory through the scratch buffer (aligned: #GP(0) off a 16-byte line).
void JitSimdStoreXmm(JitSimdInsn& s, Cell src, bool aligned);
// The r/m source of a form: the register, or the memory operand read.
Cell JitSimdSource(JitSimdInsn& s, JitSimdRegs regs, u8 bytes);

// Inline moves through RAX and RDX: bytes 4, 8 or 16 (a multiple of 8 up
// to 16).
void JitSimdCopy(Emitter& e, Cell dst, Cell src, u8 bytes);
void JitSimdZero(Emitter& e, Cell dst, u8 bytes);
// The MMX write rule: 0xFFFF in bytes 8-9 of the register's slot.
void JitSimdMarkMmx(Emitter& e, Cell mmx);

// The bitwise operation of opcode 54-57 or DB, DF, EB, EF (AND, AND NOT,
// OR, XOR) on the bytes at dst and src, a qword at a time, into dst.
void JitSimdEmitLogic(Emitter& e, u8 opcode, Cell dst, Cell src, u32 bytes);

// dst := dst op src on host XMM0 for the 16-byte forms of the 66 0F packed
// integers (the register images and the scratch buffer are 16-byte
// aligned, so src is the instruction's memory operand).
void JitSimdEmitPacked(Emitter& e, PackedOp op, Cell dst, Cell src);

// A call of an operation routine: X86HelperDest := dst, X86HelperSource :=
// src, then the call (not bracketed: the routines raise nothing).
void JitSimdCall(JitSimdInsn& s, Routine routine, Cell dst, Cell src);
// The same with the immediate in the low byte of X86JumpTarget.
void JitSimdCallImm(JitSimdInsn& s, Routine routine, Cell dst, Cell src, u8 imm);
// A bracketed call of a routine that may raise a fault (a memory access, a
// body that makes its own checks), charged as the interpreter charges a
// fault at the memory access.
void JitSimdCallFaulting(JitSimdInsn& s, Routine routine);
// #GP(0) unless the memory operand's linear address is a multiple of 16
// (never #AC), charged as a fault at the access.
void JitSimdCheckAligned16(JitSimdInsn& s);
// Called before every faulting call but the guard (JitSimdRead, JitSimdWrite
// and JitSimdCallFaulting call it): the charge stage of the access.
void JitSimdBeforeFaultingCall(JitSimdInsn& s);
// The immediate byte after the operand; false after a fetch fault (return
// s.result).
bool JitSimdFetchImm(JitSimdInsn& s, u8* imm);

// A form the interpreter describes by a row (cpu/interp/simd/
// simd_int_steps.h: its feature, register class, source width, immediate,
// routine and cycle pair), translated as the interpreter's RunForm runs it:
// the reg register is the destination, the r/m register or memory the
// source, the routine computes. guard: the guard of an XMM form (an MMX
// form plants X86EnterMmxState for MMX, X86MmxGuard for the later
// features). Ends in JitSimdDone.
JitStepResult JitSimdRunForm(JitSimdInsn& s, const x86simd::PackedForm& form, JitSimdGuard xmmGuard,
                             JitSimdRm rm = JitSimdRm::Any);

}  // namespace jit
