// Generic behaviour of windows, controls, containers, frames and the main
// frame: the stored state, handlers, parent and frame walks, enabled and
// visible state, child management, layout, painting and timers, all without
// a native window. The native classes override what needs one.
#pragma once

#include <vector>

#include "foundation/strings.h"
#include "gui/draw_context.h"
#include "gui/timer_list.h"
#include "gui/window.h"
#include "host/host_thread.h"

namespace gui {

class CWindowBase : public virtual CWindow {
public:
    CWindowBase() = default;
    ~CWindowBase() override;

    bool Create() override;
    void Destroy() override;
    bool StoreState(int x, int y, int width, int height, bool visible) override;
    bool SyncFromNative(bool, bool, bool) override { return false; }
    CDrawContext* GetCanvas(int* dx, int* dy) override;
    void LockUpdate(bool lock) override;
    bool IsUpdateLocked(bool) override { return updateLock_ != 0; }
    u32 GetNormalBounds(int* x, int* y, int* width, int* height) override;
    void OnMoved() override;
    void OnResized() override;
    // Draws nothing and leaves a measurement output alone.
    bool RepaintRect(CDrawContext*, const CRect&, const CRect&, i32*) override { return true; }
    bool OnMouse(int x, int y, int kind) override;
    bool IsCreated() override { return created_ != 0; }
    bool IsWindowless() override { return false; }
    bool IsDialog() override { return false; }
    bool Redraw(int, int, int, int) override { return false; }
    bool Close() override { return false; }
    bool OnKey(int key, bool down) override;
    void GetBounds(int* x, int* y, int* width, int* height) override;
    bool GetClientRect(int*, int*, int*, int*) override { return false; }
    bool SetBounds(int x, int y, int width, int height, u32 unit) override;
    void GetSizeLimits(int* minWidth, int* minHeight, int* maxWidth, int* maxHeight) override;
    bool SetSizeLimits(int minWidth, int minHeight, int maxWidth, int maxHeight) override;
    bool IsVisible(bool withParents) override;
    void Show(bool show) override { visible_ = show ? 1 : 0; }
    CWindow* GetParent() override { return nullptr; }
    CFrame* GetFrame() override;
    CMainFrame* GetMainFrame() override;
    CWindow* FindWindowAt(int*, int*) override { return nullptr; }
    void Invalidate() override { Redraw(0, 0, -1, -1); }
    void** GetUserPointer1() override { return &user1_; }
    void** GetUserPointer2() override { return &user2_; }
    CCursor* GetCursor() override { return nullptr; }
    void SetBackground(const CColorSpec& color) override;
    bool GetBackground(CColorSpec* out) override;
    void SetEraseBackground(bool erase) override { eraseBackground_ = erase ? 1 : 0; }
    MoveHandler* GetMoveHandler() override { return &moveHandler_; }
    SizeHandler* GetSizeHandler() override { return &sizeHandler_; }
    KeyHandler* GetKeyHandler() override { return &keyHandler_; }
    MouseHandler* GetMouseHandler() override { return &mouseHandler_; }

    bool Move(int x, int y);
    bool SetSize(int width, int height);
    bool GetEraseBackground() const { return eraseBackground_ != 0; }
    // Records the normal (restored) rectangle; SetBounds forgets it.
    void RecordNormalBounds(int x, int y, int width, int height);

protected:
    void* user1_ = nullptr;
    void* user2_ = nullptr;
    u8 created_ = 0;
    i32 x_ = 0, y_ = 0, width_ = 0, height_ = 0;
    i32 normalX_ = 0, normalY_ = 0, normalWidth_ = 0, normalHeight_ = 0;
    u32 normalRecorded_ = 0;
    i32 minWidth_ = 0, minHeight_ = 0, maxWidth_ = 0, maxHeight_ = 0;
    u8 visible_ = 0;
    i32 updateLock_ = 0;
    CColorSpec background_;
    u8 eraseBackground_ = 1;
    u8 destroying_ = 0;
    MoveHandler moveHandler_ = nullptr;
    SizeHandler sizeHandler_ = nullptr;
    KeyHandler keyHandler_ = nullptr;
    MouseHandler mouseHandler_ = nullptr;
};

class CControlBase : public virtual CControl, public virtual CWindowBase {
public:
    explicit CControlBase(int dockMode = 0) : dockMode_(dockMode) {}

    // The window interface as a control answers it.
    bool Paint(int x, int y, int width, int height, CRect* painted) override;
    CWindow* GetParent() override;
    bool IsWindowless() override { return windowless_ != 0; }
    CWindow* FindWindowAt(int* x, int* y) override;

    void SetParent(CContainer* parent) override;
    void Refresh() override {}
    bool IsWindowlessControl() override { return IsWindowless(); }
    void ApplyBounds(CContainer* container) override;
    CFont* GetInheritedFont() override;
    int GetDockMode() override { return dockMode_; }
    void SetDockMode(int mode) override;
    int GetAlignMode() override { return alignMode_; }
    void SetAlignMode(int mode) override;
    bool IsEnabled(bool withAncestors) override;
    void SetEnabled(bool enabled) override { enabled_ = enabled ? 1 : 0; }
    common::CWideString* GetToolTip() override { return &toolTip_; }
    void SetToolTip(const common::CWideString& text) override { toolTip_ = text; }

    CContainer* GetParentContainerOf() const { return parent_; }
    // Stores the design rectangle, converted from the unit.
    void SetDesignRect(int x, int y, int width, int height, u32 unit);

protected:
    CContainer* parent_ = nullptr;
    i32 dockMode_;
    i32 alignMode_ = 0;
    u8 enabled_ = 1;
    common::CWideString toolTip_;
    u8 windowless_ = 0;
};

class CContainerBase : public virtual CContainer, public virtual CWindowBase {
public:
    CContainerBase() = default;
    ~CContainerBase() override;

    bool Paint(int x, int y, int width, int height, CRect* painted) override;
    CWindow* FindWindowAt(int* x, int* y) override;

    void RefreshChildren() override;
    bool AddChild(CControl* child) override;
    bool RemoveChild(CControl* child) override;
    bool DeleteChild(CControl* child) override;
    void DeleteAllChildren() override;
    int GetChildCount() override { return static_cast<int>(children_.size()); }
    CControl* GetChild(int index) override;
    void Layout() override;
    CControl* ChildAt(int x, int y) override;
    CFont* GetFont() override { return nullptr; }
    void SetInsets(const i32 insets[4]) override;
    CContainer* GetParentContainer() override;

    // {minimum width, minimum height, full width, full height}.
    bool MeasureContent(i32 out[4]);
    void GetInsets(i32 out[4]) const {
        for (int i = 0; i < 4; ++i) out[i] = insets_[i];
    }

protected:
    // Destroys the children's windows and deletes them; derived destructors
    // call it while their overrides still answer.
    void DeleteChildrenAtDestruction();

    std::vector<CControl*> children_;
    u8 layoutBusy_ = 0;
    u8 destroying_ = 0;
    i32 insets_[4] = {0, 0, 0, 0};
};

// A control that holds controls; it paints and hit-tests as a container.
class CControlContainerBase : public virtual CControlBase, public virtual CContainerBase {
public:
    explicit CControlContainerBase(int dockMode = 0) : CControlBase(dockMode) {}
    bool Paint(int x, int y, int width, int height, CRect* painted) override {
        return CContainerBase::Paint(x, y, width, height, painted);
    }
    CWindow* FindWindowAt(int* x, int* y) override { return CContainerBase::FindWindowAt(x, y); }
    CContainer* GetParentContainer() override { return parent_; }
};

class CFrameBase : public virtual CFrame, public virtual CContainerBase {
public:
    CFrameBase() = default;
    ~CFrameBase() override;

    CFrame* GetFrame() override { return this; }
    CMainFrame* GetMainFrame() override;
    bool OnCreate() override { return true; }
    common::CWideString GetTitle() override { return title_; }
    void SetTitle(const common::CWideString& title) override { title_ = title; }
    CMenuBar* GetMenu() override { return menu_; }
    bool SetMenu(CMenuBar* menu) override;

protected:
    CMenuBar* menu_ = nullptr;
    common::CWideString title_;
};

class CMainFrameBase : public virtual CMainFrame, public virtual CFrameBase {
public:
    explicit CMainFrameBase(int placementMode = 0) : placementMode_(placementMode) {}

    CMainFrame* GetMainFrame() override { return this; }
    TimerHandle AddTimer(int intervalMs, TimerCallback callback, void* context) override;
    void RemoveTimer(TimerHandle handle) override;
    virtual bool EnableTimers(bool rebase);

    // The pump's tick (UI thread): the list under the timer lock. A tick
    // from inside a callback returns at once.
    bool TickTimers(int* nextMs);
    int GetPlacementMode() const { return placementMode_; }
    void SetPlacementMode(int mode) { placementMode_ = mode; }
    CTimerList& Timers() { return timers_; }

    static bool TimerAdaptor(void* frame, void* context, void* callback, i64* fireCount);
    // Firings per second for an interval: floor(1000 / ms + 0.5), at least 1.
    static int RateOfInterval(int intervalMs);

protected:
    CTimerList timers_;
    host::CCriticalSection timerLock_;
    i32 placementMode_;
};

}  // namespace gui
