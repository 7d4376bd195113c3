#include "cpu/interp/onebyte/system_ops.h"

#include <climits>

#include "cpu/access/access.h"
#include "cpu/core/branches.h"
#include "cpu/core/exceptions.h"
#include "cpu/system/system.h"
#include "cpu/interp/onebyte/translated_routines.h"

using namespace x86interp;

namespace {

bool Before286() { return CpuModelCode <= 0x1FFF; }

X86SegmentRegister& SegmentOfOpcode(u8 opcode) {
    switch (opcode >> 3) {
    case 0: return X86SegEs;
    case 1: return X86SegCs;
    case 2: return X86SegSs;
    default: return X86SegDs;
    }
}

// A data or stack segment register with its page-cache kind and accessors.
// Loading SS holds off interrupts and the single-step trap for one
// instruction: the trap comes after the next one.
bool LoadSegment(X86SegmentRegister& s, u16 selector) { return X86LoadSegmentFromInstruction(&s, selector); }

// In 64-bit code only with the LAHF/SAHF feature.
bool LahfSahfAvailable() { return !In64BitCode() || (X86FeatureWords.ext1Ecx & 1) != 0; }

X86Exit Done(bool ok) { return ok ? X86Exit::Normal : X86Exit::Abort; }

using PortRoutine = bool (*)();
// By direction (in, out), width (1, 2, 4 bytes) and address size (16, 32, 64).
constexpr PortRoutine kRepPorts[2][3][3] = {
    {{X86RepInsbA16, X86RepInsbA32, X86RepInsbA64},
     {X86RepInswA16, X86RepInswA32, X86RepInswA64},
     {X86RepInsdA16, X86RepInsdA32, X86RepInsdA64}},
    {{X86RepOutsbA16, X86RepOutsbA32, X86RepOutsbA64},
     {X86RepOutswA16, X86RepOutswA32, X86RepOutswA64},
     {X86RepOutsdA16, X86RepOutsdA32, X86RepOutsdA64}}};
constexpr PortRoutine kSinglePorts[2][3][3] = {
    {{X86InsbA16, X86InsbA32, X86InsbA64}, {X86InswA16, X86InswA32, X86InswA64}, {X86InsdA16, X86InsdA32, X86InsdA64}},
    {{X86OutsbA16, X86OutsbA32, X86OutsbA64},
     {X86OutswA16, X86OutswA32, X86OutswA64},
     {X86OutsdA16, X86OutsdA32, X86OutsdA64}}};

u32 AddressIndex() { return X86AddressSize == 0 ? 0 : X86AddressSize < 0 ? 1 : 2; }
u64 CountRegister() {
    const u64 mask = X86AddressSize == 0 ? 0xFFFF : X86AddressSize < 0 ? 0xFFFFFFFF : ~0ull;
    return X86Gpr[kRegRcx] & mask;
}

}  // namespace

// ---- segment registers ---------------------------------------------------------

// A dword push stores the selector zero-extended.
template <u32 W>
X86Exit X86PushSegment(X86Insn& insn) {
    return X86StackPush(W / 8, SegmentOfOpcode(insn.opcode).Selector) ? X86Exit::Normal : X86Exit::Abort;
}

// A failed load puts the stack pointer back.
template <u32 W>
X86Exit X86PopSegment(X86Insn& insn) {
    X86SegmentRegister& s = SegmentOfOpcode(insn.opcode);
    const u64 rsp = X86Gpr[kRegRsp];
    u64 value = 0;
    if (!X86StackPop(W / 8, &value)) return X86Exit::Abort;
    if (!LoadSegment(s, static_cast<u16>(value))) {
        X86Gpr[kRegRsp] = rsp;
        return X86Exit::Abort;
    }
    return X86Exit::Normal;
}

// CS and the numbers 6 and 7 are invalid; FS and GS need a 386.
X86Exit X86MovSegmentFromRm(X86Insn& insn) {
    u8 modrm = 0;
    if (!X86FetchCodeByte(modrm) || !X86DecodeRm<16>(modrm, &insn.extraCycles, true, 0)) return X86Exit::Abort;
    const u32 reg = (modrm >> 3) & 7;
    if (reg == 1 || reg >= 6) return X86Exit::InvalidOpcode;
    if (reg >= 4 && CpuModelCode <= 0x2FFF) return X86Exit::InvalidOpcode;
    return LoadSegment(*X86SegmentTable[reg], Rm<16>()) ? X86Exit::Normal : X86Exit::Abort;
}

// A register takes the selector zero-extended over its whole slot with the
// 32- and 64-bit sizes; memory always takes a word.
template <u32 W>
X86Exit X86MovRmFromSegment(X86Insn& insn) {
    u8 modrm = 0;
    if (!X86FetchCodeByte(modrm) || !X86DecodeRm<W>(modrm, &insn.extraCycles, false, 0)) return X86Exit::Abort;
    const X86SegmentRegister* s = X86SegmentTable[(modrm >> 3) & 7];
    if (!s) return X86Exit::InvalidOpcode;
    if (W != 16 && !X86RmIsMemory()) {
        X86StoreValue<64>(X86RmPointer(), s->Selector);
        return X86Exit::Normal;
    }
    return X86WriteRm<16>(s->Selector) ? X86Exit::Normal : X86Exit::Abort;
}

// LES and LDS; with mod 3 the byte begins a VEX prefix. The segment is
// loaded before the general register, which a failed load leaves alone.
template <u32 W>
X86Exit X86LoadFarPointer(X86Insn& insn) {
    u8 modrm = 0;
    X86Exit exit{};
    if (X86TakeVexEscape(insn, modrm, exit)) return exit;
    X86RecordFlagClass(kFlagClassNoFlags);
    if (!X86DecodeRm<32>(modrm, &insn.extraCycles, false, 0)) return X86Exit::Abort;
    u8 pointer[8] = {};
    bool read;
    if constexpr (W == 16) {
        u32 v = 0;
        read = MemReadDwordChecked(X86Operand.segment, X86Operand.offset, &v);
        std::memcpy(pointer, &v, sizeof(v));
    } else {
        read = MemReadFwordChecked(X86Operand.segment, X86Operand.offset, pointer);
    }
    if (!read) return X86Exit::Abort;
    X86SegmentRegister& s = insn.opcode == 0xC4 ? X86SegEs : X86SegDs;
    if (!X86LoadSegmentRegister(s, Load<16>(pointer + W / 8), 1)) return X86Exit::Abort;
    X86StoreValue<W>(X86RegPointer<W>(modrm >> 3), Load<W>(pointer));
    return X86Exit::Normal;
}

// ZF: the destination's RPL was below the source's and was raised.
X86Exit X86ArplBody(X86Insn& insn) {
    if (Before286() || X86CpuMode != 1) return X86Exit::InvalidOpcode;
    u8 modrm = 0;
    if (!X86FetchCodeByte(modrm) || !X86DecodeRm<16>(modrm, &insn.extraCycles, false, 0)) return X86Exit::Abort;
    X86SourceOperand = X86RmPointer();
    X86DestOperand = X86RegPointer<16>(modrm >> 3);
    return X86Arpl() ? X86Exit::Normal : X86Exit::Abort;
}

// ---- ports ------------------------------------------------------------------------

// The permission check and the FPU hand-over are the port access's own; a
// port that does not answer leaves the register (a dword IN still clears
// bits 32-63).
template <bool kIn, bool kPortInDx, u32 W>
X86Exit X86PortTransfer(X86Insn&) {
    u16 port = 0;
    if constexpr (kPortInDx) {
        port = Gpr<16>(kRegRdx);
    } else {
        u8 byte = 0;
        if (!X86FetchCodeByte(byte)) return X86Exit::Abort;
        port = byte;
    }
    if constexpr (kIn) {
        u32 value = Gpr<W>(kRegRax);
        if (!X86PortIn(port, W / 8, &value)) return X86Exit::Abort;
        SetGpr<W>(kRegRax, value);
        return X86Exit::Normal;
    } else {
        X86MarkInsnStores();
        return X86PortOut(port, W / 8, Gpr<W>(kRegRax)) ? X86Exit::Normal : X86Exit::Abort;
    }
}

// INS and OUTS through the system's element and repeated bodies; a repeat
// with elements left runs the instruction again.
template <bool kIn, u32 W>
X86Exit X86PortString(X86Insn& insn) {
    // The 8086 has neither INS nor OUTS.
    if (W != 32 && Before286()) return X86Exit::InvalidOpcode;
    X86Operand.segment = X86DefaultDataSegment;
    X86MarkInsnStores();
    const u32 width = W == 8 ? 0 : W == 16 ? 1 : 2;
    if (!insn.repSeen) {
        return kSinglePorts[kIn ? 0 : 1][width][AddressIndex()]() ? X86Exit::Normal : X86Exit::Abort;
    }
    X86Operand.memOperandFlag = 1;
    if (!kRepPorts[kIn ? 0 : 1][width][AddressIndex()]()) return X86Exit::Abort;
    if (CountRegister() != 0) X86Rip = X86RestartPc;
    return X86Exit::Normal;
}

// ---- interrupts, far transfers, BOUND ------------------------------------------

X86Exit X86Int3(X86Insn&) { return Done(X86SoftwareInterrupt(3, 1)); }

// With the diskette redirection set, INT 13h for drives 0 and 1 is INT 40h,
// in real and V86 mode only.
X86Exit X86IntImm(X86Insn&) {
    u8 vector = 0;
    if (!X86FetchCodeByte(vector)) return X86Exit::Abort;
    if (X86DisketteRedirect && vector == 0x13 && Gpr<8>(kRegRdx) <= 1 && X86CpuMode != 1) vector = 0x40;
    return Done(X86SoftwareInterrupt(vector, 0));
}

X86Exit X86Into(X86Insn&) {
    if (!(X86Rflags & kFlagOverflow)) return X86Exit::AlternateColumn;
    return Done(X86SoftwareInterrupt(4, 1));
}

// F1 with a vector byte: the built-in BIOS's trap call, where firmware
// runs (real mode, CPL 0, the firmware area in virtual-8086 mode).
// Elsewhere F1 is ICEBP on the 386 and later (a one-byte INT 1 that checks
// neither the gate's DPL nor IOPL, EXT set in its error codes) and
// undefined before. RIP is right behind the F1 byte here.
X86Exit X86IntTrapCall(X86Insn&) {
    const u64 at = X86SegCs.Base + static_cast<u16>(X86Rip - 1);
    if (!X86F1IsTrapCall(at)) return Done(X86Icebp());
    u8 vector = 0;
    if (!X86FetchCodeByte(vector)) return X86Exit::Abort;
    return Done(X86TrapCallInterrupt(vector));
}

X86Exit X86IretBody(X86Insn&) { return X86Iret() ? X86Exit::Normal : X86Exit::Abort; }

// The pointer follows the opcode: offset (2 or 4 bytes), then selector.
template <bool kCall, u32 W>
X86Exit X86FarPointerTransfer(X86Insn&) {
    u32 offset = 0;
    u16 selector = 0;
    if constexpr (W == 16) {
        u32 pointer = 0;
        if (!X86FetchCodeDword(pointer)) return X86Exit::Abort;
        offset = pointer & 0xFFFF;
        selector = static_cast<u16>(pointer >> 16);
    } else if (!X86FetchCodeDword(offset) || !X86FetchCodeWord(selector)) {
        return X86Exit::Abort;
    }
    const bool ok = kCall ? X86CallFar(selector, offset, 0) : X86JmpFar(selector, offset, 0);
    return ok ? X86Exit::Normal : X86Exit::Abort;
}

template <bool kPopCount>
X86Exit X86RetFarBody(X86Insn&) {
    u16 count = 0;
    if (kPopCount && !X86FetchCodeWord(count)) return X86Exit::Abort;
    return X86RetFar(count) ? X86Exit::Normal : X86Exit::Abort;
}

// The index against a signed pair of bounds in memory: #BR outside.
template <u32 W>
X86Exit X86Bound(X86Insn& insn) {
    if (W == 16 && Before286()) return X86Exit::InvalidOpcode;
    u8 modrm = 0;
    if (!X86FetchCodeByte(modrm) || !X86DecodeRm<32>(modrm, &insn.extraCycles, W == 16, 0)) return X86Exit::Abort;
    if (!X86RmIsMemory()) return X86Exit::InvalidOpcode;
    i64 index, lower, upper;
    if constexpr (W == 16) {
        const u32 pair = Rm<32>();
        lower = static_cast<i16>(pair);
        upper = static_cast<i16>(pair >> 16);
        index = static_cast<i16>(Load<16>(X86RegPointer<16>(modrm >> 3)));
    } else {
        u64 pair = 0;
        if (!MemReadQwordChecked(X86Operand.segment, X86Operand.offset, &pair)) return X86Exit::Abort;
        lower = static_cast<i32>(pair);
        upper = static_cast<i32>(pair >> 32);
        index = static_cast<i32>(Load<32>(X86RegPointer<32>(modrm >> 3)));
    }
    if (index < lower || index > upper) {
        X86RaiseBoundRange();
        return X86Exit::Abort;
    }
    return X86Exit::Normal;
}

// ---- flags, HLT ---------------------------------------------------------------------

// Below IOPL 3 in virtual-8086 mode only the 16-bit form runs, with CR4.VME,
// and shows IOPL 3 and VIF as IF. VM and RF read as 0.
template <u32 W>
X86Exit X86Pushf(X86Insn&) {
    return Done(X86PushFlagsImage(StackElementBytes<W>(), X86Rflags));
}

X86Exit X86PopfOpcode(X86Insn&) { return X86PopfBody() ? X86Exit::Normal : X86Exit::Abort; }

// SF, ZF, AF, PF and CF from AH, under the writable mask; nothing else can
// change.
X86Exit X86SahfOpcode(X86Insn&) {
    if (!LahfSahfAvailable()) return X86Exit::InvalidOpcode;
    X86JumpTarget = (static_cast<u32>(X86Rflags) & ~0xFFu) | ((X86Gpr[kRegRax] >> 8) & 0xFF);
    X86OperandPtr = &X86JumpTarget;
    return Done(X86Sahf());
}

X86Exit X86Lahf(X86Insn&) {
    if (!LahfSahfAvailable()) return X86Exit::InvalidOpcode;
    X86Gpr[kRegRax] = (X86Gpr[kRegRax] & ~0xFF00ull) | ((X86Rflags & 0xFF) << 8);
    return X86Exit::Normal;
}

// IF or VIF by the mode, IOPL and CR4.VME/PVI; STI turning IF on holds off
// interrupts for one instruction and ends the block.
X86Exit X86CliOpcode(X86Insn&) {
    X86RecordFlagClass(kFlagClassNoFlags);
    return X86CliChecked() ? X86Exit::Normal : X86Exit::Abort;
}

X86Exit X86StiOpcode(X86Insn&) {
    X86RecordFlagClass(kFlagClassNoFlags);
    return X86StiChecked() ? X86Exit::Normal : X86Exit::Abort;
}

// With no passes left the HLT stays the next instruction; the runner
// leaves it when an interrupt comes.
X86Exit X86HltOpcode(X86Insn&) {
    if (X86Cpl != 0) return X86Exit::GeneralProtection;
    return Done(X86HaltAt(X86RestartPc, X86Rip));
}

// Emits every body the rows name.
[[gnu::used]] constexpr auto kSystemBodiesEmitted = kSystemRows;
