#include "machine/smbus_host.h"

#include "machine/smbus.h"

namespace emu {

namespace {

constexpr u8 kControlWritable = 0x5F;

bool IsBlockSuccess(u32 status) { return (status & ~kSmbusLastByte) == kSmbusDone; }

}  // namespace

void CSmbusHost::Error() {
    hostStatus |= kDeviceError;
    hostControl &= static_cast<u8>(~kStart);
}

void CSmbusHost::StartTransaction(u8 oldControl) {
    blockEnded = false;
    hostStatus &= static_cast<u8>(~kFailed);
    CSmbusDevice* slave = segment ? segment->GetSelectedSlave() : nullptr;
    if (!slave) {
        Error();
        return;
    }
    hostStatus |= kBusy;
    slave->SetCommand(hostCommand, hostAddress & 1);
    u32 status = kSmbusDone;
    switch (Protocol()) {
    case 0:
        if (IsReading()) segment->QuickRead(&status);
        else segment->QuickWrite(&status);
        if (status == kSmbusPending) hostControl = oldControl;
        else if (status != kSmbusDone) Error();
        break;
    case 1:
        // Send/receive byte moves nothing; the next status read reports done.
        break;
    case 2:
    case 3: {
        const bool word = Protocol() == 3;
        if (word) wordReadDone = false;
        if (IsReading()) break;
        const u8 bytes[2] = {hostData0, hostData1};
        if (!segment->WriteData(word ? 2 : 1, bytes, &status)) break;
        if (status == kSmbusPending) {
            hostControl = oldControl;
            break;
        }
        hostControl &= static_cast<u8>(~kStart);
        if (status == kSmbusDone) hostStatus |= kDone;
        else hostStatus |= kDeviceError;
        break;
    }
    case 5:
        segment->BlockStart(hostData0, &status);
        if (status == kSmbusPending) hostControl = oldControl;
        else if (status == kSmbusDone) blockEnded = hostData0 == 0;
        else Error();
        break;
    default:
        Error();
        break;
    }
}

bool CSmbusHost::Write(u32 offset, u32 size, u8 value) {
    if (size != 1 || !Serves(offset)) return false;
    switch (offset) {
    case 0x00:
        hostStatus &= static_cast<u8>(~(value & ~kBusy));
        break;
    case 0x02: {
        const u8 oldControl = hostControl;
        bool pending = (oldControl & kStart) != 0;
        hostControl = value & kControlWritable;
        if ((value & kKill) && (pending || (hostStatus & kBusy))) {
            hostStatus = static_cast<u8>((hostStatus & ~kBusy) | kFailed);
            pending = false;
        }
        if (!(value & kStart)) {
            if (pending) hostControl |= kStart;
            break;
        }
        StartTransaction(oldControl);
        break;
    }
    case 0x03:
        hostCommand = value;
        break;
    case 0x04:
        hostAddress = value;
        if (segment) {
            segment->SelectSlave(value >> 1);
            if (CSmbusDevice* slave = segment->GetSelectedSlave()) slave->SetCommand(hostCommand, value & 1);
        }
        break;
    case 0x05: {
        const u8 old = hostData0;
        hostData0 = value;
        if ((hostControl & kStart) && !(hostStatus & kBusy) && Protocol() == 5 && segment) {
            u32 status = kSmbusDone;
            segment->BlockStart(hostData0, &status);
            if (status == kSmbusPending) hostData0 = old;
            else if (status == kSmbusDone) blockEnded = hostData0 == 0;
            else Error();
        }
        break;
    }
    case 0x06:
        hostData1 = value;
        break;
    case 0x07: {
        const u8 old = blockData;
        blockData = value;
        if ((hostControl & kStart) && !IsReading() && !(hostStatus & kBusy) && Protocol() == 5 && !blockEnded &&
            segment) {
            u32 status = kSmbusDone;
            if (!segment->BlockWrite(1, &blockData, &status)) break;
            if (status == kSmbusPending) {
                blockData = old;
            } else if (IsBlockSuccess(status)) {
                hostStatus |= kDone;
                if (status & kSmbusLastByte) blockEnded = true;
            } else {
                Error();
            }
        }
        break;
    }
    }
    return true;
}

bool CSmbusHost::ReadDataRegister(bool high, u8* out, bool peek) {
    *out = high ? hostData1 : hostData0;
    const bool pendingRead = (hostControl & kStart) && IsReading() && !(hostStatus & kBusy) && segment;
    if (!pendingRead) return true;
    u32 status = kSmbusDone;
    if (Protocol() == 2 && !high) {
        u8 byte = 0;
        if (!segment->ReadData(1, &byte, peek, &status)) return false;
        if (status == kSmbusPending) return true;
        if (peek) {
            if (status == kSmbusDone) *out = byte;
            return true;
        }
        hostControl &= static_cast<u8>(~kStart);
        if (status == kSmbusDone) {
            hostData0 = byte;
            *out = byte;
            hostStatus |= kDone;
        } else {
            hostStatus |= kDeviceError;
        }
        return true;
    }
    if (Protocol() == 3 && !wordReadDone) {
        u8 word[2] = {0, 0};
        if (!segment->ReadData(2, word, peek, &status)) {
            if (!peek) {
                Error();
                wordReadDone = true;
            }
            return true;
        }
        if (status == kSmbusPending) return true;
        if (peek) {
            if (status == kSmbusDone) *out = word[high ? 1 : 0];
            return true;
        }
        wordReadDone = true;
        if (status == kSmbusDone) {
            hostData0 = word[0];
            hostData1 = word[1];
            hostStatus |= kDone;
            *out = word[high ? 1 : 0];
        } else {
            Error();
        }
    }
    return true;
}

bool CSmbusHost::Read(u32 offset, u32 size, u8* out, bool peek) {
    if (size != 1 || !Serves(offset) || !out) return false;
    switch (offset) {
    case 0x00: {
        u8 status = hostStatus;
        // Busy beside another bit reads as not busy.
        if ((status & kBusy) && (status & ~kBusy)) status &= static_cast<u8>(~kBusy);
        *out = status;
        // A look changes nothing.
        if (peek) break;
        status &= static_cast<u8>(~kBusy);
        if ((hostControl & kStart) && !blockEnded) status |= kDone;
        hostStatus = status;
        break;
    }
    case 0x02:
        *out = hostControl & static_cast<u8>(~kStart);
        break;
    case 0x03:
        *out = hostCommand;
        break;
    case 0x04:
        *out = hostAddress;
        break;
    case 0x05:
        return ReadDataRegister(false, out, peek);
    case 0x06:
        return ReadDataRegister(true, out, peek);
    case 0x07: {
        *out = blockData;
        if (!((hostControl & kStart) && IsReading() && !(hostStatus & kBusy) && Protocol() == 5 && !blockEnded &&
              segment))
            break;
        u8 byte = 0;
        u32 status = kSmbusDone;
        if (!segment->BlockRead(1, &byte, peek, &status) || status == kSmbusPending) break;
        if (peek) {
            if (IsBlockSuccess(status)) *out = byte;
            break;
        }
        if (IsBlockSuccess(status)) {
            blockData = byte;
            *out = byte;
            hostStatus |= kDone;
            if (status & kSmbusLastByte) blockEnded = true;
        } else {
            Error();
        }
        break;
    }
    }
    return true;
}

}  // namespace emu
