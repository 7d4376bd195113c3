/*
 * Puts together a PC/AT machine from its boards, PCI bus, drives and BIOS, then starts, stops,
 * saves and restores it. BuildDevices creates the boards once, and the "BIOS" setting later picks
 * one by its place in the list. Start runs a fixed sequence that calls SetupFirmware twice: before
 * the devices start, to choose the board, and afterwards, to load the image. In between, the CMOS
 * file and the CPU model are taken from that board. While the guest runs, static port and memory
 * handlers receive the machine as their context and work on the PcAtPortState latches, the A20 bit
 * of the CPU's address mask and a scratch block that lives from Start to Stop.
 */
#include "machine/pc_at_computer.h"

#include <cstring>

#include "cpu/core/state.h"
#include "cpu/core/x86_cpu.h"
#include "devices/apic_local.h"
#include "devices/dma8237.h"
#include "devices/dma_channel.h"
#include "devices/field_table.h"
#include "devices/i8042.h"
#include "devices/ioapic.h"
#include "devices/pit8254.h"
#include "devices/rtc_cmos.h"
#include "devices/sound_blaster.h"
#include "foundation/host_services.h"
#include "foundation/settings.h"
#include "foundation/state_archive.h"
#include "framework/bus_clock.h"
#include "framework/console.h"
#include "framework/drive_manager.h"
#include "framework/memory_map.h"
#include "framework/port_space.h"
#include "machine/boards.h"
#include "machine/chipset.h"
#include "machine/host_bridge.h"
#include "machine/pci_bus.h"
#include "storage/ata_controller.h"
#include "storage/fdc765.h"
#include "storage/flash_rom.h"
#include "storage/folder_disk.h"
#include "video/video_adapter.h"

namespace emu {

namespace {

using common::CNarrowString;

// Address bit 20. With it cleared in the CPU's address mask, 100000h reaches the same byte as 0,
// the wrap at 1 MB that real-mode software may expect.
constexpr u32 kA20 = 0x100000;

// The latches, saved after "VER" and before the debug line.
const fields::Field kPortFields[] = {
    ZAN_FIELD(PcAtPortState, "P60", U8, p60_, 0),
    ZAN_FIELD(PcAtPortState, "P61", U8, portB_, 0),
    ZAN_FIELD(PcAtPortState, "P62", U8, portC_, 0),
    ZAN_FIELD(PcAtPortState, "REFC", U8, refreshCount_, 0),
    ZAN_FIELD_KEPT(PcAtPortState, "BPAN", U16, panicLine_),
};

// Board texts of the board list, by board index (index 0 has none).
constexpr const char* kBoardTexts[CPcAtComputer::kBoardCount] = {
    nullptr,
    "1997 - TX97-E (430TX Triton IV, PIIX4)",
    "1996 - Generic (430VX Triton VX, PIIX3)",
    "1996 - Generic (430HX Triton II, PIIX3)",
    "1995 - Generic (430FX Triton I, PIIX)",
    "1999 - P3B-F (440BX Seattle, PIIX4E)",
    "1998 - P2B-F (440BX Seattle, PIIX4E)",
    "1997 - Generic (440LX Balboa, PIIX4)",
    "1996 - Generic (440FX Natoma, PIIX3)",
    "2003 - P4TSV (865G Springdale, ICH5)",
    "2007 - Generic (Q35 Bearlake, ICH9)",
};

// The two boot preferences of the board for the RTC.
bool BoardBootPreferences(CChipset* chipset, u8* ram, int* floppy, int* cd) {
    // Without a board the answer is false and the outputs stay as the caller set them.
    return chipset && chipset->GetRange(ram, floppy, cd);
}

// The index ties three things together: this switch, kBoardTexts and the "BIOS" value, which is
// the index plus 99. "BIOS" 100 is thus index 1, the 430TX board. Changing the order here without
// the texts would show one board and run another. Index 0 is the board used when the setting names
// none.
CChipset* CreateBoard(int index) {
    switch (index) {
    case 0: return new CChipset440FxPm(0);
    case 1: return new CChipset430Tx(1);
    case 2: return new CChipset430Vx(0);
    case 3: return new CChipset430Hx(0);
    case 4: return new CChipset430Fx(0);
    case 5: return new CChipset440Bx(2);
    case 6: return new CChipset440Bx(1);
    case 7: return new CChipset440Lx(0);
    case 8: return new CChipset440Fx(0);
    case 9: return new CChipsetI865(2);
    default: return new CChipsetQ35(0);
    }
}

}  // namespace

// The low four bits of the model code select the vendor's scale, the whole code the size in MB.
// For vendor 0, 6380h gives 384 and 7100h, being above 70FFh, gives 512. For vendor 1, 7101h gives
// 384 and 7221h gives 512. Other vendors get 256.
i32 CPcAtComputer::DefaultMemorySizeFor(u32 c) {
    switch (c & 0xF) {
    case 0: return c > 0x70FF ? 512 : c >= 0x6380 ? 384 : 256;
    case 1: return c > 0x7220 ? 512 : c >= 0x7101 ? 384 : 256;
    default: return 256;
    }
}

// The latches get their reset values here so that they are defined before the first Start, which
// resets them again.
CPcAtComputer::CPcAtComputer() {
    SetName("PC/AT");
    fields::Reset(kPortFields, static_cast<PcAtPortState*>(this));
}

CPcAtComputer::~CPcAtComputer() = default;

// Index 0 cannot be selected this way. With 11 boards the accepted values are 100 to 109, which
// are the children 1 to 10. Without a list the upper bound is 98, so the answer is false and
// callers may then index the list by value - 99.
bool CPcAtComputer::IsBoardSelector(i32 value) const {
    const int n = boardList_ ? boardList_->GetChildCount() : 0;
    return value >= 100 && value <= n + 98;
}

// ---- construction ----------------------------------------------------------

bool CPcAtComputer::BuildDevices() {
    // The base class goes first because the steps below use what it has made, such as the memory
    // map and the RTC.
    if (!CAtComputer::BuildDevices()) return false;
    // A state may hold at most the largest "MemorySize" of any host.
    GetMemoryMap()->stateRamLimit = static_cast<u64>(kMaxMemoryMb) << 20;
    // An object that AddChild refuses still belongs to this method, hence the delete on each
    // failure path.
    auto* list = new CDevice;
    if (!AddChild(list, "CHIPSET")) {
        delete list;
        return false;
    }
    boardList_ = list;
    for (int i = 0; i < kBoardCount; ++i) {
        CChipset* board = CreateBoard(i);
        // Boards are added in index order so that a child's place in boardList_ equals its index
        // in boards_. ApplyCpuModel and SetupFirmware find a board by child number and Start finds
        // board 0 through boards_, so the two must not drift apart.
        const bool added = i == 0 ? list->AddChild(board) : list->AddChild(board, kBoardTexts[i], "CHIPSET");
        if (!added) {
            delete board;
            return false;
        }
        boards_[i] = board;
    }
    if (!AddPciBus()) return false;
    // Drives come before the BIOS, since AddBuiltinBios asks the floppy and ATA controllers for
    // the drives it will serve.
    if (!AddDrives() || !AddBuiltinBios()) return false;
    for (CChipset* board : boards_) board->SetEnabled(false);
    if (!AttachBoardsToBus() || !AttachVideoToBus()) return false;
    // A placeholder choice until Start selects board 0. ApplyCpuModel may replace it at once if
    // the "BIOS" setting already names a board.
    SelectChipset(boards_[kBoardCount - 1]);
    return ApplyCpuModel();
}

bool CPcAtComputer::AddPciBus() {
    auto* bus = new CPciBus;
    if (!AddChild(bus)) {
        delete bus;
        return false;
    }
    pciBus_ = bus;
    // CF8h is the standard PCI configuration address port, with its data port at CFCh.
    return bus->RegisterConfigPorts(0xCF8);
}

namespace {

// A null slot counts as a failure, so a caller that gets true may use the slot without a test of
// its own.
bool AddImageTypes(CDriveSlot* slot, std::initializer_list<const char*> extensions, const char* name) {
    if (!slot) return false;
    for (const char* extension : extensions) slot->AddImageType(CNarrowString(name), CNarrowString(extension));
    return true;
}

}  // namespace

// Builds the controllers under one group and connects each to the drive manager's slots. The
// manager is told how many drives of a kind exist before slots of that kind are requested. Any
// failure ends the build with what was added so far left in the tree.
bool CPcAtComputer::AddDrives() {
    CDriveManager* manager = GetDriveManager();
    if (!manager) return false;
    auto* group = AddDevice(this, new CCompositeDevice, kDrivesGroup, nullptr);
    if (!group) return false;
    drivesGroup_ = group;

    // The floppy controller with its two drives, on DMA channel 2.
    auto* floppy = AddDevice(group, new CFloppyController765, nullptr, nullptr);
    if (!floppy) return false;
    floppyController_ = floppy;
    // A missing DMA controller is passed on as a null channel and does not fail the build.
    floppy->SetDmaChannel(GetDmaController(0) ? GetDmaController(0)->Channel(2) : nullptr);
    // IRQ 6 and ports 3F2h, 3F4h and 3F5h are the standard floppy resources: digital output, main
    // status and data.
    if (!floppy->SetIrqResource(6, true, true) || !floppy->RegisterPorts(0x3F2, 0x3F4, 0x3F5) ||
        !manager->SetFloppyCount(2))
        return false;
    for (int i = 0; i < 2; ++i)
        if (!floppy->AddDrive(manager->GetSlot(DriveKind::kFloppy, i), nullptr, nullptr)) return false;
    for (int i = 0; i < 2; ++i)
        if (!AddImageTypes(manager->GetSlot(DriveKind::kFloppy, i), {"img", "ima", "dsk", "fdd"}, "Raw Disk Images"))
            return false;

    // The primary channel with the first hard disk.
    auto* primary = AddDevice(group, new CAtaController, "HDC_0 (Hard Disks)", "HDC_0");
    if (!primary) return false;
    hardDiskControllers_[0] = primary;
    // IRQ 14 with 1F0h and 3F6h is the standard primary ATA channel; the secondary one below uses
    // IRQ 15 with 170h and 376h.
    if (!primary->SetIrqResource(14, true, true) || !primary->SetCommandPorts(0x1F0) ||
        !primary->SetControlPorts(0x3F6) || !manager->SetHardDiskCount(2) ||
        !primary->AddDrive(manager->GetSlot(DriveKind::kHardDisk, 0), "HDD0", nullptr))
        return false;

    // The secondary channel: the CD/DVD drive as master, the second disk.
    auto* secondary = AddDevice(group, new CAtaController, "HDC_1 (Hard Disks)", "HDC_1");
    if (!secondary) return false;
    hardDiskControllers_[1] = secondary;
    secondary->secondaryFlag = true;
    if (!secondary->SetIrqResource(15, true, true) || !secondary->SetCommandPorts(0x170) ||
        !secondary->SetControlPorts(0x376) || !manager->SetCdCount(1))
        return false;
    // The flag applies to the drives added while it is set. It is cleared before the result is
    // checked, so that neither a failure nor the hard disk added next sees it still on.
    secondary->nextDriveIsPacket = true;
    const bool cd = secondary->AddDrive(manager->GetSlot(DriveKind::kCd, 0), "CDD0", nullptr);
    secondary->nextDriveIsPacket = false;
    if (!cd || !secondary->AddDrive(manager->GetSlot(DriveKind::kHardDisk, 1), "HDD1", nullptr)) return false;
    for (int i = 0; i < 2; ++i) {
        CDriveSlot* slot = manager->GetSlot(DriveKind::kHardDisk, i);
        if (!AddImageTypes(slot, {"img", "hdd"}, "Raw Disk Images")) return false;
        // Host folders mount on a folder disk.
        if (!slot->IsInserted()) slot->AttachVirtualDisk(std::make_unique<CFolderDisk>());
    }
    if (!AddImageTypes(manager->GetSlot(DriveKind::kCd, 0), {"iso"}, "ISO CD/DVD Images")) return false;

    // The CMOS disk bytes come from the three controllers.
    if (!rtc_ || rtc_->started) return false;
    // The RTC has to get the controllers while it is stopped; the test above fails the build
    // otherwise.
    rtc_->SetControllers(floppy, primary, secondary);
    return true;
}

// All boards join the bus once, at build time. Later changes of board just select and enable
// another one, without attaching anything again. They are handed the address of one shared
// emptyVideoRom_ member.
bool CPcAtComputer::AttachBoardsToBus() {
    for (CChipset* board : boards_) {
        if (!pciBus_->AttachFunction(board, 1)) return false;
        board->SetVideoRom(&emptyVideoRom_);
    }
    return true;
}

bool CPcAtComputer::RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) {
    if (registry) {
        registry->BindInt32(CNarrowString("MemorySize"), &memorySize);
        // 0 stands for no model chosen, so the default is filled in before the field is bound to
        // the registry.
        if (cpuCore == 0) cpuCore = kDefaultCpuCore;
        registry->BindInt32(CNarrowString("CPUCore"), &cpuCore);
        registry->BindInt32(CNarrowString("BIOS"), &biosSelector);
        registry->BindBool(CNarrowString("DOSMode"), &dosMode);
    }
    return CAtComputer::RegisterSettings(registry, onlyEnabled);
}

// Limits guest RAM by the host's physical memory, both in MB. A host with 1024 MB falls below 1528
// and allows 384. The total starts at 0, so a query that leaves it unwritten gives the smallest
// limit, 128.
i32 CPcAtComputer::GetMaxMemorySize() {
    u32 total = 0;
    common::GetPhysicalMemoryMb(&total, nullptr);
    const i32 mb = static_cast<i32>(total);
    if (mb < 768) return 128;
    if (mb < 1016) return 256;
    if (mb < 1528) return 384;
    return 512;
}

// Corrects the settings in place and returns false if it had to change the memory size or the BIOS
// value, so false means "adjusted", not "unusable". Filling in the default CPU model is not
// reported.
bool CPcAtComputer::ValidateSettings(bool onlyEnabled) {
    bool ok = true;
    // 0 is a valid size: it leaves the choice to GetRamMb, which then uses the default for the CPU
    // model.
    if (memorySize < 0) {
        memorySize = 0;
        ok = false;
    }
    const i32 max = GetMaxMemorySize();
    if (max < memorySize) {
        memorySize = max;
        ok = false;
    }
    if (cpuCore == 0) cpuCore = kDefaultCpuCore;
    const int n = boardList_ ? boardList_->GetChildCount() : 0;
    // Refuses the gap from 10 to 99 and anything beyond the last board. Values below 10 pass;
    // whether they name a firmware is decided in SetupFirmware.
    if (biosSelector > n + 98 || (biosSelector >= 10 && biosSelector <= 99)) {
        biosSelector = 0;
        ok = false;
    }
    ApplyCpuModel();
    // The base check stands first in the expression so that it runs even when a value was already
    // corrected here.
    return CAtComputer::ValidateAtSettings(onlyEnabled) && ok;
}

// Changes the pointer under the lock that GetCurrentBoard and GetDisplayName take to read it. It
// does not enable or disable a board; Start and SetupFirmware do that around the call.
void CPcAtComputer::SelectChipset(CChipset* model) {
    if (model == currentBoard_) return;
    common::CScopedLock hold(lock_);
    currentBoard_ = model;
}

CChipset* CPcAtComputer::GetCurrentBoard() {
    common::CScopedLock hold(lock_);
    return currentBoard_;
}

// Fits model code c to what the board supports. The board may change the vendor passed to it. If
// it keeps it, c is clamped into the range, where a negative bound means no limit: with a range of
// 5200h to 6380h, 7220h becomes 6380h. If the vendor differs, c is of no use on this board and the
// lowest model replaces it, or else the highest. Without a board or a range c comes back
// unchanged.
u32 CPcAtComputer::ClampModel(CChipset* board, u32 c) {
    if (!board) return c;
    u8 vendor = static_cast<u8>(c & 0xF);
    i32 lowest = -1, highest = -1;
    if (!board->GetCpuModelRange(&vendor, &lowest, &highest)) return c;
    if (vendor == (c & 0xF)) {
        // Widened to 64 bits so that a code with the top bit set does not turn negative when
        // compared with the signed bounds.
        i64 m = c;
        if (lowest >= 0 && m < lowest) m = lowest;
        if (highest >= 0 && m > highest) m = highest;
        return static_cast<u32>(m);
    }
    if (lowest >= 0) return static_cast<u32>(lowest);
    if (highest >= 0) return static_cast<u32>(highest);
    return c;
}

// Brings the CPU and the selected board in line with the settings. The CPU gets the model code as
// set, unclamped; just clockModelCode is clamped, and it stays 0 when the setting names no board.
// Start puts the clamped model on top of this, and Stop calls this again to take it back.
bool CPcAtComputer::ApplyCpuModel() {
    if (cpu_) {
        if (cpuCore != 0) cpu_->SetModelCode(static_cast<u32>(cpuCore));
        cpu_->clockModelCode = 0;
    }
    if (!boardList_ || !IsBoardSelector(biosSelector)) return true;
    SelectChipset(static_cast<CChipset*>(boardList_->GetChild(biosSelector - 99)));
    if (cpu_ && cpuCore != 0 && currentBoard_) cpu_->clockModelCode = ClampModel(currentBoard_, static_cast<u32>(cpuCore));
    return true;
}

// ---- start and stop ----------------------------------------------------------

i32 CPcAtComputer::GetRamMb() const {
    // A size of 0 or less means the default, which Start derives from the CPU model before it
    // calls this. DOS mode caps either one, so a default of 384 becomes 64.
    i32 mb = memorySize > 0 ? memorySize : defaultMemorySize;
    if (dosMode && mb > 64) mb = 64;
    return mb;
}

void CPcAtComputer::SetApics(bool on) {
    // The APIC devices join the started set with the flag.
    if (cpu_) cpu_->SetLocalApicPresent(on);
    // Flag and devices must change together, or the CPU would announce an APIC that does not
    // answer. SetupFirmware calls this in its prepare step, ahead of the device start.
    if (ioApic_) ioApic_->SetEnabled(on);
    if (localApic_) localApic_->SetEnabled(on);
}

bool CPcAtComputer::Start(int* rate) {
    // The order of the steps below matters: the firmware's prepare step settles the board, on
    // which the CMOS file, the CPU model and the device start depend, and the load step needs the
    // started devices.
    if (!boardList_) return false;
    // 1. Board index 0 unless the firmware step picks a board.
    for (int i = 0; i < boardList_->GetChildCount(); ++i) boardList_->GetChild(i)->SetEnabled(false);
    SelectChipset(boards_[0]);
    boards_[0]->SetEnabled(true);

    // 2. The Sound Blaster's line: the one its menu set while stopped.
    if (soundBlaster_ && !soundBlaster_->SetIrqResource(soundBlaster_->defaultIrq, true, true)) return false;

    // 3-4. RAM.
    defaultMemorySize = DefaultMemorySizeFor(static_cast<u32>(cpuCore));
    // Widened before the shift, as 4096 MB or more would not fit in 32 bits. 64 MB gives 4000000h
    // bytes.
    const u64 ramBytes = static_cast<u64>(static_cast<u32>(GetRamMb())) << 20;
    if (!GetMemoryMap() || !GetMemoryMap()->SetRamSize(ramBytes, 0)) {
        ReportError("%s", kRamMessage);
        return false;
    }

    // The adapter's kind and firmware flag.
    if (!PrepareVideo()) return false;
    if (keyboardController_) keyboardController_->SetSlowRepeatDefault(dosMode);

    // 6-7. Firmware prepare step.
    firmwareA20_ = false;
    i32 count = 0;
    // From here on currentBoard_ is the board of this run, which the RTC and CPU steps below rely
    // on.
    if (!SetupFirmware(&count, true)) return false;

    // 8. The RTC keeps a CMOS file only for a board with a device text.
    if (rtc_) {
        // An empty file name stands for a board without a device text.
        const char* text = currentBoard_ ? currentBoard_->GetDeviceText() : nullptr;
        rtc_->SetFileName(text ? text : "");
        rtc_->SetChipset(currentBoard_, &BoardBootPreferences);
    }

    // 10-11. CPU model clamped into the board's range.
    ApplyCpuModel();
    // Has to follow ApplyCpuModel, which has just written the unclamped code to the CPU.
    if (cpu_ && cpuCore != 0 && currentBoard_)
        cpu_->SetModelCode(ClampModel(currentBoard_, static_cast<u32>(cpuCore)));

    // 13. The AT computer and every device.
    if (!CAtComputer::Start(rate)) return false;

    // 14. Wanted synchronisation rate.
    int wanted = 22050;
    if (cpu_ && cpu_->IsMaxSpeed()) {
        // At maximum speed a board BIOS asks for 12000 and the others for 8000, halved to 6000 and
        // 4000 in DOS mode.
        wanted = biosSelector > 99 ? 12000 : 8000;
        if (dosMode) wanted /= 2;
    }
    // The rate is only ever raised, so a higher value already in place is kept.
    if (rate && *rate < wanted) *rate = wanted;

    // 15. A CPU shutdown, and the keyboard controller's reset line, reset
    // the machine.
    X86ResetOnFailedDelivery = 1;
    if (keyboardController_) keyboardController_->SetHardReset(true);

    // 16. Firmware load step.
    count = 0;
    if (!SetupFirmware(&count, false)) return false;
    // 17. A changed image makes the firmware reset its CMOS settings.
    if (rtc_ && flashRom_) rtc_->CheckBiosFingerprint(flashRom_->GetChecksum());

    // 18. Page modes below 1 MB: RAM read-write, A0000h-BFFFFh readable
    // only without an enabled adapter; C0000h-CFFFFh and E0000h-FFFFFh
    // marked for the memory state.
    CMemoryMap* map = GetMemoryMap();
    // Pages are 1 KB here. 280h pages are 640 KB, so larger RAM is cut off at A0000h, and the
    // following 180h pages cover A0000h-FFFFFh. With 64 MB, ramPages is 10000h and the first call
    // covers 280h.
    const u32 ramPages = static_cast<u32>(ramBytes >> 10);
    if (!map->SetPageAccess(3, 0, ramPages < 0x280 ? ramPages : 0x280) || !map->SetPageAccess(1, 0x280, 0x180))
        return false;
    if (videoAdapterDevice_ && videoAdapterDevice_->IsEnabled() && !map->SetPageAccess(3, 0x280, 0x80)) return false;
    if (!map->SetPageAccess(3, 0x340, 0x40) || !map->MarkPagesForState(true, 0x300, 0x40) ||
        !map->MarkPagesForState(true, 0x380, 0x80))
        return false;
    // The four ranges together cover C0000h-FFFFFh and lift the read-only mode set above. What can
    // remain read-only is A0000h-BFFFFh, when no adapter is enabled.
    if (!map->SetPageAccess(3, 0x340, 0x40) || !map->SetPageAccess(3, 0x3C0, 0x40) ||
        !map->SetPageAccess(3, 0x380, 0x80) || !map->SetPageAccess(3, 0x300, 0x40))
        return false;

    // 19. Fallbacks for unclaimed memory.
    map->SetDefaultHandlers(this, ReadUnclaimed, this, WriteUnclaimed);

    // 20. System control ports and the port space defaults.
    if (!InstallPorts()) return false;

    // 22. With an adapter the equipment byte names EGA/VGA.
    if (rtc_) {
        // Bits 4 and 5 of CMOS byte 14h hold the display type, and 0 there means EGA/VGA: 2Dh
        // becomes 0Dh. The checksum is updated afterwards because the byte lies in the range it
        // covers.
        if (videoAdapterDevice_ && videoAdapterDevice_->IsEnabled())
            rtc_->WriteRegister(static_cast<u8>(rtc_->GetRegisters().ram[0x14] & ~0x30), 0x14);
        rtc_->UpdateChecksum(false);
    }

    // 23-24. Latches and the refresh toggle.
    fields::Reset(kPortFields, static_cast<PcAtPortState*>(this));
    // Not part of kPortFields, so the reset above does not reach it.
    port92A20_ = 0;
    // Armed now, timed once the run sets the bus clock's rate.
    if (!RegisterTimedEvent(OnRefreshEvent, "RefreshEvent")) return false;
    GetBusClock()->AddEvent(1000, OnRefreshEvent, this, "RefreshEvent", 0, false);

    // 25. The scratch page at FEF00000h, zero-filled. Above the memory
    // map's fine table unclaimed pages never reach the fallback, so the
    // block's pages get the handlers themselves.
    scratch_.reset(new u8[kScratchSize]());
    // Base and size describe scratch_ and are cleared with it in Stop; the unclaimed-memory
    // handlers test all three before they touch the block.
    scratchBase_ = kScratchBase;
    scratchSize_ = kScratchSize;
    if (!map->SetPageHandlers(kScratchBase >> 10, kScratchSize >> 10, this, ReadUnclaimed, WriteUnclaimed))
        return false;

    // 27. Firmware flags of the CPU.
    X86DosModeFlag = dosMode ? 1 : 0;
    X86MachineFlag2 = dosMode ? 1 : 0;
    X86MachineFlag3 = dosMode && biosSelector > 99 ? 1 : 0;
    X86OneElementMode = biosSelector > 99 ? 1 : 0;
    return true;
}

bool CPcAtComputer::InstallPorts() {
    CPortSpace* ports = GetPortSpace();
    if (!ports) return false;
    // Reads are claimed for 60h-63h but writes just for 60h and 61h, so writes to 62h and 63h go
    // to the fallback, which declines them.
    for (u32 p = 0x60; p <= 0x63; ++p)
        if (!ports->SetReadHandler(p, this, ReadSystemPort)) return false;
    if (!ports->SetWriteHandlers(0x60, 2, this, WriteSystemPort)) return false;
    ports->fallbackReadContext = this;
    ports->fallbackReadHandler = UnhandledPortRead;
    ports->fallbackReadStatusHandler = nullptr;
    ports->fallbackWriteContext = this;
    ports->fallbackWriteHandler = UnhandledPortWrite;
    ports->defaultReadValue = 0xFF;
    return ports->SetReadHandler(0x92, this, ReadSystemPort) && ports->SetWriteHandler(0x92, this, WriteSystemPort);
}

void CPcAtComputer::Stop() {
    // Puts the configured model code back in place of the one Start clamped to the board.
    ApplyCpuModel();
    scratch_.reset();
    scratchBase_ = scratchSize_ = 0;
    debugLine_.Clear();
    CAtComputer::Stop();
}

// ---- firmware ------------------------------------------------------------------

bool CPcAtComputer::LoadFirmwareImage(u32 maxSize, const char* const names[5]) {
    if (!flashRom_) return false;
    return flashRom_->LoadImage(0, maxSize, "Main BIOS", names[0], names[1], names[2], names[3], names[4]);
}

// Runs twice per start. With prepare set it chooses the board, its options, the APICs and the A20
// mode; without it, it loads the image and claims the firmware ports. The paths that succeed end
// in SetupBuiltinBios with the same flag, so that step sees the board already chosen.
bool CPcAtComputer::SetupFirmware(i32* count, bool prepare) {
    CChipset* board = currentBoard_;
    if (prepare) {
        if (board) {
            board->SetBoardOption1(0);
            board->SetBoardOption2(0);
            board->SetBoardOption3(0);
        }
        SetApics(false);
        switch (biosSelector) {
        // firmwareA20_ lets port 92h set the CPU's A20 mask directly, without regard to the
        // keyboard controller's gate. See WriteSystemPort.
        case 0: firmwareA20_ = true; return SetupBuiltinBios(true);
        case 1:
            firmwareA20_ = true;
            if (board) board->SetBoardOption3(1);
            SetApics(true);
            return SetupBuiltinBios(true);
        case 2:
            if (board) board->SetBoardOption3(1);
            SetApics(true);
            return SetupBuiltinBios(true);
        // The built-in BIOS as the whole firmware: board 0 as for SeaBIOS,
        // without its A20 shortcut.
        case kBuiltinBiosSelector: firmwareA20_ = false; return SetupBuiltinBios(true);
        default: break;
        }
        if (!IsBoardSelector(biosSelector)) {
            ReportError("[ERROR] No firmware for BIOS setting %d", static_cast<int>(biosSelector));
            return false;
        }
        // Start has enabled board 0, so it is switched off before the selected board takes over;
        // two enabled boards would both take part in the start. The options are then cleared again
        // because they belong to another board object.
        if (board) board->SetEnabled(false);
        board = static_cast<CChipset*>(boardList_->GetChild(biosSelector - 99));
        SelectChipset(board);
        board->SetEnabled(true);
        board->SetBoardOption1(0);
        board->SetBoardOption2(0);
        board->SetBoardOption3(0);
        SetApics(false);
        return SetupBuiltinBios(true);
    }

    bool loaded = false;
    switch (biosSelector) {
    case 0: {
        firmwareA20_ = true;
        // The image with the linear-framebuffer support goes with a card
        // that has one.
        CVgaCore* card = videoAdapter_ && videoAdapterDevice_ && videoAdapterDevice_->IsEnabled()
                             ? videoAdapter_->CurrentCard()
                             : nullptr;
        const char* names[5] = {card && card->HasLinearFramebuffer() ? "seabios-default.bin" : "seabios-isa.bin"};
        loaded = LoadFirmwareImage(0x20000, names);
        break;
    }
    case 1: {
        firmwareA20_ = true;
        const char* names[5] = {"seabios-latest.bin"};
        loaded = LoadFirmwareImage(0x20000, names);
        break;
    }
    case 2: {
        // Bit 29 of this CPUID word is long mode, which decides between the 64-bit and the 32-bit
        // image.
        const bool longMode = (X86FeatureWords.ext1Edx >> 29) & 1;
        const char* names[5] = {longMode ? "OVMF64.fd" : "OVMF32.fd"};
        LoadFirmwareImage(0x200000, names);
        ReportError("[ERROR] Firmware %d (UEFI) is not supported", static_cast<int>(biosSelector));
        return false;
    }
    // Its image comes with the built-in BIOS's own step below.
    case kBuiltinBiosSelector: loaded = true; break;
    default: {
        if (!IsBoardSelector(biosSelector)) {
            ReportError("[ERROR] No firmware for BIOS setting %d", static_cast<int>(biosSelector));
            return false;
        }
        if (board) board->SetEnabled(false);
        board = static_cast<CChipset*>(boardList_->GetChild(biosSelector - 99));
        SelectChipset(board);
        board->SetEnabled(true);
        const char* names[5] = {};
        // The board may have up to five alternative names. A null one becomes an empty string, so
        // LoadImage receives five valid pointers. The board is handed count along with each
        // request.
        for (int i = 4; i >= 0; --i) {
            const char* name = board->GetBiosFileName(static_cast<u8>(i), count);
            names[i] = name ? name : "";
        }
        loaded = LoadFirmwareImage(0x800000, names);
        break;
    }
    }
    if (!loaded || !currentBoard_) return false;
    // This count and X86DisketteRedirect below are read by SetupBuiltinBios(false), so both must
    // be set before that call at the end.
    firmwareFileCount_ = count ? *count : 0;
    // The floppy shortcut stays off while the RTC chose a CD boot.
    X86DisketteRedirect = rtc_ && rtc_->GetRegisters().cdBoot ? 0 : 1;
    CPortSpace* ports = GetPortSpace();
    // Claims 400h-401h for the panic line and 402h-403h for debug text. A read handler is set for
    // 402h alone, where firmware looks for the port.
    if (!ports->SetWriteHandlers(0x400, 2, this, WriteBiosPanicPort) ||
        !ports->SetWriteHandlers(0x402, 2, this, WriteBiosDebugPort) ||
        !ports->SetReadHandler(0x402, this, ReadBiosDebugPort))
        return false;
    return SetupBuiltinBios(false);
}

// ---- status, title, state --------------------------------------------------------


const char* CPcAtComputer::GetDisplayName(uintptr_t, uintptr_t b, uintptr_t c) {
    // The two integers carry addresses of string pointers to fill in; either may be 0 when the
    // caller does not want that text.
    auto* suffix = reinterpret_cast<const char**>(b);
    auto* extra = reinterpret_cast<const char**>(c);
    const char* plainSuffix = dosMode ? "  -  [DOS MODE]" : "";
    const char* extraText = nullptr;
    const char* suffixText = plainSuffix;
    if (biosSelector > 99) {
        // Held while currentBoard_ is used, as SelectChipset may change it. If the board gives no
        // chipset name, the plain suffix stays.
        common::CScopedLock hold(lock_);
        const bool running = started != 0;
        extraText = currentBoard_ ? currentBoard_->GetChipsetName(!running) : nullptr;
        if (extraText) {
            if (!running) suffixText = dosMode ? "  -  [DOS MODE]  -  WIP CHIPSET:   " : "  -  WIP CHIPSET:   ";
            else suffixText = dosMode ? "  -  [DOS MODE]   " : "   ";
        }
    }
    if (suffix) *suffix = suffixText;
    if (extra) *extra = extraText ? extraText : "";
    return name_.c_str();
}

bool CPcAtComputer::SaveState(common::CStateArchive* archive) {
    // LoadState reads in this same order: base state, version, latches, debug line. A change of
    // layout needs a new version number, since LoadState accepts just 0.
    const u8 version = 0;
    return CComputer::SaveState(archive) && archive->WriteU8(version, CNarrowString("VER")) &&
           fields::Save(archive, kPortFields, static_cast<PcAtPortState*>(this), nullptr) &&
           archive->WriteString(debugLine_, CNarrowString("BDBG"));
}

bool CPcAtComputer::LoadState(common::CStateArchive* archive, void* context) {
    if (!CComputer::LoadState(archive, context)) return false;
    // Starts at a value that is not valid, so a read that fails without storing anything is
    // reported as version 255.
    u8 version = 0xFF;
    if (!archive->ReadU8(version, CNarrowString("VER")) || version != 0) {
        ReportError("[ERROR] PC/AT state: version %d is not known", static_cast<int>(version));
        return false;
    }
    // The latches are read into a copy and taken over once the debug line has passed its check
    // too. A bad archive thus leaves the machine's own latches and line as they were, though the
    // base state has been loaded by then.
    PcAtPortState ports = *this;
    CNarrowString line;
    if (fields::LoadValues(archive, kPortFields, &ports) != nullptr ||
        !archive->ReadString(line, CNarrowString("BDBG")))
        return false;
    if (line.GetLength() > kMaxDebugLine) {
        ReportError("[ERROR] PC/AT state: the debug line holds %d characters", line.GetLength());
        return false;
    }
    static_cast<PcAtPortState&>(*this) = ports;
    debugLine_.AssignNarrow(line);
    return true;
}

// ---- firmware debug ports ------------------------------------------------------

bool CPcAtComputer::WriteBiosDebugPort(void* context, u32, u32 size, const void* in) {
    auto* m = static_cast<CPcAtComputer*>(context);
    if (size != 1) return false;
    const char c = static_cast<char>(*static_cast<const u8*>(in));
    // Either character ends a line. With CR LF the first prints the text and the second finds the
    // line empty, so no blank line appears.
    if (c == '\n' || c == '\r') {
        if (!m->debugLine_.IsEmpty()) {
            m->Print("[BIOS] %s", m->debugLine_.c_str());
            m->debugLine_.Clear();
        }
        return true;
    }
    if (c == 0) return true;
    const char text[2] = {c, 0};
    m->debugLine_.Append(text);
    // A line without an end is printed once it is full.
    if (m->debugLine_.GetLength() >= kMaxDebugLine) {
        m->Print("[BIOS] %s", m->debugLine_.c_str());
        m->debugLine_.Clear();
    }
    return true;
}

// A byte read answers E9h, the value by which firmware finds the debug
// port present before it writes its text there.
bool CPcAtComputer::ReadBiosDebugPort(void*, u32, u32 size, void* out, bool) {
    if (size != 1) return false;
    *static_cast<u8*>(out) = kDebugPortReadback;
    return true;
}

bool CPcAtComputer::WriteBiosPanicPort(void* context, u32 port, u32 size, const void* in) {
    auto* m = static_cast<CPcAtComputer*>(context);
    if (size != 1) return false;
    const u8 v = *static_cast<const u8*>(in);
    if ((port & 0xFFFF) == 0x400) {
        m->panicLine_ = v;
    } else {
        m->panicLine_ = static_cast<u16>((v << 8) | m->panicLine_);
        m->Print("[BIOS] Panic at rombios, line %d", static_cast<int>(m->panicLine_));
    }
    return true;
}

// ---- system control ports -------------------------------------------------------

void CPcAtComputer::UpdateA20() {
    // The keyboard controller keeps this bit beside its output-port A20 bit.
    bool on = port92A20_ != 0;
    // A20 is on if either source wants it. If port 92h drops its bit while the controller's output
    // port still has bit 1 set, the line stays on.
    if (keyboardController_) {
        keyboardController_->SetAlternateGate(on);
        on = on || (keyboardController_->GetState().outputPort & 0x02) != 0;
    }
    CCpuInterface* cpu = GetMainCpu();
    if (!cpu) return;
    const u64 mask = cpu->GetAddressMask();
    // Changes bit 20 alone. The constant is widened before it is inverted, because a 32-bit
    // inverse would also clear the upper half of the 64-bit mask.
    cpu->SetAddressMask(on ? mask | kA20 : mask & ~static_cast<u64>(kA20));
}

bool CPcAtComputer::WriteSystemPort(void* context, u32 port, u32 size, const void* in) {
    auto* m = static_cast<CPcAtComputer*>(context);
    if (size != 1) return false;
    const u8 v = *static_cast<const u8*>(in);
    switch (port & 0xFFFF) {
    case 0x60:
        if (m->keyboardController_) m->keyboardController_->WriteData(v);
        break;
    case 0x61:
        // Bit 0 the timer 2 gate, bit 1 the speaker data enable.
        m->portB_ = v;
        if (CPitChannel* speaker = m->timer_ ? m->timer_->Channel(2) : nullptr) {
            speaker->SetGate(v & 1);
            speaker->SetOutputEnable(v & 2);
        }
        break;
    case 0x92:
        // In this mode bit 1 acts on the mask at once and port92A20_ is not updated. Otherwise the
        // bit is stored and UpdateA20 combines it with the keyboard controller's.
        if (m->firmwareA20_) {
            if (CCpuInterface* cpu = m->GetMainCpu()) {
                const u64 mask = cpu->GetAddressMask();
                cpu->SetAddressMask(v & 2 ? mask | kA20 : mask & ~static_cast<u64>(kA20));
            }
        } else {
            m->port92A20_ = (v >> 1) & 1;
            m->UpdateA20();
        }
        // Bit 0 requests a reset, after the A20 bit of the same write has taken effect.
        if (v & 1) m->RequestReset(false);
        break;
    default: break;
    }
    return true;
}

bool CPcAtComputer::ReadSystemPort(void* context, u32 port, u32 size, void* out, bool peek) {
    auto* m = static_cast<CPcAtComputer*>(context);
    if (size != 1) return false;
    u8 r = 0xFF;
    switch (port & 0xFFFF) {
    case 0x60:
        // Bit 7 written to port 61h makes one read of port 60h answer 6Fh. The bit is cleared by
        // that read, so the next one reaches the keyboard controller.
        if (m->portB_ & 0x80) {
            r = 0x6F;
            m->portB_ &= 0x7F;
        } else if (m->keyboardController_) {
            r = m->keyboardController_->ReadData(peek);
        }
        break;
    case 0x61: {
        r = m->portB_ & 0x1C;
        // Bit 4 is the refresh toggle that delay loops watch. While refreshCount_ lasts, it flips
        // on each read: with the latch at 0 the first read answers 10h and stores it, the second
        // answers 0. At 0 the bit holds still until OnRefreshEvent fills the counter again.
        if (m->refreshCount_ != 0) r ^= 0x10;
        if (CPitChannel* speaker = m->timer_ ? m->timer_->Channel(2) : nullptr) {
            r |= (speaker->GetGate() ? 0x01 : 0) | (speaker->GetOutputEnable() ? 0x02 : 0);
            // If the timer output changed since the last look, the answer is the opposite of the
            // bit 5 given last time, so the guest sees an edge even when the pulse has already
            // ended. The latch is updated below for that comparison.
            if (speaker->TakeOutputChanged())
                r |= (m->portB_ & 0x20) ^ 0x20;
            else
                r |= speaker->GetOutput() ? 0x20 : 0;
        }
        // A peek leaves before the toggle, the counter and bit 5 of the latch are advanced.
        if (peek) break;
        if (m->refreshCount_ != 0) {
            --m->refreshCount_;
            m->portB_ ^= 0x10;
        }
        m->portB_ = static_cast<u8>((m->portB_ & ~0x20) | (r & 0x20));
        break;
    }
    case 0x62:
        // With bit 3 of port 61h set, bit 5 flips on each read: starting from 0, the answers are
        // 26h, 06h, 26h. With it clear the answer is a constant 0Fh.
        if (m->portB_ & 0x08) {
            m->portC_ ^= 0x20;
            r = static_cast<u8>(0x06 | (m->portC_ & 0x20));
        } else {
            r = 0x0F;
        }
        break;
    case 0x63: r = 0x00; break;
    case 0x92: {
        CCpuInterface* cpu = m->GetMainCpu();
        // Taken from the CPU's mask, so it shows the A20 state in effect, whichever source set it.
        r = cpu && (cpu->GetAddressMask() & kA20) ? 0x02 : 0x00;
        break;
    }
    default: break;
    }
    *static_cast<u8*>(out) = r;
    return true;
}

// Returning false declines the access, which leaves the result to the port space's default, FFh
// for reads.
bool CPcAtComputer::UnhandledPortRead(void*, u32, u32, void*, bool) { return false; }
bool CPcAtComputer::UnhandledPortWrite(void*, u32, u32, const void*) { return false; }

bool CPcAtComputer::OnRefreshEvent(void* context, CBusClockInterface::CArmedEvent*) {
    // The context arrives as a CEmuObject pointer, so it is cast back to that type first. Going
    // straight from void* to the machine could give a wrong address, as the class has more than
    // one base.
    auto* m = static_cast<CPcAtComputer*>(static_cast<CEmuObject*>(context));
    m->portB_ ^= 0x10;
    // Grants the next 100 reads of port 61h their own flip of the toggle, so that a guest polling
    // faster than this event still sees it move.
    m->refreshCount_ = 100;
    return true;
}

// ---- unclaimed memory ---------------------------------------------------------

bool CPcAtComputer::ReadUnclaimed(void* context, u32 low, u32 high, i8 size, void* buffer, bool) {
    auto* m = static_cast<CPcAtComputer*>(context);
    const u64 address = static_cast<u64>(high) << 32 | low;
    // The video window is served straight from the RAM behind it. An access has to end inside the
    // window: 4 bytes at BFFFCh are accepted, 4 bytes at BFFFEh would end at C0002h and are
    // refused.
    if (address >= 0xA0000 && address < 0xC0000) {
        if ((size != 1 && size != 2 && size != 4 && size != 8) || address + static_cast<u64>(size) > 0xC0000)
            return false;
        u8* ram = g_memoryTables.ramBase;
        if (!ram) return false;
        std::memcpy(buffer, ram + address, static_cast<size_t>(size));
        return true;
    }
    // The scratch block takes single bytes below 4 GB. Testing low against the base first keeps
    // the subtraction from wrapping around, and scratch_ is null outside a run.
    if (size != 1 || high != 0 || !m->scratch_ || low < m->scratchBase_ || low - m->scratchBase_ >= m->scratchSize_)
        return false;
    *static_cast<u8*>(buffer) = m->scratch_[low - m->scratchBase_];
    return true;
}

// The counterpart of ReadUnclaimed with the same limits, so what is written through here reads
// back through there. The two range checks have to be changed together.
bool CPcAtComputer::WriteUnclaimed(void* context, u32 low, u32 high, i8 size, const void* buffer) {
    auto* m = static_cast<CPcAtComputer*>(context);
    const u64 address = static_cast<u64>(high) << 32 | low;
    if (address >= 0xA0000 && address < 0xC0000) {
        if ((size != 1 && size != 2 && size != 4 && size != 8) || address + static_cast<u64>(size) > 0xC0000)
            return false;
        u8* ram = g_memoryTables.ramBase;
        if (!ram) return false;
        std::memcpy(ram + address, buffer, static_cast<size_t>(size));
        return true;
    }
    if (size != 1 || high != 0 || !m->scratch_ || low < m->scratchBase_ || low - m->scratchBase_ >= m->scratchSize_)
        return false;
    m->scratch_[low - m->scratchBase_] = *static_cast<const u8*>(buffer);
    return true;
}

}  // namespace emu
