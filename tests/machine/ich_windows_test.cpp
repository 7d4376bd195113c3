// The windows of the ICH functions and the Super I/O, moved by a guest over
// the disk controller (1F0h-1F7h, 3F6h), the floppy controller (3F2h-3F5h)
// and the keyboard controller (60h, 64h) and away again: those devices
// answer as before.
#include <gtest/gtest.h>

#include <vector>

#include "devices/i8042.h"
#include "machine/ac97.h"
#include "machine/ich_lpc.h"
#include "machine/superio.h"
#include "storage/ata_controller.h"
#include "storage/fdc765.h"
#include "tests/machine/piix_fixture.h"

namespace {

using piix_fixture::CPciFixture;

constexpr int kDev = 31;

// Ports the legacy devices answer; reads are peeks, so nothing changes.
const u32 kPorts[] = {0x1F1, 0x1F2, 0x1F3, 0x1F4, 0x1F5, 0x1F6, 0x1F7, 0x3F6, 0x3F4, 0x60, 0x64};

struct Machine {
    Machine() {
        ata = fx.Add(new emu::CAtaController, "HDC_0");
        EXPECT_TRUE(ata->SetCommandPorts(0x1F0));
        EXPECT_TRUE(ata->SetControlPorts(0x3F6));
        fdc = fx.Add(new emu::CFloppyController765, "FDC");
        EXPECT_TRUE(fdc->RegisterPorts(0x3F2, 0x3F4, 0x3F5));
        kbc = fx.Add(new emu::CKbc8042, "Keyboard");
        EXPECT_TRUE(kbc->SetIrqs(1, 12));
        EXPECT_TRUE(kbc->SetPorts(0x64, 0x64, 0x60));
        sio = fx.Add(new emu::CSuperIoIt8712, "SI8O7IET");
        lpc = fx.AddFunction(new emu::CIchLpcBridge, "LP0_01I", kDev);
        lpc->generation = 50;
        audio = fx.AddSubFunction(lpc, new emu::CAc97Audio, "AC0A01I", 5);
        audio->chipsetGeneration = 20;
        EXPECT_TRUE(fx.Start());
    }
    // The floppy controller's main status flips DIO on every read, so only
    // its other bits are compared.
    std::vector<u8> Legacy() {
        std::vector<u8> values;
        for (u32 port : kPorts) values.push_back(static_cast<u8>(fx.in8(port, true) & (port == 0x3F4 ? 0xBF : 0xFF)));
        return values;
    }
    void SuperIo(u8 index, u8 value) {
        fx.out8(0x2E, index);
        fx.out8(0x2F, value);
    }

    CPciFixture fx;
    emu::CAtaController* ata = nullptr;
    emu::CFloppyController765* fdc = nullptr;
    emu::CKbc8042* kbc = nullptr;
    emu::CSuperIoIt8712* sio = nullptr;
    emu::CIchLpcBridge* lpc = nullptr;
    emu::CAc97Audio* audio = nullptr;
};

TEST(IchWindows, LegacyDevicesAnswerAfterWindowsMovedOverThemAndAway) {
    Machine m;
    CPciFixture& fx = m.fx;
    const std::vector<u8> before = m.Legacy();
    // Each legacy device decodes: none of its ports floats (the keyboard
    // controller's empty output buffer at 60h reads FFh; its status does not).
    for (size_t i = 0; i < before.size(); ++i) {
        if (kPorts[i] != 0x60) {
            EXPECT_NE(before[i], 0xFF) << std::hex << kPorts[i];
        }
    }
    auto lpcCfg = [&](int offset, int size, u32 value) { fx.cfgw(kDev, 0, offset, size, value); };

    // ACPI over 180h-1FFh, then over 380h-3FFh, then away.
    lpcCfg(0x44, 1, 0x10);
    lpcCfg(0x40, 4, 0x0181);
    EXPECT_EQ(fx.in8(0x1F7, true), 0x00);
    lpcCfg(0x40, 4, 0x0381);
    EXPECT_EQ(fx.in8(0x3F4, true), 0x00);
    lpcCfg(0x40, 4, 0xE401);
    EXPECT_EQ(m.Legacy(), before);
    // GPIO over 40h-7Fh, then off.
    lpcCfg(0x58, 4, 0x0041);
    lpcCfg(0x5C, 1, 0x10);
    EXPECT_EQ(fx.in8(0x64, true), 0x00);
    lpcCfg(0x5C, 1, 0x00);
    EXPECT_EQ(m.Legacy(), before);
    // The controller window over 1F5h/1F6h, then 3F5h/3F6h, then deactivated.
    m.SuperIo(0x07, 0x04);
    m.SuperIo(0x60, 0x01);
    m.SuperIo(0x61, 0xF0);
    m.SuperIo(0x30, 0x01);
    EXPECT_EQ(fx.in8(0x1F6, true), 0x18);  // the controller's register 00h
    m.SuperIo(0x60, 0x03);
    m.SuperIo(0x61, 0xF0);
    m.SuperIo(0x30, 0x00);
    EXPECT_EQ(m.Legacy(), before);
    // The AC'97 mixer over 100h-1FFh and 300h-3FFh, then away.
    fx.cfgw(kDev, 5, 0x10, 4, 0x0100);
    EXPECT_EQ(fx.in8(0x1F7, true), 0x00);
    fx.cfgw(kDev, 5, 0x10, 4, 0x0300);
    EXPECT_EQ(fx.in8(0x3F4, true), 0x00);
    fx.cfgw(kDev, 5, 0x10, 4, 0xE000);
    EXPECT_EQ(m.Legacy(), before);
    // All of them at once, then a load of states without windows.
    const auto lpcState = CPciFixture::SaveOwn(m.lpc);
    const auto audioState = CPciFixture::SaveOwn(m.audio);
    lpcCfg(0x40, 4, 0x0181);
    fx.cfgw(kDev, 5, 0x10, 4, 0x0300);
    lpcCfg(0x5C, 1, 0x10);
    ASSERT_TRUE(CPciFixture::LoadOwn(m.lpc, lpcState));
    ASSERT_TRUE(CPciFixture::LoadOwn(m.audio, audioState));
    EXPECT_EQ(fx.in8(0xE404), 0x01);
    EXPECT_EQ(m.Legacy(), before);
}

}  // namespace
