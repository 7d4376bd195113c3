// A group box: a container control with a two-pixel 3D edge on any of its
// four sides (style 0 none, 1 raised, 2 sunken, 3 etched, 4 bump; other
// styles draw nothing but still narrow the client area).
#pragma once

#include "gui/draw_context.h"
#include "gui/window_base.h"

namespace gui {

// Side flags of an edge.
inline constexpr u32 kEdgeLeft = 1, kEdgeTop = 2, kEdgeRight = 4, kEdgeBottom = 8;

// The fixed system colours of the bevels (0xFFRRGGBB).
inline constexpr u32 kColorFace = 0xFFF0F0F0, kColorHighlight = 0xFFFFFFFF, kColorLight = 0xFFE3E3E3,
                     kColorShadow = 0xFFA0A0A0, kColorDarkShadow = 0xFF696969;

// Draws the edge of style 1-4 on the given sides of the inclusive rectangle:
// an outer ring on the rectangle's border and an inner ring one pixel in,
// each top and left in its first colour, bottom and right in its second.
// False for another style.
bool DrawEdge(CDrawContext* context, const CRect& rect, u32 style, u32 sides);

class CGroupBox : public virtual CControl, public virtual CContainer {
public:
    virtual u32 GetEdgeStyle() = 0;
    virtual void SetEdgeStyle(u32 style) = 0;
    virtual void SetEdges(bool left, bool top, bool right, bool bottom) = 0;
};

class CGroupBoxBase : public virtual CGroupBox {
public:
    u32 GetEdgeStyle() override { return edgeStyle_; }
    void SetEdgeStyle(u32 style) override { edgeStyle_ = style; }
    void SetEdges(bool left, bool top, bool right, bool bottom) override {
        left_ = left, top_ = top, right_ = right, bottom_ = bottom;
    }
    u32 GetSides() const {
        return (left_ ? kEdgeLeft : 0u) | (top_ ? kEdgeTop : 0u) | (right_ ? kEdgeRight : 0u) |
               (bottom_ ? kEdgeBottom : 0u);
    }
    // The client rectangle of the container narrowed by two pixels per
    // edged side; a negative width or height becomes 0 at the original x or y.
    void NarrowClient(int* x, int* y, int* width, int* height) const;

protected:
    u32 edgeStyle_ = 0;
    bool left_ = true, top_ = true, right_ = true, bottom_ = true;
};

}  // namespace gui
