// What the translator knows while it builds one block: the decoded
// operand, the live code operands recorded so far, and the segment the
// block's code stored last. Translation time only; generated code never
// reads it.
#pragma once

#include "cpu/core/state.h"
#include "foundation/types.h"

namespace jit {

struct JitTranslationState {
    // The decoded r/m operand: a register slot (mod 3) or the operand
    // buffer; X86CycleKind 0 register, 1 memory.
    void* X86RmOperandPtr = nullptr;
    u8 X86CycleKind = 0;
    // A memory operand of 32-bit addressing outside 64-bit code at a
    // constant address (no base, no index, a displacement not read live):
    // the displacement is the offset.
    bool JitRmAbsolute = false;
    i32 JitRmDisp = 0;
    // A RIP-relative memory operand: its code reads X86Rip as the block's
    // end, so the instruction ends its block.
    bool JitRipRelative = false;
    // Or, with "address-inside", a RIP-relative operand of the current
    // instruction that may stand inside its block: where its displacement
    // field ends in the block's code (0: none) and the ModRM displacement,
    // which the block's end makes relative to the end of the block.
    size_t JitRipDispEnd = 0;
    i32 JitRipDisp = 0;
    // A block with memory inside it is being built: its end patches those
    // displacements. Off, a decoder used by itself emits the plain form.
    bool JitBuildingInsideBlock = false;
    // The segment object generated code last stored into
    // X86Operand.segment; null at chain start and after every emitted call
    // (routines write the operand block too).
    X86SegmentRegister* JitStoredSegment = nullptr;
    // Live code operands: one immediate and one displacement per block,
    // offsets from the block's first byte, -1 for none.
    bool JitLiveImmEnabled = false;
    i32 JitLiveImmOffset = -1;
    i32 JitLiveImmSize = 0;
    i32 JitLiveDispOffset = -1;
    i32 JitLiveDispSize = 0;
    // Where the emitted code takes the immediate from: X86ImmediateBuffer,
    // or the host address of the immediate's code bytes when it is live.
    const void* JitImmSource = nullptr;
    // Guest bytes of the block before the current instruction.
    u32 JitBlockBytesBefore = 0;
    // The run-time guards planted so far in the chain (kJitCheck* bits); a
    // translator entry that declines restores the value it found.
    u8 JitEmittedChecks = 0;

    // Block start: nothing recorded.
    void StartBlock(bool liveOperandsAllowed) {
        JitLiveImmEnabled = liveOperandsAllowed;
        JitLiveImmOffset = -1;
        JitLiveImmSize = 0;
        JitLiveDispOffset = -1;
        JitLiveDispSize = 0;
        JitBlockBytesBefore = 0;
    }
    // The block length so far: earlier instructions plus the fetched bytes
    // of the current one (counted in its entry's length).
    u32 BlockLength() const {
        return JitBlockBytesBefore + (g_x86.JitCurEntry != nullptr ? g_x86.JitCurEntry->Length : 0u);
    }
};

// JitEmittedChecks bits, one per guard routine.
constexpr u8 kJitCheckFpu = 0x02;       // X86CheckFpuAvailable
constexpr u8 kJitCheckEnterMmx = 0x04;  // X86EnterMmxState
constexpr u8 kJitCheckSse = 0x08;       // X86SseGuard
constexpr u8 kJitCheckSseFpu = 0x10;    // X86SseFpuGuard
constexpr u8 kJitCheckMmxSse = 0x40;    // X86MmxSseGuard
constexpr u8 kJitCheckMmx = 0x80;       // X86MmxGuard
// An x87 instruction may leave x87 state in the host unit again: the MMX
// guards and the guard that saves the FPU are planted again after it.
constexpr u8 kJitChecksKeptByX87 = static_cast<u8>(~(kJitCheckEnterMmx | kJitCheckSseFpu | kJitCheckMmxSse | kJitCheckMmx));

extern JitTranslationState g_jitTranslation;

// Whether generated code may read operands from guest code bytes at run
// time: not in protected mode with paging on, where the bytes' host address
// belongs to one mapping only.
bool JitLiveOperandsAllowed();

}  // namespace jit
