// Routines that translated code calls for whole instructions: no
// arguments, operands in cells (X86OperandPtr first, X86Operand2Ptr second,
// X86FlagsPtr the flags word, X86Operand the memory operand and its
// segment). Each returns false after it queued a fault, with nothing of the
// instruction done unless its comment says otherwise. The interpreter's
// bodies run the same steps (declared at the end), so both engines give one
// result.
#pragma once

#include "foundation/types.h"

// ---- near transfers
// CALL near: the target (word, dword, qword) at X86OperandPtr; pushes the
// IP, EIP or RIP that RIP holds (the next instruction) by the stack size.
// Outside 64-bit code a target above the CS limit is #GP(0) before the push.
bool X86CallNearWord() noexcept;
bool X86CallNearDword() noexcept;
bool X86CallNearQword() noexcept;
// The same routines under the names of the indirect forms (FF /2).
bool X86CallNearIndirectWord() noexcept;
bool X86CallNearIndirectDword() noexcept;
bool X86CallNearIndirectQword() noexcept;
// RET near in 64-bit code: pops RIP, then adds the pop count
// (X86HandlerImmediate, as for the word and dword forms).
bool X86RetNearQword() noexcept;
// RET near with a 16-bit (Word) or 32-bit operand (Dword), the pop count
// at X86HandlerImmediate: outside 64-bit code through the near RET member
// the installers keep, as the interpreter's RET.
bool X86RetNearWordCounted() noexcept;
bool X86RetNearDwordCounted() noexcept;
// RET near with a 16-bit operand on a 32-bit stack is the stack accessors'
// X86RetNearWordStack32 (cpu/access/access.h).
bool X86RetFarFromOperand() noexcept;  // the pop count word at X86OperandPtr

// ---- pushes, pops, frames
// PUSHA, PUSHAD, POPA, POPAD (the interpreter's bodies) under their other
// names.
bool X86PushAllWord();
bool X86PushAllDword();
bool X86PopAllWord();
bool X86PopAllDword();
inline constexpr auto X86PushaWord = X86PushAllWord;
inline constexpr auto X86PushaDword = X86PushAllDword;
inline constexpr auto X86PopaWord = X86PopAllWord;
inline constexpr auto X86PopaDword = X86PopAllDword;
// Pushes the 8 bytes of X86Operand.value (RSP, ESP or SP by the mode and
// SS.B); nothing while an exception is pending.
bool X86PushQwordOperand() noexcept;
inline constexpr auto X86PushOperandQword = X86PushQwordOperand;
// The word, dword or qword at the top of the stack into *X86OperandPtr; the
// stack pointer is not changed.
bool X86ReadStackTopWord() noexcept;
bool X86ReadStackTopDword() noexcept;
bool X86ReadStackTopQword() noexcept;
// PUSHF of the flags at X86OperandPtr: the image of the mode (VIF as IF in
// virtual-8086 mode below IOPL 3 with CR4.VME, else #GP(0) there; VM and RF
// clear in the wider images).
bool X86PushfWord() noexcept;
bool X86PushfDword() noexcept;
bool X86PushfQword() noexcept;
// POPF and LEAVE by the operand size of CS.D, X86OperandSizePrefix and
// 64-bit code.
bool X86Popf() noexcept;
bool X86Leave() noexcept;
// ENTER: frame size word at X86OperandPtr, nesting level byte at
// X86Operand2Ptr.
bool X86EnterFromOperands() noexcept;

// ---- segment loads: the selector word at X86Operand2Ptr; SS's object at
// X86OperandPtr. A failed load leaves the register unchanged.
bool X86LoadEsFromOperand2() noexcept;
bool X86LoadDsFromOperand2() noexcept;
bool X86LoadSsFromOperands() noexcept;

// ---- far transfers and interrupts
// Selector word at X86OperandPtr, offset (dword; word for JmpFarWord) at
// X86Operand2Ptr.
bool X86CallFarFromOperands() noexcept;
bool X86JmpFarWord() noexcept;
bool X86JmpFarDword() noexcept;
bool X86IretFromTranslated() noexcept;
// INT n (vector byte at X86OperandPtr), INT3, and F1 (the trap call with
// its vector byte, or ICEBP in protected mode above CPL 0); the delivery's
// cycles are taken from the budget.
bool X86IntFromOperand() noexcept;
bool X86Int3FromOperand() noexcept;
bool X86IntF1FromOperand() noexcept;

// ---- flags and run state
// CLI and STI by the mode, IOPL and CR4.VME/PVI (STI turning IF on sets the
// interrupt shadow and ends the block).
bool X86CliChecked();
bool X86StiChecked();
inline constexpr auto X86Cli = X86CliChecked;
inline constexpr auto X86Sti = X86StiChecked;
// SAHF's image: the 32-bit flags value at X86OperandPtr through the model's
// writable mask, then what depends on the flags.
bool X86Sahf() noexcept;
// HLT with RIP on the HLT: #GP(0) above CPL 0; otherwise the runner looks
// the page up again and RIP stays (the delivery of an interrupt moves it),
// unless the halt-repeat count lets the HLT pass.
bool X86Hlt() noexcept;
bool X86Fwait() noexcept;  // #NM while CR0.MP and CR0.TS are set

// ---- decimal adjustments: #UD in 64-bit code. AL (DAA, DAS) or AX (the
// others) at X86OperandPtr, the flags word at X86FlagsPtr; AAM and AAD take
// the base byte at X86Operand2Ptr (AAM by 0: #DE).
bool X86Daa() noexcept;
bool X86Das() noexcept;
bool X86Aaa() noexcept;
bool X86Aas() noexcept;
bool X86Aam() noexcept;
bool X86Aad() noexcept;

// ---- ports: the port word at X86OperandPtr, the value at X86Operand2Ptr
// (IN writes the byte or word; the dword form clears the upper half of
// the 8-byte register slot). Port I/O ends the chain.
bool X86InByte() noexcept;
bool X86InWord() noexcept;
bool X86InDword() noexcept;
bool X86OutByte() noexcept;
bool X86OutWord() noexcept;
bool X86OutDword() noexcept;

// ---- one string element: X86 + operation + element + A + address size.
// The source is X86Operand.segment:rSI (in 64-bit code the index plus an
// FS or GS base), the destination ES:rDI (no base in 64-bit code); the
// index registers step by X86DirectionStep times the element in the
// address size; CMPS and SCAS set the six flags of the subtraction. A
// fault leaves registers and flags as they were.
#define X86_STRING_ELEMENT_ROUTINES(op) \
    bool X86##op##bA16() noexcept;      \
    bool X86##op##wA16() noexcept;      \
    bool X86##op##dA16() noexcept;      \
    bool X86##op##bA32() noexcept;      \
    bool X86##op##wA32() noexcept;      \
    bool X86##op##dA32() noexcept;      \
    bool X86##op##qA32() noexcept;      \
    bool X86##op##bA64() noexcept;      \
    bool X86##op##wA64() noexcept;      \
    bool X86##op##dA64() noexcept;      \
    bool X86##op##qA64() noexcept;
X86_STRING_ELEMENT_ROUTINES(Movs)
X86_STRING_ELEMENT_ROUTINES(Stos)
X86_STRING_ELEMENT_ROUTINES(Lods)
X86_STRING_ELEMENT_ROUTINES(Cmps)
X86_STRING_ELEMENT_ROUTINES(Scas)
#undef X86_STRING_ELEMENT_ROUTINES

// ---- steps shared with the interpreter's bodies
// A near call to target (cut to the operand size) pushing bytes (2, 4, 8).
bool X86NearCallTo(u32 bytes, u64 target);
// A near return popping bytes, then count more. In 64-bit code the target
// must be canonical (#GP(0), nothing changed); a near call checks it
// before the push.
bool X86NearReturn(u32 bytes, u16 count);
// RET near of the operand size (2 or 4 bytes; 8 in 64-bit code unless 2).
bool X86NearReturnBySize(u32 bytes, u16 count);
// 64-bit code on a model that is not AMD's: near branches take the 64-bit
// operand size whatever a 66h prefix says.
bool X86NearBranchIgnoresOperandPrefix();
// PUSHF of flags as bytes (2, 4 or 8).
bool X86PushFlagsImage(u32 bytes, u64 flags);
// LEAVE with a frame pointer of bytes.
bool X86LeaveFrame(u32 bytes);
// HLT: start is the HLT's address, next the one behind it.
bool X86HaltAt(u64 start, u64 next);
// INT n, INT3, INTO (software, noIoplCheck as the body gives), and F1
// with its vector byte (ICEBP in protected mode above CPL 0).
bool X86SoftwareInterrupt(u8 vector, u8 noIoplCheck);
bool X86TrapCallInterrupt(u8 vector);
// Where virtual-8086 code may make the trap call: the ROMs' area, which
// holds the built-in BIOS's entries whether it is the whole firmware or
// patches another's (F000h), the video BIOS's (C000h) and the EMS entry.
inline constexpr u64 kX86FirmwareAreaStart = 0xC0000;
inline constexpr u64 kX86FirmwareAreaEnd = 0xFFFFF;
// F1 is the two-byte trap call only where firmware runs: real mode, CPL 0,
// and V86 code whose F1 byte (at linear) lies in the firmware area. The
// rest gets the one-byte ICEBP, as protected mode above CPL 0 does, so a
// V86 task's own code does not reach the host's services.
bool X86F1IsTrapCall(u64 linear);
// ICEBP: vector 1 as an external event (no DPL or IOPL check) from the
// 386 on, #UD before.
bool X86Icebp();
// The selector load of MOV, POP and the loads above; SS holds off a
// single-step trap for one instruction.
bool X86LoadSegmentFromInstruction(void* segment, u16 selector);

// ---- segment loads of FS and GS, and ARPL
// FS and GS from the selector word at X86Operand2Ptr, as the ES and DS
// loads above.
bool X86LoadFsFromOperand2() noexcept;
bool X86LoadGsFromOperand2() noexcept;
// ARPL (X86Arpl, the interpreter's body too) on the destination word at
// X86OperandPtr with the source selector word at X86Operand2Ptr; with
// X86Operand.memOperandFlag set the destination is the memory operand at
// X86Operand.segment:offset, read and written back by the body.
bool X86ArplFromOperands() noexcept;
