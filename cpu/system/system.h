// Protection, system instructions and interrupt delivery: the bodies the
// interpreters, the runner and translated code call. Every body returns
// false after it queued a fault (through the raisers of exceptions.h) and
// the caller ends the instruction; bodies that change RSP, SS or CPL before
// they fail put them back first unless their section says otherwise.
#pragma once

#include "cpu/core/exceptions.h"
#include "cpu/core/state.h"
#include "foundation/types.h"

// ============================================================================
// Segment loads, far transfers, task switch, CR0/CR4, fast calls, SMM
// ============================================================================

// ---- descriptors in the GDT and LDT

// One descriptor as read from its table: the low and high dwords and the
// linear address of the entry (64-bit in long mode).
struct X86Descriptor {
    u32 low = 0;
    u32 high = 0;
    u64 address = 0;
    u8 Access() const { return static_cast<u8>(high >> 8); }
    u8 Dpl() const { return static_cast<u8>((high >> 13) & 3); }
    bool Present() const { return (high & 0x8000) != 0; }
    // The byte-granular limit (G scales it by 4 KB).
    u32 Limit() const;
    // Classification by the access byte, in the order the far transfers
    // test it.
    bool IsCode() const { return (Access() & 0x18) == 0x18; }
    bool IsConforming() const { return (Access() & 0x1C) == 0x1C; }
    bool IsCallGate() const { return (Access() & 0x17) == 0x04; }
    bool IsTaskGate() const { return (Access() & 0x1F) == 0x05; }
    bool IsTss() const { return (Access() & 0x15) == 0x01; }
    bool IsAvailableTss() const { return (Access() & 0x17) == 0x01; }
    bool IsWritableData() const { return (Access() & 0x1A) == 0x12; }
    u64 Qword() const { return static_cast<u64>(high) << 32 | low; }
};

// Reads the entry of selector from the LDT (TI set) or the GDT: the entry
// (and, with wide, the 16-byte entry) past the table limit raises
// limitVector with selector & 0xFFFC (#GP by default, #TS for the inner
// stack of a call gate). Outside long mode the address is 32-bit and A20
// masked; in long mode 64-bit with only the low half masked. false after a
// fault.
bool X86FetchDescriptor(u16 selector, X86Descriptor* out, bool wide = false,
                        u32 limitVector = kVectorGeneralProtection);
// The second qword of the 16-byte entry of selector (long-mode system
// descriptors and gates): #GP(selector & 0xFFFC) when it passes the table
// limit.
bool X86FetchDescriptorUpper(u16 selector, const X86Descriptor& descriptor, u64* upper);
// Writes the two dwords back to the entry (Accessed and busy bits).
bool X86StoreDescriptor(const X86Descriptor& descriptor);
// The read rule of a descriptor's access byte: no system descriptor, no
// code segment that is not readable; a conforming code segment passes, the
// others (data, readable code) when the privilege is not checked or the
// DPL is at least the CPL and the selector's RPL.
bool X86DescriptorReadable(u8 access, u16 selector, bool checkPrivilege);
// Whether selector names a segment code may read: true outside protected
// mode and for a null selector; false past the table limit; otherwise the
// read rule on the entry, read with faults raised (false after a fault).
bool X86SelectorReadable(u16 selector, bool checkPrivilege);

// ---- segment-register loads

// Makes a segment unusable: attributes, limit, image and selector 0, no
// offset inside its bounds; the base stays.
void X86MakeSegmentNull(X86SegmentRegister& segment);
// On a return to an outer level: ES, DS, FS and GS holding data or
// non-conforming code with DPL below CPL are made null (base, accessors
// and generation untouched).
void X86NullOuterDataSegments();

// DS, ES, FS or GS in any mode; check 0 skips the privilege checks (task
// switch). Fills the object only: the page-cache kind and accessors are
// the caller's (X86LoadSegmentRegister does both).
bool X86LoadSegmentProt(X86SegmentRegister& segment, u16 selector, u8 check);
// SS with its bookkeeping (stack-size record, stack caches, accessors).
// No interrupt shadow: LSS and task switches load SS this way.
bool X86LoadStackSegmentProt(X86SegmentRegister& segment, u16 selector, u8 check);
// MOV SS and POP SS: as above plus the interrupt shadow and the real-mode
// shortcut that keeps the installed accessors.
bool X86LoadStackSegment(X86SegmentRegister& segment, u16 selector, u8 check);
// The full load of MOV, POP and LxS into any data or stack register:
// the load, the page-cache kind and the accessors.
bool X86LoadSegmentRegister(X86SegmentRegister& segment, u16 selector, u8 check);
// The same for translated code: the selector is the u16 at X86HelperSource,
// the register the object at X86HelperDest (or the named one).
bool X86LoadSegmentFromHelper();
bool X86LoadDsFromHelper();
bool X86LoadEsFromHelper();
bool X86LoadFsFromHelper();
bool X86LoadGsFromHelper();

// CS loads. The caller makes every privilege check and sets the RPL in
// selector; these check only that the descriptor is a present code
// segment, set its Accessed bit and commit, switching between 64-bit and
// compatibility code by L in long mode (address mask, page-cache kind 7,
// caches). segment is CS, except for the return to virtual-8086 mode,
// which loads SS, ES, DS, FS and GS through the V86 path (not installed
// then). Real and V86 mode: base = selector x 16; the plain form keeps
// the installed real-mode accessors where it can.
bool X86LoadCodeSegment(X86SegmentRegister& segment, u16 selector);
bool X86LoadCodeSegmentProt(X86SegmentRegister& segment, u16 selector);

// ---- descriptor instructions (LLDT, LTR: the caller has raised #UD
// outside protected mode and #GP(0) at CPL > 0)
bool X86Lldt(u16 selector);
bool X86Ltr(u16 selector);
// ZF reports whether the selector was accepted; *rights / *limit are
// written only then. #UD outside protected mode.
bool X86Lar(u16 selector, u32* rights);
bool X86Lsl(u16 selector, u32* limit);

// ---- task-state segments

// The inner stack of level 0-2 from the current 32- or 16-bit TSS: null TR
// or level > 2 #GP(0); a field past the TR limit #TS((TR & 0xFFFC) + ext).
bool X86GetTssStack(u8 level, u16* ss, u32* sp, u8 ext);
// RSPn (ist 0) or ISTn (ist 1-7) of the 64-bit TSS.
bool X86GetTss64Stack(u8 level, u64* rsp, u8 ext, u8 ist);
// The words at offsets 14-42 of a 16-bit TSS into buffer (44 bytes, same
// offsets); the outgoing task into one (kind 3, IRET, clears NT).
bool X86ReadTss16State(u32 base, u8* buffer);
bool X86WriteTss16State(u32 base, u32 kind);

// Why a task switch happens; the kind decides busy bits, back link and NT.
inline constexpr u32 kTaskSwitchJmp = 0, kTaskSwitchCall = 1, kTaskSwitchInterrupt = 2, kTaskSwitchIret = 3;
// The hardware task switch to the TSS of selector (its descriptor dwords
// as read from the GDT). false: a fault before anything of the new task
// was loaded. true: the new task runs, possibly with a #TS(selector)
// queued for a load that failed in it.
bool X86TaskSwitch(X86SegmentRegister& current, u16 selector, u32 descriptorLow, u32 descriptorHigh, u32 kind);

// ---- far transfers

// Shared steps of far JMP, CALL, RET and IRET.
// Size records at entry: code size from CS (64-bit code: 1), operand size
// from the prefix byte, and a fresh code lookup for the runner.
void X86SetTransferSizes();
// #GP(0) for an offset above the descriptor's limit (the high half must
// be 0).
bool X86CheckOffsetLimit(const X86Descriptor& target, u64 offset);
// Stack-size record from the mode and SS.B.
void X86SetStackSizeRecord();
// One push or pop of size 2, 4 or 8 bytes at SS:rSP by the stack width;
// false (nothing moved) when a fault is already pending or the access
// faulted. Values narrower than 8 bytes are zero-extended.
bool X86StackPush(u32 size, u64 value);
bool X86StackPop(u32 size, u64* value);
// Loads CS (X86LoadCodeSegmentProt), gives the selector RPL = CPL, sets
// RIP and the stack-size record and charges cost cycles.
bool X86CommitCodeSegment(u16 selector, u64 offset, i32 cost);
// The task switch, then 200 cycles (floor 0); an EIP past the new CS limit
// queues #GP(0) in the new task, whose state stays.
bool X86TaskSwitchTail(u16 selector, const X86Descriptor& tss, u32 kind);
// Subtracts cycles from the budget; floor 0 (the charges of mode switches
// and task switches).
void X86ChargeCyclesFloor(i32 cycles);

// The bodies. RIP is already past the instruction. Offsets of 16-bit
// operands are zero-extended; offsetHigh is the upper half of a 64-bit
// offset (REX.W forms), else 0.
bool X86JmpFar(u32 selector, u32 offsetLow, u32 offsetHigh);
bool X86CallFar(u32 selector, u32 offsetLow, u32 offsetHigh = 0);
bool X86RetFar(u32 count);

// ---- control registers
// MOV CR0 (high: the upper half of a 64-bit source) and LMSW.
bool X86WriteCr0(u32 valueLow, u32 valueHigh);
bool X86Lmsw(u32 value);
// MOV CR4; a failure changes nothing (CR4, the CPUID mirror, accessors,
// TLBs).
bool X86WriteCr4(u32 valueLow, u32 valueHigh);
// The fixed bits of VMX operation: every fixed-0 bit set, nothing outside
// fixed-1. unrestrictedGuest lets PE and PG be clear (a guest in non-root
// operation whose VMCS allows it; root operation has no exemption).
bool X86VmxCr0Acceptable(u64 value, bool unrestrictedGuest);
bool X86VmxCr4Acceptable(u64 value);

// ---- fast system calls (to64: the REX.W forms)
bool X86Syscall();
bool X86Sysret(u8 to64);
bool X86Sysenter();
bool X86Sysexit(u8 to64);

// ---- system-management mode
// The SMBASE in effect ("SMRB"; all ones is the reset value 0x30000).
u32 X86SmmBase();
// Saves the state map at SMBASE + 0xFE00 (32-bit layout, revision 0x20000)
// or SMBASE + 0xFDD0 (64-bit layout, 0x20064) and enters SMM in real mode
// at SMBASE + 0x8000. Ignored while in SMM.
bool X86EnterSmm();
// Reads the map back physically and returns to the saved mode; #UD
// outside SMM; an impossible CR0, CR4 or EFER in the map shuts down.
bool X86Rsm();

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
// rights: *denied = 1 when any bit is set; last may run up to 3 past
// 0xFFFF (a word or dword at port 0xFFFF tests the bits after it). A
// 16-bit TSS has no bitmap and denies every port. area (may be null)
// receives the linear addresses of the map-base field and of the last
// bitmap byte (zeros for a 16-bit TSS). false when a fault was queued
// (null TR, TSS limit, #PF).
bool X86CheckIoPermission(u32 first, u32 last, u8* denied, u8 keepFaults, u64* area);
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
// Plain port bodies for generated code: the port is the u16 at
// X86Operand2Ptr; OUT sends the value at X86OperandPtr, IN stores there.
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
// SWAPGS after the LOCK test: #UD outside 64-bit code, #GP(0) above CPL 0;
// false after a fault.
bool X86Swapgs();
// The GS base and IA32_KERNEL_GS_BASE trade places; the page-cache kind and
// accessors follow the new base.
void X86ExchangeGsBase();
// Destination selector at X86SourceOperand (X86Operand when memOperandFlag),
// source selector at X86DestOperand; false after a fault (nothing changed).
bool X86Arpl();
// LSL and LAR: the selector at X86SourceOperand, the dword result at
// X86DestOperand (written only when ZF says the selector was accepted);
// LTR: the selector at X86DestOperand.
bool X86LslFromOperands();
bool X86LarFromOperands();
bool X86LtrFromOperand();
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
