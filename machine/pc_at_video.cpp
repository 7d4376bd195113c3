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
    for (CChipset* board : boards_) board->SetVideoRom(rom);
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

// The CPU clock, the selected card's name and, while both run, its mode and
// the RAM size.
void CPcAtComputer::FormatStatus(common::CStringBase& out, int speed) {
    CComputer::FormatStatus(out, speed);
    CVgaVideoAdapter* card = nullptr;
    if (videoSelector_)
        card = dynamic_cast<CVgaVideoAdapter*>(videoSelector_->GetChild(videoSelector_->selectedIndex));
    const char* name = card && card->GetDisplayName() ? card->GetDisplayName() : "Unknown Video";
    if (!card || !started || !card->started) {
        out.AppendFormat(", %s", name);
        return;
    }
    i32 reserved = 0, width = 0, height = 0, columns = 0, rows = 0, bits = 0, rate = 0, interlaced = -1;
    const char* modeName = nullptr;
    if (!card->GetDisplayGeometry(&reserved, &width, &height, &columns, &rows, &bits, &rate, &interlaced,
                                  &modeName)) {
        out.AppendFormat(", %s", name);
        return;
    }
    if (modeName) name = modeName;
    if (card->IsTextMode()) {
        out.AppendFormat(", %s, Text=%dx%d", name, columns, rows);
    } else {
        const char* lace = interlaced < 0 ? "" : interlaced == 0 ? " NI" : " I";
        if (bits > 0 && rate >= 0)
            out.AppendFormat(", %s, Graph=%dx%dx%db %dHz%s", name, width, height, bits, rate, lace);
        else if (rate >= 0)
            out.AppendFormat(", %s, Graph=%dx%d %dHz%s", name, width, height, rate, lace);
        else if (bits > 0)
            out.AppendFormat(", %s, Graph=%dx%dx%db%s", name, width, height, bits, lace);
        else
            out.AppendFormat(", %s, Graph=%dx%d%s", name, width, height, lace);
    }
    out.AppendFormat(", RAM=%d Mb", static_cast<int>(GetRamMb()));
}

}  // namespace emu
