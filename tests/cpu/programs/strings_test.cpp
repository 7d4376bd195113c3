// REP MOVS/STOS/CMPS/SCAS with DF 0 and 1 and LODS (strings.inc): the
// memory the host's own copy and fill give, and the index and count
// registers the architecture leaves.
#include <cstring>

#include "program_fixture.h"

namespace {

using namespace programs;

struct StringsCase {
    const char* program;
    Mode mode;
    u32 width;
};

TEST_F(ProgramTest, StringInstructionsCopyFillCompareAndScan) {
    const StringsCase cases[] = {
        {"strings16", Mode::Real, 16},
        {"strings16", Mode::Protected16, 16},
        {"strings32", Mode::Protected32, 32},
        {"strings32", Mode::Paged32, 32},
    };
    for (const StringsCase& c : cases) {
        const u32 w = c.width / 8;
        // The memory from 0x2000 to 0x3400 as the program leaves it.
        std::vector<u8> expected(0x1400, 0);
        u8* at2000 = expected.data();
        u8* at3000 = expected.data() + 0x1000;
        u8 source[256];
        for (u32 i = 0; i < 256; ++i) source[i] = static_cast<u8>(7 * i + 3);
        std::memcpy(at2000, source, 256);
        std::memcpy(at3000, source, 256);
        for (u32 i = 0; i < 64; ++i) {
            at3000[0x200 + 2 * i] = 0x5A;
            at3000[0x200 + 2 * i + 1] = 0xA5;
        }
        at3000[100] = 0;
        std::memmove(at2000 + 0x10, at2000, 256);
        for (u32 i = 0; i < 8; ++i) {
            const u32 value = 0x1234;
            std::memcpy(at3000 + 0x400 - w * (i + 1), &value, w);
        }
        u32 sum = 0;
        for (u32 i = 0; i < 16; ++i) sum += at3000[i];

        RunEverywhere(c.program, c.mode, CGuestMachine::Stop::Halted, [&](CGuestMachine& m) {
            ExpectResults(m, 0,
                          {0x2100, 0x3100, 0, 0x3280, 256 - 101, 0x2000 + 101, 0x3000 + 101, 256 - 201, 0x2000 + 201,
                           0x1FFF, 0x200F, 0x3400 - 9 * w, sum, 0x3010, 0x3300});
            EXPECT_EQ(std::memcmp(m.Ram() + 0x2000, expected.data(), expected.size()), 0);
            EXPECT_EQ(X86Rflags, kFinalFlags);
        });
    }
}

}  // namespace
