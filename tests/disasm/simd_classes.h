// The mandatory-prefix classes of the 0F 10-FE map's opcodes, as the
// instruction set defines them, for the tests that sweep the map.
#pragma once

#include <vector>

#include "dasm_fixture.h"

namespace dasm_test {

// The architecture's mandatory-prefix classes of each covered opcode (bit
// 0 none, 1 66h, 2 F2h, 3 F3h); 0F 18, 38, 3A, 77, AE and B8 read the
// prefixes their own way.
struct Classes {
    u8 first, last, accepted;
};
inline constexpr Classes kClasses[] = {
    {0x10, 0x12, 0xF}, {0x13, 0x15, 0x3}, {0x16, 0x16, 0xB}, {0x17, 0x17, 0x3}, {0x28, 0x29, 0x3},
    {0x2A, 0x2D, 0xF}, {0x2E, 0x2F, 0x3}, {0x50, 0x50, 0x3}, {0x51, 0x51, 0xF}, {0x52, 0x53, 0x9},
    {0x54, 0x57, 0x3}, {0x58, 0x5A, 0xF}, {0x5B, 0x5B, 0xB}, {0x5C, 0x5F, 0xF}, {0x60, 0x6B, 0x3},
    {0x6C, 0x6D, 0x2}, {0x6E, 0x6E, 0x3}, {0x6F, 0x6F, 0xB}, {0x70, 0x70, 0xF}, {0x71, 0x76, 0x3},
    {0x7C, 0x7D, 0x6}, {0x7E, 0x7F, 0xB}, {0xC2, 0xC2, 0xF}, {0xC3, 0xC3, 0x1}, {0xC4, 0xC6, 0x3},
    {0xD0, 0xD0, 0x6}, {0xD1, 0xD5, 0x3}, {0xD6, 0xD6, 0xE}, {0xD7, 0xDF, 0x3}, {0xE0, 0xE5, 0x3},
    {0xE6, 0xE6, 0xE}, {0xE7, 0xEF, 0x3}, {0xF0, 0xF0, 0x4}, {0xF1, 0xFE, 0x3},
};

// The opcodes that read the prefixes their own way, with the classes the
// sweeps give them: the prefetch hints, EMMS, group 15 (F3h selects the
// FS/GS base forms) and POPCNT.
inline constexpr Classes kOwnWays[] = {{0x18, 0x18, 0x1}, {0x77, 0x77, 0x1}, {0xAE, 0xAE, 0x9}, {0xB8, 0xB8, 0x8}};

// The bytes of a prefix class (bit k of the masks above).
inline constexpr u8 kClassPrefix[4] = {0x00, 0x66, 0xF2, 0xF3};

// Every covered opcode under each class of its own, ModRM 00-FF, a SIB byte
// from a small set and, in turn, one of the further prefix sets:
// visit(bytes, fill) with the fill byte for the rest of the case.
template <typename Visit>
void SweepSimdMap(const std::vector<Bytes>& further, Visit visit) {
    static constexpr u8 kSib[8] = {0x00, 0x04, 0x05, 0x20, 0x24, 0x25, 0x65, 0xE5};
    static constexpr u8 kFill[4] = {0x00, 0x7F, 0x80, 0xFF};
    u32 cases = 0;
    auto sweep = [&](const Classes& c) {
        for (u32 op = c.first; op <= c.last; ++op) {
            for (u32 k = 0; k < 4; ++k) {
                if (!(c.accepted & (1u << k))) continue;
                for (u32 modrm = 0; modrm < 256; ++modrm) {
                    Bytes code;
                    if (k) code.push_back(kClassPrefix[k]);
                    const Bytes& more = further[(cases / 3) % further.size()];
                    code.insert(code.end(), more.begin(), more.end());
                    code.insert(code.end(), {0x0F, static_cast<u8>(op), static_cast<u8>(modrm), kSib[cases % 8]});
                    visit(code, kFill[(cases / 8) % 4]);
                    ++cases;
                }
            }
        }
    };
    for (const Classes& c : kClasses) sweep(c);
    for (const Classes& c : kOwnWays) sweep(c);
}

}  // namespace dasm_test
