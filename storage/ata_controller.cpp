/*
 * Routes guest accesses to the command and control port blocks to the selected one of two drives,
 * and answers in a drive's place when none is present. Resets and the diagnostic command act on
 * both drives and finish later through bus-clock events. ResetDrives and the diagnostic command
 * raise both tokens, and an event whose tag no longer matches its token retires without acting.
 * current_ caches the drive that selected names; state saving turns that pointer into an index.
 * Start registers both events before the first reset arms one.
 */
#include "storage/ata_controller.h"

#include <cstring>

#include "devices/field_table.h"
#include "foundation/state_archive.h"
#include "framework/drive_manager.h"
#include "framework/resources.h"

namespace emu {

namespace {

using F = AtaControllerFields;

const fields::Field kFields[] = {
    ZAN_VERSION(),
    ZAN_FIELD(F, "RSTT", I64, resetToken, 0),
    ZAN_FIELD(F, "DGNT", I64, diagnoseToken, 0),
    ZAN_FIELD(F, "SWRS", Bool, softReset, 0),
    ZAN_FIELD(F, "DRHD", U8, driveHeadLatch, 0xA0),
    ZAN_FIELD(F, "DRID", U8, selected, 0),
};

struct GeometryRow {
    u64 size;
    u16 c;
    u8 h;
    u8 s;
};

// Hard-disk sizes with their classic geometries; each is C x H x S x 512.
constexpr GeometryRow kGeometries[] = {
    {10653696, 306, 4, 17},   {21307392, 306, 8, 17},   {21411840, 615, 4, 17},   {31900160, 733, 5, 17},
    {32117760, 615, 6, 17},   {32169984, 462, 8, 17},   {33546240, 65, 16, 63},   {37209600, 855, 5, 17},
    {49090560, 940, 6, 17},   {52093440, 855, 7, 17},   {64339968, 924, 8, 17},   {65454080, 940, 8, 17},
    {67092480, 130, 16, 63},  {101941248, 732, 16, 17}, {104767488, 203, 16, 63}, {117504000, 900, 15, 17},
    {268369920, 520, 16, 63}, {314302464, 609, 16, 63}, {528482304, 1024, 16, 63},
};

// Writes the low size bytes, lowest first, so a status of 50h read as four bytes gives 50h and
// three zeros. The callers check SizeServed beforehand, because a size above 4 would read past the
// array.
void Fill(void* buffer, u32 size, u32 value) {
    u8 bytes[4] = {static_cast<u8>(value), static_cast<u8>(value >> 8), static_cast<u8>(value >> 16),
                   static_cast<u8>(value >> 24)};
    std::memcpy(buffer, bytes, size);
}

bool SizeServed(u32 size) { return size == 1 || size == 2 || size == 4; }

CAtaController* Self(void* context) { return static_cast<CAtaController*>(static_cast<CEmuObject*>(context)); }

}  // namespace

CAtaController::CAtaController() { SetName("HDC ATA"); }

CAtaController::~CAtaController() = default;

bool CAtaController::GetGeometry(i32 index, bool hasGeometry, u64& cylinders, u64& heads, u64& sectors,
                                 u64& sectorSize) {
    CDiskDrive* drive = DriveAsking(index);
    // On refusal the output arguments keep what the caller put there.
    if (!drive || hasGeometry) return false;
    const u64 size = drive->imageSize;
    if (static_cast<CAtaDrive*>(drive)->IsPacketDevice()) {
        // A packet device takes its real layout from its medium, so any non-empty image answers
        // ones.
        if (size == 0) return false;
        cylinders = heads = sectors = sectorSize = 1;
        return true;
    }
    for (const GeometryRow& row : kGeometries) {
        if (row.size != size) continue;
        cylinders = row.c;
        heads = row.h;
        sectors = row.s;
        sectorSize = 512;
        return true;
    }
    // 516096 is 16 x 63 x 512, one cylinder. The division rounds down: an image of 1073741824
    // bytes gives 2080 cylinders and leaves its last 262144 bytes outside the geometry.
    cylinders = size / 516096;
    heads = 16;
    sectors = 63;
    sectorSize = 512;
    // An image below one cylinder has no sector to offer.
    return cylinders != 0;
}

CDiskDrive* CAtaController::CreateDrive(CDriveSlot* slot, i32 index) {
    auto* drive = new CAtaDrive(slot, this, static_cast<u32>(index), nextDriveIsPacket);
    // Covers drives made after SetBiosReference; that method itself updates those that already
    // exist.
    drive->biosReference = biosReference;
    return drive;
}

void CAtaController::SetBiosReference(CBuiltinBios** reference) {
    biosReference = reference;
    for (int i = 0; i < GetDriveCount(); ++i)
        if (CAtaDrive* drive = GetAtaDrive(i)) drive->biosReference = reference;
}

bool CAtaController::SetCommandPorts(i32 base) {
    if (!resources || base < 0 || !resources->Remove("PORTS")) return false;
    // Stored before the window is added, because the handlers subtract it to find the register. If
    // the old window cannot be removed, the base stays as it was.
    commandBase_ = static_cast<u64>(base);
    return resources->AddIoWindow("PORTS", true, true, commandBase_, 8, &ReadCommandBlock, &WriteCommandBlock);
}

bool CAtaController::SetControlPorts(i32 base) {
    if (!resources || base < 0 || !resources->Remove("PORTSEX")) return false;
    controlBase_ = static_cast<u64>(base);
    return resources->AddIoWindow("PORTSEX", true, true, controlBase_, 2, &ReadControlBlock, &WriteControlBlock);
}

// A null cache is looked up again on each call. The drive returned may still be absent from the
// bus, so callers test that themselves.
CAtaDrive* CAtaController::CurrentDrive() {
    if (!current_) current_ = GetAtaDrive(selected);
    return current_;
}

CAtaDrive* CAtaController::PresentDrive(int index) {
    CAtaDrive* drive = GetAtaDrive(index);
    return drive && drive->IsPresentOnBus() ? drive : nullptr;
}

bool CAtaController::Start(int* value) {
    // Forces CurrentDrive to look the drive up again.
    current_ = nullptr;
    secondaryFlag = false;
    if (!CDiskController::Start(value)) return false;
    if (value && *value < 2000) *value = 2000;
    fields::Reset(kFields, static_cast<AtaControllerFields*>(this));
    if (!RegisterTimedEvent(&OnResetEvent, "ResetDrives") || !RegisterTimedEvent(&OnDiagnoseEvent, "DiagnoseDrives"))
        return false;
    // Leaves the drives in reset until OnResetEvent releases them; it adds its event by the name
    // registered just above.
    ResetDrives(true);
    return true;
}

void CAtaController::Stop() {
    secondaryFlag = false;
    CDiskController::Stop();
}

void CAtaController::ResetDrives(bool assert) {
    // Outdates the events armed so far: a reset during a diagnosis, or a second reset, leaves the
    // older event with a tag that no longer matches.
    ++resetToken;
    ++diagnoseToken;
    for (int i = 0; i < 2; ++i)
        if (CAtaDrive* drive = GetAtaDrive(i)) drive->SetReset(assert);
    if (assert) {
        if (busClock)
            busClock->AddEvent(1000, &OnResetEvent, this, "ResetDrives", static_cast<u64>(resetToken), false);
        return;
    }
    // The timed release comes here too, so this turns 0 although the guest last wrote 1. Its later
    // write of 0 is then no change and does nothing.
    softReset = 0;
    // After a reset, drive 0 is the selected one.
    if (selected != 0) {
        selected = 0;
        current_ = GetAtaDrive(0);
    }
}

bool CAtaController::OnResetEvent(void* context, CBusClockInterface::CArmedEvent* event) {
    CAtaController* self = Self(context);
    if (event->tag != static_cast<u64>(self->resetToken)) return false;
    // Kept on the first firing: the release comes on the second, 2 ms on.
    if (event->fireCount == 0) return true;
    self->ResetDrives(false);
    return false;
}

bool CAtaController::OnDiagnoseEvent(void* context, CBusClockInterface::CArmedEvent* event) {
    CAtaController* self = Self(context);
    if (event->tag != static_cast<u64>(self->diagnoseToken)) return false;
    CAtaDrive* counted[2] = {self->PresentDrive(0), self->PresentDrive(1)};
    // Polls: the event stays armed until the drives present have cleared their pending mark.
    for (CAtaDrive* drive : counted)
        if (drive && drive->diagnosticPending) return true;
    for (CAtaDrive* drive : counted) {
        if (!drive) continue;
        drive->status &= static_cast<u8>(~CAtaDrive::kBsy);
        drive->busy = 0;
    }
    self->current_ = self->GetAtaDrive(self->selected);
    // The selected drive may not exist; the first one present then takes over, so that the
    // interrupt below has a sender.
    if (!self->current_) {
        if (counted[0]) {
            self->current_ = counted[0];
            self->selected = 0;
        } else if (counted[1]) {
            self->current_ = counted[1];
            self->selected = 1;
        }
    }
    if (!counted[0] && !counted[1]) return false;
    if (counted[0] && !counted[1]) {
        self->current_ = counted[0];
        self->selected = 0;
    }
    // 01h in the error register is the ATA code for a passed diagnosis.
    for (CAtaDrive* drive : counted)
        if (drive) drive->error = 0x01;
    // One interrupt reports for both drives.
    if (self->current_) self->current_->RaiseInterrupt(true, 0);
    return false;
}

bool CAtaController::ReadCommandBlock(void* context, u32 port, u32 size, void* buffer, bool quiet) {
    CAtaController* self = Self(context);
    return self->ReadCommand(static_cast<u32>(port - self->commandBase_) & 7, size, buffer, quiet);
}

bool CAtaController::WriteCommandBlock(void* context, u32 port, u32 size, const void* buffer) {
    CAtaController* self = Self(context);
    return self->WriteCommandRegister(static_cast<u32>(port - self->commandBase_) & 7, size, buffer);
}

bool CAtaController::ReadCommand(u32 offset, u32 size, void* buffer, bool quiet) {
    if (!SizeServed(size)) return false;
    CAtaDrive* drive = CurrentDrive();
    const bool present = drive && drive->IsPresentOnBus();
    if (offset == 0) {
        if (present) return drive->ReadData(size, buffer, quiet);
        Fill(buffer, size, 0);
        return true;
    }
    if (offset == 7) {
        // The last argument tells this register from the alternate status in the control block,
        // which passes false. In ATA, reading this one acknowledges the interrupt and reading the
        // other does not.
        Fill(buffer, size, present ? drive->ReadStatus(quiet, true) : 0x01);
        return true;
    }
    if (present) return drive->ReadRegister(offset, size, buffer, quiet);
    // With no drive to ask, the guest reads back the drive/head value it last wrote to an absent
    // drive.
    Fill(buffer, size, offset == 6 ? driveHeadLatch : 0);
    return true;
}

bool CAtaController::WriteCommandRegister(u32 offset, u32 size, const void* buffer) {
    if (!SizeServed(size)) return false;
    // The registers take the low byte of a wider write; the data port passes the whole buffer on.
    const u8 value = *static_cast<const u8*>(buffer);
    CAtaDrive* drive = CurrentDrive();
    const bool present = drive && drive->IsPresentOnBus();
    switch (offset) {
    case 0:
        if (present) return drive->WriteData(size, buffer);
        return true;
    case 1:
        // The features register is not kept.
        if (!present) return true;
        if (drive->driveSlot) drive->driveSlot->blinkRequest = true;
        return false;
    case 2:
    case 3:
    case 4:
    case 5: {
        // Both drives sit on the same bus and take these registers together, whichever is
        // selected. A busy drive is passed over so that its running command keeps its parameters.
        CAtaDrive* both[2] = {present ? drive : nullptr, PresentDrive(selected ^ 1)};
        for (CAtaDrive* d : both) {
            if (!d || d->IsBusy()) continue;
            if (offset == 2) d->WriteSectorCount(value);
            if (offset == 3) d->WriteSectorNumber(value);
            if (offset == 4) d->WriteCylinderLow(value);
            if (offset == 5) d->WriteCylinderHigh(value);
        }
        return true;
    }
    case 6: {
        const u8 dev = (value >> 4) & 1;
        // Compared with the old selection, which is why selected changes only at the end of this
        // case.
        CAtaDrive* target = dev == selected ? drive : GetAtaDrive(dev);
        if (target && target->IsPresentOnBus()) {
            target->WriteDriveHead(value);
            current_ = target;
        } else {
            current_ = nullptr;
            // Bits 7 and 5 read as 1, so writing 10h latches B0h.
            driveHeadLatch = static_cast<u8>(value | 0xA0);
        }
        selected = dev;
        return true;
    }
    default:
        // Execute device diagnostic is addressed to both drives regardless of the selection.
        if (value == 0x90) {
            ++resetToken;
            ++diagnoseToken;
            bool any = false;
            for (int i = 0; i < 2; ++i) {
                CAtaDrive* d = PresentDrive(i);
                if (!d) continue;
                any = true;
                // Set before the command goes out, since OnDiagnoseEvent waits for as long as it
                // is set.
                d->diagnosticPending = 1;
                d->WriteCommand(size, buffer);
            }
            if (any && busClock)
                busClock->AddEvent(15, &OnDiagnoseEvent, this, "DiagnoseDrives", static_cast<u64>(diagnoseToken),
                                   false);
            return true;
        }
        // Other commands go to the selected drive alone; with none present the write is accepted
        // and lost.
        if (present) return drive->WriteCommand(size, buffer);
        return true;
    }
}

bool CAtaController::ReadControlBlock(void* context, u32 port, u32 size, void* buffer, bool quiet) {
    CAtaController* self = Self(context);
    if (!SizeServed(size)) return false;
    if (((port - self->controlBase_) & 1) == 1) {
        Fill(buffer, size, 0);
        return true;
    }
    CAtaDrive* drive = self->CurrentDrive();
    const bool present = drive && drive->IsPresentOnBus();
    Fill(buffer, size, present ? drive->ReadStatus(quiet, false) : 0x01);
    return true;
}

bool CAtaController::WriteControlBlock(void* context, u32 port, u32 size, const void* buffer) {
    CAtaController* self = Self(context);
    if (!SizeServed(size)) return false;
    if (((port - self->controlBase_) & 1) == 1) return true;
    const u8 value = *static_cast<const u8*>(buffer);
    const u8 nien = (value >> 1) & 1;
    CAtaDrive* drive = self->CurrentDrive();
    if (drive && drive->IsPresentOnBus()) drive->irqDisable = nien;
    CAtaDrive* other = self->GetAtaDrive(self->selected ^ 1);
    // The interrupt disable bit applies to both drives, so a later change of selection finds it
    // already in force.
    if (other && other != drive) other->irqDisable = nien;
    const u8 srst = (value >> 2) & 1;
    // Only a change of the reset bit acts, so repeating 04h during a reset does not start it over.
    if (srst != self->softReset) {
        self->softReset = srst;
        self->ResetDrives(srst != 0);
    }
    return true;
}

bool CAtaController::SaveState(common::CStateArchive* archive) {
    if (!CDiskController::SaveState(archive)) return false;
    if (!fields::Save(archive, kFields, static_cast<const AtaControllerFields*>(this), nullptr)) return false;
    // Stored as the index plus one, with 0 for no current drive: drive 1 is saved as 2.
    u8 index = 0;
    if (current_)
        for (int i = 0; i < GetDriveCount(); ++i)
            if (GetDrive(i) == current_) index = static_cast<u8>(i + 1);
    const bool flag = secondaryFlag;
    return archive->WriteU8(index, common::CNarrowString("DIDX")) &&
           archive->WriteBool(flag, common::CNarrowString("SWDR"));
}

bool CAtaController::LoadState(common::CStateArchive* archive, void* context) {
    if (!CDiskController::LoadState(archive, context)) return false;
    // Loaded into a copy, so a missing or bad field leaves the controller's own fields untouched;
    // they are replaced only after the checks below.
    AtaControllerFields loaded = *this;
    if (!fields::Load(archive, kFields, &loaded, nullptr, nullptr, this)) return false;
    u8 index = 0;
    bool flag = false;
    auto refuse = [this](const char* field) {
        PrintError("[ERROR] Device \"%s\" state: field \"%s\" is missing or out of range", name_.c_str(), field);
        return false;
    };
    // The count itself is allowed because the index is stored plus one.
    if (!archive->ReadU8(index, common::CNarrowString("DIDX")) || index > GetDriveCount()) return refuse("DIDX");
    if (!archive->ReadBool(flag, common::CNarrowString("SWDR"))) return refuse("SWDR");
    // Other code flips between the drives with selected ^ 1, which needs 0 or 1.
    if (loaded.selected > 1) return refuse("DRID");
    static_cast<AtaControllerFields&>(*this) = loaded;
    current_ = index ? GetAtaDrive(index - 1) : nullptr;
    secondaryFlag = flag;
    return true;
}

}  // namespace emu
