/*
 * Holds the process-wide resolution, converts lengths between pixels and metric units with it, and
 * computes a main frame's first placement. The conversions read the layout resolution at each
 * call, so lengths converted before it is set up do not follow the change.
 */
#include "gui/units.h"

#include <algorithm>
#include <cmath>

namespace gui {

namespace {

CResolution g_resolution;

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
int RoundHalfAway(double v) { return static_cast<int>(v >= 0 ? std::floor(v + 0.5) : std::ceil(v - 0.5)); }

}  // namespace

const CResolution& GetResolution() { return g_resolution; }

void SetUpLayoutResolution(int rawX, int rawY, bool force) {
    if (g_resolution.layoutSet && !force) return;
    if (rawX <= 0) rawX = 96;
    if (rawY <= 0) rawY = rawX;
    g_resolution.screenDpiX = rawX;
    g_resolution.screenDpiY = rawY;
    g_resolution.screenRead = true;
    // The larger axis picks one factor for both. A raw 96 gives 137, 120 gives 138 and 144 gives
    // 149.
    const double factor = (rawX > 135 || rawY > 135) ? 1.0381 : (rawX > 110 || rawY > 110) ? 1.15 : 1.43;
    g_resolution.layoutDpiX = RoundHalfAway(rawX * factor);
    g_resolution.layoutDpiY = RoundHalfAway(rawY * factor);
    g_resolution.layoutSet = true;
}

void ResetResolution() { g_resolution = CResolution{}; }

i32 ShellDpiX() { return g_resolution.screenRead ? g_resolution.screenDpiX : g_resolution.layoutDpiX; }
i32 ShellDpiY() { return g_resolution.screenRead ? g_resolution.screenDpiY : g_resolution.layoutDpiY; }

void UnitsToPixels(int& a, int& b, u32 unit) {
    const i32 dx = g_resolution.layoutDpiX, dy = g_resolution.layoutDpiY;
    if (unit == 1) {
        // An inch is 254 tenths of a millimetre, and 127 is half the divisor, which rounds values
        // of 0 or more to the nearest pixel. At 96, 10 mm gives 9727 / 254 = 38.
        a = (a * dx * 10 + 127) / 254;
        b = (b * dy * 10 + 127) / 254;
    } else if (unit == 2) {
        a = (a * dx + 127) / 254;
        b = (b * dy + 127) / 254;
    }
}

void UnitsToPixelsF(double& a, double& b, u32 unit) {
    const double dx = g_resolution.layoutDpiX, dy = g_resolution.layoutDpiY;
    if (unit == 1) {
        a = dx * a / 25.4;
        b = dy * b / 25.4;
    } else if (unit == 2) {
        a = dx * a / 254.0;
        b = dy * b / 254.0;
    }
}

void PixelsToUnits(int& a, int& b, u32 unit) {
    const i32 dx = g_resolution.layoutDpiX, dy = g_resolution.layoutDpiY;
    if (unit == 1) {
        a = (a * 254 - 127) / (dx * 10);
        b = (b * 254 - 127) / (dy * 10);
    } else if (unit == 2) {
        a = (a * 254 - 127) / dx;
        b = (b * 254 - 127) / dy;
    }
}

void PixelsToUnitsF(double& a, double& b, u32 unit) {
    const double dx = g_resolution.layoutDpiX, dy = g_resolution.layoutDpiY;
    if (unit == 1) {
        a = a * 25.4 / dx;
        b = b * 25.4 / dy;
    } else if (unit == 2) {
        a = a * 254.0 / dx;
        b = b * 254.0 / dy;
    }
}

CPlacement ComputePlacement(int x, int y, int width, int height, int mode, int screenWidth, int screenHeight,
                            int maximisedWidth, int maximisedHeight) {
    // The margins are what a maximised window leaves of the screen. With a screen height of 1080
    // and a maximised height of 1040, dy is 40 and usableHeight 960. A height of 600 is centred at
    // 180; one of 2000 is cut to 960 and starts at 60, the lower limit of cy.
    const int dx = std::max(0, screenWidth - maximisedWidth);
    const int dy = std::max(0, screenHeight - maximisedHeight);
    const int usableWidth = screenWidth - 3 * dx, usableHeight = screenHeight - 3 * dy;
    width = std::min(width, usableWidth);
    height = std::min(height, usableHeight);
    const int cx = std::max(usableWidth / 2 - width / 2, dx + dx / 2);
    const int cy = std::max(usableHeight / 2 - height / 2, dy + dy / 2);
    CPlacement p{x, y, width, height, 0, false, mode};
    // Modes 0 and 2 act once and then turn into 1, which keeps the given position. Modes 3 and 4
    // persist, and an unknown mode places the frame as 1 does.
    switch (mode) {
    case 0: p.defaultPos = true, p.modeAfter = 1; break;
    case 1: break;
    case 2: p.x = cx, p.y = cy, p.modeAfter = 1; break;
    case 3: p.x = cx, p.y = cy, p.style = 1; break;
    case 4: p.x = cx, p.y = cy, p.style = 2; break;
    default: break;
    }
    return p;
}

}  // namespace gui
