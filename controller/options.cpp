// The catalogue's options and their file: one settings block headed
// "ZANINI" in the data folder, read from the program folder when the data
// folder has none.
#include <cstdio>
#include <cstring>
#include <string>
#include <memory>

#include "controller/machine_catalog.h"
#include "foundation/file_stream.h"
#include "foundation/language_text.h"
#include "foundation/memory_stream.h"
#include "foundation/paths.h"
#include "host/file_check.h"
#include "host/host_fs.h"
#include "host/host_thread.h"
#include "foundation/settings.h"
#include "framework/screen_surface.h"
#include "framework/sound_output.h"

namespace emu {

namespace {

using common::CNarrowString;

// The index of the first kind called name, kept at 0 without a match; then
// the name becomes that kind's own, or the index 0 when the kind is gone.
template <typename Kind>
void ResolveKind(const std::vector<Kind*>& kinds, common::CNarrowString* name, i32* index) {
    *index = 0;
    if (!name->IsEmpty()) {
        for (size_t i = 0; i < kinds.size(); ++i) {
            if (kinds[i] && kinds[i]->GetName() && std::strcmp(kinds[i]->GetName(), name->c_str()) == 0) {
                *index = static_cast<i32>(i);
                break;
            }
        }
    }
    Kind* kind = static_cast<size_t>(*index) < kinds.size() ? kinds[static_cast<size_t>(*index)] : nullptr;
    if (kind)
        name->Assign(kind->GetName() ? kind->GetName() : "", -1);
    else
        *index = 0;
}

}  // namespace

common::CSettingsRegistry* CMachineCatalog::CreateOptionsRegistry() {
    auto* registry = new common::CSettingsRegistry;
    registry->BindBool(CNarrowString("EmuCaptureMouseOnDblClick"), &emuCaptureMouseOnDblClick);
    registry->BindBool(CNarrowString("EmuFastInit"), &emuFastInit);
    registry->BindString(CNarrowString("EmuDefaultConfig"), &emuDefaultConfig);
    registry->BindString(CNarrowString("EmuDefaultSound"), &emuDefaultSound);
    registry->BindString(CNarrowString("EmuDefaultScreen"), &emuDefaultScreen);
    registry->BindInt32(CNarrowString("EmuSyncFreq"), &emuSyncFreq);
    registry->BindBool(CNarrowString("guiMaximizeOnStartup"), &guiMaximizeOnStartup);
    registry->BindBool(CNarrowString("guiAutoStartEmulation"), &guiAutoStartEmulation);
    registry->BindBool(CNarrowString("guiShowToolbar"), &guiShowToolbar);
    registry->BindInt32(CNarrowString("guiLanguage"), &guiLanguage);
    registry->BindBool(CNarrowString("dbgIgnoreConsoleDupStr"), &dbgIgnoreConsoleDupStr);
    return registry;
}

common::CPathString CMachineCatalog::GetOptionsPath(bool forWriting) const {
    const common::CWideString folder(kDataFolderName);
    const common::CWideString extension(kOptionsExtension);
    common::CPathString path = common::MakeFilePath(common::GetDataFolder(folder, forWriting), common::CWideString(),
                                                    common::GetProgramName(), extension);
    if (!forWriting && !common::FileExists(path))
        path = common::MakeFilePath(common::GetProgramFolder(), common::CWideString(), common::GetProgramName(),
                                    extension);
    return path;
}

bool CMachineCatalog::SaveOptions() {
    const common::CPathString path = GetOptionsPath(true);
    // The whole block first, so that a registry that cannot be written
    // leaves the old file; then a temporary file renamed over it.
    std::unique_ptr<common::CSettingsRegistry> registry(CreateOptionsRegistry());
    common::CMemoryStream image;
    if (!image.Create(0, -1) || !registry->Save(&image, kOptionsHeader, nullptr)) return false;
    const common::CPathString temporary(path + ".tmp");
    common::CFileStream file;
    if (!file.Open(temporary, true)) return false;
    const i64 size = image.GetSize();
    bool saved = file.Write(image.GetBuffer(), size) == size;
    saved = file.Close() == 0 && saved;
    if (!saved) {
        common::DeleteFileIfExists(temporary);
        return false;
    }
    return host::CommitFile(temporary.ToUtf8().c_str(), path.ToUtf8().c_str());
}

bool CMachineCatalog::LoadOptions() {
    if (m_optionsLoaded) return true;
    m_optionsLoaded = true;
    const common::CPathString path = GetOptionsPath(false);
    const std::string name = path.ToUtf8();
    if (!host::PathExists(name.c_str())) return false;
    common::CFileStream file;
    bool result = file.OpenMode(path, false);
    if (result) {
        std::unique_ptr<common::CSettingsRegistry> registry(CreateOptionsRegistry());
        result = registry->Load(&file, kOptionsHeader, nullptr);
        registry.reset();
        file.Close();
    }
    CorrectOptions();
    if (!result) {
        // The options written at the end take the file's place: a damaged
        // one is kept beside it. No console exists yet: the line goes to
        // the program's error output, and the window's console shows it
        // once the window has made its controller.
        m_optionsProblem = "[ERROR] " + host::DescribeUnreadFile(name, "Options file");
        std::fprintf(stderr, "%s\n", m_optionsProblem.c_str());
    }
    return result;
}

void CMachineCatalog::CorrectOptions() {
    if (static_cast<u32>(emuSyncFreq) > static_cast<u32>(kMaxSyncFreq)) emuSyncFreq = 0;
    // A language without registered texts counts as damaged.
    if (guiLanguage < 0 || guiLanguage >= kLanguageCount || !common::CLanguageTable::GetLanguageName(guiLanguage))
        guiLanguage = 0;
    common::CLanguageTable::SetCurrentLanguage(guiLanguage);
    ResolveKind(m_soundKinds, &emuDefaultSound, &m_soundIndex);
    ResolveKind(m_screenKinds, &emuDefaultScreen, &m_screenIndex);
}

}  // namespace emu
