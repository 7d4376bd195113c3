// SSE floating-point operations on the host under the guest's MXCSR. This
// module and host_x87 are the only code of the processor that loads MXCSR
// (tools/check-x87.sh).
//
// Each operation runs in one assembly block with (guest MXCSR & 0xFFC0) |
// 0x1F80 loaded (limited to the bits the host takes): the guest's rounding
// control, FTZ and DAZ, every exception masked. Then MXCSR is 0x1F80 again
// and the exception flags the operation raised are ORed into the guest
// MXCSR cell. Nothing between the two loads can call out. Results are the
// host's: IEEE single and double arithmetic with the SSE NaN rules, the
// integer indefinite for conversions out of range. Only SSE2 host
// instructions are used (ADDSUB, HADD and HSUB are built from them).
//
// Operands are pointers to bytes at any alignment. A source is read only
// as wide as the instruction reads it (4 bytes for the scalar singles and
// CVTSS2SD, 8 for the scalar doubles, CVTPS2PD, CVTDQ2PD and the MMX
// sources, else 16). A destination is a 16-byte XMM value, except the MMX
// results (CVTPS2PI, CVTTPS2PI, CVTPD2PI, CVTTPD2PI), which write 8 bytes.
#pragma once

#include "foundation/types.h"

// The MXCSR value an operation runs under: the guest cell's rounding
// control, FTZ and DAZ with every exception masked, limited to the bits the
// host takes. The exception flags an operation raised, ORed into the cell.
u32 X86GuestMxcsrControls();
void X86RecordGuestMxcsrFlags(u32 flags);

enum class X86SseOp : u8 {
    // destination = destination op source, element by element; the scalar
    // forms change element 0 only
    AddSs,
    SubSs,
    MulSs,
    DivSs,
    MinSs,
    MaxSs,
    AddSd,
    SubSd,
    MulSd,
    DivSd,
    MinSd,
    MaxSd,
    AddPs,
    SubPs,
    MulPs,
    DivPs,
    MinPs,
    MaxPs,
    AddPd,
    SubPd,
    MulPd,
    DivPd,
    MinPd,
    MaxPd,
    AddsubPs,
    AddsubPd,
    HaddPs,
    HaddPd,
    HsubPs,
    HsubPd,
    // of the source alone
    SqrtSs,
    SqrtSd,
    SqrtPs,
    SqrtPd,
    // element masks by the predicate imm & 7
    CmpSs,
    CmpSd,
    CmpPs,
    CmpPd,
    // conversions
    Cvtdq2ps,
    Cvtps2dq,
    Cvttps2dq,
    Cvtdq2pd,
    Cvtpd2dq,
    Cvttpd2dq,
    Cvtps2pd,
    Cvtpd2ps,
    Cvtss2sd,
    Cvtsd2ss,
    Cvtpi2ps,  // elements 0 and 1 from two dwords; 2 and 3 kept
    Cvtpi2pd,
    Cvtps2pi,  // 8 bytes out
    Cvttps2pi,
    Cvtpd2pi,
    Cvttpd2pi,
};
void X86HostSseOp(X86SseOp op, u8* destination, const u8* source, u8 imm = 0);

// Scalar conversions to a signed integer of 32 bits (zero-extended) or 64.
enum class X86SseToIntegerOp : u8 {
    Cvtss2si32,
    Cvtss2si64,
    Cvttss2si32,
    Cvttss2si64,
    Cvtsd2si32,
    Cvtsd2si64,
    Cvttsd2si32,
    Cvttsd2si64,
};
u64 X86HostSseToInteger(X86SseToIntegerOp op, const u8* source);

// A signed integer of 32 bits (the low half of value) or 64 into element 0
// of destination.
enum class X86SseFromIntegerOp : u8 {
    Cvtsi2ss32,
    Cvtsi2ss64,
    Cvtsi2sd32,
    Cvtsi2sd64,
};
void X86HostSseFromInteger(X86SseFromIntegerOp op, u8* destination, u64 value);

// COMISS, UCOMISS, COMISD, UCOMISD of element 0 of a with element 0 of b:
// the ZF (0x40), PF (0x04) and CF (0x01) the host leaves.
enum class X86SseCompareOp : u8 { Comiss, Ucomiss, Comisd, Ucomisd };
u32 X86HostSseCompareFlags(X86SseCompareOp op, const u8* a, const u8* b);

// 1 / x and 1 / sqrt(x) of a positive normal single, computed in double
// precision and rounded once to single, MXCSR 0x1F80 before and after; no
// flag reaches the guest.
u32 X86HostReciprocal(u32 single);
u32 X86HostReciprocalSqrt(u32 single);
