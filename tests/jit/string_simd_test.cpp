// The string compares PCMPESTRI/M and PCMPISTRI/M, PSHUFB, PALIGNR and
// PSHUFD/PSHUFLW/PSHUFHW in both engines against the host processor running
// the same instruction on the same operands: guest loops walk a table of
// operand rows (lengths in range and out of it, zero elements in the
// middle, signed edges, control bytes with their high bit set) and store
// what each instruction left; every control byte of the string compares,
// register and memory operands, 32- and 64-bit code, REX.W lengths.
#include <array>
#include <utility>

#include "jit/simd_diff.h"

using namespace jit;
using namespace onebyte_runs;
using namespace simd_diff;

namespace {

constexpr u32 kTable = 0x9000;  // rows of kRowBytes
constexpr u32 kOut = 0xA000;
constexpr u32 kRowBytes = 48;   // first operand, second operand, RAX, RDX
constexpr u32 kOutBytes = 24;   // EFLAGS, ECX, XMM0 (or the destination)
constexpr u32 kLeaf1EcxSsse3 = 1u << 9, kLeaf1EcxSse42 = 1u << 20;

struct OperandRow {
    u8 a[16], b[16];
    u64 rax, rdx;
};

// Text operands: the bytes of s, zero-padded to 16.
void Text(u8* out, const char* s, u32 n) {
    std::memset(out, 0, 16);
    std::memcpy(out, s, n);
}

std::vector<OperandRow> Rows() {
    std::vector<OperandRow> rows;
    auto add = [&](const char* a, u32 na, const char* b, u32 nb, u64 rax, u64 rdx) {
        OperandRow r{};
        Text(r.a, a, na);
        Text(r.b, b, nb);
        r.rax = rax;
        r.rdx = rdx;
        rows.push_back(r);
    };
    // A needle, a haystack with a zero byte in the middle.
    add("abc", 3, "xxabcab\0yyyyyyy", 16, 3, 8);
    // Character ranges, a full haystack without zeros.
    add("azAZ09", 6, "Hello, World!123", 16, 6, 16);
    // Equal full operands.
    add("0123456789ABCDEF", 16, "0123456789ABCDEF", 16, 16, 16);
    // Lengths out of range: above the element count, negative, and (with
    // REX.W) high halves that change the length.
    add("abcdefghijklmnop", 16, "ponmlkjihgfedcba", 16, 0x0000000100000003ull, 0xFFFFFFFFFFFFFFFBull);
    add("\0bc", 3, "\0\0zz", 4, 0, 0);
    add("ab", 2, "abababab", 8, 0xFFFFFFF0ull, 0x80000000ull);
    add("zz", 2, "zzzzzzzzzzzzzzzz", 16, 0x8000000000000000ull, 0xFFFFFFFF00000011ull);
    // Signed edges: 80h, FFh, 7Fh lanes, words 8000h and FFFFh.
    add("\x80\x10\xF0\x7F\xFF\x01\x00\x80", 8, "\x7F\x80\x01\xFF\x10\xF0\x80\x00\x00\x80\x7F\x7F", 12, 7, 12);
    // A zero byte at an odd index (a nonzero word) and a zero word later.
    add("a\0b\0", 4, "q\0a\0b\0c\0\0\0zzzzzz", 16, 0xFFFFFFEDull, 20);
    // Ordered needles straddling the end.
    add("abab", 4, "xxxxxxxxxxxxxxab", 16, 4, 16);
    add("cd", 2, "abcdabcdabcdabcd", 16, 0xFFFFFFFFull, 13);
    // Seeded rows without zeros, lengths -20..20.
    u64 state = 0x51D0;
    for (int k = 0; k < 3; ++k) {
        OperandRow r{};
        for (u8& v : r.a) v = static_cast<u8>(SplitMix(state) % 6 + 0x61);
        for (u8& v : r.b) v = static_cast<u8>(SplitMix(state) % 6 + 0x61);
        r.rax = static_cast<u64>(static_cast<i64>(SplitMix(state) % 41) - 20);
        r.rdx = static_cast<u64>(static_cast<i64>(SplitMix(state) % 41) - 20);
        rows.push_back(r);
    }
    return rows;
}

// ---- the host's instruction

struct HostResult {
    u32 flags;  // CF PF AF ZF SF OF at their EFLAGS bits
    u32 ecx;
    u8 xmm0[16];
};

// Host ECX starts at CCCCCCCCh and XMM0 at zero, as the guest loops set them.
#define ZAN_HOST_STRING(insn)                                                                                 \
    asm volatile("movdqu (%[a]), %%xmm1\n\tmovdqu (%[b]), %%xmm2\n\tpxor %%xmm0, %%xmm0\n\t" insn          \
                 " %[imm], %%xmm2, %%xmm1\n\tlahf\n\tseto %%al\n\tmovdqu %%xmm0, (%[m])"                      \
                 : "+a"(ax), "+d"(dx), "+c"(cx)                                                            \
                 : [a] "r"(a), [b] "r"(b), [m] "r"(r.xmm0), [imm] "i"(Imm)                                  \
                 : "xmm0", "xmm1", "xmm2", "cc", "memory")

template <u8 Op, int Imm, bool Wide>
HostResult HostCompare(const u8* a, const u8* b, u64 rax, u64 rdx) {
    HostResult r{};
    u64 ax = rax, dx = rdx, cx = 0xCCCCCCCCull;
    if constexpr (Op == 0x60 && Wide) ZAN_HOST_STRING("rex.W pcmpestrm");
    if constexpr (Op == 0x60 && !Wide) ZAN_HOST_STRING("pcmpestrm");
    if constexpr (Op == 0x61 && Wide) ZAN_HOST_STRING("rex.W pcmpestri");
    if constexpr (Op == 0x61 && !Wide) ZAN_HOST_STRING("pcmpestri");
    if constexpr (Op == 0x62) ZAN_HOST_STRING("pcmpistrm");
    if constexpr (Op == 0x63) ZAN_HOST_STRING("pcmpistri");
    const u32 ah = static_cast<u32>(ax >> 8) & 0xD5;
    r.flags = ah | ((ax & 0xFF) ? 0x800u : 0u);
    r.ecx = static_cast<u32>(cx);
    return r;
}
#undef ZAN_HOST_STRING

using HostCompareFn = HostResult (*)(const u8*, const u8*, u64, u64);

template <u8 Op, bool Wide, std::size_t... I>
constexpr std::array<HostCompareFn, 256> CompareTable(std::index_sequence<I...>) {
    return {&HostCompare<Op, static_cast<int>(I), Wide>...};
}

HostCompareFn HostCompareOf(u8 op, u8 imm, bool wide) {
    static const auto e0 = CompareTable<0x60, false>(std::make_index_sequence<256>());
    static const auto e0w = CompareTable<0x60, true>(std::make_index_sequence<256>());
    static const auto e1 = CompareTable<0x61, false>(std::make_index_sequence<256>());
    static const auto e1w = CompareTable<0x61, true>(std::make_index_sequence<256>());
    static const auto i0 = CompareTable<0x62, false>(std::make_index_sequence<256>());
    static const auto i1 = CompareTable<0x63, false>(std::make_index_sequence<256>());
    switch (op) {
    case 0x60: return (wide ? e0w : e0)[imm];
    case 0x61: return (wide ? e1w : e1)[imm];
    case 0x62: return i0[imm];
    default: return i1[imm];
    }
}

// dst := dst op src on the host for the shuffles.
template <int Imm>
void HostPalignr(u8* d, const u8* s) {
    asm volatile("movdqu (%[d]), %%xmm1\n\tmovdqu (%[s]), %%xmm2\n\tpalignr %[imm], %%xmm2, %%xmm1\n\t"
                 "movdqu %%xmm1, (%[d])" ::[d] "r"(d), [s] "r"(s), [imm] "i"(Imm) : "xmm1", "xmm2", "memory");
}
template <int Imm>
void HostPshufd(u8* d, const u8* s) {
    asm volatile("movdqu (%[s]), %%xmm2\n\tpshufd %[imm], %%xmm2, %%xmm1\n\tmovdqu %%xmm1, (%[d])" ::[d] "r"(d),
                 [s] "r"(s), [imm] "i"(Imm) : "xmm1", "xmm2", "memory");
}
template <int Imm>
void HostPshuflw(u8* d, const u8* s) {
    asm volatile("movdqu (%[d]), %%xmm1\n\tmovdqu (%[s]), %%xmm2\n\tpshuflw %[imm], %%xmm2, %%xmm1\n\t"
                 "movdqu %%xmm1, (%[d])" ::[d] "r"(d), [s] "r"(s), [imm] "i"(Imm) : "xmm1", "xmm2", "memory");
}
template <int Imm>
void HostPshufhw(u8* d, const u8* s) {
    asm volatile("movdqu (%[d]), %%xmm1\n\tmovdqu (%[s]), %%xmm2\n\tpshufhw %[imm], %%xmm2, %%xmm1\n\t"
                 "movdqu %%xmm1, (%[d])" ::[d] "r"(d), [s] "r"(s), [imm] "i"(Imm) : "xmm1", "xmm2", "memory");
}
template <int Imm>
void HostPshufb(u8* d, const u8* s) {
    static_assert(Imm == 0);
    asm volatile("movdqu (%[d]), %%xmm1\n\tmovdqu (%[s]), %%xmm2\n\tpshufb %%xmm2, %%xmm1\n\t"
                 "movdqu %%xmm1, (%[d])" ::[d] "r"(d), [s] "r"(s) : "xmm1", "xmm2", "memory");
}

using HostShuffleFn = void (*)(u8*, const u8*);

struct ShuffleForm {
    const char* name;
    Bytes opcode;  // prefix and opcode bytes before ModRM
    bool immediate;
    std::vector<std::pair<u8, HostShuffleFn>> imms;
};

std::vector<ShuffleForm> ShuffleForms() {
    return {
        {"PSHUFB", {0x66, 0x0F, 0x38, 0x00}, false, {{0, &HostPshufb<0>}}},
        {"PALIGNR",
         {0x66, 0x0F, 0x3A, 0x0F},
         true,
         {{0, &HostPalignr<0>}, {1, &HostPalignr<1>}, {5, &HostPalignr<5>}, {15, &HostPalignr<15>},
          {16, &HostPalignr<16>}, {17, &HostPalignr<17>}, {31, &HostPalignr<31>}, {32, &HostPalignr<32>},
          {0x81, &HostPalignr<0x81>}, {0xFF, &HostPalignr<0xFF>}}},
        {"PSHUFD",
         {0x66, 0x0F, 0x70},
         true,
         {{0x00, &HostPshufd<0x00>}, {0x1B, &HostPshufd<0x1B>}, {0xE4, &HostPshufd<0xE4>},
          {0x4E, &HostPshufd<0x4E>}, {0xB1, &HostPshufd<0xB1>}, {0xFF, &HostPshufd<0xFF>}}},
        {"PSHUFLW", {0xF2, 0x0F, 0x70}, true, {{0x1B, &HostPshuflw<0x1B>}, {0x93, &HostPshuflw<0x93>}}},
        {"PSHUFHW", {0xF3, 0x0F, 0x70}, true, {{0x1B, &HostPshufhw<0x1B>}, {0x39, &HostPshufhw<0x39>}}},
    };
}

// Shuffle rows: the first operand's bytes, control bytes with bit 7 set,
// bits 4-6 set under it, and plain indices.
std::vector<OperandRow> ShuffleRows() {
    std::vector<OperandRow> rows;
    u64 state = 0x5B0F;
    for (int k = 0; k < 6; ++k) {
        OperandRow r{};
        for (u32 i = 0; i < 16; ++i) r.a[i] = static_cast<u8>(0xA0 + 16 * k + i);
        for (u32 i = 0; i < 16; ++i) {
            const u8 v = static_cast<u8>(SplitMix(state));
            switch (k) {
            case 0: r.b[i] = static_cast<u8>(15 - i); break;
            case 1: r.b[i] = static_cast<u8>(i | 0x80); break;
            case 2: r.b[i] = static_cast<u8>((v & 0x0F) | 0x70); break;  // high bits under bit 7
            case 3: r.b[i] = i & 1 ? 0xFF : 0x8F; break;
            default: r.b[i] = v; break;
            }
        }
        rows.push_back(r);
    }
    return rows;
}

// ---- the guest loops

// 32-bit or 64-bit code (REX.W on the pointer and counter arithmetic).
struct Asm {
    bool wide;
    Bytes b;
    void W() {
        if (wide) b.push_back(0x48);
    }
    void Put(std::initializer_list<u8> bytes) { b.insert(b.end(), bytes); }
    void Imm32(u32 v) { Put({static_cast<u8>(v), static_cast<u8>(v >> 8), static_cast<u8>(v >> 16), static_cast<u8>(v >> 24)}); }
    void MovEsi(u32 v) { Put({0xBE}), Imm32(v); }
    void MovEdi(u32 v) { Put({0xBF}), Imm32(v); }
    void MovEbp(u32 v) { Put({0xBD}), Imm32(v); }
    // MOVDQU xmm(reg), [eSI + disp8]; MOVDQU [eDI + disp8], xmm(reg).
    void LoadXmm(u32 reg, u8 disp) {
        Put({0xF3});
        if (reg >= 8) Put({0x44});
        Put({0x0F, 0x6F, static_cast<u8>(0x46 | (reg & 7) << 3), disp});
    }
    void StoreXmm(u32 reg, u8 disp) {
        Put({0xF3});
        if (reg >= 8) Put({0x44});
        Put({0x0F, 0x7F, static_cast<u8>(0x47 | (reg & 7) << 3), disp});
    }
    // The loop's tail: next row, DEC eBP, JNZ to `top`.
    void Next(u32 top) {
        W(), Put({0x83, 0xC6, kRowBytes});
        W(), Put({0x83, 0xC7, kOutBytes});
        if (wide) {
            Put({0xFF, 0xCD});
        } else {
            Put({0x4D});
        }
        const i32 rel = static_cast<i32>(top) - static_cast<i32>(b.size() + 2);
        Put({0x75, static_cast<u8>(rel)});
    }
};

class StringSimd : public SimdDiff {
protected:
    void SetUp() override {
        SimdDiff::SetUp();
        if (!__builtin_cpu_supports("sse4.2") || !__builtin_cpu_supports("ssse3"))
            GTEST_SKIP() << "the host has no SSE4.2";
        const u32 needed = kLeaf1EcxSsse3 | kLeaf1EcxSse42;
        ASSERT_EQ(X86FeatureWords.leaf1Ecx & needed, needed) << "the test machine's model has SSSE3 and SSE4.2";
        extraSetup = [this] {
            for (u32 k = 0; k < table.size(); ++k) {
                const OperandRow& r = table[k];
                u8* row = machine->Ram() + kTable + k * kRowBytes;
                std::memcpy(row, r.a, 16);
                std::memcpy(row + 16, r.b, 16);
                std::memcpy(row + 32, &r.rax, 8);
                std::memcpy(row + 40, &r.rdx, 8);
            }
            std::memset(machine->Ram() + kOut, 0xEE, 0x2000);
        };
    }

    // The stores of one run: `count` results of kOutBytes.
    std::vector<u8> Stored(u32 count) const {
        return std::vector<u8>(machine->Ram() + kOut, machine->Ram() + kOut + count * kOutBytes);
    }

    // Interpreted, then translated twice: equal states (CompareSimd), and
    // the stores of the interpreted and the last translated run.
    void RunBoth(const std::string& name, Mode m, const Bytes& code, u32 top, u32 count, std::vector<u8>* interp,
                 std::vector<u8>* translated) {
        Run(m, code, false, 0x0801, slice);
        *interp = Stored(count);
        CompareSimd(name, m, code, top);
        *translated = Stored(count);
    }

    std::vector<OperandRow> table;
};

// Every control byte (the four aggregations, the two element sizes signed
// and unsigned, the four polarities, the index's end and the mask's form;
// bit 7 set on every other group) of the four compares, register and memory
// second operands, 32-bit and 64-bit code with XMM8-15 and REX.W lengths.
TEST_F(StringSimd, StringComparesGiveTheHostsResultsInBothEngines) {
    table = Rows();
    const u32 n = static_cast<u32>(table.size());
    for (u8 op : {0x60, 0x61, 0x62, 0x63}) {
        const bool explicitLengths = op < 0x62, index = op & 1;
        for (Mode m : {Mode::Paged32, Mode::Long64}) {
            const bool longMode = m == Mode::Long64;
            for (bool memory : {false, true}) {
                for (bool wide : {false, true}) {
                    if (wide && !(longMode && explicitLengths)) continue;
                    // 16 control bytes per loop.
                    for (u32 group = 0; group < 8; ++group) {
                        Asm a{longMode, {}};
                        // XMM9 and XMM10 in 64-bit code, else XMM1 and XMM2.
                        const u32 first = longMode && !memory ? 9 : 1, second = first + 1;
                        u32 top = 0;
                        std::vector<u8> imms;
                        a.MovEdi(kOut);
                        for (u32 i = 0; i < 16; ++i) {
                            const u8 imm = static_cast<u8>((group * 16 + i) | (group & 1 ? 0x80 : 0));
                            imms.push_back(imm);
                            a.MovEsi(kTable);
                            a.MovEbp(n);
                            const u32 loop = static_cast<u32>(a.b.size());
                            if (i == 0) top = kCode + loop;
                            a.LoadXmm(first, 0);
                            a.LoadXmm(second, 16);
                            a.W(), a.Put({0x8B, 0x46, 32});  // MOV eAX,[eSI+32]
                            a.W(), a.Put({0x8B, 0x56, 40});  // MOV eDX,[eSI+40]
                            a.Put({0xB9}), a.Imm32(0xCCCCCCCC);         // MOV ECX,CCCCCCCCh
                            a.Put({0x66, 0x0F, 0xEF, 0xC0});            // PXOR XMM0,XMM0
                            a.Put({0xB3, 0x0F, 0x80, 0xC3, 0x02});     // MOV BL,0Fh; ADD BL,2: AF and PF set
                            a.Put({0x66});
                            u8 rex = wide ? 0x48 : 0;
                            if (first >= 8) rex |= 0x44;
                            if (second >= 8 && !memory) rex |= 0x41;
                            if (rex) a.Put({rex});
                            a.Put({0x0F, 0x3A, op});
                            if (memory) {
                                a.Put({static_cast<u8>(0x46 | (first & 7) << 3), 16});  // [eSI+16]
                            } else {
                                a.Put({static_cast<u8>(0xC0 | (first & 7) << 3 | (second & 7))});
                            }
                            a.Put({imm});
                            a.Put({0x9C, 0x5B});  // PUSHF; POP eBX
                            a.Put({0x89, 0x1F});  // MOV [eDI],EBX
                            a.Put({0x89, 0x4F, 4});  // MOV [eDI+4],ECX
                            a.StoreXmm(0, 8);
                            a.Next(loop);
                        }
                        a.Put({0xFA, 0xF4});
                        ASSERT_LT(a.b.size(), 0x3000u - 0x1000u - kCode);
                        char name[96];
                        std::snprintf(name, sizeof name, "0F 3A %02X %s%s control %02X-%02X", op,
                                      memory ? "[mem]" : "xmm", wide ? " REX.W" : "", imms.front(), imms.back());
                        seed = ++runs * 0x5EED;
                        std::vector<u8> interp, translated;
                        RunBoth(name, m, a.b, top, 16 * n, &interp, &translated);
                        if (HasFailure()) return;
                        for (u32 i = 0; i < 16; ++i) {
                            for (u32 k = 0; k < n; ++k) {
                                const OperandRow& r = table[k];
                                const u64 rax = longMode ? r.rax : r.rax & 0xFFFFFFFF;
                                const u64 rdx = longMode ? r.rdx : r.rdx & 0xFFFFFFFF;
                                const HostResult h = HostCompareOf(op, imms[i], wide)(r.a, r.b, rax, rdx);
                                for (const auto* got : {&interp, &translated}) {
                                    const u8* at = got->data() + (i * n + k) * kOutBytes;
                                    u32 flags, ecx;
                                    std::memcpy(&flags, at, 4);
                                    std::memcpy(&ecx, at + 4, 4);
                                    SCOPED_TRACE(std::string(name) + (got == &interp ? " interpreted" : " translated") +
                                                 ", control " + std::to_string(imms[i]) + ", row " + std::to_string(k));
                                    EXPECT_EQ(flags & 0x8D5, h.flags);
                                    EXPECT_EQ(ecx, index ? h.ecx : 0xCCCCCCCCu);
                                    EXPECT_EQ(std::memcmp(at + 8, h.xmm0, 16), 0) << "XMM0";
                                }
                            }
                        }
                        if (HasFailure()) return;
                    }
                }
            }
        }
    }
}

// PSHUFB (control bytes with bit 7 and bits 4-6 set), PALIGNR (shifts up to
// and past both operands) and PSHUFD/LW/HW, register and memory sources,
// 32- and 64-bit code (XMM8-15 there).
TEST_F(StringSimd, ShufflesGiveTheHostsResultsInBothEngines) {
    table = ShuffleRows();
    const u32 n = static_cast<u32>(table.size());
    for (const ShuffleForm& f : ShuffleForms()) {
        for (Mode m : {Mode::Paged32, Mode::Long64}) {
            const bool longMode = m == Mode::Long64;
            for (bool memory : {false, true}) {
                Asm a{longMode, {}};
                const u32 first = longMode && !memory ? 11 : 3, second = longMode ? 12 : 4;
                u32 top = 0;
                a.MovEdi(kOut);
                for (std::size_t i = 0; i < f.imms.size(); ++i) {
                    a.MovEsi(kTable);
                    a.MovEbp(n);
                    const u32 loop = static_cast<u32>(a.b.size());
                    if (i == 0) top = kCode + loop;
                    a.LoadXmm(first, 0);
                    a.LoadXmm(second, 16);
                    // The prefix, REX, the opcode bytes.
                    a.Put({f.opcode[0]});
                    u8 rex = 0;
                    if (first >= 8) rex |= 0x44;
                    if (second >= 8 && !memory) rex |= 0x41;
                    if (rex) a.Put({rex});
                    a.b.insert(a.b.end(), f.opcode.begin() + 1, f.opcode.end());
                    if (memory) {
                        a.Put({static_cast<u8>(0x46 | (first & 7) << 3), 16});
                    } else {
                        a.Put({static_cast<u8>(0xC0 | (first & 7) << 3 | (second & 7))});
                    }
                    if (f.immediate) a.Put({f.imms[i].first});
                    a.StoreXmm(first, 8);
                    a.Next(loop);
                }
                a.Put({0xFA, 0xF4});
                const std::string name = std::string(f.name) + (memory ? " [mem]" : " xmm");
                seed = ++runs * 0x5EED;
                const u32 count = n * static_cast<u32>(f.imms.size());
                std::vector<u8> interp, translated;
                RunBoth(name, m, a.b, top, count, &interp, &translated);
                if (HasFailure()) return;
                for (std::size_t i = 0; i < f.imms.size(); ++i) {
                    for (u32 k = 0; k < n; ++k) {
                        u8 expected[16];
                        std::memcpy(expected, table[k].a, 16);
                        f.imms[i].second(expected, table[k].b);
                        for (const auto* got : {&interp, &translated}) {
                            const u8* at = got->data() + (i * n + k) * kOutBytes;
                            EXPECT_EQ(std::memcmp(at + 8, expected, 16), 0)
                                << name << (got == &interp ? " interpreted" : " translated") << " in "
                                << guest::ModeName(m) << ", imm " << int{f.imms[i].first} << ", row " << k;
                        }
                    }
                }
                if (HasFailure()) return;
            }
        }
    }
}

}  // namespace

namespace {

// The compares' flags and index read behind them as string loops read them:
// SETcc of each flag, JA and JC over a write, CMOVC and ADC (CF), the index
// kept in eBP (eCX, the loop's counter, saved around them); the mask read
// by PMOVMSKB; every mode, register and memory operands.
// Zero bytes in the operands and short lengths, so that every flag
// changes from row to row.
class StringSimdFlags : public SimdDiff {
protected:
    void SetUp() override {
        SimdDiff::SetUp();
        extraSetup = [this] {
            for (u32 r : {1u, 2u, 4u, 7u}) X86VectorFile[r * kVectorRegisterBytes + 3 + r] = 0;
            machine->Put<u8>(kData + 9, 0);
            machine->Put<u8>(kData + 0x80 + 6, 0);
            X86Gpr[kRegRax] = 5;
            X86Gpr[kRegRdx] = 0xFFFFFFF7u;
        };
    }
};

TEST_F(StringSimdFlags, FlagsAndIndexAreReadBehindTheCompares) {
    const Bytes setFlags = {0x0F, 0x97, 0xC0, 0x0F, 0x92, 0xC4, 0x0F, 0x94, 0xC2,   // SETA AL; SETC AH; SETZ DL
                            0x0F, 0x98, 0xC6, 0x0F, 0x90, 0xC3, 0x0F, 0x9A, 0xC7};  // SETS DH; SETO BL; SETP BH
    const Bytes branches = {0x77, 0x02, 0xF7, 0xD0, 0x72, 0x02, 0xF7, 0xD2};  // JA +2; NOT eAX; JC +2; NOT eDX
    const Bytes carryReaders = {0x0F, 0x42, 0xC1, 0x11, 0xC3};                // CMOVC eAX,eCX; ADC eBX,eAX
    const Bytes keepIndex = {0x89, 0xCD, 0x59};                                // MOV eBP,eCX; POP eCX
    auto compare = [](u8 op, u8 modrm, u8 imm) { return Bytes{0x66, 0x0F, 0x3A, op, modrm, imm}; };
    RunRows({
        {"PCMPISTRI; SETcc of each flag", Cat({{0x51}, compare(0x63, ModrmRegs(1, 2), 0x0C), setFlags, keepIndex})},
        {"PCMPISTRI [mem]; JA; JC", Cat({{0x51}, compare(0x63, ModrmMem(1), 0x1A), branches, keepIndex})},
        {"PCMPESTRI; CMOVC; ADC", Cat({{0x51}, compare(0x61, ModrmRegs(3, 4), 0x44), carryReaders, keepIndex})},
        {"PCMPESTRM [mem]; SETcc; PMOVMSKB eAX,XMM0",
         Cat({compare(0x60, ModrmMem(5), 0x40), setFlags, {0x66, 0x0F, 0xD7, 0xC0}})},
        {"PCMPISTRM; JA; JC", Cat({compare(0x62, ModrmRegs(6, 7), 0x38), branches})},
        {"ADD; PCMPISTRI; PUSHF", Cat({{0x51, 0x83, 0xC0, 0x81}, compare(0x63, ModrmRegs(2, 1), 0x00), {0x9C, 0x5B},
                                       keepIndex})},
    });
}

}  // namespace

namespace {

// The MMX forms on the host's MMX registers.
void HostPshufbMm(u8* d, const u8* s) {
    asm volatile("movq (%[d]), %%mm0\n\tmovq (%[s]), %%mm1\n\tpshufb %%mm1, %%mm0\n\tmovq %%mm0, (%[d])\n\temms" ::[d] "r"(d),
                 [s] "r"(s) : "mm0", "mm1", "memory");
}
template <int Imm>
void HostPshufw(u8* d, const u8* s) {
    asm volatile("movq (%[s]), %%mm1\n\tpshufw %[imm], %%mm1, %%mm0\n\tmovq %%mm0, (%[d])\n\temms" ::[d] "r"(d),
                 [s] "r"(s), [imm] "i"(Imm) : "mm0", "mm1", "memory");
}
void HostPmovmskbMm(u8* d, const u8* s) {
    u32 mask;
    asm volatile("movq (%[s]), %%mm1\n\tpmovmskb %%mm1, %[m]\n\temms" : [m] "=r"(mask) : [s] "r"(s) : "mm1");
    std::memset(d, 0, 8);
    std::memcpy(d, &mask, 4);
}

// PSHUFB, PSHUFW and PMOVMSKB of MMX registers (MM3 := MM3 op MM4 or
// [eSI+16]; PMOVMSKB eAX,MM4 stored as a qword), register and memory
// sources, 32- and 64-bit code, over the shuffle rows.
TEST_F(StringSimd, MmxFormsGiveTheHostsResultsInBothEngines) {
    table = ShuffleRows();
    const u32 n = static_cast<u32>(table.size());
    struct MmxForm {
        const char* name;
        Bytes opcode;
        std::vector<std::pair<int, HostShuffleFn>> imms;  // -1: no immediate
        bool toGpr;
    };
    const MmxForm forms[] = {
        {"PSHUFB mm", {0x0F, 0x38, 0x00}, {{-1, &HostPshufbMm}}, false},
        {"PSHUFW mm",
         {0x0F, 0x70},
         {{0x1B, &HostPshufw<0x1B>}, {0xE4, &HostPshufw<0xE4>}, {0x4E, &HostPshufw<0x4E>}, {0xFF, &HostPshufw<0xFF>}},
         false},
        {"PMOVMSKB r32,mm", {0x0F, 0xD7}, {{-1, &HostPmovmskbMm}}, true},
    };
    for (const MmxForm& f : forms) {
        for (Mode m : {Mode::Paged32, Mode::Long64}) {
            for (bool memory : {false, true}) {
                if (memory && f.toGpr) continue;
                Asm a{m == Mode::Long64, {}};
                u32 top = 0;
                a.MovEdi(kOut);
                for (std::size_t i = 0; i < f.imms.size(); ++i) {
                    a.MovEsi(kTable);
                    a.MovEbp(n);
                    const u32 loop = static_cast<u32>(a.b.size());
                    if (i == 0) top = kCode + loop;
                    a.Put({0x0F, 0x6F, 0x5E, 0x00});  // MOVQ MM3,[eSI]
                    a.Put({0x0F, 0x6F, 0x66, 0x10});  // MOVQ MM4,[eSI+16]
                    a.b.insert(a.b.end(), f.opcode.begin(), f.opcode.end());
                    if (f.toGpr) {
                        a.Put({0xC4});                 // eAX, MM4
                        a.Put({0x89, 0x47, 0x08});     // MOV [eDI+8],EAX
                        a.Put({0x31, 0xC0, 0x89, 0x47, 0x0C});  // XOR EAX,EAX; MOV [eDI+12],EAX
                    } else {
                        a.Put({static_cast<u8>(memory ? 0x5E : 0xDC)});
                        if (memory) a.Put({0x10});
                        if (f.imms[i].first >= 0) a.Put({static_cast<u8>(f.imms[i].first)});
                        a.Put({0x0F, 0x7F, 0x5F, 0x08});  // MOVQ [eDI+8],MM3
                    }
                    a.Next(loop);
                }
                a.Put({0x0F, 0x77, 0xFA, 0xF4});  // EMMS; CLI; HLT
                const std::string name = std::string(f.name) + (memory ? " [mem]" : " reg");
                seed = ++runs * 0x5EED;
                std::vector<u8> interp, translated;
                RunBoth(name, m, a.b, top, n * static_cast<u32>(f.imms.size()), &interp, &translated);
                if (HasFailure()) return;
                for (std::size_t i = 0; i < f.imms.size(); ++i) {
                    for (u32 k = 0; k < n; ++k) {
                        u8 expected[8];
                        std::memcpy(expected, table[k].a, 8);
                        f.imms[i].second(expected, table[k].b);
                        for (const auto* got : {&interp, &translated}) {
                            const u8* at = got->data() + (i * n + k) * kOutBytes;
                            EXPECT_EQ(std::memcmp(at + 8, expected, 8), 0)
                                << name << (got == &interp ? " interpreted" : " translated") << " in "
                                << guest::ModeName(m) << ", imm " << f.imms[i].first << ", row " << k;
                        }
                    }
                }
                if (HasFailure()) return;
            }
        }
    }
}

}  // namespace
