#include "cpu/interp/map0f/map0f_group9.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "cpu/access/access.h"
#include "cpu/core/x86_cpu.h"
#include "cpu/interp/onebyte/alu.h"
#include "cpu/interp/simd/simd.h"
#include "cpu/models/vmx.h"
#include "cpu/paging/paging.h"
#include "cpu/system/system.h"

using namespace x86interp;

namespace {

constexpr u32 kLeaf1EdxCx8 = 1u << 8;
constexpr u32 kLeaf1EcxCx16 = 1u << 13;
constexpr u32 kLeaf1EcxXsave = 1u << 26;
constexpr u32 kLeaf1EcxRdrand = 1u << 30;
constexpr u32 kLeaf7EbxRdseed = 1u << 18;
constexpr u32 kLeaf7EcxRdpid = 1u << 22;
constexpr u16 kStatusFlags = 0x08D5;

X86EntropySource s_entropy = X86HostEntropy;

X86Exit Done(bool completed) { return completed ? X86Exit::Normal : X86Exit::Abort; }

u32 OperandWidth(const X86Insn& insn) {
    return insn.sizeCode == kSizeCode16 ? 16 : insn.sizeCode == kSizeCode32 ? 32 : 64;
}

void SetZf(bool set) { X86Rflags = set ? X86Rflags | x86alu::kZf : X86Rflags & ~static_cast<u64>(x86alu::kZf); }

// ---- CMPXCHG8B, CMPXCHG16B ---------------------------------------------------------

// EDX:EAX against the qword; equal: ECX:EBX is stored, else the qword is
// written back unchanged and loaded into EDX:EAX (upper halves cleared).
// Memory goes through the read-modify-write pair; only ZF changes.
X86Exit Cmpxchg8b(X86Insn& insn, u8 modrm) {
    if (!(X86FeatureWords.leaf1Edx & kLeaf1EdxCx8)) return X86Exit::InvalidOpcode;
    if (!X86DecodeRm<32>(modrm, &insn.extraCycles, false, 0)) return X86Exit::Abort;
    if (!X86RmIsMemory()) return X86Exit::InvalidOpcode;
    if (!X86ReadRmwOperand<64>()) return X86Exit::Abort;
    const u64 old = Rm<64>();
    const u64 expected = static_cast<u64>(Gpr<32>(kRegRdx)) << 32 | Gpr<32>(kRegRax);
    const bool equal = old == expected;
    if (equal) X86StoreRm<64>(static_cast<u64>(Gpr<32>(kRegRcx)) << 32 | Gpr<32>(kRegRbx));
    if (!X86WriteBackRm<64>()) return X86Exit::Abort;
    if (!equal) {
        SetGpr<32>(kRegRax, old);
        SetGpr<32>(kRegRdx, old >> 32);
    }
    SetZf(equal);
    return X86Exit::Normal;
}

// The same for RDX:RAX against 16 bytes, which must be 16-byte aligned
// (#GP(0), never #AC); a plain read, then a plain write.
X86Exit Cmpxchg16b(X86Insn& insn, u8 modrm) {
    if (!(X86FeatureWords.leaf1Ecx & kLeaf1EcxCx16)) return X86Exit::InvalidOpcode;
    if (!X86DecodeRm<32>(modrm, &insn.extraCycles, false, 0)) return X86Exit::Abort;
    if (!X86RmIsMemory()) return X86Exit::InvalidOpcode;
    const X86MemOperand& op = X86Operand;
    const u64 linear = In64BitCode() ? op.linear : op.segment->Base + op.offset;
    if (linear & 15) return X86Exit::GeneralProtection;
    u8* buffer = X86GetVecScratch1();
    if (!(In64BitCode() ? MemReadOword64(op.linear, buffer) : MemReadOwordChecked(op.segment, op.offset, buffer))) {
        return X86Exit::Abort;
    }
    u64 low = 0, high = 0;
    std::memcpy(&low, buffer, 8);
    std::memcpy(&high, buffer + 8, 8);
    const bool equal = low == X86Gpr[kRegRax] && high == X86Gpr[kRegRdx];
    if (equal) {
        std::memcpy(buffer, &X86Gpr[kRegRbx], 8);
        std::memcpy(buffer + 8, &X86Gpr[kRegRcx], 8);
    }
    if (!(In64BitCode() ? MemWriteOword64(op.linear, buffer) : MemWriteOwordChecked(op.segment, op.offset, buffer))) {
        return X86Exit::Abort;
    }
    if (!equal) {
        X86Gpr[kRegRax] = low;
        X86Gpr[kRegRdx] = high;
    }
    SetZf(equal);
    return X86Exit::Normal;
}

// ---- RDRAND, RDSEED, RDPID -------------------------------------------------------------

// A value of the operand size from the entropy source into the r/m
// register; CF 1 with a value, 0 (and the register 0) without; OF, SF,
// ZF, AF and PF 0.
X86Exit Random(const X86Insn& insn, u8 modrm, u32 feature) {
    X86RecordFlagClass(kFlagClassWritesAll);
    if (Locked() || feature == 0) return X86Exit::InvalidOpcode;
    const u32 width = OperandWidth(insn);
    u8 bytes[8] = {};
    const bool valid = s_entropy(bytes, width / 8);
    u64 value = 0;
    if (valid) std::memcpy(&value, bytes, width / 8);
    const u32 r = (modrm & 7) | X86RexB;
    if (width == 16) {
        SetGpr<16>(r, value);
    } else if (width == 32) {
        SetGpr<32>(r, value);
    } else {
        SetGpr<64>(r, value);
    }
    X86StoreFlags(valid ? x86alu::kCf : 0, static_cast<u16>(~kStatusFlags));
    return X86Exit::Normal;
}

// IA32_TSC_AUX zero-extended, whatever the operand size.
X86Exit Rdpid(u8 modrm) {
    X86RecordFlagClass(kFlagClassNoFlags);
    if (Locked() || !(X86FeatureWords.leaf7Ecx & kLeaf7EcxRdpid) || modrm < 0xC0) return X86Exit::InvalidOpcode;
    SetGpr<64>((modrm & 7) | X86RexB, static_cast<u32>(X86Msr.tscAux));
    return X86Exit::Normal;
}

// ---- VMPTRLD, VMCLEAR, VMXON, VMPTRST ----------------------------------------------------

// The operand is decoded, not read: the body reads or writes it. VMXON
// looks at IA32_FEATURE_CONTROL first: without VMX enabled there it is
// #GP(0), whatever the operand and before its decode.
X86Exit VmcsPointer(X86Insn& insn, u8 modrm, bool (*body)()) {
    if (!X86HasVmxFeature()) return X86Exit::InvalidOpcode;
    if (body == X86Vmxon && !X86VmxonAllowed()) return X86Exit::GeneralProtection;
    if (!X86DecodeRm<32>(modrm, &insn.extraCycles, false, 0)) return X86Exit::Abort;
    if (!X86RmIsMemory()) return X86Exit::InvalidOpcode;
    return Done(body());
}

// ---- XRSTORS, XSAVEC, XSAVES --------------------------------------------------------------

// They exist on no model here: a mandatory prefix or a model without
// XSAVE is #UD at once; otherwise the operand is decoded first (a fault
// of its fetch comes before the #UD), a register operand is #UD, and the
// body raises #UD.
X86Exit SupervisorXsave(X86Insn& insn, u8 modrm, bool (*body)()) {
    if (MandatoryPrefixes() != 0 || !(X86FeatureWords.leaf1Ecx & kLeaf1EcxXsave)) return X86Exit::InvalidOpcode;
    if (!X86DecodeRm<32>(modrm, &insn.extraCycles, false, 0)) return X86Exit::Abort;
    if (!X86RmIsMemory()) return X86Exit::InvalidOpcode;
    return Done(body());
}

// ---- VMREAD, VMWRITE ------------------------------------------------------------------------

// The field is named by the reg register: 64 bits in 64-bit code, the low
// 32 elsewhere. Outside 64-bit code a register destination takes only its
// low 32 bits, the upper half staying; nothing is written after VMfail.
X86Exit Vmread(X86Insn& insn, u8 modrm) {
    if (!X86DecodeRm<32>(modrm, &insn.extraCycles, false, 0)) return X86Exit::Abort;
    const u64 field = X86Gpr[((modrm >> 3) & 7) | X86RexR];
    const bool wide = In64BitCode();
    u64 value = 0;
    bool succeeded = false;
    if (!X86Vmread(static_cast<u32>(field), wide ? static_cast<u32>(field >> 32) : 0, &value, &succeeded)) {
        return X86Exit::Abort;
    }
    if (!succeeded) return X86Exit::Normal;
    const X86MemOperand& op = X86Operand;
    if (!X86RmIsMemory()) {
        std::memcpy(X86RmPointer(), &value, wide ? 8 : 4);
        return X86Exit::Normal;
    }
    return Done(wide ? MemWriteQword64(op.linear, value)
                     : MemWriteDwordChecked(op.segment, op.offset, static_cast<u32>(value)));
}

X86Exit Vmwrite(X86Insn& insn, u8 modrm) {
    const bool wide = In64BitCode();
    if (wide ? !X86DecodeRm<64>(modrm, &insn.extraCycles, true, 0)
             : !X86DecodeRm<32>(modrm, &insn.extraCycles, true, 0)) {
        return X86Exit::Abort;
    }
    const u64 value = wide ? Rm<64>() : Rm<32>();
    const u64 field = wide ? X86Gpr[((modrm >> 3) & 7) | X86RexR] : Gpr<32>((modrm >> 3) & 7);
    return Done(X86Vmwrite(static_cast<u32>(value), static_cast<u32>(value >> 32), static_cast<u32>(field),
                           static_cast<u32>(field >> 32)));
}

}  // namespace

// ---- entropy ----------------------------------------------------------------------------------

bool X86HostEntropy(u8* out, u32 bytes) {
    u32 done = 0;
    while (done < bytes) {
        const ssize_t n = getrandom(out + done, bytes - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<u32>(n);
    }
    return true;
}

void X86SetEntropySource(X86EntropySource source) { s_entropy = source ? source : X86HostEntropy; }

// ---- group 9 --------------------------------------------------------------------------------

// /6 and /7 by the mandatory prefixes: none or 66 with a register are
// RDRAND and RDSEED of the operand size (66 is the 16-bit form, as on the
// hardware); with memory none is VMPTRLD and VMPTRST, 66 VMCLEAR (/6) or
// #UD (/7); F3 is VMXON (/6) and RDPID (/7); F2 or a mix is #UD. /3-/5
// are the supervisor XSAVE forms; /0 and /2 are #UD on every model.
X86Exit X86Group9(X86Insn& insn) {
    u8 modrm = 0;
    if (!X86FetchCodeByte(modrm)) return X86Exit::Abort;
    const u32 reg = (modrm >> 3) & 7;
    const bool registerForm = modrm >= 0xC0;
    const u8 prefixes = MandatoryPrefixes();
    const bool plain = prefixes == 0;
    const bool randomForm = (plain || prefixes == kPrefix66) && registerForm;
    switch (reg) {
    case 1:
        return insn.sizeCode == kSizeCode64 ? Cmpxchg16b(insn, modrm) : Cmpxchg8b(insn, modrm);
    case 6:
        if (randomForm) return Random(insn, modrm, X86FeatureWords.leaf1Ecx & kLeaf1EcxRdrand);
        if (plain) return VmcsPointer(insn, modrm, X86Vmptrld);
        if (prefixes == kPrefix66) return VmcsPointer(insn, modrm, X86Vmclear);
        if (prefixes == kPrefixF3) return VmcsPointer(insn, modrm, X86Vmxon);
        return X86Exit::InvalidOpcode;
    case 7:
        if (randomForm) return Random(insn, modrm, X86FeatureWords.leaf7Ebx & kLeaf7EbxRdseed);
        if (plain) return VmcsPointer(insn, modrm, X86Vmptrst);
        if (prefixes == kPrefixF3) return Rdpid(modrm);
        return X86Exit::InvalidOpcode;
    case 3:
        return SupervisorXsave(insn, modrm, X86Xrstors);
    case 4:
        return SupervisorXsave(insn, modrm, X86Xsavec);
    case 5:
        return SupervisorXsave(insn, modrm, X86Xsaves);
    default:
        return X86Exit::InvalidOpcode;
    }
}

// Intel models: VMREAD and VMWRITE whatever the prefixes. AMD models: 66
// is EXTRQ, F2 INSERTQ, anything else #UD.
template <bool kWrite>
X86Exit X86VmAccess(X86Insn& insn) {
    if (X86IsAmdModel()) {
        const u8 prefixes = MandatoryPrefixes();
        return prefixes == kPrefix66 || prefixes == kPrefixF2 ? X86ExtrqInsertq(insn) : X86Exit::InvalidOpcode;
    }
    if (!X86IsIntelModel() || !X86HasVmxFeature()) return X86Exit::InvalidOpcode;
    u8 modrm = 0;
    if (!X86FetchCodeByte(modrm)) return X86Exit::Abort;
    return kWrite ? Vmwrite(insn, modrm) : Vmread(insn, modrm);
}

// Emits every body the rows name.
[[gnu::used]] constexpr auto kTwoByteGroup9BodiesEmitted = kTwoByteGroup9Rows;
