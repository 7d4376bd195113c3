// The disassembler on the guest machine: one instruction's bytes are placed
// so that a hole follows them (the CS limit, or a not-present page in 64-bit
// code), the call's outputs are collected, and after every case the fixture
// checks that the guest saw nothing: registers, RIP, RFLAGS, RAM, pending
// exceptions, CR2 and the borrowed flags are as before, and the counting
// device page saw no read but peeks.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cpu/interp/guest_machine.h"
#include "framework/memory_map.h"

namespace dasm_test {

using Bytes = std::vector<u8>;

enum class Mode { Real, Flat32, Long64, Compat };

inline const char* ModeName(Mode m) {
    switch (m) {
    case Mode::Real: return "real";
    case Mode::Flat32: return "flat32";
    case Mode::Long64: return "long64";
    default: return "compat";
    }
}

// Where code ends: the hole starts here (CS limit outside 64-bit code, a
// not-present page in it).
inline constexpr u32 kCodeEnd16 = 0x8000;
inline constexpr u32 kHolePage64 = 0x300000;
// A 4 KB device page that counts its reads.
inline constexpr u32 kDevicePage = 0xD0000;
// Data the memory operands find through RBX and the stack.
inline constexpr u32 kData = 0x9000;
inline constexpr u32 kStack = 0x7000;
inline constexpr u32 kCheckedRam = 4u << 20;

// Bytes in hex, each followed by a space.
inline std::string HexText(const Bytes& code) {
    std::ostringstream s;
    for (u8 b : code) s << std::hex << (b < 16 ? "0" : "") << static_cast<int>(b) << ' ';
    return s.str();
}

// Every general register small, nearHole bytes below the hole at most, on
// the device page or anywhere, by turns of rng.
inline void ScatterGprs(std::mt19937_64& rng, u64 nearHole) {
    for (int r = 0; r < 16; ++r) {
        const u64 v = rng();
        switch (v % 4) {
        case 0: X86Gpr[r] = v & 0xFFFF; break;
        case 1: X86Gpr[r] = kHolePage64 - (v & nearHole); break;
        case 2: X86Gpr[r] = kDevicePage + (v & 0xFFF); break;
        default: X86Gpr[r] = v; break;
        }
    }
}

struct Outcome {
    i32 length = 0;
    i32 status = 0;
    std::string texts[7];
    i32 widths[7] = {};
    std::string trace;
    std::string dump;
    u32 cycles = 0;
};

// What any bytes may give: a length of 1-15 with status 1 or 3, or -1 with
// status 3.
inline ::testing::AssertionResult AnyBytesOutcome(const Outcome& o) {
    if (o.length != -1 && (o.length < 1 || o.length > 15)) return ::testing::AssertionFailure() << "length " << o.length;
    if (o.status != 1 && o.status != 3) return ::testing::AssertionFailure() << "status " << o.status;
    if (o.length < 0 && o.status != 3) return ::testing::AssertionFailure() << "status " << o.status << " with -1";
    return ::testing::AssertionSuccess();
}

class DasmFixture : public ::testing::Test {
protected:
    void SetUp() override {
        machine = guest::StartMachine();
        ASSERT_TRUE(machine);
        ASSERT_TRUE(machine->GetMemoryMap()->SetPageReadHandler(kDevicePage >> 10, 4, this, CountingRead));
        snapshot.resize(kCheckedRam);
    }

    // The entry state of a mode, registers small and RBX at kData.
    void Enter(Mode mode) {
        const guest::Mode gm = mode == Mode::Real     ? guest::Mode::Real
                               : mode == Mode::Flat32 ? guest::Mode::Protected32
                                                      : guest::Mode::Long64;
        ASSERT_TRUE(machine->Enter(gm, 0x1000, kStack));
        if (mode == Mode::Long64 || mode == Mode::Compat) {
            // The page after the code is not present.
            const u32 table = guest::kPageTables + 0x3000 + 0x1000 * (kHolePage64 >> 21);
            const u32 entry = table + 8 * ((kHolePage64 >> 12) & 511);
            machine->Put<u64>(entry, machine->Get<u64>(entry) & ~1ull);
            PageWriteCr3(guest::kPageTables, false);
        }
        if (mode == Mode::Compat) {
            ASSERT_TRUE(X86LoadCodeSegmentProt(X86SegCs, guest::kCode32));
        }
        mode_ = mode;
        for (int r = 0; r < 16; ++r) X86Gpr[r] = 0;
        X86Gpr[kRegRbx] = kData;
        X86Gpr[kRegRsp] = kStack;
    }

    // Bytes ending at the hole; for a mode's default hole, at = 0.
    u64 Place(const Bytes& code, u64 at = 0) {
        if (at == 0) {
            const u64 end = (mode_ == Mode::Long64) ? kHolePage64 : kCodeEnd16;
            at = end - code.size();
            if (mode_ == Mode::Compat) at = kHolePage64 - code.size();
            if (mode_ != Mode::Long64 && mode_ != Mode::Compat) {
                X86SegCs.Limit = kCodeEnd16 - 1;
                X86SegCs.UpperBound = kCodeEnd16 - 1;
            }
        }
        const u64 linear = (mode_ == Mode::Long64 ? 0 : static_cast<u32>(X86SegCs.Base)) + at;
        machine->Load(linear, code);
        X86Rip = at;
        return at;
    }

    // One call with the invariants checked around it.
    Outcome Disassemble() {
        Outcome out;
        common::CNarrowString texts[7];
        common::CStringBase* pointers[7];
        i32 status = -7;
        i32 widths[7] = {};
        i32* slots[8] = {&status};
        for (int i = 0; i < 7; ++i) {
            pointers[i] = &texts[i];
            slots[i + 1] = &widths[i];
            texts[i].Assign("stale");
        }
        u64 gpr[16];
        std::memcpy(gpr, X86Gpr, sizeof gpr);
        const u64 rip = X86Rip, rflags = X86Rflags, cr2 = X86Cr2;
        const u32 depth = X86PendingExceptionStack.depth;
        const i32 top = X86PendingExceptionStack.topVector, counter = X86PendingExceptionStack.counter;
        const u8 busy = X86DecoderBusy, aborted = X86InstructionAborted, abortRequest = X86HostAbortRequest;
        if (checkRam) std::memcpy(snapshot.data(), machine->Ram(), kCheckedRam);
        deviceReads = 0;

        out.length = machine->cpu->Disassemble(pointers, slots);

        out.status = status;
        for (int i = 0; i < 7; ++i) {
            out.texts[i] = texts[i].c_str();
            out.widths[i] = widths[i];
        }
        out.trace = machine->cpu->lastTraceText.c_str();
        out.dump = machine->cpu->fetchedBytesText.c_str();
        out.cycles = machine->cpu->lastCycles;

        EXPECT_EQ(std::memcmp(gpr, X86Gpr, sizeof gpr), 0) << "registers changed";
        EXPECT_EQ(X86Rip, rip);
        EXPECT_EQ(X86Rflags, rflags);
        EXPECT_EQ(X86Cr2, cr2);
        EXPECT_EQ(X86PendingExceptionStack.depth, depth);
        EXPECT_EQ(X86PendingExceptionStack.topVector, top);
        EXPECT_EQ(X86PendingExceptionStack.counter, counter);
        EXPECT_EQ(X86DecoderBusy, busy);
        EXPECT_EQ(X86InstructionAborted, aborted);
        EXPECT_EQ(X86HostAbortRequest, abortRequest);
        if (checkRam) {
            EXPECT_EQ(std::memcmp(snapshot.data(), machine->Ram(), kCheckedRam), 0) << "RAM changed";
        }
        EXPECT_EQ(deviceReads, 0) << "a device read that was not a peek";
        EXPECT_EQ(machine->cpu->decode.defaultDataSegment, &X86SegDs);
        EXPECT_EQ(machine->cpu->decode.defaultStackSegment, &X86SegSs);
        return out;
    }

    // Registers 0x100 times their number, so that most memory operands
    // resolve into RAM.
    static void SmallGprs() {
        for (int r = 0; r < 16; ++r) X86Gpr[r] = 0x100 * static_cast<u64>(r);
    }
    // The features the reset's filter keeps from guests: AVX, BMI1, SMAP,
    // RDPID.
    static void FilteredFeaturesOn() {
        X86FeatureWords.leaf1Ecx |= 1u << 28;
        X86FeatureWords.leaf7Ebx |= (1u << 3) | (1u << 20);
        X86FeatureWords.leaf7Ecx |= 1u << 22;
    }

    // The interpreter runs the instruction at the code address at: the
    // vector pending afterwards (-1 none) and the bytes its fetches counted.
    static i32 InterpretLength(u64 at, u32& length) {
        CodeCacheEntry entry{};
        CodeCacheEntry* const before = JitCurEntry;
        JitCurEntry = &entry;
        X86Rip = at;
        X86ResetPendingExceptions();
        X86InstructionAborted = 0;
        X86Executing = 1;
        CpuCycleBudget = 100000;
        X86InterpretInstruction();
        X86Executing = 0;
        JitCurEntry = before;
        length = entry.Length;
        return X86PendingExceptionStack.topVector;
    }

    Outcome Run(Mode mode, const Bytes& code, void (*setup)(DasmFixture&) = nullptr, u64 at = 0) {
        Enter(mode);
        if (setup) setup(*this);
        Place(code, at);
        return Disassemble();
    }

    static bool CountingRead(void* context, u32 addressLow, u32, i8 size, void* buffer, bool peek) {
        auto* self = static_cast<DasmFixture*>(context);
        if (!peek) ++self->deviceReads;
        (void)addressLow;
        std::memset(buffer, 0x5A, static_cast<size_t>(size));
        return true;
    }

public:
    std::unique_ptr<guest::CGuestMachine> machine;

protected:
    std::vector<u8> snapshot;
    int deviceReads = 0;
    // Long runs compare RAM only in their own samples.
    bool checkRam = true;
    Mode mode_ = Mode::Real;
};

// The dump of code's first n bytes: two hex digits a byte, in memory order.
inline std::string DumpOf(const Bytes& code, size_t n) {
    std::string out;
    for (size_t i = 0; i < n && i < code.size(); ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", code[i]);
        out += hex;
    }
    return out;
}

// A row's outcome: its length and status, the instruction and trace texts
// where given (null: not checked), the trace text handed over emptied, and
// for a success every byte of code dumped.
inline void ExpectRow(const Outcome& o, const Bytes& code, i32 length, i32 status, const char* insn,
                      const char* trace) {
    EXPECT_EQ(o.length, length);
    EXPECT_EQ(o.status, status);
    if (insn) {
        EXPECT_EQ(o.texts[2], insn);
    }
    if (trace) {
        EXPECT_EQ(o.trace, trace);
    }
    EXPECT_EQ(o.texts[4], "") << "the trace text is handed over emptied";
    if (length > 0) {
        EXPECT_EQ(o.dump, DumpOf(code, static_cast<size_t>(length)));
    }
}

// Each succeeding row placed right before the hole (at 0), cut after each
// of its bytes and run by run(row, cut): the decode fails with status 3 and
// "??" ending the dump.
template <typename Row, size_t N, typename RunCut>
void ExpectEveryCutFails(const Row (&rows)[N], RunCut run) {
    for (const Row& r : rows) {
        if (r.length <= 0 || r.at) continue;
        for (i32 k = 0; k < r.length; ++k) {
            SCOPED_TRACE(std::string(r.name) + " cut after " + std::to_string(k) + " bytes");
            const Bytes cut(r.code.begin(), r.code.begin() + k);
            const Outcome o = run(r, cut);
            EXPECT_EQ(o.length, -1);
            EXPECT_EQ(o.status, 3);
            ASSERT_GE(o.dump.size(), 2u);
            EXPECT_EQ(o.dump.substr(o.dump.size() - 2), "??");
        }
    }
}

}  // namespace dasm_test
