// The 440FX board with power management: the 440FX functions (always with
// variant number 0), the PIIX4 power-management function as 7.3 under the
// ISA bridge and its SMBus segment. The board has no SPD EEPROMs.
#include <cstdio>

#include "framework/pci_function.h"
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
}

}  // namespace emu
