#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "video/canvas.h"
#include "video/s3_engine.h"

namespace {

constexpr u32 kBase = 0xE0000000;
constexpr u32 kBytes = 4 << 20;

struct Owner : emu::CS3EngineOwner {
    bool WriteVgaPort(u32 port, u8 value) override {
        ports.push_back(port);
        values.push_back(value);
        return true;
    }
    void UpdatePixelFormat() override { ++formatUpdates; }
    void RemapLinearWindow() override { ++remaps; }
    void MarkChanged() override { changed = true; }
    // A processor clock of rate ticks a second (0: none) that a held
    // writer moves on.
    u64 EngineTicks() override { return now; }
    u64 EngineTickRate() override { return rate; }
    void HoldWriter(u64 ticks) override {
        held += ticks;
        now += ticks;
    }
    u64 now = 0, rate = 0, held = 0;
    std::vector<u32> ports;
    std::vector<u8> values;
    int formatUpdates = 0, remaps = 0;
    bool changed = false;
};

// Command word fields.
constexpr u32 kAutoExecute = 1u << 0;
constexpr u32 kClip = 1u << 1;
constexpr u32 kMono = 1u << 6;
constexpr u32 kHost = 1u << 7;
constexpr u32 kMonoPattern = 1u << 8;
constexpr u32 kTransparent = 1u << 9;
constexpr u32 kXPositive = 1u << 25;
constexpr u32 kYPositive = 1u << 26;
constexpr u32 Format(u32 bytes) { return (bytes - 1) << 2; }
constexpr u32 Rop(u32 rop) { return rop << 17; }
constexpr u32 Align(u32 a) { return a << 10; }
constexpr u32 Skip(u32 s) { return s << 12; }
constexpr u32 kBlit = 0u << 27, kFill = 2u << 27, kLine = 3u << 27, kNop = 15u << 27;
constexpr u32 Size(u32 widthMinus1, u32 height) { return widthMinus1 << 16 | height; }
constexpr u32 Xy(u32 x, u32 y) { return (x & 0xFFF) << 16 | (y & 0xFFF); }

struct Engine : ::testing::Test {
    Engine() : memory(kBytes, 0), engine(&owner, &canvas, memory.data(), kBytes) {
        canvas.Init(memory.data(), static_cast<i32>(kBytes), 0);
        engine.Reset();
        engine.PlaceWindow(kBase);
    }
    void W(u32 r, u32 v) { engine.WriteRegister(r, 4, reinterpret_cast<const u8*>(&v)); }
    u32 R(u32 r, i8 size = 4) {
        u32 v = 0xDEADBEEF;
        engine.ReadRegister(r, size, reinterpret_cast<u8*>(&v), false);
        return size == 4 ? v : v & ((1u << (8 * size)) - 1);
    }
    void Stride(u32 source, u32 dest) { W(0xA4E4, dest << 16 | source); }
    // A source-copy line: X start and step in 12.20 fixed point, Y start, Y
    // count and the X end points (first << 16 | second).
    void Line(i32 start, i32 step, u32 y0, u32 count, u32 ends) {
        W(0xA974, static_cast<u32>(start));
        W(0xA970, static_cast<u32>(step));
        W(0xA978, y0);
        W(0xA96C, ends);
        W(0xA97C, count);
        W(0xA900, kLine | Rop(0xCC));
    }
    u8& At(u32 x, u32 y, u32 stride) { return memory[y * stride + x]; }

    Owner owner;
    std::vector<u8> memory;
    emu::CCanvas canvas;
    emu::CS3Engine engine;
};

// ---- window and register block

TEST_F(Engine, StatusAndAdvancedFunctionReadsThroughBothWindows) {
    u32 v = 0;
    ASSERT_TRUE(engine.ReadWindow(kBase + 0x1008504, 4, reinterpret_cast<u8*>(&v), false));
    EXPECT_EQ(v, 0x3000u);
    u8 b = 0;
    engine.ReadWindow(kBase + 0x1008505, 1, &b, false);
    EXPECT_EQ(b, 0x30);
    W(0x850C, 0);
    EXPECT_EQ(R(0x850C), 0x200u);
    W(0x850C, 0x11);
    EXPECT_EQ(owner.formatUpdates, 1);
    EXPECT_EQ(owner.remaps, 1);

    v = 0;
    ASSERT_TRUE(engine.ReadLegacyWindow(0xA8504, 4, reinterpret_cast<u8*>(&v), false));
    EXPECT_EQ(v, 0x3000u);
    const u32 cmd = kNop | 0x1234;
    ASSERT_TRUE(engine.WriteLegacyWindow(0xAA500, 4, reinterpret_cast<const u8*>(&cmd)));
    EXPECT_EQ(engine.command, cmd);
    EXPECT_EQ(engine.windowBase, kBase);  // bounds restored
    EXPECT_EQ(engine.windowEnd, u64{kBase} + 0x4000000);
}

TEST_F(Engine, FrameBufferRepeatsAndTheWindowEnds) {
    const u32 v = 0xA1B2C3D4;
    ASSERT_TRUE(engine.WriteWindow(kBase + 0x400000, 4, reinterpret_cast<const u8*>(&v)));
    EXPECT_EQ(memory[0], 0xD4);
    EXPECT_EQ(memory[3], 0xA1);
    EXPECT_TRUE(owner.changed);
    u32 out = 0;
    EXPECT_TRUE(engine.ReadWindow(kBase + 0xC00000, 4, reinterpret_cast<u8*>(&out), false));
    EXPECT_EQ(out, v);
    EXPECT_FALSE(engine.ReadWindow(kBase + 0xFFFFFE, 4, reinterpret_cast<u8*>(&out), false));  // straddles 16 MB
    EXPECT_FALSE(engine.ReadWindow(kBase + 0x1010000, 4, reinterpret_cast<u8*>(&out), false));
    EXPECT_FALSE(engine.ReadWindow(kBase - 4, 4, reinterpret_cast<u8*>(&out), false));

    // A window at the top of the 4 GB space ends past 32 bits.
    engine.PlaceWindow(0xFC000000);
    EXPECT_EQ(engine.windowEnd, 0x100000000ull);
    out = 0;
    EXPECT_TRUE(engine.ReadWindow(0xFD008504, 4, reinterpret_cast<u8*>(&out), false));
    EXPECT_EQ(out, 0x3000u);
    EXPECT_FALSE(engine.ReadWindow(0xFFFFFFFC, 4, reinterpret_cast<u8*>(&out), false));
    engine.PlaceWindow(emu::CS3Engine::kNoBase);
    EXPECT_FALSE(engine.ReadWindow(0xFD008504, 4, reinterpret_cast<u8*>(&out), false));
}

TEST_F(Engine, RegisterWritesBySize) {
    // Streams registers merge short writes.
    W(0x8180, 0xAABBCCDD);
    const u16 half = 0x1534;
    engine.WriteRegister(0x8182, 2, reinterpret_cast<const u8*>(&half));
    EXPECT_EQ(R(0x8180), 0x1534CCDDu);
    EXPECT_EQ(owner.formatUpdates, 2);  // bits 24-26 changed twice
    EXPECT_EQ(R(0x8182, 2), 0x1534u);
    EXPECT_EQ(R(0x8183, 1), 0x15u);

    // Other registers take size bytes into a zeroed word.
    const u8 bytes[4] = {0x5A, 0xFF, 0xFF, 0xFF};
    engine.WriteRegister(0xA4F0, 1, bytes);
    EXPECT_EQ(engine.patternBack, 0x5Au);
    engine.WriteRegister(0x8208, 2, bytes);
    EXPECT_EQ(R(0x8208), 0xFF5Au);  // not merged with the old 0808h

    // VGA ports, one byte each.
    engine.WriteRegister(0x83D4, 2, reinterpret_cast<const u8*>(&half));
    ASSERT_EQ(owner.ports.size(), 2u);
    EXPECT_EQ(owner.ports[0], 0x3D4u);
    EXPECT_EQ(owner.values[0], 0x34);
    EXPECT_EQ(owner.ports[1], 0x3D5u);
    EXPECT_EQ(owner.values[1], 0x15);
}

TEST_F(Engine, ResetValuesAndSharedCopies) {
    EXPECT_EQ(R(0x8200), 0x00010400u);
    EXPECT_EQ(R(0x8208), 0x00000808u);
    EXPECT_EQ(R(0x820C), 0x08080810u);
    EXPECT_EQ(R(0xA4E8), 0xFFFFFFFFu);
    EXPECT_EQ(R(0x8188), 0u);
    W(0xA4F4, 0x11);
    EXPECT_EQ(R(0xA8F4), 0x11u);
    W(0xA8F4, 0x22);
    EXPECT_EQ(R(0xA4F4), 0x22u);
    W(0xACD8, 0x1234);
    EXPECT_EQ(R(0xA4D8), 0x1234u);
    EXPECT_EQ(R(0xA8D8), 0x1234u);
    W(0xACE8, 0x01020304);
    EXPECT_EQ(R(0xA4E8), 0x01020304u);
    W(0xA50C, 0x0FFF0FFE);
    EXPECT_EQ(R(0xA50C), 0x0FFF0FFEu);
    EXPECT_EQ(engine.destX, -1);
    EXPECT_EQ(engine.destY, -2);
    W(0xA508, 0x0FFF0001);
    EXPECT_EQ(engine.sourceXY & 0xFFFFFF, 0xFFF001u);
}

// ---- BitBLT from video memory

TEST_F(Engine, OverlappingBlitsInBothDirections) {
    struct Case {
        u32 steps, sx, dx, width;
        u8 row[10];
    };
    const Case cases[] = {
        // Leftwards with X positive, source read before it is overwritten.
        {kXPositive | kYPositive, 2, 0, 8, {3, 4, 5, 6, 7, 8, 9, 10, 9, 10}},
        // Rightwards with X negative from the rightmost column.
        {kYPositive, 7, 9, 8, {1, 2, 1, 2, 3, 4, 5, 6, 7, 8}},
        // Width field 0 is one pixel.
        {kXPositive | kYPositive, 0, 5, 1, {1, 2, 3, 4, 5, 1, 7, 8, 9, 10}},
    };
    for (const Case& c : cases) {
        for (u8 i = 0; i < 10; ++i) memory[i] = static_cast<u8>(i + 1);
        Stride(16, 16);
        W(0xA504, Size(c.width - 1, 1));
        W(0xA508, Xy(c.sx, 0));
        W(0xA50C, Xy(c.dx, 0));
        W(0xA500, kBlit | Rop(0xCC) | c.steps);
        for (int i = 0; i < 10; ++i) EXPECT_EQ(memory[i], c.row[i]) << c.sx << " " << i;
    }
    // Rows moved down by one with Y negative, from the bottom row.
    for (u32 y = 0; y < 4; ++y) At(0, y, 16) = static_cast<u8>(10 * y + 1);
    canvas.ChangedRowMin = 10000000;
    canvas.ChangedRowMax = -10000000;
    W(0xA504, Size(0, 3));
    W(0xA508, Xy(0, 2));
    W(0xA50C, Xy(0, 3));
    W(0xA500, kBlit | Rop(0xCC) | kXPositive);
    EXPECT_EQ(At(0, 0, 16), 1);
    EXPECT_EQ(At(0, 1, 16), 1);
    EXPECT_EQ(At(0, 2, 16), 11);
    EXPECT_EQ(At(0, 3, 16), 21);
    EXPECT_EQ(canvas.ChangedRowMin, 1);
    EXPECT_EQ(canvas.ChangedRowMax, 3);
}

TEST_F(Engine, TriggersAndAutoExecute) {
    Stride(0, 16);
    W(0xA4F4, 0x77);
    W(0xA504, Size(0, 0));  // height 0 draws nothing
    W(0xA50C, Xy(1, 1));
    W(0xA500, kFill | Rop(0xF0) | kXPositive | kYPositive);
    EXPECT_EQ(At(1, 1, 16), 0);
    EXPECT_EQ(engine.trigger, 0xA500);

    W(0xA504, Size(0, 1));
    W(0xA500, kFill | Rop(0xF0) | kAutoExecute);  // waits for A50Ch
    EXPECT_EQ(At(1, 1, 16), 0);
    W(0xA50C, Xy(2, 0));
    W(0xA50C, Xy(4, 0));
    EXPECT_EQ(At(2, 0, 16), 0x77);
    EXPECT_EQ(At(4, 0, 16), 0x77);
    EXPECT_EQ(At(3, 0, 16), 0);
    EXPECT_EQ(engine.trigger, 0xA50C);

    W(0xA500, kNop | 0x80);  // no operation keeps the trigger
    EXPECT_EQ(engine.trigger, 0xA50C);
    W(0xA500, kFill | Rop(0xF0) | Format(4));  // bytes per pixel -1
    EXPECT_EQ(engine.bltBytes, -1);
}

TEST_F(Engine, FillRopsAtEachDepth) {
    struct Case {
        u32 bytes, rop, pattern, dest, expected;
    };
    const Case cases[] = {
        {1, 0xF0, 0x000000A5, 0x0000003C, 0x000000A5},
        {1, 0x5A, 0x000000A5, 0x0000003C, 0x00000099},
        {1, 0x0F, 0x000000A5, 0x0000003C, 0x0000005A},
        {1, 0xA0, 0x000000A5, 0x0000003C, 0x00000024},
        {1, 0x55, 0x000000A5, 0x0000003C, 0x000000C3},
        {1, 0xCC, 0x000000A5, 0x0000003C, 0x000000A5},
        {2, 0x5A, 0x0000F00F, 0x00001234, 0x0000E23B},
        {2, 0x0F, 0x0000F00F, 0x00001234, 0x00000FF0},
        {2, 0xFF, 0x0000F00F, 0x00001234, 0x0000FFFF},
        {3, 0x5A, 0x00FF0000, 0x00123456, 0x00ED3456},
        {3, 0x0F, 0x00FF0000, 0x00123456, 0x0000FFFF},
        {3, 0x00, 0x00FF0000, 0x00123456, 0x00000000},
        {3, 0xA0, 0x00FF00FF, 0x00123456, 0x00120056},
    };
    for (const Case& c : cases) {
        std::fill(memory.begin(), memory.begin() + 256, 0);
        // Row 1, columns 1-2, preset to dest.
        for (u32 x = 1; x <= 2; ++x)
            for (u32 b = 0; b < c.bytes; ++b) memory[32 + x * c.bytes + b] = static_cast<u8>(c.dest >> (8 * b));
        Stride(0, 32);
        W(0xA4F4, c.pattern);
        W(0xA504, Size(1, 1));
        W(0xA50C, Xy(1, 1));
        W(0xA500, kFill | Rop(c.rop) | Format(c.bytes));
        for (u32 x = 1; x <= 2; ++x) {
            u32 v = 0;
            for (u32 b = 0; b < c.bytes; ++b) v |= static_cast<u32>(memory[32 + x * c.bytes + b]) << (8 * b);
            EXPECT_EQ(v, c.expected) << c.bytes << " " << std::hex << c.rop;
        }
        // Nothing beside the rectangle.
        EXPECT_EQ(memory[32 + 3 * c.bytes], 0);
        EXPECT_EQ(memory[32 + c.bytes - 1], 0);
        EXPECT_EQ(memory[c.bytes], 0);
    }
}

TEST_F(Engine, ClippedFill) {
    Stride(0, 16);
    W(0xA4F4, 0x33);
    W(0xA4DC, 5u << 16 | 3);  // left 5, right 3: x 3-5
    W(0xA4E0, 0u << 16 | 0);  // row 0 only
    W(0xA504, Size(9, 2));
    W(0xA50C, Xy(0, 0));
    W(0xA500, kFill | Rop(0xCC) | kClip);
    EXPECT_EQ(At(2, 0, 16), 0);
    EXPECT_EQ(At(3, 0, 16), 0x33);
    EXPECT_EQ(At(5, 0, 16), 0x33);
    EXPECT_EQ(At(6, 0, 16), 0);
    EXPECT_EQ(At(4, 1, 16), 0);
}

TEST_F(Engine, MonoPatternBlit) {
    // Pattern copy: the mono pattern words reach the canvas.
    Stride(16, 16);
    W(0xA4E8, 0x000000FF);  // row 0 all ones, rows 1-3 zero
    W(0xA4EC, 0);
    W(0xA4F4, 0x0A);
    W(0xA4F0, 0x0B);
    W(0xA504, Size(1, 2));
    W(0xA508, Xy(0, 8));
    W(0xA50C, Xy(0, 0));
    W(0xA500, kBlit | Rop(0xF0) | kMonoPattern | kXPositive | kYPositive);
    EXPECT_EQ(At(0, 0, 16), 0x0A);
    EXPECT_EQ(At(1, 0, 16), 0x0A);
    EXPECT_EQ(At(0, 1, 16), 0x0B);
    // Transparent: zero bits leave the destination.
    At(0, 1, 16) = 0x44;
    W(0xA500, kBlit | Rop(0xF0) | kMonoPattern | kTransparent | kXPositive | kYPositive);
    EXPECT_EQ(At(0, 1, 16), 0x44);
}

// ---- engine time

// At 50 M pixels a second and a clock of 100 M ticks a second a pixel keeps
// the engine busy for 2 ticks: the status shows bit 13 (idle) clear until
// then, the result is in memory at once, and a command triggered while the
// engine is busy holds the writer for the rest of the time.
TEST_F(Engine, CommandsKeepTheEngineBusyByTheirPixels) {
    owner.rate = 100000000;
    Stride(16, 16);
    W(0xA4F4, 0x66);
    W(0xA8F4, 0x66);
    struct Case {
        const char* what;
        std::function<void()> run;
        u64 ticks;
        u32 x, y;  // a pixel the command draws (0x66)
    };
    const Case cases[] = {
        // 4 x 3 copied from the filled row 8 onwards.
        {"BitBLT 4 x 3", [&] {
             W(0xA504, Size(3, 3));
             W(0xA508, Xy(0, 8));
             W(0xA50C, Xy(2, 1));
             W(0xA500, kBlit | Rop(0xCC) | kXPositive | kYPositive);
         }, 24, 5, 3},
        {"fill 5 x 2", [&] {
             W(0xA504, Size(4, 2));
             W(0xA50C, Xy(1, 5));
             W(0xA500, kFill | Rop(0xF0));
         }, 20, 5, 6},
        // One row from column 2 to 9: 8 pixels.
        {"line of one row", [&] { Line(0, 0, 12, 1, 2u << 16 | 9); }, 16, 9, 12},
        // From (9, 14) up to (12, 12): 3 rows and 3 more columns.
        {"line of three rows", [&] { Line(10 << 20, 1 << 20, 14, 3, 100u << 16); }, 12, 12, 12},
    };
    u64 t0 = 0;
    for (const Case& c : cases) {
        std::fill(memory.begin(), memory.end(), 0);
        std::fill(memory.begin() + 8 * 16, memory.begin() + 12 * 16, 0x66);
        t0 += 1000000;  // well after the last case's commands
        owner.now = t0;
        owner.held = 0;
        c.run();
        EXPECT_EQ(owner.held, 0u) << c.what;
        EXPECT_EQ(At(c.x, c.y, 16), 0x66) << c.what;
        EXPECT_EQ(R(0x8504), 0x1000u) << c.what;
        owner.now = t0 + c.ticks - 1;
        EXPECT_EQ(R(0x8504), 0x1000u) << c.what;
        owner.now = t0 + c.ticks;
        EXPECT_EQ(R(0x8504), 0x3000u) << c.what;
        // Twice at once: each waits for the one before.
        owner.now = t0 + c.ticks;
        c.run();
        c.run();
        EXPECT_EQ(owner.held, c.ticks) << c.what;
        EXPECT_EQ(owner.now, t0 + 2 * c.ticks) << c.what;
        EXPECT_EQ(R(0x8504), 0x1000u) << c.what;
        EXPECT_EQ(At(c.x, c.y, 16), 0x66) << c.what;
    }

    // Nothing drawn (height 0) and a host BitBLT, whose pixels come with
    // the guest's writes, leave the engine idle.
    owner.now = 50000000;
    owner.held = 0;
    W(0xA504, Size(7, 0));
    W(0xA500, kFill | Rop(0xF0));
    EXPECT_EQ(R(0x8504), 0x3000u);
    W(0xA504, Size(0, 1));
    W(0xA50C, Xy(0, 0));
    W(0xA500, kBlit | kHost | Rop(0xCC) | Align(2));
    W(0x0000, 0x000000AB);
    EXPECT_EQ(At(0, 0, 16), 0xAB);
    EXPECT_EQ(R(0x8504), 0x3000u);
    EXPECT_EQ(owner.held, 0u);

    // A deadline beyond any command's (the clock went back) is dropped.
    owner.now = 100000000;
    W(0xA504, Size(3, 3));
    W(0xA500, kFill | Rop(0xF0));
    owner.now = 0;
    EXPECT_EQ(R(0x8504), 0x3000u);
    W(0xA500, kFill | Rop(0xF0));
    EXPECT_EQ(owner.held, 0u);
}

// ---- lines

TEST_F(Engine, Lines) {
    Stride(0, 64);
    W(0xA8F4, 0x5E);
    // One row: a run between the two end X values.
    Line(40 << 20, 3 << 20, 2, 1, 7u << 16 | 4);
    for (u32 x = 3; x <= 8; ++x) EXPECT_EQ(At(x, 2, 64), x >= 4 && x <= 7 ? 0x5E : 0) << x;
    // No rows: the point (start - step / 2) >> 20.
    Line(20 << 20, -(4 << 20), 3, 0, 63u << 16);
    EXPECT_EQ(At(18, 3, 64), 0x5E);
    EXPECT_EQ(At(19, 3, 64), 0);
    EXPECT_EQ(At(20, 3, 64), 0);
    // One column per row up the screen: from (9, 10) to (13, 7).
    canvas.ChangedRowMin = 10000000;
    canvas.ChangedRowMax = -10000000;
    Line(10 << 20, 1 << 20, 10, 4, 100u << 16);
    EXPECT_EQ(At(9, 10, 64), 0x5E);
    EXPECT_EQ(At(13, 7, 64), 0x5E);
    EXPECT_EQ(At(14, 6, 64), 0);
    EXPECT_EQ(At(8, 11, 64), 0);
    EXPECT_EQ(canvas.ChangedRowMin, 7);
    EXPECT_EQ(canvas.ChangedRowMax, 10);
    // End X window never entered: the start point only.
    Line(30 << 20, 1 << 20, 20, 4, 50u << 16 | 50);
    EXPECT_EQ(At(29, 20, 64), 0x5E);
    EXPECT_EQ(At(30, 20, 64), 0);
    EXPECT_EQ(At(30, 19, 64), 0);
    // Twenty columns a row: rows 0-20 (y 30) and 20-40 (y 29) enter 15..35,
    // the second last, at 35; 40-60 misses it. From (0, 30) to (35, 29).
    Line(10 << 20, 20 << 20, 30, 3, 35u << 16 | 15);
    EXPECT_EQ(At(0, 30, 64), 0x5E);
    EXPECT_EQ(At(17, 30, 64), 0x5E);
    EXPECT_EQ(At(35, 29, 64), 0x5E);
    EXPECT_EQ(At(36, 29, 64), 0);
    EXPECT_EQ(At(35, 28, 64), 0);
    // Leftwards from 60 - 10: 50-30 (y 40) ends at 30, 30-10 (y 39) at 15,
    // 10 to -10 misses. From (50, 40) to (15, 39).
    Line(60 << 20, -(20 << 20), 40, 3, 15u << 16 | 35);
    EXPECT_EQ(At(50, 40, 64), 0x5E);
    EXPECT_EQ(At(15, 39, 64), 0x5E);
    EXPECT_EQ(At(14, 39, 64), 0);
    EXPECT_EQ(At(51, 40, 64), 0);
    EXPECT_EQ(At(15, 38, 64), 0);
}

// ---- BitBLT from host data

TEST_F(Engine, MonoHostDataWithRowPadding) {
    Stride(0, 16);
    W(0xA4FC, 0x11);
    W(0xA4F8, 0x22);
    W(0xA504, Size(7, 2));
    W(0xA50C, Xy(0, 0));
    W(0xA500, kBlit | kHost | kMono | Align(2) | Rop(0xCC));
    EXPECT_EQ(engine.host.expected, 8u);
    const u8 one = 0xFF;
    engine.WriteRegister(0x0000, 1, &one);  // dropped
    EXPECT_EQ(engine.host.expected, 8u);
    W(0x0000, 0xEEEEEEA5);
    W(0x0004, 0xEEEEEE0F);
    const u8 row0[8] = {0x11, 0x22, 0x11, 0x22, 0x22, 0x11, 0x22, 0x11};
    const u8 row1[8] = {0x22, 0x22, 0x22, 0x22, 0x11, 0x11, 0x11, 0x11};
    for (u32 x = 0; x < 8; ++x) {
        EXPECT_EQ(At(x, 0, 16), row0[x]) << x;
        EXPECT_EQ(At(x, 1, 16), row1[x]) << x;
    }
    EXPECT_EQ(engine.host.expected, 0u);
    W(0x0000, 0xFFFFFFFF);  // nothing expected
    EXPECT_EQ(At(0, 0, 16), 0x11);

    // Transparent zero bits, word alignment: 2 bytes a row.
    W(0xA504, Size(7, 1));
    W(0xA50C, Xy(0, 2));
    W(0xA500, kBlit | kHost | kMono | kTransparent | Align(1) | Rop(0xCC));
    EXPECT_EQ(engine.host.expected, 4u);
    W(0x0000, 0x000000F0);
    EXPECT_EQ(At(0, 2, 16), 0x11);
    EXPECT_EQ(At(4, 2, 16), 0x00);
}

TEST_F(Engine, ColourHostDataSkipsLeadingBytes) {
    Stride(0, 16);
    W(0xA504, Size(2, 1));
    W(0xA50C, Xy(5, 0));
    W(0xA500, kBlit | kHost | Skip(2) | Rop(0xCC));
    EXPECT_EQ(engine.host.expected, 8u);  // 5 bytes rounded up
    W(0x0000, 0x03020100);
    W(0x0000, 0x07060504);
    EXPECT_EQ(At(4, 0, 16), 0);
    EXPECT_EQ(At(5, 0, 16), 2);
    EXPECT_EQ(At(6, 0, 16), 3);
    EXPECT_EQ(At(7, 0, 16), 4);
    EXPECT_EQ(At(8, 0, 16), 0);
}

TEST_F(Engine, NewCommandsDropAWaitingTransfer) {
    Stride(0, 16);
    W(0xA504, Size(3, 2));
    W(0xA50C, Xy(0, 0));
    W(0xA500, kBlit | kHost | Rop(0xCC));
    W(0x0000, 0x04030201);
    EXPECT_EQ(engine.host.expected, 4u);
    const u32 cmd3d = 0x1u << 27;
    W(0xB500, cmd3d);
    EXPECT_EQ(engine.host.expected, 0u);
    W(0x0000, 0x08070605);
    EXPECT_EQ(At(0, 1, 16), 0);
    EXPECT_EQ(At(0, 0, 16), 0);  // the first row was never drawn

    W(0xA500, kBlit | kHost | Align(3) | Rop(0xCC));  // alignment 3: no transfer
    EXPECT_EQ(engine.host.expected, 0u);
}

// A transfer longer than the ring runs the data phase when the ring fills
// and goes on where it stopped: the skip bytes are dropped once, every row
// loses its padding once, a pixel split between runs is kept whole.
TEST_F(Engine, HostDataAcrossAFullRing) {
    struct Case {
        u32 bytes, widthMinus1, height, align, skip, stride, rowBytes, expected;
    };
    const Case cases[] = {
        // 1001 bytes padded to 1004; 1004 * 1100 + 2 = 1104402.
        {1, 1000, 1100, 2, 2, 1024, 1004, 1104404},
        // 401 * 3 = 1203 padded to 1204; 1204 * 1000 + 2 = 1204002; the
        // ring fills 2 bytes into a pixel.
        {3, 400, 1000, 2, 2, 1216, 1204, 1204004},
        // 600 * 2 = 1200 bytes, word alignment adds nothing; 1200 * 900 + 3.
        {2, 599, 900, 1, 3, 1200, 1200, 1080004},
    };
    for (const Case& c : cases) {
        std::fill(memory.begin(), memory.end(), 0);
        Stride(0, c.stride);
        W(0xA504, Size(c.widthMinus1, c.height));
        W(0xA50C, Xy(0, 0));
        W(0xA500, kBlit | kHost | Align(c.align) | Skip(c.skip) | Rop(0xCC) | Format(c.bytes));
        ASSERT_EQ(engine.host.expected, c.expected);
        const auto stream = [](u32 k) { return static_cast<u8>(k * 13 + (k >> 10)); };
        for (u32 k = 0; k < c.expected; k += 4) {
            const u32 v = stream(k) | stream(k + 1) << 8 | stream(k + 2) << 16 | static_cast<u32>(stream(k + 3)) << 24;
            W(0x0000, v);
        }
        EXPECT_EQ(engine.host.expected, 0u);
        const u32 width = c.widthMinus1 + 1;
        u32 bad = 0;
        for (u32 y = 0; y < c.height; ++y) {
            for (u32 x = 0; x < width; ++x)
                for (u32 b = 0; b < c.bytes; ++b)
                    bad += memory[y * c.stride + x * c.bytes + b] != stream(c.skip + y * c.rowBytes + x * c.bytes + b);
            for (u32 i = width * c.bytes; i < c.stride; ++i) bad += memory[y * c.stride + i] != 0;
        }
        EXPECT_EQ(bad, 0u) << c.bytes;
        EXPECT_EQ(memory[c.height * c.stride], 0);
    }
}

}  // namespace

namespace {

// Guest values from a fixed pseudo-random sequence into every engine
// register and the data port: each command ends inside the write and
// nothing lands outside video memory (sanitizer build).
TEST_F(Engine, ArbitraryRegisterValuesStayInside) {
    u32 seed = 12345;
    const auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed;
    };
    const u32 registers[] = {0xA4D4, 0xA4D8, 0xA4DC, 0xA4E0, 0xA4E4, 0xA4E8, 0xA4EC, 0xA4F0, 0xA4F4, 0xA4F8,
                             0xA4FC, 0xA500, 0xA504, 0xA508, 0xA50C, 0xA8F4, 0xA900, 0xA96C, 0xA970, 0xA974,
                             0xA978, 0xA97C, 0xB500, 0xB57C, 0x0000, 0x0004, 0xA100, 0xA1FC};
    for (int i = 0; i < 4000; ++i) {
        const u32 r = registers[next() % (sizeof registers / sizeof registers[0])];
        u32 v = next();
        // Keep sizes small enough that the run stays short.
        if (r == 0xA504) v &= 0x003F003F;
        if (r == 0xA97C) v &= 0x3F;
        W(r, v);
    }
    EXPECT_LE(engine.host.buffered, emu::CS3Engine::kRingBytes);
    EXPECT_LT(engine.host.writePos, emu::CS3Engine::kRingBytes);
}

}  // namespace
