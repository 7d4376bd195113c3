// The SMBus host controller registers shared by the PIIX4 power-management
// function and the ICH SMBus controller: status, control, command, slave
// address, two data bytes and the block data byte at offsets 00h and
// 02h-07h of their I/O windows. A transaction completes at once on the
// board's segment; a read transaction runs when the guest reads the data
// register that returns its result. The interrupt-enable bit is stored and
// raises nothing.
#pragma once

#include "foundation/types.h"

namespace emu {

class CSmbus;

class CSmbusHost {
public:
    // HostStatus bits.
    static constexpr u8 kBusy = 0x01;
    static constexpr u8 kDone = 0x02;
    static constexpr u8 kDeviceError = 0x04;
    static constexpr u8 kFailed = 0x10;
    // HostControl bits.
    static constexpr u8 kKill = 0x02;
    static constexpr u8 kStart = 0x40;

    // Whether offset is one of the block's registers (00h, 02h-07h).
    static bool Serves(u32 offset) { return offset == 0 || (offset >= 2 && offset <= 7); }
    // Every register is one byte: other sizes are refused (false).
    bool Read(u32 offset, u32 size, u8* out, bool peek);
    bool Write(u32 offset, u32 size, u8 value);

    // ---- guest-visible registers (the functions' field tables reset and
    // save them)
    u8 hostStatus = 0;   // 00h: busy, done, device error, failed
    u8 hostControl = 0;  // 02h: interrupt enable, kill, protocol (4-2), start
    u8 hostCommand = 0;  // 03h
    u8 hostAddress = 0;  // 04h: slave address (7-1), read (0)
    u8 hostData0 = 0;    // 05h: data byte, word low byte, block count
    u8 hostData1 = 0;    // 06h: word high byte
    u8 blockData = 0;    // 07h: the block byte last transferred
    // ---- transaction flags (saved with the registers)
    bool wordReadDone = false;
    bool blockEnded = false;

    // The board's segment; not owned. Without one no slave answers.
    CSmbus* segment = nullptr;

private:
    int Protocol() const { return (hostControl >> 2) & 7; }
    bool IsReading() const { return hostAddress & 1; }
    void Error();
    void StartTransaction(u8 oldControl);
    // The read side of 05h and 06h while a word or byte read is pending;
    // false when the read must fail. *out keeps the stored value unless the
    // transfer gives another.
    bool ReadDataRegister(bool high, u8* out, bool peek);
};

}  // namespace emu
