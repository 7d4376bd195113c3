// The emulation object: every part of a machine (the machine, its devices
// and the hubs they share) has a name, a parent, a console and an enabled
// flag; the group owns an ordered list of children and forwards start, stop,
// settings, menus and state down the tree.
#pragma once

#include <set>
#include <vector>

#include "foundation/strings.h"
#include "foundation/types.h"

namespace common {
class CConsole;
class CMenuItem;
class CSettingsRegistry;
class CStateArchive;
}  // namespace common

namespace emu {

struct NameLess {
    bool operator()(const common::CNarrowString& a, const common::CNarrowString& b) const {
        return common::CNarrowString::IsLess(a, b);
    }
};
using NameSet = std::set<common::CNarrowString, NameLess>;

class CEmuObject {
public:
    CEmuObject() = default;
    CEmuObject(const CEmuObject&) = delete;
    CEmuObject& operator=(const CEmuObject&) = delete;

    virtual CEmuObject* FindUnnamed();
    virtual CEmuObject* FindDuplicateName(NameSet* names, bool reportUnnamed);
    virtual bool RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled);
    virtual bool ValidateSettings(bool onlyEnabled);
    // An object deleted while still attached leaves its parent first.
    virtual ~CEmuObject();
    virtual bool Start(int* value);
    virtual void Stop();
    virtual void BuildMenu(common::CMenuItem* menu, int kind);
    virtual bool IsProcessor() { return false; }
    virtual bool IsDevice() { return false; }
    virtual bool SaveTree(common::CStateArchive* archive);
    virtual bool LoadTree(common::CStateArchive* archive, void* context);
    virtual bool SaveState(common::CStateArchive* archive);
    virtual bool LoadState(common::CStateArchive* archive, void* context);
    virtual const char* GetDisplayName(uintptr_t a = 0, uintptr_t b = 0, uintptr_t c = 0);
    virtual void SetConsole(common::CConsole* console);

    bool IsEnabled(bool withAncestors = false) const;
    void SetEnabled(bool enabled) { enabled_ = enabled ? 1 : 0; }
    // The object's name, then ".name" of every ancestor that has a parent.
    void GetQualifiedName(common::CStringBase& out) const;
    CEmuObject* CheckNames(bool reportUnnamed, bool checkDuplicates);

    [[gnu::format(printf, 2, 3)]] void Print(const char* format, ...);
    [[gnu::format(printf, 2, 3)]] void PrintTitle(const char* format, ...);
    [[gnu::format(printf, 2, 3)]] void PrintError(const char* format, ...);

    const common::CNarrowString& GetName() const { return name_; }
    void SetName(const char* name) { name_.Assign(name); }
    const common::CNarrowString& GetCaption() const { return caption_; }
    void SetCaption(const char* caption) { caption_.Assign(caption); }
    CEmuObject* GetParent() const { return parent_; }
    common::CConsole* GetConsole() const { return console_; }

    // A state section "name" that opens with the field "VER" = 0. The
    // readers print "[ERROR] <owner> state: <problem>" on this object's
    // console when the section does not match.
    static bool WriteSectionHead(common::CStateArchive* archive, const char* section);
    static bool WriteSectionEnd(common::CStateArchive* archive, const char* section);
    bool ReadSectionHead(common::CStateArchive* archive, const char* section, const char* owner);
    bool ReadSectionEnd(common::CStateArchive* archive, const char* section, const char* owner);
    // A section holding nothing but its version.
    static bool WriteVersionSection(common::CStateArchive* archive, const char* section) {
        return WriteSectionHead(archive, section) && WriteSectionEnd(archive, section);
    }
    bool ReadVersionSection(common::CStateArchive* archive, const char* section, const char* owner) {
        return ReadSectionHead(archive, section, owner) && ReadSectionEnd(archive, section, owner);
    }

protected:
    // Writes and reads the common head of an object section.
    bool SaveHead(common::CStateArchive* archive);
    bool LoadHead(common::CStateArchive* archive);

    common::CNarrowString name_;
    common::CNarrowString caption_;
    CEmuObject* parent_ = nullptr;
    common::CConsole* console_ = nullptr;
    u8 enabled_ = 1;

    friend class CEmuObjectGroup;
};

class CEmuObjectGroup : public CEmuObject {
public:
    CEmuObjectGroup() = default;
    ~CEmuObjectGroup() override;

    CEmuObject* FindUnnamed() override;
    CEmuObject* FindDuplicateName(NameSet* names, bool reportUnnamed) override;
    bool RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) override;
    bool ValidateSettings(bool onlyEnabled) override;
    bool Start(int* value) override;
    void Stop() override;
    void BuildMenu(common::CMenuItem* menu, int kind) override;
    bool SaveTree(common::CStateArchive* archive) override;
    bool LoadTree(common::CStateArchive* archive, void* context) override;
    void SetConsole(common::CConsole* console) override;
    virtual bool AfterLoad(void* context);
    // Takes ownership of child. Refused for null, for a child that already
    // has a parent, and for this group or one of its ancestors.
    virtual bool AddChild(CEmuObject* child, const char* name = nullptr, const char* caption = nullptr);
    virtual void DeleteChildren();

    CEmuObject* FindChild(const char* name) const;
    int GetChildCount() const { return static_cast<int>(children_.size()); }
    CEmuObject* GetChild(int index) const {
        return index >= 0 && index < GetChildCount() ? children_[index] : nullptr;
    }

protected:
    std::vector<CEmuObject*> children_;

    friend class CEmuObject;
};

}  // namespace emu
