/*
 * Plays sound blocks on an SDL device that pulls its data from another thread. Open prepares the
 * ring and a paused device, SubmitBlock queues a block's index and starts the device, and SDL's
 * audio thread then calls OnAudio, where Fill copies the bytes out. The queue and the block being
 * played are shared by both threads and change only under lock_. deviceOpen_ is set last in Open
 * and cleared first in Close, so Fill gives silence outside that span.
 */
#include "controller/outputs/sdl_sound_output.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

namespace emu {

namespace {

// The largest power of two not above the block's samples, so that the host
// asks for a block or less per callback.
Uint16 CallbackSamples(int samplesPerBlock) {
    // 882 samples give 512, since 1024 would exceed them. Doubling ends at 32768, as 65536 would
    // wrap to 0 in a Uint16.
    Uint16 samples = 1;
    while (samples <= 16384 && samples * 2 <= samplesPerBlock) samples = static_cast<Uint16>(samples * 2);
    return samples;
}

}  // namespace

CSdlSoundOutput::CSdlSoundOutput() : error_(std::make_shared<std::string>()) {}

CSdlSoundOutput::~CSdlSoundOutput() { CSdlSoundOutput::Close(); }

std::unique_ptr<CSoundOutput> CSdlSoundOutput::CreateNew() {
    auto output = std::make_unique<CSdlSoundOutput>();
    output->ownerWindow = ownerWindow;
    output->error_ = error_;
    return output;
}

const char* CSdlSoundOutput::GetOpenError() const { return error_->c_str(); }

void CSdlSoundOutput::SetError(const std::string& text) { *error_ = text; }

bool CSdlSoundOutput::Open(int sampleRate, u8 bitsPerSample, int blocksPerSecond) {
    if (device_ != 0 || IsOpen()) return false;
    if (sampleRate <= 0 || (bitsPerSample != 8 && bitsPerSample != 16) || blocksPerSecond <= 0 ||
        sampleRate % blocksPerSecond != 0)
        return false;
    // Cleared only after the argument checks, so a call refused by them leaves the earlier text.
    SetError("");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        SetError(SDL_GetError());
        return false;
    }
    subsystem_ = true;
    if (!CSoundOutput::Open(sampleRate, bitsPerSample, blocksPerSecond)) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        subsystem_ = false;
        return false;
    }
    {
        common::CScopedLock hold(lock_);
        queue_.assign(static_cast<size_t>(blockCount_), 0);
        queueHead_ = queueCount_ = 0;
        // Until the first block arrives the device plays the low limit, as
        // the ring starts; that block is no played one.
        playing_ = blocks_[0];
        // Marked as used up, so the first Fill turns to the queue at once.
        playedBytes_ = playing_.size();
        playingFresh_ = false;
    }
    callbacks_.store(0, std::memory_order_release);

    SDL_AudioSpec wanted{};
    wanted.freq = sampleRate;
    wanted.format = bitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16LSB;
    wanted.channels = 1;
    wanted.samples = CallbackSamples(samplesPerBlock_);
    wanted.callback = &CSdlSoundOutput::OnAudio;
    wanted.userdata = this;
    SDL_AudioSpec given{};
    // No changes allowed: SDL converts to what the device takes.
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &given, 0);
    if (device == 0) {
        SetError(SDL_GetError());
        Close();
        return false;
    }
    device_ = device;
    // The device starts paused and plays from the first queued block.
    startOnSubmit_ = true;
    deviceOpen_.store(1, std::memory_order_release);
    return true;
}

void CSdlSoundOutput::Close() {
    {
        // A callback already waiting for the lock then plays silence.
        common::CScopedLock hold(lock_);
        deviceOpen_.store(0, std::memory_order_release);
    }
    // Done without lock_: closing waits for the audio thread, which may itself be waiting for
    // lock_ in Fill.
    if (device_ != 0) {
        // Stops the device and joins its audio thread.
        SDL_CloseAudioDevice(device_);
        device_ = 0;
    }
    if (subsystem_) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        subsystem_ = false;
    }
    {
        common::CScopedLock hold(lock_);
        queue_.clear();
        queueHead_ = queueCount_ = 0;
        playing_.clear();
        playedBytes_ = 0;
        playingFresh_ = false;
    }
    // Last, since Fill reads blocks_ until the audio thread has ended.
    CSoundOutput::Close();
}

void CSdlSoundOutput::Silence() {
    common::CScopedLock hold(lock_);
    CSoundOutput::Silence();
    // playing_ is a copy, so silencing the ring alone would leave the old sound repeating.
    std::fill(playing_.begin(), playing_.end(), 0);
}

bool CSdlSoundOutput::SubmitBlock(int index) {
    if (!deviceOpen_.load(std::memory_order_acquire) || index < 0 || index >= blockCount_) return false;
    {
        common::CScopedLock hold(lock_);
        if (queueCount_ >= queue_.size()) return false;
        // With 4 slots, head 3 and 2 queued, the index goes into slot 1. The block's bytes are
        // read only when Fill reaches it.
        queue_[(queueHead_ + queueCount_) % queue_.size()] = index;
        ++queueCount_;
    }
    // Outside lock_, because SDL's pause call takes the device lock that a callback holds while it
    // waits for lock_.
    if (startOnSubmit_) {
        startOnSubmit_ = false;
        SDL_PauseAudioDevice(device_, 0);
    }
    return true;
}

void CSdlSoundOutput::SetPlaying(bool playing) {
    startOnSubmit_ = false;
    if (device_ != 0) SDL_PauseAudioDevice(device_, playing ? 0 : 1);
}

void CSdlSoundOutput::OnAudio(void* self, u8* stream, int length) {
    static_cast<CSdlSoundOutput*>(self)->Fill(stream, length);
}

void CSdlSoundOutput::Fill(u8* stream, int length) {
    callbacks_.fetch_add(1, std::memory_order_acq_rel);
    common::CScopedLock hold(lock_);
    size_t left = length > 0 ? static_cast<size_t>(length) : 0;
    // An empty playing_ must leave here, or the loop below would copy nothing forever.
    if (!deviceOpen_.load(std::memory_order_acquire) || playing_.empty()) {
        std::memset(stream, bitsPerSample_ == 8 ? 0x80 : 0, left);
        return;
    }
    // With 1764-byte blocks and 1024-byte callbacks, the second call takes the last 740 bytes and
    // 284 of the next block.
    while (left > 0) {
        if (playedBytes_ >= playing_.size()) {
            // A block ending exactly with a callback is counted in the next one; repeats are not
            // counted.
            if (playingFresh_) blocksCompleted_.fetch_add(1, std::memory_order_acq_rel);
            if (queueCount_ > 0) {
                const int index = queue_[queueHead_];
                queueHead_ = (queueHead_ + 1) % queue_.size();
                --queueCount_;
                std::memcpy(playing_.data(), blocks_[static_cast<size_t>(index)].data(), playing_.size());
                playingFresh_ = true;
            } else {
                // Nothing committed in time: the last block again.
                playingFresh_ = false;
            }
            playedBytes_ = 0;
        }
        const size_t n = std::min(left, playing_.size() - playedBytes_);
        std::memcpy(stream, playing_.data() + playedBytes_, n);
        stream += n;
        playedBytes_ += n;
        left -= n;
    }
}

}  // namespace emu
