// The video BIOS on the real x86 processor state over guest RAM, with a
// small adapter that records its window accesses and a port bus that
// records the register accesses in the same log.
#include "storage/bios_video.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "cpu/access/access_fixture.h"
#include "cpu/interp/guest_machine.h"
#include "framework/port_space.h"
#include "video/video_device.h"

namespace {

using emu::CBiosVideo;

enum class Op { Out, In, WindowWrite, WindowRead };

struct Access {
    Op op;
    u32 address;
    u8 value;
    bool operator==(const Access&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Access& a) {
    static const char* names[] = {"out", "in", "wwrite", "wread"};
    return os << names[static_cast<int>(a.op)] << " " << std::hex << a.address << "=" << static_cast<int>(a.value);
}

using Log = std::vector<Access>;

// Ports: writes and reads logged; 3C9h reads count up from 40h, others
// read 00h.
class RecordingPorts : public emu::CPortBusInterface {
public:
    explicit RecordingPorts(Log* log) : log_(log) {}
    u8 ReadByte(u32 port, bool, u8*) override {
        const u8 v = port == 0x3C9 ? dacValue_++ : 0x00;
        log_->push_back({Op::In, port, v});
        return v;
    }
    u16 ReadWord(u32, bool, u8*) override { return 0xFFFF; }
    u32 ReadDword(u32, bool, u8*) override { return 0xFFFFFFFF; }
    void WriteByte(u32 port, u8 value) override { log_->push_back({Op::Out, port, value}); }
    void WriteWord(u32, u16) override { ADD_FAILURE() << "word write"; }
    void WriteDword(u32, u32) override { ADD_FAILURE() << "dword write"; }

private:
    Log* log_;
    u8 dacValue_ = 0x40;
};

// An adapter whose window is A0000h-BFFFFh over its own bytes.
class RecordingAdapter : public emu::CVideoDevice {
public:
    static constexpr u32 kBase = 0xA0000, kSize = 0x20000;
    explicit RecordingAdapter(Log* log) : log_(log), bytes(kSize, 0) {}
    void WriteWindow(u64 address, u8 value) override {
        log_->push_back({Op::WindowWrite, static_cast<u32>(address), value});
        if (address >= kBase && address < kBase + kSize) bytes[address - kBase] = value;
    }
    u8 ReadWindow(u64 address, u8) override {
        const u8 v = address >= kBase && address < kBase + kSize ? bytes[address - kBase] : 0xFF;
        log_->push_back({Op::WindowRead, static_cast<u32>(address), v});
        return v;
    }
    u8& At(u32 address) { return bytes[address - kBase]; }

private:
    Log* log_;

public:
    std::vector<u8> bytes;
};

class BiosVideoTest : public AccessFixture {
protected:
    void SetUp() override {
        AccessFixture::SetUp();
        for (int r = 0; r < 16; ++r) X86Gpr[r] = 0;
        UseKind(CBiosVideo::kVgaKind);
    }

    void UseKind(u32 kind) { video_.SetContext({&ports_, &adapter_, kind}); }

    bool Call(u16 ax, u16 bx = 0, u16 cx = 0, u16 dx = 0) {
        X86Gpr[kRegRax] = ax;
        X86Gpr[kRegRbx] = bx;
        X86Gpr[kRegRcx] = cx;
        X86Gpr[kRegRdx] = dx;
        log_.clear();
        return video_.Service();
    }
    static u16 Reg(int r) { return static_cast<u16>(X86Gpr[r]); }

    // The data area of an 80 x 25 text mode on page 0, written by hand.
    static void TextMode(u8 mode = 3, u16 columns = 80, u16 pageSize = 4096) {
        Put<u8>(0x449, mode);
        Put<u16>(0x44A, columns);
        Put<u16>(0x44C, pageSize);
        Put<u16>(0x44E, 0);
        for (int p = 0; p < 8; ++p) Put<u16>(0x450 + 2 * p, 0);
        Put<u8>(0x462, 0);
        Put<u16>(0x463, 0x3D4);
    }

    Log Outs() const {
        Log out;
        for (const Access& a : log_)
            if (a.op == Op::Out) out.push_back(a);
        return out;
    }
    Log WindowWrites() const {
        Log out;
        for (const Access& a : log_)
            if (a.op == Op::WindowWrite) out.push_back(a);
        return out;
    }
    // The character and attribute bytes of a cell of page 0, 80 columns.
    u8 Char(int row, int column) { return adapter_.At(0xB8000 + (row * 80 + column) * 2); }
    u8 Attr(int row, int column) { return adapter_.At(0xB8000 + (row * 80 + column) * 2 + 1); }
    void PutCell(int row, int column, u8 c, u8 a) {
        adapter_.At(0xB8000 + (row * 80 + column) * 2) = c;
        adapter_.At(0xB8000 + (row * 80 + column) * 2 + 1) = a;
    }

    Log log_;
    RecordingPorts ports_{&log_};
    RecordingAdapter adapter_{&log_};
    CBiosVideo video_;
};

// ---- expected register sequences, from the mode rows

void Indexed(Log& log, u32 port, std::initializer_list<u8> values) {
    u8 index = 0;
    for (u8 v : values) {
        log.push_back({Op::Out, port, index++});
        log.push_back({Op::Out, port + 1, v});
    }
}

void Attributes(Log& log, std::initializer_list<u8> values) {
    u8 index = 0;
    for (u8 v : values) {
        log.push_back({Op::In, 0x3DA, 0x00});
        log.push_back({Op::Out, 0x3C0, index++});
        log.push_back({Op::Out, 0x3C0, v});
    }
    log.push_back({Op::Out, 0x3C0, 0x20});
}

struct Colour {
    u8 r, g, b;
};

// The 16 colours of a CGA display, as their monitor shows them.
constexpr Colour kCgaColours[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

// An EGA entry is rgbRGB: each gun at 0, 1/3, 2/3 or full from its two bits.
Colour EgaEntry(u32 i) {
    static constexpr u8 level[4] = {0x00, 0x55, 0xAA, 0xFF};
    auto gun = [i](u32 high, u32 low) { return level[((i >> high) & 1) * 2 + ((i >> low) & 1)]; };
    return {gun(2, 5), gun(1, 4), gun(0, 3)};
}

// 0-31: the CGA colours, bit 4 the bright half, bit 3 ignored; then EGA.
Colour CgaEntry(u32 i) {
    if (i >= 32) return EgaEntry(i);
    return kCgaColours[(i & 7) + ((i & 0x10) ? 8 : 0)];
}

void PaletteWrites(Log& log, u32 count, Colour (*entry)(u32)) {
    log.push_back({Op::Out, 0x3C8, 0x00});
    for (u32 i = 0; i < count; ++i) {
        const Colour c = entry(i);
        log.push_back({Op::Out, 0x3C9, static_cast<u8>(c.r >> 2)});
        log.push_back({Op::Out, 0x3C9, static_cast<u8>(c.g >> 2)});
        log.push_back({Op::Out, 0x3C9, static_cast<u8>(c.b >> 2)});
    }
}

TEST_F(BiosVideoTest, VgaMode03hWritesItsRowPaletteAndDataArea) {
    for (u32 a = 0xB0000; a < 0xC0000; ++a) Put<u8>(a, 0x5A);
    ASSERT_TRUE(Call(0x0003));

    Log expected;
    expected.push_back({Op::Out, 0x3C2, 0x63});
    expected.push_back({Op::Out, 0x3D4, 0x11});
    expected.push_back({Op::Out, 0x3D5, 0x00});
    // 400 lines: total 1BFh + 2, retrace 19Ch and blank 196h inside it,
    // display end 18Fh; 8-line characters scanned twice.
    Indexed(expected, 0x3D4, {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0xC7, 0x06, 0x07, 0x00,
                              0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF});
    Indexed(expected, 0x3C4, {0x01, 0x01, 0x03, 0x00, 0x02});
    Indexed(expected, 0x3CE, {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF});
    Attributes(expected, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x0E, 0x07, 0x10, 0x11, 0x12,
                          0x13, 0x14, 0x15, 0x16, 0x17, 0x08, 0x00, 0x0F, 0x08, 0x00});
    // The font into plane 2 alone at A0000h, then the mode's values again.
    for (auto [port, index, value] : {std::tuple{0x3C4u, 0x02, 0x04}, {0x3C4u, 0x04, 0x07}, {0x3CEu, 0x04, 0x02},
                                      {0x3CEu, 0x05, 0x00}, {0x3CEu, 0x06, 0x04}, {0x3C4u, 0x02, 0x03},
                                      {0x3C4u, 0x04, 0x02}, {0x3CEu, 0x04, 0x00}, {0x3CEu, 0x05, 0x10},
                                      {0x3CEu, 0x06, 0x0E}}) {
        expected.push_back({Op::Out, port, static_cast<u8>(index)});
        expected.push_back({Op::Out, port + 1, static_cast<u8>(value)});
    }
    PaletteWrites(expected, 64, CgaEntry);
    expected.push_back({Op::Out, 0x3D9, 0x00});
    expected.push_back({Op::Out, 0x3D8, 0x09});
    expected.push_back({Op::Out, 0x3DB, 0x00});
    Log ports;
    for (const Access& a : log_)
        if (a.op == Op::Out || a.op == Op::In) ports.push_back(a);
    EXPECT_EQ(ports, expected);
    EXPECT_TRUE(WindowWrites().empty());  // memory is cleared through the memory map

    EXPECT_EQ(Get<u8>(0x449), 0x03);
    EXPECT_EQ(Get<u16>(0x44A), 80);
    EXPECT_EQ(Get<u16>(0x44C), 4096);  // 4000 rounded up to 1 KB
    EXPECT_EQ(Get<u16>(0x44E), 0);
    EXPECT_EQ(Get<u16>(0x450), 0);
    EXPECT_EQ(Get<u8>(0x460), 0x06);
    EXPECT_EQ(Get<u8>(0x461), 0x07);
    EXPECT_EQ(Get<u8>(0x462), 0);
    EXPECT_EQ(Get<u16>(0x463), 0x3D4);
    EXPECT_EQ(Get<u8>(0x465), 0x09);
    EXPECT_EQ(Get<u8>(0x466), 0x00);
    EXPECT_EQ(Get<u8>(0x484), 24);
    // Graphics register 06h = 0Eh: the 32 KB at B8000h, words 0700h.
    for (u32 a = 0xB8000; a < 0xC0000; a += 2) ASSERT_EQ(Get<u16>(a), 0x0700) << std::hex << a;
    EXPECT_EQ(Get<u8>(0xB7FFF), 0x5A);
    // The glyphs, 32 bytes a character: eight font rows, then blank rows. The
    // space has no ink, the full block (DBh) every row's eight pixels.
    for (u32 row = 0; row < 32; ++row) {
        EXPECT_EQ(Get<u8>(0xA0000 + 32 * 0x20 + row), 0x00) << row;
        EXPECT_EQ(Get<u8>(0xA0000 + 32 * 0xDB + row), row < 8 ? 0xFF : 0x00) << row;
        if (row >= 8) {
            EXPECT_EQ(Get<u8>(0xA0000 + 32 * 'A' + row), 0x00) << row;
        }
    }
    u32 ink = 0;
    for (u32 row = 0; row < 8; ++row) ink += Get<u8>(0xA0000 + 32 * 'A' + row) != 0;
    EXPECT_GE(ink, 5u);
}

TEST_F(BiosVideoTest, VgaMode13hWritesItsRowAnd256ColourPalette) {
    for (u32 a = 0xA0000; a < 0xC0000; ++a) Put<u8>(a, 0x5A);
    ASSERT_TRUE(Call(0x0013));

    Log expected;
    expected.push_back({Op::Out, 0x3C2, 0x63});
    expected.push_back({Op::Out, 0x3D4, 0x11});
    expected.push_back({Op::Out, 0x3D5, 0x00});
    Indexed(expected, 0x3D4, {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x41, 0x00, 0x00, 0x00,
                              0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF});
    Indexed(expected, 0x3C4, {0x01, 0x01, 0x0F, 0x00, 0x0E});
    Indexed(expected, 0x3CE, {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF});
    Attributes(expected, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
                          0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x41, 0x00, 0x0F, 0x00, 0x00});
    Log ports;
    for (const Access& a : log_)
        if (a.op == Op::Out || a.op == Op::In) ports.push_back(a);
    // The registers, then 3C8h and 768 DAC bytes; no CGA ports above 0Ch.
    ASSERT_EQ(ports.size(), expected.size() + 1 + 768);
    EXPECT_EQ(Log(ports.begin(), ports.begin() + expected.size()), expected);
    EXPECT_EQ(ports[expected.size()], (Access{Op::Out, 0x3C8, 0x00}));

    std::vector<Colour> dac(256);
    for (u32 i = 0; i < 256; ++i) {
        const size_t at = expected.size() + 1 + 3 * i;
        for (int k = 0; k < 3; ++k) ASSERT_EQ(ports[at + k].address, 0x3C9u);
        dac[i] = {ports[at].value, ports[at + 1].value, ports[at + 2].value};
    }
    // 0-7 at A8h (6 is brown), 8-15 the bright set over 54h.
    for (u32 i = 0; i < 16; ++i) {
        const u8 on = i < 8 ? 0xA8 : 0xFC, off = i < 8 ? 0x00 : 0x54;
        Colour c{(i & 4) ? on : off, (i & 2) ? on : off, (i & 1) ? on : off};
        if (i == 6) c = {0xA8, 0x54, 0x00};
        EXPECT_EQ(dac[i].r, c.r >> 2) << i;
        EXPECT_EQ(dac[i].g, c.g >> 2) << i;
        EXPECT_EQ(dac[i].b, c.b >> 2) << i;
    }
    constexpr u8 grey[16] = {0x00, 0x14, 0x20, 0x2C, 0x38, 0x44, 0x50, 0x60,
                             0x70, 0x80, 0x90, 0xA0, 0xB4, 0xC8, 0xE0, 0xFC};
    for (u32 i = 0; i < 16; ++i) {
        EXPECT_EQ(dac[16 + i].r, grey[i] >> 2);
        EXPECT_EQ(dac[16 + i].g, grey[i] >> 2);
        EXPECT_EQ(dac[16 + i].b, grey[i] >> 2);
    }
    struct Telling {
        u32 index;
        Colour c;
    };
    for (const Telling& t :
         {Telling{32, {0x01, 0x00, 0xF6}}, Telling{40, {0xF8, 0x02, 0x01}}, Telling{48, {0x03, 0xF8, 0x03}},
          Telling{56, {0x7C, 0x7C, 0xF9}}, Telling{80, {0xB4, 0xB4, 0xFA}}, Telling{104, {0x00, 0x00, 0x6D}},
          Telling{176, {0x00, 0x00, 0x3F}}}) {
        EXPECT_EQ(dac[t.index].r, t.c.r >> 2) << t.index;
        EXPECT_EQ(dac[t.index].g, t.c.g >> 2) << t.index;
        EXPECT_EQ(dac[t.index].b, t.c.b >> 2) << t.index;
    }
    for (u32 i = 248; i < 256; ++i) EXPECT_TRUE(dac[i].r == 0 && dac[i].g == 0 && dac[i].b == 0) << i;
    // Every run: blue, magenta, red, yellow, green and cyan at hues 0, 4, 8,
    // 12, 16, 20, the lowest gun of a full-saturation run at 0.
    for (u32 run = 0; run < 9; ++run) {
        const u32 first = 32 + 24 * run;
        const Colour& blue = dac[first];
        const Colour& red = dac[first + 8];
        const Colour& green = dac[first + 16];
        EXPECT_TRUE(blue.b > blue.r && blue.b > blue.g) << run;
        EXPECT_TRUE(red.r > red.g && red.r > red.b) << run;
        EXPECT_TRUE(green.g > green.r && green.g > green.b) << run;
        const Colour& magenta = dac[first + 4];
        const Colour& yellow = dac[first + 12];
        const Colour& cyan = dac[first + 20];
        EXPECT_TRUE(magenta.r == magenta.b && magenta.r > magenta.g) << run;
        EXPECT_TRUE(yellow.r == yellow.g && yellow.r > yellow.b) << run;
        EXPECT_TRUE(cyan.g == cyan.b && cyan.g > cyan.r) << run;
        if (run % 3 == 0) {
            EXPECT_EQ(magenta.g, 0) << run;
        }
    }

    EXPECT_EQ(Get<u8>(0x449), 0x13);
    EXPECT_EQ(Get<u16>(0x44A), 40);
    EXPECT_EQ(Get<u16>(0x44C), 64512);  // 63 x 1024
    EXPECT_EQ(Get<u8>(0x465), 0x0E);
    EXPECT_EQ(Get<u8>(0x484), 24);
    // Graphics register 06h = 05h: the 64 KB at A0000h, words 0000h.
    for (u32 a = 0xA0000; a < 0xB0000; a += 2) ASSERT_EQ(Get<u16>(a), 0x0000) << std::hex << a;
    EXPECT_EQ(Get<u8>(0xB0000), 0x5A);
}

TEST_F(BiosVideoTest, VgaModeSetEdges) {
    struct Case {
        u16 ax;
        bool handled;
        bool registers;  // misc output written
        u16 pageSize;    // 0: data area untouched
        u8 lastRow;
        size_t dacBytes;
    };
    const Case cases[] = {
        {0x0000, true, true, 2048, 24, 192},   // 2000 rounded up
        {0x0010, true, true, 28672, 24, 192},  // EGA palette
        {0x0012, true, true, 51200, 79, 192},  // rows as the mode table gives them
        {0x000B, false, true, 0, 0, 0},        // registers only
        {0x000C, false, true, 0, 0, 0},       {0x000F, false, true, 0, 0, 0},
        {0x0011, false, true, 0, 0, 0},       {0x0014, false, false, 0, 0, 0},  // beyond the table: nothing
        {0x0093, true, true, 64512, 24, 768},                                   // bit 7: mode 13h, memory kept
    };
    for (const Case& c : cases) {
        for (u32 a = 0x449; a < 0x490; ++a) Put<u8>(a, 0xEE);
        Put<u32>(0xA0000, 0x12345678);
        Put<u32>(0xB8000, 0x12345678);
        SCOPED_TRACE(c.ax);
        EXPECT_EQ(Call(c.ax), c.handled);
        const Log outs = Outs();
        EXPECT_EQ(!outs.empty() && outs.front() == (Access{Op::Out, 0x3C2, outs.front().value}), c.registers);
        size_t dac = 0;
        for (const Access& a : outs) dac += a.address == 0x3C9;
        EXPECT_EQ(dac, c.dacBytes);
        if (c.pageSize) {
            EXPECT_EQ(Get<u8>(0x449), c.ax & 0x7F);
            EXPECT_EQ(Get<u16>(0x44C), c.pageSize);
            EXPECT_EQ(Get<u8>(0x484), c.lastRow);
        } else {
            EXPECT_EQ(Get<u8>(0x449), 0xEE);
        }
        if (c.ax & 0x80) {
            EXPECT_EQ(Get<u32>(0xA0000), 0x12345678u);
            EXPECT_EQ(Get<u32>(0xB8000), 0x12345678u);
        }
    }
    // Mode 10h takes the EGA colours: entry 3Fh white, 03h 00 2A 2A, 38h
    // 15 15 15 (where the CGA set has 3Fh, 2Ah, 15h and 00h).
    ASSERT_TRUE(Call(0x0010));
    Log outs = Outs();
    size_t at = 0;
    while (outs[at].address != 0x3C8) ++at;
    EXPECT_EQ(outs[at + 1 + 3 * 3].value, 0x00);
    EXPECT_EQ(outs[at + 2 + 3 * 3].value, 0x2A);
    EXPECT_EQ(outs[at + 3 + 3 * 3].value, 0x2A);
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(outs[at + k + 3 * 0x38].value, 0x15);
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(outs[at + k + 3 * 63].value, 0x3F);
}

// ---- the CGA kind

TEST_F(BiosVideoTest, CgaModeSetProgramsTheParameterTableAndClearsThroughTheWindow) {
    UseKind(CBiosVideo::kCgaKind);
    // INT 1Dh at 1234:0010 (linear 12350h); class 1 is the second 16 bytes.
    Put<u16>(0x74, 0x0010);
    Put<u16>(0x76, 0x1234);
    for (u32 i = 0; i < 48; ++i) Put<u8>(0x12350 + i, static_cast<u8>(0x80 + i));

    ASSERT_TRUE(Call(0x0003));
    Log expected;
    for (u8 r = 0; r < 16; ++r) {
        expected.push_back({Op::Out, 0x3D4, r});
        expected.push_back({Op::Out, 0x3D5, static_cast<u8>(0x90 + r)});
    }
    expected.push_back({Op::Out, 0x3D9, 0x00});
    expected.push_back({Op::Out, 0x3D8, 0x09});
    expected.push_back({Op::Out, 0x3DB, 0x00});
    EXPECT_EQ(Outs(), expected);
    const Log writes = WindowWrites();
    ASSERT_EQ(writes.size(), 4096u);  // 2048 cells, character then attribute
    for (u32 i = 0; i < writes.size(); ++i)
        ASSERT_EQ(writes[i], (Access{Op::WindowWrite, 0xB8000 + i, static_cast<u8>(i & 1 ? 0x07 : 0x00)}));
    EXPECT_EQ(Get<u8>(0x449), 3);
    EXPECT_EQ(Get<u16>(0x44C), 4096);
    EXPECT_EQ(Get<u8>(0x465), 0x09);
    EXPECT_EQ(Get<u16>(0x463), 0x3D4);
    EXPECT_EQ(Get<u8>(0x484), 0x00);  // the CGA set leaves it

    // Mode 04h: class 2, colour select 20h, 16384 bytes of 00h.
    ASSERT_TRUE(Call(0x0004));
    EXPECT_EQ(Outs()[1], (Access{Op::Out, 0x3D5, 0xA0}));
    EXPECT_EQ(Outs()[32], (Access{Op::Out, 0x3D9, 0x20}));
    EXPECT_EQ(WindowWrites().size(), 16384u);
    EXPECT_EQ(Get<u16>(0x44C), 16384);

    // Bit 7 keeps memory; modes 07h-0Ah program the CRT controller only;
    // above 0Ah nothing is written.
    ASSERT_TRUE(Call(0x0081));
    EXPECT_TRUE(WindowWrites().empty());
    EXPECT_EQ(Get<u8>(0x449), 1);
    EXPECT_EQ(Get<u16>(0x44C), 2048);
    EXPECT_FALSE(Call(0x0007));
    EXPECT_EQ(Outs().size(), 32u);
    EXPECT_EQ(Get<u8>(0x449), 1);
    EXPECT_FALSE(Call(0x000B));
    EXPECT_TRUE(log_.empty());
}

TEST_F(BiosVideoTest, KindsAndAdapterDecideTheAnswer) {
    TextMode();
    struct Case {
        u32 kind;
        bool adapter;
        u16 ax;
        bool handled;
    };
    const Case cases[] = {
        {CBiosVideo::kCgaKind, true, 0x1000, true},  // above 0Fh: handled, nothing done
        {CBiosVideo::kCgaKind, true, 0x4F00, true},
        {CBiosVideo::kCgaKind, true, 0x1A00, true},
        {CBiosVideo::kVgaKind, true, 0x4F00, false},
        {CBiosVideo::kVgaKind, true, 0x1001, false},  // unknown palette function
        {CBiosVideo::kVgaKind, true, 0x2000, true},
        {CBiosVideo::kVgaKind, false, 0x0003, false},  // no adapter: nothing at all
        {CBiosVideo::kVgaKind, false, 0x0E41, false},
        {CBiosVideo::kCgaKind, false, 0x1A00, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ax);
        video_.SetContext({&ports_, c.adapter ? &adapter_ : nullptr, c.kind});
        const u16 bx = 0x1234, cx = 0x5678, dx = 0x9ABC;
        EXPECT_EQ(Call(c.ax, bx, cx, dx), c.handled);
        if (c.kind == CBiosVideo::kCgaKind || !c.adapter) {
            EXPECT_TRUE(log_.empty());
            EXPECT_EQ(Reg(kRegRax), c.ax);
            EXPECT_EQ(Reg(kRegRbx), bx);
            EXPECT_EQ(Get<u8>(0x449), 3);
        }
    }
}

// ---- text functions

TEST_F(BiosVideoTest, CursorFunctions) {
    TextMode();
    // Set: page 0 row 5 column 10 is position 410 = 019Ah.
    ASSERT_TRUE(Call(0x0200, 0x0000, 0, 0x050A));
    EXPECT_EQ(Get<u16>(0x450), 0x050A);
    EXPECT_EQ(Outs(),
              (Log{{Op::Out, 0x3D4, 0x0E}, {Op::Out, 0x3D5, 0x01}, {Op::Out, 0x3D4, 0x0F}, {Op::Out, 0x3D5, 0x9A}}));
    // A page that is not active keeps the hardware cursor.
    ASSERT_TRUE(Call(0x0200, 0x0300, 0, 0x1001));
    EXPECT_EQ(Get<u16>(0x456), 0x1001);
    EXPECT_TRUE(Outs().empty());
    EXPECT_FALSE(Call(0x0200, 0x0800, 0, 0x0101));
    // The CRT controller port comes from the data area.
    Put<u16>(0x463, 0x3B4);
    ASSERT_TRUE(Call(0x0200, 0x0000, 0, 0x0000));
    EXPECT_EQ(Outs()[0].address, 0x3B4u);
    EXPECT_EQ(Outs()[1].address, 0x3B5u);
    Put<u16>(0x463, 0x3D4);

    // Shape: 5 bits each into the data area and registers 0Ah/0Bh.
    ASSERT_TRUE(Call(0x0100, 0, 0x2627));
    EXPECT_EQ(Get<u8>(0x460), 0x06);
    EXPECT_EQ(Get<u8>(0x461), 0x07);
    EXPECT_EQ(Outs(),
              (Log{{Op::Out, 0x3D4, 0x0A}, {Op::Out, 0x3D5, 0x06}, {Op::Out, 0x3D4, 0x0B}, {Op::Out, 0x3D5, 0x07}}));

    // Read: DX the page's cursor, CH/CL the shape.
    ASSERT_TRUE(Call(0x0300, 0x0300, 0xFFFF, 0xFFFF));
    EXPECT_EQ(Reg(kRegRdx), 0x1001);
    EXPECT_EQ(Reg(kRegRcx), 0x0607);
    EXPECT_FALSE(Call(0x0300, 0x0800, 0xFFFF, 0xFFFF));
    EXPECT_EQ(Reg(kRegRdx), 0xFFFF);

    // Light pen: AH 00h. Read mode: AL mode, AH columns, BH page.
    ASSERT_TRUE(Call(0x0455));
    EXPECT_EQ(Reg(kRegRax), 0x0055);
    ASSERT_TRUE(Call(0x0F00, 0x5555));
    EXPECT_EQ(Reg(kRegRax), 0x5003);
    EXPECT_EQ(Reg(kRegRbx), 0x0055);
}

TEST_F(BiosVideoTest, PageSelectStaysInsideTheKindsMemory) {
    struct Case {
        u32 kind;
        u8 page;
        bool handled;
    };
    // 4 KB pages: the CGA kind's 16 KB hold pages 0-3.
    const Case cases[] = {
        {CBiosVideo::kCgaKind, 3, true},
        {CBiosVideo::kCgaKind, 4, false},
        {CBiosVideo::kVgaKind, 7, true},
        {CBiosVideo::kVgaKind, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        TextMode();
        UseKind(c.kind);
        Put<u16>(0x450 + 2 * c.page, 0x0102);
        EXPECT_EQ(Call(static_cast<u16>(0x0500 | c.page)), c.handled);
        if (!c.handled) {
            EXPECT_TRUE(log_.empty());
            EXPECT_EQ(Get<u8>(0x462), 0);
            continue;
        }
        const u16 offset = static_cast<u16>(c.page * 4096);
        const u32 position = (c.page * 25 + 1) * 80 + 2;
        EXPECT_EQ(Get<u8>(0x462), c.page);
        EXPECT_EQ(Get<u16>(0x44E), offset);
        EXPECT_EQ(Outs(), (Log{{Op::Out, 0x3D4, 0x0C},
                               {Op::Out, 0x3D5, static_cast<u8>(offset >> 8)},
                               {Op::Out, 0x3D4, 0x0D},
                               {Op::Out, 0x3D5, static_cast<u8>(offset)},
                               {Op::Out, 0x3D4, 0x0E},
                               {Op::Out, 0x3D5, static_cast<u8>(position >> 8)},
                               {Op::Out, 0x3D4, 0x0F},
                               {Op::Out, 0x3D5, static_cast<u8>(position)}}));
    }
}

TEST_F(BiosVideoTest, CharacterFunctions) {
    TextMode();
    Put<u16>(0x452, 0x0203);  // page 1 cursor: row 2, column 3
    // 09h: three cells, the attribute's bit 7 cleared, on page 1.
    ASSERT_TRUE(Call(0x0941, 0x01C5, 3));
    const u32 page1 = 0xB8000 + 4096 + (2 * 80 + 3) * 2;
    EXPECT_EQ(WindowWrites(), (Log{{Op::WindowWrite, page1, 0x41},
                                   {Op::WindowWrite, page1 + 1, 0x45},
                                   {Op::WindowWrite, page1 + 2, 0x41},
                                   {Op::WindowWrite, page1 + 3, 0x45},
                                   {Op::WindowWrite, page1 + 4, 0x41},
                                   {Op::WindowWrite, page1 + 5, 0x45}}));
    EXPECT_EQ(Get<u16>(0x452), 0x0203);  // the cursor stays
    // 0Ah writes characters only; a count of 0 writes nothing.
    ASSERT_TRUE(Call(0x0A42, 0x0107, 2));
    EXPECT_EQ(WindowWrites(), (Log{{Op::WindowWrite, page1, 0x42}, {Op::WindowWrite, page1 + 2, 0x42}}));
    ASSERT_TRUE(Call(0x0A42, 0x0107, 0));
    EXPECT_TRUE(WindowWrites().empty());
    // 08h reads character and attribute back.
    ASSERT_TRUE(Call(0x0800, 0x0100));
    EXPECT_EQ(Reg(kRegRax), 0x4542);
    EXPECT_FALSE(Call(0x0800, 0x0800));
    EXPECT_FALSE(Call(0x0941, 0x0807, 1));
    EXPECT_TRUE(log_.empty());
    // In a graphics mode 08h is refused.
    Put<u8>(0x449, 0x13);
    EXPECT_FALSE(Call(0x0800, 0x0100));
}

TEST_F(BiosVideoTest, ColourPaletteFunction) {
    struct Case {
        u16 bx;
        u8 before;
        bool handled;
        u8 after;
    };
    const Case cases[] = {
        {0x0015, 0xE0, true, 0xF5},                              // background: low 5 bits
        {0x00FF, 0x20, true, 0x3F}, {0x0101, 0x0F, true, 0x2F},  // palette: bit 5
        {0x0102, 0x2F, true, 0x0F}, {0x0201, 0x12, false, 0x12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bx);
        TextMode();
        Put<u8>(0x466, c.before);
        EXPECT_EQ(Call(0x0B00, c.bx), c.handled);
        EXPECT_EQ(Get<u8>(0x466), c.after);
        EXPECT_EQ(Outs(), (c.handled ? Log{{Op::Out, 0x3D9, c.after}} : Log{}));
    }
}

TEST_F(BiosVideoTest, TextScrolling) {
    TextMode();
    auto fill = [this] {
        for (int r = 0; r < 25; ++r)
            for (int c = 0; c < 80; ++c) PutCell(r, c, static_cast<u8>('A' + r), static_cast<u8>(c));
    };
    // Up by 2 inside columns 10-20, rows 5-9, given right-to-left.
    fill();
    ASSERT_TRUE(Call(0x0602, 0x1E00, 0x0514, 0x090A));
    for (int r = 5; r <= 9; ++r)
        for (int c = 10; c <= 20; ++c) {
            const bool vacated = r >= 8;
            ASSERT_EQ(Char(r, c), vacated ? 0x00 : 'A' + r + 2) << r << "," << c;
            ASSERT_EQ(Attr(r, c), vacated ? 0x1E : c) << r << "," << c;
        }
    EXPECT_EQ(Char(4, 10), 'A' + 4);
    EXPECT_EQ(Char(5, 9), 'A' + 5);
    EXPECT_EQ(Char(5, 21), 'A' + 5);
    EXPECT_EQ(Char(10, 10), 'A' + 10);

    // Down by 1 over the whole screen, corners beyond the edges clamped.
    fill();
    ASSERT_TRUE(Call(0x0701, 0x0700, 0x0000, 0xFFFF));
    EXPECT_EQ(Char(0, 0), 0x00);
    EXPECT_EQ(Attr(0, 79), 0x07);
    EXPECT_EQ(Char(1, 0), 'A');
    EXPECT_EQ(Char(24, 79), 'A' + 23);

    // AL 0 clears in both directions; the attribute loses bit 7.
    for (u16 ax : {0x0600, 0x0700}) {
        fill();
        ASSERT_TRUE(Call(ax, 0x9F00, 0x0000, 0x184F));
        for (int r = 0; r < 25; ++r)
            for (int c = 0; c < 80; ++c) ASSERT_TRUE(Char(r, c) == 0 && Attr(r, c) == 0x1F) << r << "," << c;
    }
    // A rectangle wholly outside the screen is refused.
    EXPECT_FALSE(Call(0x0601, 0x0700, 0x0050, 0x0060));
    EXPECT_FALSE(Call(0x0601, 0x0700, 0x1900, 0x1A00));
}

TEST_F(BiosVideoTest, Teletype) {
    TextMode();
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c) PutCell(r, c, static_cast<u8>('a' + r), 0x1E);

    // A character: the attribute stays, the cursor moves on.
    ASSERT_TRUE(Call(0x0E41, 0x0000));
    EXPECT_EQ(WindowWrites(), (Log{{Op::WindowWrite, 0xB8000, 0x41}}));
    EXPECT_EQ(Get<u16>(0x450), 0x0001);

    struct Case {
        u16 cursor;
        u8 character;
        u16 after;
    };
    const Case cases[] = {
        {0x0000, 0x08, 0x0000},  // backspace stops at column 0
        {0x0305, 0x08, 0x0304}, {0x0305, 0x0D, 0x0300},
        {0x0305, 0x0A, 0x0405}, {0x0305, 0x07, 0x0305},  // the bell only sets the cursor again
        {0x034F, 0x42, 0x0400},                          // last column: next row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.character);
        Put<u16>(0x450, c.cursor);
        ASSERT_TRUE(Call(static_cast<u16>(0x0E00 | c.character)));
        EXPECT_EQ(Get<u16>(0x450), c.after);
        const u32 position = (c.after >> 8) * 80 + (c.after & 0xFF);
        const Log outs = Outs();
        ASSERT_EQ(outs.size(), 4u);
        EXPECT_EQ(outs[1].value, static_cast<u8>(position >> 8));
        EXPECT_EQ(outs[3].value, static_cast<u8>(position));
    }

    // The last cell of row 24 scrolls the page up one line; the new line
    // gets character 00h and keeps its attributes.
    Put<u16>(0x450, 0x184F);
    ASSERT_TRUE(Call(0x0E5A));
    EXPECT_EQ(Get<u16>(0x450), 0x1800);
    EXPECT_EQ(Char(23, 79), 'Z');
    EXPECT_EQ(Char(23, 0), 'a' + 24);
    EXPECT_EQ(Char(0, 5), 'b');
    EXPECT_EQ(Char(24, 0), 0x00);
    EXPECT_EQ(Attr(24, 0), 0x1E);
    // A line feed on row 24 scrolls too.
    ASSERT_TRUE(Call(0x0E0A));
    EXPECT_EQ(Get<u16>(0x450), 0x1800);
    EXPECT_EQ(Char(0, 5), 'c');

    // BH above 7 takes the active page.
    Put<u8>(0x462, 2);
    Put<u16>(0x454, 0x0000);
    ASSERT_TRUE(Call(0x0E43, 0x0900));
    EXPECT_EQ(WindowWrites(), (Log{{Op::WindowWrite, 0xB8000 + 2 * 4096, 0x43}}));
    EXPECT_EQ(Get<u16>(0x454), 0x0001);
}

TEST_F(BiosVideoTest, PrintTextKeepsAxAndBx) {
    TextMode();
    X86Gpr[kRegRax] = 0x11223344;
    X86Gpr[kRegRbx] = 0x55667788;
    log_.clear();
    video_.PrintText("Hi", true);
    EXPECT_EQ(WindowWrites(), (Log{{Op::WindowWrite, 0xB8000, 'H'}, {Op::WindowWrite, 0xB8002, 'i'}}));
    EXPECT_EQ(Get<u16>(0x450), 0x0100);
    EXPECT_EQ(X86Gpr[kRegRax], 0x11223344u);
    EXPECT_EQ(X86Gpr[kRegRbx], 0x55667788u);
    log_.clear();
    video_.PrintText(nullptr, false);
    EXPECT_TRUE(log_.empty());
    // Teletype writes on page 0 even while another page is active.
    Put<u8>(0x462, 1);
    log_.clear();
    EXPECT_TRUE(video_.Teletype('x'));
    EXPECT_EQ(WindowWrites(), (Log{{Op::WindowWrite, 0xB8000 + 160, 'x'}}));
    EXPECT_EQ(X86Gpr[kRegRax], 0x11223344u);
}

// ---- graphics

TEST_F(BiosVideoTest, PixelsByMode) {
    struct Case {
        u8 mode;
        u16 columns;
        u16 x, y;
        u8 colour;
        u8 before;
        u32 address;
        u8 after;
        bool readable;
        u8 read;
    };
    const Case cases[] = {
        // 4 pixels a byte, odd rows at +2000h, 80 bytes a row pair.
        {0x04, 40, 5, 3, 0x02, 0xFF, 0xBA051, 0xEF, true, 0x02},
        {0x05, 40, 0, 0, 0x81, 0x40, 0xB8000, 0x00, true, 0x00},  // XOR 01 into 01
        {0x04, 40, 319, 199, 0x03, 0x00, 0xBBF3F, 0x03, true, 0x03},
        // 8 pixels a byte.
        {0x06, 80, 9, 2, 0x01, 0x00, 0xB8051, 0x40, true, 0x01},
        {0x06, 80, 7, 1, 0x81, 0xFF, 0xBA000, 0xFE, true, 0x00},
        // One byte a pixel, 320 a row.
        {0x13, 40, 10, 2, 0x9C, 0x00, 0xA028A, 0x9C, true, 0x9C},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        TextMode(c.mode, c.columns);
        adapter_.At(c.address) = c.before;
        ASSERT_TRUE(Call(static_cast<u16>(0x0C00 | c.colour), 0, c.x, c.y));
        EXPECT_EQ(adapter_.At(c.address), c.after);
        EXPECT_EQ(Call(0x0D00, 0, c.x, c.y), c.readable);
        EXPECT_EQ(Reg(kRegRax) & 0xFF, c.read);
    }
    // Row 200 and column beyond the width are refused in every mode, 640 x
    // 480 included; so is any text mode.
    for (u8 mode : {0x04, 0x06, 0x0D, 0x12, 0x13}) {
        TextMode(mode, mode == 0x12 || mode == 0x06 ? 80 : 40);
        EXPECT_FALSE(Call(0x0C01, 0, 0, 200)) << int(mode);
        EXPECT_FALSE(Call(0x0C01, 0, mode == 0x12 || mode == 0x06 ? 640 : 320, 0)) << int(mode);
        EXPECT_TRUE(log_.empty());
    }
    TextMode(0x03);
    EXPECT_FALSE(Call(0x0C01, 0, 0, 0));
    EXPECT_FALSE(Call(0x0D00, 0, 0, 0));
    TextMode(0x13, 40);
    Put<u8>(0x462, 8);
    EXPECT_FALSE(Call(0x0C01, 0, 0, 0));
}

TEST_F(BiosVideoTest, PlanarPixelGoesThroughWriteModeTwo) {
    TextMode(0x12, 80);
    Put<u16>(0x44E, 0x0100);                      // the active page's start counts
    ASSERT_TRUE(Call(0x0C0B, 0, 13, 479 - 280));  // x 13, y 199
    const u32 address = 0xA0000 + 0x100 + 80 * 199 + 1;
    EXPECT_EQ(log_, (Log{{Op::Out, 0x3CE, 0x05},
                         {Op::Out, 0x3CF, 0x02},
                         {Op::Out, 0x3CE, 0x03},
                         {Op::Out, 0x3CF, 0x00},
                         {Op::Out, 0x3CE, 0x08},
                         {Op::Out, 0x3CF, 0x04},
                         {Op::WindowRead, address, 0x00},
                         {Op::WindowWrite, address, 0x0B}}));
    EXPECT_FALSE(Call(0x0D00, 0, 13, 199));  // no planar read
}

TEST_F(BiosVideoTest, GraphicsCharacters) {
    TextMode(0x13, 40);
    // Glyph of 'A' (41h) at F000:FA6E + 8 x 41h; of 81h through INT 1Fh.
    const u8 glyphA[8] = {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81};
    for (int r = 0; r < 8; ++r) Put<u8>(0xFFA6E + 8 * 0x41 + r, glyphA[r]);
    Put<u16>(0x7C, 0x0008);
    Put<u16>(0x7E, 0x2000);
    for (int r = 0; r < 8; ++r) Put<u8>(0x20008 + 8 + r, static_cast<u8>(0x80 >> r));
    auto pixel = [this](int x, int y) { return adapter_.At(0xA0000 + 320 * y + x); };

    Put<u16>(0x450, 0x0102);  // row 1, column 2
    ASSERT_TRUE(Call(0x0941, 0x000C, 1));
    for (int r = 0; r < 8; ++r)
        for (int b = 0; b < 8; ++b)
            ASSERT_EQ(pixel(16 + b, 8 + r), (glyphA[r] & (0x80 >> b)) ? 0x0C : 0x00) << r << "," << b;
    // Colour bit 7: glyph bits in 0, the rest in the colour.
    ASSERT_TRUE(Call(0x0981, 0x0085, 1));
    for (int r = 0; r < 8; ++r)
        for (int b = 0; b < 8; ++b) ASSERT_EQ(pixel(16 + b, 8 + r), b == r ? 0x00 : 0x05) << r << "," << b;

    // A run wraps at the right edge and stops below row 24, handled.
    Put<u16>(0x450, 0x1826);  // row 24, column 38
    log_.clear();
    ASSERT_TRUE(Call(0x0A41, 0x0001, 10));
    EXPECT_EQ(WindowWrites().size(), 2u * 64);
    EXPECT_EQ(pixel(38 * 8, 24 * 8), 0x01);
    EXPECT_EQ(pixel(39 * 8 + 7, 24 * 8 + 7), 0x01);

    // Teletype in graphics draws in BL and advances.
    Put<u16>(0x450, 0x0000);
    ASSERT_TRUE(Call(0x0E41, 0x0003));
    EXPECT_EQ(pixel(0, 0), 0x03);
    EXPECT_EQ(pixel(1, 0), 0x00);
    EXPECT_EQ(Get<u16>(0x450), 0x0001);
}

TEST_F(BiosVideoTest, GraphicsScrolling) {
    TextMode(0x13, 40);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) adapter_.At(0xA0000 + 320 * y + x) = static_cast<u8>(y);
    auto pixel = [this](int x, int y) { return adapter_.At(0xA0000 + 320 * y + x); };
    // Up by one text line in columns 1-2, text rows 2-4: pixels 8-23,
    // rows 16-39.
    ASSERT_TRUE(Call(0x0601, 0x0900, 0x0201, 0x0402));
    for (int y = 16; y < 40; ++y) {
        ASSERT_EQ(pixel(8, y), y < 32 ? y + 8 : 9) << y;
        ASSERT_EQ(pixel(23, y), y < 32 ? y + 8 : 9) << y;
    }
    EXPECT_EQ(pixel(7, 16), 16);
    EXPECT_EQ(pixel(24, 16), 16);
    EXPECT_EQ(pixel(8, 15), 15);
    EXPECT_EQ(pixel(8, 40), 40);
    // Down by one.
    ASSERT_TRUE(Call(0x0701, 0x0200, 0x0201, 0x0402));
    EXPECT_EQ(pixel(8, 16), 2);
    EXPECT_EQ(pixel(8, 24), 24);
    EXPECT_EQ(pixel(8, 31), 31);
    EXPECT_EQ(pixel(8, 39), 39);
    // Page 8 is refused.
    EXPECT_FALSE(video_.ScrollGraphics(8, {0, 0, 1, 1}, -1, 0));
}

// The service's count of its work is every adapter access the recording
// adapter and ports saw, and the VGA mode set's stores to video memory
// through the guest's address space (here plain RAM): the heavy calls of
// each kind of mode.
TEST_F(BiosVideoTest, EveryAdapterAccessIsCounted) {
    struct Case {
        const char* name;
        u8 mode;
        u16 columns;
        u16 ax, bx, cx, dx;
        // Mode 12h clears A0000h-AFFFFh in words; mode 03h B8000h-BFFFFh in
        // words and loads 256 glyphs of 32 bytes into plane 2.
        u64 stores = 0;
    };
    const Case cases[] = {
        {"text scroll up", 0x03, 80, 0x0601, 0x0700, 0x0000, 0x184F},
        {"text scroll down", 0x03, 80, 0x0702, 0x1E00, 0x0000, 0x184F},
        {"text characters", 0x03, 80, 0x0941, 0x0007, 2000, 0},
        {"teletype", 0x03, 80, 0x0E41, 0x0000, 0, 0},
        {"planar scroll", 0x12, 80, 0x0601, 0x0100, 0x0000, 0x184F},
        {"planar characters", 0x12, 80, 0x0941, 0x000C, 80, 0},
        {"planar pixel", 0x12, 80, 0x0C0B, 0x0000, 13, 100},
        {"256-colour scroll", 0x13, 40, 0x0601, 0x0900, 0x0000, 0x1827},
        {"CGA pixel", 0x04, 40, 0x0C02, 0x0000, 5, 3},
        {"DAC block", 0x03, 80, 0x1012, 0x0000, 0x0100, 0x0100},
        {"mode set 12h", 0x03, 80, 0x0012, 0, 0, 0, 0x10000 / 2},
        {"mode set 03h", 0x12, 80, 0x0003, 0, 0, 0, 0x8000 / 2 + 256 * 32},
    };
    for (const Case& c : cases) {
        TextMode(c.mode, c.columns);
        video_.TakeAccesses();
        ASSERT_TRUE(Call(c.ax, c.bx, c.cx, c.dx)) << c.name;
        EXPECT_GT(log_.size(), 0u) << c.name;
        EXPECT_EQ(video_.TakeAccesses(), log_.size() + c.stores) << c.name;
    }
}

// ---- VGA functions above 0Fh

TEST_F(BiosVideoTest, AttributeAndDacFunctions) {
    TextMode();
    // ES at 2000h with a 64 KB limit.
    Seg(X86SegEs, 0x20000, 0, 0xFFFF, kDataRw);
    for (u32 i = 0; i < 768; ++i) Put<u8>(0x20100 + i, static_cast<u8>(i * 7));

    ASSERT_TRUE(Call(0x1000, 0x3F05));
    EXPECT_EQ(log_, (Log{{Op::In, 0x3DA, 0}, {Op::Out, 0x3C0, 0x05}, {Op::Out, 0x3C0, 0x3F}, {Op::Out, 0x3C0, 0x20}}));

    ASSERT_TRUE(Call(0x1002, 0, 0, 0x0100));
    Log expected;
    for (u8 i = 0; i < 16; ++i) {
        expected.push_back({Op::In, 0x3DA, 0});
        expected.push_back({Op::Out, 0x3C0, i});
        expected.push_back({Op::Out, 0x3C0, static_cast<u8>(i * 7)});
    }
    expected.push_back({Op::Out, 0x3C0, 0x20});
    EXPECT_EQ(log_, expected);

    ASSERT_TRUE(Call(0x1010, 0x0011, 0x2233, 0x4400));
    EXPECT_EQ(log_,
              (Log{{Op::Out, 0x3C8, 0x11}, {Op::Out, 0x3C9, 0x44}, {Op::Out, 0x3C9, 0x22}, {Op::Out, 0x3C9, 0x33}}));

    // 1012h: BL F0h + 20h entries passes 256: nothing; CL 0 means 256.
    EXPECT_TRUE(Call(0x1012, 0x00F0, 0x0020, 0x0100));
    EXPECT_TRUE(log_.empty());
    ASSERT_TRUE(Call(0x1012, 0x0000, 0x0000, 0x0100));
    ASSERT_EQ(log_.size(), 256u * 4);
    for (u32 e = 0; e < 256; ++e) {
        ASSERT_EQ(log_[4 * e], (Access{Op::Out, 0x3C8, static_cast<u8>(e)}));
        for (u32 k = 0; k < 3; ++k)
            ASSERT_EQ(log_[4 * e + 1 + k], (Access{Op::Out, 0x3C9, static_cast<u8>((3 * e + k) * 7)}));
    }
    ASSERT_TRUE(Call(0x1012, 0x00FE, 0x0002, 0x0100));
    EXPECT_EQ(log_.size(), 8u);
    EXPECT_EQ(log_[4], (Access{Op::Out, 0x3C8, 0xFF}));

    ASSERT_TRUE(Call(0x1013));
    EXPECT_TRUE(log_.empty());

    ASSERT_TRUE(Call(0x1015, 0x0009));
    EXPECT_EQ(log_, (Log{{Op::Out, 0x3C7, 0x09}, {Op::In, 0x3C9, 0x40}, {Op::In, 0x3C9, 0x41}, {Op::In, 0x3C9, 0x42}}));
    EXPECT_EQ(Reg(kRegRdx) >> 8, 0x40);
    EXPECT_EQ(Reg(kRegRcx), 0x4142);
}

TEST_F(BiosVideoTest, DacBlockRead) {
    TextMode();
    Seg(X86SegEs, 0x30000, 0, 0xFFFF, kDataRw);
    struct Case {
        u16 bx, cx;
        u32 entries;
    };
    const Case cases[] = {
        {0x0000, 0x0000, 256},  // CX 0 from entry 0 wraps to all entries
        {0x0001, 0x0000, 0},    // from entry 1: none
        {0x00FE, 0x0010, 2},    // capped at entry FFh
        {0x0010, 0x0003, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bx);
        for (u32 i = 0; i < 800; ++i) Put<u8>(0x30000 + i, 0xEE);
        ASSERT_TRUE(Call(0x1017, c.bx, c.cx, 0x0000));
        size_t selects = 0;
        for (const Access& a : log_) selects += a.address == 0x3C7;
        EXPECT_EQ(selects, c.entries);
        if (c.entries) {
            EXPECT_EQ(log_[0], (Access{Op::Out, 0x3C7, static_cast<u8>(c.bx)}));
            EXPECT_EQ(log_[4 * (c.entries - 1)], (Access{Op::Out, 0x3C7, static_cast<u8>(c.bx + c.entries - 1)}));
        }
        // Three bytes an entry, the values the DAC answered, in order.
        for (u32 i = 0; i < 3 * c.entries; ++i) ASSERT_EQ(Get<u8>(0x30000 + i), log_[i / 3 * 4 + 1 + i % 3].value);
        EXPECT_EQ(Get<u8>(0x30000 + 3 * c.entries), 0xEE);
    }
}

TEST_F(BiosVideoTest, InformationFunctions) {
    TextMode();
    Put<u8>(0x484, 0x31);
    Put<u8>(0x48A, 0x08);
    ASSERT_TRUE(Call(0x1100, 0, 0xFFFF, 0xFFFF));
    EXPECT_EQ(Reg(kRegRdx), 0x0018);
    EXPECT_EQ(Reg(kRegRcx), 0x0001);

    X86Gpr[kRegRbp] = 0xABCD0000;
    ASSERT_TRUE(Call(0x1130, 0, 0xFFFF, 0x7700));
    EXPECT_EQ(Reg(kRegRcx), 0x0002);
    EXPECT_EQ(Reg(kRegRdx), 0x7731);  // DH kept
    EXPECT_EQ(X86Gpr[kRegRbp], 0xABCD1000u);
    EXPECT_EQ(X86SegEs.Selector, 0xC000);
    EXPECT_EQ(X86SegEs.Base, 0xC0000u);
    // ES is usable at once: a checked read through it reaches C0000h + 5.
    Put<u8>(0xC0005, 0x5E);
    u8 v = 0;
    ASSERT_TRUE(MemReadByteChecked(&X86SegEs, 5, &v));
    EXPECT_EQ(v, 0x5E);

    ASSERT_TRUE(Call(0x1155, 0x1111, 0x2222, 0x3333));
    EXPECT_EQ(Reg(kRegRcx), 0x2222);
    ASSERT_TRUE(Call(0x1200, 0xFF10, 0xFFFF));
    EXPECT_EQ(Reg(kRegRbx), 0x0003);
    EXPECT_EQ(Reg(kRegRcx), 0x0010);
    ASSERT_TRUE(Call(0x1200, 0xFF11, 0xFFFF));
    EXPECT_EQ(Reg(kRegRbx), 0xFF11);
    ASSERT_TRUE(Call(0x1A00, 0xFFFF));
    EXPECT_EQ(Reg(kRegRax), 0x1A1A);
    EXPECT_EQ(Reg(kRegRbx), 0x0008);
    ASSERT_TRUE(Call(0x1A01, 0xFFFF));
    EXPECT_EQ(Reg(kRegRax), 0x1A01);
    EXPECT_EQ(Reg(kRegRbx), 0xFFFF);
}

// ---- guest code on the processor, INT 10h hooked to the service

// The DAC answers 10h, 11h, ... on 3C9h.
bool ReadDac(void* context, u32, u32 size, void* buffer, bool) {
    if (size != 1) return false;
    *static_cast<u8*>(buffer) = (*static_cast<u8*>(context))++;
    return true;
}

bool VideoHook(void* context, u32, u32, u32, emu::CCpuInterface*, u64*) { return CBiosVideo::ServiceEntry(context); }

TEST(BiosVideoGuestTest, SegmentAndBufferResultsReachTheGuest) {
    // nasm, org 1000h:
    //   mov al, [es:5] / out 0E1h, al    ; ES 0000h in use first
    //   mov ax, 1130h / int 10h          ; ES:BP = C000h:1000h
    //   mov al, [es:5] / out 0E0h, al
    //   mov ax, 2000h / mov es, ax
    //   mov ax, 1017h / xor bx, bx / mov cx, 2 / mov dx, 10h / int 10h
    //   mov si, msg / mov ah, 0Eh / xor bx, bx
    // next: lodsb / test al, al / jz done / int 10h / jmp next
    // done: cli / hlt
    // msg: db "OK", 0
    const std::vector<u8> code = {0x26, 0xA0, 0x05, 0x00, 0xE6, 0xE1, 0xB8, 0x30, 0x11, 0xCD, 0x10, 0x26, 0xA0, 0x05,
                                  0x00, 0xE6, 0xE0, 0xB8, 0x00, 0x20, 0x8E, 0xC0, 0xB8, 0x17, 0x10, 0x31, 0xDB, 0xB9,
                                  0x02, 0x00, 0xBA, 0x10, 0x00, 0xCD, 0x10, 0xBE, 0x35, 0x10, 0xB4, 0x0E, 0x31, 0xDB,
                                  0xAC, 0x84, 0xC0, 0x74, 0x04, 0xCD, 0x10, 0xEB, 0xF7, 0xFA, 0xF4, 0x4F, 0x4B, 0x00};
    guest::CGuestMachine m;
    int info = 0;
    ASSERT_TRUE(m.BuildDevices());
    ASSERT_TRUE(m.Start(&info));
    Log log;
    RecordingAdapter adapter(&log);
    CBiosVideo video({m.GetPortSpace(), &adapter, CBiosVideo::kVgaKind});
    u8 dac = 0x10;
    ASSERT_TRUE(m.GetPortSpace()->SetReadHandler(0x3C9, &dac, ReadDac));
    ASSERT_TRUE(m.GetInterruptBus()->SetInterruptHook(0x10, &video, VideoHook));
    ASSERT_TRUE(m.Enter(guest::Mode::Real, 0x1000, 0x7000));
    m.Load(0x1000, code);
    m.Put<u8>(0x00005, 0xA5);
    m.Put<u8>(0xC0005, 0x5E);
    m.Put<u8>(0x449, 3);
    m.Put<u16>(0x44A, 80);
    m.Put<u16>(0x44C, 4096);
    m.Put<u16>(0x463, 0x3D4);

    ASSERT_EQ(m.RunUntilHalt(1000), guest::CGuestMachine::Stop::Halted);
    ASSERT_EQ(m.portLog.size(), 2u);
    EXPECT_EQ(m.portLog[0], (guest::PortAccess{true, 0xE1, 1, 0xA5}));
    EXPECT_EQ(m.portLog[1], (guest::PortAccess{true, 0xE0, 1, 0x5E}));
    // Entries 0 and 1, three DAC reads each, at 2000h:0010h.
    for (u32 i = 0; i < 6; ++i) EXPECT_EQ(m.Get<u8>(0x20010 + i), 0x10 + i) << i;
    EXPECT_EQ(m.Get<u8>(0x20016), 0x00);
    EXPECT_EQ(adapter.At(0xB8000), 'O');
    EXPECT_EQ(adapter.At(0xB8002), 'K');
    EXPECT_EQ(m.Get<u16>(0x450), 0x0002);
    EXPECT_EQ(X86SegEs.Selector, 0x2000);
    EXPECT_EQ(static_cast<u16>(X86Gpr[kRegRbp]), 0x1000);
}

}  // namespace
