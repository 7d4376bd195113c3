// Host input for native windows, as event records: keys by their physical
// (hardware) keycode, buttons with the toolkit's own double-click rule,
// configure and paint notices. The native layer turns each GDK event into
// one call here; the rules need no display.
#pragma once

#include "gui/window.h"

namespace gui {

// The host key (virtual key in bits 0-7, extended flag in bit 16) of an
// evdev key number; 0 for keys the host key table lacks.
u32 HostKeyOfEvdev(u32 evdev);
// The internal key code of an X11/Wayland hardware keycode (evdev + 8);
// 255 when there is none.
int KeyCodeOfHardware(u32 hardwareKeycode);

// Double-click settings ("gtk-double-click-time" and "-distance").
struct CDoubleClickRule {
    u32 timeMs = 400;
    int distance = 5;
};

// The down state of keys and buttons, kept from delivered events.
struct CInputState {
    u8 keyDown[256] = {};
    u32 buttons = 0;  // bit 0 left, 1 right, 2 middle
    // The hardware keycode of the key last delivered (keys without a code
    // of their own are told apart by it).
    u32 lastHardwareKeycode = 0;
    // The last press that could start a double click.
    int lastButton = 0;
    u32 lastTime = 0;
    int lastX = 0, lastY = 0;
    bool havePress = false;

    bool IsKeyDown(int code) const { return code >= 0 && code < 256 && keyDown[code] != 0; }
    bool IsAltDown() const { return keyDown[0xE4] || keyDown[0xE5]; }
    bool IsPrimaryButtonDown() const { return (buttons & 1) != 0; }
    void Clear();
};

// A key press or release: OnKey(code, press) on the window; the result is
// whether it was handled. Each side of Shift, Ctrl and Alt comes as its own
// key, so only the side that moved is reported.
bool DeliverKey(CWindow& window, CInputState& state, u32 hardwareKeycode, bool press);

// A button press or release (GDK numbering: 1 left, 2 middle, 3 right) at
// time ms; wantsDouble false for windows that take no double clicks.
bool DeliverButton(CWindow& window, CInputState& state, const CDoubleClickRule& rule, int button, bool press,
                   int x, int y, u32 timeMs, bool wantsDouble);
bool DeliverMotion(CWindow& window, int x, int y);
// Paint request: nothing while the update lock is held; answers whether
// Paint was called.
bool DeliverPaint(CWindow& window);
// A configure from the window system: SetBounds unless the toolkit is moving
// the window itself; answers whether it was applied.
bool DeliverConfigure(CWindow& window, bool boundsUpdateInProgress, int x, int y, int width, int height);

// Re-centring: the window rectangle in screen coordinates (inclusive
// corners as left, top, right + 1, bottom + 1), the window origin on the
// screen. *x, *y become offsets from the centre; true in *warp when the
// pointer is to be put back at (*warpX, *warpY).
void RecenterOffset(const CRect& windowRect, int originX, int originY, int* x, int* y, bool* warp, int* warpX,
                    int* warpY);

}  // namespace gui
