/*
 * Draws two-ring bevels by filling one-pixel-thick rectangles, and works out the client area left
 * inside them. DrawEdge picks a colour pair per ring from a table indexed by style, then paints
 * and shrinks its copy of the rectangle ring by ring. NarrowClient takes the same two pixels per
 * side from the client area without drawing.
 */
#include "gui/group_box.h"

namespace gui {

namespace {

struct Ring {
    u32 topLeft, bottomRight;
};

bool FillSolid(CDrawContext* context, u32 argb, int left, int top, int right, int bottom) {
    // Coordinates are inclusive, so right equal to left is one pixel wide; only a smaller right is
    // empty, and that counts as success.
    if (right < left || bottom < top) return true;
    const CColorSpec color = Color(argb);
    context->GetBrush()->SetSolid(&color);
    return context->FillRect(left, top, right, bottom);
}

}  // namespace

bool DrawEdge(CDrawContext* context, const CRect& rect, u32 style, u32 sides) {
    // Outer ring, then inner ring.
    static const Ring rings[4][2] = {
        {{kColorLight, kColorDarkShadow}, {kColorHighlight, kColorShadow}},      // raised
        {{kColorShadow, kColorHighlight}, {kColorDarkShadow, kColorLight}},      // sunken
        {{kColorShadow, kColorHighlight}, {kColorHighlight, kColorShadow}},      // etched
        {{kColorLight, kColorDarkShadow}, {kColorDarkShadow, kColorLight}},      // bump
    };
    if (!context || style < 1 || style > 4) return false;
    CRect r = rect;
    for (const Ring& ring : rings[style - 1]) {
        if (r.right < r.left || r.bottom < r.top) break;
        // Top and left stop one short: the other two corners take the
        // bottom-right colour.
        if (sides & kEdgeBottom) FillSolid(context, ring.bottomRight, r.left, r.bottom, r.right, r.bottom);
        if (sides & kEdgeRight) FillSolid(context, ring.bottomRight, r.right, r.top, r.right, r.bottom);
        if (sides & kEdgeTop) FillSolid(context, ring.topLeft, r.left, r.top, r.right - 1, r.top);
        if (sides & kEdgeLeft) FillSolid(context, ring.topLeft, r.left, r.top, r.left, r.bottom - 1);
        // Only drawn sides move in, so beside an undrawn side the inner ring still reaches the
        // rectangle's border.
        if (sides & kEdgeLeft) ++r.left;
        if (sides & kEdgeTop) ++r.top;
        if (sides & kEdgeRight) --r.right;
        if (sides & kEdgeBottom) --r.bottom;
    }
    return true;
}

void CGroupBoxBase::NarrowClient(int* x, int* y, int* width, int* height) const {
    if (edgeStyle_ == 0) return;
    const int x0 = *x, y0 = *y;
    if (left_) *x += 2, *width -= 2;
    if (right_) *width -= 2;
    if (top_) *y += 2, *height -= 2;
    if (bottom_) *height -= 2;
    // The origin is put back too: width 3 with left and right edges goes to 1, then -1, and ends
    // as 0 at x0.
    if (*width < 0) *width = 0, *x = x0;
    if (*height < 0) *height = 0, *y = y0;
}

}  // namespace gui
