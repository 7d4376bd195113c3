#include "controller/emulation_controller.h"

#include <cmath>

#include "framework/cpu_interface.h"
#include "framework/screen_surface.h"
#include "framework/sound_output.h"

namespace emu {

std::atomic<int> CEmulationController::liveCount_{0};

CEmulationController::CEmulationController(void* catalog, CComputer* machine, CScreenSurface* screen,
                                           CSoundOutput* sound, CScreenSurface* consoleOutputKind)
    : catalog_(catalog), machine_(machine), screen_(screen), sound_(sound), consoleOutputKind_(consoleOutputKind) {
    // Without an output of its own the machine plays into the silent one.
    if (!sound_) sound_ = new CSoundOutput;
    if (machine_) {
        machine_->AttachScreen(screen_);
        machine_->SetSoundOutput(sound_);
        console_.SetCentered(true);
        machine_->SetConsole(&console_);
        stepCount_ = 0;
        if (!machine_->BuildDevices()) machine_->DestroyDevices();
        machine_->LoadSettingsFiles();
    }
    ++liveCount_;
}

CEmulationController::~CEmulationController() {
    if (machineRunning_.load()) StopMachine();
    if (machine_) {
        machine_->AttachScreen(nullptr);
        machine_->SetSoundOutput(nullptr);
    }
    delete machine_;
    delete sound_;
    delete screen_;
    --liveCount_;
}

bool CEmulationController::StartMachine(bool modelClockMode) {
    (void)modelClockMode;
    console_.Clear();
    console_.SetCentered(false);
    idleRequest_ = 0;
    machineRunning_ = 1;
    if (screen_) screen_->Reset();
    machine_->AttachScreen(screen_);
    machine_->SetSoundOutput(sound_);
    machine_->SetConsole(&console_);
    if (!machine_->GetBusClock()) {
        StopMachine();
        return false;
    }
    if (!machine_->Start(&syncRate)) {
        StopMachine();
        return false;
    }
    if (machine_->GetCpuCount() != 1 || !machine_->GetMainCpu() || machine_->GetMainCpu()->GetFrequency() == 0 ||
        static_cast<i64>(machine_->GetMainCpu()->GetFrequency()) < 0) {
        StopMachine();
        return false;
    }
    return true;
}

void CEmulationController::StopMachine() {
    machine_->Stop();
    machineRunning_ = 0;
    idleRequest_ = 1;
}

void CEmulationController::SplitBudget(CCpuInterface* cpu, CTickState* state) {
    if (state->budget > cpu->EventHorizon) {
        state->carry = state->budget - cpu->EventHorizon;
        state->budget = cpu->EventHorizon;
    } else {
        state->carry = 0;
    }
    if (state->budget > 0) cpu->EventHorizon -= state->budget;
}

bool CEmulationController::BeginRun(CTickState* state) {
    CCpuInterface* cpu = machine_->GetMainCpu();
    if (!cpu) return false;
    *state = CTickState{};
    state->ticksPerFrame = machine_->SetSyncFrequency(syncRate, nullptr, true);
    if (state->ticksPerFrame <= 0) return false;
    state->cyclesPerFrame = static_cast<double>(cpu->GetFrequency()) / 50.0;
    state->budget = static_cast<i32>(std::floor(state->cyclesPerFrame / state->ticksPerFrame + 0.5));
    state->frameRemainder = state->cyclesPerFrame - state->budget;
    state->tickCountdown = state->ticksPerFrame;
    cpu->PrepareEvents();
    machine_->TickBusClock();
    state->carry = 0;
    SplitBudget(cpu, state);
    return true;
}

bool CEmulationController::RunTick(CTickState* state) {
    CCpuInterface* cpu = machine_->GetMainCpu();
    for (;;) {
        while (state->budget > 0) state->budget -= cpu->Run(state->budget);
        // The overshoot goes to the countdown; the held-back cycles follow.
        cpu->EventHorizon += state->budget;
        state->budget += state->carry;
        if (cpu->EventHorizon <= 0) cpu->RunDueEvents();
        if (state->budget > 0) {
            SplitBudget(cpu, state);
            continue;
        }
        break;
    }

    // Tick end: the next tick's share of the frame.
    const i32 n = state->ticksPerFrame;
    state->frameRemainder += state->budget;
    --state->tickCountdown;
    state->budget = 0;
    i32 share;
    if (state->tickCountdown > 0) {
        share = state->frameRemainder > 0
                    ? static_cast<i32>(std::floor(state->frameRemainder / state->tickCountdown + 0.5))
                    : 0;
    } else {
        state->budget = static_cast<i32>(std::trunc(state->frameRemainder));
        state->frameRemainder = state->cyclesPerFrame;
        share = static_cast<i32>(std::floor(state->cyclesPerFrame / n + 0.5));
    }
    state->budget += share;
    if (state->budget <= 0) {
        state->frameRemainder -= 1 - state->budget;
        state->budget = 1;
    }
    state->frameRemainder -= share;
    SplitBudget(cpu, state);
    machine_->TickBusClock();
    if (state->tickCountdown > 0) return false;
    // Frame end.
    ++state->frames;
    ++state->frameCount;
    if (state->frames >= 50) state->frames = 0;
    state->tickCountdown = n;
    return true;
}

}  // namespace emu
