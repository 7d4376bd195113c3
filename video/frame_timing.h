// The frame timing of a video device: the output size, one armed event per
// timing (a frame event, a low-rate line event on the bus clock, or a line
// event on the CPU's cycle clock), the lines a low-rate event stands for in
// thousandths of a line, and the generation that marks older events stale.
// Rates are worked out in 64 bits; a rate of 0 arms nothing.
#pragma once

#include "foundation/types.h"

namespace common {
class CStateArchive;
}

namespace emu {

// Where the timing arms its events.
class CFrameEventSink {
public:
    virtual ~CFrameEventSink() = default;
    // Kind 0 and 1: a bus event at rate per second; the rate the clock
    // gives, 0 or less when refused.
    virtual i32 ScheduleBusEvent(int kind, i64 rate, u64 tag) = 0;
    // Kind 2: a CPU event every period cycles.
    virtual bool AddCpuEvent(u64 period, u64 tag) = 0;
    virtual u64 CpuFrequency() = 0;
};

class CFrameTiming {
public:
    static constexpr int kFrame = 0, kLowRate = 1, kCpu = 2;

    void Reset();
    bool SetFrameTiming(i32 width, i32 height, i32 lines, i32 fps, i32 kind, CFrameEventSink* sink);
    // A low-rate event fired: the lines it processes, at least 1.
    i32 TakeLowRateLines();
    bool IsCurrent(u64 tag) const { return tag == static_cast<u64>(generation); }

    bool Save(common::CStateArchive* archive) const;
    // Reads "_VIDD" whole; false, changing nothing, for a malformed or
    // out-of-range section.
    bool Load(common::CStateArchive* archive, bool takeAspect);

    // The aspect for a screen of width x height: sqrt(w / h / 1.6) x 4/3,
    // within 4/3 and 5/3; 4/3 for screens of at most 320 x 200.
    static float DefaultAspect(bool known, i32 width, i32 height);
    static float AspectOfIndex(i32 index, float defaultAspect);

    i32 timingMode = -1;        // "TMOD": 0 once timed
    i32 linesPerFrame = 0;      // "T0SC"
    i32 framesPerSecond = 0;    // "T0FR"
    i32 accumulator = 0;        // "T0SP": thousandths of a line owed
    i32 linesPerEvent = 0;      // "T0SZ": thousandths of a line per event
    i64 generation = 0;         // "RNDT"
    i32 currentLine = 0;        // "SCLN"
    i32 outputWidth = 0;        // "SCSW"
    i32 outputHeight = 0;       // "SCSH"
    float aspect = 4.0f / 3.0f; // "APCT"
    i32 tickIndex = -1;         // "LGRI"
};

}  // namespace emu
