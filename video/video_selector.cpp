#include "video/video_selector.h"

#include "foundation/menu.h"
#include "foundation/settings.h"
#include "framework/device_menu.h"
#include "video/video_device.h"

namespace emu {

CVideoSelector::CVideoSelector() { SetName("_VIDSEL"); }

CVideoSelector::~CVideoSelector() = default;

bool CVideoSelector::RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) {
    if (registry && !onlyEnabled) {
        registry->BindInt32("RenderMode", &renderMode);
        registry->BindInt32("AspectIndex", &aspectIndex);
    }
    return CDeviceSelector::RegisterSettings(registry, onlyEnabled);
}

bool CVideoSelector::ValidateSettings(bool onlyEnabled) {
    bool ok = CDeviceSelector::ValidateSettings(onlyEnabled);
    if (renderMode != 0 && renderMode != 1) {
        renderMode = 1;
        ok = false;
    }
    if (aspectIndex < 0 || aspectIndex > 5) {
        aspectIndex = 0;
        ok = false;
    }
    return ok;
}

bool CVideoSelector::AddChild(CEmuObject* child, const char* name, const char* caption) {
    auto* video = dynamic_cast<CVideoDevice*>(child);
    if (!video) return false;
    if (!CDeviceSelector::AddChild(child, name, caption)) return false;
    video->UseSettings(&renderMode, &aspectIndex);
    return true;
}

void CVideoSelector::BuildMenu(common::CMenuItem* menu, int kind) {
    if (menu && kind == kMenuVideo) {
        CVideoDevice::AddRenderItems(menu, &renderMode, &started);
        menu->AddSeparator();
        CVideoDevice::AddAspectItems(menu, &aspectIndex, &started);
        menu->AddSeparator();
    }
    CDevice::BuildMenu(menu, kind);
}

}  // namespace emu
