// The routines translated code calls for whole instructions, each against
// the interpreter: the same machine state runs once through the one-byte
// interpreter and once through the routine with the cells set as the
// generated code sets them; registers, flags, segments, RAM below 1 MB (the
// page tables above it take the accessed bits of the interpreter's code
// fetch), the pending fault, CR2, the runner's position and the port log must
// agree (RIP too, unless the instruction faulted).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu/core/branches.h"
#include "cpu/interp/onebyte/translated_routines.h"
#include "instruction_fixture.h"

namespace {

using namespace interp_test;

// Capture copies this many bytes from the start of RAM and Check compares them, so the stack, data
// and strings of a case have to lie below this limit for a difference to show.
constexpr u32 kCompared = guest::kPageTables;
// A not-present data segment and a 16-bit stack segment beside the harness
// GDT (indexes 6 and 7).
constexpr u16 kNotPresent = 0x30, kStack16 = 0x38;
constexpr u32 kPageTable0 = guest::kPageTables + 0x1000;  // maps 0-4 MB (paged32)

// What one engine leaves behind, copied out of the global machine state because the second run
// reuses the same globals and the same RAM. Two of these are compared field by field.
struct State {
    u64 gpr[16];
    u64 rip, rflags, cr2;
    // Both arrays hold ES, CS, SS and DS in that order, so "segment 2" in a failure message means
    // SS.
    u16 selectors[4];
    u32 bases[4];
    // -1 when no fault is pending, otherwise the exception number; 0 is a real value (#DE).
    i32 vector;
    u32 errorCode;
    i32 position;
    u8 shadow;
    std::vector<u8> ram;
    std::vector<guest::PortAccess> ports;
};

// One instruction and the routine call that stands for it. setup runs on
// the entry state before each engine; call sets the cells with RIP already
// where the generated code leaves it (behind the instruction unless
// ripOnInstruction) and returns the routine's result.
struct RoutineCase {
    const char* name;
    Mode mode;
    Bytes code;
    // Plain function pointers: the lambdas in the tables capture nothing, so a case passes all its
    // state through the machine globals. A null setup means the defaults of Prepare are enough.
    void (*setup)();
    bool (*call)();
    // The exception both engines must raise, or -1 for none. Check also derives the expected
    // result of call from it: true only when it is negative.
    i32 vector = -1;
    bool ripOnInstruction = false;
};

// Cells the calls point the routine at.
alignas(8) u8 g_cell[16];
// A second cell is needed because each Cell call overwrites g_cell; a routine with two operands,
// such as a far jump with selector and offset, needs both values at once.
alignas(8) u8 g_cell2[16];
// The explicit T sets how many bytes are stored. The rest of the cell is zeroed first, so a
// routine that reads wider than T sees zeros and not what an earlier case left. The storage is
// static, so the pointer outlives the call.
template <typename T>
void* Cell(T v) {
    std::memset(g_cell, 0, sizeof(g_cell));
    std::memcpy(g_cell, &v, sizeof(T));
    return g_cell;
}
template <typename T>
void* Cell2(T v) {
    std::memset(g_cell2, 0, sizeof(g_cell2));
    std::memcpy(g_cell2, &v, sizeof(T));
    return g_cell2;
}
// Points at the register itself and not at a copy, so a result written through it appears in the
// captured registers, and a write that is too wide shows as well.
void* Rax() { return &X86Gpr[kRegRax]; }

class TranslatedRoutineTest : public InstructionTest {
protected:
    // Builds the entry state from scratch. Check calls it before each engine, since the first run
    // has changed registers, flags and RAM that the second must find as they were.
    void Prepare(const RoutineCase& c) {
        Enter(c.mode);
        // The extra descriptors, then the case's own state.
        machine->Put<u64>(guest::kGdt + 6 * 8, guest::Descriptor(0x20000, 0xFFFF, 0x12, 0));  // data, not present
        machine->Put<u64>(guest::kGdt + 7 * 8, guest::Descriptor(0, 0xFFFF, 0x92, 0));        // 16-bit data/stack
        // 8 * 8 - 1 = 63 makes indexes 0 to 7 reachable. Without this, selectors 0x30 and 0x38
        // could lie beyond the table limit and fault for that reason and not for the one a case
        // tests.
        X86GdtrLimit = 8 * 8 - 1;
        // Gives each register its own byte pattern in all eight bytes: register 0 holds
        // 0x0101010101010101, register 15 holds 0x1010101010101010. A routine that clears or
        // overwrites upper bits it should keep then shows up in the comparison.
        for (int r = 0; r < 16; ++r) X86Gpr[r] = 0x0101010101010101ull * static_cast<u64>(r + 1);
        // RSP and RBX need usable addresses, so they replace the pattern and must be set after the
        // loop.
        X86Gpr[kRegRsp] = kStack;
        X86Gpr[kRegRbx] = kData;
        std::memset(machine->Ram() + kData, 0, 0x1000);
        machine->portLog.clear();
        // Both engines start from the same position, so equal end values mean that they moved it
        // equally far.
        JitCodePos = 0x100;
        // The halt count and the size prefix are globals that single cases set, so they are
        // cleared here before the next run.
        X86HaltRepeatCount = 0;
        X86OperandSizePrefix = 0;
        // Runs after all defaults so that a case can override any of them, including RSP, the CS
        // limit and the page tables.
        if (c.setup) c.setup();
        machine->Load(kCode, c.code);
    }
    State Capture() const {
        State s{};
        std::memcpy(s.gpr, X86Gpr, sizeof(s.gpr));
        s.rip = X86Rip;
        s.rflags = X86Rflags;
        s.cr2 = X86Cr2;
        // The order here gives the meaning of the indexes in selectors and bases. FS and GS are
        // not captured.
        const X86SegmentRegister* segs[4] = {&X86SegEs, &X86SegCs, &X86SegSs, &X86SegDs};
        for (int i = 0; i < 4; ++i) {
            s.selectors[i] = segs[i]->Selector;
            // Only the low 32 bits of a base are kept and compared.
            s.bases[i] = static_cast<u32>(segs[i]->Base);
        }
        s.vector = X86PendingExceptionStack.topVector;
        s.errorCode = X86PendingExceptionStack.topErrorCode;
        s.position = JitCodePos;
        s.shadow = X86InterruptShadow;
        // A real copy is needed: the second run writes to the same RAM.
        s.ram.assign(machine->Ram(), machine->Ram() + kCompared);
        s.ports = machine->portLog;
        return s;
    }
    // Runs the interpreter first and keeps its result as the reference, then rebuilds the entry
    // state and calls the routine directly.
    void Check(const RoutineCase& c) {
        SCOPED_TRACE(c.name);
        Prepare(c);
        Execute(kCode);
        const State interpreted = Capture();
        // Pins the reference itself: without this, a case meant to fault would still pass if
        // neither engine raised anything.
        EXPECT_EQ(interpreted.vector, c.vector) << "the interpreter's fault";

        Prepare(c);
        // The routine decodes nothing, so RIP has to stand where generated code leaves it. For a
        // three-byte CALL at kCode it is kCode + 3, the return address to be pushed; for HLT it
        // stays on the instruction.
        X86Rip = c.ripOnInstruction ? kCode : kCode + c.code.size();
        // The routine is not entered through Execute, so pending faults, the abort flag, the
        // running flag and the cycle budget are set by hand. A fault still pending from the
        // interpreter's run would otherwise be captured as the routine's own.
        X86ResetPendingExceptions();
        X86InstructionAborted = 0;
        X86Executing = 1;
        CpuCycleBudget = 100000;
        const bool ok = c.call();
        X86Executing = 0;
        const State routine = Capture();

        // A routine reports a fault by returning false. The test is for a negative vector because
        // vector 0 is the divide error.
        EXPECT_EQ(ok, c.vector < 0);
        EXPECT_EQ(routine.vector, interpreted.vector);
        // Without a fault the error code has no meaning, so it is compared only when one is
        // expected.
        if (c.vector >= 0) {
            EXPECT_EQ(routine.errorCode, interpreted.errorCode);
        }
        for (int r = 0; r < 16; ++r) EXPECT_EQ(routine.gpr[r], interpreted.gpr[r]) << "register " << r;
        // On a fault the two engines may stand at different places: the routine was entered with
        // RIP already behind the instruction. The runner's position is left out below under the
        // same condition.
        if (c.vector < 0) {
            EXPECT_EQ(routine.rip, interpreted.rip);
        }
        EXPECT_EQ(routine.rflags, interpreted.rflags);
        EXPECT_EQ(routine.cr2, interpreted.cr2);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(routine.selectors[i], interpreted.selectors[i]) << "segment " << i;
            EXPECT_EQ(routine.bases[i], interpreted.bases[i]) << "segment " << i;
        }
        if (c.vector < 0) {
            EXPECT_EQ(routine.position, interpreted.position);
        }
        EXPECT_EQ(routine.shadow, interpreted.shadow);
        EXPECT_EQ(routine.ports, interpreted.ports);
        // Stops at the first differing byte, so one wrong write gives one message and not one for
        // each byte it touched.
        for (u32 a = 0; a < kCompared; ++a) {
            if (routine.ram[a] != interpreted.ram[a]) {
                ADD_FAILURE() << "RAM differs first at " << std::hex << a;
                break;
            }
        }
    }
};

// Unmaps the 4 KB page at linear (paged32, identity-mapped low 4 MB).
void Unmap(u32 linear) {
    // Goes through a local copy because RAM is a plain byte array. An entry takes 4 bytes: for
    // 0x5000 the page number is 5 and the entry lies 20 bytes into the table.
    u32 pte = 0;
    std::memcpy(&pte, emu::g_memoryTables.ramBase + kPageTable0 + 4 * (linear >> 12), 4);
    // Bit 0 is the present bit. With it clear, an access to the page raises #PF, whatever the rest
    // of the entry says.
    pte &= ~1u;
    std::memcpy(emu::g_memoryTables.ramBase + kPageTable0 + 4 * (linear >> 12), &pte, 4);
    // A translation cached earlier would still let the access through, so the table change takes
    // effect only after the flush.
    PageFlushTlb(false);
}
// With this descriptor in SS, pushes and pops use SP alone and wrap at 64 KB, whatever the code
// size is.
void Stack16() { X86LoadStackSegment(X86SegSs, kStack16, 1); }

// The call routines get the finished target in the cell, while the interpreter works it out from
// the displacement in the code bytes. The cases therefore add up kCode, the instruction length and
// the displacement themselves.
TEST_F(TranslatedRoutineTest, NearCallsAndReturns) {
    const RoutineCase cases[] = {
        {"CALL rel16 in real mode", Mode::Real, {0xE8, 0x10, 0x00}, nullptr,
         [] {
             X86OperandPtr = Cell<u16>(kCode + 3 + 0x10);
             return X86CallNearWord();
         }},
        {"CALL rel16 wrapping at 64 KB", Mode::Real, {0xE8, 0x00, 0x90}, nullptr,
         [] {
             // The cast drops the carry out of bit 15, as IP does in 16-bit code.
             X86OperandPtr = Cell<u16>(static_cast<u16>(kCode + 3 + 0x9000));
             return X86CallNearWord();
         }},
        {"CALL rel32 in 32-bit code", Mode::Protected32, {0xE8, 0x00, 0x01, 0x00, 0x00}, nullptr,
         [] {
             X86OperandPtr = Cell<u32>(kCode + 5 + 0x100);
             return X86CallNearDword();
         }},
        {"CALL with 66h in 32-bit code pushes a word", Mode::Protected32, {0x66, 0xE8, 0x10, 0x00}, nullptr,
         [] {
             // The 66h prefix makes the instruction four bytes long and cuts the target to 16
             // bits.
             X86OperandPtr = Cell<u16>(static_cast<u16>(kCode + 4 + 0x10));
             return X86CallNearWord();
         }},
        {"CALL rel32 in 64-bit code", Mode::Long64, {0xE8, 0x00, 0x02, 0x00, 0x00}, nullptr,
         [] {
             X86OperandPtr = Cell<u64>(kCode + 5 + 0x200);
             return X86CallNearQword();
         }},
        {"CALL rel32 a gigabyte ahead in 64-bit code", Mode::Long64, {0xE8, 0x00, 0x00, 0x00, 0x40},
         [] { X86Gpr[kRegRsp] = kStack; },
         [] {
             X86OperandPtr = Cell<u64>(kCode + 5 + 0x40000000ull);
             return X86CallNearQword();
         }},
        {"CALL beyond the CS limit: #GP(0), nothing pushed", Mode::Protected16, {0xE8, 0x00, 0x80},
         [] { X86SegCs.Limit = 0xBFFF; },
         [] {
             X86OperandPtr = Cell<u16>(static_cast<u16>(kCode + 3 + 0x8000));
             return X86CallNearWord();
         },
         13},
        {"CALL whose push crosses into an unmapped page: #PF, ESP kept", Mode::Paged32, {0xE8, 0x00, 0x00, 0x00, 0x00},
         [] {
             // A dword pushed from 0x6002 covers 0x5FFE to 0x6001: two bytes in the unmapped page
             // and two in the mapped one. ESP must stay at 0x6002, and the RAM comparison shows
             // whether the mapped half was written.
             X86Gpr[kRegRsp] = 0x6002;
             Unmap(0x5000);
         },
         [] {
             X86OperandPtr = Cell<u32>(kCode + 5);
             return X86CallNearDword();
         },
         14},
        {"CALL through the indirect name", Mode::Protected32, {0xFF, 0xD0},
         [] { X86Gpr[kRegRax] = 0x8000; },
         [] {
             // An indirect call takes the register's value as its target, with nothing added to
             // it.
             X86OperandPtr = Cell<u32>(0x8000);
             return X86CallNearIndirectDword();
         }},
        {"RET imm16 on a 16-bit stack", Mode::Protected16, {0xC2, 0x08, 0x00},
         [] {
             Stack16();
             // Only SP = 0x0FFE addresses the stack. Popping the word gives 0x1000 and the
             // immediate adds 8, so ESP ends as 0xABCD1008 with its upper half kept.
             X86Gpr[kRegRsp] = 0xABCD0FFE;
             std::memcpy(emu::g_memoryTables.ramBase + 0xFFE, "\x34\x12", 2);
         },
         [] {
             // The routine takes from here the number of bytes to release after the return address
             // has been popped.
             X86HandlerImmediate = 8;
             return X86RetNearWord();
         }},
        {"RET imm16 with a word on a 32-bit stack", Mode::Protected32, {0x66, 0xC2, 0x08, 0x00},
         [] {
             X86Gpr[kRegRsp] = 0x2000;
             // The FF bytes behind the word 0x1234 would reach EIP if the routine popped a dword.
             // ESP ends at 0x2000 + 2 + 8 = 0x200A.
             std::memcpy(emu::g_memoryTables.ramBase + 0x2000, "\x34\x12\xFF\xFF", 4);
         },
         [] {
             X86HandlerImmediate = 8;
             return X86RetNearWordStack32();
         }},
        {"RET in 16-bit code on a 32-bit stack installs the stack-32 form", Mode::Protected16, {0xC2, 0x02, 0x00},
         [] {
             X86LoadStackSegment(X86SegSs, guest::kData32, 1);
             X86Gpr[kRegRsp] = 0x2000;
             std::memcpy(emu::g_memoryTables.ramBase + 0x2000, "\x34\x12", 2);
         },
         [] {
             X86HandlerImmediate = 2;
             // The call goes through the function pointer, which must name the 32-bit stack form
             // afterwards. The order matters: && makes the call before the pointer is looked at.
             return retNearWord() && retNearWord == X86RetNearWordStack32;
         }},
        {"RET imm16 with a dword on a 32-bit stack", Mode::Protected32, {0xC2, 0x04, 0x00},
         [] {
             // The return address takes 4 bytes and the immediate 4 more, so ESP ends at 0x2008.
             X86Gpr[kRegRsp] = 0x2000;
             std::memcpy(emu::g_memoryTables.ramBase + 0x2000, "\x00\x90\x00\x00", 4);
         },
         [] {
             X86HandlerImmediate = 4;
             return X86RetNearDword();
         }},
        {"RET in 64-bit code", Mode::Long64, {0xC3},
         [] {
             X86Gpr[kRegRsp] = 0x2000;
             std::memcpy(emu::g_memoryTables.ramBase + 0x2000, "\x00\x90\x00\x00\x00\x00\x00\x00", 8);
         },
         [] {
             X86HandlerImmediate = 0;
             return X86RetNearQword();
         }},
        {"RET imm16 in 64-bit code", Mode::Long64, {0xC2, 0x10, 0x00},
         [] {
             // The return address takes 8 bytes in 64-bit code, so RSP ends at 0x2000 + 8 + 0x10 =
             // 0x2018.
             X86Gpr[kRegRsp] = 0x2000;
             std::memcpy(emu::g_memoryTables.ramBase + 0x2000, "\x00\x90\x00\x00\x00\x00\x00\x00", 8);
         },
         [] {
             X86HandlerImmediate = 0x10;
             return X86RetNearQword();
         }},
        {"RET beyond the CS limit on a 32-bit stack: #GP(0), ESP kept", Mode::Protected32, {0x66, 0xC3},
         [] {
             X86Gpr[kRegRsp] = 0x2000;
             // The popped target 0x9000 lies above this limit. The limit check has to come before
             // ESP is moved, or the faulting instruction could not be restarted.
             X86SegCs.Limit = 0x7FFF;
             std::memcpy(emu::g_memoryTables.ramBase + 0x2000, "\x00\x90", 2);
         },
         [] {
             X86HandlerImmediate = 0;
             return X86RetNearWordStack32();
         },
         13},
        {"LOOP to a target beyond the limit: #GP(0), CX kept", Mode::Protected16, {0xE2, 0x7E},
         [] {
             // The jump goes to kCode + 2 + 0x7E = kCode + 0x80, beyond the limit of kCode + 0x20.
             X86SegCs.Limit = kCode + 0x20;
             X86Gpr[kRegRcx] = 5;
         },
         [] {
             // The count goes back when the jump faults.
             X86Gpr[kRegRcx] = 4;
             // Unlike the call routines, this one gets the signed displacement and adds it to RIP
             // itself.
             X86OperandPtr = Cell<i32>(0x7E);
             const bool ok = X86JumpRelB();
             if (!ok) X86Gpr[kRegRcx] = 5;
             return ok;
         },
         13},
    };
    for (const RoutineCase& c : cases) Check(c);
}

// Pushes and pops of flags, frames and whole register sets. Besides the values, the cases check
// how far the stack pointer moves and that it stays put when the memory access faults.
TEST_F(TranslatedRoutineTest, StackFlagsAndFrames) {
    const RoutineCase cases[] = {
        {"PUSHF in real mode", Mode::Real, {0x9C}, [] { X86Rflags = 0x2 | 0x800 | 0x40 | 0x1; },
         [] {
             // The operand is the live flags register, so any bits that differ in the pushed image
             // have to be changed on the way to the stack.
             X86OperandPtr = &X86Rflags;
             return X86PushfWord();
         }},
        {"PUSHFD with VM and RF set clears them in the image", Mode::Protected32, {0x9C},
         [] { X86Rflags = 0x2 | 0x10000 | 0x200 | 0x80; },
         [] {
             X86OperandPtr = &X86Rflags;
             return X86PushfDword();
         }},
        {"PUSHFQ in 64-bit code", Mode::Long64, {0x9C}, [] { X86Rflags = 0x2 | 0x4 | 0x400; },
         [] {
             X86OperandPtr = &X86Rflags;
             return X86PushfQword();
         }},
        {"PUSHF across an unmapped page: #PF, ESP kept", Mode::Paged32, {0x9C},
         [] {
             // As with CALL above, the dword would start at 0x5FFE, two bytes inside the unmapped
             // page.
             X86Gpr[kRegRsp] = 0x6002;
             Unmap(0x5000);
         },
         [] {
             X86OperandPtr = &X86Rflags;
             return X86PushfDword();
         },
         14},
        {"POPF in 32-bit code", Mode::Protected32, {0x9D},
         [] { std::memcpy(emu::g_memoryTables.ramBase + kStack, "\xD7\x0C\x00\x00", 4); },
         [] { return X86Popf(); }},
        {"POPF with 66h in 32-bit code", Mode::Protected32, {0x66, 0x9D},
         [] { std::memcpy(emu::g_memoryTables.ramBase + kStack, "\xD5\x08", 2); },
         [] {
             // Stands for the 66h prefix, which the routine reads from this global to choose its
             // operand size. It goes back to 0 afterwards, since it would turn a later POPF or
             // LEAVE into the word form. The popped word 0x08D5 has bit 1 clear, a bit that reads
             // as one in the x86 flags.
             X86OperandSizePrefix = -1;
             const bool ok = X86Popf();
             X86OperandSizePrefix = 0;
             return ok;
         }},
        {"LEAVE in 32-bit code on a 16-bit stack pops a dword", Mode::Protected32, {0xC9},
         [] {
             Stack16();
             // The stack size picks the address and the operand size picks the width: BP = 0x0FF0
             // is used without its upper half, the dword 0x12345678 goes to EBP, and SP ends at
             // 0x0FF4.
             X86Gpr[kRegRbp] = 0x55550FF0;
             std::memcpy(emu::g_memoryTables.ramBase + 0x0FF0, "\x78\x56\x34\x12", 4);
         },
         [] { return X86Leave(); }},
        {"LEAVE with 66h in 64-bit code pops a word", Mode::Long64, {0x66, 0xC9},
         [] {
             // RSP takes the full RBP, then the pop moves two bytes: BP becomes 0x5678 and RSP
             // 0x3002.
             X86Gpr[kRegRbp] = 0x3000;
             std::memcpy(emu::g_memoryTables.ramBase + 0x3000, "\x78\x56", 2);
         },
         [] {
             X86OperandSizePrefix = -1;
             const bool ok = X86Leave();
             X86OperandSizePrefix = 0;
             return ok;
         }},
        {"LEAVE whose pop faults keeps RSP", Mode::Paged32, {0xC9},
         [] {
             // LEAVE copies RBP to RSP before it pops, so the routine must not commit that copy
             // until the read at 0x5000 has succeeded.
             X86Gpr[kRegRbp] = 0x5000;
             Unmap(0x5000);
         },
         [] { return X86Leave(); }, 14},
        {"ENTER 8,2 in 32-bit code", Mode::Protected32, {0xC8, 0x08, 0x00, 0x02},
         [] {
             // Level 2 pushes EBP, copies one outer frame pointer from EBP - 4 = 0x67FC, pushes
             // the new frame pointer and reserves 8 bytes. ESP drops by 4 + 4 + 4 + 8 = 20.
             X86Gpr[kRegRbp] = 0x6800;
             std::memcpy(emu::g_memoryTables.ramBase + 0x67FC, "\x11\x22\x33\x44", 4);
         },
         [] {
             X86OperandPtr = Cell<u16>(8);
             X86Operand2Ptr = Cell2<u8>(2);
             return X86EnterFromOperands();
         }},
        {"PUSH of a qword operand in 64-bit code", Mode::Long64, {0x50},
         [] { X86Gpr[kRegRax] = 0x1122334455667788; },
         [] {
             // This routine takes its operand by value from X86Operand and not through
             // X86OperandPtr.
             std::memcpy(X86Operand.value, &X86Gpr[kRegRax], 8);
             return X86PushQwordOperand();
         }},
        {"PUSHAD leaves ESP 32 lower", Mode::Protected32, {0x60}, nullptr, [] { return X86PushAllDword(); }},
        {"POPA on a 16-bit stack wraps", Mode::Protected16, {0x61},
         [] {
             Stack16();
             // Eight words are 16 bytes: the first four come from 0xFFF8 to 0xFFFF, the rest from
             // offset 0 on, and SP ends at 0x0008.
             X86Gpr[kRegRsp] = 0xFFF8;
         },
         [] { return X86PopAllWord(); }},
    };
    for (const RoutineCase& c : cases) Check(c);
}

// POP DS as generated code runs it: the stack top into a cell, the load
// from it, then the stack pointer; a failed load leaves SP as it was.
bool PopDsSequence() {
    // Tells the stack read where to store the word it fetches; the same cell then serves as the
    // source of the segment load.
    X86OperandPtr = g_cell;
    std::memset(g_cell, 0, sizeof(g_cell));
    // A failed read ends the sequence here, before DS or the stack pointer has changed.
    if (!X86ReadStackTopWord()) return false;
    X86Operand2Ptr = g_cell;
    if (!X86LoadDsFromOperand2()) return false;
    // Comes last on purpose: if the selector is refused, the instruction can run again with the
    // same stack top.
    X86Gpr[kRegRsp] = static_cast<u32>(X86Gpr[kRegRsp] + 2);
    return true;
}

TEST_F(TranslatedRoutineTest, SegmentLoadsAndFarTransfers) {
    const RoutineCase cases[] = {
        {"POP DS in real mode", Mode::Real, {0x1F}, [] { std::memcpy(emu::g_memoryTables.ramBase + kStack, "\x34\x12", 2); },
         PopDsSequence},
        {"POP DS with a not-present selector: #NP, SP and DS kept", Mode::Protected16, {0x1F},
         [] { std::memcpy(emu::g_memoryTables.ramBase + kStack, "\x30\x00", 2); }, PopDsSequence, 11},
        {"MOV ES,AX in protected mode", Mode::Protected32, {0x8E, 0xC0}, [] { X86Gpr[kRegRax] = kStack16; },
         [] {
             // The selector is read straight from RAX, where setup put it.
             X86Operand2Ptr = Rax();
             return X86LoadEsFromOperand2();
         }},
        {"MOV SS,AX to the 16-bit stack segment", Mode::Protected32, {0x8E, 0xD0},
         [] { X86Gpr[kRegRax] = kStack16; },
         [] {
             // The SS load also needs its destination named, unlike the ES and DS loads, which
             // have it in their routine.
             X86OperandPtr = &X86SegSs;
             X86Operand2Ptr = Rax();
             return X86LoadSsFromOperands();
         }},
        {"MOV SS with a null selector: #GP(0)", Mode::Protected32, {0x8E, 0xD0}, [] { X86Gpr[kRegRax] = 0; },
         [] {
             X86OperandPtr = &X86SegSs;
             X86Operand2Ptr = Rax();
             return X86LoadSsFromOperands();
         },
         13},
        {"JMP far ptr16:16 in real mode", Mode::Real, {0xEA, 0x00, 0x01, 0x00, 0x20}, nullptr,
         [] {
             // The selector goes into the first cell and the offset into the second, the reverse
             // of their order in the code bytes, where the offset 0x0100 comes before 0x2000.
             X86OperandPtr = Cell<u16>(0x2000);
             X86Operand2Ptr = Cell2<u16>(0x100);
             return X86JmpFarWord();
         }},
        {"CALL far ptr16:32 in 32-bit code", Mode::Protected32, {0x9A, 0x00, 0x10, 0x00, 0x00, 0x18, 0x00}, nullptr,
         [] {
             X86OperandPtr = Cell<u16>(guest::kCode32);
             X86Operand2Ptr = Cell2<u32>(0x1000);
             return X86CallFarFromOperands();
         }},
        {"RETF 4 in real mode", Mode::Real, {0xCA, 0x04, 0x00},
         [] { std::memcpy(emu::g_memoryTables.ramBase + kStack, "\x00\x01\x00\x30", 4); },
         [] {
             // The popped address is 3000:0100. Its 4 bytes and the 4 released by the operand move
             // SP up by 8.
             X86OperandPtr = Cell<u16>(4);
             return X86RetFarFromOperand();
         }},
        {"IRET in real mode with IF popped set", Mode::Real, {0xCF},
         [] { std::memcpy(emu::g_memoryTables.ramBase + kStack, "\x00\x01\x00\x30\x02\x02", 6); },
         [] { return X86IretFromTranslated(); }},
        {"INT 21h in real mode", Mode::Real, {0xCD, 0x21},
         [] { std::memcpy(emu::g_memoryTables.ramBase + 0x84, "\x00\x05\x00\x00", 4); },
         [] {
             // A real-mode vector is a 4-byte offset and segment at number * 4: 0x21 * 4 = 0x84
             // here, and 3 * 4 = 0x0C for INT3 below. The interrupt is delivered at once, so these
             // cases expect no pending fault.
             X86OperandPtr = Cell<u8>(0x21);
             return X86IntFromOperand();
         }},
        {"INT3 in real mode", Mode::Real, {0xCC},
         [] { std::memcpy(emu::g_memoryTables.ramBase + 0x0C, "\x00\x06\x00\x00", 4); },
         [] { return X86Int3FromOperand(); }},
    };
    for (const RoutineCase& c : cases) Check(c);
}

// The decimal routines take the accumulator in the first operand and a pointer to the flags. The
// port routines take the port number in the first operand and the accumulator in the second, for
// IN and OUT alike.
TEST_F(TranslatedRoutineTest, FlagsRunStateDecimalsAndPorts) {
    const RoutineCase cases[] = {
        {"SAHF with AH = FF", Mode::Protected32, {0x9E}, [] { X86Gpr[kRegRax] = 0xFF00; },
         [] {
             // The generated code has already merged AH into the low flag byte. SAHF must still
             // force the fixed bits: from 0xFF the low byte becomes 0xD7, with bits 3 and 5 clear
             // and bit 1 set.
             X86OperandPtr = Cell<u32>((static_cast<u32>(X86Rflags) & ~0xFFu) | 0xFF);
             return X86Sahf();
         }},
        {"HLT stays on the HLT", Mode::Real, {0xF4}, nullptr, [] { return X86Hlt(); }, -1, true},
        {"HLT passes with a repeat count", Mode::Real, {0xF4}, [] { X86HaltRepeatCount = 2; },
         [] { return X86Hlt(); }, -1, true},
        {"HLT at CPL 3: #GP(0)", Mode::Protected32, {0xF4}, [] { X86Cpl = 3; }, [] { return X86Hlt(); }, 13, true},
        {"WAIT with MP and TS: #NM", Mode::Protected32, {0x9B}, [] { X86WaitTrapFlag = 1; },
         [] { return X86Fwait(); }, 7},
        {"CLI in real mode", Mode::Real, {0xFA}, [] { X86Rflags |= 0x200; }, [] { return X86CliChecked(); }},
        {"STI sets the shadow", Mode::Real, {0xFB}, nullptr, [] { return X86StiChecked(); }},
        {"STI at CPL 3 above IOPL: #GP(0)", Mode::Protected32, {0xFB}, [] { X86Cpl = 3; },
         [] { return X86StiChecked(); }, 13},
        {"DAA after 0x79 + 0x35", Mode::Protected32, {0x27}, [] { X86Gpr[kRegRax] = 0xAE; },
         [] {
             // The low digit E is above 9, so 6 is added (0xB4); AL was above 0x99, so 0x60 is
             // added too. AL ends as 0x14 with CF set, since 79 + 35 = 114.
             X86OperandPtr = Rax();
             X86FlagsPtr = &X86Rflags;
             return X86Daa();
         }},
        {"DAS with AF and CF set", Mode::Protected32, {0x2F},
         [] {
             // The digits alone would need no correction, but AF and CF ask for both: 0x03 - 0x06
             // - 0x60 leaves 0x9D in AL.
             X86Gpr[kRegRax] = 0x03;
             X86Rflags |= 0x11;
         },
         [] {
             X86OperandPtr = Rax();
             X86FlagsPtr = &X86Rflags;
             return X86Das();
         }},
        {"AAA with a low nibble above 9", Mode::Real, {0x37}, [] { X86Gpr[kRegRax] = 0x12FB; },
         [] {
             // 0xFB + 6 carries out of AL, so the case also shows whether both engines treat that
             // carry into AH alike.
             X86OperandPtr = Rax();
             X86FlagsPtr = &X86Rflags;
             return X86Aaa();
         }},
        {"AAS with AF set", Mode::Real, {0x3F},
         [] {
             // The low digit 2 is valid, so AF alone triggers the correction. 0x02 - 6 borrows out
             // of AL, which tests how AH takes the borrow.
             X86Gpr[kRegRax] = 0x0102;
             X86Rflags |= 0x10;
         },
         [] {
             X86OperandPtr = Rax();
             X86FlagsPtr = &X86Rflags;
             return X86Aas();
         }},
        {"AAM 10", Mode::Real, {0xD4, 0x0A}, [] { X86Gpr[kRegRax] = 0x004F; },
         [] {
             // 0x4F is 79: the quotient 7 goes to AH and the remainder 9 to AL, so AX ends as
             // 0x0709.
             X86OperandPtr = Rax();
             X86Operand2Ptr = Cell2<u8>(10);
             X86FlagsPtr = &X86Rflags;
             return X86Aam();
         }},
        {"AAM 0: #DE", Mode::Real, {0xD4, 0x00}, [] { X86Gpr[kRegRax] = 0x004F; },
         [] {
             X86OperandPtr = Rax();
             // A zero divisor has to raise vector 0 before any division is done, with AX
             // unchanged.
             X86Operand2Ptr = Cell2<u8>(0);
             X86FlagsPtr = &X86Rflags;
             return X86Aam();
         },
         0},
        {"AAD 16", Mode::Real, {0xD5, 0x10}, [] { X86Gpr[kRegRax] = 0x0705; },
         [] {
             // AL becomes 5 + 7 * 16 = 117 and AH becomes 0, so AX ends as 0x0075.
             X86OperandPtr = Rax();
             X86Operand2Ptr = Cell2<u8>(16);
             X86FlagsPtr = &X86Rflags;
             return X86Aad();
         }},
        {"DAA in 64-bit code: #UD", Mode::Long64, {0x27}, nullptr,
         [] {
             // These opcodes are invalid in 64-bit code. The routine has to check the mode itself
             // and raise #UD with the register untouched.
             X86OperandPtr = Rax();
             X86FlagsPtr = &X86Rflags;
             return X86Daa();
         },
         6},
        {"IN AL,E3h", Mode::Protected32, {0xE4, 0xE3}, nullptr,
         [] {
             X86OperandPtr = Cell<u16>(0xE3);
             X86Operand2Ptr = Rax();
             return X86InByte();
         }},
        {"IN EAX,DX clears the upper half of RAX", Mode::Long64, {0xED}, [] { X86Gpr[kRegRdx] = 0xE4; },
         [] {
             // The port operand points at the whole RDX, of which DX is the port number.
             X86OperandPtr = &X86Gpr[kRegRdx];
             X86Operand2Ptr = Rax();
             return X86InDword();
         }},
        {"IN AX,DX keeps the rest of RAX", Mode::Protected32, {0x66, 0xED}, [] { X86Gpr[kRegRdx] = 0xE6; },
         [] {
             X86OperandPtr = &X86Gpr[kRegRdx];
             // The byte pattern from Prepare is still in RAX, so a write wider than 16 bits would
             // be noticed.
             X86Operand2Ptr = Rax();
             return X86InWord();
         }},
        {"OUT DX,AX", Mode::Protected32, {0x66, 0xEF}, [] { X86Gpr[kRegRdx] = 0xE8; },
         [] {
             X86OperandPtr = &X86Gpr[kRegRdx];
             X86Operand2Ptr = Rax();
             return X86OutWord();
         }},
        {"OUT E0h,EAX", Mode::Protected32, {0xE7, 0xE0}, nullptr,
         [] {
             X86OperandPtr = Cell<u16>(0xE0);
             X86Operand2Ptr = Rax();
             return X86OutDword();
         }},
        {"OUT at CPL 3 above IOPL without a bitmap: #GP(0)", Mode::Protected32, {0xEE},
         [] {
             // CPL 3 is above IOPL, so the access depends on the I/O permission bitmap; with none
             // to allow it, the port log has to stay as it is in both runs.
             X86Cpl = 3;
             X86Gpr[kRegRdx] = 0xE0;
         },
         [] {
             X86OperandPtr = &X86Gpr[kRegRdx];
             X86Operand2Ptr = Rax();
             return X86OutByte();
         },
         13},
    };
    for (const RoutineCase& c : cases) Check(c);
}

// REP CMPS and SCAS as generated code runs them: one element per pass,
// the count and the stop condition around the element routine.
template <bool (*Element)(), bool kRepe>
bool RepeatedCompare() {
    // The source segment of CMPS. SCAS compares the accumulator with ES:EDI and has no source
    // segment to choose.
    X86Operand.segment = &X86SegDs;
    // The count is tested before the first element, so with ECX = 0 nothing is compared and the
    // flags stay as they were.
    while (static_cast<u32>(X86Gpr[kRegRcx]) != 0) {
        // A fault leaves before the count is lowered, so ECX still includes the element that
        // failed.
        if (!Element()) return false;
        // Counts the element before looking at ZF, so the one that stops the loop is included. The
        // cast keeps the count at 32 bits.
        X86Gpr[kRegRcx] = static_cast<u32>(X86Gpr[kRegRcx] - 1);
        const bool zf = (X86Rflags & 0x40) != 0;
        // REPE goes on while ZF is set and REPNE while it is clear, so the loop ends as soon as ZF
        // differs from kRepe.
        if (kRepe != zf) break;
    }
    return true;
}

// Sets up two 64-byte strings at 0x9000 and 0xA000 holding 0x30 to 0x6F, equal except at index 5,
// where the second has a zero. That byte is both the first mismatch for CMPS and the one SCAS
// finds with AL = 0.
void Strings() {
    X86Gpr[kRegRsi] = 0x9000;
    X86Gpr[kRegRdi] = 0xA000;
    X86Gpr[kRegRax] = 0x1122334455667788;
    for (u32 i = 0; i < 64; ++i) emu::g_memoryTables.ramBase[0x9000 + i] = static_cast<u8>(0x30 + i);
    std::memcpy(emu::g_memoryTables.ramBase + 0xA000, emu::g_memoryTables.ramBase + 0x9000, 64);
    emu::g_memoryTables.ramBase[0xA005] = 0x00;
}

// The interpreter's REPE/REPNE body does one element per run: the case
// runs it until RIP leaves the instruction.
// A HLT takes 2 cycles while more than 5 are left, in the interpreter and
// in the routine alike, before the charge of its entry (4 cycles here,
// which the interpreter takes itself and the runner takes after the
// routine): each engine then spends the same.
TEST_F(TranslatedRoutineTest, HltTakesTheSameCyclesInBothEngines) {
    // 5 is the largest budget that takes nothing for the halt (5, then 5 - 4 = 1), and 6 the
    // smallest that does (6 - 2 = 4, then 4 - 4 = 0).
    const struct {
        i32 budget;
        i32 afterRoutine;      // before the runner charges the entry
        i32 afterInterpreter;  // its own charge included
    } rows[] = {
        {5, 5, 1},
        {6, 4, 0},
        {100, 98, 94},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.budget);
        Enter(Mode::Real);
        // Fixes the entry charge of HLT at 4 cycles, which the expected numbers in the table are
        // built on.
        X86CycleTable[0xF4 * 2] = 4;
        machine->Load(kCode, {0xF4});
        X86Rip = kCode;
        X86ResetPendingExceptions();
        X86Executing = 1;
        CpuCycleBudget = r.budget;
        X86InterpretInstruction();
        EXPECT_EQ(CpuCycleBudget, r.afterInterpreter);

        // Puts RIP and the budget back so that the routine starts from the same point as the
        // interpreter did.
        X86Rip = kCode;
        CpuCycleBudget = r.budget;
        EXPECT_TRUE(X86Hlt());
        X86Executing = 0;
        EXPECT_EQ(CpuCycleBudget, r.afterRoutine);
        EXPECT_EQ(Pending(), -1);
        // A halt keeps RIP on the instruction, so that it is entered again when the machine runs
        // on.
        EXPECT_EQ(X86Rip, kCode);
    }
}

// One element per call, except for the REP forms of MOVS and STOS, which do the whole repeat in
// one call. X86Operand.segment names the source segment only; the destination goes through ES.
TEST_F(TranslatedRoutineTest, StringElementsAndRepeats) {
    const RoutineCase cases[] = {
        {"MOVSB with 16-bit addressing wraps SI and DI", Mode::Real, {0xA4},
         [] {
             Strings();
             // SI and DI wrap from 0xFFFF to 0 without a carry into the upper halves, so ESI ends
             // as 0x12340000 and EDI as 0x56780000.
             X86Gpr[kRegRsi] = 0x1234FFFF;
             X86Gpr[kRegRdi] = 0x5678FFFF;
         },
         [] {
             X86Operand.segment = &X86SegDs;
             return X86MovsbA16();
         }},
        {"MOVSD with ES override as source, DF set", Mode::Protected32, {0x26, 0xA5},
         [] {
             Strings();
             X86Rflags |= 0x400;
             // The routines step by this value while the flag sits in RFLAGS, so a test that sets
             // DF has to set both. ESI goes from 0x9000 to 0x8FFC.
             X86DirectionStep = -1;
         },
         [] {
             X86Operand.segment = &X86SegEs;
             return X86MovsdA32();
         }},
        {"MOVSQ in 64-bit code", Mode::Long64, {0x48, 0xA5}, Strings,
         [] {
             X86Operand.segment = &X86SegDs;
             return X86MovsqA64();
         }},
        {"MOVSW with 67h in 64-bit code clears the upper halves", Mode::Long64, {0x67, 0x66, 0xA5},
         [] {
             Strings();
             // The 67h prefix makes the addresses 32 bits wide: the access uses 0x9000, and the
             // write-back of 0x9002 clears the bits set here.
             X86Gpr[kRegRsi] |= 0x500000000;
             X86Gpr[kRegRdi] |= 0x700000000;
         },
         [] {
             X86Operand.segment = &X86SegDs;
             return X86MovswA32();
         }},
        {"STOSW in 32-bit code", Mode::Protected32, {0x66, 0xAB}, Strings, [] { return X86StoswA32(); }},
        {"STOSB through an unmapped page: #PF, EDI kept", Mode::Paged32, {0xAA},
         [] {
             Strings();
             // The fault is on the destination, and EDI must not have moved when it is raised.
             Unmap(0xA000);
         },
         [] { return X86StosbA32(); }, 14},
        {"LODSD clears the upper half of RAX in 64-bit code", Mode::Long64, {0xAD}, Strings,
         [] {
             // The dword 0x33323130 replaces all of RAX, since a 32-bit register write in 64-bit
             // code zeroes the upper half.
             X86Operand.segment = &X86SegDs;
             return X86LodsdA64();
         }},
        {"LODSW keeps bits 16-63 of RAX", Mode::Long64, {0x66, 0xAD}, Strings,
         [] {
             // Only AX is replaced: 0x1122334455667788 becomes 0x1122334455663130.
             X86Operand.segment = &X86SegDs;
             return X86LodswA64();
         }},
        {"LODSB with FS in 64-bit code adds the FS base", Mode::Long64, {0x64, 0xAC},
         [] {
             Strings();
             // FS keeps its base in 64-bit code, so the byte comes from 0x9010 and AL becomes
             // 0x40; without the base it would be 0x30.
             X86SegFs.Base = 0x10;
         },
         [] {
             X86Operand.segment = &X86SegFs;
             return X86LodsbA64();
         }},
        {"CMPSW with an SS override in 32-bit code", Mode::Protected32, {0x36, 0x66, 0xA7}, Strings,
         [] {
             X86Operand.segment = &X86SegSs;
             return X86CmpswA32();
         }},
        {"SCASB AL 80h against 01h", Mode::Long64, {0xAE},
         [] {
             Strings();
             // 0x80 - 0x01 = 0x7F overflows as a signed subtraction: OF is set while SF is clear,
             // so mixed-up operands or widths show in the flags.
             X86Gpr[kRegRax] = 0x80;
             emu::g_memoryTables.ramBase[0xA000] = 0x01;
         },
         [] { return X86ScasbA64(); }},
        {"CMPSD with 16-bit addressing", Mode::Protected16, {0x66, 0xA7}, Strings,
         [] {
             X86Operand.segment = &X86SegDs;
             return X86CmpsdA16();
         }},
        {"REP MOVSD with DF set", Mode::Protected32, {0xF3, 0xA5},
         [] {
             Strings();
             // 0x903C is the last dword of the string. Nine dwords downwards end with the one at
             // 0x901C, leaving ESI at 0x9018 and EDI at 0xA018.
             X86Gpr[kRegRsi] = 0x903C;
             X86Gpr[kRegRdi] = 0xA03C;
             X86Gpr[kRegRcx] = 9;
             X86Rflags |= 0x400;
             X86DirectionStep = -1;
         },
         [] {
             X86Operand.segment = &X86SegDs;
             return X86RepMovsdA32();
         }},
        {"REP STOSB with ECX = 0 does nothing", Mode::Protected32, {0xF3, 0xAA},
         [] {
             Strings();
             // With a zero count, memory, ESI and EDI all have to stay as they are.
             X86Gpr[kRegRcx] = 0;
         },
         [] { return X86RepStosbA32(); }},
    };
    for (const RoutineCase& c : cases) Check(c);
}

// REPE CMPSB and REPNE SCASB: the interpreter runs one element per
// execution and sets RIP back while elements are left.
TEST_F(TranslatedRoutineTest, RepeatedComparesStopWhereTheInterpreterStops) {
    // Check does not fit here because it runs the interpreter only once, so these cases have their
    // own smaller table and loop.
    struct Repeat {
        const char* name;
        Bytes code;
        u64 count;
        bool (*call)();
    };
    const Repeat cases[] = {
        {"REPE CMPSB stops at the differing byte", {0xF3, 0xA6}, 16, RepeatedCompare<X86CmpsbA32, true>},
        {"REPE CMPSB runs out of count", {0xF3, 0xA6}, 4, RepeatedCompare<X86CmpsbA32, true>},
        {"REPE CMPSB with ECX = 0", {0xF3, 0xA6}, 0, RepeatedCompare<X86CmpsbA32, true>},
        {"REPNE SCASB finds the zero byte", {0xF2, 0xAE}, 32, RepeatedCompare<X86ScasbA32, false>},
    };
    for (const Repeat& r : cases) {
        SCOPED_TRACE(r.name);
        const RoutineCase c{r.name, Mode::Protected32, r.code, Strings, r.call};
        Prepare(c);
        // Set after Prepare, whose setup fills RAX with another value. AL = 0 is what SCASB looks
        // for, and the count varies by case, which a setup without arguments cannot express.
        X86Gpr[kRegRax] = 0;
        X86Gpr[kRegRcx] = r.count;
        // The limit of 100 is well above the largest count, 32, and keeps the test from hanging if
        // RIP never leaves the instruction. In the 16-count case six runs are enough: the sixth
        // element differs and ECX ends at 10.
        for (int runs = 0; runs < 100; ++runs) {
            Execute(kCode);
            if (X86Rip != kCode) break;
        }
        const State interpreted = Capture();

        Prepare(c);
        X86Gpr[kRegRax] = 0;
        X86Gpr[kRegRcx] = r.count;
        X86Rip = kCode + r.code.size();
        ASSERT_TRUE(r.call());
        const State routine = Capture();
        // Compares registers, flags and RIP only, since CMPS and SCAS write no memory.
        for (int reg = 0; reg < 16; ++reg) EXPECT_EQ(routine.gpr[reg], interpreted.gpr[reg]) << "register " << reg;
        EXPECT_EQ(routine.rflags, interpreted.rflags);
        EXPECT_EQ(routine.rip, interpreted.rip);
    }
}

}  // namespace
