// The x87 escapes D8-DF: D8 in its memory and register forms; D9-DF take
// their ModRM byte and stay undecoded.
#include "cpu/core/x86_cpu.h"

namespace emu {

namespace {

struct X87Form {
    const char* memory;    // the short-real operand, then "f"
    const char* registers;  // ST, ST(rm)
};

constexpr X87Form kEscapeD8[8] = {
    {"FADD %sf", "FADD ST,ST%c"},   {"FMUL %sf", "FMUL ST,ST%c"}, {"FCOM %sf", "FCOM ST,ST%c"},
    {"FCOMP %sf", "FCOMP ST,ST%c"}, {"FSUB %sf", "FSUB ST,ST%c"}, {"FSUBR %sf", "FSUBR ST,ST%c"},
    {"FDIV %sf", "FDIV ST,ST%c"},   {"FDIVR %sf", "FDIVR ST,ST%c"},
};

}  // namespace

bool CX86CpuDebug::DasmX87Escape(u8 opcode, u32& cycles, DasmText& insn) {
    u8 modrm;
    if (opcode != 0xD8) {
        if (!DasmFetchByteHex(&modrm)) {
            insn.Assign("");
            return false;
        }
        decode.modrm = modrm;
        return false;
    }
    if (!DasmFetchByteHex(&modrm)) {
        insn.Assign("ESC 0");
        return false;
    }
    decode.modrm = modrm;
    const X87Form& form = kEscapeD8[(modrm >> 3) & 7];
    if (modrm >= 0xC0) {
        insn.Format(form.registers, '0' + (modrm & 7));
        return true;
    }
    common::CNarrowString rm, operand;
    const bool ok = DasmFormatRmDword(rm, modrm, cycles, true, 0);
    operand.Format("%s", rm.IsEmpty() ? "short-real" : rm.GetNarrowText());
    insn.Format(form.memory, operand.GetNarrowText());
    return ok;
}

}  // namespace emu
