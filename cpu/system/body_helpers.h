// Small steps the system bodies share: registers by address width, the
// cycle table and budget, the fault test after a run of accesses, the port
// bus. Internal to cpu/system.
#pragma once

#include "cpu/core/cpu_device.h"
#include "cpu/core/exceptions.h"
#include "cpu/core/state.h"
#include "foundation/types.h"
#include "framework/port_space.h"

namespace x86sys {

inline bool In64BitCode() { return X86LongSubMode > 0; }
inline u32 Iopl() { return static_cast<u32>(X86Rflags >> 12) & 3; }
inline bool FlagSet(u32 bit) { return ((X86Rflags >> bit) & 1) != 0; }
inline constexpr u32 kFlagTf = 8, kFlagIf = 9, kFlagDf = 10, kFlagNt = 14, kFlagRf = 16, kFlagVm = 17,
                     kFlagAc = 18, kFlagVif = 19, kFlagVip = 20;

// The register-form cycle count of a one-byte opcode.
inline u32 OpcodeCost(u8 opcode) { return X86CycleTable[opcode * 2u]; }

// Subtracts from the budget; the budget saturates at the ends of its range.
inline void ChargeCycles(i64 cycles) {
    i64 budget = static_cast<i64>(CpuCycleBudget) - cycles;
    if (budget < INT32_MIN) budget = INT32_MIN;
    if (budget > INT32_MAX) budget = INT32_MAX;
    CpuCycleBudget = static_cast<i32>(budget);
}

// A run of accesses stopped on a fault: the instruction was aborted (a
// raiser or a device) or an exception is queued.
inline bool Faulted() { return X86InstructionAborted != 0 || X86ArchitecturalExceptionPending(); }

// Registers by address width: 16-bit forms change only the low word,
// 32-bit forms the low dword (the upper half is cleared where the rules
// say), 64-bit forms everything.
template <u32 A>
inline constexpr u64 kAddressMask = A == 16 ? 0xFFFFull : A == 32 ? 0xFFFFFFFFull : ~0ull;
template <u32 A>
inline u64 Reg(int r) {
    return X86Gpr[r] & kAddressMask<A>;
}
template <u32 A>
inline void SetReg(int r, u64 value) {
    X86Gpr[r] = (X86Gpr[r] & ~kAddressMask<A>) | (value & kAddressMask<A>);
}
template <u32 A>
inline void AddReg(int r, i64 delta) {
    SetReg<A>(r, Reg<A>(r) + static_cast<u64>(delta));
}
inline void ClearUpper(int r) { X86Gpr[r] &= 0xFFFFFFFFull; }

// The source segment of LODS, MOVS and OUTS: the operand segment, DS when
// none is set.
inline X86SegmentRegister* SourceSegment() { return X86Operand.segment ? X86Operand.segment : &X86SegDs; }
// What 64-bit addressing adds to an index: the FS or GS base only.
inline u64 SegmentBase64(const X86SegmentRegister* s) {
    return s->RegisterNumber == kSegNumberFs || s->RegisterNumber == kSegNumberGs ? s->Base : 0;
}

// The machine's port space; null without a machine.
inline emu::CPortSpace* PortBus() { return X86CurrentCpu ? X86CurrentCpu->portSpace : nullptr; }

}  // namespace x86sys
