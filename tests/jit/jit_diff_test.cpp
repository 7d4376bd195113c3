// jit_diff: random single instructions, drawn per row of the one-byte map
// the interpreter and the disassembler share, in every mode the guest
// machine enters (real, 16- and 32-bit protected, 32-bit paged, 64-bit).
// A seeded generator draws prefixes, the opcode, ModRM, SIB, displacement
// and immediate bytes, the registers, the incoming flags, the data the
// instruction may read, a follower (none, flag writer, CF reader, Jcc,
// PUSHF, store then reader), the slice and the accessor setting. Each case
// runs interpreted (the reference), then translated three times on one
// code cache: the first run is the entry's first sight, the second builds
// and runs the chain, the third reuses it. The states must be equal, RAM
// byte for byte: the bytes around every written cell (the HLT filler, the
// random data, the tables) are its canaries. A run both engines end at
// the cycle limit is compared with the interpreter run again to where the
// translated run stopped.
//
// ZAN_JIT_DIFF_SEED and ZAN_JIT_DIFF_CASES choose the seed and the number
// of cases (also as the first two arguments of the test binary);
// --divide=N divides every suite's default number of cases by N. The
// generators run in shards (tests .../seedKofN): shard K draws its part of
// the cases from the seed plus K, so a row's "seed S case C" runs again as
// shard 0 with ZAN_JIT_DIFF_SEED=S ZAN_JIT_DIFF_ONLY=C.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>
#include <xmmintrin.h>

#include "cpu/core/x86_cpu.h"
#include "cpu/interp/frame/interp.h"
#include "cpu/interp/simd/map38_3a.h"
#include "cpu/interp/simd/simd_helpers_3dnow.h"
#include "cpu/interp/x87/x87.h"
#include "cpu/paging/paging.h"
#include "cpu/paging/paging_bits.h"
#include "cpu/system/system.h"
#include "jit/engines/engines.h"
#include "jit/onebyte/driver.h"
#include "jit/speed/mechanisms.h"
#include "shards.h"

using engines::Engine;
using guest::CGuestMachine;

namespace {

constexpr u64 kRam = 2ull << 20;
constexpr u32 kIdt32 = 0x800, kIdt64 = 0x1000;
constexpr u32 kData = 0x2000, kDataBytes = 0x1000;
constexpr u32 kHandler = 0x3000;  // every vector's handler: HLT
constexpr u32 kCode = 0x5000;
constexpr u32 kStack = 0x7000;
constexpr u32 kStore = kData + 0x800;  // the follower's store target
constexpr u8 kHlt = 0xF4;
constexpr u64 kCycleLimit = 20000;

u64 g_argSeed = 0, g_argCases = 0;
// --divide=N: every suite's default number of cases divided by N.
u64 g_divide = 1;
// ZAN_JIT_DIFF_ONLY: runs the case of that number alone.
u64 g_only = ~0ull;

// The code modes of the cases: the guest machine's entry states, V86 (a
// 32-bit protected launcher IRETs into it) and compatibility mode (a
// 32-bit code segment under 64-bit paging).
enum class Mode { Real, V86, Protected16, Protected32, Paged32, Compatibility, Long64 };
const Mode kModes[] = {Mode::Real,    Mode::V86,           Mode::Protected16, Mode::Protected32,
                       Mode::Paged32, Mode::Compatibility, Mode::Long64};
const char* ModeName(Mode m) {
    static const char* const kNames[] = {"real", "V86", "protected16", "protected32", "paged32", "compatibility",
                                         "long64"};
    return kNames[static_cast<int>(m)];
}
guest::Mode EntryMode(Mode m) {
    switch (m) {
    case Mode::Real: return guest::Mode::Real;
    case Mode::Protected16: return guest::Mode::Protected16;
    case Mode::V86:
    case Mode::Protected32: return guest::Mode::Protected32;
    case Mode::Paged32: return guest::Mode::Paged32;
    default: return guest::Mode::Long64;
    }
}

// V86: the task state (ring-0 stack for the handler), its GDT entry, the
// launcher (LTR from memory, IRETD) and the IRET frame below the stack.
constexpr u32 kTss = 0x4000, kLauncher = 0x4F00, kFrame = 0x6E00;
constexpr u16 kTssSelector = 0x30, kTssSelectorCell = 0x4F80;
constexpr u16 kV86Cs = kCode >> 4;
constexpr u32 kLauncherInstructions = 2;
// GS of the cases that give it a selector of its own in real and V86 mode.
constexpr u32 kRealGs = 0x0123;

// X87 and Simd follow Count: the random draws never pick them.
enum class Follower { None, FlagWriter, CarryReader, Jcc, Pushf, StoreThenReader, Count, X87, Simd };
const char* const kFollowerNames[] = {"none",  "flag writer",       "CF reader", "Jcc",
                                      "PUSHF", "store then reader", "",          "x87 register forms",
                                      "SIMD register forms"};

struct Case {
    Mode mode;
    u32 index;  // size code | opcode of the row it was drawn for
    std::vector<u8> bytes;  // the instruction, then the follower, then HLT
    u32 length = 0;         // of the instruction (0: it did not fall through)
    Follower follower = Follower::None;
    u64 gpr[16];
    u64 rflags;
    i32 slice;
    bool generic;
    u8 data[kDataBytes];
    u32 notPresent = 0;  // paged32: a linear page whose entry is made not present
    u32 readOnly = 0;    // paged32: a linear page made read-only, with CR0.WP set
    u64 drawn = ~0ull;   // its number among the seed's cases (ZAN_JIT_DIFF_ONLY), when drawn
    // The processor: an AMD model of the machine's generation with 3DNow!
    // and PREFETCHW; RDPID reported; IA32_TSC_AUX.
    bool amd = false;
    bool rdpid = false;
    u64 tscAux = 0;
    bool otherGs = false;  // GS holds another selector than FS
    // Another model code than the machine's, and SSE3 not reported.
    u32 model = 0;
    bool noSse3 = false;
    // The x87 state the case starts from (a state load: the image rule
    // applies), when set.
    bool fpu = false;
    u8 fpuImage[kX87ImageBytes];
    // The SIMD state the case starts from, when set: every byte of the
    // vector slots, MXCSR, CR4.OSFXSR and OSXMMEXCPT, CR0.EM and TS; on an
    // AMD model the 3DNow! extensions too.
    bool simd = false;
    u8 vectors[kVectorRegisterCount * kVectorRegisterBytes];
    u32 mxcsr = 0x1F80;
    bool osfxsr = false, osxmmexcpt = false, em = false, ts = false;
    bool amdExt = false;
};

// A changed RAM byte: its address and value.
using Written = std::vector<std::pair<u32, u8>>;

struct Run {
    engines::State state;
    Written written;  // the bytes the run changed
    std::string host;  // what the run left in the host's MXCSR and x87 unit ("" when clean)
};

// The host's MXCSR and x87 unit as the test's code sees them.
struct HostUnit {
    u32 mxcsr;
    u16 tags;
    u16 top;
};

HostUnit ReadHostUnit() {
    u8 environment[28];
    // FNSTENV masks every exception; FLDENV puts the control word back.
    asm volatile("fnstenv %0\n\tfldenv %0" : "+m"(environment));
    const u16 status = static_cast<u16>(environment[4] | environment[5] << 8);
    return {_mm_getcsr(), static_cast<u16>(environment[8] | environment[9] << 8), static_cast<u16>(status >> 11 & 7)};
}

// Back in C++ after a run: the MXCSR controls 0x1F80 (the host's own
// floating-point code may leave sticky flags), the x87 stack empty with TOP
// where it was.
std::string HostDirt(const HostUnit& before, const HostUnit& after) {
    std::string dirt;
    char text[80];
    if ((after.mxcsr & ~0x3Fu) != 0x1F80) {
        std::snprintf(text, sizeof text, "host MXCSR 0x%x", after.mxcsr);
        dirt = text;
    }
    if (after.tags != 0xFFFF || after.top != before.top) {
        std::snprintf(text, sizeof text, "%shost x87 tag word 0x%04x, TOP %u (was %u)", dirt.empty() ? "" : ", ",
                      after.tags, after.top, before.top);
        dirt += text;
    }
    return dirt;
}

Written Changes(const std::vector<u8>& image, const u8* ram) {
    Written w;
    constexpr u32 kChunk = 4096;
    for (u32 at = 0; at < image.size(); at += kChunk) {
        if (std::memcmp(&image[at], ram + at, kChunk) == 0) continue;
        for (u32 k = at; k < at + kChunk; ++k) {
            if (image[k] != ram[k]) w.emplace_back(k, ram[k]);
        }
    }
    return w;
}

bool Legacy16(Mode m) { return m == Mode::Real || m == Mode::V86 || m == Mode::Protected16; }

std::string Bytes(const std::vector<u8>& bytes) {
    std::string text;
    char b[4];
    for (u8 x : bytes) {
        std::snprintf(b, sizeof b, "%02X ", x);
        text += b;
    }
    if (!text.empty()) text.pop_back();
    return text;
}

// The rows of the one-byte map in a mode, each with the opcode range it
// serves: one index per row and operand size.
std::vector<u32> RowIndices(Mode mode) {
    const bool longMode = mode == Mode::Long64;
    std::vector<u32> out;
    for (u32 size : {kSizeCode16, kSizeCode32, kSizeCode64}) {
        if (size == kSizeCode64 && !longMode) continue;
        const X86OpcodeRow* last = nullptr;
        for (u32 op = 0; op < 256; ++op) {
            const X86OpcodeRow* row = X86OneByteRow(longMode, size | op);
            if (row == nullptr || row == last) continue;
            last = row;
            out.push_back(size | op);
        }
    }
    return out;
}

class Generator {
public:
    explicit Generator(u64 seed) : rng_(seed) {}
    u32 Below(u32 n) { return static_cast<u32>(rng_() % n); }
    bool Chance(u32 percent) { return Below(100) < percent; }
    u8 Byte() { return static_cast<u8>(rng_()); }
    u64 Word() { return rng_(); }

    u64 Value(bool pointer) {
        static const u64 kEdges[] = {0,          1,          2,          0x7F,       0x80,
                                     0xFF,       0x100,      0x7FFF,     0x8000,     0xFFFF,
                                     0x10000,    0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x100000000ull,
                                     0x7FFFFFFFFFFFFFFFull,  0x8000000000000000ull,  ~0ull,
                                     5,          7,          8,          15,         16,
                                     31,         32,         33,         63,         64,
                                     65};
        const u32 kind = Below(10);
        if (pointer || kind < 4) return kData + Below(kDataBytes - 0x100);
        if (kind < 7) return kEdges[Below(sizeof kEdges / sizeof kEdges[0])];
        return rng_();
    }

    // Prefixes, the row's opcode (a random one of its range), then
    // ModRM, SIB, displacement and immediate bytes.
    void Instruction(Case& c) {
        const bool longMode = c.mode == Mode::Long64;
        const u32 size = c.index & 0x300;
        const u8 opcode = static_cast<u8>(c.index);
        const X86OpcodeRow* row = X86OneByteRow(longMode, c.index);
        const u8 op = row ? static_cast<u8>(row->first + Below(row->last - row->first + 1u)) : opcode;
        static const u8 kPrefixes[] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x67, 0xF2, 0xF3, 0xF0};
        const u32 count = Chance(60) ? 0 : 1 + Below(2);
        for (u32 k = 0; k < count; ++k) c.bytes.push_back(kPrefixes[Below(sizeof kPrefixes)]);
        // The operand size the row serves: 66 selects the other legacy third.
        const bool defaultWide = !Legacy16(c.mode);
        if (size == kSizeCode64) {
            c.bytes.push_back(static_cast<u8>(0x48 | Below(8)));
        } else {
            if ((size == kSizeCode32) != defaultWide) c.bytes.push_back(0x66);
            if (longMode && Chance(30)) c.bytes.push_back(static_cast<u8>(0x40 | Below(8)));
        }
        c.bytes.push_back(op);
        // ModRM: a register form half the time.
        u8 modrm = Byte();
        if (Chance(50)) modrm |= 0xC0;
        c.bytes.push_back(modrm);
        // The time-stamp counter counts the machine's cycles since it
        // started, not the case's: RDTSC and RDTSCP are left out.
        if (op == 0x0F && modrm == 0x31) c.bytes.back() = 0x1F;
        for (int k = 0; k < 9; ++k) c.bytes.push_back(Byte());
        if (op == 0x0F && modrm == 0x01 && c.bytes[c.bytes.size() - 9] == 0xF9) c.bytes[c.bytes.size() - 9] = 0xF8;
        // Small displacements and immediates are as likely as large.
        if (Chance(50)) {
            for (size_t k = c.bytes.size() - 8; k < c.bytes.size(); ++k) c.bytes[k] = Chance(70) ? 0 : Byte() & 0x1F;
        }
    }

    void State(Case& c) {
        const bool longMode = c.mode == Mode::Long64;
        for (int r = 0; r < 16; ++r) {
            u64 v = Value(false);
            if (!longMode) v &= 0xFFFFFFFF;
            c.gpr[r] = (longMode || r < 8) ? v : 0;
        }
        c.gpr[kRegRsp] = Chance(85) ? kStack - 8 * Below(4) : c.gpr[kRegRsp];
        static const u64 kFlagBits[] = {0x1, 0x4, 0x10, 0x40, 0x80, 0x800};
        c.rflags = 2;
        for (u64 bit : kFlagBits) {
            if (Chance(50)) c.rflags |= bit;
        }
        if (Chance(15)) c.rflags |= 0x400;  // DF
        if (c.mode == Mode::V86 && Chance(50)) c.rflags |= 0x3000;  // IOPL 3
        static const i32 kSlices[] = {1, 7, 100000};
        c.slice = kSlices[Below(3)];
        c.generic = Chance(30);
        for (u8& b : c.data) b = Byte();
        c.follower = static_cast<Follower>(Below(static_cast<u32>(Follower::Count)));
    }

private:
    std::mt19937_64 rng_;
};

// The follower's bytes in the case's code size.
std::vector<u8> FollowerBytes(const Case& c) {
    const bool a16 = Legacy16(c.mode);
    std::vector<u8> store;
    if (a16) {
        store = {0x88, 0x06, static_cast<u8>(kStore), static_cast<u8>(kStore >> 8)};
    } else if (c.mode == Mode::Long64) {
        store = {0x88, 0x04, 0x25, static_cast<u8>(kStore), static_cast<u8>(kStore >> 8), 0, 0};
    } else {
        store = {0x88, 0x05, static_cast<u8>(kStore), static_cast<u8>(kStore >> 8), 0, 0};
    }
    switch (c.follower) {
    case Follower::FlagWriter: return {0x3C, 0x05};               // CMP AL, 5
    case Follower::CarryReader: return {0x0F, 0x92, 0xC0};        // SETC AL
    case Follower::Jcc: return {0x72, 0x01, 0x90};                // JC over a NOP
    case Follower::Pushf: return {0x9C};                          // PUSHF
    case Follower::X87: return {0xD9, 0xC9, 0xD8, 0xC1};          // FXCH ST1; FADD ST0, ST1
    // PADDD XMM1, XMM2; ADDPS XMM0, XMM3; PXOR MM2, MM3
    case Follower::Simd: return {0x66, 0x0F, 0xFE, 0xCA, 0x0F, 0x58, 0xC3, 0x0F, 0xEF, 0xD3};
    case Follower::StoreThenReader: {
        store.insert(store.end(), {0x0F, 0x92, 0xC0});  // MOV [store], AL; SETC AL
        return store;
    }
    default: return {};
    }
}

// The RAM every case starts from: HLT everywhere, the interrupt tables
// pointing at the handler; Image adds the case's data and code. With
// `byVector` vector v enters the handler's HLTs at byte v, so that where
// the run stops names the vector.
std::vector<u8> BaseImage(bool byVector = false) {
    std::vector<u8> ram(kRam, kHlt);
    for (u32 v = 0; v < 256; ++v) {
        const u32 handler = kHandler + (byVector ? v : 0);
        const u32 ivt = handler;  // 0000:handler
        std::memcpy(&ram[4 * v], &ivt, 4);
        const u64 gate32 = (handler & 0xFFFF) | static_cast<u64>(guest::kCode32) << 16 | 0x8Eull << 40 |
                           static_cast<u64>(handler >> 16) << 48;
        std::memcpy(&ram[kIdt32 + 8 * v], &gate32, 8);
        const u64 gate64lo = (handler & 0xFFFF) | static_cast<u64>(guest::kCode64) << 16 | 0x8Eull << 40 |
                             static_cast<u64>(handler >> 16) << 48;
        const u64 gate64hi = 0;
        std::memcpy(&ram[kIdt64 + 16 * v], &gate64lo, 8);
        std::memcpy(&ram[kIdt64 + 16 * v + 8], &gate64hi, 8);
    }
    return ram;
}

constexpr u32 kCodeRoom = 64;

void Image(std::vector<u8>& ram, const Case& c) {
    std::memcpy(&ram[kData], c.data, kDataBytes);
    std::memset(&ram[kCode], kHlt, kCodeRoom);
    std::memcpy(&ram[kCode], c.bytes.data(), c.bytes.size());
}

class Bench {
public:
    // The model and feature words the first machine started with, which the
    // cases that change them go back to (every machine starts alike).
    static void NoteModel() {
        if (s_noted) return;
        s_noted = true;
        s_model = CpuModelCode;
        s_features = X86FeatureWords;
    }
    // Before a machine stops: the model and feature words as noted, so that
    // the next machine does not start from a case's model.
    static void RestoreModel() {
        if (!s_noted) return;
        CpuModelCode = s_model;
        X86FeatureWords = s_features;
    }
    // Starts the case on the machine; the code cache is emptied when
    // `fresh` (the first run of a case on a machine).
    static bool Enter(CGuestMachine& m, const Case& c, const std::vector<u8>& image, bool fresh) {
        // A run that rewrote code (its own bytes, a handler) leaves code
        // translated from the new bytes: restoring the old ones drops it,
        // as a guest write would.
        if (!fresh) {
            for (u32 at = 0; at < image.size(); at += 0x400) {
                if (std::memcmp(&image[at], m.Ram() + at, 0x400) != 0) m.cpu->InvalidateCodePage(at >> 10);
            }
        }
        std::memcpy(m.Ram(), image.data(), image.size());
        if (fresh) m.cpu->InvalidateAllCode();
        // The reset below starts from the machine's own model, not the last
        // case's.
        RestoreModel();
        m.portLog.clear();
        const bool v86 = c.mode == Mode::V86;
        const bool longMode = c.mode == Mode::Long64 || c.mode == Mode::Compatibility;
        // In long mode the processor counts as having run 64-bit code since
        // the reset: its first 64-bit instruction would drop the chains the
        // earlier runs built.
        if (!m.Enter(EntryMode(c.mode), v86 ? kLauncher : kCode, kStack, longMode)) return false;
        if (c.mode == Mode::Compatibility && (!X86LoadCodeSegmentProt(X86SegCs, guest::kCode32) || X86LongSubMode != -1))
            return false;
        if (c.mode != Mode::Real) {
            X86IdtrBase = longMode ? kIdt64 : kIdt32;
            X86IdtrLimit = longMode ? 0xFFF : 0x7FF;
        }
        for (int r = 0; r < 16; ++r) X86Gpr[r] = c.gpr[r];
        X86Rflags = 2;
        X86DirectionStep = 1;
        if (v86) {
            // 32-bit available TSS: ESP0, SS0, no I/O bitmap.
            m.Put<u64>(guest::kGdt + kTssSelector, guest::Descriptor(kTss, 0x67, 0x89, 0));
            X86GdtrLimit = kTssSelector + 7;
            m.Put<u32>(kTss + 4, kStack);
            m.Put<u32>(kTss + 8, guest::kData32);
            m.Put<u16>(kTss + 0x66, 0x68);
            m.Put<u16>(kTssSelectorCell, kTssSelector);
            const std::vector<u8> launcher = {0x0F, 0x00, 0x1D, static_cast<u8>(kTssSelectorCell),
                                              static_cast<u8>(kTssSelectorCell >> 8), 0, 0, 0xCF};
            std::memcpy(m.Ram() + kLauncher, launcher.data(), launcher.size());
            // EIP, CS, EFLAGS (VM, the IOPL drawn), ESP, SS, ES, DS, FS, GS.
            const u32 frame[9] = {0, kV86Cs, static_cast<u32>(c.rflags) | 0x20000, static_cast<u32>(c.gpr[kRegRsp]),
                                  0, 0, 0, 0, c.otherGs ? kRealGs : 0u};
            std::memcpy(m.Ram() + kFrame, frame, sizeof frame);
            X86Gpr[kRegRsp] = kFrame;
        } else {
            X86Rflags = c.rflags;
            X86DirectionStep = (c.rflags & 0x400) ? -1 : 1;
            if (c.otherGs && !X86LoadSegmentRegister(X86SegGs, c.mode == Mode::Real ? kRealGs : guest::kData16, 1))
                return false;
        }
        if (c.notPresent != 0 && c.mode == Mode::Paged32) {
            const u32 entry = guest::kPageTables + 0x1000 + 4 * (c.notPresent >> 12);
            m.Put<u32>(entry, m.Get<u32>(entry) & ~1u);
            PageWriteCr3(guest::kPageTables, false);
        }
        if (c.readOnly != 0 && c.mode == Mode::Paged32) {
            const u32 entry = guest::kPageTables + 0x1000 + 4 * (c.readOnly >> 12);
            m.Put<u32>(entry, m.Get<u32>(entry) & ~2u);
            X86Cr0 |= kCr0Wp;
            PageWriteCr3(guest::kPageTables, false);
        }
        X86ForceGenericAccessors = c.generic ? 1 : 0;
        CpuModelCode = c.model ? c.model : c.amd ? 0x7221 : s_model;
        X86FeatureWords = s_features;
        if (c.noSse3) X86FeatureWords.leaf1Ecx &= ~1u;
        if (c.fpu) {
            X86SaveGuestFpuState();
            std::memcpy(X86GuestFpuImage.fsave, c.fpuImage, kX87ImageBytes);
            X87ApplyImageLoadRule();
        }
        if (c.amd) {
            X86FeatureWords.ext1Edx |= 1u << 31;
            X86FeatureWords.ext1Ecx |= 1u << 8;
        }
        if (c.amd && c.amdExt) X86FeatureWords.ext1Edx |= 1u << 30;
        if (c.simd) {
            std::memcpy(X86VectorFile, c.vectors, sizeof c.vectors);
            X86Mxcsr = c.mxcsr;
            const u32 cr4 = (c.osfxsr ? 1u << 9 : 0) | (c.osxmmexcpt ? 1u << 10 : 0);
            if (!X86WriteCr4(static_cast<u32>(X86Cr4) | cr4, 0)) return false;
            // EM and TS as MOV CR0 sets them, without its mode switch.
            X86Cr0 |= (c.em ? 4u : 0) | (c.ts ? 8u : 0);
            X86FpuTrapFlag = (X86Cr0 & 0xC) ? 1 : 0;
            X86WaitTrapFlag = (X86Cr0 & 0xA) == 0xA ? 1 : 0;
        }
        if (c.rdpid) X86FeatureWords.leaf7Ecx |= 1u << 22;
        X86Msr.tscAux = c.tscAux;
        // The last case's HLT is not this one's stop.
        X86RestartPc = ~0ull;
        return true;
    }

    static Run Go(CGuestMachine& m, const Case& c, const std::vector<u8>& image) {
        _mm_setcsr(0x1F80);
        const HostUnit host = ReadHostUnit();
        const u64 start = m.cpu->GetCycleCount();
        const CGuestMachine::Stop stop = m.RunUntilHalt(c.slice, kCycleLimit);
        Run r;
        r.host = HostDirt(host, ReadHostUnit());
        r.state = engines::Capture(m, m.cpu->GetCycleCount() - start);
        r.state.emplace_back("stop", std::to_string(static_cast<int>(stop)));
        r.written = Changes(image, m.Ram());
        X86ForceGenericAccessors = 0;
        return r;
    }

    static inline bool s_noted = false;
    static inline u32 s_model = 0;
    static inline X86FeatureWordsBlock s_features{};

    // The reference again, stopped at the first instruction boundary at or
    // past `until` cycles: the slices are cut to what is left.
    static Run GoUntil(CGuestMachine& m, const Case& c, const std::vector<u8>& image, u64 until) {
        _mm_setcsr(0x1F80);
        const HostUnit host = ReadHostUnit();
        const u64 start = m.cpu->GetCycleCount();
        CGuestMachine::Stop stop = CGuestMachine::Stop::CycleLimit;
        for (;;) {
            if (X86Halted) {
                stop = CGuestMachine::Stop::Shutdown;
                break;
            }
            if (CGuestMachine::HaltedWithInterruptsOff()) {
                stop = CGuestMachine::Stop::Halted;
                break;
            }
            const u64 now = m.cpu->GetCycleCount() - start;
            if (now >= until) break;
            m.cpu->Run(static_cast<i32>(std::min<u64>(static_cast<u64>(c.slice), until - now)));
        }
        Run r;
        r.host = HostDirt(host, ReadHostUnit());
        r.state = engines::Capture(m, m.cpu->GetCycleCount() - start);
        r.state.emplace_back("stop", std::to_string(static_cast<int>(stop)));
        r.written = Changes(image, m.Ram());
        X86ForceGenericAccessors = 0;
        return r;
    }
};

// The first address where the runs' RAM differs, with the image's byte.
std::string FirstRamDifference(const std::vector<u8>& image, const Written& reference, const Written& run) {
    size_t i = 0;
    while (i < reference.size() && i < run.size() && reference[i] == run[i]) ++i;
    if (i == reference.size() && i == run.size()) return "";
    u32 at = 0;
    if (i == reference.size()) at = run[i].first;
    else if (i == run.size()) at = reference[i].first;
    else at = std::min(reference[i].first, run[i].first);
    auto value = [&](const Written& w) { return i < w.size() && w[i].first == at ? w[i].second : image[at]; };
    char text[112];
    std::snprintf(text, sizeof text, "RAM at 0x%x (was %02X): interpreted %02X, translated %02X", at, image[at],
                  value(reference), value(run));
    return text;
}

// A chain is charged whole when it is entered, so the slice in which a
// run's final HLT (IF clear) starts can differ from the interpreter's, and
// with it how much of that slice the HLT waits: both halted, the cycles
// within one slice (a whole slice when a fault ended the one it started
// in) and every other line equal is no mismatch.
bool HaltWaitDiffers(const engines::State& reference, const engines::State& run, i32 slice) {
    if (slice <= 1 || reference.size() != run.size()) return false;
    u64 a = 0, b = 0;
    bool halted = false;
    for (size_t i = 0; i < reference.size(); ++i) {
        const auto& [name, value] = reference[i];
        if (run[i].first != name) return false;
        if (name == "cycles") {
            a = std::stoull(value);
            b = std::stoull(run[i].second);
            continue;
        }
        if (run[i].second != value) return false;
        if (name == "stop") halted = value == std::to_string(static_cast<int>(CGuestMachine::Stop::Halted));
    }
    const u64 gap = a > b ? a - b : b - a;
    return halted && gap != 0 && gap <= static_cast<u64>(slice);
}

std::string Line(const engines::State& state, const std::string& name) {
    for (const auto& [n, v] : state) {
        if (n == name) return v;
    }
    return "";
}

// Both runs stopped by the cycle limit, which is looked at between slices:
// a slice ends after the instruction that spent its budget, interpreted,
// or after the chain that did, translated, so the two stop at different
// places. Such a run is compared with the reference run again to the
// translated run's own stop.
bool BothAtCycleLimit(const engines::State& reference, const engines::State& run) {
    const std::string limit = std::to_string(static_cast<int>(CGuestMachine::Stop::CycleLimit));
    return Line(reference, "stop") == limit && Line(run, "stop") == limit;
}

const char* StepName() {
    const jit::JitBlockStep step = jit::JitInstalledBlockStep();
    if (step == &engines::FixtureStep) return "fixture";
    if (step == &jit::JitTranslateBlock) return "one-byte translator";
    if (step == &engines::WrongFixtureStep) return "wrong fixture (AF)";
    return step ? "installed" : "none";
}

struct Summary {
    u64 cases = 0;
    u64 mismatches = 0;
    std::vector<std::string> rows;  // the first mismatches
    std::vector<u64> stops;         // where each reference run stopped (RIP)
};

// Runs a batch of cases interpreted (the reference), then translated three
// times; mismatches go to s. False when a machine did not start.
bool RunBatch(std::vector<Case>& cases, std::vector<u8>& image, Summary& s, u64 seed, u64 first) {
    // The reference: the instruction's length from a one-instruction
    // run, then the program (instruction, follower, HLT) run whole.
    std::vector<Run> reference;
    {
        auto m = engines::StartMachine(Engine::Interpreted, kRam);
        if (!m) {
            s.rows.push_back("the interpreted machine does not start");
            ++s.mismatches;
            return false;
        }
        Bench::NoteModel();
        for (Case& c : cases) {
            Image(image, c);
            if (Bench::Enter(*m, c, image, true)) {
                const bool v86 = c.mode == Mode::V86;
                for (u32 k = 0; k < (v86 ? kLauncherInstructions : 0) + 1; ++k) m->cpu->Run(0);
                const u64 ip = X86Rip - (v86 ? 0 : kCode);
                if (!X86AnythingPending() && ip >= 1 && ip <= 15 && X86SegCs.Base == (v86 ? kCode : 0)) {
                    c.length = static_cast<u32>(ip);
                    c.bytes.resize(c.length);
                    const std::vector<u8> tail = FollowerBytes(c);
                    c.bytes.insert(c.bytes.end(), tail.begin(), tail.end());
                    c.bytes.push_back(kHlt);
                }
            }
            X86ForceGenericAccessors = 0;
            Image(image, c);
            if (!Bench::Enter(*m, c, image, true)) {
                reference.push_back({});
                s.stops.push_back(~0ull);
                continue;
            }
            reference.push_back(Bench::Go(*m, c, image));
            s.stops.push_back(X86Rip);
        }
        Bench::RestoreModel();
        Bench::RestoreModel();
    engines::StopMachine(m);
    }
    auto m = engines::StartMachine(Engine::Translated, kRam);
    if (!m) {
        s.rows.push_back("the translated machine does not start (translator off)");
        ++s.mismatches;
        return false;
    }
    Bench::NoteModel();
    // One row a case.
    std::vector<bool> reported(cases.size(), false);
    auto report = [&](size_t i, int run, const std::string& difference) {
        const Case& c = cases[i];
        if (reported[i]) return;
        reported[i] = true;
        ++s.mismatches;
        if (s.rows.size() < 20) {
            std::ostringstream row;
            row << "seed " << seed << " case " << (c.drawn != ~0ull ? c.drawn : first + i) << ": " << ModeName(c.mode) << ", bytes "
                << Bytes(c.bytes) << " (instruction "
                << (c.length ? std::to_string(c.length) : std::string("not falling through")) << " bytes, follower "
                << kFollowerNames[static_cast<int>(c.follower)] << "), slice " << c.slice
                << (c.generic ? ", generic accessors" : "") << ", block step " << StepName()
                << ", speed mechanisms on: " << jit::JitSpeedMechanismsOn() << ", translated run "
                << run << (run == 1 ? " (first sight)" : run == 2 ? " (chain built)" : " (chain reused)") << ": "
                << difference;
            s.rows.push_back(row.str());
        }
    };
    auto compare = [&](const Run& ref, const Run& r, i32 slice) {
        std::string difference = engines::FirstDifference(ref.state, r.state);
        if (HaltWaitDiffers(ref.state, r.state, slice)) difference.clear();
        // The RAM hash names no address: the first differing byte does.
        const std::string ram = FirstRamDifference(image, ref.written, r.written);
        if (difference.empty() || (difference.rfind("ram", 0) == 0 && !ram.empty())) difference = ram;
        if (difference.empty() && !ref.host.empty()) difference = "after the interpreted run: " + ref.host;
        if (difference.empty() && !r.host.empty()) difference = "after the translated run: " + r.host;
        return difference;
    };
    // Runs stopped by the cycle limit, for the reference's second run.
    struct AtLimit {
        size_t i;
        int run;
        Run r;
    };
    std::vector<AtLimit> atLimit;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        ++s.cases;
        if (reference[i].state.empty()) continue;
        Image(image, c);
        for (int run = 1; run <= 3; ++run) {
            std::string difference;
            if (!Bench::Enter(*m, c, image, run == 1)) {
                difference = "the entry state was refused";
            } else {
                Run r = Bench::Go(*m, c, image);
                difference = compare(reference[i], r, c.slice);
                if (!difference.empty() && BothAtCycleLimit(reference[i].state, r.state)) {
                    atLimit.push_back({i, run, std::move(r)});
                    difference.clear();
                }
            }
            if (difference.empty()) continue;
            report(i, run, difference);
            break;
        }
    }
    engines::StopMachine(m);
    if (atLimit.empty()) return true;
    auto again = engines::StartMachine(Engine::Interpreted, kRam);
    if (!again) {
        s.rows.push_back("the interpreted machine does not start again");
        ++s.mismatches;
        return false;
    }
    Bench::NoteModel();
    for (const AtLimit& a : atLimit) {
        if (reported[a.i]) continue;
        const Case& c = cases[a.i];
        Image(image, c);
        std::string difference = "the entry state was refused";
        if (Bench::Enter(*again, c, image, true)) {
            const u64 until = std::stoull(Line(a.r.state, "cycles"));
            difference = compare(Bench::GoUntil(*again, c, image, until), a.r, c.slice);
        }
        X86ForceGenericAccessors = 0;
        if (difference.empty()) continue;
        report(a.i, a.run, difference + " (at the translated run's cycle-limit stop)");
    }
    Bench::RestoreModel();
    engines::StopMachine(again);
    return true;
}

// Draws `count` cases from `seed` over the rows of `modes` and runs them;
// `keep` filters the drawn cases (null: all).
Summary RunDiff(u64 seed, u64 count, const std::vector<Mode>& modes, bool (*keep)(const Case&) = nullptr,
                void (*adjust)(Case&) = nullptr) {
    Summary s;
    Generator gen(seed);
    std::vector<std::pair<Mode, u32>> rows;
    for (Mode m : modes) {
        for (u32 index : RowIndices(m)) rows.emplace_back(m, index);
    }
    std::vector<u8> image = BaseImage();
    constexpr u64 kBatch = 64;
    for (u64 done = 0; done < count;) {
        std::vector<Case> cases;
        while (cases.size() < kBatch && done + cases.size() < count) {
            Case c{};
            const auto& [mode, index] = rows[(done + cases.size()) % rows.size()];
            c.mode = mode;
            c.index = index;
            gen.Instruction(c);
            gen.State(c);
            if (adjust) adjust(c);
            if ((keep && !keep(c)) || (g_only != ~0ull && done + cases.size() != g_only)) {
                ++done;
                continue;
            }
            c.drawn = done + cases.size();
            cases.push_back(std::move(c));
        }
        done += cases.size();
        if (!RunBatch(cases, image, s, seed, done - cases.size())) return s;
    }
    return s;
}

u64 Seed() { return g_argSeed ? g_argSeed : engines::EnvNumber("ZAN_JIT_DIFF_SEED", 20261216); }
// The number of cases `name` chooses, else `fallback` under --divide.
u64 CaseCount(const char* name, u64 fallback) { return engines::EnvNumber(name, std::max<u64>(1, fallback / g_divide)); }
u64 Cases() { return g_argCases ? g_argCases : CaseCount("ZAN_JIT_DIFF_CASES", 1600); }

std::string Rows(const Summary& s) {
    std::string text;
    for (const std::string& r : s.rows) text += r + "\n";
    return text;
}

// A generator's shards: shard K draws from the seed plus K.
class JitDiffShards : public ::testing::Test, public shards::Param {
protected:
    u64 ShardSeed(u64 base) const { return shards::SeedOf(ShardIndex(), base); }
    u64 ShardCases(int count, u64 total) const { return shards::CountOf(ShardIndex(), count, total); }
};

class JitDiffRandom : public JitDiffShards {};
constexpr int kRandomShards = 4;

TEST_P(JitDiffRandom, SingleInstructionsLeaveTheInterpretersState) {
    engines::ScopedBlockStep step;
    const std::vector<Mode> modes(std::begin(kModes), std::end(kModes));
    const u64 seed = ShardSeed(Seed()), cases = ShardCases(kRandomShards, Cases());
    const Summary s = RunDiff(seed, cases, modes);
    EXPECT_EQ(s.mismatches, 0u) << Rows(s);
    if (g_only == ~0ull) {
        EXPECT_EQ(s.cases, cases);
    }
    std::printf("jit_diff: seed %" PRIu64 ", %" PRIu64 " cases, %" PRIu64 " mismatches, %" PRIu64
                " blocks of the fixture step\n",
                seed, s.cases, s.mismatches, engines::FixtureBlocksTranslated());
}
ZAN_SEED_SHARDS(JitDiffRandom, kRandomShards);

TEST(JitDiff, SeededCasesThatOnceFailedStayEqual) {
    // Each drawn again from its seed among the cases of every mode:
    // a near JMP whose block covers the head of an earlier chain, which
    // left that chain's bytes linked to an entry that was no head;
    // DEC then a shift by one, which lost DEC's AF.
    struct Row {
        u64 seed, number;
    };
    const Row kRows[] = {{31337, 11531}, {31337, 1250}};
    engines::ScopedBlockStep step;
    const std::vector<Mode> modes(std::begin(kModes), std::end(kModes));
    const u64 saved = g_only;
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.number);
        g_only = r.number;
        const Summary s = RunDiff(r.seed, r.number + 1, modes);
        EXPECT_EQ(s.cases, 1u);
        EXPECT_EQ(s.mismatches, 0u) << Rows(s);
    }
    g_only = saved;
}

// INC and DEC of a register (40-4F outside 64-bit code).
bool IncDec(const Case& c) {
    const u8 op = static_cast<u8>(c.index);
    return c.mode != Mode::Long64 && op >= 0x40 && op <= 0x4F;
}

// The one-byte opcodes whose ModRM reg field picks the operation.
bool GroupOpcode(const Case& c) {
    switch (static_cast<u8>(c.index)) {
    case 0x80: case 0x81: case 0x82: case 0x83: case 0xC0: case 0xC1: case 0xD0: case 0xD1:
    case 0xD2: case 0xD3: case 0xF6: case 0xF7: case 0xFE: case 0xFF: case 0x0F: return true;
    default: return false;
    }
}

// The 0F row's cases become the groups 0F 00, 0F 01 and 0F BA (the byte
// after 0F picked by the drawn ModRM byte behind it).
void ToZeroFGroup(Case& c) {
    const size_t op = c.bytes.size() - 11;  // opcode, ModRM, nine more bytes
    if (c.bytes[op] != 0x0F) return;
    static const u8 kGroups[] = {0x00, 0x01, 0xBA, 0xBA};
    c.bytes[op + 1] = kGroups[c.bytes[op + 2] & 3];
    // RDTSCP reads the machine's cycle count (as RDTSC): SWAPGS instead.
    if (c.bytes[op + 1] == 0x01 && c.bytes[op + 2] == 0xF9) c.bytes[op + 2] = 0xF8;
}

class JitDiffGroups : public JitDiffShards {};
constexpr int kGroupShards = 4;

TEST_P(JitDiffGroups, OpcodesLeaveTheInterpretersState) {
    // Every group index, width and mode, register and memory forms, drawn
    // from their own seed so that the groups get cases of their own.
    engines::ScopedBlockStep step;
    const std::vector<Mode> modes(std::begin(kModes), std::end(kModes));
    const u64 cases = ShardCases(kGroupShards, CaseCount("ZAN_JIT_DIFF_GROUP_CASES", 20000));
    const Summary s = RunDiff(ShardSeed(Seed()) ^ 0x67726F7570ull, cases, modes, &GroupOpcode, &ToZeroFGroup);
    EXPECT_EQ(s.mismatches, 0u) << Rows(s);
    // The group rows keep about one drawn case in twenty.
    EXPECT_GT(s.cases, cases / 20);
    std::printf("jit_diff groups: %" PRIu64 " cases, %" PRIu64 " mismatches\n", s.cases, s.mismatches);
}
ZAN_SEED_SHARDS(JitDiffGroups, kGroupShards);

// The 0F row's cases.
bool ZeroFOpcode(const Case& c) { return static_cast<u8>(c.index) == 0x0F; }

// The rest of a 0F case whose escape is at c.bytes[op], decided by drawn
// data bytes: a quarter of the cases run on an AMD model (FEMMS, its
// prefetch rules and its 66h on near branches), half give GS another
// selector than FS, more than half end with
// PUSHF; group 9 cases report RDPID and half of them take its form; half
// of the far-pointer loads read their pointer at rSI and half of the FS
// and GS pops pop from the data, each with a selector the mode may accept.
void ShapeZeroF(Case& c, size_t op) {
    const u8 choice = c.data[kDataBytes - 1];
    c.amd = (choice & 3) == 0;
    c.otherGs = (choice & 0x80) != 0;
    if (choice & 4) c.follower = Follower::Pushf;
    const u8 second = c.bytes[op + 1];
    u8& modrm = c.bytes[op + 2];
    const bool plant = (choice & 8) != 0;
    // Selectors of the GDT's data segments, null (with RPL 3), a code
    // segment, one with RPL 3, and the drawn one.
    const u16 drawn = static_cast<u16>(c.data[kDataBytes - 2] | c.data[kDataBytes - 3] << 8);
    const u16 kSelectors[] = {guest::kData32, guest::kData16, 0, 3, guest::kCode32, guest::kData32 | 3, drawn, drawn};
    const u16 selector = kSelectors[(choice >> 4) & 7];
    switch (second) {
    case 0xC7:
        c.rdpid = true;
        c.tscAux = 0xA5A5A5A500000000ull | drawn * 0x10001u;
        if (plant) {
            modrm = static_cast<u8>(0xF8 | (modrm & 7));
            c.bytes.insert(c.bytes.begin(), 0xF3);
        }
        break;
    case 0xB2:
    case 0xB4:
    case 0xB5:
        if (plant) {
            // [SI] with 16-bit addresses (67h toggles them), else [eSI].
            bool a16 = Legacy16(c.mode);
            for (size_t k = 0; k < op; ++k) {
                if (c.bytes[k] == 0x67) a16 = c.mode == Mode::Long64 ? false : !a16;
            }
            modrm = static_cast<u8>((modrm & 0x38) | (a16 ? 0x04 : 0x06));
            c.gpr[kRegRsi] = kData + 0x100;
            const u32 size = c.index & 0x300;
            const u32 at = 0x100 + (size == kSizeCode16 ? 2 : size == kSizeCode32 ? 4 : 8);
            std::memcpy(&c.data[at], &selector, 2);
        }
        break;
    case 0xA1:
    case 0xA9:
        if (plant) {
            c.gpr[kRegRsp] = kData + 0x200;
            std::memcpy(&c.data[0x200], &selector, 2);
        }
        break;
    default: break;
    }
}

// The 0F row's cases become the two-byte opcodes the 0F translator takes:
// the byte after 0F picked by the drawn byte (Jcc, CMOVcc and SETcc by its
// top bits, or one of the others), the ModRM byte and the rest as drawn,
// then shaped.
void ToTranslatedZeroF(Case& c) {
    const size_t op = c.bytes.size() - 11;  // opcode, ModRM, nine more bytes
    if (c.bytes[op] != 0x0F) return;
    static const u8 kOthers[] = {0xA3, 0xAB, 0xB3, 0xBB, 0xBC, 0xBD, 0xAF, 0xC0, 0xC1, 0xB0, 0xB1, 0xA4, 0xA5,
                                 0xAC, 0xAD, 0xB6, 0xB7, 0xBE, 0xBF, 0x0D, 0x0E, 0x18, 0x19, 0x1A, 0x1B, 0x1C,
                                 0x1D, 0x1E, 0x1F, 0xA0, 0xA1, 0xA8, 0xA9, 0xB2, 0xB4, 0xB5, 0xC7, 0xC7};
    // The system instructions (RDTSC and RDTSCP read the machine's clock,
    // see Instruction); 01 stands for SWAPGS and CLZERO.
    // RDMSR is left out too: some MSRs count the machine's time.
    static const u8 kSystem[] = {0x02, 0x03, 0x05, 0x06, 0x08, 0x09, 0x20, 0x21,
                                 0x22, 0x23, 0x30, 0x34, 0xA2, 0x01};
    const u8 d = c.bytes[op + 1];
    const u8 pick = static_cast<u8>(d >> 2);
    switch (d & 3) {
    case 0: c.bytes[op + 1] = static_cast<u8>(0x80 | (pick & 15)); break;
    case 1: c.bytes[op + 1] = static_cast<u8>(0x40 | (pick & 15)); break;
    case 2: c.bytes[op + 1] = static_cast<u8>(0x90 | (pick & 15)); break;
    default:
        if (pick < sizeof kOthers) {
            c.bytes[op + 1] = kOthers[pick];
        } else if (pick - sizeof kOthers < sizeof kSystem) {
            c.bytes[op + 1] = kSystem[pick - sizeof kOthers];
            if (c.bytes[op + 1] == 0x01) c.bytes[op + 2] = (c.bytes[op + 2] & 1) ? 0xFC : 0xF8;
        } else {
            c.bytes[op + 1] = static_cast<u8>(0xC8 | (pick & 7));
        }
        break;
    }
    ShapeZeroF(c, op);
}

class JitDiffZeroF : public JitDiffShards {};
constexpr int kZeroFShards = 6;

TEST_P(JitDiffZeroF, OpcodesLeaveTheInterpretersState) {
    // Jcc, CMOVcc, SETcc, the bit tests and scans, IMUL, XADD, CMPXCHG,
    // SHLD/SHRD, MOVZX/MOVSX, BSWAP, the hint NOPs and prefetches, FEMMS,
    // the FS and GS pushes and pops, LSS/LFS/LGS, group 9 and the system
    // instructions in every width and mode, register and memory forms, from
    // their own seed.
    engines::ScopedBlockStep step;
    const std::vector<Mode> modes(std::begin(kModes), std::end(kModes));
    const u64 drawn = ShardCases(kZeroFShards, CaseCount("ZAN_JIT_DIFF_0F_CASES", 400000));
    const Summary s = RunDiff(ShardSeed(Seed()) ^ 0x7A65726F66ull, drawn, modes, &ZeroFOpcode, &ToTranslatedZeroF);
    EXPECT_EQ(s.mismatches, 0u) << Rows(s);
    // At least one drawn case in 800 is a 0F row's.
    EXPECT_GT(s.cases, drawn / 800);
    std::printf("jit_diff 0F: %" PRIu64 " cases, %" PRIu64 " mismatches\n", s.cases, s.mismatches);
}
ZAN_SEED_SHARDS(JitDiffZeroF, kZeroFShards);

class JitDiffZeroFForms : public ::testing::Test, public shards::Param {};
constexpr int kZeroFFormShards = 4;

TEST_P(JitDiffZeroFForms, HintSegmentAndGroupNineOpcodesInEveryModeSizeAndForm) {
    // Every opcode of the hint NOPs, prefetches, FEMMS, the FS and GS
    // pushes and pops, LSS/LFS/LGS and group 9 in every mode and operand
    // size, register and memory forms, `kEach` cases each, the rest of
    // every case drawn and shaped as in the 0F run. The cases are drawn in
    // one sequence; a shard runs those of its modes and sizes.
    static const u8 kOpcodes[] = {0x0D, 0x0E, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F,
                                  0xA0, 0xA1, 0xA8, 0xA9, 0xB2, 0xB4, 0xB5, 0xC7};
    const u64 each = CaseCount("ZAN_JIT_DIFF_0F_EACH", 3);
    engines::ScopedBlockStep step;
    Generator gen(Seed() ^ 0x68696E7473ull);
    shards::Picker mine = Shard(kZeroFFormShards);
    std::vector<Case> cases;
    for (Mode m : kModes) {
        for (u32 size : {kSizeCode16, kSizeCode32, kSizeCode64}) {
            if (size == kSizeCode64 && m != Mode::Long64) continue;
            const bool taken = mine();
            for (u8 opcode : kOpcodes) {

                for (bool memory : {false, true}) {
                    for (u64 k = 0; k < each; ++k) {
                        Case c{};
                        c.mode = m;
                        c.index = size | 0x0F;
                        gen.Instruction(c);
                        gen.State(c);
                        const size_t op = c.bytes.size() - 11;
                        c.bytes[op + 1] = opcode;
                        u8& modrm = c.bytes[op + 2];
                        modrm = memory ? static_cast<u8>(modrm % 0xC0) : static_cast<u8>(modrm | 0xC0);
                        ShapeZeroF(c, op);
                        if (taken) cases.push_back(std::move(c));
                    }
                }
            }
        }
    }
    Summary s;
    std::vector<u8> image = BaseImage();
    constexpr size_t kBatch = 64;
    for (size_t first = 0; first < cases.size(); first += kBatch) {
        std::vector<Case> batch(cases.begin() + first, cases.begin() + std::min(cases.size(), first + kBatch));
        ASSERT_TRUE(RunBatch(batch, image, s, Seed(), first)) << Rows(s);
    }
    EXPECT_EQ(s.mismatches, 0u) << Rows(s);
    EXPECT_EQ(s.cases, cases.size());
    std::printf("jit_diff 0F hints, segments, group 9: %" PRIu64 " cases, %" PRIu64 " mismatches\n", s.cases,
                s.mismatches);
}
ZAN_SHARDS(JitDiffZeroFForms, kZeroFFormShards);

TEST(JitDiff, DivisionEdgesAndFaultsLeaveTheInterpretersState) {
    // #DE for a divisor of 0 and for every quotient that does not fit (the
    // most negative dividend by -1 of each width included) is raised with
    // nothing changed and no host trap; the edges that do fit divide.
    struct Row {
        std::vector<u8> bytes;  // in 16-bit code; 66 toggles in 32-bit code
        u64 rax, rdx, rbx;
    };
    const Row kRows[] = {
        {{0xF6, 0xF3}, 0x1234, 0, 0},                           // DIV BL by 0
        {{0xF7, 0xF3}, 0, 1, 1},                                // DIV BX: 0x10000
        {{0xF7, 0xF3}, 0xFFFF, 0, 0xFFFF},                      // DIV BX: 1
        {{0xF6, 0xFB}, 0x8000, 0, 0xFF},                        // IDIV BL: 32768
        {{0xF6, 0xFB}, 0xFF80, 0, 1},                           // IDIV BL: -128 fits
        {{0xF7, 0xFB}, 0, 0x8000, 0xFFFF},                      // IDIV BX: 8000:0000 / -1
        {{0xF7, 0xFB}, 0x8000, 0xFFFF, 1},                      // IDIV BX: -32768 fits
        {{0x66, 0xF7, 0xFB}, 0, 0x80000000, 0xFFFFFFFF},        // IDIV EBX: 80000000:0 / -1
        {{0x66, 0xF7, 0xF3}, 0, 0xFFFFFFFF, 0xFFFFFFFF},        // DIV EBX: FFFFFFFF:0 / FFFFFFFF
        {{0x66, 0xF7, 0xF3}, 5, 0, 0},                          // DIV EBX by 0
    };
    const Row kRows64[] = {
        {{0x48, 0xF7, 0xFB}, 0x8000000000000000ull, ~0ull, ~0ull},  // IDIV RBX: -2^63 / -1
        {{0x48, 0xF7, 0xFB}, ~0ull - 4, ~0ull, ~0ull},              // IDIV RBX: -5 / -1
        {{0x48, 0xF7, 0xF3}, 0, 1, 1},                              // DIV RBX: 2^64
        {{0x48, 0xF7, 0xF3}, 7, 0, 0},                              // DIV RBX by 0
        {{0x48, 0xF7, 0xF3}, ~0ull, 2, 3},                          // DIV RBX: fits
    };
    engines::ScopedBlockStep step;
    std::vector<Case> cases;
    auto add = [&](Mode m, std::vector<u8> bytes, const Row& r) {
        for (i32 slice : {1, 100000}) {
            Case c{};
            c.mode = m;
            c.index = 0xF7;
            c.bytes = bytes;
            c.gpr[kRegRax] = r.rax;
            c.gpr[kRegRdx] = r.rdx;
            c.gpr[kRegRbx] = r.rbx;
            c.gpr[kRegRsp] = kStack;
            c.rflags = 0x8D7;
            c.slice = slice;
            c.follower = Follower::Pushf;
            cases.push_back(c);
        }
    };
    for (Mode m : kModes) {
        for (const Row& r : kRows) {
            std::vector<u8> bytes = r.bytes;
            // The operand-size prefix selects the other size in 32-bit code.
            if (!Legacy16(m)) {
                if (bytes[0] == 0x66) {
                    bytes.erase(bytes.begin());
                } else if (bytes[0] == 0xF7) {
                    bytes.insert(bytes.begin(), 0x66);
                }
            }
            add(m, bytes, r);
        }
        if (m == Mode::Long64) {
            for (const Row& r : kRows64) add(m, r.bytes, r);
        }
    }
    Summary s;
    std::vector<u8> image = BaseImage();
    ASSERT_TRUE(RunBatch(cases, image, s, 0, 0)) << Rows(s);
    EXPECT_EQ(s.mismatches, 0u) << Rows(s);
    EXPECT_EQ(s.cases, cases.size());
}

TEST(JitDiff, TrapCallAndIcebpLeaveTheInterpretersState) {
    // F1 7Fh in every mode: the two-byte trap call (no service hook: it
    // only charges) in real mode and at CPL 0; in V86 code, which runs
    // below C0000h here, the one-byte ICEBP through the IDT, as the
    // interpreter decides by the F1 byte's place; behind it a 7Fh (JG).
    engines::ScopedBlockStep step;
    std::vector<Case> cases;
    for (Mode m : kModes) {
        for (u64 flags : {0x002ull, 0x3202ull}) {
            for (i32 slice : {1, 100000}) {
                Case c{};
                c.mode = m;
                c.index = 0xF1;
                c.bytes = {0xF1, 0x7F, 0x00};
                c.gpr[kRegRsp] = kStack;
                c.rflags = flags;
                c.slice = slice;
                c.follower = Follower::Pushf;
                cases.push_back(c);
            }
        }
    }
    Summary s;
    std::vector<u8> image = BaseImage();
    ASSERT_TRUE(RunBatch(cases, image, s, 0, 0)) << Rows(s);
    EXPECT_EQ(s.mismatches, 0u) << Rows(s);
    EXPECT_EQ(s.cases, cases.size());
}

TEST(JitDiff, MemoryFaultsLeaveOperandAndFlagsAsTheyWere) {
    // A read-modify-write of a dword on a page that is not present (the
    // read half faults) or read-only under CR0.WP (the write half faults),
    // in 32-bit paged code: #PF with CR2, memory and every flag as before,
    // the instruction restartable; the carry readers (ADC, RCL) and NEG,
    // INC, NOT, BTS, each also with the operand crossing into the page.
    const std::vector<std::vector<u8>> kInstructions = {
        {0x83, 0x17, 0x05},        // ADC dword [EDI], 5
        {0xD1, 0x17},              // RCL dword [EDI], 1
        {0xC1, 0x17, 0x09},        // RCL dword [EDI], 9
        {0xF7, 0x1F},              // NEG dword [EDI]
        {0xFF, 0x07},              // INC dword [EDI]
        {0xF7, 0x17},              // NOT dword [EDI]
        {0x0F, 0xBA, 0x2F, 0x03},  // BTS dword [EDI], 3
        {0x80, 0x17, 0x01},        // ADC byte [EDI], 1
        {0xD0, 0x17},              // RCL byte [EDI], 1
    };
    engines::ScopedBlockStep step;
    std::vector<Case> cases;
    for (const auto& bytes : kInstructions) {
        for (u32 edi : {kData + 0x40, kData - 2}) {
            for (bool readOnly : {false, true}) {
                for (u64 flags : {0x002ull, 0x8D7ull}) {
                    Case c{};
                    c.mode = Mode::Paged32;
                    c.index = bytes[0];
                    c.bytes = bytes;
                    c.gpr[kRegRdi] = edi;
                    c.gpr[kRegRsp] = kStack;
                    c.rflags = flags;
                    c.slice = 100000;
                    c.follower = Follower::Pushf;
                    (readOnly ? c.readOnly : c.notPresent) = kData;
                    for (u32 k = 0; k < kDataBytes; ++k) c.data[k] = static_cast<u8>(0x35 * k + 0x80);
                    cases.push_back(c);
                }
            }
        }
    }
    Summary s;
    std::vector<u8> image = BaseImage();
    ASSERT_TRUE(RunBatch(cases, image, s, 0, 0)) << Rows(s);
    EXPECT_EQ(s.mismatches, 0u) << Rows(s);
    EXPECT_EQ(s.cases, cases.size());
}

TEST(JitDiff, NonCanonicalNearTargetsRaiseGeneralProtection) {
    // 64-bit JMP and CALL through a register or memory to a target that is
    // not canonical: #GP(0) at the instruction, nothing pushed; canonical
    // targets far away (the high dword differing, the top half) go there.
    const u64 kTargets[] = {0x0000800000000000ull, 0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull,
                            0xFFFF800000000000ull, 0x0000000100005000ull, kCode + 0x20};
    const std::vector<std::vector<u8>> kForms = {{0xFF, 0xE0}, {0xFF, 0xD0}, {0xFF, 0x27}, {0xFF, 0x17}};
    engines::ScopedBlockStep step;
    std::vector<Case> cases;
    for (const auto& bytes : kForms) {
        for (u64 target : kTargets) {
            Case c{};
            c.mode = Mode::Long64;
            c.index = 0xFF;
            c.bytes = bytes;
            c.gpr[kRegRax] = target;
            c.gpr[kRegRdi] = kData + 0x40;
            c.gpr[kRegRsp] = kStack;
            c.rflags = 0x002;
            c.slice = 100000;
            std::memcpy(&c.data[0x40], &target, 8);
            cases.push_back(c);
        }
    }
    Summary s;
    std::vector<u8> image = BaseImage();
    ASSERT_TRUE(RunBatch(cases, image, s, 0, 0)) << Rows(s);
    EXPECT_EQ(s.mismatches, 0u) << Rows(s);
    EXPECT_EQ(s.cases, cases.size());
}

// ---- x87: every escape and ModRM byte, on seeded stacks and operands

// Values an x87 register or operand takes: zeros, denormals and
// pseudo-denormals, unnormals, infinities, quiet and signalling NaNs with
// payloads, the indefinite, integer and rounding edges, and drawn ones.
struct X87Values {
    static std::vector<u8> Tword(u64 significand, u16 exponent) {
        std::vector<u8> t(10);
        std::memcpy(t.data(), &significand, 8);
        std::memcpy(t.data() + 8, &exponent, 2);
        return t;
    }
    template <typename T>
    static std::vector<u8> Bytes(T v) {
        std::vector<u8> b(sizeof v);
        std::memcpy(b.data(), &v, sizeof v);
        return b;
    }
    static const std::vector<std::vector<u8>>& Twords() {
        static const std::vector<std::vector<u8>> kValues = {
            Tword(0, 0),                                Tword(0, 0x8000),                          // +-0
            Tword(0x8000000000000000ull, 0x3FFF),       Tword(0x8000000000000000ull, 0xBFFF),      // +-1
            Tword(0xC000000000000000ull, 0x3FFF),       Tword(0xA000000000000000ull, 0x4000),      // 1.5, 2.5
            Tword(0xA000000000000000ull, 0xC000),       Tword(0x8000000000000000ull, 0x401E),      // -2.5, 2^31
            Tword(0x8000000000000000ull, 0x403E),       Tword(0xFFFFFFFFFFFFFFFFull, 0x403D),      // 2^63, <2^63
            Tword(0x0000000000000001ull, 0x0000),       Tword(0x4000000000000000ull, 0x8000),      // denormals
            Tword(0x8000000000000001ull, 0x0000),       Tword(0x1234567800000000ull, 0x4005),      // pseudo-denormal, unnormal
            Tword(0x8000000000000000ull, 0x7FFF),       Tword(0x8000000000000000ull, 0xFFFF),      // +-inf
            Tword(0xC000000000000000ull, 0xFFFF),       Tword(0xC0000000DEADBEEFull, 0x7FFF),      // indefinite, QNaN
            Tword(0x80000000DEADBEEFull, 0x7FFF),       Tword(0x8000000000000000ull, 0x0001),      // SNaN, smallest normal
            Tword(0xFFFFFFFFFFFFFFFFull, 0x7FFE),       Tword(0xC90FDAA22168C235ull, 0x4000),      // largest, pi
        };
        return kValues;
    }
    // Operands in memory: singles, doubles, integers, BCD and twords.
    static const std::vector<std::vector<u8>>& Memory() {
        static const std::vector<std::vector<u8>> kValues = [] {
            std::vector<std::vector<u8>> v = Twords();
            for (u32 f : {0x00000000u, 0x80000000u, 0x3F800000u, 0x00000001u, 0x7F800000u, 0xFF800000u, 0x7FC00001u,
                          0x7F800001u, 0x4F000000u, 0x3FC00000u, 0xC0200000u})
                v.push_back(Bytes(f));
            for (u64 d : {0x0000000000000000ull, 0x8000000000000000ull, 0x3FF0000000000000ull, 0x0000000000000001ull,
                          0x7FF0000000000000ull, 0x7FF8000000000123ull, 0x7FF0000000000123ull, 0x41E0000000000000ull,
                          0x43E0000000000000ull, 0xC004000000000000ull})
                v.push_back(Bytes(d));
            for (u16 w : {0x0000, 0x0001, 0x7FFF, 0x8000, 0xFFFF, 0x037F, 0x0360, 0x0C7F, 0x0000}) v.push_back(Bytes(w));
            v.push_back(Bytes<u64>(0x0000000012345678ull));
            v.push_back(Tword(0x0000001234567890ull, 0x0000));  // BCD
            v.push_back(Tword(0x9999999999999999ull, 0x8099));  // BCD, negative
            return v;
        }();
        return kValues;
    }
};

// The case's x87 state and operands from its drawn data: control words
// with the exceptions masked and not, every rounding and precision
// control, sticky flags, TOP anywhere, registers valid or empty.
void ShapeX87(Case& c, Generator& gen) {
    static const u16 kControls[] = {0x037F, 0x0360, 0x0000, 0x0F7F, 0x077F, 0x0B7F, 0x007F, 0x1F40, 0xFFFF, 0x027F};
    u8* img = c.fpuImage;
    std::memset(img, 0, kX87ImageBytes);
    const u16 control = kControls[gen.Below(sizeof kControls / sizeof kControls[0])];
    const u16 top = static_cast<u16>(gen.Below(8));
    const u16 status = static_cast<u16>(top << 11 | (gen.Chance(30) ? gen.Byte() & 0x7F : 0) |
                                        (gen.Chance(30) ? 0x4700 & (gen.Byte() << 8) : 0));
    u16 tags = 0;
    for (u32 i = 0; i < 8; ++i) {
        if (gen.Chance(25)) tags = static_cast<u16>(tags | 3u << (2 * i));
    }
    std::memcpy(img + kX87ImageControl, &control, 2);
    std::memcpy(img + kX87ImageStatus, &status, 2);
    std::memcpy(img + kX87ImageTag, &tags, 2);
    const auto& values = X87Values::Twords();
    for (u32 i = 0; i < 8; ++i) {
        std::vector<u8> v = values[gen.Below(static_cast<u32>(values.size()))];
        if (gen.Chance(20)) {
            for (u8& b : v) b = gen.Byte();
        }
        std::memcpy(img + kX87ImageRegisters + 10 * i, v.data(), 10);
    }
    c.fpu = true;
    // The data: the operand values one after another at drawn distances.
    const auto& memory = X87Values::Memory();
    for (u32 at = 0; at + 10 <= kDataBytes;) {
        const std::vector<u8>& v = memory[gen.Below(static_cast<u32>(memory.size()))];
        std::memcpy(c.data + at, v.data(), v.size());
        at += static_cast<u32>(v.size()) + (gen.Chance(20) ? gen.Below(3) : 0);
    }
}

// The instruction: a prefix (segment, 66, 67, F2, F3) and REX, LOCK now
// and then, the escape, the ModRM byte, a SIB byte and a small
// displacement.
void X87Instruction(Case& c, Generator& gen, u8 escape, u8 modrm) {
    static const u8 kPrefixes[] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF2, 0xF3};
    const u32 count = gen.Chance(50) ? 0 : 1;
    for (u32 k = 0; k < count; ++k) c.bytes.push_back(kPrefixes[gen.Below(sizeof kPrefixes)]);
    if (gen.Chance(2)) c.bytes.push_back(0xF0);
    if (c.mode == Mode::Long64 && gen.Chance(40)) c.bytes.push_back(static_cast<u8>(0x40 | gen.Below(16)));
    c.bytes.push_back(escape);
    c.bytes.push_back(modrm);
    // SIB: no index (4) or a small one; displacement bytes small.
    c.bytes.push_back(static_cast<u8>((gen.Below(4) << 6) | (gen.Chance(50) ? 0x20 : gen.Below(8) << 3) | gen.Below(8)));
    for (int k = 0; k < 8; ++k) c.bytes.push_back(k == 0 ? static_cast<u8>(gen.Byte() & 0x7F) : 0);
}

// One escape per test, so that the escapes run side by side.
class JitDiffX87 : public ::testing::TestWithParam<u32> {};

TEST_P(JitDiffX87, FormsLeaveTheInterpretersState) {
    // Every escape D8-DF with every ModRM byte (each register form, each
    // memory form through the addressing forms) in every mode, on a drawn
    // x87 state and drawn operands; a third of them followed by more x87
    // register forms in the same block. A few cases run on the older models
    // the gates and the undefined-encoding rule name, or without SSE3
    // (FISTTP). The registers point into the data. Every escape's cases are
    // drawn, in one sequence; this test runs those of its own.
    const u32 only = GetParam();
    engines::ScopedBlockStep step;
    Generator gen(engines::EnvNumber("ZAN_JIT_DIFF_X87_SEED", 0x783837));
    const u32 kModels[] = {0x1000, 0x2800, 0x5000};
    std::vector<Case> all;
    u64 drawn = 0;
    for (Mode m : kModes) {
        for (u32 escape = 0xD8; escape <= 0xDF; ++escape) {
            for (u32 modrm = 0; modrm < 256; ++modrm) {
                Case c{};
                c.mode = m;
                c.index = escape;
                X87Instruction(c, gen, static_cast<u8>(escape), static_cast<u8>(modrm));
                gen.State(c);
                for (int r = 0; r < 16; ++r) {
                    if (r == kRegRsp) continue;
                    c.gpr[r] = gen.Chance(80) ? kData + gen.Below(0x200) : gen.Below(4);
                    if (m != Mode::Long64 && r >= 8) c.gpr[r] = 0;
                }
                c.follower = gen.Chance(33) ? Follower::X87 : gen.Chance(30) ? Follower::Pushf : Follower::None;
                ShapeX87(c, gen);
                if (gen.Chance(6)) c.model = kModels[gen.Below(3)];
                c.noSse3 = gen.Chance(10);
                c.drawn = drawn++;
                if (escape == only && (g_only == ~0ull || g_only == c.drawn)) all.push_back(c);
            }
        }
    }
    Summary s;
    std::vector<u8> image = BaseImage();
    constexpr size_t kBatch = 256;
    for (size_t first = 0; first < all.size(); first += kBatch) {
        std::vector<Case> batch(all.begin() + static_cast<std::ptrdiff_t>(first),
                                all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), first + kBatch)));
        ASSERT_TRUE(RunBatch(batch, image, s, 0x783837, first)) << Rows(s);
    }
    EXPECT_EQ(s.mismatches, 0u) << Rows(s);
    std::printf("jit_diff x87 %02X: %" PRIu64 " cases, %" PRIu64 " mismatches\n", only, s.cases, s.mismatches);
}

INSTANTIATE_TEST_SUITE_P(Escapes, JitDiffX87, ::testing::Range(0xD8u, 0xE0u));

// ---- SIMD: the two-byte map 10-FE, 0F 38, 0F 3A and 3DNow!, on seeded
// vector and MMX registers, MXCSR and control registers

// Lane values: signed zeros, denormals, infinities, quiet and signalling
// NaNs with payloads, the indefinites, the conversion edges, the largest
// and smallest normals; integer lanes with 0x80000000 and 0x8000 words.
constexpr u32 kSimdSingles[] = {0x00000000, 0x80000000, 0x00000001, 0x807FFFFF, 0x7F800000, 0xFF800000,
                                0x7FC12345, 0xFFC00000, 0x7F812345, 0xFF800001, 0x3F800000, 0xBFC00000,
                                0x4F000000, 0xCF000000, 0x5F000000, 0x7F7FFFFF, 0x00800000, 0x3F000000};
constexpr u64 kSimdDoubles[] = {0x0000000000000000ull, 0x8000000000000000ull, 0x0000000000000001ull,
                                0x800FFFFFFFFFFFFFull, 0x7FF0000000000000ull, 0xFFF0000000000000ull,
                                0x7FF8000000000123ull, 0xFFF8000000000000ull, 0x7FF0000000000123ull,
                                0xFFF0000000000001ull, 0x3FF0000000000000ull, 0x41E0000000000000ull,
                                0xC1E0000000000000ull, 0x43E0000000000000ull, 0x7FEFFFFFFFFFFFFFull,
                                0x0010000000000000ull, 0x3FE0000000000000ull, 0x4004000000000000ull};
constexpr u32 kSimdIntegers[] = {0x80000000, 0x80008000, 0x00008000, 0x7FFFFFFF, 0xFFFFFFFF, 0x7FFF7FFF,
                                 0xFFFF8000, 0x00007FFF, 0x80808080, 0x7F7F7F7F, 0x00000000, 0x00000001};

// `bytes` (a multiple of 4) of one kind: singles, doubles, integer lanes
// or drawn bytes, a lane now and then drawn.
void SimdLanes(Generator& gen, u8* at, u32 bytes) {
    u32 kind = gen.Below(4);
    if (kind == 1 && bytes % 8 != 0) kind = 0;
    const u32 lane = kind == 1 ? 8 : 4;
    for (u32 k = 0; k < bytes; k += lane) {
        u64 v = gen.Word();
        if (kind != 3 && !gen.Chance(15)) {
            v = kind == 0   ? kSimdSingles[gen.Below(std::size(kSimdSingles))]
                : kind == 1 ? kSimdDoubles[gen.Below(std::size(kSimdDoubles))]
                            : kSimdIntegers[gen.Below(std::size(kSimdIntegers))];
        }
        std::memcpy(at + k, &v, lane);
    }
}

// The bytes of ModRM, SIB and displacement at `at`.
u32 ModrmBytes(const u8* at, bool a16) {
    const u32 mod = at[0] >> 6, rm = at[0] & 7;
    if (mod == 3) return 1;
    if (a16) return 1 + (mod == 1 ? 1 : (mod == 2 || (mod == 0 && rm == 6)) ? 2 : 0);
    u32 n = 1;
    u32 base = rm;
    if (rm == 4) {
        ++n;
        base = at[1] & 7;
    }
    if (mod == 1) n += 1;
    else if (mod == 2 || (mod == 0 && base == 5)) n += 4;
    return n;
}

// The second bytes of the SIMD rows of 10-FE, and the third bytes of 0F 38
// and 0F 3A and the 3DNow! suffixes the interpreter has an instruction for.
struct SimdBytes {
    std::vector<u8> twoByte, map38, map3A, suffixes;
    SimdBytes() {
        for (u32 k = 0x10; k <= 0xFE; ++k) {
            const bool simd = k <= 0x17 || (k >= 0x28 && k <= 0x2F) || (k >= 0x50 && k <= 0x7F) || k == 0xAE ||
                              k == 0xB8 || k == 0xBC || k == 0xBD || (k >= 0xC2 && k <= 0xC6) || k >= 0xD0;
            if (simd) twoByte.push_back(static_cast<u8>(k));
        }
        for (u32 k = 0; k < 256; ++k) {
            for (u8 prefixes : {u8{0}, kPrefix66, kPrefixF2, kPrefixF3}) {
                if (X86ThreeByteRowAt(kMap0F38 | k, prefixes) != nullptr) {
                    map38.push_back(static_cast<u8>(k));
                    break;
                }
            }
            for (u8 prefixes : {u8{0}, kPrefix66, kPrefixF2, kPrefixF3}) {
                if (X86ThreeByteRowAt(kMap0F3A | k, prefixes) != nullptr) {
                    map3A.push_back(static_cast<u8>(k));
                    break;
                }
            }
            if (x86simd::Amd3DNowOpOf(static_cast<u8>(k)).helper != nullptr) suffixes.push_back(static_cast<u8>(k));
        }
    }
    // Mostly one of `known`, else any byte.
    static u8 Pick(Generator& gen, const std::vector<u8>& known) {
        return gen.Chance(75) ? known[gen.Below(static_cast<u32>(known.size()))] : gen.Byte();
    }
};

// The prefixes: none, one or several of 66, F2 and F3 (one alone most of
// the time), with none, one or two of 67, LOCK and the segment overrides,
// in drawn order; REX in 64-bit code (before the escape, or now and then
// before the last legacy prefix, where it counts for nothing). Then 0F and
// a second byte of 10-FE (mostly one of the SIMD rows; RDTSC and RDMSR,
// which read the machine's clock, left out), 0F 38 or 0F 3A and a third
// byte (mostly one with an instruction), or 0F 0F; ModRM (a register form
// half the time), SIB, displacement (small ones more likely than large),
// and the byte after the operand drawn whole: the immediate, or 3DNow!'s
// suffix (mostly one with an instruction). True for 0F 0F.
bool SimdInstruction(Case& c, Generator& gen, const SimdBytes& known) {
    const bool longMode = c.mode == Mode::Long64;
    static const u8 kSegments[] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65};
    static const u8 kMandatory[] = {0x66, 0xF2, 0xF3};
    std::vector<u8> prefixes;
    const u32 mandatory = gen.Below(100);
    if (mandatory >= 35 && mandatory < 90) {
        prefixes.push_back(mandatory < 70 ? 0x66 : mandatory < 80 ? 0xF3 : 0xF2);
    } else if (mandatory >= 90) {
        for (u32 k = 2 + gen.Below(2); k > 0; --k) prefixes.push_back(kMandatory[gen.Below(3)]);
    }
    const u32 others = gen.Below(100);
    for (u32 k = others < 50 ? 0 : others < 85 ? 1 : 2; k > 0; --k) {
        const u32 kind = gen.Below(100);
        prefixes.push_back(kind < 10 ? 0xF0 : kind < 40 ? 0x67 : kSegments[gen.Below(6)]);
    }
    for (size_t k = prefixes.size(); k > 1; --k) std::swap(prefixes[k - 1], prefixes[gen.Below(static_cast<u32>(k))]);
    c.bytes.insert(c.bytes.end(), prefixes.begin(), prefixes.end());
    bool a16 = Legacy16(c.mode);
    if (std::find(prefixes.begin(), prefixes.end(), 0x67) != prefixes.end()) a16 = longMode ? false : !a16;
    if (longMode && gen.Chance(55)) {
        const u8 rex = static_cast<u8>(0x40 | gen.Below(16));
        if (!c.bytes.empty() && gen.Chance(15)) {
            c.bytes.insert(c.bytes.end() - 1, rex);
        } else {
            c.bytes.push_back(rex);
        }
    }
    c.bytes.push_back(0x0F);
    const u32 map = gen.Below(100);
    bool amd3DNow = false;
    if (map < 62) {
        u8 second;
        do {
            second = gen.Chance(80) ? known.twoByte[gen.Below(static_cast<u32>(known.twoByte.size()))]
                                    : static_cast<u8>(0x10 + gen.Below(0xEF));
        } while (second == 0x31 || second == 0x32);
        c.bytes.push_back(second);
    } else if (map < 94) {
        c.bytes.push_back(map < 80 ? 0x38 : 0x3A);
        c.bytes.push_back(SimdBytes::Pick(gen, map < 80 ? known.map38 : known.map3A));
    } else {
        c.bytes.push_back(0x0F);
        amd3DNow = true;
    }
    const size_t modrmAt = c.bytes.size();
    u8 modrm = gen.Byte();
    if (gen.Chance(50)) modrm |= 0xC0;
    c.bytes.push_back(modrm);
    const bool small = gen.Chance(70);
    c.bytes.push_back(gen.Byte());
    for (int k = 0; k < 8; ++k) {
        c.bytes.push_back(small ? (gen.Chance(70) ? 0 : static_cast<u8>(gen.Byte() & 0x1F)) : gen.Byte());
    }
    u8& after = c.bytes[modrmAt + ModrmBytes(&c.bytes[modrmAt], a16)];
    after = amd3DNow ? SimdBytes::Pick(gen, known.suffixes) : gen.Byte();
    return amd3DNow;
}

// The SIMD state of a case: the registers point into the data (anywhere,
// often 16-byte aligned; at a page's last bytes; just below a page, so that
// the operand crosses into it), hold small indices or keep their drawn
// values; in 32-bit paged code the data page now and then not present or
// read-only; the data, XMM0-15 (bytes 16-63 drawn
// as canaries) and the MMX registers (with their sign/exponent words) get
// special lanes; the x87 control, status, TOP and tag words; MXCSR with
// every rounding control, FTZ and DAZ, some exceptions unmasked and sticky
// flags; CR4.OSFXSR mostly set, OSXMMEXCPT half the time, CR0.EM and TS
// in a few; 0F 0F mostly, the rest now and then, on an AMD model; SIMD
// register forms in the same block after a third of them.
void ShapeSimd(Case& c, Generator& gen, bool amd3DNow) {
    const bool longMode = c.mode == Mode::Long64;
    for (int r = 0; r < 16; ++r) {
        if (r == kRegRsp) continue;
        if (!longMode && r >= 8) {
            c.gpr[r] = 0;
            continue;
        }
        const u32 kind = gen.Below(100);
        if (kind < 35) {
            c.gpr[r] = kData + (gen.Chance(40) ? gen.Below(kDataBytes) & ~15u : gen.Below(kDataBytes));
        } else if (kind < 47) {
            c.gpr[r] = kData + kDataBytes - 1 - gen.Below(24);
        } else if (kind < 59) {
            c.gpr[r] = kData - 1 - gen.Below(24);
        } else if (kind < 82) {
            c.gpr[r] = gen.Below(16);
        }
    }
    if (c.mode == Mode::Paged32 && gen.Chance(20)) (gen.Chance(50) ? c.notPresent : c.readOnly) = kData;
    for (u32 at = 0; at + 16 <= kDataBytes;) {
        const u32 size = 4u << gen.Below(3);
        SimdLanes(gen, c.data + at, size);
        at += size + (gen.Chance(25) ? gen.Below(4) : 0);
    }
    c.simd = true;
    for (u32 k = 0; k < sizeof c.vectors; k += 8) {
        const u64 v = gen.Word();
        std::memcpy(c.vectors + k, &v, 8);
    }
    for (u32 r = 0; r < kVectorRegisterCount; ++r) SimdLanes(gen, c.vectors + r * kVectorRegisterBytes, 16);
    static const u16 kControls[] = {0x037F, 0x037F, 0x037F, 0x027F, 0x0F7F, 0x0360};
    u8* img = c.fpuImage;
    std::memset(img, 0, kX87ImageBytes);
    const u16 control = kControls[gen.Below(std::size(kControls))];
    const u16 status = static_cast<u16>(gen.Below(8) << 11 | (gen.Chance(20) ? gen.Byte() & 0x3F : 0));
    const u16 tags = gen.Chance(40) ? 0xFFFF : gen.Chance(40) ? 0 : static_cast<u16>(gen.Word());
    std::memcpy(img + kX87ImageControl, &control, 2);
    std::memcpy(img + kX87ImageStatus, &status, 2);
    std::memcpy(img + kX87ImageTag, &tags, 2);
    for (u32 i = 0; i < 8; ++i) {
        u8* slot = img + kX87ImageRegisters + 10 * i;
        SimdLanes(gen, slot, 8);
        const u16 exponent = gen.Chance(60) ? 0xFFFF : static_cast<u16>(gen.Word());
        std::memcpy(slot + 8, &exponent, 2);
    }
    c.fpu = true;
    u32 mxcsr = gen.Chance(80) ? 0x1F80 : (gen.Byte() & 0x3Fu) << 7;
    mxcsr |= gen.Below(4) << 13;
    if (gen.Chance(25)) mxcsr |= 0x8000;
    if (gen.Chance(25)) mxcsr |= 0x40;
    if (gen.Chance(30)) mxcsr |= gen.Byte() & 0x3Fu;
    c.mxcsr = mxcsr;
    c.osfxsr = gen.Chance(93);
    c.osxmmexcpt = gen.Chance(50);
    c.em = gen.Chance(4);
    c.ts = gen.Chance(4);
    c.amd = gen.Chance(amd3DNow ? 85 : 10);
    c.amdExt = gen.Chance(80);
    if (gen.Chance(30)) c.follower = Follower::Simd;
}

class JitDiffSimd : public JitDiffShards {};
constexpr int kSimdShards = 12;

TEST_P(JitDiffSimd, OpcodesLeaveTheInterpretersState) {
    // Every second byte of 10-FE (the ones the translator declines
    // included), 0F 38 and 0F 3A with every third byte, and 3DNow!, in
    // every mode, with prefix mixes, register and memory forms, misaligned
    // operands and operands at page ends, on drawn SIMD state (ShapeSimd).
    // Each vector enters the handler at its own HLT, so that the stop names
    // the fault. After every run the host's MXCSR and x87 unit must be as
    // the test's code left them.
    engines::ScopedBlockStep step;
    const u64 seed = ShardSeed(Seed()) ^ 0x73696D64ull;
    const u64 count = ShardCases(kSimdShards, CaseCount("ZAN_JIT_DIFF_SIMD_CASES", 8000));
    const SimdBytes known;
    ASSERT_FALSE(known.map38.empty() || known.map3A.empty() || known.suffixes.empty());
    Generator gen(seed);
    Summary s;
    u64 through = 0;  // instructions that fell through (the others raised a fault)
    std::vector<u8> image = BaseImage(true);
    constexpr size_t kBatch = 64;
    for (u64 done = 0; done < count;) {
        std::vector<Case> batch;
        for (; batch.size() < kBatch && done < count; ++done) {
            Case c{};
            c.mode = kModes[done % std::size(kModes)];
            c.index = 0x0F;
            const bool amd3DNow = SimdInstruction(c, gen, known);
            gen.State(c);
            ShapeSimd(c, gen, amd3DNow);
            c.drawn = done;
            if (g_only == ~0ull || g_only == done) batch.push_back(std::move(c));
        }
        if (batch.empty()) continue;
        ASSERT_TRUE(RunBatch(batch, image, s, seed, 0)) << Rows(s);
        for (const Case& c : batch) through += c.length != 0;
    }
    EXPECT_EQ(s.mismatches, 0u) << Rows(s);
    EXPECT_EQ(std::count(s.stops.begin(), s.stops.end(), ~0ull), 0) << "entry states refused";
    // The faults by vector: the handler's HLT the reference stopped at.
    u64 faults[32] = {};
    for (u64 rip : s.stops) {
        if (rip >= kHandler && rip < kHandler + 32) ++faults[rip - kHandler];
    }
    std::printf("jit_diff SIMD: seed %" PRIu64 ", %" PRIu64 " cases, %" PRIu64 " mismatches; %" PRIu64
                " fell through, #UD %" PRIu64 ", #NM %" PRIu64 ", #GP %" PRIu64 ", #SS %" PRIu64 ", #PF %" PRIu64
                ", #MF %" PRIu64 ", #XM %" PRIu64 "\n",
                seed, s.cases, s.mismatches, through, faults[6], faults[7], faults[13], faults[12], faults[14],
                faults[16], faults[19]);
}
ZAN_SEED_SHARDS(JitDiffSimd, kSimdShards);

TEST(JitDiff, AWrongTemplateGivesMismatchRows) {
    // The fixture's INC and DEC leave AF as it was: drawn values with a
    // carry out of bit 3 (or a borrow into it) show it.
    engines::ScopedBlockStep step(&engines::WrongFixtureStep);
    const Summary wrong = RunDiff(Seed(), 4000, {Mode::Real, Mode::Protected32}, &IncDec);
    ASSERT_GT(wrong.cases, 0u);
    EXPECT_GT(wrong.mismatches, 0u);
    ASSERT_FALSE(wrong.rows.empty());
    EXPECT_NE(wrong.rows[0].find("rflags: interpreted"), std::string::npos) << wrong.rows[0];
    EXPECT_NE(wrong.rows[0].find("seed "), std::string::npos) << wrong.rows[0];
    std::printf("%s", wrong.rows[0].c_str());
    std::printf("\n");
    // The right template over the same cases.
    engines::ScopedBlockStep right(&engines::FixtureStep);
    const Summary same = RunDiff(Seed(), 4000, {Mode::Real, Mode::Protected32}, &IncDec);
    EXPECT_EQ(same.mismatches, 0u) << Rows(same);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::vector<char*> args;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--divide=", 9) == 0) {
            g_divide = std::max<u64>(1, std::strtoull(argv[i] + 9, nullptr, 0));
        } else {
            args.push_back(argv[i]);
        }
    }
    if (args.size() > 0) g_argSeed = std::strtoull(args[0], nullptr, 0);
    if (args.size() > 1) g_argCases = std::strtoull(args[1], nullptr, 0);
    g_only = engines::EnvNumber("ZAN_JIT_DIFF_ONLY", ~0ull);
    return RUN_ALL_TESTS();
}
