// Paging: the page walks that fill the TLB sets, the translation helpers
// built on them, the CR3 and PDPTE loads, instruction fetch at CS:RIP, the
// code-address translators of the runner, the 64-bit linear accessors with
// the linear-page cache, the 64-bit stack and string-copy steps, the
// implicit supervisor accesses and the fault-free probes of the debugger.
//
// Conventions. A 64-bit address or value is one u64. Every walk and every
// accessor returns false after it queued a fault (through the raisers of
// exceptions.h), with its outputs, guest memory and the stack pointer
// unchanged; the caller unwinds to the instruction boundary. The quiet forms
// (raiseFaults false, the translators, the probes) queue nothing and leave
// CR2, the TLB generations and the paging structures alone.
//
// Walk protocol: the caller passes a copy of the linear address and the
// entry of its set at X86TlbSlot(linear). On true the copy holds the
// physical address and the entry is filled for the current CPL and
// generation; on false the entry's tag is all ones and the copy unchanged.
// Accessed and Dirty bits are written, straight into the RAM block, only
// after every level passed. Paging structures must lie in RAM below 4 GB:
// a table outside gives #GP(0) (the quiet walks just fail).
#pragma once

#include "cpu/core/state.h"
#include "foundation/types.h"

// ---- page walks: legacy TLB (32-bit paging)
bool PageWalkLegacyRead(u32& address, X86TlbEntryLegacy& entry);
bool PageWalkLegacyFetch(u32& address, X86TlbEntryLegacy& entry);
bool PageWalkLegacyWrite(u32& address, X86TlbEntryLegacy& entry);
// Demands write permission already for the read half.
bool PageWalkLegacyRmw(u32& address, X86TlbEntryLegacy& entry);
// Supervisor walks: no U/S or R/W test, tag without the CPL.
bool PageWalkLegacySystemRead(u32& address, X86TlbEntryLegacy& entry, bool raiseFaults);
bool PageWalkLegacySystemWrite(u32& address, X86TlbEntryLegacy& entry, bool raiseFaults);
// The runner's walk for set 6: U/S at CPL 3, no fault, no Accessed bit.
bool PageWalkLegacyTranslate(u32& address, X86TlbEntryLegacy& entry);

// ---- page walks: PAE TLB (32-bit paging with PSE-36, PAE, 4- and 5-level)
bool PageWalkPaeRead(u64& address, X86TlbEntryPae& entry, bool fetch);
bool PageWalkPaeFetch(u64& address, X86TlbEntryPae& entry);
bool PageWalkPaeWrite(u64& address, X86TlbEntryPae& entry);
bool PageWalkPaeRmw(u64& address, X86TlbEntryPae& entry);
bool PageWalkPaeSystemRead(u64& address, X86TlbEntryPae& entry, bool raiseFaults);
bool PageWalkPaeSystemWrite(u64& address, X86TlbEntryPae& entry, bool raiseFaults);
// Fails on bit 63 at any level whatever EFER.NXE says.
bool PageWalkPaeTranslate(u64& address, X86TlbEntryPae& entry);

// ---- translation through one TLB set (kTlbRead ... kTlbTranslate)
// Looks the set up and walks on a miss with the set's walk. raiseFaults
// matters for the supervisor sets only; set 6 never faults.
bool PageTranslateLegacy(u32 linear, u32 set, u32& physical, bool raiseFaults = true);
bool PageTranslatePae(u64 linear, u32 set, u64& physical, bool raiseFaults = true);
// By the paging state: PAE TLB with high half 0, legacy TLB, or the A20
// mask with paging off.
bool PageTranslate(u32 linear, u32 set, u64& physical, bool raiseFaults = true);
// Whether the translate set holds linear's page (at the CPL) as a global
// page: one that CR3 loads keep.
bool PageTranslationGlobal(u64 linear);

// ---- control registers
// MOV to CR3 (fromInstruction) and the task switch: #GP(0) unless CPL 0 for
// the instruction; the high half kept only in 64-bit code; PDPTEs loaded
// first under PAE paging outside long mode; flushes the TLBs and the linear
// caches and makes the runner look CS:RIP up again.
bool PageWriteCr3(u64 value, bool fromInstruction);
// Loads the four PDPTEs at cr3 & 0xFFFFFFE0; #GP(0) for reserved bits of a
// present entry, the registers unchanged then. Long mode: true, nothing read.
bool PageLoadPaePdptes(u32 cr3, bool longMode);
// INVLPG of linear once the checks passed: the page's TLB entries (of
// every PCID, global ones too) and the linear caches go. A non-canonical
// address in 64-bit code invalidates nothing.
void PageInvlpg(u64 linear);
// INVPCID with type (the register operand) and the 16-byte descriptor
// read: #GP(0) for a type above 3, reserved bits 63:12, a non-canonical
// address of type 0, or a PCID other than 0 of type 0 or 1 without
// CR4.PCIDE; otherwise the invalidation the type names.
bool PageInvpcid(u64 type, const u8* descriptor);
// MOV to CR2: #GP(0) unless CPL 0; the high half only in 64-bit code.
bool X86WriteCr2(u64 value);
// Forms called from generated code: the dword at X86OperandPtr.
bool X86WriteCr2FromOperand();
bool X86WriteCr3FromOperand();

// ---- code-address translation for the runner (CS TranslateCode slot)
// Picks the form for the current mode, installs it in the slot and calls it.
u64 X86SelectCodeTranslator();
// All ones (PAE) or 0x00000000FFFFFFFF (legacy) when CS:RIP has no
// translation; never faults, never sets Accessed.
u64 PageTranslateRipPae();
u64 PageTranslateCsRipPae();
u64 PageTranslateRipLegacy();
u64 PageTranslateCsRipLegacy();
u64 PageTranslateCsRipMasked();
u64 PageTranslateCsRipUnpaged();
u64 PageTranslateRipUnpaged();
// Paging off: (CS base + RIP ANDed with the instruction-pointer mask) AND
// the A20 mask, in 32 bits. No selector chooses it.
u64 PageTranslateRipUnpagedIpMask();

// ---- instruction fetch at CS:RIP
// Add their size to the current code-cache entry's length first, check the
// CS limit outside 64-bit code, translate through set 2 and advance RIP.
// The cached forms share the one-entry code-page cache.
bool PageFetchCodeByte(u8& value);
bool PageFetchCodeWord(u16& value);
bool PageFetchCodeDword(u32& value);
bool PageFetchCodeQword(u64& value);
// hostAddress: where the bytes lie in guest RAM, null unless read directly
// from one plain RAM page.
bool PageFetchCodeByteNoCache(u8& value, const u8*& hostAddress);
bool PageFetchCodeWordNoCache(u16& value, const u8*& hostAddress);
bool PageFetchCodeDwordNoCache(u32& value, const u8*& hostAddress);

// ---- the linear-page cache of 64-bit code (sets 0 to 2)
// A tag the sets hold is always of the current linear generation: the
// entries each generation filled are emptied when it advances
// (X86InvalidateLinearPageCaches calls this; so does the full sweep) or
// the page they stand for is invalidated (X86InvalidateLinearPage), so
// generated code compares tags alone. Tags carry marks in bits 0 and 1,
// which the accessors' hit masks off and the inline hits of generated code
// do not: a device page (no host page), and in the RMW set a page its write
// half cannot store to where the read half read (not plain RAM, or RAM
// written elsewhere than it is read).
inline constexpr u64 kLinearTagDevice = 1, kLinearTagNotPlainRmw = 2, kLinearTagMarks = 3;
void PageEmptyLinearFills();
// Across a round trip through the kernel: the fills since the last
// emptying kept as CPL leaves 3 (before that emptying), each taken back by
// a miss on it at CPL 3 while CR3 and the TLB generation are still theirs;
// dropped by any emptying that CPL changes and CR3 loads do not make.
void PageKeepUserLinearFills();
void PageDropUserLinearFills();

// ---- 64-bit linear data reads (linear-page cache set 0, PAE TLB set 0)
// #AC on a cache miss for a misaligned operand while alignment checking is
// active (not for bytes and owords).
bool MemReadByte64(u64 linear, u8* out);
bool MemReadWord64(u64 linear, u16* out);
bool MemReadDword64(u64 linear, u32* out);
bool MemReadQword64(u64 linear, u64* out);
// 6 bytes: the dword, then the word at +4.
bool MemReadFword64(u64 linear, u8* out);
// 10 bytes: the qword, then the word at +8.
bool MemReadTword64(u64 linear, u8* out);
bool MemReadOword64(u64 linear, u8* out);
// Operand forms for generated code: X86Operand.linear into the SIMD scratch
// buffer (oword) or X86Operand.value.
bool MemReadOword64Operand();
bool MemReadTword64Operand();
bool MemReadFword64Operand();
// The first SIMD scratch buffer to X86Operand.linear.
bool MemWriteOword64Operand();

// ---- 64-bit linear data writes (linear-page cache set 1, PAE TLB set 1)
// Every page is translated before the first byte is stored; code pages go
// through the physical write path, which invalidates translated code.
bool MemWriteByte64(u64 linear, u8 value);
bool MemWriteWord64(u64 linear, u16 value);
bool MemWriteDword64(u64 linear, u32 value);
bool MemWriteQword64(u64 linear, u64 value);
// The wide forms write in halves: a fault on the second page leaves the
// first half written.
bool MemWriteTword64(u64 linear, const u8* bytes);
bool MemWriteOword64(u64 linear, const u8* bytes);
bool MemWriteYword64(u64 linear, const u8* bytes);
// REP STOS blocks in 64-bit code: count elements from linear, the address
// advanced and ANDed with mask; the number stored.
i32 MemStosByteBlock64(u64 linear, u64 mask, u8 value, i32 count);
i32 MemStosWordBlock64(u64 linear, u64 mask, u16 value, i32 count);
i32 MemStosDwordBlock64(u64 linear, u64 mask, u32 value, i32 count);
i32 MemStosQwordBlock64(u64 linear, u64 mask, u64 value, i32 count);

// ---- read-modify-write halves in 64-bit code (set 2 of both caches)
// The read half checks write permission, fills X86RmwTarget (physical low
// and high, the cache entry or null); the write half stores there.
bool MemRmwReadByte64(u64 linear, u8* out);
bool MemRmwReadWord64(u64 linear, u16* out);
bool MemRmwReadDword64(u64 linear, u32* out);
bool MemRmwReadQword64(u64 linear, u64* out);
bool MemRmwWriteByte64(u64 linear, u8 value);
bool MemRmwWriteWord64(u64 linear, u16 value);
bool MemRmwWriteDword64(u64 linear, u32 value);
bool MemRmwWriteQword64(u64 linear, u64 value);
bool MemRmwReadQword64Operand();
bool MemRmwWriteQword64Operand();

// ---- 64-bit stack accessors (one-entry stack caches, PAE sets 0 and 1)
bool MemReadStackWord64(u64 linear, u16* out);
bool MemReadStackDword64(u64 linear, u32* out);
bool MemReadStackQword64(u64 linear, u64* out);
bool MemWriteStackWord64(u64 linear, u16 value);
bool MemWriteStackDword64(u64 linear, u32 value);
bool MemWriteStackQword64(u64 linear, u64 value);
// SS slot forms on X86Operand.value: 64-bit code uses the accessors above,
// other code the X86Stack*At pointers (the checked forms while none is
// installed) by SS.B. X86StackAddressSize is set
// before the access; RSP changes only after it succeeded.
bool MemPopWord();
bool MemPopQword();
bool MemPushWord();
bool MemPushQword();
// Near RET with a 32-bit operand in 64-bit code: pops the dword at RSP, adds
// 4 plus the pop count (X86HandlerImmediate) to RSP, moves RIP and the
// runner's position.
bool X86RetNearDword64();

// ---- 64-bit string-move copy steps: the whole element is read before any
// destination byte is written; false leaves the destination untouched.
bool MemCopyByte64(u64 source, u64 destination);
bool MemCopyWord64(u64 source, u64 destination);
bool MemCopyDword64(u64 source, u64 destination);
bool MemCopyQword64(u64 source, u64 destination);

// ---- implicit supervisor accesses (TLB sets 4 and 5, no CPL, no segment,
// no alignment check). The any-mode forms take a 32-bit linear address and
// translate by the paging state; the Pae forms always use the PAE TLB.
bool MemSystemReadByte(u32 linear, u8* out, bool raiseFaults);
bool MemSystemReadWord(u32 linear, u16* out, bool raiseFaults);
bool MemSystemReadDword(u32 linear, u32* out, bool raiseFaults);
bool MemSystemReadQword(u32 linear, u64* out, bool raiseFaults);
bool MemSystemReadBytePae(u64 linear, u8* out, bool raiseFaults);
bool MemSystemReadWordPae(u64 linear, u16* out, bool raiseFaults);
bool MemSystemReadDwordPae(u64 linear, u32* out, bool raiseFaults);
bool MemSystemReadQwordPae(u64 linear, u64* out, bool raiseFaults);
bool MemSystemWriteByte(u32 linear, u8 value, bool raiseFaults);
bool MemSystemWriteWord(u32 linear, u16 value, bool raiseFaults);
bool MemSystemWriteDword(u32 linear, u32 value, bool raiseFaults);
bool MemSystemWriteQword(u32 linear, u64 value, bool raiseFaults);
bool MemSystemWriteBytePae(u64 linear, u8 value, bool raiseFaults);
bool MemSystemWriteWordPae(u64 linear, u16 value, bool raiseFaults);
bool MemSystemWriteDwordPae(u64 linear, u32 value, bool raiseFaults);
bool MemSystemWriteQwordPae(u64 linear, u64 value, bool raiseFaults);

// ---- fault-free probes: no fault, no Accessed or Dirty bit, no TLB fill,
// device reads with peek set.
// Read walks test U/S at CPL 3; write walks test write permission as the
// write walk does. On false the address is unchanged.
bool PageProbeWalkLegacyRead(u32& address);
bool PageProbeWalkLegacyWrite(u32& address);
bool PageProbeWalkLegacyWriteRamBounded(u32& address);
bool PageProbeWalkPaeRead(u64& address);
bool PageProbeWalkPaeWrite(u64& address);
bool PageProbeWalkPaeWriteRamBounded(u64& address);
// The built-in BIOS's segment:offset to physical, readable (writable)
// segment with the full bounds; the PAE probe under PAE paging.
bool X86ProbeSegmentRead(const X86SegmentRegister* segment, u32 offset, u64* out);
bool X86ProbeSegmentWrite(const X86SegmentRegister* segment, u32 offset, u64* out);
// Debugger reads at segment:offset (bounds, alignment check) or at a
// 64-bit linear address; the composite forms read piece by piece.
bool PageProbeReadByte(const X86SegmentRegister* segment, u32 offset, u8* out);
bool PageProbeReadWord(const X86SegmentRegister* segment, u32 offset, u16* out);
bool PageProbeReadDword(const X86SegmentRegister* segment, u32 offset, u32* out);
bool PageProbeReadQword(const X86SegmentRegister* segment, u32 offset, u64* out);
bool PageProbeReadFword(const X86SegmentRegister* segment, u32 offset, u8* out);
bool PageProbeReadTword(const X86SegmentRegister* segment, u32 offset, u8* out);
bool PageProbeReadOword(const X86SegmentRegister* segment, u32 offset, u8* out);
bool PageProbeReadYword(const X86SegmentRegister* segment, u32 offset, u8* out);
bool PageProbeReadByteLinear(u64 linear, u8* out);
bool PageProbeReadWordLinear(u64 linear, u16* out);
bool PageProbeReadDwordLinear(u64 linear, u32* out);
bool PageProbeReadQwordLinear(u64 linear, u64* out);
bool PageProbeReadFwordLinear(u64 linear, u8* out);
bool PageProbeReadTwordLinear(u64 linear, u8* out);
bool PageProbeReadOwordLinear(u64 linear, u8* out);
bool PageProbeReadYwordLinear(u64 linear, u8* out);
// Code bytes at CS:RIP through set 6; RIP advances on success.
bool PageProbeFetchCodeByte(u8* out);
bool PageProbeFetchCodeWord(u16* out);
bool PageProbeFetchCodeDword(u32* out);
bool PageProbeFetchCodeQword(u64* out);
