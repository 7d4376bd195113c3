#include "machine/superio.h"

#include <string_view>
#include <vector>

#include "cpu/core/x86_cpu.h"
#include "foundation/state_archive.h"
#include "foundation/strings.h"
#include "framework/computer_interface.h"
#include "machine/ich_windows.h"

namespace emu {

namespace {

constexpr const char* kConfigPorts = "CONFIG";
constexpr const char* kEcWindow = "EC";
constexpr const char* kParamsEvent = "ParamsUpdate";
constexpr int kEnvironmentController = 4;

// Base registers per logical device: how many (from 60h on), their reset
// values and the bits a write keeps (0: read-only).
struct DeviceLayout {
    u8 activateReset;
    bool hasActivate;
    u8 count;
    u8 reset[4];
    u8 keep[4];
};
constexpr DeviceLayout kDevices[CSuperIoIt8712::kLogicalDevices] = {
    {0x00, true, 2, {0x03, 0xF0}, {0, 0}},                             // floppy controller
    {0x00, true, 2, {0x03, 0xF8}, {0, 0}},                             // serial port 1
    {0x00, true, 2, {0x02, 0xF8}, {0, 0}},                             // serial port 2
    {0x00, true, 4, {0x03, 0x78, 0x07, 0x78}, {0, 0, 0, 0}},           // parallel port
    {0x00, true, 4, {0x02, 0x90, 0x02, 0x30}, {0x0F, 0xF8, 0x0F, 0xF8}},  // environment controller
    {0x01, true, 4, {0x00, 0x60, 0x00, 0x64}, {0, 0, 0, 0}},           // keyboard
    {0x00, true, 0, {}, {}},                                           // mouse
    {0x00, false, 0, {}, {}},                                          // GPIO
    {0x00, true, 2, {0x03, 0x00}, {0x0F, 0xF8}},                       // MIDI port
    {0x00, true, 2, {0x02, 0x01}, {0x0F, 0xFF}},                       // game port
    {0x00, true, 2, {0x03, 0x10}, {0x0F, 0xF8}},                       // consumer infrared
};

// Environment controller registers: which indices hold a value.
bool IsEcRegister(u8 index) {
    return index <= 0x09 || index == 0x0D || index == 0x0E || (index >= 0x20 && index <= 0x28) || index == 0x2B;
}

constexpr u8 kVoltages[9] = {0x5F, 0xCE, 0xCF, 0xBA, 0xBD, 0xFF, 0xFF, 0xBB, 0x5D};

// One saved field: its name and where it lives.
using FieldRef = u8& (*)(CSuperIoIt8712&);
struct Field {
    const char* name;
    FieldRef get;
};
struct Section {
    const char* name;
    std::vector<Field> fields;
};

#define SIO_FIELD(tag, expr) Field{tag, [](CSuperIoIt8712& c) -> u8& { return expr; }}

std::vector<Field> DeviceFields(int n, int count, bool controllerNames) {
    static const FieldRef kActivate[] = {
        [](CSuperIoIt8712& c) -> u8& { return c.device[0].activate; },
        [](CSuperIoIt8712& c) -> u8& { return c.device[1].activate; },
        [](CSuperIoIt8712& c) -> u8& { return c.device[2].activate; },
        [](CSuperIoIt8712& c) -> u8& { return c.device[3].activate; },
        [](CSuperIoIt8712& c) -> u8& { return c.device[4].activate; },
        [](CSuperIoIt8712& c) -> u8& { return c.device[5].activate; },
        [](CSuperIoIt8712& c) -> u8& { return c.device[6].activate; },
        [](CSuperIoIt8712& c) -> u8& { return c.device[7].activate; },
        [](CSuperIoIt8712& c) -> u8& { return c.device[8].activate; },
        [](CSuperIoIt8712& c) -> u8& { return c.device[9].activate; },
        [](CSuperIoIt8712& c) -> u8& { return c.device[10].activate; },
    };
    static const FieldRef kBase[11][4] = {
#define SIO_BASES(d)                                                                                               \
    {[](CSuperIoIt8712& c) -> u8& { return c.device[d].base[0]; },                                                 \
     [](CSuperIoIt8712& c) -> u8& { return c.device[d].base[1]; },                                                 \
     [](CSuperIoIt8712& c) -> u8& { return c.device[d].base[2]; },                                                 \
     [](CSuperIoIt8712& c) -> u8& { return c.device[d].base[3]; }}
        SIO_BASES(0), SIO_BASES(1), SIO_BASES(2), SIO_BASES(3), SIO_BASES(4), SIO_BASES(5),
        SIO_BASES(6), SIO_BASES(7), SIO_BASES(8), SIO_BASES(9), SIO_BASES(10),
#undef SIO_BASES
    };
    static const char* const kPlain[] = {"RG0", "RG1", "RG2", "RG3", "RG4"};
    static const char* const kController[] = {"RGE", "ARE", "SOB", "RG0", "RG1"};
    const char* const* names = controllerNames ? kController : kPlain;
    std::vector<Field> fields{{names[0], kActivate[n]}};
    for (int i = 0; i < count; ++i) fields.push_back({names[i + 1], kBase[n][i]});
    return fields;
}

const std::vector<Section>& Sections() {
    static const std::vector<Section> sections = {
        {"GEL",
         {SIO_FIELD("COE", c.configControl), SIO_FIELD("CLA", c.global23), SIO_FIELD("REA", c.global24),
          SIO_FIELD("REA", c.logicalDevice), SIO_FIELD("REX", c.version), SIO_FIELD("CR0", c.global25),
          SIO_FIELD("CR1", c.global26), SIO_FIELD("CR2", c.global27), SIO_FIELD("CR3", c.global28),
          SIO_FIELD("SR0", c.global29), SIO_FIELD("SR1", c.global2A), SIO_FIELD("SR2", c.global2C),
          SIO_FIELD("SR3", c.global2B), SIO_FIELD("SR4", c.global2E), SIO_FIELD("SR5", c.global2F)}},
        {"ARB", DeviceFields(0, 2, false)},
        {"CRA", DeviceFields(1, 2, false)},
        {"REX", DeviceFields(2, 2, false)},
        {"LID", DeviceFields(3, 4, false)},
        {"RES", DeviceFields(4, 4, true)},
        {"COR", DeviceFields(5, 4, true)},
        {"MER", {SIO_FIELD("COF", c.device[6].activate)}},
        {"ARS", {}},
        {"MIX", DeviceFields(8, 2, false)},
        {"QBO", DeviceFields(9, 2, false)},
        {"RMA", DeviceFields(10, 2, false)},
        {"RMB",
         {SIO_FIELD("GRI", c.ec[0x00]), SIO_FIELD("ARB", c.ec[0x01]), SIO_FIELD("COR", c.ec[0x02]),
          SIO_FIELD("BR0", c.ec[0x03]), SIO_FIELD("BR1", c.ec[0x2B]), SIO_FIELD("BR2", c.ec[0x0D]),
          SIO_FIELD("BR3", c.ec[0x0E]), SIO_FIELD("BR4", c.ec[0x20]), SIO_FIELD("BR5", c.ec[0x21]),
          SIO_FIELD("BR6", c.ec[0x22]), SIO_FIELD("BR7", c.ec[0x23]), SIO_FIELD("BR8", c.ec[0x24]),
          SIO_FIELD("BR9", c.ec[0x25]), SIO_FIELD("BRA", c.ec[0x26]), SIO_FIELD("BRB", c.ec[0x27]),
          SIO_FIELD("BRC", c.ec[0x28]), SIO_FIELD("BRD", c.ec[0x04]), SIO_FIELD("BRE", c.ec[0x05]),
          SIO_FIELD("BRF", c.ec[0x06]), SIO_FIELD("SR0", c.ec[0x07]), SIO_FIELD("SR1", c.ec[0x08]),
          SIO_FIELD("SR3", c.ec[0x09]), SIO_FIELD("RGI", c.ecAddress)}},
    };
    return sections;
}

#undef SIO_FIELD

}  // namespace

CSuperIoIt8712::CSuperIoIt8712() {
    SetName("SI8O7IET");
    ResetRegisters();
}

CSuperIoIt8712::~CSuperIoIt8712() = default;

bool CSuperIoIt8712::RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) {
    return CEmuObjectGroup::RegisterSettings(registry, onlyEnabled);
}

void CSuperIoIt8712::BuildMenu(common::CMenuItem* menu, int kind) {
    if (kind == 7) return;
    CDevice::BuildMenu(menu, kind);
}

int CSuperIoIt8712::NextRandom() {
    if (randomSource_) return randomSource_(randomContext_);
    return computer ? computer->random.Next() : ownRandom_.Next();
}

void CSuperIoIt8712::ResetRegisters() {
    configIndex = 0;
    configControl = 0;
    version = 0x07;
    global23 = global24 = 0;
    global25 = 0x01;
    global26 = global27 = 0;
    global28 = 0x40;
    global29 = global2A = global2B = global2C = global2E = global2F = 0;
    for (int n = 0; n < kLogicalDevices; ++n) {
        device[n].activate = kDevices[n].activateReset;
        for (int i = 0; i < 4; ++i) device[n].base[i] = i < kDevices[n].count ? kDevices[n].reset[i] : 0;
    }
    ecAddress = 0;
    for (u8& r : ec) r = 0;
    ec[0x00] = 0x18;
    fan1Low = 0x40, fan1High = 0x48, ec[0x0D] = 0x44;
    fan2Low = 0x32, fan2High = 0x3A, ec[0x0E] = 0x36;
    for (int i = 0; i < 9; ++i) ec[0x20 + i] = kVoltages[i];
    ec[0x2B] = 0x23;
    cpuMoves = false;
}

bool CSuperIoIt8712::Start(int* value) {
    WithdrawEcWindow(false);
    if (!CDevice::Start(value)) return false;
    ResetRegisters();
    logicalDevice = static_cast<u8>(static_cast<int>(NextRandom() / 32767.0 * 255.0));
    // The CPU temperature band of the model.
    u32 voltage = 0;
    u8 low = 0, high = 0;
    auto* cpu = computer ? dynamic_cast<CX86CpuCore*>(computer->GetMainCpu()) : nullptr;
    if (cpu && cpu->GetModelExtraInfo(&voltage, &low, &high)) {
        const u8 start = static_cast<u8>(low + 3);
        ec[0x2B] = start > high ? high : start;
        cpuLow = low;
        cpuHigh = high;
        cpuMoves = true;
    }
    if (!PlaceConfigPorts()) return false;
    if (!busClock || !RegisterTimedEvent(&OnParamsUpdate, kParamsEvent)) return false;
    busClock->RemoveEvents(this, kParamsEvent);
    eventArmed_ = busClock->AddEvent(2, &OnParamsUpdate, this, kParamsEvent, 0, false) != 0;
    return eventArmed_;
}

void CSuperIoIt8712::Stop() {
    WithdrawEcWindow(false);
    ich_windows::Detach(this, kConfigPorts);
    if (busClock) busClock->RemoveEvents(this, kParamsEvent);
    eventArmed_ = false;
    CDevice::Stop();
}

bool CSuperIoIt8712::PlaceConfigPorts() {
    return ich_windows::PlaceIo(this, kConfigPorts, kConfigPort, 2, &OnConfigRead, &OnConfigWrite);
}

void CSuperIoIt8712::PlaceEcWindow() {
    if (!(device[kEnvironmentController].activate & 1)) {
        WithdrawEcWindow(true);
        return;
    }
    const u32 port = static_cast<u16>(EcBase() + 5);
    if (port == placedEcPort_) return;
    placedEcPort_ = port;
    ich_windows::PlaceIo(this, kEcWindow, port, 2, &OnEcRead, &OnEcWrite);
}

void CSuperIoIt8712::WithdrawEcWindow(bool placeOthers) {
    if (placedEcPort_ == kNoEcPort) return;
    placedEcPort_ = kNoEcPort;
    if (placeOthers) ich_windows::Remove(this, kEcWindow);
    else ich_windows::Detach(this, kEcWindow);
}

// ---- configuration ports

bool CSuperIoIt8712::OnConfigRead(void* context, u32 port, u32 size, void* buffer, bool peek) {
    auto* self = static_cast<CSuperIoIt8712*>(static_cast<CDevice*>(context));
    if (size != 1 || !buffer) return false;
    *static_cast<u8*>(buffer) = (port & 1) == 0 ? self->configIndex : self->ReadRegister(self->configIndex, peek);
    return true;
}

bool CSuperIoIt8712::OnConfigWrite(void* context, u32 port, u32 size, const void* buffer) {
    auto* self = static_cast<CSuperIoIt8712*>(static_cast<CDevice*>(context));
    if (size != 1 || !buffer) return false;
    const u8 value = *static_cast<const u8*>(buffer);
    if ((port & 1) == 0) self->configIndex = value;
    else self->WriteRegister(self->configIndex, value);
    return true;
}

u8 CSuperIoIt8712::ReadRegister(u8 index, bool) {
    if (index >= 0x30 && logicalDevice < kLogicalDevices) return ReadDeviceRegister(logicalDevice, index);
    switch (index) {
    case 0x02: return 0xFF;
    case 0x07: return logicalDevice;
    case 0x20: return 0x87;
    case 0x21: return 0x12;
    case 0x22: return version;
    case 0x23: return global23;
    case 0x24: return global24;
    case 0x25: return global25;
    case 0x26: return global26;
    case 0x27: return global27;
    case 0x28: return global28;
    case 0x29: return global29;
    case 0x2A: return global2A;
    case 0x2B: return global2B;
    case 0x2C: return global2C;
    case 0x2E: return global2E;
    case 0x2F: return global2F;
    default: return 0x00;
    }
}

void CSuperIoIt8712::WriteRegister(u8 index, u8 value) {
    if (index >= 0x30 && logicalDevice < kLogicalDevices) {
        WriteDeviceRegister(logicalDevice, index, value);
        return;
    }
    const bool gpio = logicalDevice == 0x07;
    switch (index) {
    case 0x02: configControl = value & 0x03; break;
    case 0x07: logicalDevice = value; break;
    case 0x22: version = static_cast<u8>((value & 0x80) | (version & 0x0F)); break;
    case 0x23: global23 = value & 0xD9; break;
    case 0x24: global24 = value & 0x01; break;
    case 0x25: if (gpio) global25 = value; break;
    case 0x26: if (gpio) global26 = value; break;
    case 0x27: if (gpio) global27 = value; break;
    case 0x28: if (gpio) global28 = value; break;
    case 0x29: if (gpio) global29 = value; break;
    case 0x2A: if (gpio) global2A = value & 0x7F; break;
    case 0x2B: global2B = value; break;
    case 0x2C: if (gpio) global2C = value & 0x1F; break;
    case 0x2E: if (logicalDevice == 0xF4) global2E = value; break;
    case 0x2F: if (logicalDevice == 0xF4) global2F = value; break;
    default: break;
    }
}

u8 CSuperIoIt8712::ReadDeviceRegister(int number, u8 index) const {
    const DeviceLayout& layout = kDevices[number];
    if (index == 0x30) return layout.hasActivate ? device[number].activate : 0;
    if (index >= 0x60 && index < 0x60 + layout.count) return device[number].base[index - 0x60];
    return 0;
}

void CSuperIoIt8712::WriteDeviceRegister(int number, u8 index, u8 value) {
    const DeviceLayout& layout = kDevices[number];
    LogicalDevice& d = device[number];
    if (index == 0x30) {
        if (!layout.hasActivate) return;
        const u8 old = d.activate;
        d.activate = value & 0x01;
        if (number == kEnvironmentController && old != d.activate) PlaceEcWindow();
        return;
    }
    if (index < 0x60 || index >= 0x60 + layout.count) return;
    const int i = index - 0x60;
    if (!layout.keep[i]) return;
    d.base[i] = value & layout.keep[i];
    // Only the low byte of the controller's base moves its window; a new
    // high byte takes effect with the next low-byte write.
    if (number == kEnvironmentController && index == 0x61 && (d.activate & 1)) PlaceEcWindow();
}

// ---- environment controller

bool CSuperIoIt8712::OnEcRead(void* context, u32 port, u32 size, void* buffer, bool peek) {
    auto* self = static_cast<CSuperIoIt8712*>(static_cast<CDevice*>(context));
    if (size != 1 || !buffer) return false;
    u8& out = *static_cast<u8*>(buffer);
    if (port == self->placedEcPort_) {
        out = self->ecAddress;
        if (!peek) self->ecAddress &= 0x7F;
    } else {
        out = self->ReadEc(self->ecAddress & 0x7F, peek);
    }
    return true;
}

bool CSuperIoIt8712::OnEcWrite(void* context, u32 port, u32 size, const void* buffer) {
    auto* self = static_cast<CSuperIoIt8712*>(static_cast<CDevice*>(context));
    if (size != 1 || !buffer) return false;
    const u8 value = *static_cast<const u8*>(buffer);
    if (port == self->placedEcPort_) {
        self->ecAddress = static_cast<u8>((self->ecAddress & 0x80) | (value & 0x7F));
    } else {
        self->ecAddress |= 0x80;
        self->WriteEc(self->ecAddress & 0x7F, value);
    }
    return true;
}

u8 CSuperIoIt8712::ReadEc(u8 index, bool peek) {
    if (index >= kEcRegisters || !IsEcRegister(index)) return 0xFF;
    const u8 value = ec[index];
    if (index >= 0x01 && index <= 0x03 && !peek) ec[index] = 0;
    return value;
}

void CSuperIoIt8712::WriteEc(u8 index, u8 value) {
    switch (index) {
    case 0x00: ec[0x00] = value | 0x10; break;
    case 0x04:
    case 0x07: ec[index] = value & 0x17; break;
    case 0x05:
    case 0x08: ec[index] = value; break;
    case 0x06:
    case 0x09: ec[index] = value & 0x07; break;
    default: break;
    }
}

// ---- readings

namespace {

u8 Step(u8 reading, int draw, u8 low, u8 high) {
    u8 v = static_cast<u8>(reading + ((draw & 1) ? 1 : -1));
    if (v < low) v = static_cast<u8>(v + 2);
    else if (v > high) v = static_cast<u8>(v - 2);
    return v;
}

}  // namespace

void CSuperIoIt8712::UpdateReadings() {
    if (cpuMoves) ec[0x2B] = Step(ec[0x2B], NextRandom(), cpuLow, cpuHigh);
    ec[0x0D] = Step(ec[0x0D], NextRandom(), fan1Low, fan1High);
    ec[0x0E] = Step(ec[0x0E], NextRandom(), fan2Low, fan2High);
}

bool CSuperIoIt8712::OnParamsUpdate(void* context, CBusClockInterface::CArmedEvent*) {
    auto* self = static_cast<CSuperIoIt8712*>(static_cast<CEmuObject*>(context));
    self->UpdateReadings();
    return true;
}

// ---- state

bool CSuperIoIt8712::SaveState(common::CStateArchive* archive) {
    const u8 zero = 0;
    if (!CDevice::SaveState(archive) || !archive->WriteU8(zero, common::CNarrowString("VER"))) return false;
    for (const Section& section : Sections()) {
        const common::CNarrowString name(section.name);
        if (!archive->WriteMarker(name, common::kMarkerBegin)) return false;
        for (const Field& field : section.fields) {
            if (!archive->WriteU8(field.get(*this), common::CNarrowString(field.name))) return false;
        }
        if (!archive->WriteMarker(name, common::kMarkerEnd)) return false;
    }
    return true;
}

bool CSuperIoIt8712::LoadState(common::CStateArchive* archive, void* context) {
    if (!CDevice::LoadState(archive, context)) return false;
    u8 version0 = 0xFF;
    bool ok = archive->ReadU8(version0, common::CNarrowString("VER")) && version0 == 0;
    std::vector<u8> values;
    for (const Section& section : Sections()) {
        if (!ok) break;
        const common::CNarrowString name(section.name);
        ok = archive->ReadMarker(name, common::kMarkerBegin);
        for (const Field& field : section.fields) {
            u8 v = 0;
            ok = ok && archive->ReadU8(v, common::CNarrowString(field.name));
            values.push_back(v);
        }
        ok = ok && archive->ReadMarker(name, common::kMarkerEnd);
    }
    // The controller window's base as a guest can program it: high byte
    // 00h-0Fh, low byte on 8 ports (fields 2 and 3 of section "RES").
    if (ok) {
        size_t at = 0;
        for (const Section& section : Sections()) {
            if (std::string_view(section.name) == "RES") break;
            at += section.fields.size();
        }
        ok = (values[at + 1] & 0xF0) == 0 && (values[at + 2] & 0x07) == 0;
    }
    if (!ok) {
        PrintError("[ERROR] Device \"%s\" state: the Super I/O registers do not read", name_.c_str());
        return false;
    }
    size_t i = 0;
    WithdrawEcWindow(true);
    for (const Section& section : Sections()) {
        for (const Field& field : section.fields) field.get(*this) = values[i++];
    }
    PlaceEcWindow();
    return true;
}

}  // namespace emu
