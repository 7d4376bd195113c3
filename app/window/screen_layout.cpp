/*
 * Works out the drawn size in double precision, first applying the aspect to the picture, then
 * choosing either the largest whole multiple that fits or the smaller of the two client ratios,
 * and finally centres the result. Everything is computed from the arguments, with no state kept
 * between calls.
 */
#include "app/window/screen_layout.h"

#include <algorithm>
#include <cmath>

namespace emu {

namespace {

int Nearest(double x) { return static_cast<int>(x >= 0 ? std::floor(x + 0.5) : std::ceil(x - 0.5)); }

// Steps a multiple down once when it overshoots, and never below 1.
int FitMultiple(double multiple, int size, int room) {
    int k = static_cast<int>(multiple);
    if (static_cast<i64>(size) * k > room) --k;
    return std::max(k, 1);
}

// The picture's width and height once the aspect is applied; false when
// the aspect gives no usable size (then none is applied).
bool AspectSize(int width, int height, float aspect, double* w, double* h) {
    *w = width;
    *h = height;
    // Written as a negation so that NaN, which fails every comparison, is refused too.
    if (!(aspect > 0) || !std::isfinite(aspect)) return false;
    const double a = aspect;
    double dw = width, dh = height;
    if (width < height)
        dw = std::trunc(a * height);
    else
        dh = std::trunc(width / a);
    if (!(dw >= 1 && dh >= 1 && dw <= 65536 && dh <= 65536)) return false;
    *w = dw;
    *h = dh;
    return true;
}

}  // namespace

CPictureLayout LayoutPicture(int width, int height, const CScreenRect& client, float aspect, int scaleMode) {
    CPictureLayout out;
    out.destination = client;
    const int cw = client.right - client.left, ch = client.bottom - client.top;
    // A picture or client area without a usable size gets the whole client rectangle and factors
    // of 1; this also keeps zero out of the divisions below.
    if (width <= 0 || height <= 0 || cw < 0 || ch < 0) return out;
    double w1 = 0, h1 = 0;
    const bool aspectUsed = AspectSize(width, height, aspect, &w1, &h1);
    int dw = 0, dh = 0;
    if (scaleMode == 1 && width <= cw && height <= ch) {
        double w2 = width, h2 = height;
        if (aspectUsed) {
            // Each axis is stretched by a whole number, so a small correction rounds away: 320 x
            // 200 at aspect 1.25 has h1 = 256, and 256 / 200 = 1.28 gives ky = 1.
            const int kx = FitMultiple(std::floor(w1 / width + 0.5), width, cw);
            const int ky = FitMultiple(std::floor(h1 / height + 0.5), height, ch);
            w2 = std::floor(static_cast<double>(width) * kx + 0.5);
            h2 = std::floor(static_cast<double>(height) * ky + 0.5);
        }
        // Rounding can overshoot, which FitMultiple takes back: w2 = 640 in cw = 1000 gives 1.56,
        // rounded to 2, but 1280 > 1000, so nx = 1.
        const int nx = FitMultiple(std::floor(cw / w2 + 0.5), static_cast<int>(w2), cw);
        const int ny = FitMultiple(std::floor(ch / h2 + 0.5), static_cast<int>(h2), ch);
        const int n = std::min(nx, ny);
        dw = static_cast<int>(std::floor(w2 * n + 0.5));
        dh = static_cast<int>(std::floor(h2 * n + 0.5));
        out.factorX = out.factorY = 1.0 / n;
    } else {
        const double rx = cw / w1, ry = ch / h1;
        // The smaller ratio limits the size: 320 x 200 in 800 x 600 has rx = 2.5 and ry = 3, so
        // the picture becomes 800 x 500.
        if (rx > ry) {
            dw = Nearest(w1 * ry);
            dh = ch;
        } else {
            dw = cw;
            dh = Nearest(h1 * rx);
        }
        out.factorX = dw ? w1 / dw : 1.0;
        out.factorY = dh ? h1 / dh : 1.0;
    }
    out.destination.left = client.left + (cw - dw) / 2;
    out.destination.right = out.destination.left + dw;
    out.destination.top = client.top + (ch - dh) / 2;
    out.destination.bottom = out.destination.top + dh;
    return out;
}

}  // namespace emu
