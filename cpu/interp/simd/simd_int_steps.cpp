/*
 * Carries a packed instruction from its checks through decode and operand access to its helper.
 * RunForm chains the steps, and each step that can fail returns false, so a caller must stop at
 * the first false. State passes through g_x86: the decode leaves the operand there for the reads,
 * and Compute stores both pointers there because helpers take no arguments.
 */
#include "cpu/interp/simd/simd_int_steps.h"

#include "cpu/core/exceptions.h"
#include "cpu/interp/frame/image_area.h"
#include "cpu/interp/frame/interp.h"
#include "cpu/interp/x87/x87.h"
#include "cpu/system/system.h"

namespace x86simd {

namespace {

constexpr u64 kCr0Em = 1u << 2, kCr0Ts = 1u << 3, kCr4Osfxsr = 1u << 9;

bool Bit(u32 word, u32 bit) { return (word >> bit) & 1; }

// LOCK and the feature (#UD), then CR0.EM (#UD) and CR0.TS (#NM), with
// CR4.OSFXSR (#UD) between them for the XMM forms.
bool CommonChecks(Feature feature, bool xmm) {
    if ((g_x86.X86PrefixFlags & kPrefixLock) || !Has(feature)) return Refuse();
    if (xmm && !(g_x86.X86Cr4 & kCr4Osfxsr)) return Refuse();
    if (g_x86.X86Cr0 & kCr0Em) return Refuse();
    if (g_x86.X86Cr0 & kCr0Ts) return X86RaiseDeviceNotAvailable() && false;
    return true;
}

// Two and four byte sources are loaded during the decode, while 8 and 16 are left to ReadWide.
// immSize counts the immediate bytes still to come, since a RIP-relative address is based on the
// end of the instruction.
bool DecodeForRead(u8 modrm, u32* cycles, u32 bytes, u32 immSize) {
    if (bytes == 2) return X86DecodeRm<16>(modrm, cycles, true, immSize);
    return X86DecodeRm<32>(modrm, cycles, bytes == 4, immSize);
}

// A memory source of 8 or 16 bytes after the decode; the narrower ones
// were read by it.
bool ReadWide(u32 bytes, const u8** source) {
    // The 16 bytes land in a shared scratch buffer, so the pointer is good only until that buffer
    // is reused.
    if (bytes == 16) {
        *source = X86GetVecScratch1();
        return x86image::ReadOword(0, X86GetVecScratch1());
    }
    *source = g_x86.X86Operand.value;
    return bytes != 8 || X86ReadQwordOperand();
}

}  // namespace

bool Has(Feature feature) {
    const X86FeatureWordsBlock& f = g_x86.X86FeatureWords;
    switch (feature) {
    case Feature::kMmx: return Bit(f.leaf1Edx, 23);
    // SSE implies these MMX additions; AMD models can also report them alone in the extended leaf.
    case Feature::kMmxExtension: return Bit(f.leaf1Edx, 25) || (X86IsAmdModel() && Bit(f.ext1Edx, 22));
    case Feature::kSse: return Bit(f.leaf1Edx, 25);
    case Feature::kSse2: return Bit(f.leaf1Edx, 26);
    case Feature::kSse3: return Bit(f.leaf1Ecx, 0);
    case Feature::kSsse3: return Bit(f.leaf1Ecx, 9);
    case Feature::kSse41: return Bit(f.leaf1Ecx, 19);
    case Feature::kSse42: return Bit(f.leaf1Ecx, 20);
    case Feature::kPopcnt: return Bit(f.leaf1Ecx, 23);
    case Feature::kSse4a: return Bit(f.ext1Ecx, 6);
    case Feature::k3DNow: return Bit(f.ext1Edx, 31);
    case Feature::k3DNowExtension: return Bit(f.ext1Edx, 30);
    }
    return false;
}

// The && false makes the result false whatever the raise returns, so checks can return Refuse()
// directly.
bool Refuse() { return X86RaiseInvalidOpcode() && false; }

bool MmxChecks(Feature feature) {
    if (!CommonChecks(feature, false)) return false;
    // Comes after the checks, so a refused instruction never makes the transition.
    X86MmxTransition();
    return true;
}

bool XmmChecks(Feature feature) { return CommonChecks(feature, true); }

// MMX has eight registers, so the number wraps: 9 selects register 1. XmmSlot does not mask its
// number.
u8* MmxSlot(u32 n) { return X86GetMmxRegister(n & 7); }
u8* XmmSlot(u32 n) { return X86GetVecRegister(n); }

bool FetchModrm(u8* modrm) { return X86FetchCodeByte(*modrm); }

bool FetchImmediate() {
    u8 imm = 0;
    if (!X86FetchCodeByte(imm)) return false;
    g_x86.X86JumpTarget = imm;
    return true;
}

bool MmxSource(u8 modrm, u32* cycles, u32 bytes, u32 immSize, const u8** source) {
    if (!DecodeForRead(modrm, cycles, bytes, immSize)) return false;
    if (X86RmIsMemory()) return ReadWide(bytes, source);
    *source = MmxSlot(RmField(modrm));
    return true;
}

bool XmmSource(u8 modrm, u32* cycles, u32 bytes, u32 immSize, const u8** source) {
    if (!DecodeForRead(modrm, cycles, bytes, immSize)) return false;
    if (X86RmIsMemory()) return ReadWide(bytes, source);
    *source = XmmSlot(RmExtended(modrm));
    return true;
}

bool DecodeAddress(u8 modrm, u32* cycles, u32 immSize) { return X86DecodeRm<32>(modrm, cycles, false, immSize); }

void Compute(X86SimdHelper helper, void* destination, const void* source) {
    g_x86.X86DestOperand = g_x86.X86HelperDest = destination;
    g_x86.X86SourceOperand = g_x86.X86HelperSource = const_cast<void*>(source);
    helper();
}

bool RunForm(const PackedForm& form, u32* cycles) {
    const bool mmx = form.vector == VectorClass::kMmx;
    if (!(mmx ? MmxChecks(form.feature) : XmmChecks(form.feature))) return false;
    u8 modrm = 0;
    const u8* source = nullptr;
    if (!FetchModrm(&modrm)) return false;
    // form.immediate is 0 or 1 and so doubles as the immediate's byte count.
    if (!(mmx ? MmxSource : XmmSource)(modrm, cycles, form.sourceBytes, form.immediate, &source)) return false;
    if (form.immediate && !FetchImmediate()) return false;
    *cycles += X86RmIsMemory() ? form.pairMemory : form.pairRegister;
    // Every step that can fail is done, so a failed fetch or read never reaches the helper's write
    // to the destination.
    Compute(form.helper, mmx ? MmxSlot(RegField(modrm)) : XmmSlot(RegExtended(modrm)), source);
    return true;
}

}  // namespace x86simd
