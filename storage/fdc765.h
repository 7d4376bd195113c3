// The floppy disk controller at 3F2h (digital output register), 3F4h (main
// status, and the data rate select register on writes) and 3F5h (data
// register) on IRQ 6, answering as an 82077AA in PC-AT mode: the digital
// output register's reset, drive select, motor and DMA/IRQ gate bits, the
// software reset of the data rate select register, the main status
// register's RQM/DIO/NDM/CB and drive busy bits, and the data register's
// command, execution and result phases. Commands: READ DATA, READ DELETED
// DATA and WRITE DATA over DMA channel 2 and VERIFY (each done at once when
// the last command byte arrives, the interrupt raised then), READ ID, SPECIFY, SENSE
// DRIVE STATUS, RECALIBRATE, SEEK, RELATIVE SEEK, SENSE INTERRUPT STATUS,
// DUMPREG, VERSION, PERPENDICULAR MODE, CONFIGURE and LOCK. Any other
// command byte is invalid: one result byte, ST0 80h. Transfers without DMA
// (SPECIFY's ND), READ TRACK, FORMAT TRACK and the SCAN commands are not
// done: those commands end at once with ST0 40h and ST1 01h (missing address
// mark). Port 3F7h belongs to the primary ATA channel's control window, so
// the disk change line and the configuration control register are not seen.
#pragma once

#include <deque>
#include <vector>

#include "storage/disk_drive.h"

namespace emu {

class CDmaChannel;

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
    // Command parameters the controller keeps, packed:
    // (PCN: the cylinder counted for a drive without a medium.)
    i32 spare1 = 0;           // "TSTP": SPECIFY bytes 1 (0-7) and 2 (8-15), LOCK (16),
                              //   drive 0's PCN (24-31)
    i32 spare2 = 0;           // "SCTD": CONFIGURE byte 2 (0-7), PRETRK (8-15),
                              //   PERPENDICULAR (16-23), last EOT (24-31)
    i32 spare3 = 0;           // "BYTD": bit 0 set while the result phase holds IRQ 6
                              //   up; PCN of drives 1-3 (8-15, 16-23, 24-31)
    i32 pendingInterrupts = 0;  // "HIRQ": interrupts not yet sensed
    u8 readyAfterReset = 1;   // "FLYB": RQM given by a completed reset
};

class CFloppyController765 : public CDiskController, public FloppyControllerFields {
public:
    // Queued statuses a state may carry.
    static constexpr i64 kMaxQueuedStatus = 1024;

    CFloppyController765();
    ~CFloppyController765() override;

    // One-port windows "DRV" (write), "STS" (read; the data rate select
    // register on writes) and "DAT" (both); a negative port leaves that
    // window out.
    bool RegisterPorts(i32 dor, i32 status, i32 data);
    // The channel of DMA transfers; none makes every transfer overrun.
    void SetDmaChannel(CDmaChannel* channel) { dma_ = channel; }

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
    // Data rate select: bit 7 a self-clearing reset.
    void WriteDataRate(u8 value);
    u8 ReadMainStatus();
    void WriteData(u8 value);
    u8 ReadData();
    // The result byte a read would give, taking nothing.
    u8 PeekData();
    void CompleteReset();
    void RaiseInterrupt();
    // Sets ST0's drive and interrupt code; queues it behind the current one
    // while interrupts are pending.
    void PostStatus(i32 index, u32 code);

    // Pieces of the command phase; SenseInterruptStatus answers the
    // command, the others are a register-level path of their own.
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
    void LowerInterrupt();
    void RunCommandPhase();
    // Result phase from the bytes given; with interrupt, IRQ 6 rises.
    void BeginResults(std::initializer_list<u8> bytes, bool interrupt);
    void TransferCommand();
    void ReadIdCommand();
    void ConfigureDefaults();
    u8 DriveStatus(i32 index) const;
    // Present cylinder number: the drive's cylinder, or the one counted.
    u8 Pcn(i32 index);
    void SetUnbackedPcn(i32 index, u8 value);

    CDiskDrive* selected_ = nullptr;
    CDmaChannel* dma_ = nullptr;
    std::deque<u8> pendingStatus_;
    i32 dorPort_ = -1;
    i32 statusPort_ = -1;
    i32 dataPort_ = -1;
};

}  // namespace emu
