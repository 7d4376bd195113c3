/*
 * Maps a requested firmware name through a fixed table to a host file name, then checks that file
 * in one process-wide folder. Lookup and existence test are separate: a known alias can still have
 * no file.
 */
#include "host/firmware_alias.h"

#include <cstring>
#include <sys/stat.h>

namespace host {

namespace {

constexpr const char* kDefaultFolder = "/usr/share/seabios/";

struct Alias {
    const char* name;
    const char* hostName;
};

constexpr Alias kAliases[] = {
    {"seabios-default.bin", "bios.bin"},
    {"seabios-isa.bin", "bios.bin"},
    {"seabios-latest.bin", "bios.bin"},
    {"vgabios-bga.bin", "vgabios-stdvga.bin"},
};

std::string& Folder() {
    // Built on first use; the setter keeps it non-empty and ending in '/', so names can be
    // appended directly.
    static std::string folder = kDefaultFolder;
    return folder;
}

}  // namespace

const char* FirmwareAlias(const char* name) {
    if (!name) return nullptr;
    for (const Alias& alias : kAliases)
        if (std::strcmp(alias.name, name) == 0) return alias.hostName;
    return nullptr;
}

void SetFirmwareAliasFolder(const std::string& folder) {
    Folder() = folder.empty() ? kDefaultFolder : folder;
    if (Folder().back() != '/') Folder().push_back('/');
}

const std::string& GetFirmwareAliasFolder() { return Folder(); }

bool FindFirmwareAlias(const char* name, std::string* path) {
    const char* hostName = FirmwareAlias(name);
    if (!hostName) return false;
    const std::string candidate = Folder() + hostName;
    struct stat info;
    // stat follows links, so a link to a regular file counts. On failure path keeps its old value.
    if (stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (path) *path = candidate;
    return true;
}

}  // namespace host
