// Bitmaps in memory: palette-indexed kinds of 1, 2, 4 and 8 bits per pixel,
// an 8-bit grey kind, and direct-colour kinds of 16 (5-6-5), 24 and 32 bits.
// Rows are padded to a multiple of 4 bytes and reached through a row table,
// so a pixel block has the layout of a device-independent bitmap (row 0 is
// the top row, at the lowest address). Colours are ARGB 0xAARRGGBB; pixel
// operations take the row first and the column second, and do not check
// their coordinates.
//
// CPixelSurface is the base of the emulated-screen surfaces: it holds the
// table of the screen's 32-bit rows and hands out a CSurfaceBitmap, a view
// over those rows.
#pragma once

#include <memory>

#include "foundation/types.h"

namespace common {

class CStream;
class CBitmap1;
class CPixelSurface;

// All four edges belong to the rectangle.
struct CRect {
    i32 left = 0;
    i32 top = 0;
    i32 right = 0;
    i32 bottom = 0;

    // Cuts this rectangle to its overlap with other; false, and no change,
    // when they do not meet (a shared edge counts as meeting).
    bool RectIntersect(const CRect& other);
};

class CBitmap {
public:
    // Called by Free (and so by every Create) with the context it was set with.
    using ChangeCallback = void (*)(void* context, CBitmap* bitmap);

    static constexpr u32 kOpaqueBlack = 0xFF000000;

    // BMP pixel rows: bottom row first, each padded with zeros to 4 bytes.
    virtual bool ReadPixels(CStream& stream);
    virtual bool WritePixels(CStream& stream);
    // Drops the ARGB row buffer and reports the change to the callback.
    virtual void Free();
    virtual ~CBitmap();
    // 0 abstract, 1 indexed, 2 grey, 3 direct colour.
    virtual int GetFormatClass() const { return 0; }
    virtual std::unique_ptr<CBitmap> CreateEmpty() const = 0;
    // Same class, size, key colour and palette; pixels when copyPixels.
    virtual std::unique_ptr<CBitmap> Clone(bool copyPixels) const;
    // Resizes; the old pixels are not kept and the new ones not cleared.
    virtual bool Create(int width, int height) = 0;
    virtual int GetBitsPerPixel() const = 0;
    virtual int GetChannelBits(int* red, int* green, int* blue) const;
    virtual u8* GetPixels();
    virtual u8* GetRow(int y);
    // Raw value: palette index, grey level or packed colour.
    virtual u32 GetPixel(int y, int x) const = 0;
    virtual void SetPixel(int y, int x, u32 value) = 0;
    virtual void GetPixelARGB(int y, int x, u32* out) const = 0;
    // Ignored by the indexed and grey kinds.
    virtual void SetPixelARGB(int y, int x, const u32* argb) = 0;
    virtual bool IsView() const { return false; }
    // Indexed and grey kinds: 1 << bits per pixel. Direct kinds: 256 when
    // evenDirect, else 0.
    virtual int GetPaletteSize(bool evenDirect) const = 0;
    // Writes row y from width one-byte palette indices.
    virtual void SetRowIndexed(int y, const u8* indices) = 0;
    // Row y as width ARGB values, or null when the width is 0. The kinds
    // that do not store ARGB fill one buffer, valid until the next call,
    // Free, Create or destruction.
    virtual const u32* GetRowARGB(int y) const;

    int GetWidth() const { return width_; }
    int GetHeight() const { return height_; }
    int GetStride() const { return stride_; }

    // The palette (256 entries, each 0xFF000000 at first) is created on
    // first use. Indices wrap at 256.
    void SetPaletteEntry(int index, const u32* argb);
    u32* GetPaletteEntry(int index);
    const u32* GetPaletteEntry(int index) const;

    void SetChangeCallback(ChangeCallback callback, void* context);

    // A 1-bit mask: 1 where the pixel differs from the key, 0 where it
    // equals it. A null key uses the bitmap's own key colour if one is set.
    std::unique_ptr<CBitmap1> CreateMask(const u32* key) const;
    bool BuildMask(CBitmap1& mask, const u32* key) const;
    // Copies the picture as ARGB rows into a 32-bit bitmap.
    bool CopyToArgb(CBitmap& target) const;

    // Transparent colour of the picture when keyColorSet; set by the owner.
    u32 keyColor = kOpaqueBlack;
    bool keyColorSet = false;

protected:
    CBitmap() = default;
    CBitmap(const CBitmap&) = delete;
    CBitmap& operator=(const CBitmap&) = delete;

    // Bytes of pixels in one row, before padding.
    i64 GetRowBytes() const;
    // The sizing shared by every kind that owns its pixels.
    bool CreateBlock(int width, int height, int bitsPerPixel);
    bool ReadRows(CStream& stream);
    bool WriteRows(CStream& stream);
    u32* Palette() const;
    // Row y of a kind that owns its pixels.
    u8* RowAt(int y) const { return rows_[y]; }

    i32 width_ = 0;
    i32 height_ = 0;
    i32 stride_ = 0;

private:
    mutable std::unique_ptr<u32[]> palette_;
    mutable std::unique_ptr<u32[]> argbRow_;
    mutable i32 argbRowCapacity_ = 0;
    ChangeCallback callback_ = nullptr;
    void* callbackContext_ = nullptr;
    // Held as words so the 32-bit kinds may read their rows as u32.
    std::unique_ptr<u32[]> pixels_;
    std::unique_ptr<u8*[]> rows_;
};

class CIndexedBitmap : public CBitmap {
public:
    bool ReadPixels(CStream& stream) override { return ReadRows(stream); }
    bool WritePixels(CStream& stream) override { return WriteRows(stream); }
    int GetFormatClass() const override { return 1; }
    bool Create(int width, int height) override { return CreateBlock(width, height, GetBitsPerPixel()); }
    void GetPixelARGB(int y, int x, u32* out) const override;
    void SetPixelARGB(int, int, const u32*) override {}
    int GetPaletteSize(bool) const override { return 1 << GetBitsPerPixel(); }
};

class CBitmap1 : public CIndexedBitmap {
public:
    std::unique_ptr<CBitmap> CreateEmpty() const override;
    int GetBitsPerPixel() const override { return 1; }
    u32 GetPixel(int y, int x) const override;
    void SetPixel(int y, int x, u32 value) override;
    void SetRowIndexed(int y, const u8* indices) override;
};

class CBitmap2 : public CIndexedBitmap {
public:
    std::unique_ptr<CBitmap> CreateEmpty() const override;
    int GetBitsPerPixel() const override { return 2; }
    u32 GetPixel(int y, int x) const override;
    void SetPixel(int y, int x, u32 value) override;
    void SetRowIndexed(int y, const u8* indices) override;
};

class CBitmap4 : public CIndexedBitmap {
public:
    std::unique_ptr<CBitmap> CreateEmpty() const override;
    int GetBitsPerPixel() const override { return 4; }
    u32 GetPixel(int y, int x) const override;
    void SetPixel(int y, int x, u32 value) override;
    void SetRowIndexed(int y, const u8* indices) override;
};

class CBitmap8 : public CIndexedBitmap {
public:
    std::unique_ptr<CBitmap> CreateEmpty() const override;
    int GetBitsPerPixel() const override { return 8; }
    u32 GetPixel(int y, int x) const override { return RowAt(y)[x]; }
    void SetPixel(int y, int x, u32 value) override { RowAt(y)[x] = static_cast<u8>(value); }
    void SetRowIndexed(int y, const u8* indices) override;
};

// Pixels are grey levels; the palette is kept but not used for colour.
class CGreyBitmap8 : public CBitmap8 {
public:
    int GetFormatClass() const override { return 2; }
    std::unique_ptr<CBitmap> CreateEmpty() const override;
    void GetPixelARGB(int y, int x, u32* out) const override;
};

class CDirectBitmap : public CBitmap {
public:
    bool ReadPixels(CStream& stream) override { return ReadRows(stream); }
    bool WritePixels(CStream& stream) override { return WriteRows(stream); }
    int GetFormatClass() const override { return 3; }
    bool Create(int width, int height) override { return CreateBlock(width, height, GetBitsPerPixel()); }
    int GetPaletteSize(bool evenDirect) const override { return evenDirect ? 256 : 0; }
};

// Little-endian 5-6-5 words: red in bits 11-15, green 5-10, blue 0-4.
class CBitmap16 : public CDirectBitmap {
public:
    std::unique_ptr<CBitmap> CreateEmpty() const override;
    int GetBitsPerPixel() const override { return 16; }
    int GetChannelBits(int* red, int* green, int* blue) const override;
    u32 GetPixel(int y, int x) const override;
    void SetPixel(int y, int x, u32 value) override;
    void GetPixelARGB(int y, int x, u32* out) const override;
    void SetPixelARGB(int y, int x, const u32* argb) override;
    void SetRowIndexed(int y, const u8* indices) override;
};

// Bytes blue, green, red; no alpha.
class CBitmap24 : public CDirectBitmap {
public:
    std::unique_ptr<CBitmap> CreateEmpty() const override;
    int GetBitsPerPixel() const override { return 24; }
    u32 GetPixel(int y, int x) const override;
    void SetPixel(int y, int x, u32 value) override;
    void GetPixelARGB(int y, int x, u32* out) const override;
    void SetPixelARGB(int y, int x, const u32* argb) override;
    void SetRowIndexed(int y, const u8* indices) override;
};

class CBitmap32 : public CDirectBitmap {
public:
    std::unique_ptr<CBitmap> CreateEmpty() const override;
    int GetBitsPerPixel() const override { return 32; }
    u32 GetPixel(int y, int x) const override { return Row32(y)[x]; }
    void SetPixel(int y, int x, u32 value) override { Row32(y)[x] = value; }
    void GetPixelARGB(int y, int x, u32* out) const override { *out = Row32(y)[x]; }
    void SetPixelARGB(int y, int x, const u32* argb) override { Row32(y)[x] = *argb; }
    void SetRowIndexed(int y, const u8* indices) override;
    const u32* GetRowARGB(int y) const override;

private:
    u32* Row32(int y) const { return reinterpret_cast<u32*>(RowAt(y)); }
};

// A 32-bit view over the rows of a CPixelSurface; it owns no pixels and
// cannot be sized, cloned or streamed. Its size is refreshed each time the
// surface hands it out; pixel operations use the surface's row table at
// the time of the call.
class CSurfaceBitmap : public CDirectBitmap {
public:
    explicit CSurfaceBitmap(CPixelSurface* surface) : surface_(surface) {}

    bool ReadPixels(CStream&) override { return false; }
    bool WritePixels(CStream&) override { return false; }
    std::unique_ptr<CBitmap> CreateEmpty() const override { return nullptr; }
    bool Create(int, int) override { return false; }
    int GetBitsPerPixel() const override { return 32; }
    // The lowest-addressed row of the surface.
    u8* GetPixels() override { return viewPixels_; }
    u8* GetRow(int y) override { return reinterpret_cast<u8*>(SurfaceRow(y)); }
    u32 GetPixel(int y, int x) const override;
    void SetPixel(int y, int x, u32 value) override;
    void GetPixelARGB(int y, int x, u32* out) const override;
    void SetPixelARGB(int y, int x, const u32* argb) override;
    bool IsView() const override { return isView_; }
    void SetRowIndexed(int y, const u8* indices) override;
    const u32* GetRowARGB(int y) const override;

private:
    friend class CPixelSurface;

    // Copies the surface's size and derives stride and pixel pointer.
    void Refresh();
    // Null when the surface has no such row (no table, or reset since).
    u32* SurfaceRow(int y) const;

    CPixelSurface* surface_;
    u8* viewPixels_ = nullptr;
    bool isView_ = false;
};

class CPixelSurface {
public:
    CPixelSurface() = default;
    CPixelSurface(const CPixelSurface&) = delete;
    CPixelSurface& operator=(const CPixelSurface&) = delete;

    // Size 0 x 0 and no row table; the view is kept.
    virtual void Reset();
    virtual ~CPixelSurface();
    // The surface's own view, created on first use.
    virtual CBitmap* GetBitmapView();

    // One row, or every row when row is negative; a row at or beyond the
    // height selects nothing.
    void Fill(const u32* argb, int row);
    void SetAlpha(u8 alpha, int row);
    void SetOpaque(bool opaque, int row);

    int GetWidth() const { return width_; }
    int GetHeight() const { return height_; }
    u32* const* GetRowTable() const { return rows_.get(); }

protected:
    // The derived surface owns the pixel memory, allocates this table and
    // fills it; rows may run downwards or upwards in memory.
    i32 width_ = 0;
    i32 height_ = 0;
    std::unique_ptr<u32*[]> rows_;

private:
    template <typename Op>
    void ForRows(int row, Op op);

    std::unique_ptr<CSurfaceBitmap> view_;
};

}  // namespace common
