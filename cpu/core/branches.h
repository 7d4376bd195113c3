// Near control transfers and interrupt-flag changes that generated code and
// the interpreters call: the near-jump continuations, the displacement
// branches, a 64-bit RIP load, a specialised near return, STI and CLI, and
// the condition evaluators. Every routine that can fault queues the fault,
// returns false and leaves RIP, the runner's position and the stack pointer
// as they were.
#pragma once

#include "cpu/core/state.h"
#include "foundation/types.h"

// RFLAGS bits read or written here.
inline constexpr u64 kFlagCarry = 1ull << 0;
inline constexpr u64 kFlagZero = 1ull << 6;
inline constexpr u64 kFlagSign = 1ull << 7;
inline constexpr u64 kFlagInterrupt = 1ull << 9;
inline constexpr u64 kFlagOverflow = 1ull << 11;
inline constexpr u64 kFlagVirtualInterrupt = 1ull << 19;
inline constexpr u64 kFlagVirtualPending = 1ull << 20;
inline constexpr u32 kFlagIoplShift = 12;
// CR4 bits of the virtual-interrupt extensions.
inline constexpr u64 kCr4Vme = 1ull << 0;
inline constexpr u64 kCr4Pvi = 1ull << 1;

// ---- near jumps to X86JumpTarget (the word forms use its low word)
// First-use selectors: jump, then replace the continuation pointer with the
// form that fits CS. Installing the CS accessors puts them back.
bool X86JumpNear32();
bool X86JumpNear16();
// The specialised continuations. "Checked" forms test the CS limit, "Flat"
// and "Full" cannot exceed it; "Clear" forms zero RIP bits 32-63; the
// position moves by the target minus EIP, or minus IP for the 16-bit-code
// forms (In16, and the word forms other than In32).
bool X86JumpNear32Checked();
bool X86JumpNear32Flat();
bool X86JumpNear32FlatClear();
bool X86JumpNear32CheckedClear();
bool X86JumpNear32In16Clear();
bool X86JumpNear32In16();
bool X86JumpNear16Checked();
bool X86JumpNear16Full();
bool X86JumpNear16FullClear();
bool X86JumpNear16CheckedClear();
bool X86JumpNear16In32Clear();
bool X86JumpNear16In32();
// Puts both continuation pointers back on the selectors.
void X86ResetJumpContinuations();

// ---- displacement branches: the dword at X86OperandPtr is added to the
// instruction pointer. LE: ZF set or SF != OF; G: ZF clear and SF == OF;
// Rel: always. A taken LE or G branch charges the current entry's taken
// delta. A and B behave alike (the translator picks one by code size).
// In 64-bit code the target is RIP + displacement over 64 bits with no
// limit check (16 bits with a 66h prefix), #GP(0) when not canonical; a
// distance of 2 GB or more sends the runner to look the page up
// (0x7FFFFFFF).
bool X86JumpLeRelA();
bool X86JumpLeRelB();
bool X86JumpGRelA();
bool X86JumpGRelB();
bool X86JumpRelA();
bool X86JumpRelB();

// RIP = the qword at X86OperandPtr; the position moves by the distance, or
// becomes 0x7FFFFFFF when that is 2 GB or more. A non-canonical target is
// #GP(0) with RIP and the position unchanged.
bool X86SetRipFromOperand64();
// Canonical: the bits above a linear address of `bits` bits repeat its top
// bit.
inline bool X86IsCanonicalIn(u64 address, u32 bits) {
    const u32 spare = 64 - bits;
    return static_cast<u64>(static_cast<i64>(address << spare) >> spare) == address;
}
// Linear addresses have 57 bits under 5-level paging (CR4.LA57), else 48.
inline u32 X86LinearAddressBits() { return (X86Cr4 & (1u << 12)) ? 57 : 48; }
inline bool X86IsCanonical(u64 address) { return X86IsCanonicalIn(address, X86LinearAddressBits()); }

// ---- interrupt flag
// Real mode: IF. Protected mode: IF when CPL <= IOPL, else VIF at CPL 3
// with CR4.PVI (STI: VIP clear). Virtual-8086 mode: IF with IOPL 3, else
// VIF with CR4.VME (STI: VIP clear). Otherwise #GP(0). STI turning IF on
// sets the interrupt shadow and ends the block.
bool X86StiChecked();
bool X86CliChecked();
bool X86IsPviEnabled();

// ---- condition evaluators: X86ConditionResult = 1 or 0.
void X86ConditionL();
void X86ConditionGe();
void X86ConditionLe();
void X86ConditionG();
void X86ConditionA();
