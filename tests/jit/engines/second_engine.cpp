// Links the translated engine into the guest-program tests: every setting
// of every program runs interpreted, then translated, and the translated
// run must leave the interpreted run's state.
#include "cpu/programs/program_fixture.h"
#include "jit/engines/engines.h"
#include "jit/speed/mechanisms.h"

namespace {

std::unique_ptr<guest::CGuestMachine> Start(bool second);

// The name names the speed mechanisms the translated run had on.
std::string s_name = "translated";
programs::SecondEngine kTranslated = {"translated", &Start, &engines::Capture, &engines::FirstDifference};

std::unique_ptr<guest::CGuestMachine> Start(bool second) {
    s_name = "translated, speed mechanisms on: " + jit::JitSpeedMechanismsOn();
    kTranslated.name = s_name.c_str();
    return engines::StartMachine(second ? engines::Engine::Translated : engines::Engine::Interpreted);
}

[[maybe_unused]] const bool g_linked = (programs::g_secondEngine = &kTranslated, true);

}  // namespace
