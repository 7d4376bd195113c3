// MOV CR0, LMSW and MOV CR4: the checks in order, the bits kept, ET, the
// switches between real, protected and long mode and paging, the PDPTE
// loads, and a failing write that changes nothing.
#include <gtest/gtest.h>

#include "cpu/access/selectors.h"
#include "cpu/system/system.h"
#include "descriptor_builder.h"

namespace {

constexpr u32 kPe = 1, kMp = 2, kEm = 4, kTs = 8, kEt = 0x10, kNe = 0x20, kWp = 1u << 16, kAm = 1u << 18,
              kNw = 1u << 29, kCd = 1u << 30, kPg = 1u << 31;
constexpr u32 kPae = 1u << 5, kPge = 1u << 7, kPcide = 1u << 17, kOsxsave = 1u << 18, kUmip = 1u << 11,
              kLa57 = 1u << 12;

class ControlRegisterTest : public SystemFixture {
protected:
    static constexpr i32 kOk = -1;

    // Long-mode page tables in place, paging not yet on.
    void LongModeTablesReady() {
        EnablePaging(Paging::Long);
        X86PagingOn = X86PaePaging = 0;
        X86Cr0 = 0x11;
        X86Msr.efer = kEferLme;
        X86LongSubMode = 0;
        FlushAll();
    }
};

TEST_F(ControlRegisterTest, Cr0Checks) {
    struct Case {
        const char* name;
        u32 mode;  // CPU mode
        i32 subMode;
        u8 cpl;
        u64 efer;
        u32 cr4;
        u32 value, high;
        i32 vector;
    };
    const Case cases[] = {
        {"CPL 3", 1, 0, 3, 0, 0, 0x11, 0, 13},
        {"virtual-8086 mode", 2, 0, 3, 0, 0, 0x11, 0, 13},
        {"PG without PE", 1, 0, 0, 0, 0, kPg | kEt, 0, 13},
        {"NW without CD", 1, 0, 0, 0, 0, kNw | kEt | kPe, 0, 13},
        {"NW with CD", 1, 0, 0, 0, 0, kCd | kNw | kEt | kPe, 0, kOk},
        {"long mode without PAE", 1, 0, 0, kEferLme, 0, kPg | kPe | kEt, 0, 13},
        {"upper half in 64-bit code", 1, 1, 0, kEferLme | kEferLma, kPae, kPg | kPe | kEt, 1, 13},
        {"upper half ignored in compatibility mode", 1, -1, 0, kEferLme | kEferLma, kPae, kPg | kPe | kEt, 1, kOk},
        {"paging off under 64-bit code", 1, 1, 0, kEferLme | kEferLma, kPae, kPe | kEt, 0, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearFaults();
        SubMode(c.subMode);
        X86CpuMode = c.mode;
        X86Cpl = c.cpl;
        X86Msr.efer = c.efer;
        X86Cr4 = c.cr4;
        const u64 before = X86Cr0;
        EXPECT_EQ(X86WriteCr0(c.value, c.high), c.vector == kOk);
        EXPECT_EQ(TopVector(), c.vector);
        if (c.vector != kOk) {
            EXPECT_EQ(TopCode(), 0u);
            EXPECT_EQ(X86Cr0, before);
        }
    }
}

// Bits outside PE MP EM TS ET NE WP AM NW CD PG are written as 0; ET reads
// 1 on models above 0x5FFF; the device-not-available flags follow.
TEST_F(ControlRegisterTest, Cr0Bits) {
    struct Case {
        const char* name;
        u32 model;
        u32 value;
        u32 cr0;
        u8 fpuTrap, waitTrap;
    };
    const Case cases[] = {
        {"kept mask", 0x7730, 0x7FFFFFFF, 0x6005003F, 1, 1},
        {"ET forced", 0x7730, kPe, kPe | kEt, 0, 0},
        {"ET as written on an older model", 0x4000, kPe, kPe, 0, 0},
        {"TS", 0x7730, kPe | kTs, kPe | kTs | kEt, 1, 0},
        {"MP and TS", 0x7730, kPe | kMp | kTs, kPe | kMp | kTs | kEt, 1, 1},
        {"EM", 0x7730, kPe | kEm, kPe | kEm | kEt, 1, 0},
        {"NE WP AM", 0x7730, kPe | kNe | kWp | kAm, kPe | kNe | kWp | kAm | kEt, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CpuModelCode = c.model;
        EXPECT_TRUE(X86WriteCr0(c.value, 0));
        EXPECT_EQ(X86Cr0, c.cr0);
        EXPECT_EQ(X86FpuTrapFlag, c.fpuTrap);
        EXPECT_EQ(X86WaitTrapFlag, c.waitTrap);
    }
    CpuModelCode = 0x7730;
}

// Real mode to protected and back: the return keeps EIP whole.
TEST_F(ControlRegisterTest, RealAndProtectedMode) {
    X86EnterRealMode(1);
    X86Cr0 = 0x10;
    EXPECT_TRUE(X86WriteCr0(kPe | kEt, 0));
    EXPECT_EQ(X86CpuMode, 1u);
    EXPECT_EQ(X86Cpl, 0);
    EXPECT_EQ(X86SegDs.AccessorKind, kAccessorsProtected);
    X86Rip = 0x12345678;
    EXPECT_TRUE(X86WriteCr0(kEt, 0));
    EXPECT_EQ(X86CpuMode, 0u);
    EXPECT_EQ(X86Rip, 0x12345678u);
    EXPECT_EQ(X86SegDs.AccessorKind, kAccessorsReal);
}

// LMSW: four bits, and PE is never cleared outside real mode.
TEST_F(ControlRegisterTest, Lmsw) {
    X86Cr0 = kPe | kEt | kNe;
    EXPECT_TRUE(X86Lmsw(0xFFFE));
    EXPECT_EQ(X86Cr0, kPe | kMp | kEm | kTs | kEt | kNe);
    EXPECT_EQ(X86CpuMode, 1u);
    X86EnterRealMode(1);
    X86Cr0 = kEt;
    EXPECT_TRUE(X86Lmsw(0x0001));
    EXPECT_EQ(X86Cr0, kPe | kEt);
    EXPECT_EQ(X86CpuMode, 1u);
}

// Turning paging on retires every legacy TLB entry, also when the mode
// switch that comes with it would keep them.
TEST_F(ControlRegisterTest, PagingOnFlushesTheTlbs) {
    EnablePaging(Paging::Legacy);
    X86PagingOn = 0;
    X86Cr0 = kPe | kEt;
    X86EnterRealMode(1);
    X86Cr0 = kEt;
    const u32 legacy = X86LegacyTlbGeneration & 0x3FFFFFFF;
    EXPECT_TRUE(X86WriteCr0(kPg | kPe | kEt, 0));
    EXPECT_EQ(X86PagingOn, 1);
    EXPECT_EQ(X86PaePaging, 0);
    EXPECT_NE(X86LegacyTlbGeneration & 0x3FFFFFFF, legacy);
    EXPECT_EQ(X86SegDs.PagingFlag, 1u);
}

// Long mode: PG with EFER.LME and CR4.PAE enters compatibility mode; PG
// clear from there leaves it.
TEST_F(ControlRegisterTest, LongModeEntryAndExit) {
    LongModeTablesReady();
    X86Cr4 = kPae;
    EXPECT_TRUE(X86WriteCr0(kPg | kPe | kEt, 0));
    EXPECT_EQ(X86LongSubMode, -1);
    EXPECT_EQ(X86PagingOn, 1);
    EXPECT_EQ(X86PaePaging, 1);
    EXPECT_EQ(X86Msr.efer & kEferLma, kEferLma);
    EXPECT_EQ(X86SegDs.AccessorKind, kAccessorsProtected);
    EXPECT_EQ(X86SegDs.PagingFlag, 1u);
    EXPECT_TRUE(X86WriteCr0(kPe | kEt, 0));
    EXPECT_EQ(X86LongSubMode, 0);
    EXPECT_EQ(X86PagingOn, 0);
    EXPECT_EQ(X86PaePaging, 0);
    EXPECT_EQ(X86Msr.efer & kEferLma, 0u);
    EXPECT_EQ(X86MemoryMapView.addressMask >> 32, 0u);
}

// PAE paging turned on by CR0 loads the PDPTEs; a reserved bit in one
// refuses the write with CR0 unchanged.
TEST_F(ControlRegisterTest, PdpteLoadFailure) {
    EnablePaging(Paging::Pae);
    X86PagingOn = X86PaePaging = 0;
    X86Cr0 = kPe | kEt;
    const u64 pdpte = Get<u64>(static_cast<u32>(X86Cr3));
    Put<u64>(static_cast<u32>(X86Cr3) + 8, Get<u64>(static_cast<u32>(X86Cr3) + 8) | 0x2);
    EXPECT_FALSE(X86WriteCr0(kPg | kPe | kEt, 0));
    EXPECT_EQ(TopVector(), 13);
    EXPECT_EQ(X86Cr0, kPe | kEt);
    EXPECT_EQ(X86PagingOn, 0);
    ClearFaults();
    Put<u64>(static_cast<u32>(X86Cr3) + 8, Get<u64>(static_cast<u32>(X86Cr3) + 8) & ~0x2ull);
    X86Pdpte[0] = 0;
    EXPECT_TRUE(X86WriteCr0(kPg | kPe | kEt, 0));
    EXPECT_EQ(X86Pdpte[0], pdpte);
    EXPECT_EQ(X86PaePaging, 1);
}

// VMX operation: every fixed-0 bit set and nothing outside fixed-1; an
// unrestricted guest may clear PE and PG.
TEST_F(ControlRegisterTest, VmxFixedBits) {
    X86VmxOperation = 1;
    X86Msr.vmxCr0Fixed0 = kPg | kNe | kPe;
    X86Msr.vmxCr0Fixed1 = 0xFFFFFFFF & ~kCd;
    X86Msr.vmxCr4Fixed0 = 1u << 13;
    X86Msr.vmxCr4Fixed1 = 0x3FFFFF;
    EXPECT_TRUE(X86VmxCr0Acceptable(kPg | kNe | kPe | kEt, false));
    EXPECT_FALSE(X86VmxCr0Acceptable(kPg | kPe | kEt, false));
    EXPECT_FALSE(X86VmxCr0Acceptable(kPg | kNe | kPe | kCd, false));
    EXPECT_FALSE(X86VmxCr0Acceptable(kNe, false));
    EXPECT_TRUE(X86VmxCr0Acceptable(kNe, true));
    EXPECT_FALSE(X86VmxCr4Acceptable(kPae));
    EXPECT_TRUE(X86VmxCr4Acceptable(kPae | 1u << 13));
    EXPECT_FALSE(X86VmxCr4Acceptable(1u << 22 | 1u << 13));
    // A fixed-0 mask with a high half accepts nothing.
    X86Msr.vmxCr4Fixed0 = 1ull << 32;
    EXPECT_FALSE(X86VmxCr4Acceptable(0xFFFFFFFF));
    // The CR0 write applies them.
    ClearFaults();
    EXPECT_FALSE(X86WriteCr0(kPg | kPe | kEt, 0));
    EXPECT_EQ(TopVector(), 13);
    X86VmxOperation = 0;
    EXPECT_TRUE(X86VmxCr4Acceptable(0));
}

TEST_F(ControlRegisterTest, Cr4Checks) {
    struct Case {
        const char* name;
        i32 subMode;
        u8 cpl;
        u32 leaf1Ecx, leaf7Ecx;
        u64 cr3;
        u32 old, value, high;
        i32 vector;
    };
    const u32 xsave = 1u << 26, umip = 1u << 2, la57 = 1u << 16, pcid = 1u << 17, vmx = 1u << 5;
    const Case cases[] = {
        {"CPL 3", 0, 3, 0, 0, 0, 0, kPge, 0, 13},
        {"OSXSAVE without XSAVE", 0, 0, 0, 0, 0, 0, kOsxsave, 0, 13},
        {"OSXSAVE with XSAVE", 0, 0, xsave, 0, 0, 0, kOsxsave, 0, kOk},
        {"UMIP without the feature", 0, 0, 0, 0, 0, 0, kUmip, 0, 13},
        {"UMIP with it", 0, 0, 0, umip, 0, 0, kUmip, 0, kOk},
        {"PCIDE outside long mode", 0, 0, pcid, 0, 0, 0, kPcide, 0, 13},
        {"PCIDE with CR3 bits 11:0 set", 1, 0, pcid, 0, 0x1001, kPae, kPae | kPcide, 0, 13},
        {"PCIDE with CR3 aligned", 1, 0, pcid, 0, 0x1000, kPae, kPae | kPcide, 0, kOk},
        {"PCIDE without PCID", 1, 0, 0, 0, 0x1000, kPae, kPae | kPcide, 0, 13},
        {"PCIDE kept with CR3 bits set", 1, 0, pcid, 0, 0x1001, kPae | kPcide, kPae | kPcide | kPge, 0, kOk},
        {"VMXE without VMX", 0, 0, 0, 0, 0, 0, 1u << 13, 0, 13},
        {"SMXE without SMX", 0, 0, vmx, 0, 0, 0, 1u << 14, 0, 13},
        {"reserved bit 15", 0, 0, 0, 0, 0, 0, 1u << 15, 0, 13},
        {"reserved bit 23", 0, 0, 0, 0, 0, 0, 1u << 23, 0, 13},
        {"PCE needs no feature", 0, 0, 0, 0, 0, 0, 1u << 8, 0, kOk},
        {"LA57 set in long mode", 1, 0, 0, la57, 0x1000, kPae, kPae | kLa57, 0, 13},
        {"LA57 kept in long mode", 1, 0, 0, la57, 0x1000, kPae | kLa57, kPae | kLa57 | kPge, 0, kOk},
        {"LA57 without the feature", 0, 0, 0, 0, 0, 0, kLa57, 0, 13},
        {"PAE cleared in long mode", -1, 0, 0, 0, 0x1000, kPae, 0, 0, 13},
        {"upper half in 64-bit code", 1, 0, 0, 0, 0x1000, kPae, kPae, 1, 13},
        {"upper half ignored in compatibility mode", -1, 0, 0, 0, 0x1000, kPae, kPae, 1, kOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearFaults();
        SubMode(c.subMode);
        const u64 cr3 = X86Cr3;
        if (c.cr3) X86Cr3 = (X86Cr3 & ~0xFFFull) | (c.cr3 & 0xFFF);
        X86Cpl = c.cpl;
        X86FeatureWords.leaf1Ecx = c.leaf1Ecx;
        X86FeatureWords.leaf7Ecx = c.leaf7Ecx;
        X86Cr4 = c.old;
        const u32 generation = X86PaeTlbGeneration;
        EXPECT_EQ(X86WriteCr4(c.value, c.high), c.vector == kOk);
        EXPECT_EQ(TopVector(), c.vector);
        EXPECT_EQ(X86Cr4, c.vector == kOk ? c.value : c.old);
        // A failed write flushes nothing either.
        if (c.vector != kOk) {
            EXPECT_EQ(X86PaeTlbGeneration, generation);
        }
        X86Cr3 = cr3;
    }
}

// OSXSAVE is mirrored into CPUID leaf 1 ECX bit 27.
TEST_F(ControlRegisterTest, OsxsaveMirror) {
    X86FeatureWords.leaf1Ecx = 1u << 26;
    EXPECT_TRUE(X86WriteCr4(kOsxsave, 0));
    EXPECT_EQ(X86FeatureWords.leaf1Ecx, 1u << 26 | 1u << 27);
    EXPECT_TRUE(X86WriteCr4(0, 0));
    EXPECT_EQ(X86FeatureWords.leaf1Ecx, 1u << 26);
}

// Under PAE paging a change of PGE reloads the PDPTEs (a bad one refuses
// the write); under 32-bit paging it reads nothing; PAE turned on loads
// them and installs every register's set again.
TEST_F(ControlRegisterTest, Cr4PaeReloads) {
    EnablePaging(Paging::Pae);
    const u32 pdpt = static_cast<u32>(X86Cr3);
    Put<u64>(pdpt, Get<u64>(pdpt) | 0x4);
    EXPECT_FALSE(X86WriteCr4(kPae | kPge, 0));
    EXPECT_EQ(TopVector(), 13);
    EXPECT_EQ(X86Cr4, kPae);
    ClearFaults();
    Put<u64>(pdpt, Get<u64>(pdpt) & ~0x4ull);
    EXPECT_TRUE(X86WriteCr4(kPae | kPge, 0));

    // 32-bit paging over the same CR3: PGE reads no PDPTE.
    Put<u64>(pdpt, Get<u64>(pdpt) | 0x4);
    X86Cr4 = 0;
    X86PaePaging = 0;
    EXPECT_TRUE(X86WriteCr4(kPge, 0));
    EXPECT_EQ(X86PaePaging, 0);

    // PAE on: the PDPTEs are loaded (and refused while one is bad).
    EXPECT_FALSE(X86WriteCr4(kPae, 0));
    ClearFaults();
    Put<u64>(pdpt, Get<u64>(pdpt) & ~0x4ull);
    X86Pdpte[0] = 0;
    const u32 generation = X86SegDs.Generation & 0x3FFFFFFF;
    X86SegDs.ReadByte = nullptr;
    EXPECT_TRUE(X86WriteCr4(kPae, 0));
    EXPECT_EQ(X86PaePaging, 1);
    EXPECT_EQ(X86Pdpte[0], Get<u64>(pdpt));
    EXPECT_EQ(X86SegDs.ReadByte, MemReadByteSelectProt);
    EXPECT_GT(X86SegDs.Generation & 0x3FFFFFFF, generation);
}

// With paging off PAE changes nothing else.
TEST_F(ControlRegisterTest, Cr4PaeWithPagingOff) {
    X86SegDs.ReadByte = nullptr;
    EXPECT_TRUE(X86WriteCr4(kPae, 0));
    EXPECT_EQ(X86PaePaging, 0);
    EXPECT_EQ(X86SegDs.ReadByte, nullptr);
}

}  // namespace
