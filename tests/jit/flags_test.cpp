// The flag sequences of the one-byte translator run through the debug
// JitEnter on g_x86's cells: a host ALU operation followed by the flag
// write-back over liveness masks (none, OF alone, low flags only, mixed)
// and incoming flags, against the interpreter's shared arithmetic; the
// carry-in of ADC and SBB; the upper-half zeroing. And the look-ahead's
// walk over hand-built entries.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <vector>

#include "cpu/core/code_cache.h"
#include "cpu/core/state.h"
#include "cpu/interp/onebyte/alu.h"
#include "jit/cache/code_buffer.h"
#include "jit/cache/enter.h"
#include "jit/decode/translation_state.h"
#include "jit/emit/address.h"
#include "jit/onebyte/flags.h"

using namespace jit;

namespace {

// Cells name fields of the global g_x86 itself, so the emitted code changes the same memory the
// tests fill before a run and read after it.
const Cell kFlags = JIT_CELL(X86Rflags);
Cell Gpr(int n) { return CellOf(&g_x86.X86Gpr[n]); }

// Owns the code buffer and a byte copy of g_x86, taken in SetUp and put back in TearDown, so a
// test may overwrite guest registers and flags freely. Its members are public because the free
// function CheckWriteBack calls Run.
class FlagsTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(buffer_.Open(1 << 20));
        saved_.resize(sizeof(X86CpuState));
        std::memcpy(saved_.data(), &g_x86, sizeof(X86CpuState));
    }
    void TearDown() override { std::memcpy(static_cast<void*>(&g_x86), saved_.data(), sizeof(X86CpuState)); }

    // Emits what body asks for at next_, ends it with a return, and executes it once on the
    // current g_x86. Callers must set up guest registers and flags before the call and read the
    // results from g_x86 afterwards.
    template <typename F>
    void Run(F body) {
        Emitter e(buffer_, next_, buffer_.Size());
        body(e);
        // The code is entered by a call from JitEnterDebug, so it needs its own return; body must
        // not emit one.
        e.Ret();
        ASSERT_TRUE(e.Finish());
        ASSERT_FALSE(e.Failed());
        // Must come after the last byte is written and before the jump into it, so the processor
        // doesn't run stale instructions.
        CodeBuffer::Serialize();
        EXPECT_TRUE(JitEnterDebug(buffer_.ExecBase() + next_)) << "ABI broken";
        // Rounds the end up to the next 16-byte boundary: a position of 35 gives (35 + 15) & ~15 =
        // 48.
        next_ = (e.Position() + 15) & ~size_t{15};
        // Goes back to the start once fewer than 4096 bytes remain. Overwriting older sequences is
        // fine because each has returned before the next is emitted.
        if (next_ > buffer_.Size() - 4096) next_ = 0;
    }

    CodeBuffer buffer_;
    size_t next_ = 0;
    std::vector<u8> saved_;
};

// Turns the runtime op into the interpreter's compile-time Alu instantiation. On entry flags
// supplies the carry for Adc and Sbb, on return it holds the interpreter's flags; the result is
// what the destination should contain.
template <typename T>
u64 Reference(AluOp op, T d, T s, u16& flags) {
    using x86alu::Alu;
    using A = x86alu::AluOp;
    switch (op) {
    case AluOp::Add: return Alu<A::Add, T>(d, s, flags);
    case AluOp::Adc: return Alu<A::Adc, T>(d, s, flags);
    case AluOp::Sbb: return Alu<A::Sbb, T>(d, s, flags);
    case AluOp::Sub: return Alu<A::Sub, T>(d, s, flags);
    case AluOp::And: return Alu<A::And, T>(d, s, flags);
    case AluOp::Or: return Alu<A::Or, T>(d, s, flags);
    case AluOp::Xor: return Alu<A::Xor, T>(d, s, flags);
    // Compare sets flags but writes no destination, so the expected value is the untouched d.
    case AluOp::Cmp: Alu<A::Cmp, T>(d, s, flags); return d;
    }
    return 0;
}

// The host leaves AF undefined after these three operations, so CheckWriteBack passes AF
// separately to the write-back for them instead of relying on the host's bit.
bool Logic(AluOp op) { return op == AluOp::And || op == AluOp::Or || op == AluOp::Xor; }

// Runs one host operation with its write-back on guest register 0 (destination) and 1 (source),
// then compares flags, result and the bytes above the operand with the interpreter's arithmetic.
// what only labels a failure.
template <typename T>
void CheckWriteBack(FlagsTest& t, AluOp op, T d, T s, u16 live, u64 incoming, const char* what) {
    constexpr u8 w = sizeof(T);
    // The pattern fills the whole register before d is laid over its low w bytes, so a write wider
    // than the operand shows up in the bytes above.
    g_x86.X86Gpr[0] = 0xA5A5A5A5A5A5A5A5ull;
    std::memcpy(&g_x86.X86Gpr[0], &d, w);
    g_x86.X86Gpr[1] = s;
    g_x86.X86Rflags = incoming;
    t.Run([&](Emitter& e) {
        // Puts the guest's CF into the host's before the operation. The load that follows is a
        // MOV, which leaves the host flags alone, so the carry survives up to the ALU instruction.
        if (op == AluOp::Adc || op == AluOp::Sbb) JitEmitCarryIn(e, kFlags);
        e.Mov(Reg{reg::kRax, w}, Rm(Gpr(1)));
        // The destination is the guest cell in memory, so a dword operation leaves the upper four
        // bytes as they were, unlike a write to a 32-bit host register.
        e.Alu(op, Rm(Gpr(0)), Reg{reg::kRax, w});
        JitEmitFlagWriteBack(e, live, kFlags, Logic(op) ? kJitFlagAf : 0);
    });
    u16 ref = static_cast<u16>(incoming);
    const u64 value = Reference<T>(op, d, s, ref);
    const u64 m = live & kJitFlagsAll;
    // Live flags come from the interpreter, every other bit from the incoming value. Byte 7Fh + 1
    // with incoming 2 sets SF, AF and OF, but with live 0800h only OF may arrive: 0802h.
    const u64 expected = (incoming & ~m) | (ref & m);
    SCOPED_TRACE(what);
    EXPECT_EQ(g_x86.X86Rflags, expected) << std::hex << "op " << int(op) << " d " << u64(d) << " s " << u64(s)
                                         << " live " << live << " in " << incoming;
    T got;
    std::memcpy(&got, &g_x86.X86Gpr[0], w);
    EXPECT_EQ(static_cast<u64>(got), static_cast<T>(value));
    // A qword operand has no bytes above it, and shifting a u64 by 64 would be undefined.
    if (w < 8) {
        EXPECT_EQ(g_x86.X86Gpr[0] >> (8 * w), 0xA5A5A5A5A5A5A5A5ull >> (8 * w)) << "bytes above the operand";
    }
}

// Crosses every mask, incoming value and operation with eight operand pairs. The pair labels
// describe the addition or subtraction they were picked for, yet all eight operations run on them.
TEST_F(FlagsTest, WriteBackCasesCopyExactlyTheLiveFlags) {
    // D: none; C: OF alone; A: low flags only; B: low flags with OF.
    const u16 masks[] = {0x0000, 0x0800, 0x0001, 0x0044, 0x00D5, 0x0010, 0x0801, 0x0880, 0x08D5};
    // Other bits set or clear around the six (bit 1, TF, IF, DF, the upper
    // dword) must survive every case.
    const u64 incomings[] = {0x0000000000000002ull, 0xFFFFFFFF00007FD7ull, 0x0000000000000703ull};
    const AluOp ops[] = {AluOp::Add, AluOp::Adc, AluOp::Sub, AluOp::Sbb, AluOp::And, AluOp::Or, AluOp::Xor, AluOp::Cmp};
    for (u16 live : masks) {
        // Of the six arithmetic flags, the first value has none set, the second all and the third
        // CF alone. ADC and SBB thus see both carries, and a flag that isn't live is checked for
        // keeping a 0 as well as a 1.
        for (u64 in : incomings) {
            for (AluOp op : ops) {
                CheckWriteBack<u8>(*this, op, 0x7F, 0x01, live, in, "byte: carry into bit 7");
                CheckWriteBack<u8>(*this, op, 0xFF, 0x01, live, in, "byte: carry out of bit 7");
                CheckWriteBack<u8>(*this, op, 0x80, 0x01, live, in, "byte: borrow at bit 7");
                CheckWriteBack<u16>(*this, op, 0x7FFF, 0x0001, live, in, "word: carry into bit 15");
                // The sum is 10000h, so the word becomes 0 with CF, AF and ZF all set.
                CheckWriteBack<u16>(*this, op, 0x0F0F, 0xF0F1, live, in, "word: nibble carry");
                CheckWriteBack<u32>(*this, op, 0x80000000u, 0x80000000u, live, in, "dword: carry out of bit 31");
                CheckWriteBack<u32>(*this, op, 0x0000000Fu, 0x00000001u, live, in, "dword: AF");
                // With an incoming carry this is no longer zero for ADC, which gives 1, or for
                // SBB, which gives FFFFFFFFh.
                CheckWriteBack<u32>(*this, op, 0u, 0u, live, in, "dword: zero");
            }
        }
    }
}

TEST_F(FlagsTest, TheUpperHalfIsZeroedOnlyOnceLongModeWasEntered) {
    for (u8 entered : {0, 1}) {
        // Set before Run, so it is in place both while the sequence is emitted and while it
        // executes.
        g_x86.X86LongModeEntered = entered;
        g_x86.X86Gpr[2] = 0xDEADBEEF12345678ull;
        Run([&](Emitter& e) { JitEmitZeroUpperHalf(e, Gpr(2)); });
        EXPECT_EQ(g_x86.X86Gpr[2], entered ? 0x12345678ull : 0xDEADBEEF12345678ull);
    }
}

// ---- the look-ahead over hand-built entries

struct Insn {
    u8 length;
    // The rows below expect: 1 overwrites all six flags, 2 reads CF and then overwrites all, 3
    // overwrites all but CF, 5 overwrites CF and OF, 7 touches none, 4 overwrites all and ends the
    // walk, 0 and 6 end it with the remaining flags still live.
    u8 cls;  // 0-7
    bool faults = false;
};

// The faulting instructions by page offset, for the walk's probe.
struct Faults {
    std::vector<u32> at;
};
// Answers for the instruction starting exactly at offset; the order of the list doesn't matter,
// and the last argument is ignored.
bool ProbeFaults(const void* context, u32 offset, u32) {
    const auto* f = static_cast<const Faults*>(context);
    return std::find(f->at.begin(), f->at.end(), offset) != f->at.end();
}
const Faults kNone{};
const JitFaultProbe kNoFaults{&ProbeFaults, &kNone};

// Builds a page of total entries, one per byte, with the instructions laid end to end from offset
// 0. Each instruction must start below total. The links point into the vector's own storage, so
// the result may be moved but a copy would link to the old elements.
std::vector<CodeCacheEntry> Entries(const std::vector<Insn>& insns, u32 total) {
    std::vector<CodeCacheEntry> e(total);
    for (u32 k = 0; k < total; ++k) {
        e[k].Link = &e[k];
        e[k].Handler = JitStubTranslate;
        // Length 0 marks an offset where no instruction has run yet; the walk stops there. Only
        // instruction heads get a length below.
        e[k].Length = 0;
        e[k].Flags = static_cast<u16>(k & 0xFFF);
    }
    u32 at = 0;
    for (const Insn& i : insns) {
        e[at].Length = i.length;
        // Offset in the low 12 bits, class in the top three: class 7 at offset 2 gives E002h.
        e[at].Flags = static_cast<u16>((at & 0xFFF) | (i.cls << 13));
        at += i.length;
    }
    return e;
}

TEST_F(FlagsTest, TheLookAheadNarrowsByTheClassesOfTheFollowingInstructions) {
    // The current instruction is the first (2 bytes); the rest follow.
    const struct {
        const char* name;
        std::vector<Insn> insns;
        // The flags the current instruction sets, from which the walk removes those overwritten
        // before anything can read them.
        u16 written;
        u16 live;
        // Offset just behind the last instruction the answer relies on, or 0 if it relies on none.
        // In the row with class 2 then class 4 it is 4, not 7: class 2 has already settled CF, so
        // the walk needn't go further.
        u32 horizon;
    } rows[] = {
        {"class 1 overwrites all six", {{2, 1}, {2, 1}}, 0x08D5, 0x0000, 4},
        {"class 2 reads CF", {{2, 1}, {3, 2}, {2, 0}}, 0x08D5, 0x0001, 5},
        {"class 3 keeps CF, then class 1", {{2, 1}, {1, 3}, {2, 1}}, 0x08D5, 0x0000, 5},
        {"class 3 then a reader", {{2, 1}, {1, 3}, {2, 0}}, 0x08D5, 0x0001, 3},
        {"class 5 writes CF and OF", {{2, 1}, {2, 5}, {2, 0}}, 0x08D5, 0x00D4, 4},
        {"class 7 then a reader", {{2, 1}, {2, 7}, {2, 0}}, 0x08D5, 0x08D5, 4},
        {"class 0 stops at once", {{2, 1}, {2, 0}, {2, 1}}, 0x08D5, 0x08D5, 0},
        {"class 6 stops at once", {{2, 1}, {2, 6}, {2, 1}}, 0x08D5, 0x08D5, 0},
        {"class 4 overwrites, then stops", {{2, 1}, {2, 7}, {3, 4}, {2, 1}}, 0x08D4, 0x0000, 7},
        {"class 2 then class 4: CF stays", {{2, 1}, {2, 2}, {3, 4}, {2, 1}}, 0x0001, 0x0001, 4},
        {"INC's set with class 5", {{1, 3}, {2, 5}, {2, 0}}, 0x08D4, 0x00D4, 3},
        {"OF alone to class 5", {{2, 1}, {2, 5}}, 0x0800, 0x0000, 4},
        {"next not run yet (length 0)", {{2, 1}}, 0x08D5, 0x08D5, 0},
        {"one that may fault reads them all", {{2, 1}, {2, 7, true}, {2, 1}}, 0x08D5, 0x08D5, 0},
        {"a writer that may fault overwrites none", {{2, 1}, {3, 1, true}}, 0x08D5, 0x08D5, 0},
        {"a store that may fault overwrites none", {{2, 1}, {2, 3}, {3, 4, true}}, 0x08D5, 0x0001, 4},
        {"behind one that cannot", {{2, 1}, {2, 7}, {3, 1, true}}, 0x08D5, 0x08D5, 4},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::vector<CodeCacheEntry> e = Entries(r.insns, 256);
        Faults faults;
        u32 at = 0;
        for (const Insn& i : r.insns) {
            // An instruction that may fault counts as reading every flag still undecided, since
            // its exception would expose them. After a class 3 only CF is undecided, hence live
            // 0001h in the store row.
            if (i.faults) faults.at.push_back(at);
            at += i.length;
        }
        // No row expects 99, so a walk that leaves the horizon unwritten fails even where 0 is
        // expected.
        u32 horizon = 99;
        EXPECT_EQ(JitLiveFlagsAfter(e.data(), 0, r.insns[0].length, 256, r.written, &horizon,
                                    JitFaultProbe{&ProbeFaults, &faults}),
                  r.live);
        EXPECT_EQ(horizon, r.horizon);
    }
}

// LEA passes with a memory operand because it only computes the address, while DIV on a register
// does not, as it can raise a divide error. Incomplete bytes must give false too.
TEST_F(FlagsTest, OnlyRegisterFormsThatRaiseNothingLetTheLookAheadPass) {
    const struct {
        const char* name;
        std::vector<u8> bytes;
        // Changes what some bytes mean: 40h is INC EAX outside 64-bit code and a bare REX prefix
        // in it, 63h is ARPL or MOVSXD.
        bool longMode;
        bool cannotFault;
    } rows[] = {
        {"ADD EAX,EBX", {0x01, 0xD8}, false, true},
        {"ADD EAX,[EDI]", {0x03, 0x07}, false, false},
        {"ADD EAX,5", {0x83, 0xC0, 0x05}, false, true},
        {"ADD [EAX],5", {0x83, 0x00, 0x05}, false, false},
        {"ADD AX,1234h", {0x66, 0x05, 0x34, 0x12}, false, true},
        {"MOV [DI+10h],AX", {0x89, 0x45, 0x10}, false, false},
        {"MOV EAX,ESI", {0x8B, 0xC6}, false, true},
        {"LEA EAX,[ESP+8]", {0x8D, 0x44, 0x24, 0x08}, false, true},
        {"NEG EAX", {0xF7, 0xD8}, false, true},
        {"MUL ECX", {0xF7, 0xE1}, false, true},
        {"DIV ECX", {0xF7, 0xF1}, false, false},
        {"INC EAX (FF)", {0xFF, 0xC0}, false, true},
        {"CALL EAX", {0xFF, 0xD0}, false, false},
        {"INC EAX (40)", {0x40}, false, true},
        {"a lone REX", {0x40}, true, false},
        {"ADD RAX,RBX", {0x48, 0x01, 0xD8}, true, true},
        {"LOCK ADD EAX,EBX", {0xF0, 0x01, 0xD8}, false, false},
        {"ROL EDX,5", {0xC1, 0xC2, 0x05}, false, true},
        {"IMUL EAX,ECX", {0x0F, 0xAF, 0xC1}, false, true},
        {"MOVZX EAX,byte [ESI]", {0x0F, 0xB6, 0x06}, false, false},
        {"BSWAP EAX", {0x0F, 0xC8}, false, true},
        {"CLC", {0xF8}, false, true},
        {"PAUSE", {0xF3, 0x90}, false, true},
        {"REP MOVSB", {0xF3, 0xA4}, false, false},
        {"CLI", {0xFA}, false, false},
        {"INT 21h", {0xCD, 0x21}, false, false},
        {"DS: MOV EAX,ECX", {0x3E, 0x8B, 0xC1}, false, true},
        {"TEST AL,5", {0xA8, 0x05}, false, true},
        {"TEST EAX,80000000h", {0xA9, 0x00, 0x00, 0x00, 0x80}, false, true},
        {"MOV ECX,7 (C7)", {0xC7, 0xC1, 0x07, 0x00, 0x00, 0x00}, false, true},
        {"MOV byte [EBX],7", {0xC6, 0x03, 0x07}, false, false},
        {"C7 /1 on a register (undefined)", {0xC7, 0xC9, 0x07, 0x00, 0x00, 0x00}, false, false},
        {"MOVSXD RAX,ECX", {0x48, 0x63, 0xC1}, true, true},
        {"MOVSXD RAX,[RSI]", {0x48, 0x63, 0x06}, true, false},
        {"ARPL CX,AX", {0x63, 0xC1}, false, false},
        {"cut short", {0x01}, false, false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(JitInstructionCannotFault(r.bytes.data(), static_cast<u32>(r.bytes.size()), r.longMode),
                  r.cannotFault)
            << r.name;
    }
}

// 64-bit code the look-ahead classifies from its bytes, where the
// interpreter's record is gone: lengths as objdump decodes them.
TEST_F(FlagsTest, TheBytesOfSixtyFourBitCodeGiveTheLengthAndClassOfTheFormsTheyTell) {
    const struct {
        const char* name;
        std::vector<u8> bytes;
        // False means the decoder declines, which covers forms that are valid but not handled,
        // such as NEG EAX, as well as truncated bytes. Length and class are then not compared.
        bool known;
        // Counts prefixes, opcode, ModRM, SIB, displacement and immediate: MOV RCX,imm64 is 1 + 1
        // + 8 = 10, while 66h shrinks the immediate of MOV AX to two bytes, 1 + 1 + 2 = 4.
        u32 length;
        u32 cls;
    } rows[] = {
        {"ADD EAX,EBX", {0x01, 0xD8}, true, 2, 1},
        {"ADC RAX,RBX", {0x48, 0x11, 0xD8}, true, 3, 2},
        {"SBB AL,5", {0x1C, 0x05}, true, 2, 2},
        {"CMP EAX,12345678h", {0x3D, 0x78, 0x56, 0x34, 0x12}, true, 5, 1},
        {"CMP AX,1234h", {0x66, 0x3D, 0x34, 0x12}, true, 4, 1},
        {"SUB R8D,1", {0x41, 0x83, 0xE8, 0x01}, true, 4, 1},
        {"AND ECX,0FFFFh", {0x81, 0xE1, 0xFF, 0xFF, 0x00, 0x00}, true, 6, 1},
        {"ADC EDX,1 (81 /2)", {0x81, 0xD2, 0x01, 0x00, 0x00, 0x00}, true, 6, 2},
        {"CMP DL,0E8h (80 /7)", {0x80, 0xFA, 0xE8}, true, 3, 1},
        {"TEST EAX,EAX", {0x85, 0xC0}, true, 2, 1},
        {"TEST AL,1", {0xA8, 0x01}, true, 2, 1},
        {"MOV RAX,RBX", {0x48, 0x89, 0xD8}, true, 3, 7},
        {"MOV ECX,1", {0xB9, 0x01, 0x00, 0x00, 0x00}, true, 5, 7},
        {"MOV RCX,imm64", {0x48, 0xB9, 1, 2, 3, 4, 5, 6, 7, 8}, true, 10, 7},
        {"MOV AX,1234h", {0x66, 0xB8, 0x34, 0x12}, true, 4, 7},
        {"MOV R9B,7", {0x41, 0xB1, 0x07}, true, 3, 7},
        {"MOV EAX,5 (C7 /0)", {0xC7, 0xC0, 0x05, 0x00, 0x00, 0x00}, true, 6, 7},
        {"LEA RAX,[RBX+RCX*4+8]", {0x48, 0x8D, 0x44, 0x8B, 0x08}, true, 5, 7},
        {"LEA RAX,[RIP+10h]", {0x48, 0x8D, 0x05, 0x10, 0x00, 0x00, 0x00}, true, 7, 7},
        {"LEA EAX,[1000h] (SIB, no base)", {0x8D, 0x04, 0x25, 0x00, 0x10, 0x00, 0x00}, true, 7, 7},
        {"LEA R8,[RAX+1]", {0x4C, 0x8D, 0x40, 0x01}, true, 4, 7},
        {"LEA RBP,[RAX+RDX*1+400h]", {0x48, 0x8D, 0xAC, 0x10, 0x00, 0x04, 0x00, 0x00}, true, 8, 7},
        {"MOVZX EAX,CL", {0x0F, 0xB6, 0xC1}, true, 3, 7},
        {"MOVSXD RAX,ECX", {0x48, 0x63, 0xC1}, true, 3, 7},
        {"XCHG EAX,ECX", {0x91}, true, 1, 7},
        {"INC ECX", {0xFF, 0xC1}, true, 2, 3},
        {"DEC R8", {0x49, 0xFF, 0xC8}, true, 3, 3},
        {"DEC BL", {0xFE, 0xCB}, true, 2, 3},
        {"MOV EAX,[RBX]", {0x8B, 0x03}, false, 0, 0},
        {"ADD [RAX],EBX", {0x01, 0x18}, false, 0, 0},
        {"MOVZX EAX,byte [RSI]", {0x0F, 0xB6, 0x06}, false, 0, 0},
        {"LEA EAX,EBX (no memory)", {0x8D, 0xC3}, false, 0, 0},
        {"JNE", {0x75, 0x02}, false, 0, 0},
        {"SETNE AL", {0x0F, 0x95, 0xC0}, false, 0, 0},
        {"CALL RAX", {0xFF, 0xD0}, false, 0, 0},
        {"PUSH RAX", {0x50}, false, 0, 0},
        {"NEG EAX", {0xF7, 0xD8}, false, 0, 0},
        {"REX before 66", {0x48, 0x66, 0x01, 0xD8}, false, 0, 0},
        {"F3 90 (PAUSE)", {0xF3, 0x90}, false, 0, 0},
        {"cut short: 81 without its immediate", {0x81, 0xC1, 0x01}, false, 0, 0},
        {"cut short: MOV EAX, imm32", {0xB8, 0x01}, false, 0, 0},
        {"cut short: a SIB byte missing", {0x48, 0x8D, 0x04}, false, 0, 0},
    };
    for (const auto& r : rows) {
        u32 length = 0, cls = 0;
        const bool known = JitDecodeFlagClass64(r.bytes.data(), static_cast<u32>(r.bytes.size()), &length, &cls);
        EXPECT_EQ(known, r.known) << r.name;
        // A disagreement about known has been reported by the line above; the outputs mean
        // something only when both sides say true.
        if (!known || !r.known) continue;
        EXPECT_EQ(length, r.length) << r.name;
        EXPECT_EQ(cls, r.cls) << r.name;
    }
}

// Where the entries no longer wait (translated code ahead), the walk goes
// on with what the probe's classifier gives, and stops where it gives
// nothing.
TEST_F(FlagsTest, TheLookAheadClassifiesTranslatedCodeByItsProbe) {
    struct Classes {
        std::vector<std::pair<u32, Insn>> at;  // page offset, length and class
    };
    // Looks an offset up in the row's table, which arrives through context. Returning false tells
    // the walk that nothing is known there.
    auto classify = [](const void* context, u32 offset, u32* length, u32* cls) {
        for (const auto& [o, i] : static_cast<const Classes*>(context)->at) {
            if (o != offset) continue;
            *length = i.length;
            *cls = i.cls;
            return true;
        }
        return false;
    };
    // The probe has a single context pointer for both callbacks, here a Classes, so this one must
    // not read it as a Faults list.
    auto mayFault = [](const void*, u32, u32) { return false; };
    // The current instruction at 0 (2 bytes), then translated code: its
    // entries are a chain's, none waiting.
    std::vector<CodeCacheEntry> e = Entries({{2, 1}}, 64);
    // Offsets 0 and 1 keep the translate stub; from 2 on the entries have length 0 and another
    // handler, so a class can come only from the classifier.
    for (u32 k = 2; k < 64; ++k) e[k].Handler = X86StubInterpretOne;
    const struct {
        const char* name;
        // In the first row the move at 2 leads to the CMP at 5, which ends at 8 and overwrites
        // everything. In the second, INC settles all but CF and nothing is known at 4, so CF stays
        // live with horizon 4.
        Classes classes;
        u16 live;
        u32 horizon;
    } rows[] = {
        {"a move, then CMP", {{{2, {3, 7}}, {5, {3, 1}}}}, 0x0000, 8},
        {"INC keeps CF for the reader behind it", {{{2, {2, 3}}}}, 0x0001, 4},
        {"nothing classified", {{}}, 0x08D5, 0},
        {"a gap in the classes", {{{2, {3, 7}}}}, 0x08D5, 5},
    };
    for (const auto& r : rows) {
        u32 horizon = 99;
        EXPECT_EQ(JitLiveFlagsAfter(e.data(), 0, 2, 64, 0x08D5, &horizon,
                                    JitFaultProbe{mayFault, &r.classes, classify}),
                  r.live)
            << r.name;
        EXPECT_EQ(horizon, r.horizon) << r.name;
    }
}

TEST_F(FlagsTest, TheLookAheadStopsAtThePageEndAtTranslatedCodeAndAfter71Instructions) {
    {
        // The instruction reaching the page end is still classified.
        const std::vector<CodeCacheEntry> e = Entries({{2, 1}, {2, 7}, {2, 7}}, 6);
        u32 h = 0;
        EXPECT_EQ(JitLiveFlagsAfter(e.data(), 0, 2, 6, 0x08D5, &h, kNoFaults), 0x08D5);
        EXPECT_EQ(h, 6u);
        // The next instruction would start at 6, the page size, so there is nothing to look at and
        // the horizon drops from the 6 of the previous call to 0.
        EXPECT_EQ(JitLiveFlagsAfter(e.data(), 4, 2, 6, 0x08D5, &h, kNoFaults), 0x08D5) << "last in the page";
        EXPECT_EQ(h, 0u);
    }
    {
        // A following head with code of its own ends the walk.
        std::vector<CodeCacheEntry> e = Entries({{2, 1}, {2, 7}, {2, 1}}, 64);
        // The class 1 at offset 4 would have made all flags dead; with another handler and no
        // classifier in kNoFaults it is not consulted, so they stay live.
        e[4].Handler = X86StubInterpretOne;
        u32 h = 0;
        EXPECT_EQ(JitLiveFlagsAfter(e.data(), 0, 2, 64, 0x08D5, &h, kNoFaults), 0x08D5);
        EXPECT_EQ(h, 4u);
        // Now the very first following instruction is out of reach, and the horizon falls from 4
        // to 0.
        e[2].Handler = X86StubInterpretOne;
        EXPECT_EQ(JitLiveFlagsAfter(e.data(), 0, 2, 64, 0x08D5, &h, kNoFaults), 0x08D5);
        EXPECT_EQ(h, 0u);
    }
    // With 70 fillers the overwriting instruction is the 71st after the current one and still
    // counts; with 71 it is the 72nd and is never seen, so all flags stay live.
    for (u32 fillers : {70u, 71u}) {
        std::vector<Insn> insns = {{1, 1}};
        insns.insert(insns.end(), fillers, Insn{1, 7});
        insns.push_back({1, 1});
        const std::vector<CodeCacheEntry> e = Entries(insns, 256);
        u32 h = 0;
        // 71 following instructions are classified at most.
        EXPECT_EQ(JitLiveFlagsAfter(e.data(), 0, 1, 256, 0x08D5, &h, kNoFaults), fillers == 70 ? 0x0000 : 0x08D5) << fillers;
        // The same in both cases: the current byte plus 71 one-byte instructions. Only the live
        // flags tell whether the last of them was the overwriting one or a filler.
        EXPECT_EQ(h, 72u) << fillers;
    }
}

}  // namespace
