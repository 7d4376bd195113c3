// The guest time the built-in BIOS's services take on the real processor:
// a call's cycles grow with the work it does (bytes moved from a disk or
// within memory, adapter accesses, EMS map entries, drops of the translated
// code), so that no guest gets host work without bound from a few cycles; a
// call that does nothing stays cheap.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "bios_fixture.h"
#include "storage/bios_video.h"
#include "video/video_device.h"

namespace {

using namespace bios_test;
using storage_files::TempFolder;

// A text window at B8000h over its own bytes that counts its accesses.
class CountingAdapter : public emu::CVideoDevice {
public:
    static constexpr u32 kBase = 0xB8000, kSize = 0x8000;
    void WriteWindow(u64 address, u8 value) override {
        ++accesses;
        if (address >= kBase && address < kBase + kSize) bytes[address - kBase] = value;
    }
    u8 ReadWindow(u64 address, u8) override {
        ++accesses;
        return address >= kBase && address < kBase + kSize ? bytes[address - kBase] : 0xFF;
    }
    std::vector<u8> bytes = std::vector<u8>(kSize, 0);
    u64 accesses = 0;
};

u16 Ax() { return static_cast<u16>(X86Gpr[kRegRax]); }

TEST(BiosCharge, EachCallTakesGuestTimeByItsWork) {
    TempFolder folder;
    const std::string floppy = folder.Image("fd.img", 1474560);
    CountingAdapter adapter;
    u16 handle = 0;
    struct Row {
        const char* name;
        std::function<void(CBiosMachine&)> setUp;
        Bytes code;
        // The work done, in units the test counts itself, and the least
        // guest cycles a unit must cost (0: the call stays under 1000).
        std::function<u64(CBiosMachine&)> units;
        u64 leastCycles;
    };
    const Row rows[] = {
        // ES:BX = 2000:0000; AX = 0212h, CX = 0001h, DX = 0: 18 sectors of
        // floppy 0.
        {"disk read",
         nullptr,
         {0xB8, 0x00, 0x20, 0x8E, 0xC0, 0x31, 0xDB, 0xB8, 0x12, 0x02, 0xB9, 0x01, 0x00, 0x31, 0xD2, 0xF1, 0x13, 0xFA,
          0xF4},
         [](CBiosMachine& m) {
             EXPECT_EQ(Ax(), 0x0012);
             EXPECT_EQ(Bytes(m.Ram() + 0x20000, m.Ram() + 0x20000 + 18 * 512), storage_files::Pattern(18 * 512));
             return u64{18 * 512};
         },
         1},
        // The same with AL = 0: nothing moves.
        {"disk read of no sector",
         nullptr,
         {0xB8, 0x00, 0x20, 0x8E, 0xC0, 0x31, 0xDB, 0xB8, 0x00, 0x02, 0xB9, 0x01, 0x00, 0x31, 0xD2, 0xF1, 0x13, 0xFA,
          0xF4},
         [](CBiosMachine&) { return u64{0}; },
         0},
        // INT 15h AH = 87h, CX = 8000h words from 100000h to 200000h by
        // the descriptors at 0000:0600h.
        {"block move",
         [](CBiosMachine& m) {
             for (u32 i = 0; i < 0x30; ++i) m.Put<u8>(0x600 + i, 0);
             m.Put<u16>(0x612, 0x0000);
             m.Put<u8>(0x614, 0x10);
             m.Put<u16>(0x61A, 0x0000);
             m.Put<u8>(0x61C, 0x20);
             for (u32 i = 0; i < 0x10000; ++i) m.Put<u8>(0x100000 + i, static_cast<u8>(i * 5 + 1));
         },
         {0x31, 0xC0, 0x8E, 0xC0, 0xBE, 0x00, 0x06, 0xB9, 0x00, 0x80, 0xB4, 0x87, 0xF1, 0x15, 0xFA, 0xF4},
         [](CBiosMachine& m) {
             EXPECT_EQ(Bytes(m.Ram() + 0x200000, m.Ram() + 0x210000), Bytes(m.Ram() + 0x100000, m.Ram() + 0x110000));
             return u64{0x10000};
         },
         1},
        // INT 67h AX = 5000h: CX = 1000 entries (logical 0 to physical 0)
        // at 0000:3000h for the handle allocated first.
        {"EMS page map",
         [&](CBiosMachine& m) {
             ASSERT_TRUE(m.RunCode({0xB8, 0x00, 0x43, 0xBB, 0x04, 0x00, 0xF1, 0x67, 0xFA, 0xF4}));
             ASSERT_EQ(Ax() >> 8, 0);
             handle = static_cast<u16>(X86Gpr[kRegRdx]);
             for (u32 i = 0; i < 4000; ++i) m.Put<u8>(0x3000 + i, 0);
         },
         {},
         [](CBiosMachine&) {
             EXPECT_EQ(Ax() >> 8, 0);
             return u64{1000};
         },
         4},
        // INT 21h AX = 4B00h with the EMS pool: the program's code is
        // dropped, and the interrupt goes on through the vector table.
        {"program load",
         nullptr,
         {0xB8, 0x00, 0x4B, 0xCD, 0x21, 0xFA, 0xF4},
         [](CBiosMachine&) { return u64{1}; },
         1000},
        // INT 10h AX = 0601h, BH = 07h, CX = 0, DX = 184Fh on an 80 x 25
        // text page: each adapter window access.
        {"text scroll",
         [&](CBiosMachine& m) {
             m.bios->SetVideoService(&emu::CBiosVideo::ServiceEntry, m.bios->GetVideo());
             m.bios->SetVideoAdapter(&adapter);
             m.Put<u8>(0x449, 3);
             m.Put<u16>(0x44A, 80);
             m.Put<u16>(0x44C, 4096);
             m.Put<u16>(0x44E, 0);
             m.Put<u8>(0x462, 0);
             m.Put<u16>(0x463, 0x3D4);
             adapter.accesses = 0;
         },
         {0xB8, 0x01, 0x06, 0xB7, 0x07, 0x31, 0xC9, 0xBA, 0x4F, 0x18, 0xF1, 0x10, 0xFA, 0xF4},
         [&](CBiosMachine&) {
             EXPECT_GE(adapter.accesses, 80u * 25 * 2);
             return adapter.accesses;
         },
         4},
    };
    for (const Row& r : rows) {
        auto m = StartBiosMachine(Media{floppy});
        ASSERT_TRUE(m) << r.name;
        if (r.setUp) r.setUp(*m);
        Bytes code = r.code;
        if (code.empty()) {
            // MOV AX,5000h; MOV CX,1000; MOV DX,handle; XOR SI..; DS = 0;
            // MOV SI,3000h; F1 67h; CLI; HLT
            code = {0x31, 0xC0, 0x8E, 0xD8, 0xB8, 0x00, 0x50, 0xB9, 0xE8, 0x03, 0xBA, static_cast<u8>(handle),
                    static_cast<u8>(handle >> 8), 0xBE, 0x00, 0x30, 0xF1, 0x67, 0xFA, 0xF4};
        }
        m->Enter(code);
        const u64 before = m->cpu->GetCycleCount();
        // One instruction at a time, so that the count ends at the HLT.
        ASSERT_EQ(m->RunUntilHalt(0), CBiosMachine::Stop::Halted) << r.name;
        const u64 spent = m->cpu->GetCycleCount() - before;
        const u64 units = r.units(*m);
        if (r.leastCycles == 0) {
            EXPECT_LT(spent, 1000u) << r.name;
        } else {
            EXPECT_GE(spent, units * r.leastCycles) << r.name << ": " << units << " units";
        }
    }
}

}  // namespace
