#include "controller/outputs/direct_sound_output.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

namespace emu {

namespace {

// Slots of the ring ahead of the play cursor where a block lands in steady
// state, and the leads beyond which the writing is pulled back or restarted.
constexpr int kLead = 6;
constexpr int kPullBackLead = 10;
constexpr int kRestartLead = 16;

// One SDL audio device per output; its thread's callback reads the ring.
class CSdlCursorSource : public CSoundCursorSource {
public:
    ~CSdlCursorSource() override { CSdlCursorSource::Close(); }

    bool Open(CDirectSoundOutput& output, int sampleRate, u8 bitsPerSample, int samplesPerBlock,
              std::string* error) override {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            *error = SDL_GetError();
            return false;
        }
        subsystem_ = true;
        SDL_AudioSpec wanted{};
        wanted.freq = sampleRate;
        wanted.format = bitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16LSB;
        wanted.channels = 1;
        // A slot per read: the write cursor then runs one slot ahead.
        wanted.samples = static_cast<Uint16>(std::clamp(samplesPerBlock, 1, 32768));
        wanted.callback = &CSdlCursorSource::OnAudio;
        wanted.userdata = &output;
        SDL_AudioSpec given{};
        // No changes allowed: SDL converts to what the device takes.
        device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &given, 0);
        if (device_ == 0) {
            *error = SDL_GetError();
            return false;
        }
        output.SetWriteLead(given.size);
        SDL_PauseAudioDevice(device_, 0);
        return true;
    }

    void Close() override {
        if (device_ != 0) {
            // Stops the device and joins its thread.
            SDL_CloseAudioDevice(device_);
            device_ = 0;
        }
        if (subsystem_) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            subsystem_ = false;
        }
    }

private:
    static void OnAudio(void* output, Uint8* stream, int length) {
        static_cast<CDirectSoundOutput*>(output)->Fill(stream, length);
    }

    SDL_AudioDeviceID device_ = 0;
    bool subsystem_ = false;
};

}  // namespace

CDirectSoundOutput::CDirectSoundOutput(SourceFactory factory)
    : factory_(std::move(factory)), error_(std::make_shared<std::string>()) {}

CDirectSoundOutput::~CDirectSoundOutput() { CDirectSoundOutput::Close(); }

std::unique_ptr<CSoundOutput> CDirectSoundOutput::CreateNew() {
    auto output = std::make_unique<CDirectSoundOutput>(factory_);
    output->ownerWindow = ownerWindow;
    output->error_ = error_;
    return output;
}

const char* CDirectSoundOutput::GetOpenError() const { return error_->c_str(); }

bool CDirectSoundOutput::Open(int sampleRate, u8 bitsPerSample, int blocksPerSecond) {
    if (source_ || ownerWindow == nullptr) return false;
    deviceOpen_.store(false, std::memory_order_release);
    if (sampleRate <= 0 || (bitsPerSample != 8 && bitsPerSample != 16) || blocksPerSecond <= 0 ||
        sampleRate % blocksPerSecond != 0)
        return false;
    error_->clear();
    {
        std::lock_guard<std::mutex> hold(mutex_);
        silenceByte_ = bitsPerSample == 8 ? 0x80 : 0;
        playing_ = false;
    }
    source_ = factory_ ? factory_() : std::make_unique<CSdlCursorSource>();
    if (!source_ || !source_->Open(*this, sampleRate, bitsPerSample, sampleRate / blocksPerSecond, error_.get())) {
        Close();
        return false;
    }
    if (!CSoundOutput::Open(sampleRate, bitsPerSample, blocksPerSecond)) {
        Close();
        return false;
    }
    {
        std::lock_guard<std::mutex> hold(mutex_);
        ring_.assign(static_cast<size_t>(blockCount_) * static_cast<size_t>(blockBytes_), silenceByte_);
        playCursor_ = 0;
        writeSlot_ = -1;
        // Each commit writes exactly its one block.
        queuedMode_ = 0;
        deviceOpen_.store(true, std::memory_order_release);
        PlayLocked();
    }
    return true;
}

void CDirectSoundOutput::Close() {
    deviceOpen_.store(false, std::memory_order_release);
    {
        // Waits for a write in progress; later ones find the device closed.
        std::lock_guard<std::mutex> hold(mutex_);
        playing_ = false;
    }
    if (source_) {
        source_->Close();
        source_.reset();
    }
    {
        std::lock_guard<std::mutex> hold(mutex_);
        ring_.clear();
        ring_.shrink_to_fit();
        playCursor_ = 0;
        writeLead_ = 0;
        writeSlot_ = -1;
    }
    CSoundOutput::Close();
}

void CDirectSoundOutput::Silence() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (deviceOpen_.load(std::memory_order_acquire) && !ring_.empty()) playing_ = false;
}

bool CDirectSoundOutput::IsPlaying() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return playing_;
}

int CDirectSoundOutput::GetWriteSlot() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return writeSlot_;
}

void CDirectSoundOutput::SetWriteLead(u32 bytes) {
    std::lock_guard<std::mutex> hold(mutex_);
    writeLead_ = bytes;
}

bool CDirectSoundOutput::GetCurrentPosition(u32* play, u32* write) const {
    std::lock_guard<std::mutex> hold(mutex_);
    return PositionLocked(play, write);
}

bool CDirectSoundOutput::PositionLocked(u32* play, u32* write) const {
    if (ring_.empty() || blockBytes_ <= 0) return false;
    const u32 slot = static_cast<u32>(blockBytes_);
    const u32 slots = static_cast<u32>(blockCount_);
    const u32 leadSlots = std::min((writeLead_ + slot - 1) / slot, slots - 1);
    *play = playCursor_;
    *write = (playCursor_ + leadSlots * slot) % static_cast<u32>(ring_.size());
    return true;
}

void CDirectSoundOutput::Fill(u8* stream, int length) {
    size_t left = length > 0 ? static_cast<size_t>(length) : 0;
    std::lock_guard<std::mutex> hold(mutex_);
    if (!playing_ || ring_.empty()) {
        std::memset(stream, silenceByte_, left);
        return;
    }
    while (left > 0) {
        const size_t n = std::min(left, ring_.size() - playCursor_);
        std::memcpy(stream, ring_.data() + playCursor_, n);
        stream += n;
        left -= n;
        playCursor_ = static_cast<u32>((playCursor_ + n) % ring_.size());
    }
}

bool CDirectSoundOutput::SubmitBlock(int index) {
    if (!deviceOpen_.load(std::memory_order_acquire)) return false;
    // The write is one hold of the mutex: the device reads the ring between
    // writes only, and Close waits for it.
    std::lock_guard<std::mutex> hold(mutex_);
    u32 play = 0, write = 0;
    if (!deviceOpen_.load(std::memory_order_acquire) || index < 0 || index >= blockCount_ ||
        !PositionLocked(&play, &write))
        return false;
    const int slotBytes = blockBytes_;
    const int slots = blockCount_;
    const int playSlot = static_cast<int>(play / static_cast<u32>(slotBytes));
    // The slots between the play and the write cursor are being read.
    const int busy = (static_cast<int>(write / static_cast<u32>(slotBytes)) - playSlot + slots) % slots;
    if (writeSlot_ == -1) writeSlot_ = (playSlot + kLead) % slots;
    const int lead = (writeSlot_ - playSlot + slots) % slots;
    int k = lead;
    if (lead >= kRestartLead) {
        // Far ahead: start again at the play cursor.
        writeSlot_ = playSlot;
        k = 0;
    } else if (lead >= kPullBackLead) {
        // Running ahead: two slots back, one a block overall.
        writeSlot_ = (writeSlot_ - 2 + slots) % slots;
        k = lead - 2;
    }
    // Once at least; when behind, the block also fills every slot after it
    // up to the steady lead, covering the gap. The slots being read are
    // skipped but counted.
    do {
        if (!deviceOpen_.load(std::memory_order_acquire)) return false;
        if (k >= busy) {
            PlayLocked();
            std::memcpy(ring_.data() + static_cast<size_t>(writeSlot_) * static_cast<size_t>(slotBytes),
                        blocks_[static_cast<size_t>(index)].data(), static_cast<size_t>(slotBytes));
        }
        writeSlot_ = writeSlot_ + 1 < slots ? writeSlot_ + 1 : 0;
        ++k;
    } while (k < kLead);
    return true;
}

}  // namespace emu
