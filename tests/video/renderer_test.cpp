#include <gtest/gtest.h>

#include <vector>

#include "tests/video/video_fixture.h"
#include "video/cursor_overlay.h"
#include "video/vga_attribute.h"
#include "video/vga_core.h"
#include "video/vga_crtc.h"
#include "video/vga_dac.h"
#include "video/vga_graphics.h"
#include "video/vga_renderer.h"
#include "video/vga_sequencer.h"

namespace {

using namespace video_fixture;

constexpr u32 kSentinel = 0xDEADBEEF;
constexpr u32 kMemory = 256 * 1024;

// Palette entry i: a colour no expander could make up.
u32 Colour(u32 i) { return 0xFF100000u | (i * 0x0101u); }

class CRenderOwner : public emu::CVgaCoreOwner {
public:
    void SetChanged(bool on) override { changed = on; }
    bool IsChanged() const override { return changed; }
    void ComputeDisplayMode() override {}
    u8 GetPixelMode() const override { return pixelMode; }
    void StorePixelMode(u8 mode) override { pixelMode = mode; }
    emu::CVgaDac* GetDac() override { return &dac; }
    emu::CVgaCrtc* Crtc() override { return &crtc; }
    emu::CVgaAttributeController* Attribute() override { return &attr; }
    emu::CVgaSequencer* Sequencer() override { return &seq; }
    emu::CVgaGraphicsController* Graphics() override { return &gc; }
    emu::CVgaCore* CurrentCard() override { return &card; }
    emu::VgaGeneralRegisters& Registers() override { return regs; }

    bool changed = false;
    u8 pixelMode = 0;
    emu::VgaGeneralRegisters regs;
    emu::CVgaCrtc crtc{this};
    emu::CVgaAttributeController attr{this};
    emu::CVgaSequencer seq{this};
    emu::CVgaGraphicsController gc{this};
    emu::CVgaDac dac{this};
    emu::CVgaCore card{this};
};

// A surface with pixels, rows of `width`.
class CPixelSurface : public emu::CScreenSurface {
public:
    CPixelSurface(int width, int height) : store(static_cast<size_t>(width) * height, kSentinel) {
        width_ = width;
        height_ = height;
        pixels_ = store.data();
    }
    std::vector<u32> store;
};

// The blocks, video memory and a renderer over them. Timing fields are set
// as the registers would set them: `cols` character clocks shown, no blank
// or retrace window inside them, `lines` scan lines shown.
struct RendererTest : ::testing::Test {
    void SetUp() override {
        for (emu::CDevice* d : std::initializer_list<emu::CDevice*>{&a.crtc, &a.attr, &a.seq, &a.gc, &a.dac, &a.card})
            StartWith(d, &surface);
        memory.assign(kMemory + 1024, 0);
        renderer.Attach(&a, &mode, &cursor);
        renderer.SetSurface(&surface);
        renderer.SetVideoMemory(memory.data(), kMemory);
        Timing(2, 32);
        Crtc().LCID = 0x3FF;
    }
    emu::CVgaCrtc::Fields& Crtc() { return a.crtc.Edit(); }
    void Timing(u32 cols, u32 lines) {
        auto& c = Crtc();
        c.HDEN = cols - 1;
        c.HTCH = cols + 5;
        c.HBLS = cols + 1;
        c.EHBL = (cols + 3) & 63;
        c.HRTS = cols + 2;
        c.HRTE = (cols + 4) & 31;
        c.VDED = lines - 1;
        c.SVBL = lines;
        c.SVRT = lines + 2;
        c.VTLN = lines + 8;
    }
    void Out(u32 port, u8 v) { ASSERT_TRUE(emu::CVgaCore::VgaPortWrite(&a, port, 1, &v)); }
    void Seq(u8 i, u8 v) { Out(0x3C4, i), Out(0x3C5, v); }
    void Gc(u8 i, u8 v) { Out(0x3CE, i), Out(0x3CF, v); }
    void Attr(u8 i, u8 v) {
        u8 status = 0;
        emu::CVgaCore::VgaPortRead(&a, 0x3DA, 1, &status, false);
        Out(0x3C0, i | 0x20);
        Out(0x3C0, v);
    }
    // Text: 9 dots, 16 lines a row, word addressing.
    void TextMode(bool nineDots) {
        Seq(1, 0x01);
        if (nineDots) Seq(1, 0x00);
        Seq(4, 0x02);
        Gc(5, 0x10);
        Gc(6, 0x0E);
        Crtc().CHHE = 15;
        Crtc().CR17 = 0xA3;
        Crtc().LOFS = 1;
    }
    // 16-colour planar: 8 dots, byte addressing, one line a row.
    void PlanarMode() {
        Seq(1, 0x01);
        Seq(4, 0x06);
        Gc(5, 0x00);
        Gc(6, 0x05);
        Crtc().CHHE = 0;
        Crtc().CR17 = 0xE3;
        Crtc().LOFS = 1;
    }
    void Finish() {
        a.card.ComputeDisplayMode(&mode);
        for (u32 i = 0; i < 256; ++i) a.dac.VisiblePalette()[i] = Colour(i);
    }
    // Renders lines 0..last of a frame; every line drawn.
    void Frame(i32 last) {
        renderer.BeginFrame();
        for (i32 line = 0; line <= last; ++line) ASSERT_TRUE(renderer.RenderLine(line, 0, surface.GetWidth(), Row(line), 0, -1));
    }
    u32* Row(i32 line) { return surface.store.data() + static_cast<size_t>(line) * surface.GetWidth(); }
    std::vector<u32> Pixels(i32 line, int from, int count) {
        return std::vector<u32>(Row(line) + from, Row(line) + from + count);
    }
    // VGA address addr, plane p.
    u8& Plane(u32 addr, int p) { return memory[addr * 4 + p]; }

    CPixelSurface surface{64, 40};
    CRenderOwner a;
    std::vector<u8> memory;
    emu::VgaDisplayMode mode;
    emu::CCursorOverlay cursor;
    emu::CVgaRenderer renderer;
};

// ---- text

// Glyph row `row` of `code` in character map at VGA address `map`.
void Glyph(RendererTest& t, u32 map, u32 code, u32 row, u8 bits) { t.Plane(map + 32 * code + row, 2) = bits; }

std::vector<u32> Cell(u8 glyph, u32 fore, u32 back, int width, bool ninthFore) {
    std::vector<u32> out;
    for (int i = 0; i < 8; ++i) out.push_back((glyph >> (7 - i)) & 1 ? Colour(fore) : Colour(back));
    if (width == 9) out.push_back(ninthFore ? out[7] : Colour(back));
    return out;
}

TEST_F(RendererTest, TextNinthColumnRepeatsLineGraphicsOnly) {
    TextMode(true);
    Crtc().CREN = false;
    struct Case {
        u8 ar10;
        u8 code;
        bool ninthFore;
    } cases[] = {{0x04, 0xC4, true}, {0x00, 0xC4, false}, {0x04, 0xB3, false}, {0x04, 0xDF, true}, {0x04, 0xE0, false}};
    for (const Case& c : cases) {
        Attr(0x10, c.ar10);
        Finish();
        ASSERT_EQ(mode.charWidth, 9);
        memory[0] = c.code;
        memory[1] = 0x1E;  // yellow on blue
        Glyph(*this, 0, c.code, 0, 0x81);
        Frame(0);
        EXPECT_EQ(Pixels(0, 0, 9), Cell(0x81, 0xE, 0x1, 9, c.ninthFore)) << std::hex << int(c.code);
    }
}

TEST_F(RendererTest, TextBlinkAndIntensity) {
    TextMode(false);
    Crtc().CREN = false;
    struct Case {
        u8 ar10;
        u8 attribute;
        bool phase;
        u32 fore, back;
    } cases[] = {
        {0x08, 0x8F, true, 0xF, 0x0},   // blinking, shown phase
        {0x08, 0x8F, false, 0x0, 0x0},  // hidden phase: background only
        {0x00, 0x8F, false, 0xF, 0x8},  // no blink: bit 7 is intensity
        {0x00, 0xF0, true, 0x0, 0xF},
        {0x08, 0xF0, true, 0x0, 0x7},   // blink on: background loses bit 3
    };
    for (const Case& c : cases) {
        Attr(0x10, c.ar10);
        Finish();
        renderer.BLNK = c.phase;
        memory[0] = 'A';
        memory[1] = c.attribute;
        Glyph(*this, 0, 'A', 0, 0xF0);
        Frame(0);
        EXPECT_EQ(Pixels(0, 0, 8), Cell(0xF0, c.fore, c.back, 8, false)) << std::hex << int(c.attribute);
    }
}

TEST_F(RendererTest, TextAttributeBit3SelectsTheSecondFont) {
    TextMode(false);
    Crtc().CREN = false;
    Seq(3, 0x04);  // first map 0 at 0000h, second map 1 at 4000h
    Finish();
    memory[0] = 'B', memory[1] = 0x07;
    memory[8] = 'B', memory[9] = 0x0F;
    Glyph(*this, 0x0000, 'B', 3, 0xC0);
    Glyph(*this, 0x4000, 'B', 3, 0x03);
    Frame(3);
    EXPECT_EQ(Pixels(3, 0, 8), Cell(0xC0, 0x7, 0, 8, false));
    EXPECT_EQ(Pixels(3, 8, 8), Cell(0x03, 0xF, 0, 8, false));
}

TEST_F(RendererTest, TextRowsAdvanceByThePitchAfterTheLastScanLine) {
    TextMode(false);
    Crtc().CREN = false;
    Finish();
    // Row 1 starts one pitch (16 bytes) on.
    memory[0] = 'x', memory[1] = 0x07;
    memory[16] = 'y', memory[17] = 0x07;
    Glyph(*this, 0, 'x', 15, 0xFF);
    Glyph(*this, 0, 'y', 0, 0x0F);
    Frame(16);
    EXPECT_EQ(Pixels(15, 0, 8), Cell(0xFF, 7, 0, 8, false));
    EXPECT_EQ(Pixels(16, 0, 8), Cell(0x0F, 7, 0, 8, false));
}

// Double scanning clocks the row scan counter every other line: each glyph
// row of 8-line characters shows on two lines, a row takes 16, and the
// cursor's scan lines 6-7 are lines 12-15.
TEST_F(RendererTest, DoubleScannedTextShowsEachGlyphRowOnTwoLines) {
    TextMode(false);
    Crtc().CHHE = 7;
    Crtc().DBLN = true;
    Crtc().CREN = false;
    Finish();
    memory[0] = 'B', memory[1] = 0x07;
    memory[8] = 0x00, memory[9] = 0x74;
    memory[16] = 'y', memory[17] = 0x07;  // row 1, one pitch on
    const u8 rows[8] = {0x3C, 0x42, 0x81, 0xFF, 0x18, 0x24, 0x66, 0x99};
    for (u32 r = 0; r < 8; ++r) Glyph(*this, 0, 'B', r, rows[r]);
    Plane(32 * 'B' - 8, 2) = 0xAA;  // the previous glyph's row 24: never shown
    Plane(0, 2) = 0xFF;             // glyph 0 row 0
    Glyph(*this, 0, 'y', 0, 0x0F);
    Frame(17);
    for (int line = 0; line < 16; ++line) {
        EXPECT_EQ(Pixels(line, 0, 8), Cell(rows[line / 2], 7, 0, 8, false)) << line;
        EXPECT_EQ(Pixels(line, 8, 8), Cell(line < 2 ? 0xFF : 0x00, 4, 7, 8, false)) << line;
    }
    EXPECT_EQ(Pixels(16, 0, 8), Cell(0x0F, 7, 0, 8, false));
    EXPECT_EQ(Pixels(17, 0, 8), Cell(0x0F, 7, 0, 8, false));

    Crtc().CREN = true;
    Crtc().CRST = 6;
    Crtc().CEND = 7;
    Crtc().CRPS = 1;
    Finish();
    Frame(17);
    for (int line = 0; line < 16; ++line) {
        const bool on = line >= 12 && line <= 15;
        if (line < 2) continue;  // glyph 0's row 0
        EXPECT_EQ(Pixels(line, 8, 8), std::vector<u32>(8, Colour(on ? 4 : 7))) << line;
    }
}

TEST_F(RendererTest, TextCursorShapes) {
    TextMode(true);
    memory[8] = ' ', memory[9] = 0x4C;  // cell 1: the cursor takes colour C
    struct Case {
        u32 start, end;
        bool blink;
        int first, last;  // scan lines showing the cursor; first > last: none
    } cases[] = {
        {14, 15, false, 14, 15},
        {14, 13, false, 1, 0},   // start after end
        {0, 31, false, 0, 15},   // end beyond the row stops at its last line
        {16, 16, false, 1, 0},   // start at the row height
        {14, 15, true, 1, 0},    // shown only in the blink phase off
    };
    for (const Case& c : cases) {
        Crtc().CREN = true;
        Crtc().CRST = c.start;
        Crtc().CEND = c.end;
        Crtc().CRPS = 1;
        Finish();
        renderer.BLNK = c.blink;
        Frame(17);
        for (int line = 0; line < 16; ++line) {
            const bool on = line >= c.first && line <= c.last;
            const std::vector<u32> expect(9, on ? Colour(0xC) : Colour(0x4));
            EXPECT_EQ(Pixels(line, 9, 9), expect) << c.start << "-" << c.end << " line " << line;
            EXPECT_EQ(Pixels(line, 0, 9), std::vector<u32>(9, Colour(0))) << line;
        }
        EXPECT_EQ(Pixels(16, 9, 9), std::vector<u32>(9, Colour(0)));  // row 1 has no cursor
    }
}

TEST_F(RendererTest, TextCursorLocatorRows) {
    TextMode(false);
    Timing(80, 400);
    Crtc().CREN = true;
    Crtc().CRST = 14, Crtc().CEND = 15;
    Finish();
    u32 address = 0, column = 0, row = 0;
    Crtc().CRPS = 2000;  // the 26th row of an 80 x 25 screen
    EXPECT_FALSE(renderer.GetTextCursorCell(&address, &column, &row));
    Crtc().CRPS = 1999;
    ASSERT_TRUE(renderer.GetTextCursorCell(&address, &column, &row));
    EXPECT_EQ(row, 24u);
    EXPECT_EQ(column, 79u);
    EXPECT_EQ(address, 1999u);
    Crtc().CDLY = 1;  // skew moves the column, not the row
    ASSERT_TRUE(renderer.GetTextCursorCell(&address, &column, &row));
    EXPECT_EQ(column, 80u);
    EXPECT_EQ(row, 24u);
    Gc(6, 0x05);  // graphics: never a cursor
    EXPECT_FALSE(renderer.GetTextCursorCell(&address, &column, &row));
}

// ---- CGA-compatible graphics

TEST_F(RendererTest, CgaBanksAlternateEveryTwoLines) {
    Seq(1, 0x01);
    Seq(4, 0x02);
    Gc(5, 0x20);  // 4 colours
    Gc(6, 0x0F);
    Crtc().CHHE = 1;
    Crtc().CR17 = 0xA2;  // bank select by row scan
    Crtc().LOFS = 1;     // 16 bytes a row
    Finish();
    // Word mode: cells 8 bytes apart; bank 1 at byte 8000h.
    auto put = [&](u32 at, u8 b0, u8 b1) { memory[at] = b0, memory[at + 1] = b1; };
    put(0x0000, 0x1B, 0xE4);
    put(0x8000, 0xE4, 0x1B);
    put(0x0010, 0x55, 0xAA);
    put(0x8010, 0xFF, 0x00);
    put(0x0008, 0xC0, 0x03);
    auto fields = [](u8 b0, u8 b1) {
        std::vector<u32> out;
        for (u8 b : {b0, b1})
            for (int s = 6; s >= 0; s -= 2) out.push_back(Colour((b >> s) & 3));
        return out;
    };
    Frame(7);
    EXPECT_EQ(Pixels(0, 0, 8), fields(0x1B, 0xE4));
    EXPECT_EQ(Pixels(1, 0, 8), fields(0x1B, 0xE4));
    EXPECT_EQ(Pixels(0, 8, 8), fields(0xC0, 0x03));
    EXPECT_EQ(Pixels(2, 0, 8), fields(0xE4, 0x1B));
    EXPECT_EQ(Pixels(3, 0, 8), fields(0xE4, 0x1B));
    EXPECT_EQ(Pixels(4, 0, 8), fields(0x55, 0xAA));
    EXPECT_EQ(Pixels(6, 0, 8), fields(0xFF, 0x00));
    EXPECT_EQ(Pixels(7, 0, 8), fields(0xFF, 0x00));

    Gc(5, 0x00);  // 2 colours: one bit per pixel of byte 0
    Frame(2);
    std::vector<u32> two;
    for (int i = 7; i >= 0; --i) two.push_back(Colour((0xE4 >> i) & 1));
    EXPECT_EQ(Pixels(2, 0, 8), two);
}

// ---- planar

// 8 pixels of VGA address addr, from its four plane bytes.
std::vector<u32> PlanarPixels(RendererTest& t, u32 addr) {
    std::vector<u32> out;
    for (int i = 0; i < 8; ++i) {
        u32 v = 0;
        for (int p = 0; p < 4; ++p) v |= ((t.Plane(addr, p) >> (7 - i)) & 1u) << p;
        out.push_back(Colour(v));
    }
    return out;
}

TEST_F(RendererTest, PlanarPanning) {
    PlanarMode();
    const u8 bytes[3][4] = {{0x81, 0x42, 0x24, 0x18}, {0xF0, 0x0F, 0xCC, 0x33}, {0xAA, 0x55, 0x01, 0x80}};
    for (u32 addr = 0; addr < 3; ++addr)
        for (int p = 0; p < 4; ++p) Plane(addr, p) = bytes[addr][p];
    std::vector<u32> strip;
    for (u32 addr = 0; addr < 3; ++addr) {
        auto px = PlanarPixels(*this, addr);
        strip.insert(strip.end(), px.begin(), px.end());
    }
    for (u8 pan : {0, 1, 7, 8, 9, 15}) {
        Attr(0x13, pan);
        Finish();
        Frame(0);
        std::vector<u32> expect;
        for (int j = 0; j < 16; ++j) expect.push_back(pan <= 8 ? strip[j + pan] : Colour(0));
        EXPECT_EQ(Pixels(0, 0, 16), expect) << "pan " << int(pan);
    }
}

TEST_F(RendererTest, PlanarCellsAtAWiderStepPanToo) {
    PlanarMode();
    Crtc().CR14 = 0x40;  // doubleword: 16 bytes a clock, cell by cell
    for (u32 addr = 0; addr < 8; ++addr)
        for (int p = 0; p < 4; ++p) Plane(addr, p) = static_cast<u8>(0x93 * (addr + 1) + 0x27 * p);
    for (u8 pan : {0, 3, 8}) {
        Attr(0x13, pan);
        Finish();
        Frame(0);
        for (u32 cell = 0; cell < 2; ++cell) {
            // Clock k reads address 4k and, panned, the one after it.
            auto strip = PlanarPixels(*this, 4 * cell);
            auto next = PlanarPixels(*this, 4 * cell + 1);
            strip.insert(strip.end(), next.begin(), next.end());
            EXPECT_EQ(Pixels(0, 8 * cell, 8), std::vector<u32>(strip.begin() + pan, strip.begin() + pan + 8))
                << "pan " << int(pan) << " cell " << cell;
        }
    }
}

TEST_F(RendererTest, PanningIsLatchedAtLineZero) {
    PlanarMode();
    for (u32 addr = 0; addr < 4; ++addr) Plane(addr, 0) = static_cast<u8>(0x11 * (addr + 1));
    Finish();
    renderer.BeginFrame();
    ASSERT_TRUE(renderer.RenderLine(0, 0, 64, Row(0), 0, -1));
    Attr(0x13, 8);  // mid-frame
    ASSERT_TRUE(renderer.RenderLine(1, 0, 64, Row(1), 0, -1));
    // Line 1 shows addresses 2.. unpanned (pitch 8 bytes = 2 addresses).
    EXPECT_EQ(Pixels(1, 0, 8), PlanarPixels(*this, 2));
    Frame(0);
    EXPECT_EQ(Pixels(0, 0, 8), PlanarPixels(*this, 1));
}

TEST_F(RendererTest, SplitRestartsAtAddressZeroWithoutPanning) {
    PlanarMode();
    for (u32 addr = 0; addr < 64; ++addr)
        for (int p = 0; p < 4; ++p) Plane(addr, p) = static_cast<u8>(addr * 7 + p * 3 + 1);
    Crtc().SSTA = 10;  // byte mode: address 10
    Crtc().LCID = 3;
    Attr(0x10, 0x21);  // graphics, panning reset at the split
    Attr(0x13, 8);
    Finish();
    Frame(5);
    for (i32 line = 0; line < 3; ++line) EXPECT_EQ(Pixels(line, 0, 8), PlanarPixels(*this, 10 + 2 * line + 1)) << line;
    for (i32 line = 3; line < 6; ++line) EXPECT_EQ(Pixels(line, 0, 8), PlanarPixels(*this, 2 * (line - 3))) << line;

    Attr(0x10, 0x01);  // panning kept after the split
    Finish();
    Frame(3);
    EXPECT_EQ(Pixels(3, 0, 8), PlanarPixels(*this, 1));
}

TEST_F(RendererTest, SplitAtLineZeroReplacesTheStart) {
    PlanarMode();
    Plane(0, 1) = 0xFF;
    Plane(10, 2) = 0xFF;
    Crtc().SSTA = 10;
    Crtc().LCID = 0;
    Finish();
    Frame(0);
    EXPECT_EQ(Pixels(0, 0, 8), PlanarPixels(*this, 0));
}

// ---- VGA 256 colours

TEST_F(RendererTest, Mode13hPixelsDoubledOrSingleWithCountByFour) {
    Seq(1, 0x01);
    Seq(4, 0x0E);  // chain-4
    Gc(5, 0x40);
    Gc(6, 0x05);
    Attr(0x10, 0x41);
    Crtc().CHHE = 1;
    Crtc().CR14 = 0x40;
    Crtc().CR17 = 0xA3;
    Crtc().LOFS = 1;
    Finish();
    for (u32 i = 0; i < 64; ++i) memory[i] = static_cast<u8>(0x20 + i);
    Frame(0);
    std::vector<u32> doubled;
    for (u32 i = 0; i < 8; ++i) doubled.push_back(Colour(0x20 + i / 2));
    EXPECT_EQ(Pixels(0, 0, 8), doubled);
    for (u32 i = 8; i < 16; ++i) doubled.push_back(Colour(0x20 + i / 2));
    EXPECT_EQ(Pixels(0, 0, 16), doubled);

    Crtc().CR14 = 0x60;  // count by 4: 16 bytes a clock, 8 single pixels each
    Finish();
    Frame(0);
    std::vector<u32> single;
    for (u32 i = 0; i < 8; ++i) single.push_back(Colour(0x20 + i));
    for (u32 i = 0; i < 8; ++i) single.push_back(Colour(0x30 + i));
    EXPECT_EQ(Pixels(0, 0, 16), single);
}

// ---- extended modes

TEST_F(RendererTest, DirectColourConversions) {
    Seq(1, 0x01);
    Seq(4, 0x06);
    Gc(5, 0x40);
    Gc(6, 0x05);
    Crtc().CHHE = 0;
    Crtc().CR14 = 0x40;  // 16 bytes a clock
    Crtc().LOFS = 4;
    struct Case {
        u8 bpp;
        u8 cr17;  // bit 3 doubles the step
        std::vector<u8> bytes;
        u32 pixel;
    } cases[] = {
        {15, 0xA3, {0xFF, 0x7F}, 0xFFF8F8F8},
        {15, 0xA3, {0x1F, 0x00}, 0xFF0000F8},
        {16, 0xA3, {0xFF, 0xFF}, 0xFFF8FCF8},
        {16, 0xA3, {0xE0, 0x07}, 0xFF00FC00},
        {24, 0xAB, {0x11, 0x22, 0x33}, 0xFF332211},
        {32, 0xAB, {0x78, 0x56, 0x34, 0x12}, 0xFF345678},
    };
    for (const Case& c : cases) {
        a.pixelMode = c.bpp;
        Crtc().CR17 = c.cr17;
        Finish();
        std::fill(memory.begin(), memory.end(), 0);
        const u32 bytes = static_cast<u32>(c.bytes.size());
        // The third pixel of the second cell.
        const u32 step = (c.cr17 & 8) ? 32 : 16;
        for (u32 i = 0; i < bytes; ++i) memory[step + 2 * bytes + i] = c.bytes[i];
        Frame(0);
        EXPECT_EQ(Row(0)[10], c.pixel) << int(c.bpp);
        EXPECT_EQ(Row(0)[9], 0xFF000000u) << int(c.bpp);
    }
}

TEST_F(RendererTest, UnwrittenLinesKeepTheirPixelsUntilRedrawn) {
    Seq(1, 0x01);
    Seq(4, 0x06);
    Gc(5, 0x40);
    Gc(6, 0x05);
    Crtc().CHHE = 0;
    Crtc().CR14 = 0x40;
    Crtc().CR17 = 0xAB;  // 32 bytes a clock: whole-line 32-bit path
    Crtc().LOFS = 4;
    a.pixelMode = 32;
    Finish();
    std::vector<u8> pages(kMemory / 1024 + 1, 0);
    renderer.SetDirtyPages(pages.data(), kMemory / 1024);
    memory[0] = 0x01, memory[1] = 0x02, memory[2] = 0x03;
    const u32 drawn = 0xFF030201;
    auto frame = [&]() {
        std::fill(Row(0), Row(0) + 16, kSentinel);
        Frame(0);
        return Row(0)[0];
    };
    renderer.RedrawLines = 0;
    EXPECT_EQ(frame(), kSentinel);
    // A CPU write: the page keeps the line dirty for two visits.
    pages[0] = 0xFF;
    EXPECT_EQ(frame(), drawn);
    EXPECT_EQ(pages[0], 0x0F);
    EXPECT_EQ(frame(), drawn);
    EXPECT_EQ(pages[0], 0x00);
    EXPECT_EQ(frame(), kSentinel);
    // A pending redraw overrides the table.
    renderer.RedrawLines = 2;
    EXPECT_EQ(frame(), drawn);
    EXPECT_EQ(renderer.RedrawLines, 1);
}

TEST_F(RendererTest, EightBitLinesDecayTheirPagesOverFourVisits) {
    Seq(1, 0x01);
    Seq(4, 0x06);
    Gc(5, 0x40);
    Gc(6, 0x05);
    Crtc().CHHE = 0;
    Crtc().CR14 = 0x00;
    Crtc().CR17 = 0xA3;  // 8 bytes a clock: the whole-line 8-bit path
    Crtc().SSTA = 127;   // the line starts at byte 1016
    Timing(260, 4);      // 2080 bytes: pages 0 to 3
    a.pixelMode = 8;
    Finish();
    CPixelSurface wide(2080, 1);
    renderer.SetSurface(&wide);
    for (u32 i = 0; i < 4096; ++i) memory[i] = static_cast<u8>(i);
    std::vector<u8> pages(kMemory / 1024 + 1, 0);
    renderer.SetDirtyPages(pages.data(), kMemory / 1024);
    std::fill(pages.begin(), pages.begin() + 4, 0xFF);
    renderer.RedrawLines = 0;
    struct Visit {
        u8 first, middle, last;
        bool drawn;
    } visits[] = {{0x0F, 0, 0x3F, true}, {0x00, 0, 0x0F, true}, {0x00, 0, 0x03, true}, {0x00, 0, 0x00, true},
                  {0x00, 0, 0x00, false}};
    for (const Visit& v : visits) {
        std::fill(wide.store.begin(), wide.store.end(), kSentinel);
        renderer.BeginFrame();
        ASSERT_TRUE(renderer.RenderLine(0, 0, 2080, wide.store.data(), 0, -1));
        EXPECT_EQ(pages[0], v.first);
        EXPECT_EQ(pages[1], v.middle);
        EXPECT_EQ(pages[2], v.middle);
        EXPECT_EQ(pages[3], v.last);
        EXPECT_EQ(wide.store[0], v.drawn ? Colour(1016 & 0xFF) : kSentinel);
        EXPECT_EQ(wide.store[2079], v.drawn ? Colour((1016 + 2079) & 0xFF) : kSentinel);
    }
}

TEST_F(RendererTest, UnknownDepthWritesNothing) {
    PlanarMode();
    a.pixelMode = 12;
    Finish();
    Frame(0);
    EXPECT_EQ(Pixels(0, 0, 16), std::vector<u32>(16, kSentinel));
}

// ---- screen off, windows, status, overlay

TEST_F(RendererTest, ScreenOffIsBlackWithoutAlpha) {
    PlanarMode();
    Plane(0, 0) = 0xFF;
    for (int off = 0; off < 2; ++off) {
        if (off == 0) Seq(1, 0x21);
        else {
            Seq(1, 0x01);
            u8 s = 0;
            emu::CVgaCore::VgaPortRead(&a, 0x3DA, 1, &s, false);
            Out(0x3C0, 0x00);  // palette source off: screen disabled
        }
        Finish();
        std::fill(surface.store.begin(), surface.store.end(), kSentinel);
        Frame(1);
        EXPECT_EQ(Pixels(0, 0, 16), std::vector<u32>(16, 0u)) << off;
        EXPECT_EQ(Row(0)[16], kSentinel) << off;
    }
}

TEST_F(RendererTest, BlankAndRetraceWindowsRemoveClocks) {
    Seq(1, 0x01);
    Seq(4, 0x06);
    Gc(5, 0x40);
    Gc(6, 0x05);
    Crtc().CHHE = 0;
    Crtc().CR14 = 0x00;  // 4 bytes a clock, so the 256-colour cells
    Crtc().CR17 = 0xE3;
    Crtc().LOFS = 4;
    Timing(6, 4);
    auto& c = Crtc();
    c.HBLS = 1, c.EHBL = 2;  // clock 2 blanked (clock 1 itself is drawn)
    c.HRTS = 4, c.HRTE = 4;  // clock 4 in retrace
    Attr(0x13, 2);           // keeps the per-cell path
    Finish();
    for (u32 i = 0; i < 64; ++i) memory[i] = static_cast<u8>(i);
    std::fill(surface.store.begin(), surface.store.end(), kSentinel);
    Frame(0);
    // Clocks 0, 1, 3, 5 are drawn side by side; panning 2 starts one byte on.
    std::vector<u32> expect;
    for (u32 clock : {0u, 1u, 3u, 5u})
        for (u32 i = 0; i < 8; ++i) expect.push_back(Colour(4 * clock + 1 + i / 2));
    EXPECT_EQ(Pixels(0, 0, 32), expect);
    EXPECT_EQ(Row(0)[32], kSentinel);
}

TEST_F(RendererTest, StatusBitsAndInvalidTiming) {
    PlanarMode();
    Crtc().SVBL = 0;
    Crtc().SVRT = 3;
    Crtc().VTLN = 10;
    Finish();
    renderer.BeginFrame();
    struct Step {
        i32 line;
        u8 status;
    } steps[] = {{0, 0x00}, {1, 0x01}, {2, 0x01}, {3, 0x09}, {4, 0x09}};
    for (const Step& s : steps) {
        a.regs.inputStatus1 = 0xF6;
        ASSERT_TRUE(renderer.RenderLine(s.line, 0, 0, nullptr, 0, -1));
        EXPECT_EQ(a.regs.inputStatus1, 0xF6 | s.status) << s.line;
    }
    Crtc().SVRT = 12;  // at total + 2
    a.regs.inputStatus1 = 0x09;
    const u32 address = renderer.LineAddress;
    EXPECT_FALSE(renderer.RenderLine(5, 0, 0, nullptr, 0, -1));
    EXPECT_EQ(a.regs.inputStatus1, 0x09);
    EXPECT_EQ(renderer.LineAddress, address);
    EXPECT_TRUE(renderer.RenderLine(5, 0, 0, nullptr, 1, -1));  // skip
}

TEST_F(RendererTest, InterlacedModesDoubleTheVerticalValues) {
    PlanarMode();
    Timing(2, 4);  // display end 3, blank 4, retrace 6
    Crtc().LCID = 2;
    for (u32 addr = 0; addr < 64; ++addr) Plane(addr, 0) = static_cast<u8>(addr);
    Finish();
    mode.interlaced = 1;
    std::fill(surface.store.begin(), surface.store.end(), kSentinel);
    renderer.BeginFrame();
    for (i32 line = 0; line <= 8; ++line) ASSERT_TRUE(renderer.RenderLine(line, 0, 64, Row(line), 0, -1));
    EXPECT_EQ(a.regs.inputStatus1 & 0x09, 0x01);  // line 8 is twice the blank start
    EXPECT_NE(Row(7)[0], kSentinel);
    EXPECT_EQ(Row(8)[0], kSentinel);
    // The split comes at line 4, twice the line compare.
    EXPECT_EQ(Pixels(3, 0, 8), PlanarPixels(*this, 6));
    EXPECT_EQ(Pixels(4, 0, 8), PlanarPixels(*this, 0));
}

TEST_F(RendererTest, RetraceShiftMoves256ColourCells) {
    Seq(1, 0x01);
    Seq(4, 0x0E);
    Gc(5, 0x40);
    Gc(6, 0x05);
    Crtc().CHHE = 0;
    Crtc().CR14 = 0x40;
    Crtc().CR17 = 0xA3;
    Crtc().LOFS = 0;
    Finish();
    for (u32 i = 0; i < 64; ++i) memory[i] = static_cast<u8>(0x40 + i);
    // The retrace start moved one clock since the geometry was set.
    mode.lastRetrace = static_cast<i32>(Crtc().HRTS) - 1;
    mode.retraceAccumulator = 0;
    Frame(1);
    EXPECT_EQ(mode.retraceAccumulator, 1);
    std::vector<u32> shifted;
    for (u32 i = 0; i < 8; ++i) shifted.push_back(Colour(0x44 + i / 2));  // one word on
    EXPECT_EQ(Pixels(0, 0, 8), shifted);
    EXPECT_EQ(Pixels(1, 0, 8), shifted);
}

TEST_F(RendererTest, RowsNeverGrowPastTheSurface) {
    PlanarMode();
    Timing(12, 4);  // 96 pixels for a 64-pixel surface
    std::fill(memory.begin(), memory.end(), 0xFF);
    Finish();
    CPixelSurface wide(80, 4);
    CPixelSurface narrow(64, 4);
    std::copy(narrow.store.begin(), narrow.store.end(), wide.store.begin());
    renderer.SetSurface(&narrow);
    renderer.BeginFrame();
    // The row handed in is longer than the surface says: only 64 are written.
    ASSERT_TRUE(renderer.RenderLine(0, 0, 80, wide.store.data(), 0, -1));
    EXPECT_EQ(wide.store[63], Colour(15));
    EXPECT_EQ(wide.store[64], kSentinel);
    TextMode(true);
    Timing(12, 4);
    Finish();
    std::fill(wide.store.begin(), wide.store.end(), kSentinel);
    renderer.BeginFrame();
    ASSERT_TRUE(renderer.RenderLine(0, 0, 80, wide.store.data(), 0, -1));
    EXPECT_EQ(wide.store[62], Colour(15));  // seven whole 9-dot cells
    EXPECT_EQ(wide.store[63], kSentinel);
}

TEST_F(RendererTest, AnyRegisterStateStaysInsideTheRow) {
    // Guest-chosen fields, widths and modes: nothing is written past the
    // row, whatever the combination (run under the sanitizers too).
    u32 seed = 12345;
    auto next = [&seed](u32 range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % range;
    };
    const u8 depths[] = {0, 4, 8, 15, 16, 24, 32, 12};
    CPixelSurface guarded(40, 2);
    renderer.SetSurface(&guarded);
    for (u32 i = 0; i < kMemory; ++i) memory[i] = static_cast<u8>(i * 131 + (i >> 9));
    for (int round = 0; round < 400; ++round) {
        auto& c = Crtc();
        c.HDEN = next(300), c.HDEN_S = static_cast<u8>(next(3));
        c.HTCH = next(300), c.HTCH_S = static_cast<u8>(next(3));
        c.HBLS = next(64), c.EHBL = next(64), c.HRTS = next(64), c.HRTE = next(32);
        c.HRDL = static_cast<u8>(next(4));
        c.VTLN = 20, c.VDED = 15, c.SVBL = 16, c.SVRT = 18, c.LCID = next(20);
        c.CHHE = static_cast<u8>(next(32)), c.DBLN = next(2);
        c.SSTA = next(0x10000), c.LOFS = next(256);
        c.CR14 = static_cast<u8>(next(256)), c.CR17 = static_cast<u8>(next(256));
        c.CREN = true, c.CRST = next(32), c.CEND = next(32), c.CRPS = next(0x10000);
        Seq(1, static_cast<u8>(next(256)));
        Seq(4, static_cast<u8>(next(16)));
        Gc(5, static_cast<u8>(next(256)));
        Gc(6, static_cast<u8>(next(16)));
        Attr(0x10, static_cast<u8>(next(256)));
        Attr(0x13, static_cast<u8>(next(16)));
        a.pixelMode = depths[next(8)];
        Finish();
        renderer.BLNK = next(2);
        std::vector<u32> row(guarded.GetWidth() + 16, kSentinel);
        renderer.BeginFrame();
        for (i32 line = 0; line < 22; ++line) renderer.RenderLine(line, 0, 40, row.data(), 0, -1);
        for (size_t k = guarded.GetWidth(); k < row.size(); ++k) ASSERT_EQ(row[k], kSentinel) << round;
    }
}

TEST_F(RendererTest, CursorOverlayPaintsInvertsAndClips) {
    PlanarMode();
    Timing(4, 8);
    Crtc().LOFS = 0;     // every line shows the same addresses
    Plane(0, 0) = 0xFF;  // pixels 0-7 colour 1, 8-31 colour 0
    Finish();
    ASSERT_EQ(mode.visibleWidth, 32);
    cursor.SetCursorImagePixel(0, 0, 0x00123456);  // paint
    cursor.SetCursorImagePixel(1, 0, 0x80000000);  // invert
    cursor.SetCursorImagePixel(2, 0, 0x40FFFFFF);  // transparent
    cursor.SetCursorImagePixel(3, 1, 0x00ABCDEF);
    cursor.SetCursorOverlay(6, 2, true);
    i32 redraw = 0;
    cursor.Update(&surface, &redraw);
    Frame(3);
    EXPECT_EQ(Row(2)[6], (Colour(1) & 0xFF000000u) | 0x123456u);
    EXPECT_EQ(Row(2)[7], Colour(1) ^ 0x00FFFFFFu);
    EXPECT_EQ(Row(2)[8], Colour(0));
    EXPECT_EQ(Row(3)[9], (Colour(0) & 0xFF000000u) | 0xABCDEFu);
    EXPECT_EQ(Row(1)[6], Colour(1));

    // Columns from the visible width on are clipped.
    cursor.SetCursorOverlay(29, 2, true);
    cursor.Update(&surface, &redraw);
    std::fill(surface.store.begin(), surface.store.end(), kSentinel);
    Frame(3);
    EXPECT_EQ(Row(2)[29], (Colour(0) & 0xFF000000u) | 0x123456u);
    EXPECT_EQ(Row(2)[30], Colour(0) ^ 0x00FFFFFFu);
    EXPECT_EQ(Row(3)[31], 0xFF000000u);  // an unset image pixel paints black
    EXPECT_EQ(Row(3)[30], 0xFF000000u);  // image column 3 would be 32
    EXPECT_EQ(Row(3)[32], kSentinel);
}

}  // namespace
