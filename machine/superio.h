// An LPC Super I/O chip of the IT8712 kind (chip id 87h 12h), reached
// through its configuration ports 2Eh (index) and 2Fh (data) with no entry
// key. Its eleven logical devices are register files: only the
// environment controller (logical device 4) acts, by placing its two-port
// window (address port base + 5, data port base + 6) while active. The
// floppy, serial, parallel and keyboard devices keep their standard bases
// read-only and do not move the machine's own controllers.
//
// The environment controller answers constant voltages and three readings
// that "ParamsUpdate" moves by one step twice a second: the CPU
// temperature within the CPU model's band and two fan speeds within theirs.
#pragma once

#include "foundation/random.h"
#include "foundation/types.h"
#include "framework/bus_clock.h"
#include "framework/device.h"

namespace emu {

// The chip's saved registers, in one table of sections with their tags
// and reset values (superio.cpp); the chip is its own record. Bytes the
// table leaves out are never written and stay 0.
struct SuperIoState {
    static constexpr int kLogicalDevices = 11;
    static constexpr int kEcRegisters = 0x30;

    // ---- guest-visible: global registers
    u8 configControl;          // 02h
    u8 logicalDevice = 0;      // 07h, drawn at Start
    u8 version;                // 22h
    u8 global23;
    u8 global24;
    u8 global25;
    u8 global26;
    u8 global27;
    u8 global28;
    u8 global29;
    u8 global2A;
    u8 global2B;
    u8 global2C;
    u8 global2E;
    u8 global2F;
    // Per logical device: activate (30h), base registers 60h-63h.
    struct LogicalDevice {
        u8 activate = 0;
        u8 base[4] = {};
    };
    LogicalDevice device[kLogicalDevices];
    // ---- the environment controller
    u8 ecAddress;                   // bit 7 busy, bits 0-6 index
    u8 ec[kEcRegisters] = {};       // registers 00h-2Fh
};

class CSuperIoIt8712 : public CDevice, public SuperIoState {
public:
    static constexpr u32 kConfigPort = 0x2E;

    // Answers a value in 0-32767.
    using RandomSource = int (*)(void* context);

    CSuperIoIt8712();
    ~CSuperIoIt8712() override;

    // Kept although it only forwards: the chip's interface names it.
    bool RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) override;
    // Reset values, the configuration ports and "ParamsUpdate"; logical
    // device 4 starts inactive, so no controller window.
    bool Start(int* value) override;
    // Withdraws the controller window and the configuration ports.
    void Stop() override;
    void BuildMenu(common::CMenuItem* menu, int kind) override;
    // The device base, then the table's sections.
    bool SaveState(common::CStateArchive* archive) override;
    // Reads everything first; on success the controller window moves to the
    // loaded base (placed while logical device 4 is active).
    bool LoadState(common::CStateArchive* archive, void* context) override;

    // Port handlers of 2Eh/2Fh and of the controller window.
    static bool OnConfigRead(void* context, u32 port, u32 size, void* buffer, bool peek);
    static bool OnConfigWrite(void* context, u32 port, u32 size, const void* buffer);
    static bool OnEcRead(void* context, u32 port, u32 size, void* buffer, bool peek);
    static bool OnEcWrite(void* context, u32 port, u32 size, const void* buffer);
    static bool OnParamsUpdate(void* context, CBusClockInterface::CArmedEvent* event);

    // Register access as through 2Fh.
    u8 ReadRegister(u8 index, bool peek);
    void WriteRegister(u8 index, u8 value);
    // The controller's registers by index (0-7Fh).
    u8 ReadEc(u8 index, bool peek);
    void WriteEc(u8 index, u8 value);
    // One "ParamsUpdate" step of the three moving readings.
    void UpdateReadings();
    // The controller window's first port (address port = base + 5).
    u16 EcBase() const { return static_cast<u16>(device[4].base[0] << 8 | device[4].base[1]); }
    // The draws go to source; without one, the machine's generator (or, with
    // no machine, one of the chip's own seeded with 1).
    void SetRandomSource(RandomSource source, void* context) {
        randomSource_ = source;
        randomContext_ = context;
    }

    // The index written to 2Eh; not saved.
    u8 configIndex = 0;
    // Bands of the moving readings; set at Start, not saved.
    u8 fan1Low = 0x40, fan1High = 0x48;
    u8 fan2Low = 0x32, fan2High = 0x3A;
    u8 cpuLow = 0, cpuHigh = 0;
    bool cpuMoves = false;

private:
    void ResetRegisters();
    int NextRandom();
    // The controller window at the current base while active, else none.
    void PlaceEcWindow();
    // placeOthers as for a guest's removal; not while starting or stopping.
    void WithdrawEcWindow(bool placeOthers);
    bool PlaceConfigPorts();
    u8 ReadDeviceRegister(int number, u8 index) const;
    void WriteDeviceRegister(int number, u8 index, u8 value);

    static constexpr u32 kNoEcPort = 0x10000;
    // The address port of the placed controller window.
    u32 placedEcPort_ = kNoEcPort;
    RandomSource randomSource_ = nullptr;
    void* randomContext_ = nullptr;
    common::CRandom ownRandom_;
    bool eventArmed_ = false;
};

}  // namespace emu
