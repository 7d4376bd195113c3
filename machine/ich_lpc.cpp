#include "machine/ich_lpc.h"

namespace emu {

CIchLpcBridge::CIchLpcBridge() {
    SetName("LP0_01I");
    deviceNumber = 31;
}

CIchLpcBridge::~CIchLpcBridge() = default;

bool CIchLpcBridge::RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) {
    return CEmuObjectGroup::RegisterSettings(registry, onlyEnabled);
}
bool CIchLpcBridge::RegisterFunctionSettings(common::CSettingsRegistry* registry, const char* section) {
    return CPciHeaderType0::RegisterFunctionSettings(registry, section);
}
void CIchLpcBridge::OnResourceChange(u32 a, u32 b, u32 c, u8 d, u32 e) {
    CPciHeaderType0::OnResourceChange(a, b, c, d, e);
}
void CIchLpcBridge::OnCommandChange(u32 a, u32 b) { CPciFunction::OnCommandChange(a, b); }
void CIchLpcBridge::BuildFunctionMenu(common::CMenuItem* menu, bool flag) { CPciFunction::BuildFunctionMenu(menu, flag); }

u16 CIchLpcBridge::GetDeviceId() const {
    switch (generation) {
    case 0: return 0x2420;
    case 20: return 0x2440;
    case 30: return 0x2480;
    case 40: return 0x24C0;
    case 50: return 0x24D0;
    case 60: return 0x2640;
    default: return 0x2410;
    }
}

bool CIchLpcBridge::Start(int* value) { return CDevice::Start(value); }
void CIchLpcBridge::Stop() { CDevice::Stop(); }
bool CIchLpcBridge::SaveState(common::CStateArchive* archive) { return CDevice::SaveState(archive); }
bool CIchLpcBridge::LoadState(common::CStateArchive* archive, void* context) {
    return CDevice::LoadState(archive, context);
}
bool CIchLpcBridge::InitHeader(u8*, u8*) { return true; }
bool CIchLpcBridge::WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 r1, u8 r2) {
    return CPciHeaderType0::WriteConfig(offset, size, value, header, r1, r2);
}
bool CIchLpcBridge::ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 r1, u8 r2, bool peek) {
    return CPciHeaderType0::ReadConfig(offset, size, out, header, r1, r2, peek);
}
bool CIchLpcBridge::OnAcpiRead(void*, u32, u32, void*, bool) { return false; }
bool CIchLpcBridge::OnAcpiWrite(void*, u32, u32, const void*) { return false; }
bool CIchLpcBridge::OnGpioRead(void*, u32, u32, void*, bool) { return false; }
bool CIchLpcBridge::OnGpioWrite(void*, u32, u32, const void*) { return false; }
bool CIchLpcBridge::OnRootRead(void*, u32, u32, i8, void*, bool) { return false; }
bool CIchLpcBridge::OnRootWrite(void*, u32, u32, i8, const void*) { return false; }
bool CIchLpcBridge::ReadAcpi(u32, u32, void*, bool) { return false; }
bool CIchLpcBridge::WriteAcpi(u32, u32, const void*) { return false; }
bool CIchLpcBridge::ReadGpio(u32, u32, void*) { return false; }
bool CIchLpcBridge::WriteGpio(u32, u32, const void*) { return false; }
bool CIchLpcBridge::ReadRoot(u32, u32, void*) { return false; }
bool CIchLpcBridge::WriteRoot(u32, u32, const void*) { return false; }
void CIchLpcBridge::TimerTick() {}
bool CIchLpcBridge::OnTimerEvent(void*, i32*, u64*, CCpuInterface*) { return false; }

}  // namespace emu
