/*
 * Saves a memory map's RAM into an archive, loads it back and checks that pages, tables and
 * refusals come out as expected, then checks copying a stream into RAM and the stream view of RAM.
 * Save and Load wrap an archive around a memory stream; StateWriter builds a section by hand and
 * ReadRuns takes one apart, so the format is checked independently of the map. RAM is counted in
 * pages of 1024 bytes, and a saved run is a first page and a page count. The tables in
 * g_memoryTables are global, so a test destroys its map with reset() before making the next:
 * assigning straight away would destroy the old map after the new one had started.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/memory_stream.h"
#include "foundation/state_archive.h"
#include "foundation/strings.h"
#include "framework/console.h"
#include "framework/memory_map.h"
#include "tests/framework/fakes.h"

namespace {

using common::CMemoryStream;
using common::CNarrowString;
using common::CStateArchive;
using emu::CMemoryMap;
using emu::g_memoryTables;

constexpr u64 kMb = 1ull << 20;
using Bytes = std::vector<u8>;

// A machine in the middle of a state load, with one CPU.
class CLoadingMachine : public fakes::CFakeMachine {
public:
    // The CPU list holds the address of this object's own member, so a copy of the machine would
    // still refer to the CPU of the original.
    CLoadingMachine() {
        loading = true;
        cpus.push_back(&cpu);
    }

    fakes::CFakeCpu cpu;
};

// Reads the base anew on each call, because a re-size or a new map may put the RAM elsewhere. Take
// a fresh pointer after such a step.
u8* Ram() { return g_memoryTables.ramBase; }

// A reproducible fill that differs from page to page.
void FillPattern(u64 from, u64 length, u32 seed) {
    // Unsigned arithmetic wraps by definition, so the same seed gives the same bytes on every
    // host.
    u32 x = seed * 2654435761u + 1;
    for (u64 i = 0; i < length; ++i) {
        x = x * 1103515245u + 12345u;
        // The low byte of this generator repeats after 256 steps, which would make all 1024-byte
        // pages of a fill alike. Bits 16 to 23 have a far longer period, so a page restored to the
        // wrong place shows up.
        Ram()[from + i] = static_cast<u8>(x >> 16);
    }
}

// Sets the size before starting the map. A limit of 0 stands for the whole RAM: the tests find
// size - 1 in the saved state, 4194303 for 4 MB. The checks are EXPECT because ASSERT cannot be
// used in a function that returns a value.
std::unique_ptr<CMemoryMap> MakeMap(u64 size, common::CConsole* console) {
    auto map = std::make_unique<CMemoryMap>();
    int value = 0;
    EXPECT_TRUE(map->SetRamSize(size, 0));
    EXPECT_TRUE(map->Start(&value));
    map->SetConsole(console);
    return map;
}

// Returns a copy of the bytes, since the stream and its buffer end with this function.
Bytes Save(CMemoryMap& map) {
    CMemoryStream stream;
    EXPECT_TRUE(stream.Create(0));
    CStateArchive archive(&stream);
    EXPECT_TRUE(map.SaveState(&archive));
    return Bytes(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
}

// Takes the bytes by value so that Attach gets a writable buffer that outlives the stream, while
// the caller's state stays usable for further loads. An empty vector may have a null data pointer,
// so that case uses a newly created empty stream.
bool Load(CMemoryMap& map, Bytes bytes) {
    CMemoryStream stream;
    if (bytes.empty()) {
        EXPECT_TRUE(stream.Create(0));
    } else {
        EXPECT_TRUE(stream.Attach(bytes.data(), static_cast<i64>(bytes.size())));
    }
    CStateArchive archive(&stream);
    return map.LoadState(&archive, nullptr);
}

// Looks at the last line only, so a caller that loads repeatedly must clear the console first or
// an earlier error would count. rfind from position 0 can match only at the start of the line, and
// the count check keeps the index from becoming -1.
bool LastLineIsError(common::CConsole& console) {
    CNarrowString line;
    u32 colour = 0;
    const int count = console.GetLineCount();
    return count > 0 && console.GetLine(count - 1, &line, &colour) &&
           std::string(line.c_str()).rfind("[ERROR] Memory state: ", 0) == 0 && colour == common::kConsoleErrorColour;
}

// Both numbers are in pages: {10, 90} covers pages 10 to 99, which is RAM from 0x2800 up to but
// not including 0x19000.
struct SavedRun {
    u32 first, count;
    bool operator==(const SavedRun&) const = default;
};

// Writes a "_MEMS" section from its parts, for states no map would save.
struct StateWriter {
    // The defaults describe an acceptable state for the fixture's 4 MB map, so a test changes just
    // the field it is about.
    u8 version = 0;
    u64 size = 4 * kMb;
    u64 limit = 4 * kMb - 1;
    // The low 32 bits hold the first page and the high 32 bits the count: 8 | 4ull << 32 is pages
    // 8 to 11.
    std::vector<u64> descriptors;  // one run each; its block follows
    std::vector<u64> blockBytes;   // block length per run, pages * 1024 when empty

    Bytes Write() const {
        CMemoryStream stream;
        EXPECT_TRUE(stream.Create(0));
        CStateArchive a(&stream);
        a.BeginSection("_MEMS");
        a.WriteU8(version, CNarrowString("VER"));
        a.WriteU64(size, CNarrowString("MSZ"));
        a.WriteU64(limit, CNarrowString("MLM"));
        // A true flag precedes each run and a false one ends the list under the next index. Two
        // runs give MDT0 and MDT1 true, then MDT2 false.
        for (size_t n = 0; n < descriptors.size(); ++n) {
            CNarrowString name;
            name.Format("MDT%d", static_cast<i32>(n));
            a.WriteBool(true, name);
            name.Format("MDTS%d", static_cast<i32>(n));
            a.WriteU64(descriptors[n], name);
            // A run without its own entry gets the length its count calls for. A count of
            // 0xFFFFFFFF would ask for nearly 4 TB here, so a test with such a count must supply a
            // block length.
            const u64 bytes = n < blockBytes.size() ? blockBytes[n] : (descriptors[n] >> 32) * 1024;
            Bytes block(bytes, 0x5A);
            name.Format("MDTA%d", static_cast<i32>(n));
            a.WriteBlock(block.data(), bytes, name);
        }
        CNarrowString name;
        name.Format("MDT%d", static_cast<i32>(descriptors.size()));
        a.WriteBool(false, name);
        a.EndSection("_MEMS");
        return Bytes(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
    }
};

// Reads a saved section back field by field: the runs it holds.
std::vector<SavedRun> ReadRuns(const Bytes& bytes, u64 size, u64 limit) {
    // Attach needs a writable pointer, and the argument is const.
    Bytes copy = bytes;
    CMemoryStream stream;
    EXPECT_TRUE(stream.Attach(copy.data(), static_cast<i64>(copy.size())));
    CStateArchive a(&stream);
    // Starts at a value other than the expected 0, so a read that fails without storing anything
    // cannot pass as version 0.
    u8 version = 0xFF;
    u64 msz = 0, mlm = 0;
    EXPECT_TRUE(a.ExpectBegin("_MEMS"));
    EXPECT_TRUE(a.ReadU8(version, CNarrowString("VER")));
    EXPECT_EQ(version, 0);
    EXPECT_TRUE(a.ReadU64(msz, CNarrowString("MSZ")));
    EXPECT_TRUE(a.ReadU64(mlm, CNarrowString("MLM")));
    EXPECT_EQ(msz, size);
    EXPECT_EQ(mlm, limit);
    std::vector<SavedRun> runs;
    for (i32 n = 0;; ++n) {
        CNarrowString name;
        name.Format("MDT%d", n);
        // False before each read, so a failed read that stores nothing ends the loop.
        bool more = false;
        EXPECT_TRUE(a.ReadBool(more, name));
        if (!more) break;
        u64 descriptor = 0;
        name.Format("MDTS%d", n);
        EXPECT_TRUE(a.ReadU64(descriptor, name));
        const SavedRun run{static_cast<u32>(descriptor), static_cast<u32>(descriptor >> 32)};
        Bytes block(static_cast<u64>(run.count) * 1024);
        name.Format("MDTA%d", n);
        EXPECT_TRUE(a.ReadBlock(block.data(), block.size(), name));
        // Compares with the live RAM, so call this while the map that was saved is still running
        // and before its RAM changes.
        EXPECT_EQ(std::memcmp(block.data(), Ram() + static_cast<u64>(run.first) * 1024, block.size()), 0);
        runs.push_back(run);
        // Bounds the loop if the end flag never comes; the tests expect four runs at most.
        if (n > 100) break;
    }
    EXPECT_TRUE(a.ExpectEnd("_MEMS"));
    // Nothing may follow the end of the section.
    EXPECT_EQ(stream.GetPosition(), stream.GetSize());
    return runs;
}

class MemoryStateTest : public ::testing::Test {
protected:
    static constexpr u64 kRamSize = 4 * kMb;
    void SetUp() override { map_ = MakeMap(kRamSize, &console_); }

    // Declared before the map, which is given a pointer to it: members are destroyed in reverse
    // order, so the console outlives the map.
    common::CConsole console_;
    std::unique_ptr<CMemoryMap> map_;
};

TEST_F(MemoryStateTest, AllSavablePagesMakeOneRun) {
    FillPattern(0, kRamSize, 1);
    const Bytes state = Save(*map_);
    // 4 MB divided by 1024 is 4096 pages, all adjacent and savable.
    EXPECT_EQ(ReadRuns(state, kRamSize, kRamSize - 1), (std::vector<SavedRun>{{0, 4096}}));
}

TEST_F(MemoryStateTest, SaveLoadSaveIsByteIdentical) {
    // Later marks override earlier ones: pages 5 to 9 are excluded and then page 7 is put back.
    // The marks are not part of the state, so the map that loads it must be marked in the same way
    // before the load.
    const auto mark = [](CMemoryMap& map) {
        EXPECT_TRUE(map.MarkPagesForState(false, 5, 5));
        EXPECT_TRUE(map.MarkPagesForState(false, 100, 1));
        EXPECT_TRUE(map.MarkPagesForState(true, 7, 1));
        EXPECT_TRUE(map.MarkPagesForState(false, 4095, 1));
    };
    mark(*map_);
    FillPattern(0, kRamSize, 2);
    const Bytes first = Save(*map_);
    // Left savable are pages 0 to 4, 7, 10 to 99 and 101 to 4094; the last run has 4094 - 101 + 1
    // = 3994 pages.
    EXPECT_EQ(ReadRuns(first, kRamSize, kRamSize - 1),
              (std::vector<SavedRun>{{0, 5}, {7, 1}, {10, 90}, {101, 3994}}));
    Bytes expected(Ram(), Ram() + kRamSize);
    // Pages left out of the state hold zeros in the new map, not the pattern they had when the
    // state was saved.
    for (u32 page : {5u, 6u, 8u, 9u, 100u, 4095u}) std::memset(expected.data() + page * 1024, 0, 1024);

    map_.reset();
    map_ = MakeMap(kRamSize, &console_);
    mark(*map_);
    ASSERT_TRUE(Load(*map_, first));
    EXPECT_EQ(std::memcmp(Ram(), expected.data(), kRamSize), 0);
    EXPECT_EQ(Save(*map_), first);
}

TEST_F(MemoryStateTest, LoadWithAnotherSizeResizesAndRebuilds) {
    map_.reset();
    map_ = MakeMap(2 * kMb, &console_);
    FillPattern(0, 2 * kMb, 3);
    const Bytes state = Save(*map_);
    const Bytes contents(Ram(), Ram() + 2 * kMb);

    map_.reset();
    map_ = MakeMap(kRamSize, &console_);
    CLoadingMachine machine;
    map_->SetMachine(&machine);
    ASSERT_TRUE(Load(*map_, state));
    EXPECT_EQ(g_memoryTables.ramSize, 2 * kMb);
    EXPECT_EQ(g_memoryTables.ramTop, 2 * kMb - 1);
    EXPECT_EQ(map_->GetRamStream()->GetSize(), static_cast<i64>(2 * kMb));
    EXPECT_EQ(machine.cpu.pages, (std::vector<u32>{0xFFFFFFFF}));
    // The rebuilt tables serve the loaded RAM.
    EXPECT_EQ(emu::MemoryMapReadDword(0x1234, false), [&] {
        u32 v;
        // The expected value comes from the copy taken before the first map was destroyed. memcpy
        // reads it in host byte order without any alignment or aliasing trouble.
        std::memcpy(&v, contents.data() + 0x1234, 4);
        return v;
    }());
    EXPECT_EQ(std::memcmp(Ram(), contents.data(), contents.size()), 0);

    // Loading again at the same size keeps the map and drops stale code.
    machine.cpu.pages.clear();
    // The list was emptied first because the comparison covers all of it; otherwise the entry from
    // the first load would still be there.
    ASSERT_TRUE(Load(*map_, state));
    EXPECT_EQ(machine.cpu.pages, (std::vector<u32>{0xFFFFFFFF}));
}

// Bytes of [start, start + size) the host holds in memory.
u64 ResidentBytes(const u8* start, u64 size) {
    // mincore accepts only an address on a host page boundary, so the start is rounded down. With
    // 4096-byte pages, 0x7010 becomes 0x7000.
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t first = reinterpret_cast<uintptr_t>(start) & ~(page - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(start) + size;
    // mincore stores one byte per host page, and a partly covered last page counts too, hence the
    // rounding up.
    std::vector<unsigned char> resident((end - first + page - 1) / page);
    // A failure returns the largest value, so a check for an upper bound fails instead of passing
    // without a measurement.
    if (mincore(reinterpret_cast<void*>(first), end - first, resident.data()) != 0) return ~0ull;
    u64 bytes = 0;
    // Only the lowest bit tells whether the page is resident; the others are reserved.
    for (unsigned char r : resident) bytes += (r & 1) * page;
    return bytes;
}

// A state of a few KB may ask for 4 GB of RAM. Starting clears the RAM; the
// host then holds only the pages the guest touches.
TEST_F(MemoryStateTest, AStartClearsLargeRamWithoutTouchingIt) {
    constexpr u64 kGb = 1ull << 30;
    StateWriter writer;
    writer.size = 4 * kGb;
    writer.limit = 0;
    // One run of one page at page 16, address 0x4000. The shift binds tighter than the bitwise or.
    writer.descriptors = {0x10 | 1ull << 32};
    const Bytes state = writer.Write();
    ASSERT_LT(state.size(), 5u << 10);
    ASSERT_TRUE(Load(*map_, state));
    ASSERT_EQ(g_memoryTables.ramSize, 4 * kGb);
    // Shows that the block arrived, so the zero found after Start is the work of Start.
    EXPECT_EQ(Ram()[0x10 * 1024], 0x5A);

    int value = 0;
    ASSERT_TRUE(map_->Start(&value));
    EXPECT_EQ(Ram()[0x10 * 1024], 0);
    emu::MemoryMapWriteDword(0x12345678, 0xCAFEF00D);
    EXPECT_EQ(emu::MemoryMapReadDword(0x12345678, false), 0xCAFEF00Du);
    // Measured after the accesses above, so the pages they touched are included. 16 MB is far
    // below 4 GB yet leaves room for a host that backs memory with large pages.
    EXPECT_LT(ResidentBytes(Ram(), 4 * kGb), 16 * kMb);
}

TEST_F(MemoryStateTest, BadStatesAreRefusedWithAnError) {
    // Each edit spoils one property. Pages 4000 to 4199 pass the end at 4096, and 0xFFFFFFFF + 2
    // would wrap to 1 in 32 bits and look valid. In the last case page 2048 fits the old 4 MB but
    // is the first page beyond the new 2 MB; its limit is 0 because the default of 4 MB - 1 would
    // lie outside that RAM.
    struct Case {
        const char* name;
        std::function<void(StateWriter&)> edit;
        bool keepsRam;  // refused before the RAM is re-sized
    } cases[] = {
        {"version 1", [](StateWriter& w) { w.version = 1; }, true},
        {"limit equals size", [](StateWriter& w) { w.limit = w.size; }, true},
        {"size above 4 GB", [](StateWriter& w) { w.size = 0x100000400ull, w.limit = 0; }, true},
        {"size not in whole pages", [](StateWriter& w) { w.size = 3 * kMb + 5, w.limit = 0; }, true},
        {"limit above 32 bits", [](StateWriter& w) { w.limit = 0x100000000ull; }, true},
        {"no pages", [](StateWriter& w) { w.descriptors = {0}; }, true},
        {"negative count", [](StateWriter& w) { w.descriptors = {0xFFFFFFFFull << 32}, w.blockBytes = {0}; }, true},
        {"run past the RAM", [](StateWriter& w) { w.descriptors = {4000 | 200ull << 32}; }, true},
        {"first page past 32 bits", [](StateWriter& w) { w.descriptors = {0xFFFFFFFF | 2ull << 32}; }, true},
        {"short block", [](StateWriter& w) { w.descriptors = {1ull << 32}, w.blockBytes = {1000}; }, true},
        {"unsaved page", [](StateWriter& w) { w.descriptors = {8 | 4ull << 32}; }, true},
        {"run above a smaller RAM",
         [](StateWriter& w) { w.size = 2 * kMb, w.limit = 0, w.descriptors = {2048 | 1ull << 32}; }, false},
    };
    // Each case gets a new map, since a load refused late may already have changed the RAM size.
    for (const Case& c : cases) {
        map_.reset();
        map_ = MakeMap(kRamSize, &console_);
        // The "unsaved page" case covers pages 8 to 11 and is refused because of this mark on page
        // 10.
        ASSERT_TRUE(map_->MarkPagesForState(false, 10, 1));
        u8* const base = Ram();
        console_.Clear();
        StateWriter writer;
        c.edit(writer);
        EXPECT_FALSE(Load(*map_, writer.Write())) << c.name;
        EXPECT_TRUE(LastLineIsError(console_)) << c.name;
        if (c.keepsRam) {
            EXPECT_EQ(Ram(), base) << c.name;
            EXPECT_EQ(g_memoryTables.ramSize, kRamSize) << c.name;
        }
    }
}

TEST_F(MemoryStateTest, TruncatedAndCorruptedStatesDoNotCrash) {
    // Leaves just pages 3, 4 and 4000 savable. The state is then a little over 3 KB, which makes
    // it practical to load every shorter prefix of it.
    ASSERT_TRUE(map_->MarkPagesForState(false, 0, 4096));
    ASSERT_TRUE(map_->MarkPagesForState(true, 3, 2));
    ASSERT_TRUE(map_->MarkPagesForState(true, 4000, 1));
    FillPattern(0, kRamSize, 4);
    const Bytes state = Save(*map_);
    ASSERT_TRUE(Load(*map_, state));

    // Starts with an empty state and stops one byte short of the full one, which loads.
    for (size_t length = 0; length < state.size(); ++length) {
        console_.Clear();
        EXPECT_FALSE(Load(*map_, Bytes(state.begin(), state.begin() + length))) << length;
        EXPECT_TRUE(LastLineIsError(console_)) << length;
    }
    // Every byte of the head and run descriptors flipped: refused, or
    // loaded within the RAM that the state describes.
    for (size_t at = 0; at < 200 && at < state.size(); ++at) {
        Bytes bad = state;
        bad[at] ^= 0xFF;
        console_.Clear();
        // Acceptance is allowed, since a flipped byte can still give a valid state; only a refusal
        // has to leave an error line.
        if (!Load(*map_, bad)) {
            EXPECT_TRUE(LastLineIsError(console_)) << at;
        }
        // The map is kept between loads, so a changed size that was accepted stays in force for
        // the next round. The bound is therefore 4 GB and not the fixture's size.
        EXPECT_LE(g_memoryTables.ramSize, 0x100000000ull);
    }
}

TEST_F(MemoryStateTest, RunsAboveTheFineLimitRoundTrip) {
    // 520 MB and a quarter; only a few pages are savable, so the state is small.
    const u64 size = 520 * kMb + 256 * 1024;
    // 520 * 1024 + 256 = 532736 pages, or 0x82100. Page 0x80000 begins at 512 MB, so the run of
    // three from 0x7FFFF has one page below that boundary and two above it.
    const u32 pages = static_cast<u32>(size / 1024);
    const auto mark = [&](CMemoryMap& map) {
        EXPECT_TRUE(map.MarkPagesForState(false, 0, pages));
        EXPECT_TRUE(map.MarkPagesForState(true, 0, 2));
        EXPECT_TRUE(map.MarkPagesForState(true, 0x7FFFF, 3));
        EXPECT_TRUE(map.MarkPagesForState(true, 0x80400, 1));
        EXPECT_TRUE(map.MarkPagesForState(true, pages - 3, 3));
    };
    // Must match the marks above, in ascending page order, because the saved runs are compared as
    // a list.
    const std::vector<SavedRun> runs = {{0, 2}, {0x7FFFF, 3}, {0x80400, 1}, {pages - 3, 3}};
    map_.reset();
    map_ = MakeMap(size, &console_);
    mark(*map_);
    // The first page serves as the seed, so each run has its own pattern and swapped blocks would
    // be noticed.
    for (const SavedRun& run : runs) FillPattern(run.first * 1024ull, run.count * 1024ull, run.first);
    // The address is in page 0x80002, directly after the run that ends at 0x80001, so a run saved
    // one page too long would carry this value along.
    emu::MemoryMapWriteDword(0x20000800, 0xCAFEF00D);  // above the limit, not saved
    const Bytes first = Save(*map_);
    EXPECT_EQ(ReadRuns(first, size, size - 1), runs);
    std::vector<Bytes> contents;
    // Copied now because the RAM goes away with the map.
    for (const SavedRun& run : runs)
        contents.emplace_back(Ram() + run.first * 1024ull, Ram() + (run.first + run.count) * 1024ull);

    map_.reset();
    map_ = MakeMap(size, &console_);
    mark(*map_);
    ASSERT_TRUE(Load(*map_, first));
    for (size_t i = 0; i < runs.size(); ++i)
        EXPECT_EQ(std::memcmp(Ram() + runs[i].first * 1024ull, contents[i].data(), contents[i].size()), 0) << i;
    EXPECT_EQ(emu::MemoryMapReadDword(0x20000800, false), 0u);
    EXPECT_EQ(Save(*map_), first);
}

TEST_F(MemoryStateTest, CopyStreamToRam) {
    Bytes image(0x10000);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<u8>(i * 5 + 1);
    struct Case {
        const char* name;
        // Elements of elementSize bytes are taken from the stream one after another and placed
        // stride bytes apart. For "dwords every 8", 0x100 bytes are 64 elements and span 64 * 8 =
        // 0x200 bytes of RAM.
        u64 address;
        int elementSize, stride;
        size_t streamBytes;
        bool result;
        u64 firstUntouched;  // first address after the copy that keeps 0xEE
    } cases[] = {
        {"interleaved", 0xF0000, 1, 2, 0x10000, true, 0xF0000 + 0x20000},
        {"plain", 0x1000, 1, 1, 0x10000, true, 0x11000},
        {"dwords every 8", 0x2000, 4, 8, 0x100, true, 0x2000 + 0x200},
        {"short last element", 0x3000, 4, 4, 6, true, 0x3006},
        {"ends with the RAM", kRamSize - 5, 1, 2, 0x10000, true, kRamSize},
        {"element size 0", 0, 0, 1, 16, false, 0},
        {"element size 9", 0, 9, 9, 16, false, 0},
        {"stride 0", 0, 1, 0, 16, false, 0},
        {"stride backwards", 0x100, 1, -1, 16, false, 0},
        {"address at the end of RAM", kRamSize, 1, 1, 16, false, 0},
    };
    for (const Case& c : cases) {
        std::memset(Ram(), 0xEE, kRamSize + 1024);  // the guard after the RAM too
        CMemoryStream stream;
        ASSERT_TRUE(stream.Create(0));
        ASSERT_EQ(stream.Write(image.data(), static_cast<i64>(c.streamBytes)), static_cast<i64>(c.streamBytes));
        // The write leaves the position at the end, where the copy would find nothing to read.
        ASSERT_TRUE(stream.Seek(0));
        EXPECT_EQ(map_->CopyStreamToRam(&stream, c.address, c.elementSize, c.stride), c.result) << c.name;
        if (!c.result) {
            // The refused address may be the end of RAM itself, so address 0 is checked in that
            // case.
            EXPECT_EQ(Ram()[c.address < kRamSize ? c.address : 0], 0xEE) << c.name;
            continue;
        }
        const u64 step = static_cast<u64>(c.stride);
        size_t from = 0;
        // Follows the copy's own rule: stop when the next element would cross the end of RAM or
        // the stream is used up. From kRamSize - 5 with stride 2, bytes land at -5, -3 and -1 from
        // the end, and the copy still succeeds with most of the stream unread.
        for (u64 a = c.address; a + c.elementSize <= kRamSize && from < c.streamBytes; a += step) {
            // The last element may be short: 6 bytes in elements of 4 are copied as 4 and then 2,
            // so 0x3006 is the first address left alone.
            const size_t n = std::min<size_t>(c.elementSize, c.streamBytes - from);
            EXPECT_EQ(std::memcmp(Ram() + a, image.data() + from, n), 0) << c.name << " at " << a;
            // Bytes between elements must survive. An element that touches the end of RAM has no
            // gap inside it; the guard is checked after the loop.
            if (step > static_cast<u64>(c.elementSize) && a + c.elementSize < kRamSize) {
                EXPECT_EQ(Ram()[a + c.elementSize], 0xEE) << c.name << " gap at " << a;
            }
            from += n;
        }
        EXPECT_EQ(Ram()[c.firstUntouched], 0xEE) << c.name;
    }
    EXPECT_FALSE(map_->CopyStreamToRam(nullptr, 0, 1, 1));

    // Start clears the RAM, also what was copied in after a re-size.
    ASSERT_TRUE(map_->SetRamSize(kRamSize, 0));
    CMemoryStream stream;
    ASSERT_TRUE(stream.Create(0));
    ASSERT_EQ(stream.Write(image.data(), 16), 16);
    ASSERT_TRUE(stream.Seek(0));
    ASSERT_TRUE(map_->CopyStreamToRam(&stream, 0x100, 1, 1));
    // Confirms the copy first, so the zero below can only come from Start.
    EXPECT_EQ(Ram()[0x100], image[0]);
    int value = 0;
    ASSERT_TRUE(map_->Start(&value));
    EXPECT_EQ(Ram()[0x100], 0);
}

TEST_F(MemoryStateTest, RamStreamReadsThroughTheMap) {
    // Accepts single bytes only, so a longer transfer through the stream has to reach it byte by
    // byte. Reads return the low byte of the address, which shows where each one went.
    struct Device {
        static bool Read(void* context, u32 address, u32, i8 size, void* buffer, bool peek) {
            auto* self = static_cast<Device*>(context);
            self->peeks.push_back(peek);
            if (size != 1) return false;
            *static_cast<u8*>(buffer) = static_cast<u8>(address);
            return true;
        }
        static bool Write(void* context, u32, u32, i8 size, const void* buffer) {
            if (size != 1) return false;
            static_cast<Device*>(context)->written.push_back(*static_cast<const u8*>(buffer));
            return true;
        }
        std::vector<bool> peeks;
        Bytes written;
    } device;
    emu::CRamStream* stream = map_->GetRamStream();
    EXPECT_TRUE(stream->IsOpen());
    EXPECT_FALSE(stream->IsResizable());
    EXPECT_FALSE(stream->SetSize(10));
    EXPECT_EQ(stream->GetSize(), static_cast<i64>(kRamSize));

    for (u32 i = 0; i < 4; ++i) Ram()[kRamSize - 4 + i] = static_cast<u8>(0xA0 + i);
    u8 out[8] = {};
    // Only two bytes remain before the end, so the read is cut short and reports 2. Starting
    // exactly at the end gives 0, as does a negative length.
    EXPECT_EQ(stream->ReadAt(out, kRamSize - 2, 4), 2);
    EXPECT_EQ(out[0], 0xA2);
    EXPECT_EQ(out[1], 0xA3);
    EXPECT_EQ(stream->ReadAt(out, kRamSize, 4), 0);
    EXPECT_EQ(stream->Read(out, -1), 0);
    // The position stays where Seek put it.
    EXPECT_EQ(stream->GetPosition(), static_cast<i64>(kRamSize));

    // Page 8 covers 0x2000 to 0x23FF; accesses there go to the device instead of RAM.
    ASSERT_TRUE(map_->SetPageHandlers(8, 1, &device, Device::Read, Device::Write));
    EXPECT_EQ(stream->ReadAt(out, 0x2000, 3), 3);
    EXPECT_EQ(out[2], 0x02);
    // Three bytes make three calls, all flagged as peeks, so a device can tell a look through the
    // stream from a real guest read.
    EXPECT_EQ(device.peeks, (std::vector<bool>{true, true, true}));
    const u8 data[3] = {7, 8, 9};
    // Crosses from RAM into the device: 0x1FFF is the last byte of page 7 and takes the 7, while
    // 0x2000 and 0x2001 deliver 8 and 9 to the handler.
    EXPECT_EQ(stream->WriteAt(data, 0x1FFF, 3), 3);
    EXPECT_EQ(Ram()[0x1FFF], 7);
    EXPECT_EQ(device.written, (Bytes{8, 9}));

    // The stream pointer stays usable after Stop, but the stream is then empty.
    map_->Stop();
    EXPECT_EQ(stream->GetSize(), 0);
    EXPECT_EQ(stream->ReadAt(out, 0, 1), 0);
}

}  // namespace
