/*
 * Walks a tree of named objects to check names, start, stop and keep state. In a saved state an
 * object is a begin marker with its name, a version, its enabled flag and its own data; a group
 * then adds the sections of its enabled children in list order, and an end marker closes it.
 * Loading reads the same sequence against the live tree, so names, child order and enabled flags
 * must match those at saving. AddChild makes the parent link and hands down the console; the
 * destructors undo the link from whichever side goes first.
 */
#include "framework/emu_object.h"

#include <algorithm>
#include <cstdarg>

#include "foundation/state_archive.h"
#include "framework/console.h"

namespace emu {

using common::CNarrowString;
using common::CStateArchive;

namespace {

// Fields of an object's own head. The inner sections written by WriteSectionHead use the plain
// field "VER" and carry no enabled flag.
const CNarrowString kVersionField("_VER");
const CNarrowString kEnabledField("_ENBL");

}  // namespace

// ---- CEmuObject ------------------------------------------------------------

CEmuObject::~CEmuObject() {
    // AddChild sets parent_ to a group, which is what makes the cast valid. DeleteChildren clears
    // parent_ before deleting, so this erase is skipped there.
    if (auto* group = static_cast<CEmuObjectGroup*>(parent_)) std::erase(group->children_, this);
}

CEmuObject* CEmuObject::FindUnnamed() { return name_.IsEmpty() ? this : nullptr; }

// The set is shared by the whole walk: insertion fails when an earlier object has the same name,
// and the later one is returned. With reportUnnamed false an empty name is inserted like any
// other, so two unnamed objects count as duplicates.
CEmuObject* CEmuObject::FindDuplicateName(NameSet* names, bool reportUnnamed) {
    if (reportUnnamed && name_.IsEmpty()) return this;
    if (!names) return nullptr;
    return names->insert(name_).second ? nullptr : this;
}

bool CEmuObject::RegisterSettings(common::CSettingsRegistry* registry, bool) { return registry != nullptr; }

bool CEmuObject::ValidateSettings(bool) { return true; }

bool CEmuObject::Start(int*) { return true; }

void CEmuObject::Stop() {}

void CEmuObject::BuildMenu(common::CMenuItem*, int) {}

bool CEmuObject::SaveHead(CStateArchive* archive) {
    bool enabled = enabled_ != 0;
    u8 version = 0;
    return archive->WriteMarker(name_, common::kMarkerBegin) && archive->WriteU8(version, kVersionField) &&
           archive->WriteBool(enabled, kEnabledField);
}

bool CEmuObject::LoadHead(CStateArchive* archive) {
    // Starts at a value the check below refuses, so only a version really read as 0 passes.
    u8 version = 0xFF;
    bool enabled = false;
    if (!archive->ReadMarker(name_, common::kMarkerBegin)) return false;
    if (!archive->ReadU8(version, kVersionField) || version != 0) return false;
    if (!archive->ReadBool(enabled, kEnabledField)) return false;
    // A machine saves the sections of its enabled objects only, each with
    // the flag set, and reads them where its own objects are enabled: a
    // section that says otherwise would run a machine whose next state
    // lacks that section and does not load.
    if (enabled != (enabled_ != 0)) {
        PrintError("[ERROR] State of \"%s\": field \"_ENBL\" is %d, the object is %s in this machine",
                   name_.GetNarrowText(), enabled ? 1 : 0, enabled_ ? "enabled" : "disabled");
        return false;
    }
    return true;
}

bool CEmuObject::WriteSectionHead(CStateArchive* archive, const char* section) {
    const u8 version = 0;
    return archive && archive->WriteMarker(CNarrowString(section), common::kMarkerBegin) &&
           archive->WriteU8(version, CNarrowString("VER"));
}

bool CEmuObject::WriteSectionEnd(CStateArchive* archive, const char* section) {
    return archive && archive->WriteMarker(CNarrowString(section), common::kMarkerEnd);
}

bool CEmuObject::ReadSectionHead(CStateArchive* archive, const char* section, const char* owner) {
    if (!archive) {
        PrintError("[ERROR] %s state: no archive to read \"%s\" from", owner, section);
        return false;
    }
    if (!archive->ReadMarker(CNarrowString(section), common::kMarkerBegin)) {
        PrintError("[ERROR] %s state: section \"%s\" not found", owner, section);
        return false;
    }
    u8 version = 0;
    if (!archive->ReadU8(version, CNarrowString("VER"))) {
        PrintError("[ERROR] %s state: field \"VER\" of \"%s\" missing", owner, section);
        return false;
    }
    if (version != 0) {
        PrintError("[ERROR] %s state: \"%s\" version %d not supported", owner, section, static_cast<int>(version));
        return false;
    }
    return true;
}

// A null archive gets the same message as a missing end marker.
bool CEmuObject::ReadSectionEnd(CStateArchive* archive, const char* section, const char* owner) {
    if (archive && archive->ReadMarker(CNarrowString(section), common::kMarkerEnd)) return true;
    PrintError("[ERROR] %s state: end of section \"%s\" not found", owner, section);
    return false;
}

// The steps stop at the first failure, which leaves a begun section without its end marker; the
// archive is then of no use for loading.
bool CEmuObject::SaveTree(CStateArchive* archive) {
    if (!archive) return false;
    return SaveHead(archive) && SaveState(archive) && archive->WriteMarker(name_, common::kMarkerEnd);
}

// LoadState runs before the end marker is checked, so false can come after the object has already
// taken over new state.
bool CEmuObject::LoadTree(CStateArchive* archive, void* context) {
    if (!archive) return false;
    return LoadHead(archive) && LoadState(archive, context) && archive->ReadMarker(name_, common::kMarkerEnd);
}

bool CEmuObject::SaveState(CStateArchive*) { return true; }

bool CEmuObject::LoadState(CStateArchive*, void*) { return true; }

const char* CEmuObject::GetDisplayName(uintptr_t, uintptr_t, uintptr_t) { return name_.GetNarrowText(); }

void CEmuObject::SetConsole(common::CConsole* console) { console_ = console; }

// An enabled object under a disabled group answers true by itself and false with withAncestors.
bool CEmuObject::IsEnabled(bool withAncestors) const {
    if (!enabled_) return false;
    if (!withAncestors) return true;
    for (const CEmuObject* p = parent_; p; p = p->parent_)
        if (!p->enabled_) return false;
    return true;
}

// The order is innermost first and the root is left out: "fdc" inside "isa" inside the root "pc"
// gives "fdc.isa". A root alone gives its own name.
void CEmuObject::GetQualifiedName(common::CStringBase& out) const {
    out.AssignString(name_);
    for (const CEmuObject* p = parent_; p && p->parent_; p = p->parent_) {
        out.Append(".");
        out.AppendString(p->name_);
    }
}

// Both checks share one walk when duplicates are wanted, so the answer is the first offender of
// either sort. Null means the names passed, or that neither check was asked for.
CEmuObject* CEmuObject::CheckNames(bool reportUnnamed, bool checkDuplicates) {
    if (checkDuplicates) {
        NameSet names;
        return FindDuplicateName(&names, reportUnnamed);
    }
    return reportUnnamed ? FindUnnamed() : nullptr;
}

// Prints even an empty text, while PrintTitle and PrintError drop it. Without a console the text
// is lost.
void CEmuObject::Print(const char* format, ...) {
    CNarrowString text;
    va_list args;
    va_start(args, format);
    text.AppendFormatV(format, args);
    va_end(args);
    if (console_) console_->Print(text, true);
}

void CEmuObject::PrintTitle(const char* format, ...) {
    CNarrowString text;
    va_list args;
    va_start(args, format);
    text.AppendFormatV(format, args);
    va_end(args);
    if (console_ && !text.IsEmpty()) console_->PrintColored(text, &common::kConsoleTitleColour, true);
}

void CEmuObject::PrintError(const char* format, ...) {
    CNarrowString text;
    va_list args;
    va_start(args, format);
    text.AppendFormatV(format, args);
    va_end(args);
    if (console_ && !text.IsEmpty()) console_->PrintColored(text, &common::kConsoleErrorColour, true);
}

// ---- CEmuObjectGroup -------------------------------------------------------

CEmuObjectGroup::~CEmuObjectGroup() { DeleteChildren(); }

CEmuObject* CEmuObjectGroup::FindUnnamed() {
    if (name_.IsEmpty()) return this;
    for (CEmuObject* child : children_)
        if (CEmuObject* found = child ? child->FindUnnamed() : nullptr) return found;
    return nullptr;
}

CEmuObject* CEmuObjectGroup::FindDuplicateName(NameSet* names, bool reportUnnamed) {
    // The qualified call tests this group's own name; a virtual call would land here again and
    // never end.
    if (CEmuObject* found = CEmuObject::FindDuplicateName(names, reportUnnamed)) return found;
    for (CEmuObject* child : children_)
        if (CEmuObject* found = child ? child->FindDuplicateName(names, reportUnnamed) : nullptr) return found;
    return nullptr;
}

bool CEmuObjectGroup::RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) {
    // In the loop the child's call stands before "&& ok", so the remaining children are still
    // registered after one has failed.
    bool ok = true;
    for (CEmuObject* child : children_)
        if (child && (!onlyEnabled || child->enabled_)) ok = child->RegisterSettings(registry, onlyEnabled) && ok;
    return ok;
}

bool CEmuObjectGroup::ValidateSettings(bool onlyEnabled) {
    // As in RegisterSettings, a failure does not keep later children from being validated.
    bool ok = true;
    for (CEmuObject* child : children_)
        if (child && (!onlyEnabled || child->enabled_)) ok = child->ValidateSettings(onlyEnabled) && ok;
    return ok;
}

bool CEmuObjectGroup::Start(int* value) {
    for (CEmuObject* child : children_) {
        if (!child || !child->enabled_) continue;
        // Each child works on a copy, and *value only grows: with 2 at the start, a child that
        // sets 5 raises it to 5, and a next one that sets 3 leaves it at 5. A failing child ends
        // the loop with the earlier ones still started.
        int copy = value ? *value : 0;
        if (!child->Start(&copy)) return false;
        if (value && copy > *value) *value = copy;
    }
    return true;
}

void CEmuObjectGroup::Stop() {
    // Reverse of the start order, so a child stops while those started before it are still
    // running.
    for (auto it = children_.rbegin(); it != children_.rend(); ++it)
        if (*it && (*it)->enabled_) (*it)->Stop();
}

void CEmuObjectGroup::BuildMenu(common::CMenuItem* menu, int kind) {
    for (CEmuObject* child : children_)
        if (child) child->BuildMenu(menu, kind);
}

bool CEmuObjectGroup::SaveTree(CStateArchive* archive) {
    if (!archive || !SaveHead(archive) || !SaveState(archive)) return false;
    for (CEmuObject* child : children_) {
        // A null entry fails the save and the load, though the other walks step over it.
        if (!child) return false;
        if (child->enabled_ && !child->SaveTree(archive)) return false;
    }
    return archive->WriteMarker(name_, common::kMarkerEnd);
}

bool CEmuObjectGroup::LoadTree(CStateArchive* archive, void* context) {
    if (!archive || !LoadHead(archive) || !LoadState(archive, context)) return false;
    // Children are matched by position, not looked up by name: each enabled child must find its
    // own section next in the archive.
    for (CEmuObject* child : children_) {
        if (!child) return false;
        if (child->enabled_ && !child->LoadTree(archive, context)) return false;
    }
    if (!archive->ReadMarker(name_, common::kMarkerEnd)) return false;
    // Runs once the whole section has been read, so the children are complete; a nested group's
    // AfterLoad comes before that of its parent.
    return AfterLoad(context);
}

void CEmuObjectGroup::SetConsole(common::CConsole* console) {
    console_ = console;
    for (CEmuObject* child : children_)
        if (child) child->SetConsole(console);
}

bool CEmuObjectGroup::AfterLoad(void*) { return true; }

bool CEmuObjectGroup::AddChild(CEmuObject* child, const char* name, const char* caption) {
    if (!child || child->parent_) return false;
    // A parentless child may still be this group or the root above it. Attaching it would close a
    // ring, and the walks along parent_ would not end.
    for (const CEmuObject* p = this; p; p = p->parent_)
        if (p == child) return false;
    if (name) child->name_.Assign(name);
    if (caption) child->caption_.Assign(caption);
    children_.push_back(child);
    // The child takes this group's console even when that is null; a child group passes it on to
    // its own children.
    child->SetConsole(console_);
    child->parent_ = this;
    return true;
}

void CEmuObjectGroup::DeleteChildren() {
    std::vector<CEmuObject*> doomed;
    // The list is emptied first, so whatever a child's destructor does to children_ cannot disturb
    // this loop.
    doomed.swap(children_);
    for (CEmuObject* child : doomed) {
        if (!child) continue;
        child->parent_ = nullptr;
        delete child;
    }
}

// Looks at direct children only and returns the first match; AddChild does not refuse a name
// already in use.
CEmuObject* CEmuObjectGroup::FindChild(const char* name) const {
    for (CEmuObject* child : children_)
        if (child && child->name_.Compare(name) == 0) return child;
    return nullptr;
}

}  // namespace emu
