// UI texts by id. The application shell registers the tables of the current
// language and of English; the menu tree looks captions up here.
#pragma once

#include <cstddef>

#include "foundation/strings.h"

namespace common {

struct SLanguageText {
    int id;
    const char16_t* text;  // zero-terminated UTF-16; null counts as empty
};

// Registers the current language's table (null: none, English serves). The
// entries are copied; order does not matter, the first of duplicate ids wins.
void SetCurrentLanguageTable(const SLanguageText* table, std::size_t count);
// Registers the English table, the last resort of every lookup.
void SetEnglishLanguageTable(const SLanguageText* table, std::size_t count);

// The text with that id from the current table; when it lacks the id, the
// fallback (converted) when given, else the English text, else empty.
CWideString GetLanguageText(int id, const char* fallback = nullptr);

}  // namespace common
