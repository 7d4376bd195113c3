// The x87 frame and the checks of the FP/SIMD state instructions: the
// order of LOCK, CR0.EM, CR0.TS, CR0.MP with WAIT, CR4.OSFXSR, the CPUID
// and model gates; undefined encodings; cycles; residency of the guest
// state in the host unit across instructions and its save at the end of a
// slice; the store probe; loaded images that would unmask exceptions;
// flag classes while the translator records.
#include <algorithm>
#include <string>

#include "cpu/system/system.h"
#include "foundation/memory_stream.h"
#include "foundation/state_archive.h"
#include "x87_fixture.h"

namespace {

using namespace x87test;

// Runs single guest instructions and checks the vector they raise, their cycles, the bytes fetched
// and the x87 image they leave. A test picks a model and its control bits, puts a stack into the
// guest's image, interprets one encoding, then reads the image back. The guest's registers may sit
// in the host unit between instructions, so an image is set through SetImage and read through
// GuestImage, which both save the unit first. The residency test breaks that rule on purpose to
// show which copy counts. The slice, store, image-load and flag-class tests use the same path with
// other surroundings.
constexpr u32 kMp = 2, kEm = 4, kTs = 8;
// Each CR4 constant is the register's own bit: 9, 16 and 18. The CR0 ones above are bits 1 to 3,
// which together make the 0xE that Select clears.
constexpr u32 kOsfxsr = 1u << 9, kFsgsbase = 1u << 16, kOsxsave = 1u << 18;

class X87FrameTest : public X87Test {
protected:
    // A catalogued model from reset, in flat 32-bit protected mode.
    void Select(u32 model, u32 cr0, u32 cr4) {
        // The model code is set before the reset so that the reset runs under it. Enter follows
        // because a reset leaves protected mode.
        CpuModelCode = model;
        machine->cpu->ResetProcessor();
        Enter(Mode::Protected32);
        // Clearing 0xE first makes cr0 the exact state of MP, EM and TS, while PE and the rest
        // stay as Enter left them. A failed ASSERT returns from Select only, not from the calling
        // test.
        ASSERT_TRUE(X86WriteCr0((static_cast<u32>(X86Cr0) & ~0xEu) | cr0, 0));
        // CR4 bits are only added, so a row with cr4 0 relies on the reset and Enter leaving
        // OSFXSR, FSGSBASE and OSXSAVE clear.
        ASSERT_TRUE(X86WriteCr4(static_cast<u32>(X86Cr4) | cr4, 0));
    }
};

struct OrderCase {
    const char* name;
    u32 model;
    // cr0 replaces MP, EM and TS; cr4 is added to what the mode already has.
    u32 cr0, cr4;
    Bytes code;
    i32 vector;  // -1: completes
};

// Order is shown by rows that differ in one condition. EMMS gives 6 with EM, 7 with TS and 6 with
// both, so EM is tested first. FISTTP on 0x7160 gives 7 with TS and 6 without it, so TS comes
// before the SSE3 gate.
TEST_F(X87FrameTest, ChecksComeInTheirOrderByOpcodePrefixModelAndControlRegisters) {
    const OrderCase cases[] = {
        {"x87: LOCK before EM", 0x7730, kEm | kTs, 0, {0xF0, 0xD8, 0xC1}, 6},
        {"x87: EM", 0x7730, kEm, 0, {0xD8, 0xC1}, 7},
        {"x87: TS", 0x7730, kTs, 0, {0xD8, 0xC1}, 7},
        {"x87: MP alone", 0x7730, kMp, 0, {0xD8, 0xC1}, -1},
        {"WAIT: MP and TS", 0x7730, kMp | kTs, 0, {0x9B}, 7},
        {"WAIT: TS alone", 0x7730, kTs, 0, {0x9B}, -1},
        {"WAIT: EM", 0x7730, kEm, 0, {0x9B}, -1},
        {"FISTTP: #NM before its gate", 0x7160, kTs, 0, {0xDB, 0x0B}, 7},
        {"FISTTP without SSE3", 0x7160, 0, 0, {0xDB, 0x0B}, 6},
        {"FISTTP with SSE3", 0x7730, 0, 0, {0xDB, 0x0B}, -1},
        {"FCOMI before the P6", 0x5810, 0, 0, {0xDB, 0xF1}, 7},
        {"FCOMI from the P6", 0x6210, 0, 0, {0xDB, 0xF1}, -1},
        {"FUCOM on a 386", 0x3100, 0, 0, {0xDD, 0xE1}, -1},
        {"FSIN on a 386", 0x3100, 0, 0, {0xD9, 0xFE}, -1},
        {"EMMS: LOCK", 0x7730, 0, 0, {0xF0, 0x0F, 0x77}, 6},
        {"EMMS: EM", 0x7730, kEm, 0, {0x0F, 0x77}, 6},
        {"EMMS: TS", 0x7730, kTs, 0, {0x0F, 0x77}, 7},
        {"EMMS: EM before TS", 0x7730, kEm | kTs, 0, {0x0F, 0x77}, 6},
        {"EMMS without MMX", 0x6110, 0, 0, {0x0F, 0x77}, 6},
        {"F3 EMMS", 0x7730, 0, 0, {0xF3, 0x0F, 0x77}, -1},
        {"66 EMMS", 0x7730, 0, 0, {0x66, 0x0F, 0x77}, -1},
        {"FEMMS on an Intel model", 0x7730, 0, 0, {0x0F, 0x0E}, 6},
        {"FEMMS with 3DNow!", 0x6201, 0, 0, {0x0F, 0x0E}, -1},
        {"FEMMS: TS", 0x6201, kTs, 0, {0x0F, 0x0E}, 7},
        {"FEMMS on an AMD model without 3DNow!", 0x8111, 0, 0, {0x0F, 0x0E}, 6},
        {"LDMXCSR: LOCK", 0x7730, 0, kOsfxsr, {0xF0, 0x0F, 0xAE, 0x13}, 6},
        {"LDMXCSR without SSE", 0x6220, 0, kOsfxsr, {0x0F, 0xAE, 0x13}, 6},
        {"LDMXCSR: OSFXSR clear", 0x7730, 0, 0, {0x0F, 0xAE, 0x13}, 6},
        {"LDMXCSR: EM", 0x7730, kEm, kOsfxsr, {0x0F, 0xAE, 0x13}, 6},
        {"LDMXCSR: TS", 0x7730, kTs, kOsfxsr, {0x0F, 0xAE, 0x13}, 7},
        {"LDMXCSR: EM before TS", 0x7730, kEm | kTs, kOsfxsr, {0x0F, 0xAE, 0x13}, 6},
        {"LDMXCSR", 0x7730, 0, kOsfxsr, {0x0F, 0xAE, 0x13}, -1},
        {"STMXCSR: TS", 0x7730, kTs, kOsfxsr, {0x0F, 0xAE, 0x1B}, 7},
        {"FXSAVE without FXSR", 0x5810, 0, 0, {0x0F, 0xAE, 0x03}, 6},
        {"FXSAVE: LOCK", 0x7730, 0, 0, {0xF0, 0x0F, 0xAE, 0x03}, 6},
        {"FXSAVE: EM", 0x7730, kEm, 0, {0x0F, 0xAE, 0x03}, 7},
        {"FXSAVE: TS", 0x7730, kTs, 0, {0x0F, 0xAE, 0x03}, 7},
        {"FXSAVE: OSFXSR clear", 0x7730, 0, 0, {0x0F, 0xAE, 0x03}, -1},
        {"66 FXSAVE", 0x7730, 0, kOsfxsr, {0x66, 0x0F, 0xAE, 0x03}, -1},
        {"FXRSTOR: TS", 0x7730, kTs, kOsfxsr, {0x0F, 0xAE, 0x0B}, 7},
        {"CLFLUSH", 0x7730, 0, 0, {0x0F, 0xAE, 0x3B}, -1},
        {"66 CLFLUSH", 0x7730, 0, 0, {0x66, 0x0F, 0xAE, 0x3B}, 6},
        {"CLFLUSH without CLFSH", 0x6310, 0, 0, {0x0F, 0xAE, 0x3B}, 6},
        {"LFENCE without SSE2", 0x6310, 0, 0, {0x0F, 0xAE, 0xE8}, 6},
        {"LFENCE: LOCK", 0x7730, 0, 0, {0xF0, 0x0F, 0xAE, 0xE8}, 6},
        {"MFENCE", 0x7730, 0, 0, {0x0F, 0xAE, 0xF0}, -1},
        {"SFENCE with SSE", 0x6310, 0, 0, {0x0F, 0xAE, 0xF8}, -1},
        {"SFENCE with the AMD MMX extensions", 0x7101, 0, 0, {0x0F, 0xAE, 0xF8}, -1},
        {"SFENCE with MMX alone", 0x5810, 0, 0, {0x0F, 0xAE, 0xF8}, 6},
        {"group 15 C0", 0x7730, 0, 0, {0x0F, 0xAE, 0xC0}, 6},
        {"XSAVE without XSAVE", 0x7730, 0, 0, {0x0F, 0xAE, 0x23}, 6},
        {"XSAVE: OSXSAVE clear", 0x7980, 0, 0, {0x0F, 0xAE, 0x23}, 6},
        {"XSAVE: TS", 0x7980, kTs, kOsxsave, {0x0F, 0xAE, 0x23}, 7},
        {"XSAVE: EM does not matter", 0x7980, kEm, kOsxsave, {0x0F, 0xAE, 0x23}, -1},
        {"XSAVE: LOCK", 0x7980, 0, kOsxsave, {0xF0, 0x0F, 0xAE, 0x23}, 6},
        {"XRSTOR: TS", 0x7980, kTs, kOsxsave, {0x0F, 0xAE, 0x2B}, 7},
        {"XSAVEOPT on every model", 0x7D10, 0, kOsxsave, {0x0F, 0xAE, 0x33}, 6},
        {"XGETBV", 0x7980, 0, kOsxsave, {0x0F, 0x01, 0xD0}, -1},
        {"XGETBV: 66", 0x7980, 0, kOsxsave, {0x66, 0x0F, 0x01, 0xD0}, 6},
        {"XGETBV: F3", 0x7980, 0, kOsxsave, {0xF3, 0x0F, 0x01, 0xD0}, 6},
        {"XGETBV: LOCK", 0x7980, 0, kOsxsave, {0xF0, 0x0F, 0x01, 0xD0}, 6},
        {"XGETBV: OSXSAVE clear", 0x7980, 0, 0, {0x0F, 0x01, 0xD0}, 6},
        {"XSETBV: 66", 0x7980, 0, kOsxsave, {0x66, 0x0F, 0x01, 0xD1}, 6},
        {"RDFSBASE outside 64-bit code", 0x7A80, 0, kFsgsbase, {0xF3, 0x0F, 0xAE, 0xC0}, 6},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        Select(c.model, c.cr0, c.cr4);
        // EDX:EAX = 1 asks XSAVE and XRSTOR for the x87 component alone.
        X86Gpr[kRegRax] = 1;
        // ECX = 0 names XCR0 for XGETBV; another index could fault and hide the check under test.
        X86Gpr[kRegRcx] = X86Gpr[kRegRdx] = 0;
        // 0x1F80 is an MXCSR value with every exception masked and no reserved bit set, so LDMXCSR
        // can complete. It is written again for each case because FISTTP, STMXCSR and FXSAVE store
        // through the same address.
        machine->Put<u32>(kData, 0x1F80);
        Interpret(c.code);
        EXPECT_EQ(Pending(), c.vector);
    }
}

// Besides the vector, a row fixes how far decoding went and what was charged, which tells a
// no-operation from a refusal and an early refusal from a late one.
struct GateCase {
    const char* name;
    u32 model;
    Bytes code;
    i32 vector;
    u32 length;  // bytes fetched
    i32 cycles;
};

TEST_F(X87FrameTest, UndefinedEncodingsRaiseDeviceNotAvailableAfterTheEightySixAndModelsGateTheirForms) {
    // Model codes such as 0x5FFF and 0x6000 sit on either side of a gate: FCOMI raises 7 on the
    // first and completes on the second.
    const GateCase cases[] = {
        {"D9 D8 on an 8086: no operation", 0x1100, {0xD9, 0xD8}, -1, 2, 1},
        {"D9 D8", 0x7730, {0xD9, 0xD8}, 7, 2, 2},
        {"DB E5", 0x7730, {0xDB, 0xE5}, 7, 2, 2},
        {"DF C0 (FFREEP) is undefined", 0x7730, {0xDF, 0xC0}, 7, 2, 2},
        {"DA E8 is undefined, DA E9 is FUCOMPP", 0x7730, {0xDA, 0xE8}, 7, 2, 2},
        {"FCOMI on an 8086: no operation", 0x1100, {0xDB, 0xF1}, -1, 2, 1},
        {"FCOMI before the P6", 0x5FFF, {0xDB, 0xF1}, 7, 2, 2},
        {"FCOMI from the P6", 0x6000, {0xDB, 0xF1}, -1, 2, 3},
        {"FCMOVB before the P6", 0x2000, {0xDA, 0xC1}, 7, 2, 2},
        {"FUCOM before the 386", 0x2FFF, {0xDD, 0xE1}, 7, 2, 2},
        {"FSIN on an 8086 too", 0x1100, {0xD9, 0xFE}, 7, 2, 2},
        {"FNSTSW AX on an 8086", 0x1100, {0xDF, 0xE0}, 7, 2, 2},
        {"FNSTSW AX on a 286", 0x2100, {0xDF, 0xE0}, -1, 2, 3},
        // The reserved memory forms decode their displacement first.
        {"D9 /1 with disp32", 0x7730, {0xD9, 0x0D, 0x00, 0x30, 0x00, 0x00}, 7, 6, 1},
        {"DD /5 on an 8086: no operation", 0x1100, {0xDD, 0x2D, 0x00, 0x30, 0x00, 0x00}, -1, 6, 1},
        // FISTTP is #UD before its displacement.
        {"FISTTP without SSE3", 0x7160, {0xDD, 0x0D, 0x00, 0x30, 0x00, 0x00}, 6, 2, 2},
        {"FENI, FDISI, FSETPM do nothing", 0x7730, {0xDB, 0xE4}, -1, 2, 1},
    };
    for (const GateCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Select enters 32-bit protected mode, so codes below 0x3000 are set up as 0x7160 first.
        Select(c.model < 0x3000 ? 0x7160 : c.model, 0, 0);
        // Only the code changes here, with no second reset: the machine keeps its 32-bit mode
        // while the instruction's model checks see 0x1100 or 0x2FFF.
        CpuModelCode = c.model;
        // ST(0) = 1 and ST(1) = 2, so TOP is 6. Distinct values make a stray pop, exchange or load
        // visible.
        const Image before = MakeImage(0x037F, {{0x8000000000000000, 0x3FFF}, {0xC000000000000000, 0x4000}});
        SetImage(before);
        const i32 cycles = Interpret(c.code);
        EXPECT_EQ(Pending(), c.vector);
        // D9 0D with a disp32 is 2 + 4 = 6 bytes even though it faults. FISTTP without SSE3 stops
        // at 2, before its displacement.
        EXPECT_EQ(X86InstructionLength(), c.length);
        EXPECT_EQ(cycles, c.cycles);
        // A completing row with a cost of 1 is a no-operation, so like a faulting row it must
        // leave the image as it was. The completing rows that cost 3 do real work and are left out
        // of the comparison.
        if (c.vector >= 0 || c.cycles == 1) ExpectSameState(GuestImage(), before);
    }
}

TEST_F(X87FrameTest, CyclesComeFromTheCostClasses) {
    struct CycleCase {
        const char* name;
        Bytes code;
        i32 cycles;
    };
    // The cost belongs to the form, not to the operand's width or value: FIADD is 7 for both m32
    // and m16, and LFENCE is charged the memory column although its ModRM names a register.
    const CycleCase cases[] = {
        {"FSIN", {0xD9, 0xFE}, 80},
        {"FBSTP", {0xDF, 0x33}, 151},
        {"FBLD", {0xDF, 0x23}, 53},
        {"FIDIV m16int", {0xDE, 0x33}, 42},
        {"FICOM m32int", {0xDA, 0x13}, 4},
        {"FIADD m32int", {0xDA, 0x03}, 7},
        {"FIADD m16int", {0xDE, 0x03}, 7},
        {"FADD ST,ST(1)", {0xD8, 0xC1}, 3},
        {"FSUBR ST(0),ST(0)", {0xDC, 0xE0}, 3},
        {"FXCH ST(0)", {0xD9, 0xC8}, 1},
        {"FSINCOS", {0xD9, 0xFB}, 100},
        {"FPREM", {0xD9, 0xF8}, 39},
        {"FLDCW", {0xD9, 0x2B}, 8},
        {"FLDENV", {0xD9, 0x23}, 37},
        {"FNSAVE", {0xDD, 0x33}, 200},
        {"FRSTOR", {0xDD, 0x23}, 80},
        {"FNINIT", {0xDB, 0xE3}, 17},
        // Group 15: 1 and the 0F map's memory column of AE.
        {"FXSAVE", {0x0F, 0xAE, 0x03}, 4},
        {"LFENCE", {0x0F, 0xAE, 0xE8}, 4},
    };
    for (const CycleCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each row because FNSAVE and FXSAVE write here. 128 bytes cover the 108-byte
        // image that FRSTOR reads.
        std::memset(machine->Ram() + kData, 0, 128);
        // One word serves several rows: a masked control word for FLDCW, FLDENV and FRSTOR, and
        // the nonzero integer 895 for FIDIV.
        machine->Put<u16>(kData, 0x037F);
        // ST(0) is 2^64 (0x403F - 0x3FFF = 64) and ST(1) is 3. 2^64 is outside FSIN's range of
        // 2^63, yet the full 80 cycles are expected.
        SetImage(MakeImage(0x037F, {{0x8000000000000000, 0x403F}, {0xC000000000000000, 0x4000}}));
        EXPECT_EQ(Interpret(c.code), c.cycles);
        EXPECT_EQ(Pending(), -1);
    }
    // FPREM costs the same however far the reduction still has to go.
    SetImage(MakeImage(0x037F, {{0x8000000000000000, 0x7FF0}, {0xC000000000000000, 0x3FFF}}));
    // The exponents differ by 0x7FF0 - 0x3FFF = 16369, and one FPREM takes off at most 63, so
    // three passes cannot finish.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Interpret({0xD9, 0xF8}), 39);
        // Byte 5 of the image is the high half of the status word; bit 2 there is C2, bit 10 of
        // the word.
        EXPECT_NE(GuestImage()[5] & 0x04, 0) << "C2: incomplete";
    }
}

TEST_F(X87FrameTest, TheGuestStateStaysInTheHostUnitAcrossInstructionsUntilAnImageUser) {
    // The live flag and the stale image below exist only when the state may stay in the host unit
    // between instructions.
    if (ZAN_X87_PER_INSTRUCTION) GTEST_SKIP() << "saved after every instruction in this build";
    SetImage(MakeImage(0x037F, {{0x8000000000000000, 0x3FFF}, {0x8000000000000000, 0x4000}}));
    Interpret({0xD8, 0xC1});  // 1 + 2
    // The unit still holds the guest's registers after the instruction, so the image in memory is
    // no longer current.
    EXPECT_EQ(X86HostFpuLive, 1);
    // The image is stale now: what is written there is not seen.
    std::memset(X86GuestFpuImage.fsave + 28, 0, 10);
    // If the image were loaded again here, the zeroed ST(0) would give 0 + 2 = 2 instead of 5,
    // which the check after FNSTENV would catch.
    Interpret({0xD8, 0xC1});  // 3 + 2
    EXPECT_EQ(X86HostFpuLive, 1);
    // An image user saves; the next instruction loads again.
    Interpret({0xD9, 0x33});  // FNSTENV [ebx]
    // FNSTENV needs the image, so it saves the unit and leaves it not live. From here on a direct
    // write to the image counts.
    EXPECT_EQ(X86HostFpuLive, 0);
    // 5 is 1.25 * 2^2: significand 0xA000000000000000 and exponent 0x3FFF + 2 = 0x4001.
    EXPECT_EQ(GetLe(X86GuestFpuImage.fsave + 28, 8), 0xA000000000000000u);  // 5
    EXPECT_EQ(GetLe(X86GuestFpuImage.fsave + 36, 2), 0x4001u);
    std::memset(X86GuestFpuImage.fsave + 28, 0, 10);  // now ST(0) = +0
    Interpret({0xD8, 0xC1});
    // A reload gives 2, significand 0x8000000000000000. Had the old 5 stayed in the unit, the sum
    // would be 7 with significand 0xE000000000000000.
    EXPECT_EQ(GetLe(GuestImage().data() + 28, 8), 0x8000000000000000u);  // 0 + 2
}

TEST_F(X87FrameTest, ASliceEndsWithTheGuestStateInItsImage) {
    // FLD1, FADD ST,ST(0) repeated, then HLT with IF clear.
    Bytes code;
    // Each round is FLD1, FADD ST,ST(0), FSTP ST(0), so the stack is empty again after every third
    // instruction and 50 rounds cannot overflow it.
    for (int i = 0; i < 50; ++i) code.insert(code.end(), {0xD9, 0xE8, 0xD8, 0xC0, 0xDD, 0xD8});
    code.insert(code.end(), {0xFA, 0xF4});
    machine->Load(kCode, code);
    X86Rip = kCode;
    // The short budgets end slices in the middle of a round, with a value still on the stack; the
    // large one covers the whole program.
    for (i32 slice : {1, 7, 100000}) {
        SCOPED_TRACE(slice);
        X86Rip = kCode;
        SetImage(MakeImage(0x037F, {}));
        // Runs until the final CLI and HLT have taken effect. State lost at a slice boundary would
        // show in the registers checked afterwards.
        while (!guest::CGuestMachine::HaltedWithInterruptsOff()) {
            machine->cpu->Run(slice);
            // Whoever runs between slices may use the host unit, so the guest's state must be out
            // of it after every Run.
            ASSERT_EQ(X86HostFpuLive, 0);
        }
        // The last FLD1 and FADD left 2 in physical register 7, which the
        // FSTP ST(0) popped: it is ST(7) now.
        const Image image = GuestImage();
        // Pushes and pops balance, so TOP is back at the 0 it started from and all eight tags read
        // empty.
        EXPECT_EQ(GetLe(&image[4], 2) & 0x3800, 0u);
        EXPECT_EQ(GetLe(&image[8], 2), 0xFFFFu);
        // ST(7) lies 7 * 10 = 70 bytes after ST(0) at offset 28. The pop emptied the tag but left
        // the value, 2, in the register.
        EXPECT_EQ(GetLe(&image[28 + 70], 8), 0x8000000000000000u);
        EXPECT_EQ(GetLe(&image[36 + 70], 2), 0x4000u);
    }
}

TEST_F(X87FrameTest, AStoreThatFaultsDoesSoBeforeTheHostUnitPopsUnlessProbingIsSuppressed) {
    Enter(Mode::Paged32);
    // The page at 0x5000 not present.
    const u32 table = guest::kPageTables + 0x1000;
    // Entry 5 of the table, 4 bytes each, maps 0x5000; clearing bit 0 makes it not present.
    machine->Put<u32>(table + 4 * 5, machine->Get<u32>(table + 4 * 5) & ~1u);
    PageWriteCr3(guest::kPageTables, false);
    // Four of the eight bytes fall in the present page and four in the missing one, so a careless
    // store could be left half done.
    X86Gpr[kRegRbx] = 0x4FFC;  // an m64 that crosses into it
    // The marker bytes fill the end of the present page, where the first half of the store would
    // land.
    std::memset(machine->Ram() + 0x4FF0, 0xCC, 16);
    for (bool suppressed : {false, true}) {
        SCOPED_TRACE(suppressed ? "probe suppressed" : "probe");
        // A nonzero flag suppresses the probe, so the fault comes from the write itself.
        X86DosModeFlag = suppressed ? 1 : 0;
        SetImage(MakeImage(0x037F, {{0x8000000000000000, 0x3FFF}}));
        const i32 cycles = Interpret({0xDD, 0x1B});  // FSTP m64 [ebx]
        EXPECT_EQ(Pending(), 14);
        EXPECT_EQ(X86Cr2 & ~0xFFFull, 0x5000u);
        // The faulting write is charged the store's own class, the probe
        // the no-operation class.
        EXPECT_EQ(cycles, suppressed ? 2 : 1);
        const u32 top = (GetLe(GuestImage().data() + 4, 2) >> 11) & 7;
        // One pushed value means TOP = 7. With the probe the fault comes before the pop and TOP
        // stays 7; without it the host unit has already popped, giving 0.
        EXPECT_EQ(top, suppressed ? 0u : 7u);
        // Either way no byte of the present page may change.
        for (u32 i = 0; i < 16; ++i) EXPECT_EQ(machine->Get<u8>(0x4FF0 + i), 0xCC) << i;
    }
    // The flag is global, so it is put back before the next part and later tests.
    X86DosModeFlag = 0;
    // A segment limit and FNSTCW: the probe refuses before anything moves.
    Enter(Mode::Protected16);
    X86SegDs.UpperBound = 0x2FFF;
    // The two-byte store would cover 0x2FFF and 0x3000, one byte past the bound, hence 13.
    X86Gpr[kRegRbx] = 0x2FFF;
    SetImage(MakeImage(0x037F, {}));
    Interpret({0xD9, 0x3F});  // FNSTCW [bx]
    EXPECT_EQ(Pending(), 13);
}

// The probe stores nothing: a device page sees only the value.
TEST_F(X87FrameTest, AStoreToADevicePageWritesItOnce) {
    struct Log {
        std::vector<std::pair<u32, u32>> writes;
    } log;
    // Answers reads with zeros and does not log them, so the log counts stores alone.
    auto read = [](void*, u32, u32, i8, void* buffer, bool) {
        std::memset(buffer, 0, 8);
        return true;
    };
    // Keeps the low four bytes at most; v starts at 0, so a narrower store is zero-extended.
    auto write = [](void* context, u32 low, u32, i8 size, const void* buffer) {
        u32 v = 0;
        std::memcpy(&v, buffer, size < 4 ? size : 4);
        static_cast<Log*>(context)->writes.push_back({low, v});
        return true;
    };
    // The handlers take a page number in units of 1 KB: 0xF0000 >> 10 = 0x3C0, and one such page
    // is claimed.
    ASSERT_TRUE(machine->GetMemoryMap()->SetPageHandlers(0xF0000 >> 10, 1, &log, read, write));
    machine->cpu->InvalidateAllCode();
    X86Gpr[kRegRbx] = 0xF0000;
    SetImage(MakeImage(0x037F, {{0xC000000000000000, 0x4000}}));  // 3
    Interpret({0xD9, 0x1B});                                         // FSTP m32
    EXPECT_EQ(Pending(), -1);
    // A probe that wrote the old contents back would appear as a second entry.
    ASSERT_EQ(log.writes.size(), 1u);
    // 3 as a 32-bit float: 1.5 * 2^1.
    EXPECT_EQ(log.writes[0].second, 0x40400000u);
}

// No loaded image can leave an exception unmasked in the host unit: the
// control word of every load keeps only precision and rounding, and the
// status word's summary follows. A FADD and an FDIV by zero after each
// load complete without a host signal.
TEST_F(X87FrameTest, ImagesWithUnmaskedExceptionsPendingLoadMaskedAndRunWithoutAHostSignal) {
    struct LoadCase {
        const char* name;
        u32 model, cr4;
        Bytes code;  // the load of the image at kData; none: a state load
        // The offsets follow the layout: status at 4 and tags at 8 in the 32-bit forms, 2 and 4 in
        // the 16-bit one. In the FXSAVE layout a clear abridged tag bit means empty, so zeroed
        // memory is enough.
        u32 statusAt, tagAt;  // tagAt 0: abridged tags, all empty
    };
    const LoadCase cases[] = {
        {"FRSTOR", 0x7730, 0, {0xDD, 0x23}, 4, 8},
        {"FLDENV", 0x7730, 0, {0xD9, 0x23}, 4, 8},
        {"16-bit FLDENV", 0x7730, 0, {0x66, 0xD9, 0x23}, 2, 4},
        {"FXRSTOR", 0x7730, kOsfxsr, {0x0F, 0xAE, 0x0B}, 2, 0},
        {"XRSTOR", 0x7980, kOsxsave, {0x0F, 0xAE, 0x2B}, 2, 0},
        {"a state load", 0x7730, 0, {}, 4, 8},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        Select(c.model, 0, c.cr4);
        X86Gpr[kRegRax] = 1;  // XRSTOR: the x87 component
        X86Gpr[kRegRdx] = 0;
        // Control word 0 (every exception unmasked), status B, ES, PE, ZE
        // and IE, every tag empty.
        u8* image = machine->Ram() + kData;
        // 1024 bytes take in the 512-byte legacy area and the XSAVE header after it, whose
        // reserved fields must be zero. The MXCSR field becomes 0, which has no reserved bit set.
        std::memset(image, 0, 1024);
        PutLe(image + c.statusAt, 0x80A5, 2);
        if (c.tagAt) PutLe(image + c.tagAt, 0xFFFF, 2);
        // Without this bit XRSTOR would initialise the x87 state instead of loading the bad words.
        // The other loads do not reach offset 512.
        PutLe(image + 512, 1, 8);  // XSTATE_BV: x87
        // No instruction loads this one: a saved state is patched in memory and loaded back. The
        // 12 bytes copied over are the control, status and tag words of the FPUS block.
        if (c.code.empty()) {
            common::CMemoryStream stream;
            stream.Create(0x20000);
            common::CStateArchive out(&stream);
            ASSERT_TRUE(machine->cpu->SaveState(&out));
            // The position after saving is the length of the state, so it is taken before seeking
            // back to read.
            Bytes bytes(static_cast<size_t>(stream.GetPosition()));
            stream.Seek(0);
            stream.Read(bytes.data(), static_cast<i64>(bytes.size()));
            const std::string tag = "FPUS";
            const auto name = std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end());
            ASSERT_NE(name, bytes.end());
            // After the name: the type byte and the block size.
            std::memcpy(&bytes[static_cast<size_t>(name - bytes.begin()) + tag.size() + 5], image, 12);
            common::CMemoryStream in;
            in.Create(static_cast<i64>(bytes.size()));
            in.Write(bytes.data(), static_cast<i64>(bytes.size()));
            in.Seek(0);
            common::CStateArchive archive(&in);
            ASSERT_TRUE(machine->cpu->LoadState(&archive, nullptr));
        } else {
            Interpret(c.code);
            ASSERT_EQ(Pending(), -1);
        }
        const Image loaded = GuestImage();
        // Precision and rounding were 0 in the image; the six mask bits 0x3F and bit 6, which the
        // unit reads as 1, make 0x7F.
        EXPECT_EQ(GetLe(&loaded[0], 2), 0x007Fu);
        // 0x80A5 loses B and ES but keeps PE, ZE and IE: 0x0025. The mask 0x80FF leaves TOP and
        // the condition codes out.
        EXPECT_EQ(GetLe(&loaded[4], 2) & 0x80FF, 0x0025u);
        // FLD1, FLDZ, FDIVR ST,ST(1): 1 / 0 with ZE unmasked in the image
        // the guest gave.
        for (const Bytes& code : {Bytes{0xD9, 0xE8}, Bytes{0xD9, 0xEE}, Bytes{0xD8, 0xF9}}) {
            // An unmasked pending exception would already strike at FLD1, since waiting
            // instructions check for one before they run.
            Interpret(code);
            EXPECT_EQ(Pending(), -1);
        }
        const Image after = GuestImage();
        EXPECT_EQ(GetLe(&after[28], 8), 0x8000000000000000u) << "+infinity";
        EXPECT_EQ(GetLe(&after[36], 2), 0x7FFFu) << "+infinity";
        EXPECT_EQ(GetLe(&after[4], 2) & 0x80FF, 0x0025u) << "ZE sticky, no summary";
    }
}

TEST_F(X87FrameTest, FlagClassesRecordNoFlagsExceptWhereRflagsIsReadOrWritten) {
    struct ClassCase {
        const char* name;
        Bytes code;
        // Compared with bits 13 to 15 of the entry's Flags, the field that holds the class.
        u16 flagClass;
    };
    const ClassCase cases[] = {
        {"FADD", {0xD8, 0xC1}, kFlagClassNoFlags},
        {"FLD m32", {0xD9, 0x03}, kFlagClassNoFlags},
        {"FNSTSW AX", {0xDF, 0xE0}, kFlagClassNoFlags},
        {"FCMOVB reads CF", {0xDA, 0xC1}, kFlagClassNone},
        {"FCOMI writes ZF, PF, CF", {0xDB, 0xF1}, kFlagClassNone},
        {"FUCOMIP writes them too", {0xDF, 0xE9}, kFlagClassNone},
    };
    CodeCacheEntry entry{};
    for (const ClassCase& c : cases) {
        SCOPED_TRACE(c.name);
        JitFlagClassRecording = 1;
        // 0x1234 has the three class bits clear, so a nonzero class found afterwards was recorded
        // by this instruction.
        entry.Flags = 0x1234;
        // Two registers are filled so that the compares have both operands and FUCOMIP has a value
        // to pop.
        SetImage(MakeImage(0x037F, {{0x8000000000000000, 0x3FFF}, {0, 0}}));
        Interpret(c.code, &entry);
        EXPECT_EQ(entry.Flags & 0xE000, c.flagClass);
        // entry is a local, so the global pointer to it is dropped and recording switched off
        // before anything else runs.
        JitCurEntry = nullptr;
        JitFlagClassRecording = 0;
    }
}

}  // namespace
