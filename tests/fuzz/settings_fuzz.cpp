// The settings registry, through both forms of its load. Both forms agree; a
// section that loads saves a section that loads back the same; a validated
// key is in range however the load ended.
#include "foundation/memory_stream.h"
#include "tests/fuzz/harness.h"
#include "tests/fuzz/settings_tree.h"

namespace fuzz {

namespace {

constexpr const char* kHeader = "ZANINI";

bool Load(SettingsTree& tree, const Bytes& bytes, bool* changed) {
    Input input(bytes);
    common::CStream* stream = &input.stream;
    return changed ? tree.root.Load(stream, changed, kHeader, nullptr) : tree.root.Load(stream, kHeader, nullptr);
}

Bytes Save(SettingsTree& tree) {
    common::CMemoryStream stream;
    Check(stream.Create(0, -1) && tree.root.Save(&stream, kHeader, nullptr), "a loaded section saves");
    return Contents(stream);
}

}  // namespace

bool LoadInput(const u8* data, size_t size) {
    const Bytes bytes(data, data + size);
    SettingsTree plain;
    SettingsTree reporting;
    bool changed = false;
    const bool loaded = Load(plain, bytes, nullptr);
    Check(Load(reporting, bytes, &changed) == loaded, "both forms of the load agree");
    for (const SettingsTree* tree : {&plain, &reporting})
        Check(tree->level >= 0 && tree->level <= SettingsTree::kMaxLevel, "a validated key is in range");
    if (!loaded) return false;
    const Bytes saved = Save(plain);
    Check(Save(reporting) == saved, "both forms load the same values");
    SettingsTree again;
    Check(Load(again, saved, nullptr) && Save(again) == saved, "a saved section loads back the same");
    return true;
}

}  // namespace fuzz
