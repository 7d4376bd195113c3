#include "framework/memory_map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "tests/framework/fakes.h"

namespace {

using emu::CMemoryMap;
using emu::g_memoryTables;

constexpr u64 kMb = 1ull << 20;

struct CpuCall {
    int cpu;
    u32 page;
    bool operator==(const CpuCall&) const = default;
};

// Logs which CPU is told of which page, in one list for all CPUs.
class CLoggingCpu : public fakes::CFakeCpu {
public:
    CLoggingCpu(int id, std::vector<CpuCall>* log) : id_(id), log_(log) {}
    void InvalidateCodePage(u32 page) override { log_->push_back({id_, page}); }

private:
    int id_;
    std::vector<CpuCall>* log_;
};

struct Access {
    u32 address;
    int size;
    bool operator==(const Access&) const = default;
};

// A device that serves single bytes only (or nothing, when declining) and
// records every attempt.
struct CByteDevice {
    static u8 Value(u32 address) { return static_cast<u8>(address * 7 + 3); }

    static bool Read(void* context, u32 address, u32, i8 size, void* buffer, bool) {
        auto* self = static_cast<CByteDevice*>(context);
        self->reads.push_back({address, size});
        if (self->declines || size != 1) return false;
        *static_cast<u8*>(buffer) = Value(address);
        return true;
    }
    static bool Write(void* context, u32 address, u32, i8 size, const void* buffer) {
        auto* self = static_cast<CByteDevice*>(context);
        self->writes.push_back({address, size});
        if (self->declines || size != 1) return false;
        self->written.push_back(*static_cast<const u8*>(buffer));
        return true;
    }

    bool declines = false;
    std::vector<Access> reads;
    std::vector<Access> writes;
    std::vector<u8> written;
};

u64 ReadSlow(int width, u32 address) {
    switch (width) {
    case 1: return emu::MemoryMapReadByte(address, false);
    case 2: return emu::MemoryMapReadWord(address, false);
    case 4: return emu::MemoryMapReadDword(address, false);
    default: return emu::MemoryMapReadQword(address, false);
    }
}

void WriteSlow(int width, u32 address, u64 value) {
    switch (width) {
    case 1: emu::MemoryMapWriteByte(address, static_cast<u8>(value)); break;
    case 2: emu::MemoryMapWriteWord(address, static_cast<u16>(value)); break;
    case 4: emu::MemoryMapWriteDword(address, static_cast<u32>(value)); break;
    default: emu::MemoryMapWriteQword(address, value); break;
    }
}

u64 Ones(int width) { return width == 8 ? ~0ull : (1ull << (8 * width)) - 1; }

u8* Ram() { return g_memoryTables.ramBase; }

u64 RamValue(u32 address, int width) {
    u64 value = 0;
    std::memcpy(&value, Ram() + address, width);
    return value;
}

class MemoryMapTest : public ::testing::Test {
protected:
    static constexpr u64 kRamSize = 4 * kMb;

    void SetUp() override { Rebuild(kRamSize, 0); }

    void Rebuild(u64 size, u64 top) {
        map_.reset();
        map_ = std::make_unique<CMemoryMap>();
        ASSERT_TRUE(map_->IsActive());
        ASSERT_TRUE(map_->SetRamSize(size, top));
        int value = 0;
        ASSERT_TRUE(map_->Start(&value));
    }

    void AttachCpus(int count) {
        for (int i = 0; i < count; ++i) cpus_.push_back(std::make_unique<CLoggingCpu>(i, &calls_));
        for (auto& cpu : cpus_) machine_.cpus.push_back(cpu.get());
        map_->SetMachine(&machine_);
    }

    std::unique_ptr<CMemoryMap> map_;
    fakes::CFakeMachine machine_;
    std::vector<std::unique_ptr<CLoggingCpu>> cpus_;
    std::vector<CpuCall> calls_;
};

TEST_F(MemoryMapTest, RamAtEveryWidthAndAcrossPages) {
    struct Case {
        int width;
        u32 address;
    } cases[] = {{1, 0},     {2, 0x3FF},  {4, 0x3FE},     {4, 0x3FD}, {8, 0x3FC},
                 {8, 0x3F9}, {8, 0x1000}, {2, 0x7FFFF}, {4, static_cast<u32>(kRamSize - 4)}};
    u64 value = 0x1122334455667788ull;
    for (const Case& c : cases) {
        value = value * 6364136223846793005ull + 1442695040888963407ull;
        const u64 expected = value & Ones(c.width);
        WriteSlow(c.width, c.address, value);
        EXPECT_EQ(RamValue(c.address, c.width), expected) << c.width << " at " << c.address;
        EXPECT_EQ(ReadSlow(c.width, c.address), expected) << c.width << " at " << c.address;
    }
    // A restart clears the RAM again.
    int start = 0;
    ASSERT_TRUE(map_->Start(&start));
    EXPECT_EQ(ReadSlow(8, 0x1000), 0u);
}

TEST_F(MemoryMapTest, ByteOnlyDeviceSeesHalvingAttempts) {
    CByteDevice device;
    ASSERT_TRUE(map_->SetPageHandlers(4, 1, &device, CByteDevice::Read, CByteDevice::Write));
    const std::vector<Access> attempts = {{0x1000, 4}, {0x1000, 2}, {0x1000, 1}, {0x1001, 1},
                                          {0x1002, 2}, {0x1002, 1}, {0x1003, 1}};
    const u32 expected = CByteDevice::Value(0x1000) | CByteDevice::Value(0x1001) << 8 |
                         CByteDevice::Value(0x1002) << 16 | static_cast<u32>(CByteDevice::Value(0x1003)) << 24;
    EXPECT_EQ(emu::MemoryMapReadDword(0x1000, false), expected);
    EXPECT_EQ(device.reads, attempts);

    emu::MemoryMapWriteDword(0x1000, 0x44332211);
    EXPECT_EQ(device.writes, attempts);
    EXPECT_EQ(device.written, (std::vector<u8>{0x11, 0x22, 0x33, 0x44}));

    // With the byte flag no wider attempt is made at all.
    device.reads.clear();
    g_memoryTables.fineTable[4].flags |= emu::kPageReadBytes;
    EXPECT_EQ(emu::MemoryMapReadDword(0x1000, false), expected);
    EXPECT_EQ(device.reads, (std::vector<Access>{{0x1000, 1}, {0x1001, 1}, {0x1002, 1}, {0x1003, 1}}));
}

TEST_F(MemoryMapTest, PageCrossingUsesEachPagesEntry) {
    CByteDevice device;
    ASSERT_TRUE(map_->SetPageHandlers(1, 1, &device, CByteDevice::Read, CByteDevice::Write));
    std::memset(Ram(), 0xA5, 0x400);
    struct Case {
        int width;
        u32 address;
        u64 expected;
        std::vector<Access> attempts;
    } cases[] = {
        {2, 0x3FF, 0xA5u | CByteDevice::Value(0x400) << 8, {{0x400, 1}}},
        {4, 0x3FE, 0xA5A5u | CByteDevice::Value(0x400) << 16 | static_cast<u64>(CByteDevice::Value(0x401)) << 24,
         {{0x400, 2}, {0x400, 1}, {0x401, 1}}},
    };
    for (const Case& c : cases) {
        device.reads.clear();
        EXPECT_EQ(ReadSlow(c.width, c.address), c.expected) << c.width;
        EXPECT_EQ(device.reads, c.attempts) << c.width;
    }
}

TEST_F(MemoryMapTest, DecliningPagesFallBackToRamBelowTop) {
    Rebuild(kRamSize, 0x1FFFFF);
    EXPECT_EQ(g_memoryTables.ramTop, 0x1FFFFFu);
    CByteDevice device;
    device.declines = true;
    struct Case {
        u32 address;
        bool belowTop;
    } cases[] = {{0x100000, true}, {0x1FFC00, true}, {0x300000, false}};
    for (const Case& c : cases) {
        ASSERT_TRUE(map_->SetPageHandlers(c.address >> 10, 1, &device, CByteDevice::Read, CByteDevice::Write));
        std::memset(Ram() + c.address, 0x5C, 8);
        EXPECT_EQ(ReadSlow(1, c.address), c.belowTop ? 0x5Cu : 0xFFu) << c.address;
        EXPECT_EQ(ReadSlow(4, c.address), c.belowTop ? 0x5C5C5C5Cu : 0xFFFFFFFFu) << c.address;
        WriteSlow(4, c.address, 0x01020304);
        EXPECT_EQ(RamValue(c.address, 4), c.belowTop ? 0x01020304u : 0x5C5C5C5Cu) << c.address;
    }
}

TEST_F(MemoryMapTest, AccessModes) {
    struct Recorder {
        static bool Read(void* context, u32 address, u32, i8, void*, bool) {
            static_cast<Recorder*>(context)->reads.push_back(address);
            return false;
        }
        static bool Write(void* context, u32 address, u32, i8, const void*) {
            static_cast<Recorder*>(context)->writes.push_back(address);
            return true;
        }
        std::vector<u32> reads, writes;
    } fallback;
    map_->SetDefaultHandlers(&fallback, Recorder::Read, &fallback, Recorder::Write);
    std::memset(Ram() + 0x2000, 0x77, 0x400);

    EXPECT_FALSE(map_->SetPageAccess(4, 8, 1));
    EXPECT_EQ(g_memoryTables.fineTable[8].flags & 3, 3u);

    struct Case {
        u32 mode;
        u8 readValue;
        bool readHitsDefault, writeLands;
    } cases[] = {{0, 0xFF, true, false}, {1, 0x77, false, false}, {2, 0xFF, true, true}, {3, 0x77, false, true}};
    for (const Case& c : cases) {
        fallback.reads.clear();
        fallback.writes.clear();
        Ram()[0x2010] = 0x77;
        ASSERT_TRUE(map_->SetPageAccess(c.mode, 8, 1));
        EXPECT_EQ(emu::MemoryMapReadByte(0x2010, false), c.readValue) << c.mode;
        EXPECT_EQ(fallback.reads.empty(), !c.readHitsDefault) << c.mode;
        emu::MemoryMapWriteByte(0x2010, 0x12);
        EXPECT_EQ(Ram()[0x2010], c.writeLands ? 0x12 : 0x77) << c.mode;
        EXPECT_EQ(fallback.writes, c.writeLands ? std::vector<u32>{} : std::vector<u32>{0x2010}) << c.mode;
    }
}

TEST_F(MemoryMapTest, RunsAreClippedAt4GB) {
    AttachCpus(1);
    CByteDevice device;
    EXPECT_FALSE(map_->SetPageHandlers(0x3FFFFF, 2, &device, CByteDevice::Read, CByteDevice::Write));
    EXPECT_EQ(calls_, (std::vector<CpuCall>{{0, 0x3FFFFF}}));
    EXPECT_EQ(emu::MemoryMapReadByte(0xFFFFFC00, false), CByteDevice::Value(0xFFFFFC00));
    EXPECT_EQ(emu::MemoryMapReadByte(0xFFFFF800, false), 0xFF);

    const std::vector<std::function<bool()>> clipped = {
        [&] { return map_->SetPageReadHandler(0x3FFFFF, 3, &device, CByteDevice::Read); },
        [&] { return map_->SetPageWriteHandler(0xFFFFFFFF, 1, &device, CByteDevice::Write); },
        [&] { return map_->SetPageAccess(3, 0x3FFFFE, 0xFFFFFFFF); },
        [&] { return map_->MarkPagesForState(false, 0x3FFFFF, 2); },
        [&] { return map_->ClearPageHandlers(0x3FFC00, 0x800, &device, true); },
        [&] { return map_->CopyPageEntries(0x3FFFFF, 0, 2); },
        [&] { return map_->CopyPageEntries(0, 0x3FFFFF, 2); },
    };
    for (size_t i = 0; i < clipped.size(); ++i) EXPECT_FALSE(clipped[i]()) << i;
}

TEST_F(MemoryMapTest, PagesAboveTheFineTable) {
    CByteDevice device;
    const u32 base = 0xFEC00000;
    ASSERT_TRUE(map_->SetPageHandlers(base >> 10, 1, &device, CByteDevice::Read, CByteDevice::Write));
    EXPECT_EQ(emu::MemoryMapReadByte(base + 5, false), CByteDevice::Value(base + 5));
    for (u32 address : {base + 0x400, base + 0xFFC00, base - 0x400})
        EXPECT_EQ(emu::MemoryMapReadDword(address, false), 0xFFFFFFFFu) << address;

    // Code that reads only the directory reaches the page through the head.
    const emu::MemoryPageEntry* head = g_memoryTables.directory[base >> 20];
    ASSERT_TRUE(head->flags & emu::kPageSplitHead);
    u8 byte = 0;
    EXPECT_TRUE(head->readHandler(head->readContext, base + 9, 0, 1, &byte, false));
    EXPECT_EQ(byte, CByteDevice::Value(base + 9));
    EXPECT_FALSE(head->readHandler(head->readContext, base + 0x400, 0, 1, &byte, false));

    // A read handler alone, and none: the page then follows the default entry.
    ASSERT_TRUE(map_->SetPageReadHandler((base >> 10) + 1, 1, &device, nullptr));
    EXPECT_EQ(emu::MemoryMapReadByte(base + 0x400, false), 0xFF);

    ASSERT_TRUE(map_->ClearPageHandlers(base >> 10, 1, &device, false));
    EXPECT_EQ(emu::MemoryMapReadByte(base + 5, false), 0xFF);
    emu::MemoryMapWriteByte(base + 5, 1);
    EXPECT_EQ(device.writes.size(), 0u);

    // A fine page becomes RAM again.
    ASSERT_TRUE(map_->SetPageHandlers(2, 1, &device, CByteDevice::Read, CByteDevice::Write));
    Ram()[0x805] = 0x42;
    EXPECT_EQ(emu::MemoryMapReadByte(0x805, false), CByteDevice::Value(0x805));
    ASSERT_TRUE(map_->ClearPageHandlers(2, 1, &device, false));
    EXPECT_EQ(emu::MemoryMapReadByte(0x805, false), 0x42);
    EXPECT_EQ(g_memoryTables.fineTable[2].readHandler, emu::RamPageRead);

    // An unmapped megabyte is not the caller's: nothing to clear.
    EXPECT_FALSE(map_->ClearPageHandlers(0x200000, 1024, &device, false));
    EXPECT_EQ(g_memoryTables.directory[0x800], &g_memoryTables.defaultEntry);
}

TEST_F(MemoryMapTest, MapHostBuffer) {
    std::vector<u8> buffer(2048);
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<u8>(i * 3);
    std::memset(Ram() + 0x10000, 0x66, 2048);
    EXPECT_FALSE(map_->MapHostBuffer(0x40, 2, nullptr, true, true));
    EXPECT_FALSE(map_->MapHostBuffer(0x40, 0, buffer.data(), true, true));
    struct Case {
        bool readable, writable;
    } cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
    for (const Case& c : cases) {
        ASSERT_TRUE(map_->MapHostBuffer(0x40, 2, buffer.data(), c.readable, c.writable));
        // Crosses from the first buffer page into the second.
        const u32 expected = c.readable ? static_cast<u32>(buffer[0x3FE] | buffer[0x3FF] << 8 | buffer[0x400] << 16 |
                                                           buffer[0x401] << 24)
                                        : 0x66666666u;
        EXPECT_EQ(emu::MemoryMapReadDword(0x10000 + 0x3FE, false), expected);
        const u8 before = buffer[0x410];
        emu::MemoryMapWriteByte(0x10410, static_cast<u8>(before + 1));
        EXPECT_EQ(buffer[0x410], c.writable ? before + 1 : before);
        EXPECT_EQ(Ram()[0x10410], 0x66);
    }
}

TEST_F(MemoryMapTest, CopyPageEntriesShadowsTheSource) {
    AttachCpus(1);
    for (u32 i = 0; i < 0x1000; ++i) Ram()[0x40000 + i] = static_cast<u8>(i);
    EXPECT_FALSE(map_->CopyPageEntries(0x300, 0x100, 0));
    ASSERT_TRUE(map_->CopyPageEntries(0x300, 0x100, 4));
    EXPECT_EQ(calls_, (std::vector<CpuCall>{{0, 0x300}, {0, 0x301}, {0, 0x302}, {0, 0x303}}));
    EXPECT_EQ(emu::MemoryMapReadDword(0xC0BFE, false), RamValue(0x40BFE, 4));
    emu::MemoryMapWriteByte(0xC0010, 0xEE);
    EXPECT_EQ(Ram()[0x40010], 0xEE);

    map_->Stop();
    EXPECT_FALSE(map_->CopyPageEntries(0x300, 0x100, 1));
}

TEST_F(MemoryMapTest, EveryChangeTellsEveryCpuInOrder) {
    AttachCpus(2);
    CByteDevice device;
    u8 buffer[1024] = {};
    struct Case {
        const char* name;
        std::function<bool()> change;
        std::vector<u32> pages;
    } cases[] = {
        {"handlers", [&] { return map_->SetPageHandlers(10, 2, &device, CByteDevice::Read, nullptr); }, {10, 11}},
        {"read", [&] { return map_->SetPageReadHandler(20, 1, &device, CByteDevice::Read); }, {20}},
        {"write", [&] { return map_->SetPageWriteHandler(21, 1, &device, CByteDevice::Write); }, {21}},
        {"access", [&] { return map_->SetPageAccess(1, 30, 1); }, {30}},
        {"buffer", [&] { return map_->MapHostBuffer(40, 1, buffer, true, true); }, {40}},
        {"clear", [&] { return map_->ClearPageHandlers(10, 2, &device, false); }, {10, 11}},
        {"copy", [&] { return map_->CopyPageEntries(50, 10, 1); }, {50}},
        {"mark", [&] { return map_->MarkPagesForState(false, 60, 2); }, {}},
        {"above", [&] { return map_->SetPageHandlers(0x3F0000, 1, &device, CByteDevice::Read, nullptr); },
         {0x3F0000}},
        {"resize", [&] { return map_->SetRamSize(2 * kMb, 0); }, {0xFFFFFFFF}},
    };
    for (const Case& c : cases) {
        calls_.clear();
        EXPECT_TRUE(c.change()) << c.name;
        std::vector<CpuCall> expected;
        for (u32 page : c.pages) expected.insert(expected.end(), {{0, page}, {1, page}});
        EXPECT_EQ(calls_, expected) << c.name;
    }

    calls_.clear();
    map_->SetMachine(nullptr);
    EXPECT_TRUE(map_->SetPageAccess(3, 1, 1));
    EXPECT_TRUE(calls_.empty());
}

// A watch on pages 20-39 hears of each changed page there after the CPUs
// (logged as CPU -1); its handler may change pages outside its run, which
// the CPUs hear of in turn. A second watch of the same context replaces the
// first; a new RAM size and an unwatched context report nothing.
TEST_F(MemoryMapTest, WatchedPagesAreReportedAfterTheCpus) {
    AttachCpus(1);
    CByteDevice device;
    u8 buffer[2048] = {};
    struct Watcher {
        CMemoryMap* map;
        std::vector<CpuCall>* log;
        static void Changed(void* context, u32 page) {
            auto* self = static_cast<Watcher*>(context);
            self->log->push_back({-1, page});
            // Outside the run: heard by the CPU, not by the watch.
            if (page == 39) self->map->SetPageAccess(3, 100, 1);
        }
    } watcher{map_.get(), &calls_};
    map_->WatchPages(0, 5, &watcher, Watcher::Changed);
    map_->WatchPages(20, 20, &watcher, Watcher::Changed);
    struct Case {
        const char* name;
        std::function<bool()> change;
        std::vector<CpuCall> calls;
    } cases[] = {
        {"inside", [&] { return map_->SetPageHandlers(20, 1, &device, CByteDevice::Read, nullptr); },
         {{0, 20}, {-1, 20}}},
        {"across the end",
         [&] { return map_->MapHostBuffer(39, 2, buffer, true, false); },
         {{0, 39}, {-1, 39}, {0, 100}, {0, 40}}},
        {"the replaced run", [&] { return map_->SetPageAccess(1, 2, 1); }, {{0, 2}}},
        {"clear", [&] { return map_->ClearPageHandlers(20, 1, &device, true); }, {{0, 20}, {-1, 20}}},
        {"copy", [&] { return map_->CopyPageEntries(21, 50, 1); }, {{0, 21}, {-1, 21}}},
        {"resize", [&] { return map_->SetRamSize(2 * kMb, 0); }, {{0, 0xFFFFFFFF}}},
    };
    for (const Case& c : cases) {
        calls_.clear();
        EXPECT_TRUE(c.change()) << c.name;
        EXPECT_EQ(calls_, c.calls) << c.name;
    }
    map_->UnwatchPages(&watcher);
    calls_.clear();
    EXPECT_TRUE(map_->SetPageAccess(3, 25, 1));
    EXPECT_EQ(calls_, (std::vector<CpuCall>{{0, 25}}));
}

TEST_F(MemoryMapTest, WideReadsAbove4GBAreOpenBus) {
    std::memset(Ram() + 0x1000, 0x31, 16);
    for (int i = 0; i < 8; ++i) Ram()[i] = static_cast<u8>(0x10 + i);
    EXPECT_EQ(emu::CMemoryBus::ReadWord(1, 0x1000, false), 0xFFFFu);
    EXPECT_EQ(emu::CMemoryBus::ReadByte(1, 0x1000, false), 0xFFu);
    EXPECT_EQ(emu::CMemoryBus::ReadDword(0, 0x1000, false), 0x31313131u);
    EXPECT_EQ(emu::CMemoryBus::ReadQword(0, 0x1000, false), 0x3131313131313131ull);
    u64 high = 0;
    EXPECT_EQ(emu::CMemoryBus::ReadDqword(2, 0x1000, &high, false), ~0ull);
    EXPECT_EQ(high, ~0ull);
    EXPECT_EQ(emu::CMemoryBus::ReadDqword(0, 0x1000, &high, false), 0x3131313131313131ull);
    EXPECT_EQ(high, 0x3131313131313131ull);
    // The high quadword wraps to address 0.
    EXPECT_EQ(emu::CMemoryBus::ReadDqwordRaw(0xFFFFFFF8, &high, false), ~0ull);
    EXPECT_EQ(high, 0x1716151413121110ull);
}

TEST_F(MemoryMapTest, Geometry) {
    struct Case {
        u64 size, top;
        u64 ramSize;
        u32 finePages, fineLimit, ramTop;
    } cases[] = {
        {1000, 0, 1024, 1, 0x3FF, 0x3FF},
        {64 * kMb, 0, 64 * kMb, 0x10000, 0x3FFFFFF, 0x3FFFFFF},
        {64 * kMb, 0x2FFFFFF, 64 * kMb, 0x10000, 0x3FFFFFF, 0x2FFFFFF},
        {64 * kMb, 64 * kMb, 64 * kMb, 0x10000, 0x3FFFFFF, 0x3FFFFFF},
        {1024 * kMb, 0, 1024 * kMb, 0x80000, 0x1FFFFFFF, 0x3FFFFFFF},
    };
    for (const Case& c : cases) {
        Rebuild(c.size, c.top);
        const emu::MemoryMapTables& t = g_memoryTables;
        EXPECT_EQ(t.ramSize, c.ramSize);
        EXPECT_EQ(t.lastFinePage + 1, c.finePages);
        EXPECT_EQ(t.fineLimit, c.fineLimit);
        EXPECT_EQ(t.ramTop, c.ramTop);
        EXPECT_EQ(map_->GetRamStream()->GetSize(), static_cast<i64>(c.ramSize));
        // Every RAM megabyte has its entry, except the fine limit's own one.
        const u32 ramMegabytes = static_cast<u32>(c.ramSize / kMb);
        for (u32 m = 0; m < emu::kDirectorySlots; ++m) {
            const emu::MemoryPageEntry* slot = t.directory[m];
            const bool ram = m < ramMegabytes && m != (c.fineLimit >> 20);
            ASSERT_EQ(slot != &t.defaultEntry, ram) << c.size << " megabyte " << m;
            if (!ram) continue;
            EXPECT_EQ(slot->readHandler, emu::RamMegabyteRead);
            EXPECT_EQ(slot->writeContext, t.ramBase + (static_cast<u64>(m) << 20));
        }
    }

    EXPECT_FALSE(map_->SetRamSize(0x100000001ull, 0));
    EXPECT_EQ(g_memoryTables.ramSize, 0u);
    int value = 0;
    EXPECT_FALSE(map_->Start(&value));
    EXPECT_TRUE(map_->SetRamSize(0, 0));
    EXPECT_FALSE(map_->Start(&value));
    // Without RAM nothing answers, and nothing crashes.
    EXPECT_EQ(emu::MemoryMapReadDword(0, false), 0xFFFFFFFFu);
    emu::MemoryMapWriteDword(0, 1);
}

TEST_F(MemoryMapTest, RamAboveTheFineLimit) {
    // 520 MB and a quarter: a partial last megabyte above the fine table.
    const u64 size = 520 * kMb + 256 * 1024;
    Rebuild(size, 0);
    const emu::MemoryMapTables& t = g_memoryTables;
    EXPECT_EQ(t.fineLimit, 0x1FFFFFFFu);
    for (u32 m = 512; m < 520; ++m) EXPECT_EQ(t.directory[m]->readHandler, emu::RamMegabyteRead) << m;
    ASSERT_TRUE(t.directory[520]->flags & emu::kPageSplitHead);
    EXPECT_EQ(t.directory[521], &t.defaultEntry);

    struct Case {
        int width;
        u32 address;
    } cases[] = {{4, 0x20000000}, {8, 0x207FFFFC}, {2, 0x2083FFFE}, {8, 0x1FFFFFFC}, {1, 0x20123456}};
    for (const Case& c : cases) {
        const u64 value = 0x0102030405060708ull & Ones(c.width);
        WriteSlow(c.width, c.address, value);
        EXPECT_EQ(RamValue(c.address, c.width), value) << c.address;
        EXPECT_EQ(ReadSlow(c.width, c.address), value) << c.address;
    }

    // Nothing beyond the last RAM byte, through the slow paths or the head.
    const u32 end = static_cast<u32>(size);
    EXPECT_EQ(ReadSlow(4, end - 2), 0xFFFF0000u | RamValue(end - 2, 2));
    WriteSlow(8, end, ~0ull);
    EXPECT_EQ(Ram()[size], 0);
    const emu::MemoryPageEntry* head = t.directory[520];
    u8 byte = 0;
    EXPECT_FALSE(head->readHandler(head->readContext, end, 0, 1, &byte, false));
    EXPECT_TRUE(head->writeHandler(head->writeContext, end, 0, 1, &byte));
    EXPECT_EQ(Ram()[size], 0);

    // A device over RAM up here gives the RAM back when it leaves.
    CByteDevice device;
    const u32 page = 0x20100000 >> 10;
    ASSERT_TRUE(map_->SetPageHandlers(page, 1, &device, CByteDevice::Read, CByteDevice::Write));
    EXPECT_EQ(emu::MemoryMapReadByte(0x20100001, false), CByteDevice::Value(0x20100001));
    ASSERT_TRUE(map_->ClearPageHandlers(page, 1, &device, false));
    Ram()[0x20100001] = 0x3C;
    EXPECT_EQ(emu::MemoryMapReadByte(0x20100001, false), 0x3C);

    // A whole RAM megabyte is not the device's; forced clearing keeps it RAM.
    EXPECT_FALSE(map_->ClearPageHandlers(514 * 1024, 1024, &device, false));
    ASSERT_TRUE(map_->ClearPageHandlers(514 * 1024, 1024, &device, true));
    EXPECT_EQ(t.directory[514]->readHandler, emu::RamMegabyteRead);
    emu::MemoryMapWriteByte(0x20200010, 0x4D);
    EXPECT_EQ(Ram()[0x20200010], 0x4D);
}

TEST_F(MemoryMapTest, SecondMapStaysInactiveWhileOneLives) {
    Ram()[0x123] = 0x9A;
    {
        CMemoryMap second;
        EXPECT_FALSE(second.IsActive());
        EXPECT_EQ(second.GetName().c_str(), std::string("_MEM"));
        int value = 0;
        EXPECT_FALSE(second.SetRamSize(kMb, 0));
        EXPECT_FALSE(second.Start(&value));
        EXPECT_FALSE(second.SetPageAccess(0, 0, 1));
        EXPECT_EQ(second.GetPageEntry(0), nullptr);
        second.Stop();
    }
    EXPECT_EQ(g_memoryTables.ramSize, kRamSize);
    EXPECT_EQ(emu::MemoryMapReadByte(0x123, false), 0x9A);

    map_.reset();
    EXPECT_EQ(g_memoryTables.ramBase, nullptr);
    CMemoryMap next;
    EXPECT_TRUE(next.IsActive());
    EXPECT_TRUE(next.SetRamSize(kMb, 0));
}

TEST(MemoryMapHandlers, RamHandlersServeTheirSizesInsideTheirRange) {
    std::vector<u8> page(emu::kMegabyteSize + 16);
    for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<u8>(i);
    struct Case {
        int size;
        u32 offset;
        bool served;
    } cases[] = {{1, 0, true},     {2, 0x3FE, true},  {4, 0x10, true},  {6, 0, true},    {8, 0x3F8, true},
                 {10, 0x3F6, true}, {16, 0x3F0, true}, {16, 0x3F8, false}, {3, 0, false}, {5, 0, false},
                 {12, 0, false},   {0, 0, false}};
    for (const Case& c : cases) {
        u8 out[16] = {};
        const u32 address = 0x12340000 + c.offset;
        EXPECT_EQ(emu::RamPageRead(page.data(), address, 0, static_cast<i8>(c.size), out, false), c.served)
            << c.size << " at " << c.offset;
        if (c.served) {
            EXPECT_EQ(std::memcmp(out, page.data() + c.offset, c.size), 0);
        }
        EXPECT_EQ(emu::RamPageWrite(page.data(), address, 0, static_cast<i8>(c.size), out), c.served);
        // The megabyte handlers take the offset inside the megabyte.
        EXPECT_TRUE(emu::RamMegabyteRead(page.data(), 0x12300000 + 0x400 + c.offset, 0, 1, out, false));
        EXPECT_EQ(out[0], page[0x400 + c.offset]);
    }
    u8 out[16];
    EXPECT_FALSE(emu::RamMegabyteRead(page.data(), 0x123FFFF8, 0, 16, out, false));
    EXPECT_TRUE(emu::RamMegabyteRead(page.data(), 0x123FFFF0, 0, 16, out, false));
    EXPECT_FALSE(emu::DeclineRead(nullptr, 0, 0, 1, out, false));
    EXPECT_TRUE(emu::IgnoreWrite(nullptr, 0, 0, 1, out));

    emu::MemoryPageEntry target{3, page.data(), emu::RamPageRead, page.data(), emu::RamPageWrite, nullptr};
    EXPECT_TRUE(emu::ForwardRead(&target, 0x7, 0, 1, out, false));
    EXPECT_EQ(out[0], page[7]);
}

}  // namespace
