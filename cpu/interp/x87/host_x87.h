// The host's x87 unit. This module is the only code of the processor
// that executes x87 or MMX instructions, and with host_sse the only one
// that loads MXCSR; every other translation unit of cpu/ is x87-clean
// (tools/check-x87.sh).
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
// inside the assembly blocks of host_sse.
#pragma once

#include "cpu/interp/simd/host_sse.h"  // the SIMD operations under the guest's MXCSR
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
