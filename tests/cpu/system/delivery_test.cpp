// Interrupt and exception delivery: mode x gate x privilege x source with
// the frame on the right stack, RFLAGS, CS:RIP, SS and CPL; the faults in
// their check order with nothing changed; the bus hooks; the roll-back up
// to the CS load; the double-fault rules and the shutdown.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "delivery_fixture.h"
#include "framework/computer.h"
#include "framework/console.h"
#include "framework/interrupt_bus.h"

namespace {

using namespace desc;

// Adds an interrupt bus to the processor of the base fixture. The tests below call SetUp again for
// each table row, so a row starts from fresh descriptor tables, registers and budget and sees
// nothing of the row before.
class DeliveryTest : public DeliveryFixture {
protected:
    void SetUp() override {
        // The base set-up has to run first, because cpu_ is used a few lines further down to
        // attach the bus.
        DeliveryFixture::SetUp();
        bus_ = std::make_unique<emu::CInterruptBus>();
        int value = 0;
        bus_->Start(&value);
        // The CPU gets a bare pointer while bus_ keeps ownership, so a repeated SetUp has to
        // attach the new bus here after the assignment above has destroyed the old one.
        cpu_->interruptBus = bus_.get();
    }
    void TearDown() override {
        // Both pointers are cleared before the base tears the processor down: the bus belongs to
        // this fixture, and computer may have pointed to an object local to a test.
        cpu_->interruptBus = nullptr;
        cpu_->computer = nullptr;
        DeliveryFixture::TearDown();
    }
    // Delivers and answers the result, with the cycles the caller charges.
    bool Deliver(u8 vector, i32 source, i32 errorCode = -1, u8 noIopl = 0) {
        // Reset for each delivery, so that the later checks see the charge of one delivery and not
        // a running sum.
        cycles_ = 0;
        return X86DeliverInterrupt(vector, &cycles_, source, errorCode, noIopl);
    }
    // Owned here; the CPU holds a bare pointer to it from SetUp until TearDown.
    std::unique_ptr<emu::CInterruptBus> bus_;
    u64 cycles_ = 0;
};

// A 16-bit stack of 4 KB: a frame that wraps below offset 0 leaves it.
constexpr u16 kSmallStack = 0xA8;
// Short names for the source argument. It decides whether an error code is pushed, whether the
// gate's DPL and the IOPL are tested, whether EXT is set in a fault's code, and whether the
// double-fault rules apply.
constexpr i32 kSoftware = SourceSoftware, kExternal = SourceExternal, kException = SourceException;

// Successful deliveries: where the frame lands and what it holds, the new
// CS:RIP, SS:RSP, CPL and flags, and the budget.
TEST_F(DeliveryTest, FramesByModeGateAndPrivilege) {
    // One delivery that must succeed: setup builds mode and gate after a fresh SetUp, then the
    // vector is delivered, and check inspects registers and stack.
    struct Case {
        const char* name;
        std::function<void(DeliveryTest&)> setup;
        u8 vector;
        i32 source, errorCode;
        std::function<void()> check;
    };
    // The RFLAGS value that Protected and Long set: IF and the fixed bit 1. Rows compare the
    // pushed image with it.
    const u32 flags = 0x202;
    const Case cases[] = {
        {"32-bit interrupt gate, same level, exception with a code",
         [](DeliveryTest& t) {
             t.Protected(0);
             PutIdt(13, Gate(kIntGate32, kCode0, kHandler, 0));
         },
         13, kException, 0x1234,
         [&] {
             // Four dwords, lowest address first: error code, EIP, CS, EFLAGS. From 0x208000 that
             // leaves ESP at 0x207FF0.
             const u64 at = kStack - 16;
             EXPECT_EQ(X86Gpr[kRegRsp], at);
             EXPECT_EQ(Dword(at, 0), 0x1234u);
             EXPECT_EQ(Dword(at, 1), 0x1000u);
             EXPECT_EQ(Dword(at, 2), kCode0);
             EXPECT_EQ(Dword(at, 3), flags);
             EXPECT_EQ(X86Rflags, 0x002u);  // IF cleared
             EXPECT_EQ(X86SegCs.Selector, kCode0);
             EXPECT_EQ(X86Rip, kHandler);
             // Legacy protected delivery takes 5 from the budget of 1000 directly. This is
             // separate from the 7 cycles handed back through cycles_, which the loop below
             // checks.
             EXPECT_EQ(CpuCycleBudget, 995);
         }},
        {"32-bit trap gate, external: no code pushed, IF kept",
         [](DeliveryTest& t) {
             t.Protected(0);
             PutIdt(0x20, Gate(kTrapGate32, kCode0, kHandler, 0));
         },
         0x20, kExternal, 5,
         [&] {
             // The caller passes error code 5, but an external source pushes none, so the frame is
             // three dwords and its lowest one is EIP.
             EXPECT_EQ(X86Gpr[kRegRsp], kStack - 12u);
             EXPECT_EQ(Dword(kStack - 12, 0), 0x1000u);
             EXPECT_EQ(X86Rflags, 0x202u);
         }},
        {"16-bit gate, same level: words, offset 15:0 only",
         [](DeliveryTest& t) {
             t.Protected(0);
             // CS has to be replaced after Protected, which loads the flat 32-bit segment. The
             // selector then shows up in the frame as the interrupted code's.
             Install(X86SegCs, kCode16Ring0, GetDescriptor(kCode16Ring0));
             PutIdt(0x30, Gate(kTrapGate16, kCode16Ring0, 0xABCD1234, 0));
             X86Rflags = 0x10302;  // RF and TF go
         },
         0x30, kException, 0x55,
         [&] {
             // A 16-bit gate pushes words even on a 32-bit stack: code, IP, CS and FLAGS take 8
             // bytes. The flags word keeps the low half of 0x10302, so RF is missing from the
             // image while TF is still in it.
             const u64 at = kStack - 8;
             EXPECT_EQ(X86Gpr[kRegRsp], at);
             EXPECT_EQ(Word(at, 0), 0x55);
             EXPECT_EQ(Word(at, 1), 0x1000);
             EXPECT_EQ(Word(at, 2), kCode16Ring0);
             EXPECT_EQ(Word(at, 3), 0x0302);
             // The gate was built with offset 0xABCD1234; a 16-bit gate supplies the low word
             // alone.
             EXPECT_EQ(X86Rip, 0x1234u);
             EXPECT_EQ(X86Rflags, 0x202u);
         }},
        {"32-bit interrupt gate, CPL 3 to 0: the TSS's SS0:ESP0",
         [](DeliveryTest& t) {
             t.Protected(3);
             PutIdt(14, Gate(kIntGate32, kCode0, kHandler, 0));
         },
         14, kException, 6,
         [&] {
             // A change of level adds the old ESP and SS above EFLAGS: six dwords, 24 bytes, from
             // 0x20C000 down to 0x20BFE8. The frame is on the inner stack, and the old one is
             // recorded in its top two slots.
             const u64 at = kStack0 - 24;
             EXPECT_EQ(X86Gpr[kRegRsp], at);
             EXPECT_EQ(Dword(at, 0), 6u);
             EXPECT_EQ(Dword(at, 1), 0x1000u);
             EXPECT_EQ(Dword(at, 2), kCode3);
             EXPECT_EQ(Dword(at, 3), flags);
             EXPECT_EQ(Dword(at, 4), kStack);
             EXPECT_EQ(Dword(at, 5), kData3);
             EXPECT_EQ(X86Cpl, 0);
             EXPECT_EQ(X86SegSs.Selector, kData0);
             EXPECT_EQ(X86SegCs.Selector, kCode0);
             EXPECT_EQ(X86Rflags, 0x002u);
             EXPECT_EQ(CpuCycleBudget, 995);
         }},
        {"software INT from CPL 3 to a DPL-1 handler: SS1:ESP1",
         [](DeliveryTest& t) {
             t.Protected(3);
             PutIdt(0x40, Gate(kTrapGate32, kCode1, kHandler, 3));
         },
         0x40, kSoftware, -1,
         [&] {
             // The inner stack is picked by the handler's DPL, here 1, and not by ring 0. Without
             // an error code the frame is five dwords, 20 bytes.
             EXPECT_EQ(X86Gpr[kRegRsp], kStack1 - 20u);
             EXPECT_EQ(X86Cpl, 1);
             EXPECT_EQ(X86SegSs.Selector, kData1);
             EXPECT_EQ(X86SegCs.Selector, kCode1);
         }},
        {"conforming DPL-0 code from CPL 3: entered at CPL 3",
         [](DeliveryTest& t) {
             t.Protected(3);
             PutIdt(0x41, Gate(kIntGate32, kConforming0, kHandler, 3));
         },
         0x41, kSoftware, -1,
         [&] {
             // Conforming code does not change the level, so there is no stack switch and no ESP
             // or SS in the frame: three dwords on the interrupted stack.
             EXPECT_EQ(X86Gpr[kRegRsp], kStack - 12u);
             EXPECT_EQ(X86Cpl, 3);
             // The gate names selector 0x38, and the loaded CS takes the current CPL as its RPL,
             // giving 0x3B.
             EXPECT_EQ(X86SegCs.Selector, kConforming0 | 3);
             EXPECT_EQ(X86SegSs.Selector, kData3);
         }},
        {"16-bit gate from CPL 3 with a 16-bit TSS",
         [](DeliveryTest& t) {
             t.Protected(3);
             // Protected has already loaded the 32-bit TSS. This one replaces it in the task
             // register, so SP0 and SS0 must be read as words from the 16-bit layout.
             Tss16Image tss;
             tss.sp[0] = 0x7000;
             tss.ss[0] = kData16;
             WriteTss16(kTss16At, tss);
             PutDescriptor(kTss16, System(kTss16Busy, kTss16At, 0x2B));
             LoadTaskRegister(kTss16, GetDescriptor(kTss16));
             PutIdt(0x42, Gate(kIntGate16, kCode16Ring0, 0x4321, 3));
         },
         0x42, kSoftware, -1,
         [&] {
             // Five words, 10 bytes: IP, CS, FLAGS, SP, SS. The old ESP 0x208000 is cut to its low
             // word, so the slot holds 0x8000.
             const u64 at = 0x7000 - 10;
             EXPECT_EQ(X86Gpr[kRegRsp], at);
             EXPECT_EQ(Word(at, 0), 0x1000);
             EXPECT_EQ(Word(at, 1), kCode3);
             EXPECT_EQ(Word(at, 2), 0x202);
             EXPECT_EQ(Word(at, 3), static_cast<u16>(kStack));
             EXPECT_EQ(Word(at, 4), kData3);
             EXPECT_EQ(X86Rip, 0x4321u);
             // The new SS is a 16-bit data segment, so the stack address size must follow it and
             // not stay at the 32-bit setting of the interrupted code.
             EXPECT_EQ(X86StackAddressSize, 0);
         }},
        {"V86 to ring 0: the data segments on the frame, then null",
         [](DeliveryTest& t) {
             t.V86(3);
             PutIdt(0x21, Gate(kIntGate32, kCode0, kHandler, 3));
         },
         0x21, kException, 0x77,
         [&] {
             // Ten dwords, 40 bytes: the six of an inner-level frame with a code, then ES, DS, FS
             // and GS above them.
             const u64 at = kStack0 - 40;
             EXPECT_EQ(X86Gpr[kRegRsp], at);
             // The flags image is 0x20202 with IOPL 3 in bits 12 and 13, which adds 0x3000 and
             // gives 0x23202. VM is still set in it, so that a return can tell where it came from.
             const u32 expected[] = {0x77, 0x100, 0x1000, 0x23202, 0xFFF0, 0x2000, 0x4000, 0x3000, 0x5000, 0x6000};
             for (u32 i = 0; i < 10; ++i) EXPECT_EQ(Dword(at, i), expected[i]) << i;
             EXPECT_EQ(X86CpuMode, 1u);
             EXPECT_EQ(X86Cpl, 0);
             EXPECT_EQ(X86Rflags & 0x20000, 0u);
             // The V86 selectors are paragraph values and mean nothing as protected-mode
             // selectors, so the handler must find these registers null, attributes included.
             for (X86SegmentRegister* s : {&X86SegDs, &X86SegEs, &X86SegFs, &X86SegGs}) {
                 EXPECT_EQ(s->Selector, 0);
                 EXPECT_EQ(s->Attributes, 0u);
             }
             EXPECT_EQ(X86SegSs.Selector, kData0);
         }},
        {"64-bit, same level, IST 0: RSP aligned to 16 first",
         [](DeliveryTest& t) {
             // RSP starts 8 below a 16-byte boundary, so that the alignment step has something to
             // do.
             t.Long(1, 0, kStack - 8);
             PutIdt(14, Gate64(kIntGate64, kCode64, 0x0000'7FFF'1234'5678ull, 0));
         },
         14, kException, 0x2,
         [&] {
             // 0x207FF8 is rounded down to 0x207FF0, then six qwords are pushed, ending at
             // 0x207FC0. The frame holds the unrounded RSP, so a return restores the original
             // value.
             const u64 at = kStack - 16 - 48;
             EXPECT_EQ(X86Gpr[kRegRsp], at);
             const u64 expected[] = {2, 0x1000, kCode64, 0x202, kStack - 8, kData0};
             for (u32 i = 0; i < 6; ++i) EXPECT_EQ(Qword(at, i), expected[i]) << i;
             EXPECT_EQ(X86Rip, 0x0000'7FFF'1234'5678ull);
             // A 64-bit delivery at the same level takes 3 from the budget, where the legacy rows
             // above take 5.
             EXPECT_EQ(CpuCycleBudget, 997);
         }},
        {"64-bit, same level, IST 3",
         [](DeliveryTest& t) {
             t.Long(1, 0);
             PutIdt(2, Gate64(kIntGate64, kCode64, kHandler, 0, 3));
         },
         2, kExternal, -1,
         [&] {
             // IST 3 replaces RSP even without a change of level. Its value 0x210008 is aligned
             // down to 0x210000 before five qwords are pushed, which gives 0x20FFD8. Slot 3 holds
             // the interrupted RSP.
             EXPECT_EQ(X86Gpr[kRegRsp], (kIst3 & ~0xFu) - 40);
             EXPECT_EQ(Qword((kIst3 & ~0xFu) - 40, 3), kStack);
         }},
        {"64-bit, CPL 3 to 0: RSP0 and a null SS of RPL 0",
         [](DeliveryTest& t) {
             t.Long(1, 3);
             PutIdt(13, Gate64(kIntGate64, kCode64, kHandler, 0));
         },
         13, kException, 0,
         [&] {
             const u64 at = kStack0 - 48;
             EXPECT_EQ(X86Gpr[kRegRsp], at);
             const u64 expected[] = {0, 0x1000, kCode64User, 0x202, kStack, kData3};
             for (u32 i = 0; i < 6; ++i) EXPECT_EQ(Qword(at, i), expected[i]) << i;
             EXPECT_EQ(X86Cpl, 0);
             // Long mode reads no SS from the TSS. On a change of level SS becomes a null selector
             // whose RPL is the new CPL, and its attributes are cleared. The old SS survives in
             // the frame.
             EXPECT_EQ(X86SegSs.Selector, 0);
             EXPECT_EQ(X86SegSs.Attributes, 0u);
         }},
        {"compatibility code at CPL 3 to a 64-bit handler",
         [](DeliveryTest& t) {
             t.Long(-1, 3, 0x1234567);
             PutIdt(0x80, Gate64(kTrapGate64, kCode64, 0x1'0000'0000ull, 3));
         },
         0x80, kSoftware, -1,
         [&] {
             // The handler's code segment has L set, so delivery has to leave compatibility mode,
             // sub-mode -1, for 64-bit mode before it runs. The handler sits at 4 GB, which shows
             // that the offset is not cut to 32 bits.
             EXPECT_EQ(X86LongSubMode, 1);
             EXPECT_EQ(X86Gpr[kRegRsp], kStack0 - 40u);
             EXPECT_EQ(Qword(kStack0 - 40, 3), 0x1234567u);
             EXPECT_EQ(X86Rip, 0x1'0000'0000ull);
             EXPECT_EQ(X86Rflags, 0x202u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already run SetUp once for the test; running it again keeps the stack,
        // GDT and task register of one row out of the next.
        SetUp();
        c.setup(*this);
        ASSERT_TRUE(Deliver(c.vector, c.source, c.errorCode)) << TopVector() << " " << TopCode();
        // A top vector of -1 means the queue is empty: a successful delivery must leave no fault
        // behind.
        EXPECT_EQ(TopVector(), -1);
        // The fixture clears the cycle table and gives opcode 0xCD a cost of 7. That same cost is
        // reported for exceptions and hardware interrupts too, not just for INT n.
        EXPECT_EQ(cycles_, 7u);
        EXPECT_EQ(JitCodePos, kJitNoPosition);
        c.check();
    }
}

// Real mode: the IVT entry, a 6-byte frame, TF, IF, RF and AC cleared; the
// IVT limit test offset + 2 >= limit.
TEST_F(DeliveryTest, RealModeThroughTheIvt) {
    // Vector 0xFF has its entry at 0x3FC, and 0x3FC + 2 is 0x3FE. That is below the limit 0x3FF,
    // so delivery goes on, but it reaches 0x3FE, so the second pass must raise #GP.
    for (u16 limit : {0x3FF, 0x3FE}) {
        SCOPED_TRACE(limit);
        SetUp();
        Real();
        // Real sets the limit to 0x3FF itself, so the row's limit has to be written after it.
        SetIdt(0, limit);
        Put<u32>(0xFF * 4, 0xF000'1234);
        // AC, RF, TF and IF are set on entry. Bits 16 and up cannot fit into the pushed word,
        // which is why the frame shows 0x0302.
        X86Rflags = 0x40302 | 0x10000;
        const bool ok = Deliver(0xFF, kException, 0x99);
        if (limit == 0x3FE) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(TopVector(), 13);
            EXPECT_EQ(X86Gpr[kRegRsp], 0xFFF0u);
            continue;
        }
        ASSERT_TRUE(ok);
        // SS base 0x2000 shifted left by 4 is 0x20000, and three words go below SP 0xFFF0. The
        // error code 0x99 passed in is not pushed in real mode.
        const u64 at = 0x20000 + 0xFFF0 - 6;
        EXPECT_EQ(X86Gpr[kRegRsp], 0xFFF0u - 6);
        EXPECT_EQ(Word(at, 0), 0x100);
        EXPECT_EQ(Word(at, 1), 0x1000);
        EXPECT_EQ(Word(at, 2), 0x0302);
        EXPECT_EQ(X86SegCs.Selector, 0xF000);
        EXPECT_EQ(X86SegCs.Base, 0xF0000u);
        EXPECT_EQ(X86Rip, 0x1234u);
        EXPECT_EQ(X86Rflags, 0x2u);
    }
}

// The faults of the gate lookup, the target and the stacks in their check
// order, each with nothing changed.
TEST_F(DeliveryTest, FaultsInCheckOrder) {
    // One delivery that must fail: vectorRaised and code are what has to be on top of the
    // exception queue afterwards.
    struct Case {
        const char* name;
        std::function<void(DeliveryTest&)> setup;
        u8 vector;
        i32 source;
        i32 vectorRaised;
        u32 code;
    };
    const u8 v = 0x30;
    // An error code that points into the IDT is the vector times 8 plus 2, here 0x182. Rows with
    // an external or exception source add 1 for EXT; software rows do not.
    const u32 idt = v * 8 + 2;
    const Case cases[] = {
        {"IDT limit exactly offset + 6",
         [](DeliveryTest& t) {
             t.Protected(0);
             PutIdt(0x30, Gate(kIntGate32, kCode0, kHandler, 0));
             // The 8-byte gate covers 0x180 to 0x187, so a limit of 0x186 cuts off its last byte.
             SetIdt(kIdtAddress, 0x30 * 8 + 6);
         },
         v, kExternal, 13, idt + 1},
        {"gate of an undefined type",
         [](DeliveryTest& t) {
             t.Protected(0);
             PutIdt(0x30, Gate(0x1, kCode0, kHandler, 0));
         },
         v, kExternal, 13, idt + 1},
        {"INT n to a DPL-0 gate from CPL 3: no EXT",
         [](DeliveryTest& t) {
             t.Protected(3);
             PutIdt(0x30, Gate(kIntGate32, kCode0, kHandler, 0));
         },
         v, kSoftware, 13, idt},
        {"the DPL test comes before the present bit",
         [](DeliveryTest& t) {
             t.Protected(3);
             PutIdt(0x30, Gate(kIntGate32, kCode0, kHandler, 0, 0, false));
         },
         v, kSoftware, 13, idt},
        {"gate not present",
         [](DeliveryTest& t) {
             t.Protected(3);
             PutIdt(0x30, Gate(kIntGate32, kCode0, kHandler, 3, 0, false));
         },
         v, kSoftware, 11, idt},
        {"null target selector",
         [](DeliveryTest& t) {
             t.Protected(0);
             // Selector 3 is null in spite of its RPL, since index and TI are zero. The code is
             // therefore 0 plus EXT.
             PutIdt(0x30, Gate(kIntGate32, 0x0003, kHandler, 0));
         },
         v, kException, 13, 1},
        {"target past the GDT limit",
         [](DeliveryTest& t) {
             t.Protected(0);
             PutIdt(0x30, Gate(kIntGate32, 0x0800, kHandler, 0));
             // With limit 0x7FF the table's last whole descriptor is at 0x7F8, and selector 0x800
             // is the first one outside.
             SetGdt(kGdtAddress, 0x7FF);
         },
         v, kExternal, 13, 0x801},
        {"target is data",
         [](DeliveryTest& t) {
             t.Protected(0);
             PutIdt(0x30, Gate(kIntGate32, kData0, kHandler, 0));
         },
         v, kSoftware, 13, kData0},
        {"target DPL above CPL",
         [](DeliveryTest& t) {
             t.Protected(0);
             // The handler is less privileged than the interrupted code. The reported code drops
             // the RPL: 0x1B becomes 0x18, plus 1 for EXT is 0x19.
             PutIdt(0x30, Gate(kIntGate32, kCode3, kHandler, 0));
         },
         v, kExternal, 13, (kCode3 & 0xFFFC) + 1},
        {"target not present",
         [](DeliveryTest& t) {
             t.Protected(0);
             PutIdt(0x30, Gate(kIntGate32, kCodeAbsent, kHandler, 0));
         },
         v, kExternal, 11, kCodeAbsent + 1},
        {"same level: SP 4 on a 4 KB 16-bit stack, a 6-byte frame",
         [](DeliveryTest& t) {
             t.Protected(0, 4);
             // Loaded straight into SS with no descriptor in the GDT. A 6-byte frame below SP 4
             // wraps to 0xFFFE, beyond the limit 0xFFF, which is a stack fault and not a
             // general-protection one.
             Install(X86SegSs, kSmallStack, Data(0, 0xFFF, 0, kTypeDataRw, 0));
             Install(X86SegCs, kCode16Ring0, GetDescriptor(kCode16Ring0));
             PutIdt(0x30, Gate(kIntGate16, kCode16Ring0, 0x100, 0));
         },
         v, kExternal, 12, 1},
        {"same level: offset past the target's limit",
         [](DeliveryTest& t) {
             t.Protected(0);
             // A 32-bit gate can carry an offset that the 64 KB target cannot hold: 0x10000 is one
             // past the limit 0xFFFF. The code is 0, as the selector itself is fine.
             PutIdt(0x30, Gate(kIntGate32, kCode16Ring0, 0x10000, 0));
         },
         v, kSoftware, 13, 0},
        {"inner: TSS too short for ESP0",
         [](DeliveryTest& t) {
             t.Protected(3);
             PutIdt(0x30, Gate(kIntGate32, kCode0, kHandler, 3));
             // ESP0 takes bytes 4 to 7 and SS0 bytes 8 and 9, so a limit of 8 cuts the pair one
             // byte short. The cached limit in the task register is changed here, while the
             // descriptor in the GDT keeps 0x67.
             X86Tr.Limit = 8;
         },
         v, kExternal, 10, (kTss & 0xFFFC) + 1},
        {"inner: null SS0",
         [](DeliveryTest& t) {
             t.Protected(3);
             PutIdt(0x30, Gate(kIntGate32, kCode0, kHandler, 3));
             Put<u16>(kTss32At + 8, 0);
         },
         v, kSoftware, 10, 0},
        {"inner: SS0 with RPL 3, before its descriptor is read",
         [](DeliveryTest& t) {
             t.Protected(3);
             PutIdt(0x30, Gate(kIntGate32, kCode0, kHandler, 3));
             // The selector points into a GDT page that is unmapped below, although the enlarged
             // limit covers it. Reading the descriptor would give #PF, so getting #TS proves that
             // the RPL is tested first.
             Put<u16>(kTss32At + 8, 0x1013);
             SetGdt(kGdtAddress, 0x101F);
             t.Paged(Paging::Legacy);
             t.Unmap(kGdtAddress + 0x1000);
         },
         v, kExternal, 10, 0x1011},
        {"inner: SS0 of DPL 1",
         [](DeliveryTest& t) {
             t.Protected(3);
             PutIdt(0x30, Gate(kIntGate32, kCode0, kHandler, 3));
             // Masking off the RPL leaves 0x80, which passes the RPL test, so the descriptor's DPL
             // of 1 is what fails.
             Put<u16>(kTss32At + 8, kData1 & 0xFFFC);
         },
         v, kExternal, 10, (kData1 & 0xFFFC) + 1},
        {"inner: SS0 not present",
         [](DeliveryTest& t) {
             t.Protected(3);
             PutIdt(0x30, Gate(kIntGate32, kCode0, kHandler, 3));
             // Rewriting the descriptor after Protected(3) does not disturb the running code,
             // whose SS is kData3. The absence is noticed when delivery reads SS0, and is reported
             // as #SS with the selector.
             PutDescriptor(kData0, Data(0, 0xFFFFF, 0, kTypeDataRw, kG | kD, false));
         },
         v, kExternal, 12, kData0 + 1},
        {"inner: SP 8 on a 4 KB 16-bit SS0, a 10-byte frame",
         [](DeliveryTest& t) {
             t.Protected(3);
             PutIdt(0x30, Gate(kIntGate16, kCode16Ring0, 0x100, 3));
             PutDescriptor(kSmallStack, Data(0, 0xFFF, 0, kTypeDataRw, 0));
             Put<u16>(kTss32At + 8, kSmallStack);
             // The new stack is 16-bit, so SP is 8. Ten bytes below it wrap to 0xFFFE, past the
             // limit 0xFFF. Unlike the same-level row, the code names the new stack's selector.
             Put<u32>(kTss32At + 4, 0xFFFF0008);
         },
         v, kSoftware, 12, kSmallStack},
        {"V86: handler of DPL 3",
         [](DeliveryTest& t) {
             t.V86(3);
             PutIdt(0x30, Gate(kIntGate32, kCode3, kHandler, 3));
         },
         v, kExternal, 13, (kCode3 & 0xFFFC) + 1},
        {"V86: conforming handler",
         [](DeliveryTest& t) {
             t.V86(3);
             PutIdt(0x30, Gate(kIntGate32, kConforming0, kHandler, 3));
         },
         v, kExternal, 13, kConforming0 + 1},
        {"V86 with IOPL 0: INT n",
         [](DeliveryTest& t) {
             // The gate is present and has DPL 3, so nothing but the IOPL test can refuse this INT
             // n. Its code is 0 and does not name the gate.
             t.V86(0);
             PutIdt(0x30, Gate(kIntGate32, kCode0, kHandler, 3));
         },
         v, kSoftware, 13, 0},
        {"long mode: the IDT code of vector 14 is 14 x 8 + 2",
         [](DeliveryTest& t) {
             t.Long(1, 0);
             // The long-mode entry lies at 14 x 16, yet the error code still counts in units of 8:
             // 0x72, plus 1 for EXT.
             PutIdt(14, Gate64(kIntGate64, kCode64, kHandler, 0, 0, false));
         },
         14, kExternal, 11, 0x73},
        {"long mode: task gate",
         [](DeliveryTest& t) {
             t.Long(1, 0);
             // Wide pairs a legacy gate with an empty upper half, so the type is what gets refused
             // and not the entry's size.
             PutIdt(0x30, Wide{Gate(kTaskGate, kTss, 0, 0), 0});
         },
         v, kExternal, 13, v * 8 + 3},
        {"long mode: 16-bit gate type",
         [](DeliveryTest& t) {
             t.Long(1, 0);
             PutIdt(0x30, Wide{Gate(kIntGate16, kCode64, kHandler, 0), 0});
         },
         v, kExternal, 13, v * 8 + 3},
        {"long mode: type bits in the upper half",
         [](DeliveryTest& t) {
             t.Long(1, 0);
             PutIdt(0x30, Gate64(kIntGate64, kCode64, kHandler, 0, 0, true, 0x0C));
         },
         v, kSoftware, 13, idt},
        {"long mode: IDT limit exactly offset + 14",
         [](DeliveryTest& t) {
             t.Long(1, 0);
             PutIdt(0x30, Gate64(kIntGate64, kCode64, kHandler, 0));
             // Entries are 16 bytes in long mode: this one covers 0x300 to 0x30F, and a limit of
             // 0x30E leaves out the last byte.
             SetIdt(kIdtAddress, 0x30 * 16 + 14);
         },
         v, kSoftware, 13, idt},
        {"long mode: handler not 64-bit code",
         [](DeliveryTest& t) {
             t.Long(1, 0);
             PutIdt(0x30, Gate64(kIntGate64, kCompat0, kHandler, 0));
         },
         v, kExternal, 13, kCompat0 + 1},
        {"long mode: handler with L and D set",
         [](DeliveryTest& t) {
             t.Long(1, 0);
             PutIdt(0x30, Gate64(kIntGate64, kCodeLongBig, kHandler, 0));
         },
         v, kExternal, 13, kCodeLongBig + 1},
        {"long mode: IST past the TSS limit",
         [](DeliveryTest& t) {
             t.Long(1, 0);
             PutIdt(0x30, Gate64(kIntGate64, kCode64, kHandler, 0, 7));
             // IST 7 occupies bytes 0x54 to 0x5B of the TSS, so a limit of 0x5A is one byte short.
             X86Tr.Limit = 0x5A;
         },
         v, kExternal, 10, (kTss64 & 0xFFFC) + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.setup(*this);
        // The snapshot copies the registers as it is constructed, so it must come after the row's
        // setup and before the delivery.
        const Snapshot before;
        // The error code 0x1234 belongs to the interrupt being delivered and must not leak into
        // the code of the fault. The exception row uses vector 0x30, outside the double-fault
        // classes, so the plain fault is what gets queued.
        EXPECT_FALSE(Deliver(c.vector, c.source, 0x1234));
        EXPECT_EQ(TopVector(), c.vectorRaised);
        EXPECT_EQ(TopCode(), c.code);
        // The budget is compared too: a delivery refused by these checks charges nothing to it.
        before.ExpectUnchanged();
    }
}

// V86 with IOPL 0: INT3 and INTO (no IOPL check) go to the IDT; an
// exception or hardware interrupt reaches a DPL-0 gate from CPL 3.
TEST_F(DeliveryTest, IoplAndGateDplApplyOnlyToSoftware) {
    V86(0);
    PutIdt(3, Gate(kIntGate32, kCode0, kHandler, 3));
    // The last argument skips the IOPL test. With 0 the same set-up would give #GP(0), as the INT
    // n row in FaultsInCheckOrder shows.
    EXPECT_TRUE(Deliver(3, kSoftware, -1, 1));
    EXPECT_EQ(X86CpuMode, 1u);

    SetUp();
    Protected(3);
    // A software INT would fail here with #GP on the gate's DPL; hardware must be able to
    // interrupt user code through a gate that user code cannot call.
    PutIdt(0x30, Gate(kIntGate32, kCode0, kHandler, 0));
    EXPECT_TRUE(Deliver(0x30, kExternal));
    EXPECT_EQ(X86Cpl, 0);
}

// A push while an exception is pending fails without writing; a queued
// block-exit request does not count as one.
TEST_F(DeliveryTest, PushesStopOnlyForPendingExceptions) {
    Protected(0);
    PutIdt(0x30, Gate(kIntGate32, kCode0, kHandler, 0));
    X86RequestBlockExit();
    ASSERT_TRUE(Deliver(0x30, kExternal));
    EXPECT_EQ(X86Gpr[kRegRsp], kStack - 12u);

    SetUp();
    Protected(0);
    PutIdt(0x30, Gate(kIntGate32, kCode0, kHandler, 0));
    // A marker in the slot where the first push, EFLAGS, would land.
    Put<u32>(kStack - 4, 0xCAFE);
    // Queued before the delivery starts, so the gate and target are in order and it is the pending
    // exception that makes the pushes fail.
    X86RaiseException(kVectorGeneralProtection, 0, false);
    EXPECT_FALSE(Deliver(0x30, kExternal));
    EXPECT_EQ(Get<u32>(kStack - 4), 0xCAFEu);
    EXPECT_EQ(X86Gpr[kRegRsp], kStack);
    EXPECT_EQ(X86Rip, 0x1000u);
}

// A hook registered for the vector handles it alone: nothing pushed, the
// hook's cycles plus the INT n cost. Only software interrupts in real or
// V86 mode reach it; a protected-mode INT, an IRQ or an exception goes
// through the table. The trap call asks only the service hooks: without
// one it changes nothing and costs the bus's 100.
bool CountingHook(void* context, u32, u32, u32, emu::CCpuInterface*, u64* cycles) {
    // The context is the calling test's counter. The 40 cycles set here plus the 7 of INT n make
    // the 47 that the test expects.
    ++*static_cast<int*>(context);
    *cycles = 40;
    return true;
}

TEST_F(DeliveryTest, BusHooks) {
    enum Mode { kReal, kV86, kProt, kLong };
    const struct {
        const char* name;
        Mode mode;
        i32 source;
        // Whether the hook must be called; otherwise the delivery has to go through the table and
        // move RSP.
        bool hooked;
    } rows[] = {
        {"real INT n", kReal, kSoftware, true},
        {"real IRQ", kReal, kExternal, false},
        {"real exception", kReal, kException, false},
        {"V86 INT n", kV86, kSoftware, true},
        {"V86 IRQ", kV86, kExternal, false},
        {"V86 exception", kV86, kException, false},
        {"protected INT n", kProt, kSoftware, false},
        {"protected IRQ", kProt, kExternal, false},
        {"protected exception", kProt, kException, false},
        {"64-bit INT n", kLong, kSoftware, false},
        {"64-bit IRQ", kLong, kExternal, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        if (r.mode == kReal) {
            Real();
            // The vector points to 0000:2000, so that the unhooked real-mode rows have somewhere
            // to go.
            Put<u32>(0x30 * 4, 0x00002000);
        } else if (r.mode == kV86) {
            // IOPL 3, so that the INT n row is not refused on IOPL grounds.
            V86(3);
        } else if (r.mode == kProt) {
            Protected(0);
        } else {
            Long(1, 0);
        }
        if (r.mode == kLong) {
            PutIdt(0x30, Gate64(kIntGate64, kCode64, kHandler, 0));
        } else if (r.mode != kReal) {
            PutIdt(0x30, Gate(kIntGate32, kCode0, kHandler, 0));
        }
        int calls = 0;
        // The hook keeps a pointer to this iteration's counter. The next SetUp replaces the bus,
        // and the hook goes with it before another delivery is made.
        bus_->SetInterruptHook(0x30, &calls, CountingHook);
        const u64 rsp = X86Gpr[kRegRsp], flags = X86Rflags;
        EXPECT_TRUE(Deliver(0x30, r.source, r.source == kException ? 3 : -1));
        EXPECT_EQ(calls, r.hooked ? 1 : 0);
        if (r.hooked) {
            EXPECT_EQ(cycles_, 47u);
            EXPECT_EQ(X86Gpr[kRegRsp], rsp);
            EXPECT_EQ(X86Rflags, flags);
        } else {
            EXPECT_NE(X86Gpr[kRegRsp], rsp);
        }
    }

    SetUp();
    Protected(0);
    int calls = 0;
    // With no service hook the call still reports success, and RIP stays where it was. The 100
    // cycles come without the 7 of INT n on top.
    EXPECT_TRUE(Deliver(0x31, SourceTrapCall));
    EXPECT_EQ(cycles_, 100u);
    EXPECT_EQ(X86Rip, 0x1000u);
    // Service hooks are registered apart from interrupt hooks. This one answers in protected mode,
    // where the interrupt hook of the rows above is not asked.
    bus_->SetServiceHook(0x31, &calls, CountingHook);
    EXPECT_TRUE(Deliver(0x31, SourceTrapCall));
    EXPECT_EQ(cycles_, 47u);
    EXPECT_EQ(calls, 1);
}

// A task gate switches tasks; the error code lands on the new task's stack
// in its TSS's width; the switch costs 200 (floor 0).
TEST_F(DeliveryTest, TaskGate) {
    // The second budget is smaller than the cost of the switch: 150 - 200 must end at 0 and not at
    // a negative count.
    for (i32 budget : {1000, 150}) {
        SCOPED_TRACE(budget);
        SetUp();
        Protected(0);
        TargetTask(kTss32);
        PutIdt(8, Gate(kTaskGate, kTaskTss, 0, 0));
        CpuCycleBudget = budget;
        ASSERT_TRUE(Deliver(8, kException, 0)) << TopVector() << " " << TopCode();
        EXPECT_EQ(X86Tr.Selector, kTaskTss);
        EXPECT_EQ(X86Rip, 0x4000u);
        // The new task's ESP comes from its TSS, and one dword is pushed on it for the error code
        // because that TSS is a 32-bit one.
        EXPECT_EQ(X86Gpr[kRegRsp], kStack1 - 4u);
        EXPECT_EQ(Dword(kStack1 - 4, 0), 0u);
        EXPECT_EQ(Get<u16>(kTaskTssAt), kTss);  // back link
        EXPECT_NE(X86Rflags & 0x4000, 0u);      // NT
        EXPECT_EQ(CpuCycleBudget, budget == 1000 ? 800 : 0);
    }
    // Busy TSS, TI set, null selector: the gate's own faults.
    struct Case {
        const char* name;
        u16 selector;
        u8 type;
        u32 code;
    };
    // The codes are the selector plus EXT, with the TI bit kept: 0x91 for the busy TSS and 0x95
    // with TI set. The null selector gives plain 0.
    const Case faults[] = {
        {"busy TSS", kTaskTss, kTss32Busy, kTaskTss + 1},
        {"TI set", kTaskTss | 4, kTss32, kTaskTss + 4 + 1},
        {"null", 0, kTss32, 0},
    };
    for (const Case& c : faults) {
        SCOPED_TRACE(c.name);
        SetUp();
        Protected(0);
        PutDescriptor(kTaskTss, System(c.type, kTaskTssAt, 0x67));
        PutIdt(8, Gate(kTaskGate, c.selector, 0, 0));
        // Sent as a hardware interrupt on purpose: a fault while delivering vector 8 as an
        // exception would end in a shutdown and leave no #GP to look at.
        EXPECT_FALSE(Deliver(8, kExternal));
        EXPECT_EQ(TopVector(), 13);
        EXPECT_EQ(TopCode(), c.code);
        EXPECT_EQ(X86Tr.Selector, kTss);
    }
}

// A GDT in device memory whose target descriptor turns not present after
// its first read: the CS load fails after the checks passed, and delivery
// puts RFLAGS, RSP and the mode back; CS, SS and CPL never changed.
struct ChangingTable {
    // Holds the device's contents by address. Reading a byte that was not filled in creates it as
    // zero.
    std::map<u32, u8> bytes;
    u32 watched = 0;
    int watchedReads = 0;
    static bool Read(void* context, u32 address, u32, i8 size, void* out, bool) {
        auto* t = static_cast<ChangingTable*>(context);
        // The test uses the count before it is raised, so the first read returns the descriptor
        // intact. From the second on, bit 7 of byte 5, the present bit, is gone. Only a read that
        // starts exactly at the watched address counts.
        if (address == t->watched && t->watchedReads++ > 0) t->bytes[address + 5] &= 0x7F;
        for (int i = 0; i < size; ++i) static_cast<u8*>(out)[i] = t->bytes[address + i];
        return true;
    }
    static bool Write(void* context, u32 address, u32, i8 size, const void* in) {
        auto* t = static_cast<ChangingTable*>(context);
        for (int i = 0; i < size; ++i) t->bytes[address + i] = static_cast<const u8*>(in)[i];
        return true;
    }
};

TEST_F(DeliveryTest, RollBackWhenTheCsLoadFails) {
    struct Case {
        const char* name;
        std::function<void(DeliveryTest&)> setup;
    };
    const Case cases[] = {
        {"same level", [](DeliveryTest& t) { t.Protected(0); }},
        {"inner level", [](DeliveryTest& t) { t.Protected(3); }},
        {"from V86 mode", [](DeliveryTest& t) { t.V86(3); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.setup(*this);
        // The gate goes into the IDT in ordinary RAM; just the GDT is moved to the device below.
        PutIdt(0x30, Gate(kIntGate32, kCode0, kHandler, 3));
        ChangingTable table;
        // Copied after the row's setup, which still writes descriptors through RAM. The 0x400
        // bytes fill the single 1 KB page given to the handlers.
        for (u32 i = 0; i < 0x400; ++i) table.bytes[kGdtAddress + i] = Ram()[kGdtAddress + i];
        table.watched = kGdtAddress + kCode0;
        ASSERT_TRUE(map_->SetPageHandlers(kGdtAddress >> 10, 1, &table, ChangingTable::Read, ChangingTable::Write));
        // Drops cached translations, which could otherwise go on reading the GDT from RAM and
        // never reach the handlers.
        FlushAll();
        const Snapshot before;
        EXPECT_FALSE(Deliver(0x30, kExternal));
        EXPECT_EQ(TopVector(), 11);
        // The segment load reports the bare selector, 8. The delivery's own present check would
        // have added EXT, as in the row for an absent target in FaultsInCheckOrder.
        EXPECT_EQ(TopCode(), kCode0);
        // One read for the checks and at least one for the load: this proves the failure came from
        // the load and not from the earlier check.
        EXPECT_GE(table.watchedReads, 2);
        before.ExpectUnchanged(false);
    }
}

// After the stack switch a push that faults is not rolled back: the
// handler's CS, SS and CPL stay, with the writer's fault queued.
TEST_F(DeliveryTest, NoRollBackAfterTheCsLoad) {
    Protected(3);
    PutIdt(0x30, Gate(kIntGate32, kCode0, kHandler, 3));
    EnablePaging(Paging::Legacy);
    // The first push goes to 0x20BFFC, in the page just below the stack top, so it faults at once
    // while the checks before it still pass.
    Map(kStack0 - 0x1000, 0, 0);
    FlushAll();
    EXPECT_FALSE(Deliver(0x30, kSoftware));
    EXPECT_EQ(TopVector(), 14);
    EXPECT_EQ(X86Cpl, 0);
    EXPECT_EQ(X86SegCs.Selector, kCode0);
    EXPECT_EQ(X86SegSs.Selector, kData0);
    // RSP already holds the inner stack's top but has not moved down, since no push succeeded.
    EXPECT_EQ(X86Gpr[kRegRsp], kStack0);
}

// (exception being delivered, fault while delivering it) -> what is queued:
// the fault itself, #DF(0), or nothing and a shutdown.
TEST_F(DeliveryTest, DoubleFaultRules) {
    // Ways to make a delivery fail with a chosen exception: an IDT limit too small, a gate not
    // present, an unmapped IDT page, and a TSS too short.
    enum Fault { kGpFromLimit, kNpFromGate, kPfFromIdt, kTsFromTss };
    struct Case {
        const char* name;
        u8 vector;
        i32 source;
        Fault fault;
        i32 queued;  // -1: none (shutdown)
    };
    // #DE, #TS, #NP, #SS and #GP are contributory: one during another gives #DF, and so does one
    // of them or a #PF during a #PF. A #PF during a contributory fault is queued as itself, as are
    // faults during #UD, hardware interrupts and INT n. Any fault while delivering #DF shuts the
    // CPU down.
    const Case cases[] = {
        {"#GP during #GP", 13, kException, kNpFromGate, 8},
        {"#NP during #PF: #DF, not the #NP", 14, kException, kNpFromGate, 8},
        {"#PF during #PF", 14, kException, kPfFromIdt, 8},
        {"#TS during #DE", 0, kException, kTsFromTss, 8},
        {"#PF during #GP: the #PF", 13, kException, kPfFromIdt, 14},
        {"#GP during #UD: the #GP", 6, kException, kGpFromLimit, 13},
        {"#NP during a hardware interrupt", 0x20, kExternal, kNpFromGate, 11},
        {"#GP during INT n", 0x21, kSoftware, kGpFromLimit, 13},
        {"#GP during #DF: shutdown", 8, kException, kGpFromLimit, -1},
        {"#PF during #DF: shutdown", 8, kException, kPfFromIdt, -1},
    };
    common::CConsole console;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        cpu_->SetConsole(&console);
        // CPL 3 matters for the #TS rows: without a change of level, delivery would not read the
        // stack pointers in the TSS.
        Protected(3);
        switch (c.fault) {
            // The limit lands on the first byte of the vector's gate, so the rest of it lies
            // outside.
            case kGpFromLimit: SetIdt(kIdtAddress, c.vector * 8); break;
            case kNpFromGate: PutIdt(c.vector, Gate(kIntGate32, kCode0, kHandler, 3, 0, false)); break;
            case kPfFromIdt:
                EnablePaging(Paging::Legacy);
                Map(kIdtAddress, 0, 0);
                FlushAll();
                break;
            case kTsFromTss:
                PutIdt(c.vector, Gate(kIntGate32, kCode0, kHandler, 3));
                X86Tr.Limit = 8;
                break;
        }
        X86Halted = 0;
        EXPECT_FALSE(Deliver(c.vector, c.source, 0));
        EXPECT_EQ(TopVector(), c.queued);
        if (c.queued == 8) {
            EXPECT_EQ(TopCode(), 0u);
            // The double fault takes the place of the fault that caused it; one entry in the queue
            // means the two are not stacked.
            EXPECT_EQ(X86PendingExceptionStack.depth, 1u);
        }
        // A shutdown queues nothing and halts the CPU; in the other rows it has to stay running so
        // that the queued fault can be delivered.
        EXPECT_EQ(X86Halted, c.queued < 0 ? 1 : 0);
        cpu_->SetConsole(nullptr);
    }
}

// IDTR limit 0, then INT3: #GP, #DF, then shutdown. With "HRHK" the
// machine is asked for a reset; without it the CPU stops with one line.
class ResetMachine : public emu::CComputer {
public:
    // Counts the request and does not reset anything, so the test can inspect the CPU afterwards.
    bool RequestReset(bool) override {
        ++resets;
        return true;
    }
    int resets = 0;
};

TEST_F(DeliveryTest, TripleFaultShutsDown) {
    for (bool hrhk : {true, false}) {
        for (bool real : {false, true}) {
            SCOPED_TRACE(testing::Message() << (hrhk ? "HRHK" : "no HRHK") << (real ? ", real mode" : ""));
            SetUp();
            ResetMachine machine;
            common::CConsole console;
            cpu_->computer = &machine;
            cpu_->SetConsole(&console);
            if (real) {
                Real();
            } else {
                Protected(0);
            }
            // Set after the mode, because Real installs its own limit. With limit 0 no gate or
            // vector fits, so each delivery attempt fails in both modes.
            SetIdt(kIdtAddress, 0);
            X86ResetOnFailedDelivery = hrhk ? 1 : 0;
            X86Halted = 0;
            // Compared as a difference, so that lines written earlier do not count.
            const int lines = console.GetLineCount();
            u8 vector = 3;
            i32 source = kSoftware, code = -1;
            int deliveries = 0;
            // Plays the part of the run loop. The bound of 5 ends the test if no shutdown ever
            // comes.
            while (deliveries < 5 && !Deliver(vector, source, code, 1)) {
                ++deliveries;
                if (TopVector() < 0) break;
                // The runner pops the newest entry and delivers it.
                vector = static_cast<u8>(TopVector());
                code = static_cast<i32>(TopCode());
                // From the second round on, the vector is an exception and no longer software;
                // without this the double-fault rules would not apply and #GP would follow #GP.
                source = kException;
                X86PopPendingException();
                X86InstructionAborted = 0;
            }
            // Vectors 3, 13 and 8 each fail once. The third failure queues nothing, which leaves
            // the loop through the break.
            EXPECT_EQ(deliveries, 3) << "INT3, then #GP, then #DF";
            EXPECT_EQ(TopVector(), -1);
            EXPECT_EQ(machine.resets, hrhk ? 1 : 0);
            // A reset request takes the place of the halt and of the console line, so exactly one
            // of the two outcomes is seen.
            EXPECT_EQ(X86Halted, hrhk ? 0 : 1);
            EXPECT_EQ(console.GetLineCount() - lines, hrhk ? 0 : 1);
            // The machine and console are local to this iteration and must be detached before they
            // go out of scope.
            cpu_->computer = nullptr;
            cpu_->SetConsole(nullptr);
        }
    }
}

}  // namespace
