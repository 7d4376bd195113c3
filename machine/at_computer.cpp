#include "machine/at_computer.h"

#include <cstring>

#include "cpu/core/x86_cpu.h"
#include "devices/adlib.h"
#include "devices/apic_local.h"
#include "devices/dma8237.h"
#include "devices/i8042.h"
#include "devices/ioapic.h"
#include "devices/ne2000.h"
#include "devices/parallel_port.h"
#include "devices/pic8259.h"
#include "devices/pit8254.h"
#include "devices/rtc_cmos.h"
#include "devices/serial_mouse.h"
#include "devices/sound_blaster.h"
#include "devices/uart16550.h"
#include "foundation/menu.h"
#include "foundation/settings.h"
#include "framework/port_space.h"
#include "machine/chipset.h"
#include "storage/flash_rom.h"

namespace emu {

CAtComputer::CAtComputer() { SetName("ACHST"); }

bool CAtComputer::RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) {
    if (registry) registry->BindInt32(common::CNarrowString("MouseKind"), &mouseKind);
    return CComputer::RegisterSettings(registry, onlyEnabled);
}

bool CAtComputer::ValidateAtSettings(bool onlyEnabled) {
    const bool children = CEmuObjectGroup::ValidateSettings(onlyEnabled);
    if (static_cast<u32>(mouseKind) > 2) {
        mouseKind = 0;
        return false;
    }
    return children;
}

CCompositeDevice* CAtComputer::AddGroup(const char* name) {
    auto* group = new CCompositeDevice;
    if (!AddChild(group, name)) {
        delete group;
        return nullptr;
    }
    return group;
}

CCompositeDevice* CAtComputer::GetGroup(const char* name) const {
    return dynamic_cast<CCompositeDevice*>(FindChild(name));
}

bool CAtComputer::BuildDevices() {
    if (!CComputer::BuildDevices()) return false;

    // The processor keeps its own name.
    auto* cpu = new CX86Cpu;
    if (!AddChild(cpu)) {
        delete cpu;
        return false;
    }
    cpu_ = cpu;

    if (!AddVideo()) return false;
    CCompositeDevice* timers = AddGroup(kTimerGroup);
    if (!timers || !AddTimer(timers)) return false;
    CCompositeDevice* dma = AddGroup(kDmaGroup);
    if (!dma || !AddDmaControllers(dma)) return false;
    CCompositeDevice* sound = AddGroup(kSoundGroup);
    if (!sound || !AddSound(sound)) return false;
    CCompositeDevice* pics = AddGroup(kInterruptGroup);
    if (!pics || !AddInterruptControllers(pics)) return false;
    CCompositeDevice* serial = AddGroup(kSerialGroup);
    if (!serial || !AddSerialPorts(serial)) return false;
    CCompositeDevice* parallel = AddGroup(kParallelGroup);
    if (!parallel || !AddParallelPorts(parallel)) return false;
    CCompositeDevice* keyboard = AddGroup(kKeyboardGroup);
    if (!keyboard || !AddKeyboardController(keyboard)) return false;
    CCompositeDevice* network = AddGroup(kNetworkGroup);
    if (!network || !AddNetworkCard(network)) return false;
    // The RTC is built late but sits in the timer group after the timer.
    if (!AddRtc(timers)) return false;
    return AddFlashRom();
}

// "PITC": input clock 1,190,000 Hz on all channels; channel 2 drives the
// speaker; channel 0 on IRQ 0; ports 40h-42h, control port 43h.
bool CAtComputer::AddTimer(CCompositeDevice* group) {
    auto* pit = AddDevice(group, new CPit8254, "PITC");
    if (!pit) return false;
    timer_ = pit;
    pit->SetInputClock(kTimerClock);
    CPitChannel* speaker = pit->Channel(2);
    speaker->SetSpeaker(true);
    speaker->SetSmoothRewrite(true);
    speaker->SetGate(false);
    speaker->SetOutputEnable(false);
    if (!pit->Channel(0)->SetIrq(0)) return false;
    for (int i = 0; i < 3; ++i)
        if (!pit->Channel(i)->SetDataPort(0x40 + i)) return false;
    return pit->SetModePort(0x43);
}

// "DMAA" (ports 00h-0Fh, page registers 80h-8Fh) and "DMAB" (C0h-CFh,
// D0h-DFh), numbered once both are in the group.
bool CAtComputer::AddDmaControllers(CCompositeDevice* group) {
    auto* first = AddDevice(group, new CDma8237, "DMAA");
    if (!first) return false;
    dma1_ = first;
    auto* second = AddDevice(group, new CDma8237, "DMAB");
    if (!second) return false;
    dma2_ = second;
    return first->Configure(1) && second->Configure(2);
}

// "SBA" (ports 220h-22Fh, IRQ "DefaultIRQ", DMA channel 1 of controller 1)
// and "Adlib / OPL2" (ports 388h-389h) as its FM part.
bool CAtComputer::AddSound(CCompositeDevice* group) {
    auto* blaster = AddDevice(group, new CSoundBlaster, "SBA");
    if (!blaster) return false;
    soundBlaster_ = blaster;
    blaster->SetDmaChannel(dma1_ ? dma1_->Channel(1) : nullptr);
    if (!blaster->SetBasePort(0x220) || !blaster->SetIrqResource(blaster->defaultIrq, true, true)) return false;
    auto* adlib = AddDevice(group, new CAdlib, "ADLIB", "Adlib / OPL2");
    if (!adlib) return false;
    adlib->SetBasePort(0x388);
    blaster->SetFmCard(adlib, 0x388);
    return true;
}

// "APOI", "PICAT" (master 20h-21h, slave A0h-A1h), "APXC". Device lines
// reach the I/O APIC's pins and the 8259 pair beside it; the pair's output
// is the local APIC's LINT0, and the I/O APIC sends to the local APIC and
// takes its EOI broadcast.
bool CAtComputer::AddInterruptControllers(CCompositeDevice* group) {
    auto* io = AddDevice(group, new CIoApic, "APOI");
    if (!io) return false;
    ioApic_ = io;
    auto* pair = AddDevice(group, new CAtPicPair, "PICAT");
    if (!pair) return false;
    interruptControllers_ = pair;
    if (!pair->Master()->SetPorts(0x20) || !pair->Slave()->SetPorts(0xA0)) return false;
    auto* local = AddDevice(group, new CLocalApic, "APXC");
    if (!local) return false;
    localApic_ = local;
    io->SetTarget(local);
    local->SetIoApic(io);
    local->SetLegacyController(pair);
    return true;
}

// "CM1": COM1 at 3F8h, IRQ 4; "CM2": the serial mouse at 2F8h, IRQ 3; both
// clocked at 1,843,200 Hz.
bool CAtComputer::AddSerialPorts(CCompositeDevice* group) {
    auto* com1 = AddDevice(group, new CUart16550, "CM1");
    if (!com1) return false;
    com1_ = com1;
    com1->SetInputClock(kUartClock);
    if (!com1->SetBasePort(0x3F8) || !com1->SetIrqResource(4, true, true)) return false;
    auto* com2 = AddDevice(group, new CSerialMouse, "CM2");
    if (!com2) return false;
    com2_ = com2;
    com2->SetInputClock(kUartClock);
    return com2->SetBasePort(0x2F8) && com2->SetIrqResource(3, true, true);
}

// "LPT12841" at 378h, "LPT12842" at 278h.
bool CAtComputer::AddParallelPorts(CCompositeDevice* group) {
    auto* first = AddDevice(group, new CParallelPort, "LPT12841");
    if (!first) return false;
    lpt1_ = first;
    first->SetBasePort(0x378);
    auto* second = AddDevice(group, new CParallelPort, "LPT12842");
    if (!second) return false;
    lpt2_ = second;
    second->SetBasePort(0x278);
    return true;
}

// "Keyboard": keyboard IRQ 1, mouse IRQ 12, command and status port 64h;
// port 60h belongs to the machine.
bool CAtComputer::AddKeyboardController(CCompositeDevice* group) {
    auto* kbc = AddDevice(group, new CKbc8042, "Keyboard");
    if (!kbc) return false;
    keyboardController_ = kbc;
    if (!kbc->SetIrqs(1, 12) || !kbc->SetPorts(0x64, 0x64, -1)) return false;
    kbc->SetNumpadMouseAvailable(true);
    return true;
}

// "NIC Ne2000": ports 300h-31Fh, IRQ 3.
bool CAtComputer::AddNetworkCard(CCompositeDevice* group) {
    auto* card = AddDevice(group, new CNe2000, nullptr);
    if (!card) return false;
    networkCard_ = card;
    return card->SetBasePort(0x300) && card->SetIrqResource(3, true, true);
}

// "RCMS": ports 70h-71h, IRQ 8, 256 bytes of CMOS (ports 72h-75h).
bool CAtComputer::AddRtc(CCompositeDevice* group) {
    auto* rtc = AddDevice(group, new CRtcCmos, "RCMS");
    if (!rtc) return false;
    rtc_ = rtc;
    return rtc->SetPorts(0x70) && rtc->SetIrqResource(8, true, false) && rtc->SetCmosSize(256);
}

// "Flash BIOS", a child of the machine.
bool CAtComputer::AddFlashRom() {
    auto* rom = new CFlashRom;
    if (!AddChild(rom)) {
        delete rom;
        return false;
    }
    flashRom_ = rom;
    flashRomDevice_ = rom;
    return true;
}

bool CAtComputer::Start(int* value) {
    if (videoSelector_) videoSelector_->ApplySelection();
    if (keyboardController_) {
        if (keyboardController_->started) return false;
        keyboardController_->SetKeyboardAttached(true);
        keyboardController_->SetPs2Mode(true);
        keyboardController_->SetMouseAttached(mouseKind == 0);
    }
    if (com2_) com2_->SetEnabled(mouseKind == 1);
    if (!CComputer::Start(value)) return false;
    CPortSpace* ports = GetPortSpace();
    if (!ports || !ports->SetReadHandler(0x22, this, ReadPort22) || !ports->SetReadHandler(0x23, this, ReadPort22) ||
        !ports->SetWriteHandler(0x22, this, WritePort22) || !ports->SetWriteHandler(0x23, this, WritePort22))
        return false;
    // The CMOS drive bytes from the drives attached by now.
    return !rtc_ || rtc_->PrepareBoot();
}

bool CAtComputer::RequestReset(bool value) {
    const bool result = CComputer::RequestReset(value);
    if (rtc_) rtc_->SetGuestOsKind(rtc_->GetGuestOsKind());
    return result;
}

void CAtComputer::BuildMenu(common::CMenuItem* menu, int kind) {
    CComputer::BuildMenu(menu, kind);
    if (!menu || kind != 5) return;
    menu->AddSeparator();
    common::CMenuItemBase* mouse = menu->AddItemById(kTextAttachedMouse);
    if (!mouse) return;
    auto* field = reinterpret_cast<u32*>(&mouseKind);
    const int texts[3] = {kTextPs2Mouse, kTextSerialMouse, kTextNoMouse};
    for (u32 value = 0; value < 3; ++value) {
        common::CMenuItemBase* item = mouse->AddRadioItemById(texts[value], field, value, &started, 0);
        if (item && value < 2) {
            mouse->CheckWhenItem(item, true);
            mouse->AddSeparator();
        }
    }
}

CDevice* CAtComputer::GetVideoAdapter(int index) {
    return index == 0 ? videoAdapterDevice_ : nullptr;
}

bool CAtComputer::ReadPort22(void*, u32, u32 size, void* buffer, bool) {
    if (size != 1) return false;
    *static_cast<u8*>(buffer) = 0xFF;
    return true;
}

bool CAtComputer::WritePort22(void*, u32, u32 size, const void*) { return size == 1; }

}  // namespace emu
