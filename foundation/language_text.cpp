#include "foundation/language_text.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace common {

namespace {

// The shell switches languages on the UI thread while the emulation thread
// looks texts up, so the registry is read and changed under a lock.
struct Registry {
    std::mutex lock;
    int count = 0;
    int current = 0;
    bool cleaning = false;
    CLanguageTable* slots[CLanguageTable::kLanguageCount] = {};
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

const char* const kNames[CLanguageTable::kLanguageCount] = {"English", "Russian", "Belorussian"};

bool ValidIndex(int index) { return index >= 0 && index < CLanguageTable::kLanguageCount; }

// Deletes the tables taken out of the slots, outside the lock: their
// destructors take it.
void DeleteTables(CLanguageTable* (&tables)[CLanguageTable::kLanguageCount]) {
    for (CLanguageTable*& table : tables) {
        delete table;
        table = nullptr;
    }
}

}  // namespace

CLanguageTable::CLanguageTable() {
    const int language = GetSystemDefaultLanguage();
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.count == 0) {
        initialiser_ = true;
        for (CLanguageTable*& slot : r.slots) slot = nullptr;
        r.current = language;
    }
    ++r.count;
}

CLanguageTable::~CLanguageTable() {
    Registry& r = TheRegistry();
    CLanguageTable* doomed[kLanguageCount] = {};
    {
        std::lock_guard<std::mutex> guard(r.lock);
        --r.count;
        if (r.count != 0 || r.cleaning) return;
        r.cleaning = true;
        for (int i = 0; i < kLanguageCount; ++i) {
            doomed[i] = r.slots[i];
            r.slots[i] = nullptr;
        }
    }
    DeleteTables(doomed);
    std::lock_guard<std::mutex> guard(r.lock);
    r.cleaning = false;
}

bool CLanguageTable::GetText(int, CStringBase&) const { return false; }

void CLanguageTable::RegisterLanguage(int index, CLanguageTable* table) {
    if (!ValidIndex(index) || !table) return;
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    if (!r.slots[index]) r.slots[index] = table;
}

void CLanguageTable::SetCurrentLanguage(int index) {
    if (!ValidIndex(index)) return;
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.slots[index]) r.current = index;
}

int CLanguageTable::GetCurrentLanguage() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.current;
}

const char* CLanguageTable::GetLanguageName(int index) {
    if (!ValidIndex(index)) return nullptr;
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.slots[index] ? kNames[index] : nullptr;
}

int CLanguageTable::GetSystemDefaultLanguage() {
    const char* value = nullptr;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        value = std::getenv(name);
        if (value && *value) break;
        value = nullptr;
    }
    if (!value) return 0;
    // The language is the part before the territory, code set or modifier.
    const std::size_t length = std::strcspn(value, "_.@");
    if (length == 2 && std::strncmp(value, "ru", 2) == 0) return 1;
    if (length == 2 && std::strncmp(value, "be", 2) == 0) return 2;
    return 0;
}

void CLanguageTable::RemoveLanguages() {
    Registry& r = TheRegistry();
    CLanguageTable* doomed[kLanguageCount] = {};
    {
        std::lock_guard<std::mutex> guard(r.lock);
        for (int i = 0; i < kLanguageCount; ++i) {
            doomed[i] = r.slots[i];
            r.slots[i] = nullptr;
        }
    }
    DeleteTables(doomed);
}

bool CLanguageTextArray::GetText(int id, CStringBase& out) const {
    for (std::size_t i = 0; i < count_; ++i) {
        if (texts_[i].id != id) continue;
        out.AssignW(texts_[i].text ? texts_[i].text : u"");
        return true;
    }
    return false;
}

CWideString GetLanguageText(int id, const char* fallback) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    const CLanguageTable* table = ValidIndex(r.current) ? r.slots[r.current] : nullptr;
    if (!table) table = r.slots[0];
    if (table) {
        CWideString text;
        if (table->GetText(id, text)) return text;
    }
    if (fallback) return CWideString(fallback);
    if (r.slots[0]) {
        CWideString text;
        if (r.slots[0]->GetText(id, text)) return text;
    }
    return CWideString();
}

}  // namespace common
