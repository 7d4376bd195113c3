// Start and Stop of the PC/AT machine on the probe ROM: memory below 1 MB,
// the unclaimed-memory fallbacks, the firmware flags of the CPU, the wanted
// synchronisation rate, the board enablement, and a second Start that
// installs nothing twice.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "cpu/core/state.h"
#include "cpu/core/x86_cpu.h"
#include "foundation/paths.h"
#include "framework/bus_clock.h"
#include "framework/console.h"
#include "framework/memory_map.h"
#include "framework/page_entry.h"
#include "framework/sound_output.h"
#include "devices/apic_local.h"
#include "devices/i8042.h"
#include "devices/ioapic.h"
#include "devices/pic8259.h"
#include "devices/pit8254.h"
#include "devices/serial_mouse.h"
#include "devices/sound_blaster.h"
#include "foundation/menu.h"
#include "framework/port_space.h"
#include "machine/chipset.h"
#include "machine/pc_at_computer.h"
#include "probe_firmware.h"

namespace {

namespace fs = std::filesystem;
using emu::CPcAtComputer;

// The probe ROM under the names the tests start with.
class FirmwareFolder : public machine_test::ProbeFirmwareFolder {
public:
    FirmwareFolder() : ProbeFirmwareFolder("pcat-start-", {"seabios-isa.bin", "bios_440fx.bin"}) {}
};

struct Machine {
    FirmwareFolder firmware;
    common::CConsole console;
    emu::CSoundOutput sound;
    std::unique_ptr<CPcAtComputer> pc = std::make_unique<CPcAtComputer>();
    Machine(i32 bios = 0, bool dos = false) {
        pc->SetConsole(&console);
        pc->SetSoundOutput(&sound);
        EXPECT_TRUE(pc->BuildDevices());
        pc->biosSelector = bios;
        pc->dosMode = dos;
        pc->memorySize = 16;
        pc->ValidateSettings(false);
    }
    ~Machine() {
        if (pc->started) pc->Stop();
    }
    int Start() {
        int rate = 0;
        EXPECT_TRUE(pc->Start(&rate)) << Lines();
        return rate;
    }
    std::string Lines() {
        std::string out;
        for (int i = 0; i < console.GetLineCount(); ++i) {
            common::CNarrowString line;
            u32 colour;
            console.GetLine(i, &line, &colour);
            out += std::string(line.c_str()) + "\n";
        }
        return out;
    }
    int ArmedEvents(const char* name) const {
        int n = 0;
        for (auto* e = pc->GetBusClock()->GetFirstArmedEvent(); e; e = e->next)
            if (e->name && std::string(e->name) == name) ++n;
        return n;
    }
};


TEST(PcAtStart, ParallelPortsAndNetworkCardAnswerAtTheirPorts) {
    Machine m;
    m.Start();
    emu::CPortSpace* ports = m.pc->GetPortSpace();
    u8 status = 0;
    EXPECT_EQ(ports->ReadByte(0x379, false, &status), 0x0F);
    EXPECT_EQ(ports->ReadByte(0x27A, false, &status), 0xC4);
    // The ports answer bytes only: a word is read as data, then status.
    EXPECT_EQ(ports->ReadWord(0x378, false, &status), 0x0F00);
    // The card's physical address reads back in page 1.
    ports->WriteByte(0x300, 0x40);
    ports->WriteByte(0x301, 0x52);
    ports->WriteByte(0x306, 0x56);
    EXPECT_EQ(ports->ReadByte(0x301, false, &status), 0x52);
    EXPECT_EQ(ports->ReadByte(0x306, false, &status), 0x56);
    EXPECT_EQ(ports->ReadByte(0x310, false, &status), 0xFF);
    EXPECT_EQ(ports->ReadByte(0x320, false, &status), 0xFF);
}

TEST(PcAtStart, MemoryBelowOneMegabyteAndTheFallbacks) {
    Machine m;
    m.Start();
    emu::CMemoryMap* map = m.pc->GetMemoryMap();
    auto flags = [&](u32 page) { return map->GetPageEntry(page)->flags; };
    // RAM read-write; A0000h-BFFFFh read-write with an enabled adapter,
    // only readable without one.
    emu::CDevice* adapter = m.pc->GetVideoAdapter(0);
    const bool withAdapter = adapter && adapter->IsEnabled();
    EXPECT_EQ(flags(0) & 3, 3u);
    EXPECT_EQ(flags(0x27F) & 3, 3u);
    EXPECT_EQ(flags(0x280) & 3, withAdapter ? 3u : 1u);
    EXPECT_EQ(flags(0x2FF) & 3, withAdapter ? 3u : 1u);
    // C0000h-FFFFFh read-write; C0000h-CFFFFh and E0000h-FFFFFh marked
    // for the memory state (bit 10 set, bit 11 clear).
    for (u32 page : {0x300u, 0x33Fu, 0x380u, 0x3FFu}) {
        EXPECT_EQ(flags(page) & 3, 3u) << std::hex << page;
        EXPECT_EQ(flags(page) & 0xC00, 0x400u) << std::hex << page;
    }
    EXPECT_EQ(flags(0x340) & 3, 3u);

    // The legacy window's fallback takes a text-mode write into RAM.
    const u8 cell = 0x5A;
    EXPECT_TRUE(CPcAtComputer::WriteUnclaimed(m.pc.get(), 0xB8000, 0, 1, &cell));
    EXPECT_EQ(emu::g_memoryTables.ramBase[0xB8000], 0x5A);
    u8 back = 0;
    EXPECT_TRUE(CPcAtComputer::ReadUnclaimed(m.pc.get(), 0xB8000, 0, 1, &back, false));
    EXPECT_EQ(back, 0x5A);
    if (!withAdapter) {
        // Without an adapter the guest's own write gets there too.
        emu::MemoryMapWriteByte(0xB8001, 0xA5);
        EXPECT_EQ(emu::g_memoryTables.ramBase[0xB8001], 0xA5);
        EXPECT_EQ(emu::CMemoryBus::ReadByte(0, 0xB8001, false), 0xA5);
    }

    // The scratch page at FEF00000h: zero after Start, bytes only.
    EXPECT_EQ(emu::CMemoryBus::ReadByte(0, 0xFEF00010, false), 0);
    emu::MemoryMapWriteByte(0xFEF00010, 0x77);
    EXPECT_EQ(emu::CMemoryBus::ReadByte(0, 0xFEF00010, false), 0x77);
    u16 word = 0;
    EXPECT_FALSE(CPcAtComputer::ReadUnclaimed(m.pc.get(), 0xFEF00010, 0, 2, &word, false));
    u8 byte = 0;
    EXPECT_TRUE(CPcAtComputer::ReadUnclaimed(m.pc.get(), 0xFEF00FFF, 0, 1, &byte, false));
    EXPECT_FALSE(CPcAtComputer::ReadUnclaimed(m.pc.get(), 0xFEF01000, 0, 1, &byte, false));
    EXPECT_FALSE(CPcAtComputer::ReadUnclaimed(m.pc.get(), 0xFEF00010, 1, 1, &byte, false));
    // A video-window access that runs past C0000h is not handled.
    u32 dword = 0;
    EXPECT_FALSE(CPcAtComputer::ReadUnclaimed(m.pc.get(), 0xBFFFE, 0, 4, &dword, false));

    m.pc->Stop();
    EXPECT_FALSE(CPcAtComputer::ReadUnclaimed(m.pc.get(), 0xFEF00010, 0, 1, &byte, false));
}

TEST(PcAtStart, FirmwareFlagsOfTheCpu) {
    struct Case {
        i32 bios;
        bool dos;
        u8 fwrb1, fwrb2, fwrb3, fwrb4;
    };
    const Case cases[] = {
        {0, false, 0, 0, 0, 0},
        {0, true, 1, 1, 0, 0},
        {107, false, 0, 0, 0, 1},
        {107, true, 1, 1, 1, 1},
    };
    for (const Case& c : cases) {
        Machine m(c.bios, c.dos);
        X86ResetOnFailedDelivery = 0;
        m.Start();
        SCOPED_TRACE(testing::Message() << c.bios << " " << c.dos);
        EXPECT_EQ(X86DosModeFlag, c.fwrb1);
        EXPECT_EQ(X86MachineFlag2, c.fwrb2);
        EXPECT_EQ(X86MachineFlag3, c.fwrb3);
        EXPECT_EQ(X86OneElementMode, c.fwrb4);
        EXPECT_EQ(X86ResetOnFailedDelivery, 1);
    }
}

TEST(PcAtStart, OnlyTheCurrentBoardIsEnabled) {
    for (i32 bios : {0, 107}) {
        Machine m(bios);
        m.Start();
        const int current = bios == 0 ? 0 : 8;
        EXPECT_EQ(m.pc->GetCurrentBoard(), m.pc->GetBoard(current));
        for (int i = 0; i < CPcAtComputer::kBoardCount; ++i)
            EXPECT_EQ(m.pc->GetBoard(i)->IsEnabled(), i == current) << bios << " " << i;
        // The firmware A20 flag belongs to the SeaBIOS choices; with it port
        // 92h sets the CPU's A20 mask bit directly.
        EXPECT_EQ(m.pc->GetFirmwareA20(), bios == 0);
        emu::CCpuInterface* cpu = m.pc->GetMainCpu();
        cpu->SetAddressMask(cpu->GetAddressMask() & ~0x100000ull);
        const u8 on = 0x02;
        ASSERT_TRUE(CPcAtComputer::WriteSystemPort(m.pc.get(), 0x92, 1, &on));
        EXPECT_NE(cpu->GetAddressMask() & 0x100000, 0u) << bios;
    }
}

TEST(PcAtStart, WantedSynchronisationRate) {
    struct Case {
        i32 speedIndex;  // 0: the CPU runs at maximum speed
        i32 bios;
        bool dos;
        int rate;
    };
    const Case cases[] = {
        {1, 0, false, 22050}, {1, 107, true, 22050}, {0, 0, false, 8000},
        {0, 0, true, 4000},   {0, 107, false, 12000}, {0, 107, true, 6000},
    };
    for (const Case& c : cases) {
        Machine m(c.bios, c.dos);
        m.pc->GetX86Cpu()->X86CpuSpeedIndex = c.speedIndex;
        int rate = 0;
        ASSERT_TRUE(m.pc->Start(&rate));
        EXPECT_EQ(rate, c.rate) << c.speedIndex << " " << c.bios << " " << c.dos;
        m.pc->Stop();
        // A caller's larger rate stays.
        rate = 44100;
        ASSERT_TRUE(m.pc->Start(&rate));
        EXPECT_EQ(rate, 44100);
    }
}

TEST(PcAtStart, StartStopStartInstallsNothingTwice) {
    Machine m;
    m.Start();
    EXPECT_EQ(m.ArmedEvents("RefreshEvent"), 1);
    m.pc->Stop();
    m.Start();
    EXPECT_EQ(m.ArmedEvents("RefreshEvent"), 1);
    // The debug line starts empty again and the latches are clear.
    EXPECT_EQ(m.pc->GetDebugLine().GetLength(), 0);
    EXPECT_EQ(m.pc->GetPortBLatch(), 0);
}

}  // namespace

TEST(PcAtStart, LegacyDevicesAnswerAtTheirPlaces) {
    Machine m;
    m.Start();
    emu::CPortSpace* ports = m.pc->GetPortSpace();
    auto in = [&](u32 port) {
        u8 status = 0;
        return ports->ReadByte(port, false, &status);
    };
    // A register each device keeps as written, one per placed device.
    struct Case {
        const char* what;
        u32 index;  // written to the index port first, or 0
        u32 indexPort;
        u32 port;
        u8 value;
    };
    const Case cases[] = {
        {"COM1 scratch", 0, 0, 0x3FF, 0x5A},
        {"COM2 scratch", 0, 0, 0x2FF, 0xA5},
        {"master mask", 0, 0, 0x21, 0xFA},
        {"slave mask", 0, 0, 0xA1, 0x3C},
        {"DMA page register 80h", 0, 0, 0x80, 0x87},
        {"DMA page register 8Fh", 0, 0, 0x8F, 0x12},
        {"CMOS byte 40h", 0x40, 0x70, 0x71, 0x5A},
        {"extended CMOS byte 90h", 0x90, 0x72, 0x73, 0xC3},
    };
    for (const Case& c : cases) {
        if (c.indexPort) ports->WriteByte(c.indexPort, static_cast<u8>(c.index));
        ports->WriteByte(c.port, c.value);
        if (c.indexPort) ports->WriteByte(c.indexPort, static_cast<u8>(c.index));
        EXPECT_EQ(in(c.port), c.value) << c.what;
    }
    // Timer 2 through port 61h: gate and speaker bits read back.
    ports->WriteByte(0x61, 0x03);
    EXPECT_EQ(in(0x61) & 0x03, 0x03);
    EXPECT_TRUE(m.pc->GetTimer()->Channel(2)->GetGate());
    ports->WriteByte(0x61, 0x00);
    EXPECT_EQ(in(0x61) & 0x03, 0x00);
    // "BIOS" 0: the APICs stay out of the started set.
    EXPECT_FALSE(m.pc->GetIoApic()->started);
    EXPECT_FALSE(m.pc->GetLocalApic()->started);
    EXPECT_TRUE(m.pc->GetInterruptControllers()->started);
    // Started twice without a stop: the keyboard controller refuses.
    int rate = 0;
    EXPECT_FALSE(m.pc->Start(&rate));
}

TEST(PcAtStart, MouseKindChoosesWhereTheMouseIs) {
    struct Case {
        i32 kind;
        bool onKeyboardController;
        bool onCom2;
    };
    const Case cases[] = {{0, true, false}, {1, false, true}, {2, false, false}};
    for (const Case& c : cases) {
        Machine m;
        m.pc->mouseKind = c.kind;
        m.Start();
        EXPECT_EQ(m.pc->GetKeyboardController()->GetState().mouseAttached != 0, c.onKeyboardController) << c.kind;
        EXPECT_EQ(m.pc->GetKeyboardController()->GetState().keyboardAttached, 1) << c.kind;
        EXPECT_EQ(m.pc->GetCom2()->IsConnected(), c.onCom2) << c.kind;
    }
}

namespace {

// The Sound Blaster's IRQ follows its menu at the next Start: the menu
// changes only "DefaultIRQ" while the machine is stopped.
TEST(PcAtStart, SoundBlasterTakesItsMenuIrqAtStart) {
    Machine m;
    auto* group = dynamic_cast<emu::CEmuObjectGroup*>(m.pc->FindChild("SBADL"));
    ASSERT_TRUE(group);
    auto* blaster = dynamic_cast<emu::CSoundBlaster*>(group->FindChild("SBA"));
    ASSERT_TRUE(blaster);
    auto pick = [&](const char* text) {
        common::CMenuItem menu;
        blaster->BuildMenu(&menu, 4);
        common::CMenuItemBase* sub = menu.GetChildCount() > 0 ? menu.GetChild(menu.GetChildCount() - 1) : nullptr;
        ASSERT_TRUE(sub);
        for (int i = 0; i < sub->GetChildCount(); ++i) {
            common::CMenuItemBase* item = sub->GetChild(i);
            if (item->GetText() && item->GetText()->Compare(text) == 0) {
                item->Activate();
                return;
            }
        }
        FAIL() << "no item " << text;
    };
    ASSERT_EQ(blaster->irqNumber, 7);
    pick("IRQ 5");
    EXPECT_EQ(blaster->defaultIrq, 5);
    EXPECT_EQ(blaster->irqNumber, 7) << "the menu itself leaves the resource";
    m.Start();
    EXPECT_EQ(blaster->irqNumber, 5);
    EXPECT_TRUE(blaster->irqEnabled);
    m.pc->Stop();
    pick("IRQ 7");
    m.Start();
    EXPECT_EQ(blaster->irqNumber, 7);
    EXPECT_TRUE(blaster->irqEnabled);
}

}  // namespace
