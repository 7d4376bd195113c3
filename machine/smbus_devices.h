// The board chips on the SMBus besides the SPD EEPROMs: a hardware monitor
// with fixed voltage, temperature and fan readings (also behind I/O ports
// 295h/296h), a temperature sensor and a register chip whose temperatures
// wander by one step per read, and a clock generator read and written in
// blocks of up to six bytes. Readings do not follow emulated load; the
// wandering steps draw from the machine's generator.
#pragma once

#include "foundation/random.h"
#include "foundation/types.h"
#include "machine/smbus.h"

namespace emu {

// A wander step: +1 for an odd draw, -1 for an even one.
int SmbusWanderStep(CDevice* device, common::CRandom* own);

// The saved fields of each slave, in one table with their tags
// (smbus_devices.cpp); each slave is its own record.
struct SmbusMonitorState {
    static constexpr int kRegisterBytes = 16;

    // 40h-47h, 49h, a spare 0, 4Bh-4Eh, the vendor id low and high byte;
    // Start sets their values.
    u8 registers[kRegisterBytes] = {};
};

class CSmbusHardwareMonitor : public CSmbusDevice, public SmbusMonitorState {
public:
    static constexpr u32 kIndexPort = 0x295;
    static constexpr u32 kDataPort = 0x296;

    CSmbusHardwareMonitor();
    ~CSmbusHardwareMonitor() override;

    // One byte at the command; other counts answer status 4.
    bool ReadData(i8 count, u8* out, u8 peek, u32* status) override;
    bool WriteData(i8 count, const u8* data, u32* status) override;
    // Register file reset, ports 295h/296h placed.
    bool Start(int* value) override;
    void Stop() override;
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;

    static bool OnPortRead(void* context, u32 port, u32 size, void* buffer, bool peek);
    static bool OnPortWrite(void* context, u32 port, u32 size, const void* buffer);

    // The index register of port 295h.
    u8 portIndex = 0;
    // Set by the board (3-6); kinds 5 and 6 give the second value set.
    i32 boardKind = 0;

private:
    // The place of a stored register in the file; -1 for none.
    static int Slot(u32 reg);
    u8 CoreVoltage();
};

struct SmbusSensorState {
    // Low byte the temperature, high byte a read counter; Start sets it.
    u16 reading = 0;
};

class CSmbusTemperatureSensor : public CSmbusDevice, public SmbusSensorState {
public:
    CSmbusTemperatureSensor();
    ~CSmbusTemperatureSensor() override;

    // A word only (count 2): the reading moves a step; the high byte counts
    // reads.
    bool ReadData(i8 count, u8* out, u8 peek, u32* status) override;
    // A word only: replaces the high byte.
    bool WriteData(i8 count, const u8* data, u32* status) override;
    bool Start(int* value) override;
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;

    // The band's base: 0, or -19 in mode 0.
    i32 offset = 0;
    // 1 when built; the board may set 0.
    i32 mode = 1;

private:
    common::CRandom ownRandom_;
};

struct SmbusRegisterChipState {
    u8 file[256];     // every other register
    u8 temperature;   // 00h, wandering
    u16 word;         // 02h low, 03h high
    u8 reg80, reg81, reg82, reg83, reg84, reg88, reg89;
};

class CSmbusRegisterChip : public CSmbusDevice, public SmbusRegisterChipState {
public:
    CSmbusRegisterChip();
    ~CSmbusRegisterChip() override;

    bool ReadData(i8 count, u8* out, u8 peek, u32* status) override;
    bool WriteData(i8 count, const u8* data, u32* status) override;
    bool Start(int* value) override;
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;

private:
    common::CRandom ownRandom_;
};

struct SmbusClockState {
    static constexpr int kRegisterCount = 6;

    // Start sets their values.
    u8 registers[kRegisterCount] = {};
    // Bytes left in the current block.
    u8 remaining;
};

class CSmbusClockGenerator : public CSmbusDevice, public SmbusClockState {
public:

    CSmbusClockGenerator();
    ~CSmbusClockGenerator() override;

    // Every block starts at register 0, whatever the command.
    void SetCommand(u32 command, u32 read) override;
    // A length of 1-6; any other answers status 8.
    void BlockStart(u8 count, u32* status) override;
    bool BlockWrite(i8 count, const u8* data, u32* status) override;
    // A peek returns the register without moving on.
    bool BlockRead(i8 count, u8* out, u8 peek, u32* status) override;
    bool Start(int* value) override;
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;

private:
    bool BlockStep(i8 count, u8* out, const u8* in, u8 peek, u32* status);
};

}  // namespace emu
