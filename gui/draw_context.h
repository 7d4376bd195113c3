// The drawing context every painter draws through, and its attributes:
// font, pen, brush and cursor. The generic classes keep the attributes and
// report each change to their owner with a change mask; the native context
// turns them into cairo and pango state while it draws.
#pragma once

#include <memory>

#include "foundation/bitmap.h"
#include "foundation/strings.h"
#include "gui/window.h"

namespace gui {

class CDrawContext;

// Change masks.
inline constexpr u32 kFontFace = 1, kFontStyle = 2, kFontSize = 4, kFontColor = 8;
inline constexpr u32 kPenStyle = 1, kPenWidth = 2, kPenColor = 4, kPenMode = 8;
inline constexpr u32 kBrushStyle = 1, kBrushColor = 2;

class CFont {
public:
    virtual void NotifyChanged(u32 mask) = 0;
    virtual ~CFont() = default;
    virtual void CopyFrom(const CFont* other) = 0;
    virtual int GetFace() const = 0;
    virtual void SetFace(int face) = 0;
    virtual int GetSize() const = 0;
    virtual void SetSize(int size) = 0;
    virtual bool GetStyle(u32* out) const = 0;
    virtual void SetStyle(const u32* flags) = 0;
    virtual void SetBoldItalic(bool bold, bool italic) = 0;
    virtual bool GetColorSpec(CColorSpec* out) const = 0;
    virtual void SetColorSpec(const CColorSpec* color) = 0;
    virtual void SetFaceSize(int face, int size) = 0;
    virtual void Set(int face, int size, const CColorSpec* color) = 0;
    virtual bool IsDefault() const = 0;
    virtual void Reset() = 0;
};

class CFontBase : public CFont {
public:
    explicit CFontBase(CDrawContext* owner) : owner_(owner) {}
    void NotifyChanged(u32 mask) override;
    void CopyFrom(const CFont* other) override;
    int GetFace() const override { return face_; }
    void SetFace(int face) override;
    int GetSize() const override { return size_; }
    void SetSize(int size) override;
    bool GetStyle(u32* out) const override;
    void SetStyle(const u32* flags) override;
    void SetBoldItalic(bool bold, bool italic) override;
    bool GetColorSpec(CColorSpec* out) const override;
    void SetColorSpec(const CColorSpec* color) override;
    void SetFaceSize(int face, int size) override;
    void Set(int face, int size, const CColorSpec* color) override;
    bool IsDefault() const override { return face_ == 0 && size_ == 0 && !styleSet_ && color_.kind != 0; }
    void Reset() override;

    CDrawContext* GetOwner() const { return owner_; }

protected:
    // Stores what differs and answers the mask of it; tells nobody.
    u32 Store(int face, int size, bool styleSet, u32 style, const CColorSpec& color);

    CDrawContext* owner_;
    i32 face_ = 0;
    i32 size_ = 0;
    u32 style_ = 0;
    u8 styleSet_ = 0;
    CColorSpec color_;
};

class CPen {
public:
    virtual void NotifyChanged(u32 mask) = 0;
    virtual ~CPen() = default;
    virtual void CopyFrom(const CPen* other) = 0;
    virtual int GetStyle() const = 0;
    virtual void SetStyle(int style) = 0;
    virtual int GetMode() const = 0;
    virtual void SetMode(int mode) = 0;
    virtual int GetWidth() const = 0;
    virtual void SetWidth(int width) = 0;
    virtual bool GetColorSpec(CColorSpec* out) const = 0;
    virtual void SetColorSpec(const CColorSpec* color) = 0;
    virtual void Set(const CColorSpec* color, int width, int style, int mode) = 0;
    virtual bool IsNull() const = 0;
    virtual void Reset() = 0;
};

class CPenBase : public CPen {
public:
    explicit CPenBase(CDrawContext* owner) : owner_(owner) {}
    void NotifyChanged(u32 mask) override;
    void CopyFrom(const CPen* other) override;
    int GetStyle() const override { return style_; }
    void SetStyle(int style) override { Set(&color_, width_, style, mode_); }
    int GetMode() const override { return mode_; }
    void SetMode(int mode) override { Set(&color_, width_, style_, mode); }
    int GetWidth() const override { return width_; }
    void SetWidth(int width) override { Set(&color_, width, style_, mode_); }
    bool GetColorSpec(CColorSpec* out) const override;
    void SetColorSpec(const CColorSpec* color) override;
    void Set(const CColorSpec* color, int width, int style, int mode) override;
    bool IsNull() const override { return style_ == 0 && mode_ == 0 && width_ == 0 && color_.kind != 0; }
    void Reset() override;

protected:
    CDrawContext* owner_;
    i32 style_ = 0;
    i32 mode_ = 0;
    i32 width_ = 0;
    CColorSpec color_;
};

class CBrush {
public:
    virtual void NotifyChanged(u32 mask) = 0;
    virtual ~CBrush() = default;
    virtual void CopyFrom(const CBrush* other) = 0;
    virtual int GetStyle() const = 0;
    virtual void SetStyle(int style) = 0;
    virtual bool GetColorSpec(CColorSpec* out) const = 0;
    virtual void SetColorSpec(const CColorSpec* color) = 0;
    virtual void SetSolid(const CColorSpec* color) = 0;
    virtual bool IsNull() const = 0;
    virtual void Reset() = 0;
};

class CBrushBase : public CBrush {
public:
    explicit CBrushBase(CDrawContext* owner) : owner_(owner) {}
    void NotifyChanged(u32 mask) override;
    void CopyFrom(const CBrush* other) override;
    int GetStyle() const override { return style_; }
    void SetStyle(int style) override;
    bool GetColorSpec(CColorSpec* out) const override;
    void SetColorSpec(const CColorSpec* color) override;
    void SetSolid(const CColorSpec* color) override;
    bool IsNull() const override { return style_ == 0 && color_.kind != 0; }
    void Reset() override;

protected:
    u32 Store(int style, const CColorSpec& color);

    CDrawContext* owner_;
    i32 style_ = 0;
    CColorSpec color_;
};

// Cursor kinds: 0 the window's default, 1 made from a bitmap, 2 the hand.
class CCursor {
public:
    virtual void CopyFrom(const CCursor* other) = 0;
    virtual ~CCursor() = default;
    virtual void Reset() = 0;
    virtual bool SetStandard(int kind) = 0;
    virtual bool SetFromBitmap(const common::CBitmap* bitmap, int hotX, int hotY, const CColorSpec& white,
                               const CColorSpec& black, const CColorSpec& transparent,
                               const CColorSpec& inverted) = 0;
    virtual int GetKind() const = 0;
    // White pixels draw white, black ones black, every other is transparent.
    bool SetMonochrome(const common::CBitmap* bitmap, int hotX, int hotY);
};

// The two 32 x 32 planes of a bitmap cursor, one byte per pixel (0 or 1),
// row by row. A pixel is white (and 0, xor 1), black (0, 0), transparent
// (1, 0) or inverted (1, 1); one that matches no rule is transparent.
struct CCursorPlanes {
    u8 andPlane[32 * 32];
    u8 xorPlane[32 * 32];
};
bool BuildCursorPlanes(const common::CBitmap* bitmap, const CColorSpec& white, const CColorSpec& black,
                       const CColorSpec& transparent, const CColorSpec& inverted, CCursorPlanes* out);

// A handle shared by cursors through CopyFrom: the last release frees it.
class CSharedCount {
public:
    // Starts at 1, for the owner.
    CSharedCount() = default;
    void AddRef() { ++count_; }
    // True when this was the last reference.
    bool Release() { return count_ <= 0 || --count_ == 0; }
    i32 Get() const { return count_; }

private:
    i32 count_ = 1;
};

// Alignment codes of DrawTextInRect: bit 0 left, bit 1 top, bit 2 right,
// bit 3 bottom. Horizontal and vertical placement: -1 start, 0 centre, 1 end.
struct CTextPlacement {
    int horizontal;
    int vertical;
};
CTextPlacement TextPlacement(int alignment);
// Offset of text of the given size inside the rectangle (inclusive edges).
void PlaceText(int alignment, const CRect& rect, int textWidth, int textHeight, int* x, int* y);

class CDrawContext {
public:
    virtual void ApplyFont(u32 mask) = 0;
    virtual void ApplyPen(u32 mask) = 0;
    virtual void ApplyBrush(u32 mask) = 0;
    virtual ~CDrawContext();
    virtual CFont* GetFont() = 0;
    virtual CPen* GetPen() = 0;
    virtual CBrush* GetBrush() = 0;
    virtual bool BeginDraw() = 0;
    virtual void EndDraw() = 0;
    virtual bool IsDrawing() = 0;
    virtual void SetClipRect(const i32 rect[4]);
    virtual bool GetClipRect(i32 out[4]);
    virtual bool CanDraw(bool flag);
    virtual bool MoveTo(int x, int y) = 0;
    virtual bool LineTo(int x, int y) = 0;
    virtual bool Polyline(const i32* points, int count);
    virtual bool GetTextExtent(const common::CWideString& text, i32* cx, i32* cy) = 0;
    virtual void DrawText(const common::CWideString& text, int x, int y) = 0;
    virtual int DrawTextInRect(const common::CWideString& text, int left, int top, int right, int bottom,
                               int alignment) = 0;
    virtual bool Rectangle(int left, int top, int right, int bottom) = 0;
    virtual bool FrameRect(int left, int top, int right, int bottom) = 0;
    virtual bool FillRect(int left, int top, int right, int bottom) = 0;
    virtual bool DrawBitmap(const common::CBitmap* bitmap, const i32* source, const i32* destination,
                            const common::CBitmap* mask) = 0;
    virtual bool DrawBitmapEx(bool* handled, const common::CBitmap* bitmap, const i32* source,
                              const i32* destination, const common::CBitmap* mask);

    void SetClip(const CRect& r) {
        const i32 v[4] = {r.left, r.top, r.right, r.bottom};
        SetClipRect(v);
    }
    bool GetClip(CRect* r) {
        i32 v[4];
        if (!GetClipRect(v)) return false;
        *r = CRect{v[0], v[1], v[2], v[3]};
        return true;
    }

protected:
    CDrawContext() = default;
    CDrawContext(const CDrawContext&) = delete;
    CDrawContext& operator=(const CDrawContext&) = delete;

    i32 clip_[4] = {0, 0, 0, 0};
    u8 clipSet_ = 0;
    std::unique_ptr<CFont> font_;
    std::unique_ptr<CPen> pen_;
    std::unique_ptr<CBrush> brush_;
};

// The source and destination rectangles of DrawBitmap: false when nothing
// is to be drawn (which still counts as success).
struct CBitmapBlit {
    i32 sx, sy, sw, sh;  // source
    i32 dx, dy, dw, dh;  // destination
};
bool ResolveBitmapBlit(int bitmapWidth, int bitmapHeight, const i32* source, const i32* destination,
                       const CRect& client, CBitmapBlit* out);

}  // namespace gui
