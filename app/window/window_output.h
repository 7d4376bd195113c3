// Screen outputs that present the surface in a toolkit window. The adapter
// renders into the render store unlocked; every finished frame that needs
// presenting crosses to the UI thread through the triple buffer, and the
// UI draws the newest whole frame, only inside the window's draw: outside
// one a present asks for a draw and answers false, so the frame stays due.
// Window outputs take a size only while attached, at most 2048 x 2047.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <memory>

#include "app/window/screen_layout.h"
#include "app/window/triple_buffer.h"
#include "framework/screen_surface.h"

namespace emu {

class CWindowScreenOutput : public CScreenSurface {
public:
    ~CWindowScreenOutput() override;

    bool AttachWindow(const u64* handle) override;
    bool SetSize(int width, int height, bool fitsWindow) override;
    bool Present(bool force) override;
    // Window pixels to picture pixels by the layout's factors, which the
    // emulation thread reads while the UI lays out.
    bool MapPoint(int x, int y, double* outX, double* outY) override;
    bool GetOutputRect(int* left, int* top, int* right, int* bottom) override;
    void Invalidate() override { backgroundRepaint_ = 1; }

    // Draws the newest frame into the window.
    virtual bool Draw() = 0;
    // Brings the drawing state up to date after a window or size change.
    virtual bool Update(bool checkWindow, bool resized) = 0;

    u64 GetWindow() const { return window_; }
    const CScreenRect& GetClientRect() const { return client_; }
    double GetFactorX() const { return factorX_.load(); }
    double GetFactorY() const { return factorY_.load(); }
    const CTripleBuffer& Frames() const { return frames_; }

protected:
    CWindowScreenOutput() = default;

    // Frees the render store and the frame buffers; unless freeOnly, makes
    // them anew at the surface's size, opaque black.
    bool AllocatePixels(bool freeOnly);
    // The window's client rectangle now; false when it cannot be read.
    bool ReadClientRect(CScreenRect* out) const;
    bool IsWindowValid() const;
    GtkWidget* WindowWidget() const;
    void SetFactors(double x, double y) {
        factorX_.store(x);
        factorY_.store(y);
    }

    u64 window_ = 0;
    CScreenRect client_;
    u8 fitsWindow_ = 0;
    u8 backgroundRepaint_ = 0;
    CTripleBuffer frames_;

private:
    std::atomic<double> factorX_{1.0};
    std::atomic<double> factorY_{1.0};
    std::unique_ptr<u32[]> store_;
};

// "WinGDI": cairo into the draw in progress, the picture scaled into the
// layout's destination and the bands around it in the border colour.
class CGdiScreenOutput : public CWindowScreenOutput {
public:
    CGdiScreenOutput() = default;
    ~CGdiScreenOutput() override;

    void Reset() override;
    // Ends the frame under the render lock and hands it to the UI when it
    // is to be presented.
    void EndFrame(bool last, float aspect) override;
    int GetKind() override { return -1; }
    bool BeginDraw() override;
    void EndDraw() override;
    bool FillBackground(const u32* argb) override;
    CScreenSurface* CreateNew() override { return new CGdiScreenOutput; }
    const char* GetName() override { return "WinGDI"; }
    void SetScaleMode(int mode) override;
    bool Draw() override;
    bool Update(bool checkWindow, bool resized) override;

    const CScreenRect& GetDestination() const { return destination_; }

protected:
    // Recomputes the destination rectangle (render lock).
    void Layout();
    // The cairo context of the window's draw in progress, if any.
    cairo_t* CurrentCairo() const;
    // Queues a draw of the window unless one is in progress.
    void QueueDraw();

    GtkWidget* widget_ = nullptr;
    u8 layoutStale_ = 1;
    CScreenRect destination_;
    float layoutAspect_ = 0;
};

// "No Draw": never offered.
class CNoDrawScreenOutput : public CWindowScreenOutput {
public:
    ~CNoDrawScreenOutput() override { BeginClose(); }
    bool IsAvailable() override { return false; }
    bool Draw() override { return false; }
    bool Update(bool, bool) override { return false; }
};

// Fills a rectangle of cr with an ARGB colour (alpha ignored).
void FillArgb(cairo_t* cr, const CScreenRect& r, u32 argb);

}  // namespace emu
