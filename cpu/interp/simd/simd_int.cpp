/*
 * Finds the form for an opcode and prefix slot and has RunForm execute it, sending a missing form
 * or failed step to X86SimdFail.
 */
#include "cpu/interp/simd/simd_int.h"

bool X86PackedCase(u8 opcode, u32* cycles) {
    using namespace x86simd;
    const i32 slot = PrefixSlot(X86SimdPrefixClass());
    const i16 form = slot < 0 ? -1 : kPackedIndex.form[opcode][slot];
    if (form < 0) {
        Refuse();
        return X86SimdFail(cycles);
    }
    if (!RunForm(kPackedForms[form], cycles)) return X86SimdFail(cycles);
    return X86SimdComplete(cycles, kFlagClassNoFlags);
}
