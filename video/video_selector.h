// The machine's selector of video devices: holds them as children and one
// shared copy of the render settings for all of them.
#pragma once

#include "framework/device.h"

namespace emu {

class CVideoSelector : public CDeviceSelector {
public:
    CVideoSelector();
    ~CVideoSelector() override;

    bool RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) override;
    bool ValidateSettings(bool onlyEnabled) override;
    // Only video devices join; they take the shared settings.
    bool AddChild(CEmuObject* child, const char* name = nullptr, const char* caption = nullptr) override;
    // Kind 3: the shared render mode and aspect, then the device items.
    void BuildMenu(common::CMenuItem* menu, int kind) override;

    i32 renderMode = 1;
    i32 aspectIndex = 0;
};

}  // namespace emu
