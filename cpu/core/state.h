// The x86 processor state: one standard-layout object, g_x86, holding every
// register, mode field, segment object, software cache and counter that the
// interpreters, the accessors, the runner and generated code read. Generated
// code reaches a member as base + offsetof(X86CpuState, member); nothing may
// rely on a member's absolute address or on a byte offset taken from a
// 32-bit layout.
//
// Naming: each member carries its canonical name, and a reference alias of
// the same name at namespace scope lets code read like the architecture
// (X86Cpl = 3; X86SegCs.Base). Every alias is declared with X86_STATE_ALIAS
// at the end of this file, in member order. Members are plain data; the
// operations on them live in the files beside this one.
//
// Who fills what:
//   core (cpu/core): registers, modes, segment objects and tables, the
//     exception queue, TLBs, linear-page caches, segment page records, stack
//     and code-page caches, RMW target, operand block, RAM view and video
//     window, cycle and runner fields, the code cache, FPU image and vector
//     file, XCR0 and the VMX fields of "_X86VMX".
//   models (cpu/models): X86FeatureWords and X86PhysAddrReservedMask
//     (X86InitModelIdentity), X86Msr (the MSR groups, EFER included).
// CpuModelCode is written by the processor object (SetModelCode) and read
// by both.
#pragma once

#include <atomic>
#include <cstddef>
#include <type_traits>

#include "cpu/models/msr_groups.h"
#include "foundation/types.h"
#include "framework/page_entry.h"

// JitCodePos when the runner must look the entry up again.
inline constexpr i32 kJitNoPosition = 0x7FFFFFFF;

namespace emu {
class CCpuDevice;
class CMemoryMap;
class CX86CpuCore;
}  // namespace emu

// ---- segment objects --------------------------------------------------------

// An accessor slot: works on the operand block, false after a queued fault.
using X86AccessorFn = bool (*)();
// The code-address translation slot: physical address of CS:RIP, or all ones.
using X86TranslateCodeFn = u64 (*)();

// Attribute bits of a segment object.
inline constexpr u32 kSegWritable = 0x1;
inline constexpr u32 kSegAccessed = 0x2;
inline constexpr u32 kSegReadable = 0x4;
inline constexpr u32 kSegConforming = 0x8;
inline constexpr u32 kSegExpandDown = 0x10;
inline constexpr u32 kSegData = 0x20;
inline constexpr u32 kSegCode = 0x40;
inline constexpr u32 kSegSystem = 0x80;
inline constexpr u32 kSegLdt = 0x100;
inline constexpr u32 kSegTss = 0x200;
inline constexpr u32 kSegTaskGate = 0x400;
inline constexpr u32 kSegCallGate = 0x800;
inline constexpr u32 kSegTrapGate = 0x1000;
inline constexpr u32 kSegInterruptGate = 0x2000;
inline constexpr u32 kSegPresent = 0x4000;
inline constexpr u32 kSegBig = 0x8000;
inline constexpr u32 kSegGranular = 0x10000;
inline constexpr u32 kSegBusy = 0x20000;
inline constexpr u32 kSegLong = 0x40000;

// Register numbers (also the page-cache kinds); 0 none, 7 the 64-bit CS kind.
inline constexpr u16 kSegNumberCs = 1;
inline constexpr u16 kSegNumberSs = 2;
inline constexpr u16 kSegNumberDs = 3;
inline constexpr u16 kSegNumberEs = 4;
inline constexpr u16 kSegNumberFs = 5;
inline constexpr u16 kSegNumberGs = 6;
inline constexpr u16 kPageCacheKindLongCs = 7;

// AccessorKind values; anything else installs the generic set.
inline constexpr u32 kAccessorsReal = 0;
inline constexpr u32 kAccessorsProtected = 1;
inline constexpr u32 kAccessorsV86 = 2;
inline constexpr u32 kAccessorsGeneric = 0xFFFFFFFF;

// The descriptor cache of one segment register with its accessor slots.
struct X86SegmentRegister {
    // Bits 0-29 count installs and loads, bits 30-31 the CPU mode stamped by
    // the linear-cache invalidation. Never 0 while accessors are installed.
    u32 Generation;
    u64 Base;
    // Effective limit in bytes (granularity applied).
    u32 Limit;
    u32 Attributes;
    u8 Dpl;
    // Gates: target selector and parameter bytes (count x 2 or x 4).
    u16 GateSelector;
    u8 GateParamBytes;
    // Lowest and highest valid offset; for gates LowerBound is the target.
    u32 LowerBound;
    u32 UpperBound;
    // The descriptor in its descriptor-table format.
    u8 RawDescriptor[8];
    u16 Selector;
    // Which record group and one-entry cache this object may use: derived
    // from RegisterNumber and the base, never copied.
    u16 PageCacheKind;
    // 1 CS, 2 SS, 3 DS, 4 ES, 5 FS, 6 GS; 0 for LDTR, TR and temporaries.
    u16 RegisterNumber;
    // The installed set (kAccessors*) and the paging flag it was built for.
    u32 AccessorKind;
    u32 PagingFlag;
    X86AccessorFn ReadByte, WriteByte, ReadWord, WriteWord, ReadDword, WriteDword, ReadQword, WriteQword;
    X86AccessorFn RmwReadByte, RmwWriteByte, RmwReadWord, RmwWriteWord, RmwReadDword, RmwWriteDword;
    X86AccessorFn PopWord, PushWord, PopDword, PushDword, PopQword, PushQword;
    X86AccessorFn SystemReadByte, SystemReadWord, SystemReadDword;
    X86TranslateCodeFn TranslateCode;
};
static_assert(std::is_standard_layout_v<X86SegmentRegister> && std::is_trivially_copyable_v<X86SegmentRegister>);
static_assert(offsetof(X86SegmentRegister, Generation) == 0);

// ---- exception queue --------------------------------------------------------

struct X86PendingException {
    u32 vector;
    u32 errorCode;  // bit 31 set: none
};

// Ten pending entries, oldest first; slot 10 only ever takes a forced raise
// made while ten are pending.
inline constexpr u32 kMaxPendingExceptions = 10;
struct X86ExceptionQueue {
    X86PendingException entries[kMaxPendingExceptions + 1];
    u32 depth;
    // 1 normally; each quiet probe takes one off; raising needs > 0.
    i32 counter;
    // The newest entry, or -1 / 0xFFFFFFFF when none or faults are suppressed.
    i32 topVector;
    u32 topErrorCode;
};

// ---- TLBs -------------------------------------------------------------------

inline constexpr u32 kTlbSets = 7;
// A set reaches 64 MB: a direct-mapped set of 16 MB walked again for most
// of a large program's misses (conflicts, not capacity).
inline constexpr u32 kTlbEntries = 16384;
// The entry of a set that stands for linear's 4 KB page (direct-mapped).
inline constexpr u32 X86TlbSlot(u64 linear) { return static_cast<u32>(linear >> 12) & (kTlbEntries - 1); }
inline constexpr u32 kPcidCount = 4096;
// Sets by access kind.
inline constexpr u32 kTlbRead = 0, kTlbWrite = 1, kTlbFetch = 2, kTlbRmw = 3, kTlbSystemRead = 4,
                     kTlbSystemWrite = 5, kTlbTranslate = 6;

struct X86TlbEntryLegacy {
    u32 tag;  // (linear & 0xFFFFF000) | CPL; no CPL in the system sets
    u32 physicalPage;
    u32 generation;
    u32 reserved;
};
struct X86TlbEntryPae {
    u64 tag;
    u32 generation;
    u64 physicalPage;
};

// ---- linear-page caches -----------------------------------------------------

inline constexpr u32 kLinearPageSets = 3;  // read, write, RMW
// A power of two: a set reaches 16 MB of 1 KB granules, about what a
// host's second-level TLB reaches with its 4 KB pages.
inline constexpr u32 kLinearPageEntries = 16384;
inline constexpr u32 kRmwPageEntries = 8192;
// The tag of an emptied entry: no access of 1 or more bytes hits it.
inline constexpr u64 kLinearPageEmptyTag = 0xFFFFFFFFFFFFFBFFull;

// 32 bytes, so that generated code indexes a set by a shift. The 64-bit
// sets mark their tags (bits 0 and 1, see cpu/paging/linear64.cpp).
struct X86LinearPageEntry {
    u64 tag;  // linear & ~0x3FF
    u8* host;  // null: a device page reached through mapEntry
    const emu::MemoryPageEntry* mapEntry;
    u32 physicalGranule;
    u32 generation;
};
static_assert(sizeof(X86LinearPageEntry) == 32);

// What generated code's short hits read of an entry, beside the sets at
// the same index, 16 bytes: its tag while it has a host page (marks and
// all), else kLinearPageEmptyTag, and the host page less the granule, so
// that the access is at the linear address plus the addend. Kept by the
// sets' fills and empties.
struct X86LinearPageHotEntry {
    u64 tag;
    u64 addend;
};
static_assert(sizeof(X86LinearPageHotEntry) == 16);

// The one-entry stack-read, stack-write and code-page caches.
inline constexpr u8 kPageKeyOffset = 0;
inline constexpr u8 kPageKeyLinear = 1;
struct X86OneEntryPageCache {
    u8 valid;
    u8 keyKind;  // kPageKeyOffset or kPageKeyLinear
    u64 tag;     // 1 KB granule of the key
    u8* host;    // null: device page
    u32 physicalPage;
    const emu::MemoryPageEntry* mapEntry;
    u32 segmentGeneration;  // SS (CS) generation at fill time
};

// ---- segment page records ---------------------------------------------------

struct SegmentPageReadSlot {
    u32 key;  // the segment generation the slot was filled under
    u8* host;
};
struct SegmentPageWriteSlot {
    u32 key;
    u8* host;  // null: device page
    const emu::MemoryPageEntry* mapEntry;
    u32 physicalPage;
};
struct SegmentPageGroup {
    SegmentPageReadSlot read;
    SegmentPageWriteSlot write;
    SegmentPageWriteSlot rmwWrite;
};
// One record per 1 KB offset page; all-zero means empty (no slot matches a
// live generation, which is never 0).
struct SegmentPageRecord {
    SegmentPageReadSlot dsRead;
    SegmentPageWriteSlot dsWrite;
    SegmentPageWriteSlot ssWrite;
    SegmentPageReadSlot ssRead;
    SegmentPageReadSlot dsRmwRead;
    SegmentPageWriteSlot dsRmwWrite;
    SegmentPageWriteSlot ssRmwWrite;
    SegmentPageReadSlot esRead;
    // The table slot that designates this record, plus 1; 0 when none.
    u32 backSlot;
    // Kinds 0-7; kinds 0 and 7 are never filled.
    SegmentPageGroup groups[8];
};
inline constexpr u32 kSegmentPageSlots = 0x400000;
inline constexpr u32 kSegmentPagePoolSize = 16384;

// ---- RMW target and operand block ------------------------------------------

struct X86RmwTargetBlock {
    u32 physicalLow;
    u32 physicalHigh;  // 0 outside PAE and long mode
    X86LinearPageEntry* cacheEntry;  // null: none
    SegmentPageRecord* dsRecord;
};

struct X86MemOperand {
    X86SegmentRegister* segment;
    u64 linear;
    u32 offset;
    // A read writes only its width; a write never changes it.
    alignas(8) u8 value[16];
    // 0 register, 1 memory at linear, other values memory at segment:offset.
    u8 locationKind;
    void* rmPointer;
    u8 rmIsMemory;
    u8 memOperandFlag;
};

// ---- RAM view, video window, memory hooks ----------------------------------

// Bound widths of X86RamBounds, in order.
inline constexpr u32 kRamBoundWidths[8] = {16, 10, 8, 5, 4, 3, 2, 1};
struct X86MemoryMapViewBlock {
    emu::MemoryPageEntry* pageTable;
    // (last fine page << 10) | 0x3FF.
    u64 pageTableLimit;
    emu::MemoryPageEntry* const* megabyteDirectory;
    u8* ramBase;
    u64 ramSize;
    // Exclusive bound of a start address whose access of kRamBoundWidths[i]
    // bytes lies in RAM: last RAM address + 2 - width (0 when RAM is smaller).
    u64 X86RamBounds[8];
    // "AMSK": the A20 mask; all ones after Start.
    u64 addressMask;
};

struct X86VideoWindowBlock {
    u64 base;  // all ones: none
    u64 last;  // 0: none
    // Highest start of a 2-, 4- and 8-byte write wholly inside; 0 when none.
    u64 wordBound;
    u64 dwordBound;
    u64 qwordBound;
};
struct X86VideoBuffersBlock {
    u8* frame;
    u64 frameBytes;
    u8* dirtyMap;
    u64 dirtyMapBytes;
    u8* changedFlag;
    // Last address a write may reach: min(window last, base + frameBytes - 1).
    u64 effectiveLast;
    // The window is used only when both calls agree and the buffer is set.
    u8 active;
};

// (context, address low, address high, size, value) -> handled.
using CpuMemoryHook = bool (*)(void* context, u32 addressLow, u32 addressHigh, i8 size, void* value);

// ---- code cache -------------------------------------------------------------

struct CodeCacheEntry;
// A stub (a plain function that works on JitCurEntry) or the exec-view
// address of a chain, which the runner enters through JitEnter.
using CodeCacheHandler = void (*)();
struct CodeCacheEntry {
    CodeCacheEntry* Link;  // chain head
    CodeCacheHandler Handler;
    u16 Cycles;
    i16 TakenCycleDelta;
    u16 Flags;  // bits 0-11 index in the page, 13-15 flag class
    u8 Length;
    u8 Opcode;
};
static_assert(sizeof(CodeCacheEntry) == 24);

struct CodePageRecord {
    u16 index;
    u8 valid;
    // Its chains start with a seat (the code a direct link enters by).
    u8 seats;
    // Its chains test behind every memory routine they call: one of them
    // met a device or a store into translated code (JitCheckedStop).
    u8 testsCalls;
    u64 base;
    u32 codeFill;
    u16 lowestUsed;
    u16 highestUsed;
    u8* codeArea;
    CodeCacheEntry* entries;
};

// The link table: chains by the guest linear address of their first byte,
// for generated code that leaves its page (a return, an indirect branch, a
// branch into another page). A slot holds while JitLinkStamp, its record's
// generation (JitRecordGeneration) and the CPL keep the values it was
// filled under.
inline constexpr u32 kJitLinkSlots = 16384;
struct alignas(64) JitLinkSlot {
    u64 linear;
    u64 stamp;
    CodeCacheHandler code;  // where a hit enters (JitSlotCode)
    CodeCacheEntry* entry;
    CodePageRecord* record;
    CodeCacheEntry* entries;  // the record's
    i32 position;             // of the entry in its page
    u16 recordIndex;
    u32 generation;
    u32 cpl;
};
static_assert(sizeof(JitLinkSlot) == 64);
// The code pages the link table's misses found, by 1 KB granule of the
// linear address: the granule ran the record's code under the stamp and
// the CPL (a slot of the same record filled under an older stamp holds
// again when its granule's page holds under the current one).
inline constexpr u32 kJitLinkPages = 4096;
// Code pages a TLB epoch remembers as touched (a power of two).
inline constexpr u32 kJitTouchedPages = 1024;
// The translations of the next page that chains whose first instruction
// runs past its 4 KB page found (JitCrossPageChecks), which the chains
// take in turn: each holds under the TLB epoch it was made under, for the
// linear page and CPL of its key and the physical page the chain expects.
inline constexpr u32 kJitCrossPageChecks = 1024;
struct JitCrossPageCheck {
    u64 epoch;
    u64 key;  // the next linear page | the CPL; never 0, so a zeroed check holds for no chain
    u64 physical;
};
struct JitLinkPage {
    u64 granule;  // linear address >> 10
    u64 stamp;
    CodePageRecord* record;
    u64 cpl;
};
static_assert(sizeof(JitLinkPage) == 32);
// Records whose direct links JitRecordGeneration keeps valid.
inline constexpr u32 kJitLinkedRecords = 2048;
// Slots of the links from generated code to a known position in another
// page (JitSiteSlots), which the sites take in turn; each is keyed and
// holds as a table slot does.
inline constexpr u32 kJitSiteSlots = 32768;

// ---- stack accessors at an explicit SS offset -------------------------------

using X86StackReadWordFn = bool (*)(emu::CX86CpuCore* cpu, u32 offset, u16* out);
using X86StackReadDwordFn = bool (*)(emu::CX86CpuCore* cpu, u32 offset, u32* out);
using X86StackReadQwordFn = bool (*)(emu::CX86CpuCore* cpu, u32 offset, u64* out);
using X86StackWriteWordFn = bool (*)(emu::CX86CpuCore* cpu, u32 offset, u16 value);
using X86StackWriteDwordFn = bool (*)(emu::CX86CpuCore* cpu, u32 offset, u32 value);
using X86StackWriteQwordFn = bool (*)(emu::CX86CpuCore* cpu, u32 offset, u64 value);

// ---- model identity ---------------------------------------------------------

// The guest-visible (filtered) CPUID feature words; every feature gate reads
// these, never the unfiltered identity.
struct X86FeatureWordsBlock {
    u32 leaf1Ecx;
    u32 leaf1Edx;
    u32 leaf7Ebx;
    u32 leaf7Ecx;
    u32 leaf7Edx;
    u32 ext1Ecx;
    u32 ext1Edx;
};

// ---- x87 and vectors --------------------------------------------------------

// "FPUS" (156 bytes, written field by field): the 108-byte protected-mode
// FNSAVE image, 40 bytes of our own (kept zero), then the 64-bit
// last-instruction pointer.
struct X86FpuImage {
    u8 fsave[108];
    u8 reserved[40];
    u64 lastInstructionPointer;
};
inline constexpr u32 kFpuImageSavedBytes = 156;
inline constexpr u32 kFsaveLastCsOffset = 16;

inline constexpr u32 kVectorRegisterCount = 16;
inline constexpr u32 kVectorRegisterBytes = 64;
inline constexpr u32 kVectorScratchBytes = 128;
inline constexpr u32 kVectorFileBytes = kVectorRegisterCount * kVectorRegisterBytes + 2 * kVectorScratchBytes;

// ---- the state block --------------------------------------------------------

struct X86CpuState {
    // -- register file
    u64 X86Gpr[16];  // RAX RCX RDX RBX RSP RBP RSI RDI R8-R15
    u64 X86Rip;
    u64 X86Rflags;

    // -- the cells generated code reaches most, within a byte's displacement
    // of its base (g_x86 + 128) with the registers, RIP and the modes
    i32 JitCodePos;      // kJitNoPosition: look the entry up again
    i32 CpuCycleBudget;  // "ECYCL"
    CodeCacheEntry* JitCurEntry;
    // While a bracketed call of generated code runs: byte 0 the block
    // length, byte 1 its size tag (0x10, 0x20, 0x40), bytes 2-3 the offset
    // of the call's return placeholder from the chain's first host byte.
    u32 JitExitInfo;
    std::atomic<u8> CpuLeaveBlockFlag;  // "CHWI"
    // Right behind the flag: links test both with one word read.
    u8 JitTranslating;
    u8 JitBlockMayContinue;
    // Set behind every bracketed call of generated code: the instruction
    // after one inside a block runs its cut and budget tests only when a
    // call ran (a slow path taken), and clears it.
    u8 JitBracketedCallRan;
    // The TLB epoch when the running chain was entered under paging: a
    // loop back to its head skips the entry's code-page touch only while it
    // holds.
    u64 JitEntryTlbEpoch;
    // Advanced by every event that may change a translation (flushes, CR3
    // loads, INVLPG, INVPCID): what the runner and translated code test to
    // know that a translation they hold still stands.
    u64 X86TlbEpoch;

    // -- modes
    u8 X86Cpl;
    u8 X86PreviousCpl;  // kept by X86SwitchCpl for X86RestoreCpl
    u32 X86CpuMode;     // 0 real, 1 protected, 2 V86
    i32 X86LongSubMode;  // 0, 1 64-bit, -1 compatibility
    u8 X86PagingOn;      // "PGNM"
    u8 X86PaePaging;     // "PBIG": paging on and CR4.PAE, or long mode
    u8 X86SmmActive;
    u8 X86AlignmentCheckActive;  // "ALGNC"
    u8 X86FpuTrapFlag;           // "FAFPU": CR0.EM or CR0.TS
    u8 X86WaitTrapFlag;          // "FAWAI": CR0.MP and CR0.TS
    i8 X86DirectionStep;         // +1 DF clear, -1 set
    i8 X86OperandSizePrefix;     // > 0 REX.W, < 0 66h
    u8 X86RexB, X86RexX;         // 0 or 8
    u8 X86RexR;                  // 0 or 8
    u8 X86PrefixFlags;           // prefixes of the current instruction (interp.h)
    u8 X86DecoderBusy;           // the interpreter is inside an instruction
    u8 X86InsnStores;            // the instruction writes guest memory or a port (flag classes)
    i32 X86AddressSize;          // 0 16-bit, -1 32-bit, 1 64-bit addressing
    i32 X86StackAddressSize;     // 0 SP, -1 ESP, 1 RSP
    // More of the runner's and the routines' cells generated code reads.
    u64 JitTouchedTlbEpoch;  // of JitTouchedCodePages
    u64 X86JumpTarget;  // near-jump target, pop count, SIMD immediate (low byte)
    CodePageRecord* JitCurPage;
    CodeCacheEntry* JitPageEntries;

    // -- modes generated code does not read
    i32 X86CurrentCodeSize;
    i32 X86CurrentOperandSize;
    u64 X86RipMask;  // "SEGM"
    u64 X86EflagsMask;  // "FMSK"
    u8 X86LongModeEntered;  // "6M4H"

    // -- control, debug and table registers
    u64 X86Cr0, X86Cr2, X86Cr3, X86Cr4, X86Cr8;
    u64 X86Dr[8];  // DR0-DR3, DR6, DR7 used; DR4, DR5 unused
    u64 X86Tr6, X86Tr7;
    u16 X86GdtrLimit;
    u64 X86GdtrBase;
    u16 X86IdtrLimit;
    u64 X86IdtrBase;

    // -- segment objects and tables
    X86SegmentRegister X86SegEs, X86SegCs, X86SegSs, X86SegDs, X86SegFs, X86SegGs, X86Ldtr, X86Tr;
    X86SegmentRegister X86NullSegment;  // Generation 0: matches nothing
    X86SegmentRegister* X86SegmentTable[8];
    X86SegmentRegister* X86SegmentByNumber[8];
    X86SegmentRegister* X86DefaultDataSegment;
    X86SegmentRegister* X86DefaultStackSegment;
    X86SegmentRegister** X86DefaultSegmentTable[16];
    u64* X86RegisterTable[3][16];
    u8* X86ByteRegisterTable[16];
    u8* X86ByteRegisterTableRex[16];
    u8* const* X86CurrentByteRegisterTable;
    u64* X86ControlRegisterTable[16];
    u64* X86DebugRegisterTable[16];

    // -- exceptions, abort and runner
    X86ExceptionQueue X86PendingExceptionStack;
    u8 X86Executing;
    u8 X86Interpreting;
    u8 X86InstructionAborted;  // "WFLT"
    u8 X86HostAbortRequest;
    u64 X86RestartPc;
    std::atomic<i32> X86PendingStopLevel;
    u8 X86InterruptShadow;      // "HWIDL"
    i32 X86InterruptHoldOff;    // "HWIPA"
    u8 X86TrapPending;          // "TRCEF"
    u8 X86DisketteRedirect;     // "HIFD"
    u8 X86ResetOnFailedDelivery;  // "HRHK": a failed delivery asks the machine for a reset
    i32 X86HaltRepeatCount;     // "HDHLE"
    u8 X86BackwardRepMovsdSeen;  // "FWRB0"
    u8 X86DosModeFlag;           // "FWRB1"
    u8 X86MachineFlag2;          // "FWRB2"
    u8 X86MachineFlag3;          // "FWRB3"
    u8 X86OneElementMode;        // "FWRB4"
    u8 X86Halted;                // stopped after a shutdown until NMI, INIT or reset
    u8 X86RelaxedMode;           // machine option: repeated CMPS/SCAS record flag class 1
    u64 X86InterruptReturnValue;

    // -- TLBs
    X86TlbEntryLegacy X86LegacyTlb[kTlbSets][kTlbEntries];
    X86TlbEntryPae X86PaeTlb[kTlbSets][kTlbEntries];
    // The generation of each PCID's entries (0: none yet).
    u32 X86PcidGeneration[kPcidCount];
    u32 X86LegacyTlbGeneration;  // mode in bits 30-31
    u32 X86PaeTlbGeneration;
    // What entries of global pages carry: a CR3 load advances the two
    // above only (legacy bit 29 and PAE bit 31 set apart the global ones).
    u32 X86LegacyTlbGlobalGeneration;
    u32 X86PaeTlbGlobalGeneration;
    // The PAE TLB under PCIDs: X86PaeTlbGeneration is the generation of the
    // current PCID. Each PCID keeps the generation its entries were filled
    // under; counts are handed out from one sequence, so an entry of one
    // PCID never hits under another, and a PCID's generation at or below
    // the floor (a flush of every PCID) is stale.
    u32 X86PaeTlbLastCount;
    u32 X86PaeTlbFloor;
    // The linear range that holds every page larger than 4 KB the TLBs may
    // keep (in 4 KB entries): an INVLPG inside it flushes them all. Base 1
    // (under mask 0): no large page.
    u64 X86TlbLargeBase;
    u64 X86TlbLargeMask;
    u32 X86PageTlbTagBits;  // "TLBM": always 0
    u64 X86Pdpte[4];        // "PDPT"
    u64 X86PdpteBase[4];    // "PDPA"

    // -- linear-page caches, one-entry caches, records, RMW target
    X86LinearPageEntry X86LinearPageCache[kLinearPageSets][kLinearPageEntries];
    X86LinearPageHotEntry X86LinearPageHot[kLinearPageSets][kLinearPageEntries];
    u32 X86LinearPageCacheGeneration;
    X86LinearPageEntry X86RmwPageCache[kRmwPageEntries];
    X86OneEntryPageCache X86StackReadCache, X86StackWriteCache, X86CodePageCache;
    // Slot per 1 KB: the byte offset of its record in SegmentPagePool (the
    // record's index times its size), 0 = the empty record.
    u32* SegmentPageTable;
    // kSegmentPagePoolSize + 1 records; record 0 is the empty one.
    SegmentPageRecord* SegmentPagePool;
    u32 SegmentPageCursor;
    X86RmwTargetBlock X86RmwTarget;

    // -- the link table (a cache, filled from the code cache's records)
    JitLinkSlot JitLinkTable[kJitLinkSlots];
    JitLinkSlot JitSiteSlots[kJitSiteSlots];
    JitLinkPage JitLinkPages[kJitLinkPages];

    // -- operand block and helper pointers
    X86MemOperand X86Operand;
    void* X86HelperDest;
    void* X86HelperSource;
    void* X86DestOperand;
    void* X86SourceOperand;
    void* X86OperandPtr;
    void* X86Operand2Ptr;
    void* X86FlagsPtr;
    alignas(8) u8 X86ImmediateBuffer[8];
    u8 X86ConditionResult;
    X86AccessorFn X86JumpNear32Continuation;
    X86AccessorFn X86JumpNear16Continuation;
    // The near RET handlers with a 16-bit and a 32-bit operand that
    // generated code calls, and the pop count of RET imm16 they read.
    X86AccessorFn retNearWord;
    X86AccessorFn retNearDword;
    u16 X86HandlerImmediate;
    X86StackReadWordFn X86StackReadWordAt;
    X86StackReadDwordFn X86StackReadDwordAt;
    X86StackReadQwordFn X86StackReadQwordAt;
    X86StackWriteWordFn X86StackWriteWordAt;
    X86StackWriteDwordFn X86StackWriteDwordAt;
    X86StackWriteQwordFn X86StackWriteQwordAt;

    // -- RAM view, video window, hooks
    X86MemoryMapViewBlock X86MemoryMapView;
    X86VideoWindowBlock CpuVideoWindow;
    X86VideoBuffersBlock CpuVideoBuffers;
    CpuMemoryHook CpuMemoryHookA;  // reads
    CpuMemoryHook CpuMemoryHookB;  // writes
    void* CpuMemoryHookContext;
    emu::CMemoryMap* CpuMemoryMap;

    // -- processor device clock and cycles
    u64 CpuFrequency;           // "FREQ"
    u64 CpuBaseCycles;          // "CYCL"
    u64 CpuScaledFrequency;     // "FFREQ"
    u64 CpuRebaseCycles;        // "LCYCL"
    u64 CpuRebaseScaledCycles;  // "LSCYCL"
    double CpuScaleRatio;       // "CFREQ"
    u8 CpuScaledFrequencyFlag;  // "IFFREQ"
    i32 CpuSliceTotal;          // "MCYCL"
    i32 CpuExtraCycles;         // "SCYCL"
    i32 CpuAuxCycles;           // "PCYCL"
    u64 CpuTimeBaseFrequency;
    u8 CpuModelClockMode;
    u32 CpuModelCode;  // "CRID"; low nibble the vendor (0 Intel, 1 AMD)
    u8 CpuInterruptAllowFlag;           // "AHWI"
    i32 CpuInterruptId;                 // "HWID"
    u8 CpuEventsStarted;                // "STEVT"
    u8 CpuCodeCacheBiosFlag;            // "DICSH"
    emu::CCpuDevice* X86CurrentCpu;
    // "CTAB": per opcode {register form, memory form} cycles; "ETAB".
    u16 X86CycleTable[2048];
    // Added for a 32-bit and a 64-bit DIV or IDIV; not saved.
    u8 X86DivideExtraCycles[2];
    u8 X86EaCycles[3];
    u64 X86TscAccumulator;  // "TSCV"
    u64 X86TscReference;    // "TSCL"

    // -- code cache (interpret-only until the translator exists)
    // The chain a link across pages enters (JitLinkAcrossPages, JitLinkMiss).
    CodeCacheHandler JitLinkHandler;
    // What the link table's slots are compared with (JitRefreshLinkStamp):
    // a count above bit 33 advanced when the TLB epoch or the code cache
    // epoch moved, under it what CS adds.
    u64 JitLinkStamp;
    // What a slot is compared with instead when its code page's translation
    // was global: advanced as JitLinkStamp but by X86TlbGlobalEpoch in place
    // of the TLB epoch (bit 63 set, which JitLinkStamp never has). The
    // linear pages of the slots filled under it, lowest and highest (the
    // low one above the high one while there are none).
    u64 JitGlobalLinkStamp;
    u64 JitGlobalLinkLow;
    u64 JitGlobalLinkHigh;
    // Advanced by the events of X86TlbEpoch that may drop a global
    // translation: not by CR3 loads, INVPCID that keeps global ones, nor
    // INVLPG of a page outside JitGlobalLinkLow..JitGlobalLinkHigh.
    u64 X86TlbGlobalEpoch;
    // The budget a link leaves after charging the chain it ends.
    i32 JitLinkBudget;
    // A direct link's slow path: the end of the link's patched JE and the
    // position of the chain it goes to.
    u64 JitLinkSite;
    u32 JitLinkTarget;
    // A site link's slow path: its slot's number plus one (0: the table
    // slot of the address is filled).
    u32 JitLinkSiteSlot;
    // Every record's entries in one array, record by record.
    CodeCacheEntry* JitAllEntries;
    // Advanced whenever a chain of the record loses its code or the record
    // is bound, reset or dropped: a direct link holds while the record's
    // generation is the one it was made under.
    u32 JitRecordGeneration[kJitLinkedRecords];
    CodePageRecord** JitPageTable;
    u32 JitPageTableSlots;
    u64 JitDirectLimit;
    u32 JitCodePageLimit;
    u64 JitPageMask;
    u32 JitRecordCount;
    u32 JitPageSizeKb;
    u64 JitRecordCodeSize;
    CodePageRecord* JitRecords;
    u16 JitNextDirectRecord;
    u16 JitNextHighRecord;
    u16 JitLastAssignedRecord;
    u8 JitExitFlag;
    u8 JitInterpretModifiedOnly;
    u8 JitActive;
    // Set while the translator has one instruction interpreted: the
    // interpreters record the instruction's flag class in its entry.
    u8 JitFlagClassRecording;
    // Decided once at CPU start: the translator may build chains. While 0
    // every entry is interpreted.
    u8 JitTranslatorOn;
    // Set while a stub has an instruction interpreted.
    u8 JitStubInterpreting;
    // While a bracketed call of an instruction inside a block runs: the
    // cycles of the block's instructions behind it, given back when a
    // fault leaves them unrun.
    u32 JitExitRest;
    // While generated code runs a memory routine with no test behind it, 1
    // plus the cycles of its instruction (0: none): what could need the
    // chain stopped behind the instruction (a device, a store into the
    // running chain's code) stops it before the access instead, as a fault
    // would, with nothing of the access done and the instruction's cycles
    // given back (X86CheckedAccessStops).
    u32 JitCheckedAccess;
    // Set by a block whose instructions the budget left does not cover:
    // the runner interprets the instructions up to the chain's end itself,
    // so the slice ends where the interpreter ends it.
    u8 JitInterpretTail;
    // 1 while the runner's quiet loop (IF clear, the leave flag set for a
    // request that waits for IF) runs an entry with the flag cleared, so
    // that generated code runs on without its event exits; whatever reads
    // the flag reads both (CpuLeaveRequested), and the runner sets the flag
    // again when the entry returns.
    u8 JitLeaveParked;
    // Set by that stop: the runner interprets the instruction, and the
    // chains of its record test behind their calls once translated again.
    u8 JitCheckedStop;
    // The linear code pages (>> 12) chains' entries touched under TLB epoch
    // JitTouchedTlbEpoch, each at its slot (the page's low bits; ~0:
    // none): a chain entered on one of them while the epoch holds skips
    // the touch (the translation stands since the walk that marked it).
    u64 JitTouchedCodePages[kJitTouchedPages];
    JitCrossPageCheck JitCrossPageChecks[kJitCrossPageChecks];
    // What a chain asks JitCheckCrossPage to check: the next linear page,
    // the physical page it expects there, and the check it took.
    struct {
        u64 next;
        u64 physical;
        u32 index;
    } JitCrossPageAsk;
    // The return placeholder an abort turned into RET; the runner puts the
    // NOP back before the chain runs again.
    u8* JitPatchedExitByte;
    // The chain the builder is building, and its first host byte.
    CodeCacheEntry* JitChainHead;
    u8* JitChainCodeStart;

    // -- translator run-time cells: operands and results of the routines
    // that generated code calls (not saved; nothing lives here between
    // guest instructions)
    void* JitHelperArgPtr;    // the qword changed in place, or JitProductBuffer
    void* JitHelperArg2Ptr;   // the count byte, or the first factor
    void* JitHelperArg3Ptr;   // the second factor
    void* JitHelperFlagsPtr;  // the flags word the routine updates
    alignas(8) u8 JitProductBuffer[16];  // a 64 x 64 product, low qword first
    u64 JitFlagsScratch;   // a flags word for templates working on a copy
    u64 JitScratchQword;   // the count 1 of the by-one rotates and shifts
    // Where the inline read half of a 64-bit read-modify-write found its
    // operand, for the write half; null: the write half calls its routine.
    u8* JitRmwHost;
    i32 X86LiveDispValue;  // a displacement read from guest code at run time
    // What a routine of a group instruction charges when it completes: the
    // part of the instruction's cycles a fault does not charge.
    i32 JitCompletionCycles;

    // -- model identity (filled by the models)
    X86FeatureWordsBlock X86FeatureWords;
    u64 X86PhysAddrReservedMask;

    // -- x87, MMX, vectors
    X86FpuImage X86GuestFpuImage;
    u8 X86FpuExtraArea[128];  // "FPST"
    u8 X86HostFpuLive;
    u8 X86MmxActive;  // "MMXA"
    u8 JitFpuLoaded;
    // The exception masks (control word bits 0-5) the guest's last FLDCW
    // left clear: the image and the host unit hold them set, the guest
    // reads its own word back (FNSTCW, FNSTENV, FNSAVE, FXSAVE). Image
    // loads and FNINIT clear it.
    u8 X87ControlUnmasked;
    alignas(64) u8 X86VectorFile[kVectorFileBytes];
    u32 X86Mxcsr;

    // -- extended state, VMX, MSRs
    u64 X86Xcr0;             // "EXCTR0"
    u64 X86XinuseVector;     // "XINS"
    u64 X86XmodifiedVector;  // "XMOD"
    u8 X86VmxOperation;      // set by VMXON
    u64 X86VmxonPointer;
    u64 X86CurrentVmcs;
    X86MsrGroups X86Msr;
};
static_assert(std::is_standard_layout_v<X86CpuState>);

extern X86CpuState g_x86;

#define X86_STATE_ALIAS(name) inline constexpr auto& name = g_x86.name

X86_STATE_ALIAS(X86Gpr);
X86_STATE_ALIAS(X86Rip);
X86_STATE_ALIAS(X86Rflags);
X86_STATE_ALIAS(JitCodePos);
X86_STATE_ALIAS(CpuCycleBudget);
X86_STATE_ALIAS(JitCurEntry);
X86_STATE_ALIAS(JitExitInfo);
X86_STATE_ALIAS(CpuLeaveBlockFlag);
X86_STATE_ALIAS(JitBlockMayContinue);
X86_STATE_ALIAS(JitTranslating);
X86_STATE_ALIAS(JitBracketedCallRan);
X86_STATE_ALIAS(JitEntryTlbEpoch);
X86_STATE_ALIAS(X86TlbEpoch);
X86_STATE_ALIAS(X86TlbGlobalEpoch);
X86_STATE_ALIAS(X86Cpl);
X86_STATE_ALIAS(X86PreviousCpl);
X86_STATE_ALIAS(X86CpuMode);
X86_STATE_ALIAS(X86LongSubMode);
X86_STATE_ALIAS(X86PagingOn);
X86_STATE_ALIAS(X86PaePaging);
X86_STATE_ALIAS(X86SmmActive);
X86_STATE_ALIAS(X86AlignmentCheckActive);
X86_STATE_ALIAS(X86FpuTrapFlag);
X86_STATE_ALIAS(X86WaitTrapFlag);
X86_STATE_ALIAS(X86DirectionStep);
X86_STATE_ALIAS(X86OperandSizePrefix);
X86_STATE_ALIAS(X86RexB);
X86_STATE_ALIAS(X86RexX);
X86_STATE_ALIAS(X86RexR);
X86_STATE_ALIAS(X86PrefixFlags);
X86_STATE_ALIAS(X86DecoderBusy);
X86_STATE_ALIAS(X86InsnStores);
X86_STATE_ALIAS(X86AddressSize);
X86_STATE_ALIAS(X86StackAddressSize);
X86_STATE_ALIAS(JitTouchedTlbEpoch);
X86_STATE_ALIAS(X86JumpTarget);
X86_STATE_ALIAS(JitCurPage);
X86_STATE_ALIAS(JitPageEntries);
X86_STATE_ALIAS(X86CurrentCodeSize);
X86_STATE_ALIAS(X86CurrentOperandSize);
X86_STATE_ALIAS(X86RipMask);
X86_STATE_ALIAS(X86EflagsMask);
X86_STATE_ALIAS(X86LongModeEntered);
X86_STATE_ALIAS(X86Cr0);
X86_STATE_ALIAS(X86Cr2);
X86_STATE_ALIAS(X86Cr3);
X86_STATE_ALIAS(X86Cr4);
X86_STATE_ALIAS(X86Cr8);
X86_STATE_ALIAS(X86Dr);
X86_STATE_ALIAS(X86Tr6);
X86_STATE_ALIAS(X86Tr7);
X86_STATE_ALIAS(X86GdtrLimit);
X86_STATE_ALIAS(X86GdtrBase);
X86_STATE_ALIAS(X86IdtrLimit);
X86_STATE_ALIAS(X86IdtrBase);
X86_STATE_ALIAS(X86SegEs);
X86_STATE_ALIAS(X86SegCs);
X86_STATE_ALIAS(X86SegSs);
X86_STATE_ALIAS(X86SegDs);
X86_STATE_ALIAS(X86SegFs);
X86_STATE_ALIAS(X86SegGs);
X86_STATE_ALIAS(X86Ldtr);
X86_STATE_ALIAS(X86Tr);
X86_STATE_ALIAS(X86NullSegment);
X86_STATE_ALIAS(X86SegmentTable);
X86_STATE_ALIAS(X86SegmentByNumber);
X86_STATE_ALIAS(X86DefaultDataSegment);
X86_STATE_ALIAS(X86DefaultStackSegment);
X86_STATE_ALIAS(X86DefaultSegmentTable);
X86_STATE_ALIAS(X86RegisterTable);
X86_STATE_ALIAS(X86ByteRegisterTable);
X86_STATE_ALIAS(X86ByteRegisterTableRex);
X86_STATE_ALIAS(X86CurrentByteRegisterTable);
X86_STATE_ALIAS(X86ControlRegisterTable);
X86_STATE_ALIAS(X86DebugRegisterTable);
X86_STATE_ALIAS(X86PendingExceptionStack);
X86_STATE_ALIAS(X86Executing);
X86_STATE_ALIAS(X86Interpreting);
X86_STATE_ALIAS(X86InstructionAborted);
X86_STATE_ALIAS(X86HostAbortRequest);
X86_STATE_ALIAS(X86RestartPc);
X86_STATE_ALIAS(X86PendingStopLevel);
X86_STATE_ALIAS(X86InterruptShadow);
X86_STATE_ALIAS(X86InterruptHoldOff);
X86_STATE_ALIAS(X86TrapPending);
X86_STATE_ALIAS(X86DisketteRedirect);
X86_STATE_ALIAS(X86ResetOnFailedDelivery);
X86_STATE_ALIAS(X86HaltRepeatCount);
X86_STATE_ALIAS(X86BackwardRepMovsdSeen);
X86_STATE_ALIAS(X86DosModeFlag);
X86_STATE_ALIAS(X86MachineFlag2);
X86_STATE_ALIAS(X86MachineFlag3);
X86_STATE_ALIAS(X86OneElementMode);
X86_STATE_ALIAS(X86Halted);
X86_STATE_ALIAS(X86RelaxedMode);
X86_STATE_ALIAS(X86InterruptReturnValue);
X86_STATE_ALIAS(X86LegacyTlb);
X86_STATE_ALIAS(X86PaeTlb);
X86_STATE_ALIAS(X86LegacyTlbGeneration);
X86_STATE_ALIAS(X86PaeTlbGeneration);
X86_STATE_ALIAS(X86LegacyTlbGlobalGeneration);
X86_STATE_ALIAS(X86PaeTlbGlobalGeneration);
X86_STATE_ALIAS(X86PaeTlbLastCount);
X86_STATE_ALIAS(X86PaeTlbFloor);
X86_STATE_ALIAS(X86TlbLargeBase);
X86_STATE_ALIAS(X86TlbLargeMask);
X86_STATE_ALIAS(X86PcidGeneration);
X86_STATE_ALIAS(X86PageTlbTagBits);
X86_STATE_ALIAS(X86Pdpte);
X86_STATE_ALIAS(X86PdpteBase);
X86_STATE_ALIAS(X86LinearPageCache);
X86_STATE_ALIAS(X86LinearPageHot);
X86_STATE_ALIAS(X86LinearPageCacheGeneration);
X86_STATE_ALIAS(X86RmwPageCache);
X86_STATE_ALIAS(X86StackReadCache);
X86_STATE_ALIAS(X86StackWriteCache);
X86_STATE_ALIAS(X86CodePageCache);
X86_STATE_ALIAS(SegmentPageTable);
X86_STATE_ALIAS(SegmentPagePool);
X86_STATE_ALIAS(SegmentPageCursor);
X86_STATE_ALIAS(X86RmwTarget);
X86_STATE_ALIAS(X86Operand);
X86_STATE_ALIAS(X86HelperDest);
X86_STATE_ALIAS(X86HelperSource);
X86_STATE_ALIAS(X86DestOperand);
X86_STATE_ALIAS(X86SourceOperand);
X86_STATE_ALIAS(X86OperandPtr);
X86_STATE_ALIAS(X86Operand2Ptr);
X86_STATE_ALIAS(X86FlagsPtr);
X86_STATE_ALIAS(X86ImmediateBuffer);
X86_STATE_ALIAS(X86ConditionResult);
X86_STATE_ALIAS(X86JumpNear32Continuation);
X86_STATE_ALIAS(X86JumpNear16Continuation);
X86_STATE_ALIAS(retNearWord);
X86_STATE_ALIAS(retNearDword);
X86_STATE_ALIAS(X86HandlerImmediate);
X86_STATE_ALIAS(X86StackReadWordAt);
X86_STATE_ALIAS(X86StackReadDwordAt);
X86_STATE_ALIAS(X86StackReadQwordAt);
X86_STATE_ALIAS(X86StackWriteWordAt);
X86_STATE_ALIAS(X86StackWriteDwordAt);
X86_STATE_ALIAS(X86StackWriteQwordAt);
X86_STATE_ALIAS(X86MemoryMapView);
X86_STATE_ALIAS(CpuVideoWindow);
X86_STATE_ALIAS(CpuVideoBuffers);
X86_STATE_ALIAS(CpuMemoryHookA);
X86_STATE_ALIAS(CpuMemoryHookB);
X86_STATE_ALIAS(CpuMemoryHookContext);
X86_STATE_ALIAS(CpuMemoryMap);
X86_STATE_ALIAS(CpuFrequency);
X86_STATE_ALIAS(CpuBaseCycles);
X86_STATE_ALIAS(CpuScaledFrequency);
X86_STATE_ALIAS(CpuRebaseCycles);
X86_STATE_ALIAS(CpuRebaseScaledCycles);
X86_STATE_ALIAS(CpuScaleRatio);
X86_STATE_ALIAS(CpuScaledFrequencyFlag);
X86_STATE_ALIAS(CpuSliceTotal);
X86_STATE_ALIAS(CpuExtraCycles);
X86_STATE_ALIAS(CpuAuxCycles);
X86_STATE_ALIAS(CpuTimeBaseFrequency);
X86_STATE_ALIAS(CpuModelClockMode);
X86_STATE_ALIAS(CpuModelCode);
X86_STATE_ALIAS(CpuInterruptAllowFlag);
X86_STATE_ALIAS(CpuInterruptId);
X86_STATE_ALIAS(CpuEventsStarted);
X86_STATE_ALIAS(CpuCodeCacheBiosFlag);
X86_STATE_ALIAS(X86CurrentCpu);
X86_STATE_ALIAS(X86CycleTable);
X86_STATE_ALIAS(X86DivideExtraCycles);
X86_STATE_ALIAS(X86EaCycles);
X86_STATE_ALIAS(X86TscAccumulator);
X86_STATE_ALIAS(X86TscReference);
X86_STATE_ALIAS(JitLinkHandler);
X86_STATE_ALIAS(JitPageTable);
X86_STATE_ALIAS(JitPageTableSlots);
X86_STATE_ALIAS(JitDirectLimit);
X86_STATE_ALIAS(JitCodePageLimit);
X86_STATE_ALIAS(JitPageMask);
X86_STATE_ALIAS(JitRecordCount);
X86_STATE_ALIAS(JitPageSizeKb);
X86_STATE_ALIAS(JitRecordCodeSize);
X86_STATE_ALIAS(JitRecords);
X86_STATE_ALIAS(JitNextDirectRecord);
X86_STATE_ALIAS(JitNextHighRecord);
X86_STATE_ALIAS(JitLastAssignedRecord);
X86_STATE_ALIAS(JitExitFlag);
X86_STATE_ALIAS(JitInterpretModifiedOnly);
X86_STATE_ALIAS(JitActive);
X86_STATE_ALIAS(JitFlagClassRecording);
X86_STATE_ALIAS(JitTranslatorOn);
X86_STATE_ALIAS(JitStubInterpreting);
X86_STATE_ALIAS(JitExitRest);
X86_STATE_ALIAS(JitInterpretTail);
X86_STATE_ALIAS(JitLeaveParked);
X86_STATE_ALIAS(JitCheckedAccess);
X86_STATE_ALIAS(JitCheckedStop);
X86_STATE_ALIAS(JitTouchedCodePages);
X86_STATE_ALIAS(JitCrossPageChecks);
X86_STATE_ALIAS(JitCrossPageAsk);
X86_STATE_ALIAS(JitPatchedExitByte);
X86_STATE_ALIAS(JitChainHead);
X86_STATE_ALIAS(JitChainCodeStart);
X86_STATE_ALIAS(JitLinkStamp);
X86_STATE_ALIAS(JitGlobalLinkStamp);
X86_STATE_ALIAS(JitGlobalLinkLow);
X86_STATE_ALIAS(JitGlobalLinkHigh);
X86_STATE_ALIAS(JitLinkBudget);
X86_STATE_ALIAS(JitLinkSite);
X86_STATE_ALIAS(JitLinkTarget);
X86_STATE_ALIAS(JitLinkSiteSlot);
X86_STATE_ALIAS(JitAllEntries);
X86_STATE_ALIAS(JitRecordGeneration);
X86_STATE_ALIAS(JitLinkTable);
X86_STATE_ALIAS(JitSiteSlots);
X86_STATE_ALIAS(JitLinkPages);
X86_STATE_ALIAS(JitHelperArgPtr);
X86_STATE_ALIAS(JitHelperArg2Ptr);
X86_STATE_ALIAS(JitHelperArg3Ptr);
X86_STATE_ALIAS(JitHelperFlagsPtr);
X86_STATE_ALIAS(JitProductBuffer);
X86_STATE_ALIAS(JitFlagsScratch);
X86_STATE_ALIAS(JitScratchQword);
X86_STATE_ALIAS(X86LiveDispValue);
X86_STATE_ALIAS(X86FeatureWords);
X86_STATE_ALIAS(X86PhysAddrReservedMask);
X86_STATE_ALIAS(X86GuestFpuImage);
X86_STATE_ALIAS(X86FpuExtraArea);
X86_STATE_ALIAS(X86HostFpuLive);
X86_STATE_ALIAS(X86MmxActive);
X86_STATE_ALIAS(JitFpuLoaded);
X86_STATE_ALIAS(X87ControlUnmasked);
X86_STATE_ALIAS(X86VectorFile);
X86_STATE_ALIAS(X86Mxcsr);
X86_STATE_ALIAS(X86Xcr0);
X86_STATE_ALIAS(X86XinuseVector);
X86_STATE_ALIAS(X86XmodifiedVector);
X86_STATE_ALIAS(X86VmxOperation);
X86_STATE_ALIAS(X86VmxonPointer);
X86_STATE_ALIAS(X86CurrentVmcs);
X86_STATE_ALIAS(X86Msr);

#undef X86_STATE_ALIAS

// Register numbers of the general registers.
inline constexpr int kRegRax = 0, kRegRcx = 1, kRegRdx = 2, kRegRbx = 3, kRegRsp = 4, kRegRbp = 5, kRegRsi = 6,
                     kRegRdi = 7;
// The 128-byte scratch operand buffers after the vector registers.
inline u8* X86GetVecScratch1() { return g_x86.X86VectorFile + kVectorRegisterCount * kVectorRegisterBytes; }
inline u8* X86GetVecScratch2() { return X86GetVecScratch1() + kVectorScratchBytes; }
inline u32* X86GetMxcsrCell() { return &g_x86.X86Mxcsr; }
// The leave flag as the runner stands for it: set, or parked by its quiet
// loop while an entry runs (JitLeaveParked).
inline bool CpuLeaveRequested() {
    return CpuLeaveBlockFlag.load(std::memory_order_relaxed) != 0 || JitLeaveParked != 0;
}
