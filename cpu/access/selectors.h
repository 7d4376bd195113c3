// First-use selectors of the real-mode, protected-mode and virtual-8086
// accessor sets. The installers put them in the slots; on its first call a
// selector stores the generic form of its slot (the checked path through
// the Operand form, the generic POP and PUSH, the checked stack accessor)
// and performs the access through it, so a second call through the slot
// reaches the generic form. Specialised forms join later, each through the
// differential harness.
#pragma once

#include "cpu/core/state.h"
#include "foundation/types.h"

namespace emu {
class CX86CpuCore;
}

// ---- data slots (X86Operand)
bool MemReadByteSelectReal();
bool MemReadByteSelectProt();
bool MemReadByteSelectV86();
bool MemReadWordSelectReal();
bool MemReadWordSelectProt();
bool MemReadWordSelectV86();
bool MemReadDwordSelectReal();
bool MemReadDwordSelectProt();
bool MemReadDwordSelectV86();
bool MemReadQwordSelectReal();
bool MemReadQwordSelectProt();
bool MemReadQwordSelectV86();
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
bool MemRmwReadByteSelectReal();
bool MemRmwReadByteSelectProt();
bool MemRmwReadByteSelectV86();
bool MemRmwReadWordSelectReal();
bool MemRmwReadWordSelectProt();
bool MemRmwReadWordSelectV86();
bool MemRmwReadDwordSelectReal();
bool MemRmwReadDwordSelectProt();
bool MemRmwReadDwordSelectV86();

// ---- SS pop and push slots (X86Operand.value)
bool MemPopWordSelectReal();
bool MemPopWordSelectProt();
bool MemPopWordSelectV86();
bool MemPopDwordSelectReal();
bool MemPopDwordSelectProt();
bool MemPopDwordSelectV86();
bool MemPushWordSelectReal();
bool MemPushWordSelectProt();
bool MemPushWordSelectV86();
bool MemPushDwordSelectReal();
bool MemPushDwordSelectProt();
bool MemPushDwordSelectV86();

// ---- stack accessors at an explicit SS offset (X86Stack*At)
bool MemReadStackWordSelectReal(emu::CX86CpuCore* cpu, u32 offset, u16* out);
bool MemReadStackWordSelectProt(emu::CX86CpuCore* cpu, u32 offset, u16* out);
bool MemReadStackWordSelectV86(emu::CX86CpuCore* cpu, u32 offset, u16* out);
bool MemWriteStackWordSelectReal(emu::CX86CpuCore* cpu, u32 offset, u16 value);
bool MemWriteStackWordSelectProt(emu::CX86CpuCore* cpu, u32 offset, u16 value);
bool MemWriteStackWordSelectV86(emu::CX86CpuCore* cpu, u32 offset, u16 value);
bool MemReadStackDwordSelectReal(emu::CX86CpuCore* cpu, u32 offset, u32* out);
bool MemReadStackDwordSelectProt(emu::CX86CpuCore* cpu, u32 offset, u32* out);
bool MemReadStackDwordSelectV86(emu::CX86CpuCore* cpu, u32 offset, u32* out);
bool MemWriteStackDwordSelectReal(emu::CX86CpuCore* cpu, u32 offset, u32 value);
bool MemWriteStackDwordSelectProt(emu::CX86CpuCore* cpu, u32 offset, u32 value);
bool MemWriteStackDwordSelectV86(emu::CX86CpuCore* cpu, u32 offset, u32 value);
bool MemReadStackQwordSelectReal(emu::CX86CpuCore* cpu, u32 offset, u64* out);
bool MemReadStackQwordSelectProt(emu::CX86CpuCore* cpu, u32 offset, u64* out);
bool MemReadStackQwordSelectV86(emu::CX86CpuCore* cpu, u32 offset, u64* out);
bool MemWriteStackQwordSelectReal(emu::CX86CpuCore* cpu, u32 offset, u64 value);
bool MemWriteStackQwordSelectProt(emu::CX86CpuCore* cpu, u32 offset, u64 value);
bool MemWriteStackQwordSelectV86(emu::CX86CpuCore* cpu, u32 offset, u64 value);
