// The one-byte opcodes that hand their ModRM byte to a group: the group
// number, the immediate each operand size takes and the 80286 test of
// C0/C1. The interpreter's group sites and the disassembler both read
// this one table; each binds its own fetchers to the immediate kinds.
#pragma once

#include "foundation/types.h"

enum class X86ImmKind : u8 { None, Imm8, Imm16, Imm32, Imm8Sx16, Imm8Sx32 };

struct X86GroupSiteInfo {
    u8 opcode;
    u8 group;
    // By operand size 16, 32, 64.
    X86ImmKind imm[3];
    u8 immSize[3];
    bool needs286;
};

namespace x86sites {
using K = X86ImmKind;
inline constexpr X86GroupSiteInfo kSites[] = {
    {0x80, 0, {K::Imm8, K::Imm8, K::Imm8}, {1, 1, 1}, false},
    {0x81, 1, {K::Imm16, K::Imm32, K::Imm32}, {2, 4, 4}, false},
    {0x82, 2, {K::Imm8, K::Imm8, K::Imm8}, {1, 1, 1}, false},
    {0x83, 3, {K::Imm8Sx16, K::Imm8Sx32, K::Imm8Sx32}, {1, 1, 1}, false},
    {0xC0, 22, {K::Imm8, K::Imm8, K::Imm8}, {1, 1, 1}, true},
    {0xC1, 23, {K::Imm8, K::Imm8, K::Imm8}, {1, 1, 1}, true},
    {0xD0, 4, {K::None, K::None, K::None}, {0, 0, 0}, false},
    {0xD1, 5, {K::None, K::None, K::None}, {0, 0, 0}, false},
    {0xD2, 20, {K::None, K::None, K::None}, {0, 0, 0}, false},
    {0xD3, 21, {K::None, K::None, K::None}, {0, 0, 0}, false},
    {0xF6, 6, {K::Imm8, K::Imm8, K::Imm8}, {1, 1, 1}, false},
    {0xF7, 7, {K::Imm16, K::Imm32, K::Imm32}, {2, 4, 4}, false},
    {0xFE, 10, {K::Imm8, K::Imm8, K::Imm8}, {1, 1, 1}, false},
    {0xFF, 9, {K::Imm16, K::Imm32, K::Imm32}, {2, 4, 4}, false},
};
}  // namespace x86sites

// The site of a one-byte opcode; null for an opcode that is none.
constexpr const X86GroupSiteInfo* X86GroupSiteOf(u8 opcode) {
    for (const X86GroupSiteInfo& site : x86sites::kSites) {
        if (site.opcode == opcode) return &site;
    }
    return nullptr;
}

// The site whose ModRM byte reaches a group number; null for the groups of
// the 0F map.
constexpr const X86GroupSiteInfo* X86GroupSiteOfGroup(u32 group) {
    for (const X86GroupSiteInfo& site : x86sites::kSites) {
        if (site.group == group) return &site;
    }
    return nullptr;
}
