// What the GL tests set up before the first GL context: Mesa's software
// renderer, and under the sanitizers its JIT-less form, since llvmpipe
// registers its unwind tables from under the unwinder's lock, where the
// sanitizers' full-stack unwinding deadlocks. Include once per program.
#pragma once

#include <glib.h>

inline void UseSoftwareGl() {
    g_setenv("LIBGL_ALWAYS_SOFTWARE", "1", TRUE);
#if defined(__SANITIZE_ADDRESS__)
    g_setenv("GALLIUM_DRIVER", "softpipe", TRUE);
#endif
}

// Before the toolkit opens the display, which already loads the GL driver.
inline const bool g_softwareGl = (UseSoftwareGl(), true);

#if defined(__SANITIZE_ADDRESS__)
// GTK's GL area leaves the render buffers it attaches to Mesa at the end.
extern "C" const char* __lsan_default_suppressions() { return "leak:gtk_gl_area_attach_buffers\n"; }
#endif
