// Where a window output draws the picture: the destination rectangle inside
// the client rectangle and the factors that turn window pixels into picture
// pixels. Pure arithmetic, no window.
#pragma once

#include "foundation/types.h"

namespace emu {

// Largest picture a window output takes.
constexpr int kMaxOutputWidth = 2048;
constexpr int kMaxOutputHeight = 2047;

// Sizes outside 0..2048 x 0..2047 are refused.
inline bool IsOutputSizeAllowed(int width, int height) {
    return width >= 0 && height >= 0 && width <= kMaxOutputWidth && height <= kMaxOutputHeight;
}

struct CScreenRect {
    i32 left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const CScreenRect&) const = default;
};

struct CPictureLayout {
    CScreenRect destination;
    double factorX = 1.0;
    double factorY = 1.0;
};

// A W x H picture in the client rectangle. scaleMode 1 scales by whole
// numbers while the picture fits, else it is fitted to the client area; an
// aspect above 0 widens or heightens the picture to that width / height
// first. An aspect that is not finite, or derives an unusable size, counts
// as none. In whole-number mode the factors are 1/n for the multiple n.
CPictureLayout LayoutPicture(int width, int height, const CScreenRect& client, float aspect, int scaleMode);

}  // namespace emu
