// The power-management function of the PIIX4 south bridge (8086h:7113h):
// two I/O windows whose bases the guest programs in configuration space,
// a 64-port block with the PM1 registers, the 24-bit PM timer at 3.579545
// MHz and the global and device registers (40h), and a 16-port SMBus block
// with the SMBus host registers (90h). Registers are stored under their
// write masks; only the timer changes by itself.
//
// Not emulated: SCI, SMI, sleep states and interrupts; nothing is ever
// raised. The timer keeps no event: its count is worked out from the
// machine's time when it is read (the count at an origin plus the 3.579545
// MHz ticks since), and the overflow status (TMR_STS, bit 23 changing) when
// the PM window is touched.
#pragma once

#include "foundation/types.h"
#include "framework/pci_function.h"
#include "machine/pm_timer.h"
#include "machine/smbus_host.h"

namespace emu {

class CSmbus;

// The function's saved fields, in one table with their tags and reset
// values (piix4_pm.cpp); the function is its own record.
struct Piix4PmState {
    static constexpr int kConfigBytes = 80;

    // ---- guest-visible: the PM window
    u16 pm1Status;          // 00h
    u16 pm1Enable;          // 02h
    u16 pm1Control;         // 04h
    u32 pmTimer;            // 08h, 24 bits: the count when last worked out
    u16 gpStatus;           // 0Ch
    u16 gpEnable;           // 0Eh
    u32 processorControl;   // 10h
    u8 processorLevel2;     // 14h
    u8 processorLevel3;     // 15h
    u16 globalStatus;       // 18h
    u32 deviceStatus;       // 1Ch
    u16 globalEnable;       // 20h
    u32 globalControl;      // 28h
    u32 deviceControl;      // 2Ch
    u32 gpInput;            // 30h-32h
    u32 gpOutput;           // 34h
    // ---- guest-visible: the SMBus window
    CSmbusHost smbus;       // 00h, 02h-07h
    u8 slaveStatus;         // 01h
    u8 slaveControl;        // 08h
    u8 shadowCommand;       // 09h
    u16 slaveEvent;         // 0Ah
    u16 slaveData;          // 0Ch
    // Configuration registers 40h-D6h at fixed places of the image.
    u8 configRegisters[kConfigBytes] = {};
    // ---- emulator bookkeeping
    // The user value given with the timer event: counts the Starts.
    i64 timerEventTag = 0;
    // Saved for the state format: 10 or 15 by the clock mode at Start, and
    // the reads left of a step (states are saved with none used; a loaded
    // count is the saved one plus the reads used).
    u8 timerStep = 10;
    u8 timerReadsLeft = 10;
    // The running count (not saved: the fields above are).
    PmTimerCount timerCount;
    // pmTimer and timerReadsLeft are still a loaded state's (the count has
    // not moved since): they save as they were loaded.
    bool timerAsLoaded = false;
    // First port of each window; FFFFh while none is decoded.
    u16 pmIoBase;
    u16 smbusIoBase;
    // One-shot guest workaround of a board: a write of D2h to the host
    // address while the command is 0 raises the guest's BL to 50h.
    bool clockChipQuirk;
};

class CPiix4PowerManagement : public CPciDevice, public Piix4PmState {
public:
    static constexpr u32 kPmPorts = 64;
    static constexpr u32 kSmbusPorts = 16;
    static constexpr u16 kNoWindow = 0xFFFF;
    static constexpr u32 kTimerBit = 0x00800000;
    static constexpr u32 kTimerMask = 0x00FFFFFF;

    CPiix4PowerManagement();
    ~CPiix4PowerManagement() override;

    // Kept although it only forwards: the function's interface names it.
    bool RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) override;
    // Fails without a segment. Registers reset, windows withdrawn, the PM
    // timer event armed on the main CPU.
    bool Start(int* value) override;
    // Withdraws both windows.
    void Stop() override;
    // Kind 7 adds nothing.
    void BuildMenu(common::CMenuItem* menu, int kind) override;
    bool SaveState(common::CStateArchive* archive) override;
    // Refused whole on a missing field, "VER" other than 0, a timer step
    // other than 10 or 15, reads left above the step, or a window base a
    // guest could not have programmed. The windows placed before go.
    bool LoadState(common::CStateArchive* archive, void* context) override;

    // (header, null): identity, registers cleared, 40h and 90h := 1.
    // (null, header): fixed fields again, then the windows are placed.
    bool InitHeader(u8* header, u8* fixHeader) override;
    bool WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1, u8 reserved2) override;
    bool ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2, bool peek) override;
    // Kept although they only forward: the function's interface names them.
    void OnResourceChange(u32 a, u32 b, u32 c, u8 d, u32 e) override;
    void OnCommandChange(u32 a, u32 b) override;
    void BuildFunctionMenu(common::CMenuItem* menu, bool flag) override;

    // Window handlers; the context is the function as a device.
    static bool OnPmRead(void* context, u32 port, u32 size, void* buffer, bool peek);
    static bool OnPmWrite(void* context, u32 port, u32 size, const void* buffer);
    static bool OnSmbusRead(void* context, u32 port, u32 size, void* buffer, bool peek);
    static bool OnSmbusWrite(void* context, u32 port, u32 size, const void* buffer);
    // By window offset; false refuses the access.
    bool ReadPm(u32 offset, u32 size, void* out, bool peek);
    bool WritePm(u32 offset, u32 size, const void* value);
    bool ReadSmbus(u32 offset, u32 size, void* out, bool peek);
    bool WriteSmbus(u32 offset, u32 size, const void* value);
    // Brings the count and the overflow status up to the machine's time;
    // answers the count.
    u32 UpdateTimer();
    // Sets the count from now on.
    void SetTimerCount(u32 count);

    // A configuration register byte of the image (40h-D6h), 0 elsewhere.
    u8 GetConfigByte(u32 offset) const;
    void SetSegment(CSmbus* segment) {
        this->segment = segment;
        smbus.segment = segment;
    }

    // The board's segment; not owned.
    CSmbus* segment = nullptr;

private:
    // The event earlier versions armed: one a loaded state still names
    // retires when it comes due.
    static bool OnTimerEvent(void* context, i32* period, u64* userValue, CCpuInterface* cpu);
    // Places a window at base (kNoWindow withdraws it); only the entries it
    // still holds are cleared.
    void PlacePmWindow(u16 base);
    void PlaceSmbusWindow(u16 base);
    void PlaceWindows();
};

}  // namespace emu
