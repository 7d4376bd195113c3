// zanat: the main window on a display that opens, with the options the
// window takes (--media); otherwise (--headless, another option, no
// display) the machine headless, paced to real time, with the options of
// tools/run-machine.sh. One line on stderr says which. Either way its files
// are the ones of one data folder (see app/shell/data_folder.h).
#include <glib-unix.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "app/shell/application.h"
#include "app/shell/data_folder.h"
#include "app/shell/main_window.h"
#include "app/texts/ui_text_tables.h"
#include "controller/machine_runner.h"
#include "gui/gtk/native.h"
#include "host/file_check.h"
#include "jit/cache/start.h"
#include "jit/onebyte/driver.h"

// Chooses the system language before anything looks a text up.
static common::CLanguageTable g_languages;

namespace {

bool HasDisplay() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

// The first option that only a headless run takes, or "--headless"; null
// when the window takes them all.
const char* HeadlessOption(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-') continue;
        for (size_t k = 0; k < emu::kRunnerOptionCount; ++k) {
            const emu::RunnerOptionText& o = emu::kRunnerOptionTexts[k];
            if (std::strcmp(argv[i], o.name) != 0) continue;
            if (!o.window || std::strcmp(o.name, "--headless") == 0) return o.name;
            if (o.argument) ++i;
        }
    }
    return nullptr;
}

// Paced to real time in the data folder, until Ctrl+C (a year) unless the
// options stop it first; the options come after those defaults and win.
int RunHeadless(int argc, char** argv) {
    std::vector<const char*> args = {argv[0], "--paced", "--seconds", "31536000"};
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--headless") != 0) args.push_back(argv[i]);
    emu::RunnerOptions options;
    const int parsed = emu::ParseRunnerOptions(static_cast<int>(args.size()), args.data(), &options, std::cerr);
    if (parsed != 0) return parsed;
    // The window's files: the settings and options a Ctrl+C saves stay.
    emu::SelectDataFolder();
    options.inDataFolder = true;
    emu::InstallRunnerSignalHandler();
    return emu::RunMachine(options, std::cout, std::cerr);
}

int g_instanceToken = 1;

}  // namespace

int main(int argc, char** argv) {
    // CPU start asks the translator whether generated code may run here.
    jit::JitInstallStartCheck();
    // Guest code is translated block by block (ZAN_JIT_DISABLE lists what
    // is left to the interpreter).
    jit::JitInstallOneByteTranslator();
    // The machine's device menus caption their items from these tables.
    emu::RegisterUiTextTables();
    emu::RunnerOptions options;
    const int parsed = emu::ParseRunnerOptions(argc, argv, &options, std::cerr);
    if (parsed != 0) return parsed;
    if (options.version) emu::PrintRunnerVersion(std::cout, "zanat");
    if (options.help) emu::PrintRunnerUsage(std::cout, "zanat", true);
    if (options.help || options.version) return 0;

    if (const char* option = HeadlessOption(argc, argv)) {
        std::cerr << "zanat: running the machine headless (" << option
                  << (std::strcmp(option, "--headless") == 0 ? "" : " is an option of headless runs") << ")"
                  << std::endl;
        return RunHeadless(argc, argv);
    }
    if (!HasDisplay() || !gui::Windows::InitToolkit()) {
        std::cerr << "zanat: no display found, running the machine headless" << std::endl;
        return RunHeadless(argc, argv);
    }
    // The media are checked as a headless run checks them, before the
    // window opens.
    for (const auto& [slot, file] : options.media) {
        const std::string problem = host::ReadableFileProblem(file, "Medium");
        if (problem.empty()) continue;
        std::cerr << "[ERROR] " << problem << "\n";
        return 2;
    }
    std::cerr << "zanat: opening the main window (--headless runs the machine without it)" << std::endl;
    // The window keeps its files in the user's data folder (or beside
    // itself with a portable marker).
    emu::SelectDataFolder();
    auto* window = new emu::CMainWindow(0, 0, 800, 600, 0);
    window->m_startMedia = options.media;
    int exitCode = -1;
    emu::CApplication app(window);
    if (!app.Init(&exitCode, &g_instanceToken, argc, argv)) return exitCode;
    app.CloseOnSignals();
    exitCode = app.Run();
    app.Quit();
    return exitCode;
}
