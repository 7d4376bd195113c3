// Intel 8254 programmable interval timer: three counters behind one control
// port. A counter does not count clock by clock: it keeps the time its
// count started and the length of one count in time-base ticks, and works
// out count, output level and completed periods from the machine's time
// whenever it is touched (port access, gate change, its update event).
// Rising output edges owe interrupts, which the update event delivers, one
// raise an event. A real 8259 drops an edge that meets its own earlier
// request still waiting; here, while that request is the one the
// controllers would hand over and the processor does not take it (its
// interrupts are off), the owed interrupts stay and follow one an event
// once it does, up to a second of them: a guest the emulation runs slower
// than real time keeps interrupts off for longer in emulated time than on
// the hardware, and must not lose its timer's periods to it. Edges met by
// a masked or in-service request are lost, as on the chip.
// Counter 2 with the speaker flag also turns its waveform into 8-bit sound.
// Not emulated: the count of a mode 0 counter after terminal count (it
// stops at 0), and the exact clock of a gate edge between two touches.
#pragma once

#include <memory>

#include "devices/field_table.h"
#include "foundation/types.h"
#include "framework/device.h"

namespace emu {

class CPit8254;

class CPitChannel : public CDevice {
public:
    static constexpr u8 kNullCount = 0x40;  // status bit 6

    enum class Mode : u8 { kIdle, k0, k1, k2, k3, k4, k5 };

    struct Registers {
        // ---- guest-visible counter
        u16 countRegister;  // CR: the count last written
        u8 lowByte;         // low byte held between the two writes of a pair
        u16 count;          // CE: count at the last update
        u16 outputLatch;    // OL: latched count
        u8 status;          // bit 6: null count
        u8 latchedStatus;   // status byte waiting to be read
        u8 control;         // control word: BCD, mode, access
        bool latchPending;  // a latched count or status waits
        bool latched;       // a latch was taken since the control word
        bool gate;          // gate input
        bool outputEnable;  // output connected: rising edges owe interrupts
        bool output;        // output level
        u8 writeState;      // 0 idle, 1 low, 2 high, 3 low of a pair, 4 high of a pair
        u8 readState;       // 0 none, 1 low, 2 high, 3 low then high; bit 2 status
        u16 countInUse;     // count loaded for the current period
        bool zeroCount;     // the count register stands for 65536 (binary 0 written)
        // ---- waveform for the speaker
        double curHigh;     // high part of the current period, as a fraction
        double curLow;      // low part of the current period
        double laterHigh;   // high part of the periods after it
        double laterLow;    // low part of the periods after it
        bool waveChanged;   // the fractions changed since the speaker took them
        bool waveStartLevel;
        bool squareWave;    // the waveform is mode 3's
        bool prevGate;      // gate before the last change; true once a trigger is taken
        bool noCount;       // a control word and no count since
        // ---- time bookkeeping
        u32 interruptsOwed;
        i64 periods;        // whole periods since the count was loaded; 1 once a one-shot count ended
        double startTime;   // time-base tick at which the current period started
        double period;      // ticks of one count; 0 while not counting
        u32 timeBase;       // time base the period lengths use
        u64 observedTimeBase;
        bool outputChanged; // since port 61h last read it
        i32 updateFrequency;
        // ---- speaker phase
        i64 soundHigh;      // high phase length in samples; negative never ends
        i64 soundLow;
        i64 soundRemaining;
        bool soundLevel;
        bool speaker;       // this counter feeds the speaker
    };

    explicit CPitChannel(CPit8254* owner = nullptr, int index = 0);
    ~CPitChannel() override;

    bool SetDataPort(int port);
    bool SetIrq(int irq);
    void SetInputClock(u32 hz) { inputClock_ = hz; }
    u32 GetInputClock() const { return inputClock_; }
    void SetSpeaker(bool speaker) { s_.speaker = speaker; }
    // Modes 2 and 3 take an unchanged count without restarting the wave.
    void SetSmoothRewrite(bool on) { smoothRewrite_ = on; }

    void SetGate(bool gate);
    void SetOutputEnable(bool enable);
    // Port 61h reads these.
    bool GetGate() const { return s_.gate; }
    bool GetOutputEnable() const { return s_.outputEnable; }
    bool GetOutput() {
        Update();
        return s_.output;
    }
    bool TakeOutputChanged() {
        const bool changed = s_.outputChanged;
        s_.outputChanged = false;
        return changed;
    }

    void WriteControlWord(u8 value);
    void ReadBack(u8 value);
    void WriteData(u8 value);
    u8 ReadData(bool peek);

    bool RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) override;
    bool ValidateSettings(bool) override { return true; }
    bool Start(int* value) override;
    void Stop() override;
    void BuildMenu(common::CMenuItem* menu, int kind) override;
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;
    bool ListRegisters(common::CStringListBase* list, bool full, int reserved) override;

    // Brings the counter to the machine's current time.
    void Update();

    // ---- speaker
    static bool OnSoundEvent(CEmuObject* owner, void* block, int count, int rangeMin, int rangeMax,
                             int blocksPerSecond, u64* tag);
    void RecordSoundState(i32 eventFrequency, u64 firingCount);
    void RenderSound();

    const Registers& GetRegisters() const { return s_; }
    Mode GetMode() const { return mode_; }

private:
    struct SoundRecord {
        u8 written;  // taken since the last sound event
        u8 changed;
        u8 level;
        u8 outputEnable;
        i64 high;
        i64 low;
        i64 remaining;
    };

    static bool OnUpdateEvent(void* context, CBusClockInterface::CArmedEvent* event);
    // One raise of the owed interrupts; eventHz is the update event's rate.
    void DeliverOwed(i32 eventHz);
    // The controllers would hand the processor this counter's request now.
    bool RequestPresented() const;
    static bool PortRead(void* context, u32 port, u32 size, void* buffer, bool peek);
    static bool PortWrite(void* context, u32 port, u32 size, const void* buffer);

    double Now() const;
    u64 TimeBase() const;
    // The input clocks a count stands for: 65536 for a binary zero count,
    // 10000 for a BCD one.
    u32 Clocks(u16 value) const;
    double PeriodOf(u32 clocks) const;
    void Reload(double now, u32 clocksExtra = 0);
    void Rebase(u64 timeBase);
    // Modes 0, 1, 4 and 5 after the count reached 0: the counter wraps to
    // FFFFh (9999 in BCD) and counts on.
    void EndCount();
    u16 CountAfterEnd(double now) const;
    bool Bcd() const { return (s_.control & 1) != 0; }
    // Mode functions: level at now, with the count (in/out) and completed periods (out).
    bool Evaluate(double now, u16* count, u32* reported);
    bool EvaluateMode0(double now, u16* count);
    bool EvaluateMode1(double now, u16* count, u32* reported, bool mode5);
    bool EvaluateMode2(double now, u16* count, u32* reported, bool square);
    bool EvaluateMode4(double now, u16* count, u32* reported, bool mode5);
    void SetWave(double curHigh, double curLow, double laterHigh, double laterLow, bool startLevel);
    void SetOutput(bool level);
    void LowerIrq();
    u16 SharedValueRead(bool peek);
    void ReleaseSound();
    static const char* CheckLoaded(const Registers& r);

    Registers s_{};
    Mode mode_ = Mode::kIdle;
    CPit8254* owner_;
    int index_;
    u32 inputClock_ = 0;
    bool smoothRewrite_ = false;
    // Owed interrupts the last update event left (not saved: a load takes
    // the loaded count).
    u32 carried_ = 0;
    // ---- speaker block (not saved)
    i32* block_ = nullptr;
    i32 blockCount_ = 0;
    i32 rangeMin_ = 0;
    i32 rangeMax_ = 0;
    i32 blocksPerSecond_ = 0;
    std::unique_ptr<SoundRecord[]> records_;
    bool recordsPresent_ = false;
    i64 recordPos_ = 0;  // records taken since the last sound event

    friend class CPit8254;
};

class CPit8254 : public CDevice {
public:
    CPit8254();
    ~CPit8254() override;

    void SetInputClock(u32 hz);
    bool SetModePort(int port);
    bool Start(int* value) override;
    bool AfterLoad(void*) override { return true; }
    void WriteControl(u8 value);

    CPitChannel* Channel(int index) const { return index >= 0 && index < 3 ? channels_[index] : nullptr; }

    // The value a read without an access mode returns, shared by the counters.
    u16 sharedReadValue = 0;

private:
    static bool ControlRead(void* context, u32 port, u32 size, void* buffer, bool peek);
    static bool ControlWrite(void* context, u32 port, u32 size, const void* buffer);

    CPitChannel* channels_[3];
};

}  // namespace emu
