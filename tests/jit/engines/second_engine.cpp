// Links the translated engine into the guest-program tests: every setting
// of every program runs interpreted, then translated, and the translated
// run must leave the interpreted run's state.
#include "cpu/programs/program_fixture.h"
#include "jit/engines/engines.h"

namespace {

std::unique_ptr<guest::CGuestMachine> Start(bool second) {
    return engines::StartMachine(second ? engines::Engine::Translated : engines::Engine::Interpreted);
}

const programs::SecondEngine kTranslated = {"translated", &Start, &engines::Capture, &engines::FirstDifference};

[[maybe_unused]] const bool g_linked = (programs::g_secondEngine = &kTranslated, true);

}  // namespace
