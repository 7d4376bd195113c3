// The headless runner: builds the PC/AT machine through the controller as
// the user interface does (a configuration folder, KEY=VALUE settings over
// it, the device tree, the settings files, their validation), runs the tick
// body on the calling thread without pacing, and stops at a marker byte on
// port E9h, at a "[BIOS] " console line holding a text, at a text sent out
// of COM1, at a reset the machine asks for (--until-reset), or at a limit of
// cycles, frames or emulated seconds. Without --until-reset a reset request
// (a processor shutdown, the keyboard controller's reset line) restarts the
// machine as the user interface's run does; a shutdown prints one "[CPU] "
// line with the vectors whose deliveries failed and CS:RIP. Console lines,
// and the lines sent out of COM1 headed "[COM1] ", go to the output as they
// appear; at the end one line gives the cycles, the emulated and host
// seconds, millions of cycles per host second and the marker byte when one
// was written.
//
// With --paced the machine comes from the machine catalogue as the user
// interface has it: a controller runs it on its own emulation thread, paced
// to real time, while the calling thread prints its output and watches the
// stop conditions (--seconds then counts host seconds, which pacing keeps
// equal to emulated ones); media go in while the thread is held; the end (a stop
// condition, a limit, or an interrupt: SIGINT, RequestRunnerStop) stops the
// run and the thread cooperatively, which saves the machine's settings and
// the options. There --until-reset ends the run once the machine has
// reset.
//
// Exit codes: 0 a stop condition met or an interrupt, 1 a limit reached
// first, 2 a bad option or file, or a machine that does not start.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/types.h"

namespace emu {

class CDebugConsole;
class CEmulationController;
class CPcAtComputer;

struct RunnerOptions {
    // On the emulation thread of a catalogue's controller, paced.
    bool paced = false;
    std::string configDir;
    std::vector<std::pair<std::string, std::string>> settings;
    // Firmware name, file installed under that name.
    std::vector<std::pair<std::string, std::string>> roms;
    bool untilE9 = false;
    // Stops at the first reset request, before the machine restarts.
    bool untilReset = false;
    std::string untilBios;
    // Stops once the bytes sent out of COM1 hold this text.
    std::string untilCom1;
    // A cycle limit of 0 stops before the first tick.
    bool cyclesSet = false;
    u64 cycles = 0;
    u64 frames = 0;
    double seconds = 60;
    std::string loadState;
    std::string saveState;
    std::string dumpConsole;
    // Slot name (fdd0, fdd1, hdd0, hdd1, cdd0), image file.
    std::vector<std::pair<std::string, std::string>> media;
    // Files for the text screen and the picture once the run has ended.
    std::string dumpText;
    std::string dumpPng;
    // The --sound value.
    std::string sound = "none";
    // Unpaced: the cycles of an emulated second (--clock; see
    // CEmulationController::SetUnpacedClock), 0 for the default.
    u64 clock = 0;
    // For tests: the screen takes every frame, as a window's does (a
    // headless run's draws a picture only for a dump).
    bool drawFrames = false;
    // --paging-counts: the closing line adds the page walks, TLB flushes
    // and CR3 loads of the run.
    bool pagingCounts = false;
    // For tests of the runner's library: called with the machine once the
    // run has ended, while it still stands.
    std::function<void(CPcAtComputer*)> inspect;
    // Paced runs: called with the run's program folder once the settings
    // and options have been saved, before the folder is removed.
    std::function<void(const std::string&)> inspectFolder;
    // Paced: the program folder as it stands (the window program's data
    // folder), where the settings and the options stay; --config and --rom
    // still run on a private copy.
    bool inDataFolder = false;
    // --help (-h) and --version: the text instead of a run.
    bool help = false;
    bool version = false;
};

// The options the usage text lists, in its order; window: the window
// program takes it too (the others make it run headless).
struct RunnerOptionText {
    const char* name;
    const char* argument;  // null for none
    const char* text;
    bool window;
};
extern const RunnerOptionText kRunnerOptionTexts[];
extern const size_t kRunnerOptionCount;

// The usage: every option, the drive names, and the --set keys as the
// machine registers them, each with the caption of the menu item that sets
// it and its choices from the machine's menus, and its value in a fresh
// machine. window: the window program's form (zanat).
void PrintRunnerUsage(std::ostream& out, const char* program, bool window);
// One line: the program, its version and its build.
void PrintRunnerVersion(std::ostream& out, const char* program);

// The console's error lines from before the start (a settings file that did
// not read), which the start clears from the console, one per line to out.
void PrintEarlyErrors(CDebugConsole& console, std::ostream& out);

// 0 with options filled, 2 (and a message on err) for a bad or unknown
// option.
int ParseRunnerOptions(int argc, const char* const* argv, RunnerOptions* options, std::ostream& err);
int RunMachine(const RunnerOptions& options, std::ostream& out, std::ostream& err);
// The --media images (slot name, file) into the controller's slots, one
// media operation each, as the window's chooser inserts them (a slot keeps
// its old medium when the new one does not open); false at the first that
// does not go in, with its line on err.
bool InsertRunnerMedia(CEmulationController& controller,
                       const std::vector<std::pair<std::string, std::string>>& media, std::ostream& err);
// Ends a paced run as SIGINT does; safe in a signal handler.
void RequestRunnerStop();
// SIGINT asks a paced run to stop (RunMachineMain installs it).
void InstallRunnerSignalHandler();
int RunMachineMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace emu
