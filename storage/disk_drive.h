// The disk drive and disk controller bases as far as the real-time clock's
// boot preparation reads them: a controller's drive list, and per drive the
// enabled flag, its slot's inserted image, whether the controller accepted
// the image's geometry, and the image size and geometry.
#pragma once

#include "foundation/types.h"
#include "framework/device.h"

namespace emu {

class CDriveSlot;

class CDiskDrive : public CDevice {
public:
    // Whether the drive's slot holds an inserted image; false without a slot.
    virtual bool HasInsertedImage() const { return driveSlot != nullptr && imageInserted; }

    CDriveSlot* driveSlot = nullptr;  // null when the drive has no slot
    bool imageInserted = false;       // the slot's inserted-image flag
    u8 geometrySupported = 0;         // "SPRT": the controller accepted the image's geometry
    u64 imageSize = 0;                // "DSZ", bytes
    u64 cylinders = 0;                // "CYS"
    u64 heads = 0;                    // "HDS"
    u64 sectorsPerTrack = 0;          // "SES"
};

class CDiskController : public CDevice {
public:
    // Null when index is outside the drive list.
    virtual CDiskDrive* GetDrive(int index, int reserved) = 0;
    virtual int GetDriveCount() const = 0;
};

}  // namespace emu
