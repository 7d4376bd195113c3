// Drawing operations over a canvas pixel format: the raster-operation
// combination every pattern-aware pixel write goes through, screen-to-
// screen block transfers, lines with and without their end point, rectangle
// outlines and fills, and the pixel-index transfers and monochrome
// expansions of an accelerator. Coordinates are the canvas's destination
// coordinates; pixels outside the clip rectangle or the buffer are skipped
// (transfers, spans and fills do not visit them, so their work is bounded by
// the pixels they touch), and every offset is worked out in 64 bits.
#pragma once

#include "foundation/types.h"

namespace emu {

class CPixelFormat;
struct CanvasParameters;

class CRasterOps {
public:
    // 00h-FFh ternary codes over destination, source and pattern; 100h-105h
    // the two-operand codes not (S xor D), not (S and D), not (S or D), not
    // (P xor D), not (P and D), not (P or D); above 105h the low 8 bits.
    // False only for the no-operation AAh, leaving d alone.
    static bool CombineRop(i32 code, u32& d, u32 s, u32 p);
    // The sixteen two-operand mixes of d and s: bit k of the result is bit
    // (s_k << 1 | d_k) of code.
    static u32 LineMix(i32 code, u32 d, u32 s);

    explicit CRasterOps(CPixelFormat* format) : format_(format) {}

    // The pixel at (x, y) becomes CombineRop(Rop, pixel, source, pattern);
    // false when clipped, outside the buffer or Rop AAh.
    bool PutPixel(i32 x, i32 y, u32 source, u32 pattern);
    // CurrentColor through the colour or monochrome pattern; false where a
    // monochrome pattern bit has no colour.
    bool PutPatternPixel(i32 x, i32 y);

    bool BlitRop(i32 width, i32 height, i32 sx, i32 sy, i32 sxStep, i32 syStep, i32 dx, i32 dy, i32 dxStep,
                 i32 dyStep);
    // mode 1 includes the end point.
    bool DrawLineWithMode(i32 x1, i32 y1, i32 x2, i32 y2, u8 mode);
    bool FillRectWithMode(i32 x1, i32 y1, i32 x2, i32 y2);
    bool DrawRectWithMode(i32 x1, i32 y1, i32 x2, i32 y2);
    // Both end points, CurrentColor with an all-ones pattern; horizontal
    // spans inside the buffer go through LineMix.
    bool DrawLine(i32 x1, i32 y1, i32 x2, i32 y2);
    bool FillRect(i32 x1, i32 y1, i32 x2, i32 y2);
    bool DrawRect(i32 x1, i32 y1, i32 x2, i32 y2);
    bool CopyRectPixelwise(i32 width, i32 height, u32 sourceOffset, i32 sourceIndexStep, i32 sourceRowStep, i32 dx,
                           i32 dy, i32 dxStep, i32 dyStep);
    bool ExpandMonoRow(i32 width, i32 height, i64 bitOffset, i32 direction, i64 bitRowStep, i32 dx, i32 dy,
                       i32 dxStep, i32 dyStep, const u32* one, const u32* zero);
    // Pixel indexes from SourceBase and DestBase; no clip, no raster
    // operation.
    bool MoveRect(i32 width, i32 height, i64 sourceIndex, i64 destIndex, i64 sourceStep, i64 destStep,
                  i64 sourceRowStep, i64 destRowStep);
    // As MoveRect, each pixel combined by Rop with the pattern.
    bool BlitWithMask(i32 width, i32 height, i64 sourceIndex, i64 destIndex, i64 sourceStep, i64 destStep,
                      i64 sourceRowStep, i64 destRowStep);
    // Source bits from SourceBase + bitOffset / 8, bit 0 first; row r of
    // the source starts sourceRowBits * r bits further on.
    bool DrawMonoBitmap(i32 width, i32 height, i64 bitOffset, i64 destIndex, i32 reserved, i64 destStep,
                        i64 sourceRowBits, i64 destRowStep, const u32* one, const u32* zero);

private:
    // The columns of the row at rowOffset (y * stride + base) whose pixels
    // lie in the buffer, as [*lo, *hi]; false for none.
    bool BufferColumns(i64 rowOffset, i64* lo, i64* hi) const;
    // The rows y in which some column of [lo, hi] lies in the buffer at base
    // and stride, as [*top, *bottom] (unbounded for stride 0); false for none.
    bool BufferRows(i64 base, i64 stride, i64 lo, i64 hi, i64* top, i64* bottom) const;
    // Byte offset of pixel index i from base, or -1 outside the buffer.
    i64 IndexOffset(i32 base, i64 index) const;
    u32 Load(u64 offset) const;
    void Store(u64 offset, u32 value);
    bool Pattern(i64 px, i64 py, u32* pattern) const;
    bool GenericLine(i32 x1, i32 y1, i32 x2, i32 y2, u8 mode, bool solid);
    bool Plot(i32 x, i32 y, bool solid);

    CPixelFormat* format_;
};

}  // namespace emu
