// The one-byte frame on its own rows: prefixes and REX, the model gates,
// LOCK refused before the body, the x87 and WAIT availability checks, the
// 15-byte limit, the opcodes invalid in 64-bit code, the single-step trap,
// cycles at the exits and flag classes written only while recording.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/memory_stream.h"
#include "foundation/state_archive.h"
#include "instruction_fixture.h"

namespace {

using namespace interp_test;

using FrameTest = InstructionTest;

// ---- prefixes ----------------------------------------------------------------

struct PrefixCase {
    const char* name;
    Mode mode;
    Bytes code;  // prefixes, then WAIT (1 cycle)
    // Both sizes use the same code: 0 is 16-bit, -1 is 32-bit and 1 is 64-bit. That is why 67 in
    // 64-bit code expects -1.
    i32 operandSize;
    i32 addressSize;
    // The rows show the bits: 0x01 for 66, 0x02 for 67, 0x04 for F2, 0x08 for F3 and 0x20 for a
    // REX that is still in force.
    u8 prefixFlags;
    // Each REX extension bit is kept as 8 or 0, the amount it adds to a three-bit register number.
    u8 rexR, rexX, rexB;
    // -1 if 66 decided the operand size, 1 if REX.W did, 0 if neither. With both present REX.W
    // wins, provided it comes directly before the opcode.
    i8 sizePrefix;
    bool rexBytes;  // SPL-DIL byte registers
    i32 cycles;
};

TEST_F(FrameTest, PrefixesSetTheDecodeStateAndTheirCost) {
    // A REX counts only as the last prefix. In 48 66 9B the 66 cancels it, leaving 16-bit operands
    // and flags 0x01; in 66 48 9B it holds, giving 64 bits and flags 0x21. Both cost 2: one for
    // the 66, one for WAIT and nothing for the REX. A repeated F3 is free when it follows
    // directly, but F3 F2 F3 pays for all three and comes to 4.
    const PrefixCase cases[] = {
        {"66 66 in 32-bit code stays 16-bit", Mode::Protected32, {0x66, 0x66, 0x9B}, 0, -1, 0x01, 0, 0, 0, -1, false, 3},
        {"66 in 16-bit code", Mode::Real, {0x66, 0x9B}, -1, 0, 0x01, 0, 0, 0, -1, false, 2},
        {"67 67 in 32-bit code", Mode::Protected32, {0x67, 0x67, 0x9B}, -1, 0, 0x02, 0, 0, 0, 0, false, 3},
        {"67 in 16-bit code", Mode::Protected16, {0x67, 0x9B}, 0, -1, 0x02, 0, 0, 0, 0, false, 2},
        {"67 in 64-bit code", Mode::Long64, {0x67, 0x9B}, -1, -1, 0x02, 0, 0, 0, 0, false, 2},
        {"REX.W then 66", Mode::Long64, {0x48, 0x66, 0x9B}, 0, 1, 0x01, 0, 0, 0, -1, false, 2},
        {"66 then REX.W", Mode::Long64, {0x66, 0x48, 0x9B}, 1, 1, 0x21, 0, 0, 0, 1, true, 2},
        {"41 48: the last REX wins", Mode::Long64, {0x41, 0x48, 0x9B}, 1, 1, 0x20, 0, 0, 0, 1, true, 1},
        {"48 41: the last REX wins", Mode::Long64, {0x48, 0x41, 0x9B}, -1, 1, 0x20, 0, 0, 8, 0, true, 1},
        {"REX then CS: cancelled", Mode::Long64, {0x44, 0x2E, 0x9B}, -1, 1, 0x00, 0, 0, 0, 0, false, 2},
        {"REX.WRXB", Mode::Long64, {0x4F, 0x9B}, 1, 1, 0x20, 8, 8, 8, 1, true, 1},
        {"empty REX", Mode::Long64, {0x40, 0x9B}, -1, 1, 0x20, 0, 0, 0, 0, true, 1},
        {"F3 F3: the second costs nothing", Mode::Real, {0xF3, 0xF3, 0x9B}, 0, 0, 0x08, 0, 0, 0, 0, false, 2},
        {"F2 F3", Mode::Real, {0xF2, 0xF3, 0x9B}, 0, 0, 0x0C, 0, 0, 0, 0, false, 3},
        {"F3 F2 F3", Mode::Real, {0xF3, 0xF2, 0xF3, 0x9B}, 0, 0, 0x0C, 0, 0, 0, 0, false, 4},
        {"overrides cost one each", Mode::Real, {0x2E, 0x3E, 0x26, 0x36, 0x9B}, 0, 0, 0x00, 0, 0, 0, 0, false, 5},
        {"CS override in 64-bit code still costs", Mode::Long64, {0x2E, 0x2E, 0x9B}, -1, 1, 0x00, 0, 0, 0, 0, false, 3},
        {"FS and GS", Mode::Protected32, {0x64, 0x65, 0x9B}, -1, -1, 0x00, 0, 0, 0, 0, false, 3},
    };
    for (const PrefixCase& c : cases) {
        SCOPED_TRACE(c.name);
        Enter(c.mode);
        EXPECT_EQ(Interpret(c.code), c.cycles);
        EXPECT_EQ(Pending(), -1);
        EXPECT_EQ(X86Rip, kCode + c.code.size());
        EXPECT_EQ(X86CurrentOperandSize, c.operandSize);
        EXPECT_EQ(X86AddressSize, c.addressSize);
        EXPECT_EQ(X86PrefixFlags, c.prefixFlags);
        EXPECT_EQ(X86RexR, c.rexR);
        EXPECT_EQ(X86RexX, c.rexX);
        EXPECT_EQ(X86RexB, c.rexB);
        EXPECT_EQ(X86OperandSizePrefix, c.sizePrefix);
        // The table pointer itself is compared: any REX, even an empty 0x40, switches byte
        // registers 4 to 7 from AH-BH to SPL-DIL.
        EXPECT_EQ(X86CurrentByteRegisterTable == X86ByteRegisterTableRex, c.rexBytes);
        // Code between instructions relies on the default segments.
        EXPECT_EQ(X86DefaultDataSegment, &X86SegDs);
        EXPECT_EQ(X86DefaultStackSegment, &X86SegSs);
    }
}

TEST_F(FrameTest, LockAndRexCostNothing) {
    Enter(Mode::Long64);
    // LOCK then REX then WAIT: WAIT refuses LOCK, whatever comes between.
    EXPECT_EQ(Interpret({0xF0, 0x48, 0x9B}), 1);
    EXPECT_EQ(Pending(), 6);
    // 0x10 for LOCK and 0x20 for REX, both still recorded although the instruction was refused.
    EXPECT_EQ(X86PrefixFlags, 0x30);
}

// ---- model gates -------------------------------------------------------------

struct GateCase {
    const char* name;
    // The rows use 0x1100 for the 8086, 0x2100 for the 286 and 0x3100 for the 386.
    u32 model;
    Bytes code;
    bool refused;  // #UD raised on the gated byte, nothing after it fetched
};

TEST_F(FrameTest, PrefixesAndEscapesAreGatedByModel) {
    const GateCase cases[] = {
        {"0F on an 8086", 0x1100, {0x0F, 0x0B}, true},
        {"C0 on an 8086", 0x1100, {0xC0, 0xE0, 0x01}, true},
        {"C1 on an 8086", 0x1100, {0xC1, 0xE0, 0x01}, true},
        {"66 on a 286", 0x2100, {0x66, 0x9B}, true},
        {"67 on a 286", 0x2100, {0x67, 0x9B}, true},
        {"64 on a 286", 0x2100, {0x64, 0x9B}, true},
        {"65 on a 286", 0x2100, {0x65, 0x9B}, true},
        {"0F on a 286", 0x2100, {0x0F, 0x0B}, false},
        {"C0 on a 286", 0x2100, {0xC0, 0xE0, 0x01}, false},
        {"66 on a 386", 0x3100, {0x66, 0x9B}, false},
        {"65 on a 386", 0x3100, {0x65, 0x9B}, false},
    };
    for (const GateCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The model is a global and not part of the mode, so every row sets its own.
        CpuModelCode = c.model;
        Enter(Mode::Real);
        Interpret(c.code);
        if (c.refused) {
            EXPECT_EQ(Pending(), 6);
            EXPECT_EQ(X86InstructionLength(), 1u);
        } else {
            // The length is the whole check here. An exception would prove nothing: 0F 0B is UD2
            // and raises #UD by itself on a processor that accepts the escape.
            EXPECT_GT(X86InstructionLength(), 1u);
        }
    }
    // The last row leaves the global on a 386 model, which would otherwise stay in force after
    // this test.
    CpuModelCode = 0x7730;
}

// ---- LOCK, x87 and WAIT ----------------------------------------------------------

TEST_F(FrameTest, LockIsRefusedBeforeTheBodyAndBeforeTheFpuCheck) {
    Enter(Mode::Real);
    // With both traps armed, WAIT or an escape that reached its availability check would raise
    // vector 7. Getting 6 shows that LOCK is judged first.
    X86FpuTrapFlag = 1;
    X86WaitTrapFlag = 1;
    for (const Bytes& code : {Bytes{0xF0, 0x9B}, Bytes{0xF0, 0xD8, 0xC0}, Bytes{0xF0, 0xDF, 0xE0}}) {
        Interpret(code);
        EXPECT_EQ(Pending(), 6);
        // LOCK and the opcode have been fetched; the ModRM byte of the two escapes has not.
        EXPECT_EQ(X86InstructionLength(), 2u);
    }
}

struct FpuCase {
    const char* name;
    Bytes code;
    // The CR0 bits for the row. An escape traps on EM or TS alone, WAIT just when MP and TS are
    // both set.
    bool em, ts, mp;
    i32 vector;  // -1: completes
};

TEST_F(FrameTest, EscapesAndWaitFollowTheFpuTraps) {
    const FpuCase cases[] = {
        {"ESC with TS", {0xD8, 0xC0}, false, true, false, 7},
        {"ESC with EM", {0xDB, 0xE3}, true, false, false, 7},
        {"WAIT with TS and no MP", {0x9B}, false, true, false, -1},
        {"WAIT with MP and TS", {0x9B}, false, true, true, 7},
        {"WAIT with EM only", {0x9B}, true, false, false, -1},
    };
    for (const FpuCase& c : cases) {
        SCOPED_TRACE(c.name);
        Enter(Mode::Real);
        // 0xE clears MP (2), EM (4) and TS (8) together, so nothing remains from the row before;
        // the other CR0 bits are kept.
        const u32 cr0 = (static_cast<u32>(X86Cr0) & ~0xEu) | (c.mp ? 2 : 0) | (c.em ? 4 : 0) | (c.ts ? 8 : 0);
        // Going through the CR0 write covers the way from the register bits to the traps, which
        // the tests that set X86FpuTrapFlag directly leave out.
        ASSERT_TRUE(X86WriteCr0(cr0, 0));
        Interpret(c.code);
        EXPECT_EQ(Pending(), c.vector);
        // The #NM comes before anything after the escape byte is fetched.
        if (c.vector == 7) {
            EXPECT_EQ(X86InstructionLength(), 1u);
        }
    }
}

// ---- the 15-byte limit -----------------------------------------------------------

TEST_F(FrameTest, FifteenBytesDecodeASixteenthIsAGeneralProtectionFault) {
    for (Mode mode : {Mode::Real, Mode::Protected32, Mode::Long64}) {
        SCOPED_TRACE(guest::ModeName(mode));
        Enter(mode);
        // Fourteen prefixes and WAIT make exactly 15 bytes and complete. The CS override put in
        // front afterwards pushes WAIT to the sixteenth place.
        Bytes code(14, 0x66);
        code.push_back(0x9B);
        Interpret(code);
        EXPECT_EQ(Pending(), -1);
        code.insert(code.begin(), 0x2E);
        Interpret(code);
        EXPECT_EQ(Pending(), 13);
        // Real mode exceptions carry no error code; in the protected modes this #GP carries 0.
        EXPECT_EQ(X86PendingExceptionStack.topErrorCode, mode == Mode::Real ? kNoErrorCode : 0u);
        EXPECT_EQ(X86InstructionLength(), 16u);
    }
}

TEST_F(FrameTest, AnImmediateThatMakesSixteenBytesFaultsBeforeTheOperation) {
    Enter(Mode::Protected32);
    // ADD EAX, imm32 behind 9 or 10 prefixes: 15 or 16 bytes.
    for (u32 prefixes : {9u, 10u}) {
        // The instruction proper is six bytes (opcode, ModRM, imm32), so nine prefixes give 15 and
        // ten give 16. A CS override does nothing to a register operand.
        Bytes code(prefixes, 0x2E);
        code.insert(code.end(), {0x81, 0xC0, 0x01, 0x00, 0x00, 0x00});
        X86Gpr[kRegRax] = 5;
        Interpret(code);
        EXPECT_EQ(Pending(), prefixes == 9 ? -1 : 13);
        // RAX goes from 5 to 6 if the ADD ran. Staying at 5 shows that the fault came while the
        // immediate was fetched, before the destination was written.
        EXPECT_EQ(X86Gpr[kRegRax], prefixes == 9 ? 6u : 5u);
    }
}

TEST_F(FrameTest, APageOfPrefixesStopsAtTheSixteenthByte) {
    Enter(Mode::Protected32);
    // There is no opcode anywhere in the page, so nothing but the length limit can end the
    // decoding.
    Interpret(Bytes(4096, 0xF3));
    EXPECT_EQ(Pending(), 13);
    // The instruction pointer stands behind the sixteenth byte, the one that broke the limit.
    EXPECT_EQ(X86Rip, kCode + 16);
}

// ---- 64-bit code -----------------------------------------------------------------

TEST_F(FrameTest, OpcodesInvalidIn64BitCodeRaiseInvalidOpcodeAtEverySize) {
    const u8 invalid[] = {0x06, 0x07, 0x0E, 0x16, 0x17, 0x1E, 0x1F, 0x27, 0x2F, 0x37, 0x3F, 0x60,
                          0x61, 0x62, 0x82, 0x9A, 0xCE, 0xD4, 0xD5, 0xD6, 0xEA};
    Enter(Mode::Long64);
    for (u8 op : invalid) {
        // No prefix, 66 and REX.W stand for the 32-, 16- and 64-bit operand sizes, since the
        // opcode must be refused at each of them.
        for (const Bytes& prefix : {Bytes{}, Bytes{0x66}, Bytes{0x48}}) {
            SCOPED_TRACE(testing::Message() << std::hex << int(op) << " after " << prefix.size() << " prefix");
            Bytes code = prefix;
            code.push_back(op);
            // Six filler bytes are enough for the longest operand in the list, the far pointer of
            // 9A and EA. The length check below then shows that none of them was fetched.
            code.insert(code.end(), {0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
            Interpret(code);
            EXPECT_EQ(Pending(), 6);
            EXPECT_EQ(X86InstructionLength(), prefix.size() + 1);
        }
    }
}

// ---- single-step trap ------------------------------------------------------------

TEST_F(FrameTest, TrapFlagTrapsAfterACompletedInstructionOnly) {
    Enter(Mode::Real);
    X86Rflags |= 0x100;
    // Bit 14 of DR6, the single-step bit, starts out clear, so finding it set below means that
    // this trap set it.
    X86Dr[6] = 0xFFFF0FF0;
    Interpret({0x9B});
    EXPECT_EQ(Pending(), 1);
    // A single-step trap comes after the instruction, so it is pending without the aborted mark
    // and RIP has already moved past the WAIT.
    EXPECT_EQ(X86InstructionAborted, 0);
    EXPECT_EQ(X86Rip, kCode + 1);
    EXPECT_NE(X86Dr[6] & 0x4000, 0u);
    // A faulting instruction gets its fault and no trap.
    Interpret({0xFE, 0xF8});
    EXPECT_EQ(Pending(), 6);
    // A depth of 1 means the #UD stands alone, although the trap flag was set when the instruction
    // started.
    EXPECT_EQ(X86PendingExceptionStack.depth, 1u);
}

// ---- cycles at the exits -----------------------------------------------------------

TEST_F(FrameTest, AFaultChargesTheOpcodeOnlyWhenTheInstructionAborted) {
    Enter(Mode::Real);
    // An x87 escape with TS: the prefix and the escape's register column.
    X86FpuTrapFlag = 1;
    EXPECT_EQ(Interpret({0x2E, 0xD8, 0xC0}), 2);
    EXPECT_EQ(Pending(), 7);
    // A group slot without a body: #UD, the group's row (0) and the FE entry.
    X86FpuTrapFlag = 0;
    EXPECT_EQ(Interpret({0xFE, 0xF8}), 1);
    EXPECT_EQ(Pending(), 6);
    // The first byte faults: nothing to charge.
    Enter(Mode::Protected16);
    // 0x10000 lies one past the highest 16-bit offset, 0xFFFF, so the very first fetch raises the
    // #GP.
    EXPECT_EQ(Execute(0x10000), 0);
    EXPECT_EQ(Pending(), 13);
}

TEST_F(FrameTest, ACycleTableSavedAfterPatchingRestoresItsCostsInAFreshProcessor) {
    Enter(Mode::Real);
    // An opcode has two neighbouring entries in the table, hence the factor of 2. The new costs
    // differ from each other and from the usual 1, so a lost or swapped entry changes the sum at
    // the end.
    X86CycleTable[0x9B * 2] = 9;
    X86CycleTable[0x2E * 2] = 4;
    common::CMemoryStream stream;
    stream.Create(0x10000);
    common::CStateArchive out(&stream);
    ASSERT_TRUE(machine->cpu->SaveState(&out));
    const i64 size = stream.GetPosition();

    // The processor state is global, so the old machine is destroyed before the next one starts.
    machine.reset();
    machine = guest::StartMachine();
    ASSERT_TRUE(machine);
    // Starting a machine has put the default cost back. Without this check, patched values left in
    // the global table could pass for restored ones.
    EXPECT_EQ(X86CycleTable[0x9B * 2], 1);
    stream.Seek(0);
    common::CStateArchive in(&stream);
    ASSERT_TRUE(machine->cpu->LoadState(&in, nullptr));
    // Loading must not read beyond what saving wrote.
    EXPECT_LE(stream.GetPosition(), size);
    Enter(Mode::Real);
    // 4 for the CS override plus 9 for WAIT, both from the restored table; with the default costs
    // it would be 2.
    EXPECT_EQ(Interpret({0x2E, 0x9B}), 13);
}

// ---- flag classes ------------------------------------------------------------------

TEST_F(FrameTest, FlagClassesAreWrittenOnlyWhileRecording) {
    Enter(Mode::Real);
    CodeCacheEntry entry{};
    // Class 1 over the pattern 0x0123, so the runs below can tell an untouched entry, a replaced
    // class and a cleared one apart.
    entry.Flags = 0x2000 | 0x123;
    auto run = [&](const Bytes& code) {
        machine->Load(kCode, code);
        JitCurEntry = &entry;
        Execute(kCode);
    };
    JitFlagClassRecording = 0;
    run({0x9B});
    EXPECT_EQ(entry.Flags, 0x2123);
    JitFlagClassRecording = 1;
    run({0x9B});
    // WAIT touches no status flags and records class 7: 0xE000 over the kept 0x0123.
    EXPECT_EQ(entry.Flags, 0xE123);
    // A prefix records nothing: the class the prologue cleared stays 0.
    run({0x2E, 0xFE, 0xF8});
    EXPECT_EQ(entry.Flags, 0x0123);
    // Both globals are reset because entry is a local of this test and the pointer must not
    // outlive it.
    JitFlagClassRecording = 0;
    JitCurEntry = nullptr;
}

}  // namespace

// ---- LOCK across the one-byte map -------------------------------------------------

TEST_F(FrameTest, LockIsTakenOnlyByReadModifyWriteMemoryForms) {
    // With ModRM reg 0 and a memory operand: ADD/OR/ADC/SBB/AND/SUB/XOR
    // r/m,reg, XCHG, the ALU immediates (ADD) and INC.
    const std::vector<u8> lockable = {0x00, 0x01, 0x08, 0x09, 0x10, 0x11, 0x18, 0x19, 0x20, 0x21, 0x28,
                                      0x29, 0x30, 0x31, 0x80, 0x81, 0x82, 0x83, 0x86, 0x87, 0xFE, 0xFF};
    // These bytes do not finish an opcode: after F0 the processor would go on to the next byte,
    // and the row would test some other instruction. 0F is listed for the same reason, as it opens
    // the two-byte map.
    const std::vector<u8> prefixes = {0x0F, 0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3};
    for (Mode mode : {Mode::Real, Mode::Long64}) {
        for (u32 op = 0; op < 256; ++op) {
            const bool rex = op >= 0x40 && op <= 0x4F;
            const bool vex = op == 0xC4 || op == 0xC5;
            // REX and VEX bytes are skipped in 64-bit code alone. In real mode 40 to 4F are INC
            // and DEC, and C4 and C5 are LES and LDS, which have to refuse LOCK like the rest.
            if (std::count(prefixes.begin(), prefixes.end(), op) || (mode == Mode::Long64 && (rex || vex)))
                continue;
            SCOPED_TRACE(testing::Message() << guest::ModeName(mode) << " F0 " << std::hex << op);
            // 0x82 takes LOCK in real mode, but is an invalid opcode in 64-bit code and raises #UD
            // there with or without the prefix.
            const bool takes = std::count(lockable.begin(), lockable.end(), op) && !(mode == Mode::Long64 && op == 0x82);
            Enter(mode);
            // The memory operand and the stack point into RAM, so a form that accepts LOCK can
            // finish without a fault of its own.
            X86Gpr[kRegRbx] = 0x9000;
            X86Gpr[kRegRsp] = 0x7000;
            // [BX] with 16-bit addressing, [RBX] with 64-bit.
            const u8 memory = mode == Mode::Real ? 0x07 : 0x03;
            // The bytes after ModRM serve as the immediate, if the opcode has one; four are enough
            // for the imm32 of 0x81. With reg field 0 the groups 80 to 83 select ADD, and FE and
            // FF select INC.
            Interpret({0xF0, static_cast<u8>(op), memory, 0x01, 0x00, 0x00, 0x00});
            if (takes) {
                EXPECT_EQ(Pending(), -1);
            } else {
                EXPECT_EQ(Pending(), 6);
            }
            // A register operand refuses it in every form.
            Enter(mode);
            // ModRM 0xC0 keeps reg field 0 and names a register as the operand, so the lockable
            // opcodes must now raise #UD as well.
            Interpret({0xF0, static_cast<u8>(op), 0xC0, 0x01, 0x00, 0x00, 0x00});
            EXPECT_EQ(Pending(), 6);
        }
    }
}
