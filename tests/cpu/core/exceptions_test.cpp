/*
 * Drives the exception raisers and reads back the global queue they fill. A raiser returns true
 * when its exception was queued, and false when faults are suppressed or the queue is full. The
 * tests set mode, paging and code segment directly, raise, then compare vector, error code, CR2
 * and the caches a page fault touches. Further tests cover nested suppression, the queue's depth
 * limit, the restart address of an aborted instruction, and shutdown with and without a machine
 * reset.
 */
#include "cpu/core/exceptions.h"

#include <gtest/gtest.h>

#include <string>

#include "cpu/core/caches.h"
#include "cpu/core/code_cache.h"
#include "cpu_fixture.h"
#include "foundation/strings.h"
#include "framework/computer.h"
#include "framework/console.h"

namespace {

using ExceptionTest = CpuFixture;

// The raiser is a plain function pointer without arguments, so raisers that take some are wrapped
// in the small functions below.
struct RaiserCase {
    const char* name;
    bool (*raise)();
    u32 vector;
    u32 protectedCode;  // what protected mode queues; real mode queues none
    bool setsCr2;
};

// The last two arguments are the low and high halves of the address: 0x1234 and 0x5 give CR2
// 0x500001234. Error code 0x06 is write (2) plus user (4), with the present bit clear.
bool PfNotPresentUser() { return X86RaisePageFaultNotPresentWrite(true, 0x1234, 0x5); }
// Error code 0x09 is reserved bit (8) plus present (1); a supervisor read adds nothing.
bool PfReservedRead() { return X86RaisePageFaultReservedRead(false, 0x2000, 0); }
// Error code 0x15 is fetch (16) plus user (4) plus present (1).
bool PfFetchUser() { return X86RaisePageFaultFetch(true, 0x3000, 0); }
bool GpSelector() { return X86RaiseGeneralProtection(0x10); }
bool TsSelector() { return X86RaiseInvalidTss(0x28); }
// The segment passed in picks the vector: SS gives 12, DS gives 13, both with error code 0.
bool SsZero() { return X86RaiseSegmentFault(&X86SegSs); }
bool DsFault() { return X86RaiseSegmentFault(&X86SegDs); }
bool AcZero() { return X86RaiseAlignmentCheck(); }

// The pages the page faults below name in CR2.
constexpr u64 kFaultPages[] = {0x500001000ull, 0x2000, 0x3000};

// Fills the last granule of each fault page in every linear set.
void FillFaultPages() {
    // The first fault address, 0x500001234, lies in its page's first granule. Filling the last one
    // shows that the whole page is dropped, not just the granule that faulted.
    for (u32 set = 0; set < kLinearPageSets; ++set) {
        for (u64 page : kFaultPages) {
            X86FillLinearPage(X86LinearPageSlot(set, page + 0xC00), page + 0xC00, nullptr, 0, nullptr,
                              X86LinearPageCacheGeneration);
        }
    }
}

TEST_F(ExceptionTest, RaisersQueueVectorAndCodeByMode) {
    const RaiserCase cases[] = {
        {"#UD", X86RaiseInvalidOpcode, 6, kNoErrorCode, false},
        {"#DE", X86RaiseDivideError, 0, kNoErrorCode, false},
        {"#GP(10)", GpSelector, 13, 0x10, false},
        {"#TS(28)", TsSelector, 10, 0x28, false},
        {"SS fault", SsZero, 12, 0, false},
        {"DS fault", DsFault, 13, 0, false},
        {"#AC", AcZero, 17, 0, false},
        {"#PF write user", PfNotPresentUser, 14, 0x06, true},
        {"#PF reserved read", PfReservedRead, 14, 0x09, true},
        {"#PF fetch user", PfFetchUser, 14, 0x15, true},
    };
    for (const RaiserCase& c : cases) {
        for (u32 mode : {0u, 1u, 2u}) {
            SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(mode));
            cpu.ResetProcessor();
            X86CpuMode = mode;
            X86PagingOn = 1;
            // Taken after the reset and before the raise, so a difference below can come only from
            // the raiser.
            const u32 tlb = X86PaeTlbGeneration;
            const u32 ds = X86SegDs.Generation;
            FillFaultPages();
            EXPECT_TRUE(c.raise());
            const X86ExceptionQueue& q = X86PendingExceptionStack;
            ASSERT_EQ(q.depth, 1u);
            EXPECT_EQ(q.entries[0].vector, c.vector);
            EXPECT_EQ(q.entries[0].errorCode, mode == 0 ? kNoErrorCode : c.protectedCode);
            EXPECT_EQ(q.topVector, static_cast<i32>(c.vector));
            // A page fault drops its page's TLB entries alone (the TLB
            // tests), in the linear sets its page's granules alone, and
            // what segments cache all.
            EXPECT_EQ(X86PaeTlbGeneration, tlb);
            // CR2 is 0 after the reset and no fault address here is 0, so nonzero means that the
            // raiser wrote it.
            EXPECT_EQ(X86Cr2 != 0, c.setsCr2);
            EXPECT_EQ(X86SegDs.Generation != ds, c.setsCr2);
            for (u32 set = 0; set < kLinearPageSets; ++set) {
                for (u64 page : kFaultPages) {
                    // CR2 0x500001234 masks to 0x500001000: that page must miss while 0x2000 and
                    // 0x3000 still hit.
                    const bool dropped = c.setsCr2 && page == (X86Cr2 & ~0xFFFull);
                    EXPECT_EQ(X86LinearPageHit(X86LinearPageSlot(set, page + 0xC00), page + 0xFFC, 4,
                                               X86LinearPageCacheGeneration),
                              !dropped)
                        << "set " << set << " page " << std::hex << page;
                }
            }
        }
    }
    cpu.ResetProcessor();
    X86RaisePageFaultNotPresentWrite(true, 0x1234, 0x5);
    EXPECT_EQ(X86Cr2, 0x500001234u);
}

TEST_F(ExceptionTest, NestedQuietProbesChangeNothing) {
    X86CpuMode = 1;
    X86PagingOn = 1;
    // Something must already be pending, so that suppression has a top vector to hide and the last
    // restore one to bring back.
    X86RaiseGeneralProtection(0x18);
    const u32 tlb = X86PaeTlbGeneration;
    X86SuppressFaults(false);
    X86SuppressFaults(false);
    EXPECT_EQ(X86PendingExceptionStack.topVector, -1);
    // Returning false is how a quiet probe learns of the fault; CR2 and the TLB generation are
    // checked below to have stayed put.
    EXPECT_FALSE(X86RaisePageFaultProtectionWrite(false, 0x9000, 0));
    EXPECT_FALSE(X86RaiseInvalidOpcode());
    X86SuppressFaults(true);  // a raising caller changes nothing
    X86RestoreFaults(true);
    X86RestoreFaults(false);
    EXPECT_EQ(X86PendingExceptionStack.topVector, -1) << "inner restore must not reload";
    // Matches the first suppression. Only this outermost restore reloads the top vector and code
    // from the queue, whose entry was kept all along.
    X86RestoreFaults(false);
    EXPECT_EQ(X86PendingExceptionStack.depth, 1u);
    EXPECT_EQ(X86PendingExceptionStack.topVector, 13);
    EXPECT_EQ(X86PendingExceptionStack.topErrorCode, 0x18u);
    EXPECT_EQ(X86Cr2, 0u);
    EXPECT_EQ(X86PaeTlbGeneration, tlb);
}

TEST_F(ExceptionTest, EleventhRaiseDroppedForcedOneTakesSlotTen) {
    X86CpuMode = 1;
    // The error code equals the slot number, so the checks below can tell which entry is on top
    // and that slot 9 was not overwritten.
    for (u32 i = 0; i < 10; ++i) EXPECT_TRUE(X86RaiseGeneralProtection(static_cast<u16>(i)));
    EXPECT_FALSE(X86RaiseGeneralProtection(0x99));
    EXPECT_EQ(X86PendingExceptionStack.depth, 10u);
    EXPECT_EQ(X86PendingExceptionStack.topErrorCode, 9u);
    // Forced, so it gets in where the ordinary raise was just refused: ten slots serve normal
    // raises and the eleventh is kept for this.
    EXPECT_TRUE(X86RequestBlockExit());
    EXPECT_EQ(X86PendingExceptionStack.depth, 11u);
    EXPECT_EQ(X86PendingExceptionStack.entries[10].vector, kBlockExitVector);
    // Ten general protection faults still lie beneath, but the entry on top decides, and a block
    // exit is not architectural.
    EXPECT_FALSE(X86ArchitecturalExceptionPending());
    EXPECT_TRUE(X86AnythingPending());
    // Another forced raise replaces the spare slot instead of writing past it.
    EXPECT_TRUE(X86RaiseException(kBlockExitVector, 7, true));
    EXPECT_EQ(X86PendingExceptionStack.depth, 11u);
    EXPECT_EQ(X86PendingExceptionStack.entries[9].errorCode, 9u);
}

TEST_F(ExceptionTest, RestartPcFollowsTheCodeSize) {
    struct Case {
        const char* name;
        i32 subMode;
        u32 csAttributes;
        u64 rip;
        u8 length;
        u64 restart;
    };
    // X86Rip already points past the instruction, so the restart address is X86Rip less the
    // length: 0x10001 - 3 = 0xFFFE. The last row keeps its upper half, 0x123456789 - 2 =
    // 0x123456787, where a cut to 32 bits would leave 0x23456787.
    const Case cases[] = {
        {"16-bit wraps in 64 KB", 0, 0x4047, 0x10001, 3, 0xFFFE},
        {"32-bit", 0, 0x4047 | kSegBig, 0x100000002ull, 4, 0xFFFFFFFE},
        {"64-bit", 1, 0x4047 | kSegLong, 0x100000002ull, 4, 0xFFFFFFFE},
        {"64-bit high", 1, 0x4047 | kSegLong, 0x123456789ull, 2, 0x123456787ull},
    };
    CodeCacheEntry entry{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cpu.ResetProcessor();
        X86LongSubMode = c.subMode;
        X86SegCs.Attributes = c.csAttributes;
        X86Rip = c.rip;
        entry.Length = c.length;
        // The instruction length is read from the current entry, and the entry counts only while
        // the processor is marked as executing.
        JitCurEntry = &entry;
        X86Executing = 1;
        X86InstructionAborted = 0;  // the runner clears it per instruction
        X86RaiseInvalidOpcode();
        EXPECT_EQ(X86RestartPc, c.restart);
        EXPECT_EQ(X86InstructionAborted, 1);
        // A second fault of the aborted instruction keeps the restart PC.
        X86Rip += 5;
        X86RaiseInvalidOpcode();
        EXPECT_EQ(X86RestartPc, c.restart);
        X86Executing = 0;
        // The entry is a local of this test, so the global pointer must not outlive it.
        JitCurEntry = nullptr;
    }
}

// Counts the requests instead of resetting anything.
class CResetMachine : public emu::CComputer {
public:
    bool RequestReset(bool) override {
        ++resets;
        return true;
    }
    int resets = 0;
};

TEST_F(ExceptionTest, ShutdownAsksTheMachineOnlyWithHrhk) {
    CResetMachine machine;
    common::CConsole console;
    cpu.SetConsole(&console);
    cpu.computer = &machine;
    for (bool hook : {false, true}) {
        SCOPED_TRACE(hook ? "HRHK" : "no HRHK");
        cpu.ResetProcessor();
        machine.resets = 0;
        X86ResetOnFailedDelivery = hook;
        X86EnterShutdown();
        EXPECT_EQ(machine.resets, hook ? 1 : 0);
        // The reset request replaces the halt: with the hook the processor stays runnable, without
        // it it stops.
        EXPECT_EQ(X86Halted, hook ? 0 : 1);
        EXPECT_EQ(X86PendingExceptionStack.depth, 0u) << "a shutdown is no queue entry";
    }
    // The processor belongs to the fixture and outlives this local machine.
    cpu.computer = nullptr;
}

}  // namespace
