#include "foundation/settings.h"

#include <cstring>
#include <string>

#include "foundation/state_archive.h"

namespace common {

namespace {

// Nesting of section bodies being loaded on this thread, across nested
// registries, section loaders and skips alike.
thread_local int t_loadDepth = 0;

class DepthGuard {
public:
    DepthGuard() : ok_(++t_loadDepth <= CSettingsRegistry::kMaxDepth) {}
    ~DepthGuard() { --t_loadDepth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_;
};

bool HasText(const char* text) { return text && *text; }

i64 Remaining(const CStream* stream) { return stream->GetSize() - stream->GetPosition(); }

bool WriteText(CStream* stream, const char* text) {
    const i64 length = static_cast<i64>(std::strlen(text));
    return stream->Write(text, length) == length;
}

// Reads exactly the text's length and compares it with the text.
bool ExpectText(CStream* stream, const char* text) {
    const i64 length = static_cast<i64>(std::strlen(text));
    if (length > Remaining(stream)) return false;
    std::string bytes(static_cast<std::size_t>(length), '\0');
    return stream->Read(bytes.data(), length) == length && std::memcmp(bytes.data(), text, length) == 0;
}

bool WriteU8(CStream* stream, u8 value) { return stream->Write(&value, 1) == 1; }

bool WriteU16(CStream* stream, u16 value) {
    const u8 bytes[2] = {static_cast<u8>(value), static_cast<u8>(value >> 8)};
    return stream->Write(bytes, 2) == 2;
}

bool ReadU16(CStream* stream, u16* value) {
    u8 bytes[2];
    if (stream->Read(bytes, 2) != 2) return false;
    *value = static_cast<u16>(bytes[0] | (bytes[1] << 8));
    return true;
}

}  // namespace

CSettingsRegistry::~CSettingsRegistry() {
    for (auto& [name, section] : subsections_) section->owner_ = nullptr;
    // A subsection deleted by hand leaves its owner first, so that the owner
    // does not delete it a second time.
    if (owner_) {
        auto& siblings = owner_->subsections_;
        for (auto it = siblings.begin(); it != siblings.end(); ++it) {
            if (it->second.get() == this) {
                it->second.release();
                siblings.erase(it);
                break;
            }
        }
    }
}

CVariantRef* CSettingsRegistry::AddEntry(const CNarrowString& key) {
    auto [it, inserted] = entries_.try_emplace(key, nullptr);
    if (!inserted) return nullptr;
    it->second = std::make_unique<CVariantRef>();
    return it->second.get();
}

CVariantRef* CSettingsRegistry::BindVariable(const CNarrowString& key, void* var, i32 type) {
    if (!var) return nullptr;
    CVariantRef* entry = AddEntry(key);
    if (entry) entry->Bind(var, type);
    return entry;
}

CVariantRef* CSettingsRegistry::BindString(const CNarrowString& key, CStringBase* var) {
    return BindVariable(key, var, kVariantString);
}

CVariantRef* CSettingsRegistry::BindInt32(const CNarrowString& key, i32* var) {
    return BindVariable(key, var, kVariantS32);
}

CVariantRef* CSettingsRegistry::BindBool(const CNarrowString& key, bool* var) {
    return BindVariable(key, var, kVariantFlag);
}

CVariantRef* CSettingsRegistry::BindUInt8(const CNarrowString& key, u8* var) {
    return BindVariable(key, var, kVariantU8);
}

bool CSettingsRegistry::AddSubsection(const CNarrowString& name, CSettingsRegistry* section) {
    if (!section || section->owner_) return false;
    for (const CSettingsRegistry* p = this; p; p = p->owner_)
        if (p == section) return false;
    if (subsections_.count(name)) return false;
    section->owner_ = this;
    subsections_.emplace(name, std::unique_ptr<CSettingsRegistry>(section));
    return true;
}

CVariantRef* CSettingsRegistry::GetEntry(const CNarrowString& key) const {
    auto it = entries_.find(key);
    return it != entries_.end() ? it->second.get() : nullptr;
}

CSettingsRegistry* CSettingsRegistry::GetSubsection(const CNarrowString& name) const {
    auto it = subsections_.find(name);
    return it != subsections_.end() ? it->second.get() : nullptr;
}

bool CSettingsRegistry::LoadRegisteredSubsection(void* context, CStream* stream,
                                                 const CNarrowString* name, bool* changed) {
    auto* self = static_cast<CSettingsRegistry*>(context);
    CSettingsRegistry* section = self && name ? self->GetSubsection(*name) : nullptr;
    return section && section->Load(stream, changed, nullptr, nullptr);
}

bool CSettingsRegistry::Save(CStream* stream, const char* header, const char* trailer) const {
    if (!stream) return false;
    if (HasText(header) && !WriteText(stream, header)) return false;
    if (!WriteU16(stream, 0) || !WriteU16(stream, 0)) return false;  // version, extra length
    for (const auto& [key, value] : entries_) {
        if (!WriteU8(stream, kRecordKey) || !StreamWriteString(*stream, key) ||
            !value->WriteToStream(stream))
            return false;
    }
    for (const auto& [name, section] : subsections_) {
        if (!WriteU8(stream, kRecordSection) || !StreamWriteString(*stream, name) ||
            !section->Save(stream, nullptr, nullptr))
            return false;
    }
    if (!WriteU8(stream, kRecordEnd)) return false;
    return !HasText(trailer) || WriteText(stream, trailer);
}

bool CSettingsRegistry::Load(CStream* stream, const char* header, const char* trailer) {
    return LoadBody(stream, nullptr, header, trailer);
}

bool CSettingsRegistry::Load(CStream* stream, bool* changed, const char* header, const char* trailer) {
    return LoadBody(stream, changed, header, trailer);
}

bool CSettingsRegistry::SkipSection(CStream* stream) {
    CSettingsRegistry scratch;
    return scratch.LoadBody(stream, nullptr, nullptr, nullptr);
}

bool CSettingsRegistry::LoadBody(CStream* stream, bool* changed, const char* header,
                                 const char* trailer) {
    DepthGuard depth;
    if (!depth.ok() || !stream) return false;
    if (HasText(header) && !ExpectText(stream, header)) return false;
    u16 version, extra;
    if (!ReadU16(stream, &version) || version != 0) return false;
    if (!ReadU16(stream, &extra)) return false;
    if (extra != 0) {
        if (extra > Remaining(stream)) return false;
        if (!stream->Seek(stream->GetPosition() + extra)) return false;
    }
    const bool read = ReadRecords(stream, changed, trailer);
    // Keys may follow subsections, and a failed record ends the section
    // early: only now have all the keys that will be assigned been read.
    const bool valid = !sectionDone_ || sectionDone_(context_, nullptr);
    return read && valid;
}

bool CSettingsRegistry::ReadRecords(CStream* stream, bool* changed, const char* trailer) {
    bool scratchChanged = false;
    bool* loaderChanged = changed ? changed : &scratchChanged;
    for (;;) {
        u8 record;
        if (stream->Read(&record, 1) != 1) return false;
        switch (record) {
        case kRecordKey: {
            CNarrowString key;
            CVariant value;
            if (!StreamReadString(*stream, key) || !value.ReadFromStream(stream)) return false;
            auto it = entries_.find(key);
            if (it == entries_.end()) break;  // unknown keys are consumed and ignored
            CVariantRef& bound = *it->second;
            if (changed && !bound.Equals(value)) *changed = true;
            bound.Assign(value);  // a value that does not fit leaves the variable
            break;
        }
        case kRecordSection: {
            CNarrowString name;
            if (!StreamReadString(*stream, name)) return false;
            const i64 start = stream->GetPosition();
            if (sectionLoader_ && !sectionLoader_(context_, stream, &name, loaderChanged)) {
                if (!stream->Seek(start)) return false;
            }
            if (stream->GetPosition() == start && !SkipSection(stream)) return false;
            if (sectionDone_ && !sectionDone_(context_, &name)) return false;
            break;
        }
        case kRecordEnd:
            return !HasText(trailer) || ExpectText(stream, trailer);
        default:
            return false;
        }
    }
}

void CSettingsRegistry::ForEachEntry(
    const std::function<void(const CNarrowString& key, CVariantRef* entry)>& visit) const {
    for (const auto& [key, entry] : entries_) visit(key, entry.get());
}

void CSettingsRegistry::ForEachSubsection(
    const std::function<void(const CNarrowString& name, CSettingsRegistry* section)>& visit) const {
    for (const auto& [name, section] : subsections_) visit(name, section.get());
}

}  // namespace common
