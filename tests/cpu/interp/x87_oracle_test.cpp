// The x87 instructions against the host's own x87 unit: every group runs
// on the interpreter and, written as its mnemonic, on the host from the
// same starting image, over one table of edge values (signed zeros,
// denormals and pseudo-denormals, infinities, quiet and signalling NaNs
// with payloads, the unsupported formats, extreme finites, integer and BCD
// range edges), in every rounding mode and precision, with stacks that
// alias ST(i) and ST(0), overflow and underflow. Compared: the results,
// the status word with C0-C3 and the sticky flags, the tag word, memory
// results and RFLAGS for FCOMI, FUCOMI and FCMOVcc.
#include <string>

#include "x87_fixture.h"

namespace {

using namespace x87test;

// Each entry holds the 64-bit significand first, then the sign and the 15-bit exponent biased by
// 0x3FFF. For -1.5, 0xBFFF is a set sign with exponent 0, and 0xC000000000000000 is a significand
// of 1.5. The entry above 10^18 has exponent 0x403A, which makes its value the significand divided
// by 16: 10^18 + 4095.9375. Positions matter as well as values: Windows walks the table by index,
// and the FLDCW test picks entries 2 and 5.
constexpr Ext kEdges[] = {
    {0, 0x0000},                   // +0
    {0, 0x8000},                   // -0
    {0x8000000000000000, 0x3FFF},  // 1
    {0xC000000000000000, 0xBFFF},  // -1.5
    {0xC000000000000000, 0x4000},  // 3
    {0xA000000000000000, 0x4000},  // 2.5: a tie for the integer stores
    {0xA000000000000000, 0xC000},  // -2.5
    {0xC90FDAA22168C235, 0x4000},  // pi
    {0x8000000000000000, 0x403E},  // 2^63
    {0xFFFFFFFFFFFFFFFF, 0x403D},  // 2^63 - 1
    {0x8000000000000000, 0xC03E},  // -2^63
    {0xFFFF000000000000, 0x400E},  // 65535
    {0x8000000000000000, 0x401E},  // 2^31
    {0xDE0B6B3A7640FFFF, 0x403A},  // just above 10^18 (the BCD range)
    {0xFFFFFFFFFFFFFFFF, 0x7FFE},  // largest finite
    {0x8000000000000000, 0x0001},  // smallest normal
    {0x0000000000000001, 0x0000},  // smallest denormal
    {0x4000000000000000, 0x8000},  // negative denormal
    {0x8000000000000001, 0x0000},  // pseudo-denormal
    {0x8000000000000000, 0x7FFF},  // +infinity
    {0x8000000000000000, 0xFFFF},  // -infinity
    {0xC000000000001234, 0x7FFF},  // quiet NaN with a payload
    {0xA000000000005678, 0xFFFF},  // signalling NaN with a payload
    {0xC000000000000000, 0xFFFF},  // the indefinite
    {0x4000000000000000, 0x7FFF},  // pseudo-NaN (integer bit clear)
    {0x0000000000000000, 0x7FFF},  // pseudo-infinity
    {0x4000000000000000, 0x3FFF},  // unnormal
    {0x8000000000000000, 0x403F},  // 2^64: beyond the trigonometric range
};
// Taken from the table itself, so a new entry reaches Pairs and Windows without further edits.
// Pairs grows with the square: 28 entries give 784 stacks, each run under 16 control words.
constexpr u32 kEdgeCount = sizeof(kEdges) / sizeof(kEdges[0]);

// Precision control (bits 8-9, 01 the reserved value included) and
// rounding control (bits 10-11), every exception masked.
std::vector<u16> ControlWords() {
    // Four rounding modes times four precisions give 16 words, 0x003F to 0x0F3F; rounding 1 with
    // precision 2 is 0x3F | 0x200 | 0x400 = 0x063F. The low six bits are the exception masks. With
    // one of them clear, the host could fault on an exception instead of producing the masked
    // default result that is compared.
    std::vector<u16> words;
    for (u16 rc = 0; rc < 4; ++rc) {
        for (u16 pc = 0; pc < 4; ++pc) words.push_back(static_cast<u16>(0x3F | pc << 8 | rc << 10));
    }
    return words;
}

// Starting stacks: every pair of edge values at depth 2, every window of
// eight at depth 8 (so ST(i) and ST(0) alias), and the empty stack.
std::vector<std::vector<Ext>> Pairs() {
    // The pairs are ordered and include a value with itself, so subtraction, division and the
    // compares see both operand orders as well as equal operands.
    std::vector<std::vector<Ext>> stacks;
    for (u32 a = 0; a < kEdgeCount; ++a) {
        for (u32 b = 0; b < kEdgeCount; ++b) stacks.push_back({kEdges[a], kEdges[b]});
    }
    return stacks;
}
std::vector<std::vector<Ext>> Windows() {
    // The nested braces make a list of one element, the empty stack. It is what brings stack
    // underflow into the tests that use Windows, so the list must not start out empty.
    std::vector<std::vector<Ext>> stacks = {{}};
    for (u32 s = 0; s < kEdgeCount; ++s) {
        std::vector<Ext> w;
        // A step of 3 puts unlike kinds of value next to each other: window 0 takes entries 0, 3,
        // 6 up to 21, and window 27 wraps round to 27, 2, 5 up to 20. As 21 is less than the 28
        // entries, no entry repeats within a window, so an access to the wrong ST(i) finds a
        // different bit pattern.
        for (u32 k = 0; k < 8; ++k) w.push_back(kEdges[(s + 3 * k) % kEdgeCount]);
        stacks.push_back(w);
    }
    return stacks;
}

// Mnemonics with the register number in them, i = 0..7.
#define X87_HOST_I(before, after)                                                                          \
    {                                                                                                      \
        X87_HOST(before "0" after), X87_HOST(before "1" after), X87_HOST(before "2" after),                \
            X87_HOST(before "3" after), X87_HOST(before "4" after), X87_HOST(before "5" after),            \
            X87_HOST(before "6" after), X87_HOST(before "7" after)                                         \
    }

// One register instruction described twice, as bytes for the interpreter and as mnemonics for the
// host. Both descriptions must name the same operation and the same destination, or a correct
// interpreter would be reported as wrong.
struct RegisterCase {
    const char* name;
    u8 escape, modrm;  // modrm of ST(0); +i for ST(i)
    // The register number is part of the instruction's encoding, so it cannot be passed at run
    // time; X87_HOST_I pastes the digits 0 to 7 into the mnemonic to get eight separate
    // operations. Element i belongs to modrm + i: for FADD ST,ST(i), host[3] goes with the bytes
    // D8 C3.
    std::array<HostOp, 8> host;
    // True selects Pairs, run with ST(1) only; false selects Windows, run with all eight register
    // numbers.
    bool pairs;  // arithmetic: every pair in every mode
};

// The tests hand their tables to RunRegisterCase, or to RunMemoryCase in the derived class, which
// loop over control words and stacks and pass each combination to Compare. Compare does the work
// on both sides and reports; the loops only choose inputs. GoogleTest builds a new fixture object
// for each test, so the fields below never carry over from one test to another.
class X87OracleTest : public X87Test {
protected:
    // Runs code (with ST(i) given by i) from image on both sides.
    void Compare(const Bytes& code, const Image& image, HostOp op, u64 flagsIn, const std::string& what) {
        // Both sides start from this same image: it is loaded into the guest here and passed to
        // HostRun further down. Nothing may alter the guest's x87 state between this call and the
        // instruction.
        SetImage(image);
        // OF, SF and AF set, to see them kept or cleared.
        X86Rflags = (X86Rflags & ~0xFFFull) | 0x892 | flagsIn;
        const u64 before = X86Rflags;
        // Most loops repeat one instruction over many images, so the bytes are written only when
        // they change. Anything else that overwrites the code at kCode has to clear loaded too, or
        // the next Compare with equal bytes would run whatever was put there.
        if (code != loaded) {
            machine->Load(kCode, code);
            loaded = code;
        }
        // Executing an instruction moves the instruction pointer and may leave an exception
        // pending. Both are put back each time, so that the Pending() check below speaks of this
        // instruction alone.
        X86Rip = kCode;
        X86ResetPendingExceptions();
        X86InstructionAborted = 0;
        CpuCycleBudget = 1000;
        X86InterpretInstruction();
        const Image guest = GuestImage();
        u8 buffer[16];
        std::memcpy(buffer, machine->Ram() + kData, 16);
        u64 flags = flagsIn;
        // flags goes in as the condition that FCMOVcc tests and comes back as what the host
        // instruction left, which matters for the FCOMI family. The memory mnemonics address their
        // operand through [rax], for which buffer is supplied.
        const Image host = HostRun(image, op, buffer, &flags);
        // The image has the 32-bit FNSAVE layout: control, status and tag words at offsets 0, 4
        // and 8, each with an unused upper half, then the instruction and operand pointers up to
        // offset 27, then the registers from 28. The pointers are left out because guest and host
        // execute at different addresses, and the upper halves because they carry no state.
        const bool sameImage = GetLe(&guest[0], 2) == GetLe(&host[0], 2) && GetLe(&guest[4], 2) == GetLe(&host[4], 2) &&
                               GetLe(&guest[8], 2) == GetLe(&host[8], 2) &&
                               std::equal(guest.begin() + 28, guest.end(), host.begin() + 28);
        const bool sameMemory = std::memcmp(buffer, machine->Ram() + kData, 16) == 0;
        // An x87 instruction normally leaves RFLAGS alone, so the whole register must equal its
        // value from before the run. With checkFlags the low byte is rebuilt from the host's ZF,
        // PF and CF (mask 0x45) plus bit 1, which requires SF and AF to be zero, while OF stays as
        // it was set. An equal compare thus turns 0x892 into 0x842.
        u64 expectedFlags = before;
        if (checkFlags) expectedFlags = (before & ~0xFFull) | (flags & 0x45) | 2;
        const bool ok = sameImage && sameMemory && Pending() == -1 && X86Rflags == expectedFlags;
        // The counter moves only on a mismatch, and from the sixth one on the case runs silently:
        // the test has failed already, and one broken instruction could otherwise print thousands
        // of reports.
        if (!ok && ++failures <= 5) {
            ADD_FAILURE() << what << ": image " << sameImage << " memory " << sameMemory << " pending " << Pending()
                          << " flags " << std::hex << X86Rflags << " expected " << expectedFlags;
            // The report above only says which group differs; this call compares the two images
            // again to show where.
            ExpectSameState(guest, host);
        }
    }

    // Runs one table row over its control words, stacks and registers. A pairs row makes 16 x 784
    // = 12544 comparisons with ST(1); a windows row makes 16 x 29 x 8 = 3712.
    void RunRegisterCase(const RegisterCase& c) {
        SCOPED_TRACE(c.name);
        failures = 0;
        for (u16 cw : ControlWords()) {
            // The list is a temporary, but the range-for keeps it alive until the loop ends, so
            // the reference to each stack stays valid.
            for (const auto& stack : c.pairs ? Pairs() : Windows()) {
                for (u32 i = 0; i < 8; ++i) {
                    // A stack of depth 2 fills only ST(0) and ST(1), so ST(1) is the one register
                    // that gives two independent operands. Aliasing and empty registers are left
                    // to the Windows rows.
                    if (c.pairs && i != 1 && stack.size() == 2) continue;
                    Compare({c.escape, static_cast<u8>(c.modrm + i)}, MakeImage(cw, stack), c.host[i], 0,
                            std::string(c.name) + " ST(" + std::to_string(i) + ") cw " + std::to_string(cw));
                }
            }
        }
    }

    // Mismatches in the current table row. The run functions reset it, so each row has its own
    // allowance of five reports.
    int failures = 0;
    // Set by a test whose instructions write RFLAGS. While it is false, Compare treats any change
    // to RFLAGS as a failure.
    bool checkFlags = false;
    // The bytes that Compare last wrote to kCode; empty at first, so the first call always loads.
    Bytes loaded;
};

// Subtraction and division swap encodings when the destination is ST(i): E0 is FSUB under D8 but
// FSUBR under DC and DE, and E8, F0 and F8 swap in the same way. The rows follow this, so they
// must not be "straightened" to match the D8 group.
TEST_F(X87OracleTest, ArithmeticOnRegistersIsTheHostsInEveryModeOverEveryPair) {
    const RegisterCase cases[] = {
        {"FADD ST,ST(i)", 0xD8, 0xC0, X87_HOST_I("fadd st, st(", ")"), true},
        {"FMUL ST,ST(i)", 0xD8, 0xC8, X87_HOST_I("fmul st, st(", ")"), true},
        {"FSUB ST,ST(i)", 0xD8, 0xE0, X87_HOST_I("fsub st, st(", ")"), true},
        {"FSUBR ST,ST(i)", 0xD8, 0xE8, X87_HOST_I("fsubr st, st(", ")"), true},
        {"FDIV ST,ST(i)", 0xD8, 0xF0, X87_HOST_I("fdiv st, st(", ")"), true},
        {"FDIVR ST,ST(i)", 0xD8, 0xF8, X87_HOST_I("fdivr st, st(", ")"), true},
        {"FADD ST(i),ST", 0xDC, 0xC0, X87_HOST_I("fadd st(", "), st"), true},
        {"FMUL ST(i),ST", 0xDC, 0xC8, X87_HOST_I("fmul st(", "), st"), true},
        {"FSUBR ST(i),ST", 0xDC, 0xE0, X87_HOST_I("fsubr st(", "), st"), true},
        {"FSUB ST(i),ST", 0xDC, 0xE8, X87_HOST_I("fsub st(", "), st"), true},
        {"FDIVR ST(i),ST", 0xDC, 0xF0, X87_HOST_I("fdivr st(", "), st"), true},
        {"FDIV ST(i),ST", 0xDC, 0xF8, X87_HOST_I("fdiv st(", "), st"), true},
        {"FADDP", 0xDE, 0xC0, X87_HOST_I("faddp st(", "), st"), true},
        {"FMULP", 0xDE, 0xC8, X87_HOST_I("fmulp st(", "), st"), true},
        {"FSUBRP", 0xDE, 0xE0, X87_HOST_I("fsubrp st(", "), st"), true},
        {"FSUBP", 0xDE, 0xE8, X87_HOST_I("fsubp st(", "), st"), true},
        {"FDIVRP", 0xDE, 0xF0, X87_HOST_I("fdivrp st(", "), st"), true},
        {"FDIVP", 0xDE, 0xF8, X87_HOST_I("fdivp st(", "), st"), true},
    };
    for (const RegisterCase& c : cases) RunRegisterCase(c);
}

// The compares need every pair of values, while the moves and aliasing rows need depth and every
// register number. With i = 0 the source and destination are the same register, and for FDIVRP the
// result is even popped at once. FLD onto a full window gives stack overflow, and the empty stack
// gives underflow.
TEST_F(X87OracleTest, RegisterMovesComparesAndAliasingAreTheHosts) {
    const RegisterCase cases[] = {
        {"FCOM", 0xD8, 0xD0, X87_HOST_I("fcom st(", ")"), true},
        {"FCOMP", 0xD8, 0xD8, X87_HOST_I("fcomp st(", ")"), true},
        {"FUCOM", 0xDD, 0xE0, X87_HOST_I("fucom st(", ")"), true},
        {"FUCOMP", 0xDD, 0xE8, X87_HOST_I("fucomp st(", ")"), true},
        {"FLD ST(i)", 0xD9, 0xC0, X87_HOST_I("fld st(", ")"), false},
        {"FXCH", 0xD9, 0xC8, X87_HOST_I("fxch st(", ")"), false},
        {"FFREE", 0xDD, 0xC0, X87_HOST_I("ffree st(", ")"), false},
        {"FST ST(i)", 0xDD, 0xD0, X87_HOST_I("fst st(", ")"), false},
        {"FSTP ST(i)", 0xDD, 0xD8, X87_HOST_I("fstp st(", ")"), false},
        {"FADD aliasing", 0xD8, 0xC0, X87_HOST_I("fadd st, st(", ")"), false},
        {"FDIVRP aliasing", 0xDE, 0xF0, X87_HOST_I("fdivrp st(", "), st"), false},
        {"FSUB ST(i),ST aliasing", 0xDC, 0xE8, X87_HOST_I("fsub st(", "), st"), false},
    };
    for (const RegisterCase& c : cases) RunRegisterCase(c);
}

TEST_F(X87OracleTest, FcomiFamilySetsZfPfCfClearsSfAfAndKeepsOverflow) {
    // Must be set before the first row runs; otherwise Compare would expect RFLAGS unchanged and
    // reject every result that alters it.
    checkFlags = true;
    const RegisterCase cases[] = {
        {"FCOMI", 0xDB, 0xF0, X87_HOST_I("fcomi st, st(", ")"), true},
        {"FUCOMI", 0xDB, 0xE8, X87_HOST_I("fucomi st, st(", ")"), true},
        {"FCOMIP", 0xDF, 0xF0, X87_HOST_I("fcomip st, st(", ")"), true},
        {"FUCOMIP", 0xDF, 0xE8, X87_HOST_I("fucomip st, st(", ")"), true},
    };
    for (const RegisterCase& c : cases) RunRegisterCase(c);
}

// checkFlags stays false here, so Compare itself verifies that the move leaves RFLAGS as it found
// it. One control word is enough, because FCMOVcc copies a register without rounding.
TEST_F(X87OracleTest, FcmovMovesOnTheGuestsFlagsAndLeavesThem) {
    struct FcmovCase {
        const char* name;
        u8 escape, modrm;
        std::array<HostOp, 8> host;
    };
    const FcmovCase cases[] = {
        {"FCMOVB", 0xDA, 0xC0, X87_HOST_I("fcmovb st, st(", ")")},
        {"FCMOVE", 0xDA, 0xC8, X87_HOST_I("fcmove st, st(", ")")},
        {"FCMOVBE", 0xDA, 0xD0, X87_HOST_I("fcmovbe st, st(", ")")},
        {"FCMOVU", 0xDA, 0xD8, X87_HOST_I("fcmovu st, st(", ")")},
        {"FCMOVNB", 0xDB, 0xC0, X87_HOST_I("fcmovnb st, st(", ")")},
        {"FCMOVNE", 0xDB, 0xC8, X87_HOST_I("fcmovne st, st(", ")")},
        {"FCMOVNBE", 0xDB, 0xD0, X87_HOST_I("fcmovnbe st, st(", ")")},
        {"FCMOVNU", 0xDB, 0xD8, X87_HOST_I("fcmovnu st, st(", ")")},
    };
    for (const FcmovCase& c : cases) {
        SCOPED_TRACE(c.name);
        failures = 0;
        // No flag, CF, PF, ZF, CF with ZF, and all three as after an unordered compare. Each of
        // the four conditions and its negation is therefore met by some values and missed by
        // others; FCMOVBE, for instance, moves on 0x01, 0x40, 0x41 and 0x45.
        for (u64 flags : {0x00ull, 0x01ull, 0x04ull, 0x40ull, 0x41ull, 0x45ull}) {
            for (const auto& stack : Windows()) {
                for (u32 i = 0; i < 8; ++i)
                    Compare({c.escape, static_cast<u8>(c.modrm + i)}, MakeImage(0x037F, stack), c.host[i], flags,
                            std::string(c.name) + " flags " + std::to_string(flags));
            }
        }
    }
}

// Results must match to the last bit, the transcendental functions included. Processors may differ
// in those last bits, so the expected values come from the machine running the test and not from a
// stored table.
TEST_F(X87OracleTest, OneByteFunctionsAndConstantsAreBitEqualToTheHost) {
    struct SingleCase {
        const char* name;
        u8 escape, modrm;
        HostOp host;
    };
    const SingleCase cases[] = {
        {"FNOP", 0xD9, 0xD0, X87_HOST("fnop")},       {"FCHS", 0xD9, 0xE0, X87_HOST("fchs")},
        {"FABS", 0xD9, 0xE1, X87_HOST("fabs")},       {"FTST", 0xD9, 0xE4, X87_HOST("ftst")},
        {"FXAM", 0xD9, 0xE5, X87_HOST("fxam")},       {"FLD1", 0xD9, 0xE8, X87_HOST("fld1")},
        {"FLDL2T", 0xD9, 0xE9, X87_HOST("fldl2t")},   {"FLDL2E", 0xD9, 0xEA, X87_HOST("fldl2e")},
        {"FLDPI", 0xD9, 0xEB, X87_HOST("fldpi")},     {"FLDLG2", 0xD9, 0xEC, X87_HOST("fldlg2")},
        {"FLDLN2", 0xD9, 0xED, X87_HOST("fldln2")},   {"FLDZ", 0xD9, 0xEE, X87_HOST("fldz")},
        {"F2XM1", 0xD9, 0xF0, X87_HOST("f2xm1")},     {"FYL2X", 0xD9, 0xF1, X87_HOST("fyl2x")},
        {"FPTAN", 0xD9, 0xF2, X87_HOST("fptan")},     {"FPATAN", 0xD9, 0xF3, X87_HOST("fpatan")},
        {"FXTRACT", 0xD9, 0xF4, X87_HOST("fxtract")}, {"FPREM1", 0xD9, 0xF5, X87_HOST("fprem1")},
        {"FDECSTP", 0xD9, 0xF6, X87_HOST("fdecstp")}, {"FINCSTP", 0xD9, 0xF7, X87_HOST("fincstp")},
        {"FPREM", 0xD9, 0xF8, X87_HOST("fprem")},     {"FYL2XP1", 0xD9, 0xF9, X87_HOST("fyl2xp1")},
        {"FSQRT", 0xD9, 0xFA, X87_HOST("fsqrt")},     {"FSINCOS", 0xD9, 0xFB, X87_HOST("fsincos")},
        {"FRNDINT", 0xD9, 0xFC, X87_HOST("frndint")}, {"FSCALE", 0xD9, 0xFD, X87_HOST("fscale")},
        {"FSIN", 0xD9, 0xFE, X87_HOST("fsin")},       {"FCOS", 0xD9, 0xFF, X87_HOST("fcos")},
        {"FUCOMPP", 0xDA, 0xE9, X87_HOST("fucompp")}, {"FCOMPP", 0xDE, 0xD9, X87_HOST("fcompp")},
        {"FNCLEX", 0xDB, 0xE2, X87_HOST("fnclex")},
    };
    for (const SingleCase& c : cases) {
        SCOPED_TRACE(c.name);
        failures = 0;
        for (u16 cw : ControlWords()) {
            // Pairs crosses both operands of functions such as FYL2X, FPATAN, FPREM and FSCALE,
            // which read ST(0) and ST(1). Windows then adds the full stack, where FLD1 or FPTAN
            // overflow, and the empty one, where the operands are missing.
            for (const auto& stack : Pairs())
                Compare({c.escape, c.modrm}, MakeImage(cw, stack, 0x003F), c.host, 0, c.name);
            for (const auto& stack : Windows()) Compare({c.escape, c.modrm}, MakeImage(cw, stack), c.host, 0, c.name);
        }
    }
}

// Works without Compare, which looks at no general register and so could not see what happens to
// RAX.
TEST_F(X87OracleTest, FnstswAxLeavesTheRestOfRaxAndFninitGivesTheInitialState) {
    for (const auto& stack : Windows()) {
        const Image image = MakeImage(0x0F7F, stack, 0x4721);
        SetImage(image);
        // The set bit 32 must survive and the 0x1234 in AX must be replaced. A write of all 32 or
        // 64 bits would clear something above AX only if such a bit is set beforehand.
        X86Gpr[kRegRax] = 0x100001234ull;
        Interpret({0xDF, 0xE0});
        u8 buffer[16] = {};
        // The host uses the memory form, which stores the same status word into buffer, so no host
        // register has to be captured.
        const Image host = HostRun(image, X87_HOST("fnstsw word ptr [rax]"), buffer);
        EXPECT_EQ(X86Gpr[kRegRax], 0x100000000ull | GetLe(buffer, 2));
        ExpectSameState(GuestImage(), host);

        // FNINIT gets the starting image anew, so that its result is compared from the same state
        // that HostRun receives.
        SetImage(image);
        Interpret({0xDB, 0xE3});
        ExpectSameState(GuestImage(), HostRun(image, X87_HOST("fninit"), buffer));
    }
}

// ---- memory operands

struct MemoryValue {
    u64 low;
    u16 high;  // bytes 8-9 of the 80-bit formats
};

// Zeros, 1, 2.5, the largest finite value, two denormals, both infinities, then a quiet NaN with a
// payload, a signalling NaN and the indefinite. kReal64 keeps the same order, so a value index in
// a failure message means the same kind of value in both.
constexpr MemoryValue kReal32[] = {{0x00000000, 0}, {0x80000000, 0}, {0x3F800000, 0}, {0x40200000, 0},
                                   {0x7F7FFFFF, 0}, {0x00000001, 0}, {0x80400000, 0}, {0x7F800000, 0},
                                   {0xFF800000, 0}, {0x7FC01234, 0}, {0x7F800001, 0}, {0xFFC00000, 0}};
constexpr MemoryValue kReal64[] = {
    {0x0000000000000000, 0}, {0x8000000000000000, 0}, {0x3FF0000000000000, 0}, {0x4004000000000000, 0},
    {0x7FEFFFFFFFFFFFFF, 0}, {0x0000000000000001, 0}, {0x8008000000000000, 0}, {0x7FF0000000000000, 0},
    {0xFFF0000000000000, 0}, {0x7FF8000000001234, 0}, {0x7FF0000000000001, 0}, {0xFFF8000000000000, 0}};
// The integers are bit patterns of their own width: 0xFFFF is -1 and 0x8000 is -32768, so an
// operand that is not sign-extended shows up.
constexpr MemoryValue kInt16[] = {{0, 0}, {1, 0}, {0xFFFF, 0}, {0x7FFF, 0}, {0x8000, 0}, {3, 0}};
constexpr MemoryValue kInt32[] = {{0, 0}, {1, 0}, {0xFFFFFFFF, 0}, {0x7FFFFFFF, 0}, {0x80000000, 0}, {12345, 0}};
// The last value is 2^53 + 1, which a 64-bit real cannot hold; a load that passed through a double
// would lose its lowest bit.
constexpr MemoryValue kInt64[] = {{0, 0},
                                  {0xFFFFFFFFFFFFFFFD, 0},
                                  {0x7FFFFFFFFFFFFFFF, 0},
                                  {0x8000000000000000, 0},
                                  {0x0020000000000001, 0}};
// An 80-bit load copies the bits without conversion, so the signalling NaN must arrive still
// signalling, unlike one loaded from a 32-bit or 64-bit operand. The pseudo-NaN, pseudo-denormal
// and unnormal must also keep their patterns.
constexpr MemoryValue kReal80[] = {{0x8000000000000000, 0x3FFF}, {0xC000000000005678, 0xFFFF},
                                   {0xA000000000001234, 0x7FFF}, {0x4000000000000000, 0x7FFF},
                                   {0x8000000000000001, 0x0000}, {0x4000000000000000, 0x3FFF}};
// Packed BCD: 18 digits, the sign in bit 79; an invalid digit; the BCD
// indefinite.
constexpr MemoryValue kBcd[] = {{0x0000000000000000, 0x0000}, {0x0000000000000000, 0x8000},
                                {0x3456789012345678, 0x0012}, {0x9999999999999999, 0x8099},
                                {0x00000000000000A1, 0x0000}, {0xC000000000000000, 0xFFFF}};

// One memory instruction; reg is the opcode extension that goes into the modrm byte. Stores have
// no input value: they pass a null table with count 0, and bytes is then not read.
struct MemoryCase {
    const char* name;
    u8 escape, reg;
    u32 bytes;  // operand width
    const MemoryValue* values;
    u32 count;
    HostOp host;
};

// Expands to two initialisers, the values pointer and the count. It needs the array itself, since
// sizeof on a pointer would give a wrong count.
#define VALUES(table) table, sizeof(table) / sizeof(table[0])

class X87MemoryOracleTest : public X87OracleTest {
protected:
    void RunMemoryCase(const MemoryCase& c, const std::vector<u16>& controls) {
        SCOPED_TRACE(c.name);
        failures = 0;
        // Two bytes without a displacement, so the modrm byte has to reach kData through registers
        // alone. It is built on each call, after any Enter by the test.
        const Bytes code = {c.escape, MemoryModrm(c.reg)};
        for (u16 cw : controls) {
            for (const auto& stack : Windows()) {
                // A store has count 0 but must still run once per stack, hence the minimum of one
                // pass.
                for (u32 v = 0; v < std::max(c.count, 1u); ++v) {
                    // Loads read the value; stores overwrite a pattern.
                    std::memset(machine->Ram() + kData, 0xCC, 16);
                    if (c.count) {
                        // PutLe gets at most eight bytes from low. A ten-byte operand such as the
                        // one for FBLD takes its last two from high, written at offset 8.
                        PutLe(machine->Ram() + kData, c.values[v].low, std::min(c.bytes, 8u));
                        if (c.bytes == 10) PutLe(machine->Ram() + kData + 8, c.values[v].high, 2);
                    }
                    Compare(code, MakeImage(cw, stack), c.host, 0, std::string(c.name) + " value " + std::to_string(v));
                }
            }
        }
    }
};

// The escape byte selects the operand type (D8 real 32, DC real 64, DA integer 32, DE integer 16)
// and reg the operation, in the same order for all four. The destination is always ST(0), so the
// swap seen in the ST(i) forms does not occur here.
TEST_F(X87MemoryOracleTest, ArithmeticWithMemoryOperandsIsTheHosts) {
    const MemoryCase cases[] = {
        {"FADD m32", 0xD8, 0, 4, VALUES(kReal32), X87_HOST("fadd dword ptr [rax]")},
        {"FMUL m32", 0xD8, 1, 4, VALUES(kReal32), X87_HOST("fmul dword ptr [rax]")},
        {"FCOM m32", 0xD8, 2, 4, VALUES(kReal32), X87_HOST("fcom dword ptr [rax]")},
        {"FCOMP m32", 0xD8, 3, 4, VALUES(kReal32), X87_HOST("fcomp dword ptr [rax]")},
        {"FSUB m32", 0xD8, 4, 4, VALUES(kReal32), X87_HOST("fsub dword ptr [rax]")},
        {"FSUBR m32", 0xD8, 5, 4, VALUES(kReal32), X87_HOST("fsubr dword ptr [rax]")},
        {"FDIV m32", 0xD8, 6, 4, VALUES(kReal32), X87_HOST("fdiv dword ptr [rax]")},
        {"FDIVR m32", 0xD8, 7, 4, VALUES(kReal32), X87_HOST("fdivr dword ptr [rax]")},
        {"FADD m64", 0xDC, 0, 8, VALUES(kReal64), X87_HOST("fadd qword ptr [rax]")},
        {"FMUL m64", 0xDC, 1, 8, VALUES(kReal64), X87_HOST("fmul qword ptr [rax]")},
        {"FCOM m64", 0xDC, 2, 8, VALUES(kReal64), X87_HOST("fcom qword ptr [rax]")},
        {"FCOMP m64", 0xDC, 3, 8, VALUES(kReal64), X87_HOST("fcomp qword ptr [rax]")},
        {"FSUB m64", 0xDC, 4, 8, VALUES(kReal64), X87_HOST("fsub qword ptr [rax]")},
        {"FSUBR m64", 0xDC, 5, 8, VALUES(kReal64), X87_HOST("fsubr qword ptr [rax]")},
        {"FDIV m64", 0xDC, 6, 8, VALUES(kReal64), X87_HOST("fdiv qword ptr [rax]")},
        {"FDIVR m64", 0xDC, 7, 8, VALUES(kReal64), X87_HOST("fdivr qword ptr [rax]")},
        {"FIADD m32", 0xDA, 0, 4, VALUES(kInt32), X87_HOST("fiadd dword ptr [rax]")},
        {"FIMUL m32", 0xDA, 1, 4, VALUES(kInt32), X87_HOST("fimul dword ptr [rax]")},
        {"FICOM m32", 0xDA, 2, 4, VALUES(kInt32), X87_HOST("ficom dword ptr [rax]")},
        {"FICOMP m32", 0xDA, 3, 4, VALUES(kInt32), X87_HOST("ficomp dword ptr [rax]")},
        {"FISUB m32", 0xDA, 4, 4, VALUES(kInt32), X87_HOST("fisub dword ptr [rax]")},
        {"FISUBR m32", 0xDA, 5, 4, VALUES(kInt32), X87_HOST("fisubr dword ptr [rax]")},
        {"FIDIV m32", 0xDA, 6, 4, VALUES(kInt32), X87_HOST("fidiv dword ptr [rax]")},
        {"FIDIVR m32", 0xDA, 7, 4, VALUES(kInt32), X87_HOST("fidivr dword ptr [rax]")},
        {"FIADD m16", 0xDE, 0, 2, VALUES(kInt16), X87_HOST("fiadd word ptr [rax]")},
        {"FIMUL m16", 0xDE, 1, 2, VALUES(kInt16), X87_HOST("fimul word ptr [rax]")},
        {"FICOM m16", 0xDE, 2, 2, VALUES(kInt16), X87_HOST("ficom word ptr [rax]")},
        {"FICOMP m16", 0xDE, 3, 2, VALUES(kInt16), X87_HOST("ficomp word ptr [rax]")},
        {"FISUB m16", 0xDE, 4, 2, VALUES(kInt16), X87_HOST("fisub word ptr [rax]")},
        {"FISUBR m16", 0xDE, 5, 2, VALUES(kInt16), X87_HOST("fisubr word ptr [rax]")},
        {"FIDIV m16", 0xDE, 6, 2, VALUES(kInt16), X87_HOST("fidiv word ptr [rax]")},
        {"FIDIVR m16", 0xDE, 7, 2, VALUES(kInt16), X87_HOST("fidivr word ptr [rax]")},
    };
    for (const MemoryCase& c : cases) RunMemoryCase(c, ControlWords());
}

// Here the empty stack is the plain successful case, and the full windows are the ones that
// overflow. For the invalid BCD digit, the host's own answer is what is expected.
TEST_F(X87MemoryOracleTest, LoadsConvertEveryFormatAsTheHostDoes) {
    const MemoryCase cases[] = {
        {"FLD m32", 0xD9, 0, 4, VALUES(kReal32), X87_HOST("fld dword ptr [rax]")},
        {"FLD m64", 0xDD, 0, 8, VALUES(kReal64), X87_HOST("fld qword ptr [rax]")},
        {"FLD m80", 0xDB, 5, 10, VALUES(kReal80), X87_HOST("fld tbyte ptr [rax]")},
        {"FILD m16", 0xDF, 0, 2, VALUES(kInt16), X87_HOST("fild word ptr [rax]")},
        {"FILD m32", 0xDB, 0, 4, VALUES(kInt32), X87_HOST("fild dword ptr [rax]")},
        {"FILD m64", 0xDF, 5, 8, VALUES(kInt64), X87_HOST("fild qword ptr [rax]")},
        {"FBLD", 0xDF, 4, 10, VALUES(kBcd), X87_HOST("fbld tbyte ptr [rax]")},
    };
    for (const MemoryCase& c : cases) RunMemoryCase(c, ControlWords());
}

TEST_F(X87MemoryOracleTest, StoresRoundAndConvertAsTheHostAndFisttpTruncates) {
    // FISTTP against the host's own FISTTP: truncation whatever the
    // rounding control, the integer indefinite for NaN and overflow.
    const MemoryCase cases[] = {
        {"FST m32", 0xD9, 2, 4, nullptr, 0, X87_HOST("fst dword ptr [rax]")},
        {"FSTP m32", 0xD9, 3, 4, nullptr, 0, X87_HOST("fstp dword ptr [rax]")},
        {"FST m64", 0xDD, 2, 8, nullptr, 0, X87_HOST("fst qword ptr [rax]")},
        {"FSTP m64", 0xDD, 3, 8, nullptr, 0, X87_HOST("fstp qword ptr [rax]")},
        {"FSTP m80", 0xDB, 7, 10, nullptr, 0, X87_HOST("fstp tbyte ptr [rax]")},
        {"FIST m16", 0xDF, 2, 2, nullptr, 0, X87_HOST("fist word ptr [rax]")},
        {"FISTP m16", 0xDF, 3, 2, nullptr, 0, X87_HOST("fistp word ptr [rax]")},
        {"FIST m32", 0xDB, 2, 4, nullptr, 0, X87_HOST("fist dword ptr [rax]")},
        {"FISTP m32", 0xDB, 3, 4, nullptr, 0, X87_HOST("fistp dword ptr [rax]")},
        {"FISTP m64", 0xDF, 7, 8, nullptr, 0, X87_HOST("fistp qword ptr [rax]")},
        {"FBSTP", 0xDF, 6, 10, nullptr, 0, X87_HOST("fbstp tbyte ptr [rax]")},
        {"FISTTP m16", 0xDF, 1, 2, nullptr, 0, X87_HOST("fisttp word ptr [rax]")},
        {"FISTTP m32", 0xDB, 1, 4, nullptr, 0, X87_HOST("fisttp dword ptr [rax]")},
        {"FISTTP m64", 0xDD, 1, 8, nullptr, 0, X87_HOST("fisttp qword ptr [rax]")},
        {"FNSTCW", 0xD9, 7, 2, nullptr, 0, X87_HOST("fnstcw word ptr [rax]")},
        {"FNSTSW m16", 0xDD, 7, 2, nullptr, 0, X87_HOST("fnstsw word ptr [rax]")},
    };
    for (const MemoryCase& c : cases) RunMemoryCase(c, ControlWords());
}

// Compare cannot be used, because it gives the host the same operand bytes as the guest, and here
// the two differ on purpose.
TEST_F(X87MemoryOracleTest, FldcwKeepsPrecisionAndRoundingWithEveryExceptionMasked) {
    // The host loads the same word with the masks forced, as the guest's
    // control word always has them; the guest's operand stays as it was.
    for (u16 word : {0x0000, 0x0272, 0xFFFF, 0x0C40, 0x1F00}) {
        for (u16 cw : ControlWords()) {
            PutLe(machine->Ram() + kData, word, 2);
            const Image image = MakeImage(cw, {kEdges[2], kEdges[5]});
            SetImage(image);
            Interpret({0xD9, MemoryModrm(5)});
            u8 buffer[16] = {};
            // For 0x0272 the host loads 0x027F: the precision and rounding fields are unchanged
            // and all six masks are set. The guest reads the plain 0x0272 and must end in the same
            // state.
            PutLe(buffer, word | 0x3F, 2);
            const Image host = HostRun(image, X87_HOST("fldcw word ptr [rax]"), buffer);
            ExpectSameState(GuestImage(), host);
            EXPECT_EQ(GetLe(machine->Ram() + kData, 2), word);
        }
    }
}

// A few rows stand for the operand widths, with loads and stores of ten bytes among them, since
// the arithmetic itself is covered above. The bytes remembered in loaded survive Enter; the last
// row differs from the first, so each mode begins by loading its code afresh.
TEST_F(X87MemoryOracleTest, MemoryFormsDecodeTheirOperandInEveryMode) {
    const MemoryCase cases[] = {
        {"FADD m64", 0xDC, 0, 8, VALUES(kReal64), X87_HOST("fadd qword ptr [rax]")},
        {"FLD m80", 0xDB, 5, 10, VALUES(kReal80), X87_HOST("fld tbyte ptr [rax]")},
        {"FISTP m16", 0xDF, 3, 2, nullptr, 0, X87_HOST("fistp word ptr [rax]")},
        {"FBSTP", 0xDF, 6, 10, nullptr, 0, X87_HOST("fbstp tbyte ptr [rax]")},
    };
    for (Mode mode : {Mode::Real, Mode::Protected16, Mode::Paged32, Mode::Long64}) {
        SCOPED_TRACE(guest::ModeName(mode));
        Enter(mode);
        // Nearest and truncating rounding, both at full precision.
        for (const MemoryCase& c : cases) RunMemoryCase(c, {0x037F, 0x0F7F});
    }
}

}  // namespace
