/*
 * Checks how lists of extensions and descriptions become file dialog filters, and how file names
 * are matched against extensions and handled as paths. Build passes two parallel lists to
 * BuildFileFilters and flattens the result to label and pattern strings, so one comparison covers
 * content and order. The Filters tests depend on language texts that the fixture registers before
 * each test and removes after it; the FileNames tests run without them.
 */
#include "gui/file_filters.h"

#include <gtest/gtest.h>

#include "foundation/language_text.h"

using namespace gui;
using common::CWideString;

namespace {

const common::SLanguageText kEnglish[] = {{10000, u"All Files"}, {10001, u"All Supported Files"}};

class Filters : public testing::Test {
protected:
    // kEnglish has static storage, so the registered array can refer to it for as long as the
    // registration lasts.
    void SetUp() override { common::CLanguageTable::RegisterLanguage(0, new common::CLanguageTextArray(kEnglish, std::size(kEnglish))); }
    void TearDown() override { common::CLanguageTable::RemoveLanguages(); }
};

struct Pair {
    const char* extension;
    const char* description;
};

std::vector<std::pair<std::string, std::string>> Build(int mode, std::initializer_list<Pair> pairs) {
    // Both lists grow in the same loop, so index i in each belongs to the same pair.
    std::vector<CWideString> e, d;
    for (const Pair& p : pairs) {
        e.push_back(p.extension);
        d.push_back(p.description);
    }
    std::vector<std::pair<std::string, std::string>> out;
    for (const CFileFilter& f : BuildFileFilters(mode, e, d)) out.push_back({f.label.ToUtf8(), f.patterns.ToUtf8()});
    return out;
}

using Entries = std::vector<std::pair<std::string, std::string>>;

}  // namespace

TEST_F(Filters, MergeAndAllSupported) {
    // e1 and e2 are neighbours with the same description, so they share one entry: commas in the
    // label, semicolons in the patterns. "*" turns into "*.*" and stays out of the supported
    // patterns.
    EXPECT_EQ(Build(0, {{"e1", "D1"}, {"e2", "D1"}, {"e3", "D2"}, {"*", "All Files"}}),
              (Entries{{"All Supported Files", "*.e1;*.e2;*.e3"},
                       {"D1 (*.e1,*.e2)", "*.e1;*.e2"},
                       {"D2 (*.e3)", "*.e3"},
                       {"All Files (*.*)", "*.*"}}));
    // Save mode: the groups alone.
    EXPECT_EQ(Build(1, {{"e1", "D1"}, {"e2", "D1"}, {"e3", "D2"}}),
              (Entries{{"D1 (*.e1,*.e2)", "*.e1;*.e2"}, {"D2 (*.e3)", "*.e3"}}));
    // Equal descriptions apart from each other stay apart.
    EXPECT_EQ(Build(1, {{"a", "X"}, {"b", "Y"}, {"c", "X"}}),
              (Entries{{"X (*.a)", "*.a"}, {"Y (*.b)", "*.b"}, {"X (*.c)", "*.c"}}));
    // A leading "*" adds no stray separator to the supported patterns.
    EXPECT_EQ(Build(0, {{"*", "Any"}, {"img", "Disk"}}),
              (Entries{{"All Supported Files", "*.img"}, {"Any (*.*)", "*.*"}, {"Disk (*.img)", "*.img"}}));
}

TEST_F(Filters, NothingRealGivesOnlyAllFiles) {
    // A lone "*" loses its own description: "Everything" gives way to the registered "All Files",
    // in both modes.
    const Entries allFiles{{"All Files (*.*)", "*.*"}};
    EXPECT_EQ(Build(0, {}), allFiles);
    EXPECT_EQ(Build(1, {}), allFiles);
    EXPECT_EQ(Build(0, {{"*", "Everything"}}), allFiles);
    EXPECT_EQ(Build(1, {{"*", "Everything"}}), allFiles);
}

TEST(FileNames, ExtensionsMatchWhateverTheCase) {
    struct Case {
        const char16_t* name;
        const char* extension;
        bool match;
    } const cases[] = {
        {u"disk.IMG", "img", true}, {u"disk.img", "IMG", true}, {u"disk.img", "im", false},
        {u"diskimg", "img", false}, {u"img", "img", false},     {u"a.b.iso", "iso", true},
        {u"noext", "*", true},      {u".img", "img", true},
    };
    // The dot is required: "diskimg" and "img" fail for img, while ".img" passes with nothing
    // before the dot. "*" accepts a name without one.
    for (const Case& c : cases) EXPECT_EQ(MatchesExtension(c.name, c.extension), c.match) << c.extension;
    const std::vector<CWideString> ext = PatternExtensions(u"*.img;*.IMA;*.*");
    // Fatal on a mismatch, because the lines below index up to ext[2].
    ASSERT_EQ(ext.size(), 3u);
    EXPECT_EQ(ext[1].str(), u"IMA");
    EXPECT_EQ(ext[2].str(), u"*");
}

TEST(FileNames, PathRules) {
    EXPECT_EQ(FileNamePart(u"/a/b/c.img").str(), u"c.img");
    EXPECT_EQ(FileNamePart(u"c:\\x\\y.iso").str(), u"y.iso");
    EXPECT_EQ(FileNamePart(u"plain").str(), u"plain");
    EXPECT_EQ(WithTrailingSeparator(u"/home/u").str(), u"/home/u/");
    EXPECT_EQ(WithTrailingSeparator(u"/").str(), u"/");
    EXPECT_EQ(WithTrailingSeparator(u"c:\\").str(), u"c:\\");
    // An empty path stays empty; a separator added here would make it the root directory.
    EXPECT_EQ(WithTrailingSeparator(u"").str(), u"");
}
