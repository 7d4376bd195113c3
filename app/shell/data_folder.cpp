#include "app/shell/data_folder.h"

#include <filesystem>
#include <system_error>

#include "foundation/paths.h"
#include "host/host_fs.h"

namespace emu {

std::string SelectDataFolder() {
    namespace fs = std::filesystem;
    const std::string program = common::GetProgramFolder().ToUtf8();
    std::error_code error;
    if (program.empty() || fs::exists(fs::path(program) / kPortableMarker, error)) return program;
    const std::string user = host::GetUserDataFolder();
    if (user.empty()) return program;
    std::string folder = (fs::path(user) / kDataFolderName).string() + "/";
    fs::create_directories(folder, error);
    if (!fs::is_directory(folder, error)) return program;
    // As if the program sat in the data folder: the firmware search, the
    // settings, the states and the options file all look there, and the
    // folder counts as the program's own, whatever the program's place.
    common::CPathString file, data;
    std::string name = folder + common::GetProgramName().ToUtf8();
    if (!common::GetProgramExtension().IsEmpty()) name.append(".").append(common::GetProgramExtension().ToUtf8());
    file.AssignUtf8(name.c_str());
    data.AssignUtf8(user.c_str());
    common::InitHostFoldersFrom(file, data);
    return common::GetProgramFolder().ToUtf8();
}

}  // namespace emu
