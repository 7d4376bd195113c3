// The UI thread's loop: prepare, query, poll, check and dispatch over the
// main context. Nothing ready at prepare sets the idle event before the
// poll; sources ready at check reset it before they are dispatched.
#include <chrono>
#include <vector>

#include "gui/gtk/native.h"

namespace gui::Windows {

// A CNativeMainFrame given here passes to this object, which deletes it in Quit; another type
// casts to null, and CreateMainWindow then makes a default frame.
CNativeApplication::CNativeApplication(CMainFrame* mainFrame)
    : mainFrame_(dynamic_cast<CNativeMainFrame*>(mainFrame)) {}

CNativeApplication::~CNativeApplication() { Quit(); }

bool CNativeApplication::Init(int* exitCode, void* instance, int argc, char** argv) {
    instance_ = instance;
    argc_ = argc;
    argv_ = argv;
    return CreateMainWindow(exitCode);
}

bool CNativeApplication::CreateMainWindow(int* exitCode) {
    *exitCode = -1;
    if (!instance_ || !InitToolkit()) return false;
    if (!mainFrame_) mainFrame_ = new CNativeMainFrame(0, 0, 320, 200, 0);
    // On failure here and below Quit deletes the frame, even one given to the constructor.
    if (!mainFrame_->GetMenu() && !mainFrame_->SetMenu(new CMenuBar(mainFrame_))) {
        Quit();
        return false;
    }
    if (!mainFrame_->Start(instance_)) {
        Quit();
        return false;
    }
    *exitCode = 0;
    return true;
}

int CNativeApplication::Run() {
    if (!mainFrame_) return -1;
    mainFrame_->Show(true);
    // A request left over from an earlier run would end the loop before its first pass.
    CNativeMainFrame::ClearQuit();
    idle_.LoopStarted();
    GMainContext* ctx = g_main_context_default();
    g_main_context_acquire(ctx);
    std::vector<GPollFD> fds(32);
    while (!CNativeMainFrame::QuitRequested()) {
        gint priority = 0;
        const bool ready = g_main_context_prepare(ctx, &priority);
        if (!ready) idle_.Idle();
        gint timeout = -1;
        int n;
        // The query returns how many descriptors it needs: 40 against 32 slots grows the vector to
        // 40 and asks again, so the poll gets the full set.
        while ((n = g_main_context_query(ctx, priority, &timeout, fds.data(), static_cast<gint>(fds.size()))) >
               static_cast<int>(fds.size()))
            fds.resize(n);
        if (ready) timeout = 0;
        g_main_context_get_poll_func(ctx)(fds.data(), n, timeout);
        if (g_main_context_check(ctx, priority, fds.data(), n)) {
            idle_.Busy();
            // A source that became ready only after prepare is dispatched but not counted.
            if (ready) idle_.CountDispatch();
            g_main_context_dispatch(ctx);
        }
    }
    g_main_context_release(ctx);
    idle_.LoopEnded();
    return CNativeMainFrame::ExitCode();
}

void CNativeApplication::Quit() {
    idle_.LoopEnded();
    if (mainFrame_) {
        // The member is cleared before the delete, so code run by the frame's destructor finds no
        // main window, and a second Quit has no frame to delete.
        CNativeMainFrame* f = mainFrame_;
        mainFrame_ = nullptr;
        delete f;
    }
}

void CNativeApplication::DestroyMainWindow() {
    if (mainFrame_) mainFrame_->Destroy();
}

bool CNativeApplication::RunUntil(bool (*done)(void*), void* context, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done(context)) {
        if (std::chrono::steady_clock::now() > end) return false;
        g_main_context_iteration(nullptr, FALSE);
        // The iteration does not block, so the deadline is checked on each pass; the sleep keeps
        // an idle wait from spinning.
        if (!g_main_context_pending(nullptr)) g_usleep(500);
    }
    return true;
}

}  // namespace gui::Windows
