/*
 * A container panel that paints a face colour and an edge on chosen sides. The edge also narrows
 * the client area, so changing its style or sides lays out the children again before the redraw.
 */
#include "gui/gtk/native_group_box.h"

namespace gui::Windows {

// CNativeControl is a virtual base, so this class must initialise it itself; both initialisers
// need the same bounds and dock mode.
CNativeGroupBox::CNativeGroupBox(const int rect[4], u32 dockMode, u32 edgeStyle, bool visible, u32 unit)
    : CNativeControl(rect[0], rect[1], rect[2], rect[3], unit, static_cast<int>(dockMode)),
      CNativeContainerControl(rect[0], rect[1], rect[2], rect[3], unit, static_cast<int>(dockMode)) {
    edgeStyle_ = edgeStyle;
    visible_ = visible ? 1 : 0;
}

CNativeGroupBox::CNativeGroupBox(int x, int y, int width, int height, u32 dockMode, u32 edgeStyle, bool visible)
    : CNativeControl(x, y, width, height, kPixels, static_cast<int>(dockMode)),
      CNativeContainerControl(x, y, width, height, kPixels, static_cast<int>(dockMode)) {
    edgeStyle_ = edgeStyle;
    visible_ = visible ? 1 : 0;
}

// From here on RepaintRect declines to paint.
CNativeGroupBox::~CNativeGroupBox() { destroying_ = 1; }

void CNativeGroupBox::SetEdgeStyle(u32 style) {
    if (style == edgeStyle_) return;
    edgeStyle_ = style;
    Layout();
    Redraw(0, 0, -1, -1);
}

void CNativeGroupBox::SetEdges(bool left, bool top, bool right, bool bottom) {
    // Equal sides return early and save a layout and a redraw.
    if (left == left_ && top == top_ && right == right_ && bottom == bottom_) return;
    CGroupBoxBase::SetEdges(left, top, right, bottom);
    Layout();
    Redraw(0, 0, -1, -1);
}

bool CNativeGroupBox::GetClientRect(int* x, int* y, int* width, int* height) {
    // When the base has no rectangle, nothing is narrowed.
    if (!CNativeContainerControl::GetClientRect(x, y, width, height)) return false;
    NarrowClient(x, y, width, height);
    return true;
}

bool CNativeGroupBox::RepaintRect(CDrawContext* context, const CRect& box, const CRect&, i32* measure) {
    // Measuring is declined, and painting_ stops a repaint from nesting inside itself.
    if (measure || painting_ || destroying_ || !context) return false;
    painting_ = 1;
    const CColorSpec face = Color(kColorFace);
    context->GetBrush()->SetSolid(&face);
    // The face goes first; filled later, it would cover the edge.
    context->FillRect(box.left, box.top, box.right, box.bottom);
    DrawEdge(context, box, edgeStyle_, GetSides());
    painting_ = 0;
    return true;
}

}  // namespace gui::Windows
