/*
 * Draws a label's text through the caller's context, once when enabled and twice when disabled,
 * and leaves the context's font changed afterwards.
 */
#include "gui/label.h"

namespace gui {

bool CLabelBase::DrawLabel(CDrawContext* context, const CRect& box, const CFont* font, bool enabled,
                           const CColorSpec& highlight, const CColorSpec& grey) {
    if (!context || text_.IsEmpty()) return false;
    CFont* target = context->GetFont();
    if (target) {
        if (font) target->CopyFrom(font);
        else target->Reset();
    }
    if (enabled) {
        context->DrawTextInRect(text_, box.left, box.top, box.right, box.bottom, static_cast<int>(alignment_));
        return true;
    }
    if (target) target->SetColorSpec(&highlight);
    // The shifted copy goes first so that the grey text lies over it; a box at (10, 10) starts it
    // at (11, 11).
    context->DrawTextInRect(text_, box.left + 1, box.top + 1, box.right, box.bottom, static_cast<int>(alignment_));
    if (target) target->SetColorSpec(&grey);
    context->DrawTextInRect(text_, box.left, box.top, box.right, box.bottom, static_cast<int>(alignment_));
    return true;
}

}  // namespace gui
