// Accessor-set installation: (set, sub-mode, paging, register) -> the
// column in every slot, the recorded kind and generation; the selectors
// that install the generic form of their slot; the mode switches.
#include "cpu/system/installers.h"

#include <gtest/gtest.h>

#include "../access/access_fixture.h"
#include "cpu/access/forms.h"
#include "cpu/access/rmw_forms.h"
#include "cpu/access/selectors.h"
#include "cpu/access/stack_cache.h"

namespace {

class InstallersTest : public AccessFixture {};

enum class Set { Real, Prot, V86, Generic };

// The expected occupants, slot by slot, as the installer table gives them.
struct Expected {
    X86AccessorFn readByte, readWord, readDword, readQword, writeByte, writeWord, writeDword, writeQword;
    X86AccessorFn rmwReadByte, rmwReadWord, rmwReadDword, popWord, popDword, pushWord, pushDword;
    X86StackReadWordFn stackReadWord;
    X86StackWriteQwordFn stackWriteQword;
};

const Expected kReal{MemReadByteSelectReal,      MemReadWordSelectReal,       MemReadDwordSelectReal,
                     MemReadQwordSelectReal,     MemWriteByteSelectReal,      MemWriteWordSelectReal,
                     MemWriteDwordSelectReal,    MemWriteQwordSelectReal,     MemRmwReadByteSelectReal,
                     MemRmwReadWordSelectReal,   MemRmwReadDwordSelectReal,   MemPopWordSelectReal,
                     MemPopDwordSelectReal,      MemPushWordSelectReal,       MemPushDwordSelectReal,
                     MemReadStackWordSelectReal, MemWriteStackQwordSelectReal};
const Expected kProt{MemReadByteSelectProt,      MemReadWordSelectProt,       MemReadDwordSelectProt,
                     MemReadQwordSelectProt,     MemWriteByteSelectProt,      MemWriteWordSelectProt,
                     MemWriteDwordSelectProt,    MemWriteQwordSelectProt,     MemRmwReadByteSelectProt,
                     MemRmwReadWordSelectProt,   MemRmwReadDwordSelectProt,   MemPopWordSelectProt,
                     MemPopDwordSelectProt,      MemPushWordSelectProt,       MemPushDwordSelectProt,
                     MemReadStackWordSelectProt, MemWriteStackQwordSelectProt};
const Expected kV86{MemReadByteSelectV86,      MemReadWordSelectV86,       MemReadDwordSelectV86,
                    MemReadQwordSelectV86,     MemWriteByteSelectV86,      MemWriteWordSelectV86,
                    MemWriteDwordSelectV86,    MemWriteQwordSelectV86,     MemRmwReadByteSelectV86,
                    MemRmwReadWordSelectV86,   MemRmwReadDwordSelectV86,   MemPopWordSelectV86,
                    MemPopDwordSelectV86,      MemPushWordSelectV86,       MemPushDwordSelectV86,
                    MemReadStackWordSelectV86, MemWriteStackQwordSelectV86};
const Expected k64Bit{MemReadByteSlot64,       MemReadWordSlot64,        MemReadDwordSlot64,   MemReadQwordSlot64,
                      MemWriteByteSlot64,      MemWriteWordSlot64,       MemWriteDwordSlot64,  MemWriteQwordSlot64,
                      MemRmwReadByteSlot64,    MemRmwReadWordSlot64,     MemRmwReadDwordSlot64, MemPopWord,
                      MemPopDword,             MemPushWord,              MemPushDword,         MemReadStackWordChecked,
                      MemWriteStackQwordChecked};
const Expected kGeneric{MemReadByteOperand,      MemReadWordOperand,       MemReadDwordOperand,    MemReadQwordOperand,
                        MemWriteByteOperand,     MemWriteWordOperand,      MemWriteDwordOperand,   MemWriteQwordOperand,
                        MemRmwReadByteOperand,   MemRmwReadWordOperand,    MemRmwReadDwordOperand, MemPopWord,
                        MemPopDword,             MemPushWord,              MemPushDword,           MemReadStackWordChecked,
                        MemWriteStackQwordChecked};

void ExpectColumn(const X86SegmentRegister& s, const Expected& e) {
    EXPECT_EQ(s.ReadByte, e.readByte);
    EXPECT_EQ(s.ReadWord, e.readWord);
    EXPECT_EQ(s.ReadDword, e.readDword);
    EXPECT_EQ(s.ReadQword, e.readQword);
    EXPECT_EQ(s.WriteByte, e.writeByte);
    EXPECT_EQ(s.WriteWord, e.writeWord);
    EXPECT_EQ(s.WriteDword, e.writeDword);
    EXPECT_EQ(s.WriteQword, e.writeQword);
    EXPECT_EQ(s.RmwReadByte, e.rmwReadByte);
    EXPECT_EQ(s.RmwReadWord, e.rmwReadWord);
    EXPECT_EQ(s.RmwReadDword, e.rmwReadDword);
    EXPECT_EQ(s.PopWord, e.popWord);
    EXPECT_EQ(s.PopDword, e.popDword);
    EXPECT_EQ(s.PushWord, e.pushWord);
    EXPECT_EQ(s.PushDword, e.pushDword);
    EXPECT_EQ(s.PopQword, MemPopQword);
    EXPECT_EQ(s.PushQword, MemPushQword);
    EXPECT_EQ(s.SystemReadByte, MemReadByteOperand);
    EXPECT_EQ(s.SystemReadWord, MemReadWordOperand);
    EXPECT_EQ(s.SystemReadDword, MemReadDwordOperand);
    EXPECT_EQ(s.TranslateCode, X86SelectCodeTranslator);
}

TEST_F(InstallersTest, ColumnBySetSubModePagingAndRegister) {
    struct Case {
        const char* name;
        Set set;
        i32 subMode;
        u8 paging;
        bool forced;
        const Expected* column;
        u32 kind;
    };
    const Case cases[] = {
        {"real", Set::Real, 0, 0, false, &kReal, kAccessorsReal},
        {"protected, paging off", Set::Prot, 0, 0, false, &kProt, kAccessorsProtected},
        {"protected, paging on", Set::Prot, 0, 1, false, &kProt, kAccessorsProtected},
        {"compatibility mode", Set::Prot, -1, 1, false, &kProt, kAccessorsProtected},
        {"64-bit code", Set::Prot, 1, 1, false, &k64Bit, kAccessorsProtected},
        {"virtual-8086", Set::V86, 0, 1, false, &kV86, kAccessorsV86},
        {"generic", Set::Generic, 0, 0, false, &kGeneric, kAccessorsGeneric},
        {"generic in 64-bit code", Set::Generic, 1, 1, false, &k64Bit, kAccessorsGeneric},
        {"real, forced", Set::Real, 0, 0, true, &kGeneric, kAccessorsReal},
        {"virtual-8086, forced", Set::V86, 0, 1, true, &kGeneric, kAccessorsV86},
        {"64-bit code, forced", Set::Prot, 1, 1, true, &k64Bit, kAccessorsProtected},
    };
    for (const Case& c : cases) {
        for (X86SegmentRegister* s : {&X86SegEs, &X86SegCs, &X86SegSs, &X86SegDs, &X86SegFs, &X86SegGs}) {
            SCOPED_TRACE(testing::Message() << c.name << ", register " << s->RegisterNumber);
            X86LongSubMode = c.subMode;
            X86ForceGenericAccessors = c.forced;
            X86StackReadWordAt = nullptr;
            X86StackWriteQwordAt = nullptr;
            s->AccessorKind = kAccessorsGeneric;
            s->PageCacheKind = X86DerivePageCacheKind(*s);
            const u32 generation = s->Generation;
            switch (c.set) {
                case Set::Real: X86InstallRealAccessors(*s); break;
                case Set::Prot: X86InstallProtAccessors(*s, c.paging); break;
                case Set::V86: X86InstallV86Accessors(*s, c.paging); break;
                case Set::Generic: X86InstallGenericAccessors(*s); break;
            }
            ExpectColumn(*s, *c.column);
            EXPECT_EQ(s->AccessorKind, c.kind);
            if (c.set != Set::Generic) {
                EXPECT_EQ(s->PagingFlag, c.set == Set::Real ? 0u : c.paging);
            }
            EXPECT_EQ(s->Generation, generation + 1);
            // The stack pointers go with SS only.
            const bool ss = s == &X86SegSs;
            EXPECT_EQ(X86StackReadWordAt, ss ? c.column->stackReadWord : nullptr);
            EXPECT_EQ(X86StackWriteQwordAt, ss ? c.column->stackWriteQword : nullptr);
            // Nothing is kept by segment offset in virtual-8086 mode.
            if (c.set == Set::V86) {
                EXPECT_EQ(s->PageCacheKind, 0);
            }
        }
    }
    X86LongSubMode = 0;
}

// The sets are told apart by the identity of their selectors.
TEST_F(InstallersTest, SelectorsAreDistinctRoutines) {
    const std::vector<X86AccessorFn> selectors = {
        MemReadByteSelectReal,  MemReadByteSelectProt,  MemReadByteSelectV86,  MemReadDwordSelectReal,
        MemReadDwordSelectProt, MemReadDwordSelectV86,  MemWriteByteSelectReal, MemWriteByteSelectProt,
        MemWriteByteSelectV86,  MemPopDwordSelectReal,  MemPopDwordSelectProt, MemPopDwordSelectV86,
        MemRmwReadWordSelectReal, MemRmwReadWordSelectProt, MemRmwReadWordSelectV86};
    for (size_t i = 0; i < selectors.size(); ++i) {
        for (size_t j = i + 1; j < selectors.size(); ++j) EXPECT_NE(selectors[i], selectors[j]) << i << " " << j;
    }
    EXPECT_NE(MemReadStackWordSelectReal, MemReadStackWordSelectProt);
    EXPECT_NE(MemReadStackWordSelectProt, MemReadStackWordSelectV86);
}

// The RMW write halves: the 64-bit and generic sets write them, the other
// sets leave them to the read selectors, which pair them: the pair of the
// RMW page cache, or the generic pair with the generic forms forced.
TEST_F(InstallersTest, RmwWriteHalvesPairedByTheReadSelector) {
    for (u8 forced : {0, 1}) {
        SCOPED_TRACE(forced);
        X86ForceGenericAccessors = 0;
        X86InstallGenericAccessors(X86SegDs);
        X86SegDs.RmwWriteWord = nullptr;
        X86InstallProtAccessors(X86SegDs, 0);
        EXPECT_EQ(X86SegDs.RmwWriteWord, nullptr);
        X86ForceGenericAccessors = forced;
        X86Operand.segment = &X86SegDs;
        X86Operand.offset = 0x100;
        ASSERT_TRUE(X86SegDs.RmwReadWord());
        EXPECT_EQ(X86SegDs.RmwReadWord, forced ? MemRmwReadWordOperand : MemRmwReadWordSegCached);
        EXPECT_EQ(X86SegDs.RmwWriteWord, forced ? MemRmwWriteWordOperand : MemRmwWriteWordSegCached);
    }
    X86ForceGenericAccessors = 0;
}

// A real-mode load that changes only the page-cache kind installs the
// write and RMW read slots again: with the generic forms forced the RMW
// read slots get the generic read halves and their write slots the paired
// write halves, never left empty behind a read half that is no selector.
TEST_F(InstallersTest, PartialRealInstallPairsTheRmwHalves) {
    for (bool stack : {false, true}) {
        SCOPED_TRACE(stack);
        X86ForceGenericAccessors = 0;
        X86InstallRealAccessors(X86SegSs);
        X86SegSs.RmwWriteByte = X86SegSs.RmwWriteWord = X86SegSs.RmwWriteDword = nullptr;
        X86ForceGenericAccessors = 1;
        if (stack) {
            X86InstallRealStackWriteAccessors(X86SegSs);
        } else {
            X86InstallRealWriteAccessors(X86SegSs);
        }
        EXPECT_EQ(X86SegSs.RmwReadByte, MemRmwReadByteOperand);
        EXPECT_EQ(X86SegSs.RmwWriteByte, MemRmwWriteByteOperand);
        EXPECT_EQ(X86SegSs.RmwReadWord, MemRmwReadWordOperand);
        EXPECT_EQ(X86SegSs.RmwWriteWord, MemRmwWriteWordOperand);
        EXPECT_EQ(X86SegSs.RmwReadDword, MemRmwReadDwordOperand);
        EXPECT_EQ(X86SegSs.RmwWriteDword, MemRmwWriteDwordOperand);
    }
    X86ForceGenericAccessors = 0;
}

// With the generic forms forced, each selector performs its access through
// the generic form it installs; called again it gives the same result and
// leaves the generic form. Without, the access is the same; the read word,
// dword and qword selectors choose by mode and shape: run in another mode
// or stopped by the limit they keep their place; in protected mode with
// paging off this 64 KB segment in conventional RAM gets the unpaged
// dword and qword forms for conventional RAM, and the generic word form
// (no form for a word segment ending below 0xA0000 is built). The other
// slots hold the generic form, a specialised form of that slot, or still
// the selector (a set that is not the CPU's mode, a faulting first access).
TEST_F(InstallersTest, SelectorsInstallTheGenericForm) {
    struct Case {
        const char* name;
        X86AccessorFn X86SegmentRegister::*slot;
        X86AccessorFn selectors[3];
        X86Form generic;
        bool write;
        u32 width;
    };
    using S = X86SegmentRegister;
    const Case cases[] = {
        {"read byte", &S::ReadByte, {MemReadByteSelectReal, MemReadByteSelectProt, MemReadByteSelectV86},
         X86Form::ReadByteOperand, false, 1},
        {"read word", &S::ReadWord, {MemReadWordSelectReal, MemReadWordSelectProt, MemReadWordSelectV86},
         X86Form::ReadWordOperand, false, 2},
        {"read dword", &S::ReadDword, {MemReadDwordSelectReal, MemReadDwordSelectProt, MemReadDwordSelectV86},
         X86Form::ReadDwordOperand, false, 4},
        {"read qword", &S::ReadQword, {MemReadQwordSelectReal, MemReadQwordSelectProt, MemReadQwordSelectV86},
         X86Form::ReadQwordOperand, false, 8},
        {"write byte", &S::WriteByte, {MemWriteByteSelectReal, MemWriteByteSelectProt, MemWriteByteSelectV86},
         X86Form::WriteByteOperand, true, 1},
        {"write word", &S::WriteWord, {MemWriteWordSelectReal, MemWriteWordSelectProt, MemWriteWordSelectV86},
         X86Form::WriteWordOperand, true, 2},
        {"write dword", &S::WriteDword, {MemWriteDwordSelectReal, MemWriteDwordSelectProt, MemWriteDwordSelectV86},
         X86Form::WriteDwordOperand, true, 4},
        {"write qword", &S::WriteQword, {MemWriteQwordSelectReal, MemWriteQwordSelectProt, MemWriteQwordSelectV86},
         X86Form::WriteQwordOperand, true, 8},
        {"rmw read byte", &S::RmwReadByte,
         {MemRmwReadByteSelectReal, MemRmwReadByteSelectProt, MemRmwReadByteSelectV86}, X86Form::RmwReadByteOperand,
         false, 1},
        {"rmw read word", &S::RmwReadWord,
         {MemRmwReadWordSelectReal, MemRmwReadWordSelectProt, MemRmwReadWordSelectV86}, X86Form::RmwReadWordOperand,
         false, 2},
        {"rmw read dword", &S::RmwReadDword,
         {MemRmwReadDwordSelectReal, MemRmwReadDwordSelectProt, MemRmwReadDwordSelectV86},
         X86Form::RmwReadDwordOperand, false, 4},
    };
    // What the slot holds after a call of set m's selector (X86Form::Count:
    // still the selector).
    const auto Expected = [](X86Form generic, int m, bool ok) {
        const bool chooses = generic == X86Form::ReadByteOperand || generic == X86Form::ReadWordOperand ||
                             generic == X86Form::ReadDwordOperand || generic == X86Form::ReadQwordOperand;
        if (!chooses) return generic;
        if (m != 1 || !ok) return X86Form::Count;
        if (generic == X86Form::ReadByteOperand) return X86Form::ReadByteSegUnpagedBasedLow;
        if (generic == X86Form::ReadDwordOperand) return X86Form::ReadDwordSegUnpagedBasedLow;
        if (generic == X86Form::ReadQwordOperand) return X86Form::ReadQwordSegUnpagedBasedLow;
        return generic;
    };
    for (const Case& c : cases) {
        for (int m = 0; m < 3; ++m) {
            for (u8 forced : {1, 0}) {
                X86ForceGenericAccessors = forced;
                Pattern(0x10000, 0x20000);
                SCOPED_TRACE(testing::Message() << c.name << ", set " << m << (forced ? ", forced" : ""));
                for (u32 offset : {0x100u, 0xFFFFu}) {  // in bounds, then past them
                    Seg(X86SegDs, 0x10000, 0, 0xFFFF, kDataRw);
                    X86SegDs.*c.slot = c.selectors[m];
                    X86Operand.segment = &X86SegDs;
                    X86Operand.offset = offset;
                    std::memset(X86Operand.value, 0x5A, sizeof(X86Operand.value));
                    const bool expectOk = offset + c.width - 1 <= 0xFFFF;
                    for (int call = 0; call < 2; ++call) {
                        ClearFaults();
                        const bool ok = call == 0 ? (X86SegDs.*c.slot)() : c.selectors[m]();
                        EXPECT_EQ(ok, expectOk);
                        EXPECT_EQ(TopVector(), expectOk ? -1 : 13);
                        const X86Form occupant = X86FindForm(X86SegDs.*c.slot);
                        const X86Form chosen = Expected(c.generic, m, ok);
                        if (forced) {
                            // The read selectors of another mode keep their place.
                            const bool stays = Expected(c.generic, m, true) == X86Form::Count;
                            EXPECT_EQ(occupant, stays ? X86Form::Count : c.generic);
                        } else if (chosen != c.generic) {
                            EXPECT_EQ(occupant, chosen);
                        } else if (occupant == X86Form::Count) {
                            // A set not of the CPU's mode, or a faulting first access.
                            EXPECT_EQ(X86SegDs.*c.slot, c.selectors[m]);
                            EXPECT_TRUE(m != static_cast<int>(X86CpuMode) || !ok);
                        } else {
                            EXPECT_EQ(X86GetFormInfo(occupant).slot, X86GetFormInfo(c.generic).slot);
                        }
                        if (!ok) continue;
                        for (u32 k = 0; k < c.width; ++k) {
                            const u8 expected = c.write ? 0x5A : PatternByte(0x10000 + offset + k);
                            EXPECT_EQ((c.write ? Ram()[0x10000 + offset + k] : X86Operand.value[k]), expected);
                        }
                    }
                }
            }
        }
    }
    X86ForceGenericAccessors = 0;
}

// The stack selectors install the cached accessors in their pointers, the
// checked ones with the generic forms forced.
TEST_F(InstallersTest, StackSelectorsInstallTheCachedOrCheckedAccessors) {
    Seg(X86SegSs, 0x20000, 0, 0xFFFF, kDataRw);
    Put<u32>(0x20010, 0xA1B2C3D4);
    using ReadDword = bool (*)(emu::CX86CpuCore*, u32, u32*);
    for (u8 forced : {0, 1}) {
        SCOPED_TRACE(forced);
        X86ForceGenericAccessors = forced;
        const ReadDword expected = forced ? MemReadStackDwordChecked : MemReadStackDwordCached;
        for (ReadDword select :
             {MemReadStackDwordSelectReal, MemReadStackDwordSelectProt, MemReadStackDwordSelectV86}) {
            X86StackReadDwordAt = select;
            for (int call = 0; call < 2; ++call) {
                u32 v = 0;
                ASSERT_TRUE(call == 0 ? X86StackReadDwordAt(nullptr, 0x10, &v) : select(nullptr, 0x10, &v));
                EXPECT_EQ(v, 0xA1B2C3D4u);
                EXPECT_EQ(X86StackReadDwordAt, expected);
            }
        }
        X86StackWriteWordAt = MemWriteStackWordSelectProt;
        ASSERT_TRUE(X86StackWriteWordAt(nullptr, 0x20, static_cast<u16>(0x1234 + forced)));
        EXPECT_EQ(Get<u16>(0x20020), 0x1234 + forced);
        EXPECT_EQ(X86StackWriteWordAt, forced ? MemWriteStackWordChecked : MemWriteStackWordCached);
    }
    X86ForceGenericAccessors = 0;
}

// Re-installing follows the recorded kind: a virtual-8086 segment keeps
// the virtual-8086 set, a protected one the paging flag it was installed
// with; any other kind gets the generic set and keeps its kind. A new CS
// or SS brings the generic near RET handlers back.
TEST_F(InstallersTest, ReinstallByRecordedKind) {
    X86InstallV86Accessors(X86SegDs, 1);
    X86ReinstallSegmentAccessors(X86SegDs);
    EXPECT_EQ(X86SegDs.AccessorKind, kAccessorsV86);
    EXPECT_EQ(X86SegDs.ReadWord, MemReadWordSelectV86);
    X86InstallProtAccessors(X86SegEs, 1);
    X86ReinstallSegmentAccessors(X86SegEs);
    EXPECT_EQ(X86SegEs.PagingFlag, 1u);
    EXPECT_EQ(X86SegEs.WriteDword, MemWriteDwordSelectProt);
    X86SegFs.AccessorKind = kAccessorsGeneric;
    const u32 generation = X86SegFs.Generation;
    X86ReinstallSegmentAccessors(X86SegFs);
    EXPECT_EQ(X86SegFs.AccessorKind, kAccessorsGeneric);
    EXPECT_EQ(X86SegFs.ReadDword, MemReadDwordOperand);
    EXPECT_EQ(X86SegFs.Generation, generation + 2);

    retNearWord = retNearDword = nullptr;
    X86InstallRealAccessors(X86SegDs);
    EXPECT_EQ(retNearWord, nullptr);
    X86InstallRealAccessors(X86SegSs);
    EXPECT_EQ(retNearWord, X86RetNearWord);
    EXPECT_EQ(retNearDword, X86RetNearDword);
    EXPECT_EQ(X86StackReadDwordAt, MemReadStackDwordSelectReal);
}

// Real-mode entry keeps bases and limits (a 4 GB DS stays), CS keeps its
// D bit and SS loses its B bit; FS and GS with selector 0 become 64 KB.
TEST_F(InstallersTest, EnterRealMode) {
    Seg(X86SegDs, 0x100000, 0, 0xFFFFFFFF, kDataRw);
    Seg(X86SegCs, 0x10000, 0, 0xFFFFF, kCodeRx | kSegBig);
    Seg(X86SegSs, 0x20000, 0, 0xFFFFF, kDataRw | kSegBig);
    Seg(X86SegFs, 0x30000, 0, 0xFFFFF, kDataRw);
    X86SegFs.Selector = 0;
    X86SegGs.Selector = 0x10;
    Seg(X86SegGs, 0x40000, 0, 0xFFFFF, kDataRw);
    X86Cpl = 0;
    X86Rip = 0x12345678;
    CpuCycleBudget = 100;
    ASSERT_TRUE(X86EnterRealMode(0));
    EXPECT_EQ(X86CpuMode, 0u);
    EXPECT_EQ(CpuCycleBudget, 80);
    EXPECT_EQ(X86Rip, 0x5678u);
    EXPECT_EQ(X86Cr0 & 1, 0u);
    EXPECT_EQ(X86SegDs.Base, 0x100000u);
    EXPECT_EQ(X86SegDs.UpperBound, 0xFFFFFFFFu);
    EXPECT_EQ(X86SegCs.Attributes, kCodeRx | kSegWritable | kSegBig);
    EXPECT_EQ(X86SegSs.Attributes, kDataRw);
    EXPECT_EQ(X86SegFs.UpperBound, 0xFFFFu);
    EXPECT_EQ(X86SegGs.UpperBound, 0xFFFFFu);
    EXPECT_EQ(X86SegDs.AccessorKind, kAccessorsReal);
    EXPECT_EQ(X86SegDs.ReadByte, MemReadByteSelectReal);
    CpuCycleBudget = 15;
    ASSERT_TRUE(X86EnterRealMode(0));
    EXPECT_EQ(CpuCycleBudget, 15);
    ASSERT_TRUE(X86EnterRealMode(1));
    EXPECT_EQ(CpuCycleBudget, 0);
}

// Virtual-8086 entry: CPL 3, every register a 64 KB writable segment at
// selector x 16 with page-cache kind 0, the V86 set recorded with the
// paging flag, 25 cycles charged.
TEST_F(InstallersTest, EnterV86Mode) {
    EnablePaging(Paging::Legacy);
    X86SegDs.Selector = 0x1234;
    X86SegCs.Selector = 0xF000;
    CpuCycleBudget = 100;
    X86Rip = 0x12345678;
    ASSERT_TRUE(X86EnterV86Mode(0));
    EXPECT_EQ(X86CpuMode, 2u);
    EXPECT_EQ(X86Cpl, 3);
    EXPECT_EQ(CpuCycleBudget, 75);
    EXPECT_EQ(X86Rip, 0x5678u);
    EXPECT_EQ(X86SegDs.Base, 0x12340u);
    EXPECT_EQ(X86SegCs.Base, 0xF0000u);
    EXPECT_EQ(X86SegCs.Attributes, kCodeRx | kSegWritable);
    for (X86SegmentRegister* s : {&X86SegEs, &X86SegCs, &X86SegSs, &X86SegDs, &X86SegFs, &X86SegGs}) {
        EXPECT_EQ(s->PageCacheKind, 0);
        EXPECT_EQ(s->UpperBound, 0xFFFFu);
        EXPECT_EQ(s->Dpl, 3);
        EXPECT_EQ(s->AccessorKind, kAccessorsV86);
        EXPECT_EQ(s->PagingFlag, 1u);
        EXPECT_EQ(s->ReadDword, MemReadDwordSelectV86);
    }
    EXPECT_EQ(X86SegDs.Attributes, kDataRw);
    // Already in virtual-8086 mode: nothing unless forced.
    CpuCycleBudget = 15;
    ASSERT_TRUE(X86EnterV86Mode(0));
    EXPECT_EQ(CpuCycleBudget, 15);
    ASSERT_TRUE(X86EnterV86Mode(1));
    EXPECT_EQ(CpuCycleBudget, 0);
}

// Protected-mode entry keeps attributes, bases and limits; with the
// long-mode flag from legacy protected mode it enters compatibility mode.
TEST_F(InstallersTest, EnterProtectedMode) {
    X86CpuMode = 0;
    Seg(X86SegDs, 0x12340, 0, 0xFFFF, kDataRw);
    CpuCycleBudget = 100;
    ASSERT_TRUE(X86EnterProtectedMode(0, 0));
    EXPECT_EQ(X86CpuMode, 1u);
    EXPECT_EQ(CpuCycleBudget, 80);
    EXPECT_EQ(X86SegDs.Base, 0x12340u);
    EXPECT_EQ(X86SegDs.AccessorKind, kAccessorsProtected);
    EXPECT_EQ(X86SegDs.ReadDword, MemReadDwordSelectProt);
    ASSERT_TRUE(X86EnterProtectedMode(0, 0));
    EXPECT_EQ(CpuCycleBudget, 80);
    ASSERT_TRUE(X86EnterProtectedMode(0, 1));
    EXPECT_EQ(X86LongSubMode, -1);
    EXPECT_EQ(CpuCycleBudget, 60);
    ASSERT_TRUE(X86EnterProtectedMode(0, 1));
    EXPECT_EQ(CpuCycleBudget, 60);
    X86LongSubMode = 0;
}

}  // namespace
