// A legacy-window write hook installed as a video adapter installs it
// (CpuMemoryHookB and its context) over device pages at 0xA0000-0xAFFFF:
// every store that lies wholly in the window reaches it once, with its
// physical address, size and bytes, through the write slots, the
// read-modify-write pairs, PUSH and the string stores, in each mode, with
// the forms installed and with the generic forms forced; a store it takes
// reaches nothing else, a store it declines goes on to the page's handler
// (or to the video buffer), and stores that leave the window or lie outside
// it are never offered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "access_fixture.h"
#include "cpu/access/forms.h"
#include "cpu/core/cpu_device.h"
#include "cpu/system/installers.h"
#include "cpu/system/system.h"

namespace {

using S = X86SegmentRegister;

struct HookCall {
    u32 low, high;
    int size;
    std::vector<u8> bytes;
    bool operator==(const HookCall&) const = default;
};

struct HookLog {
    bool take = true;
    std::vector<HookCall> calls;
};

bool LogHook(void* context, u32 low, u32 high, i8 size, void* value) {
    auto* log = static_cast<HookLog*>(context);
    const u8* v = static_cast<const u8*>(value);
    log->calls.push_back({low, high, size, std::vector<u8>(v, v + size)});
    return log->take;
}

enum class Mode { Real, Protected, Legacy, V86 };

// A route stores width bytes per element at segment:offset; elements of
// one call follow one another upward.
struct Route {
    const char* name;
    u32 width;
    u32 elements;
    // The write slot whose occupant the forms run names, or null.
    X86AccessorFn S::*slot;
    bool (*run)(S& s, u32 offset, const u8* value);
};

template <X86AccessorFn S::*kSlot, u32 kWidth>
bool SlotWrite(S& s, u32 offset, const u8* value) {
    X86Operand.segment = &s;
    X86Operand.offset = offset;
    std::memcpy(X86Operand.value, value, kWidth);
    return (s.*kSlot)();
}

template <X86AccessorFn S::*kRead, X86AccessorFn S::*kWrite, u32 kWidth>
bool RmwPair(S& s, u32 offset, const u8* value) {
    X86Operand.segment = &s;
    X86Operand.offset = offset;
    if (!(s.*kRead)()) return false;
    std::memcpy(X86Operand.value, value, kWidth);
    return (s.*kWrite)();
}

// The stack pointer one element above the offset; SS is the segment.
template <X86AccessorFn S::*kPush, u32 kWidth>
bool Push(S& s, u32 offset, const u8* value) {
    X86Gpr[kRegRsp] = offset + kWidth;
    X86Operand.segment = &s;
    std::memcpy(X86Operand.value, value, kWidth);
    return (s.*kPush)();
}

// REP STOSD or MOVSD of three dwords into ES:offset (MOVSD from DS:0x1000,
// where the value is put three times), with the address size of the mode.
template <bool kMovs>
bool RepDwords(S&, u32 offset, const u8* value) {
    const bool a16 = X86CpuMode != 1;
    u32 eax;
    std::memcpy(&eax, value, 4);
    for (u32 k = 0; k < 3; ++k) std::memcpy(emu::g_memoryTables.ramBase + 0x1000 + 4 * k, value, 4);
    X86Gpr[kRegRax] = eax;
    X86Gpr[kRegRcx] = 3;
    X86Gpr[kRegRdi] = offset;
    X86Gpr[kRegRsi] = 0x1000;
    X86Operand.segment = &X86SegDs;
    while (X86Gpr[kRegRcx] != 0) {
        CpuCycleBudget = 100000;
        const bool ok = kMovs ? (a16 ? X86RepMovsdA16() : X86RepMovsdA32())
                              : (a16 ? X86RepStosdA16() : X86RepStosdA32());
        if (!ok) return false;
    }
    return true;
}

const Route kRoutes[] = {
    {"write byte", 1, 1, &S::WriteByte, SlotWrite<&S::WriteByte, 1>},
    {"write word", 2, 1, &S::WriteWord, SlotWrite<&S::WriteWord, 2>},
    {"write dword", 4, 1, &S::WriteDword, SlotWrite<&S::WriteDword, 4>},
    {"write qword", 8, 1, &S::WriteQword, SlotWrite<&S::WriteQword, 8>},
    {"rmw byte", 1, 1, nullptr, RmwPair<&S::RmwReadByte, &S::RmwWriteByte, 1>},
    {"rmw word", 2, 1, nullptr, RmwPair<&S::RmwReadWord, &S::RmwWriteWord, 2>},
    {"rmw dword", 4, 1, nullptr, RmwPair<&S::RmwReadDword, &S::RmwWriteDword, 4>},
    {"push word", 2, 1, nullptr, Push<&S::PushWord, 2>},
    {"push dword", 4, 1, nullptr, Push<&S::PushDword, 4>},
    {"rep stosd", 4, 3, nullptr, RepDwords<false>},
    {"rep movsd", 4, 3, nullptr, RepDwords<true>},
};

bool IsStack(const Route& r) { return r.name[0] == 'p'; }
bool IsString(const Route& r) { return r.name[0] == 'r' && r.name[1] == 'e' && r.name[2] == 'p'; }

constexpr u32 kFirst = 0xA0000, kLast = 0xAFFFF;

class WindowHookTest : public AccessFixture {
protected:
    void SetUp() override {
        AccessFixture::SetUp();
        device_.accept = 1 << 1 | 1 << 2 | 1 << 4 | 1 << 8;
        MapDevice(device_, kFirst >> 10, 64);
        CpuMemoryHookB = LogHook;
        CpuMemoryHookContext = &log_;
    }
    void TearDown() override {
        CpuMemoryHookB = emu::CCpuDevice::NullMemoryHookB;
        CpuMemoryHookContext = nullptr;
        AccessFixture::TearDown();
    }

    void Enter(Mode m) {
        EnablePaging(m == Mode::Legacy || m == Mode::V86 ? Paging::Legacy : Paging::Off);
        X86CpuMode = m == Mode::Real ? 0 : m == Mode::V86 ? 2 : 1;
        X86Cpl = m == Mode::V86 ? 3 : 0;
        X86Rflags = 2;
        FlushAll();
    }
    static void Install(S& s) {
        switch (X86CpuMode) {
            case 0: X86InstallRealAccessors(s); break;
            case 2: X86InstallV86Accessors(s, X86PagingOn); break;
            default: X86InstallProtAccessors(s, X86PagingOn); break;
        }
    }

    struct Run {
        std::vector<bool> ok;
        std::vector<HookCall> hook;
        std::vector<LoggingDevice::Call> device;
        std::map<u32, u8> deviceBytes;
        std::vector<u8> around;  // RAM 0x9F000-0x9FFFF and 0xB0000-0xB0FFF
        std::vector<u8> video;
        X86Form occupant = X86Form::Count;
    };

    // Three calls of the route at the offset (the selector, the form it
    // installed, the form again), each with its own value.
    Run Once(const Route& route, S& s, u64 base, u32 upper, u32 attributes, u32 offset, bool forced, bool take) {
        Pattern(0x9F000, 0xA0000);
        Pattern(0xB0000, 0xB1000);
        device_.calls.clear();
        device_.bytes.clear();
        std::fill(video_.begin(), video_.end(), 0);
        log_ = {};
        log_.take = take;
        X86ForceGenericAccessors = forced;
        FlushAll();
        S& es = X86SegEs;
        for (S* other : {&X86SegDs, &X86SegEs, &X86SegSs}) {
            Seg(*other, 0, 0, X86CpuMode == 1 ? 0xFFFFFFFF : 0xFFFF, kDataRw | (X86CpuMode == 1 ? kSegBig : 0));
            Install(*other);
        }
        Seg(s, base, 0, upper, attributes);
        Install(s);
        if (IsString(route) && &s != &es) ADD_FAILURE() << "string stores go through ES";
        Run run;
        for (u32 call = 0; call < 3; ++call) {
            ClearFaults();
            u8 value[8];
            for (u32 k = 0; k < 8; ++k) value[k] = static_cast<u8>(0x21 + 0x10 * call + k);
            run.ok.push_back(route.run(s, offset, value));
        }
        X86ForceGenericAccessors = 0;
        run.hook = log_.calls;
        run.device = device_.calls;
        run.deviceBytes = device_.bytes;
        run.around.assign(Ram() + 0x9F000, Ram() + 0xA0000);
        run.around.insert(run.around.end(), Ram() + 0xB0000, Ram() + 0xB1000);
        run.video = video_;
        if (route.slot) run.occupant = X86FindForm(s.*route.slot);
        return run;
    }

    LoggingDevice device_;
    HookLog log_;
    std::vector<u8> video_;
};

struct Shape {
    const char* name;
    Mode mode;
    u64 base;
    u32 upper, attributes;
};

constexpr u32 kRw = kSegPresent | kSegData | kSegReadable | kSegWritable;

const Shape kShapes[] = {
    {"real mode, 64 KB at 0xA0000", Mode::Real, 0xA0000, 0xFFFF, kRw},
    {"real mode, 64 KB at 0x9FFF0", Mode::Real, 0x9FFF0, 0xFFFF, kRw},
    {"protected, flat", Mode::Protected, 0, 0xFFFFFFFF, kRw | kSegBig},
    {"protected, 64 KB at 0xA0000", Mode::Protected, 0xA0000, 0xFFFF, kRw},
    {"legacy paging, flat", Mode::Legacy, 0, 0xFFFFFFFF, kRw | kSegBig},
    {"legacy paging, 64 KB at 0x9FFF0", Mode::Legacy, 0x9FFF0, 0xFFFF, kRw},
    {"virtual-8086, 64 KB at 0xA0000", Mode::V86, 0xA0000, 0xFFFF, kRw},
};

// The stores of one call of the route at linear base + offset, worked by
// hand: those wholly in the window are offered, in order.
std::vector<HookCall> Expected(const Route& route, u32 linear) {
    std::vector<HookCall> calls;
    for (u32 call = 0; call < 3; ++call) {
        for (u32 e = 0; e < route.elements; ++e) {
            const u32 at = linear + 4 * e;
            if (at < kFirst || at + route.width - 1 > kLast) continue;
            std::vector<u8> bytes;
            for (u32 k = 0; k < route.width; ++k) bytes.push_back(static_cast<u8>(0x21 + 0x10 * call + k));
            calls.push_back({at, 0, static_cast<int>(route.width), bytes});
        }
    }
    return calls;
}

TEST_F(WindowHookTest, EveryStoreInTheWindowReachesTheHookOnEveryRoute) {
    video_.assign(0x400, 0);
    for (const Shape& shape : kShapes) {
        Enter(shape.mode);
        for (const Route& route : kRoutes) {
            S& s = IsStack(route) ? X86SegSs : IsString(route) ? X86SegEs : X86SegDs;
            // Linear addresses: the window's first byte, across a 1 KB page
            // inside it, its last element, one leaving it, one entering it.
            const u32 w = route.width, span = 4 * (route.elements - 1) + w;
            const u32 linears[] = {kFirst, kFirst + 0x3FE, kLast + 1 - span, kLast + 2 - span, kFirst - 1};
            for (u32 linear : linears) {
                if (linear < shape.base || linear - shape.base + span - 1 > shape.upper) continue;
                const u32 offset = static_cast<u32>(linear - shape.base);
                for (bool take : {true, false}) {
                    SCOPED_TRACE(testing::Message() << shape.name << ", " << route.name << ", linear 0x" << std::hex
                                                    << linear << (take ? ", taken" : ", declined"));
                    const Run forms = Once(route, s, shape.base, shape.upper, shape.attributes, offset, false, take);
                    const Run generic = Once(route, s, shape.base, shape.upper, shape.attributes, offset, true, take);
                    EXPECT_EQ(forms.ok, std::vector<bool>(3, true));
                    EXPECT_EQ(forms.hook, Expected(route, linear));
                    // Taken stores reach no page handler; declined ones do.
                    bool anyDeviceWrite = false;
                    for (const LoggingDevice::Call& c : forms.device) anyDeviceWrite |= c.write;
                    const bool wholly = linear >= kFirst && linear + span - 1 <= kLast;
                    const bool touches = linear + span - 1 >= kFirst && linear <= kLast;
                    EXPECT_EQ(anyDeviceWrite, touches && !(take && wholly));
                    // With the forms installed the write slots hold a form.
                    if (route.slot) {
                        ASSERT_NE(forms.occupant, X86Form::Count);
                        EXPECT_NE(X86GetFormInfo(forms.occupant).shape, X86FormShape::Checked)
                            << X86GetFormInfo(forms.occupant).name;
                    }
                    EXPECT_EQ(forms.ok, generic.ok);
                    EXPECT_EQ(forms.hook, generic.hook);
                    EXPECT_EQ(forms.device, generic.device);
                    EXPECT_EQ(forms.deviceBytes, generic.deviceBytes);
                    EXPECT_EQ(forms.around, generic.around);
                }
            }
        }
    }
}

// Paging places the hook by physical address: a window page mapped at
// another linear address is offered under it, and a linear window address
// mapped onto RAM stores into that RAM.
TEST_F(WindowHookTest, PagedStoresAreOfferedByPhysicalAddress) {
    video_.assign(0x400, 0);
    Enter(Mode::Legacy);
    Map(0x300000, 0xA4000);
    Map(0xA8000, 0x301000);
    FlushAll();
    for (const Route& route : kRoutes) {
        if (!route.slot) continue;
        SCOPED_TRACE(route.name);
        for (bool forced : {false, true}) {
            Run run = Once(route, X86SegDs, 0, 0xFFFFFFFF, kRw | kSegBig, 0x300010, forced, true);
            std::vector<HookCall> expected = Expected(route, 0xA4010);
            EXPECT_EQ(run.hook, expected);
            const u32 before = Get<u32>(0x301010);
            run = Once(route, X86SegDs, 0, 0xFFFFFFFF, kRw | kSegBig, 0xA8010, forced, true);
            EXPECT_TRUE(run.hook.empty());
            EXPECT_TRUE(run.device.empty());
            u8 last[8];
            std::memcpy(last, Ram() + 0x301010, route.width);
            for (u32 k = 0; k < route.width; ++k) EXPECT_EQ(last[k], static_cast<u8>(0x21 + 0x20 + k)) << k;
            Put<u32>(0x301010, before);
        }
    }
}

// The video buffer over part of the window: a taken store leaves the
// buffer and its marks alone, a declined one lands in it; the null hook
// (a suspended adapter) takes nothing and is not called.
TEST_F(WindowHookTest, TheVideoWindowBehindTheHook) {
    video_.assign(0x4000, 0);
    std::vector<u8> dirty(0x12, 0);
    u8 changed = 0;
    ASSERT_TRUE(map_->SetPageAccess(1, 0xA4000 >> 10, 0x10));
    cpu_->SetVideoWindow(0xA4000, 0xA7FFF);
    cpu_->SetVideoBuffers(video_.data(), video_.size(), dirty.data(), dirty.size(), &changed);
    for (Mode m : {Mode::Real, Mode::Protected, Mode::Legacy}) {
        Enter(m);
        const bool real = m == Mode::Real;
        for (const Route& route : kRoutes) {
            if (!route.slot) continue;
            for (int hook = 0; hook < 3; ++hook) {
                SCOPED_TRACE(testing::Message() << static_cast<int>(m) << ", " << route.name << ", hook " << hook);
                for (bool forced : {false, true}) {
                    if (hook == 2) CpuMemoryHookB = emu::CCpuDevice::NullMemoryHookB;
                    std::fill(dirty.begin(), dirty.end(), 0);
                    changed = 0;
                    const u64 base = real ? 0xA4000 : 0;
                    const u32 offset = static_cast<u32>(0xA5010 - base);
                    const Run run = Once(route, X86SegDs, base, real ? 0xFFFF : 0xFFFFFFFF,
                                         kRw | (real ? 0 : kSegBig), offset, forced, hook == 0);
                    CpuMemoryHookB = LogHook;
                    EXPECT_EQ(run.hook.size(), hook == 2 ? 0u : 3u);
                    EXPECT_TRUE(run.device.empty());
                    for (u32 k = 0; k < route.width; ++k) {
                        EXPECT_EQ(run.video[0x1010 + k], hook == 0 ? 0 : static_cast<u8>(0x41 + k)) << k;
                    }
                    EXPECT_EQ(dirty[4], hook == 0 ? 0 : 0xFF);
                    EXPECT_EQ(changed, hook == 0 ? 0 : 1);
                }
            }
        }
    }
}

}  // namespace
