// The ROM side of the shadow area on every hub family, with a real flash ROM
// in the fixture machine: D0000h-FFFFFh whose attribute field reads ROM
// read the flash window 1 MB lower straight from the flash's buffer, and
// follow the window when the flash maps it anew, drops it, loads a state or
// hands one of its pages to a handler of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/memory_map.h"
#include "machine/host_bridge.h"
#include "machine/host_bridge_430tx.h"
#include "machine/host_bridge_440fx.h"
#include "machine/mch.h"
#include "storage/flash_rom.h"
#include "tests/machine/pci_fixture.h"

namespace {

using pci_fixture::Bytes;
using pci_fixture::CTestMachine;

struct Board {
    const char* name;
    std::function<emu::CPciDevice*(common::CStream* videoRom)> make;
    int reg;    // the register holding the F-segment field
    int shift;  // the field's position in it
};

template <typename Hub>
std::function<emu::CPciDevice*(common::CStream*)> Maker() {
    return [](common::CStream* rom) {
        auto* hub = new Hub;
        hub->SetVideoRom(rom);
        return hub;
    };
}

const Board kBoards[] = {
    {"430FX", Maker<emu::CNorthBridge430Fx>(), 0x59, 4},
    {"440FX", Maker<emu::CNorthBridge440Fx>(), 0x59, 4},
    {"430TX", Maker<emu::CNorthBridge430Tx>(), 0x59, 4},
    {"845", Maker<emu::CNorthBridge845Sdr>(), 0x90, 4},
    {"865", Maker<emu::CNorthBridgeI865>(), 0x90, 4},
    {"9xx", Maker<emu::CNorthBridgeSeries3>(), 0x90, 4},
    {"i810", Maker<emu::CNorthBridgeI810>(), 0x51, 6},
    {"i815", Maker<emu::CNorthBridgeI815>(), 0x59, 4},
};

constexpr u32 kMaxImage = 256u << 10;

std::vector<u8> Image(u32 size, u8 seed) {
    std::vector<u8> image(size);
    for (u32 i = 0; i < size; ++i) image[i] = static_cast<u8>(i * 29 + seed + (i >> 10));
    return image;
}

u8 RamValue(u32 a) { return static_cast<u8>(a ^ (a >> 8)); }

// What a read of a shadow page takes: the hub's handler, the RAM byte, or
// the flash buffer's byte.
enum class Path { kHandler, kRam, kFlash, kOther };
const char* PathName(Path p) {
    const char* names[] = {"handler", "RAM", "flash", "other"};
    return names[static_cast<int>(p)];
}

// Stands in for a flash in a command mode (an ID read): its page answers
// 89h through a handler of its own.
bool IdRead(void*, u32, u32, i8 size, void* buffer, bool) {
    std::memset(buffer, 0x89, static_cast<size_t>(size));
    return true;
}
int g_idOwner = 0;

struct Rig {
    std::unique_ptr<CTestMachine> m;
    emu::CPciDevice* hub = nullptr;
    emu::CFlashRom* flash = nullptr;
    const Board& board;
    // The image the flash holds (empty: none), for the expected bytes.
    std::vector<u8> image;

    explicit Rig(const Board& b) : board(b) {
        m = pci_fixture::Started([&](CTestMachine& machine) {
            hub = b.make(&machine.videoRom);
            hub->deviceNumber = 0;
            flash = new emu::CFlashRom;
            return machine.board->AddChild(hub, "HUB") && machine.AddChild(flash, "Flash BIOS");
        });
    }
    emu::CMemoryMap* Map() { return m->GetMemoryMap(); }
    void Load(std::vector<u8> bytes) {
        image = std::move(bytes);
        EXPECT_TRUE(flash->LoadImageBytes(image.data(), static_cast<u32>(image.size()), kMaxImage)) << board.name;
        // The image's copy at F0000h would hide a RAM read behind the ROM's.
        for (u32 a = 0xC0000; a < 0x100000; ++a) emu::g_memoryTables.ramBase[a] = RamValue(a);
    }
    void SetF(u32 mode) { m->WriteConfig(0, 0, board.reg, 1, mode << board.shift); }

    Path PathOf(u32 address) {
        const emu::MemoryPageEntry* e = Map()->GetPageEntry(address >> 10);
        if (e->flags & emu::kPageReadHandler)
            return e->readContext == static_cast<void*>(hub) ? Path::kHandler : Path::kOther;
        if (e->readHandler != emu::RamPageRead) return Path::kOther;
        const u8* host = static_cast<const u8*>(e->readContext) + (address & 0x3FF);
        if (host == emu::g_memoryTables.ramBase + address) return Path::kRam;
        const u8* buffer = flash->GetBuffer();
        const u32 alias = address - 0x100000u;
        if (buffer && alias >= flash->GetBaseAddress() && host == buffer + (alias - flash->GetBaseAddress()))
            return Path::kFlash;
        return Path::kOther;
    }

    // Reads at D0123h, E0123h (D and E read ROM from reset on), F0123h and
    // FFFF0h with the F field at mode, and a write at F8456h.
    void Check(u32 mode, const std::string& label, u32 idPage = 0) {
        const u8* ram = emu::g_memoryTables.ramBase;
        const u64 top = 1ull << 32;
        for (u32 a : {0xD0123u, 0xE0123u, 0xF0123u, 0xFFFF0u}) {
            const bool fromRam = a >= 0xF0000 && (mode & 1);
            const u32 alias = a - 0x100000u;
            const bool inWindow = !image.empty() && alias >= top - image.size();
            Path path = fromRam ? Path::kRam : inWindow ? Path::kFlash : Path::kHandler;
            u8 expected = fromRam ? ram[a] : inWindow ? image[alias - (top - image.size())] : 0xFF;
            if (!fromRam && idPage != 0 && (alias >> 10) == idPage) {
                path = Path::kHandler;
                expected = 0x89;
            }
            char where[64];
            std::snprintf(where, sizeof(where), "%s at %05Xh", label.c_str(), a);
            EXPECT_EQ(emu::MemoryMapReadByte(a, false), expected) << board.name << ": " << where;
            EXPECT_STREQ(PathName(PathOf(a)), PathName(path)) << board.name << ": " << where;
        }
        const u32 w = 0xF8456;
        const u8 before = ram[w];
        emu::MemoryMapWriteByte(w, static_cast<u8>(~before));
        EXPECT_EQ(ram[w], (mode & 2) ? static_cast<u8>(~before) : before) << board.name << ": " << label;
        if (!image.empty()) {
            const u8* held = flash->GetBuffer() + (flash->GetBaseAddress() - (top - image.size()));
            EXPECT_EQ(std::memcmp(held, image.data(), image.size()), 0)
                << board.name << ": " << label << ": the flash changed";
        }
    }
    // The CPUs heard of a change of the page of F0123h since the last call.
    bool CpuToldOfF() {
        const int drops = m->cpu->pageDrops[0xF0123 >> 10];
        const bool told = drops != lastDrops_;
        lastDrops_ = drops;
        return told;
    }

private:
    int lastDrops_ = 0;
};

TEST(ShadowRom, RomReadsFollowTheFlashWindowThroughModesLoadsAndReallocations) {
    const std::vector<u8> small = Image(128u << 10, 5), large = Image(kMaxImage, 77);
    for (const Board& b : kBoards) {
        Rig r(b);
        r.Load(small);
        r.Check(0, "at reset");
        for (u32 mode : {1u, 2u, 3u, 0u}) {
            r.CpuToldOfF();
            r.SetF(mode);
            r.Check(mode, "mode " + std::to_string(mode));
            EXPECT_TRUE(r.CpuToldOfF()) << b.name << " mode " << mode;
        }
        const Bytes smallState = pci_fixture::SaveObject(*r.flash);

        // A page of the window taken by a command mode reads through the hub;
        // the flash mapping it again reads directly again.
        const u32 idPage = 0xFFFFFFF0u >> 10;
        ASSERT_TRUE(r.Map()->SetPageReadHandler(idPage, 1, &g_idOwner, IdRead));
        r.Check(0, "command mode", idPage);
        ASSERT_TRUE(r.Map()->MapHostBuffer(idPage, 1, const_cast<u8*>(r.flash->GetBuffer()) + (128u << 10) - 1024,
                                           true, false));
        r.Check(0, "command mode left");

        // The buffer freed: every page reads through the hub, nothing
        // points at the old buffer.
        r.CpuToldOfF();
        r.flash->Stop();
        r.image.clear();
        r.Check(0, "flash stopped");
        EXPECT_TRUE(r.CpuToldOfF()) << b.name;
        int info = 0;
        ASSERT_TRUE(r.flash->Start(&info));
        r.Load(large);
        r.Check(0, "a new buffer");
        EXPECT_TRUE(r.CpuToldOfF()) << b.name;

        // The state of the smaller image: another base, the same buffer.
        ASSERT_TRUE(pci_fixture::LoadObject(*r.flash, smallState)) << b.name;
        r.image = small;
        r.Check(0, "flash state loaded");
        EXPECT_TRUE(r.CpuToldOfF()) << b.name;

        // The hub's own reset and load, with RAM reads in between.
        r.SetF(1);
        const Bytes readRam = pci_fixture::SaveObject(*r.hub);
        r.hub->InitHeader(r.hub->configSpace, nullptr);
        r.Check(0, "hub reset");
        ASSERT_TRUE(pci_fixture::LoadObject(*r.hub, readRam)) << b.name;
        r.Check(1, "hub state loaded");
        r.SetF(0);

        // A stopped hub leaves the pages to RAM and hears of the flash no
        // more; started again, it reads the window directly.
        r.hub->Stop();
        r.flash->Stop();
        EXPECT_STREQ(PathName(r.PathOf(0xF0123)), PathName(Path::kRam)) << b.name << " stopped";
        ASSERT_TRUE(r.flash->Start(&info));
        r.Load(small);
        EXPECT_STREQ(PathName(r.PathOf(0xF0123)), PathName(Path::kRam)) << b.name << " stopped";
        ASSERT_TRUE(r.hub->Start(&info)) << b.name;
        r.Check(0, "hub started again");
    }
}

}  // namespace
