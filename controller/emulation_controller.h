// The emulation controller: owns one machine with its screen and sound
// outputs and its console, builds the machine's devices and reads its
// settings files, starts and stops a machine run, and carries the tick body
// that both run loops (and the headless runner) drive: CPU slices split at
// the CPU's next event, due events, one bus-clock tick, and the spread of a
// frame's cycles over its ticks. Pacing, sleeping and the input drains stay
// with the loops around it.
#pragma once

#include <atomic>
#include <memory>

#include "controller/debug_console.h"
#include "foundation/types.h"
#include "framework/computer.h"

namespace emu {

class CScreenSurface;
class CSoundOutput;

class CEmulationController {
public:
    // The state of one run's tick body (the normal loop's items).
    struct CTickState {
        i32 budget = 0;
        i32 carry = 0;
        i32 tickCountdown = 0;
        i32 ticksPerFrame = 0;
        i32 frames = 0;
        double frameRemainder = 0;
        double cyclesPerFrame = 0;
        // Frames completed since the run began.
        u64 frameCount = 0;
    };

    // Takes machine, screen and sound (which may be null: the silent output
    // stands in). Builds the
    // machine's devices (tearing them down when that fails) and reads its
    // settings files.
    CEmulationController(void* catalog, CComputer* machine, CScreenSurface* screen, CSoundOutput* sound,
                         CScreenSurface* consoleOutputKind);
    ~CEmulationController();
    CEmulationController(const CEmulationController&) = delete;
    CEmulationController& operator=(const CEmulationController&) = delete;

    // Emulation thread: starts the machine; false (after StopMachine) when
    // it has no bus clock, refuses to start, has not exactly one CPU or a
    // CPU without a clock.
    bool StartMachine(bool modelClockMode);
    void StopMachine();

    // The tick body: set-up for a run of the normal loop (44100 Hz bus,
    // 882 ticks a frame), then one bus tick per call. RunTick answers
    // whether the tick ended a frame.
    bool BeginRun(CTickState* state);
    bool RunTick(CTickState* state);

    CComputer* GetMachine() const { return machine_; }
    CDebugConsole& GetConsole() { return console_; }
    CScreenSurface* GetScreen() const { return screen_; }
    bool IsMachineRunning() const { return machineRunning_.load() != 0; }
    // Live controllers of the process.
    static int GetLiveCount() { return liveCount_.load(); }

    // Host synchronisation rate in Hz; the machine's Start may raise it.
    i32 syncRate = 4000;

private:
    // Moves the excess of the budget over the CPU's event countdown into
    // the carry and lowers the countdown by the budget.
    static void SplitBudget(CCpuInterface* cpu, CTickState* state);

    void* catalog_;
    CComputer* machine_;
    CScreenSurface* screen_;
    CSoundOutput* sound_;
    CScreenSurface* consoleOutputKind_;
    CDebugConsole console_;
    std::atomic<u8> machineRunning_{0};
    std::atomic<u8> idleRequest_{1};
    std::atomic<i32> stepCount_{0};
    static std::atomic<int> liveCount_;
};

}  // namespace emu
