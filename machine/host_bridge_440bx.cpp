/*
 * Layers the 440BX registers over the 440LX bridge. A config access tries this table first, then
 * the AGP block, then the tables of the lower levels. Bit 1 of the stored 7Ah byte feeds back into
 * the header status, and Start adds two board ports to the list that the 440LX keeps and clears on
 * Stop.
 */
#include "machine/host_bridge_440bx.h"

#include <cstring>

namespace emu {

namespace {

constexpr int k7AhSlot = 24;

}  // namespace

// A kKeep row with mask 00h holds its value whatever is written. At 50h a write of 0 stores
// 00000004h, because kForce sets the reset bits again.
const CNorthBridge430Fx::ChipRegister CNorthBridge440Bx::kRegisters[kRegisterCount] = {
    // 50h AND ECh with bit 2 forced, 51h AND BFh, 52h AND 07h, 53h all.
    {0x50, 4, 0, 0x00000004, 0xFF07BFEC, Rule::kForce},
    {0x55, 1, 0, 0xFF, 0x00, Rule::kHidden},
    {0x57, 1, 4, 0x00, 0x3F, Rule::kMask},
    {0x58, 1, 5, 0x03, 0x03, Rule::kMask},
    {0x69, 6, 8, 0x00, 0xFFFFFFFFFFFFull, Rule::kMask},
    {0x70, 1, 0, 0xFF, 0x00, Rule::kHidden},
    {0x71, 1, 16, 0x1F, 0x00, Rule::kKeep},
    {0x73, 1, 17, 0x38, 0xFF, Rule::kForce},
    {0x74, 2, 18, 0x0000, 0xFFFF, Rule::kMask},
    {0x76, 2, 20, 0x0000, 0x03FF, Rule::kMask},
    {0x78, 2, 22, 0x0000, 0xFF0F, Rule::kMask},
    // Bits 1 and 3 keep their value.
    {0x7A, 1, k7AhSlot, 0x00, 0xF5, Rule::kKeep},
    {0x7B, 2, 26, 0x0038, 0x1FFF, Rule::kMask},
    {0x80, 4, 28, 0x00000000, 0xFFFFF003, Rule::kMask},
    {0x90, 1, 32, 0x80, 0xFF, Rule::kMask},
    {0x93, 1, 0, 0xFF, 0x00, Rule::kHidden},
    {0x94, 4, 36, 0x00006104, 0x00, Rule::kKeep},
    {0x98, 2, 40, 0x0500, 0x00, Rule::kKeep},
    {0xC8, 1, 42, 0x18, 0x00, Rule::kKeep},
    {0xC9, 1, 43, 0x0C, 0x00, Rule::kKeep},
    {0xCA, 3, 44, 0x000000, 0xFFFFFF, Rule::kMask},
    {0xD0, 8, 48, 0x00, ~0ull, Rule::kMask},
    {0xE0, 8, 56, 0x00, 0x80003FFFFFFFFFFFull, Rule::kMask},
    {0xE8, 8, 64, 0x00, 0x00003FFFFFFFFFFFull, Rule::kMask},
    {0xF0, 2, 72, 0x0000, 0x03C0, Rule::kMask},
    // F3h reads F8h.
    {0xF2, 6, 80, 0xF800, 0x00, Rule::kKeep},
    {0xF8, 4, 88, 0x00000F20, 0x00, Rule::kKeep},
};

CNorthBridge440Bx::CNorthBridge440Bx() {
    SetName("NBBX43I");
    model = kModel440Bx;
    // The 440LX base has already constructed its own AGP block by now; this assignment replaces
    // it.
    agp = CAgpRegisterBlock(1);
}

CNorthBridge440Bx::~CNorthBridge440Bx() = default;

CNorthBridge430Fx::Level CNorthBridge440Bx::OwnLevel() {
    return {kRegisters, kRegisterCount, regs440Bx, static_cast<int>(sizeof(regs440Bx))};
}

bool CNorthBridge440Bx::MaskHeaderWrite(u32 offset, u32, u64* oldValue, u8* header) {
    if (!header) return false;
    // Saved here and put back after ApplyHeaderRules, so the shared rules cannot alter the
    // subsystem ids at 2Ch-2Fh.
    u8 subsystem[4];
    std::memcpy(subsystem, header + 0x2C, sizeof(subsystem));
    // Worked out on each call because it follows the live 7Ah byte: 02h there gives 0200h, 00h
    // gives 0210h.
    const u16 status = (regs440Bx[k7AhSlot] & 0x02) ? 0x0200 : 0x0210;
    const HeaderRules rules = {0x0140, 0x0006, status, 0xF000};
    ApplyHeaderRules(rules, offset, oldValue, header);
    std::memcpy(header + 0x2C, subsystem, sizeof(subsystem));
    return offset == 0x2C || offset == 0x2E;
}

bool CNorthBridge440Bx::ReadBoardPort(void*, u32, u32 size, void* buffer, bool) {
    if (size != 1 || !buffer) return false;
    *static_cast<u8*>(buffer) = 0x0C;
    return true;
}

// The 440LX part has to start first, since its RemovePorts call would take back ports placed
// earlier.
bool CNorthBridge440Bx::Start(int* value) {
    return CNorthBridge440Lx::Start(value) && PlacePort(0xE405, ReadBoardPort, WriteBoardPort) &&
           PlacePort(0xE805, ReadBoardPort, WriteBoardPort);
}

}  // namespace emu
