/*
 * Keeps the attributes of a drawing context and does the arithmetic for cursor planes, text
 * positions and bitmap rectangles. A setter stores what differs, gathers one mask bit per changed
 * attribute and passes the mask to the owner's ApplyFont, ApplyPen or ApplyBrush. Values are
 * stored before the owner is called, so it can read the new ones back, and a setter that changes
 * nothing does not call it. A null color is stored as NoColor(), while kind 0 marks a real color.
 */
#include "gui/draw_context.h"

#include <algorithm>
#include <utility>

namespace gui {

namespace {

// Stores value into field when they differ and answers bit then, else 0.
template <typename T>
u32 StoreIfChanged(T& field, const T& value, u32 bit) {
    if (field == value) return 0;
    field = value;
    return bit;
}

}  // namespace

// ---------------------------------------------------------------------------
// Font

void CFontBase::NotifyChanged(u32 mask) {
    // An attribute without an owner still stores its values, but nobody is told.
    if (owner_) owner_->ApplyFont(mask);
}

// Changing the face and the size in one call answers 1 | 4 = 5, so the caller can send a single
// notification for both.
u32 CFontBase::Store(int face, int size, bool styleSet, u32 style, const CColorSpec& color) {
    if (size < 0) size = 0;
    u32 mask = StoreIfChanged(face_, face, kFontFace);
    // The flags count only while a style is set. Going from unset to set with flags 0 is still a
    // change, but different flags passed with styleSet false are not.
    if (styleSet != (styleSet_ != 0) || (styleSet && style != style_)) {
        styleSet_ = styleSet ? 1 : 0;
        // An unset style is held as 0, so old flags cannot come back later.
        style_ = styleSet ? style : 0;
        mask |= kFontStyle;
    }
    mask |= StoreIfChanged(size_, size, kFontSize);
    mask |= StoreIfChanged(color_, color, kFontColor);
    return mask;
}

void CFontBase::SetFace(int face) {
    if (u32 mask = Store(face, size_, styleSet_, style_, color_)) NotifyChanged(mask);
}

void CFontBase::SetSize(int size) {
    if (u32 mask = Store(face_, size, styleSet_, style_, color_)) NotifyChanged(mask);
}

bool CFontBase::GetStyle(u32* out) const {
    // On false, out is left untouched; CopyFrom relies on its own starting value of 0 then.
    if (!styleSet_ || !out) return false;
    *out = style_;
    return true;
}

void CFontBase::SetStyle(const u32* flags) {
    // Null leaves the style alone, unlike a null color, which clears the color. Reset, or copying
    // a font without a style, unsets it.
    if (!flags) return;
    if (u32 mask = Store(face_, size_, true, *flags, color_)) NotifyChanged(mask);
}

void CFontBase::SetBoldItalic(bool bold, bool italic) {
    u32 flags = styleSet_ ? style_ : 0;
    // Only bits 0 and 1 are replaced: flags 5 with bold off and italic on become 4 | 2 = 6.
    // Passing false twice still leaves the style set.
    flags = (flags & ~3u) | (bold ? 1u : 0u) | (italic ? 2u : 0u);
    SetStyle(&flags);
}

bool CFontBase::GetColorSpec(CColorSpec* out) const {
    // False means that there is no color of its own to give, and callers such as CopyFrom then use
    // NoColor().
    if (color_.kind != 0 || !out) return false;
    *out = Color(color_.color);
    return true;
}

void CFontBase::SetColorSpec(const CColorSpec* color) {
    if (u32 mask = Store(face_, size_, styleSet_, style_, color ? *color : NoColor())) NotifyChanged(mask);
}

void CFontBase::SetFaceSize(int face, int size) {
    if (u32 mask = Store(face, size, styleSet_, style_, color_)) NotifyChanged(mask);
}

void CFontBase::Set(int face, int size, const CColorSpec* color) {
    // The style is passed through unchanged, so this sets everything but the style.
    if (u32 mask = Store(face, size, styleSet_, style_, color ? *color : NoColor())) NotifyChanged(mask);
}

void CFontBase::Reset() {
    if (u32 mask = Store(0, 0, false, 0, NoColor())) NotifyChanged(mask);
}

void CFontBase::CopyFrom(const CFont* other) {
    if (other == this) return;
    if (!other) {
        Reset();
        return;
    }
    // Reads through the CFont interface, so the source can be any implementation. The owner is not
    // copied, and one Store call means at most one notification.
    u32 style = 0;
    const bool styleSet = other->GetStyle(&style);
    CColorSpec color;
    if (!other->GetColorSpec(&color)) color = NoColor();
    if (u32 mask = Store(other->GetFace(), other->GetSize(), styleSet, style, color)) NotifyChanged(mask);
}

// ---------------------------------------------------------------------------
// Pen

void CPenBase::NotifyChanged(u32 mask) {
    if (owner_) owner_->ApplyPen(mask);
}

bool CPenBase::GetColorSpec(CColorSpec* out) const {
    if (color_.kind != 0 || !out) return false;
    *out = Color(color_.color);
    return true;
}

void CPenBase::SetColorSpec(const CColorSpec* color) { Set(color, width_, style_, mode_); }

void CPenBase::Set(const CColorSpec* color, int width, int style, int mode) {
    // SetStyle, SetMode and SetWidth pass the address of color_ itself, so the color compares
    // equal here and adds no bit.
    const CColorSpec c = color ? *color : NoColor();
    if (width < 0) width = 0;
    // Each call touches its own field, so their order does not matter. Widening the pen from 1 to
    // 3 alone gives mask 2.
    const u32 mask = StoreIfChanged(style_, style, kPenStyle) | StoreIfChanged(width_, width, kPenWidth) |
                     StoreIfChanged(color_, c, kPenColor) | StoreIfChanged(mode_, mode, kPenMode);
    if (mask) NotifyChanged(mask);
}

void CPenBase::Reset() {
    const CColorSpec none = NoColor();
    Set(&none, 0, 0, 0);
}

void CPenBase::CopyFrom(const CPen* other) {
    if (other == this) return;
    if (!other) {
        Reset();
        return;
    }
    CColorSpec color;
    if (!other->GetColorSpec(&color)) color = NoColor();
    // Set takes all four attributes together, so the owner hears of the copy at most once.
    Set(&color, other->GetWidth(), other->GetStyle(), other->GetMode());
}

// ---------------------------------------------------------------------------
// Brush

void CBrushBase::NotifyChanged(u32 mask) {
    if (owner_) owner_->ApplyBrush(mask);
}

u32 CBrushBase::Store(int style, const CColorSpec& color) {
    // The style is stored as given, with no range check.
    return StoreIfChanged(style_, style, kBrushStyle) | StoreIfChanged(color_, color, kBrushColor);
}

void CBrushBase::SetStyle(int style) {
    if (u32 mask = Store(style, color_)) NotifyChanged(mask);
}

bool CBrushBase::GetColorSpec(CColorSpec* out) const {
    if (color_.kind != 0 || !out) return false;
    *out = Color(color_.color);
    return true;
}

void CBrushBase::SetColorSpec(const CColorSpec* color) {
    if (u32 mask = Store(style_, color ? *color : NoColor())) NotifyChanged(mask);
}

void CBrushBase::SetSolid(const CColorSpec* color) {
    // Style and color change under one mask, so the owner does not see the new style with the old
    // color.
    if (u32 mask = Store(1, color ? *color : NoColor())) NotifyChanged(mask);
}

void CBrushBase::Reset() {
    if (u32 mask = Store(0, NoColor())) NotifyChanged(mask);
}

void CBrushBase::CopyFrom(const CBrush* other) {
    if (other == this) return;
    if (!other) {
        Reset();
        return;
    }
    CColorSpec color;
    if (!other->GetColorSpec(&color)) color = NoColor();
    if (u32 mask = Store(other->GetStyle(), color)) NotifyChanged(mask);
}

// ---------------------------------------------------------------------------
// Cursor

bool CCursor::SetMonochrome(const common::CBitmap* bitmap, int hotX, int hotY) {
    // White is passed again as the transparent color and black again as the inverted one;
    // BuildCursorPlanes gives such equal pairs a special meaning.
    return SetFromBitmap(bitmap, hotX, hotY, Color(0xFFFFFFFF), Color(0xFF000000), Color(0xFFFFFFFF),
                         Color(0xFF000000));
}

bool BuildCursorPlanes(const common::CBitmap* bitmap, const CColorSpec& white, const CColorSpec& black,
                       const CColorSpec& transparent, const CColorSpec& inverted, CCursorPlanes* out) {
    if (!bitmap || !out || bitmap->GetWidth() <= 0 || bitmap->GetHeight() <= 0) return false;
    // The planes start out fully transparent, so a bitmap smaller than 32 x 32 is padded with
    // transparent pixels. A larger one is cropped: 16 x 40 fills 16 columns and 32 rows.
    std::fill(std::begin(out->andPlane), std::end(out->andPlane), u8{1});
    std::fill(std::begin(out->xorPlane), std::end(out->xorPlane), u8{0});
    const int rows = std::min(bitmap->GetHeight(), 32);
    const int columns = std::min(bitmap->GetWidth(), 32);
    // When transparent equals white, every pixel that is neither white nor black becomes
    // transparent and the inverted rule is not reached. Otherwise, when inverted equals black, the
    // pixels left over after the transparent rule are inverted.
    const bool transparentIsWhite = transparent == white;
    const bool invertedIsBlack = inverted == black;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < columns; ++x) {
            u32 c = 0;
            // The row comes first in this call, then the column.
            bitmap->GetPixelARGB(y, x, &c);
            u8 a = 1, xr = 0;  // no rule: transparent
            // The first match wins, so white and black go before the two catch-all rules. The
            // whole ARGB value is compared: 0x00FFFFFF does not match 0xFFFFFFFF.
            if (white.kind == 0 && white.color == c) {
                a = 0, xr = 1;
            } else if (black.kind == 0 && black.color == c) {
                a = 0, xr = 0;
            } else if (transparentIsWhite || (transparent.kind == 0 && transparent.color == c)) {
                a = 1, xr = 0;
            } else if (invertedIsBlack || (inverted.kind == 0 && inverted.color == c)) {
                a = 1, xr = 1;
            }
            // The row stride is 32 whatever the bitmap's width, so x 3, y 2 lands at index 67.
            out->andPlane[y * 32 + x] = a;
            out->xorPlane[y * 32 + x] = xr;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Text placement

CTextPlacement TextPlacement(int alignment) {
    switch (alignment) {
    case 0: return {0, 0};
    case 1: return {-1, 0};
    case 2: return {0, -1};
    case 3: return {-1, -1};
    case 4: return {1, 0};
    case 6: return {1, -1};
    case 8: return {0, 1};
    case 9: return {-1, 1};
    case 12: return {1, 1};
    // Codes that ask for opposite edges, such as 5 (left and right) or 10 (top and bottom), fall
    // back to top left.
    default: return {-1, -1};
    }
}

// For left 10 and right 109 the width is 100, so text 40 wide starts at 10, 40 or 70 for start,
// centre and end. Text 140 wide is not clipped: centred, it starts at -10.
void PlaceText(int alignment, const CRect& rect, int textWidth, int textHeight, int* x, int* y) {
    const CTextPlacement p = TextPlacement(alignment);
    // The rectangle's right and bottom edges are inclusive.
    const int width = rect.right - rect.left + 1;
    const int height = rect.bottom - rect.top + 1;
    *x = p.horizontal < 0 ? rect.left : p.horizontal > 0 ? rect.left + width - textWidth : rect.left + (width - textWidth) / 2;
    *y = p.vertical < 0 ? rect.top : p.vertical > 0 ? rect.top + height - textHeight : rect.top + (height - textHeight) / 2;
}

// ---------------------------------------------------------------------------
// Drawing context

CDrawContext::~CDrawContext() = default;

void CDrawContext::SetClipRect(const i32 rect[4]) {
    // The corners may come in any order: {50, 10, 20, 40} is kept as {20, 10, 50, 40}.
    clip_[0] = std::min(rect[0], rect[2]);
    clip_[2] = std::max(rect[0], rect[2]);
    clip_[1] = std::min(rect[1], rect[3]);
    clip_[3] = std::max(rect[1], rect[3]);
    clipSet_ = 1;
}

bool CDrawContext::GetClipRect(i32 out[4]) {
    // Until a clip has been set, out stays untouched, which is why GetClip returns early too.
    if (!clipSet_) return false;
    std::copy(clip_, clip_ + 4, out);
    return true;
}

bool CDrawContext::CanDraw(bool) { return true; }

bool CDrawContext::Polyline(const i32* points, int count) {
    // points holds count pairs of x and y. A single point only moves the position and succeeds.
    if (count <= 0 || !points) return false;
    if (!MoveTo(points[0], points[1])) return false;
    for (int i = 1; i < count; ++i) {
        // Stops at the first failing segment; those before it have already been issued.
        if (!LineTo(points[2 * i], points[2 * i + 1])) return false;
    }
    return true;
}

bool CDrawContext::DrawBitmapEx(bool* handled, const common::CBitmap* bitmap, const i32* source,
                                const i32* destination, const common::CBitmap* mask) {
    // Tells the caller that no special drawing took place, then draws the ordinary way.
    if (handled) *handled = false;
    return DrawBitmap(bitmap, source, destination, mask);
}

bool ResolveBitmapBlit(int bitmapWidth, int bitmapHeight, const i32* source, const i32* destination,
                       const CRect& client, CBitmapBlit* out) {
    // Without a source the whole bitmap is used. The result is built in b, so out is unchanged
    // when false is returned.
    CBitmapBlit b{0, 0, bitmapWidth, bitmapHeight, 0, 0, 0, 0};
    if (source) {
        const int l = std::min(source[0], source[2]), r = std::max(source[0], source[2]);
        const int t = std::min(source[1], source[3]), bo = std::max(source[1], source[3]);
        // Only a source wholly outside the bitmap is refused. One partly outside is not trimmed:
        // columns -2 to 5 give sx -2 and sw 8.
        if (r < 0 || bo < 0 || l >= bitmapWidth || t >= bitmapHeight) return false;
        b.sx = l, b.sy = t, b.sw = r - l + 1, b.sh = bo - t + 1;
    }
    // client: right and bottom exclusive.
    if (destination) {
        const int l = std::min(destination[0], destination[2]), r = std::max(destination[0], destination[2]);
        const int t = std::min(destination[1], destination[3]), bo = std::max(destination[1], destination[3]);
        // The destination's edges are inclusive but the client's right and bottom are not: with
        // client.right 100, a destination starting at 99 is drawn and one starting at 100 is not.
        if (client.left > r || client.top > bo || client.right <= l || client.bottom <= t) return false;
        b.dx = l, b.dy = t, b.dw = r - l + 1, b.dh = bo - t + 1;
    } else {
        // With no destination the picture takes the whole client area, so no + 1 is needed for its
        // exclusive edges.
        b.dx = client.left, b.dy = client.top;
        b.dw = client.right - client.left, b.dh = client.bottom - client.top;
    }
    *out = b;
    return true;
}

}  // namespace gui
