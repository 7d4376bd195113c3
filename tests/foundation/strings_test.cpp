#include "foundation/strings.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

using common::CNarrowString;
using common::CPathString;
using common::CStringBase;
using common::CWideString;

namespace {

std::string Text(const CStringBase& s) { return s.GetNarrowText(); }

// What a format gave, and what it should give.
struct FormatCase {
    std::string got;
    const char* expected;
};

// Formats like a text read at run time, which the compiler cannot check.
std::string Unchecked(const char* format, ...) {
    va_list args;
    va_start(args, format);
    CNarrowString text;
    text.AppendFormatV(format, args);
    va_end(args);
    return text.str();
}

TEST(Strings, HighBytesWidenAndNarrowBack) {
    std::string bytes;
    for (int b = 0x80; b <= 0xFF; ++b) bytes.push_back(static_cast<char>(b));
    CNarrowString narrow(bytes.c_str());
    const char16_t* wide = narrow.GetWideText();
    for (int i = 0; i < 128; ++i) EXPECT_EQ(wide[i], 0x80 + i);
    CNarrowString back;
    back.AssignW(wide);
    EXPECT_EQ(back.str(), bytes);

    CWideString w(u"\u0141");
    EXPECT_EQ(w.GetNarrowText()[0], 0x41);
    EXPECT_EQ(w.GetCharAt(0), 0x41);
}

TEST(Strings, MidRanges) {
    struct Case {
        int start, count;
        const char* expected;
    } cases[] = {{-3, 5, "ab"}, {4, 10, "ef"}, {6, 1, ""}, {9, 1, ""}, {2, 0, ""}, {0, 6, "abcdef"}, {-10, 3, ""}};
    CNarrowString narrow("abcdef");
    CWideString wide("abcdef");
    for (const Case& c : cases) {
        EXPECT_EQ(Text(*narrow.Mid(c.start, c.count)), c.expected) << c.start << "," << c.count;
        EXPECT_EQ(Text(*wide.Mid(c.start, c.count)), c.expected) << c.start << "," << c.count;
    }
    CPathString path("dir/file");
    EXPECT_EQ(path.Mid(0, 3)->GetKind(), 2);
    EXPECT_EQ(dynamic_cast<CPathString*>(path.Mid(0, 3).get()), nullptr);
    std::unique_ptr<CPathString> clone = path.Clone();
    EXPECT_EQ(clone->CompareString(path), 0);
    EXPECT_TRUE(path.CreateEmpty()->IsEmpty());
}

TEST(Strings, DeleteAndInsert) {
    struct DeleteCase {
        int pos, count;
        const char* expected;
    } deletes[] = {{-2, 4, "cdef"}, {10, 2, "abcdef"}, {1, 2, "adef"}, {4, 100, "abcd"}, {0, 0, "abcdef"}};
    for (const auto& c : deletes) {
        CNarrowString n("abcdef");
        CWideString w("abcdef");
        n.Delete(c.pos, c.count);
        w.Delete(c.pos, c.count);
        EXPECT_EQ(Text(n), c.expected);
        EXPECT_EQ(Text(w), c.expected);
    }
    struct InsertCase {
        int pos;
        const char* expected;
    } inserts[] = {{0, "XYabc"}, {3, "abcXY"}, {7, "abcXY"}, {-5, "XYabc"}, {1, "aXYbc"}};
    for (const auto& c : inserts) {
        CNarrowString n("abc");
        CWideString w("abc");
        n.Insert("XY", c.pos);
        w.Insert("XY", c.pos);
        EXPECT_EQ(Text(n), c.expected);
        EXPECT_EQ(Text(w), c.expected);
    }
    CNarrowString empty;
    empty.Insert("XY", 5);
    EXPECT_EQ(Text(empty), "XY");
    CNarrowString c("ac");
    c.InsertChar('b', 1);
    c.InsertChar(0, 1);
    EXPECT_EQ(Text(c), "abc");
}

TEST(Strings, FindAndReverseFind) {
    CNarrowString aba("aba");
    CWideString waba("aba");
    for (const CStringBase* s : {static_cast<const CStringBase*>(&aba), static_cast<const CStringBase*>(&waba)}) {
        EXPECT_EQ(s->ReverseFind('a', 0), -1);
        EXPECT_EQ(s->ReverseFind('a', -1), 2);
        EXPECT_EQ(s->ReverseFind('a', 2), 0);
        EXPECT_EQ(s->Find('a', 5), -1);
        EXPECT_EQ(s->Find('a', 1), 2);
        EXPECT_EQ(s->Find('b', -4), 1);
        EXPECT_EQ(s->FindW(u'b', 0), 1);
    }
}

TEST(Strings, EqualsRight) {
    CNarrowString disk("disk.iso");
    CWideString iso(".iso");
    CNarrowString upper(".ISO");
    CNarrowString a("a.iso");
    EXPECT_TRUE(disk.EqualsRight(CNarrowString(".iso"), 4));
    EXPECT_TRUE(disk.EqualsRight(iso, 4));
    EXPECT_TRUE(iso.EqualsRight(disk, 4));
    EXPECT_FALSE(a.EqualsRight(upper, 4));
    EXPECT_TRUE(a.EqualsRight(upper, 0));
    // A count beyond either length compares the lengths only.
    EXPECT_FALSE(a.EqualsRight(upper, 5));
    EXPECT_TRUE(CNarrowString("ab").EqualsRight(CWideString("xy"), 3));
}

TEST(Strings, TrimAndUpper) {
    CNarrowString n("  a b \t");
    CWideString w("  a b \t");
    n.Trim();
    w.Trim();
    EXPECT_EQ(Text(n), "a b");
    EXPECT_EQ(Text(w), "a b");
    CNarrowString blank(" \t \t");
    blank.Trim();
    EXPECT_TRUE(blank.IsEmpty());
    CWideString up(u"Program Files\u00e9");
    up.MakeUpper();
    EXPECT_EQ(up.CompareW(u"PROGRAM FILES\u00e9"), 0);
}

TEST(Strings, CompareAcrossKinds) {
    CNarrowString abc("abc");
    CWideString abd("abd");
    EXPECT_LT(abc.CompareString(abd), 0);
    EXPECT_GT(abd.CompareString(abc), 0);
    EXPECT_EQ(CNarrowString("ab").CompareString(CWideString("ab")), 0);
    EXPECT_LT(CNarrowString("ab").Compare("abc"), 0);
    EXPECT_GT(CWideString("abc").Compare("ab"), 0);
    // Units compare unsigned: 0xE9 is above 'z'.
    EXPECT_GT(CNarrowString("\xe9").Compare("z"), 0);
    EXPECT_TRUE(CNarrowString::IsLess(CNarrowString("a"), CNarrowString("b")));
}

TEST(Strings, AssignAppendAcrossKinds) {
    CNarrowString n;
    n.Assign("abcdef", 3);
    EXPECT_EQ(Text(n), "abc");
    // A wide unit narrows to its low byte: U+0165 becomes 'e'.
    n.AppendString(CWideString(u"d\u0165"));
    EXPECT_EQ(n.str(), "abcde");
    CWideString w;
    w.Assign("hello", 2);
    EXPECT_EQ(w.CompareW(u"he"), 0);
    w.AssignString(CNarrowString("\xff"));
    EXPECT_EQ(w.GetWideCharAt(0), 0xFF);
    w.Append(nullptr);
    w.Assign(nullptr);
    EXPECT_TRUE(w.IsEmpty());
    // The cached view follows every change.
    CNarrowString cached("ab");
    EXPECT_EQ(cached.GetWideText()[1], u'b');
    cached.Append("c");
    EXPECT_EQ(cached.GetWideText()[2], u'c');
    CWideString sum = CWideString("x") + "y" + CWideString("z");
    EXPECT_EQ(Text(sum), "xyz");
}

TEST(Strings, Formatting) {
    // The system's own length prefixes, as texts read at run time use them.
    EXPECT_EQ(Unchecked("%s%.2I32x%s%s", "", 10, "", ","), "0a,");
    EXPECT_EQ(Unchecked("DVEVT%ld %.1ld %lX %I64X %llX", 7, 3, 0xABCDu, 0x123456789ULL, 0xFULL),
              "DVEVT7 3 ABCD 123456789 F");
    CNarrowString s;
    for (int n : {1022, 1023, 5000, 100000}) {
        CWideString w;
        w.Format("%s", std::string(n, 'q').c_str());
        EXPECT_EQ(w.GetLength(), n);
    }
    s.Format(nullptr);
    EXPECT_TRUE(s.IsEmpty());
}

TEST(Strings, FormatsWideTextsAndUnits) {
    const char16_t* disk = u"Disk \u00e9";
    const FormatCase cases[] = {
        {Unchecked("[%ls]", disk), "[Disk \xe9]"},
        {Unchecked("[%8ls]", disk), "[  Disk \xe9]"},
        {Unchecked("[%-8ls]", disk), "[Disk \xe9  ]"},
        {Unchecked("[%.3ls]", disk), "[Dis]"},
        // Units above 0xFF keep their low byte, as every narrowing does.
        {Unchecked("[%lc%lc]", u'\u00e9', u'\u0141'), "[\xe9" "A]"},
        {Unchecked("[%ls]", static_cast<const char16_t*>(nullptr)), "[(null)]"},
        // The arguments after a wide text are still found.
        {Unchecked("%ls=%d, %s", u"A:", 3, "b"), "A:=3, b"},
    };
    for (const FormatCase& c : cases) EXPECT_EQ(c.got, c.expected);

    CWideString wide;
    wide.Format("%s", "x");
    wide.AppendFormat("%d", 42);
    EXPECT_EQ(wide.CompareW(u"x42"), 0);
}

TEST(Strings, FormatsFieldsOneConversionAtATime) {
    const FormatCase cases[] = {
        {Unchecked("%*d|%-*d|", 4, 7, 3, 8), "   7|8  |"},
        {Unchecked("%*d|", -4, 7), "7   |"},
        {Unchecked("%.*s|%.*s|", 2, "abc", -1, "abc"), "ab|abc|"},
        {Unchecked("100%% %c", 'x'), "100% x"},
        {Unchecked("%hhu %hd %lld", 257, 65537, -5000000000LL), "1 1 -5000000000"},
        {Unchecked("%zu %.1f %g", static_cast<size_t>(12), 2.26, 0.0001), "12 2.3 0.0001"},
        {Unchecked("%08.3f|%+d|% d", 3.14159, 5, 5), "0003.142|+5| 5"},
        // Not a conversion: kept as written, taking no argument.
        {Unchecked("%y%d", 5), "%y5"},
        {Unchecked("end %"), "end %"},
        {Unchecked("%s", static_cast<const char*>(nullptr)), "(null)"},
        // A field wider than 16 MB gives no text, and the rest goes on.
        {Unchecked("[%20000000d]%d", 1, 2), "[]2"},
    };
    for (const FormatCase& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(Strings, Utf8RoundTrip) {
    CWideString w;
    w.AssignUtf8("\xd0\x94\xd0\xb8\xd1\x81\xd0\xba \xf0\x9f\x92\xbe");
    EXPECT_EQ(w.GetLength(), 7);
    EXPECT_EQ(w.GetWideCharAt(0), 0x0414);
    EXPECT_EQ(w.ToUtf8(), "\xd0\x94\xd0\xb8\xd1\x81\xd0\xba \xf0\x9f\x92\xbe");
    w.AssignUtf8("a\xc3(b\xff");
    EXPECT_EQ(w.CompareW(u"a\ufffd(b\ufffd"), 0);
}

}  // namespace
