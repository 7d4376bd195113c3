// The disassembler's format strings use typed standard conversions only:
// "%X" family with 32-bit values and "%llX" with 64-bit ones; no "%l"
// alone and no "%I32"/"%I64" forms.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

TEST(DasmFormats, OnlyTypedConversions) {
    const std::filesystem::path folder = std::filesystem::path(ZAN_SOURCE_DIR) / "disasm";
    ASSERT_TRUE(std::filesystem::exists(folder)) << folder;
    // "%l" not followed by a second "l", and the sized forms of other hosts.
    const std::regex bad(R"(%[-+ #0-9.]*(l[^l]|I32|I64))");
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".cpp" && entry.path().extension() != ".h") continue;
        ++files;
        std::ifstream in(entry.path());
        std::string line;
        int number = 0;
        while (std::getline(in, line)) {
            ++number;
            EXPECT_FALSE(std::regex_search(line, bad)) << entry.path().filename() << ":" << number << ": " << line;
        }
    }
    EXPECT_GT(files, 0);
}

}  // namespace
