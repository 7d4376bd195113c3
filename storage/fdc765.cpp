/*
 * Emulates a floppy disk controller as a guest programs it, through three one-byte I/O ports.
 * Bytes written to the data port gather in commandBytes until the length given by FormOf is
 * reached; RunCommandPhase then carries the command out, and its answer waits in a ring FIFO that
 * data port reads drain. Sector commands run to completion inside the write of their last byte,
 * moving data between drive and DMA channel, whereas a seek under way is left to the drive and
 * reports through OnSeekComplete. st0 holds the next interrupt status to be sensed and
 * pendingStatus_ the later ones, while pendingInterrupts counts how many may still be sensed.
 */
#include "storage/fdc765.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "devices/dma_channel.h"
#include "devices/field_table.h"
#include "foundation/state_archive.h"
#include "framework/interrupt_bus.h"
#include "framework/resources.h"

namespace emu {

namespace {

static_assert(std::endian::native == std::endian::little, "the FIFO and command blocks are kept as saved");

using F = FloppyControllerFields;

// Three of these fields are packed registers. spare1 has the two SPECIFY bytes in bits 0-15, the
// LOCK bit in bit 16 and the counted cylinder of drive 0 in bits 24-31. spare2 has CONFIGURE bytes
// 2 and 3 in bits 0-15, the PERPENDICULAR bits in 16-21 and the last transfer's end sector in
// 24-31. spare3 has the result interrupt mark in bit 0 and the counted cylinders of drives 1-3 in
// bytes 1-3. Changing a layout changes the meaning of saved states.
const fields::Field kFields[] = {
    ZAN_VERSION(),
    ZAN_FIELD(F, "DIDX", U8, selectedIndex, 0),
    ZAN_FIELD(F, "RSTT", I64, resetTag, 0),
    ZAN_FIELD(F, "RSTF", Bool, inReset, 0),
    ZAN_FIELD(F, "STSR", I32, mainStatus, 0x80),
    ZAN_FIELD(F, "CMDR", I32, commandRegister, 0),
    ZAN_FIELD(F, "ST0R", I32, st0, 0),
    ZAN_FIELD(F, "ST1R", I32, st1, 0),
    ZAN_FIELD(F, "ST2R", I32, st2, 0),
    ZAN_FIELD(F, "ST3R", I32, st3, 0),
    ZAN_FIELD(F, "WMOD", U8, executionPhase, 0),
    ZAN_FIELD(F, "AFDC", Bool, controllerEnabled, 0),
    ZAN_FIELD(F, "ADMA", Bool, dmaEnabled, 0),
    ZAN_FIELD(F, "AIRQ", Bool, interruptGate, 0),
    ZAN_FIELD(F, "SDMA", Bool, dmaMode, 0),
    ZAN_FIELD(F, "MTR0", Bool, motor[0], 0),
    ZAN_FIELD(F, "MTR1", Bool, motor[1], 0),
    ZAN_FIELD(F, "MTR2", Bool, motor[2], 0),
    ZAN_FIELD(F, "MTR3", Bool, motor[3], 0),
    ZAN_FIELD(F, "OUDT", Block, fifo, 0),
    ZAN_FIELD(F, "OUAI", I32, fifoWrite, 0),
    ZAN_FIELD(F, "OUGI", I32, fifoRead, 0),
    ZAN_FIELD(F, "OUC1", I32, fifoCount, 0),
    ZAN_FIELD(F, "OUC2", I32, fifoTotal, 0),
    ZAN_FIELD(F, "INC1", I32, inputCounter1, 0),
    ZAN_FIELD(F, "INC2", I32, inputCounter2, 0),
    ZAN_FIELD(F, "CIDX", I32, commandIndex, static_cast<u64>(-1)),
    ZAN_FIELD(F, "CDAT", Block, commandBytes, 0),
    ZAN_FIELD(F, "CSIZ", I32, commandLength, 0),
    ZAN_QUEUE("ST0S", I32, 0, "ST0D"),
    ZAN_FIELD(F, "TSTP", I32, spare1, 0),
    ZAN_FIELD(F, "SCTD", I32, spare2, 0),
    ZAN_FIELD(F, "BYTD", I32, spare3, 0),
    ZAN_FIELD(F, "HIRQ", I32, pendingInterrupts, 0),
    ZAN_FIELD(F, "FLYB", Bool, readyAfterReset, 1),
};

// Main status bits: RQM says a byte may pass, DIO that it goes towards the CPU, NDM marks
// execution without DMA, and BUSY a command in progress. The low four bits are one per drive, set
// while that drive seeks, so code that rebuilds the register for a new phase has to carry them
// over.
constexpr u32 kRqm = 0x80;
constexpr u32 kDio = 0x40;
constexpr u32 kNdm = 0x20;
constexpr u32 kBusy = 0x10;
constexpr u32 kDriveBusy = 0x0F;

// The 82077AA's commands, by the bits of the first byte that name them.
enum class Command {
    kInvalid, kReadData, kReadDeleted, kVerify, kScan, kWriteData, kWriteDeleted, kReadTrack, kReadId, kFormat,
    kSpecify, kSenseDrive, kRecalibrate, kSenseInterrupt, kDumpRegisters, kSeek, kVersion, kPerpendicular,
    kConfigure, kLock, kRelativeSeek,
};

struct CommandForm {
    Command command;
    u8 mask;   // the bits that name it; the others are MT, MFM, SK, DIR, LOCK
    u8 value;
    u8 length;  // bytes with the first
};

// No first byte matches rows of two different commands, so the order of the rows is free; a new
// row must keep it that way. For example 0xE6 & 0x1F is 0x06, a read with MT, MFM and SK set,
// while 0x8F and 0xCF both pass the 0xBF mask as a relative seek in its two directions.
constexpr CommandForm kCommandForms[] = {
    {Command::kSpecify, 0xFF, 0x03, 3},       {Command::kSenseDrive, 0xFF, 0x04, 2},
    {Command::kRecalibrate, 0xFF, 0x07, 2},   {Command::kSenseInterrupt, 0xFF, 0x08, 1},
    {Command::kDumpRegisters, 0xFF, 0x0E, 1}, {Command::kSeek, 0xFF, 0x0F, 3},
    {Command::kVersion, 0xFF, 0x10, 1},       {Command::kPerpendicular, 0xFF, 0x12, 2},
    {Command::kConfigure, 0xFF, 0x13, 4},     {Command::kLock, 0x7F, 0x14, 1},
    {Command::kRelativeSeek, 0xBF, 0x8F, 3},  {Command::kReadTrack, 0xBF, 0x02, 9},
    {Command::kReadId, 0xBF, 0x0A, 2},        {Command::kFormat, 0xBF, 0x0D, 6},
    {Command::kWriteData, 0x3F, 0x05, 9},     {Command::kWriteDeleted, 0x3F, 0x09, 9},
    {Command::kReadData, 0x1F, 0x06, 9},      {Command::kReadDeleted, 0x1F, 0x0C, 9},
    {Command::kVerify, 0x1F, 0x16, 9},        {Command::kScan, 0x1F, 0x11, 9},
    {Command::kScan, 0x1F, 0x19, 9},          {Command::kScan, 0x1F, 0x1D, 9},
};

CommandForm FormOf(u32 first) {
    for (const CommandForm& f : kCommandForms)
        if ((first & f.mask) == f.value) return f;
    // Length 1 makes WriteData run an unknown command straight after its first byte, so the guest
    // gets the 0x80 answer instead of a controller waiting for parameters.
    return {Command::kInvalid, 0, 0, 1};
}

constexpr u8 kVersion82077 = 0x90;
// CONFIGURE byte 2 after a reset: implied seeks off, FIFO off, polling on.
constexpr u32 kConfigureDefault = 0x20;

struct FloppyGeometry {
    u64 size;
    u8 cylinders;
    u8 heads;
    u8 sectors;
};

// Accepted image sizes; every one has 512-byte sectors. Some sizes are not
// whole sectors or fall short of their geometry: the sectors past the end
// cannot be read.
constexpr FloppyGeometry kFloppyGeometries[] = {
    {163840, 40, 1, 8},   {184320, 40, 1, 9},   {204800, 40, 1, 10},  {327680, 40, 2, 8},
    {368640, 40, 2, 9},   {369059, 40, 2, 9},   {409600, 40, 2, 10},  {655360, 80, 2, 8},
    {719872, 80, 2, 10},  {726964, 80, 2, 10},  {737280, 80, 2, 9},   {819200, 80, 2, 10},
    {1228800, 80, 2, 15}, {1474560, 80, 2, 18}, {2949120, 80, 2, 36}, {4194304, 227, 2, 18},
};

// The context has to be the address of the CEmuObject base. Casting back through that base stays
// right even if the base does not lie at the start of the controller.
CFloppyController765* Self(void* context) {
    return static_cast<CFloppyController765*>(static_cast<CEmuObject*>(context));
}

}  // namespace

CFloppyController765::CFloppyController765() {
    SetName("FDC NEC765");
    SetCaption("FDC");
}

CFloppyController765::~CFloppyController765() = default;

// Moves the three windows, dropping each old one before adding the new one; a negative port leaves
// that window unmapped. The port members change only after all the windows succeeded, and they are
// what ReadPort and WritePort compare against. A failure part way returns false with the earlier
// windows already replaced.
bool CFloppyController765::RegisterPorts(i32 dor, i32 status, i32 data) {
    if (!resources) return false;
    struct Window {
        const char* name;
        i32 port;
        PortReadHandler read;
        PortWriteHandler write;
    } windows[] = {
        {"DRV", dor, nullptr, &WritePort},
        {"STS", status, &ReadPort, &WritePort},
        {"DAT", data, &ReadPort, &WritePort},
    };
    for (const Window& w : windows) {
        if (!resources->Remove(w.name)) return false;
        if (w.port >= 0 && !resources->AddIoWindow(w.name, true, true, static_cast<u64>(w.port), 1, w.read, w.write))
            return false;
    }
    dorPort_ = dor;
    statusPort_ = status;
    dataPort_ = data;
    return true;
}

// A quiet read peeks at the result byte, so looking at the port neither pops the FIFO nor drops
// the interrupt. Accesses wider than one byte are refused, and the buffer is written only on
// success.
bool CFloppyController765::ReadPort(void* context, u32 port, u32 size, void* buffer, bool quiet) {
    CFloppyController765* self = Self(context);
    if (size != 1) return false;
    u8 value = 0;
    if (static_cast<i32>(port) == self->statusPort_)
        value = self->ReadMainStatus();
    else if (static_cast<i32>(port) == self->dataPort_)
        value = quiet ? self->PeekData() : self->ReadData();
    else
        return false;
    *static_cast<u8*>(buffer) = value;
    return true;
}

bool CFloppyController765::WritePort(void* context, u32 port, u32 size, const void* buffer) {
    CFloppyController765* self = Self(context);
    if (size != 1) return false;
    const u8 value = *static_cast<const u8*>(buffer);
    if (static_cast<i32>(port) == self->dorPort_) {
        self->WriteDor(value);
    } else if (static_cast<i32>(port) == self->statusPort_) {
        // The status address has two roles: reads give the main status, writes go to the data rate
        // register.
        self->WriteDataRate(value);
    } else if (static_cast<i32>(port) == self->dataPort_) {
        self->WriteData(value);
    } else {
        return false;
    }
    return true;
}

u8 CFloppyController765::ReadMainStatus() { return static_cast<u8>(mainStatus); }

// Bits 0-1 select the drive, bit 2 low holds the controller in reset, bit 3 gates DMA and
// interrupt together, and bits 4-7 are the motors. 0x1C therefore means drive 0, running, gate
// open, motor 0 on. The gate is taken first, so an interrupt raised by a reset completing in this
// same write already follows the new value. A write that starts a reset returns early and leaves
// drive selection and motors as they were.
void CFloppyController765::WriteDor(u8 value) {
    executionPhase = 0;
    dmaEnabled = interruptGate = (value >> 3) & 1;
    const u8 enable = (value >> 2) & 1;
    // The first write holding the controller in reset after Start is an
    // edge too, though the enabled flag is already clear.
    if (enable != controllerEnabled || (enable == 0 && resetTag == 0)) {
        controllerEnabled = enable;
        ++resetTag;
        if (enable == 0) {
            mainStatus &= kNdm;
            inReset = 1;
            LowerInterrupt();
            // The event carries the current resetTag. If the guest releases the reset before it
            // fires, the tag has moved on and OnResetEvent ignores it, so one reset is not
            // completed twice.
            if (busClock) busClock->AddEvent(4, &OnResetEvent, this, "ResetEvent", static_cast<u64>(resetTag), false);
            return;
        }
        // When the event has already ended the reset, inReset is clear and releasing the bit
        // queues no second set of statuses.
        if (inReset) CompleteReset();
    }
    SelectDrive(GetDrive(value & 3));
    for (int i = 0; i < 4; ++i) motor[i] = (value >> (4 + i)) & 1;
}

// A null drive leaves the old selection in place, and choosing the selected drive again does not
// move it. A newly chosen drive is put on cylinder 0, head 0, sector 0.
void CFloppyController765::SelectDrive(CDiskDrive* drive) {
    if (!drive || drive == selected_) return;
    selected_ = drive;
    drive->SelectSector(0, 0, 0);
}

bool CFloppyController765::OnResetEvent(void* context, CBusClockInterface::CArmedEvent* event) {
    CFloppyController765* self = Self(context);
    if (event->tag == static_cast<u64>(self->resetTag)) self->CompleteReset();
    return false;
}

void CFloppyController765::WriteDataRate(u8 value) {
    // The reset bit clears itself; it does nothing while the DOR holds the
    // controller in reset.
    if (!(value & 0x80) || inReset) return;
    ++resetTag;
    // Dropping the line before CompleteReset raises it again gives a new edge even if an earlier
    // interrupt was still up.
    LowerInterrupt();
    CompleteReset();
}

// Ends a reset by abandoning any half-received command and unread results, while the seek bits of
// mainStatus survive. The first of the four statuses goes into st0 and the other three into the
// queue, which is why the count is 4. Successive sense commands then answer 0xC0, 0xC1, 0xC2 and
// 0xC3, and the line drops with the last.
void CFloppyController765::CompleteReset() {
    inReset = 0;
    inputCounter1 = inputCounter2 = 0;
    commandIndex = -1;
    commandLength = 0;
    commandRegister = 0;
    executionPhase = 0;
    fifoWrite = fifoRead = fifoCount = fifoTotal = 0;
    spare3 &= ~1;
    mainStatus = (mainStatus & ~(kRqm | kDio | kBusy | kNdm)) | (readyAfterReset ? kRqm : 0);
    ConfigureDefaults();
    // The polling after a reset reports a ready change for each of the four
    // drives: four interrupt statuses to sense.
    st0 = 0xC0;
    pendingStatus_.assign({0xC1, 0xC2, 0xC3});
    pendingInterrupts = 4;
    RaiseInterrupt();
}

// Applies what a reset does to the packed CONFIGURE and PERPENDICULAR values, depending on the
// LOCK bit. Starting from 0x12030A57 in spare2, an unlocked reset gives 0x12000020 and a locked
// one 0x12000A07; the top byte, the last end sector, is kept both ways.
void CFloppyController765::ConfigureDefaults() {
    const bool locked = (spare1 >> 16) & 1;
    u32 configure = static_cast<u32>(spare2) & 0xFF;
    u32 pretrk = (static_cast<u32>(spare2) >> 8) & 0xFF;
    if (locked) {
        configure &= 0x2F;  // FIFO and threshold kept; implied seeks, polling reset
    } else {
        configure = kConfigureDefault;
        pretrk = 0;
    }
    // PERPENDICULAR's GAP and WGATE clear; its drive bits stay.
    const u32 perpendicular = (static_cast<u32>(spare2) >> 16) & 0x3C;
    spare2 = static_cast<i32>((static_cast<u32>(spare2) & 0xFF000000u) | (perpendicular << 16) | (pretrk << 8) |
                              configure);
}

void CFloppyController765::RaiseInterrupt() {
    if (irqEnabled && interruptGate && interruptBus) interruptBus->SetInterruptLine(static_cast<u32>(irqNumber), true);
}

// Unlike RaiseInterrupt this does not look at interruptGate. WriteDor may just have closed the
// gate when it starts a reset, and a line that was up would otherwise stay up.
void CFloppyController765::LowerInterrupt() {
    if (irqEnabled && interruptBus) interruptBus->SetInterruptLine(static_cast<u32>(irqNumber), false);
}

// Builds an ST0 value from the old head and equipment check bits (0x14), the drive number and the
// top three bits of code; a negative index means the selected drive. While an interrupt is pending
// the value is queued and st0 restored, so the status due to be sensed first is not overwritten.
// Callers that add an interrupt must count it after this call. With nothing pending, a seek ending
// on drive 1 puts 0x21 in st0; one then ending on drive 2 queues 0x22.
void CFloppyController765::PostStatus(i32 index, u32 code) {
    CDiskDrive* drive = index < 0 ? selected_ : GetDrive(index);
    const i32 number = drive ? static_cast<i32>(drive->GetIndex()) : index;
    const u32 before = st0;
    st0 = (st0 & 0x14) | (static_cast<u32>(number) & 3) | (code & 0xE0);
    if (dmaMode)
        mainStatus &= ~kNdm;
    else if (executionPhase)
        mainStatus |= kNdm;
    if (pendingInterrupts != 0) {
        // Bounded as a state load bounds it; a full queue drops the newest.
        if (pendingStatus_.size() < static_cast<size_t>(kMaxQueuedStatus))
            pendingStatus_.push_back(static_cast<u8>(st0));
        st0 = before & 0xFF;
    }
}

// A change in a drive that is not selected is ignored. For the selected one any running transfer
// and unread bytes are dropped, since they belong to the old medium, and a failed status is posted
// without raising or counting an interrupt.
void CFloppyController765::OnDriveChanged(i32 index) {
    if (!selected_ || GetDrive(index) != selected_) return;
    executionPhase = 0;
    fifoWrite = fifoRead = fifoCount = fifoTotal = 0;
    mainStatus = (mainStatus & 0x3F) | kRqm;
    PostStatus(index, 0x60);
}

// Ends a seek for the guest, whether the drive moved or RunCommandPhase found no movement possible
// or needed. Code 0x20 is a normal seek end, 0x60 a failed one.
void CFloppyController765::OnSeekComplete(i32 index, bool ok) {
    mainStatus &= ~(1u << (index & 3));
    PostStatus(index, ok ? 0x20 : 0x60);
    ++pendingInterrupts;
    RaiseInterrupt();
}

// Does not check for room: a full ring would lose its oldest unread byte. Callers therefore test
// fifoCount or empty the FIFO first. fifoTotal is not reduced by reads; it counts bytes since the
// last clearing.
void CFloppyController765::AppendResult(u32 value) {
    fifo[fifoWrite] = value;
    fifoWrite = (fifoWrite + 1) % kFifoSize;
    ++fifoCount;
    ++fifoTotal;
    mainStatus |= kRqm | kDio;
}

// Takes only what fits and returns that count, so the rest is not acknowledged to the caller. A
// null buffer marks the end of the transfer and closes the execution phase. The status is posted
// with the first bytes only, when transferred is still 0.
i32 CFloppyController765::OnDataTransfer(i32, const u8* buffer, i32 length, u64, u64 transferred) {
    if (!buffer) {
        executionPhase = 0;
        return 0;
    }
    i32 taken = 0;
    while (taken < length && fifoCount < kFifoSize) AppendResult(buffer[taken++]);
    if (taken > 0 && transferred == 0) PostStatus(-1, 0xC0);
    return taken;
}

bool CFloppyController765::GetGeometry(i32 index, bool hasGeometry, u64& cylinders, u64& heads, u64& sectors,
                                       u64& sectorSize) {
    // DriveAsking also finds a drive that is still being built and is not yet in the drive list,
    // which GetDrive would miss.
    CDiskDrive* drive = DriveAsking(index);
    if (!drive) return false;
    if (hasGeometry) return cylinders == 80 && heads == 2 && sectors == 18 && sectorSize == 512;
    for (const FloppyGeometry& g : kFloppyGeometries) {
        // Sizes must match exactly: 737,280 bytes gives 80 x 2 x 9, and one byte more is refused
        // with the output values left alone.
        if (g.size != drive->imageSize) continue;
        cylinders = g.cylinders;
        heads = g.heads;
        sectors = g.sectors;
        sectorSize = 512;
        return true;
    }
    return false;
}

bool CFloppyController765::PushResult(u32 value) {
    if (fifoCount >= kFifoSize) return false;
    AppendResult(value);
    return true;
}

// Takes the oldest byte from the ring; a peek changes nothing. Outside execution, popping the last
// byte returns the controller to idle by clearing DIO and BUSY, which lets WriteData accept the
// next command. During execution RQM is cleared instead until more data arrives.
bool CFloppyController765::PopResult(u32* value, bool peekOnly) {
    if (fifoCount <= 0) return false;
    if (value) *value = fifo[fifoRead];
    if (peekOnly) return true;
    fifoRead = (fifoRead + 1) % kFifoSize;
    --fifoCount;
    if (fifoCount == 0) {
        if (executionPhase)
            mainStatus = (mainStatus & ~kRqm) | kBusy;
        else
            mainStatus = (mainStatus | kRqm) & ~(kDio | kBusy);
    } else {
        mainStatus |= kBusy;
        if (executionPhase) {
            PostStatus(-1, 0xC0);
            mainStatus |= kRqm;
        }
    }
    return true;
}

void CFloppyController765::ClearResults() {
    fifoWrite = fifoRead = fifoCount = fifoTotal = 0;
    mainStatus = (mainStatus & 0x3F) | kRqm;
}

void CFloppyController765::SenseInterruptStatus() {
    // Without an interrupt to report the command is invalid.
    if (pendingInterrupts <= 0) {
        BeginResults({0x80}, false);
        return;
    }
    // The status is answered from st0, with that drive's cylinder as the second byte, and only
    // afterwards is the next queued one moved up. The line stays raised until the count reaches 0,
    // so a guest can keep sensing until all are taken.
    BeginResults({static_cast<u8>(st0), Pcn(static_cast<i32>(st0 & 3))}, false);
    if (!pendingStatus_.empty()) {
        st0 = pendingStatus_.front();
        pendingStatus_.pop_front();
    }
    if (--pendingInterrupts == 0) LowerInterrupt();
}

// ---- command phase

void CFloppyController765::WriteData(u8 value) {
    // Bytes are taken only while RQM asks for one towards the controller.
    if (inReset || executionPhase || (mainStatus & (kRqm | kDio)) != kRqm) return;
    // The first byte fixes the length. A seek, 0x0F, needs 3: after two bytes commandIndex is 2
    // and the status asks for more, and the third brings it to 3 and runs the command.
    if (commandIndex < 0) {
        commandIndex = 0;
        commandLength = FormOf(value).length;
        commandRegister = value;
    }
    // The bound keeps the store inside commandBytes whatever commandIndex a loaded state brought.
    if (commandIndex < kCommandBytes) commandBytes[commandIndex] = value;
    if (++commandIndex < commandLength) {
        mainStatus = (mainStatus & kDriveBusy) | kRqm | kBusy;
        return;
    }
    // Cleared before the command runs, so the next byte accepted is taken as the start of a new
    // one.
    commandIndex = -1;
    RunCommandPhase();
}

u8 CFloppyController765::ReadData() {
    if ((mainStatus & (kRqm | kDio)) != (kRqm | kDio) || executionPhase) return 0;
    u32 value = 0;
    if (!PopResult(&value, false)) return 0;
    // Reading the first result byte acknowledges a result interrupt. The mark is cleared at once,
    // so later bytes of the same result leave the line alone.
    if (spare3 & 1) {
        spare3 &= ~1;
        LowerInterrupt();
    }
    return static_cast<u8>(value);
}

u8 CFloppyController765::PeekData() {
    u32 value = 0;
    if ((mainStatus & (kRqm | kDio)) != (kRqm | kDio) || executionPhase || !PopResult(&value, true)) return 0;
    return static_cast<u8>(value);
}

// Replaces whatever the FIFO held with a new answer. BUSY has to be set here because AppendResult
// sets only RQM and DIO; it stays until PopResult takes the last byte. A result interrupt is
// marked in spare3 and not counted in pendingInterrupts, since it is ended by ReadData rather than
// by a sense command. Lowering before raising gives it an edge of its own.
void CFloppyController765::BeginResults(std::initializer_list<u8> bytes, bool interrupt) {
    executionPhase = 0;
    fifoWrite = fifoRead = fifoCount = fifoTotal = 0;
    for (u8 b : bytes) AppendResult(b);
    mainStatus = (mainStatus & kDriveBusy) | kRqm | kDio | kBusy;
    if (interrupt) {
        spare3 |= 1;
        LowerInterrupt();
        RaiseInterrupt();
    }
}

// Uses commandBytes[1] for the head and drive bits, so it is valid only while a command naming a
// drive is being run. A write-protected medium in drive 0 at cylinder 0 gives 0x28 | 0x40 | 0x10 =
// 0x78.
u8 CFloppyController765::DriveStatus(i32 index) const {
    // ST3: ready and two-sided always, write protect, track 0, head, drive.
    CDiskDrive* drive = const_cast<CFloppyController765*>(this)->GetDrive(index & 3);
    u8 st = static_cast<u8>(0x28 | (commandBytes[1] & 7));
    if (drive && drive->IsPresent() && !drive->IsWritable()) st |= 0x40;
    if (const_cast<CFloppyController765*>(this)->Pcn(index & 3) == 0) st |= 0x10;
    return st;
}

// The present cylinder number. With a medium the drive's own position counts; without one it is
// the number SetUnbackedPcn last stored. Drive 0 uses spare1 because the low byte of spare3 is
// taken by the interrupt mark.
u8 CFloppyController765::Pcn(i32 index) {
    CDiskDrive* drive = GetDrive(index & 3);
    if (drive && drive->IsPresent()) return static_cast<u8>(drive->cylinder);
    return (index & 3) == 0 ? static_cast<u8>(static_cast<u32>(spare1) >> 24)
                            : static_cast<u8>(static_cast<u32>(spare3) >> (8 * (index & 3)));
}

// For drive 2 and value 5 the shift is 16, so bits 16-23 of spare3 become 0x05 and the
// neighbouring drives' counts stay.
void CFloppyController765::SetUnbackedPcn(i32 index, u8 value) {
    const int at = (index & 3) == 0 ? 24 : 8 * (index & 3);
    i32& packed = (index & 3) == 0 ? spare1 : spare3;
    packed = static_cast<i32>((static_cast<u32>(packed) & ~(0xFFu << at)) | static_cast<u32>(value) << at);
}

// Runs once the parameters are complete. Commands without an answer set mainStatus to idle
// themselves, seek bits kept; the others leave through BeginResults. A new case must do one or the
// other, or the guest waits for ever.
void CFloppyController765::RunCommandPhase() {
    const CommandForm form = FormOf(commandBytes[0]);
    const u8 b1 = static_cast<u8>(commandBytes[1]);
    const u32 idle = (mainStatus & kDriveBusy) | kRqm;
    switch (form.command) {
    case Command::kSpecify:
        // The upper half of spare1, with the lock and the cylinder of drive 0, is kept. Bit 0 of
        // the second parameter means no DMA, hence the inversion for dmaMode.
        spare1 = static_cast<i32>((static_cast<u32>(spare1) & ~0xFFFFu) | b1 | (commandBytes[2] & 0xFF) << 8);
        dmaMode = (commandBytes[2] & 1) == 0 ? 1 : 0;
        mainStatus = idle;
        break;
    case Command::kSenseDrive:
        st3 = DriveStatus(b1 & 3);
        BeginResults({static_cast<u8>(st3)}, false);
        break;
    case Command::kRecalibrate:
    case Command::kSeek:
    case Command::kRelativeSeek: {
        mainStatus = idle;
        const i32 index = b1 & 3;
        CDiskDrive* drive = GetDrive(index);
        // Sets the head bit and clears an equipment check left from earlier, both of which
        // PostStatus would carry over. With an interrupt pending st0 still belongs to that one and
        // must not change.
        if (pendingInterrupts == 0) st0 = b1 & 4u;
        u64 target = 0;
        if (form.command == Command::kSeek) {
            target = commandBytes[2] & 0xFF;
        } else if (form.command == Command::kRelativeSeek) {
            // Bit 6 of the first byte gives the direction, set for higher cylinders. From cylinder
            // 10 a downward step of 20 gives -10, which the clamp turns into 0.
            const i64 step = (commandBytes[0] & 0x40) ? commandBytes[2] & 0xFF : -static_cast<i64>(commandBytes[2] & 0xFF);
            target = static_cast<u64>(std::clamp<i64>(Pcn(index) + step, 0, 255));
        }
        if (!drive || !drive->IsPresent()) {
            // Without a medium the controller only counts the steps; with
            // no drive at all no track 0 signal ends a recalibrate:
            // equipment check.
            const bool noTrack0 = form.command == Command::kRecalibrate && !drive;
            if (noTrack0 && pendingInterrupts == 0) st0 |= 0x10;
            SetUnbackedPcn(index, static_cast<u8>(target));
            PostStatus(index, noTrack0 ? 0x60 : 0x20);
            ++pendingInterrupts;
            RaiseInterrupt();
            break;
        }
        // A new seek replaces one still running on this drive, so its state is cleared and its tag
        // moved on before the new one starts.
        if (drive->seekState != 0) {
            ++drive->seekTag;
            drive->seekState = 0;
        }
        // These seeks end without movement: already on the target is a success, past the medium a
        // failure. With 80 cylinders, target 79 can be sought and 80 cannot.
        if (target == drive->cylinder || target >= drive->cylinders) {
            OnSeekComplete(index, target == drive->cylinder);
            break;
        }
        mainStatus |= 1u << index;
        // The busy bit is already set, so a refused start must go through OnSeekComplete, which
        // clears it and reports the failure.
        if (!drive->StartSeek(target)) OnSeekComplete(index, false);
        break;
    }
    case Command::kSenseInterrupt:
        SenseInterruptStatus();
        break;
    case Command::kDumpRegisters: {
        u8 pcn[4] = {};
        for (int i = 0; i < 4; ++i) pcn[i] = Pcn(i);
        const u32 packed1 = static_cast<u32>(spare1);
        const u32 packed2 = static_cast<u32>(spare2);
        // Ten bytes: four cylinders, two SPECIFY bytes, the last end sector, LOCK with the
        // PERPENDICULAR bits, then CONFIGURE bytes 2 and 3.
        BeginResults({pcn[0], pcn[1], pcn[2], pcn[3], static_cast<u8>(packed1), static_cast<u8>(packed1 >> 8),
                      static_cast<u8>(packed2 >> 24), static_cast<u8>(((packed1 >> 16) & 1) << 7 | ((packed2 >> 16) & 0x3F)),
                      static_cast<u8>(packed2), static_cast<u8>(packed2 >> 8)},
                     false);
        break;
    }
    case Command::kVersion:
        BeginResults({kVersion82077}, false);
        break;
    case Command::kPerpendicular: {
        u32 perpendicular = (static_cast<u32>(spare2) >> 16) & 0x3F;
        // OW set: the drive bits are written too.
        perpendicular = (b1 & 0x80) ? (b1 & 0x3F) : ((perpendicular & 0x3C) | (b1 & 3));
        spare2 = static_cast<i32>((static_cast<u32>(spare2) & 0xFF00FFFFu) | perpendicular << 16);
        mainStatus = idle;
        break;
    }
    case Command::kConfigure:
        spare2 = static_cast<i32>((static_cast<u32>(spare2) & 0xFFFF0000u) | (commandBytes[2] & 0xFF) |
                                  (commandBytes[3] & 0xFF) << 8);
        mainStatus = idle;
        break;
    case Command::kLock: {
        // 0x94 locks and is answered with 0x10; 0x14 unlocks and is answered with 0x00.
        // ConfigureDefaults reads the bit at the next reset.
        const u32 lock = (commandBytes[0] >> 7) & 1;
        spare1 = static_cast<i32>((static_cast<u32>(spare1) & ~0x10000u) | lock << 16);
        BeginResults({static_cast<u8>(lock << 4)}, false);
        break;
    }
    case Command::kReadData:
    case Command::kReadDeleted:
    case Command::kVerify:
    case Command::kWriteData:
    case Command::kWriteDeleted:
        TransferCommand();
        break;
    case Command::kReadId:
        ReadIdCommand();
        break;
    case Command::kReadTrack:
    case Command::kFormat:
    case Command::kScan:
        // Not done: no address mark is found.
        BeginResults({static_cast<u8>(0x40 | (b1 & 7)), 0x01, 0x00, static_cast<u8>(commandBytes[2]),
                      static_cast<u8>(commandBytes[3]), static_cast<u8>(commandBytes[4]),
                      static_cast<u8>(commandBytes[5])},
                     true);
        break;
    case Command::kInvalid:
        BeginResults({0x80}, false);
        break;
    }
}

// Answers from the drive's position without touching sector data. The size code is the power of
// two less 7, so 512 bytes gives 9 - 7 = 2; this relies on a sector size that is a power of two.
void CFloppyController765::ReadIdCommand() {
    const u8 b1 = static_cast<u8>(commandBytes[1]);
    const u8 head = (b1 >> 2) & 1;
    CDiskDrive* drive = GetDrive(b1 & 3);
    if (!drive || !drive->IsPresent() || head >= drive->heads) {
        BeginResults({static_cast<u8>(0x40 | (b1 & 7)), 0x01, 0x00, 0, 0, 0, 0}, true);
        return;
    }
    // The first sector's ID under the head.
    BeginResults({static_cast<u8>(b1 & 7), 0x00, 0x00, static_cast<u8>(drive->cylinder), head, 0x01,
                  static_cast<u8>(std::countr_zero(drive->sectorSize) - 7)},
                 true);
}

// Checks the request against the medium, then moves whole sectors one at a time through a local
// buffer. Each way out ends in BeginResults with an interrupt. The seek must already have been
// done, since a cylinder other than the drive's current one is refused.
void CFloppyController765::TransferCommand() {
    const CommandForm form = FormOf(commandBytes[0]);
    const bool multiTrack = (commandBytes[0] & 0x80) != 0;
    const bool write = form.command == Command::kWriteData || form.command == Command::kWriteDeleted;
    const bool verify = form.command == Command::kVerify;
    const u8 b1 = static_cast<u8>(commandBytes[1]);
    const u8 unit = b1 & 3;
    u8 head = (b1 >> 2) & 1;
    const u8 c = static_cast<u8>(commandBytes[2]);
    const u8 h = static_cast<u8>(commandBytes[3]);
    u8 r = static_cast<u8>(commandBytes[4]);
    const u8 n = static_cast<u8>(commandBytes[5]);
    const u8 eot = static_cast<u8>(commandBytes[6]);
    // Stored before the checks, so DUMPREG shows the end sector even of a command that fails.
    spare2 = static_cast<i32>((static_cast<u32>(spare2) & 0x00FFFFFFu) | static_cast<u32>(eot) << 24);
    CDiskDrive* drive = GetDrive(unit);
    auto fail = [&](u8 st1, u8 st2) {
        BeginResults({static_cast<u8>(0x40 | head << 2 | unit), st1, st2, c, h, r, n}, true);
    };
    // The ID fields on the medium: its cylinder under the head, its heads,
    // sectors 1 to the track's count, one size.
    if (!drive || !drive->IsPresent() || head >= drive->heads || drive->sectorSize > 1024) return fail(0x01, 0x00);
    // The test for n above 7 comes first to keep the shift in range. Code 2 gives 128 << 2 = 512.
    // Sector numbers start at 1, so r may be 1 to 18 on an 18-sector track.
    if (n > 7 || (128u << n) != drive->sectorSize || h != head || r == 0 || r > drive->sectorsPerTrack)
        return fail(0x04, 0x00);
    if (c != drive->cylinder) return fail(0x04, c == 0xFF ? 0x02 : 0x10);
    if (write && !drive->IsWritable()) return fail(0x02, 0x00);
    // Verify moves no data and needs no DMA. After Start dmaMode is 0, but so is the no-DMA bit in
    // spare1, so a transfer before any SPECIFY still goes ahead.
    if (!verify && !dmaMode && (spare1 >> 8) & 1) return fail(0x01, 0x00);

    const i32 size = static_cast<i32>(drive->sectorSize);
    // Large enough for a sector because sizes above 1024 were refused above.
    u8 buffer[1024];
    u8 st1 = 0;
    // A read of deleted data finds ordinary sectors here: it reports the control mark in ST2 and
    // stops after one sector.
    u8 st2 = form.command == Command::kReadDeleted ? 0x40 : 0x00;
    bool terminal = false;
    bool endOfCylinder = false;
    u8 lastHead = head;
    u8 lastR = r;
    for (;;) {
        // Drives count sectors from 0, hence r - 1. An end sector beyond the track does not stop
        // the loop early; it runs on until a sector cannot be selected and ends with ST1 0x04.
        if (!drive->SelectSector(c, head, static_cast<u64>(r - 1))) {
            st1 = 0x04;
            break;
        }
        i32 moved = 0;
        if (write) {
            moved = dma_ ? dma_->DeviceTransfer(buffer, size, false, &terminal) : 0;
            // A sector cut short by terminal count is filled with zeros.
            if (moved > 0) {
                std::memset(buffer + moved, 0, static_cast<size_t>(size - moved));
                if (drive->WriteBytes(buffer, size, 0) != size) st1 = 0x04;
            }
        } else if (drive->ReadBytes(buffer, size, 0) != size) {
            st1 = 0x04;
            break;
        } else if (verify) {
            moved = size;
        } else {
            moved = dma_ ? dma_->DeviceTransfer(buffer, size, true, &terminal) : 0;
        }
        if (moved == 0) {
            st1 = 0x10;  // overrun: no DMA acknowledge came
            break;
        }
        // Recorded only after data moved, so the result ID is worked out from the last sector
        // handled, not from one merely reached.
        lastHead = head;
        lastR = r;
        if (terminal || st1 || form.command == Command::kReadDeleted) break;
        // With multi-track and end sector 18, side 0 runs to sector 18, then side 1 runs from 1 to
        // 18 and the command ends. The head test stops it from switching sides again.
        if (r == eot) {
            if (multiTrack && head == 0 && drive->heads > 1) {
                head = 1;
                r = 1;
                continue;
            }
            endOfCylinder = !verify;
            break;
        }
        ++r;
    }
    // WriteBytes fills the drive's one-sector buffer, so the last sector is written back before
    // the result tells the guest that the command is over.
    if (write) drive->WriteBack();
    if (st1 & 0x14) {
        head = lastHead;
        BeginResults({static_cast<u8>(0x40 | head << 2 | unit), st1, st2, c, head, r, n}, true);
        return;
    }
    // The ID after the last sector moved: the next one, or sector 1 of the
    // other side (multi-track, side 0) or of the next cylinder.
    u8 nc = c;
    u8 nh = lastHead;
    u8 nr = static_cast<u8>(lastR + 1);
    // With end sector 18 on cylinder 5, stopping after sector 7 gives cylinder 5, same side,
    // sector 8. Stopping after 18 gives cylinder 6, sector 1, same side; with multi-track it gives
    // cylinder 5, side 1, sector 1 from side 0, and cylinder 6, side 0, sector 1 from side 1.
    if (lastR == eot) {
        nr = 1;
        if (multiTrack && lastHead == 0)
            nh = 1;
        else {
            nc = static_cast<u8>(c + 1);
            if (multiTrack) nh = 0;
        }
    }
    // Reaching the end sector without terminal count is reported as an abnormal end with the
    // end-of-cylinder bit, although the data did move. Verify is exempt, as no DMA channel could
    // signal its end.
    if (endOfCylinder) st1 |= 0x80;
    const u8 code = endOfCylinder ? 0x40 : 0x00;
    BeginResults({static_cast<u8>(code | lastHead << 2 | unit), st1, st2, nc, nh, nr, n}, true);
}

void CFloppyController765::SeekCommand(bool recalibrate) {
    const i32 index = static_cast<i32>(commandBytes[1] & 3);
    CDiskDrive* drive = GetDrive(index);
    if (!drive || (mainStatus & (1u << index)) || drive->seekState != 0) {
        PostStatus(index, 0x80);
        return;
    }
    mainStatus |= 1u << index;
    drive->StartSeek(recalibrate ? 0 : commandBytes[2]);
}

void CFloppyController765::ReadDataSetup() {
    const i32 index = static_cast<i32>(commandBytes[1] & 3);
    CDiskDrive* drive = GetDrive(index);
    const u64 size = 128ull << (commandBytes[5] & 7);
    const i64 first = commandBytes[4];
    const i64 last = commandBytes[6];
    // Sectors 1 to 18 of 512 bytes give 18 x 512 = 9216 bytes. A last sector below the first gives
    // 0 or less, which the checks below refuse before StartRead.
    const i64 length = (last - first + 1) * static_cast<i64>(size);
    if (!drive || (mainStatus & (1u << index)) || drive->seekState != 0 || size != drive->sectorSize || first == 0 ||
        !drive->SelectSector(commandBytes[2], commandBytes[3], static_cast<u64>(first - 1)) || length <= 0 ||
        !drive->StartRead(static_cast<u64>(length))) {
        PostStatus(index, 0x80);
        return;
    }
    // Set only once the drive accepted the read. From here WriteData refuses bytes until a null
    // buffer in OnDataTransfer clears the phase.
    executionPhase = 1;
}

bool CFloppyController765::Start(int* value) {
    selected_ = nullptr;
    if (!CDiskController::Start(value)) return false;
    // Zero means that no reset edge has been seen since Start, which WriteDor relies on.
    resetTag = 0;
    readyAfterReset = 1;
    st0 = st1 = st2 = st3 = 0;
    commandRegister = 0;
    spare1 = 0;
    spare2 = kConfigureDefault;
    spare3 = 0;
    dmaMode = interruptGate = dmaEnabled = controllerEnabled = 0;
    for (u8& m : motor) m = 0;
    inputCounter1 = inputCounter2 = 0;
    commandIndex = -1;
    commandLength = 0;
    inReset = 0;
    pendingInterrupts = 0;
    fifoWrite = fifoRead = fifoCount = fifoTotal = 0;
    mainStatus = kRqm;
    pendingStatus_.clear();
    executionPhase = 0;
    return RegisterTimedEvent(&OnResetEvent, "ResetEvent");
}

// The selected drive is a pointer, so it is saved as its index plus 1, with 0 for none: drive 1 is
// stored as 2. The queue is copied because the view takes one contiguous run of bytes.
bool CFloppyController765::SaveState(common::CStateArchive* archive) {
    if (!CDiskController::SaveState(archive)) return false;
    selectedIndex = 0;
    for (int i = 0; i < GetDriveCount(); ++i)
        if (selected_ && GetDrive(i) == selected_) selectedIndex = static_cast<u8>(i + 1);
    const std::vector<u8> queued(pendingStatus_.begin(), pendingStatus_.end());
    const fields::QueueView queues[] = {{queued.data(), queued.size()}};
    return fields::Save(archive, kFields, static_cast<const FloppyControllerFields*>(this), queues);
}

// Loads into copies and checks them first, so a bad record leaves this class's own fields,
// selection and queue as they were; the base part has been loaded by then.
bool CFloppyController765::LoadState(common::CStateArchive* archive, void* context) {
    if (!CDiskController::LoadState(archive, context)) return false;
    FloppyControllerFields loaded = *this;
    std::vector<u8> staged[1];
    const i64 limits[] = {kMaxQueuedStatus};
    if (!fields::Load(archive, kFields, &loaded, staged, limits, this)) return false;
    // Indices and counts address the FIFO storage.
    const char* bad = nullptr;
    // The stored index is one-based, so a value equal to the drive count is still valid.
    if (loaded.selectedIndex > GetDriveCount())
        bad = "DIDX";
    else if (loaded.executionPhase > 1)
        bad = "WMOD";
    else if (loaded.fifoWrite < 0 || loaded.fifoWrite >= kFifoSize)
        bad = "OUAI";
    else if (loaded.fifoRead < 0 || loaded.fifoRead >= kFifoSize)
        bad = "OUGI";
    else if (loaded.fifoCount < 0 || loaded.fifoCount > kFifoSize)
        bad = "OUC1";
    if (bad) {
        PrintError("[ERROR] Device \"%s\" state: field \"%s\" is missing or out of range", name_.c_str(), bad);
        return false;
    }
    static_cast<FloppyControllerFields&>(*this) = loaded;
    // Comes after the fields are copied, because selectedIndex must already hold the loaded value.
    selected_ = selectedIndex ? GetDrive(selectedIndex - 1) : nullptr;
    pendingStatus_.assign(staged[0].begin(), staged[0].end());
    return true;
}

}  // namespace emu
