// The floppy disk controller at 3F2h (digital output register), 3F4h (main
// status) and 3F5h (data register) on IRQ 6, register level only: the
// digital output register's reset, drive select, motor and DMA/IRQ gate
// bits, the main status register with its direction toggle, the controller
// reset with its interrupt, and the floppy image sizes a drive accepts.
// The data register decodes no commands: a byte written raises the
// interrupt, a read gives 0. No DMA transfers; floppy sectors reach the
// guest through the BIOS disk service, which uses the drives directly.
#pragma once

#include <deque>
#include <vector>

#include "storage/disk_drive.h"

namespace emu {

// The controller's saved fields, in saved order.
struct FloppyControllerFields {
    static constexpr int kFifoSize = 1024;
    static constexpr int kCommandBytes = 16;

    u8 selectedIndex = 0;     // "DIDX": selected drive + 1, 0 for none
    i64 resetTag = 0;         // "RSTT": generation of the pending reset event
    u8 inReset = 0;           // "RSTF": a reset has begun and not completed
    u32 mainStatus = 0x80;    // "STSR": RQM 7, DIO 6, NDM 5, CB 4, seeking 0-3
    u32 commandRegister = 0;  // "CMDR"
    u32 st0 = 0;              // "ST0R": drive 0-1, head 2, EC 4, SE 5, IC 6-7
    u32 st1 = 0;              // "ST1R"
    u32 st2 = 0;              // "ST2R"
    u32 st3 = 0;              // "ST3R"
    u32 executionPhase = 0;   // "WMOD": 1 while a data transfer runs
    u8 controllerEnabled = 0; // "AFDC": DOR bit 2 at the last reset edge
    u8 dmaEnabled = 0;        // "ADMA": DOR bit 3
    u8 interruptGate = 0;     // "AIRQ": DOR bit 3, gates the interrupt
    u8 dmaMode = 0;           // "SDMA"
    u8 motor[4] = {};         // "MTR0"-"MTR3": DOR bits 4-7
    u32 fifo[kFifoSize] = {}; // "OUDT": result FIFO storage
    i32 fifoWrite = 0;        // "OUAI"
    i32 fifoRead = 0;         // "OUGI"
    i32 fifoCount = 0;        // "OUC1"
    i32 fifoTotal = 0;        // "OUC2": appended since the last clear
    i32 inputCounter1 = 0;    // "INC1"
    i32 inputCounter2 = 0;    // "INC2"
    i32 commandIndex = -1;    // "CIDX": -1 when no command is collected
    u32 commandBytes[kCommandBytes] = {};  // "CDAT"
    i32 commandLength = 0;    // "CSIZ"
    // "ST0S"/"ST0D": the pending status queue, kept outside the record.
    i32 spare1 = 0;           // "TSTP"
    i32 spare2 = 0;           // "SCTD"
    i32 spare3 = 0;           // "BYTD"
    i32 pendingInterrupts = 0;  // "HIRQ": interrupts not yet sensed
    u8 readyAfterReset = 1;   // "FLYB": RQM given by a completed reset
};

class CFloppyController765 : public CDiskController, public FloppyControllerFields {
public:
    // Queued statuses a state may carry.
    static constexpr i64 kMaxQueuedStatus = 1024;

    CFloppyController765();
    ~CFloppyController765() override;

    // One-port windows "DRV" (write), "STS" (read) and "DAT" (both); a
    // negative port leaves that window out.
    bool RegisterPorts(i32 dor, i32 status, i32 data);

    bool Start(int* value) override;
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;

    void OnDriveChanged(i32 index) override;
    // Floppy images by their size; a medium's own geometry only as 1.44 MB.
    bool GetGeometry(i32 index, bool hasGeometry, u64& cylinders, u64& heads, u64& sectors,
                     u64& sectorSize) override;
    void OnSeekComplete(i32 index, bool ok) override;
    i32 OnDataTransfer(i32 index, const u8* buffer, i32 length, u64 transferLength, u64 transferred) override;

    void WriteDor(u8 value);
    u8 ReadMainStatus();
    void CompleteReset();
    void RaiseInterrupt();
    // Sets ST0's drive and interrupt code; queues it behind the current one
    // while interrupts are pending.
    void PostStatus(i32 index, u32 code);

    // Pieces of a command phase that no port handler reaches yet.
    bool PushResult(u32 value);
    bool PopResult(u32* value, bool peekOnly);
    void ClearResults();
    void SenseInterruptStatus();
    void SeekCommand(bool recalibrate);
    void ReadDataSetup();
    void SetDmaModeFromCommand() { dmaMode = (commandBytes[1] & 1) == 0 ? 1 : 0; }
    bool IsInterruptPending() const { return pendingInterrupts > 0; }

    CDiskDrive* GetSelectedDrive() const { return selected_; }
    const std::deque<u8>& GetPendingStatus() const { return pendingStatus_; }

private:
    static bool ReadPort(void* context, u32 port, u32 size, void* buffer, bool quiet);
    static bool WritePort(void* context, u32 port, u32 size, const void* buffer);
    static bool OnResetEvent(void* context, CBusClockInterface::CArmedEvent* event);

    void AppendResult(u32 value);
    void SelectDrive(CDiskDrive* drive);

    CDiskDrive* selected_ = nullptr;
    std::deque<u8> pendingStatus_;
    i32 dorPort_ = -1;
    i32 statusPort_ = -1;
    i32 dataPort_ = -1;
};

}  // namespace emu
