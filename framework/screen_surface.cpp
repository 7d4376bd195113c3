/*
 * Tracks which lines of a picture were rendered and which changed, and derives from that whether a
 * present is due. MarkLine feeds the line flags and counters during a frame, EndFrame turns a
 * nonzero change count into a present request, and Present consumes that request. ResetLineState
 * has to run after the height is set, because the pending count is taken from it.
 */
#include "framework/screen_surface.h"

#include <algorithm>
#include <cstring>

namespace emu {

CScreenSurface::~CScreenSurface() {
    BeginClose();
    forcedRemarks_ = 0;
    pendingLines_ = 0;
    changedLines_ = 0;
}

void CScreenSurface::BeginClose() {
    CBothLocks hold(this);
    closing_ = 1;
}

void CScreenSurface::Reset() {
    CBothLocks hold(this);
    if (closing_) return;
    if (borderColor_ != kBlack) {
        borderColor_ = kBlack;
        presentNeeded_ = 1;
    }
    width_ = 0;
    height_ = 0;
}

void CScreenSurface::ResetLineState() {
    std::memset(lineFlags_, 0, sizeof(lineFlags_));
    // A height of 480 leaves 480 lines pending; MarkLine counts them down.
    pendingLines_ = height_ & (kMaxLines - 1);
    changedLines_ = 0;
    // An empty range, so that the first marked line sets both ends.
    firstLine_ = kMaxLines;
    lastLine_ = -1;
    forcedRemarks_ = 0;
}

bool CScreenSurface::SetSize(int, int, bool) {
    ResetLineState();
    return true;
}

void CScreenSurface::MarkLine(int line) {
    const int i = line & (kMaxLines - 1);
    if (forcedRemarks_ > 0) {
        --forcedRemarks_;
        // Clearing the bit and raising the count here balances the decrement below, so marking a
        // rendered line again leaves the pending count unchanged.
        if (lineFlags_[i] & kLineRendered) {
            lineFlags_[i] &= static_cast<u8>(~kLineRendered);
            ++pendingLines_;
        }
    } else if (lineFlags_[i] & kLineRendered) {
        return;
    }
    // Tests the unmasked number, so a line at or past the height is flagged as rendered but not
    // counted as changed.
    if (!(lineFlags_[i] & kLineChanged) && line < (height_ & (kMaxLines - 1))) {
        lineFlags_[i] |= kLineChanged;
        ++changedLines_;
    }
    lineFlags_[i] |= kLineRendered;
    if (pendingLines_ > 0) --pendingLines_;
    firstLine_ = std::min(firstLine_, i);
    lastLine_ = std::max(lastLine_, i);
}

void CScreenSurface::InvalidateLines(int first, int last) {
    for (int y = first; y <= last; ++y) {
        u8& flag = lineFlags_[y & (kMaxLines - 1)];
        // kLineRendered is 1, so the masked flag is itself the amount to add, 0 or 1.
        pendingLines_ += flag & kLineRendered;
        flag &= static_cast<u8>(~kLineRendered);
    }
}

void CScreenSurface::MarkAllChanged() {
    const int lines = height_ & (kMaxLines - 1);
    // An equal count means the lines already carry the bit, so the loop can be skipped.
    if (changedLines_ != lines) {
        changedLines_ = lines;
        for (int y = 0; y < lines; ++y) lineFlags_[y] |= kLineChanged;
    }
    presentNeeded_ = 1;
}

void CScreenSurface::TakeOverChanges() {
    if (changedLines_ == 0) return;
    changedLines_ = 0;
    const int lines = height_ & (kMaxLines - 1);
    for (int y = 0; y < lines; ++y) lineFlags_[y] &= static_cast<u8>(~kLineChanged);
}

void CScreenSurface::SetBorderColor(const u32* argb) {
    if (!argb || *argb == borderColor_) return;
    CBothLocks hold(this);
    if (closing_) return;
    fullRedraw_ = 0;
    borderColor_ = *argb;
    MarkAllChanged();
}

void CScreenSurface::EndFrame(bool, float aspect) {
    if (fullRedraw_) {
        fullRedraw_ = 0;
        MarkAllChanged();
    } else if (changedLines_ > 0) {
        presentNeeded_ = 1;
    }
    aspect_ = aspect;
    if (frameCallback_ && frameCallback_(frameContext_)) {
        fullRedraw_ = 0;
        MarkAllChanged();
    }
}

bool CScreenSurface::Present(bool force) {
    if (force) {
        fullRedraw_ = 1;
        presentNeeded_ = 0;
        return true;
    }
    if (presentNeeded_) {
        presentNeeded_ = 0;
        return true;
    }
    return false;
}

int CScreenSurface::DrawBitmask(int right, int top, int negWidth, int height, u64 mask, const u32* fg,
                                const u32* bg) {
    if (height <= 0 || negWidth >= 0) return 0;
    const int w = -negWidth;
    // With right 10 and negWidth -8, w is 8 and the row covers columns 3 to 10.
    const int left = right - w + 1;
    int count = 0;
    // Shifts of 64 or more clear the mask.
    auto shift = [&mask](int n) { mask = n >= 64 ? 0 : mask >> n; };
    for (int y = top; y < top + height; ++y) {
        // A row outside the picture still uses up its w bits, so later rows keep their own part of
        // the mask.
        if (y < 0 || y >= height_ || right < 0 || left >= width_) {
            count += w;
            if (count >= 64) return 64;
            shift(w);
            continue;
        }
        int x = right;
        if (right >= width_) {
            // At width 320 and right 322, three bits are dropped and drawing starts at column 319.
            shift(right - (width_ - 1));
            x = width_ - 1;
        }
        for (; x >= std::max(left, 0); --x) {
            if (pixels_) pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)] =
                (mask & 1) ? *fg : *bg;
            ++count;
            shift(1);
            if (count >= 64) return 64;
        }
        // Drops the bits of the columns left of 0; for left -2 that is two bits.
        if (left < 0) shift(-left);
    }
    return count;
}

bool CScreenSurface::MapPoint(int x, int y, double* outX, double* outY) {
    if (outX) *outX = x;
    if (outY) *outY = y;
    return true;
}

bool CScreenSurface::GetOutputRect(int*, int*, int*, int*) { return false; }

bool CScreenSurface::FitToWindow() {
    int left = 0, top = 0, right = 0, bottom = 0;
    if (!GetOutputRect(&left, &top, &right, &bottom) || right < left || bottom < top) return false;
    return SetSize(right - left, bottom - top, true);
}

}  // namespace emu
