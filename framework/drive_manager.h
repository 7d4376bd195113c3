// The machine's drive manager: it will own the drive slots (floppy, hard
// disk, cartridge, CD, ROM) and their media, and reports every drive event to
// the machine through one callback. The slots, their state and their settings
// keys arrive with the storage layer; until then the manager holds no slots
// and its settings file holds no keys.
#pragma once

#include "foundation/strings.h"
#include "framework/emu_object.h"

namespace emu {

// A drive position with its medium; defined by the storage layer.
class CDriveSlot;

class CDriveManager : public CEmuObject {
public:
    // (context, the slot, the event's flag); the machine answers the result
    // of the reset it sends.
    using DriveEventCallback = bool (*)(void* context, CDriveSlot* drive, bool flag);

    static constexpr const char* kSettingsHeader = "ZANINI";

    CDriveManager();
    ~CDriveManager() override;

    // A slot calls it with flag false when a medium was inserted.
    virtual void OnDriveEvent(CDriveSlot* drive, bool flag);

    void SetDriveEventCallback(DriveEventCallback callback, void* context) {
        callback_ = callback;
        context_ = callback ? context : nullptr;
    }
    DriveEventCallback GetDriveEventCallback() const { return callback_; }
    void* GetDriveEventContext() const { return context_; }

    // The slots' remembered media and folders, in a settings-registry file
    // with the header "ZANINI". false for an empty path, a file that does not
    // open or does not read as such a file.
    bool LoadDriveSettings(const common::CWideString& path);
    // Writes the same file, replacing an existing one.
    bool SaveDriveSettings(const common::CWideString& path);

private:
    DriveEventCallback callback_ = nullptr;
    void* context_ = nullptr;
};

}  // namespace emu
