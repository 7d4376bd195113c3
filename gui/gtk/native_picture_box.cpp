/*
 * Paints a picture box from the GTK draw signal, either straight onto the signal's cairo context
 * or into an off-screen surface that is then copied over. HandleDraw makes the surface, replaces
 * it on a size change and falls back to direct painting when it cannot be had. ReleaseBuffer
 * resets pointer and size together.
 */
#include "gui/gtk/native_picture_box.h"

namespace gui::Windows {

CNativePictureBox::CNativePictureBox(int x, int y, int width, int height, u32 dockMode, bool visible)
    : CNativeControl(x, y, width, height, kPixels, static_cast<int>(dockMode)) {
    visible_ = visible ? 1 : 0;
    drawContext_ = new CNativeDrawContext();
}

CNativePictureBox::~CNativePictureBox() {
    boxDestroying_ = 1;
    ReleaseBuffer();
}

void CNativePictureBox::ReleaseBuffer() {
    if (buffer_) cairo_surface_destroy(buffer_);
    buffer_ = nullptr;
    bufferWidth_ = bufferHeight_ = 0;
}

void CNativePictureBox::Destroy() {
    ReleaseBuffer();
    CNativeControl::Destroy();
}

gboolean CNativePictureBox::HandleDraw(cairo_t* cr) {
    // A draw while the handler runs or under the update lock paints nothing.
    if (busy_ || IsUpdateLocked(false)) return FALSE;
    busy_ = 1;
    cairo_t* target = cr;
    cairo_t* offscreen = nullptr;
    if (!doubleBuffering_) {
        ReleaseBuffer();
    } else {
        const int w = width_, h = height_;
        // A box that grew from 200x100 to 300x100 drops its buffer here and gets a new one below.
        // With a zero width or height none is made and the paint goes to cr.
        if (buffer_ && (bufferWidth_ != w || bufferHeight_ != h)) ReleaseBuffer();
        if (!buffer_ && w > 0 && h > 0) {
            // Like the window's own surface, so text renders the same.
            buffer_ = cairo_surface_create_similar(cairo_get_target(cr), CAIRO_CONTENT_COLOR, w, h);
            if (cairo_surface_status(buffer_) != CAIRO_STATUS_SUCCESS) ReleaseBuffer();
            else bufferWidth_ = w, bufferHeight_ = h;
        }
        if (buffer_) {
            offscreen = cairo_create(buffer_);
            if (cairo_status(offscreen) == CAIRO_STATUS_SUCCESS) {
                target = offscreen;
            } else {
                cairo_destroy(offscreen);
                offscreen = nullptr;
                ReleaseBuffer();
            }
        }
    }
    CNativeDrawContext* dc = Context();
    // A context already drawing keeps its target. Only a binding made here is taken back, before
    // offscreen is destroyed.
    const bool bind = !dc->IsDrawing();
    if (bind) {
        dc->SetWindow(handle_);
        dc->SetCairo(target);
    }
    if (dc->BeginDraw()) {
        // A window output painting from the handler draws where the handler does.
        CDrawInProgress scope(handle_, target);
        Present(dc);
        dc->EndDraw();
    }
    if (bind) dc->SetCairo(nullptr);
    if (offscreen) {
        cairo_destroy(offscreen);
        // Finishes pending drawing, so the copy below reads complete pixels.
        cairo_surface_flush(buffer_);
        cairo_save(cr);
        cairo_set_source_surface(cr, buffer_, 0, 0);
        cairo_rectangle(cr, 0, 0, bufferWidth_, bufferHeight_);
        cairo_fill(cr);
        cairo_restore(cr);
    }
    busy_ = 0;
    return FALSE;
}

}  // namespace gui::Windows
