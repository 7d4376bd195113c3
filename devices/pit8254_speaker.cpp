// The PC speaker: counter 2's waveform as 8-bit sound. 44100 times per
// emulated second the update event records the waveform state into a
// per-block record array; 50 times per second the sound event renders the
// block of the 20 ms that just ended from those records.
#include <algorithm>
#include <cmath>
#include <new>

#include "devices/pit8254.h"

namespace emu {

namespace {

// Phase lengths in samples, kept far from the ends of i64.
i64 Samples(double v) {
    if (!(v == v) || v < -1.0) return -1;
    return static_cast<i64>(std::min(v, 1.0e15));
}

}  // namespace

void CPitChannel::ReleaseSound() {
    records_.reset();
    block_ = nullptr;
    blockCount_ = 0;
    recordsPresent_ = false;
}

bool CPitChannel::OnSoundEvent(CEmuObject* owner, void* block, int count, int rangeMin, int rangeMax,
                               int blocksPerSecond, u64*) {
    auto* channel = static_cast<CPitChannel*>(owner);
    channel->RenderSound();
    if (count != channel->blockCount_) {
        channel->records_.reset();
        channel->recordsPresent_ = false;
        // Zeroed: a slot the update event has not reached yet continues the phase.
        if (count > 0) channel->records_.reset(new (std::nothrow) SoundRecord[static_cast<size_t>(count)]());
    }
    channel->recordPos_ = 0;
    if (channel->records_)
        for (i32 i = 0; i < count; ++i) channel->records_[static_cast<size_t>(i)].written = 0;
    channel->block_ = static_cast<i32*>(block);
    channel->blockCount_ = count;
    channel->rangeMin_ = rangeMin;
    channel->rangeMax_ = rangeMax;
    channel->blocksPerSecond_ = blocksPerSecond;
    channel->Update();
    return channel->s_.speaker;
}

// Without a block (no output wants the samples) the records and the
// phase move on as with one; only the samples are not written.
void CPitChannel::RecordSoundState(i32 eventFrequency, u64 firingCount) {
    if (!records_) return;
    s_.updateFrequency = eventFrequency;
    if (blocksPerSecond_ < 1) return;
    // Fewer updates than blocks per second leave nothing to record.
    const i32 per = s_.updateFrequency / blocksPerSecond_;
    if (per < 1) return;
    // Records are placed by their order since the last sound event, so that
    // a block holds exactly the records of its own 20 ms in time order,
    // whatever the phase of the update event's firing count.
    (void)firingCount;
    const i64 pos = recordPos_++;
    if (pos >= per) return;
    const i64 slot = per - 1 - pos;
    if (slot >= blockCount_) return;
    SoundRecord& record = records_[static_cast<size_t>(slot)];
    record.written = 1;
    record.changed = s_.waveChanged ? 1 : 0;
    if (!s_.waveChanged) {
        record.level = s_.soundLevel ? 1 : 0;
        record.high = s_.soundHigh;
        record.low = s_.soundLow;
        record.remaining = s_.soundRemaining;
        record.outputEnable = s_.outputEnable ? 1 : 0;
        recordsPresent_ = true;
        return;
    }
    s_.waveChanged = false;
    const double rate = static_cast<double>(blocksPerSecond_) * blockCount_;
    const double seconds = s_.timeBase ? s_.period / s_.timeBase : 0.0;
    i64 high = 0;
    i64 low = 0;
    if (s_.squareWave) {
        const i64 total = Samples(std::floor(rate * seconds + 0.5));
        low = total / 2;
        high = total - low;
    } else {
        high = s_.curHigh < 0 ? -1 : Samples(std::floor(rate * seconds * s_.curHigh + 0.5));
        low = s_.curLow < 0 ? -1 : Samples(std::floor(rate * seconds * s_.curLow + 0.5));
    }
    s_.soundHigh = high;
    s_.soundLow = low;
    if (high == 0 && low == 0) s_.soundHigh = s_.soundLow = s_.soundRemaining = -1;
    const bool frozen = high == 0 && low == 0;
    if (!frozen) s_.soundRemaining = s_.waveStartLevel ? high : low;
    if (!s_.squareWave && !frozen) {
        const i64 laterHigh = s_.laterHigh < 0 ? -1 : Samples(std::ceil(rate * seconds * s_.laterHigh));
        const i64 laterLow = s_.laterLow < 0 ? -1 : Samples(std::ceil(rate * seconds * s_.laterLow));
        s_.soundHigh = laterHigh;
        s_.soundLow = laterLow;
        if (laterHigh == 0 && laterLow == 0) s_.soundHigh = s_.soundLow = -1;
    }
    s_.soundLevel = s_.waveStartLevel;
    record.changed = 1;
    record.level = s_.soundLevel ? 1 : 0;
    record.high = s_.soundHigh;
    record.low = s_.soundLow;
    record.remaining = s_.soundRemaining;
    record.outputEnable = s_.outputEnable ? 1 : 0;
    recordsPresent_ = true;
}

void CPitChannel::RenderSound() {
    if (!s_.speaker || !records_ || !recordsPresent_ || blocksPerSecond_ < 1) return;
    const i32 k = std::min(s_.updateFrequency / blocksPerSecond_, blockCount_);
    if (k < 1) return;
    const i32 mid = (rangeMax_ - rangeMin_) / 2;
    records_[static_cast<size_t>(k - 1)].changed = 1;
    i32 left = blockCount_;
    i32 slot = 0;
    bool enabled = s_.outputEnable;
    for (i32 r = k - 1; r >= 0; --r) {
        const SoundRecord& record = records_[static_cast<size_t>(r)];
        // A slot no update reached (the first block after the array was
        // made) continues the phase as it stands.
        if (record.written) {
            if (record.changed) {
                s_.soundLevel = record.level != 0;
                s_.soundHigh = record.high;
                s_.soundLow = record.low;
                s_.soundRemaining = record.remaining;
            }
            enabled = record.outputEnable != 0;
        }
        i32 share = left / (r + 1);
        left -= share;
        while (share > 0) {
            const i32 value = (s_.latched || (s_.soundLevel && enabled)) ? rangeMin_ : mid;
            if (s_.soundRemaining != 0) {
                if (block_) block_[slot] = value;
                ++slot;
                --share;
                // A negative length never runs out.
                if (s_.soundRemaining > 0) --s_.soundRemaining;
                continue;
            }
            s_.soundLevel = !s_.soundLevel;
            const i64 next = s_.soundLevel ? s_.soundHigh : s_.soundLow;
            s_.soundRemaining = next == 0 ? 1 : next;
        }
    }
}

}  // namespace emu
