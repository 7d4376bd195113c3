// The two-byte integer instructions through the interpreter in 64-bit
// code against the host's own: results, the bits of RAX, RCX and RDX
// around them, and every flag the architecture defines; the flags it
// leaves open must keep the values this system gives them.
#include "cpu/interp/onebyte/alu.h"
#include "host_ops_0f.h"
#include "map0f_fixture.h"

namespace {

using namespace map0f;
using x86alu::kAf;
using x86alu::kCf;
using x86alu::kOf;
using x86alu::kPf;
using x86alu::kSf;
using x86alu::kZf;

constexpr u16 kStatus = 0x08D5;
// Set in every register before an instruction: bits no form may touch.
constexpr u64 kHigh = 0xA5A5A5A500000000ull;

template <typename T>
constexpr u32 W = sizeof(T) * 8;
template <typename T>
constexpr u64 Mask() {
    return W<T> == 64 ? ~0ull : (1ull << W<T>) - 1;
}

// The size prefix of width T in 64-bit code (none for bytes).
template <typename T>
Bytes SizePrefix() {
    if (W<T> == 16) return {0x66};
    if (W<T> == 64) return {0x48};
    return {};
}

// The upper part of a register after a write of width T: kept below 32
// bits, cleared by a 32-bit write.
template <typename T>
u64 Merge(u64 before, u64 value) {
    if (W<T> == 32) return static_cast<u32>(value);
    return (before & ~Mask<T>()) | (value & Mask<T>());
}
// An operand of width T in a register whose other bits are set.
template <typename T>
u64 Wrap(u64 value) {
    return W<T> == 64 ? value : kHigh | value;
}

// Prefixes, the size prefix of T, then the opcode bytes.
template <typename T>
Bytes Form(Bytes prefixes, std::initializer_list<u8> rest) {
    Bytes code = std::move(prefixes);
    const Bytes size = SizePrefix<T>();
    code.insert(code.end(), size.begin(), size.end());
    code.insert(code.end(), rest);
    return code;
}

class Map0FOracleTest : public Map0FTest {
protected:
    struct Regs {
        u64 rax, rcx, rdx;
        u16 flags;
    };
    Regs Guest(const Bytes& code, u64 rax, u64 rcx, u64 rdx, u16 flags) {
        X86Gpr[kRegRax] = rax;
        X86Gpr[kRegRcx] = rcx;
        X86Gpr[kRegRdx] = rdx;
        X86Rflags = flags | 2u;
        Run(code);
        ExpectCompleted(code);
        return {X86Gpr[kRegRax], X86Gpr[kRegRcx], X86Gpr[kRegRdx], static_cast<u16>(X86Rflags)};
    }
    // Guest as a callable for the width templates below.
    auto GuestRun() {
        return [this](const Bytes& code, u64 rax, u64 rcx, u64 rdx, u16 flags) {
            return Guest(code, rax, rcx, rdx, flags);
        };
    }
};

#define EXPECT_FLAGS(ours, theirs, mask, what) \
    EXPECT_EQ((ours) & (mask), (theirs) & (mask)) << what << std::hex << " flags " << (ours) << " host " << (theirs)

TEST_F(Map0FOracleTest, MoveExtendAndByteSwapMatchTheHost) {
    Enter(Mode::Long64);
    struct Case {
        const char* name;
        Bytes code;
        u64 (*host)(u64, u64);
    };
    // The 16-bit forms of 0F B7 and 0F BF move a word and keep bits 16-63.
    const Case cases[] = {
        {"MOVZX AX, CL", {0x66, 0x0F, 0xB6, 0xC1}, host::MovzxWordByte},
        {"MOVZX EAX, CL", {0x0F, 0xB6, 0xC1}, host::MovzxDwordByte},
        {"MOVZX RAX, CL", {0x48, 0x0F, 0xB6, 0xC1}, host::MovzxQwordByte},
        {"MOVZX AX, CX", {0x66, 0x0F, 0xB7, 0xC1}, host::MovzxWordWord},
        {"MOVZX EAX, CX", {0x0F, 0xB7, 0xC1}, host::MovzxDwordWord},
        {"MOVZX RAX, CX", {0x48, 0x0F, 0xB7, 0xC1}, host::MovzxQwordWord},
        {"MOVSX AX, CL", {0x66, 0x0F, 0xBE, 0xC1}, host::MovsxWordByte},
        {"MOVSX EAX, CL", {0x0F, 0xBE, 0xC1}, host::MovsxDwordByte},
        {"MOVSX RAX, CL", {0x48, 0x0F, 0xBE, 0xC1}, host::MovsxQwordByte},
        {"MOVSX AX, CX", {0x66, 0x0F, 0xBF, 0xC1}, host::MovsxWordWord},
        {"MOVSX EAX, CX", {0x0F, 0xBF, 0xC1}, host::MovsxDwordWord},
        {"MOVSX RAX, CX", {0x48, 0x0F, 0xBF, 0xC1}, host::MovsxQwordWord},
        {"BSWAP EAX", {0x0F, 0xC8}, host::BswapDword},
        {"BSWAP RAX", {0x48, 0x0F, 0xC8}, host::BswapQword},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (u64 rax : host::EdgeValues<u64>()) {
            for (u64 rcx : {0x7Full, 0x80ull, 0x7FFFull, 0x8000ull, 0xFEDCBA9876543210ull}) {
                const Regs g = Guest(c.code, rax, rcx, 0, host::kAllSet);
                EXPECT_EQ(g.rax, c.host(rax, rcx)) << std::hex << rax << " " << rcx;
                EXPECT_EQ(g.flags, host::kAllSet | 2u);
            }
        }
    }
}

TEST_F(Map0FOracleTest, ByteSwapOfAWordExchangesItsBytes) {
    Enter(Mode::Long64);
    const Regs g = Guest({0x66, 0x0F, 0xC8}, 0x1122334455667788ull, 0, 0, 0);
    EXPECT_EQ(g.rax, 0x1122334455668877ull);
}

template <typename T>
void BitTests(auto guest) {
    struct Op {
        u8 opcode;
        host::Out<T> (*host)(T, T, u16);
        bool stores;
    };
    const Op ops[] = {{0xA3, host::Bt<T>, false}, {0xAB, host::Bts<T>, true},
                      {0xB3, host::Btr<T>, true}, {0xBB, host::Btc<T>, true}};
    for (const Op& op : ops) {
        // r/m RAX, reg RDX (the bit offset).
        const Bytes code = Form<T>({}, {0x0F, op.opcode, 0xD0});
        for (u16 in : {host::kAllClear, host::kAllSet}) {
            for (T d : host::EdgeValues<T>()) {
                for (u64 bit : {0ull, 1ull, W<T> - 1ull, W<T> + 3ull, 0x7FFFull, ~0ull}) {
                    const T s = static_cast<T>(bit);
                    const auto g = guest(code, Wrap<T>(d), kHigh, Wrap<T>(s), in);
                    const auto h = op.host(d, s, in);
                    const auto what = testing::Message() << std::hex << "op " << int(op.opcode) << " d " << u64(d)
                                                          << " bit " << bit;
                    EXPECT_EQ(g.rax, op.stores ? Merge<T>(Wrap<T>(d), h.value) : Wrap<T>(d)) << what;
                    // Only CF changes.
                    EXPECT_FLAGS(g.flags, h.flags, kCf, what);
                    EXPECT_EQ(g.flags & (kStatus & ~kCf), in & (kStatus & ~kCf)) << what;
                }
            }
        }
    }
}

TEST_F(Map0FOracleTest, BitTestsWithARegisterOffsetMatchTheHost) {
    Enter(Mode::Long64);
    const auto guest = GuestRun();
    BitTests<u16>(guest);
    BitTests<u32>(guest);
    BitTests<u64>(guest);
}

template <typename T>
void DoubleShifts(auto guest) {
    struct Op {
        u8 opcode;
        host::Out<T> (*host)(T, T, u8, u16);
    };
    const Op ops[] = {{0xA5, host::Shld<T>}, {0xAD, host::Shrd<T>}};
    for (const Op& op : ops) {
        // SHxD r/m RAX, reg RDX, CL.
        const Bytes code = Form<T>({}, {0x0F, op.opcode, 0xD0});
        for (u16 in : {host::kAllClear, host::kAllSet}) {
            for (T d : host::EdgeValues<T>()) {
                for (T s : {T{0}, T{1}, static_cast<T>(~T{0}), static_cast<T>(0x5A5A5A5A5A5A5A5Aull)}) {
                    for (u32 count = 0; count <= W<T>; ++count) {
                        const auto g = guest(code, Wrap<T>(d), kHigh | count, Wrap<T>(s), in);
                        const auto h = op.host(d, s, static_cast<u8>(count), in);
                        const auto what = testing::Message() << std::hex << "op " << int(op.opcode) << " d "
                                                              << u64(d) << " s " << u64(s) << " count " << count;
                        const u32 masked = count & (W<T> == 64 ? 63 : 31);
                        EXPECT_EQ(g.rax & Mask<T>(), u64(h.value)) << what;
                        if (masked == 0) {
                            EXPECT_EQ(g.flags & kStatus, in & kStatus) << what;
                            continue;
                        }
                        // OF only at count 1; AF is kept.
                        const u16 defined = masked == 1 ? kCf | kPf | kZf | kSf | kOf : kCf | kPf | kZf | kSf;
                        EXPECT_FLAGS(g.flags, h.flags, defined, what);
                        EXPECT_EQ(g.flags & kAf, in & kAf) << what;
                    }
                }
            }
        }
    }
}

TEST_F(Map0FOracleTest, DoubleShiftsUpToTheWidthMatchTheHost) {
    Enter(Mode::Long64);
    const auto guest = GuestRun();
    DoubleShifts<u16>(guest);
    DoubleShifts<u32>(guest);
    DoubleShifts<u64>(guest);
}

template <typename T>
void Multiplies(auto guest) {
    // IMUL reg RAX, r/m RDX.
    const Bytes code = Form<T>({}, {0x0F, 0xAF, 0xC2});
    for (u16 in : {host::kAllClear, host::kAllSet}) {
        for (T a : host::EdgeValues<T>()) {
            for (T b : host::EdgeValues<T>()) {
                const auto g = guest(code, Wrap<T>(a), 0, Wrap<T>(b), in);
                const auto h = host::Imul2<T>(a, b, in);
                const auto what = testing::Message() << std::hex << u64(a) << " * " << u64(b);
                EXPECT_EQ(g.rax, Merge<T>(Wrap<T>(a), h.value)) << what;
                EXPECT_FLAGS(g.flags, h.flags, kCf | kOf, what);
                // The flags left open: SF from the result, ZF, AF, PF 0.
                EXPECT_EQ(g.flags & (kSf | kZf | kAf | kPf), (h.value >> (W<T> - 1)) & 1 ? kSf : 0) << what;
            }
        }
    }
}

TEST_F(Map0FOracleTest, TwoOperandImulMatchesTheHost) {
    Enter(Mode::Long64);
    const auto guest = GuestRun();
    Multiplies<u16>(guest);
    Multiplies<u32>(guest);
    Multiplies<u64>(guest);
}

template <typename T>
void Exchanges(auto guest) {
    // r/m RCX, reg RDX; the byte forms are 0F B0 and 0F C0.
    const u8 byteForm = W<T> == 8 ? 1 : 0;
    const Bytes cmpxchg = Form<T>({}, {0x0F, static_cast<u8>(0xB1 - byteForm), 0xD1});
    const Bytes xadd = Form<T>({}, {0x0F, static_cast<u8>(0xC1 - byteForm), 0xD1});
    const std::vector<T> values = host::EdgeValues<T>();
    for (u16 in : {host::kAllClear, host::kAllSet}) {
        for (T d : values) {
            for (T s : {T{0}, T{1}, static_cast<T>(~T{0})}) {
                for (T a : {d, static_cast<T>(d + 1), T{0x80}}) {
                    const auto what = testing::Message() << std::hex << "a " << u64(a) << " d " << u64(d) << " s "
                                                         << u64(s);
                    // The upper halves of 32-bit forms: CmpxchgUpperHalves.
                    const auto g = guest(cmpxchg, Wrap<T>(a), Wrap<T>(d), Wrap<T>(s), in);
                    const auto h = host::Cmpxchg<T>(a, d, s, in);
                    EXPECT_EQ(g.rcx & Mask<T>(), u64(h.destination)) << what;
                    EXPECT_EQ(g.rax & Mask<T>(), u64(h.other)) << what;
                    EXPECT_FLAGS(g.flags, h.flags, kStatus, what);
                }
                const auto g = guest(xadd, 0, Wrap<T>(d), Wrap<T>(s), in);
                const auto h = host::Xadd<T>(d, s, in);
                EXPECT_EQ(g.rcx, Merge<T>(Wrap<T>(d), h.destination));
                EXPECT_EQ(g.rdx, Merge<T>(Wrap<T>(s), h.other));
                EXPECT_FLAGS(g.flags, h.flags, kStatus, "xadd");
            }
        }
    }
}

TEST_F(Map0FOracleTest, CmpxchgAndXaddMatchTheHost) {
    Enter(Mode::Long64);
    const auto guest = GuestRun();
    Exchanges<u8>(guest);
    Exchanges<u16>(guest);
    Exchanges<u32>(guest);
    Exchanges<u64>(guest);
}

template <typename T>
void Scans(auto guest, bool counts) {
    struct Op {
        u8 opcode;
        bool count;  // F3: TZCNT, LZCNT
        host::Out<T> (*host)(T, T, u16);
        u16 defined;
    };
    const Op ops[] = {{0xBC, false, host::Bsf<T>, kZf},
                      {0xBD, false, host::Bsr<T>, kZf},
                      {0xBC, true, host::Tzcnt<T>, kZf | kCf},
                      {0xBD, true, host::Lzcnt<T>, kZf | kCf}};
    for (const Op& op : ops) {
        if (op.count && !counts) continue;
        // reg RAX, r/m RDX.
        const Bytes code = Form<T>(op.count ? Bytes{0xF3} : Bytes{}, {0x0F, op.opcode, 0xC2});
        for (u16 in : {host::kAllClear, host::kAllSet}) {
            for (T s : host::EdgeValues<T>()) {
                // The host leaves BSF and BSR of 0 to the model.
                if (s == 0 && !op.count) continue;
                const auto g = guest(code, Wrap<T>(0x77), 0, Wrap<T>(s), in);
                const auto h = op.host(static_cast<T>(0x77), s, in);
                const auto what = testing::Message() << std::hex << "op " << int(op.opcode) << " count "
                                                      << op.count << " s " << u64(s);
                EXPECT_EQ(g.rax, Merge<T>(Wrap<T>(0x77), h.value)) << what;
                EXPECT_FLAGS(g.flags, h.flags, op.defined, what);
                // The rest of the status flags is kept.
                EXPECT_EQ(g.flags & (kStatus & ~op.defined), in & (kStatus & ~op.defined)) << what;
            }
        }
    }
}

TEST_F(Map0FOracleTest, BitScansAndZeroCountsMatchTheHost) {
    Enter(Mode::Long64);
    const bool counts = __builtin_cpu_supports("bmi") && __builtin_cpu_supports("lzcnt");
    // TZCNT and LZCNT through the feature words (no catalogued Intel model
    // is given BMI1).
    X86FeatureWords.leaf7Ebx |= 1u << 3;
    X86FeatureWords.ext1Ecx |= 1u << 5;
    const auto guest = GuestRun();
    Scans<u16>(guest, counts);
    Scans<u32>(guest, counts);
    Scans<u64>(guest, counts);
}

// The 32-bit forms in 64-bit code, whole registers against the host's.
TEST_F(Map0FOracleTest, CmpxchgUpperHalvesMatchTheHost) {
    Enter(Mode::Long64);
    for (u64 a : {kHigh | 5, kHigh | 6}) {
        const auto h = host::CmpxchgWhole(a, kHigh | 5, kHigh | 9);
        const auto g = Guest({0x0F, 0xB1, 0xD1}, a, kHigh | 5, kHigh | 9, 0);
        EXPECT_EQ(g.rax, h.other) << std::hex << a;
        EXPECT_EQ(g.rcx, h.destination) << std::hex << a;
    }
}

TEST_F(Map0FOracleTest, ConditionsMatchTheHost) {
    Enter(Mode::Long64);
    for (u32 cc = 0; cc < 16; ++cc) {
        for (u32 bits = 0; bits < 32; ++bits) {
            // CF, PF, ZF, SF, OF in every combination.
            const u16 flags = static_cast<u16>(((bits & 1) ? kCf : 0) | ((bits & 2) ? kPf : 0) |
                                               ((bits & 4) ? kZf : 0) | ((bits & 8) ? kSf : 0) |
                                               ((bits & 16) ? kOf : 0));
            const bool holds = host::Condition(cc, flags);
            const auto what = testing::Message() << "cc " << cc << " flags " << std::hex << flags;
            const u8 op = static_cast<u8>(cc);
            // SETcc CL.
            EXPECT_EQ(Guest({0x0F, static_cast<u8>(0x90 | op), 0xC1}, 0, ~0ull, 0, flags).rcx, holds ? ~0xFEull : ~0xFFull)
                << what;
            // CMOVcc EAX, EDX: a false 32-bit move still clears bits 32-63.
            EXPECT_EQ(Guest({0x0F, static_cast<u8>(0x40 | op), 0xC2}, kHigh | 1, 0, kHigh | 2, flags).rax,
                      holds ? 2u : 1u)
                << what;
            // CMOVcc RAX, RDX.
            EXPECT_EQ(Guest({0x48, 0x0F, static_cast<u8>(0x40 | op), 0xC2}, kHigh | 1, 0, 2, flags).rax,
                      holds ? 2 : kHigh | 1)
                << what;
            // Jcc rel32 +0x20.
            const Bytes jcc = {0x0F, static_cast<u8>(0x80 | op), 0x20, 0, 0, 0};
            X86Rflags = flags | 2u;
            Run(jcc);
            EXPECT_EQ(X86Rip, kCode + jcc.size() + (holds ? 0x20 : 0)) << what;
        }
    }
}

}  // namespace
