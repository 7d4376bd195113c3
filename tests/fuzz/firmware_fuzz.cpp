// Firmware files into host buffers. The input's first eight bytes are the
// lower and upper size limits (little-endian, 0 for none), the rest is the
// file. The file loads exactly when it is not empty and within its limits,
// and then arrives whole, and a destination never gets more than the limit.
#include <cstring>
#include <fstream>

#include "foundation/memory_stream.h"
#include "framework/device.h"
#include "tests/fuzz/fuzz_machine.h"

namespace fuzz {

namespace {

constexpr u32 kMaxDestination = 1 << 16;

u32 Le32(const u8* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24;
}

}  // namespace

bool LoadInput(const u8* data, size_t size) {
    if (size < 8) return false;
    const u32 min = Le32(data);
    const u32 max = Le32(data + 4);
    const u64 length = size - 8;
    std::ofstream(ProgramFolder() / "fw.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(data + 8), static_cast<std::streamsize>(length));
    const bool fits = length > 0 && (min == 0 || length >= min) && (max == 0 || length <= max);

    emu::CDevice device;
    common::CMemoryStream buffer;
    const int index = device.LoadFileToBuffer(&buffer, min, max, "Firmware", "fw.bin");
    Check((index == 1) == fits, "a file loads exactly when it is within its limits");
    if (fits) {
        Check(buffer.GetSize() == static_cast<i64>(length) && std::memcmp(buffer.GetBuffer(), data + 8, length) == 0,
              "a loaded file arrives whole");
    }
    if (max != 0 && max <= kMaxDestination) {
        Bytes destination(max + 1, 0xEE);
        const i64 loaded = device.LoadFileToPointer(destination.data(), min, max, "Firmware", "fw.bin");
        Check(loaded == (fits ? static_cast<i64>(length) : 0), "a file loads into a destination within its limits");
        Check(destination[max] == 0xEE, "nothing is written past the limit");
    }
    return fits;
}

}  // namespace fuzz
