// The south bridge of a 440FX board on the stepped device fixture: the real
// hubs, the PCI bus at CF8h and the PIIX functions as a board adds them
// (the ISA bridge as device 7 function 0, its children as functions 1 and
// up), reached through configuration cycles and their I/O windows.
#pragma once

#include <gtest/gtest.h>

#include "machine/pci_bus.h"
#include "machine/piix_isa.h"
#include "tests/devices/device_fixture.h"

namespace piix_fixture {

using Bytes = device_fixture::Bytes;

class CPciFixture : public device_fixture::CDeviceFixture {
public:
    CPciFixture() {
        bus = Add(new emu::CPciBus, "PCBS");
        EXPECT_TRUE(bus->RegisterConfigPorts(0xCF8));
    }

    // function 0 of a device: added to the machine and attached to the bus.
    template <typename T>
    T* AddFunction(T* function, const char* name, int device) {
        Add(function, name);
        function->deviceNumber = device;
        EXPECT_TRUE(bus->AttachFunction(function, 1));
        return function;
    }
    // A further function of parent's device.
    template <typename T>
    T* AddSubFunction(emu::CDevice* parent, T* function, const char* name, int number) {
        EXPECT_TRUE(parent->AddChild(function, name));
        function->functionNumber = number;
        return function;
    }

    static u32 Address(int device, int function, int offset) {
        return 0x80000000u | u32(device) << 11 | u32(function) << 8 | (u32(offset) & 0xFC);
    }
    // Configuration cycles of the guest's widths through CF8h/CFCh.
    u8 cfg8(int device, int function, int offset) {
        out32(0xCF8, Address(device, function, offset));
        return in8(0xCFC + (offset & 3));
    }
    u16 cfg16(int device, int function, int offset) {
        out32(0xCF8, Address(device, function, offset));
        return in16(0xCFC + (offset & 2));
    }
    u32 cfg32(int device, int function, int offset) {
        out32(0xCF8, Address(device, function, offset));
        return in32(0xCFC);
    }
    void cfgw8(int device, int function, int offset, u8 value) {
        out32(0xCF8, Address(device, function, offset));
        out8(0xCFC + (offset & 3), value);
    }
    void cfgw16(int device, int function, int offset, u16 value) {
        out32(0xCF8, Address(device, function, offset));
        out16(0xCFC + (offset & 2), value);
    }
    void cfgw32(int device, int function, int offset, u32 value) {
        out32(0xCF8, Address(device, function, offset));
        out32(0xCFC, value);
    }
    // Reads of width size (1, 2, 4) at any offset.
    u32 cfg(int device, int function, int offset, int size) {
        return size == 1 ? cfg8(device, function, offset)
                         : size == 2 ? cfg16(device, function, offset) : cfg32(device, function, offset);
    }
    void cfgw(int device, int function, int offset, int size, u32 value) {
        if (size == 1) cfgw8(device, function, offset, static_cast<u8>(value));
        if (size == 2) cfgw16(device, function, offset, static_cast<u16>(value));
        if (size == 4) cfgw32(device, function, offset, value);
    }

    emu::CPciBus* bus = nullptr;
};

// A device of its own on a few ports, answering its byte, to see that a
// window moved over it and away again leaves it decoding them.
class CPortOwner : public emu::CDevice {
public:
    static bool Read(void* context, u32, u32 size, void* buffer, bool) {
        if (size != 1) return false;
        *static_cast<u8*>(buffer) = static_cast<CPortOwner*>(static_cast<emu::CDevice*>(context))->answer;
        return true;
    }
    u8 answer = 0x5A;
};

// A port owner named name added to fx, decoding count ports from port.
inline CPortOwner* AddPortOwner(device_fixture::CDeviceFixture& fx, const char* name = "OWNER", u32 port = 0xD000,
                                u32 count = 4, u8 answer = 0x5A) {
    CPortOwner* owner = fx.Add(new CPortOwner, name);
    owner->answer = answer;
    EXPECT_TRUE(owner->resources->AddIoWindow("PORTS", false, true, port, count, CPortOwner::Read, nullptr));
    return owner;
}

// The ISA bridge's chipset registers and the first 40h bytes of its header.
inline Bytes IsaBridgeBytes(emu::CPiixIsaBridge* isa) {
    Bytes bytes(isa->chipRegisters, isa->chipRegisters + sizeof isa->chipRegisters);
    bytes.insert(bytes.end(), isa->GetConfigSpace(), isa->GetConfigSpace() + 0x40);
    return bytes;
}

// Every guest cycle of every width: all ones written, then read, at each
// configuration offset of the function but its base register at 20h, and
// at each port of the window of ports bytes from first.
inline void CycleEverywhere(CPciFixture& fx, int device, int function, u32 first, u32 ports) {
    for (int size : {1, 2, 4}) {
        for (int offset = 0; offset < 0x100; offset += size) {
            if (offset >= 0x20 && offset < 0x24) continue;
            fx.cfgw(device, function, offset, size, 0xFFFFFFFF);
            fx.cfg(device, function, offset, size);
        }
        for (u32 port = first; port < first + ports; port += size) {
            if (size == 1) fx.out8(port, 0xFF), fx.in8(port);
            if (size == 2) fx.out16(port, 0xFFFF), fx.in16(port);
            if (size == 4) fx.out32(port, 0xFFFFFFFF), fx.in32(port);
        }
    }
}

}  // namespace piix_fixture
