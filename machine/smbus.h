// The System Management Bus of a board: the segment holds the slave devices
// by address and forwards one transaction at a time to the slave the host
// controller selected; every slave derives from CSmbusDevice, whose
// protocol operations answer "not supported" until a slave overrides them.
// Transactions complete at once, without bus time; nothing here raises an
// interrupt or prints.
#pragma once

#include "devices/field_table.h"
#include "foundation/types.h"
#include "machine/chipset.h"

namespace emu {

// The status a protocol operation reports.
inline constexpr u32 kSmbusDone = 0x00;
inline constexpr u32 kSmbusNoDevice = 0x01;
// The transaction is not finished; the host leaves its registers as they were.
inline constexpr u32 kSmbusPending = 0x02;
inline constexpr u32 kSmbusUnsupported = 0x04;
// A block length out of range, or a block byte without a block under way.
inline constexpr u32 kSmbusBlockError = 0x08;
// ORed into a successful block step that ends the block.
inline constexpr u32 kSmbusLastByte = 0x10;

// The slave base's saved field (smbus.cpp); every slave is its own record.
struct SmbusSlaveState {
    // The command (register offset) byte of the current transaction.
    u32 command;
};

class CSmbusDevice : public CDevice, public SmbusSlaveState {
public:
    CSmbusDevice();
    ~CSmbusDevice() override = default;

    // Kept although it only forwards: the slaves' interface names it.
    bool RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) override;
    // The command becomes 0.
    bool Start(int* value) override;
    // The device base, then the slave base's table.
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;

    // ---- the protocol. data and out hold count bytes, a word low byte
    // first; peek is the port read's look-only flag. The bool answers false
    // only when the bytes were not transferred; the status tells the outcome.
    virtual void SetCommand(u32 command, u32 read);
    virtual void QuickWrite(u32* status);
    virtual void QuickRead(u32* status);
    virtual bool WriteData(i8 count, const u8* data, u32* status);
    virtual bool ReadData(i8 count, u8* out, u8 peek, u32* status);
    virtual void BlockStart(u8 count, u32* status);
    virtual bool BlockWrite(i8 count, const u8* data, u32* status);
    virtual bool BlockRead(i8 count, u8* out, u8 peek, u32* status);

protected:
    // A slave's state: the slave base's fields, then the slave's own table
    // over its record. A load takes over nothing unless all of it read.
    bool SaveSlave(common::CStateArchive* archive, fields::Table table, const void* record);
    template <class Record>
    bool LoadSlave(common::CStateArchive* archive, void* context, fields::Table table, Record* record) {
        SmbusSlaveState base = *this;
        Record loaded = *record;
        if (!LoadBase(archive, context, &base) || !fields::Load(archive, table, &loaded, nullptr, nullptr, this))
            return false;
        static_cast<SmbusSlaveState&>(*this) = base;
        *record = loaded;
        return true;
    }

private:
    bool LoadBase(common::CStateArchive* archive, void* context, SmbusSlaveState* loaded);
};

class CSmbus : public CCompositeDevice {
public:
    static constexpr int kAddressCount = 256;

    CSmbus();
    ~CSmbus() override;

    // The slave becomes a child under name; false for an address above 255,
    // a taken one, or a refused add (the caller then still owns device).
    bool AttachDevice(u32 address, CSmbusDevice* device, const char* name, const char* caption = nullptr);
    // The host's address register shifted right by one. A slave that is
    // not enabled is not selected; the address is kept either way.
    void SelectSlave(i32 address);

    // Forwarded to the selected slave with status 0 first; status 1 (and
    // true, the buffer untouched) without one.
    void QuickWrite(u32* status);
    void QuickRead(u32* status);
    bool WriteData(i8 count, const u8* data, u32* status);
    bool ReadData(i8 count, u8* out, u8 peek, u32* status);
    void BlockStart(u8 count, u32* status);
    bool BlockWrite(i8 count, const u8* data, u32* status);
    bool BlockRead(i8 count, u8* out, u8 peek, u32* status);

    // No slave selected, address -1.
    bool Start(int* value) override;
    // The device base, "VER" 0 and "IDX" (the selected address).
    bool SaveState(common::CStateArchive* archive) override;
    // A loaded "IDX" selects as SelectSlave does; outside 0-255 it selects
    // none.
    bool LoadState(common::CStateArchive* archive, void* context) override;

    CSmbusDevice* GetSlave(u32 address) const { return address < kAddressCount ? slaves_[address] : nullptr; }
    CSmbusDevice* GetSelectedSlave() const { return selectedSlave_; }
    i32 GetSelectedAddress() const { return selectedAddress_; }

private:
    CSmbusDevice* slaves_[kAddressCount] = {};
    CSmbusDevice* selectedSlave_ = nullptr;
    i32 selectedAddress_ = -1;
};

}  // namespace emu
