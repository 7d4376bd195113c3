// The runner's sound outputs, by the value of its --sound option:
//   none         the silent output: streams open and are dropped
//   host         the host output ("WaveSound", through SDL2)
//   capture=DIR  one WAV file per stream in DIR (made when missing)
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
