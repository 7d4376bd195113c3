/*
 * Reads a folder in one pass and describes each entry from its own lstat record. The result is all
 * or nothing: a read error or lack of memory empties the list and returns false. One entry that
 * cannot be examined does not fail the listing.
 */
#include "host/host_folder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

namespace host {

bool ListFolderItems(const char* folder, std::vector<FolderItem>& out) {
    out.clear();
    if (!folder || !*folder) return false;
    DIR* dir = opendir(folder);
    if (!dir) return false;
    bool ok = true;
    try {
        std::string base(folder);
        if (base.back() != '/') base.push_back('/');
        for (;;) {
            // readdir returns null both at the end and on error; only errno tells them apart, so
            // it must be cleared before each call.
            errno = 0;
            struct dirent* entry = readdir(dir);
            if (!entry) {
                ok = errno == 0;
                break;
            }
            const char* name = entry->d_name;
            if (!*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            FolderItem item;
            item.name = name;
            struct stat st;
            // When lstat fails, say because the item has just vanished, the name is still listed
            // with kind kOther, size 0 and no time.
            if (lstat((base + name).c_str(), &st) == 0) {
                if (S_ISREG(st.st_mode)) {
                    item.kind = FolderItemKind::kFile;
                    item.size = static_cast<std::uint64_t>(st.st_size);
                } else if (S_ISDIR(st.st_mode)) {
                    item.kind = FolderItemKind::kFolder;
                }
                std::tm parts{};
                const std::time_t when = st.st_mtime;
                if (localtime_r(&when, &parts)) {
                    item.hasTime = true;
                    item.modified.year = parts.tm_year + 1900;
                    item.modified.month = parts.tm_mon + 1;
                    item.modified.day = parts.tm_mday;
                    item.modified.hour = parts.tm_hour;
                    item.modified.minute = parts.tm_min;
                    // tm_sec may be 60 in a leap second; it is held at 59.
                    item.modified.second = parts.tm_sec > 59 ? 59 : parts.tm_sec;
                    item.modified.weekday = parts.tm_wday;
                }
            }
            out.push_back(std::move(item));
        }
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    // Reached on success, read error and caught bad_alloc alike, so the directory handle is closed
    // on each of these paths.
    closedir(dir);
    if (!ok) out.clear();
    return ok;
}

}  // namespace host
