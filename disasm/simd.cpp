// The 0F 10-FE map: the range and the opcodes it covers, EMMS and the
// hand-off of 0F 38 and 0F 3A. The entries of the other covered opcodes
// are not built yet and answer false, as an opcode outside the map does.
#include "cpu/core/x86_cpu.h"
#include "cpu/interp/simd/map38_3a.h"

namespace emu {

bool CX86CpuDebug::DasmSimdOpcode(u16 opcode, u32& cycles, DasmText& insn, DasmText& trace, u32&) {
    const u8 b = static_cast<u8>(opcode);
    if (static_cast<u8>(b - 0x10) > 0xEE) return false;
    switch (b) {
    case 0x38: return DasmThreeByteOpcode(kMap0F38, cycles, insn);
    case 0x3A: return DasmThreeByteOpcode(kMap0F3A, cycles, insn);
    case 0x77:
        insn.Assign("EMMS");
        trace.Assign("emms (MMX->FPU state)");
        cycles += 1;
        return true;
    default: return false;
    }
}

}  // namespace emu
