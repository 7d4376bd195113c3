/*
 * The tests drive CInterruptBus, which offers interrupt lines to its registered sources in turn
 * and keeps two tables of hooks, one for service and one for interrupt vectors. Fake controllers
 * write each call into one shared log, so a test can check who was asked, in which order and where
 * the asking stopped. A fake machine counts the breaks that raised lines cause, and supplies the
 * CPU handed to hooks. The last tests save and load the bus's state section and feed it damaged
 * copies. Start empties hooks and sources, so it has to come before any registration.
 */
#include "framework/interrupt_bus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/memory_stream.h"
#include "foundation/state_archive.h"
#include "framework/console.h"
#include "tests/framework/fakes.h"

namespace {

using emu::CInterruptBus;

// An interrupt controller owning the lines [first, last]; the interface is
// its second base, as on a real controller device.
class FakeController : public emu::CEmuObject, public emu::CInterruptSourceInterface {
public:
    FakeController(const char* name, u32 first, u32 last, std::vector<std::string>* log)
        : first_(first), last_(last), log_(log) {
        SetName(name);
    }

    bool AcknowledgeInterrupt(bool consume, u32* line, u32* vector, u64* address) override {
        log_->push_back(Tag("ack"));
        if (!hasRequest) return false;
        *line = requestLine;
        *vector = 0x08 + requestLine;
        *address = (0x08 + requestLine) * 4;
        // Without consume the request stays, so a caller can look first and take it later.
        if (consume) hasRequest = false;
        return true;
    }
    bool SetInterruptLine(u32 line, bool level) override {
        log_->push_back(Tag("set"));
        // Refusing a foreign line is what makes the bus go on to the next source.
        if (line < first_ || line > last_) return false;
        levels[line - first_] = level;
        // Removes this source while the bus is still inside the call to it, then returns true as
        // usual.
        if (level && leaveOnRaise && bus) bus->RemoveSource(this);
        return true;
    }
    bool IsInterruptPending(u32 line) override {
        log_->push_back(Tag("pending"));
        return hasRequest && line == requestLine;
    }

    bool hasRequest = false;
    // Has a meaning only while hasRequest is set.
    u32 requestLine = 0;
    // Room for 16 lines, so a controller's range may not be wider than that.
    bool levels[16] = {};
    bool leaveOnRaise = false;
    // Needed only together with leaveOnRaise; while it is null the controller stays registered.
    CInterruptBus* bus = nullptr;

private:
    std::string Tag(const char* what) const { return std::string(GetName().c_str()) + " " + what; }
    u32 first_, last_;
    // Shared by all controllers of a fixture, which puts their calls into one common order.
    std::vector<std::string>* log_;
};

// A bus with a machine and a CPU, and two controllers like an AT pair:
// A owns lines 0-7, B lines 8-15, and C (registered last) lines 0-15.
struct BusFixture {
    // Declared before the controllers, which hold its address, so it is created first and
    // destroyed last.
    std::vector<std::string> log;
    fakes::CFakeCpu cpu;
    fakes::CFakeMachine machine;
    CInterruptBus bus;
    FakeController a{"A", 0, 7, &log}, b{"B", 8, 15, &log}, c{"C", 0, 15, &log};

    BusFixture() {
        machine.cpus.push_back(&cpu);
        bus.SetComputer(&machine);
        // Must precede the AddSource calls, because Start drops every registered source.
        bus.Start(nullptr);
        EXPECT_TRUE(bus.AddSource(&a));
        EXPECT_TRUE(bus.AddSource(&b));
        EXPECT_TRUE(bus.AddSource(&c));
    }
};

TEST(InterruptBus, LinesGoToTheFirstClaimingSource) {
    struct Step {
        u32 line;
        bool level;
        bool claimed;
        int breaks;
        std::vector<std::string> offered;
    } steps[] = {
        {3, true, true, 1, {"A set"}},
        {9, true, true, 1, {"A set", "B set"}},
        {3, false, true, 0, {"A set"}},
        // Nobody claims it, yet the CPU still leaves its slice.
        {20, true, false, 1, {"A set", "B set", "C set"}},
        {20, false, false, 0, {"A set", "B set", "C set"}},
    };
    BusFixture f;
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "line " << s.line << " level " << s.level);
        f.log.clear();
        // The fixture is shared by all steps and its break count keeps growing, so only the
        // difference belongs to this step.
        const int before = f.machine.breaks;
        EXPECT_EQ(f.bus.SetInterruptLine(s.line, s.level), s.claimed);
        EXPECT_EQ(f.machine.breaks - before, s.breaks);
        EXPECT_EQ(f.log, s.offered);
    }
    EXPECT_FALSE(f.a.levels[3]);
    EXPECT_TRUE(f.b.levels[1]);
    // C owns the same lines as A and B but was registered last, so it never gets to claim one
    // here.
    for (bool level : f.c.levels) EXPECT_FALSE(level);
}

// With onlyIfNotPending the sources are first asked whether the line is pending, and the asking
// stops at the first that says so. That path costs one break even when nothing is raised; raising
// the line adds another, hence 2 in the idle case.
TEST(InterruptBus, RaiseOnlyIfNotPending) {
    struct Case {
        const char* what;
        bool pending, onlyIfNotPending;
        int breaks;
        std::vector<std::string> calls;
    } cases[] = {
        {"plain raise", false, false, 1, {"A set", "B set"}},
        {"plain raise of a pending line raises again", true, false, 1, {"A set", "B set"}},
        {"pending line is not raised again", true, true, 1, {"A pending", "B pending"}},
        {"idle line is raised", false, true, 2,
         {"A pending", "B pending", "C pending", "A set", "B set"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BusFixture f;
        f.b.hasRequest = c.pending;
        f.b.requestLine = 10;
        // The result is true in all four cases, including the one where the line was already
        // pending and no source was told to raise it.
        EXPECT_TRUE(f.bus.RaiseInterruptLine(10, c.onlyIfNotPending));
        EXPECT_EQ(f.machine.breaks, c.breaks);
        EXPECT_EQ(f.log, c.calls);
    }
}

TEST(InterruptBus, AcknowledgeAndPendingAskTheSourcesInOrder) {
    BusFixture f;
    u32 line = 99, vector = 99;
    u64 address = 99;
    EXPECT_FALSE(f.bus.AcknowledgeInterrupt(true, &line, &vector, &address));
    EXPECT_FALSE(f.bus.IsInterruptPending(12));

    // Both B and C have a request. C's line has the lower number, yet B must answer first: the
    // order of registration decides, not the line.
    f.b.hasRequest = f.c.hasRequest = true;
    f.b.requestLine = 12;
    f.c.requestLine = 5;
    EXPECT_TRUE(f.bus.IsInterruptPending(12));
    EXPECT_TRUE(f.bus.IsInterruptPending(5));
    // Drops the "pending" entries, so that the log below shows the acknowledge calls alone. C is
    // missing from it because the asking ends at B.
    f.log.clear();
    // Asking without consume leaves the request waiting.
    EXPECT_TRUE(f.bus.AcknowledgeInterrupt(false, &line, &vector, &address));
    EXPECT_EQ(line, 12u);
    EXPECT_EQ(vector, 0x14u);
    EXPECT_EQ(address, 0x50u);
    EXPECT_EQ(f.log, (std::vector<std::string>{"A ack", "B ack"}));
    EXPECT_TRUE(f.b.hasRequest);
    EXPECT_TRUE(f.bus.AcknowledgeInterrupt(true, &line, &vector, &address));
    EXPECT_FALSE(f.b.hasRequest);
    // Then the next source's request comes through.
    EXPECT_TRUE(f.bus.AcknowledgeInterrupt(true, &line, &vector, &address));
    EXPECT_EQ(line, 5u);
    // Both requests are consumed by now, so no source has anything left to offer.
    EXPECT_FALSE(f.bus.AcknowledgeInterrupt(true, &line, &vector, &address));
}

// ---- Hooks -------------------------------------------------------------------

struct HookCall {
    int who;
    u32 vector, arg1, arg2;
    emu::CCpuInterface* cpu;
    // The counter as the hook found it, before the hook adds its own 7 cycles; this shows what the
    // bus had preset.
    u64 cyclesOnEntry;
};

struct HookOwner {
    int who;
    bool handles;
    std::vector<HookCall>* calls;

    // Static, because the bus calls a plain function with a context pointer; the context leads
    // back to the owner. The return value is the owner's fixed answer, which the bus should pass
    // on to its caller.
    static bool Hook(void* context, u32 vector, u32 arg1, u32 arg2, emu::CCpuInterface* cpu, u64* cycles) {
        auto* self = static_cast<HookOwner*>(context);
        self->calls->push_back({self->who, vector, arg1, arg2, cpu, *cycles});
        *cycles += 7;
        return self->handles;
    }
};

TEST(InterruptBus, HooksAreCalledByVectorWithTheirCyclePresets) {
    // Selects which of the two separate tables a case calls. A hook set at 0x10 in one leaves 0x10
    // in the other empty.
    enum Table { kService, kInterrupt };
    struct Case {
        const char* what;
        Table table;
        u32 vector;
        bool handled;
        u64 cycles;
        int who;  // 0: no hook called
    } cases[] = {
        {"video service", kService, 0x10, true, 107, 1},
        {"disk service declines", kService, 0x13, false, 107, 2},
        {"service vector without hook", kService, 0x16, false, 100, 0},
        {"service vector 300", kService, 300, false, 100, 0},
        {"interrupt hook", kInterrupt, 0x19, true, 7, 3},
        {"interrupt entry of a service vector is empty", kInterrupt, 0x10, false, 0, 0},
        {"interrupt vector 256", kInterrupt, 256, false, 0, 0},
    };
    BusFixture f;
    std::vector<HookCall> calls;
    HookOwner video{1, true, &calls}, disk{2, false, &calls}, boot{3, true, &calls};
    ASSERT_TRUE(f.bus.SetServiceHook(0x10, &video, &HookOwner::Hook));
    ASSERT_TRUE(f.bus.SetServiceHook(0x13, &disk, &HookOwner::Hook));
    ASSERT_TRUE(f.bus.SetInterruptHook(0x19, &boot, &HookOwner::Hook));
    // The tables cover vectors 0 to 255, so 256 is refused when set and finds no hook when called.
    EXPECT_FALSE(f.bus.SetServiceHook(256, &video, &HookOwner::Hook));
    EXPECT_FALSE(f.bus.SetInterruptHook(256, &video, &HookOwner::Hook));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        calls.clear();
        // A value that must not survive: the bus overwrites it with 100 for a service call and 0
        // for an interrupt call, even when there is no hook. A hook then adds 7, giving 107 or 7.
        u64 cycles = 12345;
        const bool handled = c.table == kService ? f.bus.CallServiceHook(c.vector, 0, 0, &cycles)
                                                 : f.bus.CallInterruptHook(c.vector, 0, 0, &cycles);
        // The disk hook runs but declines, so the result is false although a call was recorded.
        // False alone does not mean that the entry was empty.
        EXPECT_EQ(handled, c.handled);
        EXPECT_EQ(cycles, c.cycles);
        if (c.who == 0) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].who, c.who);
        EXPECT_EQ(calls[0].vector, c.vector);
        EXPECT_EQ(calls[0].cpu, &f.cpu);
    }

    // A null hook empties the entry.
    ASSERT_TRUE(f.bus.SetServiceHook(0x10, &video, nullptr));
    u64 cycles = 0;
    EXPECT_FALSE(f.bus.CallServiceHook(0x10, 0, 0, &cycles));
}

// A hook is still called when there is no CPU to give it, once because the machine has none and
// once because there is no machine. In both cases it receives null.
TEST(InterruptBus, HooksWithoutCpuOrMachineGetNoCpu) {
    std::vector<HookCall> calls;
    HookOwner owner{1, true, &calls};
    fakes::CFakeMachine machine;  // no CPU
    CInterruptBus bus;
    ASSERT_TRUE(bus.SetServiceHook(0x13, &owner, &HookOwner::Hook));
    u64 cycles = 0;
    bus.SetComputer(&machine);
    EXPECT_TRUE(bus.CallServiceHook(0x13, 0, 0, &cycles));
    bus.SetComputer(nullptr);
    EXPECT_TRUE(bus.CallServiceHook(0x13, 0, 0, &cycles));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].cpu, nullptr);
    EXPECT_EQ(calls[1].cpu, nullptr);
    // The preset of 100 cycles does not depend on a machine either.
    EXPECT_EQ(calls[1].cyclesOnEntry, 100u);
    // A raised line without a machine has nobody to break.
    EXPECT_FALSE(bus.SetInterruptLine(1, true));
}

// ---- Sources -----------------------------------------------------------------

bool Ack(void*, bool, u32*, u32*, u64*) { return false; }
// Claims every line, while OtherSetLine refuses every line. The result of the bus's
// SetInterruptLine thus reveals which of the two it has registered.
bool SetLine(void*, u32, bool) { return true; }
bool OtherSetLine(void*, u32, bool) { return false; }
bool Pending(void*, u32) { return false; }

TEST(InterruptBus, SourceRegistrationKeepsOneEntryPerContext) {
    CInterruptBus bus;
    // Only the addresses matter; they serve as two distinct contexts.
    int first = 0, second = 0;
    EXPECT_TRUE(bus.AddSource(&first, &Ack, &SetLine, &Pending));
    // Repeating an identical registration is reported as success but adds no entry.
    EXPECT_TRUE(bus.AddSource(&first, &Ack, &SetLine, &Pending));
    EXPECT_EQ(bus.GetSourceCount(), 1);
    // Other functions for a known context: refused, the first stays.
    EXPECT_FALSE(bus.AddSource(&first, &Ack, &OtherSetLine, &Pending));
    EXPECT_EQ(bus.GetSourceCount(), 1);
    // True shows that SetLine is still in place after the refused attempt to register
    // OtherSetLine.
    EXPECT_TRUE(bus.SetInterruptLine(0, false));
    EXPECT_TRUE(bus.AddSource(&second, &Ack, &OtherSetLine, &Pending));
    EXPECT_EQ(bus.GetSourceCount(), 2);

    bus.RemoveSource(&first);
    EXPECT_EQ(bus.GetSourceCount(), 1);
    // Only the second source is left, and it refuses the line. Removing the first context again
    // below changes nothing.
    EXPECT_FALSE(bus.SetInterruptLine(0, false));
    bus.RemoveSource(&first);
    EXPECT_EQ(bus.GetSourceCount(), 1);

    // The adapter registers a controller under its interface pointer, so the
    // pair can remove a single controller by the same pointer.
    std::vector<std::string> log;
    FakeController pic("PIC", 0, 7, &log);
    EXPECT_TRUE(bus.AddSource(&pic));
    EXPECT_TRUE(bus.AddSource(&pic));
    EXPECT_EQ(bus.GetSourceCount(), 2);
    // The second source is asked first and refuses, so the line reaches the controller.
    EXPECT_TRUE(bus.SetInterruptLine(2, true));
    EXPECT_TRUE(pic.levels[2]);
    bus.RemoveSource(&pic);
    EXPECT_EQ(bus.GetSourceCount(), 1);
    EXPECT_FALSE(bus.AddSource(static_cast<emu::CInterruptSourceInterface*>(nullptr)));
}

TEST(InterruptBus, SourceLeavingDuringItsCallback) {
    BusFixture f;
    f.a.bus = &f.bus;
    f.a.leaveOnRaise = true;
    // A leaves the bus from within this call, and its claim must still be returned.
    EXPECT_TRUE(f.bus.SetInterruptLine(1, true));
    EXPECT_EQ(f.bus.GetSourceCount(), 2);
    f.log.clear();
    // The same line now passes A by: B refuses it because it owns only 8 to 15, and C claims it.
    EXPECT_TRUE(f.bus.SetInterruptLine(1, true));
    EXPECT_EQ(f.log, (std::vector<std::string>{"B set", "C set"}));
}

// Runs once with Start and once with Stop. Both drop the sources; Stop leaves the hooks in place.
TEST(InterruptBus, StartEmptiesHooksAndSourcesStopOnlySources) {
    std::vector<HookCall> calls;
    HookOwner owner{1, true, &calls};
    for (bool viaStart : {true, false}) {
        SCOPED_TRACE(viaStart ? "Start" : "Stop");
        BusFixture f;
        // Fills every entry of both tables, so a hook that is wrongly kept or lost is noticed
        // whatever its vector.
        for (u32 vector = 0; vector < 256; ++vector) {
            ASSERT_TRUE(f.bus.SetServiceHook(vector, &owner, &HookOwner::Hook));
            ASSERT_TRUE(f.bus.SetInterruptHook(vector, &owner, &HookOwner::Hook));
        }
        if (viaStart) {
            int value = 3;
            EXPECT_TRUE(f.bus.Start(&value));
            // Start leaves the caller's value as it was.
            EXPECT_EQ(value, 3);
        } else {
            f.bus.Stop();
        }
        EXPECT_EQ(f.bus.GetSourceCount(), 0);
        f.log.clear();
        EXPECT_FALSE(f.bus.SetInterruptLine(3, true));
        EXPECT_TRUE(f.log.empty());
        calls.clear();
        u64 cycles = 0;
        for (u32 vector = 0; vector < 256; ++vector) {
            EXPECT_EQ(f.bus.CallServiceHook(vector, 0, 0, &cycles), !viaStart);
            EXPECT_EQ(f.bus.CallInterruptHook(vector, 0, 0, &cycles), !viaStart);
        }
        // After Stop each of the 256 vectors still has its hook in both tables, which makes 2 *
        // 256 = 512 calls.
        EXPECT_EQ(calls.size(), viaStart ? 0u : 512u);
    }
}

// ---- State -------------------------------------------------------------------

const std::vector<u8> kIntrsSection = {0xF0, 0x81, 0x87, 0x06, 0x00, '_',  'I',  'N',  'T',  'R',  'S',
                                       0xF8, 0x81, 0x82, 0x03, 0x00, 'V',  'E',  'R',  0x00, 0x00, 0xFF,
                                       0x81, 0x87, 0x06, 0x00, '_',  'I',  'N',  'T',  'R',  'S'};

// The bytes are a private copy that stays alive while the archive reads them. An empty vector is
// not attached, so the archive then works on an untouched stream.
bool Load(CInterruptBus& bus, std::vector<u8> bytes, bool tree) {
    common::CMemoryStream stream;
    if (!bytes.empty()) stream.Attach(bytes.data(), static_cast<i64>(bytes.size()));
    common::CStateArchive archive(&stream);
    return tree ? bus.LoadTree(&archive, nullptr) : bus.LoadState(&archive, nullptr);
}

TEST(InterruptBus, StateSectionRoundTrip) {
    BusFixture f;
    // Covers the section alone and the form written for a whole tree; each is read back by its
    // matching load.
    for (bool tree : {false, true}) {
        common::CMemoryStream stream;
        stream.Create(0, -1);
        common::CStateArchive archive(&stream);
        ASSERT_TRUE(tree ? f.bus.SaveTree(&archive) : f.bus.SaveState(&archive));
        const u8* data = stream.GetBuffer();
        std::vector<u8> bytes(data, data + stream.GetSize());
        // Only the section alone is compared with the fixed bytes; the tree form has merely to
        // load again.
        if (!tree) {
            EXPECT_EQ(bytes, kIntrsSection);
        }
        EXPECT_TRUE(Load(f.bus, bytes, tree));
    }
    // Sources stay registered across a load.
    EXPECT_EQ(f.bus.GetSourceCount(), 3);
}

// Each case changes one byte and expects the error line to name the part that did not match.
TEST(InterruptBus, BadStateSectionsFailWithAnErrorLine) {
    struct Case {
        const char* what;
        size_t offset;
        u8 byte;
        const char* message;
    } cases[] = {
        {"version 1", 20, 0x01, "version 1"},
        {"version 255", 20, 0xFF, "version 255"},
        {"start marker byte", 0, 0xFF, "section \"_INTRS\" not found"},
        {"section name", 6, 'X', "section \"_INTRS\" not found"},
        {"field name", 16, 'X', "field \"VER\""},
        {"end marker byte", 21, 0xF8, "end of section"},
        {"end name", 31, 'X', "end of section"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u8> bytes = kIntrsSection;
        // Works on a fresh copy, so exactly one byte differs from the good section in each case.
        bytes[c.offset] = c.byte;
        common::CConsole console;
        CInterruptBus bus;
        bus.SetConsole(&console);
        EXPECT_FALSE(Load(bus, bytes, false));
        // One failure must give one line, not a further message for each later step of the load.
        ASSERT_EQ(console.GetLineCount(), 1);
        common::CNarrowString text;
        u32 colour = 0;
        ASSERT_TRUE(console.GetLine(0, &text, &colour));
        EXPECT_EQ(colour, common::kConsoleErrorColour);
        // Searching backwards from position 0 can match only at the start, so this tests for the
        // prefix.
        EXPECT_EQ(text.str().rfind("[ERROR] ", 0), 0u) << text.str();
        EXPECT_NE(text.str().find(c.message), std::string::npos) << text.str();
    }
    // Tries every proper prefix, from the empty one to the section without its last byte. Each
    // must fail with a single line.
    for (size_t cut = 0; cut < kIntrsSection.size(); ++cut) {
        common::CConsole console;
        CInterruptBus bus;
        bus.SetConsole(&console);
        EXPECT_FALSE(Load(bus, std::vector<u8>(kIntrsSection.begin(), kIntrsSection.begin() + cut), false));
        EXPECT_EQ(console.GetLineCount(), 1);
    }
}

}  // namespace
