#include "cpu/interp/simd/simd_moves_int.h"

#include "cpu/access/access.h"
#include "cpu/core/exceptions.h"
#include "cpu/interp/frame/body_steps.h"
#include "cpu/interp/frame/image_area.h"
#include "cpu/interp/frame/interp.h"
#include "cpu/interp/simd/simd_int_ops.h"
#include "cpu/interp/simd/simd_int_steps.h"
#include "cpu/interp/x87/x87.h"
#include "cpu/paging/paging.h"

namespace {

using namespace x86simd;

bool Finish(u32* cycles, bool completed) {
    return completed ? X86SimdComplete(cycles, kFlagClassNoFlags) : X86SimdFail(cycles);
}

u64 MmxValue(u32 n) { return ReadQword(MmxSlot(n)); }
void SetMmx(u32 n, u64 value) {
    u8* slot = MmxSlot(n);
    WriteQword(slot, value);
    slot[8] = slot[9] = 0xFF;
}
u64 XmmLow(u32 n) { return ReadQword(XmmSlot(n)); }
// Bytes 0-7 of an XMM register, 8-15 cleared.
void SetXmmQword(u32 n, u64 value) {
    WriteQword(XmmSlot(n), value);
    WriteQword(XmmSlot(n) + 8, 0);
}
u64& Gpr(u32 n) { return g_x86.X86Gpr[n]; }
// REX.W in 64-bit code.
bool Wide() { return g_x86.X86CurrentOperandSize == 1; }
u64 OperandQword() { return ReadQword(g_x86.X86Operand.value); }

// The checks of an XMM form that names an MMX register too: the XMM
// sequence, then the MMX transition.
bool MixedChecks() {
    if (!XmmChecks(Feature::kSse2)) return false;
    X86MmxTransition();
    return true;
}

bool Aligned16() { return (x86image::OperandLinear() & 15) == 0 || (X86RaiseGeneralProtection(0) && false); }

// The ModRM byte of a form that takes only a register operand.
bool FetchRegisterForm(u8* modrm) { return FetchModrm(modrm) && (IsRegisterForm(*modrm) || Refuse()); }
// The ModRM byte and address of a form that takes only memory.
bool FetchMemoryForm(u8* modrm, u32* cycles) {
    return FetchModrm(modrm) && DecodeAddress(*modrm, cycles, 0) && (X86RmIsMemory() || Refuse());
}

// A general-register or memory source of 32 bits (64 with REX.W).
bool ReadGprSource(u8 modrm, u32* cycles, u64* value) {
    if (Wide()) {
        if (!DecodeAddress(modrm, cycles, 0)) return false;
        if (!X86RmIsMemory()) return (*value = Gpr(RmExtended(modrm))), true;
        if (!X86ReadQwordOperand()) return false;
        *value = OperandQword();
        return true;
    }
    if (!X86DecodeRm<32>(modrm, cycles, true, 0)) return false;
    *value = X86RmIsMemory() ? static_cast<u32>(OperandQword()) : static_cast<u32>(Gpr(RmExtended(modrm)));
    return true;
}
// The low 32 bits (64 with REX.W) of value to a general register or memory.
bool WriteGprDestination(u8 modrm, u32* cycles, u64 value) {
    if (!DecodeAddress(modrm, cycles, 0)) return false;
    if (!X86RmIsMemory()) {
        Gpr(RmExtended(modrm)) = Wide() ? value : static_cast<u32>(value);
        return true;
    }
    return Wide() ? x86image::WriteQword(0, value) : x86image::WriteDword(0, static_cast<u32>(value));
}

// An XMM register or 16 bytes of memory into the scratch buffer.
bool ReadXmmWhole(u8 modrm, u32* cycles, bool aligned, const u8** source) {
    if (!DecodeAddress(modrm, cycles, 0)) return false;
    if (!X86RmIsMemory()) return (*source = XmmSlot(RmExtended(modrm))), true;
    if (aligned && !Aligned16()) return false;
    *source = X86GetVecScratch1();
    return x86image::ReadOword(0, X86GetVecScratch1());
}
bool WriteXmmWhole(u8 modrm, u32* cycles, bool aligned, const u8* value) {
    if (!DecodeAddress(modrm, cycles, 0)) return false;
    if (!X86RmIsMemory()) {
        std::memcpy(XmmSlot(RmExtended(modrm)), value, 16);
        return true;
    }
    return (!aligned || Aligned16()) && x86image::WriteOword(0, value);
}

// ---- 0F 6E, 6F, 7E, 7F, D6

bool MovdToVector(u32* cycles) {
    u8 modrm = 0;
    u64 value = 0;
    switch (X86SimdPrefixClass()) {
    case 0:
        if (!MmxChecks(Feature::kMmx) || !FetchModrm(&modrm) || !ReadGprSource(modrm, cycles, &value)) return false;
        SetMmx(RegField(modrm), value);
        return true;
    case kPrefix66:
        if (!XmmChecks(Feature::kSse2) || !FetchModrm(&modrm) || !ReadGprSource(modrm, cycles, &value)) return false;
        SetXmmQword(RegExtended(modrm), value);
        return true;
    default: return Refuse();
    }
}

bool MovqLoad(u32* cycles) {
    u8 modrm = 0;
    const u8* source = nullptr;
    const u8 prefix = X86SimdPrefixClass();
    if (prefix == 0) {
        if (!MmxChecks(Feature::kMmx) || !FetchModrm(&modrm) || !MmxSource(modrm, cycles, 8, 0, &source)) return false;
        SetMmx(RegField(modrm), ReadQword(source));
        return true;
    }
    if (prefix != kPrefix66 && prefix != kPrefixF3) return Refuse();
    if (!XmmChecks(Feature::kSse2) || !FetchModrm(&modrm) || !ReadXmmWhole(modrm, cycles, prefix == kPrefix66, &source))
        return false;
    std::memmove(XmmSlot(RegExtended(modrm)), source, 16);
    return true;
}

bool MovdFromVector(u32* cycles) {
    u8 modrm = 0;
    const u8* source = nullptr;
    switch (X86SimdPrefixClass()) {
    case 0:
        return MmxChecks(Feature::kMmx) && FetchModrm(&modrm) &&
               WriteGprDestination(modrm, cycles, MmxValue(RegField(modrm)));
    case kPrefix66:
        return XmmChecks(Feature::kSse2) && FetchModrm(&modrm) &&
               WriteGprDestination(modrm, cycles, XmmLow(RegExtended(modrm)));
    case kPrefixF3:
        // MOVQ xmm, xmm/m64: the upper half cleared, also of the same register.
        if (!XmmChecks(Feature::kSse2) || !FetchModrm(&modrm) || !XmmSource(modrm, cycles, 8, 0, &source)) return false;
        SetXmmQword(RegExtended(modrm), ReadQword(source));
        return true;
    default: return Refuse();
    }
}

// MOVQ m64: the whole operand through the segment's write-qword slot
// outside 64-bit code.
bool StoreQwordOperand(u64 value) {
    if (X86LongSubMode > 0) return x86image::WriteQword(0, value);
    std::memcpy(X86Operand.value, &value, 8);
    return X86CallWriteSlot<64>(X86Operand.segment);
}

bool MovqStore(u32* cycles) {
    u8 modrm = 0;
    const u8 prefix = X86SimdPrefixClass();
    if (prefix == 0) {
        if (!MmxChecks(Feature::kMmx) || !FetchModrm(&modrm) || !DecodeAddress(modrm, cycles, 0)) return false;
        const u64 value = MmxValue(RegField(modrm));
        if (X86RmIsMemory()) return StoreQwordOperand(value);
        SetMmx(RmField(modrm), value);
        return true;
    }
    if (prefix != kPrefix66 && prefix != kPrefixF3) return Refuse();
    if (!XmmChecks(Feature::kSse2) || !FetchModrm(&modrm)) return false;
    u8 value[16];
    std::memcpy(value, XmmSlot(RegExtended(modrm)), 16);
    return WriteXmmWhole(modrm, cycles, prefix == kPrefix66, value);
}

bool MovqD6(u32* cycles) {
    u8 modrm = 0;
    switch (X86SimdPrefixClass()) {
    case kPrefix66: {
        // MOVQ xmm/m64, xmm.
        if (!XmmChecks(Feature::kSse2) || !FetchModrm(&modrm) || !DecodeAddress(modrm, cycles, 0)) return false;
        const u64 value = XmmLow(RegExtended(modrm));
        if (X86RmIsMemory()) return StoreQwordOperand(value);
        SetXmmQword(RmExtended(modrm), value);
        return true;
    }
    case kPrefixF3:
        // MOVQ2DQ xmm, mm.
        if (!MixedChecks() || !FetchRegisterForm(&modrm)) return false;
        SetXmmQword(RegExtended(modrm), MmxValue(RmField(modrm)));
        return true;
    case kPrefixF2:
        // MOVDQ2Q mm, xmm.
        if (!MixedChecks() || !FetchRegisterForm(&modrm)) return false;
        SetMmx(RegField(modrm), XmmLow(RmExtended(modrm)));
        return true;
    default: return Refuse();
    }
}

// ---- 0F 71-73: the register in rm, the operation in reg, then the count

struct ShiftGroup {
    X86SimdHelper mmx[8];
    X86SimdHelper xmm[8];
};
constexpr ShiftGroup kShiftWords = {
    {nullptr, nullptr, X86SimdPsrlwImmMm, nullptr, X86SimdPsrawImmMm, nullptr, X86SimdPsllwImmMm, nullptr},
    {nullptr, nullptr, X86SimdPsrlwImmXmm, nullptr, X86SimdPsrawImmXmm, nullptr, X86SimdPsllwImmXmm, nullptr},
};
constexpr ShiftGroup kShiftDwords = {
    {nullptr, nullptr, X86SimdPsrldImmMm, nullptr, X86SimdPsradImmMm, nullptr, X86SimdPslldImmMm, nullptr},
    {nullptr, nullptr, X86SimdPsrldImmXmm, nullptr, X86SimdPsradImmXmm, nullptr, X86SimdPslldImmXmm, nullptr},
};
constexpr ShiftGroup kShiftQwords = {
    {nullptr, nullptr, X86SimdPsrlqImmMm, nullptr, nullptr, nullptr, X86SimdPsllqImmMm, nullptr},
    {nullptr, nullptr, X86SimdPsrlqImmXmm, X86SimdPsrldqXmm, nullptr, nullptr, X86SimdPsllqImmXmm, X86SimdPslldqXmm},
};

// A member without an operation, and every memory form, is #UD.
bool Shift(const ShiftGroup& group) {
    const u8 prefix = X86SimdPrefixClass();
    if (prefix != 0 && prefix != kPrefix66) return Refuse();
    const bool mmx = prefix == 0;
    u8 modrm = 0;
    if (!(mmx ? MmxChecks(Feature::kMmx) : XmmChecks(Feature::kSse2)) || !FetchModrm(&modrm)) return false;
    const X86SimdHelper helper = (mmx ? group.mmx : group.xmm)[RegField(modrm)];
    if (!helper || !IsRegisterForm(modrm)) return Refuse();
    if (!FetchImmediate()) return false;
    Compute(helper, mmx ? MmxSlot(RmField(modrm)) : XmmSlot(RmExtended(modrm)), nullptr);
    return true;
}

// ---- POPCNT, MOVNTI, PINSRW, PEXTRW

template <u32 W>
bool Popcnt(u8 modrm, u32* cycles) {
    u64 value = 0;
    if constexpr (W == 64) {
        if (!DecodeAddress(modrm, cycles, 0)) return false;
        if (X86RmIsMemory() && !X86ReadQwordOperand()) return false;
        value = X86RmIsMemory() ? OperandQword() : Gpr(RmExtended(modrm));
    } else {
        if (!X86DecodeRm<W>(modrm, cycles, true, 0)) return false;
        value = X86LoadValue<W>(X86RmIsMemory() ? static_cast<const void*>(g_x86.X86Operand.value) : X86RmPointer());
    }
    X86StoreValue<W>(&Gpr(RegExtended(modrm)), PopCount(value));
    u64 flags = g_x86.X86Rflags & ~u64{0x08D5};
    if (value == 0) flags |= 0x40;
    g_x86.X86Rflags = flags;
    return true;
}

bool Movnti(u32* cycles) {
    u8 modrm = 0;
    if (X86SimdPrefixClass() != 0 || (g_x86.X86PrefixFlags & kPrefixLock) || !Has(Feature::kSse2)) return Refuse();
    if (!FetchMemoryForm(&modrm, cycles)) return false;
    const u64 value = Gpr(RegExtended(modrm));
    return Wide() ? x86image::WriteQword(0, value) : x86image::WriteDword(0, static_cast<u32>(value));
}

bool Pinsrw(u32* cycles) {
    const u8 prefix = X86SimdPrefixClass();
    if (prefix != 0 && prefix != kPrefix66) return Refuse();
    const bool mmx = prefix == 0;
    u8 modrm = 0;
    if (!(mmx ? MmxChecks(Feature::kMmxExtension) : XmmChecks(Feature::kSse2)) || !FetchModrm(&modrm)) return false;
    if (!X86DecodeRm<16>(modrm, cycles, true, 1) || !FetchImmediate()) return false;
    const u16 word = static_cast<u16>(X86RmIsMemory() ? OperandQword() : Gpr(RmExtended(modrm)));
    const u32 index = g_x86.X86JumpTarget & (mmx ? 3 : 7);
    u8* destination = mmx ? MmxSlot(RegField(modrm)) : XmmSlot(RegExtended(modrm));
    std::memcpy(destination + 2 * index, &word, 2);
    if (mmx) X86MmxMarkWritten(RegField(modrm));
    return true;
}

bool Pextrw() {
    const u8 prefix = X86SimdPrefixClass();
    if (prefix != 0 && prefix != kPrefix66) return Refuse();
    const bool mmx = prefix == 0;
    u8 modrm = 0;
    if (!(mmx ? MmxChecks(Feature::kMmxExtension) : XmmChecks(Feature::kSse2)) || !FetchRegisterForm(&modrm) ||
        !FetchImmediate())
        return false;
    const u8* source = mmx ? MmxSlot(RmField(modrm)) : XmmSlot(RmExtended(modrm));
    u16 word;
    std::memcpy(&word, source + 2 * (g_x86.X86JumpTarget & (mmx ? 3 : 7)), 2);
    Gpr(RegExtended(modrm)) = word;
    return true;
}

// ---- PMOVMSKB, the non-temporal stores, LDDQU, the masked stores

bool Pmovmskb() {
    const u8 prefix = X86SimdPrefixClass();
    u8 modrm = 0;
    if (prefix == 0) {
        if (!MmxChecks(Feature::kMmxExtension) || !FetchRegisterForm(&modrm)) return false;
        Compute(X86SimdPmovmskbMm, &Gpr(RegExtended(modrm)), MmxSlot(RmField(modrm)));
        return true;
    }
    if (prefix != kPrefix66) return Refuse();
    if (!XmmChecks(Feature::kSse2) || !FetchRegisterForm(&modrm)) return false;
    Compute(X86SimdPmovmskbXmm, &Gpr(RegExtended(modrm)), XmmSlot(RmExtended(modrm)));
    return true;
}

bool Movntq(u32* cycles) {
    const u8 prefix = X86SimdPrefixClass();
    u8 modrm = 0;
    if (prefix == 0) {
        return MmxChecks(Feature::kMmxExtension) && FetchMemoryForm(&modrm, cycles) &&
               x86image::WriteQword(0, MmxValue(RegField(modrm)));
    }
    if (prefix != kPrefix66) return Refuse();
    return XmmChecks(Feature::kSse2) && FetchMemoryForm(&modrm, cycles) && Aligned16() &&
           x86image::WriteOword(0, XmmSlot(RegExtended(modrm)));
}

bool Lddqu(u32* cycles) {
    if (X86SimdPrefixClass() != kPrefixF2) return Refuse();
    u8 modrm = 0;
    if (!XmmChecks(Feature::kSse3) || !FetchMemoryForm(&modrm, cycles) || !x86image::ReadOword(0, X86GetVecScratch1()))
        return false;
    std::memcpy(XmmSlot(RegExtended(modrm)), X86GetVecScratch1(), 16);
    return true;
}

// Byte i of data where bit 7 of mask byte i is set, to the data segment
// at rDI + i (wrapping at the address size), one write each in ascending
// order; a fault ends the instruction with the earlier bytes written.
bool StoreMasked(const u8* data, const u8* mask, u32 bytes) {
    X86SegmentRegister* segment = g_x86.X86DefaultDataSegment;
    const u64 rdi = Gpr(7);
    for (u32 i = 0; i < bytes; ++i) {
        if (!(mask[i] & 0x80)) continue;
        bool ok;
        if (g_x86.X86LongSubMode > 0) {
            const u64 base = x86interp::SegmentBase64(segment);
            const u64 offset = g_x86.X86AddressSize == 1 ? rdi + i : static_cast<u32>(rdi + i);
            ok = MemWriteByte64(base + offset, data[i]);
        } else {
            const u32 offset = g_x86.X86AddressSize == 0 ? static_cast<u16>(rdi + i) : static_cast<u32>(rdi + i);
            ok = MemWriteByteChecked(segment, offset, data[i]);
        }
        if (!ok) return false;
    }
    return true;
}

bool Maskmov() {
    const u8 prefix = X86SimdPrefixClass();
    u8 modrm = 0;
    u8 data[16], mask[16];
    if (prefix == 0) {
        if (!MmxChecks(Feature::kMmxExtension) || !FetchRegisterForm(&modrm)) return false;
        std::memcpy(data, MmxSlot(RegField(modrm)), 8);
        std::memcpy(mask, MmxSlot(RmField(modrm)), 8);
        return StoreMasked(data, mask, 8);
    }
    if (prefix != kPrefix66) return Refuse();
    if (!XmmChecks(Feature::kSse2) || !FetchRegisterForm(&modrm)) return false;
    std::memcpy(data, XmmSlot(RegExtended(modrm)), 16);
    std::memcpy(mask, XmmSlot(RmExtended(modrm)), 16);
    return StoreMasked(data, mask, 16);
}

}  // namespace

bool X86SimdMovdToVectorCase(u32* cycles) { return Finish(cycles, MovdToVector(cycles)); }
bool X86SimdMovqLoadCase(u32* cycles) { return Finish(cycles, MovqLoad(cycles)); }
bool X86SimdShiftWordsCase(u32* cycles) { return Finish(cycles, Shift(kShiftWords)); }
bool X86SimdShiftDwordsCase(u32* cycles) { return Finish(cycles, Shift(kShiftDwords)); }
bool X86SimdShiftQwordsCase(u32* cycles) { return Finish(cycles, Shift(kShiftQwords)); }
bool X86SimdMovdFromVectorCase(u32* cycles) { return Finish(cycles, MovdFromVector(cycles)); }
bool X86SimdMovqStoreCase(u32* cycles) { return Finish(cycles, MovqStore(cycles)); }
bool X86SimdMovntiCase(u32* cycles) { return Finish(cycles, Movnti(cycles)); }
bool X86SimdPinsrwCase(u32* cycles) { return Finish(cycles, Pinsrw(cycles)); }
bool X86SimdPextrwCase(u32* cycles) { return Finish(cycles, Pextrw()); }
bool X86SimdMovqD6Case(u32* cycles) { return Finish(cycles, MovqD6(cycles)); }
bool X86SimdPmovmskbCase(u32* cycles) { return Finish(cycles, Pmovmskb()); }
bool X86SimdMovntqCase(u32* cycles) { return Finish(cycles, Movntq(cycles)); }
bool X86SimdLddquCase(u32* cycles) { return Finish(cycles, Lddqu(cycles)); }
bool X86SimdMaskmovCase(u32* cycles) { return Finish(cycles, Maskmov()); }

// F3 required, F2 refused, 66 the 16-bit size; no control-register check.
// Flag class 1: the six arithmetic flags written, ZF for a zero source.
bool X86SimdPopcntCase(u32* cycles) {
    if ((X86SimdPrefixClass() & (kPrefixF2 | kPrefixF3)) != kPrefixF3 || (g_x86.X86PrefixFlags & kPrefixLock) ||
        !Has(Feature::kPopcnt)) {
        Refuse();
        return X86SimdFail(cycles);
    }
    u8 modrm = 0;
    bool ok = FetchModrm(&modrm);
    if (ok) {
        const i32 size = g_x86.X86CurrentOperandSize;
        ok = size == 1 ? Popcnt<64>(modrm, cycles) : size == 0 ? Popcnt<16>(modrm, cycles) : Popcnt<32>(modrm, cycles);
    }
    return ok ? X86SimdComplete(cycles, kFlagClassWritesAll) : X86SimdFail(cycles);
}
