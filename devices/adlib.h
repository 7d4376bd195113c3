// FM sound card: an index/status port and a data port in front of the FM
// chip, the chip's two timers and their status register. Its one sound
// channel renders the chip at 48000 samples per second into 8-bit samples
// through a soft limiter. The card raises no interrupt.
#pragma once

#include "devices/field_table.h"
#include "devices/opl2.h"
#include "devices/sound_channel.h"
#include "foundation/types.h"

namespace emu {

class CAdlibChannel : public CSoundChannel {
public:
    static constexpr i32 kRate = 48000;

    CAdlibChannel();
    ~CAdlibChannel() override;

    void NotifyMixParams(i32 rangeMin, i32 rangeMax) override;
    // Nothing is queued: register writes reach the chip at once.
    void MixHook(const u8*, const u8*, u64, u64, u64, u32) override {}
    void GenerateSamples(i32* buffer, i32 count) override;
    bool GetSourceRate(i32* min, i32* max) override;
    bool ListRegisters(common::CStringListBase* list, bool full, int reserved) override;

    // One output sample of the range for a chip sum.
    static i32 Convert(i32 sum, i32 rangeMin, i32 rangeMax);

    void SetChip(COpl2* chip) { chip_ = chip; }
    COpl2* GetChip() const { return chip_; }

private:
    COpl2* chip_ = nullptr;
    i32 outMin_ = 0;
    i32 outMax_ = 0;
};

class CAdlib : public CSoundDevice {
public:
    static constexpr u32 kPortCount = 2;
    static constexpr i64 kNoPort = -1;

    CAdlib();
    ~CAdlib() override;

    // Moves the window at once while started; -1 places none.
    void SetBasePort(i64 base);
    i64 GetBasePort() const { return basePort_; }

    bool GetNativeRate(i32* min, i32* max) override;
    bool Start(int* value) override;
    void Stop() override;
    bool SaveState(common::CStateArchive* archive) override;
    // Refused whole for tick lengths or a delay out of range.
    bool LoadState(common::CStateArchive* archive, void* context) override;
    bool ListRegisters(common::CStringListBase* list, bool full, int reserved) override;

    // The FM port operations, also reached through another card's ports.
    void WriteIndex(u8 value) { t_.index = value; }
    void WriteData(u8 value);
    // peek: the stored status, timers and CPU untouched.
    u8 ReadStatus(bool peek);

    static bool ReadPort(void* context, u32 port, u32 size, void* buffer, bool peek);
    static bool WritePort(void* context, u32 port, u32 size, const void* buffer);

    struct Timers {
        u8 index;          // "REGI": register selected through the index port
        u8 regs[5];        // "REGD": registers 0-4 as written
        u8 status;         // "STS": bit 7 IRQ, bit 6 timer 1, bit 5 timer 2
        u64 t1Start;       // "T1ST": time-base count at the tick's start
        u64 t1Period;      // "T1SP": time-base cycles per tick
        u32 t1Count;       // "T1CN"
        u64 t2Start;       // "T2ST"
        u64 t2Period;      // "T2SP": four times timer 1's
        u32 t2Count;       // "T2CN"
        u64 statusDelay;   // "STOC": cycles a status read costs while a timer runs
        u8 running;        // "TIMA": bit 0 timer 1, bit 1 timer 2
    };
    const Timers& GetTimers() const { return t_; }
    COpl2* GetChip() const { return chip_; }
    CAdlibChannel* GetAdlibChannel() const { return channel_; }

private:
    void UpdateTimers(u64 now, u8* status);
    u64 TimeBaseNow();
    bool Place(i64 base);
    void Unplace();

    Timers t_{};
    i64 basePort_ = kNoPort;
    i64 placed_ = kNoPort;
    COpl2* chip_ = nullptr;
    CAdlibChannel* channel_ = nullptr;
};

}  // namespace emu
