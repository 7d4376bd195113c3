/*
 * Wraps stdio streams so that bad arguments give a plain failure value instead of reaching the
 * runtime. FileOpen hands out a FILE* that the caller owns and ends with FileClose; the other
 * calls work on its current position.
 */
#include "host/host_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace host {

std::FILE* FileOpen(const char* utf8Path, const char* mode) {
    if (!utf8Path || !*utf8Path || !mode) return nullptr;
    // 'e': close-on-exec, so files never leak into child processes.
    char hostMode[8];
    std::size_t n = std::strlen(mode);
    // The added 'e' and the terminator need two bytes, so modes of up to six characters fit: "r+b"
    // becomes "r+be" in five bytes.
    if (n + 2 > sizeof(hostMode)) return nullptr;
    std::memcpy(hostMode, mode, n);
    hostMode[n] = 'e';
    hostMode[n + 1] = 0;
    std::FILE* file = std::fopen(utf8Path, hostMode);
    if (!file) return nullptr;
    struct stat st;
    // Asking the open descriptor, not the path, tests the very object that was opened.
    if (fstat(fileno(file), &st) != 0 || S_ISDIR(st.st_mode)) {
        std::fclose(file);
        errno = EISDIR;
        return nullptr;
    }
    return file;
}

int FileClose(std::FILE* file) { return file ? std::fclose(file) : 0; }

bool FileSeek(std::FILE* file, std::int64_t offset, SeekOrigin origin) {
    if (!file) return false;
    int whence = origin == SeekOrigin::kStart ? SEEK_SET : origin == SeekOrigin::kCurrent ? SEEK_CUR : SEEK_END;
    static_assert(sizeof(off_t) == 8, "64-bit file offsets required");
    return fseeko(file, static_cast<off_t>(offset), whence) == 0;
}

std::int64_t FileTell(std::FILE* file) {
    if (!file) return -1;
    off_t pos = ftello(file);
    return pos < 0 ? -1 : static_cast<std::int64_t>(pos);
}

std::size_t FileRead(std::FILE* file, void* buffer, std::size_t count) {
    if (!file || !buffer || count == 0) return 0;
    // Items are one byte long, so the result is a byte count; less than count means end of file or
    // an error.
    return std::fread(buffer, 1, count, file);
}

std::size_t FileWrite(std::FILE* file, const void* buffer, std::size_t count) {
    if (!file || !buffer || count == 0) return 0;
    return std::fwrite(buffer, 1, count, file);
}

}  // namespace host
