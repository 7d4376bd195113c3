#include "cpu/models/vmx.h"

#include <cstring>

#include "cpu/access/access.h"
#include "cpu/core/caches.h"
#include "cpu/core/exceptions.h"
#include "cpu/core/state.h"
#include "cpu/core/x86_cpu.h"

namespace {

constexpr u64 kCr0Pe = 1ull << 0;
constexpr u64 kCr4Vmxe = 1ull << 13;
constexpr u64 kRflagsVm = 1ull << 17;
constexpr u64 kA20 = 1ull << 20;
constexpr u32 kRevisionMask = 0x7FFFFFFF;
constexpr u32 kRevisionShadow = 0x80000000;

// Encoding fields.
constexpr u32 EncodingType(u32 encoding) { return (encoding >> 10) & 3; }
constexpr u32 EncodingWidth(u32 encoding) { return (encoding >> 13) & 3; }
constexpr u32 kTypeExitInformation = 1;
constexpr u32 kWidth64 = 1;

// The layout, in offset order.
constexpr X86VmcsField kFields[kVmcsFieldCount] = {
    {0x6800, 16},   // Guest CR0
    {0x6802, 24},   // Guest CR3
    {0x6804, 32},   // Guest CR4
    {0x681A, 40},   // Guest DR7
    {0x6820, 48},   // Guest RFLAGS
    {0x681E, 56},   // Guest RIP
    {0x681C, 64},   // Guest RSP
    {0x0802, 72},   // Guest CS selector
    {0x4802, 74},   // Guest CS limit
    {0x4816, 78},   // Guest CS access rights
    {0x6808, 82},   // Guest CS base
    {0x0806, 90},   // Guest DS selector
    {0x4806, 92},   // Guest DS limit
    {0x481A, 96},   // Guest DS access rights
    {0x680C, 100},  // Guest DS base
    {0x0800, 108},  // Guest ES selector
    {0x4800, 110},  // Guest ES limit
    {0x4814, 114},  // Guest ES access rights
    {0x6806, 118},  // Guest ES base
    {0x0804, 126},  // Guest SS selector
    {0x4804, 128},  // Guest SS limit
    {0x4818, 132},  // Guest SS access rights
    {0x680A, 136},  // Guest SS base
    {0x0808, 144},  // Guest FS selector
    {0x4808, 146},  // Guest FS limit
    {0x481C, 150},  // Guest FS access rights
    {0x680E, 154},  // Guest FS base
    {0x080A, 162},  // Guest GS selector
    {0x480A, 164},  // Guest GS limit
    {0x481E, 168},  // Guest GS access rights
    {0x6810, 172},  // Guest GS base
    {0x080C, 180},  // Guest LDTR selector
    {0x480C, 182},  // Guest LDTR limit
    {0x4820, 186},  // Guest LDTR access rights
    {0x6812, 190},  // Guest LDTR base
    {0x080E, 198},  // Guest TR selector
    {0x480E, 200},  // Guest TR limit
    {0x4822, 204},  // Guest TR access rights
    {0x6814, 208},  // Guest TR base
    {0x4810, 216},  // Guest GDTR limit
    {0x6816, 220},  // Guest GDTR base
    {0x4812, 228},  // Guest IDTR limit
    {0x6818, 232},  // Guest IDTR base
    {0x2812, 240},  // Guest IA32_BNDCFGS
    {0x2802, 248},  // Guest IA32_DEBUGCTL
    {0x2806, 256},  // Guest IA32_EFER
    {0x2804, 264},  // Guest IA32_PAT
    {0x2808, 272},  // Guest IA32_PERF_GLOBAL_CTRL
    {0x482A, 280},  // Guest IA32_SYSENTER_CS
    {0x6826, 284},  // Guest IA32_SYSENTER_EIP
    {0x6824, 292},  // Guest IA32_SYSENTER_ESP
    {0x4828, 300},  // Guest SMBASE
    {0x4826, 304},  // Guest activity state
    {0x0810, 308},  // Guest interrupt status
    {0x4824, 310},  // Guest interruptibility state
    {0x6822, 314},  // Guest pending debug exceptions
    {0x0812, 322},  // PML index
    {0x2800, 324},  // VMCS link pointer
    {0x482E, 332},  // VMX-preemption timer value
    {0x280A, 336},  // Guest PDPTE0
    {0x280C, 344},  // Guest PDPTE1
    {0x280E, 352},  // Guest PDPTE2
    {0x2810, 360},  // Guest PDPTE3
    {0x6C00, 368},  // Host CR0
    {0x6C02, 376},  // Host CR3
    {0x6C04, 384},  // Host CR4
    {0x6C16, 392},  // Host RIP
    {0x6C14, 400},  // Host RSP
    {0x0C02, 408},  // Host CS selector
    {0x0C06, 410},  // Host DS selector
    {0x0C00, 412},  // Host ES selector
    {0x0C04, 414},  // Host SS selector
    {0x0C08, 416},  // Host FS selector
    {0x6C06, 418},  // Host FS base
    {0x0C0A, 426},  // Host GS selector
    {0x6C08, 428},  // Host GS base
    {0x0C0C, 436},  // Host TR selector
    {0x6C0A, 438},  // Host TR base
    {0x6C0C, 446},  // Host GDTR base
    {0x6C0E, 454},  // Host IDTR base
    {0x2C02, 462},  // Host IA32_EFER
    {0x2C00, 470},  // Host IA32_PAT
    {0x2C04, 478},  // Host IA32_PERF_GLOBAL_CTRL
    {0x4C00, 486},  // Host IA32_SYSENTER_CS
    {0x6C12, 490},  // Host IA32_SYSENTER_EIP
    {0x6C10, 498},  // Host IA32_SYSENTER_ESP
    {0x2014, 506},  // APIC-access address
    {0x201C, 514},  // EOI-exit bitmap 0
    {0x201E, 522},  // EOI-exit bitmap 1
    {0x2020, 530},  // EOI-exit bitmap 2
    {0x2022, 538},  // EOI-exit bitmap 3
    {0x2016, 546},  // Posted-interrupt descriptor address
    {0x0002, 554},  // Posted-interrupt notification vector
    {0x401C, 556},  // TPR threshold
    {0x2012, 560},  // Virtual-APIC address
    {0x202E, 568},  // ENCLS-exiting bitmap
    {0x4004, 576},  // Exception bitmap
    {0x4006, 580},  // Page-fault error-code mask
    {0x4008, 584},  // Page-fault error-code match
    {0x2000, 588},  // I/O bitmap A address
    {0x2002, 596},  // I/O bitmap B address
    {0x2004, 604},  // MSR bitmaps address
    {0x202C, 612},  // XSS-exiting bitmap
    {0x6000, 620},  // CR0 guest/host mask
    {0x6004, 628},  // CR0 read shadow
    {0x6002, 636},  // CR4 guest/host mask
    {0x6006, 644},  // CR4 read shadow
    {0x400A, 652},  // CR3-target count
    {0x6008, 656},  // CR3-target value 0
    {0x600A, 664},  // CR3-target value 1
    {0x600C, 672},  // CR3-target value 2
    {0x600E, 680},  // CR3-target value 3
    {0x4020, 688},  // PLE_Gap
    {0x4022, 692},  // PLE_Window
    {0x200C, 696},  // Executive-VMCS pointer
    {0x201A, 704},  // EPT pointer
    {0x200E, 712},  // PML address
    {0x2032, 720},  // TSC multiplier
    {0x2010, 728},  // TSC offset
    {0x0004, 736},  // EPTP index
    {0x202A, 738},  // Virtualization-exception information address
    {0x2026, 746},  // VMREAD-bitmap address
    {0x2028, 754},  // VMWRITE-bitmap address
    {0x4000, 762},  // Pin-based VM-execution controls
    {0x4002, 766},  // Primary processor-based VM-execution controls
    {0x401E, 770},  // Secondary processor-based VM-execution controls
    {0x2024, 774},  // EPTP-list address
    {0x2018, 782},  // VM-function controls
    {0x0000, 790},  // Virtual-processor identifier
    {0x2008, 792},  // VM-exit MSR-load address
    {0x4010, 800},  // VM-exit MSR-load count
    {0x2006, 804},  // VM-exit MSR-store address
    {0x400E, 812},  // VM-exit MSR-store count
    {0x400C, 816},  // VM-exit controls
    {0x4018, 820},  // VM-entry exception error code
    {0x401A, 824},  // VM-entry instruction length
    {0x4016, 828},  // VM-entry interruption-information field
    {0x200A, 832},  // VM-entry MSR-load address
    {0x4014, 840},  // VM-entry MSR-load count
    {0x4012, 844},  // VM-entry controls
    {0x6400, 848},  // Exit qualification
    {0x4402, 856},  // Exit reason
    {0x640A, 860},  // Guest-linear address
    {0x2400, 868},  // Guest-physical address
    {0x4406, 876},  // VM-exit interruption error code
    {0x4404, 880},  // VM-exit interruption information
    {0x440A, 884},  // IDT-vectoring error code
    {0x4408, 888},  // IDT-vectoring information field
    {0x6402, 892},  // I/O RCX
    {0x6406, 900},  // I/O RDI
    {0x6408, 908},  // I/O RIP
    {0x6404, 916},  // I/O RSI
    {0x440E, 924},  // VM-exit instruction information
    {0x440C, 928},  // VM-exit instruction length
    {0x4400, 932},  // VM-instruction error
};

constexpr u16 kCr3TargetCount = 0x400A;

bool Ud() {
    X86RaiseInvalidOpcode();
    return false;
}
bool Gp() {
    X86RaiseGeneralProtection(0);
    return false;
}

bool VmSucceed() {
    X86Rflags &= ~0x08D5ull;
    return true;
}
bool VmFailInvalid() {
    VmSucceed();
    X86Rflags |= 1;
    return true;
}

// Not in VMX operation, CR0.PE clear, virtual-8086 or compatibility mode:
// #UD; CPL above 0: #GP(0).
bool OperationChecks() {
    if (!X86IsVmxOperation() || !(X86Cr0 & kCr0Pe) || (X86Rflags & kRflagsVm) || X86LongSubMode < 0) return Ud();
    return X86Cpl == 0 || Gp();
}

void FlushTranslations() {
    PageFlushTlb(false);
    X86InvalidateLinearPageCaches(false);
}

// Physical bytes of a VMCS or VMXON region. A value that would carry past
// 4 GB is read in halves (8 as 4 + 4, down to 1 + 1); a piece whose low
// address wrapped takes high + 1, within the physical address mask.
void ReadRegion(u32 high, u32 low, u32 size, u8* out) {
    if (static_cast<u64>(low) + size - 1 > 0xFFFFFFFFull) {
        const u32 half = size / 2;
        ReadRegion(high, low, half, out);
        const u32 next = low + half;
        const u32 nextHigh = next < low ? (high + 1) & static_cast<u32>(X86MemoryMapView.addressMask >> 32) : high;
        ReadRegion(nextHigh, next, half, out + half);
        return;
    }
    X86ReadPhysical(static_cast<u64>(high) << 32 | low, size, out);
}

u64 ReadRegionValue(u64 address, u32 size) {
    u8 bytes[8] = {};
    ReadRegion(static_cast<u32>(address >> 32), static_cast<u32>(address), size, bytes);
    u64 value = 0;
    std::memcpy(&value, bytes, size);
    return value;
}

// The region's first dword against the model's revision identifier; bit
// 31 (a shadow VMCS) never matches.
bool RevisionMatches(u64 region) {
    const u32 revision = static_cast<u32>(ReadRegionValue(region, 4));
    return (revision & kRevisionShadow) == 0 &&
           (revision & kRevisionMask) == (static_cast<u32>(X86Msr.vmxBasic) & kRevisionMask);
}

// The 64-bit memory operand.
bool ReadOperand(u64* value) {
    if (!MemReadQwordSlot64()) return false;
    std::memcpy(value, X86Operand.value, 8);
    return true;
}

bool HasCurrentVmcs() { return X86CurrentVmcs != kNoCurrentVmcs; }

bool Fixed(u64 value, u64 fixed0, u64 fixed1) { return (value & fixed0) == fixed0 && (value & ~fixed1) == 0; }

}  // namespace

// ---- layout and field access -----------------------------------------------------

const X86VmcsField* X86VmcsFields() { return kFields; }

u32 X86VmcsFieldBytes(u32 encoding) {
    constexpr u32 bytes[4] = {2, 8, 4, 8};
    return bytes[EncodingWidth(encoding)];
}

const X86VmcsField* X86FindVmcsField(u64 encoding) {
    if ((encoding >> 32) != 0 || (encoding & 0xFFFF9000u) != 0) return nullptr;
    const u32 e = static_cast<u32>(encoding);
    if ((e & 1) && EncodingWidth(e) != kWidth64) return nullptr;
    for (const X86VmcsField& f : kFields) {
        if (f.encoding == (e & ~1u)) return &f;
    }
    return nullptr;
}

u64 X86VmcsRead(const X86VmcsField& field) {
    return ReadRegionValue(X86CurrentVmcs + field.offset, X86VmcsFieldBytes(field.encoding));
}

void X86VmcsWrite(const X86VmcsField& field, u64 value) {
    const u64 address = X86CurrentVmcs + field.offset;
    switch (X86VmcsFieldBytes(field.encoding)) {
    case 2: WritePhys64Word(address, static_cast<u16>(value)); break;
    case 4: WritePhys64Dword(address, static_cast<u32>(value)); break;
    default: WritePhys64Qword(address, value); break;
    }
}

void X86VmcsWriteHigh(const X86VmcsField& field, u32 value) {
    WritePhys64Dword(X86CurrentVmcs + field.offset + 4, value);
}

u64 VmcsReadCr3TargetCount() { return X86VmcsRead(*X86FindVmcsField(kCr3TargetCount)); }

// ---- VMXON, VMXOFF, the current VMCS ------------------------------------------------

bool X86VmxonAllowed() { return (X86Msr.featureControl & 5) == 5; }

// The #UD conditions come first, then every #GP(0) one: CPL, A20 masked,
// CR0 and CR4 outside the fixed bits, IA32_FEATURE_CONTROL not locked
// with VMX enabled (which the instruction's entry has looked at before
// its operand). In root operation the same checks run and VMX operation
// starts afresh.
bool X86Vmxon() {
    if (!(X86Cr0 & kCr0Pe) || !(X86Cr4 & kCr4Vmxe) || (X86Rflags & kRflagsVm) || X86LongSubMode < 0) return Ud();
    if (X86Cpl != 0 || !(X86MemoryMapView.addressMask & kA20) ||
        !Fixed(X86Cr0, X86Msr.vmxCr0Fixed0, X86Msr.vmxCr0Fixed1) ||
        !Fixed(X86Cr4, X86Msr.vmxCr4Fixed0, X86Msr.vmxCr4Fixed1) || !X86VmxonAllowed()) {
        return Gp();
    }
    u64 region = 0;
    if (!ReadOperand(&region)) return false;
    if ((region & 0xFFF) != 0 || !RevisionMatches(region)) return VmFailInvalid();
    X86VmxonPointer = region;
    X86CurrentVmcs = kNoCurrentVmcs;
    X86VmxOperation = 0xFF;
    VmSucceed();
    FlushTranslations();
    return true;
}

// The pointers keep their values.
bool X86Vmxoff() {
    if (!OperationChecks()) return false;
    X86VmxOperation = 0;
    VmSucceed();
    FlushTranslations();
    return true;
}

bool X86Vmptrld() {
    u64 region = 0;
    if (!OperationChecks() || !ReadOperand(&region)) return false;
    if (!RevisionMatches(region)) return VmFailInvalid();
    X86CurrentVmcs = region;
    return VmSucceed();
}

bool X86Vmptrst() {
    if (!OperationChecks()) return false;
    std::memcpy(X86Operand.value, &X86CurrentVmcs, 8);
    return MemWriteQwordSlot64() && VmSucceed();
}

// Nothing is written to the region: there is no launch state.
bool X86Vmclear() {
    u64 region = 0;
    if (!OperationChecks() || !ReadOperand(&region)) return false;
    if (region == X86CurrentVmcs) X86CurrentVmcs = kNoCurrentVmcs;
    return VmSucceed();
}

// ---- calls and entries ---------------------------------------------------------------

// CR0.PE is not tested; with a current VMCS nothing changes, RFLAGS
// included.
bool X86Vmcall() {
    if (!X86IsVmxOperation() || (X86Rflags & kRflagsVm) || X86LongSubMode < 0) return Ud();
    if (X86Cpl != 0) return Gp();
    return HasCurrentVmcs() || VmFailInvalid();
}

// The control check reads the CR3-target count; a count up to 4 would
// enter the guest, which this processor does not: no effect.
bool X86VmLaunchResume(bool) {
    if (!OperationChecks()) return false;
    if (!HasCurrentVmcs() || VmcsReadCr3TargetCount() > 4) return VmFailInvalid();
    return false;
}

// VMFUNC exists only in non-root operation, which is never entered.
bool X86Vmfunc(u32) { return Ud(); }

// ---- VMREAD and VMWRITE ------------------------------------------------------------------

bool X86Vmread(u32 encoding, u32 encodingHigh, u64* value, bool* succeeded) {
    if (!OperationChecks()) return false;
    if (!HasCurrentVmcs()) return VmFailInvalid();
    const u64 e = static_cast<u64>(encodingHigh) << 32 | encoding;
    const X86VmcsField* field = X86FindVmcsField(e);
    if (field == nullptr) return false;
    const u64 v = X86VmcsRead(*field);
    *value = (encoding & 1) ? v >> 32 : v;
    *succeeded = true;
    return VmSucceed();
}

// A 16- or 32-bit field takes the low bits of the value, a 64-bit field's
// high access the low 32 bits into its bytes 4-7; the VM-exit information
// fields are read-only.
bool X86Vmwrite(u32 value, u32 valueHigh, u32 encoding, u32 encodingHigh) {
    if (!OperationChecks()) return false;
    if (!HasCurrentVmcs()) return VmFailInvalid();
    const u64 e = static_cast<u64>(encodingHigh) << 32 | encoding;
    const X86VmcsField* field = X86FindVmcsField(e);
    if (field == nullptr || EncodingType(encoding) == kTypeExitInformation) return false;
    if (encoding & 1) {
        X86VmcsWriteHigh(*field, value);
    } else {
        X86VmcsWrite(*field, static_cast<u64>(valueHigh) << 32 | value);
    }
    return VmSucceed();
}

// ---- INVEPT, INVVPID -------------------------------------------------------------------------

// No translation is cached per guest, so nothing is invalidated.
bool X86Invept(u64, const u8*) {
    if (!((X86Msr.vmxProcbasedCtls2 >> 33) & 1) || !((X86Msr.vmxEptVpidCap >> 20) & 1)) return Ud();
    return OperationChecks() && VmSucceed();
}

bool X86Invvpid(u64, const u8*) {
    if (!((X86Msr.vmxProcbasedCtls2 >> 37) & 1) || !((X86Msr.vmxEptVpidCap >> 32) & 1)) return Ud();
    return OperationChecks() && VmSucceed();
}
