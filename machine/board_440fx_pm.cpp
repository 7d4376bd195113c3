// The 440FX board with power management: the 440FX functions (always with
// variant number 0), the PIIX4 power-management function as function 3 of
// the ISA bridge (7.3, or 1.3 with the function on) and its SMBus segment. The board has no SPD EEPROMs.
#include <cstdio>

#include "devices/field_table.h"
#include "foundation/state_archive.h"
#include "framework/computer_interface.h"
#include "framework/pci_function.h"
#include "framework/resources.h"
#include "machine/boards.h"
#include "machine/piix4_pm.h"
#include "machine/smbus.h"

namespace emu {

CChipset440FxPm::CChipset440FxPm(i32 variant) : CChipset440Fx(ChipsetModel::k440FxPm, variant, "I964C40NS") {
    if (auto* isa = dynamic_cast<CPciFunction*>(isaBridge)) isa->SetDeviceNumber(7);
    static constexpr Row kRows[] = {
        {"ACSB71I4FX%d", Role::kPowerManagement, []() -> CDevice* { return new CPiix4PowerManagement; },
         Parent::kIsaBridge, 3, 0},
    };
    BuildRows(kRows, 1, variant);
    auto* pm = static_cast<CPiix4PowerManagement*>(powerManagement_);
    // The segment hangs below the power-management function.
    char name[64];
    std::snprintf(name, sizeof(name), "SMSB71I4FX%d", static_cast<int>(variant));
    auto* segment = new CSmbus;
    if (!pm || !pm->AddChild(segment, name)) {
        delete segment;
        segment = nullptr;
    }
    smbus_ = segment;
    if (pm) pm->SetSegment(segment);
}

void CChipset440FxPm::SetBoardOption3(u8 value) {
    if (powerManagement_) powerManagement_->SetEnabled(value != 0);
    // With the power-management function on (the firmware with ACPI
    // tables) the PIIX functions sit at 1.x, where that firmware's DSDT
    // reads the PIRQ routing and its PCI IRQ routing table names the
    // router; at 7.x otherwise.
    if (auto* isa = dynamic_cast<CPciFunction*>(isaBridge)) isa->SetDeviceNumber(value != 0 ? 1 : 7);
}

namespace {

struct AcpiBlock {
    const char* name;
    u32 base;
    u32 ports;
};

constexpr AcpiBlock kAcpiBlocks[] = {
    {"PCIHP", CChipset440FxPm::kPciHotplugBase, CChipset440FxPm::kPciHotplugPorts},
    {"CPUHP", CChipset440FxPm::kCpuPresentBase, CChipset440FxPm::kCpuPresentPorts},
    {"GPE0", CChipset440FxPm::kGpeBase, CChipset440FxPm::kGpePorts},
};

// Saved after the 440FX board's fields in version 1.
using Gpe = GpeBlockState;
const fields::Field kGpeFields[] = {
    ZAN_FIELD(Gpe, "GPEE", U16, gpeEnable, 0),
};

}  // namespace

void CChipset440FxPm::WithdrawAcpiBlocks() {
    if (!resources) return;
    for (const AcpiBlock& block : kAcpiBlocks) resources->Withdraw(block.name);
}

bool CChipset440FxPm::Start(int* value) {
    WithdrawAcpiBlocks();
    if (!CChipset440Fx::Start(value)) return false;
    fields::Reset(kGpeFields, static_cast<Gpe*>(this));
    if (!powerManagement_ || !powerManagement_->IsEnabled() || !resources) return true;
    for (const AcpiBlock& block : kAcpiBlocks)
        if (!resources->AddIoWindow(block.name, false, true, block.base, block.ports, OnAcpiRead, OnAcpiWrite))
            return false;
    return true;
}

void CChipset440FxPm::Stop() {
    WithdrawAcpiBlocks();
    CChipset440Fx::Stop();
}

// Byte by byte: a wider access the port space splits.
bool CChipset440FxPm::OnAcpiRead(void* context, u32 port, u32 size, void* buffer, bool) {
    auto* board = static_cast<CChipset440FxPm*>(static_cast<CDevice*>(context));
    if (size != 1 || !buffer) return false;
    port &= 0xFFFF;
    u8 value = 0;
    if (port >= kCpuPresentBase && port < kCpuPresentBase + kCpuPresentPorts) {
        // Bit n of byte n / 8: processor n is present.
        const int count = board->computer ? board->computer->GetCpuCount() : 1;
        const int first = static_cast<int>(port - kCpuPresentBase) * 8;
        for (int bit = 0; bit < 8; ++bit)
            if (first + bit < count) value |= static_cast<u8>(1u << bit);
    } else if (port >= kGpeBase + 2 && port < kGpeBase + kGpePorts) {
        value = static_cast<u8>(board->gpeEnable >> (8 * (port - kGpeBase - 2)));
    }
    // The hotplug bitmaps and the GPE status read 0.
    *static_cast<u8*>(buffer) = value;
    return true;
}

bool CChipset440FxPm::OnAcpiWrite(void* context, u32 port, u32 size, const void* buffer) {
    auto* board = static_cast<CChipset440FxPm*>(static_cast<CDevice*>(context));
    if (size != 1 || !buffer) return false;
    port &= 0xFFFF;
    // Only the GPE enable bits keep what is written; an eject request or a
    // status bit written to clear finds nothing to do.
    if (port >= kGpeBase + 2 && port < kGpeBase + kGpePorts) {
        const int shift = 8 * static_cast<int>(port - kGpeBase - 2);
        const u8 byte = *static_cast<const u8*>(buffer);
        board->gpeEnable = static_cast<u16>((board->gpeEnable & ~(0xFF << shift)) | (byte << shift));
    }
    return true;
}

bool CChipset440FxPm::SaveState(common::CStateArchive* archive) {
    return SaveApmState(archive, 1) && fields::Save(archive, kGpeFields, static_cast<Gpe*>(this), nullptr);
}

bool CChipset440FxPm::LoadState(common::CStateArchive* archive, void* context) {
    u8 version = 0xFF;
    Gpe loaded{};
    if (!LoadApmState(archive, context, 1, &version)) return false;
    if (version == 1 && fields::LoadValues(archive, kGpeFields, &loaded) != nullptr) return false;
    static_cast<Gpe&>(*this) = loaded;
    return true;
}

}  // namespace emu
