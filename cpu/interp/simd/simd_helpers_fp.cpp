// The floating-point SIMD helpers over the host operations of host_sse.
#include "cpu/interp/simd/simd_helpers_fp.h"

#include <cstring>

#include "cpu/core/state.h"
#include "cpu/interp/simd/host_sse.h"
#include "cpu/interp/simd/host_sse41.h"

namespace {

// Runs each floating-point SIMD instruction on operands found through the pointers in the global
// guest state, so a caller must set those, and the immediate where there is one, before the call.
// Most helpers name an X86SseOp and leave the work to X86HostSseOp; a second wrapper adds the x87
// tag bytes for MMX results. The reciprocals are worked out lane by lane, special values first and
// the host routine last. Scalar ordered compares go into X86Rflags, and the SSE4.1 forms work from
// a private copy of the source.
u8* Dest() { return static_cast<u8*>(g_x86.X86HelperDest); }
const u8* Source() { return static_cast<const u8*>(g_x86.X86HelperSource); }
u8 Immediate() { return static_cast<u8>(g_x86.X86JumpTarget); }

// The immediate goes along with every operation, but of the instructions routed here only the CMP
// forms have one: their predicate.
template <X86SseOp Op>
void Host() {
    X86HostSseOp(Op, Dest(), Source(), Immediate());
}
// The MMX results, then the sign-and-exponent word of the x87 slot.
template <X86SseOp Op>
void HostToMmx() {
    u8* d = Dest();
    X86HostSseOp(Op, d, Source(), 0);
    d[8] = d[9] = 0xFF;
}

u32 Lane(const u8* p, u32 i) {
    u32 v;
    std::memcpy(&v, p + 4 * i, 4);
    return v;
}
void SetLane(u8* p, u32 i, u32 v) { std::memcpy(p + 4 * i, &v, 4); }

// Lanes may be at most 4, the size of the buffer. With Lanes 1 only 4 source bytes are read and
// singles 1-3 of the destination keep their values.
template <u32 (*Op)(u32), u32 Lanes>
void Estimate() {
    // Every source lane before the first write (the same register).
    u32 s[4];
    for (u32 i = 0; i < Lanes; ++i) s[i] = Lane(Source(), i);
    for (u32 i = 0; i < Lanes; ++i) SetLane(Dest(), i, Op(s[i]));
}

// 0x8D5 is CF, PF, AF, ZF, SF and OF (bits 0, 2, 4, 6, 7 and 11). All six are cleared before the
// new flags are merged, so an equal compare leaves just ZF of them set, and bits such as DF
// survive.
void CompareIntoFlags(X86SseCompareOp op) {
    const u32 flags = X86HostSseCompareFlags(op, Dest(), Source());
    g_x86.X86Rflags = (g_x86.X86Rflags & ~u64{0x8D5}) | flags;
}

constexpr u32 kSign = 0x80000000, kInfinity = 0x7F800000, kQuiet = 0x00400000, kDefaultNan = 0xFFC00000;
// With the sign removed, a pattern above infinity's has a full exponent and a non-zero mantissa;
// infinity itself is not counted.
bool IsNan(u32 x) { return (x & 0x7FFFFFFF) > kInfinity; }
// kInfinity serves here as the mask of the exponent field.
bool IsZeroOrDenormal(u32 x) { return (x & kInfinity) == 0; }

}  // namespace

// The NaN test must come first, since a NaN's bits also pass the magnitude test below and would
// turn into a zero. The host routine sees only positive normal values, and the sign is put back
// afterwards: 0xC0000000 (-2.0) goes in as 0x40000000, gives 0x3F000000 and returns as 0xBF000000
// (-0.5).
u32 X86ReciprocalSingle(u32 x) {
    const u32 sign = x & kSign;
    // Only the quiet bit changes; sign and payload stay, so 0x7F800001 becomes 0x7FC00001.
    if (IsNan(x)) return x | kQuiet;
    if ((x & ~kSign) == kInfinity) return sign;
    if (IsZeroOrDenormal(x)) return sign | kInfinity;
    // From 2^126 up the reciprocal is no normal single: flushed.
    if ((x & ~kSign) >= 0x7E800000) return sign;
    return sign | X86HostReciprocal(x & ~kSign);
}

u32 X86ReciprocalSqrtSingle(u32 x) {
    if (IsNan(x)) return x | kQuiet;
    // Tested before the sign, so that 0x80000000 (-0) gives 0xFF800000 (-infinity) and not the
    // default NaN.
    if (IsZeroOrDenormal(x)) return (x & kSign) | kInfinity;
    if (x & kSign) return kDefaultNan;
    if (x == kInfinity) return 0;
    // Only positive normal values arrive here; their results lie between about 2^-64 and 2^63, so
    // no flush to zero is needed.
    return X86HostReciprocalSqrt(x);
}

void X86SimdAddps() { Host<X86SseOp::AddPs>(); }
void X86SimdAddss() { Host<X86SseOp::AddSs>(); }
void X86SimdAddpd() { Host<X86SseOp::AddPd>(); }
void X86SimdAddsd() { Host<X86SseOp::AddSd>(); }
void X86SimdSubps() { Host<X86SseOp::SubPs>(); }
void X86SimdSubss() { Host<X86SseOp::SubSs>(); }
void X86SimdSubpd() { Host<X86SseOp::SubPd>(); }
void X86SimdSubsd() { Host<X86SseOp::SubSd>(); }
void X86SimdMulps() { Host<X86SseOp::MulPs>(); }
void X86SimdMulss() { Host<X86SseOp::MulSs>(); }
void X86SimdMulpd() { Host<X86SseOp::MulPd>(); }
void X86SimdMulsd() { Host<X86SseOp::MulSd>(); }
void X86SimdDivps() { Host<X86SseOp::DivPs>(); }
void X86SimdDivss() { Host<X86SseOp::DivSs>(); }
void X86SimdDivpd() { Host<X86SseOp::DivPd>(); }
void X86SimdDivsd() { Host<X86SseOp::DivSd>(); }
void X86SimdMinps() { Host<X86SseOp::MinPs>(); }
void X86SimdMinss() { Host<X86SseOp::MinSs>(); }
void X86SimdMinpd() { Host<X86SseOp::MinPd>(); }
void X86SimdMinsd() { Host<X86SseOp::MinSd>(); }
void X86SimdMaxps() { Host<X86SseOp::MaxPs>(); }
void X86SimdMaxss() { Host<X86SseOp::MaxSs>(); }
void X86SimdMaxpd() { Host<X86SseOp::MaxPd>(); }
void X86SimdMaxsd() { Host<X86SseOp::MaxSd>(); }
void X86SimdSqrtps() { Host<X86SseOp::SqrtPs>(); }
void X86SimdSqrtss() { Host<X86SseOp::SqrtSs>(); }
void X86SimdSqrtpd() { Host<X86SseOp::SqrtPd>(); }
void X86SimdSqrtsd() { Host<X86SseOp::SqrtSd>(); }
// A host's RCPPS and RSQRTPS only approximate, so these four use the computations above in place
// of Host.
void X86SimdRcpps() { Estimate<X86ReciprocalSingle, 4>(); }
void X86SimdRcpss() { Estimate<X86ReciprocalSingle, 1>(); }
void X86SimdRsqrtps() { Estimate<X86ReciprocalSqrtSingle, 4>(); }
void X86SimdRsqrtss() { Estimate<X86ReciprocalSqrtSingle, 1>(); }
void X86SimdAddsubps() { Host<X86SseOp::AddsubPs>(); }
void X86SimdAddsubpd() { Host<X86SseOp::AddsubPd>(); }
void X86SimdHaddps() { Host<X86SseOp::HaddPs>(); }
void X86SimdHaddpd() { Host<X86SseOp::HaddPd>(); }
void X86SimdHsubps() { Host<X86SseOp::HsubPs>(); }
void X86SimdHsubpd() { Host<X86SseOp::HsubPd>(); }

namespace {

// The source's width copied first, so that it may be the destination.
template <void (*Op)(u8*, const u8*, u8), u32 Width = 16>
void Sse41() {
    // The copy is zero-filled and takes only Width bytes, so a scalar form does not read past a 4-
    // or 8-byte memory operand.
    u8 source[16] = {};
    std::memcpy(source, Source(), Width);
    Op(Dest(), source, Immediate());
}
// Fits Round, which takes its form as a run-time argument, to the three-parameter signature Sse41
// expects.
template <X86RoundForm Form>
void RoundHelper(u8* d, const u8* s, u8 imm) {
    x86sse41::Round(Form, d, s, imm);
}

}  // namespace

void X86SimdRoundps() { Sse41<RoundHelper<X86RoundForm::kPs>>(); }
void X86SimdRoundpd() { Sse41<RoundHelper<X86RoundForm::kPd>>(); }
void X86SimdRoundss() { Sse41<RoundHelper<X86RoundForm::kSs>, 4>(); }
void X86SimdRoundsd() { Sse41<RoundHelper<X86RoundForm::kSd>, 8>(); }
void X86SimdDpps() { Sse41<x86sse41::DotProductSingle>(); }
void X86SimdDppd() { Sse41<x86sse41::DotProductDouble>(); }

void X86SimdCmpps() { Host<X86SseOp::CmpPs>(); }
void X86SimdCmpss() { Host<X86SseOp::CmpSs>(); }
void X86SimdCmppd() { Host<X86SseOp::CmpPd>(); }
void X86SimdCmpsd() { Host<X86SseOp::CmpSd>(); }
// COMISS and UCOMISS give the same flags; they differ in that COMISS also signals invalid for a
// quiet NaN.
void X86SimdComiss() { CompareIntoFlags(X86SseCompareOp::Comiss); }
void X86SimdUcomiss() { CompareIntoFlags(X86SseCompareOp::Ucomiss); }
void X86SimdComisd() { CompareIntoFlags(X86SseCompareOp::Comisd); }
void X86SimdUcomisd() { CompareIntoFlags(X86SseCompareOp::Ucomisd); }

// CmpSs overwrites its first operand with an all-ones or all-zeros mask, so it works on a copy of
// a, and one byte of the mask decides. For 1.0 and 2.0 with predicate 1 (LT) that byte is 0xFF:
// true.
bool X86CompareSinglePredicate(u8 predicate, const u8* a, const u8* b) {
    u8 lane[16] = {};
    std::memcpy(lane, a, 4);
    X86HostSseOp(X86SseOp::CmpSs, lane, b, predicate);
    return lane[0] != 0;
}

bool X86CompareDoublePredicate(u8 predicate, const u8* a, const u8* b) {
    u8 lane[16] = {};
    std::memcpy(lane, a, 8);
    X86HostSseOp(X86SseOp::CmpSd, lane, b, predicate);
    return lane[0] != 0;
}

void X86SimdCvtdq2ps() { Host<X86SseOp::Cvtdq2ps>(); }
void X86SimdCvtps2dq() { Host<X86SseOp::Cvtps2dq>(); }
void X86SimdCvttps2dq() { Host<X86SseOp::Cvttps2dq>(); }
void X86SimdCvtdq2pd() { Host<X86SseOp::Cvtdq2pd>(); }
void X86SimdCvtpd2dq() { Host<X86SseOp::Cvtpd2dq>(); }
void X86SimdCvttpd2dq() { Host<X86SseOp::Cvttpd2dq>(); }
void X86SimdCvtps2pd() { Host<X86SseOp::Cvtps2pd>(); }
void X86SimdCvtpd2ps() { Host<X86SseOp::Cvtpd2ps>(); }
void X86SimdCvtss2sd() { Host<X86SseOp::Cvtss2sd>(); }
void X86SimdCvtsd2ss() { Host<X86SseOp::Cvtsd2ss>(); }
// The destination is an XMM register, hence Host: the 0xFFFF of HostToMmx would land inside single
// 2.
void X86SimdCvtpi2ps() { Host<X86SseOp::Cvtpi2ps>(); }
void X86SimdCvtpi2pd() { Host<X86SseOp::Cvtpi2pd>(); }
void X86SimdCvtps2pi() { HostToMmx<X86SseOp::Cvtps2pi>(); }
void X86SimdCvttps2pi() { HostToMmx<X86SseOp::Cvttps2pi>(); }
void X86SimdCvtpd2pi() { HostToMmx<X86SseOp::Cvtpd2pi>(); }
void X86SimdCvttpd2pi() { HostToMmx<X86SseOp::Cvttpd2pi>(); }
