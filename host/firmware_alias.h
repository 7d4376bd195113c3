// Firmware images of the host's packages: a fixed map from the names the
// machines ask for to the files the host's firmware packages install (the
// SeaBIOS builds and the standard VGA BIOS), looked up in one folder,
// /usr/share/seabios/ unless a test sets another.
#pragma once

#include <string>

namespace host {

// The host file name that stands for name; null when none does.
const char* FirmwareAlias(const char* name);
// An empty folder returns to the default.
void SetFirmwareAliasFolder(const std::string& folder);
const std::string& GetFirmwareAliasFolder();
// The path of the alias of name in the alias folder when that file exists.
bool FindFirmwareAlias(const char* name, std::string* path);

}  // namespace host
