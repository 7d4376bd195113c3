// The frame of one interpreted instruction: prologue, prefix loop,
// dispatch, the frame's own rows (prefixes, REX, escapes, group sites) and
// the exits.
#include <cstddef>
#include <cstring>

#include "cpu/access/access.h"
#include "cpu/core/caches.h"
#include "cpu/core/x86_cpu.h"
#include "cpu/interp/frame/dispatch.h"
#include "cpu/interp/frame/frame_rows.h"
#include "cpu/interp/frame/group_sites.h"
#include "cpu/interp/onebyte/translated_routines.h"
#include "cpu/interp/frame/interp.h"
#include "cpu/paging/paging.h"

namespace {

// Models up to 0x1FFF know neither 0F nor C0/C1; up to 0x2FFF neither the
// operand-size, address-size nor FS/GS prefixes.
bool Before286() { return CpuModelCode <= 0x1FFF; }
bool Before386() { return CpuModelCode <= 0x2FFF; }

// DR6.BS: the debug exception comes from a single step.
constexpr u64 kDr6SingleStep = 1ull << 14;

// A class recorded for an instruction that wrote guest memory or a port
// (the write paths of the operand steps, stack, strings, ports and the
// checked and 64-bit writers mark it) holds for later runs only as "stop":
// 4 (clear the six, then stop) where the body recorded 1, else 0.
void RecordStoresClass(CodeCacheEntry* entry) {
    if (!X86InsnStores) return;
    u16& flags = entry->Flags;
    const u16 recorded = flags & 0xE000;
    flags = static_cast<u16>((flags & 0x1FFF) | (recorded == kFlagClassWritesAll ? kFlagClassWritesAllStores : 0));
}

// Prefixes come before any ModRM decode: memOperandFlag is still 0.
void ChargePrefix(u8 byte) { CpuCycleBudget -= X86CycleTable[byte * 2u]; }

u32 OpcodeCycles(const X86Insn& insn) {
    return X86CycleTable[insn.opcode * 2u + X86Operand.memOperandFlag] + insn.extraCycles;
}

// A legacy prefix right after a REX undoes the REX, REX.W included.
void CancelRex(X86Insn& insn) {
    X86RexR = X86RexX = X86RexB = 0;
    X86CurrentByteRegisterTable = X86ByteRegisterTable;
    X86PrefixFlags &= static_cast<u8>(~kPrefixRex);
    if (X86PrefixFlags & kPrefix66) {
        X86CurrentOperandSize = 0;
        X86OperandSizePrefix = -1;
        insn.sizeByPrefix = 1;
        insn.sizeCode = kSizeCode16;
    } else {
        X86CurrentOperandSize = -1;
        X86OperandSizePrefix = 0;
        insn.sizeByPrefix = 0;
        insn.sizeCode = kSizeCode32;
    }
    insn.rexJustSeen = false;
}

void BeginLegacyPrefix(X86Insn& insn) {
    if (insn.rexJustSeen) CancelRex(insn);
}

X86Exit SegmentOverride(X86Insn& insn, X86SegmentRegister& segment, bool ignoredIn64) {
    BeginLegacyPrefix(insn);
    if (!ignoredIn64 || X86LongSubMode <= 0) {
        X86DefaultDataSegment = X86DefaultStackSegment = &segment;
        insn.segmentOverrideSeen = true;
    }
    ChargePrefix(insn.opcode);
    return X86Exit::NextPrefix;
}

}  // namespace

// ---- prefixes ---------------------------------------------------------------

X86Exit X86PrefixEs(X86Insn& insn) { return SegmentOverride(insn, X86SegEs, true); }
X86Exit X86PrefixCs(X86Insn& insn) { return SegmentOverride(insn, X86SegCs, true); }
X86Exit X86PrefixSs(X86Insn& insn) { return SegmentOverride(insn, X86SegSs, true); }
X86Exit X86PrefixDs(X86Insn& insn) { return SegmentOverride(insn, X86SegDs, true); }

X86Exit X86PrefixFs(X86Insn& insn) {
    if (Before386()) return X86Exit::InvalidOpcode;
    return SegmentOverride(insn, X86SegFs, false);
}

X86Exit X86PrefixGs(X86Insn& insn) {
    if (Before386()) return X86Exit::InvalidOpcode;
    return SegmentOverride(insn, X86SegGs, false);
}

namespace {

// 66h, also taken inline by the prefix loop.
inline X86Exit OperandSizePrefix(X86Insn& insn) {
    if (Before386()) return X86Exit::InvalidOpcode;
    BeginLegacyPrefix(insn);
    X86PrefixFlags |= kPrefix66;
    // A second 66h does not toggle back.
    if (insn.sizeByPrefix == 0) {
        if (insn.sizeCode == kSizeCode16) {
            insn.sizeCode = kSizeCode32;
            X86CurrentOperandSize = -1;
        } else {
            insn.sizeCode = kSizeCode16;
            X86CurrentOperandSize = 0;
        }
        X86OperandSizePrefix = -1;
        insn.sizeByPrefix = 1;
    }
    ChargePrefix(insn.opcode);
    return X86Exit::NextPrefix;
}

}  // namespace

X86Exit X86PrefixOperandSize(X86Insn& insn) { return OperandSizePrefix(insn); }

X86Exit X86PrefixAddressSize(X86Insn& insn) {
    if (Before386()) return X86Exit::InvalidOpcode;
    BeginLegacyPrefix(insn);
    X86PrefixFlags |= kPrefix67;
    if (!insn.addressOverrideSeen) {
        insn.addressOverrideSeen = true;
        if (X86LongSubMode > 0) {
            X86AddressSize = -X86AddressSize;
        } else {
            X86AddressSize = X86AddressSize == 0 ? -1 : 0;
        }
    }
    ChargePrefix(insn.opcode);
    return X86Exit::NextPrefix;
}

X86Exit X86PrefixLock(X86Insn& insn) {
    BeginLegacyPrefix(insn);
    X86PrefixFlags |= kPrefixLock;
    return X86Exit::NextPrefix;
}

X86Exit X86PrefixRepne(X86Insn& insn) {
    BeginLegacyPrefix(insn);
    X86PrefixFlags |= kPrefixF2;
    insn.repSeen = true;
    if (insn.repState != 1) {
        insn.repState = 1;
        ChargePrefix(insn.opcode);
    }
    return X86Exit::NextPrefix;
}

X86Exit X86PrefixRep(X86Insn& insn) {
    BeginLegacyPrefix(insn);
    X86PrefixFlags |= kPrefixF3;
    insn.repSeen = true;
    if (insn.repState != -1) {
        insn.repState = -1;
        ChargePrefix(insn.opcode);
    }
    return X86Exit::NextPrefix;
}

// Only a REX right before the opcode counts: of two the last one wins, and
// a legacy prefix after one cancels it. REX costs nothing.
X86Exit X86PrefixRex(X86Insn& insn) {
    if (insn.rexJustSeen) CancelRex(insn);
    const u8 rex = insn.opcode;
    X86PrefixFlags |= kPrefixRex;
    X86CurrentByteRegisterTable = X86ByteRegisterTableRex;
    if (rex & 8) {
        insn.sizeCode = kSizeCode64;
        X86CurrentOperandSize = 1;
        X86OperandSizePrefix = 1;
        insn.sizeByPrefix = -1;
    }
    X86RexR = (rex & 4) ? 8 : 0;
    X86RexX = (rex & 2) ? 8 : 0;
    X86RexB = (rex & 1) ? 8 : 0;
    insn.rexJustSeen = true;
    return X86Exit::NextPrefix;
}

// ---- escapes and WAIT -------------------------------------------------------

X86Exit X86Escape0F(X86Insn& insn) {
    if (Before286()) return X86Exit::InvalidOpcode;
    if (!X86Interpret0FMap(insn.sizeCode, &insn.extraCycles, insn.sizeByPrefix, insn.repState)) return X86Exit::Abort;
    return X86Exit::AlternateColumn;
}

X86Exit X86EscapeX87(X86Insn& insn) {
    if (X86FpuTrapFlag) {
        X86RaiseDeviceNotAvailable();
        return X86Exit::Abort;
    }
    if (!X87InterpretEscape(insn.opcode, &insn.extraCycles)) return X86Exit::Abort;
    return X86Exit::AlternateColumn;
}

X86Exit X86Wait(X86Insn&) { return X86Fwait() ? X86Exit::Normal : X86Exit::Abort; }

// In 64-bit code C4 and C5 are always the VEX escape.
X86Exit X86EscapeVex(X86Insn& insn) {
    u8 byte;
    if (!X86FetchCodeByte(byte)) return X86Exit::Abort;
    if (!X86InterpretVex(byte, &insn.extraCycles, insn.opcode == 0xC4 ? 1 : 0)) return X86Exit::Abort;
    return X86Exit::AlternateColumn;
}

bool X86TakeVexEscape(X86Insn& insn, u8& modrm, X86Exit& exit) {
    if (!X86FetchCodeByte(modrm)) {
        exit = X86Exit::Abort;
        return true;
    }
    if ((modrm & 0xC0) != 0xC0) return false;
    exit = X86InterpretVex(modrm, &insn.extraCycles, insn.opcode == 0xC4 ? 1 : 0) ? X86Exit::AlternateColumn
                                                                                 : X86Exit::Abort;
    return true;
}

// ---- group sites -------------------------------------------------------------

namespace {

// The interpreter's fetcher of each immediate kind.
constexpr X86ImmFetcher FetcherOf(X86ImmKind kind) {
    switch (kind) {
    case X86ImmKind::Imm8: return X86FetchImm8Operand;
    case X86ImmKind::Imm16: return X86FetchImm16Operand;
    case X86ImmKind::Imm32: return X86FetchImm32Operand;
    case X86ImmKind::Imm8Sx16: return X86FetchImm8Sx16Operand;
    case X86ImmKind::Imm8Sx32: return X86FetchImm8Sx32Operand;
    default: return nullptr;
    }
}

}  // namespace

template <u8 Opcode>
X86Exit X86GroupSite(X86Insn& insn) {
    // Static, so that no call builds the tables on the stack.
    static constexpr X86GroupSiteInfo info = *X86GroupSiteOf(Opcode);
    static constexpr X86ImmFetcher fetch[3] = {FetcherOf(info.imm[0]), FetcherOf(info.imm[1]),
                                               FetcherOf(info.imm[2])};
    if constexpr (info.needs286) {
        if (Before286()) return X86Exit::InvalidOpcode;
    }
    u8 modrm;
    if (!X86FetchCodeByte(modrm)) return X86Exit::Abort;
    const u32 size = insn.sizeCode >> 8;
    const u16 base = static_cast<u16>(insn.sizeCode + 8u * info.group);
    if (!X86RunModrmGroup(modrm, base, &insn.extraCycles, fetch[size], info.immSize[size]))
        return X86Exit::Abort;
    return X86Exit::AlternateColumn;
}

template X86Exit X86GroupSite<0x80>(X86Insn&);
template X86Exit X86GroupSite<0x81>(X86Insn&);
template X86Exit X86GroupSite<0x82>(X86Insn&);
template X86Exit X86GroupSite<0x83>(X86Insn&);
template X86Exit X86GroupSite<0xC0>(X86Insn&);
template X86Exit X86GroupSite<0xC1>(X86Insn&);
template X86Exit X86GroupSite<0xD0>(X86Insn&);
template X86Exit X86GroupSite<0xD1>(X86Insn&);
template X86Exit X86GroupSite<0xD2>(X86Insn&);
template X86Exit X86GroupSite<0xD3>(X86Insn&);
template X86Exit X86GroupSite<0xF6>(X86Insn&);
template X86Exit X86GroupSite<0xF7>(X86Insn&);
template X86Exit X86GroupSite<0xFE>(X86Insn&);
template X86Exit X86GroupSite<0xFF>(X86Insn&);

// ---- the instruction ----------------------------------------------------------

namespace {

// A code byte for the prefix loop, or -1 after a fault.
inline int FetchPrefixLoopByte() {
    u8 byte;
    if (X86FetchCodeCached<1>(&byte)) [[likely]]
        return byte;
    if (X86FetchCodeUncached<1>(&byte)) return byte;
    return -1;
}

// One byte of the prefix loop through its slot (66h inline), its class
// recorded first while recording.
template <bool kRecording>
inline X86Exit DispatchByte(X86Insn& insn, const X86OneByteSlot* table, u8 byte) {
    insn.opcode = byte;
    const X86OneByteSlot& slot = table[insn.sizeCode | byte];
    if constexpr (kRecording) X86RecordFlagClass(slot.flagClass);
    return byte == 0x66 ? OperandSizePrefix(insn) : slot.body(insn);
}

// The bytes after the first prefixes: the LOCK rule and the 15-byte limit
// apply. bytes: the bytes fetched so far.
template <bool kRecording>
[[gnu::noinline]] X86Exit MorePrefixBytes(X86Insn& insn, const X86OneByteSlot* table, u32 bytes) {
    for (;;) {
        ++bytes;
        const int fetched = FetchPrefixLoopByte();
        if (fetched < 0) return X86Exit::Abort;
        const u8 byte = static_cast<u8>(fetched);
        insn.opcode = byte;
        if (bytes > kMaxInstructionLength) return X86Exit::GeneralProtection;
        const X86OneByteSlot& slot = table[insn.sizeCode | byte];
        if constexpr (kRecording) X86RecordFlagClass(slot.flagClass);
        if ((X86PrefixFlags & kPrefixLock) && !(slot.attributes & kRowLockable)) return X86Exit::InvalidOpcode;
        const X86Exit exit = byte == 0x66 ? OperandSizePrefix(insn) : slot.body(insn);
        if (exit != X86Exit::NextPrefix) return exit;
    }
}

// 66h as the first byte: no REX before it, no size set by a prefix yet.
template <bool kRecording>
inline X86Exit FirstOperandSizePrefix(X86Insn& insn, const X86OneByteSlot* table) {
    insn.opcode = 0x66;
    if constexpr (kRecording) X86RecordFlagClass(table[insn.sizeCode | 0x66].flagClass);
    if (Before386()) return X86Exit::InvalidOpcode;
    X86PrefixFlags = kPrefix66;
    insn.sizeCode ^= kSizeCode16 ^ kSizeCode32;
    X86CurrentOperandSize = insn.sizeCode == kSizeCode16 ? 0 : -1;
    X86OperandSizePrefix = -1;
    insn.sizeByPrefix = 1;
    ChargePrefix(0x66);
    return X86Exit::NextPrefix;
}

// The prefix loop. The first byte meets no LOCK and no limit; neither
// does the byte after a first 66h.
template <bool kRecording>
inline X86Exit PrefixLoop(X86Insn& insn, const X86OneByteSlot* table) {
    int fetched = FetchPrefixLoopByte();
    if (fetched < 0) [[unlikely]] {
        insn.opcodeFetched = false;
        return X86Exit::Abort;
    }
    u8 byte = static_cast<u8>(fetched);
    if (byte != 0x66) [[likely]] {
        insn.opcode = byte;
        const X86OneByteSlot& slot = table[insn.sizeCode | byte];
        if constexpr (kRecording) X86RecordFlagClass(slot.flagClass);
        const X86Exit exit = slot.body(insn);
        if (exit != X86Exit::NextPrefix) [[likely]]
            return exit;
        return MorePrefixBytes<kRecording>(insn, table, 1);
    }
    if (FirstOperandSizePrefix<kRecording>(insn, table) == X86Exit::InvalidOpcode) return X86Exit::InvalidOpcode;
    fetched = FetchPrefixLoopByte();
    if (fetched < 0) return X86Exit::Abort;
    byte = static_cast<u8>(fetched);
    const X86Exit exit = DispatchByte<kRecording>(insn, table, byte);
    if (exit != X86Exit::NextPrefix) [[likely]]
        return exit;
    return MorePrefixBytes<kRecording>(insn, table, 2);
}

// The cells from the operand-size prefix to the stores flag lie side by
// side up to the padding before the address size: one store clears the
// prefix state and the stores flag and sets the busy flag.
constexpr size_t kPrefixCellsAt = offsetof(X86CpuState, X86OperandSizePrefix);
static_assert(offsetof(X86CpuState, X86RexB) == kPrefixCellsAt + 1 &&
              offsetof(X86CpuState, X86RexX) == kPrefixCellsAt + 2 &&
              offsetof(X86CpuState, X86RexR) == kPrefixCellsAt + 3 &&
              offsetof(X86CpuState, X86PrefixFlags) == kPrefixCellsAt + 4 &&
              offsetof(X86CpuState, X86DecoderBusy) == kPrefixCellsAt + 5 &&
              offsetof(X86CpuState, X86InsnStores) == kPrefixCellsAt + 6 &&
              offsetof(X86CpuState, X86AddressSize) >= kPrefixCellsAt + 8);
inline void ResetPrefixCells() {
    constexpr u64 kCells = 1ull << 40;  // X86DecoderBusy 1, the rest 0
    std::memcpy(reinterpret_cast<u8*>(&g_x86) + kPrefixCellsAt, &kCells, sizeof(kCells));
}

// The exits of a completed instruction: the charge, then the single-step
// trap.
inline void EndCompleted(const X86Insn& insn) {
    CpuCycleBudget -= static_cast<i32>(OpcodeCycles(insn));
    if (X86TrapPending && !X86ArchitecturalExceptionPending()) [[unlikely]] {
        X86Dr[6] |= kDr6SingleStep;
        X86RaiseDebug(false);
    }
}

// The exits that raise or abort. After a fault on the first byte the
// entry's own opcode is taken back, so that the frame's store of the
// opcode leaves it as it was.
[[gnu::noinline]] void EndFaulted(X86Insn& insn, X86Exit exit, const CodeCacheEntry* entry) {
    if (exit == X86Exit::InvalidOpcode) X86RaiseInvalidOpcode();
    if (exit == X86Exit::GeneralProtection) X86RaiseGeneralProtection(0);
    // Charged only for a faulted instruction; a fault on its first byte
    // has no opcode to charge.
    if (insn.opcodeFetched && X86InstructionAborted && X86AnythingPending())
        CpuCycleBudget -= static_cast<i32>(OpcodeCycles(insn));
    if (!insn.opcodeFetched && entry) insn.opcode = entry->Opcode;
}

}  // namespace

// g++ would vectorise the code window's closing stores, which stay plain
// (clang has no such option).
#if defined(__clang__)
#define ZAN_PLAIN_STORES
#else
#define ZAN_PLAIN_STORES [[gnu::optimize("no-tree-slp-vectorize")]]
#endif
ZAN_PLAIN_STORES void X86InterpretInstruction() {
    X86Insn insn{};
    // Every way out of the prefix loop but a failed first fetch follows a
    // fetch.
    insn.opcodeFetched = true;
    const bool longMode = X86LongSubMode > 0;
    if (longMode) {
        insn.sizeCode = kSizeCode32;
        X86CurrentOperandSize = -1;
        X86AddressSize = 1;
        X86CurrentCodeSize = 1;
    } else if (X86SegCs.Attributes & kSegBig) {
        insn.sizeCode = kSizeCode32;
        X86CurrentOperandSize = X86AddressSize = X86CurrentCodeSize = -1;
    } else {
        insn.sizeCode = kSizeCode16;
        X86CurrentOperandSize = X86AddressSize = X86CurrentCodeSize = 0;
    }
    X86StackAddressSize = longMode ? 1 : ((X86SegSs.Attributes & kSegBig) ? -1 : 0);
    ResetPrefixCells();
    X86TrapPending = (X86Rflags >> 8) & 1;
    X86CurrentByteRegisterTable = X86ByteRegisterTable;
    X86DefaultDataSegment = &X86SegDs;
    X86DefaultStackSegment = &X86SegSs;
    X86Operand.memOperandFlag = 0;
    X86Interpreting = 1;
    CodeCacheEntry* const entry = JitCurEntry;
    const bool recording = JitFlagClassRecording;
    if (entry) {
        // The length counts this run's bytes only.
        entry->Length = 0;
        if (recording) entry->Flags &= 0x1FFF;
    }
    X86RestartPc = X86Rip;
    X86CodeFetchWindow.fastBytes = 0;
    X86OpenCodeWindow();

    const X86OneByteSlot* const table = X86OneByteTable(longMode);
    X86Exit exit;
    if (recording) [[unlikely]] {
        exit = PrefixLoop<true>(insn, table);
        if (entry) RecordStoresClass(entry);
    } else {
        exit = PrefixLoop<false>(insn, table);
    }

    if (exit == X86Exit::Normal) [[likely]] {
        EndCompleted(insn);
    } else if (exit == X86Exit::AlternateColumn) {
        X86Operand.memOperandFlag = 1;
        EndCompleted(insn);
    } else {
        EndFaulted(insn, exit, entry);
    }
    if (insn.segmentOverrideSeen) {
        X86DefaultDataSegment = &X86SegDs;
        X86DefaultStackSegment = &X86SegSs;
    }
    // The window's bytes join the length of the entry they were fetched
    // for (a far transfer has moved JitCurEntry on by now); the entry keeps
    // the last byte the prefix loop fetched.
    if (CodeCacheEntry* e = entry ? entry : JitCurEntry)
        e->Length = static_cast<u8>(e->Length + X86CodeFetchWindow.fastBytes);
    if (entry) entry->Opcode = insn.opcode;
    X86CloseCodeWindow();
    X86Interpreting = 0;
    X86DecoderBusy = 0;
}

u16 emu::CX86CpuCore::ExecuteInstruction(i32) {
    X86InterpretInstruction();
    return 0;
}
