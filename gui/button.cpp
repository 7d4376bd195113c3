/*
 * Holds a button's look and decides what a click does. SetFlat and SetPressed redraw only on a
 * real change, while SetBitmap swaps the picture without redrawing.
 */
#include "gui/button.h"

#include "gui/dialog.h"

namespace gui {

void CButtonBase::SetBitmap(common::CBitmap* picture) {
    // Without this check the delete below would free the picture being kept.
    if (picture == picture_) return;
    delete picture_;
    picture_ = picture;
}

void CButtonBase::SetFlat(bool flat) {
    if (flat == flat_) return;
    flat_ = flat;
    Redraw();
}

void CButtonBase::SetPressed(bool pressed) {
    if (pressed == pressed_) return;
    pressed_ = pressed;
    Redraw();
}

void CButtonBase::OnClick() {
    // The handler's return value is ignored, and the dialog styles are not tried after it.
    if (click_.handler) {
        click_.handler(this);
        return;
    }
    if (style_ == 0 || style_ > 3) return;
    CFrame* frame = GetFrame();
    if (!frame || !frame->IsDialog()) return;
    auto* dialog = dynamic_cast<CDialog*>(frame);
    if (!dialog) return;
    dialog->EndDialog(style_ == 3 ? static_cast<int>(click_.result) : static_cast<int>(style_));
}

// In a 100 wide button at x 0, a 16 wide picture and a 5 character caption 40 wide give avg 8 and
// total 64, so the picture starts at 18 and the caption ends at 81.
CButtonContent LayOutButtonContent(int x, int y, int width, int height, int pw, int ph, int tw, int th, int len,
                                   bool pushed) {
    if (pw == 0 || ph == 0) pw = ph = 0;
    const int avg = len > 0 ? tw / len : 0;
    const int total = tw == 0 ? pw : tw + pw + (pw != 0 ? avg : 0);
    int cx = x + width / 2, cy = y + height / 2;
    if (pushed) ++cx, ++cy;
    const int left = cx - total / 2;
    const int last = left + total - 1;
    CButtonContent c;
    c.pictureLeft = left;
    c.pictureTop = cy - ph / 2;
    c.caption = CRect{last - tw, cy - th / 2, last, cy - th / 2 + th - 1};
    return c;
}

}  // namespace gui
