/*
 * Shows the selected picture of a state icon over a fixed face colour. RepaintRect draws but does
 * not measure, and the painting flag set around DrawSelected turns away a repaint that arrives
 * from inside it.
 */
#include "gui/gtk/native_state_icon.h"

namespace gui::Windows {

CNativeStateIcon::CNativeStateIcon(const int rect[4], common::CBitmap* first, u32 dockMode, bool visible, u32 unit)
    : CNativeControl(rect[0], rect[1], rect[2], rect[3], unit, static_cast<int>(dockMode)) {
    visible_ = visible ? 1 : 0;
    if (first) AddImage(first);
}

CNativeStateIcon::~CNativeStateIcon() {
    nativeDestroying_ = 1;
    iconDestroying_ = 1;
}

bool CNativeStateIcon::RepaintRect(CDrawContext* context, const CRect& box, const CRect&, i32* measure) {
    if (measure || painting_ || nativeDestroying_) return false;
    painting_ = 1;
    const bool drawn = DrawSelected(context, box, Color(0xFFF0F0F0));  // the face colour
    painting_ = 0;
    return drawn;
}

}  // namespace gui::Windows
