#include "controller/console_surface.h"
#include "controller/emulation_controller.h"
#include "foundation/lists.h"
#include "framework/screen_surface.h"

namespace emu {

// The main window's display refresh: the console in console view, else the
// machine's screen.
bool CEmulationController::RefreshDisplay(bool refreshDescription, bool force, int) {
    common::CScopedLock state(m_stateLock);
    if (!m_active.load()) return true;
    // A window handle the main window recorded goes to the surface shown.
    const u64 window = m_windowHandle;
    if (m_consoleView.load() && m_consoleSurface) {
        if (window) m_consoleSurface->AttachWindow(&window);
        if (refreshDescription) {
            m_console.Clear();
            if (m_machine) {
                common::CStringList lines;
                m_machine->FormatTitle(lines);
                m_console.PrintLines(lines);
            }
        }
        const int width = m_consoleSurface->GetWidth();
        const int height = m_consoleSurface->GetHeight();
        if (m_consoleSurface->FitToWindow() && !m_consoleSurface->HasSize(width, height)) m_console.SignalChange();
        if (m_console.IsChanged()) m_consoleSurface->EndFrame(false, 0);
        m_consoleSurface->Present(force);
    } else if (m_screen && !m_idleRequest.load()) {
        if (window) m_screen->AttachWindow(&window);
        if (m_screen->Present(force)) m_framesPresented.fetch_add(1);
    }
    return true;
}

}  // namespace emu
