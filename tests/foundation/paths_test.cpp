/*
 * Tests where the program and its data live, the text operations on paths, and file, folder and
 * listing functions on a real file system. Tests that need files work in a fresh temporary
 * directory that is removed afterwards, and the listing tests fill it with a known set of names.
 * The program file and user folder are process-wide state that InitHostFoldersFrom replaces, so
 * the test that reads the host's real values has to run before the others. Results are compared as
 * UTF-8, although the paths themselves are wide strings.
 */
#include "foundation/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include "foundation/lists.h"
#include "foundation/strings.h"

namespace {

using namespace common;

std::string U8(const CWideString& s) { return s.ToUtf8(); }

// The reverse of U8: decodes UTF-8, so that paths built from tmp_ can be handed to the functions
// under test.
CPathString P(const std::string& utf8) {
    CPathString p;
    p.AssignUtf8(utf8.c_str());
    return p;
}

// Asks the host directly, so a check of CreateFolder or GetDataFolder does not lean on the code it
// is testing. A missing path gives false.
bool HostIsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class PathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An unset and an empty TMPDIR both lead to /tmp.
        const char* base = std::getenv("TMPDIR");
        tmp_ = std::string(base && *base ? base : "/tmp") + "/zan_paths_XXXXXX";
        // mkdtemp replaces the six X characters in the string's own buffer and creates the
        // directory. From then on tmp_ is the real name, without a trailing slash.
        ASSERT_NE(mkdtemp(tmp_.data()), nullptr);
    }
    // The quotes keep a path with spaces together as one shell argument.
    void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + tmp_ + "'").c_str()), 0); }

    // The name is relative to tmp_. A failed ASSERT leaves this helper but not the calling test,
    // which then carries on without the file.
    void Touch(const std::string& name, const char* content = "x") const {
        std::FILE* f = std::fopen((tmp_ + "/" + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs(content, f);
        std::fclose(f);
    }
    void MakeDir(const std::string& name) const { ASSERT_EQ(mkdir((tmp_ + "/" + name).c_str(), 0777), 0); }

    std::string tmp_;
};

// First, so that the cache is still the host's own when the whole program
// runs in one process.
TEST(HostFolders, ProgramFileOfThisProcess) {
    char buffer[4096];
    // readlink does not terminate the text, so the string below is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    ASSERT_GT(n, 0);
    std::string exe(buffer, static_cast<size_t>(n));
    size_t slash = exe.rfind('/');
    EXPECT_EQ(U8(GetPathSeparator()), "/");
    // Folders are reported with their trailing slash, hence the slash + 1.
    EXPECT_EQ(U8(GetProgramFolder()), exe.substr(0, slash + 1));
    // This is the file name of the test binary, so renaming the build target means changing this
    // line.
    EXPECT_EQ(U8(GetProgramName()), "foundation_paths_test");
    EXPECT_EQ(U8(GetProgramExtension()), "");
    // Programs below /usr/ or /opt/ keep their data in the user's folder. The expectation of data
    // beside the program holds just for a binary run from elsewhere.
    if (exe.rfind("/usr/", 0) != 0 && exe.rfind("/opt/", 0) != 0) {
        EXPECT_EQ(U8(GetDataFolder(CPathString("ZANVorluEmu"), false)), exe.substr(0, slash + 1));
    }
}

// The program file is split at its last slash and at the last dot after it. Below /usr/ or /opt/
// the data folder is the user folder plus the given name, otherwise the program folder. "/usrx/"
// and "/home/usr/" show that the prefix has to be a whole first folder name. Without any slash,
// "zanat.x" puts "zanat" in the folder and leaves the name empty.
TEST(HostFolders, ProgramFileSplitAndDataFolderChoice) {
    struct Case {
        const char* programFile;
        const char* folder;
        const char* name;
        const char* extension;
        const char* dataFolder;  // GetDataFolder("ZANVorluEmu", false)
    };
    const Case cases[] = {
        {"/opt/tool/bin/zanat", "/opt/tool/bin/", "zanat", "", "/data/ZANVorluEmu/"},
        {"/usr/local/bin/zanat.bin", "/usr/local/bin/", "zanat", "bin", "/data/ZANVorluEmu/"},
        {"/usr/zanat", "/usr/", "zanat", "", "/data/ZANVorluEmu/"},
        {"/home/u/apps/zanat", "/home/u/apps/", "zanat", "", "/home/u/apps/"},
        {"/usrx/zanat", "/usrx/", "zanat", "", "/usrx/"},
        {"/home/usr/zanat", "/home/usr/", "zanat", "", "/home/usr/"},
        {"/zanat", "/", "zanat", "", "/"},
        // The dot of a folder name is not the program's extension.
        {"/home/u/tool.d/zanat", "/home/u/tool.d/", "zanat", "", "/home/u/tool.d/"},
        {"zanat.x", "zanat", "", "x", "zanat"},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases) {
        // Every call replaces the folders set by the case before. The second argument is the user
        // folder, which a program outside /usr/ and /opt/ does not use here.
        InitHostFoldersFrom(CPathString(c.programFile), CPathString("/data"));
        EXPECT_EQ(U8(GetPathSeparator()), "/");
        EXPECT_EQ(U8(GetProgramFolder()), c.folder) << c.programFile;
        EXPECT_EQ(U8(GetProgramName()), c.name) << c.programFile;
        EXPECT_EQ(U8(GetProgramExtension()), c.extension) << c.programFile;
        EXPECT_EQ(U8(GetDataFolder(CPathString("ZANVorluEmu"), false)), c.dataFolder) << c.programFile;
    }
}

TEST_F(PathsTest, InstalledProgramCreatesItsDataFolderWithParents) {
    const std::string share = tmp_ + "/home/.local/share";  // nothing of it exists yet
    InitHostFoldersFrom(CPathString("/usr/bin/zanat"), P(share));
    // With true, all missing levels are created: home, .local, share and finally the named folder.
    CPathString folder = GetDataFolder(CPathString("ZANVorluEmu"), true);
    EXPECT_EQ(U8(folder), share + "/ZANVorluEmu/");
    EXPECT_TRUE(HostIsDirectory(share + "/ZANVorluEmu"));
    // An empty name means the program's own name.
    EXPECT_EQ(U8(GetDataFolder(CPathString(), false)), share + "/zanat/");
    // Where nothing can be created, the program folder serves.
    Touch("file");
    // "file" is a regular file, so no folder can be made below it, and the result falls back to
    // the program folder.
    InitHostFoldersFrom(CPathString("/usr/bin/zanat"), P(tmp_ + "/file/share"));
    EXPECT_EQ(U8(GetDataFolder(CPathString("ZANVorluEmu"), true)), "/usr/bin/");
    // Without a user folder too.
    InitHostFoldersFrom(CPathString("/usr/bin/zanat"), CPathString());
    EXPECT_EQ(U8(GetDataFolder(CPathString("ZANVorluEmu"), true)), "/usr/bin/");
}

// GetDataFolder picks the program folder here because the program is not installed, whereas
// GetAppDataFolder goes to the user folder all the same.
TEST_F(PathsTest, AppDataFolderWhateverTheInstallation) {
    // The user folder ends in a slash here and has none in the other tests; the result contains a
    // single slash either way.
    InitHostFoldersFrom(P(tmp_ + "/apps/zanat"), P(tmp_ + "/share/"));
    EXPECT_EQ(U8(GetDataFolder(CPathString("ZANVorluEmu"), true)), tmp_ + "/apps/");
    EXPECT_EQ(U8(GetAppDataFolder(CPathString("ZANVorluEmu"), true)), tmp_ + "/share/ZANVorluEmu/");
    EXPECT_TRUE(HostIsDirectory(tmp_ + "/share/ZANVorluEmu"));
}

TEST_F(PathsTest, SetProgramFolder) {
    InitHostFoldersFrom(P(tmp_ + "/apps/zanat"), P(tmp_ + "/share"));
    // The folder argument may be modified by the call, so it has to be a named string and not a
    // temporary.
    CWideString empty;
    EXPECT_FALSE(SetProgramFolder(empty, CPathString("x"), true));

    CWideString folder = P(tmp_ + "/moved");
    ASSERT_TRUE(SetProgramFolder(folder, CPathString("tool"), true));
    EXPECT_EQ(U8(folder), tmp_ + "/moved/");  // the caller's string gains the separator
    EXPECT_TRUE(HostIsDirectory(tmp_ + "/moved"));
    EXPECT_EQ(U8(GetProgramFolder()), tmp_ + "/moved/");
    EXPECT_EQ(U8(GetProgramName()), "tool");
    // Data kept beside the program follow it.
    EXPECT_EQ(U8(GetDataFolder(CPathString("ZANVorluEmu"), false)), tmp_ + "/moved/");

    Touch("plain");
    // "plain" is a file, so "plain/sub" cannot be created. The failed call must change neither
    // folder nor name, although it was given an empty name.
    CWideString bad = P(tmp_ + "/plain/sub");
    EXPECT_FALSE(SetProgramFolder(bad, CPathString(), true));
    EXPECT_EQ(U8(GetProgramFolder()), tmp_ + "/moved/");
    EXPECT_EQ(U8(GetProgramName()), "tool");
}

TEST(PathText, MakeFilePath) {
    // The columns are folder, sub-folder, name, extension and expected path. The folder brings its
    // own trailing slash; the slash after the sub-folder and the dot before the extension appear
    // when those parts are not empty.
    const char* cases[][5] = {
        {"/A/", "", "x", "", "/A/x"},
        {"/A/", "s", "x", "ini", "/A/s/x.ini"},
        {"/A/", "settings", "pc_at", "drv", "/A/settings/pc_at.drv"},
        {"", "", "x", "ini", "x.ini"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(U8(MakeFilePath(CPathString(c[0]), CPathString(c[1]), CPathString(c[2]), CPathString(c[3]))), c[4]);
}

// The extension is what follows the last dot of the last path component, and the stem is
// everything before that dot, folders included. For "/a/b.tar.gz" that gives "gz" and "/a/b.tar";
// for ".rc" the stem is empty, and "name." loses its dot.
TEST(PathText, FileNameExtensionAndSplit) {
    struct Case {
        const char* path;
        const char* fileName;
        const char* extension;
        const char* stem;
    };
    const Case cases[] = {
        {"/a/b.tar.gz", "b.tar.gz", "gz", "/a/b.tar"},
        {"/a/b", "b", "", "/a/b"},
        {"name.", "name.", "", "name"},
        {".rc", ".rc", "rc", ""},
        {"", "", "", ""},
        {"/a/", "", "", "/a/"},
        {"a/b\\c", "b\\c", "", "a/b\\c"},  // a backslash is a name character here
        // Dots of folder names do not count.
        {"/home/u/.config/file", "file", "", "/home/u/.config/file"},
        {"/dir.x/file", "file", "", "/dir.x/file"},
        {"/dir.x/.hidden", ".hidden", "hidden", "/dir.x/"},
    };
    for (const Case& c : cases) {
        CPathString path(c.path);
        EXPECT_EQ(U8(GetFileNameFromPath(path)), c.fileName) << c.path;
        EXPECT_EQ(U8(GetFileExtension(path)), c.extension) << c.path;
        // The outputs start with old text, so a split that forgets to write one is noticed: "/a/b"
        // has to clear the extension.
        CPathString stem("old"), extension("old");
        SplitFileExtension(path, stem, extension);
        EXPECT_EQ(U8(stem), c.stem) << c.path;
        EXPECT_EQ(U8(extension), c.extension) << c.path;
    }
    // Split into narrow strings too.
    CNarrowString stem, extension;
    SplitFileExtension(CPathString("/x/disk.img"), stem, extension);
    EXPECT_STREQ(stem.GetNarrowText(), "/x/disk");
    EXPECT_STREQ(extension.GetNarrowText(), "img");
}

// The parts between slashes are numbered from 0, and a leading slash makes part 0 empty: "/A/B"
// gives "", "A", "B". An index past the end gives an empty string. Index -1 returns the path up to
// and including its last slash, or the whole text if it has none.
TEST(PathText, GetPathPart) {
    struct Case {
        const char* path;
        int index;
        const char* part;
    };
    const Case cases[] = {
        {"/A/B/", 1, "A"}, {"/A/B", 2, "B"},    {"/A/B/", -1, "/A/B/"}, {"/A/B", -1, "/A/"},
        {"/A/B", 0, ""},   {"A/B", 0, "A"},     {"A//B", 1, ""},        {"A//B", 2, "B"},
        {"A/B", 5, ""},    {"", 0, ""},         {"", -1, ""},           {"abc", -1, "abc"},
        {"/A/B/", 3, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(U8(GetPathPart(CPathString(c.path), c.index)), c.part) << c.path << " " << c.index;
}

// The last component is dropped, along with a file name after the last slash. A trailing "." or
// ".." cannot be shortened as text, so "../" is appended instead. "ab/" makes sure that a
// two-character name is not taken for "..".
TEST(PathText, GoToParentFolder) {
    const char* cases[][2] = {
        {"/A/B/", "/A/"}, {"/A/file.txt", "/A/"}, {"/A/", "/"},         {"/", ""},
        {"../", "../../"}, {"./", "./../"},       {"a/../", "a/../../"}, {"a/./", "a/./../"},
        {"ab/", ""},
    };
    for (const auto& c : cases) {
        CWideString path(c[0]);
        EXPECT_TRUE(GoToParentFolder(path)) << c[0];
        EXPECT_EQ(U8(path), c[1]) << c[0];
    }
    // Without a slash there is no folder to leave: the call fails and the text stays as it was.
    CWideString bare("file");
    EXPECT_FALSE(GoToParentFolder(bare));
    EXPECT_EQ(U8(bare), "file");
}

TEST_F(PathsTest, FileAndFolderTests) {
    Touch("file.bin");
    MakeDir("dir");
    const CPathString file = P(tmp_ + "/file.bin");
    const CPathString dir = P(tmp_ + "/dir");
    EXPECT_TRUE(FileExists(file));
    EXPECT_FALSE(FileExists(dir));  // a folder is not a file
    EXPECT_FALSE(FileExists(P(tmp_ + "/missing")));
    EXPECT_FALSE(FileExists(CPathString()));
    EXPECT_TRUE(IsDirectory(dir));
    EXPECT_TRUE(IsDirectory(P(tmp_ + "/dir/")));
    EXPECT_FALSE(IsDirectory(file));
    EXPECT_FALSE(IsDirectory(CPathString()));

    // True means that the folder is there afterwards, whether or not this call made it. One level
    // is created at a time, so a missing parent is a failure, unlike in GetDataFolder.
    EXPECT_TRUE(CreateFolder(dir));                        // exists already
    EXPECT_FALSE(CreateFolder(file));                      // a file of that name
    EXPECT_FALSE(CreateFolder(P(tmp_ + "/no/such/")));     // missing parent
    EXPECT_TRUE(CreateFolder(P(tmp_ + "/new/")));
    EXPECT_TRUE(HostIsDirectory(tmp_ + "/new"));

    // Success means that nothing of that name is left, so a file that was missing from the start
    // counts as deleted.
    EXPECT_TRUE(DeleteFileIfExists(P(tmp_ + "/missing")));
    EXPECT_TRUE(DeleteFileIfExists(file));
    EXPECT_FALSE(FileExists(file));
    EXPECT_FALSE(DeleteFileIfExists(dir));  // something is still there
}

TEST_F(PathsTest, NonAsciiNames) {
    // The literal is split because a hex escape takes in all hex digits that follow: the "be" of
    // "ber" would be read as part of \xbc.
    const std::string utf8 = "\xc3\xbc" "ber-\xe6\x97\xa5";
    CPathString folder = P(tmp_ + "/");
    // The same name in UTF-16; the host must see it as the UTF-8 bytes above.
    folder.AppendW(u"\u00fcber-\u65e5");
    EXPECT_TRUE(CreateFolder(folder));
    EXPECT_TRUE(HostIsDirectory(tmp_ + "/" + utf8));
    Touch(utf8 + "/f.img");
    CFolderListing listing;
    ASSERT_TRUE(listing.Open(folder, CPathString()));
    CPathString name;
    // Starts as true so that the check below proves GetEntry wrote the value. Entry 0 is "..",
    // which puts the file at index 1.
    bool isFolder = true;
    ASSERT_TRUE(listing.GetEntry(1, name, isFolder));
    EXPECT_EQ(U8(name), "f.img");
    EXPECT_FALSE(isFolder);
}

class ListingTest : public PathsTest {
protected:
    // The base SetUp has to come first, since MakeDir and Touch work inside tmp_.
    void SetUp() override {
        PathsTest::SetUp();
        MakeDir("sub1");
        MakeDir(".hidden");
        // The names are picked for the filters: upper and lower case, "img" in the middle of a
        // name, and a file called "img" with no dot at all.
        for (const char* name : {"disk.ima", "A.IMG", "notes.txt", "b.img.bak", "x.img", "img"}) Touch(name);
    }

    // Entry names after "..", folders and files apart.
    void Entries(CFolderListing& listing, std::set<std::string>& folders, std::set<std::string>& files) {
        folders.clear();
        files.clear();
        CPathString name;
        bool isFolder;
        int first = listing.HasParent() ? 1 : 0;
        // GetEntry returning false ends the loop. Names go into sets because the order within
        // folders or files is not part of these tests.
        for (int i = first; listing.GetEntry(i, name, isFolder); ++i) (isFolder ? folders : files).insert(U8(name));
    }
};

TEST_F(ListingTest, ParentFirstThenFoldersThenFiles) {
    CFolderListing listing;
    ASSERT_TRUE(listing.Open(P(tmp_), CPathString()));  // no trailing separator
    EXPECT_EQ(U8(listing.GetFolder()), tmp_ + "/");
    EXPECT_TRUE(listing.HasParent());
    EXPECT_EQ(listing.GetFolderCount(), 2u);
    EXPECT_EQ(listing.GetFileCount(), 6u);
    // One parent entry, 2 folders and 6 files: index 0 is "..", 1 and 2 are the folders, 3 to 8
    // the files. Index 9 is therefore the first one out of range.
    EXPECT_EQ(listing.GetEntryCount(), 9);
    CPathString name;
    bool isFolder = false;
    ASSERT_TRUE(listing.GetEntry(0, name, isFolder));
    EXPECT_EQ(U8(name), "..");
    EXPECT_TRUE(isFolder);
    ASSERT_TRUE(listing.GetEntry(1, name, isFolder));
    EXPECT_TRUE(isFolder);
    ASSERT_TRUE(listing.GetEntry(3, name, isFolder));
    EXPECT_FALSE(isFolder);
    // A failed GetEntry must leave the caller's name alone, on either side of the range.
    CPathString unchanged("unchanged");
    EXPECT_FALSE(listing.GetEntry(9, unchanged, isFolder));
    EXPECT_FALSE(listing.GetEntry(-1, unchanged, isFolder));
    EXPECT_EQ(U8(unchanged), "unchanged");

    std::set<std::string> folders, files;
    Entries(listing, folders, files);
    EXPECT_EQ(folders, (std::set<std::string>{"sub1", ".hidden"}));
    EXPECT_EQ(files, (std::set<std::string>{"disk.ima", "A.IMG", "notes.txt", "b.img.bak", "x.img", "img"}));

    listing.Clear();
    EXPECT_EQ(listing.GetEntryCount(), 0);
    EXPECT_FALSE(listing.GetEntry(0, name, isFolder));
}

TEST_F(ListingTest, FilterByExtensions) {
    struct Case {
        std::vector<const char*> suffixes;
        bool ignoreCase;
        bool result;
        std::set<std::string> kept;
    };
    // A suffix is compared with the end of the name and not with its extension, so "img" keeps the
    // file "img" too, while "b.img.bak" is dropped. Ignoring case adds "A.IMG" and "disk.ima". The
    // result is false when no file is left.
    const Case cases[] = {
        {{"img", "IMA"}, true, true, {"disk.ima", "A.IMG", "x.img", "img"}},
        {{"img", "IMA"}, false, true, {"x.img", "img"}},
        {{".bak"}, false, true, {"b.img.bak"}},
        {{"none"}, true, false, {}},
    };
    for (const Case& c : cases) {
        CFolderListing listing;
        ASSERT_TRUE(listing.Open(P(tmp_ + "/"), CPathString()));
        CStringList suffixes;
        for (const char* s : c.suffixes) suffixes.AddText(s);
        EXPECT_EQ(listing.FilterByExtensions(suffixes, c.ignoreCase, true, true), c.result);
        std::set<std::string> folders, files;
        Entries(listing, folders, files);
        EXPECT_EQ(files, c.kept) << c.suffixes[0] << " " << c.ignoreCase;
        EXPECT_EQ(folders.size(), 2u);  // folders are never filtered
        EXPECT_EQ(listing.GetFileCount(), c.kept.size());
        // The host order again, still without the dropped files.
        listing.ResetOrder(true, true);
        Entries(listing, folders, files);
        EXPECT_EQ(files, c.kept) << "after ResetOrder";
    }
}

TEST_F(ListingTest, FilterRefusals) {
    CFolderListing listing;
    ASSERT_TRUE(listing.Open(P(tmp_), CPathString()));
    CStringList none;
    EXPECT_FALSE(listing.FilterByExtensions(none, true, true, true));
    CStringList img;
    img.AddText("img");
    // The same suffix list as a working filter, but with false as the last argument the call is
    // refused. Like the empty list above, it must not drop any file.
    EXPECT_FALSE(listing.FilterByExtensions(img, true, true, false));
    EXPECT_EQ(listing.GetFileCount(), 6u);
}

TEST_F(ListingTest, PatternsAndRefusals) {
    CFolderListing listing;
    // The pattern ignores case, so "*.IMG" finds "x.img" as well. It is applied to folders and to
    // ".." too, which is why both are missing here.
    ASSERT_TRUE(listing.Open(P(tmp_), CPathString("*.IMG")));
    std::set<std::string> folders, files;
    Entries(listing, folders, files);
    EXPECT_FALSE(listing.HasParent());  // ".." does not match the pattern
    EXPECT_EQ(files, (std::set<std::string>{"A.IMG", "x.img"}));
    EXPECT_TRUE(folders.empty());

    EXPECT_FALSE(listing.Open(P(tmp_ + "/missing/"), CPathString()));
    EXPECT_FALSE(listing.Open(P(tmp_ + "/notes.txt"), CPathString()));
    // A pattern that matches nothing makes Open fail, even though the folder exists. The entries
    // of the earlier successful Open are gone as well.
    EXPECT_FALSE(listing.Open(P(tmp_), CPathString("*.nothing")));
    EXPECT_EQ(listing.GetEntryCount(), 0);

    // The top of the file system has no parent entry.
    ASSERT_TRUE(listing.Open(CPathString("/"), CPathString()));
    EXPECT_FALSE(listing.HasParent());
    MakeDir("empty");
    ASSERT_TRUE(listing.Open(P(tmp_ + "/empty/"), CPathString()));
    EXPECT_TRUE(listing.HasParent());
    // An empty folder opens successfully, unlike a pattern without matches, because the parent
    // entry still counts.
    EXPECT_EQ(listing.GetEntryCount(), 1);
}

}  // namespace
