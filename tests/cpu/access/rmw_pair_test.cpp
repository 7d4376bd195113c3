// Read-modify-write instructions through the pairs the selectors install,
// against the same instructions with the generic forms forced: each runs
// twice (the second time from the RMW page cache or the plain-RAM path the
// first left), and registers, flags, memory and the fault must agree.
#include <gtest/gtest.h>

#include <cstring>

#include "cpu/access/forms.h"
#include "cpu/interp/instruction_fixture.h"

namespace {

using namespace interp_test;

// A 16-bit code segment takes 66h for 32-bit operands and [BX] as rm 7.
struct Insn {
    const char* name;
    Bytes code32;  // the bytes in 32-bit code
    Bytes code16;  // the bytes in 16-bit code
    // Operand size in bytes. It picks the read-half slot that gets sampled, the form name expected
    // there and the number of code writes expected.
    u32 width;
};

// Each operation is encoded for both code sizes, so the 66h prefix changes sides: INC word is 66
// FF in 32-bit code and plain FF in 16-bit code. Byte forms need no prefix in either.
const Insn kInsns[] = {
    {"INC byte [bx]", {0xFE, AtBx(0)}, {0xFE, AtBx(0, true)}, 1},
    {"INC word [bx]", {0x66, 0xFF, AtBx(0)}, {0xFF, AtBx(0, true)}, 2},
    {"INC dword [bx]", {0xFF, AtBx(0)}, {0x66, 0xFF, AtBx(0, true)}, 4},
    {"ADD byte [bx], cl", {0x00, AtBx(RCX)}, {0x00, AtBx(RCX, true)}, 1},
    {"ADD word [bx], cx", {0x66, 0x01, AtBx(RCX)}, {0x01, AtBx(RCX, true)}, 2},
    {"ADD dword [bx], ecx", {0x01, AtBx(RCX)}, {0x66, 0x01, AtBx(RCX, true)}, 4},
    {"XCHG dword [bx], ecx", {0x87, AtBx(RCX)}, {0x66, 0x87, AtBx(RCX, true)}, 4},
    {"XCHG byte [bx], dl", {0x86, AtBx(RDX)}, {0x86, AtBx(RDX, true)}, 1},
    {"BTS dword [bx], 5", {0x0F, 0xBA, AtBx(5), 5}, {0x66, 0x0F, 0xBA, AtBx(5, true), 5}, 4},
    {"BTS word [bx], 13", {0x66, 0x0F, 0xBA, AtBx(5), 13}, {0x0F, 0xBA, AtBx(5, true), 13}, 2},
    {"NOT byte [bx]", {0xF6, AtBx(2)}, {0xF6, AtBx(2, true)}, 1},
};

// Where the operand lies (RBX), and what the page holds.
enum class Page { Ram, ReadOnly, Code };
struct Place {
    const char* name;
    u32 address;
    Page page;
};
// Whether a place crosses depends on the width. At 0x93FF a word already reaches 0x9400 while a
// byte stays inside; at 0x9FFE a word ends at 0x9FFF and only a dword, ending at 0xA001, enters
// the next 4 KB page.
const Place kPlaces[] = {
    {"in a page", 0x9010, Page::Ram},
    {"at the end of a 1 KB page", 0x93FC, Page::Ram},
    {"across 1 KB", 0x93FF, Page::Ram},
    {"across 4 KB", 0x9FFE, Page::Ram},
    {"read-only after the first run", 0x9010, Page::ReadOnly},
    {"translated-code page", 0x9410, Page::Code},
};

std::vector<u64> g_codeWrites;
void RecordCodeWrite(CodePageRecord*, u64 physical, bool, bool) { g_codeWrites.push_back(physical); }

// The defaulted comparison covers every member. Vectors and CR2 get one entry per pass, code
// writes add up over both passes, and registers, flags and memory are taken once, after the second
// pass.
struct Trace {
    std::vector<u64> registers;
    u64 flags = 0;
    std::vector<i32> vectors;
    std::vector<u64> cr2;
    std::vector<u8> memory;
    std::vector<u64> codeWrites;
    bool operator==(const Trace&) const = default;
};

class RmwPairTest : public InstructionTest {
protected:
    // JitPageTable points into codeTable_, a member of this fixture, so it must be reset before
    // the fixture is destroyed.
    void TearDown() override {
        X86ForceGenericAccessors = 0;
        JitCodeWriteHook = nullptr;
        JitPageTable = nullptr;
        JitPageTableSlots = 0;
        InstructionTest::TearDown();
    }

    // If occupant is not null, it receives the form found in the DS read-half slot after the first
    // pass.
    Trace Once(Mode mode, const Insn& insn, const Place& place, bool forced, X86Form* occupant) {
        X86ForceGenericAccessors = forced;
        Enter(mode);
        // Both runs start from the same bytes, and neighbours differ so that a store one byte off
        // shows: 0x9010 holds 0x73 and 0x9011 holds 0x7A.
        for (u32 a = 0x8C00; a < 0xA400; ++a) machine->Ram()[a] = static_cast<u8>(a * 7 + 3);
        // One slot per 1 KB, so 0x400 slots cover the first 1 MB and address 0x9410 uses slot
        // 0x25. Refilling drops the record a previous run entered, and it has to precede taking
        // data() below.
        codeTable_.assign(0x400, nullptr);
        if (place.page == Page::Code) {
            codeTable_[0x9400 >> 10] = &codeRecord_;
            X86MemoryMapView.pageTable[0x9400 >> 10].flags |= emu::kPageHoldsCode;
        }
        JitPageTable = codeTable_.data();
        JitPageTableSlots = static_cast<u32>(codeTable_.size());
        JitCodeWriteHook = RecordCodeWrite;
        g_codeWrites.clear();
        const Bytes& code = mode == Mode::Real ? insn.code16 : insn.code32;
        machine->Load(kCode, code);
        Trace run;
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 1 && place.page == Page::ReadOnly) {
                // The page loses its write permission: the next read half
                // must fault although the cache held the page.
                machine->Put<u32>(guest::kPageTables + 0x1000 + 4 * (place.address >> 12), (place.address & ~0xFFFu) | 5);
                // WP makes supervisor writes obey the read-only entry. CR3 is reloaded last, so
                // that the second pass translates with both changes in force.
                X86Cr0 |= 1u << 16;
                PageWriteCr3(guest::kPageTables, false);
            }
            // Each pass starts from the same registers, so only memory carries over from the
            // first. The values differ per register (RCX gets 0x44444444); RBX and RSP are
            // overwritten afterwards.
            for (int r = 0; r < 8; ++r) X86Gpr[r] = 0x11111111ull * static_cast<u64>(r + 3);
            X86Gpr[RBX] = place.address;
            X86Gpr[RSP] = kStack;
            X86Cr2 = 0;
            Execute(kCode);
            run.vectors.push_back(Pending());
            run.cr2.push_back(X86Cr2);
            // Sampled between the passes, before the read-only place changes the paging state.
            if (pass == 0 && occupant) {
                X86AccessorFn S::*slot = insn.width == 1   ? &S::RmwReadByte
                                         : insn.width == 2 ? &S::RmwReadWord
                                                           : &S::RmwReadDword;
                *occupant = X86FindForm(X86SegDs.*slot);
            }
        }
        run.registers.assign(X86Gpr, X86Gpr + 8);
        // The mask keeps CF, PF, AF, ZF, SF and OF.
        run.flags = X86Rflags & 0x8D5;
        run.memory.assign(machine->Ram() + 0x8C00, machine->Ram() + 0xA400);
        run.codeWrites = g_codeWrites;
        X86MemoryMapView.pageTable[0x9400 >> 10].flags &= ~emu::kPageHoldsCode;
        return run;
    }

    using S = X86SegmentRegister;
    std::vector<CodePageRecord*> codeTable_;
    CodePageRecord codeRecord_{};
};

TEST_F(RmwPairTest, InstructionsAgreeWithTheGenericPair) {
    for (Mode mode : {Mode::Real, Mode::Protected32, Mode::Paged32}) {
        for (const Insn& insn : kInsns) {
            for (const Place& place : kPlaces) {
                // The read-only place edits a page table entry, which only matters with paging on.
                if (place.page == Page::ReadOnly && mode != Mode::Paged32) continue;
                SCOPED_TRACE(testing::Message() << guest::ModeName(mode) << ", " << insn.name << ", " << place.name);
                X86Form occupant = X86Form::Count;
                const Trace forms = Once(mode, insn, place, false, &occupant);
                X86Form generic = X86Form::Count;
                const Trace oracle = Once(mode, insn, place, true, &generic);
                EXPECT_EQ(forms, oracle);
                // The pair of the cache served the forms' run.
                EXPECT_STREQ(X86GetFormInfo(occupant).name,
                             insn.width == 1   ? "MemRmwReadByteSegCached"
                             : insn.width == 2 ? "MemRmwReadWordSegCached"
                                               : "MemRmwReadDwordSegCached");
                // Shows that forcing really selected another form; otherwise the comparison above
                // could be matching a pair with itself.
                EXPECT_NE(generic, occupant);
                if (place.page == Page::ReadOnly) {
                    // #PF 3 (a supervisor write with WP), nothing stored.
                    EXPECT_EQ(forms.vectors, (std::vector<i32>{-1, 14}));
                    EXPECT_EQ(forms.cr2[1], place.address);
                }
                if (place.page == Page::Code) {
                    // One recorded write per operand byte and pass: a dword gives 2 * 4 = 8.
                    EXPECT_EQ(forms.codeWrites.size(), 2u * insn.width);
                }
            }
        }
    }
}

}  // namespace
