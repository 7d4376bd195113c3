// The PCI bus on the fixture machine: the address and reset control
// registers, data-window cycles, device and function numbering, and the
// bus and function records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/framework/state_bytes.h"
#include "tests/machine/pci_fixture.h"

namespace {

using pci_fixture::Bytes;
using pci_fixture::CTestMachine;
using pci_fixture::Started;
using namespace state_bytes;

// A function with its ids in the header, counting the header calls.
class CTestFunction : public emu::CPciDevice {
public:
    CTestFunction(u16 vendor, u16 device, i32 deviceNumber = -1, i32 functionNumber = -1)
        : vendor_(vendor), device_(device) {
        this->deviceNumber = deviceNumber;
        this->functionNumber = functionNumber;
    }
    bool InitHeader(u8* header, u8* fixHeader) override {
        if (header) {
            PutLe(header + kVendorId, vendor_, 2);
            PutLe(header + kDeviceId, device_, 2);
            ++inits;
            return !failInit;
        }
        if (fixHeader) ++refreshes;
        return !failRefresh;
    }
    bool MaskHeaderWrite(u32 offset, u32, u64*, u8*) override {
        hooks.push_back(offset);
        return acceptVeto;
    }

    int inits = 0;
    int refreshes = 0;
    bool failInit = false;
    bool failRefresh = false;
    bool acceptVeto = false;
    std::vector<u32> hooks;

private:
    u16 vendor_;
    u16 device_;
};

// Board: the host function at device 0; a device with two sub-functions
// (numbers 1 and 3) at device 1.
struct TwoDevices {
    CTestFunction* host = nullptr;
    CTestFunction* multi = nullptr;
    CTestFunction* sub1 = nullptr;
    CTestFunction* sub3 = nullptr;

    CTestMachine::Populate Populate() {
        return [this](CTestMachine& m) {
            host = new CTestFunction(0x8086, 0x1237, 0);
            multi = new CTestFunction(0x8086, 0x7000, 1);
            sub1 = new CTestFunction(0x8086, 0x7010);
            sub3 = new CTestFunction(0x8086, 0x7020, -1, 3);
            return m.board->AddChild(host, "HOST") && m.board->AddChild(multi, "MULTI") &&
                   multi->AddChild(sub1, "SUB1") && multi->AddChild(sub3, "SUB3");
        };
    }
};

struct Cycle {
    u32 port;
    int size;
    u32 value;
};

TEST(PciBus, AddressAndResetControlRegistersReadBackThroughEveryWidth) {
    struct Case {
        const char* name;
        std::vector<Cycle> writes;
        u32 port;
        int size;
        u32 expected;
    };
    const Case cases[] = {
        {"dword keeps reserved and low bits", {{0xCF8, 4, 0x7F00FC03}}, 0xCF8, 4, 0x7F00FC03},
        {"word at CFAh is the high half", {{0xCF8, 4, 0}, {0xCFA, 2, 0xABCD}}, 0xCF8, 4, 0xABCD0000},
        {"word at CF8h is the low half", {{0xCF8, 4, 0x11223344}, {0xCF8, 2, 0xBEEF}}, 0xCF8, 4, 0x1122BEEF},
        {"bytes at CF8h, CFAh, CFBh", {{0xCF8, 4, 0}, {0xCF8, 1, 0x11}, {0xCFA, 1, 0x22}, {0xCFB, 1, 0x33}},
         0xCF8, 4, 0x33220011},
        {"byte at CF9h is reset control", {{0xCF8, 4, 0}, {0xCF9, 1, 0x5A}}, 0xCF8, 4, 0},
        {"reset control reads its last byte", {{0xCF8, 4, 0x0000FF00}, {0xCF9, 1, 0x5A}}, 0xCF9, 1, 0x5A},
        {"byte read at CFBh", {{0xCF8, 4, 0x9A000000}}, 0xCFB, 1, 0x9A},
        // Split by the port space: CF9h is reset control, CFAh address byte 2.
        {"word read at CF9h", {{0xCF8, 4, 0x00AB0000}, {0xCF9, 1, 0x12}}, 0xCF9, 2, 0xAB12},
        {"word write at CF9h", {{0xCF8, 4, 0}, {0xCF9, 2, 0x3402}}, 0xCF8, 4, 0x00340000},
        {"word write at CF9h sets reset control", {{0xCF8, 4, 0}, {0xCF9, 2, 0x3402}}, 0xCF9, 1, 0x02},
    };
    TwoDevices board;
    auto m = Started(board.Populate());
    for (const Case& c : cases) {
        for (const Cycle& w : c.writes) m->Out(w.port, w.size, w.value);
        EXPECT_EQ(m->In(c.port, c.size), c.expected) << c.name;
    }
}

TEST(PciBus, ResetIsRequestedOncePerZeroToOneChangeOfBit2) {
    struct Step {
        u32 port;
        int size;
        u32 value;
        int resets;
    };
    const Step steps[] = {
        {0xCF9, 1, 0x06, 1}, {0xCF9, 1, 0x06, 1}, {0xCF9, 1, 0x0E, 1}, {0xCF9, 1, 0x02, 1},
        {0xCF9, 1, 0x04, 2}, {0xCF9, 1, 0x00, 2},
        // A word at CF9h is split: its low byte still reaches reset control.
        {0xCF9, 2, 0x0004, 3},
        // The address register's byte 1 is not reset control.
        {0xCF8, 2, 0x0000, 3}, {0xCF8, 4, 0x00000400, 3},
    };
    TwoDevices board;
    auto m = Started(board.Populate());
    m->resets = 0;
    for (const Step& s : steps) {
        m->Out(s.port, s.size, s.value);
        EXPECT_EQ(m->resets, s.resets) << std::hex << s.port << " " << s.value;
    }
    // A new start clears the register, so the next request counts again.
    m->Stop();
    int info = 0;
    ASSERT_TRUE(m->Start(&info));
    EXPECT_EQ(m->In(0xCF9, 1), 0u);
    m->Out(0xCF9, 1, 0x04);
    EXPECT_EQ(m->resets, 4);
}

TEST(PciBus, DataWindowAnswersOnlyForAPreparedFunctionAndItsOwnBytes) {
    struct Case {
        const char* name;
        u32 address;
        u32 port;
        int size;
        u32 expected;
    };
    const Case cases[] = {
        {"enable clear", 0x00000000, 0xCFC, 4, 0xFFFFFFFF},
        {"bus 1", 0x80010000, 0xCFC, 4, 0xFFFFFFFF},
        {"vendor id", 0x80000000, 0xCFC, 2, 0x8086},
        // The header answers 2-byte registers; the port space splits.
        {"dword of ids", 0x80000000, 0xCFC, 4, 0x12378086},
        {"device id at CFEh", 0x80000000, 0xCFE, 2, 0x1237},
        {"byte at CFDh", 0x80000000, 0xCFD, 1, 0x80},
        {"byte at CFFh", 0x80000000, 0xCFF, 1, 0x12},
        {"address bits 1-0 are ignored", 0x80000003, 0xCFC, 2, 0x8086},
        {"function 1 of a single function", 0x80000100, 0xCFC, 4, 0xFFFFFFFF},
        {"empty device number", 0x80002800, 0xCFC, 4, 0xFFFFFFFF},
        {"device 1", 0x80000800, 0xCFC, 4, 0x70008086},
        {"sub-function 1", 0x80000900, 0xCFC, 4, 0x70108086},
        {"sub-function numbered 3", 0x80000B00, 0xCFC, 4, 0x70208086},
        {"no sub-function 2", 0x80000A00, 0xCFC, 4, 0xFFFFFFFF},
        {"unserved register byte", 0x80000040, 0xCFC, 1, 0x00},
        {"unserved register dword", 0x80000040, 0xCFC, 4, 0x00000000},
        // A word at CFDh is split into bytes 1 and 2 of the dword.
        {"word at CFDh", 0x80000000, 0xCFD, 2, 0x3780},
        // A dword at CFDh reaches bytes 1-3; its fourth byte is port D00h.
        {"dword at CFDh", 0x80000000, 0xCFD, 4, 0xFF123780},
    };
    TwoDevices board;
    auto m = Started(board.Populate());
    for (const Case& c : cases) {
        m->Out(0xCF8, 4, c.address);
        EXPECT_EQ(m->In(c.port, c.size), c.expected) << c.name;
    }
}

TEST(PciBus, DataWindowWritesReachOnlyTheBytesTheyAddress) {
    struct Case {
        const char* name;
        u32 address;
        u32 port;
        int size;
        u32 value;
        // Header bytes 0Ch-0Fh afterwards.
        u32 after;
    };
    // 0Ch cache line, 0Dh latency (notify); 0Eh header type (veto); 0Fh BIST.
    const Case cases[] = {
        {"dword at CFCh", 0x8000080C, 0xCFC, 4, 0x44332211, 0x44002211},
        {"byte at CFDh", 0x8000080C, 0xCFD, 1, 0x55, 0x44005511},
        {"word at CFDh is split", 0x8000080C, 0xCFD, 2, 0x7766, 0x44006611},
        {"dword at CFDh is split", 0x8000080C, 0xCFD, 4, 0xAA998877, 0x99007711},
        {"disabled window", 0x0000080C, 0xCFC, 4, 0, 0x99007711},
        {"other bus", 0x8001080C, 0xCFC, 4, 0, 0x99007711},
    };
    TwoDevices board;
    auto m = Started(board.Populate());
    for (const Case& c : cases) {
        m->Out(0xCF8, 4, c.address);
        m->Out(c.port, c.size, c.value);
        EXPECT_EQ(emu::CPciFunction::GetLe(board.multi->configSpace + 0x0C, 4), c.after) << c.name;
    }
    EXPECT_EQ(emu::CPciFunction::GetLe(board.host->configSpace + 0x0C, 4), 0u);
}

TEST(PciBus, AcceptedWritesAreFollowedByAHeaderRefreshRefusedOnesAreSplit) {
    TwoDevices board;
    auto m = Started(board.Populate());
    board.multi->refreshes = 0;
    board.multi->hooks.clear();
    // A word write at 0Ch does not fit the 1-byte register: two byte writes.
    m->WriteConfig(1, 0, 0x0C, 2, 0x2010);
    EXPECT_EQ(board.multi->refreshes, 2);
    EXPECT_EQ(board.multi->hooks, (std::vector<u32>{0x0C, 0x0D}));
    // A byte at an unserved offset is accepted and dropped; still refreshed.
    m->WriteConfig(1, 0, 0x80, 1, 0xFF);
    EXPECT_EQ(board.multi->refreshes, 3);
    EXPECT_EQ(m->ReadConfig(1, 0, 0x80, 1), 0u);
    // Device id is read-only: no hook, value kept.
    m->WriteConfig(1, 0, 0x02, 2, 0xFFFF);
    EXPECT_EQ(m->ReadConfig(1, 0, 0x02, 2), 0x7000u);
    EXPECT_EQ(board.multi->hooks.size(), 2u);
}

TEST(PciBus, NumbersFixedDevicesFirstComeAndAutomaticOnesInListOrder) {
    CTestFunction* f[6] = {};
    // List: auto, fixed 1, auto, auto, fixed 1 again, fixed 3 (taken by an
    // automatic one already), and a disabled auto.
    const i32 numbers[6] = {-1, 1, -1, -1, 1, 3};
    CTestFunction* disabled = nullptr;
    auto m = Started([&](CTestMachine& machine) {
        for (int i = 0; i < 6; ++i) {
            f[i] = new CTestFunction(0x1000, static_cast<u16>(0x100 + i), numbers[i]);
            if (!machine.board->AddChild(f[i], ("F" + std::to_string(i)).c_str())) return false;
        }
        disabled = new CTestFunction(0x1000, 0x1FF);
        disabled->SetEnabled(false);
        // Numbers outside the device table, and a negative one that is not
        // the automatic -1, give no number at all.
        return machine.board->AddChild(disabled, "OFF") &&
               machine.board->AddChild(new CTestFunction(0x1000, 0x1F0, 256), "BIG") &&
               machine.board->AddChild(new CTestFunction(0x1000, 0x1F1, -2), "NEG");
    });
    // f0 takes 0, f1 1, f2 2, f3 3; f4 loses 1; f5 loses 3; the disabled one
    // is neither numbered nor prepared.
    const u32 expected[8] = {0x01001000, 0x01011000, 0x01021000, 0x01031000,
                             0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    for (int device = 0; device < 8; ++device)
        EXPECT_EQ(m->ReadConfig(device, 0, 0, 4), expected[device]) << device;
    EXPECT_EQ(m->bus->deviceMap[0], 1);
    EXPECT_EQ(m->bus->deviceMap[3], 4);
    int numbered = 0;
    for (u8 entry : m->bus->deviceMap) numbered += entry != 0;
    EXPECT_EQ(numbered, 4);
    EXPECT_EQ(disabled->inits, 0);
    EXPECT_FALSE(disabled->IsPrepared());
    EXPECT_TRUE(f[4]->IsPrepared());
}

TEST(PciBus, SubFunctionsTakeTheLargerOfTheNextNumberAndTheirOwn) {
    struct Case {
        const char* name;
        std::vector<i32> numbers;
        // Table entries 1-7 after start: index into numbers, -1 for none.
        std::vector<int> entries;
    };
    const Case cases[] = {
        {"in child order", {-1, -1, -1}, {0, 1, 2, -1, -1, -1, -1}},
        {"own number 3 after 1 and 2", {-1, -1, 3}, {0, 1, 2, -1, -1, -1, -1}},
        {"own number 3 first", {3, -1, -1}, {-1, -1, 0, 1, 2, -1, -1}},
        {"a smaller number gives way", {5, 2, -1}, {-1, -1, -1, -1, 0, 1, 2}},
        {"number 20 ends the scan", {-1, 20, -1}, {0, -1, -1, -1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        CTestFunction* parent = nullptr;
        std::vector<CTestFunction*> children;
        auto m = Started([&](CTestMachine& machine) {
            parent = new CTestFunction(0x8086, 0x1000, 0);
            if (!machine.board->AddChild(parent, "P")) return false;
            for (size_t i = 0; i < c.numbers.size(); ++i) {
                children.push_back(new CTestFunction(0x8086, static_cast<u16>(0x2000 + i), -1, c.numbers[i]));
                if (!parent->AddChild(children.back(), ("C" + std::to_string(i)).c_str())) return false;
            }
            return true;
        });
        for (int n = 1; n <= 7; ++n) {
            const int expected = c.entries[n - 1];
            const u32 value = m->ReadConfig(0, n, 0, 4);
            EXPECT_EQ(value, expected < 0 ? 0xFFFFFFFFu : 0x20008086u + (static_cast<u32>(expected) << 16))
                << c.name << " function " << n;
        }
        m->Stop();
    }
}

TEST(PciBus, AFunctionThatCannotBePreparedFailsTheStart) {
    auto m = std::make_unique<CTestMachine>([](CTestMachine& machine) {
        auto* f = new CTestFunction(0x8086, 0x1237);
        f->failInit = true;
        return machine.board->AddChild(f, "BAD");
    });
    ASSERT_TRUE(m->BuildDevices());
    int info = 0;
    EXPECT_FALSE(m->Start(&info));
}

// ---- records -----------------------------------------------------------------

Bytes U32Field(const char* name, u32 v) {
    return Field(name, 0x03, {static_cast<u8>(v), static_cast<u8>(v >> 8), static_cast<u8>(v >> 16),
                              static_cast<u8>(v >> 24)});
}

Bytes Space(u16 vendor, u16 device, std::initializer_list<std::pair<int, u8>> bytes = {}) {
    Bytes space(4096, 0);
    space[0] = static_cast<u8>(vendor);
    space[1] = static_cast<u8>(vendor >> 8);
    space[2] = static_cast<u8>(device);
    space[3] = static_cast<u8>(device >> 8);
    for (const auto& [offset, value] : bytes) space[static_cast<size_t>(offset)] = value;
    return space;
}

Bytes FunctionRecord(bool multi, const Bytes& space, const Bytes& subs = {}) {
    return Join({U8Field("VER", 0), BoolField("PCIFN", multi), BlockField("PCICF", space), subs});
}

TEST(PciBus, RecordsFollowTheListWithSubFunctionSectionsByNumber) {
    TwoDevices board;
    auto m = Started(board.Populate());
    m->Out(0xCF8, 4, 0x8000080C);
    m->Out(0xCFD, 1, 0x40);
    m->Out(0xCF9, 1, 0x02);
    Bytes map(256, 0);
    map[0] = 1;
    map[1] = 2;
    const Bytes sub1 = FunctionRecord(true, Space(0x8086, 0x7010));
    const Bytes sub3 = FunctionRecord(true, Space(0x8086, 0x7020));
    const Bytes expected = Join({
        DeviceBase(), U8Field("VER", 0), U32Field("PCIW", 0x8000080C), U8Field("PCIN", 2),
        Begin("DV00"), FunctionRecord(true, Space(0x8086, 0x1237)), End("DV00"),
        Begin("DV01"),
        FunctionRecord(true, Space(0x8086, 0x7000, {{0x0D, 0x40}}),
                       Join({Begin("SDV01"), sub1, End("SDV01"), Begin("SDV03"), sub3, End("SDV03")})),
        End("DV01"),
        U8Field("PCON", 2), U8Field("CF9H", 0x02), BlockField("ADEV", map),
    });
    EXPECT_EQ(pci_fixture::SaveObject(*m->bus), expected);
}

TEST(PciBus, LoadedSpacesAreRefreshedUnlessTheirVendorIsZero) {
    TwoDevices board;
    auto m = Started(board.Populate());
    Bytes map(256, 0);
    map[0] = 1;
    map[1] = 2;
    const Bytes sub1 = FunctionRecord(true, Space(0x8086, 0x7010));
    const Bytes sub3 = FunctionRecord(true, Space(0, 0x7777, {{0x40, 0x99}}));
    const Bytes record = Join({
        DeviceBase(), U8Field("VER", 0), U32Field("PCIW", 0x80000B00), U8Field("PCIN", 2),
        Begin("DV00"), FunctionRecord(false, Space(0x8086, 0x1237, {{0x3C, 0x0B}})), End("DV00"),
        Begin("DV01"),
        FunctionRecord(true, Space(0x8086, 0x7000),
                       Join({Begin("SDV01"), sub1, End("SDV01"), Begin("SDV03"), sub3, End("SDV03")})),
        End("DV01"),
        U8Field("PCON", 2), U8Field("CF9H", 0x04), BlockField("ADEV", map),
    });
    board.host->refreshes = board.sub3->refreshes = 0;
    const int resets = m->resets;
    ASSERT_TRUE(pci_fixture::LoadObject(*m->bus, record));
    EXPECT_EQ(board.host->refreshes, 1);
    EXPECT_EQ(board.sub3->refreshes, 0);
    EXPECT_EQ(board.host->multiFunction, 0);
    EXPECT_EQ(board.host->configSpace[0x3C], 0x0B);
    EXPECT_EQ(board.sub3->configSpace[0x40], 0x99);
    EXPECT_EQ(m->bus->configAddress, 0x80000B00u);
    // A loaded reset control byte requests nothing.
    EXPECT_EQ(m->resets, resets);
    EXPECT_EQ(m->In(0xCF9, 1), 0x04u);
    EXPECT_EQ(pci_fixture::SaveObject(*m->bus), record);
}

TEST(PciBus, AMalformedRecordIsRefusedWholeAndChangesNothing) {
    TwoDevices board;
    auto m = Started(board.Populate());
    m->WriteConfig(1, 0, 0x0D, 1, 0x28);
    m->Out(0xCF8, 4, 0x80000004);
    const Bytes before = pci_fixture::SaveObject(*m->bus);
    // A valid record of other values, to be broken one field at a time.
    Bytes map(256, 0);
    map[0] = 1;
    map[1] = 2;
    const Bytes sub1 = FunctionRecord(true, Space(0x8086, 0x7010, {{0x0C, 0x11}}));
    const Bytes sub3 = FunctionRecord(true, Space(0x8086, 0x7020, {{0x0C, 0x33}}));
    const Bytes subs = Join({Begin("SDV01"), sub1, End("SDV01"), Begin("SDV03"), sub3, End("SDV03")});
    const Bytes host = Join({Begin("DV00"), FunctionRecord(true, Space(0x8086, 0x1237, {{0x0C, 0x77}})), End("DV00")});
    const Bytes multi = Join({Begin("DV01"), FunctionRecord(true, Space(0x8086, 0x7000), subs), End("DV01")});
    auto tail = [&](u8 pcon, const Bytes& adev) {
        return Join({U8Field("PCON", pcon), U8Field("CF9H", 0x02), BlockField("ADEV", adev)});
    };
    Bytes mapAbove = map;
    mapAbove[31] = 3;
    Bytes mapHigh = map;
    mapHigh[200] = 0xFF;
    const Bytes shortSpace(4095, 0);
    struct Case {
        const char* name;
        Bytes record;
    };
    const Case cases[] = {
        {"version 1", Join({DeviceBase(), U8Field("VER", 1), U32Field("PCIW", 0), U8Field("PCIN", 2), host, multi,
                            tail(2, map)})},
        {"PCIN changed", Join({DeviceBase(), U8Field("VER", 0), U32Field("PCIW", 0), U8Field("PCIN", 3), host,
                               multi, tail(2, map)})},
        {"PCON changed", Join({DeviceBase(), U8Field("VER", 0), U32Field("PCIW", 0), U8Field("PCIN", 2), host,
                               multi, tail(1, map)})},
        {"ADEV above PCIN", Join({DeviceBase(), U8Field("VER", 0), U32Field("PCIW", 0), U8Field("PCIN", 2), host,
                                  multi, tail(2, mapAbove)})},
        {"ADEV FFh past the addressable entries",
         Join({DeviceBase(), U8Field("VER", 0), U32Field("PCIW", 0), U8Field("PCIN", 2), host, multi,
               tail(2, mapHigh)})},
        {"short ADEV", Join({DeviceBase(), U8Field("VER", 0), U32Field("PCIW", 0), U8Field("PCIN", 2), host, multi,
                             U8Field("PCON", 2), U8Field("CF9H", 0), BlockField("ADEV", Bytes(255, 0))})},
        {"short PCICF in the last sub-function",
         Join({DeviceBase(), U8Field("VER", 0), U32Field("PCIW", 0), U8Field("PCIN", 2), host,
               Begin("DV01"),
               FunctionRecord(true, Space(0x8086, 0x7000),
                              Join({Begin("SDV01"), sub1, End("SDV01"), Begin("SDV03"),
                                    Join({U8Field("VER", 0), BoolField("PCIFN", true), BlockField("PCICF", shortSpace)}),
                                    End("SDV03")})),
               End("DV01"), tail(2, map)})},
        {"sub-function section of another number",
         Join({DeviceBase(), U8Field("VER", 0), U32Field("PCIW", 0), U8Field("PCIN", 2), host,
               Begin("DV01"),
               FunctionRecord(true, Space(0x8086, 0x7000),
                              Join({Begin("SDV01"), sub1, End("SDV01"), Begin("SDV02"), sub3, End("SDV02")})),
               End("DV01"), tail(2, map)})},
        {"function section misnamed", Join({DeviceBase(), U8Field("VER", 0), U32Field("PCIW", 0), U8Field("PCIN", 2),
                                            Begin("DV02"), FunctionRecord(true, Space(0x8086, 0x1237)),
                                            End("DV02"), multi, tail(2, map)})},
        {"truncated", Join({DeviceBase(), U8Field("VER", 0), U32Field("PCIW", 0), U8Field("PCIN", 2), host})},
    };
    // The unbroken record loads: the cases differ from it in one field.
    const Bytes good = Join({DeviceBase(), U8Field("VER", 0), U32Field("PCIW", 0x12345678), U8Field("PCIN", 2), host,
                             multi, tail(2, map)});
    for (const Case& c : cases) {
        EXPECT_FALSE(pci_fixture::LoadObject(*m->bus, c.record)) << c.name;
        EXPECT_EQ(pci_fixture::SaveObject(*m->bus), before) << c.name;
    }
    ASSERT_TRUE(pci_fixture::LoadObject(*m->bus, good));
    EXPECT_EQ(board.sub3->configSpace[0x0C], 0x33);
    EXPECT_EQ(m->bus->configAddress, 0x12345678u);
}

TEST(PciBus, AFailedRefreshFailsTheLoad) {
    TwoDevices board;
    auto m = Started(board.Populate());
    const Bytes saved = pci_fixture::SaveObject(*m->bus);
    board.sub1->failRefresh = true;
    EXPECT_FALSE(pci_fixture::LoadObject(*m->bus, saved));
    board.sub1->failRefresh = false;
    EXPECT_TRUE(pci_fixture::LoadObject(*m->bus, saved));
}

}  // namespace
