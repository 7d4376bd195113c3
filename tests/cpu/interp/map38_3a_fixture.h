// Instructions of the three-byte maps on the guest machine, with the host's
// own instructions as the oracle: the fixture loads one instruction and
// runs it again for every operand, and the host tables hold one function
// per immediate byte.
#pragma once

#include <array>
#include <utility>

#include "simd_fixture.h"

namespace map38test {

using namespace simdtest;

// CPUID.1:ECX bits of the forms here.
inline constexpr u32 kPclmulBit = 1u << 1, kVmxBit = 1u << 5, kSsse3Bit = 1u << 9, kSse41Bit = 1u << 19,
                     kSse42Bit = 1u << 20, kMovbeBit = 1u << 22;
// The VMX bit is left out, so tests that expect INVEPT, INVVPID or VMXON to be reported set
// kVmxBit themselves after entering.
inline constexpr u32 kAllFeatures = kPclmulBit | kSsse3Bit | kSse41Bit | kSse42Bit | kMovbeBit;

// Prefixes, 0F 38 or 0F 3A, the opcode, then the rest.
inline Bytes Map38(std::initializer_list<u8> prefixes, u8 opcode, std::initializer_list<u8> rest) {
    // Map38({0x66}, 0x2A, {0x53, 0x08}) gives 66 0F 38 2A 53 08. Prefixes keep the order given,
    // which matters to tests that combine F0, 66, F2 and F3.
    Bytes b(prefixes);
    b.insert(b.end(), {0x0F, 0x38, opcode});
    b.insert(b.end(), rest);
    return b;
}
// The immediate is the caller's job: it goes last in rest, after ModRM and any displacement, and
// nothing is added if it is left out.
inline Bytes Map3A(std::initializer_list<u8> prefixes, u8 opcode, std::initializer_list<u8> rest) {
    Bytes b(prefixes);
    b.insert(b.end(), {0x0F, 0x3A, opcode});
    b.insert(b.end(), rest);
    return b;
}

// A test enters a mode, calls Load once, then sets operands and calls Again as often as it likes,
// reading the outcome through Completed or Pending. Only the instruction pointer, exception state
// and cycle budget are renewed between runs; registers, flags, control registers and memory carry
// over, so a test must reset any operand the last run changed.
class ThreeByteTest : public SimdTest {
protected:
    // The entry state with every feature of the maps reported.
    void EnterWithFeatures(Mode mode) {
        Enter(mode);
        // The bits are added after Enter, on top of what it reported. A test that wants a feature
        // absent clears its bit after this call.
        X86FeatureWords.leaf1Ecx |= kAllFeatures;
    }
    void Load(const Bytes& code) {
        // Guest memory is addressed with the segment base added, while Again puts the bare offset
        // kCode in X86Rip.
        machine->Load(X86SegCs.Base + kCode, code);
        length = static_cast<u32>(code.size());
    }
    // The loaded instruction once more; the cycles it charged.
    i32 Again() {
        X86Rip = kCode;
        // An exception left by the run before would otherwise be taken for this run's outcome;
        // tests do call Again right after an expected fault.
        X86ResetPendingExceptions();
        X86InstructionAborted = 0;
        X86Executing = 1;
        CpuCycleBudget = 100000;
        X86InterpretInstruction();
        X86Executing = 0;
        // The interpreter charges by lowering the budget, so 99997 left over means 3 cycles. Any
        // exception stays pending for the caller to inspect.
        return 100000 - CpuCycleBudget;
    }
    // Both halves are needed: no exception, and RIP moved by exactly the loaded bytes, so a
    // 10-byte form must end at kCode + 10. An immediate or displacement decoded at the wrong size
    // fails here.
    bool Completed() const { return Pending() == -1 && X86Rip == kCode + length; }
    u32 length = 0;
};

// 256 instantiations of F<imm>, one per immediate byte.
template <typename Fn, template <u8> class F>
constexpr std::array<Fn, 256> ImmTable() {
    // The lambda exists to deduce the pack I, which makes entry n point to F<n>::Run. The host
    // instruction needs its immediate at compile time, so a test looping over immediates at run
    // time picks a function from this table instead.
    return []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<Fn, 256>{F<static_cast<u8>(I)>::Run...};
    }(std::make_index_sequence<256>{});
}

// insn $imm, %xmm1, %xmm0 with XMM0 = destination, XMM1 = source.
#define MAP38_HOST_XMM_IMM(Name, insn)                                                                        \
    template <u8 Imm>                                                                                         \
    struct Name {                                                                                             \
        static V128 Run(V128 d, V128 s) {                                                                     \
            asm volatile("movdqu %1, %%xmm0\n\tmovdqu %2, %%xmm1\n\t" insn " %3, %%xmm1, %%xmm0\n\tmovdqu %%xmm0, %0" \
                         : "+m"(d)                                                                            \
                         : "m"(d), "m"(s), "i"(Imm)                                                           \
                         : "xmm0", "xmm1", "memory");                                                         \
            return d;                                                                                         \
        }                                                                                                     \
    }
// The MMX counterpart, on 64-bit values. The closing emms marks the x87 registers empty again;
// without it, later x87 code in the host process would find its register stack full.
#define MAP38_HOST_MM_IMM(Name, insn)                                                                                \
    template <u8 Imm>                                                                                                \
    struct Name {                                                                                                    \
        static u64 Run(u64 d, u64 s) {                                                                               \
            asm volatile("movq %1, %%mm0\n\tmovq %2, %%mm1\n\t" insn " %3, %%mm1, %%mm0\n\tmovq %%mm0, %0\n\temms" \
                         : "+m"(d)                                                                                   \
                         : "m"(d), "m"(s), "i"(Imm)                                                                  \
                         : "mm0", "mm1", "memory");                                                                  \
            return d;                                                                                                \
        }                                                                                                            \
    }

// Under a chosen MXCSR (its flags clear): the result and the flags raised.
using HostFp = V128 (*)(V128 d, V128 s, u32 mxcsr, u32* flags);
// stmxcsr must come before the second ldmxcsr, or the flags read would be those of the restored
// 0x1F80, the default with exceptions masked and rounding to nearest. The mask 0x3F keeps the six
// exception flags, so an inexact result alone gives 0x20. The flags are sticky, hence the need for
// clear ones on entry, and an exception left unmasked in mxcsr would trap in the host.
#define MAP38_HOST_FP_IMM(Name, insn)                                                                  \
    template <u8 Imm>                                                                                  \
    struct Name {                                                                                      \
        static V128 Run(V128 d, V128 s, u32 mxcsr, u32* flags) {                                       \
            const u32 host = 0x1F80;                                                                   \
            u32 after = 0;                                                                             \
            asm volatile("ldmxcsr %[m]\n\tmovdqu %[d], %%xmm0\n\tmovdqu %[s], %%xmm1\n\t" insn         \
                         " %[imm], %%xmm1, %%xmm0\n\tmovdqu %%xmm0, %[d]\n\tstmxcsr %[after]\n\tldmxcsr %[h]" \
                         : [d] "+m"(d), [after] "=m"(after)                                            \
                         : [s] "m"(s), [m] "m"(mxcsr), [h] "m"(host), [imm] "i"(Imm)                   \
                         : "xmm0", "xmm1", "memory");                                                  \
            *flags = after & 0x3F;                                                                     \
            return d;                                                                                  \
        }                                                                                              \
    }

}  // namespace map38test
