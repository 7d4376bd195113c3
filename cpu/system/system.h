// Protection, system instructions and interrupt delivery: the bodies the
// interpreters, the runner and translated code call. Every body returns
// false after it queued a fault (through the raisers of exceptions.h) and
// the caller ends the instruction; bodies that change RSP, SS or CPL before
// they fail put them back first unless their section says otherwise.
#pragma once

#include "cpu/core/state.h"
#include "foundation/types.h"

// ============================================================================
// Segment loads, far transfers, task switch, CR0/CR4, fast calls, SMM
// ============================================================================

// ============================================================================
// Delivery, IRET, I/O permission, strings, ModRM decoding, small bodies
// ============================================================================

// ---- interrupt and exception delivery

// Where an event comes from. The trap call (F1 nn) only asks the bus's
// service hooks; software interrupts are DPL- and IOPL-checked and carry no
// EXT bit; only exceptions push their error code.
enum X86InterruptSource : i32 {
    SourceTrapCall = 0,
    SourceSoftware = 1,
    SourceExternal = 2,
    SourceException = 3,
};

// Delivers vector through the IVT (real mode) or IDT (protected, V86, long
// mode). errorCode < 0: none. noIoplCheck: INT3 and INTO skip the V86 IOPL
// test. *cycles receives the cost for the caller to charge. true: delivered
// or handled by a hook. false: a fault was queued; before the CS load the
// CPU is as it was, after it the handler's CS, SS, CPL and RSP stay. A
// fault while delivering an exception follows the double-fault rules: a
// contributory fault during a contributory exception, or a contributory
// fault or #PF during #PF, is replaced by #DF(0); any fault during #DF shuts
// the processor down (X86EnterShutdown) and leaves nothing queued.
bool X86DeliverInterrupt(u8 vector, u64* cycles, i32 source, i32 errorCode, u8 noIoplCheck);

// Vector classes of the double-fault rules.
bool X86IsContributoryVector(u32 vector);

// After RFLAGS was written (delivery, IRET, POPF, the flags loader): the
// mode follows VM outside real mode, the alignment check is recomputed, TF
// asks for a block exit (else the pending single step is dropped) and the
// direction step follows DF. false when the mode switch failed.
bool X86FinishFlagsWrite();

// ---- IRET (IRET, IRETD, IRETQ by the operand-size prefix and REX.W)
bool X86Iret();

// ---- I/O permission

// Reads the TSS I/O bitmap for the port bytes first..last at supervisor
// rights: *denied = 1 when any bit is set. A 16-bit TSS has no bitmap and
// denies every port. area (may be null) receives the linear addresses of
// the map-base field and of the last bitmap byte (zeros for a 16-bit TSS).
// false when a fault was queued (null TR, TSS limit, #PF).
bool X86CheckIoPermission(u16 first, u16 last, u8* denied, u8 keepFaults, u64* area);
// The rule of IN, OUT, INS and OUTS for width bytes at port: nothing to
// check in real mode or with CPL <= IOPL outside V86 mode (64-bit code
// included); else the bitmap decides. Denied: #GP(0). area as above, zeros
// when nothing was checked.
bool X86IoPermitted(u16 port, u32 width, u64* area = nullptr);

// Port accesses of IN and OUT (width 1, 2 or 4): permission, the guest
// FPU state saved, then the port bus. IN writes *value only when the port
// answered and the instruction was not aborted.
bool X86PortIn(u16 port, u32 width, u32* value);
bool X86PortOut(u16 port, u32 width, u32 value);
// Plain port bodies on the helper operands: the port is the u16 at
// X86HelperSource (OUT: the value at X86HelperDest; IN: stored there).
void X86OutByteOperand();
void X86OutWordOperand();
void X86InByteOperand();
void X86InDwordOperand();

// ---- repeated string instructions
// No arguments; the operand segment (X86Operand.segment, DS or the
// override) is the source of LODS, MOVS and OUTS; ES the destination. One
// chunk per call, paid from CpuCycleBudget; while the count register is
// not 0 the caller sets RIP back to the instruction. false: a fault was
// queued and the registers name the element that failed.
bool X86RepLodsbA16();
bool X86RepLodswA16();
bool X86RepLodsdA16();
bool X86RepLodsbA32();
bool X86RepLodswA32();
bool X86RepLodsdA32();
bool X86RepLodsqA32();
bool X86RepLodsbA64();
bool X86RepLodswA64();
bool X86RepLodsdA64();
bool X86RepLodsqA64();
bool X86RepStosbA16();
bool X86RepStoswA16();
bool X86RepStosdA16();
bool X86RepStosbA32();
bool X86RepStoswA32();
bool X86RepStosdA32();
bool X86RepStosqA32();
bool X86RepStosbA64();
bool X86RepStoswA64();
bool X86RepStosdA64();
bool X86RepStosqA64();
bool X86RepMovsbA16();
bool X86RepMovswA16();
bool X86RepMovsdA16();
bool X86RepMovsbA32();
bool X86RepMovswA32();
bool X86RepMovsdA32();
bool X86RepMovsqA32();
bool X86RepMovsbA64();
bool X86RepMovswA64();
bool X86RepMovsdA64();
bool X86RepMovsqA64();
// One SCASB step with 16-bit addressing (no REPE/REPNE test).
bool X86RepScasbA16();

// ---- I/O string instructions (port DX)
bool X86RepOutsbA16();
bool X86RepOutswA16();
bool X86RepOutsdA16();
bool X86RepOutsbA32();
bool X86RepOutswA32();
bool X86RepOutsdA32();
bool X86RepOutsbA64();
bool X86RepOutswA64();
bool X86RepOutsdA64();
bool X86RepInsbA16();
bool X86RepInswA16();
bool X86RepInsdA16();
bool X86RepInsbA32();
bool X86RepInswA32();
bool X86RepInsdA32();
bool X86RepInsbA64();
bool X86RepInswA64();
bool X86RepInsdA64();
// Single INS and OUTS elements.
bool X86OutsbA16();
bool X86OutswA16();
bool X86OutsdA16();
bool X86OutsbA32();
bool X86OutswA32();
bool X86OutsdA32();
bool X86OutsbA64();
bool X86OutswA64();
bool X86OutsdA64();
bool X86InsbA16();
bool X86InswA16();
bool X86InsdA16();
bool X86InsbA32();
bool X86InswA32();
bool X86InsdA32();
bool X86InsbA64();
bool X86InswA64();
bool X86InsdA64();

// ---- ModRM r/m decoding for the interpreters
// The ModRM byte is already fetched; SIB and displacement are fetched here.
// Outputs in X86Operand: rmIsMemory and memOperandFlag, rmPointer (the
// register or X86Operand.value), segment, offset (16/32-bit forms) or
// linear (64-bit forms); read fills value through the checked (64-bit
// linear) reader. The 16-bit forms add the effective-address costs to
// *cycles. trailingBytes: instruction bytes after the displacement, for
// RIP-relative addresses.
bool X86ModrmReadByteA16(u8 modrm, u32* cycles, bool read);
bool X86ModrmReadWordA16(u8 modrm, u32* cycles, bool read);
bool X86ModrmReadDwordA16(u8 modrm, u32* cycles, bool read);
bool X86ModrmReadByteA32(u8 modrm, u32* cycles, bool read);
bool X86ModrmReadWordA32(u8 modrm, u32* cycles, bool read);
bool X86ModrmReadDwordA32(u8 modrm, u32* cycles, bool read);
bool X86ModrmReadByte64(u8 modrm, u32* cycles, bool read, i32 trailingBytes);
bool X86ModrmReadDword64(u8 modrm, u32* cycles, bool read, i32 trailingBytes);
bool X86ModrmReadQword64(u8 modrm, u32* cycles, bool read, i32 trailingBytes);
// In 64-bit code: the word form with 64-bit addressing, and the forms with
// 32-bit addressing (the sum wraps at 4 GB before FS or GS adds its base).
bool X86LoadRmWordLong(u8 modrm, bool read, i32 trailingBytes);
bool X86LoadRmByteLongAddr32(u8 modrm, bool read, i32 trailingBytes);
bool X86LoadRmWordLongAddr32(u8 modrm, bool read, i32 trailingBytes);
bool X86LoadRmDwordLongAddr32(u8 modrm, bool read, i32 trailingBytes);

// ---- ENTER, INVLPG, time-stamp counter
bool X86Enter(u16 size, u8 level);
// Flushes every translation (the operand is not looked at): #UD in real
// mode, #GP(0) at CPL > 0.
bool X86Invlpg();
// EDX:EAX := the counter; checkPrivilege: #GP(0) with CR4.TSD at CPL > 0
// outside real mode, nothing advanced then.
bool X86Rdtsc(bool checkPrivilege);

// ---- instruction-body routines for translated code and the interpreters
// Operands through X86DestOperand / X86SourceOperand, in the roles below.
// Bit scans: source at X86DestOperand, destination at X86SourceOperand.
void X86BsfWord();
void X86BsfDword();
void X86BsfQword();
void X86BsrWord();
void X86BsrDword();
void X86BsrQword();
// Divisor at X86DestOperand; #DE for 0 and for a quotient out of range.
void X86DivByte();
void X86DivWord();
void X86DivDword();
void X86DivQword();
void X86IdivByte();
void X86IdivWord();
void X86IdivDword();
void X86IdivQword();
// Unsigned 128 / 64; false for divisor 0.
bool X86DivU128By64(u64* quotientLow, u64* quotientHigh, u64* remainder, u64 dividendLow, u64 dividendHigh,
                    u64 divisor);
// #UD / #NM checks of MMX, SSE and system instructions.
void X86CheckMmxAvailable();
void X86CheckMmxAvailableB();
void X86CheckSseMmxAvailable();
void X86CheckSseMmxAvailableB();
void X86CheckSseAvailableSave();
void X86CheckSseAvailable();
void X86CheckProtectedModeCpl0();
void X86CheckProtectedMode();
void X86Swapgs();
// Destination selector at X86SourceOperand (X86Operand when memOperandFlag),
// source selector at X86DestOperand.
void X86Arpl();
// Limit u16 at X86DestOperand, base at X86SourceOperand: 32 bits, 64 in
// 64-bit code.
void X86LidtFromOperands();
void X86LgdtFromOperands();
bool X86Clts();
void X86CltsFromCode();
// The 18 dwords of a 32-bit TSS at offsets 28-96 into buffer (104 bytes).
bool X86ReadTss32(u32 base, u8* buffer);
// The outgoing task into its 32-bit TSS; reason 3 (IRET) clears NT.
bool X86SaveTss32(u32 base, i32 reason);

// ---- small core routines
bool X86IsAmdModel();
bool X86IsIntelModel();
u8* X86GetVecRegister(u32 index);
// The 10-byte x87 slot of MMX register index & 7 in the guest FPU image.
u8* X86GetMmxRegister(u32 index);
// Writes size bytes through the checked writes, largest pieces first:
// size when all were written, 0 after a faulting piece (earlier pieces stay).
i32 X86WriteMemoryBlock(X86SegmentRegister* segment, u32 offset, const u8* buffer, u32 size);
// PUSHA/PUSHAD/POPA/POPAD by elements (16-bit stacks wrap at 64 KB); the
// stack pointer moves only after every element succeeded.
bool X86PushAllWord();
bool X86PushAllDword();
bool X86PopAllWord();
bool X86PopAllDword();
// RFLAGS from the dword at X86HelperDest under the writable mask.
void X86LoadEflagsFromHelper();
// POPF, POPFD, POPFQ by the operand size.
bool X86PopfBody();
bool X86SetGdtr(u32 baseLow, u32 baseHigh, u16 limit);
bool X86SetIdtr(u32 baseLow, u32 baseHigh, u16 limit);
bool X86ReturnFalse();
