// The push button on GTK: a drawing area painted in the classic bevelled
// look or the flat look (checkerboard face while latched down and the
// mouse is elsewhere). A left press or, while it holds the focus, the space
// key arms it; the release clicks. A non-focusable button never takes the
// focus.
#pragma once

#include <memory>

#include "gui/button.h"
#include "gui/gtk/native.h"

namespace gui::Windows {

class CNativeButton : public CButtonBase, public CNativeControl {
public:
    CNativeButton(const int rect[4], const common::CWideString& text, u32 style, u32 dockMode, bool visible,
                  u32 unit);
    ~CNativeButton() override;

    bool Create() override;
    CFont* GetFont() override { return &font_; }
    using CNativeControl::Redraw;
    void Redraw() override { CNativeControl::Redraw(0, 0, -1, -1); }
    // Also rebuilds the mask: opaque where a pixel differs from pixel (0, 0).
    void SetBitmap(common::CBitmap* picture) override;
    void SetFocusable(bool focusable) override;
    void SetStyle(u32 style) override;
    bool RepaintRect(CDrawContext* context, const CRect& box, const CRect& clip, i32* measure) override;
    bool WantsDoubleClicks() override { return false; }
    // A left press arms the button; the release (anywhere) clicks it.
    bool OnMouse(int x, int y, int kind) override;
    // Space pressed and released while the button has the focus clicks it.
    bool OnKey(int key, bool down) override;
    void HandleLeave() override;
    // 1 inside, -1 outside, 0 not known yet.
    void SetHover(int hover) { hover_ = hover; }
    int GetHover() const { return hover_; }
    // The dialog's default button (a style-1 button in a dialog: Enter
    // ends the dialog as it does) wears a dark frame.
    bool IsDefault();
    bool HasFocus() const;
    const common::CBitmap1* GetMask() const { return mask_.get(); }
    bool IsSelected() const { return selected_ != 0; }
    void HandleFocusChange();

private:
    int WorkOutHover();
    void Select(bool selected);

    u8 destroying_ = 0;
    u8 repainting_ = 0;
    u8 armed_ = 0;
    // Drawn pushed while held: by the left button with the pointer over
    // the button, or by the space key.
    u8 selected_ = 0;
    u8 heldByMouse_ = 0;
    i32 hover_ = 0;
    std::unique_ptr<common::CBitmap1> mask_;
    CFontBase font_{nullptr};
};

}  // namespace gui::Windows
