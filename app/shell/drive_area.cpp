// The drive status area and the drives' pictures.
#include "app/shell/main_window.h"

namespace emu {

void CMainWindow::RefreshDriveIcons() {}

void CMainWindow::UpdateDriveLamps(bool) {}

}  // namespace emu
