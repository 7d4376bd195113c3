// The three-byte opcode maps 0F 38 and 0F 3A: the dispatch, the rows
// through which forms enter it, the checks the frame makes for every form
// and the generic bodies of the vector forms.
//
// One instruction: the FP/SIMD group hands over after 0F 38 or 0F 3A; the
// frame fetches the third byte and looks up (map | byte, prefix class).
// The prefix class is 66, F2, F3 or none; a combination of them, or a
// class no row names, is #UD. Where a row is marked kMapSizePrefix (CRC32
// and MOVBE), 66 is the operand-size prefix and the class is taken from F2
// and F3 alone. Then, in this order: LOCK #UD; the row's feature clear
// #UD; for XMM forms CR4.OSFXSR clear #UD; unless the form has no
// control-register test, CR0.EM #UD and CR0.TS #NM; for MMX forms the MMX
// transition. Then the body, which fetches the ModRM byte (and the imm8 of
// the 0F 3A forms) itself. A completed body records the row's flag class
// (while recording; kFlagClassNone leaves the entry's class alone) and
// costs 1 cycle; an aborted one 1 cycle when a fault is pending.
//
// Adding forms. A body file declares one fragment of rows in its header:
//     inline constexpr X86ThreeByteRow kSsse3Rows[] = {
//         {kMap0F38 | 0x00, kClassNone, X86SimdFeature::kSsse3, X86MapRegisters::kMmx,
//          16, kFlagClassNoFlags, X86MapMmxForm, x86simd::ShuffleBytes<8>, "PSHUFB"}, ...};
// and lists it in cpu/interp/simd/map38_3a_rows.h. The table is built at
// compile time: a (value, class) named twice stops the build.
#pragma once

#include "cpu/interp/frame/interp.h"
#include "cpu/interp/simd/sse_operands.h"
#include "foundation/types.h"

// Map selectors: the dispatch value is map | third byte.
inline constexpr u16 kMap0F38 = 0x000, kMap0F3A = 0x100;
inline constexpr u32 kThreeByteValues = 0x200;

// The instruction after 0F 38 (kMap0F38) or 0F 3A (kMap0F3A), its third
// byte still to fetch; cycles is the caller's count. true: completed.
// false: a fault is queued.
bool X86Interpret0F38And0F3A(u32* cycles, u16 map);

// The mandatory-prefix classes a row serves (bits; a row may name more
// than one).
inline constexpr u8 kClassNone = 0x1, kClass66 = 0x2, kClassF2 = 0x4, kClassF3 = 0x8;
// Row attribute: 66 is the operand-size prefix, not a class.
inline constexpr u8 kMapSizePrefix = 0x1;

// The registers a form names, which choose its control-register checks.
enum class X86MapRegisters : u8 {
    kXmm,      // CR4.OSFXSR, CR0.EM, CR0.TS
    kMmx,      // CR0.EM, CR0.TS, then the MMX transition
    kGeneral,  // no control-register test (CRC32, MOVBE, INVEPT, INVVPID)
};

struct X86ThreeByteRow;
// A body runs after the checks; true: completed, false: a fault is queued.
using X86ThreeByteBody = bool (*)(const X86ThreeByteRow& row, u32* cycles);
// An element operation: d the destination (also the first source), s the
// source, imm the immediate (0 in the 0F 38 map).
using X86VectorOperation = void (*)(u8* d, const u8* s, u8 imm);

struct X86ThreeByteRow {
    u16 value;    // map | third byte
    u8 classes;   // kClass* bits
    X86SimdFeature feature;
    X86MapRegisters registers;
    u8 bytes;     // width of the memory operand
    u16 flagClass;
    X86ThreeByteBody body;
    X86VectorOperation operation;  // for the generic bodies; null otherwise
    const char* mnemonic;
    u8 attributes = 0;  // kMapSizePrefix
};

// The row of (value, prefix class bits as X86PrefixFlags hold them): null
// when none serves it.
const X86ThreeByteRow* X86ThreeByteRowAt(u32 value, u8 prefixFlags);

// ---- generic bodies
// XMM(reg) := operation(XMM(reg), XMM(rm) or row.bytes of memory, imm8).
bool X86MapXmmForm(const X86ThreeByteRow& row, u32* cycles);
// MMX(reg) := operation(MMX(reg), MMX(rm) or 8 bytes of memory, imm8),
// then bytes 8-9 of its slot 0xFFFF.
bool X86MapMmxForm(const X86ThreeByteRow& row, u32* cycles);

// The imm8 count of a map: RIP-relative operands end after it.
inline constexpr u32 X86MapImmediateBytes(u16 value) { return (value & kMap0F3A) ? 1 : 0; }
