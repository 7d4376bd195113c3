// The Drives menu, the drive status area and the drives' pictures.
#include "app/pictures/builtin_pictures.h"
#include "app/shell/drives.h"
#include "app/shell/main_menu.h"
#include "app/shell/main_window.h"
#include "controller/emulation_controller.h"
#include "foundation/language_text.h"
#include "framework/device_menu.h"
#include "framework/drive_manager.h"
#include "gui/gtk/native_label.h"
#include "gui/gtk/native_state_icon.h"

namespace emu {

namespace {

using gui::CMenuEntry;
using gui::CMenuPopup;

gui::CStateIcon* IconOf(const CDriveSlot* slot) {
    return slot ? static_cast<gui::CStateIcon*>(slot->statusControl) : nullptr;
}

constexpr int kLatchCaption = 32;  // "Latch"

using PictureLoader = std::unique_ptr<common::CBitmap> (*)(unsigned index);

// The kinds in the order the menu and the area list them.
struct CDriveKindRow {
    DriveKind kind;
    const char* label;
    PictureLoader pictures;
    // Text id of the kind's first slot; slot i uses captionBase + i, so the third floppy has 53.
    // The bases lie five apart, so a sixth slot would take the next kind's text.
    int captionBase;
};
constexpr CDriveKindRow kKindRows[] = {
    {DriveKind::kCartridge, "ROM:", LoadRomStatusPicture, 46},
    {DriveKind::kFloppy, "FDD: ", LoadFloppyStatusPicture, 51},
    {DriveKind::kHardDisk, "HDD:", LoadDiskStatusPicture, 56},
    {DriveKind::kCd, "DVD:", LoadDiskStatusPicture, 61},
    {DriveKind::kRom, "ROM:", LoadRomStatusPicture, 66},
};

// Adds a control to the area; a refused one is deleted.
template <typename T>
T* Add(gui::CContainer* area, T* control) {
    if (area->AddChild(control)) return control;
    delete control;
    return nullptr;
}

gui::Windows::CNativeGroupBox* Spacer(int width, u32 edgeStyle = 0) {
    return new gui::Windows::CNativeGroupBox(0, 0, width, 0, gui::kDockLeft, edgeStyle, true);
}

}  // namespace

// Returns an index into the twelve status pictures. Without the latch it is 1 with a medium and 3
// without, and a latched empty drive gives 2. A lit lamp adds 4 to pictures 0-3, giving 4-7, but 2
// to pictures 8 and 9, giving 10 and 11.
int GetDriveStatusPicture(const CDriveSlot* slot, bool running) {
    if (!slot) return 3;
    const bool open = slot->stream.IsOpen();
    // The sign of statusValue is the lamp; UpdateDriveLamps moves the value below zero to light
    // it.
    const bool lit = slot->statusValue < 0;
    int picture;
    if (!slot->latched) {
        picture = open ? 1 : 3;
    } else if (!open) {
        picture = 2;
    } else if ((slot->accepted.load() && slot->complete) || !running) {
        // A latched medium that is accepted and complete, or any latched medium while the machine
        // does not run. Pictures 8 to 11 therefore appear only on a running machine.
        picture = 0;
    } else {
        picture = slot->attached.load() ? 8 : 9;
        return lit ? picture + 2 : picture;
    }
    return lit ? picture + 4 : picture;
}

common::CWideString DriveToolTip(CDriveManager* manager, const CDriveSlot* slot) {
    common::CWideString text;
    if (!slot) return text;
    // The slot's caption in the Drives menu: its kind's base text plus its
    // position among the kind's slots.
    for (const CDriveKindRow& row : kKindRows)
        for (int i = 0; manager && i < manager->VisibleCount(row.kind); ++i)
            if (manager->GetSlot(row.kind, i) == slot) text = common::GetLanguageText(row.captionBase + i);
    // The colon is added only after a caption. Without a manager, or for a slot it does not list,
    // the text starts with the path.
    if (slot->IsInserted()) {
        if (!text.IsEmpty()) text.Append(": ");
        text.AppendWide(common::CWideString(slot->path));
    }
    // The Latch item's word, with the item's mark.
    text.Append(slot->latched ? "\n[x] " : "\n[ ] ");
    text.AppendWide(common::GetLanguageText(kLatchCaption));
    return text;
}

// Does nothing for a slot without an icon, so callers need not know whether the status area
// exists. The lamp updates pass false for toolTip because an access changes only the picture.
void ShowDriveStatus(CEmulationController* c, CDriveSlot* slot, bool toolTip) {
    gui::CStateIcon* icon = IconOf(slot);
    if (!icon || !c) return;
    icon->SetSelection(GetDriveStatusPicture(slot, c->IsMachineRunning()));
    if (toolTip) icon->SetToolTip(DriveToolTip(c->GetDriveManager(), slot));
    icon->Redraw(0, 0, -1, -1);
}

// Higher resolutions get a wider label with smaller type: 42 and 10 at 96 dpi, 44 and 9 at 120, 47
// and 8 at 144.
CDriveLabelSize DriveLabelSize(int dpi) {
    if (dpi > 130) return {42 + 5, 10 - 2};
    if (dpi > 110) return {42 + 2, 10 - 1};
    return {42, 10};
}

// Builds the menu and the status area in one walk over the kinds, so both list the same slots in
// the same order. Without a status area only the menu is made.
void CMainMenu::RebuildDrivesMenu() {
    CMenuPopup* drives = m_drivesMenu;
    if (!drives) return;
    drives->RemoveAll();
    CMainWindow* w = m_owner;
    CEmulationController* c = w ? w->GetController() : nullptr;
    gui::Windows::CNativeGroupBox* area = w ? w->m_statusArea : nullptr;
    if (area) {
        // No slot may keep a pointer to an icon about to go.
        if (CDriveManager* manager = c ? c->GetDriveManager() : nullptr)
            for (CDriveSlot* slot : manager->allSlots)
                if (slot) slot->statusControl = nullptr;
        area->DeleteAllChildren();
    }
    // Comes after the clearing, so without a controller both the menu and the area end up empty.
    if (!c) return;
    const CDriveLabelSize label = DriveLabelSize(gui::ShellDpiX());
    i32 counts[kDriveKindCount] = {};
    // The counts are looked up by the numeric value of DriveKind, so the order of these outputs
    // must match the enum.
    c->GetDriveCounts(&counts[0], &counts[1], &counts[2], &counts[3], &counts[4]);
    auto count = [&](DriveKind kind) { return counts[static_cast<int>(kind)]; };
    CDriveManager* manager = c->GetDriveManager();
    const bool running = c->IsMachineRunning();
    // Any refused menu entry empties the whole menu, so a half-built one is never left.
    auto failed = [&] { drives->RemoveAll(); };

    for (size_t k = 0; k < std::size(kKindRows); ++k) {
        const CDriveKindRow& row = kKindRows[k];
        const int n = count(row.kind);
        if (area && n > 0) {
            if (auto* s = Add(area, Spacer(12))) s->SetEraseBackground(true);
            if (auto* l = Add(area, new gui::Windows::CNativeLabel(0, 0, label.width, 0,
                                                                     common::CWideString(row.label), gui::kDockLeft,
                                                                     true))) {
                l->SetStyle(1);
                gui::CFont* font = l->GetFont();
                font->SetFace(1);
                font->SetBoldItalic(true, false);
                font->SetSize(label.points);
                const gui::CColorSpec black = gui::Color(0xFF000000);
                font->SetColorSpec(&black);
                l->SetAlignMode(1);
            }
        }
        for (int i = 0; i < n; ++i) {
            CDriveSlot* slot = manager ? manager->GetSlot(row.kind, i) : nullptr;
            if (!slot) continue;
            const i32 driveIndex = slot->index;
            if (area) {
                // The gap is 2 before an odd position and 10 before an even one, which groups the
                // icons in pairs: four drives have gaps of 2, 10 and 2.
                if (i > 0)
                    if (auto* s = Add(area, Spacer(i & 1 ? 2 : 10))) {
                        s->SetEraseBackground(true);
                        s->SetAlignMode(3);
                    }
                const int rect[4] = {0, 0, 9, 0};
                auto* icon = new gui::Windows::CNativeStateIcon(rect, nullptr, gui::kDockLeftContent, true,
                                                                gui::kMillimetres);
                // Image p must get index p, since GetDriveStatusPicture's result is used directly
                // as the selection. The loader's null past the last picture ends the loop.
                for (unsigned p = 0;; ++p) {
                    std::unique_ptr<common::CBitmap> picture = row.pictures(p);
                    if (!picture) break;
                    // The icon takes the bitmap over only when it returns an index; a refused one
                    // is still freed by the unique_ptr.
                    if (icon->AddImage(picture.get()) >= 0) picture.release();
                }
                icon->SetSelection(GetDriveStatusPicture(slot, running));
                *icon->GetUserPointer1() = reinterpret_cast<void*>(static_cast<intptr_t>(driveIndex));
                *icon->GetMouseHandler() = OnDriveStatusIconMouse;
                icon->SetToolTip(DriveToolTip(manager, slot));
                if (i > 0) icon->SetAlignMode(3);
                // The slot is linked only once the area has accepted the icon, because Add deletes
                // a refused one.
                if (Add(area, icon)) {
                    // Stored as the base type that IconOf casts back to.
                    slot->statusControl = static_cast<gui::CStateIcon*>(icon);
                    // Starts the lamp dark, as a drive index is not negative. The index must stay
                    // below 1000 for the lamp's shift by 1000 to change the sign.
                    slot->statusValue = driveIndex;
                    if (gui::CCursor* cursor = icon->GetCursor()) cursor->SetStandard(2);
                }
            }
            // Four floppies and no hard drive: the last two set apart.
            if (row.kind == DriveKind::kFloppy && i == 2 && count(DriveKind::kHardDisk) == 0 &&
                !drives->AddSeparator(false))
                return failed();
            CMenuPopup* sub = drives->AddSubMenuByTextId(row.captionBase + i);
            if (!sub) return failed();
            sub->userValue = driveIndex;
            auto item = [&](int id, CMenuEntry::EventHandler handler, bool check) {
                CMenuEntry* e = check ? sub->AddCheckItemByTextId(id, false) : sub->AddItemByTextId(id);
                if (!e) return false;
                // The handlers are shared by all drives and learn from this value which one is
                // meant.
                e->userValue = driveIndex;
                e->eventHandler = handler;
                return true;
            };
            if (!item(30, OnDriveLoadFromFileItem, false) || !item(31, OnDriveUnloadItem, false) ||
                !sub->AddSeparator(false))
                return failed();
            // Hard disks always offer the folder item, floppies only when the slot can mount one,
            // and the other kinds never do.
            const bool folders = row.kind == DriveKind::kHardDisk ||
                                 (row.kind == DriveKind::kFloppy && slot->CanMountFolder());
            if (folders && (!item(129, OnDriveMountFolderItem, false) || !sub->AddSeparator(false)))
                return failed();
            if (!item(32, OnDriveLatchItem, true)) return failed();
        }
        // A separator when a later kind has slots.
        int later = 0;
        // Looks ahead so that no separator follows the last kind present: with two floppies and
        // one CD there is one after the floppies and none after the CD.
        for (size_t j = k + 1; j < std::size(kKindRows); ++j) later += count(kKindRows[j].kind);
        if (n > 0 && later > 0 && !drives->AddSeparator(false)) return failed();
        if (area && n > 0) {
            if (auto* s = Add(area, Spacer(12))) s->SetAlignMode(4);
            if (auto* line = Add(area, Spacer(2, 3))) {
                line->SetEdges(true, false, false, false);
                line->SetAlignMode(4);
            }
        }
    }

    common::CMenuItemBase* node = c->GetDeviceMenuByKind(kMenuDrives);
    if (node && node->GetChildCount() > 0) {
        drives->AddSeparator(true);
        AddPropertyItems(node, drives, false);
    } else {
        const int n = drives->GetChildCount();
        // Without device items to follow, a separator left at the end would divide nothing.
        if (n > 0 && drives->GetChild(n - 1)->separator) drives->RemoveAt(n - 1);
    }
    // One layout after all the controls are in place, instead of one for each.
    if (area) area->Layout();
}

void CMainWindow::RefreshDriveIcons() {
    if (!m_controller) return;
    // With null for each kind's count only the total is wanted; it bounds the index that runs
    // across all kinds.
    const i32 total = m_controller->GetDriveCounts(nullptr, nullptr, nullptr, nullptr, nullptr);
    for (i32 i = 0; i < total; ++i) ShowDriveStatus(m_controller, m_controller->GetDriveByIndex(i), true);
}

// Advances each lamp by one step. Drive 2 goes from 2 to -998 on an access and is lit; the next
// call brings it back to 2, whether or not there was another access. A drive accessed before every
// call therefore blinks, and an idle one goes dark after one step.
void CMainWindow::UpdateDriveLamps(bool force) {
    if (!m_controller) return;
    const i32 total = m_controller->GetDriveCounts(nullptr, nullptr, nullptr, nullptr, nullptr);
    for (i32 i = 0; i < total; ++i) {
        CDriveSlot* slot = m_controller->GetDriveByIndex(i);
        if (!slot) continue;
        // Reads and clears the request in one step, so an access arriving just afterwards is kept
        // for the next call.
        if (slot->blinkRequest.exchange(0)) {
            // Accessed: the lamp flips, so constant access blinks.
            slot->statusValue += slot->statusValue >= 0 ? -1000 : 1000;
        } else if (slot->statusValue < 0) {
            slot->statusValue += 1000;
        } else if (!force) {
            // An idle, dark lamp has not changed, so its redraw is skipped unless the caller
            // forces it, as after a latch or medium change.
            continue;
        }
        ShowDriveStatus(m_controller, slot, false);
    }
}

}  // namespace emu
