#include "app/texts/ui_text_tables.h"

#include <algorithm>

#include "app/texts/ui_text_data.h"

namespace emu {

namespace {

// The tables are sorted by id.
template <typename Entry>
const Entry* Find(const Entry* table, std::size_t count, int id) {
    const Entry* end = table + count;
    const Entry* it = std::lower_bound(table, end, id, [](const Entry& e, int key) { return e.id < key; });
    return it != end && it->id == id ? it : nullptr;
}

bool GetWide(const common::SLanguageText* table, std::size_t count, int id, common::CStringBase& out) {
    const common::SLanguageText* entry = Find(table, count, id);
    if (!entry) return false;
    out.AssignW(entry->text);
    return true;
}

}  // namespace

bool CUiTextTableEnglish::GetText(int id, common::CStringBase& out) const {
    const SEnglishText* entry = Find(kEnglishTexts, kEnglishTextCount, id);
    if (!entry) return false;
    out.Assign(entry->text);
    return true;
}

bool CUiTextTableRussian::GetText(int id, common::CStringBase& out) const {
    return GetWide(kRussianTexts, kRussianTextCount, id, out);
}

bool CUiTextTableBelarusian::GetText(int id, common::CStringBase& out) const {
    return GetWide(kBelarusianTexts, kBelarusianTextCount, id, out);
}

void RegisterUiTextTables() {
    // A table that finds its slot filled is not kept.
    const auto put = [](int index, CUiTextTable* table) {
        if (common::CLanguageTable::GetLanguageName(index)) {
            delete table;
            return;
        }
        common::CLanguageTable::RegisterLanguage(index, table);
    };
    put(0, new CUiTextTableEnglish);
    put(1, new CUiTextTableRussian);
    put(2, new CUiTextTableBelarusian);
}

}  // namespace emu
