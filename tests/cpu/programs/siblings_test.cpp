// Stores that move between conventional RAM, RAM above 1 MB, the legacy VGA
// area and the video window (siblings32.asm): with paging off the forms
// hand their slots to one another as the stores move, with paging on the
// paged forms serve; every setting leaves the same registers, RAM, cycles
// and video buffer as the generic accessors.
#include <cstdint>

#include "program_fixture.h"

namespace {

using namespace programs;

constexpr u32 kWindow = 0xB0000, kWindowBytes = 0x8000;

// The program's loop, worked on the host: what it stores, where the window
// takes it, what each load then finds.
struct Model {
    std::vector<u8> ram = std::vector<u8>(0x400000, 0);
    std::vector<u8> window = std::vector<u8>(kWindowBytes, 0);
    bool InWindow(u32 a) const { return a >= kWindow && a < kWindow + kWindowBytes; }
    // The guest's stores: the window's pages take none, the buffer does
    // when the whole store lies in the window.
    void Store(u32 a, u32 v, u32 n) {
        const bool whole = InWindow(a) && InWindow(a + n - 1);
        for (u32 k = 0; k < n; ++k) {
            const u8 b = static_cast<u8>(v >> (8 * k));
            if (whole) {
                window[a + k - kWindow] = b;
            } else if (!InWindow(a + k)) {
                ram[a + k] = b;
            }
        }
    }
    u32 Load(u32 a, u32 n) const {
        u32 v = 0;
        for (u32 k = 0; k < n; ++k) v |= static_cast<u32>(ram[a + k]) << (8 * k);
        return v;
    }
    u32 Run() {
        u32 ebx = 0;
        for (u32 ecx = 48; ecx != 0; --ecx) {
            const u32 eax = (((ecx << 8) ^ 0x5A3C0000u) + ecx);
            Store(0x2000 + ecx * 4, eax, 4);
            Store(0x300000 + ecx * 4, eax, 4);
            Store(0xA0000 + ecx * 4, eax, 4);
            Store(kWindow + ecx * 4, eax, 4);
            Store(kWindow + 0x7FFC, eax, 4);
            Store(kWindow + 0x7FFE, eax, 4);
            Store(kWindow + 0x3FE + ecx * 8, eax, 4);
            Store(0x9FFFE, eax, 4);
            Store(0x2400 + ecx * 4, eax, 4);
            Store(kWindow + 0x1001 + ecx * 2, eax, 2);
            Store(0x300801 + ecx * 2, eax, 2);
            Store(0xA0801 + ecx * 2, eax, 2);
            Store(0x2801 + ecx * 2, eax, 2);
            Store(kWindow + 0x2000 + ecx, eax, 1);
            Store(0x300C00 + ecx, eax, 1);
            Store(kWindow + 0x7FFF, eax, 1);
            Store(0xA0C00 + ecx, eax, 1);
            Store(0x2C00 + ecx, eax, 1);
            Store(kWindow + 0x3000 + ecx * 4, eax, 4);
            Store(0x3000 + ecx * 4, eax, 4);
            Store(kWindow + 0x4000 + ecx, eax, 1);
            Store(0x3400 + ecx, eax, 1);
            ebx += Load(0x2000 + ecx * 4, 4);
            ebx += Load(0x300000 + ecx * 4, 4);
            ebx += Load(0xA0000 + ecx * 4, 4);
            ebx += Load(kWindow + ecx * 4, 4);
            ebx += Load(0x9FFFC, 4);
            ebx = (ebx & ~0xFFFFu) | ((ebx + Load(0x300801 + ecx * 2, 2)) & 0xFFFF);
            ebx = (ebx & ~0xFFFFu) | ((ebx + Load(kWindow + 0x1001 + ecx * 2, 2)) & 0xFFFF);
            for (u32 a : {0xA0C00 + ecx, kWindow + 0x2000 + ecx, 0x300C00 + ecx})
                ebx = (ebx & ~0xFFu) | ((ebx + Load(a, 1)) & 0xFF);
            ebx += Load(0x3000 + ecx * 4, 4);
            ebx = (ebx & ~0xFFu) | ((ebx + Load(0x3400 + ecx, 1)) & 0xFF);
            ebx = (ebx << 3) | (ebx >> 29);
        }
        return ebx;
    }
};

TEST_F(ProgramTest, StoresMovingBetweenRamAndTheWindowsGiveTheGenericResult) {
    Model model;
    const u32 sum = model.Run();
    std::vector<u8> frame, dirty;
    u8 changed = 0;
    for (Mode mode : {Mode::Protected32, Mode::Paged32}) {
        RunEverywhere(
            "siblings32", mode, CGuestMachine::Stop::Halted,
            [&](CGuestMachine& m) {
                ExpectResults(m, 0, {sum, 48});
                EXPECT_EQ(frame, model.window) << "video buffer";
                // The 1 KB chunks the stores reach are marked.
                for (u32 c : {0, 1, 4, 8, 12, 16, 31}) EXPECT_NE(dirty[c], 0) << "chunk " << c;
                EXPECT_EQ(changed, 1);
                EXPECT_EQ(m.Get<u32>(0x2000 + 4), model.Load(0x2000 + 4, 4));
            },
            [&](CGuestMachine& m) {
                frame.assign(kWindowBytes, 0);
                dirty.assign(kWindowBytes / 1024 + 2, 0);
                changed = 0;
                ASSERT_TRUE(m.GetMemoryMap()->SetPageAccess(1, kWindow >> 10, kWindowBytes >> 10));
                m.cpu->SetVideoWindow(kWindow, kWindow + kWindowBytes - 1);
                m.cpu->SetVideoBuffers(frame.data(), frame.size(), dirty.data(), dirty.size(), &changed);
            });
    }
}

}  // namespace
