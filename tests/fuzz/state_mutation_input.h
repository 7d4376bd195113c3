// The state-mutation target's input: byte 0 picks the video card of the
// built-in BIOS machine whose boot state is mutated; then operations of five
// bytes each (kind, a, b as two 16-bit words) over the state's fields, in
// order: flip bit b of field a's value, cut the state inside field a (b
// bytes into it), copy field b's value over field a's (as many bytes as
// both hold), set the value's first byte of field a to b.
#pragma once

#include <cstring>
#include <vector>

#include "foundation/types.h"
#include "tests/fuzz/guest_input.h"

namespace fuzz {

// The boot sector of the mutated state: mode 12h through INT 10h, a
// narrower horizontal total (CR00 5Ah), then HLT:
// MOV AX,12h; INT 10h; MOV DX,3D4h; MOV AX,11h; OUT DX,AX; MOV AX,5A00h;
// OUT DX,AX; l: HLT; JMP l
inline constexpr u8 kMutatedBoot[] = {0xB8, 0x12, 0x00, 0xCD, 0x10, 0xBA, 0xD4, 0x03, 0xB8, 0x11, 0x00,
                                      0xEF, 0xB8, 0x00, 0x5A, 0xEF, 0xF4, 0xEB, 0xFD};
inline constexpr u32 kMutationBytes = 5;
enum MutationKind : u8 { kFlip, kCut, kSplice, kSet, kMutationKinds };

// The guest input the mutated state is booted from: the built-in BIOS,
// video card index video, 1 MB, two run steps.
inline GuestInput MutatedMachine(u8 video) {
    GuestInput input;
    const std::vector<u8> program(kMutatedBoot, kMutatedBoot + sizeof kMutatedBoot);
    const std::vector<u8> bytes = GuestInputBytes(kGuestMachineCount - 1, video, 1, 0, program);
    input.Parse(bytes.data(), bytes.size());
    return input;
}

struct Mutation {
    u8 kind;
    u16 a, b;
};

inline std::vector<u8> MutationInput(u8 video, const std::vector<Mutation>& mutations) {
    std::vector<u8> bytes = {video};
    for (const Mutation& m : mutations)
        bytes.insert(bytes.end(), {m.kind, static_cast<u8>(m.a), static_cast<u8>(m.a >> 8), static_cast<u8>(m.b),
                                   static_cast<u8>(m.b >> 8)});
    return bytes;
}

}  // namespace fuzz
