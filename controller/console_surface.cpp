/*
 * Lets the console's renderer, which draws through a table of row pointers, write straight into a
 * screen surface's single pixel block. The view lives for one Render call and must not outlast the
 * surface's current pixels.
 */
#include "controller/console_surface.h"

#include <memory>

#include "foundation/bitmap.h"

namespace emu {

namespace {

// The rows of a screen surface's top-down pixel block; owns no pixels.
class CScreenRowView : public common::CPixelSurface {
public:
    explicit CScreenRowView(CScreenSurface& surface) {
        u32* pixels = surface.GetPixels();
        if (!pixels || surface.GetWidth() <= 0 || surface.GetHeight() <= 0) return;
        width_ = surface.GetWidth();
        height_ = surface.GetHeight();
        rows_ = std::make_unique<u32*[]>(static_cast<size_t>(height_));
        // Rows follow each other without padding: at a width of 640, row 2 starts at pixel 1280.
        // Widening y first keeps the product out of int range limits.
        for (int y = 0; y < height_; ++y) rows_[y] = pixels + static_cast<size_t>(y) * width_;
    }
};

}  // namespace

bool RenderConsoleToSurface(common::CConsole& console, CScreenSurface& surface) {
    CScreenRowView view(surface);
    return console.Render(view);
}

}  // namespace emu
