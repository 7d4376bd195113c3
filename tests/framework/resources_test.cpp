/*
 * Tests how device resources are added, placed, moved and released on the port space, interrupt
 * bus and memory map. Adding a resource to a device's set notifies the fake machine, which walks
 * its devices in order and places their resources through the mapper, so a later device wins an
 * overlap. Removal runs back through the machine's release call, which takes the entries off the
 * hub. The tests judge the outcome from outside: each fake device answers with its own id, so a
 * port, vector or page access shows who owns it. The mapper and set tests at the end do without
 * the machine and drive those classes directly.
 */
#include "framework/resources.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "framework/device.h"
#include "framework/interrupt_bus.h"
#include "framework/memory_map.h"
#include "framework/port_space.h"
#include "tests/framework/fakes.h"

namespace {

using emu::CDevice;
using emu::CResourceMapper;
using emu::CResourceSet;
using emu::CResourceWindow;

// A device whose handlers answer its id and log what they were given.
class CTestDevice : public CDevice {
public:
    explicit CTestDevice(u8 id) : id(id) {}

    // The hubs hand back the pointer that was registered, and that is a CDevice*, so the cast from
    // void* must go through CDevice* before going down to the derived class. For the same reason,
    // tests that register a handler by hand cast to CDevice* first.
    static CTestDevice* From(void* context) { return static_cast<CTestDevice*>(static_cast<CDevice*>(context)); }

    // Fills the full access width with the id and ignores the port, so a read tells which device
    // answered but not which port it was asked for.
    static bool Read(void* context, u32, u32 size, void* buffer, bool) {
        for (u32 i = 0; i < size; ++i) static_cast<u8*>(buffer)[i] = From(context)->id;
        return true;
    }
    static bool ReadStatus(void* context, u32 port, u32 size, void* buffer, bool peek, u8*) {
        return Read(context, port, size, buffer, peek);
    }
    // Keeps the port and just the first byte of the buffer, so a wider write is logged as a single
    // entry.
    static bool Write(void* context, u32 port, u32, const void* buffer) {
        From(context)->writes.push_back({port, *static_cast<const u8*>(buffer)});
        return true;
    }
    static bool Hook(void* context, u32 vector, u32, u32, emu::CCpuInterface*, u64*) {
        From(context)->hooked.push_back(vector);
        return true;
    }
    // The size is signed here, so the loop counter is an int; a size of zero or less leaves the
    // buffer untouched.
    static bool MemRead(void* context, u32, u32, i8 size, void* buffer, bool) {
        for (int i = 0; i < size; ++i) static_cast<u8*>(buffer)[i] = From(context)->id;
        return true;
    }
    static bool MemWrite(void* context, u32 address, u32, i8, const void* buffer) {
        From(context)->writes.push_back({address, *static_cast<const u8*>(buffer)});
        return true;
    }

    // The field where holds a port when Write logged the entry and a memory address when MemWrite
    // did.
    struct Written {
        u32 where;
        u8 value;
        bool operator==(const Written&) const = default;
    };

    // Must be neither 0 nor 0xFF in port and hook tests, because the fixture's helpers return
    // those values for "nobody answered".
    u8 id;
    std::vector<Written> writes;
    std::vector<u32> hooked;
};

// The machine's side of placement: re-places the resources of the changed
// kind over its devices in order, and releases through the mapper.
class CFakeMachine : public fakes::CFakeMachine {
public:
    // A null argument stands for every kind and is logged as 0. The change is logged even while
    // the machine is stopped, and the call then reports success, so resources can be added before
    // the start and placed by a later call. The first device that fails ends the pass, and the
    // devices after it are not visited.
    bool OnResourceChanged(CResourceWindow* changed) override {
        changes.push_back(changed ? changed->GetKind() : 0);
        if (!started) return true;
        const u32 kind = changed ? changed->GetKind() : 0;
        for (CDevice* device : devices)
            if (!MapResources(device, kind)) return false;
        return true;
    }

    // The context must be the pointer the resource was mapped with, since the tests expect entries
    // registered for another device to survive a release.
    bool ReleaseResource(CResourceWindow* resource, void* context) override {
        ++releases;
        switch (resource->GetKind()) {
        case emu::kResourceMemoryWindow: return mapper.UnmapMemoryWindow(memoryMap, resource, context);
        case emu::kResourceIoWindow: return mapper.UnmapIoWindow(ports, resource, context);
        case emu::kResourceServiceHooks: return mapper.UnmapServiceHooks(bus, resource, context);
        case emu::kResourceInterruptHooks: return mapper.UnmapInterruptHooks(bus, resource, context);
        // IRQ and DMA numbers occupy nothing on a hub, so releasing one just clears its placed
        // state.
        case emu::kResourceIrqNumber:
        case emu::kResourceDmaChannel: resource->SetPlaced(false, 0, 0); return true;
        default: return false;
        }
    }

    // Kind 0 selects all resources; any other value filters on that kind. A failure returns at
    // once and does not undo what earlier rounds of the loop placed.
    bool MapResources(CDevice* device, u32 kind) {
        for (int i = 0; i < device->resources->GetCount(); ++i) {
            CResourceWindow* resource = device->resources->GetAt(i);
            if (kind != 0 && resource->GetKind() != kind) continue;
            bool ok = false;
            switch (resource->GetKind()) {
            // A resource that has no kind yet has nothing to place and must not make the whole
            // change fail.
            case 0: ok = true; break;
            case emu::kResourceIrqNumber: ok = mapper.MapIrqNumber(resource); break;
            case emu::kResourceDmaChannel: ok = mapper.MapDmaChannel(resource); break;
            case emu::kResourceMemoryWindow: ok = mapper.MapMemoryWindow(memoryMap, resource, device); break;
            case emu::kResourceIoWindow: ok = mapper.MapIoWindow(ports, resource, device); break;
            case emu::kResourceServiceHooks: ok = mapper.MapServiceHooks(bus, resource, device); break;
            case emu::kResourceInterruptHooks: ok = mapper.MapInterruptHooks(bus, resource, device); break;
            default: ok = false; break;
            }
            if (!ok) return false;
        }
        return true;
    }

    CResourceMapper mapper;
    emu::CPortSpace* ports = nullptr;
    emu::CInterruptBus* bus = nullptr;
    // Stays null except in the memory window test, which points it at a map of its own.
    emu::CMemoryMap* memoryMap = nullptr;
    std::vector<CDevice*> devices;
    // True from the beginning, so resources are placed as soon as they are added. Tests clear it
    // to look at the stopped machine.
    bool started = true;
    std::vector<u32> changes;
    int releases = 0;
};

// Members are destroyed in reverse order of declaration, so the devices go first, while the
// machine, bus and port space they were given still exist. Keep the device list last.
class ResourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ports_.Start(nullptr);
        bus_.Start(nullptr);
        machine_.ports = &ports_;
        machine_.bus = &bus_;
    }

    // The order of these calls is the placement order and so decides overlaps. Devices are held by
    // unique_ptr, so the raw pointers given to the machine and to the tests stay valid when the
    // vector grows.
    CTestDevice* AddDevice(u8 id) {
        devices_.push_back(std::make_unique<CTestDevice>(id));
        CTestDevice* device = devices_.back().get();
        device->SetComputer(&machine_, nullptr, machine_.memoryMap, &ports_, &bus_, nullptr, nullptr, nullptr,
                            nullptr);
        machine_.devices.push_back(device);
        return device;
    }

    // The machine's raw pointers go before the devices they point to, so no walk over the list can
    // meet a destroyed device. The port space is restarted for the next table case: the second
    // case expects nothing at 0x3F9, a port the first case had decoded.
    void ClearAll() {
        machine_.devices.clear();
        devices_.clear();
        ports_.Start(nullptr);
    }

    // The id of the device that answers a read of the port; 0xFF for none.
    u8 Reader(u32 port) { return ports_.ReadByte(port, false, nullptr); }

    // The id of the device that a write of the port reaches; 0 for none.
    u8 Writer(u32 port) {
        // Old log entries are dropped first, so whatever is found afterwards comes from this one
        // write. The port is compared as well, so a handler that was given the wrong port does not
        // count as a hit.
        for (auto& device : devices_) device->writes.clear();
        ports_.WriteByte(port, 0x5A);
        for (auto& device : devices_)
            if (!device->writes.empty() && device->writes[0].where == port) return device->id;
        return 0;
    }

    // Works like Writer: it clears the logs, raises the vector once and returns the id of the
    // first device that logged a call, or 0 if none did.
    u8 Hooker(u32 vector) {
        for (auto& device : devices_) device->hooked.clear();
        bus_.CallInterruptHook(vector, 0, 0, nullptr);
        for (auto& device : devices_)
            if (!device->hooked.empty()) return device->id;
        return 0;
    }

    emu::CPortSpace ports_;
    emu::CInterruptBus bus_;
    CFakeMachine machine_;
    std::vector<std::unique_ptr<CTestDevice>> devices_;
};

// The third case shows clipping: 0xFFF8 plus 0x10 would end at 0x10007, but decoding stops at
// 0xFFFF and the add still succeeds. A base of 0x10000 lies wholly outside and fails.
TEST_F(ResourceTest, IoWindowPlacement) {
    struct Case {
        u64 base, size;
        bool ok;
        u32 first, last;  // decoded range when ok
    } cases[] = {
        {0x3F8, 8, true, 0x3F8, 0x3FF},
        {0x3F8, 0, true, 0x3F8, 0x3F8},  // size 0 is one port
        {0xFFF8, 0x10, true, 0xFFF8, 0xFFFF},
        {0x10000, 1, false, 0, 0},  // beyond the port space
    };
    for (const Case& c : cases) {
        ClearAll();
        CTestDevice* device = AddDevice(7);
        const bool added =
            device->resources->AddIoWindow("PORTS", false, false, c.base, c.size, CTestDevice::Read, CTestDevice::Write);
        EXPECT_EQ(added, c.ok) << std::hex << c.base;
        // The window is found even when the add returned false: a failed placement leaves it in
        // the set, unplaced.
        CResourceWindow* window = device->resources->Find("PORTS");
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->IsPlaced(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(window->GetCurrentBase(), c.base);
        for (u32 port : {c.first, c.last}) {
            EXPECT_EQ(Reader(port), 7) << std::hex << port;
            EXPECT_EQ(Writer(port), 7) << std::hex << port;
        }
        // The neighbours on both sides must stay free, which catches a range that is one port too
        // long. Port 0xFFFF has no upper neighbour, hence the condition below.
        EXPECT_EQ(Reader(c.first - 1), 0xFF);
        if (c.last < 0xFFFF) {
            EXPECT_EQ(Reader(c.last + 1), 0xFF);
        }
    }
}

// These requests are turned down before anything enters the set, unlike an add whose placement
// fails, which leaves an unplaced window behind. That is why the count stays at 1 and the machine
// hears of no change.
TEST_F(ResourceTest, AddRefusals) {
    CTestDevice* device = AddDevice(1);
    CResourceSet* set = device->resources;
    ASSERT_TRUE(set->AddIoWindow("PORTS", false, false, 0x220, 8, CTestDevice::Read, nullptr));
    // The valid add above has logged a change of its own; without this the check for an empty log
    // would fail.
    machine_.changes.clear();
    u64 base = 0x300, size = 4;
    struct Case {
        const char* what;
        // The calls run while the table is being built, in row order, so the loop below only looks
        // at stored results.
        bool result;
    } cases[] = {
        {"duplicate name", set->AddIoWindow("PORTS", false, false, 0x240, 8, CTestDevice::Read, CTestDevice::Write)},
        {"no name", set->AddIoWindow(nullptr, false, false, 0x240, 8, CTestDevice::Read, CTestDevice::Write)},
        {"io without handlers", set->AddIoWindow("A", false, false, 0x240, 8, nullptr, nullptr)},
        {"write window without handler", set->AddIoWriteWindow("B", false, false, 0x240, 8, nullptr)},
        {"status window without handlers", set->AddIoStatusWindow("C", false, false, 0x240, 8, nullptr, nullptr)},
        {"memory without handlers", set->BindMemoryWindow("D", false, nullptr, &base, &size, nullptr, nullptr)},
        {"hooks without hook", set->AddInterruptHooks("E", false, 0x10, 1, nullptr)},
        {"irq without option or state", set->BindIrqNumber("F", false, nullptr, &base)},
        {"dma without option or state", set->BindDmaChannel("G", false, nullptr, &base, nullptr)},
    };
    for (const Case& c : cases) EXPECT_FALSE(c.result) << c.what;
    EXPECT_TRUE(machine_.changes.empty());
    EXPECT_EQ(set->GetCount(), 1);
    // The first "PORTS" is untouched, still at its base.
    EXPECT_EQ(set->Find("PORTS")->GetConfiguredBase(), 0x220u);
    EXPECT_EQ(Reader(0x220), 1);
    EXPECT_EQ(Reader(0x240), 0xFF);
}

TEST_F(ResourceTest, NumbersMirrorPlacementIntoTheOwnersVariables) {
    CTestDevice* device = AddDevice(1);
    machine_.started = false;
    u8 state = 0;
    u64 number = 5;
    EXPECT_TRUE(device->resources->BindIrqNumber("IRQ", false, &state, &number));
    EXPECT_EQ(state, 0);  // not placed while the machine has not started
    machine_.started = true;
    // Null asks for all kinds, which places the number that was bound while the machine was
    // stopped.
    ASSERT_TRUE(machine_.OnResourceChanged(nullptr));
    EXPECT_EQ(state, 1);
    EXPECT_EQ(number, 5u);
    // The option flag alone also makes a number resource.
    u64 channel = 3;
    // Adding the DMA channel works with a null state pointer because the option flag is set; the
    // same call with the flag false is refused in AddRefusals.
    EXPECT_TRUE(device->resources->BindDmaChannel("DMA", true, nullptr, &channel, nullptr));
    EXPECT_TRUE(device->resources->Find("DMA")->IsPlaced());

    // The release unplaces the number, and that is written through to the owner's state variable
    // before the resource is gone.
    EXPECT_TRUE(device->resources->Remove("IRQ"));
    EXPECT_EQ(state, 0);
    EXPECT_EQ(device->resources->Find("IRQ"), nullptr);
}

// The set has no machine, so nothing places the windows on its own and the test can call SetPlaced
// by hand.
TEST_F(ResourceTest, BindTakesFixedFromTheStateVariable) {
    u8 state = 1;
    u64 base = 0x300, size = 4;
    CResourceSet set(nullptr);
    ASSERT_TRUE(set.BindIoWindow("PORTS", false, &state, &base, &size, CTestDevice::Read, nullptr));
    // The variable has two roles: its value at binding time chooses fixed, and from then on it
    // reports placement. It drops from 1 to 0 here because the window is not placed yet.
    EXPECT_EQ(state, 0);
    CResourceWindow* window = set.Find("PORTS");
    EXPECT_TRUE(window->IsFixed());
    // Fixed: placed only at its configured range; unplaced, the bound
    // variables show the configured range.
    window->SetPlaced(true, 0x310, 4);
    EXPECT_FALSE(window->IsPlaced());
    EXPECT_EQ(state, 0);
    EXPECT_EQ(base, 0x300u);
    window->SetPlaced(true, 0x300, 4);
    EXPECT_EQ(state, 1);

    u8 movableState = 0;
    u64 movable = 0x100, none = 0;
    // A bound size of 0 counts as one port, as it does for AddIoWindow.
    ASSERT_TRUE(set.BindIoWindow("DATA", false, &movableState, &movable, &none, CTestDevice::Read, nullptr));
    CResourceWindow* data = set.Find("DATA");
    EXPECT_FALSE(data->IsFixed());
    EXPECT_EQ(data->GetConfiguredSize(), 1u);
    // A movable window accepts a base other than its configured one, and the bound variable
    // follows it to 0x180. Once unplaced, it goes back to the configured 0x100.
    data->SetPlaced(true, 0x180, 1);
    EXPECT_EQ(movable, 0x180u);
    data->SetPlaced(false, 0, 0);
    EXPECT_EQ(movable, 0x100u);
}

TEST_F(ResourceTest, RemoveAndDeactivate) {
    CTestDevice* device = AddDevice(1);
    CResourceSet* set = device->resources;
    ASSERT_TRUE(set->AddIoWindow("PORTS", false, false, 0x220, 4, CTestDevice::Read, CTestDevice::Write));
    machine_.changes.clear();

    // Removing an unknown name counts as success and does not bother the machine.
    EXPECT_TRUE(set->Remove("NONE"));
    EXPECT_TRUE(machine_.changes.empty());

    // Deactivating releases the ports but keeps the window in the set, where Remove would take it
    // out.
    EXPECT_TRUE(set->Deactivate("PORTS"));
    EXPECT_EQ(machine_.changes, (std::vector<u32>{0}));  // every kind placed again
    CResourceWindow* window = set->Find("PORTS");
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->IsActive());
    EXPECT_FALSE(window->IsPlaced());
    EXPECT_EQ(Reader(0x220), 0xFF);
    EXPECT_EQ(Writer(0x223), 0);
    // Already inactive: nothing more happens.
    EXPECT_TRUE(set->Deactivate("PORTS"));
    EXPECT_EQ(machine_.changes.size(), 1u);

    ASSERT_TRUE(set->AddIoWindow("DATA", false, false, 0x300, 2, CTestDevice::Read, CTestDevice::Write));
    EXPECT_TRUE(set->Remove("DATA"));
    EXPECT_EQ(set->Find("DATA"), nullptr);
    EXPECT_EQ(Reader(0x300), 0xFF);
    EXPECT_EQ(Writer(0x301), 0);

    // Without a running machine removal only changes the set.
    machine_.started = false;
    ASSERT_TRUE(set->AddIoWindow("CMD", false, false, 0x310, 1, CTestDevice::Read, nullptr));
    // Taken after the add, so the comparison covers the removal alone. The window was never
    // placed, so there is nothing to release.
    const int releases = machine_.releases;
    EXPECT_TRUE(set->Remove("CMD"));
    EXPECT_EQ(machine_.releases, releases);
}

// Moving a window is remove and add at the new base. The old ports stop
// decoding, but a port that another device took over since keeps its
// handler.
TEST_F(ResourceTest, MovedWindowLeavesOnlyItsOwnOldPorts) {
    CTestDevice* mover = AddDevice(1);
    CTestDevice* other = AddDevice(2);
    ASSERT_TRUE(mover->resources->AddIoWindow("PORTS", false, false, 0x220, 8, CTestDevice::Read, CTestDevice::Write));
    // The other device claims one port of the range directly on the hub.
    ports_.SetReadHandler(0x224, static_cast<CDevice*>(other), CTestDevice::Read);
    ports_.SetWriteHandler(0x224, static_cast<CDevice*>(other), CTestDevice::Write);

    ASSERT_TRUE(mover->resources->Remove("PORTS"));
    ASSERT_TRUE(mover->resources->AddIoWindow("PORTS", false, false, 0x240, 8, CTestDevice::Read, CTestDevice::Write));

    for (u32 port = 0x220; port < 0x228; ++port) {
        // Zero means nobody, which Reader reports as 0xFF and Writer as 0.
        const u8 expected = port == 0x224 ? 2 : 0;
        EXPECT_EQ(Reader(port), expected == 0 ? 0xFF : expected) << std::hex << port;
        EXPECT_EQ(Writer(port), expected) << std::hex << port;
    }
    EXPECT_EQ(Reader(0x240), 1);
    EXPECT_EQ(Reader(0x247), 1);
}

// A window moved over another device's ports and away again gives them back.
TEST_F(ResourceTest, WindowMovedOverAnotherDeviceAndAway) {
    CTestDevice* other = AddDevice(2);
    CTestDevice* mover = AddDevice(1);  // placed after the other: wins overlaps
    ASSERT_TRUE(other->resources->AddIoWindow("PORTS", false, false, 0x240, 8, CTestDevice::Read, CTestDevice::Write));
    ASSERT_TRUE(mover->resources->AddIoWindow("PORTS", false, false, 0x220, 8, CTestDevice::Read, CTestDevice::Write));
    // The first round moves the window from 0x220 onto the other device's ports, and the second
    // moves it on to 0x260. The other device's window is still in its own set, so placing again
    // restores its handlers at 0x240 to 0x247.
    for (u64 base : {0x240ull, 0x260ull}) {
        ASSERT_TRUE(mover->resources->Remove("PORTS"));
        ASSERT_TRUE(mover->resources->AddIoWindow("PORTS", false, false, base, 8, CTestDevice::Read,
                                                  CTestDevice::Write));
    }
    EXPECT_EQ(Reader(0x220), 0xFF);
    EXPECT_EQ(Reader(0x240), 2);
    EXPECT_EQ(Writer(0x247), 2);
    EXPECT_EQ(Reader(0x260), 1);
}

// Withdrawing is the first half of a move: the window's own entries go at
// once, the others come back only with the next add.
TEST_F(ResourceTest, WithdrawReleasesWithoutPlacingAgain) {
    CTestDevice* other = AddDevice(2);
    CTestDevice* mover = AddDevice(1);  // placed after the other: wins overlaps
    ASSERT_TRUE(other->resources->AddIoWindow("PORTS", false, false, 0x220, 8, CTestDevice::Read, CTestDevice::Write));
    ASSERT_TRUE(mover->resources->AddIoWindow("PORTS", false, false, 0x220, 8, CTestDevice::Read, CTestDevice::Write));
    ASSERT_EQ(Reader(0x220), 1);
    machine_.changes.clear();
    const int releases = machine_.releases;

    mover->resources->Withdraw("NONE");
    EXPECT_EQ(machine_.releases, releases);
    mover->resources->Withdraw("PORTS");
    EXPECT_EQ(mover->resources->Find("PORTS"), nullptr);
    EXPECT_EQ(machine_.releases, releases + 1);
    EXPECT_TRUE(machine_.changes.empty());
    // The other device still has a window on this port, yet nothing answers: the mover's entries
    // had replaced its handlers, and no change was reported that would place them again.
    EXPECT_EQ(Reader(0x220), 0xFF);
    EXPECT_EQ(Writer(0x227), 0);

    // This add reports a change, and the machine then places both devices' windows, which brings
    // the other device back at 0x220.
    ASSERT_TRUE(mover->resources->AddIoWindow("PORTS", false, false, 0x260, 8, CTestDevice::Read, CTestDevice::Write));
    EXPECT_EQ(Reader(0x220), 2);
    EXPECT_EQ(Reader(0x260), 1);

    // An unplaced window is only taken out.
    machine_.started = false;
    ASSERT_TRUE(mover->resources->AddIoWindow("CMD", false, false, 0x310, 1, CTestDevice::Read, nullptr));
    mover->resources->Withdraw("CMD");
    EXPECT_EQ(mover->resources->Find("CMD"), nullptr);
    EXPECT_EQ(machine_.releases, releases + 1);
}

// A window may serve one direction only. The status window has no write handler and the write
// window no read handler, and the missing direction must behave like a free port.
TEST_F(ResourceTest, StatusWindowAndWriteOnlyWindow) {
    CTestDevice* device = AddDevice(3);
    ASSERT_TRUE(device->resources->AddIoStatusWindow("STAT", false, false, 0x1F0, 2, CTestDevice::ReadStatus,
                                                     nullptr));
    ASSERT_TRUE(device->resources->AddIoWriteWindow("CMD", false, false, 0x1F7, 1, CTestDevice::Write));
    EXPECT_EQ(Reader(0x1F1), 3);
    EXPECT_EQ(Writer(0x1F1), 0);
    EXPECT_EQ(Reader(0x1F7), 0xFF);
    EXPECT_EQ(Writer(0x1F7), 3);
    ASSERT_TRUE(device->resources->Remove("STAT"));
    ASSERT_TRUE(device->resources->Remove("CMD"));
    EXPECT_EQ(Reader(0x1F0), 0xFF);
    EXPECT_EQ(Writer(0x1F7), 0);
}

TEST_F(ResourceTest, HookRanges) {
    CTestDevice* device = AddDevice(4);
    CTestDevice* other = AddDevice(5);
    ASSERT_TRUE(device->resources->AddInterruptHooks("HOOKS", false, 0x10, 4, CTestDevice::Hook));
    EXPECT_EQ(Hooker(0x10), 4);
    EXPECT_EQ(Hooker(0x13), 4);
    EXPECT_EQ(Hooker(0x14), 0);
    // Takes one vector out of the middle of the range, so the removal must clear 0x10, 0x11 and
    // 0x13 but leave 0x12 to the other device.
    bus_.SetInterruptHook(0x12, static_cast<CDevice*>(other), CTestDevice::Hook);
    ASSERT_TRUE(device->resources->Remove("HOOKS"));
    EXPECT_EQ(Hooker(0x10), 0);
    EXPECT_EQ(Hooker(0x12), 5);

    // A range running past vector 255 fails and leaves nothing behind.
    EXPECT_FALSE(device->resources->AddInterruptHooks("HIGH", false, 250, 10, CTestDevice::Hook));
    EXPECT_FALSE(device->resources->Find("HIGH")->IsPlaced());
    EXPECT_EQ(Hooker(250), 0);
    EXPECT_EQ(Hooker(255), 0);
    // The failed resource is still in the set under its name and has to be removed like any other.
    ASSERT_TRUE(device->resources->Remove("HIGH"));

    ASSERT_TRUE(device->resources->AddServiceHooks("EmuInt13", false, 0x13, 1, CTestDevice::Hook));
    u64 cycles = 0;
    EXPECT_TRUE(bus_.CallServiceHook(0x13, 0, 0, &cycles));
    ASSERT_TRUE(device->resources->Deactivate("EmuInt13"));
    EXPECT_FALSE(bus_.CallServiceHook(0x13, 0, 0, &cycles));
}

// Base and size of a memory window count pages, not bytes. With 4096 pages making 4 MB, a page is
// 1 KB.
TEST_F(ResourceTest, MemoryWindows) {
    constexpr u64 kRamPages = 4096;  // 4 MB
    emu::CMemoryMap map;
    // The read and write helpers below take no map argument, so this local map has to be the
    // active one.
    ASSERT_TRUE(map.IsActive());
    ASSERT_TRUE(map.SetRamSize(kRamPages * emu::kPageSize, 0));
    ASSERT_TRUE(map.Start(nullptr));
    // Must be set before AddDevice, which passes the machine's map on to the new device.
    machine_.memoryMap = &map;
    CTestDevice* device = AddDevice(6);
    CTestDevice* other = AddDevice(8);
    device->SetComputer(&machine_, nullptr, &map, &ports_, &bus_, nullptr, nullptr, nullptr, nullptr);
    auto readAt = [](u64 page) { return emu::MemoryMapReadByte(static_cast<u32>(page * emu::kPageSize), false); };
    auto writeAt = [](u64 page, u8 value) { emu::MemoryMapWriteByte(static_cast<u32>(page * emu::kPageSize), value); };

    // Two pages in RAM, two above it.
    const u64 first = kRamPages - 2;
    u64 base = first, size = 4;
    ASSERT_TRUE(device->resources->BindMemoryWindow("MEMORY", false, nullptr, &base, &size, CTestDevice::MemRead,
                                                    CTestDevice::MemWrite));
    for (u64 page = first; page < first + 4; ++page) EXPECT_EQ(readAt(page), 6) << page;
    EXPECT_EQ(readAt(first - 1), 0);
    writeAt(first, 0x11);
    EXPECT_EQ(device->writes.size(), 1u);
    // The other device takes one RAM page and one page above the RAM.
    for (u64 page : {first + 1, first + 3})
        ASSERT_TRUE(map.SetPageReadHandler(static_cast<u32>(page), 1, static_cast<CDevice*>(other),
                                           CTestDevice::MemRead));

    ASSERT_TRUE(device->resources->Remove("MEMORY"));
    EXPECT_EQ(readAt(first), 0);  // RAM again: the device took the write
    writeAt(first, 0x22);
    EXPECT_EQ(readAt(first), 0x22);
    // Still one entry, from the write before the removal: the second write went to RAM and not to
    // the device.
    EXPECT_EQ(device->writes.size(), 1u);
    EXPECT_EQ(readAt(first + 1), 8);
    EXPECT_EQ(readAt(first + 2), 0xFF);  // unmapped above the RAM
    EXPECT_EQ(readAt(first + 3), 8);

    // A window that would wrap its 32-bit page number, or run past 4 GB,
    // is refused and leaves nothing placed.
    u64 wrapped = 0x100000000ull + 8, one = 1;
    EXPECT_FALSE(device->resources->BindMemoryWindow("HIGH", false, nullptr, &wrapped, &one, CTestDevice::MemRead,
                                                     nullptr));
    EXPECT_EQ(readAt(8), 0);
    ASSERT_TRUE(device->resources->Remove("HIGH"));
    // The last page itself is valid, but a second one would lie past the end. The window must not
    // be placed in part, so the last page, at 0xFFFFFC00, stays unmapped.
    u64 top = emu::kPageCount - 1, two = 2;
    EXPECT_FALSE(device->resources->BindMemoryWindow("TOP", false, nullptr, &top, &two, CTestDevice::MemRead,
                                                     nullptr));
    EXPECT_FALSE(device->resources->Find("TOP")->IsPlaced());
    EXPECT_EQ(emu::MemoryMapReadByte(0xFFFFFC00u, false), 0xFF);
    ASSERT_TRUE(device->resources->Remove("TOP"));
    // The map is local to this test and is destroyed before the fixture's machine.
    machine_.memoryMap = nullptr;
}

// Tries the mapper's calls on one window of each listed kind; a call may succeed only for the kind
// it belongs to.
TEST(ResourceMapper, RefusesWrongKindsAndMissingTargets) {
    emu::CPortSpace ports;
    emu::CInterruptBus bus;
    CResourceMapper mapper;
    ports.Start(nullptr);
    // Any address will do as context, because no port is read and no vector is raised here, so no
    // handler gets to cast it.
    int context = 0;
    struct Kind {
        u32 kind;
        CResourceWindow* window;
    };
    CResourceWindow irq("IRQ", true, false, 5, 1), dma("DMA", true, false, 1, 1), io("PORTS", false, false, 0x60, 1),
        hooks("HOOKS", false, true, 0x10, 1), pair("PAIR", false, false, 0, 1);
    ASSERT_TRUE(irq.SetIrqNumber());
    ASSERT_TRUE(dma.SetDmaChannel());
    ASSERT_TRUE(io.SetIoWindow(CTestDevice::Read, nullptr));
    ASSERT_TRUE(hooks.SetInterruptHooks(CTestDevice::Hook));
    ASSERT_TRUE(pair.SetHandlerPair(reinterpret_cast<CResourceWindow::HandlerAddress>(CTestDevice::Read), nullptr));
    // Mapping an inactive window reports success without placing it, as the end of this test
    // shows, so the windows must be active for the loop to test real placement.
    for (CResourceWindow* w : {&irq, &dma, &io, &hooks, &pair}) w->SetActive(true);

    const Kind kinds[] = {{emu::kResourceIrqNumber, &irq},
                          {emu::kResourceDmaChannel, &dma},
                          {emu::kResourceIoWindow, &io},
                          {emu::kResourceInterruptHooks, &hooks},
                          {emu::kResourceHandlerPair, &pair}};
    for (const Kind& k : kinds) {
        CResourceWindow* w = k.window;
        EXPECT_EQ(mapper.MapIrqNumber(w), k.kind == emu::kResourceIrqNumber) << k.kind;
        EXPECT_EQ(mapper.MapDmaChannel(w), k.kind == emu::kResourceDmaChannel) << k.kind;
        EXPECT_EQ(mapper.MapIoWindow(&ports, w, &context), k.kind == emu::kResourceIoWindow) << k.kind;
        EXPECT_EQ(mapper.MapInterruptHooks(&bus, w, &context), k.kind == emu::kResourceInterruptHooks) << k.kind;
        // No window in the table holds service hooks, so this is false in each round, even for
        // interrupt hooks, which use the same handler type.
        EXPECT_FALSE(mapper.MapServiceHooks(&bus, w, &context)) << k.kind;
        EXPECT_FALSE(mapper.MapMemoryWindow(nullptr, w, &context)) << k.kind;
        EXPECT_EQ(mapper.UnmapIoWindow(&ports, w, &context), k.kind == emu::kResourceIoWindow) << k.kind;
    }
    EXPECT_FALSE(pair.IsPlaced());
    EXPECT_FALSE(mapper.MapIoWindow(nullptr, &io, &context));
    EXPECT_FALSE(mapper.MapInterruptHooks(nullptr, &hooks, &context));
    EXPECT_FALSE(mapper.MapIrqNumber(nullptr));

    // An inactive resource is unplaced and nothing is placed.
    io.SetActive(false);
    // Drops whatever the loop left in the port space, so a read page found afterwards could only
    // come from mapping the inactive window.
    ports.Clear();
    EXPECT_TRUE(mapper.MapIoWindow(&ports, &io, &context));
    EXPECT_FALSE(io.IsPlaced());
    EXPECT_FALSE(ports.HasReadPage(0x60));
}

// A resource left placed at another range than its configured one is taken
// off there before it is placed again.
TEST(ResourceMapper, PlacingAgainClearsAnOldRange) {
    emu::CPortSpace ports;
    ports.Start(nullptr);
    CResourceMapper mapper;
    CTestDevice device(9);
    void* context = static_cast<CDevice*>(&device);
    CResourceWindow window("PORTS", false, false, 0x100, 2);
    ASSERT_TRUE(window.SetIoWindow(CTestDevice::Read, nullptr));
    window.SetActive(true);
    // Builds the stale state by hand: a handler at 0x200 and a window that claims to be placed
    // there, while its configured range is 0x100 to 0x101. The context matches the one given to
    // the mapper, so the old entry counts as the window's own.
    ports.SetReadHandler(0x200, context, CTestDevice::Read);
    window.SetPlaced(true, 0x200, 1);
    ASSERT_TRUE(mapper.MapIoWindow(&ports, &window, context));
    EXPECT_EQ(ports.ReadByte(0x200, false, nullptr), 0xFF);
    EXPECT_EQ(ports.ReadByte(0x101, false, nullptr), 9);
    EXPECT_EQ(window.GetCurrentBase(), 0x100u);
}

TEST(ResourceSet, NameOrderAndIndexedAccess) {
    CResourceSet set(nullptr);
    // The names go in unsorted. They can share one port range because a set without a machine
    // places nothing.
    for (const char* name : {"PORTS", "mIRQ", "DATA", "IRQ", "CMD"})
        ASSERT_TRUE(set.AddIoWindow(name, false, false, 0x100, 1, CTestDevice::Read, nullptr));
    // Byte order: upper case before lower case.
    const char* expected[] = {"CMD", "DATA", "IRQ", "PORTS", "mIRQ"};
    ASSERT_EQ(set.GetCount(), 5);
    // Mixes forward steps, backward steps and jumps, so a lookup that relied on the previous index
    // would be caught.
    const int order[] = {0, 1, 2, 3, 4, 3, 1, 4, 0, 2};
    for (int index : order) {
        ASSERT_NE(set.GetAt(index), nullptr);
        EXPECT_STREQ(set.GetAt(index)->GetName().c_str(), expected[index]) << index;
    }
    EXPECT_EQ(set.GetAt(-1), nullptr);
    EXPECT_EQ(set.GetAt(5), nullptr);

    // Leaves the last lookup beyond DATA, the entry detached next. Afterwards the order is CMD,
    // IRQ, PORTS, mIRQ, so index 3 must give mIRQ, which was at 4 before.
    set.GetAt(4);
    // Detach hands the window over to the caller, so a unique_ptr takes it.
    std::unique_ptr<CResourceWindow> detached(set.Detach("DATA"));
    ASSERT_NE(detached, nullptr);
    EXPECT_STREQ(set.GetAt(1)->GetName().c_str(), "IRQ");
    EXPECT_STREQ(set.GetAt(3)->GetName().c_str(), "mIRQ");
    EXPECT_EQ(set.Detach("DATA"), nullptr);

    // A refused insert leaves the window with the caller, so the same pointer can be tried again
    // with another name.
    EXPECT_FALSE(set.Insert(nullptr, "X"));
    EXPECT_FALSE(set.Insert(detached.get(), nullptr));
    EXPECT_FALSE(set.Insert(detached.get(), "CMD"));
    ASSERT_TRUE(set.Insert(detached.get(), "AAA"));
    // The set owns the window now; without the release it would be deleted twice.
    detached.release();
    // The window is filed under the name given to Insert, not its former DATA, and AAA sorts
    // first.
    EXPECT_EQ(set.Find("AAA"), set.GetAt(0));

    set.Clear();
    EXPECT_EQ(set.GetCount(), 0);
    EXPECT_EQ(set.GetAt(0), nullptr);
}

}  // namespace
