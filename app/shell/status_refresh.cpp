// The main window's periodic status refresh and screen presentation.
#include "app/shell/main_window.h"

namespace emu {

void CMainWindow::UpdateStatus(bool) {}

}  // namespace emu
