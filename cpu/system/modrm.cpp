// The r/m half of a ModRM byte for the interpreters: the SIB byte and the
// displacement are fetched, the effective address and its segment formed,
// and the r/m pointer aimed at a register or at the operand buffer, which
// the read fills when asked.
#include <cstring>

#include "cpu/access/access.h"
#include "cpu/paging/paging.h"
#include "cpu/system/system.h"

namespace {

enum RegisterView { kView64 = 0, kView32 = 1, kView16 = 2 };

void RegisterOperand(void* reg) {
    X86MemOperand& op = X86Operand;
    op.rmIsMemory = 0;
    op.memOperandFlag = 0;
    op.locationKind = 0;
    op.rmPointer = reg;
}
void MarkMemory(u8 kind) {
    X86MemOperand& op = X86Operand;
    op.rmIsMemory = 1;
    op.memOperandFlag = 1;
    op.locationKind = kind;
}
constexpr u8 kAtLinear = 1, kAtSegmentOffset = 2;

template <typename T>
bool Fetch(T& value) {
    if constexpr (sizeof(T) == 1) return PageFetchCodeByte(value);
    if constexpr (sizeof(T) == 2) return PageFetchCodeWord(value);
    if constexpr (sizeof(T) == 4) return PageFetchCodeDword(value);
}

u64 Register(u32 number) { return X86Gpr[number & 15]; }

// ---- 16-bit addressing

struct Form16 {
    int base;   // register number or -1
    int index;  // register number or -1
    bool stack;
};
constexpr Form16 kForms16[8] = {
    {kRegRbx, kRegRsi, false}, {kRegRbx, kRegRdi, false}, {kRegRbp, kRegRsi, true}, {kRegRbp, kRegRdi, true},
    {kRegRsi, -1, false},      {kRegRdi, -1, false},      {kRegRbp, -1, true},      {kRegRbx, -1, false},
};

bool Decode16(u8 modrm, u32* cycles) {
    const u32 mod = modrm >> 6, rm = modrm & 7;
    const Form16& form = kForms16[rm];
    u32 offset = 0;
    MarkMemory(kAtSegmentOffset);
    if (mod == 0 && rm == 6) {
        *cycles += X86EaCycles[0];
        u16 disp;
        if (!Fetch(disp)) return false;
        X86Operand.offset = disp;
        X86Operand.segment = X86DefaultDataSegment;
        return true;
    }
    if (mod == 1) {
        *cycles += X86EaCycles[0];
        u8 disp;
        if (!Fetch(disp)) return false;
        offset = static_cast<u32>(static_cast<i32>(static_cast<i8>(disp)));
    } else if (mod == 2) {
        *cycles += X86EaCycles[0];
        u16 disp;
        if (!Fetch(disp)) return false;
        offset = disp;
    }
    offset += static_cast<u32>(Register(form.base));
    if (form.index >= 0) offset += static_cast<u32>(Register(form.index));
    *cycles += X86EaCycles[form.index >= 0 ? 2 : 1];
    X86Operand.offset = offset & 0xFFFF;
    X86Operand.segment = form.stack ? X86DefaultStackSegment : X86DefaultDataSegment;
    return true;
}

// ---- 32- and 64-bit addressing: one decoder. extended: REX applies and
// the registers are 64-bit; wrap32: the sum is taken modulo 2^32.
struct Address {
    u64 sum;
    X86SegmentRegister* segment;
};

bool DecodeSib(u8 modrm, bool extended, bool wrap32, i32 trailingBytes, Address& out) {
    const u32 mod = modrm >> 6, rm = modrm & 7;
    const u32 rexB = extended ? X86RexB : 0, rexX = extended ? X86RexX : 0;
    auto reg = [extended, wrap32](u32 number) {
        const u64 v = Register(number);
        return extended && !wrap32 ? v : static_cast<u32>(v);
    };
    u8 sib = 0;
    if (rm == 4 && !Fetch(sib)) return false;
    u64 sum = 0;
    if (mod == 1) {
        u8 disp;
        if (!Fetch(disp)) return false;
        sum = static_cast<u64>(static_cast<i64>(static_cast<i8>(disp)));
    } else if (mod == 2) {
        u32 disp;
        if (!Fetch(disp)) return false;
        sum = static_cast<u64>(static_cast<i64>(static_cast<i32>(disp)));
    }
    MarkMemory(extended ? kAtLinear : kAtSegmentOffset);
    X86SegmentRegister* segment;
    if (rm != 4) {
        if (mod == 0 && rm == 5) {
            u32 disp;
            if (!Fetch(disp)) return false;
            sum = static_cast<u64>(static_cast<i64>(static_cast<i32>(disp)));
            // 64-bit code: relative to the end of the instruction.
            if (extended) sum += X86Rip + static_cast<u64>(static_cast<i64>(trailingBytes));
            segment = X86DefaultDataSegment;
        } else {
            segment = *X86DefaultSegmentTable[rm | rexB];
            sum += reg(rm | rexB);
        }
    } else {
        const u32 base = sib & 7, index = ((sib >> 3) & 7) | rexX, scale = sib >> 6;
        if (mod == 0 && base == 5) {
            u32 disp;
            if (!Fetch(disp)) return false;
            sum = static_cast<u64>(static_cast<i64>(static_cast<i32>(disp)));
            segment = X86DefaultDataSegment;
        } else {
            segment = *X86DefaultSegmentTable[base | rexB];
            sum += reg(base | rexB);
        }
        if (index != 4) sum += reg(index) << scale;
    }
    if (wrap32) sum = static_cast<u32>(sum);
    out = {sum, segment};
    return true;
}

bool Decode32(u8 modrm) {
    Address a;
    if (!DecodeSib(modrm, false, true, 0, a)) return false;
    X86Operand.offset = static_cast<u32>(a.sum);
    X86Operand.segment = a.segment;
    return true;
}

// 64-bit code: only FS and GS add their base, after the sum.
bool Decode64(u8 modrm, bool wrap32, i32 trailingBytes) {
    Address a;
    if (!DecodeSib(modrm, true, wrap32, trailingBytes, a)) return false;
    const u16 number = a.segment->RegisterNumber;
    X86Operand.linear = a.sum + (number == kSegNumberFs || number == kSegNumberGs ? a.segment->Base : 0);
    X86Operand.offset = static_cast<u32>(a.sum);
    X86Operand.segment = a.segment;
    return true;
}

// ---- the reads: only the operand's width of the buffer is written

template <typename T>
bool ReadChecked() {
    X86MemOperand& op = X86Operand;
    T v;
    bool ok;
    if constexpr (sizeof(T) == 1) ok = MemReadByteChecked(op.segment, op.offset, &v);
    if constexpr (sizeof(T) == 2) ok = MemReadWordChecked(op.segment, op.offset, &v);
    if constexpr (sizeof(T) == 4) ok = MemReadDwordChecked(op.segment, op.offset, &v);
    if (ok) std::memcpy(op.value, &v, sizeof(T));
    return ok;
}
template <typename T>
bool Read64() {
    X86MemOperand& op = X86Operand;
    T v;
    bool ok;
    if constexpr (sizeof(T) == 1) ok = MemReadByte64(op.linear, &v);
    if constexpr (sizeof(T) == 2) ok = MemReadWord64(op.linear, &v);
    if constexpr (sizeof(T) == 4) ok = MemReadDword64(op.linear, &v);
    if constexpr (sizeof(T) == 8) ok = MemReadQword64(op.linear, &v);
    if (ok) std::memcpy(op.value, &v, sizeof(T));
    return ok;
}

void* RegisterFor(u32 width, u32 number) {
    if (width == 1) return X86CurrentByteRegisterTable[number & 15];
    return X86RegisterTable[width == 8 ? kView64 : width == 4 ? kView32 : kView16][number & 15];
}

template <typename T>
bool Legacy(u8 modrm, u32* cycles, bool read, bool sixteen) {
    if ((modrm >> 6) == 3) {
        RegisterOperand(RegisterFor(sizeof(T), modrm & 7));
        return true;
    }
    if (!(sixteen ? Decode16(modrm, cycles) : Decode32(modrm))) return false;
    X86Operand.rmPointer = X86Operand.value;
    return !read || ReadChecked<T>();
}

template <typename T>
bool Long(u8 modrm, bool read, i32 trailingBytes, bool wrap32) {
    if ((modrm >> 6) == 3) {
        RegisterOperand(RegisterFor(sizeof(T), (modrm & 7) | X86RexB));
        return true;
    }
    if (!Decode64(modrm, wrap32, trailingBytes)) return false;
    X86Operand.rmPointer = X86Operand.value;
    return !read || Read64<T>();
}

}  // namespace

bool X86ModrmReadByteA16(u8 modrm, u32* cycles, bool read) { return Legacy<u8>(modrm, cycles, read, true); }
bool X86ModrmReadWordA16(u8 modrm, u32* cycles, bool read) { return Legacy<u16>(modrm, cycles, read, true); }
bool X86ModrmReadDwordA16(u8 modrm, u32* cycles, bool read) { return Legacy<u32>(modrm, cycles, read, true); }
bool X86ModrmReadByteA32(u8 modrm, u32* cycles, bool read) { return Legacy<u8>(modrm, cycles, read, false); }
bool X86ModrmReadWordA32(u8 modrm, u32* cycles, bool read) { return Legacy<u16>(modrm, cycles, read, false); }
bool X86ModrmReadDwordA32(u8 modrm, u32* cycles, bool read) { return Legacy<u32>(modrm, cycles, read, false); }
bool X86ModrmReadByte64(u8 modrm, u32*, bool read, i32 trailingBytes) {
    return Long<u8>(modrm, read, trailingBytes, false);
}
bool X86ModrmReadDword64(u8 modrm, u32*, bool read, i32 trailingBytes) {
    return Long<u32>(modrm, read, trailingBytes, false);
}
bool X86ModrmReadQword64(u8 modrm, u32*, bool read, i32 trailingBytes) {
    return Long<u64>(modrm, read, trailingBytes, false);
}
bool X86LoadRmWordLong(u8 modrm, bool read, i32 trailingBytes) { return Long<u16>(modrm, read, trailingBytes, false); }
bool X86LoadRmByteLongAddr32(u8 modrm, bool read, i32 trailingBytes) {
    return Long<u8>(modrm, read, trailingBytes, true);
}
bool X86LoadRmWordLongAddr32(u8 modrm, bool read, i32 trailingBytes) {
    return Long<u16>(modrm, read, trailingBytes, true);
}
bool X86LoadRmDwordLongAddr32(u8 modrm, bool read, i32 trailingBytes) {
    return Long<u32>(modrm, read, trailingBytes, true);
}
