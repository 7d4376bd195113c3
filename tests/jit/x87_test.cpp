// The x87 translator end to end: x87 loops run interpreted and translated
// on one machine from one state must store the same results (memory, AX,
// the flags, the cycles); the blocks' host code is read back with objdump
// to show what a block does with the host unit.
#include <algorithm>
#include <cmath>

#include "cpu/interp/x87/x87.h"
#include "jit/decode/translation_state.h"
#include "jit/disasm.h"
#include "jit/onebyte_runs.h"

using namespace onebyte_runs;

namespace {

constexpr u32 kHandler = kCode + 0x800;  // every exception: HLT
constexpr u32 kIdt = 0x6000;

// ModRM 07 and its disp8 forms address [BX] in 16-bit code and [rDI]
// otherwise; both point at the operands.
class X87Runs : public Runs {
protected:
    X87Runs() {
        entryGpr[kRegRbx] = kData;
        entryGpr[kRegRdi] = kData;
        cycleLimit = 20000000;
        setup = [this](Mode m) {
            InstallExceptionHandlers(*machine, m, kHandler, kIdt);
            machine->Put<u8>(kHandler, 0xF4);
            machine->Put<double>(kData, 2.7);
            machine->Put<u32>(kData + 0x10, 0xFFFFFFFD);
            machine->Put<u16>(kData + 0x50, 0x0360);
            if (extraSetup) extraSetup(m);
        };
    }
    std::function<void(Mode)> extraSetup;
};

TEST_F(X87Runs, RegisterAndMemoryFormsStoreTheInterpretersResults) {
    // FLD m64; FLD1; FADD ST0,ST1; FSQRT; FMULP; FILD m32; FADDP; FST m64;
    // FNSTSW AX; FXCH; FLDPI; FDIVP; FIST m16; FSTP m80; PUSHF.
    const Bytes body = {0xDD, 0x07, 0xD9, 0xE8, 0xD8, 0xC1, 0xD9, 0xFA, 0xDE, 0xC9, 0xDB, 0x47, 0x10, 0xDE,
                        0xC1, 0xDD, 0x57, 0x20, 0xDF, 0xE0, 0xD9, 0xC9, 0xD9, 0xEB, 0xDE, 0xF9, 0xDF, 0x57,
                        0x28, 0xDB, 0x7F, 0x40, 0x9C};
    for (Mode m : kRunModes) {
        const Outcome b = Compare("x87 loop", m, Loop(m, body));
        const double expected = std::sqrt(3.7) * 2.7 - 3.0;  // the last pass's FST
        EXPECT_NEAR(machine->Get<double>(kData + 0x20), expected, 1e-12) << guest::ModeName(m);
    }
}

TEST_F(X87Runs, TheGuestReadsBackTheControlWordItLoadedWhileTheHostUnitKeepsItsMasks) {
    // FLDCW 0x0360; FNSTCW; FNSTENV; FLD1; FLDZ; FDIVP (1/0 with the
    // zero-divide exception unmasked); FSTP m64: no #MF, no host trap, +inf
    // stored, the guest's word read back by both stores.
    const Bytes body = {0xD9, 0x6F, 0x50, 0xD9, 0x7F, 0x52, 0xD9, 0x77, 0x60, 0xD9,
                        0xE8, 0xD9, 0xEE, 0xDE, 0xF9, 0xDD, 0x5F, 0x58, 0x9C};
    for (Mode m : kRunModes) {
        Compare("FLDCW and FNSTCW", m, Loop(m, body));
        EXPECT_EQ(machine->Get<u16>(kData + 0x52), 0x0360) << guest::ModeName(m);
        EXPECT_EQ(machine->Get<u16>(kData + 0x60), 0x0360) << guest::ModeName(m);
        EXPECT_EQ(machine->Get<double>(kData + 0x58), INFINITY) << guest::ModeName(m);
        // The image holds the unit's word: every mask set.
        EXPECT_EQ(X87ImageWord(kX87ImageControl), 0x037F) << guest::ModeName(m);
    }
}

TEST_F(X87Runs, FisttpTruncatesWithSse3AndRaisesInvalidOpcodeWithout) {
    // FLD m64 (2.7); FISTTP m64; FLD m64; FISTTP m32; FLD m64; FISTTP m16;
    // FLD m64; FISTP m64 (rounds: 3).
    const Bytes body = {0xDD, 0x07, 0xDD, 0x4F, 0x60, 0xDD, 0x07, 0xDB, 0x4F, 0x68, 0xDD, 0x07,
                        0xDF, 0x4F, 0x6C, 0xDD, 0x07, 0xDF, 0x7F, 0x70, 0x9C};
    for (bool sse3 : {true, false}) {
        extraSetup = [sse3](Mode) {
            if (!sse3) X86FeatureWords.leaf1Ecx &= ~1u;
        };
        for (Mode m : kRunModes) {
            const u32 saved = X86FeatureWords.leaf1Ecx;
            Compare(sse3 ? "FISTTP" : "FISTTP without SSE3", m, Loop(m, body), 0x0801, 100000, sse3);
            X86FeatureWords.leaf1Ecx = saved;
            if (sse3) {
                EXPECT_EQ(machine->Get<u64>(kData + 0x60), 2u) << guest::ModeName(m);
                EXPECT_EQ(machine->Get<u32>(kData + 0x68), 2u) << guest::ModeName(m);
                EXPECT_EQ(machine->Get<u16>(kData + 0x6C), 2u) << guest::ModeName(m);
                EXPECT_EQ(machine->Get<u64>(kData + 0x70), 3u) << guest::ModeName(m);
            } else {
                EXPECT_EQ(X86Rip, kHandler) << guest::ModeName(m);
            }
        }
    }
    extraSetup = nullptr;
}

TEST_F(X87Runs, AChainTranslatedWithTsClearRaisesDeviceNotAvailableOnceTheGuestSetsTs) {
    // Loop: FLD1; FSTP ST0; then, the first time, MOV CR0 with TS set and
    // back into the loop: its translated chain raises #NM before FLD1,
    // whose handler halts with the x87 stack and ECX as they were.
    for (Mode m : {Mode::Protected32, Mode::Paged32, Mode::Long64}) {
        u32 top = 0;
        Bytes tail = {0x85, 0xF6, 0x75, 0x00,                    // TEST ESI,ESI; JNZ done
                      0xBE, 0x01, 0x00, 0x00, 0x00,              // MOV ESI, 1
                      0x0F, 0x20, 0xC0, 0x83, 0xC8, 0x08,        // MOV eAX, CR0; OR EAX, 8
                      0x0F, 0x22, 0xC0,                          // MOV CR0, eAX
                      0xB9, 0x05, 0x00, 0x00, 0x00, 0xE9, 0, 0, 0, 0,  // MOV ECX, 5; JMP top
                      0xFA, 0xF4};                               // done: CLI; HLT
        tail[3] = static_cast<u8>(tail.size() - 4 - 2);
        Bytes code = Loop(m, {0xD9, 0xE8, 0xDD, 0xD8}, 50, &top, tail);
        const u32 jmpEnd = kCode + static_cast<u32>(code.size()) - 2;
        const i32 rel = static_cast<i32>(top) - static_cast<i32>(jmpEnd);
        std::memcpy(&code[code.size() - 6], &rel, 4);
        entryGpr[kRegRsi] = 0;
        const Outcome b = Compare("TS set after translation", m, code);
        EXPECT_EQ(b.rip, kHandler) << guest::ModeName(m);
        EXPECT_EQ(b.gpr[kRegRcx] & 0xFFFFFFFF, 5u) << guest::ModeName(m);
        entryGpr[kRegRsi] = kData + 0x40;
    }
}

// The host code of the block at `at` (run interpreted first, so that its
// entries hold lengths): objdump's lines.
class X87Blocks : public X87Runs {
protected:
    // *end: the host code's size; blockLength: the guest bytes of the block.
    std::map<u64, DisasmLine> BlockCode(Mode m, const Bytes& code, size_t* end, bool firstOfChain = true) {
        Run(m, code, false);
        std::vector<u8> host;
        // A later block of the chain: the availability check stands in an
        // earlier one.
        if (!firstOfChain) jit::g_jitTranslation.JitEmittedChecks = jit::kJitCheckFpu;
        const jit::JitBlock b = Translate(kCode, &host, firstOfChain);
        EXPECT_EQ(b.result, JitBlockResult::Translated);
        blockLength = b.length;
        *end = host.size();
        return Disassemble(buffer, 0, host.size());
    }
    // objdump's text of guest bytes, in 64-bit decoding (the x87 forms read
    // the same in every mode).
    std::vector<std::string> GuestText(const Bytes& bytes, size_t at) {
        buffer.Store(at, bytes.data(), bytes.size());
        std::vector<std::string> out;
        for (const auto& [address, line] : Disassemble(buffer, at, at + bytes.size())) out.push_back(line.text);
        return out;
    }
    u32 blockLength = 0;
};

// x87 mnemonics begin with f ("fs" alone is a segment prefix).
bool IsX87(const std::string& text) {
    const std::string word = text.substr(0, text.find(' '));
    return !word.empty() && word[0] == 'f' && word != "fs";
}

template <typename F>
bool Calls(const DisasmLine& line, F* routine) {
    return line.text == "call TARGET" && line.target == reinterpret_cast<u64>(routine);
}

TEST_F(X87Blocks, RegisterFormsRunAsTheGuestsOwnInstructionsAfterOneLoad) {
    // FLD1; FLDPI; FADD ST0,ST1; FXCH ST1; FMULP; FCHS; FABS; FSTP ST0;
    // FSTP ST0; CLI; HLT as a later block of its chain: one block, one load
    // of the guest state, then the guest's instructions as they are.
    const Bytes x87 = {0xD9, 0xE8, 0xD9, 0xEB, 0xD8, 0xC1, 0xD9, 0xC9, 0xDE, 0xC9,
                       0xD9, 0xE0, 0xD9, 0xE1, 0xDD, 0xD8, 0xDD, 0xD8};
    Bytes code = x87;
    code.insert(code.end(), {0xFA, 0xF4});
    for (Mode m : {Mode::Real, Mode::Protected32, Mode::Long64}) {
        size_t end = 0;
        const auto lines = BlockCode(m, code, &end, false);
        u32 loads = 0;
        std::vector<std::string> host;
        for (const auto& [address, line] : lines) {
            if (Calls(line, &X86LoadGuestFpuState)) ++loads;
            if (IsX87(line.text)) host.push_back(line.text);
        }
        // The guest's instructions the block took (all but the last two
        // at least).
        const Bytes taken(x87.begin(), x87.begin() + std::min<size_t>(blockLength, x87.size()));
        // One load, or one per instruction (two bytes each) in the build
        // that saves the state after every x87 instruction.
        EXPECT_EQ(loads, ZAN_X87_PER_INSTRUCTION ? taken.size() / 2 : 1u) << guest::ModeName(m);
        EXPECT_GE(taken.size(), x87.size() - 4);
        EXPECT_EQ(host, GuestText(taken, end + 64)) << guest::ModeName(m);
    }
}

TEST_F(X87Blocks, TheFirstX87InstructionOfAChainChecksAvailabilityWheneverProtectionIsOn) {
    // FLD1; FLDPI; CLI; HLT at the head of a chain in protected and 64-bit
    // code: the check, then one load, and the block ends behind the checked
    // instruction.
    const Bytes code = {0xD9, 0xE8, 0xD9, 0xEB, 0xFA, 0xF4};
    for (Mode m : {Mode::Protected32, Mode::Paged32, Mode::Long64}) {
        size_t end = 0;
        const auto lines = BlockCode(m, code, &end);
        u32 checks = 0, loads = 0, x87 = 0;
        for (const auto& [address, line] : lines) {
            checks += Calls(line, &X86CheckFpuAvailable);
            loads += Calls(line, &X86LoadGuestFpuState);
            x87 += IsX87(line.text);
        }
        EXPECT_EQ(checks, 1u) << guest::ModeName(m);
        EXPECT_EQ(loads, 1u) << guest::ModeName(m);
        EXPECT_EQ(x87, 1u) << guest::ModeName(m);
    }
}

TEST_F(X87Blocks, AMemoryFormRunsOnTheOperandBuffer) {
    // FLD dword [m]; FSTP qword [m+8]: each first in its block; the host
    // instruction's operand is the operand buffer.
    const Bytes code = {0xD9, 0x07, 0xDD, 0x5F, 0x08, 0xFA, 0xF4};
    for (Mode m : {Mode::Real, Mode::Protected32, Mode::Paged32, Mode::Long64}) {
        size_t end = 0;
        const auto lines = BlockCode(m, code, &end);
        std::vector<std::string> host;
        for (const auto& [address, line] : lines) {
            if (!IsX87(line.text)) continue;
            host.push_back(line.text);
        }
        EXPECT_EQ(host, std::vector<std::string>{"fld DWORD PTR " + CellText(JIT_CELL(X86Operand.value))})
            << guest::ModeName(m);
    }
}

}  // namespace
