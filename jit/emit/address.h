// Effective-address emission: generated code that computes a memory
// operand's address into the operand block (X86Operand.segment, .offset
// for 16- and 32-bit addressing outside 64-bit code, .linear in 64-bit
// code). Registers are the guest register slots as cells, null for none;
// the segment object is chosen at translation time and stored only when it
// differs from the one the block's code stored last (JitStoredSegment).
#pragma once

#include "jit/decode/translation_state.h"
#include "jit/emit/emitter.h"

namespace jit {

// (first + disp + second) mod 2^16. Without registers the displacement
// itself (AND FFFFh).
void JitEmitAddress16(Emitter& e, X86SegmentRegister* segment, const Cell* first, const Cell* second, i32 disp);
// The same with the displacement read at run time from a dword cell.
void JitEmitAddress16DispVar(Emitter& e, X86SegmentRegister* segment, const Cell* first, const Cell* second,
                             Cell dispVar);
// base + (index << scale) + disp, mod 2^32.
void JitEmitAddress32(Emitter& e, X86SegmentRegister* segment, const Cell* base, const Cell* index, u8 scale,
                      i32 disp);
void JitEmitAddress32DispVar(Emitter& e, X86SegmentRegister* segment, const Cell* base, const Cell* index, u8 scale,
                             Cell dispVar);
// 64-bit code: base + (index << scale) + disp in 64 bits, plus the FS or GS
// base when segmentBase is given. The displacement is the ModRM one, a
// sign-extended dword.
void JitEmitAddress64(Emitter& e, X86SegmentRegister* segment, const Cell* base, const Cell* index, u8 scale,
                      i64 disp, const Cell* segmentBase);
// 64-bit code with the 67h prefix: the 32-bit sum zero-extended, plus the
// FS or GS base when given.
void JitEmitAddress32In64(Emitter& e, X86SegmentRegister* segment, const Cell* base, const Cell* index, u8 scale,
                          i32 disp, const Cell* segmentBase);

// 64-bit code: a RIP-relative address, X86Rip plus a displacement whose
// field (an imm32, completed by the caller) ends at the returned code
// position; with addr32 the 32-bit sum zero-extended. The FS or GS base is
// added as the other forms add it.
size_t JitEmitAddressRip(Emitter& e, X86SegmentRegister* segment, bool addr32, const Cell* segmentBase);

// The entry points the opcode translators use: FS and GS add their base in
// 64-bit code, no other segment does.
void JitEmitEffectiveAddress16(X86SegmentRegister* segment, const Cell* first, const Cell* second, i32 disp);
void JitEmitEffectiveAddress32(X86SegmentRegister* segment, const Cell* base, const Cell* index, u8 scale, i32 disp);
void JitEmitEffectiveAddress32DispVar(X86SegmentRegister* segment, const Cell* base, const Cell* index, u8 scale,
                                      Cell dispVar);
void JitEmitEffectiveAddress64(X86SegmentRegister* segment, const Cell* base, const Cell* index, u8 scale, i64 disp);
void JitEmitEffectiveAddress64Addr32(X86SegmentRegister* segment, const Cell* base, const Cell* index, u8 scale,
                                     i32 disp);
size_t JitEmitEffectiveAddressRip(X86SegmentRegister* segment, bool addr32);

// While one made with `on` lives, the entry points leave the address in
// RAX only, for LEA: the offset of 16- and 32-bit addressing in EAX, the
// 64-bit address without the segment base; nothing goes into the operand
// block.
// Given a register slot `into`, a 64-bit address summed by LEA goes into
// the host register that holds that slot where the host state holds it
// (`Into()` then true), not into RAX.
class JitAddressOnly {
public:
    explicit JitAddressOnly(bool on, const Cell* into = nullptr);
    ~JitAddressOnly();
    static bool Into();
    JitAddressOnly(const JitAddressOnly&) = delete;
    JitAddressOnly& operator=(const JitAddressOnly&) = delete;
};

// The emitter the entry points and decoders write with, set by the block
// builder.
extern Emitter* g_jitEmitter;

// The cell of a pointer into g_x86 (a register slot, a segment field).
Cell CellOf(const void* member);
// The base cell of FS and GS, null for the other segments.
const Cell* SegmentBaseCell(const X86SegmentRegister* segment, Cell& storage);

}  // namespace jit
