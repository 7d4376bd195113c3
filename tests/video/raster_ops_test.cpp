#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "video/canvas.h"
#include "video/raster_ops.h"

namespace {

using Points = std::set<std::pair<int, int>>;

// Bit k of the result from the code's truth table, one bit at a time.
u32 ReferenceRop(int code, u32 d, u32 s, u32 p) {
    u32 r = 0;
    for (int k = 0; k < 32; ++k) {
        const int row = ((p >> k) & 1) << 2 | ((s >> k) & 1) << 1 | ((d >> k) & 1);
        r |= static_cast<u32>((code >> row) & 1) << k;
    }
    return r;
}

TEST(RasterOpsTest, TernaryCodesMatchTheTruthTable) {
    const u32 d = 0xF0F0CC33, s = 0xFF00AA55, p = 0x3C3C0FF0;
    for (int code = 0; code < 256; ++code) {
        u32 out = d;
        if (code == 0xAA) {
            EXPECT_FALSE(emu::CRasterOps::CombineRop(code, out, s, p));
            EXPECT_EQ(out, d);
            continue;
        }
        ASSERT_TRUE(emu::CRasterOps::CombineRop(code, out, s, p)) << code;
        EXPECT_EQ(out, ReferenceRop(code, d, s, p)) << std::hex << code;
    }
}

TEST(RasterOpsTest, NamedCodesAndTheExtraOnes) {
    const u32 d = 0x0000FFFF, s = 0x00FF00FF, p = 0x0F0F0F0F;
    struct Case {
        int code;
        u32 d, s, p, result;
    } cases[] = {
        {0xCC, d, s, p, s},
        {0xF0, d, s, p, p},
        {0x55, d, s, p, ~d},
        {0x5A, d, s, p, p ^ d},
        {0xBB, d, s, p, d | ~s},
        {0xFB, d, s, p, d | ~s | p},
        {0x23, 0, 0, 0, 0xFFFFFFFF},
        {0x100, d, s, p, ~(s ^ d)},
        {0x101, d, s, p, ~(s & d)},
        {0x102, d, s, p, ~(s | d)},
        {0x103, d, s, p, ~(p ^ d)},
        {0x104, d, s, p, ~(p & d)},
        {0x105, d, s, p, ~(p | d)},
        {0x1CC, d, s, p, s},  // above 105h: the low 8 bits
        {0x166, d, s, p, s ^ d},
    };
    for (const Case& c : cases) {
        u32 out = c.d;
        ASSERT_TRUE(emu::CRasterOps::CombineRop(c.code, out, c.s, c.p)) << std::hex << c.code;
        EXPECT_EQ(out, c.result) << std::hex << c.code;
    }
    u32 out = d;
    EXPECT_FALSE(emu::CRasterOps::CombineRop(0x1AA, out, s, p));
}

TEST(RasterOpsTest, LineMixCodes) {
    const u32 d = 0x00FF00FF, s = 0x0F0F0F0F;
    const u32 expect[16] = {0,      ~(s | d), ~s & d, ~s,    s & ~d, ~d,     s ^ d,  ~(s & d),
                            s & d,  ~(s ^ d), d,      ~s | d, s,     s | ~d, s | d,  0xFFFFFFFF};
    for (int code = 0; code < 16; ++code) EXPECT_EQ(emu::CRasterOps::LineMix(code, d, s), expect[code]) << code;
}

// A canvas of w x h pixels of `bytes` each, its buffer filled with fill.
struct Canvas {
    Canvas(int bytesPerPixel, int w, int h, u8 fill = 0) : buffer(static_cast<size_t>(w) * h * bytesPerPixel, fill) {
        EXPECT_TRUE(canvas.Init(buffer.data(), static_cast<i32>(buffer.size()), 0));
        canvas.BytesPerPixel = bytesPerPixel;
        EXPECT_TRUE(canvas.SelectFormat());
        canvas.params.DestStride = canvas.params.SourceStride = w * bytesPerPixel;
        width = w;
        bytes = bytesPerPixel;
    }
    emu::CRasterOps Ops() { return emu::CRasterOps(canvas.CurrentFormat); }
    u32 At(int x, int y) const {
        u32 v = 0;
        for (int b = 0; b < bytes; ++b) v |= static_cast<u32>(buffer[(y * width + x) * bytes + b]) << (8 * b);
        return v;
    }
    void Set(int x, int y, u32 v) {
        for (int b = 0; b < bytes; ++b) buffer[(y * width + x) * bytes + b] = static_cast<u8>(v >> (8 * b));
    }
    // Pixels that differ from `background`.
    Points Drawn(u32 background) const {
        Points out;
        for (int y = 0; y < static_cast<int>(buffer.size()) / (width * bytes); ++y)
            for (int x = 0; x < width; ++x)
                if (At(x, y) != background) out.insert({x, y});
        return out;
    }
    std::vector<u8> buffer;
    emu::CCanvas canvas;
    int width = 0, bytes = 0;
};

TEST(RasterOpsTest, RopsAtEachDepthTouchOnlyThePixelsBytes) {
    struct Case {
        int bytes;
        int rop;
        u32 colour, before, after;
    } cases[] = {
        {1, 0xFF, 0, 0x12, 0xFF},
        {2, 0xFF, 0, 0x1234, 0xFFFF},
        {3, 0xFF, 0, 0x123456, 0xFFFFFF},
        {4, 0xFF, 0, 0x12345678, 0xFFFFFFFF},
        {1, 0x66, 0x0F, 0x33, 0x3C},
        {2, 0x66, 0xFF00, 0x1234, 0xED34},
        {3, 0x66, 0x00FFFF, 0x123456, 0x12CBA9},
        {4, 0x66, 0xFFFFFFFF, 0x12345678, 0xEDCBA987},
        {4, 0x88, 0x0000FFFF, 0x12345678, 0x00005678},
        {2, 0x100, 0x00FF, 0x1234, 0xED34},  // not (S xor D)
        {4, 0xAA, 0xFFFFFFFF, 0x12345678, 0x12345678},
    };
    for (const Case& c : cases) {
        Canvas t(c.bytes, 4, 2, 0xA5);
        t.Set(1, 1, c.before);
        t.canvas.params.Rop = c.rop;
        t.canvas.CurrentFormat->CurrentColor = c.colour;
        EXPECT_EQ(t.Ops().PutPatternPixel(1, 1), c.rop != 0xAA) << c.bytes << " " << std::hex << c.rop;
        EXPECT_EQ(t.At(1, 1), c.after) << c.bytes << " " << std::hex << c.rop;
        // The neighbours keep their bytes.
        const u32 fill = c.bytes == 4 ? 0xA5A5A5A5 : c.bytes == 3 ? 0xA5A5A5 : c.bytes == 2 ? 0xA5A5 : 0xA5;
        EXPECT_EQ(t.At(0, 1), fill);
        EXPECT_EQ(t.At(2, 1), fill);
    }
}

TEST(RasterOpsTest, OverlappingBlitsReadEachSourceBeforeItIsOverwritten) {
    for (int bytes : {1, 2, 4}) {
        Canvas t(bytes, 16, 6);
        auto original = [](int x, int y) { return static_cast<u32>(y * 16 + x + 1); };
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 16; ++x) t.Set(x, y, original(x, y));
        auto ops = t.Ops();
        // Rightwards by 3 along row 0: right to left.
        ASSERT_TRUE(ops.BlitRop(10, 1, 9, 0, -1, 0, 12, 0, -1, 0));
        for (int x = 0; x < 10; ++x) EXPECT_EQ(t.At(x + 3, 0), original(x, 0)) << bytes << " x " << x;
        EXPECT_EQ(t.At(2, 0), original(2, 0));
        // Leftwards by 2 along row 1: left to right.
        ASSERT_TRUE(ops.BlitRop(10, 1, 4, 1, 1, 0, 2, 1, 1, 0));
        for (int x = 0; x < 10; ++x) EXPECT_EQ(t.At(x + 2, 1), original(x + 4, 1)) << bytes << " x " << x;
        // Down by one row over rows 2-4: bottom to top.
        ASSERT_TRUE(ops.BlitRop(4, 3, 0, 4, 1, -1, 0, 5, 1, -1));
        for (int y = 2; y <= 4; ++y)
            for (int x = 0; x < 4; ++x) EXPECT_EQ(t.At(x, y + 1), original(x, y)) << bytes;
    }
}

TEST(RasterOpsTest, BlitEdges) {
    Canvas t(4, 8, 2);
    for (int x = 0; x < 8; ++x) t.Set(x, 0, 0x100 + x);
    auto ops = t.Ops();
    EXPECT_TRUE(ops.BlitRop(0, 1, 0, 0, 1, 1, 0, 1, 1, 1));
    EXPECT_EQ(t.At(0, 1), 0u);
    // Source columns 6..9 of the last row: 8 and 9 lie past the buffer.
    ASSERT_TRUE(ops.BlitRop(4, 1, 6, 1, 1, 0, 0, 0, 1, 0));
    EXPECT_EQ(t.At(0, 0), 0u);  // row 1 column 6: 0
    EXPECT_EQ(t.At(1, 0), 0u);
    EXPECT_EQ(t.At(2, 0), 0x102u);  // past the buffer: left alone
    EXPECT_EQ(t.At(3, 0), 0x103u);
    EXPECT_EQ(t.canvas.CurrentFormat->CurrentColor, 0xFFFFFFu);  // restored
}

// A pixel format that counts its source reads.
struct CountingFormat : emu::CPixelFormat {
    explicit CountingFormat(int bytes) : emu::CPixelFormat(bytes) {}
    bool ReadPixel(i32 x, i32 y, i32 base, i32 stride, u32* out) override {
        ++reads;
        return emu::CPixelFormat::ReadPixel(x, y, base, stride, out);
    }
    int reads = 0;
};

// Transfers partly or wholly outside the clip and the buffer, at every
// depth and in every direction, against the plain definition (every pixel
// in order: read where the source lies in the buffer, combined and written
// where the destination lies inside the clip and the buffer): the same
// bytes, and a source read only for each pixel written, so that a transfer
// that touches nothing costs no pixel work whatever its size.
TEST(RasterOpsTest, BlitsVisitOnlyThePixelsTheyTouch) {
    struct Case {
        int bytes, stride, sourceBase, destBase;
        int clipLeft, clipTop, clipRight, clipBottom;
        int w, h, sx, sy, xs, ys, dx, dy;
    };
    constexpr int kOpen = 1000000;
    const Case cases[] = {
        // Wholly inside.
        {1, 16, 0, 0, -kOpen, -kOpen, kOpen, kOpen, 4, 3, 1, 1, 1, 1, 6, 2},
        // Overlapping, right to left and bottom to top (xor shows the order).
        {2, 24, 0, 0, -kOpen, -kOpen, kOpen, kOpen, 7, 4, 0, 0, -1, -1, 9, 5},
        {4, 40, 0, 0, -kOpen, -kOpen, kOpen, kOpen, 6, 5, 1, 0, 1, 1, 2, 1},
        // Destination past the buffer's end and before its start.
        {1, 16, 0, 0, -kOpen, -kOpen, kOpen, kOpen, 12, 9, 0, 0, 1, 1, 10, 4},
        {3, 30, 0, 5, -kOpen, -kOpen, kOpen, kOpen, 9, 6, 2, 2, 1, 1, -6, -3},
        {2, 24, 0, 0, -kOpen, -kOpen, kOpen, kOpen, 5, 5, 3, 3, -1, -1, 2, 2},
        // Source partly outside, destination inside.
        {4, 40, 8, 0, -kOpen, -kOpen, kOpen, kOpen, 10, 8, -4, -3, 1, 1, 0, 0},
        {3, 33, 0, 0, -kOpen, -kOpen, kOpen, kOpen, 11, 3, 6, 6, 1, -1, 0, 4},
        // Clipped on every side.
        {1, 16, 0, 0, 3, 2, 9, 5, 16, 8, 0, 0, 1, 1, 0, 0},
        {2, 24, 0, 2, 4, 1, 6, 3, 10, 6, 9, 5, -1, -1, 11, 7},
        // The clip lies outside the buffer, or outside the rectangle.
        {1, 16, 0, 0, 20, 0, 30, 7, 8, 8, 0, 0, 1, 1, 18, 0},
        {4, 40, 0, 0, 0, 0, 9, 7, 4, 4, 0, 0, 1, 1, 0, 20},
        // A stride of 0: every row is the first.
        {1, 0, 0, 0, -kOpen, -kOpen, kOpen, kOpen, 5, 4, 0, 0, 1, 1, 3, 0},
        // A huge rectangle far from the buffer, and one over it.
        {1, 16, 0, 0, -kOpen, -kOpen, kOpen, kOpen, 2048, 2047, 0, 0, 1, 1, 0, 2000},
        {2, 24, 0, 0, -kOpen, -kOpen, kOpen, kOpen, 2048, 2047, -1000, -1000, 1, 1, -1000, -1000},
    };
    constexpr int kRows = 8;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bytes << " bytes, " << c.w << "x" << c.h << " from " << c.sx << ","
                                          << c.sy << " to " << c.dx << "," << c.dy << " step " << c.xs << ","
                                          << c.ys);
        const size_t size = static_cast<size_t>(std::max(c.stride, 12 * c.bytes)) * kRows;
        std::vector<u8> start(size);
        for (size_t i = 0; i < size; ++i) start[i] = static_cast<u8>(i * 7 + 3);
        emu::CanvasParameters params;
        params.SourceStride = params.DestStride = c.stride;
        params.SourceBase = c.sourceBase;
        params.DestBase = c.destBase;
        params.ClipLeft = c.clipLeft;
        params.ClipTop = c.clipTop;
        params.ClipRight = c.clipRight;
        params.ClipBottom = c.clipBottom;
        params.Rop = 0x66;

        // The plain definition.
        std::vector<u8> expected = start;
        int touched = 0;
        const auto offset = [&](i64 x, i64 y, i64 base) { return y * c.stride + base + x * c.bytes; };
        const auto inside = [&](i64 at) { return at >= 0 && at + c.bytes <= static_cast<i64>(size); };
        for (i64 i = 0; i < c.h; ++i) {
            for (i64 j = 0; j < c.w; ++j) {
                const i64 sx = c.sx + j * c.xs, sy = c.sy + i * c.ys, dx = c.dx + j * c.xs, dy = c.dy + i * c.ys;
                const i64 from = offset(sx, sy, c.sourceBase), to = offset(dx, dy, c.destBase);
                if (!inside(from) || !inside(to) || dx < c.clipLeft || dx > c.clipRight || dy < c.clipTop ||
                    dy > c.clipBottom)
                    continue;
                ++touched;
                for (int b = 0; b < c.bytes; ++b) expected[to + b] ^= expected[from + b];
            }
        }

        std::vector<u8> buffer = start;
        params.Buffer = buffer.data();
        params.BufferSize = static_cast<i32>(size);
        CountingFormat format(c.bytes);
        format.params = &params;
        format.CurrentColor = 0x5A5A5A;
        emu::CRasterOps ops(&format);
        EXPECT_TRUE(ops.BlitRop(c.w, c.h, c.sx, c.sy, c.xs, c.ys, c.dx, c.dy, c.xs, c.ys));
        EXPECT_TRUE(buffer == expected);
        EXPECT_EQ(format.reads, touched);
        EXPECT_EQ(format.CurrentColor, 0x5A5A5Au);
    }
}

// Fills of rectangles partly or wholly outside the buffer draw just the
// pixels whose bytes lie in it (a row's pixel index runs on into the next
// row), each once.
TEST(RasterOpsTest, FillsOutsideTheBuffer) {
    struct Case {
        int x1, y1, x2, y2;
    } cases[] = {{-3, -2, 4, 1}, {5, 4, 12, 9}, {9, 9, 2, 3}, {-2000, -2000, 2047, 2047}, {0, 6, 7, 2000}};
    constexpr int kWidth = 8, kHeight = 6;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x1 << "," << c.y1 << "-" << c.x2 << "," << c.y2);
        Canvas t(2, kWidth, kHeight);
        t.canvas.CurrentFormat->CurrentColor = 0x1111;
        t.canvas.params.Rop = 0x66;  // xor: a pixel drawn twice comes back to 0
        t.Ops().FillRectWithMode(c.x1, c.y1, c.x2, c.y2);
        std::vector<int> times(kWidth * kHeight, 0);
        for (int y = std::min(c.y1, c.y2); y <= std::max(c.y1, c.y2); ++y)
            for (int x = std::min(c.x1, c.x2); x <= std::max(c.x1, c.x2); ++x) {
                const int index = y * kWidth + x;
                if (index >= 0 && index < kWidth * kHeight) ++times[index];
            }
        for (int i = 0; i < kWidth * kHeight; ++i)
            EXPECT_EQ(t.At(i % kWidth, i / kWidth), times[i] % 2 ? 0x1111u : 0u) << i;
    }
}

TEST(RasterOpsTest, LinesWithAndWithoutTheirEndPoint) {
    struct Case {
        int x1, y1, x2, y2, mode;
        Points points;
    } cases[] = {
        {0, 0, 5, 0, 0, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}},
        {0, 0, 5, 0, 1, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}},
        {5, 0, 0, 0, 0, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}},
        {2, 0, 2, 3, 0, {{2, 0}, {2, 1}, {2, 2}}},
        {2, 3, 2, 0, 0, {{2, 0}, {2, 1}, {2, 2}, {2, 3}}},
        {0, 0, 4, 2, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}}},
        {0, 0, 4, 2, 0, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {0, 0, 2, 4, 1, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}}},
        {4, 2, 0, 0, 1, {{4, 2}, {3, 2}, {2, 1}, {1, 1}, {0, 0}}},
        {0, 0, 1, 1, 0, {{0, 0}, {1, 1}}},  // one diagonal step keeps both
    };
    for (const Case& c : cases) {
        Canvas t(4, 8, 6);
        t.canvas.CurrentFormat->CurrentColor = 0x123456;
        EXPECT_TRUE(t.Ops().DrawLineWithMode(c.x1, c.y1, c.x2, c.y2, static_cast<u8>(c.mode)));
        EXPECT_EQ(t.Drawn(0), c.points) << c.x1 << "," << c.y1 << "-" << c.x2 << "," << c.y2 << " mode " << c.mode;
    }
}

TEST(RasterOpsTest, LinesOutsideTheClip) {
    Canvas t(4, 8, 6);
    t.canvas.params.ClipLeft = 3;
    t.canvas.params.ClipRight = 5;
    t.canvas.params.ClipTop = 1;
    t.canvas.params.ClipBottom = 4;
    t.canvas.CurrentFormat->CurrentColor = 1;
    auto ops = t.Ops();
    EXPECT_FALSE(ops.DrawLineWithMode(0, 2, 2, 2, 1));  // left of the clip
    EXPECT_FALSE(ops.DrawLineWithMode(2, 2, 0, 2, 1));
    EXPECT_FALSE(ops.DrawLineWithMode(4, 0, 6, 0, 1));  // above it
    EXPECT_FALSE(ops.DrawLineWithMode(6, 1, 6, 3, 1));
    EXPECT_TRUE(t.Drawn(0).empty());
    EXPECT_TRUE(ops.DrawLineWithMode(0, 0, 7, 5, 1));  // sloped: clipped point by point
    for (const auto& p : t.Drawn(0)) {
        EXPECT_GE(p.first, 3);
        EXPECT_LE(p.first, 5);
        EXPECT_GE(p.second, 1);
        EXPECT_LE(p.second, 4);
    }
    EXPECT_FALSE(t.Drawn(0).empty());
}

TEST(RasterOpsTest, HorizontalSpanMixesWhicheverEndComesFirst) {
    Canvas t(4, 10, 2);
    for (int x = 0; x < 10; ++x) t.Set(x, 1, 0x0F0F0F0F);
    t.canvas.params.ClipRight = 7;
    t.canvas.params.LineMix = 6;  // xor
    t.canvas.CurrentFormat->CurrentColor = 0xFF00FF00;
    auto ops = t.Ops();
    EXPECT_TRUE(ops.DrawLine(9, 1, 2, 1));
    for (int x = 0; x < 10; ++x) EXPECT_EQ(t.At(x, 1), x >= 2 && x <= 7 ? 0xF00FF00Fu : 0x0F0F0F0Fu) << x;
    t.canvas.params.LineMix = 10;  // leaves the destination
    EXPECT_FALSE(ops.DrawLine(0, 0, 5, 0));
    t.canvas.params.LineMix = 16;
    EXPECT_FALSE(ops.DrawLine(0, 0, 5, 0));
    EXPECT_EQ(t.At(0, 0), 0u);
}

TEST(RasterOpsTest, FillsAndOutlines) {
    Canvas t(2, 8, 8);
    t.canvas.CurrentFormat->CurrentColor = 0x5555;
    t.canvas.params.Rop = 0x66;  // xor: a pixel drawn twice comes back to 0
    auto ops = t.Ops();
    EXPECT_TRUE(ops.FillRectWithMode(0, 5, 3, 2));
    Points fill;
    for (int y = 2; y <= 5; ++y)
        for (int x = 0; x <= 3; ++x) fill.insert({x, y});
    EXPECT_EQ(t.Drawn(0), fill);

    Canvas r(2, 8, 8);
    r.canvas.CurrentFormat->CurrentColor = 0x5555;
    r.canvas.params.Rop = 0x66;
    EXPECT_TRUE(r.Ops().DrawRectWithMode(1, 1, 5, 4));
    Points outline;
    for (int x = 1; x <= 5; ++x) outline.insert({x, 1}), outline.insert({x, 4});
    for (int y = 2; y <= 3; ++y) outline.insert({1, y}), outline.insert({5, y});
    EXPECT_EQ(r.Drawn(0), outline);
    for (const auto& p : outline) EXPECT_EQ(r.At(p.first, p.second), 0x5555u);

    r.canvas.params.ClipTop = 6;
    EXPECT_FALSE(r.Ops().FillRectWithMode(0, 0, 7, 5));
    EXPECT_FALSE(r.Ops().DrawRectWithMode(0, 0, 7, 5));
}

TEST(RasterOpsTest, IndexedTransfersStayInsideTheBuffer) {
    Canvas t(3, 4, 2);
    for (int i = 0; i < 8; ++i) t.Set(i % 4, i / 4, 0x010101u * (i + 1));
    auto ops = t.Ops();
    // Row 0 pixels 0-1 onto row 1 pixels 2-3; pixel index 8 does not exist.
    EXPECT_TRUE(ops.MoveRect(3, 1, 0, 6, 1, 1, 0, 0));
    EXPECT_EQ(t.At(2, 1), 0x010101u);
    EXPECT_EQ(t.At(3, 1), 0x020202u);
    t.canvas.params.Rop = 0x66;
    EXPECT_TRUE(ops.BlitWithMask(1, 1, 0, 0, 1, 1, 0, 0));
    EXPECT_EQ(t.At(0, 0), 0u);  // xor with itself
}

TEST(RasterOpsTest, MonochromeExpansionBitOrder) {
    Canvas t(4, 8, 2);
    t.buffer[60] = 0x05;  // bits 0 and 2
    const u32 one = 0xAA, zero = 0x11;
    auto ops = t.Ops();
    // From bit 1 of byte 60 upwards: 0, 1, 0, 0.
    EXPECT_TRUE(ops.ExpandMonoRow(4, 1, 60 * 8 + 1, 1, 0, 0, 0, 1, 0, &one, &zero));
    EXPECT_EQ(t.At(0, 0), zero);
    EXPECT_EQ(t.At(1, 0), one);
    EXPECT_EQ(t.At(2, 0), zero);
    // From bit 2 downwards: 1, 0, 1; zero bits draw nothing without a colour.
    EXPECT_TRUE(ops.ExpandMonoRow(3, 1, 60 * 8 + 2, -1, 0, 4, 0, 1, 0, &one, nullptr));
    EXPECT_EQ(t.At(4, 0), one);
    EXPECT_EQ(t.At(5, 0), 0u);
    EXPECT_EQ(t.At(6, 0), one);
    EXPECT_FALSE(ops.ExpandMonoRow(3, 1, 0, 0, 0, 0, 0, 1, 0, &one, &zero));
}

TEST(RasterOpsTest, MonoBitmapClipsOnlyAt32Bits) {
    Canvas t(4, 8, 2);
    t.canvas.params.SourceBase = 56;  // row 1, pixel 6
    t.buffer[56] = 0x03;
    t.canvas.params.ClipLeft = 1;
    const u32 one = 0xFFFFFFFF;
    auto ops = t.Ops();
    EXPECT_FALSE(ops.DrawMonoBitmap(4, 1, 0, 0, 0, 1, 4, 8, nullptr, nullptr));
    EXPECT_TRUE(ops.DrawMonoBitmap(4, 1, 0, 0, 0, 1, 4, 8, &one, nullptr));
    EXPECT_EQ(t.At(0, 0), 0u);  // left of the clip
    EXPECT_EQ(t.At(1, 0), one);
    EXPECT_EQ(t.At(2, 0), 0u);
    t.canvas.params.LineMix = 10;
    EXPECT_FALSE(ops.DrawMonoBitmap(4, 1, 0, 0, 0, 1, 4, 8, &one, nullptr));
    t.canvas.params.LineMix = 6;
    EXPECT_TRUE(ops.DrawMonoBitmap(4, 1, 0, 8, 0, 1, 4, 8, &one, nullptr));
    EXPECT_EQ(t.At(0, 1), 0u);  // no drawing for other mixes
}

}  // namespace
