// One drive on an ATA channel: an ATA hard disk or, with its packet flag set
// at creation, an ATAPI CD/DVD drive sharing the same register engine (the
// task-file registers, the status byte, the data FIFO behind the data port,
// interrupt delivery on "IRQEvent", the reset line) and the ATA command set
// carried out on "CMDEvent". No DMA: the DMA and 48-bit commands abort. A
// packet drive takes PACKET, collects the 12-byte packet on the data port,
// runs it (storage/atapi.h) and streams READ data from the CD image in
// blocks no longer than the host's byte-count limit.
#pragma once

#include <vector>

#include "foundation/strings.h"
#include "storage/cd_image.h"
#include "storage/disk_drive.h"

namespace emu {

class CAtaController;
class CBuiltinBios;

// The drive's saved fields after the identity strings, in saved order.
struct AtaDriveFields {
    u8 spare = 0;               // "RDAT"
    u8 error = 0;               // "RERR": ABRT 04h, IDNF 10h; 01h after reset
    u8 sectorCount = 0;         // "RSCN"; packet devices: interrupt reason
    u8 sectorNumber = 0;        // "RSCI"
    u32 decodedCount = 0;       // "RSCD": sector count, 0 read as 256
    u16 cylinderRegister = 0;   // "RCLI"; packet devices: byte count
    u8 devBit = 0;              // "RDRI"
    u8 headRegister = 0;        // "RHDI": 0-15
    u8 lbaMode = 0;             // "MLBA"
    u8 status = 0;              // "RSTS": BSY 80h DRDY 40h DSC 10h DRQ 08h ERR 01h
    u8 irqDisable = 0;          // "DIRQ": nIEN
    u8 busy = 0;                // "BUSY": follows BSY
    i64 irqToken = 0;           // "IRQT"
    i64 commandToken = 0;       // "CMDT"
    u8 command = 0;             // "CMDI": 1xh kept as 10h, 7xh as 70h
    u8 clearBusyOnIrq = 0;      // "IRUB"
    u8 diagnosticPending = 0;   // "DIGA"
    u8 verifyOnly = 0;          // "VEFO"
    u8 sectorTransfer = 0;      // "RWSA": a sector transfer is active
    u8 packetExpected = 0;      // "PKSA"
    u8 driveHead = 0;           // "DHVL": last drive/head write
    u32 packetBlockSize = 0;    // "ATAPBS"
    u64 packetPosition = 0;     // "ATAPRP": image byte position, saved as 32 bits
    u64 packetRemaining = 0;    // "ATAPRS": bytes left, saved as 32 bits
    u8 packetActive = 0;        // "ATAPRA"
    u8 senseKey = 0;            // "ATAPLE"
    u8 senseCode = 0;           // "ATAPAE"
    u8 multipleCount = 128;     // "MSEC"
    u32 multipleRemaining = 0;  // "MTDO"
    i32 multipleExtra = 0;      // "MMBT": bytes of the write block past 512
    u8 transferPending = 0;     // "RWTD": another block follows
    u8 multipleMode = 0;        // "MMOD"
    u8 lastActivity[8] = {};    // "LCMDST": CPU cycle stamp, little-endian
};

class CAtaDrive : public CDiskDrive, public AtaDriveFields {
public:
    static constexpr u8 kBsy = 0x80, kDrdy = 0x40, kDsc = 0x10, kDrq = 0x08, kErr = 0x01;
    // The largest block the FIFO ever holds: a READ MULTIPLE of 128 sectors.
    static constexpr i64 kFifoLimit = 65536;

    CAtaDrive(CDriveSlot* slot, CAtaController* controller, u32 index, bool packet);
    ~CAtaDrive() override;

    bool Start(int* value) override;
    void Stop() override;
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;

    bool IsPacketDevice() const { return packet_; }
    // Exists, geometry accepted, enabled, with a latched medium.
    bool IsPresentOnBus() const;
    bool IsBusy() const { return busy != 0; }

    // Registers 1-6 (error ... drive/head); the status while busy.
    bool ReadRegister(u32 offset, u32 size, void* buffer, bool quiet);
    u8 ReadStatus(bool quiet, bool acknowledge);
    void WriteSectorCount(u8 value);
    void WriteSectorNumber(u8 value) { sectorNumber = value; }
    void WriteCylinderLow(u8 value) { cylinderRegister = static_cast<u16>((cylinderRegister & 0xFF00) | value); }
    void WriteCylinderHigh(u8 value) {
        cylinderRegister = static_cast<u16>((cylinderRegister & 0x00FF) | (value << 8));
    }
    void WriteDriveHead(u8 value);
    bool ReadData(u32 size, void* buffer, bool quiet);
    bool WriteData(u32 size, const void* buffer);
    bool WriteCommand(u32 size, const void* buffer);
    void SetReset(bool assert);
    void RaiseInterrupt(bool raise, int rate);

    // The CD image behind a packet drive's slot (no medium without one).
    CCdImage GetCdImage() const;

    const common::CNarrowString& GetModel() const { return model_; }
    const common::CNarrowString& GetSerial() const { return serial_; }
    i64 FifoSize() const { return static_cast<i64>(fifo_.size() - fifoFront_); }

    // The machine's built-in BIOS pointer, told when the guest reads a disk
    // or sends a packet itself; null, or holding null, for none.
    CBuiltinBios** biosReference = nullptr;

private:
    static bool OnIrqEvent(void* context, CBusClockInterface::CArmedEvent* event);
    static bool OnCommandEvent(void* context, CBusClockInterface::CArmedEvent* event);

    CAtaController* Channel() const;
    // The channel's line; false without one or when the bus refused.
    bool SetIrqOnChannel(bool level);
    bool Selected() const;
    void Blink();
    void Stamp();
    void ClearFifo() {
        fifo_.clear();
        fifoFront_ = 0;
    }
    void Push(const u8* data, size_t n) { fifo_.insert(fifo_.end(), data, data + n); }
    bool Schedule(int rate);
    void Abort();
    void AbortWithSignature(int rate);
    void RefuseCommand();
    // The task-file address as cylinder, head and 1-based sector; false for
    // an invalid one, with raise telling whether it still interrupts.
    bool CheckAddress(bool* raise);
    void AddressError(bool raise);
    void Advance();
    bool ReadCompletion();
    bool WriteCompletion();
    void IdentifyCompletion();
    void CompleteSimple();
    CBuiltinBios* Bios() const { return biosReference ? *biosReference : nullptr; }
    // The 12 packet bytes are in the FIFO.
    void ExecutePacket();
    void FailPacket();
    // The next READ block into the FIFO; false when the image came short.
    bool LoadPacketBlock();

    bool packet_;
    std::vector<u8> fifo_;
    size_t fifoFront_ = 0;
    common::CNarrowString model_;     // "STMN"
    common::CNarrowString serial_;    // "STSN"
    common::CNarrowString revision_;  // not saved
};

}  // namespace emu
