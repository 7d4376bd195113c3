// The packed-integer helpers over the computations of simd_int_ops.h; the
// register-class wrappers apply the protocol (the MMX write rule, XMM0 as
// the blend mask, RFLAGS for PTEST).
#include "cpu/interp/simd/simd_helpers_int.h"

#include "cpu/core/state.h"
#include "cpu/interp/simd/simd_int_ops.h"
#include "cpu/system/system.h"

namespace {

using namespace x86simd;

// Binds each packed-integer instruction to a computation template, whose arguments fix the element
// type and mostly the operand width in bytes: 8 for MMX, 16 for XMM. The wrappers fetch
// destination, source and immediate from the global guest state, which the caller fills
// beforehand, run the computation and finish the register as its class requires. Signedness and
// lane width are thus settled by the template arguments alone, and a wrong type there changes
// results without any compile error. Mask extractions, variable blends and PTEST have paths of
// their own, because they write a general register, read XMM0 or change RFLAGS.
u8* Dest() { return static_cast<u8*>(g_x86.X86HelperDest); }
const u8* Source() { return static_cast<const u8*>(g_x86.X86HelperSource); }
u8 Immediate() { return static_cast<u8>(g_x86.X86JumpTarget); }

// An MMX result, then the sign-and-exponent word of its x87 slot all ones.
template <Operation Op>
void OnMmx() {
    u8* d = Dest();
    Op(d, Source(), Immediate());
    d[8] = d[9] = 0xFF;
}
// Bytes 8-9 are element data in an XMM register, so nothing is written after the operation.
template <Operation Op>
void OnXmm() {
    Op(Dest(), Source(), Immediate());
}
// The mask into the whole 64-bit general register.
template <typename T, u32 N>
void MaskToRegister() {
    // One bit per element, taken from its top bit. N counts bytes, not elements: a u32 mask with N
    // 16 has 4 bits. Storing all 8 bytes clears the old upper part of the register, so sixteen
    // bytes of 0x80 leave exactly 0xFFFF.
    const u64 mask = SignMask<T, N>(Source());
    std::memcpy(Dest(), &mask, 8);
}
template <typename T>
void BlendByXmm0() {
    // The mask register is fixed and no immediate takes part. When the destination is XMM0 too,
    // the mask lies in the register being written.
    BlendVariable<T>(Dest(), Source(), X86GetVecRegister(0));
}

}  // namespace

// Wrapping sums have the same bits for signed and unsigned elements, so unsigned types serve both.
// No carry crosses a lane: 0xFF + 0x01 gives 0x00 in a byte.
void X86SimdPaddbMm() { OnMmx<Add<u8, 8>>(); }
void X86SimdPaddbXmm() { OnXmm<Add<u8, 16>>(); }
void X86SimdPaddwMm() { OnMmx<Add<u16, 8>>(); }
void X86SimdPaddwXmm() { OnXmm<Add<u16, 16>>(); }
void X86SimdPadddMm() { OnMmx<Add<u32, 8>>(); }
void X86SimdPadddXmm() { OnXmm<Add<u32, 16>>(); }
void X86SimdPaddqMm() { OnMmx<Add<u64, 8>>(); }
void X86SimdPaddqXmm() { OnXmm<Add<u64, 16>>(); }
void X86SimdPsubbMm() { OnMmx<Subtract<u8, 8>>(); }
void X86SimdPsubbXmm() { OnXmm<Subtract<u8, 16>>(); }
void X86SimdPsubwMm() { OnMmx<Subtract<u16, 8>>(); }
void X86SimdPsubwXmm() { OnXmm<Subtract<u16, 16>>(); }
void X86SimdPsubdMm() { OnMmx<Subtract<u32, 8>>(); }
void X86SimdPsubdXmm() { OnXmm<Subtract<u32, 16>>(); }
void X86SimdPsubqMm() { OnMmx<Subtract<u64, 8>>(); }
void X86SimdPsubqXmm() { OnXmm<Subtract<u64, 16>>(); }
// Here the type sets the clamp. As i8, 0x70 + 0x20 is 144 and becomes 127.
void X86SimdPaddsbMm() { OnMmx<AddSaturate<i8, 8>>(); }
void X86SimdPaddsbXmm() { OnXmm<AddSaturate<i8, 16>>(); }
void X86SimdPaddswMm() { OnMmx<AddSaturate<i16, 8>>(); }
void X86SimdPaddswXmm() { OnXmm<AddSaturate<i16, 16>>(); }
void X86SimdPsubsbMm() { OnMmx<SubtractSaturate<i8, 8>>(); }
void X86SimdPsubsbXmm() { OnXmm<SubtractSaturate<i8, 16>>(); }
void X86SimdPsubswMm() { OnMmx<SubtractSaturate<i16, 8>>(); }
void X86SimdPsubswXmm() { OnXmm<SubtractSaturate<i16, 16>>(); }
// The unsigned clamp: 0xF0 + 0x20 becomes 0xFF, and 0x10 - 0x20 becomes 0.
void X86SimdPaddusbMm() { OnMmx<AddSaturate<u8, 8>>(); }
void X86SimdPaddusbXmm() { OnXmm<AddSaturate<u8, 16>>(); }
void X86SimdPadduswMm() { OnMmx<AddSaturate<u16, 8>>(); }
void X86SimdPadduswXmm() { OnXmm<AddSaturate<u16, 16>>(); }
void X86SimdPsubusbMm() { OnMmx<SubtractSaturate<u8, 8>>(); }
void X86SimdPsubusbXmm() { OnXmm<SubtractSaturate<u8, 16>>(); }
void X86SimdPsubuswMm() { OnMmx<SubtractSaturate<u16, 8>>(); }
void X86SimdPsubuswXmm() { OnXmm<SubtractSaturate<u16, 16>>(); }
// PAVG rounds up, (a + b + 1) >> 1: 1 and 2 give 2. The sum needs one bit more than the element.
void X86SimdPavgbMm() { OnMmx<Average<u8, 8>>(); }
void X86SimdPavgbXmm() { OnXmm<Average<u8, 16>>(); }
void X86SimdPavgwMm() { OnMmx<Average<u16, 8>>(); }
void X86SimdPavgwXmm() { OnXmm<Average<u16, 16>>(); }

void X86SimdPmaxswMm() { OnMmx<Maximum<i16, 8>>(); }
void X86SimdPmaxswXmm() { OnXmm<Maximum<i16, 16>>(); }
void X86SimdPminswMm() { OnMmx<Minimum<i16, 8>>(); }
void X86SimdPminswXmm() { OnXmm<Minimum<i16, 16>>(); }
void X86SimdPmaxubMm() { OnMmx<Maximum<u8, 8>>(); }
void X86SimdPmaxubXmm() { OnXmm<Maximum<u8, 16>>(); }
void X86SimdPminubMm() { OnMmx<Minimum<u8, 8>>(); }
void X86SimdPminubXmm() { OnXmm<Minimum<u8, 16>>(); }
// A match fills the lane with ones and a mismatch with zeros. Equality ignores the sign, so
// unsigned types do.
void X86SimdPcmpeqbMm() { OnMmx<CompareEqual<u8, 8>>(); }
void X86SimdPcmpeqbXmm() { OnXmm<CompareEqual<u8, 16>>(); }
void X86SimdPcmpeqwMm() { OnMmx<CompareEqual<u16, 8>>(); }
void X86SimdPcmpeqwXmm() { OnXmm<CompareEqual<u16, 16>>(); }
void X86SimdPcmpeqdMm() { OnMmx<CompareEqual<u32, 8>>(); }
void X86SimdPcmpeqdXmm() { OnXmm<CompareEqual<u32, 16>>(); }
// The test is destination > source and signed: 0x80 (-128) is not greater than 0x7F.
void X86SimdPcmpgtbMm() { OnMmx<CompareGreater<i8, 8>>(); }
void X86SimdPcmpgtbXmm() { OnXmm<CompareGreater<i8, 16>>(); }
void X86SimdPcmpgtwMm() { OnMmx<CompareGreater<i16, 8>>(); }
void X86SimdPcmpgtwXmm() { OnXmm<CompareGreater<i16, 16>>(); }
void X86SimdPcmpgtdMm() { OnMmx<CompareGreater<i32, 8>>(); }
void X86SimdPcmpgtdXmm() { OnXmm<CompareGreater<i32, 16>>(); }
void X86SimdPandMm() { OnMmx<And<8>>(); }
void X86SimdPandXmm() { OnXmm<And<16>>(); }
// PANDN inverts the destination, not the source: destination 0x0F with source 0xFF gives 0xF0.
// Swapping the operands changes the result.
void X86SimdPandnMm() { OnMmx<AndNot<8>>(); }
void X86SimdPandnXmm() { OnXmm<AndNot<16>>(); }
void X86SimdPorMm() { OnMmx<Or<8>>(); }
void X86SimdPorXmm() { OnXmm<Or<16>>(); }
void X86SimdPxorMm() { OnMmx<Xor<8>>(); }
void X86SimdPxorXmm() { OnXmm<Xor<16>>(); }

void X86SimdPmullwMm() { OnMmx<MultiplyLow<8>>(); }
void X86SimdPmullwXmm() { OnXmm<MultiplyLow<16>>(); }
// The high half depends on the sign, unlike the low half: 0xFFFF times 2 gives 0xFFFF here (-2)
// but 0x0001 in PMULHUW (131070).
void X86SimdPmulhwMm() { OnMmx<MultiplyHigh<8>>(); }
void X86SimdPmulhwXmm() { OnXmm<MultiplyHigh<16>>(); }
void X86SimdPmulhuwMm() { OnMmx<MultiplyHighUnsigned<8>>(); }
void X86SimdPmulhuwXmm() { OnXmm<MultiplyHighUnsigned<16>>(); }
// The product is shifted right by 14, 1 is added, and the sum is shifted by 1 more: 0x4000 times
// 0x4000 gives 0x2000.
void X86SimdPmulhrswMm() { OnMmx<MultiplyHighRoundScale<8>>(); }
void X86SimdPmulhrswXmm() { OnXmm<MultiplyHighRoundScale<16>>(); }
// Adjacent products are added into a dword. The sum wraps in one case only, all four words 0x8000,
// which gives 0x80000000.
void X86SimdPmaddwdMm() { OnMmx<MultiplyAddWords<8>>(); }
void X86SimdPmaddwdXmm() { OnXmm<MultiplyAddWords<16>>(); }
// Destination bytes are unsigned and source bytes signed, so the operands cannot be exchanged.
// Pair sums saturate: 255 * 127 twice is 64770 and becomes 32767.
void X86SimdPmaddubswMm() { OnMmx<MultiplyAddBytes<8>>(); }
void X86SimdPmaddubswXmm() { OnXmm<MultiplyAddBytes<16>>(); }
// Only even dwords are multiplied, each to a full 64-bit product, so the MMX form uses dword 0
// alone.
void X86SimdPmuludqMm() { OnMmx<MultiplyEvenDwords<u32, 8>>(); }
void X86SimdPmuludqXmm() { OnXmm<MultiplyEvenDwords<u32, 16>>(); }
// Each group of eight bytes gives one sum, at most 8 * 255 = 2040, in the low word of its qword;
// the rest of the qword is zero.
void X86SimdPsadbwMm() { OnMmx<SumAbsoluteDifferences<8>>(); }
void X86SimdPsadbwXmm() { OnXmm<SumAbsoluteDifferences<16>>(); }

// PABS takes its input from the source alone. The most negative value has no positive counterpart
// and stays: 0x80 gives 0x80.
void X86SimdPabsbMm() { OnMmx<Absolute<i8, 8>>(); }
void X86SimdPabsbXmm() { OnXmm<Absolute<i8, 16>>(); }
void X86SimdPabswMm() { OnMmx<Absolute<i16, 8>>(); }
void X86SimdPabswXmm() { OnXmm<Absolute<i16, 16>>(); }
void X86SimdPabsdMm() { OnMmx<Absolute<i32, 8>>(); }
void X86SimdPabsdXmm() { OnXmm<Absolute<i32, 16>>(); }
// The source's sign steers the destination: negative negates it, zero clears it, positive keeps
// it.
void X86SimdPsignbMm() { OnMmx<Sign<i8, 8>>(); }
void X86SimdPsignbXmm() { OnXmm<Sign<i8, 16>>(); }
void X86SimdPsignwMm() { OnMmx<Sign<i16, 8>>(); }
void X86SimdPsignwXmm() { OnXmm<Sign<i16, 16>>(); }
void X86SimdPsigndMm() { OnMmx<Sign<i32, 8>>(); }
void X86SimdPsigndXmm() { OnXmm<Sign<i32, 16>>(); }
// Destination words 1 2 3 4 and source words 5 6 7 8 give 3 7 11 15. These sums wrap; the
// saturating forms exist for words only.
void X86SimdPhaddwMm() { OnMmx<HorizontalAdd<i16, 8>>(); }
void X86SimdPhaddwXmm() { OnXmm<HorizontalAdd<i16, 16>>(); }
void X86SimdPhadddMm() { OnMmx<HorizontalAdd<i32, 8>>(); }
void X86SimdPhadddXmm() { OnXmm<HorizontalAdd<i32, 16>>(); }
void X86SimdPhaddswMm() { OnMmx<HorizontalAddSaturate<8>>(); }
void X86SimdPhaddswXmm() { OnXmm<HorizontalAddSaturate<16>>(); }
void X86SimdPhsubwMm() { OnMmx<HorizontalSubtract<i16, 8>>(); }
void X86SimdPhsubwXmm() { OnXmm<HorizontalSubtract<i16, 16>>(); }
void X86SimdPhsubdMm() { OnMmx<HorizontalSubtract<i32, 8>>(); }
void X86SimdPhsubdXmm() { OnXmm<HorizontalSubtract<i32, 16>>(); }
void X86SimdPhsubswMm() { OnMmx<HorizontalSubtractSaturate<8>>(); }
void X86SimdPhsubswXmm() { OnXmm<HorizontalSubtractSaturate<16>>(); }

// One count serves all lanes and is not reduced modulo the width as in the general-register
// shifts: a word shifted by 16 or more becomes 0.
void X86SimdPsllwMm() { OnMmx<ShiftLeft<u16, 8>>(); }
void X86SimdPsllwXmm() { OnXmm<ShiftLeft<u16, 16>>(); }
void X86SimdPslldMm() { OnMmx<ShiftLeft<u32, 8>>(); }
void X86SimdPslldXmm() { OnXmm<ShiftLeft<u32, 16>>(); }
void X86SimdPsllqMm() { OnMmx<ShiftLeft<u64, 8>>(); }
void X86SimdPsllqXmm() { OnXmm<ShiftLeft<u64, 16>>(); }
void X86SimdPsrlwMm() { OnMmx<ShiftRight<u16, 8>>(); }
void X86SimdPsrlwXmm() { OnXmm<ShiftRight<u16, 16>>(); }
void X86SimdPsrldMm() { OnMmx<ShiftRight<u32, 8>>(); }
void X86SimdPsrldXmm() { OnXmm<ShiftRight<u32, 16>>(); }
void X86SimdPsrlqMm() { OnMmx<ShiftRight<u64, 8>>(); }
void X86SimdPsrlqXmm() { OnXmm<ShiftRight<u64, 16>>(); }
// The signed type makes the shift copy the sign bit. A count past the width leaves only sign bits:
// 0x8000 by 20 gives 0xFFFF.
void X86SimdPsrawMm() { OnMmx<ShiftRightArithmetic<i16, 8>>(); }
void X86SimdPsrawXmm() { OnXmm<ShiftRightArithmetic<i16, 16>>(); }
void X86SimdPsradMm() { OnMmx<ShiftRightArithmetic<i32, 8>>(); }
void X86SimdPsradXmm() { OnXmm<ShiftRightArithmetic<i32, 16>>(); }
// The wrappers still pass the pointer from X86HelperSource, but the count of these forms comes
// from the immediate.
void X86SimdPsllwImmMm() { OnMmx<ShiftLeftImmediate<u16, 8>>(); }
void X86SimdPsllwImmXmm() { OnXmm<ShiftLeftImmediate<u16, 16>>(); }
void X86SimdPslldImmMm() { OnMmx<ShiftLeftImmediate<u32, 8>>(); }
void X86SimdPslldImmXmm() { OnXmm<ShiftLeftImmediate<u32, 16>>(); }
void X86SimdPsllqImmMm() { OnMmx<ShiftLeftImmediate<u64, 8>>(); }
void X86SimdPsllqImmXmm() { OnXmm<ShiftLeftImmediate<u64, 16>>(); }
void X86SimdPsrlwImmMm() { OnMmx<ShiftRightImmediate<u16, 8>>(); }
void X86SimdPsrlwImmXmm() { OnXmm<ShiftRightImmediate<u16, 16>>(); }
void X86SimdPsrldImmMm() { OnMmx<ShiftRightImmediate<u32, 8>>(); }
void X86SimdPsrldImmXmm() { OnXmm<ShiftRightImmediate<u32, 16>>(); }
void X86SimdPsrlqImmMm() { OnMmx<ShiftRightImmediate<u64, 8>>(); }
void X86SimdPsrlqImmXmm() { OnXmm<ShiftRightImmediate<u64, 16>>(); }
void X86SimdPsrawImmMm() { OnMmx<ShiftRightArithmeticImmediate<i16, 8>>(); }
void X86SimdPsrawImmXmm() { OnXmm<ShiftRightArithmeticImmediate<i16, 16>>(); }
void X86SimdPsradImmMm() { OnMmx<ShiftRightArithmeticImmediate<i32, 8>>(); }
void X86SimdPsradImmXmm() { OnXmm<ShiftRightArithmeticImmediate<i32, 16>>(); }

// The destination is placed above the source and the pair is shifted right by the immediate in
// bytes. With 4, the MMX form yields source bytes 4-7, then destination bytes 0-3.
void X86SimdPalignrMm() { OnMmx<AlignRight<8>>(); }
void X86SimdPalignrXmm() { OnXmm<AlignRight<16>>(); }
// The source holds the selectors and the destination the data. Bit 7 of a selector gives zero;
// otherwise its low 3 (MMX) or 4 (XMM) bits choose, so 0x0A picks byte 2 or byte 10.
void X86SimdPshufbMm() { OnMmx<ShuffleBytes<8>>(); }
void X86SimdPshufbXmm() { OnXmm<ShuffleBytes<16>>(); }
// Input is read as signed in either form and only the result type sets the clamp: 300 becomes 127
// as i8 and 255 as u8, while -5 becomes 0 as u8. The destination's elements fill the low half, the
// source's the high half.
void X86SimdPacksswbMm() { OnMmx<Pack<i16, i8, 8>>(); }
void X86SimdPacksswbXmm() { OnXmm<Pack<i16, i8, 16>>(); }
void X86SimdPackuswbMm() { OnMmx<Pack<i16, u8, 8>>(); }
void X86SimdPackuswbXmm() { OnXmm<Pack<i16, u8, 16>>(); }
void X86SimdPackssdwMm() { OnMmx<Pack<i32, i16, 8>>(); }
void X86SimdPackssdwXmm() { OnXmm<Pack<i32, i16, 16>>(); }
// The flag chooses the half that is read, false the low and true the high. Elements alternate, the
// destination's first.
void X86SimdPunpcklbwMm() { OnMmx<Unpack<u8, 8, false>>(); }
void X86SimdPunpcklbwXmm() { OnXmm<Unpack<u8, 16, false>>(); }
void X86SimdPunpcklwdMm() { OnMmx<Unpack<u16, 8, false>>(); }
void X86SimdPunpcklwdXmm() { OnXmm<Unpack<u16, 16, false>>(); }
void X86SimdPunpckldqMm() { OnMmx<Unpack<u32, 8, false>>(); }
void X86SimdPunpckldqXmm() { OnXmm<Unpack<u32, 16, false>>(); }
void X86SimdPunpckhbwMm() { OnMmx<Unpack<u8, 8, true>>(); }
void X86SimdPunpckhbwXmm() { OnXmm<Unpack<u8, 16, true>>(); }
void X86SimdPunpckhwdMm() { OnMmx<Unpack<u16, 8, true>>(); }
void X86SimdPunpckhwdXmm() { OnXmm<Unpack<u16, 16, true>>(); }
void X86SimdPunpckhdqMm() { OnMmx<Unpack<u32, 8, true>>(); }
void X86SimdPunpckhdqXmm() { OnXmm<Unpack<u32, 16, true>>(); }

// ---- XMM only

void X86SimdPmaxsbXmm() { OnXmm<Maximum<i8, 16>>(); }
void X86SimdPmaxsdXmm() { OnXmm<Maximum<i32, 16>>(); }
void X86SimdPmaxuwXmm() { OnXmm<Maximum<u16, 16>>(); }
void X86SimdPmaxudXmm() { OnXmm<Maximum<u32, 16>>(); }
void X86SimdPminsbXmm() { OnXmm<Minimum<i8, 16>>(); }
void X86SimdPminsdXmm() { OnXmm<Minimum<i32, 16>>(); }
void X86SimdPminuwXmm() { OnXmm<Minimum<u16, 16>>(); }
void X86SimdPminudXmm() { OnXmm<Minimum<u32, 16>>(); }
void X86SimdPcmpeqqXmm() { OnXmm<CompareEqual<u64, 16>>(); }
void X86SimdPcmpgtqXmm() { OnXmm<CompareGreater<i64, 16>>(); }
void X86SimdPmulldXmm() { OnXmm<MultiplyLowDwords<16>>(); }
// The i32 type is the whole difference from PMULUDQ: 0xFFFFFFFF times 2 is -2 here and 0x1FFFFFFFE
// there.
void X86SimdPmuldqXmm() { OnXmm<MultiplyEvenDwords<i32, 16>>(); }
// Eight word sums, each of four absolute byte differences: a window sliding through the
// destination against one fixed source block.
void X86SimdMpsadbwXmm() { OnXmm<MultipleSumAbsoluteDifferences>(); }
// The smallest unsigned word goes to word 0 and its index to word 1, the lowest index on a tie;
// the remaining words become 0.
void X86SimdPhminposuwXmm() { OnXmm<MinimumPosition>(); }

// The count is in bytes and moves the whole register; above 15 the result is zero.
void X86SimdPslldqXmm() { OnXmm<ShiftBytesLeft>(); }
void X86SimdPsrldqXmm() { OnXmm<ShiftBytesRight>(); }
// Each 2-bit field of the immediate names the source dword for one lane: 0x1B reverses the four.
void X86SimdPshufdXmm() { OnXmm<ShuffleDwords>(); }
void X86SimdPshufhwXmm() { OnXmm<ShuffleHalfWords<true>>(); }
void X86SimdPshuflwXmm() { OnXmm<ShuffleHalfWords<false>>(); }
void X86SimdPackusdwXmm() { OnXmm<Pack<i32, u16, 16>>(); }
void X86SimdPunpcklqdqXmm() { OnXmm<Unpack<u64, 16, false>>(); }
void X86SimdPunpckhqdqXmm() { OnXmm<Unpack<u64, 16, true>>(); }

// The two types also fix how much source is used: i8 to i16 takes 8 bytes, i8 to i64 only 2. The
// signedness of the first decides the fill: 0x80 becomes 0xFF80 here and 0x0080 in PMOVZXBW.
void X86SimdPmovsxbwXmm() { OnXmm<Extend<i8, i16>>(); }
void X86SimdPmovsxbdXmm() { OnXmm<Extend<i8, i32>>(); }
void X86SimdPmovsxbqXmm() { OnXmm<Extend<i8, i64>>(); }
void X86SimdPmovsxwdXmm() { OnXmm<Extend<i16, i32>>(); }
void X86SimdPmovsxwqXmm() { OnXmm<Extend<i16, i64>>(); }
void X86SimdPmovsxdqXmm() { OnXmm<Extend<i32, i64>>(); }
void X86SimdPmovzxbwXmm() { OnXmm<Extend<u8, u16>>(); }
void X86SimdPmovzxbdXmm() { OnXmm<Extend<u8, u32>>(); }
void X86SimdPmovzxbqXmm() { OnXmm<Extend<u8, u64>>(); }
void X86SimdPmovzxwdXmm() { OnXmm<Extend<u16, u32>>(); }
void X86SimdPmovzxwqXmm() { OnXmm<Extend<u16, u64>>(); }
void X86SimdPmovzxdqXmm() { OnXmm<Extend<u32, u64>>(); }

// True repeats the odd dwords (1 1 3 3), false the even ones (0 0 2 2).
void X86SimdMovshdup() { OnXmm<DuplicateDwords<true>>(); }
void X86SimdMovsldup() { OnXmm<DuplicateDwords<false>>(); }
// A set immediate bit takes that lane from the source: 5 replaces singles 0 and 2. Lanes are moved
// as integers, so NaN patterns pass unchanged.
void X86SimdBlendps() { OnXmm<BlendImmediate<u32>>(); }
void X86SimdBlendpd() { OnXmm<BlendImmediate<u64>>(); }
void X86SimdPblendwXmm() { OnXmm<BlendImmediate<u16>>(); }
void X86SimdPshufwMm() { OnMmx<ShuffleWords>(); }

// ---- masks, variable blends, test

void X86SimdPmovmskbMm() { MaskToRegister<u8, 8>(); }
void X86SimdPmovmskbXmm() { MaskToRegister<u8, 16>(); }
void X86SimdMovmskps() { MaskToRegister<u32, 16>(); }
void X86SimdMovmskpd() { MaskToRegister<u64, 16>(); }
// The element type decides which mask bits count, namely the top bit of each dword, qword or byte:
// a mask dword of 0x7FFFFFFF still keeps the destination.
void X86SimdBlendvps() { BlendByXmm0<u32>(); }
void X86SimdBlendvpd() { BlendByXmm0<u64>(); }
void X86SimdPblendvbXmm() { BlendByXmm0<u8>(); }
// ZF reports that source AND destination is zero, CF that source AND NOT destination is zero. The
// old RFLAGS go in because the result replaces the whole register; the destination is only read.
void X86SimdPtestXmm() { g_x86.X86Rflags = TestFlags(Dest(), Source(), g_x86.X86Rflags); }
