// The PCI-to-ISA bridge of the PIIX south bridges (PIIX, PIIX3, PIIX4):
// function 0 of the south bridge on the 430 and 440 boards. It shows the
// bridge's PCI identity and keeps its device-specific registers (40h-FFh)
// with each generation's reset values and writable bits. It routes the PCI
// interrupt lines: a function's INTx# reaches PIRQ (device + pin - 2) mod 4
// (A-D, the swizzle of the board's routing tables), and a PIRQ whose route
// register (60h-63h) is enabled and names IRQ 3-7, 9-12, 14 or 15 holds that
// ISA line high while any function drives it. The edge/level control
// register (ports 4D0h-4D1h, IRQ 0-2, 8 and 13 always edge) makes the 8259s'
// inputs level-sensitive. Top of memory, BIOS decoding
// and the APIC base are not derived from the registers. The legacy devices
// behind the bridge are built by the AT computer and the board.
#pragma once

#include <utility>
#include <vector>

#include "foundation/types.h"
#include "framework/pci_function.h"

namespace emu {

// The bridge's saved registers, set up with the configuration header
// (piix_isa.cpp); the bridge is its own record.
struct PiixIsaState {
    static constexpr int kChipRegisterBytes = 52;

    // ---- guest-visible
    // 4Ch, 4Eh, 60h-63h, 69h, 6Ah, 70h-71h, 76h-77h, 78h, A0h, A2h, A4h,
    // A8h, AAh, ACh, AEh, 80h, 82h, 64h, 90h, 92h, 94h, B0h, CBh at fixed
    // places, the edge/level control bytes (ports 4D0h, 4D1h) at 50 and 51;
    // bytes between them stay 0.
    u8 chipRegisters[kChipRegisterBytes] = {};
};

class CPiixIsaBridge : public CPciDevice, public PiixIsaState, public CPciInterruptRouter {
public:
    static constexpr u16 kVendorIntel = 0x8086;

    CPiixIsaBridge();
    ~CPiixIsaBridge() override;

    // Kept although it only forwards: the bridge's interface names it.
    bool RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) override;
    // The device base, then the table.
    bool SaveState(common::CStateArchive* archive) override;
    // Refused whole on a "VER" other than 0 or a "PCIR" of another length.
    // The lines the loaded routes give are taken as driven already (the
    // interrupt controllers' states hold them).
    bool LoadState(common::CStateArchive* archive, void* context) override;
    // Forgets the functions' lines and drives none; places ports 4D0h-4D1h.
    bool Start(int* value) override;
    void Stop() override;
    static bool OnElcrRead(void* context, u32 port, u32 size, void* buffer, bool peek);
    static bool OnElcrWrite(void* context, u32 port, u32 size, const void* buffer);

    void SetPciInterrupt(const CPciFunction* source, i32 device, u8 pin, bool asserted) override;
    // The PIRQ (0-3 for A-D) that pin 1-4 of device reaches.
    static int PirqOf(i32 device, u8 pin) { return (device + pin - 2) & 3; }
    // Bit n: ISA IRQ n is held by a routed PIRQ.
    u16 GetDrivenIrqs() const { return drivenIrqs_; }

    // (header, null): identity and the generation's reset values.
    // (null, header): status 0200h, no BARs, no ROM, interrupt line 0.
    bool InitHeader(u8* header, u8* fixHeader) override;
    bool WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1, u8 reserved2) override;
    bool ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2, bool peek) override;
    // Kept although it only forwards: the bridge's interface names it.
    void OnResourceChange(u32 a, u32 b, u32 c, u8 d, u32 e) override;

    // The device id the generation shows: 122Eh (PIIX, and any value
    // outside 1-3), 7000h (PIIX3), 7110h (PIIX4, PIIX4E).
    u16 GetDeviceId() const;

    // ---- set by the board before the machine starts
    // 0 PIIX, 1 PIIX3, 2 PIIX4, 3 PIIX4E (as 2). Any other value is the
    // PIIX.
    i32 generation = 0;

private:
    // 0 PIIX, 1 PIIX3, 2 PIIX4: the column of the register tables.
    int GenerationClass() const;
    // The IRQ lines the asserted PIRQs reach now; with drive, raises and
    // lowers the ones that changed.
    void UpdateIrqLines(bool drive);
    // Hands the edge/level control bytes to the 8259s.
    void ApplyElcr();

    // The functions driving their lines, with the PIRQ each reaches.
    std::vector<std::pair<const CPciFunction*, int>> asserted_;
    u16 drivenIrqs_ = 0;
};

}  // namespace emu
