// The bus clock: the machine's real-time base. It ticks at the host
// synchronisation rate (4000 to 44100 Hz of emulated time) between CPU
// slices; devices arm timed events on it by frequency and sound streams that
// fill a host sound channel 50 times a second. Events are declared under
// their owner's qualified name and their own name first, so that a saved
// state can name them and a load can find their callbacks again.
#pragma once

#include <atomic>
#include <memory>

#include "foundation/lists.h"
#include "foundation/types.h"
#include "framework/cpu_interface.h"
#include "framework/emu_object.h"
#include "framework/sound_output.h"

namespace emu {

class CBusClock;

// What a device sees of the bus clock.
class CBusClockInterface {
public:
    struct CArmedEvent;

    // Called when the event is due; true keeps it armed, false retires it.
    // For a timed event the context is the CEmuObject* given to AddEvent.
    using EventCallback = bool (*)(void* context, CArmedEvent* event);
    // Fills one buffer of a sound stream: (owner, samples, sample count,
    // lowest and highest sample value, calls per second, the stream's tag).
    // False retires the stream. A null buffer (the output wants no samples)
    // is a period of count samples that passes without them.
    using SoundFillCallback = bool (*)(CEmuObject* owner, void* buffer, int count, int lowest, int highest,
                                       int callsPerSecond, u64* tag);

    // An armed event. Timing fields are in ticks of the clock.
    struct CArmedEvent {
        i32 kind = 0;       // 1 timed event, 2 sound stream
        i32 frequency = 0;  // effective frequency in Hz
        i32 period = 0;     // ticks between firings; reload value of countdown
        i32 countdown = 0;  // ticks left until the next firing
        CArmedEvent* next = nullptr;
        CArmedEvent* prev = nullptr;
        void* context = nullptr;  // first callback argument
        EventCallback callback = nullptr;
        u64 fireCount = 0;
        const char* name = nullptr;  // not copied: must outlive the event
        i32 requestedFrequency = 0;  // 0x7FFFFFFF for "every tick"
        u64 tag = 0;                 // caller's generation number, saved
        CBusClock* clock = nullptr;  // null while detached
        std::unique_ptr<CSoundOutput> channel;  // sound streams
        CEmuObject* owner = nullptr;            // named in save states
        SoundFillCallback fill = nullptr;       // sound streams
        i32 sampleRate = 0;                     // sound streams
        i8 bitsPerSample = 0;                   // sound streams (8 or 16)
    };

    // Arms a timed event; answers its effective frequency, or -1 while the
    // clock has no rate. A frequency of 0 or less fires on every tick; an
    // immediate event fires on the first tick that handles it.
    virtual int AddEvent(int frequency, EventCallback callback, CEmuObject* context, const char* name, u64 tag,
                         bool immediate) = 0;
    // Arms a sound stream on a new channel of the host sound output; false
    // without an output or when the channel cannot be opened.
    virtual bool AddSoundStream(int sampleRate, i8 bitsPerSample, SoundFillCallback fill, CEmuObject* owner,
                                const char* name, u64 tag) = 0;
    virtual int GetRate() = 0;
    virtual int GetTickCount() = 0;

protected:
    ~CBusClockInterface() = default;
};

class CBusClock : public CBusClockInterface, public CEmuObject {
public:
    static constexpr i32 kTimedEventDeclaration = 0;
    static constexpr i32 kSoundStreamDeclaration = 1;
    static constexpr i32 kCpuEventDeclaration = 2;
    static constexpr i32 kArmedTimedEvent = 1;
    static constexpr i32 kArmedSoundStream = 2;

    // A declaration: who may arm the named event, its kind (one of the
    // declaration kinds above) and its callback, kept as a plain code address.
    struct CTimedEvent {
        using CodeAddress = void (*)();

        CEmuObject* owner = nullptr;
        i32 kind = 0;
        CodeAddress callback = nullptr;

        // The callback in its own type; null when the kind does not match.
        EventCallback AsTimedEvent() const {
            return kind == kTimedEventDeclaration ? reinterpret_cast<EventCallback>(callback) : nullptr;
        }
        SoundFillCallback AsSoundFill() const {
            return kind == kSoundStreamDeclaration ? reinterpret_cast<SoundFillCallback>(callback) : nullptr;
        }
        CCpuInterface::EventCallback AsCpuEvent() const {
            return kind == kCpuEventDeclaration ? reinterpret_cast<CCpuInterface::EventCallback>(callback) : nullptr;
        }
    };

    CBusClock();
    ~CBusClock() override;

    int AddEvent(int frequency, EventCallback callback, CEmuObject* context, const char* name, u64 tag,
                 bool immediate) override;
    bool AddSoundStream(int sampleRate, i8 bitsPerSample, SoundFillCallback fill, CEmuObject* owner,
                        const char* name, u64 tag) override;
    int GetRate() override { return rate_; }
    int GetTickCount() override { return tickCount_; }

    bool Start(int* value) override;
    void Stop() override;
    // "_EVT". Into a state file only declared events go; an internal archive
    // gets the section's frame, and the armed events stay in the clock.
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;

    // Rounds the requested rate up to 4000, 6000, 8000, 12000 or 22050 Hz
    // (44100 Hz when fixed44100) and re-times every armed event. Without a
    // CPU answers the ticks per 20 ms; with one, schedules "_BusFreqEvent"
    // on it to tick this clock and answers 2.
    int SetFrequency(int requested, CCpuInterface* cpu, bool fixed44100);
    // Retires every armed timed event of owner armed under name (compared by
    // text), so that a device can re-arm one without piling up another;
    // answers how many. Inside Tick the due callbacks still run for events
    // already passed, the removed ones never fire again.
    int RemoveEvents(CEmuObject* owner, const char* name);
    // Counts every armed event down and calls the due ones in arming order.
    // Callbacks may arm events, but must not stop the clock or load a state.
    void Tick();
    // While paused sound streams are still filled but not submitted.
    void SetPaused(bool paused);
    bool IsPaused() const { return paused_.load() != 0; }

    void SetSoundOutput(CSoundOutput* output) { soundOutput_ = output; }
    CSoundOutput* GetSoundOutput() const { return soundOutput_; }

    bool RegisterEvent(const char* name, EventCallback callback, CEmuObject* owner);
    bool RegisterEventKind1(const char* name, SoundFillCallback callback, CEmuObject* owner);
    bool RegisterEventKind2(const char* name, CCpuInterface::EventCallback callback, CEmuObject* owner);
    // The first declaration of that owner path (qualified name) and name.
    bool FindDeclaration(const char* ownerPath, const char* name, CTimedEvent* out, const char** outName);
    // The same, for events of the CPU's own list only.
    bool FindCpuEventDeclaration(const char* ownerPath, const char* name, CTimedEvent* out, const char** outName);

    // The armed events in arming order (read-only view for the debugger).
    const CArmedEvent* GetFirstArmedEvent() const { return head_; }
    int GetArmedCount() const;

private:
    struct LoadedState;

    bool AddDeclaration(const char* name, const CTimedEvent& declaration);
    bool Pooled(const CArmedEvent* event) const;
    CArmedEvent* TakeRecord();
    // Pool records go back to the spare list, the others are deleted.
    void FreeChain(CArmedEvent* first);
    void Append(CArmedEvent* event);
    void Unlink(CArmedEvent* event);
    // Channel deleted, record unlinked and kept for reuse.
    void Retire(CArmedEvent* event);
    void FreeArmed();
    void FreeSpare();
    // Reads and checks the whole "_EVT" section without touching the clock.
    bool ReadEvents(common::CStateArchive* archive, LoadedState* out);
    // Arms the loaded events; false (with the loaded ones dropped) when a
    // sound stream cannot be opened.
    bool ArmLoaded(const LoadedState& state);

    static bool OnSoundStreamDue(void* context, CArmedEvent* event);
    static bool OnBusFrequencyEvent(void* context, i32* period, u64* userValue, CCpuInterface* cpu);

    // Declared events, keyed by event name, in declaration order.
    common::CKeyedList<CTimedEvent> declarations_;
    // Events that are counting, in arming order.
    CArmedEvent* head_ = nullptr;
    CArmedEvent* tail_ = nullptr;
    // Retired records kept for reuse, last retired first.
    CArmedEvent* spare_ = nullptr;
    // The first records armed, side by side, so that Tick's walk over the
    // list reads a few neighbouring cache lines; later ones come from the
    // heap.
    static constexpr size_t kPooledRecords = 48;
    std::unique_ptr<CArmedEvent[]> pool_ = std::make_unique<CArmedEvent[]>(kPooledRecords);
    size_t poolUsed_ = 0;
    i32 rate_ = 0;       // ticks per second; 0 until SetFrequency
    i32 tickCount_ = 0;  // ticks since the last reset of the counter
    bool ticking_ = false;  // inside Tick: removals only mark
    std::atomic<u8> paused_{0};
    CSoundOutput* soundOutput_ = nullptr;  // the machine's; may be null
    // The events as an internal archive last saved them.
    std::unique_ptr<LoadedState> kept_;
};

}  // namespace emu
