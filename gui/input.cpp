/*
 * Turns key, button, motion, paint and configure events into calls on a CWindow, with the key and
 * button state held in a CInputState that the caller passes in. A key goes from hardware keycode
 * to evdev number to host key, and MapHostKey then gives the internal code. The state is changed
 * before the window is called, so a handler that reads it finds the event already applied. Motion,
 * paint and configure events leave that state alone.
 */
#include "gui/input.h"

#include <cstdlib>

#include "foundation/host_keys.h"

namespace gui {

namespace {

using namespace common::vk;
constexpr u32 E = common::kHostKeyExtended;

// Indexed by evdev key number (linux/input-event-codes.h).
struct EvdevKey {
    u16 evdev;
    u32 hostKey;
};
constexpr EvdevKey kEvdevKeys[] = {
    {1, VK_ESCAPE},
    {2, 0x31}, {3, 0x32}, {4, 0x33}, {5, 0x34}, {6, 0x35}, {7, 0x36}, {8, 0x37}, {9, 0x38}, {10, 0x39}, {11, 0x30},
    {12, VK_OEM_MINUS}, {13, VK_OEM_PLUS}, {14, VK_BACK}, {15, VK_TAB},
    {16, 'Q'}, {17, 'W'}, {18, 'E'}, {19, 'R'}, {20, 'T'}, {21, 'Y'}, {22, 'U'}, {23, 'I'}, {24, 'O'}, {25, 'P'},
    {26, VK_OEM_4}, {27, VK_OEM_6}, {28, VK_RETURN}, {29, VK_CONTROL},
    {30, 'A'}, {31, 'S'}, {32, 'D'}, {33, 'F'}, {34, 'G'}, {35, 'H'}, {36, 'J'}, {37, 'K'}, {38, 'L'},
    {39, VK_OEM_1}, {40, VK_OEM_7}, {41, VK_OEM_3}, {42, VK_SHIFT}, {43, VK_OEM_5},
    {44, 'Z'}, {45, 'X'}, {46, 'C'}, {47, 'V'}, {48, 'B'}, {49, 'N'}, {50, 'M'},
    {51, VK_OEM_COMMA}, {52, VK_OEM_PERIOD}, {53, VK_OEM_2}, {54, VK_SHIFT | E}, {55, VK_MULTIPLY},
    {56, VK_MENU}, {57, VK_SPACE}, {58, VK_CAPITAL},
    {59, VK_F1}, {60, VK_F1 + 1}, {61, VK_F1 + 2}, {62, VK_F1 + 3}, {63, VK_F1 + 4}, {64, VK_F1 + 5},
    {65, VK_F1 + 6}, {66, VK_F1 + 7}, {67, VK_F1 + 8}, {68, VK_F1 + 9},
    {69, VK_NUMLOCK}, {70, VK_SCROLL},
    // The keypad gives its digits whatever Num Lock says.
    {71, VK_NUMPAD0 + 7}, {72, VK_NUMPAD0 + 8}, {73, VK_NUMPAD0 + 9}, {74, VK_SUBTRACT},
    {75, VK_NUMPAD0 + 4}, {76, VK_NUMPAD0 + 5}, {77, VK_NUMPAD0 + 6}, {78, VK_ADD},
    {79, VK_NUMPAD0 + 1}, {80, VK_NUMPAD0 + 2}, {81, VK_NUMPAD0 + 3}, {82, VK_NUMPAD0}, {83, VK_DECIMAL},
    {87, VK_F1 + 10}, {88, VK_F12},
    {96, VK_RETURN | E}, {97, VK_CONTROL | E}, {98, VK_DIVIDE | E}, {99, VK_SNAPSHOT}, {100, VK_MENU | E},
    {102, VK_HOME | E}, {103, VK_UP | E}, {104, VK_PRIOR | E}, {105, VK_LEFT | E}, {106, VK_RIGHT | E},
    {107, VK_END | E}, {108, VK_DOWN | E}, {109, VK_NEXT | E}, {110, VK_INSERT | E}, {111, VK_DELETE | E},
    {119, VK_PAUSE},
};

}  // namespace

// A linear search; a number between the rows, such as 84, gives 0.
u32 HostKeyOfEvdev(u32 evdev) {
    for (const EvdevKey& k : kEvdevKeys) {
        if (k.evdev == evdev) return k.hostKey;
    }
    return 0;
}

int KeyCodeOfHardware(u32 hardwareKeycode) {
    // Below 8 the unsigned subtraction would wrap. Keycode 24 gives evdev 16, the Q key.
    if (hardwareKeycode < 8) return common::kNoKeyCode;
    const u32 hostKey = HostKeyOfEvdev(hardwareKeycode - 8);
    if (hostKey == 0) return common::kNoKeyCode;
    return common::MapHostKey(hostKey);
}

void CInputState::Clear() {
    for (u8& k : keyDown) k = 0;
    buttons = 0;
    // With havePress false the remembered button, time and position are not read, so they can stay
    // as they are.
    havePress = false;
}

bool DeliverKey(CWindow& window, CInputState& state, u32 hardwareKeycode, bool press) {
    const int code = KeyCodeOfHardware(hardwareKeycode);
    state.lastHardwareKeycode = hardwareKeycode;
    // A key without a code records no down state, but it still reaches OnKey.
    if (code >= 0 && code < 256 && code != common::kNoKeyCode) state.keyDown[code] = press ? 1 : 0;
    return window.OnKey(code, press);
}

bool DeliverButton(CWindow& window, CInputState& state, const CDoubleClickRule& rule, int button, bool press,
                   int x, int y, u32 timeMs, bool wantsDouble) {
    int index;
    // Buttons 1, 3, 2 become 0, 1, 2, the order of the state bits and of the three tables below.
    // Other numbers return before the state changes.
    switch (button) {
    case 1: index = 0; break;
    case 3: index = 1; break;
    case 2: index = 2; break;
    default: return false;
    }
    static const int kDown[3] = {kMouseLeftDown, kMouseRightDown, kMouseMiddleDown};
    static const int kUp[3] = {kMouseLeftUp, kMouseRightUp, kMouseMiddleUp};
    static const int kDouble[3] = {kMouseLeftDouble, kMouseRightDouble, kMouseMiddleDouble};
    if (!press) {
        // A release leaves the remembered press alone, because the double-click time runs from
        // press to press.
        state.buttons &= ~(1u << index);
        return window.OnMouse(x, y, kUp[index]);
    }
    state.buttons |= 1u << index;
    int kind = kDown[index];
    // Unsigned subtraction survives a wrap of the clock: from 0xFFFFFFF0 to 0x10 is 32 ms. The
    // limits are inclusive and the distance is tested per axis, so with the default rule a press
    // 400 ms later and (5, 5) away still counts as double.
    if (wantsDouble && state.havePress && state.lastButton == button && timeMs - state.lastTime <= rule.timeMs &&
        std::abs(x - state.lastX) <= rule.distance && std::abs(y - state.lastY) <= rule.distance) {
        kind = kDouble[index];
        // A third press starts again.
        state.havePress = false;
    } else {
        state.havePress = true;
        state.lastButton = button;
        state.lastTime = timeMs;
        state.lastX = x;
        state.lastY = y;
    }
    return window.OnMouse(x, y, kind);
}

bool DeliverMotion(CWindow& window, int x, int y) { return window.OnMouse(x, y, kMouseMove); }

bool DeliverPaint(CWindow& window) {
    if (window.IsUpdateLocked(true)) return false;
    window.Paint(0, 0, -1, -1, nullptr);
    return true;
}

bool DeliverConfigure(CWindow& window, bool boundsUpdateInProgress, int x, int y, int width, int height) {
    if (boundsUpdateInProgress) return false;
    window.SetBounds(x, y, width, height, kPixels);
    return true;
}

// *x and *y come in relative to the window origin. With left 100, right 300 and originX 100, the
// centre is 200 and an incoming *x of 150 becomes 50, which asks for a warp. A pointer already on
// the centre gives 0 on both axes and no warp, so a motion event reported there does not cause
// another one.
void RecenterOffset(const CRect& windowRect, int originX, int originY, int* x, int* y, bool* warp, int* warpX,
                    int* warpY) {
    const int cx = (windowRect.left + windowRect.right) / 2;
    const int cy = (windowRect.top + windowRect.bottom) / 2;
    *x -= cx - originX;
    *y -= cy - originY;
    *warp = *x != 0 || *y != 0;
    *warpX = cx;
    *warpY = cy;
}

}  // namespace gui
