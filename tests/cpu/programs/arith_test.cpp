// Two-operand arithmetic, flags, shifts and rotates, decimal adjusts, bit
// tests, XLAT, LEA, XCHG, sign extensions and IMUL with an immediate
// (arith.inc) in 16-bit and 32-bit code; the expected values are the
// host's own arithmetic.
#include <bit>

#include "../interp/host_ops.h"
#include "program_fixture.h"

namespace {

using namespace programs;

struct ArithCase {
    const char* program;
    Mode mode;
    u32 width;
};

// The flags PUSHF shows after an instruction: the status flags and bit 1.
u32 Pushed(u16 flags) { return (flags & 0x08D5u) | 0x2; }

template <typename T>
std::vector<u32> Expected() {
    constexpr u32 w = sizeof(T) * 8;
    const auto wide = [](u64 high, u64 low) { return (high << w) | low; };
    const auto half = [](u64 v, int n) { return static_cast<u32>(static_cast<T>(v >> (n * w))); };
    const u64 a = wide(0x89AB, 0xFEDC), b = wide(0x7654, 0x0325);
    T x = 0x1234;
    for (u32 c = 16; c >= 1; --c) x = static_cast<T>(std::rotl(x, static_cast<int>(c)) ^ c);
    const u32 shifted = 0x0F0F8421u << 5;
    const T ones = static_cast<T>(~T{0});
    const T shifts = static_cast<T>(std::rotr(static_cast<T>(ones >> 7), 5) << 3);
    using S = std::make_signed_t<T>;
    const T product = static_cast<T>(static_cast<S>(static_cast<T>(123 * 1000)) * -3);
    const u16 carry = 0x0001;
    return {
        half(a + b, 0),
        half(a + b, 1),
        half(a - b, 0),
        half(a - b, 1),
        Pushed(host::Add<u8>(0x7F, 1, 0).flags),
        Pushed(host::Sub<u8>(0, 1, 0).flags),
        x,
        shifted & 0xFFFF,
        shifted >> 16,
        static_cast<T>(-1000 >> 3),
        shifts,
        0x2000,
        0x1110,
        1,
        0x1999,
        0x0603,
        0x003F,
        0x3134,
        0x80E1,
        2,
        0x3742,
        0x123B,
        0xFFFB,
        0xFFFF,
        product,
        0x7777,
        0x5555,
        Pushed(host::Inc<u8>(0xFF, carry).flags),
        4,
    };
}

TEST_F(ProgramTest, ArithmeticLeavesTheHostsResults) {
    const ArithCase cases[] = {
        {"arith16", Mode::Real, 16},
        {"arith16", Mode::Protected16, 16},
        {"arith32", Mode::Protected32, 32},
        {"arith32", Mode::Paged32, 32},
    };
    for (const ArithCase& c : cases) {
        const std::vector<u32> expected = c.width == 16 ? Expected<u16>() : Expected<u32>();
        RunEverywhere(c.program, c.mode, CGuestMachine::Stop::Halted, [&](CGuestMachine& m) {
            ExpectResults(m, 0, expected);
            EXPECT_EQ(X86Rflags, kFinalFlags);
        });
    }
}

}  // namespace
