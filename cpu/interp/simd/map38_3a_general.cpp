#include "cpu/interp/simd/map38_3a_general.h"

#include <cstring>

#include "cpu/core/exceptions.h"
#include "cpu/interp/simd/sse4_ops.h"
#include "cpu/models/vmx.h"
#include "cpu/paging/paging.h"

namespace x86map38 {

namespace {

bool Refuse() { return X86RaiseInvalidOpcode() && false; }

// The operand size in bytes: 2 with 66, 8 with REX.W in 64-bit code, else 4.
u32 OperandBytes() {
    if (x86sse::Wide()) return 8;
    return X86CurrentOperandSize == 0 ? 2 : 4;
}

u64 Swap(u64 v, u32 bytes) {
    switch (bytes) {
    case 2: return __builtin_bswap16(static_cast<u16>(v));
    case 4: return __builtin_bswap32(static_cast<u32>(v));
    default: return __builtin_bswap64(v);
    }
}

// A memory operand's address (a register operand: #UD) and the 16 bytes
// of the descriptor at it.
bool ReadDescriptor(u8 modrm, u32* cycles, u8* descriptor) {
    if (x86sse::IsRegister(modrm)) return Refuse();
    return x86sse::DecodeAddress(modrm, cycles, 0) && x86sse::ReadMemory(16, descriptor);
}

u64 InvalidationType(u8 modrm) {
    const u64 v = X86Gpr[x86sse::RegField(modrm)];
    return x86sse::In64BitCode() ? v : static_cast<u32>(v);
}

}  // namespace

// F2 0F 38 F0 (r/m8) and F1 (r/m16, 32, 64): the CRC-32C of the source
// into the destination's low 32 bits, the upper 32 cleared.
bool Crc32Form(const X86ThreeByteRow& row, u32* cycles) {
    u8 modrm;
    if (!X86FetchCodeByte(modrm)) return false;
    u32 bytes = row.bytes == 1 ? 1 : OperandBytes();
    bool ok;
    switch (bytes) {
    case 1: ok = X86DecodeRm<8>(modrm, cycles, true, 0); break;
    case 2: ok = X86DecodeRm<16>(modrm, cycles, true, 0); break;
    case 4: ok = X86DecodeRm<32>(modrm, cycles, true, 0); break;
    default: ok = X86DecodeRm<64>(modrm, cycles, true, 0); break;
    }
    if (!ok) return false;
    u64 source = 0;
    std::memcpy(&source, X86RmPointer(), bytes);
    u64& destination = X86Gpr[x86sse::RegField(modrm)];
    destination = X86Crc32c(static_cast<u32>(destination), source, bytes);
    return true;
}

// 0F 38 F0 (load) and F1 (store) of 2, 4 or 8 bytes in reversed order;
// memory only.
bool MovbeForm(const X86ThreeByteRow& row, u32* cycles) {
    u8 modrm;
    if (!X86FetchCodeByte(modrm)) return false;
    if (x86sse::IsRegister(modrm)) return Refuse();
    if (!x86sse::DecodeAddress(modrm, cycles, 0)) return false;
    const u32 bytes = OperandBytes();
    u64& reg = X86Gpr[x86sse::RegField(modrm)];
    if ((row.value & 0xFF) == 0xF1) {
        const u64 value = Swap(reg, bytes);
        return x86sse::WriteMemory(bytes, reinterpret_cast<const u8*>(&value));
    }
    u64 value = 0;
    if (!x86sse::ReadMemory(bytes, reinterpret_cast<u8*>(&value))) return false;
    value = Swap(value, bytes);
    switch (bytes) {
    case 2: reg = (reg & ~u64{0xFFFF}) | value; break;
    case 4: reg = static_cast<u32>(value); break;
    default: reg = value; break;
    }
    return true;
}

bool InveptForm(const X86ThreeByteRow&, u32* cycles) {
    u8 modrm;
    u8* descriptor = X86GetVecScratch1();
    if (!X86FetchCodeByte(modrm) || !ReadDescriptor(modrm, cycles, descriptor)) return false;
    return X86Invept(InvalidationType(modrm), descriptor);
}

bool InvvpidForm(const X86ThreeByteRow&, u32* cycles) {
    u8 modrm;
    u8* descriptor = X86GetVecScratch1();
    if (!X86FetchCodeByte(modrm) || !ReadDescriptor(modrm, cycles, descriptor)) return false;
    return X86Invvpid(InvalidationType(modrm), descriptor);
}

// INVPCID r32/r64, m128 (the register in 64-bit code): at CPL 0 only, so
// #GP(0) in virtual-8086 mode; the descriptor is read before its checks.
bool InvpcidForm(const X86ThreeByteRow&, u32* cycles) {
    u8 modrm;
    u8* descriptor = X86GetVecScratch1();
    if (!X86FetchCodeByte(modrm)) return false;
    if (x86sse::IsRegister(modrm)) return Refuse();
    if (X86Cpl != 0) return X86RaiseGeneralProtection(0) && false;
    if (!ReadDescriptor(modrm, cycles, descriptor)) return false;
    return PageInvpcid(InvalidationType(modrm), descriptor);
}

}  // namespace x86map38
