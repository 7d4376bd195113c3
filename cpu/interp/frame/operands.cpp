// The ModRM group frame and the operand steps the bodies share: r/m
// decoding by mode, address size and width, the read-modify-write halves,
// plain writes, the LOCK rule and the immediate fetchers.
#include <cstring>

#include "cpu/access/access.h"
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

bool DecodeByte(u8 modrm, u32* cycles, u32 immSize) {
    if (In64BitCode()) {
        return X86AddressSize >= 0 ? X86ModrmReadByte64(modrm, cycles, false, static_cast<i32>(immSize))
                                   : X86LoadRmByteLongAddr32(modrm, false, static_cast<i32>(immSize));
    }
    return X86AddressSize != 0 ? X86ModrmReadByteA32(modrm, cycles, false) : X86ModrmReadByteA16(modrm, cycles, false);
}

bool DecodeWord(u8 modrm, u32* cycles, u32 immSize) {
    if (In64BitCode()) {
        return X86AddressSize >= 0 ? X86LoadRmWordLong(modrm, false, static_cast<i32>(immSize))
                                   : X86LoadRmWordLongAddr32(modrm, false, static_cast<i32>(immSize));
    }
    return X86AddressSize != 0 ? X86ModrmReadWordA32(modrm, cycles, false) : X86ModrmReadWordA16(modrm, cycles, false);
}

bool DecodeDword(u8 modrm, u32* cycles, u32 immSize) {
    if (In64BitCode()) {
        return X86AddressSize >= 0 ? X86ModrmReadDword64(modrm, cycles, false, static_cast<i32>(immSize))
                                   : X86LoadRmDwordLongAddr32(modrm, false, static_cast<i32>(immSize));
    }
    return X86AddressSize != 0 ? X86ModrmReadDwordA32(modrm, cycles, false)
                               : X86ModrmReadDwordA16(modrm, cycles, false);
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
bool X86DecodeRm(u8 modrm, u32* extraCycles, bool read, u32 immSize) {
    if ((modrm >> 6) == 3) {
        // A register: REX.B counts in 64-bit code; a qword operand outside
        // it takes the dword view.
        const u32 n = (In64BitCode() ? ((modrm & 7) | X86RexB) : (modrm & 7u)) & 15;
        X86MemOperand& op = X86Operand;
        op.rmIsMemory = 0;
        op.memOperandFlag = 0;
        op.locationKind = 0;
        if constexpr (W == 8) op.rmPointer = X86CurrentByteRegisterTable[n];
        else op.rmPointer = X86RegisterTable[W == 16 ? 2 : 1][n];
        return X86CheckInstructionLength(immSize);
    }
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
    X86MemOperand& op = X86Operand;
    Unsigned<W> v;
    bool ok;
    if (In64BitCode()) {
        if constexpr (W == 8) ok = MemRmwReadByte64(op.linear, &v);
        else if constexpr (W == 16) ok = MemRmwReadWord64(op.linear, &v);
        else if constexpr (W == 32) ok = MemRmwReadDword64(op.linear, &v);
        else ok = MemRmwReadQword64(op.linear, &v);
    } else {
        if constexpr (W == 8) ok = MemRmwReadByteChecked(op.segment, op.offset, &v);
        else if constexpr (W == 16) ok = MemRmwReadWordChecked(op.segment, op.offset, &v);
        else if constexpr (W == 32) ok = MemRmwReadDwordChecked(op.segment, op.offset, &v);
        else ok = MemRmwReadQwordChecked(op.segment, op.offset, &v);
    }
    if (ok) PutValue<W>(v);
    return ok;
}

bool X86ReadQwordOperand() { return !X86RmIsMemory() || ReadMemory<64>(); }

// ---- O4 and plain writes -----------------------------------------------------

template <u32 W>
bool X86WriteBackMemory() {
    X86MemOperand& op = X86Operand;
    const auto v = static_cast<Unsigned<W>>(X86LoadValue<W>(op.value));
    if (In64BitCode()) {
        if constexpr (W == 8) return MemRmwWriteByte64(op.linear, v);
        else if constexpr (W == 16) return MemRmwWriteWord64(op.linear, v);
        else if constexpr (W == 32) return MemRmwWriteDword64(op.linear, v);
        else return MemRmwWriteQword64(op.linear, v);
    }
    if constexpr (W == 8) return MemRmwWriteByte(op.segment, op.offset, v);
    else if constexpr (W == 16) return MemRmwWriteWord(op.segment, op.offset, v);
    else if constexpr (W == 32) return MemRmwWriteDword(op.segment, op.offset, v);
    else return MemRmwWriteQword(op.segment, op.offset, v);
}

template <u32 W>
bool X86WriteRm(u64 value) {
    if (!X86RmIsMemory()) {
        X86StoreValue<W>(X86RmPointer(), value);
        return true;
    }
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

template bool X86DecodeRm<8>(u8, u32*, bool, u32);
template bool X86DecodeRm<16>(u8, u32*, bool, u32);
template bool X86DecodeRm<32>(u8, u32*, bool, u32);
template bool X86DecodeRm<64>(u8, u32*, bool, u32);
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

// ---- L -----------------------------------------------------------------------

bool X86LockRuleRead() {
    if (!(X86PrefixFlags & kPrefixLock)) return true;
    X86RaiseInvalidOpcode();
    return false;
}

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
    const u16 index = static_cast<u16>(((modrm >> 3) & 7) + groupBase);
    const X86GroupBody body = X86GroupBodyAt(index);
    bool ok;
    if (body) {
        ok = body(X86GroupCall{modrm, index, extraCycles, fetchImmediate, immSize});
    } else {
        X86RaiseInvalidOpcode();
        ok = false;
    }
    const u32 cycles = X86CycleTable[0x200 + (index & 0xFF) * 2u + X86Operand.memOperandFlag];
    if (ok) {
        *extraCycles += cycles;
        if (*extraCycles == 0) *extraCycles = 1;
        return true;
    }
    if (X86InstructionAborted && X86AnythingPending()) *extraCycles += cycles;
    return false;
}
