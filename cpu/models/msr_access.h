// The RDMSR and WRMSR rules: which numbers fault, which read or store a
// field, which answer a constant and which are ignored, by model and by the
// guest-visible CPUID feature words.
#pragma once

#include "cpu/core/state.h"
#include "cpu/models/msr_groups.h"
#include "foundation/types.h"

// What the MSR instructions need of the processor around the groups.
class CX86MsrHost {
public:
    virtual ~CX86MsrHost() = default;
    // The guest time-stamp counter, without the CR4.TSD check.
    virtual u64 ReadTimeStampCounter() = 0;
    // Makes the next counter read return value.
    virtual void WriteTimeStampCounter(u64 value) = 0;
    // Base of the FS or GS segment register (kSegNumberFs / kSegNumberGs).
    virtual u64 SegmentBase(u16 number) = 0;
    virtual void SetSegmentBase(u16 number, u64 base) = 0;
    // Every write first drops the TLBs and the linear-page caches.
    virtual void FlushTranslations() = 0;
};

struct X86MsrContext {
    u32 modelCode;
    X86FeatureWordsBlock features;  // guest-visible
    u8 cpl;
    i32 longSubMode;  // 0 outside IA-32e mode
    bool pagingOn;
    u32 linearBits = 48;  // 57 under 5-level paging: the canonical width
};

enum class X86MsrOutcome : u8 {
    kDone,     // read: value holds the result; write: stored or accepted
    kIgnored,  // read: RAX and RDX keep their values
    kGeneralProtection,
    kInvalidOpcode,
};

X86MsrOutcome X86ReadMsr(X86MsrGroups& msr, const X86MsrContext& context, CX86MsrHost& host, u32 index,
                         u64& value);
X86MsrOutcome X86WriteMsr(X86MsrGroups& msr, const X86MsrContext& context, CX86MsrHost& host, u32 index,
                          u64 value);
