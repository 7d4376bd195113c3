// Two-byte system instructions: groups 6 and 7 with the register forms of
// 0F 01, LAR, LSL, CLTS, INVD, WBINVD, UD2, the prefetch group, FEMMS and
// the 3DNow! escape, the hint NOPs, MOV to and from control, debug and
// test registers, SYSCALL and SYSRET, WRMSR, RDTSC, RDMSR, RDPMC, SYSENTER,
// SYSEXIT, GETSEC, CPUID and RSM, with their dispatch rows.
#pragma once

#include <array>

#include "cpu/interp/map0f/map0f.h"

// ---- bodies
X86Exit X86Group6(X86Insn& insn);
// 0F 01: the register forms C1-FC listed in the body, the rest to group 7.
X86Exit X86Group7(X86Insn& insn);
// LAR (kLsl false) and LSL; W 16, or 32 for the 32- and 64-bit sizes.
template <bool kLsl, u32 W>
X86Exit X86LarLsl(X86Insn& insn);
X86Exit X86CltsBody(X86Insn& insn);
X86Exit X86InvdWbinvd(X86Insn& insn);
X86Exit X86Ud2(X86Insn& insn);
X86Exit X86PrefetchGroup(X86Insn& insn);
// Whether the model has the prefetch of 0F 0D's reg field (#UD otherwise).
bool X86PrefetchGroupOnModel(u32 reg);
X86Exit X86FemmsBody(X86Insn& insn);
X86Exit X86Escape3DNow(X86Insn& insn);
template <u32 W>
X86Exit X86HintNop(X86Insn& insn);
// 0F 20 (kToCr false) and 0F 22.
template <bool kToCr>
X86Exit X86MovCr(X86Insn& insn);
template <bool kToDr>
X86Exit X86MovDr(X86Insn& insn);
template <bool kToTr>
X86Exit X86MovTr(X86Insn& insn);
X86Exit X86SyscallBody(X86Insn& insn);
X86Exit X86SysretBody(X86Insn& insn);
X86Exit X86WrmsrBody(X86Insn& insn);
X86Exit X86RdtscBody(X86Insn& insn);
X86Exit X86RdmsrBody(X86Insn& insn);
X86Exit X86RdpmcBody(X86Insn& insn);
X86Exit X86SysenterBody(X86Insn& insn);
X86Exit X86SysexitBody(X86Insn& insn);
X86Exit X86GetsecBody(X86Insn& insn);
X86Exit X86CpuidBody(X86Insn& insn);
X86Exit X86RsmBody(X86Insn& insn);

// RDPMC: #UD on Intel models up to 0x580F; the counters read 0 (ECX,
// CPL and CR4.PCE are not looked at).
bool X86Rdpmc();

// ---- steps of the bodies that translated code's routines share
// (cpu/interp/map0f/map0f_routines.h); false after a fault
// RDTSCP after its LOCK and feature tests: EDX:EAX the counter (#GP(0)
// under CR4.TSD above CPL 0 outside real mode), ECX IA32_TSC_AUX.
bool X86Rdtscp();
// CR0, CR2, CR3, CR4, or CR8 for any other number: the register's value,
// and the MOV to it with its rules (CPL already tested).
u64 X86ReadControlRegister(u32 n);
bool X86WriteControlRegister(u32 n, u64 value);
// Bits 63:4 of a CR8 value are reserved; bits 3:0 are the task priority,
// which the local APIC is told.
bool X86WriteCr8(u64 value);
// DR4 and DR5 name DR6 and DR7 while CR4.DE is clear; false (#UD) while
// it is set. Other numbers are kept.
bool X86AliasDebugRegister(u32* n);
// LAR (lsl false) or LSL of selector into the register slot reg: a 16-bit
// register always gets its low word back (its own value when ZF is
// clear), a wider one the zero-extended dword only when ZF is set.
bool X86LarLslInto(bool lsl, u32 width, u16 selector, void* reg);

// ---- rows
namespace x86interp {

inline constexpr auto kTwoByteSystemRowList = 
    std::array<X86TwoByteRow, 33>{{
        AnySize0F(0x00, kFlagClassNone, kRowLockable, X86Gate::kNone, X86Group6, "grp6"),
        AnySize0F(0x01, kFlagClassNone, kRowLockable, X86Gate::kNone, X86Group7, "grp7"),
        AnySize0F(0x05, kFlagClassNone, 0, X86Gate::kNone, X86SyscallBody, "SYSCALL"),
        AnySize0F(0x06, kFlagClassNoFlags, 0, X86Gate::kNone, X86CltsBody, "CLTS"),
        AnySize0F(0x07, kFlagClassNone, 0, X86Gate::kNone, X86SysretBody, "SYSRET"),
        AnySize0F(0x08, kFlagClassNoFlags, 0, X86Gate::kModel486, X86InvdWbinvd, "INVD"),
        AnySize0F(0x09, kFlagClassNoFlags, 0, X86Gate::kModel486, X86InvdWbinvd, "WBINVD"),
        AnySize0F(0x0B, kFlagClassNone, kRowLockable, X86Gate::kNone, X86Ud2, "UD2"),
        AnySize0F(0x0D, kFlagClassNoFlags, 0, X86Gate::kNone, X86PrefetchGroup, "PREFETCH/W Mb"),
        AnySize0F(0x0E, kFlagClassNone, kRowLockable, X86Gate::kNone, X86FemmsBody, "FEMMS"),
        AnySize0F(0x0F, kFlagClassNone, kRowLockable, X86Gate::kNone, X86Escape3DNow, "3DNow!"),
        AnySize0F(0x20, kFlagClassNoFlags, kRowLockable, X86Gate::kNone, X86MovCr<false>, "MOV Rd,Cd"),
        AnySize0F(0x21, kFlagClassNoFlags, 0, X86Gate::kNone, X86MovDr<false>, "MOV Rd,Dd"),
        AnySize0F(0x22, kFlagClassNone, kRowLockable, X86Gate::kNone, X86MovCr<true>, "MOV Cd,Rd"),
        AnySize0F(0x23, kFlagClassNone, 0, X86Gate::kNone, X86MovDr<true>, "MOV Dd,Rd"),
        AnySize0F(0x24, kFlagClassNoFlags, 0, X86Gate::kNone, X86MovTr<false>, "MOV Rd,Td"),
        AnySize0F(0x26, kFlagClassNone, 0, X86Gate::kNone, X86MovTr<true>, "MOV Td,Rd"),
        AnySize0F(0x30, kFlagClassNone, 0, X86Gate::kMsr, X86WrmsrBody, "WRMSR"),
        AnySize0F(0x31, kFlagClassNoFlags, 0, X86Gate::kTsc, X86RdtscBody, "RDTSC"),
        AnySize0F(0x32, kFlagClassNone, 0, X86Gate::kMsr, X86RdmsrBody, "RDMSR"),
        AnySize0F(0x33, kFlagClassNone, kRowLockable, X86Gate::kModelPmc, X86RdpmcBody, "RDPMC"),
        AnySize0F(0x34, kFlagClassNone, 0, X86Gate::kSep, X86SysenterBody, "SYSENTER"),
        TwoByte(0x35, 0x35, kThird16 | kThird32, kFlagClassNone, 0, X86Gate::kSep, X86SysexitBody, "SYSEXIT"),
        TwoByte(0x35, 0x35, kThird64, kFlagClassNone, 0, X86Gate::kNone, X86SysexitBody, "SYSEXIT"),
        AnySize0F(0x37, kFlagClassNone, kRowLockable, X86Gate::kSmx, X86GetsecBody, "GETSEC"),
        AnySize0F(0xA2, kFlagClassNone, 0, X86Gate::kModel486, X86CpuidBody, "CPUID"),
        AnySize0F(0xAA, kFlagClassNone, kRowLockable, X86Gate::kModel486, X86RsmBody, "RSM"),
        TwoByte(0x19, 0x1F, kThird16, kFlagClassNoFlags, kRowLockable, X86Gate::kNone, X86HintNop<16>, "NOP Ev"),
        TwoByte(0x19, 0x1F, kThird32 | kThird64, kFlagClassNoFlags, kRowLockable, X86Gate::kNone, X86HintNop<32>,
                "NOP Ev"),
        TwoByte(0x02, 0x02, kThird16, kFlagClassNone, 0, X86Gate::kNone, X86LarLsl<false, 16>, "LAR Gv,Ew"),
        TwoByte(0x02, 0x02, kThird32 | kThird64, kFlagClassNone, 0, X86Gate::kNone, X86LarLsl<false, 32>,
                "LAR Gv,Ew"),
        TwoByte(0x03, 0x03, kThird16, kFlagClassNone, 0, X86Gate::kNone, X86LarLsl<true, 16>, "LSL Gv,Ew"),
        TwoByte(0x03, 0x03, kThird32 | kThird64, kFlagClassNone, 0, X86Gate::kNone, X86LarLsl<true, 32>,
                "LSL Gv,Ew"),
    }};

}  // namespace x86interp

// Every two-byte body of this file, for cpu/interp/map0f/map0f_fragments.h.
inline constexpr auto kTwoByteSystemRows = x86interp::kTwoByteSystemRowList;
