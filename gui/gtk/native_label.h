// The label on GTK: windowless, painted by its parent's draw.
#pragma once

#include "gui/gtk/native.h"
#include "gui/label.h"

namespace gui::Windows {

class CNativeLabel : public CLabelBase, public CNativeControl {
public:
    CNativeLabel(int x, int y, int width, int height, const common::CWideString& text, u32 dockMode, bool visible);
    ~CNativeLabel() override;

    // Marks the label created: it makes no widget.
    bool Create() override;
    CFont* GetFont() override { return &font_; }
    // The own font unless it is the default, else the inherited one (may be null).
    CFont* GetEffectiveFont();
    bool RepaintRect(CDrawContext* context, const CRect& box, const CRect& clip, i32* measure) override;
    CDrawContext* GetCanvas(int* dx, int* dy) override { return CWindowBase::GetCanvas(dx, dy); }

private:
    u8 destroying_ = 0;
    u8 painting_ = 0;
    CFontBase font_{nullptr};
};

}  // namespace gui::Windows
