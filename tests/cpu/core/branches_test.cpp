/*
 * Sets up a processor state by hand, runs one near jump, return, STI, CLI or condition routine on
 * it, and compares the registers, the pending exception and the runner's bookkeeping afterwards. A
 * single table drives the branches and the interrupt flag: a loop resets the processor, loads a
 * row into the global state, calls the row's routine and checks the row's expectations. Two
 * shorter tests cover what a row cannot say, a stack read that fails and a jump continuation that
 * outlives the call that chose it. A last one checks the condition evaluators against a truth
 * table. The stack is replaced by a fake reader that two globals control.
 */
#include "cpu/core/branches.h"

#include <gtest/gtest.h>

#include <cstring>

#include "cpu/access/access.h"
#include "cpu/core/exceptions.h"
#include "cpu/core/segments.h"
#include "cpu_fixture.h"

namespace {

using BranchTest = CpuFixture;

// Each code segment adds one bit to the one before. Every row that uses kCode64 also sets subMode
// to 1, so attributes and sub-mode agree.
constexpr u32 kCode16 = kSegPresent | kSegCode | kSegReadable;
constexpr u32 kCode32 = kCode16 | kSegBig;
constexpr u32 kCode64 = kCode32 | kSegLong;
// Widened to u64 so that they combine with the 64-bit flags fields without a narrowing conversion
// in the row initialisers.
constexpr u64 kZf = kFlagZero, kSf = kFlagSign, kOf = kFlagOverflow;
constexpr u64 kIf = kFlagInterrupt, kVif = kFlagVirtualInterrupt, kVip = kFlagVirtualPending;
// IOPL is a two-bit field at bits 12 and 13, so level 3 is 0x3000 and level 1 is 0x1000.
constexpr u64 kIopl3 = 3ull << 12, kIopl1 = 1ull << 12;
// The value topVector is expected to hold when nothing is pending; 13 is the general protection
// fault.
constexpr i32 kNoFault = -1, kGp = 13;
// Differs from the sizes the rows expect, which are -1 for 32-bit, 0 for 16-bit and 1 for 64-bit.
// It serves both as the value put in before the call and as the mark for a row that leaves the
// size unchecked.
constexpr i32 kAnySize = 99;

// The stack the near return reads: the dword at SP, or a failed read.
u32 g_stackTop = 0;
// A global outlives a test, so whoever sets it must clear it again; the table loop also clears it
// for each row.
bool g_stackReadFails = false;
// Takes the place of the real reader through X86StackReadDwordAt, so no memory or stack segment
// has to be set up.
bool FakeStackRead(emu::CX86CpuCore*, u32 offset, u32* out) {
    // The failure leaves *out untouched, so a caller may not use the value.
    if (g_stackReadFails) return false;
    *out = offset == 0xFFFC ? g_stackTop : 0xDEAD;
    return true;
}

// Rows use designated initialisers, which must follow the order of declaration, and name just what
// differs from the defaults: flat 32-bit protected-mode code at 0x1000, CPL 0, with success and no
// change expected. In ripAfter, flagsAfter and rspAfter zero means unchanged, so a row cannot ask
// for a real zero there.
struct Case {
    const char* name;
    bool (*routine)();
    // machine before
    u32 cs = kCode32;
    u32 limit = 0xFFFFFFFF;
    u64 rip = 0x1000;
    // Read by the X86JumpNear routines. The 16-bit ones use the low word alone: 0xAB1234 lands at
    // 0x1234.
    u32 jumpTarget = 0;
    i64 operand = 0;  // the displacement or the 64-bit target at X86OperandPtr
    // Bit 1 of the flags register always reads as one, so every row keeps 0x2 in its flags.
    u64 flags = 0x2;
    // 0 is real mode, 1 protected mode, 2 virtual-8086 mode.
    u32 mode = 1;
    u8 cpl = 0;
    // Matters when CPL is above IOPL. At CPL 3, PVI in protected mode or VME in virtual-8086 mode
    // turns STI and CLI into changes of VIF; the other bit does not help, and CPL 2 with PVI still
    // faults.
    u64 cr4 = 0;
    // Once set, the selectors choose the clear variants, which zero the upper half of RIP. The
    // plain variants keep it: from 0x300001000 to target 0x5000, flat gives 0x300005000 and flat
    // clear gives 0x5000.
    u8 longEntered = 0;
    i32 subMode = 0;
    // -1 stands for a 66h prefix, which switches 16-bit code to 32-bit operands and 32-bit or
    // 64-bit code to 16-bit ones.
    i8 prefix = 0;
    u64 rsp = 0;
    u16 popCount = 0;  // of RET imm16
    // after
    bool ok = true;
    i32 vector = kNoFault;
    u64 ripAfter = 0;  // 0: unchanged
    // Counted from the instruction pointer as wide as the code segment, not as the operand. In
    // 16-bit code with RIP 0x10100 and target 0x200 the start is IP 0x0100, so the move is 0x100.
    i32 moved = 0;     // change of the runner's position
    // Set in the rows whose distance does not fit a signed 32-bit move, such as 0x100000100 to
    // 0x9000. Crossing the 4 GB line by 0x20 is still an ordinary move.
    bool lookup = false;  // the position becomes kJitNoPosition instead
    // The defaults are the selectors themselves, so a row that names no continuation checks that
    // none was installed. That covers jumps refused by the limit, 64-bit code, and direct calls of
    // a continuation.
    X86AccessorFn continuation32 = X86JumpNear32;
    X86AccessorFn continuation16 = X86JumpNear16;
    // Taken JG and JLE charge the entry's TakenCycleDelta; JMP and branches not taken charge
    // nothing.
    i32 charged = 0;  // cycles taken from the budget
    // STI with enough privilege sets IF. Under PVI or VME it sets VIF instead, unless VIP is set,
    // which gives #GP; CLI clears VIF whatever VIP says.
    u64 flagsAfter = 0;  // 0: unchanged
    // Set when STI turns IF from 0 to 1, not when IF was already set and not when VIF is set in
    // its place.
    u8 shadow = 0;
    // Set along with the shadow, and also by every row that raises #GP.
    u8 leaveBlock = 0;
    // The return adds 4 and popCount to SP alone, with wrap: 0xFFFC + 4 + 6 is 0x10006, so SP
    // becomes 0x0006 and RSP 0xABCD0006, the upper half kept.
    u64 rspAfter = 0;  // 0: unchanged
    i32 codeSize = kAnySize;
    i32 operandSize = kAnySize;
};

// The rows fall into groups: selectors, continuations called directly, displacement branches, the
// return, then STI and CLI. For a displacement row, take 16-bit code at 0xFFF0 with 0x20. The sum
// 0x10010 wraps to 0x10, a move of -0xFFE0; with 66h it stays 0x10010, which passes the 0xFFFF
// limit and raises #GP.
TEST_F(BranchTest, ContinuationsDisplacementBranchesReturnAndInterruptFlag) {
    const Case cases[] = {
        // ---- first-use selectors pick the continuation that fits CS
        {.name = "JMP32 in flat 32-bit code -> flat", .routine = X86JumpNear32, .jumpTarget = 0x2000,
         .ripAfter = 0x2000, .moved = 0x1000, .continuation32 = X86JumpNear32Flat},
        {.name = "JMP32 in limited 32-bit code -> checked", .routine = X86JumpNear32, .limit = 0xFFFFF,
         .jumpTarget = 0x800, .ripAfter = 0x800, .moved = -0x800, .continuation32 = X86JumpNear32Checked},
        {.name = "JMP32 flat, long mode seen -> flat clear", .routine = X86JumpNear32, .rip = 0xAB00001000,
         .jumpTarget = 0x2000, .longEntered = 1, .ripAfter = 0x2000, .moved = 0x1000,
         .continuation32 = X86JumpNear32FlatClear},
        {.name = "JMP32 limited, long mode seen -> checked clear", .routine = X86JumpNear32, .limit = 0xFFFFF,
         .jumpTarget = 0x2000, .longEntered = 1, .ripAfter = 0x2000, .moved = 0x1000,
         .continuation32 = X86JumpNear32CheckedClear},
        {.name = "JMP32 in 16-bit code -> In16, moved from IP", .routine = X86JumpNear32, .cs = kCode16,
         .limit = 0xFFFF, .rip = 0xFF00, .jumpTarget = 0x100, .ripAfter = 0x100, .moved = -0xFE00,
         .continuation32 = X86JumpNear32In16},
        {.name = "JMP32 in 16-bit code, long mode seen -> In16 clear", .routine = X86JumpNear32, .cs = kCode16,
         .limit = 0xFFFF, .rip = 0x100, .jumpTarget = 0x200, .longEntered = 1, .ripAfter = 0x200, .moved = 0x100,
         .continuation32 = X86JumpNear32In16Clear},
        {.name = "JMP32 past the limit", .routine = X86JumpNear32, .cs = kCode16, .limit = 0xFFFF,
         .jumpTarget = 0x10000, .ok = false, .vector = kGp, .leaveBlock = 1},
        {.name = "JMP16 in 16-bit code, 64 KB limit -> full", .routine = X86JumpNear16, .cs = kCode16,
         .limit = 0xFFFF, .rip = 0x100, .jumpTarget = 0xAB1234, .ripAfter = 0x1234, .moved = 0x1134,
         .continuation16 = X86JumpNear16Full},
        {.name = "JMP16 in 16-bit code, smaller limit -> checked", .routine = X86JumpNear16, .cs = kCode16,
         .limit = 0x7FFF, .rip = 0x100, .jumpTarget = 0x1234, .ripAfter = 0x1234, .moved = 0x1134,
         .continuation16 = X86JumpNear16Checked},
        {.name = "JMP16 full, long mode seen -> full clear", .routine = X86JumpNear16, .cs = kCode16,
         .limit = 0xFFFF, .rip = 0x100, .jumpTarget = 0x1234, .longEntered = 1, .ripAfter = 0x1234,
         .moved = 0x1134, .continuation16 = X86JumpNear16FullClear},
        {.name = "JMP16 checked, long mode seen -> checked clear", .routine = X86JumpNear16, .cs = kCode16,
         .limit = 0x7FFF, .rip = 0x100, .jumpTarget = 0x1234, .longEntered = 1, .ripAfter = 0x1234,
         .moved = 0x1134, .continuation16 = X86JumpNear16CheckedClear},
        {.name = "JMP16 in 32-bit code -> In32, moved from EIP", .routine = X86JumpNear16, .rip = 0x12345,
         .jumpTarget = 0x100, .ripAfter = 0x100, .moved = -0x12245, .continuation16 = X86JumpNear16In32},
        {.name = "JMP16 in 32-bit code, long mode seen -> In32 clear", .routine = X86JumpNear16, .rip = 0x12345,
         .jumpTarget = 0x100, .longEntered = 1, .ripAfter = 0x100, .moved = -0x12245,
         .continuation16 = X86JumpNear16In32Clear},
        {.name = "JMP16 past the limit", .routine = X86JumpNear16, .cs = kCode16, .limit = 0x7FFF,
         .jumpTarget = 0x8000, .ok = false, .vector = kGp, .leaveBlock = 1},
        {.name = "JMP16 in 64-bit code ignores the limit, stays the selector", .routine = X86JumpNear16,
         .cs = kCode64, .limit = 0x1000, .rip = 0x100, .jumpTarget = 0x9000, .longEntered = 1, .subMode = 1,
         .ripAfter = 0x9000, .moved = 0x8F00},
        {.name = "JMP16 in 64-bit code from above 4 GB: another page, looked up", .routine = X86JumpNear16,
         .cs = kCode64, .limit = 0x1000, .rip = 0x100000100, .jumpTarget = 0x9000, .longEntered = 1, .subMode = 1,
         .ripAfter = 0x9000, .lookup = true},
        // ---- the continuations themselves
        {.name = "flat: no limit test, high half kept", .routine = X86JumpNear32Flat, .limit = 0xFFF,
         .rip = 0x300001000, .jumpTarget = 0x5000, .ripAfter = 0x300005000, .moved = 0x4000},
        {.name = "flat clear: high half cleared", .routine = X86JumpNear32FlatClear, .rip = 0x300001000,
         .jumpTarget = 0x5000, .ripAfter = 0x5000, .moved = 0x4000},
        {.name = "checked: past the limit", .routine = X86JumpNear32Checked, .limit = 0xFFF, .jumpTarget = 0x1000,
         .ok = false, .vector = kGp, .leaveBlock = 1},
        {.name = "checked clear: inside", .routine = X86JumpNear32CheckedClear, .limit = 0xFFFF,
         .rip = 0x300001000, .jumpTarget = 0xFFFF, .ripAfter = 0xFFFF, .moved = 0xEFFF},
        {.name = "In16 moves from IP, not EIP", .routine = X86JumpNear32In16, .cs = kCode16, .limit = 0xFFFF,
         .rip = 0x10100, .jumpTarget = 0x200, .ripAfter = 0x200, .moved = 0x100},
        {.name = "In16 clear: past the limit", .routine = X86JumpNear32In16Clear, .cs = kCode16, .limit = 0xFFFF,
         .jumpTarget = 0x10000, .ok = false, .vector = kGp, .leaveBlock = 1},
        {.name = "full keeps the high half", .routine = X86JumpNear16Full, .cs = kCode16, .limit = 0xFFFF,
         .rip = 0x500000100, .jumpTarget = 0x71234, .ripAfter = 0x500001234, .moved = 0x1134},
        {.name = "full clear", .routine = X86JumpNear16FullClear, .cs = kCode16, .limit = 0xFFFF,
         .rip = 0x500000100, .jumpTarget = 0x1234, .ripAfter = 0x1234, .moved = 0x1134},
        {.name = "checked word: past the limit", .routine = X86JumpNear16Checked, .cs = kCode16, .limit = 0x1233,
         .jumpTarget = 0x1234, .ok = false, .vector = kGp, .leaveBlock = 1},
        {.name = "checked word clear: at the limit", .routine = X86JumpNear16CheckedClear, .cs = kCode16,
         .limit = 0x1234, .rip = 0x500000100, .jumpTarget = 0x1234, .ripAfter = 0x1234, .moved = 0x1134},
        {.name = "In32 moves from EIP", .routine = X86JumpNear16In32, .limit = 0xFFFFF, .rip = 0x20000,
         .jumpTarget = 0x10, .ripAfter = 0x10, .moved = -0x1FFF0},
        {.name = "In32 clear: past the limit", .routine = X86JumpNear16In32Clear, .limit = 0xFFF,
         .jumpTarget = 0x1000, .ok = false, .vector = kGp, .leaveBlock = 1},
        // ---- JG, JLE, JMP by displacement
        {.name = "JG: ZF clear, SF = OF = 1 branches and charges", .routine = X86JumpGRelA, .operand = 0x10,
         .flags = 0x2 | kSf | kOf, .ripAfter = 0x1010, .moved = 0x10, .charged = 7, .codeSize = -1,
         .operandSize = -1},
        {.name = "JG: ZF set does not branch", .routine = X86JumpGRelB, .operand = 0x10, .flags = 0x2 | kZf},
        {.name = "JG: SF != OF does not branch", .routine = X86JumpGRelA, .operand = 0x10, .flags = 0x2 | kOf},
        {.name = "JLE: ZF clear, SF = OF does not branch or charge", .routine = X86JumpLeRelA, .operand = 0x10,
         .flags = 0x2 | kSf | kOf},
        {.name = "JLE: ZF set branches", .routine = X86JumpLeRelB, .operand = -0x20, .flags = 0x2 | kZf,
         .ripAfter = 0xFE0, .moved = -0x20, .charged = 7},
        {.name = "JLE: SF != OF branches", .routine = X86JumpLeRelA, .operand = 0x30, .flags = 0x2 | kSf,
         .ripAfter = 0x1030, .moved = 0x30, .charged = 7},
        {.name = "JMP charges nothing", .routine = X86JumpRelA, .operand = -0x20, .ripAfter = 0xFE0, .moved = -0x20},
        {.name = "JMP B form alike", .routine = X86JumpRelB, .operand = -0x20, .ripAfter = 0xFE0, .moved = -0x20},
        {.name = "JMP in 16-bit code wraps in 64 KB, moved from IP", .routine = X86JumpRelB, .cs = kCode16,
         .limit = 0xFFFF, .rip = 0xFFF0, .operand = 0x20, .ripAfter = 0x10, .moved = -0xFFE0, .codeSize = 0,
         .operandSize = 0},
        {.name = "JMP in 16-bit code with 66h is 32-bit: past the limit", .routine = X86JumpRelB, .cs = kCode16,
         .limit = 0xFFFF, .rip = 0xFFF0, .operand = 0x20, .prefix = -1, .ok = false, .vector = kGp,
         .leaveBlock = 1, .codeSize = 0, .operandSize = -1},
        {.name = "JMP in 16-bit code with 66h inside a larger limit", .routine = X86JumpRelA, .cs = kCode16,
         .limit = 0xFFFFF, .rip = 0xFFF0, .operand = 0x20, .prefix = -1, .ripAfter = 0x10010, .moved = 0x20},
        {.name = "JMP in 32-bit code with 66h keeps 16 bits", .routine = X86JumpRelA, .rip = 0x12340, .operand = 0x10,
         .prefix = -1, .ripAfter = 0x2350, .moved = -0xFFF0, .codeSize = -1, .operandSize = 0},
        {.name = "JMP past the limit", .routine = X86JumpRelA, .limit = 0x1FFF, .operand = 0x1000, .ok = false,
         .vector = kGp, .leaveBlock = 1},
        {.name = "JMP keeps the high half outside 64-bit code", .routine = X86JumpRelA, .rip = 0x700001000,
         .operand = 0x10, .ripAfter = 0x700001010, .moved = 0x10},
        {.name = "JG in 64-bit code crosses 4 GB", .routine = X86JumpGRelA, .cs = kCode64, .rip = 0x1FFFFFFF0,
         .operand = 0x20, .subMode = 1, .ripAfter = 0x200000010, .moved = 0x20, .charged = 7, .codeSize = 1,
         .operandSize = 1},
        {.name = "JMP in 64-bit code backwards below 4 GB", .routine = X86JumpRelA, .cs = kCode64,
         .rip = 0x100000010, .operand = -0x20, .subMode = 1, .ripAfter = 0xFFFFFFF0, .moved = -0x20},
        {.name = "JMP in 64-bit code ignores a stale limit", .routine = X86JumpRelA, .cs = kCode64, .limit = 0xFFFF,
         .rip = 0x10000, .operand = 0x100, .subMode = 1, .ripAfter = 0x10100, .moved = 0x100},
        {.name = "JMP in 64-bit code with 66h keeps 16 bits: another page, looked up", .routine = X86JumpRelB,
         .cs = kCode64, .rip = 0x100001234, .operand = 0x10, .subMode = 1, .prefix = -1, .ripAfter = 0x1244,
         .lookup = true, .codeSize = 1, .operandSize = 0},
        {.name = "JMP in 64-bit code with 66h inside the low 64 KB", .routine = X86JumpRelB, .cs = kCode64,
         .rip = 0x1234, .operand = 0x10, .subMode = 1, .prefix = -1, .ripAfter = 0x1244, .moved = 0x10,
         .codeSize = 1, .operandSize = 0},
        {.name = "RIP from a 64-bit operand in another 4 GB: looked up", .routine = X86SetRipFromOperand64,
         .cs = kCode64, .rip = 0x1000, .operand = 0x700001010, .subMode = 1, .ripAfter = 0x700001010,
         .lookup = true},
        {.name = "RIP from a 64-bit operand below, across 4 GB", .routine = X86SetRipFromOperand64, .cs = kCode64,
         .rip = 0x100000010, .operand = 0xFFFFFFF0, .subMode = 1, .ripAfter = 0xFFFFFFF0, .moved = -0x20},
        // ---- RET imm16 with a 32-bit operand on a 16-bit stack
        {.name = "RET imm pops from SP in 16-bit code", .routine = X86RetNearDwordSp, .cs = kCode16,
         .limit = 0xFFFF, .rip = 0x100, .rsp = 0xABCDFFFC, .popCount = 6, .ripAfter = 0x1234, .moved = 0x1134,
         .rspAfter = 0xABCD0006},
        {.name = "RET imm in 32-bit code moves from EIP", .routine = X86RetNearDwordSp, .rip = 0x20000,
         .rsp = 0x7FFFC, .ripAfter = 0x1234, .moved = 0x1234 - 0x20000, .rspAfter = 0x70000},
        {.name = "RET imm past the limit keeps SP", .routine = X86RetNearDwordSp, .cs = kCode16,
         .limit = 0xFFF, .rsp = 0xFFFC, .popCount = 2, .ok = false, .vector = kGp, .leaveBlock = 1},
        // ---- STI and CLI
        {.name = "STI real mode: IF, shadow, block ends", .routine = X86StiChecked, .mode = 0, .flagsAfter = 0x2 | kIf,
         .shadow = 1, .leaveBlock = 1},
        {.name = "STI with IF already set: no shadow", .routine = X86StiChecked, .flags = 0x2 | kIf, .mode = 0},
        {.name = "STI protected CPL 0", .routine = X86StiChecked, .flagsAfter = 0x2 | kIf, .shadow = 1,
         .leaveBlock = 1},
        {.name = "STI protected CPL 3 = IOPL 3", .routine = X86StiChecked, .flags = 0x2 | kIopl3, .cpl = 3,
         .flagsAfter = 0x2 | kIopl3 | kIf, .shadow = 1, .leaveBlock = 1},
        {.name = "STI protected CPL 3 IOPL 0, VIP clear, no PVI: #GP", .routine = X86StiChecked, .cpl = 3,
         .ok = false, .vector = kGp, .leaveBlock = 1},
        {.name = "STI protected CPL 3 with PVI: VIF", .routine = X86StiChecked, .cpl = 3, .cr4 = kCr4Pvi,
         .flagsAfter = 0x2 | kVif},
        {.name = "STI protected CPL 3 with PVI, VIP set: #GP", .routine = X86StiChecked, .flags = 0x2 | kVip,
         .cpl = 3, .cr4 = kCr4Pvi, .ok = false, .vector = kGp, .leaveBlock = 1},
        {.name = "STI protected CPL 2 above IOPL 1 with PVI: #GP", .routine = X86StiChecked, .flags = 0x2 | kIopl1,
         .cpl = 2, .cr4 = kCr4Pvi, .ok = false, .vector = kGp, .leaveBlock = 1},
        {.name = "STI protected with VME only: #GP", .routine = X86StiChecked, .cpl = 3, .cr4 = kCr4Vme,
         .ok = false, .vector = kGp, .leaveBlock = 1},
        {.name = "STI V86 IOPL 3", .routine = X86StiChecked, .flags = 0x2 | kIopl3, .mode = 2, .cpl = 3,
         .flagsAfter = 0x2 | kIopl3 | kIf, .shadow = 1, .leaveBlock = 1},
        {.name = "STI V86 IOPL 0 with VME: VIF", .routine = X86StiChecked, .mode = 2, .cpl = 3, .cr4 = kCr4Vme,
         .flagsAfter = 0x2 | kVif},
        {.name = "STI V86 with VME, VIP set: #GP", .routine = X86StiChecked, .flags = 0x2 | kVip, .mode = 2,
         .cpl = 3, .cr4 = kCr4Vme, .ok = false, .vector = kGp, .leaveBlock = 1},
        {.name = "STI V86 without CR4.VME: #GP", .routine = X86StiChecked, .mode = 2, .cpl = 3, .ok = false,
         .vector = kGp, .leaveBlock = 1},
        {.name = "STI V86 with PVI only: #GP", .routine = X86StiChecked, .mode = 2, .cpl = 3, .cr4 = kCr4Pvi,
         .ok = false, .vector = kGp, .leaveBlock = 1},
        {.name = "CLI real mode", .routine = X86CliChecked, .flags = 0x2 | kIf, .mode = 0, .flagsAfter = 0x2},
        {.name = "CLI protected CPL 3 with PVI clears VIF, VIP no matter", .routine = X86CliChecked,
         .flags = 0x2 | kIf | kVif | kVip, .cpl = 3, .cr4 = kCr4Pvi, .flagsAfter = 0x2 | kIf | kVip},
        {.name = "CLI protected CPL 3 without PVI: #GP, IF kept", .routine = X86CliChecked, .flags = 0x2 | kIf,
         .cpl = 3, .ok = false, .vector = kGp, .leaveBlock = 1},
        {.name = "CLI V86 with VME clears VIF", .routine = X86CliChecked, .flags = 0x2 | kIf | kVif | kVip,
         .mode = 2, .cpl = 3, .cr4 = kCr4Vme, .flagsAfter = 0x2 | kIf | kVip},
        {.name = "CLI V86 IOPL 3 clears IF", .routine = X86CliChecked, .flags = 0x2 | kIf | kIopl3, .mode = 2,
         .cpl = 3, .flagsAfter = 0x2 | kIopl3},
    };
    CodeCacheEntry entry{};
    // Any nonzero amount would do; 7 shows in the budget as 1000 - 7 = 993.
    entry.TakenCycleDelta = 7;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must come before the assignments below, which build the row on top of the reset state.
        // The rows that expect the default continuations also depend on it, since earlier rows
        // install others.
        cpu.ResetProcessor();
        X86SegCs.Attributes = c.cs;
        X86SegCs.Limit = c.limit;
        X86Rip = c.rip;
        X86JumpTarget = c.jumpTarget;
        // A copy, because X86OperandPtr needs an address to point at. The cast keeps the sign:
        // -0x20 becomes 0xFFFFFFFFFFFFFFE0. The copy lives for one pass, so the pointer is set
        // anew for each row.
        u64 operand = static_cast<u64>(c.operand);
        X86OperandPtr = &operand;
        X86Rflags = c.flags;
        X86CpuMode = c.mode;
        X86Cpl = c.cpl;
        X86Cr4 = c.cr4;
        X86LongModeEntered = c.longEntered;
        X86LongSubMode = c.subMode;
        X86OperandSizePrefix = c.prefix;
        X86Gpr[kRegRsp] = c.rsp;
        X86HandlerImmediate = c.popCount;
        // The CPUID bit does not enable virtual interrupts; CR4 does.
        X86FeatureWords.leaf1Edx |= 1u << 1;
        // Where the return rows land; from IP 0x100 that is a move of 0x1134.
        g_stackTop = 0x1234;
        g_stackReadFails = false;
        X86StackReadDwordAt = FakeStackRead;
        // Filled with a value no row expects, so a size check passes only if the routine itself
        // stored the size.
        X86CurrentCodeSize = X86CurrentOperandSize = kAnySize;
        JitCurEntry = &entry;
        // A nonzero start, so that a changed position shows up as a difference and is not mistaken
        // for an absolute one. Backward moves may take it below zero, which the comparison allows.
        JitCodePos = 0x100;
        CpuCycleBudget = 1000;
        X86InterruptShadow = 0;
        CpuLeaveBlockFlag.store(0);

        // Rows with ok false leave the after fields for RIP, position, flags and RSP at their
        // defaults, so the checks below also prove that a refused operation changed none of them.
        EXPECT_EQ(c.routine(), c.ok);
        EXPECT_EQ(X86PendingExceptionStack.topVector, c.vector);
        EXPECT_EQ(X86Rip, c.ripAfter ? c.ripAfter : c.rip);
        EXPECT_EQ(JitCodePos, c.lookup ? kJitNoPosition : 0x100 + c.moved);
        // Both pointers are compared in every row, so a 32-bit jump that disturbed the 16-bit
        // continuation, or the reverse, would fail here.
        EXPECT_EQ(X86JumpNear32Continuation, c.continuation32);
        EXPECT_EQ(X86JumpNear16Continuation, c.continuation16);
        EXPECT_EQ(CpuCycleBudget, 1000 - c.charged);
        EXPECT_EQ(X86Rflags, c.flagsAfter ? c.flagsAfter : c.flags);
        EXPECT_EQ(X86InterruptShadow, c.shadow);
        EXPECT_EQ(CpuLeaveBlockFlag.load(), c.leaveBlock);
        EXPECT_EQ(X86Gpr[kRegRsp], c.rspAfter ? c.rspAfter : c.rsp);
        if (c.codeSize != kAnySize) {
            EXPECT_EQ(X86CurrentCodeSize, c.codeSize);
        }
        if (c.operandSize != kAnySize) {
            EXPECT_EQ(X86CurrentOperandSize, c.operandSize);
        }
    }
    // Both globals point at locals of this test, so they are cleared before those go out of scope.
    JitCurEntry = nullptr;
    X86OperandPtr = nullptr;
}

// The read has to come before any update: if SP or RIP moved first, the instruction could not be
// restarted after the failure.
TEST_F(BranchTest, AFailedStackReadReturnsWithNothingChanged) {
    X86SegCs.Attributes = kCode16;
    X86Rip = 0x100;
    X86Gpr[kRegRsp] = 0xFFFC;
    X86StackReadDwordAt = FakeStackRead;
    g_stackReadFails = true;
    JitCodePos = 0x100;
    EXPECT_FALSE(X86RetNearDwordSp());
    EXPECT_EQ(X86Rip, 0x100u);
    EXPECT_EQ(X86Gpr[kRegRsp], 0xFFFCu);
    EXPECT_EQ(JitCodePos, 0x100);
    g_stackReadFails = false;
}

// The continuation is a cached decision about CS. This test calls through the pointer, as opposed
// to the table's direct calls, so each jump depends on what the previous one installed.
TEST_F(BranchTest, TheFlatContinuationStaysUntilCsIsLoadedAgain) {
    X86SegCs.Attributes = kCode32;
    X86SegCs.Limit = 0xFFFFFFFF;
    X86JumpTarget = 0x2000;
    // Limit 0xFFFFFFFF in 32-bit code makes the selector install the flat variant.
    ASSERT_TRUE(X86JumpNear32Continuation());
    ASSERT_EQ(X86JumpNear32Continuation, X86JumpNear32Flat);
    // The next jump no longer tests the limit.
    X86SegCs.Limit = 0xFFF;
    // Target 0x2000 lies above the new limit 0xFFF, yet the jump succeeds, because writing the
    // Limit field directly does not reset the continuation. Code that changes CS must go through
    // the assignment used below.
    EXPECT_TRUE(X86JumpNear32Continuation());
    EXPECT_EQ(X86Rip, 0x2000u);
    // A CS load puts the selector back, which tests the limit again.
    X86SegmentRegister loaded = X86SegCs;
    // The copy carries the limit 0xFFF, so CS keeps its contents and the reset of the pointer is
    // the effect under test.
    X86SegmentRegisterAssign(X86SegCs, loaded);
    EXPECT_EQ(X86JumpNear32Continuation, X86JumpNear32);
    // The same target now fails, as 0x2000 is above 0xFFF.
    EXPECT_FALSE(X86JumpNear32Continuation());
}

// L holds when SF and OF differ, LE when ZF is set or they differ, and A when CF and ZF are both
// clear. GE and G are the opposites of L and LE, so those columns must always disagree in a row.
TEST_F(BranchTest, ConditionEvaluatorsReadTheFlags) {
    constexpr u64 kCf = kFlagCarry;
    // Kf one row: SF and OF together are equal, so L is 0 and G is 1; adding ZF turns LE to 1 and
    // G and A to 0.
    const struct {
        u64 flags;
        u8 l, ge, le, g, a;
    } cases[] = {
        {0, 0, 1, 0, 1, 1},       {kZf, 0, 1, 1, 0, 0},       {kSf, 1, 0, 1, 0, 1},
        {kOf, 1, 0, 1, 0, 1},     {kSf | kOf, 0, 1, 0, 1, 1}, {kCf, 0, 1, 0, 1, 0},
        {kZf | kSf | kOf, 0, 1, 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        X86Rflags = 0x2 | c.flags;
        // The evaluators share the single result variable, so each answer is checked before the
        // next call overwrites it.
        X86ConditionL();
        EXPECT_EQ(X86ConditionResult, c.l);
        X86ConditionGe();
        EXPECT_EQ(X86ConditionResult, c.ge);
        X86ConditionLe();
        EXPECT_EQ(X86ConditionResult, c.le);
        X86ConditionG();
        EXPECT_EQ(X86ConditionResult, c.g);
        X86ConditionA();
        EXPECT_EQ(X86ConditionResult, c.a);
    }
}

}  // namespace
