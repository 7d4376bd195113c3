// A tree holding all four hubs saves, loads into a fresh tree and saves again
// to the same bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "foundation/memory_stream.h"
#include "foundation/state_archive.h"
#include "framework/bus_clock.h"
#include "framework/console.h"
#include "framework/emu_object.h"
#include "framework/interrupt_bus.h"
#include "framework/memory_map.h"
#include "framework/port_space.h"
#include "tests/framework/fakes.h"

namespace {

using Bytes = std::vector<u8>;

int g_firings = 0;

bool CountFiring(void*, emu::CBusClock::CArmedEvent*) {
    ++g_firings;
    return true;
}

// Builds the same tree each time, so a state saved from one Machine can be loaded into another.
// Members are destroyed in reverse order: root goes before the console, CPU and fake machine that
// its objects point to.
struct Machine {
    common::CConsole console;
    fakes::CFakeCpu cpu;
    fakes::CFakeMachine machine;
    emu::CEmuObjectGroup root;
    emu::CEmuObjectGroup* devices = new emu::CEmuObjectGroup;
    emu::CEmuObject* device = new emu::CEmuObject;
    emu::CBusClock* clock = new emu::CBusClock;
    emu::CMemoryMap* memory = new emu::CMemoryMap;
    emu::CPortSpace* ports = new emu::CPortSpace;
    emu::CInterruptBus* interrupts = new emu::CInterruptBus;

    Machine() {
        machine.cpus.push_back(&cpu);
        root.SetName("PC");
        root.SetConsole(&console);
        EXPECT_TRUE(root.AddChild(clock));
        EXPECT_TRUE(root.AddChild(memory));
        EXPECT_TRUE(root.AddChild(ports));
        EXPECT_TRUE(root.AddChild(interrupts));
        EXPECT_TRUE(root.AddChild(devices, "DEVS"));
        EXPECT_TRUE(devices->AddChild(device, "TIMER"));
        interrupts->SetComputer(&machine);
        // 64 << 10 is 65536 bytes, so 0xFFFF, written by the round-trip test, is the last RAM
        // address.
        EXPECT_TRUE(memory->SetRamSize(64 << 10, 0));
        int value = 0;
        EXPECT_TRUE(root.Start(&value));
        memory->SetMachine(&machine);
        clock->SetFrequency(8000, nullptr, false);
        // Function, context and name are the same as in the tests' AddEvent calls. A fresh tree
        // thus knows the event but has not armed it.
        EXPECT_TRUE(clock->RegisterEvent("TickEvent", CountFiring, device));
    }

    Bytes Save() {
        common::CMemoryStream stream;
        stream.Create(0, -1);
        common::CStateArchive archive(&stream);
        EXPECT_TRUE(root.SaveTree(&archive));
        return Bytes(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
    }

    // Taking the bytes by value gives the stream a writable buffer of its own that lives until
    // LoadTree returns, and leaves the caller's copy unchanged.
    bool Load(Bytes bytes) {
        common::CMemoryStream stream;
        stream.Attach(bytes.data(), static_cast<i64>(bytes.size()));
        common::CStateArchive archive(&stream);
        return root.LoadTree(&archive, nullptr);
    }
};

TEST(HubTree, SavesAndLoadsIntoAFreshTree) {
    Bytes saved;
    {
        Machine first;
        // Only the first tree arms the event, so the armed count of 1 in the second can come only
        // from the loaded state.
        first.clock->AddEvent(1000, CountFiring, first.device, "TickEvent", 7, false);
        for (int i = 0; i < 13; ++i) first.clock->Tick();
        emu::MemoryMapWriteDword(0x1234, 0xCAFEF00D);
        emu::MemoryMapWriteByte(0xFFFF, 0x5A);
        saved = first.Save();
    }
    // Only one memory map may live at a time: the second tree is built after
    // the first is gone.
    Machine second;
    ASSERT_TRUE(second.Load(saved));
    EXPECT_EQ(emu::MemoryMapReadDword(0x1234, true), 0xCAFEF00Du);
    EXPECT_EQ(emu::MemoryMapReadByte(0xFFFF, true), 0x5A);
    EXPECT_EQ(second.clock->GetArmedCount(), 1);
    EXPECT_EQ(second.clock->GetTickCount(), 13);
    // Saving again compares the whole state, including parts that the checks above do not read.
    EXPECT_EQ(second.Save(), saved);
}

TEST(HubTree, CorruptedStatesAreRefused) {
    Bytes saved;
    {
        Machine first;
        first.clock->AddEvent(1000, CountFiring, first.device, "TickEvent", 7, false);
        saved = first.Save();
    }
    Machine second;
    // The prefixes run from nothing at all to the state without its last byte; each must be
    // refused.
    for (size_t cut : {size_t(0), size_t(10), saved.size() / 2, saved.size() - 1}) {
        EXPECT_FALSE(second.Load(Bytes(saved.begin(), saved.begin() + cut))) << cut;
    }
    // Every single-byte change outside the RAM image either fails cleanly or
    // loads: never a crash.
    ASSERT_GT(saved.size(), size_t(2048));
    // Visits offsets 0 to 1024, then jumps to the last 1024 bytes. The size check above keeps the
    // jump going forward: with exactly 2048 bytes, 1024 would lead back to 1024 and the loop would
    // not end.
    for (size_t i = 0; i < saved.size(); i = (i == 1024 ? saved.size() - 1024 : i + 1)) {
        Bytes bad = saved;
        bad[i] ^= 0xA5;
        // The result is ignored because either outcome is allowed.
        second.Load(bad);
    }
    // After all the failed and altered loads, the same tree must still accept the good state and
    // reproduce it exactly.
    ASSERT_TRUE(second.Load(saved));
    EXPECT_EQ(second.Save(), saved);
}

}  // namespace
