#include "cpu/models/msr_defaults.h"

#include <algorithm>
#include <iterator>

namespace {

struct ModelValue {
    u32 code;
    u64 value;
};

constexpr ModelValue kPlatformIds[] = {
    {0x6310, 0x1100000000000000}, {0x6380, 0x0140000000000000}, {0x63C0, 0x1090000000000000},
    {0x7120, 0x0008000000000000}, {0x7160, 0x0008000000000000}, {0x71A0, 0x0010000000000000},
    {0x71C0, 0x0008000000000000}, {0x7240, 0x0014000000000000}, {0x7600, 0x001C000000000000},
    {0x7B40, 0x0004000000000000}, {0x7C10, 0x001C000000000000}, {0x7D10, 0x0004000000000000},
    {0x7D90, 0x001C000000000000},
};

constexpr ModelValue kEbcFrequencyIds[] = {
    {0x7160, 0x0000000011110011},
    {0x71A0, 0x000000000E10000E},
    {0x71C0, 0x000000000C12020E},
};

constexpr ModelValue kPlatformInfos[] = {
    {0x7240, 0x26120C0000000311}, {0x7510, 0x001D0A287F5D071D}, {0x7600, 0x8017092743450611},
    {0x7730, 0x00000C000C001400}, {0x7810, 0x00000C000C001400}, {0x7980, 0x00000C0064011A00},
    {0x7A80, 0x00081010F0012300}, {0x7B40, 0x00080838FF012200}, {0x7C10, 0x0005053DF3010D00},
    {0x7D10, 0x0008083AF9011600}, {0x7D90, 0x0004043DF1011B00},
};

u64 ValueOf(const ModelValue* begin, const ModelValue* end, u32 code) {
    const ModelValue* it = std::find_if(begin, end, [code](const ModelValue& v) { return v.code == code; });
    return it != end ? it->value : 0;
}

template <std::size_t N>
u64 ValueOf(const ModelValue (&table)[N], u32 code) {
    return ValueOf(std::begin(table), std::end(table), code);
}

// The VMX capability registers of a model.
struct VmxCapabilities {
    u32 code;
    u64 basic, misc, vmcsEnum, procbasedCtls2, eptVpidCap, vmfunc;
    u64 pinbased, truePinbased, procbased, trueProcbased, exit, trueExit, entry, trueEntry;
    u64 cr0Fixed0, cr0Fixed1, cr4Fixed0, cr4Fixed1;
};

constexpr u64 kPin = 0x0000007F00000016;
constexpr u64 kPinCore2 = 0x0000003F00000016;
constexpr u64 kProc = 0xFFF9FFFE0401E172;
constexpr u64 kProcTrue = 0xFFF9FFFE04006172;
constexpr u64 kProcCore2 = 0xF7F9FFFE0401E172;
constexpr u64 kCr0Fixed0 = 0x80000021;
constexpr u64 kCr0Fixed1 = 0xFFFFFFFF;
constexpr u64 kCr4Fixed0 = 0x2000;

constexpr VmxCapabilities kVmxModels[] = {
    {0x7510, 0x005A08000000000B, 0x403C0, 0x2C, 0x0000000100000000, 0, 0,  //
     kPinCore2, 0, kProcCore2, 0, 0x0003EFFF00036DFF, 0, 0x00001FFF000011FF, 0,
     kCr0Fixed0, kCr0Fixed1, kCr4Fixed0, 0x27FF},
    {0x7600, 0x005A08000000000D, 0x403C0, 0x2C, 0x0000004100000000, 0, 0,  //
     kPinCore2, 0, kProcCore2, 0, 0x0003FFFF00036DFF, 0, 0x00003FFF000011FF, 0,
     kCr0Fixed0, kCr0Fixed1, kCr4Fixed0, 0x27FF},
    {0x7730, 0x00DA04000000000E, 0x401C5, 0x2A, 0x0000007F00000000, 0x00000F0106114141, 0,  //
     kPin, kPin, kProcTrue, kProcTrue, 0x007FFFFF00036DFB, 0x007FFFFF00036DFB, 0x0000FFFF000011FB,
     0x0000FFFF000011FB, kCr0Fixed0, kCr0Fixed1, kCr4Fixed0, 0x27FF},
    {0x7810, 0x00DA04000000000F, 0x401E7, 0x2A, 0x000004FF00000000, 0x00000F0106134141, 0,  //
     kPin, kPin, kProcTrue, kProcTrue, 0x007FFFFF00036DFB, 0x007FFFFF00036DFB, 0x0000FFFF000011FB,
     0x0000FFFF000011FB, kCr0Fixed0, kCr0Fixed1, kCr4Fixed0, 0x267FF},
    {0x7980, 0x00DA040000000010, 0x100401E5, 0x2A, 0x000004FF00000000, 0x00000F0106134141, 0,  //
     kPin, kPin, kProc, kProcTrue, 0x007FFFFF00036DFF, 0x007FFFFF00036DFB, 0x0000FFFF000011FF,
     0x0000FFFF000011FB, kCr0Fixed0, kCr0Fixed1, kCr4Fixed0, 0x667FF},
    {0x7A80, 0x00DA040000000010, 0x100401E5, 0x2A, 0x000008FF00000000, 0x00000F0106114141, 0,  //
     kPin, kPin, kProc, kProcTrue, 0x007FFFFF00036DFF, 0x007FFFFF00036DFB, 0x0000FFFF000011FF,
     0x0000FFFF000011FB, kCr0Fixed0, kCr0Fixed1, kCr4Fixed0, 0x1727FF},
    {0x7B40, 0x00DA040000000012, 0x300481E5, 0x2A, 0x00007CFF00000000, 0x00000F0106334141, 1,  //
     kPin, kPin, kProc, kProcTrue, 0x007FFFFF00036DFF, 0x007FFFFF00036DFB, 0x0000FFFF000011FF,
     0x0000FFFF000011FB, kCr0Fixed0, kCr0Fixed1, kCr4Fixed0, 0x1767FF},
    {0x7C10, 0x00DA040000000012, 0x300481E5, 0x2A, 0x00057CFF00000000, 0x00000F0106334141, 1,  //
     kPin, kPin, kProc, kProcTrue, 0x007FFFFF00036DFF, 0x007FFFFF00036DFB, 0x0000FFFF000011FF,
     0x0000FFFF000011FB, kCr0Fixed0, kCr0Fixed1, kCr4Fixed0, 0x3767FF},
    {0x7D10, 0x00DA040000000004, 0x7004C1E7, 0x2E, 0x001FFCFF00000000, 0x00000F0106334141, 1,  //
     kPin, kPin, kProc, kProcTrue, 0x01FFFFFF00036DFF, 0x01FFFFFF00036DFB, 0x0003FFFF000011FF,
     0x0003FFFF000011FB, kCr0Fixed0, kCr0Fixed1, kCr4Fixed0, 0x3767FF},
    {0x7D90, 0x00DA040000000004, 0x7004C1E7, 0x2E, 0x005FBCFF00000000, 0x00000F0106734141, 1,  //
     kPin, kPin, kProc, kProcTrue, 0x01FFFFFF00036DFF, 0x01FFFFFF00036DFB, 0x0003FFFF000011FF,
     0x0003FFFF000011FB, kCr0Fixed0, kCr0Fixed1, kCr4Fixed0, 0x3727FF},
};

// Every model without VMX values: nothing allowed, CR0 bits all free.
constexpr VmxCapabilities kVmxOther = {
    0, 0, 0, 0, 0xFFFFFFFF00000000, 0, 0,  //
    0xFFFFFFFF00000000, 0, 0xFFFFFFFF00000000, 0, 0x00000000FFFFFFFF, 0, 0x00000000FFFFFFFF, 0,
    0, 0xFFFFFFFFFFFFFFFF, 0, 0,
};

const VmxCapabilities* FindVmxModel(u32 code) {
    const auto* end = std::end(kVmxModels);
    const auto* it =
        std::find_if(std::begin(kVmxModels), end, [code](const VmxCapabilities& v) { return v.code == code; });
    return it != end ? it : nullptr;
}

}  // namespace

void X86SetModelPlatformId(X86MsrGroups& msr, u32 code) { msr.platformId = ValueOf(kPlatformIds, code); }

void X86SetModelEbcFrequencyId(X86MsrGroups& msr, u32 code) { msr.ebcFrequencyId = ValueOf(kEbcFrequencyIds, code); }

void X86SetModelVmxPinControls(X86MsrGroups& msr, u32 code) {
    msr.mperf = 0;
    if (const VmxCapabilities* model = FindVmxModel(code)) {
        msr.vmxPinbasedCtls = model->pinbased;
        msr.vmxTruePinbasedCtls = model->truePinbased;
    }
}

void X86SetModelVmxMisc(X86MsrGroups& msr, u32 code) {
    const VmxCapabilities* model = FindVmxModel(code);
    msr.vmxMisc = model != nullptr ? model->misc : 0;
}

void X86SetModelVmxCapabilities(X86MsrGroups& msr, u32 code) {
    const VmxCapabilities* found = FindVmxModel(code);
    const VmxCapabilities& v = found != nullptr ? *found : kVmxOther;
    msr.vmxProcbasedCtls = v.procbased;
    msr.vmxTrueProcbasedCtls = v.trueProcbased;
    msr.vmxBasic = v.basic;
    msr.vmxCr0Fixed0 = v.cr0Fixed0;
    msr.vmxCr0Fixed1 = v.cr0Fixed1;
    msr.vmxCr4Fixed0 = v.cr4Fixed0;
    msr.vmxCr4Fixed1 = v.cr4Fixed1;
    msr.vmxEntryCtls = v.entry;
    msr.vmxTrueEntryCtls = v.trueEntry;
    msr.vmxEptVpidCap = v.eptVpidCap;
    msr.vmxExitCtls = v.exit;
    msr.vmxTrueExitCtls = v.trueExit;
    X86SetModelVmxMisc(msr, code);
    msr.vmxPinbasedCtls = v.pinbased;
    msr.vmxTruePinbasedCtls = v.truePinbased;
    msr.vmxProcbasedCtls2 = v.procbasedCtls2;
    msr.vmxVmcsEnum = v.vmcsEnum;
    msr.vmxVmfunc = v.vmfunc;
}

void X86SetModelPlatformInfo(X86MsrGroups& msr, u32 code) { msr.platformInfo = ValueOf(kPlatformInfos, code); }
