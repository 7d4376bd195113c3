// Chipset models against a running processor: the P3B-F board's firmware
// call on port B2h, written by each form of OUT.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/paths.h"
#include "framework/console.h"
#include "framework/pci_function.h"
#include "framework/sound_output.h"
#include "machine/boards.h"
#include "machine/pc_at_computer.h"
#include "tests/cpu/interp/guest_machine.h"

namespace {

using Bytes = std::vector<u8>;

constexpr u32 kCode = 0x1000;

// The OUT forms that write AL to port B2h, after AL := command.
struct Form {
    const char* name;
    Bytes out;
};

const Form kForms[] = {
    {"OUT B2h,AL", {0xE6, 0xB2}},
    {"OUT DX,AL", {0xEE}},
    {"CS: OUT B2h,AL", {0x2E, 0xE6, 0xB2}},
    {"CS: OUT DX,AL", {0x2E, 0xEE}},
};

// mov dx, 0B2h; mov si, 1111h; mov al, command; <out>; mov bx, 1234h; hlt.
// The MOV BX right behind the OUT shows where the guest resumed.
Bytes Program(const Form& form, u8 command) {
    Bytes code = {0xBA, 0xB2, 0x00, 0xBE, 0x11, 0x11, 0xB0, command};
    code.insert(code.end(), form.out.begin(), form.out.end());
    const Bytes tail = {0xBB, 0x34, 0x12, 0xF4};
    code.insert(code.end(), tail.begin(), tail.end());
    return code;
}

TEST(Chipset, FirmwareCallResumesBehindEachFormOfOut) {
    struct Case {
        bool i815;
        int variant;
        u8 command;
        u16 si;
        u8 al;
    };
    const Case cases[] = {
        {false, 2, 0xC3, 0xFFFF, 0xC3}, {false, 2, 0xC4, 0x1111, 0xC4}, {false, 2, 0xC5, 0x1111, 0x80},
        {false, 2, 0xC2, 0x1111, 0xC2}, {false, 2, 0xC6, 0x1111, 0xC6},
        // The P2B-F board takes the write and changes nothing.
        {false, 1, 0xC3, 0x1111, 0xC3}, {false, 1, 0xC5, 0x1111, 0xC5},
        // The i815's call acts on its CUSL2-C board (variant 1) only.
        {true, 1, 0xC3, 0xFFFF, 0xC3}, {true, 1, 0xC5, 0x1111, 0x80}, {true, 3, 0xC3, 0x1111, 0xC3},
    };
    for (const Form& form : kForms) {
        for (const Case& c : cases) {
            const std::string label = std::string(form.name) + (c.i815 ? " i815" : " 440BX") + " variant " +
                                      std::to_string(c.variant) + " " + std::to_string(c.command);
            guest::CGuestMachine m;
            ASSERT_TRUE(m.BuildDevices());
            int info = 0;
            ASSERT_TRUE(m.Start(&info));
            std::unique_ptr<emu::CChipset> board;
            if (c.i815) {
                auto* i815 = new emu::CChipsetI815(c.variant);
                board.reset(i815);
                ASSERT_TRUE(m.GetPortSpace()->SetWriteHandler(0xB2, static_cast<emu::CIchBoard*>(i815),
                                                              emu::CChipsetI815::OnApmCommandWrite));
            } else {
                auto* bx = new emu::CChipset440Bx(c.variant);
                board.reset(bx);
                ASSERT_TRUE(m.GetPortSpace()->SetWriteHandler(0xB2, static_cast<emu::CPiixBoard*>(bx),
                                                              emu::CChipset440Bx::OnApmCommandWrite));
            }
            const Bytes code = Program(form, c.command);
            m.Load(kCode, code);
            ASSERT_TRUE(m.Enter(guest::Mode::Real, kCode, 0x8000));
            EXPECT_EQ(m.RunUntilHalt(0), guest::CGuestMachine::Stop::Halted) << label;
            EXPECT_EQ(static_cast<u16>(X86Gpr[kRegRsi]), c.si) << label;
            EXPECT_EQ(static_cast<u8>(X86Gpr[kRegRax]), c.al) << label;
            EXPECT_EQ(static_cast<u16>(X86Gpr[kRegRbx]), 0x1234) << label;
            // Halted on the HLT at the end of the program.
            EXPECT_EQ(X86RestartPc, kCode + code.size() - 1) << label;
            m.emu::CComputer::Stop();
        }
    }
}

// An APM control write enters SMM first when bit 1 of the power-management
// function's 5Bh asks for it.
TEST(Chipset, ApmControlWriteEntersSmmWhenThePmFunctionAsks) {
    for (bool smi : {false, true}) {
        guest::CGuestMachine m;
        ASSERT_TRUE(m.BuildDevices());
        int info = 0;
        ASSERT_TRUE(m.Start(&info));
        auto board = std::make_unique<emu::CChipset440FxPm>(0);
        auto* pm = dynamic_cast<emu::CPciFunction*>(board->GetPowerManagement());
        ASSERT_NE(pm, nullptr);
        ASSERT_TRUE(pm->InitHeader(pm->GetConfigSpace(), nullptr));
        const u8 bit = smi ? 0x02 : 0x00;
        ASSERT_TRUE(pm->WriteConfig(0x5B, 1, &bit, pm->GetConfigSpace(), 0, 0));
        ASSERT_TRUE(m.GetPortSpace()->SetWriteHandler(0xB2, board.get(), emu::CChipset440Fx::OnApmPortWrite));
        // mov al, 5Ah; out B2h, al; hlt
        m.Load(kCode, {0xB0, 0x5A, 0xE6, 0xB2, 0xF4});
        ASSERT_TRUE(m.Enter(guest::Mode::Real, kCode, 0x8000));
        m.RunUntilHalt(0, 2000);
        EXPECT_EQ(X86SmmActive != 0, smi) << smi;
        EXPECT_EQ(board->apmControl, 0x5A) << smi;
        m.emu::CComputer::Stop();
    }
}

TEST(Chipset, FirmwareCallPortTakesOnlyByteWrites) {
    emu::CChipset440Bx board(2);
    const u16 word = 0x00C3;
    EXPECT_FALSE(emu::CChipset440Bx::OnApmCommandWrite(&board, 0xB2, 2, &word));
}

// Every board with an image of its own starts the machine and stops it
// again; the firmware is the probe ROM under the board's file name.
TEST(Chipset, EveryListedBoardStartsTheMachine) {
    namespace fs = std::filesystem;
    const fs::path root = fs::path(::testing::TempDir()) / ("boards-start-" + std::to_string(::getpid()));
    fs::create_directories(root);
    const char* files[] = {"bios_430tx_tx97_e.bin", "bios_430vx.bin", "bios_430hx.bin",
                           "bios_430fx.bin",        "bios_440bx_p3b_f.bin", "bios_440bx_p2b_f.bin",
                           "bios_440lx.bin",        "bios_440fx.bin", "bios_i865_p4tsv.bin"};
    for (const char* file : files)
        fs::copy_file(std::string(ZAN_FIRMWARE_DIR) + "/probe.bin", root / file, fs::copy_options::overwrite_existing);
    common::CWideString previous;
    previous.AssignWide(common::GetProgramFolder());
    common::CWideString folder;
    folder.AssignUtf8(root.string().c_str());
    common::SetProgramFolder(folder, common::CWideString(), false);
    for (i32 bios = 100; bios <= 108; ++bios) {
        common::CConsole console;
        emu::CSoundOutput sound;
        emu::CPcAtComputer pc;
        pc.SetConsole(&console);
        pc.SetSoundOutput(&sound);
        ASSERT_TRUE(pc.BuildDevices());
        pc.biosSelector = bios;
        pc.memorySize = 96;
        pc.ValidateSettings(false);
        int rate = 0;
        const bool started = pc.Start(&rate);
        std::string lines;
        for (int i = 0; i < console.GetLineCount(); ++i) {
            common::CNarrowString line;
            u32 colour = 0;
            console.GetLine(i, &line, &colour);
            lines += std::string(line.c_str()) + "\n";
        }
        EXPECT_TRUE(started) << bios << "\n" << lines;
        EXPECT_EQ(pc.GetCurrentBoard(), pc.GetBoard(bios - 99)) << bios;
        if (pc.started) pc.Stop();
    }
    common::SetProgramFolder(previous, common::CWideString(), false);
    std::error_code ec;
    fs::remove_all(root, ec);
}

// The Q35 board, chosen by "BIOS" 109 with an image present, fails the
// machine's Start with one error line.
TEST(Chipset, TheQ35BoardFailsTheStartWithOneErrorLine) {
    namespace fs = std::filesystem;
    const fs::path root = fs::path(::testing::TempDir()) / ("q35-start-" + std::to_string(::getpid()));
    fs::create_directories(root);
    fs::copy_file(std::string(ZAN_FIRMWARE_DIR) + "/probe.bin", root / "bios_iser3.bin",
                  fs::copy_options::overwrite_existing);
    common::CWideString previous;
    previous.AssignWide(common::GetProgramFolder());
    common::CWideString folder;
    folder.AssignUtf8(root.string().c_str());
    common::SetProgramFolder(folder, common::CWideString(), false);
    {
        common::CConsole console;
        emu::CSoundOutput sound;
        emu::CPcAtComputer pc;
        pc.SetConsole(&console);
        pc.SetSoundOutput(&sound);
        ASSERT_TRUE(pc.BuildDevices());
        pc.biosSelector = 109;
        pc.memorySize = 16;
        pc.ValidateSettings(false);
        ASSERT_EQ(pc.biosSelector, 109);
        int rate = 0;
        EXPECT_FALSE(pc.Start(&rate));
        int errors = 0;
        std::string lines;
        for (int i = 0; i < console.GetLineCount(); ++i) {
            common::CNarrowString line;
            u32 colour = 0;
            console.GetLine(i, &line, &colour);
            lines += std::string(line.c_str()) + "\n";
            if (std::string(line.c_str()).rfind("[ERROR]", 0) == 0) ++errors;
        }
        EXPECT_EQ(errors, 1) << lines;
        if (pc.started) pc.Stop();
    }
    common::SetProgramFolder(previous, common::CWideString(), false);
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
