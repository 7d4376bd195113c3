// Guest memory access through segments: the steps every accessor shares
// once it holds a physical address (memory-map page lookup, device access
// by halving with the RAM and open-bus fallback, the video window), the
// physical writes that keep translated code coherent, and the fully checked
// accessors that are the product and the oracle of every faster form.
//
// Conventions. A 64-bit address or value is one u64; multi-byte values are
// little-endian in guest memory and move through memcpy. Every checked
// accessor returns false after it queued a fault (through the raisers of
// exceptions.h) with nothing read into its output and nothing stored: every
// page an access touches is translated before its first byte is read or
// written. Checks run in the order rights, lower bound, upper bound (in
// 64 bits, so nothing wraps past offset 0xFFFFFFFF), alignment (#AC on the
// offset), then the translations of the first, the last and the middle
// bytes. Outside 64-bit code linear addresses wrap at 4 GB, whatever the
// paging mode; physical bytes at or above 4 GB read as open bus and ignore
// writes. In 64-bit code segments have no limits and no rights, and only FS
// and GS add their base.
#pragma once

#include "cpu/core/state.h"
#include "foundation/types.h"
#include "framework/page_entry.h"

namespace emu {
class CX86CpuCore;
}

// Debug setting and test hook: the installers put the generic column in
// every slot, the selectors never specialise, and the checked paths neither
// use nor fill segment page records or the RMW page cache, which makes them
// a pure walk-and-map oracle.
extern u8 X86ForceGenericAccessors;

// ---- the memory map as the CPU reads it -----------------------------------

// Read class (flags & 0x15) and write class (flags & 0xAA) of a page entry.
inline constexpr u32 kReadClassRam = 0x01, kReadClassDevice = 0x05;
inline constexpr u32 kWriteClassRam = 0x02, kWriteClassDevice = 0x0A, kWriteClassRamCode = 0x82,
                     kWriteClassDeviceCode = 0x8A;
inline u32 X86ReadClass(const emu::MemoryPageEntry* entry) { return entry->flags & emu::kDirectReadMask; }
inline u32 X86WriteClass(const emu::MemoryPageEntry* entry) { return entry->flags & emu::kDirectWriteMask; }

// The entry that serves a physical address below 4 GB: the fine table's up
// to its last address, else the megabyte directory's.
struct X86PhysicalPage {
    const emu::MemoryPageEntry* entry;
    // The address's offset inside the entry's span (1 KB or 1 MB).
    u32 offset;
    // A fine-table entry; a directory entry never holds translated code.
    bool fine;
};
X86PhysicalPage X86LookupPhysicalPage(u32 physical);
// Host address of the first byte of the address's 1 KB page for a RAM-class
// read (write); null when the entry has no host memory.
u8* X86PageReadHost(const X86PhysicalPage& page);
u8* X86PageWriteHost(const X86PhysicalPage& page);

// Device access through the entry's handler, size 1 to 16 in pieces of at
// most 8 bytes (6 as 4 + 2, 10 as 8 + 2, 16 as 8 + 8). Each piece is
// offered whole; a refused piece is offered again as two halves, the lower
// address first; a byte still refused reads as RAM below the RAM size and
// as open bus above it, and is stored into RAM below the RAM size or
// dropped. peek reaches the read handler (no side effects).
// A store of size bytes lying wholly in the legacy video window (kLegacyWindowFirst
// to kLegacyWindowLast) goes to the installed legacy-window write hook
// (CpuMemoryHookB) before the page's handler: X86DeviceWrite, X86StoreVideo
// and the physical writes of a page that is not plain RAM offer it first, so
// every route of a store meets the hook alike.
void X86DeviceRead(const emu::MemoryPageEntry* entry, u64 physical, u32 size, u8* out, bool peek = false);
// Whether bytes stored at the addresses one by one reach RAM or nothing
// only and take no code from the running chain: a checked routine's store
// that does not stops before its first byte moves (X86CheckedAccessStops).
bool X86QuietStores(const u64* physical, u32 count);
void X86DeviceWrite(const emu::MemoryPageEntry* entry, u64 physical, u32 size, const u8* in);

// The legacy video window of the write hook.
inline constexpr u64 kLegacyWindowFirst = 0xA0000, kLegacyWindowLast = 0xAFFFF;
// Offers the store to the hook; true when the hook took it (nothing else is
// then written). Stores not wholly in the window, and any store while the
// null hook is installed, are not offered.
bool X86OfferLegacyWindowStore(u64 physical, u32 size, const u8* bytes);

// size bytes (1 to 16) at a physical address through the memory map's own
// reads, in the same pieces; bytes at or above 4 GB are open bus.
void X86ReadPhysical(u64 physical, u32 size, u8* out, bool peek = false);

// ---- physical writes with translated-code invalidation ---------------------

// The translated-code step of a guest store: called before the store for
// every written byte whose 1 KB page has a code-page record, in ascending
// address order. first marks the lowest written byte; slowPath selects the
// owner rule of the string and read-modify-write paths. Null: nothing to do
// (no translator).
using X86CodeWriteHook = void (*)(CodePageRecord* record, u64 physical, bool first, bool slowPath);
extern X86CodeWriteHook JitCodeWriteHook;

// The ordinary guest write through the memory map, every page kind served,
// always true. Byte k > 0 of the plain forms is at (physical + k) & the A20
// mask; a byte that would reach 4 GB is dropped. The 64-bit forms store the
// bytes below 4 GB unmasked and drop the rest.
bool WritePhysByte(u32 physical, u8 value);
bool WritePhysWord(u32 physical, u16 value);
bool WritePhysDword(u32 physical, u32 value);
bool WritePhysFword(u32 physical, u32 low, u16 high);
bool WritePhysQword(u32 physical, u64 value);
bool WritePhysTword(u32 physical, const u8* bytes);
bool WritePhysOword(u32 physical, const u8* bytes);
bool WritePhys64Byte(u64 physical, u8 value);
bool WritePhys64Word(u64 physical, u16 value);
bool WritePhys64Dword(u64 physical, u32 value);
bool WritePhys64Fword(u64 physical, u32 low, u16 high);
bool WritePhys64Qword(u64 physical, u64 value);
bool WritePhys64Tword(u64 physical, const u8* bytes);
bool WritePhys64Oword(u64 physical, const u8* bytes);
// The same with the slow-path owner rule.
bool WritePhysByteSlowPath(u32 physical, u8 value);
bool WritePhysWordSlowPath(u32 physical, u16 value);
bool WritePhysDwordSlowPath(u32 physical, u32 value);
bool WritePhysQwordSlowPath(u32 physical, u64 value);
// Any width from 1 to 16 bytes; slowPath selects the owner rule.
bool WritePhysBytes(u64 physical, const u8* bytes, u32 size, bool masked, bool slowPath);

// ---- the video window -------------------------------------------------------

// True when the size bytes at physical lie inside the active window (both
// the window and its buffer cover them).
bool X86InVideoWindow(u64 physical, u32 size);
// Stores into the frame buffer, then marks the dirty map (0xFF at the 1 KB
// granule for a byte, 0xFFFF there for wider stores), then the changed byte.
void X86StoreVideo(u64 physical, u32 size, const u8* bytes);

// ---- fully checked accessors at segment:offset ----------------------------

bool MemReadByteChecked(X86SegmentRegister* segment, u32 offset, u8* out);
bool MemReadWordChecked(X86SegmentRegister* segment, u32 offset, u16* out);
bool MemReadDwordChecked(X86SegmentRegister* segment, u32 offset, u32* out);
bool MemReadQwordChecked(X86SegmentRegister* segment, u32 offset, u64* out);
// 6 bytes (out has room for 8; bytes 6-7 become 0 unless read straight from
// RAM), 10 and 16 bytes.
bool MemReadFwordChecked(X86SegmentRegister* segment, u32 offset, u8* out);
bool MemReadTwordChecked(X86SegmentRegister* segment, u32 offset, u8* out);
bool MemReadOwordChecked(X86SegmentRegister* segment, u32 offset, u8* out);
// ES:offset for SCAS and CMPS, with its own record slot.
bool MemReadByteEsChecked(u32 offset, u8* out);
bool MemReadWordEsChecked(u32 offset, u16* out);

bool MemWriteByteChecked(X86SegmentRegister* segment, u32 offset, u8 value);
bool MemWriteWordChecked(X86SegmentRegister* segment, u32 offset, u16 value);
bool MemWriteDwordChecked(X86SegmentRegister* segment, u32 offset, u32 value);
bool MemWriteQwordChecked(X86SegmentRegister* segment, u32 offset, u64 value);
bool MemWriteFwordChecked(X86SegmentRegister* segment, u32 offset, u32 dword, u16 word);
bool MemWriteTwordChecked(X86SegmentRegister* segment, u32 offset, const u8* bytes);
bool MemWriteOwordChecked(X86SegmentRegister* segment, u32 offset, const u8* bytes);
// The INSB and built-in BIOS byte store: never through a cached host
// pointer, the slow-path owner rule, no video window.
bool MemWriteByteCheckedB(X86SegmentRegister* segment, u32 offset, u8 value);

// Entry checks of the FXSAVE/XSAVE and FXRSTOR/XRSTOR bodies: rights, the
// first two bytes inside the segment, (base + offset) & mask zero (#AC with
// alignment checking active, else #GP(0)).
bool X86CheckSegmentWriteAligned(X86SegmentRegister* segment, u32 offset, u32 mask);
bool X86CheckSegmentReadAligned(X86SegmentRegister* segment, u32 offset, u32 mask);

// Slot forms on X86Operand (segment, offset, value; 64-bit code: linear).
// The Operand forms call the checked form; the Slot64 forms the 64-bit
// linear accessors in 64-bit code and the checked form otherwise.
bool MemReadByteOperand();
bool MemReadWordOperand();
bool MemReadDwordOperand();
bool MemReadQwordOperand();
bool MemReadFwordOperand();
bool MemReadTwordOperand();
// Into the first vector scratch buffer.
bool MemReadOwordOperand();
bool MemReadByteSlot64();
bool MemReadWordSlot64();
bool MemReadDwordSlot64();
bool MemReadQwordSlot64();
bool MemReadTwordSlot64();
bool MemWriteByteOperand();
bool MemWriteWordOperand();
bool MemWriteDwordOperand();
bool MemWriteQwordOperand();
// The dword at value[0] and the word at value[4].
bool MemWriteFwordOperand();
// From the first vector scratch buffer.
bool MemWriteOwordOperand();
bool MemWriteByteSlot64();
bool MemWriteWordSlot64();
bool MemWriteDwordSlot64();
bool MemWriteQwordSlot64();
bool MemWriteTwordSlot64();

// ---- stack ---------------------------------------------------------------

// SS at an explicit offset, every check, every paging mode, no caches; the
// word forms mask the offset with the model's offset mask (0xFFFF on
// 8086-class models). The cpu argument is not used.
bool MemReadStackWordChecked(emu::CX86CpuCore* cpu, u32 offset, u16* out);
bool MemReadStackDwordChecked(emu::CX86CpuCore* cpu, u32 offset, u32* out);
bool MemReadStackQwordChecked(emu::CX86CpuCore* cpu, u32 offset, u64* out);
bool MemWriteStackWordChecked(emu::CX86CpuCore* cpu, u32 offset, u16 value);
bool MemWriteStackDwordChecked(emu::CX86CpuCore* cpu, u32 offset, u32 value);
bool MemWriteStackQwordChecked(emu::CX86CpuCore* cpu, u32 offset, u64 value);
// POP and PUSH of a dword through X86Operand.value: SP, ESP or RSP by the
// mode and SS.B, moved only after the access succeeded.
bool MemPopDword();
bool MemPushDword();
// Near RET with a 16-bit (32-bit) operand and the pop count of
// X86HandlerImmediate: the return address above the CS limit is #GP(0)
// with nothing changed. After a successful return outside 64-bit code they
// put the form of the stack size, code size and long-mode history in
// retNearWord or retNearDword (not with the generic forms forced).
bool X86RetNearWord();
bool X86RetNearDword();
// The forms they install: Sp a 16-bit stack, any code; Fast16 a 16-bit
// stack and 16-bit code before 64-bit code ever ran; Stack32 and Esp a
// 32-bit stack, any code; EspEip a 32-bit stack and 32-bit code before
// 64-bit code ever ran. A 16-bit return address is zero-extended into EIP.
bool X86RetNearWordSp();
bool X86RetNearWordFast16();
bool X86RetNearWordStack32();
bool X86RetNearDwordSp();
bool X86RetNearDwordEsp();
bool X86RetNearDwordEspEip();

// ---- read-modify-write ------------------------------------------------------

// Read halves: the segment readable and writable (#GP(0) otherwise, SS
// included), the write walks, the old value read and the target remembered
// in X86RmwTarget for the write half.
bool MemRmwReadByteChecked(X86SegmentRegister* segment, u32 offset, u8* out);
bool MemRmwReadWordChecked(X86SegmentRegister* segment, u32 offset, u16* out);
bool MemRmwReadDwordChecked(X86SegmentRegister* segment, u32 offset, u32* out);
bool MemRmwReadQwordChecked(X86SegmentRegister* segment, u32 offset, u64* out);
bool MemRmwReadByteOperand();
bool MemRmwReadWordOperand();
bool MemRmwReadDwordOperand();
bool MemRmwReadQwordOperand();
bool MemRmwReadByteSlot64();
bool MemRmwReadWordSlot64();
bool MemRmwReadDwordSlot64();
// Write halves: store at the remembered target; only an operand that
// crosses a page translates again (and may fault, nothing stored then).
bool MemRmwWriteByte(X86SegmentRegister* segment, u32 offset, u8 value);
bool MemRmwWriteWord(X86SegmentRegister* segment, u32 offset, u16 value);
bool MemRmwWriteDword(X86SegmentRegister* segment, u32 offset, u32 value);
bool MemRmwWriteQword(X86SegmentRegister* segment, u32 offset, u64 value);
bool MemRmwWriteByteOperand();
bool MemRmwWriteWordOperand();
bool MemRmwWriteDwordOperand();
bool MemRmwWriteQwordOperand();
bool MemRmwWriteByteSlot64();
bool MemRmwWriteWordSlot64();
bool MemRmwWriteDwordSlot64();

// ---- string elements --------------------------------------------------------

// One MOVS element from source:sourceOffset to destination:destinationOffset
// (ES); both sides are translated before the source is read.
bool MemMovsByteOne(X86SegmentRegister* source, X86SegmentRegister* destination, u32 sourceOffset,
                    u32 destinationOffset);
bool MemMovsWordOne(X86SegmentRegister* source, X86SegmentRegister* destination, u32 sourceOffset,
                    u32 destinationOffset);
bool MemMovsDwordOne(X86SegmentRegister* source, X86SegmentRegister* destination, u32 sourceOffset,
                     u32 destinationOffset);
bool MemMovsQwordOne(X86SegmentRegister* source, X86SegmentRegister* destination, u32 sourceOffset,
                     u32 destinationOffset);
// One INS element at ES:offset, with the alignment check of the I/O string
// bodies.
bool MemInsWordOne(X86SegmentRegister* segment, u32 offset, u32 value);
bool MemInsDwordOne(X86SegmentRegister* segment, u32 offset, u32 value);
// REP bodies: count elements (the offsets stepped and ANDed with mask),
// the number done; they stop at the first fault.
u32 MemMovsByteBlockUp(X86SegmentRegister* source, X86SegmentRegister* destination, u32 sourceOffset,
                       u32 destinationOffset, u32 mask, u32 count);
u32 MemMovsWordBlockUp(X86SegmentRegister* source, X86SegmentRegister* destination, u32 sourceOffset,
                       u32 destinationOffset, u32 mask, u32 count);
u32 MemMovsDwordBlockUp(X86SegmentRegister* source, X86SegmentRegister* destination, u32 sourceOffset,
                        u32 destinationOffset, u32 mask, u32 count);
// The qword block upwards; no REP body calls it (MOVSQ runs only in 64-bit
// code, through MemMovsQwordBlock64 or element by element).
u32 MemMovsQwordBlockUp(X86SegmentRegister* source, X86SegmentRegister* destination, u32 sourceOffset,
                        u32 destinationOffset, u32 mask, u32 count);
u32 MemMovsByteBlockDown(X86SegmentRegister* source, X86SegmentRegister* destination, u32 sourceOffset,
                         u32 destinationOffset, u32 mask, u32 count);
u32 MemMovsWordBlockDown(X86SegmentRegister* source, X86SegmentRegister* destination, u32 sourceOffset,
                         u32 destinationOffset, u32 mask, u32 count);
u32 MemMovsDwordBlockDown(X86SegmentRegister* source, X86SegmentRegister* destination, u32 sourceOffset,
                          u32 destinationOffset, u32 mask, u32 count);
// The MOVS bodies of 64-bit code: count elements from the linear source to
// the linear destination, downwards when down (addresses in 64 bits); the
// number done, stopping at the first fault. Both sides are translated
// through the TLB before an element moves, as MemCopy*64 do it.
u32 MemMovsByteBlock64(u64 source, u64 destination, bool down, u32 count);
u32 MemMovsWordBlock64(u64 source, u64 destination, bool down, u32 count);
u32 MemMovsDwordBlock64(u64 source, u64 destination, bool down, u32 count);
u32 MemMovsQwordBlock64(u64 source, u64 destination, bool down, u32 count);
u32 MemStosByteBlock(X86SegmentRegister* segment, u32 offset, u32 mask, u32 value, u32 count);
u32 MemStosWordBlock(X86SegmentRegister* segment, u32 offset, u32 mask, u32 value, u32 count);
u32 MemStosDwordBlock(X86SegmentRegister* segment, u32 offset, u32 mask, u32 value, u32 count);
i32 MemStosQwordBlock(X86SegmentRegister* segment, u32 offset, u32 mask, u64 value, i32 count);
