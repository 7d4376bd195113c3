// A minimal PNG encoder: 8-bit RGB, every row unfiltered, the image data in
// stored (uncompressed) deflate blocks inside a zlib stream, with the
// chunks' CRC-32 and the stream's Adler-32.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

uint32_t Crc32(const uint8_t* data, size_t length, uint32_t crc = 0);
uint32_t Adler32(const uint8_t* data, size_t length);

// pixels: width x height values 0xAARRGGBB, rows top-down, stride pixels
// apart; alpha is dropped. Empty for a size of 0.
std::vector<uint8_t> EncodePng(const uint32_t* pixels, int width, int height, int stride);

// Writes the bytes to a temporary name beside path and renames it over
// path when complete; false, with path untouched, on any failure.
bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace host
