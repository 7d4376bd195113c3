// The ModRM group frame and the operand steps the bodies share: r/m
// decoding by mode, address size and width, the read-modify-write halves,
// plain writes, the LOCK rule and the immediate fetchers.
#include <cstring>

#include "cpu/access/access.h"
#include "cpu/interp/frame/dispatch.h"
#include "cpu/interp/frame/interp.h"
#include "cpu/paging/paging.h"
#include "cpu/system/system.h"

namespace {

bool In64BitCode() { return X86LongSubMode > 0; }

template <u32 W>
using Unsigned = X86UnsignedOf<W>;

template <u32 W>
void PutValue(u64 value) {
    const Unsigned<W> v = static_cast<Unsigned<W>>(value);
    std::memcpy(X86Operand.value, &v, sizeof(v));
}

// Stores the immediate in the buffer (the other bytes 0, or the sign for
// the 32-bit forms) and points the source operand at it.
void SetImmediate(u64 value) {
    std::memcpy(X86ImmediateBuffer, &value, sizeof(value));
    X86SourceOperand = X86ImmediateBuffer;
}

// ---- memory operands outside 64-bit code: the ModRM decoders of the
// system library, with the displacement and SIB bytes fetched through the
// instruction's window. The operand is marked memory at the same steps,
// since a fault on a later byte charges by the mark.

// The fetch's own path writes a copy, so that value need not live in
// memory.
template <typename T>
inline bool FetchRaw(T& value) {
    if (X86FetchCodeCached<sizeof(T)>(&value)) [[likely]]
        return true;
    T slow;
    if (!X86FetchCodeUncached<sizeof(T)>(&slow)) return false;
    value = slow;
    return true;
}

inline void MarkMemoryAtSegmentOffset() {
    X86MemOperand& op = X86Operand;
    op.rmIsMemory = 1;
    op.memOperandFlag = 1;
    op.locationKind = 2;
}

inline u32 Gpr32(u32 number) { return static_cast<u32>(X86Gpr[number & 15]); }

// 16-bit forms: base and index of each rm value, and whether BP (the stack
// segment) is the base.
struct Form16 {
    i8 base;
    i8 index;
    bool stack;
};
constexpr Form16 kForms16[8] = {
    {kRegRbx, kRegRsi, false}, {kRegRbx, kRegRdi, false}, {kRegRbp, kRegRsi, true}, {kRegRbp, kRegRdi, true},
    {kRegRsi, -1, false},      {kRegRdi, -1, false},      {kRegRbp, -1, true},      {kRegRbx, -1, false},
};

inline bool Decode16(u8 modrm, u32* cycles) {
    const u32 mod = modrm >> 6, rm = modrm & 7;
    const Form16& form = kForms16[rm];
    u32 offset = 0;
    MarkMemoryAtSegmentOffset();
    if (mod == 0 && rm == 6) {
        *cycles += X86EaCycles[0];
        u16 disp;
        if (!FetchRaw(disp)) return false;
        X86Operand.offset = disp;
        X86Operand.segment = X86DefaultDataSegment;
        return true;
    }
    if (mod == 1) {
        *cycles += X86EaCycles[0];
        u8 disp;
        if (!FetchRaw(disp)) return false;
        offset = static_cast<u32>(static_cast<i32>(static_cast<i8>(disp)));
    } else if (mod == 2) {
        *cycles += X86EaCycles[0];
        u16 disp;
        if (!FetchRaw(disp)) return false;
        offset = disp;
    }
    offset += Gpr32(static_cast<u32>(form.base));
    if (form.index >= 0) offset += Gpr32(static_cast<u32>(form.index));
    *cycles += X86EaCycles[form.index >= 0 ? 2 : 1];
    X86Operand.offset = offset & 0xFFFF;
    X86Operand.segment = form.stack ? X86DefaultStackSegment : X86DefaultDataSegment;
    return true;
}

inline bool Decode32(u8 modrm) {
    const u32 mod = modrm >> 6, rm = modrm & 7;
    u8 sib = 0;
    if (rm == 4 && !FetchRaw(sib)) return false;
    u32 sum = 0;
    if (mod == 1) {
        u8 disp;
        if (!FetchRaw(disp)) return false;
        sum = static_cast<u32>(static_cast<i32>(static_cast<i8>(disp)));
    } else if (mod == 2) {
        u32 disp;
        if (!FetchRaw(disp)) return false;
        sum = disp;
    }
    MarkMemoryAtSegmentOffset();
    X86SegmentRegister* segment;
    if (rm != 4) {
        if (mod == 0 && rm == 5) {
            u32 disp;
            if (!FetchRaw(disp)) return false;
            sum = disp;
            segment = X86DefaultDataSegment;
        } else {
            segment = *X86DefaultSegmentTable[rm];
            sum += Gpr32(rm);
        }
    } else {
        const u32 base = sib & 7, index = (sib >> 3) & 7, scale = sib >> 6;
        if (mod == 0 && base == 5) {
            u32 disp;
            if (!FetchRaw(disp)) return false;
            sum = disp;
            segment = X86DefaultDataSegment;
        } else {
            segment = *X86DefaultSegmentTable[base];
            sum += Gpr32(base);
        }
        if (index != 4) sum += Gpr32(index) << scale;
    }
    X86Operand.offset = sum;
    X86Operand.segment = segment;
    return true;
}

// A memory r/m outside 64-bit code, decoded without a read.
[[gnu::always_inline]] inline bool DecodeLegacyMemory(u8 modrm, u32* cycles) {
    if (!(X86AddressSize != 0 ? Decode32(modrm) : Decode16(modrm, cycles))) return false;
    X86Operand.rmPointer = X86Operand.value;
    return true;
}

bool DecodeByte(u8 modrm, u32* cycles, u32 immSize) {
    if (In64BitCode()) {
        return X86AddressSize >= 0 ? X86ModrmReadByte64(modrm, cycles, false, static_cast<i32>(immSize))
                                   : X86LoadRmByteLongAddr32(modrm, false, static_cast<i32>(immSize));
    }
    return DecodeLegacyMemory(modrm, cycles);
}

bool DecodeWord(u8 modrm, u32* cycles, u32 immSize) {
    if (In64BitCode()) {
        return X86AddressSize >= 0 ? X86LoadRmWordLong(modrm, false, static_cast<i32>(immSize))
                                   : X86LoadRmWordLongAddr32(modrm, false, static_cast<i32>(immSize));
    }
    return DecodeLegacyMemory(modrm, cycles);
}

bool DecodeDword(u8 modrm, u32* cycles, u32 immSize) {
    if (In64BitCode()) {
        return X86AddressSize >= 0 ? X86ModrmReadDword64(modrm, cycles, false, static_cast<i32>(immSize))
                                   : X86LoadRmDwordLongAddr32(modrm, false, static_cast<i32>(immSize));
    }
    return DecodeLegacyMemory(modrm, cycles);
}

// The plain read of a decoded memory operand: through the segment's read
// slot (64-bit code: the linear accessors).
template <u32 W>
bool ReadMemory() {
    X86MemOperand& op = X86Operand;
    if (In64BitCode()) {
        Unsigned<W> v;
        bool ok;
        if constexpr (W == 8) ok = MemReadByte64(op.linear, &v);
        else if constexpr (W == 16) ok = MemReadWord64(op.linear, &v);
        else if constexpr (W == 32) ok = MemReadDword64(op.linear, &v);
        else ok = MemReadQword64(op.linear, &v);
        if (ok) PutValue<W>(v);
        return ok;
    }
    return X86CallReadSlot<W>(op.segment);
}

}  // namespace

// ---- O1 ----------------------------------------------------------------------

template <u32 W>
bool X86DecodeRmMemory(u8 modrm, u32* extraCycles, bool read, u32 immSize) {
    bool ok;
    if constexpr (W == 8) ok = DecodeByte(modrm, extraCycles, immSize);
    else if constexpr (W == 16) ok = DecodeWord(modrm, extraCycles, immSize);
    else ok = DecodeDword(modrm, extraCycles, immSize);
    if (!ok || !X86CheckInstructionLength(immSize)) return false;
    return !read || !X86RmIsMemory() || ReadMemory<W>();
}

// ---- O2 ----------------------------------------------------------------------

template <u32 W>
bool X86ReadRmwMemory() {
    X86MarkInsnStores();
    X86MemOperand& op = X86Operand;
    Unsigned<W> v;
    bool ok;
    if (In64BitCode()) {
        if constexpr (W == 8) ok = MemRmwReadByte64(op.linear, &v);
        else if constexpr (W == 16) ok = MemRmwReadWord64(op.linear, &v);
        else if constexpr (W == 32) ok = MemRmwReadDword64(op.linear, &v);
        else ok = MemRmwReadQword64(op.linear, &v);
    } else {
        // The segment's read half; the write half of the same pair follows.
        X86SegmentRegister* s = op.segment;
        if constexpr (W == 8) return (s->RmwReadByte ? s->RmwReadByte : MemRmwReadByteOperand)();
        else if constexpr (W == 16) return (s->RmwReadWord ? s->RmwReadWord : MemRmwReadWordOperand)();
        else if constexpr (W == 32) return (s->RmwReadDword ? s->RmwReadDword : MemRmwReadDwordOperand)();
        else ok = MemRmwReadQwordChecked(op.segment, op.offset, &v);
    }
    if (ok) PutValue<W>(v);
    return ok;
}

bool X86ReadQwordOperand() { return !X86RmIsMemory() || ReadMemory<64>(); }

// ---- O4 and plain writes -----------------------------------------------------

template <u32 W>
bool X86WriteBackMemory() {
    X86MarkInsnStores();
    X86MemOperand& op = X86Operand;
    const auto v = static_cast<Unsigned<W>>(X86LoadValue<W>(op.value));
    if (In64BitCode()) {
        if constexpr (W == 8) return MemRmwWriteByte64(op.linear, v);
        else if constexpr (W == 16) return MemRmwWriteWord64(op.linear, v);
        else if constexpr (W == 32) return MemRmwWriteDword64(op.linear, v);
        else return MemRmwWriteQword64(op.linear, v);
    }
    // The value is in op.value already.
    X86SegmentRegister* s = op.segment;
    if constexpr (W == 8) return (s->RmwWriteByte ? s->RmwWriteByte : MemRmwWriteByteOperand)();
    else if constexpr (W == 16) return (s->RmwWriteWord ? s->RmwWriteWord : MemRmwWriteWordOperand)();
    else if constexpr (W == 32) return (s->RmwWriteDword ? s->RmwWriteDword : MemRmwWriteDwordOperand)();
    else return MemRmwWriteQword(op.segment, op.offset, v);
}

template <u32 W>
bool X86WriteRm(u64 value) {
    if (!X86RmIsMemory()) {
        X86StoreValue<W>(X86RmPointer(), value);
        return true;
    }
    X86MarkInsnStores();
    X86MemOperand& op = X86Operand;
    const auto v = static_cast<Unsigned<W>>(value);
    if (In64BitCode()) {
        if constexpr (W == 8) return MemWriteByte64(op.linear, v);
        else if constexpr (W == 16) return MemWriteWord64(op.linear, v);
        else if constexpr (W == 32) return MemWriteDword64(op.linear, v);
        else return MemWriteQword64(op.linear, v);
    }
    std::memcpy(op.value, &v, sizeof(v));
    return X86CallWriteSlot<W>(op.segment);
}

template bool X86DecodeRmMemory<8>(u8, u32*, bool, u32);
template bool X86DecodeRmMemory<16>(u8, u32*, bool, u32);
template bool X86DecodeRmMemory<32>(u8, u32*, bool, u32);
template bool X86DecodeRmMemory<64>(u8, u32*, bool, u32);
template bool X86ReadRmwMemory<8>();
template bool X86ReadRmwMemory<16>();
template bool X86ReadRmwMemory<32>();
template bool X86ReadRmwMemory<64>();
template bool X86WriteBackMemory<8>();
template bool X86WriteBackMemory<16>();
template bool X86WriteBackMemory<32>();
template bool X86WriteBackMemory<64>();
template bool X86WriteRm<8>(u64);
template bool X86WriteRm<16>(u64);
template bool X86WriteRm<32>(u64);
template bool X86WriteRm<64>(u64);

// ---- code fetches past the window ------------------------------------------

template <u32 N>
bool X86FetchCodeUncached(void* value) {
    bool ok;
    if constexpr (N == 1) ok = PageFetchCodeByte(*static_cast<u8*>(value));
    else if constexpr (N == 2) ok = PageFetchCodeWord(*static_cast<u16*>(value));
    else if constexpr (N == 4) ok = PageFetchCodeDword(*static_cast<u32*>(value));
    else ok = PageFetchCodeQword(*static_cast<u64*>(value));
    if (ok && X86Interpreting) X86OpenCodeWindow();
    return ok;
}

template bool X86FetchCodeUncached<1>(void*);
template bool X86FetchCodeUncached<2>(void*);
template bool X86FetchCodeUncached<4>(void*);
template bool X86FetchCodeUncached<8>(void*);

// ---- I -----------------------------------------------------------------------

bool X86FetchImm8Operand() {
    u8 v;
    if (!X86FetchCodeByte(v)) return false;
    SetImmediate(v);
    return true;
}

bool X86FetchImm16Operand() {
    u16 v;
    if (!X86FetchCodeWord(v)) return false;
    SetImmediate(v);
    return true;
}

bool X86FetchImm32Operand() {
    u32 v;
    if (!X86FetchCodeDword(v)) return false;
    SetImmediate(static_cast<u64>(static_cast<i64>(static_cast<i32>(v))));
    return true;
}

bool X86FetchImm8Sx16Operand() {
    u8 v;
    if (!X86FetchCodeByte(v)) return false;
    SetImmediate(static_cast<u16>(static_cast<i16>(static_cast<i8>(v))));
    return true;
}

bool X86FetchImm8Sx32Operand() {
    u8 v;
    if (!X86FetchCodeByte(v)) return false;
    SetImmediate(static_cast<u64>(static_cast<i64>(static_cast<i8>(v))));
    return true;
}

// ---- the group frame ----------------------------------------------------------

bool X86InterpretModrmGroup(u8 modrm, u16 groupBase, u32* extraCycles, X86ImmFetcher fetchImmediate, u32 immSize) {
    return X86RunModrmGroup(modrm, groupBase, extraCycles, fetchImmediate, immSize);
}
