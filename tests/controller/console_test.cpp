// The controller's console keeps its lines oldest first; an open line is
// continued by the next print; the title mode is a flag of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller/emulation_controller.h"

namespace {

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

}  // namespace
