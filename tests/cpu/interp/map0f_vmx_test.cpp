// VMX and SVM as far as this processor goes, one instruction after the
// other in a guest: VMXON into root operation (fixed bits, feature
// control, alignment, revision), the current VMCS through VMPTRLD,
// VMPTRST and VMCLEAR, VMREAD and VMWRITE in guest memory, VMLAUNCH and
// VMRESUME failing or without effect, the fixed bits of CR0 and CR4 in
// root operation, VMXOFF; the "_X86VMX" state across a save and load; and
// VMRUN's host-save area.
#include <functional>

#include "cpu/models/vmx.h"
#include "foundation/memory_stream.h"
#include "foundation/state_archive.h"
#include "map0f_fixture.h"

namespace {

using namespace map0f;

constexpr u32 kVmxon = 0x3000, kVmcs = 0x5000, kShadow = 0x4000, kWrongRevision = 0x3800, kOther = 0x6000;
constexpr u64 kStatus = 0x8D5;
// RFLAGS status after a step: VMsucceed, VMfailInvalid, or as before.
constexpr u64 kSucceed = 0, kFailInvalid = 1, kUnchanged = kStatus;

// Operand pointers at kData + 8 n.
enum Operand : u8 { kOpVmxon, kOpUnaligned, kOpWrongRevision, kOpShadow, kOpVmcs, kOpOther, kOpStore };

// [EBX + disp8] forms.
Bytes Vmxon(Operand o) { return {0xF3, 0x0F, 0xC7, 0x73, static_cast<u8>(8 * o)}; }
Bytes Vmptrld(Operand o) { return {0x0F, 0xC7, 0x73, static_cast<u8>(8 * o)}; }
Bytes Vmclear(Operand o) { return {0x66, 0x0F, 0xC7, 0x73, static_cast<u8>(8 * o)}; }
Bytes Vmptrst(Operand o) { return {0x0F, 0xC7, 0x7B, static_cast<u8>(8 * o)}; }
// VMREAD ECX, EAX (EAX names the field); VMWRITE EAX, EDX.
const Bytes kVmread = {0x0F, 0x78, 0xC1};
const Bytes kVmwrite = {0x0F, 0x79, 0xC2};

class VmxTest : public Map0FTest {
protected:
    // Paged protected mode with CR0.NE and CR4.VMXE, the regions and the
    // operand pointers in memory.
    void EnterVmxReady() {
        Enter(Mode::Paged32);
        ASSERT_TRUE(X86WriteCr0(static_cast<u32>(X86Cr0) | 0x20, 0));
        ASSERT_TRUE(X86WriteCr4(static_cast<u32>(X86Cr4) | 0x2000, 0));
        revision = static_cast<u32>(X86Msr.vmxBasic) & 0x7FFFFFFF;
        machine->Put<u32>(kVmxon, revision);
        machine->Put<u32>(kVmcs, revision);
        machine->Put<u32>(kOther, revision);
        machine->Put<u32>(kWrongRevision, revision + 1);
        machine->Put<u32>(kShadow, revision | 0x80000000u);
        const u64 pointers[] = {kVmxon, kVmxon + 4, kWrongRevision, kShadow, kVmcs, kOther, 0};
        for (u32 i = 0; i < 7; ++i) machine->Put<u64>(kData + 8 * i, pointers[i]);
        X86Gpr[kRegRbx] = kData;
    }
    u32 revision = 0;
};

struct Step {
    const char* name;
    Bytes code;
    std::function<void(guest::CGuestMachine&)> setup;
    i32 vector;   // -1: completes or has no effect
    u64 status;   // the six status flags after
    bool root;    // in VMX (root) operation after
    u64 vmxon;
    u64 current;
    std::function<void(guest::CGuestMachine&)> check;
};

TEST_F(VmxTest, TheVmxStateMachine) {
    EnterVmxReady();
    auto regs = [](u32 eax, u32 ecx, u32 edx) {
        return [=](guest::CGuestMachine&) {
            X86Gpr[kRegRax] = eax;
            X86Gpr[kRegRcx] = ecx;
            X86Gpr[kRegRdx] = edx;
        };
    };
    auto nothing = [](guest::CGuestMachine&) {};
    auto ecxIs = [](u32 v) { return [=](guest::CGuestMachine&) { EXPECT_EQ(X86Gpr[kRegRcx], v); }; };
    constexpr u64 none = kNoCurrentVmcs;
    const Step steps[] = {
        {"VMPTRLD outside VMX operation", Vmptrld(kOpVmcs), nothing, 6, kUnchanged, false, 0, none, nothing},
        {"VMXON without CR4.VMXE", Vmxon(kOpVmxon), [](auto&) { X86Cr4 &= ~0x2000ull; }, 6, kUnchanged, false, 0, none,
         [](auto&) { X86Cr4 |= 0x2000; }},
        {"VMXON at CPL 3", Vmxon(kOpVmxon), [](auto&) { X86SetCpl(3); }, 13, kUnchanged, false, 0, none,
         [](auto&) { X86SetCpl(0); }},
        {"VMXON with VMX disabled in IA32_FEATURE_CONTROL", Vmxon(kOpVmxon), [](auto&) { X86Msr.featureControl = 1; },
         13, kUnchanged, false, 0, none, [](auto&) { X86Msr.featureControl = 5; }},
        {"VMXON with CR0 outside the fixed bits (NE clear)", Vmxon(kOpVmxon), [](auto&) { X86Cr0 &= ~0x20ull; }, 13,
         kUnchanged, false, 0, none, [](auto&) { X86Cr0 |= 0x20; }},
        {"VMXON of an unaligned region", Vmxon(kOpUnaligned), nothing, -1, kFailInvalid, false, 0, none, nothing},
        {"VMXON of a region with another revision", Vmxon(kOpWrongRevision), nothing, -1, kFailInvalid, false, 0, none,
         nothing},
        {"VMXON", Vmxon(kOpVmxon), nothing, -1, kSucceed, true, kVmxon, none, nothing},
        {"VMREAD without a current VMCS: nothing written", kVmread, regs(0x4002, 0x1111, 0), -1, kFailInvalid, true,
         kVmxon, none, ecxIs(0x1111)},
        {"VMPTRST without a current VMCS", Vmptrst(kOpStore), nothing, -1, kSucceed, true, kVmxon, none,
         [](auto& m) { EXPECT_EQ(m.template Get<u64>(kData + 8 * kOpStore), ~0ull); }},
        {"VMLAUNCH without a current VMCS", {0x0F, 0x01, 0xC2}, nothing, -1, kFailInvalid, true, kVmxon, none, nothing},
        {"VMCALL without a current VMCS", {0x0F, 0x01, 0xC1}, nothing, -1, kFailInvalid, true, kVmxon, none, nothing},
        {"VMPTRLD of a shadow VMCS", Vmptrld(kOpShadow), nothing, -1, kFailInvalid, true, kVmxon, none, nothing},
        {"VMPTRLD", Vmptrld(kOpVmcs), nothing, -1, kSucceed, true, kVmxon, kVmcs, nothing},
        {"VMPTRST", Vmptrst(kOpStore), nothing, -1, kSucceed, true, kVmxon, kVmcs,
         [](auto& m) { EXPECT_EQ(m.template Get<u64>(kData + 8 * kOpStore), kVmcs); }},
        {"VMWRITE of the primary processor-based controls", kVmwrite, regs(0x4002, 0, 0x12345678), -1, kSucceed, true,
         kVmxon, kVmcs, [](auto& m) { EXPECT_EQ(m.template Get<u32>(kVmcs + 766), 0x12345678u); }},
        {"VMREAD of them", kVmread, regs(0x4002, 0, 0), -1, kSucceed, true, kVmxon, kVmcs, ecxIs(0x12345678)},
        {"VMWRITE of the TSC offset's high half: bytes 732-735", kVmwrite,
         [](auto& m) {
             X86Gpr[kRegRax] = 0x2011;
             X86Gpr[kRegRdx] = 0xCAFEF00D;
             for (u32 i = 728; i < 740; ++i) m.template Put<u8>(kVmcs + i, 0x77);
         },
         -1, kSucceed, true, kVmxon, kVmcs,
         [](auto& m) {
             EXPECT_EQ(m.template Get<u32>(kVmcs + 728), 0x77777777u);
             EXPECT_EQ(m.template Get<u32>(kVmcs + 732), 0xCAFEF00Du);
             EXPECT_EQ(m.template Get<u32>(kVmcs + 736), 0x77777777u);
         }},
        {"VMREAD of a 16-bit field's high half: no effect", kVmread, regs(0x0001, 0x2222, 0), -1, kUnchanged, true,
         kVmxon, kVmcs, ecxIs(0x2222)},
        {"VMREAD of 2030h (not in the layout): no effect", kVmread, regs(0x2030, 0x2222, 0), -1, kUnchanged, true,
         kVmxon, kVmcs, ecxIs(0x2222)},
        {"VMWRITE of the VM-instruction error: no effect", kVmwrite, regs(0x4400, 0, 5), -1, kUnchanged, true, kVmxon,
         kVmcs, [](auto& m) { EXPECT_EQ(m.template Get<u32>(kVmcs + 932), 0u); }},
        {"VMLAUNCH with 5 CR3 targets", {0x0F, 0x01, 0xC2}, [](auto& m) { m.template Put<u32>(kVmcs + 652, 5); }, -1,
         kFailInvalid, true, kVmxon, kVmcs, nothing},
        {"VMRESUME with 4: no effect", {0x0F, 0x01, 0xC3}, [](auto& m) { m.template Put<u32>(kVmcs + 652, 4); }, -1,
         kUnchanged, true, kVmxon, kVmcs, nothing},
        {"VMCALL with a current VMCS: nothing changes", {0x0F, 0x01, 0xC1}, nothing, -1, kUnchanged, true, kVmxon, kVmcs,
         nothing},
        {"VMFUNC", {0x0F, 0x01, 0xD4}, nothing, 6, kUnchanged, true, kVmxon, kVmcs, nothing},
        // Root operation holds CR0 and CR4 to the fixed bits.
        {"MOV CR0 clearing NE", {0x0F, 0x22, 0xC0}, [](auto&) { X86Gpr[kRegRax] = X86Cr0 & ~0x20ull; }, 13, kUnchanged,
         true, kVmxon, kVmcs, nothing},
        {"MOV CR4 clearing VMXE", {0x0F, 0x22, 0xE0}, [](auto&) { X86Gpr[kRegRax] = X86Cr4 & ~0x2000ull; }, 13,
         kUnchanged, true, kVmxon, kVmcs, nothing},
        {"MOV CR4 within the fixed bits", {0x0F, 0x22, 0xE0}, [](auto&) { X86Gpr[kRegRax] = X86Cr4 | 0x80; }, -1,
         kUnchanged, true, kVmxon, kVmcs, [](auto&) { EXPECT_EQ(X86Cr4 & 0x80, 0x80u); }},
        {"CLTS with TS among the fixed-1 bits", {0x0F, 0x06},
         [](auto&) {
             X86Cr0 |= 8;
             X86Msr.vmxCr0Fixed0 |= 8;
         },
         13, kUnchanged, true, kVmxon, kVmcs, [](auto&) { X86Msr.vmxCr0Fixed0 &= ~8ull; }},
        {"CLTS", {0x0F, 0x06}, nothing, -1, kUnchanged, true, kVmxon, kVmcs, [](auto&) { EXPECT_EQ(X86Cr0 & 8, 0u); }},
        {"VMCLEAR of another region", Vmclear(kOpOther), nothing, -1, kSucceed, true, kVmxon, kVmcs, nothing},
        {"VMCLEAR of the current VMCS", Vmclear(kOpVmcs), nothing, -1, kSucceed, true, kVmxon, none, nothing},
        // 66 0F C7 /6 with a register is RDRAND r16, which Nehalem lacks.
        {"66 0F C7 /6 with a register", {0x66, 0x0F, 0xC7, 0xF0}, nothing, 6, kUnchanged, true, kVmxon, none,
         nothing},
        {"VMXON in root operation starts afresh", Vmxon(kOpOther), nothing, -1, kSucceed, true, kOther, none, nothing},
        {"VMXOFF", {0x0F, 0x01, 0xC4}, nothing, -1, kSucceed, false, kOther, none, nothing},
        {"MOV CR0 clearing NE outside VMX", {0x0F, 0x22, 0xC0}, [](auto&) { X86Gpr[kRegRax] = X86Cr0 & ~0x20ull; }, -1,
         kUnchanged, false, kOther, none, nothing},
        {"VMXOFF outside VMX", {0x0F, 0x01, 0xC4}, nothing, 6, kUnchanged, false, kOther, none, nothing},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.setup(*machine);
        X86Rflags = (X86Rflags & ~kStatus) | kStatus;
        Run(s.code);
        EXPECT_EQ(Pending(), s.vector);
        if (s.vector < 0) {
            EXPECT_EQ(X86Rip, kCode + s.code.size());
        }
        EXPECT_EQ(X86Rflags & kStatus, s.status);
        EXPECT_EQ(X86VmxOperation != 0, s.root);
        EXPECT_EQ(X86VmxonPointer, s.vmxon);
        EXPECT_EQ(X86CurrentVmcs, s.current);
        s.check(*machine);
    }
}

// VMXON looks at IA32_FEATURE_CONTROL before anything else but the VMX
// feature: unlocked (0), locked without VMX (1) or VMX without the lock
// (4) is #GP(0) where a register operand would be #UD, the fetch of a
// displacement on a page not present #PF, CR4.VMXE clear #UD.
TEST_F(VmxTest, VmxonChecksFeatureControlBeforeItsOperand) {
    constexpr u32 kAbsent = 0x8000;
    const Bytes reg = {0xF3, 0x0F, 0xC7, 0xF0};
    // VMXON [disp32] at kAbsent - 4: its displacement is on the page.
    const Bytes straddling = {0xF3, 0x0F, 0xC7, 0x35, 0x00, 0x30, 0x00, 0x00};
    const struct {
        const char* name;
        Bytes code;
        u32 at;
        u64 featureControl;
        bool vmxe;
        i32 vector;
    } rows[] = {
        {"register operand, unlocked", reg, kCode, 0, true, 13},
        {"register operand, locked without VMX", reg, kCode, 1, true, 13},
        {"register operand, VMX enabled and locked: #UD", reg, kCode, 5, true, 6},
        {"displacement on a page not present, unlocked", straddling, kAbsent - 4, 0, true, 13},
        {"displacement on a page not present, locked without VMX", straddling, kAbsent - 4, 1, true, 13},
        {"displacement on a page not present, VMX without the lock", straddling, kAbsent - 4, 4, true, 13},
        {"displacement on a page not present, enabled and locked: #PF", straddling, kAbsent - 4, 5, true, 14},
        {"CR4.VMXE clear, unlocked", Vmxon(kOpVmxon), kCode, 0, false, 13},
        {"CR4.VMXE clear, enabled and locked: #UD", Vmxon(kOpVmxon), kCode, 5, false, 6},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EnterVmxReady();
        // The page of kAbsent not present (harness tables: 4 KB pages).
        const u32 pte = guest::kPageTables + 0x1000 + 4 * (kAbsent >> 12);
        machine->Put<u32>(pte, machine->Get<u32>(pte) & ~1u);
        PageFlushTlb(false);
        X86Msr.featureControl = r.featureControl;
        if (!r.vmxe) X86Cr4 &= ~0x2000ull;
        X86Cr2 = 0;
        Run(r.code, nullptr, r.at);
        EXPECT_EQ(Pending(), r.vector);
        EXPECT_EQ(ErrorCode(), r.vector == 6 ? 0xFFFFFFFFu : 0u);
        EXPECT_EQ(X86Cr2, r.vector == 14 ? kAbsent : 0u);
        EXPECT_EQ(X86VmxOperation, 0);
    }
}

// With A20 masked VMXON is #GP(0). Paging off, which these fixed bits
// allow, so that the masked address still reaches the code.
TEST_F(VmxTest, VmxonNeedsTheA20GateOpen) {
    EnterVmxReady();
    Enter(Mode::Protected32);
    ASSERT_TRUE(X86WriteCr0(static_cast<u32>(X86Cr0) | 0x20, 0));
    X86Cr4 |= 0x2000;
    X86Msr.vmxCr0Fixed0 = 0x21;
    X86Gpr[kRegRbx] = kData;
    X86MemoryMapView.addressMask &= ~(1ull << 20);
    Run(Vmxon(kOpVmxon));
    EXPECT_EQ(Pending(), 13);
    X86MemoryMapView.addressMask |= 1ull << 20;
    Run(Vmxon(kOpVmxon));
    EXPECT_EQ(Pending(), -1);
    EXPECT_NE(X86VmxOperation, 0);
}

// Region and VMCS pointers anywhere in the 64-bit space: above RAM and
// above 4 GB there is no revision identifier to match, and field accesses
// near the top of the space stay inside emulated memory.
TEST_F(VmxTest, PointersAnywhereFailOrStayInEmulatedMemory) {
    EnterVmxReady();
    for (u64 region : {0xFFFFFFFFFFFFF000ull, 0x100000000ull, 0xFFFFF000ull, 0x01000000ull}) {
        SCOPED_TRACE(testing::Message() << std::hex << region);
        machine->Put<u64>(kData + 8 * kOpOther, region);
        X86Rflags = (X86Rflags & ~kStatus) | kStatus;
        Run(Vmxon(kOpOther));
        EXPECT_EQ(Pending(), -1);
        EXPECT_EQ(X86Rflags & kStatus, kFailInvalid);
        EXPECT_EQ(X86VmxOperation, 0);
    }
    Run(Vmxon(kOpVmxon));
    ASSERT_NE(X86VmxOperation, 0);
    for (u64 region : {0xFFFFFFFFFFFFF000ull, 0xFFFFFFFFull}) {
        machine->Put<u64>(kData + 8 * kOpOther, region);
        Run(Vmptrld(kOpOther));
        EXPECT_EQ(X86Rflags & kStatus, kFailInvalid);
        EXPECT_EQ(X86CurrentVmcs, kNoCurrentVmcs);
    }
    // A current VMCS whose fields pass 2^64 or 4 GB (as a loaded state may
    // hold): reads and writes of every field complete.
    for (u64 pointer : {0xFFFFFFFFFFFFFF00ull, 0xFFFFFFF0ull, 0x00FFFFFFFFFFFF00ull}) {
        SCOPED_TRACE(testing::Message() << std::hex << pointer);
        X86CurrentVmcs = pointer;
        for (u32 f = 0; f < kVmcsFieldCount; ++f) {
            const u32 encoding = X86VmcsFields()[f].encoding;
            X86Gpr[kRegRax] = encoding;
            X86Gpr[kRegRdx] = 0x5A5A5A5A;
            Run(kVmwrite);
            ASSERT_EQ(Pending(), -1);
            Run(kVmread);
            ASSERT_EQ(Pending(), -1);
        }
    }
}

// The state of root operation with a current VMCS survives a save and a
// load into a fresh machine, which then reads the VMCS.
TEST_F(VmxTest, RootOperationRoundTripsThroughTheSavedState) {
    EnterVmxReady();
    Run(Vmxon(kOpVmxon));
    Run(Vmptrld(kOpVmcs));
    machine->Put<u32>(kVmcs + 576, 0xFEEDBEEF);  // exception bitmap
    ASSERT_EQ(X86CurrentVmcs, kVmcs);
    common::CMemoryStream stream;
    stream.Create(0x100000);
    common::CStateArchive out(&stream);
    ASSERT_TRUE(machine->cpu->SaveState(&out));
    // Another machine with the same RAM contents: the state replaces its
    // processor's.
    std::vector<u8> ram(machine->Ram(), machine->Ram() + (16u << 20));
    machine.reset();
    machine = guest::StartMachine();
    ASSERT_TRUE(machine);
    std::memcpy(machine->Ram(), ram.data(), ram.size());
    EXPECT_EQ(X86VmxOperation, 0);
    stream.Seek(0);
    common::CStateArchive in(&stream);
    ASSERT_TRUE(machine->cpu->LoadState(&in, nullptr));
    EXPECT_NE(X86VmxOperation, 0);
    EXPECT_EQ(X86VmxonPointer, kVmxon);
    EXPECT_EQ(X86CurrentVmcs, kVmcs);
    X86Gpr[kRegRax] = 0x4004;
    Run(kVmread);
    EXPECT_EQ(X86Rflags & kStatus, kSucceed);
    EXPECT_EQ(X86Gpr[kRegRcx], 0xFEEDBEEFu);
}

TEST_F(VmxTest, VmreadWritesTheDestinationByMode) {
    // Outside 64-bit code a register takes the low 32 bits and keeps its
    // upper half; memory takes a dword. In 64-bit code all 64 bits.
    EnterVmxReady();
    Run(Vmxon(kOpVmxon));
    Run(Vmptrld(kOpVmcs));
    machine->Put<u64>(kVmcs + 588, 0x1122334455667788ull);  // I/O bitmap A
    X86Gpr[kRegRax] = 0x2000;
    X86Gpr[kRegRcx] = 0xA5A5A5A5A5A5A5A5ull;
    Run(kVmread);
    EXPECT_EQ(X86Gpr[kRegRcx], 0xA5A5A5A555667788ull);
    // VMREAD [EBX + 48], EAX: the low dword.
    machine->Put<u64>(kData + 48, ~0ull);
    Run({0x0F, 0x78, 0x43, 48});
    EXPECT_EQ(machine->Get<u64>(kData + 48), 0xFFFFFFFF55667788ull);
    // 2001h: the high half of the field.
    X86Gpr[kRegRax] = 0x2001;
    Run(kVmread);
    EXPECT_EQ(X86Gpr[kRegRcx], 0xA5A5A5A511223344ull);
}

// ---- SVM -------------------------------------------------------------------------------

TEST_F(Map0FTest, VmrunWritesTheHostSaveAreaAndContinues) {
    Enter(Mode::Protected32, 0x7221);
    X86Msr.efer |= 1u << 12;  // SVME: not settable by the guest here
    const u32 area = 0x2001;
    X86Msr.vmHsavePa = area;
    for (u32 i = 0; i < 100; ++i) machine->Put<u8>(area - 1 + i, 0xEE);
    X86Gpr[kRegRax] = 0x11223344;
    X86Gpr[kRegRsp] = 0x6FF0;
    X86Rflags = 0x8D7;
    X86IdtrLimit = 0x3FF;
    X86IdtrBase = 0x12000;
    X86Cr3 = 0x1000;
    const u64 cr0 = X86Cr0, cr4 = X86Cr4, efer = X86Msr.efer, gdtr = X86GdtrBase;
    Run({0x0F, 0x01, 0xD8});
    ExpectCompleted({0x0F, 0x01, 0xD8});
    EXPECT_EQ(X86Rflags, 0x8D7u);
    // The golden image, field by field little-endian.
    std::vector<u8> golden;
    auto put = [&](u64 v, u32 bytes) {
        for (u32 i = 0; i < bytes; ++i) golden.push_back(static_cast<u8>(v >> (8 * i)));
    };
    put(guest::kCode32, 2);
    put(kCode + 3, 8);  // RIP past VMRUN
    put(0x8D7, 8);
    put(0x11223344, 8);
    put(guest::kData32, 2);
    put(0x6FF0, 8);
    put(cr0, 8);
    put(0x1000, 8);
    put(cr4, 8);
    put(efer, 8);
    put(0x3FF, 2);
    put(0x12000, 8);
    put(8 * 6 - 1, 2);
    put(gdtr, 8);
    put(guest::kData32, 2);
    put(guest::kData32, 2);
    ASSERT_EQ(golden.size(), kHostSaveAreaBytes);
    EXPECT_EQ(std::vector<u8>(machine->Ram() + area, machine->Ram() + area + kHostSaveAreaBytes), golden);
    EXPECT_EQ(machine->Get<u8>(area - 1), 0xEE);
    EXPECT_EQ(machine->Get<u8>(area + kHostSaveAreaBytes), 0xEE);
    // At 4 GB and above nothing is written; at the top of 4 GB the bytes
    // past it are dropped.
    X86Gpr[kRegRax] = 0x55;
    X86Msr.vmHsavePa = 0x100000000ull + area;
    Run({0x0F, 0x01, 0xD8});
    EXPECT_EQ(Pending(), -1);
    EXPECT_EQ(machine->Get<u32>(area + 18), 0x11223344u);
    X86Msr.vmHsavePa = 0xFFFFFFF0;
    Run({0x0F, 0x01, 0xD8});
    EXPECT_EQ(Pending(), -1);
}

}  // namespace
