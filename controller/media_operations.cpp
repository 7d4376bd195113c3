// Media changes by drive index: each one inside a hold of the run loop, so
// the drives never see a slot half changed, and the old medium kept when
// the new one does not open. A change marks the state changed, so that the
// window's drive icons and Drives menu show it at their next refresh.
#include <filesystem>
#include <string>

#include "controller/emulation_controller.h"
#include "foundation/file_stream.h"
#include "framework/console.h"
#include "foundation/paths.h"
#include "framework/drive_manager.h"

namespace emu {

namespace {

// Holds the run loop for the scope; ok() false after a time-out.
class CHoldScope {
public:
    explicit CHoldScope(CEmulationController* controller) : controller_(controller), ok_(controller->Hold(true)) {}
    ~CHoldScope() {
        if (ok_) controller_->Hold(false);
    }
    bool ok() const { return ok_; }

private:
    CEmulationController* controller_;
    bool ok_;
};

// Why the path is no medium of the kind for the slot, with "%s" for its
// name; null when it is one and opens.
const char* Refusal(const CDriveSlot& slot, const common::CWideString& path, CEmulationController::MediumKind kind) {
    using Kind = CEmulationController::MediumKind;
    if (path.IsEmpty()) return "No medium named";
    const bool folder = common::IsDirectory(path);
    if (folder) {
        if (kind == Kind::kFile) return "Medium \"%s\" is a directory, not an image file";
        if (!slot.CanMountFolder()) return "The drive cannot mount the directory \"%s\"";
        return nullptr;
    }
    // FileExists asks for a file that opens: one that is there but does
    // not open is told so.
    std::error_code error;
    const bool there = std::filesystem::exists(std::filesystem::path(path.ToUtf8()), error);
    if (!there && !common::FileExists(path)) return "Medium \"%s\" not found";
    if (kind == Kind::kFolder) return "Medium \"%s\" is not a directory";
    common::CFileStream probe;
    const bool ok = probe.OpenMode(path, false);
    const bool empty = ok && probe.GetSize() == 0;
    probe.Close();
    if (!ok) return "Medium \"%s\" cannot be opened";
    return empty ? "Medium \"%s\" is empty (0 bytes), no image" : nullptr;
}

// The reason with the path put in for its "%s".
common::CNarrowString Reason(const char* why, const common::CWideString& path) {
    common::CNarrowString name;
    name.AssignString(path);
    std::string text = why;
    const size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, name.c_str());
    return common::CNarrowString(text.c_str());
}

// The machine's slot at a drive index; also before the thread runs (the
// headless runner inserts its media then).
CDriveSlot* SlotAt(CComputer* machine, i32 index) {
    CDriveManager* drives = machine ? machine->GetDriveManager() : nullptr;
    if (!drives || index < 0 || static_cast<size_t>(index) >= drives->allSlots.size()) return nullptr;
    return drives->allSlots[static_cast<size_t>(index)];
}

}  // namespace

bool CEmulationController::CheckMedium(i32 driveIndex, const common::CWideString& path, MediumKind kind,
                                       common::CNarrowString* why) {
    common::CScopedLock state(m_stateLock);
    CDriveSlot* slot = SlotAt(m_machine, driveIndex);
    if (!slot) return false;
    const char* refusal = Refusal(*slot, path, kind);
    if (why) *why = refusal ? Reason(refusal, path) : common::CNarrowString();
    return true;
}

void CEmulationController::PrintErrorLine(const common::CStringBase& text, u32 colour) {
    u8* ignoreEqual = m_console.GetIgnoreEqualLinesFlag();
    const u8 keep = *ignoreEqual;
    *ignoreEqual = 0;
    m_console.PrintColored(text, &colour, true);
    *ignoreEqual = keep;
}

bool CEmulationController::InsertMedium(i32 driveIndex, const common::CWideString& path, MediumKind kind,
                                        bool report, common::CNarrowString* why) {
    common::CScopedLock state(m_stateLock);
    if (why) why->Clear();
    CHoldScope held(this);
    if (!held.ok()) return false;
    CDriveSlot* slot = SlotAt(m_machine, driveIndex);
    if (!slot) return false;
    // One line: the reason with the name put in.
    auto refuse = [&](const char* reason) {
        const common::CNarrowString text = Reason(reason, path);
        if (why) *why = text;
        // On the console itself: a machine not yet started has none.
        if (report) PrintErrorLine(common::CNarrowString((std::string("[ERROR] ") + text.c_str()).c_str()),
                                   common::kConsoleErrorColour);
        return false;
    };
    if (const char* reason = Refusal(*slot, path, kind)) return refuse(reason);
    const common::CPathString previous(slot->path);
    const bool hadMedium = slot->IsInserted();
    const bool wasLatched = slot->latched;
    const bool wasReadOnly = slot->stream.IsReadOnly();
    slot->Eject();
    if (slot->Insert(path)) {
        m_stateChanged = 1;
        return true;
    }
    // The probe opened it, the stream did not: the old medium goes back in.
    if (hadMedium && slot->Insert(previous, wasReadOnly)) slot->SetLatch(wasLatched);
    return refuse("Medium \"%s\" cannot be inserted");
}

bool CEmulationController::EjectMedium(i32 driveIndex) {
    common::CScopedLock state(m_stateLock);
    CHoldScope held(this);
    if (!held.ok()) return false;
    CDriveSlot* slot = SlotAt(m_machine, driveIndex);
    if (!slot) return false;
    slot->Eject();
    slot->SetLatch(false);
    m_stateChanged = 1;
    return true;
}

bool CEmulationController::SetMediumLatch(i32 driveIndex, bool latched) {
    common::CScopedLock state(m_stateLock);
    CHoldScope held(this);
    if (!held.ok()) return false;
    CDriveSlot* slot = SlotAt(m_machine, driveIndex);
    if (!slot) return false;
    slot->SetLatch(latched);
    m_stateChanged = 1;
    return true;
}

}  // namespace emu
