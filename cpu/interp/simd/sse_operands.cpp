/*
 * Supplies the steps a SIMD form goes through before it computes: a gate on feature and control
 * bits, address decode, then a load or store of the operand by width. The gate runs first and
 * stops at the first failing test; the decode fills X86Operand, which the alignment check and the
 * memory accesses then read. So those accesses are valid only after a successful decode, and a
 * false or null result means the form must stop.
 */
#include "cpu/interp/simd/sse_operands.h"

#include <cstring>

#include "cpu/access/access.h"
#include "cpu/core/exceptions.h"
#include "cpu/interp/frame/image_area.h"
#include "cpu/interp/frame/interp.h"
#include "cpu/paging/paging.h"
#include "cpu/system/system.h"

// Tests the feature words on each call and caches nothing. kNever, like a value outside the enum,
// yields false, so its forms end as invalid opcodes.
bool X86SimdFeatureOn(X86SimdFeature feature) {
    const X86FeatureWordsBlock& f = X86FeatureWords;
    switch (feature) {
    case X86SimdFeature::kMmx: return (f.leaf1Edx >> 23) & 1;
    case X86SimdFeature::kSse: return (f.leaf1Edx >> 25) & 1;
    case X86SimdFeature::kSse2: return (f.leaf1Edx >> 26) & 1;
    case X86SimdFeature::kSse3: return f.leaf1Ecx & 1;
    case X86SimdFeature::kPclmulqdq: return (f.leaf1Ecx >> 1) & 1;
    case X86SimdFeature::kVmx: return (f.leaf1Ecx >> 5) & 1;
    case X86SimdFeature::kSsse3: return (f.leaf1Ecx >> 9) & 1;
    case X86SimdFeature::kSse41: return (f.leaf1Ecx >> 19) & 1;
    case X86SimdFeature::kSse42: return (f.leaf1Ecx >> 20) & 1;
    case X86SimdFeature::kMovbe: return (f.leaf1Ecx >> 22) & 1;
    case X86SimdFeature::kAvx: return (f.leaf1Ecx >> 28) & 1;
    case X86SimdFeature::kSse4a: return (f.ext1Ecx >> 6) & 1;
    case X86SimdFeature::kInvpcid: return (f.leaf7Ebx >> 10) & 1;
    case X86SimdFeature::kSseOrAmdMmxExt:
        return ((f.leaf1Edx >> 25) & 1) || (X86IsAmdModel() && ((f.ext1Edx >> 22) & 1));
    case X86SimdFeature::kNever: return false;
    }
    return false;
}

namespace x86sse {

namespace {

// The && false discards the raise's own result, so a caller can queue the fault and return failure
// in one expression.
bool Refuse() { return X86RaiseInvalidOpcode() && false; }

// Order decides which fault the guest sees: with both EM and TS set it gets the invalid opcode,
// not device-not-available. MMX forms skip only the OSFXSR test.
bool ControlChecks(X86SimdFeature feature, bool xmm) {
    if (!X86SimdFeatureOn(feature)) return Refuse();
    if (xmm && !(X86Cr4 & kCr4Osfxsr)) return Refuse();
    if (X86Cr0 & kCr0Em) return Refuse();
    if (X86Cr0 & kCr0Ts) return X86RaiseDeviceNotAvailable() && false;
    return true;
}

}  // namespace

bool XmmChecks(X86SimdFeature feature) { return !Locked() ? ControlChecks(feature, true) : Refuse(); }
bool MmxChecks(X86SimdFeature feature) { return !Locked() ? ControlChecks(feature, false) : Refuse(); }
bool XmmControlChecks(X86SimdFeature feature) { return ControlChecks(feature, true); }

bool DecodeAddress(u8 modrm, u32* cycles, u32 immSize) { return X86DecodeRm<32>(modrm, cycles, false, immSize); }

bool CheckAligned(u32 bytes) {
    // The mask works only for powers of two: with bytes 16, address 0x1008 & 15 leaves 8 and
    // faults.
    if ((x86image::OperandLinear() & (bytes - 1)) == 0) return true;
    return X86RaiseGeneralProtection(0) && false;
}

bool ReadMemory(u32 bytes, u8* out) {
    switch (bytes) {
    case 1: {
        const bool ok = In64BitCode() ? MemReadByte64(X86Operand.linear, out)
                                      : MemReadByteChecked(X86Operand.segment, X86Operand.offset, out);
        return ok;
    }
    case 2: {
        u16 v;
        if (!x86image::ReadWord(0, &v)) return false;
        std::memcpy(out, &v, 2);
        return true;
    }
    case 4: {
        u32 v;
        if (!x86image::ReadDword(0, &v)) return false;
        std::memcpy(out, &v, 4);
        return true;
    }
    case 8: {
        u64 v;
        if (!x86image::ReadQword(0, &v)) return false;
        std::memcpy(out, &v, 8);
        return true;
    }
    case 16: return x86image::ReadOword(0, out);
    default: {
        // Both halves before anything uses them.
        u8 bytes32[32];
        // Going through a local buffer keeps out unchanged when the second half faults after the
        // first was read.
        if (!x86image::ReadOword(0, bytes32) || !x86image::ReadOword(16, bytes32 + 16)) return false;
        std::memcpy(out, bytes32, 32);
        return true;
    }
    }
}

bool WriteMemory(u32 bytes, const u8* in) {
    switch (bytes) {
    case 1:
        return In64BitCode() ? MemWriteByte64(X86Operand.linear, in[0])
                             : MemWriteByteChecked(X86Operand.segment, X86Operand.offset, in[0]);
    case 2: {
        u16 v;
        std::memcpy(&v, in, 2);
        return x86image::WriteWord(0, v);
    }
    case 4: {
        u32 v;
        std::memcpy(&v, in, 4);
        return x86image::WriteDword(0, v);
    }
    case 8: {
        u64 v;
        std::memcpy(&v, in, 8);
        return x86image::WriteQword(0, v);
    }
    case 16: return x86image::WriteOword(0, in);
    default: return x86image::WriteOword(0, in) && x86image::WriteOword(16, in + 16);
    }
}

// A register operand comes back as a pointer into the live register file, so writing the
// destination first can change the source when both name one register. A memory operand comes back
// in the shared scratch buffer.
const u8* SourceOperand(u8 modrm, u32* cycles, u32 bytes, u32 immSize, bool mmx) {
    if (IsRegister(modrm)) return mmx ? MmxRm(modrm) : XmmRm(modrm);
    if (!DecodeAddress(modrm, cycles, immSize)) return nullptr;
    u8* buffer = X86GetVecScratch1();
    u8 read[32];
    if (!ReadMemory(bytes, read)) return nullptr;
    // Clearing all 32 bytes first means a 4-byte operand leaves bytes 4 to 31 zero, not stale data
    // from an earlier form.
    std::memset(buffer, 0, 32);
    std::memcpy(buffer, read, bytes);
    return buffer;
}

bool FetchImmediate(u8* imm) { return X86FetchCodeByte(*imm); }

}  // namespace x86sse
