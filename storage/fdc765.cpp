#include "storage/fdc765.h"

#include <bit>
#include <cstring>

#include "devices/field_table.h"
#include "foundation/state_archive.h"
#include "framework/interrupt_bus.h"
#include "framework/resources.h"

namespace emu {

namespace {

static_assert(std::endian::native == std::endian::little, "the FIFO and command blocks are kept as saved");

using F = FloppyControllerFields;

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

constexpr u32 kRqm = 0x80;
constexpr u32 kDio = 0x40;
constexpr u32 kNdm = 0x20;
constexpr u32 kBusy = 0x10;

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

CFloppyController765* Self(void* context) {
    return static_cast<CFloppyController765*>(static_cast<CEmuObject*>(context));
}

}  // namespace

CFloppyController765::CFloppyController765() {
    SetName("FDC NEC765");
    SetCaption("FDC");
}

CFloppyController765::~CFloppyController765() = default;

bool CFloppyController765::RegisterPorts(i32 dor, i32 status, i32 data) {
    if (!resources) return false;
    struct Window {
        const char* name;
        i32 port;
        PortReadHandler read;
        PortWriteHandler write;
    } windows[] = {
        {"DRV", dor, nullptr, &WritePort},
        {"STS", status, &ReadPort, nullptr},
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

bool CFloppyController765::ReadPort(void* context, u32 port, u32 size, void* buffer, bool) {
    CFloppyController765* self = Self(context);
    if (size != 1) return false;
    u8 value = 0;
    if (static_cast<i32>(port) == self->statusPort_)
        value = self->ReadMainStatus();
    else if (static_cast<i32>(port) != self->dataPort_)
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
    } else if (static_cast<i32>(port) == self->dataPort_) {
        // No command phase: the byte is dropped, the interrupt raised.
        self->RaiseInterrupt();
    } else {
        return false;
    }
    return true;
}

u8 CFloppyController765::ReadMainStatus() {
    // Every read flips DIO and sets CB.
    mainStatus = (mainStatus ^ kDio) | kBusy;
    return static_cast<u8>(mainStatus);
}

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
            if (busClock) busClock->AddEvent(4, &OnResetEvent, this, "ResetEvent", static_cast<u64>(resetTag), false);
            return;
        }
        if (inReset) CompleteReset();
    }
    SelectDrive(GetDrive(value & 3));
    for (int i = 0; i < 4; ++i) motor[i] = (value >> (4 + i)) & 1;
}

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

void CFloppyController765::CompleteReset() {
    inReset = 0;
    inputCounter1 = inputCounter2 = 0;
    commandIndex = -1;
    commandLength = 0;
    mainStatus = (mainStatus & ~kRqm) | (readyAfterReset ? kRqm : 0);
    RaiseInterrupt();
}

void CFloppyController765::RaiseInterrupt() {
    if (irqEnabled && interruptGate && interruptBus) interruptBus->SetInterruptLine(static_cast<u32>(irqNumber), true);
}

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

void CFloppyController765::OnDriveChanged(i32 index) {
    if (!selected_ || GetDrive(index) != selected_) return;
    executionPhase = 0;
    fifoWrite = fifoRead = fifoCount = fifoTotal = 0;
    mainStatus = (mainStatus & 0x3F) | kRqm;
    PostStatus(index, 0x60);
}

void CFloppyController765::OnSeekComplete(i32 index, bool ok) {
    mainStatus &= ~(1u << (index & 3));
    PostStatus(index, ok ? 0x20 : 0x60);
}

void CFloppyController765::AppendResult(u32 value) {
    fifo[fifoWrite] = value;
    fifoWrite = (fifoWrite + 1) % kFifoSize;
    ++fifoCount;
    ++fifoTotal;
    mainStatus |= kRqm | kDio;
}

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
    CDiskDrive* drive = DriveAsking(index);
    if (!drive) return false;
    if (hasGeometry) return cylinders == 80 && heads == 2 && sectors == 18 && sectorSize == 512;
    for (const FloppyGeometry& g : kFloppyGeometries) {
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
    if (!selected_) {
        PushResult(0x80);
        return;
    }
    CDiskDrive* drive = selected_;
    mainStatus &= ~(1u << (drive->GetIndex() & 3));
    ++drive->seekTag;
    if (drive->seekState != 0) {
        drive->seekState = 0;
        drive->SetCylinder(drive->seekTarget);
    }
    PushResult(st0 & ~4u);
    PushResult(static_cast<u32>(drive->cylinder));
    if (irqEnabled) {
        if (interruptBus) interruptBus->SetInterruptLine(static_cast<u32>(irqNumber), false);
        if (!pendingStatus_.empty()) {
            st0 = pendingStatus_.front();
            pendingStatus_.pop_front();
        }
        if (pendingInterrupts != 0) --pendingInterrupts;
    }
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
    const i64 length = (last - first + 1) * static_cast<i64>(size);
    if (!drive || (mainStatus & (1u << index)) || drive->seekState != 0 || size != drive->sectorSize || first == 0 ||
        !drive->SelectSector(commandBytes[2], commandBytes[3], static_cast<u64>(first - 1)) || length <= 0 ||
        !drive->StartRead(static_cast<u64>(length))) {
        PostStatus(index, 0x80);
        return;
    }
    executionPhase = 1;
}

bool CFloppyController765::Start(int* value) {
    selected_ = nullptr;
    if (!CDiskController::Start(value)) return false;
    resetTag = 0;
    readyAfterReset = 1;
    st0 = st1 = st2 = st3 = 0;
    commandRegister = 0;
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

bool CFloppyController765::SaveState(common::CStateArchive* archive) {
    if (!CDiskController::SaveState(archive)) return false;
    selectedIndex = 0;
    for (int i = 0; i < GetDriveCount(); ++i)
        if (selected_ && GetDrive(i) == selected_) selectedIndex = static_cast<u8>(i + 1);
    const std::vector<u8> queued(pendingStatus_.begin(), pendingStatus_.end());
    const fields::QueueView queues[] = {{queued.data(), queued.size()}};
    return fields::Save(archive, kFields, static_cast<const FloppyControllerFields*>(this), queues);
}

bool CFloppyController765::LoadState(common::CStateArchive* archive, void* context) {
    if (!CDiskController::LoadState(archive, context)) return false;
    FloppyControllerFields loaded = *this;
    std::vector<u8> staged[1];
    const i64 limits[] = {kMaxQueuedStatus};
    if (!fields::Load(archive, kFields, &loaded, staged, limits, this)) return false;
    // Indices and counts address the FIFO storage.
    const char* bad = nullptr;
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
    selected_ = selectedIndex ? GetDrive(selectedIndex - 1) : nullptr;
    pendingStatus_.assign(staged[0].begin(), staged[0].end());
    return true;
}

}  // namespace emu
