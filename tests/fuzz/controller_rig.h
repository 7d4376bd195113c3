// A small machine (an idle CPU and 64 KB of RAM) under an emulation
// controller, run paused and unpaced on its emulation thread: what the
// controller state target loads into, and where its seed comes from.
#pragma once

#include <memory>
#include <string>

#include "controller/emulation_controller.h"
#include "tests/fuzz/harness.h"

namespace fuzz {

struct ControllerRig {
    ControllerRig();
    // Stops the run and the thread and removes the rig's folders.
    ~ControllerRig();
    ControllerRig(const ControllerRig&) = delete;
    ControllerRig& operator=(const ControllerRig&) = delete;

    Bytes Save();
    bool Load(const Bytes& bytes);
    // Resumes a paused run for about a frame (a tick's slice each CPU run,
    // 882 ticks a frame) and pauses it again.
    void RunFrame();

    std::unique_ptr<emu::CEmulationController> controller;
    // The state saved right after the start.
    Bytes first;

private:
    std::string root_;
};

// The same small machine run by the unpaced tick body on the calling
// thread, as the headless runner runs it: what the run state target loads
// into with the runner's state operations.
struct RunRig {
    RunRig();
    ~RunRig();
    RunRig(const RunRig&) = delete;
    RunRig& operator=(const RunRig&) = delete;

    Bytes Save();
    bool Load(const Bytes& bytes);

    std::unique_ptr<emu::CEmulationController> controller;
    emu::CEmulationController::CTickState tick;
    // The state saved right after the run began.
    Bytes first;

private:
    std::string root_;
};

}  // namespace fuzz
