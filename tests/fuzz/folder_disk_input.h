// The input of the folder disk target, shared with the seed writer: a host
// folder tree, then a port script. Tree entries, until an end entry:
//   kind % 4 == 0: a file: name length (byte % 16 + 1), name, size (3 bytes
//   LE, at most 300,000);
//   kind % 4 == 1: a folder, entered: name length and name;
//   kind % 4 == 2: back to the containing folder;
//   kind % 4 == 3: the end of the tree.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_storage.h"

namespace fuzz {

struct FolderInput {
    struct Entry {
        u8 kind;  // 0 file, 1 folder, 2 leave
        std::string name;
        u32 size;
    };
    static constexpr size_t kMaxEntries = 1000;
    static constexpr u32 kMaxFile = 300000;

    bool Parse(const u8* data, size_t size) {
        entries.clear();
        size_t at = 0;
        while (at < size && entries.size() < kMaxEntries) {
            const u8 kind = data[at++] % 4;
            if (kind == 3) break;
            if (kind == 2) {
                entries.push_back({2, std::string(), 0});
                continue;
            }
            if (at >= size) return false;
            const size_t n = data[at++] % 16 + 1;
            if (at + n > size) return false;
            std::string name(reinterpret_cast<const char*>(data + at), n);
            at += n;
            for (char& c : name)
                if (c == '/' || c == '\0') c = '_';
            if (name == "." || name == "..") name = "_";
            u32 bytes = 0;
            if (kind == 0) {
                if (at + 3 > size) return false;
                bytes = static_cast<u32>(data[at] | data[at + 1] << 8 | data[at + 2] << 16);
                if (bytes > kMaxFile) bytes = kMaxFile;
                at += 3;
            }
            entries.push_back({kind, name, bytes});
        }
        script.Parse(data + at, size - at);
        return true;
    }

    static void File(Bytes& out, const std::string& name, u32 size) {
        out.push_back(0);
        Name(out, name);
        out.push_back(static_cast<u8>(size));
        out.push_back(static_cast<u8>(size >> 8));
        out.push_back(static_cast<u8>(size >> 16));
    }
    static void Folder(Bytes& out, const std::string& name) {
        out.push_back(1);
        Name(out, name);
    }
    static void Leave(Bytes& out) { out.push_back(2); }
    static void End(Bytes& out) { out.push_back(3); }

    std::vector<Entry> entries;
    PortScript script;

private:
    static void Name(Bytes& out, const std::string& name) {
        out.push_back(static_cast<u8>(name.size() - 1));
        out.insert(out.end(), name.begin(), name.end());
    }
};

}  // namespace fuzz
