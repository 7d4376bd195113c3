#include "video/raster_ops.h"

#include <algorithm>

#include "video/canvas.h"

namespace emu {

namespace {

i64 Mod(i64 v, i64 m) {
    const i64 r = v % m;
    return r < 0 ? r + m : r;
}

// For m > 0.
i64 FloorDiv(i64 v, i64 m) { return v >= 0 ? v / m : -((m - 1 - v) / m); }
i64 CeilDiv(i64 v, i64 m) { return -FloorDiv(-v, m); }

// Beyond any coordinate: the bounds of a range that does not end.
constexpr i64 kUnbounded = i64{1} << 40;

// The steps k in [0, n) at which start + k * step (step 1 or -1) lies in
// [lo, hi], as [*first, *last]; false for none.
bool StepsWithin(i64 start, i64 step, i64 n, i64 lo, i64 hi, i64* first, i64* last) {
    *first = std::max<i64>(step > 0 ? lo - start : start - hi, 0);
    *last = std::min<i64>(step > 0 ? hi - start : start - lo, n - 1);
    return *first <= *last;
}

}  // namespace

bool CRasterOps::CombineRop(i32 code, u32& d, u32 s, u32 p) {
    if (code > 0x105 || code < 0) code &= 0xFF;
    switch (code) {
        case 0x100: d = ~(s ^ d); return true;
        case 0x101: d = ~(s & d); return true;
        case 0x102: d = ~(s | d); return true;
        case 0x103: d = ~(p ^ d); return true;
        case 0x104: d = ~(p & d); return true;
        case 0x105: d = ~(p | d); return true;
        case 0xAA: return false;
        // The common codes directly.
        case 0x00: d = 0; return true;
        case 0x05: d = ~(p | d); return true;
        case 0x0A: d = ~p & d; return true;
        case 0x0F: d = ~p; return true;
        case 0x11: d = ~(s | d); return true;
        case 0x22: d = ~s & d; return true;
        case 0x33: d = ~s; return true;
        case 0x44: d = s & ~d; return true;
        case 0x50: d = p & ~d; return true;
        case 0x55: d = ~d; return true;
        case 0x5A: d = p ^ d; return true;
        case 0x5F: d = ~(p & d); return true;
        case 0x66: d = s ^ d; return true;
        case 0x77: d = ~(s & d); return true;
        case 0x88: d = s & d; return true;
        case 0x99: d = ~(s ^ d); return true;
        case 0xA0: d = p & d; return true;
        case 0xA5: d = ~(p ^ d); return true;
        case 0xAF: d = ~p | d; return true;
        case 0xB8: d = ((p ^ d) & s) ^ p; return true;
        case 0xBB: d = ~s | d; return true;
        case 0xC0: d = s & p; return true;
        case 0xCC: d = s; return true;
        case 0xDD: d = s | ~d; return true;
        case 0xE2: d = ((p ^ d) & s) ^ d; return true;
        case 0xEE: d = s | d; return true;
        case 0xF0: d = p; return true;
        case 0xF5: d = p | ~d; return true;
        case 0xFA: d = p | d; return true;
        case 0xFB: d = ~s | p | d; return true;
        case 0xFF: d = 0xFFFFFFFF; return true;
        default: break;
    }
    // Bit k of the result is bit (p_k << 2 | s_k << 1 | d_k) of the code.
    u32 r = 0;
    for (int i = 0; i < 8; ++i) {
        if (!((code >> i) & 1)) continue;
        r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
    }
    d = r;
    return true;
}

u32 CRasterOps::LineMix(i32 code, u32 d, u32 s) {
    u32 r = 0;
    for (int i = 0; i < 4; ++i) {
        if (!((code >> i) & 1)) continue;
        r |= ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
    }
    return r;
}

u32 CRasterOps::Load(u64 offset) const {
    const u8* b = format_->params->Buffer + offset;
    u32 v = 0;
    for (int i = 0; i < format_->Bytes(); ++i) v |= static_cast<u32>(b[i]) << (8 * i);
    return v;
}

void CRasterOps::Store(u64 offset, u32 value) {
    u8* b = format_->params->Buffer + offset;
    for (int i = 0; i < format_->Bytes(); ++i) b[i] = static_cast<u8>(value >> (8 * i));
}

i64 CRasterOps::IndexOffset(i32 base, i64 index) const {
    const CanvasParameters& c = *format_->params;
    const i64 b = format_->Bytes();
    const i64 offset = b == 3 ? base + 3 * index : (base / b + index) * b;
    if (!c.Buffer || offset < 0 || offset + b > c.BufferSize) return -1;
    return offset;
}

bool CRasterOps::BufferColumns(i64 rowOffset, i64* lo, i64* hi) const {
    const CanvasParameters& c = *format_->params;
    const i64 b = format_->Bytes();
    if (!c.Buffer || c.BufferSize < b) return false;
    *lo = CeilDiv(-rowOffset, b);
    *hi = FloorDiv(c.BufferSize - b - rowOffset, b);
    return *lo <= *hi;
}

bool CRasterOps::BufferRows(i64 base, i64 stride, i64 lo, i64 hi, i64* top, i64* bottom) const {
    const CanvasParameters& c = *format_->params;
    const i64 b = format_->Bytes();
    if (!c.Buffer || c.BufferSize < b || lo > hi) return false;
    // Some x in [lo, hi] with y * stride + base + x * b in [0, size - b].
    i64 from = -base - hi * b, to = c.BufferSize - b - base - lo * b;
    if (stride == 0) {
        *top = -kUnbounded;
        *bottom = kUnbounded;
        return from <= 0 && to >= 0;
    }
    if (stride < 0) {
        std::swap(from, to);
        from = -from;
        to = -to;
        stride = -stride;
    }
    *top = CeilDiv(from, stride);
    *bottom = FloorDiv(to, stride);
    return *top <= *bottom;
}

bool CRasterOps::PutPixel(i32 x, i32 y, u32 source, u32 pattern) {
    const CanvasParameters& c = *format_->params;
    if (x < c.ClipLeft || x > c.ClipRight || y < c.ClipTop || y > c.ClipBottom || !c.Buffer) return false;
    const i64 b = format_->Bytes();
    const i64 offset = static_cast<i64>(y) * c.DestStride + c.DestBase + static_cast<i64>(x) * b;
    if (offset < 0 || offset + b > c.BufferSize) return false;
    u32 d = Load(static_cast<u64>(offset));
    if (!CombineRop(c.Rop, d, source, pattern)) return false;
    Store(static_cast<u64>(offset), d);
    return true;
}

bool CRasterOps::Pattern(i64 px, i64 py, u32* pattern) const {
    const CanvasParameters& c = *format_->params;
    if (!c.MonoPattern && !c.ColorPattern) {
        *pattern = 0;
        return true;
    }
    if (c.PatternWidth <= 0 || c.PatternHeight <= 0) return false;
    px = Mod(px, c.PatternWidth);
    py = Mod(py, c.PatternHeight);
    if (c.ColorPattern) {
        const u8* cell = c.ColorPattern + py * c.PatternStride + px * format_->Bytes();
        u32 v = 0;
        for (int b = 0; b < format_->Bytes(); ++b) v |= static_cast<u32>(cell[b]) << (8 * b);
        *pattern = v;
        return true;
    }
    const bool bit = (c.MonoPattern[py * c.PatternStride + (px >> 3)] >> (px & 7)) & 1;
    const u32* colour = bit ? c.PatternForeColor : c.PatternBackColor;
    if (!colour) return false;
    *pattern = *colour;
    return true;
}

bool CRasterOps::PutPatternPixel(i32 x, i32 y) {
    const CanvasParameters& c = *format_->params;
    u32 pattern = 0;
    if (!Pattern(static_cast<i64>(x) + c.PatternOriginX, static_cast<i64>(y) + c.PatternOriginY, &pattern)) return false;
    return PutPixel(x, y, format_->CurrentColor, pattern);
}

bool CRasterOps::Plot(i32 x, i32 y, bool solid) {
    return solid ? PutPixel(x, y, format_->CurrentColor, 0xFFFFFFFF) : PutPatternPixel(x, y);
}

bool CRasterOps::BlitRop(i32 w, i32 h, i32 sx, i32 sy, i32 sxs, i32 sys, i32 dx, i32 dy, i32 dxs, i32 dys) {
    const CanvasParameters& c = *format_->params;
    const u32 saved = format_->CurrentColor;
    auto pixel = [&](i64 i, i64 j) {
        u32 v = 0;
        if (!format_->ReadPixel(static_cast<i32>(sx + j * sxs), static_cast<i32>(sy + i * sys), c.SourceBase,
                                c.SourceStride, &v))
            return;
        format_->CurrentColor = v;
        PutPatternPixel(static_cast<i32>(dx + j * dxs), static_cast<i32>(dy + i * dys));
    };
    const auto unit = [](i32 step) { return step == 1 || step == -1; };
    if (!unit(sxs) || !unit(sys) || !unit(dxs) || !unit(dys)) {
        for (i64 i = 0; i < h; ++i)
            for (i64 j = 0; j < w; ++j) pixel(i, j);
        format_->CurrentColor = saved;
        return true;
    }
    // Only the pixels read from the buffer and written inside the clip and
    // the buffer are visited, in the same order: the work is bounded by the
    // pixels the transfer touches, not by its rectangle.
    i64 first = 0, last = 0, j0 = 0, j1 = 0, top = 0, bottom = 0, a = 0, b = 0;
    if (!StepsWithin(dy, dys, h, c.ClipTop, c.ClipBottom, &first, &last) ||
        !StepsWithin(dx, dxs, w, c.ClipLeft, c.ClipRight, &j0, &j1)) {
        format_->CurrentColor = saved;
        return true;
    }
    // Rows whose columns j0..j1 reach the buffer, as destination and source.
    const i64 dxa = dx + j0 * dxs, dxb = dx + j1 * dxs, sxa = sx + j0 * sxs, sxb = sx + j1 * sxs;
    if (!BufferRows(c.DestBase, c.DestStride, std::min(dxa, dxb), std::max(dxa, dxb), &top, &bottom) ||
        !StepsWithin(dy, dys, h, top, bottom, &a, &b) || (first = std::max(first, a)) > (last = std::min(last, b)) ||
        !BufferRows(c.SourceBase, c.SourceStride, std::min(sxa, sxb), std::max(sxa, sxb), &top, &bottom) ||
        !StepsWithin(sy, sys, h, top, bottom, &a, &b) || (first = std::max(first, a)) > (last = std::min(last, b))) {
        format_->CurrentColor = saved;
        return true;
    }
    for (i64 i = first; i <= last; ++i) {
        i64 lo = j0, hi = j1, x0 = 0, x1 = 0;
        if (!BufferColumns((dy + i * dys) * c.DestStride + c.DestBase, &x0, &x1) ||
            !StepsWithin(dx, dxs, w, x0, x1, &a, &b))
            continue;
        lo = std::max(lo, a);
        hi = std::min(hi, b);
        if (!BufferColumns((sy + i * sys) * c.SourceStride + c.SourceBase, &x0, &x1) ||
            !StepsWithin(sx, sxs, w, x0, x1, &a, &b))
            continue;
        lo = std::max(lo, a);
        hi = std::min(hi, b);
        for (i64 j = lo; j <= hi; ++j) pixel(i, j);
    }
    format_->CurrentColor = saved;
    return true;
}

bool CRasterOps::GenericLine(i32 x1, i32 y1, i32 x2, i32 y2, u8 mode, bool solid) {
    const CanvasParameters& c = *format_->params;
    // Spans visit only the pixels inside the clip and the buffer.
    if (y1 == y2) {
        if (y1 < c.ClipTop || y1 > c.ClipBottom) return false;
        i64 lo = 0, hi = -1;
        BufferColumns(static_cast<i64>(y1) * c.DestStride + c.DestBase, &lo, &hi);
        if (x2 < x1) {
            if (x1 < c.ClipLeft || x2 > c.ClipRight) return false;
            const i64 from = std::min<i64>({x1, c.ClipRight, hi}), to = std::max<i64>({x2, c.ClipLeft, lo});
            for (i64 x = from; x >= to; --x) Plot(static_cast<i32>(x), y1, solid);
            return true;
        }
        const i32 last = (mode == 1 || x1 == x2) ? x2 : x2 - 1;
        if (last < c.ClipLeft || x1 > c.ClipRight) return false;
        const i64 from = std::max<i64>({x1, c.ClipLeft, lo}), to = std::min<i64>({last, c.ClipRight, hi});
        for (i64 x = from; x <= to; ++x) Plot(static_cast<i32>(x), y1, solid);
        return true;
    }
    if (x1 == x2) {
        if (x1 < c.ClipLeft || x1 > c.ClipRight) return false;
        i64 top = 0, bottom = -1;
        BufferRows(c.DestBase, c.DestStride, x1, x1, &top, &bottom);
        if (y2 < y1) {
            const i64 from = std::min<i64>({y1, c.ClipBottom, bottom}), to = std::max<i64>({y2, c.ClipTop, top});
            for (i64 y = from; y >= to; --y) Plot(x1, static_cast<i32>(y), solid);
            return true;
        }
        const i32 last = mode == 0 ? y2 - 1 : y2;
        if (last < c.ClipTop || y1 > c.ClipBottom) return false;
        const i64 from = std::max<i64>({y1, c.ClipTop, top}), to = std::min<i64>({last, c.ClipBottom, bottom});
        for (i64 y = from; y <= to; ++y) Plot(x1, static_cast<i32>(y), solid);
        return true;
    }
    const i64 sx = x1 <= x2 ? 1 : -1, sy = y1 <= y2 ? 1 : -1;
    const i64 dX = std::abs(static_cast<i64>(x2) - x1), dY = std::abs(static_cast<i64>(y2) - y1);
    const bool keepEnd = mode != 0 || (dX == 1 && dY == 1);
    i64 x = x1, y = y1;
    Plot(x1, y1, solid);
    if (dX >= dY) {
        i64 e = 2 * dY - dX;
        for (i64 k = 1; k <= dX; ++k) {
            x += sx;
            if (e > 0) {
                y += sy;
                e += 2 * (dY - dX);
            } else {
                e += 2 * dY;
            }
            if (k < dX || keepEnd) Plot(static_cast<i32>(x), static_cast<i32>(y), solid);
        }
    } else {
        i64 e = 2 * dX - dY;
        for (i64 k = 1; k <= dY; ++k) {
            y += sy;
            if (e > 0) {
                x += sx;
                e += 2 * (dX - dY);
            } else {
                e += 2 * dX;
            }
            if (k < dY || keepEnd) Plot(static_cast<i32>(x), static_cast<i32>(y), solid);
        }
    }
    return true;
}

bool CRasterOps::DrawLineWithMode(i32 x1, i32 y1, i32 x2, i32 y2, u8 mode) {
    return GenericLine(x1, y1, x2, y2, mode, false);
}

bool CRasterOps::DrawLine(i32 x1, i32 y1, i32 x2, i32 y2) {
    const CanvasParameters& c = *format_->params;
    if (y1 == y2 && y1 >= c.ClipTop && y1 <= c.ClipBottom && c.Buffer) {
        const i32 lo = std::max(std::min(x1, x2), c.ClipLeft), hi = std::min(std::max(x1, x2), c.ClipRight);
        if (lo > hi) return false;
        const i64 b = format_->Bytes();
        const i64 row = static_cast<i64>(y1) * c.DestStride + c.DestBase;
        const i64 first = row + lo * b, last = row + hi * b;
        if (first >= 0 && last + b <= c.BufferSize) {
            if (c.LineMix == 10 || c.LineMix < 0 || c.LineMix > 15) return false;
            for (i64 at = first; at <= last; at += b)
                Store(static_cast<u64>(at), LineMix(c.LineMix, Load(static_cast<u64>(at)), format_->CurrentColor));
            return true;
        }
    }
    return GenericLine(x1, y1, x2, y2, 1, true);
}

bool CRasterOps::FillRectWithMode(i32 x1, i32 y1, i32 x2, i32 y2) {
    const CanvasParameters& c = *format_->params;
    const i32 top = std::min(y1, y2), bottom = std::max(y1, y2);
    if (bottom < c.ClipTop || top > c.ClipBottom) return false;
    // Rows outside the clip or the buffer draw nothing; only the others are
    // visited.
    const i32 step = y2 < y1 ? -1 : 1;
    i64 from = step > 0 ? std::max(y1, c.ClipTop) : std::min(y1, c.ClipBottom);
    i64 to = step > 0 ? std::min(y2, c.ClipBottom) : std::max(y2, c.ClipTop);
    i64 rowTop = 0, rowBottom = -1;
    const i64 left = std::max(std::min(x1, x2), c.ClipLeft), right = std::min(std::max(x1, x2), c.ClipRight);
    if (!BufferRows(c.DestBase, c.DestStride, left, right, &rowTop, &rowBottom)) return true;
    from = step > 0 ? std::max(from, rowTop) : std::min(from, rowBottom);
    to = step > 0 ? std::min(to, rowBottom) : std::max(to, rowTop);
    for (i64 y = from; step > 0 ? y <= to : y >= to; y += step) DrawLineWithMode(x1, static_cast<i32>(y), x2, static_cast<i32>(y), 1);
    return true;
}

bool CRasterOps::FillRect(i32 x1, i32 y1, i32 x2, i32 y2) {
    const CanvasParameters& c = *format_->params;
    const i32 top = std::min(y1, y2), bottom = std::max(y1, y2);
    if (bottom < c.ClipTop || top > c.ClipBottom) return false;
    const i32 step = y2 < y1 ? -1 : 1;
    const i32 from = step > 0 ? std::max(y1, c.ClipTop) : std::min(y1, c.ClipBottom);
    const i32 to = step > 0 ? std::min(y2, c.ClipBottom) : std::max(y2, c.ClipTop);
    for (i64 y = from; step > 0 ? y <= to : y >= to; y += step) DrawLine(x1, static_cast<i32>(y), x2, static_cast<i32>(y));
    return true;
}

bool CRasterOps::DrawRectWithMode(i32 x1, i32 y1, i32 x2, i32 y2) {
    const CanvasParameters& c = *format_->params;
    if (std::max(y1, y2) < c.ClipTop || std::min(y1, y2) > c.ClipBottom) return false;
    const i32 s = y1 < y2 ? 1 : -1;
    DrawLineWithMode(x1, y1, x2, y1, 1);
    DrawLineWithMode(x2, y1 + s, x2, y2 - s, 1);
    DrawLineWithMode(x2, y2, x1, y2, 1);
    DrawLineWithMode(x1, y2 - s, x1, y1 + s, 1);
    return true;
}

bool CRasterOps::DrawRect(i32 x1, i32 y1, i32 x2, i32 y2) {
    const CanvasParameters& c = *format_->params;
    if (std::max(y1, y2) < c.ClipTop || std::min(y1, y2) > c.ClipBottom) return false;
    const i32 s = y1 < y2 ? 1 : -1;
    DrawLine(x1, y1, x2, y1);
    DrawLine(x2, y1 + s, x2, y2 - s);
    DrawLine(x2, y2, x1, y2);
    DrawLine(x1, y2 - s, x1, y1 + s);
    return true;
}

bool CRasterOps::CopyRectPixelwise(i32 w, i32 h, u32 off, i32 is, i32 ros, i32 dx, i32 dy, i32 dxs, i32 dys) {
    const u32 saved = format_->CurrentColor;
    i64 y = dy;
    for (i32 i = 0; i < h; ++i) {
        u32 index = 0;
        i64 x = dx;
        for (i32 j = 0; j < w; ++j) {
            u32 v = 0;
            if (format_->ReadPixelAt(off, index, &v)) {
                format_->CurrentColor = v;
                PutPatternPixel(static_cast<i32>(x), static_cast<i32>(y));
            }
            index += static_cast<u32>(is);
            x += dxs;
        }
        off += static_cast<u32>(ros);
        y += dys;
    }
    format_->CurrentColor = saved;
    return true;
}

bool CRasterOps::ExpandMonoRow(i32 w, i32 h, i64 bitOffset, i32 dir, i64 rowStep, i32 dx, i32 dy, i32 dxs, i32 dys,
                               const u32* one, const u32* zero) {
    if (dir == 0) return false;
    const CanvasParameters& c = *format_->params;
    const u32 saved = format_->CurrentColor;
    i64 y = dy;
    for (i32 i = 0; i < h; ++i) {
        i64 bit = bitOffset, x = dx;
        i64 loaded = -1;
        u32 byte = 0;
        for (i32 j = 0; j < w; ++j) {
            const i64 at = bit >> 3;
            // A byte outside the buffer keeps the bits of the last one read.
            if (at != loaded && at >= 0 && at < c.BufferSize && c.Buffer) byte = c.Buffer[at];
            loaded = at;
            const u32* colour = ((byte >> (bit & 7)) & 1) ? one : zero;
            if (colour) {
                format_->CurrentColor = *colour;
                PutPatternPixel(static_cast<i32>(x), static_cast<i32>(y));
            }
            bit += dir > 0 ? 1 : -1;
            x += dxs;
        }
        bitOffset += rowStep;
        y += dys;
    }
    format_->CurrentColor = saved;
    return true;
}

bool CRasterOps::MoveRect(i32 w, i32 h, i64 si, i64 di, i64 ss, i64 ds, i64 srs, i64 drs) {
    const CanvasParameters& c = *format_->params;
    for (i64 i = 0; i < h; ++i) {
        i64 s = si + i * srs, d = di + i * drs;
        for (i64 j = 0; j < w; ++j, s += ss, d += ds) {
            const i64 from = IndexOffset(c.SourceBase, s), to = IndexOffset(c.DestBase, d);
            if (from >= 0 && to >= 0) Store(static_cast<u64>(to), Load(static_cast<u64>(from)));
        }
    }
    return true;
}

bool CRasterOps::BlitWithMask(i32 w, i32 h, i64 si, i64 di, i64 ss, i64 ds, i64 srs, i64 drs) {
    const CanvasParameters& c = *format_->params;
    for (i64 i = 0; i < h; ++i) {
        i64 s = si + i * srs, d = di + i * drs;
        for (i64 j = 0; j < w; ++j, s += ss, d += ds) {
            const i64 from = IndexOffset(c.SourceBase, s), to = IndexOffset(c.DestBase, d);
            if (from < 0 || to < 0) continue;
            u32 pattern = 0;
            if (!Pattern(static_cast<i64>(c.PatternOriginX) + j, static_cast<i64>(c.PatternOriginY) + i, &pattern)) continue;
            u32 v = Load(static_cast<u64>(to));
            if (CombineRop(c.Rop, v, Load(static_cast<u64>(from)), pattern)) Store(static_cast<u64>(to), v);
        }
    }
    return true;
}

bool CRasterOps::DrawMonoBitmap(i32 w, i32 h, i64 bitOffset, i64 di, i32, i64 ds, i64 rowBits, i64 drs, const u32* one,
                                const u32* zero) {
    if (!one && !zero) return false;
    const CanvasParameters& c = *format_->params;
    if (c.LineMix != 12) return !(c.LineMix == 10 || c.LineMix < 0 || c.LineMix > 15);
    const bool clip = format_->Bytes() == 4;
    i64 firstRow = 0, firstColumn = 0;
    if (clip) {
        const i64 perRow = c.DestStride / 4;
        firstRow = perRow ? di / perRow : 0;
        firstColumn = perRow ? di % perRow : di;
        if (firstRow + h - 1 < c.ClipTop || firstRow > c.ClipBottom) return false;
        if (firstColumn + w - 1 < c.ClipLeft || firstColumn > c.ClipRight) return false;
    }
    for (i64 i = 0; i < h; ++i) {
        const i64 rowStart = c.SourceBase + (bitOffset + i * rowBits) / 8;
        i64 d = di + i * drs;
        u32 byte = 0;
        for (i64 j = 0; j < w; ++j, d += ds) {
            if ((j & 7) == 0) {
                const i64 at = rowStart + j / 8;
                byte = (c.Buffer && at >= 0 && at < c.BufferSize) ? c.Buffer[at] : 0;
            }
            const u32* colour = ((byte >> (j & 7)) & 1) ? one : zero;
            if (!colour) continue;
            if (clip) {
                const i64 y = firstRow + i, x = firstColumn + j;
                if (y < c.ClipTop || y > c.ClipBottom || x < c.ClipLeft || x > c.ClipRight) continue;
            }
            const i64 to = IndexOffset(c.DestBase, d);
            if (to >= 0) Store(static_cast<u64>(to), *colour);
        }
    }
    return true;
}

}  // namespace emu
