// State bytes written out by hand after the archive's encoding, so that a
// test can pin a section's layout without the archive's own writer.
#pragma once

#include <cstring>
#include <initializer_list>
#include <vector>

#include "foundation/types.h"

namespace state_bytes {

using Bytes = std::vector<u8>;

inline Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A narrow string record of fewer than 256 bytes: descriptor 0x81, check
// byte, 16-bit length, the text.
inline Bytes Name(const char* text) {
    const u8 length = static_cast<u8>(std::strlen(text));
    Bytes out = {0x81, static_cast<u8>(0x81 ^ length), length, 0};
    out.insert(out.end(), text, text + length);
    return out;
}

inline Bytes Begin(const char* section) { return Join({{0xF0}, Name(section)}); }
inline Bytes End(const char* section) { return Join({{0xFF}, Name(section)}); }
// Tag 0xF8, the name, the type byte, the value as given.
inline Bytes Field(const char* name, u8 type, const Bytes& value) { return Join({{0xF8}, Name(name), {type}, value}); }
inline Bytes U8Field(const char* name, u8 value) { return Field(name, 0x00, {value}); }
inline Bytes BoolField(const char* name, bool value) { return Field(name, 0x40, {static_cast<u8>(value ? 1 : 0)}); }
// Type 0xC0, the 32-bit length, the bytes.
inline Bytes BlockField(const char* name, const Bytes& data) {
    const u32 n = static_cast<u32>(data.size());
    return Join({Field(name, 0xC0, {static_cast<u8>(n), static_cast<u8>(n >> 8), static_cast<u8>(n >> 16),
                                    static_cast<u8>(n >> 24)}),
                 data});
}

// What every device writes first: its resource set's "_CFP", then "_DEV",
// each a section holding only "VER" 0.
inline Bytes DeviceBase() {
    return Join({Begin("_CFP"), U8Field("VER", 0), End("_CFP"), Begin("_DEV"), U8Field("VER", 0), End("_DEV")});
}

}  // namespace state_bytes
