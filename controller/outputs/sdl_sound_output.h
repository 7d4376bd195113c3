// The host sound output "WaveSound", played through SDL2: each instance
// opens an audio device of its own for one stream. Commits fill the ring on
// the emulation thread and queue block indexes; the audio thread's callback
// copies queued blocks out under the output's lock, counts each played
// block and repeats the last one while the queue is empty.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/worker_thread.h"
#include "framework/sound_output.h"

namespace emu {

class CSdlSoundOutput : public CHostSoundOutput {
public:
    CSdlSoundOutput();
    ~CSdlSoundOutput() override;

    bool SubmitBlock(int index) override;
    // False when open, for a rate of 0 or less, bits other than 8 or 16, a
    // block count of 0 or less, a rate that is no multiple of it, or when the
    // host has no audio device to give (GetOpenError then says why).
    bool Open(int sampleRate, u8 bitsPerSample, int blocksPerSecond) override;
    void Close() override;
    // Also under the lock: the audio thread may be copying a queued block.
    void Silence() override;
    // A new, closed output of this kind with the same owner window; its
    // failures are told through this one's GetOpenError too.
    std::unique_ptr<CSoundOutput> CreateNew() override;
    const char* GetName() override { return "WaveSound"; }
    const char* GetOpenError() const override;

    bool IsDeviceOpen() const { return deviceOpen_.load(std::memory_order_acquire) != 0; }
    // Pauses or resumes the host's calls; once paused no callback runs. The
    // device starts paused and resumes at the first block submitted, unless
    // this was called before.
    void SetPlaying(bool playing);
    // The callback's work: length bytes for the device, from the queued
    // blocks, each counted once it has gone out whole; the last block again
    // while none is queued.
    void Fill(u8* stream, int length);
    // Callbacks the host audio thread has made since Open.
    u64 GetCallbackCount() const { return callbacks_.load(std::memory_order_acquire); }

private:
    static void OnAudio(void* self, u8* stream, int length);
    void SetError(const std::string& text);

    // Shared by a prototype and the outputs it made.
    std::shared_ptr<std::string> error_;
    std::atomic<u8> deviceOpen_{0};
    u32 device_ = 0;  // SDL audio device id, 0 when closed
    bool subsystem_ = false;  // this output holds a count of SDL's audio part
    bool startOnSubmit_ = false;
    common::CCriticalLock lock_;
    // Under lock_: indexes of submitted blocks in playing order, the block
    // being played (a copy) and how much of it has gone out.
    std::vector<int> queue_;
    size_t queueHead_ = 0;
    size_t queueCount_ = 0;
    std::vector<u8> playing_;
    size_t playedBytes_ = 0;
    bool playingFresh_ = false;
    std::atomic<u64> callbacks_{0};
};

}  // namespace emu
