// The one-byte interpreter: the decode state of the current instruction,
// the exits every opcode body ends in, the rows through which bodies enter
// the dispatch tables, the ModRM group frame and the operand steps the
// bodies share.
//
// One instruction: the prologue resets the decode state, the prefix loop
// fetches bytes and dispatches each one through the table of the code's
// mode (legacy or 64-bit) at index size code | byte; prefix handlers go on
// to the next byte, every other handler ends the instruction in one exit.
// The exit charges CycleTable[opcode * 2 + memOperandFlag] + extraCycles.
//
// Where the state lives (state.h): PrefixFlags X86PrefixFlags; REX.R/X/B
// X86RexR/X86RexX/X86RexB (0 or 8); OperandSizeOverride
// X86OperandSizePrefix (0, 1 REX.W, -1 66h); OperandSize
// X86CurrentOperandSize, AddressSize X86AddressSize, CodeSize
// X86CurrentCodeSize, StackSize X86StackAddressSize (0 16-bit, -1 32-bit,
// 1 64-bit); DataSegment X86DefaultDataSegment, StackRelSegment
// X86DefaultStackSegment; ByteRegisterTable X86CurrentByteRegisterTable;
// SingleStepPending X86TrapPending; InstructionStart X86RestartPc;
// Executing X86Interpreting; the r/m operand in X86Operand (rmPointer,
// memOperandFlag, segment, offset, linear, value); the source operand
// pointer X86SourceOperand; immediates in X86ImmediateBuffer.
//
// Adding bodies. A body file declares its handlers and one fragment of
// rows in its header:
//     inline constexpr X86OpcodeRow kAluRows[] = {
//         {0x00, 0x00, kAllThirds, kAllModes, kFlagClass1, kRowLockable, AddEbGb, "ADD Eb,Gb"},
//         ...};
//     inline constexpr X86GroupRow kShiftRows[] = {
//         {4, 4, 7, kAllThirds, 0, ShlEb, "SHL Eb,1"}, ...};
// and lists the fragment in cpu/interp/frame/fragments.h. The tables are built
// at compile time: every slot no row names raises #UD, and a slot named
// twice stops the build.
#pragma once

#include <cstring>
#include <span>
#include <type_traits>

#include "cpu/access/access.h"
#include "cpu/core/caches.h"
#include "cpu/core/exceptions.h"
#include "cpu/core/state.h"
#include "cpu/paging/paging.h"
#include "foundation/types.h"

// ---- decode state ----------------------------------------------------------

// Bits of X86PrefixFlags.
inline constexpr u8 kPrefix66 = 0x01, kPrefix67 = 0x02, kPrefixF2 = 0x04, kPrefixF3 = 0x08, kPrefixLock = 0x10,
                    kPrefixRex = 0x20;

// Size codes: the operand size as the high bits of the dispatch index.
inline constexpr u32 kSizeCode16 = 0x000, kSizeCode32 = 0x100, kSizeCode64 = 0x200;

// The longest instruction the processor decodes; a longer one is #GP(0).
inline constexpr u32 kMaxInstructionLength = 15;

// What the frame knows of the instruction besides the global decode state;
// bodies read it and add to extraCycles.
struct X86Insn {
    u32 sizeCode;     // kSizeCode16/32/64
    u32 extraCycles;  // charged at the exit with the opcode's entry
    u8 opcode;        // the byte the prefix loop fetched last
    i8 sizeByPrefix;  // operand size set by 66h (1) or REX.W (-1); 0 none
    i8 repState;      // 0 none, -1 F3, 1 F2 (the later wins)
    bool repSeen;     // an F2 or F3 was seen
    bool rexJustSeen;  // the byte before this one was a REX in force
    bool addressOverrideSeen;
    bool segmentOverrideSeen;
    bool opcodeFetched;  // at least one byte was fetched
};

// The exits.
enum class X86Exit : u8 {
    Normal,             // E1: charge, single-step trap, tail
    Abort,              // E2: a fault is queued; charge only when aborted with one pending
    InvalidOpcode,      // E3: #UD, then E2
    NextPrefix,         // E4: fetch the next byte (prefix handlers only)
    GeneralProtection,  // E5: #GP(0), then E2
    AlternateColumn,    // E6: memOperandFlag = 1, then E1
};

using X86OpcodeBody = X86Exit (*)(X86Insn& insn);

// ---- dispatch rows ---------------------------------------------------------

// Operand sizes (thirds of the table) and code modes a row serves. Legacy
// is real, protected, virtual-8086 and compatibility mode; the legacy
// 64-bit third is reached only by nothing (REX exists only in 64-bit code).
inline constexpr u8 kThird16 = 1, kThird32 = 2, kThird64 = 4, kAllThirds = 7;
inline constexpr u8 kModeLegacy = 1, kModeLong = 2, kAllModes = 3;

// Flag classes, as written into bits 13-15 of an entry's flag word.
inline constexpr u16 kFlagClassNone = 0x0000;           // reads flags or unclassified
inline constexpr u16 kFlagClassWritesAll = 0x2000;      // 1: writes all six, reads none
inline constexpr u16 kFlagClassReadsCarry = 0x4000;     // 2: reads CF, writes all six
inline constexpr u16 kFlagClassAllButCarry = 0x6000;    // 3: writes all but CF
inline constexpr u16 kFlagClassWritesAllStores = 0x8000;  // 4: writes all six and guest memory or a port
inline constexpr u16 kFlagClassCarryOverflow = 0xA000;  // 5: writes CF and OF only
inline constexpr u16 kFlagClassNoFlags = 0xE000;        // 7: neither reads nor writes them

// Row attributes. Without kRowLockable the frame refuses a LOCK prefix
// with #UD before the body runs; with it the body applies the LOCK rule.
inline constexpr u8 kRowLockable = 0x01;

struct X86OpcodeRow {
    u8 first, last;  // opcode range
    u8 thirds;       // kThird* bits
    u8 modes;        // kMode* bits
    // Recorded before the body runs (while recording); bodies whose class
    // depends on more than the opcode record their own.
    u16 flagClass;
    u8 attributes;
    X86OpcodeBody body;
    const char* mnemonic;
};

// ---- the one-byte interpreter ----------------------------------------------

// Interprets the instruction at CS:RIP; the cycles are charged against
// CpuCycleBudget. The body of CX86CpuCore::ExecuteInstruction.
void X86InterpretInstruction();

// The table slot of index (size code | opcode) in a mode; tests and the
// disassembler read the rows through these.
X86OpcodeBody X86OneByteBody(bool longMode, u32 index);
const X86OpcodeRow* X86OneByteRow(bool longMode, u32 index);

// The instruction's fetch window: the code-page cache's granule as the
// prologue found it, keyed by RIP (the offset outside 64-bit code), so
// that a fetch inside it is a bounds test and a copy. The cache's own
// tests (generic accessors forced, CS page-cache kind, host granule, key
// kind, generation) are made once when the window opens: at the start of
// an instruction and after a fetch that missed it. Bytes fetched through it
// are added to the entry's length when the instruction ends. Closed, no key
// falls inside it. The last window opened is kept: while the code-page
// cache has neither been filled nor emptied since (its epoch), CS keeps its
// generation and the code size its kind, the next instruction opens that
// window again without the cache's tests.
struct X86CodeWindow {
    // The granule's first byte; closing keeps it, so that it is also the
    // host of the last window opened.
    const u8* host = nullptr;
    u64 base = 0x800;          // the key of that byte
    u32 fastBytes = 0;         // fetched through the window
    // Apart from base, so that closing is two plain stores.
    u64 keyMask = 0;           // RIP bits that make the key
    // The last window opened; keptKeyMask 0: none.
    u64 keptBase = 0x800;
    u64 keptKeyMask = 0;
    u32 keptEpoch = 0;
    u32 keptCsGeneration = 0;
};
inline X86CodeWindow X86CodeFetchWindow;

inline void X86CloseCodeWindow() {
    X86CodeFetchWindow.base = 0x800;
    X86CodeFetchWindow.keyMask = 0;
}

// Opens the window on the code-page cache when it holds the granule of
// RIP; else closes it.
inline void X86OpenCodeWindow() {
    X86CodeWindow& w = X86CodeFetchWindow;
    const bool code64 = g_x86.X86LongSubMode > 0;
    const u64 keyMask = code64 ? ~0ull : 0xFFFFFFFFull;
    if (w.keptKeyMask == keyMask && w.keptEpoch == X86CodePageCacheEpoch &&
        w.keptCsGeneration == g_x86.X86SegCs.Generation && !X86ForceGenericAccessors &&
        g_x86.X86SegCs.PageCacheKind != 0) {
        // A RIP outside the kept granule misses it on the first fetch,
        // as it would have missed the cache.
        w.base = w.keptBase;
        w.keyMask = keyMask;
        return;
    }
    const X86OneEntryPageCache& cache = g_x86.X86CodePageCache;
    const u64 key = g_x86.X86Rip & keyMask;
    if (X86ForceGenericAccessors || g_x86.X86SegCs.PageCacheKind == 0 || !cache.host ||
        !X86OneEntryHit(cache, code64 ? kPageKeyLinear : kPageKeyOffset, key, 1, g_x86.X86SegCs.Generation)) {
        X86CloseCodeWindow();
        w.keptKeyMask = 0;
        return;
    }
    w.host = cache.host;
    w.base = w.keptBase = cache.tag;
    w.keyMask = w.keptKeyMask = keyMask;
    w.keptEpoch = X86CodePageCacheEpoch;
    w.keptCsGeneration = g_x86.X86SegCs.Generation;
}

// n bytes at RIP from the window. false: the fetch takes its own path.
template <u32 N>
inline bool X86FetchCodeCached(void* value) {
    X86CodeWindow& w = X86CodeFetchWindow;
    const u64 k = (g_x86.X86Rip & w.keyMask) - w.base;
    if (k > 0x400 - N) [[unlikely]]
        return false;
    std::memcpy(value, w.host + k, N);
    g_x86.X86Rip = (g_x86.X86Rip + N) & g_x86.X86RipMask;
    w.fastBytes += N;
    return true;
}

// The fetch's own path, then the window reopened at the new RIP while an
// instruction is being interpreted.
template <u32 N>
bool X86FetchCodeUncached(void* value);

// Bytes of the current instruction fetched so far, prefixes included.
inline u32 X86InstructionLength() {
    if (g_x86.X86LongSubMode > 0) return static_cast<u32>(g_x86.X86Rip - g_x86.X86RestartPc);
    return static_cast<u32>(g_x86.X86Rip) - static_cast<u32>(g_x86.X86RestartPc);
}
// #GP(0) when the instruction with more bytes to come exceeds 15 bytes.
inline bool X86CheckInstructionLength(u32 moreBytes) {
    if (X86InstructionLength() + moreBytes <= kMaxInstructionLength) [[likely]]
        return true;
    X86RaiseGeneralProtection(0);
    return false;
}

// Code bytes for the bodies: the fetch, then the 15-byte limit (#GP(0)).
// The fetch's own path writes a copy, so that the caller's value need not
// live in memory.
template <u32 N, typename T>
inline bool X86FetchCodeChecked(T& value) {
    if (!X86FetchCodeCached<N>(&value)) [[unlikely]] {
        T slow;
        if (!X86FetchCodeUncached<N>(&slow)) return false;
        value = slow;
    }
    return X86CheckInstructionLength(0);
}
inline bool X86FetchCodeByte(u8& value) { return X86FetchCodeChecked<1>(value); }
inline bool X86FetchCodeWord(u16& value) { return X86FetchCodeChecked<2>(value); }
inline bool X86FetchCodeDword(u32& value) { return X86FetchCodeChecked<4>(value); }
inline bool X86FetchCodeQword(u64& value) { return X86FetchCodeChecked<8>(value); }

// Flag class of the current entry while recording: bits 13-15 become the
// class (0 clears them).
inline void X86RecordFlagClass(u16 value) {
    if (!g_x86.JitFlagClassRecording || !g_x86.JitCurEntry) return;
    u16& flags = g_x86.JitCurEntry->Flags;
    flags = static_cast<u16>((flags & 0x1FFF) | value);
}
// The instruction writes guest memory or a port: its recorded class
// becomes 4 where it is 1, else 0, so that the look-ahead stops there.
inline void X86MarkInsnStores() { g_x86.X86InsnStores = 1; }

// The pending-exception guard of the bodies that push or pop: true when an
// architectural exception (vector 0-511) is pending.
inline bool X86StackGuard() { return X86ArchitecturalExceptionPending(); }

// C4 and C5 outside 64-bit code: fetches the next byte. true when the body
// is to return exit (the VEX escape ran, or the fetch faulted); false with
// the ModRM byte of LES or LDS in modrm.
bool X86TakeVexEscape(X86Insn& insn, u8& modrm, X86Exit& exit);

// ---- delegations to the 0F-map, x87 and VEX interpreters

// 0F map: the second byte is fetched there; cycles of region 0x400 into
// *extraCycles. Only 0F 00, 0F 01 and 0F BA reach the groups 13, 15, 16.
bool X86Interpret0FMap(u32 sizeCode, u32* extraCycles, i8 sizeByPrefix, i8 repState);
// x87 escape D8-DF (the frame has checked LOCK and CR0.EM/TS).
bool X87InterpretEscape(u8 opcode, u32* extraCycles);
// VEX escape: the byte after C4/C5; threeByte 1 for C4.
bool X86InterpretVex(u8 byte, u32* extraCycles, u8 threeByte);

// ---- the ModRM group frame -------------------------------------------------

// Immediate fetchers: the immediate into X86ImmediateBuffer (sign-extended
// to the width named), X86SourceOperand at the buffer; false after a fault
// with the pointer unchanged.
using X86ImmFetcher = bool (*)();
bool X86FetchImm8Operand();
bool X86FetchImm16Operand();
bool X86FetchImm32Operand();
bool X86FetchImm8Sx16Operand();
bool X86FetchImm8Sx32Operand();

// GroupIndex = size code + 8 x group + reg field, 0-703.
inline constexpr u32 kGroupSlots = 704;

struct X86GroupCall {
    u8 modrm;
    u16 index;          // GroupIndex
    u32* extraCycles;   // the caller's counter
    X86ImmFetcher fetchImmediate;  // null when the opcode has none
    u32 immSize;        // immediate bytes after the r/m bytes
};
// true: the instruction completed. false: a fault is queued.
using X86GroupBody = bool (*)(const X86GroupCall& call);

struct X86GroupRow {
    u8 group;
    u8 regFirst, regLast;
    u8 thirds;  // kThird* bits: which size codes the body serves
    // kRowLockable: LOCK may precede a memory operand. The frame refuses
    // LOCK with #UD before the body runs on any other row, and on a
    // register operand.
    u8 attributes;
    X86GroupBody body;
    const char* mnemonic;
};

// Runs the body of ((modrm >> 3) & 7) + groupBase; #UD without one or
// for a LOCK the row does not take. Adds
// the group's cycles (region 0x200, column memOperandFlag) to
// *extraCycles, at least 1 in all, also when the instruction was aborted
// with a fault pending.
bool X86InterpretModrmGroup(u8 modrm, u16 groupBase, u32* extraCycles, X86ImmFetcher fetchImmediate, u32 immSize);
X86GroupBody X86GroupBodyAt(u32 index);
const X86GroupRow* X86GroupRowAt(u32 index);

// ---- operand steps ---------------------------------------------------------
// Widths W are in bits: 8, 16, 32 or 64.

// O1: decodes the r/m operand by mode, address size and width into
// X86Operand (the 64-bit decoders take immSize for RIP-relative
// addresses); read also reads a memory operand into X86Operand.value.
// The 15-byte limit is checked with the immediate still to come.
template <u32 W>
bool X86DecodeRmMemory(u8 modrm, u32* extraCycles, bool read, u32 immSize);
template <u32 W>
inline bool X86DecodeRm(u8 modrm, u32* extraCycles, bool read, u32 immSize) {
    if ((modrm >> 6) == 3) {
        // A register: REX.B counts in 64-bit code; a qword operand outside
        // it takes the dword view.
        const u32 n = (g_x86.X86LongSubMode > 0 ? ((modrm & 7) | g_x86.X86RexB) : (modrm & 7u)) & 15;
        X86MemOperand& op = g_x86.X86Operand;
        op.rmIsMemory = 0;
        op.memOperandFlag = 0;
        op.locationKind = 0;
        if constexpr (W == 8) op.rmPointer = g_x86.X86CurrentByteRegisterTable[n];
        else op.rmPointer = g_x86.X86RegisterTable[W == 16 ? 2 : 1][n];
        return X86CheckInstructionLength(immSize);
    }
    return X86DecodeRmMemory<W>(modrm, extraCycles, read, immSize);
}

inline bool X86RmIsMemory() { return g_x86.X86Operand.memOperandFlag != 0; }
inline void* X86RmPointer() { return g_x86.X86Operand.rmPointer; }

// Values at a register slot or operand buffer. The 32-bit store clears
// bits 32-63 (a register result); the byte and word stores keep the rest.
template <u32 W>
using X86UnsignedOf =
    std::conditional_t<W == 8, u8, std::conditional_t<W == 16, u16, std::conditional_t<W == 32, u32, u64>>>;
template <u32 W>
inline u64 X86LoadValue(const void* at) {
    X86UnsignedOf<W> v;
    std::memcpy(&v, at, sizeof(v));
    return v;
}
template <u32 W>
inline void X86StoreValue(void* at, u64 value) {
    if constexpr (W == 32) {
        const u64 v = static_cast<u32>(value);
        std::memcpy(at, &v, sizeof(v));
    } else {
        const X86UnsignedOf<W> v = static_cast<X86UnsignedOf<W>>(value);
        std::memcpy(at, &v, sizeof(v));
    }
}

// The register of a reg field (3 bits, REX.R added here): byte registers
// through the current byte table, the others the 8-byte slot.
template <u32 W>
inline void* X86RegPointer(u32 reg) {
    if constexpr (W == 8) {
        return g_x86.X86CurrentByteRegisterTable[(reg & 7) | g_x86.X86RexR];
    } else {
        return &g_x86.X86Gpr[(reg & 7) | g_x86.X86RexR];
    }
}

// The read (write) slot of a segment by width, on X86Operand: the segment
// (s, which is X86Operand.segment) and offset are in place, a read leaves
// the value in X86Operand.value, a write takes it from there. A segment
// without installed slots takes the generic form.
template <u32 W>
inline bool X86CallReadSlot(X86SegmentRegister* s) {
    X86AccessorFn fn;
    if constexpr (W == 8) fn = s->ReadByte ? s->ReadByte : MemReadByteOperand;
    else if constexpr (W == 16) fn = s->ReadWord ? s->ReadWord : MemReadWordOperand;
    else if constexpr (W == 32) fn = s->ReadDword ? s->ReadDword : MemReadDwordOperand;
    else fn = s->ReadQword ? s->ReadQword : MemReadQwordOperand;
    return fn();
}
template <u32 W>
inline bool X86CallWriteSlot(X86SegmentRegister* s) {
    X86AccessorFn fn;
    if constexpr (W == 8) fn = s->WriteByte ? s->WriteByte : MemWriteByteOperand;
    else if constexpr (W == 16) fn = s->WriteWord ? s->WriteWord : MemWriteWordOperand;
    else if constexpr (W == 32) fn = s->WriteDword ? s->WriteDword : MemWriteDwordOperand;
    else fn = s->WriteQword ? s->WriteQword : MemWriteQwordOperand;
    return fn();
}

// O2: the read half of a read-modify-write operand (memory only), into
// X86Operand.value.
template <u32 W>
bool X86ReadRmwMemory();
template <u32 W>
inline bool X86ReadRmwOperand() {
    return !X86RmIsMemory() || X86ReadRmwMemory<W>();
}
// Read-only qword operands decoded with read false (memory only).
bool X86ReadQwordOperand();
// O3: the result at rmPointer.
template <u32 W>
inline void X86StoreRm(u64 value) {
    X86StoreValue<W>(X86RmPointer(), value);
}
template <u32 W>
inline u64 X86RmValue() {
    return X86LoadValue<W>(X86RmPointer());
}
// O4: the write half of a read-modify-write memory operand, with the value
// now at rmPointer; a register operand needs nothing.
template <u32 W>
bool X86WriteBackMemory();
template <u32 W>
inline bool X86WriteBackRm() {
    return !X86RmIsMemory() || X86WriteBackMemory<W>();
}
// A plain write of value to the r/m operand (register or memory).
template <u32 W>
bool X86WriteRm(u64 value);

// L: read-modify-write bodies of the one-byte and 0F maps after O1 and O2
// (LOCK with a register operand); false after #UD. The group rows say it
// by their attribute instead.
inline bool X86LockRuleRmw() {
    if (!(g_x86.X86PrefixFlags & kPrefixLock) || X86RmIsMemory()) [[likely]]
        return true;
    X86RaiseInvalidOpcode();
    return false;
}

// F: the computed flags into the low 16 bits of RFLAGS; keep names the
// bits that stay (0xF72A ALU, 0xF72B INC/DEC, 0xF73A shifts, 0xF7FE rotates).
inline void X86StoreFlags(u32 computed, u16 keep) {
    const u64 low = (g_x86.X86Rflags & keep) | (computed & static_cast<u16>(~keep));
    g_x86.X86Rflags = (g_x86.X86Rflags & ~0xFFFFull) | (low & 0xFFFF);
}

// ---- the runner -------------------------------------------------------------

// Delivers the pending exception (the newest entry); a delivery that
// fails takes the fault it raised by the double-fault rules, up to
// shutdown. The block-exit pseudo-vector delivers nothing: the entry of
// RIP is interpreted next.
void JitDeliverPendingException();

// ---- cycles -------------------------------------------------------------------

// The built-in "CTAB" and the divide extras (16 for 32-bit, 35 for 64-bit
// DIV and IDIV).
void X86LoadBuiltinCycleTable();

// The cycles of the SSE forms of 0F 10-6D beside "CTAB": one pair per form,
// the register byte for a register r/m operand, the memory byte for memory.
struct X86SimdCyclePair {
    u8 reg, mem;
};
inline constexpr u32 kSimdFormPairs = 129;
extern const X86SimdCyclePair X86SimdFormCycles[kSimdFormPairs];
