// The machine's drive manager and its drive slots. A slot holds at most one
// medium (an image file or a host folder shown as a disk) behind its image
// stream, and the flags through which the user interface, the drives and
// the state code agree on the medium's condition. The manager owns every
// slot, grouped by kind (floppy, hard disk, cartridge, CD, ROM, always in
// that order), remembers the last folders used, and reports every change of
// a slot to the machine through one callback: before the change (flag true)
// and after it (flag false).
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "foundation/lists.h"
#include "foundation/strings.h"
#include "framework/drive_image_stream.h"
#include "framework/emu_object.h"

namespace common {
class CSettingsRegistry;
}

namespace emu {

class CDriveList;

// What the machine's configuration reads of a controller's drives: per
// drive whether it can be used and the size and geometry of its medium.
// The disk controllers answer it.
class CDriveGeometryQuery {
public:
    struct Geometry {
        // Enabled, holding a medium whose geometry the controller accepted.
        bool usable = false;
        u64 imageSize = 0;  // bytes
        u64 cylinders = 0;
        u64 heads = 0;
        u64 sectorsPerTrack = 0;
    };

    virtual int GetDriveCount() const = 0;
    // false (out untouched) when the controller has no drive at index.
    virtual bool QueryDriveGeometry(int index, Geometry* out) = 0;

protected:
    ~CDriveGeometryQuery() = default;
};

enum class DriveKind : int { kFloppy = 0, kHardDisk = 1, kCartridge = 2, kCd = 3, kRom = 4 };
inline constexpr int kDriveKindCount = 5;
// Remembered paths and latches per kind in the drive settings.
inline constexpr int kDriveSettingsSlots = 8;

class CDriveSlot {
public:
    explicit CDriveSlot(CDriveList* owner);
    virtual ~CDriveSlot();
    CDriveSlot(const CDriveSlot&) = delete;
    CDriveSlot& operator=(const CDriveSlot&) = delete;

    // false when a medium is in or the stream cannot open the path; the
    // remembered folder changes even then.
    bool Insert(const common::CWideString& path, bool readOnly = false);
    void Eject();
    void SetLatch(bool value);
    // Marks the slot changed (after the change only) and reports it.
    void NotifyChange(bool before);
    void AddImageType(const common::CStringBase& name, const common::CStringBase& extension);
    bool GetImageType(int index, common::CStringBase& name, common::CStringBase& extension);
    const common::CPathString& GetLastFolder() const;
    const common::CPathString& GetLastMountFolder() const;
    // Accepted, latched and the medium can be written.
    bool CanWrite() const;
    bool IsInserted() const { return stream.IsOpen(); }
    // The slot has the folder disk that host folders are mounted on.
    bool CanMountFolder() const { return stream.GetVirtualDisk() != nullptr; }
    // Gives the slot the synthesized disk that folders are mounted on,
    // deleting the one it had. false (the disk deleted) while a medium is
    // in.
    bool AttachVirtualDisk(std::unique_ptr<CVirtualDisk> disk);
    CDriveList* GetOwner() const { return owner_; }

    CDriveImageStream stream;
    common::CPathString path;  // empty when nothing is inserted
    common::CStringList imageTypeNames;
    common::CStringList imageTypeExtensions;
    bool latched = false;  // the medium is latched in the drive
    // Written by the drives on the emulation thread, read by the UI's
    // status pictures.
    std::atomic<u8> blinkRequest{0};  // set on accesses; the UI clears it
    std::atomic<u8> accepted{0};      // the drive found the geometry usable
    std::atomic<u8> attached{0};      // the drive has attached the medium
    // UI thread only: the slot's status icon (a gui::CStateIcon*, cleared
    // before the status area deletes it) and its lamp value (negative while
    // lit).
    void* statusControl = nullptr;
    i32 statusValue = 0;
    i32 index = -1;        // slots held when this one was added; -1 before
    bool complete = true;  // every host file found a place (folder disks)
    bool modified = false;    // a write reached the medium
    bool writeActivity = false;
    bool readActivity = false;
    bool changed = false;     // medium or latch changed since the drive attached it
    bool detaching = false;   // the slot is being destroyed
    bool fixedDisk = false;   // a hard-disk slot

private:
    CDriveList* owner_;
};

class CDriveList {
public:
    struct KindGroup {
        std::vector<CDriveSlot*> slots;
        i32 count = 0;
        // Mirror of the kind's drive settings.
        u8 max = 0;
        bool latch[kDriveSettingsSlots] = {};
        common::CPathString path[kDriveSettingsSlots];
    };

    CDriveList() = default;
    virtual ~CDriveList();
    CDriveList(const CDriveList&) = delete;
    CDriveList& operator=(const CDriveList&) = delete;

    // A null slot reports a change of the slot counts.
    virtual void OnDriveEvent(CDriveSlot* slot, bool before);

    // false for a negative count or an unchanged size (no report).
    bool SetFloppyCount(int n) { return SetKindCount(DriveKind::kFloppy, n); }
    bool SetHardDiskCount(int n) { return SetKindCount(DriveKind::kHardDisk, n); }
    bool SetCartridgeCount(int n) { return SetKindCount(DriveKind::kCartridge, n); }
    bool SetCdCount(int n) { return SetKindCount(DriveKind::kCd, n); }
    bool SetRomCount(int n) { return SetKindCount(DriveKind::kRom, n); }
    bool SetKindCount(DriveKind kind, int n);
    void RemoveAllSlots();
    bool AddSlot(std::vector<CDriveSlot*>* list, CDriveSlot* slot);
    bool RemoveSlot(std::vector<CDriveSlot*>* list, CDriveSlot* slot);

    KindGroup& Group(DriveKind kind) { return kinds[static_cast<int>(kind)]; }
    const KindGroup& Group(DriveKind kind) const { return kinds[static_cast<int>(kind)]; }
    // The smaller of the kind's list size and its count.
    int VisibleCount(DriveKind kind) const;
    // The slot of a kind by position among the visible ones; null outside.
    CDriveSlot* GetSlot(DriveKind kind, int position) const;

    std::vector<CDriveSlot*> allSlots;
    KindGroup kinds[kDriveKindCount];
    common::CPathString lastImageFolder;  // "lastPath"
    common::CPathString lastMountFolder;  // "lastFolder"
};

class CDriveManager : public CDriveList, public CEmuObject {
public:
    // (context, the slot, true before a change and false after it); the
    // machine answers the result of the reset it sends.
    using DriveEventCallback = bool (*)(void* context, CDriveSlot* drive, bool flag);

    static constexpr const char* kSettingsHeader = "ZANINI";

    CDriveManager();
    ~CDriveManager() override;

    void OnDriveEvent(CDriveSlot* drive, bool flag) override;

    void SetDriveEventCallback(DriveEventCallback callback, void* context) {
        callback_ = callback;
        context_ = callback ? context : nullptr;
    }
    DriveEventCallback GetDriveEventCallback() const { return callback_; }
    void* GetDriveEventContext() const { return context_; }

    bool Start(int* value) override;
    void Stop() override {}
    // "_DRIVES": per slot its path, size, latch and read flag; per hard
    // disk its streams' positions and its folder disk. A load re-inserts
    // media whose path differs (read-only: the path came from the state)
    // and refuses images whose size differs.
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;
    // The reason of the last refused stream or folder-disk state.
    const common::CNarrowString& GetLastError() const { return lastError_; }

    void ClearActivity();
    bool IsAnyActive() const;
    bool IsFloppySlot(const CDriveSlot* slot) const;
    // The first slot of the kind named (upper-cased in place); null kind
    // names take the defaults "FDD", "HDD", "CART", "CDROM", "ROM".
    CDriveSlot* FindSlotByKindName(common::CNarrowString& name, const char* floppyName = nullptr,
                                   const char* hardDiskName = nullptr, const char* cartridgeName = nullptr,
                                   const char* cdName = nullptr, const char* romName = nullptr);

    // The keys of the drive settings file bound to the settings mirrors:
    // "lastPath", "lastFolder", then per kind its max key and, for the first
    // max entries (all eight with bindAll), its latch and path keys.
    std::unique_ptr<common::CSettingsRegistry> CreateSettings(bool bindAll);
    // The slots' remembered media and folders, in a settings-registry file
    // with the header "ZANINI": each visible slot is ejected and gets its
    // remembered medium and latch. false for an empty path, a file that does
    // not open or does not read as such a file.
    bool LoadDriveSettings(const common::CWideString& path);
    // Writes the same file under a temporary name, renamed over the old one
    // when complete.
    bool SaveDriveSettings(const common::CWideString& path);

private:
    bool LoadSlots(common::CStateArchive* archive);

    DriveEventCallback callback_ = nullptr;
    common::CNarrowString lastError_;
    void* context_ = nullptr;
};

}  // namespace emu
