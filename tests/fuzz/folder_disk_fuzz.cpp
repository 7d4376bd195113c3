// A host folder tree of any shape shown as a folder disk on hard disk 0 and
// driven by a port script: the host files never change and no file is
// added, every save of the machine loads, and loads back to the same state.
#include <cstdio>
#include <filesystem>
#include <map>

#include "tests/fuzz/folder_disk_input.h"
#include "tests/fuzz/fuzz_storage.h"

namespace fuzz {

namespace {

namespace fs = std::filesystem;

u8 Pattern(u64 i, u32 seed) { return static_cast<u8>(i * 5 + seed * 11 + 7); }

// Contents by seed: the files written, by path.
bool WriteHostFile(const fs::path& path, u32 size, u32 seed) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    Bytes bytes(size);
    for (u32 i = 0; i < size; ++i) bytes[i] = Pattern(i, seed);
    const bool ok = size == 0 || std::fwrite(bytes.data(), 1, size, f) == size;
    std::fclose(f);
    return ok;
}

bool SameContents(const fs::path& path, u32 size, u32 seed) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    Bytes bytes(static_cast<size_t>(size) + 1);
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    if (got != size) return false;
    for (u32 i = 0; i < size; ++i)
        if (bytes[i] != Pattern(i, seed)) return false;
    return true;
}

}  // namespace

bool LoadInput(const u8* data, size_t size) {
    FolderInput input;
    if (!input.Parse(data, size)) return false;
    const fs::path root = fs::temp_directory_path() / "zan-fuzz-storage-media" / "fz-tree";
    std::error_code error;
    fs::remove_all(root, error);
    fs::create_directories(root, error);
    Check(!error, "the tree folder can be made");
    struct Written {
        u32 size;
        u32 seed;
    };
    std::map<fs::path, Written> files;
    std::vector<fs::path> stack{root};
    u32 seed = 0;
    for (const FolderInput::Entry& e : input.entries) {
        if (e.kind == 2) {
            if (stack.size() > 1) stack.pop_back();
            continue;
        }
        const fs::path path = stack.back() / e.name;
        if (e.kind == 1) {
            if (stack.size() < 8 && (fs::is_directory(path, error) || fs::create_directory(path, error)))
                stack.push_back(path);
            continue;
        }
        if (fs::is_directory(path, error)) continue;
        ++seed;
        if (WriteHostFile(path, e.size, seed)) files[path] = {e.size, seed};
    }

    Media media;
    media.disk0 = root.string();
    std::unique_ptr<CStorageMachine> machine = StartStorage(media);
    // A folder disk's state holds its cluster pool: one round trip inside
    // the script keeps the runs quick.
    input.script.Run(*machine, 1);
    Ticks(*machine, 64);
    CheckRoundTrip(*machine);
    machine->Stop();
    machine.reset();

    size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root, error))
        if (entry.is_regular_file()) ++count;
    Check(count == files.size(), "guest writes add no host file");
    for (const auto& [path, w] : files) Check(SameContents(path, w.size, w.seed), "host files keep their bytes");
    return true;
}

}  // namespace fuzz
