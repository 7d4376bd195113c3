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

// The 0F second bytes no map decodes: the hint NOPs 0F 19-1F (0F 1F the
// long NOP) and CMOVcc (0F 40-4F).
inline bool UndecodedSecondByte(u8 op) { return (op >= 0x19 && op <= 0x1F) || (op >= 0x40 && op <= 0x4F); }

// The prefetch hints 0F 18 read their target byte, so one that cannot be
// read fails, and their register forms (hint NOPs from /4 on) are not
// decoded.
inline bool PrefetchHint(u8 op) { return op == 0x18; }

// The FP/SIMD forms the processor refuses by its control registers while
// the disassembler shows them: every form of the 0F 10-FE map without
// CR4.OSFXSR or with CR0.EM (MMX forms with CR0.EM alone, but the one
// test covers both).
inline bool SimdGatesClosed() { return !(X86Cr4 & (1u << 9)) || (X86Cr0 & 4); }
inline bool SimdMapByte(u8 op) {
    return op >= 0x10 && op <= 0xFE && !UndecodedSecondByte(op) && !(op >= 0x20 && op <= 0x27) &&
           !(op >= 0x30 && op <= 0x37) && !(op >= 0x80 && op <= 0xAD) && !(op >= 0xAF && op <= 0xB7) &&
           !(op >= 0xB9 && op <= 0xC1) && !(op >= 0xC7 && op <= 0xCF) && op != 0x39 && !(op >= 0x3B && op <= 0x3F) &&
           !(op >= 0x78 && op <= 0x7B);
}

// XSAVEOPT (0F AE /6 with memory) is shown, though no model here runs it.
inline bool XsaveoptShown(const Bytes& code, size_t i) {
    return i + 2 < code.size() && code[i] == 0x0F && code[i + 1] == 0xAE && code[i + 2] < 0xC0 &&
           ((code[i + 2] >> 3) & 7) == 6;
}

// Encodings the processor refuses by run-time state the disassembler does
// not follow: the VMX instructions outside VMX operation (0F 78, 0F 79,
// 0F 01 C1-C4, 0F C7 /6 and /7 with memory), VMRUN without EFER.SVME, the
// FP/SIMD forms while CR0 and CR4 close their gates; and XSAVEOPT.
inline bool RefusedAtRunTime(const Bytes& code, Mode mode) {
    const size_t i = OpcodeIndex(code, mode);
    if (i + 2 >= code.size() || code[i] != 0x0F) return false;
    if ((SimdMapByte(code[i + 1]) || code[i + 1] == 0x38 || code[i + 1] == 0x3A) && SimdGatesClosed()) return true;
    if (XsaveoptShown(code, i)) return true;
    const u8 op = code[i + 1], modrm = code[i + 2];
    if (op == 0x78 || op == 0x79) return true;
    if (op == 0x01) return (modrm >= 0xC1 && modrm <= 0xC4) || modrm == 0xD8;
    return op == 0xC7 && modrm < 0xC0 && ((modrm >> 3) & 7) >= 6;
}

// The forms left undecoded: the 0F forms shown by templates, the second
// bytes no map decodes, the prefetch hints, the x87 escapes past D8, VEX beyond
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
        if (UndecodedSecondByte(second) || PrefetchHint(second) || second == 0x0F) return true;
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
