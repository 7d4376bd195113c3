// The container's layout: children placed by dock code in insertion order,
// collapse groups hidden one after the other when the docked children do
// not fit, content-sized children asked to shrink.
#include <algorithm>

#include "gui/window_base.h"

namespace gui {

namespace {

// The working state of one layout: X, Y, R and B are the edges of the area still free, W and H its
// size clamped at 0. The edges are not clamped, so they show an overflow: two left-docked children
// of 60 in a width of 100 leave W at 0 but X at 120 and R at 100.
struct LayoutRun {
    CContainer* container;
    CDrawContext* canvas;
    int n;
    int w0, h0;
    int X = 0, Y = 0, W = 0, H = 0, R = 0, B = 0;
    // Width still to be saved by content-sized children (dock 15) during a placing pass.
    i64 slack = 0;
    bool measured = false;
    bool groupPresent[5] = {false, false, false, false, false};
    // -1 is the first pass, with the groups shown again; 0 to 7 are the steps of Run that save
    // room.
    int phase = -1;

    // The child's full (index 2) or compact (index 0) width, when it measures.
    bool Measure(CControl* c, int index, int* width) {
        if (!canvas) return false;
        // A child that answers true without filling the output reads as 0.
        i32 m[4] = {0, 0, 0, 0};
        const CRect zero{0, 0, 0, 0};
        if (!c->RepaintRect(canvas, zero, zero, m)) return false;
        measured = true;
        *width = m[index];
        return true;
    }

    // One full placing pass from fresh edges. Each docked child takes its strip from the free
    // area, so the child order decides the result.
    void Place() {
        X = 0, Y = 0, W = w0, H = h0, R = w0, B = h0;
        int fillCount = 0;
        CControl* lastFill = nullptr;
        auto shrinkW = [this](int v) { W = std::max(0, W - v); };
        auto shrinkH = [this](int v) { H = std::max(0, H - v); };
        for (int i = 0; i < n; ++i) {
            CControl* c = container->GetChild(i);
            if (!c) continue;
            const int dock = c->GetDockMode();
            const int align = c->GetAlignMode();
            // Undoes the hiding of an earlier layout, before the visibility test below, and notes
            // which groups exist so that Run can skip the others.
            if (phase == -1 && align != 0 && !DockTakesNoGroup(dock)) {
                c->Show(true);
                if (align >= 0 && align <= 4) groupPresent[align] = true;
            }
            if (!c->IsVisible(false) || dock > 15 || dock < 0) continue;
            int bx, by, bw, bh;
            c->GetBounds(&bx, &by, &bw, &bh);
            // The bounds are read back because the child may settle on another size than asked;
            // the edges then move by the real bw and bh.
            auto set = [&](int x, int y, int w, int h) {
                c->SetBounds(x, y, w, h, kPixels);
                int nx, ny;
                c->GetBounds(&nx, &ny, &bw, &bh);
            };
            const int ow = bw;
            switch (dock) {
            case 0:
                // Docks 0 and 5 take no room from the others, so the first pass is enough for
                // them.
                if (phase == -1) c->ApplyBounds(container);
                break;
            case 1: set(X, Y, bw, H); X += bw; shrinkW(bw); break;
            case 2: set(R - bw, Y, bw, H); R -= bw; shrinkW(bw); break;
            case 3: set(X, Y, W, bh); Y += bh; shrinkH(bh); break;
            case 4: set(X, B - bh, W, bh); B -= bh; shrinkH(bh); break;
            case 5:
                if (phase == -1) set((w0 - bw) / 2, (h0 - bh) / 2, bw, bh);
                break;
            // Fill children wait until the loop ends, when the remaining area is known.
            case 6: ++fillCount; lastFill = c; break;
            case 7: set(X, Y + (H - bh) / 2, bw, bh); X += bw; shrinkW(bw); break;
            case 8: set(R - bw, Y + (H - bh) / 2, bw, bh); R -= bw; shrinkW(bw); break;
            case 9: set(X + (W - bw) / 2, Y, bw, bh); Y += bh; shrinkH(bh); break;
            case 10: set(X + (W - bw) / 2, B - bh, bw, bh); B -= bh; shrinkH(bh); break;
            case 11: set(X, Y, bw, bh); X += bw; shrinkW(bw); break;
            case 12: set(R - bw, Y, bw, bh); R -= bw; shrinkW(bw); break;
            case 13: set(X, B - bh, bw, bh); X += bw; shrinkW(bw); break;
            case 14: set(R - bw, B - bh, bw, bh); R -= bw; shrinkW(bw); break;
            case 15: {
                int width;
                if (phase == -1) {
                    width = c->designRect.width;
                    int m;
                    if (Measure(c, 2, &m)) width = std::max(width, m);
                } else {
                    width = bw;
                    int m;
                    // Children shrink in order until the overflow is covered: with slack 30, a
                    // child going from 120 to 80 leaves -10, and the next one keeps its width. Up
                    // to phase 3 the full measured width is the goal, after that the compact one.
                    if (slack > 0 && Measure(c, phase <= 3 ? 2 : 0, &m)) width = m;
                }
                // designRect.x serves as the minimum width here.
                width = std::max(width, static_cast<int>(c->designRect.x));
                set(X, Y, width, H);
                X += bw;
                shrinkW(bw);
                slack += bw - ow;
                break;
            }
            default: break;
            }
        }
        if (fillCount > 1) {
            int placed = 0;
            for (int i = 0; i < n && placed < fillCount; ++i) {
                CControl* c = container->GetChild(i);
                if (!c || c->GetDockMode() != 6) continue;
                ++placed;
                PlaceFill(c);
            }
        } else if (fillCount == 1) {
            PlaceFill(lastFill);
        }
    }

    // Subtracting the size really taken lets Fits notice a lone fill child that refuses to shrink:
    // with X 20, R 100 and W 80, a child that takes 80 leaves R at 20, while one that keeps 90
    // leaves 10, less than X.
    void PlaceFill(CControl* c) {
        c->SetBounds(X, Y, W, H, kPixels);
        int bx, by, bw, bh;
        c->GetBounds(&bx, &by, &bw, &bh);
        R -= bw;
        B -= bh;
    }

    // A hide pass for a group: true when it hid something (and placed again).
    bool Hide(int group) {
        bool hid = false;
        for (int i = 0; i < n; ++i) {
            CControl* c = container->GetChild(i);
            if (!c || c->GetAlignMode() != group || DockTakesNoGroup(c->GetDockMode())) continue;
            if (!c->IsVisible(false)) continue;
            c->Show(false);
            hid = true;
        }
        if (!hid) return false;
        // Without slack, the content-sized children keep their present widths in this pass.
        slack = 0;
        Place();
        return true;
    }

    bool Fits() const { return R >= X && B >= Y; }

    // Tries one saving at a time and stops at the first arrangement that fits: hide group 1, trim
    // to full widths, hide group 2, trim to compact widths twice, hide group 3, hide group 4.
    // After the last step the result stands, whether it fits or not.
    void Run() {
        phase = -1;
        slack = 0;
        Place();
        if (Fits()) return;
        for (phase = 0; phase <= 7; ++phase) {
            bool placed = false;
            switch (phase) {
            case 0: placed = groupPresent[1] && Hide(1); break;
            case 1: break;
            case 2:
            case 5:
                // Trimming helps only a horizontal overflow, and only if some child could be
                // measured. X 330 and R 300 give a slack of 30.
                if (X > R && measured) {
                    slack = X - R;
                    Place();
                    placed = true;
                } else if (phase == 5 && !groupPresent[3] && !groupPresent[4]) {
                    return;
                }
                break;
            case 3: placed = groupPresent[2] && Hide(2); break;
            case 4:
                if (X > R && measured) {
                    slack = X - R;
                    Place();
                    placed = true;
                } else if (!groupPresent[3] && !groupPresent[4]) {
                    return;
                }
                break;
            case 6: placed = groupPresent[3] && Hide(3); break;
            case 7:
                if (groupPresent[4]) Hide(4);
                return;
            }
            // Without a new pass the last result, which did not fit, still holds.
            if (placed && Fits()) return;
        }
    }
};

}  // namespace

void CContainerBase::Layout() {
    // The busy flag makes a nested call return at once, should placing a child ask for a layout
    // again. Each way out below has to clear it, or later layouts would do nothing.
    if (destroying_ || layoutBusy_) return;
    layoutBusy_ = 1;
    int cx, cy, cw, ch;
    if (!GetClientRect(&cx, &cy, &cw, &ch)) {
        layoutBusy_ = 0;
        return;
    }
    LayoutRun run;
    run.container = this;
    run.w0 = cw;
    run.h0 = ch;
    run.n = GetChildCount();
    int dx = 0, dy = 0;
    run.canvas = GetCanvas(&dx, &dy);
    // Held over the whole run, so that passes which are still being corrected are not painted. The
    // children are released before the container.
    LockUpdate(true);
    for (int i = 0; i < run.n; ++i) {
        if (CControl* c = GetChild(i)) c->LockUpdate(true);
    }
    run.Run();
    for (int i = 0; i < run.n; ++i) {
        if (CControl* c = GetChild(i)) c->LockUpdate(false);
    }
    LockUpdate(false);
    layoutBusy_ = 0;
}

}  // namespace gui
