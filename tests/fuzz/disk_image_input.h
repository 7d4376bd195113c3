// The input of the disk image target, shared with the seed writer.
#pragma once

#include <cstddef>

#include "tests/fuzz/fuzz_storage.h"

namespace fuzz {

struct DiskImageInput {
    // Table sizes, 16/63 sizes and sizes below one cylinder.
    static constexpr u64 kDiskSizes[] = {10653696, 21307392, 33546240, 516096, 516095, 1048576, 528482304, 0};
    // Every accepted floppy size and some refused ones.
    static constexpr u64 kFloppySizes[] = {163840, 184320,  204800,  327680,  368640,  369059,
                                           409600, 655360,  719872,  726964,  737280,  819200,
                                           1228800, 1474560, 2949120, 4194304, 1474561, 512};
    // CD images: whole blocks, a partial last block, none, and 5 GiB.
    static constexpr u64 kCdSizes[] = {2048 * 16, 2048 * 1000, 2048 * 1000 + 1, 2047, 0, 5ull << 30};
    static constexpr size_t kMaxHead = 32 << 10;

    bool Parse(const u8* data, size_t size) {
        if (size < 5) return false;
        diskSize = kDiskSizes[data[0] % std::size(kDiskSizes)];
        floppySize = kFloppySizes[data[1] % std::size(kFloppySizes)];
        cdSize = kCdSizes[data[2] % std::size(kCdSizes)];
        size_t n = static_cast<size_t>(data[3] | data[4] << 8);
        if (n > kMaxHead) n = kMaxHead;
        if (n > size - 5) n = size - 5;
        head.assign(data + 5, data + 5 + n);
        script.Parse(data + 5 + n, size - 5 - n);
        return true;
    }

    static Bytes Make(u8 disk, u8 floppy, u8 cd, const Bytes& head, const Bytes& script) {
        Bytes input = {disk, floppy, cd, static_cast<u8>(head.size()), static_cast<u8>(head.size() >> 8)};
        input.insert(input.end(), head.begin(), head.end());
        input.insert(input.end(), script.begin(), script.end());
        return input;
    }

    u64 diskSize = 0;
    u64 floppySize = 0;
    u64 cdSize = 0;
    Bytes head;
    PortScript script;
};

}  // namespace fuzz
