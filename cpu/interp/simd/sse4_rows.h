// The SSE4.1 and SSE4.2 forms of the three-byte maps, PCLMULQDQ and the
// string compares: all with the mandatory 66 prefix, XMM(reg) the
// destination and first source.
#pragma once

#include "cpu/interp/simd/map38_3a.h"
#include "cpu/interp/simd/simd_int_ops.h"
#include "cpu/interp/simd/sse4_ops.h"

namespace x86sse4 {

// Operations beyond the shared packed-integer ones.
void BlendBytesByXmm0(u8* d, const u8* s, u8 imm);
void BlendSinglesByXmm0(u8* d, const u8* s, u8 imm);
void BlendDoublesByXmm0(u8* d, const u8* s, u8 imm);
void Test(u8* d, const u8* s, u8 imm);
void RoundPs(u8* d, const u8* s, u8 imm);
void RoundPd(u8* d, const u8* s, u8 imm);
void RoundSs(u8* d, const u8* s, u8 imm);
void RoundSd(u8* d, const u8* s, u8 imm);
void Dpps(u8* d, const u8* s, u8 imm);
void Dppd(u8* d, const u8* s, u8 imm);
void Pcmpestrm(u8* d, const u8* s, u8 imm);
void Pcmpestri(u8* d, const u8* s, u8 imm);
void Pcmpistrm(u8* d, const u8* s, u8 imm);
void Pcmpistri(u8* d, const u8* s, u8 imm);

// Bodies of the forms with general-register or memory-only operands.
bool MovntdqaForm(const X86ThreeByteRow& row, u32* cycles);
bool ExtractForm(const X86ThreeByteRow& row, u32* cycles);
bool InsertForm(const X86ThreeByteRow& row, u32* cycles);

constexpr X86ThreeByteRow Xmm(u16 value, X86SimdFeature feature, u8 bytes, x86simd::Operation op, const char* name,
                              u16 flagClass = kFlagClassNoFlags) {
    return {value, kClass66, feature, X86MapRegisters::kXmm, bytes, flagClass, X86MapXmmForm, op, name};
}
constexpr X86ThreeByteRow Body(u16 value, u8 bytes, X86ThreeByteBody body, const char* name) {
    return {value, kClass66, X86SimdFeature::kSse41, X86MapRegisters::kXmm, bytes, kFlagClassNoFlags, body, nullptr, name};
}

using namespace x86simd;
using enum X86SimdFeature;

inline constexpr X86ThreeByteRow kRows[] = {
    Xmm(kMap0F38 | 0x10, kSse41, 16, BlendBytesByXmm0, "PBLENDVB"),
    Xmm(kMap0F38 | 0x14, kSse41, 16, BlendSinglesByXmm0, "BLENDVPS"),
    Xmm(kMap0F38 | 0x15, kSse41, 16, BlendDoublesByXmm0, "BLENDVPD"),
    Xmm(kMap0F38 | 0x17, kSse41, 16, Test, "PTEST", kFlagClassWritesAll),
    // The extensions read only the bytes they widen.
    Xmm(kMap0F38 | 0x20, kSse41, 8, Extend<i8, i16>, "PMOVSXBW"),
    Xmm(kMap0F38 | 0x21, kSse41, 4, Extend<i8, i32>, "PMOVSXBD"),
    Xmm(kMap0F38 | 0x22, kSse41, 2, Extend<i8, i64>, "PMOVSXBQ"),
    Xmm(kMap0F38 | 0x23, kSse41, 8, Extend<i16, i32>, "PMOVSXWD"),
    Xmm(kMap0F38 | 0x24, kSse41, 4, Extend<i16, i64>, "PMOVSXWQ"),
    Xmm(kMap0F38 | 0x25, kSse41, 8, Extend<i32, i64>, "PMOVSXDQ"),
    Xmm(kMap0F38 | 0x28, kSse41, 16, MultiplyEvenDwords<i32, 16>, "PMULDQ"),
    Xmm(kMap0F38 | 0x29, kSse41, 16, CompareEqual<u64, 16>, "PCMPEQQ"),
    Body(kMap0F38 | 0x2A, 16, MovntdqaForm, "MOVNTDQA"),
    Xmm(kMap0F38 | 0x2B, kSse41, 16, Pack<i32, u16, 16>, "PACKUSDW"),
    Xmm(kMap0F38 | 0x30, kSse41, 8, Extend<u8, u16>, "PMOVZXBW"),
    Xmm(kMap0F38 | 0x31, kSse41, 4, Extend<u8, u32>, "PMOVZXBD"),
    Xmm(kMap0F38 | 0x32, kSse41, 2, Extend<u8, u64>, "PMOVZXBQ"),
    Xmm(kMap0F38 | 0x33, kSse41, 8, Extend<u16, u32>, "PMOVZXWD"),
    Xmm(kMap0F38 | 0x34, kSse41, 4, Extend<u16, u64>, "PMOVZXWQ"),
    Xmm(kMap0F38 | 0x35, kSse41, 8, Extend<u32, u64>, "PMOVZXDQ"),
    Xmm(kMap0F38 | 0x37, kSse42, 16, CompareGreater<i64, 16>, "PCMPGTQ"),
    Xmm(kMap0F38 | 0x38, kSse41, 16, Minimum<i8, 16>, "PMINSB"),
    Xmm(kMap0F38 | 0x39, kSse41, 16, Minimum<i32, 16>, "PMINSD"),
    Xmm(kMap0F38 | 0x3A, kSse41, 16, Minimum<u16, 16>, "PMINUW"),
    Xmm(kMap0F38 | 0x3B, kSse41, 16, Minimum<u32, 16>, "PMINUD"),
    Xmm(kMap0F38 | 0x3C, kSse41, 16, Maximum<i8, 16>, "PMAXSB"),
    Xmm(kMap0F38 | 0x3D, kSse41, 16, Maximum<i32, 16>, "PMAXSD"),
    Xmm(kMap0F38 | 0x3E, kSse41, 16, Maximum<u16, 16>, "PMAXUW"),
    Xmm(kMap0F38 | 0x3F, kSse41, 16, Maximum<u32, 16>, "PMAXUD"),
    Xmm(kMap0F38 | 0x40, kSse41, 16, MultiplyLowDwords<16>, "PMULLD"),
    Xmm(kMap0F38 | 0x41, kSse41, 16, MinimumPosition, "PHMINPOSUW"),

    Xmm(kMap0F3A | 0x08, kSse41, 16, RoundPs, "ROUNDPS"),
    Xmm(kMap0F3A | 0x09, kSse41, 16, RoundPd, "ROUNDPD"),
    Xmm(kMap0F3A | 0x0A, kSse41, 4, RoundSs, "ROUNDSS"),
    Xmm(kMap0F3A | 0x0B, kSse41, 8, RoundSd, "ROUNDSD"),
    Xmm(kMap0F3A | 0x0C, kSse41, 16, BlendImmediate<u32>, "BLENDPS"),
    Xmm(kMap0F3A | 0x0D, kSse41, 16, BlendImmediate<u64>, "BLENDPD"),
    Xmm(kMap0F3A | 0x0E, kSse41, 16, BlendImmediate<u16>, "PBLENDW"),
    // Extracts and inserts: bytes is the element width (0F 3A 16 and 22:
    // 8 with REX.W in 64-bit code).
    Body(kMap0F3A | 0x14, 1, ExtractForm, "PEXTRB"),
    Body(kMap0F3A | 0x15, 2, ExtractForm, "PEXTRW"),
    Body(kMap0F3A | 0x16, 4, ExtractForm, "PEXTRD/PEXTRQ"),
    Body(kMap0F3A | 0x17, 4, ExtractForm, "EXTRACTPS"),
    Body(kMap0F3A | 0x20, 1, InsertForm, "PINSRB"),
    Body(kMap0F3A | 0x21, 4, InsertForm, "INSERTPS"),
    Body(kMap0F3A | 0x22, 4, InsertForm, "PINSRD/PINSRQ"),
    Xmm(kMap0F3A | 0x40, kSse41, 16, Dpps, "DPPS"),
    Xmm(kMap0F3A | 0x41, kSse41, 16, Dppd, "DPPD"),
    Xmm(kMap0F3A | 0x42, kSse41, 16, MultipleSumAbsoluteDifferences, "MPSADBW"),
    Xmm(kMap0F3A | 0x44, kPclmulqdq, 16, CarrylessMultiply, "PCLMULQDQ", kFlagClassNone),
    Xmm(kMap0F3A | 0x60, kSse42, 16, Pcmpestrm, "PCMPESTRM", kFlagClassNone),
    Xmm(kMap0F3A | 0x61, kSse42, 16, Pcmpestri, "PCMPESTRI", kFlagClassNone),
    Xmm(kMap0F3A | 0x62, kSse42, 16, Pcmpistrm, "PCMPISTRM", kFlagClassNone),
    Xmm(kMap0F3A | 0x63, kSse42, 16, Pcmpistri, "PCMPISTRI", kFlagClassNone),
};

}  // namespace x86sse4
