// The boards with a memory controller hub and an ICH south bridge: the
// i865 (with its overflow device, four UHCI controllers at device 29 and,
// on the P4TSV, a Super I/O chip), the 845 on SDR and DDR memory, and the
// unfinished Q35 and Series 3 boards.
#include <cstdio>

#include "framework/memory_map.h"
#include "framework/port_space.h"
#include "machine/ac97.h"
#include "machine/agp_bridge.h"
#include "machine/boards.h"
#include "machine/ich_hub_bridge.h"
#include "machine/ich_ide.h"
#include "machine/ich_lpc.h"
#include "machine/ich_smbus.h"
#include "machine/mch.h"
#include "machine/smbus.h"
#include "machine/smbus_devices.h"
#include "machine/superio.h"
#include "machine/usb_ehci.h"
#include "machine/usb_uhci.h"

namespace emu {

namespace {

// Gives each device type a plain function that a table row can hold as a pointer. The new device
// has no owner yet; BuildRows either hands it to a parent or deletes it.
template <typename T>
CDevice* Make() {
    return new T;
}

// Settings function for a USB row, with both values fixed at compile time so it fits the
// one-argument pointer in a row. The cast is unchecked, so pair it only with a row whose factory
// makes a CUhciController.
template <int kModel, int kIndex>
void Uhci(CDevice* device) {
    auto* usb = static_cast<CUhciController*>(device);
    usb->controllerModel = kModel;
    usb->controllerVariant = kIndex;
}

// One settings function serves several device types: each cast yields null unless the device is of
// that type, so only matching fields are written. A device of none of these types passes through
// unchanged, which means a wrong pairing in a table shows no error.
template <int kGeneration>
void Generation(CDevice* device) {
    if (auto* f = dynamic_cast<CIchHubPciBridge*>(device)) f->generation = kGeneration;
    if (auto* f = dynamic_cast<CIchLpcBridge*>(device)) f->generation = kGeneration;
    if (auto* f = dynamic_cast<CIchSmbusController*>(device)) f->generation = kGeneration;
    if (auto* f = dynamic_cast<CAc97Audio*>(device)) f->chipsetGeneration = kGeneration;
    if (auto* f = dynamic_cast<CAc97Modem*>(device)) f->chipsetGeneration = kGeneration;
    // The IDE function also has its serialAta and variant set to 0, so a value a board wants there
    // must be written after this has run, including the second run in UseSecondGeneration.
    if (auto* f = dynamic_cast<CIchIde*>(device)) {
        f->generation = kGeneration;
        f->serialAta = 0;
        f->variant = 0;
    }
}

}  // namespace

// ---- assembly --------------------------------------------------------------------

void CIchBoard::BuildRows(const Row* rows, int count) {
    // Rows are built strictly in table order, because a row finds its parent through a board field
    // that an earlier row has filled. A child placed above its parent would see a null parent and
    // be dropped. The same happens to the children of a device that could not be added.
    for (int i = 0; i < count; ++i) {
        const Row& row = rows[i];
        char name[64];
        // The format must take exactly one int, the variant: "PCAA018I10%d" with variant 0 becomes
        // "PCAA018I100".
        std::snprintf(name, sizeof(name), row.nameFormat, static_cast<int>(variant_));
        CDevice*& slot = this->*row.field;
        slot = row.create();
        // A row without a parent member hangs directly on the board; otherwise the parent is
        // whatever device that member holds now, possibly null.
        CDevice* parent = row.parent ? this->*row.parent : this;
        bool added = false;
        // Devices on the SMBus segment are attached by bus address instead of being added as plain
        // children. Here the row's number is that address, such as 0x50 for the first SPD EEPROM,
        // and both casts must succeed or the row counts as not added.
        if (row.parent == &CIchBoard::smbus) {
            auto* slave = dynamic_cast<CSmbusDevice*>(slot);
            auto* segment = dynamic_cast<CSmbus*>(parent);
            added = slave && segment && segment->AttachDevice(static_cast<u32>(row.number), slave, name);
        } else if (parent) {
            // For PCI functions the number means two things. On the board itself it is the device
            // number, so 31 places the LPC bridge at device 31; below another function it is the
            // function number, so 1 makes the IDE function 1 of that device. It is set before
            // AddChild, so the parent receives a device that is already numbered.
            if (auto* function = dynamic_cast<CPciFunction*>(slot)) {
                if (!row.parent) function->SetDeviceNumber(row.number);
                else if (row.number >= 0) function->SetFunctionNumber(row.number);
            }
            added = parent->AddChild(slot, name);
        }
        // A device that no parent accepted still belongs to this loop, so it is deleted here and
        // its field goes back to null. Building carries on, and Start later refuses to run if the
        // field is among the required ones.
        if (!added) {
            delete slot;
            slot = nullptr;
            continue;
        }
        // Settings run only on an accepted device, so they never see a null or deleted pointer.
        if (row.settings) row.settings(slot);
    }
}

// Gives the controller its bus segment after the rows are built, since the segment is created
// later than the controller. If the segment is missing, the cast gives null and the controller is
// handed null.
void CIchBoard::LinkSmbus() {
    if (auto* controller = dynamic_cast<CIchSmbusController*>(smbusController))
        controller->SetSegment(dynamic_cast<CSmbus*>(smbus));
}

// Checks that the board is complete, fills the SPD EEPROMs, starts the chipset and last of all
// claims port B2h. The order matters: nothing is touched when a required device is missing, and
// the port is claimed only after the base Start succeeded.
bool CIchBoard::Start(int* value) {
    for (CDevice* CIchBoard::*field : required_)
        if (!(this->*field)) return false;
    // The SPD contents depend on the RAM size, which is read now and not in the constructor, so
    // each start describes the memory configured at that moment. It is done before the devices are
    // started.
    if (programsSpd_)
        ProgramSpdModules(dynamic_cast<CSpdEeprom*>(spd0), dynamic_cast<CSpdEeprom*>(spd1), g_memoryTables.ramSize,
                          spdMemory_);
    // A second Start without a Stop still has the old handler in place. It must be cleared with
    // the pointer it was registered under, so this comes before b2PlacedHandler_ is overwritten
    // below.
    if (b2Placed_ && portSpace) portSpace->ClearWriteHandler(0xB2, this, b2PlacedHandler_);
    b2Placed_ = false;
    if (!CChipset::Start(value)) return false;
    // b2Handler_ picks the behaviour of the port: 0 leaves it alone, 1 accepts and discards
    // writes, and any other value (the i815 sets 2) uses the firmware call handler.
    if (b2Handler_ == 0) return true;
    // Set before the registration is tried, so Stop or the next Start clears the handler whatever
    // SetWriteHandler answered.
    b2Placed_ = true;
    b2PlacedHandler_ = b2Handler_ == 1 ? OnIgnoredApmWrite : CChipsetI815::OnApmCommandWrite;
    return portSpace && portSpace->SetWriteHandler(0xB2, this, b2PlacedHandler_);
}

// Releases the port before the devices stop, with the same context and handler that Start
// registered. Clearing b2Placed_ makes a repeated Stop leave the port alone.
void CIchBoard::Stop() {
    if (b2Placed_ && portSpace) portSpace->ClearWriteHandler(0xB2, this, b2PlacedHandler_);
    b2Placed_ = false;
    CChipset::Stop();
}

// The ROM reaches the hub only if that is a CShadowHub; with another hub, or none, the call does
// nothing.
void CIchBoard::SetVideoRom(common::CStream* rom) {
    if (auto* bridge = dynamic_cast<CShadowHub*>(hub)) bridge->SetVideoRom(rom);
}

// Takes single-byte writes and drops the value; other sizes are answered with false.
bool CIchBoard::OnIgnoredApmWrite(void*, u32, u32 size, const void*) { return size == 1; }

// ---- i810 and i815 ---------------------------------------------------------------

CChipsetI810::CChipsetI810(i32 variant) : CIchBoard(ChipsetModel::kI810, variant, "I998C10WT") {
    using B = CIchBoard;
    // Columns are the name format, the board field, the factory, the parent field (null for the
    // board), the number and the settings. Parents must stand above their children: the LPC bridge
    // before its functions, the SMBus controller before the segment, the segment before the
    // EEPROMs. The table is static, so it may not depend on the variant.
    static const Row kRows[] = {
        {"PCAA018I10%d", &B::hub, Make<CNorthBridgeI810>, nullptr, 0, nullptr},
        {"HBAA018I10%d", &B::hubBridge, Make<CIchHubPciBridge>, nullptr, 30, Generation<10>},
        {"ISAA018I10%d", &B::lpcBridge, Make<CIchLpcBridge>, nullptr, 31, Generation<10>},
        {"IDAA018I10%d", &B::ide, Make<CIchIde>, &B::lpcBridge, 1, Generation<10>},
        {"USAA018I10%d", &B::usb1, Make<CUhciController>, &B::lpcBridge, 2, Uhci<5, 0>},
        {"SMAA018I10%d", &B::smbusController, Make<CIchSmbusController>, &B::lpcBridge, 3, Generation<10>},
        {"AAAA018I10%d", &B::audio, Make<CAc97Audio>, &B::lpcBridge, 5, Generation<10>},
        {"AMAA018I10%d", &B::modem, Make<CAc97Modem>, &B::lpcBridge, 6, Generation<10>},
        {"SIAA018I10%d", &B::smbus, Make<CSmbus>, &B::smbusController, -1, nullptr},
        {"SI0AA018I10%d", &B::spd0, Make<CSpdEeprom>, &B::smbus, 0x50, nullptr},
        {"SI20AA018I10%d", &B::spd1, Make<CSpdEeprom>, &B::smbus, 0x51, nullptr},
    };
    // The count is passed by hand and must follow the table: too small leaves the last rows
    // unbuilt, too large reads past the array.
    BuildRows(kRows, 11);
    LinkSmbus();
    // Start fails if one of these fields is null, so list here what the board cannot run without.
    required_ = {&B::hub,  &B::hubBridge, &B::lpcBridge, &B::ide,   &B::usb1, &B::smbusController,
                 &B::audio, &B::modem,    &B::smbus,     &B::spd0,  &B::spd1};
    programsSpd_ = true;
    spdMemory_ = SpdMemory::kSdram133;
}

CChipsetI815::CChipsetI815(i32 variant) : CIchBoard(ChipsetModel::kI815, variant, "I008C15SN") {
    // The base constructor has already stored the variant's full text. Going back to the plain
    // stem keeps the Append below from doubling the suffix: variant 1 ends as "i815s_cusl2c", not
    // "i815s_cusl2c_cusl2c".
    deviceText_.Assign("i815s");
    using B = CIchBoard;
    static const Row kRows[] = {
        {"PCAA018I15%d", &B::hub, Make<CNorthBridgeI815>, nullptr, 0, nullptr},
        {"AGAA018I15%d", &B::agpBridge, Make<CAgpBridgeI815>, nullptr, 1, nullptr},
        {"HBAA018I15%d", &B::hubBridge, Make<CIchHubPciBridge>, nullptr, 30, Generation<10>},
        {"ISAA018I15%d", &B::lpcBridge, Make<CIchLpcBridge>, nullptr, 31, Generation<10>},
        {"IDAA018I15%d", &B::ide, Make<CIchIde>, &B::lpcBridge, 1, Generation<10>},
        {"USAA018I15A%d", &B::usb1, Make<CUhciController>, &B::lpcBridge, 2, Uhci<5, 0>},
        {"SMAA018I15%d", &B::smbusController, Make<CIchSmbusController>, &B::lpcBridge, 3, Generation<10>},
        {"USAA018I15B%d", &B::usb2, Make<CUhciController>, &B::lpcBridge, 4, Uhci<6, 1>},
        {"AAAA018I15%d", &B::audio, Make<CAc97Audio>, &B::lpcBridge, 5, Generation<10>},
        {"AMAA018I15%d", &B::modem, Make<CAc97Modem>, &B::lpcBridge, 6, Generation<10>},
        {"SIAA018I15%d", &B::smbus, Make<CSmbus>, &B::smbusController, -1, nullptr},
        {"SI0AA018I15%d", &B::spd0, Make<CSpdEeprom>, &B::smbus, 0x50, nullptr},
        {"SI20AA018I15%d", &B::spd1, Make<CSpdEeprom>, &B::smbus, 0x51, nullptr},
    };
    BuildRows(kRows, 13);
    LinkSmbus();
    // Every board is first built with the generation 10 settings from the table, then variants 1
    // and 3 have them replaced in place.
    if (variant == 1 || variant == 3) {
        UseSecondGeneration();
        deviceText_.Append(variant == 1 ? "_cusl2c" : "_6oxet_c");
    }
    if (variant == 1) {
        // Takes ownership of the device: the segment gets it, or it is deleted and null is
        // returned, so the board fields below never hold a dead pointer. These devices are not in
        // required_, so the board starts without them.
        auto attach = [&](CSmbusDevice* device, const char* format, u32 address) -> CDevice* {
            char name[64];
            std::snprintf(name, sizeof(name), format, static_cast<int>(variant));
            auto* segment = dynamic_cast<CSmbus*>(smbus);
            if (segment && segment->AttachDevice(address, device, name)) return device;
            delete device;
            return nullptr;
        };
        clockGenerator = attach(new CSmbusClockGenerator, "SI1A018I15%d", 0x69);
        auto* monitor = new CSmbusHardwareMonitor;
        // Set before attaching, because the monitor may already have been deleted once attach
        // returns.
        monitor->boardKind = 6;
        hardwareMonitor = attach(monitor, "SI2A018I15%d", 0x2D);
        temperatureSensor = attach(new CSmbusTemperatureSensor, "SI3A018I15%d", 0x49);
        registerChip = attach(new CSmbusRegisterChip, "SI4A018I15%d", 0x48);
    } else if (variant != 0 && variant != 3 && usb2) {
        // Variants other than 0, 1 and 3 keep the second USB controller but disable it. It has to
        // stay built, because it is in the required list below.
        usb2->SetEnabled(false);
    }
    required_ = {&B::hub,  &B::agpBridge, &B::hubBridge, &B::lpcBridge, &B::ide,   &B::usb1, &B::smbusController,
                 &B::usb2, &B::audio,     &B::modem,     &B::smbus,     &B::spd0,  &B::spd1};
    programsSpd_ = true;
    spdMemory_ = SpdMemory::kSdram133;
    b2Handler_ = 2;
}

// Runs the table's settings functions again with new numbers on devices that already exist,
// skipping the ones that could not be built. For usb1 the model goes from 5 to 6; usb2 already had
// model 6 and index 1.
void CChipsetI815::UseSecondGeneration() {
    for (CDevice* f : {hubBridge, lpcBridge, smbusController, audio, modem, ide})
        if (f) Generation<20>(f);
    if (usb1) Uhci<6, 0>(usb1);
    if (usb2) Uhci<6, 1>(usb2);
}

bool CChipsetI815::OnApmCommandWrite(void* context, u32 port, u32 size, const void* buffer) {
    if (size != 1) return false;
    // Start registers the handler with its CIchBoard pointer as the context, so the void pointer
    // must first be cast back to exactly that type and only then down to the i815 class.
    auto* board = static_cast<CChipsetI815*>(static_cast<CIchBoard*>(context));
    // Only variant 1 acts on the byte. On the other variants, or for a byte that RunFirmwareCall
    // does not know, the write is still accepted and has no effect.
    if ((port & 0xFFFF) == 0xB2 && board && board->variant_ == 1 && buffer)
        RunFirmwareCall(*static_cast<const u8*>(buffer));
    return true;
}

// ---- i865 ------------------------------------------------------------------------

CChipsetI865::CChipsetI865(i32 variant) : CIchBoard(ChipsetModel::kI865, variant, "I038C65SP") {
    // Reset to the stem for the same reason as on the i815: the variant suffix is appended further
    // down.
    deviceText_.Assign("i865s");
    using B = CIchBoard;
    // The first USB controller sits on the board as device 29, and the next three are its children
    // as functions 1 to 3. If the first cannot be added, the other three are dropped with it.
    static const Row kRows[] = {
        {"DRBA018I65%d", &B::hub, Make<CNorthBridgeI865>, nullptr, 0, nullptr},
        {"AGBA018I65%d", &B::agpBridge, Make<CAgpBridgeI865>, nullptr, 1, nullptr},
        {"FWBA018I65%d", &B::overflow, Make<CI865OverflowDevice>, nullptr, 6, nullptr},
        {"U1BA018I65%d", &B::usb1, Make<CUhciController>, nullptr, 29, Uhci<9, 0>},
        {"U2BA018I65%d", &B::usb2, Make<CUhciController>, &B::usb1, 1, Uhci<9, 1>},
        {"U3BA018I65%d", &B::usb3, Make<CUhciController>, &B::usb1, 2, Uhci<9, 2>},
        {"U4BA018I65%d", &B::usb4, Make<CUhciController>, &B::usb1, 3, Uhci<9, 3>},
        {"PCBA018I65%d", &B::hubBridge, Make<CIchHubPciBridge>, nullptr, 30, Generation<50>},
        {"ISBA018I65%d", &B::lpcBridge, Make<CIchLpcBridge>, nullptr, 31, Generation<50>},
        {"IDBA018I65%d", &B::ide, Make<CIchIde>, &B::lpcBridge, 1, Generation<50>},
        {"SMBA018I65%d", &B::smbusController, Make<CIchSmbusController>, &B::lpcBridge, 3, Generation<50>},
        {"AABA018I65%d", &B::audio, Make<CAc97Audio>, &B::lpcBridge, 5, Generation<50>},
        {"AMBA018I65%d", &B::modem, Make<CAc97Modem>, &B::lpcBridge, 6, Generation<50>},
        {"SIBA018I65%d", &B::smbus, Make<CSmbus>, &B::smbusController, -1, nullptr},
        {"SI0BA018I65%d", &B::spd0, Make<CSpdEeprom>, &B::smbus, 0x50, nullptr},
        {"SI20BA018I65%d", &B::spd1, Make<CSpdEeprom>, &B::smbus, 0x51, nullptr},
    };
    BuildRows(kRows, 16);
    LinkSmbus();
    // The EHCI as function 7 of device 29, held by the model only.
    auto ehci = std::make_unique<CEhciController>();
    // This buffer is used twice, for the EHCI name here and for the Super I/O name on variant 2,
    // so SetName has to run before it is refilled.
    char name[64];
    std::snprintf(name, sizeof(name), "U5BA018I65%d", static_cast<int>(variant));
    ehci->SetName(name);
    ehci->SetFunctionNumber(7);
    ehci->generation = 50;
    ehci_ = std::move(ehci);
    if (variant == 2) {
        deviceText_.Append("_p4tsv");
        std::snprintf(name, sizeof(name), "SIB1A018I65%d", static_cast<int>(variant));
        auto* chip = new CSuperIoIt8712;
        // The field is set only once the board has accepted the chip; a refused chip is deleted
        // and superIo is left as it was. The chip is not in the required list.
        if (AddChild(chip, name)) superIo = chip;
        else delete chip;
    } else if (variant == 3) {
        deviceText_.Append("_g7mf");
    }
    required_ = {&B::hub,   &B::agpBridge,       &B::overflow, &B::usb1,  &B::usb2, &B::usb3,
                 &B::usb4,  &B::hubBridge,       &B::lpcBridge, &B::ide,  &B::smbusController,
                 &B::audio, &B::modem,           &B::smbus,    &B::spd0,  &B::spd1};
    programsSpd_ = true;
    spdMemory_ = SpdMemory::kDdr;
    // Writes to port B2h are accepted and ignored on this board.
    b2Handler_ = 1;
}

// Destroying ehci_ needs the complete CEhciController type, which is included here.
CChipsetI865::~CChipsetI865() = default;

// ---- 845 -------------------------------------------------------------------------

CChipset845::CChipset845(ChipsetModel model, i32 variant, const char* idTag, bool ddr)
    : CIchBoard(model, variant, idTag) {
    using B = CIchBoard;
    // The SDR and DDR tables have the same layout and differ only in the host bridge class and in
    // the S or D of the names. A change to one normally belongs in the other as well.
    static const Row kSdr[] = {
        {"PCBA018I45S%d", &B::hub, Make<CNorthBridge845Sdr>, nullptr, 0, nullptr},
        {"AGBA018I45S%d", &B::agpBridge, Make<CAgpBridge845>, nullptr, 1, nullptr},
        {"HBBA018I45S%d", &B::hubBridge, Make<CIchHubPciBridge>, nullptr, 30, Generation<40>},
        {"ISBA018I45S%d", &B::lpcBridge, Make<CIchLpcBridge>, nullptr, 31, Generation<40>},
        {"IDBA018I45S%d", &B::ide, Make<CIchIde>, &B::lpcBridge, 1, Generation<40>},
        {"USBA018I45S%d", &B::usb1, Make<CUhciController>, &B::lpcBridge, 2, Uhci<8, 0>},
        {"SMBA018I45S%d", &B::smbusController, Make<CIchSmbusController>, &B::lpcBridge, 3, Generation<40>},
        {"AABA018I45S%d", &B::audio, Make<CAc97Audio>, &B::lpcBridge, 5, Generation<40>},
        {"AMBA018I45S%d", &B::modem, Make<CAc97Modem>, &B::lpcBridge, 6, Generation<40>},
        {"SIBA018I45S%d", &B::smbus, Make<CSmbus>, &B::smbusController, -1, nullptr},
        {"SI0BA018I45S%d", &B::spd0, Make<CSpdEeprom>, &B::smbus, 0x50, nullptr},
        {"SI20BA018I45S%d", &B::spd1, Make<CSpdEeprom>, &B::smbus, 0x51, nullptr},
    };
    static const Row kDdr[] = {
        {"PCBA018I45D%d", &B::hub, Make<CNorthBridge845Ddr>, nullptr, 0, nullptr},
        {"AGBA018I45D%d", &B::agpBridge, Make<CAgpBridge845>, nullptr, 1, nullptr},
        {"HBBA018I45D%d", &B::hubBridge, Make<CIchHubPciBridge>, nullptr, 30, Generation<40>},
        {"ISBA018I45D%d", &B::lpcBridge, Make<CIchLpcBridge>, nullptr, 31, Generation<40>},
        {"IDBA018I45D%d", &B::ide, Make<CIchIde>, &B::lpcBridge, 1, Generation<40>},
        {"USBA018I45D%d", &B::usb1, Make<CUhciController>, &B::lpcBridge, 2, Uhci<8, 0>},
        {"SMBA018I45D%d", &B::smbusController, Make<CIchSmbusController>, &B::lpcBridge, 3, Generation<40>},
        {"AABA018I45D%d", &B::audio, Make<CAc97Audio>, &B::lpcBridge, 5, Generation<40>},
        {"AMBA018I45D%d", &B::modem, Make<CAc97Modem>, &B::lpcBridge, 6, Generation<40>},
        {"SIBA018I45D%d", &B::smbus, Make<CSmbus>, &B::smbusController, -1, nullptr},
        {"SI0BA018I45D%d", &B::spd0, Make<CSpdEeprom>, &B::smbus, 0x50, nullptr},
        {"SI20BA018I45D%d", &B::spd1, Make<CSpdEeprom>, &B::smbus, 0x51, nullptr},
    };
    // Both tables must keep the same number of rows, as one count serves them both.
    BuildRows(ddr ? kDdr : kSdr, 12);
    LinkSmbus();
    required_ = {&B::hub,   &B::agpBridge, &B::hubBridge, &B::lpcBridge, &B::ide,  &B::usb1,
                 &B::smbusController, &B::audio, &B::modem, &B::smbus, &B::spd0, &B::spd1};
    programsSpd_ = true;
    // The SPD contents must match the memory type of the table chosen above.
    spdMemory_ = ddr ? SpdMemory::kDdr : SpdMemory::kSdram133;
}

// ---- Q35 and Series 3 ------------------------------------------------------------

CChipset9xx::CChipset9xx(ChipsetModel model, i32 variant, const char* idTag) : CChipset(model, variant, idTag) {
    hub_ = std::make_unique<CNorthBridgeSeries3>();
}

CChipset9xx::~CChipset9xx() = default;

// The cast is unchecked and relies on the constructor having put a CNorthBridgeSeries3 into hub_.
void CChipset9xx::SetVideoRom(common::CStream* rom) { static_cast<CNorthBridgeSeries3*>(hub_.get())->SetVideoRom(rom); }

// Fails without calling the base Start, so no device of the board is started.
bool CChipset9xx::Start(int*) {
    // The board needs functions no constructor builds.
    ReportError("[ERROR] %s: board not available", GetName().c_str());
    return false;
}

}  // namespace emu
