// IRET, IRETD and IRETQ: real mode, V86 mode by IOPL and CR4.VME, the same
// and an outer level, IRETQ with its SS pops and null SS, the return to V86
// mode and the nested-task return; faults leave everything as it was; TF
// and DF take effect at once.
#include <gtest/gtest.h>

#include <functional>

#include "delivery_fixture.h"

namespace {

using namespace desc;

// The tests choose a mode with the inherited helpers, lay a return frame on the stack and run
// X86Iret. X86OperandSizePrefix picks the width of a pop: 0 keeps the mode's default (2 bytes in
// real and V86 mode, 4 in the 32-bit protected cases), -1 swaps those two, and 1 gives the 8-byte
// form in 64-bit code.
class IretTest : public DeliveryFixture {
public:
    // More GDT entries: 64-bit code of DPL 1 and 2, data of DPL 2 and 1, a
    // conforming code segment of DPL 1, absent data of DPL 3.
    static constexpr u16 kCode64Ring1 = 0xB1, kData2 = 0xBA, kConforming1 = 0xC2, kAbsentData3 = 0xCB,
                         kCode2 = 0xD2, kCode64Ring2 = 0xDA, kSmall = 0xF0;
    void SetUp() override {
        DeliveryFixture::SetUp();
        // The low two bits of a selector are its RPL, so 0xB1 is the entry at 0xB0 with RPL 1.
        // kConforming1 (0xC2) deliberately pairs RPL 2 with a DPL of 1.
        PutDescriptor(kCode64Ring1, Code(0, 0xFFFFF, 1, kTypeCodeXr, kG | kL));
        PutDescriptor(kCode64Ring2, Code(0, 0xFFFFF, 2, kTypeCodeXr, kG | kL));
        PutDescriptor(kData2, Data(0, 0xFFFFF, 2));
        PutDescriptor(kConforming1, Code(0, 0xFFFFF, 1, kTypeCodeXrc));
        PutDescriptor(kAbsentData3, Data(0, 0xFFFFF, 3, kTypeDataRw, kG | kD, false));
        PutDescriptor(kCode2, Code(0, 0xFFFFF, 2));
        // The table tests call SetUp again for each case without a TearDown, so a prefix left by
        // the previous case would change the pop width of the next one.
        X86OperandSizePrefix = 0;
    }
    void TearDown() override {
        X86OperandSizePrefix = 0;
        DeliveryFixture::TearDown();
    }
    // Values at SS:rsp upwards, each width bytes.
    static void Frame(u64 rsp, std::initializer_list<u64> values, u32 width) {
        // Writes straight to RAM at the SS base, so SS must be loaded first. RSP is not set here:
        // callers pass the offset where the mode helper left it. The address is neither wrapped at
        // 64 KB nor translated.
        u64 at = X86SegSs.Base + rsp;
        for (u64 v : values) {
            // Copies the low width bytes, which relies on a little-endian host.
            std::memcpy(Ram() + at, &v, width);
            at += width;
        }
    }
    // The EFLAGS image has VM (0x20000) set, which at CPL 0 makes IRET pop six more dwords after
    // the usual three.
    static void ReturnToV86Frame() {
        // EIP, CS, EFLAGS, ESP, SS, ES, DS, FS, GS.
        Frame(kStack, {0x12345, 0x1000, 0x00023202, 0xFFF0, 0x2000, 0x3000, 0x4000, 0x5000, 0x6000}, 4);
    }
};

// Successful returns: what they load and how far RSP moves.
TEST_F(IretTest, Returns) {
    struct Case {
        const char* name;
        // The setup runs after SetUp and before the IRET. The check takes no fixture because the
        // processor state it reads is global.
        std::function<void(IretTest&)> setup;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"real mode, SP 0xFFFC wraps: IP, CS at 0xFFFE, FLAGS at 0",
         [](IretTest& t) {
             t.Real();
             // The upper bits of RSP are filled to show that a 16-bit stack changes SP alone:
             // 0xFFFC + 6 wraps to 0x0002 and 0xABCD stays.
             X86Gpr[kRegRsp] = 0xABCD'0000'0000'FFFCull;
             // Placed word by word because Frame does not wrap: it would put the third word at
             // 0x30000 instead of 0x20000.
             Put<u16>(0x20000 + 0xFFFC, 0x1234);
             Put<u16>(0x20000 + 0xFFFE, 0x3000);
             Put<u16>(0x20000, 0x7ED7);
         },
         [] {
             EXPECT_EQ(X86Gpr[kRegRsp], 0xABCD'0000'0000'0002ull);
             EXPECT_EQ(X86SegCs.Selector, 0x3000);
             EXPECT_EQ(X86SegCs.Base, 0x30000u);
             EXPECT_EQ(X86Rip, 0x1234u);
             // Every writable bit, IOPL and NT included.
             EXPECT_EQ(X86Rflags, 0x7ED7u);
         }},
        {"real-mode IRETD: AC and ID reach RFLAGS",
         [](IretTest& t) {
             t.Real();
             X86OperandSizePrefix = -1;
             // 0x00240002 is ID (bit 21), AC (bit 18) and the fixed bit 1, so the flags can match
             // only if the image's upper half is used.
             Frame(0xFFF0, {0x00011234, 0x3000, 0x00240002}, 4);
         },
         [] {
             EXPECT_EQ(X86Rflags, 0x00240002u);
             EXPECT_EQ(X86Rip, 0x00011234u);
             EXPECT_EQ(X86Gpr[kRegRsp], 0xFFFCu);
         }},
        {"real-mode IRETD: VM, VIF and VIP of the image are not taken",
         [](IretTest& t) {
             t.Real();
             X86OperandSizePrefix = -1;
             // 0x001A0003 is VIP, VIF and VM over CF and the fixed bit 1; only the low 0x0003 may
             // arrive.
             Frame(0xFFF0, {0x1234, 0x3000, 0x001A0003}, 4);
         },
         [] {
             EXPECT_EQ(X86Rflags, 0x00000003u);
             EXPECT_EQ(X86CpuMode, 0u);
         }},
        {"real-mode IRETD: VIF and VIP already set stay set",
         [](IretTest& t) {
             t.Real();
             // The counterpart of the case before: the image holds VIF and VIP clear, and the old
             // 0x180000 must survive, so IRETD neither sets nor clears them.
             X86Rflags |= 0x180000;
             X86OperandSizePrefix = -1;
             Frame(0xFFF0, {0x1234, 0x3000, 0x00000003}, 4);
         },
         [] { EXPECT_EQ(X86Rflags, 0x00180003u); }},
        {"V86, IOPL 3: IOPL stays whatever the image holds",
         [](IretTest& t) {
             t.V86(3);
             // The image has IOPL 0. The result 0x23ED7 is the popped 0x0ED7 plus the kept VM
             // (0x20000) and IOPL 3 (0x3000).
             Frame(0xFFF0, {0x0200, 0x1100, 0x0ED7}, 2);
         },
         [] {
             EXPECT_EQ(X86Rflags, 0x23ED7u);
             EXPECT_EQ(X86SegCs.Base, 0x11000u);
             EXPECT_EQ(X86Rip, 0x0200u);
             EXPECT_EQ(X86CpuMode, 2u);
         }},
        {"V86 IRETD, IOPL 3: VM, VIF and VIP stay",
         [](IretTest& t) {
             t.V86(3);
             X86Rflags |= 0x80000;
             X86OperandSizePrefix = -1;
             // The image disagrees with the current flags on all three bits: VIP set, VIF and VM
             // clear. The result 0xA3ED7 keeps VIF (0x80000) and VM (0x20000) and does not gain
             // VIP.
             Frame(0xFFF0, {0x0200, 0x1100, 0x00100ED7}, 4);
         },
         [] {
             EXPECT_EQ(X86Rflags, 0xA3ED7u);
             EXPECT_EQ(X86CpuMode, 2u);
         }},
        {"V86, IOPL 2 with CR4.VME: the popped IF goes to VIF",
         [](IretTest& t) {
             t.V86(2);
             // IF starts clear so that a popped IF reaching the real flag would show. In the
             // result 0xA2002, VIF (0x80000) is set and bit 9 is still 0.
             X86Rflags &= ~0x200ull;
             X86Cr4 |= 1;
             Frame(0xFFF0, {0x0200, 0x1100, 0x0202}, 2);
         },
         [] {
             EXPECT_EQ(X86Rflags, 0xA2002u);
             EXPECT_EQ(X86Gpr[kRegRsp], 0xFFF6u);
         }},
        {"same level, 32-bit: 12 bytes, SS untouched",
         [](IretTest& t) {
             t.Protected(0);
             Frame(kStack, {0x4000, kCode0, 0x0ED7}, 4);
         },
         [] {
             EXPECT_EQ(X86Gpr[kRegRsp], kStack + 12u);
             EXPECT_EQ(X86Rip, 0x4000u);
             EXPECT_EQ(X86Rflags, 0x0ED7u);
             EXPECT_EQ(X86SegSs.Selector, kData0);
         }},
        {"same level, 16-bit at CPL 0: RF, AC, ID, VIF, VIP stay",
         [](IretTest& t) {
             t.Protected(0);
             // 0x3D0202 sets ID, VIP, VIF, AC and RF above bit 15. The 16-bit image replaces only
             // the low word, so 0x0202 becomes 0x0003 and 0x3D0000 stays.
             X86Rflags = 0x3D0202;
             X86OperandSizePrefix = -1;
             Frame(kStack, {0x4000, kCode0, 0x0003}, 2);
         },
         [] {
             EXPECT_EQ(X86Gpr[kRegRsp], kStack + 6u);
             EXPECT_EQ(X86Rflags, 0x3D0003u);
         }},
        {"IRETD at CPL 0: IOPL 3 and IF taken",
         [](IretTest& t) {
             t.Protected(0);
             X86Rflags = 2;
             Frame(kStack, {0x4000, kCode0, 0x3202}, 4);
         },
         [] { EXPECT_EQ(X86Rflags, 0x3202u); }},
        {"IRETD at CPL 3 with IOPL 0: IOPL and IF stay, CF ZF TF NT follow",
         [](IretTest& t) {
             t.Protected(3);
             X86Rflags = 2;
             // 0x7343 asks for NT, IOPL 3, IF, TF, ZF and CF. Without the privilege to change IOPL
             // (0x3000) and IF (0x200), which were clear, 0x4143 remains.
             Frame(kStack, {0x4000, kCode3, 0x7343}, 4);
         },
         [] {
             EXPECT_EQ(X86Rflags, 0x4143u);
             // 1000 lies outside the architectural vectors 0 to 255. It is queued although X86Iret
             // returned true, so it does not mean that the return faulted.
             EXPECT_EQ(TopVector(), 1000) << "TF leaves the block";
         }},
        {"outer: CPL 0 to 3, SS popped, DS of DPL 0 nulled, a conforming FS kept",
         [](IretTest& t) {
             t.Protected(0);
             Install(X86SegFs, kConforming0, GetDescriptor(kConforming0));
             // A return to an outer level pops ESP and SS as well, so RSP ends at the popped
             // 0x7000 and not at kStack + 20.
             Frame(kStack, {0x4000, kCode3, 0x0202, 0x7000, kData3}, 4);
         },
         [] {
             EXPECT_EQ(X86Cpl, 3);
             EXPECT_EQ(X86SegCs.Selector, kCode3);
             EXPECT_EQ(X86SegSs.Selector, kData3);
             EXPECT_EQ(X86Gpr[kRegRsp], 0x7000u);
             EXPECT_EQ(X86SegDs.Selector, 0);
             EXPECT_EQ(X86SegDs.Attributes, 0u);
             EXPECT_EQ(X86SegFs.Selector, kConforming0);
         }},
        {"outer to a conforming DPL-1 segment with RPL 2: CPL 2",
         [](IretTest& t) {
             t.Protected(0);
             // A conforming segment needs only DPL <= RPL, here 1 <= 2, and the new CPL is the
             // RPL. SS must then match CPL 2, hence kData2.
             Frame(kStack, {0x4000, kConforming1, 0x0202, 0x7000, kData2}, 4);
         },
         [] {
             EXPECT_EQ(X86Cpl, 2);
             EXPECT_EQ(X86SegSs.Selector, kData2);
         }},
        {"IRETQ, same level: five qwords, RSP and SS popped",
         [](IretTest& t) {
             t.Long(1, 0);
             X86OperandSizePrefix = 1;
             // The 64-bit form pops RSP and SS even without a level change. Both RIP and RSP lie
             // above 4 GB, so a load cut to 32 bits would fail the check.
             Frame(kStack, {0x7FFF'0000'1000ull, kCode64, 0x0202, 0x1234'5678'9ABCull, kData0}, 8);
         },
         [] {
             EXPECT_EQ(X86Rip, 0x7FFF'0000'1000ull);
             EXPECT_EQ(X86Gpr[kRegRsp], 0x1234'5678'9ABCull);
             EXPECT_EQ(X86SegSs.Selector, kData0);
             EXPECT_EQ(X86LongSubMode, 1);
         }},
        {"IRETQ to CPL 3",
         [](IretTest& t) {
             t.Long(1, 0);
             X86OperandSizePrefix = 1;
             Frame(kStack, {0x1000, kCode64User, 0x0202, 0x9000, kData3}, 8);
         },
         [] {
             EXPECT_EQ(X86Cpl, 3);
             EXPECT_EQ(X86SegSs.Selector, kData3);
             EXPECT_EQ(X86Gpr[kRegRsp], 0x9000u);
         }},
        {"IRETQ to CPL 1 with a null SS",
         [](IretTest& t) {
             t.Long(1, 0);
             X86OperandSizePrefix = 1;
             // Selector 0x0001 is null with RPL 1. A null SS is accepted for 64-bit code at a CPL
             // below 3; FaultsChangeNothing covers CPL 3, where it is refused.
             Frame(kStack, {0x1000, kCode64Ring1, 0x0202, 0x9000, 0x0001}, 8);
         },
         [] {
             EXPECT_EQ(X86Cpl, 1);
             EXPECT_EQ(X86SegSs.Attributes, 0u);
             // The null selector keeps the RPL the new CPL gives.
             EXPECT_EQ(X86SegSs.Selector, 0x0001);
             EXPECT_EQ(X86Gpr[kRegRsp], 0x9000u);
         }},
        {"IRETQ to CPL 2 with a null SS",
         [](IretTest& t) {
             t.Long(1, 0);
             X86OperandSizePrefix = 1;
             Frame(kStack, {0x1000, kCode64Ring2, 0x0202, 0x9000, 0x0002}, 8);
         },
         [] {
             EXPECT_EQ(X86Cpl, 2);
             EXPECT_EQ(X86SegSs.Attributes, 0u);
             EXPECT_EQ(X86SegSs.Selector, 0x0002);
             EXPECT_EQ(X86Gpr[kRegRsp], 0x9000u);
             EXPECT_EQ(X86RipMask, ~0ull);
         }},
        {"IRETQ from 64-bit code to compatibility code",
         [](IretTest& t) {
             t.Long(1, 0);
             X86OperandSizePrefix = 1;
             // kCode3 has no L bit, so the processor stays in long mode but leaves 64-bit code:
             // the submode goes from 1 to -1 and RIP is masked to 32 bits.
             Frame(kStack, {0x1000, kCode3, 0x0202, 0x9000, kData3}, 8);
         },
         [] {
             EXPECT_EQ(X86LongSubMode, -1);
             EXPECT_EQ(X86Cpl, 3);
             EXPECT_EQ(X86RipMask, 0xFFFFFFFFull);
         }},
        {"return to V86 mode: nine dwords",
         [](IretTest& t) {
             t.Protected(0);
             ReturnToV86Frame();
         },
         [] {
             EXPECT_EQ(X86CpuMode, 2u);
             EXPECT_EQ(X86Cpl, 3);
             EXPECT_EQ(X86Rflags, 0x23202u);
             EXPECT_EQ(X86Gpr[kRegRsp], 0xFFF0u);
             // The popped EIP 0x12345 is cut to 16 bits on entry to V86 mode.
             EXPECT_EQ(X86Rip, 0x2345u);
             // Listed in the order of X86SegmentTable (ES, CS, SS, DS, FS, GS), which differs from
             // the order of the frame. Each base is the selector times 16.
             const u16 expected[] = {0x3000, 0x1000, 0x2000, 0x4000, 0x5000, 0x6000};
             for (int i = 0; i < 6; ++i) {
                 EXPECT_EQ(X86SegmentTable[i]->Selector, expected[i]);
                 EXPECT_EQ(X86SegmentTable[i]->Base, static_cast<u64>(expected[i]) << 4);
             }
         }},
        {"a popped DF steps the next string instruction down",
         [](IretTest& t) {
             t.Protected(0);
             // Set beforehand so that the 0 checked afterwards proves that the return itself
             // cleared it.
             X86TrapPending = 1;
             Frame(kStack, {0x4000, kCode0, 0x0602}, 4);
         },
         [] {
             EXPECT_EQ(X86DirectionStep, -1);
             EXPECT_EQ(X86TrapPending, 0) << "TF clear: no single step follows";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.setup(*this);
        // ASSERT ends the whole test at the first refused return, since the checks and the later
        // cases would say little after it.
        ASSERT_TRUE(X86Iret()) << TopVector() << " " << TopCode();
        EXPECT_EQ(JitCodePos, kJitNoPosition);
        c.check();
    }
}

// Faults: the fault and code, with RSP, RFLAGS, CS, RIP, SS, CPL and the
// mode as before.
TEST_F(IretTest, FaultsChangeNothing) {
    struct Case {
        const char* name;
        // A setup must make every other part of the frame valid up to the point of the fault, or
        // an earlier check would decide the result.
        std::function<void(IretTest&)> setup;
        i32 vector;
        u32 code;
    };
    const Case cases[] = {
        {"V86, IOPL 2, VME: popped IF while VIP is set",
         [](IretTest& t) {
             t.V86(2);
             // VIP (0x100000) marks a virtual interrupt waiting. Popping IF would enable it at
             // once, so the instruction faults and leaves VIF alone.
             X86Rflags |= 0x100000;
             X86Cr4 |= 1;
             Frame(0xFFF0, {0x0200, 0x1100, 0x0202}, 2);
         },
         13, 0},
        {"V86, IOPL 2, VME: popped TF",
         [](IretTest& t) {
             t.V86(2);
             X86Cr4 |= 1;
             Frame(0xFFF0, {0x0200, 0x1100, 0x0102}, 2);
         },
         13, 0},
        {"V86 IRETD, IOPL 3: EIP above FFFFh is past the CS limit",
         [](IretTest& t) {
             t.V86(3);
             X86OperandSizePrefix = -1;
             Frame(0xFFF0, {0x00010000, 0x1100, 0x0202}, 4);
         },
         13, 0},
        {"V86 IRETD with IOPL 2, even with VME",
         [](IretTest& t) {
             t.V86(2);
             X86Cr4 |= 1;
             // No frame is laid: CR4.VME helps only the 16-bit form, so the operand size and IOPL
             // decide the fault whatever the stack holds.
             X86OperandSizePrefix = -1;
         },
         13, 0},
        {"V86, IOPL 2, CPUID's VME without CR4.VME",
         [](IretTest& t) {
             t.V86(2);
             // Bit 1 of CPUID leaf 1 EDX only announces VME; without CR4.VME an IOPL below 3 still
             // faults.
             X86FeatureWords.leaf1Edx |= 2;
         },
         13, 0},
        {"null CS", [](IretTest& t) {
             t.Protected(0);
             Frame(kStack, {0x4000, 0x0003, 0x0202}, 4);
         },
         13, 0},
        {"RPL of CS below CPL",
         [](IretTest& t) {
             t.Protected(3);
             Frame(kStack, {0x4000, kCode0, 0x0202}, 4);
         },
         13, kCode0},
        {"conforming DPL 3 with RPL 2",
         [](IretTest& t) {
             t.Protected(0);
             // A conforming segment needs DPL <= RPL, and 3 > 2 fails. The error code is the
             // selector 0xE2 with its RPL bits cleared, 0xE0.
             PutDescriptor(0xE0, Code(0, 0xFFFFF, 3, kTypeCodeXrc));
             Frame(kStack, {0x4000, 0xE2, 0x0202, 0x7000, kData2}, 4);
         },
         13, 0xE0},
        {"CS not present",
         [](IretTest& t) {
             t.Protected(0);
             Frame(kStack, {0x4000, kCodeAbsent, 0x0202}, 4);
         },
         11, kCodeAbsent},
        {"EIP past the CS limit",
         [](IretTest& t) {
             t.Protected(0);
             Frame(kStack, {0x10000, kCode16Ring0, 0x0202}, 4);
         },
         13, 0},
        {"popped VM at CPL 1",
         [](IretTest& t) {
             t.Protected(0);
             X86Cpl = 1;
             Install(X86SegCs, kCode1, GetDescriptor(kCode1));
             ReturnToV86Frame();
         },
         13, 0},
        {"outer return with SS not present",
         [](IretTest& t) {
             t.Protected(0);
             Frame(kStack, {0x4000, kCode3, 0x0202, 0x7000, kAbsentData3}, 4);
         },
         11, kAbsentData3 & 0xFFFC},
        {"outer return with SS RPL not the new CPL",
         [](IretTest& t) {
             t.Protected(0);
             // The new CPL is 3 but kData2 carries RPL 2. Its error code is 0xBA without the RPL
             // bits, 0xB8.
             Frame(kStack, {0x4000, kCode3, 0x0202, 0x7000, kData2}, 4);
         },
         13, kData2 & 0xFFFC},
        {"outer return with a null SS outside long mode",
         [](IretTest& t) {
             t.Protected(0);
             Frame(kStack, {0x4000, kCode3, 0x0202, 0x7000, 0}, 4);
         },
         13, 0},
        {"IRETQ to CPL 3 with a null SS",
         [](IretTest& t) {
             t.Long(1, 0);
             X86OperandSizePrefix = 1;
             Frame(kStack, {0x1000, kCode64User, 0x0202, 0x9000, 0x0003}, 8);
         },
         13, 0},
        {"IRETQ to compatibility code with a null SS",
         [](IretTest& t) {
             t.Long(1, 0);
             X86OperandSizePrefix = 1;
             Frame(kStack, {0x1000, kCompat0, 0x0202, 0x9000, 0}, 8);
         },
         13, kCompat0},
        {"the third pop past the stack limit",
         [](IretTest& t) {
             t.Protected(0);
             // Without kG the limit counts bytes. From 0xFFF0, the pops of EIP and CS end at
             // 0xFFF7, exactly the limit, and the pop of EFLAGS at 0xFFF8 is past it. The frame's
             // contents do not matter because the fault precedes any check of them.
             PutDescriptor(kSmall, Data(0, 0xFFF7, 0, kTypeDataRw, kD));
             Install(X86SegSs, kSmall, GetDescriptor(kSmall));
             X86Gpr[kRegRsp] = 0xFFF0;
         },
         12, 0},
        {"NT in long mode: nothing popped",
         [](IretTest& t) {
             t.Long(1, 0);
             // NT asks for a task switch, which long mode does not have, so the fault comes
             // without a look at the stack.
             X86Rflags |= 0x4000;
         },
         13, 0},
        {"NT with a back link in the LDT",
         [](IretTest& t) {
             t.Protected(0);
             X86Rflags |= 0x4000;
             // The back link is the first word of the current TSS. Bit 2 of a selector means the
             // LDT, while a TSS descriptor must be in the GDT.
             Put<u16>(kTss32At, kTaskTss | 4);
         },
         10, kTaskTss | 4},
        {"NT with a back link to an available TSS",
         [](IretTest& t) {
             t.Protected(0);
             X86Rflags |= 0x4000;
             // A nested return goes back to a task that is still marked busy, so an available TSS
             // is refused. NestedTaskReturn uses the busy type.
             PutDescriptor(kTaskTss, System(kTss32, kTaskTssAt, 0x67));
             Put<u16>(kTss32At, kTaskTss);
         },
         10, kTaskTss},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.setup(*this);
        // The snapshot is taken after the setup and just before the IRET, so the setup's own
        // changes count as the state to keep.
        const Snapshot before;
        EXPECT_FALSE(X86Iret());
        EXPECT_EQ(TopVector(), c.vector);
        EXPECT_EQ(TopCode(), c.code);
        before.ExpectUnchanged();
    }
}

// NT set: back to the task of the back link, 200 cycles (floor 0).
TEST_F(IretTest, NestedTaskReturn) {
    // 1000 - 200 leaves 800, while 150 - 200 would be negative and stops at 0.
    for (i32 budget : {1000, 150}) {
        SCOPED_TRACE(budget);
        SetUp();
        Protected(0);
        TargetTask(kTss32Busy);
        // The back link names the task to return to, and NT below makes IRET follow it instead of
        // popping a frame.
        Put<u16>(kTss32At, kTaskTss);
        X86Rflags |= 0x4000;
        CpuCycleBudget = budget;
        ASSERT_TRUE(X86Iret()) << TopVector() << " " << TopCode();
        EXPECT_EQ(X86Tr.Selector, kTaskTss);
        EXPECT_EQ(X86Rip, 0x4000u);
        EXPECT_EQ(X86Gpr[kRegRsp], kStack1);
        EXPECT_EQ(CpuCycleBudget, budget == 1000 ? 800 : 0);
        // The old task's TSS is no longer busy.
        EXPECT_EQ((GetDescriptor(kTss) >> 41) & 1, 0u);
    }
}

// Delivery and IRET are inverses: the state after the pair is the state
// before, at the same level and across levels.
TEST_F(IretTest, DeliveryThenIretRestores) {
    for (u8 cpl : {0, 3}) {
        SCOPED_TRACE(static_cast<int>(cpl));
        SetUp();
        Protected(cpl);
        // The gate's DPL of 3 lets the software interrupt through at CPL 3. The handler runs at
        // CPL 0, so that round also switches stacks and pops ESP and SS on the way back.
        PutIdt(0x30, Gate(kIntGate32, kCode0, kHandler, 3));
        // NT has to be clear as well, or the IRET would take the nested-task path instead of
        // popping the delivered frame.
        X86Rflags = 0x8C7;  // IF clear, CF PF ZF SF OF set
        const u64 rsp = X86Gpr[kRegRsp], rip = X86Rip, flags = X86Rflags;
        u64 cycles;
        ASSERT_TRUE(X86DeliverInterrupt(0x30, &cycles, SourceSoftware, -1, 0));
        // No handler code runs in between, so RSP still points at the frame that the delivery
        // pushed.
        ASSERT_TRUE(X86Iret());
        EXPECT_EQ(X86Gpr[kRegRsp], rsp);
        EXPECT_EQ(X86Rip, rip);
        EXPECT_EQ(X86Rflags, flags);
        EXPECT_EQ(X86Cpl, cpl);
        EXPECT_EQ(X86SegCs.Selector, cpl ? kCode3 : kCode0);
        EXPECT_EQ(X86SegSs.Selector, cpl ? kData3 : kData0);
    }
}

}  // namespace
