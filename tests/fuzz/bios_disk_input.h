// The input of the BIOS disk target, shared with the seed writer:
//   byte 0: floppy size index; byte 1: disk size index (the disk image
//   target's tables); bytes 2-3: head length n (LE, at most 32 KB); n bytes
//   at the start of both images; then calls of 11 bytes each: the vector
//   (even: 13h, odd: 40h), AX, BX, CX, DX, ES (LE words).
#pragma once

#include <vector>

#include "tests/fuzz/disk_image_input.h"
#include "tests/fuzz/fuzz_bios.h"

namespace fuzz {

struct BiosDiskInput {
    static constexpr size_t kMaxCalls = 48;

    bool Parse(const u8* data, size_t size) {
        if (size < 4) return false;
        floppySize = DiskImageInput::kFloppySizes[data[0] % std::size(DiskImageInput::kFloppySizes)];
        diskSize = DiskImageInput::kDiskSizes[data[1] % std::size(DiskImageInput::kDiskSizes)];
        size_t n = static_cast<size_t>(data[2] | data[3] << 8);
        if (n > DiskImageInput::kMaxHead) n = DiskImageInput::kMaxHead;
        if (n > size - 4) n = size - 4;
        head.assign(data + 4, data + 4 + n);
        calls.clear();
        auto word = [&](size_t at) { return static_cast<u16>(data[at] | data[at + 1] << 8); };
        for (size_t at = 4 + n; at + 11 <= size && calls.size() < kMaxCalls; at += 11)
            calls.push_back({static_cast<u8>(data[at] & 1 ? 0x40 : 0x13), word(at + 1), word(at + 3), word(at + 5),
                             word(at + 7), word(at + 9)});
        return true;
    }

    static Bytes Make(u8 floppy, u8 disk, const Bytes& head, const std::vector<CBiosMachine::Call>& calls) {
        Bytes out = {floppy, disk, static_cast<u8>(head.size()), static_cast<u8>(head.size() >> 8)};
        out.insert(out.end(), head.begin(), head.end());
        for (const CBiosMachine::Call& c : calls) {
            out.push_back(c.vector == 0x40 ? 1 : 0);
            for (u16 w : {c.ax, c.bx, c.cx, c.dx, c.es}) {
                out.push_back(static_cast<u8>(w));
                out.push_back(static_cast<u8>(w >> 8));
            }
        }
        return out;
    }

    u64 floppySize = 0;
    u64 diskSize = 0;
    Bytes head;
    std::vector<CBiosMachine::Call> calls;
};

}  // namespace fuzz
