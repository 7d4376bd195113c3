/*
 * Tests the string list and its keyed variant, which stores a value of a chosen type beside each
 * text. The helpers turn a list into a vector of texts and back, so that a whole list compares in
 * one expression. Lookups go through a cursor that persists between calls, so the tests mix GetAt
 * in odd orders with removals, appends and sorting. Further tests cover output as text lines, hex
 * dumps read from a stream, and failure answers.
 */
#include "foundation/lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "foundation/memory_stream.h"
#include "foundation/strings.h"

using namespace common;

namespace {

// Reads by index from the front. An entry that the count promises but GetAt cannot reach becomes
// "<null>", so a broken link shows as a mismatch instead of a crash.
std::vector<std::string> Texts(CStringListBase& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.GetCount(); ++i) {
        CStringBase* s = list.GetAt(i);
        out.push_back(s != nullptr ? s->GetNarrowText() : "<null>");
    }
    return out;
}

void Fill(CStringListBase& list, const std::vector<std::string>& texts) {
    for (const std::string& t : texts) list.AddText(t.c_str());
}

const std::vector<std::string> kFive = {"a", "b", "c", "d", "e"};

}  // namespace

TEST(StringList, AddKeepsCopiesOfTheSameKind) {
    CStringList list;
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetAt(0), nullptr);
    EXPECT_EQ(list.AddText("first"), 0);
    CPathString path(u"/tmp/disk.img");
    EXPECT_EQ(list.Add(path), 1);
    CNarrowString narrow("third");
    EXPECT_EQ(list.Add(narrow), 2);
    // The originals change after being added; the list must still show the old texts, since it
    // holds its own copies.
    narrow = "changed";
    path = CPathString(u"changed");

    EXPECT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.GetAt(1)->GetKind(), 2);
    EXPECT_EQ(dynamic_cast<CPathString*>(list.GetAt(1)), nullptr);  // kept as a plain wide string
    // The cast relies on the kind checked above, where 2 means a wide string.
    EXPECT_EQ(static_cast<CWideString*>(list.GetAt(1))->str(), u"/tmp/disk.img");
    EXPECT_STREQ(list.GetAt(2)->GetNarrowText(), "third");
    EXPECT_EQ(list.GetAt(3), nullptr);
    EXPECT_EQ(list.GetAt(-1), nullptr);
}

TEST(StringList, RemoveRange) {
    // The range runs from start to start + count and is clipped to the list. Start -2 with count 3
    // covers -2, -1 and 0, so only "a" goes, while -5 with 3 ends before the list. The INT_MAX
    // case starting at 4 would overflow an int sum, yet must simply remove the tail.
    struct Case {
        int start, count;
        std::vector<std::string> left;
    } cases[] = {
        {1, 2, {"a", "d", "e"}},
        {3, 10, {"a", "b", "c"}},
        {-2, 3, {"b", "c", "d", "e"}},
        {5, 1, kFive},
        {0, 0, kFive},
        {2, -1, kFive},
        {-5, 3, kFive},
        {0, 5, {}},
        {4, INT_MAX, {"a", "b", "c", "d"}},
        {INT_MIN, INT_MAX, kFive},
    };
    for (const Case& c : cases) {
        CStringList list;
        Fill(list, kFive);
        // In the cases that remove "e", this leaves the cursor on an entry about to be deleted; in
        // the others its index may change.
        list.GetAt(4);  // a cursor somewhere else first
        list.RemoveRange(c.start, c.count);
        EXPECT_EQ(Texts(list), c.left) << c.start << "," << c.count;
        // Appending after a removal links correctly.
        list.AddText("z");
        std::vector<std::string> more = c.left;
        more.push_back("z");
        EXPECT_EQ(Texts(list), more) << c.start << "," << c.count;
    }
}

TEST(StringList, CursorAccessInAnyOrder) {
    CStringList list;
    std::vector<std::string> model;
    for (int i = 0; i < 50; ++i) {
        model.push_back(std::to_string(i));
        list.AddText(model.back().c_str());
    }
    // Mixes single steps both ways, jumps between the ends, repeats and one index past the end.
    // The last pair, 50 then 30, checks that a refused lookup leaves the cursor usable.
    const int order[] = {0, 1, 2, 1, 0, 49, 48, 25, 26, 3, 47, 47, 12, 0, 49, 50, 30};
    for (int i : order) {
        CStringBase* s = list.GetAt(i);
        if (i >= 50) {
            EXPECT_EQ(s, nullptr);
        } else {
            ASSERT_NE(s, nullptr) << i;
            EXPECT_EQ(s->GetNarrowText(), model[i]);
        }
    }
    // The last lookup was 30, behind the removed entries, so the remembered place shifts by five.
    // Index 10 must now give "15".
    list.RemoveRange(10, 5);
    model.erase(model.begin() + 10, model.begin() + 15);
    for (int i : {10, 9, 11, 44, 0, 44, 45}) {
        CStringBase* s = list.GetAt(i);
        if (i >= 45) {
            EXPECT_EQ(s, nullptr);
        } else {
            ASSERT_NE(s, nullptr) << i;
            EXPECT_EQ(s->GetNarrowText(), model[i]);
        }
    }
    list.DeleteAll();
    EXPECT_EQ(list.GetCount(), 0);
    // After DeleteAll the cursor must no longer lead to a deleted entry.
    EXPECT_EQ(list.GetAt(0), nullptr);
}

TEST(StringList, SortIsStable) {
    CStringList list;
    list.AddText("b");
    list.Add(CWideString(u"a"));
    list.AddText("c");
    list.AddText("a");
    list.Sort();
    ASSERT_EQ(Texts(list), (std::vector<std::string>{"a", "a", "b", "c"}));
    // The two "a" entries compare equal, but the wide one was added first. The kinds 2 and 1 show
    // that their order survived.
    EXPECT_EQ(list.GetAt(0)->GetKind(), 2);
    EXPECT_EQ(list.GetAt(1)->GetKind(), 1);

    // Many equal keys: each group keeps its insertion order.
    CStringList many;
    std::vector<const CStringBase*> added;
    for (int i = 0; i < 333; ++i) {
        // The keys repeat as a, c, e, b, d, so 333 entries form five groups of 66 or 67 equal
        // texts, scattered over the list.
        const char key[2] = {static_cast<char>('a' + (i * 7) % 5), 0};
        many.AddText(key);
        // Remembers each entry by address. This works only if Sort rearranges the existing
        // objects; if it replaced them, neither search below would find its entry and the
        // comparison would fail.
        added.push_back(many.GetAt(i));
    }
    many.Sort();
    ASSERT_EQ(many.GetCount(), 333);
    for (int i = 1; i < 333; ++i) {
        const CStringBase* prev = many.GetAt(i - 1);
        const CStringBase* cur = many.GetAt(i);
        const int order = prev->CompareString(*cur);
        ASSERT_LE(order, 0) << i;
        if (order == 0) {
            // The position in added is the insertion order, so among equal texts the earlier one
            // must still come first.
            const auto before = std::find(added.begin(), added.end(), prev);
            const auto after = std::find(added.begin(), added.end(), cur);
            EXPECT_LT(before, after) << i;
        }
    }
    EXPECT_EQ(many.GetAt(332)->GetNarrowText(), std::string("e"));
}

TEST(StringList, WriteLines) {
    CStringList list;
    list.AddText("a");
    list.Add(CWideString(u"bc"));
    CMemoryStream stream;
    ASSERT_TRUE(stream.Create(0, -1));
    EXPECT_TRUE(list.WriteLines(stream));
    const u8* p = stream.GetBuffer();
    // Every line ends in 13, 10, the last one included. Wide text is written as single bytes here,
    // and no terminators are stored.
    EXPECT_EQ(std::vector<u8>(p, p + stream.GetSize()), (std::vector<u8>{'a', 13, 10, 'b', 'c', 13, 10}));

    CStringList empty;
    CMemoryStream none;
    ASSERT_TRUE(none.Create(0, -1));
    EXPECT_TRUE(empty.WriteLines(none));
    EXPECT_EQ(none.GetSize(), 0);

    // The list needs seven bytes and this borrowed buffer cannot grow, so WriteLines has to report
    // the short write.
    u8 small[5];
    CMemoryStream fixed;
    ASSERT_TRUE(fixed.Attach(small, sizeof(small)));
    EXPECT_FALSE(list.WriteLines(fixed));
}

TEST(StringList, AddHexDump) {
    const CNarrowString space(" "), hex("0x"), none("");
    // The answer is the number of bytes dumped, or -1 for a kind of 2 or zero bytes per line. Each
    // byte becomes prefix, two lower-case hex digits, suffix and separator, with the separator
    // also after the last one. Three bytes at two per line make a second line holding a single
    // byte.
    struct Case {
        std::vector<u8> bytes;
        int kind, perLine;
        int answer;
        std::vector<std::string> lines;
    } cases[] = {
        {{0x00, 0x1F, 0xAB}, 1, 2, 3, {"0x00 0x1f ", "0xab "}},
        {{0x00, 0x1F, 0xAB, 0xFF}, 1, 2, 4, {"0x00 0x1f ", "0xab 0xff "}},
        {{}, 1, 2, 0, {}},
        {{0x01}, 2, 2, -1, {}},
        {{0x01}, 1, 0, -1, {}},
    };
    for (const Case& c : cases) {
        CMemoryStream stream;
        ASSERT_TRUE(stream.Create(0, -1));
        stream.Write(c.bytes.data(), static_cast<i64>(c.bytes.size()));
        // Writing left the position at the end, and the dump starts from the current position.
        stream.Seek(0);
        CStringList list;
        EXPECT_EQ(list.AddHexDump(stream, c.kind, c.perLine, space, hex, none), c.answer);
        EXPECT_EQ(Texts(list), c.lines);
    }

    // Starts at the stream's position; a suffix goes before the separator.
    CMemoryStream stream;
    ASSERT_TRUE(stream.Create(0, -1));
    const u8 bytes[] = {1, 2, 3};
    stream.Write(bytes, 3);
    stream.Seek(1);
    CStringList list;
    EXPECT_EQ(list.AddHexDump(stream, 1, 8, CNarrowString(","), none, CNarrowString("h")), 2);
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"02h,03h,"}));
}

TEST(StringList, AddHexDumpStopsOnAFailedRead) {
    // A stream that claims more bytes than it delivers.
    struct Short : CMemoryStream {
        // After three bytes are written the stream claims thirteen, so the dump keeps asking after
        // the data has run out.
        i64 GetSize() const override { return CMemoryStream::GetSize() + 10; }
    };
    Short stream;
    ASSERT_TRUE(stream.Create(0, -1));
    const u8 bytes[] = {1, 2, 3};
    stream.Write(bytes, 3);
    stream.Seek(0);
    CStringList list;
    // The first line takes 1 and 2. The next read finds just one of the two bytes it wants, so 03
    // does not appear and the answer is -1.
    EXPECT_EQ(list.AddHexDump(stream, 1, 2, CNarrowString(""), CNarrowString(""), CNarrowString("")), -1);
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"0102"}));  // lines before the failure stay
}

namespace {

// A plain record like the bus clock's declarations.
struct Record {
    void* owner;
    i32 kind;
    u32 tag;
};

}  // namespace

TEST(KeyedList, EntriesKeepKeysAndValues) {
    CKeyedList<i64> lines;
    // 0xFF32C832 exceeds the signed 32-bit range and would come back negative if it were cut to an
    // int.
    EXPECT_EQ(lines.AddWithValue(CNarrowString("one"), 0xFF32C832ll), 0);
    EXPECT_EQ(lines.AddWithValue(CWideString(u"two"), -5), 1);
    EXPECT_EQ(lines.Add(CNarrowString("one")), 2);  // duplicates allowed, zero value
    ASSERT_EQ(Texts(lines), (std::vector<std::string>{"one", "two", "one"}));
    i64 value = 1;
    EXPECT_TRUE(lines.GetValue(0, value));
    EXPECT_EQ(value, 0xFF32C832ll);
    EXPECT_TRUE(lines.GetValue(2, value));
    EXPECT_EQ(value, 0);
    CStringBase* key = nullptr;
    EXPECT_TRUE(lines.GetEntry(1, &key, &value));
    // GetEntry hands out the list's own string, the same pointer as GetAt, and not a copy.
    EXPECT_EQ(key, lines.GetAt(1));
    EXPECT_EQ(key->GetKind(), 2);
    EXPECT_EQ(value, -5);
    // A refused index must leave the caller's value untouched.
    value = 99;
    EXPECT_FALSE(lines.GetEntry(3, &key, &value));
    EXPECT_EQ(value, 99);

    lines.Sort();  // keyed lists keep insertion order
    EXPECT_EQ(Texts(lines), (std::vector<std::string>{"one", "two", "one"}));
    lines.RemoveRange(0, 1);
    // The value goes away together with its text, so -5 still belongs to "two" at its new index.
    EXPECT_TRUE(lines.GetValue(0, value));
    EXPECT_EQ(value, -5);
    lines.Clear();
    EXPECT_EQ(lines.GetCount(), 0);
    EXPECT_EQ(lines.GetAt(0), nullptr);

    CKeyedList<Record> events;
    int owner = 0;
    events.AddWithValue(CNarrowString("_BusFreqEvent"), Record{&owner, 2, 7});
    events.AddText("other");
    Record r{};
    ASSERT_TRUE(events.GetEntry(0, &key, &r));
    EXPECT_STREQ(key->GetNarrowText(), "_BusFreqEvent");
    EXPECT_EQ(r.owner, &owner);
    EXPECT_EQ(r.kind, 2);
    EXPECT_EQ(r.tag, 7u);
    // r still holds the first record, so the null owner proves that GetValue wrote the zero value
    // of an entry added without one.
    ASSERT_TRUE(events.GetValue(1, r));
    EXPECT_EQ(r.owner, nullptr);
    events.DeleteAll();
    EXPECT_EQ(events.GetCount(), 0);
}
