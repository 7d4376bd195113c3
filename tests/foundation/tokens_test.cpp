/*
 * Feeds short texts through a tokenizer with a hand-written lexer and compares the tokens, failure
 * reports, cut-out text and cursor moves with expected values. For each token a selector picks a
 * recogniser from the first character; the recogniser is offered characters with a rising index
 * until it refuses, and the kind left in the state decides what is stored. Plain tokens hold a
 * position and a length, so the source line must be handed in again to read their text. The
 * selector logs its calls in one global list that grows across runs, so tests that inspect it
 * clear it first.
 */
#include "foundation/tokens.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "foundation/strings.h"

using namespace common;
namespace tk = common::token;

namespace {

// A small lexer: identifiers, numbers, skipped blanks, line feeds, runs of
// '=' and single-character symbols; '#' is a symbol that marks the state
// for the selector. Special characters drive the failure paths: '?' has no
// recogniser, '!' is refused when offered, '@' runs to the end of the text
// and then reports no kind.
bool Identifier(const char* here, const char*, int index, u32* state) {
    // A null pointer is the call made at the end of the text. Refusing it ends the token, and the
    // state keeps the kind set by the last accepted character.
    if (!here) return false;
    // The character tests of the C library are undefined for negative values, which a plain char
    // above 127 can have, hence the cast.
    const unsigned char c = static_cast<unsigned char>(*here);
    // Digits count only after the first character: "a1" is one identifier, while "1a" gives the
    // number "1" and then the identifier "a".
    if (!std::isalpha(c) && !(index > 0 && std::isdigit(c))) return false;
    *state = tk::kIdentifier;
    return true;
}
bool Number(const char* here, const char*, int, u32* state) {
    if (!here || !std::isdigit(static_cast<unsigned char>(*here))) return false;
    *state = tk::kNumber;
    return true;
}
bool Blank(const char* here, const char*, int, u32* state) {
    if (!here || (*here != ' ' && *here != '\t')) return false;
    *state = tk::kSkip;
    return true;
}
bool LineFeed(const char* here, const char*, int index, u32* state) {
    // Refusing a second character makes each line feed a token of its own, so "\n\n" ends two
    // lines and not one.
    if (!here || index > 0 || *here != '\n') return false;
    *state = tk::kLineBreak;
    return true;
}
bool Symbol(const char* here, const char* start, int index, u32* state) {
    if (!here) return false;
    // A longer symbol needs '=' both at its start and here: "==" is one token, but "+=" and "=+"
    // are two each.
    if (index > 0 && !(*start == '=' && *here == '=')) return false;
    *state = tk::kSymbol;
    return true;
}
bool Marked(const char* here, const char*, int index, u32* state) {
    // Takes one character. The mark is or-ed into the kind so that the next selector call can see
    // it; the stored token keeps the kind without it.
    if (!here || index > 0) return false;
    *state = tk::kSymbol | tk::kSelectorMark;
    return true;
}
// Refuses even at index 0, which leaves a token of length 0 and fails the run at that place.
bool Refuse(const char*, const char*, int, u32*) { return false; }
// Accepts every character and then sets the kind to 0 on the end-of-text call, so the run fails
// only after the whole rest of the text has been taken.
bool DiesAtEnd(const char* here, const char*, int, u32* state) {
    *state = here ? tk::kString : 0;
    return here != nullptr;
}

// The previous kind passed to each selector call, in call order, skipped blanks and line feeds
// included.
std::vector<u32> g_selectorPrevious;

CTokenizer::Recogniser Select(const char* here, u32 previousKind) {
    g_selectorPrevious.push_back(previousKind);
    // Reads the character without a null test: unlike a recogniser, the selector relies on being
    // called only while text is left.
    const unsigned char c = static_cast<unsigned char>(*here);
    if (std::isalpha(c)) return Identifier;
    if (std::isdigit(c)) return Number;
    switch (c) {
    case ' ':
    case '\t': return Blank;
    case '\n': return LineFeed;
    case '?': return nullptr;
    case '!': return Refuse;
    case '@': return DiesAtEnd;
    case '#': return Marked;
    default: return Symbol;
    }
}

struct Expect {
    u32 kind;
    const char* text;
    int position;  // relative to the root; absolute for a root
    // Kind of the token recognised just before this one, even when that one was skipped and is not
    // in the list.
    u32 previous;
};

// The count is compared first, so the loop never asks for a missing token. A failed ASSERT leaves
// only this helper; the calling test goes on after it.
void CheckTokens(CTokenizer& t, const CStringBase& source, const std::vector<Expect>& want) {
    ASSERT_EQ(t.GetCount(), static_cast<int>(want.size()));
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "token " << i);
        CToken* token = t.GetAt(static_cast<int>(i));
        ASSERT_NE(token, nullptr);
        EXPECT_EQ(token->GetKind(), want[i].kind);
        EXPECT_EQ(token->GetPosition(), want[i].position);
        EXPECT_EQ(token->GetPreviousKind(), want[i].previous);
        CNarrowString text;
        EXPECT_TRUE(t.GetTokenText(static_cast<int>(i), source, text));
        EXPECT_EQ(text.str(), want[i].text);
    }
}

TEST(Tokenizer, SplitsTextAndRecordsPreviousKinds) {
    const CNarrowString source("ab 12+x");
    CTokenizer t;
    g_selectorPrevious.clear();
    const CTokenizer::Result* r = t.Tokenize(source, Select, nullptr);
    ASSERT_TRUE(r->ok);
    // The result belongs to the tokenizer, so the pointer is good only while the tokenizer lives.
    EXPECT_EQ(r, &t.GetResult());
    // The root covers the whole line and comes first. The blank at offset 2 has no entry, yet it
    // shows up as the previous kind of "12".
    CheckTokens(t, source,
                {{tk::kRoot, "ab 12+x", 0, 0},
                 {tk::kIdentifier, "ab", 0, 0},
                 {tk::kNumber, "12", 3, tk::kSkip},
                 {tk::kSymbol, "+", 5, tk::kNumber},
                 {tk::kIdentifier, "x", 6, tk::kSymbol}});
    // Five calls for four tokens, because the blank needs a recogniser too. The first call gets 0,
    // as nothing came before it.
    EXPECT_EQ((std::vector<u32>{0, tk::kIdentifier, tk::kSkip, tk::kNumber, tk::kSymbol}), g_selectorPrevious);
    EXPECT_EQ(t.GetAt(0)->GetExtra(), 0);
    EXPECT_EQ(t.GetAt(4)->GetAnchor(), t.GetAt(0));
    // The absolute position is the anchor's position plus the token's own: 0 + 6.
    EXPECT_EQ(t.GetAt(4)->GetAbsolutePosition(), 6);

    // The same text held wide gives the same tokens.
    const CWideString wide("ab 12+x");
    CTokenizer tw;
    ASSERT_TRUE(tw.Tokenize(wide, Select, nullptr)->ok);
    EXPECT_EQ(tw.GetCount(), 5);
    CWideString out;
    EXPECT_TRUE(tw.GetTokenText(2, wide, out));
    EXPECT_EQ(out.CompareW(u"12"), 0);
}

TEST(Tokenizer, EmptyAndSkipOnlyTexts) {
    // Blanks are recognised and then dropped. A root is made only when a line gets its first real
    // token, so these runs succeed with an empty list.
    for (const char* text : {"", "   ", " \t "}) {
        CTokenizer t;
        // The string is a temporary that is gone after this statement; the result can still be
        // read because it does not live in the string.
        const CTokenizer::Result* r = t.Tokenize(CNarrowString(text), Select, nullptr);
        EXPECT_TRUE(r->ok) << '"' << text << '"';
        EXPECT_EQ(t.GetCount(), 0) << '"' << text << '"';  // no root for a line without tokens
    }
    CTokenizer t;
    // A missing selector is reported as a failed run, with nothing added to the list.
    EXPECT_FALSE(t.Tokenize(CNarrowString("a"), nullptr, nullptr)->ok);
    EXPECT_EQ(t.GetCount(), 0);
}

TEST(Tokenizer, FailuresReportThePlace) {
    const struct {
        const char* text;
        // The position counts from the start of the text, the column from the last line feed: in
        // "a\n\nb 1!" the '!' is at offset 6 and the line feed at 2, so the column is 4. The
        // length is what the failing token had taken so far, or 1 when no recogniser was found.
        // Kept tokens include roots: that text keeps two roots, "a", "b" and "1".
        int line, column, position, length, tokensKept;
    } cases[] = {
        {"abc?", 0, 3, 3, 1, 2},          // no recogniser at offset 3
        {"ab!", 0, 2, 2, 0, 2},           // first character refused
        {"x @@@", 0, 2, 2, 3, 2},         // no kind at the end-of-text call
        {"a\nbc?", 1, 3, 4, 1, 4},        // the column counts from the line feed
        {"a\n\nb 1!", 2, 4, 6, 0, 5},     // the empty line still counts
        {"?", 0, 0, 0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CTokenizer t;
        const CTokenizer::Result* r = t.Tokenize(CNarrowString(c.text), Select, nullptr);
        EXPECT_FALSE(r->ok);
        EXPECT_EQ(r->line, c.line);
        EXPECT_EQ(r->column, c.column);
        EXPECT_EQ(r->position, c.position);
        EXPECT_EQ(r->length, c.length);
        // Tokens made before the failure stay in the list, so a caller that wants none of them has
        // to clear it.
        EXPECT_EQ(t.GetCount(), c.tokensKept);
    }

    // A factory that makes no token for a kind fails the run there.
    CTokenizer t;
    auto noNumbers = [](u32 kind) { return kind == tk::kNumber ? nullptr : CreateToken(kind); };
    const CTokenizer::Result* r = t.Tokenize(CNarrowString("ab 123"), Select, noNumbers);
    EXPECT_FALSE(r->ok);
    // The place is the start of the number and not its end, and the length is that of the whole
    // number. The root and "ab" are kept.
    EXPECT_EQ(r->position, 3);
    EXPECT_EQ(r->length, 3);
    EXPECT_EQ(t.GetCount(), 2);
}

TEST(Tokenizer, LinesGetTheirOwnRoots) {
    const CNarrowString source("a\nb");
    CTokenizer t;
    ASSERT_TRUE(t.Tokenize(source, Select, nullptr)->ok);
    // The second root starts at the line feed, offset 1, though its text leaves the line feed out.
    // That is why "b" is at 1 relative to its root and at 1 + 1 = 2 in the text.
    CheckTokens(t, source,
                {{tk::kRoot, "a", 0, 0},
                 {tk::kIdentifier, "a", 0, 0},
                 {tk::kRoot, "b", 1, tk::kLineBreak},  // its leading line feed skipped
                 {tk::kIdentifier, "b", 1, tk::kLineBreak}});
    // The extra value of a root is the index of its line, counted from 0.
    EXPECT_EQ(t.GetAt(2)->GetExtra(), 1);
    EXPECT_EQ(t.GetAt(3)->GetAnchor(), t.GetAt(2));
    EXPECT_EQ(t.GetAt(3)->GetAbsolutePosition(), 2);

    const CNarrowString gap("a\n\nb");
    CTokenizer g;
    ASSERT_TRUE(g.Tokenize(gap, Select, nullptr)->ok);
    ASSERT_EQ(g.GetCount(), 4);  // no root for the empty line
    EXPECT_EQ(g.GetAt(2)->GetKind(), tk::kRoot);
    // The empty line makes no root but still uses up index 1. This root starts at the second line
    // feed, offset 2, and "b" follows at 2 + 1 = 3.
    EXPECT_EQ(g.GetAt(2)->GetExtra(), 2);
    EXPECT_EQ(g.GetAt(2)->GetPosition(), 2);
    EXPECT_EQ(g.GetAt(3)->GetPosition(), 1);

    // A second run appends after the first; Clear empties the list.
    ASSERT_TRUE(g.Tokenize(CNarrowString("z"), Select, nullptr)->ok);
    // Four tokens from before plus a new root and "z".
    EXPECT_EQ(g.GetCount(), 6);
    g.Clear();
    EXPECT_EQ(g.GetCount(), 0);
    EXPECT_EQ(g.GetAt(0), nullptr);
}

TEST(Tokenizer, SelectorMarkReachesOnlyTheSelector) {
    const CNarrowString source("#a");
    CTokenizer t;
    g_selectorPrevious.clear();
    ASSERT_TRUE(t.Tokenize(source, Select, nullptr)->ok);
    ASSERT_EQ(t.GetCount(), 3);
    EXPECT_EQ(t.GetAt(1)->GetKind(), tk::kSymbol);
    EXPECT_EQ(t.GetAt(2)->GetPreviousKind(), tk::kSymbol);
    // The selector gets the mark with the kind, while both the stored kind and the stored previous
    // kind above come without it.
    EXPECT_EQ((std::vector<u32>{0, tk::kSymbol | tk::kSelectorMark}), g_selectorPrevious);
}

TEST(Tokens, LengthFieldsKeepTheirWidth) {
    const struct {
        u32 kind;
        // A length is cut to the width of the field in the token's class: 300 - 256 = 44 in one
        // byte, 70000 - 65536 = 4464 in two. Strings, specials and roots hold larger values whole.
        int set, got;
    } cases[] = {
        {tk::kBasic, 300, 44},       {tk::kSymbol, 300, 44},     {tk::kChar, 255, 255},
        {tk::kNumber, 300, 300},     {tk::kNumber, 70000, 4464}, {tk::kIdentifier, 65535, 65535},
        {tk::kString, 70000, 70000}, {tk::kSpecial, 1 << 20, 1 << 20}, {tk::kRoot, 70000, 70000},
    };
    for (const auto& c : cases) {
        auto token = CreateToken(c.kind);
        ASSERT_TRUE(token);
        EXPECT_EQ(token->GetKind(), c.kind);
        // A new token has no place yet; -1 stands until a position is set.
        EXPECT_EQ(token->GetPosition(), -1);
        token->SetLength(c.set);
        EXPECT_EQ(token->GetLength(), c.got) << std::hex << c.kind;
    }
    // A kind that has no class gives no token instead of a basic one, so the result has to be
    // tested before use.
    for (u32 kind : {0u, 1u, 2u, 0x80u, 0x400u, 0x1010u}) EXPECT_FALSE(CreateToken(kind)) << kind;
    EXPECT_EQ(CreateToken(tk::kRoot)->GetExtra(), -1);

    // Through the engine: 300 '=' make one symbol token, 300 digits one number.
    const std::string text = std::string(300, '=') + " " + std::string(300, '7');
    const CNarrowString source(text.c_str());
    CTokenizer t;
    ASSERT_TRUE(t.Tokenize(source, Select, nullptr)->ok);
    ASSERT_EQ(t.GetCount(), 3);
    // The run does not fail on the long symbol; its length just wraps to 44, while the number has
    // room for 300.
    EXPECT_EQ(t.GetAt(1)->GetLength(), 44);
    EXPECT_EQ(t.GetAt(2)->GetLength(), 300);
}

TEST(Tokens, CuttingText) {
    const CNarrowString source("ab 1 xyz");
    CTokenizer t;
    ASSERT_TRUE(t.Tokenize(source, Select, nullptr)->ok);
    CToken* ab = t.GetAt(1);
    CToken* one = t.GetAt(2);
    CToken* xyz = t.GetAt(3);
    const struct {
        CToken* token;
        // Characters dropped at each end of the token. Together they may use up the token, which
        // gives an empty text (2 - 1 - 1 = 0 for "ab"), but not more than that. A negative start
        // skip widens the cut to the left as long as it stays on the line: "xyz" begins at 5, so
        // -1 starts at the blank at 4, while -5 on "ab" would start before the line. An end skip
        // of -1 on "xyz" would pass the end of the line at 8.
        int skipStart, skipEnd;
        bool ok;
        const char* text;
    } cases[] = {
        {ab, 1, 1, true, ""},  {one, 1, 1, false, ""}, {one, 1, 0, true, ""}, {xyz, 1, 0, true, "yz"},
        {xyz, 0, 2, true, "x"}, {xyz, 1, 1, true, "y"}, {xyz, 3, 1, false, ""}, {xyz, -1, 0, true, " xyz"},
        {xyz, 0, -1, false, ""}, {ab, -5, 0, false, ""},
    };
    for (const auto& c : cases) {
        // The old content shows that a successful cut replaces it, also when the cut is empty.
        CNarrowString out("junk");
        EXPECT_EQ(c.token->GetText(source, out, c.skipStart, c.skipEnd), c.ok) << c.skipStart << "," << c.skipEnd;
        if (c.ok) {
            EXPECT_EQ(out.str(), c.text);
        }
    }

    // A line too short for the token, and first characters.
    CNarrowString out;
    // The token ends at offset 8 and this line has 7 characters; the cut is refused, not
    // shortened.
    EXPECT_FALSE(xyz->GetText(CNarrowString("ab 1 xy"), out, 0, 0));
    char c = 0;
    EXPECT_TRUE(xyz->GetFirstChar(source, &c));
    EXPECT_EQ(c, 'x');
    EXPECT_FALSE(xyz->GetFirstChar(CNarrowString("ab"), &c));

    // Tokens without an anchor or a length have no text.
    CIdentifierToken loose;
    // Position and length would fit the source, so the missing anchor alone makes the calls below
    // fail.
    loose.SetPosition(0);
    loose.SetLength(2);
    EXPECT_FALSE(loose.GetText(source, out, 0, 0));
    EXPECT_FALSE(loose.GetFirstChar(source, &c));
    EXPECT_EQ(loose.GetAbsolutePosition(), -1);
    loose.SetAnchor(t.GetAt(0));
    loose.SetLength(0);
    EXPECT_FALSE(loose.GetText(source, out, 0, 0));
    EXPECT_FALSE(loose.GetFirstChar(source, &c));
}

TEST(Tokenizer, GetAtWalksFromItsCursor) {
    const CNarrowString source("a b c d e f g");
    CTokenizer t;
    ASSERT_TRUE(t.Tokenize(source, Select, nullptr)->ok);
    ASSERT_EQ(t.GetCount(), 8);
    // The leading zero character fills the root's slot, so that index 1 is 'a' and the letters
    // line up with the token indexes.
    const char* names = "\0abcdefg";
    // Steps forward and back, a repeat and longer jumps: a lookup that depended wrongly on the one
    // before it would give a neighbour's text.
    for (int index : {0, 1, 2, 1, 5, 0, 7, 3, 4, 4, 6}) {
        CNarrowString text;
        ASSERT_TRUE(t.GetTokenText(index, source, text)) << index;
        if (index == 0) {
            EXPECT_EQ(t.GetAt(index)->GetKind(), tk::kRoot);
        } else {
            EXPECT_EQ(text.str(), std::string(1, names[index])) << index;
        }
    }
    EXPECT_EQ(t.GetAt(8), nullptr);
    EXPECT_EQ(t.GetAt(-1), nullptr);
    CNarrowString text;
    EXPECT_FALSE(t.GetTokenText(8, source, text));
}

TEST(Tokens, TextCopiesAndTypedTokens) {
    CNarrowString source("ab 42");
    CTokenizer t;
    ASSERT_TRUE(t.Tokenize(source, Select, nullptr)->ok);
    const CToken* number = t.GetAt(2);
    // The copy holds the characters in a string of the source's class. Its own kind is the text
    // kind, and the token's kind is kept beside it; it has no anchor or length, so it cannot be
    // cut from a line.
    auto copy = number->CreateTextCopy(source);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->GetKind(), tk::kText);
    EXPECT_EQ(copy->GetSourceKind(), tk::kNumber);
    EXPECT_EQ(copy->GetTextObject()->GetKind(), source.GetKind());
    EXPECT_STREQ(copy->GetTextObject()->GetNarrowText(), "42");
    CNarrowString out;
    char c = 0;
    EXPECT_FALSE(copy->GetText(source, out, 0, 0));
    EXPECT_FALSE(copy->GetFirstChar(source, &c));
    EXPECT_EQ(copy->GetAnchor(), nullptr);
    EXPECT_EQ(copy->GetLength(), 0);

    // Joins the two halves: place, length and anchor come from the token, the characters from the
    // copy, and the kind selects the class.
    auto typed = CTokenWithText::MakeTyped(*number, *copy);
    ASSERT_TRUE(typed);
    EXPECT_NE(dynamic_cast<CNumberTokenWithText*>(typed.get()), nullptr);
    EXPECT_EQ(typed->GetKind(), tk::kNumber);
    EXPECT_EQ(typed->GetPosition(), number->GetPosition());
    EXPECT_EQ(typed->GetLength(), 2);
    EXPECT_EQ(typed->GetAnchor(), number->GetAnchor());
    // The text is the copy's, whatever line is given, even after the
    // source has changed.
    source = "zzzzz";
    for (const char* line : {"", "something else entirely"}) {
        EXPECT_TRUE(typed->GetText(CNarrowString(line), out, 0, 0));
        EXPECT_EQ(out.str(), "42");
        EXPECT_TRUE(typed->GetFirstChar(CNarrowString(line), &c));
        EXPECT_EQ(c, '4');
    }
    EXPECT_TRUE(typed->GetText(source, out, 1, 0));
    EXPECT_EQ(out.str(), "2");
    // The skips are checked against the held text: 2 + 1 is more than its two characters.
    EXPECT_FALSE(typed->GetText(source, out, 2, 1));

    // Each kind gets its class; roots keep their line index.
    const CNarrowString lines("x\ny");
    CTokenizer l;
    ASSERT_TRUE(l.Tokenize(lines, Select, nullptr)->ok);
    // The list is root, "x", root, "y", so index 2 is the root of the second line.
    const CToken* root1 = l.GetAt(2);
    auto rootCopy = root1->CreateTextCopy(lines);
    ASSERT_TRUE(rootCopy);
    EXPECT_STREQ(rootCopy->GetTextObject()->GetNarrowText(), "y");
    auto rootTyped = CTokenWithText::MakeTyped(*root1, *rootCopy);
    ASSERT_TRUE(rootTyped);
    EXPECT_EQ(rootTyped->GetKind(), tk::kRoot);
    EXPECT_EQ(rootTyped->GetExtra(), 1);

    const CTokenWithText none(CNarrowString("q").Duplicate(), 0x80);
    // The number token is fine; it is the source kind of the text, one that has no class, that
    // makes this fail.
    EXPECT_FALSE(CTokenWithText::MakeTyped(*number, none));

    // A token whose text cannot be cut makes no copy.
    CSymbolToken loose;
    EXPECT_FALSE(loose.CreateTextCopy(lines));
}

TEST(TokenCursor, WalksAndFinds) {
    const CNarrowString source("a 1 b 2");
    CTokenizer t;
    ASSERT_TRUE(t.Tokenize(source, Select, nullptr)->ok);
    ASSERT_EQ(t.GetCount(), 5);

    CTokenCursor cursor(t, &source);
    CNarrowString out("keep");
    EXPECT_EQ(cursor.GetIndex(), -1);
    EXPECT_FALSE(cursor.GetText(out, nullptr));
    // Before the first entry and with no token to read, the call fails and leaves the output as it
    // was.
    EXPECT_EQ(out.str(), "keep");
    EXPECT_EQ(cursor.FindNextOfKind(tk::kNumber), nullptr);  // before the first entry
    EXPECT_EQ(cursor.GetIndex(), -1);

    cursor.Next();
    EXPECT_EQ(cursor.GetIndex(), 0);
    // The search begins at the current entry and moves the cursor to the match, here from 0 to 2.
    // To find the next one the caller has to step first, or it gets the same token again.
    CToken* first = cursor.FindNextOfKind(tk::kNumber);
    ASSERT_EQ(first, t.GetAt(2));
    EXPECT_EQ(cursor.GetIndex(), 2);
    EXPECT_EQ(cursor.FindNextOfKind(tk::kNumber), first);  // stays on a match
    EXPECT_TRUE(cursor.GetText(out, nullptr));              // the default line
    EXPECT_EQ(out.str(), "1");
    cursor.Next();
    EXPECT_EQ(cursor.FindNextOfKind(tk::kNumber), t.GetAt(4));
    cursor.Next();
    EXPECT_EQ(cursor.GetIndex(), 5);
    EXPECT_FALSE(cursor.GetText(out, &source));
    cursor.Next();
    EXPECT_EQ(cursor.GetIndex(), 5);  // parked at the end

    CTokenCursor miss(t);
    miss.Next();
    miss.Next();
    EXPECT_EQ(miss.FindNextOfKind(tk::kSpecial), nullptr);
    // A search without a match leaves the cursor behind the last entry, so the old place is lost.
    EXPECT_EQ(miss.GetIndex(), 5);
    CTokenCursor noLine(t);
    noLine.Next();
    EXPECT_FALSE(noLine.GetText(out, nullptr));
    // On an entry but with no line, neither its own nor a given one, the failing call does clear
    // the output, unlike the call before the first entry.
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_TRUE(noLine.GetText(out, &source));
    EXPECT_EQ(out.str(), "a 1 b 2");
}

}  // namespace
