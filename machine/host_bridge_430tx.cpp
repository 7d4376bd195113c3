/*
 * Describes the 430TX registers as one level over the 430FX bridge: config accesses search this
 * table first and fall back to the 430FX for offsets it lacks, such as the PAM bytes at 59h-5Fh.
 */
#include "machine/host_bridge_430tx.h"

namespace emu {

// The word at 54h fills slots 4 and 5, low byte first: writing FFFFh stores FAh, then 01h.
const CNorthBridge430Fx::ChipRegister CNorthBridge430Tx::kRegisters[kRegisterCount] = {
    {0x4F, 1, 0, 0x00, 0x80, Rule::kMask},
    {0x50, 1, 1, 0x00, 0x08, Rule::kMask},
    {0x53, 1, 2, 0x14, 0x1F, Rule::kMask},
    {0x54, 2, 4, 0x0000, 0x01FA, Rule::kMask},
    {0x56, 1, 6, 0x52, 0x76, Rule::kMask},
    {0x57, 1, 7, 0x01, 0xDF, Rule::kMask},
    {0x60, 1, 8, 0x02, 0x7F, Rule::kMask},
    {0x61, 1, 9, 0x02, 0x7F, Rule::kMask},
    {0x62, 1, 10, 0x02, 0x7F, Rule::kMask},
    {0x63, 1, 11, 0x02, 0x7F, Rule::kMask},
    {0x64, 1, 12, 0x02, 0x7F, Rule::kMask},
    {0x65, 1, 13, 0x02, 0x7F, Rule::kMask},
    {0x67, 1, 14, 0x00, 0xB7, Rule::kMask},
    {0x70, 1, 15, 0x20, 0xFC, Rule::kMask},
    {0x71, 1, 16, 0x00, 0xDF, Rule::kMask},
    {0x79, 1, 17, 0x00, 0x74, Rule::kMask},
};

CNorthBridge430Tx::CNorthBridge430Tx() {
    SetName("NBTX39I");
    model = kModel430Tx;
}

CNorthBridge430Tx::~CNorthBridge430Tx() = default;

CNorthBridge430Fx::Level CNorthBridge430Tx::OwnLevel() {
    return {kRegisters, kRegisterCount, regs430Tx, static_cast<int>(sizeof(regs430Tx))};
}

}  // namespace emu
