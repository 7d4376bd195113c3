// The screen surface: the 32-bit ARGB picture of the emulated display. The
// video adapter renders lines into it on the emulation thread and ends each
// frame; an output presents it. Per line (number & 2047) it keeps whether
// the line was rendered in the current frame (bit 0) and whether its content
// changed since the output took it over (bit 1). The outputs that own a
// pixel store derive from it; the machine sets its scaling mode.
// Two counted locks guard what another thread may see change: operations
// that change the size, the border colour or the drawing resources take the
// surface lock, then the render lock. Once the closing flag is up (raised by
// the destructors under both locks) every locked operation does nothing.
// Pixels and line flags are written by the adapter without a lock.
#pragma once

#include "foundation/types.h"
#include "foundation/worker_thread.h"

namespace emu {

class CScreenSurface {
public:
    using ChangeCallback = void (*)(void* context);
    // Called by EndFrame; true asks for the whole picture to count as changed.
    using FrameCallback = bool (*)(void* context);

    static constexpr int kScaleStretch = 0;
    static constexpr int kScaleKeep = 1;
    static constexpr int kMaxLines = 2048;
    static constexpr u32 kBlack = 0xFF000000;
    static constexpr u8 kLineRendered = 1;
    static constexpr u8 kLineChanged = 2;

    virtual ~CScreenSurface();
    // kScaleStretch stretches the picture to the window, kScaleKeep does not.
    virtual void SetScaleMode(int mode) { scaleMode_ = mode; }

    // Size 0 x 0 and an opaque black border.
    virtual void Reset();
    // The base resets the line state for the current height; outputs with
    // a pixel store size it first.
    virtual bool SetSize(int width, int height, bool fitsWindow);
    bool HasSize(int width, int height) const { return width == width_ && height == height_; }
    virtual void EndFrame(bool last, float aspect);
    // Forced: the next EndFrame treats every line as changed.
    virtual bool Present(bool force);
    virtual const char* GetName() { return "No Draw"; }
    // The outputs' slots; a surface without a window answers neutrally.
    virtual bool IsAvailable() { return true; }
    // A window point in picture coordinates; the base copies it.
    virtual bool MapPoint(int x, int y, double* outX, double* outY);
    // reset clears the flag first.
    virtual bool IsVSync(bool reset) {
        if (reset) vsync_ = 0;
        return vsync_ != 0;
    }
    virtual void SetVSync(bool on) { vsync_ = on ? 1 : 0; }
    // Above 0 for outputs the menus mark as fast.
    virtual int GetKind() { return 0; }
    virtual bool GetOutputRect(int* left, int* top, int* right, int* bottom);
    virtual bool BeginDraw() { return false; }
    virtual void EndDraw() {}
    virtual bool FillBackground(const u32*) { return false; }
    // Attaches the output to the host window *handle, or detaches it for
    // null. A surface without a window keeps nothing and answers false.
    virtual bool AttachWindow(const u64* handle) {
        (void)handle;
        return false;
    }
    // A fresh surface of the same output; null for the base.
    virtual CScreenSurface* CreateNew() { return nullptr; }
    // Whether anything takes the frames: a surface nothing shows (a
    // headless run's) says no, and the adapter then steps its scan-out
    // without drawing; a dump draws the picture from video memory when it
    // asks for it. Outputs want frames unless told otherwise.
    void SetFramesWanted(bool wanted) { framesWanted_ = wanted; }
    bool AreFramesWanted() const { return framesWanted_; }
    virtual void Invalidate() {}
    // The size of the output rectangle; false without one.
    bool FitToWindow();

    // The line was rendered in the current frame.
    void MarkLine(int line);
    // Lines first..last become unrendered in the current frame.
    void InvalidateLines(int first, int last);
    void ForceRemark(int count) { forcedRemarks_ = count; }
    void SetBorderColor(const u32* argb);
    // Draws -negWidth pixels per row right to left from right, one mask
    // bit per pixel from bit 0: fg for a set bit, bg for a clear one. The
    // pixels counted, at most 64.
    int DrawBitmask(int right, int top, int negWidth, int height, u64 mask, const u32* fg, const u32* bg);
    // What the adapter tests before it renders a line.
    bool IsLineRendered(int line) const {
        return line < height_ && forcedRemarks_ == 0 && (lineFlags_[line & (kMaxLines - 1)] & kLineRendered);
    }

    int GetWidth() const { return width_; }
    int GetHeight() const { return height_; }
    u32* GetPixels() const { return pixels_; }
    u32 GetBorderColor() const { return borderColor_; }
    float GetAspect() const { return aspect_; }
    u8 GetLineFlags(int line) const { return lineFlags_[line & (kMaxLines - 1)]; }
    int GetChangedLineCount() const { return changedLines_; }
    int GetPendingLineCount() const { return pendingLines_; }
    int GetFirstRenderedLine() const { return firstLine_; }
    int GetLastRenderedLine() const { return lastLine_; }
    bool IsPresentNeeded() const { return presentNeeded_ != 0; }
    int GetScaleMode() const { return scaleMode_; }

    common::CCriticalLock& SurfaceLock() { return surfaceLock_; }
    common::CCriticalLock& RenderLock() { return renderLock_; }
    bool IsClosing() const { return closing_ != 0; }

    // Both locks in their order, released in reverse.
    class CBothLocks {
    public:
        explicit CBothLocks(CScreenSurface* surface)
            : surface_(&surface->surfaceLock_), render_(&surface->renderLock_) {}

    private:
        common::CScopedLock surface_;
        common::CScopedLock render_;
    };

    // A null callback removes it.
    void SetChangeCallback(ChangeCallback callback, void* context) {
        changeCallback_ = callback;
        changeContext_ = callback ? context : nullptr;
    }
    ChangeCallback GetChangeCallback() const { return changeCallback_; }
    void* GetChangeContext() const { return changeContext_; }
    void SetFrameCallback(FrameCallback callback, void* context) {
        frameCallback_ = callback;
        frameContext_ = callback ? context : nullptr;
    }
    // Called by the output when its picture changes.
    void NotifyChanged() {
        if (changeCallback_) changeCallback_(changeContext_);
    }

protected:
    CScreenSurface() = default;
    CScreenSurface(const CScreenSurface&) = delete;
    CScreenSurface& operator=(const CScreenSurface&) = delete;

    void ResetLineState();
    void MarkAllChanged();
    void RaisePresentNeeded() { presentNeeded_ = 1; }
    // An output that draws the whole picture every time takes every change
    // over at once: no line stays marked changed.
    void TakeOverChanges();
    // Raises the closing flag under both locks; a destructor calls it before
    // it releases anything.
    void BeginClose();

    int width_ = 0;
    int height_ = 0;
    // width x height pixels, rows top-down; owned by the output.
    u32* pixels_ = nullptr;

private:
    u8 lineFlags_[kMaxLines] = {};
    u8 fullRedraw_ = 0;
    int changedLines_ = 0;
    int pendingLines_ = 0;
    int firstLine_ = kMaxLines;
    int lastLine_ = -1;
    int forcedRemarks_ = 0;
    u32 borderColor_ = kBlack;
    float aspect_ = 0;
    u8 presentNeeded_ = 1;
    bool framesWanted_ = true;
    int scaleMode_ = 0;
    u8 vsync_ = 0;
    ChangeCallback changeCallback_ = nullptr;
    void* changeContext_ = nullptr;
    FrameCallback frameCallback_ = nullptr;
    void* frameContext_ = nullptr;
    common::CCriticalLock surfaceLock_;
    common::CCriticalLock renderLock_;
    u8 closing_ = 0;
};

}  // namespace emu
