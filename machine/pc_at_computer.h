// The PC/AT machine: the AT computer with a PCI chipset board. It keeps the
// board list (eleven chipset models under "CHIPSET", one of them current),
// the settings "CPUCore", "BIOS", "MemorySize" and "DOSMode", starts and
// stops the machine with its RAM, loads the firmware, answers the system
// control ports 60h-63h and 92h with the refresh toggle, the firmware debug
// ports 400h-403h, and saves its port latches and debug line.
#pragma once

#include <memory>

#include "foundation/memory_stream.h"
#include "foundation/strings.h"
#include "foundation/types.h"
#include "foundation/worker_thread.h"
#include "machine/at_computer.h"

namespace common {
class CMenuItemBase;
}

namespace emu {

class CChipset;
class CAtaController;
class CFloppyController765;

// The system control latches the machine saves, in one table with their
// tags and reset values (pc_at_computer.cpp).
struct PcAtPortState {
    // Port 60h, port B (61h), port C (62h), the refresh countdown.
    u8 p60_;
    u8 portB_;
    u8 portC_;
    u8 refreshCount_;
    // The firmware's panic line (ports 400h-401h); Start keeps it.
    u16 panicLine_ = 0;
};

class CPcAtComputer : public CAtComputer, private PcAtPortState {
public:
    static constexpr int kBoardCount = 11;
    static constexpr const char* kDrivesGroup = "Drives  (FDC,HDC)";
    // "BIOS" value of the built-in BIOS as the whole firmware.
    static constexpr i32 kBuiltinBiosSelector = 3;
    static constexpr u32 kDefaultCpuCore = 0x7730;
    static constexpr u32 kScratchBase = 0xFEF00000;
    static constexpr u32 kScratchSize = 0x1000;
    // The largest RAM size any host allows, in MB.
    static constexpr u32 kMaxMemoryMb = 512;
    // Longest debug line kept before it is printed.
    static constexpr int kMaxDebugLine = 1024;
    // What a byte read of the debug port 402h answers.
    static constexpr u8 kDebugPortReadback = 0xE9;
    static constexpr const char* kRamMessage =
        "Memory become too fragmented to allocate all emulated RAM. Please, restart application.";

    CPcAtComputer();
    ~CPcAtComputer() override;

    // ---- construction and settings
    bool BuildDevices() override;
    bool RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) override;
    bool ValidateSettings(bool onlyEnabled) override;
    // The CPU's model code, the board of the selector and the CPU's clock
    // model code (the model clamped into the board's range).
    bool ApplyCpuModel();
    void SelectChipset(CChipset* model);
    // Largest "MemorySize" in MB by the host's physical memory.
    i32 GetMaxMemorySize();
    // Default RAM in MB for a CPU model code.
    static i32 DefaultMemorySizeFor(u32 modelCode);
    // The model code clamped into the board's range (c when it has none).
    static u32 ClampModel(CChipset* board, u32 c);

    // ---- start and stop
    bool Start(int* rate) override;
    void Stop() override;
    // The firmware step before (prepare) or after the devices start.
    bool SetupFirmware(i32* count, bool prepare);
    // RAM in MB that Start allocates for the settings.
    i32 GetRamMb() const;

    // ---- menus (machine_menus.cpp)
    // Kind 1: the head (CPU models, chipset and BIOS, memory size), then
    // the AT computer's items; kind 2: the AT computer's items, then DOS
    // mode; any other kind: the AT computer's only.
    void BuildMenu(common::CMenuItem* menu, int kind) override;
    // One board entry: a radio item on "BIOS" (index + 99), or a disabled
    // item for a board that never starts; marks 1-3 append " *".
    void AddBoardMenuItem(common::CMenuItemBase* menu, CChipset* model, i32 mark);
    // "Clear CMOS": deletes the CMOS data file of the board the selector
    // names; nothing for the firmware choices. Always true.
    static bool OnClearCmos(void* machine);
    static bool OnApplyCpuModel(void* machine);

    // ---- identity, status and state
    CComputer* CreateNew() override { return new CPcAtComputer; }
    const char* GetTypeId() override { return "pc_at"; }
    const char* GetTypeId2() override { return "pc_at"; }
    const char* GetTypeId3() override { return "pc_at"; }
    void FormatStatus(common::CStringBase& out, int speed) override;
    // a, b, c: const char** prefix (left alone), suffix and extra text.
    const char* GetDisplayName(uintptr_t a = 0, uintptr_t b = 0, uintptr_t c = 0) override;
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;

    // ---- ports and memory fallbacks (the machine as context)
    static bool WriteBiosPanicPort(void* context, u32 port, u32 size, const void* in);
    static bool WriteBiosDebugPort(void* context, u32 port, u32 size, const void* in);
    static bool ReadBiosDebugPort(void* context, u32 port, u32 size, void* out, bool peek);
    static bool ReadSystemPort(void* context, u32 port, u32 size, void* out, bool peek);
    static bool WriteSystemPort(void* context, u32 port, u32 size, const void* in);
    static bool UnhandledPortRead(void* context, u32 port, u32 size, void* buffer, bool peek);
    static bool UnhandledPortWrite(void* context, u32 port, u32 size, const void* buffer);
    static bool OnRefreshEvent(void* context, CBusClockInterface::CArmedEvent* event);
    // Unclaimed memory: A0000h-BFFFFh reaches guest RAM, the scratch block
    // answers byte accesses at FEF00000h; nothing else is handled.
    static bool ReadUnclaimed(void* context, u32 low, u32 high, i8 size, void* buffer, bool peek);
    static bool WriteUnclaimed(void* context, u32 low, u32 high, i8 size, const void* buffer);

    CChipset* GetCurrentBoard();
    CChipset* GetBoard(int index) const { return index >= 0 && index < kBoardCount ? boards_[index] : nullptr; }
    CDevice* GetBoardList() const { return boardList_; }
    CPciBus* GetPciBus() const { return pciBus_; }
    CCompositeDevice* GetDrivesGroup() const { return drivesGroup_; }
    CFloppyController765* GetFloppyController() const { return floppyController_; }
    // ATA channel 0 (1F0h) or 1 (170h).
    CAtaController* GetHardDiskController(int index) const {
        return index == 0 || index == 1 ? hardDiskControllers_[index] : nullptr;
    }
    bool GetFirmwareA20() const { return firmwareA20_; }
    u16 GetPanicLine() const { return panicLine_; }
    const common::CNarrowString& GetDebugLine() const { return debugLine_; }
    u8 GetPortBLatch() const { return portB_; }
    u8 GetRefreshCountdown() const { return refreshCount_; }

    // Settings.
    i32 cpuCore = kDefaultCpuCore;
    i32 biosSelector = 0;
    i32 memorySize = 0;
    bool dosMode = false;
    // Set by Start from the CPU model; used when "MemorySize" is 0.
    i32 defaultMemorySize = 256;

protected:
    // The drives group: the floppy controller with two drives, the ATA
    // channels with the hard disks and the CD/DVD drive, their slots and
    // image types, and the RTC's links to them.
    bool AddDrives();
    // The PCI bus and the boards' functions on it; true when this build
    // has no bus.
    virtual bool AddPciBus();
    virtual bool AttachBoardsToBus();
    // The video adapter on the PCI bus, and its settings at Start
    // (pc_at_video.cpp).
    bool AttachVideoToBus();
    bool PrepareVideo();
    // The built-in BIOS device, and its part of the firmware steps
    // (pc_at_bios.cpp). AddBuiltinBios runs in BuildDevices after the drives.
    // SetupBuiltinBios(true) ends every successful prepare step, once the
    // board for the selector is current; SetupBuiltinBios(false) ends every
    // successful load step, after the debug ports, with the file count of
    // the load (GetFirmwareFileCount) and the floppy shortcut flag set; for
    // the built-in BIOS selector it supplies the image itself. Their result
    // is the step's.
    bool AddBuiltinBios();
    bool SetupBuiltinBios(bool prepare);
    // Image files the last load step knew of (0 for SeaBIOS and UEFI).
    i32 GetFirmwareFileCount() const { return firmwareFileCount_; }

private:
    // Selector values 100 to 98 + the board count choose a board.
    bool IsBoardSelector(i32 value) const;
    bool LoadFirmwareImage(u32 maxSize, const char* const names[5]);
    void SetApics(bool on);
    void UpdateA20();
    bool InstallPorts();

    CChipset* currentBoard_ = nullptr;
    i32 firmwareFileCount_ = 0;
    CCompositeDevice* drivesGroup_ = nullptr;
    CFloppyController765* floppyController_ = nullptr;
    CAtaController* hardDiskControllers_[2] = {};
    CDevice* boardList_ = nullptr;
    CChipset* boards_[kBoardCount] = {};
    common::CCriticalLock lock_;
    bool firmwareA20_ = false;
    // Saved after the latches.
    common::CNarrowString debugLine_;
    // The port 92h A20 bit while no keyboard controller keeps it.
    u8 port92A20_ = 0;
    // What the host bridges read for the video BIOS while no adapter
    // hands an image of its own.
    common::CMemoryStream emptyVideoRom_;
    std::unique_ptr<u8[]> scratch_;
    u32 scratchBase_ = 0;
    u32 scratchSize_ = 0;
};

}  // namespace emu
