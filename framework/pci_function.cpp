#include "framework/pci_function.h"

#include <cstring>

#include "foundation/state_archive.h"
#include "foundation/strings.h"

namespace emu {

namespace {

const common::CNarrowString kVersionName("VER");
const common::CNarrowString kMultiFunctionName("PCIFN");
const common::CNarrowString kConfigSpaceName("PCICF");

bool IsAccessSize(i8 size) { return size == 1 || size == 2 || size == 4; }

common::CNarrowString SubFunctionSection(int index) {
    common::CNarrowString name;
    name.Format("SDV%.2X", static_cast<unsigned>(index));
    return name;
}

}  // namespace

// Offsets 00h-0Fh, served by the interface itself.
constexpr CPciFunction::HeaderRegister kBaseHeader[] = {
    {0x00, 2, CPciFunction::Access::kVeto},     // vendor id
    {0x02, 2, CPciFunction::Access::kReadOnly}, // device id
    {0x04, 2, CPciFunction::Access::kNotify},   // command
    {0x06, 2, CPciFunction::Access::kNotify},   // status
    {0x08, 1, CPciFunction::Access::kVeto},     // revision id
    {0x09, 1, CPciFunction::Access::kVeto},     // programming interface
    {0x0A, 1, CPciFunction::Access::kVeto},     // sub-class
    {0x0B, 1, CPciFunction::Access::kVeto},     // base class
    {0x0C, 1, CPciFunction::Access::kNotify},   // cache line size
    {0x0D, 1, CPciFunction::Access::kNotify},   // latency timer
    {0x0E, 1, CPciFunction::Access::kVeto},     // header type
    {0x0F, 1, CPciFunction::Access::kNotify},   // built-in self test
};

// Offsets 10h-3Fh of a type-0 header.
constexpr CPciFunction::HeaderRegister kType0Header[] = {
    {0x10, 4, CPciFunction::Access::kNotify},    // base address registers 0-5
    {0x14, 4, CPciFunction::Access::kNotify},
    {0x18, 4, CPciFunction::Access::kNotify},
    {0x1C, 4, CPciFunction::Access::kNotify},
    {0x20, 4, CPciFunction::Access::kNotify},
    {0x24, 4, CPciFunction::Access::kNotify},
    {0x28, 4, CPciFunction::Access::kNotify},    // CardBus CIS pointer
    {0x2C, 2, CPciFunction::Access::kWriteOnce}, // subsystem vendor id
    {0x2E, 2, CPciFunction::Access::kWriteOnce}, // subsystem id
    {0x30, 4, CPciFunction::Access::kNotify},    // expansion ROM base
    {0x34, 1, CPciFunction::Access::kVeto},      // capabilities pointer
    {0x35, 7, CPciFunction::Access::kDiscarded}, // reserved
    {0x3C, 1, CPciFunction::Access::kNotify},    // interrupt line
    {0x3D, 1, CPciFunction::Access::kVeto},      // interrupt pin
    {0x3E, 1, CPciFunction::Access::kVeto},      // minimum grant
    {0x3F, 1, CPciFunction::Access::kVeto},      // maximum latency
};

// Offsets 10h-3Fh of a type-1 header.
constexpr CPciFunction::HeaderRegister kType1Header[] = {
    {0x10, 4, CPciFunction::Access::kNotify},          // base address register 0
    {0x14, 4, CPciFunction::Access::kNotify},          // base address register 1
    {0x18, 1, CPciFunction::Access::kVeto},            // primary bus number
    {0x19, 1, CPciFunction::Access::kNotify},          // secondary bus number
    {0x1A, 1, CPciFunction::Access::kNotify},          // subordinate bus number
    {0x1B, 1, CPciFunction::Access::kNotify},          // secondary latency timer
    {0x1C, 1, CPciFunction::Access::kNotify},          // I/O base
    {0x1D, 1, CPciFunction::Access::kNotify},          // I/O limit
    {0x1E, 2, CPciFunction::Access::kSecondaryStatus}, // secondary status
    {0x20, 2, CPciFunction::Access::kNotify},          // memory base
    {0x22, 2, CPciFunction::Access::kNotify},          // memory limit
    {0x24, 2, CPciFunction::Access::kNotify},          // prefetchable base
    {0x26, 2, CPciFunction::Access::kNotify},          // prefetchable limit
    {0x28, 4, CPciFunction::Access::kNotify},          // prefetchable base, upper 32 bits
    {0x2C, 4, CPciFunction::Access::kNotify},          // prefetchable limit, upper 32 bits
    {0x30, 2, CPciFunction::Access::kNotify},          // I/O base, upper 16 bits
    {0x32, 2, CPciFunction::Access::kNotify},          // I/O limit, upper 16 bits
    {0x34, 1, CPciFunction::Access::kVeto},            // capabilities pointer
    {0x35, 3, CPciFunction::Access::kDiscarded},       // reserved
    {0x38, 4, CPciFunction::Access::kNotify},          // expansion ROM base
    {0x3C, 1, CPciFunction::Access::kNotify},          // interrupt line
    {0x3D, 1, CPciFunction::Access::kNotify},          // interrupt pin
    {0x3E, 2, CPciFunction::Access::kNotify},          // bridge control
};

template <size_t N>
constexpr int CountOf(const CPciFunction::HeaderRegister (&)[N]) {
    return static_cast<int>(N);
}

// ---- CPciFunction ------------------------------------------------------------

CPciFunction::CPciFunction() = default;
CPciFunction::~CPciFunction() = default;

bool CPciFunction::RegisterFunctionSettings(common::CSettingsRegistry*, const char*) { return true; }
void CPciFunction::OnResourceChange(u32, u32, u32, u8, u32) {}
void CPciFunction::OnCommandChange(u32, u32) {}

void CPciFunction::SetPciInterruptLine(bool asserted) {
    const u8 pin = configSpace[0x3D];
    if (!interruptRouter || pin < 1 || pin > 4) return;
    interruptRouter->SetPciInterrupt(this, deviceNumber, pin, asserted);
}
void CPciFunction::BuildFunctionMenu(common::CMenuItem*, bool) {}
bool CPciFunction::MaskHeaderWrite(u32, u32, u64*, u8*) { return false; }
bool CPciFunction::InitHeader(u8*, u8*) { return true; }

const CPciFunction::HeaderRegister* CPciFunction::FindHeaderRegister(const HeaderRegister* table, int count,
                                                                     i32 offset) {
    for (int i = 0; i < count; ++i) {
        if (offset >= table[i].offset && offset < table[i].offset + table[i].width) return &table[i];
    }
    return nullptr;
}

bool CPciFunction::ReadHeaderRegister(const HeaderRegister& reg, i32 offset, i8 size, void* out,
                                      const u8* header) {
    const i32 within = offset - reg.offset;
    if (within + size > reg.width) return false;
    CopyRegisterBytes(out, size, header + reg.offset, within);
    return true;
}

bool CPciFunction::WriteHeaderRegister(const HeaderRegister& reg, i32 offset, i8 size, const void* value,
                                       u8* header) {
    const i32 within = offset - reg.offset;
    if (within + size > reg.width) return false;
    u8* stored = header + reg.offset;
    const u64 previous = GetLe(stored, reg.width);
    switch (reg.access) {
    case Access::kReadOnly:
    case Access::kDiscarded:
        return true;
    case Access::kSecondaryStatus: {
        std::memcpy(stored + within, value, static_cast<size_t>(size));
        u64 supplied = 0;
        if (MaskHeaderWrite(reg.offset, reg.width, &supplied, header)) return true;
        // The bits the write carried, in register position.
        u64 written = 0;
        for (int i = 0; i < size; ++i) written |= static_cast<u64>(static_cast<const u8*>(value)[i]) << (8 * (within + i));
        // Bits 8 and 11-15 are write-one-to-clear; 5, 7, 9 and 10 come from
        // the hook; the rest read 0.
        const u64 kept = previous & 0xF900 & ~written;
        PutLe(stored, kept | (supplied & 0x06A0), reg.width);
        return true;
    }
    default:
        break;
    }
    std::memcpy(stored + within, value, static_cast<size_t>(size));
    u64 old = previous;
    const bool accepted = MaskHeaderWrite(reg.offset, reg.width, &old, header);
    if (reg.access == Access::kVeto && !accepted) PutLe(stored, old, reg.width);
    if (reg.access == Access::kWriteOnce && !accepted && previous != 0) PutLe(stored, old, reg.width);
    return true;
}

bool CPciFunction::ReadConfig(i32 offset, i8 size, void* out, u8* header, u8, u8, bool) {
    if (!header || !out || !IsAccessSize(size) || offset < 0 || offset + size > kConfigSize) return false;
    if (offset < 0x10) {
        const HeaderRegister* reg = FindHeaderRegister(kBaseHeader, CountOf(kBaseHeader), offset);
        return reg && ReadHeaderRegister(*reg, offset, size, out, header);
    }
    // Nobody serves the offset: a byte reads 0, wider reads are split.
    if (size != 1) return false;
    *static_cast<u8*>(out) = 0;
    return true;
}

bool CPciFunction::WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8, u8) {
    if (!header || !value || !IsAccessSize(size) || offset < 0 || offset + size > kConfigSize) return false;
    if (offset < 0x10) {
        const HeaderRegister* reg = FindHeaderRegister(kBaseHeader, CountOf(kBaseHeader), offset);
        return reg && WriteHeaderRegister(*reg, offset, size, value, header);
    }
    return size == 1;
}

bool CPciFunction::MergeRegisterBytes(u32* reg, i32 base, i32 offset, i8 size, const void* value) {
    const i32 shift = offset - base;
    if (size != 1 && size != 2 && size != 4) return false;
    if (shift < 0 || shift + size > 4) return false;
    u8 bytes[4];
    PutLe(bytes, *reg, 4);
    std::memcpy(bytes + shift, value, static_cast<size_t>(size));
    *reg = static_cast<u32>(GetLe(bytes, 4));
    return true;
}

void CPciFunction::CopyRegisterBytes(void* destination, i32 size, const void* source, i32 byteOffset) {
    if (!destination || !source || size <= 0 || byteOffset < 0) return;
    const u8* from = static_cast<const u8*>(source) + byteOffset;
    switch (size) {
    case 1:
    case 2:
    case 4:
    case 8:
        std::memcpy(destination, from, static_cast<size_t>(size));
        break;
    default:
        for (i32 i = 0; i < size; ++i) static_cast<u8*>(destination)[i] = from[i];
        break;
    }
}

bool CPciFunction::UpdateBarRegister(u32* reg, u32* decodedBase, i32 sizeKb, u32* oldBase, bool isRom,
                                     u32 keptLowBits) {
    if (!reg || !decodedBase || sizeKb < 1) return false;
    u64 size = static_cast<u64>(sizeKb) * 1024;
    if (isRom) {
        u64 rounded = 1;
        while (rounded < size) rounded <<= 1;
        size = rounded;
    }
    const u64 mask = size - 1;
    const u32 decoded = *decodedBase;
    const bool mappedBefore = (static_cast<u64>(decoded) & mask) == 0;
    const u32 raw = *reg;
    u32 dummy = 0;
    u32* old = oldBase ? oldBase : &dummy;
    if (raw == 0) {
        if (!mappedBefore) return false;
        *old = decoded;
        *decodedBase = 0xFFFFFFFFu;
        return true;
    }
    u32 value = static_cast<u32>((~mask | keptLowBits) & raw);
    if (!isRom) value &= ~0xFu;
    *reg = value;
    const bool sameAddress = (raw & ~0xFu) == (value & ~0xFu);
    const bool insideMask = (static_cast<u64>(raw & ~0xFu) & mask) != 0;
    const bool mappedNow = sameAddress && !insideMask && (!isRom || (value & 1) != 0);
    const u32 newBase = value & ~0xFu;
    if (mappedBefore == mappedNow && (!mappedNow || decoded == newBase)) return false;
    *old = mappedBefore ? decoded : 0xFFFFFFFFu;
    *decodedBase = mappedNow ? newBase : 0xFFFFFFFFu;
    return true;
}

bool CPciFunction::BuildFunctionTable() {
    for (int i = 0; i < kTableSize; ++i) {
        subFunctions[i] = nullptr;
        subDevices[i] = nullptr;
    }
    CDevice* device = dynamic_cast<CDevice*>(this);
    if (!device) return false;
    subFunctions[0] = this;
    subDevices[0] = device;
    std::memset(configSpace, 0, sizeof(configSpace));
    if (!InitHeader(configSpace, nullptr)) return false;
    if (!multiFunction) return true;
    int next = 1;
    for (int i = 0; i < device->GetChildCount(); ++i) {
        CEmuObject* object = device->GetChild(i);
        if (!object || !object->IsDevice() || !object->IsEnabled(true)) continue;
        CPciFunction* child = dynamic_cast<CPciFunction*>(object);
        if (!child) continue;
        const int number = child->functionNumber > next ? child->functionNumber : next;
        if (number >= kTableSize) return true;
        if (!child->BuildFunctionTable()) return true;
        subFunctions[number] = child;
        subDevices[number] = static_cast<CDevice*>(object);
        next = number + 1;
    }
    return true;
}

// ---- function state ------------------------------------------------------------

bool CPciFunction::SaveFunctionState(common::CStateArchive* archive) {
    if (!archive) return false;
    const u8 version = 0;
    const bool flag = multiFunction != 0;
    if (!archive->WriteU8(version, kVersionName) || !archive->WriteBool(flag, kMultiFunctionName) ||
        !archive->WriteBlock(configSpace, sizeof(configSpace), kConfigSpaceName))
        return false;
    for (int n = 1; n < kTableSize; ++n) {
        if (!subFunctions[n]) continue;
        const common::CNarrowString section = SubFunctionSection(n);
        if (!archive->WriteMarker(section, common::kMarkerBegin) || !subFunctions[n]->SaveFunctionState(archive) ||
            !archive->WriteMarker(section, common::kMarkerEnd))
            return false;
    }
    return true;
}

bool CPciFunction::ReadFunctionRecord(common::CStateArchive* archive, LoadedRecord* out) {
    return archive && out && ReadRecordInto(archive, out, 0);
}

bool CPciFunction::ReadRecordInto(common::CStateArchive* archive, LoadedRecord* out, int depth) {
    // Sub-function tables nest no deeper than the device tree; the bound
    // only keeps a table that points back at itself from recursing.
    if (depth > kTableSize) return false;
    u8 version = 0xFF;
    bool flag = false;
    if (!archive->ReadU8(version, kVersionName) || version != 0 || !archive->ReadBool(flag, kMultiFunctionName) ||
        !archive->ReadBlock(out->configSpace, sizeof(out->configSpace), kConfigSpaceName))
        return false;
    out->multiFunction = flag ? 1 : 0;
    for (int n = 1; n < kTableSize; ++n) {
        if (!subFunctions[n]) continue;
        const common::CNarrowString section = SubFunctionSection(n);
        out->sub[n] = std::make_unique<LoadedRecord>();
        if (!archive->ReadMarker(section, common::kMarkerBegin) ||
            !subFunctions[n]->ReadRecordInto(archive, out->sub[n].get(), depth + 1) ||
            !archive->ReadMarker(section, common::kMarkerEnd))
            return false;
    }
    return true;
}

bool CPciFunction::ApplyFunctionRecord(const LoadedRecord& record) {
    multiFunction = record.multiFunction;
    std::memcpy(configSpace, record.configSpace, sizeof(configSpace));
    if (GetLe(configSpace + kVendorId, 2) != 0 && !InitHeader(nullptr, configSpace)) return false;
    for (int n = 1; n < kTableSize; ++n) {
        if (subFunctions[n] && record.sub[n] && !subFunctions[n]->ApplyFunctionRecord(*record.sub[n])) return false;
    }
    return true;
}

bool CPciFunction::LoadFunctionState(common::CStateArchive* archive, void*) {
    auto record = std::make_unique<LoadedRecord>();
    return ReadFunctionRecord(archive, record.get()) && ApplyFunctionRecord(*record);
}

// ---- type-0 header -------------------------------------------------------------

bool CPciHeaderType0::RegisterFunctionSettings(common::CSettingsRegistry*, const char*) { return true; }
void CPciHeaderType0::OnResourceChange(u32, u32, u32, u8, u32) {}

bool CPciHeaderType0::ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2,
                                 bool peek) {
    if (offset >= 0x10 && offset < kHeaderEnd) {
        if (!header || !out || !IsAccessSize(size)) return false;
        const HeaderRegister* reg = FindHeaderRegister(kType0Header, CountOf(kType0Header), offset);
        return reg && ReadHeaderRegister(*reg, offset, size, out, header);
    }
    return CPciFunction::ReadConfig(offset, size, out, header, reserved1, reserved2, peek);
}

bool CPciHeaderType0::WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1,
                                  u8 reserved2) {
    if (offset >= 0x10 && offset < kHeaderEnd) {
        if (!header || !value || !IsAccessSize(size)) return false;
        const HeaderRegister* reg = FindHeaderRegister(kType0Header, CountOf(kType0Header), offset);
        return reg && WriteHeaderRegister(*reg, offset, size, value, header);
    }
    return CPciFunction::WriteConfig(offset, size, value, header, reserved1, reserved2);
}

// ---- type-1 header -------------------------------------------------------------

bool CPciHeaderType1::RegisterFunctionSettings(common::CSettingsRegistry*, const char*) { return true; }
void CPciHeaderType1::OnResourceChange(u32, u32, u32, u8, u32) {}

bool CPciHeaderType1::ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2,
                                 bool peek) {
    if (offset >= 0x10 && offset < kHeaderEnd) {
        if (!header || !out || !IsAccessSize(size)) return false;
        const HeaderRegister* reg = FindHeaderRegister(kType1Header, CountOf(kType1Header), offset);
        return reg && ReadHeaderRegister(*reg, offset, size, out, header);
    }
    return CPciFunction::ReadConfig(offset, size, out, header, reserved1, reserved2, peek);
}

bool CPciHeaderType1::WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1,
                                  u8 reserved2) {
    if (offset >= 0x10 && offset < kHeaderEnd) {
        if (!header || !value || !IsAccessSize(size)) return false;
        const HeaderRegister* reg = FindHeaderRegister(kType1Header, CountOf(kType1Header), offset);
        return reg && WriteHeaderRegister(*reg, offset, size, value, header);
    }
    return CPciFunction::WriteConfig(offset, size, value, header, reserved1, reserved2);
}

}  // namespace emu
