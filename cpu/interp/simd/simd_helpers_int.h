// The packed-integer helpers: one routine per instruction and register
// class, called by translated code and by the interpreter alike.
//
// Protocol: the destination's address in X86HelperDest, the source's in
// X86HelperSource (a register slot, or a buffer holding a memory operand),
// an immediate in the low byte of X86JumpTarget; no arguments, no result,
// no cycles, no faults. An MMX operand is the register's 10-byte x87 slot:
// the helper writes bytes 0-7 and then 0xFFFF into bytes 8-9. An XMM
// operand is the first 16 bytes of its slot; nothing above them changes.
// The mask extractions write a general register's whole 64-bit slot; the
// variable blends take their mask from XMM0 and PTEST writes RFLAGS.
//
// Names: X86Simd, the mnemonic with its first letter upper-case, then Mm
// or Xmm for the register class; Imm before the class for the shifts by
// an immediate.
#pragma once

using X86SimdHelper = void (*)();

// ---- add, subtract, saturate, average
void X86SimdPaddbMm();
void X86SimdPaddbXmm();
void X86SimdPaddwMm();
void X86SimdPaddwXmm();
void X86SimdPadddMm();
void X86SimdPadddXmm();
void X86SimdPaddqMm();
void X86SimdPaddqXmm();
void X86SimdPsubbMm();
void X86SimdPsubbXmm();
void X86SimdPsubwMm();
void X86SimdPsubwXmm();
void X86SimdPsubdMm();
void X86SimdPsubdXmm();
void X86SimdPsubqMm();
void X86SimdPsubqXmm();
void X86SimdPaddsbMm();
void X86SimdPaddsbXmm();
void X86SimdPaddswMm();
void X86SimdPaddswXmm();
void X86SimdPsubsbMm();
void X86SimdPsubsbXmm();
void X86SimdPsubswMm();
void X86SimdPsubswXmm();
void X86SimdPaddusbMm();
void X86SimdPaddusbXmm();
void X86SimdPadduswMm();
void X86SimdPadduswXmm();
void X86SimdPsubusbMm();
void X86SimdPsubusbXmm();
void X86SimdPsubuswMm();
void X86SimdPsubuswXmm();
void X86SimdPavgbMm();
void X86SimdPavgbXmm();
void X86SimdPavgwMm();
void X86SimdPavgwXmm();

// ---- minimum and maximum, compares, logic
void X86SimdPmaxswMm();
void X86SimdPmaxswXmm();
void X86SimdPminswMm();
void X86SimdPminswXmm();
void X86SimdPmaxubMm();
void X86SimdPmaxubXmm();
void X86SimdPminubMm();
void X86SimdPminubXmm();
void X86SimdPmaxsbXmm();
void X86SimdPmaxsdXmm();
void X86SimdPmaxuwXmm();
void X86SimdPmaxudXmm();
void X86SimdPminsbXmm();
void X86SimdPminsdXmm();
void X86SimdPminuwXmm();
void X86SimdPminudXmm();
void X86SimdPcmpeqbMm();
void X86SimdPcmpeqbXmm();
void X86SimdPcmpeqwMm();
void X86SimdPcmpeqwXmm();
void X86SimdPcmpeqdMm();
void X86SimdPcmpeqdXmm();
void X86SimdPcmpeqqXmm();
void X86SimdPcmpgtbMm();
void X86SimdPcmpgtbXmm();
void X86SimdPcmpgtwMm();
void X86SimdPcmpgtwXmm();
void X86SimdPcmpgtdMm();
void X86SimdPcmpgtdXmm();
void X86SimdPcmpgtqXmm();
void X86SimdPandMm();
void X86SimdPandXmm();
void X86SimdPandnMm();
void X86SimdPandnXmm();
void X86SimdPorMm();
void X86SimdPorXmm();
void X86SimdPxorMm();
void X86SimdPxorXmm();

// ---- multiplies and sums
void X86SimdPmullwMm();
void X86SimdPmullwXmm();
void X86SimdPmulhwMm();
void X86SimdPmulhwXmm();
void X86SimdPmulhuwMm();
void X86SimdPmulhuwXmm();
void X86SimdPmulhrswMm();
void X86SimdPmulhrswXmm();
void X86SimdPmaddwdMm();
void X86SimdPmaddwdXmm();
void X86SimdPmaddubswMm();
void X86SimdPmaddubswXmm();
void X86SimdPmuludqMm();
void X86SimdPmuludqXmm();
void X86SimdPmulldXmm();
void X86SimdPmuldqXmm();
void X86SimdPsadbwMm();
void X86SimdPsadbwXmm();
// Immediate: bit 2 the destination block, bits 0-1 the source block.
void X86SimdMpsadbwXmm();

// ---- absolute value, sign, horizontal, minimum position (SSSE3, SSE4.1)
void X86SimdPabsbMm();
void X86SimdPabsbXmm();
void X86SimdPabswMm();
void X86SimdPabswXmm();
void X86SimdPabsdMm();
void X86SimdPabsdXmm();
void X86SimdPsignbMm();
void X86SimdPsignbXmm();
void X86SimdPsignwMm();
void X86SimdPsignwXmm();
void X86SimdPsigndMm();
void X86SimdPsigndXmm();
void X86SimdPhaddwMm();
void X86SimdPhaddwXmm();
void X86SimdPhadddMm();
void X86SimdPhadddXmm();
void X86SimdPhaddswMm();
void X86SimdPhaddswXmm();
void X86SimdPhsubwMm();
void X86SimdPhsubwXmm();
void X86SimdPhsubdMm();
void X86SimdPhsubdXmm();
void X86SimdPhsubswMm();
void X86SimdPhsubswXmm();
void X86SimdPhminposuwXmm();

// ---- shifts by the source's low 64 bits
void X86SimdPsllwMm();
void X86SimdPsllwXmm();
void X86SimdPslldMm();
void X86SimdPslldXmm();
void X86SimdPsllqMm();
void X86SimdPsllqXmm();
void X86SimdPsrlwMm();
void X86SimdPsrlwXmm();
void X86SimdPsrldMm();
void X86SimdPsrldXmm();
void X86SimdPsrlqMm();
void X86SimdPsrlqXmm();
void X86SimdPsrawMm();
void X86SimdPsrawXmm();
void X86SimdPsradMm();
void X86SimdPsradXmm();

// ---- shifts by the immediate byte (any count; no source)
void X86SimdPsllwImmMm();
void X86SimdPsllwImmXmm();
void X86SimdPslldImmMm();
void X86SimdPslldImmXmm();
void X86SimdPsllqImmMm();
void X86SimdPsllqImmXmm();
void X86SimdPsrlwImmMm();
void X86SimdPsrlwImmXmm();
void X86SimdPsrldImmMm();
void X86SimdPsrldImmXmm();
void X86SimdPsrlqImmMm();
void X86SimdPsrlqImmXmm();
void X86SimdPsrawImmMm();
void X86SimdPsrawImmXmm();
void X86SimdPsradImmMm();
void X86SimdPsradImmXmm();
void X86SimdPslldqXmm();
void X86SimdPsrldqXmm();

// ---- byte alignment and shuffles
void X86SimdPalignrMm();
void X86SimdPalignrXmm();
void X86SimdPshufbMm();
void X86SimdPshufbXmm();
void X86SimdPshufwMm();
void X86SimdPshufdXmm();
void X86SimdPshufhwXmm();
void X86SimdPshuflwXmm();

// ---- packs and unpacks
void X86SimdPacksswbMm();
void X86SimdPacksswbXmm();
void X86SimdPackuswbMm();
void X86SimdPackuswbXmm();
void X86SimdPackssdwMm();
void X86SimdPackssdwXmm();
void X86SimdPackusdwXmm();
void X86SimdPunpcklbwMm();
void X86SimdPunpcklbwXmm();
void X86SimdPunpcklwdMm();
void X86SimdPunpcklwdXmm();
void X86SimdPunpckldqMm();
void X86SimdPunpckldqXmm();
void X86SimdPunpcklqdqXmm();
void X86SimdPunpckhbwMm();
void X86SimdPunpckhbwXmm();
void X86SimdPunpckhwdMm();
void X86SimdPunpckhwdXmm();
void X86SimdPunpckhdqMm();
void X86SimdPunpckhdqXmm();
void X86SimdPunpckhqdqXmm();

// ---- sign and zero extension (SSE4.1): the source's low 8, 4 or 2 bytes
void X86SimdPmovsxbwXmm();
void X86SimdPmovsxbdXmm();
void X86SimdPmovsxbqXmm();
void X86SimdPmovsxwdXmm();
void X86SimdPmovsxwqXmm();
void X86SimdPmovsxdqXmm();
void X86SimdPmovzxbwXmm();
void X86SimdPmovzxbdXmm();
void X86SimdPmovzxbqXmm();
void X86SimdPmovzxwdXmm();
void X86SimdPmovzxwqXmm();
void X86SimdPmovzxdqXmm();

// ---- masks into a general register, duplicating moves
void X86SimdPmovmskbMm();
void X86SimdPmovmskbXmm();
void X86SimdMovmskps();
void X86SimdMovmskpd();
void X86SimdMovshdup();
void X86SimdMovsldup();

// ---- blends and test
void X86SimdBlendps();
void X86SimdBlendpd();
void X86SimdPblendwXmm();
void X86SimdBlendvps();
void X86SimdBlendvpd();
void X86SimdPblendvbXmm();
void X86SimdPtestXmm();
