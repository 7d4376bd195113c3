// The one-byte translator's stack family against the interpreter and hand-
// worked values: pushes and pops of registers, immediates, segment
// registers and flags, PUSHA/POPA, ENTER/LEAVE and POP r/m; faults in the
// middle of a push or pop (a page boundary, a segment not present, a
// write to a page not present) restart the instruction with the stack
// pointer as it was, and the chain runs on correctly afterwards.
#include "jit/onebyte_runs.h"

using namespace onebyte_runs;

namespace {

class Stack : public Runs {};

TEST_F(Stack, PushesAndPopsGiveTheInterpretersResults) {
    struct Row {
        const char* name;
        Bytes body;
        bool legacyOnly = false, longOnly = false, realOnly = false;
    };
    for (Mode m : kRunModes) {
        const Row rows[] = {
            // PUSH AX, BX, BP, SI; POP DX, SI, BP, AX; ADD AX,DX.
            {"registers", {0x50, 0x53, 0x55, 0x56, 0x5A, 0x5E, 0x5D, 0x58, 0x01, 0xD0}},
            // PUSH SP; POP DX; PUSH SP; POP SP (back to where it was).
            {"the stack pointer", {0x54, 0x5A, 0x54, 0x5C}},
            // PUSH -1 (a byte); PUSH 80000000h or 8000h; POP DX; POP SI.
            {"immediates", Cat({{0x6A, 0xFF, 0x68}, Iz(m, 0x80000000), {0x5A, 0x5E}})},
            // PUSH ES, CS, SS, DS; POP DS; POP ES (SS's selector); POP DX
            // twice.
            {"segment registers", {0x06, 0x0E, 0x16, 0x1E, 0x1F, 0x07, 0x5A, 0x5A}, true},
            // PUSHA; INC AX; POPA; 66-prefixed PUSHA and POPA.
            {"PUSHA and POPA", {0x60, 0x40, 0x61, 0x66, 0x60, 0x66, 0x61}, true},
            // ADD AX,DX; PUSHF; POP DX; XOR DX,0801h; PUSH DX; POPF.
            {"PUSHF and POPF", Cat({{0x01, 0xD0, 0x9C, 0x5A, 0x81, 0xF2}, Iz(m, 0x0801), {0x52, 0x9D}})},
            // MOV eBP,eSP; ENTER 16,0; LEAVE; ENTER 8,2; LEAVE; ENTER 4,1;
            // LEAVE.
            {"ENTER and LEAVE",
             {0x89, 0xE5, 0xC8, 0x10, 0x00, 0x00, 0xC9, 0xC8, 0x08, 0x00, 0x02, 0xC9, 0xC8, 0x04, 0x00, 0x01, 0xC9}},
            // PUSH BX; POP AX (8F C0); PUSH SI; POP [BX] or [rDI] (8F 07);
            // PUSH DX; POP [BX+SI+4] or [rDI+rSI+4] (8F 40 04 / 8F 44 37 04).
            {"POP r/m", Wide(m) ? Bytes{0x53, 0x8F, 0xC0, 0x56, 0x8F, 0x07, 0x52, 0x8F, 0x44, 0x37, 0x04}
                                : Bytes{0x53, 0x8F, 0xC0, 0x56, 0x8F, 0x07, 0x52, 0x8F, 0x40, 0x04}},
            // 66 PUSH AX; 66 POP DX; PUSH R8; POP R9; REX.W PUSH -1; POP R10;
            // 66 PUSHF; 66 POPF; 66 POP [RDI].
            {"64-bit forms",
             {0x66, 0x50, 0x66, 0x5A, 0x41, 0x50, 0x41, 0x59, 0x48, 0x6A, 0xFF, 0x41, 0x5A, 0x66, 0x9C, 0x66, 0x9D, 0x66,
              0x6A, 0x12, 0x66, 0x8F, 0x07},
             false,
             true},
            // OR ESP, ABCD0000h; PUSH AX; POP DX; 66 PUSH EAX; 66 POP EDX;
            // PUSH 1234h; POP SI: SP moves, ESP's upper half stays.
            {"a 16-bit stack under ESP's upper half",
             {0x66, 0x81, 0xCC, 0x00, 0x00, 0xCD, 0xAB, 0x50, 0x5A, 0x66, 0x50, 0x66, 0x5A, 0x68, 0x34, 0x12, 0x5E},
             true,
             false,
             true},
        };
        for (const Row& r : rows) {
            if ((r.legacyOnly && m == Mode::Long64) || (r.longOnly && m != Mode::Long64) ||
                (r.realOnly && m != Mode::Real))
                continue;
            for (u64 flags : {0x0000ull, 0x08D5ull}) Compare(r.name, m, Loop(m, r.body), flags);
        }
    }
}

TEST_F(Stack, TheStackPointerAndImmediatesTakeTheirHandWorkedValues) {
    // Real mode, SP = 8000h: PUSH SP stores 8000h at SS:7FFE and POP DX
    // takes it; PUSH 1234h; POP SP leaves SP = 1234h (not 1236h), MOV DX,SP
    // shows it; MOV SP,8000h puts it back.
    u32 top = 0;
    const Bytes real = Loop(Mode::Real, {0x54, 0x5A, 0x89, 0xD6, 0x68, 0x34, 0x12, 0x5C, 0x89, 0xE2, 0xBC, 0x00, 0x80}, 3,
                            &top);
    Outcome o = Compare("PUSH SP and POP SP", Mode::Real, real);
    EXPECT_EQ(o.gpr[kRegRsi] & 0xFFFF, 0x8000u);
    EXPECT_EQ(o.gpr[kRegRdx] & 0xFFFF, 0x1234u);
    EXPECT_EQ(machine->Get<u16>(0x7FFE), 0x1234u);
    EXPECT_TRUE(IsHead(top));

    // 32-bit code: PUSH CAFEF00Dh; POP [ESP] writes the popped value at
    // the raised ESP, 8000h, and leaves ESP there.
    const Bytes popEsp = Loop(Mode::Protected32, {0x68, 0x0D, 0xF0, 0xFE, 0xCA, 0x8F, 0x04, 0x24}, 3, &top);
    o = Compare("POP [ESP]", Mode::Protected32, popEsp);
    EXPECT_EQ(o.gpr[kRegRsp], kStack);
    EXPECT_EQ(machine->Get<u32>(kStack), 0xCAFEF00Du);
    // The POP stands first in the second block of the loop's chain.
    EXPECT_TRUE(IsHead(top));
    EXPECT_EQ(Entry(top + 5).Link, &Entry(top));

    // 64-bit code: PUSH -1 (a byte) pushes eight bytes of FF; PUSH
    // 80000000h pushes FFFFFFFF80000000h.
    const Bytes wide = Loop(Mode::Long64, {0x6A, 0xFF, 0x58, 0x68, 0x00, 0x00, 0x00, 0x80, 0x5A});
    o = Compare("64-bit immediates", Mode::Long64, wide);
    EXPECT_EQ(o.gpr[kRegRax], ~0ull);
    EXPECT_EQ(o.gpr[kRegRdx], 0xFFFFFFFF80000000ull);
    EXPECT_EQ(machine->Get<u64>(kStack - 8), 0xFFFFFFFF80000000ull);
}

TEST_F(Stack, OnlyPopToRmWithRegField0IsTranslated) {
    // CLI; HLT runs the page once; then 8F /0 and 8F /1 are translated
    // directly: the /1 form is the interpreter's (#UD), nothing raised at
    // translation time.
    const Bytes code = {0xFA, 0xF4, 0x8F, 0xC0, 0x8F, 0xC8, 0x8F, 0x38};
    Run(Mode::Real, code, false);
    const struct {
        u32 at;
        JitBlockResult result;
    } rows[] = {{kCode + 2, JitBlockResult::Translated},
                {kCode + 4, JitBlockResult::NotTranslated},
                {kCode + 6, JitBlockResult::NotTranslated}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.at);
        EXPECT_EQ(Translate(r.at).result, r.result);
        EXPECT_FALSE(X86InstructionAborted);
        EXPECT_FALSE(X86AnythingPending());
    }
}

// ---- faults at CPL 3 in 32-bit paged protected mode: a handler at CPL 0
// on its own stack sets the bit that was missing (a page table entry's
// present bit, a descriptor's), records the error code and the ESP of the
// frame, counts, and returns to the instruction. The loop runs four
// passes and meets the fault on the third, when its chain has been built
// (the first pass is interpreted, the second builds the chain); the fourth
// runs the chain again.

constexpr u32 kGdtUser = guest::kGdt + 0x30;
constexpr u16 kUserCode = 0x33, kUserData = 0x3B, kTssSelector = 0x40;
constexpr u32 kTss = 0x4000, kKernelStack = 0x9000, kIdt = 0x800;
constexpr u32 kFixer = 0x2000, kStopper = 0x2100;
constexpr u32 kUserEntry = kCode + 0x40;
// Cells of the handler, in the data the runs compare.
constexpr u32 kCount = kData + 0xE0, kTrCell = kData + 0xEC, kFixAt = kData + 0xF0, kFixMask = kData + 0xF4,
              kErrorCell = kData + 0xF8, kEspCell = kData + 0xFC;

u32 PteOf(u32 linear) { return guest::kPageTables + 0x1000 + 4 * (linear >> 12); }

Bytes Le32(u32 v) { return {static_cast<u8>(v), static_cast<u8>(v >> 8), static_cast<u8>(v >> 16), static_cast<u8>(v >> 24)}; }

class StackFaults : public Stack {
protected:
    // The launcher at kCode (CPL 0): ESP := the kernel stack; DS, ES := the
    // CPL-3 data segment; LTR; IRETD to the prelude at kUserEntry with the
    // stack at userEsp; then the loop.
    Bytes Program(const Bytes& prelude, const Bytes& body, u32 userEsp, u32* faulting, u32 offset) {
        Bytes code = Cat({{0xBC}, Le32(kKernelStack), {0x66, 0xB8, static_cast<u8>(kUserData), 0x00, 0x8E, 0xD8, 0x8E, 0xC0, 0x0F, 0x00, 0x1D},
                          Le32(kTrCell),
                          {0x6A, static_cast<u8>(kUserData), 0x68},
                          Le32(userEsp),
                          {0x6A, 0x02, 0x6A, static_cast<u8>(kUserCode), 0x68},
                          Le32(kUserEntry),
                          {0xCF}});
        code.resize(kUserEntry - kCode, 0x90);
        code.insert(code.end(), prelude.begin(), prelude.end());
        // The loop ends with INT 80h, whose handler halts.
        u32 top = 0;
        const Bytes loop = Loop(Mode::Protected32, body, 4, &top, {0xCD, 0x80});
        *faulting = top + static_cast<u32>(code.size()) + offset;
        code.insert(code.end(), loop.begin(), loop.end());
        return code;
    }

    // The descriptors (the CPL-3 code and data, the task state, and three
    // more CPL-3 data segments at 48h, 50h and 60h, with a fourth at 58h
    // not present), the task state, the gates and the handlers; the fixer
    // sets fixMask into the dword at fixAt. clearPresentAt: the page table
    // entry that starts not present.
    void World(u32 fixAt, u32 fixMask, u32 clearPresentAt) {
        setup = [=, this](Mode) {
            guest::CGuestMachine& m = *machine;
            m.Put<u64>(kGdtUser + 0x00, guest::Descriptor(0, 0xFFFFF, 0xFB, 0xC));
            m.Put<u64>(kGdtUser + 0x08, guest::Descriptor(0, 0xFFFFF, 0xF3, 0xC));
            m.Put<u64>(kGdtUser + 0x10, guest::Descriptor(kTss, 0x67, 0x89, 0));
            for (u32 sel : {0x48u, 0x50u, 0x60u}) m.Put<u64>(guest::kGdt + sel, guest::Descriptor(0, 0xFFFFF, 0xF3, 0xC));
            m.Put<u64>(guest::kGdt + 0x58, guest::Descriptor(0, 0xFFFFF, 0x73, 0xC));
            X86GdtrLimit = 0x67;
            m.Put<u32>(kTss + 4, kKernelStack);
            m.Put<u32>(kTss + 8, guest::kData32);
            m.Put<u16>(kTss + 0x66, 0x68);
            for (u32 v = 0; v < 256; ++v) {
                const u32 handler = v == 11 || v == 13 || v == 14 ? kFixer : kStopper;
                const u8 access = v == 0x80 ? 0xEE : 0x8E;
                m.Put<u64>(kIdt + 8 * v, (handler & 0xFFFF) | static_cast<u64>(guest::kCode32) << 16 |
                                             static_cast<u64>(access) << 40 | static_cast<u64>(handler >> 16) << 48);
            }
            X86IdtrBase = kIdt;
            X86IdtrLimit = 0x7FF;
            // PUSH EAX; PUSH EDX; *fixAt |= fixMask; reload CR3; the error
            // code and the frame's ESP into their cells; count; POP EDX;
            // POP EAX; drop the error code; IRETD.
            const Bytes fixer = Cat({{0x50, 0x52, 0xA1}, Le32(kFixAt), {0x8B, 0x15}, Le32(kFixMask),
                                     {0x09, 0x10, 0x0F, 0x20, 0xD8, 0x0F, 0x22, 0xD8, 0x8B, 0x44, 0x24, 0x08, 0xA3},
                                     Le32(kErrorCell), {0x8B, 0x44, 0x24, 0x18, 0xA3}, Le32(kEspCell), {0xFF, 0x05},
                                     Le32(kCount), {0x5A, 0x58, 0x83, 0xC4, 0x04, 0xCF}});
            std::memcpy(m.Ram() + kFixer, fixer.data(), fixer.size());
            m.Put<u16>(kStopper, 0xF4FA);  // CLI; HLT
            m.Put<u32>(kCount, 0);
            m.Put<u32>(kTrCell, kTssSelector);
            m.Put<u32>(kFixAt, fixAt);
            m.Put<u32>(kFixMask, fixMask);
            m.Put<u32>(kErrorCell, 0);
            m.Put<u32>(kEspCell, 0);
            if (clearPresentAt) m.Put<u32>(clearPresentAt, m.Get<u32>(clearPresentAt) & ~1u);
            m.cpu->InvalidateAllCode();
        };
    }

    // Both engines; the fault was taken once, with the stack pointer of
    // before the instruction, and the instruction ran translated.
    void Check(const char* name, const Bytes& prelude, const Bytes& body, u32 offset, u32 userEsp, u32 espAtFault,
               u32 errorCode) {
        u32 at = 0;
        const Bytes code = Program(prelude, body, userEsp, &at, offset);
        Compare(name, Mode::Paged32, code);
        EXPECT_EQ(machine->Get<u32>(kCount), 1u) << name;
        EXPECT_EQ(machine->Get<u32>(kEspCell), espAtFault) << name;
        EXPECT_EQ(machine->Get<u32>(kErrorCell), errorCode) << name;
        EXPECT_EQ(X86Cpl, 0);
        EXPECT_EQ(X86Rip, kStopper + 1);
        const CodeCacheEntry& e = Entry(at);
        EXPECT_TRUE(IsHead(at) || (e.Link != &e && !JitIsStub(e.Link->Handler))) << name;
    }
};

TEST_F(StackFaults, APushAcrossAPageBoundaryRestartsUnpushed) {
    // ESP = 800Ah: each pass pushes EAX below the last; the third writes
    // 7FFEh-8001h, and the page at 7000h is not present (a user write:
    // error code 6).
    World(PteOf(0x7000), 1, PteOf(0x7000));
    Check("PUSH EAX across a page boundary", {}, {0x01, 0xD0, 0x50}, 2, 0x800A, 0x8002, 6);
    EXPECT_EQ(X86Gpr[kRegRsp] & 0xFFFFFFFF, kKernelStack - 20);
    EXPECT_EQ(machine->Get<u32>(0x7FFE), machine->Get<u32>(0x7FFA) - static_cast<u32>(X86Gpr[kRegRdx]));
}

TEST_F(StackFaults, APopToAPageNotPresentRestartsUnpopped) {
    // EBX := A000h; each pass: ADD EBX,1000h; PUSH EAX; POP [EBX]. The
    // third pass writes to D000h, not present (a user write: error code
    // 6), with ESP still below the pushed value.
    World(PteOf(0xD000), 1, PteOf(0xD000));
    Check("POP [EBX]", {0xBB, 0x00, 0xA0, 0x00, 0x00}, {0x81, 0xC3, 0x00, 0x10, 0x00, 0x00, 0x50, 0x8F, 0x03}, 7,
          kStack, kStack - 4, 6);
    for (u32 page : {0xB000u, 0xC000u, 0xD000u, 0xE000u}) EXPECT_NE(machine->Get<u32>(page), 0u) << page;
}

TEST_F(StackFaults, PopDsOfASegmentNotPresentRestartsUnpopped) {
    // EDX := 43h; each pass: ADD EDX,8; PUSH EDX; POP DS (4Bh, 53h, then
    // 5Bh, not present: #NP(58h) with the selector still on the stack, the
    // restarted POP DS pops it again, then 63h); PUSH 3Bh; POP DS.
    World(guest::kGdt + 0x58 + 4, 0x8000, 0);
    Check("POP DS", {0xBA, 0x43, 0x00, 0x00, 0x00},
          {0x83, 0xC2, 0x08, 0x52, 0x1F, 0x6A, static_cast<u8>(kUserData), 0x1F}, 4, kStack, kStack - 4, 0x58);
}

// Alignment checking turned on at CPL 3 (CR0.AM set, POPFD setting AC on
// the third pass) makes the next push at a misaligned ESP (800Ah) raise
// #AC, whose handler halts, though the pushes of the passes before filled
// the stack cache (the accessors installed anew move SS's generation).
TEST_F(StackFaults, APushAfterAlignmentCheckingTurnsOnRaisesAlignmentCheck) {
    World(0, 0, 0);
    const auto world = setup;
    setup = [world](Mode m) {
        world(m);
        X86Cr0 |= 1u << 18;
    };
    // CMP ECX, 2; JNE +9; PUSHFD; OR DWORD [ESP], 40000h; POPFD; PUSH EBX;
    // POP ESI.
    const Bytes body = {0x83, 0xF9, 0x02, 0x75, 0x09, 0x9C, 0x81, 0x0C, 0x24, 0x00, 0x00, 0x04, 0x00, 0x9D, 0x53, 0x5E};
    u32 at = 0;
    const Outcome o = Compare("PUSH EBX with AC set", Mode::Paged32, Program({}, body, 0x800A, &at, 0));
    EXPECT_EQ(o.gpr[kRegRcx] & 0xFFFFFFFF, 2u);
    // The frame: error code 0, EIP the PUSH's.
    EXPECT_EQ(machine->Get<u32>(kKernelStack - 24), 0u);
    EXPECT_EQ(machine->Get<u32>(kKernelStack - 20), at + 14);
    EXPECT_EQ(X86Rip, kStopper + 1);
}

}  // namespace
