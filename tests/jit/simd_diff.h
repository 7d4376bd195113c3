// The SIMD differential fixture: loops of SIMD instructions run once
// interpreted and once translated from the same seeded start (vector
// registers with every byte of their 64-byte slots, MMX registers with
// their sign/exponent words, tag word, TOP, MXCSR, data memory);
// registers, every RFLAGS bit, RIP, the consumed cycles, memory, every
// vector slot, the FPU image, X86MmxActive and MXCSR must be equal. Bytes
// 16-63 of the vector slots and the words around the MMX registers are
// canaries no legacy SSE form may change, so they are compared like the
// rest.
#pragma once

#include <cstring>
#include <span>

#include "cpu/core/x86_cpu.h"
#include "jit/onebyte_runs.h"
#include "jit/switches.h"

namespace simd_diff {

using namespace jit;
using namespace onebyte_runs;

constexpr u32 kCr4Osfxsr = 1u << 9;
// Every exception vector below 32 goes to one handler, which clears CR0.TS
// and CR0.EM, sets CR4.OSFXSR, counts in eSI and returns to the faulting
// instruction.
constexpr u32 kHandler = 0x5000;
constexpr u32 kIdt = 0x600;

inline Bytes MendingHandler(Mode m) {
    const bool real = m == Mode::Real;
    Bytes b = {0x0F, 0x20, 0xC0};                               // MOV eAX,CR0
    if (real) b.push_back(0x66);
    b.insert(b.end(), {0x83, 0xE0, 0xF3, 0x0F, 0x22, 0xC0});      // AND eAX,~0Ch; MOV CR0,eAX
    b.insert(b.end(), {0x0F, 0x20, 0xE0});                      // MOV eAX,CR4
    if (real) b.push_back(0x66);
    b.insert(b.end(), {0x0D, 0x00, 0x02, 0x00, 0x00, 0x0F, 0x22, 0xE0});  // OR eAX,200h; MOV CR4,eAX
    if (m == Mode::Long64) {
        b.insert(b.end(), {0x48, 0xFF, 0xC6, 0x48, 0xCF});  // INC RSI; IRETQ
    } else {
        b.insert(b.end(), {0x46, 0xCF});  // INC eSI; IRET
    }
    return b;
}

// The handler for faults no control register mends: count and halt.
inline Bytes CountAndHalt(Mode m) {
    Bytes b = m == Mode::Long64 ? Bytes{0x48, 0xFF, 0xC6} : Bytes{0x46};
    b.push_back(0xF4);
    return b;
}

// The conditions of a gate row: none, a LOCK prefix, the form's CPUID
// feature off, CR4.OSFXSR clear, CR0.EM set, CR0.TS set.
enum class Gate : u8 { None, Lock, FeatureOff, NoOsfxsr, Em, Ts };
struct GateCondition {
    const char* name;
    Gate gate;
};
inline constexpr GateCondition kGateConditions[] = {{"plain", Gate::None},        {"LOCK", Gate::Lock},
                                                    {"feature off", Gate::FeatureOff}, {"OSFXSR 0", Gate::NoOsfxsr},
                                                    {"EM 1", Gate::Em},           {"TS 1", Gate::Ts}};
// The control-register condition of a row (the others are its bytes and
// the test's feature words).
inline void MakeControlCondition(Gate g) {
    if (g == Gate::NoOsfxsr) X86Cr4 &= ~kCr4Osfxsr;
    if (g == Gate::Em) X86Cr0 |= 4;
    if (g == Gate::Ts) X86Cr0 |= 8;
}

inline u64 SplitMix(u64& state) {
    u64 z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

struct VectorState {
    u8 slots[kVectorRegisterCount * kVectorRegisterBytes];
    u8 fpu[108];
    u32 mxcsr;
    u8 mmxActive;
};

inline VectorState Snapshot() {
    X86SaveGuestFpuState();
    VectorState v{};
    std::memcpy(v.slots, X86VectorFile, sizeof v.slots);
    std::memcpy(v.fpu, X86GuestFpuImage.fsave, sizeof v.fpu);
    v.mxcsr = X86Mxcsr;
    v.mmxActive = X86MmxActive;
    return v;
}

inline std::string VectorDiff(const VectorState& a, const VectorState& b) {
    std::string out;
    char line[96];
    for (u32 k = 0; k < sizeof a.slots; ++k) {
        if (a.slots[k] != b.slots[k]) {
            snprintf(line, sizeof line, " xmm%u+%u %02x/%02x", k / kVectorRegisterBytes, k % kVectorRegisterBytes,
                     a.slots[k], b.slots[k]);
            out += line;
            break;
        }
    }
    for (u32 k = 0; k < sizeof a.fpu; ++k) {
        if (a.fpu[k] != b.fpu[k]) {
            snprintf(line, sizeof line, " fpu+%u %02x/%02x", k, a.fpu[k], b.fpu[k]);
            out += line;
            break;
        }
    }
    if (a.mxcsr != b.mxcsr) out += " mxcsr";
    if (a.mmxActive != b.mmxActive) out += " mmx-active";
    return out;
}

struct Row {
    std::string name;
    Bytes bytes;
    bool longOnly = false;
    bool interpreted = false;  // the first instruction is left to the interpreter
};

class SimdDiff : public Runs {
protected:
    void SetUp() override {
        Runs::SetUp();
        ASSERT_TRUE((X86FeatureWords.leaf1Edx >> 26) & 1) << "the test machine's model has SSE2";
        std::memcpy(ownEa, X86EaCycles, sizeof ownEa);
        setup = [this](Mode m) {
            mode = m;
            Seed();
        };
    }
    void TearDown() override {
        gateStart = nullptr;
        std::memcpy(X86EaCycles, ownEa, sizeof ownEa);
        JitSetDisabled("");
        Runs::TearDown();
    }

    // The seeded start: every vector slot byte, the MMX registers with
    // their words 8-9, the tag word and TOP, MXCSR, the data.
    void Seed() {
        u64 state = seed;
        for (u32 k = 0; k < sizeof X86VectorFile; k += 8) {
            const u64 v = SplitMix(state);
            std::memcpy(X86VectorFile + k, &v, 8);
        }
        X86SaveGuestFpuState();
        u8* image = X86GuestFpuImage.fsave;
        for (u32 k = 28; k < 108; k += 2) {
            const u16 v = static_cast<u16>(SplitMix(state));
            std::memcpy(image + k, &v, 2);
        }
        const u16 status = static_cast<u16>((SplitMix(state) & 7) << 11);
        const u16 tags = static_cast<u16>(SplitMix(state));
        std::memcpy(image + 4, &status, 2);
        std::memcpy(image + 8, &tags, 2);
        X86MmxActive = 0;
        X86Mxcsr = 0x1F80;
        for (u32 k = 0; k < kDataBytes; ++k) machine->Put<u8>(kData + k, static_cast<u8>(SplitMix(state)));
        X86Cr4 |= kCr4Osfxsr;
        // Written straight into RAM: the same bytes each run, so the chains
        // of the last run stay.
        InstallExceptionHandlers(*machine, mode, kHandler, kIdt);
        const Bytes handler = MendingHandler(mode);
        std::memcpy(machine->Ram() + kHandler, handler.data(), handler.size());
        if (extraSetup) extraSetup();
        if (gateStart) gateStart();
        if (timeStampFromZero) X86WriteTimeStampCounter(0);
    }

    // The handler of the run's mode counts and halts (CountAndHalt).
    void InstallHaltingHandler() {
        const Bytes h = CountAndHalt(mode);
        std::memcpy(machine->Ram() + kHandler, h.data(), h.size());
    }

    // The handler counts the fault in eSI and returns behind the faulting
    // instruction of `length` bytes, with CR0 and CR4 as they were: the
    // condition holds on every pass, when the loop's instructions are
    // translated too (an instruction is interpreted the first time it
    // runs).
    void InstallSkippingHandler(u8 length) {
        Bytes h;
        switch (mode) {
        case Mode::Real: h = {0x67, 0x83, 0x04, 0x24, length, 0x46, 0xCF}; break;  // ADD [ESP],length; INC SI; IRET
        case Mode::Long64: h = {0x48, 0x83, 0x04, 0x24, length, 0x48, 0xFF, 0xC6, 0x48, 0xCF}; break;
        default: h = {0x83, 0x04, 0x24, length, 0x46, 0xCF}; break;
        }
        std::memcpy(machine->Ram() + kHandler, h.data(), h.size());
    }

    // The faults the handler counted in eSI.
    u32 Faults() const { return static_cast<u32>(X86Gpr[kRegRsi] - (entryGpr[kRegRsi] & 0xFFFFFFFF)); }

    // The walk of the code-cache entries after every return from a chain
    // or stub, for the rows that run translated code; what it found so far
    // is taken first.
    void WalkEntries(bool on) {
        std::string first;
        EXPECT_EQ(JitDebugWalkFailures(&first), 0u) << first;
        JitSetDebugWalk(on);
    }

    // A gate loop and its faults end well inside one slice.
    static constexpr i32 kGateSlice = 4000;

    // The time-stamp counter at the core clock, 0 at each start: the gate
    // loop's tail reads the cycles to there into EDX:EAX. The clock stays
    // the model's when a row runs on another model (no scaling to round).
    void CountCyclesByTimeStamp() {
        if (machine->cpu->clockModelCode == 0) machine->cpu->clockModelCode = CpuModelCode;
        ASSERT_TRUE(machine->cpu->SetFrequency(machine->cpu->GetCoreClock()));
        timeStampFromZero = true;
    }

    // Three passes of `body` counted in eBP (the general register of reg 1
    // is eCX), then RDTSC; CLI; HLT.
    static Bytes GateLoop(Mode m, const Bytes& body, u32* top) {
        return Loop(m, body, 3, top, {0x0F, 0x31, 0xFA, 0xF4}, 5);
    }

    // A gate row in both engines: `insn` (F0 before it under LOCK) in the
    // gate loop, the skipping handler, address cycles that show whether a
    // fault charges them, and the condition made at each start (featureOff
    // turns off the form's feature). faults: the fault on every pass;
    // translated: the loop's first instruction heads a chain (a gate that
    // holds when the form is translated leaves it to the interpreter).
    // Returns the translated outcome. CountCyclesByTimeStamp first.
    Outcome CompareGateRow(const std::string& name, Mode m, const Bytes& insn, Gate g,
                           const std::function<void()>& featureOff, bool faults, bool translated) {
        EXPECT_TRUE(timeStampFromZero);
        Bytes code = g == Gate::Lock ? Bytes{0xF0} : Bytes{};
        code.insert(code.end(), insn.begin(), insn.end());
        const u8 length = static_cast<u8>(code.size());
        gateStart = [this, g, length, &featureOff] {
            InstallSkippingHandler(length);
            X86EaCycles[0] = 2;
            X86EaCycles[1] = 3;
            X86EaCycles[2] = 4;
            if (g == Gate::FeatureOff && featureOff) featureOff();
            MakeControlCondition(g);
        };
        u32 top = 0;
        const Bytes loop = GateLoop(m, code, &top);
        WalkEntries(translated);
        const i32 ownSlice = slice;
        slice = kGateSlice;
        // The feature words come back with the next reset: only the plain
        // rows run again on their chains.
        const Outcome b = CompareSimd(name, m, loop, 0, g == Gate::None);
        slice = ownSlice;
        gateStart = nullptr;
        SCOPED_TRACE(name + " in " + guest::ModeName(m));
        EXPECT_EQ(Faults(), faults ? 3u : 0u);
        EXPECT_EQ(IsHead(top), translated) << (translated ? "not translated" : "translated");
        return b;
    }

    // Interpreted, then translated twice (the second run on the chains of
    // the first); the runs' outcomes and the vector states must be equal.
    // translatedAt: a guest address that must head a translated chain (the
    // loop's first instruction), 0 for none. Without `again` no second
    // translated run. Returns the first translated run's outcome.
    Outcome CompareSimd(const std::string& name, Mode m, const Bytes& code, u32 translatedAt = 0, bool again = true) {
        SCOPED_TRACE(name + " in " + guest::ModeName(m));
        const Outcome a = Run(m, code, false, 0x0801, slice);
        const VectorState va = Snapshot();
        const Outcome b = Run(m, code, true, 0x0801, slice);
        const VectorState vb = Snapshot();
        EXPECT_EQ(Diff(a, b), "");
        EXPECT_EQ(VectorDiff(va, vb), "");
        if (!again) return b;
        const Outcome c = Run(m, code, true, 0x0801, slice, true);
        const VectorState vc = Snapshot();
        EXPECT_EQ(Diff(a, c), "") << " (on the first run's chains)";
        EXPECT_EQ(VectorDiff(va, vc), "") << " (on the first run's chains)";
        if (translatedAt != 0) {
            EXPECT_TRUE(IsHead(translatedAt)) << "not translated";
        }
        return b;
    }

    // Each row's bytes in a loop, in every mode (or 64-bit code only), each
    // run on its own seed.
    // With rowShard set, only the row runs it takes (the seeds stay those of
    // the whole table).
    void RunRows(const std::vector<Row>& rows, bool fewModes = false) {
        for (const Row& r : rows) {
            for (Mode m : kRunModes) {
                if (r.longOnly && m != Mode::Long64) continue;
                if (fewModes && m != Mode::Paged32 && m != Mode::Long64) continue;
                seed = ++runs * 0x5EED;
                if (rowShard && !(*rowShard)()) continue;
                u32 top = 0;
                const Bytes code = Loop(m, r.bytes, 3, &top);
                CompareSimd(r.name, m, code, r.interpreted ? 0 : top);
            }
        }
    }

    // Registers 0-7 and the data get special values in seeded lanes
    // (singles in even registers, doubles in odd ones; with keepOneIn, about
    // one lane in that many keeps its seeded value), MXCSR one of mxcsrs.
    void PutSpecials(u64 state, std::span<const u32> singles, std::span<const u64> doubles,
                     std::span<const u32> mxcsrs, u32 keepOneIn = 0) {
        for (u32 r = 0; r < 8; ++r) {
            u8* slot = X86VectorFile + r * kVectorRegisterBytes;
            for (u32 lane = 0; lane < 4; ++lane) {
                if (keepOneIn != 0 && SplitMix(state) % keepOneIn == 0) continue;
                if (r & 1) {
                    if (lane & 1) continue;
                    const u64 d = doubles[SplitMix(state) % doubles.size()];
                    std::memcpy(slot + 4 * lane, &d, 8);
                } else {
                    const u32 f = singles[SplitMix(state) % singles.size()];
                    std::memcpy(slot + 4 * lane, &f, 4);
                }
            }
        }
        for (u32 k = 0; k < kDataBytes; k += 8) {
            const u64 v = (k & 8) ? doubles[SplitMix(state) % doubles.size()]
                                  : (u64{singles[SplitMix(state) % singles.size()]} << 32) |
                                        singles[SplitMix(state) % singles.size()];
            for (u32 b = 0; b < 8; ++b) machine->Put<u8>(kData + k + b, static_cast<u8>(v >> (8 * b)));
        }
        X86Mxcsr = mxcsrs[SplitMix(state) % mxcsrs.size()];
    }

    u64 seed = 1;
    u64 runs = 0;
    // The slice of CompareSimd's runs: a halted run spins on its HLT to the
    // slice's end.
    i32 slice = 100000;
    Mode mode = Mode::Real;
    std::function<void()> extraSetup;
    // A gate row's start, after extraSetup.
    std::function<void()> gateStart;
    bool timeStampFromZero = false;
    u8 ownEa[3] = {};
};

// An exception handler of the run's mode that adds `count` to eSI and
// halts, or (skip != 0) drops the error code (errorCode), returns past the
// faulting instruction of `skip` bytes and adds `count`.
inline Bytes VectorHandler(Mode m, bool errorCode, u8 skip, u32 count) {
    const Bytes imm = {static_cast<u8>(count), static_cast<u8>(count >> 8), static_cast<u8>(count >> 16),
                       static_cast<u8>(count >> 24)};
    Bytes b;
    if (m == Mode::Real) {
        if (skip) b = {0x55, 0x89, 0xE5, 0x83, 0x46, 0x02, skip, 0x5D};  // PUSH BP; ADD [BP+2],skip; POP BP
        b.insert(b.end(), {0x66, 0x81, 0xC6});
    } else if (m == Mode::Long64) {
        if (skip && errorCode) b = {0x48, 0x83, 0xC4, 0x08};
        if (skip) b.insert(b.end(), {0x48, 0x83, 0x04, 0x24, skip});
        b.insert(b.end(), {0x48, 0x81, 0xC6});
    } else {
        if (skip && errorCode) b = {0x83, 0xC4, 0x04};
        if (skip) b.insert(b.end(), {0x83, 0x04, 0x24, skip});
        b.insert(b.end(), {0x81, 0xC6});
    }
    b.insert(b.end(), imm.begin(), imm.end());
    if (!skip) {
        b.insert(b.end(), {0xFA, 0xF4});
    } else if (m == Mode::Long64) {
        b.insert(b.end(), {0x48, 0xCF});
    } else {
        b.push_back(0xCF);
    }
    return b;
}

// Faults met by translated code: the loop run interpreted with a condition
// made at its start, then translated without it (the chains are built),
// then on those chains with it; the two runs with it must be equal.
class SimdFaults : public SimdDiff {
protected:
    // The FPU image's words (FSAVE layout) and the TOP field of its status.
    static constexpr u32 kImageControl = 0, kImageStatus = 4, kImageTags = 8, kImageRegisters = 28;
    static constexpr u32 kStatusTop = 0x3800;
    static u16 ImageWord(u32 offset) {
        u16 v;
        std::memcpy(&v, X86GuestFpuImage.fsave + offset, 2);
        return v;
    }

    void SetUp() override {
        SimdDiff::SetUp();
        extraSetup = [this] {
            if (onStart) onStart();
        };
    }
    void TearDown() override {
        onStart = nullptr;
        SimdDiff::TearDown();
    }

    // `condition` is made after the handlers (each vector counts and
    // halts); `check` sees the state each run with it left (interpreted,
    // then translated). translated: the loop's first instruction heads a
    // chain. The count of faults is returned (eSI's growth).
    u32 FaultOnChains(const std::string& name, Mode m, const Bytes& body, const std::function<void()>& condition,
                      const std::function<void()>& check, bool translated = true) {
        SCOPED_TRACE(name + " in " + guest::ModeName(m));
        seed = ++runs * 0x5EED;
        bool on = true;
        onStart = [&] {
            InstallHaltingHandler();
            if (on) condition();
        };
        u32 top = 0;
        const Bytes code = Loop(m, body, 3, &top);
        const Outcome a = Run(m, code, false);
        const VectorState va = Snapshot();
        const u64 cr2 = X86Cr2;
        {
            SCOPED_TRACE("interpreted");
            check();
        }
        on = false;
        Run(m, code, true);
        if (translated) {
            EXPECT_TRUE(IsHead(top)) << "not translated";
        }
        on = true;
        const Outcome c = Run(m, code, true, 0x0801, 100000, true);
        const VectorState vc = Snapshot();
        onStart = nullptr;
        EXPECT_EQ(Diff(a, c), "");
        EXPECT_EQ(VectorDiff(va, vc), "");
        EXPECT_EQ(X86Cr2, cr2);
        {
            SCOPED_TRACE("translated");
            check();
        }
        return Faults();
    }

    // CR0.TS set over an FPU image with these words (control: the image's
    // own when negative) and MMX state off; the image copied to `image`
    // (108 bytes) for the check that the fault left it.
    static void TsOverImage(i32 control, u16 status, u16 tags, u8* image) {
        X86SaveGuestFpuState();
        if (control >= 0) {
            const u16 c = static_cast<u16>(control);
            std::memcpy(X86GuestFpuImage.fsave + kImageControl, &c, 2);
        }
        std::memcpy(X86GuestFpuImage.fsave + kImageStatus, &status, 2);
        std::memcpy(X86GuestFpuImage.fsave + kImageTags, &tags, 2);
        X86MmxActive = 0;
        X86Cr0 |= 8;
        std::memcpy(image, X86GuestFpuImage.fsave, 108);
    }

    // The page of `linear` made not present (32-bit paged or 64-bit code;
    // the tables map the first 16 MB).
    void PageNotPresent(u32 linear) {
        if (mode == Mode::Paged32) {
            const u32 entry = guest::kPageTables + 0x1000 + 4 * (linear >> 12);
            machine->Put<u32>(entry, machine->Get<u32>(entry) & ~1u);
        } else {
            const u32 entry = guest::kPageTables + 0x3000 + 8 * (linear >> 12);
            machine->Put<u64>(entry, machine->Get<u64>(entry) & ~1ull);
        }
        PageWriteCr3(guest::kPageTables, false);
    }

    // Vector v to its own handler (kHandler + 0x40 * slot) that adds
    // `count` to eSI and halts or skips `skip` bytes.
    void CountVector(u32 v, u32 slot, u32 count, u8 skip = 0) {
        const bool errorCode = v == 8 || (v >= 10 && v <= 14) || v == 17;
        const Bytes h = VectorHandler(mode, errorCode, skip, count);
        const u32 at = kHandler + 0x40 * slot;
        std::memcpy(machine->Ram() + at, h.data(), h.size());
        SetExceptionVector(*machine, mode, v, at, kIdt);
    }

    std::function<void()> onStart;
};

inline Bytes Op(std::initializer_list<u8> prefixes, u8 opcode, u8 modrm) {
    Bytes b(prefixes);
    b.insert(b.end(), {0x0F, opcode, modrm});
    return b;
}
inline u8 ModrmRegs(u32 reg, u32 rm) { return static_cast<u8>(0xC0 | ((reg & 7) << 3) | (rm & 7)); }
// [BX] in 16-bit code, [EDI] (the data's middle) elsewhere.
inline u8 ModrmMem(u32 reg) { return static_cast<u8>(((reg & 7) << 3) | 7); }

struct Form {
    const char* name;
    std::initializer_list<u8> prefix;
};

}  // namespace simd_diff
