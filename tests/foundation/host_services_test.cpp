/*
 * Exercises small host services: hashing, rounding, byte copies, page allocation, timing, system
 * queries, file reads and screen size. Most tests stand alone and compare a result with fixed
 * values or with an independent source, such as /proc or the compiler's own macros, so they need a
 * Linux host. The file test works in a temporary folder made and removed by its fixture. The
 * screen-size test changes a provider shared by the whole process and has to put the default back
 * at its end.
 */
#include "foundation/host_services.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/strings.h"

namespace {

using namespace common;

TEST(HostServices, Sha1DigestMatchesStandardValues) {
    // Lengths around the 56-byte boundary where the length needs a block of
    // its own; digests from sha1sum.
    struct Case {
        u32 length;
        char fill;  // 0: bytes (i * 7 + 3) & 0xFF
        const char* digest;
    };
    // SHA-1 padding adds one marker byte and an 8-byte length. 55 + 9 = 64 just fills one block,
    // while 56 bytes need a second; 119 and 120 repeat that step one block later.
    const Case cases[] = {
        {0, 'a', "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {55, 'a', "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {56, 'a', "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {59, 'a', "dbc8b8f59ff85a2b1448ed873484b14bf0507246"},
        {60, 'a', "13d956033d9af449bfe2c4ef78c17c20469c4bf1"},
        {63, 'a', "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
        {64, 'a', "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
        {65, 'a', "11655326c708d70319be2610e8a57d9a5b959d3b"},
        {119, 'a', "ee971065aaa017e0632a8ca6c77bb3bf8b1dfc56"},
        {120, 'a', "f34c1488385346a55709ba056ddd08280dd4c6d6"},
        {128, 'a', "ad5b3fdbcb526778c2839d2f151ea753995e26a0"},
        {55, 0, "ddf57317ef34bfee3b6df83d359098930eb278bc"},
        {56, 0, "a0d492bb0fc889d0eca3bc137066ab6f4f74f369"},
        {64, 0, "bede92be29c3874e1b54ddc77988d606fc857a8e"},
        {1000, 0, "4231a8a50a10fa9758db8ec71fdef855b751048a"},
    };
    for (const Case& c : cases) {
        // For length 0 the vector is empty and data() may be null, so the digest must not read
        // through the pointer then.
        std::vector<u8> message(c.length);
        for (u32 i = 0; i < c.length; ++i) message[i] = c.fill ? static_cast<u8>(c.fill) : static_cast<u8>(i * 7 + 3);
        u32 h[5] = {};
        Sha1Digest(message.data(), c.length, &h[0], &h[1], &h[2], &h[3], &h[4]);
        // Five words of eight hex digits, plus the terminator.
        char text[41];
        // The zero padding matters: the digest for 64 times 'a' starts with 0098ba82 and would
        // lose two digits without it.
        std::snprintf(text, sizeof(text), "%08x%08x%08x%08x%08x", h[0], h[1], h[2], h[3], h[4]);
        EXPECT_STREQ(text, c.digest) << "length " << c.length;
    }
}

TEST(HostServices, RoundUpToPowerOfTwo) {
    // Zero stays zero and powers of two stay as they are. Above 0x80000000 the next power does not
    // fit in 32 bits, and the answer is 0.
    const u32 cases[][2] = {{0, 0},       {1, 1},          {2, 2},          {3, 4},
                            {5, 8},       {4096, 4096},    {4097, 8192},    {0x80000000u, 0x80000000u},
                            {0x80000001u, 0}, {0xFFFFFFFFu, 0}};
    for (const auto& c : cases) EXPECT_EQ(RoundUpToPowerOfTwo(c[0]), c[1]) << c[0];
}

TEST(HostServices, CopyBytesCopiesExactlyAtEveryAlignment) {
    alignas(8) u8 src[32];
    alignas(8) u8 dst[32];
    for (int i = 0; i < 32; ++i) src[i] = static_cast<u8>(0x40 + i);
    for (u32 count = 0; count <= 11; ++count) {
        for (int so = 0; so < 4; ++so) {
            for (int d = 0; d < 4; ++d) {
                // The source holds 0x40 to 0x5F, so a byte still at 0xEE was not written. The copy
                // starts at offset 1 or later, which leaves a guard byte in front as well as
                // behind.
                std::memset(dst, 0xEE, sizeof(dst));
                CopyBytes(dst + 1 + d, src + so, count);
                for (int i = 0; i < 32; ++i) {
                    bool inside = i >= 1 + d && i < 1 + d + static_cast<int>(count);
                    // Undoes both offsets. With so = 2 and d = 1, byte 4 of the destination must
                    // come from src[2 + 4 - 1 - 1] = src[4], which is 0x44.
                    u8 want = inside ? src[so + i - 1 - d] : 0xEE;
                    ASSERT_EQ(dst[i], want) << "count " << count << " src+" << so << " dst+" << 1 + d << " byte " << i;
                }
            }
        }
    }
}

TEST(HostServices, CopyBytesForwardOverlapAndSameBuffer) {
    u8 buffer[24];
    for (int i = 0; i < 24; ++i) buffer[i] = static_cast<u8>(i);
    CopyBytes(buffer, buffer, 24);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(buffer[i], i);
    // Destination below the source: the supported overlap.
    CopyBytes(buffer + 1, buffer + 3, 19);
    for (int i = 1; i < 20; ++i) EXPECT_EQ(buffer[i], i + 2) << i;
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[20], 20);
}

TEST(HostServices, HostPagesAreZeroFilledAndChecked) {
    EXPECT_EQ(AllocHostPages(0, false), nullptr);
    EXPECT_EQ(AllocHostPages(~u64(0), false), nullptr);  // -1 as a signed size
    FreeHostPages(nullptr, 4096);
    for (bool executable : {false, true}) {
        // 10000 is not a whole number of 4096-byte pages; the request must still be usable up to
        // its last byte, with either protection.
        u8* p = static_cast<u8*>(AllocHostPages(10000, executable));
        ASSERT_NE(p, nullptr);
        for (int i = 0; i < 10000; ++i) ASSERT_EQ(p[i], 0);
        p[9999] = 1;
        FreeHostPages(p, 10000);
    }
}

TEST(HostServices, HostPagesTakeSizesAbove4GB) {
    // A size cut to 32 bits would map one page here and the touch below
    // would fault.
    const u64 size = (u64(1) << 32) + 8192;
    u8* p = static_cast<u8*>(AllocHostPages(size, false));
    // A refusal depends on the host's memory limits rather than on the allocator, so it skips the
    // test instead of failing it.
    if (!p) GTEST_SKIP() << "host refused a 4 GB reservation";
    EXPECT_EQ(p[size - 1], 0);
    p[size - 1] = 0x5A;
    EXPECT_EQ(p[size - 1], 0x5A);
    FreeHostPages(p, size);
}

TEST(HostServices, PerformanceCounterCountsNanoseconds) {
    u64 frequency = 0, a = 0, b = 0;
    ASSERT_TRUE(QueryPerfFrequency(&frequency));
    EXPECT_EQ(frequency, 1000000000u);
    ASSERT_TRUE(QueryPerfCounter(&a));
    SleepMs(20);
    ASSERT_TRUE(QueryPerfCounter(&b));
    // 20 ms is 20,000,000 ticks at this frequency. Only a lower bound is tested, since a sleep may
    // last longer on a busy host.
    EXPECT_GE(b - a, 20000000u);
    EXPECT_FALSE(QueryPerfCounter(nullptr));
}

// The answers against what the kernel itself reports in /proc.
TEST(HostServices, HostQueries) {
    EXPECT_GE(GetProcessorCount(), 1u);
    unsigned long long totalKb = 0;
    std::ifstream meminfo("/proc/meminfo");
    for (std::string line; std::getline(meminfo, line);)
        if (std::sscanf(line.c_str(), "MemTotal: %llu kB", &totalKb) == 1) break;
    ASSERT_GT(totalKb, 0u);
    u32 total = 0, available = 0;
    GetPhysicalMemoryMb(&total, &available);
    // Both sides must round down: the kernel reports kB, and the integer division drops any part
    // of a megabyte.
    EXPECT_EQ(total, totalKb / 1024);
    EXPECT_LE(available, total);

    unsigned kernelMajor = 0, kernelMinor = 0;
    std::ifstream release("/proc/sys/kernel/osrelease");
    char dot = 0;
    // The extraction stops at the second dot, so a release such as 5.15.0 yields 5 and 15.
    ASSERT_TRUE(release >> kernelMajor >> dot >> kernelMinor);
    u32 major = 0, minor = 0;
    ASSERT_TRUE(GetOsVersion(&major, &minor));
    EXPECT_EQ(major, kernelMajor);
    EXPECT_EQ(minor, kernelMinor);
    EXPECT_EQ(GetOsMajorVersion(), kernelMajor);
}

TEST(HostServices, BuildInfoNamesCharsetProcessorAndCompiler) {
    // The old text proves that GetBuildInfo replaces the string instead of appending to it.
    CNarrowString text("old text");
    GetBuildInfo(text);
    char want[64];
    // The version is that of the compiler building this test, so GetBuildInfo has to report the
    // same one.
    std::snprintf(want, sizeof(want), "UTF-16, x86-64, GCC %d.%d.%d", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
    EXPECT_STREQ(text.GetNarrowText(), want);
}

// Gives each test a fresh folder. TearDown deletes ten.bin and then the folder, and rmdir works
// only on an empty one, so a test that creates another file must remove it itself.
class WholeFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        folder_ = std::string(base && *base ? base : "/tmp") + "/zan_hs_XXXXXX";
        // mkdtemp replaces the six X characters in place, which is why it gets the string's own
        // buffer; afterwards folder_ holds the real name.
        ASSERT_NE(mkdtemp(folder_.data()), nullptr);
    }
    void TearDown() override {
        unlink((folder_ + "/ten.bin").c_str());
        rmdir(folder_.c_str());
    }
    std::string folder_;
};

TEST_F(WholeFileTest, ReadAndMeasure) {
    const std::string file = folder_ + "/ten.bin";
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite("0123456789", 1, 10, f);
    std::fclose(f);

    // The zero fill supplies the terminator: ReadFileBytes delivers ten raw bytes, and the string
    // is built from the buffer as C text.
    char buffer[32] = {};
    EXPECT_EQ(ReadFileBytes(file.c_str(), buffer, sizeof(buffer)), 10u);
    EXPECT_EQ(std::string(buffer), "0123456789");
    EXPECT_EQ(ReadFileBytes(file.c_str(), buffer, 4), 4u);
    EXPECT_EQ(GetFileSizeByName(file.c_str()), 10u);

    const std::string missing = folder_ + "/missing";
    // Null arguments, a zero count, a path that does not exist and a folder all answer 0; there is
    // no separate error value.
    struct {
        const char* path;
        void* buffer;
        u64 count;
    } refused[] = {
        {nullptr, buffer, 4}, {file.c_str(), nullptr, 4}, {file.c_str(), buffer, 0},
        {missing.c_str(), buffer, 4}, {folder_.c_str(), buffer, 4},
    };
    for (const auto& r : refused) EXPECT_EQ(ReadFileBytes(r.path, r.buffer, r.count), 0u);
    EXPECT_EQ(GetFileSizeByName(nullptr), 0u);
    EXPECT_EQ(GetFileSizeByName(missing.c_str()), 0u);
    EXPECT_EQ(GetFileSizeByName(folder_.c_str()), 0u);  // a folder is not a file
}

}  // namespace

TEST(ScreenSize, ProviderAnswersElseTheStandIn) {
    int w = 0, h = 0;
    // Relies on no provider having been installed earlier in the process.
    ASSERT_TRUE(common::GetScreenSize(&w, &h));
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
    common::SetScreenSizeProvider([](int* pw, int* ph) {
        *pw = 1280;
        *ph = 1024;
        return true;
    });
    ASSERT_TRUE(common::GetScreenSize(&w, &h));
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 1024);
    // A provider that answers false makes the call fail; the 1920 by 1080 default is not used in
    // its place.
    common::SetScreenSizeProvider([](int*, int*) { return false; });
    EXPECT_FALSE(common::GetScreenSize(&w, &h));
    // Null brings the default back, which also keeps the lambda from affecting later tests.
    common::SetScreenSizeProvider(nullptr);
    ASSERT_TRUE(common::GetScreenSize(&w, &h));
    EXPECT_EQ(w, 1920);
}
