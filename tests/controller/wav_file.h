// Reads the PCM WAV files of the capture output: the format fields and the
// sample bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace wav_file {

// Loads a whole file into memory, checks its chunk tags at fixed offsets and decodes the header's
// little-endian fields. ok stays false unless the tags match; dataSize is the header's figure,
// while data holds the bytes really present.
struct Wav {
    bool ok = false;
    uint32_t riffSize = 0, fmtSize = 0, rate = 0, byteRate = 0, dataSize = 0;
    uint16_t format = 0, channels = 0, align = 0, bits = 0;
    std::vector<uint8_t> data;
};

// Goes from the highest byte down, so 44 AC 00 00 gives 0xAC44 = 44100. The caller keeps at +
// bytes within b.
inline uint32_t Le(const std::string& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
    return v;
}

inline Wav Read(const std::string& path) {
    Wav w;
    std::ifstream in(path, std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(in)), {});
    // The size test comes first, so an unopenable file, read as empty, fails here. Only a 16-byte
    // fmt body puts "data" at 36.
    if (b.size() < 44 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 8, "WAVEfmt ") != 0 ||
        b.compare(36, 4, "data") != 0)
        return w;
    w.riffSize = Le(b, 4, 4);
    w.fmtSize = Le(b, 16, 4);
    w.format = static_cast<uint16_t>(Le(b, 20, 2));
    w.channels = static_cast<uint16_t>(Le(b, 22, 2));
    w.rate = Le(b, 24, 4);
    w.byteRate = Le(b, 28, 4);
    w.align = static_cast<uint16_t>(Le(b, 32, 2));
    w.bits = static_cast<uint16_t>(Le(b, 34, 2));
    w.dataSize = Le(b, 40, 4);
    w.data.assign(b.begin() + 44, b.end());
    w.ok = true;
    return w;
}

}  // namespace wav_file
