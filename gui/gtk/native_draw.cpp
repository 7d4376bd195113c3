// The drawing context on cairo and pango: lines on pixel centres, right and
// bottom edges inclusive, text unwrapped, bitmaps through image surfaces.
#include <algorithm>
#include <vector>

#include "gui/gtk/native.h"
#include "gui/handle_table.h"
#include "gui/units.h"

namespace gui::Windows {

namespace {

// The alpha byte is ignored: 0xFF804020 sets red 128/255, green 64/255 and blue 32/255.
void SetRgb(cairo_t* cr, u32 argb) {
    cairo_set_source_rgb(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0);
}

const char* FaceName(int face) {
    switch (face) {
    case 1: case 4: return "Liberation Sans";
    case 2: return "Liberation Mono";
    case 3: return "Liberation Serif";
    default: return "DejaVu Sans";
    }
}

}  // namespace

CNativeDrawContext::~CNativeDrawContext() = default;

// Nothing to push to cairo: MakeLayout reads the font's settings afresh for each layout.
void CNativeDrawContext::ApplyFont(u32) {}

namespace {
// Difference stores the absolute gap between source and destination in each channel. White
// therefore inverts what is there and a second pass restores it, while black changes nothing.
cairo_operator_t OperatorOfMode(int mode) { return mode == 2 ? CAIRO_OPERATOR_DIFFERENCE : CAIRO_OPERATOR_OVER; }
}  // namespace

void CNativeDrawContext::ApplyPen(u32 mask) {
    // Outside drawing the change can wait, since BeginDraw reads the pen's mode again.
    if ((mask & kPenMode) && drawing_ && pen_) penOperator_ = OperatorOfMode(pen_->GetMode());
}

void CNativeDrawContext::StrokeWithPen() {
    cairo_set_operator(cr_, penOperator_);
    cairo_stroke(cr_);
    // The operator goes back to OVER, so that text and bitmaps drawn next do not inherit the pen's
    // mode.
    cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
}

CFont* CNativeDrawContext::GetFont() {
    // Font, pen and brush are each made on first request and then owned by the context, so these
    // getters do not return null.
    if (!font_) font_ = std::make_unique<CFontBase>(this);
    return font_.get();
}

CPen* CNativeDrawContext::GetPen() {
    if (!pen_) pen_ = std::make_unique<CPenBase>(this);
    return pen_.get();
}

CBrush* CNativeDrawContext::GetBrush() {
    if (!brush_) brush_ = std::make_unique<CBrushBase>(this);
    return brush_.get();
}

bool CNativeDrawContext::BeginDraw() {
    if (!window_ || !cr_ || !IsWindow(window_)) return false;
    // This save is undone by the restore in EndDraw, so each successful BeginDraw needs one
    // EndDraw, and the settings made below last only until then.
    cairo_save(cr_);
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
    cairo_set_line_width(cr_, 1.0);
    penOperator_ = OperatorOfMode(pen_ ? pen_->GetMode() : 0);
    drawing_ = 1;
    return true;
}

void CNativeDrawContext::EndDraw() {
    if (!drawing_) return;
    cairo_restore(cr_);
    drawing_ = 0;
}

void CNativeDrawContext::SetSourceColor(const CColorSpec& color, u32 fallback) {
    // Only kind 0 uses the colour stored in the spec; other kinds take the caller's fallback.
    SetRgb(cr_, color.kind == 0 ? color.color : fallback);
}

bool CNativeDrawContext::MoveTo(int x, int y) {
    if (!drawing_) return false;
    penX_ = x, penY_ = y;
    return true;
}

bool CNativeDrawContext::LineTo(int x, int y) {
    if (!drawing_) return false;
    CColorSpec c;
    if (!GetPen()->GetColorSpec(&c)) c = Color(0xFF000000);
    SetSourceColor(c, 0xFF000000);
    cairo_set_line_width(cr_, std::max(1, GetPen()->GetWidth()));
    // The end point is not drawn, as a line to it.
    cairo_move_to(cr_, penX_ + 0.5, penY_ + 0.5);
    // The half pixel puts the path on pixel centres: from (2, 3) to (6, 3) it runs at height 3.5,
    // so a stroke one wide fills exactly row 3.
    cairo_line_to(cr_, x + 0.5, y + 0.5);
    StrokeWithPen();
    // The end becomes the next start, so successive calls draw a connected line.
    penX_ = x, penY_ = y;
    return true;
}

// The caller owns the returned layout and must unref it.
PangoLayout* CNativeDrawContext::MakeLayout(const common::CWideString& text) {
    PangoLayout* layout = pango_cairo_create_layout(cr_);
    pango_layout_set_text(layout, text.ToUtf8().c_str(), -1);
    PangoFontDescription* d = pango_font_description_new();
    CFont* f = GetFont();
    pango_font_description_set_family(d, FaceName(f->GetFace()));
    // A size of zero or less means 9 points. At 96 dpi that is 9 * 96 / 72 = 12 pixels, which
    // PANGO_SCALE turns into Pango's units.
    const int points = f->GetSize() > 0 ? f->GetSize() : 9;
    // Points at the raw resolution, in pixels.
    pango_font_description_set_absolute_size(d, points * ShellDpiY() / 72.0 * PANGO_SCALE);
    u32 style = 0;
    // Bit 1 is bold and bit 2 italic, so 3 gives both; when no style can be read the description
    // keeps its normal look.
    if (f->GetStyle(&style)) {
        pango_font_description_set_weight(d, (style & 1) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        pango_font_description_set_style(d, (style & 2) ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    }
    pango_layout_set_font_description(layout, d);
    pango_font_description_free(d);
    return layout;
}

bool CNativeDrawContext::GetTextExtent(const common::CWideString& text, i32* cx, i32* cy) {
    *cx = *cy = 0;
    if (text.IsEmpty()) return true;
    // Measuring needs a cairo context but not BeginDraw, so text can be measured outside a drawing
    // pass.
    if (!cr_) return false;
    PangoLayout* layout = MakeLayout(text);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    g_object_unref(layout);
    *cx = w, *cy = h;
    return true;
}

void CNativeDrawContext::DrawText(const common::CWideString& text, int x, int y) {
    if (!drawing_ || text.IsEmpty()) return;
    PangoLayout* layout = MakeLayout(text);
    CColorSpec c;
    if (!GetFont()->GetColorSpec(&c)) c = Color(0xFF000000);
    SetSourceColor(c, 0xFF000000);
    // The point is the top left corner of the layout, not the baseline.
    cairo_move_to(cr_, x, y);
    pango_cairo_show_layout(cr_, layout);
    g_object_unref(layout);
}

int CNativeDrawContext::DrawTextInRect(const common::CWideString& text, int left, int top, int right, int bottom,
                                       int alignment) {
    if (!drawing_) return 0;
    i32 w = 0, h = 0;
    GetTextExtent(text, &w, &h);
    int x = 0, y = 0;
    PlaceText(alignment, CRect{left, top, right, bottom}, w, h, &x, &y);
    DrawText(text, x, y);
    // The height is returned even when the text is taller than the rectangle, and nothing here
    // clips it.
    return h;
}

bool CNativeDrawContext::Rectangle(int left, int top, int right, int bottom) {
    if (!drawing_) return false;
    CColorSpec c;
    // Style 2 or a brush without a colour leaves the inside untouched, whereas FillRect falls back
    // to black when the colour is absent.
    if (GetBrush()->GetStyle() != 2 && GetBrush()->GetColorSpec(&c)) {
        SetRgb(cr_, c.color);
        // Both edges count, so 10 to 19 fills ten pixels.
        cairo_rectangle(cr_, left, top, right - left + 1, bottom - top + 1);
        cairo_set_operator(cr_, penOperator_);
        cairo_fill(cr_);
        cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
    }
    // Pen styles outside 0 to 2 draw no outline. The outline comes after the fill, so it stays
    // visible on the border pixels.
    if (GetPen()->GetStyle() >= 0 && GetPen()->GetStyle() <= 2) {
        OutlineRect(left, top, right, bottom);
        StrokeWithPen();
    }
    return true;
}

void CNativeDrawContext::OutlineRect(int left, int top, int right, int bottom) {
    CColorSpec c;
    if (!GetPen()->GetColorSpec(&c)) c = Color(0xFF000000);
    SetRgb(cr_, c.color);
    // Only the path and colour are set here; the caller strokes it with the operator it wants. For
    // edges 10 and 19 the path runs from 10.5 to 19.5, so a one-pixel line covers columns 10 and
    // 19 themselves.
    cairo_rectangle(cr_, left + 0.5, top + 0.5, right - left, bottom - top);
}

bool CNativeDrawContext::FrameRect(int left, int top, int right, int bottom) {
    if (!drawing_) return false;
    // A frame copies whatever the pen's mode.
    OutlineRect(left, top, right, bottom);
    cairo_stroke(cr_);
    return true;
}

bool CNativeDrawContext::FillRect(int left, int top, int right, int bottom) {
    if (!drawing_) return false;
    CColorSpec c;
    CBrush* b = GetBrush();
    // No brush (neither style nor colour) or a hollow one fills nothing.
    if (b->IsNull() || b->GetStyle() == 2 || b->GetStyle() < 0 || b->GetStyle() > 2) return false;
    if (!b->GetColorSpec(&c)) c = Color(0xFF000000);
    SetRgb(cr_, c.color);
    cairo_rectangle(cr_, left, top, right - left + 1, bottom - top + 1);
    cairo_fill(cr_);
    return true;
}

bool CNativeDrawContext::DrawFocusRect(int left, int top, int right, int bottom) {
    // Unlike the other rectangles here, right and bottom are exclusive: 0 to 4 touches columns 0
    // to 3.
    if (!drawing_ || right <= left || bottom <= top) return false;
    auto dot = [this](int x, int y) {
        // Only pixels with an even coordinate sum are added, so a top edge from (0, 0) to (3, 0)
        // gets dots at 0 and 2.
        if (((x + y) & 1) == 0) cairo_rectangle(cr_, x, y, 1, 1);
    };
    for (int x = left; x < right; ++x) {
        dot(x, top);
        if (bottom - 1 > top) dot(x, bottom - 1);
    }
    // The corners belong to the rows above, so the sides start and stop one pixel in.
    for (int y = top + 1; y < bottom - 1; ++y) {
        dot(left, y);
        if (right - 1 > left) dot(right - 1, y);
    }
    cairo_set_source_rgb(cr_, 1, 1, 1);
    // White with the difference operator inverts the dots, so drawing the same rectangle again
    // removes it.
    cairo_set_operator(cr_, CAIRO_OPERATOR_DIFFERENCE);
    cairo_fill(cr_);
    cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
    return true;
}

bool CNativeDrawContext::DrawBitmap(const common::CBitmap* bitmap, const i32* source, const i32* destination,
                                    const common::CBitmap* mask) {
    if (!window_ || !drawing_ || !bitmap || bitmap->GetWidth() == 0 || bitmap->GetHeight() == 0) return false;
    // The window is looked up only for its client area, which bounds the blit.
    CNativeWindow* w = dynamic_cast<CNativeWindow*>(LookupWindow(window_));
    int cx = 0, cy = 0, cw = 0, ch = 0;
    if (!w || !w->GetClientRect(&cx, &cy, &cw, &ch)) return false;
    CBitmapBlit b{};
    if (!ResolveBitmapBlit(bitmap->GetWidth(), bitmap->GetHeight(), source, destination,
                           CRect{0, 0, cw + cx, ch + cy}, &b))
        return true;
    // An empty mask shows no pixel, so the call succeeds without drawing.
    if (mask && (mask->GetWidth() == 0 || mask->GetHeight() == 0)) return true;
    // The source block as ARGB; 2-bit and RGB565 pictures through their ARGB reads.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, b.sw, b.sh);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < b.sh; ++y) {
        auto* row = reinterpret_cast<u32*>(data + y * stride);
        for (int x = 0; x < b.sw; ++x) {
            const int bx = b.sx + x, by = b.sy + y;
            u32 c = 0xFF000000;
            // The row comes before the column in these reads. A source pixel beyond the bitmap
            // stays opaque black.
            if (bx < bitmap->GetWidth() && by < bitmap->GetHeight()) bitmap->GetPixelARGB(by, bx, &c);
            bool shown = true;
            // Mask pixel 1 (black) draws the bitmap; 0 lets the destination show.
            if (mask && (bx >= mask->GetWidth() || by >= mask->GetHeight() || mask->GetPixel(by, bx) == 0))
                shown = false;
            // Alpha is either full or zero, so the colour needs no scaling for cairo's
            // premultiplied format.
            row[x] = shown ? (c | 0xFF000000u) : 0u;
        }
    }
    // Cairo must be told that the pixels were written directly, or it may use stale contents.
    cairo_surface_mark_dirty(s);
    cairo_save(cr_);
    cairo_rectangle(cr_, b.dx, b.dy, b.dw, b.dh);
    cairo_clip(cr_);
    cairo_translate(cr_, b.dx, b.dy);
    // A block 16 wide drawn 32 wide scales by 2, so each source pixel covers two columns.
    cairo_scale(cr_, static_cast<double>(b.dw) / b.sw, static_cast<double>(b.dh) / b.sh);
    cairo_set_source_surface(cr_, s, 0, 0);
    // Nearest keeps hard pixel edges and stops hidden pixels from blending into shown ones.
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_NEAREST);
    cairo_paint(cr_);
    cairo_restore(cr_);
    cairo_surface_destroy(s);
    return true;
}

}  // namespace gui::Windows
