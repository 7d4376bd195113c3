/*
 * A text label without a widget of its own: creating it only sets a mark, and its text is drawn
 * into the context it is handed.
 */
#include "gui/gtk/native_label.h"

namespace gui::Windows {

CNativeLabel::CNativeLabel(int x, int y, int width, int height, const common::CWideString& text, u32 dockMode,
                           bool visible)
    : CNativeControl(x, y, width, height, kPixels, static_cast<int>(dockMode)) {
    windowless_ = 1;
    visible_ = visible ? 1 : 0;
    text_ = text;
}

CNativeLabel::~CNativeLabel() { destroying_ = 1; }

bool CNativeLabel::Create() {
    if (IsCreated()) return true;
    // Fails while the parent is not ready, and can be tried again later.
    if (!ParentReady()) return false;
    created_ = 1;
    return true;
}

CFont* CNativeLabel::GetEffectiveFont() { return font_.IsDefault() ? GetInheritedFont() : &font_; }

bool CNativeLabel::RepaintRect(CDrawContext* context, const CRect& box, const CRect&, i32* measure) {
    // False means nothing was drawn, as for empty text, a measuring call or a nested repaint.
    if (measure || painting_ || destroying_ || text_.IsEmpty()) return false;
    painting_ = 1;
    const bool drawn = DrawLabel(context, box, GetEffectiveFont(), IsEnabled(true), GetFrameColor(2), GetFrameColor(1));
    painting_ = 0;
    return drawn;
}

}  // namespace gui::Windows
