// Painting of controls and containers: the requested area is clipped to the
// window and drawn through the drawing context of the nearest window with
// a native side; containers then paint their visible children in order.
#include <algorithm>

#include "gui/window_base.h"

namespace gui {

namespace {

// Clips (x, y, width, height) to a window of bw x bh; false when nothing is left.
bool ClipArea(int bw, int bh, int* x, int* y, int* width, int* height) {
    // A negative extent takes the window's full extent first, and the origin is dealt with
    // afterwards. With bw 100, x = -10 and width = -1, the width becomes 100 and then 90.
    if (*width < 0) *width = bw;
    if (*height < 0) *height = bh;
    if (*x >= bw) return false;
    // The part left of the window is cut off the width, not just shifted: x = -10 with width 30
    // becomes x = 0 with width 20. The y axis below works alike.
    if (*x < 0) {
        *width += *x;
        *x = 0;
    }
    *width = std::min(*width, bw);
    if (*width <= 0) return false;
    if (*y >= bh) return false;
    if (*y < 0) {
        *height += *y;
        *y = 0;
    }
    *height = std::min(*height, bh);
    return *height > 0;
}

// The context's clip becomes box, limited to the clip it had; answers
// whether there was one (then saved holds it).
bool NarrowClip(CDrawContext* context, const CRect& box, CRect* saved) {
    if (context->GetClip(saved)) {
        CRect r = box;
        if (!r.RectIntersect(*saved)) r = box;
        context->SetClip(r);
        return true;
    }
    context->SetClip(box);
    return false;
}

}  // namespace

// Paints this control alone. The null measure makes RepaintRect a paint and not a measurement.
// painted is written only on success and in the context's coordinates, not the control's, so read
// it only after a true result.
bool CControlBase::Paint(int x, int y, int width, int height, CRect* painted) {
    if (!IsVisible(false) || IsUpdateLocked(false)) return false;
    int bx, by, bw, bh;
    GetBounds(&bx, &by, &bw, &bh);
    if (!ClipArea(bw, bh, &x, &y, &width, &height)) return false;
    int dx = 0, dy = 0;
    CDrawContext* context = GetCanvas(&dx, &dy);
    if (!context) return false;
    // Right and bottom are inclusive, hence the - 1: dx = 20 with bw = 100 covers 20 to 119.
    const CRect box{dx, dy, dx + bw - 1, dy + bh - 1};
    const CRect clip{dx + x, dy + y, dx + x + width - 1, dy + y + height - 1};
    if (!context->BeginDraw()) return false;
    CRect saved;
    const bool hadClip = NarrowClip(context, box, &saved);
    const bool result = RepaintRect(context, box, clip, nullptr);
    if (hadClip) context->SetClip(saved);
    context->EndDraw();
    if (result && painted) *painted = clip;
    return result;
}

// Succeeds when the container or at least one child painted. Without a context the container's own
// drawing is skipped, but the children are still asked, since each fetches its own canvas.
bool CContainerBase::Paint(int x, int y, int width, int height, CRect* painted) {
    if (!IsVisible(false)) return false;
    int bx, by, bw, bh;
    GetBounds(&bx, &by, &bw, &bh);
    if (!ClipArea(bw, bh, &x, &y, &width, &height)) return false;
    int dx = 0, dy = 0;
    CDrawContext* context = GetCanvas(&dx, &dy);
    bool result = false;
    bool hadClip = false;
    CRect saved;
    if (context && context->BeginDraw()) {
        const CRect box{dx, dy, dx + bw - 1, dy + bh - 1};
        const CRect clip{dx + x, dy + y, dx + x + width - 1, dy + y + height - 1};
        hadClip = NarrowClip(context, box, &saved);
        result = RepaintRect(context, box, clip, nullptr);
        // Drawing ends before the children start because each child opens its own; the saved clip
        // goes back only after the last of them.
        context->EndDraw();
        if (result && painted) *painted = clip;
    }
    if (GetChildCount() > 0) {
        const CRect area{x, y, x + width - 1, y + height - 1};
        int cx = 0, cy = 0, cw = 0, ch = 0;
        if (!GetClientRect(&cx, &cy, &cw, &ch)) cx = cy = 0;
        CRect current;
        if (context && context->GetClip(&current)) {
            CRect r = current;
            if (r.RectIntersect(CRect{dx + cx, dy + cy, dx + cx + cw - 1, dy + cy + ch - 1})) context->SetClip(r);
        }
        // Tells whether *painted already holds a rectangle; without it the first child would be
        // merged with unset values.
        bool paintedAny = result;
        for (int i = 0; i < GetChildCount(); ++i) {
            CControl* child = GetChild(i);
            if (!child || !child->IsVisible(false)) continue;
            int chx, chy, chw, chh;
            child->GetBounds(&chx, &chy, &chw, &chh);
            if (chw <= 0 || chh <= 0) continue;
            // Child bounds count from the client area's origin, while area is in container
            // coordinates. With cx = 2, chx = 10 and chw = 30, r spans 12 to 41; an area ending at
            // 19 leaves 12 to 19, and the child is asked for x = 0, width 8.
            CRect r{cx + chx, cy + chy, cx + chx + chw - 1, cy + chy + chh - 1};
            if (!r.RectIntersect(area)) continue;
            const int ox = cx + chx, oy = cy + chy;
            CRect childPainted;
            if (child->Paint(r.left - ox, r.top - oy, r.right - r.left + 1, r.bottom - r.top + 1,
                             painted ? &childPainted : nullptr)) {
                if (painted) {
                    if (!paintedAny) {
                        *painted = childPainted;
                    } else {
                        // Grows to the box around both rectangles, so it can include gaps that
                        // nobody painted.
                        painted->left = std::min(painted->left, childPainted.left);
                        painted->top = std::min(painted->top, childPainted.top);
                        painted->right = std::max(painted->right, childPainted.right);
                        painted->bottom = std::max(painted->bottom, childPainted.bottom);
                    }
                }
                paintedAny = true;
                result = true;
            }
        }
    }
    if (context && hadClip) context->SetClip(saved);
    return result;
}

}  // namespace gui
