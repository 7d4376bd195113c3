// The PC/AT machine built through BuildDevices: its tree, settings, board
// answers, system control and firmware debug ports, title and state fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cpu/core/x86_cpu.h"
#include "foundation/lists.h"
#include "foundation/memory_stream.h"
#include "foundation/state_archive.h"
#include "framework/console.h"
#include "framework/port_space.h"
#include "host/host_system.h"
#include "machine/boards.h"
#include "machine/chipset.h"
#include "devices/i8042.h"
#include "foundation/menu.h"
#include "machine/pc_at_computer.h"
#include "storage/ata_controller.h"
#include "machine/pci_bus.h"
#include "tests/framework/state_bytes.h"

namespace {

using emu::CChipset;
using emu::CPcAtComputer;
using Bytes = std::vector<u8>;

// Builds the PC/AT machine through BuildDevices and, without calling the computer's Start, checks
// its device tree, settings, CPU model clamping, board answers, port handlers, title and status
// texts and saved state. In, Out and Debug call the static port handlers directly with the
// computer as context, so a test sees the handler's own answer, and Lines reads back what reached
// the console. Where a running machine is needed, the test sets started by hand and clears it
// afterwards. Tests that pin the host's memory size unpin it at their end, since the pin is not
// tied to a machine. The state tests save one machine to bytes and load them into another.
struct Machine {
    common::CConsole console;
    std::unique_ptr<CPcAtComputer> pc = std::make_unique<CPcAtComputer>();
    Machine() {
        pc->SetConsole(&console);
        EXPECT_TRUE(pc->BuildDevices());
    }
    // Copies the console's lines oldest index first, so back() is the latest one; the colour is
    // fetched because GetLine returns it, and then dropped.
    std::vector<std::string> Lines() {
        std::vector<std::string> out;
        for (int i = 0; i < console.GetLineCount(); ++i) {
            common::CNarrowString line;
            u32 colour;
            console.GetLine(i, &line, &colour);
            out.push_back(line.c_str());
        }
        return out;
    }
    // An access the handler refuses fails the test but still returns 0. With peek set, the read
    // must leave the machine's state as it was.
    u8 In(u32 port, bool peek = false) {
        u8 v = 0;
        EXPECT_TRUE(CPcAtComputer::ReadSystemPort(pc.get(), port, 1, &v, peek));
        return v;
    }
    void Out(u32 port, u8 v) { EXPECT_TRUE(CPcAtComputer::WriteSystemPort(pc.get(), port, 1, &v)); }
    // The handler takes one byte per call, so the text goes out character by character; the
    // terminating zero is not sent.
    void Debug(const char* text) {
        for (const char* p = text; *p; ++p) {
            const u8 c = static_cast<u8>(*p);
            EXPECT_TRUE(CPcAtComputer::WriteBiosDebugPort(pc.get(), 0x402, 1, &c));
        }
    }
};

// Names of the children of a device, in order.
std::vector<std::string> ChildNames(const emu::CEmuObjectGroup* group) {
    std::vector<std::string> out;
    for (int i = 0; i < group->GetChildCount(); ++i) out.push_back(group->GetChild(i)->GetName().c_str());
    return out;
}

TEST(PcAtMachine, TreeHoldsTheAtGroupsThenTheBoardList) {
    Machine m;
    std::vector<std::string> expected = {"CPU X86", "_VIDSEL", "TMSPR",  "DMAC",    "SBADL",
                                         "IPICA",   "URSA",    "LP01PT", "KBMS",    "NICS",
                                         "Flash BIOS", "CHIPSET", "PCBS", "Drives  (FDC,HDC)"};
    // The video selector comes with the adapter.
    const bool video = m.pc->FindChild("_VIDSEL") != nullptr;
    // "_VIDSEL" is the second expected name, so without an adapter that one entry is dropped and
    // the order of the rest still counts.
    if (!video) expected.erase(expected.begin() + 1);
    std::vector<std::string> names = ChildNames(m.pc.get());
    // The built-in BIOS group follows the drives once it is built.
    if (names.size() == expected.size() + 1 && names.back() == "SWCORE") names.pop_back();
    EXPECT_EQ(names, expected);

    // The devices inside their groups, in the state's order.
    struct Group {
        const char* name;
        std::vector<std::string> children;
    };
    const Group groups[] = {
        {"TMSPR", {"PITC", "RCMS"}},
        {"DMAC", {"DMAA", "DMAB"}},
        {"IPICA", {"APOI", "PICAT", "APXC"}},
        {"URSA", {"CM1", "CM2"}},
        {"LP01PT", {"LPT12841", "LPT12842"}},
        {"KBMS", {"Keyboard"}},
        {"NICS", {"NIC Ne2000"}},
        {"Drives  (FDC,HDC)", {"FDC NEC765", "HDC_0 (Hard Disks)", "HDC_1 (Hard Disks)"}},
    };
    for (const Group& g : groups) {
        // The result is null both when the child is missing and when it is not a group, so the
        // fatal check covers both before the children are listed.
        auto* group = dynamic_cast<emu::CEmuObjectGroup*>(m.pc->FindChild(g.name));
        ASSERT_NE(group, nullptr) << g.name;
        EXPECT_EQ(ChildNames(group), g.children) << g.name;
    }
    // The CD/DVD drive is the secondary channel's master.
    EXPECT_EQ(ChildNames(m.pc->GetHardDiskController(0)), std::vector<std::string>({"HDD0"}));
    EXPECT_EQ(ChildNames(m.pc->GetHardDiskController(1)), std::vector<std::string>({"CDD0", "HDD1"}));
    // The caption is shorter than the name: the same controller is listed above as "HDC_1 (Hard
    // Disks)".
    EXPECT_STREQ(m.pc->GetHardDiskController(1)->GetCaption().c_str(), "HDC_1");
    EXPECT_STREQ(m.pc->GetName().c_str(), "PC/AT");
    EXPECT_STREQ(m.pc->GetTypeId(), "pc_at");

    // A name's position here is the index GetBoard takes: 5 is the P3B-F and 8 the 440FX Natoma.
    // That index is not the selector value; selector 107, for example, leads to board 8.
    const std::vector<std::string> boards = {
        "I964C40NS",
        "1997 - TX97-E (430TX Triton IV, PIIX4)",
        "1996 - Generic (430VX Triton VX, PIIX3)",
        "1996 - Generic (430HX Triton II, PIIX3)",
        "1995 - Generic (430FX Triton I, PIIX)",
        "1999 - P3B-F (440BX Seattle, PIIX4E)",
        "1998 - P2B-F (440BX Seattle, PIIX4E)",
        "1997 - Generic (440LX Balboa, PIIX4)",
        "1996 - Generic (440FX Natoma, PIIX3)",
        "2003 - P4TSV (865G Springdale, ICH5)",
        "2007 - Generic (Q35 Bearlake, ICH9)",
    };
    auto* list = static_cast<emu::CEmuObjectGroup*>(m.pc->GetBoardList());
    EXPECT_EQ(ChildNames(list), boards);
    EXPECT_STREQ(list->GetChild(1)->GetCaption().c_str(), "CHIPSET");
    EXPECT_STREQ(list->GetChild(0)->GetCaption().c_str(), "");
    // Every model is disabled; the last one is current until a setting
    // names another.
    for (int i = 0; i < list->GetChildCount(); ++i) EXPECT_FALSE(list->GetChild(i)->IsEnabled()) << i;
    EXPECT_EQ(m.pc->GetCurrentBoard(), m.pc->GetBoard(10));

    // The functions of the built boards: host bridge and ISA bridge under
    // the model, the further functions under the ISA bridge.
    struct Board {
        // model lists the board's direct children, and isa the children of the last of them.
        int index;
        std::vector<std::string> model, isa;
    };
    const Board built[] = {
        {0, {"PCSB71I4FX0", "ISSB71I4FX0"}, {"IDSB71I4FX0", "USSB71I4FX0", "ACSB71I4FX0"}},
        {1, {"PCAB71I3TX1", "ISAB71I3TX1"}, {"IDAB71I3TX1", "USAB71I3TX1", "ACAB71I3TX1"}},
        {2, {"PCSB71I3VX0", "ISSB71I3VX0"}, {"IDSB71I3VX0", "USSB71I3VX0"}},
        {3, {"PCSB71I3HX0", "ISSB71I3HX0"}, {"IDSB71I3HX0", "USSB71I3HX0"}},
        {4, {"PCFB71I3FX0", "ISFB71I3FX0"}, {"IDFB71I3FX0"}},
        {8, {"PCSB71I4FX0", "ISSB71I4FX0"}, {"IDSB71I4FX0", "USSB71I4FX0"}},
        {5, {"PCEB71I4BX2", "AGEB71I4BX2", "ISEB71I4BX2"}, {"IDEB71I4BX2", "USEB71I4BX2", "ACEB71I4BX2"}},
        {6, {"PCEB71I4BX1", "AGEB71I4BX1", "ISEB71I4BX1"}, {"IDEB71I4BX1", "USEB71I4BX1", "ACEB71I4BX1"}},
        {7, {"PCAB71I4LX0", "AGAB71I4LX0", "ISAB71I4LX0"}, {"IDAB71I4LX0", "USAB71I4LX0", "ACAB71I4LX0"}},
    };
    for (const Board& b : built) {
        CChipset* board = m.pc->GetBoard(b.index);
        EXPECT_EQ(ChildNames(board), b.model) << b.index;
        // The ISA bridge is the last name in each model list. Board 8 has two functions, so it is
        // child 1; board 5 has an extra one in the middle, so it is child 2.
        auto* isa = static_cast<emu::CEmuObjectGroup*>(board->GetChild(static_cast<int>(b.model.size()) - 1));
        ASSERT_NE(isa, nullptr);
        EXPECT_EQ(ChildNames(isa), b.isa) << b.index;
    }
    // The 865 board's seven children are compared as one flat list, apart from the table above.
    const std::vector<std::string> i865 = {"DRBA018I652", "AGBA018I652", "FWBA018I652", "U1BA018I652",
                                           "PCBA018I652", "ISBA018I652", "SIB1A018I652"};
    EXPECT_EQ(ChildNames(m.pc->GetBoard(9)), i865);
    EXPECT_EQ(m.pc->GetBoard(10)->GetChildCount(), 0);
    // The bus lists the functions directly under each model, then the
    // adapter and its card's function.
    EXPECT_EQ(m.pc->GetPciBus()->GetFunctionCount(), video ? 29 : 27);
}

TEST(PcAtMachine, ValidateSettingsCorrectsOutOfRangeValues) {
    // Fixes the host size before any validation, because the upper limit for memorySize is derived
    // from it.
    host::PinPhysicalMemory(1000ull << 20, false);
    struct Case {
        // The first four values go in and the next four are expected back. ok turns false when a
        // value had to be corrected; too much memory is cut to the host's limit, while a negative
        // size becomes 0.
        i32 memory, core, bios, mouse;
        i32 memoryAfter, coreAfter, biosAfter, mouseAfter;
        bool ok;
    };
    // Selectors 10, 50, 99 and 110 fall back to 0, while -3, 5 and 109 stay as they are. Mouse
    // kinds outside 0 to 2 also become 0.
    const Case cases[] = {
        {0, 0x7730, 0, 0, 0, 0x7730, 0, 0, true},
        {-5, 0x7730, 0, 0, 0, 0x7730, 0, 0, false},
        // 1000 MB of host memory allow 256 MB.
        {4096, 0x7730, 0, 0, 256, 0x7730, 0, 0, false},
        {256, 0x7730, 0, 0, 256, 0x7730, 0, 0, true},
        // A model code 0 becomes the default without a correction.
        {0, 0, 0, 0, 0, 0x7730, 0, 0, true},
        {0, 0x7730, 50, 0, 0, 0x7730, 0, 0, false},
        {0, 0x7730, 10, 0, 0, 0x7730, 0, 0, false},
        {0, 0x7730, 99, 0, 0, 0x7730, 0, 0, false},
        // Kept: the start fails later.
        {0, 0x7730, 5, 0, 0, 0x7730, 5, 0, true},
        {0, 0x7730, -3, 0, 0, 0x7730, -3, 0, true},
        {0, 0x7730, 109, 0, 0, 0x7730, 109, 0, true},
        {0, 0x7730, 110, 0, 0, 0x7730, 0, 0, false},
        {0, 0x7730, 0, 3, 0, 0x7730, 0, 0, false},
        {0, 0x7730, 0, -1, 0, 0x7730, 0, 0, false},
        {0, 0x7730, 0, 2, 0, 0x7730, 0, 2, true},
    };
    Machine m;
    // A fresh machine's own corrections (the video kind) come first.
    m.pc->ValidateSettings(false);
    // One machine serves all cases, so all four settings are written each time and nothing is
    // carried over from the case before.
    for (const Case& c : cases) {
        m.pc->memorySize = c.memory;
        m.pc->cpuCore = c.core;
        m.pc->biosSelector = c.bios;
        m.pc->mouseKind = c.mouse;
        const bool ok = m.pc->ValidateSettings(false);
        SCOPED_TRACE(testing::Message() << c.memory << " " << c.core << " " << c.bios << " " << c.mouse);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(m.pc->memorySize, c.memoryAfter);
        EXPECT_EQ(m.pc->cpuCore, c.coreAfter);
        EXPECT_EQ(m.pc->biosSelector, c.biosAfter);
        EXPECT_EQ(m.pc->mouseKind, c.mouseAfter);
    }
    // The checks above do not leave the test on failure, so the unpin is reached and later tests
    // do not inherit the 1000 MB.
    host::UnpinPhysicalMemory();
}

TEST(PcAtMachine, MaximumMemoryFollowsTheHostTiers) {
    struct Case {
        i64 hostMb;  // -1: the query fails
        i32 max;
    };
    // The pairs sit on both sides of each step: 767 and 768 MB, 1015 and 1016, 1527 and 1528. A
    // failed query gives the same 128 MB as the lowest tier.
    const Case cases[] = {{-1, 128}, {767, 128}, {768, 256}, {1015, 256}, {1016, 384},
                          {1527, 384}, {1528, 512}, {65536, 512}};
    Machine m;
    for (const Case& c : cases) {
        // A negative size becomes 0 before the cast, which would otherwise turn it into a huge
        // unsigned number; the second argument makes the query itself fail.
        host::PinPhysicalMemory(c.hostMb < 0 ? 0 : static_cast<u64>(c.hostMb) << 20, c.hostMb < 0);
        EXPECT_EQ(m.pc->GetMaxMemorySize(), c.max) << c.hostMb;
    }
    host::UnpinPhysicalMemory();
}

TEST(PcAtMachine, DefaultMemoryByModelAndDosMode) {
    struct Case {
        // The lowest hex digit is the vendor, 0 for Intel and 1 for AMD. So 70FFh, although its
        // number ends the Intel range, is vendor Fh and gets 256 MB, while 7100h is Intel just
        // above the range and gets 512.
        u32 model;
        i32 mb;
    };
    // Intel 6380h-70FFh and AMD 7101h-7220h give 384 MB; a vendor other
    // than 0 and 1 always 256.
    const Case cases[] = {{0x5110, 256}, {0x6370, 256}, {0x6380, 384}, {0x70F0, 384}, {0x7100, 512},
                          {0x7091, 256}, {0x7101, 384}, {0x7211, 384}, {0x7221, 512}, {0x8111, 512},
                          {0x7732, 256}, {0x70FF, 256}};
    for (const Case& c : cases) EXPECT_EQ(CPcAtComputer::DefaultMemorySizeFor(c.model), c.mb) << std::hex << c.model;

    Machine m;
    // memorySize has not been set yet, so GetRamMb answers with this default.
    m.pc->defaultMemorySize = 512;
    EXPECT_EQ(m.pc->GetRamMb(), 512);
    m.pc->memorySize = 256;
    m.pc->dosMode = true;
    // DOS mode caps the size at 64 MB but does not raise a smaller one: 256 becomes 64, and 32
    // below stays 32.
    EXPECT_EQ(m.pc->GetRamMb(), 64);
    m.pc->memorySize = 32;
    EXPECT_EQ(m.pc->GetRamMb(), 32);
}

TEST(PcAtMachine, CpuModelIsClampedIntoTheBoardRange) {
    struct Case {
        int board;
        u32 model;
        u32 clamped;
    };
    // A code inside its vendor's range stays, one below it becomes the lowest model and one above
    // it the highest. On board 8, 5110h gives 6110h, 7730h gives 6210h and 6180h is kept. A vendor
    // the board has no range for gets the lowest Intel model.
    const Case cases[] = {
        // 440FX: Intel 6110h-6210h, no AMD range.
        {8, 0x7101, 0x6110},
        {8, 0x5110, 0x6110},
        {8, 0x7730, 0x6210},
        {8, 0x6180, 0x6180},
        // 430FX: AMD only 5101h.
        {4, 0x6101, 0x5101},
        {4, 0x5150, 0x5150},
        // The 440FX board with power management has no range.
        {0, 0x7101, 0x7101},
        // 440BX (P3B-F): an AMD model becomes the lowest Intel model.
        {5, 0x7101, 0x6220},
    };
    Machine m;
    // ClampModel is static and takes the board as an argument, so these calls need no selector and
    // no current board.
    for (const Case& c : cases)
        EXPECT_EQ(CPcAtComputer::ClampModel(m.pc->GetBoard(c.board), c.model), c.clamped)
            << c.board << " " << std::hex << c.model;

    // Applying the setting: the CPU keeps its model code and runs at the
    // clamped model's clock.
    m.pc->biosSelector = 107;
    m.pc->cpuCore = 0x7101;
    EXPECT_TRUE(m.pc->ApplyCpuModel());
    // ApplyCpuModel also makes the selector's board current, which is where the range for the
    // clamping comes from.
    EXPECT_EQ(m.pc->GetCurrentBoard(), m.pc->GetBoard(8));
    // 7101h is AMD and this board has no AMD range, so the clock follows 6110h, as in the first
    // row of the table, while the guest-visible code stays 7101h.
    EXPECT_EQ(m.pc->GetX86Cpu()->clockModelCode, 0x6110u);
    EXPECT_EQ(CpuModelCode, 0x7101u);
    m.pc->biosSelector = 0;
    EXPECT_TRUE(m.pc->ApplyCpuModel());
    // Board 0 has no range, so the clock model left by the call before must go back to 0.
    EXPECT_EQ(m.pc->GetX86Cpu()->clockModelCode, 0u);
}

TEST(PcAtMachine, ChipsetAnswers) {
    Machine m;
    struct Case {
        int board;
        const char* longName;
        const char* shortName;
        const char* bios;
        const char* deviceText;  // null: none given out
        int video;
    };
    // Boards 0 and 8 share chipset names and BIOS file; they differ in the device text, which
    // board 0 does not give, and in the default video model.
    const Case cases[] = {
        {0, "440FX Natoma", "440FX", "bios_440fx.bin", nullptr, 2},
        {1, "430TX Triton IV", "430TX", "bios_430tx_tx97_e.bin", "i430tx_tx97", 19},
        {2, "430VX Triton VX", "430VX", "bios_430vx.bin", "i430vx", 19},
        {3, "430HX Triton II", "430HX", "bios_430hx.bin", "i430hx", 19},
        {4, "430FX Triton I", "430FX", "bios_430fx.bin", "i430fx", 19},
        {5, "440BX Seattle", "440BX", "bios_440bx_p3b_f.bin", "i440bx_p3bf", 19},
        {6, "440BX Seattle", "440BX", "bios_440bx_p2b_f.bin", "i440bx_p2bf", 19},
        {7, "440LX Balboa", "440LX", "bios_440lx.bin", "i440lx", 19},
        {8, "440FX Natoma", "440FX", "bios_440fx.bin", "i440fx", 19},
        {9, "i865 Springdale", "i865", "bios_i865_p4tsv.bin", "i865s_p4tsv", 19},
        {10, "Q35 Bearlake", "Q35", "bios_iser3.bin", "iser3b", 19},
    };
    for (const Case& c : cases) {
        CChipset* b = m.pc->GetBoard(c.board);
        SCOPED_TRACE(c.board);
        EXPECT_STREQ(b->GetChipsetName(true), c.longName);
        EXPECT_STREQ(b->GetChipsetName(false), c.shortName);
        i32 count = 0;
        EXPECT_STREQ(b->GetBiosFileName(0, &count), c.bios);
        EXPECT_EQ(count, 1);
        // BIOS files past the first do not exist. The 7 stored beforehand shows that the count is
        // left untouched when null is returned, so a caller must not read it then.
        for (u8 i = 1; i <= 4; ++i) {
            count = 7;
            EXPECT_EQ(b->GetBiosFileName(i, &count), nullptr);
            EXPECT_EQ(count, 7);
        }
        if (c.deviceText) EXPECT_STREQ(b->GetDeviceText(), c.deviceText);
        else EXPECT_EQ(b->GetDeviceText(), nullptr);
        EXPECT_EQ(b->GetDefaultVideoModel(), c.video);
        // The two variables start at 0 so that the -1 written by the refusing call can be told
        // from no write at all.
        i32 first = 0, last = 0;
        EXPECT_FALSE(b->GetRange(nullptr, &first, &last));
        EXPECT_EQ(first, -1);
        EXPECT_EQ(last, -1);
    }
    // Being selected is not the same as being current: on a fresh machine board 0 answers true
    // here, although GetCurrentBoard still gives board 10.
    EXPECT_TRUE(m.pc->GetBoard(0)->IsBoardSelected());
    EXPECT_FALSE(m.pc->GetBoard(10)->IsBoardSelected());
    // vendor goes in as AMD and must come back as 0, because the board answers with its Intel
    // range instead; the limits start at -1 to show that they are written.
    u8 vendor = 1;
    i32 lo = -1, hi = -1;
    EXPECT_TRUE(m.pc->GetBoard(8)->GetCpuModelRange(&vendor, &lo, &hi));
    EXPECT_EQ(vendor, 0);
    EXPECT_EQ(lo, 0x6110);
    EXPECT_EQ(hi, 0x6210);
    vendor = 1;
    // Board 0 has no range, so the answer is false, and ClampModel leaves a model unchanged there.
    EXPECT_FALSE(m.pc->GetBoard(0)->GetCpuModelRange(&vendor, &lo, &hi));
}

TEST(PcAtMachine, ApmPortsOfThe440FxBoards) {
    Machine m;
    // GetBoard returns the base type, and the APM handlers expect the 440FX board itself as their
    // context.
    auto* board = static_cast<emu::CChipset440Fx*>(m.pc->GetBoard(8));
    u8 v = 0x5A;
    EXPECT_TRUE(emu::CChipset440Fx::OnApmPortWrite(board, 0xB2, 1, &v));
    v = 0x77;
    EXPECT_TRUE(emu::CChipset440Fx::OnApmPortWrite(board, 0xB3, 1, &v));
    u8 r = 0;
    EXPECT_TRUE(emu::CChipset440Fx::OnApmPortRead(board, 0xB2, 1, &r, false));
    EXPECT_EQ(r, 0x5A);
    // The status reads once, then 0; a peek leaves it.
    EXPECT_TRUE(emu::CChipset440Fx::OnApmPortRead(board, 0xB3, 1, &r, true));
    EXPECT_EQ(r, 0x77);
    EXPECT_TRUE(emu::CChipset440Fx::OnApmPortRead(board, 0xB3, 1, &r, false));
    EXPECT_EQ(r, 0x77);
    EXPECT_TRUE(emu::CChipset440Fx::OnApmPortRead(board, 0xB3, 1, &r, false));
    EXPECT_EQ(r, 0x00);
    u16 w = 0;
    // Word accesses are refused in both directions; the two registers take single bytes.
    EXPECT_FALSE(emu::CChipset440Fx::OnApmPortRead(board, 0xB2, 2, &w, false));
    EXPECT_FALSE(emu::CChipset440Fx::OnApmPortWrite(board, 0xB2, 2, &w));
}

TEST(PcAtMachine, PlaceholderBoardsFailTheirStartWithOneErrorLine) {
    Machine m;
    for (int board : {10}) {
        // The count before the call shows that the failed start adds exactly one line and not a
        // series of them.
        const size_t before = m.Lines().size();
        int info = 0;
        EXPECT_FALSE(m.pc->GetBoard(board)->Start(&info)) << board;
        const auto lines = m.Lines();
        ASSERT_EQ(lines.size(), before + 1) << board;
        // rfind with position 0 matches just at the start of the line, so this is a prefix test.
        // The fatal size check before it makes sure that back() has a line to return.
        EXPECT_EQ(lines.back().rfind("[ERROR]", 0), 0u) << lines.back();
    }
}

TEST(PcAtMachine, AbsentAtPortsAnswerBytesOnly) {
    u8 v = 0;
    // The handlers work without a context, so null is passed for the machine.
    EXPECT_TRUE(emu::CAtComputer::ReadPort22(nullptr, 0x22, 1, &v, false));
    EXPECT_EQ(v, 0xFF);
    u16 w = 0x1234;
    EXPECT_FALSE(emu::CAtComputer::ReadPort22(nullptr, 0x22, 2, &w, false));
    // A refused read must leave the caller's buffer as it was.
    EXPECT_EQ(w, 0x1234);
    EXPECT_TRUE(emu::CAtComputer::WritePort22(nullptr, 0x23, 1, &v));
    EXPECT_FALSE(emu::CAtComputer::WritePort22(nullptr, 0x23, 2, &w));
}

TEST(PcAtMachine, PortBRefreshToggleAndPortC) {
    Machine m;
    // A keyboard answer pending in port B bit 7 reads 6Fh once.
    m.Out(0x61, 0x80);
    EXPECT_EQ(m.In(0x60), 0x6F);
    // Reading port 60h clears the pending bit, which is why the last read of 60h in this test
    // reaches the keyboard controller and gets FFh.
    EXPECT_EQ(m.pc->GetPortBLatch() & 0x80, 0);

    // After a refresh event 100 reads alternate bit 4; the 101st repeats.
    m.Out(0x61, 0x00);
    // The context is passed as a CEmuObject pointer here, while the port handlers get the computer
    // pointer; after a conversion to a base the two addresses need not be equal.
    EXPECT_TRUE(CPcAtComputer::OnRefreshEvent(static_cast<emu::CEmuObject*>(m.pc.get()), nullptr));
    std::vector<u8> bits;
    for (int i = 0; i < 101; ++i) bits.push_back(m.In(0x61) & 0x10);
    // The event loads a countdown of 100 and each real read uses up one step while inverting bit
    // 4. Reads 0 to 99 therefore differ from their neighbours, and read 100 finds the countdown at
    // zero and repeats the value.
    for (int i = 1; i < 100; ++i) EXPECT_NE(bits[i], bits[i - 1]) << i;
    EXPECT_EQ(bits[100], bits[99]);
    // The event itself inverted the latch, so the first read is the inverse
    // of the inverted latch: 0.
    EXPECT_EQ(bits[0], 0);

    // A peek changes neither the latch nor the countdown.
    EXPECT_TRUE(CPcAtComputer::OnRefreshEvent(static_cast<emu::CEmuObject*>(m.pc.get()), nullptr));
    const u8 latch = m.pc->GetPortBLatch();
    // Two peeks in a row must agree; real reads would invert bit 4 between them.
    const u8 a = m.In(0x61, true), b = m.In(0x61, true);
    EXPECT_EQ(a, b);
    EXPECT_EQ(m.pc->GetPortBLatch(), latch);
    EXPECT_EQ(m.pc->GetRefreshCountdown(), 100);
    // Timer 2 gated off, speaker off, output low: bits 0, 1 and 5 read 0.
    EXPECT_EQ(m.In(0x61) & 0x23, 0);

    // Bit 3 of port B chooses what the low four bits of port 62h show: 6 while it is set, Fh while
    // it is clear. Bit 5 changes from one read to the next, hence 26h, 06h, 26h.
    m.Out(0x61, 0x08);
    EXPECT_EQ(m.In(0x62), 0x26);
    EXPECT_EQ(m.In(0x62), 0x06);
    EXPECT_EQ(m.In(0x62), 0x26);
    m.Out(0x61, 0x00);
    EXPECT_EQ(m.In(0x62), 0x0F);
    EXPECT_EQ(m.In(0x63), 0x00);
    // Port 60h reaches the keyboard controller, which holds nothing yet.
    EXPECT_EQ(m.In(0x60), 0xFF);

    u16 w = 0;
    // System ports take single bytes, so both word accesses must be refused.
    EXPECT_FALSE(CPcAtComputer::ReadSystemPort(m.pc.get(), 0x61, 2, &w, false));
    EXPECT_FALSE(CPcAtComputer::WriteSystemPort(m.pc.get(), 0x61, 2, &w));
}

TEST(PcAtMachine, Port92A20WithoutTheFirmwareFlagKeepsItsOwnBit) {
    Machine m;
    emu::CCpuInterface* cpu = m.pc->GetMainCpu();
    ASSERT_NE(cpu, nullptr);
    emu::CKbc8042* kbc = m.pc->GetKeyboardController();
    ASSERT_NE(kbc, nullptr);
    // Clears mask bit 20 so that A20 starts off and the first write to port 92h has something to
    // switch on.
    cpu->SetAddressMask(~0ull & ~0x100000ull);
    // The keyboard controller's output-port gate closed: port 92h alone.
    kbc->WriteOutputPort(0xDD);
    m.Out(0x92, 0x02);
    EXPECT_NE(cpu->GetAddressMask() & 0x100000, 0u);
    EXPECT_EQ(m.In(0x92), 0x02);
    // The port 92h bit is kept in the keyboard controller's state as a second gate. A20 is on
    // while either this gate or the controller's own output-port bit is set; DDh and DFh differ in
    // just that bit 1.
    EXPECT_EQ(kbc->GetState().altGate, 1);
    m.Out(0x92, 0x00);
    EXPECT_EQ(cpu->GetAddressMask() & 0x100000, 0u);
    EXPECT_EQ(m.In(0x92), 0x00);
    // Its gate open: clearing the port 92h bit leaves A20 on.
    kbc->WriteOutputPort(0xDF);
    m.Out(0x92, 0x00);
    EXPECT_NE(cpu->GetAddressMask() & 0x100000, 0u);
    // Port 92h reads back the resulting A20 state and not the last byte written: 00h was written,
    // but the other gate still holds the line on.
    EXPECT_EQ(m.In(0x92), 0x02);
    kbc->WriteOutputPort(0xDD);

    // Bit 0 asks the host for a machine reset.
    static int resets = 0;
    // The counter is static so that the handler can reach it without a capture, and it is cleared
    // here because a static keeps its value if the test runs again in the same process.
    resets = 0;
    // Other break reasons are ignored; -1 is the one counted as a machine reset.
    m.pc->SetHostBreakHandler(
        [](void*, bool*, bool*, int reason) {
            if (reason == -1) ++resets;
            return 0;
        },
        nullptr);
    m.Out(0x92, 0x01);
    EXPECT_EQ(resets, 1);
    // Bit 0 is clear in this write, so it changes A20 without asking for another reset.
    m.Out(0x92, 0x02);
    EXPECT_EQ(resets, 1);
    m.pc->SetHostBreakHandler(nullptr, nullptr);
}

TEST(PcAtMachine, DebugPortLinesAndPanicLine) {
    Machine m;
    m.Debug("Hello\r\n");
    auto lines = m.Lines();
    ASSERT_FALSE(lines.empty());
    // The line end prints the collected text with the "[BIOS] " prefix, and the carriage return
    // does not become part of it.
    EXPECT_EQ(lines.back(), "[BIOS] Hello");
    const size_t count = lines.size();

    // Port 400h takes the low byte and 401h the high byte. 34h and then 12h give 1234h, which is
    // 4660, and the second write prints the message; the single added line shows that the first
    // one prints nothing.
    u8 v = 0x34;
    EXPECT_TRUE(CPcAtComputer::WriteBiosPanicPort(m.pc.get(), 0x400, 1, &v));
    v = 0x12;
    EXPECT_TRUE(CPcAtComputer::WriteBiosPanicPort(m.pc.get(), 0x401, 1, &v));
    lines = m.Lines();
    ASSERT_EQ(lines.size(), count + 1);
    EXPECT_EQ(lines.back(), "[BIOS] Panic at rombios, line 4660");
    u16 w = 0;
    // Both firmware ports refuse a word access.
    EXPECT_FALSE(CPcAtComputer::WriteBiosPanicPort(m.pc.get(), 0x400, 2, &w));
    EXPECT_FALSE(CPcAtComputer::WriteBiosDebugPort(m.pc.get(), 0x402, 2, &w));

    // A line without an end is printed once it reaches 1024 characters.
    const std::string longLine(1030, 'x');
    // Of the 1030 characters the first 1024 are printed as one line, and the remaining 6 wait in
    // the buffer for a line end.
    m.Debug(longLine.c_str());
    lines = m.Lines();
    EXPECT_EQ(lines.back(), "[BIOS] " + std::string(1024, 'x'));
    EXPECT_EQ(m.pc->GetDebugLine().GetLength(), 6);
}

TEST(PcAtMachine, DisplayNameSuffixes) {
    Machine m;
    const char* prefix = "P";
    const char* suffix = nullptr;
    const char* extra = nullptr;
    auto name = [&] {
        // The three texts come back through pointers passed as integers: GetDisplayName gets the
        // address of each const char* and may replace what it points to.
        return std::string(m.pc->GetDisplayName(reinterpret_cast<uintptr_t>(&prefix),
                                                reinterpret_cast<uintptr_t>(&suffix),
                                                reinterpret_cast<uintptr_t>(&extra)));
    };
    EXPECT_EQ(name(), "PC/AT");
    EXPECT_STREQ(prefix, "P");
    // With nothing to add, the suffix and the extra text become empty strings instead of staying
    // null, so a caller can print them unchecked.
    EXPECT_STREQ(suffix, "");
    EXPECT_STREQ(extra, "");
    m.pc->dosMode = true;
    name();
    EXPECT_STREQ(suffix, "  -  [DOS MODE]");
    m.pc->biosSelector = 107;
    // Writing biosSelector alone does not change the current board; this call makes board 8
    // current, and the chipset name in the title is taken from it.
    m.pc->ApplyCpuModel();
    name();
    EXPECT_STREQ(suffix, "  -  [DOS MODE]  -  WIP CHIPSET:   ");
    EXPECT_STREQ(extra, "440FX Natoma");
    // A running machine shows the short chipset name without the work-in-progress note; a stopped
    // one shows the long name with it.
    m.pc->started = 1;
    name();
    EXPECT_STREQ(suffix, "  -  [DOS MODE]   ");
    EXPECT_STREQ(extra, "440FX");
    m.pc->dosMode = false;
    name();
    EXPECT_STREQ(suffix, "   ");
    // Start was not called, so the flag is cleared by hand before the machine goes away.
    m.pc->started = 0;
}

TEST(PcAtMachine, StatusOfAStoppedMachine) {
    Machine m;
    auto status = [&]() {
        common::CNarrowString line;
        m.pc->FormatStatus(line, -1);
        return std::string(line.c_str());
    };
    auto endsWith = [](const std::string& text, const std::string& tail) {
        // The size test comes first, because the subtraction of unsigned sizes would wrap around
        // for a text shorter than the tail.
        return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    };
    // The CPU's clock first, then the card's name; no RAM part while no
    // card runs. The adapter's name before its menu was built is "SVGA".
    std::string text = status();
    EXPECT_NE(text.find(" MHz"), std::string::npos) << text;
    EXPECT_TRUE(endsWith(text, ", SVGA")) << text;
    EXPECT_EQ(text.find("RAM="), std::string::npos) << text;
    // A selector whose index names no child has no card.
    auto* selector = dynamic_cast<emu::CDeviceSelector*>(m.pc->FindChild("_VIDSEL"));
    ASSERT_NE(selector, nullptr);
    // Index 7 is past the selector's children, so the status must fall back to a fixed text
    // instead of using a missing card.
    selector->selectedIndex = 7;
    text = status();
    EXPECT_TRUE(endsWith(text, ", Unknown Video")) << text;
    selector->selectedIndex = 0;
    common::CStringList lines;
    m.pc->FormatTitle(lines);
    ASSERT_EQ(lines.GetCount(), 1);
    EXPECT_STREQ(lines.GetAt(0)->GetNarrowText(), "Computer \"PC/AT\"");
}

// ---- state fields

Bytes SaveFields(CPcAtComputer& pc) {
    // The state goes into a growing memory stream, and its bytes are copied out because the stream
    // ends with this function.
    common::CMemoryStream stream;
    stream.Create(0, -1);
    common::CStateArchive archive(&stream);
    EXPECT_TRUE(pc.SaveState(&archive));
    return Bytes(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
}

// bytes is taken by value, which gives the stream a writable buffer of its own that lives until
// the load is finished and leaves the caller's copy unchanged.
bool LoadFields(CPcAtComputer& pc, Bytes bytes) {
    common::CMemoryStream stream;
    stream.Attach(bytes.data(), static_cast<i64>(bytes.size()));
    common::CStateArchive archive(&stream);
    return pc.LoadState(&archive, nullptr);
}

// Returns the offset of the first match, or npos if there is none; an empty pattern matches at 0.
size_t FindBytes(const Bytes& in, const Bytes& what) {
    auto it = std::search(in.begin(), in.end(), what.begin(), what.end());
    return it == in.end() ? std::string::npos : static_cast<size_t>(it - in.begin());
}

TEST(PcAtMachine, StateFieldsFollowTheMachineSection) {
    using namespace state_bytes;
    Machine m;
    // Each value is chosen to be recognised in the saved bytes: 0Ch in the port B latch, 21h as
    // the low byte of the panic line, and "ab" without a line end so that it stays in the debug
    // buffer.
    m.Out(0x61, 0x0C);
    u8 v = 0x21;
    CPcAtComputer::WriteBiosPanicPort(m.pc.get(), 0x400, 1, &v);
    m.Debug("ab");
    const Bytes saved = SaveFields(*m.pc);
    // VER 0, the four latches, BPAN (type 01h), then the debug line.
    const Bytes fields = Join({U8Field("VER", 0), U8Field("P60", 0), U8Field("P61", 0x0C), U8Field("P62", 0),
                               U8Field("REFC", 0), Field("BPAN", 0x01, {0x21, 0x00})});
    // The expected fields are searched as one joined run, so this checks their order and that
    // nothing lies between them, not just that each is present.
    const size_t at = FindBytes(saved, fields);
    ASSERT_NE(at, std::string::npos);

    // Ends the first machine before the next is built, since part of the CPU's state, such as
    // CpuModelCode, is global and would be shared by both.
    m.pc.reset();
    {
        Machine fresh;
        ASSERT_TRUE(LoadFields(*fresh.pc, saved));
        EXPECT_EQ(fresh.pc->GetPortBLatch(), 0x0C);
        EXPECT_EQ(fresh.pc->GetPanicLine(), 0x21);
        EXPECT_STREQ(fresh.pc->GetDebugLine().c_str(), "ab");
        // Saving the loaded machine must give the same bytes, which covers the sections that are
        // not compared field by field.
        EXPECT_EQ(SaveFields(*fresh.pc), saved);
    }

    // Version 1 is refused.
    Bytes bad = saved;
    // The run starts with the VER field, whose last byte is the version number, so this changes
    // the version from 0 to 1 and nothing else.
    bad[at + U8Field("VER", 0).size() - 1] = 1;
    Machine other;
    EXPECT_FALSE(LoadFields(*other.pc, bad));
    // The saved bytes hold "ab"; an empty line here shows that the load stopped at the version
    // before it took over the text.
    EXPECT_STREQ(other.pc->GetDebugLine().c_str(), "");
}

TEST(PcAtMachine, ADebugLineOverTheLimitIsRefused) {
    Bytes saved;
    {
        Machine m;
        // Saved inside a block so that this machine is gone before the loading ones are built.
        saved = SaveFields(*m.pc);
    }
    // The empty line's field as the archive writes it, and one of 1025.
    auto field = [](const std::string& text) {
        common::CMemoryStream stream;
        stream.Create(0, -1);
        common::CStateArchive archive(&stream);
        EXPECT_TRUE(archive.WriteString(common::CNarrowString(text.c_str()), common::CNarrowString("BDBG")));
        return Bytes(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
    };
    // A fresh machine's debug line is empty, so its field can be found by writing the same empty
    // string under the same name.
    const Bytes empty = field("");
    const size_t at = FindBytes(saved, empty);
    ASSERT_NE(at, std::string::npos);
    for (size_t length : {1024u, 1025u}) {
        // Splices the state: the bytes before the field, the field with the longer text, then what
        // followed the empty one. The length is thus the one difference from a state that loads.
        Bytes bytes(saved.begin(), saved.begin() + static_cast<std::ptrdiff_t>(at));
        const Bytes line = field(std::string(length, 'y'));
        bytes.insert(bytes.end(), line.begin(), line.end());
        bytes.insert(bytes.end(), saved.begin() + static_cast<std::ptrdiff_t>(at + empty.size()), saved.end());
        Machine fresh;
        // The limit is inclusive: 1024 characters load and 1025 are refused.
        EXPECT_EQ(LoadFields(*fresh.pc, bytes), length <= 1024) << length;
    }
}

}  // namespace

TEST(PcAtMachine, MouseMenuChoosesTheMouseKind) {
    Machine m;
    common::CMenuItem menu;
    m.pc->BuildMenu(&menu, 5);
    // The keyboard controller's items come first, the mouse item last.
    ASSERT_GE(menu.GetChildCount(), 2);
    // The item is taken by position, as the last one, because the number of keyboard controller
    // items before it is not fixed here.
    common::CMenuItemBase* mouse = menu.GetChild(menu.GetChildCount() - 1);
    // PS/2, separator, serial, separator, none.
    ASSERT_EQ(mouse->GetChildCount(), 5);
    EXPECT_TRUE(mouse->GetChild(0)->IsChecked());
    EXPECT_TRUE(mouse->GetChild(2)->IsEnabled());
    // The separators take up positions 1 and 3, so the choices at 0, 2 and 4 store the kinds 0, 1
    // and 2. Going from none to serial to PS/2 makes each activation change the value.
    mouse->GetChild(4)->Activate();
    EXPECT_EQ(m.pc->mouseKind, 2);
    mouse->GetChild(2)->Activate();
    EXPECT_EQ(m.pc->mouseKind, 1);
    mouse->GetChild(0)->Activate();
    EXPECT_EQ(m.pc->mouseKind, 0);

    common::CMenuItem other;
    // Menu kind 4 must not offer the mouse choice; the mouse item is recognised by its five
    // children.
    m.pc->BuildMenu(&other, 4);
    for (int i = 0; i < other.GetChildCount(); ++i) EXPECT_NE(other.GetChild(i)->GetChildCount(), 5) << i;
}
