// The window toolkit on GTK3: every native window is a widget registered in
// the handle table; containers are GtkLayouts (which never override the
// toolkit's bounds), controls GtkDrawingAreas, frames a GtkWindow with the
// menu bar above the client container. GDK events become the toolkit's
// event records (gui/input.h). UI thread only.
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "gui/application.h"
#include "gui/draw_context.h"
#include "gui/input.h"
#include "gui/menu.h"
#include "gui/window_base.h"

namespace gui::Windows {

// Once per process, on the UI thread: backends "x11,wayland", gtk_init,
// the settings that keep F10, Alt and mnemonics away from the menus, and
// the menu backend. False when no display opens.
bool InitToolkit();
// The raw screen resolution (Xft/DPI, 96 when unset) unless overridden
// (0: no override).
int ScreenResolution();
void SetScreenResolutionOverride(int dpi);
// The primary (else first) monitor's geometry and work area.
bool GetMonitorAreas(GdkRectangle* geometry, GdkRectangle* workArea);

// The cairo context of the draw in progress on a window, which window
// outputs draw into: set while the window's draw signal runs, null
// otherwise. A scope marks one draw; the innermost scope of a window answers.
cairo_t* GetDrawInProgress(WindowHandle window);
class CDrawInProgress {
public:
    CDrawInProgress(WindowHandle window, cairo_t* cr);
    ~CDrawInProgress();
    CDrawInProgress(const CDrawInProgress&) = delete;
    CDrawInProgress& operator=(const CDrawInProgress&) = delete;

private:
    WindowHandle window_;
    cairo_t* cr_;
    CDrawInProgress* outer_;
    friend cairo_t* GetDrawInProgress(WindowHandle window);
};

class CNativeDrawContext : public CDrawContext {
public:
    CNativeDrawContext() = default;
    ~CNativeDrawContext() override;

    void ApplyFont(u32 mask) override;
    // The pen's mode while drawing: 1 copies, 2 is exclusive or (the
    // difference operator: exact for black and white), others copy.
    void ApplyPen(u32 mask) override;
    void ApplyBrush(u32) override {}
    CFont* GetFont() override;
    CPen* GetPen() override;
    CBrush* GetBrush() override;
    // False without a cairo context handed in by a draw.
    bool BeginDraw() override;
    void EndDraw() override;
    bool IsDrawing() override { return drawing_ != 0; }
    bool MoveTo(int x, int y) override;
    bool LineTo(int x, int y) override;
    bool GetTextExtent(const common::CWideString& text, i32* cx, i32* cy) override;
    void DrawText(const common::CWideString& text, int x, int y) override;
    int DrawTextInRect(const common::CWideString& text, int left, int top, int right, int bottom,
                       int alignment) override;
    bool Rectangle(int left, int top, int right, int bottom) override;
    bool FrameRect(int left, int top, int right, int bottom) override;
    bool FillRect(int left, int top, int right, int bottom) override;
    bool DrawBitmap(const common::CBitmap* bitmap, const i32* source, const i32* destination,
                    const common::CBitmap* mask) override;
    // The dotted focus frame on the border of {left, top, right, bottom}
    // (right and bottom exclusive): every pixel whose x + y is even inverted.
    bool DrawFocusRect(int left, int top, int right, int bottom);

    // The window drawn into and the draw in progress (DESK-8).
    void SetWindow(WindowHandle window) { window_ = window; }
    WindowHandle GetWindow() const { return window_; }
    void SetCairo(cairo_t* cr) { cr_ = cr; }
    cairo_t* GetCairo() const { return cr_; }

private:
    PangoLayout* MakeLayout(const common::CWideString& text);
    void SetSourceColor(const CColorSpec& color, u32 fallback);
    // Strokes (and a rectangle's fill) with the pen's operator.
    void StrokeWithPen();
    void OutlineRect(int left, int top, int right, int bottom);

    WindowHandle window_ = 0;
    cairo_operator_t penOperator_ = CAIRO_OPERATOR_OVER;
    cairo_t* cr_ = nullptr;
    u8 drawing_ = 0;
    double penX_ = 0, penY_ = 0;
};

class CNativeCursor : public CCursor {
public:
    explicit CNativeCursor(GtkWidget* owner) : owner_(owner) {}
    ~CNativeCursor() override { Release(); }
    void CopyFrom(const CCursor* other) override;
    void Reset() override;
    bool SetStandard(int kind) override;
    bool SetFromBitmap(const common::CBitmap* bitmap, int hotX, int hotY, const CColorSpec& white,
                       const CColorSpec& black, const CColorSpec& transparent, const CColorSpec& inverted) override;
    int GetKind() const override { return kind_; }
    GdkCursor* GetHandle() const { return cursor_; }

private:
    void Release();
    void Apply();

    GtkWidget* owner_;
    int kind_ = 0;
    GdkCursor* cursor_ = nullptr;
};

// A notification a control sends to its parent: the sending window, its
// own id and the notification code.
struct CNotifyHeader {
    WindowHandle from = 0;
    u64 id = 0;
    u32 code = 0;
};

class CNativeWindow : public virtual CWindowBase {
public:
    CNativeWindow() = default;
    ~CNativeWindow() override;

    bool Create() override;
    void Destroy() override;
    bool Close() override;
    void Show(bool show) override;
    bool Redraw(int x, int y, int width, int height) override;
    bool GetClientRect(int* x, int* y, int* width, int* height) override;
    bool SetBounds(int x, int y, int width, int height, u32 unit) override;
    bool SyncFromNative(bool position, bool size, bool visibility) override;
    CCursor* GetCursor() override;

    // A notification sent by this window, handed back by its parent; true
    // when handled, with the answer in *result.
    virtual bool OnNotify(const CNotifyHeader*, intptr_t*) { return false; }
    virtual void* GetInstance() { return nullptr; }
    virtual CColorSpec GetFrameColor(int kind);
    virtual bool RecenterMouse(int* x, int* y);
    // The pointer grabbed for this window (all pointer events come here,
    // none to other windows) or released. One window holds it at a time.
    void CaptureMouse(bool capture);
    bool IsCaptured() const { return captured_; }
    // Ends the capture of whichever window holds it (focus-out, modal runs).
    static void EndCapture();
    // A notification arriving at this window: the window that sent it, when
    // it still lives under that handle, answers it (result preset to 0).
    // False when nobody handled it; *result is then left alone.
    bool Notify(const CNotifyHeader* header, intptr_t* result);

    GtkWidget* GetWidget() const { return widget_; }
    WindowHandle GetHandle() const { return handle_; }
    // The widget children are put into (the window's own for containers).
    virtual GtkWidget* GetChildHost() { return widget_; }
    // Paints through the draw signal's cairo context.
    virtual gboolean HandleDraw(cairo_t* cr);
    // Double clicks wanted (buttons take none).
    virtual bool WantsDoubleClicks() { return true; }
    // The pointer left the window.
    virtual void HandleLeave() {}
    // The toolkit window a widget realises, if any.
    static CNativeWindow* FromWidget(GtkWidget* widget);

    static CInputState& Input();
    static CDoubleClickRule DoubleClickRule();

protected:
    // Native classes make the widget and attach it before Create.
    void AttachWidget(GtkWidget* widget);
    // The native move and size of the widget itself.
    virtual void ApplyNativeBounds();
    virtual bool ReadNativeBounds(int* x, int* y, int* width, int* height);
    // The draw context that paints this widget: the container's own, or a
    // control's.
    virtual CNativeDrawContext* GetOwnDrawContext() { return nullptr; }

    GtkWidget* widget_ = nullptr;
    WindowHandle handle_ = 0;
    std::unique_ptr<CNativeCursor> cursor_;
    u8 destroyedBySystem_ = 0;
    u8 boundsUpdateInProgress_ = 0;
    bool captured_ = false;
    gulong destroySignal_ = 0;

    friend struct WidgetSignals;
};

class CNativeContainer : public virtual CContainerBase, public virtual CNativeWindow {
public:
    CNativeContainer() = default;
    ~CNativeContainer() override;

    bool Create() override;
    void Destroy() override;
    CDrawContext* GetCanvas(int* dx, int* dy) override;
    bool GetClientRect(int* x, int* y, int* width, int* height) override;
    void OnMoved() override;
    void OnResized() override;
    bool OnMouse(int x, int y, int kind) override;
    CFont* GetFont() override { return context_.GetFont(); }
    // The cursor over the child area: a windowless child's own (kind other
    // than 0) where the pointer is over it, else the container's.
    void RouteCursor(int x, int y);

    // The GtkLayout the children sit in.
    GtkWidget* GetChildHost() override { return layout_ ? layout_ : widget_; }
    gboolean HandleDraw(cairo_t* cr) override;

protected:
    CNativeDrawContext* GetOwnDrawContext() override { return &context_; }
    // The client size when the layout has none allocated yet.
    virtual bool ClientSize(int* width, int* height);

    GtkWidget* layout_ = nullptr;
    CNativeDrawContext context_;
};

class CNativeFrame : public virtual CFrameBase, public virtual CNativeContainer {
public:
    CNativeFrame() = default;
    bool Create() override;
    void SetTitle(const common::CWideString& title) override;
    CFrame* GetFrame() override { return this; }
    CMainFrame* GetMainFrame() override { return CFrameBase::GetMainFrame(); }
    bool SetSizeLimits(int minWidth, int minHeight, int maxWidth, int maxHeight) override;

    GtkWidget* GetMenuBarWidget() const { return menuBar_; }
    // The client layout's new allocation: the children are laid out again
    // when its size changed (a configure comes before the allocation it
    // causes, and showing or hiding the menu bar sends none).
    void HandleClientAllocated(int width, int height);
    void RelayoutClient();

protected:
    // Builds the GtkWindow, its box, menu bar and client layout.
    bool BuildWindow();
    void ApplyNativeBounds() override;
    bool ReadNativeBounds(int* x, int* y, int* width, int* height) override;
    bool ClientSize(int* width, int* height) override;
    void ApplySizeLimits();

    GtkWidget* box_ = nullptr;
    GtkWidget* menuBar_ = nullptr;
    int allocatedWidth_ = -1, allocatedHeight_ = -1;
    u8 layoutQueued_ = 0;
};

class CNativeMainFrame : public virtual CMainFrameBase, public virtual CNativeFrame {
public:
    CNativeMainFrame(int x, int y, int width, int height, int placementMode);
    ~CNativeMainFrame() override;

    bool Start(void* instance);
    bool Create() override;
    void Show(bool show) override;
    void Destroy() override;
    CMainFrame* GetMainFrame() override { return this; }
    bool EnableTimers(bool rebase) override;
    void* GetInstance() override { return instance_; }
    CColorSpec GetFrameColor(int kind) override { return GetSystemColor(kind); }

    virtual void OnActivate(bool) {}
    virtual CColorSpec GetSystemColor(int kind);
    virtual bool SetFullScreen(bool on, bool askOnly);
    bool IsFullScreen() const { return fullScreen_ != 0; }
    void GetSavedBounds(int out[4]) const {
        for (int i = 0; i < 4; ++i) out[i] = savedBounds_[i];
    }

    // Called by the frame's signals.
    void HandleFocus(bool in);
    void HandleConfigure(int x, int y, int width, int height);
    void HandleWindowState(GdkWindowState state);

    // The loop's quit request (set by Destroy) and exit code.
    static bool QuitRequested();
    static int ExitCode();
    static void ClearQuit();

private:
    void StopPump();
    void RestoreSavedBounds();

    void* instance_ = nullptr;
    u8 fullScreen_ = 0;
    // Left full screen, the saved bounds not yet asked for.
    u8 restorePending_ = 0;
    i32 savedBounds_[4] = {0, 0, 0, 0};
    bool savedMaximised_ = false;
    guint pump_ = 0;
    u8 firstCreation_ = 1;
    GdkWindowState windowState_ = GdkWindowState(0);
};

// A control: a GtkDrawingArea inside its parent's client layout.
class CNativeControl : public virtual CControlBase, public virtual CNativeWindow {
public:
    CNativeControl(int x, int y, int width, int height, u32 unit, int dockMode);
    ~CNativeControl() override;
    bool Create() override;
    void Destroy() override;
    void SetEnabled(bool enabled) override;
    void SetToolTip(const common::CWideString& text) override;
    void Show(bool show) override;
    // The whole control.
    void Refresh() override;
    // A windowless control has its parent redraw its bounds (the rectangle
    // given is not used); a native one redraws its widget.
    bool Redraw(int x, int y, int width, int height) override;
    bool SetBounds(int x, int y, int width, int height, u32 unit) override;
    void OnMoved() override;
    void OnResized() override;
    CDrawContext* GetCanvas(int* dx, int* dy) override;
    void* GetInstance() override;

protected:
    CNativeDrawContext* GetOwnDrawContext() override { return &context_; }
    // Under a parent that is missing or not created the control is
    // destroyed: false. True when it may be created.
    bool ParentReady();
    void ApplyNativeBounds() override;
    bool ReadNativeBounds(int* x, int* y, int* width, int* height) override;
    void RelayoutParent();

    CNativeDrawContext context_;
};

// A panel: a control that is also a container (a GtkLayout in the parent).
class CNativeContainerControl : public virtual CControlContainerBase,
                                public virtual CNativeContainer,
                                public virtual CNativeControl {
public:
    CNativeContainerControl(int x, int y, int width, int height, u32 unit, int dockMode);
    ~CNativeContainerControl() override;
    bool Create() override;
    void Destroy() override;
    bool Paint(int x, int y, int width, int height, CRect* painted) override {
        return CContainerBase::Paint(x, y, width, height, painted);
    }
    CWindow* FindWindowAt(int* x, int* y) override { return CContainerBase::FindWindowAt(x, y); }
    CWindow* GetParent() override { return CControlBase::GetParent(); }
    bool IsWindowless() override { return false; }
    CDrawContext* GetCanvas(int* dx, int* dy) override { return CNativeContainer::GetCanvas(dx, dy); }
    bool GetClientRect(int* x, int* y, int* w, int* h) override { return CNativeContainer::GetClientRect(x, y, w, h); }
    void OnMoved() override;
    void OnResized() override;
    bool OnMouse(int x, int y, int kind) override { return CNativeContainer::OnMouse(x, y, kind); }
    CFont* GetFont() override { return CNativeContainer::GetFont(); }
    GtkWidget* GetChildHost() override { return CNativeContainer::GetChildHost(); }
    gboolean HandleDraw(cairo_t* cr) override { return CNativeContainer::HandleDraw(cr); }
    void Show(bool show) override { CNativeControl::Show(show); }
    // A change of state also refreshes the children.
    void SetEnabled(bool enabled) override;
    void Refresh() override { RefreshChildren(); }
    void SetToolTip(const common::CWideString& text) override { CNativeControl::SetToolTip(text); }
    void* GetInstance() override { return CNativeControl::GetInstance(); }
    CContainer* GetParentContainer() override { return CControlContainerBase::GetParentContainer(); }

protected:
    CNativeDrawContext* GetOwnDrawContext() override { return CNativeContainer::GetOwnDrawContext(); }
    void ApplyNativeBounds() override { CNativeControl::ApplyNativeBounds(); }
    bool ReadNativeBounds(int* x, int* y, int* w, int* h) override { return CNativeControl::ReadNativeBounds(x, y, w, h); }
    bool ClientSize(int* width, int* height) override;
};

// The application: the loop over the main context with the idle event.
class CNativeApplication : public CApplication {
public:
    explicit CNativeApplication(CMainFrame* mainFrame = nullptr);
    ~CNativeApplication() override;

    bool Init(int* exitCode, void* instance, int argc, char** argv);
    bool CreateMainWindow(int* exitCode) override;
    int Run() override;
    void Quit() override;
    void DestroyMainWindow() override;
    CMainFrame* GetMainWindow() override { return mainFrame_; }
    bool WaitIdle(int tries) override { return idle_.WaitIdle(tries); }

    CIdleState& Idle() { return idle_; }
    // Runs the main context until done() or the time-out (tests).
    static bool RunUntil(bool (*done)(void*), void* context, int timeoutMs);

protected:
    void* instance_ = nullptr;
    int argc_ = 0;
    char** argv_ = nullptr;
    CIdleState idle_;
    CNativeMainFrame* mainFrame_ = nullptr;
};

}  // namespace gui::Windows
