// The host sound output "DirectSound": a looping ring of one second, as
// many slots as the output has blocks, which a host device plays round and
// round. Each committed block is written a fixed number of slots ahead of
// the play cursor; the slots between the play and the write cursor are
// about to be read and are never written. The play cursor is where the
// device's reads have got to, the write cursor that plus the device's own
// buffer; both, and every write into the ring, are under the output's mutex.
// Each instance opens a device of its own (through SDL2 unless a test gives
// a stand-in). The owner window is required by Open and kept, though the
// host does not use it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/sound_output.h"

namespace emu {

class CDirectSoundOutput;

// What plays an output's ring: opens a host device that reads it through
// the output's Fill, from its own thread or from a test.
class CSoundCursorSource {
public:
    virtual ~CSoundCursorSource() = default;
    // Starts the device for the output's format (mono, the given rate and
    // bits, reads of about samplesPerBlock samples) and tells the output
    // its write lead (SetWriteLead). False, with *error saying why, when
    // the host cannot.
    virtual bool Open(CDirectSoundOutput& output, int sampleRate, u8 bitsPerSample, int samplesPerBlock,
                      std::string* error) = 0;
    // Stops the device; no Fill runs once it returns.
    virtual void Close() = 0;
};

class CDirectSoundOutput : public CHostSoundOutput {
public:
    using SourceFactory = std::function<std::unique_ptr<CSoundCursorSource>()>;

    // Devices from the factory, SDL2's when it is empty.
    explicit CDirectSoundOutput(SourceFactory factory = nullptr);
    ~CDirectSoundOutput() override;

    // Writes block index into the ring ahead of the play cursor; false
    // while closed.
    bool SubmitBlock(int index) override;
    // False when open, without an owner window, for a rate, bits or block
    // count of 0 or less, bits other than 8 or 16, a rate that is no
    // multiple of the block count, or when the host has no device to give
    // (GetOpenError then says why). The ring plays at once, silent.
    bool Open(int sampleRate, u8 bitsPerSample, int blocksPerSecond) override;
    // Waits only for a write in progress, then stops the device.
    void Close() override;
    // Stops the ring; the next block starts it again where it stood.
    void Silence() override;
    // A new, closed output of this kind with the same owner window and
    // device source; its failures are told through this one too.
    std::unique_ptr<CSoundOutput> CreateNew() override;
    const char* GetName() override { return "DirectSound"; }
    const char* GetOpenError() const override;

    // For the device: length bytes from the ring at the play cursor, which
    // moves on by as many; silence while the ring is stopped or closed.
    void Fill(u8* stream, int length);
    // For the device: how many bytes past the play cursor it has already
    // taken in; the write cursor stands that far ahead, rounded up to slots.
    void SetWriteLead(u32 bytes);

    bool IsDeviceOpen() const { return deviceOpen_.load(std::memory_order_acquire); }
    bool IsPlaying() const;
    // The play and write cursors in bytes from the ring's start; false while
    // closed.
    bool GetCurrentPosition(u32* play, u32* write) const;
    // The slot the next block goes to; -1 until the first block after Open.
    int GetWriteSlot() const;

private:
    // Under mutex_.
    void PlayLocked() { playing_ = true; }
    bool PositionLocked(u32* play, u32* write) const;

    SourceFactory factory_;
    std::shared_ptr<std::string> error_;
    std::unique_ptr<CSoundCursorSource> source_;
    std::atomic<bool> deviceOpen_{false};
    mutable std::mutex mutex_;
    // Under mutex_: the looping ring, its cursors and state.
    std::vector<u8> ring_;
    u32 playCursor_ = 0;
    u32 writeLead_ = 0;
    bool playing_ = false;
    int writeSlot_ = -1;
    u8 silenceByte_ = 0;
};

}  // namespace emu
