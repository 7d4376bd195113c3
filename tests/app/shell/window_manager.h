// A window manager for the tests that need one: Debian's openbox started on
// the test's display and stopped again at the end, so that the other tests
// keep a display without one.
#pragma once

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>

namespace emu::test {

// True when a window manager holds the screen's manager selection (ICCCM's
// WM_S0); the server lets it go the moment the manager exits.
inline bool WindowManagerRuns() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    return XGetSelectionOwner(x, XInternAtom(x, "WM_S0", False)) != None;
}

class CWindowManager {
public:
    CWindowManager() = default;
    CWindowManager(const CWindowManager&) = delete;
    CWindowManager& operator=(const CWindowManager&) = delete;
    ~CWindowManager() { Stop(); }

    static bool Installed() {
        gchar* path = g_find_program_in_path("openbox");
        g_free(path);
        return path != nullptr;
    }

    // Starts openbox and waits up to 5 s for it to manage the screen.
    bool Start(std::string* why) {
        gchar* argv[] = {const_cast<gchar*>("openbox"), const_cast<gchar*>("--sm-disable"), nullptr};
        GError* error = nullptr;
        GPid pid = 0;
        if (!g_spawn_async(nullptr, argv, nullptr,
                           GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                       G_SPAWN_STDERR_TO_DEV_NULL),
                           nullptr, nullptr, &pid, &error)) {
            *why = error ? error->message : "openbox did not start";
            g_clear_error(&error);
            return false;
        }
        pid_ = pid;
        const gint64 end = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
        while (g_get_monotonic_time() < end) {
            if (WindowManagerRuns()) return true;
            g_usleep(20000);
        }
        *why = "openbox did not take the screen within 5 s";
        return false;
    }

    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        g_spawn_close_pid(pid_);
        pid_ = 0;
    }

private:
    GPid pid_ = 0;
};

}  // namespace emu::test
