#include "foundation/bitmap.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "foundation/host_services.h"
#include "foundation/stream.h"

namespace common {

namespace {

// Largest pixel block (and row) a bitmap takes: keeps every size in the
// 32-bit counts of the host copy services and of a BMP file header.
constexpr i64 kMaxBlockBytes = 0x7FFFFFFF;

// Pixels of B bits packed in bytes, the leftmost in the most significant bits.
template <int B>
u32 PackedGet(const u8* row, int x) {
    constexpr int perByte = 8 / B;
    const int shift = 8 - B * (x % perByte + 1);
    return (row[x / perByte] >> shift) & ((1u << B) - 1);
}

template <int B>
void PackedSet(u8* row, int x, u32 value) {
    constexpr int perByte = 8 / B;
    constexpr u32 mask = (1u << B) - 1;
    const int shift = 8 - B * (x % perByte + 1);
    u8& byte = row[x / perByte];
    byte = static_cast<u8>((byte & ~(mask << shift)) | ((value & mask) << shift));
}

template <int B>
void PackedSetRow(u8* row, int width, const u8* indices) {
    constexpr int perByte = 8 / B;
    const int bytes = (width + perByte - 1) / perByte;
    // Clearing first leaves the bits after the last pixel 0.
    std::fill(row, row + bytes, u8{0});
    for (int x = 0; x < width; ++x) {
        const int shift = 8 - B * (x % perByte + 1);
        row[x / perByte] |= static_cast<u8>((indices[x] & ((1u << B) - 1)) << shift);
    }
}

u16 PackRgb565(u32 argb) {
    const u32 r = (argb >> 16) & 0xFF;
    const u32 g = (argb >> 8) & 0xFF;
    const u32 b = argb & 0xFF;
    return static_cast<u16>((b >> 3) | ((g >> 2) << 5) | ((r >> 3) << 11));
}

}  // namespace

// ---------------------------------------------------------------------------
// CRect

bool CRect::RectIntersect(const CRect& other) {
    if (left > other.right || top > other.bottom || right < other.left || bottom < other.top) return false;
    left = std::max(left, other.left);
    top = std::max(top, other.top);
    right = std::min(right, other.right);
    bottom = std::min(bottom, other.bottom);
    return true;
}

// ---------------------------------------------------------------------------
// CBitmap

CBitmap::~CBitmap() = default;

bool CBitmap::ReadPixels(CStream&) { return false; }

bool CBitmap::WritePixels(CStream&) { return false; }

void CBitmap::Free() {
    argbRow_.reset();
    argbRowCapacity_ = 0;
    if (callback_) callback_(callbackContext_, this);
}

int CBitmap::GetChannelBits(int* red, int* green, int* blue) const {
    *red = 8;
    *green = 8;
    *blue = 8;
    return 24;
}

u8* CBitmap::GetPixels() { return reinterpret_cast<u8*>(pixels_.get()); }

u8* CBitmap::GetRow(int y) { return rows_[y]; }

i64 CBitmap::GetRowBytes() const { return (static_cast<i64>(width_) * GetBitsPerPixel() + 7) / 8; }

bool CBitmap::CreateBlock(int width, int height, int bitsPerPixel) {
    if (width == width_ && height == height_) return true;
    if (width < 0 || height < 0) return false;

    pixels_.reset();
    rows_.reset();
    width_ = height_ = stride_ = 0;

    const i64 rowBytes = (static_cast<i64>(width) * bitsPerPixel + 7) / 8;
    const i64 stride = (rowBytes + 3) & ~i64{3};
    bool ok = stride <= kMaxBlockBytes && stride * height <= kMaxBlockBytes;
    if (ok) {
        pixels_.reset(new (std::nothrow) u32[static_cast<size_t>(stride * height / 4)]);
        rows_.reset(new (std::nothrow) u8*[static_cast<size_t>(height)]);
        ok = pixels_ && rows_;
    }
    if (ok) {
        width_ = width;
        height_ = height;
        stride_ = static_cast<i32>(stride);
        u8* block = reinterpret_cast<u8*>(pixels_.get());
        for (int y = 0; y < height; ++y) rows_[y] = block + static_cast<i64>(y) * stride;
    } else {
        pixels_.reset();
        rows_.reset();
    }
    Free();
    return ok;
}

bool CBitmap::ReadRows(CStream& stream) {
    const i64 rowBytes = GetRowBytes();
    const i64 pad = (4 - rowBytes % 4) % 4;
    for (int i = 0; i < height_; ++i) {
        u8* row = GetRow(height_ - 1 - i);
        if (!row) return false;
        if (stream.Read(row, rowBytes) != rowBytes) return false;
        if (pad != 0) stream.Seek(stream.GetPosition() + pad);
    }
    return true;
}

bool CBitmap::WriteRows(CStream& stream) {
    const i64 rowBytes = GetRowBytes();
    const i64 pad = (4 - rowBytes % 4) % 4;
    const u8 zero = 0;
    for (int i = 0; i < height_; ++i) {
        const u8* row = GetRow(height_ - 1 - i);
        if (!row) return false;
        if (stream.Write(row, rowBytes) != rowBytes) return false;
        for (i64 p = 0; p < pad; ++p) {
            if (stream.Write(&zero, 1) != 1) return false;
        }
    }
    return true;
}

u32* CBitmap::Palette() const {
    if (!palette_) {
        palette_ = std::make_unique<u32[]>(256);
        std::fill(palette_.get(), palette_.get() + 256, kOpaqueBlack);
    }
    return palette_.get();
}

void CBitmap::SetPaletteEntry(int index, const u32* argb) { Palette()[index & 0xFF] = *argb; }

u32* CBitmap::GetPaletteEntry(int index) { return &Palette()[index & 0xFF]; }

const u32* CBitmap::GetPaletteEntry(int index) const { return &Palette()[index & 0xFF]; }

void CBitmap::SetChangeCallback(ChangeCallback callback, void* context) {
    callback_ = callback;
    callbackContext_ = context;
}

std::unique_ptr<CBitmap> CBitmap::Clone(bool copyPixels) const {
    std::unique_ptr<CBitmap> n = CreateEmpty();
    if (!n) return nullptr;
    if (!n->Create(width_, height_)) return nullptr;
    n->keyColor = keyColor;
    n->keyColorSet = keyColorSet;
    const int entries = GetPaletteSize(true);
    for (int i = 0; i < entries; ++i) n->SetPaletteEntry(i, GetPaletteEntry(i));
    if (copyPixels) {
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) n->SetPixel(y, x, GetPixel(y, x));
    }
    return n;
}

const u32* CBitmap::GetRowARGB(int y) const {
    if (width_ <= 0) return nullptr;
    if (!argbRow_ || argbRowCapacity_ != width_) {
        argbRow_.reset();
        argbRowCapacity_ = 0;
        argbRow_.reset(new (std::nothrow) u32[static_cast<size_t>(width_)]);
        if (!argbRow_) return nullptr;
        std::fill(argbRow_.get(), argbRow_.get() + width_, kOpaqueBlack);
        argbRowCapacity_ = width_;
    }
    u32* row = argbRow_.get();
    for (int x = 0; x < width_; ++x) GetPixelARGB(y, x, &row[x]);
    return row;
}

bool CBitmap::BuildMask(CBitmap1& mask, const u32* key) const {
    if (!key) return false;
    const u32 k = *key;
    if (!mask.Create(width_, height_)) return false;
    for (int y = 0; y < height_; ++y) {
        const u32* row = GetRowARGB(y);
        if (!row) return false;
        for (int x = 0; x < width_; ++x) mask.SetPixel(y, x, row[x] != k ? 1 : 0);
    }
    return true;
}

std::unique_ptr<CBitmap1> CBitmap::CreateMask(const u32* key) const {
    u32 k;
    if (key) {
        k = *key;
    } else if (keyColorSet) {
        k = keyColor;
    } else {
        return nullptr;
    }
    auto mask = std::make_unique<CBitmap1>();
    if (!BuildMask(*mask, &k)) return nullptr;
    return mask;
}

bool CBitmap::CopyToArgb(CBitmap& target) const {
    // Rows of 4 x width bytes go into the target: anything narrower than
    // 32 bits per pixel would be overrun.
    if (target.GetBitsPerPixel() != 32) return false;
    if (!target.Create(width_, height_)) {
        target.Create(0, 0);
        return false;
    }
    if (width_ == 0 || height_ == 0) return true;
    for (int y = 0; y < height_; ++y) {
        const u32* src = GetRowARGB(y);
        u8* dst = target.GetRow(y);
        if (!src || !dst) return false;
        if (static_cast<const void*>(src) != dst) CopyBytes(dst, src, static_cast<u32>(4 * width_));
    }
    return true;
}

// ---------------------------------------------------------------------------
// Indexed kinds

void CIndexedBitmap::GetPixelARGB(int y, int x, u32* out) const { *out = Palette()[GetPixel(y, x) & 0xFF]; }

std::unique_ptr<CBitmap> CBitmap1::CreateEmpty() const { return std::make_unique<CBitmap1>(); }
u32 CBitmap1::GetPixel(int y, int x) const { return PackedGet<1>(RowAt(y), x); }
void CBitmap1::SetPixel(int y, int x, u32 value) { PackedSet<1>(RowAt(y), x, value); }
void CBitmap1::SetRowIndexed(int y, const u8* indices) { PackedSetRow<1>(RowAt(y), width_, indices); }

std::unique_ptr<CBitmap> CBitmap2::CreateEmpty() const { return std::make_unique<CBitmap2>(); }
u32 CBitmap2::GetPixel(int y, int x) const { return PackedGet<2>(RowAt(y), x); }
void CBitmap2::SetPixel(int y, int x, u32 value) { PackedSet<2>(RowAt(y), x, value); }
void CBitmap2::SetRowIndexed(int y, const u8* indices) { PackedSetRow<2>(RowAt(y), width_, indices); }

std::unique_ptr<CBitmap> CBitmap4::CreateEmpty() const { return std::make_unique<CBitmap4>(); }
u32 CBitmap4::GetPixel(int y, int x) const { return PackedGet<4>(RowAt(y), x); }
void CBitmap4::SetPixel(int y, int x, u32 value) { PackedSet<4>(RowAt(y), x, value); }
void CBitmap4::SetRowIndexed(int y, const u8* indices) { PackedSetRow<4>(RowAt(y), width_, indices); }

std::unique_ptr<CBitmap> CBitmap8::CreateEmpty() const { return std::make_unique<CBitmap8>(); }
void CBitmap8::SetRowIndexed(int y, const u8* indices) {
    if (width_ > 0) CopyBytes(RowAt(y), indices, static_cast<u32>(width_));
}

std::unique_ptr<CBitmap> CGreyBitmap8::CreateEmpty() const { return std::make_unique<CGreyBitmap8>(); }
void CGreyBitmap8::GetPixelARGB(int y, int x, u32* out) const {
    const u32 v = RowAt(y)[x];
    *out = kOpaqueBlack | (v << 16) | (v << 8) | v;
}

// ---------------------------------------------------------------------------
// Direct-colour kinds

std::unique_ptr<CBitmap> CBitmap16::CreateEmpty() const { return std::make_unique<CBitmap16>(); }

int CBitmap16::GetChannelBits(int* red, int* green, int* blue) const {
    *red = 5;
    *green = 6;
    *blue = 5;
    return 16;
}

u32 CBitmap16::GetPixel(int y, int x) const {
    const u8* p = RowAt(y) + 2 * x;
    return static_cast<u32>(p[0] | (p[1] << 8));
}

void CBitmap16::SetPixel(int y, int x, u32 value) {
    u8* p = RowAt(y) + 2 * x;
    p[0] = static_cast<u8>(value);
    p[1] = static_cast<u8>(value >> 8);
}

void CBitmap16::GetPixelARGB(int y, int x, u32* out) const {
    // The dropped low bits of each channel read as 0.
    const u32 w = GetPixel(y, x);
    const u32 r = (w >> 11) << 3;
    const u32 g = ((w >> 5) & 0x3F) << 2;
    const u32 b = (w & 0x1F) << 3;
    *out = kOpaqueBlack | (r << 16) | (g << 8) | b;
}

void CBitmap16::SetPixelARGB(int y, int x, const u32* argb) { SetPixel(y, x, PackRgb565(*argb)); }

void CBitmap16::SetRowIndexed(int y, const u8* indices) {
    const u32* palette = Palette();
    for (int x = 0; x < width_; ++x) SetPixel(y, x, PackRgb565(palette[indices[x]]));
}

std::unique_ptr<CBitmap> CBitmap24::CreateEmpty() const { return std::make_unique<CBitmap24>(); }

u32 CBitmap24::GetPixel(int y, int x) const {
    const u8* p = RowAt(y) + 3 * x;
    return static_cast<u32>(p[0] | (p[1] << 8) | (p[2] << 16));
}

void CBitmap24::SetPixel(int y, int x, u32 value) {
    u8* p = RowAt(y) + 3 * x;
    p[0] = static_cast<u8>(value);
    p[1] = static_cast<u8>(value >> 8);
    p[2] = static_cast<u8>(value >> 16);
}

void CBitmap24::GetPixelARGB(int y, int x, u32* out) const { *out = kOpaqueBlack | GetPixel(y, x); }

void CBitmap24::SetPixelARGB(int y, int x, const u32* argb) { SetPixel(y, x, *argb); }

void CBitmap24::SetRowIndexed(int y, const u8* indices) {
    const u32* palette = Palette();
    for (int x = 0; x < width_; ++x) SetPixel(y, x, palette[indices[x]]);
}

std::unique_ptr<CBitmap> CBitmap32::CreateEmpty() const { return std::make_unique<CBitmap32>(); }

void CBitmap32::SetRowIndexed(int y, const u8* indices) {
    const u32* palette = Palette();
    u32* row = Row32(y);
    for (int x = 0; x < width_; ++x) row[x] = palette[indices[x]];
}

const u32* CBitmap32::GetRowARGB(int y) const { return width_ > 0 ? Row32(y) : nullptr; }

// ---------------------------------------------------------------------------
// CSurfaceBitmap

void CSurfaceBitmap::Refresh() {
    width_ = surface_->GetWidth();
    height_ = surface_->GetHeight();
    u32* const* rows = surface_->GetRowTable();
    if (!rows || height_ <= 0) {
        stride_ = 0;
        viewPixels_ = nullptr;
        return;
    }
    const auto first = reinterpret_cast<std::uintptr_t>(rows[0]);
    const auto last = reinterpret_cast<std::uintptr_t>(rows[height_ - 1]);
    if (first == last) {
        viewPixels_ = reinterpret_cast<u8*>(rows[0]);
        stride_ = 4 * width_;
    } else if (first < last) {
        viewPixels_ = reinterpret_cast<u8*>(rows[0]);
        stride_ = static_cast<i32>(reinterpret_cast<std::uintptr_t>(rows[1]) - first);
    } else {
        viewPixels_ = reinterpret_cast<u8*>(rows[height_ - 1]);
        stride_ = static_cast<i32>(first - reinterpret_cast<std::uintptr_t>(rows[1]));
    }
}

u32* CSurfaceBitmap::SurfaceRow(int y) const {
    u32* const* rows = surface_->GetRowTable();
    if (!rows || y < 0 || y >= surface_->GetHeight()) return nullptr;
    return rows[y];
}

u32 CSurfaceBitmap::GetPixel(int y, int x) const {
    const u32* row = SurfaceRow(y);
    return row ? row[x] : 0;
}

void CSurfaceBitmap::SetPixel(int y, int x, u32 value) {
    if (u32* row = SurfaceRow(y)) row[x] = value;
}

void CSurfaceBitmap::GetPixelARGB(int y, int x, u32* out) const {
    const u32* row = SurfaceRow(y);
    *out = row ? row[x] : 0;
}

void CSurfaceBitmap::SetPixelARGB(int y, int x, const u32* argb) {
    if (u32* row = SurfaceRow(y)) row[x] = *argb;
}

void CSurfaceBitmap::SetRowIndexed(int y, const u8* indices) {
    u32* row = SurfaceRow(y);
    if (!row) return;
    const u32* palette = Palette();
    const int width = std::min(width_, surface_->GetWidth());
    for (int x = 0; x < width; ++x) row[x] = palette[indices[x]];
}

const u32* CSurfaceBitmap::GetRowARGB(int y) const {
    if (surface_->GetWidth() <= 0) return nullptr;
    return SurfaceRow(y);
}

// ---------------------------------------------------------------------------
// CPixelSurface

CPixelSurface::~CPixelSurface() = default;

void CPixelSurface::Reset() {
    width_ = 0;
    height_ = 0;
    rows_.reset();
    // The view stays, but must not keep describing rows that are gone.
    if (view_) view_->Refresh();
}

CBitmap* CPixelSurface::GetBitmapView() {
    if (!view_) view_ = std::make_unique<CSurfaceBitmap>(this);
    view_->Refresh();
    return view_.get();
}

template <typename Op>
void CPixelSurface::ForRows(int row, Op op) {
    if (!rows_) return;
    int first = 0;
    int last = height_ - 1;
    if (row >= 0) {
        if (row >= height_) return;
        first = last = row;
    }
    for (int y = first; y <= last; ++y) {
        u32* p = rows_[y];
        for (int x = 0; x < width_; ++x) op(p[x]);
    }
}

void CPixelSurface::Fill(const u32* argb, int row) {
    const u32 colour = *argb;
    ForRows(row, [colour](u32& pixel) { pixel = colour; });
}

void CPixelSurface::SetAlpha(u8 alpha, int row) {
    const u32 top = static_cast<u32>(alpha) << 24;
    ForRows(row, [top](u32& pixel) { pixel = (pixel & 0x00FFFFFF) | top; });
}

void CPixelSurface::SetOpaque(bool opaque, int row) { SetAlpha(opaque ? 0xFF : 0x00, row); }

}  // namespace common
