#include "machine/superio.h"

namespace emu {

CSuperIoIt8712::CSuperIoIt8712() { SetName("SI8O7IET"); }
CSuperIoIt8712::~CSuperIoIt8712() = default;
bool CSuperIoIt8712::RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) {
    return CEmuObjectGroup::RegisterSettings(registry, onlyEnabled);
}
bool CSuperIoIt8712::Start(int* value) { return CDevice::Start(value); }
void CSuperIoIt8712::Stop() { CDevice::Stop(); }
void CSuperIoIt8712::BuildMenu(common::CMenuItem* menu, int kind) {
    if (kind == 7) return;
    CDevice::BuildMenu(menu, kind);
}
bool CSuperIoIt8712::SaveState(common::CStateArchive* archive) { return CDevice::SaveState(archive); }
bool CSuperIoIt8712::LoadState(common::CStateArchive* archive, void* context) {
    return CDevice::LoadState(archive, context);
}

}  // namespace emu
