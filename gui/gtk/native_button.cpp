/*
 * Turns mouse and space-key input into clicks and paints the button in its raised, pushed, flat,
 * default and disabled looks. Input handlers change a few state flags and ask for a redraw;
 * RepaintRect reads those flags and draws from the outside in. armed_ marks a press whose release
 * will click, selected_ the pushed look, heldByMouse_ a press by mouse, and hover_ where the
 * pointer was last known to be. SetFocusable can come before Create, which applies the stored flag
 * to the new widget.
 */
#include "gui/gtk/native_button.h"

#include "foundation/host_keys.h"
#include "gui/group_box.h"
#include "gui/handle_table.h"

namespace gui::Windows {

namespace {

int SpaceKey() { return common::MapHostKey(common::vk::VK_SPACE); }

// The signal carries the handle, not the button's address, so a notification is dropped when the
// lookup yields no button.
void FocusChanged(GObject*, GParamSpec*, gpointer data) {
    auto handle = static_cast<WindowHandle>(reinterpret_cast<uintptr_t>(data));
    if (auto* b = dynamic_cast<CNativeButton*>(LookupWindow(handle))) b->HandleFocusChange();
}

}  // namespace

CNativeButton::CNativeButton(const int rect[4], const common::CWideString& text, u32 style, u32 dockMode,
                             bool visible, u32 unit)
    : CButtonBase(style), CNativeControl(rect[0], rect[1], rect[2], rect[3], unit, static_cast<int>(dockMode)) {
    visible_ = visible ? 1 : 0;
    text_ = text;
}

CNativeButton::~CNativeButton() { destroying_ = 1; }

bool CNativeButton::Create() {
    if (IsCreated()) return true;
    if (!ParentReady()) return false;
    auto* parent = dynamic_cast<CNativeWindow*>(GetParent());
    if (!parent->GetInstance()) return false;
    // The signal is connected once, when the widget is made, and after AttachWidget because it
    // passes handle_.
    if (!widget_) {
        AttachWidget(gtk_drawing_area_new());
        gtk_widget_add_events(widget_, GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK);
        g_signal_connect(widget_, "notify::is-focus", G_CALLBACK(FocusChanged),
                         reinterpret_cast<gpointer>(static_cast<uintptr_t>(handle_)));
    }
    gtk_widget_set_can_focus(widget_, focusable_);
    return CNativeControl::Create();
}

void CNativeButton::SetBitmap(common::CBitmap* picture) {
    if (picture == picture_) return;
    CButtonBase::SetBitmap(picture);
    mask_.reset();
    if (!picture_ || picture_->GetWidth() == 0 || picture_->GetHeight() == 0) return;
    // The picture's top left pixel gives the key colour for the mask. Passing the same bitmap
    // again returns early above, so pixels changed in place do not renew the mask.
    u32 key = common::CBitmap::kOpaqueBlack;
    picture_->GetPixelARGB(0, 0, &key);
    mask_ = picture_->CreateMask(&key);
}

void CNativeButton::SetFocusable(bool focusable) {
    CButtonBase::SetFocusable(focusable);
    if (widget_) gtk_widget_set_can_focus(widget_, focusable);
}

void CNativeButton::SetStyle(u32 style) {
    if (style == style_) return;
    CButtonBase::SetStyle(style);
    Redraw();
}

void CNativeButton::Select(bool selected) {
    if (selected == (selected_ != 0)) return;
    selected_ = selected ? 1 : 0;
    Redraw();
}

void CNativeButton::HandleFocusChange() {
    // A space press ends with the focus.
    if (!HasFocus() && selected_ && !heldByMouse_) selected_ = 0;
    Redraw();
}

bool CNativeButton::OnMouse(int x, int y, int kind) {
    if (kind == kMouseLeftDown) {
        armed_ = 1;
        heldByMouse_ = 1;
        Select(true);
        // A focusable button takes the focus with the press; another keeps
        // it where it was.
        if (focusable_ && widget_ && IsEnabled(true)) gtk_widget_grab_focus(widget_);
    } else if (kind == kMouseLeftUp) {
        heldByMouse_ = 0;
        Select(false);
        if (armed_) {
            armed_ = 0;
            OnClick();
        }
    } else if (kind == kMouseMove) {
        // The pushed look follows the pointer while held: in a button 80 wide, x 79 is inside and
        // 80 is not.
        if (heldByMouse_) Select(x >= 0 && y >= 0 && x < width_ && y < height_);
        if (hover_ <= 0) {
            hover_ = 1;
            if (flat_) Redraw();
        }
    }
    return CNativeControl::OnMouse(x, y, kind);
}

bool CNativeButton::OnKey(int key, bool down) {
    if (key == SpaceKey() && HasFocus()) {
        // Repeated presses change nothing further, so a held space clicks once, on its release.
        if (down) {
            armed_ = 1;
            Select(true);
        } else {
            Select(false);
            if (armed_) {
                OnClick();
                armed_ = 0;
            }
        }
    }
    return CNativeControl::OnKey(key, down);
}

void CNativeButton::HandleLeave() {
    hover_ = -1;
    if (flat_) Redraw();
}

bool CNativeButton::HasFocus() const { return widget_ && gtk_widget_is_focus(widget_); }

bool CNativeButton::IsDefault() {
    if (style_ != 1) return false;
    CFrame* frame = GetFrame();
    return frame && frame->IsDialog();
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
    // A widget without its own window shares its parent's, so the position is made relative: a
    // pointer at 130 with the allocation at 100 gives 30.
    if (!gtk_widget_get_has_window(widget_)) px -= a.x, py -= a.y;
    return px >= 0 && py >= 0 && px < a.width && py < a.height ? 1 : -1;
}

bool CNativeButton::RepaintRect(CDrawContext* dc, const CRect& box, const CRect&, i32* measure) {
    if (measure || repainting_ || destroying_ || !widget_ || !dc) return false;
    // Stops a nested paint of the same button. The flag is cleared only at the end, so an early
    // return added in between would block later paints.
    repainting_ = 1;
    const bool enabled = IsEnabled(true);
    const bool pushed = pressed_ || selected_;
    // The box is inclusive: left 0 and right 79 give width 80. Borders drawn below shrink this
    // area, so a default, non-flat button of 80 by 24 at 0, 0 leaves 74 by 18 at 3, 3.
    int x = box.left, y = box.top, width = box.right - box.left + 1, height = box.bottom - box.top + 1;
    const CColorSpec face = Color(kColorFace);
    if (IsDefault()) {
        const CColorSpec dark = Color(kColorDarkShadow);
        dc->GetPen()->Set(&dark, 1, 1, 1);
        dc->FrameRect(x, y, x + width - 1, y + height - 1);
        x += 1, y += 1, width -= 2, height -= 2;
    }
    if (!flat_) {
        dc->GetBrush()->SetSolid(&face);
        dc->FillRect(x, y, x + width - 1, y + height - 1);
        DrawEdge(dc, CRect{x, y, x + width - 1, y + height - 1}, pushed ? 2 : 1, 15);
        x += 2, y += 2, width -= 4, height -= 4;
    } else {
        // 0 means unknown, so the pointer is looked up for this paint; the result is not stored.
        const int h = hover_ != 0 ? hover_ : WorkOutHover();
        if ((h > 0 && enabled) || pushed) {
            const CColorSpec c1 = Color(pushed ? kColorShadow : kColorHighlight);
            const CColorSpec c2 = Color(pushed ? kColorHighlight : kColorShadow);
            const int r = x + width - 1, b = y + height - 1;
            dc->GetPen()->Set(&c1, 1, 1, 1);
            // One path from the bottom left corner: up and right in the first colour, then down
            // and back left in the second, each line starting where the last ended.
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
        if (pressed_ && enabled && h < 0) {
            // The checkerboard: highlight where (column + row) is even.
            const CColorSpec hi = Color(kColorHighlight);
            dc->GetBrush()->SetSolid(&hi);
            // With x 3 and row 4 the sum is odd, so the row starts at column 4, and steps of two
            // keep the sum even.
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
        // A failed measurement zeroes both sizes, and tw 0 later skips the caption.
        if (text_.IsEmpty() || !dc->GetTextExtent(text_, &tw, &th)) tw = th = 0;
        const int len = text_.GetLength();
        const CButtonContent c = LayOutButtonContent(x, y, width, height, pw, ph, tw, th, len, pushed);
        if (pw) {
            const int mw = mask_ ? mask_->GetWidth() : pw, mh = mask_ ? mask_->GetHeight() : ph;
            const i32 d[4] = {c.pictureLeft, c.pictureTop, c.pictureLeft + mw - 1, c.pictureTop + mh - 1};
            if (enabled) {
                dc->DrawBitmap(picture_, nullptr, d, mask_.get());
            } else if (mask_) {
                // Embossed: the silhouette in highlight one pixel right and
                // down, then in grey text on top.
                const u32 hi = kColorHighlight, grey = 0xFF6D6D6D;
                const i32 shifted[4] = {d[0] + 1, d[1] + 1, d[2] + 1, d[3] + 1};
                // The mask is both image and stencil here. Its palette entry stays changed after
                // the paint, so it must be set before each draw.
                mask_->SetPaletteEntry(1, &hi);
                dc->DrawBitmap(mask_.get(), nullptr, shifted, mask_.get());
                mask_->SetPaletteEntry(1, &grey);
                dc->DrawBitmap(mask_.get(), nullptr, d, mask_.get());
            }
        }
        if (tw) {
            if (enabled) {
                dc->DrawTextInRect(text_, c.caption.left, c.caption.top, c.caption.right, c.caption.bottom, 3);
            } else if (f) {
                // The caption's colour is set through the font, so the highlight copy is drawn
                // first and the grey one then covers it.
                const CColorSpec hi = Color(kColorHighlight), grey = Color(0xFF6D6D6D);
                f->SetColorSpec(&hi);
                dc->DrawTextInRect(text_, c.caption.left + 1, c.caption.top + 1, c.caption.right + 1,
                                   c.caption.bottom + 1, 3);
                f->SetColorSpec(&grey);
                dc->DrawTextInRect(text_, c.caption.left, c.caption.top, c.caption.right, c.caption.bottom, 3);
            }
        }
    }
    if (enabled && HasFocus()) {
        // The frame's right and bottom are exclusive, so it lies one pixel inside the remaining
        // area on each side; other kinds of context get no frame.
        if (auto* native = dynamic_cast<CNativeDrawContext*>(dc))
            native->DrawFocusRect(x + 1, y + 1, x + width - 1, y + height - 1);
    }
    repainting_ = 0;
    return true;
}

}  // namespace gui::Windows
