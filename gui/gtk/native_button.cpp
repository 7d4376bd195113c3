#include "gui/gtk/native_button.h"

#include "gui/group_box.h"

namespace gui::Windows {

CNativeButton::CNativeButton(const int rect[4], const common::CWideString& text, u32 style, u32 dockMode,
                             bool visible, u32 unit)
    : CButtonBase(style), CNativeControl(rect[0], rect[1], rect[2], rect[3], unit, static_cast<int>(dockMode)) {
    visible_ = visible ? 1 : 0;
    text_ = text;
}

CNativeButton::~CNativeButton() { destroying_ = 1; }

bool CNativeButton::OnMouse(int x, int y, int kind) {
    if (kind == kMouseLeftDown) {
        armed_ = 1;
    } else if (kind == kMouseLeftUp && armed_) {
        armed_ = 0;
        OnClick();
    } else if (kind == kMouseMove && hover_ <= 0) {
        hover_ = 1;
        if (flat_) Redraw();
    }
    return CNativeControl::OnMouse(x, y, kind);
}

int CNativeButton::WorkOutHover() {
    if (!widget_) return -1;
    GdkWindow* gw = gtk_widget_get_window(widget_);
    GdkDisplay* display = gw ? gdk_window_get_display(gw) : nullptr;
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return -1;
    int px = 0, py = 0;
    gdk_window_get_device_position(gw, pointer, &px, &py, nullptr);
    GtkAllocation a;
    gtk_widget_get_allocation(widget_, &a);
    if (!gtk_widget_get_has_window(widget_)) px -= a.x, py -= a.y;
    return px >= 0 && py >= 0 && px < a.width && py < a.height ? 1 : -1;
}

bool CNativeButton::RepaintRect(CDrawContext* dc, const CRect& box, const CRect&, i32* measure) {
    if (measure || repainting_ || destroying_ || !widget_ || !dc) return false;
    repainting_ = 1;
    const bool enabled = IsEnabled(true);
    const bool pushed = pressed_;
    int x = box.left, y = box.top, width = box.right - box.left + 1, height = box.bottom - box.top + 1;
    const CColorSpec face = Color(kColorFace);
    if (!flat_) {
        dc->GetBrush()->SetSolid(&face);
        dc->FillRect(x, y, x + width - 1, y + height - 1);
        DrawEdge(dc, CRect{x, y, x + width - 1, y + height - 1}, pushed ? 2 : 1, 15);
        x += 2, y += 2, width -= 4, height -= 4;
    } else {
        const int h = hover_ != 0 ? hover_ : WorkOutHover();
        if ((h > 0 && enabled) || pushed) {
            const CColorSpec c1 = Color(pushed ? kColorShadow : kColorHighlight);
            const CColorSpec c2 = Color(pushed ? kColorHighlight : kColorShadow);
            const int r = x + width - 1, b = y + height - 1;
            dc->GetPen()->Set(&c1, 1, 1, 1);
            dc->MoveTo(x, b);
            dc->LineTo(x, y);
            dc->LineTo(r, y);
            dc->GetPen()->Set(&c2, 1, 1, 1);
            dc->LineTo(r, b);
            dc->LineTo(x, b);
            x += 1, y += 1, width -= 2, height -= 2;
        }
        dc->GetBrush()->SetSolid(&face);
        dc->FillRect(x, y, x + width - 1, y + height - 1);
        if (pushed && enabled && h < 0) {
            // The checkerboard: highlight where (column + row) is even.
            const CColorSpec hi = Color(kColorHighlight);
            dc->GetBrush()->SetSolid(&hi);
            for (int j = y; j < y + height; ++j)
                for (int i = x + ((x + j) & 1); i < x + width; i += 2) dc->FillRect(i, j, i, j);
        }
    }
    const int pw = picture_ && picture_->GetWidth() && picture_->GetHeight() ? picture_->GetWidth() : 0;
    const int ph = pw ? picture_->GetHeight() : 0;
    if (pw || !text_.IsEmpty()) {
        CFont* f = dc->GetFont();
        if (f) f->CopyFrom(font_.IsDefault() ? GetInheritedFont() : &font_);
        i32 tw = 0, th = 0;
        if (text_.IsEmpty() || !dc->GetTextExtent(text_, &tw, &th)) tw = th = 0;
        const int len = text_.GetLength();
        const CButtonContent c = LayOutButtonContent(x, y, width, height, pw, ph, tw, th, len, pushed);
        if (pw) {
            const i32 d[4] = {c.pictureLeft, c.pictureTop, c.pictureLeft + pw - 1, c.pictureTop + ph - 1};
            // Opaque where the pixel differs from the one at (0, 0).
            u32 key = common::CBitmap::kOpaqueBlack;
            picture_->GetPixelARGB(0, 0, &key);
            std::unique_ptr<common::CBitmap1> mask = picture_->CreateMask(&key);
            dc->DrawBitmap(picture_, nullptr, d, mask.get());
        }
        if (tw) {
            if (enabled) {
                dc->DrawTextInRect(text_, c.caption.left, c.caption.top, c.caption.right, c.caption.bottom, 3);
            } else if (f) {
                const CColorSpec hi = Color(kColorHighlight), grey = Color(0xFF6D6D6D);
                f->SetColorSpec(&hi);
                dc->DrawTextInRect(text_, c.caption.left + 1, c.caption.top + 1, c.caption.right + 1,
                                   c.caption.bottom + 1, 3);
                f->SetColorSpec(&grey);
                dc->DrawTextInRect(text_, c.caption.left, c.caption.top, c.caption.right, c.caption.bottom, 3);
            }
        }
    }
    repainting_ = 0;
    return true;
}

}  // namespace gui::Windows
