// SSE operations under the guest's MXCSR: one assembly block per
// operation, loading the guest controls, computing on the host's own
// instruction, storing the flags and loading 0x1F80 again.
#include "cpu/interp/simd/host_sse.h"

#include <cstring>

#include "cpu/core/state.h"

namespace {

// MXCSR with all six exceptions masked, rounding to nearest, and no flags, FTZ or DAZ. It is an
// object in memory because LDMXCSR takes only a memory operand. The assembly blocks here end by
// loading it, not by restoring what was there before, so guest rounding cannot leak into the C++
// code that runs next.
const u32 kHostMxcsr = 0x1F80;
u32 HostMxcsrMask();

}  // namespace

// 0xFFC0 drops the six sticky flags, so that what STMXCSR reads afterwards belongs to the one
// operation. 0x1F80 masks every exception, so a guest that unmasked one gets a flag here and not a
// trap on the host. Rounding, FTZ and DAZ pass through as far as the host has them: guest 0x6021
// becomes 0x6000, then 0x7F80, still rounding toward zero.
u32 X86GuestMxcsrControls() { return ((*X86GetMxcsrCell() & 0xFFC0) | 0x1F80) & HostMxcsrMask(); }
// The flags are sticky, so they are ORed in and never cleared here. 0x3F keeps the control bits of
// the stored MXCSR, which include the forced masks, out of the guest's cell.
void X86RecordGuestMxcsrFlags(u32 flags) { *X86GetMxcsrCell() |= flags & 0x3F; }

namespace {

// The MXCSR bits this host takes (FXSAVE's MXCSR_MASK; 0 there means
// 0xFFBF, a unit without DAZ): a guest bit beyond them must never reach
// LDMXCSR, which would fault on the host.
u32 HostMxcsrMask() {
    // A function-local static: FXSAVE runs once, at the first call, and the initialisation is
    // thread-safe.
    static const u32 mask = [] {
        // FXSAVE writes 512 bytes and faults unless the area is aligned to 16.
        alignas(16) u8 area[512] = {};
        asm volatile("fxsave %0" : "=m"(area));
        u32 m;
        std::memcpy(&m, area + 28, 4);
        return m != 0 ? m : 0xFFBFu;
    }();
    return mask;
}

u32 GuestControls() { return X86GuestMxcsrControls(); }
void Record(u32 flags) { X86RecordGuestMxcsrFlags(flags); }

// The block around text, which reads (%[s]) and reads and writes (%[d])
// through xmm0 and xmm1.
#define ZAN_GUEST_BLOCK(text)                                                                    \
    asm volatile("ldmxcsr %[guest]\n\t" text "\n\tstmxcsr %[flags]\n\tldmxcsr %[host]"          \
                 : [flags] "=m"(flags)                                                           \
                 : [guest] "m"(guest), [host] "m"(kHostMxcsr), [d] "r"(destination), [s] "r"(source) \
                 : "xmm0", "xmm1", "memory")

// Source loads by width.
#define ZAN_LOAD_D "movdqu (%[d]), %%xmm0\n\t"
// Reads 4 bytes and no more, so a scalar operand needs nothing valid behind it; the rest of xmm1
// becomes zero.
#define ZAN_SRC4 "movd (%[s]), %%xmm1\n\t"
#define ZAN_SRC8 "movq (%[s]), %%xmm1\n\t"
// The unaligned load lets source be any address; as a direct memory operand of a packed SSE
// instruction it would have to be aligned to 16.
#define ZAN_SRC16 "movdqu (%[s]), %%xmm1\n\t"
// All 16 bytes go back. Scalar instructions change only the low element of xmm0, so the upper
// bytes loaded from the destination return unchanged.
#define ZAN_STORE_D "\n\tmovdqu %%xmm0, (%[d])"
// insn xmm1, xmm0 on the destination and a source of the width.
#define ZAN_OP4(insn) ZAN_GUEST_BLOCK(ZAN_LOAD_D ZAN_SRC4 insn " %%xmm1, %%xmm0" ZAN_STORE_D)
#define ZAN_OP8(insn) ZAN_GUEST_BLOCK(ZAN_LOAD_D ZAN_SRC8 insn " %%xmm1, %%xmm0" ZAN_STORE_D)
#define ZAN_OP16(insn) ZAN_GUEST_BLOCK(ZAN_LOAD_D ZAN_SRC16 insn " %%xmm1, %%xmm0" ZAN_STORE_D)
// The eight predicates of a compare form.
#define ZAN_CMP(width, insn)                              \
    switch (imm & 7) {                                    \
    case 0: width(insn " $0,"); break;                    \
    case 1: width(insn " $1,"); break;                    \
    case 2: width(insn " $2,"); break;                    \
    case 3: width(insn " $3,"); break;                    \
    case 4: width(insn " $4,"); break;                    \
    case 5: width(insn " $5,"); break;                    \
    case 6: width(insn " $6,"); break;                    \
    default: width(insn " $7,"); break;                   \
    }

// ADDSUB, HADD and HSUB on SSE2: the elements arranged into two
// registers x and y, then one packed add or subtract x op y. a - b is a +
// (-b), a NaN b excepted, whose sign stays.
void Sse3(X86SseOp op, u8* destination, const u8* source) {
    // Work is done on copies and the destination is written last, so source and destination may be
    // the same register.
    u8 x[16], y[16];
    const bool single = op == X86SseOp::AddsubPs || op == X86SseOp::HaddPs || op == X86SseOp::HsubPs;
    // half is the number of pairs in one operand: 2 for singles, 1 for doubles.
    const u32 size = single ? 4 : 8, half = 8 / size;
    if (op == X86SseOp::AddsubPs || op == X86SseOp::AddsubPd) {
        std::memcpy(x, destination, 16);
        std::memcpy(y, source, 16);
        for (u32 lane = 0; lane < 16 / size; lane += 2) {
            // The top byte of the little-endian element, which holds its sign: for singles, lane 2
            // gives byte 2 * 4 + 4 - 1 = 11.
            u8* sign = y + lane * size + size - 1;
            u64 bits = 0;
            std::memcpy(&bits, y + lane * size, size);
            const u64 magnitude = single ? bits & 0x7FFFFFFF : bits & 0x7FFFFFFFFFFFFFFF;
            // A magnitude above infinity's pattern is a NaN. Infinity itself is not above it and
            // gets its sign flipped like any number.
            const bool nan = single ? magnitude > 0x7F800000 : magnitude > 0x7FF0000000000000;
            if (!nan) *sign ^= 0x80;
        }
        // One packed operation computes all lanes, and the nested call loads the guest controls
        // and records the flags.
        X86HostSseOp(single ? X86SseOp::AddPs : X86SseOp::AddPd, x, y);
    } else {
        // Lower elements of the pairs into x, upper ones into y: the
        // destination's pairs, then the source's.
        for (u32 pair = 0; pair < 2 * half; ++pair) {
            // With singles, pairs 0 and 1 come from destination bytes 0 and 8, pairs 2 and 3 from
            // source bytes 0 and 8. With doubles, pair 0 is the whole destination and pair 1 the
            // whole source.
            const u8* from = pair < half ? destination + 2 * pair * size : source + 2 * (pair - half) * size;
            std::memcpy(x + pair * size, from, size);
            std::memcpy(y + pair * size, from + size, size);
        }
        const bool add = op == X86SseOp::HaddPs || op == X86SseOp::HaddPd;
        // The order matters for the subtraction, which is lower minus upper. Destination {1,2,3,4}
        // and source {5,6,7,8} give x {1,3,5,7} and y {2,4,6,8}: HaddPs yields {3,7,11,15}, HsubPs
        // -1 in each lane.
        X86HostSseOp(single ? (add ? X86SseOp::AddPs : X86SseOp::SubPs) : (add ? X86SseOp::AddPd : X86SseOp::SubPd), x,
                     y);
    }
    std::memcpy(destination, x, 16);
}

}  // namespace

// Each case expands to one block that leaves its MXCSR in flags, merged into the guest's at the
// end. The result is stored even if the guest has the raised exception unmasked, so a caller that
// must withhold it has to keep the old destination. Apart from the forms ending in pi, the
// destination must have 16 accessible bytes.
void X86HostSseOp(X86SseOp op, u8* destination, const u8* source, u8 imm) {
    const u32 guest = GuestControls();
    u32 flags = 0;
    switch (op) {
    case X86SseOp::AddSs: ZAN_OP4("addss"); break;
    case X86SseOp::SubSs: ZAN_OP4("subss"); break;
    case X86SseOp::MulSs: ZAN_OP4("mulss"); break;
    case X86SseOp::DivSs: ZAN_OP4("divss"); break;
    case X86SseOp::MinSs: ZAN_OP4("minss"); break;
    case X86SseOp::MaxSs: ZAN_OP4("maxss"); break;
    case X86SseOp::AddSd: ZAN_OP8("addsd"); break;
    case X86SseOp::SubSd: ZAN_OP8("subsd"); break;
    case X86SseOp::MulSd: ZAN_OP8("mulsd"); break;
    case X86SseOp::DivSd: ZAN_OP8("divsd"); break;
    case X86SseOp::MinSd: ZAN_OP8("minsd"); break;
    case X86SseOp::MaxSd: ZAN_OP8("maxsd"); break;
    case X86SseOp::AddPs: ZAN_OP16("addps"); break;
    case X86SseOp::SubPs: ZAN_OP16("subps"); break;
    case X86SseOp::MulPs: ZAN_OP16("mulps"); break;
    case X86SseOp::DivPs: ZAN_OP16("divps"); break;
    case X86SseOp::MinPs: ZAN_OP16("minps"); break;
    case X86SseOp::MaxPs: ZAN_OP16("maxps"); break;
    case X86SseOp::AddPd: ZAN_OP16("addpd"); break;
    case X86SseOp::SubPd: ZAN_OP16("subpd"); break;
    case X86SseOp::MulPd: ZAN_OP16("mulpd"); break;
    case X86SseOp::DivPd: ZAN_OP16("divpd"); break;
    case X86SseOp::MinPd: ZAN_OP16("minpd"); break;
    case X86SseOp::MaxPd: ZAN_OP16("maxpd"); break;
    case X86SseOp::AddsubPs:
    case X86SseOp::AddsubPd:
    case X86SseOp::HaddPs:
    case X86SseOp::HaddPd:
    case X86SseOp::HsubPs:
    // Returns at once because the nested call has already recorded the flags; flags is still 0
    // here.
    case X86SseOp::HsubPd: Sse3(op, destination, source); return;
    case X86SseOp::SqrtSs: ZAN_OP4("sqrtss"); break;
    case X86SseOp::SqrtSd: ZAN_OP8("sqrtsd"); break;
    case X86SseOp::SqrtPs: ZAN_OP16("sqrtps"); break;
    case X86SseOp::SqrtPd: ZAN_OP16("sqrtpd"); break;
    // The predicate is an immediate in the instruction's encoding, so each value needs its own
    // block. Only the low three bits of imm count: 0x0A selects predicate 2, less or equal.
    case X86SseOp::CmpSs: ZAN_CMP(ZAN_OP4, "cmpss"); break;
    case X86SseOp::CmpSd: ZAN_CMP(ZAN_OP8, "cmpsd"); break;
    case X86SseOp::CmpPs: ZAN_CMP(ZAN_OP16, "cmpps"); break;
    case X86SseOp::CmpPd: ZAN_CMP(ZAN_OP16, "cmppd"); break;
    case X86SseOp::Cvtdq2ps: ZAN_OP16("cvtdq2ps"); break;
    case X86SseOp::Cvtps2dq: ZAN_OP16("cvtps2dq"); break;
    case X86SseOp::Cvttps2dq: ZAN_OP16("cvttps2dq"); break;
    // Two dwords, 8 bytes, widen to two doubles that fill the whole destination.
    case X86SseOp::Cvtdq2pd: ZAN_OP8("cvtdq2pd"); break;
    // Two doubles become two dwords in the low 8 bytes; the instruction clears the upper 8.
    case X86SseOp::Cvtpd2dq: ZAN_OP16("cvtpd2dq"); break;
    case X86SseOp::Cvttpd2dq: ZAN_OP16("cvttpd2dq"); break;
    case X86SseOp::Cvtps2pd: ZAN_OP8("cvtps2pd"); break;
    case X86SseOp::Cvtpd2ps: ZAN_OP16("cvtpd2ps"); break;
    case X86SseOp::Cvtss2sd: ZAN_OP4("cvtss2sd"); break;
    case X86SseOp::Cvtsd2ss: ZAN_OP8("cvtsd2ss"); break;
    case X86SseOp::Cvtpi2ps:
        // Done in XMM registers, so the host's MMX and x87 state stays untouched. The load zeroes
        // the upper two lanes, which convert exactly and raise no flag; MOVSD between registers
        // then replaces only the low 8 bytes of the destination.
        ZAN_GUEST_BLOCK(ZAN_LOAD_D ZAN_SRC8 "cvtdq2ps %%xmm1, %%xmm1\n\tmovsd %%xmm1, %%xmm0" ZAN_STORE_D);
        break;
    case X86SseOp::Cvtpi2pd: ZAN_OP8("cvtdq2pd"); break;
    // This and the next three forms write just 8 bytes and do not load the destination first, so
    // an 8-byte slot is enough. The zeroed upper lanes of the 8-byte source add no flags.
    case X86SseOp::Cvtps2pi: ZAN_GUEST_BLOCK(ZAN_SRC8 "cvtps2dq %%xmm1, %%xmm0\n\tmovq %%xmm0, (%[d])"); break;
    case X86SseOp::Cvttps2pi: ZAN_GUEST_BLOCK(ZAN_SRC8 "cvttps2dq %%xmm1, %%xmm0\n\tmovq %%xmm0, (%[d])"); break;
    case X86SseOp::Cvtpd2pi: ZAN_GUEST_BLOCK(ZAN_SRC16 "cvtpd2dq %%xmm1, %%xmm0\n\tmovq %%xmm0, (%[d])"); break;
    case X86SseOp::Cvttpd2pi: ZAN_GUEST_BLOCK(ZAN_SRC16 "cvttpd2dq %%xmm1, %%xmm0\n\tmovq %%xmm0, (%[d])"); break;
    }
    Record(flags);
}

#undef ZAN_CMP
#undef ZAN_OP16
#undef ZAN_OP8
#undef ZAN_OP4
#undef ZAN_STORE_D
#undef ZAN_SRC16
#undef ZAN_SRC8
#undef ZAN_SRC4
#undef ZAN_LOAD_D
#undef ZAN_GUEST_BLOCK

// The block around text, which reads (%[s]) and leaves its result in
// %[r].
#define ZAN_TO_INTEGER(text)                                                                 \
    asm volatile("ldmxcsr %[guest]\n\t" text "\n\tstmxcsr %[flags]\n\tldmxcsr %[host]"      \
                 : [flags] "=m"(flags), [r] "=r"(result)                                     \
                 : [guest] "m"(guest), [host] "m"(kHostMxcsr), [s] "r"(source)               \
                 : "memory")

// The 32-bit forms write a 32-bit register, which clears the upper half: -1 returns as
// 0x00000000FFFFFFFF. The cvtt forms truncate; the others round as the guest's MXCSR says, 2.5 to
// 2 under nearest and to 3 under upward rounding. A NaN or an out-of-range value gives 0x80000000,
// or 0x8000000000000000 in the 64-bit forms, with the invalid flag.
u64 X86HostSseToInteger(X86SseToIntegerOp op, const u8* source) {
    const u32 guest = GuestControls();
    u32 flags = 0;
    u64 result = 0;
    switch (op) {
    case X86SseToIntegerOp::Cvtss2si32: ZAN_TO_INTEGER("cvtss2si (%[s]), %k[r]"); break;
    case X86SseToIntegerOp::Cvtss2si64: ZAN_TO_INTEGER("cvtss2si (%[s]), %q[r]"); break;
    case X86SseToIntegerOp::Cvttss2si32: ZAN_TO_INTEGER("cvttss2si (%[s]), %k[r]"); break;
    case X86SseToIntegerOp::Cvttss2si64: ZAN_TO_INTEGER("cvttss2si (%[s]), %q[r]"); break;
    case X86SseToIntegerOp::Cvtsd2si32: ZAN_TO_INTEGER("cvtsd2si (%[s]), %k[r]"); break;
    case X86SseToIntegerOp::Cvtsd2si64: ZAN_TO_INTEGER("cvtsd2si (%[s]), %q[r]"); break;
    case X86SseToIntegerOp::Cvttsd2si32: ZAN_TO_INTEGER("cvttsd2si (%[s]), %k[r]"); break;
    case X86SseToIntegerOp::Cvttsd2si64: ZAN_TO_INTEGER("cvttsd2si (%[s]), %q[r]"); break;
    }
    Record(flags);
    return result;
}

#undef ZAN_TO_INTEGER

// The conversion replaces only the low element, so the destination is loaded first and its other
// bytes are stored back as they were.
#define ZAN_FROM_INTEGER(insn)                                                                          \
    asm volatile("ldmxcsr %[guest]\n\tmovdqu (%[d]), %%xmm0\n\t" insn                                    \
                 ", %%xmm0\n\tmovdqu %%xmm0, (%[d])\n\tstmxcsr %[flags]\n\tldmxcsr %[host]"              \
                 : [flags] "=m"(flags)                                                                   \
                 : [guest] "m"(guest), [host] "m"(kHostMxcsr), [d] "r"(destination), [v] "r"(value)      \
                 : "xmm0", "memory")

// The 32-bit forms take the low half of value as signed and ignore the rest: 0xFFFFFFFF converts
// to -1.0 there, but to 4294967295.0 in Cvtsi2sd64.
void X86HostSseFromInteger(X86SseFromIntegerOp op, u8* destination, u64 value) {
    const u32 guest = GuestControls();
    u32 flags = 0;
    switch (op) {
    case X86SseFromIntegerOp::Cvtsi2ss32: ZAN_FROM_INTEGER("cvtsi2ssl %k[v]"); break;
    case X86SseFromIntegerOp::Cvtsi2ss64: ZAN_FROM_INTEGER("cvtsi2ssq %q[v]"); break;
    case X86SseFromIntegerOp::Cvtsi2sd32: ZAN_FROM_INTEGER("cvtsi2sdl %k[v]"); break;
    case X86SseFromIntegerOp::Cvtsi2sd64: ZAN_FROM_INTEGER("cvtsi2sdq %q[v]"); break;
    }
    Record(flags);
}

#undef ZAN_FROM_INTEGER

// In AT&T order the insn compares xmm0, which is a, with xmm1, which is b. The conditions are
// saved by SETcc straight after it, and the MXCSR is stored before the host's value replaces it.
#define ZAN_COMPARE(load, insn)                                                                        \
    asm volatile("ldmxcsr %[guest]\n\t" load " (%[a]), %%xmm0\n\t" load " (%[b]), %%xmm1\n\t" insn    \
                 " %%xmm1, %%xmm0\n\tsetz %[z]\n\tsetp %[p]\n\tsetc %[c]\n\t"                          \
                 "stmxcsr %[flags]\n\tldmxcsr %[host]"                                                 \
                 : [flags] "=m"(flags), [z] "=q"(z), [p] "=q"(p), [c] "=q"(c)                          \
                 : [guest] "m"(guest), [host] "m"(kHostMxcsr), [a] "r"(a), [b] "r"(b)                  \
                 : "xmm0", "xmm1", "cc", "memory")

// The ucomi forms raise invalid only for a signalling NaN, the comi forms for a quiet one too, so
// the two differ in the recorded flags and not in the returned value.
u32 X86HostSseCompareFlags(X86SseCompareOp op, const u8* a, const u8* b) {
    const u32 guest = GuestControls();
    u32 flags = 0;
    u8 z = 0, p = 0, c = 0;
    switch (op) {
    case X86SseCompareOp::Comiss: ZAN_COMPARE("movd", "comiss"); break;
    case X86SseCompareOp::Ucomiss: ZAN_COMPARE("movd", "ucomiss"); break;
    case X86SseCompareOp::Comisd: ZAN_COMPARE("movq", "comisd"); break;
    case X86SseCompareOp::Ucomisd: ZAN_COMPARE("movq", "ucomisd"); break;
    }
    Record(flags);
    // The bits sit where EFLAGS has ZF, PF and CF: 0x01 for a below b, 0x40 for equal, 0 for
    // above, 0x45 when either is a NaN.
    return (z ? 0x40u : 0) | (p ? 0x04u : 0) | (c ? 0x01u : 0);
}

#undef ZAN_COMPARE

namespace {

// 1 / x, or 1 / sqrt(x), of the single x widened to double, rounded once
// to single; MXCSR 0x1F80 loaded again after, so the host's flags go.
u32 Reciprocal(u32 single, bool root) {
    u32 result = 0;
    // The bit pattern of the double 1.0.
    const u64 one = 0x3FF0000000000000;
    if (root) {
        // For 4.0 (0x40800000) the root is 2 and the result 0.5 (0x3F000000). A negative number
        // gives a NaN, but -0 gives minus infinity, since its root is -0.
        asm volatile(
            "movd %[x], %%xmm0\n\tcvtss2sd %%xmm0, %%xmm0\n\tsqrtsd %%xmm0, %%xmm0\n\t"
            "movq %[one], %%xmm1\n\tdivsd %%xmm0, %%xmm1\n\tcvtsd2ss %%xmm1, %%xmm1\n\tmovd %%xmm1, %[r]\n\t"
            "ldmxcsr %[host]"
            : [r] "=r"(result)
            : [x] "r"(single), [one] "r"(one), [host] "m"(kHostMxcsr)
            : "xmm0", "xmm1", "memory");
    } else {
        // 4.0 gives 0.25 (0x3E800000) and zero gives infinity of its sign. The smallest subnormal,
        // 2^-149, inverts to 2^149 in double, which overflows to infinity in the narrowing.
        asm volatile(
            "movd %[x], %%xmm0\n\tcvtss2sd %%xmm0, %%xmm0\n\t"
            "movq %[one], %%xmm1\n\tdivsd %%xmm0, %%xmm1\n\tcvtsd2ss %%xmm1, %%xmm1\n\tmovd %%xmm1, %[r]\n\t"
            "ldmxcsr %[host]"
            : [r] "=r"(result)
            : [x] "r"(single), [one] "r"(one), [host] "m"(kHostMxcsr)
            : "xmm0", "xmm1", "memory");
    }
    return result;
}

}  // namespace

// Neither reciprocal reads the guest's MXCSR or records flags in it, so the result does not depend
// on guest rounding, FTZ or DAZ.
u32 X86HostReciprocal(u32 single) { return Reciprocal(single, false); }
u32 X86HostReciprocalSqrt(u32 single) { return Reciprocal(single, true); }
