#include "controller/runner_sound.h"

#include <filesystem>
#include <system_error>

#include "controller/outputs/capture_sound_output.h"
#include "controller/outputs/sdl_sound_output.h"
#include "framework/sound_output.h"

namespace emu {

namespace {

constexpr const char kCapture[] = "capture=";

bool IsCapture(const std::string& value) { return value.rfind(kCapture, 0) == 0; }

}  // namespace

bool CheckRunnerSound(const std::string& value, std::ostream& err) {
    if (value == "none" || value == "host") return true;
    if (IsCapture(value)) {
        if (value.size() > sizeof(kCapture) - 1) return true;
        err << "[ERROR] Option --sound capture= needs a folder\n";
        return false;
    }
    err << "[ERROR] Sound output \"" << value << "\" is not available in this version (none, host, capture=DIR)\n";
    return false;
}

CSoundOutput* CreateRunnerSound(const std::string& value) {
    if (value == "host") return new CSdlSoundOutput;
    if (IsCapture(value)) {
        const std::string folder = value.substr(sizeof(kCapture) - 1);
        // A folder that cannot be made fails the first stream's Open, which
        // tells why.
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        return new CCaptureSoundOutput(folder);
    }
    // "none": nothing plays or keeps the samples, so none are made.
    auto* none = new CSoundOutput;
    none->SetSamplesWanted(false);
    return none;
}

}  // namespace emu
