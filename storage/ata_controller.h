// One ATA channel: the eight command-block registers and the two
// control-block registers, drive selection, the device-control register
// (nIEN, SRST) with its 2 ms reset, the channel-wide EXECUTE DEVICE
// DIAGNOSTIC, and the geometry the channel gives a medium.
#pragma once

#include "storage/ata_drive.h"
#include "storage/disk_drive.h"

namespace emu {

// The channel's saved fields, in saved order.
struct AtaControllerFields {
    i64 resetToken = 0;     // "RSTT"
    i64 diagnoseToken = 0;  // "DGNT"
    u8 softReset = 0;       // "SWRS": last SRST written
    u8 driveHeadLatch = 0xA0;  // "DRHD": drive/head read with no drive present
    u8 selected = 0;        // "DRID": DEV bit of the last drive/head write
};

class CAtaController : public CDiskController, public AtaControllerFields {
public:
    CAtaController();
    ~CAtaController() override;

    bool Start(int* value) override;
    void Stop() override;
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;

    void OnDriveChanged(i32) override {}
    // Hard disks by the size table, else 16 heads x 63 sectors; packet
    // drives 1/1/1/1 for any image that is not empty.
    bool GetGeometry(i32 index, bool hasGeometry, u64& cylinders, u64& heads, u64& sectors,
                     u64& sectorSize) override;
    CDiskDrive* CreateDrive(CDriveSlot* slot, i32 index) override;

    bool SetCommandPorts(i32 base);
    bool SetControlPorts(i32 base);
    void ResetDrives(bool assert);

    CAtaDrive* GetAtaDrive(int index) { return static_cast<CAtaDrive*>(GetDrive(index)); }
    // The drive DRID names; null when none.
    CAtaDrive* CurrentDrive();

    // Set by the machine around the creation of the CD/DVD drive.
    bool nextDriveIsPacket = false;
    // Set by the machine on the secondary channel; saved, read by nothing here.
    bool secondaryFlag = false;  // "SWDR"

    // The machine's built-in BIOS pointer, handed to the drives made so far
    // and to those made later.
    void SetBiosReference(CBuiltinBios** reference);
    CBuiltinBios** biosReference = nullptr;

private:
    friend class CAtaDrive;

    static bool ReadCommandBlock(void* context, u32 port, u32 size, void* buffer, bool quiet);
    static bool WriteCommandBlock(void* context, u32 port, u32 size, const void* buffer);
    static bool ReadControlBlock(void* context, u32 port, u32 size, void* buffer, bool quiet);
    static bool WriteControlBlock(void* context, u32 port, u32 size, const void* buffer);
    static bool OnResetEvent(void* context, CBusClockInterface::CArmedEvent* event);
    static bool OnDiagnoseEvent(void* context, CBusClockInterface::CArmedEvent* event);

    CAtaDrive* PresentDrive(int index);
    bool ReadCommand(u32 offset, u32 size, void* buffer, bool quiet);
    bool WriteCommandRegister(u32 offset, u32 size, const void* buffer);

    u64 commandBase_ = 0;
    u64 controlBase_ = 0;
    CAtaDrive* current_ = nullptr;
};

}  // namespace emu
