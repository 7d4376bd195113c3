// The push button on GTK: a drawing area painted in the classic bevelled
// look or the flat look (checkerboard face while latched down and the
// mouse is elsewhere).
#pragma once

#include "gui/button.h"
#include "gui/gtk/native.h"

namespace gui::Windows {

class CNativeButton : public CButtonBase, public CNativeControl {
public:
    CNativeButton(const int rect[4], const common::CWideString& text, u32 style, u32 dockMode, bool visible,
                  u32 unit);
    ~CNativeButton() override;

    CFont* GetFont() override { return &font_; }
    void Redraw() override { CNativeControl::Redraw(0, 0, -1, -1); }
    bool RepaintRect(CDrawContext* context, const CRect& box, const CRect& clip, i32* measure) override;
    bool WantsDoubleClicks() override { return false; }
    // A left press arms the button; the release (anywhere) clicks it.
    bool OnMouse(int x, int y, int kind) override;
    // 1 inside, -1 outside, 0 not known yet.
    void SetHover(int hover) { hover_ = hover; }

private:
    int WorkOutHover();

    u8 destroying_ = 0;
    u8 repainting_ = 0;
    u8 armed_ = 0;
    i32 hover_ = 0;
    CFontBase font_{nullptr};
};

}  // namespace gui::Windows
