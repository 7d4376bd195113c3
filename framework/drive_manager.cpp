#include "framework/drive_manager.h"

#include "foundation/file_stream.h"
#include "foundation/settings.h"

namespace emu {

CDriveManager::CDriveManager() { SetName("_DRVM"); }

CDriveManager::~CDriveManager() = default;

void CDriveManager::OnDriveEvent(CDriveSlot* drive, bool flag) {
    if (callback_) callback_(context_, drive, flag);
}

bool CDriveManager::LoadDriveSettings(const common::CWideString& path) {
    if (path.IsEmpty()) return false;
    common::CFileStream file;
    if (!file.OpenMode(path, false)) return false;
    // No slot keys yet: the registry skips whatever a file holds.
    common::CSettingsRegistry registry;
    return registry.Load(&file, kSettingsHeader, nullptr);
}

bool CDriveManager::SaveDriveSettings(const common::CWideString& path) {
    if (path.IsEmpty()) return false;
    common::CFileStream file;
    if (!file.Open(path, true)) return false;
    common::CSettingsRegistry registry;
    const bool saved = registry.Save(&file, kSettingsHeader, nullptr);
    return file.Close() == 0 && saved;
}

}  // namespace emu
