// The drawing target of the 2D engine: video memory seen as rows of pixels
// of 1, 2, 3 or 4 bytes, with the parameters an accelerator keeps between
// commands (strides, bases, inclusive clip, colours, raster operation,
// pattern) and the range of rows changed since the owner last looked. The
// pixel formats convert colours and address, read and write pixels.
// Offsets are worked out in 64 bits and checked against the buffer.
#pragma once

#include "foundation/types.h"

namespace common {
class CStateArchive;
}

namespace emu {

// Saved whole as "PAR": 29 words of 32 bits, pointer words written as 0.
struct CanvasParameters {
    u8* Buffer = nullptr;
    i32 BufferSize = 0;
    i32 Reserved2 = 0, Reserved3 = 0;
    i32 SourceStride = 0, DestStride = 0, SourceBase = 0, DestBase = 0;
    i32 Reserved8 = -1, Reserved9 = -1, Reserved10 = -1, Reserved11 = -1;
    i32 ClipLeft = -999999, ClipTop = -999999, ClipRight = 1000000, ClipBottom = 1000000;
    u32 ForeColor = 0xFFFFFF, BackColor = 0;
    i32 LineMix = 12, Rop = 0xCC;
    u8* MonoPattern = nullptr;
    u8* ColorPattern = nullptr;
    i32 PatternWidth = 0, PatternHeight = 0, PatternOriginX = 0, PatternOriginY = 0, PatternStride = 0;
    u32* PatternForeColor = nullptr;
    u32* PatternBackColor = nullptr;
};

// The ternary raster operation of code rop (0-255) on destination d,
// source s and pattern p; false for the no-operation AAh and for codes the
// canvas does not know.
bool CombineRop(i32 rop, u32 d, u32 s, u32 p, u32* out);

class CPixelFormat {
public:
    explicit CPixelFormat(int bytes) : bytes_(bytes) {}
    virtual ~CPixelFormat() = default;

    virtual void ColorFromRgb(const u32* rgb, u32* pixel) { *pixel = *rgb; }
    virtual void ColorToRgb(u32 pixel, u32* rgb) { *rgb = pixel; }
    bool PutPixelSolid(i32 x, i32 y, u32 value) { return PutPixel(x, y, value, 0xFFFFFFFF); }
    virtual bool PutPixel(i32 x, i32 y, u32 source, u32 pattern);
    virtual bool ReadPixel(i32 x, i32 y, i32 base, i32 stride, u32* out);
    virtual bool ReadPixelAt(u32 offset, u32 index, u32* out);
    bool PutPixelCurrentColor(i32 x, i32 y) { return PutPixelSolid(x, y, CurrentColor); }
    bool GetPixelRgb(i32 x, i32 y, u32* rgb);
    virtual bool PutPatternPixel(i32 x, i32 y);

    int Bytes() const { return bytes_; }
    CanvasParameters* params = nullptr;
    u32 CurrentColor = 0;
    u32 BackPixel = 0;

protected:
    u32 Load(u64 offset) const;
    void Store(u64 offset, u32 value);
    // Pattern cell of (x, y); false for a pattern of no size.
    bool PatternCell(i32 x, i32 y, i64* px, i64* py) const;

private:
    int bytes_;
};

class CPixelFormat8 : public CPixelFormat {
public:
    CPixelFormat8() : CPixelFormat(1) {}
};

class CPixelFormat16 : public CPixelFormat {
public:
    CPixelFormat16() : CPixelFormat(2) {}
    // 5-6-5.
    void ColorFromRgb(const u32* rgb, u32* pixel) override;
    void ColorToRgb(u32 pixel, u32* rgb) override;
};

class CPixelFormat24 : public CPixelFormat {
public:
    CPixelFormat24() : CPixelFormat(3) {}
};

class CPixelFormat32 : public CPixelFormat {
public:
    CPixelFormat32() : CPixelFormat(4) {}
};

class CCanvas {
public:
    static constexpr u32 kParameterBytes = 116;

    CCanvas();
    virtual ~CCanvas() = default;
    CCanvas(const CCanvas&) = delete;
    CCanvas& operator=(const CCanvas&) = delete;

    virtual bool Init(u8* buffer, i32 size, i32 reserved);
    // The format of BytesPerPixel; false, keeping the old one, outside 1-4.
    bool SelectFormat();

    bool SaveState(common::CStateArchive* archive);
    bool LoadState(common::CStateArchive* archive);
    void SaveParameters(u8* out) const;

    i32 BytesPerPixel = 4;
    i32 ChangedRowMin = 10000000;
    i32 ChangedRowMax = -10000000;
    bool Changed = true;
    CanvasParameters params;
    CPixelFormat* CurrentFormat = nullptr;

private:
    CPixelFormat8 format8_;
    CPixelFormat16 format16_;
    CPixelFormat24 format24_;
    CPixelFormat32 format32_;
};

}  // namespace emu
