/*
 * Builds the boards of the 430 and 440 series from static row tables and runs their start, stop
 * and port handling. Each constructor names its required roles, then BuildRows creates the devices
 * in table order, hangs them under the model, the ISA bridge or the power-management function, or
 * attaches them to the SMBus segment, and stores a pointer per role. Boards with power management
 * then link that function to the segment, and some variants add further SMBus chips. Start refuses
 * a board with a required pointer missing, programs the SPDs where the board asks for it, and
 * drops old port handlers before the chipset starts; derived Starts place their own handlers after
 * that. The 440FX board also keeps two APM bytes, which its port handlers and its save and load
 * code share.
 */
#include "machine/boards.h"

#include <cstdio>

#include "cpu/system/system.h"
#include "devices/field_table.h"
#include "foundation/state_archive.h"
#include "framework/memory_map.h"
#include "framework/pci_function.h"
#include "framework/port_space.h"
#include "machine/agp_bridge.h"
#include "machine/host_bridge.h"
#include "machine/host_bridge_430hx.h"
#include "machine/host_bridge_430tx.h"
#include "machine/host_bridge_430vx.h"
#include "machine/host_bridge_440bx.h"
#include "machine/host_bridge_440fx.h"
#include "machine/host_bridge_440lx.h"
#include "machine/piix_ide.h"
#include "machine/piix4_pm.h"
#include "machine/piix_isa.h"
#include "machine/smbus.h"
#include "machine/smbus_devices.h"
#include "machine/usb_uhci.h"

namespace emu {

namespace {

using common::CNarrowString;

// Gives a row table a plain function pointer that creates one class, so the tables can be
// constexpr. The caller owns the new device until a parent or the SMBus segment accepts it.
template <typename T>
CDevice* Make() {
    return new T;
}

}  // namespace

// Returns the field itself by reference, so BuildRows can fill or clear it and HasRequired can
// test it through the same mapping. The default case serves kSmbus, so a role added to the enum
// without a case here would share smbus_.
CDevice*& CPiixBoard::Reference(Role role) {
    switch (role) {
    case Role::kHostBridge: return hostBridge;
    case Role::kAgpBridge: return agpBridge;
    case Role::kIsaBridge: return isaBridge;
    case Role::kIde: return ide;
    case Role::kUsb: return usb;
    case Role::kPowerManagement: return powerManagement_;
    case Role::kSpd0: return spd_[0];
    case Role::kSpd1: return spd_[1];
    case Role::kSpd2: return spd_[2];
    case Role::kSpd3: return spd_[3];
    default: return smbus_;
    }
}

// An index outside 0-3 gives null, as does an SPD that was not built. The unchecked cast relies on
// the tables creating a CSpdEeprom for each SPD role.
CSpdEeprom* CPiixBoard::Spd(int index) const {
    return index >= 0 && index < 4 ? static_cast<CSpdEeprom*>(spd_[index]) : nullptr;
}

CSmbus* CPiixBoard::GetSmbus() const { return static_cast<CSmbus*>(smbus_); }

// The casts are unchecked, so a row's role and its create function must agree. Roles without a
// case ignore the setting, which is why their rows carry 0.
void CPiixBoard::ApplySetting(const Row& row, CDevice* function) {
    switch (row.role) {
    case Role::kIsaBridge: static_cast<CPiixIsaBridge*>(function)->generation = row.setting; break;
    case Role::kIde: static_cast<CPiixIde*>(function)->generation = row.setting; break;
    case Role::kUsb: {
        auto* usb = static_cast<CUhciController*>(function);
        usb->controllerModel = row.setting;
        usb->controllerVariant = 0;
        break;
    }
    default: break;
    }
}

// Takes over the device on every path: a refused one is deleted here, so the caller must drop its
// pointer when the result is false. The variant fills the format, so "SDAB71I3TX%d" with variant 0
// gives the name "SDAB71I3TX0".
bool CPiixBoard::AttachSmbusDevice(CDevice* device, const char* nameFormat, i32 variant, u32 address) {
    char name[64];
    std::snprintf(name, sizeof(name), nameFormat, static_cast<int>(variant));
    auto* slave = dynamic_cast<CSmbusDevice*>(device);
    CSmbus* segment = GetSmbus();
    if (!slave || !segment || !segment->AttachDevice(address, slave, name)) {
        delete device;
        return false;
    }
    return true;
}

// Row order matters, because a parent is looked up through the fields that earlier rows filled. If
// the ISA bridge cannot be added, its field becomes null and the later IDE and USB rows are
// destroyed as well; HasRequired then makes Start fail.
void CPiixBoard::BuildRows(const Row* rows, int count, i32 variant) {
    for (int i = 0; i < count; ++i) {
        const Row& row = rows[i];
        // A reference to the board's own field, so clearing slot below also clears what Reference,
        // Start and the later rows see.
        CDevice*& slot = Reference(row.role);
        slot = row.create();
        // Segment rows use pciNumber as the SMBus address and have no tree parent here.
        // AttachSmbusDevice has already deleted a refused device, so only the pointer is cleared.
        if (row.parent == Parent::kSegment) {
            if (!AttachSmbusDevice(slot, row.nameFormat, variant, static_cast<u32>(row.pciNumber))) slot = nullptr;
            continue;
        }
        char name[64];
        std::snprintf(name, sizeof(name), row.nameFormat, static_cast<int>(variant));
        // Only PCI functions take a number, as a device number under the model or a function
        // number under the ISA bridge. The SMBus segment's parent is the power-management
        // function, so neither branch applies and the -1 in its row is not used.
        if (auto* function = dynamic_cast<CPciFunction*>(slot)) {
            if (row.parent == Parent::kModel) function->SetDeviceNumber(row.pciNumber);
            else if (row.parent == Parent::kIsaBridge) function->SetFunctionNumber(row.pciNumber);
        }
        CEmuObjectGroup* parent = row.parent == Parent::kModel       ? static_cast<CEmuObjectGroup*>(this)
                                  : row.parent == Parent::kIsaBridge ? isaBridge
                                                                     : powerManagement_;
        // Until AddChild succeeds the device belongs to this loop, so a missing parent or a
        // refusal must delete it.
        if (!parent || !parent->AddChild(slot, name)) {
            delete slot;
            slot = nullptr;
            continue;
        }
        ApplySetting(row, slot);
        // The USB function's INTx# goes through the bridge's PIRQ routing.
        if (row.role == Role::kUsb)
            static_cast<CUhciController*>(slot)->interruptRouter = dynamic_cast<CPiixIsaBridge*>(isaBridge);
    }
}

// Must run after BuildRows, which fills both pointers. If the segment could not be built, the
// function is given null.
void CPiixBoard::LinkPowerManagement() {
    if (auto* pm = dynamic_cast<CPiix4PowerManagement*>(powerManagement_)) pm->SetSegment(GetSmbus());
}

// Sets one bit per role, numbered by its enum value. Host bridge (0), ISA bridge (2) and IDE (3)
// give 1 + 4 + 8 = 0x0D. Bits are only added, so repeated calls accumulate.
void CPiixBoard::Require(std::initializer_list<Role> roles) {
    for (Role role : roles) required_ |= 1u << static_cast<int>(role);
}

// The shift binds tighter than the mask, so each pass tests bit r of required_. A role that is not
// required may be null without failing the board.
bool CPiixBoard::HasRequired() {
    for (int r = 0; r < static_cast<int>(Role::kCount); ++r) {
        if ((required_ >> r & 1) && !Reference(static_cast<Role>(r))) return false;
    }
    return true;
}

// The required check comes first, so a board with a missing function fails before any SPD or port
// is touched.
bool CPiixBoard::Start(int* value) {
    if (!HasRequired()) return false;
    // Only the first two modules are passed on; SPDs 2 and 3 of a board that has them take no
    // part.
    if (programsSpd_) ProgramSpdModules(Spd(0), Spd(1), g_memoryTables.ramSize, spdMemory_);
    // Empties the list of placed handlers in case Start runs again without a Stop. Otherwise the
    // four entries of the 440FX power-management board would still fill placed_ and its next
    // placement would fail.
    RemovePorts();
    return CChipset::Start(value);
}

void CPiixBoard::Stop() {
    RemovePorts();
    CChipset::Stop();
}

// Reaches the host bridge only if it is a CNorthBridge430Fx or derives from it; with another class
// or a null bridge the call does nothing.
void CPiixBoard::SetVideoRom(common::CStream* rom) {
    if (auto* bridge = dynamic_cast<CNorthBridge430Fx*>(hostBridge)) bridge->SetVideoRom(rom);
}

// The base class sees the value first, then the IDE function gets it unchanged as its bus-master
// flag. A board whose IDE is missing skips that step.
void CPiixBoard::SetBoardOption2(u8 value) {
    CChipset::SetBoardOption2(value);
    if (auto* piixIde = dynamic_cast<CPiixIde*>(ide)) piixIde->busMasterPresent = value;
}

// Placements of both kinds share the four entries of placed_, and a fifth one is refused. The
// entry is recorded before the port space answers, so RemovePorts also goes over a placement that
// was turned down. The context handed over is a CPiixBoard pointer, which the static handlers must
// cast back from.
bool CPiixBoard::PlaceReadHandler(u32 port, PortReadHandler handler) {
    if (!portSpace || placedCount_ >= 4) return false;
    placed_[placedCount_++] = {port, handler, nullptr};
    return portSpace->SetReadHandler(port, this, handler);
}

bool CPiixBoard::PlaceWriteHandler(u32 port, PortWriteHandler handler) {
    if (!portSpace || placedCount_ >= 4) return false;
    placed_[placedCount_++] = {port, nullptr, handler};
    return portSpace->SetWriteHandler(port, this, handler);
}

// Clears each handler with the same port, owner and function it was placed with. Without a port
// space nothing is cleared, but the count still returns to 0, so calling this twice is harmless.
void CPiixBoard::RemovePorts() {
    for (int i = 0; i < placedCount_ && portSpace; ++i) {
        if (placed_[i].read) portSpace->ClearReadHandler(placed_[i].port, this, placed_[i].read);
        if (placed_[i].write) portSpace->ClearWriteHandler(placed_[i].port, this, placed_[i].write);
    }
    placedCount_ = 0;
}

// The smallest table: no USB and no power management. The ISA bridge is device 1 under the model
// and the IDE is function 1 under that bridge. The count given to BuildRows must match the table
// in each of these constructors.
CChipset430Fx::CChipset430Fx(i32 variant) : CPiixBoard(ChipsetModel::k430Fx, variant, "I954C30T1") {
    static constexpr Row kRows[] = {
        {"PCFB71I3FX%d", Role::kHostBridge, Make<CNorthBridge430Fx>, Parent::kModel, 0, 0},
        {"ISFB71I3FX%d", Role::kIsaBridge, Make<CPiixIsaBridge>, Parent::kModel, 1, 0},
        {"IDFB71I3FX%d", Role::kIde, Make<CPiixIde>, Parent::kIsaBridge, 1, 0},
    };
    Require({Role::kHostBridge, Role::kIsaBridge, Role::kIde});
    BuildRows(kRows, 3, variant);
}

// Adds a USB controller as function 2 of the ISA bridge, and makes it required. The ISA bridge and
// IDE both get generation 1, and these two settings should be changed together.
CChipset430Hx::CChipset430Hx(i32 variant) : CPiixBoard(ChipsetModel::k430Hx, variant, "I964C30T2") {
    static constexpr Row kRows[] = {
        {"PCSB71I3HX%d", Role::kHostBridge, Make<CNorthBridge430Hx>, Parent::kModel, 0, 0},
        {"ISSB71I3HX%d", Role::kIsaBridge, Make<CPiixIsaBridge>, Parent::kModel, 1, 1},
        {"IDSB71I3HX%d", Role::kIde, Make<CPiixIde>, Parent::kIsaBridge, 1, 1},
        {"USSB71I3HX%d", Role::kUsb, Make<CUhciController>, Parent::kIsaBridge, 2, 0},
    };
    Require({Role::kHostBridge, Role::kIsaBridge, Role::kIde, Role::kUsb});
    BuildRows(kRows, 4, variant);
}

// Same layout, numbers and settings as the 430HX board; only the host bridge class and the device
// names differ.
CChipset430Vx::CChipset430Vx(i32 variant) : CPiixBoard(ChipsetModel::k430Vx, variant, "I964C30T3") {
    static constexpr Row kRows[] = {
        {"PCSB71I3VX%d", Role::kHostBridge, Make<CNorthBridge430Vx>, Parent::kModel, 0, 0},
        {"ISSB71I3VX%d", Role::kIsaBridge, Make<CPiixIsaBridge>, Parent::kModel, 1, 1},
        {"IDSB71I3VX%d", Role::kIde, Make<CPiixIde>, Parent::kIsaBridge, 1, 1},
        {"USSB71I3VX%d", Role::kUsb, Make<CUhciController>, Parent::kIsaBridge, 2, 0},
    };
    Require({Role::kHostBridge, Role::kIsaBridge, Role::kIde, Role::kUsb});
    BuildRows(kRows, 4, variant);
}

// Rows 5-8 of the 430TX and rows 6-9 of the 440LX (power management, its
// SMBus segment and two SPD EEPROMs) come with the power-management
// function.
CChipset430Tx::CChipset430Tx(i32 variant) : CPiixBoard(ChipsetModel::k430Tx, variant, "I974C30T4") {
    static constexpr Row kRows[] = {
        {"PCAB71I3TX%d", Role::kHostBridge, Make<CNorthBridge430Tx>, Parent::kModel, 0, 0},
        {"ISAB71I3TX%d", Role::kIsaBridge, Make<CPiixIsaBridge>, Parent::kModel, 1, 2},
        {"IDAB71I3TX%d", Role::kIde, Make<CPiixIde>, Parent::kIsaBridge, 1, 2},
        {"USAB71I3TX%d", Role::kUsb, Make<CUhciController>, Parent::kIsaBridge, 2, 1},
        {"ACAB71I3TX%d", Role::kPowerManagement, Make<CPiix4PowerManagement>, Parent::kIsaBridge, 3, 0},
        {"SMAB71I3TX%d", Role::kSmbus, Make<CSmbus>, Parent::kPowerManagement, -1, 0},
        {"SDAB71I3TX%d", Role::kSpd0, Make<CSpdEeprom>, Parent::kSegment, 0x50, 0},
        {"SD2AB71I3TX%d", Role::kSpd1, Make<CSpdEeprom>, Parent::kSegment, 0x51, 0},
    };
    Require({Role::kHostBridge, Role::kIsaBridge, Role::kIde, Role::kUsb, Role::kPowerManagement, Role::kSmbus,
             Role::kSpd0, Role::kSpd1});
    programsSpd_ = true;
    spdMemory_ = SpdMemory::kSdram100;
    BuildRows(kRows, 8, variant);
    LinkPowerManagement();
    if (variant == 1) BuildTx97eVariant();
}

// Neither chip is in the required set, so a refused address leaves its pointer null and the board
// still starts. The device text is the first answer text with "_tx97" appended.
void CChipset430Tx::BuildTx97eVariant() {
    deviceText_.Assign(Answers().deviceText[0]);
    deviceText_.Append("_tx97");
    auto* monitor = new CSmbusHardwareMonitor;
    monitor->boardKind = 3;
    hardwareMonitor = AttachSmbusDevice(monitor, "HMSPAB71I3TX%d", variant_, 0x2D) ? monitor : nullptr;
    auto* sensor = new CSmbusTemperatureSensor;
    sensor->mode = 0;
    temperatureSensor = AttachSmbusDevice(sensor, "XPAB71I3TX%d", variant_, 0x49) ? sensor : nullptr;
}

// Differs from the 430TX layout by a required AGP bridge under the model and by the ISA bridge
// sitting at device 7 instead of 1. The IDE, USB and power-management functions keep numbers 1, 2
// and 3.
CChipset440Lx::CChipset440Lx(i32 variant) : CPiixBoard(ChipsetModel::k440Lx, variant, "I974C40BL") {
    static constexpr Row kRows[] = {
        {"PCAB71I4LX%d", Role::kHostBridge, Make<CNorthBridge440Lx>, Parent::kModel, 0, 0},
        {"AGAB71I4LX%d", Role::kAgpBridge, Make<CAgpBridge440Lx>, Parent::kModel, -1, 0},
        {"ISAB71I4LX%d", Role::kIsaBridge, Make<CPiixIsaBridge>, Parent::kModel, 7, 2},
        {"IDAB71I4LX%d", Role::kIde, Make<CPiixIde>, Parent::kIsaBridge, 1, 2},
        {"USAB71I4LX%d", Role::kUsb, Make<CUhciController>, Parent::kIsaBridge, 2, 1},
        {"ACAB71I4LX%d", Role::kPowerManagement, Make<CPiix4PowerManagement>, Parent::kIsaBridge, 3, 0},
        {"SMAB71I4LX%d", Role::kSmbus, Make<CSmbus>, Parent::kPowerManagement, -1, 0},
        {"SDAB71I4LX%d", Role::kSpd0, Make<CSpdEeprom>, Parent::kSegment, 0x50, 0},
        {"SD2AB71I4LX%d", Role::kSpd1, Make<CSpdEeprom>, Parent::kSegment, 0x51, 0},
    };
    Require({Role::kHostBridge, Role::kAgpBridge, Role::kIsaBridge, Role::kIde, Role::kUsb, Role::kPowerManagement,
             Role::kSmbus, Role::kSpd0, Role::kSpd1});
    programsSpd_ = true;
    spdMemory_ = SpdMemory::kSdram100;
    BuildRows(kRows, 9, variant);
    LinkPowerManagement();
}

// Builds four SPDs at 0x50-0x53 but requires only the first two, so a missing SPD 2 or 3 does not
// stop the board.
CChipset440Bx::CChipset440Bx(i32 variant) : CPiixBoard(ChipsetModel::k440Bx, variant, "I984C40ST") {
    static constexpr Row kRows[] = {
        {"PCEB71I4BX%d", Role::kHostBridge, Make<CNorthBridge440Bx>, Parent::kModel, 0, 0},
        {"AGEB71I4BX%d", Role::kAgpBridge, Make<CAgpBridge440Bx>, Parent::kModel, -1, 0},
        {"ISEB71I4BX%d", Role::kIsaBridge, Make<CPiixIsaBridge>, Parent::kModel, 7, 3},
        {"IDEB71I4BX%d", Role::kIde, Make<CPiixIde>, Parent::kIsaBridge, 1, 3},
        {"USEB71I4BX%d", Role::kUsb, Make<CUhciController>, Parent::kIsaBridge, 2, 2},
        {"ACEB71I4BX%d", Role::kPowerManagement, Make<CPiix4PowerManagement>, Parent::kIsaBridge, 3, 0},
        {"SMEB71I4BX%d", Role::kSmbus, Make<CSmbus>, Parent::kPowerManagement, -1, 0},
        {"SDEB71I4BX%d", Role::kSpd0, Make<CSpdEeprom>, Parent::kSegment, 0x50, 0},
        {"SD2EB71I4BX%d", Role::kSpd1, Make<CSpdEeprom>, Parent::kSegment, 0x51, 0},
        {"SD3EB71I4BX%d", Role::kSpd2, Make<CSpdEeprom>, Parent::kSegment, 0x52, 0},
        {"SD4EB71I4BX%d", Role::kSpd3, Make<CSpdEeprom>, Parent::kSegment, 0x53, 0},
    };
    Require({Role::kHostBridge, Role::kAgpBridge, Role::kIsaBridge, Role::kIde, Role::kUsb, Role::kPowerManagement,
             Role::kSmbus, Role::kSpd0, Role::kSpd1});
    programsSpd_ = true;
    spdMemory_ = SpdMemory::kSdram100;
    BuildRows(kRows, 11, variant);
    LinkPowerManagement();
    if (variant == 1) BuildAsusVariant("_p2bf");
    if (variant == 2) BuildAsusVariant("_p3bf");
}

// Shared by variants 1 and 2, and run after BuildRows because it changes the finished ISA bridge
// and needs the segment. It moves that bridge from device 7 to 4. A chip the segment refuses
// leaves its pointer null without failing the board.
void CChipset440Bx::BuildAsusVariant(const char* suffix) {
    if (auto* bridge = dynamic_cast<CPciFunction*>(isaBridge)) bridge->SetDeviceNumber(4);
    deviceText_.Assign(Answers().deviceText[0]);
    deviceText_.Append(suffix);
    const bool p3bf = variant_ == 2;
    auto* clock = new CSmbusClockGenerator;
    clockGenerator = AttachSmbusDevice(clock, "PLEB71I4BX%d", variant_, 0x69) ? clock : nullptr;
    auto* monitor = new CSmbusHardwareMonitor;
    monitor->boardKind = p3bf ? 5 : 4;
    hardwareMonitor = AttachSmbusDevice(monitor, "ASEB71I4BX%d", variant_, 0x2D) ? monitor : nullptr;
    auto* sensor = new CSmbusTemperatureSensor;
    // The name with "CSEB" belongs to this sensor on variant 1 but to the register chip on variant
    // 2, so the sensor takes "CAEB" there and the two names do not clash.
    temperatureSensor = AttachSmbusDevice(sensor, p3bf ? "CAEB71I4BX%d" : "CSEB71I4BX%d", variant_, 0x49) ? sensor
                                                                                                       : nullptr;
    if (p3bf) {
        auto* chip = new CSmbusRegisterChip;
        registerChip = AttachSmbusDevice(chip, "CSEB71I4BX%d", variant_, 0x48) ? chip : nullptr;
    }
}

// Turns off SPDs 2 and 3 on each start, once the base Start has succeeded.
bool CChipset440Bx::Start(int* value) {
    if (!CPiixBoard::Start(value)) return false;
    for (int i = 2; i < 4; ++i)
        if (spd_[i]) spd_[i]->SetEnabled(false);
    // Has to follow the base Start, which removes the placed handlers. It is placed for each
    // variant; the handler itself decides whether a write has an effect.
    if (!PlaceWriteHandler(0xB2, OnApmCommandWrite)) return false;
    // The P2B-F's clock-chip workaround, once per Start.
    if (auto* pm = dynamic_cast<CPiix4PowerManagement*>(powerManagement_); pm && variant_ == 1)
        pm->clockChipQuirk = true;
    return true;
}

// Only single-byte writes are handled. On variants other than 2 the byte is accepted and dropped.
bool CChipset440Bx::OnApmCommandWrite(void* context, u32 port, u32 size, const void* buffer) {
    if (size != 1) return false;
    // The context was stored as a CPiixBoard pointer, so it is cast back to that type first and
    // only then to the derived board.
    auto* board = static_cast<CChipset440Bx*>(static_cast<CPiixBoard*>(context));
    if ((port & 0xFFFF) == 0xB2 && board && board->variant_ == 2 && buffer)
        RunFirmwareCall(*static_cast<const u8*>(buffer));
    return true;
}

namespace {
constexpr const char* k440FxFormats[] = {"PCSB71I4FX%d", "ISSB71I4FX%d", "IDSB71I4FX%d", "USSB71I4FX%d"};
}

CChipset440Fx::CChipset440Fx(i32 variant) : CChipset440Fx(ChipsetModel::k440Fx, variant, "I964C40NT") {}

// Also serves the derived board with power management, which passes its own model and tag. That
// model forces 0 into the device names, so variant 1 still gives "PCSB71I4FX0".
CChipset440Fx::CChipset440Fx(ChipsetModel model, i32 variant, const char* idTag) : CPiixBoard(model, variant, idTag) {
    static constexpr Row kRows[] = {
        {k440FxFormats[0], Role::kHostBridge, Make<CNorthBridge440Fx>, Parent::kModel, 0, 0},
        {k440FxFormats[1], Role::kIsaBridge, Make<CPiixIsaBridge>, Parent::kModel, 7, 1},
        {k440FxFormats[2], Role::kIde, Make<CPiixIde>, Parent::kIsaBridge, 1, 1},
        {k440FxFormats[3], Role::kUsb, Make<CUhciController>, Parent::kIsaBridge, 2, 0},
    };
    // The functions of the 440FX part always carry variant number 0 on the
    // board with power management.
    Require({Role::kHostBridge, Role::kIsaBridge, Role::kIde, Role::kUsb});
    BuildRows(kRows, 4, model == ChipsetModel::k440FxPm ? 0 : variant);
}

namespace {

// The section's version, which the board with power management raises.
struct ApmVersion {
    u8 version;
};
// Kept apart from the APM bytes so that loading can check the version before it reads the fields
// that follow.
const fields::Field kApmVersionField[] = {
    ZAN_FIELD(ApmVersion, "VER", U8, version, 0),
};
// Saved after the device part and the version.
using Apm = ApmPortState;
const fields::Field kApmFields[] = {
    ZAN_FIELD(Apm, "RAMC", U8, apmControl, 0),
    ZAN_FIELD(Apm, "RAMS", U8, apmStatus, 0),
};

}  // namespace

// Both APM bytes are reset on each start, even on a board that has no power-management function
// and so leaves the ports alone. The four placements use up placed_, so a derived board needs
// another way to place more ports.
bool CChipset440Fx::Start(int* value) {
    if (!CPiixBoard::Start(value)) return false;
    fields::Reset(kApmFields, static_cast<Apm*>(this));
    if (!powerManagement_) return true;
    return PlaceReadHandler(0xB2, OnApmPortRead) && PlaceReadHandler(0xB3, OnApmPortRead) &&
           PlaceWriteHandler(0xB2, OnApmPortWrite) && PlaceWriteHandler(0xB3, OnApmPortWrite);
}

// Reading B3h clears the status byte, while a peek leaves it. After a write of 5, a peek gives 5,
// the first read gives 5 and the next gives 0.
bool CChipset440Fx::OnApmPortRead(void* context, u32 port, u32 size, void* buffer, bool peek) {
    auto* board = static_cast<CChipset440Fx*>(static_cast<CPiixBoard*>(context));
    if (size != 1) return false;
    u8* out = static_cast<u8*>(buffer);
    switch (port & 0xFFFF) {
    case 0xB2: *out = board->apmControl; break;
    case 0xB3:
        *out = board->apmStatus;
        if (!peek) board->apmStatus = 0;
        break;
    default: *out = 0xFF; break;
    }
    return true;
}

// A write to B3h replaces the whole status byte. A write to B2h is stored whether or not it raises
// an SMI, and apmControl still holds the old value while X86EnterSmm runs.
bool CChipset440Fx::OnApmPortWrite(void* context, u32 port, u32 size, const void* buffer) {
    auto* board = static_cast<CChipset440Fx*>(static_cast<CPiixBoard*>(context));
    if (size != 1) return false;
    const u8 v = *static_cast<const u8*>(buffer);
    if ((port & 0xFFFF) == 0xB3) board->apmStatus = v;
    if ((port & 0xFFFF) == 0xB2) {
        // Bit 1 of the power-management function's 5Bh: SMI on an APM
        // control write.
        auto* pm = dynamic_cast<CPiix4PowerManagement*>(board->powerManagement_);
        if (pm && (pm->GetConfigByte(0x5B) & 0x02)) X86EnterSmm();
        board->apmControl = v;
    }
    return true;
}

// Writes the device part, the version and the APM bytes in the order LoadApmState reads them, and
// stops at the first failure. A derived board passes a higher version and appends its fields
// afterwards.
bool CChipset440Fx::SaveApmState(common::CStateArchive* archive, u8 version) {
    const ApmVersion saved{version};
    return CDevice::SaveState(archive) && fields::Save(archive, kApmVersionField, &saved, nullptr) &&
           fields::Save(archive, kApmFields, static_cast<Apm*>(this), nullptr);
}

// Reads the APM bytes into a copy and assigns them only when everything has loaded, so a failure
// leaves both as they were. The caller gets the version even when the load is refused. It starts
// as 0xFF, so a version that was never read cannot pass for an old state.
bool CChipset440Fx::LoadApmState(common::CStateArchive* archive, void* context, u8 newest, u8* version) {
    ApmVersion saved{0xFF};
    Apm loaded = *this;
    const bool read = CDevice::LoadState(archive, context) &&
                      fields::LoadValues(archive, kApmVersionField, &saved) == nullptr;
    *version = saved.version;
    if (!read || saved.version > newest || fields::LoadValues(archive, kApmFields, &loaded) != nullptr) return false;
    static_cast<Apm&>(*this) = loaded;
    return true;
}

// This board writes version 0, and its LoadState accepts nothing newer, so a version 1 state is
// refused here.
bool CChipset440Fx::SaveState(common::CStateArchive* archive) { return SaveApmState(archive, 0); }

bool CChipset440Fx::LoadState(common::CStateArchive* archive, void* context) {
    u8 version = 0xFF;
    return LoadApmState(archive, context, 0, &version);
}

}  // namespace emu
