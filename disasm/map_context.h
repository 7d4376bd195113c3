// What a map's handlers share for one call: the CPU, the decode block, the
// cycle accumulator, the texts and the status, with the steps every map
// takes.
#pragma once

#include "cpu/core/x86_cpu.h"
#include "cpu/system/system.h"

namespace emu {

struct DasmMapContext {
    CX86CpuDebug& c;
    DasmDecodeState& d;
    u32& cycles;
    CX86CpuDebug::DasmText& insn;
    CX86CpuDebug::DasmText& trace;
    u32& status;

    bool Code64() const { return X86LongSubMode > 0; }
    // A near branch of size base sizeBase takes 16 bits: a 66h prefix does
    // that outside 64-bit code, in it only on AMD's models (the others take
    // 64 bits whatever 66h says).
    bool NearBranch16(u32 sizeBase) const {
        return sizeBase == kSizeCode16 && !(Code64() && !X86IsAmdModel());
    }
    // The form's name as the text; the decode fails.
    bool Fail(const char* formName) {
        insn.Assign(formName);
        return false;
    }
    // The ModRM byte; when it cannot be fetched, the form's name (if any)
    // is the text.
    bool FetchModrm(u8& modrm, const char* formName) {
        if (c.DasmFetchByteHex(&modrm)) {
            d.modrm = modrm;
            return true;
        }
        if (formName) insn.Assign(formName);
        return false;
    }
    // A general register's name by ModRM's reg field at width 8-64.
    void Reg(common::CNarrowString& out, u8 modrm, u32 width) {
        switch (width) {
        case 8: c.DasmRegName8(out, modrm); break;
        case 16: c.DasmRegName16(out, modrm); break;
        case 32: c.DasmRegName32(out, modrm); break;
        default: c.DasmRegName64(out, modrm); break;
        }
    }
};

}  // namespace emu
