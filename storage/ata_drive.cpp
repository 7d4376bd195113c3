/*
 * Emulates one drive on an ATA channel, either a hard disk or, when packet_ is set, a packet
 * drive. WriteCommand decodes a command and arms a timed event; OnCommandEvent then runs the
 * completion, which moves data between the disk image and the FIFO and raises an interrupt.
 * ReadData and WriteData drain or fill that FIFO and set BSY again when another block is due,
 * which the still repeating event then serves. Events carry a token as their tag, so raising
 * commandToken or irqToken disowns what was armed before. The busy flag shadows the BSY bit, and
 * the two have to change together.
 */
#include "storage/ata_drive.h"

#include <algorithm>
#include <cstring>

#include "devices/field_table.h"
#include "foundation/state_archive.h"
#include "framework/computer_interface.h"
#include "framework/cpu_interface.h"
#include "framework/drive_manager.h"
#include "storage/ata_controller.h"
#include "storage/atapi.h"
#include "storage/builtin_bios.h"

namespace emu {

namespace {

using F = AtaDriveFields;

// Ties each saved name to a field and its reset value; Start, SaveState and LoadState all work
// from this table. The names are part of the saved state, so renaming one affects states already
// written. Status starts as 0x80, without DRDY, so WriteCommand ignores commands until the end of
// a reset sets 0x50.
const fields::Field kFields[] = {
    ZAN_QUEUE("BUFS", I32, 0, "BUFD"),
    ZAN_FIELD(F, "RDAT", U8, spare, 0),
    ZAN_FIELD(F, "RERR", U8, error, 0),
    ZAN_FIELD(F, "RSCN", U8, sectorCount, 0),
    ZAN_FIELD(F, "RSCI", U8, sectorNumber, 0),
    ZAN_FIELD(F, "RSCD", U32, decodedCount, 0),
    ZAN_FIELD(F, "RCLI", U16, cylinderRegister, 0),
    ZAN_FIELD(F, "RDRI", U8, devBit, 0),
    ZAN_FIELD(F, "RHDI", U8, headRegister, 0),
    ZAN_FIELD(F, "MLBA", Bool, lbaMode, 0),
    ZAN_FIELD(F, "RSTS", U8, status, 0x80),
    ZAN_FIELD(F, "DIRQ", U8, irqDisable, 0),
    ZAN_FIELD(F, "BUSY", Bool, busy, 0),
    ZAN_FIELD(F, "IRQT", I64, irqToken, 0),
    ZAN_FIELD(F, "CMDT", I64, commandToken, 0),
    ZAN_FIELD(F, "CMDI", U8, command, 0),
    ZAN_FIELD(F, "IRUB", Bool, clearBusyOnIrq, 0),
    ZAN_FIELD(F, "DIGA", Bool, diagnosticPending, 0),
    ZAN_FIELD(F, "VEFO", Bool, verifyOnly, 0),
    ZAN_FIELD(F, "RWSA", Bool, sectorTransfer, 0),
    ZAN_FIELD(F, "PKSA", Bool, packetExpected, 0),
    ZAN_FIELD(F, "DHVL", U8, driveHead, 0xA0),
    ZAN_FIELD(F, "ATAPBS", U32, packetBlockSize, 0),
    ZAN_FIELD(F, "ATAPRP", U32, packetPosition, 0),
    ZAN_FIELD(F, "ATAPRS", U32, packetRemaining, 0),
    ZAN_FIELD(F, "ATAPRA", Bool, packetActive, 0),
    ZAN_FIELD(F, "ATAPLE", U8, senseKey, 0),
    ZAN_FIELD(F, "ATAPAE", U8, senseCode, 0),
    ZAN_FIELD(F, "MSEC", U8, multipleCount, 128),
    ZAN_FIELD(F, "MTDO", U32, multipleRemaining, 0),
    ZAN_FIELD(F, "MMBT", I32, multipleExtra, 0),
    ZAN_FIELD(F, "RWTD", Bool, transferPending, 0),
    ZAN_FIELD(F, "MMOD", Bool, multipleMode, 0),
    ZAN_FIELD(F, "LCMDST", Block, lastActivity, 0),
};

// Lays the value out low byte first and copies size bytes of it, so size must not exceed 4;
// callers check SizeServed first. A status of 0x50 read as two bytes arrives as 50 00.
void Fill(void* buffer, u32 size, u32 value) {
    u8 bytes[4] = {static_cast<u8>(value), static_cast<u8>(value >> 8), static_cast<u8>(value >> 16),
                   static_cast<u8>(value >> 24)};
    std::memcpy(buffer, bytes, size);
}

// Keeps the four-byte buffer in Fill from being overrun, and rejects odd widths such as 3.
bool SizeServed(u32 size) { return size == 1 || size == 2 || size == 4; }

// The context is taken back as a CEmuObject pointer before it is narrowed, since a void pointer
// carries no base-class offset to correct.
CAtaDrive* Self(void* context) { return static_cast<CAtaDrive*>(static_cast<CEmuObject*>(context)); }

// A string into identify words, first character in the high byte.
void PutString(u16* words, int first, int count, const common::CNarrowString& text) {
    // "AB" becomes the word 0x4142. Characters beyond count words are cut off, and words past the
    // end of the text become zero, which is why the model and serial are padded with spaces
    // beforehand.
    const char* c = text.c_str();
    const int length = text.GetLength();
    for (int k = 0; k < count; ++k) {
        const u8 hi = 2 * k < length ? static_cast<u8>(c[2 * k]) : 0;
        const u8 lo = 2 * k + 1 < length ? static_cast<u8>(c[2 * k + 1]) : 0;
        words[first + k] = static_cast<u16>((hi << 8) | lo);
    }
}

// Only lengthens: a text already longer than length stays as it is and is cut later by PutString.
void PadTo(common::CNarrowString& text, int length) {
    while (text.GetLength() < length) text.Append(" ");
}

}  // namespace

CAtaDrive::CAtaDrive(CDriveSlot* slot, CAtaController* controller, u32 index, bool packet)
    : CDiskDrive(nullptr, controller, index), packet_(packet) {
    SetName("HDD ATA");
    // Attached once the packet flag is known: the geometry depends on it.
    SetMedium(slot);
}

CAtaDrive::~CAtaDrive() = default;

// The cast is unchecked and relies on the constructor, which accepts nothing but a CAtaController.
// Callers still test the result for null.
CAtaController* CAtaDrive::Channel() const { return static_cast<CAtaController*>(GetController()); }

// Two drives share one interrupt line, so the channel's DEV bit decides which of them may drive
// it.
bool CAtaDrive::Selected() const {
    CAtaController* channel = Channel();
    return channel && channel->selected == GetIndex();
}

CCdImage CAtaDrive::GetCdImage() const { return CCdImage(driveSlot, imageSize); }

// A drive without a latched image counts as absent, as does a disabled one or one whose geometry
// is not supported.
bool CAtaDrive::IsPresentOnBus() const {
    return geometrySupported && IsEnabled() && driveSlot && driveSlot->latched;
}

void CAtaDrive::Blink() {
    if (driveSlot) driveSlot->blinkRequest = true;
}

// Stores the main CPU's cycle count as eight bytes, low byte first, in the form the saved block
// uses. Without a computer or CPU the stamp is zero.
void CAtaDrive::Stamp() {
    u64 cycles = 0;
    if (computer)
        if (CCpuInterface* cpu = computer->GetMainCpu()) cycles = cpu->GetCycleCount();
    for (int i = 0; i < 8; ++i) lastActivity[i] = static_cast<u8>(cycles >> (8 * i));
}

bool CAtaDrive::Start(int* value) {
    if (!CDiskDrive::Start(value)) return false;
    if (value && *value < 2000) *value = 2000;
    fifo_.reserve(1024);
    ClearFifo();
    revision_ = "24-01-15";
    // The size is in units of 1048576 bytes, rounded down, so an image of 528482304 bytes is named
    // ZAN_DISK_IMAGE_504MB. The 40 characters fill the 20 identify words exactly.
    model_.Format("ZAN_DISK_IMAGE_%uMB", static_cast<u32>(imageSize / 1048576));
    PadTo(model_, 40);
    // The serial is the low 28 bits of the image size in decimal, so it has at most nine digits,
    // and two images of the same size get the same serial.
    serial_.Format("%u", static_cast<u32>(imageSize & 0x0FFFFFFF));
    PadTo(serial_, 20);
    fields::Reset(kFields, static_cast<AtaDriveFields*>(this));
    // These are the same callbacks and names that RaiseInterrupt and Schedule pass to AddEvent;
    // keep both sides in step.
    return RegisterTimedEvent(&OnIrqEvent, "IRQEvent") && RegisterTimedEvent(&OnCommandEvent, "CMDEvent");
}

void CAtaDrive::Stop() {
    ClearFifo();
    fifo_.shrink_to_fit();
    CDiskDrive::Stop();
}

// ---- registers

bool CAtaDrive::ReadRegister(u32 offset, u32 size, void* buffer, bool quiet) {
    if (!SizeServed(size)) return false;
    if (!quiet) Blink();
    // While the drive is busy, any offset reads as the status, so the host sees BSY instead of
    // half-updated registers.
    u32 value = status;
    if (!busy) {
        switch (offset) {
        case 1: value = error; break;
        case 2: value = sectorCount; break;
        case 3: value = sectorNumber; break;
        case 4: value = cylinderRegister & 0xFF; break;
        case 5: value = cylinderRegister >> 8; break;
        default: value = driveHead; break;
        }
    }
    Fill(buffer, size, value);
    return true;
}

// A quiet read changes nothing. An acknowledging read also raises irqToken, so a delayed interrupt
// that is still armed is dropped rather than delivered after the host has already seen the status.
u8 CAtaDrive::ReadStatus(bool quiet, bool acknowledge) {
    if (quiet) return status;
    Blink();
    if (acknowledge) {
        ++irqToken;
        if (Selected()) SetIrqOnChannel(false);
    }
    return status;
}

void CAtaDrive::WriteSectorCount(u8 value) {
    sectorCount = value;
    // Zero stands for 256 sectors, which the 8-bit register cannot hold, so the real number is
    // kept in decodedCount.
    decodedCount = value == 0 ? 256 : value;
    transferPending = 1;
}

// Writes during a command are ignored so that the address in use cannot change under it. Example:
// 0xE3 gives lbaMode 1, devBit 0 and head 3.
void CAtaDrive::WriteDriveHead(u8 value) {
    if (busy) return;
    status &= static_cast<u8>(~kErr);
    lbaMode = (value >> 6) & 1;
    headRegister = value & 0x0F;
    devBit = (value >> 4) & 1;
    driveHead = value;
}

// ---- interrupts

bool CAtaDrive::SetIrqOnChannel(bool level) {
    CAtaController* channel = Channel();
    // A false result makes RaiseInterrupt fall back on the timed event and makes OnIrqEvent try
    // again later.
    if (!channel || !channel->irqEnabled) return false;
    return channel->SetIrqLevel(level, false, false);
}

// Replaces whatever interrupt was pending: the new token disowns an armed event, and the line is
// lowered first so that a raise starts from low. With rate 0 the line is raised at once if
// possible; otherwise, or with a positive rate, OnIrqEvent does it later. With raise false this
// only cancels.
void CAtaDrive::RaiseInterrupt(bool raise, int rate) {
    ++irqToken;
    CAtaController* channel = Channel();
    const bool line = channel && channel->irqEnabled;
    if (line && Selected()) SetIrqOnChannel(false);
    if (!raise) return;
    if (rate == 0 && !irqDisable && line && SetIrqOnChannel(true)) return;
    clearBusyOnIrq = 0;
    if (busClock)
        busClock->AddEvent(rate > 0 ? rate : 44100, &OnIrqEvent, this, "IRQEvent", static_cast<u64>(irqToken),
                           false);
}

bool CAtaDrive::OnIrqEvent(void* context, CBusClockInterface::CArmedEvent* event) {
    CAtaDrive* self = Self(context);
    // A newer interrupt or an acknowledging status read has replaced this one, so the event ends
    // here.
    if (event->tag != static_cast<u64>(self->irqToken)) return false;
    CAtaController* channel = self->Channel();
    const bool line = channel && channel->irqEnabled;
    if (line && self->Selected()) {
        // Returning true keeps the event alive, so the interrupt is held back until the host
        // enables interrupts again.
        if (self->irqDisable) return true;
        if (!self->SetIrqOnChannel(true)) return true;
    }
    if (self->clearBusyOnIrq) {
        self->status &= static_cast<u8>(~kBsy);
        self->busy = 0;
    }
    return false;
}

// The two halves of a reset, to be called with true and then false. The first half disowns the
// running command, drops its interrupt and data, and leaves the drive busy; the second loads the
// power-on register values and makes it ready. The multipleCount setting survives both.
void CAtaDrive::SetReset(bool assert) {
    if (assert) {
        ++commandToken;
        status = kBsy;
        busy = 1;
        RaiseInterrupt(false, 0);
        ClearFifo();
        packetActive = packetExpected = sectorTransfer = diagnosticPending = 0;
        return;
    }
    error = 0x01;
    headRegister = 0;
    devBit = 0;
    spare = 0;
    sectorNumber = 1;
    sectorCount = 1;
    decodedCount = 1;
    // This signature is how a host tells the kinds of drive apart: 0x14 and 0xEB in the cylinder
    // registers mean a packet drive, zeros a hard disk.
    cylinderRegister = packet_ ? 0xEB14 : 0;
    transferPending = 1;
    busy = 0;
    lbaMode = 0;
    status = 0x50;
    driveHead = 0xA0;
}

// ---- data port

bool CAtaDrive::ReadData(u32 size, void* buffer, bool quiet) {
    if (!SizeServed(size)) return false;
    if (busy || FifoSize() == 0) {
        *static_cast<u8*>(buffer) = status;
        return true;
    }
    u32 value = 0;
    // Near the end of the FIFO fewer bytes than asked for may be left; the missing high bytes then
    // read as zero. The bytes 34 12 give 0x1234.
    const u32 n = std::min<u32>(size, static_cast<u32>(FifoSize()));
    for (u32 i = 0; i < n; ++i) value |= static_cast<u32>(fifo_[fifoFront_ + i]) << (8 * i);
    Fill(buffer, size, value);
    // A quiet read has seen the data by now but must not consume it or start the next block.
    if (quiet) return true;
    fifoFront_ += n;
    if (FifoSize() != 0) return true;
    ClearFifo();
    status &= static_cast<u8>(~kDrq);
    Stamp();
    // More sectors are due. The command event has kept firing while the FIFO held data, and with
    // the FIFO empty its next firing loads the next sector or block.
    if (sectorTransfer && transferPending) {
        status |= kBsy;
        busy = 1;
        return true;
    }
    // Packet READs do not use the command event for further blocks: draining one block loads the
    // next right here. For packet drives sectorCount holds the interrupt reason and
    // cylinderRegister the byte count of the block on offer.
    if (packetActive) {
        if (packetRemaining == 0) {
            packetActive = 0;
            sectorCount = atapi::kReasonDone;
            RaiseInterrupt(true, 0);
        } else if (LoadPacketBlock()) {
            cylinderRegister = static_cast<u16>(FifoSize());
            status |= kDrq;
            RaiseInterrupt(true, 0);
        } else {
            // A block the image cannot give ends the transfer silently.
            ClearFifo();
            status |= kErr;
            packetActive = 0;
        }
        return true;
    }
    // A packet drive reports the end of its data with one more interrupt, which tells the host to
    // fetch the final status.
    if (packet_) {
        sectorCount = atapi::kReasonDone;
        RaiseInterrupt(true, 0);
    }
    // Disowns any command event still armed, so it cannot refill the FIFO after the transfer is
    // over.
    ++commandToken;
    return true;
}

bool CAtaDrive::WriteData(u32 size, const void* buffer) {
    if (!SizeServed(size)) return false;
    // Data the drive did not ask for is swallowed, yet the access still counts as served.
    if (!(status & kDrq) || busy) return true;
    // A command packet is 12 bytes. Sector data is one sector plus multipleExtra, which is 0
    // except in WRITE MULTIPLE; with 7680 extra bytes the block is 8192 bytes, or 16 sectors.
    const i64 block = packetExpected ? 12 : 512 + multipleExtra;
    // Never beyond the block being collected.
    const i64 room = std::max<i64>(0, block - FifoSize());
    Push(static_cast<const u8*>(buffer), static_cast<size_t>(std::min<i64>(size, room)));
    if (FifoSize() < block) return true;
    status &= static_cast<u8>(~kDrq);
    Stamp();
    // The block is complete. BSY keeps the host off until the repeating command event reaches
    // WriteCompletion, which stores the block and asks for the next.
    if (sectorTransfer && transferPending) {
        status |= kBsy;
        busy = 1;
    } else if (packetExpected) {
        status |= kBsy;
        busy = 1;
        ExecutePacket();
    } else {
        ++commandToken;
    }
    return true;
}

// ---- commands

bool CAtaDrive::Schedule(int rate) {
    // The event is tagged with the current commandToken, so WriteCommand has to raise the token
    // before calling this. If nothing could be armed, the command is refused, since no completion
    // would ever clear BSY.
    if (busClock &&
        busClock->AddEvent(rate, &OnCommandEvent, this, "CMDEvent", static_cast<u64>(commandToken), false) > 0)
        return true;
    RefuseCommand();
    return false;
}

// Flags the error without an interrupt, unlike Abort; the end of WriteCommand sees ERR and clears
// BSY.
void CAtaDrive::RefuseCommand() {
    error |= 0x04;
    status |= kErr;
}

void CAtaDrive::Abort() {
    error |= 0x04;
    status |= kErr;
    RaiseInterrupt(true, 1000);
}

// Used when a packet drive gets a hard disk command: besides failing, it shows the packet
// signature so the host can recognise the kind of drive.
void CAtaDrive::AbortWithSignature(int rate) {
    error |= 0x04;
    status |= kErr;
    sectorNumber = 1;
    sectorCount = 1;
    decodedCount = 1;
    cylinderRegister = 0xEB14;
    transferPending = 1;
    RaiseInterrupt(true, rate);
}

bool CAtaDrive::WriteCommand(u32 size, const void* buffer) {
    if (size > 4) return false;
    Blink();
    // A command that arrives while the drive is busy or not ready is dropped without an error.
    if (busy || !(status & kDrdy)) return true;
    const u8 c = *static_cast<const u8*>(buffer);
    Stamp();
    multipleExtra = 0;
    multipleMode = 0;
    // From here on the previous command's event is stale; Schedule below arms with the new value.
    ++commandToken;
    status |= kBsy;
    status &= static_cast<u8>(~kErr);
    // A READ the host left unfinished must not feed the next command's data
    // phase with its blocks.
    packetActive = 0;
    // Both flags are stored after the switch for whatever command came, so one that moves no data
    // also ends the data phase of its predecessor.
    bool rwsa = false;
    bool pksa = false;
    const u32 count = sectorCount == 0 ? 256 : sectorCount;
    switch (c) {
    case 0x08:
        if (!packet_) {
            Abort();
            break;
        }
        SetReset(true);
        SetReset(false);
        status &= static_cast<u8>(~kBsy);
        RaiseInterrupt(true, 1000);
        break;
    case 0x20:
    case 0x40:
        if (packet_) {
            AbortWithSignature(2000);
            break;
        }
        verifyOnly = c == 0x40;
        multipleRemaining = 0;
        rwsa = true;
        Schedule(22050);
        break;
    case 0x30:
    case 0x3C:
        if (packet_) {
            AbortWithSignature(2000);
            break;
        }
        verifyOnly = 0;
        multipleRemaining = 0;
        // The host may fill the FIFO at once, without waiting for the event. WriteCompletion keeps
        // returning true until a whole block has arrived.
        status |= kDrq;
        status &= static_cast<u8>(~kBsy);
        rwsa = true;
        Schedule(22050);
        break;
    case 0x90:
        if (!Schedule(15)) diagnosticPending = 0;
        break;
    case 0x91:
        Schedule(75);
        break;
    case 0x98:
    case 0xE5:
    case 0xE7:
    case 0xEF:
        Schedule(150);
        break;
    case 0xA0:
        if (!packet_) {
            sectorCount = atapi::kReasonDone;
            Abort();
            break;
        }
        if (CBuiltinBios* bios = Bios()) bios->NoteGuestPacketCommand();
        // The host passes its byte limit per block in the cylinder registers. 0xFFFF is lowered to
        // the even value 0xFFFE.
        packetBlockSize = cylinderRegister == 0xFFFF ? 0xFFFE : cylinderRegister;
        verifyOnly = 0;
        sectorCount = atapi::kReasonPacket;
        status |= kDrq;
        status &= static_cast<u8>(~kBsy);
        pksa = true;
        break;
    case 0xA1:
        if (packet_) {
            Schedule(1000);
            break;
        }
        error |= 0x04;
        status |= kErr;
        sectorNumber = 1;
        sectorCount = 1;
        decodedCount = 1;
        // A hard disk refuses IDENTIFY PACKET DEVICE and shows zeros here, the signature of a
        // drive without packet commands.
        cylinderRegister = 0;
        transferPending = 1;
        RaiseInterrupt(true, 1000);
        break;
    case 0xC4:
    case 0xC5:
        if (packet_) {
            AbortWithSignature(2000);
            break;
        }
        // The host has turned multiple mode off by setting a block size of 0, so there is no block
        // to transfer.
        if (multipleCount == 0) {
            RefuseCommand();
            break;
        }
        verifyOnly = 0;
        multipleMode = 1;
        multipleRemaining = count;
        rwsa = true;
        if (c == 0xC5) {
            const u32 m = std::min<u32>(multipleCount, count);
            // Sizes the first block. With 20 sectors asked for and multipleCount 16, m is 16 and
            // multipleExtra 15 * 512 = 7680; WriteCompletion later resizes it for the remaining 4
            // sectors.
            multipleExtra = static_cast<i32>((m - 1) * 512);
            status |= kDrq;
            status &= static_cast<u8>(~kBsy);
        }
        Schedule(22050);
        break;
    case 0xC6:
        Schedule(1000);
        break;
    case 0xDA:
        Schedule(100);
        break;
    case 0xEC:
        if (packet_) {
            AbortWithSignature(1000);
            break;
        }
        Schedule(1000);
        break;
    default:
        if ((c & 0xF0) == 0x10) {
            Schedule(15);
        } else if ((c & 0xF0) == 0x70) {
            Schedule(1300);
        } else {
            Abort();
        }
        break;
    }
    // An immediate failure has no completion to clear BSY, so it is cleared here for each of the
    // failing paths above.
    if (status & kErr) status &= static_cast<u8>(~kBsy);
    sectorTransfer = rwsa;
    packetExpected = pksa;
    // The low digit of 0x1x and 0x7x commands does not matter, so it is removed to match the
    // single cases in OnCommandEvent.
    command = (c & 0xF0) == 0x10 || (c & 0xF0) == 0x70 ? static_cast<u8>(c & 0xF0) : c;
    // Has to follow the last change to status above, because the data and register paths test busy
    // rather than the BSY bit.
    busy = (status & kBsy) ? 1 : 0;
    ClearFifo();
    return true;
}

// Turns the registers into cylinder, head and sector and selects that sector for the transfer that
// follows. False means the address is outside the geometry or could not be selected. The raise
// flag becomes false only when an LBA address meets an empty geometry, and AddressError then sends
// no interrupt.
bool CAtaDrive::CheckAddress(bool* raise) {
    *raise = true;
    u64 c = 0, h = 0, s = 0;
    if (lbaMode) {
        const u64 hs = heads * sectorsPerTrack;
        if (hs == 0) {
            *raise = false;
            return false;
        }
        const u64 lba = (static_cast<u64>(headRegister) << 24) | (static_cast<u64>(cylinderRegister) << 8) |
                        sectorNumber;
        // With 16 heads and 63 sectors hs is 1008, so LBA 2000 gives cylinder 1, rest 992, head 15
        // and sector 48.
        c = lba / hs;
        const u64 r = lba % hs;
        h = r / sectorsPerTrack;
        s = r % sectorsPerTrack + 1;
    } else {
        c = cylinderRegister;
        h = headRegister;
        s = sectorNumber;
    }
    // Sectors count from 1 in the registers, so 0 is refused; this also keeps s - 1 below from
    // wrapping around.
    if (c >= cylinders || h >= heads || s < 1 || s > sectorsPerTrack) return false;
    return SelectSector(c, h, s - 1);
}

// Reports "ID not found" and ends the data phase. Callers return false afterwards, so the command
// event stops as well.
void CAtaDrive::AddressError(bool raise) {
    status |= kErr;
    error |= 0x10;
    sectorTransfer = 0;
    if (raise) RaiseInterrupt(true, 0);
}

// Moves the address registers to the next sector, leaving the check to CheckAddress. LBA addresses
// wrap after 28 bits. In CHS mode with 16 heads and 63 sectors, cylinder 0, head 15, sector 63 is
// followed by cylinder 1, head 0, sector 1.
void CAtaDrive::Advance() {
    if (lbaMode) {
        const u32 lba = ((static_cast<u32>(headRegister) << 24) | (static_cast<u32>(cylinderRegister) << 8) |
                         sectorNumber) + 1;
        sectorNumber = static_cast<u8>(lba);
        cylinderRegister = static_cast<u16>(lba >> 8);
        headRegister = static_cast<u8>((lba >> 24) & 0x0F);
        return;
    }
    if (sectorNumber + 1u > sectorsPerTrack) {
        sectorNumber = 1;
        if (headRegister + 1u >= heads) {
            headRegister = 0;
            ++cylinderRegister;
        } else {
            ++headRegister;
        }
    } else {
        ++sectorNumber;
    }
}

void CAtaDrive::CompleteSimple() {
    status &= static_cast<u8>(~kBsy);
    busy = 0;
    RaiseInterrupt(true, 0);
}

// Runs on each firing of the command event for reads and verifies, one sector or one multiple
// block at a time. The result is true while more is to come, which keeps the event firing.
bool CAtaDrive::ReadCompletion() {
    // The host is still reading the previous block; try again at the next firing.
    if (FifoSize() != 0) return true;
    Stamp();
    if (CBuiltinBios* bios = Bios()) bios->NoteGuestDiskRead();
    status &= static_cast<u8>(~kBsy);
    busy = 0;
    bool raise = true;
    if (!CheckAddress(&raise)) {
        AddressError(raise);
        return false;
    }
    if (command != 0xC4) {
        if (!verifyOnly) {
            std::vector<u8> sector(static_cast<size_t>(sectorSize), 0);
            ReadBytes(sector.data(), static_cast<i32>(sectorSize), -1);
            Push(sector.data(), sector.size());
        }
        sectorTransfer = 1;
        // decodedCount does the counting while sectorCount mirrors it in 8 bits: for 256 sectors
        // the register starts at 0 and wraps to 255 just as decodedCount reaches 255.
        if (decodedCount != 0) {
            --decodedCount;
            --sectorCount;
            transferPending = decodedCount != 0;
        }
        Advance();
        if (decodedCount == 0) sectorTransfer = 0;
        // A verify has nothing for the host to fetch, so DRQ stays clear and the next firing goes
        // straight on to the next sector.
        if (!verifyOnly) status |= kDrq;
        RaiseInterrupt(true, 0);
        return decodedCount != 0;
    }
    // In multiple mode multipleRemaining does the counting. With 20 sectors and a multipleCount of
    // 16, the first firing delivers 16 and the second 4.
    const u32 n = std::min<u32>(multipleCount, multipleRemaining);
    multipleRemaining -= n;
    std::vector<u8> block(static_cast<size_t>(n) * 512, 0);
    bool failed = false;
    for (u32 i = 0; i < n; ++i) {
        sectorTransfer = 1;
        if (ReadBytes(block.data() + i * 512, 512, -1) != 512) failed = true;
        Advance();
        // The next sector of the block must be there; past the block the
        // next firing checks the address again.
        if (i + 1 < n) {
            bool ignored = true;
            if (!CheckAddress(&ignored)) failed = true;
        }
    }
    // The block is handed over even if part of it failed, together with ERR; clearing
    // multipleRemaining makes it the last one.
    Push(block.data(), block.size());
    if (failed) {
        status |= kErr;
        multipleRemaining = 0;
        error = 0x04;
    }
    transferPending = multipleRemaining != 0;
    if (!transferPending) sectorTransfer = 0;
    status |= kDrq;
    RaiseInterrupt(true, 0);
    return transferPending != 0;
}

// The counterpart of ReadCompletion: it waits for a full block from the host, stores it at the
// current address and sets DRQ for the next one. True again means that the event has to keep
// firing.
bool CAtaDrive::WriteCompletion() {
    if (FifoSize() < 512 + multipleExtra) return true;
    Stamp();
    status &= static_cast<u8>(~kBsy);
    busy = 0;
    bool raise = true;
    if (!CheckAddress(&raise)) {
        AddressError(raise);
        return false;
    }
    if (command != 0xC5) {
        WriteBytes(fifo_.data() + fifoFront_, 512, -1);
        fifoFront_ += 512;
        if (FifoSize() == 0) ClearFifo();
        sectorTransfer = 1;
        if (decodedCount != 0) {
            --decodedCount;
            --sectorCount;
            transferPending = decodedCount != 0;
        }
        Advance();
        if (decodedCount != 0)
            status |= kDrq;
        else
            sectorTransfer = 0;
        RaiseInterrupt(true, 0);
        return decodedCount != 0;
    }
    bool failed = false;
    while (FifoSize() > 0) {
        const i32 piece = static_cast<i32>(std::min<i64>(512, FifoSize()));
        if (WriteBytes(fifo_.data() + fifoFront_, piece, -1) != piece) failed = true;
        fifoFront_ += static_cast<size_t>(piece);
        Advance();
        // Only an address that still has data waiting is checked here; the one after the block is
        // checked by the next firing, if there is one.
        if (FifoSize() > 0) {
            bool ignored = true;
            if (!CheckAddress(&ignored)) failed = true;
        }
    }
    ClearFifo();
    const u32 b = std::min<u32>(multipleCount, multipleRemaining);
    multipleRemaining -= b;
    const u32 m = std::min<u32>(multipleCount, multipleRemaining);
    // Sizes the next block. After 16 of 20 sectors, m is 4 and the extra 1536, so WriteData
    // collects 2048 bytes. When nothing remains the value is -512, which LoadState therefore has
    // to accept.
    multipleExtra = (static_cast<i32>(m) - 1) * 512;
    if (failed) {
        status |= kErr;
        multipleRemaining = 0;
        error = 0x04;
    }
    transferPending = multipleRemaining != 0;
    if (transferPending)
        status |= kDrq;
    else
        sectorTransfer = 0;
    RaiseInterrupt(true, 0);
    return transferPending != 0;
}

// Builds the 256-word identify block from the current geometry or, for a packet drive, mostly from
// fixed values, and queues it as a single data block.
void CAtaDrive::IdentifyCompletion() {
    status &= static_cast<u8>(~kBsy);
    busy = 0;
    u16 w[256] = {};
    if (!packet_) {
        const u32 c = static_cast<u32>(cylinders), h = static_cast<u32>(heads), s = static_cast<u32>(sectorsPerTrack);
        const u32 b = static_cast<u32>(sectorSize);
        const u32 total = c * h * s;
        w[0] = 0x0442;
        w[1] = static_cast<u16>(c);
        w[3] = static_cast<u16>(h);
        w[4] = static_cast<u16>(b * s);
        w[5] = static_cast<u16>(b);
        w[6] = static_cast<u16>(s);
        PutString(w, 10, 10, serial_);
        w[20] = 1;
        w[21] = 0x0100;
        PutString(w, 23, 4, revision_);
        PutString(w, 27, 20, model_);
        w[47] = 0x0080;
        w[48] = 1;
        // The limit is 1024 cylinders * 16 heads * 63 sectors * 512 bytes. LBA support is
        // announced only for images larger than that.
        w[49] = imageSize > 528482304ull ? 0x0200 : 0;
        w[51] = 0x0400;
        w[53] = 1;
        w[54] = static_cast<u16>(c);
        w[55] = static_cast<u16>(h);
        w[56] = static_cast<u16>(s);
        // The sector total is split with its low word first: 1000 * 16 * 63 = 1008000 is 0xF6180,
        // stored as 0x6180 and 0x000F. Words 60 and 61 repeat it as the LBA capacity.
        w[57] = static_cast<u16>(total);
        w[58] = static_cast<u16>(total >> 16);
        w[59] = static_cast<u16>(0x0100 | multipleCount);
        w[60] = static_cast<u16>(total);
        w[61] = static_cast<u16>(total >> 16);
        w[80] = 0x001E;
    } else {
        w[0] = 0x8580;
        PutString(w, 23, 4, revision_);
        PutString(w, 27, 20, model_);
        w[49] = 0x0200;
        w[51] = 0x0400;
        w[64] = 1;
        for (int i = 65; i <= 68; ++i) w[i] = 5;
        w[80] = 0x001E;
    }
    u8 bytes[512];
    // Words go out low byte first, so a string word 0x5A41, "ZA", reaches the host as 41 5A, the
    // order ATA uses for identify strings.
    for (int i = 0; i < 256; ++i) {
        bytes[2 * i] = static_cast<u8>(w[i]);
        bytes[2 * i + 1] = static_cast<u8>(w[i] >> 8);
    }
    Push(bytes, sizeof bytes);
    status |= kDrq;
    RaiseInterrupt(true, 0);
}

bool CAtaDrive::OnCommandEvent(void* context, CBusClockInterface::CArmedEvent* event) {
    CAtaDrive* self = Self(context);
    // A later command, a reset or the end of the data phase has raised the token, so this firing
    // belongs to a finished command.
    if (event->tag != static_cast<u64>(self->commandToken)) return false;
    switch (self->command) {
    case 0x10:
    case 0x70:
    case 0x91:
    case 0xDA:
    case 0xE7:
    case 0xEF:
        self->CompleteSimple();
        return false;
    case 0x98:
    case 0xE5:
        // In the answer to CHECK POWER MODE, 0xFF means active or idle; decodedCount is kept in
        // line with the register.
        self->sectorCount = 0xFF;
        self->decodedCount = 255;
        self->transferPending = 1;
        self->CompleteSimple();
        return false;
    case 0xC6:
        self->status &= static_cast<u8>(~kBsy);
        self->busy = 0;
        // 128 sectors is the largest block, matching word 47 of the identify data. A count of 0 is
        // accepted and makes later 0xC4 and 0xC5 commands fail.
        if (self->sectorCount > 128) {
            self->status |= kErr;
            self->error = 0x04;
        } else {
            self->multipleCount = self->sectorCount;
        }
        self->RaiseInterrupt(true, 0);
        return false;
    case 0x90:
        self->diagnosticPending = 0;
        self->error = 0x01;
        self->sectorNumber = self->sectorCount = 1;
        self->decodedCount = 1;
        self->headRegister = 0;
        self->devBit = 0;
        self->spare = 0;
        self->cylinderRegister = 0;
        self->lbaMode = 0;
        // BSY stays set and no interrupt is raised here, so the diagnostic does not end with this
        // event.
        self->status = 0xD0;
        self->busy = 1;
        self->transferPending = 1;
        self->ClearFifo();
        return false;
    case 0xEC:
    case 0xA1:
        self->IdentifyCompletion();
        return false;
    case 0x20:
    case 0x40:
    case 0xC4:
        return self->ReadCompletion();
    case 0x30:
    case 0x3C:
    case 0xC5:
        return self->WriteCompletion();
    default:
        return false;
    }
}

// ---- packet commands

void CAtaDrive::ExecutePacket() {
    // Runs as soon as WriteData has the twelfth byte, without a timed event.
    status &= static_cast<u8>(~kBsy);
    packetExpected = 0;
    busy = 0;
    if (FifoSize() < atapi::kPacketBytes) {
        FailPacket();
        return;
    }
    u8 packet[atapi::kPacketBytes];
    std::memcpy(packet, fifo_.data() + fifoFront_, sizeof packet);
    ClearFifo();
    sectorCount = atapi::kReasonPacket;
    decodedCount = 1;
    transferPending = 1;
    cylinderRegister = 0;
    // The sense pair of the last failure goes in with the packet, so it must not be cleared before
    // this call; it is cleared further down, once the packet has succeeded.
    const atapi::Reply reply = atapi::Execute(packet, GetCdImage(), atapi::Sense{senseKey, senseCode});
    if (!reply.ok) {
        FailPacket();
        return;
    }
    if (reply.read) {
        packetBlockSize = atapi::ReadBlockSize(packetBlockSize);
        packetPosition = reply.position;
        packetRemaining = reply.length;
        // A READ shorter than one block must not fetch more than was asked for.
        if (packetBlockSize > packetRemaining) packetBlockSize = static_cast<u32>(packetRemaining);
        if (!LoadPacketBlock()) {
            FailPacket();
            return;
        }
        packetActive = 1;
    } else {
        Push(reply.data.data(), reply.data.size());
    }
    senseKey = senseCode = 0;
    // What is in the FIFO decides the phase: data to fetch with its byte count in the cylinder
    // registers, or straight to the final status.
    if (FifoSize() > 0) {
        sectorCount = atapi::kReasonData;
        cylinderRegister = static_cast<u16>(FifoSize());
        status |= kDrq;
    } else {
        sectorCount = atapi::kReasonDone;
    }
    RaiseInterrupt(true, 0);
    error = 0;
}

// Every failure, including an image that cannot be read, leaves the same sense pair, which stays
// until a later packet succeeds.
void CAtaDrive::FailPacket() {
    status |= kErr;
    senseKey = atapi::kIllegalRequest;
    senseCode = atapi::kInvalidOpcode;
    error = 0x04;
    sectorCount = atapi::kReasonDone;
    ClearFifo();
    RaiseInterrupt(true, 0);
}

// Appends the next block of a READ to the FIFO and moves the position on. A short read counts as
// failure and empties the FIFO, so the host gets a block whole or not at all.
bool CAtaDrive::LoadPacketBlock() {
    const u32 length = packetBlockSize;
    const size_t at = fifo_.size();
    fifo_.resize(at + length);
    const u64 got = GetCdImage().Read(packetPosition, fifo_.data() + at, length);
    if (got < length) {
        ClearFifo();
        return false;
    }
    packetPosition += got;
    packetRemaining -= std::min(got, packetRemaining);
    // Shrinks the last block. With 6144 bytes to read in blocks of 4096, 2048 remain after the
    // first, so the next block is 2048.
    if (got > packetRemaining) packetBlockSize = static_cast<u32>(packetRemaining);
    return true;
}

// ---- state

bool CAtaDrive::SaveState(common::CStateArchive* archive) {
    // The saved position and length are 32 bits wide: a READ beyond 4 GiB of
    // the image cannot be saved while it runs.
    if (packetActive && (packetPosition > 0xFFFFFFFFull || packetRemaining > 0xFFFFFFFFull)) {
        PrintError("[ERROR] Device \"%s\" state: a CD read beyond 4 GB is in progress and cannot be saved",
                   name_.c_str());
        return false;
    }
    if (!CDiskDrive::SaveState(archive)) return false;
    const u8 version = 0;
    if (!archive->WriteU8(version, common::CNarrowString("VER")) ||
        !archive->WriteString(model_, common::CNarrowString("STMN")) ||
        !archive->WriteString(serial_, common::CNarrowString("STSN")))
        return false;
    // Only the unread part of the FIFO is saved; bytes before fifoFront_ have already gone to the
    // host.
    const fields::QueueView queue{fifo_.data() + fifoFront_, static_cast<u64>(FifoSize())};
    return fields::Save(archive, kFields, static_cast<const AtaDriveFields*>(this), &queue);
}

bool CAtaDrive::LoadState(common::CStateArchive* archive, void* context) {
    if (!CDiskDrive::LoadState(archive, context)) return false;
    u8 version = 0xFF;
    common::CNarrowString model, serial;
    if (!archive->ReadU8(version, common::CNarrowString("VER")) || version != 0) return Refuse("VER");
    if (!archive->ReadString(model, common::CNarrowString("STMN"))) return Refuse("STMN");
    if (!archive->ReadString(serial, common::CNarrowString("STSN"))) return Refuse("STSN");
    // Loading goes into a copy that is checked before it replaces the live fields, so a refused
    // state leaves this class's registers, names and FIFO as they were.
    AtaDriveFields loaded = *this;
    std::vector<u8> staged[1];
    const i64 limit[1] = {kFifoLimit};
    if (!fields::Load(archive, kFields, &loaded, staged, limit, this)) return false;
    if (loaded.devBit > 1) return Refuse("RDRI");
    if (loaded.headRegister > 15) return Refuse("RHDI");
    if (loaded.multipleCount > 128) return Refuse("MSEC");
    // The range covers what the write path produces: -512 after the last block, up to 127 * 512
    // for a block of 128 sectors.
    if (loaded.multipleExtra < -512 || loaded.multipleExtra > 127 * 512) return Refuse("MMBT");
    // A running READ's block sizes the next image read.
    if (loaded.packetActive && (loaded.packetBlockSize > atapi::kMaxBlock ||
                                (loaded.packetBlockSize == 0 && loaded.packetRemaining != 0)))
        return Refuse("ATAPBS");
    static_cast<AtaDriveFields&>(*this) = loaded;
    model_ = model;
    serial_ = serial;
    ClearFifo();
    Push(staged[0].data(), staged[0].size());
    return true;
}

}  // namespace emu
