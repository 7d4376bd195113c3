// A block of a widget's window read at once as 0xRRGGBB pixels.
#pragma once

#include <gtk/gtk.h>

#include <vector>

#include "foundation/types.h"

namespace gui::test {

struct Shot {
    int width = 0, height = 0;
    std::vector<u32> pixels;
    u32 At(int x, int y) const { return pixels[y * width + x]; }
};

// (x, y) is in the widget's own coordinates.
inline Shot Grab(GtkWidget* widget, int x, int y, int width, int height) {
    Shot s;
    if (!gtk_widget_get_has_window(widget)) {
        GtkAllocation a;
        gtk_widget_get_allocation(widget, &a);
        x += a.x;
        y += a.y;
    }
    GdkPixbuf* pb = gdk_pixbuf_get_from_window(gtk_widget_get_window(widget), x, y, width, height);
    if (!pb) return s;
    s.width = width, s.height = height;
    const int stride = gdk_pixbuf_get_rowstride(pb), n = gdk_pixbuf_get_n_channels(pb);
    const guchar* p = gdk_pixbuf_get_pixels(pb);
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i) {
            const guchar* q = p + j * stride + i * n;
            s.pixels.push_back((u32{q[0]} << 16) | (u32{q[1]} << 8) | q[2]);
        }
    g_object_unref(pb);
    return s;
}

}  // namespace gui::test
