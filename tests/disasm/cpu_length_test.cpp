// The interpreter as the oracle of lengths: the same bytes run as one
// instruction, and the bytes its fetches counted must be the disassembler's
// length. An interpreter #UD, or #GP(0) for a 16th byte, means the
// disassembler must refuse; a completed instruction the disassembler
// refuses must belong to a form this stage leaves undecoded.
#include <random>

#include "dasm_fixture.h"
#include "gaps.h"

namespace dasm_test {
namespace {

class DasmCpuLength : public DasmFixture {};

TEST_F(DasmCpuLength, InterpreterCountsTheSameBytes) {
    std::mt19937_64 rng(0xC0DE);
    static constexpr u8 kFill[4] = {0x00, 0x7F, 0x80, 0xFF};
    const Mode modes[] = {Mode::Real, Mode::Flat32, Mode::Long64, Mode::Compat};
    for (Mode mode : modes) {
        SCOPED_TRACE(ModeName(mode));
        checkRam = false;
        LengthTally t;
        for (u32 i = 0; i < 8000 && t.failures < 400; ++i) {
            Bytes code;
            // A few prefixes, then an opcode and operand bytes.
            const u32 prefixes = static_cast<u32>(rng() % 3);
            static constexpr u8 kPrefixes[] = {0x66, 0x67, 0xF2, 0xF3, 0x26, 0x64, 0xF0, 0x41, 0x48, 0x4C};
            for (u32 k = 0; k < prefixes; ++k) {
                const u8 p = kPrefixes[rng() % (mode == Mode::Long64 ? 10 : 7)];
                code.push_back(p);
            }
            code.push_back(static_cast<u8>(i & 0xFF));
            code.push_back(static_cast<u8>(rng()));
            code.push_back(static_cast<u8>(rng()));
            const u8 fill = kFill[rng() % 4];
            while (code.size() < 16) code.push_back(fill);

            Enter(mode);
            SmallGprs();
            X86Gpr[kRegRsp] = kStack;
            const u64 at = Place(code, 0x2000);
            const Outcome o = Disassemble();
            u32 length = 0;
            const i32 vector = InterpretLength(at, length);
            JudgeLength(code, mode, o, vector, length, t);
        }
        EXPECT_GT(t.compared, 1000u);
        std::printf("[ cpu ] %s: %u compared, %u refused by both\n", ModeName(mode), t.compared, t.refused);
    }
}

}  // namespace
}  // namespace dasm_test
