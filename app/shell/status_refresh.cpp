// The main window's periodic status refresh and screen presentation.
#include "app/shell/status_refresh.h"

#include "app/shell/main_menu.h"
#include "app/shell/main_window.h"
#include "controller/emulation_controller.h"
#include "gui/menu.h"
#include "host/host_thread.h"

namespace emu {

u32 CStatusSchedule::Tick(i64 now, i64 f, bool suspended) {
    ++m_callbacks;
    if (!m_started) {
        m_started = true;
        m_lastStatus = m_lastLamp = m_lastTitle = now;
    }
    if (now - m_lastRun < (f >> 10)) return 0;
    if (suspended) return 0;
    m_lastRun = now;
    u32 due = kBody;
    if (now - m_lastStatus >= (f >> 4)) {
        if (m_callbacks < 15) due |= kLate;
        m_callbacks = 0;
        m_lastStatus = now;
        due |= kStatus;
    }
    if (now - m_lastLamp >= (f >> 2) + (f >> 3)) {
        m_lastLamp = now;
        due |= kLamps;
    }
    if (now - m_lastTitle >= f) {
        m_lastStatus = m_lastLamp = m_lastTitle = now;
        due |= kTitle;
    }
    return due;
}

bool CStatusSchedule::Presented(i64 t0, i64 t1, i64 f) {
    const i32 took = static_cast<i32>(static_cast<u32>(t1) - static_cast<u32>(t0));
    if (took <= (f >> 7)) return false;
    m_nextPresent = t1 + ((f >> 7) >> 1);
    return true;
}

bool OnStatusTimer(gui::CWindow* window, void*) {
    auto* w = window ? dynamic_cast<CMainWindow*>(window->GetMainFrame()) : nullptr;
    if (!w) return true;
    const i64 f = static_cast<i64>(host::PacingFrequency());
    const i64 now = static_cast<i64>(host::PacingCounter());
    CStatusSchedule& schedule = w->m_statusSchedule;
    const u32 due = schedule.Tick(now, f, w->m_machineChangeInProgress);
    if (!(due & CStatusSchedule::kBody)) return true;
    if (due & CStatusSchedule::kStatus) {
        if ((due & CStatusSchedule::kLate) && w->m_controller) w->m_controller->m_lateFrames.fetch_add(1);
        w->UpdateStatus(false);
        w->UpdateToolbar();
    }
    if (due & CStatusSchedule::kLamps) w->UpdateDriveLamps(false);
    if (due & CStatusSchedule::kTitle) w->UpdateTitle();
    CEmulationController* c = w->m_controller;
    if (!c || !c->GetActiveScreen()) return true;
    const i64 t0 = static_cast<i64>(host::PacingCounter());
    if (!schedule.PresentDue(t0)) return true;
    c->RefreshDisplay(false, false, 0);
    const i64 t1 = static_cast<i64>(host::PacingCounter());
    if (schedule.Presented(t0, t1, f)) c->m_lateFrames.fetch_add(1);
    return true;
}

void CMainWindow::UpdateStatus(bool initial) {
    CEmulationController* c = m_controller;
    if (!c) return;
    // A change of state also covers the slots (the console changes them);
    // a loaded state replaced the device tree the menus mirror.
    bool changed = false, loaded = false;
    if (!initial) {
        if (!c->TakeStateChanged()) return;
        changed = true;
        loaded = c->TakeStateLoaded();
    }
    if (m_mouseModeEngaged && !c->IsMachineRunning()) ReleaseCapture();
    if (loaded) RebuildMachineMenus();
    if (changed) RefreshDriveIcons();
    if (gui::CMenuBar* bar = GetMenu()) bar->UpdateAll();
}

bool OnDisplayPaint(gui::CPictureBox* box, gui::CDrawContext* context) {
    auto* display = dynamic_cast<gui::Windows::CNativePictureBox*>(box);
    if (!display || !display->GetHandle()) return true;
    auto* w = dynamic_cast<CMainWindow*>(display->GetMainFrame());
    CEmulationController* c = w ? w->m_controller : nullptr;
    int x = 0, y = 0, width = 0, height = 0;
    const bool ok = display->GetClientRect(&x, &y, &width, &height);
    auto fillBlack = [&] {
        if (!ok || !context) return;
        const gui::CColorSpec black = gui::Color(0xFF000000);
        context->GetBrush()->SetSolid(&black);
        context->FillRect(x, y, x + width - 1, y + height - 1);
    };
    if (c && c->GetActiveScreen()) {
        if (w->m_firstPaintPending && ok) {
            fillBlack();
            w->m_firstPaintPending = false;
        }
        c->RefreshDisplay(false, true, 0);
        w->SetEraseBackground(false);
        return true;
    }
    fillBlack();
    return true;
}

}  // namespace emu
