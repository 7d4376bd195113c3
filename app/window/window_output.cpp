/*
 * Attaches an output to a window, sizes its pixel stores and paints finished frames with cairo. A
 * frame travels from pixels_ through EndFrame into frames_, and Present later reaches Draw, which
 * acquires it and scales it into the laid-out rectangle. EndFrame works under the render lock and
 * Present draws under the surface lock, while attaching, resizing and resetting go through
 * CBothLocks. Changes of size, client area or scale mode only mark the layout stale; the next Draw
 * with a frame recomputes it.
 */
#include "app/window/window_output.h"

#include <new>

#include "app/window/gl_output.h"
#include "gui/gtk/native.h"
#include "gui/handle_table.h"

namespace emu {

namespace {

// Null when the looked-up window is not a CNativeWindow, so callers must test the result.
gui::Windows::CNativeWindow* NativeWindowOf(u64 handle) {
    return dynamic_cast<gui::Windows::CNativeWindow*>(gui::LookupWindow(handle));
}

}  // namespace

void FillArgb(cairo_t* cr, const CScreenRect& r, u32 argb) {
    if (r.right <= r.left || r.bottom <= r.top) return;
    cairo_save(cr);
    // SOURCE replaces the pixels instead of blending over them. The save and restore pair keeps
    // the operator and colour from leaking into later drawing on the same context.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgb(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0);
    cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
    cairo_fill(cr);
    cairo_restore(cr);
}

// ---- the window output

CWindowScreenOutput::~CWindowScreenOutput() { BeginClose(); }

bool CWindowScreenOutput::IsWindowValid() const { return window_ && gui::IsWindow(window_); }

GtkWidget* CWindowScreenOutput::WindowWidget() const {
    gui::Windows::CNativeWindow* w = NativeWindowOf(window_);
    return w ? w->GetWidget() : nullptr;
}

bool CWindowScreenOutput::ReadClientRect(CScreenRect* out) const {
    gui::CWindow* w = gui::LookupWindow(window_);
    int x = 0, y = 0, width = 0, height = 0;
    if (!w || !w->GetClientRect(&x, &y, &width, &height)) return false;
    *out = CScreenRect{x, y, x + width, y + height};
    return true;
}

bool CWindowScreenOutput::AttachWindow(const u64* handle) {
    if (handle && *handle == window_ && window_) return true;
    CBothLocks hold(this);
    // Tested again because another thread may have attached the same window while this one waited
    // for the locks.
    if (handle && *handle == window_ && window_) return true;
    if (IsClosing()) return false;
    // The old window is let go before the new handle is looked at, so a null handle simply
    // detaches and a bad one leaves the output detached.
    SetFactors(1.0, 1.0);
    EndDraw();
    window_ = 0;
    client_ = CScreenRect{};
    if (!handle) return true;
    // Set before the checks because IsWindowValid and ReadClientRect both work from window_.
    window_ = *handle;
    if (!IsWindowValid() || !ReadClientRect(&client_)) {
        window_ = 0;
        client_ = CScreenRect{};
        return false;
    }
    const bool ok = BeginDraw();
    if (ok) Update(true, false);
    backgroundRepaint_ = 1;
    return ok;
}

bool CWindowScreenOutput::SetSize(int width, int height, bool fitsWindow) {
    if (HasSize(width, height) && (fitsWindow ? 1 : 0) == fitsWindow_) return true;
    if (!IsOutputSizeAllowed(width, height) || !window_) return false;
    CBothLocks hold(this);
    if (IsClosing()) return false;
    RaisePresentNeeded();
    fitsWindow_ = fitsWindow ? 1 : 0;
    // The size must be stored before Update, since AllocatePixels takes it from these fields and
    // sets them back to 0 if memory runs out.
    height_ = height;
    width_ = width;
    const bool result = Update(false, true);
    ResetLineState();
    // The callback runs with both locks still held, and also after a failed Update, so it can find
    // a size of 0 x 0.
    if (GetChangeCallback() && GetChangeContext()) NotifyChanged();
    return result;
}

bool CWindowScreenOutput::Present(bool force) {
    // The surface lock is held for the whole call, but the render lock only for the checks. Draw
    // then runs without the render lock, so EndFrame can publish another frame during a slow
    // paint.
    common::CScopedLock surface(SurfaceLock());
    if (IsClosing()) return false;
    {
        common::CScopedLock render(RenderLock());
        // A client area that changed size is presented even when the window
        // system sent no paint for it (a shrink exposes nothing).
        CScreenRect r;
        if (!force && IsWindowValid() && ReadClientRect(&r) && (r.right != client_.right || r.bottom != client_.bottom))
            force = true;
        if (!CScreenSurface::Present(force)) return false;
        if (!IsWindowValid()) {
            EndDraw();
            window_ = 0;
            return false;
        }
        if (!Update(true, false)) {
            RaisePresentNeeded();
            return false;
        }
    }
    const bool drawn = Draw();
    // The render lock was released before Draw, so it is taken again to mark the frame due for
    // another attempt.
    if (!drawn) {
        common::CScopedLock render(RenderLock());
        RaisePresentNeeded();
    }
    return drawn;
}

bool CWindowScreenOutput::MapPoint(int x, int y, double* outX, double* outY) {
    // Only scales, without subtracting the destination's offset: at a factor of 1/3, x = 300 gives
    // 100. Either output pointer may be null.
    if (outX) *outX = x * factorX_.load();
    if (outY) *outY = y * factorY_.load();
    return true;
}

bool CWindowScreenOutput::GetOutputRect(int* left, int* top, int* right, int* bottom) {
    CScreenRect r;
    if (!window_ || !ReadClientRect(&r)) return false;
    *left = r.left, *top = r.top, *right = r.right, *bottom = r.bottom;
    return true;
}

bool CWindowScreenOutput::AllocatePixels(bool freeOnly) {
    // pixels_ points into store_, so it is cleared before the memory goes. Callers hold
    // CBothLocks, which frames_ relies on while its buffers are replaced.
    pixels_ = nullptr;
    store_.reset();
    frames_.Clear();
    if (freeOnly || width_ <= 0 || height_ <= 0) {
        // Freeing also forgets the size, so a new SetSize is needed before there are pixels again.
        width_ = height_ = 0;
        return true;
    }
    const u64 count = static_cast<u64>(width_) * static_cast<u64>(height_);
    store_.reset(new (std::nothrow) u32[count]);
    // The render store and the frame buffers exist together or not at all; if either allocation
    // fails, both are dropped.
    if (!store_ || !frames_.Resize(width_, height_)) {
        store_.reset();
        frames_.Clear();
        width_ = height_ = 0;
        return false;
    }
    std::fill(store_.get(), store_.get() + count, kBlack);
    pixels_ = store_.get();
    return true;
}

// ---- "WinGDI"

CGdiScreenOutput::~CGdiScreenOutput() {
    // Closing is announced before waiting for the locks, so that an EndFrame or Present that gets
    // its lock later sees IsClosing and returns.
    BeginClose();
    CBothLocks hold(this);
    widget_ = nullptr;
    AllocatePixels(true);
}

bool CGdiScreenOutput::BeginDraw() {
    widget_ = WindowWidget();
    return widget_ != nullptr;
}

void CGdiScreenOutput::EndDraw() { widget_ = nullptr; }

cairo_t* CGdiScreenOutput::CurrentCairo() const { return gui::Windows::GetDrawInProgress(window_); }

void CGdiScreenOutput::QueueDraw() {
    if (widget_ && !CurrentCairo()) gtk_widget_queue_draw(widget_);
}

bool CGdiScreenOutput::FillBackground(const u32* argb) {
    cairo_t* cr = CurrentCairo();
    if (!widget_ || !cr || !argb) return false;
    FillArgb(cr, client_, *argb);
    return true;
}

void CGdiScreenOutput::EndFrame(bool last, float aspect) {
    common::CScopedLock render(RenderLock());
    if (IsClosing()) return;
    CScreenSurface::EndFrame(last, aspect);
    // Publish copies the frame, so the renderer may overwrite pixels_ at once while the UI still
    // draws the copy.
    if (IsPresentNeeded() && pixels_) frames_.Publish(pixels_);
    TakeOverChanges();
}

bool CGdiScreenOutput::Update(bool checkWindow, bool resized) {
    bool result = true;
    if (resized) {
        result = AllocatePixels(false);
        layoutStale_ = 1;
    }
    if (checkWindow) {
        CScreenRect r;
        if (!ReadClientRect(&r)) return false;
        // Present compares the same edges but leaves client_ alone, so that the change is still
        // noticed here and marks the layout stale.
        if (r.right != client_.right || r.bottom != client_.bottom) {
            client_ = r;
            layoutStale_ = 1;
        }
    }
    return result;
}

void CGdiScreenOutput::Layout() {
    // Draw calls this without the render lock, so it is taken here for the size, aspect and scale
    // mode being read.
    common::CScopedLock render(RenderLock());
    layoutStale_ = 0;
    layoutAspect_ = GetAspect();
    const CPictureLayout l = LayoutPicture(width_, height_, client_, layoutAspect_, GetScaleMode());
    destination_ = l.destination;
    SetFactors(l.factorX, l.factorY);
}

void CGdiScreenOutput::SetScaleMode(int mode) {
    // Compared before the base class stores the new mode; afterwards the two would be equal and
    // the change would go unnoticed.
    if (mode != GetScaleMode()) {
        RaisePresentNeeded();
        layoutStale_ = 1;
    }
    CScreenSurface::SetScaleMode(mode);
}

bool CGdiScreenOutput::Draw() {
    if (!widget_) return false;
    cairo_t* cr = CurrentCairo();
    if (!cr) {
        QueueDraw();
        return false;
    }
    const u32 border = GetBorderColor();
    const u32* frame = frames_.Acquire();
    // Without a frame the whole client area takes the border colour, and this counts as drawn, so
    // Present does not ask again.
    if (!frame || !pixels_) {
        FillArgb(cr, client_, border);
        COpenGlScreenOutput::HideAreasOver(window_, this);
        return true;
    }
    // Not equal to itself: a NaN aspect counts as changed.
    const float aspect = GetAspect();
    if (layoutStale_ || !(aspect == layoutAspect_)) Layout();
    const CScreenRect& d = destination_;
    const CScreenRect& c = client_;
    // Each band is drawn only where the picture leaves room. For 800 x 500 centred in 800 x 600
    // that is the top and bottom 50 rows; where side and top bands meet, the corners are filled
    // twice in the same colour.
    if (d.left > c.left) FillArgb(cr, {c.left, c.top, d.left, c.bottom}, border);
    if (d.top > c.top) FillArgb(cr, {c.left, c.top, c.right, d.top}, border);
    if (d.right < c.right) FillArgb(cr, {d.right, c.top, c.right, c.bottom}, border);
    if (d.bottom < c.bottom) FillArgb(cr, {c.left, d.bottom, c.right, c.bottom}, border);
    const int dw = d.right - d.left, dh = d.bottom - d.top;
    const int w = frames_.GetWidth(), h = frames_.GetHeight();
    // An empty destination would give cairo_scale a zero factor, which puts the context into an
    // error state.
    if (dw <= 0 || dh <= 0 || w <= 0 || h <= 0) return true;
    // Wraps the acquired buffer without copying. The producer cannot write to it before the next
    // Acquire gives it back, and RGB24 ignores the top byte.
    cairo_surface_t* image = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<u32*>(frame)), CAIRO_FORMAT_RGB24, w, h, w * 4);
    cairo_save(cr);
    cairo_rectangle(cr, d.left, d.top, dw, dh);
    // The clip is needed with the SOURCE operator: outside the image the source is transparent,
    // and an unclipped paint would wipe out the bands just drawn.
    cairo_clip(cr);
    cairo_translate(cr, d.left, d.top);
    cairo_scale(cr, static_cast<double>(dw) / w, static_cast<double>(dh) / h);
    cairo_set_source_surface(cr, image, 0, 0);
    // The filter belongs to the pattern that cairo_set_source_surface just created, so it has to
    // be set after that call.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(image);
    COpenGlScreenOutput::HideAreasOver(window_, this);
    return true;
}

void CGdiScreenOutput::Reset() {
    CBothLocks hold(this);
    if (IsClosing()) return;
    CScreenSurface::Reset();
    // The pixels and size go either way, but the attachment survives only while the window is
    // valid and has a widget.
    if (IsWindowValid() && widget_) {
        AllocatePixels(true);
    } else {
        EndDraw();
        AllocatePixels(true);
        window_ = 0;
    }
}

}  // namespace emu
