// The debugger console: hot keys that send commands through the command
// callback and decide which keys the main window gets; register boxes
// drawn right-aligned over the text from the register-list callback, and
// its picture at the top-left corner.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "controller/console_font.h"
#include "controller/debug_console.h"
#include "foundation/bitmap.h"

namespace {

using emu::dbgkey::kF11;
using emu::dbgkey::kF12;
using emu::dbgkey::kF5;
using emu::dbgkey::kF7;
using emu::dbgkey::kF8;
using emu::dbgkey::kF9;

constexpr u8 kShift = common::conkey::kShiftRight;
constexpr u8 kCtrl = common::conkey::kCtrlLeft;
constexpr u8 kAlt = common::conkey::kAltRight;

std::vector<std::string> g_sent;
void Record(void*, const common::CStringBase& line) { g_sent.push_back(line.GetNarrowText()); }

TEST(DebuggerKeys, PressTable) {
    struct Case {
        const char* what;
        u8 modifier;  // 0 none
        u8 key;
        bool emulation;
        bool callback;
        bool result;
        const char* sent;  // "" none
    } cases[] = {
        {"F5", 0, kF5, false, true, true, "START"},
        {"Ctrl+F5", kCtrl, kF5, false, true, true, "GO"},
        {"F7", 0, kF7, false, true, true, "STEP"},
        {"F8", 0, kF8, false, true, true, "STEPOVER"},
        {"Shift+F8", kShift, kF8, false, true, true, "STEPOVEROVER"},
        {"F11 saves in the main window", 0, kF11, false, true, false, ""},
        {"Ctrl+F11", kCtrl, kF11, false, true, true, ""},
        {"Alt+F11", kAlt, kF11, false, true, true, ""},
        {"F11 without a callback", 0, kF11, false, false, true, ""},
        {"F12 loads in the main window", 0, kF12, false, true, false, ""},
        {"Ctrl+F12 breaks", kCtrl, kF12, false, true, true, "BREAK"},
        {"Alt+F12", kAlt, kF12, false, true, true, ""},
        {"F12 without a callback", 0, kF12, false, false, true, ""},
        {"F5 without a callback", 0, kF5, false, false, true, ""},
        {"F9 is an editing key without a character", 0, kF9, false, true, true, ""},
        {"emulation: Ctrl+F12 breaks, the machine may see it", kCtrl, kF12, true, true, false, "BREAK"},
        {"emulation: Ctrl+F12 without a callback", kCtrl, kF12, true, false, false, ""},
        {"emulation: F11 is the main window's", 0, kF11, true, true, true, ""},
        {"emulation: F12 is the main window's", 0, kF12, true, true, true, ""},
        {"emulation: Ctrl+F11", kCtrl, kF11, true, true, false, ""},
        {"emulation: Alt+F12", kAlt, kF12, true, true, false, ""},
        {"emulation: F5 goes to the machine", 0, kF5, true, true, false, ""},
        {"emulation: F7", 0, kF7, true, true, false, ""},
        {"emulation: a letter", 0, 0x41, true, true, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        emu::CDebugConsole console;
        if (c.callback) console.SetCommandCallback(Record, nullptr);
        g_sent.clear();
        if (c.modifier) console.KeyEvent(c.modifier, true, c.emulation);
        EXPECT_EQ(console.KeyEvent(c.key, true, c.emulation), c.result);
        EXPECT_EQ(g_sent, c.sent[0] ? std::vector<std::string>{c.sent} : std::vector<std::string>{});
        EXPECT_STREQ(console.GetInputLine().c_str(), "");
    }
}

TEST(DebuggerKeys, ReleasesAndTyping) {
    emu::CDebugConsole console;
    console.SetCommandCallback(Record, nullptr);
    g_sent.clear();
    for (u8 key : {kF5, kF7, kF8, kF11, kF12}) {
        console.KeyEvent(key, true, false);
        EXPECT_TRUE(console.KeyEvent(key, false, false)) << int(key);
        console.KeyEvent(key, true, true);
        EXPECT_FALSE(console.KeyEvent(key, false, true)) << int(key);
    }
    EXPECT_EQ(g_sent, (std::vector<std::string>{"START", "STEP", "STEPOVER"}));
    // Other keys still edit the command line in console mode only.
    console.KeyEvent(0x41, true, false);
    console.KeyEvent(0x41, false, false);
    console.KeyEvent(0x42, true, true);
    console.KeyEvent(0x42, false, true);
    EXPECT_STREQ(console.GetInputLine().c_str(), "a");
}

TEST(DebuggerKeys, GoSignalsAChange) {
    emu::CDebugConsole console;
    console.SetCommandCallback(Record, nullptr);
    console.ClearChanged();
    console.KeyEvent(kF5, true, false);
    EXPECT_FALSE(console.IsChanged());
    console.KeyEvent(kF5, false, false);
    console.KeyEvent(kCtrl, true, false);
    console.KeyEvent(kF5, true, false);
    EXPECT_TRUE(console.IsChanged());
}

// ---- register boxes

constexpr u32 kBoxBg = 0xFFE1E1E1;
constexpr u32 kInk = 0xFF000000;

class Surface : public common::CPixelSurface {
public:
    Surface(int width, int height) : px_(static_cast<size_t>(width) * height, 0x01020304) {
        width_ = width;
        height_ = height;
        rows_ = std::make_unique<u32*[]>(height);
        for (int y = 0; y < height; ++y) rows_[y] = &px_[static_cast<size_t>(y) * width];
    }
    u32 At(int x, int y) const { return rows_[y][x]; }

private:
    std::vector<u32> px_;
};

// The cell shows the glyph in the box colours; on a bottom edge the black
// shadow line covers its last pixel row.
bool CellIs(const Surface& s, int column, int row, u8 ch, bool shadow) {
    for (int r = 0; r < 16; ++r) {
        const u8 bits = emu::kConsoleFont[ch * 16 + r];
        for (int i = 0; i < 8; ++i) {
            const u32 want = (shadow && r == 15) || (bits & (0x80 >> i)) ? kInk : kBoxBg;
            if (s.At(column * 8 + 3 + i, row * 16 + 3 + r) != want) return false;
        }
    }
    return true;
}

// Every pixel of the cell is the console's black background.
bool CellIsBlack(const Surface& s, int column, int row) {
    for (int r = 0; r < 16; ++r)
        for (int i = 0; i < 8; ++i)
            if (s.At(column * 8 + 3 + i, row * 16 + 3 + r) != 0xFF000000) return false;
    return true;
}

// cells: one byte per cell from column x0; '.' in the text stands for C4h
// where the frame runs, and the frame corners are spelled out.
struct Row {
    int row;
    int x0;
    std::vector<u8> cells;
    bool bottomEdge = false;
};

std::vector<u8> Cells(std::initializer_list<u8> head, const char* text, std::initializer_list<u8> tail) {
    std::vector<u8> v(head);
    for (const char* p = text; *p; ++p) v.push_back(static_cast<u8>(*p));
    v.insert(v.end(), tail);
    return v;
}
std::vector<u8> Repeat(u8 first, u8 fill, int count, u8 last) {
    std::vector<u8> v{first};
    v.insert(v.end(), count, fill);
    v.push_back(last);
    return v;
}

struct BoxSource {
    std::vector<std::string> lines;
    common::CBitmap* picture = nullptr;
};
void FillBoxes(void* context, common::CStringListBase* list, common::CBitmap** picture) {
    auto* source = static_cast<BoxSource*>(context);
    for (const std::string& line : source->lines) list->AddText(line.c_str());
    *picture = source->picture;
}

constexpr u8 TL = 0xDA, TR = 0xBF, BL = 0xC0, BR = 0xD9, H = 0xC4, V = 0xB3;

TEST(RegisterBoxes, BoxTable) {
    struct Case {
        const char* what;
        int width, height;
        std::vector<std::string> lines;
        std::vector<Row> rows;
        std::vector<std::pair<int, int>> blackCells;  // (column, row) left as the text was
    } cases[] = {
        {"two titled boxes, the second below the first",
         640,
         400,
         {"~CPU Registers", "EAX=00000000", "EBX=00000001", "~FPU", "ST0=0"},
         {
             // 79 columns: width 13 + 4 = 17 from column 62.
             {0, 62, Cells({TL, H}, "CPU Registers", {H, TR})},
             {1, 62, Cells({V, ' '}, "EAX=00000000 ", {' ', V})},
             {2, 62, Cells({V, ' '}, "EBX=00000001 ", {' ', V})},
             {3, 62, Repeat(BL, H, 15, BR), true},
             // width 5 + 4 = 9 from column 70.
             {4, 70, Cells({TL, H}, "FPU", {H, H, H, TR})},
             {5, 70, Cells({V, ' '}, "ST0=0", {' ', V})},
             {6, 70, Repeat(BL, H, 7, BR), true},
         },
         {{61, 0}, {69, 4}, {78, 7}}},
        {"a box wider than the grid is cut, and its title",
         86,  // 10 columns
         400,
         {"~A very long title here", "0123456789ABCDEF"},
         {
             {0, 0, Cells({TL}, "A very l", {TR})},
             {1, 0, Cells({V, ' '}, "012345", {' ', V})},
             {2, 0, Repeat(BL, H, 8, BR), true},
         },
         {}},
        {"the body is cut to the rows left, later boxes dropped",
         640,
         114,  // 5 rows
         {"~R", "a", "b", "c", "d", "e", "f", "~S", "x"},
         {
             {0, 74, Cells({TL, H}, "R", {H, TR})},
             {1, 74, Cells({V, ' '}, "a", {' ', V})},
             {3, 74, Cells({V, ' '}, "c", {' ', V})},
             {4, 74, Repeat(BL, H, 3, BR), true},
         },
         {}},
        {"fewer than three rows left draw nothing",
         640,
         114,
         {"~R", "a", "~S", "xy", "~T", "z"},
         // After R's three rows two are left: S and T need three.
         {{2, 74, Repeat(BL, H, 3, BR), true}},
         {{73, 3}, {74, 3}, {78, 3}, {78, 4}}},
        {"an untitled first group and a double-tilde title",
         640,
         400,
         {"plain", "~~Title", "x"},
         {
             {0, 70, Repeat(TL, H, 7, TR)},
             {1, 70, Cells({V, ' '}, "plain", {' ', V})},
             {3, 70, Cells({TL, H}, "Title", {H, TR})},
             {4, 70, Cells({V, ' '}, "x    ", {' ', V})},
         },
         {}},
        {"an empty body line leaves the text under the box",
         640,
         400,
         {"~T", "abc", "", "de"},
         {
             {1, 72, Cells({V, ' '}, "abc", {' ', V})},
             {2, 72, Cells({V, ' '}, "", {})},
             {2, 77, Cells({' ', V}, "", {})},
             {3, 72, Cells({V, ' '}, "de ", {' ', V})},
         },
         {{74, 2}, {75, 2}, {76, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        emu::CDebugConsole console;
        BoxSource source{c.lines};
        console.SetRegisterListCallback(FillBoxes, &source);
        Surface s(c.width, c.height);
        ASSERT_TRUE(console.Render(s));
        for (const Row& r : c.rows) {
            for (size_t i = 0; i < r.cells.size(); ++i) {
                EXPECT_TRUE(CellIs(s, r.x0 + static_cast<int>(i), r.row, r.cells[i], r.bottomEdge))
                    << "row " << r.row << " column " << r.x0 + i << " want " << int(r.cells[i]);
            }
        }
        for (const auto& [col, row] : c.blackCells) EXPECT_TRUE(CellIsBlack(s, col, row)) << col << "," << row;
    }
}

TEST(RegisterBoxes, ShadowLineAndRowsUsed) {
    emu::CDebugConsole console;
    BoxSource source{{"~CPU Registers", "EAX=00000000", "EBX=00000001"}};
    console.SetRegisterListCallback(FillBoxes, &source);
    Surface s(640, 400);
    ASSERT_TRUE(console.Render(s));
    // The bottom edge's last pixel row (3 * 16 + 18) is black across the
    // box, from column 62's left pixel to column 78's right one.
    for (int x = 62 * 8 + 3; x <= 78 * 8 + 10; ++x) EXPECT_EQ(s.At(x, 66), 0xFF000000u) << x;
    // The row above it is still the frame line's cell background.
    EXPECT_EQ(s.At(62 * 8 + 3, 65), kBoxBg);

    common::CStringList list;
    list.AddText("~X");
    list.AddText("12");
    common::CNarrowString title("~X");
    EXPECT_EQ(console.DrawRegisterBox(list, title, 1, 1, s, 10, 12, 79), 3);
    EXPECT_EQ(console.DrawRegisterBox(list, title, 1, 1, s, 10, 2, 79), 0);
    EXPECT_EQ(console.DrawRegisterBox(list, title, 1, 0, s, 10, 12, 79), 0);  // no body
    EXPECT_EQ(console.DrawRegisterBox(list, title, 1, 1, s, 10, 12, 4), 0);   // no inner width
}

TEST(RegisterBoxes, PictureAtTheTopLeft) {
    common::CBitmap24 picture24;
    ASSERT_TRUE(picture24.Create(4, 2));
    for (int y = 0; y < 2; ++y) {
        u8* row = picture24.GetRow(y);
        for (int x = 0; x < 4; ++x) {
            row[x * 3 + 0] = static_cast<u8>(0x10 + x);  // blue
            row[x * 3 + 1] = static_cast<u8>(0x20 + y);  // green
            row[x * 3 + 2] = 0x80;                       // red
        }
    }
    emu::CDebugConsole console;
    BoxSource source{{}, &picture24};
    console.SetRegisterListCallback(FillBoxes, &source);
    Surface s(640, 400);
    ASSERT_TRUE(console.Render(s));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(s.At(x, y), 0xFF802010u + (y << 8) + x) << x << "," << y;
    EXPECT_EQ(s.At(4, 0), 0xFF000000u);
    EXPECT_EQ(s.At(0, 2), 0xFF000000u);

    // A 32-bit picture is copied as it is; a wider one is cut to the surface.
    common::CBitmap32 picture32;
    ASSERT_TRUE(picture32.Create(700, 1));
    u32* row = reinterpret_cast<u32*>(picture32.GetRow(0));
    for (int x = 0; x < 700; ++x) row[x] = 0x00ABCDEFu + x;
    source.picture = &picture32;
    ASSERT_TRUE(console.Render(s));
    EXPECT_EQ(s.At(0, 0), 0x00ABCDEFu);
    EXPECT_EQ(s.At(639, 0), 0x00ABCDEFu + 639);

    // Other depths draw nothing.
    common::CBitmap8 picture8;
    ASSERT_TRUE(picture8.Create(4, 4));
    source.picture = &picture8;
    ASSERT_TRUE(console.Render(s));
    EXPECT_EQ(s.At(0, 0), 0xFF000000u);
}

}  // namespace
