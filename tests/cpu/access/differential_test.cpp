// The differential harness: every accessor slot, through the set the mode
// installs, against the same access with the generic forms forced (no
// records, no caches: a pure walk-and-map oracle). Each case starts from
// one snapshot, calls through the slot twice (the selector, then what it
// installed) and records value, fault, error code, CR2, RAM, device calls,
// code-write reports, video buffer and marks, stack pointer and the slot's
// occupant; the two runs must agree. Later forms join this table.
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
    u64 rsp = 0;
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

    Result Once(const Slot& slot, const Shape& shape, u32 offset, bool forced) {
        Restore();
        device_.calls.clear();
        device_.bytes.clear();
        g_codeWrites.clear();
        std::fill(video_.begin(), video_.end(), 0);
        std::fill(dirty_.begin(), dirty_.end(), 0);
        X86ForceGenericAccessors = forced;
        FlushAll();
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
            Outcome o;
            o.ok = (s.*slot.slot)();
            if (o.ok && slot.writeHalf) {
                X86Operand.value[0] ^= 0xFF;
                o.ok = (s.*slot.writeHalf)();
            }
            o.vector = TopVector();
            o.code = TopCode();
            o.cr2 = X86Cr2;
            o.value.assign(X86Operand.value, X86Operand.value + slot.width);
            o.rsp = X86Gpr[kRegRsp];
            o.occupant = X86FindForm(s.*slot.slot);
            run.calls.push_back(o);
        }
        run.deviceCalls = device_.calls;
        run.codeWrites = g_codeWrites;
        run.video = video_;
        run.dirty = dirty_;
        X86ForceGenericAccessors = 0;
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
                        const Result a = Once(slot, shape, offset, false);
                        ramA_.assign(Ram(), Ram() + snapshot_.size());
                        const Result b = Once(slot, shape, offset, true);
                        EXPECT_EQ(a.calls, b.calls);
                        EXPECT_EQ(std::memcmp(Ram(), ramA_.data(), ramA_.size()), 0);
                        EXPECT_EQ(a.deviceCalls, b.deviceCalls);
                        EXPECT_EQ(a.codeWrites, b.codeWrites);
                        EXPECT_EQ(a.video, b.video);
                        EXPECT_EQ(a.dirty, b.dirty);
                        ++cases_;
                    }
                }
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

}  // namespace
