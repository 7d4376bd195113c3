// The input of the disk image target: a size choice for the disk and the
// floppy, the bytes at the start of both images, and a script of port
// accesses and clock steps. The seed writer builds inputs with the same
// encoding.
//   byte 0: disk size index; byte 1: floppy size index;
//   bytes 2-3: head length n (LE, at most 32 KB); n head bytes;
//   then steps: an opcode byte and two argument bytes a, b.
#pragma once

#include <cstddef>
#include <vector>

#include "tests/fuzz/harness.h"

namespace fuzz {

struct DiskScript {
    enum Op : u8 { kOut8, kIn8, kOut16, kIn16, kTicks, kRoundTrip };
    struct Step {
        Op op;
        u32 port;
        u32 value;
        u32 count;
    };

    // Disk sizes: table sizes, 16/63 sizes, and sizes below one cylinder.
    static constexpr u64 kDiskSizes[] = {10653696, 21307392, 33546240, 516096, 516095, 1048576, 528482304, 0};
    // Floppy sizes: every accepted size and some refused ones.
    static constexpr u64 kFloppySizes[] = {163840, 184320,  204800,  327680,  368640,  369059,
                                           409600, 655360,  719872,  726964,  737280,  819200,
                                           1228800, 1474560, 2949120, 4194304, 1474561, 512};
    static constexpr u32 kPorts[] = {0x1F0, 0x1F1, 0x1F2, 0x1F3, 0x1F4, 0x1F5, 0x1F6,
                                     0x1F7, 0x3F6, 0x3F7, 0x3F2, 0x3F4, 0x3F5};
    static constexpr size_t kMaxHead = 32 << 10;
    static constexpr size_t kMaxSteps = 4096;

    bool Parse(const u8* data, size_t size) {
        if (size < 4) return false;
        diskSize = kDiskSizes[data[0] % std::size(kDiskSizes)];
        floppySize = kFloppySizes[data[1] % std::size(kFloppySizes)];
        size_t n = static_cast<size_t>(data[2] | data[3] << 8);
        if (n > kMaxHead) n = kMaxHead;
        if (n > size - 4) n = size - 4;
        head.assign(data + 4, data + 4 + n);
        steps.clear();
        for (size_t at = 4 + n; at + 3 <= size && steps.size() < kMaxSteps; at += 3) {
            const u8 op = data[at], a = data[at + 1], b = data[at + 2];
            const u32 port = kPorts[a % std::size(kPorts)];
            switch (op % 8) {
            case 0: steps.push_back({kOut8, port, b, 1}); break;
            case 1: steps.push_back({kIn8, port, 0, 1}); break;
            case 2: steps.push_back({kOut16, 0x1F0, static_cast<u32>(a | b << 8), 1}); break;
            case 3: steps.push_back({kIn16, 0x1F0, 0, 1}); break;
            case 4: steps.push_back({kTicks, 0, 0, static_cast<u32>(a % 64) + 1}); break;
            case 5: steps.push_back({kIn16, 0x1F0, 0, 256}); break;
            case 6: steps.push_back({kOut16, 0x1F0, static_cast<u32>(a | b << 8), 256}); break;
            default: steps.push_back({kRoundTrip, 0, 0, 0}); break;
            }
        }
        return true;
    }

    // Encoders for the seed writer.
    static void Put(Bytes& out, u8 op, u8 a, u8 b) {
        out.push_back(op);
        out.push_back(a);
        out.push_back(b);
    }
    static u8 PortIndex(u32 port) {
        for (size_t i = 0; i < std::size(kPorts); ++i)
            if (kPorts[i] == port) return static_cast<u8>(i);
        Fail("a script port is in the list");
    }
    static void Out8(Bytes& out, u32 port, u8 value) { Put(out, 0, PortIndex(port), value); }
    static void In8(Bytes& out, u32 port) { Put(out, 1, PortIndex(port), 0); }
    static void Ticks(Bytes& out, u8 n) { Put(out, 4, static_cast<u8>(n - 1), 0); }
    static void ReadSector(Bytes& out) { Put(out, 5, 0, 0); }
    static void WriteSector(Bytes& out, u16 value) { Put(out, 6, static_cast<u8>(value), static_cast<u8>(value >> 8)); }
    static void RoundTrip(Bytes& out) { Put(out, 7, 0, 0); }

    u64 diskSize = 0;
    u64 floppySize = 0;
    Bytes head;
    std::vector<Step> steps;
};

}  // namespace fuzz
