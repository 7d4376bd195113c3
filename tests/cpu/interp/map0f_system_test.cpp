// The two-byte system opcodes: which fault each raises by mode, privilege,
// model, LOCK and prefixes, and what the completed ones leave: LAR and
// LSL, control, debug and test registers, SWAPGS, CLAC and STAC, the
// counters, MSR round trips, SYSENTER and SYSEXIT, SYSCALL and SYSRET by
// vendor and mode, CPUID answered in the guest, and CLZERO.
#include "cpu/interp/map0f/map0f.h"
#include "cpu/models/cpuid.h"
#include "cpu/models/identity.h"
#include "map0f_fixture.h"

namespace {

using namespace map0f;

constexpr u64 kZf = 0x40;
constexpr u64 kCr4De = 1u << 3, kCr4Tsd = 1u << 2;
constexpr u32 kNehalem = 0x7730, kP1 = 0x5110, kPmmx = 0x5810, k386 = 0x3100, k486 = 0x4100, kK62 = 0x6201,
              kWindsor = 0x7261, kZen = 0x8111, kClawhammer = 0x7221;

struct FaultCase {
    const char* name;
    Mode mode;
    u8 cpl;
    u32 model;
    Bytes code;
    i32 vector;  // -1: completes
    void (*setup)() = nullptr;
};

void SetDe() { X86Cr4 |= kCr4De; }
void SetTsd() { X86Cr4 |= kCr4Tsd; }
void SetSmap() { X86FeatureWords.leaf7Ebx |= 1u << 20; }
void UpperEaxBit() { X86Gpr[kRegRax] = 1ull << 32; }
void Cr8Value() { X86Gpr[kRegRax] = 0x10; }
void VmxBasicMsr() { X86Gpr[kRegRcx] = 0x480; }

TEST_F(Map0FTest, SystemOpcodesFaultByModePrivilegeModelAndPrefix) {
    constexpr Mode R = Mode::Real, P = Mode::Protected32, G = Mode::Paged32, L = Mode::Long64;
    const FaultCase cases[] = {
        // LAR, LSL: protected mode only, any privilege, no LOCK.
        {"LAR in real mode", R, 0, kNehalem, {0x0F, 0x02, 0xC1}, 6},
        {"LSL in real mode", R, 0, kNehalem, {0x0F, 0x03, 0xC1}, 6},
        {"LAR at CPL 3", G, 3, kNehalem, {0x0F, 0x02, 0xC1}, -1},
        {"LOCK LSL", P, 0, kNehalem, {0xF0, 0x0F, 0x03, 0xC1}, 6},
        // CLTS, INVD, WBINVD: CPL 0; INVD and WBINVD from the 80486.
        {"CLTS in real mode", R, 0, kNehalem, {0x0F, 0x06}, -1},
        {"CLTS at CPL 3", G, 3, kNehalem, {0x0F, 0x06}, 13},
        {"LOCK CLTS", P, 0, kNehalem, {0xF0, 0x0F, 0x06}, 6},
        {"INVD on a 386", P, 0, k386, {0x0F, 0x08}, 6},
        {"INVD on a 486", P, 0, k486, {0x0F, 0x08}, -1},
        {"WBINVD at CPL 3", G, 3, kNehalem, {0x0F, 0x09}, 13},
        {"UD2", P, 0, kNehalem, {0x0F, 0x0B}, 6},
        // 0F 0D: memory only, no prefixes, by the model's features.
        {"PREFETCHW on Nehalem (SSE)", P, 0, kNehalem, {0x0F, 0x0D, 0x0B}, -1},
        {"PREFETCHW on a P1 (neither)", P, 0, kP1, {0x0F, 0x0D, 0x0B}, 6},
        {"PREFETCH on a K6-2 (3DNow!)", P, 0, kK62, {0x0F, 0x0D, 0x03}, -1},
        {"PREFETCHW of a register", P, 0, kNehalem, {0x0F, 0x0D, 0xC8}, 6},
        {"66 PREFETCHW", P, 0, kNehalem, {0x66, 0x0F, 0x0D, 0x0B}, 6},
        {"LOCK PREFETCHW", P, 0, kNehalem, {0xF0, 0x0F, 0x0D, 0x0B}, 6},
        // Hint NOPs: the address is not accessed; LOCK after the decode.
        {"0F 19 at an unmapped address", G, 0, kNehalem, {0x0F, 0x19, 0x80, 0, 0, 0, 0x80}, -1},
        {"LOCK 0F 1F /0", P, 0, kNehalem, {0xF0, 0x0F, 0x1F, 0x00}, 6},
        // MOV CR: CPL 0, existing registers, LOCK only for AltMovCr8.
        {"MOV EAX, CR0 at CPL 3", G, 3, kNehalem, {0x0F, 0x20, 0xC0}, 13},
        {"MOV EAX, CR1", P, 0, kNehalem, {0x0F, 0x20, 0xC8}, 6},
        {"MOV CR5, EAX", P, 0, kNehalem, {0x0F, 0x22, 0xE8}, 6},
        {"MOV RAX, CR9", L, 0, kNehalem, {0x44, 0x0F, 0x20, 0xC8}, 6},
        {"MOV RAX, CR8", L, 0, kNehalem, {0x44, 0x0F, 0x20, 0xC0}, -1},
        {"MOV CR8, 0x10: reserved bits", L, 0, kNehalem, {0x44, 0x0F, 0x22, 0xC0}, 13, Cr8Value},
        {"LOCK MOV EAX, CR0 on Intel", P, 0, kNehalem, {0xF0, 0x0F, 0x20, 0xC0}, 6},
        {"LOCK MOV EAX, CR8 with AltMovCr8", P, 0, kWindsor, {0xF0, 0x0F, 0x20, 0xC0}, -1},
        {"LOCK MOV EAX, CR2 with AltMovCr8", P, 0, kWindsor, {0xF0, 0x0F, 0x20, 0xD0}, 6},
        // MOV DR: DR4/5 alias DR6/7 unless CR4.DE; no DR8-15.
        {"MOV EAX, DR4", P, 0, kNehalem, {0x0F, 0x21, 0xE0}, -1},
        {"MOV EAX, DR4 with CR4.DE", P, 0, kNehalem, {0x0F, 0x21, 0xE0}, 6, SetDe},
        {"MOV RAX, DR8", L, 0, kNehalem, {0x44, 0x0F, 0x21, 0xC0}, 6},
        {"MOV DR0, EAX at CPL 3", G, 3, kNehalem, {0x0F, 0x23, 0xC0}, 13},
        {"LOCK MOV DR0, EAX", P, 0, kNehalem, {0xF0, 0x0F, 0x23, 0xC0}, 6},
        {"MOV DR7, RAX with bit 32", L, 0, kNehalem, {0x0F, 0x23, 0xF8}, 13, UpperEaxBit},
        {"MOV DR0, RAX with bit 32", L, 0, kNehalem, {0x0F, 0x23, 0xC0}, -1, UpperEaxBit},
        // Test registers: TR6 and TR7 on the 386, TR3-TR7 on the 486.
        {"MOV TR6, EAX on a 386", P, 0, k386, {0x0F, 0x26, 0xF0}, -1},
        {"MOV EAX, TR7 on a 386", P, 0, k386, {0x0F, 0x24, 0xF8}, -1},
        {"MOV TR3, EAX on a 386", P, 0, k386, {0x0F, 0x26, 0xD8}, 6},
        {"MOV TR3, EAX on a 486", P, 0, k486, {0x0F, 0x26, 0xD8}, -1},
        {"MOV TR2, EAX on a 486", P, 0, k486, {0x0F, 0x26, 0xD0}, 6},
        {"MOV TR6, EAX on a P1", P, 0, kP1, {0x0F, 0x26, 0xF0}, 6},
        {"MOV EAX, TR6 on Nehalem", P, 0, kNehalem, {0x0F, 0x24, 0xF0}, 6},
        // SWAPGS: 64-bit code, CPL 0.
        {"SWAPGS in 32-bit code", P, 0, kNehalem, {0x0F, 0x01, 0xF8}, 6},
        {"SWAPGS at CPL 3", L, 3, kNehalem, {0x0F, 0x01, 0xF8}, 13},
        {"LOCK SWAPGS", L, 0, kNehalem, {0xF0, 0x0F, 0x01, 0xF8}, 6},
        // CLAC, STAC: SMAP, no prefixes, CPL 0 (#UD otherwise).
        {"STAC without SMAP", P, 0, kNehalem, {0x0F, 0x01, 0xCB}, 6},
        {"STAC with SMAP", P, 0, kNehalem, {0x0F, 0x01, 0xCB}, -1, SetSmap},
        {"STAC with SMAP at CPL 3", G, 3, kNehalem, {0x0F, 0x01, 0xCB}, 6, SetSmap},
        {"66 CLAC with SMAP", P, 0, kNehalem, {0x66, 0x0F, 0x01, 0xCA}, 6, SetSmap},
        // Counters.
        {"RDTSC at CPL 3", G, 3, kNehalem, {0x0F, 0x31}, -1},
        {"RDTSC at CPL 3 with CR4.TSD", G, 3, kNehalem, {0x0F, 0x31}, 13, SetTsd},
        {"LOCK RDTSC", P, 0, kNehalem, {0xF0, 0x0F, 0x31}, 6},
        {"RDTSC on a 486", P, 0, k486, {0x0F, 0x31}, 6},
        {"RDTSCP on a P1", P, 0, kP1, {0x0F, 0x01, 0xF9}, 6},
        {"RDTSCP with CR4.TSD at CPL 3", G, 3, kNehalem, {0x0F, 0x01, 0xF9}, 13, SetTsd},
        {"RDPMC on a P1", P, 0, kP1, {0x0F, 0x33}, 6},
        {"RDPMC on a P/MMX at CPL 3", G, 3, kPmmx, {0x0F, 0x33}, -1},
        {"LOCK RDPMC", P, 0, kPmmx, {0xF0, 0x0F, 0x33}, -1},
        // MSRs: the feature, LOCK, then CPL 0 whatever ECX names.
        {"RDMSR on a 486", P, 0, k486, {0x0F, 0x32}, 6},
        {"RDMSR at CPL 3", G, 3, kNehalem, {0x0F, 0x32}, 13, VmxBasicMsr},
        {"WRMSR of a read-only MSR", P, 0, kNehalem, {0x0F, 0x30}, 13, VmxBasicMsr},
        {"LOCK WRMSR", P, 0, kNehalem, {0xF0, 0x0F, 0x30}, 6},
        // SYSENTER, SYSEXIT: SEP; a null IA32_SYSENTER_CS is #GP(0).
        {"SYSENTER on a 486", P, 0, k486, {0x0F, 0x34}, 6},
        {"SYSENTER with CS 0", P, 0, kNehalem, {0x0F, 0x34}, 13},
        {"SYSEXIT at CPL 3", G, 3, kNehalem, {0x0F, 0x35}, 13},
        {"LOCK SYSENTER", P, 0, kNehalem, {0xF0, 0x0F, 0x34}, 6},
        // RSM, GETSEC, CPUID.
        {"RSM outside SMM", P, 0, kNehalem, {0x0F, 0xAA}, 6},
        {"RSM on a 386", P, 0, k386, {0x0F, 0xAA}, 6},
        {"GETSEC", P, 0, kNehalem, {0x0F, 0x37}, 6},
        {"CPUID on a 386", P, 0, k386, {0x0F, 0xA2}, 6},
        {"CPUID on a 486", P, 0, k486, {0x0F, 0xA2}, -1},
        {"LOCK CPUID", P, 0, kNehalem, {0xF0, 0x0F, 0xA2}, 6},
        // Group 7 register forms that exist on no model here.
        {"MONITOR", P, 0, kNehalem, {0x0F, 0x01, 0xC8}, 6},
        {"MWAIT", P, 0, kNehalem, {0x0F, 0x01, 0xC9}, 6},
        {"XEND", P, 0, kNehalem, {0x0F, 0x01, 0xD5}, 6},
        {"XTEST", P, 0, kNehalem, {0x0F, 0x01, 0xD6}, 6},
        {"VMMCALL on AMD", P, 0, kClawhammer, {0x0F, 0x01, 0xD9}, 6},
        {"INVLPGA on AMD", P, 0, kClawhammer, {0x0F, 0x01, 0xDF}, 6},
        {"RDPKRU", P, 0, kNehalem, {0x0F, 0x01, 0xEE}, 6},
        {"MONITORX", P, 0, kZen, {0x0F, 0x01, 0xFA}, 6},
        // VMRUN: EFER.SVME is never settable here (SVM is not reported).
        {"VMRUN at CPL 0", P, 0, kClawhammer, {0x0F, 0x01, 0xD8}, 6},
        {"VMRUN at CPL 3", G, 3, kClawhammer, {0x0F, 0x01, 0xD8}, 6},
        // CLZERO: the model's leaf 80000008h EBX bit 0, no prefixes.
        {"CLZERO on Nehalem", P, 0, kNehalem, {0x0F, 0x01, 0xFC}, 6},
        {"CLZERO on Zen", P, 0, kZen, {0x0F, 0x01, 0xFC}, -1},
        {"66 CLZERO on Zen", P, 0, kZen, {0x66, 0x0F, 0x01, 0xFC}, 6},
        // SYSCALL and SYSRET outside 64-bit code on Intel.
        {"SYSCALL on a 386", P, 0, k386, {0x0F, 0x05}, 6},
        {"SYSRET in 32-bit code on Intel", P, 0, kNehalem, {0x0F, 0x07}, 6},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        Enter(c.mode, c.model);
        X86Gpr[kRegRbx] = kData;
        X86Gpr[kRegRax] = 0;
        X86Gpr[kRegRcx] = 0x10;
        if (c.setup) c.setup();
        if (c.cpl) X86SetCpl(c.cpl);
        Run(c.code);
        EXPECT_EQ(Pending(), c.vector);
        if (c.vector == 13) {
            EXPECT_EQ(ErrorCode(), 0u);
        }
    }
}

// ---- results -----------------------------------------------------------------------

TEST_F(Map0FTest, LarAndLslWriteOnlyWhatTheyAccept) {
    Enter(Mode::Long64);
    // LAR EAX, CX of the 32-bit code descriptor: the access rights.
    X86Gpr[kRegRcx] = guest::kCode32;
    X86Gpr[kRegRax] = ~0ull;
    Run({0x0F, 0x02, 0xC1});
    EXPECT_EQ(X86Rflags & kZf, kZf);
    EXPECT_EQ(X86Gpr[kRegRax], 0x00CF9B00u);
    Run({0x0F, 0x03, 0xC1});
    EXPECT_EQ(X86Gpr[kRegRax], 0xFFFFFFFFu);
    // A selector past the GDT: ZF clear, the register whole; with a
    // 16-bit operand its low word is rewritten with its own value.
    X86Gpr[kRegRcx] = 0x78;
    X86Gpr[kRegRax] = 0xA5A5A5A5A5A5A5A5ull;
    for (const Bytes& code : {Bytes{0x0F, 0x02, 0xC1}, Bytes{0x48, 0x0F, 0x03, 0xC1}, Bytes{0x66, 0x0F, 0x02, 0xC1}}) {
        X86Rflags |= kZf;
        Run(code);
        ExpectCompleted(code);
        EXPECT_EQ(X86Rflags & kZf, 0u);
        EXPECT_EQ(X86Gpr[kRegRax], 0xA5A5A5A5A5A5A5A5ull);
    }
}

TEST_F(Map0FTest, ControlRegisterMovesTakeTheRegisterWidthOfTheMode) {
    Enter(Mode::Long64);
    // MOV RAX, CR0 reads 64 bits; MOV CR3 takes bits 32-63 in 64-bit code.
    Run({0x0F, 0x20, 0xC0});
    EXPECT_EQ(X86Gpr[kRegRax], X86Cr0);
    X86Gpr[kRegRax] = 0x0000000100100000ull;
    Run({0x0F, 0x22, 0xD8});
    EXPECT_EQ(Pending(), -1);
    EXPECT_EQ(X86Cr3, 0x0000000100100000ull);
    // MOV CR4 refuses reserved bits 32-63 instead of dropping them.
    Enter(Mode::Long64);
    X86Gpr[kRegRax] = X86Cr4 | (1ull << 32);
    Run({0x0F, 0x22, 0xE0});
    EXPECT_EQ(Pending(), 13);
    // MOV CR2 keeps 64 bits.
    X86Gpr[kRegRax] = 0x123456789ABCull;
    Run({0x0F, 0x22, 0xD0});
    EXPECT_EQ(X86Cr2, 0x123456789ABCull);
    // 32-bit code reads the low half with the register's upper half clear.
    Enter(Mode::Protected32);
    X86Cr2 = 0xFFFFFFFF12345678ull;
    X86Gpr[kRegRdx] = ~0ull;
    Run({0x0F, 0x20, 0xD2});
    EXPECT_EQ(X86Gpr[kRegRdx], 0x12345678u);
}

// Whatever value a guest moves into a control or debug register, the move
// completes or faults; the ones that fault leave the register as it was.
TEST_F(Map0FTest, ControlAndDebugRegisterWritesOfAnyValueCompleteOrFault) {
    const u64 values[] = {0, ~0ull, 0x8000000000000000ull, 0xFFFFFFFFull, 0x80000001ull, 0x00000000E0000011ull,
                          0x0000000100000000ull};
    struct Target {
        const char* name;
        Bytes code;  // from RAX
        u64* reg;
    };
    const Target targets[] = {
        {"CR0", {0x0F, 0x22, 0xC0}, &X86Cr0},     {"CR2", {0x0F, 0x22, 0xD0}, &X86Cr2},
        {"CR3", {0x0F, 0x22, 0xD8}, &X86Cr3},     {"CR4", {0x0F, 0x22, 0xE0}, &X86Cr4},
        {"CR8", {0x44, 0x0F, 0x22, 0xC0}, &X86Cr8}, {"DR6", {0x0F, 0x23, 0xF0}, &X86Dr[6]},
        {"DR7", {0x0F, 0x23, 0xF8}, &X86Dr[7]},   {"DR3", {0x0F, 0x23, 0xD8}, &X86Dr[3]},
    };
    for (Mode mode : {Mode::Long64, Mode::Paged32}) {
        for (const Target& t : targets) {
            if (mode != Mode::Long64 && t.code[0] == 0x44) continue;
            for (u64 v : values) {
                SCOPED_TRACE(testing::Message() << guest::ModeName(mode) << " " << t.name << " " << std::hex << v);
                Enter(mode);
                const u64 before = *t.reg;
                X86Gpr[kRegRax] = v;
                Run(t.code);
                if (Pending() >= 0) {
                    EXPECT_EQ(Pending(), 13);
                    EXPECT_EQ(*t.reg, before);
                }
            }
        }
    }
}

TEST_F(Map0FTest, MovToCr8SetsTheTaskPriorityAndTellsTheLocalApic) {
    struct Seen {
        int calls = 0;
        u8 priority = 0xFF;
    } seen;
    X86SetTaskPriorityHook(
        [](void* context, u8 priority) {
            auto* s = static_cast<Seen*>(context);
            ++s->calls;
            s->priority = priority;
        },
        &seen);
    Enter(Mode::Long64);
    X86Gpr[kRegRax] = 9;
    Run({0x44, 0x0F, 0x22, 0xC0});
    EXPECT_EQ(Pending(), -1);
    EXPECT_EQ(X86Cr8, 9u);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.priority, 9);
    X86Gpr[kRegRcx] = ~0ull;
    Run({0x44, 0x0F, 0x20, 0xC1});
    EXPECT_EQ(X86Gpr[kRegRcx], 9u);
    // Bits 63:4: #GP(0), nothing told.
    X86Gpr[kRegRax] = 0x8000000000000001ull;
    Run({0x44, 0x0F, 0x22, 0xC0});
    EXPECT_EQ(Pending(), 13);
    EXPECT_EQ(X86Cr8, 9u);
    EXPECT_EQ(seen.calls, 1);
    // AltMovCr8: LOCK MOV CR0 is CR8 in 32-bit code.
    Enter(Mode::Protected32, kWindsor);
    X86Gpr[kRegRax] = 3;
    Run({0xF0, 0x0F, 0x22, 0xC0});
    EXPECT_EQ(X86Cr8, 3u);
    EXPECT_EQ(seen.priority, 3);
    X86SetTaskPriorityHook(nullptr, nullptr);
}

TEST_F(Map0FTest, DebugAndTestRegisterMovesReachTheirRegisters) {
    Enter(Mode::Protected32);
    X86Gpr[kRegRax] = 0xFFFF4FF0;
    Run({0x0F, 0x23, 0xE0});  // MOV DR4, EAX: DR6
    EXPECT_EQ(X86Dr[6], 0xFFFF4FF0u);
    Run({0x0F, 0x21, 0xF1});  // MOV ECX, DR6
    EXPECT_EQ(X86Gpr[kRegRcx], 0xFFFF4FF0u);
    Enter(Mode::Long64);
    X86Gpr[kRegRax] = 0x123456789ull;
    Run({0x0F, 0x23, 0xC0});  // MOV DR0, RAX
    EXPECT_EQ(X86Dr[0], 0x123456789ull);
    Enter(Mode::Protected32, k386);
    X86Gpr[kRegRax] = 0x1234;
    Run({0x0F, 0x26, 0xF0});  // MOV TR6, EAX
    EXPECT_EQ(X86Tr6, 0x1234u);
    Run({0x0F, 0x24, 0xF1});  // MOV ECX, TR6
    EXPECT_EQ(X86Gpr[kRegRcx], 0x1234u);
}

TEST_F(Map0FTest, SwapgsTradesTheGsBaseAndDerivesItsPageCacheKind) {
    Enter(Mode::Long64);
    X86Msr.kernelGsBase = 0x123456;
    X86SegGs.Base = 0x400000;
    Run({0x0F, 0x01, 0xF8});
    EXPECT_EQ(X86SegGs.Base, 0x123456u);
    EXPECT_EQ(X86Msr.kernelGsBase, 0x400000u);
    EXPECT_EQ(X86SegGs.PageCacheKind, 0);
    EXPECT_EQ(X86SegGs.Selector, guest::kData32);
    Run({0x0F, 0x01, 0xF8});
    EXPECT_EQ(X86SegGs.PageCacheKind, kSegNumberGs);
}

TEST_F(Map0FTest, StacAndClacChangeOnlyAc) {
    Enter(Mode::Protected32);
    X86FeatureWords.leaf7Ebx |= 1u << 20;
    X86Rflags = 0x8D7;
    Run({0x0F, 0x01, 0xCB});
    EXPECT_EQ(X86Rflags, 0x8D7u | (1u << 18));
    Run({0x0F, 0x01, 0xCA});
    EXPECT_EQ(X86Rflags, 0x8D7u);
}

TEST_F(Map0FTest, CountersFillEdxEaxWithTheirUpperHalvesClear) {
    Enter(Mode::Long64);
    X86Msr.tscAux = 0xFFFFFFFF00001234ull;
    X86Gpr[kRegRax] = X86Gpr[kRegRdx] = X86Gpr[kRegRcx] = ~0ull;
    const u64 before = X86ReadTimeStampCounter();
    Run({0x0F, 0x01, 0xF9});
    const u64 tsc = X86Gpr[kRegRdx] << 32 | X86Gpr[kRegRax];
    EXPECT_EQ(X86Gpr[kRegRax] >> 32, 0u);
    EXPECT_EQ(X86Gpr[kRegRdx] >> 32, 0u);
    EXPECT_GE(tsc, before);
    EXPECT_EQ(X86Gpr[kRegRcx], 0x1234u);
    Enter(Mode::Protected32, kPmmx);
    X86Gpr[kRegRax] = X86Gpr[kRegRdx] = ~0ull;
    Run({0x0F, 0x33});
    EXPECT_EQ(X86Gpr[kRegRax], 0u);
    EXPECT_EQ(X86Gpr[kRegRdx], 0u);
}

TEST_F(Map0FTest, MsrsWrittenReadBack) {
    struct Case {
        u32 msr;
        u64 value;
    };
    const Case cases[] = {{0x174, 0x0008}, {0x175, 0x12345678}, {0x176, 0xFFFFFFFF80001000ull},
                          {0xC0000103, 0x0000000000000007ull}, {0xC0000102, 0xFFFF800000001000ull}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.msr);
        Enter(Mode::Long64);
        X86Gpr[kRegRcx] = c.msr;
        X86Gpr[kRegRax] = 0xFFFFFFFF00000000ull | static_cast<u32>(c.value);
        X86Gpr[kRegRdx] = 0xFFFFFFFF00000000ull | (c.value >> 32);
        Run({0x0F, 0x30});
        ASSERT_EQ(Pending(), -1);
        X86Gpr[kRegRax] = X86Gpr[kRegRdx] = ~0ull;
        Run({0x0F, 0x32});
        EXPECT_EQ(X86Gpr[kRegRax], static_cast<u32>(c.value));
        EXPECT_EQ(X86Gpr[kRegRdx], c.value >> 32);
    }
}

TEST_F(Map0FTest, AWrittenTimeStampCounterIsWhatTheNextReadStartsFrom) {
    Enter(Mode::Protected32);
    X86Gpr[kRegRcx] = 0x10;
    X86Gpr[kRegRax] = 0x9ABCDEF0;
    X86Gpr[kRegRdx] = 0x12345678;
    Run({0x0F, 0x30});
    Run({0x0F, 0x31});
    const u64 tsc = X86Gpr[kRegRdx] << 32 | X86Gpr[kRegRax];
    EXPECT_GE(tsc, 0x123456789ABCDEF0ull);
    EXPECT_LT(tsc, 0x123456789ABCDEF0ull + 1000000);
}

TEST_F(Map0FTest, SysenterAndSysexitRoundTrip) {
    Enter(Mode::Protected32);
    X86Msr.sysenterCs = 0x18;
    X86Msr.sysenterEsp = 0x6000;
    X86Msr.sysenterEip = 0x8000;
    Run({0x0F, 0x34});
    ExpectCompleted({}, 0x8000);
    EXPECT_EQ(X86SegCs.Selector, 0x18);
    EXPECT_EQ(X86SegSs.Selector, 0x20);
    EXPECT_EQ(X86Gpr[kRegRsp], 0x6000u);
    // SYSEXIT: CS = SYSENTER_CS + 16, SS + 24, RPL 3; EIP from EDX.
    X86Gpr[kRegRdx] = 0x9000;
    X86Gpr[kRegRcx] = 0x5000;
    Run({0x0F, 0x35}, nullptr, 0x8000);
    ExpectCompleted({}, 0x9000);
    EXPECT_EQ(X86Cpl, 3);
    EXPECT_EQ(X86SegCs.Selector, 0x2B);
    EXPECT_EQ(X86SegSs.Selector, 0x33);
    EXPECT_EQ(X86Gpr[kRegRsp], 0x5000u);
}

// ---- SYSCALL and SYSRET by vendor and mode ------------------------------------------------

struct FastCallCase {
    const char* name;
    u32 model;
    bool compatibility;  // long mode, 32-bit code; else as mode
    Mode mode;
    bool available;
    u64 target;  // RIP after SYSCALL
};

TEST_F(Map0FTest, SyscallAndSysretRoundTripByVendorAndMode) {
    const FastCallCase cases[] = {
        {"Intel, 64-bit code", kNehalem, false, Mode::Long64, true, 0x8000},
        {"Intel, compatibility mode", kNehalem, true, Mode::Long64, false, 0},
        {"Intel, legacy protected mode", kNehalem, false, Mode::Protected32, false, 0},
        {"AMD, 64-bit code", kClawhammer, false, Mode::Long64, true, 0x8000},
        {"AMD, compatibility mode: CSTAR", kClawhammer, true, Mode::Long64, true, 0x8800},
        {"AMD, legacy protected mode: STAR's EIP", kClawhammer, false, Mode::Protected32, true, 0x8400},
    };
    for (const FastCallCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.compatibility) {
            EnterCompatibility(c.model);
        } else {
            Enter(c.mode, c.model);
        }
        X86Msr.efer |= 1;  // SCE
        // STAR: SYSRET base 0x20, SYSCALL base 0x08, legacy EIP 0x8400.
        X86Msr.star = 0x0020000800008400ull;
        X86Msr.lstar = 0x8000;
        X86Msr.cstar = 0x8800;
        X86Msr.fmask = 0x200;
        X86Rflags = 0x202;
        const bool legacy = c.mode == Mode::Protected32;
        Run({0x0F, 0x05});
        if (!c.available) {
            EXPECT_EQ(Pending(), 6);
            continue;
        }
        ExpectCompleted({}, c.target);
        EXPECT_EQ(X86Cpl, 0);
        EXPECT_EQ(X86SegCs.Selector, 0x08);
        EXPECT_EQ(X86SegSs.Selector, 0x10);
        EXPECT_EQ(X86Gpr[kRegRcx], kCode + 2);
        EXPECT_EQ(X86LongSubMode, legacy ? 0 : 1);
        // IF masked by FMASK (legacy mode clears IF itself).
        EXPECT_EQ(X86Rflags & 0x200, 0u);
        // Back: SYSRET with REX.W to 64-bit code, without to 32-bit code.
        const Bytes sysret = legacy ? Bytes{0x0F, 0x07} : Bytes{0x48, 0x0F, 0x07};
        Run(sysret, nullptr, c.target);
        ExpectCompleted({}, kCode + 2);
        EXPECT_EQ(X86Cpl, 3);
        EXPECT_EQ(X86SegSs.Selector, 0x2B);
        EXPECT_EQ(X86SegCs.Selector, legacy ? 0x23 : 0x33);
        EXPECT_EQ(X86LongSubMode, legacy ? 0 : 1);
        EXPECT_NE(X86Rflags & 0x200, 0u);
    }
}

// ---- CPUID in the guest -------------------------------------------------------------------

TEST_F(Map0FTest, CpuidInTheGuestAnswersFromTheModelsTable) {
    // Worked out from the model records and the support filter: signature
    // 106A5, brand and CLFLUSH size in EBX, the filtered feature words
    // (no local APIC on this machine).
    Enter(Mode::Long64, kNehalem);
    X86Gpr[kRegRax] = 0xFFFFFFFF00000001ull;
    X86Gpr[kRegRcx] = X86Gpr[kRegRbx] = X86Gpr[kRegRdx] = ~0ull;
    Run({0x0F, 0xA2});
    EXPECT_EQ(X86Gpr[kRegRax], 0x000106A5u);
    EXPECT_EQ(X86Gpr[kRegRbx], 0x00000800u);
    EXPECT_EQ(X86Gpr[kRegRcx], 0x00982221u);
    EXPECT_EQ(X86Gpr[kRegRdx], 0x0789F9FDu);
    // Every catalogued model and a spread of leaves: the guest gets what
    // the CPUID table answers.
    for (u32 i = 0; i < X86ModelCount(); ++i) {
        const u32 model = X86ModelAt(i)->code;
        if (model <= 0x3FFF) continue;
        Enter(Mode::Protected32, model);
        for (u32 leaf : {0u, 1u, 2u, 4u, 7u, 0xDu, 0x15u, 0x16u, 0x80000000u, 0x80000001u, 0x80000004u, 0x80000008u}) {
            SCOPED_TRACE(testing::Message() << std::hex << model << " leaf " << leaf);
            const u64 clock = X86CurrentCpu ? X86CurrentCpu->GetCoreClock() : X86ModelCoreClock(model);
            const X86CpuidMode mode{X86CpuMode, X86LongSubMode, X86PagingOn != 0, X86Cpl, X86Xcr0, clock};
            const X86CpuidResult expected = X86CpuidAnswer(g_x86Identity, X86FeatureWords, model, leaf, 0, mode);
            X86Gpr[kRegRax] = 0xFFFFFFFF00000000ull | leaf;
            X86Gpr[kRegRcx] = 0;
            X86Gpr[kRegRbx] = X86Gpr[kRegRdx] = 0x5A5A5A5A5A5A5A5Aull;
            Run({0x0F, 0xA2});
            ASSERT_EQ(Pending(), -1);
            if (expected.outcome != X86CpuidOutcome::kAnswered) continue;
            EXPECT_EQ(X86Gpr[kRegRax], expected.regs.eax);
            EXPECT_EQ(X86Gpr[kRegRbx], expected.regs.ebx);
            EXPECT_EQ(X86Gpr[kRegRcx], expected.regs.ecx);
            EXPECT_EQ(X86Gpr[kRegRdx], expected.regs.edx);
        }
    }
}

// ---- CLZERO ---------------------------------------------------------------------------------

TEST_F(Map0FTest, ClzeroZeroesTheLineHoldingDsRax) {
    for (Mode mode : {Mode::Protected32, Mode::Long64}) {
        SCOPED_TRACE(guest::ModeName(mode));
        Enter(mode, kZen);
        for (u32 i = 0; i < 192; ++i) machine->Put<u8>(kData - 64 + i, 0xEE);
        X86Gpr[kRegRax] = kData + 0x27;
        Run({0x0F, 0x01, 0xFC});
        ExpectCompleted({0x0F, 0x01, 0xFC});
        for (u32 i = 0; i < 192; ++i) {
            EXPECT_EQ(machine->Get<u8>(kData - 64 + i), i >= 64 && i < 128 ? 0 : 0xEE) << i;
        }
    }
}

}  // namespace
