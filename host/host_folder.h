// Folder listings with what a synthesized disk needs of each item: its kind
// by lstat (links are never followed), size and local modification time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/host_time.h"

namespace host {

enum class FolderItemKind { kFile, kFolder, kOther };

struct FolderItem {
    std::string name;
    FolderItemKind kind = FolderItemKind::kOther;  // links and special files: other
    std::uint64_t size = 0;
    bool hasTime = false;  // the modification time converted to local time
    LocalDateTime modified;
};

// Every item of the folder but "." and "..", in the host's order. False when
// the folder cannot be opened or read.
bool ListFolderItems(const char* folder, std::vector<FolderItem>& out);

}  // namespace host
