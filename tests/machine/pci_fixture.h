// A machine on the real hubs (port space, memory map, interrupt bus, bus
// clock) with a CPU stand-in, one board device whose children are PCI
// functions, and the PCI bus at CF8h with the board attached. Tests drive
// it through the port space and the memory map as a guest would.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "cpu/core/cpu_device.h"
#include "foundation/memory_stream.h"
#include "foundation/state_archive.h"
#include "framework/computer.h"
#include "framework/console.h"
#include "framework/memory_map.h"
#include "framework/pci_function.h"
#include "framework/port_space.h"
#include "machine/pci_bus.h"

namespace pci_fixture {

using Bytes = std::vector<u8>;

// A processor that keeps only the plain device behaviour and counts the
// code drops it is asked for.
class CTestCpu : public emu::CCpuDevice {
public:
    bool Start(int* value) override { return emu::CDevice::Start(value); }
    void Stop() override { emu::CDevice::Stop(); }
    bool Reset(u16 flags) override { return emu::CDevice::Reset(flags); }
    bool SaveState(common::CStateArchive* archive) override { return emu::CDevice::SaveState(archive); }
    bool LoadState(common::CStateArchive* archive, void* context) override {
        return emu::CDevice::LoadState(archive, context);
    }
    void InvalidateAllCode() override { ++invalidations; }
    void InvalidateCodePage(u32 page) override {
        if (page < pageDrops.size()) ++pageDrops[page];
        emu::CCpuDevice::InvalidateCodePage(page);
    }
    void RequestStop(i32) override {}
    u16 ExecuteInstruction(i32) override { return 0; }
    u64 TranslateCodeAddress() override { return ~0ull; }
    bool TranslateCode(bool) override { return false; }
    u64 GetFrequency() override { return 33333333; }

    int SuspendCount() const { return memoryHookSuspendCount_; }
    int invalidations = 0;
    // Page changes the memory map reported, by page of the first megabyte.
    std::array<int, 1024> pageDrops{};
};

// A plain container for the board's functions.
class CBoard : public emu::CDevice {};

class CTestMachine : public emu::CComputer {
public:
    using Populate = std::function<bool(CTestMachine&)>;

    explicit CTestMachine(Populate populate, u64 ramSize = 2u << 20) : populate_(std::move(populate)),
                                                                      ramSize_(ramSize) {
        SetName("PCITEST");
        SetConsole(&console);
        SetHostBreakHandler(&CTestMachine::OnHostBreak, this);
        videoRom.Create(0, -1);
    }

    bool BuildDevices() override {
        if (!emu::CComputer::BuildDevices()) return false;
        cpu = new CTestCpu;
        board = new CBoard;
        bus = new emu::CPciBus;
        if (!AddChild(cpu, "CPU") || !AddChild(board, "BOARD")) return false;
        if (populate_ && !populate_(*this)) return false;
        // The board starts before the bus, as on the machine.
        return AddChild(bus, "PCBS") && bus->RegisterConfigPorts(0xCF8) && bus->AttachFunction(board, 1);
    }
    bool Start(int* info) override {
        if (!GetMemoryMap() || !GetMemoryMap()->SetRamSize(ramSize_, 0)) return false;
        return emu::CComputer::Start(info);
    }
    const char* GetTypeId() override { return "pci_test"; }

    static int OnHostBreak(void* context, bool*, bool*, int reason) {
        if (reason == -1) ++static_cast<CTestMachine*>(context)->resets;
        return 0;
    }

    // ---- guest port cycles
    u32 In(u32 port, int size) {
        u8 status = 0;
        emu::CPortSpace* ports = GetPortSpace();
        if (size == 1) return ports->ReadByte(port, false, &status);
        if (size == 2) return ports->ReadWord(port, false, &status);
        return ports->ReadDword(port, false, &status);
    }
    void Out(u32 port, int size, u32 value) {
        emu::CPortSpace* ports = GetPortSpace();
        if (size == 1) ports->WriteByte(port, static_cast<u8>(value));
        else if (size == 2) ports->WriteWord(port, static_cast<u16>(value));
        else ports->WriteDword(port, value);
    }
    // A configuration cycle on bus 0 through CF8h/CFCh.
    static u32 Address(int device, int function, int reg) {
        return 0x80000000u | static_cast<u32>(device) << 11 | static_cast<u32>(function) << 8 |
               (static_cast<u32>(reg) & 0xFC);
    }
    u32 ReadConfig(int device, int function, int reg, int size) {
        Out(0xCF8, 4, Address(device, function, reg));
        return In(0xCFC + (static_cast<u32>(reg) & 3), size);
    }
    void WriteConfig(int device, int function, int reg, int size, u32 value) {
        Out(0xCF8, 4, Address(device, function, reg));
        Out(0xCFC + (static_cast<u32>(reg) & 3), size, value);
    }

    common::CConsole console;
    common::CMemoryStream videoRom;
    CTestCpu* cpu = nullptr;
    CBoard* board = nullptr;
    emu::CPciBus* bus = nullptr;
    int resets = 0;

private:
    Populate populate_;
    u64 ramSize_;
};

// Built and started; the test fails when either does not succeed.
inline std::unique_ptr<CTestMachine> Started(CTestMachine::Populate populate, u64 ramSize = 2u << 20) {
    auto machine = std::make_unique<CTestMachine>(std::move(populate), ramSize);
    EXPECT_TRUE(machine->BuildDevices());
    int info = 0;
    EXPECT_TRUE(machine->Start(&info));
    return machine;
}

// A started machine whose board holds one function at device 0, made by
// make and named name, handed the machine's video ROM image when it takes
// one.
template <typename Device>
struct CFunctionAtZero {
    Device* device = nullptr;
    std::unique_ptr<CTestMachine> m;

    explicit CFunctionAtZero(std::function<Device*()> make = [] { return new Device; }, const char* name = "DEV") {
        m = Started([&](CTestMachine& machine) {
            device = make();
            device->deviceNumber = 0;
            if constexpr (requires { device->SetVideoRom(nullptr); }) device->SetVideoRom(&machine.videoRom);
            return machine.board->AddChild(device, name);
        });
    }
    u32 Read(int reg, int size) { return m->ReadConfig(0, 0, reg, size); }
    void Write(int reg, int size, u32 value) { m->WriteConfig(0, 0, reg, size, value); }
    // The function's own answer, before the port space splits anything;
    // *out, when given, takes its low 32 bits.
    bool Direct(int reg, int size, u32* out = nullptr) {
        u64 value = 0;
        const bool ok = device->ReadConfig(reg, static_cast<i8>(size), &value, device->configSpace, 0, 0, false);
        if (out) *out = static_cast<u32>(value);
        return ok;
    }
    emu::CMemoryMap* Map() { return m->GetMemoryMap(); }
    // Whether the function's handlers serve the page of address.
    bool Owns(u32 address) {
        return Map()->GetPageEntry(address >> 10)->readContext == static_cast<emu::CPciDevice*>(device);
    }
};

inline Bytes SaveObject(emu::CEmuObject& object) {
    common::CMemoryStream stream;
    stream.Create(0, -1);
    common::CStateArchive archive(&stream);
    EXPECT_TRUE(object.SaveState(&archive));
    return Bytes(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
}

inline bool LoadObject(emu::CEmuObject& object, Bytes bytes) {
    common::CMemoryStream stream;
    if (bytes.empty()) bytes.push_back(0);
    stream.Attach(bytes.data(), static_cast<i64>(bytes.size()));
    common::CStateArchive archive(&stream);
    return object.LoadState(&archive, nullptr);
}

inline Bytes SaveMachine(CTestMachine& machine) {
    common::CMemoryStream stream;
    stream.Create(0, -1);
    common::CStateArchive archive(&stream);
    EXPECT_TRUE(machine.SaveTree(&archive));
    return Bytes(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
}

inline bool LoadMachine(CTestMachine& machine, Bytes bytes) {
    common::CMemoryStream stream;
    stream.Attach(bytes.data(), static_cast<i64>(bytes.size()));
    common::CStateArchive archive(&stream);
    return machine.LoadTree(&archive, nullptr);
}

// Access modes (bits 0-1 of the page flags) of a run of 1 KB pages.
inline std::vector<u32> PageModes(emu::CMemoryMap* map, u32 first, u32 count) {
    std::vector<u32> modes;
    for (u32 page = first; page < first + count; ++page) {
        const emu::MemoryPageEntry* entry = map->GetPageEntry(page);
        modes.push_back(entry ? entry->flags & 3 : 0xFF);
    }
    return modes;
}

}  // namespace pci_fixture
