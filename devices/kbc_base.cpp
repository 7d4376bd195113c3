#include "devices/kbc_base.h"

#include "devices/field_table.h"
#include "foundation/menu.h"
#include "foundation/settings.h"
#include "foundation/strings.h"
#include "framework/bus_clock.h"
#include "framework/device_menu.h"

namespace emu {

namespace {

// The base's own state: a nested section that holds only its version.
const fields::Field kFields[] = {
    ZAN_SECTION_BEGIN("_KEYBD"),
    ZAN_VERSION(),
    ZAN_SECTION_END("_KEYBD"),
};

const char kNumpadMouseEvent[] = "NumpadMouse";

// Keypad 1-9 as motion: (dx, dy) in units, keypad 5 is a button.
struct PadMotion {
    i8 dx;
    i8 dy;
};
constexpr PadMotion kPadMotion[9] = {
    {-10, 10}, {0, 10}, {10, 10}, {-10, 0}, {0, 0}, {10, 0}, {-10, -10}, {0, -10}, {10, -10},
};
constexpr u8 kKeypad1 = 97;
constexpr u8 kKeypad5 = 101;
constexpr u8 kKeypad9 = 105;
constexpr u8 kKeypadEnter = 108;

CKeyboardControllerBase* Self(void* context) {
    return static_cast<CKeyboardControllerBase*>(static_cast<CDevice*>(context));
}

}  // namespace

CKeyboardControllerBase::CKeyboardControllerBase() = default;

CKeyboardControllerBase::~CKeyboardControllerBase() = default;

void CKeyboardControllerBase::SetNumpadMouseAvailable(bool available) {
    if (!started) numpadMouseAvailable_ = available ? 1 : 0;
}

bool CKeyboardControllerBase::RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) {
    const bool ok = CDevice::RegisterSettings(registry, onlyEnabled);
    if (registry) registry->BindInt32(common::CNarrowString("NumpadMode"), &numpadMode);
    return ok;
}

bool CKeyboardControllerBase::ValidateSettings(bool onlyEnabled) {
    bool ok = CDevice::ValidateSettings(onlyEnabled);
    if (numpadMode < 0 || numpadMode >= 2 || (numpadMode == 1 && !numpadMouseAvailable_)) {
        numpadMode = 0;
        ok = false;
    }
    return ok;
}

bool CKeyboardControllerBase::Start(int* value) {
    if (!CDevice::Start(value)) return false;
    mouseEvent_ = CMouseEvent{};
    currentKey_ = common::kNoKeyCode;
    repeatCountdown_ = 0;
    if (keyboardHub) keyboardHub->AddListener(this, &KeyListener);
    if (!numpadMouseAvailable_) return true;
    if (!busClock || !RegisterTimedEvent(&OnNumpadMouseEvent, kNumpadMouseEvent)) return false;
    busClock->RemoveEvents(this, kNumpadMouseEvent);
    return busClock->AddEvent(kNumpadMouseRate, &OnNumpadMouseEvent, this, kNumpadMouseEvent, 0, false) != 0;
}

void CKeyboardControllerBase::Stop() {
    if (busClock) busClock->RemoveEvents(this, kNumpadMouseEvent);
    if (keyboardHub) keyboardHub->RemoveListener(this, &KeyListener);
    CDevice::Stop();
}

void CKeyboardControllerBase::BuildMenu(common::CMenuItem* menu, int kind) {
    CDevice::BuildMenu(menu, kind);
    if (!menu || kind != kMenuInput || !numpadMouseAvailable_) return;
    common::CMenuItemBase* usage = menu->AddItemById(kTextNumpadUsage);
    if (!usage) return;
    u32* mode = reinterpret_cast<u32*>(&numpadMode);
    usage->AddRadioItemById(kTextNumpadDefault, mode, 0);
    usage->AddSeparator();
    usage->AddRadioItemById(kTextNumpadAsMouse, mode, 1);
}

bool CKeyboardControllerBase::SaveState(common::CStateArchive* archive) {
    return CDevice::SaveState(archive) && fields::Save(archive, kFields, nullptr, nullptr);
}

bool CKeyboardControllerBase::LoadState(common::CStateArchive* archive, void* context) {
    return CDevice::LoadState(archive, context) && fields::Load(archive, kFields, nullptr, nullptr, nullptr, this);
}

void CKeyboardControllerBase::OnHostKey(u8, bool) {}

void CKeyboardControllerBase::KeyListener(void* context, u8 code, bool down) { Self(context)->HandleKey(code, down); }

void CKeyboardControllerBase::SendMouseEvent() {
    if (mouseHub) mouseHub->OnMouseEvent(&mouseEvent_);
}

void CKeyboardControllerBase::HandleKey(u8 code, bool down) {
    if (numpadMode == 0) {
        currentKey_ = common::kNoKeyCode;
        OnHostKey(code, down);
        return;
    }
    if (code == kKeypad5 || code == kKeypadEnter) {
        const u32 bit = code == kKeypad5 ? 1u : 2u;
        mouseEvent_.buttons = down ? (mouseEvent_.buttons | bit) : (mouseEvent_.buttons & ~bit);
        SendMouseEvent();
        return;
    }
    if (code < kKeypad1 || code > kKeypad9) {
        OnHostKey(code, down);
        return;
    }
    if (!down) {
        if (currentKey_ == code) currentKey_ = common::kNoKeyCode;
        // The guest still sees the keypad key go up.
        OnHostKey(code, down);
        return;
    }
    const PadMotion m = kPadMotion[code - kKeypad1];
    mouseEvent_.dx = m.dx;
    mouseEvent_.dy = m.dy;
    mouseEvent_.ix = m.dx;
    mouseEvent_.iy = m.dy;
    if (currentKey_ != code) {
        currentKey_ = code;
        repeatCountdown_ = kRepeatDelay;
    }
    SendMouseEvent();
    mouseEvent_.dx = mouseEvent_.dy = 0;
    mouseEvent_.ix = mouseEvent_.iy = 0;
}

bool CKeyboardControllerBase::OnNumpadMouseEvent(void* context, CBusClockInterface::CArmedEvent*) {
    CKeyboardControllerBase* self = Self(context);
    if (self->numpadMode == 0 || self->currentKey_ == common::kNoKeyCode) return true;
    if (self->repeatCountdown_ > 0 && --self->repeatCountdown_ > 0) return true;
    self->HandleKey(static_cast<u8>(self->currentKey_), true);
    return true;
}

}  // namespace emu
