/*
 * Publishes the running application through one atomic pointer and ties it to the main window.
 * CreateMainWindow adds a missing window or menu, lets the base class create the native window,
 * and publishes the object only when that succeeds. The UI waits read the pointer, so they return
 * at once before that point.
 */
#include "app/shell/application.h"

#include <glib-unix.h>

#include <atomic>
#include <csignal>

#include "app/shell/main_menu.h"
#include "app/shell/main_window.h"
#include "app/texts/ui_text_tables.h"

namespace emu {

namespace {
std::atomic<CApplication*> g_application{nullptr};
}  // namespace

CApplication* GetApplication() { return g_application.load(); }

bool WaitForUiIdle(int milliseconds) {
    CApplication* app = g_application.load();
    if (!app) return true;
    return app->WaitIdle(milliseconds);
}

void WaitForUiIdleCallback(u32 milliseconds) {
    // Values above the int range, such as 0xFFFFFFFF, become -1, the wait without limit.
    WaitForUiIdle(milliseconds > 0x7FFFFFFFu ? -1 : static_cast<int>(milliseconds));
}

CApplication::CApplication(CMainWindow* window) : gui::Windows::CNativeApplication(window) {}

CApplication::~CApplication() {
    for (unsigned& source : m_signalSources)
        if (source) g_source_remove(source);
    CApplication* self = this;
    // Clears the pointer only if it still names this object; a failed exchange overwrites self,
    // hence the local copy.
    g_application.compare_exchange_strong(self, nullptr);
}

bool CApplication::CreateMainWindow(int* exitCode) {
    RegisterUiTextTables();
    if (!mainFrame_) {
        auto* window = new CMainWindow(0, 0, 800, 600, 0);
        mainFrame_ = window;
    }
    if (!mainFrame_->GetMenu()) {
        auto* window = dynamic_cast<CMainWindow*>(mainFrame_);
        if (!mainFrame_->SetMenu(new CMainMenu(window, 0))) {
            *exitCode = -1;
            Quit();
            return false;
        }
    }
    const bool created = gui::Windows::CNativeApplication::CreateMainWindow(exitCode);
    if (created) g_application.store(this);
    return created;
}

void CApplication::CloseOnSignals() {
    const GSourceFunc close = [](gpointer application) -> gboolean {
        auto* window = dynamic_cast<CMainWindow*>(static_cast<CApplication*>(application)->GetMainWindow());
        if (window) window->RequestClose();
        // Keeps the source installed, so a second signal asks again and the stored id stays valid
        // for the destructor.
        return G_SOURCE_CONTINUE;
    };
    const int signals[2] = {SIGINT, SIGTERM};
    for (int i = 0; i < 2; ++i)
        if (!m_signalSources[i]) m_signalSources[i] = g_unix_signal_add(signals[i], close, this);
}

}  // namespace emu
