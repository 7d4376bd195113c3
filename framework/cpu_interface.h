// What the machine, its hubs and the run loops ask of a processor. The x86
// CPU implements it; the hubs only need the operations declared here.
#pragma once

#include "foundation/types.h"

namespace emu {

class CCpuInterface {
public:
    // A CPU-timed event callback: true keeps the event periodic.
    using EventCallback = bool (*)(void* context, void* event);

    virtual ~CCpuInterface() = default;
    // Clock frequency in cycles per second.
    virtual u64 GetFrequency() = 0;
    // Puts a named event into the CPU's own event list: due |cycles| cycles
    // from now (at once for 0 or less), then every |cycles| cycles while the
    // callback answers true.
    virtual bool AddEvent(int cycles, EventCallback callback, void* context, const char* name, u64 tag) = 0;
    // Ends the current run slice at the next instruction boundary.
    virtual void BreakExecution() = 0;
    virtual u64 GetTimeBaseFrequency() = 0;
    virtual u64 GetScaledCycleCount() = 0;
    // True when the CPU runs without a clock limit.
    virtual bool IsMaxSpeed() = 0;
    // Drops translated code of the 1 KB physical page; a page number with
    // the top bit set drops all of it.
    virtual void InvalidateCodePage(u32 page) = 0;
};

}  // namespace emu
