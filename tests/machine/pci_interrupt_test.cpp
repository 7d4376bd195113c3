// A PCI function's interrupt on the 440FX board with ACPI tables ("BIOS" 1):
// the USB function (1.2, Interrupt Pin INTD#) runs a frame whose descriptor
// addresses a device that is not there, sets its status, and its INTx#
// reaches the processor through the PIIX's PIRQ routing (60h-63h) and a
// level entry of the I/O APIC; clearing the status drops the line. The
// swizzle is SeaBIOS's for this board (its PCI setup and DSDT _PRT): PIRQ
// (slot + pin - 2) mod 4, pin 1 = INTA#. On "BIOS" 0 (no APICs) the line
// reaches the 8259s, level-sensitive when the edge/level control register
// (4D0h-4D1h) says so.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "devices/apic_local.h"
#include "devices/ioapic.h"
#include "foundation/paths.h"
#include "framework/bus_clock.h"
#include "framework/console.h"
#include "framework/interrupt_bus.h"
#include "framework/memory_map.h"
#include "framework/port_space.h"
#include "framework/sound_output.h"
#include "machine/pc_at_computer.h"
#include "probe_firmware.h"
#include "machine/pci_bus.h"
#include "machine/piix_isa.h"

namespace {

namespace fs = std::filesystem;
using emu::CPcAtComputer;

// The probe ROM under the names the tests start with.
class FirmwareFolder : public machine_test::ProbeFirmwareFolder {
public:
    FirmwareFolder() : ProbeFirmwareFolder("pci-intx-", {"seabios-latest.bin", "seabios-isa.bin"}) {}
};

constexpr u32 kUsbBase = 0xC000;
constexpr u32 kFrameList = 0x10000;
constexpr u32 kDescriptor = 0x11000;
constexpr u8 kVector = 0x51;
constexpr u32 kLapic = 0xFEE00000;
constexpr u32 kIoApic = 0xFEC00000;

// Descriptor control/status: Active (23), IOC (24), error counter 3 (27-28).
constexpr u32 kActive = 1u << 23;
constexpr u32 kIoc = 1u << 24;

struct Board1 {
    FirmwareFolder firmware;
    common::CConsole console;
    emu::CSoundOutput sound;
    std::unique_ptr<CPcAtComputer> pc = std::make_unique<CPcAtComputer>();
    emu::CPortSpace* ports = nullptr;

    explicit Board1(i32 bios = 1) {
        pc->SetConsole(&console);
        pc->SetSoundOutput(&sound);
        EXPECT_TRUE(pc->BuildDevices());
        pc->biosSelector = bios;
        pc->memorySize = 16;
        pc->ValidateSettings(false);
        int rate = 0;
        EXPECT_TRUE(pc->Start(&rate));
        // The clock ticked by hand, as the controller would drive it.
        pc->GetBusClock()->SetFrequency(8000, nullptr, false);
        ports = pc->GetPortSpace();
        if (bios != 1) return;
        // The local APIC on, the I/O APIC's pin 11 a level entry to it.
        emu::MemoryMapWriteDword(kLapic + 0xF0, 0x1FF);
        SetEntry(11, kVector | emu::CIoApic::kLevel);
    }
    ~Board1() {
        if (pc->started) pc->Stop();
    }
    void SetEntry(int pin, u32 low) {
        emu::MemoryMapWriteDword(kIoApic, 0x10 + 2 * pin + 1);
        emu::MemoryMapWriteDword(kIoApic + 0x10, 0);
        emu::MemoryMapWriteDword(kIoApic, 0x10 + 2 * pin);
        emu::MemoryMapWriteDword(kIoApic + 0x10, low);
    }
    static u32 Address(int device, int function, int offset) {
        return 0x80000000u | device << 11 | function << 8 | (offset & 0xFC);
    }
    u32 ConfigRead(int device, int function, int offset) {
        ports->WriteDword(0xCF8, Address(device, function, offset));
        u8 status = 0;
        return ports->ReadDword(0xCFC, false, &status);
    }
    void ConfigWrite8(int device, int function, int offset, u8 value) {
        ports->WriteDword(0xCF8, Address(device, function, offset));
        ports->WriteByte(0xCFC + (offset & 3), value);
    }
    void ConfigWrite32(int device, int function, int offset, u32 value) {
        ports->WriteDword(0xCF8, Address(device, function, offset));
        ports->WriteDword(0xCFC, value);
    }
    u16 UsbRead(u32 offset) {
        u8 status = 0;
        return ports->ReadWord(kUsbBase + offset, false, &status);
    }
    bool PinHigh(int pin) const { return (pc->GetIoApic()->GetRegisters().pins >> pin) & 1; }
    // Bus-clock ticks until the controller reports a status or 100 ms pass.
    void RunFrames() {
        emu::CBusClock* clock = pc->GetBusClock();
        const int ticks = clock->GetRate() / 10;
        for (int i = 0; i < ticks && !(UsbRead(2) & 0x3); ++i) clock->Tick();
    }
    // The vector the processor takes now, or -1.
    int Take() {
        u32 line = 0, vector = 0;
        u64 address = 0;
        if (!pc->GetInterruptBus()->AcknowledgeInterrupt(true, &line, &vector, &address)) return -1;
        return static_cast<int>(vector);
    }
    void EndOfInterrupt() { emu::MemoryMapWriteDword(kLapic + 0xB0, 0); }
};

// The USB function at slot.2 with its window at kUsbBase, bus mastering,
// its PIRQ routed to IRQ 11, and every frame list entry naming one
// descriptor.
void PrepareUsb(Board1& m, u32 control, int slot = 1) {
    ASSERT_EQ(m.ConfigRead(slot, 2, 0x00), 0x70208086u);
    // INTD#: on slot 1 PIRQ (1 + 4 - 2) mod 4 = 3 (63h), on slot 7 PIRQ 1 (61h).
    ASSERT_EQ((m.ConfigRead(slot, 2, 0x3C) >> 8) & 0xFF, 4u);
    m.ConfigWrite8(slot, 0, slot == 1 ? 0x63 : 0x61, 11);
    m.ConfigWrite32(slot, 2, 0x20, kUsbBase | 1);
    m.ConfigWrite32(slot, 2, 0x04, 0x0005);
    for (u32 i = 0; i < 1024; ++i) emu::MemoryMapWriteDword(kFrameList + 4 * i, kDescriptor);
    emu::MemoryMapWriteDword(kDescriptor + 0, 1);  // link: terminate
    emu::MemoryMapWriteDword(kDescriptor + 4, control);
    // IN to device 5 endpoint 1, 8 bytes (length field 7).
    emu::MemoryMapWriteDword(kDescriptor + 8, 7u << 21 | 1u << 15 | 5u << 8 | 0x69);
    emu::MemoryMapWriteDword(kDescriptor + 12, 0x12000);
    m.ports->WriteDword(kUsbBase + 0x08, kFrameList);
    m.ports->WriteWord(kUsbBase + 0x06, 0);
}

TEST(PciInterrupt, UsbStatusReachesTheProcessorByUsbIntrEnables) {
    struct Case {
        const char* what;
        u16 enable;      // USBINTR
        u32 control;     // the descriptor's control/status
        u16 status;      // USBSTS after the frame (UHCI 1.1: bit 0 USBINT, bit 1 error)
        bool interrupt;  // INTx# asserted
    };
    // Time-out/CRC enable (bit 0), resume (bit 1), IOC (bit 2).
    const Case cases[] = {
        {"IOC enabled, descriptor with IOC", 0x4, kActive | kIoc | 3u << 27, 0x3, true},
        {"time-out enabled, no IOC", 0x1, kActive | 3u << 27, 0x2, true},
        {"IOC enabled, no IOC", 0x4, kActive | 3u << 27, 0x2, false},
        {"resume only", 0x2, kActive | kIoc | 3u << 27, 0x3, false},
        {"nothing enabled", 0x0, kActive | kIoc | 3u << 27, 0x3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board1 m;
        PrepareUsb(m, c.control);
        m.ports->WriteWord(kUsbBase + 0x04, c.enable);
        m.ports->WriteWord(kUsbBase + 0x00, 0x0001);
        m.RunFrames();
        EXPECT_EQ(m.UsbRead(2), c.status);
        // Retired with a time-out: Active clear, CRC/time-out (18) set, the
        // error counter run down, nothing transferred (7FFh).
        const u32 done = emu::MemoryMapReadDword(kDescriptor + 4, true);
        EXPECT_EQ(done, (c.control & kIoc) | 1u << 18 | 0x7FF);
        EXPECT_EQ(m.PinHigh(11), c.interrupt);
        EXPECT_EQ(m.Take(), c.interrupt ? kVector : -1);
        if (!c.interrupt) continue;
        // A level entry: still asserted at the EOI, so sent again.
        m.EndOfInterrupt();
        EXPECT_EQ(m.Take(), kVector);
        // Clearing the status (write 1 to clear) drops the line; the EOI
        // then finds nothing to send.
        m.ports->WriteWord(kUsbBase + 0x02, 0x3);
        EXPECT_FALSE(m.PinHigh(11));
        m.EndOfInterrupt();
        EXPECT_EQ(m.Take(), -1);
    }
}

TEST(PciInterrupt, RouteRegisterDecidesTheIsaLine) {
    Board1 m;
    PrepareUsb(m, kActive | kIoc | 3u << 27);
    m.ConfigWrite8(1, 0, 0x63, 0x80 | 11);  // disabled
    m.ports->WriteWord(kUsbBase + 0x04, 0x4);
    m.ports->WriteWord(kUsbBase + 0x00, 0x0001);
    m.RunFrames();
    ASSERT_EQ(m.UsbRead(2), 0x3);
    EXPECT_FALSE(m.PinHigh(11));
    // Enabling the route raises the line at once; moving it to IRQ 10 moves
    // the level; an unroutable IRQ (13) holds none.
    m.ConfigWrite8(1, 0, 0x63, 11);
    EXPECT_TRUE(m.PinHigh(11));
    m.ConfigWrite8(1, 0, 0x63, 10);
    EXPECT_FALSE(m.PinHigh(11));
    EXPECT_TRUE(m.PinHigh(10));
    m.ConfigWrite8(1, 0, 0x63, 13);
    EXPECT_FALSE(m.PinHigh(10));
    EXPECT_FALSE(m.PinHigh(13));
}

TEST(PciInterrupt, SwizzleAndSharedLines) {
    Board1 m;
    auto* bridge = dynamic_cast<emu::CPiixIsaBridge*>(m.pc->GetPciBus()->FindFunction(1, 0));
    ASSERT_NE(bridge, nullptr);
    // PIRQ A-D to IRQ 5, 9, 10, 11.
    const u8 irqs[4] = {5, 9, 10, 11};
    for (int i = 0; i < 4; ++i) m.ConfigWrite8(1, 0, 0x60 + i, irqs[i]);
    struct Case {
        int device;
        u8 pin;
        u8 irq;  // SeaBIOS: PIRQ (pin - 1 + device - 1) mod 4
    };
    const Case cases[] = {{1, 1, 5}, {1, 4, 11}, {2, 1, 9}, {2, 4, 5}, {3, 1, 10}, {3, 2, 11}, {4, 1, 11}, {5, 1, 5}};
    emu::CPciFunction a, b;
    for (const Case& c : cases) {
        bridge->SetPciInterrupt(&a, c.device, c.pin, true);
        EXPECT_EQ(bridge->GetDrivenIrqs(), 1u << c.irq) << c.device << " " << int(c.pin);
        bridge->SetPciInterrupt(&a, c.device, c.pin, false);
        EXPECT_EQ(bridge->GetDrivenIrqs(), 0u);
    }
    // Two functions on one PIRQ: the line stays up until both release it.
    bridge->SetPciInterrupt(&a, 2, 1, true);
    bridge->SetPciInterrupt(&b, 3, 4, true);  // PIRQ B too
    EXPECT_TRUE(m.PinHigh(9));
    bridge->SetPciInterrupt(&a, 2, 1, false);
    EXPECT_TRUE(m.PinHigh(9));
    bridge->SetPciInterrupt(&b, 3, 4, false);
    EXPECT_FALSE(m.PinHigh(9));
}

TEST(PciInterrupt, TheEightyFiftyNinesHoldALevelLineByTheEdgeLevelRegister) {
    struct Case {
        const char* what;
        u8 elcr2;         // port 4D1h: bit 3 is IRQ 11
        int afterEoi;     // the vector taken after the EOI, line still up
    };
    const Case cases[] = {{"level", 0x08, 0x2B}, {"edge", 0x00, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board1 m(0);
        // ICW1-ICW4: master vectors 20h, slave 28h on its IRQ 2; IRQ 2 and
        // 11 unmasked.
        const u8 init[2][4] = {{0x11, 0x20, 0x04, 0x01}, {0x11, 0x28, 0x02, 0x01}};
        for (int i = 0; i < 2; ++i) {
            const u32 base = i == 0 ? 0x20 : 0xA0;
            m.ports->WriteByte(base, init[i][0]);
            for (int k = 1; k < 4; ++k) m.ports->WriteByte(base + 1, init[i][k]);
        }
        m.ports->WriteByte(0x21, 0xFB);
        m.ports->WriteByte(0xA1, 0xF7);
        // Bits the register cannot hold (IRQ 8 and 13) read back 0.
        m.ports->WriteByte(0x4D1, static_cast<u8>(c.elcr2 | 0x21));
        u8 status = 0;
        EXPECT_EQ(m.ports->ReadByte(0x4D1, false, &status), c.elcr2);
        PrepareUsb(m, kActive | kIoc | 3u << 27, 7);
        m.ports->WriteWord(kUsbBase + 0x04, 0x4);
        m.ports->WriteWord(kUsbBase + 0x00, 0x0001);
        m.RunFrames();
        ASSERT_EQ(m.UsbRead(2), 0x3);
        EXPECT_EQ(m.Take(), 0x2B);
        auto eoi = [&] {
            m.ports->WriteByte(0xA0, 0x20);
            m.ports->WriteByte(0x20, 0x20);
        };
        eoi();
        EXPECT_EQ(m.Take(), c.afterEoi);
        if (c.afterEoi >= 0) eoi();
        // The status cleared: the line falls and nothing more is taken.
        m.ports->WriteWord(kUsbBase + 0x02, 0x3);
        EXPECT_EQ(m.Take(), -1);
    }
}

}  // namespace
