// The AT computer: the devices every PC/AT-compatible machine of the system
// has (CPU, video, timer and RTC, DMA, sound, interrupt controllers, serial
// and parallel ports, keyboard controller, network card, flash ROM), with
// their ports, interrupt lines, DMA links and clocks. The children's names
// and order are the state format. Ports 22h and 23h answer as absent.
#pragma once

#include "foundation/types.h"
#include "framework/computer.h"

namespace emu {

class CX86Cpu;
class CCompositeDevice;
class CDeviceSelector;
class CVgaVideoAdapter;
class CKbc8042;
class CPit8254;
class CRtcCmos;
class CAtPicPair;
class CLocalApic;
class CIoApic;
class CDma8237;
class CUart16550;
class CParallelPort;
class CSerialMouse;
class CSoundBlaster;
class CAdlib;
class CNe2000;
class CPciBus;
class CFlashRom;

class CAtComputer : public CComputer {
public:
    // Group names of the AT set.
    static constexpr const char* kTimerGroup = "TMSPR";
    static constexpr const char* kDmaGroup = "DMAC";
    static constexpr const char* kSoundGroup = "SBADL";
    static constexpr const char* kInterruptGroup = "IPICA";
    static constexpr const char* kSerialGroup = "URSA";
    static constexpr const char* kParallelGroup = "LP01PT";
    static constexpr const char* kKeyboardGroup = "KBMS";
    static constexpr const char* kNetworkGroup = "NICS";
    // Input clocks of the timer and the serial ports, in Hz.
    static constexpr u32 kTimerClock = 1190000;
    static constexpr u32 kUartClock = 1843200;

    CAtComputer();

    // "MouseKind", then the machine's and every device's keys.
    bool RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) override;
    // A mouse kind above 2 (as unsigned) becomes 0 and fails.
    virtual bool ValidateAtSettings(bool onlyEnabled);
    bool ValidateSettings(bool onlyEnabled) override { return ValidateAtSettings(onlyEnabled); }
    // The hubs, then the AT device set in its build order.
    bool BuildDevices() override;
    // Mouse, the computer's start, ports 22h/23h, the RTC's CMOS bytes.
    bool Start(int* value) override;
    CDevice* GetVideoAdapter(int index) override;
    // The computer base's reset request, then the RTC applies its stored
    // guest kind again.
    bool RequestReset(bool value) override;
    // Menu kind 5 adds "Attached Mouse" with the three mouse kinds, enabled
    // while the machine is stopped.
    void BuildMenu(common::CMenuItem* menu, int kind) override;
    // Text ids of the mouse menu.
    static constexpr int kTextAttachedMouse = 154;
    static constexpr int kTextPs2Mouse = 155;
    static constexpr int kTextSerialMouse = 156;
    static constexpr int kTextNoMouse = 157;

    // Ports 22h and 23h: a byte reads FFh, a byte write is ignored; other
    // sizes are not handled.
    static bool ReadPort22(void* context, u32 port, u32 size, void* buffer, bool peek);
    static bool WritePort22(void* context, u32 port, u32 size, const void* buffer);

    CX86Cpu* GetX86Cpu() const { return cpu_; }
    CDevice* GetFlashRomDevice() const { return flashRomDevice_; }
    CCompositeDevice* GetGroup(const char* name) const;
    CUart16550* GetCom1() const { return com1_; }
    CSerialMouse* GetCom2() const { return com2_; }
    CKbc8042* GetKeyboardController() const { return keyboardController_; }
    CPit8254* GetTimer() const { return timer_; }
    CRtcCmos* GetRtc() const { return rtc_; }
    CAtPicPair* GetInterruptControllers() const { return interruptControllers_; }
    CIoApic* GetIoApic() const { return ioApic_; }
    CLocalApic* GetLocalApic() const { return localApic_; }
    CDma8237* GetDmaController(int index) const { return index == 0 ? dma1_ : index == 1 ? dma2_ : nullptr; }

    // Setting "MouseKind": 0 PS/2 on the keyboard controller, 1 serial
    // mouse on COM2, 2 none.
    i32 mouseKind = 0;

protected:
    CX86Cpu* cpu_ = nullptr;
    CDeviceSelector* videoSelector_ = nullptr;
    CVgaVideoAdapter* videoAdapter_ = nullptr;
    // The adapter as a device of the tree.
    CDevice* videoAdapterDevice_ = nullptr;
    CKbc8042* keyboardController_ = nullptr;
    CPit8254* timer_ = nullptr;
    CRtcCmos* rtc_ = nullptr;
    CAtPicPair* interruptControllers_ = nullptr;
    CLocalApic* localApic_ = nullptr;
    CIoApic* ioApic_ = nullptr;
    CDma8237* dma1_ = nullptr;
    CDma8237* dma2_ = nullptr;
    CUart16550* com1_ = nullptr;
    CParallelPort* lpt1_ = nullptr;
    CParallelPort* lpt2_ = nullptr;
    CSerialMouse* com2_ = nullptr;
    CSoundBlaster* soundBlaster_ = nullptr;
    CAdlib* adlib_ = nullptr;
    CNe2000* networkCard_ = nullptr;
    // Filled by the PC/AT machine only.
    CPciBus* pciBus_ = nullptr;
    CFlashRom* flashRom_ = nullptr;
    // The flash ROM as a device of the tree.
    CDevice* flashRomDevice_ = nullptr;

    // Adds a new group to the machine; null when refused.
    CCompositeDevice* AddGroup(const char* name);
    // Adds device to parent under name (null keeps its own) and caption;
    // the device, or null when refused (the device then deleted).
    template <typename T>
    static T* AddDevice(CEmuObjectGroup* parent, T* device, const char* name, const char* caption = nullptr) {
        if (parent->AddChild(device, name, caption)) return device;
        delete device;
        return nullptr;
    }
    // Places of the devices of the set inside their groups: each adds its
    // device and applies its settings, true when it has nothing to add.
    virtual bool AddVideo();
    virtual bool AddTimer(CCompositeDevice* group);
    virtual bool AddDmaControllers(CCompositeDevice* group);
    virtual bool AddSound(CCompositeDevice* group);
    virtual bool AddInterruptControllers(CCompositeDevice* group);
    virtual bool AddSerialPorts(CCompositeDevice* group);
    virtual bool AddParallelPorts(CCompositeDevice* group);
    virtual bool AddKeyboardController(CCompositeDevice* group);
    virtual bool AddNetworkCard(CCompositeDevice* group);
    virtual bool AddRtc(CCompositeDevice* group);
    virtual bool AddFlashRom();
};

}  // namespace emu
