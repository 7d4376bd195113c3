// Settings-key registry: named keys bound to program variables, saved and
// loaded as one section of a binary settings stream, with nested registries
// written as subsections.
//
// Section layout (little-endian): [header text] u16 version 0, u16 extra
// length N, N skipped bytes, records, 0xFF, [trailer text]. A record is
// 0x01 + key string record + value in the variant stream form, or
// 0x80 + name string record + a nested section without header and trailer.
#pragma once

#include <functional>
#include <map>
#include <memory>

#include "foundation/stream.h"
#include "foundation/strings.h"
#include "foundation/types.h"
#include "foundation/variant.h"

namespace common {

class CSettingsRegistry {
public:
    // Loads the subsection called name from stream; false means "not mine"
    // and the reader then rewinds and skips the section.
    using SectionLoader = bool (*)(void* context, CStream* stream, const CNarrowString* name,
                                   bool* changed);
    // Called with each subsection's name after that subsection, and with a
    // null name once the section's last record has been read, on a failed
    // load as well, so that every key assigned is validated; false fails the
    // load.
    using SectionDoneHandler = bool (*)(void* context, const CNarrowString* name);

    static constexpr u8 kRecordKey = 0x01;
    static constexpr u8 kRecordSection = 0x80;
    static constexpr u8 kRecordEnd = 0xFF;
    // Deepest nesting of sections a load follows; deeper data is refused.
    static constexpr int kMaxDepth = 64;

    CSettingsRegistry() = default;
    virtual ~CSettingsRegistry();
    CSettingsRegistry(const CSettingsRegistry&) = delete;
    CSettingsRegistry& operator=(const CSettingsRegistry&) = delete;

    // Bind a key to a variable (type 0x80, 0x34, 0x40, 0x11). Null for a null
    // variable or a key already bound; the first binding stays in force.
    CVariantRef* BindString(const CNarrowString& key, CStringBase* var);
    CVariantRef* BindInt32(const CNarrowString& key, i32* var);
    CVariantRef* BindBool(const CNarrowString& key, bool* var);
    CVariantRef* BindUInt8(const CNarrowString& key, u8* var);
    // An unbound entry for the caller to bind; null when the key exists.
    CVariantRef* AddEntry(const CNarrowString& key);
    // Takes ownership of section on success only. Refused for null, a name
    // already present, a section that already has an owner, and this
    // registry or one of its owners (which would make a cycle).
    bool AddSubsection(const CNarrowString& name, CSettingsRegistry* section);

    CVariantRef* GetEntry(const CNarrowString& key) const;
    CSettingsRegistry* GetSubsection(const CNarrowString& name) const;
    int GetEntryCount() const { return static_cast<int>(entries_.size()); }
    int GetSubsectionCount() const { return static_cast<int>(subsections_.size()); }
    // Every key, then every subsection, in name order.
    void ForEachEntry(const std::function<void(const CNarrowString& key, CVariantRef* entry)>& visit) const;
    void ForEachSubsection(
        const std::function<void(const CNarrowString& name, CSettingsRegistry* section)>& visit) const;

    // A section loader for owners that registered their subsections here:
    // set it with the registry as context, and each subsection whose name is
    // registered loads into that registry (with its own handlers).
    static bool LoadRegisteredSubsection(void* context, CStream* stream, const CNarrowString* name,
                                         bool* changed);

    void SetSectionLoader(SectionLoader loader) { sectionLoader_ = loader; }
    void SetSectionDoneHandler(SectionDoneHandler handler) { sectionDone_ = handler; }
    void SetContext(void* context) { context_ = context; }

    // Empty or null header and trailer texts mean none.
    bool Save(CStream* stream, const char* header = nullptr, const char* trailer = nullptr) const;
    // Assigns each known key as it is read; there is no rollback, so a
    // failed load leaves the keys read before the failure assigned (and
    // validated by the section-done handler).
    bool Load(CStream* stream, const char* header = nullptr, const char* trailer = nullptr);
    // The same, and sets *changed (never clears it) when a stored value
    // differs from the bound variable; passed on to the section loader.
    bool Load(CStream* stream, bool* changed, const char* header, const char* trailer);
    // Reads and discards one nested section body.
    bool SkipSection(CStream* stream);

private:
    struct Less {
        bool operator()(const CNarrowString& a, const CNarrowString& b) const {
            return CNarrowString::IsLess(a, b);
        }
    };

    CVariantRef* BindVariable(const CNarrowString& key, void* var, i32 type);
    bool LoadBody(CStream* stream, bool* changed, const char* header, const char* trailer);
    // The records up to the end marker and the trailer; false at the first
    // one that does not read or is refused.
    bool ReadRecords(CStream* stream, bool* changed, const char* trailer);

    std::map<CNarrowString, std::unique_ptr<CVariantRef>, Less> entries_;
    std::map<CNarrowString, std::unique_ptr<CSettingsRegistry>, Less> subsections_;
    SectionLoader sectionLoader_ = nullptr;
    void* context_ = nullptr;
    SectionDoneHandler sectionDone_ = nullptr;
    CSettingsRegistry* owner_ = nullptr;  // the registry holding this one as a subsection
};

}  // namespace common
