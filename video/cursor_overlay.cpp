/*
 * Keeps a cursor image with a requested and a shown state, and blends the shown one into finished
 * screen lines. The setters only record changes and raise dirty flags. Update then marks the lines
 * of the old place, recomputes the box of visible pixels if the image changed, marks the lines of
 * the new place and commits the request. ComposeLine works from the committed state and the box,
 * so Update has to run before the lines are drawn.
 */
#include "video/cursor_overlay.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "foundation/little_endian.h"
#include "framework/screen_surface.h"

namespace emu {

void CCursorOverlay::Reset() {
    imageDirty = positionDirty = enabled = shownEnabled = false;
    // Minimum above maximum is the empty box; ComposeLine then rejects every line.
    minX = minY = kSize;
    maxX = maxY = -1;
    x = y = shownX = shownY = 0;
    std::fill(std::begin(image_), std::end(image_), 0xFF000000u);
    dirtyFirstLine = kNoLine;
    dirtyLastLine = 0;
}

void CCursorOverlay::SetCursorOverlay(i32 newX, i32 newY, bool enable) {
    bool change = false;
    if (enable) {
        if (!enabled) {
            enabled = true;
            change = true;
        }
        if (newX != x) {
            x = newX;
            change = true;
        }
        if (newY != y) {
            y = newY;
            change = true;
        }
    } else {
        // While the cursor stays hidden, a new position is stored without raising a flag, since no
        // line on screen changes.
        if (enabled) {
            enabled = false;
            change = true;
        }
        x = newX;
        y = newY;
    }
    if (change) positionDirty = true;
}

void CCursorOverlay::SetCursorImagePixel(int column, int row, u32 colour) {
    if (column < 0 || column >= kSize || row < 0 || row >= kSize) return;
    u32& p = image_[row * kSize + column];
    // Writing the same colour again raises no flag, so a guest that reloads an identical image
    // causes no redraw.
    if (p == colour) return;
    p = colour;
    imageDirty = true;
    if (shownEnabled || enabled) positionDirty = true;
}

void CCursorOverlay::MarkRange(CScreenSurface* surface, i32* redrawLines, i32 top, i32 bottom) {
    if (top <= bottom) {
        if (redrawLines) *redrawLines = -1;
        // A range longer than the line flags marks each of them once.
        const i64 last = std::min<i64>(bottom, static_cast<i64>(top) + CScreenSurface::kMaxLines - 1);
        if (surface) surface->InvalidateLines(top, static_cast<int>(last));
    }
    dirtyFirstLine = std::min(dirtyFirstLine, top);
    dirtyLastLine = std::max(dirtyLastLine, bottom);
}

// Any top byte but FFh widens the box, even one that ComposeLine draws as transparent. One such
// pixel at column 3, row 5 gives the box 3-3 by 5-5.
void CCursorOverlay::ComputeBox() {
    minX = minY = kSize;
    maxX = maxY = -1;
    for (int row = 0; row < kSize; ++row)
        for (int column = 0; column < kSize; ++column)
            if ((image_[row * kSize + column] >> 24) != 0xFF) {
                minX = std::min(minX, column);
                maxX = std::max(maxX, column);
                minY = std::min(minY, row);
                maxY = std::max(maxY, row);
            }
}

void CCursorOverlay::Update(CScreenSurface* surface, i32* redrawLines) {
    dirtyFirstLine = kNoLine;
    dirtyLastLine = -1;
    bool moved = false;
    if (imageDirty || positionDirty) {
        MarkRange(surface, redrawLines, shownY + minY, shownY + maxY);
        moved = true;
    }
    if (imageDirty) {
        imageDirty = false;
        ComputeBox();
    }
    if (positionDirty || moved) {
        positionDirty = false;
        if (minX <= maxX) MarkRange(surface, redrawLines, y + minY, y + maxY);
    }
    // Committed on every call, even with no flag raised, so moves made while hidden are taken over
    // too.
    shownX = x;
    shownY = y;
    shownEnabled = enabled;
}

// Meant for a freshly drawn line: composing the same line twice would undo the inverted pixels.
void CCursorOverlay::ComposeLine(u32* pixels, int width, int line) const {
    if (!shownEnabled || line < shownY + minY || line > shownY + maxY) return;
    const int row = line - shownY;
    for (int column = minX; column <= maxX; ++column) {
        // Columns left of the screen are skipped one by one: with shownX = -10, column 10 is the
        // first to land, on pixel 0.
        const i64 at = static_cast<i64>(shownX) + column;
        if (at < 0 || at >= width) continue;
        const u32 p = image_[row * kSize + column];
        switch (p >> 24) {
            // The screen pixel keeps its own top byte in both cases; inverting turns FF102030h
            // into FFEFDFCFh.
            case 0x00: pixels[at] = (pixels[at] & 0xFF000000u) | (p & 0xFFFFFF); break;
            case 0x80: pixels[at] ^= 0x00FFFFFF; break;
            default: break;
        }
    }
}

void CCursorOverlay::Save(u8* out) const {
    // Clears the gaps after the flag bytes, so that equal states give equal blocks.
    std::memset(out, 0, kStateBytes);
    for (int i = 0; i < kSize * kSize; ++i) common::PutLe32(out + i * 4, image_[i]);
    u8* f = out + 0x4000;
    common::PutLe32(f + 0x00, static_cast<u32>(shownX));
    common::PutLe32(f + 0x04, static_cast<u32>(shownY));
    common::PutLe32(f + 0x08, static_cast<u32>(x));
    common::PutLe32(f + 0x0C, static_cast<u32>(y));
    f[0x10] = shownEnabled;
    f[0x11] = enabled;
    common::PutLe32(f + 0x14, static_cast<u32>(minX));
    common::PutLe32(f + 0x18, static_cast<u32>(minY));
    common::PutLe32(f + 0x1C, static_cast<u32>(maxX));
    common::PutLe32(f + 0x20, static_cast<u32>(maxY));
    f[0x24] = imageDirty;
    f[0x25] = positionDirty;
    common::PutLe32(f + 0x28, static_cast<u32>(dirtyFirstLine));
    common::PutLe32(f + 0x2C, static_cast<u32>(dirtyLastLine));
}

bool CCursorOverlay::Load(const u8* in) {
    const u8* f = in + 0x4000;
    // Read as signed, so that a stored FFFFFFFFh becomes the -1 of the empty box.
    const i32 x0 = static_cast<i32>(common::GetLe32(f + 0x14)), y0 = static_cast<i32>(common::GetLe32(f + 0x18));
    const i32 x1 = static_cast<i32>(common::GetLe32(f + 0x1C)), y1 = static_cast<i32>(common::GetLe32(f + 0x20));
    // The renderers index the image by the box.
    const bool empty = x0 == kSize && y0 == kSize && x1 == -1 && y1 == -1;
    // A box past 63 or below 0 would make ComposeLine read outside image_, so it is refused before
    // any member changes.
    const bool inside = x0 >= 0 && x0 <= x1 && x1 < kSize && y0 >= 0 && y0 <= y1 && y1 < kSize;
    if (!empty && !inside) return false;
    for (int i = 0; i < kSize * kSize; ++i) image_[i] = common::GetLe32(in + i * 4);
    shownX = static_cast<i32>(common::GetLe32(f + 0x00));
    shownY = static_cast<i32>(common::GetLe32(f + 0x04));
    x = static_cast<i32>(common::GetLe32(f + 0x08));
    y = static_cast<i32>(common::GetLe32(f + 0x0C));
    shownEnabled = f[0x10] != 0;
    enabled = f[0x11] != 0;
    minX = x0;
    minY = y0;
    maxX = x1;
    maxY = y1;
    // A change still pending at the time of saving is marked by the first Update after loading.
    imageDirty = f[0x24] != 0;
    positionDirty = f[0x25] != 0;
    dirtyFirstLine = static_cast<i32>(common::GetLe32(f + 0x28));
    dirtyLastLine = static_cast<i32>(common::GetLe32(f + 0x2C));
    return true;
}

}  // namespace emu
