/*
 * Runs the same guest under the interpreter or the translator and turns the final state into text
 * lines that can be compared. StartMachine sets the translator's global switches before the guest
 * starts, and StopMachine undoes them, so starts and stops must pair up. Between the two, the
 * installed block step is called with a JitBlock and either emits host code for it or leaves it
 * alone. Capture then reads the global CPU state together with the machine's RAM and logs, and
 * FirstDifference compares two such captures by position.
 */
#include "jit/engines/engines.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu/core/code_cache.h"
#include "jit/cache/code_buffer.h"
#include "jit/cache/start.h"
#include "jit/emit/emitter.h"
#include "jit/onebyte/driver.h"

namespace engines {

using namespace jit;

namespace {

// The step StartMachine installed because none was (removed again by
// StopMachine).
bool g_fixtureInstalled = false;
u64 g_fixtureBlocks = 0;

constexpr u64 kTrapFlag = 0x100;
// OF, SF, ZF, AF and PF: what INC and DEC write.
constexpr i64 kIncDecFlags = 0x8D4;

// Past the end of RAM this gives 0xFF, an opcode Step does not accept, so a block ends there
// instead of reading outside the array.
u8 GuestByte(u64 physical) {
    if (physical >= emu::g_memoryTables.ramSize) return 0xFF;
    return emu::g_memoryTables.ramBase[physical];
}

// The host flags the last operation left, OF SF ZF AF PF (or `mask`) of
// them merged into the guest's.
void MergeHostFlags(Emitter& e, i64 mask) {
    // Must directly follow the emitted INC or DEC, because the AND and OR below overwrite the host
    // flags. Example with mask 0x8D4: guest flags 0x203 and an INC that wraps to zero (ZF, AF, PF
    // = 0x54) give 0x203 | 0x54 = 0x257, with the guest's carry kept.
    e.Pushfq();
    e.Pop(reg::rax);
    e.And(Rm(reg::eax), 4, mask);
    e.And(JIT_CELL(X86Rflags), 4, ~mask);
    e.Or(Rm(JIT_CELL(X86Rflags)), reg::eax);
}

// Decodes guest bytes from the current code address and emits host code until an opcode it does
// not know. An early return emits nothing and leaves the block's result as the caller set it.
// cycleError is taken off the charge to make a deliberately wrong step.
void Step(JitBlock& b, i64 incDecMask, u32 cycleError = 0) {
    // Under TF every instruction traps: left to the interpreter.
    if (X86Rflags & kTrapFlag) return;
    Emitter& e = *b.emit;
    const bool code64 = (X86SegCs.Attributes & kSegLong) != 0 && X86LongSubMode > 0;
    const bool wide = code64 || (X86SegCs.Attributes & kSegBig) != 0;
    const u8 width = wide ? 4 : 2;
    const u64 p = X86CurrentCpu->TranslateCodeAddress();
    if (p == ~0ull) return;
    // A block stays within its code page, since p is translated once and holds for that page only.
    const u32 room = JitCodePageLimit - b.pageOffset;
    u32 n = 0;
    u32 cycles = 0;
    // Room for a whole instruction is checked before each one, so emission does not run out
    // halfway through it.
    while (n < 16 && n < room && e.Remaining() >= kJitMaxInsnHostBytes) {
        const u8 op = GuestByte(p + n);
        // NOP emits nothing but still counts towards the length and the cycles.
        if (op == 0x90) {
        } else if (op == 0xF8) {
            // -2 has every bit set but bit 0, so only the carry flag is cleared.
            e.And(JIT_CELL(X86Rflags), 4, -2);
        } else if (op == 0xF9) {
            e.Or(JIT_CELL(X86Rflags), 4, 1);
        } else if (op == 0xF5) {
            e.Xor(JIT_CELL(X86Rflags), 4, 1);
        } else if (!code64 && op >= 0x40 && op <= 0x4F) {
            // The low three opcode bits pick the register, in cells 8 bytes apart: 0x4B gives 3,
            // offset 24, and being 0x48 or above it is a DEC. In 64-bit code these bytes are REX
            // prefixes, hence the code64 test.
            const Cell cell = CellPlus(JIT_CELL(X86Gpr), 8u * (op & 7));
            if (op < 0x48) {
                e.Inc(cell, width);
            } else {
                e.Dec(cell, width);
            }
            MergeHostFlags(e, incDecMask);
        } else {
            break;
        }
        cycles += X86CycleTable[op * 2u];
        ++n;
    }
    if (n == 0) return;
    // The instruction pointer moves once for the whole block. By now the guest's flags are merged,
    // so this ADD may spoil the host's. A 2-byte width makes it wrap within 16 bits.
    e.Add(JIT_CELL(X86Rip), code64 ? 8 : width, n);
    b.result = JitBlock::Result::Translated;
    b.length = static_cast<u8>(n);
    // The error is taken off only when something remains: with an error of 1, 5 cycles become 4,
    // but 1 stays 1.
    b.cycles = static_cast<u16>(cycles - (cycles > cycleError ? cycleError : 0));
    b.sizeTag = code64 ? 0x40 : (wide ? 0x20 : 0x10);
    ++g_fixtureBlocks;
}

std::string Hex(u64 v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%" PRIx64, v);
    return text;
}

// Mixes in eight bytes at a time, then the tail byte by byte: 13 bytes take one word and five
// single steps. The values therefore differ from a bytewise FNV-1a and serve only for comparison
// with each other.
u64 Fnv(const void* data, size_t bytes, u64 h = 0xCBF29CE484222325ull) {
    const u8* p = static_cast<const u8*>(data);
    size_t at = 0;
    for (; at + 8 <= bytes; at += 8) {
        u64 w;
        std::memcpy(&w, p + at, 8);
        h = (h ^ w) * 0x100000001B3ull;
    }
    for (; at < bytes; ++at) h = (h ^ p[at]) * 0x100000001B3ull;
    return h;
}

}  // namespace

void FixtureStep(JitBlock& block) { Step(block, kIncDecFlags); }
// The mask becomes 0x8C4, so the merge leaves the guest's AF at its old value.
void WrongFixtureStep(JitBlock& block) { Step(block, kIncDecFlags & ~0x10); }
void ShortChargeFixtureStep(JitBlock& block) { Step(block, kIncDecFlags, 1); }
u64 FixtureBlocksTranslated() { return g_fixtureBlocks; }

ScopedBlockStep::ScopedBlockStep(JitBlockStep step) : previous_(JitInstalledBlockStep()) {
    // A null step with none installed puts in JitTranslateBlock. The destructor then restores the
    // null.
    if (step) JitSetBlockStep(step);
    else if (!previous_) JitSetBlockStep(&JitTranslateBlock);
}

ScopedBlockStep::~ScopedBlockStep() { JitSetBlockStep(previous_); }

namespace {

// The code buffer closed, the code cache without chain builder, buffer or
// write step, and no start check: CPU start leaves the translator off.
void TranslatorOff() {
    // The start check has to run while the translator is disallowed, as that is what turns it off.
    // Permission is given back afterwards so that a later translated start can succeed.
    JitSetTranslatorAllowed(false);
    JitStartCheck(0, nullptr);
    JitSetTranslatorAllowed(true);
    JitSetStartCheck(nullptr);
}

}  // namespace

std::unique_ptr<guest::CGuestMachine> StartMachine(Engine engine, u64 ramBytes, i32 cacheMode) {
    if (engine == Engine::Interpreted) {
        TranslatorOff();
        return guest::StartMachine(ramBytes, cacheMode);
    }
    // Has to come before the guest starts, because the check runs as part of CPU start.
    JitInstallStartCheck();
    auto machine = guest::StartMachine(ramBytes, cacheMode);
    if (!machine || !JitTranslatorOn) {
        machine.reset();
        TranslatorOff();
        return nullptr;
    }
    // A step already in place, such as one from a ScopedBlockStep, is kept, and StopMachine will
    // not remove it.
    if (!JitInstalledBlockStep()) {
        // The one-byte translator; ZAN_JIT_FIXTURE_FAULT=1 or 2: a wrong
        // fixture step instead, to see a suite fail.
        const u64 fault = EnvNumber("ZAN_JIT_FIXTURE_FAULT", 0);
        // ZAN_JIT_DISABLE: the off switches of the run.
        JitApplyEnvironmentSwitches();
        JitSetBlockStep(fault == 1   ? &WrongFixtureStep
                        : fault == 2 ? &ShortChargeFixtureStep
                                     : &JitTranslateBlock);
        g_fixtureInstalled = true;
    }
    return machine;
}

void StopMachine(std::unique_ptr<guest::CGuestMachine>& machine) {
    // Read before the machine goes away; an interpreted machine needs no more than the reset.
    const bool translated = JitTranslatorOn != 0;
    machine.reset();
    if (!translated) return;
    TranslatorOff();
    if (g_fixtureInstalled) {
        JitSetBlockStep(nullptr);
        g_fixtureInstalled = false;
    }
}

// Registers come from globals, not from the machine passed in, so capture before another machine
// starts or runs.
State Capture(const guest::CGuestMachine& m, u64 cycles) {
    State s;
    auto add = [&](std::string name, std::string value) { s.emplace_back(std::move(name), std::move(value)); };
    static const char* const kGpr[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                         "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};
    for (int r = 0; r < 16; ++r) add(kGpr[r], Hex(X86Gpr[r]));
    add("rip", Hex(X86Rip));
    add("rflags", Hex(X86Rflags));
    const std::pair<const char*, const X86SegmentRegister*> segments[] = {
        {"es", &X86SegEs}, {"cs", &X86SegCs}, {"ss", &X86SegSs},   {"ds", &X86SegDs},
        {"fs", &X86SegFs}, {"gs", &X86SegGs}, {"ldtr", &X86Ldtr}, {"tr", &X86Tr}};
    for (const auto& [name, seg] : segments) {
        add(name, "selector " + Hex(seg->Selector) + " base " + Hex(seg->Base) + " limit " + Hex(seg->Limit) +
                      " attributes " + Hex(seg->Attributes));
    }
    add("cr0", Hex(X86Cr0));
    add("cr2", Hex(X86Cr2));
    add("cr3", Hex(X86Cr3));
    add("cr4", Hex(X86Cr4));
    add("pending vector", std::to_string(X86PendingExceptionStack.topVector) + " depth " +
                              std::to_string(X86PendingExceptionStack.depth));
    add("interrupts taken", std::to_string(m.acknowledged) + ", waiting " + std::to_string(m.requests.size()));
    add("interrupt shadow", std::to_string(X86InterruptShadow));
    add("shut down", std::to_string(X86Halted));
    // The image holds the guest's x87 state only while the host unit does not.
    add("fpu image", X86HostFpuLive ? std::string("on the host unit")
                                    : Hex(Fnv(X86GuestFpuImage.fsave, sizeof X86GuestFpuImage.fsave)));
    add("mxcsr", Hex(X86Mxcsr));
    add("mmx active", std::to_string(X86MmxActive));
    add("vector registers", Hex(Fnv(X86VectorFile, kVectorRegisterCount * kVectorRegisterBytes)));
    add("ram", Hex(Fnv(m.Ram(), emu::g_memoryTables.ramSize)));
    // The count precedes the entries, so logs of unequal length show up as a differing count
    // rather than as shifted entries.
    add("port accesses", std::to_string(m.portLog.size()));
    for (size_t i = 0; i < m.portLog.size(); ++i) {
        const guest::PortAccess& a = m.portLog[i];
        add("port access " + std::to_string(i),
            std::string(a.write ? "out " : "in ") + Hex(a.port) + "/" + std::to_string(a.size) + " " + Hex(a.value));
    }
    add("cycles", std::to_string(cycles));
    std::string why;
    add("code cache entries", JitCheckEntryStates(&why) ? std::string("consistent") : why);
    return s;
}

std::string FirstDifference(const State& reference, const State& run) {
    const size_t n = reference.size() < run.size() ? reference.size() : run.size();
    for (size_t i = 0; i < n; ++i) {
        if (reference[i] == run[i]) continue;
        if (reference[i].first != run[i].first)
            return "state line " + std::to_string(i) + ": " + reference[i].first + " against " + run[i].first;
        return reference[i].first + ": interpreted " + reference[i].second + ", translated " + run[i].second;
    }
    // Reached only when all shared lines are equal, so one state is a prefix of the other.
    if (reference.size() != run.size())
        return "state lines: interpreted " + std::to_string(reference.size()) + ", translated " +
               std::to_string(run.size());
    return "";
}

u64 EnvNumber(const char* name, u64 fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    // Base 0 accepts prefixes: "0x10" is 16 and "010" is 8. Trailing characters, as in "12ab",
    // give the fallback.
    const unsigned long long v = std::strtoull(text, &end, 0);
    return (end && *end == 0) ? v : fallback;
}

}  // namespace engines
