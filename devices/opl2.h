// Two-operator FM synthesis chip: 18 operators paired into 9 channels, the
// percussion mode of register BDh, and the chip-wide tremolo, vibrato and
// noise generators. One output sample per call, integer arithmetic only;
// the chip runs at the rate of the channel that asks it (48000 Hz). The
// timers and the status register belong to the card around it.
#pragma once

#include "devices/field_table.h"
#include "devices/sound_channel.h"
#include "foundation/types.h"
#include "framework/device.h"

namespace emu {

class COpl2;

namespace opl {

// Constant lookup tables, built once on first use (thread-safe).
struct Tables {
    // 2048..4084: the amplitude of one step of 1/256 of a halving.
    u16 exp[256];
    // Quarter log-sine: -log2(sin) x 256, 2137 down to 0.
    u16 quarter[256];
    // Four waveforms of 1024 attenuations; bit 15 marks the negative half.
    u16 wave[4 * 1024];
};
const Tables& GetTables();

// Indexed by the top 4 bits of the F-number.
inline constexpr i8 kKeyScale[16] = {-64, -32, -24, -19, -16, -13, -11, -9, -7, -6, -5, -4, -3, -2, -1, 0};
// Frequency multiplier by MULT code; code 0 is one half.
inline constexpr u8 kMultiplier[16] = {1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10, 12, 12, 15, 15};
// Vibrato shift by position.
inline constexpr i8 kVibrato[8] = {8, 7, 8, 0, -8, -7, -8, 0};

}  // namespace opl

class COplOperator {
public:
    enum Stage : i32 { kAttack = 0, kDecay = 1, kSustain = 2, kRelease = 3 };

    COplOperator(COpl2* chip = nullptr, i32 offset = 0);

    // Register fields cleared, envelope and total silent, released.
    void Reset();
    // Reads register group + offset: 20h, 40h, 60h, 80h or E0h.
    void UpdateRegister(u8 group);
    void SetFrequency(u16 fnumber, u8 block);
    void KeyOn();
    void KeyOff() { envState = kRelease; }
    // One sample; modulation is a phase offset (low 10 bits count).
    i32 Step(u16 modulation);

    // Packed as saved, one section per operator.
    struct Saved {
        u8 flags;   // "FLA": stage, KSR, EGT, VIB, AM
        u16 phase;  // "CAP"
        u32 acc;    // "PHA"
        u32 envAcc; // "ECA"
        u32 levels; // "EVA": envelope, total
        u32 rates;  // "RSL": DR, AR, RR, SL
        u32 scale;  // "KOA": KSL attenuation, MULT, TL4, KSL
        u32 wave;   // "WAV": waveform, block, F-number
    };
    Saved Pack() const;
    // false for values outside their registers' ranges.
    static bool Valid(const Saved& saved);
    void Unpack(const Saved& saved);

    COpl2* chip;
    i32 offset;
    u16 phaseOut = 0;        // current 10-bit phase
    u32 phaseAcc = 0;        // phase accumulator
    u8 kslAttenuation = 0;   // key-scale attenuation, envelope units
    u32 envAcc = 0;          // envelope rate accumulator, 15-bit fraction
    i32 envState = kRelease; // stage
    u16 envLevel = 511;      // envelope attenuation, 511 silent
    u16 outAttenuation = 511; // total attenuation last computed
    u8 mult = 0;             // 20h: bits 0-3
    u8 ksr = 0;              // bit 4
    u8 sustain = 0;          // bit 5 (envelope type)
    u8 vibrato = 0;          // bit 6
    u8 tremolo = 0;          // bit 7
    u8 totalLevel = 0;       // 40h bits 0-5, times 4
    u8 kslBits = 0;          // 40h bits 6-7
    u8 decayRate = 0;        // 60h bits 0-3
    u8 attackRate = 0;       // 60h bits 4-7
    u8 releaseRate = 0;      // 80h bits 0-3
    u8 sustainLevel = 0;     // 80h bits 4-7, 15 kept as 31
    u8 waveform = 0;         // E0h bits 0-1
    u16 fnumber = 0;         // the channel's 10-bit F-number
    u8 block = 0;            // the channel's block

private:
    void UpdateKsl();
    u32 RateSteps(u8 rate);
};

class COplChannel {
public:
    COplChannel(COpl2* chip = nullptr, i32 index = 0, COplOperator* modulator = nullptr,
                COplOperator* carrier = nullptr);

    void Reset();
    // Group A0h, B0h or C0h from the chip's register file.
    void UpdateRegister(u8 group);
    i16 Step();

    struct Saved {
        u32 feedback;  // "LFB": previous outputs
        u32 params;    // "PAR": F-number, block, feedback, key, connection
    };
    Saved Pack() const;
    static bool Valid(const Saved& saved);
    void Unpack(const Saved& saved);

    COpl2* chip;
    i32 index;
    COplOperator* modulator;
    COplOperator* carrier;
    u16 feedbackOut = 0;   // modulator output of the last sample
    u16 feedbackPrev = 0;  // and of the sample before
    u16 fnumber = 0;       // A0h and B0h bits 0-1
    u8 block = 0;          // B0h bits 2-4
    bool keyOn = false;    // B0h bit 5 as last seen
    u8 feedback = 0;       // C0h bits 1-3
    u8 connection = 0;     // C0h bit 0: 1 = both operators heard

private:
    void RefreshFrequency();
};

class COpl2 : public CDevice {
public:
    static constexpr i32 kOperators = 18;
    static constexpr i32 kChannels = 9;
    static constexpr i32 kSlots = 22;

    COpl2();
    ~COpl2() override;

    void WriteRegister(u8 index, u8 value);
    // Sum of the nine channels for one sample; advances the generators.
    void GenerateSample(i32* out);

    // Registers, flags, generators, operators and channels to power-on.
    void ResetChip();
    bool Start(int* value) override;
    void Stop() override;
    bool SaveState(common::CStateArchive* archive) override;
    // Refused whole: a bad field changes nothing.
    bool LoadState(common::CStateArchive* archive, void* context) override;
    bool ListRegisters(common::CStringListBase* list, bool full, int reserved) override;

    COplOperator* Slot(i32 offset) const { return offset >= 0 && offset < kSlots ? slots_[offset] : nullptr; }
    COplChannel* Channel(i32 index) { return &channels_[index]; }
    COplOperator* Operator(i32 number) { return &operators_[number]; }
    CCountedLock& ChipLock() { return chipLock_; }
    bool IsRunning() const { return running_; }

    // Saved chip-wide fields (the flags packed into "REF" on save).
    struct Global {
        u8 regs[256];          // register file
        u8 flags;              // "REF"
        u32 noise;             // "NOG": 23-bit noise shift register
        i32 tremoloCounter;    // "TREM": samples to the next tremolo step
        i32 tremoloValue;      // "TREV": 0..26
        i32 tremoloDirection;  // "TREH": +1 or -1
        i32 tremoloSpare;      // "TREC"
        u16 vibratoCounter;    // "VIBR"
        u8 vibratoPosition;    // "VIBP": 0..7
    };
    Global g{};
    i8 vibratoValue = 2;  // "VIBV"
    bool amDepth = false;
    bool vibDepth = false;
    bool noteSelect = false;
    bool rhythmMode = false;
    bool bassDrumKey = false;
    bool snareKey = false;
    bool cymbalKey = false;
    bool hiHatKey = false;

private:
    void WriteRhythm(u8 value);
    u8 PackFlags() const;
    void UnpackFlags(u8 flags);

    COplOperator operators_[kOperators];
    COplOperator* slots_[kSlots] = {};
    COplChannel channels_[kChannels];
    CCountedLock chipLock_;
    bool running_ = false;
};

}  // namespace emu
