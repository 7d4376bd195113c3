// Physical memory as the accessors reach it: device access by halving (the
// refusal cascade, the RAM and open-bus fallback), the guest physical
// writes with their translated-code step, and the video window store.
#include <gtest/gtest.h>

#include "access_fixture.h"

namespace {

using Call = LoggingDevice::Call;

class PhysicalTest : public AccessFixture {};

// A byte-only device sees every piece halved down to bytes, lowest address
// first; what it never takes falls back to RAM below the RAM size.
TEST_F(PhysicalTest, DeviceCascadeByWidth) {
    struct Case {
        u32 width;
        u32 accept;                              // sizes the device takes
        std::vector<std::pair<u32, u32>> calls;  // (offset, size)
    };
    const std::vector<Case> cases = {
        {4, 1 << 1, {{0, 4}, {0, 2}, {0, 1}, {1, 1}, {2, 2}, {2, 1}, {3, 1}}},
        {8,
         1 << 1,
         {{0, 8},
          {0, 4},
          {0, 2},
          {0, 1},
          {1, 1},
          {2, 2},
          {2, 1},
          {3, 1},
          {4, 4},
          {4, 2},
          {4, 1},
          {5, 1},
          {6, 2},
          {6, 1},
          {7, 1}}},
        {8, 1 << 2, {{0, 8}, {0, 4}, {0, 2}, {2, 2}, {4, 4}, {4, 2}, {6, 2}}},
        {4, 1 << 4, {{0, 4}}},
        {6, 1 << 2, {{0, 4}, {0, 2}, {2, 2}, {4, 2}}},
        {10, 1 << 4 | 1 << 1, {{0, 8}, {0, 4}, {4, 4}, {8, 2}, {8, 1}, {9, 1}}},
        {16, 1 << 8, {{0, 8}, {8, 8}}},
    };
    for (bool write : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "width " << c.width << " accept " << c.accept << " write " << write);
            LoggingDevice device;
            device.accept = c.accept;
            MapDevice(device, 0x100000 >> 10, 1);
            const u32 at = 0x100010;
            u8 bytes[16];
            for (u32 i = 0; i < 16; ++i) bytes[i] = static_cast<u8>(0xA0 + i);
            if (write) {
                X86DeviceWrite(X86LookupPhysicalPage(at).entry, at, c.width, bytes);
            } else {
                X86DeviceRead(X86LookupPhysicalPage(at).entry, at, c.width, bytes);
            }
            std::vector<Call> expected;
            for (auto [offset, size] : c.calls) expected.push_back({write, at + offset, size});
            EXPECT_EQ(device.calls, expected);
            for (u32 i = 0; i < c.width; ++i) {
                // Every byte was taken by the device (accepted pieces) in these rows.
                if (write) {
                    EXPECT_EQ(device.Byte(at + i), 0xA0 + i);
                } else {
                    EXPECT_EQ(bytes[i], static_cast<u8>(at + i));
                }
            }
            map_->ClearPageHandlers(0x100000 >> 10, 1, &device, true);
        }
    }
}

// Bytes no device takes: RAM below the RAM size, open bus (reads) or
// nowhere (writes) above it.
TEST_F(PhysicalTest, RefusedBytesFallBackToRamOrOpenBus) {
    LoggingDevice low, high;  // accept nothing
    MapDevice(low, 0x200000 >> 10, 1);
    MapDevice(high, 0x4000000 >> 10, 1);  // above the 16 MB of RAM
    Pattern(0x200000, 0x200400);
    u8 out[4];
    X86DeviceRead(X86LookupPhysicalPage(0x200100).entry, 0x200100, 4, out);
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(out[i], PatternByte(0x200100 + i));
    X86DeviceRead(X86LookupPhysicalPage(0x4000100).entry, 0x4000100, 4, out);
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(out[i], 0xFF);

    const u8 value[4] = {1, 2, 3, 4};
    X86DeviceWrite(X86LookupPhysicalPage(0x200200).entry, 0x200200, 4, value);
    EXPECT_EQ(Get<u32>(0x200200), 0x04030201u);
    X86DeviceWrite(X86LookupPhysicalPage(0x4000200).entry, 0x4000200, 4, value);
    X86DeviceRead(X86LookupPhysicalPage(0x4000200).entry, 0x4000200, 4, out);
    EXPECT_EQ(out[0], 0xFF);
}

// The translated-code step of the physical writes: every written byte in a
// page with a code-page record is reported before the store, in ascending
// order; bytes at or above 4 GB are neither stored nor reported.
struct Report {
    u64 physical;
    bool first;
    bool slowPath;
    bool operator==(const Report&) const = default;
};
std::vector<Report> g_reports;
std::vector<u8> g_seenAtReport;
void RecordWrite(CodePageRecord*, u64 physical, bool first, bool slowPath) {
    g_reports.push_back({physical, first, slowPath});
    g_seenAtReport.push_back(emu::g_memoryTables.ramBase[physical & 0xFFFFFF]);
}

class CodeWriteTest : public PhysicalTest {
protected:
    void SetUp() override {
        PhysicalTest::SetUp();
        table_.assign(0x4000, nullptr);
        JitPageTable = table_.data();
        JitPageTableSlots = static_cast<u32>(table_.size());
        JitCodeWriteHook = RecordWrite;
        g_reports.clear();
        g_seenAtReport.clear();
    }
    void Code(u32 page) { table_[page] = &record_; }

    std::vector<CodePageRecord*> table_;
    CodePageRecord record_{};
};

TEST_F(CodeWriteTest, WritePhysReportsEveryWrittenByte) {
    Code(0);
    Code(1);
    Code(0x3FF);
    Put<u32>(0x3FE, 0x11111111);
    WritePhysDword(0x3FE, 0xDDCCBBAA);
    EXPECT_EQ(g_reports,
              (std::vector<Report>{
                  {0x3FE, true, false}, {0x3FF, false, false}, {0x400, false, false}, {0x401, false, false}}));
    // Reported before the store.
    EXPECT_EQ(g_seenAtReport, (std::vector<u8>{0x11, 0x11, 0x11, 0x11}));
    EXPECT_EQ(Get<u32>(0x3FE), 0xDDCCBBAAu);

    // A20 off: the second byte of a word at 0xFFFFF is at 0.
    g_reports.clear();
    X86MemoryMapView.addressMask = ~0ull & ~(1ull << 20);
    WritePhysWordSlowPath(0xFFFFF, 0xBBAA);
    EXPECT_EQ(g_reports, (std::vector<Report>{{0xFFFFF, true, true}, {0x0, false, true}}));
    EXPECT_EQ(Ram()[0xFFFFF], 0xAA);
    EXPECT_EQ(Ram()[0], 0xBB);
    EXPECT_EQ(Ram()[0x100000], 0x00);

    // No record: stored, not reported.
    g_reports.clear();
    WritePhysByte(0x5000, 0x77);
    EXPECT_TRUE(g_reports.empty());
    EXPECT_EQ(Ram()[0x5000], 0x77);
}

TEST_F(CodeWriteTest, BytesAtOrAbove4GbAreDropped) {
    Code(0);
    Put<u32>(0, 0x12345678);
    WritePhysDword(0xFFFFFFFE, 0xDDCCBBAA);
    WritePhys64Dword(0xFFFFFFFE, 0xDDCCBBAA);
    WritePhys64Qword(0x100001000ull, ~0ull);
    WritePhys64Oword(0x1FFFFFFF8ull, reinterpret_cast<const u8*>("0123456789abcdef"));
    EXPECT_EQ(Get<u32>(0), 0x12345678u);
    EXPECT_EQ(Get<u32>(0x1000), 0u);
    EXPECT_TRUE(g_reports.empty());
}

// The video window: a store of one byte marks its 1 KB granule, a wider one
// that granule and the next (the spare byte after the last); a store that
// leaves the window or its buffer is no window store.
TEST_F(PhysicalTest, VideoWindowStoresAndMarks) {
    struct Case {
        const char* name;
        u64 first, last, bufferBytes;
        u64 at;
        u32 size;
        bool inside;
        u64 dirtyIndex;  // first marked byte when inside
    };
    const Case cases[] = {
        {"last qword of the window", 0xE0000000, 0xE0003FFF, 0x4000, 0xE0003FF8, 8, true, 15},
        {"one byte higher", 0xE0000000, 0xE0003FFF, 0x4000, 0xE0003FF9, 8, false, 0},
        {"byte at the last address", 0xE0000000, 0xE0003FFF, 0x4000, 0xE0003FFF, 1, true, 15},
        {"before the first byte", 0xE0000000, 0xE0003FFF, 0x4000, 0xDFFFFFFD, 4, false, 0},
        {"top of 4 GB, last dword", 0xFFFFC000, 0xFFFFFFFF, 0x4000, 0xFFFFFFFC, 4, true, 15},
        {"top of 4 GB, across the top", 0xFFFFC000, 0xFFFFFFFF, 0x4000, 0xFFFFFFFD, 4, false, 0},
        {"window larger than its buffer", 0xE0000000, 0xE0FFFFFF, 0x1000, 0xE0000FFC, 4, true, 3},
        {"past the buffer", 0xE0000000, 0xE0FFFFFF, 0x1000, 0xE0000FFD, 4, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u8> buffer(c.bufferBytes, 0);
        std::vector<u8> dirty((c.bufferBytes >> 10) + 1, 0);
        u8 changed = 0;
        cpu_->SetVideoWindow(c.first, c.last);
        cpu_->SetVideoBuffers(buffer.data(), buffer.size(), dirty.data(), dirty.size(), &changed);
        ASSERT_EQ(X86InVideoWindow(c.at, c.size), c.inside);
        if (!c.inside) continue;
        const u8 bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        X86StoreVideo(c.at, c.size, bytes);
        EXPECT_EQ(std::memcmp(buffer.data() + (c.at - c.first), bytes, c.size), 0);
        for (u64 i = 0; i < dirty.size(); ++i) {
            const bool marked = i == c.dirtyIndex || (c.size > 1 && i == c.dirtyIndex + 1);
            EXPECT_EQ(dirty[i], marked ? 0xFF : 0) << "dirty byte " << i;
        }
        EXPECT_EQ(changed, 1);
    }
}

// A dirty map too small for the window leaves it inactive.
TEST_F(PhysicalTest, VideoWindowNeedsItsDirtyMap) {
    std::vector<u8> buffer(0x4000), dirty(0x10);
    u8 changed = 0;
    cpu_->SetVideoWindow(0xE0000000, 0xE0003FFF);
    cpu_->SetVideoBuffers(buffer.data(), buffer.size(), dirty.data(), dirty.size(), &changed);
    EXPECT_FALSE(X86InVideoWindow(0xE0000000, 1));
    cpu_->SetVideoBuffers(buffer.data(), buffer.size(), dirty.data(), 0x11, &changed);
    EXPECT_TRUE(X86InVideoWindow(0xE0000000, 1));
    cpu_->SetVideoWindow(~0ull, 0);
    EXPECT_FALSE(X86InVideoWindow(0xE0000000, 1));
}

}  // namespace
