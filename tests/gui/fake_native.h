// A recording stand-in for the native layer: windows whose client area,
// canvas and measurement answers a test sets, and a drawing context that
// records what is drawn. No display is needed.
#pragma once

#include <string>
#include <vector>

#include "gui/draw_context.h"
#include "gui/menu.h"
#include "gui/window_base.h"

namespace gui::test {

// Records attribute changes and drawing calls instead of drawing. Font, pen and brush are made on
// first use with this context as their owner, which is how their changes arrive in the Apply
// methods and end up in the mask lists.
class FakeDrawContext : public CDrawContext {
public:
    void ApplyFont(u32 mask) override { fontMasks.push_back(mask); }
    void ApplyPen(u32 mask) override { penMasks.push_back(mask); }
    void ApplyBrush(u32 mask) override { brushMasks.push_back(mask); }
    CFont* GetFont() override {
        if (!font_) font_ = std::make_unique<CFontBase>(this);
        return font_.get();
    }
    CPen* GetPen() override {
        if (!pen_) pen_ = std::make_unique<CPenBase>(this);
        return pen_.get();
    }
    CBrush* GetBrush() override {
        if (!brush_) brush_ = std::make_unique<CBrushBase>(this);
        return brush_.get();
    }
    bool BeginDraw() override {
        // A forced failure changes no counter and does not enter the drawing state.
        if (failBegin) return false;
        ++begins;
        drawing = true;
        return true;
    }
    void EndDraw() override {
        // An EndDraw without an open BeginDraw is not counted, so begins and ends are equal when
        // every successful begin was closed.
        if (drawing) ++ends;
        drawing = false;
    }
    bool IsDrawing() override { return drawing; }
    bool MoveTo(int x, int y) override {
        calls.push_back("MoveTo " + std::to_string(x) + "," + std::to_string(y));
        // A negative x is the way for a test to make a call fail. It is recorded first, so the
        // failing call shows up in calls.
        return x >= 0;
    }
    bool LineTo(int x, int y) override {
        calls.push_back("LineTo " + std::to_string(x) + "," + std::to_string(y));
        return x >= 0;
    }
    bool GetTextExtent(const common::CWideString&, i32* cx, i32* cy) override {
        *cx = *cy = 0;
        return true;
    }
    void DrawText(const common::CWideString&, int, int) override {}
    int DrawTextInRect(const common::CWideString&, int, int, int, int, int) override { return 0; }
    bool Rectangle(int, int, int, int) override { return true; }
    bool FrameRect(int, int, int, int) override { return true; }
    bool FillRect(int, int, int, int) override { return true; }
    bool DrawBitmap(const common::CBitmap*, const i32*, const i32*, const common::CBitmap*) override {
        ++bitmaps;
        return true;
    }

    bool failBegin = false;
    bool drawing = false;
    int begins = 0, ends = 0, bitmaps = 0;
    std::vector<u32> fontMasks, penMasks, brushMasks;
    std::vector<std::string> calls;
};

// What a window saw, in order.
struct Recorder {
    // Several windows can share one recorder, which keeps the order of events across them.
    std::vector<std::string> events;
    void Add(const std::string& e) { events.push_back(e); }
};

// One RepaintRect that painted, as opposed to one that only measured.
struct Painted {
    std::string who;
    CRect box, clip;
};

// The common fake parts of every window kind.
template <typename Base>
class FakeWindowOf : public Base {
public:
    template <typename... A>
    explicit FakeWindowOf(std::string name, A... args) : Base(args...), name(std::move(name)) {}

    // Takes the size from the bounds and the origin from the insets, not from the window's place
    // in its parent. A 100 x 50 container with insets 2, 3, 4, 5 gives x 2, y 3, width 94 and
    // height 42; insets larger than the window give 0, not a negative size. On false the outputs
    // are not written.
    bool GetClientRect(int* x, int* y, int* w, int* h) override {
        if (!hasClient) return false;
        int bx, by, bw, bh;
        this->GetBounds(&bx, &by, &bw, &bh);
        i32 in[4] = {0, 0, 0, 0};
        // Decided at compile time, since only container bases need to have GetInsets; other
        // windows keep insets of 0.
        if constexpr (std::is_base_of_v<CContainerBase, Base>) this->GetInsets(in);
        *x = in[0], *y = in[1];
        *w = std::max(0, bw - in[0] - in[2]);
        *h = std::max(0, bh - in[1] - in[3]);
        return true;
    }
    CDrawContext* GetCanvas(int* dx, int* dy) override {
        // A canvas set by the test is used with no offset; otherwise the base looks for one.
        if (ownCanvas) {
            *dx = *dy = 0;
            return ownCanvas;
        }
        return Base::GetCanvas(dx, dy);
    }
    bool RepaintRect(CDrawContext*, const CRect& box, const CRect& clip, i32* measure) override {
        // With a measure array the call is a question about width: nothing is logged as painted,
        // and only entries 0 and 2 are written. A window with measures off refuses it with false.
        if (measure) {
            ++measureRequests;
            if (!measures) return false;
            measure[0] = compactWidth;
            measure[2] = fullWidth;
            return true;
        }
        if (paintLog) paintLog->push_back({name, box, clip});
        return paintResult;
    }
    bool Redraw(int, int, int, int) override {
        ++redraws;
        return true;
    }
    void LockUpdate(bool lock) override {
        // Recorded before the base runs, so events that the base sets off in other windows come
        // later in the list.
        if (recorder) recorder->Add(name + (lock ? " lock" : " unlock"));
        Base::LockUpdate(lock);
    }
    void Show(bool show) override {
        // Only a real change is recorded, so the comparison must come before Base::Show updates
        // visible_.
        if (recorder && show != (this->visible_ != 0)) recorder->Add(name + (show ? " show" : " hide"));
        Base::Show(show);
    }

    std::string name;
    bool hasClient = true;
    CDrawContext* ownCanvas = nullptr;
    bool measures = false;
    int compactWidth = 0, fullWidth = 0;
    int measureRequests = 0;
    bool paintResult = true;
    // The log and the recorder belong to the test and must outlive their use by the window; null
    // turns the recording off.
    std::vector<Painted>* paintLog = nullptr;
    Recorder* recorder = nullptr;
    int redraws = 0;
};

class FakeControl : public FakeWindowOf<CControlBase> {
public:
    explicit FakeControl(std::string name, int dock = 0, int x = 0, int y = 0, int w = 0, int h = 0)
        : FakeWindowOf<CControlBase>(std::move(name), dock) {
        // The design rectangle and the current one start out equal, so a test can see what a
        // layout moved.
        designRect.x = x, designRect.y = y, designRect.width = w, designRect.height = h;
        x_ = x, y_ = y, width_ = w, height_ = h;
        visible_ = 1;
    }
    void SetWindowless(bool on) { windowless_ = on ? 1 : 0; }
    bool destroyed = false;
    void Destroy() override {
        // Set before the base call, so the flag already holds while the base tears the window
        // down.
        destroyed = true;
        CControlBase::Destroy();
    }
};

class FakeContainer : public FakeWindowOf<CContainerBase> {
public:
    explicit FakeContainer(std::string name, int w = 0, int h = 0) : FakeWindowOf<CContainerBase>(std::move(name)) {
        width_ = w, height_ = h;
        visible_ = 1;
    }
    // Called here and not left to a base destructor: while this body runs, virtual calls still
    // reach the fake's overrides.
    ~FakeContainer() override { DeleteChildrenAtDestruction(); }
};

class FakePanel : public FakeWindowOf<CControlContainerBase> {
public:
    explicit FakePanel(std::string name, int dock = 0, int w = 0, int h = 0)
        : FakeWindowOf<CControlContainerBase>(std::move(name), dock) {
        // The control base is a virtual base: its dock is set here.
        dockMode_ = dock;
        designRect.width = w, designRect.height = h;
        width_ = w, height_ = h;
        visible_ = 1;
    }
    ~FakePanel() override { DeleteChildrenAtDestruction(); }
    void SetWindowless(bool on) { windowless_ = on ? 1 : 0; }
};

class FakeFrame : public FakeWindowOf<CFrameBase> {
public:
    explicit FakeFrame(std::string name, int w = 0, int h = 0) : FakeWindowOf<CFrameBase>(std::move(name)) {
        width_ = w, height_ = h;
        visible_ = 1;
    }
    ~FakeFrame() override { DeleteChildrenAtDestruction(); }
    CFont* GetFont() override { return font; }
    // Not owned; null unless a test sets it.
    CFont* font = nullptr;
};

class FakeMainFrame : public FakeWindowOf<CMainFrameBase> {
public:
    explicit FakeMainFrame(std::string name = "main", int w = 0, int h = 0)
        : FakeWindowOf<CMainFrameBase>(std::move(name), 0) {
        width_ = w, height_ = h;
        visible_ = 1;
    }
    ~FakeMainFrame() override { DeleteChildrenAtDestruction(); }
    void SetCreated(bool on) { created_ = on ? 1 : 0; }
    bool EnableTimers(bool rebase) override {
        ++enables;
        // Each call is counted, but with enableResult false the base is never reached, so its
        // timers stay as they were.
        return enableResult && CMainFrameBase::EnableTimers(rebase);
    }
    int enables = 0;
    bool enableResult = true;
};

}  // namespace gui::test
