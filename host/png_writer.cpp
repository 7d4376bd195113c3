/*
 * Turns 32-bit pixels into a complete PNG in memory and writes byte blocks to disk by way of a
 * temporary file. EncodePng first lays out the raw rows, wraps them in a zlib stream of stored,
 * uncompressed blocks, then frames header, data and end as chunks. Crc32 protects each chunk,
 * while Adler32 covers the raw rows inside the zlib stream. The output is therefore slightly
 * larger than the raw pixels.
 */
#include "host/png_writer.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace host {

namespace {

void PutBe32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// Length, type, data, CRC of type and data.
void PutChunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
    // The length counts the data alone, while the CRC starts at the type; an empty IEND has length
    // 0 and a CRC over four bytes.
    PutBe32(out, static_cast<uint32_t>(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutBe32(out, Crc32(out.data() + start, out.size() - start));
}

}  // namespace

// Reflected polynomial EDB88320h, as PNG and zlib use it.
uint32_t Crc32(const uint8_t* data, size_t length, uint32_t crc) {
    static uint32_t table[256];
    static bool built = false;
    if (!built) {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
        built = true;
    }
    // Inverting on entry undoes the inversion on return, so passing an earlier result as crc
    // continues the sum over further data.
    crc = ~crc;
    for (size_t i = 0; i < length; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

uint32_t Adler32(const uint8_t* data, size_t length) {
    uint32_t a = 1, b = 0;
    for (size_t i = 0; i < length; ++i) {
        // Reducing at every step keeps both sums below 65536, so they fit the two halves of the
        // result. A single byte 5 gives a = 6, b = 6 and the result 00060006h.
        a = (a + data[i]) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

std::vector<uint8_t> EncodePng(const uint32_t* pixels, int width, int height, int stride) {
    std::vector<uint8_t> out;
    if (!pixels || width <= 0 || height <= 0) return out;
    // Each row: filter type 0, then R, G, B.
    std::vector<uint8_t> raw;
    raw.reserve(static_cast<size_t>(height) * (1 + 3 * static_cast<size_t>(width)));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        // stride counts pixels, not bytes, and may exceed width; the extra pixels are skipped. The
        // top byte of each pixel is dropped.
        const uint32_t* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(stride);
        for (int x = 0; x < width; ++x) {
            raw.push_back(static_cast<uint8_t>(row[x] >> 16));
            raw.push_back(static_cast<uint8_t>(row[x] >> 8));
            raw.push_back(static_cast<uint8_t>(row[x]));
        }
    }
    std::vector<uint8_t> zlib = {0x78, 0x01};
    size_t position = 0;
    do {
        // A stored block holds at most 65535 bytes. A 640 x 480 image has 480 * 1921 = 922080 raw
        // bytes, which makes 14 full blocks and a last one of 4590.
        const size_t count = std::min<size_t>(raw.size() - position, 65535);
        const bool last = position + count == raw.size();
        zlib.push_back(last ? 1 : 0);
        zlib.push_back(static_cast<uint8_t>(count));
        zlib.push_back(static_cast<uint8_t>(count >> 8));
        // The length is followed by its complement, both low byte first: 4590 = 11EEh is written
        // as EE 11 11 EE.
        zlib.push_back(static_cast<uint8_t>(~count));
        zlib.push_back(static_cast<uint8_t>(~count >> 8));
        zlib.insert(zlib.end(), raw.begin() + static_cast<std::ptrdiff_t>(position),
                    raw.begin() + static_cast<std::ptrdiff_t>(position + count));
        position += count;
    } while (position < raw.size());
    // Unlike the block lengths, the checksum is stored high byte first.
    PutBe32(zlib, Adler32(raw.data(), raw.size()));

    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    out.assign(kSignature, kSignature + 8);
    std::vector<uint8_t> header;
    PutBe32(header, static_cast<uint32_t>(width));
    PutBe32(header, static_cast<uint32_t>(height));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // depth 8, RGB, deflate, no filter set, no interlace
    PutChunk(out, "IHDR", header);
    PutChunk(out, "IDAT", zlib);
    PutChunk(out, "IEND", {});
    return out;
}

bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The temporary file sits beside the target, so the rename stays within one folder.
    const std::string temporary = path + ".tmp";
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) return false;
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // The order matters: fflush passes the stream's buffer to the kernel, fsync sends it to the
    // disk, and only then may the rename replace the old file. Each call stands before "&& ok", so
    // it runs even after an earlier failure and the stream is always closed.
    ok = std::fflush(file) == 0 && ok;
    ok = fsync(fileno(file)) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    if (ok && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
    std::remove(temporary.c_str());
    return false;
}

}  // namespace host
