// A push button: caption, optional picture, flat or classic look, a
// latched-down state and a click record (handler, or a dialog result for
// the dialog styles 1-3).
#pragma once

#include "foundation/bitmap.h"
#include "foundation/strings.h"
#include "gui/draw_context.h"
#include "gui/window_base.h"

namespace gui {

class CButton;
using ButtonClickHandler = bool (*)(CButton* button);

struct CButtonClick {
    u32 result = 0;  // the dialog result of style 3
    ButtonClickHandler handler = nullptr;
};

class CButton : public virtual CControl {
public:
    virtual common::CWideString GetText() = 0;
    virtual void SetText(const common::CWideString& text) = 0;
    virtual void SetBitmap(common::CBitmap* picture) = 0;
    virtual void SetFocusable(bool focusable) = 0;
    virtual void SetFlat(bool flat) = 0;
    virtual void SetPressed(bool pressed) = 0;
    virtual u32 GetStyle() = 0;
    virtual void SetStyle(u32 style) = 0;
    virtual CFont* GetFont() = 0;
    virtual CButtonClick& GetClickHandler() = 0;
};

class CButtonBase : public virtual CButton {
public:
    explicit CButtonBase(u32 style = 0) : style_(style) {}
    ~CButtonBase() override { delete picture_; }

    common::CWideString GetText() override { return text_; }
    void SetText(const common::CWideString& text) override { text_ = text; }
    // Takes the picture over; the previous one is deleted (the same one kept).
    void SetBitmap(common::CBitmap* picture) override;
    void SetFocusable(bool focusable) override { focusable_ = focusable; }
    void SetFlat(bool flat) override;
    void SetPressed(bool pressed) override;
    u32 GetStyle() override { return style_; }
    void SetStyle(u32 style) override { style_ = style; }
    CButtonClick& GetClickHandler() override { return click_; }
    using CButton::Redraw;
    virtual void Redraw() = 0;

    // The handler when set; else styles 1 and 2 end the enclosing dialog
    // with 1 and 2, style 3 with the record's result; others do nothing.
    void OnClick();

    bool IsFlat() const { return flat_; }
    bool IsPressed() const { return pressed_; }
    bool IsFocusable() const { return focusable_; }
    common::CBitmap* GetBitmap() const { return picture_; }

protected:
    common::CWideString text_;
    common::CBitmap* picture_ = nullptr;
    bool focusable_ = true;
    u32 style_;
    bool flat_ = false;
    bool pressed_ = false;
    CButtonClick click_;
};

// Where a button's content goes inside (x, y, width, height): the picture
// (pw x ph, 0 x 0 for none) then, one average character width on, the
// caption (tw x th of len characters) ending at the content's last column,
// all centred and one pixel right and down while pushed.
struct CButtonContent {
    i32 pictureLeft, pictureTop;
    CRect caption;  // inclusive
};
CButtonContent LayOutButtonContent(int x, int y, int width, int height, int pw, int ph, int tw, int th, int len,
                                   bool pushed);

}  // namespace gui
