// Stores through segments of every shape the write forms tell apart: the
// real-mode stack at a 1 KB-aligned base with PUSH, POP, CALL and RET,
// ES, FS, GS and DS at aligned and unaligned bases in real mode
// (forms16.asm), and the flat DS, ES, FS and SS with and without paging
// (forms32.asm), in every width, qwords through MOVQ and FST m64. The loads
// back are summed on the host from the stores worked out in program order;
// every setting leaves what the generic accessors leave.
#include <cstring>
#include <vector>

#include "program_fixture.h"

namespace {

using namespace programs;

// Linear memory below 4 MB with the program's stores applied in order.
struct Memory {
    std::vector<u8> ram = std::vector<u8>(0x400000, 0);
    void Put(u32 a, u64 v, u32 n) {
        for (u32 k = 0; k < n; ++k) ram[a + k] = static_cast<u8>(v >> (8 * k));
    }
    u64 Get(u32 a, u32 n) const {
        u64 v = 0;
        for (u32 k = 0; k < n; ++k) v |= static_cast<u64>(ram[a + k]) << (8 * k);
        return v;
    }
};

// ADD of a width-byte register part into EBX.
u32 AddInto(u32 ebx, u64 v, u32 n) {
    if (n == 4) return ebx + static_cast<u32>(v);
    const u32 mask = n == 2 ? 0xFFFF : 0xFF;
    return (ebx & ~mask) | ((ebx + static_cast<u32>(v)) & mask);
}

u32 Value(u32 ecx) { return ((ecx << 8) ^ 0x5A3C0000u) + ecx; }

// What FILD of the dword and FST m64 store: the dword as a double.
u64 DoubleBits(u32 v) {
    const double d = static_cast<i32>(v);
    u64 bits;
    std::memcpy(&bits, &d, 8);
    return bits;
}

u32 RealModeSum(Memory& m) {
    const u32 ss = 0x20000, es = 0x30100, fs = 0x34000, gs = 0x38010;
    u32 ebx = 0;
    for (u32 ecx = 40; ecx != 0; --ecx) {
        const u32 eax = Value(ecx), si = ecx * 4, di = ecx * 8;
        const u32 ds = (ecx & 1) ? 0x48010 : 0x40000;
        m.Put(ss + 0x3FE, eax, 4);
        m.Put(ss + 0x3FC, eax & 0xFFFF, 2);
        // stores
        m.Put(ss + si + 0x600, eax, 4);
        m.Put(ss + 0xFFFC, eax, 4);
        m.Put(ss + 0xFFFE, eax, 2);
        m.Put(ss + si + 0x700, eax, 1);
        m.Put(es + si + 0x2AE, eax, 4);
        m.Put(es + 0xFFFC, eax, 4);
        m.Put(es + si + 0x801, eax, 2);
        m.Put(fs + si + 0x3AE, eax, 4);
        m.Put(fs + si + 0x900, eax, 1);
        m.Put(gs + si + 0x3AE, eax, 2);
        m.Put(gs + si + 0x800, eax, 1);
        m.Put(ds + si + 0x3AF, eax, 1);
        m.Put(ds + si + 0x600, eax, 4);
        m.Put(ds + 0xFFFE, eax, 2);
        const u64 q = static_cast<u64>(ecx) << 32 | eax;
        m.Put(ss + 0x500, q, 8);
        m.Put(es + di + 0x1000, q, 8);
        m.Put(ss + di + 0x900, q, 8);
        m.Put(ds + di + 0x1200, q, 8);
        m.Put(fs + di + 0x3CC, DoubleBits(eax), 8);
        m.Put(gs + 0xFFF8, DoubleBits(eax), 8);
        // the pops, then the loads
        ebx = AddInto(ebx, eax & 0xFFFF, 2);
        ebx = AddInto(ebx, eax, 4);
        const std::pair<u32, u32> loads[] = {
            {ss + si + 0x600, 4}, {ss + 0xFFFC, 4},       {ss + 0xFFFE, 2},       {ss + si + 0x700, 1},
            {es + si + 0x2AE, 4}, {es + 0xFFFC, 4},       {es + si + 0x801, 2},   {fs + si + 0x3AE, 4},
            {fs + si + 0x900, 1}, {gs + si + 0x3AE, 2},   {gs + si + 0x800, 1},   {ds + si + 0x3AF, 1},
            {ds + si + 0x600, 4}, {ds + 0xFFFE, 2},       {es + di + 0x1000, 4},  {es + di + 0x1004, 4},
            {fs + di + 0x3CC, 4}, {fs + di + 0x3D0, 4},   {ss + di + 0x900, 4},   {ss + di + 0x904, 4},
            {ds + di + 0x1200, 4}, {ds + di + 0x1204, 4}, {gs + 0xFFF8, 4},       {gs + 0xFFFC, 4}};
        for (auto [a, n] : loads) ebx = AddInto(ebx, m.Get(a, n), n);
        ebx = (ebx << 3) | (ebx >> 29);
    }
    return ebx;
}

u32 FlatSum(Memory& m) {
    const u32 low = 0x20000, high = 0x300000, vga = 0xA0000;
    u32 ebx = 0;
    for (u32 ecx = 40; ecx != 0; --ecx) {
        const u32 eax = Value(ecx);
        const u64 q = static_cast<u64>(ecx) << 32 | eax;
        const u64 d = DoubleBits(eax);
        m.Put(0x2000, q, 8);
        const std::pair<u32, u32> stores[] = {{low + ecx + 0x3D7, 1},      {low + ecx * 2 + 0x3B1, 2},
                                              {high + ecx * 4 + 0x35E, 2}, {low + ecx * 2 + 0x801, 2},
                                              {high + ecx * 4 + 0x3A2, 4}, {low + ecx + 0xC00, 1},
                                              {vga + ecx * 4, 4},          {vga + 0x800 + ecx * 2, 2},
                                              {vga + 0x1000 + ecx, 1}};
        for (auto [a, n] : stores) m.Put(a, eax, n);
        m.Put(low + ecx * 8 + 0x1000, q, 8);
        m.Put(high + ecx * 8 + 0x22C4, q, 8);
        m.Put(low + ecx * 8 + 0x2000, q, 8);
        m.Put(vga + 0x2000 + ecx * 8, d, 8);
        m.Put(high + ecx * 8 + 0x3C4, d, 8);
        m.Put(vga + 0x3000 + ecx * 8, d, 8);
        for (auto [a, n] : stores) ebx = AddInto(ebx, m.Get(a, n), n);
        for (u32 a : {low + ecx * 8 + 0x1000, high + ecx * 8 + 0x22C4, low + ecx * 8 + 0x2000, vga + 0x2000 + ecx * 8,
                      high + ecx * 8 + 0x3C4, vga + 0x3000 + ecx * 8}) {
            ebx = AddInto(ebx, m.Get(a, 4), 4);
            ebx = AddInto(ebx, m.Get(a + 4, 4), 4);
        }
        ebx = (ebx << 3) | (ebx >> 29);
    }
    return ebx;
}

TEST_F(ProgramTest, RealModeStackAndStoresThroughEverySegmentShape) {
    Memory model;
    const u32 sum = RealModeSum(model);
    RunEverywhere("forms16", Mode::Real, CGuestMachine::Stop::Halted, [&](CGuestMachine& m) {
        ExpectResults(m, 0, {sum, 40, 0x402});
        // The pushed dword across the 1 KB page, the qwords at the edges.
        EXPECT_EQ(m.Get<u32>(0x203FE), model.Get(0x203FE, 4));
        EXPECT_EQ(m.Get<u64>(0x34000 + 0x3CC + 0x30), model.Get(0x34000 + 0x3CC + 0x30, 8));
        EXPECT_EQ(m.Get<u64>(0x38010 + 0xFFF8), model.Get(0x38010 + 0xFFF8, 8));
        EXPECT_EQ(m.Get<u64>(0x48010 + 0x1200 + 8), model.Get(0x48010 + 0x1200 + 8, 8));
    });
}

TEST_F(ProgramTest, FlatStoresOfEveryWidthWithAndWithoutPaging) {
    Memory model;
    const u32 sum = FlatSum(model);
    for (Mode mode : {Mode::Protected32, Mode::Paged32}) {
        RunEverywhere("forms32", mode, CGuestMachine::Stop::Halted, [&](CGuestMachine& m) {
            ExpectResults(m, 0, {sum, 40});
            EXPECT_EQ(m.Get<u64>(0x300000 + 39 * 8 + 0x22C4), model.Get(0x300000 + 39 * 8 + 0x22C4, 8));
            EXPECT_EQ(m.Get<u64>(0x300000 + 7 * 8 + 0x3C4), model.Get(0x300000 + 7 * 8 + 0x3C4, 8));
            EXPECT_EQ(m.Get<u32>(0xA0000 + 4), model.Get(0xA0000 + 4, 4));
        });
    }
}

}  // namespace
