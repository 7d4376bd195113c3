// EXTRQ and INSERTQ (SSE4A, AMD models; the Intel models' VMREAD and
// VMWRITE share their opcodes 0F 78 and 0F 79, whose rows pick by vendor
// and prefix). Register operands only; only bits 0-63 of the destination
// change, computed by the packed-integer field steps.
#include "cpu/interp/map0f/map0f.h"
#include "cpu/interp/simd/simd_int_ops.h"
#include "cpu/interp/simd/simd_int_steps.h"

namespace {

using namespace x86simd;

// 66 0F 78 /0 ib ib: EXTRQ xmm, length, index; 66 0F 79: EXTRQ xmm1, xmm2
// (length in byte 0, index in byte 1 of xmm2); F2 0F 78 ib ib: INSERTQ
// xmm1, xmm2, length, index; F2 0F 79: INSERTQ xmm1, xmm2 (length in byte
// 8, index in byte 9 of xmm2).
bool Run(X86Insn& insn) {
    if (!XmmChecks(Feature::kSse4a)) return false;
    u8 modrm = 0;
    if (!FetchModrm(&modrm)) return false;
    const bool immediates = insn.opcode == 0x78;
    const bool extract = (g_x86.X86PrefixFlags & kPrefix66) != 0;
    if (!IsRegisterForm(modrm) || (extract && immediates && RegField(modrm) != 0)) return Refuse();
    u8 length = 0, index = 0;
    if (immediates && !(X86FetchCodeByte(length) && X86FetchCodeByte(index))) return false;
    u8* destination = XmmSlot(extract && immediates ? RmExtended(modrm) : RegExtended(modrm));
    const u8* control = XmmSlot(RmExtended(modrm));
    if (!immediates) {
        length = control[extract ? 0 : 8];
        index = control[extract ? 1 : 9];
    }
    // The source field is read before the destination changes (INSERTQ
    // with one register as both).
    const u64 source = ReadQword(control);
    const u64 value = ReadQword(destination);
    WriteQword(destination, extract ? ExtractField(value, length & 0x3F, index & 0x3F)
                                    : InsertField(value, source, length & 0x3F, index & 0x3F));
    return true;
}

}  // namespace

X86Exit X86ExtrqInsertq(X86Insn& insn) {
    if (!Run(insn)) return X86InstructionAborted ? X86Exit::Abort : X86Exit::InvalidOpcode;
    X86RecordFlagClass(kFlagClassNoFlags);
    return X86Exit::Normal;
}
