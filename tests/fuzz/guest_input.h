// The whole-machine guest targets' input: a PC/AT machine and a program for
// it. Byte 0 picks the machine (kGuestMachines), byte 1 the video card,
// byte 2 the run's length and byte 3 the memory size; the rest is the
// program. On a machine with its firmware from a file the program is the
// 64 KB image from F000:0000 (real mode, interrupts off, nothing set up),
// whose reset jump at FFF0h is added; on the built-in BIOS it is the boot
// floppy from its first sector, run at 0000:7C00.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "foundation/types.h"

namespace fuzz {

struct GuestMachine {
    const char* bios;  // the "BIOS" setting
    bool floppy;       // the built-in BIOS boots the program from a floppy
};
// The board 0 AT, the boards 100-108 with their firmware from a file, the
// built-in BIOS as the whole firmware.
inline constexpr GuestMachine kGuestMachines[] = {
    {"0", false},   {"100", false}, {"101", false}, {"102", false}, {"103", false}, {"104", false},
    {"105", false}, {"106", false}, {"107", false}, {"108", false}, {"3", true},
};
inline constexpr u32 kGuestMachineCount = sizeof kGuestMachines / sizeof kGuestMachines[0];
// Every firmware file name those boards and the video cards look for.
inline constexpr const char* kGuestFirmwareNames[] = {
    "seabios-isa.bin",     "seabios-default.bin",  "bios_430tx.bin",       "bios_430tx_tx97_e.bin",
    "bios_430vx.bin",      "bios_430hx.bin",       "bios_430fx.bin",       "bios_440bx.bin",
    "bios_440bx_p2b_f.bin", "bios_440bx_p3b_f.bin", "bios_440lx.bin",      "bios_440fx.bin",
    "bios_i865.bin",       "bios_i865_p4tsv.bin",
};
inline constexpr const char* kGuestVideoBiosNames[] = {"vgabios-bga.bin", "virge_325.bin", "virge_dx_375.bin"};
// "AVideoKind": the chipset's (the Bochs-style card), plain VGA, ViRGE,
// ViRGE/DX.
inline constexpr i32 kGuestVideoKinds[] = {2, 5, 18, 19};
inline constexpr u32 kGuestMemoryMb[] = {1, 2, 4, 16};
inline constexpr u32 kGuestHeaderBytes = 4;
inline constexpr u32 kGuestImageBytes = 0x10000;
inline constexpr u32 kGuestResetOffset = 0xFFF0;
inline constexpr u32 kGuestFloppyBytes = 1474560;
// A run's length: 64 K cycles times 1 to 16.
inline constexpr u64 kGuestCycleStep = 0x10000;

struct GuestInput {
    const GuestMachine* machine = nullptr;
    i32 videoKind = 2;
    u32 memoryMb = 1;
    u64 cycles = kGuestCycleStep;
    std::vector<u8> program;

    bool Parse(const u8* data, size_t size) {
        if (size < kGuestHeaderBytes + 1) return false;
        machine = &kGuestMachines[data[0] % kGuestMachineCount];
        videoKind = kGuestVideoKinds[data[1] % (sizeof kGuestVideoKinds / sizeof kGuestVideoKinds[0])];
        cycles = kGuestCycleStep * (1 + (data[2] & 15));
        memoryMb = kGuestMemoryMb[data[3] % (sizeof kGuestMemoryMb / sizeof kGuestMemoryMb[0])];
        const size_t room = machine->floppy ? kGuestFloppyBytes : kGuestResetOffset;
        program.assign(data + kGuestHeaderBytes, data + std::min(size, kGuestHeaderBytes + room));
        return true;
    }

    // The firmware image: the program, HLT up to the reset jump
    // (JMP F000:0000), HLT behind it.
    std::vector<u8> Image() const {
        std::vector<u8> image(kGuestImageBytes, 0xF4);
        std::copy(program.begin(), program.end(), image.begin());
        const u8 reset[] = {0xEA, 0x00, 0x00, 0x00, 0xF0};
        std::copy(reset, reset + sizeof reset, image.begin() + kGuestResetOffset);
        return image;
    }
    // The floppy: the program from its first byte, the boot signature at
    // 1FEh when the program is shorter, zeros behind.
    std::vector<u8> Floppy() const {
        std::vector<u8> floppy(kGuestFloppyBytes, 0);
        std::copy(program.begin(), program.end(), floppy.begin());
        if (program.size() <= 0x1FE) {
            floppy[0x1FE] = 0x55;
            floppy[0x1FF] = 0xAA;
        }
        return floppy;
    }
};

// An input of the header's fields and a program.
inline std::vector<u8> GuestInputBytes(u8 machine, u8 video, u8 length, u8 memory, const std::vector<u8>& program) {
    std::vector<u8> bytes = {machine, video, length, memory};
    bytes.insert(bytes.end(), program.begin(), program.end());
    return bytes;
}

}  // namespace fuzz
