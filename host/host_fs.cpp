/*
 * Answers questions about host paths, creates and removes them, finds the program and user data
 * locations and lists folders. Calls go straight to the system and keep no state between them.
 * Null or empty paths fail before any system call, and running out of memory becomes false or an
 * empty result instead of an exception.
 */
#include "host/host_fs.h"

#include <dirent.h>
#include <fnmatch.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace host {

bool PathExists(const char* path) {
    struct stat st;
    return path && *path && stat(path, &st) == 0;
}

bool IsDirectory(const char* path) {
    struct stat st;
    return path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeDirectory(const char* path) { return path && *path && mkdir(path, 0777) == 0; }

bool MakeDirectories(const char* path) {
    if (!path || !*path) return false;
    if (IsDirectory(path)) return true;
    try {
        std::string p(path);
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        // Each '/' and the end of the text close one level: "/a/b" makes "/a" at i = 2 and "/a/b"
        // at i = 4. Starting at 1 skips a leading '/', so level is never empty.
        for (std::size_t i = 1; i <= p.size(); ++i) {
            if (i < p.size() && p[i] != '/') continue;
            std::string level = p.substr(0, i);
            // EEXIST is expected for levels already there, or made meanwhile by another process.
            // It is also reported for a plain file, which is why the final IsDirectory check
            // decides.
            if (mkdir(level.c_str(), 0777) != 0 && errno != EEXIST) return false;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return IsDirectory(path);
}

bool RemoveFile(const char* path) { return path && *path && unlink(path) == 0; }

bool IsRootDirectory(const char* path) {
    if (!path || !*path) return false;
    try {
        std::string parent(path);
        if (parent.back() != '/') parent.push_back('/');
        parent += "..";
        struct stat self, up;
        if (stat(path, &self) != 0 || stat(parent.c_str(), &up) != 0) return false;
        // Inode numbers are unique only within one device, so both fields must match.
        return self.st_dev == up.st_dev && self.st_ino == up.st_ino;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::string GetProgramFilePath() {
    try {
        std::string buffer(1024, '\0');
        for (;;) {
            ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
            if (n < 0) return std::string();
            // readlink neither terminates the text nor reports truncation. A result that fills the
            // buffer may be cut off, so only a shorter one is accepted; otherwise the buffer
            // doubles from 1024 up to 65536 bytes before giving up.
            if (static_cast<std::size_t>(n) < buffer.size()) {
                buffer.resize(static_cast<std::size_t>(n));
                return buffer;
            }
            if (buffer.size() >= 65536) return std::string();
            buffer.resize(buffer.size() * 2);
        }
    } catch (const std::bad_alloc&) {
        return std::string();
    }
}

std::string GetUserDataFolder() {
    try {
        const char* xdg = std::getenv("XDG_DATA_HOME");
        std::string folder;
        // Relative values are invalid for XDG variables and are ignored.
        if (xdg && xdg[0] == '/') {
            folder = xdg;
        } else {
            const char* home = std::getenv("HOME");
            std::string homeText;
            if (home && home[0] == '/') {
                homeText = home;
            } else {
                struct passwd pw;
                struct passwd* found = nullptr;
                char buffer[4096];
                if (getpwuid_r(getuid(), &pw, buffer, sizeof(buffer), &found) == 0 && found && found->pw_dir &&
                    found->pw_dir[0] == '/')
                    homeText = found->pw_dir;
            }
            if (homeText.empty()) return std::string();
            while (homeText.size() > 1 && homeText.back() == '/') homeText.pop_back();
            // A home of "/" is handled apart to avoid "//.local/share". The folder is only named
            // here, not created.
            folder = homeText == "/" ? std::string("/.local/share") : homeText + "/.local/share";
        }
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        return folder;
    } catch (const std::bad_alloc&) {
        return std::string();
    }
}

bool ListFolder(const char* folder, const char* pattern, std::vector<FolderEntry>& out) {
    out.clear();
    if (!folder || !*folder) return false;
    // "*.*" is caught here because fnmatch would demand a dot and drop names such as "Makefile".
    bool matchAll = !pattern || !*pattern || std::strcmp(pattern, "*") == 0 || std::strcmp(pattern, "*.*") == 0;
    DIR* dir = opendir(folder);
    if (!dir) return false;
    bool ok = true;
    try {
        std::string base(folder);
        if (base.back() != '/') base.push_back('/');
        while (struct dirent* entry = readdir(dir)) {
            const char* name = entry->d_name;
            if (!*name) continue;
            if (!matchAll && fnmatch(pattern, name, FNM_CASEFOLD) != 0) continue;
            bool isFolder;
            if (entry->d_type == DT_DIR) {
                isFolder = true;
            } else if (entry->d_type == DT_REG) {
                isFolder = false;
            } else {
                // Links and file systems that do not report the type.
                isFolder = IsDirectory((base + name).c_str());
            }
            out.push_back(FolderEntry{name, isFolder});
        }
    } catch (const std::bad_alloc&) {
        out.clear();
        ok = false;
    }
    closedir(dir);
    return ok;
}

}  // namespace host
