/*
 * Exercises CFileStream on real files, with a new temporary folder for each test. The fixture
 * prepares and inspects files through stdio, so that results are judged apart from the stream
 * being tested. Much of it turns on one rule: GetSize answers the size measured on opening or set
 * by SetSize, and plain writes don't change it. The read-only case needs a user without root
 * rights, so under root it runs in a child process that sends its answer back through a pipe.
 */
#include "foundation/file_stream.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "foundation/strings.h"

namespace {

using namespace common;

// Owns the temporary folder that the helpers resolve names against. Names are relative to it, and
// whatever a test leaves there is deleted with it.
class FileStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset. mkdtemp replaces the XXXXXX in place, so folder_ holds
        // the real name only after the call below.
        folder_ = std::string(base && *base ? base : "/tmp") + "/zan_fs_XXXXXX";
        ASSERT_NE(mkdtemp(folder_.data()), nullptr);
    }
    // The quotes keep a temporary path with spaces in one piece for the shell.
    void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + folder_ + "'").c_str()), 0); }

    std::string HostPath(const char* name) const { return folder_ + "/" + name; }
    CPathString Path(const char* name) const {
        CPathString p;
        p.AssignUtf8(HostPath(name).c_str());
        return p;
    }
    // Replaces earlier content. A failed ASSERT here leaves only this helper and not the calling
    // test, which then goes on without the file.
    void WriteFile(const char* name, const std::string& content) const {
        std::FILE* f = std::fopen(HostPath(name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    // A missing file gives the same empty string as an empty one, so tests that must tell them
    // apart also call access().
    std::string ReadFile(const char* name) const {
        std::string content;
        if (std::FILE* f = std::fopen(HostPath(name).c_str(), "rb")) {
            char buffer[256];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) content.append(buffer, n);
            std::fclose(f);
        }
        return content;
    }

    std::string folder_;
};

// Transfers on a closed stream answer 0 and the other operations answer false. Close may be called
// without an open file and still reports 0, and an empty path is refused by both ways of opening.
TEST_F(FileStreamTest, ClosedStreamRefusesEverything) {
    CFileStream s;
    char buffer[4];
    EXPECT_FALSE(s.IsOpen());
    EXPECT_FALSE(s.IsReady());
    EXPECT_FALSE(s.CanRead());
    EXPECT_FALSE(s.CanWrite());
    EXPECT_FALSE(s.IsResizable());
    EXPECT_EQ(s.GetSize(), 0);
    EXPECT_EQ(s.GetPosition(), 0);
    EXPECT_FALSE(s.Seek(0));
    EXPECT_EQ(s.Read(buffer, 4), 0);
    EXPECT_EQ(s.Write(buffer, 4), 0);
    EXPECT_EQ(s.ReadAt(buffer, 0, 4), 0);
    EXPECT_FALSE(s.SetSize(10));
    EXPECT_EQ(s.Close(), 0);
    EXPECT_FALSE(s.Open(CPathString(), true));
    EXPECT_FALSE(s.OpenMode(CPathString(), true));
}

TEST_F(FileStreamTest, OpenTruncatesAndSizeStaysAsOpened) {
    WriteFile("a.bin", "old content");
    CFileStream s;
    ASSERT_TRUE(s.Open(Path("a.bin"), true));
    EXPECT_TRUE(s.CanRead());
    EXPECT_TRUE(s.CanWrite());
    EXPECT_EQ(s.GetSize(), 0);
    EXPECT_EQ(s.Write("hello", 5), 5);
    EXPECT_EQ(s.GetSize(), 0);  // the size is measured, not tracked
    EXPECT_EQ(s.GetPosition(), 5);
    char buffer[8] = {};
    // Five bytes are in the file, so 4 remain from offset 1. The read reaches them although
    // GetSize still says 0, so it isn't limited by the measured size. The zeroed buffer ends the
    // string.
    EXPECT_EQ(s.ReadAt(buffer, 1, 8), 4);
    EXPECT_STREQ(buffer, "ello");
    EXPECT_EQ(s.Close(), 0);
    EXPECT_EQ(ReadFile("a.bin"), "hello");
    EXPECT_EQ(s.GetPath().ToUtf8(), HostPath("a.bin"));  // kept after Close
}

TEST_F(FileStreamTest, OpenWithoutOverwriteCreatesOnlyNewFiles) {
    WriteFile("kept.bin", "keep");
    CFileStream s;
    // The refusal must leave both the file and the stream as they were: the content is intact, and
    // the same object opens another file right after.
    EXPECT_FALSE(s.Open(Path("kept.bin"), false));
    EXPECT_FALSE(s.IsOpen());
    EXPECT_EQ(ReadFile("kept.bin"), "keep");
    ASSERT_TRUE(s.Open(Path("new.bin"), false));
    EXPECT_EQ(s.Write("n", 1), 1);
    s.Close();
    EXPECT_EQ(ReadFile("new.bin"), "n");
}

TEST_F(FileStreamTest, OpenModeMeasuresAndCreatesOnlyWhenAsked) {
    WriteFile("ten.bin", "0123456789");
    CFileStream s;
    ASSERT_TRUE(s.OpenMode(Path("ten.bin"), false));
    EXPECT_TRUE(s.CanWrite());
    EXPECT_EQ(s.GetSize(), 10);
    EXPECT_EQ(s.GetPosition(), 0);
    // A second open of an open stream leaves the first file alone.
    EXPECT_FALSE(s.OpenMode(Path("other.bin"), true));
    EXPECT_FALSE(s.Open(Path("other.bin"), true));
    EXPECT_EQ(ReadFile("other.bin"), "");
    // The empty content above would fit an empty file too; this shows that the refused calls
    // didn't create one.
    EXPECT_FALSE(::access(HostPath("other.bin").c_str(), F_OK) == 0);
    char c = 0;
    EXPECT_EQ(s.Read(&c, 1), 1);
    EXPECT_EQ(c, '0');
    s.Close();

    EXPECT_FALSE(s.OpenMode(Path("missing.bin"), false));
    EXPECT_FALSE(::access(HostPath("missing.bin").c_str(), F_OK) == 0);
    ASSERT_TRUE(s.OpenMode(Path("missing.bin"), true));
    EXPECT_EQ(s.GetSize(), 0);
    EXPECT_TRUE(s.CanWrite());
}

// What OpenMode makes of a file of "abc" it may read but not write; empty
// when it falls back to reading only.
std::string ReadOnlyFallback(const CPathString& path) {
    // Reports problems as text instead of using test assertions, because it may run in a forked
    // child whose recorded failures would never reach the parent's results.
    CFileStream s;
    if (!s.OpenMode(path, false)) return "not opened";
    if (!s.CanRead() || s.CanWrite()) return "not read-only";
    if (s.GetSize() != 3) return "size " + std::to_string(s.GetSize());
    if (s.Write("x", 1) != 0) return "written";
    return "";
}

// Runs check in a child process as the user "nobody" and gives its answer;
// false when the child cannot become that user or reach hostPath.
bool RunAsNobody(const std::string& hostPath, const std::function<std::string()>& check, std::string* answer) {
    // The answer travels from child to parent through this pipe, as memory written after the fork
    // isn't shared.
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        close(fds[0]);
        const uid_t nobody = 65534;
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups. The access check covers folders above the file that the new user can't enter.
        const bool dropped = setgroups(0, nullptr) == 0 && setgid(nobody) == 0 && setuid(nobody) == 0 &&
                             access(hostPath.c_str(), R_OK) == 0;
        // The mark in front tells an empty answer, which means success, from a child that wrote
        // nothing, and "!" says the check never ran.
        const std::string text = dropped ? "=" + check() : "!";
        const ssize_t written = write(fds[1], text.data(), text.size());
        // _exit skips exit handlers and the flushing of stdio buffers copied by the fork. It also
        // keeps the child from returning into the test and running TearDown, which would remove
        // the folder while the parent uses it.
        _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    // Without this the loop below would never end: read reports the end of the data only when no
    // write end is open, and the parent holds one too.
    close(fds[1]);
    std::string text;
    char buffer[256];
    // Reads to the end before waiting for the child; the other way round, a child with an answer
    // larger than the pipe's buffer would block and never exit.
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    if (text.empty() || text[0] != '=') return false;
    *answer = text.substr(1);
    return true;
}

TEST_F(FileStreamTest, OpenModeFallsBackToReadOnly) {
    WriteFile("ro.bin", "abc");
    ASSERT_EQ(chmod(HostPath("ro.bin").c_str(), 0444), 0);
    std::string problem;
    // mkdtemp makes a folder only its owner can enter, so the root branch opens it up before
    // another user tries to reach the file.
    if (geteuid() != 0) {
        problem = ReadOnlyFallback(Path("ro.bin"));
    } else {
        // Root may write to a read-only file: the check runs unprivileged.
        ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
        // False means that the check couldn't be run, which skips the test; a check that ran and
        // found something leaves its text in problem and fails below.
        if (!RunAsNobody(HostPath("ro.bin"), [&] { return ReadOnlyFallback(Path("ro.bin")); }, &problem))
            GTEST_SKIP() << "cannot become an unprivileged user here";
    }
    EXPECT_EQ(problem, "");
    EXPECT_EQ(ReadFile("ro.bin"), "abc");
}

TEST_F(FileStreamTest, FoldersAndBadPathsDoNotOpen) {
    ASSERT_EQ(mkdir(HostPath("dir").c_str(), 0777), 0);
    CFileStream s;
    EXPECT_FALSE(s.OpenMode(Path("dir"), false));
    EXPECT_FALSE(s.OpenMode(Path("dir"), true));
    EXPECT_FALSE(s.Open(Path("dir"), true));
    // Open creates a file but not the folders on the way to it.
    EXPECT_FALSE(s.Open(Path("nofolder/x.bin"), true));
    EXPECT_FALSE(s.IsOpen());
}

TEST_F(FileStreamTest, NonAsciiNamesReachTheFileSystemAsUtf8) {
    CFileStream s;
    // An empty name leaves the folder with its closing slash, so the UTF-16 name can be appended
    // directly. As UTF-8, U+00E9 becomes C3 A9 and U+65E5 becomes E6 97 A5.
    CPathString path = Path("");
    path.AppendW(u"\u00e9t\u00e9-\u65e5\u672c.bin");
    ASSERT_TRUE(s.Open(path, true));
    EXPECT_EQ(s.Write("x", 1), 1);
    s.Close();
    EXPECT_EQ(ReadFile("\xc3\xa9t\xc3\xa9-\xe6\x97\xa5\xe6\x9c\xac.bin"), "x");
    ASSERT_TRUE(s.OpenMode(path, false));
    EXPECT_EQ(s.GetSize(), 1);
}

TEST_F(FileStreamTest, TransferLengthsAreCheckedAndFull64Bit) {
    WriteFile("five.bin", "abcde");
    CFileStream s;
    ASSERT_TRUE(s.OpenMode(Path("five.bin"), false));
    char buffer[8] = {};
    // Lengths of 0 or less transfer nothing.
    for (i64 length : {i64(0), i64(-1), i64(INT64_MIN), i64(-4294967291LL)}) {
        // The last length, -4294967291, has low 32 bits equal to 5, so cutting it to 32 bits would
        // turn it into a valid request for the whole file.
        EXPECT_EQ(s.Read(buffer, length), 0) << length;
        EXPECT_EQ(s.Write(buffer, length), 0) << length;
        EXPECT_EQ(s.GetPosition(), 0);
    }
    // Lengths above 4 GB are not cut to their low 32 bits (which would be
    // 0 and 3 here): the read stops at the end of the file. The kernel
    // checks the whole range, so the buffer must really be that large; the
    // mapping is lazy and costs nothing.
    const size_t big = (size_t(1) << 32) + 8;
    void* area = mmap(nullptr, big, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    char* large = static_cast<char*>(area);
    for (i64 length : {i64(1) << 32, (i64(1) << 32) + 3}) {
        // Clears the first round's bytes so that the second can't pass on them, and leaves a zero
        // after the five characters for the string comparison.
        std::memset(large, 0, 8);
        EXPECT_EQ(s.ReadAt(large, 0, length), 5) << length;
        EXPECT_STREQ(large, "abcde");
    }
    munmap(area, big);
    EXPECT_EQ(ReadFile("five.bin"), "abcde");
}

TEST_F(FileStreamTest, ReadsAndWritesInterleaveWithoutSeeks) {
    WriteFile("mix.bin", "0123456789");
    CFileStream s;
    ASSERT_TRUE(s.OpenMode(Path("mix.bin"), false));
    // Reads and writes share one position: the read takes bytes 0 and 1, XY lands on 2 and 3, the
    // next read gets 4 and 5, and Z replaces byte 6, leaving the position at 7.
    char buffer[4] = {};
    EXPECT_EQ(s.Read(buffer, 2), 2);
    EXPECT_EQ(s.Write("XY", 2), 2);
    EXPECT_EQ(s.Read(buffer, 2), 2);
    EXPECT_EQ(std::string(buffer, 2), "45");
    EXPECT_EQ(s.Write("Z", 1), 1);
    EXPECT_EQ(s.GetPosition(), 7);
    s.Close();
    EXPECT_EQ(ReadFile("mix.bin"), "01XY45Z789");
}

TEST_F(FileStreamTest, ReadAtPastTheEnd) {
    WriteFile("ten.bin", "0123456789");
    CFileStream s;
    ASSERT_TRUE(s.OpenMode(Path("ten.bin"), false));
    char buffer[8] = {};
    EXPECT_EQ(s.ReadAt(buffer, 100, 4), 0);
    EXPECT_EQ(s.ReadAt(buffer, 8, 4), 2);
    EXPECT_EQ(std::string(buffer, 2), "89");
    EXPECT_EQ(s.ReadAt(buffer, -1, 4), 0);
    // Neither an offset past the end nor a negative one may spoil the stream; the next valid read
    // still works.
    EXPECT_TRUE(s.IsOpen());
    EXPECT_EQ(s.ReadAt(buffer, 0, 2), 2);
}

TEST_F(FileStreamTest, SetSizeOnlyGrowsWithZeros) {
    WriteFile("grow.bin", "abcd");
    CFileStream s;
    ASSERT_TRUE(s.OpenMode(Path("grow.bin"), false));
    ASSERT_TRUE(s.Seek(1));
    // Asking for the present size succeeds without moving the position, while growing, further
    // down, leaves it at the new end.
    EXPECT_TRUE(s.SetSize(4));
    EXPECT_EQ(s.GetPosition(), 1);  // nothing done
    EXPECT_FALSE(s.SetSize(2));
    EXPECT_FALSE(s.SetSize(-1));
    EXPECT_EQ(s.GetSize(), 4);
    EXPECT_TRUE(s.SetSize(100000));  // more than one block of zeros
    EXPECT_EQ(s.GetSize(), 100000);
    EXPECT_EQ(s.GetPosition(), 100000);
    s.Close();
    std::string content = ReadFile("grow.bin");
    ASSERT_EQ(content.size(), 100000u);
    EXPECT_EQ(content.substr(0, 4), "abcd");
    // The search starts behind the four old bytes, so npos means that the whole added part is
    // zero.
    EXPECT_EQ(content.find_first_not_of('\0', 4), std::string::npos);
}

TEST_F(FileStreamTest, SetSizeAfterWritesPastTheMeasuredSizeKeepsThem) {
    // The size field stays 0 after these writes; growing from it would
    // overwrite them with zeros.
    CFileStream s;
    ASSERT_TRUE(s.Open(Path("state.bin"), true));
    EXPECT_EQ(s.Write("header", 6), 6);
    // The file already holds 6 bytes, so there is nothing to add, but the call brings the measured
    // size up to date. Shrinking to 3 is then refused, and growing to 10 adds 4 zeros behind the
    // header.
    EXPECT_TRUE(s.SetSize(6));
    EXPECT_EQ(s.GetSize(), 6);
    EXPECT_FALSE(s.SetSize(3));
    EXPECT_TRUE(s.SetSize(10));
    s.Close();
    // The explicit length is needed because a string built from the literal alone would stop at
    // the first zero.
    EXPECT_EQ(ReadFile("state.bin"), std::string("header\0\0\0\0", 10));
}

}  // namespace
