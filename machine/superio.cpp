/*
 * Emulates the Super I/O chip as a set of byte registers behind an index/data port pair. Indices
 * from 30h on reach the selected logical device, lower ones the global registers. Activating the
 * environment controller or moving its base places a second index/data pair, and a timed event
 * shifts the temperature and fan readings found there. One field table gives both the reset values
 * and the saved layout, so a change to it affects both. Start resets the registers before it
 * places ports and arms the event, and Stop takes the ports and the event away again.
 */
#include "machine/superio.h"

#include "cpu/core/x86_cpu.h"
#include "devices/field_table.h"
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

// Base registers per logical device: whether it has an activate register,
// how many base registers (from 60h on) and the bits a write keeps (0:
// read-only). Their reset values are the table's.
struct DeviceLayout {
    bool hasActivate;
    u8 count;
    u8 keep[4];
};
// The index is the logical device number, so the order is fixed. With the masks 0Fh and F8h a base
// written as 1295h is stored as 0290h: below 1000h and on a multiple of 8.
constexpr DeviceLayout kDevices[CSuperIoIt8712::kLogicalDevices] = {
    {true, 2, {0, 0}},                   // floppy controller
    {true, 2, {0, 0}},                   // serial port 1
    {true, 2, {0, 0}},                   // serial port 2
    {true, 4, {0, 0, 0, 0}},             // parallel port
    {true, 4, {0x0F, 0xF8, 0x0F, 0xF8}},  // environment controller
    {true, 4, {0, 0, 0, 0}},             // keyboard
    {true, 0, {}},                       // mouse
    {false, 0, {}},                      // GPIO
    {true, 2, {0x0F, 0xF8}},             // MIDI port
    {true, 2, {0x0F, 0xFF}},             // game port
    {true, 2, {0x0F, 0xF8}},             // consumer infrared
};

// Environment controller registers: which indices hold a value.
bool IsEcRegister(u8 index) {
    // Indices outside this set read FFh in ReadEc. Being listed does not make a register writable;
    // WriteEc has its own, shorter list.
    return index <= 0x09 || index == 0x0D || index == 0x0E || (index >= 0x20 && index <= 0x28) || index == 0x2B;
}

using R = SuperIoState;

// Saved after the device base, in this order.
const fields::Field kFields[] = {
    ZAN_VERSION(),
    ZAN_SECTION_BEGIN("GEL"),
    ZAN_FIELD(R, "COE", U8, configControl, 0),
    ZAN_FIELD(R, "CLA", U8, global23, 0),
    ZAN_FIELD(R, "REA", U8, global24, 0),
    ZAN_FIELD_KEPT(R, "REA", U8, logicalDevice),
    ZAN_FIELD(R, "REX", U8, version, 0x07),
    ZAN_FIELD(R, "CR0", U8, global25, 0x01),
    ZAN_FIELD(R, "CR1", U8, global26, 0),
    ZAN_FIELD(R, "CR2", U8, global27, 0),
    ZAN_FIELD(R, "CR3", U8, global28, 0x40),
    ZAN_FIELD(R, "SR0", U8, global29, 0),
    ZAN_FIELD(R, "SR1", U8, global2A, 0),
    ZAN_FIELD(R, "SR2", U8, global2C, 0),
    ZAN_FIELD(R, "SR3", U8, global2B, 0),
    ZAN_FIELD(R, "SR4", U8, global2E, 0),
    ZAN_FIELD(R, "SR5", U8, global2F, 0),
    ZAN_SECTION_END("GEL"),
    ZAN_SECTION_BEGIN("ARB"),  // floppy controller
    ZAN_FIELD(R, "RG0", U8, device[0].activate, 0),
    ZAN_FIELD(R, "RG1", U8, device[0].base[0], 0x03),
    ZAN_FIELD(R, "RG2", U8, device[0].base[1], 0xF0),
    ZAN_SECTION_END("ARB"),
    ZAN_SECTION_BEGIN("CRA"),  // serial port 1
    ZAN_FIELD(R, "RG0", U8, device[1].activate, 0),
    ZAN_FIELD(R, "RG1", U8, device[1].base[0], 0x03),
    ZAN_FIELD(R, "RG2", U8, device[1].base[1], 0xF8),
    ZAN_SECTION_END("CRA"),
    ZAN_SECTION_BEGIN("REX"),  // serial port 2
    ZAN_FIELD(R, "RG0", U8, device[2].activate, 0),
    ZAN_FIELD(R, "RG1", U8, device[2].base[0], 0x02),
    ZAN_FIELD(R, "RG2", U8, device[2].base[1], 0xF8),
    ZAN_SECTION_END("REX"),
    ZAN_SECTION_BEGIN("LID"),  // parallel port
    ZAN_FIELD(R, "RG0", U8, device[3].activate, 0),
    ZAN_FIELD(R, "RG1", U8, device[3].base[0], 0x03),
    ZAN_FIELD(R, "RG2", U8, device[3].base[1], 0x78),
    ZAN_FIELD(R, "RG3", U8, device[3].base[2], 0x07),
    ZAN_FIELD(R, "RG4", U8, device[3].base[3], 0x78),
    ZAN_SECTION_END("LID"),
    ZAN_SECTION_BEGIN("RES"),  // environment controller
    ZAN_FIELD(R, "RGE", U8, device[4].activate, 0),
    ZAN_FIELD(R, "ARE", U8, device[4].base[0], 0x02),
    ZAN_FIELD(R, "SOB", U8, device[4].base[1], 0x90),
    ZAN_FIELD(R, "RG0", U8, device[4].base[2], 0x02),
    ZAN_FIELD(R, "RG1", U8, device[4].base[3], 0x30),
    ZAN_SECTION_END("RES"),
    ZAN_SECTION_BEGIN("COR"),  // keyboard
    ZAN_FIELD(R, "RGE", U8, device[5].activate, 0x01),
    ZAN_FIELD(R, "ARE", U8, device[5].base[0], 0x00),
    ZAN_FIELD(R, "SOB", U8, device[5].base[1], 0x60),
    ZAN_FIELD(R, "RG0", U8, device[5].base[2], 0x00),
    ZAN_FIELD(R, "RG1", U8, device[5].base[3], 0x64),
    ZAN_SECTION_END("COR"),
    ZAN_SECTION_BEGIN("MER"),  // mouse
    ZAN_FIELD(R, "COF", U8, device[6].activate, 0),
    ZAN_SECTION_END("MER"),
    ZAN_SECTION_BEGIN("ARS"),  // GPIO: nothing
    ZAN_SECTION_END("ARS"),
    ZAN_SECTION_BEGIN("MIX"),  // MIDI port
    ZAN_FIELD(R, "RG0", U8, device[8].activate, 0),
    ZAN_FIELD(R, "RG1", U8, device[8].base[0], 0x03),
    ZAN_FIELD(R, "RG2", U8, device[8].base[1], 0x00),
    ZAN_SECTION_END("MIX"),
    ZAN_SECTION_BEGIN("QBO"),  // game port
    ZAN_FIELD(R, "RG0", U8, device[9].activate, 0),
    ZAN_FIELD(R, "RG1", U8, device[9].base[0], 0x02),
    ZAN_FIELD(R, "RG2", U8, device[9].base[1], 0x01),
    ZAN_SECTION_END("QBO"),
    ZAN_SECTION_BEGIN("RMA"),  // consumer infrared
    ZAN_FIELD(R, "RG0", U8, device[10].activate, 0),
    ZAN_FIELD(R, "RG1", U8, device[10].base[0], 0x03),
    ZAN_FIELD(R, "RG2", U8, device[10].base[1], 0x10),
    ZAN_SECTION_END("RMA"),
    ZAN_SECTION_BEGIN("RMB"),  // environment controller registers
    ZAN_FIELD(R, "GRI", U8, ec[0x00], 0x18),
    ZAN_FIELD(R, "ARB", U8, ec[0x01], 0),
    ZAN_FIELD(R, "COR", U8, ec[0x02], 0),
    ZAN_FIELD(R, "BR0", U8, ec[0x03], 0),
    // The CPU temperature, and the two fan speeds in their bands.
    ZAN_FIELD(R, "BR1", U8, ec[0x2B], 0x23),
    ZAN_FIELD(R, "BR2", U8, ec[0x0D], 0x44),
    ZAN_FIELD(R, "BR3", U8, ec[0x0E], 0x36),
    // The constant voltages.
    ZAN_FIELD(R, "BR4", U8, ec[0x20], 0x5F),
    ZAN_FIELD(R, "BR5", U8, ec[0x21], 0xCE),
    ZAN_FIELD(R, "BR6", U8, ec[0x22], 0xCF),
    ZAN_FIELD(R, "BR7", U8, ec[0x23], 0xBA),
    ZAN_FIELD(R, "BR8", U8, ec[0x24], 0xBD),
    ZAN_FIELD(R, "BR9", U8, ec[0x25], 0xFF),
    ZAN_FIELD(R, "BRA", U8, ec[0x26], 0xFF),
    ZAN_FIELD(R, "BRB", U8, ec[0x27], 0xBB),
    ZAN_FIELD(R, "BRC", U8, ec[0x28], 0x5D),
    ZAN_FIELD(R, "BRD", U8, ec[0x04], 0),
    ZAN_FIELD(R, "BRE", U8, ec[0x05], 0),
    ZAN_FIELD(R, "BRF", U8, ec[0x06], 0),
    ZAN_FIELD(R, "SR0", U8, ec[0x07], 0),
    ZAN_FIELD(R, "SR1", U8, ec[0x08], 0),
    ZAN_FIELD(R, "SR3", U8, ec[0x09], 0),
    ZAN_FIELD(R, "RGI", U8, ecAddress, 0),
    ZAN_SECTION_END("RMB"),
};

}  // namespace

CSuperIoIt8712::CSuperIoIt8712() {
    SetName("SI8O7IET");
    // Most of the saved registers have no initialiser in the struct, so they get their first
    // values here and can be read before Start.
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
    // The table gives logicalDevice no reset value; Start draws one after this call.
    fields::Reset(kFields, static_cast<SuperIoState*>(this));
    configIndex = 0;
    fan1Low = 0x40, fan1High = 0x48;
    fan2Low = 0x32, fan2High = 0x3A;
    // Start turns this on again only when the CPU supplies a band, so limits from an earlier run
    // do not move the reading.
    cpuMoves = false;
}

bool CSuperIoIt8712::Start(int* value) {
    // This must come before the reset: a window left from an earlier run is known only by
    // placedEcPort_, and the reset makes the controller inactive without touching its ports.
    WithdrawEcWindow(false);
    if (!CDevice::Start(value)) return false;
    ResetRegisters();
    // Scales a draw of 0-32767 to 0-255: 16384 gives 127 and 32767 gives 255. Numbers above 10
    // select no device, so registers from 30h on read 0 and ignore writes until a guest writes
    // index 07h.
    logicalDevice = static_cast<u8>(static_cast<int>(NextRandom() / 32767.0 * 255.0));
    // The CPU temperature band of the model.
    u32 voltage = 0;
    u8 low = 0, high = 0;
    // With no machine, no CPU of this class or no band from the model, the reading stays at its
    // reset value 23h and does not move.
    auto* cpu = computer ? dynamic_cast<CX86CpuCore*>(computer->GetMainCpu()) : nullptr;
    if (cpu && cpu->GetModelExtraInfo(&voltage, &low, &high)) {
        const u8 start = static_cast<u8>(low + 3);
        // Starts three above the lower limit but not over the upper one: a band of 40 to 42 starts
        // at 42, not 43.
        ec[0x2B] = start > high ? high : start;
        cpuLow = low;
        cpuHigh = high;
        cpuMoves = true;
    }
    if (!PlaceConfigPorts()) return false;
    if (!busClock || !RegisterTimedEvent(&OnParamsUpdate, kParamsEvent)) return false;
    // Clears an event still armed from an earlier Start, so that the readings do not step twice
    // per period.
    busClock->RemoveEvents(this, kParamsEvent);
    eventArmed_ = busClock->AddEvent(2, &OnParamsUpdate, this, kParamsEvent, 0, false) != 0;
    // A result of 0 from AddEvent makes the whole Start fail.
    return eventArmed_;
}

void CSuperIoIt8712::Stop() {
    // Uses the stopping form of the withdrawal, as Start does. With no window placed it does
    // nothing.
    WithdrawEcWindow(false);
    ich_windows::Detach(this, kConfigPorts);
    if (busClock) busClock->RemoveEvents(this, kParamsEvent);
    eventArmed_ = false;
    CDevice::Stop();
}

bool CSuperIoIt8712::PlaceConfigPorts() {
    return ich_windows::PlaceIo(this, kConfigPorts, kConfigPort, 2, &OnConfigRead, &OnConfigWrite);
}

// Brings the placed window in line with the registers and can be called after any change to them.
// Base 0290h puts the address port at 0295h and the data port at 0296h.
void CSuperIoIt8712::PlaceEcWindow() {
    if (!(device[kEnvironmentController].activate & 1)) {
        WithdrawEcWindow(true);
        return;
    }
    const u32 port = static_cast<u16>(EcBase() + 5);
    // The window is already there, for example after a low byte was written again with the same
    // value.
    if (port == placedEcPort_) return;
    placedEcPort_ = port;
    ich_windows::PlaceIo(this, kEcWindow, port, 2, &OnEcRead, &OnEcWrite);
}

void CSuperIoIt8712::WithdrawEcWindow(bool placeOthers) {
    // The marker 10000h lies above the 16-bit port range, so it cannot be mistaken for a placed
    // port, and a second withdrawal has no effect.
    if (placedEcPort_ == kNoEcPort) return;
    placedEcPort_ = kNoEcPort;
    if (placeOthers) ich_windows::Remove(this, kEcWindow);
    else ich_windows::Detach(this, kEcWindow);
}

// ---- configuration ports

bool CSuperIoIt8712::OnConfigRead(void* context, u32 port, u32 size, void* buffer, bool peek) {
    // The context is read back as a CDevice pointer and then cast down. A direct cast from void*
    // would skip any pointer adjustment between the two classes.
    auto* self = static_cast<CSuperIoIt8712*>(static_cast<CDevice*>(context));
    // Only single-byte accesses are handled. Of the two ports 2Eh is even and selects the index,
    // 2Fh is odd and carries the data.
    if (size != 1 || !buffer) return false;
    *static_cast<u8*>(buffer) = (port & 1) == 0 ? self->configIndex : self->ReadRegister(self->configIndex, peek);
    return true;
}

bool CSuperIoIt8712::OnConfigWrite(void* context, u32 port, u32 size, const void* buffer) {
    auto* self = static_cast<CSuperIoIt8712*>(static_cast<CDevice*>(context));
    if (size != 1 || !buffer) return false;
    const u8 value = *static_cast<const u8*>(buffer);
    // The index stays until it is written again, so repeated data accesses reach the same
    // register.
    if ((port & 1) == 0) self->configIndex = value;
    else self->WriteRegister(self->configIndex, value);
    return true;
}

u8 CSuperIoIt8712::ReadRegister(u8 index, bool) {
    // With a device number of 11 or more this test fails, and indices from 30h on fall through to
    // the default, 0. The range check is also what keeps the lookup in kDevices within its eleven
    // entries.
    if (index >= 0x30 && logicalDevice < kLogicalDevices) return ReadDeviceRegister(logicalDevice, index);
    switch (index) {
    // Index 02h does not give back what was written; the two bits kept in configControl are not
    // readable here.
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
    // Registers 25h-2Ah and 2Ch take a write only while logical device 7 is selected, and
    // otherwise drop it. They can be read under any selection.
    const bool gpio = logicalDevice == 0x07;
    switch (index) {
    case 0x02: configControl = value & 0x03; break;
    case 0x07: logicalDevice = value; break;
    // Only bit 7 comes from the guest and the low four bits stay: with 07h stored, writing FFh
    // gives 87h.
    case 0x22: version = static_cast<u8>((value & 0x80) | (version & 0x0F)); break;
    // The mask drops bits 1, 2 and 5, so FFh is stored as D9h.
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
    // F4h is no logical device number; while it is selected, these two registers open up and the
    // per-device ones are out of reach.
    case 0x2E: if (logicalDevice == 0xF4) global2E = value; break;
    case 0x2F: if (logicalDevice == 0xF4) global2F = value; break;
    default: break;
    }
}

// The caller must have checked number against kLogicalDevices. Base registers beyond the device's
// count read 0, as do all its other indices.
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
        // Writing the same activate bit again changes nothing, so the window is touched only on a
        // real change, either to place it or to withdraw it.
        if (number == kEnvironmentController && old != d.activate) PlaceEcWindow();
        return;
    }
    if (index < 0x60 || index >= 0x60 + layout.count) return;
    const int i = index - 0x60;
    // A mask of 0 marks a read-only base: serial port 1 stays at 03F8h whatever is written.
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
    // Compares with the placed port instead of testing bit 0 as the configuration ports do: the
    // base is a multiple of 8, so base + 5 makes the address port the odd one.
    if (port == self->placedEcPort_) {
        out = self->ecAddress;
        // The busy bit is reported once and then cleared: a data write at index 05h leaves 85h,
        // the next address read returns 85h and the one after it 05h. A peek does not clear it.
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
        // Selecting a new index keeps a pending busy bit; only reading the address port clears it.
        self->ecAddress = static_cast<u8>((self->ecAddress & 0x80) | (value & 0x7F));
    } else {
        self->ecAddress |= 0x80;
        self->WriteEc(self->ecAddress & 0x7F, value);
    }
    return true;
}

u8 CSuperIoIt8712::ReadEc(u8 index, bool peek) {
    // The index can be as high as 7Fh while ec holds 30h entries, so it must be checked before the
    // array is read.
    if (index >= kEcRegisters || !IsEcRegister(index)) return 0xFF;
    const u8 value = ec[index];
    // Registers 01h-03h clear when read; a peek returns the same value and leaves it for the
    // guest.
    if (index >= 0x01 && index <= 0x03 && !peek) ec[index] = 0;
    return value;
}

// Indices without a case are dropped, which keeps the voltages, the temperature and the fan
// readings out of a guest's reach. No range check is needed, since only the listed indices touch
// the array.
void CSuperIoIt8712::WriteEc(u8 index, u8 value) {
    switch (index) {
    // Bit 4 is set whatever is written: 00h is stored as 10h.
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

// Moves one up for an odd draw and one down for an even one, turning back at the limits: in a band
// of 40h-48h, a step up from 48h gives 49h and is corrected to 47h.
u8 Step(u8 reading, int draw, u8 low, u8 high) {
    u8 v = static_cast<u8>(reading + ((draw & 1) ? 1 : -1));
    if (v < low) v = static_cast<u8>(v + 2);
    else if (v > high) v = static_cast<u8>(v - 2);
    return v;
}

}  // namespace

void CSuperIoIt8712::UpdateReadings() {
    // Without a CPU band no number is drawn here, so a step uses two draws instead of three. With
    // a fixed random source the order of these lines decides which reading gets which draw.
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
    return CDevice::SaveState(archive) && fields::Save(archive, kFields, static_cast<SuperIoState*>(this), nullptr);
}

bool CSuperIoIt8712::LoadState(common::CStateArchive* archive, void* context) {
    if (!CDevice::LoadState(archive, context)) return false;
    // Loads into a copy, so a failed read or a refused base leaves the current registers and the
    // window as they are. Starting from the current state also keeps bytes the table does not
    // name.
    SuperIoState loaded = *this;
    if (!fields::Load(archive, kFields, &loaded, nullptr, nullptr, this)) return false;
    // The controller window's base as a guest can program it: high byte
    // 00h-0Fh, low byte on 8 ports.
    const LogicalDevice& controller = loaded.device[kEnvironmentController];
    // 0290h passes; 1290h fails on its high byte and 0295h on its low one. Neither could come from
    // register writes, which mask these bits away.
    if ((controller.base[0] & 0xF0) != 0 || (controller.base[1] & 0x07) != 0) {
        PrintError("[ERROR] Device \"%s\" state: the Super I/O registers do not read", name_.c_str());
        return false;
    }
    // Withdrawing first resets placedEcPort_, so PlaceEcWindow places the window afresh even when
    // the loaded port equals the old one, and leaves none when the loaded controller is inactive.
    WithdrawEcWindow(true);
    static_cast<SuperIoState&>(*this) = loaded;
    PlaceEcWindow();
    return true;
}

}  // namespace emu
