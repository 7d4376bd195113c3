// The LPC (PCI-to-ISA) bridge of the ICH south bridges, PCI device 31
// function 0 and parent of the ICH's other functions. Its configuration
// registers 40h-F3h are stored with each generation's reset values and
// writable bits; three of them place windows:
//  - the ACPI base (40h) with its enable (44h): 128 ports holding PM1
//    status, enable and control, the 24-bit PM timer at 3579545 Hz, the
//    general-purpose event and SMI registers and the TCO registers;
//  - the GPIO base with its enable: 64 ports (128 from generation 91)
//    with the first bank of GPIO registers;
//  - from generation 60 the root complex base (F0h): a 16 KB memory window
//    of chipset configuration registers with write-once and set-only bits.
// Everything is a register file: no SCI, SMI, sleep, interrupt routing,
// TCO countdown or GPIO signal is emulated; only the PM timer moves. The
// timer keeps no event: its count is worked out from the machine's time
// when it is read, and the overflow status (TMR_STS, bit 23 changing) when
// the ACPI window is touched.
#pragma once

#include "foundation/types.h"
#include "framework/cpu_interface.h"
#include "framework/pci_function.h"
#include "machine/ich_windows.h"
#include "machine/pm_timer.h"

namespace emu {

// The bridge's saved fields, in one table with their tags and reset values
// (ich_lpc.cpp); the bridge is its own record. The registers whose reset
// value follows the generation are set by Start.
struct IchLpcState {
    static constexpr int kChipRegisterBytes = 152;
    static constexpr int kRootImageBytes = 656;

    // ---- guest-visible: configuration registers 40h-F3h at fixed places
    // of the block.
    u8 chipRegisters[kChipRegisterBytes] = {};

    // ---- the ACPI block (offsets in the window)
    u16 pm1Status;                // 00h
    u16 pm1Enable;                // 02h
    u32 pm1Control;               // 04h
    u32 timerValue;               // 08h, 24 bits: the count when last worked out
    // Saved for the state format: 10 or 15 by the clock mode at Start, and
    // the reads left of a step (states are saved with none used; a loaded
    // count is the saved one plus the reads used).
    u8 timerStep = 15;
    u8 readsLeft = 15;
    u8 timerAccumulator;          // ticks of whole steps, carries into the counters
    u32 timerCounter1;            // 24 bits, read by nothing
    u32 timerCounter2;            // 24 bits, read by nothing
    // The running count (not saved: the fields above are), and the whole
    // steps of its ticks the accumulator has taken.
    PmTimerCount timerCount;
    u64 timerStepsTaken = 0;
    // timerValue and readsLeft are still a loaded state's (the count has
    // not moved since): they save as they were loaded.
    bool timerAsLoaded = false;
    u32 processorControl;         // 10h
    u16 gpeStatus;                // GPE status bits 0-15
    u64 gpeStatusUpper;           // GPE status from bit 16
    u16 gpeEnable;                // GPE enable bits 0-15
    u64 gpeEnableUpper;           // GPE enable from bit 16
    u32 smiEnable = 0;            // 30h
    u32 smiStatus;                // 34h
    u16 acpi40;                   // 40h
    u16 deviceActivity;           // 44h
    u16 acpi48;                   // 48h
    u16 acpi4C;                   // 4Ch
    u16 acpi3C;                   // 3Ch
    u16 acpi5C;                   // 5Ch
    u16 acpi5E;                   // 5Eh
    u16 altGpiSmiEnable;          // 38h
    u16 altGpiSmiStatus;          // 3Ah
    u8 acpi4E;                    // 4Eh
    u8 acpi50;                    // 50h
    u8 acpi42;                    // 42h
    u8 flagByte;                  // no register
    // ---- TCO registers (window offsets 60h-7Fh)
    u16 tcoReload;                // 60h
    u16 tcoInitial;               // 61h, or 72h from generation 60
    u8 tcoSpare1;
    u8 tcoSpare2;
    u16 tco1Status = 0;           // 64h
    u16 tco2Status;               // 66h
    u16 tco1Control;              // 68h
    u16 tco2Control = 0;          // 6Ah
    u16 tcoMessage;               // 6Ch
    u8 tcoWatchdog;               // 6Eh
    u8 tcoSoftwareIrq;            // 70h
    // ---- the GPIO block
    u32 gpioUseSelect = 0;        // 00h
    u32 gpioIoSelect = 0;         // 04h
    u32 gpioLevel = 0;            // 0Ch
    u32 gpio14;                   // 14h, read-only
    u32 gpioBlink = 0;            // 18h
    u32 gpioInvert;               // 2Ch
    // ---- the root complex registers with their lock bytes.
    u8 rootImage[kRootImageBytes] = {};

    // ---- window placements
    u16 acpiBase;
    u16 gpioBase;
    u32 rootBase;
    // u32 as saved: 0 for a window that ends at 4 GB.
    u32 rootEnd;
    bool rootEnabled = false;
};

class CIchLpcBridge : public CPciDevice, public IchLpcState {
public:
    static constexpr u16 kNoWindow = 0xFFFF;
    static constexpr u32 kNoRootBase = 0xFFFFFFFFu;
    static constexpr u32 kNoRootEnd = 15;
    static constexpr u32 kAcpiPorts = 128;
    static constexpr u32 kRootWindowBytes = 0x4000;
    static constexpr u32 kTimerHz = PmTimerCount::kHz;

    CIchLpcBridge();
    ~CIchLpcBridge() override;

    // Kept although it only forwards: the bridge's interface names it.
    bool RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) override;
    // Withdraws the windows, resets the ACPI, TCO, GPIO and root complex
    // registers (not the configuration registers); the timer counts from 0.
    bool Start(int* value) override;
    // Withdraws the windows and retires the timer.
    void Stop() override;
    // The device base, then the table.
    bool SaveState(common::CStateArchive* archive) override;
    // Reads and checks everything before anything changes; then withdraws
    // the windows placed before and places the loaded ones.
    bool LoadState(common::CStateArchive* archive, void* context) override;

    // (header, null): identity and the configuration reset values of the
    // generation. (null, header): status 0200h, command 0001h, no BARs, no
    // ROM, interrupt line 0.
    bool InitHeader(u8* header, u8* fixHeader) override;
    bool WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1, u8 reserved2) override;
    bool ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2, bool peek) override;
    // Kept although they only forward: the bridge's interface names them.
    void OnResourceChange(u32 a, u32 b, u32 c, u8 d, u32 e) override;
    void OnCommandChange(u32 a, u32 b) override;
    void BuildFunctionMenu(common::CMenuItem* menu, bool flag) override;

    // 2420h (0), 2440h (20), 2480h (30), 24C0h (40), 24D0h (50), 2640h
    // (60), else 2410h.
    u16 GetDeviceId() const;
    // Ports of the GPIO window: 128 from generation 91 on, else 64.
    u32 GpioPorts() const { return generation >= 91 ? 128u : 64u; }

    // Window handlers; the context is the bridge.
    static bool OnAcpiRead(void* context, u32 port, u32 size, void* buffer, bool peek);
    static bool OnAcpiWrite(void* context, u32 port, u32 size, const void* buffer);
    static bool OnGpioRead(void* context, u32 port, u32 size, void* buffer, bool peek);
    static bool OnGpioWrite(void* context, u32 port, u32 size, const void* buffer);
    static bool OnRootRead(void* context, u32 addressLow, u32 addressHigh, i8 size, void* buffer, bool peek);
    static bool OnRootWrite(void* context, u32 addressLow, u32 addressHigh, i8 size, const void* buffer);
    // By offset inside the window; false refuses the access.
    bool ReadAcpi(u32 offset, u32 size, void* out, bool peek);
    bool WriteAcpi(u32 offset, u32 size, const void* value);
    bool ReadGpio(u32 offset, u32 size, void* out);
    bool WriteGpio(u32 offset, u32 size, const void* value);
    // The 32-bit GPIO register at a dword offset of the block; null for the
    // others.
    u32* GpioRegister(u32 first);
    bool ReadRoot(u32 offset, u32 size, void* out);
    bool WriteRoot(u32 offset, u32 size, const void* value);

    // Brings the count, the overflow status and the step counters up to
    // the machine's time; answers the count.
    u32 UpdateTimer();
    // Sets the count from now on.
    void SetTimerCount(u32 count);
    // The event earlier versions armed: one a loaded state still names
    // retires when it comes due.
    static bool OnTimerEvent(void* context, i32* period, u64* userValue, CCpuInterface* cpu);

    // ---- set by the board: 10 (i810), 20 (i815), 40 (845), 50 (i865).
    i32 generation = 10;

private:
    void ResetBlocks();
    // Placement of the three windows; each withdraws only the entries its
    // old window still holds.
    void PlaceAcpi(u16 base);
    void PlaceGpio(u16 base);
    void PlaceRoot(u32 base);
    // placeOthers: the machine places the other devices' resources again
    // (a guest or a load removed the windows); not while starting or
    // stopping, when the machine places everything itself.
    void WithdrawWindows(bool placeOthers);
    // The windows after a configuration write.
    void UpdateAcpiWindow(bool baseWritten);
    void UpdateGpioWindow(bool baseWritten, u8 oldControl);
    void UpdateRootWindow();
    ich_windows::MemoryWindow rootWindow_;
};

}  // namespace emu
