// The host's x87 unit and MXCSR. This module is the only code of the
// processor that executes x87 or MMX instructions or loads MXCSR; every
// other translation unit of cpu/ is x87-clean (tools/check-x87.sh).
//
// Residency: X86LoadGuestFpuState (x86_cpu.h) restores the guest image into
// the host unit and sets X86HostFpuLive; from then on the guest's x87 state
// lives in the host unit across instructions until X86SaveGuestFpuState
// saves it back, which also leaves the unit initialised and empty. Control
// leaves the x87-clean code only after a save: the runner at the end of a
// slice, the port bus, memory-map devices, interrupt acknowledge, the
// interrupt bus's hooks, console output, state save and load, the
// debugger, and every user of the image.
//
// Every image the host unit loads has the six exception masks set and no
// exception summary, so no guest value can make the host raise SIGFPE.
//
// Host MXCSR is 0x1F80 (nearest, all masked, no FTZ/DAZ) everywhere but
// inside X86HostSseOp's one assembly block.
#pragma once

#include "foundation/types.h"

namespace x87host {

// The identical host instruction of a register form (escape D8-DF, ModRM
// C0-FF) on the live unit; null for the forms of any other kind.
using RegisterOp = void (*)();
RegisterOp RegisterOpOf(u8 escape, u8 modrm);
// FCMOVcc and the FCOMI family with the host flags: CF, PF and ZF of
// flags are loaded, the instruction runs, the flags it left come back.
u64 RunWithFlags(u8 escape, u8 modrm, u64 flags);

// The identical host instruction of a load or store memory form (escape,
// ModRM reg) with buffer as its memory operand; null for the forms that
// have none (reserved, FISTTP, the environment and state images).
using MemoryOp = void (*)(u8* buffer);
MemoryOp MemoryOpOf(u8 escape, u8 reg);
// FISTTP of width bits (16, 32, 64) into buffer: truncates toward zero
// whatever the rounding control, integer indefinite for NaN and overflow.
void Fisttp(u32 width, u8* buffer);

u16 StoreStatusWord();
void NoOperation();

// The host unit holds nothing (every tag empty) and MXCSR's controls are
// 0x1F80: true wherever control may leave the x87-clean code.
bool HostClean();

}  // namespace x87host

// ---- SIMD under the guest's MXCSR

// Scalar and packed single- and double-precision forms. Each runs in one
// assembly block with (guest MXCSR & 0xFFC0) | 0x1F80 loaded: the guest's
// rounding control, FTZ and DAZ (where the host has DAZ), every exception
// masked; then MXCSR is
// 0x1F80 again and the exception flags the operation raised are ORed into
// the guest MXCSR cell.
enum class X86SseOp : u8 {
    AddSs,
    SubSs,
    MulSs,
    DivSs,
    SqrtSs,
    AddSd,
    SubSd,
    MulSd,
    DivSd,
    SqrtSd,
    AddPs,
    MulPs,
    AddPd,
    MulPd,
};
// destination and source are 16-byte registers or buffers (any alignment);
// the result replaces destination as the instruction defines.
void X86HostSseOp(X86SseOp op, u8* destination, const u8* source);
