// The images guests save and restore, byte for byte against layouts worked
// out by hand: FNSTENV/FLDENV and FNSAVE/FRSTOR at 16, 32 and REX.W
// operand size, FXSAVE/FXRSTOR (both forms, CR4.OSFXSR clear, the fast
// form, abridged tags, alignment, the real-mode 64 KB rule), XSAVE/XRSTOR
// of the x87, SSE and AVX components, XGETBV/XSETBV, MXCSR, the MMX
// transition, EMMS and FEMMS, and the saved state's x87 fields.
#include <algorithm>
#include <string>

#include "cpu/core/segments.h"
#include "cpu/interp/x87/x87.h"
#include "foundation/memory_stream.h"
#include "foundation/state_archive.h"
#include "x87_fixture.h"

namespace {

using namespace x87test;

// CR4 bits that tests hand to Select, which ORs them into the current value, so they combine as in
// kOsxsave | kOsfxsr.
constexpr u32 kOsfxsr = 1u << 9, kOsxsave = 1u << 18, kFsgsbase = 1u << 16;
// Select fills the 1024 bytes at kData with this value, so a byte that still holds it after a
// store was not written.
constexpr u8 kSentinel = 0xCC;

// The guest image every test starts from: control 0x0F7F, status flags
// 0x4721 with TOP 6, ST(0) = 1 and ST(1) = 3 (physical registers 6 and 7
// valid), instruction pointer field 0x11223344, selector 8 with opcode
// 0x55A, operand pointer 0x55667788 and selector 0xFFF0; the last x87
// instruction pointer 0xAABBCCDD11223344.
Image StartImage() {
    // The status passed here has TOP 0. The two registers pushed bring TOP to 6, so stores show
    // 0x4721 | 6 << 11 = 0x7721. The tag word reads 0x0FFF: two zero bits each for registers 6 and
    // 7, ones for the six empty registers.
    Image image = MakeImage(0x0F7F, {{0x8000000000000000, 0x3FFF}, {0xC000000000000000, 0x4000}}, 0x4721);
    PutLe(&image[12], 0x11223344, 4);
    PutLe(&image[16], 0x055A0008, 4);
    PutLe(&image[20], 0x55667788, 4);
    PutLe(&image[24], 0x0000FFF0, 4);
    return image;
}
// The upper half is nonzero so that a 64-bit pointer field differs from a 32-bit one:
// FxHeader(true) expects 44 33 22 11 DD CC BB AA, FxHeader(false) the first four bytes and then
// the selector.
constexpr u64 kLastIp = 0xAABBCCDD11223344;
// An 80-bit value in memory order: eight significand bytes, then sign and exponent. Significand
// 0x80... with exponent 0x3FFF is 1.0; in kThree, 0xC0... is 1.5 and exponent 0x4000 doubles it to
// 3.
const Bytes kOne = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F};
const Bytes kThree = {0, 0, 0, 0, 0, 0, 0, 0xC0, 0x00, 0x40};

// The low bytes of v, least significant first, as guest memory holds them: Le(0x0F7F, 2) is 7F 0F.
Bytes Le(u64 v, u32 bytes) {
    Bytes b(bytes);
    PutLe(b.data(), v, bytes);
    return b;
}
// Joins the parts in order. Field offsets in an expected image follow from the part sizes alone,
// so a part of the wrong length shifts everything after it.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes Fill(u32 count, u8 value) { return Bytes(count, value); }

// Shared fixture for the image tests. Select puts the processor, the x87 image and the memory at
// kData into a known state, Run executes one guest instruction, and the test then compares RAM and
// the guest image with hand-built bytes.
class ImageTest : public X87Test {
protected:
    // The order matters: the model is set before the reset that should see it, and the mode, CR4
    // bits, image and sentinels come after the reset so that it cannot undo them.
    void Select(u32 model, Mode mode, u32 cr4) {
        CpuModelCode = model;
        machine->cpu->ResetProcessor();
        Enter(mode);
        // ORed into the current CR4 so that bits the mode already set survive. A failed
        // ASSERT_TRUE returns from Select alone; the calling test carries on, without the image
        // and sentinels below.
        if (cr4) {
            ASSERT_TRUE(X86WriteCr4(static_cast<u32>(X86Cr4) | cr4, 0));
        }
        SetImage(StartImage());
        // This pointer is kept beside the image's own field at byte 12, so it needs its own
        // assignment here and its own check in the tests.
        X86GuestFpuImage.lastInstructionPointer = kLastIp;
        std::memset(machine->Ram() + kData, kSentinel, 1024);
    }
    // A copy taken straight from RAM, without guest translation or faults, so it can inspect bytes
    // next to an unmapped page and serve as a snapshot taken before an instruction.
    Bytes Memory(u32 at, u32 count) const {
        return Bytes(machine->Ram() + at, machine->Ram() + at + count);
    }
    // The guest instruction at kCode; the vector it left pending.
    i32 Run(const Bytes& code) {
        // Callers read the result as -1 when nothing is pending, else as the vector: 13 is #GP, 14
        // #PF and 17 #AC.
        Interpret(code);
        return Pending();
    }
};

// ---- FNSTENV, FNSAVE, FLDENV, FRSTOR

const Bytes kEnv32 = Cat({Le(0xFFFF0F7F, 4), Le(0xFFFF7721, 4), Le(0xFFFF0FFF, 4), Le(0x11223344, 4),
                          Le(0x055A0008, 4), Le(0x55667788, 4), Le(0x0000FFF0, 4)});
// Seven two-byte fields, 14 bytes against the 28 of the 32-bit layout. Each is the low half of its
// 32-bit field, so 0x11223344 becomes 0x3344 and opcode 0x55A, which sits in the upper half of the
// selector field, is lost.
const Bytes kEnv16 = Cat({Le(0x0F7F, 2), Le(0x7721, 2), Le(0x0FFF, 2), Le(0x3344, 2), Le(0x0008, 2), Le(0x7788, 2),
                          Le(0xFFF0, 2)});

// Takes its argument by value, so kEnv32 itself stays unchanged while the field at 12 is replaced
// by the low 32 bits of kLastIp.
Bytes WithLastIp(Bytes env32) {
    PutLe(&env32[12], static_cast<u32>(kLastIp), 4);
    return env32;
}

// One store. The length of expected decides how much memory is compared and which sentinel byte is
// checked: 28 or 14 for an environment, 108 or 94 once the 80 register bytes follow.
struct EnvironmentCase {
    const char* name;
    Mode mode;
    Bytes code;
    Bytes expected;  // what the store writes; the byte after it keeps the sentinel
};

TEST_F(ImageTest, FnstenvAndFnsaveStoreTheLayoutOfTheirOperandSizeAndRexWTakesThe32BitOne) {
    // FNSAVE writes registers in stack order from ST(0), not by physical number, so physical
    // registers 6 and 7 come first and the six empty ones follow as zeros.
    const Bytes registers = Cat({kOne, kThree, Fill(60, 0)});
    // ModRM 0x33 is /6 with [EBX] or [RBX]. Real mode uses 16-bit addressing, where the same
    // operand through [BX] is 0x37. D9 /6 is FNSTENV and DD /6 is FNSAVE.
    const EnvironmentCase cases[] = {
        {"FNSTENV, 32-bit: the last instruction pointer", Mode::Protected32, {0xD9, 0x33}, WithLastIp(kEnv32)},
        {"FNSTENV, 16-bit", Mode::Protected32, {0x66, 0xD9, 0x33}, kEnv16},
        {"FNSTENV in real mode", Mode::Real, {0xD9, 0x37}, kEnv16},
        {"FNSTENV, 64-bit code: the image's own pointer", Mode::Long64, {0xD9, 0x33}, kEnv32},
        {"FNSTENV, REX.W", Mode::Long64, {0x48, 0xD9, 0x33}, kEnv32},
        {"FNSAVE, 32-bit", Mode::Protected32, {0xDD, 0x33}, Cat({WithLastIp(kEnv32), registers})},
        {"FNSAVE, 16-bit", Mode::Protected32, {0x66, 0xDD, 0x33}, Cat({kEnv16, registers})},
        {"FNSAVE, REX.W", Mode::Long64, {0x48, 0xDD, 0x33}, Cat({kEnv32, registers})},
    };
    for (const EnvironmentCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Run anew for each case, because a store overwrites the sentinels and FNSAVE also resets
        // the image.
        Select(0x7730, c.mode, 0);
        ASSERT_EQ(Run(c.code), -1);
        const u32 size = static_cast<u32>(c.expected.size());
        EXPECT_EQ(Memory(kData, size), c.expected);
        // The first byte past the layout must be untouched, which catches a store that used the
        // longer form.
        EXPECT_EQ(machine->Get<u8>(kData + size), kSentinel);
        const Image after = GuestImage();
        // Every encoding above ends in opcode and ModRM, so the second byte from the end is the
        // opcode whatever prefixes come first: 66 DD 33 gives DD.
        if (c.code[c.code.size() - 2] == 0xDD) {
            // FNSAVE initialises: control 0x037F, status 0, every tag
            // empty, the pointers and the last instruction pointer 0.
            EXPECT_EQ(Bytes(after.begin(), after.begin() + 28),
                      Cat({Le(0xFFFF037F, 4), Le(0xFFFF0000, 4), Le(0xFFFFFFFF, 4), Fill(16, 0)}));
            EXPECT_EQ(X86GuestFpuImage.lastInstructionPointer, 0u);
        } else {
            // Control 0x0F7F already has its six exception mask bits set, so masking exceptions
            // after the store would change nothing and the whole image can be compared.
            EXPECT_EQ(after, StartImage());
        }
        // The state must rest in the guest image afterwards, not in the host unit.
        EXPECT_EQ(X86HostFpuLive, 0);
    }
}

TEST_F(ImageTest, FldenvAndFrstorLoadTheirLayoutWithTheControlWordMasked) {
    struct LoadCase {
        const char* name;
        Mode mode;
        Bytes code, memory;
        Image expected;
        u64 lastIp;
    };
    // The 32-bit environment with control 0x0000, status 0x1234, tag
    // 0x5555, 0x01020304 at 12, 0x07FF0010 at 16.
    const Bytes env32 = Cat({Le(0xABCD0000, 4), Le(0x00001234, 4), Le(0x00005555, 4), Le(0x01020304, 4),
                             Le(0x07FF0010, 4), Le(0xEEEEEEEE, 4), Le(0xEEEEEEEE, 4)});
    // The 0xEEEE operand pointer fields appear in no expected image: a load that took them over
    // would fail the comparison.
    const Bytes env16 = Cat({Le(0xFFFF, 2), Le(0x1234, 2), Le(0x5555, 2), Le(0x0304, 2), Le(0x0010, 2),
                             Le(0xEEEE, 2), Le(0xEEEE, 2)});
    // The values of ST(0) and ST(1) are swapped against StartImage and the rest is 0x11, so
    // registers that were not loaded, or were loaded from the wrong offset, show up.
    const Bytes registers = Cat({kThree, kOne, Fill(60, 0x11)});
    // Builds an expected image from StartImage by replacing the named fields. Bytes 12-15 and
    // 20-27 are left alone, which states that these loads do not touch them; a loaded instruction
    // pointer is expected in lastIp instead.
    auto image = [&](u32 control, u32 status, u32 tag, u32 cs, bool loadedRegisters) {
        Image e = StartImage();
        PutLe(&e[0], control, 4);
        PutLe(&e[4], status, 4);
        PutLe(&e[8], tag, 4);
        PutLe(&e[16], cs, 4);
        if (loadedRegisters) std::copy(registers.begin(), registers.end(), e.begin() + 28);
        return e;
    };
    // The loaded control word keeps bits 8-12, sets bits 0-6 and clears the rest of its low half:
    // 0x0000 gives 0x007F and 0xFFFF gives 0x1F7F. The upper halves come from memory in the 32-bit
    // layout, 0xABCD here, and read 0xFFFF after a 16-bit load.
    const LoadCase cases[] = {
        {"FLDENV 32-bit: control 0 gives 0x007F", Mode::Protected32, {0xD9, 0x23}, env32,
         image(0xABCD007F, 0x00001234, 0x00005555, 0x07FF0010, false), 0x01020304},
        {"FLDENV 16-bit: control 0xFFFF gives 0x1F7F", Mode::Protected32, {0x66, 0xD9, 0x23}, env16,
         image(0xFFFF1F7F, 0xFFFF1234, 0xFFFF5555, 0x055A0008, false), kLastIp},
        {"FLDENV in 64-bit code: no pointer", Mode::Long64, {0xD9, 0x23}, env32,
         image(0xABCD007F, 0x00001234, 0x00005555, 0x055A0008, false), kLastIp},
        {"FLDENV REX.W: the 32-bit layout", Mode::Long64, {0x48, 0xD9, 0x23}, env32,
         image(0xABCD007F, 0x00001234, 0x00005555, 0x055A0008, false), kLastIp},
        {"FRSTOR 32-bit: the selector without the opcode", Mode::Protected32, {0xDD, 0x23},
         Cat({env32, registers}), image(0xABCD007F, 0x00001234, 0x00005555, 0x00000010, true), 0x01020304},
        {"FRSTOR 16-bit: registers from 14", Mode::Protected32, {0x66, 0xDD, 0x23}, Cat({env16, registers}),
         image(0xFFFF1F7F, 0xFFFF1234, 0xFFFF5555, 0x055A0008, true), kLastIp},
        {"FRSTOR REX.W: the 32-bit layout", Mode::Long64, {0x48, 0xDD, 0x23}, Cat({env32, registers}),
         image(0xABCD007F, 0x00001234, 0x00005555, 0x055A0008, true), kLastIp},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        Select(0x7730, c.mode, 0);
        // Must follow Select, which fills this memory with sentinels.
        std::copy(c.memory.begin(), c.memory.end(), machine->Ram() + kData);
        ASSERT_EQ(Run(c.code), -1);
        EXPECT_EQ(X86HostFpuLive, 0);
        EXPECT_EQ(GuestImage(), c.expected);
        EXPECT_EQ(X86GuestFpuImage.lastInstructionPointer, c.lastIp);
    }
}

TEST_F(ImageTest, FnsaveThenFrstorGivesTheStateBackWithTheMasksSet) {
    Select(0x7730, Mode::Protected32, 0);
    // Control 0x0C72 in the image, as no guest can load it, comes back
    // with bits 0-6 set.
    Image start = StartImage();
    PutLe(&start[0], 0xFFFF0C72, 4);
    SetImage(start);
    // Both instructions address kData, so the FRSTOR reads what the FNSAVE has just stored; Select
    // must not run between them.
    ASSERT_EQ(Run({0xDD, 0x33}), -1);
    ASSERT_EQ(Run({0xDD, 0x23}), -1);
    // The instruction pointer comes back as the last x87 instruction
    // pointer, the selector without the opcode; the other pointer fields
    // were cleared by FNSAVE's initialisation and are not loaded.
    Image expected = start;
    PutLe(&expected[0], 0xFFFF0C7F, 4);
    PutLe(&expected[12], 0, 4);
    PutLe(&expected[16], 0x00000008, 4);
    // One eight-byte write clears both operand pointer fields, at 20 and 24.
    PutLe(&expected[20], 0, 8);
    EXPECT_EQ(GuestImage(), expected);
    // The 32-bit layout has four bytes for the pointer, so 0xAABBCCDD11223344 comes back as
    // 0x11223344.
    EXPECT_EQ(X86GuestFpuImage.lastInstructionPointer, static_cast<u32>(kLastIp));
}

TEST_F(ImageTest, ImageStoresAndLoadsThatFaultPartWay) {
    Select(0x7730, Mode::Paged32, 0);
    const u32 table = guest::kPageTables + 0x1000;
    // Clears the present bit of entry 5, which maps 0x5000-0x5FFF, so the page after the one under
    // test faults.
    machine->Put<u32>(table + 4 * 5, machine->Get<u32>(table + 4 * 5) & ~1u);
    // Loads CR3 again after the table was edited, so that a translation remembered from before is
    // not used.
    PageWriteCr3(guest::kPageTables, false);
    // The fourth field of a 32-bit environment at 0x4FF4 lies at 0x5000.
    std::memset(machine->Ram() + 0x4FF0, kSentinel, 16);
    X86Gpr[kRegRbx] = 0x4FF4;
    EXPECT_EQ(Run({0xD9, 0x33}), 14);
    // The three fields before the fault, 12 bytes, stay written: the store goes field by field and
    // is not rolled back.
    EXPECT_EQ(Memory(0x4FF4, 12), Bytes(kEnv32.begin(), kEnv32.begin() + 12));
    EXPECT_EQ(Memory(0x4FF0, 4), Fill(4, kSentinel));
    // FNSAVE stops there too and does not initialise.
    EXPECT_EQ(Run({0xDD, 0x33}), 14);
    // Initialisation has to come after the last write, or a faulting FNSAVE would lose state that
    // the guest needs when it restarts the instruction.
    EXPECT_EQ(GuestImage(), StartImage());
    // FRSTOR reads everything before it changes anything.
    X86Gpr[kRegRbx] = 0x5000 - 100;
    // The 108-byte image starts at 0x4F9C, so its first 100 bytes are readable. ST(7), at offset
    // 98, straddles the page boundary, which makes the last register the one that faults.
    EXPECT_EQ(Run({0xDD, 0x23}), 14);
    EXPECT_EQ(GuestImage(), StartImage());
}

// ---- FXSAVE and FXRSTOR

// Bytes 0-31 of the FXSAVE image of StartImage with MXCSR 0x1FA0:
// abridged tags 0xC0 (registers 6 and 7), FOP 0x55A.
Bytes FxHeader(bool form64) {
    // Both forms fill eight bytes: a whole 64-bit pointer, or a 32-bit offset, the selector and
    // two zero bytes. The operand pointer after it is expected as zero, although StartImage holds
    // 0x55667788 there.
    const Bytes pointer = form64 ? Le(kLastIp, 8) : Cat({Le(static_cast<u32>(kLastIp), 4), Le(0x0008, 2), Le(0, 2)});
    return Cat({Le(0x0F7F, 2), Le(0x7721, 2), {0xC0, 0x00}, Le(0x055A, 2), pointer, Fill(8, 0), Le(0x1FA0, 4),
                Le(0x0000FFFF, 4)});
}
Bytes FxRegisters() {
    // Each register has a 16-byte slot of which ten bytes are written; the other six keep the
    // sentinel. Eight slots make 128 bytes, ending at offset 160, where the XMM registers begin.
    Bytes b = Cat({kOne, Fill(6, kSentinel), kThree, Fill(6, kSentinel)});
    for (int i = 2; i < 8; ++i) b = Cat({b, Fill(10, 0), Fill(6, kSentinel)});
    return b;
}
// XMM n holds bytes 16n + k.
void FillXmm() {
    for (u32 n = 0; n < 16; ++n) {
        // Fills all 32 bytes, so the upper YMM halves are known too. The cast wraps at 256:
        // register 2 byte 3 is 35, register 15 byte 31 is 271 - 256 = 15.
        for (u32 k = 0; k < 32; ++k) X86GetVecRegister(n)[k] = static_cast<u8>(16 * n + k);
    }
}
// The low 16 bytes of each register as FillXmm sets them; the two formulas must stay in step.
Bytes Xmm(u32 count) {
    Bytes b;
    for (u32 n = 0; n < count; ++n) {
        for (u32 k = 0; k < 16; ++k) b.push_back(static_cast<u8>(16 * n + k));
    }
    return b;
}

struct FxsaveCase {
    const char* name;
    u32 model;
    Mode mode;
    u32 cr4;
    bool fast;  // EFER.FFXSR
    Bytes code;
    Bytes expected;  // from byte 0; the rest up to 512 keeps the sentinel
};

TEST_F(ImageTest, FxsaveWritesItsImageByFormModeAndControlBits) {
    // The expected length shows what is stored: 160 bytes without XMM registers, 288 with eight
    // and 416 with sixteen.
    const FxsaveCase cases[] = {
        {"32-bit code", 0x7730, Mode::Protected32, kOsfxsr, false, {0x0F, 0xAE, 0x03},
         Cat({FxHeader(false), FxRegisters(), Xmm(8)})},
        {"66 prefix: the same", 0x7730, Mode::Protected32, kOsfxsr, false, {0x66, 0x0F, 0xAE, 0x03},
         Cat({FxHeader(false), FxRegisters(), Xmm(8)})},
        {"64-bit code without REX.W: XMM8-15 too", 0x7730, Mode::Long64, kOsfxsr, false, {0x0F, 0xAE, 0x03},
         Cat({FxHeader(false), FxRegisters(), Xmm(16)})},
        {"REX.W: the 64-bit instruction pointer", 0x7730, Mode::Long64, kOsfxsr, false, {0x48, 0x0F, 0xAE, 0x03},
         Cat({FxHeader(true), FxRegisters(), Xmm(16)})},
        {"CR4.OSFXSR clear: MXCSR but no XMM register", 0x7730, Mode::Protected32, 0, false, {0x0F, 0xAE, 0x03},
         Cat({FxHeader(false), FxRegisters()})},
        {"the fast form at CPL 0 in 64-bit code", 0x7241, Mode::Long64, kOsfxsr, true, {0x0F, 0xAE, 0x03},
         Cat({FxHeader(false), FxRegisters()})},
        {"EFER.FFXSR outside 64-bit code", 0x7241, Mode::Protected32, kOsfxsr, true, {0x0F, 0xAE, 0x03},
         Cat({FxHeader(false), FxRegisters(), Xmm(8)})},
    };
    for (const FxsaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        Select(c.model, c.mode, c.cr4);
        // Set after Select, whose processor reset comes first, and cleared again at the end of the
        // loop body.
        if (c.fast) X86Msr.efer |= 1u << 14;
        FillXmm();
        X86Mxcsr = 0x1FA0;
        ASSERT_EQ(Run(c.code), -1);
        // Compares all 512 bytes, padded with sentinels, so a write beyond the expected part fails
        // too. In the fast form the last 352 bytes must be untouched.
        EXPECT_EQ(Memory(kData, 512), Cat({c.expected, Fill(512 - static_cast<u32>(c.expected.size()), kSentinel)}));
        X86Msr.efer &= ~(1ull << 14);
    }
}

TEST_F(ImageTest, FxrstorAppliesTheHeaderTagsAndMxcsrAndRefusesReservedMxcsrBits) {
    Select(0x7730, Mode::Protected32, kOsfxsr);
    // Control 0, status 0x3800 (TOP 7), abridged tags 0x01 (physical 0),
    // FOP 0x7FF, pointer 0x99887766:0x0123, MXCSR 0x0040 (DAZ).
    const Bytes header = Cat({Le(0x0000, 2), Le(0x3800, 2), {0x01, 0xEE}, Le(0x07FF, 2), Le(0x99887766, 4),
                              Le(0x0123, 2), Le(0xEEEE, 2), Fill(8, 0xEE), Le(0x0040, 4), Fill(4, 0xEE)});
    // Bytes the load should ignore are 0xEE, so one that slipped into the image would be visible.
    const Bytes registers = Cat({kThree, Fill(6, 0xEE), kOne, Fill(6, 0xEE), Fill(96, 0)});
    std::memset(machine->Ram() + kData, 0, 512);
    std::copy(header.begin(), header.end(), machine->Ram() + kData);
    std::copy(registers.begin(), registers.end(), machine->Ram() + kData + 32);
    // Marks the first byte of each XMM slot, which start at 160 and are 16 bytes apart; the values
    // differ from FillXmm's so that a register left unloaded is noticed.
    for (u32 n = 0; n < 8; ++n) machine->Ram()[kData + 160 + 16 * n] = static_cast<u8>(0xA0 + n);
    FillXmm();
    ASSERT_EQ(Run({0x0F, 0xAE, 0x0B}), -1);
    Image expected = StartImage();
    PutLe(&expected[0], 0xFFFF007F, 4);
    PutLe(&expected[4], 0xFFFF3800, 4);
    PutLe(&expected[8], 0xFFFFFFFC, 4);  // abridged 0x01: register 0 valid
    PutLe(&expected[12], 0x99887766, 4);
    PutLe(&expected[16], 0x07FF0123, 4);  // the selector and FOP
    // The guest image packs registers ten bytes apart, at 28 and 38, while the FXSAVE area has
    // them 16 apart, at 32 and 48.
    std::copy(kThree.begin(), kThree.end(), expected.begin() + 28);
    std::copy(kOne.begin(), kOne.end(), expected.begin() + 38);
    std::fill(expected.begin() + 48, expected.end(), 0);
    EXPECT_EQ(GuestImage(), expected);
    // The pointer from memory goes to the image's field at 12; the last instruction pointer keeps
    // its old value.
    EXPECT_EQ(X86GuestFpuImage.lastInstructionPointer, kLastIp);
    // 0x0040 | 0x1F80 = 0x1FC0.
    EXPECT_EQ(X86Mxcsr, 0x1FC0u);  // the masks set
    for (u32 n = 0; n < 8; ++n) EXPECT_EQ(X86GetVecRegister(n)[0], 0xA0 + n);
    EXPECT_EQ(X86GetVecRegister(8)[0], 0x80) << "XMM8 untouched outside 64-bit code";

    // FXSAVE of a tag word with only register 0 empty gives 0xFE.
    Image tags = StartImage();
    PutLe(&tags[8], 0xFFFF0003, 4);
    SetImage(tags);
    ASSERT_EQ(Run({0x0F, 0xAE, 0x03}), -1);
    EXPECT_EQ(machine->Get<u8>(kData + 4), 0xFE);

    // MXCSR 0x10000: #GP(0) after the header has been applied.
    std::memset(machine->Ram() + kData, 0, 512);
    // Bit 16 lies just above the 0xFFFF mask. The rest of the area is zero, so control 0 reaching
    // the image as 0x007F below proves that the header was applied before the fault.
    machine->Put<u32>(kData + 24, 0x10000);
    SetImage(StartImage());
    X86Mxcsr = 0x1F80;
    EXPECT_EQ(Run({0x0F, 0xAE, 0x0B}), 13);
    EXPECT_EQ(X86PendingExceptionStack.topErrorCode, 0u);
    EXPECT_EQ(X87ImageWord(kX87ImageControl), 0x007F);
    EXPECT_EQ(X86Mxcsr, 0x1F80u);
    // With CR4.OSFXSR clear the MXCSR field is not read.
    ASSERT_TRUE(X86WriteCr4(static_cast<u32>(X86Cr4) & ~kOsfxsr, 0));
    // Memory still holds 0x10000 at offset 24, so success here shows the field was skipped.
    EXPECT_EQ(Run({0x0F, 0xAE, 0x0B}), -1);
    EXPECT_EQ(X86Mxcsr, 0x1F80u);
}

TEST_F(ImageTest, FxsaveNeedsSixteenByteAlignmentAndInRealModeAnImageBelow64Kb) {
    struct AlignCase {
        const char* name;
        Mode mode;
        u32 address;
        bool alignmentCheck;  // as at CPL 3 with CR0.AM and EFLAGS.AC
        i32 vector;
    };
    // A real-mode image at 0xFE00 ends exactly at 0x10000 and fits; at 0xFE10 it would end at
    // 0x10010. Both addresses are 16-byte aligned, so the limit alone decides.
    const AlignCase cases[] = {
        {"aligned", Mode::Protected32, 0x3000, false, -1},
        {"8 off", Mode::Protected32, 0x3008, false, 13},
        {"8 off with alignment checking", Mode::Protected32, 0x3008, true, 17},
        {"8 off in 64-bit code", Mode::Long64, 0x3008, false, 13},
        {"8 off in 64-bit code with alignment checking", Mode::Long64, 0x3008, true, 17},
        {"real mode at 0xFE00", Mode::Real, 0xFE00, false, -1},
        {"real mode at 0xFE10: past 64 KB", Mode::Real, 0xFE10, false, 13},
    };
    for (const AlignCase& c : cases) {
        SCOPED_TRACE(c.name);
        Select(0x7730, c.mode, kOsfxsr);
        // Sets the derived flag directly, which lets the case run without entering CPL 3 or
        // setting CR0.AM and EFLAGS.AC.
        X86AlignmentCheckActive = c.alignmentCheck ? 1 : 0;
        X86Gpr[kRegRbx] = c.address;
        const Bytes before = Memory(c.address, 512);
        EXPECT_EQ(Run({0x0F, 0xAE, MemoryModrm(0)}), c.vector);
        if (c.vector >= 0) {
            // Real mode pushes no error code; the other modes give #GP and #AC an error code of 0.
            EXPECT_EQ(X86PendingExceptionStack.topErrorCode, c.mode == Mode::Real ? kNoErrorCode : 0u);
            // The fault must come before the first byte is written, unlike the page fault part way
            // through an FNSTENV.
            EXPECT_EQ(Memory(c.address, 512), before);
        }
        X86AlignmentCheckActive = 0;
    }
}

// ---- XSAVE, XRSTOR, XGETBV, XSETBV

class XsaveTest : public ImageTest {
protected:
    void SetUp() override {
        ImageTest::SetUp();
        Select(0x7980, Mode::Protected32, kOsxsave | kOsfxsr);
    }
    // Writes EDX:EAX to the extended control register numbered by ECX. True means that no
    // exception is pending.
    bool Xsetbv(u32 eax, u32 edx = 0, u32 ecx = 0) {
        X86Gpr[kRegRax] = eax;
        X86Gpr[kRegRdx] = edx;
        X86Gpr[kRegRcx] = ecx;
        return Run({0x0F, 0x01, 0xD1}) == -1;
    }
    i32 Xsave(u32 eax, u32 edx = 0) {
        X86Gpr[kRegRax] = eax;
        X86Gpr[kRegRdx] = edx;
        return Run({0x0F, 0xAE, 0x23});
    }
    i32 Xrstor(u32 eax) {
        X86Gpr[kRegRax] = eax;
        X86Gpr[kRegRdx] = 0;
        return Run({0x0F, 0xAE, 0x2B});
    }
    // The upper halves of YMM0-7 at 576.
    static Bytes Upper(u32 count) {
        Bytes b;
        for (u32 n = 0; n < count; ++n) {
            // Bytes 16-31 of each register, by the same formula as FillXmm.
            for (u32 k = 16; k < 32; ++k) b.push_back(static_cast<u8>(16 * n + k));
        }
        return b;
    }
};

TEST_F(XsaveTest, XsaveWritesTheRequestedComponentsAndTheirStateBits) {
    struct Case {
        const char* name;
        u32 xcr0, request;
        Bytes legacy;  // bytes 0-287
        bool avx;
        u64 stateBv;
    };
    const Bytes registers = FxRegisters();
    const Bytes header = FxHeader(false);
    // MXCSR and its mask, bytes 24-31, stay untouched when neither SSE nor AVX is saved.
    const Bytes noMxcsr = Cat({Bytes(header.begin(), header.begin() + 24), Fill(8, kSentinel)});
    // The components saved are the request ANDed with XCR0, and only their bits change in
    // XSTATE_BV. Request 3 with XCR0 1 leaves component 1, so 0xF0 becomes 0xF1; request 4 with
    // XCR0 7 gives 0xF4.
    const Case cases[] = {
        {"XCR0 1 after reset: x87 alone", 1, 3, Cat({noMxcsr, registers, Fill(128, kSentinel)}), false, 0xF1},
        {"XCR0 3, request 3", 3, 3, Cat({FxHeader(false), registers, Xmm(8)}), false, 0xF3},
        {"XCR0 7, request 4: AVX with MXCSR", 7, 4,
         Cat({Fill(24, kSentinel), Bytes(header.begin() + 24, header.end()), Fill(256, kSentinel)}),
         true, 0xF4},
        {"XCR0 7, request all", 7, ~0u, Cat({FxHeader(false), registers, Xmm(8)}), true, 0xF7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetImage(StartImage());
        X86GuestFpuImage.lastInstructionPointer = kLastIp;
        FillXmm();
        X86Mxcsr = 0x1FA0;
        std::memset(machine->Ram() + kData, kSentinel, 1024);
        machine->Put<u64>(kData + 512, 0xF0);  // the old XSTATE_BV
        ASSERT_TRUE(Xsetbv(c.xcr0));
        // EDX asks for 32 further components; the AND with XCR0 drops them, so they must make no
        // difference.
        ASSERT_EQ(Xsave(c.request, 0xFFFFFFFF), -1);
        EXPECT_EQ(Memory(kData, 288), c.legacy);
        // Bytes 288-511 stay as they were: outside 64-bit code XMM8-15 are not stored.
        EXPECT_EQ(Memory(kData + 288, 224), Fill(224, kSentinel));
        EXPECT_EQ(machine->Get<u64>(kData + 512), c.stateBv);
        // In the header XSTATE_BV alone is written; the 56 bytes after it stay.
        EXPECT_EQ(Memory(kData + 520, 56), Fill(56, kSentinel));
        EXPECT_EQ(Memory(kData + 576, 128), c.avx ? Upper(8) : Fill(128, kSentinel));
    }
}

TEST_F(XsaveTest, XrstorLoadsOrInitialisesEachComponentAndChecksTheHeader) {
    ASSERT_TRUE(Xsetbv(7));
    // XSTATE_BV 0 with RFBM 7: x87 initialised, XMM and the upper halves
    // zero, MXCSR still loaded.
    std::memset(machine->Ram() + kData, 0, 1024);
    // MXCSR is taken from memory even though the SSE bit in XSTATE_BV is clear; with the masks
    // set, 0x0040 becomes 0x1FC0.
    machine->Put<u32>(kData + 24, 0x0040);
    FillXmm();
    // Set by hand so that the check below proves that initialising the x87 part ends MMX use.
    X86MmxActive = 1;
    ASSERT_EQ(Xrstor(7), -1);
    // Only control, status and tags change. The pointer fields and register bytes keep
    // StartImage's values, whereas FNSAVE's initialisation clears the pointers.
    Image expected = StartImage();
    PutLe(&expected[0], 0xFFFF037F, 4);
    PutLe(&expected[4], 0xFFFF0000, 4);
    PutLe(&expected[8], 0xFFFFFFFF, 4);
    EXPECT_EQ(GuestImage(), expected);
    EXPECT_EQ(X86MmxActive, 0);
    EXPECT_EQ(X86Mxcsr, 0x1FC0u);
    for (u32 n = 0; n < 16; ++n) EXPECT_EQ(Bytes(X86GetVecRegister(n), X86GetVecRegister(n) + 32), Fill(32, 0)) << n;
    EXPECT_EQ(X86XinuseVector, ~0ull);

    // XSTATE_BV 6 with RFBM 6: the XMM registers and upper halves loaded.
    std::memset(machine->Ram() + kData, 0, 1024);
    machine->Put<u64>(kData + 512, 6);
    for (u32 n = 0; n < 8; ++n) {
        machine->Ram()[kData + 160 + 16 * n] = static_cast<u8>(0xA0 + n);
        // The upper half of YMM n lies at 576 + 16n, apart from its XMM half at 160 + 16n, so
        // different marks show that both halves were joined in the right register.
        machine->Ram()[kData + 576 + 16 * n] = static_cast<u8>(0xB0 + n);
    }
    ASSERT_EQ(Xrstor(6), -1);
    for (u32 n = 0; n < 8; ++n) {
        EXPECT_EQ(X86GetVecRegister(n)[0], 0xA0 + n);
        EXPECT_EQ(X86GetVecRegister(n)[16], 0xB0 + n);
    }

    struct BadHeader {
        const char* name;
        u64 stateBv, compBv;
        u32 xcr0;
    };
    const BadHeader bad[] = {
        {"XCOMP_BV 1", 0, 1, 7},
        {"XSTATE_BV bit 2 with XCR0 3", 4, 0, 3},
        {"the compacted form without XSAVEC", 3, 1ull << 63, 7},
    };
    for (const BadHeader& b : bad) {
        SCOPED_TRACE(b.name);
        // XCR0 is set per case because it decides whether a header bit is allowed: bit 2 is
        // refused under XCR0 3.
        ASSERT_TRUE(Xsetbv(b.xcr0));
        std::memset(machine->Ram() + kData, 0, 1024);
        machine->Put<u64>(kData + 512, b.stateBv);
        machine->Put<u64>(kData + 520, b.compBv);
        SetImage(StartImage());
        EXPECT_EQ(Xrstor(7), 13);
        // The header is checked before anything is loaded, so a refused XRSTOR leaves the image
        // whole.
        EXPECT_EQ(GuestImage(), StartImage());
    }
}

TEST_F(XsaveTest, XsaveAreasNeedSixtyFourByteAlignment) {
    ASSERT_TRUE(Xsetbv(3));
    // 16-byte alignment would satisfy FXSAVE but not XSAVE or XRSTOR.
    X86Gpr[kRegRbx] = kData + 16;
    EXPECT_EQ(Xsave(3), 13);
    EXPECT_EQ(Xrstor(3), 13);
    X86Gpr[kRegRbx] = kData + 64;
    EXPECT_EQ(Xsave(3), -1);
}

TEST_F(XsaveTest, XsetbvAcceptsWhatXcr0AllowsAtCplZeroAndXgetbvReadsIt) {
    struct Case {
        const char* name;
        u32 eax, edx, ecx;
        bool accepted;
    };
    // Bit 0 must be set, bit 2 needs bit 1, and bits 5-7 go together with bit 2. So 0x23, bits 0,
    // 1 and 5, fails, while 0xE7, bits 0-2 and 5-7, passes.
    const Case cases[] = {
        {"x87", 1, 0, 0, true},         {"no x87", 0, 0, 0, false},    {"AVX without SSE", 5, 0, 0, false},
        {"bit 5 without AVX", 0x23, 0, 0, false}, {"bit 8", 0x107, 0, 0, false}, {"EDX 1", 1, 1, 0, false},
        {"AVX-512 whole", 0xE7, 0, 0, true},        {"bit 9", 0x203, 0, 0, true},   {"XCR 1", 1, 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written directly so that each case starts from 3 and a refused write can be seen to
        // leave it alone.
        X86Xcr0 = 3;
        EXPECT_EQ(Xsetbv(c.eax, c.edx, c.ecx), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(Pending(), 13);
        }
        // EDX is widened before the shift, since shifting a 32-bit value by 32 is undefined.
        EXPECT_EQ(X86Xcr0, c.accepted ? (static_cast<u64>(c.edx) << 32 | c.eax) : 3u);
    }
    // XGETBV: ECX 1 is #GP(0); in 64-bit code the upper halves clear.
    X86Gpr[kRegRcx] = 1;
    EXPECT_EQ(Run({0x0F, 0x01, 0xD0}), 13);
    Select(0x7980, Mode::Long64, kOsxsave);
    // Set after Select because its reset would replace the value.
    X86Xcr0 = 0x203;
    X86Gpr[kRegRcx] = 0;
    // All ones beforehand, so the exact results below prove that the upper 32 bits were cleared.
    X86Gpr[kRegRax] = X86Gpr[kRegRdx] = ~0ull;
    EXPECT_EQ(Run({0x0F, 0x01, 0xD0}), -1);
    EXPECT_EQ(X86Gpr[kRegRax], 0x203u);
    EXPECT_EQ(X86Gpr[kRegRdx], 0u);
    // XSETBV at CPL 3 is #GP(0).
    X86Cpl = 3;
    EXPECT_FALSE(Xsetbv(1));
    EXPECT_EQ(Pending(), 13);
    X86Cpl = 0;
}

// ---- MXCSR, FS/GS base

TEST_F(ImageTest, LdmxcsrRefusesBitsOutsideTheMaskAndStmxcsrStoresTheCell) {
    Select(0x7730, Mode::Protected32, kOsfxsr);
    struct Case {
        u32 value;
        i32 vector;
        u32 mxcsr;
    };
    // 0x0000FFFF fills the mask and is accepted; one bit above it, 0x00010000, is refused and
    // leaves 0x1F80. Zero is stored as zero: LDMXCSR does not force the mask bits on as FXRSTOR
    // does.
    for (const Case& c : {Case{0xFFFF0000, 13, 0x1F80}, Case{0x00010000, 13, 0x1F80}, Case{0x0000FFFF, -1, 0xFFFF},
                          Case{0x00000000, -1, 0}}) {
        SCOPED_TRACE(c.value);
        X86Mxcsr = 0x1F80;
        machine->Put<u32>(kData, c.value);
        EXPECT_EQ(Run({0x0F, 0xAE, 0x13}), c.vector);
        EXPECT_EQ(X86Mxcsr, c.mxcsr);
        // The store goes to the next four bytes, filled beforehand, so a store that did nothing
        // cannot pass by finding the loaded operand.
        machine->Put<u32>(kData + 4, 0xCCCCCCCC);
        X86Gpr[kRegRbx] = kData + 4;
        EXPECT_EQ(Run({0x0F, 0xAE, 0x1B}), -1);
        EXPECT_EQ(machine->Get<u32>(kData + 4), c.mxcsr);
        X86Gpr[kRegRbx] = kData;
    }
}

TEST_F(ImageTest, FsGsBaseWritesDeriveThePageCacheKind) {
    Select(0x7A80, Mode::Long64, kFsgsbase);
    struct Case {
        Bytes code;
        u64 rax;
        u64 fsBase, gsBase;
        u16 gsKind;
    };
    // The cases build on one another, since the loop has no reset: the last writes FS alone and
    // still expects GS base 0x400 from the case before. The kind follows each new GS base: 0x1000
    // and 0x400 give 6, 0x1001 gives 0.
    const Case cases[] = {
        {{0xF3, 0x48, 0x0F, 0xAE, 0xD8}, 0x1000, 0, 0x1000, 6},           // WRGSBASE RAX
        {{0xF3, 0x48, 0x0F, 0xAE, 0xD8}, 0x1001, 0, 0x1001, 0},
        {{0xF3, 0x0F, 0xAE, 0xD8}, 0xFFFFFFFF00000400, 0, 0x400, 6},      // 32-bit: zero-extended
        {{0xF3, 0x48, 0x0F, 0xAE, 0xD0}, 0x123456789000, 0x123456789000, 0x400, 6},  // WRFSBASE
    };
    for (const Case& c : cases) {
        X86Gpr[kRegRax] = c.rax;
        EXPECT_EQ(Run(c.code), -1);
        EXPECT_EQ(X86SegFs.Base, c.fsBase);
        EXPECT_EQ(X86SegGs.Base, c.gsBase);
        EXPECT_EQ(X86SegGs.PageCacheKind, c.gsKind);
    }
    // Starts as all ones so that the 32-bit read is seen to clear the upper half: base
    // 0x123456789000 reads as 0x56789000.
    X86Gpr[kRegRcx] = ~0ull;
    EXPECT_EQ(Run({0xF3, 0x0F, 0xAE, 0xC1}), -1);  // RDFSBASE ECX
    EXPECT_EQ(X86Gpr[kRegRcx], 0x56789000u);
    EXPECT_EQ(Run({0xF3, 0x48, 0x0F, 0xAE, 0xC9}), -1);  // RDGSBASE RCX
    EXPECT_EQ(X86Gpr[kRegRcx], 0x400u);
}

// ---- MMX state

TEST_F(ImageTest, TheMmxTransitionEmmsAndFemmsSetTopAndTags) {
    Select(0x6201, Mode::Protected32, 0);
    X86MmxTransition();
    Image expected = StartImage();
    PutLe(&expected[4], 0xFFFF4721, 4);  // TOP 0, the flags kept
    PutLe(&expected[8], 0xFFFF0000, 4);  // every register valid
    EXPECT_EQ(GuestImage(), expected);
    EXPECT_EQ(X86MmxActive, 1);
    for (const Bytes& code : {Bytes{0x0F, 0x77}, Bytes{0x0F, 0x0E}}) {
        // Enters MMX state again before each instruction; otherwise the second would find the tags
        // already empty and prove nothing.
        X86MmxTransition();
        ASSERT_EQ(Run(code), -1);
        PutLe(&expected[8], 0xFFFFFFFF, 4);  // every register empty
        EXPECT_EQ(GuestImage(), expected);
        EXPECT_EQ(X86MmxActive, 0);
    }
}

// ---- the saved state's x87 fields

TEST_F(ImageTest, AStateSavedWhileTheGuestStateIsInTheHostUnitHoldsItInFpus) {
    Select(0x7980, Mode::Protected32, kOsxsave);
    ASSERT_TRUE(X86WriteCr0(static_cast<u32>(X86Cr0), 0));
    SetImage(MakeImage(0x037F, {}));
    X86GuestFpuImage.lastInstructionPointer = 0x1234;
    // EDX:EAX is the new value, 3, and ECX selects register 0; the saved EXCTR0 field must show
    // it.
    X86Gpr[kRegRax] = 3;
    X86Gpr[kRegRcx] = X86Gpr[kRegRdx] = 0;
    ASSERT_EQ(Run({0x0F, 0x01, 0xD1}), -1);  // XSETBV 3
    ASSERT_EQ(Run({0xD9, 0xEB}), -1);        // FLDPI
    // Values unlike the defaults are put into the MMX flag and MXCSR, so their saved fields cannot
    // match by chance.
    X86MmxActive = 1;
    X86Mxcsr = 0x9FC0;
    common::CMemoryStream stream;
    stream.Create(0x20000);
    common::CStateArchive out(&stream);
    ASSERT_TRUE(machine->cpu->SaveState(&out));
    // Saving must move the live x87 state back into the guest image, so the host unit no longer
    // holds it.
    EXPECT_EQ(X86HostFpuLive, 0);
    // The position after the save is the number of bytes written, so it has to be read before
    // seeking back to the start.
    Bytes bytes(static_cast<size_t>(stream.GetPosition()));
    stream.Seek(0);
    stream.Read(bytes.data(), static_cast<i64>(bytes.size()));
    // A field's value follows its two-byte name length, name and type byte;
    // a block's also its four-byte size.
    auto value = [&](const char* name, u32 extra, u32 count) {
        const std::string n = name;
        // Starts at 2 because the two length bytes before the name are read as well. Matching them
        // keeps a short name from being found at the end of a longer one, and the first match
        // wins.
        for (size_t i = 2; i + n.size() < bytes.size(); ++i) {
            if (bytes[i - 2] == n.size() && bytes[i - 1] == 0 && std::equal(n.begin(), n.end(), bytes.begin() + i)) {
                // Skips the name, its type byte and extra more bytes. For FPUS the value begins at
                // i + 4 + 1 + 4, the last four being the block size.
                const size_t at = i + n.size() + 1 + extra;
                return Bytes(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + count));
            }
        }
        // Records the failure without stopping; the empty result then fails the caller's
        // comparison too.
        ADD_FAILURE() << name;
        return Bytes{};
    };
    // FLDPI: TOP 7, physical register 7 valid, ST(0) = pi rounded to
    // nearest; the pointer fields zero; 40 reserved bytes, then the last
    // x87 instruction pointer.
    const Bytes pi = {0x35, 0xC2, 0x68, 0x21, 0xA2, 0xDA, 0x0F, 0xC9, 0x00, 0x40};
    // 108 image bytes, 40 reserved and 8 for the pointer make 156. Status 0x3800 is TOP 7, 7 <<
    // 11, and tag word 0x3FFF has bits 14-15 clear for register 7; the 70 zero bytes are the other
    // seven registers.
    EXPECT_EQ(value("FPUS", 4, 156), Cat({Le(0xFFFF037F, 4), Le(0xFFFF3800, 4), Le(0xFFFF3FFF, 4), Fill(16, 0), pi,
                                          Fill(70, 0), Fill(40, 0), Le(0x1234, 8)}));
    EXPECT_EQ(value("MMXA", 0, 1), Bytes{1});
    EXPECT_EQ(value("SSEM", 0, 8), Le(0x9FC0, 8));
    // Skips the block's four-byte size and 1152 bytes of its content to reach a second, four-byte
    // copy of MXCSR.
    EXPECT_EQ(value("SSEX", 4 + 1152, 4), Le(0x9FC0, 4));
    EXPECT_EQ(value("EXCTR0", 0, 8), Le(3, 8));
    EXPECT_EQ(value("XINS", 0, 8), Le(~0ull, 8));
    EXPECT_EQ(value("XMOD", 0, 8), Le(~0ull, 8));
}

}  // namespace
