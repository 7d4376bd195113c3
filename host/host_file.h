// Files through the C runtime's buffered streams, by UTF-8 path, with 64-bit
// positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace host {

enum class SeekOrigin { kStart, kCurrent, kEnd };

// Opens a file with a C runtime mode ("rb", "r+b", "w+b"; "w+bx" creates a
// new file only). Directories are refused, since fopen here opens them for
// reading. Null on failure.
std::FILE* FileOpen(const char* utf8Path, const char* mode);
// The runtime's close result (0 = success); 0 for null.
int FileClose(std::FILE* file);
bool FileSeek(std::FILE* file, std::int64_t offset, SeekOrigin origin);
// The byte position, -1 when the runtime cannot report it.
std::int64_t FileTell(std::FILE* file);
std::size_t FileRead(std::FILE* file, void* buffer, std::size_t count);
std::size_t FileWrite(std::FILE* file, const void* buffer, std::size_t count);

}  // namespace host
