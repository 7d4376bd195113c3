// The picture box on GTK: a GtkDrawingArea whose draw runs the paint
// handler, through a surface like the window's, kept at its size when
// double buffering is on.
#pragma once

#include "gui/gtk/native.h"
#include "gui/picture_box.h"

namespace gui::Windows {

class CNativePictureBox : public CPictureBoxBase, public CNativeControl {
public:
    CNativePictureBox(int x, int y, int width, int height, u32 dockMode, bool visible);
    ~CNativePictureBox() override;

    void Destroy() override;
    gboolean HandleDraw(cairo_t* cr) override;

    // The off-screen buffer (null when there is none) and its size.
    cairo_surface_t* GetBuffer() const { return buffer_; }
    void GetBufferSize(int* width, int* height) const { *width = bufferWidth_, *height = bufferHeight_; }

private:
    void ReleaseBuffer();

    CNativeDrawContext* Context() { return static_cast<CNativeDrawContext*>(drawContext_); }

    cairo_surface_t* buffer_ = nullptr;
    i32 bufferWidth_ = 0, bufferHeight_ = 0;
    u8 busy_ = 0;
};

}  // namespace gui::Windows
