// The 440FX board with power management: its power-management function and
// SMBus segment.
#include "machine/boards.h"

namespace emu {

CChipset440FxPm::CChipset440FxPm(i32 variant) : CChipset440Fx(ChipsetModel::k440FxPm, variant, "I964C40NS") {
    // The power-management function (7.3, "ACSB71I4FX%d") and its SMBus
    // segment ("SMSB71I4FX%d") come with their classes.
}

void CChipset440FxPm::SetBoardOption3(u8 value) {
    if (powerManagement_) powerManagement_->SetEnabled(value != 0);
}

}  // namespace emu
