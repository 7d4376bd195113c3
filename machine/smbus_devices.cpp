#include "machine/smbus_devices.h"

#include <cstring>

#include "cpu/core/x86_cpu.h"
#include "foundation/state_archive.h"
#include "foundation/strings.h"
#include "framework/computer_interface.h"
#include "framework/resources.h"

namespace emu {

namespace {

const char* const kMonitorPorts = "HWMIO";

// Each slave's fields, saved after the slave base's.
const fields::Field kMonitorFields[] = {
    ZAN_VERSION(),
    ZAN_FIELD_KEPT(SmbusMonitorState, "DAT", Block, registers),
};

const fields::Field kSensorFields[] = {
    ZAN_VERSION(),
    ZAN_FIELD_KEPT(SmbusSensorState, "DAT", U16, reading),
};

using C = SmbusRegisterChipState;
const fields::Field kChipFields[] = {
    ZAN_VERSION(),
    ZAN_FIELD(C, "DAT", Block, file, 0),
    ZAN_FIELD(C, "XQR", U8, temperature, 0x21),
    ZAN_FIELD(C, "UWT", U16, word, 0),
    ZAN_FIELD(C, "UWE", U8, reg80, 0),
    ZAN_FIELD(C, "UXE", U8, reg81, 0),
    ZAN_FIELD(C, "BEE", U8, reg82, 0),
    ZAN_FIELD(C, "BIT", U8, reg83, 0),
    ZAN_FIELD(C, "BIF", U8, reg84, 0x01),
    ZAN_FIELD(C, "DI1", U8, reg88, 0x0F),
    ZAN_FIELD(C, "DI5", U8, reg89, 0x03),
};

const fields::Field kClockFields[] = {
    ZAN_VERSION(),
    ZAN_FIELD_KEPT(SmbusClockState, "DAT", Block, registers),
    ZAN_FIELD(SmbusClockState, "DSZ", U8, remaining, 0),
};

}  // namespace

int SmbusWanderStep(CDevice* device, common::CRandom* own) {
    const int draw = device->computer ? device->computer->random.Next() : own->Next();
    return (draw & 1) ? 1 : -1;
}

// ---- hardware monitor ---------------------------------------------------------------

CSmbusHardwareMonitor::CSmbusHardwareMonitor() { SetName("HWM83W78B"); }

CSmbusHardwareMonitor::~CSmbusHardwareMonitor() = default;

int CSmbusHardwareMonitor::Slot(u32 reg) {
    if (reg >= 0x40 && reg <= 0x47) return static_cast<int>(reg - 0x40);
    if (reg == 0x49) return 8;
    if (reg >= 0x4B && reg <= 0x4E) return static_cast<int>(reg - 0x4B + 10);
    return -1;
}

u8 CSmbusHardwareMonitor::CoreVoltage() {
    CCpuInterface* cpu = computer ? computer->GetMainCpu() : nullptr;
    auto* x86 = dynamic_cast<CX86CpuCore*>(cpu);
    u32 voltage = 0;
    u8 lowest = 0, highest = 0;
    if (!x86 || !x86->GetModelExtraInfo(&voltage, &lowest, &highest)) return 0x5D;
    // 10 mV units to 16 mV steps.
    return static_cast<u8>(static_cast<i32>(voltage) * 10 / 16);
}

bool CSmbusHardwareMonitor::ReadData(i8 count, u8* out, u8, u32* status) {
    if (count != 1) {
        *status = kSmbusUnsupported;
        return true;
    }
    *status = kSmbusDone;
    const bool second = boardKind == 5 || boardKind == 6;
    u8 value = 0;
    switch (command) {
    case 0x05: value = 0xFF; break;
    case 0x20: value = CoreVoltage(); break;
    case 0x22: value = 0xCE; break;
    case 0x23: value = 0xB9; break;
    case 0x24: value = 0xC6; break;
    case 0x25: value = second ? 0x22 : 0xD8; break;
    case 0x26: value = second ? 0x35 : 0xD1; break;
    case 0x27: value = 0x20; break;
    case 0x28: value = second ? 0x70 : 0xB0; break;
    case 0x29: value = second ? 0xA0 : 0x70; break;
    case 0x2A: value = second ? 0xB0 : 0xE8; break;
    case 0x4F: value = (registers[13] & 0x80) ? registers[15] : registers[14]; break;
    default: {
        // Registers outside the stored file read 0.
        const int slot = Slot(command);
        value = slot >= 0 ? registers[slot] : 0;
        break;
    }
    }
    out[0] = value;
    return true;
}

bool CSmbusHardwareMonitor::WriteData(i8 count, const u8* data, u32* status) {
    if (count != 1) {
        *status = kSmbusUnsupported;
        return true;
    }
    *status = kSmbusDone;
    switch (command) {
    case 0x40:
    case 0x43:
    case 0x44:
    case 0x45:
    case 0x46:
    case 0x47:
    case 0x4B:
    case 0x4C:
    case 0x4D: registers[Slot(command)] = data[0]; break;
    case 0x49: registers[8] = static_cast<u8>((registers[8] & 0xFE) | (data[0] & 0x01)); break;
    case 0x4E: registers[13] = data[0] & 0x87; break;
    default: break;  // 41h, 42h, 4Fh and every unstored register keep their value
    }
    return true;
}

bool CSmbusHardwareMonitor::OnPortRead(void* context, u32 port, u32 size, void* buffer, bool peek) {
    auto* self = static_cast<CSmbusHardwareMonitor*>(static_cast<CDevice*>(context));
    if (size != 1 || !buffer) return false;
    u8* out = static_cast<u8*>(buffer);
    if ((port & 0xFFFF) == kIndexPort) {
        *out = self->portIndex & 0x7F;
        return true;
    }
    if ((port & 0xFFFF) != kDataPort) {
        *out = 0xFF;
        return true;
    }
    const u32 saved = self->command;
    self->command = self->portIndex & 0x7F;
    u32 status = 0;
    const bool ok = self->ReadData(1, out, peek ? 1 : 0, &status);
    self->command = saved;
    return ok;
}

bool CSmbusHardwareMonitor::OnPortWrite(void* context, u32 port, u32 size, const void* buffer) {
    auto* self = static_cast<CSmbusHardwareMonitor*>(static_cast<CDevice*>(context));
    if (size != 1 || !buffer) return false;
    const u8 value = *static_cast<const u8*>(buffer);
    if ((port & 0xFFFF) == kIndexPort) {
        self->portIndex = value;
        return true;
    }
    if ((port & 0xFFFF) != kDataPort) return true;
    const u32 saved = self->command;
    self->command = self->portIndex & 0x7F;
    u32 status = 0;
    const bool ok = self->WriteData(1, &value, &status);
    self->command = saved;
    return ok;
}

bool CSmbusHardwareMonitor::Start(int* value) {
    if (resources) resources->Remove(kMonitorPorts);
    if (!CSmbusDevice::Start(value)) return false;
    std::memset(registers, 0, sizeof registers);
    registers[0] = 0x01;   // 40h
    registers[7] = 0x50;   // 47h
    registers[8] = 0x03;   // 49h
    registers[10] = 0x44;  // 4Bh
    registers[11] = 0x01;  // 4Ch
    registers[12] = 0x15;  // 4Dh
    registers[13] = 0x80;  // 4Eh
    registers[14] = 0xC3;  // vendor id 12C3h
    registers[15] = 0x12;
    return resources && resources->AddIoWindow(kMonitorPorts, false, true, kIndexPort, 2, OnPortRead, OnPortWrite);
}

void CSmbusHardwareMonitor::Stop() {
    if (resources) resources->Remove(kMonitorPorts);
    CSmbusDevice::Stop();
}

bool CSmbusHardwareMonitor::SaveState(common::CStateArchive* archive) {
    return SaveSlave(archive, kMonitorFields, static_cast<SmbusMonitorState*>(this));
}

bool CSmbusHardwareMonitor::LoadState(common::CStateArchive* archive, void* context) {
    return LoadSlave(archive, context, kMonitorFields, static_cast<SmbusMonitorState*>(this));
}

// ---- temperature sensor ---------------------------------------------------------------

CSmbusTemperatureSensor::CSmbusTemperatureSensor() { SetName("AS97F127US"); }

CSmbusTemperatureSensor::~CSmbusTemperatureSensor() = default;

bool CSmbusTemperatureSensor::Start(int* value) {
    if (!CSmbusDevice::Start(value)) return false;
    offset = mode == 0 ? -19 : 0;
    reading = static_cast<u16>((offset + 30) & 0xFF);
    return true;
}

bool CSmbusTemperatureSensor::ReadData(i8 count, u8* out, u8, u32* status) {
    if (count != 2) {
        *status = kSmbusUnsupported;
        return true;
    }
    *status = kSmbusDone;
    int t = ((reading & 0xFF) + SmbusWanderStep(this, &ownRandom_)) & 0xFF;
    if (t <= offset + 30) t = (t + 2) & 0xFF;
    else if (t > offset + 36) t = (t - 2) & 0xFF;
    const u8 counter = static_cast<u8>((reading >> 8) + 1);
    reading = static_cast<u16>(t | counter << 8);
    out[0] = static_cast<u8>(reading);
    out[1] = static_cast<u8>(reading >> 8);
    return true;
}

bool CSmbusTemperatureSensor::WriteData(i8 count, const u8* data, u32* status) {
    if (count != 2) {
        *status = kSmbusUnsupported;
        return true;
    }
    *status = kSmbusDone;
    reading = static_cast<u16>((reading & 0x00FF) | data[1] << 8);
    return true;
}

bool CSmbusTemperatureSensor::SaveState(common::CStateArchive* archive) {
    return SaveSlave(archive, kSensorFields, static_cast<SmbusSensorState*>(this));
}

bool CSmbusTemperatureSensor::LoadState(common::CStateArchive* archive, void* context) {
    return LoadSlave(archive, context, kSensorFields, static_cast<SmbusSensorState*>(this));
}

// ---- register chip ---------------------------------------------------------------------

CSmbusRegisterChip::CSmbusRegisterChip() {
    SetName("ASPB3ICF");
    fields::Reset(kChipFields, static_cast<SmbusRegisterChipState*>(this));
}

CSmbusRegisterChip::~CSmbusRegisterChip() = default;

bool CSmbusRegisterChip::Start(int* value) {
    if (!CSmbusDevice::Start(value)) return false;
    fields::Reset(kChipFields, static_cast<SmbusRegisterChipState*>(this));
    return true;
}

bool CSmbusRegisterChip::ReadData(i8 count, u8* out, u8, u32* status) {
    if (count != 1) {
        *status = kSmbusUnsupported;
        return true;
    }
    *status = kSmbusDone;
    const u32 reg = command & 0xFF;
    switch (reg) {
    case 0x00: {
        int t = (temperature + SmbusWanderStep(this, &ownRandom_)) & 0xFF;
        if (t <= 0x1D) t += 2;
        else if (t > 0x24) t -= 2;
        temperature = static_cast<u8>(t);
        out[0] = temperature;
        break;
    }
    case 0x02: out[0] = static_cast<u8>(word); break;
    case 0x03: out[0] = static_cast<u8>(word >> 8); break;
    case 0x80: out[0] = reg80; break;
    case 0x81: out[0] = reg81; break;
    case 0x82: out[0] = reg82; break;
    case 0x83: out[0] = reg83; break;
    case 0x84: out[0] = reg84; break;
    case 0x88: out[0] = reg88; break;
    case 0x89: out[0] = reg89; break;
    default: out[0] = file[reg]; break;
    }
    return true;
}

bool CSmbusRegisterChip::WriteData(i8 count, const u8* data, u32* status) {
    const u32 reg = command & 0xFF;
    const bool wordRegister = reg == 0x02 || reg == 0x03;
    if (count != (wordRegister ? 2 : 1)) {
        *status = kSmbusUnsupported;
        return true;
    }
    *status = kSmbusDone;
    switch (reg) {
    case 0x00:
    case 0x82:
    case 0x84:
    case 0x88:
    case 0x89: return true;  // read-only
    case 0x02: word = static_cast<u16>(data[0] | data[1] << 8); return true;
    // A word at offset 1 of the 2-byte register does not fit.
    case 0x03: return false;
    case 0x80: reg80 = data[0]; return true;
    case 0x81: reg81 = data[0]; return true;
    case 0x83: reg83 = data[0]; return true;
    default: file[reg] = data[0]; return true;
    }
}

bool CSmbusRegisterChip::SaveState(common::CStateArchive* archive) {
    return SaveSlave(archive, kChipFields, static_cast<SmbusRegisterChipState*>(this));
}

bool CSmbusRegisterChip::LoadState(common::CStateArchive* archive, void* context) {
    return LoadSlave(archive, context, kChipFields, static_cast<SmbusRegisterChipState*>(this));
}

// ---- clock generator -------------------------------------------------------------------

CSmbusClockGenerator::CSmbusClockGenerator() {
    SetName("PLCHI9S50");
    fields::Reset(kClockFields, static_cast<SmbusClockState*>(this));
}

CSmbusClockGenerator::~CSmbusClockGenerator() = default;

void CSmbusClockGenerator::SetCommand(u32, u32) { command = 0; }

void CSmbusClockGenerator::BlockStart(u8 count, u32* status) {
    if (count < 1 || count > kRegisterCount) {
        *status = kSmbusBlockError;
        return;
    }
    *status = kSmbusDone;
    remaining = count;
}

bool CSmbusClockGenerator::BlockStep(i8 count, u8* out, const u8* in, u8 peek, u32* status) {
    if (remaining == 0) {
        *status = kSmbusBlockError;
        return true;
    }
    if (count != 1) return false;
    *status = kSmbusDone;
    const bool inside = command < static_cast<u32>(kRegisterCount);
    if (out) out[0] = inside ? registers[command] : 0;
    if (in && inside) registers[command] = in[0];
    if (peek) return true;
    ++command;
    if (command >= static_cast<u32>(kRegisterCount)) *status |= kSmbusLastByte;
    if (--remaining == 0) *status |= kSmbusLastByte;
    return true;
}

bool CSmbusClockGenerator::BlockRead(i8 count, u8* out, u8 peek, u32* status) {
    return BlockStep(count, out, nullptr, peek, status);
}

bool CSmbusClockGenerator::BlockWrite(i8 count, const u8* data, u32* status) {
    return BlockStep(count, nullptr, data, 0, status);
}

bool CSmbusClockGenerator::Start(int* value) {
    if (!CSmbusDevice::Start(value)) return false;
    static constexpr u8 kReset[kRegisterCount] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    fields::Reset(kClockFields, static_cast<SmbusClockState*>(this));
    std::memcpy(registers, kReset, sizeof registers);
    return true;
}

bool CSmbusClockGenerator::SaveState(common::CStateArchive* archive) {
    return SaveSlave(archive, kClockFields, static_cast<SmbusClockState*>(this));
}

bool CSmbusClockGenerator::LoadState(common::CStateArchive* archive, void* context) {
    return LoadSlave(archive, context, kClockFields, static_cast<SmbusClockState*>(this));
}

}  // namespace emu
