// MUL/IMUL/DIV/IDIV at every width and #DE for a zero divisor and for
// quotients out of range (muldiv.inc); the expected values are the host's
// own products and quotients.
#include "program_fixture.h"

namespace {

using namespace programs;

// Works out one list of result slots on the host and expects it from both the 16-bit and the
// 32-bit program, in two modes each. C++ division truncates toward zero and gives the remainder
// the dividend's sign, as IDIV does, so host operators can stand in for it.
struct MulDivCase {
    const char* program;
    Mode mode;
};

u32 Low(u64 v) { return static_cast<u32>(v); }
u32 High(u64 v) { return static_cast<u32>(v >> 32); }

TEST_F(ProgramTest, MultiplyAndDivideAtEveryWidthWithDivideErrors) {
    const u16 mul8 = 200 * 3;
    const u16 imul8 = static_cast<u16>(-100 * 3);
    const u16 div8 = static_cast<u16>((1000 % 7) << 8 | (1000 / 7));
    // Remainder in the high byte, quotient in the low: -3 and -71 give 0xFDB9. Without the inner
    // u8 casts the negative quotient's sign bits would overwrite the remainder.
    const u16 idiv8 = static_cast<u16>(static_cast<u8>(-500 % 7) << 8 | static_cast<u8>(-500 / 7));
    const u32 mul16 = 0xFFFFu * 0xFFFFu;
    const u32 imul16 = static_cast<u32>(-2 * 30000);
    const u32 dividend16 = 0x00012345;
    // This is -100000; divided by -7 it gives 14285, remainder -5, kept as 0xFFFB in its slot.
    const i32 sdividend16 = static_cast<i32>(0xFFFE7960);
    const u64 mul32 = 0x89ABCDEFull * 0x12345678ull;
    const u64 imul32 = static_cast<u64>(static_cast<i64>(-123456789) * 987654);
    const u64 dividend32 = 5ull << 32;
    // This is -10^12; divided by 999999 it gives -1000001, remainder -1, so the quotient fits 32
    // bits.
    const i64 sdividend32 = static_cast<i64>(0xFFFFFF172B5AF000ull);
    // Wide products list the high half first, and wide divisions the remainder before the
    // quotient.
    const std::vector<u32> expected = {
        mul8,
        imul8,
        div8,
        idiv8,
        mul16 >> 16,
        mul16 & 0xFFFF,
        imul16 >> 16,
        imul16 & 0xFFFF,
        dividend16 % 0x100,
        dividend16 / 0x100,
        static_cast<u16>(sdividend16 % -7),
        static_cast<u16>(sdividend16 / -7),
        High(mul32),
        Low(mul32),
        High(imul32),
        Low(imul32),
        static_cast<u32>(dividend32 % 0x12345),
        static_cast<u32>(dividend32 / 0x12345),
        static_cast<u32>(sdividend32 % 999999),
        static_cast<u32>(sdividend32 / 999999),
        4,  // #DE: 0 divisor, 8-bit overflow, INT_MIN / -1 at 16 and 32 bits
        100,
        0x1000,
        0x8000,
        0x80000000,
    };
    const MulDivCase cases[] = {
        {"muldiv16", Mode::Real},
        {"muldiv16", Mode::Protected16},
        {"muldiv32", Mode::Protected32},
        {"muldiv32", Mode::Paged32},
    };
    for (const MulDivCase& c : cases) {
        RunEverywhere(c.program, c.mode, CGuestMachine::Stop::Halted, [&](CGuestMachine& m) {
            ExpectResults(m, 0, expected);
            EXPECT_EQ(X86Rflags, kFinalFlags);
        });
    }
}

}  // namespace
