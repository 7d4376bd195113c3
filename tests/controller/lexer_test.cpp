// Console command lines split into tokens: command words, numbers, quoted
// strings, the three symbols; any other character fails at its index.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller/command_lexer.h"
#include "foundation/strings.h"
#include "foundation/tokens.h"

namespace {

using common::token::kIdentifier;
using common::token::kNumber;
using common::token::kString;
using common::token::kSymbol;

struct Tok {
    u32 kind;
    std::string text;
    bool operator==(const Tok& o) const { return kind == o.kind && text == o.text; }
};

std::ostream& operator<<(std::ostream& os, const Tok& t) { return os << std::hex << t.kind << ":" << t.text; }

struct Case {
    const char* line;
    bool ok;
    int failAt;  // index of the illegal character
    std::vector<Tok> tokens;
};

TEST(CommandLexer, LinesToTokens) {
    const Case cases[] = {
        {"MOUNT FDD disk1.img", true, 0, {{kIdentifier, "MOUNT"}, {kIdentifier, "FDD"}, {kIdentifier, "disk1.img"}}},
        {"mount fdd \"my disk.img\"",
         true,
         0,
         {{kIdentifier, "mount"}, {kIdentifier, "fdd"}, {kString, "\"my disk.img\""}}},
        {"STEP 5", true, 0, {{kIdentifier, "STEP"}, {kNumber, "5"}}},
        {"STEP -1", false, 5, {}},
        {"a,b", true, 0, {{kIdentifier, "a"}, {kSymbol, ","}, {kIdentifier, "b"}}},
        {"a:b", true, 0, {{kIdentifier, "a"}, {kSymbol, ":"}, {kIdentifier, "b"}}},
        {"\"abc", true, 0, {{kString, "\"abc"}}},
        {"   ", true, 0, {}},
        {"", true, 0, {}},
        {"_x", false, 0, {}},
        {"x_", false, 1, {}},
        // Decimal only: a hex prefix or suffix splits off as a word.
        {"0x10", true, 0, {{kNumber, "0"}, {kIdentifier, "x10"}}},
        {"10h", true, 0, {{kNumber, "10"}, {kIdentifier, "h"}}},
        // A leading dot is a symbol of its own.
        {".img", true, 0, {{kSymbol, "."}, {kIdentifier, "img"}}},
        {"..", true, 0, {{kSymbol, "."}, {kSymbol, "."}}},
        {"\"\"x", true, 0, {{kString, "\"\""}, {kIdentifier, "x"}}},
        {"\"a\"\"b\"", true, 0, {{kString, "\"a\""}, {kString, "\"b\""}}},
        {"h\t1", true, 0, {{kIdentifier, "h"}, {kNumber, "1"}}},
        {"a/b", false, 1, {}},
        {"a\\b", false, 1, {}},
        {"x=1", false, 1, {}},
        {"f(1)", false, 1, {}},
        {"ab \xC4", false, 3, {}},
        {"a\x01", false, 1, {}},
        // Inside a string every byte is text.
        {"\"a_b/\xC4\"", true, 0, {{kString, "\"a_b/\xC4\""}}},
        // A line feed that starts a token has no recogniser that takes it.
        {"a\n", false, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        common::CNarrowString line(c.line);
        common::CTokenizer tokenizer;
        const common::CTokenizer::Result* r = tokenizer.Tokenize(line, emu::SelectCommandRecognizer, nullptr);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->ok, c.ok);
        if (!c.ok) {
            EXPECT_EQ(r->position, c.failAt);
            continue;
        }
        std::vector<Tok> got;
        if (tokenizer.GetCount() > 0) {
            EXPECT_EQ(tokenizer.GetAt(0)->GetKind(), common::token::kRoot);
        }
        for (int i = 1; i < tokenizer.GetCount(); ++i) {
            common::CNarrowString text;
            EXPECT_TRUE(tokenizer.GetTokenText(i, line, text));
            got.push_back({tokenizer.GetAt(i)->GetKind(), text.c_str()});
        }
        EXPECT_EQ(got, c.tokens);
    }
}

TEST(CommandLexer, PreviousKindOfEachToken) {
    // 2 after white space, the neighbour's kind when adjacent, 0 first.
    common::CNarrowString line("go a,b");
    common::CTokenizer tokenizer;
    ASSERT_TRUE(tokenizer.Tokenize(line, emu::SelectCommandRecognizer, nullptr)->ok);
    ASSERT_EQ(tokenizer.GetCount(), 5);
    const u32 expected[] = {0, 2, kIdentifier, kSymbol};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(tokenizer.GetAt(i + 1)->GetPreviousKind(), expected[i]) << i;
}

TEST(CommandLexer, CharacterClasses) {
    int spaces = 0, digits = 0, letters = 0;
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        spaces += emu::IsCommandSpace(c);
        digits += emu::IsCommandDigit(c);
        letters += emu::IsCommandLetter(c);
        if (b >= 0x80) {
            EXPECT_EQ(emu::SelectCommandRecognizer(&c, 0), nullptr) << b;
        }
    }
    EXPECT_EQ(spaces, 6);
    EXPECT_EQ(digits, 10);
    EXPECT_EQ(letters, 52);
}

}  // namespace
