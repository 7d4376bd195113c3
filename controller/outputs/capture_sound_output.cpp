/*
 * Records blocks as mono PCM behind a 44-byte header that is written twice: Open puts it down with
 * a data size of 0, and Close rewrites it with the bytes SubmitBlock has added up. Outputs made
 * through CreateNew share one record of folder, used names and last error with their maker, so a
 * stream name is numbered across them all. SetStreamName takes effect at the next Open, which
 * builds the path from it.
 */
#include "controller/outputs/capture_sound_output.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "foundation/little_endian.h"

namespace emu {

namespace {

constexpr long kHeaderBytes = 44;

}  // namespace

CCaptureSoundOutput::CCaptureSoundOutput(std::string folder) : shared_(std::make_shared<Shared>()) {
    shared_->folder = std::move(folder);
}

CCaptureSoundOutput::~CCaptureSoundOutput() { CCaptureSoundOutput::Close(); }

std::unique_ptr<CSoundOutput> CCaptureSoundOutput::CreateNew() {
    auto output = std::make_unique<CCaptureSoundOutput>(shared_->folder);
    output->shared_ = shared_;
    output->ownerWindow = ownerWindow;
    return output;
}

const char* CCaptureSoundOutput::GetOpenError() const { return shared_->error.c_str(); }

// Anything outside letters, digits, "-", "_" and "." becomes "_", so a separator cannot lead out
// of the folder: "a/b:1" gives "a_b_1". Null or empty gives "stream", and ".x" gives "stream.x".
void CCaptureSoundOutput::SetStreamName(const char* name) {
    streamName_.clear();
    for (const char* p = name ? name : ""; *p; ++p) {
        const char c = *p;
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.';
        streamName_ += plain ? c : '_';
    }
    if (streamName_.empty() || streamName_[0] == '.') streamName_.insert(0, "stream");
}

bool CCaptureSoundOutput::Open(int sampleRate, u8 bitsPerSample, int blocksPerSecond) {
    if (file_ != nullptr) return false;
    shared_->error.clear();
    if (!CSoundOutput::Open(sampleRate, bitsPerSample, blocksPerSecond)) return false;
    // One block per commit, straight to the file.
    queuedMode_ = 0;
    // Counted before the file is made, so a failed attempt uses up its number too.
    const int seen = ++shared_->names[streamName_];
    std::string path = shared_->folder + "/" + streamName_;
    if (seen > 1) path.append("-").append(std::to_string(seen));
    path += ".wav";
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
        shared_->error = "cannot create \"" + path + "\": " + std::strerror(errno);
        // Undoes the base Open; file_ is still null, so Open can be tried again.
        CSoundOutput::Close();
        return false;
    }
    path_ = std::move(path);
    written_ = dataBytes_ = 0;
    WriteSizes();
    return true;
}

void CCaptureSoundOutput::WriteSizes() {
    const u32 bytesPerSample = bitsPerSample_ / 8;
    u8 header[kHeaderBytes];
    std::memcpy(header, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data.
    common::PutLe32(header + 4, static_cast<u32>(36 + dataBytes_));
    std::memcpy(header + 8, "WAVEfmt ", 8);
    common::PutLe32(header + 16, 16);
    common::PutLe16(header + 20, 1);  // PCM
    common::PutLe16(header + 22, 1);  // mono
    common::PutLe32(header + 24, static_cast<u32>(sampleRate_));
    common::PutLe32(header + 28, static_cast<u32>(sampleRate_) * bytesPerSample);
    common::PutLe16(header + 32, bytesPerSample);
    common::PutLe16(header + 34, bitsPerSample_);
    std::memcpy(header + 36, "data", 4);
    common::PutLe32(header + 40, static_cast<u32>(dataBytes_));
    std::fseek(file_, 0, SEEK_SET);
    std::fwrite(header, 1, sizeof(header), file_);
    // Back to the end, so that the next block lands after the header and not over it.
    std::fseek(file_, 0, SEEK_END);
}

bool CCaptureSoundOutput::SubmitBlock(int index) {
    const u8* block = GetBlock(index);
    if (file_ == nullptr || block == nullptr) return false;
    if (std::fwrite(block, 1, static_cast<size_t>(blockBytes_), file_) != static_cast<size_t>(blockBytes_))
        return false;
    ++written_;
    dataBytes_ += static_cast<u64>(blockBytes_);
    return true;
}

void CCaptureSoundOutput::Close() {
    if (file_ != nullptr) {
        WriteSizes();
        std::fclose(file_);
        file_ = nullptr;
    }
    CSoundOutput::Close();
}

}  // namespace emu
