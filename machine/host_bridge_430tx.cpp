#include "machine/host_bridge_430tx.h"

namespace emu {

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

int CNorthBridge430Tx::GetLevels(Level* out, int max) {
    const int count = CNorthBridge430Fx::GetLevels(out, max);
    if (count >= max) return count;
    out[count] = OwnLevel();
    return count + 1;
}

bool CNorthBridge430Tx::ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2,
                                   bool peek) {
    bool result = false;
    if (ReadOwn(OwnLevel(), offset, size, out, &result)) return result;
    return CNorthBridge430Fx::ReadConfig(offset, size, out, header, reserved1, reserved2, peek);
}

bool CNorthBridge430Tx::WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1,
                                    u8 reserved2) {
    bool result = false;
    if (WriteOwn(OwnLevel(), offset, size, value, &result)) return result;
    return CNorthBridge430Fx::WriteConfig(offset, size, value, header, reserved1, reserved2);
}

bool CNorthBridge430Tx::InitHeader(u8* header, u8* fixHeader) {
    if (!header) return CNorthBridge430Fx::InitHeader(header, fixHeader);
    const bool result = CNorthBridge430Fx::InitHeader(header, nullptr);
    ResetLevel(OwnLevel());
    PutLe(header + kDeviceId, 0x7100, 2);
    header[kRevision] = 0x01;
    return result;
}

}  // namespace emu
