/*
 * Draws and reads single pixels in a flat byte buffer, and saves and restores the drawing
 * parameters. The four pixel formats of a canvas share its one parameter block, so a changed
 * stride, clip or raster operation applies from the next pixel on. Colours differ: the selected
 * format keeps them already converted, and SelectFormat must run again after the depth or the RGB
 * colours change. A write passes the clip and bounds tests, reads the old pixel, combines it with
 * source and pattern and stores the result. LoadState succeeds only once Init has supplied a
 * buffer.
 */
#include "video/canvas.h"

#include "foundation/little_endian.h"
#include "foundation/state_archive.h"

namespace emu {

namespace {

common::CNarrowString N(const char* text) { return common::CNarrowString(text); }

}  // namespace

bool CombineRop(i32 rop, u32 d, u32 s, u32 p, u32* out) {
    // AAh would give the destination back unchanged, so refusing it lets the caller skip the
    // store. *out is left alone on refusal.
    if (rop < 0 || rop > 0xFF || rop == 0xAA) return false;
    // Bit i of the code is the result for pattern, source, destination
    // bits (i >> 2, i >> 1, i) & 1.
    u32 r = 0;
    // Each set bit adds one of the eight combinations of p, s and d, for all 32 bits at once. CCh
    // has bits 2, 3, 6 and 7, the four where s is 1, so the result is s; 66h has bits 1, 2, 5 and
    // 6 and gives s ^ d.
    for (int i = 0; i < 8; ++i) {
        if (!((rop >> i) & 1)) continue;
        r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
    }
    *out = r;
    return true;
}

// ---- pixel formats

u32 CPixelFormat::Load(u64 offset) const {
    // The lowest byte comes first: 11h 22h 33h in a 3-byte format loads as 332211h. The offset is
    // not checked here, so callers must have done it.
    u32 v = 0;
    for (int b = 0; b < bytes_; ++b) v |= static_cast<u32>(params->Buffer[offset + b]) << (8 * b);
    return v;
}

// Writes just the low bytes_ bytes, which drops the bits an inverting raster operation sets above
// the pixel.
void CPixelFormat::Store(u64 offset, u32 value) {
    for (int b = 0; b < bytes_; ++b) params->Buffer[offset + b] = static_cast<u8>(value >> (8 * b));
}

// False means that nothing was written, be it for the clip, the bounds, a null buffer or the
// no-operation code.
bool CPixelFormat::PutPixel(i32 x, i32 y, u32 source, u32 pattern) {
    const CanvasParameters& c = *params;
    if (x < c.ClipLeft || x > c.ClipRight || y < c.ClipTop || y > c.ClipBottom || !c.Buffer) return false;
    const i64 offset = static_cast<i64>(y) * c.DestStride + c.DestBase + static_cast<i64>(x) * bytes_;
    // The whole pixel must fit: with 4-byte pixels and a buffer of 100 bytes, offset 96 passes and
    // 97 fails.
    if (offset < 0 || offset + bytes_ > c.BufferSize) return false;
    u32 result = 0;
    if (!CombineRop(c.Rop, Load(static_cast<u64>(offset)), source, pattern, &result)) return false;
    Store(static_cast<u64>(offset), result);
    return true;
}

// Base and stride come from the caller, so source and destination can both be read this way. The
// clip is not applied.
bool CPixelFormat::ReadPixel(i32 x, i32 y, i32 base, i32 stride, u32* out) {
    if (!params->Buffer) return false;
    const i64 offset = static_cast<i64>(x) * bytes_ + base + static_cast<i64>(y) * stride;
    if (offset < 0 || offset + bytes_ > params->BufferSize) return false;
    *out = Load(static_cast<u64>(offset));
    return true;
}

bool CPixelFormat::ReadPixelAt(u32 offset, u32 index, u32* out) {
    // A buffer smaller than one pixel has to be refused first: BufferSize - bytes_ would be
    // negative and turn into a huge limit when cast to u64 below.
    if (!params->Buffer || params->BufferSize < bytes_) return false;
    const u64 at = static_cast<u64>(offset) + static_cast<u64>(index) * static_cast<u64>(bytes_);
    if (at > static_cast<u64>(params->BufferSize - bytes_)) return false;
    *out = Load(at);
    return true;
}

// Reads through the source base and stride, whereas PutPixel writes through the destination ones.
bool CPixelFormat::GetPixelRgb(i32 x, i32 y, u32* rgb) {
    u32 pixel = 0;
    if (!ReadPixel(x, y, params->SourceBase, params->SourceStride, &pixel)) return false;
    ColorToRgb(pixel, rgb);
    return true;
}

bool CPixelFormat::PatternCell(i32 x, i32 y, i64* px, i64* py) const {
    const CanvasParameters& c = *params;
    if (c.PatternWidth <= 0 || c.PatternHeight <= 0) return false;
    *px = (static_cast<i64>(x) + c.PatternOriginX) % c.PatternWidth;
    *py = (static_cast<i64>(y) + c.PatternOriginY) % c.PatternHeight;
    // The C++ remainder keeps the sign of the dividend: x = -3 with origin 0 and width 8 gives -3,
    // which this moves to cell 5.
    if (*px < 0) *px += c.PatternWidth;
    if (*py < 0) *py += c.PatternHeight;
    return true;
}

bool CPixelFormat::PutPatternPixel(i32 x, i32 y) {
    const CanvasParameters& c = *params;
    i64 px = 0, py = 0;
    // A colour pattern wins over a mono one. Its cells are stored in the target's own pixel
    // format, so they are used without conversion.
    if (c.ColorPattern) {
        if (!PatternCell(x, y, &px, &py)) return false;
        const u8* cell = c.ColorPattern + py * c.PatternStride + px * bytes_;
        u32 pattern = 0;
        for (int b = 0; b < bytes_; ++b) pattern |= static_cast<u32>(cell[b]) << (8 * b);
        return PutPixel(x, y, CurrentColor, pattern);
    }
    if (c.MonoPattern) {
        if (!PatternCell(x, y, &px, &py)) return false;
        // Bit 0 is the leftmost cell of a byte: px = 10 reads bit 2 of byte 1.
        const bool bit = (c.MonoPattern[py * c.PatternStride + (px >> 3)] >> (px & 7)) & 1;
        const u32* colour = bit ? c.PatternForeColor : c.PatternBackColor;
        // A null colour leaves the pixel as it is, so a mono pattern can paint its set bits and
        // let the rest show through.
        if (!colour) return false;
        return PutPixel(x, y, CurrentColor, *colour);
    }
    return PutPixel(x, y, CurrentColor, 0);
}

void CPixelFormat16::ColorFromRgb(const u32* rgb, u32* pixel) {
    // FF8040h becomes F800h | 0400h | 0008h = FC08h.
    const u32 red = (*rgb >> 16) & 0xFF, green = (*rgb >> 8) & 0xFF, blue = *rgb & 0xFF;
    *pixel = (red & 0xF8) << 8 | (green & 0xFC) << 3 | blue >> 3;
}

// The bits lost in packing come back as 0, not as copies of the high bits: FC08h gives FFF88040h,
// and white comes back as FFF8FCF8h.
void CPixelFormat16::ColorToRgb(u32 p, u32* rgb) {
    *rgb = 0xFF000000u | ((p >> 8) & 0xF8) << 16 | ((p >> 5) & 0x3F) << 10 | ((p << 3) & 0xFF);
}

// ---- canvas

CCanvas::CCanvas() {
    // The formats point into this very object; a copied canvas would go on using the parameters of
    // the first.
    format8_.params = format16_.params = format24_.params = format32_.params = &params;
    SelectFormat();
}

bool CCanvas::SelectFormat() {
    CPixelFormat* formats[] = {&format8_, &format16_, &format24_, &format32_};
    if (BytesPerPixel < 1 || BytesPerPixel > 4) return false;
    CurrentFormat = formats[BytesPerPixel - 1];
    // The colours are converted again because each format has its own CurrentColor and BackPixel,
    // which may be stale from its last use.
    CurrentFormat->ColorFromRgb(&params.ForeColor, &CurrentFormat->CurrentColor);
    CurrentFormat->ColorFromRgb(&params.BackColor, &CurrentFormat->BackPixel);
    return true;
}

// On a null buffer or a size of 0 or less the canvas keeps its former state.
bool CCanvas::Init(u8* buffer, i32 size, i32) {
    if (!buffer || size <= 0) return false;
    params = CanvasParameters{};
    params.Buffer = buffer;
    params.BufferSize = size;
    params.Reserved8 = params.Reserved9 = 1;
    BytesPerPixel = 4;
    // This must follow the reset of params, since the pixel colours are derived from the default
    // RGB colours.
    SelectFormat();
    // Minimum above maximum stands for an empty range, so the first changed row can replace both.
    ChangedRowMin = 10000000;
    ChangedRowMax = -10000000;
    Changed = true;
    return true;
}

void CCanvas::SaveParameters(u8* out) const {
    const CanvasParameters& p = params;
    // The position in this array is the file format: LoadState fetches words by the same index. 29
    // words of 4 bytes fill the kParameterBytes that out must hold.
    const u32 words[29] = {0,
                           static_cast<u32>(p.BufferSize),
                           static_cast<u32>(p.Reserved2),
                           static_cast<u32>(p.Reserved3),
                           static_cast<u32>(p.SourceStride),
                           static_cast<u32>(p.DestStride),
                           static_cast<u32>(p.SourceBase),
                           static_cast<u32>(p.DestBase),
                           static_cast<u32>(p.Reserved8),
                           static_cast<u32>(p.Reserved9),
                           static_cast<u32>(p.Reserved10),
                           static_cast<u32>(p.Reserved11),
                           static_cast<u32>(p.ClipLeft),
                           static_cast<u32>(p.ClipTop),
                           static_cast<u32>(p.ClipRight),
                           static_cast<u32>(p.ClipBottom),
                           p.ForeColor,
                           p.BackColor,
                           static_cast<u32>(p.LineMix),
                           static_cast<u32>(p.Rop),
                           0,
                           0,
                           static_cast<u32>(p.PatternWidth),
                           static_cast<u32>(p.PatternHeight),
                           static_cast<u32>(p.PatternOriginX),
                           static_cast<u32>(p.PatternOriginY),
                           static_cast<u32>(p.PatternStride),
                           0,
                           0};
    for (int i = 0; i < 29; ++i) common::PutLe32(out + i * 4, words[i]);
}

// The order of the fields must match LoadState. The two converted colours are saved beside the RGB
// ones, as they can differ from what a fresh conversion gives.
bool CCanvas::SaveState(common::CStateArchive* archive) {
    u8 par[kParameterBytes];
    SaveParameters(par);
    const u8 version = 1;
    const u8 bpp = static_cast<u8>(BytesPerPixel);
    return archive->BeginSection("_WCAN") && archive->WriteU8(version, N("VER")) &&
           archive->WriteBlock(par, sizeof par, N("PAR")) && archive->WriteU8(bpp, N("BPP")) &&
           archive->WriteU32(CurrentFormat->CurrentColor, N("FFGC")) &&
           archive->WriteU32(CurrentFormat->BackPixel, N("FBGC")) && archive->EndSection("_WCAN");
}

// Everything is read into locals and checked first, so a refused state leaves the canvas
// unchanged.
bool CCanvas::LoadState(common::CStateArchive* archive) {
    u8 version = 0, bpp = 0;
    u8 par[kParameterBytes];
    u32 fore = 0, back = 0;
    if (!archive->ExpectBegin("_WCAN") || !archive->ReadU8(version, N("VER")) || version != 1 ||
        !archive->ReadBlock(par, sizeof par, N("PAR")) || !archive->ReadU8(bpp, N("BPP")) ||
        !archive->ReadU32(fore, N("FFGC")) || !archive->ReadU32(back, N("FBGC")) || !archive->ExpectEnd("_WCAN"))
        return false;
    // The saved parameters belong to video memory of this size only.
    if (!params.Buffer || static_cast<i32>(common::GetLe32(par + 4)) != params.BufferSize || bpp < 1 || bpp > 4) return false;
    // The cast to i32 brings negative values back: FFF0BDC1h is the clip edge -999999.
    auto word = [&](int i) { return static_cast<i32>(common::GetLe32(par + i * 4)); };
    CanvasParameters p = params;
    p.Reserved2 = word(2);
    p.Reserved3 = word(3);
    p.SourceStride = word(4);
    p.DestStride = word(5);
    p.SourceBase = word(6);
    p.DestBase = word(7);
    p.Reserved8 = word(8);
    p.Reserved9 = word(9);
    p.Reserved10 = word(10);
    p.Reserved11 = word(11);
    p.ClipLeft = word(12);
    p.ClipTop = word(13);
    p.ClipRight = word(14);
    p.ClipBottom = word(15);
    p.ForeColor = static_cast<u32>(word(16));
    p.BackColor = static_cast<u32>(word(17));
    p.LineMix = word(18);
    p.Rop = word(19);
    // Pointers cannot be restored, so the owner has to set the patterns again; until then
    // PutPatternPixel draws with pattern 0.
    p.MonoPattern = p.ColorPattern = nullptr;
    p.PatternWidth = word(22);
    p.PatternHeight = word(23);
    p.PatternOriginX = word(24);
    p.PatternOriginY = word(25);
    p.PatternStride = word(26);
    p.PatternForeColor = p.PatternBackColor = nullptr;
    params = p;
    Changed = true;
    BytesPerPixel = bpp;
    SelectFormat();
    // These go after SelectFormat, which would overwrite them with colours converted from the RGB
    // values.
    CurrentFormat->CurrentColor = fore;
    CurrentFormat->BackPixel = back;
    return true;
}

}  // namespace emu
