/*
 * Runs a PC/AT machine on generated firmware and moves its whole state to and from byte strings.
 * StartPcAt writes the firmware and sets the program folder first, so that the folder is in place
 * when the machine is built and started. Its machines share one console and one sound output,
 * which live for the whole process.
 */
#include "tests/fuzz/fuzz_pc_at.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/paths.h"
#include "foundation/state_archive.h"
#include "framework/console.h"
#include "framework/sound_output.h"

namespace fuzz {

namespace {

// The image's reset code at FFFF0h: CLI, HLT, a jump back to the HLT.
void InstallFirmware() {
    // Files are written and the program folder is set on the first call only; later machines reuse
    // both.
    static bool done = false;
    if (done) return;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("zan-fuzz-pcat-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::vector<char> image(0x10000, static_cast<char>(0xFF));
    // The jump sits at offset FFF2h and ends at FFF4h; its displacement FDh is -3, which leads
    // back to the HLT at FFF1h.
    const unsigned char reset[] = {0xFA, 0xF4, 0xEB, 0xFD};
    std::copy(reset, reset + sizeof reset, image.begin() + 0xFFF0);
    // Under both names the firmware step may ask for, by the video card.
    for (const char* name : {"seabios-isa.bin", "seabios-default.bin"})
        std::ofstream(folder / name, std::ios::binary).write(image.data(), static_cast<long>(image.size()));
    common::CWideString path;
    path.AssignUtf8(folder.string().c_str());
    Check(common::SetProgramFolder(path, common::CWideString(), false), "the firmware folder is set");
    done = true;
}

common::CConsole g_console;
// The timer's speaker channel streams into it.
emu::CSoundOutput g_sound;

}  // namespace

std::unique_ptr<emu::CPcAtComputer> StartPcAt() {
    InstallFirmware();
    auto machine = std::make_unique<emu::CPcAtComputer>();
    machine->SetConsole(&g_console);
    machine->SetSoundOutput(&g_sound);
    Check(machine->BuildDevices(), "the PC/AT machine builds");
    // Set before validation and start, so that both see this size.
    machine->memorySize = 1;
    machine->ValidateSettings(false);
    int rate = 0;
    Check(machine->Start(&rate), "the PC/AT machine starts");
    g_console.Clear();
    return machine;
}

// A refused save gives empty bytes, the caller's only sign of failure.
Bytes SavePcAt(emu::CPcAtComputer& machine) {
    common::CMemoryStream stream;
    stream.Create(0, -1);
    common::CStateArchive archive(&stream);
    return machine.SaveTree(&archive) ? Contents(stream) : Bytes();
}

bool LoadPcAt(emu::CPcAtComputer& machine, const Bytes& state) {
    Input input(state);
    common::CStateArchive archive(&input.stream);
    const bool loaded = machine.LoadTree(&archive, nullptr);
    // Cleared after a failed load too, so that lines do not pile up from load to load.
    g_console.Clear();
    return loaded;
}

}  // namespace fuzz
