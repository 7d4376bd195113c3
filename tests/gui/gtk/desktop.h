// The test frame under an X server (Xvfb in CI): a main frame of the
// toolkit, run on the main context until a condition holds or 5 s pass.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "gui/gtk/native.h"
#include "gui/units.h"

namespace gui::test {

inline bool RunUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    return Windows::CNativeApplication::RunUntil(
        [](void* c) { return (*static_cast<const std::function<bool()>*>(c))(); },
        const_cast<std::function<bool()>*>(&done), timeoutMs);
}

// Lets pending events and draws run.
inline void Settle(int ms = 100) {
    const gint64 end = g_get_monotonic_time() + ms * 1000;
    RunUntil([end] { return g_get_monotonic_time() >= end; }, ms + 1000);
}

// Accepts `want` (a file, or with `folder` the current folder) in a file
// chooser. The chooser loads folders in the background: the accept waits
// until the chooser shows `want`, and is tried again while the chooser
// refuses it; after 30 s the chooser is cancelled, so that it always
// closes.
inline void AcceptInChooser(GtkWidget* w, const std::string& want, bool folder) {
    GtkFileChooser* fc = GTK_FILE_CHOOSER(w);
    bool taken = false;
    const gulong id = g_signal_connect(w, "response", G_CALLBACK(+[](GtkDialog*, gint, gpointer taken) {
                                           *static_cast<bool*>(taken) = true;
                                       }),
                                       &taken);
    auto chosen = [&] {
        gchar* s = folder ? gtk_file_chooser_get_current_folder(fc) : gtk_file_chooser_get_filename(fc);
        const bool same = s != nullptr && want == s;
        g_free(s);
        return same;
    };
    const gint64 end = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
    while (!taken && g_get_monotonic_time() < end) {
        if (folder) {
            gtk_file_chooser_set_current_folder(fc, want.c_str());
        } else {
            gtk_file_chooser_select_filename(fc, want.c_str());
        }
        if (!RunUntil(chosen, 5000)) continue;
        gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_ACCEPT);
        // Refused: the chooser's events run before the next try.
        if (!taken) RunUntil([&] { return taken; }, 500);
    }
    g_signal_handler_disconnect(w, id);
    if (!taken) gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL);
}

class Desktop : public testing::Test {
protected:
    void SetUp() override {
        g_setenv("NO_AT_BRIDGE", "1", TRUE);
        // A GTK critical fails the test.
        g_log_set_always_fatal(GLogLevelFlags(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL));
        if (!Windows::InitToolkit()) GTEST_SKIP() << "no display to open (run under xvfb-run)";
    }
};

// A desktop test owning one main frame, destroyed after the test.
class DesktopWithFrame : public Desktop {
protected:
    void TearDown() override {
        if (frame && frame->IsCreated()) frame->Destroy();
        delete frame;
    }
    Windows::CNativeMainFrame* frame = nullptr;
};

// A key event as the X server would deliver it to window's toplevel.
inline void SendKey(GtkWidget* window, u16 keycode, guint keyval, bool press, guint state = 0) {
    GdkEvent* e = gdk_event_new(press ? GDK_KEY_PRESS : GDK_KEY_RELEASE);
    e->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    e->key.send_event = TRUE;
    e->key.time = GDK_CURRENT_TIME;
    e->key.state = state;
    e->key.hardware_keycode = keycode;
    e->key.keyval = keyval;
    gdk_event_set_device(e, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_main_do_event(e);
    gdk_event_free(e);
}

// A dialog responder's work done from an idle callback of the dialog's own
// loop: respond(widget, dialog, context) once the dialog runs.
inline void RespondFromIdle(void (*respond)(void*, CWindow*, void*), void* widget, CWindow* dialog,
                            void* context) {
    struct Job {
        void (*respond)(void*, CWindow*, void*);
        void* w;
        CWindow* d;
        void* c;
    };
    g_idle_add(
        [](gpointer p) -> gboolean {
            auto* job = static_cast<Job*>(p);
            job->respond(job->w, job->d, job->c);
            delete job;
            return G_SOURCE_REMOVE;
        },
        new Job{respond, widget, dialog, context});
}

inline int g_instanceToken = 1;
inline void* Instance() { return &g_instanceToken; }

// A frame shown and mapped on the screen.
inline bool ShowAndMap(Windows::CNativeMainFrame& frame) {
    if (!frame.Start(Instance())) return false;
    frame.Show(true);
    GtkWidget* w = frame.GetWidget();
    return RunUntil([w] { return gtk_widget_get_mapped(w); });
}

// The pixel at (x, y) of a widget's window as 0xRRGGBB, read after the draw.
inline u32 PixelAt(GtkWidget* widget, int x, int y) {
    GdkWindow* gw = gtk_widget_get_window(widget);
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    if (!gtk_widget_get_has_window(widget)) {
        x += a.x;
        y += a.y;
    }
    GdkPixbuf* pb = gdk_pixbuf_get_from_window(gw, x, y, 1, 1);
    if (!pb) return 0xFFFFFFFF;
    const guchar* p = gdk_pixbuf_get_pixels(pb);
    const u32 v = (u32{p[0]} << 16) | (u32{p[1]} << 8) | p[2];
    g_object_unref(pb);
    return v;
}

}  // namespace gui::test
