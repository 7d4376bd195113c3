// The adapter's hardware cursor overlay: a 64 x 64 image of 32-bit pixels
// drawn over the rendered screen. Top byte 00h paints the pixel's colour,
// 80h inverts the screen under it, anything else is transparent. The
// requested position and enable are committed by Update, which marks the
// lines the cursor leaves and enters, so that only those are drawn again.
#pragma once

#include "foundation/types.h"

namespace emu {

class CScreenSurface;

class CCursorOverlay {
public:
    static constexpr int kSize = 64;
    // The saved block ("HWCUR"): the image, then the fields at 4000h.
    static constexpr u32 kStateBytes = 0x4030;
    static constexpr i32 kNoLine = 30000;

    void Reset();
    void SetCursorOverlay(i32 x, i32 y, bool enabled);
    void SetCursorImagePixel(int column, int row, u32 colour);
    // Marks lines on surface; sets redrawLines to -1 when it marks any.
    void Update(CScreenSurface* surface, i32* redrawLines);
    // Composes the shown cursor into output line `line` of width pixels.
    void ComposeLine(u32* pixels, int width, int line) const;

    void Save(u8* out) const;
    // false, with nothing changed, for a box outside the image.
    bool Load(const u8* in);

    u32 Pixel(int column, int row) const { return image_[row * kSize + column]; }
    i32 shownX = 0, shownY = 0, x = 0, y = 0;
    bool shownEnabled = false, enabled = false;
    i32 minX = kSize, minY = kSize, maxX = -1, maxY = -1;
    bool imageDirty = false, positionDirty = false;
    i32 dirtyFirstLine = kNoLine, dirtyLastLine = 0;

private:
    void MarkRange(CScreenSurface* surface, i32* redrawLines, i32 top, i32 bottom);
    void ComputeBox();

    u32 image_[kSize * kSize] = {};
};

}  // namespace emu
