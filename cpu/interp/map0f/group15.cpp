// Group 15 (0F AE) and the FXSAVE image.
//
// The 512-byte image: FCW 0-1, FSW 2-3, abridged tags 4, 0 at 5, FOP 6-7,
// then either the 32-bit instruction offset 8-11 with the selector 12-13
// and 0 at 14-15, or (REX.W in 64-bit code) the 64-bit instruction pointer
// 8-15; 0 at 16-23 (the operand pointer); MXCSR 24-27, MXCSR_MASK 28-31;
// ST(0)-ST(7) in 16-byte slots from 32 (bytes 10-15 not written); XMM0-15
// (64-bit code) or XMM0-7 from 160; the rest not touched.
#include "cpu/access/access.h"
#include "cpu/core/branches.h"
#include "cpu/core/segments.h"
#include "cpu/core/x86_cpu.h"
#include "cpu/interp/frame/image_area.h"
#include "cpu/interp/frame/interp.h"
#include "cpu/interp/simd/simd.h"
#include "cpu/interp/simd/simd_rows.h"
#include "cpu/interp/x87/x87.h"
#include "cpu/system/system.h"

namespace {

// Decodes and executes the 0F AE instructions: a ModRM byte below 0xC0 goes to the memory forms,
// the rest to the fences and the FS/GS base moves. Each path returns false once it has failed, and
// the entry point turns that into the failing or completing exit. FXSAVE and FXRSTOR are chains of
// small pieces, each covering one area of the image at a fixed offset from the decoded operand, so
// the operand must be decoded and checked before a piece runs. The pieces share the x87 image,
// MXCSR and the vector registers.
constexpr u64 kCr4Osfxsr = 1u << 9, kCr4Fsgsbase = 1u << 16, kCr4Osxsave = 1u << 18;
constexpr u64 kEferFfxsr = 1u << 14;

bool In64BitCode() { return X86LongSubMode > 0; }
bool Locked() { return (X86PrefixFlags & kPrefixLock) != 0; }
bool Leaf1Edx(u32 bit) { return (X86FeatureWords.leaf1Edx >> bit) & 1; }
bool Form64() { return In64BitCode() && X86CurrentOperandSize == 1; }
// Raises #UD and yields false whatever the raise returns, so a caller can refuse and leave in one
// statement.
bool Refuse() { return X86RaiseInvalidOpcode() && false; }

// 16-byte alignment of the image, rights and limits; in real and V86 mode
// the image must end below 64 KB.
bool ImageCheck(bool write) {
    // 64-bit code is checked by linear address, other code by segment and offset so that the
    // segment's rights and limit apply. The 15 is the alignment mask.
    if (In64BitCode()) {
        const u64 l = X86Operand.linear;
        const u32 low = static_cast<u32>(l), high = static_cast<u32>(l >> 32);
        return write ? X86CheckStoreAlignment(low, high, 15) : X86CheckLoadAlignment(low, high, 15);
    }
    X86SegmentRegister* s = X86Operand.segment;
    const u32 offset = X86Operand.offset;
    if (!(write ? X86CheckSegmentWriteAligned(s, offset, 15) : X86CheckSegmentReadAligned(s, offset, 15)))
        return false;
    // The last offset that passes is 0xFE00, whose image ends at 0xFFFF; the next aligned one,
    // 0xFE10, would run past 64 KB and gets #GP(0).
    if ((X86CpuMode == 0 || X86CpuMode == 2) && offset > 0xFFFF - 511) return X86RaiseGeneralProtection(0) && false;
    return true;
}

// No XMM register is moved without CR4.OSFXSR, nor by the fast form:
// 64-bit code at CPL 0 with EFER.FFXSR on a model that has it.
bool XmmSkipped() {
    if (!(X86Cr4 & kCr4Osfxsr)) return true;
    return In64BitCode() && (X86Msr.efer & kEferFfxsr) && ((X86FeatureWords.ext1Edx >> 25) & 1) && X86Cpl == 0;
}

u32 XmmCount() { return In64BitCode() ? 16 : 8; }

// The dword holds the selector in its low 16 bits and the 11-bit opcode above it: 0x01230008 gives
// opcode 0x123.
u16 ImageFop() { return static_cast<u16>((X87ImageDword(kX87ImageCs) >> 16) & 0x7FF); }

// ---- the memory forms

bool MxcsrChecks() {
    // CR0.EM (4) is #UD and is tested before CR0.TS (8), which is #NM; with both set the guest
    // sees #UD.
    if (Locked() || !Leaf1Edx(25) || !(X86Cr4 & kCr4Osfxsr) || (X86Cr0 & 4)) return Refuse();
    if (X86Cr0 & 8) return X86RaiseDeviceNotAvailable() && false;
    return true;
}

bool Ldmxcsr(u8 modrm, u32* cycles) {
    if (!MxcsrChecks() || !X86DecodeRm<32>(modrm, cycles, true, 0)) return false;
    u32 value;
    std::memcpy(&value, X86Operand.value, 4);
    // A set bit outside the mask is #GP(0) before the assignment, so MXCSR keeps its old value.
    if (value & ~kX86MxcsrMask) return X86RaiseGeneralProtection(0) && false;
    X86Mxcsr = value;
    return true;
}

bool Stmxcsr(u8 modrm, u32* cycles) {
    if (!MxcsrChecks() || !X86DecodeRm<32>(modrm, cycles, false, 0)) return false;
    return x86image::WriteDword(0, X86Mxcsr);
}

bool XsaveGate() { return (X86FeatureWords.leaf1Ecx >> 26) & 1; }

bool MemoryForm(u8 modrm, u32* cycles) {
    const u8 reg = (modrm >> 3) & 7;
    switch (reg) {
        case 0:
        case 1:
            // The feature and LOCK tests come before the decode, so #UD wins over a fault from
            // forming the address.
            if (!Leaf1Edx(24) || Locked()) return Refuse();
            if (!X86DecodeRm<8>(modrm, cycles, false, 0)) return false;
            return reg == 0 ? X86Fxsave(Form64()) : X86Fxrstor(Form64());
        case 2: return Ldmxcsr(modrm, cycles);
        case 3: return Stmxcsr(modrm, cycles);
        case 4:
        case 5:
            if (!XsaveGate() || !(X86Cr4 & kCr4Osxsave) || Locked()) return Refuse();
            if (!X86DecodeRm<8>(modrm, cycles, false, 0)) return false;
            return reg == 4 ? X86Xsave(Form64()) : X86Xrstor(Form64());
        case 6:
            if (!XsaveGate()) return Refuse();
            return X86DecodeRm<32>(modrm, cycles, false, 0) && X86Xsaveopt();
        default:
            // CLFLUSH: nothing is cached, the address is only decoded.
            if (!Leaf1Edx(19) || Locked() || X86SimdPrefixClass() != 0) return Refuse();
            return X86DecodeRm<8>(modrm, cycles, false, 0);
    }
}

// ---- the register forms

bool FsGsBase(u8 modrm) {
    X86RecordFlagClass(kFlagClassNoFlags);
    if (!In64BitCode() || !(X86FeatureWords.leaf7Ebx & 1) || !(X86Cr4 & kCr4Fsgsbase) || Locked()) return Refuse();
    // Bit 0 picks GS over FS and bit 1 picks write over read. ModRM 0xD9 has reg 3 and r/m 1:
    // WRGSBASE from RCX, or from R9 with REX.B.
    const u32 which = (modrm >> 3) & 3;  // RDFSBASE, RDGSBASE, WRFSBASE, WRGSBASE
    X86SegmentRegister& segment = (which & 1) ? X86SegGs : X86SegFs;
    u64& reg = X86Gpr[(modrm & 7) | X86RexB];
    const bool wide = X86CurrentOperandSize == 1;
    if (which < 2) {
        // The 32-bit form clears the upper half of the destination register.
        reg = wide ? segment.Base : static_cast<u32>(segment.Base);
        return true;
    }
    const u64 base = wide ? reg : static_cast<u32>(reg);
    // Tested before the segment is touched, so a non-canonical base faults with the old base in
    // place.
    if (!X86IsCanonical(base)) return X86RaiseGeneralProtection(0) && false;
    segment.Base = base;
    // The page cache kind and the accessors depend on the segment, so both are renewed after the
    // new base is stored.
    segment.PageCacheKind = X86DerivePageCacheKind(segment);
    X86ReinstallSegmentAccessors(segment);
    return true;
}

bool RegisterForm(u8 modrm) {
    if (X86PrefixFlags & kPrefixF3) return modrm < 0xE0 ? FsGsBase(modrm) : Refuse();
    if (modrm < 0xE8) return Refuse();
    if (modrm < 0xF8) {
        // The r/m bits are not looked at: 0xE8-0xEF are all LFENCE and 0xF0-0xF7 all MFENCE. An
        // accepted fence does no work beyond recording its flag class.
        if (!Leaf1Edx(26)) return Refuse();  // LFENCE, MFENCE: SSE2
    } else if (!Leaf1Edx(25) && !(X86IsAmdModel() && ((X86FeatureWords.ext1Edx >> 22) & 1))) {
        return Refuse();  // SFENCE: SSE, or the AMD MMX extensions
    }
    if (Locked()) return Refuse();
    X86RecordFlagClass(kFlagClassNoFlags);
    return true;
}

}  // namespace

bool X86Group15Case(u32* cycles) {
    u8 modrm;
    if (!X86FetchCodeByte(modrm)) return X86SimdFail(cycles);
    const bool done = modrm >= 0xC0 ? RegisterForm(modrm) : MemoryForm(modrm, cycles);
    return done ? X86SimdComplete(cycles, kFlagClassNone) : X86SimdFail(cycles);
}

// ---- the pieces

bool X86FxsaveX87Header(bool form64) {
    // Control word 0x037F, status 0x3800, tags 0x80 and opcode 0x123 pack to 0x012300803800037F.
    const u64 word0 = X87GuestControlWord(X87ImageWord(kX87ImageControl)) | static_cast<u64>(X87ImageWord(kX87ImageStatus)) << 16 |
                      static_cast<u64>(X87AbridgedTags()) << 32 | static_cast<u64>(ImageFop()) << 48;
    const u64 ip = X86GuestFpuImage.lastInstructionPointer;
    const u64 word1 = form64 ? ip : static_cast<u32>(ip) | static_cast<u64>(X87ImageWord(kX87ImageCs)) << 32;
    return x86image::WriteQword(0, word0) && x86image::WriteQword(8, word1) && x86image::WriteQword(16, 0);
}

bool X86FxsaveMxcsr() { return x86image::WriteQword(24, X86Mxcsr | static_cast<u64>(kX86MxcsrMask) << 32); }

bool X86FxsaveX87Registers() {
    for (u32 i = 0; i < 8; ++i) {
        if (!x86image::WriteTword(32 + 16 * i, X87ImageRegister(i))) return false;
    }
    return true;
}

bool X86FxsaveXmmRegisters() {
    for (u32 n = 0; n < XmmCount(); ++n) {
        if (!x86image::WriteOword(160 + 16 * n, X86GetVecRegister(n))) return false;
    }
    return true;
}

bool X86FxrstorX87Header(bool form64) {
    u64 word0, word1, word2;
    // All three reads finish before any field is set, so a fault here leaves the x87 image as it
    // was. The third value is dropped; bytes 16-23 are read only for their access.
    if (!x86image::ReadQword(0, &word0) || !x86image::ReadQword(8, &word1) || !x86image::ReadQword(16, &word2))
        return false;
    X87SetImageWord(kX87ImageControl, static_cast<u16>(word0));
    X87SetImageWord(kX87ImageStatus, static_cast<u16>(word0 >> 16));
    X87SetAbridgedTags(static_cast<u8>(word0 >> 32));
    const u32 fop = static_cast<u32>(word0 >> 48) & 0x7FF;
    X87SetImageDword(kX87ImageIp, static_cast<u32>(word1));
    // The 64-bit form has no selector in the image, so the current one is kept and only the opcode
    // beside it is replaced.
    const u32 selector = form64 ? X87ImageWord(kX87ImageCs) : static_cast<u16>(word1 >> 32);
    X87SetImageDword(kX87ImageCs, selector | fop << 16);
    X87ApplyImageLoadRule();
    return true;
}

bool X86FxrstorMxcsr() {
    u64 word;
    if (!x86image::ReadQword(24, &word)) return false;
    // Only bytes 24-27 count; the mask field in the upper half is ignored.
    const u32 value = static_cast<u32>(word);
    if (value & ~kX86MxcsrMask) return X86RaiseGeneralProtection(0) && false;
    X86Mxcsr = value | 0x1F80;
    return true;
}

bool X86FxrstorX87Registers() {
    // Staged so that a fault on a later slot leaves every ST register unchanged.
    u8 registers[8][10];
    for (u32 i = 0; i < 8; ++i) {
        if (!x86image::ReadTword(32 + 16 * i, registers[i])) return false;
    }
    for (u32 i = 0; i < 8; ++i) std::memcpy(X87ImageRegister(i), registers[i], 10);
    return true;
}

bool X86FxrstorXmmRegisters() {
    // Room for 16 registers, but outside 64-bit code only the first 8 are read and copied, leaving
    // XMM8-15 alone. The copy waits until all reads succeed.
    u8 xmm[16][16];
    for (u32 n = 0; n < XmmCount(); ++n) {
        if (!x86image::ReadOword(160 + 16 * n, xmm[n])) return false;
    }
    for (u32 n = 0; n < XmmCount(); ++n) std::memcpy(X86GetVecRegister(n), xmm[n], 16);
    return true;
}

bool X86XsaveAvxUpper(u32 at) {
    for (u32 n = 0; n < XmmCount(); ++n) {
        // Stores bytes 16-31 of each vector register, packed without gaps: register 3 goes to at +
        // 48.
        if (!x86image::WriteOword(at + 16 * n, X86GetVecRegister(n) + 16)) return false;
    }
    return true;
}

bool X86XrstorAvxUpper(u32 at) {
    u8 upper[16][16];
    for (u32 n = 0; n < XmmCount(); ++n) {
        if (!x86image::ReadOword(at + 16 * n, upper[n])) return false;
    }
    for (u32 n = 0; n < XmmCount(); ++n) std::memcpy(X86GetVecRegister(n) + 16, upper[n], 16);
    return true;
}

// ---- the bodies

bool X86Fxsave(bool form64) {
    if (X86FpuTrapFlag) return X86RaiseDeviceNotAvailable() && false;
    // The pieces below read the x87 image, so the guest state must be saved into it first.
    X86SaveGuestFpuState();
    if (!ImageCheck(true) || !X86FxsaveX87Header(form64) || !X86FxsaveMxcsr() || !X86FxsaveX87Registers())
        return false;
    return XmmSkipped() || X86FxsaveXmmRegisters();
}

bool X86Fxrstor(bool form64) {
    if (X86FpuTrapFlag) return X86RaiseDeviceNotAvailable() && false;
    // The restore overwrites only some fields of the x87 image, and the 64-bit form keeps the old
    // selector, so the image must be current before loading starts.
    X86SaveGuestFpuState();
    if (!ImageCheck(false) || !X86FxrstorX87Header(form64)) return false;
    // Without CR4.OSFXSR the MXCSR field is not even read, so a reserved bit in it cannot fault.
    // The fast form skips the XMM registers but still loads MXCSR.
    if ((X86Cr4 & kCr4Osfxsr) && !X86FxrstorMxcsr()) return false;
    if (!X86FxrstorX87Registers()) return false;
    return XmmSkipped() || X86FxrstorXmmRegisters();
}
