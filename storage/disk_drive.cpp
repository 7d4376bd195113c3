/*
 * Gives a disk controller its drives: each keeps a current cylinder, head and sector, one sector
 * of buffered data, and timed seeks and reads. Attaching a medium settles its geometry with the
 * controller, and later accesses depend on that verdict. Moving to another sector only marks the
 * buffer stale; the bytes are fetched on the next access, and changed bytes go back to the image
 * before the address moves. Seeks and reads advance one step per clock event and report through
 * callbacks that the controller sets when it adds the drive. A tag raised at each start or stop
 * makes older events expire.
 */
#include "storage/disk_drive.h"

#include <cstring>

#include "devices/field_table.h"
#include "foundation/state_archive.h"
#include "framework/drive_manager.h"

namespace emu {

namespace {

using F = DiskDriveFields;

// SaveState and LoadState share this table, and CheckLoaded and Refuse name a bad field by its tag
// here. The buffered sector and its flags are not in it, so saving first writes the buffer back
// and loading drops it.
const fields::Field kFields[] = {
    ZAN_VERSION(),
    ZAN_SECTION_BEGIN("_DDRV"),
    ZAN_FIELD(F, "DSZ", U64, imageSize, 0),
    ZAN_FIELD(F, "DTCT", Bool, geometryKnown, 0),
    ZAN_FIELD(F, "SPRT", Bool, geometrySupported, 0),
    ZAN_FIELD(F, "FXED", Bool, fixedGeometry, 0),
    ZAN_FIELD(F, "HDS", U64, heads, 0),
    ZAN_FIELD(F, "CYS", U64, cylinders, 0),
    ZAN_FIELD(F, "SES", U64, sectorsPerTrack, 0),
    ZAN_FIELD(F, "SSZ", U64, sectorSize, 0),
    ZAN_FIELD(F, "HDI", U64, head, 0),
    ZAN_FIELD(F, "CYI", U64, cylinder, 0),
    ZAN_FIELD(F, "SEI", U64, sector, 0),
    ZAN_FIELD(F, "SCP", I32, bytePosition, 0),
    ZAN_FIELD(F, "MTON", Bool, motorOn, 0),
    ZAN_FIELD(F, "SEKS", U8, seekState, 0),
    ZAN_FIELD(F, "SEKT", U64, seekTarget, 0),
    ZAN_FIELD(F, "SKTG", I64, seekTag, 0),
    ZAN_FIELD(F, "SRDS", U64, transferLength, 0),
    ZAN_FIELD(F, "DRDS", U64, transferred, 0),
    ZAN_FIELD(F, "RDTG", I64, transferTag, 0),
    ZAN_SECTION_END("_DDRV"),
};

constexpr int kEventsPerSecond = 1000;

}  // namespace

// ---- CDiskDrive

CDiskDrive::CDiskDrive(CDriveSlot* slot, CDiskController* controller, u32 index)
    : controller_(controller), index_(index) {
    // The controller and index must be set by now, because SetMedium asks the controller for a
    // verdict on the geometry while the drive is still being built.
    SetMedium(slot);
    seekCallback_ = nullptr;
    dataCallback_ = nullptr;
}

CDiskDrive::~CDiskDrive() = default;

// Drops the old medium's buffer, geometry and position, then examines the new slot; null leaves
// the drive empty. The buffer is discarded here without being written, so a caller that wants
// changed bytes kept must call WriteBack first, as Reset does when its flag asks for it.
void CDiskDrive::SetMedium(CDriveSlot* slot) {
    ReleaseBuffer();
    motorOn = 0;
    geometrySupported = geometryKnown = fixedGeometry = 0;
    present_ = writable_ = false;
    cylinders = heads = sectorsPerTrack = sectorSize = 0;
    imageSize = 0;
    cylinder = head = sector = 0;
    bytePosition = 0;
    driveSlot = slot;
    imageInserted = false;
    if (slot) {
        imageInserted = slot->IsInserted();
        imageSize = imageInserted ? static_cast<u64>(slot->stream.GetSize()) : 0;
        u64 c = 0, h = 0, s = 0, size = 0;
        // An image that carries its own geometry is addressed by cylinder, head and sector through
        // the stream; fixedGeometry records this for LoadSector and WriteBack. Other images are
        // addressed by byte offset.
        const bool own = imageInserted && slot->stream.GetGeometry(c, h, s, size);
        if (!own) c = h = s = size = 0;
        geometryKnown = fixedGeometry = own ? 1 : 0;
        bool verdict = own;
        u64 cc = c, hh = h, ss = s, zz = size;
        if (controller_) {
            CDiskDrive* before = controller_->asking_;
            // GetGeometry can reach this drive through asking_ even when it is not yet in the
            // controller's list. The previous value is restored afterwards, so nested questions
            // keep their own drive.
            controller_->asking_ = this;
            verdict = controller_->GetGeometry(static_cast<i32>(index_), own, cc, hh, ss, zz);
            controller_->asking_ = before;
        }
        // The buffer is sized by the sector size: refuse what cannot be one.
        if (verdict && (zz == 0 || zz > kMaxSectorSize || cc == 0 || hh == 0 || ss == 0)) verdict = false;
        // Without a geometry of its own, the image takes the one the controller supplied. With no
        // controller the verdict is still false at this point, so such an image is refused.
        if (verdict && !own) {
            cylinders = cc;
            heads = hh;
            sectorsPerTrack = ss;
            sectorSize = zz;
            geometryKnown = 1;
        } else if (verdict) {
            // The controller may accept or refuse an image's own geometry but not alter it: any
            // changed number counts as a refusal, since the stream would go on addressing sectors
            // by the original one.
            if (cc != c || hh != h || ss != s || zz != size) {
                verdict = false;
            } else {
                cylinders = c;
                heads = h;
                sectorsPerTrack = s;
                sectorSize = size;
            }
        }
        geometrySupported = verdict ? 1 : 0;
        slot->accepted = verdict;
        slot->attached = true;
        slot->changed = false;
        writable_ = slot->CanWrite();
        present_ = slot->accepted && slot->latched;
    }
    if (controller_ && controller_->started) controller_->OnDriveChanged(static_cast<i32>(index_));
}

void CDiskDrive::ReleaseBuffer() {
    buffer_.reset();
    loaded_ = dirty_ = false;
    bufferOffset_ = 0;
}

// Sectors count from 0 here. With 2 heads, 18 sectors per track and 512 bytes, cylinder 1, head 1,
// sector 2 is sector (1 x 2 + 1) x 18 + 2 = 56, at byte 28672.
u64 CDiskDrive::SectorOffset(u64 c, u64 h, u64 s) const {
    return ((c * heads + h) * sectorsPerTrack + s) * sectorSize;
}

// Makes the buffer hold the current sector, allocating it on first use. A sector already loaded is
// kept without touching the image, so unwritten changes survive. It fails without an accepted,
// latched medium, and on a short read.
bool CDiskDrive::LoadSector() {
    CDriveSlot* slot = driveSlot;
    const bool usable = slot && slot->accepted && slot->latched;
    if (!buffer_) {
        if (!usable || sectorSize == 0 || sectorSize > kMaxSectorSize) return false;
        buffer_.reset(new (std::nothrow) u8[sectorSize]);
        if (!buffer_) return false;
        loaded_ = dirty_ = false;
    } else if (loaded_) {
        return true;
    } else if (!usable) {
        return false;
    }
    u64 got = 0;
    if (fixedGeometry) {
        got = slot->stream.ReadSector(buffer_.get(), cylinder, head, sector, sectorSize);
    } else {
        // The offset is remembered because WriteBack stores the buffer at the same place.
        bufferOffset_ = SectorOffset(cylinder, head, sector);
        const i64 read = slot->stream.ReadAt(buffer_.get(), static_cast<i64>(bufferOffset_),
                                             static_cast<i64>(sectorSize));
        got = read > 0 ? static_cast<u64>(read) : 0;
    }
    // A partial read still counts as activity, but the sector is not marked loaded, so the next
    // access tries again.
    if (got != 0) slot->readActivity = true;
    if (got != sectorSize) return false;
    dirty_ = false;
    loaded_ = true;
    return true;
}

// True means that nothing is left to write, including when there was nothing to do. After a
// failure the buffer stays dirty, so the bytes are kept and a later call can retry.
bool CDiskDrive::WriteBack() {
    if (!buffer_ || !dirty_) return true;
    if (!loaded_) return true;
    CDriveSlot* slot = driveSlot;
    if (!slot || !slot->CanWrite()) return false;
    u64 put = 0;
    if (fixedGeometry) {
        put = slot->stream.WriteSector(buffer_.get(), cylinder, head, sector, sectorSize);
    } else {
        const i64 written = slot->stream.WriteAt(buffer_.get(), static_cast<i64>(bufferOffset_),
                                                 static_cast<i64>(sectorSize));
        put = written > 0 ? static_cast<u64>(written) : 0;
    }
    if (put != 0) slot->modified = slot->writeActivity = true;
    if (put != sectorSize) return false;
    dirty_ = false;
    return true;
}

// Changes the address without reading. An address outside the geometry is refused before anything
// is altered, and selecting the current sector keeps the buffer but rewinds the byte position to
// 0.
bool CDiskDrive::SelectSector(u64 c, u64 h, u64 s) {
    if (c >= cylinders || h >= heads || s >= sectorsPerTrack) return false;
    bytePosition = 0;
    if (c == cylinder && h == head && s == sector) return true;
    // This must come before the address changes: with a fixed geometry, WriteBack stores the
    // buffer at the current cylinder, head and sector. If the write fails the drive stays where it
    // is, with its changes intact.
    if (dirty_) {
        if (writable_) {
            if (!WriteBack()) return false;
        } else {
            dirty_ = false;
        }
    }
    cylinder = c;
    head = h;
    sector = s;
    loaded_ = dirty_ = false;
    return true;
}

// Sectors advance first, then heads, then cylinders. With 80 cylinders, 2 heads and 18 sectors,
// 0/0/17 is followed by 0/1/0, and 0/1/17 by 1/0/0. After 79/1/17 it returns false and the address
// stays.
bool CDiskDrive::NextSector() {
    if (sector + 1 < sectorsPerTrack) return SelectSector(cylinder, head, sector + 1);
    if (head + 1 < heads) return SelectSector(cylinder, head + 1, 0);
    if (cylinder + 1 < cylinders) return SelectSector(cylinder + 1, 0, 0);
    return false;
}

bool CDiskDrive::SetCylinder(u64 value) {
    bytePosition = 0;
    // The current value is accepted without a range check, so setting cylinder 0 succeeds even on
    // a drive with no geometry.
    return value == cylinder || SelectSector(value, head, sector);
}

bool CDiskDrive::SetHead(u64 value) {
    bytePosition = 0;
    return value == head || SelectSector(cylinder, value, sector);
}

bool CDiskDrive::SetSector(u64 value) {
    bytePosition = 0;
    return value == sector || SelectSector(cylinder, head, value);
}

// Copies from the current sector only and does not go on to the next. A negative position
// continues at bytePosition. With 512-byte sectors, 20 bytes from position 500 return 12 and leave
// bytePosition at 512, so a continuing read then returns 0.
i32 CDiskDrive::ReadBytes(u8* out, i32 count, i32 position) {
    if (count <= 0 || !out || !present_ || !LoadSector()) return 0;
    const i64 size = static_cast<i64>(sectorSize);
    if (position < 0) {
        if (bytePosition >= size) return 0;
        position = bytePosition;
    } else if (position >= size) {
        bytePosition = static_cast<i32>(size);
        return 0;
    }
    bytePosition = position;
    const i32 n = static_cast<i32>(std::min<i64>(count, size - position));
    std::memcpy(out, buffer_.get() + position, static_cast<size_t>(n));
    bytePosition += n;
    return n;
}

i32 CDiskDrive::WriteBytes(const u8* in, i32 count, i32 position) {
    // The sector is loaded even though it is about to be changed, because WriteBack stores it
    // whole and the bytes around a partial write must be the image's own.
    if (count <= 0 || !in || !writable_ || !LoadSector()) return 0;
    const i64 size = static_cast<i64>(sectorSize);
    if (position < 0) {
        if (bytePosition >= size) return 0;
        position = bytePosition;
    } else if (position >= size) {
        bytePosition = static_cast<i32>(size);
        return 0;
    }
    bytePosition = position;
    const i32 n = static_cast<i32>(std::min<i64>(count, size - position));
    std::memcpy(buffer_.get() + position, in, static_cast<size_t>(n));
    bytePosition += n;
    // The image is not touched yet; the bytes reach it through WriteBack, when another sector is
    // selected or the drive saves or stops.
    dirty_ = true;
    return n;
}

// Refused until seekState is back at 0. State 3 is a seek towards lower cylinders; 4 is any other,
// including one to the current cylinder.
bool CDiskDrive::StartSeek(u64 target) {
    if (seekState != 0) return false;
    seekTarget = target;
    seekState = target < cylinder ? 3 : 4;
    // The event carries the new tag, so events left from an earlier seek no longer match and end
    // themselves.
    ++seekTag;
    return busClock && busClock->AddEvent(kEventsPerSecond, &CDiskDrive::OnSeekEvent, this, "SeekEvent",
                                          static_cast<u64>(seekTag), false) > 0;
}

// With a callback, the state returns to 0 only after the call, so a seek started inside it is
// refused. Without one, the result stays in seekState for polling: 1 for success, 2 for failure.
// The false result ends the event.
bool CDiskDrive::EndSeek(bool ok) {
    if (seekCallback_) {
        seekCallback_(seekContext_, this, ok);
        ++seekTag;
        seekState = 0;
    } else {
        seekState = ok ? 1 : 2;
    }
    return false;
}

bool CDiskDrive::OnSeekEvent(void* context, CBusClockInterface::CArmedEvent* event) {
    auto* drive = static_cast<CDiskDrive*>(static_cast<CEmuObject*>(context));
    if (event->tag != static_cast<u64>(drive->seekTag)) return false;
    // One cylinder is stepped per event, and arrival is noticed on the event after the last step:
    // from 0 to 3 takes four events. With 80 cylinders, a target of 85 steps as far as 79 and then
    // fails.
    if (drive->cylinder != drive->seekTarget) {
        const u64 next = drive->seekTarget < drive->cylinder ? drive->cylinder - 1 : drive->cylinder + 1;
        if (drive->SetCylinder(next)) return true;
        return drive->EndSeek(false);
    }
    return drive->EndSeek(true);
}

bool CDiskDrive::StartRead(u64 length) {
    if (transferLength != 0) return false;
    transferLength = length;
    transferred = 0;
    ++transferTag;
    return busClock && busClock->AddEvent(kEventsPerSecond, &CDiskDrive::OnReadEvent, this, "ReadEvent",
                                          static_cast<u64>(transferTag), false) > 0;
}

// Hands over at most the rest of one sector per event. With 512-byte sectors, 700 bytes from
// position 0 arrive as 512, then 188 from the next sector, then a closing call with a null buffer.
bool CDiskDrive::OnReadEvent(void* context, CBusClockInterface::CArmedEvent* event) {
    auto* drive = static_cast<CDiskDrive*>(static_cast<CEmuObject*>(context));
    if (event->tag != static_cast<u64>(drive->transferTag)) return false;
    const u64 remaining = drive->transferLength - drive->transferred;
    i64 available = static_cast<i64>(drive->sectorSize) - drive->bytePosition;
    if (available <= 0 && drive->NextSector()) available = static_cast<i64>(drive->sectorSize);
    if (!drive->loaded_) drive->LoadSector();
    if (remaining != 0 && drive->buffer_ && drive->present_ && drive->loaded_ && available > 0) {
        i32 n = static_cast<i32>(std::min<u64>(static_cast<u64>(available), remaining));
        if (drive->dataCallback_) {
            const i32 r = drive->dataCallback_(drive->dataContext_, drive, drive->buffer_.get() + drive->bytePosition,
                                               n, drive->transferLength, drive->transferred);
            // Zero or less means the receiver took nothing; the position stays and the same bytes
            // are offered on the next event. A smaller count than offered advances by just that
            // much.
            if (r <= 0) return true;
            n = std::min(n, r);
        } else if (n == 0) {
            return true;
        }
        drive->transferred += static_cast<u64>(n);
        drive->bytePosition += n;
        return true;
    }
    if (!drive->dataCallback_) return false;
    // Reached when all bytes are delivered or no more can be read; the receiver tells the two
    // apart by comparing the transferred count with the length. A nonzero answer keeps the event
    // running and repeats this call.
    if (drive->dataCallback_(drive->dataContext_, drive, nullptr, 0, drive->transferLength, drive->transferred) != 0)
        return true;
    ++drive->transferTag;
    drive->transferLength = 0;
    return false;
}

bool CDiskDrive::Start(int* value) {
    if (!CDevice::Start(value)) return false;
    if (value && *value < 50) *value = 50;
    // Declared so that a state saved mid-seek or mid-transfer restores them.
    RegisterTimedEvent(&CDiskDrive::OnSeekEvent, "SeekEvent");
    RegisterTimedEvent(&CDiskDrive::OnReadEvent, "ReadEvent");
    seekState = 0;
    seekTag = transferTag = 0;
    transferLength = 0;
    motorOn = 0;
    // The medium is examined again at start, which repeats the geometry question to the
    // controller; a slot being detached counts as no medium.
    if (driveManager && driveSlot) SetMedium(driveSlot->detaching ? nullptr : driveSlot);
    return true;
}

void CDiskDrive::Stop() {
    // Raising both tags makes any event still armed end without acting on the stopped drive.
    ++seekTag;
    ++transferTag;
    seekState = 0;
    transferLength = 0;
    motorOn = 0;
    // Must precede ReleaseBuffer, which discards changed bytes.
    WriteBack();
    ReleaseBuffer();
    CDevice::Stop();
}

bool CDiskDrive::Reset(u16 flags) {
    if (!CDevice::Reset(flags)) return false;
    if (!driveManager) return true;
    if (flags & kResetDriveEventFlagged) WriteBack();
    if (driveSlot && driveSlot->changed) SetMedium(driveSlot->detaching ? nullptr : driveSlot);
    return true;
}

bool CDiskDrive::SaveState(common::CStateArchive* archive) {
    WriteBack();
    if (!CDevice::SaveState(archive)) return false;
    return fields::Save(archive, kFields, static_cast<const DiskDriveFields*>(this), nullptr);
}

// Returns the tag of the first unacceptable field, or null when the state fits the medium now in
// the slot.
const char* CDiskDrive::CheckLoaded(const DiskDriveFields& l) const {
    const u64 mediumSize = driveSlot && driveSlot->IsInserted() ? static_cast<u64>(driveSlot->stream.GetSize()) : 0;
    if (l.imageSize != mediumSize) return "DSZ";
    if (l.sectorSize > kMaxSectorSize) return "SSZ";
    if (l.geometryKnown) {
        if (l.sectorSize == 0) return "SSZ";
        if (l.heads == 0 || l.heads > 0xFFFF) return "HDS";
        if (l.sectorsPerTrack == 0 || l.sectorsPerTrack > 0xFFFF) return "SES";
        // Every sector of the geometry lies inside the medium, unless the
        // controller gives this very geometry to the medium (floppy sizes
        // shorter than their format).
        const unsigned __int128 bytes = static_cast<unsigned __int128>(l.cylinders) * l.heads * l.sectorsPerTrack *
                                        l.sectorSize;
        // The product is formed in 128 bits because a loaded cylinder count can be any 64-bit
        // value, and a wrapped product could pass as small enough.
        if (l.cylinders == 0 || (bytes > mediumSize && !ControllerGives(l))) return "CYS";
        if (l.head >= l.heads) return "HDI";
        if (l.cylinder >= l.cylinders) return "CYI";
        if (l.sector >= l.sectorsPerTrack) return "SEI";
    } else if (l.geometrySupported || l.heads || l.cylinders || l.sectorsPerTrack || l.head || l.cylinder ||
               l.sector) {
        return "DTCT";
    }
    // A position equal to the sector size is valid: it is where a read or write that used up the
    // sector leaves it.
    if (l.bytePosition < 0 || static_cast<u64>(l.bytePosition) > l.sectorSize) return "SCP";
    if (l.seekState > 4) return "SEKS";
    // OnReadEvent subtracts these unsigned values, so a larger transferred count would wrap to a
    // huge remainder.
    if (l.transferred > l.transferLength) return "DRDS";
    return nullptr;
}

bool CDiskDrive::ControllerGives(const DiskDriveFields& l) const {
    if (!controller_ || l.fixedGeometry) return false;
    u64 c = 0, h = 0, s = 0, z = 0;
    return controller_->GetGeometry(static_cast<i32>(index_), false, c, h, s, z) && c == l.cylinders &&
           h == l.heads && s == l.sectorsPerTrack && z == l.sectorSize;
}

bool CDiskDrive::Refuse(const char* field) {
    PrintError("[ERROR] Device \"%s\" state: field \"%s\" is missing or out of range", name_.c_str(), field);
    return false;
}

bool CDiskDrive::LoadState(common::CStateArchive* archive, void* context) {
    if (!CDevice::LoadState(archive, context)) return false;
    // Fields are loaded into a copy and checked there, so a refused state leaves the drive's own
    // fields and buffer as they were.
    DiskDriveFields loaded = *this;
    if (!fields::Load(archive, kFields, &loaded, nullptr, nullptr, this)) return false;
    if (const char* bad = CheckLoaded(loaded)) return Refuse(bad);
    ReleaseBuffer();
    static_cast<DiskDriveFields&>(*this) = loaded;
    if (driveSlot) {
        driveSlot->accepted = geometrySupported != 0;
        driveSlot->attached = true;
        driveSlot->changed = false;
        writable_ = driveSlot->CanWrite();
        present_ = driveSlot->accepted && driveSlot->latched;
    }
    return true;
}

// ---- CDiskController

CDiskController::~CDiskController() = default;

// Drives can be added only before the controller starts. The index is the drive's place in the
// list, so it must be taken before the push and the list must keep its order.
bool CDiskController::AddDrive(CDriveSlot* slot, const char* name, const char* caption) {
    if (!slot || started) return false;
    const i32 index = static_cast<i32>(drives_.size());
    CDiskDrive* drive = CreateDrive(slot, index);
    if (!drive) return false;
    drive->SetSeekCallback(&CDiskController::ForwardSeek, this);
    drive->SetDataCallback(&CDiskController::ForwardData, this);
    common::CNarrowString own;
    if (!name) {
        own.Format("drive%d", index);
        name = own.c_str();
    }
    if (!AddChild(drive, name, caption ? caption : name)) {
        // The drive is still owned here when AddChild refuses it.
        delete drive;
        return false;
    }
    drives_.push_back(drive);
    if (!slot->accepted) slot->NotifyChange(false);
    return true;
}

void CDiskController::OnDriveChanged(i32) {}

// The default rule accepts an image's own geometry unchanged and otherwise knows a single size: 80
// x 2 x 18 x 512 = 1474560 bytes. Any other size is refused.
bool CDiskController::GetGeometry(i32 index, bool hasGeometry, u64& cylinders, u64& heads, u64& sectors,
                                  u64& sectorSize) {
    CDiskDrive* drive = DriveAsking(index);
    if (!drive) return false;
    if (hasGeometry) return true;
    if (drive->imageSize != 1474560) return false;
    cylinders = 80;
    heads = 2;
    sectors = 18;
    sectorSize = 512;
    return true;
}

CDiskDrive* CDiskController::DriveAsking(i32 index) {
    if (CDiskDrive* drive = GetDrive(index)) return drive;
    // A drive being built asks before it is in the list.
    return asking_ && asking_->GetIndex() == static_cast<u32>(index) ? asking_ : nullptr;
}

void CDiskController::OnSeekComplete(i32, bool) {}

// By default all offered bytes count as taken. The closing call has length 0, so the same return
// value also ends the transfer.
i32 CDiskController::OnDataTransfer(i32, const u8*, i32 length, u64, u64) { return length; }

CDiskDrive* CDiskController::CreateDrive(CDriveSlot* slot, i32 index) {
    return new CDiskDrive(slot, this, static_cast<u32>(index));
}

CDiskDrive* CDiskController::GetDrive(int index, int) {
    if (index < 0 || static_cast<size_t>(index) >= drives_.size()) return nullptr;
    return drives_[static_cast<size_t>(index)];
}

// True means only that the drive exists and out was filled; whether its medium can be used is told
// by the usable field.
bool CDiskController::QueryDriveGeometry(int index, Geometry* out) {
    CDiskDrive* drive = index >= 0 && index < GetDriveCount() ? GetDrive(index, 0) : nullptr;
    if (!drive || !out) return false;
    out->usable = drive->geometrySupported && drive->IsEnabled() && drive->HasInsertedImage();
    out->imageSize = drive->imageSize;
    out->cylinders = drive->cylinders;
    out->heads = drive->heads;
    out->sectorsPerTrack = drive->sectorsPerTrack;
    return true;
}

// The context is the controller that AddDrive passed when it set the callback; the drive is
// reported by its index.
void CDiskController::ForwardSeek(void* context, CDiskDrive* drive, bool ok) {
    static_cast<CDiskController*>(context)->OnSeekComplete(static_cast<i32>(drive->GetIndex()), ok);
}

i32 CDiskController::ForwardData(void* context, CDiskDrive* drive, const u8* buffer, i32 length, u64 transferLength,
                                 u64 transferred) {
    return static_cast<CDiskController*>(context)->OnDataTransfer(static_cast<i32>(drive->GetIndex()), buffer,
                                                                   length, transferLength, transferred);
}

}  // namespace emu
