// The answer of CPUID for a leaf and sub-leaf, computed from the identity
// record and the guest-visible feature words.
#pragma once

#include "cpu/models/identity.h"
#include "foundation/types.h"

enum class X86CpuidOutcome : u8 {
    kAnswered,       // regs holds EAX-EDX
    kUnchanged,      // the registers keep their values
    kInvalidOpcode,  // #UD
};

// What leaf 1 needs of the processor's mode: a 32-bit kernel with paging
// does not see SEP.
struct X86CpuidMode {
    u32 cpuMode;  // 0 real, 1 protected, 2 V86
    i32 longSubMode;
    bool pagingOn;
    u8 cpl;
};

struct X86CpuidResult {
    X86CpuidOutcome outcome;
    X86CpuidLeaf regs;
    // The leaf that answered, after the redirections to the highest basic
    // leaf (leaf 1 also loads the microcode signature).
    u32 answeredLeaf;
};

X86CpuidResult X86CpuidAnswer(const X86CpuidIdentity& identity, const X86FeatureWordsBlock& features, u32 modelCode,
                              u32 leaf, u32 subleaf, const X86CpuidMode& mode);
