// One-byte system instructions: segment-register transfers and ARPL, port
// input and output, software interrupts, far transfers and BOUND, the
// flag-register instructions and HLT, with their dispatch rows. The loads,
// transfers, deliveries and port accesses themselves are the system
// bodies' (cpu/system).
#pragma once

#include <array>

#include "cpu/interp/frame/body_steps.h"
#include "cpu/interp/frame/interp.h"

// ---- bodies (W: operand width in bits; 32 also serves the 64-bit size
// where the two behave alike)
template <u32 W>
X86Exit X86PushSegment(X86Insn& insn);
// The segment comes from opcode >> 3: 0x07, 0x17 and 0x1F give 0, 2 and 3, so ES, SS and DS. Only
// the low 16 bits of the popped value are used.
template <u32 W>
X86Exit X86PopSegment(X86Insn& insn);
// The operand is a word at every operand size, so one row is enough. The register number is
// checked after the decode, so a failed fetch or decode takes precedence over #UD.
X86Exit X86MovSegmentFromRm(X86Insn& insn);
// A register number without an entry in X86SegmentTable is #UD, found before anything is written.
template <u32 W>
X86Exit X86MovRmFromSegment(X86Insn& insn);
// The selector lies W / 8 bytes into the pointer: at byte 2 of 4, or at byte 4 of 6. The body
// records the no-flags class itself once the VEX escape is ruled out, so its rows carry
// kFlagClassNone.
template <u32 W>
X86Exit X86LoadFarPointer(X86Insn& insn);
// Hands the r/m operand to X86Arpl in X86SourceOperand and the register in X86DestOperand; keep
// that assignment when changing either side.
X86Exit X86ArplBody(X86Insn& insn);
// IN and OUT: port from an immediate byte or DX.
template <bool kIn, bool kPortInDx, u32 W>
X86Exit X86PortTransfer(X86Insn& insn);
// Stores the source segment in X86Operand before either kind of routine runs, as these take no
// arguments.
template <bool kIn, u32 W>
X86Exit X86PortString(X86Insn& insn);
X86Exit X86Int3(X86Insn& insn);
// Example of the redirection in real mode: INT 13h with DL = 1 becomes INT 40h, with DL = 0x80 it
// stays INT 13h.
X86Exit X86IntImm(X86Insn& insn);
// With OF clear no interrupt is raised and the exit is AlternateColumn, not Normal.
X86Exit X86Into(X86Insn& insn);
// The vector byte is fetched only after the F1 address has qualified as a trap call, so ICEBP
// stays one byte long.
X86Exit X86IntTrapCall(X86Insn& insn);
X86Exit X86IretBody(X86Insn& insn);
// The 16-bit form fetches both parts as one dword: 0xF0001234 is selector 0xF000, offset 0x1234.
// The 32-bit form fetches the offset, then the selector.
template <bool kCall, u32 W>
X86Exit X86FarPointerTransfer(X86Insn& insn);
// The immediate is fetched before the return starts; without one the count is 0.
template <bool kPopCount>
X86Exit X86RetFarBody(X86Insn& insn);
// Both bounds are inclusive, the lower one first in memory. For W 16 the dword 0x0005FFFF means -1
// to 5: index 5 passes, 6 raises #BR. A register operand is #UD.
template <u32 W>
X86Exit X86Bound(X86Insn& insn);
template <u32 W>
X86Exit X86Pushf(X86Insn& insn);
X86Exit X86PopfOpcode(X86Insn& insn);
// Builds a flags image in X86JumpTarget, AH over the low byte of the current flags, and points
// X86OperandPtr at it for X86Sahf. The previous X86JumpTarget is lost.
X86Exit X86SahfOpcode(X86Insn& insn);
// Replaces bits 8-15 of RAX only; a low flags byte of 0x46 gives AH = 0x46.
X86Exit X86Lahf(X86Insn& insn);
// CLI and STI record the no-flags class before their check, so it is recorded even when the check
// fails.
X86Exit X86CliOpcode(X86Insn& insn);
X86Exit X86StiOpcode(X86Insn& insn);
// CPL is tested first. X86HaltAt gets both the address of the HLT and the one behind it, to stay
// or to go on.
X86Exit X86HltOpcode(X86Insn& insn);

// ---- rows
namespace x86interp {

// Has no row for the 64-bit operand size and allows legacy modes only, so these bodies are not
// reached from 64-bit code.
constexpr std::array<X86OpcodeRow, 2> LegacyWordDword(u8 opcode, u16 flagClass, X86OpcodeBody b16,
                                                      X86OpcodeBody b32, const char* name) {
    return {{{opcode, opcode, kThird16, kModeLegacy, flagClass, 0, b16, name},
             {opcode, opcode, kThird32, kModeLegacy, flagClass, 0, b32, name}}};
}
// The wide body also serves the 64-bit operand size: 0xE5 with that size still runs the W = 32
// port transfer and moves 4 bytes. Use it only where both sizes behave alike.
constexpr std::array<X86OpcodeRow, 2> WordWider(u8 opcode, u8 modes, u16 flagClass, X86OpcodeBody b16,
                                                X86OpcodeBody wide, const char* name) {
    return {{{opcode, opcode, kThird16, modes, flagClass, 0, b16, name},
             {opcode, opcode, kThird32 | kThird64, modes, flagClass, 0, wide, name}}};
}

// Segment pushes and pops, LES/LDS, ARPL, INTO, BOUND and the far
// transfers with a pointer do not exist in 64-bit code (#UD; C4 and C5 are
// VEX there).
inline constexpr auto kSystemRowList = JoinRows(
    LegacyWordDword(0x06, kFlagClassNoFlags, X86PushSegment<16>, X86PushSegment<32>, "PUSH ES"),
    LegacyWordDword(0x0E, kFlagClassNoFlags, X86PushSegment<16>, X86PushSegment<32>, "PUSH CS"),
    LegacyWordDword(0x16, kFlagClassNoFlags, X86PushSegment<16>, X86PushSegment<32>, "PUSH SS"),
    LegacyWordDword(0x1E, kFlagClassNoFlags, X86PushSegment<16>, X86PushSegment<32>, "PUSH DS"),
    LegacyWordDword(0x07, kFlagClassNoFlags, X86PopSegment<16>, X86PopSegment<32>, "POP ES"),
    LegacyWordDword(0x17, kFlagClassNoFlags, X86PopSegment<16>, X86PopSegment<32>, "POP SS"),
    LegacyWordDword(0x1F, kFlagClassNoFlags, X86PopSegment<16>, X86PopSegment<32>, "POP DS"),
    LegacyWordDword(0xC4, kFlagClassNone, X86LoadFarPointer<16>, X86LoadFarPointer<32>, "LES Gv,Mp"),
    LegacyWordDword(0xC5, kFlagClassNone, X86LoadFarPointer<16>, X86LoadFarPointer<32>, "LDS Gv,Mp"),
    LegacyWordDword(0x62, kFlagClassNoFlags, X86Bound<16>, X86Bound<32>, "BOUND Gv,Ma"),
    LegacyWordDword(0x9A, kFlagClassNone, X86FarPointerTransfer<true, 16>, X86FarPointerTransfer<true, 32>,
                    "CALL Ap"),
    LegacyWordDword(0xEA, kFlagClassNone, X86FarPointerTransfer<false, 16>, X86FarPointerTransfer<false, 32>,
                    "JMP Ap"),
    std::array<X86OpcodeRow, 18>{{
        {0x63, 0x63, kThird16 | kThird32, kModeLegacy, kFlagClassNone, 0, X86ArplBody, "ARPL Ew,Gw"},
        OneRow(0x8E, kAllModes, kFlagClassNoFlags, 0, X86MovSegmentFromRm, "MOV Sw,Ew"),
        OneRow(0xE4, kAllModes, kFlagClassNoFlags, 0, X86PortTransfer<true, false, 8>, "IN AL,Ib"),
        OneRow(0xE6, kAllModes, kFlagClassNoFlags, 0, X86PortTransfer<false, false, 8>, "OUT Ib,AL"),
        OneRow(0xEC, kAllModes, kFlagClassNoFlags, 0, X86PortTransfer<true, true, 8>, "IN AL,DX"),
        OneRow(0xEE, kAllModes, kFlagClassNoFlags, 0, X86PortTransfer<false, true, 8>, "OUT DX,AL"),
        OneRow(0x6C, kAllModes, kFlagClassNoFlags, 0, X86PortString<true, 8>, "INSB"),
        OneRow(0x6E, kAllModes, kFlagClassNoFlags, 0, X86PortString<false, 8>, "OUTSB"),
        OneRow(0xCC, kAllModes, kFlagClassNone, 0, X86Int3, "INT3"),
        OneRow(0xCD, kAllModes, kFlagClassNone, 0, X86IntImm, "INT Ib"),
        OneRow(0xCE, kModeLegacy, kFlagClassNone, 0, X86Into, "INTO"),
        OneRow(0xF1, kAllModes, kFlagClassNone, 0, X86IntTrapCall, "INT1 Ib"),
        OneRow(0xCF, kAllModes, kFlagClassNone, 0, X86IretBody, "IRET"),
        OneRow(0xCA, kAllModes, kFlagClassNone, 0, X86RetFarBody<true>, "RETF Iw"),
        OneRow(0xCB, kAllModes, kFlagClassNone, 0, X86RetFarBody<false>, "RETF"),
        OneRow(0x9D, kAllModes, kFlagClassWritesAll, 0, X86PopfOpcode, "POPF"),
        OneRow(0x9E, kAllModes, kFlagClassNone, 0, X86SahfOpcode, "SAHF"),
        OneRow(0x9F, kAllModes, kFlagClassNone, 0, X86Lahf, "LAHF"),
    }},
    std::array<X86OpcodeRow, 3>{{OneRow(0xFA, kAllModes, kFlagClassNone, 0, X86CliOpcode, "CLI"),
                                 OneRow(0xFB, kAllModes, kFlagClassNone, 0, X86StiOpcode, "STI"),
                                 OneRow(0xF4, kAllModes, kFlagClassNoFlags, 0, X86HltOpcode, "HLT")}},
    SizedOpcode(0x8C, kAllModes, kFlagClassNoFlags, 0, X86MovRmFromSegment<16>, X86MovRmFromSegment<32>,
                X86MovRmFromSegment<32>, "MOV Ev,Sw"),
    WordWider(0xE5, kAllModes, kFlagClassNoFlags, X86PortTransfer<true, false, 16>, X86PortTransfer<true, false, 32>,
              "IN eAX,Ib"),
    WordWider(0xE7, kAllModes, kFlagClassNoFlags, X86PortTransfer<false, false, 16>,
              X86PortTransfer<false, false, 32>, "OUT Ib,eAX"),
    WordWider(0xED, kAllModes, kFlagClassNoFlags, X86PortTransfer<true, true, 16>, X86PortTransfer<true, true, 32>,
              "IN eAX,DX"),
    WordWider(0xEF, kAllModes, kFlagClassNoFlags, X86PortTransfer<false, true, 16>, X86PortTransfer<false, true, 32>,
              "OUT DX,eAX"),
    WordWider(0x6D, kAllModes, kFlagClassNoFlags, X86PortString<true, 16>, X86PortString<true, 32>, "INSW"),
    WordWider(0x6F, kAllModes, kFlagClassNoFlags, X86PortString<false, 16>, X86PortString<false, 32>, "OUTSW"),
    WordWider(0x9C, kAllModes, kFlagClassNone, X86Pushf<16>, X86Pushf<32>, "PUSHF"));

}  // namespace x86interp

// Every one-byte body of this file, for cpu/interp/frame/fragments.h.
inline constexpr auto kSystemRows = x86interp::kSystemRowList;
