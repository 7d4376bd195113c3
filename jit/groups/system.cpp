// The descriptor-table and system control groups (0F 00 /0-/5, 0F 01
// /0-/4, /6, /7): the operand is decoded here, and a routine makes the
// interpreter's checks of the moment (mode, CPL, CR4.UMIP: a page
// translated at CPL 0 may run at CPL 3) and does the rest. Each may fault,
// so it stands first in its block. The table registers of 64-bit code and
// the register forms of SGDT ... INVLPG stay with the interpreter; LMSW and
// INVLPG end their chain. Each runs with the cycles its chain charges
// before it taken from the budget, as the interpreter has charged them.
#include "cpu/interp/onebyte/group_routines.h"
#include "jit/emit/helpers64.h"
#include "jit/groups/groups.h"
#include "jit/onebyte/operands.h"
#include "jit/switches.h"

namespace jit {

namespace {

using Fn = bool (*)() noexcept;

constexpr u64 kCr0Pe = 1;
constexpr u64 kCr4Umip = 1ull << 11;

// Whether the checks the interpreter makes before it decodes the operand
// pass in the state of translation. Where they do not, the interpreter
// runs the instruction and raises the fault (a fault before the decode is
// charged as the interpreter charges it); the routine makes them again
// when the code runs.
bool ChecksBeforeDecodePass(bool map01, u32 reg) {
    const bool prot = g_x86.X86CpuMode == 1;
    const bool umip = g_x86.X86Cpl == 0 || (g_x86.X86Cr4 & kCr4Umip) == 0;
    const bool cpl0 = g_x86.X86Cpl == 0;
    const bool cpl0WhenProtected = (g_x86.X86Cr0 & kCr0Pe) == 0 || cpl0;
    if (!map01) {
        if (reg <= 1) return prot && umip;  // SLDT, STR
        if (reg <= 3) return prot && cpl0;  // LLDT, LTR
        return prot;                        // VERR, VERW
    }
    switch (reg) {
    case 0:
    case 1:
    case 4: return umip;  // SGDT, SIDT, SMSW
    case 2:
    case 3: return cpl0;  // LGDT, LIDT
    case 6: return cpl0WhenProtected;  // LMSW
    default: return g_x86.X86CpuMode != 0 && g_x86.CpuModelCode > 0x3FFF && cpl0WhenProtected;  // INVLPG
    }
}

}  // namespace

JitStepResult JitGroupSystem(JitInsn& insn, u8 modrm, u32 index) {
    if (JitClassDisabled(JitClass::System) || JitLocked()) return JitLeaveToInterpreter(insn);
    if (!insn.firstInBlock) return JitStepResult::Refused;
    Emitter& e = *insn.e;
    const bool map01 = JitGroupRow(index & 0xFF) == 0x78;
    const u32 reg = JitGroupReg(index);
    const bool wide = JitOperandWidth(insn) != 2;
    const bool memory = (modrm >> 6) != 3;
    if (!ChecksBeforeDecodePass(map01, reg)) return JitLeaveToInterpreter(insn);
    enum class Kind : u8 { Store, Read, Table } kind;
    Fn routine = nullptr;
    if (!map01) {
        static const Fn kStores[2][2] = {{X86SldtWord, X86SldtWide}, {X86StrWord, X86StrWide}};
        static const Fn kReads[4] = {X86LldtRm, X86LtrRm, X86VerrRm, X86VerwRm};
        kind = reg <= 1 ? Kind::Store : Kind::Read;
        routine = reg <= 1 ? kStores[reg][wide ? 1 : 0] : kReads[reg - 2];
    } else if (reg == 4) {
        kind = Kind::Store;
        routine = wide ? X86SmswWide : X86SmswWord;
    } else if (reg == 6) {
        // A switch to protected mode charges cycles only while the budget
        // lasts, which the routine sees as the interpreter does.
        kind = Kind::Read;
        routine = X86LmswRm;
    } else {
        if (!memory || (reg <= 3 && insn.longMode)) return JitLeaveToInterpreter(insn);
        static const Fn kTables[4][2] = {{X86SgdtWord, X86SgdtDword}, {X86SidtWord, X86SidtDword},
                                         {X86LgdtWord, X86LgdtDword}, {X86LidtWord, X86LidtDword}};
        kind = Kind::Table;
        routine = reg == 7 ? X86InvlpgRm : kTables[reg][wide ? 1 : 0];
    }
    JitGroupOperand rm;
    JitStepResult stop;
    if (!JitGroupDecode(insn, modrm, 2, &rm, &stop)) return stop;
    if (kind == Kind::Read) {
        JitGroupRead(insn, rm);
        JitEmitStorePointer(e, JIT_CELL(X86OperandPtr), rm.cell);
    } else if (kind == Kind::Store) {
        insn.writesMemory = memory;
        if (memory) {
            e.MovImm(Rm(JIT_CELL(X86OperandPtr)), 8, 0);
        } else {
            JitEmitStorePointer(e, JIT_CELL(X86OperandPtr), rm.cell);
        }
    }
    JitGroupChargeOnCompletion(insn, index);
    JitCallBudgetRoutineBracketed(insn, AsRoutine(routine));
    if (map01 && (reg == 6 || reg == 7)) g_x86.JitBlockMayContinue = 0;
    return JitStepResult::Translated;
}

}  // namespace jit
