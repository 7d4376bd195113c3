// The current instruction line: seven columns in their widths, long texts
// cut with "..", the linear PC in the address column when the disassembler
// gave none.
#include <gtest/gtest.h>

#include <string>

#include "controller/instruction_line.h"

namespace {

// One row of the column test: the inputs of a single FormatInstructionColumns call and the exact
// line it must give, trailing blanks included. Even an empty column adds its prefix, so a row with
// only an address still ends in eight spaces, and changing any prefix changes the expected lines.
struct Case {
    const char* what;
    const char* texts[7];
    // A shorter text is padded to its width and a longer one keeps width minus two characters plus
    // "..": 12 characters in width 10 become "ABCDEFGH..". Widths 0 and 1 have no room for the
    // dots, yet a non-empty text still prints both.
    i32 widths[7];
    u64 pc;
    // Matters only when the address text is empty: it then picks how many digits of the PC are
    // shown, 4 for FFFFh, 8 up to bit 31 and 16 above that.
    u64 mask;
    const char* line;
};

TEST(InstructionLine, Columns) {
    const Case cases[] = {
        {"address of 13 characters in width 13",
         {"F000:0000FFF0", "", "", "", "", "", ""},
         {13, 0, 0, 0, 0, 0, 0},
         0,
         0xFFFFFFFF,
         "[F000:0000FFF0]        "},
        {"12 characters in width 10",
         {"X", "ABCDEFGHIJKL", "", "", "", "", ""},
         {1, 10, 0, 0, 0, 0, 0},
         0,
         0xFFFFFFFF,
         "[X] ABCDEFGH..       "},
        {"a text in width 0 or 1 is two dots",
         {"X", "A", "BC", "", "", "", ""},
         {1, 0, 1, 0, 0, 0, 0},
         0,
         0xFFFFFFFF,
         "[X] ..  ..     "},
        {"nothing from the disassembler, 32-bit mask",
         {"", "", "", "", "", "", ""},
         {0, 0, 0, 0, 0, 0, 0},
         0xFFFF0,
         0xFFFFFFFF,
         "[000FFFF0]        "},
        {"20-bit mask still shows 8 digits",
         {"", "", "", "", "", "", ""},
         {0, 0, 0, 0, 0, 0, 0},
         0xFFFF0,
         0xFFFFF,
         "[000FFFF0]        "},
        {"16-bit mask shows 4 digits",
         {"", "", "", "", "", "", ""},
         {0, 0, 0, 0, 0, 0, 0},
         0x7C00,
         0xFFFF,
         "[7C00]        "},
        {"mask above bit 31 shows the whole PC",
         {"", "", "", "", "", "", ""},
         {0, 0, 0, 0, 0, 0, 0},
         0x123456789ABCull,
         0xFFFFFFFFFFFFull,
         "[0000123456789ABC]        "},
        {"the fallback address keeps a width of its own",
         {"", "", "", "", "", "", ""},
         {10, 0, 0, 0, 0, 0, 0},
         0xFFFF0,
         0xFFFFFFFF,
         "[000FFFF0  ]        "},
        {"a long address is cut",
         {"0000:7C00", "", "", "", "", "", ""},
         {7, 0, 0, 0, 0, 0, 0},
         0,
         0xFFFFFFFF,
         "[0000:..]        "},
        {"every column with its prefix",
         {"", "EA5BE000F0", "JMP", "F000:E05B", "", "", "x"},
         {0, 20, 6, 9, 3, 0, 1},
         0xFFFF0,
         0xFFFFFFFF,
         "[000FFFF0] EA5BE000F0            JMP    F000:E05B       x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        common::CNarrowString columns[7];
        // The formatter takes pointers, so the strings in columns must stay alive until the call
        // returns.
        const common::CStringBase* texts[7];
        for (int i = 0; i < 7; ++i) {
            columns[i] = c.texts[i];
            texts[i] = &columns[i];
        }
        // Starts non-empty so that a formatter which appended to the output instead of replacing
        // it would fail every row.
        common::CNarrowString out("old");
        emu::FormatInstructionColumns(texts, c.widths, c.pc, c.mask, out);
        EXPECT_EQ(std::string(out.c_str()), c.line);
    }
}

}  // namespace

namespace {

TEST(InstructionLine, StepOverTargets) {
    // Hides the Case of the column test inside this function.
    struct Case {
        const char* what;
        // In these rows flags 1 runs to the next instruction, while 3 (a jump) and 0 (not decoded)
        // step once unless forced.
        i32 length, flags;
        u64 pc, mask;
        bool forced;
        // 1 means run until address is reached, 0 means a single step.
        i32 mode;
        // In mode 1 this is (pc + length) & mask, so FFFFEh + 3 under a 20-bit mask gives 00001h;
        // in mode 0 it is the unchanged pc.
        u64 address;
    } cases[] = {
        {"a decoded sequential instruction runs to the next", 3, 1, 0xF0003, 0xFFFFFFFF, false, 1, 0xF0006},
        {"a call is sequential too", 3, 1, 0xF0003, 0xFFFFFFFF, true, 1, 0xF0006},
        {"a jump steps once", 2, 3, 0xF000A, 0xFFFFFFFF, false, 0, 0xF000A},
        {"forced, a jump runs to the next", 2, 3, 0xF000A, 0xFFFFFFFF, true, 1, 0xF000C},
        {"not decoded steps once", 2, 0, 0x7C00, 0xFFFFFFFF, false, 0, 0x7C00},
        {"forced, any known length", 2, 0, 0x7C00, 0xFFFFFFFF, true, 1, 0x7C02},
        {"no length: one step either way", 0, 1, 0x500, 0xFFFFFFFF, true, 0, 0x500},
        {"the next address wraps with the mask", 3, 1, 0xFFFFE, 0xFFFFF, false, 1, 0x00001},
        {"64-bit addresses", 5, 1, 0xFFFFFFFFFFFFFFFEull, ~0ull, false, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const emu::CStepOverTarget t = emu::ChooseStepOverTarget(c.length, c.flags, c.pc, c.mask, c.forced);
        EXPECT_EQ(t.mode, c.mode);
        EXPECT_EQ(t.address, c.address);
    }
}

}  // namespace
