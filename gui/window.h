// The window toolkit's interfaces: windows, controls, containers, frames and
// the main frame. Everything here is generic; the native realisation lives
// in gui/gtk/. Every interface derives virtually from CWindow, so one window
// object has exactly one CWindow whichever interface it is reached through.
#pragma once

#include "foundation/bitmap.h"
#include "foundation/strings.h"
#include "foundation/types.h"
#include "gui/units.h"

namespace gui {

class CWindow;
class CControl;
class CContainer;
class CFrame;
class CMainFrame;
class CDrawContext;
class CFont;
class CCursor;
class CMenuBar;

// A native window's handle: slot index in the low half, generation in the
// high half, 0 for none (see handle_table.h).
using WindowHandle = u64;

// A colour with a kind: 0 the colour is given (ARGB), 1 no colour.
struct CColorSpec {
    u8 kind = 1;
    u32 color = 0xFF000000;

    bool operator==(const CColorSpec& other) const {
        return kind == other.kind && (kind != 0 || color == other.color);
    }
    bool operator!=(const CColorSpec& other) const { return !(*this == other); }
};

inline CColorSpec Color(u32 argb) { return CColorSpec{0, argb}; }
inline CColorSpec NoColor() { return CColorSpec{1, 0xFF000000}; }

using CRect = common::CRect;

// Mouse kinds of OnMouse.
enum MouseKind : i32 {
    kMouseLeftDouble = 0,
    kMouseLeftDown = 1,
    kMouseLeftUp = 2,
    kMouseRightDouble = 3,
    kMouseRightDown = 4,
    kMouseRightUp = 5,
    kMouseMove = 6,
    kMouseMiddleDouble = 7,
    kMouseMiddleDown = 8,
    kMouseMiddleUp = 9,
};


using MoveHandler = void (*)(CWindow* window);
using SizeHandler = void (*)(CWindow* window);
using KeyHandler = bool (*)(CWindow* window, i32 key, bool pressed);
using MouseHandler = bool (*)(CWindow* window, i32 x, i32 y, i32 kind);

class CWindow {
public:
    virtual bool Create() = 0;
    virtual void Destroy() = 0;
    // A negative width or height means up to the window's edge.
    virtual bool Paint(int x, int y, int width, int height, CRect* painted) = 0;
    virtual bool StoreState(int x, int y, int width, int height, bool visible) = 0;
    virtual bool SyncFromNative(bool position, bool size, bool visibility) = 0;
    virtual CDrawContext* GetCanvas(int* dx, int* dy) = 0;
    virtual void LockUpdate(bool lock) = 0;
    virtual bool IsUpdateLocked(bool flag) = 0;
    virtual u32 GetNormalBounds(int* x, int* y, int* width, int* height) = 0;
    virtual void OnMoved() = 0;
    virtual void OnResized() = 0;
    // box and clip in the context's coordinates; a non-null measure is the
    // layout's measurement request (four values) instead of a paint.
    virtual bool RepaintRect(CDrawContext* context, const CRect& box, const CRect& clip, i32* measure) = 0;
    virtual bool OnMouse(int x, int y, int kind) = 0;
    virtual ~CWindow() = default;
    virtual bool IsCreated() = 0;
    virtual bool IsWindowless() = 0;
    virtual bool IsDialog() = 0;
    virtual bool Redraw(int x, int y, int width, int height) = 0;
    virtual bool Close() = 0;
    virtual bool OnKey(int key, bool down) = 0;
    virtual void GetBounds(int* x, int* y, int* width, int* height) = 0;
    virtual bool GetClientRect(int* x, int* y, int* width, int* height) = 0;
    virtual bool SetBounds(int x, int y, int width, int height, u32 unit) = 0;
    virtual void GetSizeLimits(int* minWidth, int* minHeight, int* maxWidth, int* maxHeight) = 0;
    virtual bool SetSizeLimits(int minWidth, int minHeight, int maxWidth, int maxHeight) = 0;
    virtual bool IsVisible(bool withParents) = 0;
    virtual void Show(bool show) = 0;
    virtual CWindow* GetParent() = 0;
    virtual CFrame* GetFrame() = 0;
    virtual CMainFrame* GetMainFrame() = 0;
    virtual CWindow* FindWindowAt(int* x, int* y) = 0;
    virtual void Invalidate() = 0;
    virtual void** GetUserPointer1() = 0;
    virtual void** GetUserPointer2() = 0;
    virtual CCursor* GetCursor() = 0;
    virtual void SetBackground(const CColorSpec& color) = 0;
    virtual bool GetBackground(CColorSpec* out) = 0;
    virtual void SetEraseBackground(bool erase) = 0;
    virtual MoveHandler* GetMoveHandler() = 0;
    virtual SizeHandler* GetSizeHandler() = 0;
    virtual KeyHandler* GetKeyHandler() = 0;
    virtual MouseHandler* GetMouseHandler() = 0;

protected:
    CWindow() = default;
    CWindow(const CWindow&) = delete;
    CWindow& operator=(const CWindow&) = delete;
};

// Dock modes of a control (read by the layout).
enum DockMode : i32 {
    kDockNone = 0,
    kDockLeft = 1,
    kDockRight = 2,
    kDockTop = 3,
    kDockBottom = 4,
    kDockCentre = 5,
    kDockFill = 6,
    kDockLeftCentred = 7,
    kDockRightCentred = 8,
    kDockTopCentred = 9,
    kDockBottomCentred = 10,
    kDockLeftTop = 11,
    kDockRightTop = 12,
    kDockLeftBottom = 13,
    kDockRightBottom = 14,
    kDockLeftContent = 15,
};

// True for the docks that keep no collapse group (0, 5 and 6).
inline bool DockTakesNoGroup(int dock) { return dock == kDockNone || dock == kDockCentre || dock == kDockFill; }

class CControl : public virtual CWindow {
public:
    virtual void SetParent(CContainer* parent) = 0;
    virtual void Refresh() = 0;
    virtual bool IsWindowlessControl() = 0;
    virtual void ApplyBounds(CContainer* container) = 0;
    virtual CFont* GetInheritedFont() = 0;
    virtual int GetDockMode() = 0;
    virtual void SetDockMode(int mode) = 0;
    virtual int GetAlignMode() = 0;
    virtual void SetAlignMode(int mode) = 0;
    virtual bool IsEnabled(bool withAncestors) = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual common::CWideString* GetToolTip() = 0;
    virtual void SetToolTip(const common::CWideString& text) = 0;

    // The rectangle the control was designed with, in pixels.
    struct {
        i32 x = 0, y = 0, width = 0, height = 0;
    } designRect;
};

class CContainer : public virtual CWindow {
public:
    virtual void RefreshChildren() = 0;
    virtual bool AddChild(CControl* child) = 0;
    virtual bool RemoveChild(CControl* child) = 0;
    virtual bool DeleteChild(CControl* child) = 0;
    virtual void DeleteAllChildren() = 0;
    virtual int GetChildCount() = 0;
    virtual CControl* GetChild(int index) = 0;
    virtual void Layout() = 0;
    virtual CControl* ChildAt(int x, int y) = 0;
    virtual CFont* GetFont() = 0;
    virtual void SetInsets(const i32 insets[4]) = 0;
    virtual CContainer* GetParentContainer() = 0;
};

class CFrame : public virtual CContainer {
public:
    virtual bool OnCreate() = 0;
    virtual common::CWideString GetTitle() = 0;
    virtual void SetTitle(const common::CWideString& title) = 0;
    virtual CMenuBar* GetMenu() = 0;
    virtual bool SetMenu(CMenuBar* menu) = 0;
};

using TimerHandle = u64;
using TimerCallback = bool (*)(CWindow* window, void* context);

class CMainFrame : public virtual CFrame {
public:
    virtual TimerHandle AddTimer(int intervalMs, TimerCallback callback, void* context) = 0;
    virtual void RemoveTimer(TimerHandle handle) = 0;
};

}  // namespace gui
