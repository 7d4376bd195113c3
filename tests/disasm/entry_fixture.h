// The maps behind 0F entered directly: the prefixes and the escape bytes
// are taken as the disassembler's entry takes them (sizes, prefix bits,
// REX, the bytes counted and dumped), then the map's entry runs on the
// rest, so that the length is the whole instruction's. D8-DF and every
// other first byte go through the whole disassembly.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "cpu/core/exceptions.h"
#include "cpu/interp/frame/interp.h"
#include "dasm_fixture.h"
#include "disasm/disasm.h"
#include "gaps.h"

namespace dasm_test {

class DasmEntryFixture : public DasmFixture {
protected:
    // The prefix bytes before code's first byte that is none.
    static size_t PrefixCount(const Bytes& code, Mode mode) { return OpcodeIndex(code, mode); }

    // The decode state after the prefixes of code (the last REX counts only
    // right before the opcode).
    void TakePrefixes(const Bytes& code, size_t count) {
        emu::CX86CpuDebug& cpu = *machine->cpu;
        DasmDecodeState& d = cpu.decode;
        d = DasmDecodeState{};
        const bool code64 = mode_ == Mode::Long64;
        const bool big = mode_ != Mode::Real;
        d.operandSize = big ? -1 : 0;
        d.addressSize = code64 ? 1 : big ? -1 : 0;
        d.stackSize = code64 ? 1 : big ? -1 : 0;
        d.defaultDataSegment = &X86SegDs;
        d.defaultStackSegment = &X86SegSs;
        cpu.segmentOverrideName.Clear();
        bool size = false, address = false;
        for (size_t i = 0; i < count; ++i) {
            const u8 b = code[i];
            switch (b) {
            case 0x66:
                d.prefixFlags |= 0x01;
                if (!size) d.operandSize = d.operandSize == 0 ? -1 : 0;
                size = true;
                break;
            case 0x67:
                d.prefixFlags |= 0x02;
                if (!address) d.addressSize = code64 ? -1 : d.addressSize == 0 ? -1 : 0;
                address = true;
                break;
            case 0xF0: d.prefixFlags |= 0x10; break;
            case 0xF2: d.prefixFlags |= 0x04; break;
            case 0xF3: d.prefixFlags |= 0x08; break;
            case 0x26: Override("ES", &X86SegEs); break;
            case 0x2E: Override("CS", &X86SegCs); break;
            case 0x36: Override("SS", &X86SegSs); break;
            case 0x3E: Override("DS", &X86SegDs); break;
            case 0x64: Override("FS", &X86SegFs); break;
            case 0x65: Override("GS", &X86SegGs); break;
            default: break;
            }
        }
        if (code64 && count > 0 && (code[count - 1] & 0xF0) == 0x40) {
            const u8 rex = code[count - 1];
            d.prefixFlags |= 0x20;
            d.rexInForce = true;
            d.rexR = (rex & 4) ? 8 : 0;
            d.rexX = (rex & 2) ? 8 : 0;
            d.rexB = (rex & 1) ? 8 : 0;
            if (rex & 8) d.operandSize = 1;
        }
        d.sizeBase = static_cast<u16>(d.operandSize == 0 ? 0 : d.operandSize < 0 ? 0x100 : 0x200);
        cpu.byteRegisterNames = emu::DasmByteNames(d.rexInForce);
    }

    void Override(const char* name, X86SegmentRegister* seg) {
        DasmDecodeState& d = machine->cpu->decode;
        machine->cpu->segmentOverrideName.Assign(name);
        d.defaultDataSegment = seg;
        d.defaultStackSegment = seg;
    }

    // code placed as Run places it; after 0F the map's entry is called
    // directly: 0F 0F on 3DNow!, 0F b on the 0F 10-FE dispatcher.
    Outcome RunEntry(Mode mode, const Bytes& code, u32 model, void (*setup)(DasmFixture&) = nullptr, u64 at = 0) {
        CpuModelCode = model;
        Enter(mode);
        if (setup) setup(*this);
        const u64 start = Place(code, at);
        const size_t prefixes = PrefixCount(code, mode);
        if (prefixes + 1 >= code.size() || code[prefixes] != 0x0F) return Disassemble();
        return Entry(code, prefixes, start);
    }

    Outcome Entry(const Bytes& code, size_t prefixes, u64 start) {
        emu::CX86CpuDebug& cpu = *machine->cpu;
        TakePrefixes(code, prefixes);
        const u8 second = code[prefixes + 1];
        const size_t taken = prefixes + 2;
        cpu.fetchedBytesText.Clear();
        for (size_t i = 0; i < taken; ++i) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", code[i]);
            cpu.fetchedBytesText.Append(hex);
        }
        cpu.decode.fetchedCount = static_cast<u8>(taken);

        u64 gpr[16];
        std::memcpy(gpr, X86Gpr, sizeof gpr);
        const u64 rflags = X86Rflags, cr2 = X86Cr2;
        const u32 depth = X86PendingExceptionStack.depth;
        if (checkRam) std::memcpy(snapshot.data(), machine->Ram(), kCheckedRam);
        deviceReads = 0;

        common::CNarrowString insn, trace;
        u32 cycles = 0, status = 1;
        X86Rip = start + taken;
        X86SuppressFaults(false);
        const bool ok = second == 0x0F ? cpu.Dasm3DNowOpcode(cycles, insn)
                                       : cpu.DasmSimdOpcode(second, cycles, insn, trace, status);
        X86RestoreFaults(false);
        X86Rip = start;

        Outcome out;
        out.length = ok ? cpu.decode.fetchedCount : -1;
        out.status = ok ? 1 : 3;
        out.texts[2] = insn.c_str();
        out.trace = trace.c_str();
        out.dump = cpu.fetchedBytesText.c_str();
        out.cycles = cycles;

        EXPECT_EQ(std::memcmp(gpr, X86Gpr, sizeof gpr), 0) << "registers changed";
        EXPECT_EQ(X86Rflags, rflags);
        EXPECT_EQ(X86Cr2, cr2);
        EXPECT_EQ(X86PendingExceptionStack.depth, depth);
        if (checkRam) {
            EXPECT_EQ(std::memcmp(snapshot.data(), machine->Ram(), kCheckedRam), 0) << "RAM changed";
        }
        EXPECT_EQ(deviceReads, 0) << "a device read that was not a peek";
        return out;
    }
};

}  // namespace dasm_test
