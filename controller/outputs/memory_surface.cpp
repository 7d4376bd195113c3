/*
 * Keeps the picture in one heap buffer, which SetSize replaces and Reset frees, each under both
 * locks and only while the surface is not closing.
 */
#include "controller/outputs/memory_surface.h"

namespace emu {

// Nothing that another thread holds is freed before the flag is up.
CMemoryScreenSurface::~CMemoryScreenSurface() { BeginClose(); }

bool CMemoryScreenSurface::SetSize(int width, int height, bool fitsWindow) {
    if (width < 1 || width > kMaxWidth || height < 1 || height > kMaxHeight) return false;
    CBothLocks hold(this);
    if (IsClosing()) return false;
    // The trailing () zeroes the new buffer, so a resize drops the old picture.
    store_.reset(new u32[static_cast<size_t>(width) * static_cast<size_t>(height)]());
    pixels_ = store_.get();
    width_ = width;
    height_ = height;
    return CScreenSurface::SetSize(width, height, fitsWindow);
}

void CMemoryScreenSurface::Reset() {
    CBothLocks hold(this);
    if (IsClosing()) return;
    CScreenSurface::Reset();
    pixels_ = nullptr;
    store_.reset();
}

u32 CMemoryScreenSurface::GetPixel(int x, int y) const {
    if (!pixels_ || x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    // Rows lie end to end: at width 320, pixel (5, 2) is element 2 * 320 + 5 = 645.
    return pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
}

}  // namespace emu
