// The packed-integer families translated against the interpreter: every
// form in MMX and SSE2 registers, register and memory sources, the same
// register on both sides, XMM8-15 through REX (MMX forms ignore it), on
// seeded operands and on lanes at the edges of their ranges.
#include "jit/simd_diff.h"

using namespace simd_diff;

namespace {

struct IntOp {
    const char* name;
    u8 opcode;
    bool mmx, xmm;
};

// The two-byte opcodes of the packed-integer families with their forms.
constexpr IntOp kArithmetic[] = {
    {"PADDB", 0xFC, true, true},   {"PADDW", 0xFD, true, true},   {"PADDD", 0xFE, true, true},
    {"PADDQ", 0xD4, true, true},   {"PSUBB", 0xF8, true, true},   {"PSUBW", 0xF9, true, true},
    {"PSUBD", 0xFA, true, true},   {"PSUBQ", 0xFB, true, true},   {"PADDUSB", 0xDC, true, true},
    {"PADDUSW", 0xDD, true, true}, {"PSUBUSB", 0xD8, true, true}, {"PSUBUSW", 0xD9, true, true},
    {"PADDSB", 0xEC, true, true},  {"PADDSW", 0xED, true, true},  {"PSUBSB", 0xE8, true, true},
    {"PSUBSW", 0xE9, true, true},
};
constexpr IntOp kCompares[] = {
    {"PCMPGTB", 0x64, true, true}, {"PCMPGTW", 0x65, true, true}, {"PCMPGTD", 0x66, true, true},
    {"PCMPEQB", 0x74, true, true}, {"PCMPEQW", 0x75, true, true}, {"PCMPEQD", 0x76, true, true},
};
constexpr IntOp kUnpacks[] = {
    {"PUNPCKLBW", 0x60, true, true},  {"PUNPCKLWD", 0x61, true, true},  {"PUNPCKLDQ", 0x62, true, true},
    {"PACKSSWB", 0x63, true, true},   {"PACKUSWB", 0x67, true, true},   {"PUNPCKHBW", 0x68, true, true},
    {"PUNPCKHWD", 0x69, true, true},  {"PUNPCKHDQ", 0x6A, true, true},  {"PACKSSDW", 0x6B, true, true},
    {"PUNPCKLQDQ", 0x6C, false, true}, {"PUNPCKHQDQ", 0x6D, false, true},
};
constexpr IntOp kShiftsByOperand[] = {
    {"PSRLW", 0xD1, true, true}, {"PSRLD", 0xD2, true, true}, {"PSRLQ", 0xD3, true, true}, {"PSRAW", 0xE1, true, true},
    {"PSRAD", 0xE2, true, true}, {"PSLLW", 0xF1, true, true}, {"PSLLD", 0xF2, true, true}, {"PSLLQ", 0xF3, true, true},
};
constexpr IntOp kMultipliesAndLimits[] = {
    {"PMULLW", 0xD5, true, true},
    {"PMULHUW", 0xE4, true, true}, {"PMULHW", 0xE5, true, true},  {"PMULUDQ", 0xF4, true, true},
    {"PMADDWD", 0xF5, true, true}, {"PSADBW", 0xF6, true, true},  {"PMINUB", 0xDA, true, true},
    {"PMAXUB", 0xDE, true, true},  {"PMINSW", 0xEA, true, true},  {"PMAXSW", 0xEE, true, true},
    {"PAVGB", 0xE0, true, true},   {"PAVGW", 0xE3, true, true},
};

constexpr IntOp kLogic[] = {
    {"PAND", 0xDB, true, true}, {"PANDN", 0xDF, true, true}, {"POR", 0xEB, true, true}, {"PXOR", 0xEF, true, true}};

// The mandatory prefix, REX (none: 0), 0F, the opcode, ModRM.
Bytes Rex(const Bytes& prefix, u8 rex, u8 opcode, u8 modrm) {
    Bytes b(prefix);
    if (rex != 0) b.push_back(rex);
    b.insert(b.end(), {0x0F, opcode, modrm});
    return b;
}

// Each form: two registers, one register twice, memory, and in 64-bit
// code REX.R, REX.B and both (XMM8-15; the MMX forms name MM0-7 still).
std::vector<Row> FormRows(const IntOp& op, bool rex) {
    std::vector<Row> rows;
    auto add = [&](const std::string& n, const Bytes& b, bool longOnly) {
        if (!longOnly || rex) rows.push_back({n, b, longOnly});
    };
    for (const bool mmx : {true, false}) {
        if (!(mmx ? op.mmx : op.xmm)) continue;
        const Bytes p = mmx ? Bytes{} : Bytes{0x66};
        const std::string n = std::string(op.name) + (mmx ? " mm" : " xmm");
        add(n + "1,r2", Rex(p, 0, op.opcode, ModrmRegs(1, 2)), false);
        add(n + "6,r0", Rex(p, 0, op.opcode, ModrmRegs(6, 0)), false);
        add(n + "3,r3", Rex(p, 0, op.opcode, ModrmRegs(3, 3)), false);
        add(n + "5,[mem]", Rex(p, 0, op.opcode, ModrmMem(5)), false);
        add(n + "1+R,r2", Rex(p, 0x44, op.opcode, ModrmRegs(1, 2)), true);
        add(n + "1,r2+B", Rex(p, 0x41, op.opcode, ModrmRegs(1, 2)), true);
        add(n + "1+R,r1+B", Rex(p, 0x45, op.opcode, ModrmRegs(1, 1)), true);
        add(n + "4+R,[mem]", Rex(p, 0x44, op.opcode, ModrmMem(4)), true);
    }
    return rows;
}

template <size_t N>
std::vector<Row> TableRows(const IntOp (&table)[N], bool rex = true) {
    std::vector<Row> rows;
    for (const IntOp& op : table) {
        const std::vector<Row> r = FormRows(op, rex);
        rows.insert(rows.end(), r.begin(), r.end());
    }
    return rows;
}

// Lanes at the ends of their ranges: 0x80, 0x7F, 0xFF, 0x00 bytes, 0x8000,
// 0x7FFF and 0xFFFF words, dwords 0xFFFFFFFF and 0x80000000 with carries
// into the next lane, small shift counts and the limits.
constexpr u64 kSpecials[] = {
    0x807F00FF80017FFFull, 0x7FFF80000001FFFFull, 0xFFFFFFFF00000001ull, 0x8000000000000000ull,
    0x7FFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull, 0x0000000000000000ull, 0x00000000FFFFFFFFull,
    0x0000000000000010ull, 0x000000000000000Full, 0x0000000000000020ull, 0x0000000000000040ull,
    0x0000000100000000ull, 0x01FF7F80FE0280FFull, 0x8001800180018001ull, 0x0000000000000007ull,
};

class SimdIntDiff : public SimdDiff {
protected:
    // Specials into the low 8 bytes of every vector slot and every MMX
    // slot and into every other qword of the data, bytes 8-15 of the vector
    // slots staying seeded; the MMX entry state (tags 0, TOP 0).
    void UseSpecials() {
        extraSetup = [this] {
            constexpr u32 n = std::size(kSpecials);
            for (u32 r = 0; r < kVectorRegisterCount; ++r) {
                std::memcpy(X86VectorFile + r * kVectorRegisterBytes, &kSpecials[(r + seed) % n], 8);
            }
            u8* image = X86GuestFpuImage.fsave;
            for (u32 r = 0; r < 8; ++r) std::memcpy(image + 28 + 10 * r, &kSpecials[(5 * r + 2 + seed) % n], 8);
            const u16 zero = 0;
            std::memcpy(image + 4, &zero, 2);
            std::memcpy(image + 8, &zero, 2);
            for (u32 k = 0; k < kDataBytes; k += 16) machine->Put<u64>(kData + k, kSpecials[(k / 8 + seed) % n]);
        };
    }
};

class SimdIntArithmetic : public RowShards<SimdIntDiff, 4> {};

TEST_P(SimdIntArithmetic, WrapsAndSaturates) {
    UseSpecials();
    RunRows(TableRows(kArithmetic));
}
ZAN_SHARDS(SimdIntArithmetic, SimdIntArithmetic::kShards);

TEST_F(SimdIntDiff, BitwiseLogic) {
    UseSpecials();
    RunRows(TableRows(kLogic));
}

class SimdIntCompares : public RowShards<SimdIntDiff, 2> {};

TEST_P(SimdIntCompares, AndTheRegisterComparedWithItself) {
    UseSpecials();
    RunRows(TableRows(kCompares));
}
ZAN_SHARDS(SimdIntCompares, SimdIntCompares::kShards);

class SimdIntUnpacks : public RowShards<SimdIntDiff, 3> {};

TEST_P(SimdIntUnpacks, UnpackAndPack) {
    UseSpecials();
    RunRows(TableRows(kUnpacks));
}
ZAN_SHARDS(SimdIntUnpacks, SimdIntUnpacks::kShards);

// These run the interpreter's routines as its rows say, like the forms
// above: no REX rows.
class SimdIntShiftsByOperand : public RowShards<SimdIntDiff, 2> {};

TEST_P(SimdIntShiftsByOperand, GiveTheInterpretersResults) {
    UseSpecials();
    RunRows(TableRows(kShiftsByOperand, false));
}
ZAN_SHARDS(SimdIntShiftsByOperand, SimdIntShiftsByOperand::kShards);

class SimdIntMultiplies : public RowShards<SimdIntDiff, 3> {};

TEST_P(SimdIntMultiplies, MinimaMaximaAndAverages) {
    UseSpecials();
    RunRows(TableRows(kMultipliesAndLimits, false));
}
ZAN_SHARDS(SimdIntMultiplies, SimdIntMultiplies::kShards);

TEST_F(SimdIntDiff, WordAndDwordShuffles) {
    std::vector<Row> rows;
    for (const u8 imm : {0x1B, 0x00, 0xE4, 0xFF}) {
        const std::string i = " imm " + std::to_string(imm);
        for (const auto& [name, prefix] : {std::pair{"PSHUFW", Bytes{}}, std::pair{"PSHUFD", Bytes{0x66}},
                                           std::pair{"PSHUFHW", Bytes{0xF3}}, std::pair{"PSHUFLW", Bytes{0xF2}}}) {
            for (const u8 modrm : {ModrmRegs(1, 2), ModrmRegs(3, 3), ModrmMem(5)}) {
                Bytes b = prefix;
                b.insert(b.end(), {0x0F, 0x70, modrm, imm});
                rows.push_back({std::string(name) + i + " modrm " + std::to_string(modrm), b});
            }
        }
    }
    RunRows(rows);
}

// The inline forms on every register pair in one loop: each neighbouring
// MMX slot and bytes 16-63 of every vector slot are canaries.
TEST_F(SimdIntDiff, InlineFormsOnEveryRegisterPairChangeOnlyTheirDestination) {
    std::vector<Row> rows;
    for (const IntOp& op : {IntOp{"PADDD", 0xFE, true, true}, IntOp{"PSUBD", 0xFA, true, true},
                            IntOp{"PADDQ", 0xD4, true, true}, IntOp{"PSUBQ", 0xFB, true, true},
                            IntOp{"PSUBB", 0xF8, true, true}, IntOp{"PCMPEQB", 0x74, true, true},
                            IntOp{"PCMPGTW", 0x65, true, true}, IntOp{"PUNPCKLBW", 0x60, true, true},
                            IntOp{"PUNPCKLWD", 0x61, true, true}, IntOp{"PUNPCKLDQ", 0x62, true, true},
                            IntOp{"PUNPCKHDQ", 0x6A, false, true}, IntOp{"PUNPCKLQDQ", 0x6C, false, true},
                            IntOp{"PUNPCKHQDQ", 0x6D, false, true}, kLogic[0], kLogic[1], kLogic[2], kLogic[3]}) {
        if (op.mmx) {
            Bytes b;
            for (u32 d = 0; d < 8; ++d) {
                for (u32 s = 0; s < 8; ++s) {
                    const Bytes i = Op({}, op.opcode, ModrmRegs(d, s));
                    b.insert(b.end(), i.begin(), i.end());
                }
            }
            rows.push_back({std::string(op.name) + " mm every pair", b});
        }
        for (u32 half = 0; half < 4; ++half) {
            Bytes b;
            for (u32 d = half * 4; d < half * 4 + 4; ++d) {
                for (u32 s = 0; s < 16; ++s) {
                    const u8 rex = static_cast<u8>(0x40 | (d >= 8 ? 4 : 0) | (s >= 8 ? 1 : 0));
                    const Bytes i = Rex({0x66}, rex, op.opcode, ModrmRegs(d, s));
                    b.insert(b.end(), i.begin(), i.end());
                }
            }
            rows.push_back({std::string(op.name) + " xmm pairs from " + std::to_string(half * 4), b, true});
        }
    }
    RunRows(rows);
}

TEST_F(SimdIntDiff, FamiliesInOneLoopFeedEachOther) {
    UseSpecials();
    RunRows({
        {"PADDQ; PCMPEQD; PUNPCKLDQ; PSUBSW mm",
         Cat({Op({}, 0xD4, ModrmRegs(1, 2)), Op({}, 0x76, ModrmRegs(2, 1)), Op({}, 0x62, ModrmRegs(3, 1)),
              Op({}, 0xE9, ModrmMem(3))})},
        {"PSUBQ; PUNPCKHQDQ; PADDUSB; PCMPGTB xmm",
         Cat({Op({0x66}, 0xFB, ModrmMem(1)), Op({0x66}, 0x6D, ModrmRegs(2, 1)), Op({0x66}, 0xDC, ModrmRegs(1, 2)),
              Op({0x66}, 0x64, ModrmRegs(0, 1))})},
        {"MMX and SSE2 forms after each other",
         Cat({Op({}, 0xFE, ModrmRegs(0, 1)), Op({0x66}, 0xFE, ModrmRegs(0, 1)), Op({}, 0xF8, ModrmRegs(4, 4)),
              Op({0x66}, 0xF8, ModrmRegs(4, 4))})},
    });
}

}  // namespace

namespace {

class SimdIntShiftsByImmediate : public RowShards<SimdIntDiff, 3> {};

TEST_P(SimdIntShiftsByImmediate, AtEveryCountClass) {
    // Counts 0, 1, the lane's width - 1, its width and one more, 255 (the
    // byte shifts count bytes of 16).
    const struct {
        const char* name;
        u8 opcode, op, width;
    } members[] = {
        {"PSRLW", 0x71, 2, 16}, {"PSRAW", 0x71, 4, 16}, {"PSLLW", 0x71, 6, 16},  {"PSRLD", 0x72, 2, 32},
        {"PSRAD", 0x72, 4, 32}, {"PSLLD", 0x72, 6, 32}, {"PSRLQ", 0x73, 2, 64},  {"PSLLQ", 0x73, 6, 64},
        {"PSRLDQ", 0x73, 3, 16}, {"PSLLDQ", 0x73, 7, 16},
    };
    std::vector<Row> rows;
    for (const auto& m : members) {
        const bool bytesOnly = m.op == 3 || m.op == 7;
        for (const u8 count : {0, 1, m.width - 1, +m.width, m.width + 1, 255}) {
            for (const bool mmx : {true, false}) {
                if (mmx && bytesOnly) continue;
                const std::string n = std::string(m.name) + (mmx ? " mm" : " xmm") + " count " + std::to_string(count);
                const Bytes p = mmx ? Bytes{} : Bytes{0x66};
                Bytes b = Rex(p, 0, m.opcode, static_cast<u8>(0xC0 | (m.op << 3) | 3));
                b.push_back(count);
                rows.push_back({n, b});
                if (count != 1) continue;
                Bytes r = Rex(p, 0x41, m.opcode, static_cast<u8>(0xC0 | (m.op << 3) | 5));
                r.push_back(count);
                rows.push_back({n + " REX.B", r, true});
            }
        }
    }
    UseSpecials();
    RunRows(rows);
}
ZAN_SHARDS(SimdIntShiftsByImmediate, SimdIntShiftsByImmediate::kShards);

}  // namespace

namespace {

// PMOVMSKB, PEXTRW and PINSRW: MMX and XMM forms, general registers and
// vector registers through REX (r8-r15, XMM8-15; the MMX numbers take
// none), W set and clear, memory words for PINSRW, every lane's immediate
// and immediates past the lane count.
TEST_F(SimdIntDiff, ByteMaskAndWordInsertAndExtract) {
    std::vector<Row> rows;
    auto add = [&](const std::string& n, const Bytes& b, std::initializer_list<u8> imm, bool longOnly) {
        Bytes i = b;
        i.insert(i.end(), imm);
        rows.push_back({n, i, longOnly});
    };
    // eCX counts the passes, eBX, eSI and eDI hold the data's addresses.
    // In 64-bit code MOV r64,imm64 fills the destination's high dword again
    // before each pass.
    auto dirty = [](u8 rex, u8 reg, const Bytes& insn) {
        Bytes b = {rex, static_cast<u8>(0xB8 + reg), 0x78, 0x56, 0x34, 0x12, 0x0F, 0xF0, 0xC3, 0xA5};
        b.insert(b.end(), insn.begin(), insn.end());
        return b;
    };
    for (const bool mmx : {true, false}) {
        const Bytes p = mmx ? Bytes{} : Bytes{0x66};
        const std::string v = mmx ? " mm" : " xmm";
        add("PMOVMSKB eax," + v + "2", Rex(p, 0, 0xD7, ModrmRegs(0, 2)), {}, false);
        add("PMOVMSKB edx," + v + "6+B", Rex(p, 0x41, 0xD7, ModrmRegs(2, 6)), {}, true);
        add("PMOVMSKB r9," + v + "3 W", dirty(0x49, 1, Rex(p, 0x4C, 0xD7, ModrmRegs(1, 3))), {}, true);
        add("PMOVMSKB eax," + v + "5 in 64-bit code", dirty(0x48, 0, Rex(p, 0, 0xD7, ModrmRegs(0, 5))), {}, true);
        for (const u8 imm : {1, 3, 7, 8, 0x85}) {
            const std::string i = " imm " + std::to_string(imm);
            add("PEXTRW eax," + v + "4" + i, Rex(p, 0, 0xC5, ModrmRegs(0, 4)), {imm}, false);
            add("PEXTRW r10," + v + "5+B W" + i, dirty(0x49, 2, Rex(p, 0x4D, 0xC5, ModrmRegs(2, 5))), {imm}, true);
            add("PEXTRW edx," + v + "3 in 64-bit code" + i, dirty(0x48, 2, Rex(p, 0, 0xC5, ModrmRegs(2, 3))), {imm},
                true);
            add("PINSRW" + v + "2,ebp" + i, Rex(p, 0, 0xC4, ModrmRegs(2, 5)), {imm}, false);
            add("PINSRW" + v + "6,[mem]" + i, Rex(p, 0, 0xC4, ModrmMem(6)), {imm}, false);
            add("PINSRW" + v + "1+R,r11 W" + i, Rex(p, 0x4D, 0xC4, ModrmRegs(1, 3)), {imm}, true);
            add("PINSRW" + v + "7+R,[mem] W" + i, Rex(p, 0x4C, 0xC4, ModrmMem(7)), {imm}, true);
            // [RIP+disp32] to the data: the address counts the immediate
            // (the loop's top is 5 bytes past the code's start).
            Bytes rip = Rex(p, 0, 0xC4, 0x05);
            const u32 disp = kData + 0x28 - (kCode + 5 + static_cast<u32>(rip.size()) + 5);
            rip.insert(rip.end(), {static_cast<u8>(disp), static_cast<u8>(disp >> 8), static_cast<u8>(disp >> 16),
                                   static_cast<u8>(disp >> 24)});
            add("PINSRW" + v + "0,[rip]" + i, rip, {imm}, true);
        }
    }
    UseSpecials();
    // Bits above the low word of the registers written and read, and in
    // 64-bit code above their low dword: the results clear them.
    const std::function<void()> specials = extraSetup;
    extraSetup = [this, specials] {
        specials();
        for (const u32 r : {0u, 2u, 5u, 9u, 10u, 11u}) {
            const u64 high = mode == Mode::Long64 ? 0xA5C3F00F00000000ull : 0;
            if (r < 8 || mode == Mode::Long64) X86Gpr[r] = high | (0x80018000u + 0x1111u * r);
        }
    };
    RunRows(rows);
}

}  // namespace
