// The small machine that the machine targets load into and their seeds come
// from. Its settings file holds the root section "test_cfg" with
// "StretchScreen" and the keys of its devices, and a section per device:
// "DEVA" (key "Rate", a port, a memory window above the RAM, a state value
// and the declared timed event "Tick") and the selector "VIDEO" choosing
// between "VGA" and "EGA".
#pragma once

#include <filesystem>
#include <memory>

#include "foundation/types.h"
#include "framework/bus_clock.h"
#include "framework/computer.h"
#include "tests/fuzz/harness.h"

namespace fuzz {

class CFuzzDevice : public emu::CDevice {
public:
    CFuzzDevice(const char* key, u8 id) : id(id), key_(key) {}

    bool RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) override;
    bool Start(int* value) override;
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;

    static bool OnTick(void* context, emu::CBusClock::CArmedEvent* event);
    static bool ReadPage(void* context, u32 addressLow, u32 addressHigh, i8 size, void* buffer, bool peek);
    static bool ReadPort(void* context, u32 port, u32 size, void* buffer, bool peek);

    const u8 id;
    i32 setting = 1;
    u32 value = 0;
    u64 windowBase = 0;
    u64 windowSize = 0;

private:
    common::CNarrowString key_;
};

class CFuzzMachine : public emu::CComputer {
public:
    static constexpr u64 kRamSize = 4 << 10;
    // One page of "DEVA", above the RAM.
    static constexpr u32 kWindowAddress = 0x20000;

    CFuzzMachine();
    ~CFuzzMachine() override;
    bool BuildDevices() override;
    bool Start(int* info) override;
    const char* GetTypeId() override { return "test_pc"; }
    const char* GetTypeId3() override { return "test_cfg"; }

    CFuzzDevice* a = nullptr;
    emu::CDeviceSelector* selector = nullptr;
    CFuzzDevice* vga = nullptr;
    CFuzzDevice* ega = nullptr;
};

// The host folders of the targets, in a temporary folder made on first use
// and removed at exit: the program folder, and the data folder's
// "settings" folder where the machine's settings file is looked for first.
const std::filesystem::path& ProgramFolder();
const std::filesystem::path& DataSettingsFolder();

// A started machine with hubs, devices and a bus-clock rate.
std::unique_ptr<CFuzzMachine> StartMachine();
// Arms on "DEVA" an event "Untold" that was never declared: no state file
// may name it, and a load must not be kept from its fall-back copy by it.
void ArmUndeclaredEvent(CFuzzMachine& machine);
// Declares it after all, so that the machine can be saved.
void DeclareUntoldEvent(CFuzzMachine& machine);
// The machine tree's state; empty when it cannot be saved.
Bytes SaveTree(CFuzzMachine& machine);
bool LoadTree(CFuzzMachine& machine, const Bytes& state);
// The machine's settings file, header included.
Bytes SettingsFile(CFuzzMachine& machine);
// The "_EMUINIT" section of a state.
Bytes Configuration(CFuzzMachine& machine);
// What loads (successful or not) never change: every selector index names
// a child, and an enabled "DEVA" answers in its memory window.
void CheckInvariants(CFuzzMachine& machine);

}  // namespace fuzz
