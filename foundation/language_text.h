// UI texts by id: the process-wide registry of the three language tables
// (0 English, 1 Russian, 2 Belarusian) and the lookup with its fallback.
#pragma once

#include <cstddef>

#include "foundation/strings.h"

namespace common {

// The base of every text table and a counted handle on the registry: the
// object constructed while no other exists initialises the registry (empty
// slots, the system default language current).
class CLanguageTable {
public:
    static constexpr int kLanguageCount = 3;

    CLanguageTable();
    CLanguageTable(const CLanguageTable&) = delete;
    CLanguageTable& operator=(const CLanguageTable&) = delete;
    virtual ~CLanguageTable();

    // Replaces out with the text of id and answers true; the base has none.
    virtual bool GetText(int id, CStringBase& out) const;

    // Stores the table in an empty slot 0-2 and owns it; otherwise ignored.
    static void RegisterLanguage(int index, CLanguageTable* table);
    // Makes a registered language current; otherwise ignored.
    static void SetCurrentLanguage(int index);
    static int GetCurrentLanguage();
    // "English", "Russian", "Belorussian" while registered, else null.
    static const char* GetLanguageName(int index);
    // From the first non-empty of LC_ALL, LC_MESSAGES, LANG: "ru" 1, "be" 2,
    // anything else 0.
    static int GetSystemDefaultLanguage();
    // Deletes the registered tables and empties the slots; the current
    // index stays. For tests that register tables of their own.
    static void RemoveLanguages();

private:
    bool initialiser_ = false;
};

// One entry of a table held as data: UTF-16, zero-terminated.
struct SLanguageText {
    int id;
    const char16_t* text;
};

// A table over a caller's array (which must outlive it), searched in order.
class CLanguageTextArray : public CLanguageTable {
public:
    CLanguageTextArray(const SLanguageText* texts, std::size_t count) : texts_(texts), count_(count) {}
    bool GetText(int id, CStringBase& out) const override;

private:
    const SLanguageText* texts_;
    std::size_t count_;
};

// The text of id in the current language (English while its slot is
// empty); when that table lacks it, the fallback converted when given, else
// the English text, else empty.
CWideString GetLanguageText(int id, const char* fallback = nullptr);

}  // namespace common
