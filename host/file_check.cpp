#include "host/file_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace host {

namespace {

std::string Head(const char* kind, const std::string& path) { return std::string(kind) + " \"" + path + "\""; }

std::string Reason(int error) { return std::strerror(error); }

}  // namespace

std::string ReadableFileProblem(const std::string& path, const char* kind, bool allowEmpty) {
    if (path.empty()) return std::string(kind) + ": no file named";
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return Head(kind, path) + " not found";
        return Head(kind, path) + " cannot be read (" + Reason(errno) + ")";
    }
    if (S_ISDIR(st.st_mode)) return Head(kind, path) + " is a directory, not a file";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Head(kind, path) + " cannot be read (" + Reason(errno) + ")";
    close(fd);
    if (!S_ISREG(st.st_mode)) return std::string();
    if (st.st_size == 0 && !allowEmpty) return Head(kind, path) + " is empty (0 bytes)";
    return std::string();
}

std::string WritableFileProblem(const std::string& path, const char* kind) {
    if (path.empty()) return std::string(kind) + ": no file named";
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Head(kind, path) + " is a directory, not a file";
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Head(kind, path) + " cannot be written: folder \"" + folder + "\" not found";
    // The file is written beside itself under this name and renamed.
    const std::string probe = path + ".tmp";
    const bool existed = access(probe.c_str(), F_OK) == 0;
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return Head(kind, path) + " cannot be written (" + Reason(errno) + ")";
    close(fd);
    if (!existed) unlink(probe.c_str());
    return std::string();
}

std::string ReadableFolderProblem(const std::string& path, const char* kind) {
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0) return Head(kind, path) + " not found";
    if (!S_ISDIR(st.st_mode)) return Head(kind, path) + " is not a folder";
    if (access(path.c_str(), R_OK | X_OK) != 0) return Head(kind, path) + " cannot be read (" + Reason(errno) + ")";
    return std::string();
}

}  // namespace host

namespace host {

std::string KeepDamagedFile(const std::string& path) {
    const std::string kept = path + ".bad";
    return std::rename(path.c_str(), kept.c_str()) == 0 ? kept : std::string();
}

std::string DescribeUnreadFile(const std::string& path, const char* kind) {
    const std::string problem = ReadableFileProblem(path, kind, true);
    if (!problem.empty()) return problem;
    const std::string kept = KeepDamagedFile(path);
    return Head(kind, path) + " could not be read (damaged)" +
           (kept.empty() ? std::string() : ": kept as \"" + kept + "\"") + ", the defaults stand in";
}

}  // namespace host
