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

#include <algorithm>
#include <cstring>
#include <functional>

#include "access_fixture.h"
#include "cpu/access/forms.h"
#include "cpu/access/read_forms.h"
#include "cpu/access/rmw_forms.h"
#include "cpu/access/write_forms.h"
#include "cpu/system/installers.h"
#include "cpu/system/system.h"

namespace {

std::vector<u32> g_codeWrites;
void RecordCodeWrite(CodePageRecord*, u64 physical, bool first, bool slowPath) {
    g_codeWrites.push_back(static_cast<u32>(physical) | (first ? 1u << 30 : 0) | (slowPath ? 1u << 31 : 0));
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
    // The RMW write slot after a read half and write half.
    X86Form writeHalf = X86Form::Count;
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
         X86HandlerImmediate = 8;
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

// ---- the read slots whose selectors choose specialised forms

// The slots of the read selectors.
bool ChoosingReadSlot(const Slot& slot) {
    return slot.slot == &S::ReadByte || slot.slot == &S::ReadWord || slot.slot == &S::ReadDword ||
           slot.slot == &S::ReadQword;
}

// What may hold such a slot after a call: with the generic forms forced,
// the slot's generic form; otherwise the selector (X86Form::Count), the
// generic form or a form of the slot's kind built for the segment (DS
// forms only in DS, SS forms only in SS) and the paging mode (paged forms
// only under legacy paging). The forms named by state and offset are the
// rows of ReadSelectorsInstallTheNamedForms; this check holds everywhere.
// Returns a value equal for both runs, for the comparison of the rest.
X86Form CheckReadOccupant(const Slot& slot, const X86SegmentRegister& s, X86Form occupant, bool forced) {
    const X86FormSlot kind = slot.width == 1   ? X86FormSlot::ReadByte
                             : slot.width == 2 ? X86FormSlot::ReadWord
                             : slot.width == 4 ? X86FormSlot::ReadDword
                                               : X86FormSlot::ReadQword;
    if (occupant != X86Form::Count) {
        const X86FormInfo& info = X86GetFormInfo(occupant);
        EXPECT_EQ(info.slot, kind) << info.name;
        EXPECT_TRUE(!forced || info.shape == X86FormShape::Checked) << info.name;
        EXPECT_TRUE(info.segment != X86FormSegment::Ds || &s == &X86SegDs) << info.name;
        EXPECT_TRUE(info.segment != X86FormSegment::Ss || &s == &X86SegSs) << info.name;
        EXPECT_TRUE(info.paging != X86FormPaging::On || (X86PagingOn && !X86PaePaging)) << info.name;
        EXPECT_TRUE(info.paging != X86FormPaging::Off || !X86PagingOn) << info.name;
    } else {
        EXPECT_FALSE(forced);
    }
    return X86Form::Count;
}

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
    // One case run with the caches and records, then forced generic. A
    // specialised write form in the slot is checked against the case; all
    // else must agree.
    template <typename Run>
    void Differ(Run run) {
        Result a = run(false);
        ramA_.assign(Ram(), Ram() + snapshot_.size());
        const Result b = run(true);
        // A write selector whose first writes fault stays in the slot.
        bool faulted = true;
        for (size_t i = 0; i < a.calls.size() && i < b.calls.size(); ++i) {
            faulted = faulted && !a.calls[i].ok;
            const X86Form form = a.calls[i].occupant;
            if (form == b.calls[i].occupant) continue;
            if (form == X86Form::Count && faulted && IsWriteForm(b.calls[i].occupant)) {
                a.calls[i].occupant = b.calls[i].occupant;
            } else if (IsWriteForm(form)) {
                CheckWriteOccupant(form, b.calls[i].occupant);
                a.calls[i].occupant = b.calls[i].occupant;
            } else if (IsRmwForm(form)) {
                // A pair of the RMW page cache holds both slots of the generic
                // pair, filled together.
                const X86Form write = static_cast<X86Form>(static_cast<u32>(form) + 3);
                EXPECT_EQ(X86GetFormInfo(form).slot, X86GetFormInfo(b.calls[i].occupant).slot)
                    << X86GetFormInfo(form).name;
                EXPECT_EQ(a.calls[i].writeHalf, write) << X86GetFormInfo(form).name;
                EXPECT_FALSE(X86PaePaging || X86LongSubMode > 0) << X86GetFormInfo(form).name;
                a.calls[i].occupant = b.calls[i].occupant;
                a.calls[i].writeHalf = b.calls[i].writeHalf;
            } else if (IsStackForm(form)) {
                // A cached POP or PUSH form holds the slot of its generic form.
                EXPECT_EQ(X86GetFormInfo(form).slot, X86GetFormInfo(b.calls[i].occupant).slot)
                    << X86GetFormInfo(form).name;
                EXPECT_FALSE(X86PaePaging || X86LongSubMode > 0) << X86GetFormInfo(form).name;
                a.calls[i].occupant = b.calls[i].occupant;
            }
        }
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
        X86SegmentRegister& s = slot.stackOnly ? X86SegSs : *dataSegment_;
        Seg(s, shape.base, shape.lower, shape.upper, shape.attributes);
        Install(s);
        Result run;
        // The selector, the form it installed, then the top and the bottom
        // of the same 1 KB page: a record or cache filled by the first
        // accesses must not serve offsets its page does not cover; then the
        // first offset again, which a record filled by the page's other
        // offsets must not serve when the access leaves the page.
        const u32 page = offset & ~0x3FFu;
        const u32 offsets[] = {offset, offset, page + 0x3F8, page, offset};
        for (int call = 0; call < 5; ++call) {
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
            if (slot.writeHalf) o.writeHalf = X86FindForm(s.*slot.writeHalf);
            if (ChoosingReadSlot(slot)) o.occupant = CheckReadOccupant(slot, s, o.occupant, forced);
            run.calls.push_back(o);
        }
        Finish(run);
        return run;
    }

    void Sweep(const std::vector<Shape>& shapes, std::initializer_list<Mode> modes) {
        for (Mode m : modes) {
            Enter(m);
            for (const Slot& slot : kSlots) {
                if (writesOnly_ && !IsWriteSlot(slot)) continue;
                for (const Shape& shape : shapes) {
                    std::vector<u32> offsets = {shape.lower, shape.upper - (slot.width - 1),
                                                shape.upper - (slot.width - 1) + 1, 0x3FE, 0x7FF, 0xBFD,
                                                0xFFE, 0x1000};
                    if (shape.lower > 0) offsets.push_back(shape.lower - 1);
                    offsets.insert(offsets.end(), extraOffsets_.begin(), extraOffsets_.end());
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

    static bool IsWriteSlot(const Slot& slot) {
        return slot.slot == &S::WriteByte || slot.slot == &S::WriteWord || slot.slot == &S::WriteDword ||
               slot.slot == &S::WriteQword;
    }
    static bool IsStackForm(X86Form form) {
        return form >= X86Form::PopWordSsCached && form <= X86Form::PushDwordSsCached;
    }
    static bool IsRmwForm(X86Form form) {
        return form >= X86Form::RmwReadByteSegCached && form <= X86Form::RmwReadDwordSegCached;
    }
    static bool IsWriteForm(X86Form form) {
        return form < X86Form::ReadQwordSegFast16 ||
               (form >= X86Form::WriteByteOperand && form <= X86Form::WriteQwordOperand);
    }
    // A specialised write form serves the width of the generic form it
    // stands for, the paging state and the register it names.
    void CheckWriteOccupant(X86Form form, X86Form generic) const {
        if (form >= X86Form::WriteByteOperand) return;
        const X86FormInfo& info = X86GetFormInfo(form);
        const X86FormInfo& base = X86GetFormInfo(generic);
        EXPECT_EQ(info.slot, base.slot) << info.name;
        EXPECT_EQ(info.paging == X86FormPaging::On, X86PagingOn != 0) << info.name;
        EXPECT_FALSE(X86PaePaging) << info.name;
        if (info.segment == X86FormSegment::Ds) {
            EXPECT_EQ(dataSegment_->RegisterNumber, kSegNumberDs) << info.name;
        }
        if (info.segment == X86FormSegment::Ss) {
            EXPECT_EQ(dataSegment_->RegisterNumber, kSegNumberSs) << info.name;
        }
    }

    X86SegmentRegister* dataSegment_ = &X86SegDs;
    bool writesOnly_ = false;
    std::vector<u32> extraOffsets_;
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
        Sweep({kShapes[0], kShapes[5], kShapes[6]}, {Mode::Real, Mode::Protected, Mode::Legacy, Mode::Pae});
    }
}

TEST_F(DifferentialTest, LinearPathsAgreeWithTheOracle) {
    for (u64 mb : {2ull, 64ull}) {
        SCOPED_TRACE(mb);
        Machine(mb << 20);
        SweepLinear();
    }
}


// Every read half of the pairs leaves the whole target of its own access:
// after DS's pair served from the RMW page cache, a read half through a
// segment without a page-cache kind clears the remembered entry and both
// address halves, so its write half stores at its own address.
TEST_F(DifferentialTest, EachReadHalfLeavesItsOwnTarget) {
    Machine(2 << 20);
    const u32 rw = kSegPresent | kSegData | kSegReadable | kSegWritable;
    for (Mode m : {Mode::Real, Mode::Protected, Mode::Legacy}) {
        SCOPED_TRACE(static_cast<int>(m));
        Enter(m);
        Begin(false);
        Seg(X86SegDs, 0x10000, 0, 0xFFFF, rw);
        Install(X86SegDs);
        Seg(X86SegEs, 0x20010, 0, 0xFFFF, rw);
        Install(X86SegEs);
        const u32 before = Get<u32>(0x10100);
        for (int k = 0; k < 2; ++k) {
            X86RmwTarget = {0xDEAD, 0xBEEF, nullptr, nullptr};
            X86Operand.segment = &X86SegDs;
            X86Operand.offset = 0x100;
            ASSERT_TRUE(X86SegDs.RmwReadDword());
            EXPECT_EQ(X86RmwTarget.physicalLow, 0x10100u);
            EXPECT_EQ(X86RmwTarget.physicalHigh, 0u);
            EXPECT_NE(X86RmwTarget.cacheEntry, nullptr);
            X86Operand.value[0] ^= 0xFF;
            ASSERT_TRUE(X86SegDs.RmwWriteDword());
        }
        EXPECT_EQ(Get<u32>(0x10100), before);
        EXPECT_STREQ(X86GetFormInfo(X86FindForm(X86SegDs.RmwReadDword)).name, "MemRmwReadDwordSegCached");
        for (int k = 0; k < 2; ++k) {
            X86RmwTarget.physicalHigh = 0xBEEF;
            X86Operand.segment = &X86SegEs;
            X86Operand.offset = 0x200;
            ASSERT_TRUE(X86SegEs.RmwReadDword());
            EXPECT_EQ(X86RmwTarget.physicalLow, 0x20210u);
            EXPECT_EQ(X86RmwTarget.physicalHigh, 0u);
            EXPECT_EQ(X86RmwTarget.cacheEntry, nullptr);
            const u32 value = 0x11223344u + k;
            std::memcpy(X86Operand.value, &value, 4);
            ASSERT_TRUE(X86SegEs.RmwWriteDword());
            EXPECT_EQ(Get<u32>(0x20210), value);
        }
        EXPECT_EQ(Get<u32>(0x10100), before);
    }
}

// ---- the specialised write forms

const std::vector<Shape> kWriteShapes = [] {
    std::vector<Shape> shapes = kShapes;
    const u32 rw = kSegPresent | kSegData | kSegReadable | kSegWritable;
    shapes.push_back({"64 KB at 0x1010", 0x1010, 0, 0xFFFF, rw});
    shapes.push_back({"64 KB at 0x100000", 0x100000, 0, 0xFFFF, rw});
    shapes.push_back({"zero base, limit at the 2 MB RAM top", 0, 0, 0x1FFFFF, rw});
    shapes.push_back({"zero base, limit 0xB0BFF", 0, 0, 0xB0BFF, rw});
    shapes.push_back({"4 GB at 0x1010", 0x1010, 0, 0xFFFFFFFF, rw});
    shapes.push_back({"expand-down at 0x1400 from 0x3FC", 0x1400, 0x3FC, 0xFFFFFFFF, rw});
    shapes.push_back({"based at 0xFFFFFFF0", 0xFFFFFFF0, 0, 0xFFFFFFFF, rw});
    return shapes;
}();

class WriteFormTest : public DifferentialTest {
protected:
    static X86AccessorFn S::*WriteSlotOf(u32 width) {
        return width == 1 ? &S::WriteByte : width == 2 ? &S::WriteWord : width == 4 ? &S::WriteDword : &S::WriteQword;
    }
    // Every shape also at the 1 KB and 64 KB edges, below and at 1 MB and
    // the legacy VGA window, around the video window and the RAM top.
    void SweepWrites(X86SegmentRegister& segment, const std::vector<Shape>& shapes, std::initializer_list<Mode> modes) {
        dataSegment_ = &segment;
        writesOnly_ = true;
        const u32 top = static_cast<u32>(X86MemoryMapView.ramSize);
        extraOffsets_ = {0x3FC,   0x3FD,   0x400,   0xFFFC,  0xFFFD,     0xFFFF,     0x9FFFE,    0xA0000,
                         0xFFFFE, 0x100000, 0xB0BFE, 0xB0C00, 0xB0FFE, top - 0x402, top - 0x3FE, top - 2};
        Sweep(shapes, modes);
    }
    // The occupant of the slot after one write through the set the mode
    // installs.
    X86Form OccupantAfterOneWrite(Mode m, X86SegmentRegister& s, const Shape& shape, u32 width, u32 offset) {
        Enter(m);
        Begin(false);
        Seg(s, shape.base, shape.lower, shape.upper, shape.attributes);
        Install(s);
        X86AccessorFn S::*slot = WriteSlotOf(width);
        ClearFaults();
        X86Operand.segment = &s;
        X86Operand.offset = offset;
        std::memset(X86Operand.value, 0x5A, 16);
        (s.*slot)();
        return X86FindForm(s.*slot);
    }
};

const u32 kRw = kSegPresent | kSegData | kSegReadable | kSegWritable;

TEST_F(WriteFormTest, DsAndSsAgreeWithTheOracle2Mb) {
    Machine(2 << 20);
    for (X86SegmentRegister* s : {&X86SegDs, &X86SegSs}) {
        SCOPED_TRACE(s->RegisterNumber);
        SweepWrites(*s, kWriteShapes, {Mode::Real, Mode::Protected, Mode::Legacy, Mode::Pae, Mode::V86});
    }
    EXPECT_GT(cases_, 10000u);
}

TEST_F(WriteFormTest, EsAndFsAgreeWithTheOracle2Mb) {
    Machine(2 << 20);
    for (X86SegmentRegister* s : {&X86SegEs, &X86SegFs}) {
        SCOPED_TRACE(s->RegisterNumber);
        SweepWrites(*s, kWriteShapes, {Mode::Real, Mode::Protected, Mode::Legacy, Mode::Pae, Mode::V86});
    }
}

TEST_F(WriteFormTest, SmallAndLargeRamAgreeWithTheOracle) {
    for (u64 mb : {1ull, 64ull, 128ull}) {
        SCOPED_TRACE(mb);
        Machine(mb << 20);
        const u64 top = (mb << 20) - 1;
        std::vector<Shape> shapes = kWriteShapes;
        shapes.push_back({"zero base, limit at the RAM top", 0, 0, static_cast<u32>(top), kRw});
        shapes.push_back({"64 KB below the RAM top", (mb << 20) - 0x10000, 0, 0xFFFF, kRw});
        for (X86SegmentRegister* s : {&X86SegDs, &X86SegSs}) {
            if (mb == 1) {
                SweepWrites(*s, shapes, {Mode::Real, Mode::Protected, Mode::Legacy, Mode::V86});
            } else {
                SweepWrites(*s, shapes, {Mode::Protected, Mode::Legacy});
            }
        }
    }
}

// Every id of the form table has its own routine, found back by it, and a
// name (a form id a selector names but no routine serves would leave the
// slot generic without a sweep noticing); a write form's record column is
// the keying of its routine.
TEST(FormTable, EveryIdHasItsOwnRoutine) {
    for (u32 i = 0; i < static_cast<u32>(X86Form::Count); ++i) {
        const X86Form form = static_cast<X86Form>(i);
        const char* name = X86GetFormInfo(form).name;
        ASSERT_NE(name, nullptr) << i;
        const X86AccessorFn routine = X86FormRoutine(form);
        ASSERT_NE(routine, nullptr) << name;
        EXPECT_EQ(X86FindForm(routine), form) << name;
        // A write form's record column names the sub-slot it keys by.
        if (X86WriteFormRoutine(form) != nullptr) {
            EXPECT_EQ(X86GetFormInfo(form).record, X86WriteFormKeying(form)) << name;
        }
    }
}

// Which form a first write installs, worked out from the shape, the
// register's page-cache kind (base a multiple of 1 KB) and the mode.
TEST_F(WriteFormTest, SelectorsInstallTheFormTheShapeCallsFor) {
    Machine(2 << 20);
    const Shape k64At1000{"", 0x1000, 0, 0xFFFF, kRw}, k64At1010{"", 0x1010, 0, 0xFFFF, kRw},
        k64At9FF10{"", 0x9FF10, 0, 0xFFFF, kRw}, kFlat{"", 0, 0, 0xFFFFFFFF, kRw},
        kDown{"", 0x300000, 0x1000, 0xFFFF, kRw}, k64At200000{"", 0x200000, 0, 0xFFFF, kRw},
        kReadOnly{"", 0x1000, 0, 0xFFFF, kSegPresent | kSegData | kSegReadable},
        k64At100000{"", 0x100000, 0, 0xFFFF, kRw}, k64AtA0000{"", 0xA0000, 0, 0xFFFF, kRw};
    struct Row {
        Mode mode;
        X86SegmentRegister* segment;
        const Shape* shape;
        u32 width;
        X86Form expected;
        u32 offset = 0x1000;  // of the first write
    };
    const Row rows[] = {
        // real mode, 64 KB in conventional RAM
        {Mode::Real, &X86SegDs, &k64At1010, 1, X86Form::WriteByteDsUnpaged16},
        {Mode::Real, &X86SegDs, &k64At1010, 2, X86Form::WriteWordDsUnpaged16},
        {Mode::Real, &X86SegDs, &k64At1010, 4, X86Form::WriteDwordDs16Fast},
        {Mode::Real, &X86SegDs, &k64At1010, 8, X86Form::WriteQwordDsUnpaged16},
        {Mode::Real, &X86SegDs, &k64At1000, 2, X86Form::WriteWordDsUnpaged16Aligned},
        {Mode::Real, &X86SegDs, &k64At1000, 4, X86Form::WriteDwordDsUnpaged16Aligned},
        {Mode::Real, &X86SegDs, &k64At1000, 1, X86Form::WriteByteDs16AlignedFast},
        {Mode::Real, &X86SegDs, &k64At1000, 8, X86Form::WriteQwordDsUnpaged16Aligned},
        {Mode::Real, &X86SegEs, &k64At1010, 1, X86Form::WriteByteSegUnpaged16A},
        {Mode::Real, &X86SegEs, &k64At1010, 2, X86Form::WriteWordSegUnpaged16A},
        {Mode::Real, &X86SegEs, &k64At1010, 4, X86Form::WriteDwordSeg16UnpagedA},
        {Mode::Real, &X86SegEs, &k64At1010, 8, X86Form::WriteQwordSeg16UnpagedA},
        {Mode::Real, &X86SegEs, &k64At1000, 1, X86Form::WriteByteSegUnpaged16B},
        {Mode::Real, &X86SegFs, &k64At1000, 2, X86Form::WriteWordSegUnpaged16B},
        {Mode::Real, &X86SegEs, &k64At1000, 4, X86Form::WriteDwordSeg16UnpagedB},
        {Mode::Real, &X86SegFs, &k64At1000, 4, X86Form::WriteDwordSeg16UnpagedB},
        {Mode::Real, &X86SegGs, &k64At1000, 8, X86Form::WriteQwordSeg16UnpagedB},
        // real mode, 64 KB stacks, by the keying of the base
        {Mode::Real, &X86SegSs, &k64At1000, 1, X86Form::WriteByteSs16Unpaged},
        {Mode::Real, &X86SegSs, &k64At1000, 2, X86Form::WriteWordSs16Unpaged},
        {Mode::Real, &X86SegSs, &k64At1000, 4, X86Form::WriteDwordSs16Unpaged},
        {Mode::Real, &X86SegSs, &k64At1000, 8, X86Form::WriteQwordSs16Unpaged},
        {Mode::Real, &X86SegSs, &k64At100000, 2, X86Form::WriteWordSs16Unpaged, 0x10},
        {Mode::Real, &X86SegSs, &k64At1010, 1, X86Form::WriteByteSs16Fast},
        {Mode::Real, &X86SegSs, &k64At1010, 2, X86Form::WriteWordSs16UnpagedLinear},
        {Mode::Real, &X86SegSs, &k64At1010, 4, X86Form::WriteDwordSs16UnpagedLinear},
        {Mode::Real, &X86SegSs, &k64At1010, 8, X86Form::WriteQwordSs16UnpagedLinear},
        // real mode, 64 KB not in the RAM window: the general choice
        {Mode::Real, &X86SegDs, &k64At9FF10, 1, X86Form::WriteByteSegUnpagedNoCache},
        {Mode::Real, &X86SegDs, &k64At9FF10, 2, X86Form::WriteWordDsUnpagedBased},
        {Mode::Real, &X86SegSs, &k64At9FF10, 2, X86Form::WriteWordSsUnpagedBased},
        {Mode::Real, &X86SegEs, &k64At9FF10, 2, X86Form::WriteWordSegUnpagedLinear},
        {Mode::Real, &X86SegDs, &k64At9FF10, 8, X86Form::WriteQwordSegUnpagedNoCache},
        {Mode::Real, &X86SegDs, &k64At9FF10, 4, X86Form::WriteDwordSegUnpagedNoCache},
        {Mode::Real, &X86SegDs, &k64AtA0000, 8, X86Form::WriteQwordDsUnpaged, 0x10},
        {Mode::Real, &X86SegEs, &k64AtA0000, 8, X86Form::WriteQwordSegUnpagedB, 0x10},
        {Mode::Real, &X86SegEs, &k64AtA0000, 4, X86Form::WriteDwordSegUnpaged, 0x10},
        // zero-based and unlimited, paging off
        {Mode::Real, &X86SegDs, &kFlat, 4, X86Form::WriteDwordDsUnpagedZeroBase},
        {Mode::Protected, &X86SegDs, &kFlat, 1, X86Form::WriteByteDsUnpagedZeroBase},
        {Mode::Protected, &X86SegDs, &kFlat, 2, X86Form::WriteWordDsUnpagedZeroBase},
        {Mode::Protected, &X86SegSs, &kFlat, 1, X86Form::WriteByteSsUnpagedZeroBase},
        {Mode::Protected, &X86SegEs, &kFlat, 4, X86Form::WriteDwordUnpagedMapFast},
        {Mode::Real, &X86SegEs, &kFlat, 4, X86Form::WriteDwordUnpagedMapFast},
        {Mode::Real, &X86SegSs, &kFlat, 4, X86Form::WriteDwordSsFlatFast},
        {Mode::Real, &X86SegSs, &kFlat, 2, X86Form::WriteWordSsFlatFast},
        {Mode::Real, &X86SegDs, &kFlat, 8, X86Form::WriteQwordUnpagedFlatVga},
        {Mode::Real, &X86SegEs, &kFlat, 8, X86Form::WriteQwordSegUnpagedVga},
        {Mode::Protected, &X86SegEs, &kFlat, 1, X86Form::WriteByteUnpagedVgaFast},
        {Mode::Protected, &X86SegGs, &kFlat, 2, X86Form::WriteWordUnpagedVgaFast},
        {Mode::Protected, &X86SegFs, &kFlat, 8, X86Form::WriteQwordSegUnpagedVga},
        {Mode::Protected, &X86SegSs, &kFlat, 8, X86Form::WriteQwordSsUnpaged},
        // the SS dword and word by their first offset: conventional RAM, RAM
        // above 1 MB (2 MB of RAM), the top of RAM
        {Mode::Protected, &X86SegSs, &kFlat, 4, X86Form::WriteDwordSsFlatFast},
        {Mode::Protected, &X86SegSs, &kFlat, 4, X86Form::WriteDwordSsFlatFast, 0x100000},
        {Mode::Protected, &X86SegSs, &kFlat, 2, X86Form::WriteWordSsUnpagedZeroBase},
        {Mode::Protected, &X86SegSs, &kFlat, 2, X86Form::WriteWordSsFlatFast, 0x100000},
        {Mode::Protected, &X86SegSs, &kFlat, 2, X86Form::WriteWordSsFlatFast, 0xA0000},
        {Mode::Protected, &X86SegSs, &kFlat, 4, X86Form::WriteDwordSsFlatFast, 0x1FFFFC},
        // protected mode, paging off, based
        {Mode::Protected, &X86SegDs, &k64At1000, 1, X86Form::WriteByteDsUnpagedBased},
        {Mode::Protected, &X86SegSs, &k64At1000, 1, X86Form::WriteByteSsUnpagedBased},
        {Mode::Protected, &X86SegEs, &k64At1000, 1, X86Form::WriteByteSegUnpaged},
        {Mode::Protected, &X86SegEs, &k64At1000, 2, X86Form::WriteWordSegUnpaged},
        {Mode::Protected, &X86SegDs, &k64At1000, 4, X86Form::WriteDwordSegUnpaged},
        {Mode::Protected, &X86SegDs, &kDown, 4, X86Form::WriteDwordOperand},
        {Mode::Protected, &X86SegDs, &k64At1000, 8, X86Form::WriteQwordDsUnpaged},
        {Mode::Protected, &X86SegEs, &k64At1000, 8, X86Form::WriteQwordSegUnpagedB},
        {Mode::Protected, &X86SegSs, &k64At1000, 8, X86Form::WriteQwordSegUnpagedB},
        // legacy paging
        {Mode::Legacy, &X86SegDs, &kFlat, 4, X86Form::WriteDwordDsPagedFlat},
        {Mode::Legacy, &X86SegDs, &k64At200000, 4, X86Form::WriteDwordDsPagedBased},
        {Mode::Legacy, &X86SegDs, &kDown, 4, X86Form::WriteDwordDsPagedBounds},
        {Mode::Legacy, &X86SegDs, &kDown, 8, X86Form::WriteQwordDsPagedBounds},
        {Mode::Legacy, &X86SegDs, &kDown, 2, X86Form::WriteWordDsPagedBounds},
        {Mode::Legacy, &X86SegDs, &kDown, 1, X86Form::WriteByteDsPagedBounds},
        {Mode::Legacy, &X86SegDs, &kFlat, 8, X86Form::WriteQwordDsPagedBased},
        {Mode::Legacy, &X86SegDs, &kFlat, 1, X86Form::WriteByteDsPagedBased},
        {Mode::Legacy, &X86SegDs, &kFlat, 2, X86Form::WriteWordDsPagedBased},
        {Mode::Legacy, &X86SegSs, &kFlat, 4, X86Form::WriteDwordSsPagedBased},
        {Mode::Legacy, &X86SegSs, &kDown, 4, X86Form::WriteDwordSsPagedBounds},
        {Mode::Legacy, &X86SegSs, &kDown, 2, X86Form::WriteWordSsPagedBounds},
        {Mode::Legacy, &X86SegSs, &kDown, 1, X86Form::WriteByteSegPagedBounds},
        {Mode::Legacy, &X86SegSs, &kFlat, 2, X86Form::WriteWordSsPagedBased},
        {Mode::Legacy, &X86SegSs, &kFlat, 1, X86Form::WriteByteSsPagedBased},
        {Mode::Legacy, &X86SegEs, &kFlat, 4, X86Form::WriteDwordSegPaged},
        {Mode::Legacy, &X86SegEs, &kFlat, 2, X86Form::WriteWordSegPaged},
        {Mode::Legacy, &X86SegEs, &kFlat, 1, X86Form::WriteByteSegPagedBased},
        {Mode::Legacy, &X86SegEs, &kFlat, 8, X86Form::WriteQwordSegPagedBased},
        {Mode::Legacy, &X86SegEs, &kDown, 8, X86Form::WriteQwordSegPagedBounds},
        {Mode::Legacy, &X86SegEs, &kDown, 4, X86Form::WriteDwordSegPagedBounds},
        {Mode::Legacy, &X86SegFs, &kDown, 2, X86Form::WriteWordSegPagedBounds},
        {Mode::Legacy, &X86SegDs, &k64At9FF10, 4, X86Form::WriteDwordSegPagedNoCache},
        {Mode::Legacy, &X86SegDs, &k64At9FF10, 2, X86Form::WriteWordSegPagedNoCache},
        {Mode::Legacy, &X86SegDs, &k64At9FF10, 1, X86Form::WriteByteSegPagedNoCache},
        {Mode::Legacy, &X86SegDs, &k64At9FF10, 8, X86Form::WriteQwordSegPagedNoCache},
        {Mode::Legacy, &X86SegDs, &kReadOnly, 4, X86Form::WriteDwordOperand},
        // virtual-8086 mode: every page-cache kind is 0
        {Mode::V86, &X86SegDs, &k64At200000, 4, X86Form::WriteDwordSegPagedNoCache},
        {Mode::V86, &X86SegDs, &k64At200000, 8, X86Form::WriteQwordSegPagedNoCache},
        // PAE paging: the generic forms
        {Mode::Pae, &X86SegDs, &kFlat, 4, X86Form::WriteDwordOperand},
        {Mode::Pae, &X86SegSs, &kFlat, 2, X86Form::WriteWordOperand},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(row.mode) << ", register "
                                        << row.segment->RegisterNumber << ", base 0x" << std::hex << row.shape->base
                                        << ", width " << row.width);
        const X86Form got = OccupantAfterOneWrite(row.mode, *row.segment, *row.shape, row.width, row.offset);
        EXPECT_EQ(got, row.expected) << X86GetFormInfo(got).name << " instead of " << X86GetFormInfo(row.expected).name;
    }
}

// Paging off in virtual-8086 mode: the general choice of page-cache kind 0.
// The A20 gate closed and opened again and paging turned on and off under
// installed forms, as the processor's switches do them (the mask through the
// CPU, paging with the accessor sets installed again): every store after a
// switch gives what the generic forms give, a store past 1 MB with A20
// closed landing at the bottom of memory.
TEST_F(WriteFormTest, StoresAcrossA20AndPagingSwitchesGiveTheGenericResult) {
    Machine(2 << 20);
    struct Case {
        Mode mode;
        Shape shape;
        std::vector<u32> offsets;
    };
    const Case cases[] = {
        {Mode::Real, {"64 KB at 0xFFFF0", 0xFFFF0, 0, 0xFFFF, kRw}, {0x8, 0xE, 0x10, 0x3F8}},
        {Mode::Real, {"64 KB at 0xF0000", 0xF0000, 0, 0xFFFF, kRw}, {0xFFF8, 0xFFFC, 0x3FE}},
        {Mode::Real, {"64 KB at 0x100000", 0x100000, 0, 0xFFFF, kRw}, {0x0, 0x3FE, 0x1000}},
        {Mode::Protected, {"flat", 0, 0, 0xFFFFFFFF, kRw}, {0xFFFF8, 0xFFFFE, 0x100000, 0x1003FE}},
        {Mode::Protected, {"64 KB at 0x100010", 0x100010, 0, 0xFFFF, kRw}, {0x0, 0x3EE, 0x1000}},
    };
    for (const Case& c : cases) {
        for (X86SegmentRegister* s : {&X86SegDs, &X86SegSs, &X86SegEs}) {
            for (u32 width : {1u, 2u, 4u, 8u}) {
                for (u32 offset : c.offsets) {
                    SCOPED_TRACE(testing::Message() << c.shape.name << ", register " << s->RegisterNumber << ", width "
                                                    << width << ", offset 0x" << std::hex << offset);
                    dataSegment_ = s;
                    Differ([&](bool forced) {
                        Enter(c.mode);
                        Begin(forced);
                        Seg(*s, c.shape.base, c.shape.lower, c.shape.upper, c.shape.attributes);
                        Install(*s);
                        Result run;
                        auto store = [&](u8 salt) {
                            ClearFaults();
                            X86Cr2 = 0;
                            X86Operand.segment = s;
                            X86Operand.offset = offset;
                            for (u32 k = 0; k < 16; ++k) X86Operand.value[k] = static_cast<u8>(salt + k);
                            const bool ok = (s->*WriteSlotOf(width))();
                            Outcome o = Record(ok, X86Operand.value, width);
                            // The occupant is checked against the paging state
                            // after the run: named for the stores with paging off.
                            if (!X86PagingOn) o.occupant = X86FindForm(s->*WriteSlotOf(width));
                            run.calls.push_back(o);
                        };
                        store(0x10);
                        store(0x20);
                        cpu_->SetAddressMask(~(1ull << 20));
                        store(0x30);
                        store(0x40);
                        cpu_->SetAddressMask(~0ull);
                        store(0x50);
                        if (c.mode == Mode::Protected) {
                            EnablePaging(Paging::Legacy);
                            for (u64 a = 0x100000; a < 0x120000; a += 0x1000) Map(a, a);
                            FlushAll();
                            X86RefreshSegmentAccessors();
                            store(0x60);
                            store(0x70);
                            EnablePaging(Paging::Off);
                            X86RefreshSegmentAccessors();
                            store(0x80);
                        }
                        Finish(run);
                        return run;
                    });
                }
            }
        }
    }
    EXPECT_GT(cases_, 200u);
}

TEST_F(WriteFormTest, V86PagingOffTakesTheKindZeroForms) {
    Machine(2 << 20);
    EnablePaging(Paging::Off);
    X86CpuMode = 2;
    X86Cpl = 3;
    Begin(false);
    Seg(X86SegDs, 0x1000, 0, 0xFFFF, kRw);
    X86InstallV86Accessors(X86SegDs, 0);
    X86Operand.segment = &X86SegDs;
    X86Operand.offset = 0x10;
    std::memset(X86Operand.value, 0x11, 16);
    EXPECT_TRUE(X86SegDs.WriteWord());
    EXPECT_EQ(X86FindForm(X86SegDs.WriteWord), X86Form::WriteWordDsUnpagedBased);
    EXPECT_EQ(Get<u16>(0x1010), 0x1111);
}

// A first write that faults leaves the selector in the slot.
TEST_F(WriteFormTest, AFaultingFirstWriteInstallsNothing) {
    Machine(2 << 20);
    Enter(Mode::Legacy);
    Begin(false);
    Seg(X86SegDs, 0xB1000 - 0x10, 0, 0xFFFF, kRw);  // offset 0x10 is on the absent page
    X86InstallProtAccessors(X86SegDs, 1);
    const X86AccessorFn selector = X86SegDs.WriteDword;
    X86Operand.segment = &X86SegDs;
    X86Operand.offset = 0x10;
    std::memset(X86Operand.value, 0x22, 16);
    EXPECT_FALSE(X86SegDs.WriteDword());
    EXPECT_EQ(TopVector(), 14);
    EXPECT_EQ(X86SegDs.WriteDword, selector);
    X86Operand.offset = 0x20000;  // beyond the limit
    ClearFaults();
    EXPECT_FALSE(X86SegDs.WriteDword());
    EXPECT_EQ(TopVector(), 13);
    EXPECT_EQ(X86SegDs.WriteDword, selector);
}

// The zero-base forms need no limit test on their direct paths, but a store
// past the limit (here past RAM, onto a video window there) still faults
// as the generic form does; a device store past the limit as well.
TEST_F(WriteFormTest, ZeroBaseFormsApplyTheGenericLimitTest) {
    Machine(2 << 20);
    cpu_->SetVideoWindow(0x200000, 0x2003FF);
    cpu_->SetVideoBuffers(video_.data(), video_.size(), dirty_.data(), dirty_.size(), &changed_);
    const Shape shapes[] = {{"to the RAM top", 0, 0, 0x1FFFFF, kRw}, {"below the device page", 0, 0, 0xAFFFF, kRw}};
    for (Mode m : {Mode::Real, Mode::Protected}) {
        Enter(m);
        for (const Slot& slot : kSlots) {
            if (!IsWriteSlot(slot)) continue;
            for (const Shape& shape : shapes) {
                for (u32 offset : {shape.upper - (slot.width - 1), shape.upper - (slot.width - 1) + 1, 0x200000u,
                                   0x200010u, 0xB0010u}) {
                    SCOPED_TRACE(testing::Message() << slot.name << ", " << shape.name << ", offset 0x" << std::hex
                                                    << offset);
                    Differ([&](bool forced) { return Once(slot, shape, offset, forced); });
                }
            }
        }
    }
    EXPECT_EQ(video_, std::vector<u8>(video_.size(), 0));
}

// A store that reaches a 1 KB page holding translated code reports every
// byte it writes there, whether the page became code before the form's
// first store or after the form recorded it (the binding retires every
// record): in the page, across the 1 KB edge into it and across the 4 KB
// edge out of it; through each data register and width.
TEST_F(WriteFormTest, StoresIntoCodePagesReportEveryByte) {
    Machine(2 << 20);
    constexpr u32 kCode = 0x3C00;  // the 1 KB code page: 0x3C00-0x3FFF
    struct Place {
        u32 physical;
        u32 codeBytes[4];  // by width 1, 2, 4, 8: bytes inside the code page
    };
    const Place places[] = {{kCode + 0x100, {1, 2, 4, 8}}, {kCode - 2, {0, 0, 2, 6}}, {kCode + 0x3FE, {1, 2, 2, 2}}};
    for (Mode m : {Mode::Real, Mode::Protected, Mode::Legacy, Mode::V86}) {
        for (X86SegmentRegister* s : {&X86SegDs, &X86SegSs, &X86SegEs, &X86SegFs, &X86SegGs}) {
            for (u32 w = 0; w < 4; ++w) {
                for (const Place& place : places) {
                    for (bool bindFirst : {false, true}) {
                        const u32 width = 1u << w;
                        SCOPED_TRACE(testing::Message()
                                     << "mode " << static_cast<int>(m) << ", register " << s->RegisterNumber
                                     << ", width " << width << ", at 0x" << std::hex << place.physical
                                     << (bindFirst ? ", bound first" : ""));
                        Enter(m);
                        Begin(false);
                        auto bind = [&](bool code) {
                            codeTable_[kCode >> 10] = code ? &codeRecord_ : nullptr;
                            u32& flags = X86MemoryMapView.pageTable[kCode >> 10].flags;
                            flags = code ? flags | emu::kPageHoldsCode : flags & ~emu::kPageHoldsCode;
                            if (code) X86OnCodePageBound();
                        };
                        bind(bindFirst);
                        const bool flat = m == Mode::Legacy;
                        Seg(*s, flat ? 0 : 0x1000, 0, flat ? 0xFFFFFFFF : 0xFFFF, kRw);
                        Install(*s);
                        X86Operand.segment = s;
                        X86Operand.offset = place.physical - static_cast<u32>(s->Base);
                        std::memset(X86Operand.value, 0x33, 16);
                        ClearFaults();
                        ASSERT_TRUE((s->*WriteSlotOf(width))());
                        ASSERT_TRUE((s->*WriteSlotOf(width))());  // through the form, recording its page
                        const u32 before = bindFirst ? 2 * place.codeBytes[w] : 0;
                        EXPECT_EQ(g_codeWrites.size(), before);
                        if (!bindFirst) bind(true);
                        g_codeWrites.clear();
                        std::memset(X86Operand.value, 0x44, 16);
                        ASSERT_TRUE((s->*WriteSlotOf(width))());
                        ASSERT_EQ(g_codeWrites.size(), place.codeBytes[w]);
                        for (u32 k = 0; k < place.codeBytes[w]; ++k) {
                            const u32 at = std::max(place.physical, kCode) + k;
                            EXPECT_EQ(g_codeWrites[k] & 0x3FFFFFFF, at);
                        }
                        for (u32 k = 0; k < width; ++k) EXPECT_EQ(Ram()[place.physical + k], 0x44);
                        bind(false);
                    }
                }
            }
        }
    }
}

// ---- read selectors: the form a state and a first offset name

namespace read_rows {

enum class Tweak { None, AlignmentCheck, A20Closed };
enum SegIndex { kDs, kSs, kEs };

struct Step {
    u32 offset;
    X86Form occupant;  // X86Form::Count: the selector still
};
struct Row {
    const char* name;
    Mode mode;
    u32 ramMb;
    SegIndex seg;
    u64 base;
    u32 lower, upper, width;
    Tweak tweak;
    std::vector<Step> steps;
};

using F = X86Form;
constexpr F kSel = F::Count;
constexpr u32 kMax = 0xFFFFFFFF;

const Row kRows[] = {
    // legacy paging
    {"DS dword based", Mode::Legacy, 2, kDs, 0x10000, 0, 0xFFFF, 4, Tweak::None,
     {{0x10, F::ReadDwordDsPagedBased}, {0xFFFC, F::ReadDwordDsPagedBased}, {0xFFFD, F::ReadDwordDsPagedBased},
      {0x3FD, F::ReadDwordDsPagedBased}, {0x13FE, F::ReadDwordDsPagedBased}}},
    {"DS dword flat", Mode::Legacy, 2, kDs, 0, 0, kMax, 4, Tweak::None,
     {{0x20010, F::ReadDwordDsPagedFlat}, {0xFFFFFFFC, F::ReadDwordDsPagedFlat},
      {0xFFFFFFFD, F::ReadDwordDsPagedFlat}}},
    {"DS dword at base 0 below 4 GB", Mode::Legacy, 2, kDs, 0, 0, 0xFFFFF, 4, Tweak::None,
     {{0x10, F::ReadDwordDsPagedZeroBase}, {0xFFFFC, F::ReadDwordDsPagedZeroBase},
      {0xFFFFD, F::ReadDwordDsPagedZeroBase}}},
    {"SS dword based", Mode::Legacy, 2, kSs, 0x10000, 0, 0xFFFF, 4, Tweak::None,
     {{0xFFFE, kSel}, {0x10, F::ReadDwordSsPagedBased}, {0xFFFE, F::ReadDwordSsPagedBased}}},
    {"SS dword zero base", Mode::Legacy, 2, kSs, 0, 0, kMax, 4, Tweak::None,
     {{0x20000, F::ReadDwordSsPagedZeroBase}}},
    {"SS dword expand-down", Mode::Legacy, 2, kSs, 0x10000, 0x1000, 0xFFFF, 4, Tweak::None,
     {{0xFFF, F::ReadDwordSsPagedBounds}, {0x1000, F::ReadDwordSsPagedBounds}, {0x1400, F::ReadDwordSsPagedBounds}}},
    {"DS dword expand-down", Mode::Legacy, 2, kDs, 0x10000, 0x1210, 0xFFFF, 4, Tweak::None,
     {{0x1210, F::ReadDwordDsPagedBounds}, {0x120F, F::ReadDwordDsPagedBounds}}},
    {"ES dword expand-down", Mode::Legacy, 2, kEs, 0x10000, 0x1000, 0xFFFF, 4, Tweak::None,
     {{0x2000, F::ReadDwordSegPagedBounds}, {0xFFF, F::ReadDwordSegPagedBounds}}},
    {"ES dword zero base", Mode::Legacy, 2, kEs, 0, 0, kMax, 4, Tweak::None,
     {{0x20000, F::ReadDwordSegPagedZeroBase}}},
    {"ES dword based", Mode::Legacy, 2, kEs, 0x10000, 0, 0xFFFF, 4, Tweak::None,
     {{0x10, F::ReadDwordSegPagedAnyAlign}, {0x3FE, F::ReadDwordSegPagedAnyAlign},
      {0xFFFD, F::ReadDwordSegPagedAnyAlign}}},
    {"DS dword at the top of 4 GB", Mode::Legacy, 2, kDs, 0xFFFFF000, 0, 0xFFFF, 4, Tweak::None,
     {{0xC00, F::ReadDwordDsPagedBased}, {0xFFE, F::ReadDwordDsPagedBased}, {0x1000, F::ReadDwordDsPagedBased}}},
    {"DS dword, base off a 1 KB bound", Mode::Legacy, 2, kDs, 0x10010, 0, 0xFFFF, 4, Tweak::None,
     {{0x10, F::ReadDwordSegPagedNoCache}, {0xFFFD, F::ReadDwordSegPagedNoCache}}},
    {"ES word, base off a 1 KB bound", Mode::Legacy, 2, kEs, 0x10010, 0, 0xFFFF, 2, Tweak::None,
     {{0x3FF, F::ReadWordSegPagedNoCache}, {0xFFFF, F::ReadWordSegPagedNoCache}}},
    {"ES qword, base off a 1 KB bound", Mode::Legacy, 2, kEs, 0x10010, 0, 0xFFFF, 8, Tweak::None,
     {{0x3FC, F::ReadQwordSegPagedNoCache}, {0xFFF9, F::ReadQwordSegPagedNoCache}}},
    {"DS dword, first page absent", Mode::Legacy, 2, kDs, 0xB0000, 0, 0xFFFF, 4, Tweak::None,
     {{0x1010, kSel}, {0x10, F::ReadDwordDsPagedBased}, {0x1010, F::ReadDwordDsPagedBased}}},
    {"DS word expand-down", Mode::Legacy, 2, kDs, 0x10000, 0x1000, 0xFFFF, 2, Tweak::None,
     {{0x1000, F::ReadWordDsPagedBounds}}},
    {"SS word expand-down", Mode::Legacy, 2, kSs, 0x10000, 0x1000, 0xFFFF, 2, Tweak::None,
     {{0x1000, F::ReadWordSegPagedBounds}, {0xFFF, F::ReadWordSegPagedBounds}}},
    {"SS word based", Mode::Legacy, 2, kSs, 0x10000, 0, 0xFFFF, 2, Tweak::None,
     {{0x10, F::ReadWordSsPagedBased}, {0xFFFF, F::ReadWordSsPagedBased}}},
    {"DS word based", Mode::Legacy, 2, kDs, 0x10000, 0, 0xFFFF, 2, Tweak::None, {{0x10, F::ReadWordDsPagedBased}}},
    {"ES word based", Mode::Legacy, 2, kEs, 0x10000, 0, 0xFFFF, 2, Tweak::None, {{0x3FF, F::ReadWordSegPaged}}},
    {"DS qword based", Mode::Legacy, 2, kDs, 0x10000, 0, 0xFFFF, 8, Tweak::None,
     {{0x10, F::ReadQwordDsPagedBased}, {0xFFF8, F::ReadQwordDsPagedBased}, {0xFFF9, F::ReadQwordDsPagedBased}}},
    {"DS qword zero base", Mode::Legacy, 2, kDs, 0, 0, 0xFFFFF, 8, Tweak::None,
     {{0x20010, F::ReadQwordDsPagedZeroBase}}},
    {"DS qword expand-down", Mode::Legacy, 2, kDs, 0x10000, 0x1000, 0xFFFF, 8, Tweak::None,
     {{0x1000, F::ReadQwordDsPagedBounds}}},
    {"SS qword based", Mode::Legacy, 2, kSs, 0x10000, 0, 0xFFFF, 8, Tweak::None, {{0x10, F::ReadQwordSsPagedBased}}},
    {"SS qword expand-down", Mode::Legacy, 2, kSs, 0x10000, 0x1000, 0xFFFF, 8, Tweak::None,
     {{0x1000, F::ReadQwordSsPagedBounds}}},
    {"SS qword zero base", Mode::Legacy, 2, kSs, 0, 0, kMax, 8, Tweak::None,
     {{0x10, F::ReadQwordSsPagedZeroBase}, {0x18, F::ReadQwordSsPagedZeroBase}, {0x3FC, F::ReadQwordSsPagedZeroBase},
      {0xB0010, F::ReadQwordSsPagedZeroBase}, {0xFFFFFFF8, F::ReadQwordSsPagedZeroBase},
      {0xFFFFFFF9, F::ReadQwordSsPagedZeroBase}}},
    // the last 1 KB page ends 0xF past the limit: never filled
    {"SS qword zero base below 4 GB", Mode::Legacy, 2, kSs, 0, 0, 0xFFFFF, 8, Tweak::None,
     {{0xFFC00, F::ReadQwordSsPagedZeroBase}, {0xFFFF8, F::ReadQwordSsPagedZeroBase},
      {0xFFFF9, F::ReadQwordSsPagedZeroBase}, {0xFFBF8, F::ReadQwordSsPagedZeroBase}}},
    {"ES qword based", Mode::Legacy, 2, kEs, 0x10000, 0, 0xFFFF, 8, Tweak::None,
     {{0x10, F::ReadQwordSegPagedBased}, {0x18, F::ReadQwordSegPagedBased}, {0x3FC, F::ReadQwordSegPagedBased},
      {0x3F8, F::ReadQwordSegPagedBased}, {0xFFF8, F::ReadQwordSegPagedBased}, {0xFFF9, F::ReadQwordSegPagedBased}}},
    {"ES qword based on the special pages", Mode::Legacy, 2, kEs, 0xB0000, 0, 0xFFFF, 8, Tweak::None,
     {{0x10, F::ReadQwordSegPagedBased}, {0x18, F::ReadQwordSegPagedBased}, {0x3FC, F::ReadQwordSegPagedBased},
      {0x410, F::ReadQwordSegPagedBased}, {0x810, F::ReadQwordSegPagedBased}, {0xC10, F::ReadQwordSegPagedBased},
      {0x1010, F::ReadQwordSegPagedBased}}},
    {"ES qword zero base", Mode::Legacy, 2, kEs, 0, 0, kMax, 8, Tweak::None,
     {{0x20010, F::ReadQwordSegPagedZeroBase}, {0x20018, F::ReadQwordSegPagedZeroBase},
      {0x203FE, F::ReadQwordSegPagedZeroBase}, {0xFFFFFFF9, F::ReadQwordSegPagedZeroBase}}},
    {"ES qword expand-down", Mode::Legacy, 2, kEs, 0x10000, 0x1210, 0xFFFF, 8, Tweak::None,
     {{0x1210, F::ReadQwordSegPagedBounds}, {0x1218, F::ReadQwordSegPagedBounds},
      {0x120F, F::ReadQwordSegPagedBounds}, {0x1000, F::ReadQwordSegPagedBounds},
      {0xFFF8, F::ReadQwordSegPagedBounds}, {0xFFF9, F::ReadQwordSegPagedBounds}}},
    // PAE paging keeps the generic forms; virtual-8086 segments (kind 0)
    // take the forms without records
    {"PAE DS dword", Mode::Pae, 2, kDs, 0x10000, 0, 0xFFFF, 4, Tweak::None, {{0x10, F::ReadDwordOperand}}},
    {"V86 DS dword", Mode::V86, 2, kDs, 0x10000, 0, 0xFFFF, 4, Tweak::None, {{0x10, F::ReadDwordSegPagedNoCache}}},
    {"V86 DS byte", Mode::V86, 2, kDs, 0x10000, 0, 0xFFFF, 1, Tweak::None,
     {{0xFFFF, F::ReadByteSegPagedNoCache}, {0x10000, F::ReadByteSegPagedNoCache}}},
    // paged byte forms
    {"DS byte based", Mode::Legacy, 2, kDs, 0x10000, 0, 0xFFFF, 1, Tweak::None,
     {{0x10, F::ReadByteDsPagedBased}, {0x3FF, F::ReadByteDsPagedBased}, {0x10000, F::ReadByteDsPagedBased}}},
    {"DS byte expand-down", Mode::Legacy, 2, kDs, 0x10000, 0x1210, 0xFFFF, 1, Tweak::None,
     {{0x120F, F::ReadByteDsPagedBounds}, {0x1210, F::ReadByteDsPagedBounds}}},
    {"SS byte based", Mode::Legacy, 2, kSs, 0x10000, 0, 0xFFFF, 1, Tweak::None,
     {{0x10000, kSel}, {0xFFFF, F::ReadByteSsPagedBased}}},
    {"SS byte expand-down", Mode::Legacy, 2, kSs, 0x10000, 0x1000, 0xFFFF, 1, Tweak::None,
     {{0xFFF, F::ReadByteSsPagedBounds}, {0x1000, F::ReadByteSsPagedBounds}}},
    {"ES byte based", Mode::Legacy, 2, kEs, 0x10000, 0, 0xFFFF, 1, Tweak::None,
     {{0x10, F::ReadByteSegPaged}, {0xFFFF, F::ReadByteSegPaged}}},
    {"ES byte expand-down", Mode::Legacy, 2, kEs, 0x10000, 0x1000, 0xFFFF, 1, Tweak::None,
     {{0x1000, F::ReadByteSegPagedBounds}, {0xFFF, F::ReadByteSegPagedBounds}}},
    {"DS byte, base off a 1 KB bound", Mode::Legacy, 2, kDs, 0x10010, 0, 0xFFFF, 1, Tweak::None,
     {{0x3F0, F::ReadByteSegPagedNoCache}}},
    {"DS byte, first page absent", Mode::Legacy, 2, kDs, 0xB0000, 0, 0xFFFF, 1, Tweak::None,
     {{0x1010, kSel}, {0x10, F::ReadByteDsPagedBased}}},
    // protected mode, paging off
    {"dword Low and High siblings", Mode::Protected, 64, kEs, 0x1000, 0, kMax, 4, Tweak::None,
     {{0x10, F::ReadDwordSegUnpagedBasedLow},
      {0x1FF000, F::ReadDwordSegUnpagedBasedHigh},
      {0x1FF000, F::ReadDwordSegUnpagedBasedHigh},
      {0xAF000, F::ReadDwordSegUnpagedBasedHigh},
      {0x9EFFC, F::ReadDwordSegUnpagedBasedLow},
      {0x9EFFD, F::ReadDwordSegUnpagedBasedLow},
      {0x3FFEFFC, F::ReadDwordSegUnpagedBasedHigh},
      {0x3FFEFFD, F::ReadDwordSegUnpagedBasedHigh}}},
    {"qword High first, past the limit in RAM", Mode::Protected, 64, kDs, 0x200000, 0, 0xFFFF, 8, Tweak::None,
     {{0x10, F::ReadQwordSegUnpagedBasedHigh}, {0xFFF8, F::ReadQwordSegUnpagedBasedHigh},
      {0xFFF9, F::ReadQwordSegUnpagedBasedHigh}}},
    {"qword Low first", Mode::Protected, 2, kSs, 0x90000, 0, 0xFFFF, 8, Tweak::None,
     {{0xFFF8, F::ReadQwordSegUnpagedBasedLow}, {0xFFF9, F::ReadQwordSegUnpagedBasedLow}}},
    {"word segment ending below 0xA0000", Mode::Protected, 2, kDs, 0x1000, 0, 0xFFFF, 2, Tweak::None,
     {{0x10, F::ReadWordSegFast16B}, {0xFFFE, F::ReadWordSegFast16B}, {0xFFFF, F::ReadWordSegFast16B}}},
    {"word segment with a short limit", Mode::Protected, 2, kDs, 0x1000, 0, 0x7FFF, 2, Tweak::None,
     {{0x10, F::ReadWordSegFastBased}, {0x7FFE, F::ReadWordSegFastBased}, {0x7FFF, F::ReadWordSegFastBased}}},
    {"word segment ending above 0x9FFFF", Mode::Protected, 2, kDs, 0x9FF10, 0, 0xFFFF, 2, Tweak::None,
     {{0x10, F::ReadWordSegUnpagedBasedLow}, {0xEF, F::ReadWordSegUnpagedBasedLow},
      {0x60F0, F::ReadWordSegUnpagedBasedLow}}},
    {"unpaged flat dword", Mode::Protected, 2, kDs, 0, 0, kMax, 4, Tweak::None,
     {{0x10, F::ReadDwordUnpagedFlatLow},
      {0x100000, F::ReadDwordUnpagedFlatHigh},
      {0xB8000, F::ReadDwordUnpagedFlatHigh},
      {0x500, F::ReadDwordUnpagedFlatLow},
      {0xFFFFFFFC, F::ReadDwordUnpagedFlatLow},
      {0xFFFFFFFD, F::ReadDwordUnpagedFlatLow}}},
    // the limit ends at the RAM top: the general read tests it
    {"unpaged flat dword to the RAM top", Mode::Protected, 2, kEs, 0, 0, 0x1FFFFF, 4, Tweak::None,
     {{0x1FFFFC, F::ReadDwordUnpagedFlatHigh}, {0x1FFFFD, F::ReadDwordUnpagedFlatHigh},
      {0x9FFFD, F::ReadDwordUnpagedFlatHigh}, {0x9FFFC, F::ReadDwordUnpagedFlatLow}}},
    {"unpaged first read in the video area", Mode::Protected, 2, kDs, 0xA0000, 0, 0xFFFF, 4, Tweak::None,
     {{0x10, F::ReadDwordSegUnpagedNoCache}, {0xFFFD, F::ReadDwordSegUnpagedNoCache}}},
    {"unpaged word in the video area", Mode::Protected, 2, kDs, 0xA0000, 0, 0xFFFF, 2, Tweak::None,
     {{0x10, F::ReadWordSegUnpagedNoCache}}},
    {"unpaged qword in the video area", Mode::Protected, 2, kDs, 0xA0000, 0, 0xFFFF, 8, Tweak::None,
     {{0x10, F::ReadQwordSegUnpagedNoCache}, {0xFFF9, F::ReadQwordSegUnpagedNoCache}}},
    {"unpaged byte in the video area", Mode::Protected, 2, kDs, 0xA0000, 0, 0xFFFF, 1, Tweak::None,
     {{0x10, F::ReadByteSegUnpagedNoCache}, {0x10000, F::ReadByteSegUnpagedNoCache}}},
    {"byte Low and High siblings", Mode::Protected, 64, kEs, 0x1000, 0, kMax, 1, Tweak::None,
     {{0x10, F::ReadByteSegUnpagedBasedLow},
      {0x1FF000, F::ReadByteSegUnpagedBasedHigh},
      {0xAF000, F::ReadByteSegUnpagedBasedHigh},
      {0x9EFFF, F::ReadByteSegUnpagedBasedLow},
      {0x3FFEFFF, F::ReadByteSegUnpagedBasedHigh},
      {0x3FFF000, F::ReadByteSegUnpagedBasedHigh}}},
    {"flat byte Low and High", Mode::Protected, 2, kDs, 0, 0, kMax, 1, Tweak::None,
     {{0x10, F::ReadByteUnpagedFlatLow},
      {0x100000, F::ReadByteUnpagedFlatHigh},
      {0xB0010, F::ReadByteUnpagedFlatHigh},
      {0x9FFFF, F::ReadByteUnpagedFlatLow},
      {0x1FFFFF, F::ReadByteUnpagedFlatHigh},
      {0x200000, F::ReadByteUnpagedFlatHigh},
      {0xFFFFFFFF, F::ReadByteUnpagedFlatHigh}}},
    // 64 MB: the Ram64M forms and their video-window siblings
    {"flat byte in 64 MB", Mode::Protected, 64, kDs, 0, 0, kMax, 1, Tweak::None,
     {{0x200000, F::ReadByteUnpagedFlatRam64M},
      {0xB0C10, F::ReadByteVram},
      {0xB0C10, F::ReadByteVram},
      {0x200000, F::ReadByteUnpagedFlatRam64M},
      {0x7C00, F::ReadByteUnpagedFlatLow},
      {0x200000, F::ReadByteUnpagedFlatHigh}}},
    {"flat word in 64 MB", Mode::Protected, 64, kEs, 0, 0, kMax, 2, Tweak::None,
     {{0x200000, F::ReadWordUnpagedFlatRam64M},
      {0xB0C10, F::ReadWordVram},
      {0x500, F::ReadWordUnpagedFlatLow},
      {0x200000, F::ReadWordUnpagedHighFast},
      {0xB0C10, F::ReadWordUnpagedHighFast},
      {0x500, F::ReadWordUnpagedFlatLow}}},
    {"flat dword in 64 MB", Mode::Protected, 64, kDs, 0, 0, kMax, 4, Tweak::None,
     {{0x3FFFFFC, F::ReadDwordUnpagedFlatRam64M},
      {0x3FFFFFD, F::ReadDwordUnpagedFlatRam64M},
      {0xB0BFE, F::ReadDwordUnpagedFlatRam64M},
      {0xB0C00, F::ReadDwordVram},
      {0x100000, F::ReadDwordUnpagedFlatRam64M},
      {0x10, F::ReadDwordUnpagedFlatLow}}},
    {"flat qword Low and High", Mode::Protected, 2, kSs, 0, 0, kMax, 8, Tweak::None,
     {{0x9FFF8, F::ReadQwordUnpagedFlatLow},
      {0x9FFF9, F::ReadQwordUnpagedFlatLow},
      {0x100000, F::ReadQwordUnpagedFlatHigh},
      {0x1FFFF8, F::ReadQwordUnpagedFlatHigh},
      {0x1FFFF9, F::ReadQwordUnpagedFlatHigh},
      {0x500, F::ReadQwordUnpagedFlatLow}}},
    {"alignment checking on", Mode::Protected, 2, kDs, 0x1000, 0, 0xFFFF, 4, Tweak::AlignmentCheck,
     {{0x11, F::ReadDwordOperand}}},
    // real mode
    {"A20 closed", Mode::Real, 2, kDs, 0x1000, 0, 0xFFFF, 4, Tweak::A20Closed, {{0x10, F::ReadDwordOperand}}},
    {"real 64 KB dword", Mode::Real, 2, kDs, 0x1000, 0, 0xFFFF, 4, Tweak::None,
     {{0xFFFD, kSel}, {0xFFFC, F::ReadDwordSegFast16}, {0xFFFD, F::ReadDwordSegFast16}}},
    {"real 64 KB word", Mode::Real, 2, kSs, 0x90000, 0, 0xFFFF, 2, Tweak::None,
     {{0xFFFE, F::ReadWordSegFast16}, {0xFFFF, F::ReadWordSegFast16}}},
    {"real 64 KB qword", Mode::Real, 2, kEs, 0x1000, 0, 0xFFFF, 8, Tweak::None,
     {{0xFFF8, F::ReadQwordSegFast16}, {0xFFF9, F::ReadQwordSegFast16}}},
    {"real 64 KB at 0x9FF10", Mode::Real, 2, kDs, 0x9FF10, 0, 0xFFFF, 4, Tweak::None,
     {{0x10, F::ReadDwordSegUnpagedBasedLow}, {0xFFFC, F::ReadDwordSegUnpagedBasedLow}}},
    {"real 64 KB at 0x200000 in 64 MB", Mode::Real, 64, kDs, 0x200000, 0, 0xFFFF, 4, Tweak::None,
     {{0x10, F::ReadDwordSegFast16}}},
    {"real 64 KB at 0x200000 past 2 MB", Mode::Real, 2, kDs, 0x200000, 0, 0xFFFF, 4, Tweak::None,
     {{0x10, F::ReadDwordSegUnpagedNoCache}}},
    {"real 64 KB ending at the RAM top", Mode::Real, 2, kDs, 0x1F0000, 0, 0xFFFF, 4, Tweak::None,
     {{0x10, F::ReadDwordSegFast16}, {0xFFFC, F::ReadDwordSegFast16}}},
    {"real 64 KB past the RAM top", Mode::Real, 2, kDs, 0x1F0010, 0, 0xFFFF, 4, Tweak::None,
     {{0x10, F::ReadDwordSegUnpagedBasedHigh}, {0xFFEC, F::ReadDwordSegUnpagedBasedHigh},
      {0xFFED, F::ReadDwordSegUnpagedBasedHigh}, {0x10, F::ReadDwordSegUnpagedBasedHigh}}},
    {"real flat dword", Mode::Real, 2, kDs, 0, 0, kMax, 4, Tweak::None,
     {{0x10, F::ReadDwordUnpagedFlatLow}, {0x180000, F::ReadDwordUnpagedFlatHigh}}},
    {"real flat dword in 64 MB", Mode::Real, 64, kDs, 0, 0, kMax, 4, Tweak::None,
     {{0x200000, F::ReadDwordUnpagedFlatRam64M}}},
    {"real flat qword in 64 MB", Mode::Real, 64, kDs, 0, 0, kMax, 8, Tweak::None,
     {{0x200000, F::ReadQwordUnpagedHighFast},
      {0xB0C00, F::ReadQwordUnpagedFlatVram},
      {0x3FFFFF8, F::ReadQwordUnpagedHighFast},
      {0x3FFFFF9, F::ReadQwordUnpagedHighFast},
      {0x7C00, F::ReadQwordUnpagedFlatLow},
      {0x200000, F::ReadQwordUnpagedFlatHigh}}},
    {"real flat word", Mode::Real, 2, kDs, 0, 0, kMax, 2, Tweak::None,
     {{0x10, F::ReadWordUnpagedFlatLow}, {0x1FFFFE, F::ReadWordUnpagedHighFast},
      {0xFFFFFFFF, F::ReadWordUnpagedHighFast}}},
    {"real word, 4 GB limit", Mode::Real, 2, kDs, 0x10000, 0, kMax, 2, Tweak::None,
     {{0x10, F::ReadWordSegFast32}, {0xFFFFFFFE, F::ReadWordSegFast32}, {0xFFFFFFFF, F::ReadWordSegFast32},
      {0x1F0000, F::ReadWordSegFast32}, {0xA0000, F::ReadWordSegFast32}}},
    {"real word, short limit", Mode::Real, 2, kSs, 0x1000, 0, 0x7FFF, 2, Tweak::None,
     {{0x7FFE, F::ReadWordSegFastBased}, {0x7FFF, F::ReadWordSegFastBased}}},
    {"real 64 KB byte", Mode::Real, 2, kDs, 0x1000, 0, 0xFFFF, 1, Tweak::None,
     {{0xFFFF, F::ReadByteSegFast16}, {0x10000, F::ReadByteSegFast16}}},
    {"real byte past 0x90000", Mode::Real, 2, kDs, 0x95000, 0, 0xFFFF, 1, Tweak::None,
     {{0, F::ReadByteSegUnpagedBasedLow}, {0xB000, F::ReadByteSegUnpagedBasedLow}}},
    {"real byte, 64 KB in the video area", Mode::Real, 2, kEs, 0xA0000, 0, 0xFFFF, 1, Tweak::None,
     {{0x10, F::ReadByteSegUnpaged16}, {0xFFFF, F::ReadByteSegUnpaged16}, {0x10000, F::ReadByteSegUnpaged16}}},
    {"real byte, 4 GB limit in the video area", Mode::Real, 2, kEs, 0xA0000, 0, kMax, 1, Tweak::None,
     {{0x10, F::ReadByteSegUnpagedNoLimit}, {0xFFFFFFFF, F::ReadByteSegUnpagedNoLimit}}},
    {"real byte, other limit in the video area", Mode::Real, 2, kEs, 0xA0000, 0, 0x1FFFF, 1, Tweak::None,
     {{0x10, F::ReadByteSegUnpagedNoCache}, {0x20000, F::ReadByteSegUnpagedNoCache}}},
    {"real flat byte", Mode::Real, 2, kDs, 0, 0, kMax, 1, Tweak::None,
     {{0x1FFFFF, F::ReadByteUnpagedFlatHigh}, {0x10, F::ReadByteUnpagedFlatLow}}},
    {"real word, 4 GB limit from 1 MB", Mode::Real, 2, kDs, 0x100000, 0, kMax, 2, Tweak::None,
     {{0x10, F::ReadWordSegUnpagedBasedHigh}, {0x7FFFF000, F::ReadWordSegUnpagedBasedHigh}}},
};

}  // namespace read_rows

class ReadSelectorTest : public DifferentialTest {
protected:
    Result RunRow(const read_rows::Row& row, bool forced, std::vector<X86Form>& occupants) {
        Begin(forced);
        X86SegmentRegister& s = row.seg == read_rows::kDs ? X86SegDs : row.seg == read_rows::kSs ? X86SegSs : X86SegEs;
        X86AccessorFn S::*slot = row.width == 1   ? &S::ReadByte
                                 : row.width == 2 ? &S::ReadWord
                                 : row.width == 4 ? &S::ReadDword
                                                  : &S::ReadQword;
        if (row.tweak == read_rows::Tweak::A20Closed) X86MemoryMapView.addressMask = ~0x100000ull;
        X86AlignmentCheckActive = row.tweak == read_rows::Tweak::AlignmentCheck;
        Seg(s, row.base, row.lower, row.upper, row.lower > row.upper ? 0 : kDataRw);
        Install(s);
        Result run;
        for (const read_rows::Step& step : row.steps) {
            ClearFaults();
            X86Cr2 = 0;
            X86Operand.segment = &s;
            X86Operand.offset = step.offset;
            std::memset(X86Operand.value, 0x5A, sizeof(X86Operand.value));
            const bool ok = (s.*slot)();
            run.calls.push_back(Record(ok, X86Operand.value, 8));
            occupants.push_back(X86FindForm(s.*slot));
        }
        X86MemoryMapView.addressMask = ~0ull;
        X86AlignmentCheckActive = 0;
        Finish(run);
        return run;
    }
};

// ---- forms called directly: the system-read forms and the forms no
// selector installs, against the generic read of their width

struct DirectForm {
    const char* name;
    X86AccessorFn form;
    X86AccessorFn generic;
    u32 width;
    std::vector<Mode> modes;
    // Only shapes of lower bound 0 with a 1 KB-aligned base (the DS forms'
    // precondition), or every shape.
    bool dsShapesOnly;
    bool onDs;  // through DS, else through ES
    // Through SS: the forms of a 64 KB stack (offset-keyed ones need SS of
    // a page-cache kind).
    bool onSs = false;
    bool ssOffsetKeyed = false;
};

// The DS read half no selector installs, with the cached write half
// (which consumes the target it leaves), against the generic pair; the
// write stores the complement of the value read.
bool DsPagedBasedBPair() {
    if (!MemRmwReadDwordDsPagedBasedB()) return false;
    X86Operand.value[0] ^= 0xFF;
    return MemRmwWriteDwordSegCached();
}
bool GenericDsPair() {
    X86Operand.segment = &X86SegDs;
    if (!MemRmwReadDwordOperand()) return false;
    X86Operand.value[0] ^= 0xFF;
    return MemRmwWriteDwordOperand();
}

const DirectForm kDirectForms[] = {
    {"MemReadWordUnpagedFlatUnchecked", MemReadWordUnpagedFlatUnchecked, MemReadWordOperand, 2, {Mode::Protected},
     false, false},
    {"MemReadWordSegUnpagedBasedUnchecked", MemReadWordSegUnpagedBasedUnchecked, MemReadWordOperand, 2,
     {Mode::Protected}, false, false},
    {"MemReadDwordUnpagedFlatUnchecked", MemReadDwordUnpagedFlatUnchecked, MemReadDwordOperand, 4,
     {Mode::Protected}, false, false},
    {"MemReadDwordSegUnpagedBasedUnchecked", MemReadDwordSegUnpagedBasedUnchecked, MemReadDwordOperand, 4,
     {Mode::Protected}, false, false},
    {"MemReadByteUnpagedFlatUnchecked", MemReadByteUnpagedFlatUnchecked, MemReadByteOperand, 1, {Mode::Protected},
     false, false},
    {"MemReadByteSegUnpagedBasedUnchecked", MemReadByteSegUnpagedBasedUnchecked, MemReadByteOperand, 1,
     {Mode::Protected}, false, false},
    {"MemReadWordSegFastLimit", MemReadWordSegFastLimit, MemReadWordOperand, 2, {Mode::Real},
     false, false},
    {"MemWriteByteSegPagedNoCacheRam64M", X86WriteFormRoutine(X86Form::WriteByteSegPagedNoCacheRam64M),
     MemWriteByteOperand, 1, {Mode::Legacy}, false, false},
    {"MemReadByteDsPagedBasedFillOnly", MemReadByteDsPagedBasedFillOnly, MemReadByteOperand, 1, {Mode::Legacy}, true,
     true},
    {"MemReadDwordDsPagedBasedB", MemReadDwordDsPagedBasedB, MemReadDwordOperand, 4, {Mode::Legacy}, true, true},
    {"MemReadQwordFlatRamUnchecked", MemReadQwordFlatRamUnchecked, MemReadQwordOperand, 8,
     {Mode::Real, Mode::Protected, Mode::Legacy, Mode::Pae, Mode::V86}, false, false},
    {"MemReadQwordSegRamUnchecked", MemReadQwordSegRamUnchecked, MemReadQwordOperand, 8,
     {Mode::Real, Mode::Protected, Mode::Legacy, Mode::Pae, Mode::V86}, false, false},
    {"MemRmwReadDwordDsPagedBasedB and its write half", DsPagedBasedBPair, GenericDsPair, 4, {Mode::Legacy}, true,
     true},
    {"MemWriteByteSs16Unpaged", X86WriteFormRoutine(X86Form::WriteByteSs16Unpaged), MemWriteByteOperand, 1,
     {Mode::Real, Mode::Protected}, false, false, true, true},
    {"MemWriteWordSs16Unpaged", X86WriteFormRoutine(X86Form::WriteWordSs16Unpaged), MemWriteWordOperand, 2,
     {Mode::Real, Mode::Protected}, false, false, true, true},
    {"MemWriteWordSs16UnpagedLinear", X86WriteFormRoutine(X86Form::WriteWordSs16UnpagedLinear), MemWriteWordOperand,
     2, {Mode::Real, Mode::Protected}, false, false, true, false},
    {"MemWriteDwordSs16Unpaged", X86WriteFormRoutine(X86Form::WriteDwordSs16Unpaged), MemWriteDwordOperand, 4,
     {Mode::Real, Mode::Protected}, false, false, true, true},
    {"MemWriteDwordSs16UnpagedLinear", X86WriteFormRoutine(X86Form::WriteDwordSs16UnpagedLinear),
     MemWriteDwordOperand, 4, {Mode::Real, Mode::Protected}, false, false, true, false},
    {"MemWriteQwordSs16Unpaged", X86WriteFormRoutine(X86Form::WriteQwordSs16Unpaged), MemWriteQwordOperand, 8,
     {Mode::Real, Mode::Protected}, false, false, true, true},
    {"MemWriteQwordSs16UnpagedLinear", X86WriteFormRoutine(X86Form::WriteQwordSs16UnpagedLinear),
     MemWriteQwordOperand, 8, {Mode::Real, Mode::Protected}, false, false, true, false},
};

class DirectFormTest : public DifferentialTest {
protected:
    // The form (or, forced, the generic read) at offset, twice, at the top
    // and the bottom of its 1 KB page, then at offset again.
    Result DirectOnce(const DirectForm& f, const Shape& shape, u32 offset, bool forced) {
        Begin(forced);
        X86SegmentRegister& s = f.onSs ? X86SegSs : f.onDs ? X86SegDs : X86SegEs;
        Seg(s, shape.base, shape.lower, shape.upper, shape.attributes);
        Install(s);
        Result run;
        const u32 page = offset & ~0x3FFu;
        for (u32 at : {offset, offset, page + 0x3F8, page, offset}) {
            ClearFaults();
            X86Cr2 = 0;
            X86Operand.segment = &s;
            X86Operand.offset = at;
            std::memset(X86Operand.value, 0x5A, sizeof(X86Operand.value));
            const bool ok = forced ? f.generic() : f.form();
            run.calls.push_back(Record(ok, X86Operand.value, 8));
        }
        Finish(run);
        return run;
    }
};

// The system-read forms need a lower bound of 0 and a flat form a zero
// base; the DS forms need DS of the DS kind: only such shapes are offered.
bool ShapeFits(const DirectForm& f, const Shape& shape) {
    if (f.onSs) {
        return (shape.attributes & kSegWritable) != 0 && shape.lower == 0 && shape.upper == 0xFFFF &&
               (!f.ssOffsetKeyed || (shape.base & 0x3FF) == 0);
    }
    if (shape.attributes == 0 || shape.lower != 0) return f.modes.size() > 1;
    if (f.dsShapesOnly) return (shape.base & 0x3FF) == 0;
    // The write form leaves the rights to whoever installs it.
    if (f.generic == MemWriteByteOperand) return (shape.attributes & kSegWritable) != 0;
    if (f.form == MemReadWordUnpagedFlatUnchecked || f.form == MemReadDwordUnpagedFlatUnchecked ||
        f.form == MemReadByteUnpagedFlatUnchecked)
        return shape.base == 0;
    // A segment wholly in conventional RAM.
    if (f.form == MemReadWordSegFastLimit) return shape.base + shape.upper <= 0x9FFFF;
    return true;
}

TEST_F(DirectFormTest, FormsCalledDirectlyAgreeWithTheGenericRead) {
    for (u64 mb : {1ull, 2ull, 64ull}) {
        Machine(mb << 20);
        for (const DirectForm& f : kDirectForms) {
            for (Mode m : f.modes) {
                Enter(m);
                for (const Shape& shape : kShapes) {
                    if (!ShapeFits(f, shape)) continue;
                    std::vector<u32> offsets = {shape.lower, shape.upper - (f.width - 1),
                                                shape.upper - (f.width - 1) + 1, 0x3FE, 0x3FC, 0x7FF, 0xFFFC,
                                                0xFFFF, 0x1000, 0x9FFFC - static_cast<u32>(shape.base),
                                                0xA0000 - static_cast<u32>(shape.base),
                                                static_cast<u32>((mb << 20) - 8 - shape.base),
                                                static_cast<u32>((mb << 20) - 7 - shape.base)};
                    if (shape.lower > 0) offsets.push_back(shape.lower - 1);
                    for (u32 offset : offsets) {
                        SCOPED_TRACE(testing::Message() << f.name << ", " << mb << " MB, mode " << static_cast<int>(m)
                                                        << ", " << shape.name << ", offset 0x" << std::hex << offset);
                        Differ([&](bool forced) { return DirectOnce(f, shape, offset, forced); });
                    }
                }
            }
        }
    }
}

// The code-address form with the instruction-pointer mask: where RIP lies
// within the mask (as every fetch leaves it) the address of the masked
// paging-off form; beyond it, the masked RIP.
TEST_F(DirectFormTest, CodeAddressWithTheInstructionPointerMask) {
    struct Case {
        u64 ripMask, rip, csBase, a20;
        u64 expected;  // 0: the masked paging-off form's address
    };
    const Case cases[] = {
        {0xFFFF, 0x10123, 0, ~0ull, 0x123},
        {0xFFFFFFFF, 0x10, 0xFFFF0, ~0x100000ull, 0},
        {0xFFFF, 0xFFFF, 0xFFFF0, ~0ull, 0},
        {0xFFFF, 0xFFFF, 0xFFFF0, ~0x100000ull, 0},
        {0xFFFFFFFF, 0xFFFFFFF0, 0x20, ~0ull, 0},
        {0xFFFFFFFF, 0x1234, 0xFFFFF000, ~0x100000ull, 0},
    };
    Enter(Mode::Real);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.rip << " " << c.csBase);
        X86RipMask = c.ripMask;
        X86Rip = c.rip;
        X86SegCs.Base = c.csBase;
        X86MemoryMapView.addressMask = c.a20;
        const u64 expected = c.expected != 0 || c.rip > c.ripMask ? c.expected : PageTranslateCsRipMasked();
        EXPECT_EQ(PageTranslateRipUnpagedIpMask(), expected);
    }
    X86MemoryMapView.addressMask = ~0ull;
}

// The protected word and dword selectors set the system-read slot of their
// width when the first read is in RAM, by the base; otherwise it keeps the
// generic form.
TEST_F(ReadSelectorTest, SystemReadSlotsFollowTheFirstRead) {
    struct Case {
        u64 base;
        u32 upper, offset;
        X86AccessorFn byte, word, dword;
    };
    const Case cases[] = {
        {0, 0xFFFFFFFF, 0x10, MemReadByteUnpagedFlatUnchecked, MemReadWordUnpagedFlatUnchecked,
         MemReadDwordUnpagedFlatUnchecked},
        {0, 0xFFFFFFFF, 0x1F0000, MemReadByteUnpagedFlatUnchecked, MemReadWordUnpagedFlatUnchecked,
         MemReadDwordUnpagedFlatUnchecked},
        {0x1000, 0xFFFF, 0x10, MemReadByteSegUnpagedBasedUnchecked, MemReadWordSegUnpagedBasedUnchecked,
         MemReadDwordSegUnpagedBasedUnchecked},
        {0, 0xFFFFFFFF, 0xB0000, MemReadByteOperand, MemReadWordOperand, MemReadDwordOperand},
        // past the limit
        {0x1000, 0xFFFF, 0x10000, MemReadByteOperand, MemReadWordOperand, MemReadDwordOperand},
    };
    Machine(2 << 20);
    Enter(Mode::Protected);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.base << " " << c.offset);
        // Each width's selector first, on its own: a set one installs
        // keeps the other widths' selectors from running.
        const std::pair<X86AccessorFn S::*, X86AccessorFn S::*> slots[] = {
            {&S::ReadByte, &S::SystemReadByte}, {&S::ReadWord, &S::SystemReadWord}, {&S::ReadDword, &S::SystemReadDword}};
        const X86AccessorFn expected[] = {c.byte, c.word, c.dword};
        for (int i = 0; i < 3; ++i) {
            Seg(X86SegEs, c.base, 0, c.upper, kDataRw);
            X86InstallProtAccessors(X86SegEs, 0);
            X86Operand.segment = &X86SegEs;
            X86Operand.offset = c.offset;
            ClearFaults();
            (X86SegEs.*slots[i].first)();
            EXPECT_EQ(X86SegEs.*slots[i].second, expected[i]) << "width " << (1 << i);
        }
    }
    ClearFaults();
}

// A DS read record filled by the paged form serves the page only while
// its translation holds: after the page is mapped onto another frame (and
// the TLB flushed), and after a device is mapped over that frame, the
// same slot reads the new frame and then the device.
TEST_F(ReadSelectorTest, ReadRecordsFollowRemapsAndMapChanges) {
    Machine(2 << 20);
    Enter(Mode::Legacy);
    Seg(X86SegDs, 0x10000, 0, 0xFFFF, kDataRw);
    X86InstallProtAccessors(X86SegDs, 1);
    const auto read = [] {
        ClearFaults();
        X86Operand.segment = &X86SegDs;
        X86Operand.offset = 0x10;
        EXPECT_TRUE(X86SegDs.ReadDword());
        u32 v;
        std::memcpy(&v, X86Operand.value, 4);
        return v;
    };
    EXPECT_EQ(read(), Get<u32>(0x10010));
    EXPECT_EQ(X86SegDs.ReadDword, MemReadDwordDsPagedBased);
    Put<u32>(0x10010, 0x11223344);
    EXPECT_EQ(read(), 0x11223344u);  // the record's page
    Put<u32>(0x20010, 0x55667788);
    Map(0x10000, 0x20000);
    FlushAll();
    EXPECT_EQ(read(), 0x55667788u);
    device_.calls.clear();
    MapDevice(device_, 0x20000 >> 10, 1);
    EXPECT_EQ(read(), 0x13121110u);  // the device's bytes are their addresses' low bytes
    EXPECT_EQ(device_.calls.size(), 1u);
    EXPECT_EQ(X86SegDs.ReadDword, MemReadDwordDsPagedBased);
}

// Each row's slot, called at its offsets in turn, holds the form named
// after each call, and every call gives the generic forms' result.
TEST_F(ReadSelectorTest, ReadSelectorsInstallTheNamedForms) {
    for (const read_rows::Row& row : read_rows::kRows) {
        SCOPED_TRACE(row.name);
        Machine(static_cast<u64>(row.ramMb) << 20);
        Enter(row.mode);
        std::vector<X86Form> occupants, generic;
        Differ([&](bool forced) { return RunRow(row, forced, forced ? generic : occupants); });
        ASSERT_EQ(occupants.size(), row.steps.size());
        for (size_t i = 0; i < occupants.size(); ++i) {
            EXPECT_EQ(occupants[i], row.steps[i].occupant)
                << "after offset 0x" << std::hex << row.steps[i].offset << ": "
                << (occupants[i] == X86Form::Count ? "the selector" : X86GetFormInfo(occupants[i]).name);
        }
    }
}

}  // namespace

namespace {

// The choices that fill the byte, word and dword read slots at once: after
// the first read through one slot the other two hold the set's forms
// before they are ever called.
TEST_F(ReadSelectorTest, SetsFillTheSiblingReadSlots) {
    struct Case {
        const char* name;
        Mode mode;
        u32 ramMb;
        u64 base;
        u32 upper, offset, width;
        X86AccessorFn byte, word, dword;
    };
    const Case cases[] = {
        {"real 64 KB, first a byte", Mode::Real, 2, 0x20000, 0xFFFF, 0x10, 1, MemReadByteSegFast16,
         MemReadWordSegFast16, MemReadDwordSegFast16},
        {"real 64 KB from 1 MB, first a word", Mode::Real, 64, 0x300000, 0xFFFF, 0x10, 2, MemReadByteSegFast16,
         MemReadWordSegFast16, MemReadDwordSegFast16},
        {"protected flat in 64 MB, first a byte", Mode::Protected, 64, 0, 0xFFFFFFFF, 0x200000, 1,
         MemReadByteUnpagedFlatRam64M, MemReadWordUnpagedFlatRam64M, MemReadDwordUnpagedFlatRam64M},
        {"protected flat in 2 MB, first a dword", Mode::Protected, 2, 0, 0xFFFFFFFF, 0x100000, 4,
         MemReadByteUnpagedFlatHigh, MemReadWordUnpagedHighFast, MemReadDwordUnpagedFlatHigh},
        {"paged DS based, first a dword", Mode::Legacy, 2, 0x10000, 0xFFFF, 0x10, 4, MemReadByteDsPagedBased,
         MemReadWordDsPagedBased, MemReadDwordDsPagedBased},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine(static_cast<u64>(c.ramMb) << 20);
        Enter(c.mode);
        Seg(X86SegDs, c.base, 0, c.upper, kDataRw);
        Install(X86SegDs);
        ClearFaults();
        X86Operand.segment = &X86SegDs;
        X86Operand.offset = c.offset;
        X86AccessorFn S::*slot = c.width == 1 ? &S::ReadByte : c.width == 2 ? &S::ReadWord : &S::ReadDword;
        EXPECT_TRUE((X86SegDs.*slot)());
        u64 v = 0;
        std::memcpy(&v, X86Operand.value, c.width);
        u64 expected = 0;
        std::memcpy(&expected, Ram() + c.base + c.offset, c.width);
        EXPECT_EQ(v, expected);
        EXPECT_EQ(X86SegDs.ReadByte, c.byte);
        EXPECT_EQ(X86SegDs.ReadWord, c.word);
        EXPECT_EQ(X86SegDs.ReadDword, c.dword);
    }
    ClearFaults();
}

}  // namespace

namespace {

// Stores through a zero-base DS (or SS for bytes) with paging off that move
// between RAM, the legacy VGA area and the video window: after each store
// the slot holds the named form, and every store gives the generic result
// (RAM, video buffer, dirty map).
class WindowFormTest : public DifferentialTest {
protected:
    struct Step {
        u32 offset;
        X86Form occupant;
    };
    Result Run(X86SegmentRegister& s, u32 upper, u32 width, const std::vector<Step>& steps, bool forced,
               std::vector<X86Form>& occupants) {
        Begin(forced);
        Seg(s, 0, 0, upper, kDataRw);
        Install(s);
        X86AccessorFn S::*slot = width == 1   ? &S::WriteByte
                                 : width == 2 ? &S::WriteWord
                                 : width == 4 ? &S::WriteDword
                                              : &S::WriteQword;
        Result run;
        u8 n = 0;
        for (const Step& step : steps) {
            ClearFaults();
            X86Operand.segment = &s;
            X86Operand.offset = step.offset;
            for (u32 k = 0; k < 8; ++k) X86Operand.value[k] = static_cast<u8>(0x31 + 8 * n + k);
            ++n;
            const bool ok = (s.*slot)();
            run.calls.push_back(Record(ok, X86Operand.value, width));
            occupants.push_back(X86FindForm(s.*slot));
        }
        Finish(run);
        return run;
    }
    void Check(X86SegmentRegister& s, u32 upper, u32 width, const std::vector<Step>& steps) {
        std::vector<X86Form> occupants, generic;
        Differ([&](bool forced) { return Run(s, upper, width, steps, forced, forced ? generic : occupants); });
        ASSERT_EQ(occupants.size(), steps.size());
        for (size_t i = 0; i < steps.size(); ++i)
            EXPECT_EQ(occupants[i], steps[i].occupant) << "after offset 0x" << std::hex << steps[i].offset << ": "
                                                       << X86GetFormInfo(occupants[i]).name;
    }
};

using F = X86Form;

TEST_F(WindowFormTest, StoresMovingIntoAndOutOfTheVideoWindow) {
    Machine(2 << 20);
    Enter(Mode::Protected);
    // The window is 0xB0C00 to 0xB0FFF.
    Check(X86SegDs, 0xFFFFFFFF, 4,
          {{0x10, F::WriteDwordDsUnpagedZeroBase},
           {0xB0C00, F::WriteDwordVram},
           {0xB0FFC, F::WriteDwordVram},
           {0xB0FFD, F::WriteDwordDsUnpagedZeroBase},  // leaves the window
           {0xB0C02, F::WriteDwordVram},
           {0xA0000, F::WriteDwordDsUnpagedZeroBase},
           {0xB0E00, F::WriteDwordVram},
           {0x100000, F::WriteDwordDsUnpagedZeroBase}});
    Check(X86SegDs, 0xFFFFFFFF, 2,
          {{0xB0FFE, F::WriteWordVram}, {0xB0FFF, F::WriteWordDsUnpagedZeroBase}, {0xB0C01, F::WriteWordVram},
           {0x500, F::WriteWordDsUnpagedZeroBase}});
    Check(X86SegDs, 0xFFFFFFFF, 1,
          {{0xB0BFF, F::WriteByteDsUnpagedZeroBase}, {0xB0C00, F::WriteByteVram}, {0xB0FFF, F::WriteByteVram},
           {0xB1000, F::WriteByteDsUnpagedZeroBase}});
    Check(X86SegSs, 0xFFFFFFFF, 1,
          {{0xB0C10, F::WriteByteVram}, {0xB0C11, F::WriteByteVram}, {0x10, F::WriteByteSsUnpagedZeroBase}});
    // The limit ends inside the window: the store past it faults as the
    // generic store does, and gives the slot back.
    Check(X86SegDs, 0x1FFFFF, 4, {{0xB0C00, F::WriteDwordVram}, {0xB0C04, F::WriteDwordVram}});
    // Other kinds: the memory-map dword form and its window sibling.
    Check(X86SegEs, 0xFFFFFFFF, 4,
          {{0x10, F::WriteDwordUnpagedMapFast},
           {0xB0C00, F::WriteDwordVram},
           {0xB0FFD, F::WriteDwordUnpagedMapFast},
           {0xB0BFE, F::WriteDwordUnpagedMapFast},  // from the code page into the window
           {0xB0C04, F::WriteDwordVram},
           {0xB0810, F::WriteDwordUnpagedMapFast},
           {0xB0010, F::WriteDwordUnpagedMapFast},
           {0x1FFFFC, F::WriteDwordUnpagedMapFast}});
    // SS: the record form takes window stores through the generic path and
    // keeps its slot.
    Check(X86SegSs, 0xFFFFFFFF, 4,
          {{0xB0C00, F::WriteDwordSsFlatFast},
           {0xB0C04, F::WriteDwordSsFlatFast},
           {0x10, F::WriteDwordSsFlatFast},
           {0x14, F::WriteDwordSsFlatFast},
           {0x3FE, F::WriteDwordSsFlatFast},
           {0xB0810, F::WriteDwordSsFlatFast},
           {0xB0010, F::WriteDwordSsFlatFast},
           {0xB0014, F::WriteDwordSsFlatFast},
           {0x1FFFFD, F::WriteDwordSsFlatFast}});
}

// Qwords through DS, bytes, words and qwords through the other registers,
// and the SS word and qword forms, which keep their slot.
TEST_F(WindowFormTest, EveryWidthAndRegisterMovesBetweenItsFormAndTheWindowForm) {
    Machine(2 << 20);
    Enter(Mode::Protected);
    Check(X86SegDs, 0xFFFFFFFF, 8,
          {{0x10, F::WriteQwordUnpagedFlatVga},
           {0xB0C00, F::WriteQwordVram},
           {0xB0FF8, F::WriteQwordVram},
           {0xB0FF9, F::WriteQwordUnpagedFlatVga},  // leaves the window
           {0xB0C03, F::WriteQwordVram},
           {0xB0BFC, F::WriteQwordUnpagedFlatVga},  // from the code page into the window
           {0xA0000, F::WriteQwordUnpagedFlatVga}});
    for (X86SegmentRegister* s : {&X86SegEs, &X86SegFs}) {
        Check(*s, 0xFFFFFFFF, 1,
              {{0x10, F::WriteByteUnpagedVgaFast},
               {0xB0C00, F::WriteByteVram},
               {0xB0FFF, F::WriteByteVram},
               {0xB1000, F::WriteByteUnpagedVgaFast},
               {0xB0BFF, F::WriteByteUnpagedVgaFast}});
        Check(*s, 0xFFFFFFFF, 2,
              {{0xA0000, F::WriteWordUnpagedVgaFast},
               {0xB0FFE, F::WriteWordVram},
               {0xB0FFF, F::WriteWordUnpagedVgaFast},
               {0xB0C01, F::WriteWordVram},
               {0x1FFFFE, F::WriteWordUnpagedVgaFast}});
        Check(*s, 0xFFFFFFFF, 8,
              {{0xB0C08, F::WriteQwordVram},  // the first store already in the window
               {0xB0C10, F::WriteQwordVram},
               {0xB0FFC, F::WriteQwordSegUnpagedVga},
               {0x3FC, F::WriteQwordSegUnpagedVga}});
    }
    // A limit inside the window: the based form, whose window stores reach
    // the buffer and whose store past the limit faults.
    Check(X86SegEs, 0xB0DFF, 8, {{0xB0C00, F::WriteQwordSegUnpagedB}, {0xB0DF8, F::WriteQwordSegUnpagedB},
                                 {0xB0DFC, F::WriteQwordSegUnpagedB}});
    Check(X86SegSs, 0xFFFFFFFF, 2,
          {{0xB0C00, F::WriteWordSsFlatFast}, {0x300, F::WriteWordSsFlatFast}, {0xB0FFF, F::WriteWordSsFlatFast}});
    Check(X86SegSs, 0xFFFFFFFF, 8,
          {{0xB0C00, F::WriteQwordSsUnpaged}, {0x300, F::WriteQwordSsUnpaged}, {0xB0FFC, F::WriteQwordSsUnpaged}});
}

TEST_F(WindowFormTest, TheFixedWindowTakesAlignedDwords) {
    Machine(2 << 20);
    Enter(Mode::Protected);
    // Stores reach the window on megabytes that take no writes of their
    // own: the CPU's directory view with a read-only entry over the 16 MB.
    emu::MemoryPageEntry readOnly{};
    readOnly.flags = 1;
    std::vector<emu::MemoryPageEntry*> directory(X86MemoryMapView.megabyteDirectory,
                                                 X86MemoryMapView.megabyteDirectory + 4096);
    for (u32 m = 0xFD0; m <= 0xFDF; ++m) directory[m] = &readOnly;
    X86MemoryMapView.megabyteDirectory = directory.data();
    // A dirty byte per 1 KB and the spare one after the last.
    video_.assign(16 << 20, 0);
    dirty_.assign((16 << 20) / 1024 + 2, 0);
    cpu_->SetVideoWindow(0xFD000000, 0xFDFFFFFF);
    cpu_->SetVideoBuffers(video_.data(), video_.size(), dirty_.data(), dirty_.size(), &changed_);
    Check(X86SegDs, 0xFFFFFFFF, 4,
          {{0xFD000000, F::WriteDwordLfb},
           {0xFD000004, F::WriteDwordLfb},
           {0xFDFFFFFC, F::WriteDwordLfb},
           {0xFD000002, F::WriteDwordLfb},  // given back, then taken again
           {0xFE000000, F::WriteDwordDsUnpagedZeroBase},
           {0xFD0003FE, F::WriteDwordDsUnpagedZeroBase},  // crosses a 1 KB page
           {0xFD800000, F::WriteDwordLfb},
           {0x7C00, F::WriteDwordDsUnpagedZeroBase}});
    Check(X86SegDs, 0xFFFFFFFF, 2,
          {{0xFD000010, F::WriteWordUnpagedLfbFast},
           {0xFDFFFFFE, F::WriteWordUnpagedLfbFast},
           {0xFD000001, F::WriteWordUnpagedLfbFast},  // given back, then taken again
           {0xFD0003FF, F::WriteWordDsUnpagedZeroBase},  // crosses a 1 KB page
           {0xFD000400, F::WriteWordUnpagedLfbFast},
           {0xFDFFFFFF, F::WriteWordDsUnpagedZeroBase},  // crosses the window's end
           {0xFD000002, F::WriteWordUnpagedLfbFast},
           {0x10, F::WriteWordDsUnpagedZeroBase}});
    Check(X86SegDs, 0xFFFFFFFF, 1,
          {{0xFD000000, F::WriteByteLfb},
           {0xFDFFFFFF, F::WriteByteLfb},
           {0xFD000003, F::WriteByteLfb},
           {0xFE000000, F::WriteByteDsUnpagedZeroBase},
           {0xFCFFFFFF, F::WriteByteDsUnpagedZeroBase},
           {0xFD7FFFFF, F::WriteByteLfb},
           {0x7C00, F::WriteByteDsUnpagedZeroBase}});
    Check(X86SegSs, 0xFFFFFFFF, 1,
          {{0xFD000400, F::WriteByteLfb}, {0xFD000401, F::WriteByteLfb}, {0x10, F::WriteByteSsUnpagedZeroBase}});
    // The limit ends inside the window: the word past it faults as the
    // generic store does and gives the slot back.
    Check(X86SegDs, 0xFD0FFFFF, 2,
          {{0xFD0FFFFC, F::WriteWordUnpagedLfbFast}, {0xFD0FFFFE, F::WriteWordUnpagedLfbFast},
           {0xFD100000, F::WriteWordDsUnpagedZeroBase}});
    Check(X86SegDs, 0xFD0FFFFF, 1, {{0xFD0FFFFF, F::WriteByteLfb}, {0xFD100000, F::WriteByteDsUnpagedZeroBase}});
    RefreshView();
}

}  // namespace

#include "cpu/access/stack_cache.h"

namespace {

// The stack writes through the last-stack-page write cache against the
// checked stack write: each case writes at offset twice, at the top and
// the bottom of its 1 KB page, at offset again, then once more after the
// SS page-cache kind's generation changed (a reload of SS).
class StackWriteCacheTest : public DifferentialTest {
protected:
    template <typename T>
    Result Once(bool (*cached)(emu::CX86CpuCore*, u32, T), bool (*checked)(emu::CX86CpuCore*, u32, T),
                const Shape& shape, u32 offset, bool forced) {
        Begin(forced);
        Seg(X86SegSs, shape.base, shape.lower, shape.upper, shape.attributes);
        Install(X86SegSs);
        Result run;
        const u32 page = offset & ~0x3FFu;
        u8 n = 0;
        for (u32 at : {offset, offset, page + 0x3F8, page, offset, offset + 1, offset}) {
            if (n == 6) {
                // A reload empties the cache and changes the generation.
                Seg(X86SegSs, shape.base, shape.lower, shape.upper, shape.attributes);
                Install(X86SegSs);
            }
            ClearFaults();
            X86Cr2 = 0;
            T value;
            std::memset(&value, 0x21 + 16 * n++, sizeof(T));
            const bool ok = forced ? checked(nullptr, at, value) : cached(nullptr, at, value);
            run.calls.push_back(Record(ok, reinterpret_cast<const u8*>(&value), sizeof(T)));
        }
        Finish(run);
        return run;
    }
};

TEST_F(StackWriteCacheTest, CachedStackWritesAgreeWithTheCheckedWrite) {
    std::vector<Shape> shapes = kShapes;
    shapes.push_back({"expand-down from 0x3FC", 0x1400, 0x3FC, 0xFFFFFFFF, kRw});
    shapes.push_back({"limit 0x140E", 0x10000, 0, 0x140E, kRw});
    shapes.push_back({"limit 0x140F", 0x10000, 0, 0x140F, kRw});
    shapes.push_back({"64 KB at 0x1010", 0x1010, 0, 0xFFFF, kRw});
    for (u64 mb : {1ull, 2ull, 64ull}) {
        Machine(mb << 20);
        for (Mode m : {Mode::Real, Mode::Protected, Mode::Legacy, Mode::Pae, Mode::V86}) {
            Enter(m);
            for (const Shape& shape : shapes) {
                for (u32 width : {2u, 4u, 8u}) {
                    std::vector<u32> offsets = {shape.lower,  shape.upper - (width - 1), shape.upper - (width - 1) + 1,
                                                0x3FC,        0x3FD,  0x3FE,  0x1000, 0x1004, 0xFFFC,
                                                0x9FFFC - static_cast<u32>(shape.base),
                                                0xB03FC - static_cast<u32>(shape.base)};
                    if (shape.lower > 0) offsets.push_back(shape.lower - 1);
                    for (u32 offset : offsets) {
                        SCOPED_TRACE(testing::Message() << mb << " MB, mode " << static_cast<int>(m) << ", "
                                                        << shape.name << ", width " << width << ", offset 0x"
                                                        << std::hex << offset);
                        Differ([&](bool forced) {
                            if (width == 2)
                                return Once<u16>(MemWriteStackWordCached, MemWriteStackWordChecked, shape, offset,
                                                 forced);
                            if (width == 4)
                                return Once<u32>(MemWriteStackDwordCached, MemWriteStackDwordChecked, shape, offset,
                                                 forced);
                            return Once<u64>(MemWriteStackQwordCached, MemWriteStackQwordChecked, shape, offset,
                                             forced);
                        });
                    }
                }
            }
        }
    }
}

// The fill window, worked by hand: SS based at 0x10000 (kind SS), a dword
// at offset 0x1000 fills page 0x1000 only when 0x1000 + 0x40F is inside the
// limit and the page starts at or above the lower bound; the top page of
// 4 GB never; a base off a 1 KB bound keys the linear page.
TEST_F(StackWriteCacheTest, FillWindowAndCover) {
    Machine(2 << 20);
    Enter(Mode::Protected);
    struct Case {
        u32 base, lower, upper, offset;
        bool filled;
    };
    const Case cases[] = {
        {0x10000, 0, 0x140E, 0x1000, false},
        {0x10000, 0, 0x140F, 0x1000, true},
        {0x10000, 0x1001, 0xFFFF, 0x1004, false},
        {0x10000, 0x1000, 0xFFFF, 0x1004, true},
        {0, 0, 0xFFFFFFFF, 0xFFFFFC00, false},
        {0x10010, 0, 0xFFFF, 0x1000, true},  // kind 0: keyed by the linear page
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.base << " " << c.lower << " " << c.upper);
        Seg(X86SegSs, c.base, c.lower, c.upper, kRw);
        Install(X86SegSs);
        X86EmptyOneEntry(X86StackWriteCache);  // as an SS load does
        ClearFaults();
        EXPECT_TRUE(MemWriteStackDwordCached(nullptr, c.offset, 0x11223344));
        EXPECT_EQ(X86StackWriteCache.valid != 0, c.filled);
        if (!c.filled) continue;
        const u32 key = X86StackWriteCache.keyKind == kPageKeyLinear ? c.base + c.offset : c.offset;
        EXPECT_EQ(X86StackWriteCache.tag, key & ~0x3FFull);
    }
    // A device page is remembered without a host page, and the next store
    // in it goes to the device through the entry.
    Seg(X86SegSs, kDevicePage, 0, 0xFFFF, kRw);
    Install(X86SegSs);
    ClearFaults();
    device_.calls.clear();
    EXPECT_TRUE(MemWriteStackDwordCached(nullptr, 0x10, 0x11223344));
    ASSERT_TRUE(X86StackWriteCache.valid);
    EXPECT_EQ(X86StackWriteCache.host, nullptr);
    EXPECT_EQ(X86StackWriteCache.physicalPage, kDevicePage);
    EXPECT_TRUE(MemWriteStackDwordCached(nullptr, 0x3FC, 0x55667788));
    EXPECT_EQ(device_.calls.size(), 2u);
    ClearFaults();
}

}  // namespace

namespace {

// The stack forms through the slots and pointers SS's set installs: word
// and dword POP and PUSH, and reads and writes of every width at an
// explicit offset, on 16-bit and 32-bit stacks of every shape, against the
// same calls with the generic forms forced. Each case calls at the stack
// pointer twice (the selector, then its choice), at the top and the bottom
// of its 1 KB page, at the pointer again, then once more after SS was
// loaded again.
struct StackRoute {
    const char* name;
    u32 width;
    // The slot a POP or PUSH route calls through; null for a pointer route.
    X86AccessorFn X86SegmentRegister::*slot;
    // A pointer route at the offset: data holds the value to store and
    // receives what was read.
    bool (*at)(u32 offset, u8* data);
};

template <typename T, typename Fn, Fn X86CpuState::*Pointer>
bool ReadAt(u32 offset, u8* data) {
    T v;
    if (!(g_x86.*Pointer)(nullptr, offset, &v)) return false;
    std::memcpy(data, &v, sizeof(T));
    return true;
}
template <typename T, typename Fn, Fn X86CpuState::*Pointer>
bool WriteAt(u32 offset, u8* data) {
    T v;
    std::memcpy(&v, data, sizeof(T));
    return (g_x86.*Pointer)(nullptr, offset, v);
}

const StackRoute kStackRoutes[] = {
    {"pop word", 2, &S::PopWord, nullptr},
    {"pop dword", 4, &S::PopDword, nullptr},
    {"push word", 2, &S::PushWord, nullptr},
    {"push dword", 4, &S::PushDword, nullptr},
    {"read word at", 2, nullptr, ReadAt<u16, X86StackReadWordFn, &X86CpuState::X86StackReadWordAt>},
    {"read dword at", 4, nullptr, ReadAt<u32, X86StackReadDwordFn, &X86CpuState::X86StackReadDwordAt>},
    {"read qword at", 8, nullptr, ReadAt<u64, X86StackReadQwordFn, &X86CpuState::X86StackReadQwordAt>},
    {"write word at", 2, nullptr, WriteAt<u16, X86StackWriteWordFn, &X86CpuState::X86StackWriteWordAt>},
    {"write dword at", 4, nullptr, WriteAt<u32, X86StackWriteDwordFn, &X86CpuState::X86StackWriteDwordAt>},
    {"write qword at", 8, nullptr, WriteAt<u64, X86StackWriteQwordFn, &X86CpuState::X86StackWriteQwordAt>},
};

class StackFormTest : public DifferentialTest {
protected:
    // RSP's upper bits, which a 16-bit stack keeps.
    static constexpr u64 kUpper = 0xABCD0000ull;

    Result Once(const StackRoute& route, const Shape& shape, u32 sp, bool forced) {
        Begin(forced);
        Seg(X86SegSs, shape.base, shape.lower, shape.upper, shape.attributes);
        Install(X86SegSs);
        const bool big = (shape.attributes & kSegBig) != 0;
        const u32 page = sp & ~0x3FFu;
        Result run;
        int call = 0;
        for (u32 at : {sp, sp, page + 0x3F8, page, sp, sp}) {
            if (call == 5) {
                Seg(X86SegSs, shape.base, shape.lower, shape.upper, shape.attributes);
                Install(X86SegSs);
            }
            ClearFaults();
            X86Cr2 = 0;
            X86Rip = 0x1000;
            JitCodePos = 0;
            X86Gpr[kRegRsp] = big ? at : kUpper | (at & 0xFFFF);
            u8 data[16];
            for (u32 k = 0; k < 16; ++k) data[k] = static_cast<u8>(0x31 + 16 * call + k);
            ++call;
            bool ok;
            Outcome o;
            if (route.slot != nullptr) {
                std::memcpy(X86Operand.value, data, 16);
                ok = (X86SegSs.*route.slot)();
                o = Record(ok, X86Operand.value, route.width);
                o.occupant = X86FindForm(X86SegSs.*route.slot);
            } else {
                ok = route.at(at, data);
                o = Record(ok, data, route.width);
            }
            run.calls.push_back(o);
        }
        Finish(run);
        return run;
    }

    void SweepStack(std::initializer_list<Mode> modes) {
        std::vector<Shape> shapes;
        for (const Shape& s : kShapes) {
            shapes.push_back(s);
            Shape b = s;
            b.attributes |= kSegBig;
            shapes.push_back(b);
        }
        shapes.push_back({"64 KB at 0x1010", 0x1010, 0, 0xFFFF, kRw});
        shapes.push_back({"32-bit, limit 0x140F", 0x10000, 0, 0x140F, kRw | kSegBig});
        shapes.push_back({"32-bit, expand-down from 0x3FC", 0x1400, 0x3FC, 0xFFFFFFFF, kRw | kSegBig});
        for (Mode m : modes) {
            Enter(m);
            for (const StackRoute& route : kStackRoutes) {
                for (const Shape& shape : shapes) {
                    const u32 w = route.width;
                    std::vector<u32> sps = {0,      2,      4,      0xFFFE, 0xFFFC, 0x3FC,      0x3FE,
                                            0x400,  0x402,  0x1004, shape.lower, shape.upper - (w - 1),
                                            shape.upper - (w - 1) + 1, 0xFFFFFFFE, 0xFFFFFFFC,
                                            0x9FFFC - static_cast<u32>(shape.base),
                                            0xB03FE - static_cast<u32>(shape.base)};
                    if (shape.lower > 0) sps.push_back(shape.lower - 1);
                    for (u32 sp : sps) {
                        SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(m) << ", " << route.name << ", "
                                                        << shape.name << ((shape.attributes & kSegBig) ? " (B)" : "")
                                                        << ", SP 0x" << std::hex << sp);
                        Differ([&](bool forced) { return Once(route, shape, sp, forced); });
                    }
                }
            }
        }
    }
};

TEST_F(StackFormTest, StackFormsAgreeWithTheOracle2Mb) {
    Machine(2 << 20);
    SweepStack({Mode::Real, Mode::Protected, Mode::Legacy, Mode::Pae, Mode::V86});
    EXPECT_GT(cases_, 10000u);
}

TEST_F(StackFormTest, StackFormsAgreeWithTheOracleSmallAndLargeRam) {
    for (u64 mb : {1ull, 64ull}) {
        SCOPED_TRACE(mb);
        Machine(mb << 20);
        SweepStack({Mode::Real, Mode::Legacy});
    }
}

// The occupants the selectors choose, worked out from the state: the
// cached forms outside PAE paging and 64-bit code, the generic ones there
// and with the generic forms forced.
TEST_F(StackFormTest, SelectorsChooseTheCachedForms) {
    Machine(2 << 20);
    using F = X86Form;
    struct Row {
        Mode mode;
        bool forced;
        F pop, push;
    };
    const Row rows[] = {
        {Mode::Real, false, F::PopDwordSsCached, F::PushDwordSsCached},
        {Mode::Protected, false, F::PopDwordSsCached, F::PushDwordSsCached},
        {Mode::Legacy, false, F::PopDwordSsCached, F::PushDwordSsCached},
        {Mode::V86, false, F::PopDwordSsCached, F::PushDwordSsCached},
        {Mode::Pae, false, F::PopDword, F::PushDword},
        {Mode::Legacy, true, F::PopDword, F::PushDword},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(r.mode) << " " << r.forced);
        Enter(r.mode);
        Begin(r.forced);
        Seg(X86SegSs, 0x200000, 0, 0xFFFF, kRw);
        Install(X86SegSs);
        X86Gpr[kRegRsp] = 0x100;
        ClearFaults();
        ASSERT_TRUE(X86SegSs.PushDword());
        ASSERT_TRUE(X86SegSs.PopDword());
        ASSERT_TRUE(X86SegSs.PushWord());
        ASSERT_TRUE(X86SegSs.PopWord());
        u32 v = 0;
        ASSERT_TRUE(X86StackReadDwordAt(nullptr, 0x100, &v));
        ASSERT_TRUE(X86StackWriteQwordAt(nullptr, 0x100, 0));
        EXPECT_EQ(X86FindForm(X86SegSs.PopDword), r.pop);
        EXPECT_EQ(X86FindForm(X86SegSs.PushDword), r.push);
        const bool cached = r.pop == F::PopDwordSsCached;
        EXPECT_EQ(X86FindForm(X86SegSs.PopWord), cached ? F::PopWordSsCached : F::PopWord);
        EXPECT_EQ(X86FindForm(X86SegSs.PushWord), cached ? F::PushWordSsCached : F::PushWord);
        EXPECT_EQ(X86StackReadDwordAt, cached ? MemReadStackDwordCached : MemReadStackDwordChecked);
        EXPECT_EQ(X86StackWriteQwordAt, cached ? MemWriteStackQwordCached : MemWriteStackQwordChecked);
        X86ForceGenericAccessors = 0;
    }
}

// The read and write caches, probed by a planted host page: a hit reads
// the planted bytes (or stores into them), a miss the guest's RAM. A hit
// needs valid, the key kind, the granule with the access inside it and the
// SS generation the fill recorded; every event below makes the next access
// miss, and neither cache serves the other.
class StackCacheTest : public StackFormTest {
protected:
    void SetUp() override {
        StackFormTest::SetUp();
        Machine(4 << 20);
        Enter(Mode::Legacy);
        Begin(false);
        Seg(X86SegSs, 0x200000, 0, 0xFFFF, kRw | kSegBig);  // kind SS: offset-keyed
        Install(X86SegSs);
        planted_.assign(0x400, 0xEE);
    }
    // A dword read at 0x100 fills the read cache; the planted page replaces
    // its host page.
    void FillAndPlantRead() {
        Put<u32>(0x200100, 0x11223344);
        // The first read may meet a TLB miss, which the checked read serves.
        for (int call = 0; call < 2; ++call) {
            u32 v = 0;
            ClearFaults();
            ASSERT_TRUE(X86StackReadDwordAt(nullptr, 0x100, &v));
            ASSERT_EQ(v, 0x11223344u);
        }
        ASSERT_TRUE(X86StackReadCache.valid);
        EXPECT_EQ(X86StackReadCache.keyKind, kPageKeyOffset);
        EXPECT_EQ(X86StackReadCache.tag, 0u);
        X86StackReadCache.host = planted_.data();
    }
    u32 ReadAt(u32 offset) {
        u32 v = 0;
        ClearFaults();
        EXPECT_TRUE(X86StackReadDwordAt(nullptr, offset, &v));
        return v;
    }
    std::vector<u8> planted_;
};

TEST_F(StackCacheTest, AHitNeedsEveryPartOfTheKey) {
    FillAndPlantRead();
    EXPECT_EQ(ReadAt(0x100), 0xEEEEEEEEu);  // hit
    EXPECT_EQ(ReadAt(0x3FC), 0xEEEEEEEEu);  // the last dword of the granule
    Put<u32>(0x2003FE, 0x55667788);
    // Leaves the granule: the RAM bytes.
    EXPECT_EQ(ReadAt(0x3FE), 0x55667788u);
    EXPECT_EQ(ReadAt(0x400), Get<u32>(0x200400));
    X86StackReadCache.keyKind = kPageKeyLinear;
    EXPECT_EQ(ReadAt(0x100), 0x11223344u);
    FillAndPlantRead();
    X86StackReadCache.valid = 0;
    EXPECT_EQ(ReadAt(0x100), 0x11223344u);
    FillAndPlantRead();
    ++X86StackReadCache.segmentGeneration;
    EXPECT_EQ(ReadAt(0x100), 0x11223344u);
}

TEST_F(StackCacheTest, EveryInvalidatingEventMakesTheNextAccessMiss) {
    struct Event {
        const char* name;
        std::function<void()> run;
    };
    const Event events[] = {
        {"SS load", [] { X86BumpSegmentGeneration(X86SegSs); }},
        {"CPL 0 to 3 with paging on", [] { X86SetCpl(3); }},
        {"a page became code", [] { X86OnCodePageBound(); }},
        {"CR3 load", [] { ASSERT_TRUE(PageWriteCr3(X86Cr3, true)); }},
    };
    for (const Event& e : events) {
        SCOPED_TRACE(e.name);
        X86SetCpl(0);
        FillAndPlantRead();
        // The write cache filled too, with its host page planted.
        for (int call = 0; call < 2; ++call) {
            ClearFaults();
            ASSERT_TRUE(X86StackWriteDwordAt(nullptr, 0x200, 0xCAFEF00D));
        }
        ASSERT_TRUE(X86StackWriteCache.valid);
        std::vector<u8> plantedWrite(0x400, 0);
        X86StackWriteCache.host = plantedWrite.data();
        e.run();
        EXPECT_EQ(ReadAt(0x100), 0x11223344u);
        ClearFaults();
        EXPECT_TRUE(X86StackWriteDwordAt(nullptr, 0x204, 0x01020304));
        EXPECT_EQ(Get<u32>(0x200204), 0x01020304u);
        EXPECT_EQ(plantedWrite[0x204], 0u);
        X86StackWriteCache.valid = 0;
    }
    X86SetCpl(0);
}

TEST_F(StackCacheTest, ReadAndWriteCachesNeverServeEachOther) {
    // A write fills only the write cache; a read there reads RAM.
    for (int call = 0; call < 2; ++call) {
        ClearFaults();
        ASSERT_TRUE(X86StackWriteDwordAt(nullptr, 0x100, 0x13579BDF));
    }
    EXPECT_FALSE(X86StackReadCache.valid);
    ASSERT_TRUE(X86StackWriteCache.valid);
    std::vector<u8> plantedWrite(0x400, 0xEE);
    X86StackWriteCache.host = plantedWrite.data();
    EXPECT_EQ(ReadAt(0x100), 0x13579BDFu);
    // A read fills only the read cache; a write hits the write cache and
    // never the read cache's page.
    FillAndPlantRead();
    ClearFaults();
    ASSERT_TRUE(X86StackWriteDwordAt(nullptr, 0x104, 0x24681357));
    EXPECT_EQ(planted_[0x104], 0xEE);
    EXPECT_EQ(plantedWrite[0x104], 0x57);
}

TEST_F(StackCacheTest, DevicePagesAndCodePagesAreNeverReadCached) {
    Enter(Mode::Protected);
    Begin(false);
    Seg(X86SegSs, 0xB0000, 0, 0xFFFF, kRw);
    Install(X86SegSs);
    u32 v = 0;
    ClearFaults();
    ASSERT_TRUE(X86StackReadDwordAt(nullptr, 0x10, &v));  // the device page
    EXPECT_FALSE(X86StackReadCache.valid);
    ASSERT_TRUE(X86StackReadDwordAt(nullptr, 0x10, &v));
    EXPECT_EQ(device_.calls.size(), 2u);
    // A push into the code page reports every byte and fills nothing.
    g_codeWrites.clear();
    ClearFaults();
    ASSERT_TRUE(X86StackWriteDwordAt(nullptr, 0x810, 0x01020304));
    EXPECT_FALSE(X86StackWriteCache.valid);
    EXPECT_EQ(g_codeWrites.size(), 4u);
}

// Near RET through the members: the first return through the generic
// handler, then one through what it installed, against the same two
// returns forced generic. The installed handler is worked out from the
// stack size, code size and long-mode history.
class NearRetTest : public StackFormTest {};

TEST_F(NearRetTest, ReturnsAndTheHandlersTheyInstall) {
    Machine(4 << 20);
    struct Case {
        const char* name;
        bool bigStack, bigCode, longModeSeen, dword;
        u16 count;
        u32 sp;
        u32 target;  // the return address on the stack (twice)
        X86AccessorFn installed;
        i32 vector;  // of the first return; -1 for none
    };
    const X86AccessorFn W = X86RetNearWord, D = X86RetNearDword;
    const Case cases[] = {
        {"word, 16-bit stack and code", false, false, false, false, 0, 0x100, 0x1234, X86RetNearWordFast16, -1},
        {"word, 16-bit stack, 32-bit code", false, true, false, false, 0, 0x100, 0x1234, X86RetNearWordSp, -1},
        {"word, 16-bit stack after long mode", false, false, true, false, 4, 0x100, 0x1234, X86RetNearWordSp, -1},
        {"word, 32-bit stack", true, false, false, false, 6, 0x100, 0x1234, X86RetNearWordStack32, -1},
        {"word, SP 0xFFFE wraps", false, false, false, false, 2, 0xFFFE, 0x4321, X86RetNearWordFast16, -1},
        {"word, SP 0xFFFF", false, false, false, false, 0, 0xFFFF, 0x4321, W, 12},
        {"word, above the CS limit", false, false, false, false, 0, 0x100, 0xF000, W, 13},
        {"dword, 32-bit stack and code", true, true, false, true, 0, 0x100, 0x12345, X86RetNearDwordEspEip, -1},
        {"dword, 32-bit stack, 16-bit code", true, false, false, true, 8, 0x100, 0x1234, X86RetNearDwordEsp, -1},
        {"dword, 32-bit stack after long mode", true, true, true, true, 0, 0x100, 0x12345, X86RetNearDwordEsp, -1},
        {"dword, 16-bit stack, 32-bit code, SP 0xFFFC wraps", false, true, false, true, 0, 0xFFFC, 0x12345,
         X86RetNearDwordSp, -1},
        {"dword, 16-bit stack and code", false, false, false, true, 6, 0x100, 0x1234, X86RetNearDwordSp, -1},
        {"dword, 16-bit stack after long mode", false, true, true, true, 2, 0x100, 0x12345, X86RetNearDwordSp, -1},
        {"dword, 16-bit stack, SP 0xFFFE", false, false, false, true, 0, 0xFFFE, 0x1234, D, 12},
        {"dword, 16-bit stack, above the CS limit", false, false, false, true, 0, 0x100, 0xF000, D, 13},
        {"dword, ESP 0xFFFFFFFE", true, true, false, true, 0, 0xFFFFFFFE, 0x12345, D, 12},
        {"dword, above the CS limit", true, true, false, true, 0, 0x100, 0x40000, D, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Enter(Mode::Protected);
        Differ([&](bool forced) {
            Begin(forced);
            Seg(X86SegSs, 0x200000, 0, c.bigStack ? 0xFFFFFFFF : 0xFFFF, kRw | (c.bigStack ? kSegBig : 0));
            Seg(X86SegCs, 0x10000, 0, c.bigCode ? 0x3FFFF : 0xEFFF, kCodeRx | (c.bigCode ? kSegBig : 0));
            Install(X86SegSs);
            Install(X86SegCs);
            X86LongModeEntered = c.longModeSeen;
            Result run;
            for (int call = 0; call < 2; ++call) {
                const u32 sp = call == 0 ? c.sp : (c.sp + 0x10) & (c.bigStack ? ~0u : 0xFFFFu);
                if (static_cast<u64>(sp) + (c.dword ? 4 : 2) <= 0x10000) {
                    if (c.dword) {
                        Put<u32>(0x200000 + static_cast<u64>(sp), c.target + call);
                    } else {
                        Put<u16>(0x200000 + static_cast<u64>(sp), static_cast<u16>(c.target + call));
                    }
                }
                ClearFaults();
                X86Gpr[kRegRsp] = c.bigStack ? sp : kUpper | sp;
                X86Rip = c.bigCode ? 0x12340ull : 0x340ull;
                JitCodePos = 0x40;
                X86HandlerImmediate = c.count;
                const bool ok = (c.dword ? retNearDword : retNearWord)();
                u8 none = 0;
                Outcome o = Record(ok, &none, 0);
                run.calls.push_back(o);
                if (call == 0) {
                    EXPECT_EQ(o.vector, c.vector);
                    const X86AccessorFn member = c.dword ? retNearDword : retNearWord;
                    EXPECT_EQ(member, forced ? (c.dword ? D : W) : c.installed);
                }
                if (!ok) break;
            }
            Finish(run);
            return run;
        });
    }
    X86LongModeEntered = 0;
}

// Hand-worked results: a 16-bit RET in 32-bit code writes the zero-extended
// IP into EIP; the upper bits of ESP stay on a 16-bit stack; a fault
// changes nothing.
TEST_F(NearRetTest, WorkedReturns) {
    Machine(4 << 20);
    Enter(Mode::Protected);
    Seg(X86SegSs, 0x200000, 0, 0xFFFF, kRw);
    Seg(X86SegCs, 0x10000, 0, 0x3FFFF, kCodeRx | kSegBig);
    Install(X86SegSs);
    Install(X86SegCs);
    for (int call = 0; call < 2; ++call) {
        ClearFaults();
        Put<u16>(0x20FFFE, 0x8765);
        X86Gpr[kRegRsp] = 0x5555FFFEull;
        X86Rip = 0x23456;
        JitCodePos = 0x100;
        X86HandlerImmediate = 4;
        ASSERT_TRUE(retNearWord());
        EXPECT_EQ(X86Rip, 0x8765u);
        EXPECT_EQ(X86Gpr[kRegRsp], 0x55550004ull);
        EXPECT_EQ(JitCodePos, static_cast<i32>(0x100 + 0x8765 - 0x23456));
    }
    EXPECT_EQ(retNearWord, X86RetNearWordSp);
    // 16-bit code: the return address above the limit is #GP(0), nothing moves.
    Seg(X86SegCs, 0x10000, 0, 0x7FFF, kCodeRx);
    Install(X86SegCs);
    Install(X86SegSs);
    for (int call = 0; call < 2; ++call) {
        Put<u16>(0x200100, static_cast<u16>(call == 0 ? 0x7FFF : 0x8000));
        ClearFaults();
        X86Gpr[kRegRsp] = 0x100;
        X86Rip = 0x50;
        JitCodePos = 0x10;
        X86HandlerImmediate = 0;
        EXPECT_EQ(retNearWord(), call == 0);
        EXPECT_EQ(X86Rip, call == 0 ? 0x7FFFu : 0x50u);
        EXPECT_EQ(X86Gpr[kRegRsp], call == 0 ? 0x102u : 0x100u);
        EXPECT_EQ(JitCodePos, call == 0 ? 0x10 + 0x7FFF - 0x50 : 0x10);
        EXPECT_EQ(TopVector(), call == 0 ? -1 : 13);
    }
    EXPECT_EQ(retNearWord, X86RetNearWordFast16);
    // A dword RET on the 16-bit stack at SP 0xFFFC in 16-bit code: EIP from
    // 0xFFFC, SP wraps to 0 and 8 after RET 4, the upper bits of ESP stay;
    // the second return runs the form the first installed.
    Seg(X86SegCs, 0x10000, 0, 0xFFFF, kCodeRx);
    Install(X86SegCs);
    const struct {
        u32 sp;
        u16 count;
        u32 target;
        u64 rspAfter;
    } dwords[] = {{0xFFFC, 0, 0x9ABC, 0x77770000}, {0xFFFC, 4, 0x0123, 0x77770004}};
    for (const auto& d : dwords) {
        Put<u32>(0x200000 + d.sp, d.target);
        ClearFaults();
        X86Gpr[kRegRsp] = 0x77770000ull | d.sp;
        X86Rip = 0x400;
        JitCodePos = 0x20;
        X86HandlerImmediate = d.count;
        ASSERT_TRUE(retNearDword());
        EXPECT_EQ(X86Rip, d.target);
        EXPECT_EQ(X86Gpr[kRegRsp], d.rspAfter);
        EXPECT_EQ(JitCodePos, static_cast<i32>(0x20 + d.target - 0x400));
        EXPECT_EQ(retNearDword, X86RetNearDwordSp);
    }
    ClearFaults();
}

}  // namespace

// ---- block runs of REP MOVS and STOS against their element loops

namespace {

enum class BlockOp { MovsUp, MovsDown, Stos };

u32 RunBlock(BlockOp op, u32 width, u32 from, u32 to, u32 mask, u32 count) {
    X86SegmentRegister* ds = &X86SegDs;
    X86SegmentRegister* es = &X86SegEs;
    if (op == BlockOp::Stos) {
        switch (width) {
            case 1: return MemStosByteBlock(es, to, mask, 0xA1, count);
            case 2: return MemStosWordBlock(es, to, mask, 0xB2C3, count);
            default: return MemStosDwordBlock(es, to, mask, 0xD4E5F607, count);
        }
    }
    const bool down = op == BlockOp::MovsDown;
    if (width == 8) return MemMovsQwordBlockUp(ds, es, from, to, mask, count);
    switch (width) {
        case 1:
            return down ? MemMovsByteBlockDown(ds, es, from, to, mask, count)
                        : MemMovsByteBlockUp(ds, es, from, to, mask, count);
        case 2:
            return down ? MemMovsWordBlockDown(ds, es, from, to, mask, count)
                        : MemMovsWordBlockUp(ds, es, from, to, mask, count);
        default:
            return down ? MemMovsDwordBlockDown(ds, es, from, to, mask, count)
                        : MemMovsDwordBlockUp(ds, es, from, to, mask, count);
    }
}

struct BlockCase {
    const char* name;
    Shape source, destination;
    u32 from, to, mask, count;
};

const u32 kRwData = kSegPresent | kSegData | kSegReadable | kSegWritable;
const Shape kLow64{"64 KB at 0x10000", 0x10000, 0, 0xFFFF, kRwData};
const Shape kOther64{"64 KB at 0x20000", 0x20000, 0, 0xFFFF, kRwData};
const Shape kUnaligned64{"64 KB at 0x20010", 0x20010, 0, 0xFFFF, kRwData};
const Shape kSpecial{"the special pages", 0xB0000, 0, 0xFFFF, kRwData};
const Shape kFlat{"flat", 0, 0, 0xFFFFFFFF, kRwData};
const Shape kLimited{"limit 0x1FF0", 0x20000, 0, 0x1FF0, kRwData};
const Shape kDown{"expand-down from 0x1210", 0x300000, 0x1210, 0xFFFF, kRwData};
const Shape kReadOnly{"read-only", 0x20000, 0, 0xFFFF, kSegPresent | kSegData | kSegReadable};
const Shape kExecuteOnly{"execute-only", 0x10000, 0, 0xFFFF, kSegPresent | kSegCode};

// Each case runs with every width and, for MOVS, both directions.
const BlockCase kBlockCases[] = {
    {"within pages, across several", kLow64, kOther64, 0x100, 0x2000, 0xFFFF, 700},
    {"ending at a 1 KB page", kLow64, kOther64, 0x3F0, 0x7F0, 0xFFFF, 4},
    {"source and destination in different 1 KB phases", kLow64, kOther64, 0x3FE, 0x601, 0xFFFF, 600},
    {"unaligned base", kLow64, kUnaligned64, 0x1000, 0x1000, 0xFFFF, 500},
    {"into the segment limit", kLow64, kLimited, 0x100, 0x1E00, 0xFFFF, 200},
    {"below the lower bound", kLow64, kDown, 0x1600, 0x1400, 0xFFFF, 300},
    {"across the 16-bit wrap", kLow64, kOther64, 0xFF00, 0xFF80, 0xFFFF, 200},
    {"down across offset 0", kLow64, kOther64, 0x40, 0x80, 0xFFFF, 200},
    {"across the 16-bit wrap in 4 GB segments", kFlat, kFlat, 0x1FF00, 0x2FF80, 0xFFFF, 200},
    {"past 64 KB with a 32-bit mask", kLow64, kFlat, 0xFF80, 0x2FF80, 0xFFFFFFFF, 200},
    {"through the device, ROM, code and video pages into the absent page", kLow64, kSpecial, 0x0, 0x0, 0xFFFF,
     0x1100},
    {"from the special pages", kSpecial, kOther64, 0x0, 0x100, 0xFFFF, 0x1100},
    {"overlapping, destination one element up", kOther64, kOther64, 0x500, 0x504, 0xFFFF, 300},
    {"overlapping, destination one byte up", kOther64, kOther64, 0x500, 0x501, 0xFFFF, 300},
    {"overlapping, destination one element down", kOther64, kOther64, 0x500, 0x4FC, 0xFFFF, 300},
    {"overlapping, destination one byte down", kOther64, kOther64, 0x900, 0x8FF, 0xFFFF, 300},
    {"same place", kOther64, kOther64, 0x900, 0x900, 0xFFFF, 300},
    {"read-only destination", kLow64, kReadOnly, 0x100, 0x100, 0xFFFF, 10},
    {"execute-only source", kExecuteOnly, kOther64, 0x100, 0x100, 0xFFFF, 10},
    {"near 4 GB", kFlat, kFlat, 0xFFFFF800, 0x2000, 0xFFFFFFFF, 600},
    {"to the top of 2 MB of RAM", kFlat, kFlat, 0x1000, 0x1FFF00, 0xFFFFFFFF, 600},
    {"from the top of 64 MB of RAM", kFlat, kFlat, 0x3FFFF00, 0x1000, 0xFFFFFFFF, 600},
};

}  // namespace

class BlockRunTest : public DifferentialTest {
protected:
    Result BlockOnce(BlockOp op, u32 width, const BlockCase& c, bool forced) {
        Begin(forced);
        Seg(X86SegDs, c.source.base, c.source.lower, c.source.upper, c.source.attributes);
        Seg(X86SegEs, c.destination.base, c.destination.lower, c.destination.upper, c.destination.attributes);
        Result run;
        // The run, then the same again from where it stopped (the caller's
        // next call after a fault, or a run over what the first one wrote).
        u32 from = c.from, to = c.to;
        for (int call = 0; call < 2; ++call) {
            ClearFaults();
            X86Cr2 = 0;
            const u32 done = RunBlock(op, width, from, to, c.mask, c.count);
            const u32 step = op == BlockOp::MovsDown ? 0u - done * width : done * width;
            from = (from + step) & c.mask;
            to = (to + step) & c.mask;
            u8 value[4];
            std::memcpy(value, &done, 4);
            run.calls.push_back(Record(true, value, 4));
        }
        Finish(run);
        return run;
    }
};

TEST_F(BlockRunTest, RunsAgreeWithTheElementLoops) {
    for (u64 mb : {2ull, 64ull}) {
        Machine(mb << 20);
        for (Mode m : {Mode::Real, Mode::Protected, Mode::Legacy, Mode::V86, Mode::Pae}) {
            Enter(m);
            for (const BlockCase& c : kBlockCases) {
                for (BlockOp op : {BlockOp::MovsUp, BlockOp::MovsDown, BlockOp::Stos}) {
                    for (u32 width : {1u, 2u, 4u, 8u}) {
                        // The qword block goes upwards only.
                        if (width == 8 && op != BlockOp::MovsUp) continue;
                        SCOPED_TRACE(testing::Message() << mb << " MB, mode " << static_cast<int>(m) << ", "
                                                        << c.name << ", op " << static_cast<int>(op) << ", width "
                                                        << width);
                        Differ([&](bool forced) { return BlockOnce(op, width, c, forced); });
                    }
                }
            }
        }
    }
    EXPECT_GT(cases_, 1500u);
}

// The REP bodies over the blocks: SI, DI, CX, the budget and the fault
// after every call, up and down, with 16- and 32-bit addressing, a chunk
// cut by the budget, and a cost of 0 (divided as 1).
TEST_F(BlockRunTest, RepBodiesAgreeWithTheElementLoops) {
    struct Body {
        const char* name;
        bool (*run)();
        bool a16;
    };
    const Body bodies[] = {
        {"REP MOVSB a16", X86RepMovsbA16, true},  {"REP MOVSW a16", X86RepMovswA16, true},
        {"REP MOVSD a16", X86RepMovsdA16, true},  {"REP MOVSB a32", X86RepMovsbA32, false},
        {"REP MOVSW a32", X86RepMovswA32, false}, {"REP MOVSD a32", X86RepMovsdA32, false},
        {"REP STOSB a16", X86RepStosbA16, true},  {"REP STOSW a16", X86RepStoswA16, true},
        {"REP STOSD a16", X86RepStosdA16, true},  {"REP STOSB a32", X86RepStosbA32, false},
        {"REP STOSW a32", X86RepStoswA32, false}, {"REP STOSD a32", X86RepStosdA32, false},
    };
    struct Start {
        const char* name;
        u32 si, di, cx;
        bool down;
        i32 budget;
        u8 cost;
    };
    const Start starts[] = {
        {"up", 0x100, 0x2000, 3000, false, 100000, 3},
        {"down", 0x8000, 0xC000, 3000, true, 100000, 3},
        {"up, small budget", 0x3F0, 0x7F2, 900, false, 40, 3},
        {"up, cost 0", 0x100, 0x2000, 700, false, 10, 0},
        {"up across the 16-bit wrap", 0xFE00, 0xFF00, 600, false, 100000, 3},
        {"down across offset 0", 0x100, 0x200, 600, true, 100000, 3},
        {"up into the absent page", 0x0, 0x0, 0x1100, false, 100000, 3},
    };
    Machine(2 << 20);
    for (Mode m : {Mode::Real, Mode::Protected, Mode::Legacy}) {
        Enter(m);
        for (const Body& body : bodies) {
            for (const Start& start : starts) {
                SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(m) << ", " << body.name << ", "
                                                << start.name);
                Differ([&](bool forced) {
                    Begin(forced);
                    const bool absent = std::strcmp(start.name, "up into the absent page") == 0;
                    Seg(X86SegDs, 0x10000, 0, 0xFFFF, kRwData);
                    Seg(X86SegEs, absent ? 0xB0000 : 0x20000, 0, 0xFFFF, kRwData);
                    X86Operand.segment = &X86SegDs;
                    for (u8 op : {0xA4, 0xA5, 0xAA, 0xAB}) X86CycleTable[op * 2] = start.cost;
                    X86Rflags = 2 | (start.down ? 0x400 : 0);
                    X86Gpr[kRegRsi] = start.si;
                    X86Gpr[kRegRdi] = start.di;
                    X86Gpr[kRegRcx] = start.cx;
                    Result run;
                    for (int call = 0; call < 200 && X86Gpr[kRegRcx] != 0; ++call) {
                        ClearFaults();
                        CpuCycleBudget = start.budget;
                        const bool ok = body.run();
                        const u64 state[4] = {X86Gpr[kRegRsi], X86Gpr[kRegRdi], X86Gpr[kRegRcx],
                                              static_cast<u64>(CpuCycleBudget)};
                        run.calls.push_back(Record(ok, reinterpret_cast<const u8*>(state), sizeof(state)));
                        if (!ok) break;
                    }
                    Finish(run);
                    return run;
                });
            }
        }
    }
}

// A run goes as far as its pages and bounds allow: one call moves the
// whole count through plain RAM, and the destination page's translated
// code takes the physical write for every element, as the element loop
// does (a code-write report per byte).
TEST_F(BlockRunTest, RunsCoverWholePagesAndLeaveCodePagesToTheElements) {
    Machine(2 << 20);
    Enter(Mode::Legacy);
    Begin(false);
    Seg(X86SegDs, 0x10000, 0, 0xFFFF, kRwData);
    Seg(X86SegEs, 0x20000, 0, 0xFFFF, kRwData);
    EXPECT_EQ(MemMovsDwordBlockUp(&X86SegDs, &X86SegEs, 0, 0, 0xFFFF, 0x4000), 0x4000u);
    EXPECT_EQ(std::memcmp(Ram() + 0x20000, Ram() + 0x10000, 0x10000), 0);
    EXPECT_EQ(MemStosWordBlock(&X86SegEs, 0x10, 0xFFFF, 0x1234, 0x7FF8), 0x7FF8u);
    EXPECT_EQ(Get<u16>(0x20010), 0x1234);
    EXPECT_EQ(Get<u16>(0x2FFFE), 0x1234);
    g_codeWrites.clear();
    Seg(X86SegEs, 0xB0000, 0, 0xFFFF, kRwData);
    EXPECT_EQ(MemStosDwordBlock(&X86SegEs, 0x800, 0xFFFF, 0x01020304, 0x100), 0x100u);
    EXPECT_EQ(g_codeWrites.size(), 0x400u);
    EXPECT_EQ(Get<u32>(0xB0BFC), 0x01020304u);
}

// ---- the same in 64-bit code: the MOVS blocks run where both sides' pages
// are in their TLB sets and plain RAM, the STOS blocks through the
// linear-page write entries; against the copy steps and plain stores one
// element at a time (the generic forms forced), at CPL 0 and then at CPL 3.

namespace {

enum class Block64Op { MovsUp, MovsDown, Stos };

u32 RunBlock64(Block64Op op, u32 width, u64 from, u64 to, u32 count) {
    if (op == Block64Op::Stos) {
        i32 did = 0;
        switch (width) {
            case 1: did = MemStosByteBlock64(to, ~0ull, 0xA1, static_cast<i32>(count)); break;
            case 2: did = MemStosWordBlock64(to, ~0ull, 0xB2C3, static_cast<i32>(count)); break;
            case 4: did = MemStosDwordBlock64(to, ~0ull, 0xD4E5F607, static_cast<i32>(count)); break;
            default: did = MemStosQwordBlock64(to, ~0ull, 0x8899AABBCCDDEEFFull, static_cast<i32>(count)); break;
        }
        return static_cast<u32>(did);
    }
    const bool down = op == Block64Op::MovsDown;
    switch (width) {
        case 1: return MemMovsByteBlock64(from, to, down, count);
        case 2: return MemMovsWordBlock64(from, to, down, count);
        case 4: return MemMovsDwordBlock64(from, to, down, count);
        default: return MemMovsQwordBlock64(from, to, down, count);
    }
}

constexpr u64 kFar64 = 0x0000123400000000ull;

struct Block64Case {
    const char* name;
    u64 from, to;
    u32 count;
};

// Addresses of DifferentialTest::EnterCode64's map.
const Block64Case kBlock64Cases[] = {
    {"within pages, across several", 0x200100, 0x204000, 0x1100},
    {"source and destination in different 1 KB phases", 0x2003FE, 0x208601, 600},
    {"source across pages that are not adjacent", kFar64 + 0xF00, 0x210000, 0x200},
    {"destination across pages that are not adjacent", 0x200100, kFar64 + 0xF80, 0x100},
    {"into the supervisor page", 0x201000, kFar64 + 0x1F00, 0x200},
    {"into the read-only page", 0x201000, kFar64 + 0x2F80, 0x100},
    {"above 4 GB", kFar64 + 0x4010, kFar64 + 0x4200, 0x100},
    {"through the device, ROM, code and video pages into the absent page", 0x201000, kFar64 + 0x5000, 0x1100},
    {"from the special pages", kFar64 + 0x5000, 0x201000, 0x1100},
    {"overlapping, destination one element up", 0x205000, 0x205008, 300},
    {"overlapping, destination one byte up", 0x205000, 0x205001, 300},
    {"overlapping, destination one element down", 0x205800, 0x2057F8, 300},
    {"overlapping, destination one byte down", 0x205900, 0x2058FF, 300},
    {"the same bytes through two linear pages", 0x200100, kFar64 + 0x108, 300},
    {"same place", 0x206000, 0x206000, 300},
    {"across the top of the address space", 0xFFFFFFFFFFFFF800ull, 0x207000, 0x200},
    {"to the top of the address space", 0x207000, 0xFFFFFFFFFFFFFF00ull, 0x200},
};

}  // namespace

class BlockRun64Test : public BlockRunTest {
protected:
    // EnterCode64 with RAM patterned where its pages lie (above the first
    // MB of a machine with RAM there).
    void Enter64() {
        if (X86MemoryMapView.ramSize >= 0x310000) {
            Pattern(0x200000, 0x220000, 0x35);
            Pattern(0x300000, 0x310000, 0x6B);
        }
        EnterCode64();
    }
    // The block at CPL 0, at CPL 3 from where that stopped, then at CPL 3
    // again from the start (through the TLB entries the CPL 3 call filled),
    // with alignment checks when asked.
    Result Once64(Block64Op op, u32 width, const Block64Case& c, bool forced, bool alignmentChecks) {
        Begin(forced);
        Result run;
        u64 from = c.from, to = c.to;
        for (int call = 0; call < 3; ++call) {
            const u8 cpl = call == 0 ? 0 : 3;
            X86SetCpl(cpl);
            X86AlignmentCheckActive = alignmentChecks && call == 2;
            if (call == 2) {
                from = c.from;
                to = c.to;
            }
            ClearFaults();
            X86Cr2 = 0;
            const u32 done = RunBlock64(op, width, from, to, c.count);
            const u64 step = (op == Block64Op::MovsDown ? 0 - static_cast<u64>(width) : width) * done;
            from += step;
            to += step;
            u8 value[4];
            std::memcpy(value, &done, 4);
            run.calls.push_back(Record(true, value, 4));
        }
        X86AlignmentCheckActive = 0;
        X86SetCpl(0);
        Finish(run);
        return run;
    }
};

TEST_F(BlockRun64Test, RunsAgreeWithTheElementLoops) {
    for (u64 mb : {2ull, 64ull}) {
        Machine(mb << 20);
        Enter64();
        for (const Block64Case& c : kBlock64Cases) {
            for (Block64Op op : {Block64Op::MovsUp, Block64Op::MovsDown, Block64Op::Stos}) {
                for (u32 width : {1u, 2u, 4u, 8u}) {
                    for (bool alignmentChecks : {false, true}) {
                        // A store that hits its linear-page entry makes no
                        // alignment check (nor does the element loop's).
                        if (alignmentChecks && op == Block64Op::Stos) continue;
                        SCOPED_TRACE(testing::Message() << mb << " MB, " << c.name << ", op " << static_cast<int>(op)
                                                        << ", width " << width
                                                        << (alignmentChecks ? ", alignment checks" : ""));
                        Differ([&](bool forced) { return Once64(op, width, c, forced, alignmentChecks); });
                    }
                }
            }
        }
    }
    EXPECT_GT(cases_, 600u);
}

// The REP bodies of 64-bit code over the blocks: RSI, RDI, RCX, the budget
// and the fault after every call, up and down, with the FS base added to
// the source, a chunk cut by the budget and a count of 0.
TEST_F(BlockRun64Test, RepBodiesAgreeWithTheElementLoops) {
    struct Body {
        const char* name;
        bool (*run)();
        u8 opcode;
    };
    const Body bodies[] = {
        {"REP MOVSB", X86RepMovsbA64, 0xA4}, {"REP MOVSW", X86RepMovswA64, 0xA5}, {"REP MOVSD", X86RepMovsdA64, 0xA5},
        {"REP MOVSQ", X86RepMovsqA64, 0xA5}, {"REP STOSB", X86RepStosbA64, 0xAA}, {"REP STOSW", X86RepStoswA64, 0xAB},
        {"REP STOSD", X86RepStosdA64, 0xAB}, {"REP STOSQ", X86RepStosqA64, 0xAB},
    };
    struct Start {
        const char* name;
        u64 rsi, rdi, rcx;
        bool down, fs;
        i32 budget;
    };
    const Start starts[] = {
        {"up", 0x200100, 0x204000, 3000, false, false, 100000},
        {"down", 0x208000, 0x20C000, 3000, true, false, 100000},
        {"up, small budget", 0x2003F0, 0x2087F2, 900, false, false, 40},
        {"up through FS", 0x100, 0x204000, 700, false, true, 100000},
        {"up into the special pages and the absent page", 0x201000, kFar64 + 0x5000, 0x1100, false, false, 100000},
        {"down from the special pages", kFar64 + 0x5FF0, 0x20F000, 0x1100, true, false, 100000},
        {"count 0", 0x200100, 0x204000, 0, false, false, 100000},
        {"count 1", 0x200100, 0x204000, 1, false, false, 100000},
    };
    Machine(64 << 20);
    Enter64();
    Seg(X86SegFs, 0x200000, 0, 0xFFFFFFFF, kRwData);
    for (const Body& body : bodies) {
        for (const Start& start : starts) {
            SCOPED_TRACE(testing::Message() << body.name << ", " << start.name);
            Differ([&](bool forced) {
                Begin(forced);
                X86Operand.segment = start.fs ? &X86SegFs : &X86SegDs;
                X86Gpr[kRegRax] = 0x1122334455667788ull;
                X86Rflags = 2 | (start.down ? 0x400 : 0);
                X86Gpr[kRegRsi] = start.rsi;
                X86Gpr[kRegRdi] = start.rdi;
                X86Gpr[kRegRcx] = start.rcx;
                Result run;
                for (int call = 0; call < 200; ++call) {
                    ClearFaults();
                    X86Cr2 = 0;
                    CpuCycleBudget = start.budget;
                    const bool ok = body.run();
                    const u64 state[4] = {X86Gpr[kRegRsi], X86Gpr[kRegRdi], X86Gpr[kRegRcx],
                                          static_cast<u64>(CpuCycleBudget)};
                    run.calls.push_back(Record(ok, reinterpret_cast<const u8*>(state), sizeof(state)));
                    if (!ok || X86Gpr[kRegRcx] == 0) break;
                }
                Finish(run);
                return run;
            });
        }
    }
}

// Where both sides are plain RAM one call moves the whole count, and into
// a page holding translated code every element takes the physical write
// (a code-write report per byte), as the element loop does.
TEST_F(BlockRun64Test, RunsCoverWholePagesAndLeaveCodePagesToTheElements) {
    Machine(64 << 20);
    Enter64();
    Begin(false);
    EXPECT_EQ(MemMovsQwordBlock64(0x200000, 0x208000, false, 0x400), 0x400u);
    EXPECT_EQ(std::memcmp(Ram() + 0x208000, Ram() + 0x200000, 0x2000), 0);
    EXPECT_EQ(MemMovsByteBlock64(0x201FFF, 0x20BFFF, true, 0x2000), 0x2000u);
    EXPECT_EQ(std::memcmp(Ram() + 0x20A000, Ram() + 0x200000, 0x2000), 0);
    g_codeWrites.clear();
    EXPECT_EQ(MemMovsDwordBlock64(0x200000, kFar64 + 0x5800, false, 0x100), 0x100u);
    EXPECT_EQ(g_codeWrites.size(), 0x400u);
    EXPECT_EQ(Get<u32>(0xB0BFC), Get<u32>(0x2003FC));
    g_codeWrites.clear();
    EXPECT_EQ(MemStosWordBlock64(kFar64 + 0x5800, ~0ull, 0x1234, 0x200), 0x200);
    EXPECT_EQ(g_codeWrites.size(), 0x400u);
    EXPECT_EQ(Get<u16>(0xB0BFE), 0x1234);
}
