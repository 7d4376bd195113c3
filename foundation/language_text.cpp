#include "foundation/language_text.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace common {

namespace {

using Table = std::vector<std::pair<int, std::u16string>>;

// The shell may switch languages on the UI thread while the emulation thread
// looks texts up, so the tables are read and replaced under a lock.
std::mutex g_lock;
std::optional<Table> g_current;
Table g_english;

Table BuildTable(const SLanguageText* table, std::size_t count) {
    Table out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        out.emplace_back(table[i].id, table[i].text ? std::u16string(table[i].text) : std::u16string());
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    out.erase(std::unique(out.begin(), out.end(),
                          [](const auto& a, const auto& b) { return a.first == b.first; }),
              out.end());
    return out;
}

const std::u16string* Find(const Table& table, int id) {
    auto it = std::lower_bound(table.begin(), table.end(), id,
                               [](const auto& entry, int key) { return entry.first < key; });
    return it != table.end() && it->first == id ? &it->second : nullptr;
}

}  // namespace

void SetCurrentLanguageTable(const SLanguageText* table, std::size_t count) {
    std::optional<Table> built;
    if (table) built = BuildTable(table, count);
    std::lock_guard<std::mutex> guard(g_lock);
    g_current = std::move(built);
}

void SetEnglishLanguageTable(const SLanguageText* table, std::size_t count) {
    Table built = table ? BuildTable(table, count) : Table();
    std::lock_guard<std::mutex> guard(g_lock);
    g_english = std::move(built);
}

CWideString GetLanguageText(int id, const char* fallback) {
    std::lock_guard<std::mutex> guard(g_lock);
    const Table& current = g_current ? *g_current : g_english;
    if (const std::u16string* text = Find(current, id)) return CWideString(text->c_str());
    if (fallback) return CWideString(fallback);
    if (const std::u16string* text = Find(g_english, id)) return CWideString(text->c_str());
    return CWideString();
}

}  // namespace common
