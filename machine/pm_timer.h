// The ACPI PM timer's count worked out from the machine's time: a 24-bit
// count at 3579545 Hz that keeps no event. The power-management functions
// that hold one bring it up to date when their window is touched.
#pragma once

#include "foundation/types.h"
#include "framework/computer_interface.h"

namespace emu {

struct PmTimerCount {
    static constexpr u32 kHz = 3579545;
    static constexpr u32 kMask = 0x00FFFFFF;

    // The count is originCount at time-base tick origin of a clock of
    // timeBase Hz; ticks had passed since then when it was last worked out.
    u64 origin = 0;
    u64 timeBase = 0;
    u64 ticks = 0;
    u32 originCount = 0;

    // The machine's time-base tick and frequency; 0 Hz without a machine.
    static u64 Now(CComputerInterface* computer, u64* hz) {
        *hz = computer ? computer->GetTimeBaseFrequency(nullptr) : 0;
        return computer ? computer->GetScaledCycleCount(nullptr) : 0;
    }

    // The count last worked out.
    u32 Last() const { return static_cast<u32>(originCount + ticks) & kMask; }

    // Counts on from count as of now.
    void Set(u32 count, CComputerInterface* computer) {
        originCount = count & kMask;
        origin = Now(computer, &timeBase);
        ticks = 0;
    }

    // The count as of now; *bit23Changed tells whether bit 23 changed since
    // it was last worked out (the count crossed a multiple of 2^23).
    u32 Update(CComputerInterface* computer, bool* bit23Changed) {
        *bit23Changed = false;
        u64 hz = 0;
        const u64 now = Now(computer, &hz);
        // A clock that changed its rate or started again: the count goes on
        // from where it was.
        if (hz != timeBase || now < origin || hz == 0) {
            const u32 last = Last();
            Set(last, computer);
            return last;
        }
        using W = unsigned __int128;
        const u64 next = static_cast<u64>(static_cast<W>(now - origin) * kHz / hz);
        *bit23Changed = ((originCount + ticks) >> 23) != ((originCount + next) >> 23);
        ticks = next;
        return Last();
    }
};

}  // namespace emu
