// Built-in BIOS of the PC/AT machine: its place in the tree and its part
// of the firmware steps, which ends both the prepare and the load step for
// every "BIOS" value. The prepare step attaches the BIOS with the board it
// chose and sets the hooks: all on when the BIOS is the whole firmware
// ("BIOS" 3), else all off but EMS in DOS mode. The load step attaches it
// again, gives it the floppy redirection, the POST code tap and the image
// count, and for "BIOS" 3 loads the start-up image into the flash ROM.
#include "machine/pc_at_bios.h"

#include "cpu/core/state.h"
#include "machine/chipset.h"
#include "machine/pc_at_computer.h"
#include "storage/ata_controller.h"
#include "storage/builtin_bios.h"
#include "storage/fdc765.h"
#include "storage/flash_rom.h"
#include "video/video_adapter.h"

namespace emu {

namespace {

CBuiltinBios* FindBios(CEmuObjectGroup* machine) {
    auto* group = dynamic_cast<CEmuObjectGroup*>(machine->FindChild("SWCORE"));
    return group ? dynamic_cast<CBuiltinBios*>(group->FindChild("BIOS")) : nullptr;
}

}  // namespace

bool CPcAtComputer::AddBuiltinBios() {
    auto* group = new CCompositeDevice("SWCORE");
    if (!AddChild(group)) {
        delete group;
        return false;
    }
    auto* bios = new CBuiltinBios;
    if (!group->AddChild(bios)) {
        delete bios;
        return false;
    }
    if (!bios->AttachMachine(currentBoard_, this, videoAdapterDevice_, 2, rtc_)) return false;
    bios->SetKeyboardController(keyboardController_);
    bios->SetVideoService(&CBiosVideo::ServiceEntry, bios->GetVideo());
    bios->SetVideoAdapter(videoAdapter_);
    for (int i = 0; i < 2; ++i) {
        CDiskDrive* floppy = floppyController_ ? floppyController_->GetDrive(i) : nullptr;
        CDiskDrive* disk = hardDiskControllers_[0] ? hardDiskControllers_[0]->GetDrive(i) : nullptr;
        if (!bios->AddFloppyDrive(floppy) || !bios->AddHardDisk(disk)) return false;
        // The ATA and ATAPI drives tell the BIOS when the guest reads itself.
        if (hardDiskControllers_[i]) hardDiskControllers_[i]->SetBiosReference(bios->GetLink());
    }
    return bios->InstallVectors();
}

bool CPcAtComputer::SetupBuiltinBios(bool prepare) {
    CBuiltinBios* bios = FindBios(this);
    if (!bios) return true;
    if (!bios->AttachMachine(currentBoard_, this, videoAdapterDevice_, 2, rtc_)) return false;
    bios->SetKeyboardController(keyboardController_);
    bios->SetVideoAdapter(videoAdapter_ && videoAdapter_->IsEnabled() ? videoAdapter_ : nullptr);
    // Some boards' POST codes switch the CPU: the chipset's code says which.
    bios->SetBoardCode(currentBoard_ ? GetChipsetAnswers(currentBoard_->GetModel()).chipsetCode : 0);

    const bool whole = biosSelector == kBuiltinBiosSelector;
    if (prepare) {
        // Installed again now that the board and the CPU model are known:
        // INT 15h and INT 70h need both. Installing turns the hooks on.
        if (!bios->InstallVectors()) return false;
        if (whole) {
            bios->SetAllHooks(true);
            bios->SetInterruptHook(0x67, dosMode);
            return true;
        }
        bios->SetAllHooks(false);
        for (u32 v : {0x19u, 0x40u, 0x13u}) bios->SetInterruptHook(v, false);
        bios->SetInterruptHook(0x67, dosMode && biosSelector <= 99);
        return true;
    }

    if (whole) {
        if (!flashRom_ || !flashRom_->LoadImageBytes(kPostImage.data(), kPostImageSize, kPostImageSize)) {
            ReportError("[ERROR] The built-in BIOS's start-up image could not be loaded");
            return false;
        }
        // The BIOS serves INT 13h itself.
        X86DisketteRedirect = 0;
        bios->floppyRedirect = false;
    }
    // Both copies of the floppy redirection agree at all times.
    bios->floppyRedirect = X86DisketteRedirect != 0;
    if (!bios->RegisterPostPort()) return false;
    bios->SetFirmwareLayout(static_cast<u32>(whole ? 0 : firmwareFileCount_));
    return true;
}

}  // namespace emu
