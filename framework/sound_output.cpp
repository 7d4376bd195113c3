/*
 * Turns mixed 32-bit samples into PCM blocks and keeps a ring of them queued. GetMixBuffer and
 * CommitMixBuffer work on opposite buffers, so a block reaches the ring one period after it was
 * mixed. The difference between blocks submitted and completed is the queue's fill level, which
 * decides whether a commit submits its block and how many repeats RefillQueue adds. Open has to
 * succeed before anything can be mixed, and committing_ makes refills back off while a commit
 * works on the ring.
 */
#include "framework/sound_output.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace emu {

CSoundOutput::~CSoundOutput() { CSoundOutput::Close(); }

bool CSoundOutput::SubmitBlock(int) { return false; }

bool CSoundOutput::Open(int sampleRate, u8 bitsPerSample, int blocksPerSecond) {
    if (blockCount_ > 0) return false;
    if (sampleRate <= 0 || (bitsPerSample != 8 && bitsPerSample != 16) || blocksPerSecond <= 0 ||
        blocksPerSecond > sampleRate)
        return false;
    bitsPerSample_ = bitsPerSample;
    sampleRate_ = sampleRate;
    currentBlock_ = 0;
    mixSelector_ = 1;
    blockCount_ = blocksPerSecond;
    // 44100 Hz at 50 blocks gives 882 samples, or 1764 bytes at 16 bits; a remainder of the
    // division is dropped.
    samplesPerBlock_ = sampleRate / blockCount_;
    mixA_.assign(static_cast<size_t>(samplesPerBlock_), kEmptySlot);
    mixB_.assign(static_cast<size_t>(samplesPerBlock_), kEmptySlot);
    blocks_.assign(static_cast<size_t>(blockCount_), {});
    if (bitsPerSample == 8) {
        if (highLimit == 0) highLimit = 255;
        blockBytes_ = samplesPerBlock_;
        for (auto& block : blocks_) block.assign(static_cast<size_t>(blockBytes_), static_cast<u8>(lowLimit));
    } else {
        if (lowLimit == 0) lowLimit = -32768;
        if (highLimit == 0) highLimit = 32767;
        blockBytes_ = 2 * samplesPerBlock_;
        for (auto& block : blocks_) {
            block.resize(static_cast<size_t>(blockBytes_));
            for (int i = 0; i < samplesPerBlock_; ++i) {
                // Low byte first: -32768 is stored as 0x00, 0x80.
                block[2 * i] = static_cast<u8>(lowLimit);
                block[2 * i + 1] = static_cast<u8>(lowLimit >> 8);
            }
        }
    }
    // The range test in CommitMixBuffer needs the low limit not to exceed the high one.
    if (lowLimit > highLimit) std::swap(lowLimit, highLimit);
    committing_ = 0;
    lastSample_ = lowLimit;
    queuedMode_ = 1;
    silenced_ = 0;
    return true;
}

void CSoundOutput::Close() {
    silenced_ = 1;
    blockBytes_ = 0;
    // A late refill or commit then finds the queue full.
    blocksSubmitted_ = 65535;
    blocksCompleted_ = 0;
    mixA_.clear();
    mixB_.clear();
    blocks_.clear();
    blockCount_ = 0;
}

std::unique_ptr<CSoundOutput> CSoundOutput::CreateNew() {
    auto output = std::make_unique<CSoundOutput>();
    output->samplesWanted_ = samplesWanted_;
    return output;
}

void CSoundOutput::Silence() {
    silenced_ = 1;
    for (auto& block : blocks_) std::fill(block.begin(), block.end(), 0);
}

const u8* CSoundOutput::GetBlock(int index) const {
    return index >= 0 && index < blockCount_ ? blocks_[static_cast<size_t>(index)].data() : nullptr;
}

i32* CSoundOutput::GetMixBuffer(int* count, int* low, int* high) {
    if (blockCount_ <= 0) return nullptr;
    // The selector starts at 1, so the first call hands out mixA_; the first commit then reads the
    // still empty mixB_ and yields a block of lastSample_.
    mixSelector_ ^= 1;
    if (count) *count = samplesPerBlock_;
    if (low) *low = lowLimit;
    if (high) *high = highLimit;
    return mixSelector_ ? mixB_.data() : mixA_.data();
}

void CSoundOutput::CommitMixBuffer() {
    if (committing_ || blockCount_ <= 0) return;
    committing_ = 1;
    silenced_ = 0;
    std::vector<i32>& source = mixSelector_ ? mixA_ : mixB_;
    std::vector<u8>& destination = blocks_[static_cast<size_t>(currentBlock_)];
    for (int i = 0; i < samplesPerBlock_; ++i) {
        i32& v = source[static_cast<size_t>(i)];
        i32 sample = lastSample_;
        if (v >= lowLimit && v <= highLimit) {
            lastSample_ = v;
            sample = v;
            // Emptied once used, so a slot the mixer skips next time reads as a gap and not as an
            // old sample.
            v = kEmptySlot;
        }
        if (bitsPerSample_ == 8) {
            destination[static_cast<size_t>(i)] = static_cast<u8>(sample);
        } else {
            destination[2 * static_cast<size_t>(i)] = static_cast<u8>(sample);
            destination[2 * static_cast<size_t>(i) + 1] = static_cast<u8>(sample >> 8);
        }
    }
    if (!queuedMode_) {
        const int index = currentBlock_;
        AdvanceBlock();
        SubmitBlock(index);
    } else {
        const u32 inFlight = static_cast<u32>(blocksSubmitted_ - GetBlocksCompleted());
        // With 50 blocks the limit is 8. At or above it the block is not submitted and
        // currentBlock_ stays, so the next commit overwrites it.
        if (inFlight < static_cast<u32>(blockCount_ / 6)) {
            const int fresh = currentBlock_;
            AdvanceBlock();
            if (SubmitBlock(fresh)) ++blocksSubmitted_;
            // A stalled queue is topped up with copies of the fresh block.
            for (u32 e = inFlight; e <= 4; ++e) {
                // inFlight predates the fresh block: from 0 the loop adds five copies, from 3 it
                // adds two, either way making six in flight if the submits succeed.
                blocks_[static_cast<size_t>(currentBlock_)] = blocks_[static_cast<size_t>(fresh)];
                if (!SubmitBlock(currentBlock_)) break;
                ++blocksSubmitted_;
                AdvanceBlock();
            }
        }
    }
    committing_ = 0;
}

void CSoundOutput::OnBlockDone() {
    // Counted first, so that the refill sees the freed place.
    blocksCompleted_.fetch_add(1, std::memory_order_acq_rel);
    RefillQueue();
}

void CSoundOutput::RefillQueue() {
    if (committing_ || blockBytes_ == 0) return;
    u32 inFlight = static_cast<u32>(blocksSubmitted_ - GetBlocksCompleted());
    // The block before the current one, wrapping from 0 to the last.
    const int source = currentBlock_ > 0 ? currentBlock_ - 1 : blockCount_ - 1;
    while (!committing_ && inFlight <= 3) {
        if (currentBlock_ != source)
            blocks_[static_cast<size_t>(currentBlock_)] = blocks_[static_cast<size_t>(source)];
        // Checked again because a commit, Silence or Close may have started during the copy.
        if (committing_ || silenced_) return;
        if (!SubmitBlock(currentBlock_)) return;
        ++blocksSubmitted_;
        AdvanceBlock();
        ++inFlight;
    }
}

}  // namespace emu
