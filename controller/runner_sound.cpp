#include "controller/runner_sound.h"

#include "framework/sound_output.h"

namespace emu {

bool CheckRunnerSound(const std::string& value, std::ostream& err) {
    if (value == "none") return true;
    err << "[ERROR] Sound output \"" << value << "\" is not available in this version\n";
    return false;
}

// Headless "none": streams open on the silent output and are dropped.
CSoundOutput* CreateRunnerSound(const std::string&) { return new CSoundOutput; }

}  // namespace emu
