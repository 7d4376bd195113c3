// A test output that writes each stream's PCM into a WAV file of its own
// in one folder: every commit appends its one block, none is dropped or
// repeated (no device queue to keep full). It is not offered to the user.
// A stream is named after its device, given through SetStreamName; a name
// taken before in the folder gets "-2", "-3" and so on.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "framework/sound_output.h"

namespace emu {

class CCaptureSoundOutput : public CHostSoundOutput {
public:
    explicit CCaptureSoundOutput(std::string folder);
    ~CCaptureSoundOutput() override;

    // Appends the block to the file.
    bool SubmitBlock(int index) override;
    // The base Open, then the file "<name>.wav" with a WAV header; false
    // when the file cannot be made (GetOpenError says why).
    bool Open(int sampleRate, u8 bitsPerSample, int blocksPerSecond) override;
    // Writes the final sizes into the header and closes the file.
    void Close() override;
    std::unique_ptr<CSoundOutput> CreateNew() override;
    const char* GetName() override { return "Capture"; }
    void SetStreamName(const char* name) override;
    const char* GetOpenError() const override;

    // The file this output writes or last wrote, and its blocks so far.
    const std::string& GetPath() const { return path_; }
    u64 GetBlocksWritten() const { return written_; }

private:
    // One per folder: the names given out and the last failure.
    struct Shared {
        std::string folder;
        std::map<std::string, int> names;
        std::string error;
    };

    void WriteSizes();

    std::shared_ptr<Shared> shared_;
    std::string streamName_ = "stream";
    std::string path_;
    std::FILE* file_ = nullptr;
    u64 written_ = 0;
    u64 dataBytes_ = 0;
};

}  // namespace emu
