// Instruction bytes, immediates, register names and the r/m operand
// formatters of the disassembler. Every guest read is a fault-free probe.
#include <cstring>

#include "cpu/core/x86_cpu.h"
#include "cpu/interp/frame/interp.h"
#include "cpu/paging/paging.h"
#include "disasm/disasm.h"

namespace emu {

namespace {

constexpr const char* kNames16[16] = {"AX",  "CX",  "DX",   "BX",   "SP",   "BP",   "SI",   "DI",
                                      "R8W", "R9W", "R10W", "R11W", "R12W", "R13W", "R14W", "R15W"};
constexpr const char* kNames32[16] = {"EAX", "ECX", "EDX",  "EBX",  "ESP",  "EBP",  "ESI",  "EDI",
                                      "R8D", "R9D", "R10D", "R11D", "R12D", "R13D", "R14D", "R15D"};
constexpr const char* kNames64[16] = {"RAX", "RCX", "RDX", "RBX", "RSP", "RBP", "RSI", "RDI",
                                      "R8",  "R9",  "R10", "R11", "R12", "R13", "R14", "R15"};
constexpr const char* kSegNames[8] = {"ES", "CS", "SS", "DS", "FS", "GS", nullptr, nullptr};

// Sign and magnitude of a displacement of the given width in bits.
struct Signed {
    char sign;
    u32 magnitude;
};
Signed SignOf(u32 value, u32 bits) {
    const u32 top = 1u << (bits - 1);
    const u32 mask = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    value &= mask;
    if (value & top) return {'-', static_cast<u32>((0u - value) & mask)};
    return {'+', value};
}

u32 Low32(u64 v) { return static_cast<u32>(v); }

}  // namespace

const char* const* DasmByteNames(bool rex) {
    static constexpr const char* kLegacy[16] = {"AL",  "CL",  "DL",   "BL",   "AH",   "CH",   "DH",   "BH",
                                                "R8B", "R9B", "R10B", "R11B", "R12B", "R13B", "R14B", "R15B"};
    static constexpr const char* kRex[16] = {"AL",  "CL",  "DL",   "BL",   "SPL",  "BPL",  "SIL",  "DIL",
                                             "R8B", "R9B", "R10B", "R11B", "R12B", "R13B", "R14B", "R15B"};
    return rex ? kRex : kLegacy;
}

const char* DasmRegisterName(u32 width, u32 n, const char* const* byteNames) {
    n &= 15;
    switch (width) {
    case 8: return byteNames[n];
    case 16: return kNames16[n];
    case 32: return kNames32[n];
    default: return kNames64[n];
    }
}

const char* DasmSegmentName(u32 n) { return kSegNames[n & 7]; }

// ---- byte fetchers ---------------------------------------------------------

namespace {

template <typename T>
bool FetchHex(DasmDecodeState& d, common::CNarrowString& dump, T* out) {
    constexpr u32 n = sizeof(T);
    T value{};
    bool ok = d.fetchedCount + n <= kMaxInstructionLength;
    if (ok) {
        if constexpr (n == 1) ok = PageProbeFetchCodeByte(&value);
        if constexpr (n == 2) ok = PageProbeFetchCodeWord(&value);
        if constexpr (n == 4) ok = PageProbeFetchCodeDword(&value);
        if constexpr (n == 8) ok = PageProbeFetchCodeQword(&value);
    }
    if (!ok) {
        dump.Append(n == 1 ? "??" : n == 2 ? "????" : n == 4 ? "????????" : "????????????????");
        return false;
    }
    u8 bytes[8];
    std::memcpy(bytes, &value, n);
    static constexpr char kHex[] = "0123456789ABCDEF";
    char text[2 * n + 1];
    for (u32 i = 0; i < n; ++i) {
        text[2 * i] = kHex[bytes[i] >> 4];
        text[2 * i + 1] = kHex[bytes[i] & 15];
    }
    text[2 * n] = 0;
    dump.Append(text);
    d.fetchedCount = static_cast<u8>(d.fetchedCount + n);
    *out = value;
    return true;
}

}  // namespace

bool CX86CpuDebug::DasmFetchByteHex(u8* out) { return FetchHex(decode, fetchedBytesText, out); }
bool CX86CpuDebug::DasmFetchWordHex(u16* out) { return FetchHex(decode, fetchedBytesText, out); }
bool CX86CpuDebug::DasmFetchDwordHex(u32* out) { return FetchHex(decode, fetchedBytesText, out); }
bool CX86CpuDebug::DasmFetchQwordHex(u64* out) { return FetchHex(decode, fetchedBytesText, out); }

bool CX86CpuDebug::DasmFetchImm8() {
    u8 v;
    if (!DasmFetchByteHex(&v)) return false;
    decode.immediateBuffer[0] = v;
    decode.srcOperand = decode.immediateBuffer;
    return true;
}

bool CX86CpuDebug::DasmFetchImm8Sx16() {
    u8 v;
    if (!DasmFetchByteHex(&v)) return false;
    const u16 x = static_cast<u16>(static_cast<i16>(static_cast<i8>(v)));
    std::memcpy(decode.immediateBuffer, &x, 2);
    decode.srcOperand = decode.immediateBuffer;
    return true;
}

bool CX86CpuDebug::DasmFetchImm8Sx32() {
    u8 v;
    if (!DasmFetchByteHex(&v)) return false;
    const u32 x = static_cast<u32>(static_cast<i32>(static_cast<i8>(v)));
    std::memcpy(decode.immediateBuffer, &x, 4);
    decode.srcOperand = decode.immediateBuffer;
    return true;
}

bool CX86CpuDebug::DasmFetchImm16() {
    u16 v;
    if (!DasmFetchWordHex(&v)) return false;
    std::memcpy(decode.immediateBuffer, &v, 2);
    decode.srcOperand = decode.immediateBuffer;
    return true;
}

bool CX86CpuDebug::DasmFetchImm32() {
    u32 v;
    if (!DasmFetchDwordHex(&v)) return false;
    std::memcpy(decode.immediateBuffer, &v, 4);
    decode.srcOperand = decode.immediateBuffer;
    return true;
}

// ---- register names --------------------------------------------------------

bool CX86CpuDebug::DasmRegName8(DasmText& out, u8 modrm) {
    const u32 n = ((modrm >> 3) & 7) | decode.rexR;
    out.Assign(byteRegisterNames[n]);
    decode.srcOperand = decode.rexInForce ? X86ByteRegisterTableRex[n] : X86ByteRegisterTable[n];
    return true;
}

bool CX86CpuDebug::DasmRegName16(DasmText& out, u8 modrm) {
    const u32 n = ((modrm >> 3) & 7) | decode.rexR;
    out.Assign(kNames16[n]);
    decode.srcOperand = reinterpret_cast<u8*>(&X86Gpr[n]);
    return true;
}

bool CX86CpuDebug::DasmRegName32(DasmText& out, u8 modrm) {
    const u32 n = ((modrm >> 3) & 7) | decode.rexR;
    out.Assign(kNames32[n]);
    decode.srcOperand = reinterpret_cast<u8*>(&X86Gpr[n]);
    return true;
}

bool CX86CpuDebug::DasmRegName64(DasmText& out, u8 modrm) {
    const u32 n = ((modrm >> 3) & 7) | decode.rexR;
    out.Assign(kNames64[n]);
    decode.srcOperand = reinterpret_cast<u8*>(&X86Gpr[n]);
    return true;
}

bool CX86CpuDebug::DasmFormatSegRegOperand(DasmText& out, u8 modrm, bool allowCs) {
    const u32 n = (modrm >> 3) & 7;
    X86SegmentRegister* seg = X86SegmentTable[n];
    if (!seg || !kSegNames[n]) return false;
    decode.srcOperand = reinterpret_cast<u8*>(seg);
    out.Assign(kSegNames[n]);
    return n != 1 || allowCs;
}

// ---- memory operands -------------------------------------------------------

namespace {

// The segment a base register number takes and its default name.
X86SegmentRegister* BaseSegment(const DasmDecodeState& d, u32 n) {
    return n == 4 || n == 5 ? d.defaultStackSegment : d.defaultDataSegment;
}

}  // namespace

bool CX86CpuDebug::DasmFormatMem(DasmText& out, u8 modrm, u32& cycles, bool read, i32 immLen, u32 width,
                                 int family) {
    DasmDecodeState& d = decode;
    const u32 rm = modrm & 7, mod = modrm >> 6;
    const bool code64 = family <= 1;
    if (mod == 3) {
        const u32 n = rm | (code64 ? d.rexB : 0);
        d.memOperandFlag = 0;
        if (width == 8) {
            d.dstOperand = d.rexInForce ? X86ByteRegisterTableRex[n] : X86ByteRegisterTable[n];
        } else {
            d.dstOperand = reinterpret_cast<u8*>(&X86Gpr[n]);
        }
        out.Assign(DasmRegisterName(width, n, byteRegisterNames));
        return true;
    }
    const bool wantDefaultName = segmentOverrideName.IsEmpty();
    common::CNarrowString disp;
    common::CNarrowString text;
    if (family == 3) {
        // 16-bit addressing.
        u32 offset = 0;
        if (mod == 1) {
            cycles += X86EaCycles[0];
            u8 b;
            if (!DasmFetchByteHex(&b)) return false;
            offset = static_cast<u32>(static_cast<i32>(static_cast<i8>(b)));
            const Signed s = SignOf(b, 8);
            disp.Format("%c%Xh", s.sign, s.magnitude);
        } else if (mod == 2) {
            cycles += X86EaCycles[0];
            u16 w;
            if (!DasmFetchWordHex(&w)) return false;
            offset = static_cast<u32>(static_cast<i32>(static_cast<i16>(w)));
            const Signed s = SignOf(w, 16);
            disp.Format("%c%Xh", s.sign, s.magnitude);
        }
        d.memOperandFlag = 1;
        static constexpr const char* kBases[8] = {"BX+SI", "BX+DI", "BP+SI", "BP+DI", "SI", "DI", "BP", "BX"};
        static constexpr u8 kStack[8] = {0, 0, 1, 1, 0, 0, 1, 0};
        static constexpr u8 kCost[8] = {2, 2, 2, 2, 1, 1, 1, 1};
        auto reg16 = [](u32 n) { return static_cast<u32>(X86Gpr[n] & 0xFFFF); };
        if (rm == 6 && mod == 0) {
            cycles += X86EaCycles[0];
            u16 w;
            if (!DasmFetchWordHex(&w)) return false;
            d.memOperandSegment = d.defaultDataSegment;
            if (wantDefaultName) segmentOverrideName.Assign("DS");
            offset = w;
            if (w & 0x8000) {
                disp.Format("-%Xh", static_cast<u32>(0x10000 - w));
            } else {
                disp.Format("%Xh", static_cast<u32>(w));
            }
            text.Format("%s:[%s]", segmentOverrideName.GetNarrowText(), disp.GetNarrowText());
        } else {
            cycles += X86EaCycles[kCost[rm]];
            switch (rm) {
            case 0: offset += reg16(3) + reg16(6); break;
            case 1: offset += reg16(3) + reg16(7); break;
            case 2: offset += reg16(5) + reg16(6); break;
            case 3: offset += reg16(5) + reg16(7); break;
            case 4: offset += reg16(6); break;
            case 5: offset += reg16(7); break;
            case 6: offset += reg16(5); break;
            default: offset += reg16(3); break;
            }
            d.memOperandSegment = kStack[rm] ? d.defaultStackSegment : d.defaultDataSegment;
            if (wantDefaultName) segmentOverrideName.Assign(kStack[rm] ? "SS" : "DS");
            text.Format("%s:[%s%s]", segmentOverrideName.GetNarrowText(), kBases[rm], disp.GetNarrowText());
        }
        d.memOperandOffset = offset & 0xFFFF;
    } else {
        u8 sib = 0;
        if (rm == 4 && !DasmFetchByteHex(&sib)) return false;
        u64 address = 0;
        if (mod == 1) {
            u8 b;
            if (!DasmFetchByteHex(&b)) return false;
            address = static_cast<u64>(static_cast<i64>(static_cast<i8>(b)));
            const Signed s = SignOf(b, 8);
            disp.Format("%c%Xh", s.sign, s.magnitude);
        } else if (mod == 2) {
            u32 w;
            if (!DasmFetchDwordHex(&w)) return false;
            address = static_cast<u64>(static_cast<i64>(static_cast<i32>(w)));
            const Signed s = SignOf(w, 32);
            disp.Format("%c%Xh", s.sign, s.magnitude);
        }
        d.memOperandFlag = 1;
        if (code64) {
            d.memOperandLinear = address;
        } else {
            d.memOperandOffset = Low32(address);
        }
        if (rm == 4) {
            const bool ok = family == 0   ? DasmFormatSibA64(text, disp, modrm, sib)
                            : family == 1 ? DasmFormatSibA32Long(text, disp, modrm, sib)
                                          : DasmFormatSibA32(text, disp, modrm, sib);
            if (!ok) return false;
        } else if (rm == 5 && mod == 0) {
            u32 w;
            if (!DasmFetchDwordHex(&w)) return false;
            d.memOperandSegment = d.defaultDataSegment;
            if (wantDefaultName) segmentOverrideName.Assign("DS");
            const Signed s = SignOf(w, 32);
            if (family == 0) {
                d.memOperandLinear = X86Rip + static_cast<u64>(static_cast<i64>(static_cast<i32>(w))) +
                                     static_cast<u64>(static_cast<i64>(immLen));
                text.Format("%s:[RIP%c%Xh]", segmentOverrideName.GetNarrowText(), s.sign, s.magnitude);
            } else if (family == 1) {
                d.memOperandLinear = static_cast<u32>(static_cast<u32>(immLen) + w + Low32(X86Rip));
                text.Format("%s:[EIP%c%Xh]", segmentOverrideName.GetNarrowText(), s.sign, s.magnitude);
            } else {
                d.memOperandOffset = w;
                if (w & 0x80000000u) {
                    disp.Format("-%Xh", 0u - w);
                } else {
                    disp.Format("%Xh", w);
                }
                text.Format("%s:[%s]", segmentOverrideName.GetNarrowText(), disp.GetNarrowText());
            }
        } else {
            const u32 n = rm | (code64 ? d.rexB : 0);
            X86SegmentRegister* seg = BaseSegment(d, n);
            d.memOperandSegment = seg;
            if (wantDefaultName) segmentOverrideName.Assign((n == 4 || n == 5) ? "SS" : "DS");
            if (family == 0) {
                d.memOperandLinear += X86Gpr[n];
                text.Format("%s:[%s%s]", segmentOverrideName.GetNarrowText(), kNames64[n], disp.GetNarrowText());
            } else if (family == 1) {
                d.memOperandLinear += Low32(X86Gpr[n]);
                text.Format("%s:[%s%s]", segmentOverrideName.GetNarrowText(), kNames32[n], disp.GetNarrowText());
            } else {
                d.memOperandOffset += Low32(X86Gpr[n]);
                text.Format("%s:[%s%s]", segmentOverrideName.GetNarrowText(), kNames32[n], disp.GetNarrowText());
            }
        }
        if (family == 1) d.memOperandLinear &= 0xFFFFFFFFull;
        if (code64 && (d.memOperandSegment == &X86SegFs || d.memOperandSegment == &X86SegGs)) {
            d.memOperandLinear += d.memOperandSegment->Base;
        }
    }
    out.AssignString(text);
    d.dstOperand = d.memOperandValue;
    if (!read) return true;
    return DasmProbeOperand(width / 8);
}

bool CX86CpuDebug::DasmProbeOperand(u32 bytes) {
    DasmDecodeState& d = decode;
    u8* v = d.memOperandValue;
    if (X86LongSubMode > 0) {
        switch (bytes) {
        case 1: return PageProbeReadByteLinear(d.memOperandLinear, v);
        case 2: {
            u16 x;
            if (!PageProbeReadWordLinear(d.memOperandLinear, &x)) return false;
            std::memcpy(v, &x, 2);
            return true;
        }
        case 4: {
            u32 x;
            if (!PageProbeReadDwordLinear(d.memOperandLinear, &x)) return false;
            std::memcpy(v, &x, 4);
            return true;
        }
        case 6: return PageProbeReadFwordLinear(d.memOperandLinear, v);
        case 10: return PageProbeReadTwordLinear(d.memOperandLinear, v);
        default: {
            u64 x;
            if (!PageProbeReadQwordLinear(d.memOperandLinear, &x)) return false;
            std::memcpy(v, &x, 8);
            return true;
        }
        }
    }
    switch (bytes) {
    case 1: return PageProbeReadByte(d.memOperandSegment, d.memOperandOffset, v);
    case 2: {
        u16 x;
        if (!PageProbeReadWord(d.memOperandSegment, d.memOperandOffset, &x)) return false;
        std::memcpy(v, &x, 2);
        return true;
    }
    case 4: {
        u32 x;
        if (!PageProbeReadDword(d.memOperandSegment, d.memOperandOffset, &x)) return false;
        std::memcpy(v, &x, 4);
        return true;
    }
    case 6: return PageProbeReadFword(d.memOperandSegment, d.memOperandOffset, v);
    case 10: return PageProbeReadTword(d.memOperandSegment, d.memOperandOffset, v);
    default: {
        u64 x;
        if (!PageProbeReadQword(d.memOperandSegment, d.memOperandOffset, &x)) return false;
        std::memcpy(v, &x, 8);
        return true;
    }
    }
}

namespace {

// The SIB step of all three families. family 0 A64, 1 A32Long, 2 A32.
bool FormatSib(CX86CpuDebug& cpu, common::CStringBase& out, const common::CNarrowString& dispIn, u8 modrm, u8 sib,
               int family) {
    DasmDecodeState& d = cpu.decode;
    const u32 mod = modrm >> 6;
    const bool code64 = family <= 1;
    const u32 baseField = sib & 7;
    const bool noBase = baseField == 5 && mod == 0;
    const u32 base = baseField | (code64 ? d.rexB : 0);
    const u32 index = ((sib >> 3) & 7) | (code64 ? d.rexX : 0);
    const u32 scale = sib >> 6;
    const bool wantName = cpu.segmentOverrideName.IsEmpty();
    common::CNarrowString disp;
    disp.AssignString(dispIn);
    const char* const* names = family == 0 ? kNames64 : kNames32;
    const char* baseName = "";
    if (noBase) {
        u32 w;
        if (!cpu.DasmFetchDwordHex(&w)) return false;
        d.memOperandSegment = d.defaultDataSegment;
        if (wantName) cpu.segmentOverrideName.Assign("DS");
        const Signed s = SignOf(w, 32);
        if (family == 0) {
            d.memOperandLinear = static_cast<u64>(static_cast<i64>(static_cast<i32>(w)));
        } else if (family == 1) {
            d.memOperandLinear = w;
        } else {
            d.memOperandOffset = w;
        }
        disp.Format("%c%Xh", s.sign, s.magnitude);
    } else {
        baseName = names[base];
        d.memOperandSegment = BaseSegment(d, base);
        if (wantName) cpu.segmentOverrideName.Assign((base == 4 || base == 5) ? "SS" : "DS");
        if (family == 0) {
            d.memOperandLinear += X86Gpr[base];
        } else if (family == 1) {
            d.memOperandLinear += Low32(X86Gpr[base]);
        } else {
            d.memOperandOffset += Low32(X86Gpr[base]);
        }
    }
    const char* seg = cpu.segmentOverrideName.GetNarrowText();
    if (index == 4) {
        out.Format("%s:[%s%s]", seg, baseName, disp.GetNarrowText());
        return true;
    }
    if (family == 0) {
        d.memOperandLinear += X86Gpr[index] << scale;
    } else if (family == 1) {
        d.memOperandLinear += static_cast<u32>(Low32(X86Gpr[index]) << scale);
    } else {
        d.memOperandOffset += static_cast<u32>(Low32(X86Gpr[index]) << scale);
    }
    out.Format("%s:[%s%s%s*%d%s]", seg, baseName, noBase ? "" : "+", names[index], 1 << scale, disp.GetNarrowText());
    return true;
}

}  // namespace

bool CX86CpuDebug::DasmFormatSibA64(DasmText& out, const common::CNarrowString& disp, u8 modrm, u8 sib) {
    return FormatSib(*this, out, disp, modrm, sib, 0);
}
bool CX86CpuDebug::DasmFormatSibA32Long(DasmText& out, const common::CNarrowString& disp, u8 modrm, u8 sib) {
    return FormatSib(*this, out, disp, modrm, sib, 1);
}
bool CX86CpuDebug::DasmFormatSibA32(DasmText& out, const common::CNarrowString& disp, u8 modrm, u8 sib) {
    return FormatSib(*this, out, disp, modrm, sib, 2);
}

#define DASM_MEM_MEMBERS(Family, index)                                                                      \
    bool CX86CpuDebug::DasmFormatMem##Family##Byte(DasmText& out, u8 modrm, u32& cycles, bool read,         \
                                                   i32 immLen) {                                            \
        return DasmFormatMem(out, modrm, cycles, read, immLen, 8, index);                                   \
    }                                                                                                       \
    bool CX86CpuDebug::DasmFormatMem##Family##Word(DasmText& out, u8 modrm, u32& cycles, bool read,         \
                                                   i32 immLen) {                                            \
        return DasmFormatMem(out, modrm, cycles, read, immLen, 16, index);                                  \
    }                                                                                                       \
    bool CX86CpuDebug::DasmFormatMem##Family##Dword(DasmText& out, u8 modrm, u32& cycles, bool read,        \
                                                    i32 immLen) {                                           \
        return DasmFormatMem(out, modrm, cycles, read, immLen, 32, index);                                  \
    }                                                                                                       \
    bool CX86CpuDebug::DasmFormatMem##Family##Qword(DasmText& out, u8 modrm, u32& cycles, bool read,        \
                                                    i32 immLen) {                                           \
        return DasmFormatMem(out, modrm, cycles, read, immLen, 64, index);                                  \
    }
DASM_MEM_MEMBERS(A64, 0)
DASM_MEM_MEMBERS(A32Long, 1)
#undef DASM_MEM_MEMBERS

#define DASM_MEM_MEMBERS(Family, index)                                                                       \
    bool CX86CpuDebug::DasmFormatMem##Family##Byte(DasmText& out, u8 modrm, u32& cycles, bool read) {        \
        return DasmFormatMem(out, modrm, cycles, read, 0, 8, index);                                         \
    }                                                                                                        \
    bool CX86CpuDebug::DasmFormatMem##Family##Word(DasmText& out, u8 modrm, u32& cycles, bool read) {        \
        return DasmFormatMem(out, modrm, cycles, read, 0, 16, index);                                        \
    }                                                                                                        \
    bool CX86CpuDebug::DasmFormatMem##Family##Dword(DasmText& out, u8 modrm, u32& cycles, bool read) {       \
        return DasmFormatMem(out, modrm, cycles, read, 0, 32, index);                                        \
    }                                                                                                        \
    bool CX86CpuDebug::DasmFormatMem##Family##Qword(DasmText& out, u8 modrm, u32& cycles, bool read) {       \
        return DasmFormatMem(out, modrm, cycles, read, 0, 64, index);                                        \
    }
DASM_MEM_MEMBERS(A32, 2)
DASM_MEM_MEMBERS(A16, 3)
#undef DASM_MEM_MEMBERS

// ---- r/m operands by addressing mode ----------------------------------------

bool CX86CpuDebug::DasmFormatRm(DasmText& out, u8 modrm, u32& cycles, bool read, i32 immLen, u32 width) {
    int family;
    if (X86LongSubMode > 0) {
        family = decode.addressSize >= 0 ? 0 : 1;
    } else {
        family = decode.addressSize != 0 ? 2 : 3;
    }
    return DasmFormatMem(out, modrm, cycles, read, immLen, width, family);
}

bool CX86CpuDebug::DasmFormatRmByte(DasmText& out, u8 modrm, u32& cycles, bool read, i32 immLen) {
    return DasmFormatRm(out, modrm, cycles, read, immLen, 8);
}
bool CX86CpuDebug::DasmFormatRmWord(DasmText& out, u8 modrm, u32& cycles, bool read, i32 immLen) {
    return DasmFormatRm(out, modrm, cycles, read, immLen, 16);
}
bool CX86CpuDebug::DasmFormatRmDword(DasmText& out, u8 modrm, u32& cycles, bool read, i32 immLen) {
    return DasmFormatRm(out, modrm, cycles, read, immLen, 32);
}
bool CX86CpuDebug::DasmFormatRmQwordValue(DasmText& out, u8 modrm, u32& cycles, bool read, i32 immLen) {
    return DasmFormatRm(out, modrm, cycles, read, immLen, 64);
}
bool CX86CpuDebug::DasmFormatRmFarPointerValue(DasmText& out, u8 modrm, u32& cycles, bool read, i32 immLen) {
    if (!DasmFormatRm(out, modrm, cycles, false, immLen, 32)) return false;
    if (!read || !decode.memOperandFlag) return true;
    return DasmProbeOperand(6);
}

}  // namespace emu
