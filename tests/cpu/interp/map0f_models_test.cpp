// Every two-byte form with a model or feature gate, on every catalogued
// model: #UD exactly where the CPUID the guest reads lacks the feature,
// where the model's generation lacks the instruction, or where the form
// is one this processor never implements; and CPUID never reports what
// those never-implemented forms would need.
#include "cpu/models/catalogue.h"
#include "map0f_fixture.h"

namespace {

using namespace map0f;

// The guest's view of a model, read with CPUID in the guest.
struct Features {
    u32 model;
    bool amd;
    u32 leaf1Ecx, leaf1Edx, leaf7Ebx, leaf7Ecx, ext1Ecx, ext1Edx, ext8Ebx, xsaveEax;
    bool Bit(u32 word, u32 bit) const { return (word >> bit) & 1; }
};

struct Form {
    const char* name;
    bool longMode;  // runs in 64-bit code (models with long mode only)
    Bytes code;     // memory operands at [rBX]
    // The gate as the instruction set defines it here: true where the form
    // exists.
    bool (*exists)(const Features& f);
};

bool Always(const Features&) { return true; }
bool Never(const Features&) { return false; }
bool From486(const Features& f) { return f.model > 0x3FFF; }

const Form kForms[] = {
    {"CMOVZ", false, {0x0F, 0x44, 0xC1}, [](const Features& f) { return f.Bit(f.leaf1Edx, 15); }},
    {"CMOVZ with REX.W", true, {0x48, 0x0F, 0x44, 0xC1}, Always},
    {"BSWAP", false, {0x0F, 0xC8}, From486},
    {"BSWAP with REX.W", true, {0x48, 0x0F, 0xC8}, Always},
    {"CMPXCHG", false, {0x0F, 0xB1, 0xC8}, From486},
    {"XADD byte", false, {0x0F, 0xC0, 0xC8}, From486},
    {"CPUID", false, {0x0F, 0xA2}, From486},
    {"INVD", false, {0x0F, 0x08}, From486},
    {"WBINVD", false, {0x0F, 0x09}, From486},
    {"RDTSC", false, {0x0F, 0x31}, [](const Features& f) { return f.Bit(f.leaf1Edx, 4); }},
    {"RDMSR", false, {0x0F, 0x32}, [](const Features& f) { return f.Bit(f.leaf1Edx, 5); }},
    {"RDPMC", false, {0x0F, 0x33}, [](const Features& f) { return f.model > 0x57FF && (f.amd || f.model > 0x580F); }},
    // The P/Pro reports SEP but does not run SYSENTER (a null CS: #GP).
    {"SYSENTER", false, {0x0F, 0x34},
     [](const Features& f) { return f.Bit(f.leaf1Edx, 11) && f.model != 0x6110; }},
    {"GETSEC", false, {0x0F, 0x37}, Never},
    {"CMPXCHG8B", false, {0x0F, 0xC7, 0x0B}, [](const Features& f) { return f.Bit(f.leaf1Edx, 8); }},
    {"CMPXCHG16B", true, {0x48, 0x0F, 0xC7, 0x0B}, [](const Features& f) { return f.Bit(f.leaf1Ecx, 13); }},
    {"RDRAND", false, {0x0F, 0xC7, 0xF0}, [](const Features& f) { return f.Bit(f.leaf1Ecx, 30); }},
    {"RDRAND r16 (66)", false, {0x66, 0x0F, 0xC7, 0xF0}, [](const Features& f) { return f.Bit(f.leaf1Ecx, 30); }},
    {"RDSEED", false, {0x0F, 0xC7, 0xF8}, [](const Features& f) { return f.Bit(f.leaf7Ebx, 18); }},
    {"RDPID", false, {0xF3, 0x0F, 0xC7, 0xF8}, [](const Features& f) { return f.Bit(f.leaf7Ecx, 22); }},
    {"F2 0F C7 /6 register", false, {0xF2, 0x0F, 0xC7, 0xF0}, Never},
    {"66 0F C7 /7 memory", false, {0x66, 0x0F, 0xC7, 0x3B}, Never},
    {"0F C7 /3-/5", false, {0x0F, 0xC7, 0x1B}, Never},
    // VMXON with CR4.VMXE: #GP(0) (CR0.NE clear) where VMX exists.
    {"VMXON", false, {0xF3, 0x0F, 0xC7, 0x33}, [](const Features& f) { return f.Bit(f.leaf1Ecx, 5); }},
    {"RDTSCP", false, {0x0F, 0x01, 0xF9}, [](const Features& f) { return f.Bit(f.ext1Edx, 27); }},
    {"SWAPGS", true, {0x0F, 0x01, 0xF8}, Always},
    {"CLAC", false, {0x0F, 0x01, 0xCA}, [](const Features& f) { return f.Bit(f.leaf7Ebx, 20); }},
    {"CLZERO", false, {0x0F, 0x01, 0xFC}, [](const Features& f) { return f.Bit(f.ext8Ebx, 0); }},
    {"66 CLZERO", false, {0x66, 0x0F, 0x01, 0xFC}, Never},
    {"PREFETCH", false, {0x0F, 0x0D, 0x03},
     [](const Features& f) {
         return f.Bit(f.ext1Ecx, 8) ||
                (f.amd ? f.Bit(f.ext1Edx, 29) || f.Bit(f.ext1Edx, 31) : f.Bit(f.leaf1Edx, 25));
     }},
    {"PREFETCHWT1", false, {0x0F, 0x0D, 0x13},
     [](const Features& f) {
         return f.amd ? f.Bit(f.leaf1Edx, 25) || f.Bit(f.ext1Edx, 31) : f.Bit(f.ext1Ecx, 8) || f.Bit(f.leaf7Ecx, 0);
     }},
    {"PREFETCH /3", false, {0x0F, 0x0D, 0x1B},
     [](const Features& f) { return f.Bit(f.leaf1Edx, 25) || f.Bit(f.ext1Edx, 31); }},
    {"F3 PREFETCH", false, {0xF3, 0x0F, 0x0D, 0x03}, Never},
    {"LOCK MOV EAX, CR0 (CR8)", false, {0xF0, 0x0F, 0x20, 0xC0}, [](const Features& f) { return f.Bit(f.ext1Ecx, 4); }},
    // The test registers of the 80386 and 80486.
    {"MOV TR6, EAX", false, {0x0F, 0x26, 0xF0}, [](const Features& f) { return f.model <= 0x4FFF; }},
    // TZCNT and LZCNT fall back to BSF and BSR.
    {"TZCNT", false, {0xF3, 0x0F, 0xBC, 0xC1}, Always},
    {"LZCNT", false, {0xF3, 0x0F, 0xBD, 0xC1}, Always},
    // FEMMS and 3DNow! exist on AMD models with 3DNow!. EXTRQ and INSERTQ
    // need CR4.OSFXSR, clear here, and on Intel models the same bytes are
    // VMREAD and VMWRITE outside VMX operation. The instructions after them
    // this processor has no interpreter for.
    {"FEMMS", false, {0x0F, 0x0E}, [](const Features& f) { return f.amd && f.Bit(f.ext1Edx, 31); }},
    {"3DNow! PAVGUSB", false, {0x0F, 0x0F, 0xC1, 0xBF},
     [](const Features& f) { return f.amd && f.Bit(f.ext1Edx, 31); }},
    {"0F 78 (VMREAD outside VMX, EXTRQ)", false, {0x66, 0x0F, 0x78, 0xC0, 0, 0}, Never},
    {"F2 0F 79 (VMWRITE outside VMX, INSERTQ)", false, {0xF2, 0x0F, 0x79, 0xC1}, Never},
    {"MONITOR", false, {0x0F, 0x01, 0xC8}, Never},
    {"MWAIT", false, {0x0F, 0x01, 0xC9}, Never},
    {"XEND", false, {0x0F, 0x01, 0xD5}, Never},
    {"XTEST", false, {0x0F, 0x01, 0xD6}, Never},
    {"VMRUN", false, {0x0F, 0x01, 0xD8}, Never},
    {"VMLOAD", false, {0x0F, 0x01, 0xDA}, Never},
    {"STGI", false, {0x0F, 0x01, 0xDC}, Never},
    {"SKINIT", false, {0x0F, 0x01, 0xDE}, Never},
    {"RDPKRU", false, {0x0F, 0x01, 0xEE}, Never},
    {"WRPKRU", false, {0x0F, 0x01, 0xEF}, Never},
    {"MONITORX", false, {0x0F, 0x01, 0xFA}, Never},
    {"VMCALL outside VMX", false, {0x0F, 0x01, 0xC1}, Never},
    {"VMFUNC", false, {0x0F, 0x01, 0xD4}, Never},
    {"UD2", false, {0x0F, 0x0B}, Never},
};

class ModelGateTest : public Map0FTest {
protected:
    u32 Cpuid(u32 leaf, u32 subleaf, int reg) {
        X86Gpr[kRegRax] = leaf;
        X86Gpr[kRegRcx] = subleaf;
        Run({0x0F, 0xA2});
        EXPECT_EQ(Pending(), -1);
        return static_cast<u32>(X86Gpr[reg]);
    }
    // The guest's CPUID; before the 80486 there is none to read.
    Features Read(u32 model) {
        Features f{model, X86ModelVendor(model) == kX86VendorAmd, 0, 0, 0, 0, 0, 0, 0, 0};
        if (model <= 0x3FFF) return f;
        const u32 basic = Cpuid(0, 0, kRegRax);
        const u32 extended = Cpuid(0x80000000, 0, kRegRax);
        if (basic >= 1) {
            f.leaf1Ecx = Cpuid(1, 0, kRegRcx);
            f.leaf1Edx = Cpuid(1, 0, kRegRdx);
        }
        if (basic >= 7) {
            f.leaf7Ebx = Cpuid(7, 0, kRegRbx);
            f.leaf7Ecx = Cpuid(7, 0, kRegRcx);
        }
        if (basic >= 0xD) f.xsaveEax = Cpuid(0xD, 1, kRegRax);
        if (extended >= 0x80000001) {
            f.ext1Ecx = Cpuid(0x80000001, 0, kRegRcx);
            f.ext1Edx = Cpuid(0x80000001, 0, kRegRdx);
        }
        if (extended >= 0x80000008) f.ext8Ebx = Cpuid(0x80000008, 0, kRegRbx);
        return f;
    }
    // CPL 0 with CR4.VMXE; rBX at data.
    void Prepare() {
        X86Cr4 |= 1u << 13;
        X86Gpr[kRegRbx] = kData;
        X86Gpr[kRegRcx] = 0x10;
        X86Gpr[kRegRax] = 0;
    }
};

TEST_F(ModelGateTest, EveryGatedFormIsInvalidExactlyWhereTheGuestsCpuidLacksIt) {
    for (u32 i = 0; i < X86ModelCount(); ++i) {
        const u32 model = X86ModelAt(i)->code;
        Enter(Mode::Protected32, model);
        const Features f = Read(model);
        const bool longMode = f.Bit(f.ext1Edx, 29);
        for (const Form& form : kForms) {
            if (form.longMode && !longMode) continue;
            SCOPED_TRACE(testing::Message() << std::hex << model << " " << form.name);
            if (form.longMode) {
                Enter(Mode::Long64, model);
            } else if (X86LongSubMode != 0 || X86Cpl != 0) {
                Enter(Mode::Protected32, model);
            }
            Prepare();
            Run(form.code);
            if (form.exists(f)) {
                EXPECT_NE(Pending(), 6);
            } else {
                EXPECT_EQ(Pending(), 6);
            }
            // A form that ran may have left another mode (SYSENTER does not
            // here: its CS is null).
            if (X86CpuMode != 1) Enter(Mode::Protected32, model);
        }
    }
}

TEST_F(ModelGateTest, CpuidNeverReportsWhatTheInvalidFormsWouldNeed) {
    for (u32 i = 0; i < X86ModelCount(); ++i) {
        const u32 model = X86ModelAt(i)->code;
        SCOPED_TRACE(testing::Message() << std::hex << model);
        Enter(Mode::Protected32, model);
        const Features f = Read(model);
        EXPECT_FALSE(f.Bit(f.leaf1Ecx, 3)) << "MONITOR";
        EXPECT_FALSE(f.Bit(f.leaf1Ecx, 6)) << "SMX";
        EXPECT_FALSE(f.Bit(f.leaf7Ebx, 4)) << "HLE";
        EXPECT_FALSE(f.Bit(f.leaf7Ebx, 11)) << "RTM";
        EXPECT_FALSE(f.Bit(f.leaf7Ecx, 3)) << "PKU";
        EXPECT_FALSE(f.Bit(f.ext1Ecx, 2)) << "SVM";
        EXPECT_FALSE(f.Bit(f.ext1Ecx, 29)) << "MONITORX";
        EXPECT_FALSE(f.Bit(f.xsaveEax, 1)) << "XSAVEC";
        EXPECT_FALSE(f.Bit(f.xsaveEax, 3)) << "XSAVES";
    }
}

}  // namespace
