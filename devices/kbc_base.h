// Keyboard controller base: the keyboard hub's listener for the machine's
// keyboard controller. Every key passes through it to OnHostKey; with
// "NumpadMode" 1 (offered only when the machine makes the numpad mouse
// available) the keypad's direction keys move the emulated mouse by 10
// units, repeating after 100 ms and then every 20 ms, and keypad 5 and
// keypad Enter act as its buttons.
#pragma once

#include "foundation/host_keys.h"
#include "foundation/types.h"
#include "framework/device.h"
#include "framework/input_hubs.h"

namespace emu {

class CKeyboardControllerBase : public CDevice {
public:
    static constexpr i32 kNumpadMouseRate = 50;
    // Ticks of "NumpadMouse" before a held direction key repeats.
    static constexpr i32 kRepeatDelay = 5;
    // UI texts of the numpad menu.
    static constexpr int kTextNumpadUsage = 105;
    static constexpr int kTextNumpadDefault = 106;
    static constexpr int kTextNumpadAsMouse = 107;

    CKeyboardControllerBase();
    ~CKeyboardControllerBase() override;

    // Ignored while started.
    void SetNumpadMouseAvailable(bool available);
    bool IsNumpadMouseAvailable() const { return numpadMouseAvailable_ != 0; }

    bool RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) override;
    // A mode of 2 or more, or 1 without the numpad mouse, becomes 0 and fails.
    bool ValidateSettings(bool onlyEnabled) override;
    bool Start(int* value) override;
    void Stop() override;
    // Menu kind 5: "Numpad Usage" with its two choices, when available.
    void BuildMenu(common::CMenuItem* menu, int kind) override;
    // The device base, then "_KEYBD" holding only its version.
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;

    // The controller proper; the base does nothing.
    virtual void OnHostKey(u8 code, bool down);

    i32 numpadMode = 0;

protected:
    static void KeyListener(void* context, u8 code, bool down);
    static bool OnNumpadMouseEvent(void* context, CBusClockInterface::CArmedEvent* event);
    void HandleKey(u8 code, bool down);
    void SendMouseEvent();

    i32 repeatCountdown_ = 0;
    u8 numpadMouseAvailable_ = 0;
    CMouseEvent mouseEvent_{};
    i32 currentKey_ = common::kNoKeyCode;
};

}  // namespace emu
