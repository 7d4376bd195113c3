// The headless machine runner (see controller/machine_runner.h).
#include <iostream>

#include "app/texts/ui_text_tables.h"
#include "controller/machine_runner.h"
#include "jit/cache/start.h"
#include "jit/onebyte/driver.h"

// Chooses the system language before anything looks a text up.
static common::CLanguageTable g_languages;

int main(int argc, char** argv) {
    // The machine's device menus caption their items from these tables.
    emu::RegisterUiTextTables();
    // CPU start asks the translator whether generated code may run here.
    jit::JitInstallStartCheck();
    // Guest code is translated block by block (ZAN_JIT_DISABLE lists what
    // is left to the interpreter).
    jit::JitInstallOneByteTranslator();
    return emu::RunMachineMain(argc, argv, std::cout, std::cerr);
}
