// zanat: the main window when started without arguments on a display that
// opens, with its files in one data folder (see app/shell/data_folder.h);
// otherwise (any argument, --headless, no display) the headless
// machine runner with the same options as tools/run-machine.sh.
#include <glib-unix.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "app/shell/application.h"
#include "app/shell/data_folder.h"
#include "app/shell/main_window.h"
#include "app/texts/ui_text_tables.h"
#include "controller/machine_runner.h"
#include "gui/gtk/native.h"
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

int RunHeadless(int argc, char** argv) {
    std::vector<const char*> args;
    for (int i = 0; i < argc; ++i)
        if (i == 0 || std::strcmp(argv[i], "--headless") != 0) args.push_back(argv[i]);
    // Without options the machine runs paced until Ctrl+C (a year).
    if (args.size() == 1) args.insert(args.end(), {"--paced", "--seconds", "31536000"});
    // The machine's device menus caption their items from these tables.
    emu::RegisterUiTextTables();
    return emu::RunMachineMain(static_cast<int>(args.size()), args.data(), std::cout, std::cerr);
}

int g_instanceToken = 1;

}  // namespace

int main(int argc, char** argv) {
    // CPU start asks the translator whether generated code may run here.
    jit::JitInstallStartCheck();
    // Guest code is translated block by block (ZAN_JIT_DISABLE lists what
    // is left to the interpreter).
    jit::JitInstallOneByteTranslator();
    if (argc > 1) return RunHeadless(argc, argv);
    if (!HasDisplay() || !gui::Windows::InitToolkit()) {
        std::cerr << "zanat: no display found, running the machine headless" << std::endl;
        return RunHeadless(argc, argv);
    }
    // The window keeps its files in the user's data folder (or beside
    // itself with a portable marker); the headless runs have a private
    // folder of their own.
    emu::SelectDataFolder();
    int exitCode = -1;
    emu::CApplication app;
    if (!app.Init(&exitCode, &g_instanceToken, argc, argv)) return exitCode;
    app.CloseOnSignals();
    exitCode = app.Run();
    app.Quit();
    return exitCode;
}
