// The forms this stage leaves undecoded, by the bytes of an instruction.
#pragma once

#include <string>

#include "dasm_fixture.h"

namespace dasm_test {

// The 0F forms shown as fixed templates, which fail (second byte at
// code[i]; the ModRM byte after it where the member decides): the system
// groups 0F 00 and 0F 01 but for the named register forms of 0F 01, LAR,
// LSL, the system instructions, the CR and DR moves but MOV to CRn from a
// register, CPUID, the double shifts, CMPXCHG, MOVZX, MOVSX, BT r, BSF and
// BSR, XADD but its 16-bit form, CMPXCHG8B and the supervisor XSAVE forms.
inline bool TwoByteTemplate(const Bytes& code, size_t i, bool word, bool rexW) {
    if (i >= code.size()) return false;
    const u8 op = code[i];
    const u8 modrm = i + 1 < code.size() ? code[i + 1] : 0;
    const u32 reg = (modrm >> 3) & 7;
    switch (op) {
    case 0x00: return true;
    case 0x01: return modrm < 0xC1 || modrm > 0xFC || (modrm >= 0xE0 && modrm <= 0xF7) || (modrm & 0xF8) == 0xC0 ||
                      (modrm >= 0xCC && modrm <= 0xCF) || modrm == 0xD2 || modrm == 0xD3 || modrm == 0xD7 ||
                      modrm == 0xFB || modrm == 0xD0 || modrm == 0xD1 || modrm == 0xF8;
    case 0x02: case 0x03: case 0x05: case 0x06: case 0x07: case 0x08: case 0x09: case 0x0B:
    case 0x20: case 0x21: case 0x23: case 0x30: case 0x31: case 0x32: case 0x33: case 0x34: case 0x35:
    case 0xA2: case 0xA3: case 0xA4: case 0xA5: case 0xAB: case 0xAC: case 0xAD:
    case 0xB0: case 0xB1: case 0xB3: case 0xB6: case 0xB7: case 0xBB: case 0xBC: case 0xBD: case 0xBE: case 0xBF:
    case 0xC0: return true;
    case 0x22: return (modrm >> 6) != 3;
    case 0xB2: case 0xB4: case 0xB5: return rexW;
    case 0xC1: return !word;
    case 0xC7: return reg == 1 || (reg >= 3 && reg <= 5);
    default: return false;
    }
}

// The index of the byte after the prefixes (code.size() when none).
inline size_t OpcodeIndex(const Bytes& code, Mode mode, bool* rexW = nullptr, bool* operand66 = nullptr) {
    size_t i = 0;
    bool w = false, o = false;
    for (; i < code.size(); ++i) {
        const u8 b = code[i];
        const bool legacy = b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0x64 || b == 0x65 ||
                            b == 0x66 || b == 0x67 || b == 0xF0 || b == 0xF2 || b == 0xF3;
        const bool rex = mode == Mode::Long64 && (b & 0xF0) == 0x40;
        if (!legacy && !rex) break;
        w = rex ? (b & 8) != 0 : false;
        if (b == 0x66) o = true;
    }
    if (rexW) *rexW = w;
    if (operand66) *operand66 = o;
    return i;
}

// Encodings the processor refuses by run-time state the disassembler does
// not follow: the VMX instructions outside VMX operation (0F 78, 0F 79,
// 0F 01 C1-C4, 0F C7 /6 and /7 with memory) and VMRUN without EFER.SVME.
inline bool RefusedAtRunTime(const Bytes& code, Mode mode) {
    const size_t i = OpcodeIndex(code, mode);
    if (i + 2 >= code.size() || code[i] != 0x0F) return false;
    const u8 op = code[i + 1], modrm = code[i + 2];
    if (op == 0x78 || op == 0x79) return true;
    if (op == 0x01) return (modrm >= 0xC1 && modrm <= 0xC4) || modrm == 0xD8;
    return op == 0xC7 && modrm < 0xC0 && ((modrm >> 3) & 7) >= 6;
}

// The second bytes of the 0F map handed to the SIMD map (0F 38, 0F 3A
// included), the 3DNow! escape, and the bytes of no instruction.
inline bool LeftToTheSimdMap(u8 op) {
    static constexpr u8 kOwn[] = {0x00, 0x01, 0x02, 0x03, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0B, 0x0D, 0x0E,
                                  0x20, 0x21, 0x22, 0x23, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x78, 0x79,
                                  0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA8, 0xA9, 0xAB, 0xAC, 0xAD, 0xAF,
                                  0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xBA, 0xBB, 0xBC, 0xBD,
                                  0xBE, 0xBF, 0xC0, 0xC1, 0xC7};
    if ((op >= 0x80 && op <= 0x9F) || (op >= 0xC8 && op <= 0xCF)) return false;
    for (u8 b : kOwn) {
        if (b == op) return false;
    }
    return true;
}

// The forms this stage does not decode: the 0F forms shown by templates
// or left to the SIMD map and the 3DNow! map, the x87 escapes past D8, VEX beyond
// its four moves, REX.W before B0-B7 and 63 in 64-bit code, by the bytes
// after the prefixes.
inline bool UndecodedForm(const Bytes& code, Mode mode) {
    bool rexW = false, o66 = false;
    const size_t i = OpcodeIndex(code, mode, &rexW, &o66);
    if (i >= code.size()) return false;
    const u8 op = code[i];
    if (op == 0x0F) {
        if (i + 1 >= code.size()) return false;
        const u8 second = code[i + 1];
        if (LeftToTheSimdMap(second) || second == 0x0F) return true;
        // LOCK MOV CRn: CR8 on AMD models.
        bool lock = false;
        for (size_t k = 0; k < i; ++k) lock |= code[k] == 0xF0;
        if (lock && (second == 0x20 || second == 0x22)) return true;
        // The prefetches read their target: one that cannot be read fails.
        if (second == 0x0D) return true;
        const bool word16 = (mode == Mode::Real ? !o66 : o66) && !rexW;
        return TwoByteTemplate(code, i + 1, word16, rexW);
    }
    // D8 is decoded; D9-DF fail after their ModRM byte.
    if (op >= 0xD9 && op <= 0xDF) return true;
    if (op == 0xC4 || op == 0xC5) {
        return mode == Mode::Long64 || (i + 1 < code.size() && (code[i + 1] & 0xC0) == 0xC0);
    }
    if (mode == Mode::Long64 && op == 0x63) return true;
    if (rexW && op >= 0xB0 && op <= 0xB7) return true;
    // Far indirect transfers of 64-bit operand size.
    if (rexW && op == 0xFF && i + 1 < code.size() && ((code[i + 1] >> 3) & 7) % 2 == 1 &&
        ((code[i + 1] >> 3) & 7) != 7 && ((code[i + 1] >> 3) & 7) != 1)
        return true;
    return false;
}

// A run of cases against the interpreter.
struct LengthTally {
    u32 compared = 0, refused = 0, failures = 0;
};

// One case against what the interpreter did with the same bytes (vector
// pending, -1 none, and the bytes its fetches counted): a completed
// instruction has our length or is a form left undecoded; a #UD, or #GP(0)
// for a 16th byte, is refused unless the refusal is the run-time state's.
// where: more of the case for a failure's message.
inline void JudgeLength(const Bytes& code, Mode mode, const Outcome& o, i32 vector, u32 length, LengthTally& t,
                        const std::string& where = "") {
    auto fail = [&](const char* what) {
        ++t.failures;
        ADD_FAILURE() << what << where << ": " << HexText(code) << "ours " << std::dec << o.length << " \""
                      << o.texts[2] << "\", interpreter vector " << vector << " length " << length;
    };
    if (vector < 0) {
        if (o.length > 0) {
            ++t.compared;
            if (static_cast<u32>(o.length) != length) fail("length differs");
        } else if (!UndecodedForm(code, mode)) {
            fail("refused what the processor runs");
        }
    } else if (vector == 6 || (vector == 13 && length >= 15)) {
        ++t.refused;
        if (o.length > 0 && !RefusedAtRunTime(code, mode)) fail("shown what the processor refuses");
    }
}

}  // namespace dasm_test
