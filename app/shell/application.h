// The program's application object: it registers the three UI text tables
// and makes the main window with its menu bar before the toolkit creates
// the native window.
#pragma once

#include "foundation/types.h"
#include "gui/gtk/native.h"

namespace emu {

class CMainWindow;

class CApplication : public gui::Windows::CNativeApplication {
public:
    // window: a main window made beforehand (the application takes it over),
    // or null for the program's own.
    explicit CApplication(CMainWindow* window = nullptr);
    // Withdraws the published application (a later one's machine thread
    // must not wait on this one).
    ~CApplication() override;
    bool CreateMainWindow(int* exitCode) override;
    // SIGINT and SIGTERM close the main window as Exit does
    // (CMainWindow::RequestClose); the sources go with the application.
    void CloseOnSignals();

private:
    unsigned m_signalSources[2] = {};
};

// True at once while no application has been created; otherwise the UI
// idle wait (ms: waits of 1 ms, -1 without limit), false on time-out.
bool WaitForUiIdle(int milliseconds);
// The controller's UI-wait callback form of WaitForUiIdle.
void WaitForUiIdleCallback(u32 milliseconds);
// The application published by a successful CreateMainWindow, else null.
CApplication* GetApplication();

}  // namespace emu
