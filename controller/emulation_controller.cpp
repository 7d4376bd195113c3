/*
 * Controls one emulated machine that runs on its own thread while the host starts, stops, pauses,
 * views and feeds it from other threads. Calls such as StartEmulation raise requests in atomic
 * flags and then wait, with a time limit, for the emulation thread's flags to answer; a request
 * that times out is withdrawn. StartMachine and StopMachine are the emulation thread's side of
 * that exchange. m_stateLock orders the host's calls, m_holdCount nests requests to stand still,
 * and m_consoleView decides which surface is shown and where keys go.
 */
#include "controller/emulation_controller.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>

#include "controller/console_surface.h"
#include "controller/outputs/memory_surface.h"
#include "cpu/core/cpu_device.h"
#include "foundation/host_keys.h"
#include "foundation/host_services.h"
#include "foundation/language_text.h"
#include "framework/cpu_interface.h"
#include "framework/drive_manager.h"
#include "framework/screen_surface.h"
#include "framework/sound_output.h"

namespace emu {

std::atomic<int> CEmulationController::s_liveCount{0};

// Machine and sound output pass to the controller, which deletes them in the destructor. The
// screen is deleted just when m_ownsScreen is set, and consoleOutputKind is not deleted here at
// all: it serves as a pattern from which CreateNew makes the console's surface.
CEmulationController::CEmulationController(CMachineCatalog* catalog, CComputer* machine, CScreenSurface* screen,
                                           CSoundOutput* sound, CScreenSurface* consoleOutputKind)
    : m_catalog(catalog),
      m_machine(machine),
      m_consoleOutputKind(consoleOutputKind),
      m_screen(screen),
      m_sound(sound),
      m_inputLock(*m_input.GetLock()) {
    m_thread.ThreadObjectInit(&CEmulationController::ThreadEntry, this);
    m_singleCpuHost = common::GetProcessorCount() <= 1 ? 1 : 0;
    m_idleRequest = 0;
    m_stopRequest = 1;
    // Without an output of its own the machine plays into the silent one.
    if (!m_sound) m_sound = new CSoundOutput;
    if (m_consoleOutputKind) m_consoleSurface = m_consoleOutputKind->CreateNew();
    m_consoleView = 1;
    m_console.SetCommandCallback(&CEmulationController::OnConsoleCommand, this);
    m_console.SetRegisterListCallback(&CEmulationController::ListRegistersCallback, this);
    // The description and banner are shown centred until the first start clears the console and
    // turns this off.
    m_console.SetCentered(true);
    InstallConsoleSurface();
    if (m_machine) {
        m_machine->AttachScreen(m_screen);
        m_machine->SetSoundOutput(m_sound);
        m_machine->SetConsole(&m_console);
        // The machine keeps a pointer into this object, which the destructor clears again before
        // the counter goes away.
        m_machine->stepCounter = &m_stepCount;
        m_stepCount = 0;
        // A failed build removes the devices but keeps the machine object, so its description
        // still appears.
        if (!m_machine->BuildDevices()) m_machine->DestroyDevices();
        m_machine->LoadSettingsFiles();
        PrintDescription();
        static const u32 kBanner = 0xFF8080FF;
        m_console.PrintColored(common::CNarrowString(kConsoleBanner), &kBanner, true);
        m_machine->SetHostBreakHandler(nullptr, this);
    }
    // The loop variable refers to the array entry itself, so a refused item leaves a null there
    // and later users have to allow for it.
    for (CDeviceMenuItem*& node : m_deviceMenus) {
        node = new CDeviceMenuItem;
        if (!m_configRoot.AddChildItem(node)) {
            delete node;
            node = nullptr;
        }
    }
    RebuildDeviceMenus();
    m_stateLoaded = 0;
    m_stateChanged = 0;
    ++s_liveCount;
}

// The order matters: the emulation thread is shut down first, then the machine is detached from
// the objects it points to, and after that the machine is deleted ahead of its outputs. Deleting
// an output earlier would leave the machine with a dangling pointer.
CEmulationController::~CEmulationController() {
    if (m_active.load() || m_thread.IsStarted()) Shutdown();
    m_console.SetRegisterListCallback(nullptr, nullptr);
    // A machine left running by a caller of the tick body.
    if (m_machineRunning.load() && !m_active.load()) StopMachine();
    if (m_machine) {
        m_machine->SetHostBreakHandler(nullptr, nullptr);
        m_machine->stepCounter = nullptr;
        m_machine->AttachScreen(nullptr);
        m_machine->SetSoundOutput(nullptr);
    }
    delete m_machine;
    m_machine = nullptr;
    delete m_sound;
    m_sound = nullptr;
    if (m_ownsScreen) delete m_screen;
    m_screen = nullptr;
    delete m_consoleSurface;
    m_consoleSurface = nullptr;
    --s_liveCount;
    m_thread.ThreadObjectDestroy();
}

void CEmulationController::PrintDescription() {
    if (!m_machine) return;
    common::CStringList lines;
    m_machine->FormatTitle(lines);
    if (lines.GetCount() == 0) return;
    static const u32 kDetail = 0xFFBE8080;
    for (int i = 0; i < lines.GetCount(); ++i) {
        // A missing entry is printed as an empty line.
        common::CNarrowString line(lines.GetAt(i) ? lines.GetAt(i)->GetNarrowText() : "");
        if (i == 0) {
            m_console.Print(line, true);
        } else {
            m_console.PrintColored(line, &kDetail, true);
        }
    }
}

// ---- waits

void CEmulationController::NotifyUi() {
    { std::lock_guard<std::mutex> guard(m_waitMutex); }
    // The mutex is taken and dropped just before this. A waiter that tested its condition too
    // early to see the new flag is by then inside its wait, so the notification cannot fall into
    // the gap between test and wait.
    m_waitChanged.notify_all();
}

// The condition runs with m_waitMutex held, so it must not call NotifyUi, which takes the same
// mutex and would deadlock. Callers pass conditions that do nothing but read atomic flags.
bool CEmulationController::WaitFor(const std::function<bool()>& pred, u32 limitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    std::unique_lock<std::mutex> guard(m_waitMutex);
    for (;;) {
        if (pred()) return true;
        // Tests once more at the deadline, so a flag that was set at the last moment still counts
        // as an answer.
        if (std::chrono::steady_clock::now() >= deadline) return pred();
        // Short slices: a flag may change without a notification (the CPU's
        // own thread, a host that drops one).
        auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
        if (next > deadline) next = deadline;
        m_waitChanged.wait_until(guard, next);
    }
}

void CEmulationController::WaitError(const char* what) {
    common::CNarrowString text;
    text.Format("[ERROR] The emulation thread did not answer in time (%s)", what);
    m_console.PrintColored(text, &common::kConsoleErrorColour, true);
}

void CEmulationController::ReportNotice(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    // Text beyond 1023 characters is cut off. The finished text is passed on through "%s" so that
    // a percent sign in it is not taken for a format again.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (m_machine) {
        m_machine->ReportMessage("%s", buffer);
    } else {
        m_console.PrintColored(common::CNarrowString(buffer), &common::kConsoleNoticeColour, true);
    }
}

void CEmulationController::ReportErrorLine(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // With a machine the message goes through its own reporting; without one it is printed to the
    // console directly.
    if (m_machine) {
        m_machine->ReportError("%s", buffer);
    } else {
        m_console.PrintColored(common::CNarrowString(buffer), &common::kConsoleErrorColour, true);
    }
}

// ---- run commands

bool CEmulationController::Hold(bool hold) { return HoldReport(hold, true); }

// Holds nest: each successful Hold(true) needs one Hold(false), and the loop may go on when the
// count is back at 0. The report flag just decides whether a timeout is printed.
bool CEmulationController::HoldReport(bool hold, bool report) {
    if (!hold) {
        i32 count = m_holdCount.load();
        // A failed exchange reloads count, so the loop tests the current value again. A release
        // without a matching hold stops at 0 and cannot push the count below it.
        while (count > 0 && !m_holdCount.compare_exchange_weak(count, count - 1)) {
        }
        m_wake = 1;
        return true;
    }
    m_holdCount.fetch_add(1);
    m_wake = 1;
    // With no loop running there is nobody to acknowledge, but the level stays counted and still
    // has to be released.
    if (!m_inRunLoop.load()) return true;
    // A loop that ends or a controller that goes inactive also satisfies the wait, as nothing is
    // then left to hold still.
    if (WaitFor([this] { return m_holdAck.load() != 0 || m_inRunLoop.load() == 0 || m_active.load() == 0; },
                m_shortWaitMs))
        return true;
    // Withdrawn: this level of the hold never took effect.
    i32 count = m_holdCount.load();
    while (count > 0 && !m_holdCount.compare_exchange_weak(count, count - 1)) {
    }
    m_wake = 1;
    if (report) WaitError("hold");
    return false;
}

// True also means that there was nothing to do: the controller is inactive or the machine already
// runs. False means that the thread did not answer or that the machine refused to start.
bool CEmulationController::StartEmulation(bool paused, bool consoleView) {
    common::CScopedLock state(m_stateLock);
    if (!m_active.load()) return true;
    if (m_machineRunning.load() && !m_idleRequest.load()) return true;
    // Taken before the thread is woken, so the view and the pause can be set while the new loop is
    // held. Each way out below has to release it.
    if (!Hold(true)) return false;
    if (m_console.IsCentered()) {
        m_console.Clear();
        m_console.SetCentered(false);
    }
    m_idleRequest = 0;
    m_thread.ThreadResume();
    NotifyUi();
    // The thread answers in one of two ways: m_inRunLoop on success, or m_idleRequest raised again
    // by StopMachine after a failed start. m_stateLock stays held during the wait, so the thread
    // must be able to answer without taking it.
    const bool answered =
        WaitFor([this] { return m_idleRequest.load() != 0 || m_inRunLoop.load() != 0 || m_active.load() == 0; },
                m_shortWaitMs);
    if (!answered) {
        // Withdrawn: the thread goes back to idle once it looks.
        u8 expected = 0;
        // Exchanges 0 for 1 and leaves the flag alone if the thread has raised it in the meantime.
        m_idleRequest.compare_exchange_strong(expected, 1);
        m_wake = 1;
        Hold(false);
        WaitError("start");
        return false;
    }
    if (m_inRunLoop.load()) {
        // Entering and leaving at once waits until the current holder of the run lock has let go,
        // before m_machineRunning is read.
        m_runLock.Enter();
        m_runLock.Leave();
    }
    // StopMachine clears m_machineRunning before it raises m_idleRequest, so a failed start that
    // ended the wait is seen as not running here.
    if (!m_machineRunning.load()) {
        Hold(false);
        return false;
    }
    m_console.SetCentered(false);
    SetConsoleView(consoleView, false);
    // Pausing comes before the hold is released, so the loop meets the pause when it moves on.
    if (paused) PauseEmulation(false);
    Hold(false);
    return true;
}

// Switches to the console even if the stop then times out. Stopping an inactive controller counts
// as success.
bool CEmulationController::StopEmulation() {
    SetConsoleView(true, false);
    common::CScopedLock state(m_stateLock);
    if (!m_active.load()) return true;
    // The hold may time out on a loop that never reaches its boundary; the
    // stop request below is the one that counts.
    const bool held = HoldReport(true, false);
    m_idleRequest = 1;
    m_wake = 1;
    m_thread.ThreadResume();
    const bool stopped = WaitFor([this] { return m_machineRunning.load() == 0 || m_active.load() == 0; },
                                 m_shortWaitMs);
    // A hold that timed out has already taken its level back; releasing it again would cancel
    // somebody else's hold.
    if (held) Hold(false);
    if (!stopped) {
        u8 expected = 1;
        // Withdraws the stop so that a slow loop does not end later, after the caller has been
        // told that it failed.
        m_idleRequest.compare_exchange_strong(expected, 0);
        m_wake = 1;
        WaitError("stop");
        return false;
    }
    // Clears the last picture from the machine's screen, provided no new start has cancelled the
    // idle request.
    if (m_active.load() && m_idleRequest.load() && m_screen) {
        m_screen->Reset();
        m_screen->Present(true);
    }
    return true;
}

// StartEmulation and StopEmulation pass false for hold: the first already holds the loop, and the
// second takes its own hold afterwards.
void CEmulationController::SetConsoleView(bool show, bool hold) {
    if ((m_consoleView.load() != 0) == show) return;
    // StartEmulation calls this with m_stateLock held, so the lock has to admit its own thread a
    // second time.
    common::CScopedLock state(m_stateLock);
    if (!m_active.load()) return;
    // True just when a hold was really gained, so the release at the end matches. If the hold
    // times out, the view is switched all the same.
    const bool held = hold && m_inRunLoop.load() && Hold(true);
    m_consoleView = show ? 1 : 0;
    if (show) {
        if (!m_consoleSurface && m_consoleOutputKind) m_consoleSurface = m_consoleOutputKind->CreateNew();
        InstallConsoleSurface();
    } else if (m_screen) {
        m_screen->Present(true);
    }
    // Once the console is shown, key releases go to it and no longer to the machine. Without this
    // word a key held during the switch would stay pressed in the machine.
    if (show && m_inRunLoop.load()) QueueInputWord(kInputReleaseAll);
    if (held) Hold(false);
}

// ---- outputs

void CEmulationController::SetScreenOutput(CScreenSurface* screen, bool owned) {
    common::CScopedLock state(m_stateLock);
    const bool held = Hold(true);
    // The same surface again changes nothing but its ownership; going through the replacement
    // below could delete it while it is still in use.
    if (screen && screen == m_screen) {
        m_ownsScreen = owned ? 1 : 0;
    } else {
        // Detached before the delete, so the machine does not keep a pointer to a deleted surface.
        if (m_machine) m_machine->AttachScreen(nullptr);
        if (m_ownsScreen) delete m_screen;
        if (!screen) {
            m_screen = new CNoRenderingSurface;
            m_ownsScreen = 1;
        } else {
            m_screen = screen;
            m_ownsScreen = owned ? 1 : 0;
        }
        if (m_consoleView.load() && m_consoleOutputKind) {
            delete m_consoleSurface;
            m_consoleSurface = m_consoleOutputKind->CreateNew();
        }
        InstallConsoleSurface();
        if (m_machine) m_machine->AttachScreen(screen);
    }
    if (held) Hold(false);
}

bool CEmulationController::SetSoundOutput(CSoundOutput* sound) {
    // Has to come first: handing in the current output again would otherwise delete it and then
    // install it.
    if (sound == m_sound) return true;
    common::CScopedLock state(m_stateLock);
    // A running machine keeps its output. On false the new one has not been taken over and still
    // belongs to the caller.
    if (m_machineRunning.load()) return false;
    if (m_machine) m_machine->SetSoundOutput(nullptr);
    delete m_sound;
    m_sound = sound;
    if (m_machine) m_machine->SetSoundOutput(m_sound);
    return true;
}

CScreenSurface* CEmulationController::GetActiveScreen() {
    common::CScopedLock state(m_stateLock);
    if (!m_active.load()) return nullptr;
    if (m_consoleView.load() && m_consoleSurface) return m_consoleSurface;
    return m_screen;
}

bool CEmulationController::ConsoleSurfaceCallback(void* controller) {
    auto* self = static_cast<CEmulationController*>(controller);
    // Answering false for an unchanged console skips the drawing, so a change has to be marked
    // with SignalChange to appear.
    if (!self || !self->m_consoleSurface || !self->m_console.IsChanged()) return false;
    return RenderConsoleToSurface(self->m_console, *self->m_consoleSurface);
}

void CEmulationController::InstallConsoleSurface() {
    if (!m_consoleSurface) return;
    m_consoleSurface->SetFrameCallback(&CEmulationController::ConsoleSurfaceCallback, this);
    // Marked changed, so that the first frame draws the console.
    m_console.SignalChange();
}

// Supplies the lines that CDebugConsole::DrawOverlay frames, and leaves the picture pointer as it
// was.
void CEmulationController::ListRegistersCallback(void* controller, common::CStringListBase* lines,
                                                 common::CBitmap** /*picture*/) {
    auto* self = static_cast<CEmulationController*>(controller);
    if (!self || !self->m_machine || !lines) return;
    // Not while the loop finishes its stop: the stop line's disassembly
    // borrows the processor's registers.
    if (self->m_machineRunning.load() && self->IsStandingPaused()) self->m_machine->ListRegisters(lines, true, 0);
}

// ---- host input

void CEmulationController::QueueInputWord(u16 word) {
    if (!m_active.load()) return;
    m_input.QueueInputWord(word);
}

bool CEmulationController::QueueMouseEvent(i32 dx, i32 dy, i32 event) {
    // Movement is dropped during a hold or in console view, and the answer is still true.
    if (!m_active.load() || m_holdCount.load() != 0 || m_consoleView.load()) return true;
    m_input.QueueMouseEvent(dx, dy, event);
    return true;
}

// In console view the console gets the key and its answer is returned. In machine view a key is
// queued if the debugger keys do not take it and the machine runs unpaused; false is returned just
// for a taken key.
bool CEmulationController::OnHostKey(i32 code, bool down) {
    common::CScopedLock state(m_stateLock);
    if (!m_active.load()) return true;
    if (m_consoleView.load()) return m_console.KeyEvent(static_cast<u8>(code & 0xFF), down, false);
    // The debugger's keys first; a key it takes is not queued.
    if (m_console.KeyEvent(static_cast<u8>(code & 0xFF), down, true)) return false;
    if (code == common::kKeyF11 || code == common::kKeyF12 || code == common::kNoKeyCode || code < 0) return true;
    if (!m_machineRunning.load() || m_paused.load()) return true;
    // The key code fills the high byte, and the low byte is 3 for a press and 2 for a release:
    // code 0x1E gives 0x1E03, then 0x1E02.
    QueueInputWord(static_cast<u16>(((code & 0xFF) << 8) | (down ? 3 : 2)));
    return true;
}

void CEmulationController::ReleaseHostInput(bool keys, bool mouse) {
    common::CScopedLock state(m_stateLock);
    if (!m_active.load()) return;
    // Keys and mouse travel as separate bits of one control word, so releasing both puts 0x300
    // beside the control bit.
    QueueInputWord(static_cast<u16>(kInputControlBit | (keys ? 0x100 : 0) | (mouse ? 0x200 : 0)));
    m_console.ReleaseKeys(keys);
}

void CEmulationController::ResetInputQueue() { m_input.ResetInputQueue(); }

void CEmulationController::DrainInputQueue(bool* keySeen) {
    m_input.Drain(m_machine, &m_mouse, m_screen, keySeen);
}

// ---- queries

i32 CEmulationController::GetDriveCounts(i32* floppy, i32* hardDisk, i32* cartridge, i32* cd, i32* rom) {
    // The array holds five kinds in the order of the parameters, so DriveKind has to keep that
    // order and kDriveKindCount must not exceed 5. Null parameters are skipped; on an inactive
    // controller the outputs stay untouched and the result is 0.
    common::CScopedLock state(m_stateLock);
    if (!m_active.load()) return 0;
    i32 counts[5] = {};
    CDriveManager* drives = m_machine ? m_machine->GetDriveManager() : nullptr;
    if (drives) {
        for (int kind = 0; kind < kDriveKindCount; ++kind) counts[kind] = drives->VisibleCount(static_cast<DriveKind>(kind));
    }
    if (floppy) *floppy = counts[0];
    if (hardDisk) *hardDisk = counts[1];
    if (cartridge) *cartridge = counts[2];
    if (cd) *cd = counts[3];
    if (rom) *rom = counts[4];
    return counts[0] + counts[1] + counts[2] + counts[3] + counts[4];
}

CDriveSlot* CEmulationController::GetDriveByIndex(i32 index) {
    common::CScopedLock state(m_stateLock);
    if (!m_active.load() || index < 0) return nullptr;
    CDriveManager* drives = m_machine ? m_machine->GetDriveManager() : nullptr;
    if (!drives) return nullptr;
    // Negative indexes are turned away above, as the cast would make them huge. An entry itself
    // can be null, which StartMachine allows for too.
    if (static_cast<size_t>(index) >= drives->allSlots.size()) return nullptr;
    return drives->allSlots[static_cast<size_t>(index)];
}

CDriveManager* CEmulationController::GetDriveManager() {
    common::CScopedLock state(m_stateLock);
    if (!m_active.load() || !m_machine) return nullptr;
    return m_machine->GetDriveManager();
}

bool CEmulationController::IsMaxSpeed() {
    if (!m_active.load() || !m_machine) return false;
    CCpuInterface* cpu = m_machine->GetMainCpu();
    return cpu && cpu->IsMaxSpeed();
}

// Builds the form "Name (status, Speed=88)". The speed stays -1 while the machine is stopped,
// which leaves the speed part out.
void CEmulationController::FormatStatusText(common::CStringBase& out) {
    common::CScopedLock state(m_stateLock);
    out.Clear();
    if (!m_active.load() || !m_machine) return;
    // Wide throughout: the word for the speed may be Cyrillic.
    common::CWideString text(m_machine->GetName().GetNarrowText());
    if (text.IsEmpty()) text.Assign("Unknown");
    i32 speed = -1;
    i32 correction = 0;
    if (m_machineRunning.load()) {
        speed = m_speedPercent.load();
        if (m_runLoopKind.load() == kMaxSpeedLoop) {
            // Late frames of this and the last period lower the shown figure by five eighths of
            // their number, at most 25. With 12 + 8 = 20 late frames the correction is 10 + 2 =
            // 12, so 100 is shown as 88; 48 give 30 and are capped.
            const i32 x = m_lateFrames.load() + m_lateFramesLast.load();
            correction = x / 2 + x / 8;
            if (correction > 25) correction = 25;
        }
    }
    common::CNarrowString narrowStatus;
    // Gets the measured speed; the correction is applied afterwards and affects just the figure
    // appended here.
    m_machine->FormatStatus(narrowStatus, speed);
    common::CWideString status(narrowStatus.GetNarrowText());
    if (speed >= 0) {
        if (correction > 0) speed = speed > correction ? speed - correction : 0;
        // UI text 94, "Speed" in English.
        common::CWideString word = common::GetLanguageText(94, "Speed");
        if (word.IsEmpty()) word.Assign("Speed");
        common::CNarrowString figure;
        figure.Format("=%d", speed);
        status.Append(", ");
        status.AppendWide(word);
        status.Append(figure.GetNarrowText());
    }
    if (!status.IsEmpty()) {
        text.Append(" (");
        text.AppendWide(status);
        text.Append(")");
    }
    out.AssignWide(text);
}

// ---- machine start and stop (emulation thread)

bool CEmulationController::StartMachine(bool modelClockMode) {
    m_console.Clear();
    m_console.SetCentered(false);
    m_inRunLoop = 0;
    m_idleRequest = 0;
    m_machineRunning = 1;
    if (m_screen) m_screen->Reset();
    m_paused = 0;
    m_syncActive = (m_syncEnabled.load() && !m_fastInit) ? 1 : 0;
    if (CDriveManager* drives = m_machine->GetDriveManager()) {
        for (CDriveSlot* slot : drives->allSlots) {
            if (!slot) continue;
            slot->readActivity = false;
            slot->writeActivity = false;
        }
    }
    static const i32 kRates[5] = {4000, 6000, 8000, 12000, 22050};
    const u32 option = *m_optSyncFreq;
    // An option outside the table, or a machine without the option, gets 4000; option 2 gives
    // 8000.
    m_syncRate = m_machine->SupportsSyncOption() && option < 5 ? kRates[option] : 4000;
    m_machine->AttachScreen(m_screen);
    m_machine->SetSoundOutput(m_sound);
    m_machine->SetConsole(&m_console);
    if (!m_machine->GetBusClock()) {
        StopMachine();
        return false;
    }
    m_modelClock = modelClockMode;
    if (m_machine->GetCpuCount() > 0) {
        // The clock mode is set before the machine starts, so the processor begins its run in the
        // chosen mode.
        if (CCpuDevice* cpu = m_machine->GetCpuDeviceAt(0)) cpu->SetModelClockMode(modelClockMode);
    }
    if (!m_machine->Start(&m_syncRate)) {
        StopMachine();
        return false;
    }
    // The run needs exactly one processor; none or several end the start even though the machine
    // itself has started.
    if (m_machine->GetCpuCount() != 1 || !m_machine->GetMainCpu()) {
        StopMachine();
        return false;
    }
    m_speedPercent = 0;
    m_framesPresented = 0;
    m_framesPresentedLast = 0;
    m_lateFrames = 0;
    m_lateFramesLast = 0;
    m_cpuLoadPercent = -1;
    // The signed cast also rejects a frequency so large that it turns negative.
    if (static_cast<i64>(m_machine->GetMainCpu()->GetFrequency()) <= 0) {
        StopMachine();
        return false;
    }
    // Requests left from an earlier run are dropped, so they cannot act on the new one.
    m_saveRequest = nullptr;
    m_loadRequest = nullptr;
    m_mouse = CMouseState{};
    NotifyUi();
    return true;
}

// Also serves as the way out of a start that failed halfway, so it copes with a machine that was
// not fully started. The order of the flags at the end is what the waiting host calls rely on.
void CEmulationController::StopMachine() {
    m_runLoopKind = kNoRunLoop;
    m_paused = 0;
    if (m_machine) {
        m_machine->SetHostBreakHandler(nullptr, this);
        m_machine->Stop();
    }
    m_lateFrames = 0;
    m_cpuLoadPercent = 0;
    m_speedPercent = 0;
    m_framesPresented = 0;
    m_framesPresentedLast = 0;
    m_lateFramesLast = 0;
    // These pointers belong to the run that has just ended and must not be followed afterwards.
    m_budgetPtr = nullptr;
    m_runState = nullptr;
    m_inRunLoop = 0;
    // Cleared after the machine's Stop has returned, so StopEmulation's wait does not end while
    // devices are still stopping.
    m_machineRunning = 0;
    m_wake = 1;
    // Raised after m_machineRunning is cleared: StartEmulation takes this flag as its answer and
    // then reads the other to learn whether the start worked.
    m_idleRequest = 1;
    m_stateChanged = 1;
    NotifyUi();
}

}  // namespace emu
