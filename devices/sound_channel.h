// Sound devices and their channels. A channel renders one mono stream of its
// own: its sound stream hands it a block 50 times per emulated second, and it
// fills the block of the 20 ms that just ended. Changes the chip makes while
// the period runs are queued as timestamped records (u64 CPU cycle count,
// u32 payload length, u32 extra word, payload) and replayed at the sample
// position proportional to their time; the concrete channel generates the
// samples between them. A device owns its channels as children and never
// mixes them: every channel has a host stream of its own.
#pragma once

#include <vector>

#include "devices/field_table.h"
#include "foundation/memory_stream.h"
#include "foundation/types.h"
#include "framework/device.h"

namespace emu {

// A critical section that counts how deep it is held (the emulation thread
// is the only user, so it is never contended).
class CCountedLock {
public:
    void Enter() { ++depth_; }
    void Leave() {
        if (depth_ > 0) --depth_;
    }
    i32 Depth() const { return depth_; }

private:
    i32 depth_ = 0;
};

class CSoundChannel : public CDevice {
public:
    static constexpr i32 kRecordHeader = 16;
    // Default capacity of each queue in bytes.
    static constexpr i64 kQueueLimit = 1 << 20;
    static constexpr i32 kDefaultRate = 44100;
    static constexpr u64 kNoDelta = ~0ull;

    struct State {
        i32 baseRate;      // "BFRQ": copied from the device; saved only
        i32 writeQueue;    // "BFID": the queue PushCommand appends to
        u64 lastTime;      // "CSTR": cycle count up to which samples were made
        u64 lastEventTime; // "CLSP": time of the last record replayed
        u64 lastDelta;     // "CLSC": its offset in its period; all ones = none
        u8 changesPending; // "BCHN": the write queue holds records not taken
    };

    CSoundChannel();
    ~CSoundChannel() override;

    // Refused while started; up to 8 gives 8, up to 16 gives 16, more is
    // refused.
    virtual bool SetSampleBits(i32 bits);
    // Before a block whose range differs from the last one.
    virtual void NotifyMixParams(i32 rangeMin, i32 rangeMax);
    // Replays one record. nextPayload is null and nextTime the block's end
    // for the last one; after a range change both payloads are null and both
    // times the block's end.
    virtual void MixHook(const u8* payload, const u8* nextPayload, u64 time, u64 nextTime, u64 cpuFrequency,
                         u32 samplesPerSecond) = 0;
    // count slots from the current state. A null buffer (no output wants
    // the samples): the channel moves on as making them would, or leaves
    // standing what only the samples show (the synthesis of a chip).
    virtual void GenerateSamples(i32* buffer, i32 count) = 0;
    // The rates the channel can render; false: 16000-48000 Hz.
    virtual bool GetSourceRate(i32* min, i32* max);

    // Appends a record at the main CPU's cycle count. true without queuing
    // while stopped; a queue that cannot take the whole record loses all its
    // records (false).
    bool PushCommand(const void* payload, i32 length, u32 extra);

    bool RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) override;
    bool Start(int* value) override;
    void Stop() override;
    // "_SNDCH" after the device base.
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;
    bool ListRegisters(common::CStringListBase* list, bool full, int reserved) override;

    // The sound stream's callback: renders the block kept from the last call,
    // then keeps this one (a null block: its period passes without samples).
    static bool OnSoundEvent(CEmuObject* owner, void* block, int count, int rangeMin, int rangeMax,
                             int blocksPerSecond, u64* tag);
    // Fills the kept block up to the main CPU's current cycle count.
    void Render(u32 samplesPerSecond);

    // Set by the owning device (AddChannel).
    void AttachToDevice(bool* enable, i32* rateIndex, i32 baseRate);
    void SetBaseRate(i32 rate) { s_.baseRate = rate; }
    i32 GetBaseRate() const { return s_.baseRate; }
    void SetQueueLimit(i64 bytes) { queueLimit_ = bytes; }
    // The stream rate Start asks for: the owner's "SoundFreq" (44100 Hz
    // without one) clamped into the source range.
    i32 OutputRate();

    bool IsStopped() const { return stopped_; }
    bool IsOutputEnabled() const { return enableChannel_ && enable_ && *enable_; }
    bool GetChannelEnable() const { return enableChannel_; }
    void SetChannelEnable(bool on) { enableChannel_ = on; }
    u8* EnableChannelFlag() { return reinterpret_cast<u8*>(&enableChannel_); }
    i32 GetSampleBits() const { return sampleBits_; }
    const State& GetState() const { return s_; }
    common::CRingBufferStream& Queue(int index) { return queues_[index & 1]; }
    // The block the next render fills (null for none) and its slot count.
    const i32* PendingBlock() const { return block_; }
    i32 PendingCount() const { return blockCount_; }
    const CCountedLock& QueueLock() const { return queueLock_; }

protected:
    u64 Now();
    u64 CpuFrequency();

    State s_{};

private:
    common::CRingBufferStream queues_[2];
    i64 queueLimit_ = kQueueLimit;
    i32* block_ = nullptr;
    i32 blockCount_ = 0;
    i32 rangeMin_ = 0;
    i32 rangeMax_ = 0;
    i32 blocksPerSecond_ = 0;
    i32 lastRangeMin_ = 0;
    i32 lastRangeMax_ = 0;
    i32 sampleBits_ = 0;
    CCountedLock renderLock_;
    CCountedLock queueLock_;
    bool stopped_ = true;
    bool ownEnable_ = true;
    bool* enable_ = &ownEnable_;
    bool enableChannel_ = true;
    i32* rateIndex_ = nullptr;
};

class CSoundDevice : public CDevice {
public:
    static constexpr int kEnableChannelText = 70;

    CSoundDevice();
    ~CSoundDevice() override;

    // The host rates the device can play; false: 16000-48000 Hz.
    virtual bool GetNativeRate(i32* min, i32* max);
    // rate >= 1 becomes the base rate of the device and every channel.
    virtual bool SetSampleRate(i32 rate);

    // Ignored while started or for a null channel. Null names become
    // "<device name> CH<n>" and "<device id>_CH<n>". A channel that cannot be
    // added is deleted and the device's Start fails.
    void AddChannel(CSoundChannel* channel, const char* name, const char* identifier);

    bool RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) override;
    // The children's result; a "SoundFreq" outside 0-3 becomes 0.
    bool ValidateSettings(bool onlyEnabled) override;
    // Kind 4: a submenu named after the device with the sound switch, the
    // output rates the device can play and, for two channels or more, one
    // switch per channel (text ids 70 up).
    void BuildMenu(common::CMenuItem* menu, int kind) override;
    bool Start(int* value) override;
    // "_SNDD" after the device base.
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;

    i32 GetBaseRate() const { return baseRate_; }
    i32 GetChannelCount() const { return static_cast<i32>(channels_.size()); }
    CSoundChannel* GetChannel(int index) const {
        return index >= 0 && index < GetChannelCount() ? channels_[static_cast<size_t>(index)] : nullptr;
    }

    // Settings "EnableSound" and "SoundFreq" (0 48000, 1 44100, 2 22050,
    // 3 16000 Hz).
    bool enableSound = true;
    i32 soundFreq = 0;

private:
    i32 baseRate_ = 1;
    std::vector<CSoundChannel*> channels_;
    bool addFailed_ = false;
};

// A channel whose generator alternates between two sample values. Its
// command payload is the four words tone, volume and their two one-shot
// parameters; how a subclass's MixHook turns them into the half period and
// the levels is the subclass's.
class CSquareWaveChannel : public CSoundChannel {
public:
    struct Wave {
        i32 tone;             // "CDTN"
        i32 volume;           // "CDVL"
        i32 toneParameter;    // "CDTT"
        i32 volumeParameter;  // "CDVT"
        i32 toneSpare;        // "TDVA"
        i32 halfPeriod;       // "TDCN": samples per half period; <= 0 silent
        i32 left;             // "TDTO": samples left in this half period
        i32 phase;            // "TDVL": 0 or 1
        i32 volumeSpare;      // "VDVA"
        i32 level0;           // "VDL0": phase 0 and silence
        i32 level1;           // "VDL1": phase 1
    };
    // Called when a half period ends instead of flipping the phase.
    using HalfPeriodCallback = void (*)(CSquareWaveChannel* channel, i32* phase);

    CSquareWaveChannel();
    ~CSquareWaveChannel() override;

    bool Start(int* value) override;
    void GenerateSamples(i32* buffer, i32 count) override;
    // "_SNDCH", then "_SQSNDCH".
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;
    bool ListRegisters(common::CStringListBase* list, bool full, int reserved) override;

    // When the value differs or force is set: stores it with its parameter,
    // pushes the payload, then clears the parameter.
    void SetTone(i32 tone, i32 parameter, bool force);
    void SetVolume(i32 volume, i32 parameter, bool force);

    void SetHalfPeriodCallback(HalfPeriodCallback callback) { halfPeriodCallback_ = callback; }
    Wave& Regs() { return w_; }

protected:
    Wave w_{};

private:
    void PushWave();

    HalfPeriodCallback halfPeriodCallback_ = nullptr;
};

}  // namespace emu
