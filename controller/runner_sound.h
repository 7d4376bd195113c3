// The runner's sound outputs, by the value of its --sound option.
#pragma once

#include <ostream>
#include <string>

namespace emu {

class CSoundOutput;

// Whether the value names an output this build has; one error line otherwise.
bool CheckRunnerSound(const std::string& value, std::ostream& err);
// A new, closed output for a checked value; the caller owns it.
CSoundOutput* CreateRunnerSound(const std::string& value);

}  // namespace emu
