// The VEX prefixes C4 (three bytes) and C5 (two bytes) and the vector moves
// of their 0F map: VMOVAPS/VMOVAPD (28), VMOVD/VMOVQ (6E, 7E), VMOVDQA and
// VMOVDQU (6F, 7F) and VMOVQ (D6). Every other VEX opcode, and every opcode
// of the 0F 38 and 0F 3A maps, is #UD.
//
// The fields: R, X, B (inverted REX bits, applied in 64-bit code only), the
// map, W (REX.W; the 64-bit general-register forms exist in 64-bit code
// only), vvvv (inverted; every move here needs 1111), L (256 bits) and pp,
// the implied 66, F3 or F2. A legacy 66, F2, F3, LOCK or a REX before the
// prefix is #UD.
//
// A load writes bytes 0-15 (0-31 with L) of its destination, or 0-7 for
// the qword moves, 0-3 for the dword move, and clears the rest of the
// register's 64-byte slot; a register destination of a store likewise.
// Memory is read whole before the destination changes.
#include <cstring>

#include "cpu/interp/frame/interp.h"
#include "cpu/interp/simd/sse_operands.h"
#include "cpu/interp/x87/x87.h"

namespace {

using namespace x86sse;

enum class Move : u8 {
    kNone,
    kLoadAligned,    // 28, 66 6F
    kLoadUnaligned,  // F3 6F
    kLoadQword,      // F3 7E
    kLoadGpr,        // 66 6E: dword, or with W the qword
    kStoreAligned,   // 66 7F
    kStoreUnaligned, // F3 7F
    kStoreGpr,       // 66 7E: dword, or with W the qword
    kStoreQword,     // 66 D6
};

struct Form {
    Move move;
    bool wide;  // L may be 1
};

// The move of an opcode of the 0F map by pp (0 none, 1 66, 2 F3, 3 F2).
Form FormOf(u8 opcode, u8 pp) {
    switch (opcode) {
    case 0x28: return pp <= 1 ? Form{Move::kLoadAligned, true} : Form{};
    case 0x6E: return pp == 1 ? Form{Move::kLoadGpr, false} : Form{};
    case 0x6F:
        if (pp == 1) return {Move::kLoadAligned, true};
        if (pp == 2) return {Move::kLoadUnaligned, true};
        return {};
    case 0x7E:
        if (pp == 1) return {Move::kStoreGpr, false};
        if (pp == 2) return {Move::kLoadQword, false};
        return {};
    case 0x7F:
        if (pp == 1) return {Move::kStoreAligned, true};
        if (pp == 2) return {Move::kStoreUnaligned, true};
        return {};
    case 0xD6: return pp == 1 ? Form{Move::kStoreQword, false} : Form{};
    default: return {};
    }
}

bool Refuse() { return X86RaiseInvalidOpcode() && false; }

// The gate after the form is known, before the ModRM byte: all #UD, then
// CR0.TS #NM.
bool Gate(const Form& form, u8 vvvv, bool l) {
    if (form.move == Move::kNone || vvvv != 0 || (l && !form.wide)) return Refuse();
    if (!X86SimdFeatureOn(X86SimdFeature::kAvx) || g_x86.X86CpuMode != 1) return Refuse();
    if ((g_x86.X86Cr0 & kCr0Em) || !(g_x86.X86Cr4 & kCr4Osfxsr) || !(g_x86.X86Cr4 & kCr4Osxsave)) return Refuse();
    if (!(g_x86.X86Xcr0 & 4)) return Refuse();
    if (g_x86.X86Cr0 & kCr0Ts) return X86RaiseDeviceNotAvailable() && false;
    return true;
}

// bytes into vector register n, the rest of its slot cleared.
void SetVector(u32 n, const u8* bytes, u32 count) {
    u8 copy[32];
    std::memcpy(copy, bytes, count);
    u8* slot = Xmm(n);
    std::memset(slot, 0, kVectorRegisterBytes);
    std::memcpy(slot, copy, count);
}

bool Execute(const Form& form, bool l, u32* cycles) {
    u8 modrm = 0;
    if (!X86FetchCodeByte(modrm)) return false;
    const bool memory = !IsRegister(modrm);
    if (memory && !DecodeAddress(modrm, cycles, 0)) return false;
    const bool wide64 = Wide();
    const u32 vector = l ? 32 : 16;
    const u32 reg = RegField(modrm), rm = RmField(modrm);
    u8 data[32] = {};
    switch (form.move) {
    case Move::kLoadAligned:
    case Move::kLoadUnaligned:
    case Move::kLoadQword: {
        const u32 bytes = form.move == Move::kLoadQword ? 8 : vector;
        if (memory) {
            if (form.move == Move::kLoadAligned && !CheckAligned(vector)) return false;
            if (!ReadMemory(bytes, data)) return false;
        } else {
            std::memcpy(data, Xmm(rm), bytes);
        }
        SetVector(reg, data, bytes);
        return true;
    }
    case Move::kLoadGpr: {
        const u32 bytes = wide64 ? 8 : 4;
        if (memory) {
            if (!ReadMemory(bytes, data)) return false;
        } else {
            std::memcpy(data, GprRm(modrm), bytes);
        }
        SetVector(reg, data, bytes);
        return true;
    }
    case Move::kStoreAligned:
    case Move::kStoreUnaligned:
    case Move::kStoreQword: {
        const u32 bytes = form.move == Move::kStoreQword ? 8 : vector;
        std::memcpy(data, Xmm(reg), bytes);
        if (!memory) {
            SetVector(rm, data, bytes);
            return true;
        }
        if (form.move == Move::kStoreAligned && !CheckAligned(vector)) return false;
        return WriteMemory(bytes, data);
    }
    case Move::kStoreGpr: {
        const u32 bytes = wide64 ? 8 : 4;
        std::memcpy(data, Xmm(reg), bytes);
        if (memory) return WriteMemory(bytes, data);
        // A dword reaches the register zero-extended to 64 bits.
        u64 value = 0;
        std::memcpy(&value, data, bytes);
        g_x86.X86Gpr[rm] = value;
        return true;
    }
    case Move::kNone: break;
    }
    return false;
}

bool Fail(u32* cycles) {
    if (X86InstructionAborted && X86AnythingPending()) *cycles += 1;
    return false;
}

}  // namespace

bool X86InterpretVex(u8 byte1, u32* cycles, u8 threeByte) {
    constexpr u8 kLegacy = kPrefix66 | kPrefixF2 | kPrefixF3 | kPrefixLock | kPrefixRex;
    if (g_x86.X86PrefixFlags & kLegacy) return Refuse();
    const bool longMode = In64BitCode();
    u8 map = 1, fields = byte1;
    const auto rex = [] {
        g_x86.X86PrefixFlags |= kPrefixRex;
        g_x86.X86CurrentByteRegisterTable = g_x86.X86ByteRegisterTableRex;
    };
    if (threeByte) {
        map = byte1 & 0x1F;
        if (map < 1 || map > 3) return Refuse();
        if (longMode) {
            rex();
            g_x86.X86RexR = (byte1 & 0x80) ? 0 : 8;
            g_x86.X86RexX = (byte1 & 0x40) ? 0 : 8;
            g_x86.X86RexB = (byte1 & 0x20) ? 0 : 8;
        }
        if (!X86FetchCodeByte(fields)) return Fail(cycles);
        if (fields & 0x80) {
            rex();
            g_x86.X86OperandSizePrefix = 1;
            g_x86.X86CurrentOperandSize = 1;
        }
    } else if (!(byte1 & 0x80)) {
        rex();
        g_x86.X86RexR = 8;
    }
    const u8 vvvv = static_cast<u8>((~fields >> 3) & 0x0F);
    const bool l = (fields & 4) != 0;
    const u8 pp = fields & 3;
    static constexpr u8 kImplied[4] = {0, kPrefix66, kPrefixF3, kPrefixF2};
    g_x86.X86PrefixFlags |= kImplied[pp];
    u8 opcode = 0;
    if (!X86FetchCodeByte(opcode)) return Fail(cycles);
    const Form form = map == 1 ? FormOf(opcode, pp) : Form{};
    if (!Gate(form, vvvv, l) || !Execute(form, l, cycles)) return Fail(cycles);
    X86RecordFlagClass(kFlagClassNoFlags);
    *cycles += 1;
    return true;
}
