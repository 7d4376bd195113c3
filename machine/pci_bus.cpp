/*
 * Attaching builds an ordered list of functions, and that order drives the rest: Start turns it
 * into the device map, the settings sections take their index from it, and saved records follow
 * it. A guest access enters through a port handler, which either changes the address or reset
 * register or uses the latched address to look up a function in the map and pass the access on.
 * Functions therefore have to be attached before Start, because the map is built there and one
 * attached later has no entry. Saving writes the bus registers around the per-function records,
 * and loading stages all of these before replacing the live values.
 */
#include "machine/pci_bus.h"

#include <cstring>
#include <memory>

#include "devices/field_table.h"
#include "foundation/state_archive.h"
#include "foundation/strings.h"
#include "framework/computer_interface.h"
#include "framework/resources.h"

namespace emu {

namespace {

// Saved before the functions' sections.
using Bus = PciBusState;
const fields::Field kHeadFields[] = {
    ZAN_VERSION(),
    ZAN_FIELD(Bus, "PCIW", U32, configAddress, 0),
    ZAN_FIELD_KEPT(Bus, "PCIN", U8, savedFunctions),
};
// Saved after them.
const fields::Field kTailFields[] = {
    ZAN_FIELD_KEPT(Bus, "PCON", U8, savedSections),
    ZAN_FIELD(Bus, "CF9H", U8, resetControl, 0),
    ZAN_FIELD(Bus, "ADEV", Block, deviceMap, 0),
};
constexpr const char* kPortsName = "Ports";

// List indexes stay below 255, so two hex digits are enough: index 10 gives "DV0A" and the last
// possible one, 254, gives "DVFE".
common::CNarrowString FunctionSection(int index) {
    common::CNarrowString name;
    name.Format("DV%.2X", static_cast<unsigned>(index));
    return name;
}

// The context was stored as a CDevice pointer, so it must return to that type first; the bus has
// two bases, and the second cast makes any pointer adjustment needed.
CPciBus* BusOf(void* context) { return static_cast<CPciBus*>(static_cast<CDevice*>(context)); }

}  // namespace

CPciBus::CPciBus() { SetName("PCBS"); }

CPciBus::~CPciBus() = default;

// The old window is removed before a new one is added, so a failed removal ends the call with
// nothing added. With a negative base the result is that of the removal alone.
bool CPciBus::RegisterConfigPorts(i32 base) {
    if (!resources) return false;
    const bool removed = resources->Remove(kPortsName);
    if (!removed || base < 0) return removed;
    return resources->AddIoWindow(kPortsName, true, true, static_cast<u64>(base), kPortCount, OnConfigPortRead,
                                  OnConfigPortWrite);
}

bool CPciBus::AttachFunction(CDevice* device, u8 collect) {
    if (!device) return false;
    if (CPciFunction* function = dynamic_cast<CPciFunction*>(device)) {
        if (GetFunctionCount() >= kMaxFunctions) return false;
        function->multiFunction = collect;
        functions_.push_back(function);
        return true;
    }
    for (int i = 0; i < device->GetChildCount(); ++i) {
        CPciFunction* function = dynamic_cast<CPciFunction*>(device->GetChild(i));
        if (!function) continue;
        // Children appended before the limit is reached stay in the list even though the call
        // returns false.
        if (GetFunctionCount() >= kMaxFunctions) return false;
        function->multiFunction = collect;
        functions_.push_back(function);
    }
    return true;
}

bool CPciBus::RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) {
    if (!onlyEnabled) {
        for (int i = 0; i < GetFunctionCount(); ++i) {
            if (!functions_[i]) continue;
            common::CNarrowString section;
            section.Format("_PCI_DEV%d", i);
            if (!functions_[i]->RegisterFunctionSettings(registry, section.c_str())) return false;
        }
    }
    return CDevice::RegisterSettings(registry, onlyEnabled);
}

// The registers and the map are reset before numbering, so no entry from an earlier run survives.
// Disabled functions keep their list position but get no map entry.
bool CPciBus::Start(int* value) {
    if (!CDevice::Start(value)) return false;
    fields::Reset(kHeadFields, static_cast<PciBusState*>(this));
    fields::Reset(kTailFields, static_cast<PciBusState*>(this));
    // The cursor only moves forward and is shared by the functions numbered automatically. With
    // fixed numbers 0 and 1 listed first, the next function asking for -1 gets 2. List order
    // decides conflicts, since an automatic number taken earlier also blocks a later fixed one.
    int cursor = 0;
    for (int i = 0; i < GetFunctionCount(); ++i) {
        CPciFunction* function = functions_[i];
        CDevice* device = dynamic_cast<CDevice*>(function);
        if (!device || !device->IsEnabled(true)) continue;
        if (!function->BuildFunctionTable()) return false;
        const i32 number = function->deviceNumber;
        // Storing the index plus one leaves 0 free to mean an empty slot.
        const u8 entry = static_cast<u8>(i + 1);
        if (number >= 0) {
            // A number another function holds already leaves this one
            // unreachable.
            if (number < kDeviceTableSize && deviceMap[number] == 0) deviceMap[number] = entry;
        } else if (number == -1) {
            while (cursor < kDeviceTableSize && deviceMap[cursor] != 0) ++cursor;
            if (cursor < kDeviceTableSize) deviceMap[cursor++] = entry;
        }
    }
    return true;
}

// ---- configuration cycles ------------------------------------------------------

CPciFunction* CPciBus::FindFunction(int device, int function) const {
    // The map has 256 slots, but the address register carries five device bits and three function
    // bits, so only devices 0-31 can be reached.
    if (device < 0 || device >= 32 || function < 0 || function >= 8) return nullptr;
    const int entry = deviceMap[device];
    if (entry == 0 || entry > GetFunctionCount()) return nullptr;
    CPciFunction* listed = functions_[entry - 1];
    if (!listed) return nullptr;
    CPciFunction* target = function == 0 ? listed : listed->GetSubFunction(function);
    return target && target->IsPrepared() ? target : nullptr;
}

CPciFunction* CPciBus::SelectedFunction() const {
    if (!(configAddress & kEnable) || ((configAddress >> 16) & 0xFF) != 0) return nullptr;
    // For address 80001904h this gives device 3, function 1, and the data window then starts at
    // register 04h.
    return FindFunction(static_cast<int>((configAddress >> 11) & 0x1F), static_cast<int>((configAddress >> 8) & 7));
}

// An access that is not aligned to its size within the data window would
// fold onto bytes it did not address: it is split by the port space
// instead, byte by byte where it must.
bool CPciBus::IsDataAccess(u32 portOffset, u32 size) {
    // The size is a power of two, so size - 1 masks the misaligned bits: a word at offset 6 passes
    // (2 & 1 = 0), while one at offset 5 is refused (1 & 1 = 1).
    return (size == 1 || size == 2 || size == 4) && ((portOffset - 4) & (size - 1)) == 0;
}

// The low two address bits are replaced by the port's: with 04h latched, an access at offset 6
// reaches register 06h.
u32 CPciBus::DataOffset(u32 portOffset) const { return (configAddress & 0xFC) | (portOffset & 3); }

bool CPciBus::ConfigPortWrite(u32 offset, u32 size, const void* value) {
    if (!value || offset >= kPortCount) return false;
    if (offset < 4) {
        const u8* bytes = static_cast<const u8*>(value);
        if (size == 4) {
            if (offset != 0) return false;
            configAddress = static_cast<u32>(CPciFunction::GetLe(bytes, 4));
            return true;
        }
        if (size == 2) {
            if (offset & 1) return false;
            const u32 shift = 8 * offset;
            // Only the addressed half changes: a word at offset 2 shifts by 16 and keeps bits
            // 15-0. A word at offset 0 writes address bits 15-8, not the reset control.
            configAddress = (configAddress & ~(0xFFFFu << shift)) | static_cast<u32>(CPciFunction::GetLe(bytes, 2))
                                                                       << shift;
            return true;
        }
        if (size != 1) return false;
        if (offset == 1) {
            const u8 previous = resetControl;
            resetControl = bytes[0];
            // The new value is stored before the comparison, so writing 04h twice requests one
            // reset; the bit must be cleared before it can trigger again.
            if (!(previous & kResetRequest) && (resetControl & kResetRequest) && computer)
                computer->RequestReset(false);
            return true;
        }
        const u32 shift = 8 * offset;
        configAddress = (configAddress & ~(0xFFu << shift)) | static_cast<u32>(bytes[0]) << shift;
        return true;
    }
    if (!IsDataAccess(offset, size)) return false;
    CPciFunction* function = SelectedFunction();
    // A write that selects no function is accepted and dropped; false would ask for a split
    // instead.
    if (!function) return true;
    u8* header = function->GetConfigSpace();
    if (!function->WriteConfig(static_cast<i32>(DataOffset(offset)), static_cast<i8>(size), value, header,
                               reservedFlags[0], reservedFlags[1]))
        return false;
    function->InitHeader(nullptr, header);
    return true;
}

bool CPciBus::ConfigPortRead(u32 offset, u32 size, void* out, bool peek) {
    if (!out || offset >= kPortCount) return false;
    u8* bytes = static_cast<u8*>(out);
    if (offset < 4) {
        if (size == 4) {
            if (offset != 0) return false;
            CPciFunction::PutLe(bytes, configAddress, 4);
            return true;
        }
        if (size == 2) {
            if (offset & 1) return false;
            CPciFunction::PutLe(bytes, configAddress >> (8 * offset), 2);
            return true;
        }
        if (size != 1) return false;
        bytes[0] = offset == 1 ? resetControl : static_cast<u8>(configAddress >> (8 * offset));
        return true;
    }
    if (!IsDataAccess(offset, size)) return false;
    // All ones is what a guest reads when no function answers, the usual PCI sign of an empty
    // slot.
    std::memset(bytes, 0xFF, size);
    CPciFunction* function = SelectedFunction();
    if (!function) return true;
    // Four bytes hold the largest access allowed, and the caller's buffer receives them only if
    // the function accepts the read.
    u8 temporary[4] = {};
    if (!function->ReadConfig(static_cast<i32>(DataOffset(offset)), static_cast<i8>(size), temporary,
                              function->GetConfigSpace(), reservedFlags[2], reservedFlags[3], peek))
        return false;
    std::memcpy(bytes, temporary, size);
    return true;
}

bool CPciBus::OnConfigPortRead(void* context, u32 port, u32 size, void* buffer, bool peek) {
    // Masking with 7 gives the window offset only when the base is a multiple of 8: CF8h becomes 0
    // and CFCh becomes 4.
    return context && BusOf(context)->ConfigPortRead(port & 7, size, buffer, peek);
}

bool CPciBus::OnConfigPortWrite(void* context, u32 port, u32 size, const void* buffer) {
    return context && BusOf(context)->ConfigPortWrite(port & 7, size, buffer);
}

// ---- state ---------------------------------------------------------------------

bool CPciBus::SaveState(common::CStateArchive* archive) {
    if (!CDevice::SaveState(archive)) return false;
    savedFunctions = static_cast<u8>(GetFunctionCount());
    // Sections are counted as they are written, so the total can only be saved in the tail fields.
    savedSections = 0;
    if (!fields::Save(archive, kHeadFields, static_cast<PciBusState*>(this), nullptr)) return false;
    for (int i = 0; i < GetFunctionCount(); ++i) {
        if (!functions_[i]) continue;
        const common::CNarrowString section = FunctionSection(i);
        if (!archive->WriteMarker(section, common::kMarkerBegin) || !functions_[i]->SaveFunctionState(archive) ||
            !archive->WriteMarker(section, common::kMarkerEnd))
            return false;
        ++savedSections;
    }
    return fields::Save(archive, kTailFields, static_cast<PciBusState*>(this), nullptr);
}

bool CPciBus::LoadState(common::CStateArchive* archive, void* context) {
    if (!CDevice::LoadState(archive, context)) return false;
    // Values are read into a copy, so a mismatch found before the assignment below leaves the bus
    // registers and map as they were.
    PciBusState loaded = *this;
    // Map entries are list positions, so a record is accepted only by a bus with the same number
    // of functions.
    if (fields::LoadValues(archive, kHeadFields, &loaded) != nullptr || loaded.savedFunctions != GetFunctionCount())
        return false;
    std::vector<std::unique_ptr<CPciFunction::LoadedRecord>> records(functions_.size());
    u8 sections = 0;
    for (int i = 0; i < GetFunctionCount(); ++i) {
        if (!functions_[i]) continue;
        const common::CNarrowString section = FunctionSection(i);
        records[i] = std::make_unique<CPciFunction::LoadedRecord>();
        if (!archive->ReadMarker(section, common::kMarkerBegin) ||
            !functions_[i]->ReadFunctionRecord(archive, records[i].get()) ||
            !archive->ReadMarker(section, common::kMarkerEnd))
            return false;
        ++sections;
    }
    if (fields::LoadValues(archive, kTailFields, &loaded) != nullptr || loaded.savedSections != sections) return false;
    // Every entry names a list position or none.
    for (u8 entry : loaded.deviceMap) {
        // FindFunction uses these entries to index the list, so one beyond the function count is
        // refused here.
        if (entry > loaded.savedFunctions) return false;
    }
    static_cast<PciBusState&>(*this) = loaded;
    for (int i = 0; i < GetFunctionCount(); ++i) {
        if (records[i] && !functions_[i]->ApplyFunctionRecord(*records[i])) return false;
    }
    return true;
}

}  // namespace emu
