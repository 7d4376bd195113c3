// The controller's console keeps its lines oldest first; an open line is
// continued by the next print; the title mode is a flag of its own. Prints
// wait in a pending list until a render commits them, within the line
// limit; equal lines can be dropped; the input line is edited by keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller/debug_console.h"
#include "framework/console.h"

namespace {

// Feeds a console prints and key events and checks what it then holds: its lines, counts, colours,
// input line, cursor and scroll position. Lines reads pending and committed lines alike, by index
// from zero, so a test needs no flush or render before it compares text. The callbacks are plain
// functions that leave their results in g_changes and g_commands, so a test resets these before it
// relies on them. The scroll test alone draws, into a pixel buffer of its own.
std::vector<std::string> Lines(emu::CDebugConsole& console) {
    std::vector<std::string> out;
    for (int i = 0; i < console.GetLineCount(); ++i) {
        common::CNarrowString line;
        u32 colour = 0;
        EXPECT_TRUE(console.GetLine(i, &line, &colour));
        out.push_back(line.c_str());
    }
    return out;
}

// The last argument says whether the line ends there: "[BIOS] t" stays open and takes "wo", so
// four prints make three lines and index 3 is already past the end.
TEST(DebugConsole, LinesInPrintOrder) {
    emu::CDebugConsole console;
    console.Print(common::CNarrowString("[INIT] one"), true);
    console.Print(common::CNarrowString("[BIOS] t"), false);
    console.Print(common::CNarrowString("wo"), true);
    const u32 red = common::kConsoleErrorColour;
    console.PrintColored(common::CNarrowString("[ERROR] three"), &red, true);
    EXPECT_EQ(Lines(console), (std::vector<std::string>{"[INIT] one", "[BIOS] two", "[ERROR] three"}));
    common::CNarrowString line;
    u32 colour = 0;
    ASSERT_TRUE(console.GetLine(2, &line, &colour));
    EXPECT_EQ(colour, red);
    EXPECT_FALSE(console.GetLine(3, &line, &colour));
    console.Clear();
    EXPECT_EQ(console.GetLineCount(), 0);

    EXPECT_FALSE(console.IsCentered());
    console.SetCentered(true);
    EXPECT_TRUE(console.IsCentered());
}

std::string Str(int i) { return std::to_string(i); }

void Print(common::CConsole& c, const std::string& text) { c.Print(common::CNarrowString(text.c_str()), true); }

TEST(DebugConsole, LineLimitKeepsTheNewest) {
    emu::CDebugConsole console;
    // The loop runs to 10000 inclusive, which is 10001 prints and one over the limit. The pending
    // list drops "0" by itself, before any flush, so "1" comes first and "10000" sits at index
    // 9999.
    for (int i = 0; i <= 10000; ++i) Print(console, Str(i));
    EXPECT_EQ(console.GetPendingCount(), 10000);
    console.FlushPending();
    EXPECT_EQ(console.GetCommittedCount(), 10000);
    EXPECT_EQ(console.GetPendingCount(), 0);
    common::CNarrowString line;
    ASSERT_TRUE(console.GetLine(0, &line, nullptr));
    EXPECT_STREQ(line.c_str(), "1");
    ASSERT_TRUE(console.GetLine(9999, &line, nullptr));
    EXPECT_STREQ(line.c_str(), "10000");

    // With committed lines, the oldest committed go first.
    emu::CDebugConsole older;
    for (int i = 0; i < 5; ++i) Print(older, "old" + Str(i));
    older.FlushPending();
    // 5 + 9998 makes 10003 lines, 3 over the limit, so old0 to old2 go. old3 and old4 stay at 0
    // and 1, and new0 follows at 2.
    for (int i = 0; i < 9998; ++i) Print(older, "new" + Str(i));
    older.FlushPending();
    EXPECT_EQ(older.GetCommittedCount(), 10000);
    ASSERT_TRUE(older.GetLine(0, &line, nullptr));
    EXPECT_STREQ(line.c_str(), "old3");
    ASSERT_TRUE(older.GetLine(2, &line, nullptr));
    EXPECT_STREQ(line.c_str(), "new0");

    // The added count keeps going past the limit.
    EXPECT_EQ(console.GetAddedCount(), 10001u);
    // The 10001 includes the line that was dropped. One more print makes 10002, and Clear leaves
    // that total alone although it empties the lines.
    Print(console, "one more");
    console.Clear();
    EXPECT_EQ(console.GetAddedCount(), 10002u);

    // A full pending list replaces the whole store.
    for (int i = 0; i < 10000; ++i) Print(older, "x" + Str(i));
    older.FlushPending();
    EXPECT_EQ(older.GetCommittedCount(), 10000);
    ASSERT_TRUE(older.GetLine(0, &line, nullptr));
    EXPECT_STREQ(line.c_str(), "x0");
}

// A line is dropped only when it equals the one just before it: in A, A, B, A the second A goes,
// but the last stays because B stands between. The comparison is exact, so case and a trailing
// space make lines differ.
TEST(DebugConsole, EqualLines) {
    struct Case {
        bool ignore;
        std::vector<std::string> prints;
        bool flushAfterFirst;
        std::vector<std::string> kept;
    } cases[] = {
        {true, {"A", "A", "B", "A"}, false, {"A", "B", "A"}},
        {false, {"A", "A", "B", "A"}, false, {"A", "A", "B", "A"}},
        // The last committed line counts when nothing is pending.
        {true, {"A", "A"}, true, {"A"}},
        {true, {"a", "A", "A "}, false, {"a", "A", "A "}},
    };
    for (const Case& c : cases) {
        emu::CDebugConsole console;
        console.SetIgnoreEqualLines(c.ignore);
        for (size_t i = 0; i < c.prints.size(); ++i) {
            Print(console, c.prints[i]);
            // Commits the first line, so the second print finds the pending list empty and has to
            // be compared with the committed line.
            if (i == 0 && c.flushAfterFirst) console.FlushPending();
        }
        EXPECT_EQ(Lines(console), c.kept);
    }
    // The menu item toggles the byte directly.
    emu::CDebugConsole console;
    *console.GetIgnoreEqualLinesFlag() = 1;
    EXPECT_TRUE(console.GetIgnoreEqualLines());
}

TEST(DebugConsole, OpenLineContinuesAfterACommit) {
    emu::CDebugConsole console;
    const u32 blue = common::kConsoleNoticeColour;
    console.PrintColored(common::CNarrowString("ab"), &blue, false);
    // Commits the line while it is still open. The next print must then extend the committed line
    // instead of starting a second one; it brings no colour, so the line keeps the blue of its
    // first part.
    console.FlushPending();
    console.Print(common::CNarrowString("cd"), true);
    EXPECT_EQ(Lines(console), (std::vector<std::string>{"abcd"}));
    u32 colour = 0;
    ASSERT_TRUE(console.GetLine(0, nullptr, &colour));
    EXPECT_EQ(colour, blue);

    common::CStringList list;
    list.AddText("one");
    list.AddText("two");
    console.PrintLines(list);
    EXPECT_EQ(Lines(console), (std::vector<std::string>{"abcd", "one", "two"}));
}

int g_changes = 0;
void CountChange(void*) { ++g_changes; }

// The callback fires when the console goes from unchanged to changed, not for each change: two
// prints and the title mode give one call. ClearChanged, called here in place of a render, arms it
// again, so Clear makes the count 2.
TEST(DebugConsole, ChangeSignalOnFirstChangeAfterARender) {
    emu::CDebugConsole console;
    g_changes = 0;
    console.SetChangeCallback(CountChange, nullptr);
    Print(console, "a");
    Print(console, "b");
    console.SetCentered(true);
    console.SetCentered(true);  // no change
    EXPECT_EQ(g_changes, 1);
    EXPECT_TRUE(console.IsChanged());
    console.ClearChanged();
    console.Clear();
    EXPECT_EQ(g_changes, 2);
    EXPECT_EQ(console.GetLineCount(), 0);
}

// ---- keys

struct Key {
    u8 code;
    u8 mods;  // 1 Shift, 2 Ctrl
};
constexpr u8 S = 1;
constexpr u8 C = 2;
constexpr u8 kShift = common::conkey::kShiftLeft;
constexpr u8 kCtrl = common::conkey::kCtrlRight;

// Modifiers go down before the key and up after it, so they are held for both of its events. The
// key's press and release must each return true, even in the rows whose key changes nothing.
void Press(common::CConsole& c, const Key& k) {
    if (k.mods & S) c.KeyEvent(kShift, true, false);
    if (k.mods & C) c.KeyEvent(kCtrl, true, false);
    EXPECT_TRUE(c.KeyEvent(k.code, true, false));
    EXPECT_TRUE(c.KeyEvent(k.code, false, false));
    if (k.mods & C) c.KeyEvent(kCtrl, false, false);
    if (k.mods & S) c.KeyEvent(kShift, false, false);
}

std::vector<std::string> g_commands;
void Record(void*, const common::CStringBase& line) { g_commands.push_back(line.GetNarrowText()); }

// Each row starts from an empty console, so its keys are the whole history of the line. Enter
// leaves the text in place but selects it all, which is why the next letter replaces it.
TEST(DebugConsole, EditKeys) {
    using namespace common::conkey;
    struct Case {
        const char* what;
        std::vector<Key> keys;
        const char* line;
        int cursor;
        // Signed distance from the cursor to the fixed end of the selection, 0 for none.
        // Shift+Home on "abc" gives cursor 0 and 3; Home and then two Shift+Right give cursor 2
        // and -2, as the fixed end is at 0. Deleting removes that range whatever its sign and
        // leaves the cursor at its lower end.
        int selection;
    } cases[] = {
        {"letters lower case", {{0x41, 0}, {0x42, 0}, {0x33, 0}}, "ab3", 3, 0},
        {"Shift gives upper case", {{0x41, S}, {0x42, 0}}, "Ab", 2, 0},
        // The apostrophe key as the US keycap shows it: ' and, with Shift, ".
        {"space and symbols", {{0x41, 0}, {0x20, 0}, {0xEC, 0}, {0xF0, 0}, {0xF0, S}}, "a .'\"", 5, 0},
        {"left then insert", {{0x41, 0}, {0x42, 0}, {kLeft, 0}, {0x43, 0}}, "acb", 2, 0},
        {"backspace before the cursor", {{0x41, 0}, {0x42, 0}, {0x43, 0}, {kLeft, 0}, {kBackspace, 0}}, "ac", 1, 0},
        {"delete at the cursor", {{0x41, 0}, {0x42, 0}, {kHome, 0}, {kDelete, 0}}, "b", 0, 0},
        {"delete at the end does nothing", {{0x41, 0}, {kDelete, 0}}, "a", 1, 0},
        {"backspace at the start does nothing", {{0x41, 0}, {kHome, 0}, {kBackspace, 0}}, "a", 0, 0},
        {"backspace on an empty line", {{kBackspace, 0}, {kDelete, 0}}, "", 0, 0},
        {"escape empties", {{0x41, 0}, {0x42, 0}, {kLeft, S}, {kEscape, 0}}, "", 0, 0},
        {"shift+home selects all", {{0x41, 0}, {0x42, 0}, {0x43, 0}, {kHome, S}}, "abc", 0, 3},
        {"then backspace empties", {{0x41, 0}, {0x42, 0}, {0x43, 0}, {kHome, S}, {kBackspace, 0}}, "", 0, 0},
        {"shift+left twice, delete", {{0x41, 0}, {0x42, 0}, {0x43, 0}, {0x44, 0}, {kLeft, S}, {kLeft, S}, {kDelete, 0}},
         "ab", 2, 0},
        {"shift+right twice from home", {{0x41, 0}, {0x42, 0}, {0x43, 0}, {kHome, 0}, {kRight, S}, {kRight, S}},
         "abc", 2, -2},
        {"negative selection deleted", {{0x41, 0}, {0x42, 0}, {0x43, 0}, {kHome, 0}, {kRight, S}, {kRight, S},
         {kBackspace, 0}}, "c", 0, 0},
        {"typing replaces a selection", {{0x41, 0}, {0x42, 0}, {kLeft, S}, {kLeft, S}, {0x5A, 0}}, "z", 1, 0},
        {"shift+end selects to the end", {{0x41, 0}, {0x42, 0}, {0x43, 0}, {kHome, 0}, {kRight, 0}, {kEnd, S}},
         "abc", 3, -2},
        {"keypad end", {{0x41, 0}, {0x42, 0}, {kHome, 0}, {kPadEnd, 0}}, "ab", 2, 0},
        {"home without shift clears", {{0x41, 0}, {0x42, 0}, {kLeft, S}, {kHome, 0}}, "ab", 0, 0},
        {"left at the start keeps with shift", {{0x41, 0}, {kHome, S}, {kLeft, S}}, "a", 0, 1},
        {"left at the start clears without", {{0x41, 0}, {kHome, S}, {kLeft, 0}}, "a", 0, 0},
        {"right at the end keeps with shift", {{0x41, 0}, {0x42, 0}, {kHome, 0}, {kEnd, S}, {kRight, S}}, "ab", 2, -2},
        {"right at the end clears without", {{0x41, 0}, {0x42, 0}, {kHome, 0}, {kEnd, S}, {kRight, 0}}, "ab", 2, 0},
        {"keys without a character", {{0x41, 0}, {0x70, 0}, {0x09, 0}, {kShift, 0}}, "a", 1, 0},
        {"enter keeps the line selected", {{0x41, 0}, {0x42, 0}, {kLeft, 0}, {kEnter, 0}}, "ab", 2, -2},
        {"typing after enter replaces", {{0x41, 0}, {0x42, 0}, {kEnter, 0}, {0x43, 0}}, "c", 1, 0},
        {"keypad enter", {{0x41, 0}, {kPadEnter, 0}}, "a", 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        emu::CDebugConsole console;
        g_commands.clear();
        console.SetCommandCallback(Record, nullptr);
        for (const Key& k : c.keys) Press(console, k);
        EXPECT_STREQ(console.GetInputLine().c_str(), c.line);
        EXPECT_EQ(console.GetCursor(), c.cursor);
        EXPECT_EQ(console.GetSelection(), c.selection);
    }
}

TEST(DebugConsole, EnterRunsTheLine) {
    emu::CDebugConsole console;
    g_commands.clear();
    console.SetCommandCallback(Record, nullptr);
    Press(console, {0x48, 0});
    Press(console, {common::conkey::kEnter, 0});
    Press(console, {common::conkey::kEnter, 0});  // runs it again
    EXPECT_EQ(g_commands, (std::vector<std::string>{"h", "h"}));

    // Without a callback the line is reported.
    emu::CDebugConsole bare;
    Press(bare, {0x58, 0});
    Press(bare, {common::conkey::kPadEnter, 0});
    EXPECT_EQ(Lines(bare), (std::vector<std::string>{"Unknown command: x"}));
}

// Counts the calls that get through KeyEvent to OnKey and passes them on unchanged, so the base
// console's behaviour stays in force while the filter in front of it can be seen.
class CountingConsole : public common::CConsole {
public:
    int calls = 0;
    bool OnKey(u8 key, bool down, bool wasDown, bool emulationMode) override {
        ++calls;
        return common::CConsole::OnKey(key, down, wasDown, emulationMode);
    }
};

TEST(DebugConsole, KeyDispatch) {
    CountingConsole console;
    // A release of a key never reported down stops before OnKey.
    EXPECT_TRUE(console.KeyEvent(0x41, false, false));
    EXPECT_TRUE(console.KeyEvent(0x41, false, true));
    EXPECT_EQ(console.calls, 0);
    // In emulation mode the base gives every key to the machine.
    for (int k = 1; k < 256; ++k) {
        // The press has to come first: it puts the key on record, so the release below is a
        // matched one and returns false, unlike the lone releases above.
        EXPECT_FALSE(console.KeyEvent(static_cast<u8>(k), true, true)) << k;
        EXPECT_FALSE(console.KeyEvent(static_cast<u8>(k), false, true)) << k;
    }
    EXPECT_STREQ(console.GetInputLine().c_str(), "");
    // ReleaseKeys(true) forgets the downs; false keeps them.
    console.KeyEvent(kShift, true, false);
    console.ReleaseKeys(false);
    EXPECT_TRUE(console.IsKeyDown(kShift));
    console.ReleaseKeys(true);
    EXPECT_FALSE(console.IsKeyDown(kShift));
    // Taken after the press, which has already been counted. The release that follows finds no
    // recorded down, as ReleaseKeys(true) wiped it, so the count must not move.
    const int before = console.calls;
    EXPECT_TRUE(console.KeyEvent(kShift, false, false));
    EXPECT_EQ(console.calls, before);
}

TEST(DebugConsole, ScrollKeys) {
    using namespace common::conkey;
    // 640 x 400 shows 22 rows; 50 lines end on line 28 at the top.
    struct Case {
        const char* what;
        std::vector<Key> keys;
        // First visible line, from 0 to 50 - 22 = 28. Page Up moves a whole page, 28 - 22 = 6; a
        // second one would reach -16 and stops at 0.
        int top;
    } cases[] = {
        {"follows the end", {}, 28},
        {"up one line", {{kUp, 0}}, 27},
        {"up, down", {{kUp, 0}, {kUp, 0}, {kDown, 0}}, 27},
        {"page up", {{kPageUp, 0}}, 6},
        {"page up twice stops at the first", {{kPageUp, 0}, {kPageUp, 0}}, 0},
        {"ctrl+page up", {{kPageUp, C}}, 0},
        {"page down past the end", {{kPageUp, C}, {kPageDown, 0}, {kPageDown, 0}}, 28},
        {"ctrl+page down", {{kPageUp, C}, {kPageDown, C}}, 28},
        {"down at the end", {{kDown, 0}}, 28},
    };
    struct Surface : common::CPixelSurface {
        std::vector<u32> px;
        Surface() : px(640 * 400) {
            width_ = 640;
            height_ = 400;
            rows_ = std::make_unique<u32*[]>(400);
            // Row y starts at pixel y * 640, so row 1 at 640. These pointers lead into px, which
            // must therefore not be resized, nor the surface copied, while they are in use.
            for (int y = 0; y < 400; ++y) rows_[y] = &px[static_cast<size_t>(y) * 640];
        }
    } surface;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        emu::CDebugConsole console;
        for (int i = 0; i < 50; ++i) Print(console, Str(i));
        // The first render commits the 50 lines and puts the view at the end, so the keys have
        // something to scroll. Another follows each key, so the next one starts from an up-to-date
        // view.
        ASSERT_TRUE(console.Render(surface));
        for (const Key& k : c.keys) {
            Press(console, k);
            ASSERT_TRUE(console.Render(surface));
        }
        EXPECT_EQ(console.GetTopLine(), c.top);
    }
    // New output brings the view back to the end; the scroll stays until then.
    emu::CDebugConsole console;
    for (int i = 0; i < 50; ++i) Print(console, Str(i));
    console.Render(surface);
    Press(console, {kUp, 0});
    console.Render(surface);
    console.Render(surface);
    EXPECT_EQ(console.GetTopLine(), 27);
    Print(console, "new");
    console.Render(surface);
    // 51 lines now, so the end is at 51 - 22 = 29.
    EXPECT_EQ(console.GetTopLine(), 29);
}

}  // namespace
