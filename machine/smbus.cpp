/*
 * Implements a bus segment that passes each host operation to one selected slave, and the base
 * class those slaves share. SelectSlave resolves an address to a slave pointer, and the operations
 * after it use that pointer until the next selection, Start or load. The outcome travels in the
 * status word; the bool result only tells whether the bytes were transferred. The segment has no
 * forwarder for SetCommand, which is reached through GetSelectedSlave.
 */
#include "machine/smbus.h"

#include "foundation/state_archive.h"
#include "foundation/strings.h"

namespace emu {

namespace {

const common::CNarrowString kVer("VER");
// Used twice with different meanings: here for the segment's selected address, and in the slave
// table below for the command byte.
const common::CNarrowString kIdx("IDX");

// Saved after the device base by every slave, before the slave's own.
const fields::Field kSlaveFields[] = {
    ZAN_VERSION(),
    ZAN_FIELD(SmbusSlaveState, "IDX", I32, command, 0),
};

}  // namespace

// ---- the slave base ------------------------------------------------------------------

CSmbusDevice::CSmbusDevice() { fields::Reset(kSlaveFields, static_cast<SmbusSlaveState*>(this)); }

bool CSmbusDevice::RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) {
    return CEmuObjectGroup::RegisterSettings(registry, onlyEnabled);
}

bool CSmbusDevice::Start(int* value) {
    if (!CDevice::Start(value)) return false;
    fields::Reset(kSlaveFields, static_cast<SmbusSlaveState*>(this));
    return true;
}

// Only stores the byte; the read flag is ignored here and left to overriding slaves.
void CSmbusDevice::SetCommand(u32 commandByte, u32) { command = commandByte; }
void CSmbusDevice::QuickWrite(u32* status) { *status = kSmbusUnsupported; }
void CSmbusDevice::QuickRead(u32* status) { *status = kSmbusUnsupported; }

// Returns true although nothing is stored: the refusal is reported in the status, not as a failed
// transfer.
bool CSmbusDevice::WriteData(i8, const u8*, u32* status) {
    *status = kSmbusUnsupported;
    return true;
}

bool CSmbusDevice::ReadData(i8, u8*, u8, u32* status) {
    *status = kSmbusUnsupported;
    return true;
}

void CSmbusDevice::BlockStart(u8, u32* status) { *status = kSmbusUnsupported; }

bool CSmbusDevice::BlockWrite(i8, const u8*, u32* status) {
    *status = kSmbusUnsupported;
    return true;
}

bool CSmbusDevice::BlockRead(i8, u8*, u8, u32* status) {
    *status = kSmbusUnsupported;
    return true;
}

// The order is fixed by LoadSlave, which reads the device base, the slave base's fields and then
// the slave's own table. The first failure stops the rest.
bool CSmbusDevice::SaveSlave(common::CStateArchive* archive, fields::Table table, const void* record) {
    return CDevice::SaveState(archive) &&
           fields::Save(archive, kSlaveFields, static_cast<SmbusSlaveState*>(this), nullptr) &&
           fields::Save(archive, table, record, nullptr);
}

// Fills the caller's copy instead of this object's command, so the caller can still drop it if a
// later field fails.
bool CSmbusDevice::LoadBase(common::CStateArchive* archive, void* context, SmbusSlaveState* loaded) {
    return CDevice::LoadState(archive, context) && fields::Load(archive, kSlaveFields, loaded, nullptr, nullptr, this);
}

// A slave without fields of its own passes an empty table, which needs no record.
bool CSmbusDevice::SaveState(common::CStateArchive* archive) { return SaveSlave(archive, {}, nullptr); }

bool CSmbusDevice::LoadState(common::CStateArchive* archive, void* context) {
    SmbusSlaveState loaded = *this;
    if (!LoadBase(archive, context, &loaded)) return false;
    static_cast<SmbusSlaveState&>(*this) = loaded;
    return true;
}

// ---- the segment ---------------------------------------------------------------------

CSmbus::CSmbus() { SetName("SBMSBS"); }

CSmbus::~CSmbus() = default;

bool CSmbus::AttachDevice(u32 address, CSmbusDevice* device, const char* name, const char* caption) {
    // The range test has to come first, as it guards the index into slaves_.
    if (address >= kAddressCount || slaves_[address] || !device) return false;
    if (!AddChild(device, name, caption)) return false;
    // Set only after the add succeeded, so a refused device leaves the address free for another
    // attempt.
    slaves_[address] = device;
    return true;
}

void CSmbus::SelectSlave(i32 address) {
    selectedAddress_ = address;
    // Negative and too large addresses select nothing. Whether the slave is enabled is checked
    // only here, so a later change takes effect at the next selection.
    CSmbusDevice* slave = address >= 0 && address < kAddressCount ? slaves_[address] : nullptr;
    selectedSlave_ = slave && slave->IsEnabled() ? slave : nullptr;
}

// The status is preset before the call, so a slave that leaves it alone reports success. The same
// pattern holds for the operations below, and status must not be null.
void CSmbus::QuickWrite(u32* status) {
    *status = selectedSlave_ ? kSmbusDone : kSmbusNoDevice;
    if (selectedSlave_) selectedSlave_->QuickWrite(status);
}

void CSmbus::QuickRead(u32* status) {
    *status = selectedSlave_ ? kSmbusDone : kSmbusNoDevice;
    if (selectedSlave_) selectedSlave_->QuickRead(status);
}

bool CSmbus::WriteData(i8 count, const u8* data, u32* status) {
    *status = selectedSlave_ ? kSmbusDone : kSmbusNoDevice;
    // Without a slave the result is still true and data is not looked at; only kSmbusNoDevice
    // shows that nobody answered.
    return selectedSlave_ ? selectedSlave_->WriteData(count, data, status) : true;
}

bool CSmbus::ReadData(i8 count, u8* out, u8 peek, u32* status) {
    *status = selectedSlave_ ? kSmbusDone : kSmbusNoDevice;
    return selectedSlave_ ? selectedSlave_->ReadData(count, out, peek, status) : true;
}

void CSmbus::BlockStart(u8 count, u32* status) {
    *status = selectedSlave_ ? kSmbusDone : kSmbusNoDevice;
    if (selectedSlave_) selectedSlave_->BlockStart(count, status);
}

bool CSmbus::BlockWrite(i8 count, const u8* data, u32* status) {
    *status = selectedSlave_ ? kSmbusDone : kSmbusNoDevice;
    return selectedSlave_ ? selectedSlave_->BlockWrite(count, data, status) : true;
}

bool CSmbus::BlockRead(i8 count, u8* out, u8 peek, u32* status) {
    *status = selectedSlave_ ? kSmbusDone : kSmbusNoDevice;
    return selectedSlave_ ? selectedSlave_->BlockRead(count, out, peek, status) : true;
}

bool CSmbus::Start(int* value) {
    if (!CDevice::Start(value)) return false;
    // Only the selection is dropped; the attached slaves keep their addresses.
    selectedSlave_ = nullptr;
    selectedAddress_ = -1;
    return true;
}

bool CSmbus::SaveState(common::CStateArchive* archive) {
    const u8 version = 0;
    // The address is saved instead of the slave pointer, which would mean nothing in another run.
    return CDevice::SaveState(archive) && archive->WriteU8(version, kVer) &&
           archive->WriteI32(selectedAddress_, kIdx);
}

bool CSmbus::LoadState(common::CStateArchive* archive, void* context) {
    u8 version = 0xFF;
    i32 address = -1;
    if (!CDevice::LoadState(archive, context) || !archive->ReadU8(version, kVer) || version != 0 ||
        !archive->ReadI32(address, kIdx))
        return false;
    // Looks the pointer up again from the slaves attached now. It runs only after every field was
    // read, so a refused load keeps the earlier selection.
    SelectSlave(address);
    return true;
}

}  // namespace emu
