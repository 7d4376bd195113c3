/*
 * Turns a mode's lines and frames per second into one periodic event and tells how many lines a
 * low-rate event owes. SetFrameTiming arms the event through the sink under the next generation
 * number and adopts that number only on success, so IsCurrent then rejects events of earlier
 * timings. TakeLowRateLines carries fractions of a line from one event to the next. Save and Load
 * keep all of this in one archive section but arm nothing themselves.
 */
#include "video/frame_timing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/state_archive.h"

namespace emu {

namespace {

common::CNarrowString N(const char* text) { return common::CNarrowString(text); }

// Entry 0 is a placeholder: AspectOfIndex reads entries 1 to 5 only.
constexpr float kAspects[6] = {0.0f, 1.3333334f, 1.4333333f, 1.5f, 1.5666667f, 1.6333333f};

}  // namespace

void CFrameTiming::Reset() {
    // -1 keeps SetFrameTiming from taking its early return, so the next call arms an event even
    // for equal rates.
    timingMode = -1;
    linesPerFrame = framesPerSecond = accumulator = linesPerEvent = 0;
    currentLine = outputWidth = outputHeight = 0;
    generation = 0;
    tickIndex = -1;
}

bool CFrameTiming::SetFrameTiming(i32 width, i32 height, i32 lines, i32 fps, i32 kind, CFrameEventSink* sink) {
    // A negative count means "keep the present one".
    if (lines < 0) lines = linesPerFrame;
    if (fps < 0) fps = framesPerSecond;
    if (width < 0 || height < 0 || lines < 0 || fps < 0) return false;
    outputWidth = width;
    outputHeight = height;
    // The same rates keep the running event and its generation; only the output size above is
    // updated.
    if (timingMode == 0 && lines == linesPerFrame && fps == framesPerSecond) return true;
    const i64 lineRate = static_cast<i64>(lines) * fps;
    // generation itself moves on after the switch, so a refused event leaves the old one current.
    const u64 tag = static_cast<u64>(generation + 1);
    switch (kind) {
        case kFrame:
            if (fps > 0 && (!sink || sink->ScheduleBusEvent(kFrame, fps, tag) == 0)) return false;
            break;
        case kLowRate: {
            accumulator = 0;
            if (lineRate > 0) {
                const i32 r = sink ? sink->ScheduleBusEvent(kLowRate, lineRate, tag) : 0;
                if (r <= 0) return false;
                tickIndex = 0;
                // Thousandths of a line per event, in 64 bits.
                const i64 perEvent = lineRate * 1000 / r;
                linesPerEvent = static_cast<i32>(std::min<i64>(perEvent, std::numeric_limits<i32>::max()));
            } else {
                linesPerEvent = 0;
            }
            break;
        }
        case kCpu:
            if (lineRate > 0) {
                if (!sink) return false;
                const u64 f = sink->CpuFrequency();
                // Rounded to the nearest cycle: 3,000,000 Hz over 31,500 lines is 95.24, so 95. A
                // line rate more than twice the clock rounds to 0, which the next line raises to
                // 1.
                const u64 period = static_cast<u64>(std::floor(static_cast<double>(f) / lineRate + 0.5));
                if (!sink->AddCpuEvent(period ? period : 1, tag)) return false;
            }
            break;
        default: return false;
    }
    generation += 1;
    timingMode = 0;
    linesPerFrame = lines;
    framesPerSecond = fps;
    return true;
}

// Lines owed to this event. A bus faster than the lines gives some events
// none, so the frames keep the mode's rate (an event a tick of a 44.1 kHz
// bus would otherwise draw 44,100 lines a second).
i32 CFrameTiming::TakeLowRateLines() {
    // A state saved by an older build may hold a debt: it is forgiven.
    const i64 owed = std::max<i64>(accumulator, 0) + linesPerEvent;
    // The remainder, 0 to 999, waits for the next event. At 31,500 per event the first call
    // returns 31 and keeps 500, and the second returns 32 and keeps 0.
    accumulator = static_cast<i32>(owed % 1000);
    return static_cast<i32>(owed / 1000);
}

bool CFrameTiming::Save(common::CStateArchive* archive) const {
    const u8 version = 1;
    // The archive holds the aspect as the 8 raw bytes of a double, though the member is a float.
    const double a = aspect;
    u8 image[8];
    std::memcpy(image, &a, 8);
    if (!archive->BeginSection("_VIDD") || !archive->WriteU8(version, N("VER")) ||
        !archive->WriteI32(outputWidth, N("SCSW")) || !archive->WriteI32(outputHeight, N("SCSH")) ||
        !archive->WriteI32(currentLine, N("SCLN")) || !archive->WriteI64(generation, N("RNDT")) ||
        !archive->WriteBlock(image, 8, N("APCT")) || !archive->WriteI32(timingMode, N("TMOD")))
        return false;
    // The four rate fields exist only for mode 0; Load decides by the mode it has just read, so
    // TMOD must come before them.
    if (timingMode == 0 &&
        (!archive->WriteI32(linesPerFrame, N("T0SC")) || !archive->WriteI32(framesPerSecond, N("T0FR")) ||
         !archive->WriteI32(accumulator, N("T0SP")) || !archive->WriteI32(linesPerEvent, N("T0SZ"))))
        return false;
    return archive->WriteI32(tickIndex, N("LGRI")) && archive->EndSection("_VIDD");
}

bool CFrameTiming::Load(common::CStateArchive* archive, bool takeAspect) {
    // Reads go into a copy that replaces *this only at the end. With mode -1 the copy simply keeps
    // the present rates.
    CFrameTiming t = *this;
    u8 version = 0;
    u8 image[8];
    if (!archive->ExpectBegin("_VIDD") || !archive->ReadU8(version, N("VER")) || version != 1 ||
        !archive->ReadI32(t.outputWidth, N("SCSW")) || !archive->ReadI32(t.outputHeight, N("SCSH")) ||
        !archive->ReadI32(t.currentLine, N("SCLN")) || !archive->ReadI64(t.generation, N("RNDT")) ||
        !archive->ReadBlock(image, 8, N("APCT")) || !archive->ReadI32(t.timingMode, N("TMOD")))
        return false;
    if (t.timingMode == 0 &&
        (!archive->ReadI32(t.linesPerFrame, N("T0SC")) || !archive->ReadI32(t.framesPerSecond, N("T0FR")) ||
         !archive->ReadI32(t.accumulator, N("T0SP")) || !archive->ReadI32(t.linesPerEvent, N("T0SZ"))))
        return false;
    if (!archive->ReadI32(t.tickIndex, N("LGRI")) || !archive->ExpectEnd("_VIDD")) return false;
    double a = 0;
    std::memcpy(&a, image, 8);
    // NaN fails the comparison as well.
    if (!(a > 0) || !std::isfinite(a) || t.outputWidth < 0 || t.outputHeight < 0 || t.currentLine < 0 ||
        t.linesPerFrame < 0 || t.framesPerSecond < 0 || (t.timingMode != 0 && t.timingMode != -1) ||
        t.linesPerEvent < 0)
        return false;
    // Without takeAspect the saved value must still be valid, but the present aspect stays.
    t.aspect = takeAspect ? static_cast<float>(a) : aspect;
    *this = t;
    return true;
}

float CFrameTiming::DefaultAspect(bool known, i32 width, i32 height) {
    const float base = 1.3333334f;
    // This also keeps a height of 0 away from the division below.
    if (!known || width <= 320 || height <= 200) return base;
    // 1280 x 720 gives sqrt(1.111) x 4/3, about 1.405. 640 x 480 would give 1.217 and is raised to
    // 4/3; ratios above 2.5 meet the upper limit.
    float a = static_cast<float>(std::sqrt(static_cast<double>(width) / height / 1.6) * 1.3333334f);
    if (a < base) a = base;
    if (a > 1.6666666f) a = 1.6666666f;
    return a;
}

float CFrameTiming::AspectOfIndex(i32 index, float defaultAspect) {
    return index >= 1 && index <= 5 ? kAspects[index] : defaultAspect;
}

}  // namespace emu
