#include "video/video_adapter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "cpu/core/cpu_device.h"
#include "cpu/core/state.h"
#include "foundation/memory_stream.h"
#include "foundation/menu.h"
#include "foundation/paths.h"
#include "foundation/state_archive.h"
#include "framework/bus_clock.h"
#include "framework/memory_map.h"
#include "framework/port_space.h"
#include "framework/resources.h"
#include "framework/screen_surface.h"
#include "host/firmware_alias.h"
#include "tests/framework/fakes.h"
#include "tests/framework/state_bytes.h"
#include "video/s3_card.h"
#include "video/vbe_card.h"
#include "video/vga_crtc.h"
#include "video/vga_dac.h"
#include "video/video_selector.h"

namespace {

using Bytes = std::vector<u8>;
namespace sb = state_bytes;

// Records what the adapter hands the CPU.
class CVideoCpu : public fakes::CFakeCpu {
public:
    struct Buffers {
        void* frame;
        u64 frameBytes;
        u8* map;
        u64 mapBytes;
        u8* flag;
    };
    bool SetVideoWindow(u64 first, u64 last) override {
        windows.push_back({first, last});
        return true;
    }
    bool SetVideoBuffers(void* frame, u64 frameBytes, u8* map, u64 mapBytes, u8* flag) override {
        buffers.push_back({frame, frameBytes, map, mapBytes, flag});
        return true;
    }
    std::vector<std::pair<u64, u64>> windows;
    std::vector<Buffers> buffers;
};

// A surface with a pixel store of its size.
class CPixelSurface : public emu::CScreenSurface {
public:
    bool SetSize(int width, int height, bool fits) override {
        store.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
        width_ = width;
        height_ = height;
        pixels_ = store.data();
        return CScreenSurface::SetSize(width, height, fits);
    }
    std::vector<u32> store;
};

// The firmware folder holds a stand-in video BIOS of romBytes bytes.
class AdapterRig {
public:
    explicit AdapterRig(int romBytes = 3000) {
        folder_ = std::filesystem::path(::testing::TempDir()) / ("adapter-rom-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        if (romBytes > 0) {
            std::ofstream rom(folder_ / "vgabios-stdvga.bin", std::ios::binary);
            for (int i = 0; i < romBytes; ++i) rom.put(static_cast<char>(i == 0 ? 0x55 : i == 1 ? 0xAA : i & 0x7F));
        } else {
            std::filesystem::remove(folder_ / "vgabios-stdvga.bin");
        }
        host::SetFirmwareAliasFolder(folder_.string());
        // The ViRGE images are searched in the program folder.
        for (const char* name : {"virge_325.bin", "virge_dx_375.bin"}) {
            if (romBytes <= 0) {
                std::filesystem::remove(folder_ / name);
                continue;
            }
            std::ofstream rom(folder_ / name, std::ios::binary);
            for (int i = 0; i < virgeRomBytes(romBytes); ++i)
                rom.put(static_cast<char>(i == 0 ? 0x55 : i == 1 ? 0xAA : i & 0x7F));
        }
        previousProgram_.AssignWide(common::GetProgramFolder());
        common::CWideString program;
        program.AssignUtf8(folder_.string().c_str());
        common::SetProgramFolder(program, common::CWideString(), false);
        map.SetRamSize(1 << 20, 0);
        int value = 0;
        map.Start(&value);
        machine.cpus.push_back(&cpu);
        map.SetMachine(&machine);
        clock.SetFrequency(1000000, &cpu, false);
        Place(&adapter);
        // Ports 3B0h-3DFh as the machine's resource mapper places them.
        void* owner = static_cast<emu::CVgaCoreOwner*>(&adapter);
        ports.SetReadHandlers(0x3B0, 48, owner, &emu::CVgaCore::VgaPortRead);
        ports.SetWriteHandlers(0x3B0, 48, owner, &emu::CVgaCore::VgaPortWrite);
    }
    ~AdapterRig() {
        if (adapter.started) adapter.Stop();
        host::SetFirmwareAliasFolder("");
        common::SetProgramFolder(previousProgram_, common::CWideString(), false);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    // The ViRGE images are 32 KB unless a size test asks for another.
    static int virgeRomBytes(int romBytes) { return romBytes == 3000 ? 0x8000 : romBytes; }

    void Place(emu::CEmuObject* object) {
        if (auto* device = dynamic_cast<emu::CDevice*>(object))
            device->SetComputer(&machine, &clock, &map, &ports, nullptr, &surface, nullptr, nullptr, nullptr);
        if (auto* group = dynamic_cast<emu::CEmuObjectGroup*>(object))
            for (int i = 0; i < group->GetChildCount(); ++i) Place(group->GetChild(i));
    }
    bool Start(i32 kind, i32 chipsetDefault, int* minimum = nullptr) {
        adapter.cardKindSetting = kind;
        adapter.chipsetDefaultKind = chipsetDefault;
        int spare = 0;
        if (!adapter.Start(minimum ? minimum : &spare)) return false;
        // The bus gives the function its header at its own start.
        return adapter.BuildFunctionTable();
    }

    // VBE registers through the port space, as 16-bit accesses.
    void Vbe(u16 index, u16 value) {
        ports.WriteWord(0x1CE, index);
        ports.WriteWord(0x1CF, value);
    }
    u16 VbeRead(u16 index) {
        ports.WriteWord(0x1CE, index);
        return ports.ReadWord(0x1CF, false, nullptr);
    }
    void Mode(u16 x, u16 y, u16 depth, u16 enable) {
        Vbe(1, x);
        Vbe(2, y);
        Vbe(3, depth);
        Vbe(4, enable);
    }

    // Configuration space of the adapter's function.
    u32 Config(i32 offset, i8 size = 4) {
        u32 v = 0;
        EXPECT_TRUE(adapter.ReadConfig(offset, size, &v, adapter.GetConfigSpace(), 0, 0, false));
        return v;
    }
    void SetConfig(i32 offset, u32 v) {
        EXPECT_TRUE(adapter.WriteConfig(offset, 4, &v, adapter.GetConfigSpace(), 0, 0));
    }

    emu::CBgaVga* Card() { return adapter.VbeCard(); }

    // The "MEMORY" window at A0000h-BFFFFh, placed as the machine places it.
    bool PlaceMemoryWindow() {
        if (!adapter.CreateMemoryWindow(640, 128, 1, 1)) return false;
        for (int i = 0; i < adapter.resources->GetCount(); ++i) {
            emu::CResourceWindow* window = adapter.resources->GetAt(i);
            if (window && std::string(window->GetName().c_str()) == "MEMORY")
                return mapper_.MapMemoryWindow(&map, window, static_cast<emu::CDevice*>(&adapter));
        }
        return false;
    }

    emu::CMemoryMap map;
    emu::CPortSpace ports;
    emu::CBusClock clock;
    fakes::CFakeMachine machine;
    CVideoCpu cpu;
    CPixelSurface surface;
    emu::CVgaVideoAdapter adapter;

private:
    std::filesystem::path folder_;
    common::CWideString previousProgram_;
    emu::CResourceMapper mapper_;
};

// ---- card choice

TEST(AdapterStart, CardChoiceMemoryAndDirtyMap) {
    struct Case {
        i32 setting, chipsetDefault;
        bool starts;
        bool vbe;          // the VBE card is current, else the plain core
        i32 memoryBytes;
        u32 mapBytes;      // KB + 1
        i32 virge = 0;     // the ViRGE card of this kind is current
        u32 pciId = 0;     // device and vendor at 00h
    };
    const Case cases[] = {
        {0, 2, true, true, 16 << 20, 16385},   // fresh setting, chipset default 2
        {2, 2, true, true, 16 << 20, 16385},
        {3, 19, true, true, 16 << 20, 16385},  // 2-4 are the VBE card
        {5, 2, true, false, 256 << 10, 257},   // any other kind: the plain core
        {27, 19, true, false, 256 << 10, 257},
        {2, 29, false, false, 0, 0},           // the chipset has no built-in card
        {0, 29, false, false, 0, 0},
        {0, 19, true, false, 4 << 20, 4097, 19, 0x8A015333},  // the chipset's ViRGE/DX
        {19, 2, true, false, 4 << 20, 4097, 19, 0x8A015333},
        {18, 2, true, false, 4 << 20, 4097, 18, 0x56315333},
        {2, 19, true, false, 4 << 20, 4097, 19, 0x8A015333},  // 2 is the chipset default too
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.setting) + "/" + std::to_string(c.chipsetDefault));
        AdapterRig rig;
        ASSERT_EQ(rig.Start(c.setting, c.chipsetDefault), c.starts);
        if (!c.starts) continue;
        EXPECT_EQ(rig.adapter.CurrentCard() == rig.Card(), c.vbe);
        for (i32 kind : {18, 19}) {
            emu::CS3Virge* card = rig.adapter.VirgeCard(kind);
            ASSERT_NE(card, nullptr);
            EXPECT_EQ(rig.adapter.CurrentCard() == card, c.virge == kind);
            EXPECT_EQ(card->IsEnabled(), c.virge == kind);
        }
        if (c.virge) {
            EXPECT_EQ(rig.Config(0x02, 2) << 16 | rig.Config(0x00, 2), c.pciId);
        }
        EXPECT_EQ(rig.adapter.VideoMemorySize(), c.memoryBytes);
        EXPECT_EQ(rig.adapter.DirtyPageMapSize(), c.mapBytes);
        // The CPU was handed the memory, the whole map and the flag.
        ASSERT_EQ(rig.cpu.buffers.size(), 1u);
        EXPECT_EQ(rig.cpu.buffers[0].frame, rig.adapter.VideoMemory());
        EXPECT_EQ(rig.cpu.buffers[0].frameBytes, static_cast<u64>(c.memoryBytes));
        EXPECT_EQ(rig.cpu.buffers[0].map, rig.adapter.DirtyPageMap());
        EXPECT_EQ(rig.cpu.buffers[0].mapBytes, c.mapBytes);
        for (u32 i = 0; i < c.mapBytes; ++i) ASSERT_EQ(rig.adapter.DirtyPageMap()[i], 0xFF);
        // The plain core has no image: the host bridges read an empty one.
        EXPECT_EQ(rig.adapter.GetRomStream()->GetSize(), c.vbe ? 3072 : c.virge ? 0x8000 : 0);
    }
}

TEST(AdapterStart, ValidationAndMinimum) {
    struct Case {
        i32 setting, after;
        bool valid;
    };
    const Case cases[] = {{1, 2, false}, {28, 2, false}, {0, 2, false}, {5, 5, true}, {27, 27, true}, {2, 2, true}};
    for (const Case& c : cases) {
        emu::CVgaVideoAdapter adapter;
        adapter.cardKindSetting = c.setting;
        EXPECT_EQ(adapter.ValidateSettings(false), c.valid) << c.setting;
        EXPECT_EQ(adapter.cardKindSetting, c.after) << c.setting;
    }
    for (auto [given, wanted] : {std::pair{50, 100}, std::pair{200, 200}}) {
        AdapterRig rig;
        int minimum = given;
        ASSERT_TRUE(rig.Start(5, 2, &minimum));
        EXPECT_EQ(minimum, wanted);
    }
    emu::CVgaVideoAdapter fresh;
    EXPECT_TRUE(fresh.IsTextMode());
}

TEST(AdapterStart, MissingOrOversizedVideoBiosFailsTheVbeCardOnly) {
    for (int bytes : {0, 65537}) {
        {
            AdapterRig rig(bytes);
            EXPECT_FALSE(rig.Start(2, 2)) << bytes;
        }
        AdapterRig plain(bytes);
        EXPECT_TRUE(plain.Start(5, 2)) << bytes;
    }
    // 64 KB is the largest image taken.
    AdapterRig largest(65536);
    EXPECT_TRUE(largest.Start(2, 2));
    EXPECT_EQ(largest.adapter.GetRomStream()->GetSize(), 65536);
}

// Stop takes the buffers away from the CPU before they are freed, and the
// frame buffer window and pages with them.
TEST(AdapterStart, StopReleasesTheCpuBuffersAndWindow) {
    AdapterRig rig;
    ASSERT_TRUE(rig.Start(2, 2));
    rig.SetConfig(0x10, 0xE0000000);
    rig.adapter.Stop();
    ASSERT_GE(rig.cpu.buffers.size(), 2u);
    const auto& last = rig.cpu.buffers.back();
    EXPECT_EQ(last.frame, nullptr);
    EXPECT_EQ(last.map, nullptr);
    EXPECT_EQ(last.flag, nullptr);
    ASSERT_FALSE(rig.cpu.windows.empty());
    EXPECT_EQ(rig.cpu.windows.back(), (std::pair<u64, u64>{~0ull, 0}));
    // The old window's pages no longer reach freed memory.
    emu::MemoryMapWriteDword(0xE0000100, 0x12345678);
    EXPECT_EQ(emu::MemoryMapReadDword(0xE0000100, false), 0xFFFFFFFFu);
    // Ports 1CEh/1CFh are given back.
    EXPECT_EQ(rig.ports.ReadWord(0x1CF, false, nullptr), 0xFFFF);
}

// The ViRGE cards fail Start without their own image or with one above
// 64 KB; the other cards start all the same.
TEST(AdapterStart, VirgeCardsNeedTheirImage) {
    struct Case {
        int romBytes;
        bool starts;
        i64 imageBytes;  // whole kilobytes, as the ROM register maps them
    };
    const Case cases[] = {{0, false, 0}, {65537, false, 0}, {65536, true, 65536}, {0x8000, true, 0x8000},
                          {33000, true, 33 * 1024}};
    for (const Case& c : cases) {
        for (i32 kind : {18, 19}) {
            SCOPED_TRACE(std::to_string(kind) + " " + std::to_string(c.romBytes));
            AdapterRig rig(c.romBytes);
            EXPECT_EQ(rig.Start(kind, 2), c.starts);
            if (c.starts) {
                EXPECT_EQ(rig.adapter.GetRomStream()->GetSize(), c.imageBytes);
            }
        }
    }
}

// What the CPU is told and where stores land as a ViRGE card's window is
// placed, moved, removed and the card stopped.
TEST(AdapterWindow, VirgeWindowEvents) {
    struct Step {
        const char* event;
        void (*act)(AdapterRig&);
        u64 first, last;   // the CPU's window after the step
        u32 store;         // a dword stored here lands at VRAM offset
        u32 offset;
        u32 stale;         // a former window address that reads all ones
    };
    const Step steps[] = {
        {"BAR0 E4000000h", [](AdapterRig& r) { r.SetConfig(0x10, 0xE4000000); }, 0xE4000000, 0xE43FFFFF, 0xE4000100,
         0x100, 0},
        {"CR58-CR5A 10000000h",
         [](AdapterRig& r) {
             for (auto [i, v] : {std::pair<u8, u8>{0x39, 0xA0}, {0x59, 0x10}, {0x5A, 0x00}, {0x58, 0x10}}) {
                 r.ports.WriteByte(0x3D4, i);
                 r.ports.WriteByte(0x3D5, v);
             }
         },
         0x10000000, 0x103FFFFF, 0x10000200, 0x200, 0xE4000100},
        {"CR58 bit 4 off",
         [](AdapterRig& r) {
             r.ports.WriteByte(0x3D4, 0x58);
             r.ports.WriteByte(0x3D5, 0x00);
         },
         ~0ull, 0, 0, 0, 0x10000200},
        {"BAR0 sizing", [](AdapterRig& r) { r.SetConfig(0x10, 0xFFFFFFFF); }, ~0ull, 0, 0, 0, 0x10000200},
        {"BAR0 E8000000h", [](AdapterRig& r) { r.SetConfig(0x10, 0xE8000000); }, 0xE8000000, 0xE83FFFFF, 0xE83FFFFC,
         0x3FFFFC, 0},
        {"Stop", [](AdapterRig& r) { r.adapter.Stop(); }, ~0ull, 0, 0, 0, 0xE8000100},
    };
    for (i32 kind : {18, 19}) {
        SCOPED_TRACE(kind);
        AdapterRig rig;
        rig.ports.WriteByte(0x3C2, 0x01);  // colour addresses 3Dxh
        ASSERT_TRUE(rig.Start(kind, 2));
        rig.ports.WriteByte(0x3C2, 0x01);
        // Start hands over the 4 MB and a map of 4097 bytes, no window yet.
        ASSERT_EQ(rig.cpu.buffers.size(), 1u);
        EXPECT_EQ(rig.cpu.buffers[0].frameBytes, 4u << 20);
        EXPECT_EQ(rig.cpu.buffers[0].mapBytes, 4097u);
        for (const Step& s : steps) {
            SCOPED_TRACE(s.event);
            s.act(rig);
            ASSERT_FALSE(rig.cpu.windows.empty());
            EXPECT_EQ(rig.cpu.windows.back(), (std::pair<u64, u64>{s.first, s.last}));
            if (s.store) {
                const u32 value = 0x5A000000 | s.offset;
                emu::MemoryMapWriteDword(s.store, value);
                u32 stored = 0;
                std::memcpy(&stored, rig.adapter.VideoMemory() + s.offset, 4);
                EXPECT_EQ(stored, value);
                EXPECT_EQ(emu::MemoryMapReadDword(s.store, false), value);
                EXPECT_TRUE(rig.adapter.IsChanged());
            }
            if (s.stale) {
                EXPECT_EQ(emu::MemoryMapReadDword(s.stale, false), 0xFFFFFFFFu);
            }
        }
        // Stop took the buffers back before freeing them.
        EXPECT_EQ(rig.cpu.buffers.back().frame, nullptr);
        EXPECT_EQ(rig.cpu.buffers.back().map, nullptr);
    }
}

// A window the memory map refuses is never handed to the CPU or the
// renderer.
TEST(AdapterWindow, RefusedMapPlacesNoWindow) {
    AdapterRig live;
    AdapterRig rig;  // its map is inactive while the first one lives
    ASSERT_FALSE(rig.map.IsActive());
    ASSERT_TRUE(rig.Start(19, 2));
    rig.SetConfig(0x10, 0xE4000000);
    for (const auto& w : rig.cpu.windows) EXPECT_EQ(w, (std::pair<u64, u64>{~0ull, 0}));
    EXPECT_EQ(rig.adapter.LinearWindow().pointer, nullptr);
    EXPECT_EQ(rig.adapter.VirgeCard(19)->WindowBase(), 0xFFFFFFFFu);
}

// ---- VBE registers

TEST(VbeCard, RegisterReadsAndWrites) {
    AdapterRig rig;
    ASSERT_TRUE(rig.Start(2, 2));
    // Video memory in 64 KB units minus one: 16384 / 64 - 1.
    EXPECT_EQ(rig.VbeRead(10), 255);
    EXPECT_EQ(rig.VbeRead(0), 0xB0C5);
    rig.Vbe(0, 0xB0C6);
    EXPECT_EQ(rig.VbeRead(0), 0xB0C5);
    rig.Vbe(0, 0xB0C2);
    EXPECT_EQ(rig.VbeRead(0), 0xB0C2);
    rig.Vbe(1, 640);
    rig.Vbe(4, 0x02);
    EXPECT_EQ(rig.VbeRead(1), 1280);
    EXPECT_EQ(rig.VbeRead(2), 1024);
    EXPECT_EQ(rig.VbeRead(3), 32);
    rig.Vbe(4, 0x00);
    EXPECT_EQ(rig.VbeRead(1), 640);
    // Indexes 11 and above are ignored.
    rig.Vbe(11, 0x1234);
    EXPECT_EQ(rig.VbeRead(11), 0);
    // Byte accesses are not the card's.
    u8 byte = 0x12;
    EXPECT_FALSE(emu::CBgaVga::PortWrite(rig.Card(), 0x1CF, 1, &byte));
    EXPECT_FALSE(emu::CBgaVga::PortRead(rig.Card(), 0x1CF, 1, &byte, false));
}

TEST(VbeCard, ModeSetGeometryAndLocks) {
    AdapterRig rig;
    ASSERT_TRUE(rig.Start(2, 2));
    rig.Mode(800, 600, 16, 0x41);
    // X = 100 characters: display end 99, total 100 + 32, 664 lines;
    // 25,175,000 / (132 x 8 x 664) = 35 Hz, raised to 60 in graphics.
    EXPECT_EQ(rig.adapter.DisplayMode().visibleWidth, 800);
    EXPECT_EQ(rig.adapter.DisplayMode().visibleHeight, 600);
    EXPECT_EQ(rig.adapter.DisplayMode().linesPerFrame, 664);
    EXPECT_EQ(rig.adapter.DisplayMode().frameRate, 60);
    EXPECT_EQ(rig.adapter.GetPixelMode(), 16);
    EXPECT_EQ(rig.Card()->GetLinePitch(), 1600u);
    EXPECT_EQ(rig.Card()->GetPixelStep(), 16u);
    // Resolution writes while on, and legacy CRTC writes, change nothing.
    rig.Vbe(1, 1024);
    EXPECT_EQ(rig.VbeRead(1), 800);
    rig.ports.WriteByte(0x3D4, 0x11);
    rig.ports.WriteByte(0x3D5, 0x00);  // unprotect CR00-CR07
    rig.ports.WriteByte(0x3D4, 0x01);
    rig.ports.WriteByte(0x3D5, 0x4F);
    EXPECT_EQ(rig.adapter.Crtc()->Get().HDEN, 99u);
    // Display start from the offsets.
    rig.Vbe(6, 1024);
    rig.Vbe(8, 3);
    rig.Vbe(9, 2);
    EXPECT_EQ(rig.Card()->GetDisplayStart(), 2u * 1024 * 2 + 3 * 2);
}

TEST(VbeCard, LeavingAModeDefersOnlyLargeOnes) {
    AdapterRig rig;
    ASSERT_TRUE(rig.Start(2, 2));
    rig.Mode(800, 600, 16, 0x41);
    rig.Vbe(4, 0x00);
    // Still on: the mode stays on screen until the next data access.
    EXPECT_EQ(rig.Card()->Get().enable & 1, 1);
    EXPECT_EQ(rig.adapter.GetPixelMode(), 16);
    EXPECT_EQ(rig.adapter.DisplayMode().visibleWidth, 800);
    EXPECT_EQ(rig.VbeRead(0), 0xB0C5);
    EXPECT_EQ(rig.VbeRead(4), 0);
    EXPECT_EQ(rig.adapter.GetPixelMode(), 0);

    rig.Mode(640, 480, 8, 0x41);
    EXPECT_EQ(rig.adapter.GetPixelMode(), 8);
    rig.Vbe(4, 0x00);
    EXPECT_EQ(rig.adapter.GetPixelMode(), 0);
    EXPECT_EQ(rig.VbeRead(4), 0);

    // The horizontal-total write completes a deferred disable too.
    rig.Mode(800, 600, 32, 0x41);
    rig.Vbe(4, 0x00);
    rig.ports.WriteByte(0x3D4, 0x11);
    rig.ports.WriteByte(0x3D5, 0x00);
    rig.ports.WriteByte(0x3D4, 0x00);
    rig.ports.WriteByte(0x3D5, 0x5F);
    rig.ports.WriteWord(0x1CE, 4);
    EXPECT_EQ(rig.adapter.GetPixelMode(), 0);
}

TEST(VbeCard, DepthBankAndClearing) {
    AdapterRig rig;
    ASSERT_TRUE(rig.Start(2, 2));
    // Depth 12 shows as 8 bits per pixel; the register keeps 12.
    rig.Mode(640, 480, 12, 0x41);
    EXPECT_EQ(rig.adapter.GetPixelMode(), 8);
    EXPECT_EQ(rig.VbeRead(3), 12);
    // Only the bank's low byte counts: offsets are bank << 16 - A0000h.
    struct Bank {
        u16 bank;
        i32 offset;
    };
    for (const Bank& b : {Bank{0x100, -0xA0000}, Bank{3, 0x30000 - 0xA0000}, Bank{0x1FF, 0xFF0000 - 0xA0000}}) {
        rig.Vbe(5, b.bank);
        EXPECT_EQ(rig.adapter.MemoryPath().writeWindowOffset, b.offset) << b.bank;
        EXPECT_EQ(rig.adapter.MemoryPath().readWindowOffset, b.offset) << b.bank;
        EXPECT_EQ(rig.Card()->Get().bankOffset, static_cast<u64>(b.bank & 0xFF) << 16);
    }
    rig.Vbe(4, 0);
    // 64 x 8 at 8 bits: 512 bytes cleared with bit 7 clear, none with it set.
    for (u16 enable : {u16{0x41}, u16{0xC1}}) {
        std::memset(rig.adapter.VideoMemory(), 0xAA, 1024);
        rig.Mode(64, 8, 8, enable);
        EXPECT_EQ(rig.adapter.VideoMemory()[511], enable == 0x41 ? 0 : 0xAA);
        EXPECT_EQ(rig.adapter.VideoMemory()[512], 0xAA);
        rig.Vbe(4, 0);
    }
}

// A guest's resolution sizes the host picture: bounded to the card's caps.
TEST(VbeCard, ResolutionIsBoundedAtModeEntry) {
    struct Case {
        u16 x, y;
        i32 width, height;
    };
    const Case cases[] = {{65535, 65535, 1280, 1024}, {0, 0, 8, 1}, {1280, 1024, 1280, 1024}, {9, 1, 8, 1}};
    for (const Case& c : cases) {
        AdapterRig rig;
        ASSERT_TRUE(rig.Start(2, 2));
        rig.Mode(c.x, c.y, 32, 0x41);
        EXPECT_EQ(rig.adapter.timing.outputWidth, c.width) << c.x;
        EXPECT_EQ(rig.adapter.timing.outputHeight, c.height) << c.y;
        EXPECT_GT(rig.adapter.DisplayMode().frameRate, 0);
        EXPECT_LE(rig.adapter.DisplayMode().frameRate, 100);
    }
}

// Any sequence of register values leaves a picture inside the card's caps
// and every access inside video memory.
TEST(VbeCard, ArbitraryRegisterValuesStayBounded) {
    AdapterRig rig;
    ASSERT_TRUE(rig.Start(2, 2));
    rig.SetConfig(0x10, 0xE0000000);
    const u16 values[] = {0, 1, 7, 8, 15, 24, 32, 0x41, 0xC1, 479, 720, 0x7FFF, 0x8000, 0xFFFF};
    u32 seed = 12345;
    for (int step = 0; step < 4000; ++step) {
        seed = seed * 1103515245u + 12345u;
        const u16 index = static_cast<u16>((seed >> 16) % 12);
        const u16 value = values[(seed >> 8) % (sizeof(values) / sizeof(values[0]))];
        rig.Vbe(index, value);
        if (step % 97 == 0) {
            rig.adapter.UpdateOutput();
            ASSERT_LE(rig.adapter.timing.outputWidth, 1280);
            ASSERT_LE(rig.adapter.timing.outputHeight, 1024);
            ASSERT_LE(rig.surface.GetWidth(), 1280);
            emu::MemoryMapWriteDword(0xE0FFFFFC, 0x11223344);
            rig.adapter.WriteWindow(0xAFFFF, 0x55);
            for (i32 line = 0; line < 4; ++line)
                rig.adapter.RenderLine(line, 0, rig.surface.GetWidth(), rig.surface.store.data(), 0, -1);
        }
    }
}

// ---- PCI function and the frame buffer window

TEST(VbeCard, PciHeaderBarAndRom) {
    AdapterRig rig;
    ASSERT_TRUE(rig.Start(2, 2));
    EXPECT_EQ(rig.Config(0x00, 2), 0x1234u);
    EXPECT_EQ(rig.Config(0x02, 2), 0x1111u);
    EXPECT_EQ(rig.Config(0x04, 2), 0x0003u);
    EXPECT_EQ(rig.Config(0x0B, 1), 0x03u);
    // BAR0 sizing: 16 MB, memory, prefetchable.
    rig.SetConfig(0x10, 0xFFFFFFFF);
    EXPECT_EQ(rig.Config(0x10), 0xFF000008u);
    // The 3,000-byte image is 3 KB; the ROM register decodes 4 KB.
    rig.SetConfig(0x30, 0xFFFFFFFE);
    EXPECT_EQ(rig.Config(0x30), 0xFFFFF000u);
    rig.SetConfig(0x30, 0x000D0001);
    EXPECT_EQ(emu::MemoryMapReadWord(0xD0000, false), 0xAA55);
    EXPECT_EQ(rig.Card()->RomEnd(), 0xD0000u + 3072);
    rig.SetConfig(0x30, 0x000D0000);
    EXPECT_EQ(rig.Card()->RomEnd(), 15u);
    // Other base registers read 0 after a write.
    rig.SetConfig(0x14, 0xFFFFFFFF);
    EXPECT_EQ(rig.Config(0x14), 0u);
}

TEST(VbeCard, FrameBufferWindowFollowsBar0) {
    AdapterRig rig;
    ASSERT_TRUE(rig.Start(2, 2));
    rig.cpu.windows.clear();
    rig.SetConfig(0x10, 0xE0000000);
    ASSERT_EQ(rig.cpu.windows.size(), 1u);
    EXPECT_EQ(rig.cpu.windows[0], (std::pair<u64, u64>{0xE0000000, 0xE0FFFFFF}));
    EXPECT_EQ(rig.adapter.LinearWindow().first, 0xE0000000u);
    EXPECT_EQ(rig.adapter.LinearWindow().last, 0xE0FFFFFFu);
    // Stores through the memory map reach video memory and set the flag.
    rig.adapter.changed = 0;
    emu::MemoryMapWriteDword(0xE0FFFFFC, 0xCAFEF00D);
    emu::MemoryMapWriteByte(0xE0000005, 0x5A);
    EXPECT_EQ(rig.adapter.VideoMemory()[0xFFFFFC], 0x0D);
    EXPECT_EQ(rig.adapter.VideoMemory()[0xFFFFFF], 0xCA);
    EXPECT_EQ(rig.adapter.VideoMemory()[5], 0x5A);
    EXPECT_TRUE(rig.adapter.IsChanged());
    EXPECT_EQ(emu::MemoryMapReadDword(0xE0FFFFFC, false), 0xCAFEF00Du);
    // Pages 0 and 1 marked for the byte at 5; the last page and the map's
    // spare byte for the dword at FFFFFCh.
    std::memset(rig.adapter.DirtyPageMap(), 0, rig.adapter.DirtyPageMapSize());
    emu::MemoryMapWriteByte(0xE0000005, 0x5A);
    emu::MemoryMapWriteDword(0xE0FFFFFC, 0x01020304);
    const u8* map = rig.adapter.DirtyPageMap();
    EXPECT_EQ(map[0], 0xFF);
    EXPECT_EQ(map[1], 0xFF);
    EXPECT_EQ(map[2], 0x00);
    EXPECT_EQ(map[16383], 0xFF);
    EXPECT_EQ(map[16384], 0xFF);
    EXPECT_EQ(map[16382], 0x00);
    // Moved: the CPU drops the old window, then gets the new one.
    rig.SetConfig(0x10, 0xD0000000);
    ASSERT_EQ(rig.cpu.windows.size(), 3u);
    EXPECT_EQ(rig.cpu.windows[1], (std::pair<u64, u64>{~0ull, 0}));
    EXPECT_EQ(rig.cpu.windows[2], (std::pair<u64, u64>{0xD0000000, 0xD0FFFFFF}));
    EXPECT_EQ(emu::MemoryMapReadByte(0xD0000005, false), 0x5A);
    EXPECT_EQ(emu::MemoryMapReadByte(0xE0000005, false), 0xFF);
    // A sizing write removes it.
    rig.SetConfig(0x10, 0xFFFFFFFF);
    EXPECT_EQ(rig.cpu.windows.back(), (std::pair<u64, u64>{~0ull, 0}));
    EXPECT_EQ(rig.adapter.LinearWindow().pointer, nullptr);
    EXPECT_EQ(emu::MemoryMapReadByte(0xD0000005, false), 0xFF);
}

// ---- state

Bytes SaveTree(emu::CEmuObject* object) {
    common::CMemoryStream stream;
    stream.Create(0);
    common::CStateArchive archive(&stream);
    std::function<bool(emu::CEmuObject*)> save = [&](emu::CEmuObject* o) {
        if (!o->SaveState(&archive)) return false;
        if (auto* group = dynamic_cast<emu::CEmuObjectGroup*>(o))
            for (int i = 0; i < group->GetChildCount(); ++i)
                if (group->GetChild(i)->IsEnabled() && !save(group->GetChild(i))) return false;
        return true;
    };
    EXPECT_TRUE(save(object));
    return Bytes(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
}

bool LoadTree(emu::CEmuObject* object, const Bytes& bytes) {
    common::CMemoryStream stream;
    stream.Create(static_cast<i64>(bytes.size()));
    stream.Write(bytes.data(), static_cast<i64>(bytes.size()));
    stream.Seek(0);
    common::CStateArchive archive(&stream);
    std::function<bool(emu::CEmuObject*)> load = [&](emu::CEmuObject* o) {
        if (!o->LoadState(&archive, nullptr)) return false;
        if (auto* group = dynamic_cast<emu::CEmuObjectGroup*>(o))
            for (int i = 0; i < group->GetChildCount(); ++i)
                if (group->GetChild(i)->IsEnabled() && !load(group->GetChild(i))) return false;
        return true;
    };
    return load(object) && dynamic_cast<emu::CEmuObjectGroup*>(object)->AfterLoad(nullptr);
}

// Planar mode: set/reset on planes 0 and 2, write mode 2 available, map
// mask 0Fh, graphics, 16 colours.
void PlanarMode(AdapterRig& rig) {
    auto out = [&](u32 port, u8 v) { rig.ports.WriteByte(port, v); };
    out(0x3C2, 0xE3);
    out(0x3C4, 0x01), out(0x3C5, 0x01);
    out(0x3C4, 0x02), out(0x3C5, 0x0F);
    out(0x3C4, 0x04), out(0x3C5, 0x06);
    out(0x3CE, 0x06), out(0x3CF, 0x05);
    out(0x3CE, 0x00), out(0x3CF, 0x05);
    out(0x3CE, 0x01), out(0x3CF, 0x0F);
    out(0x3CE, 0x08), out(0x3CF, 0x3C);
}

u32 PlanarWord(AdapterRig& rig, u32 offset) {
    u32 w = 0;
    std::memcpy(&w, rig.adapter.VideoMemory() + offset * 4, 4);
    return w;
}

// One machine at a time: the memory map of a rig is the process's. Each
// row sets a mode up, lets one output update run and saves; a fresh
// adapter loads the state, saves the same bytes and shows the same picture.
TEST(AdapterState, SaveLoadSaveInPlanarAndVbeModes) {
    struct Row {
        const char* what;
        bool linear;  // BAR0 at E0000000h in both adapters
        std::function<void(AdapterRig&)> setUp;
        std::function<void(AdapterRig&)> check;  // the loaded adapter
        bool updateBeforeSave = true;
        i32 width = 0, height = 0;  // the picture's size at the save
    };
    const Row rows[] = {
        {"planar", false,
         [](AdapterRig& a) {
             PlanarMode(a);
             // Set/reset 5 (planes 0 and 2) under bit mask 3Ch, latch 0.
             a.adapter.WriteWindow(0xA0010, 0x00);
             EXPECT_EQ(PlanarWord(a, 0x10), 0x003C003Cu);
         },
         [](AdapterRig& b) {
             // The loaded write path stores as the saved one did.
             EXPECT_EQ(PlanarWord(b, 0x10), 0x003C003Cu);
             b.ports.WriteByte(0x3CE, 0x08), b.ports.WriteByte(0x3CF, 0xFF);
             b.adapter.WriteWindow(0xA0020, 0x00);
             EXPECT_EQ(PlanarWord(b, 0x20), 0x00FF00FFu);
         }},
        {"VBE 800x600x32", true,
         [](AdapterRig& a) {
             a.Mode(800, 600, 32, 0x41);
             emu::MemoryMapWriteDword(0xE0000000 + 4 * 801, 0x00FF8040);
         },
         [](AdapterRig& b) {
             EXPECT_EQ(emu::MemoryMapReadDword(0xE0000000 + 4 * 801, false), 0x00FF8040u);
             EXPECT_EQ(b.adapter.DisplayMode().visibleWidth, 800);
             EXPECT_EQ(b.adapter.GetPixelMode(), 32);
             EXPECT_EQ(b.cpu.windows.back(), (std::pair<u64, u64>{0xE0000000, 0xE0FFFFFF}));
         },
         true, 800, 600},
        // Register 4 set to 0001h and then 0000h, saved before any output
        // update or blink event: the picture is the legacy one, 40
        // characters of 9 dots by 256 lines (display end 39 and 255).
        {"VBE on and off again, saved at once", false,
         [](AdapterRig& a) {
             a.Vbe(4, 0x0001);
             a.Vbe(4, 0x0000);
         },
         [](AdapterRig& b) { EXPECT_EQ(b.adapter.GetPixelMode(), 0); }, false, 360, 256},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Bytes first;
        {
            AdapterRig a;
            ASSERT_TRUE(a.Start(2, 2));
            if (row.linear) a.SetConfig(0x10, 0xE0000000);
            row.setUp(a);
            if (row.updateBeforeSave) a.adapter.UpdateOutput();
            first = SaveTree(&a.adapter);
            if (row.width) {
                EXPECT_EQ(a.adapter.timing.outputWidth, row.width);
                EXPECT_EQ(a.adapter.timing.outputHeight, row.height);
            }
        }
        AdapterRig b;
        ASSERT_TRUE(b.Start(2, 2));
        if (row.linear) b.SetConfig(0x10, 0xE0000000);
        ASSERT_TRUE(LoadTree(&b.adapter, first));
        EXPECT_TRUE(SaveTree(&b.adapter) == first);
        if (row.width) {
            EXPECT_EQ(b.adapter.timing.outputWidth, row.width);
            EXPECT_EQ(b.adapter.timing.outputHeight, row.height);
        }
        // The next frame changes both the same way.
        row.check(b);
    }
}

bool Contains(const Bytes& bytes, const Bytes& part) {
    return std::search(bytes.begin(), bytes.end(), part.begin(), part.end()) != bytes.end();
}

// A DAC entry written after the attribute map points at it is shown at the
// next output update. A state saved before that update loads back with the
// update still pending and saves the same bytes; the update then happens in
// the loaded adapter as it would have in the saved one.
TEST(AdapterState, PendingPaletteUpdateLoadsBackPending) {
    const u32 kRed = 0xFFFC8000u;  // DAC 3Fh, 20h, 00h as 8-bit components
    Bytes first;
    u32 shownBefore = 0, shownAfter = 0;
    {
        AdapterRig a;
        ASSERT_TRUE(a.Start(2, 2));
        // Attribute palette register 1 := 05h, the flip-flop reset first.
        a.ports.ReadByte(0x3DA, false, nullptr);
        a.ports.WriteByte(0x3C0, 0x01);
        a.ports.WriteByte(0x3C0, 0x05);
        a.ports.WriteByte(0x3C0, 0x20);
        a.adapter.UpdateOutput();
        // DAC entry 5: the map's colour 1 is still the started black.
        a.ports.WriteByte(0x3C8, 0x05);
        for (u8 v : {0x3F, 0x20, 0x00}) a.ports.WriteByte(0x3C9, v);
        EXPECT_TRUE(a.adapter.GetDac()->mappedUpdatePending);
        EXPECT_EQ(a.adapter.GetDac()->VisiblePalette()[1], 0u);
        first = SaveTree(&a.adapter);
        a.adapter.UpdateOutput();
        shownAfter = a.adapter.GetDac()->VisiblePalette()[1];
        EXPECT_EQ(shownAfter, kRed);
    }
    EXPECT_TRUE(Contains(first, sb::BoolField("UPPAL", true)));
    AdapterRig b;
    ASSERT_TRUE(b.Start(2, 2));
    ASSERT_TRUE(LoadTree(&b.adapter, first));
    shownBefore = b.adapter.GetDac()->VisiblePalette()[1];
    EXPECT_EQ(shownBefore, 0u);
    const Bytes second = SaveTree(&b.adapter);
    EXPECT_TRUE(Contains(second, sb::BoolField("UPPAL", true)));
    EXPECT_TRUE(second == first);
    // The next output update shows the entry, as in the saved adapter.
    b.adapter.UpdateOutput();
    EXPECT_EQ(b.adapter.GetDac()->VisiblePalette()[1], shownAfter);
    EXPECT_FALSE(b.adapter.GetDac()->mappedUpdatePending);
}

// A processor device with the plain device behaviour, for the memory-hook
// suspension the register window asks of the CPU.
class CHookCpu : public emu::CCpuDevice {
public:
    bool Start(int* value) override { return emu::CDevice::Start(value); }
    void Stop() override { emu::CDevice::Stop(); }
    bool Reset(u16 flags) override { return emu::CDevice::Reset(flags); }
    void InvalidateAllCode() override {}
    void RequestStop(i32) override {}
    u16 ExecuteInstruction(i32) override { return 0; }
    u64 TranslateCodeAddress() override { return ~0ull; }
    bool TranslateCode(bool) override { return false; }
    u64 GetFrequency() override { return 33333333; }
    int SuspendCount() const { return memoryHookSuspendCount_; }
};

bool MarkerHook(void*, u32, u32, i8, void*) { return true; }

void Crtc(AdapterRig& rig, u8 index, u8 value) {
    rig.ports.WriteByte(0x3D4, index);
    rig.ports.WriteByte(0x3D5, value);
}

// CR53 bit 4 puts the register block at A8000h-AFFFFh with the CPU's
// memory hooks suspended; clearing it resumes them and gives the pages to
// the adapter's video window. A load puts back the window and the ROM.
TEST(AdapterWindow, VirgeRegisterWindowAndRomAfterLoad) {
    Bytes saved;
    {
        CHookCpu cpu;
        AdapterRig rig;
        rig.machine.cpus.insert(rig.machine.cpus.begin(), &cpu);
        ASSERT_TRUE(rig.PlaceMemoryWindow());
        ASSERT_TRUE(rig.Start(19, 2));
        rig.ports.WriteByte(0x3C2, 0x01);
        CpuMemoryHookA = MarkerHook;
        Crtc(rig, 0x38, 0x48);
        Crtc(rig, 0x39, 0xA5);
        Crtc(rig, 0x53, 0x18);
        EXPECT_EQ(cpu.SuspendCount(), 1);
        EXPECT_EQ(CpuMemoryHookA, emu::CCpuDevice::NullMemoryHookA);
        // Register 8504h reads 3000h there; AA4E4h is register A4E4h.
        EXPECT_EQ(emu::MemoryMapReadDword(0xA8504, false), 0x3000u);
        Crtc(rig, 0x53, 0x08);
        EXPECT_EQ(cpu.SuspendCount(), 0);
        EXPECT_EQ(CpuMemoryHookA, MarkerHook);
        // The pages now reach video memory through the planar path: all
        // four planes of offset 8504h take the byte.
        for (auto [port, index, value] : {std::tuple<u32, u8, u8>{0x3C4, 2, 0x0F}, {0x3C4, 4, 0x06},
                                          {0x3CE, 5, 0x00}, {0x3CE, 6, 0x05}, {0x3CE, 8, 0xFF}}) {
            rig.ports.WriteByte(port, index);
            rig.ports.WriteByte(port + 1, value);
        }
        emu::MemoryMapWriteByte(0xA8504, 0x77);
        EXPECT_EQ(PlanarWord(rig, 0x8504), 0x77777777u);
        // Saved with the register window on and the ROM at FC000000h.
        Crtc(rig, 0x53, 0x18);
        rig.SetConfig(0x30, 0xFC000001);
        EXPECT_EQ(emu::MemoryMapReadWord(0xFC000000, false), 0xAA55);
        // The mode as the next blink event recomputes it, then one frame.
        rig.adapter.ComputeDisplayMode();
        rig.adapter.UpdateOutput();
        saved = SaveTree(&rig.adapter);
        rig.adapter.Stop();
        EXPECT_EQ(cpu.SuspendCount(), 0);
        EXPECT_EQ(CpuMemoryHookA, MarkerHook);
        EXPECT_EQ(emu::MemoryMapReadWord(0xFC000000, false), 0xFFFF);
    }
    CHookCpu cpu;
    AdapterRig rig;
    rig.machine.cpus.insert(rig.machine.cpus.begin(), &cpu);
    ASSERT_TRUE(rig.PlaceMemoryWindow());
    ASSERT_TRUE(rig.Start(19, 2));
    EXPECT_EQ(emu::MemoryMapReadWord(0xFC000000, false), 0xFFFF);
    ASSERT_TRUE(LoadTree(&rig.adapter, saved));
    EXPECT_EQ(cpu.SuspendCount(), 1);
    EXPECT_EQ(emu::MemoryMapReadDword(0xA8504, false), 0x3000u);
    EXPECT_EQ(emu::MemoryMapReadWord(0xFC000000, false), 0xAA55);
    const Bytes again = SaveTree(&rig.adapter);
    EXPECT_TRUE(again == saved);
    rig.adapter.Stop();
    EXPECT_EQ(cpu.SuspendCount(), 0);
    CpuMemoryHookA = emu::CCpuDevice::NullMemoryHookA;
}

// Guest accesses of 1, 2 or 4 bytes through the memory map.
u32 GuestRead(u32 address, int width) {
    switch (width) {
        case 1: return emu::MemoryMapReadByte(address, false);
        case 2: return emu::MemoryMapReadWord(address, false);
        default: return emu::MemoryMapReadDword(address, false);
    }
}

void GuestWrite(u32 address, int width, u32 value) {
    switch (width) {
        case 1: emu::MemoryMapWriteByte(address, static_cast<u8>(value)); break;
        case 2: emu::MemoryMapWriteWord(address, static_cast<u16>(value)); break;
        default: emu::MemoryMapWriteDword(address, value); break;
    }
}

// Whether the register word at offset w (a multiple of 4) of the ViRGE's
// 64 KB register block holds a register, after the block's decode table:
// the streams words, the memory-port words, the VGA ports, subsystem
// status and advanced function control, the DMA words, the colour pattern,
// the BitBLT, line, polygon and 3D registers and the peripheral bus.
bool VirgeRegisterWord(u32 w) {
    static const std::vector<u32> words = [] {
        std::vector<u32> v = {0x8180, 0x8184, 0x8190, 0x8194, 0x8198, 0x81A0, 0x8200, 0x8204, 0x8208, 0x820C,
                              0x8220, 0x8224, 0x8504, 0x850C, 0x8580, 0x8584, 0x8588, 0x8590, 0x8594, 0x8598,
                              0x859C, 0xA4E8, 0xA4EC, 0xA4F0, 0xA4F4, 0xA4F8, 0xA4FC, 0xA500, 0xA504, 0xA508,
                              0xA50C, 0xA8F4, 0xA900, 0xA96C, 0xA970, 0xA974, 0xA978, 0xA97C, 0xACE8, 0xACEC};
        for (u32 a = 0x81C0; a <= 0x81FC; a += 4) v.push_back(a);
        for (u32 a = 0x83B0; a < 0x83E0; a += 4) v.push_back(a);
        for (u32 a = 0xA100; a < 0xA200; a += 4) v.push_back(a);
        for (u32 base : {0xA4D4u, 0xA8D4u, 0xACD4u})
            for (u32 a = base; a <= base + 0x10; a += 4) v.push_back(a);
        for (u32 a = 0xB4D4; a <= 0xB57C; a += 4) v.push_back(a);
        for (u32 a = 0xFF00; a < 0xFF60; a += 4) v.push_back(a);
        return v;
    }();
    return std::find(words.begin(), words.end(), w) != words.end();
}

// The ViRGE/DX's register block at BAR0 + 16 MB, register by register, in
// widths 1, 2 and 4 through the memory map; then every offset of the block
// and of the A8000h window in every width. The VGA ports mirrored at 83B0h-
// 83DFh reach the adapter's blocks as the ports themselves do. Offsets
// without a register read 0 and drop writes; beyond the block the card does
// not answer (open bus). Expected values are the block's reset values and
// its decode rules.
TEST(AdapterWindow, VirgeRegisterBlockAtEveryOffsetAndWidth) {
    AdapterRig rig;
    ASSERT_TRUE(rig.Start(19, 2));
    rig.ports.WriteByte(0x3C2, 0x01);  // colour addresses 3Dxh
    rig.SetConfig(0x10, 0xE4000000);
    constexpr u32 kBlock = 0xE5000000;
    const auto port = [&](u32 index, u32 data, u8 at) {
        rig.ports.WriteByte(index, at);
        return rig.ports.ReadByte(data, false, nullptr);
    };
    struct Op {
        bool write;
        u32 offset;
        int width;
        u32 value;  // written, or expected
    };
    const auto W = [](u32 o, int w, u32 v) { return Op{true, o, w, v}; };
    const auto R = [](u32 o, int w, u32 v) { return Op{false, o, w, v}; };
    const struct Row {
        const char* what;
        std::vector<Op> ops;
    } rows[] = {
        {"subsystem status: bits 12 and 13 after reset",
         {R(0x8504, 4, 0x00003000), R(0x8505, 1, 0x30), R(0x8504, 2, 0x3000), R(0x8504, 1, 0x00)}},
        {"advanced function control: bit 9 reads set, bits 6-8 clear",
         {W(0x850C, 4, 0), R(0x850C, 4, 0x00000200), R(0x850D, 1, 0x02), R(0x850C, 2, 0x0200)}},
        {"memory-port reset values",
         {R(0x8200, 4, 0x00010400), R(0x8202, 2, 0x0001), R(0x8201, 1, 0x04), R(0x8208, 4, 0x00000808),
          R(0x820C, 4, 0x08080810)}},
        {"memory port and DMA words; the words between hold nothing",
         {W(0x8204, 4, 0xCAFEF00D), R(0x8204, 4, 0xCAFEF00D), R(0x8206, 2, 0xCAFE), W(0x8210, 4, 0x55555555),
          R(0x8210, 4, 0), W(0x8580, 4, 0x12345678), R(0x8583, 1, 0x12), R(0x8580, 2, 0x5678),
          W(0x858C, 4, 0x55555555), R(0x858C, 4, 0)}},
        {"streams words merge short writes",
         {W(0x8180, 4, 0x11223344), R(0x8180, 4, 0x11223344), W(0x8182, 2, 0xABCD), R(0x8180, 4, 0xABCD3344),
          W(0x8181, 1, 0xEE), R(0x8180, 4, 0xABCDEE44), R(0x8183, 1, 0xAB), R(0x8182, 2, 0xABCD),
          W(0x8188, 4, 0x55555555), R(0x8188, 4, 0)}},
        {"colour pattern bytes",
         {W(0xA1FC, 4, 0x01020304), R(0xA1FE, 1, 0x02), R(0xA1FC, 2, 0x0304), W(0xA100, 1, 0x9A),
          R(0xA100, 4, 0x0000009A)}},
        {"BitBLT set, shared with the line and polygon sets",
         {R(0xA4E8, 4, 0xFFFFFFFF), R(0xA4EC, 4, 0xFFFFFFFF), W(0xA4F0, 4, 0x00C0FFEE), R(0xA4F0, 4, 0x00C0FFEE),
          W(0xA4F4, 4, 0x00ABCDEF), R(0xA8F4, 4, 0x00ABCDEF), W(0xA50C, 4, 0x0FFF0FFF), R(0xA50C, 4, 0x0FFF0FFF),
          R(0xA50E, 2, 0x0FFF), W(0xACE8, 4, 0x13572468), R(0xA4E8, 4, 0x13572468), W(0xACD8, 4, 0x00400000),
          R(0xA4D8, 4, 0x00400000), R(0xA8D8, 4, 0x00400000), R(0xA510, 4, 0)}},
        {"line and 3D sets",
         {W(0xA96C, 4, 0x00050FFF), R(0xA96C, 4, 0x00050FFF), R(0xA96E, 1, 0x05), W(0xB4D4, 4, 0x0BADF00D),
          R(0xB4D4, 4, 0x0BADF00D), R(0xB4D7, 1, 0x0B), W(0xB580, 4, 0x55555555), R(0xB580, 4, 0)}},
        {"peripheral bus",
         {R(0xFF04, 4, 0x40201008), W(0xFF04, 4, 0), R(0xFF04, 4, 0x40201008), W(0xFF20, 4, 0x00001F1F),
          R(0xFF20, 4, 0x00001F1F), R(0xFF20, 4, 0x0000001F), R(0xFF38, 1, 0), R(0xFF38, 2, 0),
          W(0xFF60, 4, 0x55555555), R(0xFF60, 4, 0)}},
        {"offsets without a register",
         {R(0x0000, 4, 0), R(0x7FFC, 4, 0), R(0x8100, 4, 0), W(0x9000, 4, 0x55555555), R(0x9000, 4, 0),
          R(0xA300, 2, 0), R(0xAF00, 1, 0), R(0xFFFC, 4, 0)}},
        {"past the block: not answered",
         {W(0x10000, 4, 0x55555555), R(0x10000, 4, 0xFFFFFFFF), R(0x10000, 1, 0xFF), R(0x7FFFC, 2, 0xFFFF)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (const Op& op : row.ops) {
            SCOPED_TRACE(testing::Message() << std::hex << op.offset << " width " << op.width);
            if (op.write)
                GuestWrite(kBlock + op.offset, op.width, op.value);
            else
                EXPECT_EQ(GuestRead(kBlock + op.offset, op.width), op.value);
        }
    }

    // The VGA mirror: each byte is one port access of the adapter.
    GuestWrite(kBlock + 0x83C4, 1, 0x02);
    EXPECT_EQ(rig.ports.ReadByte(0x3C4, false, nullptr), 0x02);
    EXPECT_EQ(GuestRead(kBlock + 0x83C4, 1), 0x02u);
    GuestWrite(kBlock + 0x83C4, 2, 0x0B02);  // map mask 0Bh
    EXPECT_EQ(port(0x3C4, 0x3C5, 0x02), 0x0B);
    rig.ports.WriteByte(0x3C4, 0x02);
    EXPECT_EQ(GuestRead(kBlock + 0x83C4, 2), 0x0B02u);
    GuestWrite(kBlock + 0x83D4, 2, 0x5013);  // CR13 (offset) 50h
    EXPECT_EQ(port(0x3D4, 0x3D5, 0x13), 0x50);
    rig.ports.WriteByte(0x3D4, 0x13);
    EXPECT_EQ(GuestRead(kBlock + 0x83D4, 4), 0x00005013u | static_cast<u32>(rig.ports.ReadByte(0x3D6, true, nullptr)) << 16 |
                                                 static_cast<u32>(rig.ports.ReadByte(0x3D7, true, nullptr)) << 24);
    GuestWrite(kBlock + 0x83C2, 1, 0x03);
    EXPECT_EQ(rig.ports.ReadByte(0x3CC, false, nullptr), 0x03);
    EXPECT_EQ(GuestRead(kBlock + 0x83CC, 1), 0x03u);

    // Every offset and width, in the linear window and then, with CR53
    // bit 4, at A8000h (offsets 8000h-FFFFh). The written value leaves the
    // engine idle (command 0Fh, no auto-execute) and CR53, CR58 and
    // advanced function control bit 4 alone, so that both windows stay.
    constexpr u32 kPattern = 0x7FFFFFEF;
    const auto sweep = [&](u32 base, u32 first) {
        for (int width : {1, 2, 4}) {
            for (u32 o = first; o + static_cast<u32>(width) <= 0x10000; ++o) GuestWrite(base + o, width, kPattern);
            for (u32 o = first; o + static_cast<u32>(width) <= 0x10000; ++o) {
                const u32 got = GuestRead(base + o, width);
                if (VirgeRegisterWord(o & ~3u) || VirgeRegisterWord((o + static_cast<u32>(width) - 1) & ~3u))
                    continue;
                ASSERT_EQ(got, 0u) << std::hex << "offset " << o << " width " << width;
            }
        }
    };
    sweep(kBlock, 0);
    Crtc(rig, 0x38, 0x48);
    Crtc(rig, 0x39, 0xA5);
    Crtc(rig, 0x53, 0x18);
    sweep(0xA0000, 0x8000);
    // Both windows are where they were, and video memory is the card's.
    EXPECT_EQ(GuestRead(0xA8504, 4), 0x00003000u);
    GuestWrite(0xE4000100, 4, 0x5A5A0100);
    u32 stored = 0;
    std::memcpy(&stored, rig.adapter.VideoMemory() + 0x100, 4);
    EXPECT_EQ(stored, 0x5A5A0100u);
}

// A state of another card's memory size is refused before anything is
// taken: a VBE state (16 MB) into a ViRGE/DX (4 MB) and back.
TEST(AdapterState, StateOfAnotherMemorySizeIsRefused) {
    Bytes vbe, virge;
    {
        AdapterRig a;
        ASSERT_TRUE(a.Start(2, 2));
        vbe = SaveTree(&a.adapter);
    }
    {
        AdapterRig a;
        ASSERT_TRUE(a.Start(19, 2));
        virge = SaveTree(&a.adapter);
    }
    AdapterRig rig;
    ASSERT_TRUE(rig.Start(19, 2));
    rig.adapter.VideoMemory()[5] = 0x42;
    const Bytes before = SaveTree(&rig.adapter);
    EXPECT_FALSE(LoadTree(&rig.adapter, vbe));
    EXPECT_EQ(rig.adapter.VideoMemory()[5], 0x42);
    EXPECT_TRUE(SaveTree(&rig.adapter) == before);
    AdapterRig other;
    ASSERT_TRUE(other.Start(2, 2));
    EXPECT_FALSE(LoadTree(&other.adapter, virge));
}

// The value bytes of the first field of name.
size_t ValueAt(const Bytes& bytes, const char* name) {
    const Bytes head = sb::Join({{0xF8}, sb::Name(name)});
    auto it = std::search(bytes.begin(), bytes.end(), head.begin(), head.end());
    return it == bytes.end() ? std::string::npos : static_cast<size_t>(it - bytes.begin()) + head.size() + 1;
}

// A window ending exactly at 4 GB saves its end as 0 and loads back as
// that window, not as none.
TEST(AdapterState, WindowEndingAtFourGigabytes) {
    Bytes saved;
    {
        AdapterRig a;
        ASSERT_TRUE(a.Start(2, 2));
        a.SetConfig(0x10, 0xFF000000);
        EXPECT_EQ(a.cpu.windows.back(), (std::pair<u64, u64>{0xFF000000, 0xFFFFFFFF}));
        a.adapter.VideoMemory()[0x10] = 0x3C;
        // As a running machine has: one frame's output step taken.
        a.adapter.UpdateOutput();
        saved = SaveTree(&a.adapter);
    }
    const size_t v = ValueAt(saved, "MAB");
    ASSERT_NE(v, std::string::npos);
    EXPECT_EQ(Bytes(saved.begin() + static_cast<long>(v), saved.begin() + static_cast<long>(v) + 4), (Bytes{0, 0, 0, 0}));
    AdapterRig b;
    ASSERT_TRUE(b.Start(2, 2));
    ASSERT_TRUE(LoadTree(&b.adapter, saved));
    EXPECT_EQ(b.Card()->FramebufferEnd(), 0x100000000ull);
    EXPECT_EQ(b.cpu.windows.back(), (std::pair<u64, u64>{0xFF000000, 0xFFFFFFFF}));
    EXPECT_EQ(emu::MemoryMapReadByte(0xFF000010, false), 0x3C);
    EXPECT_TRUE(SaveTree(&b.adapter) == saved);
}

TEST(AdapterState, BadFieldsAreRefused) {
    Bytes good;
    {
        AdapterRig a;
        ASSERT_TRUE(a.Start(2, 2));
        a.SetConfig(0x10, 0xE0000000);
        good = SaveTree(&a.adapter);
    }
    struct Case {
        const char* field;
        void (*patch)(Bytes&, size_t v);
    };
    const Case cases[] = {
        {"VICR", [](Bytes& b, size_t v) { b[v] = 1; }},
        {"VICR", [](Bytes& b, size_t v) { b[v] = 28; }},
        {"SMSK", [](Bytes& b, size_t v) { b[v] = 0xFE; }},
        {"VMEMDR", [](Bytes& b, size_t v) { b[v] = 0x40; }},
        {"FBEN", [](Bytes& b, size_t v) { b[v] = 0x00; }},
        {"CHKB", [](Bytes& b, size_t v) { b[v] ^= 1; }},
        {"CHKB", [](Bytes& b, size_t v) { b[v + 2] = 0x10; }},
        {"VMWI", [](Bytes& b, size_t v) { b[v + 1] = 0x04; }},
        {"VMRI", [](Bytes& b, size_t v) { b[v] = 64; }},
        // The window end is not base + 16 MB.
        {"MAB", [](Bytes& b, size_t v) { b[v + 3] ^= 0x02; }},
        // An identification nibble above 5.
        {"ABG", [](Bytes& b, size_t v) { b[v + 4 + 1] = 6; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        Bytes bad = good;
        const size_t v = ValueAt(bad, c.field);
        ASSERT_NE(v, std::string::npos);
        c.patch(bad, v);
        AdapterRig b;
        ASSERT_TRUE(b.Start(2, 2));
        EXPECT_FALSE(LoadTree(&b.adapter, bad));
    }
    AdapterRig b;
    ASSERT_TRUE(b.Start(2, 2));
    EXPECT_TRUE(LoadTree(&b.adapter, good));
}

// "ABG": the register file at its byte offsets, the bank offset a u64 at 21.
TEST(AdapterState, VbeRegisterBlockLayout) {
    emu::CBgaVga::Registers r;
    r.index = 4;
    r.id = 5;
    r.xres = 0x0320;
    r.yres = 0x0258;
    r.depth = 0x20;
    r.enable = 0x0041;
    r.bank = 0x0103;
    r.virtualWidth = 0x0400;
    r.virtualHeight = 0x0300;
    r.xOffset = 0x0001;
    r.yOffset = 0x0002;
    r.lastEnable = 0x41;
    r.bankOffset = 0x30000;
    u8 block[29];
    emu::CBgaVga::EncodeRegisters(r, block);
    const Bytes expected = {0x04, 0x05, 0x20, 0x03, 0x58, 0x02, 0x20, 0x00, 0x41, 0x00, 0x03, 0x01, 0x00, 0x04, 0x00,
                            0x03, 0x01, 0x00, 0x02, 0x00, 0x41, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(Bytes(block, block + 29), expected);
}

// ---- output

// Mode 03h as the VGA BIOS programs it: 28.322 MHz, 9-dot characters of 16
// lines, 80 x 25, word addressing at B8000h.
void TextMode3(AdapterRig& rig) {
    auto out = [&](u32 port, u8 v) { rig.ports.WriteByte(port, v); };
    auto seq = [&](u8 i, u8 v) { out(0x3C4, i), out(0x3C5, v); };
    auto gc = [&](u8 i, u8 v) { out(0x3CE, i), out(0x3CF, v); };
    auto crtc = [&](u8 i, u8 v) { out(0x3D4, i), out(0x3D5, v); };
    auto attr = [&](u8 i, u8 v) {
        rig.ports.ReadByte(0x3DA, false, nullptr);
        out(0x3C0, i), out(0x3C0, v);
    };
    out(0x3C2, 0x67);
    seq(0x01, 0x00), seq(0x02, 0x03), seq(0x03, 0x00), seq(0x04, 0x02);
    crtc(0x11, 0x0E);
    const u8 crt[25] = {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x20, 0x0E, 0x00,
                        0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF};
    for (u8 i = 0; i < 25; ++i) crtc(i, crt[i]);
    gc(0x05, 0x10), gc(0x06, 0x0E), gc(0x08, 0xFF);
    for (u8 i = 0; i < 16; ++i) attr(i, i);
    attr(0x10, 0x04), attr(0x12, 0x0F), attr(0x13, 0x08), attr(0x14, 0x00);
    out(0x3C0, 0x20);
    // DAC entry 0 black, entry 7: 2Ah, 2Ah, 2Ah.
    out(0x3C8, 0x00), out(0x3C9, 0x00), out(0x3C9, 0x00), out(0x3C9, 0x00);
    out(0x3C8, 0x07), out(0x3C9, 0x2A), out(0x3C9, 0x2A), out(0x3C9, 0x2A);
}

// 28,322,000 / (100 characters x 9 dots x 449 lines) = 70 Hz; 720 x 400.
// A line rate of 449 x 70 = 31,430 on a 44,100 Hz bus: one event a tick,
// 31,430,000 / 44,100 = 712 thousandths of a line each.
TEST(AdapterOutput, TextModeTimingAndGeometry) {
    AdapterRig rig;
    rig.clock.SetFrequency(44100, &rig.cpu, true);
    ASSERT_TRUE(rig.Start(5, 2));
    TextMode3(rig);
    EXPECT_EQ(rig.adapter.DisplayMode().frameRate, 70);
    EXPECT_EQ(rig.adapter.DisplayMode().visibleWidth, 720);
    EXPECT_EQ(rig.adapter.DisplayMode().visibleHeight, 400);
    EXPECT_EQ(rig.adapter.DisplayMode().linesPerFrame, 449);
    EXPECT_EQ(rig.adapter.timing.linesPerEvent, 712);
    rig.adapter.UpdateOutput();
    i32 reserved = 1, width = 0, height = 0, columns = 0, rows = 0, bpp = 7, rate = 0, interlaced = 1;
    const char* name = "x";
    ASSERT_TRUE(rig.adapter.GetDisplayGeometry(&reserved, &width, &height, &columns, &rows, &bpp, &rate, &interlaced,
                                               &name));
    EXPECT_EQ(reserved, 0);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(bpp, 7);
    EXPECT_EQ(columns, 80);
    EXPECT_EQ(rows, 25);
    EXPECT_EQ(rate, 70);
    EXPECT_EQ(interlaced, 0);
    EXPECT_TRUE(rig.adapter.IsTextMode());
    EXPECT_EQ(rig.surface.GetWidth(), 720);
    EXPECT_EQ(rig.surface.GetHeight(), 400);
}

// Mode 13h's registers: 640 dots of 8 per character halved to 320 pixels
// of 256 colours, 400 lines of two scan lines each; 25,175,000 / (100 x 8
// x 449) = 70 Hz.
TEST(AdapterOutput, Mode13hGeometry) {
    AdapterRig rig;
    ASSERT_TRUE(rig.Start(5, 2));
    auto out = [&](u32 port, u8 v) { rig.ports.WriteByte(port, v); };
    out(0x3C2, 0x63);
    const u8 seq[5] = {0x03, 0x01, 0x0F, 0x00, 0x0E};
    for (u8 i = 0; i < 5; ++i) out(0x3C4, i), out(0x3C5, seq[i]);
    out(0x3D4, 0x11), out(0x3D5, 0x0E);
    const u8 crt[25] = {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x41, 0x00, 0x00, 0x00,
                        0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF};
    for (u8 i = 0; i < 25; ++i) out(0x3D4, i), out(0x3D5, crt[i]);
    out(0x3CE, 0x05), out(0x3CF, 0x40);
    out(0x3CE, 0x06), out(0x3CF, 0x05);
    rig.ports.ReadByte(0x3DA, false, nullptr);
    out(0x3C0, 0x30), out(0x3C0, 0x41);
    rig.adapter.UpdateOutput();
    EXPECT_EQ(rig.adapter.DisplayMode().visibleWidth, 640);
    EXPECT_EQ(rig.adapter.DisplayMode().visibleHeight, 400);
    EXPECT_EQ(rig.adapter.DisplayMode().frameRate, 70);
    i32 reserved = 0, width = 0, height = 0, columns = 0, rows = 0, bpp = 0, rate = 0, interlaced = 0;
    ASSERT_TRUE(rig.adapter.GetDisplayGeometry(&reserved, &width, &height, &columns, &rows, &bpp, &rate, &interlaced,
                                               nullptr));
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 200);
    EXPECT_EQ(columns, 80);
    EXPECT_EQ(rows, 200);
    EXPECT_FALSE(rig.adapter.IsTextMode());
}

// 256 characters of 9 dots are 2,304 pixels: the surface gets 2,048.
TEST(AdapterOutput, SurfaceWidthIsBounded) {
    AdapterRig rig;
    ASSERT_TRUE(rig.Start(5, 2));
    TextMode3(rig);
    rig.ports.WriteByte(0x3D4, 0x11), rig.ports.WriteByte(0x3D5, 0x0E);
    rig.ports.WriteByte(0x3D4, 0x00), rig.ports.WriteByte(0x3D5, 0xFF);
    rig.ports.WriteByte(0x3D4, 0x01), rig.ports.WriteByte(0x3D5, 0xFF);
    EXPECT_EQ(rig.adapter.DisplayMode().visibleWidth, 2304);
    EXPECT_EQ(rig.adapter.timing.outputWidth, 2048);
    rig.adapter.UpdateOutput();
    EXPECT_EQ(rig.surface.GetWidth(), 2048);
}

// A character through the adapter's line rendering: the glyph row from
// plane 2, attribute 07h (light grey A8A8A8h on black), the ninth column
// in the background colour.
TEST(AdapterOutput, TextCellFromPlaneTwoGlyph) {
    AdapterRig rig;
    ASSERT_TRUE(rig.Start(5, 2));
    TextMode3(rig);
    u8* vram = rig.adapter.VideoMemory();
    vram[0] = 'A';
    vram[1] = 0x07;
    // Glyph of 'A', scan line 0: 81h.
    vram[('A' * 32 + 0) * 4 + 2] = 0x81;
    rig.adapter.UpdateOutput();
    ASSERT_EQ(rig.surface.GetWidth(), 720);
    u32* row = rig.surface.store.data();
    ASSERT_TRUE(rig.adapter.RenderLine(0, 0, 720, row, 0, -1));
    const u32 fg = 0xFFA8A8A8, bg = 0xFF000000;
    const std::vector<u32> expected = {fg, bg, bg, bg, bg, bg, bg, fg, bg};
    EXPECT_EQ(std::vector<u32>(row, row + 9), expected);
}

// Lines the canvas changed are drawn again, clamped to the surface; an
// empty range changes nothing.
TEST(AdapterOutput, CanvasRangeInvalidatesLines) {
    AdapterRig rig;
    ASSERT_TRUE(rig.Start(5, 2));
    rig.adapter.timing.outputWidth = 640;
    rig.adapter.timing.outputHeight = 480;
    ASSERT_TRUE(rig.adapter.UpdateOutput());
    ASSERT_EQ(rig.surface.GetHeight(), 480);
    auto markAll = [&] {
        rig.surface.ForceRemark(0);
        for (int y = 0; y < 480; ++y) rig.surface.MarkLine(y);
    };
    auto rendered = [&] {
        int n = 0;
        for (int y = 0; y < 480; ++y) n += rig.surface.IsLineRendered(y) ? 1 : 0;
        return n;
    };
    struct Case {
        i32 low, high;
        int renderedAfter;
    };
    for (const Case& c : {Case{5, 3, 480}, Case{-20, 5000, 0}, Case{10, 19, 470}, Case{470, 600, 470}}) {
        markAll();
        ASSERT_EQ(rendered(), 480);
        rig.adapter.Canvas().Changed = false;
        rig.adapter.Canvas().ChangedRowMin = c.low;
        rig.adapter.Canvas().ChangedRowMax = c.high;
        rig.adapter.UpdateOutput();
        EXPECT_EQ(rendered(), c.renderedAfter) << c.low << ".." << c.high;
        EXPECT_EQ(rig.adapter.Canvas().ChangedRowMin, 10000000);
    }
}

// A whole-frame render and a line-by-line one give the same picture.
TEST(AdapterOutput, FrameAndScanlineRenderingAgree) {
    AdapterRig rig;
    ASSERT_TRUE(rig.Start(5, 2));
    TextMode3(rig);
    u8* vram = rig.adapter.VideoMemory();
    const char text[] = "SeaBIOS";
    for (u32 i = 0; text[i]; ++i) {
        vram[i * 8] = static_cast<u8>(text[i]);
        vram[i * 8 + 1] = 0x07;
    }
    for (u32 c = 0; c < 256; ++c)
        for (u32 line = 0; line < 16; ++line) vram[(c * 32 + line) * 4 + 2] = static_cast<u8>(c ^ (line * 17));
    *rig.adapter.renderMode = 0;
    ASSERT_TRUE(emu::CVideoDevice::OnFrRenderEvent(&rig.adapter, nullptr));
    ASSERT_EQ(rig.surface.GetWidth(), 720);
    const std::vector<u32> frame = rig.surface.store;
    // Line by line, the output step runs at each frame's end: the second
    // frame is the first that the step prepared.
    *rig.adapter.renderMode = 1;
    for (int frames = 0; frames < 2; ++frames) {
        std::fill(rig.surface.store.begin(), rig.surface.store.end(), 0u);
        rig.surface.ForceRemark(rig.surface.GetHeight());
        for (int i = 0; i < rig.adapter.timing.linesPerFrame; ++i)
            ASSERT_TRUE(emu::CVideoDevice::OnLoRenderEvent(&rig.adapter, nullptr));
    }
    EXPECT_TRUE(rig.surface.store == frame);
    // 'S' (53h), glyph row 0 = 53h: from bit 7, 0 1 0 1 0 0 1 1, then the
    // ninth dot in the background.
    const u32 fg = 0xFFA8A8A8, bg = 0xFF000000;
    EXPECT_EQ(std::vector<u32>(frame.begin(), frame.begin() + 9),
              (std::vector<u32>{bg, fg, bg, fg, bg, bg, fg, fg, bg}));
}

// ---- menu

common::CMenuItemBase* FindById(common::CMenuItemBase* menu, int id) {
    for (int i = 0; i < menu->GetChildCount(); ++i)
        if (menu->GetChild(i)->GetTextId() == id) return menu->GetChild(i);
    return nullptr;
}

TEST(AdapterMenu, CardItemsAndDisplayNames) {
    emu::CVideoSelector selector;
    auto* adapter = new emu::CVgaVideoAdapter;
    ASSERT_TRUE(selector.AddChild(adapter, "VGAS", "VGA/SVGA"));
    adapter->cardKindSetting = 19;
    EXPECT_STREQ(adapter->GetDisplayName(), "SVGA");
    common::CMenuItem root;
    adapter->BuildMenu(&root, 3);
    // Inside the selector the render items are the selector's.
    EXPECT_EQ(FindById(&root, emu::CVideoDevice::kTextFrameRendering), nullptr);
    common::CMenuItemBase* cards = FindById(&root, emu::CVgaVideoAdapter::kTextVideoCard);
    ASSERT_NE(cards, nullptr);
    std::vector<common::CMenuItemBase*> radios;
    for (int i = 0; i < cards->GetChildCount(); ++i)
        if (cards->GetChild(i)->IsRadio()) radios.push_back(cards->GetChild(i));
    ASSERT_EQ(radios.size(), 3u);
    EXPECT_STREQ(adapter->GetDisplayName(), "SVGA Virge/DX");
    radios[1]->Activate();
    EXPECT_EQ(adapter->cardKindSetting, 18);
    EXPECT_STREQ(adapter->GetDisplayName(), "SVGA Virge");
    radios[0]->Activate();
    EXPECT_EQ(adapter->cardKindSetting, 2);
    EXPECT_NE(FindById(cards, emu::CVgaVideoAdapter::kTextCardLegend), nullptr);

    common::CMenuItem shared;
    selector.BuildMenu(&shared, 3);
    common::CMenuItemBase* scan = FindById(&shared, emu::CVideoDevice::kTextScanlineRendering);
    common::CMenuItemBase* frame = FindById(&shared, emu::CVideoDevice::kTextFrameRendering);
    ASSERT_NE(scan, nullptr);
    ASSERT_NE(frame, nullptr);
    frame->Activate();
    EXPECT_EQ(selector.renderMode, 0);
    EXPECT_EQ(*adapter->renderMode, 0);
    common::CMenuItemBase* aspect = FindById(&shared, emu::CVideoDevice::kTextAspectRatio);
    ASSERT_NE(aspect, nullptr);
    // "Default", a separator and five ratios.
    EXPECT_EQ(aspect->GetChildCount(), 7);
    aspect->GetChild(6)->Activate();
    EXPECT_EQ(selector.aspectIndex, 5);
}

}  // namespace
