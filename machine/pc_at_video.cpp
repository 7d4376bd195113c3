// Video adapter of the PC/AT machine: its PCI attach and Start settings.
#include "machine/pc_at_computer.h"

#include "machine/boards.h"
#include "machine/chipset.h"
#include "machine/host_bridge.h"
#include "machine/pci_bus.h"
#include "video/video_adapter.h"

namespace emu {

// The adapter and "SUBVGA" join the bus; the host bridges read the video
// BIOS of the adapter's current card. Without an adapter they get no image,
// so a board start fails.
bool CPcAtComputer::AttachVideoToBus() {
    common::CStream* rom = videoAdapter_ ? videoAdapter_->GetRomStream() : nullptr;
    for (CChipset* board : boards_)
        if (auto* piix = dynamic_cast<CPiixBoard*>(board))
            if (auto* bridge = dynamic_cast<CNorthBridge430Fx*>(piix->hostBridge)) bridge->SetVideoRom(rom);
    if (!videoAdapter_) return true;
    if (!pciBus_ || !pciBus_->AttachFunction(videoAdapter_, 0)) return false;
    return !videoAdapter_->SubFunction() || pciBus_->AttachFunction(videoAdapter_->SubFunction(), 0);
}

// The firmware flag is cleared and set again for the SeaBIOS selectors;
// the default card is the current board's.
bool CPcAtComputer::PrepareVideo() {
    if (!videoAdapter_) return true;
    videoAdapter_->firmwareFlag = (biosSelector == 0 || biosSelector == 1) ? 1 : 0;
    videoAdapter_->chipsetDefaultKind = currentBoard_ ? currentBoard_->GetDefaultVideoModel() : 2;
    return true;
}

}  // namespace emu
