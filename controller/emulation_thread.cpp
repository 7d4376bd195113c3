// The emulation thread: one routine that starts the worker on the caller's
// thread and is the worker's body on the worker's own. The body parks
// between runs and runs one loop per run, chosen by the CPU's speed mode.
#include "controller/emulation_controller.h"

#include <chrono>

#include "foundation/host_services.h"
#include "framework/cpu_interface.h"
#include "framework/screen_surface.h"

namespace emu {

u32 CEmulationController::ThreadEntry(void* context) {
    if (!context) return 1;
    return static_cast<CEmulationController*>(context)->ThreadMain() ? 0 : 1;
}

bool CEmulationController::ThreadMain() {
    if (m_active.load()) return true;
    if (!m_thread.IsStarted() && m_stopRequest.load()) return ThreadStartPath();
    return ThreadBody();
}

bool CEmulationController::ThreadStartPath() {
    m_sessionLock.Enter();
    m_stopRequest = 0;
    m_idleRequest = 1;
    if (!m_thread.ThreadStart(false, 3)) {
        m_stopRequest = 1;
        m_sessionLock.Leave();
        return false;
    }
    m_sessionLock.Leave();
    if (WaitFor([this] { return m_active.load() != 0; }, m_shortWaitMs)) {
        m_input.SetEmulationActive(true);
        return true;
    }
    m_stopRequest = 1;
    m_idleRequest = 0;
    m_wake = 1;
    WaitError("thread start");
    return false;
}

bool CEmulationController::ThreadBody() {
    if (!m_idleRequest.load()) return false;
    common::CScopedLock session(m_sessionLock);
    if (m_stopRequest.load()) return false;
    m_machineRunning = 0;
    m_idleRequest = 1;
    m_restartRequest = 0;
    m_active = 1;
    m_input.SetEmulationActive(true);
    NotifyUi();
    for (;;) {
        if (m_stopRequest.load() || m_thread.ThreadStopRequested()) break;
        if (m_machineRunning.load() || m_idleRequest.load()) {
            if (m_restartRequest.load()) {
                m_restartRequest = 0;
                m_idleRequest = 0;
                continue;
            }
            // Idle: waits for a run, a restart or the stop. A wait on the
            // controller's own signal, since a resume that comes between the
            // flag test and a park would be lost.
            std::unique_lock<std::mutex> guard(m_waitMutex);
            m_waitChanged.wait_for(guard, std::chrono::milliseconds(50), [this] {
                return m_stopRequest.load() || m_restartRequest.load() ||
                       (!m_machineRunning.load() && !m_idleRequest.load());
            });
            continue;
        }
        CCpuInterface* cpu = m_machine ? m_machine->GetMainCpu() : nullptr;
        if (!cpu) {
            common::SleepMs(1);
            continue;
        }
        if (cpu->IsMaxSpeed()) {
            RunLoopMaxSpeed();
        } else {
            RunLoop();
        }
    }
    m_input.SetEmulationActive(false);
    m_active = 0;
    if (m_machine) {
        m_machine->SaveSettingsFiles();
        m_machine->DestroyDevices();
    }
    NotifyUi();
    return true;
}

bool CEmulationController::Shutdown() {
    if (m_stopRequest.load() && !m_active.load() && !m_thread.IsStarted()) return true;
    common::CScopedLock state(m_stateLock);
    // The hold is never released: the controller is about to go.
    Hold(true);
    m_idleRequest = 1;
    m_stopRequest = 1;
    m_wake = 1;
    m_thread.ThreadResume();
    NotifyUi();
    // The body holds the session lock for its whole life: wait for its end
    // with a deadline before taking it.
    if (!WaitFor([this] { return m_active.load() == 0; }, m_shortWaitMs)) {
        WaitError("shutdown");
        return false;
    }
    common::CScopedLock session(m_sessionLock);
    if (m_screen) {
        m_screen->Reset();
        m_screen->Present(true);
    }
    bool ended = m_thread.ThreadStopAndWait(100);
    if (!ended) ended = m_thread.ThreadStopAndWait(400);
    if (!ended) ended = m_thread.ThreadStopAndWait(1500);
    if (!ended) {
        WaitError("thread end");
        return false;
    }
    return true;
}

}  // namespace emu
