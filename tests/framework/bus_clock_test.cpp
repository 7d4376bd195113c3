/*
 * Exercises a tick-driven event clock through a small machine tree: a clock, a timer and a sound
 * card under one root, with a console that receives the error lines. Tests arm callbacks, call
 * Tick by hand and compare a shared log of "name@tick" strings, so both the order and the moment
 * of each firing are checked. Sound streams run against counting channels, which show whether a
 * channel is freed, filled or silenced. The state tests save the clock to bytes, load those or
 * hand-written bytes, and compare what the clock then holds and fires. A sound output is declared
 * before the Machine that uses it, because its channels write to its log until they are destroyed.
 */
#include "framework/bus_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "foundation/memory_stream.h"
#include "foundation/state_archive.h"
#include "framework/console.h"
#include "tests/framework/fakes.h"

namespace {

using common::CMemoryStream;
using common::CNarrowString;
using common::CStateArchive;
using emu::CBusClock;
using Armed = emu::CBusClock::CArmedEvent;

// ---- test doubles --------------------------------------------------------------

// What the channels of one fake output did.
struct SoundLog {
    int live = 0;  // channels not yet deleted
    int submitted = 0;
    int silenced = 0;
    // Makes CreateNew answer null, which lets a test reach the failure that comes before any
    // channel exists to be opened.
    bool noChannel = false;
};

// A channel that opens as the host channels do and counts what it is told.
class CFakeChannel : public emu::CSoundOutput {
public:
    // Construction and destruction keep the live count, so a test can prove that the clock
    // released a channel without seeing the object itself. The log belongs to the output and has
    // to outlive the channel.
    explicit CFakeChannel(SoundLog* log) : log_(log) { ++log_->live; }
    ~CFakeChannel() override { --log_->live; }

    std::unique_ptr<CSoundOutput> CreateNew() override { return nullptr; }
    // Refuses a second Open, a sample size other than 8 or 16 bits, and more blocks than samples
    // per second. The last rule keeps a block from being empty: 40 Hz at 50 blocks would give 40 /
    // 50 = 0 samples. Otherwise the block length is the truncated quotient, so 11025 Hz at 50
    // blocks gives 220 samples.
    bool Open(int sampleRate, u8 bitsPerSample, int blocksPerSecond) override {
        if (open_ || sampleRate <= 0 || (bitsPerSample != 8 && bitsPerSample != 16) || blocksPerSecond <= 0 ||
            blocksPerSecond > sampleRate)
            return false;
        open_ = true;
        bits_ = bitsPerSample;
        samples_.assign(static_cast<size_t>(sampleRate / blocksPerSecond), 0);
        return true;
    }
    // Lends out the channel's own buffer, valid while the channel lives, together with the limits
    // for a sample: 0 to 255 for 8 bits, -32768 to 32767 for 16. Before a successful Open it
    // returns null and leaves the three results untouched.
    i32* GetMixBuffer(int* count, int* lowest, int* highest) override {
        if (!open_) return nullptr;
        *count = static_cast<int>(samples_.size());
        *lowest = bits_ == 8 ? 0 : -32768;
        *highest = bits_ == 8 ? 255 : 32767;
        return samples_.data();
    }
    void CommitMixBuffer() override { ++log_->submitted; }
    void Silence() override { ++log_->silenced; }

private:
    SoundLog* log_;
    bool open_ = false;
    i8 bits_ = 0;
    std::vector<i32> samples_;
};

class CFakeSoundOutput : public emu::CSoundOutput {
public:
    // Hands the new channel the address of this output's log, so the counts of several channels
    // add up in one place.
    std::unique_ptr<CSoundOutput> CreateNew() override {
        if (log.noChannel) return nullptr;
        return std::make_unique<CFakeChannel>(&log);
    }
    // The output itself cannot be opened; it serves only to create channels.
    bool Open(int, u8, int) override { return false; }

    SoundLog log;
};

// A device whose events log "name@tick" into a shared list.
class CDevice : public emu::CEmuObject {
public:
    CDevice(std::vector<std::string>* log, CBusClock* clock) : log_(log), clock_(clock) {}

    static bool OnEvent(void* context, Armed* event) {
        // The void pointer was made from a CEmuObject pointer, so it must go back to that type
        // first and only then down to CDevice. Casting straight to CDevice would be wrong if the
        // base did not sit at the start of the object.
        auto* self = static_cast<CDevice*>(static_cast<emu::CEmuObject*>(context));
        return self->Record(event->name);
    }
    static bool OnOtherEvent(void* context, Armed*) {
        return static_cast<CDevice*>(static_cast<emu::CEmuObject*>(context))->Record("other");
    }
    // Keeps its arguments in lastFill for the test to inspect and writes one byte, so the buffer
    // has to hold at least one sample. Its answer comes from Record, so answersLeft can end a
    // stream just as it ends a timed event.
    static bool Fill(emu::CEmuObject* owner, void* buffer, int count, int lowest, int highest, int callsPerSecond,
                     u64* tag) {
        auto* self = static_cast<CDevice*>(owner);
        self->lastFill = {count, lowest, highest, callsPerSecond, *tag};
        static_cast<u8*>(buffer)[0] = 0x80;
        return self->Record("fill");
    }
    static bool OnCpuEvent(void*, i32*, u64*, emu::CCpuInterface*) { return true; }

    // Logs the call and works out the answer that keeps or retires the event. The count drops
    // before it is tested: with answersLeft at 1 the very first call answers false, with 3 two
    // calls answer true and the third false. At 0 it stays there and goes on answering false,
    // while a negative value never changes. A null log drops the text but still counts.
    bool Record(const char* what) {
        if (log_) log_->push_back(std::string(GetName().c_str()) + ":" + what + "@" +
                                  std::to_string(clock_->GetTickCount()));
        if (answersLeft > 0) --answersLeft;
        return answersLeft != 0;
    }

    struct FillArgs {
        int count, lowest, highest, callsPerSecond;
        u64 tag;
    } lastFill{};
    int answersLeft = -1;  // calls that answer true before one answers false; -1 for ever

private:
    std::vector<std::string>* log_;
    CBusClock* clock_;
};

// A machine tree: "pc" holds the clock and the group "board" with the timer
// "pit" (qualified "pit.board") and the sound card "sb".
struct Machine {
    // Builds the tree first, because an event's owner is found by its qualified name, which comes
    // from the groups above it. The sound output may be null, and then streams cannot be armed.
    // The declarations at the end let saved states refer to "tick", "fast" and "dac" by name;
    // arming works without them.
    explicit Machine(CFakeSoundOutput* output = nullptr) {
        root.SetName("pc");
        root.SetConsole(&console);
        clock = new CBusClock;
        root.AddChild(clock);
        board = new emu::CEmuObjectGroup;
        root.AddChild(board, "board");
        pit = new CDevice(&log, clock);
        sb = new CDevice(&log, clock);
        board->AddChild(pit, "pit");
        board->AddChild(sb, "sb");
        clock->SetSoundOutput(output);
        int value = 0;
        EXPECT_TRUE(clock->Start(&value));
        EXPECT_TRUE(clock->RegisterEvent("tick", &CDevice::OnEvent, pit));
        EXPECT_TRUE(clock->RegisterEvent("fast", &CDevice::OnEvent, pit));
        EXPECT_TRUE(clock->RegisterEventKind1("dac", &CDevice::Fill, sb));
    }

    // Copies the bytes out before the stream that holds them goes out of scope.
    std::vector<u8> Save() {
        CMemoryStream stream;
        stream.Create(0);
        CStateArchive archive(&stream);
        EXPECT_TRUE(clock->SaveState(&archive));
        return std::vector<u8>(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
    }
    // Takes the bytes by value because the stream is attached to them rather than given a copy, so
    // they must stay in place until LoadState returns.
    bool Load(std::vector<u8> bytes) {
        CMemoryStream stream;
        stream.Attach(bytes.data(), static_cast<i64>(bytes.size()));
        CStateArchive archive(&stream);
        return clock->LoadState(&archive, nullptr);
    }
    void Ticks(int n) {
        for (int i = 0; i < n; ++i) clock->Tick();
    }
    // Reduces the newest console line to one string, with "E " in front when it has the error
    // colour and "- " otherwise. A single comparison then checks both text and severity. When the
    // console has no such line the result is empty.
    std::string LastLine() {
        CNarrowString text;
        u32 colour = 0;
        if (!console.GetLine(console.GetLineCount() - 1, &text, &colour)) return "";
        return (colour == common::kConsoleErrorColour ? "E " : "- ") + std::string(text.c_str());
    }

    // Members are destroyed in reverse order, so the root and its tree go before the log and the
    // console that they point to. The raw pointers below only refer into the tree, which owns the
    // objects.
    common::CConsole console;
    std::vector<std::string> log;
    emu::CEmuObjectGroup root;
    emu::CEmuObjectGroup* board;
    CBusClock* clock;
    CDevice* pit;
    CDevice* sb;
};

// ---- rate -----------------------------------------------------------------------

TEST(BusClock, SynchronisationRatesRoundUp) {
    // A request goes up to the next supported rate, so 4001 becomes 6000, and one above 22050
    // stays at 22050. The fixed flag ignores the request and selects 44100. The result is a
    // fiftieth of the rate: 22050 / 50 = 441.
    struct Case {
        int requested;
        bool fixed;
        int rate, result;
    } cases[] = {{1, false, 4000, 80},       {4000, false, 4000, 80},   {4001, false, 6000, 120},
                 {7000, false, 8000, 160},   {12000, false, 12000, 240}, {12001, false, 22050, 441},
                 {44100, false, 22050, 441}, {-5, false, 4000, 80},     {44100, true, 44100, 882},
                 {4000, true, 44100, 882}};
    CBusClock clock;
    for (const Case& c : cases) {
        // Moves the count off zero, so that the check for 0 below proves SetFrequency resets it.
        clock.Tick();
        EXPECT_EQ(clock.SetFrequency(c.requested, nullptr, c.fixed), c.result) << c.requested;
        EXPECT_EQ(clock.GetRate(), c.rate) << c.requested;
        EXPECT_EQ(clock.GetTickCount(), 0);
    }
}

TEST(BusClock, CpuEventTicksTheClock) {
    // The cycles are the CPU frequency divided by the tick rate, rounded to nearest and negated.
    // 33000000 / 22050 is about 1496.6 and gives -1497; 14000 / 4000 is exactly 3.5 and gives -4,
    // while 13999 falls just short and gives -3. A frequency of 0 gives 0.
    struct Case {
        u64 cpuFrequency;
        int requested;
        int cycles;
    } cases[] = {{33000000, 22050, -1497}, {8000000, 4000, -2000}, {14000, 4000, -4}, {13999, 4000, -3}, {0, 4000, 0}};
    for (const Case& c : cases) {
        Machine m;
        fakes::CFakeCpu cpu;
        cpu.frequency = c.cpuFrequency;
        // With a CPU to drive the clock the result is 2 instead of a fiftieth of the rate, and one
        // event is queued on that CPU.
        EXPECT_EQ(m.clock->SetFrequency(c.requested, &cpu, false), 2);
        ASSERT_EQ(cpu.events.size(), 1u);
        EXPECT_EQ(cpu.events[0].cycles, c.cycles) << c.cpuFrequency;
        EXPECT_EQ(cpu.events[0].name, "_BusFreqEvent");
        EXPECT_EQ(cpu.events[0].tag, 0u);
        // The callback is given null for everything but its context, so the context alone must be
        // enough to reach the clock.
        EXPECT_TRUE(cpu.events[0].callback(cpu.events[0].context, nullptr, nullptr, nullptr));
        EXPECT_EQ(m.clock->GetTickCount(), 1);
    }
    // The CPU's state loader re-arms the event from its declaration, with the
    // declared owner as context: that must tick the clock as well.
    Machine m;
    CBusClock::CTimedEvent declaration;
    const char* name = nullptr;
    // SetFrequency has not been called on this machine, so the declaration has to exist without
    // it. Otherwise a CPU state loaded early could not find the event.
    ASSERT_TRUE(m.clock->FindCpuEventDeclaration("_BUS", "_BusFreqEvent", &declaration, &name));
    EXPECT_STREQ(name, "_BusFreqEvent");
    ASSERT_NE(declaration.AsCpuEvent(), nullptr);
    EXPECT_EQ(declaration.AsTimedEvent(), nullptr);
    EXPECT_TRUE(declaration.AsCpuEvent()(declaration.owner, nullptr, nullptr, nullptr));
    EXPECT_EQ(m.clock->GetTickCount(), 1);
    // The CPU lookup passes over timed events, even for an owner and name that are declared. Null
    // result pointers are accepted.
    EXPECT_FALSE(m.clock->FindCpuEventDeclaration("pit.board", "tick", nullptr, nullptr));
}

// ---- arming and firing --------------------------------------------------------

TEST(BusClock, ArmingTimesEvents) {
    // The period is 12000 divided by the request, rounded to nearest and at least 1, so 50000
    // fires on each tick, as do 0 and negative requests. The result is the frequency reported to
    // the caller, which is not always the one the period gives: 950 keeps period 13 but reports
    // 1000. An immediate event has the same period with its countdown at 0.
    struct Case {
        int requested;
        bool immediate;
        int result, period, countdown;
    } cases[] = {
        {1000, false, 1000, 12, 12}, {7000, false, 12000, 2, 2},  // 6000 is below 7000: period 2 is kept
        {0, false, 12000, 1, 1},     {-3, false, 12000, 1, 1},      {1000, true, 1000, 12, 0},
        {50000, false, 12000, 1, 1}, {950, false, 1000, 13, 13},  // 923 below 950: reported as 12000 / 12
    };
    for (const Case& c : cases) {
        Machine m;
        m.clock->SetFrequency(12000, nullptr, false);
        EXPECT_EQ(m.clock->AddEvent(c.requested, &CDevice::OnEvent, m.pit, "tick", 7, c.immediate), c.result)
            << c.requested;
        const Armed* event = m.clock->GetFirstArmedEvent();
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(event->period, c.period) << c.requested;
        EXPECT_EQ(event->countdown, c.countdown) << c.requested;
        EXPECT_EQ(event->tag, 7u);
    }
}

TEST(BusClock, SetFrequencyRetimesArmedEvents) {
    // Retiming starts again from the requested frequency and, unlike arming, never settles below
    // it. 7000 at 12000 Hz gets period 1 here, where arming keeps 2. For 900 at 22050 Hz, period
    // 25 would give only 882, so it is 24, and 22050 / 24 = 918.75 is stored as 919.
    struct Case {
        int requested, rate;
        int period, frequency;
    } cases[] = {{7000, 12000, 1, 12000}, {1000, 12000, 12, 1000}, {900, 22050, 24, 919}, {0, 4000, 1, 4000}};
    for (const Case& c : cases) {
        Machine m;
        // Armed before there is a rate: the result says so, the timing waits.
        EXPECT_EQ(m.clock->AddEvent(c.requested, &CDevice::OnEvent, m.pit, "tick", 0, false), -1);
        m.clock->SetFrequency(c.rate, nullptr, false);
        const Armed* event = m.clock->GetFirstArmedEvent();
        EXPECT_EQ(event->period, c.period) << c.requested;
        EXPECT_EQ(event->frequency, c.frequency) << c.requested;
        // A new rate restarts the wait with a full period, whatever was left of the old one.
        EXPECT_EQ(event->countdown, c.period);
    }
}

TEST(BusClock, EventsFireAtTheirRates) {
    struct Case {
        int rate, frequency;
        int reported, firingsPerSecond;
    } cases[] = {{4000, 1000, 1000, 1000}, {12000, 60, 60, 60}, {22050, 1000, 1002, 1002}, {8000, 0, 8000, 8000}};
    for (const Case& c : cases) {
        Machine m;
        m.clock->SetFrequency(c.rate, nullptr, false);
        // Takes the clock past tick count 0. An event armed at 0 would be passed over by the first
        // tick, and the count over one second could come out one short.
        m.clock->Tick();
        EXPECT_EQ(m.clock->AddEvent(c.frequency, &CDevice::OnEvent, m.pit, "tick", 0, false), c.reported);
        // As many ticks as the rate make one second. At 22050 Hz a request for 1000 gets period
        // 22, and 22050 / 22 leaves 1002 whole periods.
        m.Ticks(c.rate);
        EXPECT_EQ(static_cast<int>(m.log.size()), c.firingsPerSecond) << c.rate << " " << c.frequency;
        EXPECT_EQ(m.clock->GetFirstArmedEvent()->fireCount, static_cast<u64>(c.firingsPerSecond));
    }
}

TEST(BusClock, FirstTickAfterReset) {
    // Period 2 at 4000 Hz; the log shows the tick count each firing saw.
    struct Case {
        // A firing sees the tick count from before the current tick is added. Armed after 5 ticks
        // with period 2, an event counts down to 1 in the tick that sees 5 and fires in the one
        // that sees 6. An immediate event fires in the tick that sees 5 and then every second
        // tick.
        int ticksBefore;
        bool immediate;
        std::vector<std::string> firings;
    } cases[] = {
        {0, false, {"pit:tick@2", "pit:tick@4", "pit:tick@6", "pit:tick@8"}},  // the first tick passes it over
        {0, true, {"pit:tick@0", "pit:tick@2", "pit:tick@4", "pit:tick@6", "pit:tick@8"}},  // detached
        {5, false, {"pit:tick@6", "pit:tick@8"}},
        {5, true, {"pit:tick@5", "pit:tick@7"}},
    };
    for (const Case& c : cases) {
        Machine m;
        m.clock->SetFrequency(4000, nullptr, false);
        m.Ticks(c.ticksBefore);
        m.clock->AddEvent(2000, &CDevice::OnEvent, m.pit, "tick", 0, c.immediate);
        // Brings the total to nine ticks in each case, so callbacks can see the counts 0 to 8.
        m.Ticks(9 - c.ticksBefore);
        EXPECT_EQ(m.log, c.firings) << c.ticksBefore << " " << c.immediate;
    }
}

TEST(BusClock, RetiredEventsLeaveTheOrderAndAreReused) {
    Machine m;
    m.clock->SetFrequency(4000, nullptr, false);
    m.clock->Tick();
    auto* a = new CDevice(&m.log, m.clock);
    auto* b = new CDevice(&m.log, m.clock);
    auto* c = new CDevice(&m.log, m.clock);
    m.board->AddChild(a, "a");
    m.board->AddChild(b, "b");
    m.board->AddChild(c, "c");
    b->answersLeft = 1;  // its first call answers false
    // A frequency of 0 fires on each tick, so the log shows the order within one tick, which is
    // the order of arming.
    for (CDevice* d : {a, b, c}) m.clock->AddEvent(0, &CDevice::OnEvent, d, "e", 0, false);
    // Remembers b's record by address before its callback answers false, to recognise it when it
    // is used again.
    const Armed* bRecord = m.clock->GetFirstArmedEvent()->next;
    m.clock->Tick();
    m.clock->Tick();
    EXPECT_EQ(m.log, (std::vector<std::string>{"a:e@1", "b:e@1", "c:e@1", "a:e@2", "c:e@2"}));
    EXPECT_EQ(m.clock->GetArmedCount(), 2);
    m.log.clear();
    m.clock->AddEvent(0, &CDevice::OnEvent, m.pit, "tick", 0, false);
    // The new event takes over b's old record but joins the end of the order, behind a and c, and
    // does not return to b's place. Its fire count must start from 0 and not carry over b's one
    // firing.
    const Armed* last = m.clock->GetFirstArmedEvent()->next->next;
    EXPECT_EQ(last, bRecord);
    EXPECT_EQ(last->fireCount, 0u);
    m.clock->Tick();
    EXPECT_EQ(m.log, (std::vector<std::string>{"a:e@3", "c:e@3", "pit:tick@3"}));
}

TEST(BusClock, StopDropsEventsAndRate) {
    CFakeSoundOutput output;
    Machine m(&output);
    m.clock->SetFrequency(8000, nullptr, false);
    m.clock->AddEvent(100, &CDevice::OnEvent, m.pit, "tick", 0, false);
    ASSERT_TRUE(m.clock->AddSoundStream(22050, 16, &CDevice::Fill, m.sb, "dac", 0));
    // Arming both a timed event and a stream first shows that Stop empties the list for both kinds
    // and also destroys the stream's channel.
    m.clock->Stop();
    EXPECT_EQ(m.clock->GetArmedCount(), 0);
    EXPECT_EQ(m.clock->GetRate(), 0);
    EXPECT_EQ(output.log.live, 0);
    // Declarations stay until the clock goes.
    EXPECT_TRUE(m.clock->FindDeclaration("pit.board", "tick", nullptr, nullptr));
}

// ---- declarations -------------------------------------------------------------

TEST(BusClock, Declarations) {
    Machine m;
    // Another tree whose timer has the same qualified name as m's.
    emu::CEmuObjectGroup otherRoot;
    // A qualified name is the object's own name followed by its group's, without the root, so
    // "pit" in this "board" is "pit.board" just as in m. That makes two distinct objects share one
    // name on a single clock.
    auto* otherBoard = new emu::CEmuObjectGroup;
    otherRoot.AddChild(otherBoard, "board");
    auto* twin = new CDevice(nullptr, m.clock);
    otherBoard->AddChild(twin, "pit");
    auto* elsewhere = new CDevice(nullptr, m.clock);  // "pit.isa": same name, another path
    auto* isa = new emu::CEmuObjectGroup;
    otherRoot.AddChild(isa, "isa");
    isa->AddChild(elsewhere, "pit");

    enum Kind { Timed, Sound, Cpu };
    // The cases run in order on one clock that already has the machine's declarations. Repeating a
    // declaration exactly succeeds. Changing its callback or kind fails, since a saved name must
    // lead to one function. An owner name already held by another object is refused even for a new
    // event name, which is why "other" for the twin fails.
    struct Case {
        const char* name;
        Kind kind;
        emu::CEmuObject* owner;
        bool other;  // the second callback of that kind
        bool expected;
    } cases[] = {
        {"tick", Timed, m.pit, false, true},    // the same again: one declaration stays
        {"tick", Timed, m.pit, true, false},    // another callback
        {"tick", Sound, m.pit, false, false},   // another kind
        {"new", Timed, m.pit, false, true},
        {"tick", Timed, twin, false, false},    // same qualified name, another object
        {"other", Cpu, twin, false, false},
        {"tick", Timed, elsewhere, false, true},
        {nullptr, Timed, m.pit, false, false},
        {"x", Timed, nullptr, false, false},
    };
    for (const Case& c : cases) {
        bool result = false;
        switch (c.kind) {
            case Timed:
                result = m.clock->RegisterEvent(c.name, c.other ? &CDevice::OnOtherEvent : &CDevice::OnEvent, c.owner);
                break;
            case Sound:
                result = m.clock->RegisterEventKind1(c.name, &CDevice::Fill, c.owner);
                break;
            case Cpu:
                result = m.clock->RegisterEventKind2(c.name, &CDevice::OnCpuEvent, c.owner);
                break;
        }
        EXPECT_EQ(result, c.expected) << (c.name ? c.name : "(null)");
    }
    EXPECT_FALSE(m.clock->RegisterEvent("cb", nullptr, m.pit));

    CBusClock::CTimedEvent found;
    const char* name = nullptr;
    ASSERT_TRUE(m.clock->FindDeclaration("pit.board", "tick", &found, &name));
    EXPECT_EQ(found.owner, m.pit);
    // Each accessor gives the callback only for its own kind and null for the others, so a caller
    // can tell the kinds apart without a cast to the wrong function type.
    EXPECT_EQ(found.AsTimedEvent(), &CDevice::OnEvent);
    EXPECT_STREQ(name, "tick");
    ASSERT_TRUE(m.clock->FindDeclaration("pit.isa", "tick", &found, nullptr));
    EXPECT_EQ(found.owner, elsewhere);
    // Event names are matched with regard to case, and the next check shows that an owner needs
    // its full qualified name: "pit" alone finds nothing.
    EXPECT_FALSE(m.clock->FindDeclaration("pit.board", "Tick", nullptr, nullptr));
    EXPECT_FALSE(m.clock->FindDeclaration("pit", "tick", nullptr, nullptr));
    ASSERT_TRUE(m.clock->FindDeclaration("sb.board", "dac", &found, nullptr));
    EXPECT_EQ(found.AsSoundFill(), &CDevice::Fill);
    EXPECT_EQ(found.AsTimedEvent(), nullptr);
}

// ---- sound streams ------------------------------------------------------------

TEST(BusClock, SoundStreamArmingFailures) {
    {
        Machine m;  // no sound output
        EXPECT_FALSE(m.clock->AddSoundStream(22050, 16, &CDevice::Fill, m.sb, "dac", 0));
    }
    // These fail at different points: 12 bits and 0 Hz are not usable formats, 40 Hz is too low
    // for 50 blocks a second, and the last case gets no channel at all.
    struct Case {
        int sampleRate;
        i8 bits;
        bool noChannel;
    } cases[] = {{22050, 12, false}, {0, 8, false}, {40, 8, false}, {22050, 8, true}};
    for (const Case& c : cases) {
        CFakeSoundOutput output;
        output.log.noChannel = c.noChannel;
        Machine m(&output);
        EXPECT_FALSE(m.clock->AddSoundStream(c.sampleRate, c.bits, &CDevice::Fill, m.sb, "dac", 0)) << c.sampleRate;
        // A channel that was created but could not be opened must not stay behind, and no
        // half-armed event may remain in the list.
        EXPECT_EQ(output.log.live, 0);
        EXPECT_EQ(m.clock->GetArmedCount(), 0);
    }
}

TEST(BusClock, SoundStreamFillsFiftyTimesASecond) {
    CFakeSoundOutput output;
    Machine m(&output);
    m.clock->SetFrequency(22050, nullptr, false);
    m.clock->Tick();
    ASSERT_TRUE(m.clock->AddSoundStream(11025, 8, &CDevice::Fill, m.sb, "dac", 99));
    // Streams are serviced 50 times a second, so at 22050 ticks a second the period is 22050 / 50
    // = 441.
    EXPECT_EQ(m.clock->GetFirstArmedEvent()->period, 441);
    EXPECT_EQ(m.clock->GetFirstArmedEvent()->frequency, 50);
    m.Ticks(22050);
    EXPECT_EQ(m.log.size(), 50u);
    // The stream starts with its countdown at 0, so the first fill comes on the very next tick and
    // the following ones 441 ticks apart. The 50th falls on tick 1 + 49 * 441 = 21610, within the
    // second run above.
    EXPECT_EQ(m.log.front(), "sb:fill@1");  // due at once
    EXPECT_EQ(output.log.submitted, 50);
    EXPECT_EQ(m.sb->lastFill.count, 220);
    EXPECT_EQ(m.sb->lastFill.lowest, 0);
    EXPECT_EQ(m.sb->lastFill.highest, 255);
    EXPECT_EQ(m.sb->lastFill.callsPerSecond, 50);
    EXPECT_EQ(m.sb->lastFill.tag, 99u);

    // Paused: silenced once, still filled, nothing submitted.
    m.clock->SetPaused(true);
    m.clock->SetPaused(true);
    EXPECT_EQ(output.log.silenced, 1);
    // One period brings exactly one more fill. The device keeps its timing during a pause, but the
    // filled buffer is not passed on to the channel.
    m.Ticks(441);
    EXPECT_EQ(m.log.size(), 51u);
    EXPECT_EQ(output.log.submitted, 50);
    m.clock->SetPaused(false);
    m.Ticks(441);
    EXPECT_EQ(output.log.submitted, 51);

    // A fill that answers false retires the stream and frees its channel.
    m.sb->answersLeft = 1;
    // The fill is called once more, but its buffer is dropped: the submitted count stays at 51
    // although the device did run.
    m.Ticks(441);
    EXPECT_EQ(m.clock->GetArmedCount(), 0);
    EXPECT_EQ(output.log.live, 0);
    EXPECT_EQ(output.log.submitted, 51);
}

TEST(BusClock, DestructorFreesStreamsWithoutStop) {
    CFakeSoundOutput output;
    {
        Machine m(&output);
        m.clock->SetFrequency(4000, nullptr, false);
        ASSERT_TRUE(m.clock->AddSoundStream(8000, 8, &CDevice::Fill, m.sb, "dac", 0));
        ASSERT_TRUE(m.clock->AddSoundStream(8000, 16, &CDevice::Fill, m.sb, "dac", 0));
        m.clock->AddEvent(0, &CDevice::OnEvent, m.pit, "tick", 0, false);
        m.pit->answersLeft = 1;
        // Two ticks are needed. The timer was armed at tick count 0 and not as immediate, so the
        // first tick passes it over and the second calls it; its false answer retires it. The
        // destructor then faces both armed streams and a retired record.
        m.Ticks(2);  // leaves a spare record
        EXPECT_EQ(output.log.live, 2);
    }
    EXPECT_EQ(output.log.live, 0);
}

// ---- state --------------------------------------------------------------------

// Arms a mix of events on m: rates, an immediate event, a sound stream.
// A reset at the end leaves attached events at a tick count of 0.
void ArmMix(Machine& m, int ticksBefore, int ticksAfter, bool resetAfter = false) {
    m.clock->SetFrequency(12000, nullptr, false);
    m.Ticks(ticksBefore);
    m.clock->AddEvent(1000, &CDevice::OnEvent, m.pit, "tick", 0x1122334455667788ull, false);
    m.clock->AddEvent(7000, &CDevice::OnEvent, m.pit, "fast", 2, true);
    ASSERT_TRUE(m.clock->AddSoundStream(22050, 16, &CDevice::Fill, m.sb, "dac", 3));
    m.clock->AddEvent(300, &CDevice::OnEvent, m.pit, "tick", 4, true);
    m.Ticks(ticksAfter);
    if (resetAfter) m.clock->SetFrequency(12000, nullptr, false);
}

TEST(BusClockState, RoundTripKeepsEventsAndFirings) {
    struct Case {
        int ticksBefore, ticksAfter;
        bool resetAfter;
    } cases[] = {{0, 0, false}, {0, 1, false}, {3, 0, false}, {5, 777, false}, {5, 100, true}};
    for (const Case& c : cases) {
        CFakeSoundOutput outputA, outputB;
        Machine a(&outputA);
        Machine b(&outputB);
        ArmMix(a, c.ticksBefore, c.ticksAfter, c.resetAfter);
        // The target starts with another rate and an event of its own, so a load that merged with
        // the old contents instead of replacing them would fail the comparison.
        b.clock->SetFrequency(4000, nullptr, false);
        b.clock->AddEvent(10, &CDevice::OnEvent, b.pit, "tick", 0, false);  // replaced by the load
        const std::vector<u8> saved = a.Save();
        ASSERT_TRUE(b.Load(saved)) << b.LastLine();
        // Saving the loaded clock must give the same bytes again, which also compares the fields
        // that the test has no accessor for.
        EXPECT_EQ(b.Save(), saved) << c.ticksBefore << " " << c.ticksAfter;
        EXPECT_EQ(outputB.log.live, 1);
        EXPECT_EQ(b.clock->GetRate(), 12000);
        a.log.clear();
        b.log.clear();
        // 3000 ticks at 12000 Hz are a quarter of a second, enough for about a dozen periods of
        // the slowest event here, the stream with its period of 240.
        a.Ticks(3000);
        b.Ticks(3000);
        EXPECT_EQ(a.log, b.log) << c.ticksBefore << " " << c.ticksAfter;
        // Two empty logs would also be equal, so this makes sure that the comparison above had
        // firings to compare.
        EXPECT_FALSE(a.log.empty());
        EXPECT_EQ(b.Save(), a.Save());
    }
}

// Expected 40-byte records, little-endian.
std::vector<u8> Record(u32 kind, i32 frequency, i32 period, i32 countdown, i32 requested, u32 sound, u64 fires,
                       u64 tag) {
    std::vector<u8> out;
    auto put = [&out](u64 v, int n) {
        for (int i = 0; i < n; ++i) out.push_back(static_cast<u8>(v >> (8 * i)));
    };
    put(kind, 4);
    put(static_cast<u32>(frequency), 4);
    put(static_cast<u32>(period), 4);
    put(static_cast<u32>(countdown), 4);
    put(static_cast<u32>(requested), 4);
    put(sound, 4);
    put(fires, 8);
    put(tag, 8);
    return out;
}

TEST(BusClockState, SectionLayout) {
    CFakeSoundOutput output;
    Machine m(&output);
    ArmMix(m, 0, 0);  // tick count 0: the immediate events and the stream are detached
    std::vector<u8> bytes = m.Save();
    CMemoryStream stream;
    stream.Attach(bytes.data(), static_cast<i64>(bytes.size()));
    CStateArchive archive(&stream);
    // The starting values differ from the expected ones, so a read that succeeds without storing
    // anything is noticed. The fields are then read in the order in which they were saved.
    u8 version = 9;
    i32 rate = 0, ticks = -1;
    u32 count = 0;
    ASSERT_TRUE(archive.ExpectBegin("_EVT"));
    ASSERT_TRUE(archive.ReadU8(version, CNarrowString("VER")));
    ASSERT_TRUE(archive.ReadI32(rate, CNarrowString("CRFRQ")));
    ASSERT_TRUE(archive.ReadI32(ticks, CNarrowString("CNFRQ")));
    ASSERT_TRUE(archive.ReadU32(count, CNarrowString("CNEVT")));
    EXPECT_EQ(version, 0);
    EXPECT_EQ(rate, 12000);
    EXPECT_EQ(ticks, 0);
    ASSERT_EQ(count, 4u);
    // In the kind, 1 is a timed event and 2 a sound stream, with 0x100 added while it is detached.
    // The sound field holds the bits in its top byte and the sample rate below: 0x10005622 is 16
    // bits at 22050 Hz. "fast" stores the reported frequency 12000 beside its period of 2, and the
    // request of 7000 is kept so that it can be retimed later.
    struct Expected {
        const char* owner;
        const char* name;
        std::vector<u8> record;
    } expected[] = {
        {"pit.board", "tick", Record(1, 1000, 12, 12, 1000, 0, 0, 0x1122334455667788ull)},
        {"pit.board", "fast", Record(0x101, 12000, 2, 0, 7000, 0, 0, 2)},
        {"sb.board", "dac", Record(0x102, 50, 240, 0, 50, 0x10005622, 0, 3)},
        {"pit.board", "tick", Record(0x101, 300, 40, 0, 300, 0, 0, 4)},
    };
    // The assertion on the count above keeps this loop within the four expected entries. Each
    // event adds an owner, a name and a 40-byte block, whose field names end in its index.
    for (u32 i = 0; i < count; ++i) {
        CNarrowString owner, name, field;
        std::vector<u8> record(40);
        field.Format("DVEVT%d", static_cast<i32>(i));
        ASSERT_TRUE(archive.ReadString(owner, field));
        field.Format("NMEVT%d", static_cast<i32>(i));
        ASSERT_TRUE(archive.ReadString(name, field));
        field.Format("DTEVT%d", static_cast<i32>(i));
        ASSERT_TRUE(archive.ReadBlock(record.data(), 40, field));
        EXPECT_STREQ(owner.c_str(), expected[i].owner);
        EXPECT_STREQ(name.c_str(), expected[i].name);
        EXPECT_EQ(record, expected[i].record) << i;
    }
    EXPECT_TRUE(archive.ExpectEnd("_EVT"));
    EXPECT_EQ(stream.GetPosition(), stream.GetSize());
}

TEST(BusClockState, SaveRefusesUndeclaredEvents) {
    Machine m;
    m.clock->SetFrequency(4000, nullptr, false);
    // Arming accepts a name that was never declared; the refusal comes only on saving, because a
    // loader could not get from the name back to a callback.
    m.clock->AddEvent(100, &CDevice::OnEvent, m.pit, "undeclared", 0, false);
    CMemoryStream stream;
    stream.Create(0);
    CStateArchive archive(&stream);
    EXPECT_FALSE(m.clock->SaveState(&archive));
    EXPECT_EQ(m.LastLine(), "E [ERROR] Bus clock: armed event \"undeclared\" of \"pit.board\" was not declared");
}

// An internal archive, the machine's copy to fall back on, keeps every armed
// event, declared or not: after a restore the clock fires as it would have.
TEST(BusClockState, AnInternalArchiveKeepsEveryArmedEvent) {
    CFakeSoundOutput output;
    Machine m(&output);
    ArmMix(m, 5, 100);
    m.clock->AddEvent(700, &CDevice::OnEvent, m.pit, "undeclared", 9, false);
    m.Ticks(7);
    CMemoryStream stream;
    stream.Create(0);
    CStateArchive archive(&stream);
    // Has to be set before the save, since it is what lets the undeclared event through. The same
    // archive is used again for the load and keeps the mark.
    archive.SetInternal(true);
    ASSERT_TRUE(m.clock->SaveState(&archive));

    // Runs on past the copy to record what should happen, then goes back and runs the same 500
    // ticks again. As the log includes tick counts, the restored count must match too.
    m.log.clear();
    m.Ticks(500);
    const std::vector<std::string> fired = m.log;
    // Period 17 at 12000 Hz, armed at tick 105, 7 ticks before the copy: it
    // first fires on the tenth tick after it, the one counted from 121.
    ASSERT_NE(std::find(fired.begin(), fired.end(), "pit:undeclared@121"), fired.end());
    // Saving left the stream at its end, so it has to be rewound before the same archive can read.
    ASSERT_TRUE(stream.Seek(0));
    ASSERT_TRUE(m.clock->LoadState(&archive, nullptr));
    EXPECT_EQ(m.clock->GetArmedCount(), 5);
    // One live channel after the load means that the stream held before the restore did not keep
    // its own beside the restored one.
    EXPECT_EQ(output.log.live, 1);
    m.log.clear();
    m.Ticks(500);
    EXPECT_EQ(m.log, fired);
}

// One hand-written "_EVT" section with a single event.
struct StateText {
    u8 version = 0;
    i32 rate = 12000;
    i32 ticks = 9;
    u32 count = 1;
    const char* owner = "pit.board";
    const char* name = "tick";
    u32 kind = 1;
    i32 frequency = 1000, period = 12, countdown = 5, requested = 1000;
    u32 sound = 0;
    bool end = true;

    // Writes the fields in the clock's own order, so the result can be compared byte for byte with
    // a real save. It writes one event whatever count says, which lets a test claim more events
    // than there are. The fire count 1 and tag 2 are checked again after a load.
    std::vector<u8> Write() const {
        CMemoryStream stream;
        stream.Create(0);
        CStateArchive archive(&stream);
        archive.BeginSection("_EVT");
        archive.WriteU8(version, CNarrowString("VER"));
        archive.WriteI32(rate, CNarrowString("CRFRQ"));
        archive.WriteI32(ticks, CNarrowString("CNFRQ"));
        archive.WriteU32(count, CNarrowString("CNEVT"));
        archive.WriteString(CNarrowString(owner), CNarrowString("DVEVT0"));
        archive.WriteString(CNarrowString(name), CNarrowString("NMEVT0"));
        const std::vector<u8> record = Record(kind, frequency, period, countdown, requested, sound, 1, 2);
        archive.WriteBlock(record.data(), record.size(), CNarrowString("DTEVT0"));
        // Leaving out the end mark gives a section whose contents are complete but which is never
        // closed.
        if (end) archive.EndSection("_EVT");
        return std::vector<u8>(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
    }
};

TEST(BusClockState, LoadChecksWhatItReads) {
    CFakeSoundOutput output;
    Machine m(&output);
    struct Case {
        const char* what;
        StateText state;
        const char* error;  // null: the state loads
    };
    // Applies one change to a fresh default state, so a case shows only what sets it apart from a
    // valid one.
    auto with = [](auto change) {
        StateText s;
        change(s);
        return s;
    };
    // A rate of 0 is accepted only when the event's frequency, period and countdown are 0 too. A
    // count of 2 is refused as a count, not as a missing second event, so it is checked against
    // the data before the events are read. The detached kind is tied to a tick count of 0: the
    // same 0x101 loads at 0 and is refused at 9.
    const Case cases[] = {
        {"valid", StateText{}, nullptr},
        {"sound stream", with([](StateText& s) {
             // The period fits 50 fills a second at the state's rate, 12000 / 50 = 240. In the
             // sound field 0x08 is 8 bits and 0x2B11 is 11025 Hz.
             s.owner = "sb.board", s.name = "dac", s.kind = 2, s.frequency = 50, s.period = 240, s.countdown = 0,
             s.requested = 50, s.sound = 0x08002B11;
         }),
         nullptr},
        {"no rate yet", with([](StateText& s) { s.rate = 0, s.frequency = 0, s.period = 0, s.countdown = 0; }),
         nullptr},
        {"detached at tick 0", with([](StateText& s) { s.ticks = 0, s.kind = 0x101, s.countdown = 0; }), nullptr},
        {"undeclared name", with([](StateText& s) { s.name = "tock"; }),
         "[ERROR] Bus clock state: event \"tock\" of \"pit.board\" is not declared"},
        {"undeclared owner", with([](StateText& s) { s.owner = "pit"; }),
         "[ERROR] Bus clock state: event \"tick\" of \"pit\" is not declared"},
        {"version", with([](StateText& s) { s.version = 1; }), "[ERROR] Bus clock state: missing or unknown version"},
        {"rate", with([](StateText& s) { s.rate = 5000; }),
         "[ERROR] Bus clock state: missing or invalid tick rate (CRFRQ)"},
        {"ticks", with([](StateText& s) { s.ticks = -1; }),
         "[ERROR] Bus clock state: missing or negative tick count (CNFRQ)"},
        {"count", with([](StateText& s) { s.count = 0xFFFFFFFF; }),
         "[ERROR] Bus clock state: event count 4294967295 is more than the state can hold"},
        {"count above the events", with([](StateText& s) { s.count = 2; }),
         "[ERROR] Bus clock state: event count 2 is more than the state can hold"},
        {"no end", with([](StateText& s) { s.end = false; }),
         "[ERROR] Bus clock state: the \"_EVT\" section does not end after 1 events"},
        {"empty owner", with([](StateText& s) { s.owner = ""; }),
         "[ERROR] Bus clock state: event 0 has no owner (DVEVT0)"},
        {"kind 3", with([](StateText& s) { s.kind = 3; }),
         "[ERROR] Bus clock state: event \"tick\" has the unknown kind 0x3"},
        {"kind bits", with([](StateText& s) { s.kind = 0x201; }),
         "[ERROR] Bus clock state: event \"tick\" has the unknown kind 0x201"},
        {"detached after ticks", with([](StateText& s) { s.kind = 0x101; }),
         "[ERROR] Bus clock state: event \"tick\" is detached although the clock has ticked"},
        {"kind against declaration", with([](StateText& s) { s.kind = 2, s.sound = 0x08002B11; }),
         "[ERROR] Bus clock state: event \"tick\" of \"pit.board\" is declared as another kind of event"},
        {"period 0", with([](StateText& s) { s.period = 0, s.countdown = 0; }),
         "[ERROR] Bus clock state: event \"tick\" has invalid timing (frequency 1000, period 0, countdown 0, "
         "requested 1000)"},
        {"period above rate", with([](StateText& s) { s.period = 12001; }),
         "[ERROR] Bus clock state: event \"tick\" has invalid timing (frequency 1000, period 12001, countdown 5, "
         "requested 1000)"},
        {"countdown above period", with([](StateText& s) { s.countdown = 13; }),
         "[ERROR] Bus clock state: event \"tick\" has invalid timing (frequency 1000, period 12, countdown 13, "
         "requested 1000)"},
        {"negative countdown", with([](StateText& s) { s.countdown = -1; }),
         "[ERROR] Bus clock state: event \"tick\" has invalid timing (frequency 1000, period 12, countdown -1, "
         "requested 1000)"},
        {"requested 0", with([](StateText& s) { s.requested = 0; }),
         "[ERROR] Bus clock state: event \"tick\" has invalid timing (frequency 1000, period 12, countdown 5, "
         "requested 0)"},
        {"frequency above rate", with([](StateText& s) { s.frequency = 12001; }),
         "[ERROR] Bus clock state: event \"tick\" has invalid timing (frequency 12001, period 12, countdown 5, "
         "requested 1000)"},
        {"timing without a rate", with([](StateText& s) { s.rate = 0; }),
         "[ERROR] Bus clock state: event \"tick\" has invalid timing (frequency 1000, period 12, countdown 5, "
         "requested 1000)"},
        {"sound bits", with([](StateText& s) {
             // Differs from the valid stream only in the top byte of the sound field, where 0x0C
             // asks for 12 bits.
             s.owner = "sb.board", s.name = "dac", s.kind = 2, s.frequency = 50, s.period = 240, s.countdown = 0,
             s.requested = 50, s.sound = 0x0C002B11;
         }),
         "[ERROR] Bus clock state: sound stream \"dac\" has an invalid format (11025 Hz, 12 bits)"},
        {"sound rate 0", with([](StateText& s) {
             s.owner = "sb.board", s.name = "dac", s.kind = 2, s.frequency = 50, s.period = 240, s.countdown = 0,
             s.requested = 50, s.sound = 0x10000000;
         }),
         "[ERROR] Bus clock state: sound stream \"dac\" has an invalid format (0 Hz, 16 bits)"},
        {"sound stream that cannot open", with([](StateText& s) {
             // 0x28 is 40 Hz. The format passes the check on bits and rate, and the failure comes
             // only when the channel is opened, since 40 samples cannot fill 50 blocks. This
             // reaches the path where a channel exists and must be given up.
             s.owner = "sb.board", s.name = "dac", s.kind = 2, s.frequency = 50, s.period = 240, s.countdown = 0,
             s.requested = 50, s.sound = 0x08000028;
         }),
         "[ERROR] Bus clock state: sound stream \"dac\" cannot be opened (40 Hz, 8 bits)"},
    };
    for (const Case& c : cases) {
        // Before each load the clock holds one event of its own at 4000 Hz.
        m.clock->Stop();
        // The rate is set anew for each case because Stop has cleared it along with the event or
        // stream left by the case before.
        m.clock->SetFrequency(4000, nullptr, false);
        // Leaves the tick count at 1, so a refused load that had reset it to 0 or taken the
        // state's 9 would show.
        m.clock->Tick();
        m.clock->AddEvent(25, &CDevice::OnEvent, m.pit, "fast", 0, false);
        // Empties the console so that the last line can only come from this load, and so that a
        // successful one can be required to print nothing.
        m.console.Clear();
        const bool loaded = m.Load(c.state.Write());
        EXPECT_EQ(loaded, c.error == nullptr) << c.what;
        if (c.error != nullptr) {
            EXPECT_EQ(m.LastLine(), std::string("E ") + c.error) << c.what;
            // A refused state leaves the clock as it was.
            EXPECT_EQ(m.clock->GetRate(), 4000) << c.what;
            EXPECT_EQ(m.clock->GetTickCount(), 1) << c.what;
            ASSERT_EQ(m.clock->GetArmedCount(), 1) << c.what;
            EXPECT_STREQ(m.clock->GetFirstArmedEvent()->name, "fast") << c.what;
        } else {
            EXPECT_EQ(m.console.GetLineCount(), 0) << c.what << ": " << m.LastLine();
            ASSERT_EQ(m.clock->GetArmedCount(), 1) << c.what;
            const Armed* event = m.clock->GetFirstArmedEvent();
            EXPECT_STREQ(event->name, c.state.name) << c.what;
            EXPECT_EQ(event->countdown, c.state.countdown) << c.what;
            EXPECT_EQ(event->fireCount, 1u);
            EXPECT_EQ(event->tag, 2u);
            // Loading and saving again must give back the hand-written bytes, so no field may be
            // recomputed or dropped on the way, not even the countdown in the middle of a period.
            EXPECT_EQ(m.Save(), c.state.Write()) << c.what;
        }
        // A channel may be alive only when the armed event is a stream. After a refused state the
        // clock holds "fast" again, so a channel opened during the failed load must be gone.
        EXPECT_EQ(output.log.live, m.clock->GetArmedCount() == 1 && m.clock->GetFirstArmedEvent()->kind == 2 ? 1 : 0)
            << c.what;
    }
}

TEST(BusClockState, TruncatedStatesAreRefused) {
    // Every cut of a valid state fails cleanly and keeps the clock as it was.
    CFakeSoundOutput outputA, outputB;
    Machine a(&outputA);
    ArmMix(a, 2, 40);
    const std::vector<u8> saved = a.Save();
    Machine b(&outputB);
    b.clock->SetFrequency(4000, nullptr, false);
    // Tries every prefix from no bytes at all to one byte short of the whole. The same clock takes
    // all of them, so anything a failed load left behind would show in the following checks.
    for (size_t cut = 0; cut < saved.size(); ++cut) {
        EXPECT_FALSE(b.Load(std::vector<u8>(saved.begin(), saved.begin() + static_cast<long>(cut)))) << cut;
        EXPECT_EQ(b.clock->GetArmedCount(), 0);
        EXPECT_EQ(b.clock->GetRate(), 4000);
    }
    EXPECT_EQ(b.LastLine().substr(0, 9), "E [ERROR]");
    // The complete state still loads on the clock that refused all the cuts, which shows that the
    // missing bytes were the reason and that the refusals did no lasting harm.
    EXPECT_TRUE(b.Load(saved));
}

}  // namespace
