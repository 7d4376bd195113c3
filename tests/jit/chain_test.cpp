// Chains built block by block by the real chain builder, with a small
// per-block step standing in for the translator: it translates runs of NOP
// (90) as blocks that add their length to IP and count the NOPs they
// cover, SALC (D6) as a block of its own whose bracketed call runs a
// test action (a guest write, a flush, a fault), and MOV AX/EAX, imm as a
// block of its own whose immediate the real fetcher makes live where it
// may (the code then reads it from the guest bytes), and likewise LEA r,
// [disp] and MOV [disp], imm, whose displacement the real decoder makes
// live. The runner, the stubs and
// the invalidation are the real ones; the debug walker checks every entry
// after each return to the runner.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cpu/access/access.h"
#include "cpu/core/caches.h"
#include "cpu/core/code_cache.h"
#include "cpu/core/exceptions.h"
#include "cpu/core/x86_cpu.h"
#include "cpu/interp/guest_machine.h"
#include "jit/cache/chain_builder.h"
#include "jit/cache/code_buffer.h"
#include "jit/cache/start.h"
#include "jit/decode/immediates.h"
#include "jit/decode/modrm.h"
#include "jit/decode/translation_state.h"
#include "jit/emit/address.h"
#include "jit/emit/emitter.h"
#include "jit/switches.h"

using namespace jit;

namespace {

constexpr u32 kCode = 0x1000;  // the loop's first byte (a 1 KB page of its own)
constexpr u32 kLoop = kCode + 3;

struct Fixture {
    u32 nopsPerBlock = 4;
    size_t padPerNop = 0;  // host bytes each NOP adds (to fill code areas)
    bool skipRoomCheck = false;
    bool markLive = false;  // a NOP block's second byte is a live operand
    u32 horizon = 0;        // bytes past a NOP block a look-ahead classified
    bool movImm = false;    // translate MOV AX/EAX, imm
    bool memForms = false;  // translate LEA r, [disp] and MOV [disp], imm
    const u8* device = nullptr;  // 4 KB of device memory holding code
    u32 deviceBase = 0;
    // Calls of the D6 block, counted from 1; the action runs at call `at`.
    u32 calls = 0;
    u32 at = 0;
    std::function<void()> action;
    // Observations
    u64 nopsRun = 0;
    u64 movsRun = 0;
    u32 blocksBuilt = 0;
    u32 liveBlocks = 0;
    std::vector<u32> translating;  // JitTranslating at each call
};
Fixture g_fx;

void SalcCall() noexcept {
    ++g_fx.calls;
    g_fx.translating.push_back(JitTranslating);
    if (g_fx.calls == g_fx.at && g_fx.action) g_fx.action();
}

u8 GuestByte(u64 physical) {
    if (g_fx.device && physical - g_fx.deviceBase < 0x1000) return g_fx.device[physical - g_fx.deviceBase];
    return emu::g_memoryTables.ramBase[physical];
}

// B8+r iw (id in 32-bit code): the immediate through the fetcher, read
// from the code bytes when it went live, else from the immediate buffer.
void MovImmBlock(JitBlock& b, u8 r) {
    Emitter& e = *b.emit;
    const u8 size = (X86SegCs.Attributes & kSegBig) ? 4 : 2;
    const u64 rip = X86Rip;
    JitCurEntry->Length = 1;
    X86Rip = rip + 1;
    g_jitTranslation.StartBlock(JitLiveOperandsAllowed());
    g_jitEmitter = &e;
    bool direct = false;
    const bool fetched = size == 4 ? JitFetchImm32Operand(false, &direct) : JitFetchImm16Operand(false, &direct);
    g_jitEmitter = nullptr;
    X86Rip = rip;
    if (!fetched) return;
    const Reg value{reg::kRcx, size};
    if (g_jitTranslation.JitLiveImmOffset >= 0) {
        e.Movabs(reg::rax, reinterpret_cast<u64>(g_jitTranslation.JitImmSource));
        e.Mov(value, Mem{reg::kRax});
        b.liveOffset = b.pageOffset + static_cast<u32>(g_jitTranslation.JitLiveImmOffset);
        b.liveSize = static_cast<u8>(g_jitTranslation.JitLiveImmSize);
        ++g_fx.liveBlocks;
    } else {
        e.Mov(value, JIT_CELL(X86ImmediateBuffer));
    }
    e.Mov(CellPlus(JIT_CELL(X86Gpr), 8u * r), value);
    e.Add(JIT_CELL(X86Rip), size, 1 + size);
    e.Movabs(reg::rax, reinterpret_cast<u64>(&g_fx.movsRun));
    e.Add(Mem{reg::kRax}, 8, 1);
    b.result = JitBlock::Result::Translated;
    b.length = static_cast<u8>(1 + size);
    b.cycles = 1;
    b.sizeTag = size == 4 ? 0x20 : 0x10;
    ++g_fx.blocksBuilt;
}

// 8D /r and C7 /0 with a displacement-only address (16-bit: modrm 06,
// 32-bit: 05): the address through the decoder; LEA stores its offset into
// the register, MOV the immediate through the segment's write slot.
void MemoryFormBlock(JitBlock& b, u8 opcode, u8 modrm) {
    Emitter& e = *b.emit;
    const bool wide = (X86SegCs.Attributes & kSegBig) != 0;
    const u8 size = wide ? 4 : 2;
    const u64 rip = X86Rip;
    JitCurEntry->Length = 2;
    X86Rip = rip + 2;
    g_jitTranslation.StartBlock(JitLiveOperandsAllowed());
    g_jitTranslation.JitStoredSegment = nullptr;
    g_jitEmitter = &e;
    X86SegmentRegister* segment = nullptr;
    u32 cycles = 0;
    bool ok = wide ? JitDecodeModrm32Word(modrm, &cycles, &segment, false)
                   : JitDecodeModrm16Byte(modrm, &cycles, &segment, false);
    bool direct = false;
    if (ok && opcode == 0xC7) ok = wide ? JitFetchImm32Operand(false, &direct) : JitFetchImm16Operand(false, &direct);
    g_jitEmitter = nullptr;
    const u8 length = JitCurEntry->Length;
    X86Rip = rip;
    if (!ok) return;
    const Reg value{reg::kRcx, size};
    const JitTranslationState& t = g_jitTranslation;
    if (opcode == 0x8D) {
        e.Mov(value, JIT_CELL(X86Operand.offset));
        e.Mov(CellPlus(JIT_CELL(X86Gpr), 8u * ((modrm >> 3) & 7)), value);
    } else {
        if (t.JitLiveImmOffset >= 0) {
            e.Movabs(reg::rax, reinterpret_cast<u64>(t.JitImmSource));
            e.Mov(value, Mem{reg::kRax});
        } else {
            e.Mov(value, JIT_CELL(X86ImmediateBuffer));
        }
        e.Mov(JIT_CELL(X86Operand.value), value);
        JitEmitBeforeHelperCall(e);
        e.CallCell(CellOf(wide ? &segment->WriteDword : &segment->WriteWord));
        JitEmitAfterHelperCall(e);
    }
    if (t.JitLiveImmOffset >= 0) {
        b.liveOffset = b.pageOffset + static_cast<u32>(t.JitLiveImmOffset);
        b.liveSize = static_cast<u8>(t.JitLiveImmSize);
    }
    if (t.JitLiveDispOffset >= 0) {
        b.liveDispOffset = b.pageOffset + static_cast<u32>(t.JitLiveDispOffset);
        b.liveDispSize = static_cast<u8>(t.JitLiveDispSize);
    }
    if (t.JitLiveImmOffset >= 0 || t.JitLiveDispOffset >= 0) ++g_fx.liveBlocks;
    e.Add(JIT_CELL(X86Rip), size, length);
    e.Movabs(reg::rax, reinterpret_cast<u64>(&g_fx.movsRun));
    e.Add(Mem{reg::kRax}, 8, 1);
    b.result = JitBlock::Result::Translated;
    b.length = length;
    b.cycles = 1;
    b.sizeTag = wide ? 0x20 : 0x10;
    ++g_fx.blocksBuilt;
}

void Step(JitBlock& b) {
    Emitter& e = *b.emit;
    const u64 p = X86CurrentCpu->TranslateCodeAddress();
    const u32 room = JitCodePageLimit - b.pageOffset;
    if (g_fx.movImm && GuestByte(p) >= 0xB8 && GuestByte(p) <= 0xBB) {
        MovImmBlock(b, static_cast<u8>(GuestByte(p) - 0xB8));
        return;
    }
    if (g_fx.memForms && (GuestByte(p) == 0x8D || GuestByte(p) == 0xC7)) {
        const u8 modrm = GuestByte(p + 1);
        const u8 want = (X86SegCs.Attributes & kSegBig) ? 5 : 6;
        if ((modrm & 0xC7) == want && (GuestByte(p) == 0x8D || (modrm & 0x38) == 0)) {
            MemoryFormBlock(b, GuestByte(p), modrm);
            return;
        }
    }
    if (GuestByte(p) == 0xD6) {
        e.Add(JIT_CELL(X86Rip), 2, 1);
        JitEmitBeforeHelperCall(e);
        e.Call(reinterpret_cast<Routine>(&SalcCall));
        JitEmitAfterHelperCall(e);
        b.result = JitBlock::Result::Translated;
        b.length = 1;
        b.cycles = 1;
        b.sizeTag = 0x10;
        ++g_fx.blocksBuilt;
        return;
    }
    u32 n = 0;
    while (n < g_fx.nopsPerBlock && n < room && GuestByte(p + n) == 0x90) {
        // The room check before each instruction.
        if (!g_fx.skipRoomCheck && e.Remaining() < kJitMaxInsnHostBytes + g_fx.padPerNop) break;
        ++n;
    }
    if (n == 0) return;  // not translated
    e.Add(JIT_CELL(X86Rip), 2, n);
    e.Movabs(reg::rax, reinterpret_cast<u64>(&g_fx.nopsRun));
    e.Add(Mem{reg::kRax}, 8, n);
    for (size_t k = 0; k < g_fx.padPerNop * n; ++k) e.Nop();
    b.result = JitBlock::Result::Translated;
    b.length = static_cast<u8>(n);
    b.cycles = static_cast<u16>(n);
    b.sizeTag = 0x10;
    if (g_fx.markLive && n >= 2) {
        b.liveOffset = b.pageOffset + 1;
        b.liveSize = 1;
    }
    if (g_fx.horizon) b.horizon = b.pageOffset + n + g_fx.horizon;
    ++g_fx.blocksBuilt;
}

// MOV CX, passes; loop: [D6] 90 x nops; DEC CX; JNZ near loop; CLI; HLT.
std::vector<u8> Program(u32 nops, bool salc, u8 passes = 3) {
    std::vector<u8> code = {0xB9, passes, 0x00};
    if (salc) code.push_back(0xD6);
    code.insert(code.end(), nops, 0x90);
    code.push_back(0x49);
    const int back = static_cast<int>(kLoop) - static_cast<int>(kCode + code.size() + 4);
    code.push_back(0x0F);
    code.push_back(0x85);
    code.push_back(static_cast<u8>(back));
    code.push_back(static_cast<u8>(back >> 8));
    code.push_back(0xFA);
    code.push_back(0xF4);
    return code;
}

class Chains : public ::testing::Test {
protected:
    void SetUp() override {
        g_fx = Fixture{};
        JitInstallStartCheck();
        machine = guest::StartMachine(16ull << 20, 1);
        ASSERT_NE(machine, nullptr);
        ASSERT_EQ(JitTranslatorOn, 1);
        JitSetBlockStep(&Step);
        JitSetDebugWalk(true);
    }
    void TearDown() override {
        std::string first;
        EXPECT_EQ(JitDebugWalkFailures(&first), 0u) << first;
        JitSetDebugWalk(false);
        JitSetBlockStep(nullptr);
        machine.reset();
        JitSetStartCheck(nullptr);
        JitStartBuffer().Close();
    }
    void Prepare(const std::vector<u8>& code) {
        ASSERT_TRUE(machine->Enter(guest::Mode::Real, kCode, 0x8000));
        machine->Load(kCode, code);
    }
    void Go() {
        JitCodePos = kJitNoPosition;
        ASSERT_EQ(machine->RunUntilHalt(100000), guest::CGuestMachine::Stop::Halted);
        EXPECT_EQ(static_cast<u16>(X86Gpr[kRegRcx]), 0);
        std::string why;
        EXPECT_TRUE(JitCheckEntryStates(&why)) << why;
    }
    void Run(const std::vector<u8>& code) {
        Prepare(code);
        Go();
    }
    CodeCacheEntry& Entry(u32 physical) { return JitFindCodePage(physical)->entries[physical & (JitCodePageLimit - 1)]; }
    bool IsCode(const CodeCacheEntry& e) { return !JitIsStub(e.Handler); }
    std::unique_ptr<guest::CGuestMachine> machine;
};

TEST_F(Chains, StraightCodeBecomesOneChainOfBlocksAfterOneInterpretedPass) {
    Run(Program(10, false));
    // Pass 1 interprets every byte once; pass 2 builds and runs the chain,
    // pass 3 enters it from the runner: 2 x 10 NOPs run translated.
    EXPECT_EQ(g_fx.nopsRun, 20u);
    EXPECT_EQ(g_fx.blocksBuilt, 3u);  // 4 + 4 + 2
    const CodeCacheEntry& head = Entry(kLoop);
    ASSERT_TRUE(IsCode(head));
    EXPECT_EQ(head.Length, 10);
    EXPECT_EQ(head.Cycles, 10);
    EXPECT_EQ(head.Link, &head);
    for (u32 k = 1; k < 10; ++k) {
        const CodeCacheEntry& e = Entry(kLoop + k);
        SCOPED_TRACE(k);
        EXPECT_EQ(e.Link, &head);
        EXPECT_EQ(e.Handler, &JitStubTranslate);
        const bool blockStart = k == 4 || k == 8;
        EXPECT_EQ(e.Length, blockStart ? (k == 4 ? 4 : 2) : 1);
        // A later block's first entry holds its joint: a NOP in the chain.
        if (blockStart) {
            ASSERT_GT(e.TakenCycleDelta, 0);
            const u8* joint = reinterpret_cast<const u8*>(head.Handler) + e.TakenCycleDelta;
            EXPECT_EQ(JitStartBuffer().Load(JitStartBuffer().OffsetOf(joint)), 0x90);
        } else {
            EXPECT_EQ(e.TakenCycleDelta, 0);
        }
    }
    // DEC CX could not be translated: the runner interprets it directly.
    EXPECT_EQ(Entry(kLoop + 10).Handler, &X86StubInterpretOne);
}

TEST_F(Chains, AUserLoopFirstEnteredInItsMiddleBecomesOneChainFromItsHead) {
    // mov ecx, 3; jmp mid; loop: 90 x 4; mid: 90 x 6; dec ecx; jnz near
    // loop; jmp $. Pass 1 runs from mid, pass 2 reaches mid again by falling
    // through from the NOPs it interpreted first, pass 3 comes back to loop
    // by the jump. Kernel code (CPL 0) makes mid a head as before.
    constexpr u32 kHead = kCode + 7, kMid = kHead + 4;
    const std::vector<u8> code = {0xB9, 0x03, 0x00, 0x00, 0x00, 0xEB, 0x04, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90,
                                  0x90, 0x90, 0x90, 0x49, 0x0F, 0x85, 0xEF, 0xFF, 0xFF, 0xFF, 0xEB, 0xFE};
    const struct {
        const char* off;
        u8 cpl;
        u8 headLength;  // of the chain at loop
        bool midHeads;  // mid heads a chain of its own (6 NOPs)
    } cases[] = {{"", 0, 4, true}, {"", 3, 10, false}, {"jump-heads", 3, 4, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.off) + " CPL " + std::to_string(c.cpl));
        g_fx = Fixture{};
        ASSERT_TRUE(JitSetDisabled(c.off));
        ASSERT_TRUE(machine->Enter(guest::Mode::Paged32, kCode, 0x8000));
        machine->Load(kCode, code);
        X86Cpl = c.cpl;
        X86Gpr[kRegRcx] = ~0u;  // until the MOV sets the passes
        JitCodePos = kJitNoPosition;
        for (int k = 0; k < 1000 && static_cast<u32>(X86Gpr[kRegRcx]) != 0; ++k) machine->cpu->Run(50);
        ASSERT_EQ(static_cast<u32>(X86Gpr[kRegRcx]), 0u);
        std::string why;
        EXPECT_TRUE(JitCheckEntryStates(&why)) << why;
        const CodeCacheEntry& head = Entry(kHead);
        const CodeCacheEntry& mid = Entry(kMid);
        ASSERT_TRUE(IsCode(head));
        EXPECT_EQ(head.Length, c.headLength);
        EXPECT_EQ(mid.Link == &mid, c.midHeads);
        EXPECT_EQ(IsCode(mid), c.midHeads);
        if (c.midHeads) {
            EXPECT_EQ(mid.Length, 6);
        } else {
            EXPECT_EQ(mid.Link, &head);
        }
        X86Cpl = 0;
        JitInvalidateCodePage(-1);
    }
    JitSetDisabled("");
}

TEST_F(Chains, AChainStopsGrowingAtTheLengthLimit) {
    // 15 NOPs a block: 12 blocks make 180 bytes, the 13th 195; no more.
    g_fx.nopsPerBlock = 15;
    Run(Program(250, false, 2));
    u32 longest = 0;
    for (u32 p = kLoop; p < kLoop + 250; ++p) {
        const CodeCacheEntry& e = Entry(p);
        if (e.Link == &e && IsCode(e)) longest = std::max<u32>(longest, e.Length);
    }
    EXPECT_EQ(longest, 195u);
    EXPECT_EQ(Entry(kLoop).Length, 195);
    EXPECT_EQ(g_fx.nopsRun, 250u);
}

TEST_F(Chains, ABlockWithoutRoomForItsInstructionIsLeftToTheInterpreter) {
    const struct {
        const char* name;
        bool skipRoomCheck;
    } cases[] = {
        {"the room check ends the block before the instruction", false},
        {"an emitter overrun leaves the block untranslated", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_fx = Fixture{};
        // Each NOP takes more host code than the whole area.
        g_fx.padPerNop = JitRecordCodeRoom();
        g_fx.skipRoomCheck = c.skipRoomCheck;
        Run(Program(6, false));
        EXPECT_EQ(g_fx.nopsRun, 0u);
        EXPECT_EQ(Entry(kLoop).Handler, &X86StubInterpretOne);
        EXPECT_EQ(JitFindCodePage(kLoop)->codeFill, 0u);
    }
}

TEST_F(Chains, AnAreaWithLessThanEightKilobytesFreeIsResetAndTheEntryInterpreted) {
    // One pass: every entry is interpreted once and waits.
    Run(Program(10, false, 1));
    CodePageRecord* r = JitFindCodePage(kLoop);
    ASSERT_EQ(Entry(kLoop).Handler, &JitStubTranslate);
    r->codeFill = static_cast<u32>(JitRecordCodeRoom() - kJitAreaReserve + 1);
    // Again without a reload: the translate stub finds 8 KB less one free.
    ASSERT_TRUE(machine->Enter(guest::Mode::Real, kCode, 0x8000));
    Go();
    EXPECT_EQ(r->codeFill, 0u);
    EXPECT_EQ(g_fx.blocksBuilt, 0u);
    EXPECT_EQ(g_fx.nopsRun, 0u);
    // The reset made the used entries fresh; this pass interpreted them.
    for (u32 k = 0; k < 10; ++k) EXPECT_EQ(Entry(kLoop + k).Handler, &JitStubTranslate) << k;
}

TEST_F(Chains, AFlushWhileAChainRunsKeepsThatChain) {
    g_fx.at = 2;  // the chain's second run, from the runner
    g_fx.action = [] { JitFlushCodeCache(); };
    Prepare(Program(8, true));
    // Another page with a record, which the flush drops.
    JitAssignCodePage(0x5000);
    ASSERT_NE(JitFindCodePage(0x5000), nullptr);
    Go();
    ASSERT_EQ(g_fx.calls, 2u);
    EXPECT_EQ(g_fx.translating, (std::vector<u32>{1, 0}));
    EXPECT_EQ(JitFindCodePage(0x5000), nullptr);
    const CodeCacheEntry& head = Entry(kLoop);
    ASSERT_TRUE(IsCode(head));
    EXPECT_EQ(head.Length, 9);
    for (u32 k = 1; k < 9; ++k) EXPECT_EQ(Entry(kLoop + k).Link, &head) << k;
    // The whole chain ran both times.
    EXPECT_EQ(g_fx.nopsRun, 16u);
}

TEST_F(Chains, InterpretModifiedOnlyKeepsRewrittenCodeInterpreted) {
    JitSetInterpretModifiedOnly(true);
    Run(Program(8, false, 4));
    EXPECT_EQ(g_fx.nopsRun, 0u);
    EXPECT_EQ(Entry(kLoop).Handler, &JitStubInterpretModified);
    Entry(kLoop + 1).Handler = JitStubTranslate;  // as if waiting
    JitSetInterpretModifiedOnly(false);
    // Turning it off drops the records: the current page is bound afresh.
    EXPECT_EQ(Entry(kLoop + 1).Handler, &JitStubInterpretModified);
    Run(Program(8, false, 4));
    EXPECT_EQ(g_fx.nopsRun, 8u * 3);
}

}  // namespace

// ---- guest writes into chains

namespace {

const char* State(CodeCacheHandler h) {
    if (h == &JitStubTranslate) return "translate";
    if (h == &JitStubRetranslate) return "retranslate";
    if (h == &JitStubInterpretModified) return "modified";
    if (h == &X86StubInterpretOne) return "interpret";
    return "code";
}

enum class Writer { Byte, Word, Dword, Qword, Phys64Byte, Phys64Dword, ByteSlow, WordSlow };
enum class Moment { Idle, Builder, Running };

const char* Name(Writer w) {
    switch (w) {
    case Writer::Byte: return "WritePhysByte";
    case Writer::Word: return "WritePhysWord";
    case Writer::Dword: return "WritePhysDword";
    case Writer::Qword: return "WritePhysQword";
    case Writer::Phys64Byte: return "WritePhys64Byte";
    case Writer::Phys64Dword: return "WritePhys64Dword";
    case Writer::ByteSlow: return "WritePhysByteSlowPath";
    default: return "WritePhysWordSlowPath";
    }
}
bool Slow(Writer w) { return w == Writer::ByteSlow || w == Writer::WordSlow; }

// Writes the bytes already there, so the guest program stays the same.
void WriteSame(Writer w, u32 a) {
    const u8* ram = emu::g_memoryTables.ramBase;
    u64 v = 0;
    std::memcpy(&v, ram + a, 8);
    switch (w) {
    case Writer::Byte: WritePhysByte(a, static_cast<u8>(v)); break;
    case Writer::Word: WritePhysWord(a, static_cast<u16>(v)); break;
    case Writer::Dword: WritePhysDword(a, static_cast<u32>(v)); break;
    case Writer::Qword: WritePhysQword(a, v); break;
    case Writer::Phys64Byte: WritePhys64Byte(a, static_cast<u8>(v)); break;
    case Writer::Phys64Dword: WritePhys64Dword(a, static_cast<u32>(v)); break;
    case Writer::ByteSlow: WritePhysByteSlowPath(a, static_cast<u8>(v)); break;
    case Writer::WordSlow: WritePhysWordSlowPath(a, static_cast<u16>(v)); break;
    }
}

struct Seen {
    std::string head, target;
    bool targetSelfLinked = false;
    u8 firstJoint = 0;  // the code byte at the joint before the second block
};

}  // namespace

// The loop's chain: the D6 block (one byte at 1003h) calling the writer,
// then NOP blocks at 1004h and 1008h; DEC CX at 100Ch ends it.
TEST_F(Chains, GuestWritesGiveTheEntryStatesOfTheirWriterTargetAndMoment) {
    constexpr u32 kHead = kLoop, kFirstOfSecond = kLoop + 1, kCovered = kLoop + 2;
    const Writer writers[] = {Writer::Byte,       Writer::Word,        Writer::Dword,    Writer::Qword,
                              Writer::Phys64Byte, Writer::Phys64Dword, Writer::ByteSlow, Writer::WordSlow};
    const struct {
        const char* name;
        u32 target;
    } targets[] = {{"head", kHead}, {"first byte of a later block", kFirstOfSecond}, {"covered byte", kCovered}};
    for (const Moment moment : {Moment::Idle, Moment::Builder, Moment::Running}) {
        for (const Writer writer : writers) {
            for (const auto& t : targets) {
                SCOPED_TRACE(testing::Message() << Name(writer) << " at the " << t.name << ", "
                                                << (moment == Moment::Idle      ? "idle"
                                                    : moment == Moment::Builder ? "builder running the block"
                                                                                : "chain running"));
                g_fx = Fixture{};
                Seen seen;
                CodeCacheHandler chainCode = nullptr;
                i16 joint = 0;
                auto write = [&] {
                    const CodeCacheEntry& head = Entry(kHead);
                    chainCode = head.Handler;
                    joint = Entry(kFirstOfSecond).TakenCycleDelta;
                    WriteSame(writer, t.target);
                    seen.head = State(head.Handler);
                    const CodeCacheEntry& e = Entry(t.target);
                    seen.target = State(e.Handler);
                    seen.targetSelfLinked = e.Link == &e;
                    if (!JitIsStub(chainCode) && joint > 0) {
                        const u8* at = reinterpret_cast<const u8*>(chainCode) + joint;
                        seen.firstJoint = JitStartBuffer().Load(JitStartBuffer().OffsetOf(at));
                    }
                };
                if (moment != Moment::Idle) {
                    g_fx.at = moment == Moment::Builder ? 1 : 2;
                    g_fx.action = write;
                }
                Run(Program(8, true));
                if (moment == Moment::Idle) {
                    ASSERT_FALSE(JitIsStub(Entry(kHead).Handler));
                    write();
                }
                const bool slow = Slow(writer);
                switch (moment) {
                case Moment::Idle:
                    // Not running: the head gets the family's rule; the
                    // written byte leaves its chain.
                    EXPECT_EQ(seen.head, slow ? "modified" : "retranslate");
                    EXPECT_EQ(seen.target, t.target == kHead ? seen.head : std::string("modified"));
                    EXPECT_EQ(seen.firstJoint, 0x90);
                    break;
                case Moment::Builder:
                    // The builder runs the D6 block: a write into it drops
                    // the chain; bytes it has not reached yet are plain
                    // waiting entries, translated after the write.
                    if (t.target == kHead) {
                        EXPECT_EQ(seen.head, "modified");
                        EXPECT_EQ(seen.target, "modified");
                    } else {
                        EXPECT_EQ(seen.head, "code");
                        EXPECT_EQ(seen.target, slow ? "modified" : "retranslate");
                    }
                    EXPECT_EQ(g_fx.translating[0], 1u);
                    break;
                case Moment::Running:
                    // Cut at the next joint: the chain returns right after
                    // the writer and the pass builds the rest anew.
                    EXPECT_EQ(seen.head, "modified");
                    EXPECT_EQ(seen.target, "modified");
                    EXPECT_EQ(seen.firstJoint, 0xC3);
                    EXPECT_EQ(g_fx.translating, (std::vector<u32>{1, 0}));
                    break;
                }
                EXPECT_TRUE(seen.targetSelfLinked);
                if (moment == Moment::Idle) {
                    EXPECT_EQ(g_fx.blocksBuilt, 3u);
                }
            }
        }
    }
}

TEST_F(Chains, LiveOperandsAndLookAheadHorizonsOnWrite) {
    const struct {
        const char* name;
        bool live;
        u32 horizon;
        u32 target;
        Writer writer;
        const char* head;    // the chain head at 1003h after the write
        const char* target_;  // the written entry
    } cases[] = {
        // A live operand byte stands alone: only it changes.
        {"live operand byte", true, 0, kLoop + 2, Writer::Byte, "code", "retranslate"},
        // A write that starts on the live byte and runs on into the chain
        // takes the chain's code as well.
        {"word from the live byte into its chain", true, 0, kLoop + 2, Writer::Word, "retranslate", "retranslate"},
        // A byte past the chain's end that its look-ahead read: the chain
        // is built anew; without the mark the chain keeps its code.
        {"byte inside the horizon", false, 2, kLoop + 9, Writer::Byte, "retranslate", "retranslate"},
        {"byte past the chain, no horizon", false, 0, kLoop + 9, Writer::Byte, "code", "retranslate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_fx = Fixture{};
        g_fx.markLive = c.live;
        g_fx.horizon = c.horizon;
        Run(Program(8, true));
        ASSERT_FALSE(JitIsStub(Entry(kLoop).Handler));
        WriteSame(c.writer, c.target);
        EXPECT_STREQ(State(Entry(kLoop).Handler), c.head);
        EXPECT_STREQ(State(Entry(c.target).Handler), c.target_);
        std::string why;
        EXPECT_TRUE(JitCheckEntryStates(&why)) << why;
    }
}

// Edge cases of the write layout on entries set up by hand: waiting
// entries (self-linked, translate stub) show every byte the write reached.
TEST_F(Chains, TheWriteLayoutFindsEveryByteItsRecordAndNoOther) {
    auto waiting = [&](u32 physical) {
        if (!JitFindCodePage(physical)) JitAssignCodePage(physical);
        CodeCacheEntry& e = Entry(physical);
        CodePageRecord* r = JitFindCodePage(physical);
        const u32 k = physical & (JitCodePageLimit - 1);
        r->lowestUsed = std::min<u16>(r->lowestUsed, static_cast<u16>(k));
        r->highestUsed = std::max<u16>(r->highestUsed, static_cast<u16>(k));
        e.Handler = JitStubTranslate;
        e.Link = &e;
        return &e;
    };
    {
        SCOPED_TRACE("dword at 7FFEh: two records");
        CodeCacheEntry* e[4] = {waiting(0x7FFE), waiting(0x7FFF), waiting(0x8000), waiting(0x8001)};
        ASSERT_NE(JitFindCodePage(0x7FFE), JitFindCodePage(0x8000));
        WritePhysDword(0x7FFE, 0);
        EXPECT_STREQ(State(e[0]->Handler), "retranslate");
        for (int k = 1; k < 4; ++k) EXPECT_STREQ(State(e[k]->Handler), "modified") << k;
    }
    {
        SCOPED_TRACE("A20 off, word at FFFFFh: FFFFFh and 0");
        CodeCacheEntry* top = waiting(0xFFFFF);
        CodeCacheEntry* zero = waiting(0);
        CodeCacheEntry* mb = waiting(0x100000);
        const u64 mask = X86MemoryMapView.addressMask;
        machine->cpu->SetAddressMask(mask & ~(1ull << 20));
        WritePhysWord(0xFFFFF, 0);
        machine->cpu->SetAddressMask(mask);
        EXPECT_STREQ(State(top->Handler), "retranslate");
        EXPECT_STREQ(State(zero->Handler), "modified");
        EXPECT_STREQ(State(mb->Handler), "translate");
    }
    {
        SCOPED_TRACE("Fword with A20 off: its word at (a + 4) & mask");
        CodeCacheEntry* zero = waiting(0);
        CodeCacheEntry* one = waiting(1);
        CodeCacheEntry* mb = waiting(0x100000);
        const u64 mask = X86MemoryMapView.addressMask;
        machine->cpu->SetAddressMask(mask & ~(1ull << 20));
        WritePhysFword(0xFFFFC, 0, 0);
        machine->cpu->SetAddressMask(mask);
        EXPECT_STREQ(State(zero->Handler), "modified");
        EXPECT_STREQ(State(one->Handler), "modified");
        EXPECT_STREQ(State(mb->Handler), "translate");
    }
    {
        // An instruction whose bytes reach the written one loses its flag
        // class; one that ends before it keeps it.
        SCOPED_TRACE("flag classes of the instructions before the byte");
        CodeCacheEntry* three = waiting(0x6100);  // 3 bytes: 6100h-6102h
        CodeCacheEntry* one = waiting(0x6101);    // 1 byte
        CodeCacheEntry* far = waiting(0x60F0);    // 15 bytes, 60F0h-60FEh
        three->Length = 3;
        one->Length = 1;
        far->Length = 15;
        for (CodeCacheEntry* e : {three, one, far}) e->Flags |= 0xA000;
        WritePhysByte(0x6102, 0);
        EXPECT_EQ(three->Flags & 0xE000, 0);
        EXPECT_EQ(one->Flags & 0xE000, 0xA000);
        EXPECT_EQ(far->Flags & 0xE000, 0xA000);  // 18 bytes before it
    }
    {
        SCOPED_TRACE("an entry being interpreted by a stub: no cut");
        CodeCacheEntry* e = waiting(0x6000);
        JitCurEntry = e;
        JitStubInterpreting = 1;
        WritePhysByte(0x6000, 0x90);
        JitStubInterpreting = 0;
        EXPECT_STREQ(State(e->Handler), "retranslate");
    }
    {
        SCOPED_TRACE("WritePhys64Dword at 1:00001000h stores nothing, invalidates nothing");
        CodeCacheEntry* e = waiting(0x1000);
        machine->Put<u32>(0x1000, 0x11223344);
        EXPECT_TRUE(WritePhys64Dword(0x100001000ull, 0xAABBCCDD));
        EXPECT_EQ(machine->Get<u32>(0x1000), 0x11223344u);
        EXPECT_STREQ(State(e->Handler), "translate");
    }
    {
        // The landed 64-bit forms drop the bytes that reach 4 GB, so the
        // entries at 0 keep their code.
        SCOPED_TRACE("WritePhys64Dword at FFFFFFFEh");
        CodeCacheEntry* zero = waiting(0);
        machine->Put<u16>(0, 0x5566);
        EXPECT_TRUE(WritePhys64Dword(0xFFFFFFFEull, 0xAABBCCDD));
        EXPECT_EQ(machine->Get<u16>(0), 0x5566);
        EXPECT_STREQ(State(zero->Handler), "translate");
    }
    {
        SCOPED_TRACE("a page above RAM, below 4 GB: its high record");
        JitLookupHighCodePage(0xFFFF0010);
        CodePageRecord* high = JitCurPage;
        ASSERT_GE(high->index, JitRecordCount - kHighCodeRecords);
        CodeCacheEntry* e = waiting(0xFFFF0010);
        WritePhysByte(0xFFFF0010, 0);
        EXPECT_STREQ(State(e->Handler), "retranslate");
    }
}

// ---- helper-call brackets and the abort step

namespace {
u32 g_exitSeen[2];
u32 g_faultCall = 0;  // 1 or 2: the call that raises #GP(0)
u8 g_placeholderSeen[2];

u8 CodeByteAt(CodeCacheHandler chain, u32 offset) {
    const u8* at = reinterpret_cast<const u8*>(chain) + offset;
    return JitStartBuffer().Load(JitStartBuffer().OffsetOf(at));
}

void BracketedCall(u32 k) {
    g_exitSeen[k] = JitExitInfo;
    if (g_faultCall == k + 1) {
        X86RaiseGeneralProtection(0);
        const CodeCacheHandler chain = JitCurEntry->Link->Handler;
        g_placeholderSeen[0] = CodeByteAt(chain, g_exitSeen[0] >> 16);
        g_placeholderSeen[1] = k == 1 ? CodeByteAt(chain, g_exitSeen[1] >> 16) : 0;
    }
}
void FirstCall() noexcept { BracketedCall(0); }
void SecondCall() noexcept { BracketedCall(1); }

// D6 becomes a block with two bracketed calls.
void TwoCallStep(JitBlock& b) {
    Emitter& e = *b.emit;
    if (GuestByte(X86CurrentCpu->TranslateCodeAddress()) != 0xD6) return;
    e.Add(JIT_CELL(X86Rip), 2, 1);
    JitEmitBeforeHelperCall(e);
    e.Call(reinterpret_cast<Routine>(&FirstCall));
    JitEmitAfterHelperCall(e);
    JitEmitBeforeHelperCall(e);
    e.Call(reinterpret_cast<Routine>(&SecondCall));
    JitEmitAfterHelperCall(e);
    b.result = JitBlock::Result::Translated;
    b.length = 1;
    b.sizeTag = 0x10;
}
}  // namespace

TEST_F(Chains, AFaultInABracketedCallRestartsAtTheBlockAndPatchesOnlyItsCall) {
    JitSetBlockStep(&TwoCallStep);
    for (const u32 fault : {1u, 2u}) {
        SCOPED_TRACE(fault);
        g_faultCall = fault;
        g_exitSeen[0] = g_exitSeen[1] = 0;
        // #GP (vector 13) goes to CLI; HLT at 2000h.
        machine->Put<u16>(13 * 4, 0x2000);
        machine->Put<u16>(13 * 4 + 2, 0);
        Prepare({0x90, 0x90, 0x90, 0xD6, 0x90, 0xFA, 0xF4});
        machine->Load(0x2000, {0xFA, 0xF4});
        machine->Put<u16>(13 * 4, 0x2000);
        machine->Put<u16>(13 * 4 + 2, 0);
        // Make the D6 entry wait, so that the first visit translates it.
        if (!JitFindCodePage(kLoop)) JitAssignCodePage(kLoop);
        CodeCacheEntry& salc = Entry(kLoop);
        salc.Handler = JitStubTranslate;
        CodePageRecord* r = JitFindCodePage(kLoop);
        r->lowestUsed = std::min<u16>(r->lowestUsed, kLoop & 0x3FF);
        r->highestUsed = std::max<u16>(r->highestUsed, kLoop & 0x3FF);
        Go();
        EXPECT_EQ(X86Rip & 0xFFFF, 0x2001u);  // on the HLT
        // The frame's IP is the block's first byte.
        EXPECT_EQ(machine->Get<u16>(0x8000 - 6), kLoop);
        // One length and size tag, two offsets.
        EXPECT_EQ(g_exitSeen[0] & 0xFFFF, 0x1001u);
        if (fault == 2) {
            EXPECT_EQ(g_exitSeen[1] & 0xFFFF, 0x1001u);
            EXPECT_GT(g_exitSeen[1] >> 16, g_exitSeen[0] >> 16);
            EXPECT_EQ(g_placeholderSeen[0], 0x90);
            EXPECT_EQ(g_placeholderSeen[1], 0xC3);
        } else {
            EXPECT_EQ(g_exitSeen[1], 0u);  // the second call never ran
            EXPECT_EQ(g_placeholderSeen[0], 0xC3);
        }
        // The runner put the NOP back.
        const CodeCacheHandler chain = Entry(kLoop).Handler;
        if (!JitIsStub(chain)) {
            EXPECT_EQ(CodeByteAt(chain, g_exitSeen[fault - 1] >> 16), 0x90);
        }
        EXPECT_EQ(JitPatchedExitByte, nullptr);
    }
    g_faultCall = 0;
}

TEST(AbortStep, TheRestartLengthComesFromTheExitInformation) {
    const struct {
        const char* name;
        u8 interpreting;
        bool headIsStub;
        u32 exit;
        u8 length, tag;
        bool patched;
    } cases[] = {
        {"a bracketed call in a chain", 0, false, 0x00200103u, 3, 0x01, true},
        {"a stub interprets the instruction", 1, false, 0x00200103u, 0, 0, false},
        {"the head was reset to a stub", 0, true, 0x00200103u, 0, 0, false},
        {"no call in progress", 0, false, 0, 0, 0, false},
    };
    CodeCacheEntry entries[2] = {};
    u8 fakeCode[0x40] = {};
    u8* patchedAt = nullptr;
    static u8** s_patched = &patchedAt;
    *s_patched = nullptr;
    const JitCodeOps ops = {nullptr, nullptr, [](u8* at, u8) { *s_patched = at; }, nullptr, nullptr};
    JitInstallCodeOps(&ops);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        patchedAt = nullptr;
        entries[0].Link = &entries[0];
        entries[0].Handler = c.headIsStub ? JitStubTranslate : reinterpret_cast<CodeCacheHandler>(fakeCode);
        entries[1].Link = &entries[0];
        JitCurEntry = &entries[1];
        JitStubInterpreting = c.interpreting;
        JitExitInfo = c.exit;
        u8 tag = 0xEE, length = 0xEE;
        bool noBlock = false;
        u8* patched = nullptr;
        JitCutAtHelperReturn(&tag, &length, &noBlock, &patched);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(tag, c.tag);
        EXPECT_EQ(patched != nullptr, c.patched);
        if (c.patched) {
            EXPECT_EQ(patched, fakeCode + 0x20);
            EXPECT_EQ(patchedAt, fakeCode + 0x20);
        } else {
            EXPECT_EQ(patchedAt, nullptr);
        }
    }
    JitStubInterpreting = 0;
    JitCurEntry = nullptr;
    JitExitInfo = 0;
    JitInstallCodeOps(nullptr);
    // Restart addresses wrap by the size tag.
    const struct {
        u8 tag;
        u64 rip, restart;
    } wraps[] = {
        {0x10, 0, 0xFFFF},  // 16-bit: IP 0 less 1
        {0x20, 0x100000000ull, 0xFFFFFFFFull},
        {0x40, 0, ~0ull},
        {0x00, 0x1234, 0x5678},  // no block: left alone
    };
    for (const auto& w : wraps) {
        X86Rip = w.rip;
        X86RestartPc = 0x5678;
        JitSetRestartFromExit(w.tag, 1);
        EXPECT_EQ(X86RestartPc, w.restart) << int(w.tag);
    }
}

TEST_F(Chains, ADroppedRecordOrAMaskChangeCutsTheRunningChain) {
    const struct {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"its page invalidated", [] { JitInvalidateCodePage(static_cast<i32>(kLoop >> 10)); }},
        {"every page invalidated", [] { JitInvalidateCodePage(-1); }},
        {"the address mask changed",
         [this] {
             const u64 mask = X86MemoryMapView.addressMask;
             machine->cpu->SetAddressMask(mask & ~(1ull << 20));
             machine->cpu->SetAddressMask(mask);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_fx = Fixture{};
        u8 joint = 0;
        CodeCacheHandler headAfter = nullptr;
        g_fx.at = 2;  // the chain's run from the runner
        g_fx.action = [&] {
            CodeCacheEntry& head = Entry(kLoop);
            const CodeCacheHandler code = head.Handler;
            const i16 delta = Entry(kLoop + 1).TakenCycleDelta;
            c.change();
            headAfter = head.Handler;
            const u8* at = reinterpret_cast<const u8*>(code) + delta;
            joint = JitStartBuffer().Load(JitStartBuffer().OffsetOf(at));
        };
        Run(Program(8, true));
        EXPECT_EQ(joint, 0xC3);
        EXPECT_EQ(headAfter, &JitStubInterpretModified);
        // The pass went on interpreted and translated anew: every NOP ran.
        EXPECT_EQ(static_cast<u16>(X86Gpr[kRegRcx]), 0);
    }
}

// ---- live immediates

namespace {

// MOV CX/ECX, 4; loop: MOV AX/EAX, 10h; ADD BX/EBX, AX/EAX; INC word/dword
// [immediate]; DEC; JNZ loop; CLI; HLT. Each pass reads an immediate one
// larger: 10h + 11h + 12h + 13h. With a second MOV (DX/EDX, 20h) right
// behind the first, its immediate grows instead and both are added:
// 4 x 10h + 20h + 21h + 22h + 23h. With lea, LEA AX/EAX, [10h] (and LEA
// DX/EDX, [20h]) take the MOVs' places and their displacements grow.
u32 ImmediateLoopStart(bool wide) { return kCode + (wide ? 5 : 3); }
std::vector<u8> ImmediateLoop(bool wide, bool second, bool lea = false) {
    const u32 loop = ImmediateLoopStart(wide);
    const u32 op = lea ? 2 : 1;
    const u32 imm = loop + op + (second ? op + (wide ? 4 : 2) : 0);
    std::vector<u8> code;
    auto put = [&](u32 v, int n) {
        for (int k = 0; k < n; ++k) code.push_back(static_cast<u8>(v >> (8 * k)));
    };
    const int w = wide ? 4 : 2;
    code.push_back(0xB9);
    put(4, w);
    auto opcode = [&](u8 reg) {
        if (lea) {
            code.insert(code.end(), {0x8D, static_cast<u8>((reg << 3) | (wide ? 5 : 6))});
        } else {
            code.push_back(static_cast<u8>(0xB8 + reg));
        }
    };
    opcode(0);
    put(0x10, w);
    if (second) {
        opcode(2);
        put(0x20, w);
        code.insert(code.end(), {0x01, 0xD3});
    }
    code.insert(code.end(), {0x01, 0xC3});
    code.insert(code.end(), {0xFF, static_cast<u8>(wide ? 0x05 : 0x06)});
    put(imm, w);
    code.push_back(0x49);
    code.insert(code.end(), {0x0F, 0x85});
    put(static_cast<u32>(static_cast<int>(loop) - static_cast<int>(kCode + code.size() + w)), w);
    code.insert(code.end(), {0xFA, 0xF4});
    return code;
}

}  // namespace

TEST_F(Chains, ALiveImmediateWrittenWhileItsChainIsIdleIsReadByTheNextRun) {
    const struct {
        guest::Mode mode;
        bool second;
        bool live;
        // Pass 1 interprets, pass 2 builds and runs the chain, block by
        // block. Live: the chain keeps its code, the runner enters it in
        // passes 3 and 4. Stored: each write sends the head back, so pass
        // 3 interprets and pass 4 builds it again.
        u32 built, translatedRuns;
    } cases[] = {
        {guest::Mode::Real, false, true, 1, 3},
        {guest::Mode::Protected16, false, true, 1, 3},
        {guest::Mode::Protected32, false, true, 1, 3},
        {guest::Mode::Paged32, false, false, 2, 2},
        // Two in a row: a block each, both live; the write is into the
        // later block's immediate. Stored: pass 3 interprets the first and
        // builds the second as a chain of its own, which the write sends
        // back; pass 4 builds the first again and interprets the second.
        {guest::Mode::Real, true, true, 2, 6},
        {guest::Mode::Protected32, true, true, 2, 6},
        {guest::Mode::Paged32, true, false, 4, 4},
    };
    // The same with LEA's displacement in the immediate's place.
    for (const bool lea : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << guest::ModeName(c.mode) << (c.second ? ", two in a row" : "")
                                            << (lea ? ", displacement" : ", immediate"));
            g_fx = Fixture{};
            g_fx.movImm = true;
            g_fx.memForms = true;
            const bool wide = c.mode == guest::Mode::Protected32 || c.mode == guest::Mode::Paged32;
            ASSERT_TRUE(machine->Enter(c.mode, kCode, 0x8000));
            machine->Load(kCode, ImmediateLoop(wide, c.second, lea));
            X86Gpr[kRegRbx] = 0;
            JitCodePos = kJitNoPosition;
            ASSERT_EQ(machine->RunUntilHalt(100000), guest::CGuestMachine::Stop::Halted);
            EXPECT_EQ(static_cast<u32>(X86Gpr[kRegRbx]),
                      c.second ? 4 * 0x10u + 0x20 + 0x21 + 0x22 + 0x23 : 0x10u + 0x11 + 0x12 + 0x13);
            EXPECT_EQ(g_fx.liveBlocks != 0, c.live);
            EXPECT_EQ(g_fx.blocksBuilt, c.built);
            EXPECT_EQ(g_fx.movsRun, c.translatedRuns);
            const u32 loop = ImmediateLoopStart(wide);
            const u32 op = lea ? 2 : 1;
            const u32 insn = op + (wide ? 4 : 2);
            const CodeCacheEntry& head = Entry(loop);
            if (c.live) {
                // The chain is the one built in pass 2; the operand's bytes
                // stand alone: the first written gets the retranslate rule.
                EXPECT_TRUE(IsCode(head));
                EXPECT_EQ(head.Length, c.second ? 2 * insn : insn);
                const CodeCacheEntry& first = Entry(loop + op + (c.second ? insn : 0));
                EXPECT_EQ(first.Link, &first);
                EXPECT_EQ(first.TakenCycleDelta, -1);
                EXPECT_STREQ(State(first.Handler), "retranslate");
            }
            std::string why;
            EXPECT_TRUE(JitCheckEntryStates(&why)) << why;
            JitInvalidateCodePage(-1);
        }
    }
}

// MOV CX/ECX, 4; loop: MOV word/dword [3000h], 10h; INC the immediate;
// ADD the displacement, 2 or 4; DEC; JNZ loop; CLI; HLT. Pass k stores
// 10h + k at 3000h + k x size, both operands read from the code bytes
// where they are live.
TEST_F(Chains, AnImmediateAndADisplacementOfOneBlockAreBothLive) {
    const struct {
        guest::Mode mode;
        bool live;
    } cases[] = {{guest::Mode::Real, true}, {guest::Mode::Protected16, true}, {guest::Mode::Protected32, true},
                 {guest::Mode::Paged32, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(guest::ModeName(c.mode));
        g_fx = Fixture{};
        g_fx.memForms = true;
        const bool wide = c.mode == guest::Mode::Protected32 || c.mode == guest::Mode::Paged32;
        const u32 w = wide ? 4 : 2;
        const u8 direct = wide ? 5 : 6;
        const u32 loop = kCode + 1 + w;
        const u32 disp = loop + 2, imm = disp + w;
        std::vector<u8> code;
        auto put = [&](u32 v) {
            for (u32 k = 0; k < w; ++k) code.push_back(static_cast<u8>(v >> (8 * k)));
        };
        code.push_back(0xB9);
        put(4);
        code.insert(code.end(), {0xC7, direct});
        put(0x3000);
        put(0x10);
        code.insert(code.end(), {0xFF, direct});
        put(imm);
        code.insert(code.end(), {0x83, direct});
        put(disp);
        code.push_back(static_cast<u8>(w));
        code.insert(code.end(), {0x49, 0x0F, 0x85});
        put(static_cast<u32>(static_cast<int>(loop) - static_cast<int>(kCode + code.size() + w)));
        code.insert(code.end(), {0xFA, 0xF4});
        ASSERT_TRUE(machine->Enter(c.mode, kCode, 0x8000));
        machine->Load(kCode, code);
        for (u32 k = 0; k < 5; ++k) machine->Put<u32>(0x3000 + 4 * k, 0);
        JitCodePos = kJitNoPosition;
        ASSERT_EQ(machine->RunUntilHalt(100000), guest::CGuestMachine::Stop::Halted);
        for (u32 k = 0; k < 4; ++k) {
            const u32 at = 0x3000 + k * w;
            EXPECT_EQ(wide ? machine->Get<u32>(at) : machine->Get<u16>(at), 0x10 + k) << std::hex << at;
        }
        EXPECT_EQ(wide ? machine->Get<u32>(0x3000 + 4 * w) : machine->Get<u16>(0x3000 + 4 * w), 0u);
        EXPECT_EQ(g_fx.liveBlocks != 0, c.live);
        if (c.live) {
            // Built once in pass 2; passes 3 and 4 run it from the runner.
            EXPECT_EQ(g_fx.blocksBuilt, 1u);
            EXPECT_EQ(g_fx.movsRun, 3u);
            const CodeCacheEntry& head = Entry(loop);
            EXPECT_TRUE(IsCode(head));
            EXPECT_EQ(head.Length, 2 + 2 * w);
            for (u32 k = 0; k < 2 * w; ++k) {
                const CodeCacheEntry& e = Entry(disp + k);
                EXPECT_EQ(e.Link, &e) << k;
                EXPECT_EQ(e.TakenCycleDelta, -1) << k;
            }
        }
        std::string why;
        EXPECT_TRUE(JitCheckEntryStates(&why)) << why;
        JitInvalidateCodePage(-1);
    }
}

namespace {

// Memory of a device: read and written through its handlers only.
struct DeviceMemory {
    u32 base = 0;
    u8 bytes[0x1000] = {};
    static bool Read(void* context, u32 low, u32, i8 size, void* buffer, bool) {
        auto* d = static_cast<DeviceMemory*>(context);
        std::memcpy(buffer, d->bytes + (low - d->base), static_cast<size_t>(size));
        return true;
    }
    static bool Write(void* context, u32 low, u32, i8 size, const void* buffer) {
        auto* d = static_cast<DeviceMemory*>(context);
        std::memcpy(d->bytes + (low - d->base), buffer, static_cast<size_t>(size));
        return true;
    }
};

}  // namespace

// MOV CX, 4; loop: D6; MOV AX, 10h; ADD BX, AX; DEC CX; JNZ loop; CLI;
// HLT, in RAM and in a device's memory. The D6 block of pass 3 changes the
// immediate to 50h behind the processor's back (no guest write, nothing
// invalidated). Live, the MOV reads 50h in passes 3 and 4. Code in a
// device's memory is never translated (its bytes may change with no write
// to tell): it runs interpreted, with no D6 block, and reads the bytes the
// device answers at each pass.
TEST_F(Chains, CodeOutsideDirectlyMappedRamStoresItsImmediate) {
    constexpr u32 kDevice = 0xC000;
    const struct {
        const char* name;
        bool device;
        u32 sum;
        u64 movsRun;
    } cases[] = {{"RAM", false, 0x10 + 0x10 + 0x50 + 0x50, 3}, {"device memory", true, 4 * 0x10, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_fx = Fixture{};
        g_fx.movImm = true;
        DeviceMemory device;
        device.base = kDevice;
        const u32 at = c.device ? kDevice : kCode;
        const std::vector<u8> code = {0xB9, 0x04, 0x00, 0xD6, 0xB8, 0x10, 0x00, 0x01, 0xC3,
                                      0x49, 0x0F, 0x85, 0xF5, 0xFF, 0xFA, 0xF4};
        u8* bytes = c.device ? device.bytes : machine->Ram() + kCode;
        g_fx.at = 2;
        g_fx.action = [&] { bytes[5] = 0x50; };
        ASSERT_TRUE(machine->Enter(guest::Mode::Real, at, 0x8000));
        machine->Load(kCode, c.device ? std::vector<u8>{} : code);
        if (c.device) {
            g_fx.device = device.bytes;
            g_fx.deviceBase = kDevice;
            std::memcpy(device.bytes, code.data(), code.size());
            ASSERT_TRUE(machine->GetMemoryMap()->SetPageHandlers(kDevice >> 10, 4, &device, DeviceMemory::Read,
                                                                 DeviceMemory::Write));
            machine->cpu->InvalidateAllCode();
        }
        X86Gpr[kRegRbx] = 0;
        JitCodePos = kJitNoPosition;
        ASSERT_EQ(machine->RunUntilHalt(100000), guest::CGuestMachine::Stop::Halted);
        EXPECT_EQ(static_cast<u16>(X86Gpr[kRegRbx]), c.sum);
        EXPECT_EQ(g_fx.liveBlocks != 0, !c.device);
        EXPECT_EQ(g_fx.movsRun, c.movsRun);
        std::string why;
        EXPECT_TRUE(JitCheckEntryStates(&why)) << why;
        if (c.device) {
            // The device's bytes changed between two runs: the second reads
            // the new immediate at every pass.
            device.bytes[5] = 0x50;
            g_fx.action = nullptr;
            ASSERT_TRUE(machine->Enter(guest::Mode::Real, at, 0x8000));
            X86Gpr[kRegRbx] = 0;
            JitCodePos = kJitNoPosition;
            ASSERT_EQ(machine->RunUntilHalt(100000), guest::CGuestMachine::Stop::Halted);
            EXPECT_EQ(static_cast<u16>(X86Gpr[kRegRbx]), 4 * 0x50);
            EXPECT_EQ(g_fx.liveBlocks, 0u);
            EXPECT_EQ(g_fx.movsRun, 0u);
            ASSERT_TRUE(machine->GetMemoryMap()->ClearPageHandlers(kDevice >> 10, 4, &device, true));
        }
        JitInvalidateCodePage(-1);
    }
}

// ---- the first entry into 64-bit code

TEST_F(Chains, TheFirstEntryInto64BitCodeEmptiesTheCacheButKeepsTheRunningChain) {
    const struct {
        const char* name;
        u32 at;
        // The builder's chain ends at the bytes the flush made fresh; they
        // run interpreted in that pass and as a chain of their own in the
        // next. A chain built before runs whole.
        u8 headLength;
        u64 nopsRun;
    } cases[] = {{"builder running the block", 1, 1, 8}, {"chain running", 2, 9, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const u32 at = c.at;
        g_fx = Fixture{};
        g_fx.at = at;
        u64 rdxAfterFirst = 0;
        g_fx.action = [&] {
            X86Gpr[kRegRdx] = 0x123456789ABCDEF0ull;
            X86ActivateLongModeRegisters();
            rdxAfterFirst = X86Gpr[kRegRdx];
            // Only the first entry does anything.
            X86Gpr[kRegRdx] = 0x123456789ABCDEF0ull;
            X86ActivateLongModeRegisters();
        };
        Prepare(Program(8, true));
        X86LongModeEntered = 0;
        JitAssignCodePage(0x5000);
        ASSERT_NE(JitFindCodePage(0x5000), nullptr);
        Go();
        EXPECT_EQ(X86LongModeEntered, 1);
        EXPECT_EQ(rdxAfterFirst, 0x9ABCDEF0ull);
        EXPECT_EQ(X86Gpr[kRegRdx], 0x123456789ABCDEF0ull);
        EXPECT_EQ(JitFindCodePage(0x5000), nullptr);
        // The chain of the call kept its code.
        const CodeCacheEntry& head = Entry(kLoop);
        ASSERT_TRUE(IsCode(head));
        EXPECT_EQ(head.Length, c.headLength);
        EXPECT_EQ(g_fx.nopsRun, c.nopsRun);
    }
}

// ---- writes from outside the processor between slices

namespace {

enum class Outside { Plain, Phys64, SlowPath, Block };

void WriteFromOutside(Outside w, u32 a, u8 value) {
    switch (w) {
    case Outside::Plain: WritePhysByte(a, value); break;
    case Outside::Phys64: WritePhys64Byte(a, value); break;
    case Outside::SlowPath: WritePhysByteSlowPath(a, value); break;
    case Outside::Block: {
        u8 pair[2] = {value, emu::g_memoryTables.ramBase[a + 1]};
        WritePhysBytes(a, pair, 2, true, false);
        break;
    }
    }
}

}  // namespace

// A device storing into guest RAM, or the debugger of a stopped machine,
// writes INC BX (43h) over a NOP of the loop while the processor is
// between slices; the passes that follow run it, in either engine.
TEST_F(Chains, AWriteBetweenSlicesIsRunByTheFollowingPasses) {
    const struct {
        const char* name;
        Outside writer;
    } writers[] = {{"WritePhysByte", Outside::Plain},
                   {"WritePhys64Byte", Outside::Phys64},
                   {"WritePhysByteSlowPath", Outside::SlowPath},
                   {"two bytes through WritePhysBytes", Outside::Block}};
    const struct {
        const char* name;
        u32 target;
    } targets[] = {{"head", kLoop}, {"covered byte", kLoop + 2}, {"first byte of a later block", kLoop + 4}};
    for (const bool on : {false, true}) {
        for (const auto& w : writers) {
            for (const auto& t : targets) {
                SCOPED_TRACE(testing::Message() << w.name << " at the " << t.name << ", translator "
                                                << (on ? "on" : "off"));
                g_fx = Fixture{};
                if (!on) {
                    JitSetTranslatorAllowed(false);
                    machine.reset();
                    machine = guest::StartMachine(16ull << 20, 1);
                    JitSetTranslatorAllowed(true);
                    ASSERT_NE(machine, nullptr);
                    ASSERT_EQ(JitTranslatorOn, 0);
                }
                Prepare(Program(8, false, 10));
                X86Gpr[kRegRbx] = 0;
                JitCodePos = kJitNoPosition;
                // Slices of one cycle up to the DEC that leaves CX = 4.
                for (int k = 0; k < 10000 && static_cast<u16>(X86Gpr[kRegRcx]) != 4; ++k) machine->cpu->Run(1);
                ASSERT_EQ(static_cast<u16>(X86Gpr[kRegRcx]), 4);
                if (on) {
                    ASSERT_TRUE(IsCode(Entry(kLoop)));
                }
                WriteFromOutside(w.writer, t.target, 0x43);
                ASSERT_EQ(machine->RunUntilHalt(100000), guest::CGuestMachine::Stop::Halted);
                EXPECT_EQ(static_cast<u16>(X86Gpr[kRegRcx]), 0);
                // Passes with CX = 4, 3, 2, 1 ran the INC.
                EXPECT_EQ(static_cast<u16>(X86Gpr[kRegRbx]), 4);
                if (!on) {
                    machine.reset();
                    machine = guest::StartMachine(16ull << 20, 1);
                    ASSERT_NE(machine, nullptr);
                    ASSERT_EQ(JitTranslatorOn, 1);
                } else {
                    JitInvalidateCodePage(-1);
                }
            }
        }
    }
}

// ---- guest programs that rewrite their own code

namespace {

std::string ProgramPath(const char* name) { return std::string(ZAN_PROGRAM_DIR) + "/" + name + ".bin"; }

struct GuestOutcome {
    u64 gpr[16] = {};
    u64 rip = 0, rflags = 0;
    std::vector<u8> ram;
};

}  // namespace

// The self-modifying programs of the processor's tests, with NOP runs and
// MOV AX/EAX, imm translated: the same registers and memory as with the
// translator off, at every slice, and the results worked out by hand.
TEST_F(Chains, ProgramsThatRewriteTheirCodeLeaveWhatTheyLeaveInterpreted) {
    const struct {
        const char* program;
        guest::Mode mode;
        bool live;
    } cases[] = {
        {"smc16", guest::Mode::Real, true},
        {"smc16", guest::Mode::Protected16, true},
        {"smc32", guest::Mode::Protected32, true},
        {"smc32", guest::Mode::Paged32, false},
    };
    constexpr u32 kLoad = 0x7C00, kResults = 0x1000;
    const u32 expected[] = {42, 5 + 4 + 3 + 2 + 1, 0x1111, 0x2222, 3, 0x10 + 0x11 + 0x12 + 0x13};
    for (const auto& c : cases) {
        for (const i32 slice : {1, 7, 100000}) {
            GuestOutcome outcome[2];
            for (const bool on : {false, true}) {
                SCOPED_TRACE(testing::Message() << c.program << " in " << guest::ModeName(c.mode) << ", slice "
                                                << slice << ", translator " << (on ? "on" : "off"));
                g_fx = Fixture{};
                g_fx.movImm = true;
                machine.reset();
                JitSetTranslatorAllowed(on);
                machine = guest::StartMachine(16ull << 20, 1);
                JitSetTranslatorAllowed(true);
                ASSERT_NE(machine, nullptr);
                ASSERT_EQ(JitTranslatorOn, on ? 1 : 0);
                ASSERT_TRUE(machine->Enter(c.mode, kLoad, 0x7000));
                ASSERT_TRUE(machine->LoadFile(kLoad, ProgramPath(c.program))) << ProgramPath(c.program);
                JitCodePos = kJitNoPosition;
                ASSERT_EQ(machine->RunUntilHalt(slice), guest::CGuestMachine::Stop::Halted);
                for (u32 n = 0; n < std::size(expected); ++n) {
                    EXPECT_EQ(machine->Get<u32>(kResults + 4 * n), expected[n]) << "result slot " << n;
                }
                if (on) {
                    // Both translated forms ran, the immediate live where
                    // paging is off.
                    EXPECT_GT(g_fx.nopsRun, 0u);
                    EXPECT_GT(g_fx.movsRun, 0u);
                    EXPECT_EQ(g_fx.liveBlocks != 0, c.live);
                }
                GuestOutcome& o = outcome[on ? 1 : 0];
                for (int r = 0; r < 16; ++r) o.gpr[r] = X86Gpr[r];
                o.rip = X86Rip;
                o.rflags = X86Rflags;
                o.ram.assign(machine->Ram(), machine->Ram() + emu::g_memoryTables.ramSize);
            }
            SCOPED_TRACE(testing::Message() << c.program << " in " << guest::ModeName(c.mode) << ", slice " << slice);
            for (int r = 0; r < 16; ++r) EXPECT_EQ(outcome[1].gpr[r], outcome[0].gpr[r]) << "register " << r;
            EXPECT_EQ(outcome[1].rip, outcome[0].rip);
            EXPECT_EQ(outcome[1].rflags, outcome[0].rflags);
            EXPECT_TRUE(outcome[1].ram == outcome[0].ram) << "RAM differs";
        }
    }
}

// The first block of the loop's chain (D6) stores 50h into the live
// immediate of the next (MOV AX/EAX, 10h) during the chain's run from the
// runner: the running chain is not cut and reads 50h in the same run.
// Where the immediate is stored in the code, the write cuts the chain at
// the joint and the MOV runs interpreted with the new bytes.
TEST_F(Chains, AStoreIntoALaterBlocksLiveImmediateWhileTheChainRunsIsReadInThatRun) {
    const struct {
        guest::Mode mode;
        bool live;
        u8 joint;
        const char* head;
    } cases[] = {
        {guest::Mode::Real, true, 0x90, "code"},
        {guest::Mode::Protected32, true, 0x90, "code"},
        {guest::Mode::Paged32, false, 0xC3, "modified"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(guest::ModeName(c.mode));
        g_fx = Fixture{};
        g_fx.movImm = true;
        const bool wide = c.mode != guest::Mode::Real;
        const int w = wide ? 4 : 2;
        const u32 loop = kCode + 1 + w;
        std::vector<u8> code;
        auto put = [&](u32 v) {
            for (int k = 0; k < w; ++k) code.push_back(static_cast<u8>(v >> (8 * k)));
        };
        code.push_back(0xB9);
        put(4);
        code.insert(code.end(), {0xD6, 0xB8});
        put(0x10);
        code.insert(code.end(), {0x01, 0xC3, 0x49, 0x0F, 0x85});
        put(static_cast<u32>(static_cast<int>(loop) - static_cast<int>(kCode + code.size() + w)));
        code.insert(code.end(), {0xFA, 0xF4});
        std::string head;
        u8 joint = 0;
        g_fx.at = 2;  // pass 3, from the runner
        g_fx.action = [&] {
            const CodeCacheHandler chain = Entry(loop).Handler;
            const i16 delta = Entry(loop + 1).TakenCycleDelta;
            if (wide) {
                WritePhysDword(loop + 2, 0x50);
            } else {
                WritePhysWord(loop + 2, 0x50);
            }
            head = State(Entry(loop).Handler);
            joint = JitStartBuffer().Load(JitStartBuffer().OffsetOf(reinterpret_cast<const u8*>(chain) + delta));
        };
        ASSERT_TRUE(machine->Enter(c.mode, kCode, 0x8000));
        machine->Load(kCode, code);
        X86Gpr[kRegRbx] = 0;
        JitCodePos = kJitNoPosition;
        ASSERT_EQ(machine->RunUntilHalt(100000), guest::CGuestMachine::Stop::Halted);
        // Passes 1 and 2 read 10h, passes 3 and 4 50h.
        EXPECT_EQ(static_cast<u32>(X86Gpr[kRegRbx]), 0x10u + 0x10 + 0x50 + 0x50);
        EXPECT_EQ(g_fx.liveBlocks != 0, c.live);
        EXPECT_EQ(joint, c.joint);
        EXPECT_EQ(head, c.head);
        std::string why;
        EXPECT_TRUE(JitCheckEntryStates(&why)) << why;
        JitInvalidateCodePage(-1);
    }
}

// A loop that stores into its own code every pass, 32-bit code with paging
// on (no live immediates): the store writes the bytes already there into
// the immediate of the loop's MOV EAX, imm32, interpreted between the
// chain's runs or translated at the head of the chain that holds the MOV.
// Each store takes the MOV's chain away; building it again after every
// store would cost more than interpreting it: after a few passes rebuilt,
// the page runs interpreted while the stores go on, with the interpreter's
// results. Once its cooling time has passed and the stores are gone, it
// translates again.
TEST_F(Chains, APageItsOwnStoresKeepRewritingIsInterpretedForAWhile) {
    constexpr u32 kPasses = 300;
    constexpr u32 kLoop32 = kCode + 5;
    const auto le = [](u32 v) {
        return std::vector<u8>{static_cast<u8>(v), static_cast<u8>(v >> 8), static_cast<u8>(v >> 16),
                               static_cast<u8>(v >> 24)};
    };
    const struct {
        const char* name;
        u8 opcode;   // 88: MOV [disp32], AL; C7: MOV dword [disp32], imm32
        u32 length;  // of the store
    } cases[] = {{"MOV [disp32], AL interpreted", 0x88, 6}, {"MOV [disp32], imm32 in the chain", 0xC7, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_fx = Fixture{};
        g_fx.movImm = true;
        g_fx.memForms = true;
        const u32 mov = kLoop32 + c.length;
        // mov ecx, passes; loop: store; mov eax, 90909090h; 90 x 8; dec ecx;
        // jnz near loop; cli; hlt
        std::vector<u8> code = {0xB9};
        const auto put = [&](const std::vector<u8>& bytes) { code.insert(code.end(), bytes.begin(), bytes.end()); };
        put(le(kPasses));
        code.insert(code.end(), {c.opcode, 0x05});
        put(le(mov + 1));
        if (c.opcode == 0xC7) put(le(0x90909090));
        code.push_back(0xB8);
        put(le(0x90909090));
        code.insert(code.end(), 8, 0x90);
        code.push_back(0x49);
        code.insert(code.end(), {0x0F, 0x85});
        put(le(static_cast<u32>(static_cast<int>(kLoop32) - static_cast<int>(kCode + code.size() + 4))));
        code.insert(code.end(), {0xFA, 0xF4});
        ASSERT_TRUE(machine->Enter(guest::Mode::Paged32, kCode, 0x8000));
        machine->Load(kCode, code);
        X86Gpr[kRegRax] = 0x90;
        Go();
        // Without the cooling each pass builds the MOV's block and the NOP
        // blocks again; with it a few passes do.
        EXPECT_LT(g_fx.blocksBuilt, 60u);
        EXPECT_LT(g_fx.movsRun, 30u);
        EXPECT_EQ(Entry(mov).Handler, &X86StubInterpretOne);
        EXPECT_EQ(static_cast<u32>(X86Gpr[kRegRax]), 0x90909090u);
        EXPECT_EQ(machine->Get<u32>(mov + 1), 0x90909090u);
        EXPECT_EQ(g_fx.liveBlocks, 0u);

        // Long after, the store gone (NOPs written from outside): the loop
        // is translated again.
        CpuBaseCycles += 1ull << 30;
        for (u32 k = 0; k < c.length; ++k) WriteFromOutside(Outside::Plain, kLoop32 + k, 0x90);
        const u64 movs = g_fx.movsRun;
        ASSERT_TRUE(machine->Enter(guest::Mode::Paged32, kCode, 0x8000));
        Go();
        EXPECT_GT(g_fx.movsRun - movs, kPasses - 10);
        EXPECT_TRUE(IsCode(Entry(kLoop32)));
        JitInvalidateCodePage(-1);
    }
}
