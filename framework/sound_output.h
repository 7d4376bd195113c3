// The host sound output ("No Sound" by itself): a ring of one second of
// PCM blocks, 8-bit unsigned or 16-bit signed mono, filled from two mix
// buffers of 32-bit slots. The bus clock makes its own instance with
// CreateNew, opens it at a stream's rate with 50 blocks a second, and per
// block period takes a mix buffer, lets a device fill it and commits it. The
// plain output converts each block and drops it; host outputs derive from
// it and hand blocks to the host in SubmitBlock.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "foundation/types.h"

namespace emu {

class CSoundOutput {
public:
    // A mix-buffer slot the mixer left empty.
    static constexpr i32 kEmptySlot = 0x7FFFFFFF;

    CSoundOutput() = default;
    virtual ~CSoundOutput();
    CSoundOutput(const CSoundOutput&) = delete;
    CSoundOutput& operator=(const CSoundOutput&) = delete;

    // Hands block index to the host; the plain output has none (false).
    virtual bool SubmitBlock(int index);
    // False when open, for a rate of 0 or less, bits other than 8 or 16, or
    // a block count of 0 or less or above the rate.
    virtual bool Open(int sampleRate, u8 bitsPerSample, int blocksPerSecond);
    virtual void Close();
    virtual bool Reserved5(int) { return false; }
    virtual bool Reserved6(int, int) { return false; }
    // A new, closed output of the same kind.
    virtual std::unique_ptr<CSoundOutput> CreateNew();
    virtual bool IsSilent() { return true; }
    // Whether anything takes the samples: an output nothing plays or keeps
    // (a headless run's "none") says no, and the bus clock then lets the
    // devices' sound periods pass without samples. The outputs its
    // CreateNew makes say the same.
    void SetSamplesWanted(bool wanted) { samplesWanted_ = wanted; }
    bool AreSamplesWanted() const { return samplesWanted_; }
    // Every block zeroed; refills stop until the next commit.
    virtual void Silence();
    virtual const char* GetName() { return "No Sound"; }
    // The device the stream belongs to, given before Open (host outputs
    // may name their stream after it).
    virtual void SetStreamName(const char*) {}
    // Why the last Open of an output made by this one's CreateNew (or of
    // this one) failed on the host; empty when the host gave no reason.
    virtual const char* GetOpenError() const { return ""; }

    // Flips the mix selector and answers that mix buffer, its slot count
    // and the sample range. Null while closed. Virtual so that test doubles
    // can watch the mixing.
    virtual i32* GetMixBuffer(int* count, int* low, int* high);
    // Converts the mix buffer handed out before the latest one into the
    // current block and queues it. Slots outside the range, and empty ones,
    // repeat the last sample and stay in the mix buffer.
    virtual void CommitMixBuffer();
    // One more block played: the queue is refilled.
    void OnBlockDone();
    // Keeps at least four blocks queued by repeating the last one.
    void RefillQueue();

    bool IsOpen() const { return blockCount_ > 0; }
    int GetSampleRate() const { return sampleRate_; }
    u8 GetBitsPerSample() const { return bitsPerSample_; }
    int GetBlockCount() const { return blockCount_; }
    int GetBlockBytes() const { return blockBytes_; }
    int GetSamplesPerBlock() const { return samplesPerBlock_; }
    int GetCurrentBlock() const { return currentBlock_; }
    const u8* GetBlock(int index) const;
    u64 GetBlocksSubmitted() const { return blocksSubmitted_; }
    u64 GetBlocksCompleted() const { return blocksCompleted_.load(std::memory_order_acquire); }
    bool IsSilenced() const { return silenced_ != 0; }

    // The valid sample range; 0 stands for the default at Open.
    i32 lowLimit = 0;
    i32 highLimit = 0;

protected:
    void AdvanceBlock() { currentBlock_ = currentBlock_ + 1 < blockCount_ ? currentBlock_ + 1 : 0; }

    int sampleRate_ = 0;
    u8 bitsPerSample_ = 0;
    int blockCount_ = 0;
    std::vector<std::vector<u8>> blocks_;
    int blockBytes_ = 0;
    int currentBlock_ = 0;
    std::vector<i32> mixA_;
    std::vector<i32> mixB_;
    u8 mixSelector_ = 1;
    i32 lastSample_ = 0;
    int samplesPerBlock_ = 0;
    u64 blocksSubmitted_ = 0;
    // Counted by the host's audio thread where it has one.
    std::atomic<u64> blocksCompleted_{0};
    u8 committing_ = 0;
    u8 queuedMode_ = 0;
    u8 silenced_ = 0;
    bool samplesWanted_ = true;
};

// The base of the outputs that reach a host device: not silent, and owned
// by a host window where the host needs one. Its own CreateNew still makes
// a silent output; each host output makes one of its own kind.
class CHostSoundOutput : public CSoundOutput {
public:
    bool IsSilent() override { return false; }

    void* ownerWindow = nullptr;
};

}  // namespace emu
