// The guest arithmetic against the host's own instructions: results and
// every flag the architecture defines must match; the flags it leaves
// undefined must take the fixed values of this system's rules.
#include "cpu/interp/onebyte/alu.h"

#include <gtest/gtest.h>

#include "tests/cpu/interp/host_ops.h"

namespace {

using namespace x86alu;

// The six status flags: CF 0x001, PF 0x004, AF 0x010, ZF 0x040, SF 0x080 and OF 0x800. The logical
// operations leave AF undefined, so their mask is 0x08C5.
constexpr u16 kStatus = 0x08D5;
constexpr u16 kLogicDefined = kStatus & ~kAf;

// Empty fixture that lets each typed test run once for each operand width, 8 to 64 bits.
template <typename T>
class AluOracle : public ::testing::Test {};
using Widths = ::testing::Types<u8, u16, u32, u64>;
TYPED_TEST_SUITE(AluOracle, Widths);

// Operand width in bits, used for sign-bit positions and for the limits of shift counts.
template <typename T>
constexpr u32 W = sizeof(T) * 8;

// Our flags, compared with the host's under mask; a non-status bit set in
// the input must come back unchanged.
#define EXPECT_FLAGS(ours, theirs, mask, what) \
    EXPECT_EQ((ours) & (mask), (theirs) & (mask)) << what << " flags " << std::hex << (ours) << " host " << (theirs)

// Runs one operation over all pairs of edge values, starting from both flag settings, and compares
// result and flags with the host. The mask defined names the flags that must match. hostStores is
// false when the host instruction writes no result, as with TEST against our AND; then only flags
// are compared.
template <AluOp kOp, typename T, typename Host>
void CheckAlu(Host hostOp, u16 defined, bool hostStores = true) {
    for (u16 in : {host::kAllClear, host::kAllSet}) {
        // TF, IF, DF, IOPL and NT set: kept whatever the operation.
        const u16 ours0 = static_cast<u16>(in | 0x7700);
        for (T d : host::EdgeValues<T>()) {
            for (T s : host::EdgeValues<T>()) {
                u16 ours = ours0;
                // The flags go in and out through the same variable. ADC and SBB read their carry
                // from it, so the two starting values cover both carry states.
                const T r = Alu<kOp>(d, s, ours);
                const auto h = hostOp(d, s, in);
                const auto what = ::testing::Message() << "op " << int(kOp) << " d " << u64(d) << " s " << u64(s)
                                                       << " in " << in;
                if (kAluStores<kOp> && hostStores) {
                    EXPECT_EQ(r, h.value) << what;
                }
                EXPECT_FLAGS(ours, h.flags, defined, what);
                EXPECT_EQ(ours & 0xF700, 0x7700) << what;
                // Undefined AF of the logical operations: 0.
                if ((defined & kAf) == 0) {
                    EXPECT_EQ(ours & kAf, 0) << what;
                }
            }
        }
    }
}

TYPED_TEST(AluOracle, TwoOperandOperations) {
    using T = TypeParam;
    // The arithmetic operations must match in all six flags, the logical ones in all but AF, for
    // which CheckAlu demands 0.
    CheckAlu<AluOp::Add, T>(host::Add<T>, kStatus);
    CheckAlu<AluOp::Or, T>(host::Or<T>, kLogicDefined);
    CheckAlu<AluOp::Adc, T>(host::Adc<T>, kStatus);
    CheckAlu<AluOp::Sbb, T>(host::Sbb<T>, kStatus);
    CheckAlu<AluOp::And, T>(host::And<T>, kLogicDefined);
    CheckAlu<AluOp::Sub, T>(host::Sub<T>, kStatus);
    CheckAlu<AluOp::Xor, T>(host::Xor<T>, kLogicDefined);
    CheckAlu<AluOp::Cmp, T>(host::Cmp<T>, kStatus);
    // TEST is AND without the store.
    CheckAlu<AluOp::And, T>(host::Test<T>, kLogicDefined, false);
}

TYPED_TEST(AluOracle, IncDecNegNot) {
    using T = TypeParam;
    struct Case {
        const char* name;
        T (*ours)(T, u16&);
        host::Out<T> (*theirs)(T, u16);
    };
    // INC and DEC leave CF alone. Since the full status mask is compared from both starting flag
    // values, a CF that was changed by mistake would show in one of the two runs.
    const Case cases[] = {{"inc", Inc<T>, host::Inc<T>}, {"dec", Dec<T>, host::Dec<T>}, {"neg", Neg<T>, host::Neg<T>}};
    for (const Case& c : cases) {
        for (u16 in : {host::kAllClear, host::kAllSet}) {
            for (T v : host::EdgeValues<T>()) {
                u16 ours = in;
                const T r = c.ours(v, ours);
                const auto h = c.theirs(v, in);
                EXPECT_EQ(r, h.value) << c.name << " " << u64(v);
                EXPECT_FLAGS(ours, h.flags, kStatus, c.name << " " << u64(v) << " in " << in);
            }
        }
    }
    // NOT is checked as plain inversion and by result only. The cast is needed because ~ on an 8-
    // or 16-bit value works on an int and would leave high bits set.
    for (T v : host::EdgeValues<T>()) EXPECT_EQ(static_cast<T>(~v), host::Not<T>(v, 0).value);
}

// Counts 0 to 255 cover width + 1, 31, 32, 63, 64 and every masking.
template <ShiftOp kOp, typename T, typename Host>
void CheckShiftGroup(Host hostOp) {
    constexpr bool rotate = kOp == ShiftOp::Rol || kOp == ShiftOp::Ror || kOp == ShiftOp::Rcl || kOp == ShiftOp::Rcr;
    // /6 is SHL.
    constexpr ShiftOp op = kOp == ShiftOp::Sal ? ShiftOp::Shl : kOp;
    // The processor masks the count to 5 bits, or 6 for 64-bit operands, before using it. An 8-bit
    // shift by 33 is thus a shift by 1, and counts up to 31 can exceed the width of 8- and 16-bit
    // operands.
    const u32 mask = W<T> == 64 ? 0x3F : 0x1F;
    // CF is varied apart from the other flags, because rotates through carry take it in as data
    // while the rest have to be carried through unchanged.
    for (u16 in : {host::kAllClear, host::kAllSet, static_cast<u16>(host::kAllClear | kCf),
                   static_cast<u16>(host::kAllSet & ~kCf)}) {
        for (T v : host::EdgeValues<T>()) {
            for (u32 count = 0; count < 256; ++count) {
                u16 ours = in;
                const T r = ShiftGroup<kOp>(v, count, ours);
                const auto h = hostOp(v, static_cast<u8>(count), in);
                const auto what = ::testing::Message()
                                  << "op " << int(kOp) << " width " << W<T> << " v " << u64(v) << " count " << count
                                  << " in " << in;
                EXPECT_EQ(r, h.value) << what;
                const u32 c = count & mask;
                // A masked count of 0, such as 32 on a byte or 64 on a quadword, changes no flag
                // at all, so the whole flag word is compared and the rules below are not applied.
                if (c == 0) {
                    EXPECT_EQ(ours, in) << what;
                    EXPECT_EQ(h.flags & kStatus, in & kStatus) << what;
                    continue;
                }
                // Defined: CF for every count (SHL and SHR only below the
                // width), OF for a count of 1, SF ZF PF of the shifts.
                u16 defined = kCf;
                if (c == 1) defined |= kOf;
                if (!rotate) defined |= kSf | kZf | kPf;
                if ((op == ShiftOp::Shl || op == ShiftOp::Shr) && c >= W<T>) defined &= ~kCf;
                // Rotating through carry moves width + 1 bits, so a byte comes back to its start
                // after 9, 18 or 27 steps and a word after 17. Masked counts never reach 33 or 65
                // for the wider operands, hence the width test.
                const bool rcNoOp = (kOp == ShiftOp::Rcl || kOp == ShiftOp::Rcr) && W<T> < 32 && c % (W<T> + 1) == 0;
                // A rotate through carry by a multiple of width + 1 moves no
                // bit; OF stays undefined (hosts differ).
                if (rcNoOp) defined = kStatus & ~kOf;
                EXPECT_FLAGS(ours, h.flags, defined, what);

                // The rest by the fixed rules, from the host's own result.
                const bool top = (h.value >> (W<T> - 1)) & 1;
                // Taken from our flags, since the host's CF is not defined for SHL and SHR by the
                // width or more. Where it is defined, the comparison above has already tied ours
                // to the host.
                const bool cf = (ours & kCf) != 0;
                if (rotate) {
                    EXPECT_EQ(ours & (kSf | kZf | kPf | kAf), in & (kSf | kZf | kPf | kAf)) << what;
                } else {
                    EXPECT_EQ(ours & kAf, in & kAf) << what;
                }
                // Nothing moved, so every flag must stay, OF included. The OF rules below would
                // derive a new value and must be passed over.
                if (rcNoOp) {
                    EXPECT_EQ(ours, in) << what;
                    continue;
                }
                bool of = false;
                // The OF rule for a count of 1 is applied to every nonzero count. For left moves
                // it is the result's top bit against CF: byte 0x40 SHL 1 gives 0x80 with CF 0, so
                // OF is 1. ROR compares the result's two top bits. RCR and SHR look at the operand
                // before the shift, RCR against the incoming carry. SAR gives 0.
                switch (op) {
                case ShiftOp::Rol:
                case ShiftOp::Rcl:
                case ShiftOp::Shl: of = top != cf; break;
                case ShiftOp::Ror: of = top != (((h.value >> (W<T> - 2)) & 1) != 0); break;
                case ShiftOp::Rcr: of = ((v >> (W<T> - 1)) & 1) != ((in & kCf) != 0); break;
                case ShiftOp::Shr: of = (v >> (W<T> - 1)) & 1; break;
                default: of = false; break;
                }
                EXPECT_EQ((ours & kOf) != 0, of) << what;
                // Only 8- and 16-bit operands get here. Byte 0x01 shifted left by 8 puts its bit 0
                // into CF; by 9 or more CF is 0.
                if (op == ShiftOp::Shl && c >= W<T>) {
                    // The bit at width - c when it exists, else 0.
                    EXPECT_EQ(cf, c == W<T> && (v & 1)) << what;
                }
                // The mirror case: a shift right by exactly the width leaves the operand's top bit
                // in CF, and any longer one leaves 0.
                if (op == ShiftOp::Shr && c >= W<T>) {
                    EXPECT_EQ(cf, c == W<T> && ((v >> (W<T> - 1)) & 1)) << what;
                }
            }
        }
    }
}

TYPED_TEST(AluOracle, ShiftsAndRotatesByEveryCount) {
    using T = TypeParam;
    CheckShiftGroup<ShiftOp::Rol, T>(host::Rol<T>);
    CheckShiftGroup<ShiftOp::Ror, T>(host::Ror<T>);
    CheckShiftGroup<ShiftOp::Rcl, T>(host::Rcl<T>);
    CheckShiftGroup<ShiftOp::Rcr, T>(host::Rcr<T>);
    CheckShiftGroup<ShiftOp::Shl, T>(host::Shl<T>);
    CheckShiftGroup<ShiftOp::Shr, T>(host::Shr<T>);
    // Compared with the host's SHL, because both encodings must act alike.
    CheckShiftGroup<ShiftOp::Sal, T>(host::Shl<T>);
    CheckShiftGroup<ShiftOp::Sar, T>(host::Sar<T>);
}

TYPED_TEST(AluOracle, Multiplication) {
    using T = TypeParam;
    for (u16 in : {host::kAllClear, host::kAllSet}) {
        for (T a : host::EdgeValues<T>()) {
            for (T s : host::EdgeValues<T>()) {
                const auto what = ::testing::Message() << "width " << W<T> << " a " << u64(a) << " s " << u64(s);
                u16 ours = in;
                const auto mul = Mul(a, s, ours);
                const auto hm = host::Mul<T>(a, s, in);
                EXPECT_EQ(mul.low, hm.low) << what;
                EXPECT_EQ(mul.high, hm.high) << what;
                EXPECT_FLAGS(ours, hm.flags, kCf | kOf, what);
                // The architecture leaves these four undefined after a multiplication. The fixed
                // rule for MUL clears them, even when they were set on entry.
                EXPECT_EQ(ours & (kSf | kZf | kAf | kPf), 0) << what;

                ours = in;
                const auto imul = Imul(a, s, ours);
                const auto hi = host::Imul<T>(a, s, in);
                EXPECT_EQ(imul.low, hi.low) << what;
                EXPECT_EQ(imul.high, hi.high) << what;
                EXPECT_FLAGS(ours, hi.flags, kCf | kOf, what);
                // For IMUL, SF follows the top bit of the low half and the other three are 0.
                // Bytes 0x10 times 0x08 give 0x0080, so SF is set although the product is
                // positive; CF and OF are set too, as +128 does not fit a signed byte.
                EXPECT_EQ(ours & (kSf | kZf | kAf | kPf), (hi.low >> (W<T> - 1)) & 1 ? kSf : 0) << what;
                // Bytes are left out because the two- and three-operand forms do not exist for
                // them.
                if constexpr (sizeof(T) > 1) {
                    // The two- and three-operand forms keep the low half and
                    // set CF and OF alike.
                    const auto h2 = host::Imul2<T>(a, s, in);
                    EXPECT_EQ(imul.low, h2.value) << what;
                    EXPECT_FLAGS(ours, h2.flags, kCf | kOf, what);
                }
            }
        }
    }
}

// Whether high:low / s fits, worked out on 128 bits.
template <typename T>
bool UnsignedFits(T high, T low, T s) {
    using W128 = unsigned __int128;
    // Two halves of up to 64 bits fill at most 128, so no bit is lost. The zero test comes first
    // in the return and keeps the division from running with s = 0. For bytes, 0x01FF / 2 = 0xFF
    // fits and 0x0200 / 2 = 0x100 does not.
    const W128 dividend = (static_cast<W128>(high) << W<T>) | low;
    return s != 0 && dividend / s <= static_cast<T>(~T{0});
}
template <typename T>
bool SignedFits(T high, T low, T s) {
    if (s == 0) return false;
    using S = std::make_signed_t<T>;
    // The high half is sign-extended and then shifted as an unsigned value, so no negative number
    // is shifted; the low half is added without sign. Bytes 0xFF and 0x80 give 0xFF80, which is
    // -128.
    const __int128 dividend =
        static_cast<__int128>((static_cast<unsigned __int128>(static_cast<S>(high)) << W<T>) | low);
    const __int128 divisor = static_cast<S>(s);
    const __int128 lo = -(static_cast<__int128>(1) << (W<T> - 1));
    // By -1 the quotient is -dividend, which for -2^127 does not exist.
    if (divisor == -1) return dividend <= -lo && dividend >= lo + 1;
    const __int128 q = dividend / divisor;
    return q >= lo && q <= -lo - 1;
}

TYPED_TEST(AluOracle, Division) {
    using T = TypeParam;
    for (T high : host::EdgeValues<T>()) {
        for (T low : host::EdgeValues<T>()) {
            for (T s : host::EdgeValues<T>()) {
                const auto what = ::testing::Message()
                                  << "width " << W<T> << " " << u64(high) << ":" << u64(low) << " / " << u64(s);
                Quotient<T> q{0x5A, 0x5A};
                const bool ok = Div(high, low, s, &q);
                // The verdict is held against the 128-bit arithmetic above instead of the host,
                // since a host division by zero or with too large a quotient raises a divide error
                // and would end the test.
                EXPECT_EQ(ok, UnsignedFits(high, low, s)) << what;
                if (ok) {
                    const auto h = host::Div<T>(high, low, s);
                    // The host returns the quotient in the low half and the remainder in the high
                    // half, as the byte form does with AL and AH.
                    EXPECT_EQ(q.quotient, h.low) << what;
                    EXPECT_EQ(q.remainder, h.high) << what;
                }
                Quotient<T> iq{0x5A, 0x5A};
                const bool iok = Idiv(high, low, s, &iq);
                EXPECT_EQ(iok, SignedFits(high, low, s)) << what;
                if (iok) {
                    const auto h = host::Idiv<T>(high, low, s);
                    EXPECT_EQ(iq.quotient, h.low) << what;
                    EXPECT_EQ(iq.remainder, h.high) << what;
                }
            }
        }
    }
}

// The most negative dividend by -1 and the other boundaries, by hand.
TEST(AluDivision, QuotientBoundaries) {
    Quotient<u8> q8{};
    // 0x01FF is 511, and 511 / 2 is 255 with remainder 1, the largest quotient a byte holds. The
    // next line's 512 / 2 is 256, one too many.
    EXPECT_TRUE(Div<u8>(0x01, 0xFF, 2, &q8));
    EXPECT_EQ(q8.quotient, 0xFF);
    EXPECT_EQ(q8.remainder, 1);
    EXPECT_FALSE(Div<u8>(0x02, 0x00, 2, &q8));
    EXPECT_TRUE(Idiv<u8>(0xFF, 0x80, 1, &q8));  // -128 / 1
    EXPECT_EQ(q8.quotient, 0x80);
    EXPECT_FALSE(Idiv<u8>(0x00, 0x80, 1, &q8));  // 128 / 1
    Quotient<u16> q16{};
    // -2^31 / -1 is 2^31, far beyond the signed 16-bit range.
    EXPECT_FALSE(Idiv<u16>(0x8000, 0x0000, 0xFFFF, &q16));
    Quotient<u32> q32{};
    // -7 / 2 is -3 with remainder -1: the quotient is cut toward zero and the remainder takes the
    // sign of the dividend.
    EXPECT_TRUE(Idiv<u32>(0xFFFFFFFF, static_cast<u32>(-7), 2, &q32));
    EXPECT_EQ(q32.quotient, static_cast<u32>(-3));
    EXPECT_EQ(q32.remainder, static_cast<u32>(-1));
    EXPECT_FALSE(Idiv<u32>(0x80000000, 0, 0xFFFFFFFF, &q32));
    // The dividend is -2^31 spread over both halves. Divided by -1 it gives 2^31, just one above
    // the largest signed 32-bit value.
    EXPECT_FALSE(Idiv<u32>(0xFFFFFFFF, 0x80000000, 0xFFFFFFFF, &q32));
    Quotient<u64> q64{};
    EXPECT_TRUE(Div<u64>(1, 0, 2, &q64));  // 2^64 / 2
    EXPECT_EQ(q64.quotient, 1ull << 63);
    EXPECT_EQ(q64.remainder, 0u);
    EXPECT_FALSE(Div<u64>(2, 0, 2, &q64));
    EXPECT_FALSE(Idiv<u64>(~0ull, 1ull << 63, ~0ull, &q64));  // INT64_MIN / -1
    EXPECT_TRUE(Idiv<u64>(~0ull, 1ull << 63, 1, &q64));
    EXPECT_EQ(q64.quotient, 1ull << 63);
    EXPECT_FALSE(Div<u64>(0, 5, 0, &q64));
}

template <BitOp kOp, typename T, typename Host>
void CheckBitTest(Host hostOp) {
    for (u16 in : {host::kAllClear, host::kAllSet}) {
        for (T v : host::EdgeValues<T>()) {
            // The bit number is taken modulo the operand width, and the list has values on both
            // sides of each width. On 16 bits, 17 and 33 both mean bit 1 and 200 means bit 8.
            for (u32 bit : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 200u, 255u}) {
                const auto what = ::testing::Message()
                                  << "op " << int(kOp) << " width " << W<T> << " v " << u64(v) << " bit " << bit;
                u16 ours = in;
                const T r = BitTest<kOp>(v, bit, ours);
                const auto h = hostOp(v, static_cast<T>(bit), in);
                EXPECT_EQ(r, h.value) << what;
                EXPECT_FLAGS(ours, h.flags, kCf, what);
                // The other flags are kept.
                EXPECT_EQ(ours & ~kCf, in & ~kCf) << what;
            }
        }
    }
}

// Runs the four operations at one width. The caller leaves out bytes, for which these instructions
// have no form.
template <typename T>
void CheckBitTests() {
    CheckBitTest<BitOp::Bt, T>(host::Bt<T>);
    CheckBitTest<BitOp::Bts, T>(host::Bts<T>);
    CheckBitTest<BitOp::Btr, T>(host::Btr<T>);
    CheckBitTest<BitOp::Btc, T>(host::Btc<T>);
}

TEST(AluBitTests, AgainstTheHost) {
    CheckBitTests<u16>();
    CheckBitTests<u32>();
    CheckBitTests<u64>();
}

// ---- decimal adjustments: the host has none in 64-bit code, so they are
// checked by decimal arithmetic.

u8 Bcd(u32 n) { return static_cast<u8>((n / 10 % 10) << 4 | n % 10); }
bool FlagOf(u16 flags, u16 f) { return (flags & f) != 0; }

TEST(AluDecimal, PackedSumsAndDifferencesOfEveryPair) {
    for (u32 a = 0; a < 100; ++a) {
        for (u32 b = 0; b < 100; ++b) {
            for (u32 carryIn : {0u, 1u}) {
                // ADC then DAA: the decimal sum with its carry.
                u16 f = static_cast<u16>(host::kAllClear | carryIn);
                // CF is bit 0 of the flags, so carryIn can be merged in directly. The host's sum
                // comes with the CF and AF that DAA needs: 58 + 67 gives 0xBF, the adjustment adds
                // 0x66, and AL is 0x25 with CF set for 125.
                const auto sum = host::Adc<u8>(Bcd(a), Bcd(b), f);
                const Ax daa = Daa(sum.value, sum.flags);
                const u32 total = a + b + carryIn;
                EXPECT_EQ(static_cast<u8>(daa.value), Bcd(total)) << a << "+" << b << "+" << carryIn;
                EXPECT_EQ(FlagOf(daa.flags, kCf), total >= 100) << a << "+" << b;
                EXPECT_EQ(FlagOf(daa.flags, kZf), total % 100 == 0) << a << "+" << b;

                // SBB then DAS: the decimal difference with its borrow.
                const auto diff = host::Sbb<u8>(Bcd(a), Bcd(b), f);
                const Ax das = Das(diff.value, diff.flags);
                const i32 d = static_cast<i32>(a) - static_cast<i32>(b) - static_cast<i32>(carryIn);
                // Adding 100 makes the difference nonnegative, its lowest value being 0 - 99 - 1 =
                // -100, and Bcd drops the hundreds. For 12 - 34, 0x12 - 0x34 is 0xDE, DAS takes
                // off 0x66, and 0x78 matches -22 + 100 = 78 with a borrow.
                EXPECT_EQ(static_cast<u8>(das.value), Bcd(static_cast<u32>(d + 100))) << a << "-" << b;
                EXPECT_EQ(FlagOf(das.flags, kCf), d < 0) << a << "-" << b;
            }
        }
    }
}

TEST(AluDecimal, UnpackedSumsAndDifferences) {
    for (u32 ah = 0; ah < 10; ++ah) {
        for (u32 a = 0; a < 10; ++a) {
            for (u32 b = 0; b < 10; ++b) {
                // ADD AL, b then AAA: AH takes the decimal carry.
                const auto sum = host::Add<u8>(static_cast<u8>(a), static_cast<u8>(b), host::kAllClear);
                const Ax aaa = Aaa(static_cast<u16>(ah << 8 | sum.value), sum.flags);
                const u32 total = ah * 10 + a + b;
                // AL becomes one decimal digit and AH takes the carry. With AH 1, 7 + 8 gives
                // 0x0F, adjusted to 0x0205 for a total of 25. AH itself is not adjusted: 9 with a
                // carry becomes 0x0A.
                EXPECT_EQ(aaa.value, ((total / 10) % 256) << 8 | total % 10) << ah << ":" << a << "+" << b;
                EXPECT_EQ(FlagOf(aaa.flags, kCf), a + b >= 10);
                EXPECT_EQ(FlagOf(aaa.flags, kAf), a + b >= 10);

                const auto diff = host::Sub<u8>(static_cast<u8>(a), static_cast<u8>(b), host::kAllClear);
                const Ax aas = Aas(static_cast<u16>(ah << 8 | diff.value), diff.flags);
                const bool borrow = a < b;
                EXPECT_EQ(aas.value & 0xFF, (a + 10 - b) % 10) << a << "-" << b;
                // A borrow lowers AH by one and wraps at 0: with AH 0, 3 - 5 leaves digit 8 in AL
                // and 0xFF in AH.
                EXPECT_EQ(aas.value >> 8, (ah - (borrow ? 1 : 0)) & 0xFF) << a << "-" << b;
                EXPECT_EQ(FlagOf(aas.flags, kCf), borrow);
            }
        }
    }
}

TEST(AluDecimal, AamAndAadAgainstHostDivideAndMultiply) {
    for (u32 al = 0; al < 256; ++al) {
        for (u32 base = 1; base < 256; ++base) {
            Ax aam{};
            // AH starts as 0x55 to show that it has no part in the result. With a nonzero base the
            // quotient of a byte always fits, so AAM has to succeed here.
            ASSERT_TRUE(Aam(static_cast<u16>(0x5500 | al), static_cast<u8>(base), host::kAllSet, &aam));
            const auto h = host::Div<u8>(0, static_cast<u8>(al), static_cast<u8>(base));
            // AAM puts the quotient in AH and the remainder in AL, the reverse of byte DIV, so the
            // host's halves are swapped.
            EXPECT_EQ(aam.value, h.high | h.low << 8) << al << " / " << base;
            const u8 newAl = h.high;
            // SF, ZF and PF come from the new AL and the other status flags must be 0 although all
            // were set on entry. __builtin_parity gives 1 for an odd number of set bits, while PF
            // means an even number.
            EXPECT_EQ(aam.flags & kStatus,
                      (newAl == 0 ? kZf : 0) | (newAl & 0x80 ? kSf : 0) | (__builtin_parity(newAl) ? 0 : kPf));

            const auto product = host::Mul<u8>(static_cast<u8>(al), static_cast<u8>(base), 0);
            const u8 sum = static_cast<u8>(product.low + 7);
            const Ax aad = Aad(static_cast<u16>(al << 8 | 7), static_cast<u8>(base), host::kAllSet);
            // Here al stands in AH and 7 in AL. The whole 16-bit value is compared with an 8-bit
            // sum, so AH must be 0 and any carry out of the byte is lost: 0xFF * 0xFF has low byte
            // 0x01, giving 8.
            EXPECT_EQ(aad.value, sum) << al << " * " << base;
            EXPECT_EQ(aad.flags & (kCf | kAf | kOf), 0);
        }
    }
    Ax out{0x1234, 0x55};
    // A base of 0 is refused and the output is left as it was.
    EXPECT_FALSE(Aam(0x003F, 0, 0, &out));
    EXPECT_EQ(out.value, 0x1234);
}

// The rows outside decimal operands, worked out by hand.
TEST(AluDecimal, NonDecimalRows) {
    // Each row gives AX and flags on entry, the AX wanted, and flags that must be set or clear.
    // DAA of 0x9A adds 0x66 and wraps to 0. AAA works on the whole of AX: 0x01FA + 0x0106 is
    // 0x0300, so AH rises by two. AAS of 0x0100 with AF likewise takes 0x0106 off, giving 0xFFFA,
    // then keeps the low digit: 0xFF0A.
    const struct {
        const char* name;
        Ax (*op)(u16, u16);
        u16 ax, flags, wantAx, wantSet, wantClear;
    } rows[] = {
        {"DAA 9A", Daa, 0x009A, 0, 0x0000, kCf | kAf | kZf, kOf},
        {"DAA 03 AF", Daa, 0x0003, kAf, 0x0009, kAf, kCf},
        {"DAS 03 AF", Das, 0x0003, kAf, 0x00FD, kCf | kAf, 0},
        {"DAA FF", Daa, 0x00FF, 0, 0x0065, kCf | kAf, 0},
        {"DAS 00 CF", Das, 0x0000, kCf, 0x00A0, kCf | kSf, kAf},
        {"AAA 01FA", Aaa, 0x01FA, 0, 0x0300, kCf | kAf, kZf | kSf | kPf | kOf},
        {"AAS 0100 AF", Aas, 0x0100, kAf, 0xFF0A, kCf | kAf, 0},
        {"AAA 0005", Aaa, 0x1205, kZf | kSf | kOf, 0x1205, 0, kCf | kAf | kZf | kSf | kOf | kPf},
    };
    for (const auto& row : rows) {
        // Bit 1 and the control bits are set on entry, and the last check of the loop wants them
        // back unchanged, with bit 15 still 0.
        const Ax out = row.op(row.ax, static_cast<u16>(row.flags | 0x7702));
        EXPECT_EQ(out.value, row.wantAx) << row.name;
        EXPECT_EQ(out.flags & row.wantSet, row.wantSet) << row.name;
        EXPECT_EQ(out.flags & row.wantClear, 0) << row.name;
        EXPECT_EQ(out.flags & 0xF702, 0x7702) << row.name;
    }
    Ax aam{};
    // 0x3F is 63, split into the digits 6 and 3; AAD joins them again as 6 * 10 + 3.
    ASSERT_TRUE(Aam(0x003F, 10, 0, &aam));
    EXPECT_EQ(aam.value, 0x0603);
    EXPECT_EQ(Aad(0x0603, 10, 0).value, 0x003F);
}

}  // namespace
