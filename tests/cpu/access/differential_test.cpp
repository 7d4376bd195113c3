// The differential harness: every accessor slot, through the set the mode
// installs, against the same access with the generic forms forced (no
// records, no caches: a pure walk-and-map oracle). Each case starts from
// one snapshot, calls through the slot twice (the selector, then what it
// installed) and records value, fault, error code, CR2, RAM, device calls,
// code-write reports, video buffer and marks, stack pointer and the slot's
// occupant; the two runs must agree. In 64-bit code the same machine runs
// the linear paths (reads, writes, RMW pairs, stack, pops and pushes, near
// RET, fetch, STOS blocks, copies) with their linear-page, stack and
// code-page caches against the same paths forced generic, the CPL dropping
// to 3 halfway. Later forms join these tables.
#include <gtest/gtest.h>

#include <functional>

#include "access_fixture.h"
#include "cpu/access/forms.h"
#include "cpu/system/installers.h"

namespace {

std::vector<u32> g_codeWrites;
void RecordCodeWrite(CodePageRecord*, u32 physical, bool first, bool slowPath) {
    g_codeWrites.push_back(physical | (first ? 1u << 30 : 0) | (slowPath ? 1u << 31 : 0));
}

struct Outcome {
    bool ok = false;
    i32 vector = -1;
    u32 code = 0;
    u64 cr2 = 0;
    std::vector<u8> value;
    u64 rsp = 0, rip = 0;
    i32 codePos = 0;
    X86Form occupant = X86Form::Count;
    bool operator==(const Outcome&) const = default;
};

struct Result {
    std::vector<Outcome> calls;
    std::vector<LoggingDevice::Call> deviceCalls;
    std::vector<u32> codeWrites;
    std::vector<u8> video, dirty;
    bool operator==(const Result&) const = default;
};

enum class Mode { Real, Protected, Legacy, Pae, V86 };

struct Slot {
    const char* name;
    X86AccessorFn X86SegmentRegister::*slot;
    // The RMW write half that follows the read half, or null.
    X86AccessorFn X86SegmentRegister::*writeHalf;
    u32 width;
    bool stackOnly;
};

using S = X86SegmentRegister;
const Slot kSlots[] = {
    {"read byte", &S::ReadByte, nullptr, 1, false},
    {"read word", &S::ReadWord, nullptr, 2, false},
    {"read dword", &S::ReadDword, nullptr, 4, false},
    {"read qword", &S::ReadQword, nullptr, 8, false},
    {"write byte", &S::WriteByte, nullptr, 1, false},
    {"write word", &S::WriteWord, nullptr, 2, false},
    {"write dword", &S::WriteDword, nullptr, 4, false},
    {"write qword", &S::WriteQword, nullptr, 8, false},
    {"rmw byte", &S::RmwReadByte, &S::RmwWriteByte, 1, false},
    {"rmw word", &S::RmwReadWord, &S::RmwWriteWord, 2, false},
    {"rmw dword", &S::RmwReadDword, &S::RmwWriteDword, 4, false},
    {"pop dword", &S::PopDword, nullptr, 4, true},
    {"push dword", &S::PushDword, nullptr, 4, true},
};

// A 64-bit linear route: data holds the value to store, and receives
// what was read.
struct LinearRoute {
    const char* name;
    u32 width;
    bool (*run)(u64 address, u8* data);
};

template <typename T, bool (*Read)(u64, T*)>
bool LinearRead(u64 a, u8* data) {
    T v;
    if (!Read(a, &v)) return false;
    std::memcpy(data, &v, sizeof(T));
    return true;
}
template <typename T, bool (*Write)(u64, T)>
bool LinearWrite(u64 a, u8* data) {
    T v;
    std::memcpy(&v, data, sizeof(T));
    return Write(a, v);
}
// The read half, then the complement through the write half.
template <typename T, bool (*Read)(u64, T*), bool (*Write)(u64, T)>
bool LinearRmw(u64 a, u8* data) {
    T v;
    if (!Read(a, &v)) return false;
    std::memcpy(data, &v, sizeof(T));
    return Write(a, static_cast<T>(~v));
}
// POP and PUSH at RSP = a (PUSH below a + 8) on X86Operand.value.
template <bool (*Step)()>
bool StackStep(u64, u8* data) {
    std::memcpy(X86Operand.value, data, 8);
    if (!Step()) return false;
    std::memcpy(data, X86Operand.value, 8);
    return true;
}
template <bool (*Push)()>
bool PushAbove(u64 a, u8* data) {
    X86Gpr[kRegRsp] = a + 8;
    return StackStep<Push>(a, data);
}
template <typename T, bool (*Fetch)(T&)>
bool FetchAt(u64 a, u8* data) {
    X86Rip = a;
    T v;
    if (!Fetch(v)) return false;
    std::memcpy(data, &v, sizeof(T));
    return true;
}

const LinearRoute kLinearRoutes[] = {
    {"read byte", 1, LinearRead<u8, MemReadByte64>},
    {"read word", 2, LinearRead<u16, MemReadWord64>},
    {"read dword", 4, LinearRead<u32, MemReadDword64>},
    {"read qword", 8, LinearRead<u64, MemReadQword64>},
    {"read fword", 6, [](u64 a, u8* d) { return MemReadFword64(a, d); }},
    {"read tword", 10, [](u64 a, u8* d) { return MemReadTword64(a, d); }},
    {"read oword", 16, [](u64 a, u8* d) { return MemReadOword64(a, d); }},
    {"write byte", 1, LinearWrite<u8, MemWriteByte64>},
    {"write word", 2, LinearWrite<u16, MemWriteWord64>},
    {"write dword", 4, LinearWrite<u32, MemWriteDword64>},
    {"write qword", 8, LinearWrite<u64, MemWriteQword64>},
    {"write tword", 10, [](u64 a, u8* d) { return MemWriteTword64(a, d); }},
    {"write oword", 16, [](u64 a, u8* d) { return MemWriteOword64(a, d); }},
    {"write yword", 32, [](u64 a, u8* d) { return MemWriteYword64(a, d); }},
    {"rmw byte", 1, LinearRmw<u8, MemRmwReadByte64, MemRmwWriteByte64>},
    {"rmw word", 2, LinearRmw<u16, MemRmwReadWord64, MemRmwWriteWord64>},
    {"rmw dword", 4, LinearRmw<u32, MemRmwReadDword64, MemRmwWriteDword64>},
    {"rmw qword", 8, LinearRmw<u64, MemRmwReadQword64, MemRmwWriteQword64>},
    {"stack read word", 2, LinearRead<u16, MemReadStackWord64>},
    {"stack read dword", 4, LinearRead<u32, MemReadStackDword64>},
    {"stack read qword", 8, LinearRead<u64, MemReadStackQword64>},
    {"stack write word", 2, LinearWrite<u16, MemWriteStackWord64>},
    {"stack write dword", 4, LinearWrite<u32, MemWriteStackDword64>},
    {"stack write qword", 8, LinearWrite<u64, MemWriteStackQword64>},
    {"pop word", 2, StackStep<MemPopWord>},
    {"pop qword", 8, StackStep<MemPopQword>},
    {"push word", 8, PushAbove<MemPushWord>},
    {"push qword", 8, PushAbove<MemPushQword>},
    {"near RET 8", 0,
     [](u64, u8*) {
         const u8 count[2] = {8, 0};
         std::memcpy(X86ImmediateBuffer, count, 2);
         return X86RetNearDword64();
     }},
    {"fetch byte", 1, FetchAt<u8, PageFetchCodeByte>},
    {"fetch word", 2, FetchAt<u16, PageFetchCodeWord>},
    {"fetch dword", 4, FetchAt<u32, PageFetchCodeDword>},
    {"fetch qword", 8, FetchAt<u64, PageFetchCodeQword>},
    {"STOS dword block", 4,
     [](u64 a, u8* d) {
         u32 v;
         std::memcpy(&v, d, 4);
         const i32 stored = MemStosDwordBlock64(a, ~0ull, v, 3);
         std::memcpy(d, &stored, 4);
         return stored == 3;
     }},
    {"copy qword", 0, [](u64 a, u8*) { return MemCopyQword64(a, a ^ 0x1000); }},
};

struct Shape {
    const char* name;
    u64 base;
    u32 lower, upper, attributes;
};

class DifferentialTest : public AccessFixture {
protected:
    // The special pages, inside the 64 KB segment at 0xB0000.
    static constexpr u32 kDevicePage = 0xB0000, kRomPage = 0xB0400, kCodePage = 0xB0800, kVideoPage = 0xB0C00;
    static constexpr u32 kSnapshotBytes = 0x400000;

    void Machine(u64 ramBytes) {
        Build(ramBytes);
        SetTableArea(0xE0000, 0x100000);
        device_ = {};
        device_.accept = 1 << 1 | 1 << 4;  // bytes and dwords
        MapDevice(device_, kDevicePage >> 10, 1);
        ASSERT_TRUE(map_->SetPageAccess(1, kRomPage >> 10, 1));
        ASSERT_TRUE(map_->SetPageAccess(1, kVideoPage >> 10, 1));
        codeTable_.assign(0x400, nullptr);
        codeTable_[kCodePage >> 10] = &codeRecord_;
        X86MemoryMapView.pageTable[kCodePage >> 10].flags |= emu::kPageHoldsCode;
        JitPageTable = codeTable_.data();
        JitPageTableSlots = static_cast<u32>(codeTable_.size());
        JitCodeWriteHook = RecordCodeWrite;
        video_.assign(0x400, 0);
        dirty_.assign(2, 0);
        cpu_->SetVideoWindow(kVideoPage, kVideoPage + 0x3FF);
        cpu_->SetVideoBuffers(video_.data(), video_.size(), dirty_.data(), dirty_.size(), &changed_);
        const u64 size = std::min<u64>(ramBytes, kSnapshotBytes);
        Pattern(0, static_cast<u32>(std::min<u64>(size, 0xE0000)));
        snapshot_.assign(Ram(), Ram() + size);
    }

    void Enter(Mode m) {
        EnablePaging(m == Mode::Legacy || m == Mode::V86 ? Paging::Legacy : m == Mode::Pae ? Paging::Pae : Paging::Off);
        if (X86PagingOn) {
            for (u64 a = 0x200000; a < 0x220000; a += 0x1000) Map(a, a);
            for (u64 a = 0x300000; a < 0x310000; a += 0x1000) Map(a, a);
            Map(0xB1000, 0, 0);  // the page after the special pages is absent
            Map(0xFFFFF000, 0x5000);
        }
        X86CpuMode = m == Mode::Real ? 0 : m == Mode::V86 ? 2 : 1;
        X86Cpl = m == Mode::V86 ? 3 : 0;
        FlushAll();
        snapshot_.assign(Ram(), Ram() + snapshot_.size());
    }

    void Install(X86SegmentRegister& s) {
        switch (X86CpuMode) {
            case 0: X86InstallRealAccessors(s); break;
            case 2: X86InstallV86Accessors(s, X86PagingOn); break;
            default: X86InstallProtAccessors(s, X86PagingOn); break;
        }
    }

    // What the shapes reach; a run that stores elsewhere shows in the
    // comparison of the whole snapshot area.
    void Restore() {
        for (auto [from, to] : {std::pair<u32, u32>{0, 0x120000}, {0x200000, 0x220000}, {0x300000, 0x310000}}) {
            if (to > snapshot_.size()) to = static_cast<u32>(snapshot_.size());
            if (from < to) std::memcpy(Ram() + from, snapshot_.data() + from, to - from);
        }
    }

    // The start of a run: the snapshot back, the logs empty, the generic
    // forms forced or not, nothing cached.
    void Begin(bool forced) {
        Restore();
        device_.calls.clear();
        device_.bytes.clear();
        g_codeWrites.clear();
        std::fill(video_.begin(), video_.end(), 0);
        std::fill(dirty_.begin(), dirty_.end(), 0);
        X86ForceGenericAccessors = forced;
        FlushAll();
    }
    static Outcome Record(bool ok, const u8* value, u32 width) {
        Outcome o;
        o.ok = ok;
        o.vector = TopVector();
        o.code = TopCode();
        o.cr2 = X86Cr2;
        o.value.assign(value, value + width);
        o.rsp = X86Gpr[kRegRsp];
        o.rip = X86Rip;
        o.codePos = JitCodePos;
        return o;
    }
    void Finish(Result& run) {
        run.deviceCalls = device_.calls;
        run.codeWrites = g_codeWrites;
        run.video = video_;
        run.dirty = dirty_;
        X86ForceGenericAccessors = 0;
    }
    // One case run with the caches and records, then forced generic.
    template <typename Run>
    void Differ(Run run) {
        const Result a = run(false);
        ramA_.assign(Ram(), Ram() + snapshot_.size());
        const Result b = run(true);
        EXPECT_EQ(a.calls, b.calls);
        EXPECT_EQ(std::memcmp(Ram(), ramA_.data(), ramA_.size()), 0);
        EXPECT_EQ(a.deviceCalls, b.deviceCalls);
        EXPECT_EQ(a.codeWrites, b.codeWrites);
        EXPECT_EQ(a.video, b.video);
        EXPECT_EQ(a.dirty, b.dirty);
        ++cases_;
    }

    Result Once(const Slot& slot, const Shape& shape, u32 offset, bool forced) {
        Begin(forced);
        X86SegmentRegister& s = slot.stackOnly ? X86SegSs : X86SegDs;
        Seg(s, shape.base, shape.lower, shape.upper, shape.attributes);
        Install(s);
        Result run;
        // The selector, the form it installed, then the top and the bottom
        // of the same 1 KB page: a record or cache filled by the first
        // accesses must not serve offsets its page does not cover.
        const u32 page = offset & ~0x3FFu;
        const u32 offsets[] = {offset, offset, page + 0x3F8, page};
        for (int call = 0; call < 4; ++call) {
            ClearFaults();
            X86Cr2 = 0;
            X86Gpr[kRegRsp] = offsets[call] + (slot.slot == &S::PushDword ? 4 : 0);
            X86Operand.segment = &s;
            X86Operand.offset = offsets[call];
            for (u32 k = 0; k < 16; ++k) X86Operand.value[k] = static_cast<u8>(0x90 + 16 * call + k);
            bool ok = (s.*slot.slot)();
            if (ok && slot.writeHalf) {
                X86Operand.value[0] ^= 0xFF;
                ok = (s.*slot.writeHalf)();
            }
            Outcome o = Record(ok, X86Operand.value, slot.width);
            o.occupant = X86FindForm(s.*slot.slot);
            run.calls.push_back(o);
        }
        Finish(run);
        return run;
    }

    void Sweep(const std::vector<Shape>& shapes, std::initializer_list<Mode> modes) {
        for (Mode m : modes) {
            Enter(m);
            for (const Slot& slot : kSlots) {
                for (const Shape& shape : shapes) {
                    std::vector<u32> offsets = {shape.lower, shape.upper - (slot.width - 1),
                                                shape.upper - (slot.width - 1) + 1, 0x3FE, 0x7FF, 0xBFD,
                                                0xFFE, 0x1000};
                    if (shape.lower > 0) offsets.push_back(shape.lower - 1);
                    for (u32 offset : offsets) {
                        SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(m) << ", " << slot.name << ", "
                                                        << shape.name << ", offset 0x" << std::hex << offset);
                        Differ([&](bool forced) { return Once(slot, shape, offset, forced); });
                    }
                }
            }
        }
    }

    // ---- 64-bit code. Far linear pages: +0 -> 0x200000, +0x1000 ->
    // 0x300000 (not adjacent), +0x2000 supervisor, +0x3000 read-only, +0x4000
    // above 4 GB, +0x5000 -> the special pages; the top page -> 0x204000.
    static constexpr u64 kFar = 0x0000123400000000ull;

    void EnterCode64() {
        EnterLongMode(1);
        for (u64 a = 0x200000; a < 0x220000; a += 0x1000) Map(a, a);
        for (u64 a = 0x300000; a < 0x310000; a += 0x1000) Map(a, a);
        Map(0xB1000, 0, 0);
        Map(kFar, 0x200000);
        Map(kFar + 0x1000, 0x300000);
        Map(kFar + 0x2000, 0x202000, kPresent | kWritable);
        Map(kFar + 0x3000, 0x203000, kPresent | kUser);
        Map(kFar + 0x4000, 0x100000000ull);
        Map(kFar + 0x5000, 0xB0000);
        Map(0xFFFFFFFFFFFFF000ull, 0x204000);
        X86RipMask = ~0ull;
        Seg(X86SegCs, 0, 0, 0xFFFFFFFF, kCodeRx | kSegLong);
        Seg(X86SegSs, 0, 0, 0xFFFFFFFF, kDataRw);
        FlushAll();
        snapshot_.assign(Ram(), Ram() + snapshot_.size());
    }

    // Calls at CPL 0 (twice at address, then the top and the bottom of its
    // 1 KB page), then twice at address at CPL 3.
    Result LinearOnce(const LinearRoute& route, u64 address, bool forced) {
        Begin(forced);
        const u64 page = address & ~0x3FFull;
        const std::pair<u64, u8> calls[] = {{address, 0}, {address, 0}, {page + 0x3F8, 0},
                                            {page, 0},    {address, 3}, {address, 3}};
        Result run;
        int call = 0;
        for (auto [at, cpl] : calls) {
            if (X86Cpl != cpl) X86SetCpl(cpl);
            ClearFaults();
            X86Cr2 = 0;
            X86Rip = 0x1000;
            JitCodePos = 0;
            X86Gpr[kRegRsp] = at;
            u8 data[32];
            for (u32 k = 0; k < sizeof(data); ++k) data[k] = static_cast<u8>(0x90 + 16 * call + k);
            ++call;
            const bool ok = route.run(at, data);
            run.calls.push_back(Record(ok, data, route.width));
        }
        X86SetCpl(0);
        Finish(run);
        return run;
    }

    void SweepLinear() {
        EnterCode64();
        const u64 addresses[] = {
            0x200010, 0x2003FE, 0x2007FD, 0x200FFC, 0x200FFF, 0x3003F9, 0x30FFFE,
            // device, device to ROM, ROM, ROM to code, code, code to video,
            // video, video to the absent page
            0xB0010, 0xB03FE, 0xB0410, 0xB07FE, 0xB0810, 0xB0BFE, 0xB0C10, 0xB0FFE,
            kFar + 0xFFD, kFar + 0x2100, kFar + 0x3100, kFar + 0x4010, kFar + 0x53FE, kFar + 0x5810,
            0xFFFFFFFFFFFFFC10ull, 0xFFFFFFFFFFFFFFFEull};
        for (const LinearRoute& route : kLinearRoutes) {
            for (u64 address : addresses) {
                SCOPED_TRACE(testing::Message() << route.name << " at 0x" << std::hex << address);
                Differ([&](bool forced) { return LinearOnce(route, address, forced); });
            }
        }
    }

    LoggingDevice device_;
    std::vector<CodePageRecord*> codeTable_;
    CodePageRecord codeRecord_{};
    std::vector<u8> video_, dirty_, snapshot_, ramA_;
    u8 changed_ = 0;
    u32 cases_ = 0;
};

const std::vector<Shape> kShapes = {
    {"flat", 0, 0, 0xFFFFFFFF, kSegPresent | kSegData | kSegReadable | kSegWritable},
    {"64 KB at 0x1000", 0x1000, 0, 0xFFFF, kSegPresent | kSegData | kSegReadable | kSegWritable},
    {"64 KB at 0x90000", 0x90000, 0, 0xFFFF, kSegPresent | kSegData | kSegReadable | kSegWritable},
    {"64 KB at 0x9FF10", 0x9FF10, 0, 0xFFFF, kSegPresent | kSegData | kSegReadable | kSegWritable},
    {"64 KB at 0xA0000", 0xA0000, 0, 0xFFFF, kSegPresent | kSegData | kSegReadable | kSegWritable},
    {"special pages at 0xB0000", 0xB0000, 0, 0xFFFF, kSegPresent | kSegData | kSegReadable | kSegWritable},
    {"64 KB at 0x200000", 0x200000, 0, 0xFFFF, kSegPresent | kSegData | kSegReadable | kSegWritable},
    {"expand-down at 0x300000", 0x300000, 0x1000, 0xFFFF, kSegPresent | kSegData | kSegReadable | kSegWritable},
    {"expand-down from 0x1210", 0x300000, 0x1210, 0xFFFF, kSegPresent | kSegData | kSegReadable | kSegWritable},
    {"limit 0x1FF0", 0x1000, 0, 0x1FF0, kSegPresent | kSegData | kSegReadable | kSegWritable},
    {"read-only", 0x1000, 0, 0xFFFF, kSegPresent | kSegData | kSegReadable},
    {"unusable", 0, 0xFFFFFFFF, 0, 0},
    {"based at 0xFFFFFC00", 0xFFFFFC00, 0, 0xFFFF, kSegPresent | kSegData | kSegReadable | kSegWritable},
};

TEST_F(DifferentialTest, GenericFormsAgreeWithTheOracle2Mb) {
    Machine(2 << 20);
    Sweep(kShapes, {Mode::Real, Mode::Protected, Mode::Legacy, Mode::Pae, Mode::V86});
    EXPECT_GT(cases_, 3000u);
}

TEST_F(DifferentialTest, GenericFormsAgreeWithTheOracle1Mb) {
    Machine(1 << 20);
    Sweep(kShapes, {Mode::Real, Mode::Legacy});
}

TEST_F(DifferentialTest, GenericFormsAgreeWithTheOracleLargeRam) {
    for (u64 mb : {64ull, 128ull}) {
        SCOPED_TRACE(mb);
        Machine(mb << 20);
        Sweep({kShapes[0], kShapes[5], kShapes[6]}, {Mode::Protected, Mode::Pae});
    }
}

TEST_F(DifferentialTest, LinearPathsAgreeWithTheOracle) {
    for (u64 mb : {2ull, 64ull}) {
        SCOPED_TRACE(mb);
        Machine(mb << 20);
        SweepLinear();
    }
}

}  // namespace
