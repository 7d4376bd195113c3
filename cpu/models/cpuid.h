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

// What the answers need of the running processor: leaf 1 its mode (a 32-bit
// kernel with paging does not see SEP), leaf 0Dh XCR0, leaves 15h and 16h
// the clock its core and time-stamp counter run at.
struct X86CpuidMode {
    u32 cpuMode;  // 0 real, 1 protected, 2 V86
    i32 longSubMode;
    bool pagingOn;
    u8 cpl;
    u64 xcr0;
    u64 coreClock;  // Hz; 0 leaves leaves 15h and 16h to the record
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
