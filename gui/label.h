// A label: one line of text with an alignment code of DrawTextInRect,
// drawn into its parent's drawing context (it has no window of its own).
#pragma once

#include "gui/draw_context.h"
#include "gui/window_base.h"

namespace gui {

class CLabel : public virtual CControl {
public:
    virtual common::CWideString& GetText() = 0;
    virtual void SetText(const common::CWideString& text) = 0;
    virtual CFont* GetFont() = 0;
    virtual u32 GetStyle() = 0;
    virtual void SetStyle(u32 alignment) = 0;
};

class CLabelBase : public virtual CLabel {
public:
    common::CWideString& GetText() override { return text_; }
    // Neither setter repaints.
    void SetText(const common::CWideString& text) override { text_ = text; }
    u32 GetStyle() override { return alignment_; }
    void SetStyle(u32 alignment) override { alignment_ = alignment; }

    // The label's painting into box: the font copied (null resets it), then
    // the text; a disabled label is embossed: highlight at (+1, +1) with
    // right and bottom kept, then grey text over the box. False for an
    // empty text.
    bool DrawLabel(CDrawContext* context, const CRect& box, const CFont* font, bool enabled,
                   const CColorSpec& highlight, const CColorSpec& grey);

protected:
    common::CWideString text_;
    u32 alignment_ = 0;
};

}  // namespace gui
