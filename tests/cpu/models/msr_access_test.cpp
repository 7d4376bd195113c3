/*
 * Checks how RDMSR and WRMSR behave per processor model: which MSR numbers answer with a stored
 * field or a constant, which are ignored and which fault. The tests on MsrAccess call the rule
 * functions directly with a fake host and mostly walk tables of model, number, value and expected
 * outcome. Those on MsrInstructions run the instruction bodies through the general registers on a
 * processor that has been reset. Both work on process-wide state, so a model must be selected, or
 * the processor reset after its code is set, before an access means anything.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cpu/core/exceptions.h"
#include "cpu/core/x86_cpu.h"
#include "cpu/models/model_state_fixture.h"
#include "cpu/models/msr_access.h"
#include "cpu/models/msr_groups.h"
#include "foundation/memory_stream.h"
#include "foundation/state_archive.h"

namespace {

// Records what the MSR rules ask of the processor.
class CFakeHost : public CX86MsrHost {
public:
    u64 ReadTimeStampCounter() override { return counter; }
    // Only recorded: counter keeps its value, so a read after a write still gives the constant the
    // read table expects.
    void WriteTimeStampCounter(u64 value) override { counterWrites.push_back(value); }
    // FS and the other segments give different bases, so a rule that asked for the wrong segment
    // would show in the value read.
    u64 SegmentBase(u16 number) override { return number == kSegNumberFs ? 0xF5F5 : 0x6565; }
    void SetSegmentBase(u16 number, u64 base) override { baseWrites.push_back({number, base}); }
    void FlushTranslations() override { ++flushes; }

    u64 counter = 0x1122334455667788;
    std::vector<u64> counterWrites;
    std::vector<std::pair<u16, u64>> baseWrites;
    // Adds up over a whole test, since selecting another model does not touch the host. Tests that
    // loop over cases compare with the count taken before the access.
    int flushes = 0;
};

// kValue stands for any completed access: a read that delivered a value or a write that was
// accepted, even if the write stored nothing.
enum class Out { kValue, kIgnored, kGp, kUd };

class MsrAccess : public ModelStateFixture {
protected:
    // A model after its reset, at CPL 0 in real mode.
    void Select(u32 code) {
        // The order matters: LoadModel builds and filters the feature words, and the MSR reset
        // then takes its two flags from them, VMX (leaf 1 ECX bit 5) and SVM (extended leaf 1 ECX
        // bit 2). CPL, paging and the long-mode state are left as they are, so a test that changed
        // them keeps them over a second Select.
        LoadModel(code, false);
        X86ResetMsrGroups(X86Msr, code, X86FeatureWords.leaf1Ecx & (1u << 5), X86FeatureWords.ext1Ecx & (1u << 2));
    }

    // Built anew for each access, so a test can change X86Cpl, X86PagingOn or X86LongSubMode
    // between two calls and the next one sees it. The linear width stays at its default unless the
    // test sets it on the copy.
    X86MsrContext Context() const {
        return {CpuModelCode, X86FeatureWords, X86Cpl, X86LongSubMode, X86PagingOn != 0};
    }

    Out Read(u32 index, u64* value = nullptr) {
        // The pattern makes a read that reports success without storing a value fail the
        // comparison. It is copied out for ignored and faulting reads too, so the value means
        // something only with kValue.
        u64 v = 0xCCCCCCCCCCCCCCCC;
        const X86MsrOutcome outcome = X86ReadMsr(X86Msr, Context(), host, index, v);
        if (value != nullptr) *value = v;
        return Convert(outcome);
    }

    Out Write(u32 index, u64 value) { return Convert(X86WriteMsr(X86Msr, Context(), host, index, value)); }

    // Every saved field, to see that nothing else changed.
    static std::vector<u8> Saved() {
        common::CMemoryStream stream;
        stream.Create(0);
        common::CStateArchive archive(&stream);
        EXPECT_TRUE(X86SaveMsrGroups(X86Msr, archive));
        // The bytes are copied because the stream ends with this function. Two such copies are
        // compared to show that an access changed none of the archived fields.
        return std::vector<u8>(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
    }

    static Out Convert(X86MsrOutcome outcome) {
        switch (outcome) {
            case X86MsrOutcome::kDone:
                return Out::kValue;
            case X86MsrOutcome::kIgnored:
                return Out::kIgnored;
            case X86MsrOutcome::kGeneralProtection:
                return Out::kGp;
            // Whatever is not named above counts as the invalid-opcode fault, so an outcome added
            // to X86MsrOutcome needs its own case here.
            default:
                return Out::kUd;
        }
    }

    // GoogleTest builds a new fixture object for each test, so the records start empty there, but
    // they carry over between the cases of one test.
    CFakeHost host;
};

// Models used again and again below. The low hex digit is 0 for the Intel codes and 1 for kZen;
// the microcode test at the end tells the vendors apart by that digit.
constexpr u32 kNehalem = 0x7730, kZen = 0x8111, kKatmai = 0x6310, kHaswell = 0x7B40, kNorthwood = 0x7160;

struct ReadCase {
    u32 code;
    u32 index;
    Out out;
    // Compared only when out is kValue; in the other rows the 0 is a filler.
    u64 value;
};

// A model is selected afresh for each row, so the rows do not depend on their order and the values
// are those right after a reset. The time-stamp counter and the FS and GS bases come from
// CFakeHost, not from the model.
const ReadCase kReads[] = {
    // Numbers without a rule or a field.
    {kNehalem, 0x11, Out::kIgnored, 0},
    {kNehalem, 0x117, Out::kIgnored, 0},
    {kNehalem, 0x1234, Out::kIgnored, 0},
    {kNehalem, 0x12345, Out::kIgnored, 0},
    {kNehalem, 0xFFFFFFFF, Out::kIgnored, 0},
    {kNehalem, 0x10, Out::kValue, 0x1122334455667788},
    // Vendor and generation gates.
    {kNehalem, 0x0, Out::kValue, 0},
    {kZen, 0x0, Out::kGp, 0},
    {kZen, 0x1, Out::kValue, 0},
    {0x7600, 0x17, Out::kValue, 0x001C000000000000},
    {0x6110, 0x17, Out::kValue, 0},
    {0x5810, 0x17, Out::kGp, 0},
    {kZen, 0x17, Out::kGp, 0},
    {kNorthwood, 0x2C, Out::kValue, 0x11110011},
    {kNehalem, 0x2C, Out::kIgnored, 0},
    {kZen, 0x2C, Out::kIgnored, 0},
    {kHaswell, 0x3B, Out::kValue, 0},
    {kNehalem, 0x3B, Out::kGp, 0},
    {kZen, 0x3B, Out::kGp, 0},
    {kNehalem, 0x79, Out::kIgnored, 0},
    {0x5810, 0x79, Out::kGp, 0},
    {kZen, 0x79, Out::kGp, 0},
    {kNehalem, 0x8B, Out::kValue, 0},
    // AMD from family 10h: the patch level.
    {kZen, 0x8B, Out::kValue, 0x08001137},
    {0x7261, 0x8B, Out::kGp, 0},
    {kNehalem, 0xCE, Out::kValue, 0x00000C000C001400},
    {0x7240, 0xCE, Out::kValue, 0x26120C0000000311},
    {kNorthwood, 0xCE, Out::kGp, 0},
    {kZen, 0xCE, Out::kGp, 0},
    // Fixed answers.
    {kNehalem, 0x2A, Out::kValue, 0},
    {kNehalem, 0x89, Out::kValue, 0},
    {kNehalem, 0x11E, Out::kValue, 0},
    {kNehalem, 0x1A6, Out::kValue, 0},
    {kNehalem, 0x200, Out::kValue, 0},
    {kNehalem, 0x213, Out::kValue, 0},
    {kNehalem, 0x214, Out::kIgnored, 0},
    {kNehalem, 0x26F, Out::kValue, 0},
    {kNehalem, 0x251, Out::kIgnored, 0},
    {kNehalem, 0x6E0, Out::kValue, 0},
    {kNehalem, 0x800, Out::kIgnored, 0},
    {kNehalem, 0x802, Out::kValue, 0},
    {kNehalem, 0x80F, Out::kValue, 0},
    {kNehalem, 0x828, Out::kValue, 0},
    {kNehalem, 0x829, Out::kIgnored, 0},
    {kNehalem, 0x839, Out::kValue, 0},
    {kNehalem, 0x83F, Out::kValue, 0},
    {kNehalem, 0x840, Out::kIgnored, 0},
    {kNehalem, 0xD90, Out::kValue, 0},
    // VMX capabilities.
    {kNehalem, 0x480, Out::kValue, 0x00DA04000000000E},
    {kKatmai, 0x480, Out::kGp, 0},
    {kZen, 0x484, Out::kGp, 0},
    {kNehalem, 0x482, Out::kValue, 0xFFF9FFFE04006172},
    {kKatmai, 0x482, Out::kIgnored, 0},
    {kKatmai, 0x481, Out::kValue, 0xFFFFFFFF00000000},
    {kKatmai, 0x485, Out::kValue, 0},
    // Long-mode registers.
    {kKatmai, 0xC0000100, Out::kIgnored, 0},
    {kNehalem, 0xC0000100, Out::kValue, 0xF5F5},
    {kNehalem, 0xC0000101, Out::kValue, 0x6565},
    {kKatmai, 0xC0000102, Out::kIgnored, 0},
    {kNehalem, 0xC0000102, Out::kValue, 0},
    {kNehalem, 0xC0000103, Out::kValue, 0},
    {0x71A0, 0xC0000103, Out::kGp, 0},
    // AMD registers.
    {kZen, 0xC001001A, Out::kValue, 0x4000000},
    {kNehalem, 0xC001001A, Out::kGp, 0},
    {kZen, 0xC0000104, Out::kValue, 0},
    {kNehalem, 0xC0000104, Out::kGp, 0},
    {kNehalem, 0xC0010116, Out::kGp, 0},
    // HWCR: from family 10h TscFreqSel (bit 24) says the TSC runs at the P0
    // clock, which Linux requires of a constant TSC.
    {kZen, 0xC0010015, Out::kValue, 0x01000000},
    {0x7411, 0xC0010015, Out::kValue, 0x01000000},
    {0x7241, 0xC0010015, Out::kIgnored, 0},
    {kNehalem, 0xC0010015, Out::kIgnored, 0},
    // Fields without a gate.
    {kZen, 0x9E, Out::kValue, 0xFFFFFFFFFFFFFFFF},
    {kZen, 0x561, Out::kValue, 0x7F},
    {kZen, 0x179, Out::kValue, 2},
    {kZen, 0xFE, Out::kValue, 4},
    {kZen, 0x1B, Out::kValue, 0xFEE00900},
    {kZen, 0xC90, Out::kValue, 0xFFFFFFFFFFFFFFFF},
    {kZen, 0xD10, Out::kValue, 0xFFFFFFFFFFFFFFFF},
    // No MSRs before the Pentium class.
    {0x3100, 0x10, Out::kUd, 0},
    {0x4101, 0x1B, Out::kUd, 0},
    {0x2000, 0x1B, Out::kUd, 0},
};

TEST_F(MsrAccess, RdmsrAnswersEachModelAndNumberWithItsFieldAConstantNothingOrAFault) {
    for (const ReadCase& c : kReads) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code << " ECX " << c.index);
        Select(c.code);
        u64 value = 0;
        // Taken after Select, which itself rewrites the fields.
        const std::vector<u8> before = Saved();
        EXPECT_EQ(Read(c.index, &value), c.out);
        if (c.out == Out::kValue) {
            EXPECT_EQ(value, c.value);
        }
        // Holds for the numbers in this table. Registers that advance when read are left to a test
        // of their own, as they would fail here.
        EXPECT_EQ(Saved(), before);
    }
}

TEST_F(MsrAccess, PrivilegeComesFirst) {
    Select(kNehalem);
    X86Cpl = 3;
    EXPECT_EQ(Read(0x1B), Out::kGp);
    EXPECT_EQ(Write(0x1B, 0), Out::kGp);
    // This model has no MSRs, and at CPL 0 the same access gives #UD. Select leaves CPL at 3, so
    // getting #GP here shows that the privilege check runs before the check for MSR support.
    Select(0x4100);
    EXPECT_EQ(Read(0x1B), Out::kGp);
    EXPECT_EQ(Write(0x1B, 0), Out::kGp);
    X86Cpl = 0;
    EXPECT_EQ(Write(0x1B, 0), Out::kUd);
    // None of these writes got as far as the flush, neither the ones refused for privilege nor the
    // one refused with #UD.
    EXPECT_EQ(host.flushes, 0);
}

TEST_F(MsrAccess, CountingRegistersAdvanceOnEveryRead) {
    Select(kNehalem);
    u64 first = 0, second = 0;
    // The read returns the old value and then adds one to the field: 41 comes back first, 42 the
    // second time.
    X86Msr.mperf = 41;
    Read(0xE7, &first);
    Read(0xE7, &second);
    EXPECT_EQ(first, 41u);
    EXPECT_EQ(second, 42u);
    Select(kZen);
    // This register moves in larger steps: 0x5 plus 0x1000000 gives 0x1000005 on the second read.
    X86Msr.amdC0010042 = 0x5;
    Read(0xC0010042, &first);
    Read(0xC0010042, &second);
    EXPECT_EQ(first, 0x5u);
    EXPECT_EQ(second, 0x1000005u);
    // Write-only registers read 0 whatever they hold.
    for (u32 index : {0xC0010116u, 0xC0010118u, 0xC0010119u}) {
        EXPECT_EQ(Write(index, 0x1234), Out::kValue);
        EXPECT_EQ(Read(index, &first), Out::kValue);
        EXPECT_EQ(first, 0u);
    }
}

// The perf-counter probe of a kernel on every AMD model from the K7: the
// counter reads back what was written, the event selects read back whole.
TEST_F(MsrAccess, AmdPerformanceCountersKeepWhatIsWritten) {
    for (u32 code : {0x7101u, 0x7221u, 0x74A1u, 0x7511u, kZen}) {
        Select(code);
        for (u32 i = 0; i < 4; ++i) {
            SCOPED_TRACE(testing::Message() << std::hex << code << " counter " << i);
            // Starts at 1 so that the 0 expected next must come from the read. That 0 also shows
            // that the writes to the counter before this one did not spill over into it.
            u64 value = 1;
            EXPECT_EQ(Read(0xC0010004 + i, &value), Out::kValue);
            EXPECT_EQ(value, 0u);
            EXPECT_EQ(Write(0xC0010004 + i, value ^ 0xFFFF), Out::kValue);
            EXPECT_EQ(Read(0xC0010004 + i, &value), Out::kValue);
            EXPECT_EQ(value, 0xFFFFu);
            // Counters hold 48 bits, so the 0xFFFF on top is lost: for i = 3 the write of
            // 0xFFFF0000A5000000 reads back as 0xA5000000. The event selects below keep the whole
            // 64-bit value.
            EXPECT_EQ(Write(0xC0010004 + i, 0xFFFF000000000000 | (0xA5ull << (8 * i))), Out::kValue);
            EXPECT_EQ(Read(0xC0010004 + i, &value), Out::kValue);
            EXPECT_EQ(value, 0xA5ull << (8 * i));
            EXPECT_EQ(Write(0xC0010000 + i, 0x0043007600000000 | i), Out::kValue);
            EXPECT_EQ(Read(0xC0010000 + i, &value), Out::kValue);
            EXPECT_EQ(value, 0x0043007600000000u | i);
        }
    }
}

TEST_F(MsrAccess, EferReadShowsWhetherIa32eModeIsActive) {
    Select(kNehalem);
    u64 value = 0;
    // Efer still holds 0 here. The read itself derives LMA from the current mode and stores it
    // back, which is why the field is checked as well as the value; leaving the mode clears the
    // bit again on the next read.
    X86LongSubMode = 1;
    Read(0xC0000080, &value);
    EXPECT_EQ(value, kEferLma);
    EXPECT_EQ(X86Msr.efer, kEferLma);
    X86LongSubMode = 0;
    Read(0xC0000080, &value);
    EXPECT_EQ(value, 0u);
}

struct WriteCase {
    u32 code;
    u32 index;
    u64 value;
    Out out;
    // Compared with the field itself, not through RDMSR, and only if X86FindMsrField knows the
    // number. For a number without a field the saved state must stay the same instead.
    u64 stored;  // what the register reads afterwards (its field)
};

// Its sixteen hex digits all differ, so lost or misplaced bits are easy to see. It is not a
// canonical address, as the top 16 bits are 0x1234, and the base registers refuse it.
constexpr u64 kV = 0x123456789ABCDEF0;

// Where stored differs from value, the register masks or fixes bits. Writing 0xFEE00800 to 1Bh
// gives 0xFEE00900 because bit 8 is kept set, and a 48-bit counter given kV drops 0x1234 and holds
// 0x56789ABCDEF0. In rows that fault, stored is the value left from the reset.
const WriteCase kWrites[] = {
    {kNehalem, 0x0, kV, Out::kValue, kV},
    {0x5110, 0x0, kV, Out::kValue, kV},
    {0x5000, 0x0, kV, Out::kGp, 0},
    {kZen, 0x0, kV, Out::kGp, 0},
    {kZen, 0x1, kV, Out::kValue, kV},
    {kNehalem, 0x6, kV, Out::kValue, kV},
    {kNehalem, 0x17, kV, Out::kValue, 0},
    {0x5810, 0x17, kV, Out::kGp, 0},
    {kZen, 0x17, kV, Out::kGp, 0},
    // The bootstrap-processor flag stays.
    {kNehalem, 0x1B, 0, Out::kValue, 0x100},
    {kNehalem, 0x1B, 0xFEE00800, Out::kValue, 0xFEE00900},
    {kNorthwood, 0x2C, 0x12345678, Out::kValue, 0x11345678},
    {kNehalem, 0x2C, 0x12345678, Out::kValue, 0},
    // Locked at reset on Intel models.
    {kNehalem, 0x3A, 0, Out::kGp, 5},
    {kKatmai, 0x3A, 0, Out::kGp, 1},
    {kZen, 0x3A, 4, Out::kValue, 4},
    {kHaswell, 0x3B, kV, Out::kValue, kV},
    {kNehalem, 0x3B, kV, Out::kGp, 0},
    {kNehalem, 0x79, kV, Out::kValue, 0},
    {0x5810, 0x79, kV, Out::kGp, 0},
    {kNehalem, 0x8B, kV, Out::kValue, kV},
    {kZen, 0x8B, kV, Out::kGp, 0},
    {kNehalem, 0x8E, kV, Out::kValue, kV},
    {kNehalem, 0x9B, kV, Out::kValue, kV},
    {kNehalem, 0x9E, kV, Out::kValue, 0xFFFFFFFFFFFFFFFF},
    {kNehalem, 0xCE, kV, Out::kValue, kV},
    {kNorthwood, 0xCE, kV, Out::kGp, 0},
    {kZen, 0xCE, kV, Out::kGp, 0},
    // Cleared by any write.
    {kNehalem, 0xE7, 0x12345678, Out::kValue, 0},
    {kNehalem, 0xE8, 0x12345678, Out::kValue, 0},
    {kNehalem, 0x17A, 0x12345678, Out::kValue, 0},
    {kZen, 0xC0010041, 0x12345678, Out::kValue, 0},
    // Capabilities stay.
    {kNehalem, 0xFE, kV, Out::kValue, 4},
    {kNehalem, 0x179, kV, Out::kValue, 2},
    {kNehalem, 0x198, kV, Out::kValue, 0},
    {kNehalem, 0x345, kV, Out::kValue, 0},
    {kNehalem, 0x485, kV, Out::kValue, 0x401C5},
    {kNehalem, 0x48A, kV, Out::kValue, 0x2A},
    {kNehalem, 0x48C, kV, Out::kValue, 0x00000F0106114141},
    {kNehalem, 0x771, kV, Out::kValue, 0},
    {kNehalem, 0x1F8, kV, Out::kValue, 0},
    {kNehalem, 0x1FA, kV, Out::kValue, kV},
    {kNehalem, 0x480, kV, Out::kGp, 0x00DA04000000000E},
    {kNehalem, 0x484, kV, Out::kGp, 0x0000FFFF000011FB},
    {kNehalem, 0x487, kV, Out::kGp, 0xFFFFFFFF},
    {kNehalem, 0x481, kV, Out::kValue, kV},
    {kNehalem, 0x482, kV, Out::kValue, kV},
    {kKatmai, 0x482, kV, Out::kValue, 0xFFFFFFFF00000000},
    {kNehalem, 0x490, kV, Out::kValue, kV},
    {kNehalem, 0x1A0, kV, Out::kValue, kV},
    // Bits the registers fix.
    {kNehalem, 0x561, 0, Out::kValue, 0x7F},
    {kNehalem, 0xC80, 0xFFFFFFFF, Out::kValue, 0x7FFFFFFF},
    // Long mode, RDTSCP and AMD gates.
    {kKatmai, 0xC0000102, kV, Out::kValue, 0},
    {kNehalem, 0xC0000102, kV, Out::kGp, 0},  // not canonical
    {kNehalem, 0xC0000102, 0xFFFF800012345678, Out::kValue, 0xFFFF800012345678},
    {kNehalem, 0xC0000103, kV, Out::kValue, kV},
    {0x71A0, 0xC0000103, kV, Out::kGp, 0},
    {kZen, 0xC001001A, kV, Out::kValue, kV},
    {kNehalem, 0xC001001A, kV, Out::kGp, 0x4000000},
    {kZen, 0xC0000104, kV, Out::kValue, kV},
    {kNehalem, 0xC0010114, kV, Out::kGp, 0},
    {kZen, 0xC0010114, kV, Out::kValue, kV},
    {kZen, 0xC0011021, kV, Out::kValue, kV},
    // The AMD event selects and 48-bit counters: the first four of the
    // groups' arrays.
    {kZen, 0xC0010000, kV, Out::kValue, kV},
    {kZen, 0xC0010003, kV, Out::kValue, kV},
    {kZen, 0xC0010004, kV, Out::kValue, 0x56789ABCDEF0},
    {kZen, 0xC0010007, 0xFFFF, Out::kValue, 0xFFFF},
    {kNehalem, 0xC0010007, kV, Out::kGp, 0},
};

TEST_F(MsrAccess, WrmsrStoresAcceptsOrFaultsByModelAndNumber) {
    for (const WriteCase& c : kWrites) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code << " ECX " << c.index);
        Select(c.code);
        const int flushes = host.flushes;
        const std::vector<u8> before = Saved();
        // Points into X86Msr, so it shows the new content after the write. It is null for numbers
        // that have no storage.
        const u64* field = X86FindMsrField(X86Msr, c.index);
        EXPECT_EQ(Write(c.index, c.value), c.out);
        if (field != nullptr) {
            EXPECT_EQ(*field, c.stored);
        } else {
            EXPECT_EQ(Saved(), before);
        }
        // The segment bases change no translation.
        const bool base = c.index >= 0xC0000100 && c.index <= 0xC0000102;
        // One flush is expected even when the write is refused by a model gate or a reserved
        // value, since the cases run at CPL 0 on models that have MSRs. The three base registers
        // expect none, whether the write is accepted or not.
        EXPECT_EQ(host.flushes, flushes + (base ? 0 : 1));
    }
}

// Such a write reports success although a read of the same number may be ignored, as with 11h.
// 474h is the first number past the 29 machine-check banks: 0x400 + 4 * 29.
TEST_F(MsrAccess, WritesWithoutAFieldChangeNothing) {
    for (u32 code : {kNehalem, kZen}) {
        Select(code);
        for (u32 index : {0x11u, 0x12345u, 0x200u, 0x800u, 0x474u, 0x47Fu, 0xFFFFFFFFu}) {
            const std::vector<u8> before = Saved();
            EXPECT_EQ(Write(index, kV), Out::kValue) << std::hex << index;
            EXPECT_EQ(Saved(), before) << std::hex << index;
        }
    }
}

TEST_F(MsrAccess, FeatureControlLockedByTheFirstWriteRefusesTheSecond) {
    // An AMD model is needed: on the Intel models in the write table the register is already
    // locked after the reset. Bit 0 of the first value, 0x5, is the lock.
    Select(kZen);
    EXPECT_EQ(Write(0x3A, 0x5), Out::kValue);
    EXPECT_EQ(Write(0x3A, 0x4), Out::kGp);
    EXPECT_EQ(X86Msr.featureControl, 0x5u);
}

TEST_F(MsrAccess, CounterAndSegmentBaseWritesGoToTheProcessor) {
    Select(kNehalem);
    EXPECT_EQ(Write(0x10, 0x1000), Out::kValue);
    EXPECT_EQ(host.counterWrites, std::vector<u64>{0x1000});
    EXPECT_EQ(Write(0xC0000100, 0x10000), Out::kValue);
    EXPECT_EQ(Write(0xC0000101, 0x10010), Out::kValue);
    const std::vector<std::pair<u16, u64>> bases = {{kSegNumberFs, 0x10000}, {kSegNumberGs, 0x10010}};
    EXPECT_EQ(host.baseWrites, bases);
    // Without long mode the bases are not there.
    Select(kKatmai);
    EXPECT_EQ(Write(0xC0000100, 0x10000), Out::kValue);
    // Still the two from Nehalem: the write on Katmai is accepted but never reaches the host.
    EXPECT_EQ(host.baseWrites.size(), 2u);
}

// WRMSR of the FS, GS and kernel GS bases: #GP(0) for an address that is
// not canonical with the linear width (48 bits, 57 under 5-level paging).
TEST_F(MsrAccess, SegmentBaseWritesTakeCanonicalAddressesOfTheLinearWidth) {
    // An address is canonical if the bits above the top linear bit all equal it.
    // 0x0000800000000000 has bit 47 set and zeros above, so it is refused at 48 bits; at 57 bits
    // the deciding bit is 56, which is 0 like those above it, and the same address is accepted.
    const struct {
        u32 index;
        u64 value;
        u32 bits;
        Out out;
    } cases[] = {
        {0xC0000100, 0x00007FFFFFFFFFFF, 48, Out::kValue},
        {0xC0000100, 0x0000800000000000, 48, Out::kGp},
        {0xC0000101, 0xFFFF800000000000, 48, Out::kValue},
        {0xC0000101, 0xFFFF7FFFFFFFFFFF, 48, Out::kGp},
        {0xC0000102, 0x8000000000000000, 48, Out::kGp},
        {0xC0000100, 0x0000800000000000, 57, Out::kValue},
        {0xC0000101, 0x00FFFFFFFFFFFFFF, 57, Out::kValue},
        {0xC0000101, 0x0100000000000000, 57, Out::kGp},
        {0xC0000102, 0xFF00000000000000, 57, Out::kValue},
        {0xC0000102, 0xFEFFFFFFFFFFFFFF, 57, Out::kGp},
    };
    Select(kNehalem);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.index << " " << c.value << " " << std::dec << c.bits);
        X86MsrContext context = Context();
        context.linearBits = c.bits;
        // The model is selected once for all cases, so what the previous case stored has to be
        // cleared here.
        host.baseWrites.clear();
        X86Msr.kernelGsBase = 0;
        EXPECT_EQ(Convert(X86WriteMsr(X86Msr, context, host, c.index, c.value)), c.out);
        const bool stored = c.out == Out::kValue;
        // The kernel GS base is a field of X86Msr, while the FS and GS bases are handed to the
        // host; a refused write must leave either untouched.
        if (c.index == 0xC0000102) {
            EXPECT_EQ(X86Msr.kernelGsBase, stored ? c.value : 0);
        } else {
            EXPECT_EQ(host.baseWrites.size(), stored ? 1u : 0u);
        }
    }
}

struct EferCase {
    u32 code;
    bool paging;
    i32 longSubMode;
    // Put straight into the field without the checks of WRMSR, so a row can start from any state.
    u64 old;
    u64 value;
    Out out;
    u64 stored;
};

// The bits used are SCE 0x1, LME 0x100, LMA 0x400, NXE 0x800, SVME 0x1000 and FFXSR 0x4000. A
// written LMA is neither stored nor refused: with long mode active, 0x900 over 0xD00 leaves 0xD00,
// and without it 0x400 leaves 0. Both 1 and -1 as longSubMode count as active.
const EferCase kEferWrites[] = {
    {kNehalem, false, 0, 0, 0x901, Out::kValue, 0x901},
    // LMA is read-only: it follows the mode.
    {kNehalem, false, 0, 0, 0x400, Out::kValue, 0},
    {kNehalem, true, 1, 0xD00, 0x900, Out::kValue, 0xD00},
    {kNehalem, true, -1, 0xD01, 0xD00, Out::kValue, 0xD00},
    // LME does not change while paging is on.
    {kNehalem, true, 0, 0, 0x100, Out::kGp, 0},
    {kNehalem, true, 1, 0x500, 0x0, Out::kGp, 0x500},
    {kNehalem, true, 0, 0x100, 0x900, Out::kValue, 0x900},
    // Reserved bits, and bits the model lacks.
    {kNehalem, false, 0, 0, 0x2, Out::kGp, 0},
    {kNehalem, false, 0, 0, 0x4000, Out::kGp, 0},
    {kNehalem, false, 0, 0, 1ull << 63, Out::kGp, 0},
    {kZen, false, 0, 0, 0x1000, Out::kGp, 0},  // SVME: SVM is not offered
    {kZen, false, 0, 0, 0x4901, Out::kValue, 0x4901},
    {kKatmai, false, 0, 0, 0x800, Out::kGp, 0},  // NXE without NX
    {kKatmai, false, 0, 0, 0x100, Out::kGp, 0},
    {kKatmai, false, 0, 0, 0x1, Out::kGp, 0},
    {0x6201, false, 0, 0, 0x1, Out::kValue, 0x1},  // SYSCALL without long mode
    {0x6201, false, 0, 0, 0x100, Out::kGp, 0},
    {0x7120, false, 0, 0, 0x800, Out::kGp, 0},
};

TEST_F(MsrAccess, EferWritesKeepLmaAndRefuseReservedBitsMissingFeaturesAndLmeChangesWithPaging) {
    for (const EferCase& c : kEferWrites) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code << " old " << c.old << " value " << c.value);
        Select(c.code);
        X86PagingOn = c.paging;
        X86LongSubMode = c.longSubMode;
        // Has to follow Select, which resets the MSR fields.
        X86Msr.efer = c.old;
        EXPECT_EQ(Write(0xC0000080, c.value), c.out);
        EXPECT_EQ(X86Msr.efer, c.stored);
    }
}

struct ArrayCase {
    const char* name;
    u32 first;
    // Above 1 where registers of several kinds alternate: bank n of the machine check has CTL at
    // 0x400 + 4n, then STATUS, ADDR and MISC.
    u32 stride;
    u32 count;
};

const ArrayCase kArrays[] = {
    {"MC CTL2", 0x280, 1, 32},    {"MC CTL", 0x400, 4, 29},     {"MC STATUS", 0x401, 4, 29},
    {"MC ADDR", 0x402, 4, 29},    {"MC MISC", 0x403, 4, 29},    {"PMC", 0xC1, 1, 8},
    {"A_PMC", 0x4C1, 1, 8},       {"PERFEVTSEL", 0x186, 1, 8},  {"FIXED_CTR", 0x309, 1, 3},
    {"L3 QOS", 0xC90, 1, 128},    {"L2 QOS", 0xD10, 1, 128},    {"SGX hash", 0x8C, 1, 4},
    {"RTIT A", 0x580, 2, 4},      {"RTIT B", 0x581, 2, 4},
};

TEST_F(MsrAccess, ArraysAnswerAtBothEndsAndNothingPastThem) {
    Select(kNehalem);
    for (const ArrayCase& a : kArrays) {
        SCOPED_TRACE(a.name);
        // For MC CTL this is 0x400 + 4 * 28 = 0x470, and one stride further, 0x474, is the first
        // number past the array.
        const u32 last = a.first + a.stride * (a.count - 1);
        for (u32 index : {a.first, last}) {
            // Adding the number gives the two ends different values, so an index that lands on the
            // wrong element does not go unnoticed.
            EXPECT_EQ(Write(index, kV + index), Out::kValue);
            u64 value = 0;
            EXPECT_EQ(Read(index, &value), Out::kValue);
            EXPECT_EQ(value, kV + index);
        }
        const u32 past = last + a.stride;
        const std::vector<u8> before = Saved();
        u64 value = 0;
        const Out read = Read(past, &value);
        EXPECT_EQ(Write(past, ~0ull), Out::kValue);
        // The number past one array can belong to another register: 0xC90 + 128 is 0xD10, where
        // the L2 QOS array begins. Only if the read found nothing must the write of all ones leave
        // the state unchanged.
        if (read == Out::kIgnored) {
            EXPECT_EQ(Saved(), before);
        }
    }
    // Past the ends: unused numbers, or the neighbouring registers.
    EXPECT_EQ(Read(0x2A0), Out::kIgnored);
    EXPECT_EQ(Read(0x474), Out::kIgnored);
    EXPECT_EQ(Read(0xC9), Out::kIgnored);
    EXPECT_EQ(Read(0x4C9), Out::kIgnored);
    EXPECT_EQ(Read(0x18E), Out::kIgnored);
    EXPECT_EQ(Read(0x30C), Out::kIgnored);
    EXPECT_EQ(Read(0x588), Out::kIgnored);
    // From here to 308h and 57Fh, the numbers just below the first element of an array.
    EXPECT_EQ(Read(0x27F), Out::kIgnored);
    EXPECT_EQ(Read(0x3FF), Out::kIgnored);
    EXPECT_EQ(Read(0xC0), Out::kIgnored);
    EXPECT_EQ(Read(0x4C0), Out::kIgnored);
    EXPECT_EQ(Read(0x185), Out::kIgnored);
    EXPECT_EQ(Read(0x308), Out::kIgnored);
    EXPECT_EQ(Read(0x57F), Out::kIgnored);
    EXPECT_EQ(Read(0xD90), Out::kValue);  // IA32_BNDCFGS reads 0
    // The full-width counters are the same registers.
    EXPECT_EQ(Write(0xC3, 0x33), Out::kValue);
    u64 value = 0;
    // C3h and 4C3h are both the third element, counted from C1h and 4C1h.
    Read(0x4C3, &value);
    EXPECT_EQ(value, 0x33u);
}

// The bodies on the register file of a reset processor.
class MsrInstructions : public ModelStateFixture {
protected:
    // The base SetUp must be called by name, since GoogleTest runs only this override. The model
    // code is set before ResetProcessor because the reset sets up the state of the model it finds
    // there; the tests below that change the code reset again for the same reason.
    void SetUp() override {
        ModelStateFixture::SetUp();
        cpu.SetFrequency(100000000);
        CpuModelCode = kNehalem;
        cpu.ResetProcessor();
    }

    emu::CX86Cpu cpu;
};

TEST_F(MsrInstructions, RdmsrUsesEcxAndLoadsEdxEaxZeroExtended) {
    X86Gpr[kRegRcx] = 0xFFFFFFFF0000009E;  // the upper half is not looked at
    X86Gpr[kRegRax] = X86Gpr[kRegRdx] = 0x5555555555555555;
    // Has a bit above 31 so that both halves are tested: EAX gets 0x00030000 and EDX gets 1, and
    // the old 0x55555555 in the upper register halves must be gone.
    X86Msr.smbase = 0x0000000100030000;
    EXPECT_TRUE(X86Rdmsr());
    EXPECT_EQ(X86Gpr[kRegRax], 0x00030000u);
    EXPECT_EQ(X86Gpr[kRegRdx], 0x1u);
    // Ignored: both registers keep all 64 bits.
    X86Gpr[kRegRcx] = 0x11;
    X86Gpr[kRegRax] = X86Gpr[kRegRdx] = 0x5555555555555555;
    EXPECT_TRUE(X86Rdmsr());
    EXPECT_EQ(X86Gpr[kRegRax], 0x5555555555555555u);
    EXPECT_EQ(X86Gpr[kRegRdx], 0x5555555555555555u);
    // Faults are queued and the registers kept.
    X86CpuMode = 1;
    // An AMD register that faults on Nehalem even at CPL 0.
    X86Gpr[kRegRcx] = 0xC001001A;
    EXPECT_FALSE(X86Rdmsr());
    EXPECT_EQ(PendingVector(), static_cast<i32>(kVectorGeneralProtection));
    EXPECT_EQ(X86PendingExceptionStack.topErrorCode, 0u);
    EXPECT_EQ(X86Gpr[kRegRax], 0x5555555555555555u);
}

TEST_F(MsrInstructions, WrmsrTakesEdxEaxAndFlushesTheTranslations) {
    X86Gpr[kRegRcx] = 0xFFFFFFFF00000277;  // IA32_PAT
    X86Gpr[kRegRax] = 0xAAAAAAAA12345678;
    X86Gpr[kRegRdx] = 0xBBBBBBBB9ABCDEF0;
    // Only a change of this number is checked, not by how much it moves.
    const u32 generation = X86LinearPageCacheGeneration;
    EXPECT_TRUE(X86Wrmsr());
    // EDX gives the upper half and EAX the lower; the 0xAAAAAAAA and 0xBBBBBBBB above them are
    // dropped.
    EXPECT_EQ(X86Msr.pat, 0x9ABCDEF012345678u);
    EXPECT_NE(X86LinearPageCacheGeneration, generation);
    X86Cpl = 3;
    EXPECT_FALSE(X86Wrmsr());
    EXPECT_EQ(PendingVector(), static_cast<i32>(kVectorGeneralProtection));
}

// The base decides the kind: 0x10000 and a base ending in 0x400 get the segment's own number,
// while 0x10010 and 0x3FF, which have some of the low ten bits set, get 0.
TEST_F(MsrInstructions, SegmentBaseWritesDeriveThePageCacheKind) {
    const struct {
        u32 index;
        u64 base;
        X86SegmentRegister* segment;
        u16 kind;
    } cases[] = {{0xC0000100, 0x10000, &X86SegFs, kSegNumberFs},
                 {0xC0000100, 0x10010, &X86SegFs, 0},
                 {0xC0000101, 0xFFFFF80000000400, &X86SegGs, kSegNumberGs},
                 {0xC0000101, 0x3FF, &X86SegGs, 0}};
    for (const auto& c : cases) {
        X86Gpr[kRegRcx] = c.index;
        X86Gpr[kRegRax] = static_cast<u32>(c.base);
        X86Gpr[kRegRdx] = c.base >> 32;
        EXPECT_TRUE(X86Wrmsr());
        EXPECT_EQ(c.segment->Base, c.base);
        EXPECT_EQ(c.segment->PageCacheKind, c.kind) << std::hex << c.base;
        // Clears what the write left in the registers, so the base compared next can only come
        // from RDMSR.
        X86Gpr[kRegRax] = X86Gpr[kRegRdx] = 0;
        EXPECT_TRUE(X86Rdmsr());
        EXPECT_EQ(X86Gpr[kRegRax] | X86Gpr[kRegRdx] << 32, c.base);
    }
}

TEST_F(MsrInstructions, TimeStampCounterWritesSetTheNextRead) {
    const auto read = [](u32 index) {
        X86Gpr[kRegRcx] = index;
        EXPECT_TRUE(X86Rdmsr());
        // Joining the halves with OR works because RDMSR leaves bits 63:32 of both registers
        // clear.
        return X86Gpr[kRegRax] | X86Gpr[kRegRdx] << 32;
    };
    const auto write = [](u32 index, u64 value) {
        X86Gpr[kRegRcx] = index;
        X86Gpr[kRegRax] = static_cast<u32>(value);
        X86Gpr[kRegRdx] = value >> 32;
        EXPECT_TRUE(X86Wrmsr());
    };
    write(0x10, 0x123456789);
    EXPECT_EQ(read(0x10), 0x123456789u);
    // IA32_TSC_ADJUST moves the counter by the difference (Haswell has it).
    CpuModelCode = kHaswell;
    cpu.ResetProcessor();
    const u64 before = read(0x10);
    // Read first so that the write changes it by exactly 0x1000, whatever it held after the reset.
    const u64 adjust = read(0x3B);
    write(0x3B, adjust + 0x1000);
    // The 1 is the counter's own advance since the earlier read; the rest is the new adjust value
    // minus the old one.
    EXPECT_EQ(read(0x10), before + 1 + 0x1000);
}

// MSR 8Bh. Intel (IA32_BIOS_SIGN_ID): WRMSR of 0, CPUID leaf 1, then RDMSR
// gives the update revision in EDX. AMD from family 10h (the patch level):
// EAX holds it without a CPUID, and the register is read-only; the K7 and
// K8 have no such register.
TEST_F(MsrInstructions, MicrocodeRevisionReadsBackPerVendorAndFamily) {
    const struct {
        u32 code;
        // Whether RDMSR answers at all. If false it must raise #GP, and eax and edx are not
        // compared.
        bool present;
        u32 eax, edx;  // after WRMSR 0 (Intel) and CPUID leaf 1
    } cases[] = {
        {0x6110, true, 0, 0xD2},        // P/Pro, family 6
        {0x7160, true, 0, 0x0},         // P4 Northwood, family 0Fh
        {0x7730, true, 0, 0xFFFF0019},  // Nehalem
        {0x7D90, true, 0, 0x30},        // Kaby Lake
        {0x7161, false, 0, 0},          // Athlon XP, family 6
        {0x7261, false, 0, 0},          // Athlon 64 X2, family 0Fh
        {0x7411, true, 0x01000083, 0},  // Phenom, family 10h
        {0x74A1, true, 0x010000BF, 0},
        {0x7511, true, 0x0600063E, 0},  // Bulldozer, family 15h
        {0x7531, true, 0x06000852, 0},
        {0x7551, true, 0x06003106, 0},
        {0x7571, true, 0x0600611A, 0},
        {0x8111, true, 0x08001137, 0},  // Zen, family 17h
    };
    // Dropping old exceptions first ties PendingVector to this access alone. Reads pass 0x55555555
    // in both registers, so a 0 found afterwards was really loaded.
    const auto access = [](bool write, u32 eax, u32 edx) {
        X86ResetPendingExceptions();
        X86Gpr[kRegRcx] = 0x8B;
        X86Gpr[kRegRax] = eax;
        X86Gpr[kRegRdx] = edx;
        return write ? X86Wrmsr() : X86Rdmsr();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        CpuModelCode = c.code;
        cpu.ResetProcessor();
        const bool intel = (c.code & 0xF) == 0;
        // WRMSR succeeds on the Intel models only: AMD refuses it both where the register is
        // read-only and where it does not exist.
        EXPECT_EQ(access(true, 0, 0), intel);
        if (intel) {
            EXPECT_TRUE(access(false, 0x55555555, 0x55555555));
            EXPECT_EQ(X86Gpr[kRegRdx], 0u);  // no CPUID yet
        } else {
            EXPECT_EQ(PendingVector(), static_cast<i32>(kVectorGeneralProtection));
        }
        // CPUID leaf 1 is what makes the revision appear on Intel: Nehalem reads EDX 0 before it
        // and 0xFFFF0019 after. It runs for AMD too, where it must make no difference to the patch
        // level in EAX or to the fault.
        X86Gpr[kRegRax] = 1;
        EXPECT_TRUE(X86Cpuid());
        EXPECT_EQ(access(false, 0x55555555, 0x55555555), c.present);
        if (c.present) {
            EXPECT_EQ(X86Gpr[kRegRax], c.eax);
            EXPECT_EQ(X86Gpr[kRegRdx], c.edx);
        } else {
            EXPECT_EQ(PendingVector(), static_cast<i32>(kVectorGeneralProtection));
        }
    }
}

}  // namespace
