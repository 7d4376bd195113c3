// The disk drive and disk controller bases. A drive stands between its
// controller and one drive slot: it attaches the slot's medium, agrees the
// geometry with the controller, gives sector access through a one-sector
// buffer with write-back, and carries the mechanical timing (a seek of one
// cylinder per millisecond, a transfer of at most the rest of one sector per
// millisecond) on two bus-clock events. A controller keeps its drives,
// builds one per slot and decides which media geometries it accepts.
#pragma once

#include <memory>
#include <vector>

#include "foundation/types.h"
#include "framework/device.h"
#include "framework/drive_manager.h"

namespace emu {

class CDiskController;

// The drive's saved fields, in their saved order.
struct DiskDriveFields {
    u64 imageSize = 0;          // "DSZ": byte size of the attached medium
    u8 geometryKnown = 0;       // "DTCT"
    u8 geometrySupported = 0;   // "SPRT": the controller accepted the geometry
    u8 fixedGeometry = 0;       // "FXED": the geometry came from the medium
    u64 heads = 0;              // "HDS"
    u64 cylinders = 0;          // "CYS"
    u64 sectorsPerTrack = 0;    // "SES"
    u64 sectorSize = 0;         // "SSZ"
    u64 head = 0;               // "HDI": current head
    u64 cylinder = 0;           // "CYI": current cylinder
    u64 sector = 0;             // "SEI": current sector, from 0
    i32 bytePosition = 0;       // "SCP": position inside the sector buffer
    u8 motorOn = 0;             // "MTON"
    u32 seekState = 0;          // "SEKS": 0 idle, 1 ended, 2 failed, 3 down, 4 up
    u64 seekTarget = 0;         // "SEKT"
    i64 seekTag = 0;            // "SKTG"
    u64 transferLength = 0;     // "SRDS": 0 when no transfer runs
    u64 transferred = 0;        // "DRDS"
    i64 transferTag = 0;        // "RDTG"
};

class CDiskDrive : public CDevice, public DiskDriveFields {
public:
    // (context, drive, ok) at the end of a seek.
    using SeekCallback = void (*)(void* context, CDiskDrive* drive, bool ok);
    // (context, drive, bytes or null at the end, length, transfer length,
    // transferred) -> bytes taken (0 or less: none now).
    using DataCallback = i32 (*)(void* context, CDiskDrive* drive, const u8* buffer, i32 length,
                                 u64 transferLength, u64 transferred);

    static constexpr u64 kMaxSectorSize = 65536;

    // Attaches the slot's medium (when given) at once.
    explicit CDiskDrive(CDriveSlot* slot = nullptr, CDiskController* controller = nullptr, u32 index = 0);
    ~CDiskDrive() override;

    bool Start(int* value) override;
    void Stop() override;
    bool Reset(u16 flags) override;
    // Writes the buffer back first.
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;

    // Whether the drive's slot holds an inserted image; false without a slot.
    virtual bool HasInsertedImage() const { return driveSlot != nullptr && imageInserted; }

    // Attaches the slot's medium; null detaches.
    void SetMedium(CDriveSlot* slot);
    bool WriteBack();
    void ReleaseBuffer();
    bool LoadSector();
    bool SelectSector(u64 cylinderIn, u64 headIn, u64 sectorIn);
    bool NextSector();
    bool SetCylinder(u64 value);
    bool SetHead(u64 value);
    bool SetSector(u64 value);
    u64 SectorOffset(u64 cylinderIn, u64 headIn, u64 sectorIn) const;
    // A position below 0 continues at the byte position. Never crosses into
    // the next sector; answers the bytes copied.
    i32 ReadBytes(u8* out, i32 count, i32 position);
    i32 WriteBytes(const u8* in, i32 count, i32 position);
    bool ReadByte(u8* out, i32 position) { return ReadBytes(out, 1, position) == 1; }
    bool WriteByte(u8 value, i32 position) { return WriteBytes(&value, 1, position) == 1; }
    bool StartSeek(u64 target);
    bool StartRead(u64 length);

    void SetSeekCallback(SeekCallback callback, void* context) {
        seekCallback_ = callback;
        seekContext_ = context;
    }
    void SetDataCallback(DataCallback callback, void* context) {
        dataCallback_ = callback;
        dataContext_ = context;
    }

    CDiskController* GetController() const { return controller_; }
    u32 GetIndex() const { return index_; }
    bool IsPresent() const { return present_; }
    bool IsWritable() const { return writable_; }
    bool IsLoaded() const { return loaded_; }
    bool IsDirty() const { return dirty_; }
    const u8* GetBuffer() const { return buffer_.get(); }

    CDriveSlot* driveSlot = nullptr;  // null when the drive has no slot
    bool imageInserted = false;       // the slot held an image when attached

protected:
    static bool OnSeekEvent(void* context, CBusClockInterface::CArmedEvent* event);
    static bool OnReadEvent(void* context, CBusClockInterface::CArmedEvent* event);
    // Checks a loaded record against the attached medium; the tag of the
    // first bad field, or null.
    const char* CheckLoaded(const DiskDriveFields& loaded) const;
    // Whether the controller answers the loaded geometry for the medium.
    bool ControllerGives(const DiskDriveFields& loaded) const;
    bool Refuse(const char* field);

private:
    bool EndSeek(bool ok);

    CDiskController* controller_ = nullptr;
    u32 index_ = 0;
    bool present_ = false;
    bool writable_ = false;
    std::unique_ptr<u8[]> buffer_;
    u64 bufferOffset_ = 0;
    bool loaded_ = false;
    bool dirty_ = false;
    SeekCallback seekCallback_ = nullptr;
    void* seekContext_ = nullptr;
    DataCallback dataCallback_ = nullptr;
    void* dataContext_ = nullptr;
};

class CDiskController : public CDevice, public CDriveGeometryQuery {
public:
    CDiskController() = default;
    ~CDiskController() override;

    // Only while the controller is not started; the drive attaches the
    // slot's medium and asks GetGeometry. A null name gives "drive<index>".
    bool AddDrive(CDriveSlot* slot, const char* name, const char* caption);

    // Called by a drive after it attached or detached a medium while the
    // controller runs.
    virtual void OnDriveChanged(i32 index);
    // The medium's own geometry on entry when hasGeometry; the controller's
    // verdict, and its geometry for a medium without one. The base takes
    // 1,474,560-byte media as 80 x 2 x 18 x 512.
    virtual bool GetGeometry(i32 index, bool hasGeometry, u64& cylinders, u64& heads, u64& sectors,
                             u64& sectorSize);
    virtual void OnSeekComplete(i32 index, bool ok);
    // Bytes taken; the base takes all.
    virtual i32 OnDataTransfer(i32 index, const u8* buffer, i32 length, u64 transferLength, u64 transferred);
    virtual CDiskDrive* CreateDrive(CDriveSlot* slot, i32 index);
    // Null when index is outside the drive list.
    virtual CDiskDrive* GetDrive(int index, int reserved = 0);
    int GetDriveCount() const override { return static_cast<int>(drives_.size()); }
    // Through GetDriveCount and GetDrive.
    bool QueryDriveGeometry(int index, Geometry* out) override;
    bool AfterLoad(void*) override { return true; }

protected:
    friend class CDiskDrive;
    // The drive at index, or the drive of that index being built.
    CDiskDrive* DriveAsking(i32 index);

    std::vector<CDiskDrive*> drives_;  // children; the device tree owns them
    CDiskDrive* asking_ = nullptr;     // the drive inside its GetGeometry call

private:
    static void ForwardSeek(void* context, CDiskDrive* drive, bool ok);
    static i32 ForwardData(void* context, CDiskDrive* drive, const u8* buffer, i32 length, u64 transferLength,
                           u64 transferred);
};

}  // namespace emu
