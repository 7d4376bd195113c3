// Temporary image files for the storage tests: a folder of its own under
// $TMPDIR, files filled with a pattern that a test recomputes by offset.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/strings.h"
#include "foundation/types.h"

namespace storage_files {

using Bytes = std::vector<u8>;

// The pattern byte at an image offset; different in every sector.
inline u8 PatternAt(u64 offset) { return static_cast<u8>(offset * 7 + (offset >> 9) * 13 + 1); }

inline Bytes Pattern(u64 size) {
    Bytes bytes(size);
    for (u64 i = 0; i < size; ++i) bytes[i] = PatternAt(i);
    return bytes;
}

class TempFolder {
public:
    TempFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string tmp = std::string(base && *base ? base : "/tmp") + "/zan_storage_XXXXXX";
        if (mkdtemp(tmp.data())) root = tmp;
    }
    ~TempFolder() {
        if (!root.empty()) {
            std::error_code ignored;
            std::filesystem::permissions(root, std::filesystem::perms::owner_all, ignored);
            std::filesystem::remove_all(root, ignored);
        }
    }
    std::string Write(const std::string& name, const Bytes& bytes) const {
        const std::string path = root + "/" + name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    // A file of size bytes of the pattern.
    std::string Image(const std::string& name, u64 size) const { return Write(name, Pattern(size)); }
    static Bytes Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static common::CPathString Wide(const std::string& path) {
        common::CPathString p;
        p.AssignUtf8(path.c_str());
        return p;
    }

    std::string root;
};

}  // namespace storage_files
