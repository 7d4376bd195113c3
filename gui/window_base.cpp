#include "gui/window_base.h"

#include <algorithm>

#include "gui/menu.h"
#include "gui/units.h"

namespace gui {

// ---------------------------------------------------------------------------
// Window

CWindowBase::~CWindowBase() { destroying_ = 1; }

bool CWindowBase::Create() {
    const int x = x_, y = y_, w = width_, h = height_;
    const bool visible = visible_ != 0;
    created_ = 1;
    if (SyncFromNative(true, true, true)) {
        SetBounds(x, y, w, h, kPixels);
        Show(visible);
    }
    return true;
}

void CWindowBase::Destroy() { created_ = 0; }

bool CWindowBase::StoreState(int x, int y, int width, int height, bool visible) {
    const bool changed =
        x != x_ || y != y_ || width != width_ || height != height_ || (visible ? 1 : 0) != visible_;
    x_ = x, y_ = y, width_ = width, height_ = height;
    visible_ = visible ? 1 : 0;
    return changed;
}

CDrawContext* CWindowBase::GetCanvas(int* dx, int* dy) {
    CWindow* parent = GetParent();
    if (!parent) return nullptr;
    CDrawContext* canvas = parent->GetCanvas(dx, dy);
    if (!canvas) return nullptr;
    if (IsWindowless()) {
        *dx += x_;
        *dy += y_;
        int cx = 0, cy = 0, cw = 0, ch = 0;
        if (parent->GetClientRect(&cx, &cy, &cw, &ch)) {
            *dx += cx;
            *dy += cy;
        }
    }
    return canvas;
}

void CWindowBase::LockUpdate(bool lock) {
    if (lock) ++updateLock_;
    else if (updateLock_ != 0) --updateLock_;
}

u32 CWindowBase::GetNormalBounds(int* x, int* y, int* width, int* height) {
    if (!normalRecorded_) {
        GetBounds(x, y, width, height);
        return 0;
    }
    *x = normalX_, *y = normalY_, *width = normalWidth_, *height = normalHeight_;
    return normalRecorded_;
}

void CWindowBase::RecordNormalBounds(int x, int y, int width, int height) {
    normalX_ = x, normalY_ = y, normalWidth_ = width, normalHeight_ = height;
    normalRecorded_ = 1;
}

void CWindowBase::OnMoved() {
    if (moveHandler_ && !destroying_) moveHandler_(this);
}

void CWindowBase::OnResized() {
    if (sizeHandler_ && !destroying_) sizeHandler_(this);
}

bool CWindowBase::OnMouse(int x, int y, int kind) {
    if (!mouseHandler_ || destroying_) return false;
    return mouseHandler_(this, x, y, kind);
}

bool CWindowBase::OnKey(int key, bool down) {
    if (!keyHandler_ || destroying_) return false;
    return keyHandler_(this, key, down);
}

void CWindowBase::GetBounds(int* x, int* y, int* width, int* height) {
    if (x) *x = x_;
    if (y) *y = y_;
    if (width) *width = width_;
    if (height) *height = height_;
}

bool CWindowBase::SetBounds(int x, int y, int width, int height, u32 unit) {
    UnitsToPixels(x, y, unit);
    UnitsToPixels(width, height, unit);
    normalRecorded_ = 0;
    bool moved = false, resized = false;
    if (x != x_ || y != y_) {
        x_ = x, y_ = y;
        moved = true;
    }
    if (width >= 0) {
        width = std::max(width, minWidth_);
        if (maxWidth_ > 0) width = std::min(width, maxWidth_);
        if (width != width_) {
            width_ = width;
            resized = true;
        }
    }
    if (height >= 0) {
        height = std::max(height, minHeight_);
        if (maxHeight_ > 0) height = std::min(height, maxHeight_);
        if (height != height_) {
            height_ = height;
            resized = true;
        }
    }
    if (moved) OnMoved();
    if (resized) OnResized();
    return moved || resized;
}

void CWindowBase::GetSizeLimits(int* minWidth, int* minHeight, int* maxWidth, int* maxHeight) {
    if (minWidth) *minWidth = minWidth_;
    if (minHeight) *minHeight = minHeight_;
    if (maxWidth) *maxWidth = maxWidth_;
    if (maxHeight) *maxHeight = maxHeight_;
}

bool CWindowBase::SetSizeLimits(int minWidth, int minHeight, int maxWidth, int maxHeight) {
    bool ok = true;
    for (int* v : {&minWidth, &minHeight, &maxWidth, &maxHeight}) {
        if (*v < 0) {
            *v = 0;
            ok = false;
        }
    }
    if (minWidth > maxWidth && maxWidth > 0) std::swap(minWidth, maxWidth);
    if (minHeight > maxHeight && maxHeight > 0) std::swap(minHeight, maxHeight);
    minWidth_ = minWidth, minHeight_ = minHeight, maxWidth_ = maxWidth, maxHeight_ = maxHeight;
    int w = width_, h = height_;
    if (minWidth > 0 && w < minWidth) w = minWidth;
    else if (maxWidth > 0 && w > maxWidth) w = maxWidth;
    if (minHeight > 0 && h < minHeight) h = minHeight;
    else if (maxHeight > 0 && h > maxHeight) h = maxHeight;
    if (w != width_ || h != height_) SetSize(w, h);
    return ok;
}

bool CWindowBase::IsVisible(bool withParents) {
    if (!visible_) return false;
    if (!withParents) return true;
    CFrame* frame = GetFrame();
    if (frame == static_cast<CWindow*>(this)) return true;
    for (CWindow* w = GetParent(); w; w = w->GetParent()) {
        if (!w->IsVisible(false)) return false;
        if (frame && w == static_cast<CWindow*>(frame)) break;
    }
    return true;
}

CFrame* CWindowBase::GetFrame() {
    CWindow* parent = GetParent();
    return parent ? parent->GetFrame() : nullptr;
}

CMainFrame* CWindowBase::GetMainFrame() {
    CFrame* frame = GetFrame();
    return frame ? frame->GetMainFrame() : nullptr;
}

void CWindowBase::SetBackground(const CColorSpec& color) {
    if (color.kind != 0 && background_.kind != 0) return;
    if (color == background_) return;
    background_ = color;
    Redraw(0, 0, -1, -1);
}

bool CWindowBase::GetBackground(CColorSpec* out) {
    if (background_.kind != 0 || !out) return false;
    *out = Color(background_.color);
    return true;
}

bool CWindowBase::Move(int x, int y) {
    const int ox = x_, oy = y_;
    SetBounds(x, y, width_, height_, kPixels);
    return ox != x_ || oy != y_;
}

bool CWindowBase::SetSize(int width, int height) {
    const int ow = width_, oh = height_;
    SetBounds(x_, y_, width, height, kPixels);
    return ow != width_ || oh != height_;
}

// ---------------------------------------------------------------------------
// Control

CWindow* CControlBase::GetParent() { return parent_; }

void CControlBase::SetParent(CContainer* parent) {
    if (!IsCreated()) parent_ = parent;
}

CWindow* CControlBase::FindWindowAt(int* x, int* y) {
    if (!visible_) return nullptr;
    if (*x < x_ || *x >= x_ + width_ || *y < y_ || *y >= y_ + height_) return nullptr;
    *x -= x_;
    *y -= y_;
    return this;
}

void CControlBase::ApplyBounds(CContainer*) { SetBounds(x_, y_, width_, height_, kPixels); }

void CControlBase::SetDockMode(int mode) {
    if (mode == dockMode_) return;
    dockMode_ = mode;
    if (alignMode_ != 0 && DockTakesNoGroup(mode)) alignMode_ = 0;
    if (parent_) parent_->Layout();
}

void CControlBase::SetAlignMode(int mode) {
    if (mode == alignMode_) return;
    if (mode != 0 && DockTakesNoGroup(dockMode_)) return;
    alignMode_ = mode;
    if (parent_) parent_->Layout();
}

bool CControlBase::IsEnabled(bool withAncestors) {
    if (!enabled_) return false;
    if (!withAncestors) return true;
    CFrame* frame = GetFrame();
    for (CWindow* w = GetParent(); w; w = w->GetParent()) {
        if (frame && w == static_cast<CWindow*>(frame)) break;
        auto* control = dynamic_cast<CControl*>(w);
        if (control && !control->IsEnabled(false)) return false;
    }
    return true;
}

void CControlBase::SetDesignRect(int x, int y, int width, int height, u32 unit) {
    UnitsToPixels(x, y, unit);
    UnitsToPixels(width, height, unit);
    designRect.x = x, designRect.y = y, designRect.width = width, designRect.height = height;
}

CFont* CControlBase::GetInheritedFont() {
    CWindow* w = GetParent();
    if (!w) return nullptr;
    CFrame* frame = GetFrame();
    for (;;) {
        auto* container = dynamic_cast<CContainer*>(w);
        if (container) {
            CFont* font = container->GetFont();
            if (font && !font->IsDefault()) return font;
        }
        if (frame && w == static_cast<CWindow*>(frame)) return nullptr;
        w = w->GetParent();
        if (!w) return nullptr;
    }
}

// ---------------------------------------------------------------------------
// Container

CContainerBase::~CContainerBase() { DeleteChildrenAtDestruction(); }

void CContainerBase::DeleteChildrenAtDestruction() {
    destroying_ = 1;
    for (CControl* child : children_) {
        if (child && child->IsCreated()) child->Destroy();
    }
    while (!children_.empty()) {
        CControl* child = children_.back();
        children_.pop_back();
        if (child) {
            child->SetParent(nullptr);
            delete child;
        }
    }
}

void CContainerBase::RefreshChildren() {
    for (int i = 0; i < GetChildCount(); ++i) {
        if (CControl* child = GetChild(i)) child->Refresh();
    }
}

bool CContainerBase::AddChild(CControl* child) {
    if (!child || static_cast<CWindow*>(child) == static_cast<CWindow*>(this)) return false;
    CWindow* parent = child->GetParent();
    if (parent == static_cast<CWindow*>(this)) return IsCreated() ? child->Create() : true;
    if (parent) return false;
    children_.push_back(child);
    child->SetParent(this);
    if (IsCreated() && !child->Create()) {
        RemoveChild(child);
        return false;
    }
    Layout();
    return true;
}

bool CContainerBase::RemoveChild(CControl* child) {
    if (!child || children_.empty()) return false;
    auto it = std::find(children_.begin(), children_.end(), child);
    if (it == children_.end()) return false;
    children_.erase(it);
    child->Destroy();
    child->SetParent(nullptr);
    Layout();
    return true;
}

bool CContainerBase::DeleteChild(CControl* child) {
    if (!RemoveChild(child)) return false;
    delete child;
    return true;
}

void CContainerBase::DeleteAllChildren() {
    if (children_.empty()) return;
    std::vector<CControl*> children;
    children.swap(children_);
    for (CControl* child : children) {
        if (!child) continue;
        child->Destroy();
        child->SetParent(nullptr);
        delete child;
    }
    Layout();
}

CControl* CContainerBase::GetChild(int index) {
    if (index < 0 || index >= static_cast<int>(children_.size())) return nullptr;
    return children_[index];
}

CControl* CContainerBase::ChildAt(int x, int y) {
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
        CControl* c = *it;
        if (!c || !c->IsVisible(false)) continue;
        int bx, by, bw, bh;
        c->GetBounds(&bx, &by, &bw, &bh);
        if (bx <= x && x < bx + bw && by <= y && y < by + bh) return c;
    }
    return nullptr;
}

CWindow* CContainerBase::FindWindowAt(int* x, int* y) {
    if (!visible_) return nullptr;
    if (*x < x_ || *x >= x_ + width_ || *y < y_ || *y >= y_ + height_) return nullptr;
    *x -= x_;
    *y -= y_;
    if (children_.empty()) return this;
    int cx = *x, cy = *y;
    int clx, cly, clw, clh;
    if (GetClientRect(&clx, &cly, &clw, &clh)) {
        cx -= clx;
        cy -= cly;
    }
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
        CControl* c = *it;
        if (!c || !c->IsVisible(false)) continue;
        int bx, by, bw, bh;
        c->GetBounds(&bx, &by, &bw, &bh);
        if (bx <= cx && cx < bx + bw && by <= cy && cy < by + bh) {
            *x = cx;
            *y = cy;
            return c->FindWindowAt(x, y);
        }
    }
    return this;
}

void CContainerBase::SetInsets(const i32 insets[4]) {
    if (std::equal(insets, insets + 4, insets_)) return;
    std::copy(insets, insets + 4, insets_);
    Layout();
}

CContainer* CContainerBase::GetParentContainer() { return dynamic_cast<CContainer*>(GetParent()); }

bool CContainerBase::MeasureContent(i32 out[4]) {
    out[0] = out[1] = out[2] = out[3] = 0;
    int dxc = 0, dyc = 0;
    CDrawContext* canvas = GetCanvas(&dxc, &dyc);
    for (CControl* c : children_) {
        if (!c) continue;
        const int dock = c->GetDockMode(), align = c->GetAlignMode();
        const bool grouped = align != 0 && !DockTakesNoGroup(dock);
        if (!grouped && !c->IsVisible(false)) continue;
        const int dw = c->designRect.width, dh = c->designRect.height;
        switch (dock) {
        case 1: case 2: case 7: case 8:
            if (align == 1) break;
            out[2] += dw;
            if (align == 0) out[0] += dw;
            break;
        case 3: case 4: case 9: case 10:
            if (align == 1) break;
            out[3] += dh;
            if (align == 0) out[1] += dh;
            break;
        case 11: case 12: case 13: case 14:
            if (align == 1) break;
            out[2] += dw;
            out[3] += dh;
            if (align == 0) out[0] += dw, out[1] += dh;
            break;
        case 15: {
            i32 m[4] = {0, 0, 0, 0};
            const CRect zero{0, 0, 0, 0};
            const bool measured = canvas && c->RepaintRect(canvas, zero, zero, m);
            out[2] += measured ? m[2] : dw;
            if (align == 0) out[0] += measured ? m[0] : dw;
            break;
        }
        default: break;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Frame

CFrameBase::~CFrameBase() {
    // The children go first, while the frame still answers as one.
    DeleteChildrenAtDestruction();
    delete menu_;
    menu_ = nullptr;
}

CMainFrame* CFrameBase::GetMainFrame() {
    CWindow* parent = GetParent();
    return parent ? parent->GetMainFrame() : nullptr;
}

bool CFrameBase::SetMenu(CMenuBar* menu) {
    if (menu == menu_) return true;
    if (IsCreated()) return false;
    delete menu_;
    menu_ = menu;
    return true;
}

// ---------------------------------------------------------------------------
// Main frame

int CMainFrameBase::RateOfInterval(int intervalMs) {
    const int rate = static_cast<int>(1000.0 / intervalMs + 0.5);
    return rate < 1 ? 1 : rate;
}

bool CMainFrameBase::TimerAdaptor(void* frame, void* context, void* callback, i64*) {
    if (!callback) return false;
    auto* fn = reinterpret_cast<TimerCallback>(callback);
    return fn(static_cast<CWindow*>(static_cast<CMainFrameBase*>(frame)), context);
}

TimerHandle CMainFrameBase::AddTimer(int intervalMs, TimerCallback callback, void* context) {
    if (intervalMs < 1 || intervalMs > 1000) return 0;
    const int rate = RateOfInterval(intervalMs);
    // The lock is recursive: a callback adding a timer appends at once.
    timerLock_.Enter();
    TimerHandle handle = timers_.Add(rate, &CMainFrameBase::TimerAdaptor, this, context,
                                     reinterpret_cast<void*>(callback));
    if (handle && IsCreated() && !EnableTimers(false)) {
        timers_.Remove(handle);
        handle = 0;
    }
    timerLock_.Leave();
    return handle;
}

void CMainFrameBase::RemoveTimer(TimerHandle handle) {
    if (!handle) return;
    timerLock_.Enter();
    timers_.Remove(handle);
    timerLock_.Leave();
}

bool CMainFrameBase::EnableTimers(bool rebase) {
    timerLock_.Enter();
    const bool empty = timers_.IsEmpty();
    if (!empty && rebase) timers_.Restart();
    timerLock_.Leave();
    return !empty;
}

bool CMainFrameBase::TickTimers(int* nextMs) {
    timerLock_.Enter();
    const bool ok = timers_.Tick(nextMs);
    timerLock_.Leave();
    return ok;
}

}  // namespace gui
