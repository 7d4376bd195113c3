// Little-endian byte images of integers, as state images, file headers and
// register files hold them: the same bytes whatever the host's order.
#pragma once

#include <bit>
#include <cstring>

#include "foundation/types.h"

namespace common {

// The value of the bytes (1 to 8) at p, lowest byte first.
constexpr u64 GetLe(const u8* p, int bytes) {
    u64 value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
    return value;
}

// The low bytes (1 to 8) of value at p, lowest byte first.
constexpr void PutLe(u8* p, u64 value, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<u8>(value >> (8 * i));
}

namespace detail {
// One load or store on a little-endian host, the byte loop elsewhere.
template <typename T>
inline T LoadLe(const u8* p) {
    if constexpr (std::endian::native == std::endian::little) {
        T value;
        std::memcpy(&value, p, sizeof(T));
        return value;
    } else {
        return static_cast<T>(GetLe(p, sizeof(T)));
    }
}
template <typename T>
inline void StoreLe(u8* p, T value) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &value, sizeof(T));
    } else {
        PutLe(p, value, sizeof(T));
    }
}
}  // namespace detail

inline u16 GetLe16(const u8* p) { return detail::LoadLe<u16>(p); }
inline u32 GetLe32(const u8* p) { return detail::LoadLe<u32>(p); }
inline u64 GetLe64(const u8* p) { return detail::LoadLe<u64>(p); }
inline void PutLe16(u8* p, u16 value) { detail::StoreLe(p, value); }
inline void PutLe32(u8* p, u32 value) { detail::StoreLe(p, value); }
inline void PutLe64(u8* p, u64 value) { detail::StoreLe(p, value); }

}  // namespace common
