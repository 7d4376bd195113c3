// Length units and the process-wide resolutions they convert with: the raw
// screen resolution (dots per inch as the host reports it) and the layout
// resolution derived from it. Both start at 96 and are set once, by the
// first main frame, before windows are made; tests pin them.
#pragma once

#include "foundation/types.h"

namespace gui {

// Length units of SetBounds and the control constructors.
enum Unit : u32 { kPixels = 0, kMillimetres = 1, kTenthMillimetres = 2 };

struct CResolution {
    i32 screenDpiX = 96, screenDpiY = 96;
    i32 layoutDpiX = 96, layoutDpiY = 96;
    bool screenRead = false;
    bool layoutSet = false;
};

// The current values.
const CResolution& GetResolution();
// Derives the layout resolution from the raw one (values of 0 or less: 96,
// and the vertical one follows the horizontal one). Only the first call
// acts unless force is given.
void SetUpLayoutResolution(int rawX, int rawY, bool force = false);
// Back to the start-up values, for tests.
void ResetResolution();
// The value the application shell reads: raw when it was read, else layout.
i32 ShellDpiX();
i32 ShellDpiY();

// a is horizontal, b vertical; unit 0 pixels, 1 millimetres, 2 tenths of a
// millimetre, any other value leaves them alone.
void UnitsToPixels(int& a, int& b, u32 unit);
void UnitsToPixelsF(double& a, double& b, u32 unit);
void PixelsToUnits(int& a, int& b, u32 unit);
void PixelsToUnitsF(double& a, double& b, u32 unit);

// The frame placement of a main frame's first creation.
struct CPlacement {
    int x, y, width, height;
    int style;          // 0 normal, 1 maximised, 2 minimised
    bool defaultPos;    // the window system chooses the position
    int modeAfter;      // the placement mode afterwards
};
// screen: the screen size; maximised: the maximised window size.
CPlacement ComputePlacement(int x, int y, int width, int height, int mode, int screenWidth, int screenHeight,
                            int maximisedWidth, int maximisedHeight);

}  // namespace gui
